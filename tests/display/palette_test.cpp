// The palette layout, the conversions between indices, triples and screen pixels, and the palette
// loads as they reach the emulated DAC or the SoftPalette.
#include "display/palette.h"

#include <gtest/gtest.h>

#include <cstring>

#include "display/row_painter.h"
#include "paint_fixture.h"

using painttest::PaintTest;

namespace {

struct Rgb {
  int r, g, b;
};

void expectEntry(const uint8_t* table, int entry, Rgb want) {
  EXPECT_EQ(table[3 * entry], want.r) << "entry " << entry;
  EXPECT_EQ(table[3 * entry + 1], want.g) << "entry " << entry;
  EXPECT_EQ(table[3 * entry + 2], want.b) << "entry " << entry;
}

TEST(PaletteLayout, StandardPalette) {
  uint8_t p[768];
  standardPalette(p);
  const struct {
    int entry;
    Rgb want;
  } cases[] = {
      {0, {0, 0, 0}},          {3, {12, 12, 12}},    {4, {17, 17, 17}},  // ramp: steps of 4, then 5
      {15, {63, 63, 63}},      {16, {0, 0, 0}},      {20, {50, 50, 60}},  // UI colours
      {25, {44, 40, 34}},      {31, {0, 0, 63}},                          //
      {32, {0, 0, 0}},         {33, {12, 0, 0}},     {38, {0, 12, 0}},    // cube: r + 6g + 36b
      {68, {0, 0, 12}},        {32 + 2 + 18 + 144, {25, 37, 50}},         //
      {247, {63, 63, 63}},     {248, {63, 63, 63}},  {255, {63, 63, 63}},  // white
  };
  for (const auto& c : cases) expectEntry(p, c.entry, c.want);
}

TEST(PaletteLayout, ColourToIndex) {
  const struct {
    int r, g, b, want;
  } triples[] = {
      {255, 255, 255, 247},  // 32 + 5 + 30 + 180
      {42, 42, 42, 32},      // below the first step
      {43, 0, 0, 33},        {0, 43, 0, 38}, {0, 0, 43, 68}, {214, 215, 128, 32 + 4 + 30 + 72},
  };
  for (const auto& t : triples)
    EXPECT_EQ(colourToIndex(uint8_t(t.r), uint8_t(t.g), uint8_t(t.b)), t.want) << t.r << "," << t.g << "," << t.b;
  const int greys[][2] = {{0, 0}, {15, 0}, {16, 1}, {128, 8}, {255, 15}};
  for (const auto& g : greys) EXPECT_EQ(colourToIndex(uint8_t(g[0])), g[1]) << g[0];
}

TEST(PaletteLayout, CubeInterpolation) {
  // l = v / 43, o = v - 43 l; (o level[l+1] - level[l] (o - 43)) / 43, 63 from l = 5.
  const int cases[][2] = {{0, 0}, {42, 11}, {43, 12}, {86, 25}, {128, 36}, {214, 62}, {215, 63}, {255, 63}};
  for (const auto& c : cases) EXPECT_EQ(cubeInterpolated(uint8_t(c[0])), c[1]) << c[0];
}

TEST(PaletteLayout, SixteenBitWords) {
  const struct {
    int r, g, b;
    bool alg;
    uint16_t want;
  } triples[] = {
      {255, 255, 255, false, 0x7FFF}, {255, 0, 0, false, 0x7C00}, {0, 255, 0, false, 0x03E0},
      {8, 16, 24, false, 1 << 10 | 2 << 5 | 3},                     // value / 8 per field
      {255, 255, 255, true, 0xFFFF},  {0, 4, 0, true, 1 << 5},      // green / 4 on the ALG2101
      {7, 3, 7, true, 0},
  };
  for (const auto& t : triples)
    EXPECT_EQ(colourToWord16(uint8_t(t.r), uint8_t(t.g), uint8_t(t.b), t.alg), t.want) << t.r << "," << t.g << "," << t.b;
  // From an index: the 6-bit SoftPalette values halved (green kept on the ALG2101).
  EXPECT_EQ(softToWord16(15, false), 0x7FFF);
  EXPECT_EQ(softToWord16(20, false), 25 << 10 | 25 << 5 | 30);
  EXPECT_EQ(softToWord16(20, true), 25 << 11 | 50 << 5 | 30);
  uint8_t b[3];
  indexToScreen24(17, b);  // (55, 50, 45) x 4, blue first
  EXPECT_EQ(b[0], 180);
  EXPECT_EQ(b[1], 200);
  EXPECT_EQ(b[2], 220);
  indexToScreen24(1, 2, 3, b);
  EXPECT_EQ(b[0], 3);
  EXPECT_EQ(b[2], 1);
}

TEST(PaletteLayout, DitherShares) {
  const struct {
    int e, right, belowLeft, below, belowRight;
  } cases[] = {
      {0, 0, 0, 0, 0},   {3, 0, 0, 0, 3},    {4, 1, 0, 1, 2},     {16, 7, 3, 5, 1},
      {23, 8, 3, 6, 6},  {28, 11, 4, 8, 5},  {40, 17, 7, 12, 4},  {42, 17, 7, 12, 6},
  };
  for (const auto& c : cases) {
    DitherShares s = ditherShares(c.e);
    EXPECT_EQ(s.right, c.right) << c.e;
    EXPECT_EQ(s.belowLeft, c.belowLeft) << c.e;
    EXPECT_EQ(s.below, c.below) << c.e;
    EXPECT_EQ(s.belowRight, c.belowRight) << c.e;
  }
  for (int e = 0; e <= 42; ++e) {
    DitherShares s = ditherShares(e);
    EXPECT_EQ(s.right + s.belowLeft + s.below + s.belowRight, e) << e;
  }
}

class Palette : public PaintTest {
 protected:
  static const uint8_t* dac() { return pc::machine().video().dac(); }
  static void fillDac(uint8_t v) {
    uint8_t all[768];
    std::memset(all, v, sizeof all);
    writeDacBlock(all);
  }
};

TEST_F(Palette, KindsInAPaletteMode) {
  boot(1);
  uint8_t source[48];
  for (int i = 0; i < 48; ++i) source[i] = uint8_t(i + 1);
  const struct {
    int kind;
    const uint8_t* source;
    int entry;
    Rgb want;
  } cases[] = {
      {0, nullptr, 5, {0, 0, 0}},      {0, nullptr, 17, {7, 7, 7}},    // entries 0-15 only
      {1, nullptr, 5, {21, 21, 21}},   {1, nullptr, 40, {7, 7, 7}},    //
      {2, source, 1, {4, 5, 6}},       {2, nullptr, 1, {7, 7, 7}},     // null source: nothing
      {3, nullptr, 200, {31, 31, 31}}, {4, nullptr, 201, {50, 50, 50}},  // k / 4
      {5, nullptr, 33, {12, 0, 0}},    {5, nullptr, 250, {63, 63, 63}},  //
      {6, source, 99, {1, 2, 3}},      {7, source, 17, {4, 5, 6}},       // new UiColours
      {7, source, 15, {63, 63, 63}},   {7, source, 32, {7, 7, 7}},       // and the ramp
      {6, nullptr, 99, {7, 7, 7}},     {9, nullptr, 99, {7, 7, 7}},      // no source / no kind
      {3, nullptr, 16, {0, 0, 0}},                                       // entry 16 black after
  };
  for (const auto& c : cases) {
    fillDac(7);
    loadPalette(c.kind, c.source);
    expectEntry(dac(), c.entry, c.want);
  }
  fillDac(7);
  loadPalette(1, nullptr);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(pc::machine().video().attribute(i), i);
}

TEST_F(Palette, KindsInADirectMode) {
  boot(4);
  uint8_t source[48];
  for (int i = 0; i < 48; ++i) source[i] = uint8_t(i + 1);
  uint8_t standard[768];
  standardPalette(standard);
  loadPalette(7, source);
  expectEntry(SoftPalette, 16, {1, 2, 3});
  expectEntry(SoftPalette, 31, {46, 47, 48});
  expectEntry(SoftPalette, 5, {21, 21, 21});
  EXPECT_EQ(indexToScreen16(16), 0 << 10 | 1 << 5 | 1);  // drawing follows the new colours
  loadPalette(0, nullptr);  // writes nothing that drawing uses
  loadPalette(3, nullptr);
  expectEntry(SoftPalette, 0, {0, 0, 0});
  expectEntry(SoftPalette, 200, {standard[600], standard[601], standard[602]});
  expectEntry(dac(), 200, {31, 31, 31});
  loadPalette(5, nullptr);
  EXPECT_EQ(0, std::memcmp(SoftPalette, standard, 768));
}

TEST_F(Palette, EntryFromColourAndDacBlocks) {
  boot(3);
  setPaletteEntryFromColour(100, 255, 128, 42);
  expectEntry(dac(), 100, {63, 36, 11});
  setPaletteEntryFromColour(101, 43);
  expectEntry(dac(), 101, {12, 12, 12});
  uint8_t block[768], back[768];
  for (int i = 0; i < 768; ++i) block[i] = uint8_t(i % 64);
  writeDacBlock(block);
  readDacBlock(back);
  EXPECT_EQ(0, std::memcmp(block, back, 768));
}

}  // namespace
