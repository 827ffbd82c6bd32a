// PackBits row decoding over a bounded buffer.
#include "formats/packbits.h"

#include <cstring>

bool packBitsDecodeRow(const uint8_t* data, uint32_t length, uint32_t& position, uint8_t* row,
                       uint32_t rowBytes) {
  uint32_t filled = 0;
  uint32_t at = position;
  while (filled < rowBytes) {
    if (at >= length) {
      position = at;
      return false;
    }
    const uint8_t control = data[at];
    if (control == 128) {
      ++at;
      continue;
    }
    if (control > 128) {
      const uint32_t run = 257u - control;
      if (filled + run > rowBytes) break;
      if (at + 1 >= length) {
        position = length;
        return false;
      }
      std::memset(row + filled, data[at + 1], run);
      filled += run;
      at += 2;
    } else {
      const uint32_t run = control + 1u;
      if (filled + run > rowBytes) break;
      if (run > length - at - 1) {
        position = length;
        return false;
      }
      std::memcpy(row + filled, data + at + 1, run);
      filled += run;
      at += 1 + run;
    }
  }
  position = at;
  if (filled < rowBytes) {
    if (filled == 0) return false;
    std::memset(row + filled, 0, rowBytes - filled);
  }
  return true;
}
