// The encoder's fused forward DCT and quantisation: the reciprocals divide exactly, and the SSE2,
// the two-block (AVX2 where the processor has it) and the portable path all give forwardDct
// followed by quantise, bit for bit, on blocks that reach the largest coefficients; the colour
// conversion of rows gives rgbToYcbcr's bytes.
#include "formats/jpeg_forward.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "formats/jpeg_encoder.h"
#include "formats/jpeg_idct.h"

namespace {

TEST(JpegForward, ReciprocalsDivideExactly) {
  // Every entry a table can hold (0 counts as 1), every dividend the coefficients can give.
  std::array<uint8_t, 64> table{};
  for (int base = 0; base < 256; base += 64) {
    for (int i = 0; i < 64; ++i) table[size_t(i)] = uint8_t(base + i);
    QuantReciprocals r;
    prepareReciprocals(table.data(), r);
    for (int i = 0; i < 64; ++i) {
      const uint32_t q = table[size_t(i)] ? table[size_t(i)] : 1;
      ASSERT_EQ(r.half[i], q / 2);
      for (uint32_t a = 0; a < 8192; ++a) ASSERT_EQ(reciprocalQuotient(r, i, a), a / q) << a << " / " << q;
    }
  }
}

// 8 x 8 sample blocks: noise, flat blocks of every extreme, and for each coefficient the block of
// 0 and 255 that follows the signs of its basis function (the largest that coefficient gets, and
// the largest sums inside the transform).
std::vector<std::array<uint8_t, 64>> testBlocks() {
  std::vector<std::array<uint8_t, 64>> blocks;
  uint32_t seed = 11;
  for (int b = 0; b < 400; ++b) {
    std::array<uint8_t, 64> s;
    for (auto& v : s) {
      seed = seed * 1103515245 + 12345;
      v = b % 2 ? uint8_t(seed >> 24) : uint8_t(seed >> 31 ? 255 : 0);
    }
    blocks.push_back(s);
  }
  for (int v : {0, 1, 127, 128, 254, 255}) {
    std::array<uint8_t, 64> s;
    s.fill(uint8_t(v));
    blocks.push_back(s);
  }
  const double pi = std::acos(-1.0);
  for (int u = 0; u < 8; ++u)
    for (int v = 0; v < 8; ++v)
      for (bool flip : {false, true}) {
        std::array<uint8_t, 64> s;
        for (int y = 0; y < 8; ++y)
          for (int x = 0; x < 8; ++x) {
            const double basis = std::cos((2 * x + 1) * u * pi / 16) * std::cos((2 * y + 1) * v * pi / 16);
            s[size_t(y * 8 + x)] = (basis >= 0) != flip ? 255 : 0;
          }
        blocks.push_back(s);
      }
  return blocks;
}

TEST(JpegForward, BothPathsGiveForwardDctThenQuantise) {
  std::vector<std::array<uint8_t, 64>> tables;
  for (int quality : {-1, 1, 3, 10, 300})
    for (bool chroma : {false, true}) {
      std::array<uint8_t, 64> t;
      encoderQuantTable(quality, chroma, t.data());
      tables.push_back(t);
    }
  std::array<uint8_t, 64> odd;
  for (int i = 0; i < 64; ++i) odd[size_t(i)] = uint8_t(i * 37 % 256);  // includes 0 and 255
  tables.push_back(odd);
  const auto blocks = testBlocks();
  for (size_t t = 0; t < tables.size(); ++t) {
    SCOPED_TRACE(t);
    QuantReciprocals r;
    prepareReciprocals(tables[t].data(), r);
    std::vector<std::array<int16_t, 64>> expected(blocks.size());
    std::vector<uint64_t> expectedMask(blocks.size(), 0);
    for (size_t b = 0; b < blocks.size(); ++b) {
      int32_t natural[64];
      forwardDct(blocks[b].data(), 8, natural);
      quantise(natural, tables[t].data(), expected[b].data());
      for (int i = 0; i < 64; ++i)
        if (expected[b][size_t(i)] != 0) expectedMask[b] |= uint64_t(1) << i;
    }
    for (size_t b = 0; b < blocks.size(); ++b) {
      // Blocks b and b + 1 side by side inside a wider buffer, as the encoder's planes hold them.
      const size_t next = (b + 1) % blocks.size();
      std::array<uint8_t, 8 * 32> wide{};
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
          wide[size_t(y * 32 + 8 + x)] = blocks[b][size_t(y * 8 + x)];
          wide[size_t(y * 32 + 16 + x)] = blocks[next][size_t(y * 8 + x)];
        }
      int16_t fast[64], portable[64], pair[2][64];
      uint64_t pairMask[2];
      ASSERT_EQ(forwardDctQuantise(wide.data() + 8, 32, r, fast), expectedMask[b]) << b;
      ASSERT_EQ(forwardDctQuantisePortable(wide.data() + 8, 32, r, portable), expectedMask[b]) << b;
      forwardDctQuantisePair(wide.data() + 8, 32, r, pair, pairMask);
      ASSERT_EQ(pairMask[0], expectedMask[b]) << b;
      ASSERT_EQ(pairMask[1], expectedMask[next]) << next;
      for (int i = 0; i < 64; ++i) {
        ASSERT_EQ(fast[i], expected[b][size_t(i)]) << "block " << b << " coefficient " << i;
        ASSERT_EQ(portable[i], expected[b][size_t(i)]) << "block " << b << " coefficient " << i;
        ASSERT_EQ(pair[0][i], expected[b][size_t(i)]) << "block " << b << " coefficient " << i;
        ASSERT_EQ(pair[1][i], expected[next][size_t(i)]) << "block " << next << " coefficient " << i;
      }
    }
  }
}

TEST(JpegForward, PlanesConvertAsRgbToYcbcr) {
  // Every colour, in rows whose lengths leave every remainder of the 16-pixel steps.
  std::vector<uint8_t> rgb, y, cb, cr;
  for (int red = 0; red < 256; ++red) {
    const int count = 65536 + red % 17;
    rgb.resize(size_t(count) * 3);
    for (int i = 0; i < count; ++i) {
      rgb[size_t(3 * i)] = uint8_t(red);
      rgb[size_t(3 * i + 1)] = uint8_t(i >> 8);
      rgb[size_t(3 * i + 2)] = uint8_t(i);
    }
    for (bool portable : {false, true}) {
      y.assign(size_t(count) + 1, 0xAA);
      cb = cr = y;
      (portable ? rgbToYcbcrPortable : rgbToYcbcrPlanes)(rgb.data(), count, y.data(), cb.data(), cr.data());
      for (int i = 0; i < count; ++i) {
        uint8_t pixel[3] = {rgb[size_t(3 * i)], rgb[size_t(3 * i + 1)], rgb[size_t(3 * i + 2)]};
        rgbToYcbcr(pixel);
        ASSERT_EQ(y[size_t(i)], pixel[0]) << red << " " << i << " portable " << portable;
        ASSERT_EQ(cb[size_t(i)], pixel[1]) << red << " " << i << " portable " << portable;
        ASSERT_EQ(cr[size_t(i)], pixel[2]) << red << " " << i << " portable " << portable;
      }
      // Nothing beyond the row is written.
      ASSERT_EQ(y[size_t(count)], 0xAA);
      ASSERT_EQ(cb[size_t(count)], 0xAA);
      ASSERT_EQ(cr[size_t(count)], 0xAA);
    }
  }
}

}  // namespace
