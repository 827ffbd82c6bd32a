// The histogram kernels: level counts per plane, the logarithmic bar lengths, the panel picture,
// the readout figures in the five colour models, the levels along a line; and the commands that
// need no screen: Histchange, Pick replayed, Statistics' report.
#include "ops/histogram.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ops/point_ops.h"
#include "tests/ops/ops_fixture.h"

namespace {

using opstest::Bytes;

class HistogramTest : public opstest::OpsTest {};

TEST_F(HistogramTest, CountsEachPlaneOfEachType) {
  // Grey: its only plane whatever plane is asked; GreyOverlay: plane 0, never the overlay.
  uint32_t c[256];
  Image* grey = make(Grey, 4, 2, {0, 0, 7, 255, 7, 7, 0, 1});
  ASSERT_TRUE(countLevels(grey, 2, c));
  EXPECT_EQ(c[0], 3u);
  EXPECT_EQ(c[7], 3u);
  EXPECT_EQ(c[1], 1u);
  EXPECT_EQ(c[255], 1u);
  Image* overlay = make(GreyOverlay, 3, 1, {9, 200, 9, 200, 10, 200});
  ASSERT_TRUE(countLevels(overlay, 0, c));
  EXPECT_EQ(c[9], 2u);
  EXPECT_EQ(c[200], 0u);
  // Colour: each plane on its own; an odd pixel count leaves a tail after the groups of four.
  const Bytes noise = opstest::OpsTest::noise(7 * 5 * 3, 11);
  Image* colour = make(Colour, 7, 5, noise);
  for (int k = 0; k < 3; ++k) {
    uint32_t want[256] = {};
    for (size_t i = k; i < noise.size(); i += 3) ++want[noise[i]];
    ASSERT_TRUE(countLevels(colour, k, c));
    for (int v = 0; v < 256; ++v) ASSERT_EQ(c[v], want[v]) << "plane " << k << " level " << v;
  }
  EXPECT_FALSE(countLevels(colour, 3, c));
  // All three planes in one pass count the same.
  uint32_t all[3][256];
  ASSERT_TRUE(countAllLevels(colour, all));
  for (int k = 0; k < 3; ++k) {
    countLevels(colour, k, c);
    for (int v = 0; v < 256; ++v) ASSERT_EQ(all[k][v], c[v]) << "plane " << k << " level " << v;
  }
  // No image: nothing counted.
  ASSERT_TRUE(countLevels(nullptr, 0, c));
  for (uint32_t n : c) EXPECT_EQ(n, 0u);
}

TEST_F(HistogramTest, BarsAreLogarithmicWithTheLongestThirty) {
  uint32_t c[256] = {};
  int b[256];
  histogramBars(c, b);
  for (int n : b) EXPECT_EQ(n, 0) << "no pixels: no bars";
  c[5] = 100;  // ln 101 = 4.615: the longest bar
  c[9] = 9;    // ln 10 = 2.303: 2.303 / (4.615 / 30) = 14.97
  c[200] = 1;  // ln 2 = 0.693: 4.51
  histogramBars(c, b);
  EXPECT_EQ(b[5], 30);
  EXPECT_EQ(b[9], 14);
  EXPECT_EQ(b[200], 4);
  EXPECT_EQ(b[0], 0);
}

TEST_F(HistogramTest, PictureOfOneLevelIsOneFullBar) {
  Image* image = make(Grey, 6, 6, Bytes(36, 77));
  Image* picture = histogramPicture(image, 0, false);
  ASSERT_NE(picture, nullptr);
  own(picture);
  ASSERT_EQ(picture->width, 32);
  ASSERT_EQ(picture->height, 256);
  const Bytes px = pixels(picture);
  auto at = [&](int x, int v) { return px[size_t(255 - v) * 32 + x]; };
  for (int x = 0; x < 30; ++x) EXPECT_EQ(at(x, 77), 176) << x;
  EXPECT_EQ(at(30, 77), 254) << "the cap of a level up to 128";
  EXPECT_EQ(at(31, 77), 77) << "the background ramp";
  // Empty levels: the cap at column 0 (1 above 128), then the ramp.
  EXPECT_EQ(at(0, 200), 1);
  EXPECT_EQ(at(0, 20), 254);
  EXPECT_EQ(at(5, 200), 200);

  // The colour picture: bars in all three planes, the ramp and cap in the plane's own only.
  Image* colour = make(Colour, 2, 1, {10, 20, 30, 10, 20, 30});
  Image* p1 = histogramPicture(colour, 1, true);
  ASSERT_NE(p1, nullptr);
  own(p1);
  const Bytes cp = pixels(p1);
  auto cat = [&](int x, int v, int k) { return cp[(size_t(255 - v) * 32 + x) * 3 + k]; };
  EXPECT_EQ(cat(0, 20, 0), 176);
  EXPECT_EQ(cat(0, 20, 2), 176);
  EXPECT_EQ(cat(31, 20, 1), 20);
  EXPECT_EQ(cat(31, 20, 0), 0);
  EXPECT_EQ(cat(0, 10, 1), 254);
  EXPECT_EQ(cat(0, 10, 0), 0);
}

TEST_F(HistogramTest, ReadoutInTheFiveModels) {
  struct Case {
    uint8_t rgb[3];
    bool grey;
    int model;
    const char* text;
  } cases[] = {
      // CMYK: c = (25245 - 99 v) / 255 per plane, k the least, taken off the others.
      {{255, 0, 0}, false, 2, "C  M  Y  K\n 00 99 99 00 "},
      {{255, 255, 255}, false, 2, "C  M  Y  K\n 00 00 00 00 "},
      {{0, 0, 0}, false, 2, "C  M  Y  K\n 00 00 00 99 "},
      {{128, 128, 128}, false, 2, "C  M  Y  K\n 00 00 00 49 "},
      {{200, 100, 50}, false, 2, "C  M  Y  K\n 00 39 58 21 "},  // 21, 60, 79 less 21
      // Bytes and percentages (v x 100 / 255).
      {{255, 0, 7}, false, 0, "R   G   B\n 255 000 007"},
      {{255, 128, 1}, false, 1, "  R   G   B %\n 100 050 000"},
      // HSI of pure red: 77, 73, 254; in percent 30, 28, 99.
      {{255, 0, 0}, false, 3, "I   H   S\n 077 073 254"},
      {{255, 0, 0}, false, 4, "  I   H   S %\n 030 028 099"},
      {{200, 100, 100}, false, 3, "I   H   S\n 130 073 142"},
      // A grey display shows the level only, whatever the model.
      {{128, 128, 128}, true, 2, "Grey\n128"},
  };
  for (const Case& c : cases) {
    char text[48];
    readoutText(c.rgb, c.grey, c.model, text, sizeof text);
    EXPECT_STREQ(text, c.text) << int(c.rgb[0]) << "," << int(c.rgb[1]) << "," << int(c.rgb[2]) << " model " << c.model;
  }
}

TEST_F(HistogramTest, LineLevelsAlongARamp) {
  Bytes ramp;
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 20; ++x) ramp.push_back(uint8_t(10 + x * 10));  // 10 .. 200
  Image* image = make(Grey, 20, 3, ramp);
  unsigned low = 0, high = 0;
  ASSERT_TRUE(lineLevels(image, 0, 1, 19, 1, low, high));
  EXPECT_EQ(low, 10u);
  EXPECT_EQ(high, 200u);
  // A slanted line reaching beyond the image counts only the points inside it.
  ASSERT_TRUE(lineLevels(image, 5, -4, 9, 2, low, high));
  EXPECT_EQ(low, 90u);  // x 8 and 9 on rows 1 and 2
  EXPECT_EQ(high, 100u);
  EXPECT_FALSE(lineLevels(image, 30, 5, 40, 9, low, high)) << "wholly outside";
}

TEST_F(HistogramTest, HistchangeRemapsThePlaneAndRefusesLevelsOutOfRange) {
  Image* image = makeCurrent(Colour, 2, 1, {255, 255, 255, 0, 128, 51});
  histogramPlane = 1;
  CommandEntry entry;
  const int16_t stretch[4] = {255, 0, 200, 0};
  std::copy(stretch, stretch + 4, entry.params);
  EXPECT_EQ(histchangeCommand(entry, SourceReplay), PixelsChanged);
  EXPECT_EQ(pixels(image), (Bytes{255, 200, 255, 0, 100, 51})) << "255 to 200 and 0 to 0 on green";
  const int16_t bad[][4] = {{256, 0, 0, 0}, {0, -1, 0, 0}, {0, 0, 0, 300}};
  for (const auto& p : bad) {
    std::copy(p, p + 4, entry.params);
    EXPECT_EQ(histchangeCommand(entry, SourceReplay), InvalidParameter);
    EXPECT_EQ(pixels(image), (Bytes{255, 200, 255, 0, 100, 51}));
  }
  histogramPlane = 0;
}

TEST_F(HistogramTest, PickReplayedSetsThePenOfTheImageKind) {
  CommandEntry entry;
  entry.params[0] = 10, entry.params[1] = 20, entry.params[2] = 30;
  makeCurrent(Colour, 1, 1, {0, 0, 0});
  EXPECT_EQ(pickCommand(entry, SourceReplay), NothingChanged);
  EXPECT_EQ(Bytes(penColour[1], penColour[1] + 3), (Bytes{10, 20, 30}));
  destroyImage(currentImage);
  makeCurrent(Grey, 1, 1, {0});
  pickCommand(entry, SourceReplay);
  EXPECT_EQ(Bytes(penColour[0], penColour[0] + 3), (Bytes{10, 10, 10})) << "a grey pen holds its level three times";
  entry.params[1] = 256;
  EXPECT_EQ(pickCommand(entry, SourceReplay), InvalidParameter);
  EXPECT_EQ(penColour[0][0], 10);
}

TEST_F(HistogramTest, HistDisplayRefusesAReadoutModelOutOfRange) {
  bool shown = false;
  histogramHooks.shown = &shown;
  CommandEntry entry;
  entry.params[1] = 5;
  EXPECT_EQ(histDisplayCommand(entry, SourceReplay), InvalidParameter);
  EXPECT_FALSE(shown) << "nothing toggled";
  histogramHooks.shown = nullptr;
}

std::vector<std::string> reported;
void captureReport(const char* title, const char* const* lines) {
  reported.assign(1, title);
  for (; *lines; ++lines) reported.push_back(*lines);
}

TEST_F(HistogramTest, StatisticsReportsMeansExtremesAndBlackAndWhite) {
  histogramHooks.report = captureReport;
  CommandEntry entry;
  // Grey: mean (0 + 255 + 255 + 90) / 4 = 150; a quarter black, half white.
  makeCurrent(Grey, 4, 1, {0, 255, 255, 90});
  reported.clear();
  statisticsCommand(entry, SourceLeft);
  EXPECT_EQ(reported, (std::vector<std::string>{"Statistics", "Image average greylevel : 150",
                                                "Image maximum greylevel : 255", "Image minimum greylevel : 0",
                                                "Black : 25%, white : 50%"}));
  destroyImage(currentImage);
  makeCurrent(Colour, 2, 1, {0, 0, 0, 255, 100, 51});
  statisticsCommand(entry, SourceLeft);
  EXPECT_EQ(reported, (std::vector<std::string>{"Statistics", "Image average : Red 127, Green 50, Blue 25",
                                                "Image maxima : Red 255, Green 100, Blue 51",
                                                "Image minima : Red 0, Green 0, Blue 0", "Black : 50%, white : 0%"}));
  // Overlay images are not reported.
  destroyImage(currentImage);
  makeCurrent(GreyOverlay, 1, 1, {3, 4});
  reported.clear();
  EXPECT_EQ(statisticsCommand(entry, SourceLeft), NothingChanged);
  EXPECT_TRUE(reported.empty());
  histogramHooks.report = nullptr;
}

}  // namespace
