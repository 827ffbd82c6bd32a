// Point operations: the tables at their edge values, the handlers on every tonal type,
// parameter rejection (with -1 for replayed programs), Equalize, Spiff, stretchLevels and
// imageStatistics.
#include "ops/point_ops.h"

#include "ops_fixture.h"

namespace opstest {
namespace {

TEST(ToneTables, EdgeValues) {
  struct Case { const char* what; ToneLut lut; int in, out; } cases[] = {
      {"brighten 50", brightenLut(50), 204, 254},
      {"brighten 50", brightenLut(50), 205, 255},
      {"brighten 50", brightenLut(50), 206, 255},
      {"brighten -50", brightenLut(-50), 49, 0},
      {"brighten -50", brightenLut(-50), 50, 0},
      {"brighten -50", brightenLut(-50), 51, 1},
      {"contrast 10", contrastLut(10), 10, 0},
      {"contrast 10", contrastLut(10), 11, 1},     // trunc(1 x 255 / 235)
      {"contrast 10", contrastLut(10), 245, 255},
      {"contrast 10", contrastLut(10), 246, 255},
      {"contrast -10", contrastLut(-10), 0, 9},    // trunc(235 x 10 / 255)
      {"contrast -10", contrastLut(-10), 255, 244},
      {"contrast -50", contrastLut(-50), 0, 30},
      {"contrast -50", contrastLut(-50), 255, 185},
      {"solarize", solarizeLut(), 127, 1},
      {"solarize", solarizeLut(), 128, 0},
      {"solarize", solarizeLut(), 255, 254},
      {"solarize", solarizeLut(), 0, 255},
      {"threshold 128", thresholdLut(128), 127, 0},
      {"threshold 128", thresholdLut(128), 128, 255},
      {"threshold 0", thresholdLut(0), 0, 255},
      {"threshold 256", thresholdLut(256), 255, 0},
      {"threshold clamped", thresholdLut(-5), 0, 255},
      {"threshold clamped", thresholdLut(999), 255, 0},
      {"negative", negativeLut(), 0, 255},
      {"negative", negativeLut(), 100, 155},
  };
  for (const Case& c : cases) EXPECT_EQ(c.lut[c.in], c.out) << c.what << " at " << c.in;
}

// The distinct outputs of a table, in order, and the first input of each.
std::vector<std::pair<int, int>> steps(const ToneLut& lut) {
  std::vector<std::pair<int, int>> out;
  for (int i = 0; i < 256; ++i)
    if (out.empty() || out.back().second != lut[i]) out.push_back({i, lut[i]});
  return out;
}

TEST(ToneTables, QuantizeLevelsAndBoundaries) {
  using S = std::vector<std::pair<int, int>>;
  EXPECT_EQ(steps(quantizeLut(2)), (S{{0, 0}, {128, 255}}));
  EXPECT_EQ(steps(quantizeLut(3)), (S{{0, 0}, {65, 128}, {192, 255}}));
  EXPECT_EQ(steps(quantizeLut(4)), (S{{0, 0}, {44, 86}, {129, 171}, {214, 255}}));
  std::vector<int> levels;
  for (auto [from, level] : steps(quantizeLut(17))) levels.push_back(level);
  std::vector<int> expected;
  for (int v = 0; v <= 240; v += 16) expected.push_back(v);
  expected.push_back(255);
  EXPECT_EQ(levels, expected);
}

TEST(ToneTables, StretchLut) {
  struct Case { unsigned a, b, c, d; int in, out; } cases[] = {
      {0, 255, 0, 255, 77, 77},       // identity
      {100, 100, 0, 255, 99, 0},      // flat image: below the level becomes 0
      {100, 100, 0, 255, 100, 100},   //   the level stays
      {100, 100, 0, 255, 101, 255},   //   above becomes 255
      {50, 150, 0, 255, 100, 127},    // 0 + 50 x 255 / 100
      {150, 50, 255, 0, 100, 127},    // swapped ends are put in order
      {50, 150, 0, 255, 25, 0},       // 25 x 0 / 50
      {50, 150, 0, 255, 200, 255},
      {0, 999, 0, 255, 255, 255},     // clamped to 255
  };
  for (const Case& c : cases)
    EXPECT_EQ(stretchLut(c.a, c.b, c.c, c.d)[c.in], c.out) << c.a << " " << c.b << " at " << c.in;
}

TEST_F(OpsTest, HandlersOnEveryTonalType) {
  CommandEntry threshold;
  threshold.params[0] = 128;
  struct Case { int type; Bytes in, out; } cases[] = {
      {Grey, {127, 128}, {0, 255}},
      {GreyOverlay, {127, 5, 128, 6}, {0, 5, 255, 6}},
      {Colour, {127, 128, 0, 255, 1, 200}, {0, 255, 0, 255, 0, 255}},
      {ColourOverlay, {127, 128, 0, 77, 255, 1, 200, 128}, {0, 255, 0, 77, 255, 0, 255, 128}},
  };
  for (const Case& c : cases) {
    Image* image = makeCurrent(c.type, 2, 1, c.in);
    EXPECT_EQ(thresholdCommand(threshold, SourceLeft), PixelsChanged);
    EXPECT_EQ(pixels(image), c.out) << c.type;
    destroyImage(currentImage);
    currentImage = nullptr;
  }
}

TEST_F(OpsTest, InvolutionsRestoreTheImage) {
  using Handler = int16_t (*)(CommandEntry&, int);
  struct Case { const char* name; Handler handler; } cases[] = {
      {"Negative", negativeCommand},
  };
  const int types[] = {Grey, GreyOverlay, Colour, ColourOverlay};
  for (const Case& c : cases)
    for (int type : types) {
      const Bytes in = noise(size_t(5) * 4 * (type == Grey ? 1 : type == GreyOverlay ? 2 : type == Colour ? 3 : 4), uint32_t(type));
      Image* image = makeCurrent(type, 5, 4, in);
      CommandEntry entry;
      EXPECT_EQ(c.handler(entry, SourceLeft), PixelsChanged);
      EXPECT_NE(pixels(image), in);
      c.handler(entry, SourceLeft);
      EXPECT_EQ(pixels(image), in) << c.name << " type " << type;
      destroyImage(currentImage);
      currentImage = nullptr;
    }
}

TEST_F(OpsTest, BadParametersChangeNothing) {
  using Handler = int16_t (*)(CommandEntry&, int);
  struct Case { const char* name; Handler handler; int16_t value; } cases[] = {
      {"Brighten", brightenCommand, 51},   {"Brighten", brightenCommand, -51},
      {"Contrast", contrastCommand, 51},   {"Contrast", contrastCommand, -51},
      {"Quantize", quantizeCommand, 1},    {"Quantize", quantizeCommand, 18},
      {"Equalize", equalizeCommand, -1},   {"Equalize", equalizeCommand, 17},
  };
  const Bytes in = noise(12, 9);
  Image* image = makeCurrent(Colour, 2, 2, in);
  for (const Case& c : cases) {
    CommandEntry entry;
    entry.params[0] = c.value;
    EXPECT_EQ(c.handler(entry, SourceReplay), InvalidParameter) << c.name << " " << c.value;
    EXPECT_EQ(c.handler(entry, SourceRight), NothingChanged) << c.name << " " << c.value;
    EXPECT_EQ(pixels(image), in) << c.name << " " << c.value;
  }
  CommandEntry zero;  // Brighten and Contrast 0 change nothing but still report 1
  EXPECT_EQ(brightenCommand(zero, SourceLeft), PixelsChanged);
  EXPECT_EQ(contrastCommand(zero, SourceLeft), PixelsChanged);
  EXPECT_EQ(pixels(image), in);
  destroyImage(currentImage);
  currentImage = nullptr;
  EXPECT_EQ(negativeCommand(zero, SourceLeft), NothingChanged);  // no image
}

TEST_F(OpsTest, EqualizeSpreadsLevelsInsideTheTrim) {
  // 4 pixels each of 100, 101, 102, 103 and the trimmed 5 and 250.
  Bytes in;
  for (int v : {100, 101, 102, 103, 5, 250})
    for (int i = 0; i < 4; ++i) in.push_back(uint8_t(v));
  Image* image = makeCurrent(Grey, 6, 4, in);
  CommandEntry entry;
  entry.params[0] = 16;
  EXPECT_EQ(equalizeCommand(entry, SourceLeft), PixelsChanged);
  // C = 4, 8, 12, 16 over 224 levels: step = 16 / 224 + 1 = 1, out = 16 + C.
  Bytes expected;
  for (int v : {20, 24, 28, 32, 5, 250})
    for (int i = 0; i < 4; ++i) expected.push_back(uint8_t(v));
  EXPECT_EQ(pixels(image), expected);
}

TEST_F(OpsTest, EqualizeWorksPerPlane) {
  // Plane 0 all 50, plane 1 two levels: each plane by its own histogram; overlay untouched.
  Image* image = makeCurrent(ColourOverlay, 2, 1, {50, 10, 0, 9, 50, 20, 0, 8});
  CommandEntry entry;  // trim 0
  equalizeCommand(entry, SourceLeft);
  // plane 0: C[50] = 2, step 1: 0 + 2 = 2; plane 1: C = 1, 2 -> 1, 2; plane 2: C[0] = 2.
  EXPECT_EQ(pixels(image), (Bytes{2, 1, 2, 9, 2, 2, 2, 8}));
}

TEST_F(OpsTest, SpiffStretchesWithOneMapForColour) {
  CommandEntry entry;
  Image* full = makeCurrent(Grey, 3, 1, {0, 128, 255});
  EXPECT_EQ(spiffCommand(entry, SourceLeft), PixelsChanged);
  EXPECT_EQ(pixels(full), (Bytes{0, 128, 255}));
  destroyImage(currentImage);

  Image* flat = makeCurrent(GreyOverlay, 2, 1, {100, 1, 100, 2});
  spiffCommand(entry, SourceLeft);
  EXPECT_EQ(pixels(flat), (Bytes{100, 1, 100, 2}));
  destroyImage(currentImage);

  // lo = 50 (blue), hi = 150 (red): every plane through 0 + (in - 50) x 255 / 100.
  histogramPlane = 1;
  Image* colour = makeCurrent(Colour, 2, 1, {150, 100, 50, 100, 100, 100});
  spiffCommand(entry, SourceLeft);
  EXPECT_EQ(pixels(colour), (Bytes{255, 127, 0, 127, 127, 127}));
  EXPECT_EQ(histogramPlane, 1);
  histogramPlane = 0;
}

TEST_F(OpsTest, StretchLevelsWorksOnTheHistogramPlane) {
  Image* colour = make(Colour, 1, 1, {10, 10, 10});
  histogramPlane = 2;
  EXPECT_TRUE(stretchLevels(colour, 0, 20, 0, 40));
  EXPECT_EQ(pixels(colour), (Bytes{10, 10, 20}));
  histogramPlane = 3;
  EXPECT_FALSE(stretchLevels(colour, 0, 20, 0, 40));
  histogramPlane = 0;
}

TEST_F(OpsTest, ImageStatistics) {
  // Four pixels: black, white, (10, 20, 30) and (255, 255, 0); overlays ignored.
  Image* image = make(ColourOverlay, 2, 2, {0, 0, 0, 9, 255, 255, 255, 9, 10, 20, 30, 0, 255, 255, 0, 0});
  uint16_t means[3], maxima[3], minima[3], black = 0, white = 0;
  ASSERT_TRUE(imageStatistics(image, means, maxima, minima, &black, &white));
  EXPECT_EQ(means[0], 130);  // 520 / 4
  EXPECT_EQ(means[1], 132);  // 530 / 4
  EXPECT_EQ(means[2], 71);   // 285 / 4
  EXPECT_EQ(maxima[2], 255);
  EXPECT_EQ(minima[1], 0);
  EXPECT_EQ(black, 25);
  EXPECT_EQ(white, 25);
  Image* grey = make(Grey, 3, 1, {0, 7, 255});
  ASSERT_TRUE(imageStatistics(grey, means, maxima, minima, &black, nullptr));
  EXPECT_EQ(means[0], 87);
  EXPECT_EQ(minima[0], 0);
  EXPECT_EQ(maxima[0], 255);
  EXPECT_EQ(black, 33);
}

}  // namespace
}  // namespace opstest
