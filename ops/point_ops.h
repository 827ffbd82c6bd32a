// Point operations: each pixel changes by a function of its own value only, through one tone
// table per command (Negative, Contrast, Brighten, Solarize, Threshold, Quantize, Equalize,
// Spiff), plus the shared kernels stretchLevels and imageStatistics.
#pragma once
#include <cstdint>

#include "core/command_entry.h"
#include "ops/framework.h"
#include "store/image.h"

// The tables of the commands; the parameter is assumed in range (handlers check it).
ToneLut negativeLut();
ToneLut brightenLut(int b);    // -50..50
ToneLut contrastLut(int c);    // -50..50
ToneLut solarizeLut();
ToneLut thresholdLut(int t);   // clamped to 0..256
ToneLut quantizeLut(int n);    // 2..17

// A map through (0, 0), (a, c), (b, d) and (255, 255), applied to the whole of a Grey image,
// plane 0 of GreyOverlay and plane histogramPlane of a colour image.
bool stretchLevels(Image* image, unsigned inLow, unsigned inHigh, unsigned outLow,
                   unsigned outHigh);
ToneLut stretchLut(unsigned a, unsigned b, unsigned c, unsigned d);

// One entry per tonal plane in each array (at least `channels` entries); the percentages of
// pixels whose tonal bytes are all 0 (black) or all 255 (white) when wanted.
bool imageStatistics(Image* image, uint16_t* means, uint16_t* maxima, uint16_t* minima,
                     uint16_t* blackPercent, uint16_t* whitePercent);

// Equalises one plane (ignored for Grey) over the levels trim .. 255 - trim.
bool equalizePlane(Image* image, int plane, int trim);
// 0 below t, 255 from t on, on every tonal plane; t is clamped to 0..256.
bool thresholdImage(Image* image, int t);

int16_t negativeCommand(CommandEntry& entry, int source);
int16_t contrastCommand(CommandEntry& entry, int source);
int16_t brightenCommand(CommandEntry& entry, int source);
int16_t solarizeCommand(CommandEntry& entry, int source);
int16_t thresholdCommand(CommandEntry& entry, int source);
int16_t quantizeCommand(CommandEntry& entry, int source);
int16_t equalizeCommand(CommandEntry& entry, int source);
int16_t spiffCommand(CommandEntry& entry, int source);

// Set by every refusal of a parameter, so that command execution can tell the user of one
// from the menu (the handler's result there is 0, as for any command that changed nothing).
inline bool parameterRefused = false;

// What a handler returns for a parameter out of range: -1 to a replayed program, else 0.
inline int16_t rejectParameter(int source) {
  parameterRefused = true;
  return source == SourceReplay ? int16_t(InvalidParameter) : int16_t(NothingChanged);
}
