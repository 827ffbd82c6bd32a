// The radial warps about the image centre (Twist, Pinch, Pincushion, Fisheye) on one engine,
// warpImage; Mosaic's jittered tiles; Relief's height field of a Grey image.
#pragma once
#include <cstdint>

#include "core/command_entry.h"
#include "store/image.h"

// ---- The warp engine ------------------------------------------------------------------------

// The constants of one warp, fixed per command run.
struct WarpShape {
  double b = 0;        // strength p / 100 (Twist: p itself)
  double scale = 0;    // Pinch: sqrt(D / 4); Fisheye and Pincushion: the radius R0
  bool turns = false;  // the function changes the angle (Twist); otherwise only the radius
};
// Transforms a radius and an angle (radians, y upwards) in place.
using WarpFunction = void (*)(double& radius, double& angle, const WarpShape& shape);

void pinchFunction(double& r, double& a, const WarpShape& s);
void twistFunction(double& r, double& a, const WarpShape& s);
void fisheyeFunction(double& r, double& a, const WarpShape& s);
void pincushionFunction(double& r, double& a, const WarpShape& s);

// The shape of each command for strength p on an image of the size.
WarpShape pinchShape(int p, int width, int height);
WarpShape twistShape(int p);
WarpShape radialShape(int p, int width, int height);  // Fisheye and Pincushion

// For every output pixel: polar coordinates about (width / 2, height / 2), the function, back,
// then the source pixel there (a function that keeps the angle scales the offset from the
// centre by the new radius over the old, which is the same point without the trigonometry) (or bilinear between it and its right and lower neighbours); a
// position outside the source, or in its last column or row, takes the fill pixel (its first
// bytesPerPixel bytes). On success the image holds the result and is returned; on failure null
// with errorCode 4, or 27 after Esc, and the image as it was.
Image* warpImage(Image* image, WarpFunction function, const WarpShape& shape, const uint8_t* fill,
                 bool interpolate);
// Twist's fast trigonometry (same bytes as the library's way); off only to compare the two.
extern bool twistQuickTrig;
// Twist's fast positions four at a time where the processor can (same bytes); off to compare.
extern bool twistLanes;

// ---- Mosaic and Relief ----------------------------------------------------------------------

// The generator of Mosaic and Paint: 0..32767, the same sequence for the same seed.
struct RandomSequence {
  uint32_t state = 1;
  int next() {
    state = state * 1103515245u + 12345u;
    return int((state >> 16) & 0x7FFF);
  }
};

// Jittered tiles of strength p (1..100) shifted about; the generator starts from a fixed seed,
// so the same picture gives the same mosaic every time. Images under 16 x 16 stay as they are.
bool mosaicImage(Image* image, int p);
// The shaded height field of a Grey image: a new Grey image of the source's width and
// height / 2 + 129 rows, or null (errorCode 4, or 27 after Esc).
Image* reliefImage(Image* grey);

// How Relief enters its result on the board: whether the image list has room (telling the user
// when not), and the adding itself (placed by the layout rules, shown, made current; false when
// it could not be, the image then destroyed). Installed by the application core.
struct NewImageHooks {
  bool (*room)() = nullptr;
  bool (*add)(Image* image) = nullptr;
};
extern NewImageHooks newImageHooks;

// ---- Commands -------------------------------------------------------------------------------

// Parameter 1: strength; 2: fill (0 black, 1 white, other the pen); 3: interpolate.
int16_t twistCommand(CommandEntry& entry, int source);
int16_t pinchCommand(CommandEntry& entry, int source);
int16_t pincushionCommand(CommandEntry& entry, int source);
// Parameter 1: strength; 2: interpolate. The fill is black.
int16_t fisheyeCommand(CommandEntry& entry, int source);
// Parameter 1: 1..100.
int16_t mosaicCommand(CommandEntry& entry, int source);
int16_t reliefCommand(CommandEntry& entry, int source);

// The ranges of the strength parameters (the dialogs' sliders).
constexpr int kTwistMin = -100, kTwistMax = 100;
constexpr int kWarpStrengthMin = 0, kWarpStrengthMax = 100;
