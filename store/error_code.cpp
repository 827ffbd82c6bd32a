// The program-wide error code and its messages.
#include "store/error_code.h"

int16_t errorCode = 0;

namespace {
// Indexed by code; 23 has no text of its own.
const char* const ErrorMessages[] = {
    "Unspecified error",
    "Printer not ready",
    "File write error",
    "Image file not found",
    "No memory for image",
    "No xms memory",
    "Bad image file format",
    "Assertion error",
    "Unsupported image type",
    "Disk full",
    "File read error",
    "Not an image file",
    "Unsupported compression",
    "No memory for inversion",
    "File sub-format not supported yet",
    "Mask is not on image",
    "Printer out of paper",
    "Printer error",
    "Printer unknown error",
    "Graphics mode not available",
    "No mouse installed",
    "Packbits compression error",
    "Unsupported strip length",
    nullptr,
    "No memory for focus/mask",
    "No memory for source strip",
    "No memory for target strip",
    "Process aborted",
    "CCITT compression error",
    "JPEG decode data error",
    "Image too wide for JPEG in TIFF",
    "JPEG tables missing or incorrect",
    "Scanline data error",
};
}  // namespace

const char* errorMessage(int code) {
  constexpr int count = int(sizeof ErrorMessages / sizeof ErrorMessages[0]);
  if (code < 0 || code >= count || ErrorMessages[code] == nullptr) return ErrorMessages[0];
  return ErrorMessages[code];
}
