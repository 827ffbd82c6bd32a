// The row painter. Each screen row is converted into a line buffer in the screen form of the mode
// and written with one bank-split copy; the screen row is read first only when a flag needs the
// pixels under it. Conversions are table lookups; the per-pixel loops are specialised by mode
// family and pixel type so that nothing in them calls through bank checks.
#include "display/row_painter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "display/draw.h"
#include "display/palette.h"
#include "display/screen_modes.h"
#include "store/conventional.h"
#include "store/image.h"

uint16_t DrawFlags = 0;
int16_t ditherDisplay = 0;
int16_t paintZoom = 1;
ErrorRows errorRows;

namespace {

// Longest screen row the painter converts (pixels x bytes per pixel).
constexpr int kLineBytes = 8192;
uint8_t line[kLineBytes];

// One entry per channel value plus pending error (indexed without clamping: even slots a caller
// left unzeroed stay inside; the entries past 255 are those of 255): the cube component and the
// four error shares.
struct CubeStep {
  uint8_t q, right, belowLeft, below, belowRight;
};

constexpr uint8_t kShares[11][3] = {{0, 0, 0},  {1, 0, 1},  {3, 1, 2},  {4, 1, 3},  {7, 3, 5},  {8, 3, 6},
                                    {10, 4, 7}, {11, 4, 8}, {14, 6, 10}, {15, 6, 11}, {17, 7, 12}};

struct Tables {
  CubeStep cube[768];
  uint8_t q43[256];       // v / 43
  uint8_t nearestGrey[64];  // DAC value -> nearest GreyRamp level
  uint8_t nearestCube[64];  // DAC value -> nearest cube component
  Tables() {
    for (int i = 0; i < 768; ++i) {
      int t = std::min(i, 255), q = t / 43, e = t - 43 * q;
      DitherShares s = ditherShares(e);
      cube[i] = {uint8_t(q), s.right, s.belowLeft, s.below, s.belowRight};
      if (i < 256) q43[i] = uint8_t(q);
    }
    for (int v = 0; v < 64; ++v) {
      int best = 0;
      for (int i = 1; i < 16; ++i)
        if (std::abs(greyRampLevels[i] - v) < std::abs(greyRampLevels[best] - v)) best = i;
      nearestGrey[v] = uint8_t(best);
      best = 0;
      for (int i = 1; i < 6; ++i)
        if (std::abs(cubeLevels[i] - v) < std::abs(cubeLevels[best] - v)) best = i;
      nearestCube[v] = uint8_t(best);
    }
  }
};
const Tables tables;

// --- Palette-mode blends -------------------------------------------------------------------------

bool isGreyIndex(int i) { return i < UiColours; }
bool isCubeIndex(int i) { return i >= ColourCube && i < WhiteEntries; }
void cubeParts(int i, int c[3]) {
  i -= ColourCube;
  c[0] = i % 6;
  c[1] = i / 6 % 6;
  c[2] = i / 36;
}
uint8_t cubeIndex(const int c[3]) { return uint8_t(ColourCube + c[0] + 6 * c[1] + 36 * c[2]); }

uint8_t multiplyIndex(uint8_t n, uint8_t o) {
  bool og = isGreyIndex(o), ng = isGreyIndex(n);
  if (!og && !isCubeIndex(o)) return o;  // UI colours and white are never changed
  if (ng && og) return uint8_t(GreyRamp + (n + 1) * o / 16);
  int c[3];
  if (og) {  // a cube colour on grey
    cubeParts(n, c);
    for (int& v : c) v = v * (o + 1) / 16;
  } else if (ng) {  // grey on a cube colour
    cubeParts(o, c);
    for (int& v : c) v = (n + 1) * v / 16;
  } else {
    int d[3];
    cubeParts(n, c);
    cubeParts(o, d);
    for (int k = 0; k < 3; ++k) c[k] = (c[k] + 1) * d[k] / 6;
  }
  return cubeIndex(c);
}

// The overlay blend of the palette modes mixes the two colours' DAC levels per channel with the
// weights (a + 1) / 4 and (256 - a) / 4, divided by their sum (63 or 64) so that equal colours
// stay exact, then takes the nearest GreyRamp level when both pixels are grey and the nearest
// cube component per channel otherwise. Grey stays on the ramp, colour in the cube, and the UI
// colours and white on the screen are left alone.
uint8_t overlayIndex(uint8_t n, uint8_t o, int a) {
  if (!isGreyIndex(o) && !isCubeIndex(o)) return o;
  int wn = (a + 1) / 4, wo = (256 - a) / 4, sum = wn + wo;
  auto level = [](uint8_t i, int k) {
    if (isGreyIndex(i)) return int(greyRampLevels[i]);
    int c[3];
    cubeParts(i, c);
    return int(cubeLevels[c[k]]);
  };
  if (isGreyIndex(n) && isGreyIndex(o))
    return uint8_t(GreyRamp + tables.nearestGrey[(wn * greyRampLevels[n] + wo * greyRampLevels[o]) / sum]);
  int c[3];
  for (int k = 0; k < 3; ++k) c[k] = tables.nearestCube[(wn * level(n, k) + wo * level(o, k)) / sum];
  return cubeIndex(c);
}

// --- Direct-mode blends --------------------------------------------------------------------------

inline int overlayMix(int n, int o, int a) { return ((a + 1) * n + (256 - a) * o) / 256; }

// Combines a new 16-bit word with the screen word field by field; bit 15 stays as on the screen.
uint16_t blend16(uint16_t n, uint16_t o, unsigned flags, int a, bool alg) {
  const int shift[3] = {alg ? 11 : 10, 5, 0};
  const int bits[3] = {5, alg ? 6 : 5, 5};
  uint16_t out = alg ? 0 : uint16_t(o & 0x8000);
  for (int k = 0; k < 3; ++k) {
    int mask = (1 << bits[k]) - 1;
    int nf = n >> shift[k] & mask, of = o >> shift[k] & mask;
    if (flags & MultiplyBlend) nf = (nf + 1) * of / (mask + 1);
    if (flags & OverlayBlend) nf = overlayMix(nf, of, a);
    out = uint16_t(out | nf << shift[k]);
  }
  return out;
}

inline uint8_t blend8(int n, int o, unsigned flags, int a) {
  if (flags & MultiplyBlend) n = (n + 1) * o / 256;
  if (flags & OverlayBlend) n = overlayMix(n, o, a);
  return uint8_t(n);
}

// --- Row kernels ---------------------------------------------------------------------------------
// src points at image pixel 0 of the row, `step` bytes between the pixels drawn, n screen pixels.

struct Source {
  const uint8_t* src;
  int step;
  int n;
  int channels;    // 1 grey, 3 colour
  int alphaAt;     // byte of the overlay within a pixel, or -1
  unsigned flags;  // DrawFlags for this call (OverlayBlend only when there is an overlay byte)
};

inline bool skipped(const uint8_t* p, int channels, unsigned flags) {
  if (!(flags & (SkipBlack | SkipWhite))) return false;
  bool black = p[0] == 0, white = p[0] == 255;
  if (channels == 3) {
    black = black && p[1] == 0 && p[2] == 0;
    white = white && p[1] == 255 && p[2] == 255;
  }
  return ((flags & SkipBlack) && black) || ((flags & SkipWhite) && white);
}

inline uint8_t blendIndex(uint8_t idx, uint8_t old, const uint8_t* p, const Source& s) {
  if (s.flags & MultiplyBlend) idx = multiplyIndex(idx, old);
  if (s.flags & OverlayBlend) idx = overlayIndex(idx, old, p[s.alphaAt]);
  return idx;
}

void greyToRamp(const Source& s, uint8_t* out) {
  int c = 0;
  const uint8_t* p = s.src;
  for (int j = 0; j < s.n; ++j, p += s.step) {
    int t = std::min(p[0] + c, 255);
    c = t & 15;
    uint8_t idx = uint8_t(t >> 4);
    if (!s.flags) {
      out[j] = idx;
      continue;
    }
    if (skipped(p, 1, s.flags)) continue;
    out[j] = blendIndex(idx, out[j], p, s);
  }
}

void colourToCubePlain(const Source& s, uint8_t* out) {
  const uint8_t* q = tables.q43;
  const uint8_t* p = s.src;
  for (int j = 0; j < s.n; ++j, p += s.step) {
    uint8_t idx = uint8_t(ColourCube + q[p[0]] + 6 * q[p[1]] + 36 * q[p[2]]);
    if (!s.flags) {
      out[j] = idx;
      continue;
    }
    if (skipped(p, 3, s.flags)) continue;
    out[j] = blendIndex(idx, out[j], p, s);
  }
}

void colourToCubeDithered(const Source& s, uint8_t* out) {
  std::swap(errorRows.current, errorRows.next);
  uint8_t* cur = errorRows.current + 6;  // slot of pixel 0; two pixels of margin before it
  uint8_t* next = errorRows.next + 6;
  // Margins of the new next row, and the two slots after the last pixel of a reduced row, which
  // the row never reads but would otherwise keep collecting.
  std::memset(errorRows.next, 0, 6);
  std::memset(next + 3 * s.n, 0, 6);
  if (s.n < errorRows.width) std::memset(errorRows.next + 3 * (errorRows.width + 2), 0, 6);
  // The shares travelling right and down are kept in registers and each slot of the next row is
  // written once, when its last share is known: for slot j - 1 that is pixel j's below-left.
  // Locals, because every byte store below could otherwise alias the fields of `s`.
  int right[3] = {0, 0, 0}, below0[3] = {0, 0, 0}, below1[3] = {0, 0, 0};
  const uint8_t* p = s.src;
  const int n = s.n, step = s.step;
  const unsigned flags = s.flags;
  const CubeStep* cube = tables.cube;
  for (int j = 0; j < n; ++j, p += step) {
    uint8_t* e = cur + 3 * j;
    uint8_t* b = next + 3 * j - 3;
    if (flags && skipped(p, 3, flags)) {  // keeps its place; diffuses nothing
      for (int c = 0; c < 3; ++c) {
        e[c] = 0;
        b[c] = uint8_t(b[c] + below0[c]);
        below0[c] = below1[c];
        below1[c] = right[c] = 0;
      }
      continue;
    }
    int q[3];
    for (int c = 0; c < 3; ++c) {
      const CubeStep st = cube[p[c] + e[c] + right[c]];
      e[c] = 0;
      q[c] = st.q;
      b[c] = uint8_t(b[c] + below0[c] + st.belowLeft);
      below0[c] = below1[c] + st.below;
      below1[c] = st.belowRight;
      right[c] = st.right;
    }
    uint8_t idx = uint8_t(ColourCube + q[0] + 6 * q[1] + 36 * q[2]);
    out[j] = flags ? blendIndex(idx, out[j], p, s) : idx;
  }
  uint8_t* e = cur + 3 * n;
  uint8_t* b = next + 3 * n - 3;
  for (int c = 0; c < 3; ++c) {
    e[c] = uint8_t(e[c] + right[c]);
    b[c] = uint8_t(b[c] + below0[c]);
    b[c + 3] = uint8_t(b[c + 3] + below1[c]);
  }
}

struct Fields16 {
  uint16_t r[256], g[256], b[256];
  uint8_t greenDrop;  // bits of green the field drops: 7, or 3 on the ALG2101
};

Fields16 makeFields(bool alg) {
  Fields16 f{};
  for (int v = 0; v < 256; ++v) {
    f.r[v] = uint16_t((v / 8) << (alg ? 11 : 10));
    f.g[v] = uint16_t((alg ? v / 4 : v / 8) << 5);
    f.b[v] = uint16_t(v / 8);
  }
  f.greenDrop = alg ? 3 : 7;
  return f;
}
const Fields16 fields555 = makeFields(false), fields565 = makeFields(true);

void colourTo16(const Source& s, uint8_t* out, bool dither, bool alg) {
  const Fields16& f = alg ? fields565 : fields555;
  int cr = 0, cg = 0, cb = 0;
  const uint8_t* p = s.src;
  for (int j = 0; j < s.n; ++j, p += s.step) {
    uint16_t w;
    if (s.channels == 1) {
      int t = p[0];
      if (dither) {
        t = std::min(t + cr, 255);
        cr = t & 7;
      }
      w = uint16_t(f.r[t] | f.g[t] | f.b[t]);
    } else {
      int r = p[0], g = p[1], b = p[2];
      if (dither) {
        r = std::min(r + cr, 255);
        g = std::min(g + cg, 255);
        b = std::min(b + cb, 255);
        cr = r & 7;
        cg = g & f.greenDrop;
        cb = b & 7;
      }
      w = uint16_t(f.r[r] | f.g[g] | f.b[b]);
    }
    uint8_t* o = out + 2 * j;
    if (s.flags) {
      if (skipped(p, s.channels, s.flags)) continue;
      if (s.flags & (MultiplyBlend | OverlayBlend))
        w = blend16(w, uint16_t(o[0] | o[1] << 8), s.flags, s.alphaAt >= 0 ? p[s.alphaAt] : 255, alg);
    }
    o[0] = uint8_t(w);
    o[1] = uint8_t(w >> 8);
  }
}

void colourTo24(const Source& s, uint8_t* out) {
  const uint8_t* p = s.src;
  for (int j = 0; j < s.n; ++j, p += s.step) {
    uint8_t* o = out + 3 * j;
    uint8_t r = p[0], g = s.channels == 3 ? p[1] : r, b = s.channels == 3 ? p[2] : r;
    if (s.flags) {
      if (skipped(p, s.channels, s.flags)) continue;
      if (s.flags & (MultiplyBlend | OverlayBlend)) {
        int a = s.alphaAt >= 0 ? p[s.alphaAt] : 255;
        b = blend8(b, o[0], s.flags, a);
        g = blend8(g, o[1], s.flags, a);
        r = blend8(r, o[2], s.flags, a);
      }
    }
    o[0] = b;
    o[1] = g;
    o[2] = r;
  }
}

}  // namespace

DitherShares ditherShares(int e) {
  e = std::clamp(e, 0, 42);
  const uint8_t* s = kShares[e / 4];
  return {s[0], s[1], s[2], uint8_t(e - s[0] - s[1] - s[2])};
}

bool allocErrorRows(int width) {
  freeErrorRows();
  if (width <= 0 || width > 0xFFFF - 4) return false;
  uint32_t bytes = uint32_t(width + 4) * 3;
  auto* a = static_cast<uint8_t*>(farAlloc(2, bytes));
  if (!a) return false;
  std::memset(a, 0, 2 * bytes);
  errorRows.current = a;
  errorRows.next = a + bytes;
  errorRows.width = uint16_t(width);
  return true;
}

void freeErrorRows() {
  farFree(std::min(errorRows.current, errorRows.next));
  errorRows = ErrorRows{};
}

void drawImageRows(const uint8_t* pixels, uint32_t rowBytes, int rows, int width, int x, int y, int type) {
  if (!pixels || rows <= 0 || width <= 0 || screenMode == NoMode) return;
  const int mode = screenMode;
  const bool raw = type == Screen256 || type == Screen32K || type == Screen16M;
  const int s = raw ? 1 : std::max<int>(paintZoom, 1);
  const int n = (width + s - 1) / s;
  if (n < 1 || x < 0 || x + n > displayGeometry.width) return;
  const int sbpp = displayGeometry.bytesPerPixel;
  if (n * sbpp > kLineBytes) return;

  Source src{pixels, 0, n, 1, -1, DrawFlags};
  int pixelBytes = 1;
  switch (type) {
    case Grey: break;
    case GreyOverlay: pixelBytes = 2; src.alphaAt = 1; break;
    case Colour: pixelBytes = 3; src.channels = 3; break;
    case ColourOverlay: pixelBytes = 4; src.channels = 3; src.alphaAt = 3; break;
    case Screen256: if (!isPaletteMode(mode)) return; break;
    case Screen32K: if (!is32KMode(mode)) return; break;
    case Screen16M: if (mode != Mode640x16M) return; break;
    default: return;
  }
  src.step = pixelBytes * s;
  if (src.alphaAt >= 0) src.flags |= OverlayBlend;  // a local copy: DrawFlags itself is untouched
  else src.flags &= ~OverlayBlend;                 // no overlay byte to weigh with
  src.flags &= SkipBlack | SkipWhite | MultiplyBlend | OverlayBlend;

  const bool palette = isPaletteMode(mode);
  const bool colourInPalette = palette && src.channels == 3 && !raw;
  if (colourInPalette && (!errorRows.current || !errorRows.next || n > errorRows.width)) return;
  const bool cubeDither = colourInPalette && ditherDisplay == 2;
  const bool alg = displayChip == ChipALG2101;
  const uint32_t runBytes = uint32_t(n) * uint32_t(sbpp);

  for (int k = 0; k * s < rows; ++k) {
    src.src = pixels + uint32_t(k * s) * rowBytes;
    uint32_t address = screenAddress(x, y + k);
    if (raw) {
      writeScreenBytes(address, src.src, runBytes);  // copied unchanged, flags do not apply
      continue;
    }
    if (src.flags) readScreenBytes(address, line, runBytes);
    if (palette) {
      if (src.channels == 1) greyToRamp(src, line);
      else if (cubeDither) colourToCubeDithered(src, line);
      else colourToCubePlain(src, line);
    } else if (is32KMode(mode)) {
      colourTo16(src, line, ditherDisplay != 0, alg);
    } else {
      colourTo24(src, line);
    }
    writeScreenBytes(address, line, runBytes);
  }
}
