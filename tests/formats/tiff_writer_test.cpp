// The TIFF writer: round trips through our reader for each type and compression, the strip and
// directory layout, files checked by libtiff (tiffinfo, tiffcp) and Pillow, and the failures
// (refused types, full disk, Esc, strips too large) that must leave any old file as it was.
#include "formats/tiff_writer.h"

#include <cmath>

#include "formats/jfif_reader.h"
#include "formats/jfif_writer.h"
#include "formats/save_settings.h"
#include "formats/tiff_reader.h"
#include "store/progress.h"
#include "tiff_fixture.h"

namespace {

using tifftest::Bytes;

enum Picture { Noise, Smooth, Stripes, Checker };

// Pixels of a test picture: Noise is random bytes, Smooth ramps with a few hard edges (what JPEG
// is for), Stripes long runs of both colours including rows that start dark, Checker pixels that
// alternate (the worst case of CCITT).
Bytes makePixels(Picture kind, int width, int height, int channels, uint32_t seed = 7) {
  Bytes p(size_t(width) * height * channels);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < channels; ++c) {
        uint8_t& v = p[(size_t(y) * width + x) * channels + c];
        seed = seed * 1103515245 + 12345;
        if (kind == Noise) v = uint8_t(seed >> 23);
        else if (kind == Smooth) v = uint8_t((x * (c + 1) * 3 + y * 2) % 256 / ((x / 40 + y / 30) % 2 + 1));
        else if (kind == Checker) v = (x + y) % 2 ? 255 : 0;
        else v = ((x + 3 * y) / (7 + y % 5)) % 3 == 0 ? 40 : 200;
      }
  return p;
}

class TiffWriter : public tifftest::MachineFixture {
 protected:
  void TearDown() override {
    tiffCompression = TiffNone;
    jpegQuality = 1;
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
  // Writes the pixels with the compression and reads the file back with our reader.
  Bytes roundTrip(const Bytes& pixels, int width, int height, int type, int32_t compression,
                  const std::string& name) {
    Image* image = makeImage(pixels, width, height, type);
    EXPECT_NE(image, nullptr);
    if (image == nullptr) return {};
    tiffCompression = compression;
    errorCode = 0;
    EXPECT_EQ(writeTiff(image, path(name).c_str()), 1) << "errorCode " << errorCode;
    destroyImage(image);
    Image* back = readTiff(path(name).c_str());
    EXPECT_NE(back, nullptr) << "read errorCode " << errorCode;
    if (back == nullptr) return {};
    EXPECT_EQ(back->type, type);
    EXPECT_EQ(back->width, width);
    EXPECT_EQ(back->height, height);
    Bytes got = tifftest::pixelsOf(back);
    destroyImage(back);
    return got;
  }
  static uint32_t get32(const Bytes& b, size_t at) {
    return at + 4 > b.size() ? 0 : uint32_t(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24);
  }
  static uint16_t get16(const Bytes& b, size_t at) { return at + 2 > b.size() ? 0 : uint16_t(b[at] | b[at + 1] << 8); }
  // The directory as tag -> (count, value field).
  static std::vector<std::array<uint32_t, 3>> directory(const Bytes& file) {
    std::vector<std::array<uint32_t, 3>> out;
    const uint32_t at = get32(file, 4);
    for (uint32_t i = 0, n = get16(file, at); i < n; ++i) {
      const size_t e = at + 2 + 12 * i;
      out.push_back({get16(file, e), get32(file, e + 4), get32(file, e + 8)});
    }
    return out;
  }
  static uint32_t tagValue(const Bytes& file, uint32_t tag) {
    for (const auto& e : directory(file))
      if (e[0] == tag) return e[2];
    return ~0u;
  }
};

Bytes thresholded(Bytes p) {
  for (uint8_t& v : p) v = v >= 128 ? 255 : 0;
  return p;
}

TEST_F(TiffWriter, LosslessRoundTrips) {
  struct Case {
    const char* name;
    int type, width, height;
    int32_t compression;
    Picture picture;
  } cases[] = {
      {"g_one_strip.tif", Grey, 53, 37, TiffNone, Noise},       // 1961 bytes: one strip
      {"g_strips.tif", Grey, 300, 100, TiffNone, Noise},        // 27 rows per strip, last one short
      {"rgb_one.tif", Colour, 41, 29, TiffNone, Noise},
      {"rgb_strips.tif", Colour, 333, 50, TiffNone, Noise},     // 8 rows per strip
      {"rgb_wide.tif", Colour, 3000, 5, TiffNone, Noise},       // rows over 8192 bytes: 1 row per strip
      {"g_wide.tif", Grey, 30000, 3, TiffNone, Noise},          // one row per strip
      {"pb_small.tif", Grey, 70, 33, TiffPackBits, Noise},      // bilevel from the threshold
      {"pb_runs.tif", Grey, 501, 90, TiffPackBits, Stripes},    // runs and literals, several strips
      {"pb_tiny.tif", Grey, 9, 4, TiffPackBits, Noise},         // packed rows of 2 bytes
      {"pb_one.tif", Grey, 5, 3, TiffPackBits, Stripes},        // packed rows of 1 byte
      {"cc_small.tif", Grey, 70, 33, TiffCcitt, Noise},
      {"cc_runs.tif", Grey, 501, 90, TiffCcitt, Stripes},
      {"cc_checker.tif", Grey, 77, 20, TiffCcitt, Checker},     // runs of 1, rows that start black
      {"cc_long.tif", Grey, 6000, 2, TiffCcitt, Stripes},       // long runs patched below
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int channels = c.type == Colour ? 3 : 1;
    Bytes pixels = makePixels(c.picture, c.width, c.height, channels);
    if (std::string(c.name) == "cc_long.tif") {
      // Runs past 2560 (two make-ups), exactly 2560 + 64, and a row that starts black.
      std::fill(pixels.begin(), pixels.begin() + 2900, 255);
      std::fill(pixels.begin() + 2900, pixels.begin() + 2900 + 2624, 0);
      std::fill(pixels.begin() + 6000, pixels.begin() + 12000, 0);
      pixels[11999] = 255;
    }
    const Bytes expected = c.compression == TiffNone ? pixels : thresholded(pixels);
    const Bytes got = roundTrip(pixels, c.width, c.height, c.type, c.compression, c.name);
    EXPECT_TRUE(got == expected);
  }
}

TEST_F(TiffWriter, JpegStripsMatchTheJfifEncodingAndStayClose) {
  // With 8 rows per strip the strips hold exactly the blocks of the JFIF scan, so both files
  // decode to the same pixels; and those stay close to the source.
  struct Case {
    int type, width, height, quality;
  } cases[] = {
      {Colour, 1000, 20, 3},  // 8192 / 3000 = 2 rows grow to 8; last strip 4 rows
      {Colour, 77, 45, 1},    // 35 rows -> 32, two strips, width not a multiple of 8
      {Grey, 203, 61, 3},     // 40 rows per strip
      {Grey, 50, 13, 0},      // one strip of 13 rows (not a multiple of 8)
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " type " << c.type);
    const int channels = c.type == Colour ? 3 : 1;
    const Bytes pixels = makePixels(Smooth, c.width, c.height, channels);
    jpegQuality = int16_t(c.quality);
    const Bytes viaTiff = roundTrip(pixels, c.width, c.height, c.type, TiffJpeg, "j.tif");
    ASSERT_EQ(viaTiff.size(), pixels.size());
    double error = 0;
    for (size_t i = 0; i < pixels.size(); ++i) error += std::abs(int(viaTiff[i]) - int(pixels[i]));
    // A broken block order, table or colour conversion gives errors of tens per sample.
    EXPECT_LT(error / double(pixels.size()), c.quality == 0 ? 12.0 : c.quality == 1 ? 8.0 : 5.0);

    uint32_t rows = 0, strips = 0;
    ASSERT_TRUE(tiffStripLayout(c.width, c.height, channels, true, rows, strips));
    if (rows % 8 != 0 && strips > 1) continue;
    Image* image = makeImage(pixels, c.width, c.height, c.type);
    ASSERT_EQ(writeJfif(image, path("j.jpg").c_str()), 1);
    destroyImage(image);
    Image* jfif = readJfif(path("j.jpg").c_str());
    ASSERT_NE(jfif, nullptr);
    EXPECT_TRUE(tifftest::pixelsOf(jfif) == viaTiff);
    destroyImage(jfif);
  }
}

TEST_F(TiffWriter, StripLayout) {
  struct Case {
    uint32_t width, height, samples;
    bool jpeg;
    bool ok;
    uint32_t rows, strips;
  } cases[] = {
      {100, 80, 1, false, true, 80, 1},      // 8000 bytes: one strip of all rows
      {100, 82, 1, false, true, 81, 2},      // 8192 / 100 = 81
      {1000, 20, 3, true, true, 8, 3},       // grows from 2 to 8 rows
      {2666, 16, 3, true, true, 8, 2},       // 2666 x 8 x 3 = 63984, still below 64000
      {2667, 16, 3, true, false, 0, 0},      // 64008: too wide
      {3000, 16, 3, true, false, 0, 0},      // 7 rows would be the most
      {4000, 3000, 3, false, true, 1, 3000}, // a row over 8192 bytes: one row per strip
      {203, 61, 1, true, true, 40, 2},       // 8192 / 203 = 40, a multiple of 8
      {50, 13, 1, true, true, 13, 1},        // 163 rounded to 160, one strip: all 13 rows
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << "x" << c.samples);
    uint32_t rows = 0, strips = 0;
    errorCode = 0;
    EXPECT_EQ(tiffStripLayout(c.width, c.height, c.samples, c.jpeg, rows, strips), c.ok);
    if (!c.ok) {
      EXPECT_EQ(errorCode, ErrTooWideForJpegInTiff);
      continue;
    }
    EXPECT_EQ(rows, c.rows);
    EXPECT_EQ(strips, c.strips);
  }
}

TEST_F(TiffWriter, DirectoryAndFileLayout) {
  struct Case {
    int type, width, height;
    int32_t compression;
    uint32_t bits, photometric, entries;
  } cases[] = {
      {Grey, 40, 30, TiffNone, 8, 1, 13},
      {Colour, 40, 30, TiffNone, 8, 2, 13},
      {Grey, 40, 30, TiffPackBits, 1, 1, 13},
      {Grey, 40, 30, TiffCcitt, 1, 0, 13},  // white runs are 0 bits: "white is zero"
      {Colour, 40, 30, TiffJpeg, 8, 6, 18},
      {Grey, 40, 30, TiffJpeg, 8, 1, 17},
      {Colour, 400, 30, TiffNone, 8, 2, 13},  // several strips: offsets and counts in arrays
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " compression " << c.compression << " width " << c.width);
    const int channels = c.type == Colour ? 3 : 1;
    Image* image = makeImage(makePixels(Smooth, c.width, c.height, channels), c.width, c.height, c.type);
    tiffCompression = c.compression;
    ASSERT_EQ(writeTiff(image, path("d.tif").c_str()), 1);
    destroyImage(image);
    const Bytes file = tifftest::readFile(dir_ / "d.tif");
    ASSERT_GT(file.size(), 8u);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 4), std::string("II\x2a\0", 4));
    const auto entries = directory(file);
    ASSERT_EQ(entries.size(), c.entries);
    for (size_t i = 1; i < entries.size(); ++i) EXPECT_LT(entries[i - 1][0], entries[i][0]);
    EXPECT_EQ(get32(file, 4) % 2, 0u);
    EXPECT_EQ(get32(file, get32(file, 4) + 2 + 12 * c.entries), 0u);  // no further directory
    EXPECT_EQ(tagValue(file, 256), uint32_t(c.width));
    EXPECT_EQ(tagValue(file, 258), c.bits);
    EXPECT_EQ(tagValue(file, 259), uint32_t(c.compression));
    EXPECT_EQ(tagValue(file, 262), c.photometric);
    EXPECT_EQ(tagValue(file, 296), 2u);
    // YCbCr strips say that they are not subsampled: two SHORTs of 1 (absent otherwise).
    EXPECT_EQ(tagValue(file, 530), c.photometric == 6 ? 0x00010001u : ~0u);
    const uint32_t resolution = tagValue(file, 282);
    EXPECT_EQ(get32(file, resolution), 300u);
    EXPECT_EQ(get32(file, resolution + 4), 1u);
    uint32_t rows = 0, strips = 0;
    tiffStripLayout(c.width, c.height, channels, c.compression == TiffJpeg, rows, strips);
    EXPECT_EQ(tagValue(file, 278), rows);
    if (strips == 1) {
      EXPECT_EQ(tagValue(file, 273), 8u);
      EXPECT_EQ(tagValue(file, 278), uint32_t(c.height));
      // The strip runs from 8 to just before the (even) end of the data.
      EXPECT_LE(8 + tagValue(file, 279), file.size());
    } else {
      const uint32_t offsets = tagValue(file, 273), counts = tagValue(file, 279);
      uint32_t expected = 8;
      for (uint32_t i = 0; i < strips; ++i) {
        EXPECT_EQ(get32(file, offsets + 4 * i), expected);
        expected += get32(file, counts + 4 * i);
      }
    }
  }
}

TEST_F(TiffWriter, PeersReadWhatWeWrite) {
  if (!tifftest::haveTool("tiffinfo") || !tifftest::haveTool("tiffcp")) GTEST_SKIP() << "libtiff tools missing";
  struct Case {
    const char* name;
    int type, width, height;
    int32_t compression;
  } cases[] = {
      {"grey", Grey, 53, 37, TiffNone},      {"greys", Grey, 300, 100, TiffNone},
      {"rgb", Colour, 41, 29, TiffNone},     {"rgbs", Colour, 333, 50, TiffNone},
      {"pb", Grey, 501, 90, TiffPackBits},   {"cc", Grey, 501, 90, TiffCcitt},
      {"pbn", Grey, 70, 33, TiffPackBits},   {"ccn", Grey, 70, 33, TiffCcitt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int channels = c.type == Colour ? 3 : 1;
    const Bytes pixels = makePixels(std::string(c.name).back() == 'n' ? Noise : Stripes, c.width, c.height, channels);
    Image* image = makeImage(pixels, c.width, c.height, c.type);
    tiffCompression = c.compression;
    ASSERT_EQ(writeTiff(image, path(std::string(c.name) + ".tif").c_str()), 1);
    destroyImage(image);
    const Bytes expected = c.compression == TiffNone ? pixels : thresholded(pixels);
    tifftest::writeFile(dir_ / (std::string(c.name) + ".raw"), expected);
    const std::string n = c.name;
    // tiffinfo -D decodes every strip and complains about anything out of order.
    EXPECT_TRUE(tifftest::runShell(dir_, "tiffinfo -D " + n + ".tif > " + n + ".info 2>&1 && ! grep -qi -e error -e warning " + n + ".info"));
    EXPECT_TRUE(tifftest::runShell(dir_, "tiffcp -c none " + n + ".tif " + n + "_cp.tif"));
  }
  if (!std::filesystem::exists("/usr/bin/python3")) GTEST_SKIP() << "no system Python";
  // Pillow (and through tiffcp, libtiff) must see the same pixels as our source.
  ASSERT_TRUE(tifftest::runPython(dir_, R"PY(
import numpy as np
from PIL import Image
bad = []
for n in ['grey', 'greys', 'rgb', 'rgbs', 'pb', 'cc', 'pbn', 'ccn']:
    want = np.frombuffer(open(n + '.raw', 'rb').read(), np.uint8)
    for f in (n + '.tif', n + '_cp.tif'):
        im = Image.open(f)
        im = im.convert('L') if im.mode in ('1', 'L') else im.convert('RGB')
        got = np.asarray(im).reshape(-1)
        if got.shape != want.shape or (got != want).any():
            bad.append(f)
if bad:
    raise SystemExit('differ: ' + ' '.join(bad))
)PY")) << tifftest::readFile(dir_ / "peer.log").data();
}

// Our JPEG strips as libtiff (tiffcp) and Pillow decode them: the same picture as our reader gets
// (decoders may round apart by a level), for colour (whose 1 x 1 sampling the directory must
// state) and grey, one strip and several. tiffcp keeps colour as YCbCr, which tiff2rgba turns
// into RGB for Pillow; Pillow opens no grey file of this compression, so grey goes through tiffcp.
TEST_F(TiffWriter, PeersDecodeOurJpegStrips) {
  if (!tifftest::haveTool("tiffcp") || !tifftest::haveTool("tiff2rgba")) GTEST_SKIP() << "libtiff tools missing";
  if (!std::filesystem::exists("/usr/bin/python3")) GTEST_SKIP() << "no system Python";
  struct Case {
    const char* name;
    int type, width, height;
  } cases[] = {
      {"jc", Colour, 77, 45}, {"jcs", Colour, 1000, 20}, {"jg", Grey, 203, 61}, {"jgs", Grey, 50, 13},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int channels = c.type == Colour ? 3 : 1;
    jpegQuality = 3;
    const Bytes ours = roundTrip(makePixels(Smooth, c.width, c.height, channels), c.width, c.height, c.type, TiffJpeg,
                                 std::string(c.name) + ".tif");
    ASSERT_FALSE(ours.empty());
    tifftest::writeFile(dir_ / (std::string(c.name) + ".raw"), ours);
    const std::string n = c.name;
    EXPECT_TRUE(tifftest::runShell(dir_, "tiffcp -c none " + n + ".tif " + n + "_cp.tif"));
    if (c.type == Colour) {
      EXPECT_TRUE(tifftest::runShell(dir_, "tiff2rgba -c none " + n + "_cp.tif " + n + "_rgb.tif"));
    }
  }
  ASSERT_TRUE(tifftest::runPython(dir_, R"PY(
import numpy as np
from PIL import Image
bad = []
for n in ['jc', 'jcs', 'jg', 'jgs']:
    want = np.frombuffer(open(n + '.raw', 'rb').read(), np.uint8).astype(int)
    for f in (n + '.tif', n + '_rgb.tif') if n.startswith('jc') else (n + '_cp.tif',):
        im = Image.open(f)
        im = im.convert('RGB') if n.startswith('jc') else im.convert('L')
        got = np.asarray(im).reshape(-1).astype(int)
        if got.shape != want.shape:
            bad.append('%s size %s' % (f, im.size))
            continue
        d = np.abs(got - want)
        if d.mean() > 0.5 or d.max() > 2:
            bad.append('%s mean %.2f max %d' % (f, d.mean(), d.max()))
if bad:
    raise SystemExit('differ: ' + ', '.join(bad))
)PY")) << tifftest::readFile(dir_ / "peer.log").data();
}

// Progress hook that asks for an abort at the first step.
bool abortNow(int32_t) { return true; }

TEST_F(TiffWriter, FailuresKeepTheOldFile) {
  const Bytes old = {'o', 'l', 'd'};
  struct Case {
    const char* what;
    int type, width, height;
    int32_t compression;
    Picture picture;
    int16_t quality;
    int result;
    int16_t code;
    bool abort;
    uint32_t freeKb;  // ~0u: no limit
  } cases[] = {
      {"overlay type", GreyOverlay, 20, 20, TiffNone, Noise, 1, 0, ErrUnsupportedType, false, ~0u},
      {"rgb packbits", Colour, 20, 20, TiffPackBits, Noise, 1, 0, ErrUnsupportedType, false, ~0u},
      {"lzw", Grey, 20, 20, 5, Noise, 1, 0, ErrUnsupportedType, false, ~0u},
      {"too wide jpeg", Colour, 3000, 8, TiffJpeg, Noise, 1, 0, ErrTooWideForJpegInTiff, false, ~0u},
      {"jpeg strip over 32 KB", Colour, 2000, 16, TiffJpeg, Noise, 10, 0, ErrFileWrite, false, ~0u},
      {"ccitt strip over 16 KB", Grey, 40000, 1, TiffCcitt, Checker, 1, 0, ErrFileWrite, false, ~0u},
      {"disk full", Colour, 400, 300, TiffNone, Noise, 1, 0, ErrFileWrite, false, 100},
      {"disk full jpeg", Colour, 400, 300, TiffJpeg, Noise, 1, 0, ErrFileWrite, false, 20},
      {"abort", Grey, 300, 100, TiffNone, Noise, 1, 1, ErrAborted, true, ~0u},
      {"abort ccitt", Grey, 300, 100, TiffCcitt, Noise, 1, 1, ErrAborted, true, ~0u},
      {"abort jpeg", Colour, 300, 100, TiffJpeg, Smooth, 1, 1, ErrAborted, true, ~0u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int channels = c.type == Colour ? 3 : c.type == GreyOverlay ? 2 : 1;
    Image* image = makeImage(makePixels(c.picture, c.width, c.height, channels), c.width, c.height, c.type);
    ASSERT_NE(image, nullptr);
    tifftest::writeFile(dir_ / "old.tif", old);
    tiffCompression = c.compression;
    jpegQuality = c.quality;
    const ProgressHooks previous =
        installProgressHooks(ProgressHooks{nullptr, c.abort ? abortNow : nullptr, nullptr, nullptr});
    scope_->get().dos().setFreeSpaceLimit(2, c.freeKb);
    errorCode = 0;
    EXPECT_EQ(writeTiff(image, path("old.tif").c_str()), c.result);
    EXPECT_EQ(errorCode, c.code);
    scope_->get().dos().setFreeSpaceLimit(2, ~0u);
    installProgressHooks(previous);
    destroyImage(image);
    EXPECT_TRUE(tifftest::readFile(dir_ / "old.tif") == old);
    // No temporary file is left beside it.
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) files += entry.is_regular_file();
    EXPECT_EQ(files, 1);
  }
}

TEST_F(TiffWriter, AbortedOrFailedNewFileLeavesNothing) {
  Image* image = makeImage(makePixels(Noise, 300, 100, 1), 300, 100, Grey);
  const ProgressHooks previous = installProgressHooks(ProgressHooks{nullptr, abortNow, nullptr, nullptr});
  EXPECT_EQ(writeTiff(image, path("new.tif").c_str()), 1);
  EXPECT_EQ(errorCode, ErrAborted);
  installProgressHooks(previous);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "new.tif"));
  errorCode = 0;
  EXPECT_EQ(writeTiff(image, path("missing/new.tif").c_str()), 0);  // folder does not exist
  EXPECT_EQ(errorCode, ErrFileWrite);
  destroyImage(image);
}

// The committed logo (made by bench/make_logo with this writer; run it again after changing the
// drawing): the desktop shows a 512-pixel-wide logo only, and recolours zero and non-zero bytes.
TEST_F(TiffWriter, LogoFileReads) {
  Image* logo = readTiff((std::string(VM_SOURCE_DIR) + "/data/vmorph.lgo").c_str());
  ASSERT_NE(logo, nullptr) << errorCode;
  EXPECT_EQ(logo->width, 512);
  EXPECT_EQ(logo->type, Grey);
  const Bytes pixels = tifftest::pixelsOf(logo);
  destroyImage(logo);
  const size_t ink = size_t(std::count(pixels.begin(), pixels.end(), 255));
  EXPECT_EQ(ink + size_t(std::count(pixels.begin(), pixels.end(), 0)), pixels.size());
  EXPECT_GT(ink, pixels.size() / 10);
  EXPECT_LT(ink, pixels.size() / 2);
}

}  // namespace
