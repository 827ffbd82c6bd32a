// The JPEG codec core: zigzag order, Huffman table construction, the standard tables, the
// integer DCTs against a floating-point reference, colour conversion and block decoding from
// small hand-assembled bit streams.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "formats/jpeg_decoder.h"
#include "store/conventional.h"
#include "tiff_fixture.h"

namespace {

using tifftest::Bytes;
using JpegCore = tifftest::MachineFixture;

// Most-significant-first bit packer with 255 stuffing, for hand-made entropy data.
struct BitPacker {
  Bytes out;
  uint32_t acc = 0;
  int bits = 0;
  void put(uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) {
      acc = acc << 1 | ((value >> i) & 1);
      if (++bits == 8) {
        out.push_back(uint8_t(acc));
        if (uint8_t(acc) == 0xFF) out.push_back(0);
        acc = 0;
        bits = 0;
      }
    }
  }
  void code(const HuffTable* t, int symbol) { put(t->codeOf[symbol], t->sizeOf[symbol]); }
  // A coefficient of size s: its low s bits, of v - 1 when negative.
  void value(int v) {
    int s = 0;
    for (int a = v < 0 ? -v : v; a; a >>= 1) ++s;
    if (s) put(uint32_t(v < 0 ? v - 1 : v) & ((1u << s) - 1), s);
  }
  Bytes finish() {
    while (bits) put(1, 1);
    return out;
  }
};

HuffTable* standardTable(const uint8_t* bits, const uint8_t* values, int count) {
  HuffTable* t = newHuffTable();
  for (int i = 0; i < 16; ++i) t->bits[i + 1] = bits[i];
  for (int i = 0; i < count; ++i) t->huffVal[i] = values[i];
  EXPECT_TRUE(buildHuffTable(t));
  return t;
}

double basis(int x, int u) {
  return (u == 0 ? std::sqrt(0.5) : 1.0) * std::cos((2 * x + 1) * u * M_PI / 16);
}

TEST(JpegTables, ZigzagFollowsTheDiagonals) {
  // Walk the anti-diagonals, alternating direction, as Figure A.6 draws them.
  std::vector<int> walk;
  for (int d = 0; d < 15; ++d)
    for (int i = 0; i <= d; ++i) {
      int row = d % 2 ? i : d - i, col = d - row;
      if (row < 8 && col < 8) walk.push_back(row * 8 + col);
    }
  ASSERT_EQ(walk.size(), 64u);
  int16_t natural[64], zz[64], back[64];
  for (int k = 0; k < 64; ++k) {
    EXPECT_EQ(zigzagToNatural[k], walk[k]) << k;
    EXPECT_EQ(naturalToZigzag[walk[k]], k);
    natural[k] = int16_t(k * 7 - 100);
  }
  zigzag(natural, zz);
  unzigzag(zz, back);
  for (int k = 0; k < 64; ++k) {
    EXPECT_EQ(zz[k], natural[walk[k]]);
    EXPECT_EQ(back[k], natural[k]);
  }
}

TEST_F(JpegCore, BuildsCanonicalCodes) {
  HuffTable* t = standardTable(stdDcLuminanceBits, stdDcLuminanceValues, 12);
  // K.3.1: category 0 is 00, 1..5 are 010..110, then 1110, 11110, ... up to 9 bits.
  struct { int symbol, code, size; } cases[] = {
      {0, 0b00, 2},   {1, 0b010, 3},   {5, 0b110, 3},         {6, 0b1110, 4},
      {7, 0b11110, 5}, {11, 0b111111110, 9},
  };
  for (auto c : cases) {
    EXPECT_EQ(t->codeOf[c.symbol], c.code) << c.symbol;
    EXPECT_EQ(t->sizeOf[c.symbol], c.size) << c.symbol;
  }
  EXPECT_EQ(t->maxCode[1], -1);
  EXPECT_EQ(t->maxCode[2], 0);
  EXPECT_EQ(t->minCode[3], 2);
  EXPECT_EQ(t->maxCode[3], 6);
  EXPECT_EQ(t->valPtr[3], 1);
  EXPECT_EQ(t->maxCode[10], -1);
  EXPECT_EQ(t->maxCode[17], -1);
  farFree(t);

  // Three codes of length 1 do not exist: refused.
  HuffTable* bad = newHuffTable();
  bad->bits[1] = 3;
  EXPECT_FALSE(buildHuffTable(bad));
  farFree(bad);
}

TEST_F(JpegCore, StandardTablesAreThoseCjpegWrites) {
  if (!tifftest::haveTool("cjpeg")) GTEST_SKIP() << "cjpeg missing";
  // At quality 50 cjpeg writes the Annex K tables unscaled and unoptimised.
  std::ofstream(dir_ / "flat.pgm", std::ios::binary) << "P6\n8 8\n255\n" << std::string(192, '\x50');
  ASSERT_TRUE(tifftest::runShell(dir_, "cjpeg -quality 50 -sample 2x2 -outfile k.jpg flat.pgm"));
  Bytes f = tifftest::readFile(dir_ / "k.jpg");
  Bytes dqt, dht;
  for (size_t i = 2; i + 4 < f.size() && f[i] == 0xFF && f[i + 1] != 0xDA;) {
    size_t length = size_t(f[i + 2] << 8 | f[i + 3]);
    Bytes data(f.begin() + long(i) + 4, f.begin() + long(i + 2 + length));
    if (f[i + 1] == 0xDB) dqt.insert(dqt.end(), data.begin(), data.end());
    if (f[i + 1] == 0xC4) dht.insert(dht.end(), data.begin(), data.end());
    i += 2 + length;
  }
  ASSERT_EQ(dqt.size(), 130u);
  for (int k = 0; k < 64; ++k) {
    EXPECT_EQ(dqt[1 + k], stdLuminanceQuant[zigzagToNatural[k]]) << k;
    EXPECT_EQ(dqt[66 + k], stdChrominanceQuant[zigzagToNatural[k]]) << k;
  }
  struct { int id; const uint8_t* bits; const uint8_t* values; int count; } specs[] = {
      {0x00, stdDcLuminanceBits, stdDcLuminanceValues, 12},
      {0x10, stdAcLuminanceBits, stdAcLuminanceValues, 162},
      {0x01, stdDcChrominanceBits, stdDcChrominanceValues, 12},
      {0x11, stdAcChrominanceBits, stdAcChrominanceValues, 162},
  };
  int found = 0;
  for (size_t i = 0; i + 17 <= dht.size();) {
    int total = 0;
    for (int k = 1; k <= 16; ++k) total += dht[i + k];
    for (const auto& s : specs) {
      if (s.id != dht[i]) continue;
      ++found;
      EXPECT_EQ(Bytes(dht.begin() + long(i) + 1, dht.begin() + long(i) + 17), Bytes(s.bits, s.bits + 16));
      EXPECT_EQ(Bytes(dht.begin() + long(i) + 17, dht.begin() + long(i) + 17 + total),
                Bytes(s.values, s.values + s.count));
    }
    i += 17 + size_t(total);
  }
  EXPECT_EQ(found, 4);
}

TEST(JpegDct, InverseMatchesTheDefinition) {
  std::mt19937 random(7);
  for (int trial = 0; trial < 300; ++trial) {
    int32_t coefficients[64] = {};
    // Sparse low-frequency blocks like real data, and dense ones at full range.
    int spread = trial % 3 == 0 ? 1024 : 200;
    for (int i = 0; i < 64; ++i)
      if (trial % 2 || i < 10) coefficients[i] = int32_t(random() % (2 * spread + 1)) - spread;
    uint8_t out[8 * 10];
    inverseDct(coefficients, out, 10);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        double s = 0;
        for (int v = 0; v < 8; ++v)
          for (int u = 0; u < 8; ++u) s += coefficients[v * 8 + u] * basis(x, u) * basis(y, v);
        double expected = std::clamp(std::round(s / 4 + 128), 0.0, 255.0);
        ASSERT_NEAR(out[y * 10 + x], expected, 1.0) << "trial " << trial << " at " << x << "," << y;
      }
  }
}

TEST(JpegDct, InverseClampsItsResults) {
  struct { int32_t dc; int expected; } cases[] = {
      {0, 128}, {8 * 200, 255},  // 128 + 200 clamps high
      {-8 * 200, 0}, {4095, 255}, {-4095, 0},
  };
  for (auto c : cases) {
    int32_t coefficients[64] = {c.dc};
    uint8_t out[64];
    inverseDct(coefficients, out, 8);
    for (uint8_t s : out) ASSERT_EQ(s, c.expected) << c.dc;
  }
}

// The vector transform and its plain copy give the same bytes on every input: blocks like real
// ones, dense ones, and 16-bit values anywhere (where the first pass saturates and sums wrap).
TEST(JpegDct, VectorInverseAgreesWithThePlainOne) {
  std::mt19937 random(5);
  for (int trial = 0; trial < 30000; ++trial) {
    int16_t coefficients[64] = {};
    const int kind = trial % 4;
    const int spread = kind == 0 ? 64 : kind == 1 ? 1024 : kind == 2 ? 4095 : 32768;
    for (int i = 0; i < 64; ++i) {
      if (kind == 0 && i % 8 + i / 8 > 4) continue;  // low frequencies only
      coefficients[i] = int16_t(int32_t(random() % (2u * spread)) - spread);
    }
    uint8_t vector[8 * 11], plain[8 * 11];
    std::memset(vector, 7, sizeof vector);
    std::memset(plain, 7, sizeof plain);
    inverseDct16(coefficients, vector, 11);
    inverseDct16Plain(coefficients, plain, 11);
    ASSERT_EQ(Bytes(vector, vector + sizeof vector), Bytes(plain, plain + sizeof plain))
        << "trial " << trial;
    for (int path = 0; path < 4; ++path) {
      uint8_t other[8 * 11];
      std::memset(other, 7, sizeof other);
      if (inverseDct16Path(path, coefficients, other, 11)) {
        ASSERT_EQ(Bytes(other, other + sizeof other), Bytes(plain, plain + sizeof plain))
            << "path " << path << " trial " << trial;
      }
    }
  }
}

TEST(JpegDct, ForwardMatchesTheDefinitionAndRoundTrips) {
  std::mt19937 random(11);
  for (int trial = 0; trial < 200; ++trial) {
    uint8_t samples[64];
    for (uint8_t& s : samples) s = uint8_t(trial % 4 == 0 ? 255 * (random() % 2) : random() % 256);
    int32_t coefficients[64];
    forwardDct(samples, 8, coefficients);
    for (int v = 0; v < 8; ++v)
      for (int u = 0; u < 8; ++u) {
        double s = 0;
        for (int y = 0; y < 8; ++y)
          for (int x = 0; x < 8; ++x) s += (samples[y * 8 + x] - 128) * basis(x, u) * basis(y, v);
        ASSERT_NEAR(coefficients[v * 8 + u], s / 4, 1.0) << trial;
      }
    uint8_t back[64];
    inverseDct(coefficients, back, 8);
    for (int i = 0; i < 64; ++i) ASSERT_NEAR(back[i], samples[i], 2) << trial;
  }
}

TEST(JpegDct, QuantisationRoundsHalvesAwayFromZero) {
  struct { int32_t c; uint8_t q; int16_t expected; } cases[] = {
      {15, 10, 2}, {14, 10, 1}, {-15, 10, -2}, {-14, 10, -1}, {0, 10, 0}, {7, 0, 7},
  };
  for (auto c : cases) {
    int32_t in[64] = {c.c};
    uint8_t table[64] = {c.q};
    int16_t out[64];
    quantise(in, table, out);
    EXPECT_EQ(out[0], c.expected) << c.c << "/" << int(c.q);
  }
  int16_t natural[64] = {-3, 1000};
  uint8_t table[64] = {7, 255};
  int32_t products[64];
  dequantise(natural, table, products);
  EXPECT_EQ(products[0], -21);
  EXPECT_EQ(products[1], 4095);  // 255000 is beyond any 8-bit picture: clamped
}

TEST(JpegColour, ConvertsWithTheFixedPointFactors) {
  struct { uint8_t ycc[3], rgb[3]; } cases[] = {
      {{128, 128, 128}, {128, 128, 128}},
      {{0, 128, 128}, {0, 0, 0}},
      {{255, 128, 128}, {255, 255, 255}},
      {{76, 85, 255}, {254, 0, 0}},    // R = (77824 + 182372 + 512) >> 10 = 254
      {{255, 255, 255}, {255, 121, 255}},  // G = (261120 - 44704 - 92837 + 512) >> 10
      {{0, 0, 0}, {0, 135, 0}},            // G = (45056 + 93568 + 512) >> 10; R, B clamp at 0
  };
  for (auto& c : cases) {
    uint8_t p[3] = {c.ycc[0], c.ycc[1], c.ycc[2]};
    ycbcrToRgb(p);
    EXPECT_EQ(p[0], c.rgb[0]);
    EXPECT_EQ(p[1], c.rgb[1]);
    EXPECT_EQ(p[2], c.rgb[2]);
  }
  // rgbToYcbcr: the white, black and grey points, and a round trip within 2 everywhere.
  uint8_t white[3] = {255, 255, 255}, black[3] = {0, 0, 0};
  rgbToYcbcr(white);
  rgbToYcbcr(black);
  EXPECT_EQ(Bytes(white, white + 3), (Bytes{255, 128, 128}));
  EXPECT_EQ(Bytes(black, black + 3), (Bytes{0, 128, 128}));
  std::mt19937 random(3);
  for (int i = 0; i < 2000; ++i) {
    uint8_t p[3] = {uint8_t(random()), uint8_t(random()), uint8_t(random())}, q[3];
    std::copy(p, p + 3, q);
    rgbToYcbcrRow(q, 1);
    ycbcrToRgbRow(q, 1);
    for (int k = 0; k < 3; ++k) ASSERT_NEAR(q[k], p[k], 3);
  }
}

// Chroma of half the width, widened and converted in one pass: like the one-pixel conversion of
// (Y[i], Cb[i / 2], Cr[i / 2]) at every length (odd ones and those short of a vector step too),
// nothing written past the row, and the plain copy the same.
TEST(JpegColour, HalfWidthChromaConvertsLikeSinglePixels) {
  std::mt19937 random(9);
  for (int count = 1; count <= 100; ++count) {
    for (int trial = 0; trial < 20; ++trial) {
      std::vector<uint8_t> y(static_cast<size_t>(count)), cb((y.size() + 1) / 2), cr(cb.size());
      for (std::vector<uint8_t>* plane : {&y, &cb, &cr})
        for (uint8_t& v : *plane) v = uint8_t(trial == 0 ? 255 * (random() % 2) : random());
      Bytes vector(3 * size_t(count) + 4, 0xA5), plain(vector.size(), 0xA5);
      ycbcrH2ToRgb(vector.data(), y.data(), cb.data(), cr.data(), count);
      ycbcrH2ToRgbPlain(plain.data(), y.data(), cb.data(), cr.data(), count);
      ASSERT_EQ(vector, plain) << count;
      for (int path = 0; path < 4; ++path) {
        Bytes other(vector.size(), 0xA5);
        if (ycbcrH2ToRgbPath(path, other.data(), y.data(), cb.data(), cr.data(), count)) {
          ASSERT_EQ(other, plain) << "path " << path << " count " << count;
        }
      }
      for (int i = 0; i < count; ++i) {
        uint8_t p[3] = {y[size_t(i)], cb[size_t(i / 2)], cr[size_t(i / 2)]};
        ycbcrToRgb(p);
        ASSERT_EQ(Bytes(p, p + 3), Bytes(vector.begin() + 3 * i, vector.begin() + 3 * i + 3))
            << "pixel " << i << " of " << count;
      }
      ASSERT_EQ(Bytes(vector.end() - 4, vector.end()), Bytes(4, 0xA5)) << count;
    }
  }
}

// The row conversion from separate planes (the reader's, vectorised) agrees with the one-pixel
// conversion on every Y, Cb, Cr triple, at odd lengths and offsets too.
TEST(JpegColour, PlanesConvertLikeSinglePixels) {
  std::vector<uint8_t> y(65536 + 3), cb(y.size()), cr(y.size()), rgb(3 * y.size());
  for (int first = 0; first < 256; ++first) {
    for (size_t i = 0; i < 65536; ++i) {
      y[i + 3] = uint8_t(first);
      cb[i + 3] = uint8_t(i >> 8);
      cr[i + 3] = uint8_t(i);
    }
    const int count = first == 0 ? 65535 : 65536;  // an odd count once
    ycbcrPlanesToRgb(rgb.data() + 1, y.data() + 3, cb.data() + 3, cr.data() + 3, count);
    for (int i = 0; i < count; ++i) {
      uint8_t p[3] = {y[i + 3], cb[i + 3], cr[i + 3]};
      ycbcrToRgb(p);
      const uint8_t* q = rgb.data() + 1 + 3 * i;
      ASSERT_TRUE(q[0] == p[0] && q[1] == p[1] && q[2] == p[2])
          << "Y " << first << " Cb " << int(cb[i + 3]) << " Cr " << int(cr[i + 3]);
    }
    if (count == 65535) {
      ASSERT_EQ(rgb[1 + 3 * 65535], 0) << "wrote past the count";
    }
  }
}

// Block decoding from hand-made streams with the standard luminance tables.
class JpegBlocks : public tifftest::MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    dc_ = standardTable(stdDcLuminanceBits, stdDcLuminanceValues, 12);
    ac_ = standardTable(stdAcLuminanceBits, stdAcLuminanceValues, 162);
  }
  void TearDown() override {
    farFree(dc_);
    farFree(ac_);
    MachineFixture::TearDown();
  }
  // DC difference d, then (run, value) pairs, then end of block when eob.
  void block(BitPacker& p, int d, std::vector<std::pair<int, int>> acs, bool eob = true) {
    int s = 0;
    for (int a = d < 0 ? -d : d; a; a >>= 1) ++s;
    p.code(dc_, s);
    p.value(d);
    for (auto [run, v] : acs) {
      while (run > 15) {
        p.code(ac_, 0xF0);
        run -= 16;
      }
      if (v == 0) continue;  // a bare run of 16 zeros
      int size = 0;
      for (int a = v < 0 ? -v : v; a; a >>= 1) ++size;
      p.code(ac_, run * 16 + size);
      p.value(v);
    }
    if (eob) p.code(ac_, 0);
  }
  HuffTable* dc_ = nullptr;
  HuffTable* ac_ = nullptr;
};

TEST_F(JpegBlocks, DecodesCoefficientsAndPredictsDc) {
  BitPacker p;
  block(p, 5, {{0, -3}, {2, 1}, {17, 200}});  // 200 at 1 + 1 + 2 + 1 + 17 = 22
  block(p, -7, {{62, 1}}, false);             // the last position, no end of block needed
  block(p, 0, {{15, 2}, {15, 3}, {15, -4}, {14, 7}});  // runs of 15 and 14 up to position 63
  Bytes data = p.finish();
  resetEntropy(data.data(), uint32_t(data.size()));
  int16_t predictor = 0, c[64];
  ASSERT_TRUE(decodeBlock(dc_, ac_, predictor, c));
  EXPECT_EQ(c[0], 5);
  EXPECT_EQ(c[1], -3);
  EXPECT_EQ(c[4], 1);
  EXPECT_EQ(c[22], 200);
  EXPECT_EQ(c[2] | c[3] | c[5] | c[21] | c[23] | c[63], 0);
  ASSERT_TRUE(decodeBlock(dc_, ac_, predictor, c));
  EXPECT_EQ(c[0], -2);
  EXPECT_EQ(predictor, -2);
  EXPECT_EQ(c[63], 1);
  ASSERT_TRUE(decodeBlock(dc_, ac_, predictor, c));
  EXPECT_EQ(c[0], -2);
  EXPECT_EQ(c[16], 2);
  EXPECT_EQ(c[32], 3);
  EXPECT_EQ(c[48], -4);
  EXPECT_EQ(c[63], 7);
  EXPECT_EQ(errorCode, 0);
  EXPECT_TRUE(entropyUsedUp());
}

TEST_F(JpegBlocks, RefusesBadData) {
  struct Case {
    const char* what;
    Bytes data;
  };
  BitPacker overrun;  // a run that passes position 63
  block(overrun, 0, {{61, 1}, {1, 1}}, false);
  BitPacker zrl;  // 16 zeros from position 49 pass 63
  block(zrl, 0, {{47, 1}, {16, 0}}, false);
  BitPacker cut;  // end of data in the middle of the AC codes
  block(cut, 100, {{0, 50}, {0, 60}, {0, 70}});
  Bytes cutData = cut.finish();
  cutData.resize(3);
  BitPacker marker;  // a marker inside the block
  block(marker, 100, {{0, 50}, {0, 60}, {0, 70}});
  Bytes markerData = marker.finish();
  markerData.insert(markerData.begin() + 2, {0xFF, 0xD9});
  Case cases[] = {
      {"run past 63", overrun.finish()},
      {"ZRL past 63", zrl.finish()},
      {"truncated", cutData},
      {"marker in the data", markerData},
      {"no code of 16 bits", Bytes{0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00}},
      {"empty", Bytes{}},
  };
  for (const Case& c : cases) {
    resetEntropy(c.data.data(), uint32_t(c.data.size()));
    int16_t predictor = 0, coefficients[64];
    EXPECT_FALSE(decodeBlock(dc_, ac_, predictor, coefficients)) << c.what;
    EXPECT_EQ(errorCode, ErrJpegData) << c.what;
  }
}

TEST_F(JpegBlocks, RestartMarkersResetThePredictors) {
  struct Case {
    Bytes between;  // what follows the first block
    bool accepted;
  };
  Case cases[] = {
      {{0xFF, 0xD0}, true},  {{0xFF, 0xD7}, true},   // any RSTm number
      {{0xFF, 0xD8}, false}, {{0xFF, 0xD9}, false},  // not a restart marker
      {{0x12, 0xFF, 0xD1}, false},                   // data left before the marker
      {{0xFF}, false},                               // cut off
  };
  for (const Case& c : cases) {
    BitPacker p;
    block(p, 9, {});
    Bytes data = p.finish();
    data.insert(data.end(), c.between.begin(), c.between.end());
    BitPacker q;
    block(q, 4, {});
    Bytes second = q.finish();
    data.insert(data.end(), second.begin(), second.end());
    resetEntropy(data.data(), uint32_t(data.size()));
    int16_t coefficients[64];
    ASSERT_TRUE(decodeBlock(dc_, ac_, jpegTables.dcPredictor[0], coefficients));
    EXPECT_EQ(takeRestartMarker(), c.accepted) << int(c.between.back());
    if (!c.accepted) {
      EXPECT_EQ(errorCode, ErrJpegData);
      continue;
    }
    EXPECT_EQ(jpegTables.dcPredictor[0], 0);
    ASSERT_TRUE(decodeBlock(dc_, ac_, jpegTables.dcPredictor[0], coefficients));
    EXPECT_EQ(coefficients[0], 4);
  }
}

TEST_F(JpegBlocks, DecodesToSamplesThroughTheSelectors) {
  // DC difference 1023 (size 10: code 1111110, then ten 1 bits) puts a stuffed 255 in the data.
  BitPacker p;
  block(p, 1023, {});
  block(p, -1023 - 64, {{0, 16}});
  Bytes data = p.finish();
  ASSERT_NE(std::find(data.begin(), data.end(), 0xFF), data.end());
  jpegTables.dcTable[1] = dc_;
  jpegTables.acTable[2] = ac_;
  jpegTables.componentDc[1] = 1;
  jpegTables.componentAc[1] = 2;
  jpegTables.componentQuant[1] = 2;
  for (int i = 0; i < 64; ++i) jpegTables.quantTable[2][i] = 1;
  resetEntropy(data.data(), uint32_t(data.size()));
  uint8_t out[2][64];
  ASSERT_TRUE(decodeBlockSamples(1, out[0], 8));
  ASSERT_TRUE(decodeBlockSamples(1, out[1], 8));
  // 1023 / 8 = 127.9: a flat block at 128 + 128 -> 255; then DC -64 -> 120 with a ramp across.
  for (uint8_t s : out[0]) EXPECT_EQ(s, 255);
  int32_t reference[64] = {-64, 16};
  uint8_t expected[64];
  inverseDct(reference, expected, 8);
  EXPECT_EQ(Bytes(out[1], out[1] + 64), Bytes(expected, expected + 64));
  EXPECT_GT(out[1][0], out[1][7]);
  jpegTables.dcTable[1] = nullptr;
  jpegTables.acTable[2] = nullptr;
}

}  // namespace
