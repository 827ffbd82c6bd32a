// Imprinting: images that overlap on the board are combined where they overlap. The kernels
// blend one image into another (with a percentage, a weighting mask, an overlay plane or the
// transparency rules), move HSI components across, overlay the non-black pixels of a file and
// shift an image's content; the commands Register, Stamp, Dye, Reveal, Pattern, Make-pattern,
// Focus and the program commands Merge, Imprint, Move, Wipe and Select use them.
#pragma once
#include <cstdint>

#include "core/command_entry.h"
#include "store/image.h"

// ---- Kernels --------------------------------------------------------------------------------

// Flags of blendImages. Any of them selects the transparency blend (mask and overlay ignored);
// none selects the weighted blend.
enum BlendFlags : uint16_t {
  SkipWhiteSource = 0x01,
  SkipBlackSource = 0x02,
  SkipWhiteTarget = 0x04,
  SkipBlackTarget = 0x08,
  AvoidWhite = 0x10,  // a blended 255 is stored as 254
  AvoidBlack = 0x20,  // a blended 0 is stored as 1
};

// Target and source of one frame (sameFrame); a mask must be Grey and enclose the target.
// Transparency blend: t = ((100 - p) t + p s) / 100 on the tonal planes of every pixel not
// skipped. Weighted blend: w = p, or trunc(p m / 255.0) with a mask value m, or trunc(p o /
// 255.0) with a source overlay o, or trunc(p m o / 65535.0) with both; t = ((100 - w) t + w s) /
// 100. Rows that cannot be had: errorCode 24 (mask), 25 (source), 26 (target), false.
bool blendImages(Image* target, Image* source, Image* mask, int percent, uint16_t flags);
// An image of b's type over the common rectangle of a and b, filled from b; null with
// errorCode 15 (they do not meet) or 4 (no memory).
Image* overlapCopy(Image* a, Image* b);
// Blends the source into the target where they overlap on the board, converting the source's
// part to the target's kind (grey or colour) first. A mask must be Grey and enclose the source.
bool blendInto(Image* target, Image* source, Image* mask, int percent, uint16_t flags);
// Components: 1 intensity, 2 hue, 4 saturation, taken from the source into the target; both
// colour and of one size. A ColourOverlay source mixes by its overlay byte.
enum HsiComponents : int { TakeIntensity = 1, TakeHue = 2, TakeSaturation = 4 };
bool transferHsi(Image* target, Image* source, int components);
// The non-zero levels of the source replace the target's (same size required).
bool imprintImage(Image* target, Image* source);
// The content moves by (dx, dy); a Grey image's uncovered strips take the level `fill`, other
// types keep what was there. Refused: dx = dy = 0, |dx| >= width, |dy| >= height.
bool shiftImage(Image* image, int dx, int dy, int fill);

// ---- What the commands need from above ----------------------------------------------------

// Installed by the application core; a missing member makes the command that needs it do
// nothing (the image list is the colour commands' PlaneBoardHooks).
struct ImprintHooks {
  int (*transparentMode)() = nullptr;  // 0 none, 1 white, 2 black is transparent
  // The Focus settings: shape (1 elliptical), width 1..100, slope 0..6; and their update.
  void (*focusSettings)(int16_t& shape, int16_t& width, int16_t& slope) = nullptr;
  void (*setFocusSettings)(int16_t width, int16_t slope) = nullptr;
  int (*zoom)() = nullptr;                 // the board's reduction
  Image* (*imageMask)() = nullptr;         // the mask image while the image mask is on
  bool (*maskBoxShown)(int16_t box[4]) = nullptr;  // the mask box on the screen, when it is on
  const char* (*programPath)() = nullptr;  // the program's path without an extension
  uint8_t (*background)() = nullptr;       // the board's background colour
};
extern ImprintHooks imprintHooks;

// The pattern file: the program's path + ".ptn", a Targa file of at most 256 x 256 pixels.
constexpr int MaxPatternSide = 256;

// ---- Commands -------------------------------------------------------------------------------

int16_t registerCommand(CommandEntry& entry, int source);
int16_t stampCommand(CommandEntry& entry, int source);
int16_t dyeCommand(CommandEntry& entry, int source);
int16_t revealCommand(CommandEntry& entry, int source);
int16_t patternCommand(CommandEntry& entry, int source);
int16_t makePatternCommand(CommandEntry& entry, int source);
int16_t focusCommand(CommandEntry& entry, int source);
int16_t mergeCommand(CommandEntry& entry, int source);
int16_t imprintCommand(CommandEntry& entry, int source);
int16_t moveCommand(CommandEntry& entry, int source);
int16_t wipeCommand(CommandEntry& entry, int source);
int16_t selectCommand(CommandEntry& entry, int source);
