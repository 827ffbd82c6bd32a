// The program-wide error code and its message table. Every reader, writer, printer and scanner
// routine leaves the reason for a failure here; the message boxes show its text.
#pragma once
#include <cstdint>

enum ErrorCodes : int16_t {
  ErrUnspecified = 0,  // also "no error"
  ErrPrinterNotReady = 1,
  ErrFileWrite = 2,
  ErrFileNotFound = 3,
  ErrNoMemoryForImage = 4,
  ErrNoXmsMemory = 5,
  ErrBadFormat = 6,
  ErrAssertion = 7,
  ErrUnsupportedType = 8,
  ErrDiskFull = 9,
  ErrFileRead = 10,
  ErrNotImageFile = 11,
  ErrUnsupportedCompression = 12,
  ErrNoMemoryForInversion = 13,
  ErrSubFormat = 14,
  ErrMaskNotOnImage = 15,
  ErrPrinterOutOfPaper = 16,
  ErrPrinterError = 17,
  ErrPrinterUnknown = 18,
  ErrGraphicsModeNotAvailable = 19,
  ErrNoMouse = 20,
  ErrPackbits = 21,
  ErrStripLength = 22,
  ErrNoMemoryForFocus = 24,
  ErrNoMemoryForSourceStrip = 25,
  ErrNoMemoryForTargetStrip = 26,
  ErrAborted = 27,
  ErrCcitt = 28,
  ErrJpegData = 29,
  ErrTooWideForJpegInTiff = 30,
  ErrJpegTables = 31,
  ErrScanline = 32,
};

extern int16_t errorCode;

// The text of a code; codes without an entry (23 and those outside 0..32) give "Unspecified error".
const char* errorMessage(int code);
