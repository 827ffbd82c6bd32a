// Tone curves: the curve set (one 256-entry curve per plane) that Modify edits with presets, a
// Bezier "Gamma" control and five drawing modes, the ".lut" files that keep curve sets, and the
// full-screen Modify editor with its reduced preview.
#pragma once
#include <cstdint>
#include <string>

#include "core/command_entry.h"
#include "ops/framework.h"
#include "store/image.h"

// Red, green and blue curves; a grey image uses the first. Kept between uses of Modify.
struct CurveSet {
  ToneLut curve[3];
};
extern CurveSet curveSet;
// A ".lut" file holds exactly the three curves, red first, entry 0 first, no header.
constexpr uint32_t CurveFileSize = 768;

enum CurvePreset : int {
  PresetLinear, PresetNegative, PresetSolarize, PresetLog, PresetSquare, PresetCube,
  PresetSqRoot, PresetCbRoot, PresetExp, PresetShift, PresetInvert, PresetCount
};
// The preset's curve q from the curve p, in place; false (p unchanged) for Invert on a curve
// that decreases somewhere.
bool applyPreset(int preset, ToneLut& curve);

// The Bezier curve of the two Gamma sliders (0..244 each, 122 in the middle: the identity),
// rasterised from its 16 segments into `curve` (entries no segment reaches keep their value).
void gammaCurve(int lower, int upper, ToneLut& curve);
// The Bezier control points P1 and P2 of the slider values, on the 256 x 256 graph.
void gammaControls(int lower, int upper, double p1[2], double p2[2]);

enum CurveDrawMode : int { DrawPush = 0, DrawPike = 1, DrawLine = 2, DrawNonL = 3, DrawNewL = 4 };
extern const char* const curveModeNames[5];
// Line, NonL and NewL: the curve p grabbed at input x0 and bent by a output levels.
ToneLut bendCurve(const ToneLut& p, int x0, int a, int mode);
// Push: entries from x to the right (up) or left (down) take y until one already beyond it.
void pushCurve(ToneLut& curve, int x, int y, bool up);
// Pike: entries between the previous and the current input take y.
void pikeCurve(ToneLut& curve, int fromX, int x, int y);

// The 768 bytes of a file into the set; false (the set unchanged) when the file cannot be
// opened or is not exactly 768 bytes long.
bool readCurveFile(const std::string& path, CurveSet& set);
bool writeCurveFile(const std::string& path, const CurveSet& set);
// The file name Save uses for a typed name: at most 12 characters, lower case, ".lut".
std::string curveFileName(const char* typed);

// What Modify needs of the core; installed by it.
struct CurveHooks {
  char* mapDirectory = nullptr;            // the file selector's remembered ".lut" folder
  void (*help)(const char* topic) = nullptr;  // opens the help text of a topic
};
extern CurveHooks curveHooks;

int16_t modifyCommand(CommandEntry& entry, int source);
