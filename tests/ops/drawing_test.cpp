// The drawing primitives: plotLine's pixels, paintDab's solid, spray and tint steps with and
// without a brush, enlargeImage, the brush profile focusProfile, Draw's snap, the Edit layout
// and where Textbox puts its box.
#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

#include "ops/drawing.h"
#include "ops/focus_profile.h"
#include "tests/ops/ops_fixture.h"

namespace {

using opstest::Bytes;
using Point = std::pair<int, int>;

class Drawing : public opstest::OpsTest {
 protected:
  // The pixels of a Grey image that are not 0.
  static std::set<Point> lit(Image* image) {
    const Bytes b = pixels(image);
    std::set<Point> out;
    for (int y = 0; y < image->height; ++y)
      for (int x = 0; x < image->width; ++x)
        if (b[size_t(y) * image->width + x]) out.insert({x, y});
    return out;
  }
};

TEST_F(Drawing, PlotLineSetsOnePixelPerStep) {
  const uint8_t white[4] = {255, 255, 255, 255};
  struct Case {
    int x0, y0, x1, y1;
    std::set<Point> want;
  } cases[] = {
      {0, 0, 3, 1, {{0, 0}, {1, 0}, {2, 1}, {3, 1}}},
      {0, 3, 1, 0, {{1, 0}, {1, 1}, {0, 2}, {0, 3}}},
      {0, 0, 2, 2, {{0, 0}, {1, 1}, {2, 2}}},
      {2, 2, 2, 2, {{2, 2}}},
      {3, 0, 0, 0, {{0, 0}, {1, 0}, {2, 0}, {3, 0}}},
      {0, 0, 0, 3, {{0, 0}, {0, 1}, {0, 2}, {0, 3}}},
      // Leftwards and down: the short axis steps at floor((j + 1) x 2 / 5).
      {5, 0, 0, 2, {{5, 0}, {4, 0}, {3, 1}, {2, 1}, {1, 2}, {0, 2}}},
      // Points outside the image are left out, the rest drawn.
      {-2, 1, 2, 1, {{0, 1}, {1, 1}, {2, 1}}},
  };
  for (const Case& c : cases) {
    Image* image = make(Grey, 6, 4, Bytes(24, 0));
    EXPECT_TRUE(plotLine(image, c.x0, c.y0, c.x1, c.y1, white));
    EXPECT_EQ(lit(image), c.want) << c.x0 << "," << c.y0 << " to " << c.x1 << "," << c.y1;
  }
  // Colour: three bytes; an overlay byte stays.
  Image* overlay = make(ColourOverlay, 2, 1, Bytes{1, 2, 3, 77, 1, 2, 3, 88});
  const uint8_t pen[4] = {10, 20, 30, 0};
  EXPECT_TRUE(plotLine(overlay, 0, 0, 1, 0, pen));
  EXPECT_EQ(pixels(overlay), (Bytes{10, 20, 30, 77, 10, 20, 30, 88}));
}

// Spray and tint by their thresholds, on tables that make the outcome plain: with a table of
// zeros every pixel is under any threshold above 0, with 32767 only a threshold above that.
TEST_F(Drawing, PaintDabModesFollowTheirSteps) {
  std::vector<uint16_t> zeros(SprayTableSize, 0), highs(SprayTableSize, 32767);
  const uint8_t black[4] = {0, 0, 0, 0};
  struct Case {
    const char* what;
    const std::vector<uint16_t>* table;
    int mode, strength;
    uint8_t want;  // every pixel of the dab, from 200
  } cases[] = {
      {"spray 11 paints every pixel", &highs, PaintSpray, 11, 0},
      {"spray 12 paints none", &zeros, PaintSpray, 12, 200},
      {"spray 0 paints where the entry is below 16", &zeros, PaintSpray, 0, 0},
      {"tint 32 reaches the colour in one step", &highs, PaintTint, 32, 0},
      {"tint 0 changes nothing", &zeros, PaintTint, 0, 200},
      // d = -200, s = 8: down by (31 + 1600) >> 5 = 50.
      {"tint 8 steps by a quarter, rounded up", &zeros, PaintTint, 8, 150},
      // A solid dab without a brush is a plain fill whatever the table.
      {"solid", &highs, PaintSolid, 3, 0},
  };
  for (const Case& c : cases) {
    Image* image = make(Grey, 8, 6, Bytes(48, 200));
    image->x = 10;
    image->y = 20;
    bool changed = false;
    EXPECT_TRUE(paintDab(image, 12, 21, 3, 2, black, c.table->data(), c.strength, nullptr, c.mode, &changed)) << c.what;
    const Bytes out = pixels(image);
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 8; ++x) {
        const bool under = x >= 2 && x < 5 && y >= 1 && y < 3;
        EXPECT_EQ(out[size_t(y) * 8 + x], under ? c.want : 200) << c.what << " at " << x << "," << y;
      }
    EXPECT_EQ(changed, c.want != 200) << c.what;
  }
  // Tint upwards: from 10 towards 255 with s = 1, up by ceil(245 / 32) = 8.
  Image* dark = make(Grey, 2, 1, Bytes{10, 10});
  const uint8_t white[4] = {255, 255, 255, 0};
  EXPECT_TRUE(paintDab(dark, dark->x, dark->y, 1, 1, white, zeros.data(), 1, nullptr, PaintTint));
  EXPECT_EQ(pixels(dark), (Bytes{18, 10}));
  // A rectangle off the image is refused.
  EXPECT_FALSE(paintDab(dark, 0, 0, 2, 2, white, nullptr, 0, nullptr, PaintSolid));
}

// With a brush the weights scale the threshold (spray) or the mix (solid): weight 0 never paints,
// and solid with strength 5 gives at most half the colour at the profile's centre.
TEST_F(Drawing, BrushWeightsTheDab) {
  std::vector<uint16_t> table(SprayTableSize, 1000);
  const uint8_t black[4] = {0, 0, 0, 0};
  Image* brush = make(Grey, 3, 1, Bytes{0, 128, 255});
  Image* image = make(Grey, 3, 1, Bytes{200, 200, 200});
  brush->x = image->x;
  brush->y = image->y;
  // Spray 6: W = 1024; g = 0, 514 and 1024 against 1000: only the full weight paints.
  EXPECT_TRUE(paintDab(image, image->x, image->y, 3, 1, black, table.data(), 6, brush, PaintSpray));
  EXPECT_EQ(pixels(image), (Bytes{200, 200, 0}));
  Image* soft = focusProfile(21, 21, focusFlagsFor(1), 0, 100);
  ASSERT_NE(soft, nullptr);
  own(soft);
  Image* field = make(Grey, 21, 21, Bytes(21 * 21, 255));
  soft->x = field->x;
  soft->y = field->y;
  EXPECT_TRUE(paintDab(field, field->x, field->y, 21, 21, black, table.data(), 5, soft, PaintSolid));
  const Bytes out = pixels(field), weights = pixels(soft);
  EXPECT_EQ(weights[10 * 21 + 10], 255);
  EXPECT_EQ(out[10 * 21 + 10], 127);  // E = 50: (255 x 50) / 100
  for (size_t i = 0; i < out.size(); ++i) {
    EXPECT_GE(out[i], 127);
    if (weights[i] == 0) {
      EXPECT_EQ(out[i], 255);
    }
  }
}

TEST_F(Drawing, EnlargeImageMakesBlocks) {
  Image* source = make(Colour, 2, 1, Bytes{1, 2, 3, 4, 5, 6});
  Image* target = make(Colour, 6, 3, Bytes(54, 0));
  EXPECT_TRUE(enlargeImage(target, source));
  const Bytes row{1, 2, 3, 1, 2, 3, 1, 2, 3, 4, 5, 6, 4, 5, 6, 4, 5, 6};
  Bytes want;
  for (int i = 0; i < 3; ++i) want.insert(want.end(), row.begin(), row.end());
  EXPECT_EQ(pixels(target), want);
  // k must exceed 1 and fit the width exactly; the types must agree.
  EXPECT_FALSE(enlargeImage(make(Colour, 2, 1, Bytes(6, 0)), source));
  EXPECT_FALSE(enlargeImage(make(Colour, 5, 3, Bytes(45, 0)), source));
  EXPECT_FALSE(enlargeImage(make(Grey, 6, 3, Bytes(18, 0)), source));
}

TEST_F(Drawing, FocusProfileRisesFromTheEdgesToTheCentre) {
  // Rectangular, 100 percent, slope 0: 0 at the edges, 255 at the centre, symmetric.
  Image* p = focusProfile(9, 11, focusFlagsFor(0), 0, 100);
  ASSERT_NE(p, nullptr);
  own(p);
  const Bytes b = pixels(p);
  EXPECT_EQ(b[4 * 11 + 5], 255);
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 11; ++x) {
      const uint8_t v = b[size_t(y) * 11 + x];
      if (x == 0 || y == 0 || x == 10 || y == 8) {
        EXPECT_EQ(v, 0) << x << "," << y;
      }
      EXPECT_EQ(v, b[size_t(8 - y) * 11 + (10 - x)]) << x << "," << y;
      if (x > 0 && x <= 5) {
        EXPECT_GE(v, b[size_t(y) * 11 + x - 1]) << x << "," << y;
      }
    }
  // Elliptical: zero in the corners, full at the centre.
  Image* e = focusProfile(12, 20, focusFlagsFor(1), 2, 50);
  ASSERT_NE(e, nullptr);
  own(e);
  const Bytes eb = pixels(e);
  EXPECT_EQ(eb[0], 0);
  EXPECT_EQ(eb[6 * 20 + 10], 255);
  // Refusals: without the valid flag, or a side of 3.
  EXPECT_EQ(focusProfile(10, 10, 4, 0, 100), nullptr);
  EXPECT_EQ(focusProfile(3, 10, 5, 0, 100), nullptr);
}

// Snap finds a pen pixel 5 below the pointer (distance 25) but not one at (4, 4) (32); the
// nearest wins, and the 11 x 11 window must lie inside the image.
TEST_F(Drawing, SnapFindsTheNearestPenPixel) {
  const uint8_t pen[4] = {0, 0, 0, 0};
  int x = -1, y = -1;
  Image* below = make(Grey, 20, 20, field(20, 20, 255, {{10, 15, 0}}));
  EXPECT_TRUE(snapToColour(below, 10, 10, pen, x, y));
  EXPECT_EQ(std::make_pair(x, y), std::make_pair(10, 15));
  Image* diagonal = make(Grey, 20, 20, field(20, 20, 255, {{14, 14, 0}}));
  EXPECT_FALSE(snapToColour(diagonal, 10, 10, pen, x, y));
  Image* two = make(Grey, 20, 20, field(20, 20, 255, {{8, 8, 0}, {12, 10, 0}, {9, 11, 0}}));
  EXPECT_TRUE(snapToColour(two, 10, 10, pen, x, y));
  EXPECT_EQ(std::make_pair(x, y), std::make_pair(9, 11));  // distance 2, before 4 and 8
  EXPECT_FALSE(snapToColour(below, 4, 10, pen, x, y));      // the window leaves the image
}

TEST_F(Drawing, EditLayoutAndTextboxPlacement) {
  // Magnification choice 2 on a 600 x 400 board: 37 columns and 50 rows of 8 x 8 cells; the view
  // is 296 x 400 and the board narrows to 300 pixels.
  const EditLayout l = editLayout(2, 100, 40, 600, 400);
  EXPECT_EQ(l.m, 8);
  EXPECT_EQ(l.columns, 37);
  EXPECT_EQ(l.rows, 50);
  EXPECT_EQ(l.narrowedWidth, 300);
  EXPECT_EQ(l.viewX, 404);
  EXPECT_EQ(l.viewY, 41);
  EXPECT_EQ(editLayout(9, 0, 0, 600, 400).m, 32);
  int x = 0, y = 0;
  textboxOrigin(0, 0, 100, 56, 640, 480, x, y);
  EXPECT_EQ(std::make_pair(x, y), std::make_pair(270, 212));
  textboxOrigin(600, 10, 100, 56, 640, 480, x, y);
  EXPECT_EQ(std::make_pair(x, y), std::make_pair(539, 10));
}

// The colour choices of Draw and Paint.
TEST_F(Drawing, ColourChoices) {
  penColour[0][0] = penColour[0][1] = penColour[0][2] = 77;
  penColour[1][0] = 1;
  penColour[1][1] = 2;
  penColour[1][2] = 3;
  const uint8_t previous[4] = {9, 8, 7, 0};
  uint8_t out[4];
  chooseColour(0, false, previous, out);
  EXPECT_EQ(Bytes(out, out + 3), (Bytes{0, 0, 0}));
  chooseColour(1, false, previous, out);
  EXPECT_EQ(Bytes(out, out + 3), (Bytes{255, 255, 255}));
  chooseColour(2, true, previous, out);
  EXPECT_EQ(Bytes(out, out + 3), (Bytes{77, 77, 77}));
  chooseColour(2, false, previous, out);
  EXPECT_EQ(Bytes(out, out + 3), (Bytes{1, 2, 3}));
  chooseColour(3, false, previous, out);
  EXPECT_EQ(Bytes(out, out + 3), (Bytes{9, 8, 7}));
  penColour[0][0] = penColour[0][1] = penColour[0][2] = 0;
  penColour[1][0] = penColour[1][1] = penColour[1][2] = 0;
}

}  // namespace
