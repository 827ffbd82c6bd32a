// The JPEG encoder and JFIF writer: the bit writer against a plain reference, the fast block path
// against the shared DCT and quantiser, the quality tables, the marker layout with its restart
// markers, the peers (djpeg, cjpeg, Pillow) and the failures that must keep an old file.
#include "formats/jfif_writer.h"

#include <cmath>
#include <cstring>
#include <sstream>

#include "formats/jfif_reader.h"
#include "formats/jpeg_encoder.h"
#include "formats/jpeg_idct.h"
#include "formats/save_settings.h"
#include "store/progress.h"
#include "jpeg_fixture.h"
#include "tiff_fixture.h"

namespace {

using tifftest::Bytes;

// Ramps, hard edges and a band of noise, as a photograph-like test of the encoder.
Bytes makePicture(int width, int height, int channels) {
  Bytes p(size_t(width) * height * channels);
  uint32_t seed = 3;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      seed = seed * 1103515245 + 12345;
      const bool noisy = x > width / 3 && x < width / 2;
      const uint8_t rgb[3] = {uint8_t(x * 255 / width), uint8_t(noisy ? seed >> 24 : y * 255 / height),
                              uint8_t((x / 5 + y / 3) % 2 ? 230 : 20)};
      for (int c = 0; c < channels; ++c)
        p[(size_t(y) * width + x) * channels + c] = channels == 1 ? uint8_t((rgb[0] + rgb[1] + rgb[2]) / 3) : rgb[c];
    }
  return p;
}

using jpegtest::Pnm;
using jpegtest::readPnm;

void writePnm(const std::filesystem::path& path, const Bytes& pixels, int width, int height, int channels) {
  std::ofstream out(path, std::ios::binary);
  out << (channels == 1 ? "P5" : "P6") << "\n" << width << " " << height << "\n255\n";
  out.write(reinterpret_cast<const char*>(pixels.data()), std::streamsize(pixels.size()));
}

double psnr(const Bytes& a, const Bytes& b) {
  if (a.size() != b.size() || a.empty()) return 0;
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += double(int(a[i]) - int(b[i])) * (int(a[i]) - int(b[i]));
  return 10 * std::log10(255.0 * 255.0 / std::max(sum / double(a.size()), 1e-9));
}

class JpegWriter : public tifftest::MachineFixture {
 protected:
  void TearDown() override {
    jpegQuality = 1;
    freeJpegTables();
    MachineFixture::TearDown();
  }
  Image* makeImage(const Bytes& pixels, int width, int height, int type) {
    Image* image = createImage(0, 0, height, width, type);
    if (image == nullptr) return nullptr;
    for (int r = 0; r < height; ++r) {
      uint8_t* row = rowPointer(image, r);
      if (row == nullptr) {
        destroyImage(image);
        return nullptr;
      }
      std::copy_n(pixels.begin() + long(r) * image->rowBytes, image->rowBytes, row);
      markRowsDirty(image);
    }
    flushImage(image);
    return image;
  }
  // The largest difference between readJfif's pixels of the file and the expected ones.
  int worstAgainst(const std::string& name, const Bytes& expected) {
    Image* image = readJfif(path(name).c_str());
    if (image == nullptr) return 256;
    const Bytes got = tifftest::pixelsOf(image);
    destroyImage(image);
    if (got.size() != expected.size()) return 256;
    int worst = 0;
    for (size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::abs(int(got[i]) - int(expected[i])));
    return worst;
  }
  bool save(const Bytes& pixels, int width, int height, int type, const std::string& name) {
    Image* image = makeImage(pixels, width, height, type);
    if (image == nullptr) return false;
    errorCode = 0;
    const int result = writeJfif(image, path(name).c_str());
    destroyImage(image);
    return result == 1 && errorCode == 0;
  }
};

// Bit writer --------------------------------------------------------------------------------

// The plain reading of the rules: bits appended one at a time, a 255 followed by 0, the last
// byte filled with 1 bits.
Bytes referenceBits(const std::vector<std::pair<uint32_t, int>>& puts) {
  Bytes out;
  uint32_t byte = 0;
  int held = 0;
  auto bit = [&](uint32_t b) {
    byte = byte << 1 | b;
    if (++held == 8) {
      out.push_back(uint8_t(byte));
      if (byte == 0xFF) out.push_back(0);
      byte = 0;
      held = 0;
    }
  };
  for (auto [value, count] : puts)
    for (int k = count - 1; k >= 0; --k) bit(value >> k & 1);
  while (held != 0) bit(1);
  return out;
}

TEST_F(JpegWriter, BitWriterStuffsAndFills) {
  uint32_t seed = 11;
  std::vector<std::pair<uint32_t, int>> random;
  for (int i = 0; i < 5000; ++i) {
    seed = seed * 1103515245 + 12345;
    const int count = int(seed >> 27);  // 0..31
    // Mostly ones, so that many 255 bytes are made.
    random.push_back({(seed & 7) ? 0xFFFFFFFFu : seed, count});
  }
  const std::vector<std::vector<std::pair<uint32_t, int>>> cases = {
      {{0xFF, 8}},                 // one stuffed byte
      {{5, 3}},                    // 101 then five fill bits: 0xBF
      {{0xFFFF, 16}, {1, 1}},      // the fill makes the third 255
      {{0, 32}, {0xFFFFFFFF, 32}},  // whole words
      {},                          // nothing: no byte at all
      random,
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    Bytes buffer(20000 + 8, 0xAA);
    startEntropyOutput(buffer.data(), 20000);
    for (auto [value, count] : cases[i]) putBits(value, count);
    fillLastByte();
    ASSERT_FALSE(entropyOverflowed());
    const Bytes got(buffer.begin(), buffer.begin() + entropyBytes());
    EXPECT_TRUE(got == referenceBits(cases[i]));
  }
}

TEST_F(JpegWriter, BitWriterNeverPassesItsBuffer) {
  for (uint32_t capacity : {0u, 1u, 3u, 4u, 5u, 7u, 100u}) {
    SCOPED_TRACE(capacity);
    Bytes buffer(capacity + 16, 0xAA);
    startEntropyOutput(buffer.data(), capacity);
    for (int i = 0; i < 40; ++i) putBits(0xFFFFFFFFu, 31);  // 155 bytes, stuffing included
    fillLastByte();
    EXPECT_TRUE(entropyOverflowed());
    EXPECT_LE(entropyBytes(), capacity);
    for (size_t k = capacity; k < buffer.size(); ++k) EXPECT_EQ(buffer[k], 0xAA) << k;
  }
}

// Blocks and tables -------------------------------------------------------------------------

TEST_F(JpegWriter, BlockPathMatchesTheSharedArithmetic) {
  // The encoder's own quantisation (by reciprocals, straight into zigzag order) must give the
  // bits of forwardDct, quantise and zigzag done one after the other, at every quality level.
  uint32_t seed = 5;
  for (int quality : {-2, 0, 1, 2, 3, 4, 7, 10, 40}) {
    SCOPED_TRACE(quality);
    jpegQuality = int16_t(quality);
    ASSERT_TRUE(setupEncoderTables());
    for (int c = 0; c < 3; ++c) {
      jpegTables.componentQuant[c] = uint8_t(c);
      jpegTables.componentDc[c] = jpegTables.componentAc[c] = uint8_t(c);
    }
    Bytes fast(40000), reference(40000);
    startEntropyOutput(fast.data(), uint32_t(fast.size()));
    std::vector<std::array<uint8_t, 64>> blocks;
    for (int b = 0; b < 60; ++b) {
      std::array<uint8_t, 64> s;
      for (int i = 0; i < 64; ++i) {
        seed = seed * 1103515245 + 12345;
        // Noise, flat blocks, and the extremes 0 and 255 that give the largest coefficients.
        s[i] = b % 3 == 0 ? uint8_t(seed >> 24) : b % 3 == 1 ? uint8_t(b * 4) : ((i + b) % 2 ? 255 : 0);
      }
      blocks.push_back(s);
      encodeBlockSamples(b % 3, s.data(), 8);
    }
    fillLastByte();
    const uint32_t fastBytes = entropyBytes();
    startEntropyOutput(reference.data(), uint32_t(reference.size()));
    for (int b = 0; b < 60; ++b) {
      const int c = b % 3;
      int32_t natural[64];
      int16_t quantised[64], z[64];
      forwardDct(blocks[size_t(b)].data(), 8, natural);
      quantise(natural, jpegTables.quantTable[c], quantised);
      zigzag(quantised, z);
      const int16_t dc = z[0];
      z[0] = int16_t(dc - jpegTables.dcPredictor[c]);
      jpegTables.dcPredictor[c] = dc;
      encodeBlock(jpegTables.dcTable[c], jpegTables.acTable[c], z);
    }
    fillLastByte();
    ASSERT_EQ(fastBytes, entropyBytes());
    EXPECT_TRUE(std::equal(fast.begin(), fast.begin() + fastBytes, reference.begin()));
    freeJpegTables();
  }
}

TEST_F(JpegWriter, QualityLevelsPickTheirTables) {
  // Entries 0 (16 / 17) and 63 (99 / 99) of K.1 and K.2, and one odd entry (K.1[1] = 11).
  struct Case {
    int quality;
    bool chroma;
    uint8_t first, second, last;
  } cases[] = {
      {-3, false, 64, 44, 255},  // quadrupled, capped at 255
      {0, true, 68, 72, 255},    // K.2: 17 x 4, 18 x 4
      {1, false, 16, 11, 99},    // the table itself
      {2, false, 16, 12, 100},   // twice the halved table
      {3, false, 8, 6, 50},      // halved, halves rounded up
      {3, true, 9, 9, 50},
      {4, false, 4, 2, 24},      // divided, truncated
      {20, false, 1, 1, 4},      // 16 / 20 = 0 would not divide: at least 1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "quality " << c.quality << " chroma " << c.chroma);
    uint8_t table[64];
    encoderQuantTable(c.quality, c.chroma, table);
    EXPECT_EQ(table[0], c.first);
    EXPECT_EQ(table[1], c.second);
    EXPECT_EQ(table[63], c.last);
  }
}

// File layout --------------------------------------------------------------------------------

TEST_F(JpegWriter, MarkersTablesAndRestarts) {
  struct Case {
    int type, width, height;
  } cases[] = {
      {Grey, 37, 23},     // 3 MCU rows
      {Colour, 101, 67},  // 9 MCU rows: RST0 .. RST7
      {Colour, 20, 80},   // 10 MCU rows: the numbers wrap to RST0
      {Colour, 8, 8},     // one MCU: no restart marker at all
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    const int planes = c.type == Colour ? 3 : 1;
    const int tables = planes == 3 ? 2 : 1;
    jpegQuality = 3;
    ASSERT_TRUE(save(makePicture(c.width, c.height, planes), c.width, c.height, c.type, "m.jpg"));
    const Bytes f = tifftest::readFile(dir_ / "m.jpg");
    ASSERT_GT(f.size(), 4u);
    EXPECT_EQ(f[0], 0xFF);
    EXPECT_EQ(f[1], 0xD8);
    // The segments before the scan, in order, with their lengths.
    const std::vector<std::pair<uint8_t, int>> expected = {
        {0xE0, 16}, {0xFE, int(3 + std::strlen(kJfifComment))}, {0xDB, 2 + 65 * tables},
        {0xC0, 8 + 3 * planes}, {0xDD, 4}, {0xC4, 2 + tables * (34 + 12 + 162)}, {0xDA, 6 + 2 * planes}};
    size_t at = 2;
    for (auto [marker, length] : expected) {
      ASSERT_LT(at + 4, f.size());
      EXPECT_EQ(f[at], 0xFF);
      EXPECT_EQ(f[at + 1], marker);
      EXPECT_EQ(f[at + 2] << 8 | f[at + 3], length) << std::hex << int(marker);
      if (marker == 0xE0) {
        EXPECT_EQ(std::string(f.begin() + long(at) + 4, f.begin() + long(at) + 9), std::string("JFIF\0", 5));
      }
      if (marker == 0xC0) {
        EXPECT_EQ(f[at + 5] << 8 | f[at + 6], c.height);
        EXPECT_EQ(f[at + 7] << 8 | f[at + 8], c.width);
        EXPECT_EQ(f[at + 9], planes);
      }
      if (marker == 0xDD) {
        EXPECT_EQ(f[at + 4] << 8 | f[at + 5], (c.width + 7) / 8);
      }
      if (marker == 0xDB) {  // level 3: the halved K.1 table, zigzag order
        EXPECT_EQ(f[at + 4], 0);
        EXPECT_EQ(f[at + 5], 8);
        EXPECT_EQ(f[at + 5 + 63], 50);
      }
      at += 2 + size_t(length);
    }
    // In the scan every 255 is stuffed or a marker: RSTm in turn after every MCU row but the
    // last, and EOI at the very end, straight after the data.
    std::vector<uint8_t> markers;
    for (size_t i = at; i + 1 < f.size(); ++i)
      if (f[i] == 0xFF && f[i + 1] != 0) markers.push_back(f[++i]);
    const int rows = (c.height + 7) / 8;
    ASSERT_EQ(markers.size(), size_t(rows));
    for (int k = 0; k + 1 < rows; ++k) EXPECT_EQ(markers[size_t(k)], 0xD0 + k % 8);
    EXPECT_EQ(markers.back(), 0xD9);
    EXPECT_EQ(f[f.size() - 2], 0xFF);
    EXPECT_EQ(f.back(), 0xD9);
  }
}

// Peers ---------------------------------------------------------------------------------------

TEST_F(JpegWriter, PeersDecodeItLikeCjpegsOwn) {
  for (const char* tool : {"cjpeg", "djpeg"})
    if (!tifftest::haveTool(tool)) GTEST_SKIP() << tool << " missing";
  struct Case {
    const char* name;
    int type, width, height;
  } cases[] = {
      {"rgb", Colour, 341, 237},  // no size a multiple of 8: padded edges
      {"grey", Grey, 203, 99},
      {"rgbsmall", Colour, 13, 5},
      {"rgbwide", Colour, 8203, 11},  // wider than one band of planes: split across bands
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int planes = c.type == Colour ? 3 : 1;
    const std::string n = c.name;
    const Bytes source = makePicture(c.width, c.height, planes);
    writePnm(dir_ / (n + ".pnm"), source, c.width, c.height, planes);
    jpegQuality = 3;
    ASSERT_TRUE(save(source, c.width, c.height, c.type, n + ".jpg"));
    const std::string grey = planes == 1 ? "-grayscale " : "";
    ASSERT_TRUE(tifftest::runShell(dir_, "cjpeg " + grey + "-quality 75 -sample 1x1 -restart 1 -dct int -outfile " + n +
                                             "_cj.jpg " + n + ".pnm"));
    ASSERT_TRUE(tifftest::runShell(dir_, "djpeg -dct int -outfile " + n + "_ours.pnm " + n + ".jpg"));
    ASSERT_TRUE(tifftest::runShell(dir_, "djpeg -dct int -outfile " + n + "_cj.pnm " + n + "_cj.jpg"));
    const Pnm ours = readPnm(dir_ / (n + "_ours.pnm")), theirs = readPnm(dir_ / (n + "_cj.pnm"));
    ASSERT_EQ(ours.pixels.size(), source.size());
    ASSERT_EQ(theirs.pixels.size(), source.size());
    EXPECT_GE(psnr(ours.pixels, source), psnr(theirs.pixels, source) - 0.3);
    const double size = double(tifftest::readFile(dir_ / (n + ".jpg")).size());
    const double peerSize = double(tifftest::readFile(dir_ / (n + "_cj.jpg")).size());
    if (c.width * c.height > 10000) {
      EXPECT_LT(std::abs(size - peerSize) / peerSize, 0.05);
    }

    // Our decoder and djpeg agree on our file within 2 per sample, or, for colour, no worse
    // than on cjpeg's file: an inverse DCT that differs by 1 in Cb comes out as 1.772 in blue.
    const int worst = worstAgainst(n + ".jpg", ours.pixels);
    const int worstOnPeerFile = worstAgainst(n + "_cj.jpg", theirs.pixels);
    EXPECT_LE(worst, planes == 1 ? 2 : std::max(2, worstOnPeerFile));
  }
  if (!std::filesystem::exists("/usr/bin/python3")) return;
  EXPECT_TRUE(tifftest::runPython(dir_, R"PY(
from PIL import Image
for n, mode, size in (('rgb', 'RGB', (341, 237)), ('grey', 'L', (203, 99)), ('rgbsmall', 'RGB', (13, 5))):
    im = Image.open(n + '.jpg')
    im.load()
    assert im.mode == mode and im.size == size, (n, im.mode, im.size)
    assert im.info.get('dpi') == (300, 300), im.info
)PY")) << tifftest::readFile(dir_ / "peer.log").data();
}

// Failures ------------------------------------------------------------------------------------

bool abortNow(int32_t) { return true; }

TEST_F(JpegWriter, FailuresKeepTheOldFile) {
  const Bytes old = {'o', 'l', 'd'};
  struct Case {
    const char* what;
    int type;
    int result;
    int16_t code;
    bool abort;
    uint32_t freeKb;
  } cases[] = {
      {"overlay image", ColourOverlay, 0, ErrUnsupportedType, false, ~0u},
      {"disk full", Colour, 0, ErrFileWrite, false, 8},
      {"abort", Colour, 1, ErrAborted, true, ~0u},
      {"abort grey", Grey, 1, ErrAborted, true, ~0u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int channels = c.type == ColourOverlay ? 4 : c.type == Colour ? 3 : 1;
    Bytes pixels(size_t(300) * 200 * channels);
    uint32_t seed = 1;
    for (uint8_t& v : pixels) v = uint8_t((seed = seed * 1103515245 + 12345) >> 24);
    Image* image = makeImage(pixels, 300, 200, c.type);
    ASSERT_NE(image, nullptr);
    tifftest::writeFile(dir_ / "old.jpg", old);
    const ProgressHooks previous =
        installProgressHooks(ProgressHooks{nullptr, c.abort ? abortNow : nullptr, nullptr, nullptr});
    scope_->get().dos().setFreeSpaceLimit(2, c.freeKb);
    errorCode = 0;
    EXPECT_EQ(writeJfif(image, path("old.jpg").c_str()), c.result);
    EXPECT_EQ(errorCode, c.code);
    scope_->get().dos().setFreeSpaceLimit(2, ~0u);
    installProgressHooks(previous);
    destroyImage(image);
    EXPECT_TRUE(tifftest::readFile(dir_ / "old.jpg") == old);
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) files += entry.is_regular_file();
    EXPECT_EQ(files, 1);
  }
}

}  // namespace
