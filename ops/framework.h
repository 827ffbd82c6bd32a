// The shared kernels of the image commands: the progress bar with its Esc abort, 256-entry tone
// tables, single planes in and out of multi-plane images, crop/paste/duplicate and type
// conversion, and the neighbourhood engine filterImage. All pixel access is row by row.
#pragma once
#include <array>
#include <cstdint>

#include "display/input.h"  // EscKey
#include "store/image.h"
#include "store/progress.h"  // progressStart, progressStep, progressEnd, takeAbort

// ---- Progress -------------------------------------------------------------------------------

// What the screen side supplies for the bar; any null member is skipped (no display).
struct ProgressBarHooks {
  int (*open)() = nullptr;                     // creates and shows the bar; its width, 0: none
  void (*clear)() = nullptr;                   // empties the bar
  void (*drawColumns)(int from, int to) = nullptr;  // columns from..to-1 in colour 29
  void (*close)() = nullptr;
};

// The keyboard as the bar sees it.
struct ProgressKeyHooks {
  int (*readKey)() = nullptr;    // the waiting key (consumed), 0 when none
  void (*flushKeys)() = nullptr;  // discards pending keystrokes
};

// One instance for the whole program.
struct ProgressState {
  bool barOpen = false;
  int barWidth = 0;
  int32_t count = 0;
  int32_t total = 0;
  bool abortRequested = false;
};
extern ProgressState progressState;
// Set while the logo is loaded at start-up: the bar is not shown, Esc still aborts.
extern bool progressSuppressed;

// Installs the bar's progressStart/progressStep/progressEnd/takeAbort as the program's progress
// hooks (store/progress.h) and resets the state.
void installProgressBar(const ProgressBarHooks& bar, const ProgressKeyHooks& keys);
// Removes them again: the hooks do nothing and never abort.
void removeProgressBar();

// The columns a step of n from count covers on a bar of width w: from = w * count / total,
// to = w * (count + n) / total, in 32-bit arithmetic. total <= 0 gives an empty span.
void progressSpan(int32_t count, int32_t n, int32_t total, int32_t width, int32_t& from,
                  int32_t& to);

// ---- Tone tables ----------------------------------------------------------------------------

// Entry i is the output level for input level i.
using ToneLut = std::array<uint8_t, 256>;

ToneLut identityLut();
bool applyGreyLut(Image* image, const ToneLut& lut);                // Grey only
bool applyPlaneLut(Image* image, const ToneLut& lut, int plane);    // types 2..4
bool applyToneLut(Image* image, const ToneLut& lut);                // tonal planes of types 1..4

// ---- Planes and copies ----------------------------------------------------------------------

// A new Grey image of one plane (-1: the truncated mean of planes 0..2), or null.
Image* extractPlane(Image* image, int plane);
// Byte 0 of each source pixel into the plane (-1: planes 0, 1 and 2). The source stays the
// caller's: it is never destroyed here.
bool insertPlane(Image* image, Image* source, int plane);
Image* duplicateImage(Image* image);
// Fills the piece from the whole under it; both of one type, the piece entirely inside.
bool cropCopy(Image* piece, Image* whole);
// Copies the piece into the whole at its position; same type, full containment.
bool pasteImage(Image* piece, Image* whole);
bool sameFrame(const Image* a, const Image* b);
bool encloses(const Image* outer, const Image* inner);
// The first `channels` bytes of every pixel become pixel[0..channels-1]; overlays stay.
bool fillImage(Image* image, const uint8_t* pixel);
// A Grey image of the weighted planes of a colour image; a negative weight counts the
// inverted plane.
Image* weightedGrey(Image* image, int w0, int w1, int w2);
// The image as another type of 1..4; on success the input is destroyed, on failure untouched.
Image* convertImageType(Image* image, int type);

// ---- Neighbourhood engine -------------------------------------------------------------------

enum NeighbourhoodRule : uint16_t {
  RuleConvolve = 0,
  RuleUnspike = 2,
  RuleDragnet = 3,
  RuleRoberts = 4,
  RuleGatedConvolve = 7,
  RuleThin = 8,
  RuleUndot = 9,
  RuleJoin = 10,
  RuleMorphology = 12,
  RuleEdgeRoutine = 31,
};
constexpr uint16_t RuleMask = 0x3FFF;
constexpr uint16_t NoBorderFlag = 0x4000;
constexpr uint16_t WhiteBorderFlag = 0x8000;

// The per-row routine of rule 31, chosen by the caller before the call.
enum EdgeOperator : int16_t { SobelOperator = 0, PrewittOperator = 1 };
extern EdgeOperator edgeOperator;

// Engine globals, valid during one filterImage call.
extern int16_t kernelBias;
extern uint16_t kernelDivisor;
extern int16_t rangeGate;  // rule 7 only; the caller sets it before the call

// Runs an n x n rule over an image of type 1..4 of any width, plane by plane for colour. -1:
// refused (the image unchanged), or the memory or rows it needs could not be had (errorCode 4;
// a colour plane is then put back as it was); otherwise the OR of the rule's per-row results.
// Other types: 0, no change.
int16_t filterImage(Image* image, const int16_t* kernel, int n, int divisor, uint16_t mode);

// ---- Row walks ---------------------------------------------------------------------------------

// The first band of rows from `first` that the row window can hold (as many as the far heap
// allows, at least one); `end` is the row after it. Null when not even one row can be had.
uint8_t* bandAt(Image* image, int first, int& end);

// Calls f(firstRowPointer, rowCount) for consecutive bands of rows covering the image, marks
// each band dirty when the pass writes, and flushes the image; false when a band failed.
template <class F>
bool walkBands(Image* image, bool writes, F&& f) {
  bool ok = true;
  for (int row = 0, end = 0; row < image->height; row = end) {
    uint8_t* band = bandAt(image, row, end);
    if (band == nullptr) {
      ok = false;
      break;
    }
    f(band, end - row);
    if (writes) markRowsDirty(image);
  }
  return flushImage(image) && ok;
}
