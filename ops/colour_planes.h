// Colour planes and colour models: the RGB <-> HSI conversions that Sharpen, Dye, Reveal and the
// histogram readout share, their whole-image forms and the YCbCr ones of the JPEG codec, and the
// commands that take planes apart and put them back (Plane-extract, Plane-insert, Plane-stamp,
// Colourify, Convert).
#pragma once
#include <cstdint>

#include "core/command_entry.h"
#include "store/image.h"

// Bits of the image's storage word: its three tonal planes hold HSI or YCbCr, not RGB.
constexpr uint16_t HoldsHsi = 0x0080;
constexpr uint16_t HoldsYcbcr = 0x0200;

// The HSI hue byte counts angle steps of this many radians (255 steps make a full turn).
constexpr double HueStep = 0.024639942;

// The hue byte of a pixel from its colour differences u (blue side) and v (red side):
// atan2(v, u) in HueSteps, truncated, negative angles wrapped by 255; 64 for a grey.
int hsiHue(double u, double v);
// One pixel in place: R, G, B become I, H, S.
void rgbToHsi(uint8_t* pixel);
// One pixel in place: I, H, S become R, G, B; returns the red value before it was truncated
// to a byte (rgbToHsi uses it to find the saturation).
double hsiToRgb(uint8_t* pixel);

// Every pixel of a Colour or ColourOverlay image, with progress and Esc; the overlay byte is
// left alone. An abort or a row that cannot be fetched stops the pass (false) and leaves the
// remaining rows as they were. Other types: nothing is done (true).
bool toHsi(Image* image);
bool fromHsi(Image* image);
bool toYcbcr(Image* image);
bool fromYcbcr(Image* image);

// The image list as these commands see it; the application core installs the members. With
// one missing, the command that needs it does nothing.
struct PlaneBoardHooks {
  // Entry 0..63 of the image list (0 is the current image), null when the entry is empty.
  Image* (*imageAt)(int entry) = nullptr;
  // True when another image fits; otherwise the "Full" box has been shown.
  bool (*roomForImage)() = nullptr;
  // Enters the image as the current one, named after the plane (0 red, 1 green, 2 blue, -1 the
  // mean: "copy") and the name counter, and redraws the board. False when it could not be
  // added (the image is then destroyed).
  bool (*addImage)(Image* image, int plane) = nullptr;
  // Redraws the whole board (other images than the current one changed).
  void (*redrawBoard)() = nullptr;
};
extern PlaneBoardHooks planeBoardHooks;

int16_t planeExtractCommand(CommandEntry& entry, int source);
int16_t planeInsertCommand(CommandEntry& entry, int source);
int16_t planeStampCommand(CommandEntry& entry, int source);
int16_t colourifyCommand(CommandEntry& entry, int source);
int16_t convertCommand(CommandEntry& entry, int source);
