// Little-endian fields of the file formats, read from and written into byte buffers, and the
// one exit of a reader that fails: the half-built image goes, the code stays.
#pragma once
#include <cstdint>

#include "store/error_code.h"
#include "store/image.h"

inline uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void put16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline void put32(uint8_t* p, uint32_t v) {
  for (int k = 0; k < 4; ++k) p[k] = uint8_t(v >> (8 * k));
}

// Destroys the image (null is fine), leaves `code` in errorCode and returns no image.
inline Image* failRead(Image* image, int16_t code) {
  destroyImage(image);
  errorCode = code;
  return nullptr;
}
