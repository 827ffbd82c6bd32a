// The choices of the last Save command that the writers read: the TIFF compression code and the
// JPEG quality level. Both start at 1 (no compression, the standard tables).
#pragma once
#include <cstdint>

enum TiffCompressionCodes : int32_t {
  TiffNone = 1,
  TiffCcitt = 2,  // modified Huffman, one-dimensional, bilevel
  TiffJpeg = 6,
  TiffPackBits = 32773,
};

extern int32_t tiffCompression;
extern int16_t jpegQuality;
