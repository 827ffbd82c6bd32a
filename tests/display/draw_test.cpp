// Drawing primitives checked against the emulated video memory in every screen mode, including
// runs that cross a 64 KB bank boundary, and the screen-area copies through images.
#include "display/draw.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

#include "display/palette.h"
#include "paint_fixture.h"
#include "store/image.h"

using painttest::ModeCase;
using painttest::PaintTest;

namespace {

using Points = std::set<std::pair<int, int>>;

// Every pixel of the rectangle [x0, x1] x [y0, y1] whose value differs from `background`.
Points changed(int x0, int x1, int y0, int y1, uint32_t background) {
  Points p;
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x)
      if (PaintTest::pixel(x, y) != background) p.insert({x, y});
  return p;
}

class DrawModes : public PaintTest, public ::testing::WithParamInterface<ModeCase> {
 protected:
  void SetUp() override { boot(GetParam()); }
};

TEST_P(DrawModes, ShapesLandOnTheirPixels) {
  fillVram(0);
  const uint32_t red = screenColour(29);
  ASSERT_NE(red, 0u);
  fillBox(10, 20, 5, 8, 29);
  EXPECT_EQ(changed(0, 30, 0, 12, 0).size(), 11u * 4u);
  EXPECT_EQ(pixel(10, 5), red);
  EXPECT_EQ(pixel(20, 8), red);

  // A horizontal line clipped at both edges covers the whole row and nothing else.
  drawHLine(-5, displayGeometry.width + 5, 30, 29, OpCopy);
  EXPECT_EQ(changed(0, displayGeometry.width - 1, 29, 31, 0).size(), size_t(displayGeometry.width));

  // A vertical line through every bank; y1 < y0 draws the one pixel at y0.
  drawVLine(40, -3, displayGeometry.height + 3, 29, OpCopy);
  for (int y = 0; y < displayGeometry.height; ++y) ASSERT_EQ(pixel(40, y), red) << y;
  drawVLine(50, 12, 3, 29, OpCopy);
  EXPECT_EQ(changed(50, 50, 0, 20, 0), (Points{{50, 12}}));
}

TEST_P(DrawModes, RasterOpsCombineWithTheScreen) {
  fillVram(0x5A);
  const uint32_t before = pixel(7, 7);
  const uint32_t white = screenColour(255);
  putPixel(7, 7, 255, OpXor);
  EXPECT_EQ(pixel(7, 7), before ^ white);
  putPixel(7, 7, 255, OpXor);
  EXPECT_EQ(pixel(7, 7), before);
  putPixel(7, 7, 255, OpOr);
  EXPECT_EQ(pixel(7, 7), before | white);
  putPixel(7, 7, 0, OpAnd);
  EXPECT_EQ(pixel(7, 7), before & (before | white) & screenColour(0));
  putPixel(8, 7, 255, 5);  // not a RasterOp: nothing written
  EXPECT_EQ(pixel(8, 7), before);

  // XOR frames of every size, drawn twice, leave the screen as it was; drawn once, each outline
  // pixel shows.
  fillVram(0x5A);
  const int frames[][4] = {{3, 40, 2, 30}, {5, 5, 5, 5}, {6, 7, 9, 10}, {10, 12, 20, 20}};
  for (const auto& f : frames) {
    drawFrame(f[0], f[1], f[2], f[3], 255, OpXor);
    size_t w = size_t(f[1] - f[0] + 1), h = size_t(f[3] - f[2] + 1);
    size_t outline = (w < 2 || h < 2) ? w * h : 2 * w + 2 * h - 4;
    EXPECT_EQ(changed(0, 45, 0, 35, before).size(), outline) << f[0] << "," << f[2];
    drawFrame(f[0], f[1], f[2], f[3], 255, OpXor);
    EXPECT_TRUE(changed(0, 45, 0, 35, before).empty());
  }
}

TEST_P(DrawModes, ScreenAreaSurvivesBeingDrawnOver) {
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 70; ++x) putPixel(x + 20, y + 10, (x * 7 + y * 3) & 255, OpCopy);
  // Rows 10..69 cross the first bank boundary in every mode but the 320 x 200 one.
  std::vector<uint8_t> before(vram(), vram() + addr(0, 75));
  Image* area = saveScreenArea(20, 10, 70, 60);
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(area->type, screenImageType());
  fillBox(0, 120, 0, 74, 29);
  EXPECT_TRUE(restoreScreenArea(area));
  EXPECT_EQ(area, nullptr);
  // Only the area was redrawn; outside it the box stays.
  for (int y = 10; y < 70; ++y)
    ASSERT_EQ(0, std::memcmp(vram() + addr(20, y), before.data() + addr(20, y), 70u * bpp())) << y;
  EXPECT_EQ(pixel(19, 10), screenColour(29));
  EXPECT_EQ(pixel(90, 69), screenColour(29));
}

TEST_P(DrawModes, GrabScreenGivesRgb) {
  putPixel(3, 2, 29, OpCopy);   // (63, 0, 0)
  putPixel(4, 2, 255, OpCopy);  // white
  Image* img = grabScreen(2, 2, 4, 1);
  ASSERT_NE(img, nullptr);
  ASSERT_EQ(img->type, Colour);
  const uint8_t* row = rowPointer(img, 0);
  ASSERT_NE(row, nullptr);
  // 6-bit DAC values times 4 in the palette and 16.7M modes; 5-bit fields shifted by 3 in 32K.
  // On the ALG2101 green keeps 6 bits (shifted by 2).
  const uint8_t top = is32KMode(screenMode) ? 248 : 252;
  const uint8_t green = is32KMode(screenMode) && displayChip == ChipALG2101 ? 252 : top;
  const uint8_t want[] = {0, 0, 0, top, 0, 0, top, green, top};
  EXPECT_EQ(0, std::memcmp(row, want, sizeof want));
  destroyImage(img);
}

INSTANTIATE_TEST_SUITE_P(Modes, DrawModes, ::testing::ValuesIn(painttest::kEveryMode), painttest::modeCaseName);

class Draw : public PaintTest {};

TEST_F(Draw, ColoursInScreenForm) {
  struct Case {
    ModeCase mode;
    int index;
    uint32_t want;
  } cases[] = {
      {{1, "gd5426", false, ""}, 29, 29},                   // palette modes: the index itself
      {{4, "gd5426", false, ""}, 29, 0x7C00},               // (63, 0, 0): red field 31
      {{4, "gd5426", false, ""}, 255, 0x7FFF},              // white, bit 15 clear
      {{4, "gd5426", false, ""}, 20, 25u << 10 | 25u << 5 | 30},  // UI colour 4 (50, 50, 60)
      {{4, "alg2101", false, ""}, 255, 0xFFFF},             // 5-6-5: green keeps 6 bits
      {{4, "alg2101", false, ""}, 30, 63u << 5},            // (0, 63, 0)
      {{7, "gd5426", true, ""}, 29, 252u << 16},            // blue, green, red bytes
      {{7, "gd5426", true, ""}, 17, 180u | 200u << 8 | 220u << 16},  // UI colour 1 (55, 50, 45)
  };
  for (const Case& c : cases) {
    boot(c.mode);
    EXPECT_EQ(screenColour(uint8_t(c.index)), c.want) << "mode " << c.mode.mode << " " << c.mode.adapter;
  }
}

TEST_F(Draw, RunsCrossBankBoundaries) {
  struct Case {
    ModeCase mode;
    int x0, x1, y;
    uint32_t firstInBank1;  // linear address of the boundary
    int firstPixelInBank1;
  } cases[] = {
      {{2, "gd5426", false, ""}, 700, 799, 81, 65536, 736},  // 36 pixels in bank 0, 64 in bank 1
      {{1, "gd5426", false, ""}, 200, 300, 102, 65536, 256},  // crosses after 256 bytes
      {{5, "gd5426", false, ""}, 0, 799, 40, 65536, 768},     // 32K words: 40 x 1600 + 1536
      {{7, "gd5426", true, ""}, 0, 639, 32, 65536, 0},        // line 32 starts bank 1
  };
  for (const Case& c : cases) {
    boot(c.mode);
    fillVram(0);
    drawHLine(c.x0, c.x1, c.y, 29, OpCopy);
    EXPECT_EQ(changed(0, displayGeometry.width - 1, c.y - 1, c.y + 1, 0).size(), size_t(c.x1 - c.x0 + 1));
    EXPECT_EQ(addr(c.firstPixelInBank1, c.y), c.firstInBank1);
    EXPECT_EQ(pixel(c.firstPixelInBank1, c.y), screenColour(29)) << "mode " << c.mode.mode;
    if (c.firstPixelInBank1 > 0) {
      EXPECT_EQ(pixel(c.firstPixelInBank1 - 1, c.y), screenColour(29));
    }
  }
}

TEST_F(Draw, ThreeBytePixelStraddlingTheBoundary) {
  boot(7, "gd5426", true);
  // A 1920-byte scan line (no padding) puts pixel 85 of line 34 at 65535: one byte in bank 0,
  // two in bank 1.
  displayGeometry.bytesPerLine = 1920;
  fillVram(0);
  putPixel(85, 34, 17, OpCopy);  // (55, 50, 45) -> blue 180, green 200, red 220
  EXPECT_EQ(vram()[65534], 0);
  EXPECT_EQ(vram()[65535], 180);
  EXPECT_EQ(vram()[65536], 200);
  EXPECT_EQ(vram()[65537], 220);
  EXPECT_EQ(vram()[65538], 0);
  putPixel(85, 34, 255, OpXor);
  EXPECT_EQ(vram()[65535], 180 ^ 252);
  EXPECT_EQ(vram()[65537], 220 ^ 252);
  drawHLine(80, 90, 34, 29, OpCopy);
  for (int x = 80; x <= 90; ++x) EXPECT_EQ(pixel(x, 34), 252u << 16) << x;
  EXPECT_EQ(pixel(91, 34), 0u);
}

TEST_F(Draw, LinesAndCircles) {
  boot(1);
  struct Line {
    int x0, y0, x1, y1, flags;
    Points want;
  } lines[] = {
      {0, 0, 3, 1, 0, {{1, 0}, {2, 0}, {3, 1}}},           // the start point is never drawn
      {0, 0, 3, 1, LineSkipFirst, {{2, 0}, {3, 1}}},        // nor the first pixel with bit 0
      {5, 5, 5, 5, 0, {}},                                  // length 0
      {4, 4, 4, 1, 0, {{4, 3}, {4, 2}, {4, 1}}},            // vertical, upwards
      {10, 2, 6, 6, 0, {{9, 3}, {8, 4}, {7, 5}, {6, 6}}},   // diagonal to the left
  };
  for (const Line& l : lines) {
    fillVram(0);
    drawLine(l.x0, l.y0, l.x1, l.y1, 9, l.flags);
    EXPECT_EQ(changed(0, 15, 0, 10, 0), l.want) << l.x0 << "," << l.y0 << " " << l.x1 << "," << l.y1;
  }
  // Two joined XOR lines: neither draws its start, so the shared corner is inverted once.
  fillVram(0);
  drawLine(0, 0, 4, 0, 255, OpXor);
  drawLine(4, 0, 4, 4, 255, OpXor);
  EXPECT_EQ(changed(0, 10, 0, 10, 0), (Points{{1, 0}, {2, 0}, {3, 0}, {4, 0}, {4, 1}, {4, 2}, {4, 3}, {4, 4}}));

  fillVram(0);
  drawCircle(20, 20, 0, 9, OpCopy);
  EXPECT_EQ(changed(10, 30, 10, 30, 0), (Points{{20, 20}}));
  fillVram(0);
  drawCircle(20, 20, 2, 9, OpCopy);
  EXPECT_EQ(changed(10, 30, 10, 30, 0), (Points{{20, 22}, {20, 18}, {22, 20}, {18, 20}, {21, 22}, {19, 22}, {21, 18},
                                                {19, 18}, {22, 21}, {18, 21}, {22, 19}, {18, 19}}));
  // A larger circle stays within its radius and touches it on the axes.
  fillVram(0);
  drawCircle(100, 100, 37, 9, OpCopy);
  for (const auto& [x, y] : changed(50, 150, 50, 150, 0)) {
    int d2 = (x - 100) * (x - 100) + (y - 100) * (y - 100);
    EXPECT_LE(std::abs(d2 - 37 * 37), 2 * 37) << x << "," << y;
  }
  EXPECT_EQ(pixel(137, 100), 9u);
  EXPECT_EQ(pixel(100, 63), 9u);
}

TEST_F(Draw, BoxesThatAreTooThinDrawNothing) {
  boot(6);
  fillVram(0);
  fillBox(5, 5, 0, 9, 9);   // one pixel wide
  fillBox(0, 9, 5, 5, 9);   // one pixel high
  fillBox(9, 5, 0, 9, 9);   // reversed
  EXPECT_TRUE(changed(0, 20, 0, 20, 0).empty());
  fillBox(-10, 2, 190, 250, 9);  // clipped at the left and bottom edges
  EXPECT_EQ(changed(0, 20, 180, 199, 0).size(), 3u * 10u);
}

TEST_F(Draw, ClearAndWipeCoverTheScreen) {
  const ModeCase modes[] = {{6, "gd5426", false, ""}, {7, "gd5426", true, ""}, {5, "gd5426", false, ""}};
  for (const ModeCase& m : modes) {
    boot(m);
    fillVram(0xEE);
    clearScreen(29);
    EXPECT_TRUE(changed(0, displayGeometry.width - 1, 0, displayGeometry.height - 1, screenColour(29)).empty());
    if (m.mode == 7) {
      EXPECT_EQ(vram()[1920], 0xEE) << "the undisplayed tail of a line is left alone";
    }
    fillVram(0);
    wipeScreen(9);
    EXPECT_TRUE(changed(0, displayGeometry.width - 1, 0, displayGeometry.height - 1, screenColour(9)).empty());
  }
}

TEST_F(Draw, RestoreRefusesAnAreaOfAnotherMode) {
  boot(1);
  Image* area = createImage(0, 0, 4, 4, Screen32K);
  ASSERT_NE(area, nullptr);
  Image* keep = area;
  EXPECT_FALSE(restoreScreenArea(area));
  EXPECT_EQ(area, keep);
  Image* none = nullptr;
  EXPECT_FALSE(restoreScreenArea(none));
  destroyImage(area);
}

TEST_F(Draw, AreasAreClippedToTheScreen) {
  boot(6);
  Image* area = saveScreenArea(300, 190, 40, 20);  // 20 x 10 of it is on the screen
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(area->width, 20);
  EXPECT_EQ(area->height, 10);
  EXPECT_EQ(saveScreenArea(400, 10, 5, 5), nullptr);
  EXPECT_EQ(grabScreen(0, 0, 0, 5), nullptr);
  EXPECT_TRUE(restoreScreenArea(area));
}

}  // namespace
