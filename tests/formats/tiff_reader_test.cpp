// The TIFF reader over small hand-made files: what the directory may leave out, how strips are
// counted, the kinds of image, and every refusal with its code.
#include "formats/tiff_reader.h"

#include "platform/xms.h"
#include "store/progress.h"
#include "tiff_fixture.h"

namespace {
using tifftest::Bytes;
using tifftest::TiffBuilder;

class TiffReaderTest : public tifftest::MachineFixture {
 protected:
  // Reads bytes written to a scratch file; the image's type and pixels, or errorCode.
  using Result = tifftest::ReadResult;
  Result load(const Bytes& file, const char* name = "t.tif") {
    tifftest::writeFile(dir_ / name, file);
    return tifftest::readResult(path(name), readTiff);
  }
};

// A grey file of w x h pixels and the given strips, the usual tags present.
TiffBuilder grey(uint16_t w, uint16_t h, uint16_t bits = 8, uint16_t compression = 1, uint16_t photometric = 1) {
  TiffBuilder b;
  b.shortTag(256, {w}).shortTag(257, {h}).shortTag(258, {bits}).shortTag(259, {compression}).shortTag(262, {photometric});
  return b;
}

Bytes seq(size_t n, uint8_t start = 0) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(start + i);
  return b;
}

TEST_F(TiffReaderTest, StripsAndTheTagsThatMayBeMissing) {
  const Bytes pixels = seq(12, 100);  // 4 x 3
  struct Case {
    const char* what;
    Bytes file;
  } cases[] = {
      {"no RowsPerStrip, one strip", grey(4, 3).strips({pixels}).build()},
      {"no StripByteCounts, a single strip", grey(4, 3).strips({pixels}, false).build()},
      {"RowsPerStrip far above the height", grey(4, 3).longTag(278, {0xFFFFFFFF}).strips({pixels}).build()},
      {"strips of 2 rows, the last of 1", grey(4, 3).shortTag(278, {2}).strips({seq(8, 100), seq(4, 108)}).build()},
      {"strips of 1 row", grey(4, 3).shortTag(278, {1}).strips({seq(4, 100), seq(4, 104), seq(4, 108)}).build()},
      {"more strips than rows need", grey(4, 3).shortTag(278, {3}).strips({pixels, seq(5)}).build()},
  };
  for (const Case& c : cases) {
    const Result r = load(c.file);
    EXPECT_EQ(r.code, 0) << c.what;
    EXPECT_EQ(r.type, Grey) << c.what;
    EXPECT_EQ(r.width, 4) << c.what;
    EXPECT_EQ(r.height, 3) << c.what;
    EXPECT_EQ(r.pixels, pixels) << c.what;
  }
}

// One StripByteCounts value for many strips counts for each, the last scaled to its rows: a
// PackBits last strip shorter than the others would otherwise be read past its data.
TEST_F(TiffReaderTest, OneByteCountForManyStrips) {
  // 2 x 5 pixels, 2 rows per strip; each row is one repeat code (2 bytes), so full strips are
  // 4 bytes and the last (1 row) is 2.
  const Bytes strip1 = {0xFF, 10, 0xFF, 20}, strip2 = {0xFF, 30, 0xFF, 40}, strip3 = {0xFF, 50};
  TiffBuilder b = grey(2, 5, 8, 32773);
  b.shortTag(278, {2}).longTag(279, {4}).strips({strip1, strip2, strip3});
  const Result r = load(b.build());
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(r.pixels, (Bytes{10, 10, 20, 20, 30, 30, 40, 40, 50, 50}));
}

TEST_F(TiffReaderTest, KindsOfImage) {
  // Colour map of 16 entries: red = i * 4096, green = 65535 - i * 4096, blue = i * 2048.
  std::vector<uint16_t> map16;
  for (int ch = 0; ch < 3; ++ch)
    for (int i = 0; i < 16; ++i) map16.push_back(uint16_t(ch == 0 ? i * 4096 : ch == 1 ? 65535 - i * 4096 : 0x0800 * i));
  std::vector<uint16_t> map256(768, 0);
  for (int i = 0; i < 256; ++i) map256[i] = map256[256 + i] = map256[512 + i] = uint16_t(i << 8 | 0x77);
  map256[5] = 0xAB00;  // index 5 has red 0xAB
  struct Case {
    const char* what;
    Bytes file;
    int type;
    Bytes pixels;
  } cases[] = {
      {"1-bit: a set bit is white", grey(10, 1, 1).strips({{0xA5, 0x40}}).build(), Grey,
       {255, 0, 255, 0, 0, 255, 0, 255, 0, 255}},
      {"1-bit, photometric 0: a set bit is black", grey(10, 1, 1, 1, 0).strips({{0xA5, 0x40}}).build(), Grey,
       {0, 255, 0, 255, 255, 0, 255, 0, 255, 0}},
      {"8-bit grey, photometric 0: white is zero", grey(3, 1, 8, 1, 0).strips({{0, 100, 255}}).build(), Grey,
       {255, 155, 0}},
      {"no BitsPerSample: 1 bit", TiffBuilder().shortTag(256, {4}).shortTag(257, {1}).strips({{0x60}}).build(), Grey,
       {0, 255, 255, 0}},
      {"4-bit grey scales by 17", grey(3, 2, 4).strips({{0x0F, 0x10, 0x8A, 0x50}}).build(), Grey,
       {0, 255, 17, 136, 170, 85}},
      {"8-bit palette to RGB", grey(3, 1, 8, 1, 3).shortTag(320, map256).strips({{5, 0, 255}}).build(), Colour,
       {0xAB, 5, 5, 0, 0, 0, 255, 255, 255}},
      {"4-bit palette to RGB", grey(3, 1, 4, 1, 3).shortTag(320, map16).strips({{0x1F, 0x20}}).build(), Colour,
       {16, 239, 8, 240, 15, 120, 32, 223, 16}},
      {"RGB, one BitsPerSample for three",
       grey(2, 1, 8, 1, 2).shortTag(277, {3}).strips({{1, 2, 3, 4, 5, 6}}).build(), Colour, {1, 2, 3, 4, 5, 6}},
      {"RGB, three BitsPerSample", grey(2, 1, 8, 1, 2).shortTag(258, {8, 8, 8}).shortTag(277, {3}).strips({{1, 2, 3, 4, 5, 6}}).build(),
       Colour, {1, 2, 3, 4, 5, 6}},
      {"RGB planes stored apart",
       grey(2, 2, 8, 1, 2).shortTag(277, {3}).shortTag(284, {2}).shortTag(278, {1})
           .strips({{1, 4}, {7, 10}, {2, 5}, {8, 11}, {3, 6}, {9, 12}}).build(),
       Colour, seq(12, 1)},
      // Y 128, Cb 128, Cr 128 is mid grey; Y 255 with neutral chroma is white.
      {"YCbCr converted to RGB", grey(2, 1, 8, 1, 6).shortTag(277, {3}).strips({{128, 128, 128, 255, 128, 128}}).build(),
       Colour, {128, 128, 128, 255, 255, 255}},
  };
  for (const Case& c : cases) {
    const Result r = load(c.file);
    EXPECT_EQ(r.code, 0) << c.what;
    EXPECT_EQ(r.type, c.type) << c.what;
    EXPECT_EQ(r.pixels, c.pixels) << c.what;
  }
}

TEST_F(TiffReaderTest, Refusals) {
  Bytes bigEndian = grey(4, 1).strips({seq(4)}).build();
  bigEndian[0] = bigEndian[1] = 'M';
  Bytes noDirectory = grey(4, 1).strips({seq(4)}).build();
  noDirectory[4] = noDirectory[5] = noDirectory[6] = noDirectory[7] = 0;
  Bytes cutInStrip = grey(40, 40).strips({seq(1600)}).build();
  cutInStrip.resize(800);
  Bytes cutInDirectory = grey(4, 1).strips({seq(4)}).build();
  cutInDirectory.resize(cutInDirectory.size() - 30);
  std::vector<uint16_t> map(768, 0);
  struct Case {
    const char* what;
    Bytes file;
    int code;
  } cases[] = {
      {"empty file", {}, ErrFileRead},
      {"short header", {'I', 'I', 42, 0, 8}, ErrFileRead},
      {"little-endian entries under a big-endian header", bigEndian, ErrFileRead},
      {"directory offset 0", noDirectory, ErrUnsupportedType},
      {"directory beyond the end", {'I', 'I', 42, 0, 0, 1, 0, 0}, ErrFileRead},
      {"entries cut short", cutInDirectory, ErrFileRead},
      {"strip data cut short", cutInStrip, ErrFileRead},
      {"LZW of the old bit-reversed kind", grey(4, 1, 8, 5).strips({seq(4)}).build(), ErrSubFormat},
      {"CCITT of 8-bit samples", grey(4, 1, 8, 2).strips({seq(4)}).build(), ErrUnsupportedCompression},
      {"PackBits of 4-bit samples", grey(4, 1, 4, 32773).strips({seq(4)}).build(), ErrUnsupportedCompression},
      {"JPEG of 4-bit samples", grey(4, 1, 4, 6).strips({seq(4)}).build(), ErrUnsupportedCompression},
      {"JPEG without tables", grey(8, 8, 8, 6).strips({seq(4)}).build(), ErrJpegTables},
      {"width 0", grey(0, 1).strips({seq(4)}).build(), ErrBadFormat},
      {"no strip offsets", grey(4, 1).build(), ErrBadFormat},
      {"several strips, no RowsPerStrip", grey(4, 2).strips({seq(4), seq(4)}).build(), ErrBadFormat},
      {"several strips, no byte counts", grey(4, 2).shortTag(278, {1}).strips({seq(4), seq(4)}, false).build(), ErrBadFormat},
      {"too few strips for the rows", grey(4, 3).shortTag(278, {1}).strips({seq(4), seq(4)}).build(), ErrBadFormat},
      {"palette without a map", grey(4, 1, 8, 1, 3).strips({seq(4)}).build(), ErrBadFormat},
      {"palette map of the wrong size", grey(4, 1, 4, 1, 3).shortTag(320, map).strips({seq(4)}).build(), ErrBadFormat},
      // Fax coding yields white and black, not the map's indexes: refused rather than shown grey.
      {"CCITT-coded 1-bit palette", grey(8, 1, 1, 2, 3).shortTag(320, std::vector<uint16_t>(6, 0)).strips({{0x5C}}).build(),
       ErrSubFormat},
      {"grey photometric 4", grey(4, 1, 8, 1, 4).strips({seq(4)}).build(), ErrSubFormat},
      {"subsampled YCbCr", grey(2, 2, 8, 1, 6).shortTag(277, {3}).shortTag(530, {2, 2}).strips({seq(6)}).build(), ErrSubFormat},
      {"width beyond 16 bits", grey(4, 1).longTag(256, {70000}).strips({seq(4)}).build(), ErrNoMemoryForImage},
      {"CCITT strip of 32768 bytes", grey(8, 1, 1, 2).strips({Bytes(32768, 0)}).build(), ErrStripLength},
      {"PackBits data runs out", grey(4, 2, 8, 32773).strips({{0xFF, 1}}).build(), ErrPackbits},
      {"CCITT code of neither tree", grey(8, 1, 1, 2).strips({{0, 0}}).build(), ErrCcitt},
      {"CCITT data runs out", grey(8, 2, 1, 2).strips({{0x5C}}).build(), ErrCcitt},
  };
  for (const Case& c : cases) {
    const Result r = load(c.file);
    EXPECT_EQ(r.code, c.code) << c.what;
    EXPECT_EQ(r.type, 0) << c.what;
  }
}

TEST_F(TiffReaderTest, NotFound) {
  std::filesystem::create_directories(dir_ / "folder.tif");
  for (const std::string& name : {path("absent.tif"), path("folder.tif")}) {
    errorCode = 0;
    EXPECT_EQ(readTiff(name.c_str()), nullptr) << name;
    EXPECT_EQ(errorCode, ErrFileNotFound) << name;
  }
}

// A compressed strip just below the limit is still taken.
TEST_F(TiffReaderTest, PackBitsStripJustBelowTheLimit) {
  Bytes strip(32767, 0x80);  // no-ops ...
  strip[32765] = 0xFD;       // ... then a repeat of 4
  strip[32766] = 42;
  const Result r = load(grey(4, 1, 8, 32773).strips({strip}).build());
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.pixels, (Bytes{42, 42, 42, 42}));
}
// One PackBits row of 64000 grey bytes (the widest row an image window holds) in the fewest
// bytes: 500 runs of 128.
Bytes widestPackBitsRow() {
  Bytes row;
  for (int k = 0; k < 500; ++k) row.insert(row.end(), {0x81, 0});
  return row;
}

// One CCITT row of 64000 white pixels: 25 make-up codes of 2560 and the white terminating
// code 0 (308 bits).
Bytes widestCcittRow() {
  std::vector<std::pair<uint32_t, int>> codes(25, {0b000000011111, 12});
  codes.push_back({0b00110101, 8});
  Bytes out;
  uint32_t acc = 0;
  int bits = 0;
  for (auto [code, length] : codes)
    for (int k = length - 1; k >= 0; --k) {
      acc = acc << 1 | ((code >> k) & 1);
      if (++bits == 8) {
        out.push_back(uint8_t(acc));
        acc = 0;
        bits = 0;
      }
    }
  if (bits > 0) out.push_back(uint8_t(acc << (8 - bits)));
  return out;
}

int32_t rowsDecoded = 0;
bool countRows(int32_t steps) {
  rowsDecoded += steps;
  return false;
}

// Files that claim far more rows than their bytes can hold are refused before an image is made
// (no row is decoded); the tightest real coding still loads. The hostile file of 40 KB, whose
// 2048 strip offsets all point at one strip of 32 PackBits rows, once decoded to 4 GB: it runs
// under a time limit of the test runner (tests/time_limits.cmake).
TEST_F(TiffReaderTest, StripsThatCannotHoldTheirRowsAreRefusedAtOnce) {
  Bytes strip;
  for (int r = 0; r < 32; ++r) {
    const Bytes row = widestPackBitsRow();
    strip.insert(strip.end(), row.begin(), row.end());
  }
  const Bytes shared = grey(64000, 65535, 8, 32773)
                           .shortTag(278, {32})
                           .longTag(273, std::vector<uint32_t>(2048, 8))  // the strip's offset, every time
                           .longTag(279, {uint32_t(strip.size())})
                           .strips({strip})
                           .build();
  ASSERT_LT(shared.size(), 41000u);
  const Bytes threeRows(strip.begin(), strip.begin() + 3 * 1000);
  // An 8-bit grey file with one sample: PlanarConfiguration 2 is the interleaved layout.
  const Bytes planarGrey = grey(4, 2).shortTag(284, {2}).strips({seq(8)}).build();
  const ProgressHooks previous = installProgressHooks(ProgressHooks{nullptr, countRows, nullptr, nullptr});
  struct Case {
    const char* what;
    Bytes file;
    int code;
    int rows;  // decoded rows of an image that loads
  } cases[] = {
      {"2048 strips sharing one strip's bytes", shared, ErrBadFormat, 0},
      {"one PackBits strip of 3 rows for 65535 rows", grey(64000, 65535, 8, 32773).strips({threeRows}).build(), ErrPackbits, 0},
      {"a CCITT strip of 2 bytes for 4000 rows", grey(4000, 4000, 1, 2).strips({{0, 0}}).build(), ErrCcitt, 0},
      {"the same 32 rows in a strip of their own", grey(64000, 32, 8, 32773).strips({strip}).build(), 0, 32},
      {"a CCITT row of 64000 white pixels in 39 bytes", grey(64000, 1, 1, 2).strips({widestCcittRow()}).build(), 0, 1},
      {"planar grey of one sample", planarGrey, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rowsDecoded = 0;
    const Result r = load(c.file);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(rowsDecoded, c.rows);
    EXPECT_EQ(r.type, c.code == 0 ? int(Grey) : 0);
    EXPECT_EQ(scope_->get().xms().handlesInUse(), 0u);
  }
  installProgressHooks(previous);
  EXPECT_EQ(load(planarGrey).pixels, seq(8));
}
}  // namespace
