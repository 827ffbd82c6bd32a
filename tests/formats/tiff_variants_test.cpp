// The TIFF variants beyond plain little-endian strips: LZW (with the horizontal predictor),
// Deflate, big-endian files, tiles, 16-bit samples and an alpha sample. Peer files are made in
// the run by Pillow and tiffcp, and the pixels expected are what Pillow reads (16-bit samples
// rounded to 8); damaged streams and sound files of kinds still not read are refused with their
// own messages, and no image or storage is left behind.
#include <zlib.h>

#include "formats/tiff_reader.h"
#include "platform/xms.h"
#include "store/progress.h"
#include "tiff_fixture.h"

namespace {
using tifftest::Bytes;
using tifftest::TiffBuilder;

// The sources and, for every file, NAME.raw with the bytes expected: Pillow's own reading of
// the file, 16-bit samples rounded to bytes (Pillow keeps only the high byte of 16-bit RGB, so
// those files are made here from known samples and their rounding is expected instead).
const char* const kPillowScript = R"PY(
import numpy as np, struct
from PIL import Image
rng = np.random.default_rng(11)
grey = rng.integers(0, 256, (37, 53), dtype=np.uint8)
grey[:, :20] = 90                       # runs for the coders to find
rgb = rng.integers(0, 256, (29, 41, 3), dtype=np.uint8)
rgb[10:20] = (12, 200, 7)
Image.fromarray(grey).save('grey.tif')
Image.fromarray(rgb).save('rgb.tif')
# Noise of 300 x 300 RGB in one strip: its LZW strip is far above 32 KB.
Image.fromarray(rng.integers(0, 256, (300, 300, 3), dtype=np.uint8)).save('noise.tif')
# Pillow's PackBits strips of noise are near 64 KB each.
Image.fromarray(rng.integers(0, 256, (300, 300, 3), dtype=np.uint8)).save('noise_packbits.tif', compression='packbits')
Image.fromarray(rng.integers(0, 256, (300, 300), dtype=np.uint8)).save('grey_packbits.tif', compression='packbits')
def round16(a):
    return ((a.astype(np.uint32) * 255 + 32767) // 65535).astype(np.uint8)
g16 = rng.integers(0, 65536, (23, 31), dtype=np.uint16)
g16[0, :6] = [0, 128, 129, 385, 65407, 65535]    # rounding at the edges of levels
Image.fromarray(g16, 'I;16').save('grey16.tif')
Image.fromarray(g16, 'I;16').save('grey16_lzw.tif', compression='tiff_lzw')
rgba = rng.integers(0, 256, (19, 27, 4), dtype=np.uint8)
Image.fromarray(rgba, 'RGBA').save('rgba.tif')
Image.fromarray(rgba, 'RGBA').save('rgba_zip.tif', compression='tiff_adobe_deflate')
la = rng.integers(0, 256, (17, 22, 2), dtype=np.uint8)
Image.fromarray(la, 'LA').save('la.tif')
# 16-bit RGB with an alpha sample, uncompressed little-endian, written here.
c16 = rng.integers(0, 65536, (13, 18, 4), dtype=np.uint16)
h, w = c16.shape[:2]
data = c16.astype('<u2').tobytes()
entries = [(256, 3, 1, w), (257, 3, 1, h), (258, 3, 4, 8 + len(data)), (259, 3, 1, 1), (262, 3, 1, 2),
           (273, 4, 1, 8), (277, 3, 1, 4), (278, 3, 1, h), (279, 4, 1, len(data)), (338, 3, 1, 2)]
ifd = 8 + len(data) + 8
out = b'II*\0' + struct.pack('<I', ifd) + data + struct.pack('<4H', 16, 16, 16, 16)
out += struct.pack('<H', len(entries))
for tag, typ, count, value in entries:
    out += struct.pack('<HHI', tag, typ, count) + (struct.pack('<HH', value, 0) if typ == 3 and tag != 258 else struct.pack('<I', value))
out += b'\0\0\0\0'
open('rgba16.tif', 'wb').write(out)
open('rgba16.expect', 'wb').write(round16(c16).tobytes())
)PY";

// Writes NAME.raw for NAME.tif from what Pillow reads.
const char* const kExpectScript = R"PY(
import sys, numpy as np
from PIL import Image
for name in sys.argv[1:]:
    im = Image.open(name + '.tif')
    a = np.array(im)
    if a.dtype == np.uint16 or im.mode.startswith('I;16'):
        a = ((a.astype(np.uint32) * 255 + 32767) // 65535).astype(np.uint8)
    open(name + '.raw', 'wb').write(a.astype(np.uint8).tobytes())
)PY";

class TiffVariantsTest : public tifftest::MachineFixture {
 protected:
  using Result = tifftest::ReadResult;
  Result load(const std::string& file) {
    const Result r = tifftest::readResult(path(file), readTiff);
    EXPECT_EQ(scope_->get().xms().handlesInUse(), 0u) << file;
    return r;
  }
  Result load(const Bytes& bytes) {
    tifftest::writeFile(dir_ / "t.tif", bytes);
    return load(std::string("t.tif"));
  }
  bool peers() {
    return tifftest::haveTool("tiffcp") && tifftest::runPython(dir_, kPillowScript);
  }
  bool shell(const std::string& command) { return tifftest::runShell(dir_, command); }
};

TEST_F(TiffVariantsTest, PeerFilesLoadWithThePixelsPillowReads) {
  if (!peers()) GTEST_SKIP() << "tiffcp, Pillow or numpy is not available";
  struct Case {
    const char* name;
    const char* command;  // how the file is made from the sources, or null for Pillow's own
    int type;
  } cases[] = {
      {"grey_lzw", "tiffcp -c lzw grey.tif grey_lzw.tif", Grey},
      {"grey_lzw2", "tiffcp -c lzw:2 -r 5 grey.tif grey_lzw2.tif", Grey},
      {"rgb_lzw2", "tiffcp -c lzw:2 rgb.tif rgb_lzw2.tif", Colour},
      {"grey_zip", "tiffcp -c zip grey.tif grey_zip.tif", Grey},
      {"rgb_zip2", "tiffcp -c zip:2 -r 4 rgb.tif rgb_zip2.tif", Colour},
      {"rgb_big", "tiffcp -B rgb.tif rgb_big.tif", Colour},
      {"rgb_big_lzw2", "tiffcp -B -c lzw:2 rgb.tif rgb_big_lzw2.tif", Colour},
      // Tiles of 16 x 16: the last column and row of tiles run past the picture.
      {"grey_tiled", "tiffcp -t -w 16 -l 16 grey.tif grey_tiled.tif", Grey},
      {"rgb_tiled_zip", "tiffcp -t -w 32 -l 16 -c zip:2 rgb.tif rgb_tiled_zip.tif", Colour},
      {"rgb_planar_lzw", "tiffcp -p separate -c lzw:2 -r 7 rgb.tif rgb_planar_lzw.tif", Colour},
      {"rgb_tiled_planar", "tiffcp -t -w 16 -l 16 -p separate -c lzw rgb.tif rgb_tiled_planar.tif", Colour},
      {"noise_lzw", "tiffcp -c lzw -r 300 noise.tif noise_lzw.tif", Colour},
      {"noise_zip", "tiffcp -c zip -r 300 noise.tif noise_zip.tif", Colour},
      {"noise_packbits", nullptr, Colour},
      {"grey_packbits", nullptr, Grey},
      {"grey16", nullptr, Grey},
      {"grey16_lzw", nullptr, Grey},
      {"grey16_big_lzw2", "tiffcp -B -c lzw:2 grey16.tif grey16_big_lzw2.tif", Grey},
      {"grey16_tiled_zip2", "tiffcp -t -w 16 -l 16 -c zip:2 grey16.tif grey16_tiled_zip2.tif", Grey},
      {"rgba", nullptr, ColourOverlay},
      {"rgba_zip", nullptr, ColourOverlay},
      {"rgba_big_tiled", "tiffcp -B -t -w 16 -l 16 -c lzw:2 rgba.tif rgba_big_tiled.tif", ColourOverlay},
      {"la", nullptr, GreyOverlay},
  };
  std::string names;
  for (const Case& c : cases) {
    if (c.command != nullptr) {
      ASSERT_TRUE(shell(c.command)) << c.command;
    }
    names += std::string(" ") + c.name;
  }
  std::ofstream(dir_ / "expect.py") << kExpectScript;
  ASSERT_TRUE(shell("/usr/bin/python3 expect.py" + names));
  // The strips of noise are one strip each, far above 32 KB.
  ASSERT_GT(std::filesystem::file_size(dir_ / "noise_lzw.tif"), 100000u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result r = load(std::string(c.name) + ".tif");
    ASSERT_EQ(r.code, 0);
    EXPECT_EQ(r.type, c.type);
    EXPECT_TRUE(r.pixels == tifftest::readFile(dir_ / (std::string(c.name) + ".raw")));
  }
  // 16-bit RGB with alpha: Pillow keeps only the high bytes of such samples, so the rounding of
  // the samples written is expected.
  for (const char* command : {"cp rgba16.tif rgba16_plain.tif", "tiffcp -B -c zip:2 rgba16.tif rgba16_big_zip2.tif",
                              "tiffcp -t -w 16 -l 16 -c lzw:2 rgba16.tif rgba16_tiled_lzw2.tif"}) {
    SCOPED_TRACE(command);
    ASSERT_TRUE(shell(command));
    const std::string file = std::string(command).substr(std::string(command).rfind(' ') + 1);
    const Result r = load(file);
    ASSERT_EQ(r.code, 0);
    EXPECT_EQ(r.type, ColourOverlay);
    EXPECT_TRUE(r.pixels == tifftest::readFile(dir_ / "rgba16.expect"));
  }
}

// The same file with its strips made tiles: StripOffsets and StripByteCounts renamed.
Bytes asTiles(Bytes file) {
  const uint32_t directory = uint32_t(file[4] | file[5] << 8 | file[6] << 16 | file[7] << 24);
  const uint32_t count = uint32_t(file[directory] | file[directory + 1] << 8);
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t* tag = &file[directory + 2 + 12 * i];
    const uint16_t value = uint16_t(tag[0] | tag[1] << 8);
    if (value == 273 || value == 279) {
      const uint16_t renamed = value == 273 ? 324 : 325;
      tag[0] = uint8_t(renamed);
      tag[1] = uint8_t(renamed >> 8);
    }
  }
  return file;
}

// A grey file of w x h 8-bit pixels in the given coding, the strips given.
TiffBuilder grey(uint16_t w, uint16_t h, uint16_t compression, uint16_t bits = 8) {
  TiffBuilder b;
  b.shortTag(256, {w}).shortTag(257, {h}).shortTag(258, {bits}).shortTag(259, {compression}).shortTag(262, {1});
  return b;
}

// TIFF LZW codes of the given widths, most significant bit first.
Bytes lzwCodes(const std::vector<std::pair<uint32_t, int>>& codes) {
  Bytes out;
  uint32_t acc = 0;
  int bits = 0;
  for (auto [code, width] : codes) {
    acc = acc << width | code;
    bits += width;
    while (bits >= 8) {
      out.push_back(uint8_t(acc >> (bits - 8)));
      bits -= 8;
    }
  }
  if (bits > 0) out.push_back(uint8_t(acc << (8 - bits)));
  return out;
}

Bytes deflate(const Bytes& data) {
  uLongf length = compressBound(uLong(data.size()));
  Bytes out(length);
  EXPECT_EQ(compress2(out.data(), &length, data.data(), uLong(data.size()), 9), Z_OK);
  out.resize(length);
  return out;
}

// Hand-made files of the samples and layouts peers rarely write: the rows as expected.
TEST_F(TiffVariantsTest, SamplesAndExtraSamples) {
  // Big-endian 16-bit grey, uncompressed: the header and every value in Motorola order.
  Bytes big = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 7};
  auto entry = [&big](uint16_t tag, uint16_t type, uint32_t value) {
    big.insert(big.end(), {uint8_t(tag >> 8), uint8_t(tag), 0, uint8_t(type), 0, 0, 0, 1});
    if (type == 3) big.insert(big.end(), {uint8_t(value >> 8), uint8_t(value), 0, 0});
    else big.insert(big.end(), {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)});
  };
  entry(256, 3, 3);
  entry(257, 3, 1);
  entry(258, 3, 16);
  entry(259, 3, 1);
  entry(262, 3, 0);  // white is zero: the rounded levels are inverted
  entry(273, 4, 8 + 2 + 7 * 12 + 4);
  entry(279, 4, 6);
  big.insert(big.end(), {0, 0, 0, 0, 0x00, 0x80, 0x01, 0x81, 0xFF, 0xFF});
  Bytes longPackBits(32768, 0x80);  // no-ops, then a run of four
  longPackBits[32766] = 0xFD;
  longPackBits[32767] = 42;
  struct Case {
    const char* what;
    Bytes file;
    int type;
    Bytes pixels;
  } cases[] = {
      {"big-endian 16-bit grey, white zero", big, Grey, {255, 255 - 1, 0}},
      {"RGB and an extra sample of no stated meaning", grey(2, 1, 1).shortTag(262, {2}).shortTag(277, {4}).strips({{1, 2, 3, 4, 5, 6, 7, 8}}).build(),
       Colour, {1, 2, 3, 5, 6, 7}},
      {"grey and an unspecified extra sample", grey(2, 1, 1).shortTag(277, {2}).strips({{9, 1, 8, 2}}).build(), Grey, {9, 8}},
      {"RGB with associated alpha", grey(3, 1, 1).shortTag(262, {2}).shortTag(277, {4}).shortTag(338, {1})
           .strips({{50, 100, 0, 128, 10, 20, 30, 0, 200, 200, 200, 255}}).build(),
       ColourOverlay, {99, 199, 0, 128, 0, 0, 0, 0, 200, 200, 200, 255}},
      {"grey with unassociated alpha, planar", grey(2, 1, 1).shortTag(277, {2}).shortTag(284, {2}).shortTag(338, {2})
           .shortTag(278, {1}).strips({{7, 8}, {0, 255}}).build(),
       GreyOverlay, {7, 0, 8, 255}},
      {"Deflate with the predictor on 16-bit samples", grey(3, 1, 8, 16).shortTag(317, {2})
           .strips({deflate({0x01, 0x01, 0x01, 0x01, 0x01, 0x01})}).build(),
       Grey, {1, 2, 3}},
      {"a Deflate strip holding far more than its rows", grey(4, 1, 8).strips({deflate(Bytes(50'000'000, 7))}).build(),
       Grey, {7, 7, 7, 7}},
      {"a PackBits strip of 32 KB, read in pieces", grey(4, 1, 32773).strips({longPackBits}).build(), Grey, {42, 42, 42, 42}},
      {"PackBits rows of RGB", grey(3, 2, 32773).shortTag(262, {2}).shortTag(277, {3}).strips({{0xF8, 5, 0x02, 1, 2, 3, 0xFB, 9}}).build(),
       Colour, {5, 5, 5, 5, 5, 5, 5, 5, 5, 1, 2, 3, 9, 9, 9, 9, 9, 9}},
      {"LZW ending without End once the rows are full", grey(3, 1, 5).strips({lzwCodes({{256, 9}, {1, 9}, {2, 9}, {3, 9}})}).build(),
       Grey, {1, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Result r = load(c.file);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.type, c.type);
    EXPECT_EQ(r.pixels, c.pixels);
  }
}

int32_t rowsFilled = 0;
bool countRows(int32_t steps) {
  rowsFilled += steps;
  return false;
}

// Damaged codes and streams: the file's fault is named, no row is filled past the data, and
// nothing is left behind. The bomb is a file of a few KB that declares 65535 x 65535 pixels
// coded in Deflate: it is refused before an image is made (tests/time_limits.cmake bounds it).
TEST_F(TiffVariantsTest, DamagedStreamsAreRefused) {
  const Bytes bomb = grey(65535, 65535, 8).strips({deflate(Bytes(4'000'000, 0))}).build();
  ASSERT_LT(bomb.size(), 10000u);
  const Bytes whole = deflate(Bytes(10000, 3));
  ASSERT_GT(whole.size(), 12u);
  Bytes tiled = grey(32, 32, 1)
                    .longTag(322, {16}).longTag(323, {16})
                    .longTag(324, {8, 8 + 256, 8 + 512, 8 + 768})
                    .longTag(325, {256, 256, 256, 256})
                    .build();
  const ProgressHooks previous = installProgressHooks(ProgressHooks{nullptr, countRows, nullptr, nullptr});
  struct Case {
    const char* what;
    Bytes file;
    int code;
  } cases[] = {
      {"an LZW code past the table", grey(4, 2, 5).strips({lzwCodes({{256, 9}, {65, 9}, {300, 9}, {257, 9}})}).build(), ErrBadFormat},
      {"an LZW code that is no byte after a Clear", grey(4, 1, 5).strips({lzwCodes({{256, 9}, {258, 9}, {257, 9}})}).build(), ErrBadFormat},
      {"LZW codes that end before the rows", grey(8, 8, 5).strips({lzwCodes({{256, 9}, {65, 9}, {66, 9}})}).build(), ErrBadFormat},
      {"LZW End before the rows are full", grey(4, 2, 5).strips({lzwCodes({{256, 9}, {65, 9}, {257, 9}, {66, 9}})}).build(), ErrBadFormat},
      {"LZW of only Clear codes", grey(4, 1, 5).strips({lzwCodes(std::vector<std::pair<uint32_t, int>>(60, {256, 9}))}).build(), ErrBadFormat},
      {"a Deflate stream cut short", grey(100, 100, 8).strips({Bytes(whole.begin(), whole.begin() + 12)}).build(), ErrBadFormat},
      {"a Deflate stream of garbage", grey(4, 1, 8).strips({{0x78, 0x9C, 0xFF, 0xFF, 0xFF, 0xFF}}).build(), ErrBadFormat},
      {"a Deflate bomb declaring 65535 x 65535", bomb, ErrBadFormat},
      {"tiles past the end of the file", tiled, ErrFileRead},
      {"too few tiles for the picture", asTiles(grey(32, 32, 1).longTag(322, {16}).longTag(323, {16}).strips({Bytes(256, 1)}).build()), ErrBadFormat},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rowsFilled = 0;
    const Result r = load(c.file);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.type, 0);
    EXPECT_LT(rowsFilled, 100);
  }
  installProgressHooks(previous);
}

// Sound files of kinds the reader does not decode say so, never that they are damaged.
TEST_F(TiffVariantsTest, KindsNotReadAreSubFormats) {
  Bytes bigTiff = {'I', 'I', 43, 0, 8, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0};
  const Bytes row = {1, 2, 3, 4};
  struct Case {
    const char* what;
    Bytes file;
  } cases[] = {
      {"Group 3 fax", grey(4, 1, 3, 1).strips({row}).build()},
      {"Group 4 fax", grey(4, 1, 4, 1).strips({row}).build()},
      {"the newer JPEG", grey(4, 1, 7).strips({row}).build()},
      {"old-style JPEG with a whole stream", grey(4, 1, 6).longTag(513, {8}).strips({row}).build()},
      {"CMYK", grey(1, 1, 1).shortTag(262, {5}).shortTag(277, {4}).strips({row}).build()},
      {"floating-point samples", grey(1, 1, 1, 32).shortTag(339, {3}).strips({row}).build()},
      {"the floating-point predictor", grey(4, 1, 5).shortTag(317, {3}).strips({row}).build()},
      {"12-bit grey", grey(2, 1, 1, 12).strips({row}).build()},
      {"BigTIFF", bigTiff},
      {"CCITT tiles", asTiles(grey(16, 16, 2, 1).longTag(322, {16}).longTag(323, {16}).strips({row}).build())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Result r = load(c.file);
    EXPECT_EQ(r.code, ErrSubFormat);
    EXPECT_EQ(r.type, 0);
  }
}

bool abortAtFifth(int32_t) { return ++rowsFilled >= 5; }

// Esc while LZW rows or tiles are filled: no image, the silent code, nothing left behind.
TEST_F(TiffVariantsTest, EscStopsTheNewCodings) {
  std::vector<std::pair<uint32_t, int>> literals = {{256, 9}};
  for (int k = 0; k < 64; ++k) literals.push_back({uint32_t(k), 9});
  literals.push_back({257, 9});
  const Bytes lzw = grey(8, 8, 5).strips({lzwCodes(literals)}).build();
  const Bytes tiles = asTiles(grey(16, 32, 1).longTag(322, {16}).longTag(323, {16})
                                  .strips({Bytes(256, 9), Bytes(256, 9)}).build());
  const ProgressHooks previous = installProgressHooks(ProgressHooks{nullptr, abortAtFifth, nullptr, nullptr});
  for (const Bytes& file : {lzw, tiles}) {
    rowsFilled = 0;
    const Result r = load(file);
    EXPECT_EQ(r.code, ErrAborted);
    EXPECT_EQ(r.type, 0);
    EXPECT_EQ(rowsFilled, 5);
  }
  installProgressHooks(previous);
}
}  // namespace
