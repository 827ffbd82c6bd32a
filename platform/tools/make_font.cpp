// Build-time tool: reads uncompressed PSF1/PSF2 console fonts with Unicode tables and writes a C++
// source with code page 437 glyph tables of heights 8, 14 and 16 (see platform/font_tables.h).
// Usage: make_font OUT.cpp FONT8.psf FONT14.psf FONT16.psf
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "platform/cp437.h"

namespace {


// Nearest glyphs for code points a font may lack, tried in order.
const std::multimap<uint16_t, uint16_t> kSubstitutes = {
    {0x2219, 0x00B7}, {0x2219, 0x2022}, {0x00B7, 0x2219}, {0x00A0, 0x0020}, {0x20A7, 0x0050},
    {0x2310, 0x00AC}, {0x03B5, 0x2208}, {0x03B5, 0x0065}, {0x03C6, 0x0278}, {0x03C6, 0x00F8},
    {0x03A6, 0x0424}, {0x0398, 0x04E8}, {0x03A9, 0x2126}, {0x03B4, 0x0064}, {0x2229, 0x006E},
    {0x03B1, 0x0061}, {0x00DF, 0x03B2}, {0x03C0, 0x043F}, {0x03A3, 0x2211}, {0x03C3, 0x006F},
    {0x00B5, 0x03BC}, {0x03C4, 0x0442}, {0x2302, 0x0394}, {0x25D8, 0x2588}, {0x25D9, 0x2588},
    {0x263C, 0x002A}, {0x266B, 0x266A}, {0x25BA, 0x25B6}, {0x25C4, 0x25C0}, {0x221F, 0x2514},
    {0x21A8, 0x2195}, {0x25AC, 0x2586}, {0x263B, 0x263A}, {0x2261, 0x003D}, {0x207F, 0x006E},
};

struct Font {
  int height = 0;
  std::vector<uint8_t> glyphs;          // count x bytesPerGlyph
  std::map<uint32_t, int> unicode;      // code point -> glyph
};

uint32_t le32(const std::vector<uint8_t>& d, size_t at) {
  return d[at] | d[at + 1] << 8 | d[at + 2] << 16 | uint32_t(d[at + 3]) << 24;
}

bool parse(const std::vector<uint8_t>& d, Font& f, std::string& err) {
  if (d.size() >= 4 && d[0] == 0x36 && d[1] == 0x04) {  // PSF1
    int mode = d[2];
    f.height = d[3];
    size_t count = (mode & 1) ? 512 : 256;
    size_t table = 4 + count * f.height;
    if (d.size() < table) return err = "truncated PSF1 glyphs", false;
    f.glyphs.assign(d.begin() + 4, d.begin() + table);
    if (mode & 2) {  // Unicode table: per glyph 16-bit values, FFFEh starts sequences, FFFFh ends
      size_t at = table;
      for (size_t g = 0; g < count && at + 1 < d.size(); ++g) {
        bool seq = false;
        while (at + 1 < d.size()) {
          uint16_t u = d[at] | d[at + 1] << 8;
          at += 2;
          if (u == 0xFFFF) break;
          if (u == 0xFFFE) seq = true;
          else if (!seq) f.unicode.emplace(u, int(g));
        }
      }
    }
    return true;
  }
  if (d.size() >= 32 && le32(d, 0) == 0x864AB572) {  // PSF2
    uint32_t headerSize = le32(d, 8), flags = le32(d, 12), count = le32(d, 16), charSize = le32(d, 20);
    f.height = int(le32(d, 24));
    uint32_t width = le32(d, 28);
    if (width != 8) return err = "glyphs are not 8 pixels wide", false;
    size_t table = headerSize + size_t(count) * charSize;
    if (charSize != uint32_t(f.height) || d.size() < table) return err = "bad PSF2 header", false;
    f.glyphs.assign(d.begin() + headerSize, d.begin() + table);
    if (flags & 1) {  // UTF-8 table: FFh ends a glyph's entry, FEh starts sequences
      size_t at = table;
      for (uint32_t g = 0; g < count && at < d.size(); ++g) {
        bool seq = false;
        while (at < d.size()) {
          uint8_t c = d[at];
          if (c == 0xFF) { ++at; break; }
          if (c == 0xFE) { seq = true; ++at; continue; }
          uint32_t u = c;
          int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
          if (extra) u = c & (0x3F >> extra);
          ++at;
          for (int k = 0; k < extra && at < d.size(); ++k) u = u << 6 | (d[at++] & 0x3F);
          if (!seq) f.unicode.emplace(u, int(g));
        }
      }
    }
    return true;
  }
  return err = "not a PSF font", false;
}

bool readFile(const char* path, std::vector<uint8_t>& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

int lookup(const Font& f, uint16_t u) {
  auto it = f.unicode.find(u);
  if (it != f.unicode.end()) return it->second;
  auto range = kSubstitutes.equal_range(u);
  for (auto s = range.first; s != range.second; ++s) {
    auto hit = f.unicode.find(s->second);
    if (hit != f.unicode.end()) return hit->second;
  }
  return -1;
}

// Block elements some fonts leave out are drawn from their definition.
bool blockElement(uint16_t u, int height, std::vector<uint8_t>& rows) {
  rows.assign(height, 0);
  for (int r = 0; r < height; ++r) {
    switch (u) {
      case 0x2580: rows[r] = r < height / 2 ? 0xFF : 0; break;   // upper half
      case 0x2584: rows[r] = r >= height / 2 ? 0xFF : 0; break;  // lower half
      case 0x258C: rows[r] = 0xF0; break;                        // left half
      case 0x2590: rows[r] = 0x0F; break;                        // right half
      case 0x2593: rows[r] = (r & 1) ? 0xEE : 0xBB; break;       // dark shade: three pixels in four
      default: return false;
    }
  }
  return true;
}

// The glyph rows of code point u at the height of fonts[k]: the font's own glyph, a substitute,
// a drawn block element, or the glyph of another height scaled to this one; '?' as the last resort.
std::vector<uint8_t> glyphFor(const Font* fonts, int k, uint16_t u, int cp) {
  const Font& f = fonts[k];
  std::vector<uint8_t> rows;
  int g = lookup(f, u);
  if (g >= 0) return {f.glyphs.begin() + size_t(g) * f.height, f.glyphs.begin() + size_t(g + 1) * f.height};
  if (blockElement(u, f.height, rows)) return rows;
  const int order[3][2] = {{1, 2}, {2, 0}, {1, 0}};  // nearest other height first
  for (int other : order[k]) {
    const Font& o = fonts[other];
    int og = o.unicode.count(u) ? o.unicode.at(u) : -1;
    if (og < 0) continue;
    rows.resize(f.height);
    for (int r = 0; r < f.height; ++r) rows[r] = o.glyphs[size_t(og) * o.height + size_t(r) * o.height / f.height];
    return rows;
  }
  std::fprintf(stderr, "make_font: height %d: no glyph for %02Xh (U+%04X), using '?'\n", f.height, cp, u);
  g = lookup(f, '?');
  if (g < 0) return std::vector<uint8_t>(f.height, 0);
  return {f.glyphs.begin() + size_t(g) * f.height, f.glyphs.begin() + size_t(g + 1) * f.height};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: make_font OUT.cpp FONT8.psf FONT14.psf FONT16.psf\n");
    return 2;
  }
  const int heights[3] = {8, 14, 16};
  Font fonts[3];
  for (int k = 0; k < 3; ++k) {
    std::vector<uint8_t> data;
    std::string err;
    if (!readFile(argv[2 + k], data) || !parse(data, fonts[k], err)) {
      std::fprintf(stderr, "make_font: %s: %s\n", argv[2 + k], err.empty() ? "cannot read" : err.c_str());
      return 1;
    }
    if (fonts[k].height != heights[k]) {
      std::fprintf(stderr, "make_font: %s: height %d, expected %d\n", argv[2 + k], fonts[k].height, heights[k]);
      return 1;
    }
  }
  std::string body;
  for (int k = 0; k < 3; ++k) {
    int h = heights[k];
    body += "const uint8_t kCp437Font" + std::to_string(h) + "[256 * " + std::to_string(h) + "] = {\n";
    for (int cp = 0; cp < 256; ++cp) {
      uint16_t u = cp437ToUnicode(uint8_t(cp));
      std::vector<uint8_t> rows = cp == 0 ? std::vector<uint8_t>(h, 0) : glyphFor(fonts, k, u, cp);
      body += "   ";
      for (uint8_t v : rows) {
        char hex[8];
        std::snprintf(hex, sizeof hex, " 0x%02X,", v);
        body += hex;
      }
      char note[16];
      std::snprintf(note, sizeof note, "  // %02Xh\n", cp);
      body += note;
    }
    body += "};\n\n";
  }
  std::FILE* out = std::fopen(argv[1], "w");
  if (!out) {
    std::fprintf(stderr, "make_font: cannot write %s\n", argv[1]);
    return 1;
  }
  std::fprintf(out,
               "// Generated at build time by platform/tools/make_font from the console fonts; do not edit.\n"
               "#include \"platform/font_tables.h\"\n\nnamespace pc {\n\n%s}  // namespace pc\n",
               body.c_str());
  return std::fclose(out) == 0 ? 0 : 1;
}
