// The soft-edged weighting images of patterns and paint brushes: 255 in the middle falling to 0
// at the edges, rectangular or elliptical, with the width of the plateau and the steepness of
// the edge set by the Focus command.
#pragma once

#include "store/image.h"

// Shape flags: 1 must be present; 4 leaves the centre pixel as computed (otherwise it is set to
// 255); 8 elliptical (otherwise rectangular). Callers pass 13 or 5.
enum FocusFlags : int { FocusValid = 1, FocusKeepCentre = 4, FocusElliptical = 8 };
// The shape flags for the Focus command's shape setting (1 elliptical).
inline int focusFlagsFor(int focusShape) { return focusShape == 1 ? 13 : 5; }

// A new Grey image of height x width (both above 3), or null. Slope 0..6 and width 1..100
// percent are clamped.
Image* focusProfile(int height, int width, int flags, int slope, int widthPercent);
