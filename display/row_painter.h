// The row painter: turns rows of image pixels into screen pixels of the current mode (grey ramp and
// colour cube with error diffusion in the palette modes, 5-5-5 words with carries in the 32K modes,
// blue-green-red bytes in the 16.7M mode), with skipping and blending against the screen.
#pragma once
#include <cstdint>

// Bits of DrawFlags.
enum DrawFlagBits : uint16_t {
  SkipBlack = 1,      // pixels whose channels are all 0 leave the screen unchanged
  SkipWhite = 2,      // pixels whose channels are all 255 leave the screen unchanged
  MultiplyBlend = 4,  // the pixel is multiplied into the screen
  OverlayBlend = 8,   // the pixel is blended into the screen with its overlay byte as weight
};

// Read by the painter; it adds OverlayBlend itself for overlay rows and puts the value back after.
// OverlayBlend means nothing for rows without an overlay byte, and raw screen rows (saved areas)
// are always copied back unchanged.
extern uint16_t DrawFlags;
// The Set-up switch: 2 dithers colour rows in the palette modes; any non-zero value dithers in the
// 32K modes.
extern int16_t ditherDisplay;
// The zoom step for image types (the board's zoom factor); raw screen types are never zoomed.
extern int16_t paintZoom;

// Error slots of the colour dithering: two rows of (width + 4) x 3 bytes, two pixels of margin on
// each side. Without them no colour row is drawn in a palette mode.
struct ErrorRows {
  uint8_t* current = nullptr;
  uint8_t* next = nullptr;
  uint16_t width = 0;  // image width they were made for
};
extern ErrorRows errorRows;

// Allocates and zeroes the error rows for one drawing pass of an image `width` pixels wide, from
// conventional memory; false when there is not enough. freeErrorRows gives back rows made by
// allocErrorRows. A row wider than the error rows were made for is not drawn.
bool allocErrorRows(int width);
void freeErrorRows();

// Draws `rows` image rows of `width` pixels of `type`, the first at `pixels`, rows `rowBytes` apart,
// with the top left at screen (x, y). Image types are reduced by paintZoom. Nothing is drawn when
// the reduced row would not fit across the screen (there is no clipping); y is the caller's care.
void drawImageRows(const uint8_t* pixels, uint32_t rowBytes, int rows, int width, int x, int y, int type);

// The four shares of a quantisation error e (0..42) of the cube dithering.
struct DitherShares {
  uint8_t right, belowLeft, below, belowRight;
};
DitherShares ditherShares(int e);
