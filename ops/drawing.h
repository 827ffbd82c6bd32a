// Drawing and painting: the image-level primitives plotLine, paintDab and enlargeImage, and
// the commands Draw (a polyline stamped into the image), Paint (a brush in solid, spray and tint
// modes), Edit (the pixel editor beside the narrowed board) and the program command Textbox.
#pragma once
#include <cstdint>

#include "core/command_entry.h"
#include "ops/warps.h"  // RandomSequence
#include "store/image.h"

struct TextList;

// ---- Primitives -----------------------------------------------------------------------------

// A straight line of pixels in image coordinates, both ends included: one pixel per step of the
// longer axis, the other axis at floor((step + 1) x short / long) from the upper end. Pixels
// outside the image are left out. Each pixel gets the first `channels` bytes of `pixel`.
bool plotLine(Image* image, int x0, int y0, int x1, int y1, const uint8_t* pixel);

enum PaintMode : int { PaintSolid = 1, PaintSpray = 2, PaintTint = 4 };
constexpr int SprayTableSize = 2048;

// One dab of the brush over the rectangle (board coordinates), clipped to the image. Without a
// table: a plain fill with the colour. With one: solid blends by the brush weight and the
// strength (a plain fill without a brush), spray sets and tint steps towards the colour those
// pixels whose table entry lies below the threshold of the strength (and brush weight). The
// brush is a Grey image placed by its own position. False when the rectangle misses the image.
// `changed`, when given, tells whether any byte changed.
bool paintDab(Image* image, int x, int y, int w, int h, const uint8_t* colour, const uint16_t* table, int strength,
              Image* brush, int mode, bool* changed = nullptr);
// The generator of the dabs' starting entries and of the spray table.
extern RandomSequence paintRandom;

// Every source pixel becomes a k x k block, k = target height / source height; the same type,
// k > 1 and k x source width = target width, else false.
bool enlargeImage(Image* target, Image* source);

// The pixel of the colour choice v for an image type: 0 black, 1 white, 2 the pen (the grey pen
// when greyPen), other `previous`. Writes 4 bytes.
void chooseColour(int v, bool greyPen, const uint8_t* previous, uint8_t* out);

// The nearest pixel of the colour within distance 5 of (px, py) (squared distance below 26, the
// first met on equal distances), looking only when the 11 x 11 window lies inside the image.
bool snapToColour(Image* image, int px, int py, const uint8_t* colour, int& foundX, int& foundY);

// ---- The board as the drawing commands see it -----------------------------------------------

// What a point of the screen is to the drawing commands, outside the board.
enum BoardControl : int {
  ControlNone = 0,
  ControlFirstButton = 1,   // "Stamp"
  ControlSecondButton = 2,  // "Cancel"
  ControlOther = 3,         // the menu strip: ends every drawing command
};

// Installed by the application core; the board area, zoom, scroll and current window come from
// boxHooks.view, the button labels from boxHooks.setButtons and the size field from
// boxHooks.sizeText. Without these the commands change nothing.
struct DrawingHooks {
  int (*controlAt)(int x, int y) = nullptr;
  // The current image into its window again (with the overlays).
  void (*redrawCurrent)() = nullptr;
  // A screen rectangle of the current image's window, redrawn from the image.
  void (*redrawPart)(int x, int y, int width, int height) = nullptr;
  // The indented lines after the program line being replayed, or null.
  TextList* (*programText)() = nullptr;
  // Paint's brush frame size in screen pixels (kept in the configuration), 1..64 each.
  int16_t* brushSize = nullptr;
  // The Focus settings: shape (1 elliptical), width percent, slope.
  void (*focus)(int& shape, int& width, int& slope) = nullptr;
  // Edit: narrows the board to `width` pixels (0 restores it), recomputing the windows.
  void (*narrowBoard)(int width) = nullptr;
  // Edit: the board's background colour number, and a redraw of the whole board.
  int (*background)() = nullptr;
  void (*redrawBoard)() = nullptr;
  // Edit: keeps the current image as the undo image, before the first pixel it changes.
  void (*keepUndo)() = nullptr;
  // Edit: the zoom field's text; null shows the zoom again.
  void (*zoomText)(const char* text) = nullptr;
  // Edit: a left press on the board's own gestures (a scroll bar, dragging the current image,
  // selecting another): 0 not taken, 1 taken, 2 another image became current.
  int (*boardGesture)() = nullptr;
};
extern DrawingHooks drawingHooks;

// ---- Commands -------------------------------------------------------------------------------

// Parameter 1: the colour (0 black, 1 white, 2 the pen, other the previous one); Draw keeps it 0.
int16_t drawCommand(CommandEntry& entry, int source);
// Parameter 1: the colour; 2: 1 tint, 2 spray, other solid; 3: strength; 4: 1 brush profile.
int16_t paintCommand(CommandEntry& entry, int source);
// Parameter 1: the magnification 0..6 (2, 4, 8, 12, 16, 24, 32); 2: 0 blends overlay images
// by their overlay.
int16_t editCommand(CommandEntry& entry, int source);
// Parameters 1 and 2: the box's x and y (0 centred); the text lines follow the program line.
int16_t textboxCommand(CommandEntry& entry, int source);

// The Edit layout on a board of the width and height at magnification m: C columns, R rows.
struct EditLayout {
  int m = 2, columns = 0, rows = 0, narrowedWidth = 0, viewX = 0, viewY = 0;
};
EditLayout editLayout(int magnificationChoice, int boardX, int boardY, int boardWidth, int boardHeight);
// Where Textbox puts a box of the text width and height on the screen.
void textboxOrigin(int x, int y, int textWidth, int textHeight, int screenWidth, int screenHeight, int& outX,
                   int& outY);
