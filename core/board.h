// The board: the screen rectangle on which the listed images lie like sheets on a desk, with
// its zoom (reduction) and scroll offsets; window rectangles and coordinate conversions, the
// redraw of images and overlays, the placement of new images and the mouse gestures on it.
#pragma once
#include <cstdint>

#include "core/board_state.h"
#include "core/command_entry.h"

struct Image;

struct Rect {
  int16_t x = 0, y = 0, width = 0, height = 0;
  uint16_t flags[2] = {};  // used by the window system
};

struct Board {
  Rect rect;               // in screen pixels
  int16_t zoom = 1;        // 1, 2, 4, 8 or 16: one screen pixel shows zoom x zoom image pixels
  int16_t scrollX = 0;     // scroll offsets in image pixels, multiples of 16
  int16_t scrollY = 0;
};
extern Board board;

// Set-up settings: background colour, and the display method bits handed to the row painter
// for board images (0 none; 1, 2 or 3 skip black / white).
extern uint8_t boardBackground;
extern uint16_t boardDisplayFlags;

// The current image's window rectangle, recomputed after every change, and what a command
// must redraw.
extern Rect currentWindow;
extern Rect updateRect;

// Scroll bar ranges in steps of 16 pixels.
int maxScrollStepX();
int maxScrollStepY();

// The board rectangle of a screen width (320, 640, 800 or 1024; others count as 640).
Rect boardRectFor(int screenWidth);

// An image's position and size on the screen, clipped to the board (width or height 0 when
// nothing of it shows). Null gives an empty rectangle.
Rect windowRect(const Image* image);
// The full, unclipped window (may reach outside the board), for drag outlines.
Rect fullWindowRect(const Image* image);
// The image's own rectangle in board image coordinates: its position and size (sides beyond
// 32767 are cut to fit the 16-bit fields).
Rect boardRectOf(const Image* image);
// A screen rectangle in board image coordinates.
Rect screenToImage(const Rect& r);
// The common part of two rectangles; false (out empty) when they do not meet.
bool intersectRects(const Rect& a, const Rect& b, Rect& out);
bool intersectWindow(const Rect& r, const Image* image, Rect& out);
bool pointInRect(const Rect& r, int x, int y);

// Draws one image into its window. Failure (no row could be read) sets errorCode 7.
bool drawBoardImage(Image* image);
// Clears the board and draws every listed image from the last up to the current one, which
// gets its frame. False when a drawing failed (the board keeps what was drawn).
bool redrawBoard();
// After a command: the current image into its new window; with `newLayout` or a moved window
// the old area is cleared and the images under it are redrawn. `before` is the window before.
bool redisplayCurrentImage(bool newLayout, const Rect& before);
// The frame of the current image and the mask outline, by exclusive-or, and the grid. Drawing
// twice would erase them, so both remember whether they are shown.
void drawOverlays();
void eraseOverlays();
// "Error or too little memory" / "to display image".
void showDisplayError();

// Placement of new images by the "Layout" setting.
void startPlacement(const Image* from);
void placeImage(Image* image);

// Zoom factor 1, 2, 4, 8 or 16 (anything else is ignored): positions are rounded up to a
// multiple of it, the board redrawn and the zoom field updated.
void setBoardZoom(int zoom);
int16_t roundUpToZoom(int value);

// The main loop's click handlers; true when the click was taken.
bool maskClick();
bool dragCurrentImage();
bool selectImageAtPointer();
bool moveGroup();
bool scrollBarClick();

// Handlers of "To-back" and "Zoom".
int16_t toBackCommand(CommandEntry& entry, int source);
int16_t zoomCommand(CommandEntry& entry, int source);
// Hooks of the histogram display (redraws it for the current image) and of the grid; null
// until those parts are there.
extern void (*histogramRedrawHook)();
// The grid hook draws it (mode 1) or erases it (mode 0) as it was drawn.
extern void (*gridDrawHook)(int mode);

// Puts the board's area, zoom, scroll offsets, command buttons, size field and presses behind
// the box commands of the image operations (Resize's box, Skew's quadrilateral).
void installBoxHooks();
// Puts the image list and the program's path behind the colour commands.
void installColourHooks();
// The same for Relief's new image and the drawing commands (Draw, Paint, Edit).
void installDrawingHooks();
// Puts the display switch, the message field, the presses, the board and the image list behind
// the histogram display, the tone-curve editor and the colour cube.
void installHistogramHooks();
// Puts the mask switching, the grid, the board and the settings behind the masking and
// imprinting commands.
void installMaskHooks();
