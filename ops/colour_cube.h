// The colour cube: every pixel of a colour image plotted at the position two of its planes give,
// the third being the depth, as a flat 256 x 256 projection or an oblique view of the RGB cube
// with its twelve edges; and Hist-cube, which frames the pictures with labelled axes and adds
// them to the board.
#pragma once
#include <cstdint>

#include "core/command_entry.h"
#include "store/image.h"

// The oblique projection of a length and an angle in degrees.
struct CubeProjection {
  int16_t dx[256] = {}, dy[256] = {};  // the offsets of each depth value
  int ox = 0, oy = 0;                  // the back face's offset
};
CubeProjection cubeProjection(double length, double angle);

// The axes of a depth plane d (0..2): horizontal (d + 2) mod 3, vertical (d + 1) mod 3.
constexpr int cubeHorizontalPlane(int d) { return (d + 2) % 3; }
constexpr int cubeVerticalPlane(int d) { return (d + 1) % 3; }

// Bit 0 of flags: the oblique view with edges, else the flat projection. A new Colour picture,
// or null (a source of another type than Colour or ColourOverlay, d outside 0..2, no memory, a
// row that cannot be read, Esc). The source is not changed.
constexpr int CubeOblique = 1;
Image* cubePicture(Image* image, int d, double length, double angle, int flags);

// The image list as Hist-cube sees it; installed by the application core.
struct CubeHooks {
  // True when another image fits; otherwise the "Full" box has been shown.
  bool (*roomForImage)() = nullptr;
  // Enters the image as the current one, named after the plane (0 red, 1 green, 2 blue) and the
  // name counter, placed and shown; false (the image destroyed) when it could not be added.
  bool (*addImage)(Image* image, int plane) = nullptr;
};
extern CubeHooks cubeHooks;

// Parameter 1: the depth plane 0..2, above 2 all three, negative none; parameter 2: the flags.
int16_t histCubeCommand(CommandEntry& entry, int source);
