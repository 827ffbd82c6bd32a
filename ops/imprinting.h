// Imprinting: the kernels that combine images and the soft-edged weights of patterns and
// brushes. For now the weight maker focusProfile, which Paint's brush uses.
#pragma once
#include <cstdint>

#include "store/image.h"

// Bits of focusProfile's shape flags.
enum FocusFlags : unsigned {
  FocusValid = 1,        // must be present
  FocusNoCentreDot = 4,  // leave the centre pixel as the profile makes it
  FocusElliptical = 8,   // elliptical distance along the longer axis; rectangular without
};
// What the callers pass for the Focus command's shape setting (1 elliptical).
inline unsigned focusFlagsFor(int focusShape) { return focusShape == 1 ? 13u : 5u; }

// A new Grey image of height x width (at 0, 0): 255 at the centre falling to 0 at the edges,
// the fall set by slope (0..6, steeper with more) and widthPercent (1..100, the flat part
// wider with more); both are clamped. Null without FocusValid, with a side below 4, or without
// memory.
Image* focusProfile(int height, int width, unsigned flags, int slope, int widthPercent);
