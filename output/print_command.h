// The "Print" command: the print size and place on the page, the "Page layout" dialog, the
// scaling of the image to whole printer dots per pixel, and the file selector's print action.
// The application core hands in what it owns (the help topic, the current image's name).
#pragma once
#include <cstdint>

#include "core/command_entry.h"
#include "store/image.h"

struct TextList;

// The print layout, in inches.
extern double printWidth, printHeight, printTop, printLeft, printScale;
extern int16_t printOrientation;  // 0 "Portrait", 1 "Landscape"
extern int16_t paperSize;         // 0 "Normal-A4", 1 "Foolscap"
extern uint16_t printCopies;      // "print-copies" of the configuration, 1..99

// The page after orientation, in inches.
double pageWidth();
double pageHeight();
// What the file selector's opening sets: 4 x 4 dots a pixel at the remembered scale.
void setPrintSizes(const Image* image);
// The limits of the layout: the aspect a (height / width; 0: the present one) kept within the
// page, a half-inch margin.
void applyPrintLimits(double a = 0);

// Dots per pixel for a printed width: the whole dots (1 to 4) and the resize factor.
struct PrintScaling {
  int dotsPerPixel = 4;
  double factor = 1.0;
};
PrintScaling printScaling(double widthInches, int imageWidth);
// Method flags of the raster output for a halftone method 0..2 (without the reset bit).
unsigned methodFlags(int method);

// The command; `topic` is the program's help topic, `currentName` the current image's name.
int16_t runPrintCommand(CommandEntry& entry, int source, const char*& topic, const char* currentName);
// The file selector's action in print mode.
int printCallback(CommandEntry& settings, TextList* listing, char* nameBuffer, char* workingPath, unsigned flags);
// The "Page layout" window: 1 after "Action", 0 after "Cancel" (both keep the changes).
int pageLayoutDialog();
