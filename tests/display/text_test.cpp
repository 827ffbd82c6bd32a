// Text cells drawn from the character generator, checked bit by bit in video memory in the three
// mode families and the three font heights.
#include "display/text.h"

#include <gtest/gtest.h>

#include "display/palette.h"
#include "paint_fixture.h"

using painttest::ModeCase;
using painttest::PaintTest;

namespace {

class Text : public PaintTest {
 protected:
  // True when the cell at (x, y) shows `ch` in fg on bg, pixel for pixel.
  static ::testing::AssertionResult cellShows(int x, int y, uint8_t ch, int fg, int bg) {
    const uint8_t* font = pc::VideoAdapter::font(currentFontHeight);
    if (!font) return ::testing::AssertionFailure() << "no font of height " << currentFontHeight;
    for (int r = 0; r < currentFontHeight; ++r)
      for (int b = 0; b < 8; ++b) {
        bool on = font[ch * currentFontHeight + r] & (0x80 >> b);
        uint32_t want = screenColour(uint8_t(on ? fg : bg));
        if (pixel(x + b, y + r) != want)
          return ::testing::AssertionFailure() << "char " << int(ch) << " row " << r << " bit " << b;
      }
    return ::testing::AssertionSuccess();
  }
  static bool cellIs(int x, int y, int colour) {
    for (int r = 0; r < currentFontHeight; ++r)
      for (int b = 0; b < 8; ++b)
        if (pixel(x + b, y + r) != screenColour(uint8_t(colour))) return false;
    return true;
  }
};

TEST(FontHeight, OnlyEightFourteenSixteen) {
  const int cases[][2] = {{8, 8}, {14, 14}, {16, 16}, {12, 14}, {0, 14}, {-8, 14}};
  for (const auto& c : cases) {
    setFontHeight(c[0]);
    EXPECT_EQ(currentFontHeight, c[1]) << c[0];
  }
}

TEST_F(Text, CellsInEveryModeFamilyAndHeight) {
  const ModeCase modes[] = {{1, "gd5426", false, ""}, {4, "gd5426", false, ""}, {7, "gd5426", true, ""}};
  for (const ModeCase& m : modes) {
    boot(m);
    for (int h : {8, 14, 16}) {
      setFontHeight(h);
      fillVram(0x33);
      drawChar(0, 0, 0, 29, 20);
      drawChar(32, 0, 8, 29, 20);
      drawChar(219, 0, 16, 29, 20);
      drawChar('g', 0, 24, 29, 20);
      EXPECT_TRUE(cellIs(0, 0, 20)) << "character 0, mode " << m.mode << " height " << h;
      EXPECT_TRUE(cellIs(8, 0, 20)) << "space";
      EXPECT_TRUE(cellIs(16, 0, 29)) << "full block";
      EXPECT_TRUE(cellShows(24, 0, 'g', 29, 20));
      EXPECT_EQ(pixel(32, 0), pixel(40, 0)) << "nothing right of the last cell";
    }
  }
}

TEST_F(Text, StringsPadAndStop) {
  boot(2);
  setFontHeight(14);
  fillVram(0x33);
  drawText("OK", 30, 40, 9, 4, 5);  // "OK" and three blank cells
  EXPECT_TRUE(cellShows(40, 30, 'O', 9, 4));
  EXPECT_TRUE(cellShows(48, 30, 'K', 9, 4));
  for (int c = 2; c < 5; ++c) EXPECT_TRUE(cellIs(40 + 8 * c, 30, 4)) << c;
  EXPECT_EQ(pixel(80, 30), 0x33u);
  drawText("LONGER", 50, 0, 9, 4, 2);  // never cut short by the width
  EXPECT_TRUE(cellShows(40, 50, 'R', 9, 4));
  // drawChars draws exactly count cells; a shorter string ends in blank cells.
  drawChars("ABCDEF", 70, 0, 9, 4, 3);
  EXPECT_TRUE(cellShows(16, 70, 'C', 9, 4));
  EXPECT_EQ(pixel(24, 70), 0x33u);
  drawChars("AB", 90, 0, 9, 4, 4);
  EXPECT_TRUE(cellShows(8, 90, 'B', 9, 4));
  EXPECT_TRUE(cellIs(16, 90, 4));
  EXPECT_TRUE(cellIs(24, 90, 4));
}

TEST_F(Text, GridCellsAndBankCrossing) {
  boot(1);
  setFontHeight(16);
  setTextGrid();
  EXPECT_EQ(textColumns, 80);
  EXPECT_EQ(textRows, 30);
  fillVram(0);
  drawCellChar('Z', 3, 7, 9, 4);  // top left at (56, 48)
  EXPECT_TRUE(cellShows(56, 48, 'Z', 9, 4));
  // Line 102 of mode 1 crosses into bank 1 after 256 bytes: this cell straddles it.
  drawChar('W', 96, 252, 9, 4);
  EXPECT_TRUE(cellShows(252, 96, 'W', 9, 4));
  // In the 16.7M mode, line 32 starts bank 1: a cell on lines 28..41 spans both banks.
  boot(7, "gd5426", true);
  setFontHeight(14);
  drawChar('#', 28, 600, 9, 4);
  EXPECT_TRUE(cellShows(600, 28, '#', 9, 4));
}

}  // namespace
