// The TIFF row codecs on their own: the T.4 tables, the modified Huffman row decoder, PackBits
// rows and the 1-bit and 4-bit expansions.
#include <random>
#include <string>

#include "formats/ccitt.h"
#include "formats/packbits.h"
#include "formats/tiff_reader.h"
#include "tiff_fixture.h"

namespace {
using tifftest::Bytes;

std::vector<CcittCode> codesOf(bool black) {
  std::vector<CcittCode> all(black ? ccittBlackTerminating : ccittWhiteTerminating,
                             (black ? ccittBlackTerminating : ccittWhiteTerminating) + 64);
  const CcittCode* makeUp = black ? ccittBlackMakeUp : ccittWhiteMakeUp;
  all.insert(all.end(), makeUp, makeUp + 27);
  all.insert(all.end(), ccittExtendedMakeUp, ccittExtendedMakeUp + 13);
  return all;
}

std::string bitsOf(const CcittCode& c) {
  std::string s;
  for (int b = c.length - 1; b >= 0; --b) s += char('0' + ((c.bits >> b) & 1));
  return s;
}

// A typo in a table shows up as a prefix clash or a gap: each colour's codes must fill the whole
// code space except the words that start with eight zeros (where T.4 puts only EOL).
TEST(CcittTables, EachColourIsPrefixFreeAndComplete) {
  for (bool black : {false, true}) {
    const auto codes = codesOf(black);
    double kraft = 0;
    for (size_t i = 0; i < codes.size(); ++i) {
      kraft += 1.0 / double(1u << codes[i].length);
      EXPECT_EQ(ccittCodeFor(black, codes[i].run)->bits, codes[i].bits) << codes[i].run;
      for (size_t j = 0; j < codes.size(); ++j)
        if (i != j) {
          EXPECT_NE(bitsOf(codes[j]).rfind(bitsOf(codes[i]), 0), 0u) << black << " " << codes[i].run << " " << codes[j].run;
        }
    }
    EXPECT_DOUBLE_EQ(kraft, 1.0 - 1.0 / 256.0) << black;
  }
  // Spot checks against the standard's tables.
  EXPECT_EQ(bitsOf(*ccittCodeFor(false, 0)), "00110101");
  EXPECT_EQ(bitsOf(*ccittCodeFor(true, 0)), "0000110111");
  EXPECT_EQ(bitsOf(*ccittCodeFor(false, 1728)), "010011011");
  EXPECT_EQ(bitsOf(*ccittCodeFor(true, 64)), "0000001111");
  EXPECT_EQ(bitsOf(*ccittCodeFor(true, 2560)), "000000011111");
  EXPECT_EQ(ccittCodeFor(false, 65), nullptr);
  EXPECT_EQ(ccittCodeFor(false, 2624), nullptr);
}

// Packs runs the way an encoder does: make-ups of 2560, one make-up, one terminating code.
struct BitWriter {
  Bytes out;
  int used = 8;
  void put(const CcittCode& c) {
    for (int b = c.length - 1; b >= 0; --b) {
      if (used == 8) {
        out.push_back(0);
        used = 0;
      }
      if ((c.bits >> b) & 1) out.back() |= uint8_t(0x80 >> used);
      ++used;
    }
  }
  void run(bool black, unsigned length) {
    while (length >= 2624) {
      put(*ccittCodeFor(black, 2560));
      length -= 2560;
    }
    if (length >= 64) {
      put(*ccittCodeFor(black, length / 64 * 64));
      length %= 64;
    }
    put(*ccittCodeFor(black, length));
  }
  void endRow() { used = 8; }
};

Bytes encodeRow(BitWriter& w, const Bytes& row) {
  bool black = false;
  size_t x = 0;
  while (x < row.size()) {
    size_t end = x;
    while (end < row.size() && (row[end] == 0) == black) ++end;
    w.run(black, unsigned(end - x));
    x = end;
    black = !black;
  }
  w.endRow();
  return w.out;
}

class CcittRows : public tifftest::MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    ASSERT_TRUE(white.build(false));
    ASSERT_TRUE(black.build(true));
  }
  void TearDown() override {
    white.release();
    black.release();
    MachineFixture::TearDown();
  }
  CcittTree white, black;
};

TEST_F(CcittRows, EncodedRowsDecodeBackOneAfterAnother) {
  std::mt19937 rng(7);
  // Widths around the make-up steps and beyond 2623, where 2560 repeats.
  for (unsigned width : {1u, 8u, 63u, 64u, 65u, 1728u, 1793u, 2623u, 2624u, 6000u}) {
    std::vector<Bytes> rows;
    BitWriter w;
    for (int kind = 0; kind < 4; ++kind) {
      Bytes row(width, 255);
      if (kind == 1) row.assign(width, 0);  // starts black: a white run of 0 first
      if (kind >= 2) {
        size_t x = 0;
        bool dark = kind == 3;
        while (x < width) {
          const size_t run = kind == 2 ? rng() % 70 : rng() % 3000;
          for (size_t k = 0; k < run && x < width; ++k) row[x++] = dark ? 0 : 255;
          dark = !dark;
        }
      }
      rows.push_back(row);
      encodeRow(w, row);
    }
    uint32_t position = 0;
    for (const Bytes& expected : rows) {
      Bytes got(width, 7);
      ASSERT_TRUE(ccittDecodeRow(white, black, w.out.data(), uint32_t(w.out.size()), position, got.data(), width)) << width;
      EXPECT_EQ(got, expected) << width;
    }
    EXPECT_EQ(position, w.out.size()) << width;
  }
}

TEST_F(CcittRows, DamagedRows) {
  struct Case {
    const char* what;
    Bytes data;
    uint32_t width;
    bool ok;
    Bytes pixels;
  } cases[] = {
      // eight zero bits start no code of either colour
      {"no such code", {0x00, 0x00, 0x00}, 8, false, {}},
      // white 4 (1011), then the data ends inside the black code
      {"data ends", {0xB0}, 8, false, {}},
      // white 4 then black 3 (10) then white 2 (0111) passes width 8: the row ends there
      {"run past the width", {0xB9, 0xC0}, 8, true, {255, 255, 255, 255, 0, 0, 0, 255}},
      // white 2 (0111), black 2 (11): the row is full; the rest of the byte is padding
      {"padding ignored", {0x7C}, 4, true, {255, 255, 0, 0}},
  };
  for (const Case& c : cases) {
    uint32_t position = 0;
    Bytes row(c.width, 9);
    EXPECT_EQ(ccittDecodeRow(white, black, c.data.data(), uint32_t(c.data.size()), position, row.data(), c.width), c.ok)
        << c.what;
    if (c.ok) {
      EXPECT_EQ(row, c.pixels) << c.what;
    }
  }
}

TEST(PackBitsRows, Decode) {
  struct Case {
    const char* what;
    Bytes data;
    uint32_t rowBytes;
    std::vector<Bytes> rows;  // expected rows; an empty last row marks the failing one
    uint32_t end;
  } cases[] = {
      {"literal, repeat and no-op", {2, 1, 2, 3, 128, 0xFE, 9}, 6, {{1, 2, 3, 9, 9, 9}}, 7},
      {"one control byte per row", {0xFF, 5, 0xFF, 6}, 2, {{5, 5}, {6, 6}}, 4},
      // the repeat of 3 would overrun the first row: the row ends and the next starts with it
      {"run across rows", {0, 1, 0xFE, 2}, 3, {{1, 0, 0}, {2, 2, 2}}, 4},
      {"data ends in a literal", {4, 1, 2}, 5, {{}}, 3},
      {"data ends in a repeat", {0xFD}, 4, {{}}, 1},
      {"a run longer than any row", {0xF0, 1}, 4, {{}}, 0},
  };
  for (const Case& c : cases) {
    uint32_t position = 0;
    for (const Bytes& expected : c.rows) {
      Bytes row(c.rowBytes, 0xAA);
      const bool ok = packBitsDecodeRow(c.data.data(), uint32_t(c.data.size()), position, row.data(), c.rowBytes);
      EXPECT_EQ(ok, !expected.empty()) << c.what;
      if (ok) {
        EXPECT_EQ(row, expected) << c.what;
      }
    }
    EXPECT_EQ(position, c.end) << c.what;
  }
}

TEST(RowExpansion, BitsAndNibblesInPlace) {
  Bytes row = {0xA5, 0x80, 0, 0, 0, 0, 0, 0, 0, 0};
  unpackBits1(row.data(), 2, 10);
  EXPECT_EQ(row, (Bytes{255, 0, 255, 0, 0, 255, 0, 255, 255, 0}));
  Bytes packed(2, 0xEE);
  EXPECT_EQ(packBits1(packed.data(), (Bytes{200, 127, 128, 0, 0, 255, 1, 255, 129}).data(), 9), 2u);
  EXPECT_EQ(packed, (Bytes{0xA5, 0x80}));
  Bytes nibbles = {0x0F, 0x81, 0xA0, 0, 0, 0};
  unpackNibbles(nibbles.data(), 5);
  EXPECT_EQ(nibbles, (Bytes{0, 255, 136, 17, 170, 0}));
}
}  // namespace
