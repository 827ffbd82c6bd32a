// The Masking and Drawing commands of this file: Mask switches the command mask (the cut and
// merge themselves are command execution's), Grid lays a reference grid over the board, Border
// frames the current image and Fill colours a region bounded by a colour or by the image's own
// edges.
#pragma once
#include <cstdint>

#include "core/command_entry.h"
#include "store/image.h"

// ---- Kernels --------------------------------------------------------------------------------

// Values of the fill map: a Grey image of the filled image's position and size.
enum FillMark : uint8_t { MapUntouched = 255, MapFilled = 150, MapBoundary = 80 };

// The colour a Fill or Border parameter names: 0 black, 1 white, otherwise the pen (the grey
// pen for a Grey image). Border's own rule: 2 the pen, 1 white, anything else black.
void choiceColour(int choice, const Image* image, uint8_t colour[3]);
void borderColour(int choice, const Image* image, uint8_t colour[3]);

// The top and bottom w rows and the first and last w pixels of every other row get the colour
// (an overlay byte 255). Nothing when 2w reaches the width or the height.
void paintBorder(Image* image, int w, const uint8_t colour[3]);
// The boundary the spread stops at, as spreadRow uses it: the first `channels` bytes.
struct FillBoundary {
  const uint8_t* colour = nullptr;
  int channels = 1;
  int stride = 1;
};
// Spreads the filled marks of the source map row into the target row through the image row of
// the target (the boundary test); true when the target row changed.
bool spreadRow(const uint8_t* sourceMap, uint8_t* targetMap, int width, const uint8_t* imageRow,
               const FillBoundary& boundary);
// Marks the region of the seed (4-connected, bounded by the boundary colour) in the map, with at
// most |passes| down-and-up passes after the first upward spread.
bool markRegion(Image* image, Image* map, int x, int y, int passes, const uint8_t* boundaryColour);
// Boundary fill. Mode 0 black region on white; 2 the region in the fill colour on white; other
// modes white region on black; the result is blended in with `flags` (0 replaces everything).
bool fillRegion(Image* image, int x, int y, const uint8_t fillColour[3], const uint8_t boundaryColour[3], uint16_t flags,
                int mode, int passes);
// The box of every pixel whose byte k lies above hi or below lo, widened by 10 pixels, as a new
// image; the input is then destroyed. Null (input kept) when that box is empty or one thin line.
Image* autoCrop(Image* image, int k, int hi, int lo);

// ---- The grid ------------------------------------------------------------------------------

// Mode 0 erases a shown grid, 1 draws it when not shown, others toggle; nothing while the grid
// option is off. Erasing uses the spacing and colour it was drawn with.
void drawGrid(int mode);
bool gridIsShown();
// The board was cleared under the grid: it no longer shows.
void forgetGrid();

// ---- What the commands need from the core ---------------------------------------------------

struct MaskHooks {
  int (*maskMode)() = nullptr;               // 0 off, 1 mask box, 2 image mask
  bool (*maskBoxOn)(int source) = nullptr;   // 0 the current window, 1 centred 256 x 256, 2 remembered
  bool (*imageMaskOn)() = nullptr;           // the current image becomes the mask (messages told)
  void (*maskOff)() = nullptr;
  // The board rectangle on the screen; false before the desktop exists.
  bool (*boardArea)(int16_t& x, int16_t& y, int16_t& width, int16_t& height) = nullptr;
  int16_t (*gridSpacing)() = nullptr;        // 16..256 pixels
  uint8_t (*gridColour)() = nullptr;
  void (*setGridColour)(uint8_t colour) = nullptr;
};
extern MaskHooks maskHooks;

// ---- Commands -------------------------------------------------------------------------------

int16_t maskCommand(CommandEntry& entry, int source);
int16_t gridCommand(CommandEntry& entry, int source);
int16_t borderCommand(CommandEntry& entry, int source);
int16_t fillCommand(CommandEntry& entry, int source);
