// The code page 437 character generator fonts of heights 8, 14 and 16: 256 glyphs each, one byte
// per pixel row from the top, bit 7 the leftmost pixel. The tables are generated at build time.
#pragma once
#include <cstdint>

namespace pc {

extern const uint8_t kCp437Font8[256 * 8];
extern const uint8_t kCp437Font14[256 * 14];
extern const uint8_t kCp437Font16[256 * 16];

}  // namespace pc
