// The geometric transforms: bilinear resize, horizontal lean (shear), transposition, flip,
// mirror and the bilinear skew onto a quadrilateral, with the commands Resize, Skew, Mirror,
// Flip, Rotate and Lean. Kernels walk rows through the image windows and work byte by byte,
// so every plane of a pixel (the overlay too) is carried along.
#pragma once
#include <cstdint>

#include "core/command_entry.h"
#include "store/image.h"

// ---- Kernels --------------------------------------------------------------------------------

// Bilinear resize to newWidth x newHeight (same position and type). On success the input is
// destroyed and the new image returned; on failure or Esc null, the input untouched. A width
// or height of 1 (either side) takes the nearest sample instead of dividing by zero.
Image* resizeImage(Image* image, int newWidth, int newHeight);
// Horizontal shear by angle degrees (-45..45): a positive angle moves the top rows right. The
// image grows by trunc(height x tan|angle|) columns of black. The input is not changed.
Image* leanImage(Image* image, int angle);
// Pixel (c, r) of the result is pixel (r, c) of the input; the input is not changed.
Image* transposeImage(Image* image);
// transposeImage with the reflection of a quarter turn done in the same pass: TurnThenFlip gives
// what flipImage of the transposition gives (anticlockwise), TurnThenMirror what mirrorImage
// of it gives (clockwise). The input is not changed.
enum Turn : int { TurnPlain = 0, TurnThenFlip = 1, TurnThenMirror = 2 };
Image* turnImage(Image* image, Turn turn);
// Rows in reverse order; on success the input is destroyed.
Image* flipImage(Image* image);
// Reverses every row in place.
bool mirrorImage(Image* image);

// The target quadrilateral of a skew, in board image coordinates: top-left, top-right,
// bottom-right, bottom-left.
struct SkewCorners {
  int16_t x[4] = {};
  int16_t y[4] = {};
};
// Maps the image onto the quadrilateral (nearest sample, or bilinear); pixels outside it are
// white with a 0 overlay. Failures are shown titled "Skew" when a message hook is installed.
// The input is not changed.
Image* skewImage(Image* image, const SkewCorners& corners, bool bilinear);

// The Rotate sequence for any angle (-45..45): lean, resize, quarter turn, lean, quarter turn
// back and the trimmed rows, with the bytes those kernels give, made in one pass in bands of
// final rows (no image between, a buffer of a few MB). The result replaces *image (the old one
// is destroyed); false when a step failed or Esc stopped it, with *image untouched and nothing
// else left behind.
bool rotateByAngle(Image*& image, int angle);

// ---- The board as the box commands see it ---------------------------------------------------

// What Resize's box and Skew's quadrilateral need from the board; installed by the
// application core. Without them (or without a current image) those modes change nothing.
struct BoxView {
  int16_t areaX = 0, areaY = 0, areaWidth = 0, areaHeight = 0;  // the board area on screen
  int16_t zoom = 1;                                             // image pixels per screen pixel
  int16_t scrollX = 0, scrollY = 0;                             // board scroll offsets
  int16_t windowX = 0, windowY = 0, windowWidth = 0, windowHeight = 0;  // current image window
};

// What a press during a box command hit.
enum BoxPress : int {
  PressBoard = 0,    // a left press on the board (the mouse is in mouseX, mouseY, still held)
  PressGo = 1,       // the first command button ("Resize" / "Skew")
  PressCancel = 2,   // "Cancel", the command's own menu item or the other board control
};

struct BoxHooks {
  bool (*view)(BoxView& view) = nullptr;
  // Relabels the two command buttons; null labels restore them.
  void (*setButtons)(const char* first, const char* second) = nullptr;
  // Shows the text in the board's size field; null removes it.
  void (*sizeText)(const char* text) = nullptr;
  // Waits (idling) for the next press and says what it hit.
  int (*waitPress)() = nullptr;
  void (*busyCursor)(bool on) = nullptr;
};
extern BoxHooks boxHooks;

// ---- Commands -------------------------------------------------------------------------------

// Parameter 1: 2 double size, 1 percentage (parameter 2), otherwise the box on the board.
int16_t resizeCommand(CommandEntry& entry, int source);
// Parameter 1: non-zero bilinear, 0 nearest.
int16_t skewCommand(CommandEntry& entry, int source);
int16_t mirrorCommand(CommandEntry& entry, int source);
int16_t flipCommand(CommandEntry& entry, int source);
// Parameter 1: 0 quarter turn anticlockwise, 1 clockwise, 2 by parameter 2 degrees.
int16_t rotateCommand(CommandEntry& entry, int source);
// Parameter 1: the angle, -45..45.
int16_t leanCommand(CommandEntry& entry, int source);
