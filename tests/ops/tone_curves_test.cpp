// Tone curves: the presets against hand-computed entries, Invert, the Bezier Gamma control, the
// three bending modes and the freehand ones, and the ".lut" files (exactly 768 bytes).
#include "ops/tone_curves.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>

#include "platform/machine.h"
#include "tests/ops/ops_fixture.h"

namespace {

class ToneCurveTest : public opstest::OpsTest {};

TEST_F(ToneCurveTest, PresetsOfTheLinearCurve) {
  struct Case {
    int preset;
    int in, out;
  } cases[] = {
      {PresetNegative, 0, 255},   {PresetNegative, 200, 55},
      {PresetSolarize, 128, 0},   {PresetSolarize, 255, 254}, {PresetSolarize, 127, 1},  // 2p - 256 / 255 - 2p
      {PresetLog, 0, 0},          {PresetLog, 255, 254},      // ln 256 x 45.9859 = 254.99998
      {PresetLog, 9, 105},        // ln 10 x 45.9859 = 105.885
      {PresetSquare, 255, 255},   {PresetSquare, 128, 64},    // 16384 / 255 = 64.25
      {PresetCube, 255, 253},     {PresetCube, 128, 32},      // 2097152 / 65536 = 32
      {PresetSqRoot, 255, 255},   {PresetSqRoot, 100, 160},   // sqrt 255 x 16 = 255.5
      {PresetCbRoot, 0, 0},       {PresetCbRoot, 8, 80},      // 2 x 40.211 = 80.42
      {PresetCbRoot, 255, 254},
      {PresetExp, 0, 93},         // e^0 x 93.809
      {PresetExp, 255, 254},      // e x 93.809 = 254.9993: truncated, as every preset is
      {PresetShift, 16, 0},       {PresetShift, 0, 240},      {PresetShift, 15, 255},
      {PresetLinear, 77, 77},
  };
  for (const Case& c : cases) {
    ToneLut curve = identityLut();
    ASSERT_TRUE(applyPreset(c.preset, curve));
    EXPECT_EQ(curve[c.in], c.out) << "preset " << c.preset << " at " << c.in;
  }
}

TEST_F(ToneCurveTest, PresetsWorkOnTheCurveAsItIs) {
  // Negative twice is the identity; Linear forgets the curve.
  ToneLut curve = identityLut();
  applyPreset(PresetSquare, curve);
  applyPreset(PresetNegative, curve);
  applyPreset(PresetNegative, curve);
  ToneLut square = identityLut();
  applyPreset(PresetSquare, square);
  EXPECT_EQ(curve, square);
  applyPreset(PresetLinear, curve);
  EXPECT_EQ(curve, identityLut());
}

TEST_F(ToneCurveTest, InvertOfSquareIsNearlyTheSquareRootAndRefusesADecreasingCurve) {
  ToneLut curve = identityLut();
  applyPreset(PresetSquare, curve);
  ASSERT_TRUE(applyPreset(PresetInvert, curve));
  for (int i = 1; i < 256; ++i) EXPECT_NEAR(curve[i], std::sqrt(255.0 * i), 16.0) << i;
  EXPECT_EQ(curve[255], 255);
  // Filled entries keep the last value before them: never decreasing.
  for (int i = 1; i < 256; ++i) EXPECT_GE(curve[i], curve[i - 1]) << i;
  ToneLut negative = identityLut();
  applyPreset(PresetNegative, negative);
  const ToneLut before = negative;
  EXPECT_FALSE(applyPreset(PresetInvert, negative));
  EXPECT_EQ(negative, before);
}

TEST_F(ToneCurveTest, GammaControlPointsAndCurves) {
  struct Case {
    int lower, upper;
    double p1x, p1y, p2x, p2y;
  } cases[] = {
      {122, 122, 0, 0, 255, 255},    // both in the middle: the identity's corners
      {0, 122, 0, 255, 255, 255},    // P1 at the top-left corner
      {61, 61, 0, 127, 128, 255},    // halfway down the left edge; halfway along the top
      {183, 183, 128, 0, 255, 127},  // halfway along the bottom; halfway down the right edge
      {244, 244, 255, 0, 255, 0},    // both at the bottom-right corner
  };
  for (const Case& c : cases) {
    double p1[2], p2[2];
    gammaControls(c.lower, c.upper, p1, p2);
    EXPECT_DOUBLE_EQ(p1[0], c.p1x) << c.lower;
    EXPECT_DOUBLE_EQ(p1[1], c.p1y) << c.lower;
    EXPECT_DOUBLE_EQ(p2[0], c.p2x) << c.upper;
    EXPECT_DOUBLE_EQ(p2[1], c.p2y) << c.upper;
  }
  ToneLut curve{};
  gammaCurve(122, 122, curve);
  EXPECT_EQ(curve, identityLut());
  // Lower slider to the left: the curve bows above the diagonal and stays monotonic.
  gammaCurve(0, 122, curve);
  for (int i = 1; i < 255; ++i) EXPECT_GE(curve[i], i) << i;
  for (int i = 1; i < 256; ++i) EXPECT_GE(curve[i], curve[i - 1]) << i;
  EXPECT_EQ(curve[255], 255);
  // Both to the right: below the diagonal.
  gammaCurve(244, 244, curve);
  for (int i = 1; i < 255; ++i) EXPECT_LE(curve[i], i) << i;
}

TEST_F(ToneCurveTest, BendingModesOnTheLinearCurve) {
  struct Case {
    int mode, a, i, out;
  } cases[] = {
      {DrawLine, 20, 128, 148},  // the grab point moves by a
      {DrawLine, 20, 64, 74},    // d = 0.5: 64 + trunc(10.5)
      {DrawLine, 20, 0, 0},      // d = 0 at the ends
      {DrawLine, -20, 64, 54},   // 64 + trunc(-10.5)
      {DrawNonL, 20, 64, 79},    // c = 191 / 127: 64 + trunc(15.54)
      {DrawNewL, 20, 64, 89},    // d = 0.5^(1/4) = 0.841: 64 + trunc(25.79)
      {DrawNonL, -20, 64, 59},   // c = 64 / 128, d = 0.5: 64 + trunc(-5 - 0.5)
      {DrawLine, 200, 128, 255}, // clamped
  };
  for (const Case& c : cases) {
    const ToneLut q = bendCurve(identityLut(), 128, c.a, c.mode);
    EXPECT_EQ(q[c.i], c.out) << curveModeNames[c.mode] << " a " << c.a << " at " << c.i;
  }
}

TEST_F(ToneCurveTest, PushAndPike) {
  ToneLut curve = identityLut();
  pushCurve(curve, 100, 150, true);  // rightwards until an entry above 150
  for (int i = 100; i <= 150; ++i) EXPECT_EQ(curve[i], 150) << i;
  EXPECT_EQ(curve[151], 151);
  EXPECT_EQ(curve[99], 99);
  curve = identityLut();
  pushCurve(curve, 100, 50, false);  // leftwards until one below 50
  for (int i = 50; i <= 100; ++i) EXPECT_EQ(curve[i], 50) << i;
  EXPECT_EQ(curve[49], 49);
  curve = identityLut();
  pikeCurve(curve, 20, 10, 99);
  for (int i = 10; i <= 20; ++i) EXPECT_EQ(curve[i], 99) << i;
  EXPECT_EQ(curve[21], 21);
}

TEST_F(ToneCurveTest, CurveFilesAreExactly768Bytes) {
  const std::string folder = vmtest::testScratchDir("curves").string();
  CurveSet set;
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < 256; ++i) set.curve[k][i] = uint8_t(i * (k + 1));
  const std::string path = folder + "/set.lut";
  ASSERT_TRUE(writeCurveFile(path, set));
  std::ifstream f(path, std::ios::binary | std::ios::ate);
  EXPECT_EQ(f.tellg(), 768);
  CurveSet back;
  ASSERT_TRUE(readCurveFile(path, back));
  for (int k = 0; k < 3; ++k) EXPECT_EQ(back.curve[k], set.curve[k]) << k;

  // Shorter, longer, a folder, a missing file: nothing is taken.
  for (int size : {767, 769, 0}) {
    std::ofstream(folder + "/bad.lut", std::ios::binary) << std::string(size_t(size), 'x');
    CurveSet keep = back;
    EXPECT_FALSE(readCurveFile(folder + "/bad.lut", keep)) << size;
    for (int k = 0; k < 3; ++k) EXPECT_EQ(keep.curve[k], back.curve[k]);
  }
  std::filesystem::create_directories(folder + "/dir.lut");
  EXPECT_FALSE(readCurveFile(folder + "/dir.lut", back));
  EXPECT_FALSE(readCurveFile(folder + "/none.lut", back));
}

TEST_F(ToneCurveTest, SavedNamesAreShortLowerCaseLut) {
  EXPECT_EQ(curveFileName("Gamma"), "gamma.lut");
  EXPECT_EQ(curveFileName("MyCurve.TXT"), "mycurve.lut");
  EXPECT_EQ(curveFileName("LONGERNAME"), "longerna.lut");
  EXPECT_EQ(curveFileName("C:\\MAPS\\SOFT.LUT"), "soft.lut");
}

}  // namespace
