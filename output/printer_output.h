// The bytes of a print: the 300-dot-per-inch PCL raster (three halftone methods), the
// Encapsulated PostScript image, and the output routine that sends them to a DOS file or,
// through the first parallel port's registers, to the printer.
#pragma once
#include <cstdint>

#include "store/image.h"

struct TextList;

// The output target that means the printer; any other target is a DOS file handle.
constexpr int PrinterTarget = 4;

// printRaster flags.
enum RasterFlags : unsigned {
  RasterReset = 1,       // reset at the start, copies and reset (page eject) at the end
  RasterMatrix = 2,      // threshold-matrix method
  RasterDiffusion = 4,   // error diffusion
  RasterLandscape = 8,
  RasterThreshold = 16,  // plain threshold
};

// Port status of the direct printer output.
enum PortStatus : int { PortReady = 0, PortPaperOut = 1, PortNotSelected = 2, PortError = 3 };

// Sends bytes through LPT1 (its base from the BIOS data area; 0: nothing is sent), waiting
// while the printer is busy. Gives the status that stopped it and the count sent.
int sendToPrinterPort(const void* bytes, uint32_t count, uint32_t& sent);
// The printer selected for a new job, and the job ended (the printer's host side closes it);
// endPrinterJob gives the errorCode of what the printer reported at the end, 0 when all is well.
void beginPrinterJob();
int16_t endPrinterJob();
// A port status as an errorCode: 0, 16, 1, 17, other 18.
int16_t printerStatusError(int status);

// A file: a plain write, 0 or the DOS error. The printer: the port routine's status as an
// errorCode. `written` gets the count sent.
int writeOutput(int target, const void* bytes, uint32_t count, uint32_t& written);

// The raster job of a grey or RGB image (other types: nothing, 0). Top and left in dots, a
// resolution of 0 meaning 300. 0 on success, else an errorCode value (4: no memory for the
// buffers, 2: a file write, the printer's code, 1 for a short count).
int printRaster(Image* image, int target, int top, int left, int dotsPerPixel, int resolution, int copies,
                unsigned flags);

// The image as EPS, one pixel per point. 0 on success, 2 for a file write error, the printer's
// code for a printer write error (1 for a short count); a target of -1 leaves errorCode 2 and
// gives 0.
int printEps(Image* image, int target);

// The lines of a text (option 2: the marked lines) to the printer as one job: 0 when printed,
// the port status of a printer failure (1 paper out, 2 off line, 3 error), -1 when the user
// stopped it with Esc. For the text editor's print key.
int printTextToPrinter(TextList* list, unsigned options);
