// Drawing primitives in every screen mode: pixels, lines, frames, boxes, circles, whole-screen
// clears and copies between screen rectangles and images. Colours are palette indices, converted
// to the mode's pixel form; the 64 KB banks of video memory are hidden from the callers.
#pragma once
#include <cstdint>

struct Image;

// Applied between the colour (in screen form) and the pixel on the screen; any other value draws
// nothing.
enum RasterOp : int { OpCopy = 0, OpAnd = 8, OpOr = 16, OpXor = 24 };

// Flag bit 0 of drawLine: skip the first pixel drawn. Bits 3-4 are the RasterOp.
constexpr int LineSkipFirst = 1;

void putPixel(int x, int y, int colour, int op);
void drawHLine(int x0, int x1, int y, int colour, int op);
void drawVLine(int x, int y0, int y1, int colour, int op);
void drawFrame(int x0, int x1, int y0, int y1, int colour, int op);
void fillBox(int x0, int x1, int y0, int y1, int colour);
void drawLine(int x0, int y0, int x1, int y1, int colour, int flags);
void drawCircle(int cx, int cy, int r, int colour, int op);
void clearScreen(int colour);
void wipeScreen(int colour);

// Copies `rows` scan lines of `width` pixels from screen (x, y) into rows `rowBytes` apart, as the
// raw screen type of the mode or as Colour (red, green, blue). Other types copy nothing (false).
bool readScreenRows(uint8_t* buffer, uint32_t rowBytes, int rows, int width, int x, int y, int type);
// A new Colour image of the rectangle, placed at (x, y); null when it cannot be made.
Image* grabScreen(int x, int y, int width, int height);
// A new raw screen image (Screen256, Screen32K or Screen16M by mode) of the rectangle.
Image* saveScreenArea(int x, int y, int width, int height);
// Draws a saved area back at its position, destroys it and clears the handle; false (the image
// left alone) when its type is not the raw type of the current mode.
bool restoreScreenArea(Image*& image);

// The raw screen image type of the current mode, 0 when no mode is set.
int screenImageType();

// The run writer under every primitive, the painter and text: bytes of video memory at a linear
// address (y * bytesPerLine + x * bytesPerPixel), split at the 64 KB bank boundaries. Bytes
// beyond the 16 banks the window reaches are neither read nor written.
void writeScreenBytes(uint32_t address, const uint8_t* bytes, uint32_t count);
void readScreenBytes(uint32_t address, uint8_t* bytes, uint32_t count);
// The linear address of pixel (x, y) in the current mode.
uint32_t screenAddress(int x, int y);
// Writes `count` pixels given in screen form (1, 2 or 3 bytes each, as the mode) at (x, y).
void writePixelRun(int x, int y, const uint8_t* pixels, int count);
