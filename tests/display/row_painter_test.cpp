// The row painter against the emulated video memory: grey ramp carries, the colour cube with error
// diffusion to the value, 32K carries, 16.7M byte order, zoom, the refusals, skipping and blending.
#include "display/row_painter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "display/draw.h"
#include "display/palette.h"
#include "paint_fixture.h"
#include "platform/screen_render.h"
#include "store/image.h"

using painttest::ModeCase;
using painttest::PaintTest;

namespace {

class Painter : public PaintTest {
 protected:
  // Draws one row of `type` pixels at (x, y).
  static void paint(const std::vector<uint8_t>& px, int type, int x = 0, int y = 0) {
    uint16_t channels, bytes;
    imageTypeLayout(type, channels, bytes);
    drawImageRows(px.data(), uint32_t(px.size()), 1, int(px.size() / bytes), x, y, type);
  }
  static std::vector<uint32_t> row(int y, int count, int x = 0) {
    std::vector<uint32_t> v;
    for (int i = 0; i < count; ++i) v.push_back(pixel(x + i, y));
    return v;
  }
  static void setPixel(int x, int y, uint32_t v) {
    uint8_t b[3] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16)};
    writePixelRun(x, y, b, 1);
  }
};

using V = std::vector<uint32_t>;

TEST_F(Painter, GreyRowsCarryToTheRight) {
  boot(1);
  paint({8, 8, 8, 8, 8, 8}, Grey);
  EXPECT_EQ(row(0, 6), (V{0, 1, 0, 1, 0, 1}));
  paint({250, 255, 255, 17, 0}, Grey, 0, 1);  // 250 -> 15 carry 10; 265 clamps to 255
  EXPECT_EQ(row(1, 5), (V{15, 15, 15, 2, 0}));
  // The carry starts again on each row.
  std::vector<uint8_t> two = {8, 8, 8, 8};
  drawImageRows(two.data(), 2, 2, 2, 0, 2, Grey);
  EXPECT_EQ(row(2, 2), (V{0, 1}));
  EXPECT_EQ(row(3, 2), (V{0, 1}));
  // SkipBlack leaves the screen under a 0 although its carry passes on.
  fillVram(200);
  DrawFlags = SkipBlack;
  paint({8, 0, 8, 255}, Grey, 0, 4);
  EXPECT_EQ(row(4, 4), (V{0, 200, 1, 15}));
  DrawFlags = SkipWhite;
  paint({8, 0, 8, 255}, Grey, 0, 5);
  EXPECT_EQ(row(5, 4), (V{0, 0, 1, 200}));
}

TEST_F(Painter, ColourNeedsErrorRowsInPaletteModes) {
  boot(2);
  fillVram(200);
  for (int dither : {0, 2}) {
    ditherDisplay = int16_t(dither);
    paint({255, 255, 255, 0, 0, 0}, Colour);
    EXPECT_EQ(row(0, 2), (V{200, 200})) << dither;
  }
  ASSERT_TRUE(allocErrorRows(1));
  paint({255, 255, 255, 0, 0, 0}, Colour);  // wider than the rows were made for
  EXPECT_EQ(row(0, 2), (V{200, 200}));
  ASSERT_TRUE(allocErrorRows(2));
  paint({255, 255, 255, 0, 0, 0}, Colour);
  EXPECT_EQ(row(0, 2), (V{247, 32}));
  ditherDisplay = 1;  // only 2 dithers in the palette modes
  paint({42, 42, 42, 42, 42, 42}, Colour);
  EXPECT_EQ(row(0, 2), (V{32, 32}));
}

TEST_F(Painter, CubeErrorOfOnePixel) {
  boot(1);
  ASSERT_TRUE(allocErrorRows(1));
  ditherDisplay = 2;
  paint({42, 42, 42}, Colour);
  EXPECT_EQ(pixel(0, 0), 32u);
  // After the row: 17 waits right of the pixel, 7, 12 and 6 below-left, below and below-right.
  const uint8_t* cur = errorRows.current;
  const uint8_t* next = errorRows.next;
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(cur[3 * 2 + c], 0);
    EXPECT_EQ(cur[3 * 3 + c], 17);
    EXPECT_EQ(next[3 * 1 + c], 7);
    EXPECT_EQ(next[3 * 2 + c], 12);
    EXPECT_EQ(next[3 * 3 + c], 6);
  }
}

// The error diffusion written out from its description: two rows of (w + 4) x 3 slots that swap
// at each row, margins zeroed, the share table by e / 4. -1 marks a skipped pixel.
std::vector<int> modelCube(const std::vector<uint8_t>& rgb, int w, int h, unsigned flags) {
  static const int share[11][3] = {{0, 0, 0},  {1, 0, 1},  {3, 1, 2},  {4, 1, 3},   {7, 3, 5},  {8, 3, 6},
                                   {10, 4, 7}, {11, 4, 8}, {14, 6, 10}, {15, 6, 11}, {17, 7, 12}};
  std::vector<int> a((w + 4) * 3), b((w + 4) * 3), out;
  std::vector<int>*cur = &a, *next = &b;
  for (int y = 0; y < h; ++y) {
    std::swap(cur, next);
    for (int c = 0; c < 6; ++c) (*next)[c] = (*next)[3 * (w + 2) + c] = 0;
    for (int x = 0; x < w; ++x) {
      const uint8_t* p = &rgb[3 * (y * w + x)];
      bool black = !p[0] && !p[1] && !p[2], white = p[0] == 255 && p[1] == 255 && p[2] == 255;
      int s = x + 2;
      if (((flags & SkipBlack) && black) || ((flags & SkipWhite) && white)) {
        for (int c = 0; c < 3; ++c) (*cur)[3 * s + c] = 0;
        out.push_back(-1);
        continue;
      }
      int index = 32, weight[3] = {1, 6, 36};
      for (int c = 0; c < 3; ++c) {
        int t = std::min(p[c] + (*cur)[3 * s + c], 255);
        (*cur)[3 * s + c] = 0;
        int q = t / 43, e = t - 43 * q;
        const int* sh = share[e / 4];
        (*cur)[3 * (s + 1) + c] += sh[0];
        (*next)[3 * (s - 1) + c] += sh[1];
        (*next)[3 * s + c] += sh[2];
        (*next)[3 * (s + 1) + c] += e - sh[0] - sh[1] - sh[2];
        index += weight[c] * q;
      }
      out.push_back(index);
    }
  }
  return out;
}

TEST_F(Painter, CubeDitheringFollowsTheTable) {
  const int w = 37, h = 9;
  std::vector<uint8_t> rgb(3 * w * h);
  uint32_t seed = 12345;
  for (auto& v : rgb) v = uint8_t((seed = seed * 1103515245 + 12345) >> 16);
  for (int i = 0; i < 6; ++i) {  // some black and white pixels for the skip flags
    std::fill_n(&rgb[3 * (i * 11 % (w * h))], 3, 0);
    std::fill_n(&rgb[3 * (i * 17 % (w * h) + 5)], 3, 255);
  }
  for (unsigned flags : {0u, unsigned(SkipBlack), unsigned(SkipBlack | SkipWhite)}) {
    boot(2);  // row 81 crosses into bank 1 at x = 736
    fillVram(250);
    ASSERT_TRUE(allocErrorRows(w));
    ditherDisplay = 2;
    DrawFlags = uint16_t(flags);
    // Three bands, as the board hands them over: the error rows carry on between calls.
    for (int band = 0; band < 3; ++band)
      drawImageRows(&rgb[3 * w * 3 * band], 3 * w, 3, w, 720, 78 + 3 * band, Colour);
    std::vector<int> want = modelCube(rgb, w, h, flags);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        int m = want[y * w + x];
        ASSERT_EQ(pixel(720 + x, 78 + y), uint32_t(m < 0 ? 250 : m)) << x << "," << y << " flags " << flags;
      }
  }
}

TEST_F(Painter, NothingDrawnPastTheRightEdge) {
  boot(6);
  fillVram(200);
  std::vector<uint8_t> grey(10, 128);
  drawImageRows(grey.data(), 10, 1, 10, 311, 0, Grey);  // 311 + 10 > 320
  drawImageRows(grey.data(), 10, 1, 10, -1, 0, Grey);
  drawImageRows(grey.data(), 10, 1, 0, 0, 0, Grey);
  EXPECT_EQ(row(0, 320), V(320, 200));
  drawImageRows(grey.data(), 10, 1, 10, 310, 0, Grey);  // exactly fits
  EXPECT_EQ(pixel(319, 0), 8u);
}

TEST_F(Painter, ZoomStepTakesEverySthPixel) {
  boot(7, "gd5426", true);
  fillVram(0);
  paintZoom = 2;
  // 5 x 3 grey image: a 5-pixel row becomes 3 screen pixels from image pixels 0, 2 and 4, and
  // rows 0 and 2 are drawn.
  std::vector<uint8_t> img = {10, 11, 12, 13, 14, 20, 21, 22, 23, 24, 30, 31, 32, 33, 34};
  drawImageRows(img.data(), 5, 3, 5, 4, 6, Grey);
  auto g = [](uint32_t v) { return v | v << 8 | v << 16; };
  EXPECT_EQ(row(6, 5, 3), (V{0, g(10), g(12), g(14), 0}));
  EXPECT_EQ(row(7, 5, 3), (V{0, g(30), g(32), g(34), 0}));
  EXPECT_EQ(row(8, 5, 3), V(5, 0));
  // Raw screen types are never zoomed.
  std::vector<uint8_t> raw = {1, 2, 3, 4, 5, 6};
  drawImageRows(raw.data(), 6, 1, 2, 0, 9, Screen16M);
  EXPECT_EQ(row(9, 2), (V{0x030201, 0x060504}));
}

TEST_F(Painter, DirectModeConversions) {
  struct Case {
    ModeCase mode;
    int dither;
    int type;
    std::vector<uint8_t> px;
    V want;
  } cases[] = {
      // 16.7M: blue, green, red; a grey as g, g, g.
      {{7, "gd5426", true, ""}, 0, Colour, {1, 2, 3, 200, 100, 50}, {0x010203, 0xC86432}},
      {{7, "gd5426", true, ""}, 0, GreyOverlay, {77, 255}, {0x4D4D4D}},
      // 32K without dithering: value / 8 per field.
      {{4, "gd5426", false, ""}, 0, Colour, {7, 7, 7, 8, 16, 255}, {0, 1 << 10 | 2 << 5 | 31}},
      // With dithering the dropped bits carry to the right (7, 14 -> 1 carry 6, 13 -> 1 ...).
      {{5, "gd5426", false, ""}, 1, Colour, {7, 0, 0, 7, 0, 0, 7, 0, 0}, {0, 1 << 10, 1 << 10}},
      {{5, "gd5426", false, ""}, 2, Grey, {4, 4, 4, 4}, {0, 0x0421, 0, 0x0421}},
      // ALG2101: 5-6-5, green carries two bits.
      {{4, "alg2101", false, ""}, 0, Colour, {255, 255, 255}, {0xFFFF}},
      {{4, "alg2101", false, ""}, 1, Colour, {0, 7, 0, 0, 7, 0, 0, 7, 0, 0, 7, 0}, {1 << 5, 2 << 5, 2 << 5, 2 << 5}},
  };
  for (const Case& c : cases) {
    boot(c.mode);
    ditherDisplay = int16_t(c.dither);
    paint(c.px, c.type);
    EXPECT_EQ(row(0, int(c.want.size())), c.want) << "mode " << c.mode.mode << " type " << c.type;
  }
}

TEST_F(Painter, BlendsWithTheScreen) {
  struct Case {
    ModeCase mode;
    unsigned flags;
    int type;
    std::vector<uint8_t> px;
    uint32_t screen, want;
  } cases[] = {
      // 16.7M, per byte: overlay ((a + 1) n + (256 - a) o) / 256; multiply ((n + 1) o) / 256.
      {{7, "gd5426", true, ""}, 0, ColourOverlay, {200, 200, 200, 127}, 0x646464, 0x969696},
      {{7, "gd5426", true, ""}, MultiplyBlend, Colour, {128, 128, 128}, 0xC8C8C8, 0x646464},
      {{7, "gd5426", true, ""}, SkipWhite, Colour, {255, 255, 255}, 0x123456, 0x123456},
      {{7, "gd5426", true, ""}, OverlayBlend, Colour, {9, 9, 9}, 0x123456, 0x090909},  // no overlay byte
      // 32K, per field; bit 15 stays as on the screen.
      {{4, "gd5426", false, ""}, 0, ColourOverlay, {248, 0, 0, 63}, 0x8000, 0x9C00},
      {{4, "gd5426", false, ""}, MultiplyBlend, Colour, {128, 128, 128}, 0x7FFF, 0x4210},
      {{4, "alg2101", false, ""}, MultiplyBlend, Grey, {255}, 0x07E0, 0x07E0},  // 6-bit green / 64
      // Palette multiply: grey on grey, cube on grey, grey on cube, cube on cube.
      {{1, "gd5426", false, ""}, MultiplyBlend, Grey, {128}, 10, 5},
      {{1, "gd5426", false, ""}, MultiplyBlend, Colour, {255, 0, 128}, 15, 109},
      {{1, "gd5426", false, ""}, MultiplyBlend, Colour, {255, 0, 128}, 7, 70},
      {{1, "gd5426", false, ""}, MultiplyBlend, Grey, {128}, 91, 40},
      {{1, "gd5426", false, ""}, MultiplyBlend, Colour, {255, 255, 255}, 83, 83},
      {{1, "gd5426", false, ""}, MultiplyBlend, Colour, {86, 0, 255}, 32 + 3 + 18 + 108, 141},
      // UI colours and white on the screen are never blended.
      {{1, "gd5426", false, ""}, MultiplyBlend, Grey, {0}, 20, 20},
      {{1, "gd5426", false, ""}, 0, GreyOverlay, {0, 255}, 250, 250},
      // Palette overlay: grey stays on the ramp, colour goes to the cube.
      {{1, "gd5426", false, ""}, 0, GreyOverlay, {255, 255}, 0, 15},
      {{1, "gd5426", false, ""}, 0, GreyOverlay, {255, 0}, 3, 3},
      {{1, "gd5426", false, ""}, 0, GreyOverlay, {255, 127}, 0, 7},
      {{1, "gd5426", false, ""}, 0, ColourOverlay, {255, 0, 0, 127}, 0, 34},
      {{1, "gd5426", false, ""}, 0, ColourOverlay, {255, 0, 0, 255}, 247, 37},
  };
  for (const Case& c : cases) {
    boot(c.mode);
    ASSERT_TRUE(allocErrorRows(4));
    setPixel(0, 0, c.screen);
    DrawFlags = uint16_t(c.flags);
    paint(c.px, c.type);
    EXPECT_EQ(pixel(0, 0), c.want) << "mode " << c.mode.mode << " type " << c.type << " flags " << c.flags;
    EXPECT_EQ(DrawFlags, c.flags) << "the painter gives the flags back";
  }
}

TEST_F(Painter, RawTypesOnlyInTheirModes) {
  boot(1);
  fillVram(0);
  DrawFlags = SkipBlack | MultiplyBlend;  // raw areas are copied back unchanged
  std::vector<uint8_t> bytes = {0, 7, 255, 3};
  drawImageRows(bytes.data(), 4, 1, 4, 0, 0, Screen256);
  EXPECT_EQ(row(0, 4), (V{0, 7, 255, 3}));
  drawImageRows(bytes.data(), 4, 1, 2, 0, 1, Screen32K);
  drawImageRows(bytes.data(), 4, 1, 1, 0, 1, Screen16M);
  drawImageRows(bytes.data(), 4, 1, 4, 0, 1, FFT);
  EXPECT_EQ(row(1, 4), V(4, 0));
}

// The picture as a monitor shows it: a Grey and a Colour test image (a gradient with a black and a
// white square; an alpha ramp for the overlay types) over a grey background, in every mode, with
// and without dithering, plain and with each flag. 4 x 4 block means of the rendered screen are
// compared with the ideal picture within what the mode can show; skipped squares must show the
// background exactly. On a mismatch the screen is written as NAME-ACTUAL.png in the scratch folder.
class PainterPicture : public Painter, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(PainterPicture, ShowsTheExpectedPicture) {
  const ModeCase& m = GetParam();
  boot(m);
  const int w = 64, h = 80, x0 = 16, y0 = 30;  // rows 30..109 cross a bank boundary in most modes
  auto source = [&](int x, int y, int c) {
    if (x >= 8 && x < 16 && y >= 8 && y < 16) return 0;      // black square
    if (x >= 24 && x < 32 && y >= 8 && y < 16) return 255;   // white square
    return c == 0 ? x * 4 : c == 1 ? y * 3 : 200 - x * 2;
  };
  const bool palette = isPaletteMode(m.mode), direct24 = m.mode == 7;
  struct Variant {
    int type;
    int dither;
    unsigned flags;
  };
  std::vector<Variant> variants;
  for (int type : {Grey, Colour, GreyOverlay, ColourOverlay})
    for (int dither : {0, 2})
      for (unsigned flags : {0u, unsigned(SkipBlack), unsigned(SkipWhite), unsigned(MultiplyBlend)})
        if (flags == 0 || type == Grey || type == Colour) variants.push_back({type, dither, flags});
  for (const Variant& v : variants) {
    uint16_t channels, bytes;
    imageTypeLayout(v.type, channels, bytes);
    std::vector<uint8_t> img(size_t(w) * h * bytes);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint8_t* p = &img[(size_t(y) * w + x) * bytes];
        for (int c = 0; c < channels; ++c) p[c] = uint8_t(channels == 1 ? (source(x, y, 0) + source(x, y, 1)) / 2 : source(x, y, c));
        if (bytes > channels) p[channels] = uint8_t(x * 4);  // overlay weight ramps across
      }
    fillBox(0, 200, 0, 199, 8);  // GreyRamp entry 8 (or its SoftPalette colour)
    ASSERT_TRUE(allocErrorRows(w));
    ditherDisplay = int16_t(v.dither);
    DrawFlags = uint16_t(v.flags);
    for (int band = 0; band < h; band += 32)
      drawImageRows(&img[size_t(band) * w * bytes], uint32_t(w) * bytes, std::min(32, h - band), w, x0, y0 + band, v.type);
    DrawFlags = 0;

    pc::RgbImage shot;
    pc::renderScreen(pc::machine().video(), shot);
    auto at = [&](int x, int y, int c) { return int(shot.rgb[(size_t(y) * shot.width + x) * 3 + c]); };
    int bg[3] = {at(x0 - 4, y0, 0), at(x0 - 4, y0, 1), at(x0 - 4, y0, 2)};
    // What the screen should show at image pixel (x, y), channel c, in 8-bit terms.
    auto ideal = [&](int x, int y, int c) {
      const uint8_t* p = &img[(size_t(y) * w + x) * bytes];
      int s = p[channels == 1 ? 0 : c];
      // The palette modes step grey by 16 onto a ramp that reaches 255 at entry 15, and colour by
      // 43 onto cube levels that reach 255 at component 5: the picture is that much brighter.
      if (palette) s = std::min(255, channels == 1 ? s * 17 / 16 : s * 51 / 43);
      bool black = channels == 1 ? !p[0] : !p[0] && !p[1] && !p[2];
      bool white = channels == 1 ? p[0] == 255 : p[0] == 255 && p[1] == 255 && p[2] == 255;
      if (((v.flags & SkipBlack) && black) || ((v.flags & SkipWhite) && white)) return bg[c];
      if (v.flags & MultiplyBlend) return s * bg[c] / 255;
      if (bytes > channels) return (p[channels] * s + (255 - p[channels]) * bg[c]) / 255;
      return s;
    };
    // What each mode can show: exact bytes, 5-bit fields, a 16-step ramp, a 6-step cube (its
    // floor without dithering), and the coarser palette blends.
    int tolerance = direct24 ? 2 : !palette ? 10 : channels == 1 ? 12 : v.dither ? 16 : 50;
    if (palette && (v.flags & MultiplyBlend || bytes > channels)) tolerance = 60;
    int worst = 0;
    for (int by = 0; by < h; by += 4)
      for (int bx = 0; bx < w; bx += 4)
        for (int c = 0; c < 3; ++c) {
          int got = 0, want = 0;
          for (int y = by; y < by + 4; ++y)
            for (int x = bx; x < bx + 4; ++x) {
              got += at(x0 + x, y0 + y, c);
              want += ideal(x, y, c);
            }
          worst = std::max(worst, std::abs(got - want) / 16);
        }
    // Skipped squares show the background pixel for pixel; nothing is drawn outside the image.
    bool exact = true;
    for (int y = 9; y < 15; ++y)
      for (int x = 9; x < 15; ++x)
        for (int c = 0; c < 3; ++c) {
          if ((v.flags & SkipBlack) && at(x0 + x, y0 + y, c) != bg[c]) exact = false;
          if ((v.flags & SkipWhite) && at(x0 + x + 16, y0 + y, c) != bg[c]) exact = false;
          if (at(x0 + w, y0 + y, c) != bg[c] || at(x0 + x, y0 + h, c) != bg[c]) exact = false;
        }
    std::string what = "type " + std::to_string(v.type) + " dither " + std::to_string(v.dither) + " flags " + std::to_string(v.flags);
    EXPECT_LE(worst, tolerance) << what;
    EXPECT_TRUE(exact) << what;
    if (worst > tolerance || !exact) {
      const char* root = std::getenv("VM_TEST_TMP");
      std::string name = std::string(root && *root ? root : "/tmp") + "/painter-" + m.label + "-" + std::to_string(v.type) + "-" +
                         std::to_string(v.dither) + "-" + std::to_string(v.flags) + "-ACTUAL.png";
      pc::writeScreenshot(pc::machine().video(), name);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, PainterPicture, ::testing::ValuesIn(painttest::kEveryMode), painttest::modeCaseName);

}  // namespace
