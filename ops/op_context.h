// The shared state that image commands read and write: the current image, the option bits,
// the drawing colour, the histogram plane and the program matrix. Command execution and the
// program interpreter own and set these; the operations only use them.
#pragma once
#include <cstdint>

#include "store/image.h"

// The image commands operate on, or null. A handler may replace it (destroying the old one).
extern Image* currentImage;
// Option bits of command execution: 0x0002 auto-aspect, 0x0004 undo on, 0x0008 grid on,
// 0x0010 the undo image holds a dropped image.
extern uint16_t optionFlags;
// Drawing colours: [0] for grey images (the level in all three bytes), [1] for colour images.
extern uint8_t penColour[2][3];
// Plane (0, 1 or 2) selected in the histogram display; stretchLevels works on it.
extern int16_t histogramPlane;

// The n x n matrix that follows a program line of a command with MatrixArgument, row by row,
// n = parameter 1 of the entry. Set by the interpreter for the one call; null otherwise.
extern const int16_t* matrixArgument;

// Hooks of the layers above, null until they are installed (then the step is skipped):
// a message box of a title and two lines, shown without waiting;
extern void (*showOpMessage)(const char* title, const char* line1, const char* line2);
// a redraw of the board after an intermediate pass (Thin with "show each pass");
extern void (*redrawBoardHook)();
// the RGB <-> HSI conversions of whole colour images, with progress and abort.
extern bool (*toHsiHook)(Image* image);
extern bool (*fromHsiHook)(Image* image);
