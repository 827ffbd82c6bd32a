// A reader of the printer raster stream for the tests: the commands in the order the printer
// output sends them, one raster row a record; anything else is reported by name.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace pcltest {

using Bytes = std::vector<uint8_t>;

struct Raster {
  bool resetFirst = false, resetLast = false;
  int orientation = -1, presentation = -1, resolution = -1, x = -1, y = -1, copies = -1;
  bool started = false, ended = false;
  std::vector<Bytes> rows;
  std::string error;  // what did not read as the expected command, empty when all did
};

// Reads ESC, the expected letters, an optional decimal number and the final letter.
struct Reader {
  const Bytes& b;
  size_t at = 0;
  bool literal(const char* text) {
    const size_t n = std::char_traits<char>::length(text);
    if (at + 1 + n > b.size() || b[at] != 27 || std::string(b.begin() + at + 1, b.begin() + at + 1 + n) != text) return false;
    at += 1 + n;
    return true;
  }
  bool number(const char* prefix, char end, int& value) {
    const size_t start = at;
    if (!literal(prefix)) return false;
    value = 0;
    int digits = 0;
    while (at < b.size() && b[at] >= '0' && b[at] <= '9' && digits < 6) value = value * 10 + (b[at++] - '0'), ++digits;
    if (digits == 0 || at >= b.size() || b[at] != end) {
      at = start;
      return false;
    }
    ++at;
    return true;
  }
};

inline Raster decode(const Bytes& bytes) {
  Raster r;
  Reader in{bytes};
  r.resetFirst = in.literal("E");
  if (!in.number("&l", 'O', r.orientation)) return r.error = "orientation", r;
  if (!in.number("*r", 'F', r.presentation)) return r.error = "presentation", r;
  if (!in.number("*t", 'R', r.resolution)) return r.error = "resolution", r;
  if (!in.number("*p", 'X', r.x)) return r.error = "horizontal position", r;
  if (!in.number("*p", 'Y', r.y)) return r.error = "vertical position", r;
  if (!in.literal("*r1A")) return r.error = "start raster", r;
  r.started = true;
  int count = 0;
  while (in.number("*b", 'W', count)) {
    if (in.at + count > bytes.size()) return r.error = "row past the end", r;
    r.rows.emplace_back(bytes.begin() + in.at, bytes.begin() + in.at + count);
    in.at += count;
  }
  if (!in.literal("*rB")) return r.error = "end raster", r;
  r.ended = true;
  if (in.number("&l", 'X', r.copies)) r.resetLast = in.literal("E");
  if (in.at != bytes.size()) r.error = "bytes after the end";
  return r;
}

}  // namespace pcltest
