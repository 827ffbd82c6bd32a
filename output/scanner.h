// "HP-Scanjet": the flatbed scanner behind the DOS device "HPSCAN", spoken to in the Scanner
// Control Language; a dialog with a pre-scan of the bed, a selection to frame, resolution,
// brightness and contrast, and new images on the board for every scan.
#pragma once
#include <cstdint>

#include "core/command_entry.h"

struct Image;

// The scanner kinds the model inquiries recognise; 0 is none.
extern int16_t scannerKind;

// The limits of the settings for a kind (1 has no contrast).
struct ScannerLimits {
  int16_t minResolution, maxResolution, minBrightness, maxBrightness, minContrast, maxContrast;
  bool hasContrast;
};
ScannerLimits scannerLimits(int kind);

// Opens "HPSCAN", resets and identifies it and sends the data type, width and inverse
// commands; the DOS handle, or -1 (the device closed again) when any step fails.
int openScanner();
void closeScanner(int device);
// The model inquiries in their order; the kind (0 when no answer is recognised).
int identifyScanner(int device);

// Scans a window (1/300 inch) into a new image: grey (type 1) or RGB (type 3) as the byte count
// per line says, 4-bit samples of kind 1 expanded. Null when the counts fit neither, memory is
// short, fewer rows arrive than promised, or Esc aborts (errorCode 27).
Image* scanArea(int device, int resolution, int brightness, int contrast, int left, int top, int width,
                int height);

// Pixels per inch of the pre-scan for a screen width, and the window of a selection.
int previewScale(int screenWidth);
struct ScanWindow {
  int left = 0, top = 0, width = 0, height = 0;
};
ScanWindow selectionWindow(int selectionX, int selectionY, int selectionWidth, int selectionHeight, int previewX,
                           int previewY, int scale);

// What the command borrows from the board above it; a null hook is skipped.
struct ScannerHooks {
  void (*boardOrigin)(int& x, int& y) = nullptr;
  void (*startNewImages)() = nullptr;    // the next new images are placed from the board's origin
  bool (*slotFree)() = nullptr;          // an image slot is free
  void (*addImage)(Image* image) = nullptr;  // the next cascade position, a new slot name
  void (*boardChanged)() = nullptr;      // redraw the board, refresh the histogram window
};
extern ScannerHooks scannerHooks;

int16_t scannerCommand(CommandEntry& entry, int source);
