// The BMP reader and writer: round trips, the written layout, files of the peers (Pillow and
// ImageMagick, made during the run) in both directions, and damaged or unsupported files.
#include "formats/bmp_file.h"

#include "bmp_fixture.h"
#include "platform/xms.h"

namespace {

using namespace tifftest;
using simpletest::patternImage;

uint32_t le32(const Bytes& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

class BmpTest : public MachineFixture {};

TEST_F(BmpTest, RoundTripKeepsPixelsAndWritesTheLayout) {
  struct Case { int width, height; const char* what; } cases[] = {
      {1, 1, "one pixel: row of 3 bytes, pad 1"},
      {3, 2, "width 3: rows of 9 bytes plus 3 pad bytes"},
      {4, 5, "width 4: rows of 12 bytes, no pad"},
      {129, 7, "width 129: rows of 387 bytes, pad 1"},
      {700, 40, "rows longer than a DOS sector, several store windows"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Image* image = patternImage(Colour, c.width, c.height);
    ASSERT_EQ(writeBmp(image, path("a.bmp").c_str()), 1) << errorCode;
    const Bytes file = readFile(dir_ / "a.bmp");
    const uint32_t padded = (uint32_t(c.width) * 3 + 3) / 4 * 4;
    ASSERT_EQ(file.size(), 54 + padded * c.height);
    EXPECT_EQ(le32(file, 2), file.size());
    EXPECT_EQ(le32(file, 10), 54u);
    EXPECT_EQ(le32(file, 14), 40u);
    EXPECT_EQ(le32(file, 18), uint32_t(c.width));
    EXPECT_EQ(le32(file, 22), uint32_t(c.height));
    EXPECT_EQ(file[28], 24);
    // The first file row is the bottom image row, as B, G, R, zero-padded.
    const Bytes pixels = pixelsOf(image);
    const size_t bottom = size_t(c.height - 1) * c.width * 3;
    EXPECT_EQ(file[54], pixels[bottom + 2]);
    EXPECT_EQ(file[56], pixels[bottom]);
    for (uint32_t p = uint32_t(c.width) * 3; p < padded; ++p) EXPECT_EQ(file[54 + p], 0);
    Image* back = readBmp(path("a.bmp").c_str());
    ASSERT_NE(back, nullptr) << errorCode;
    EXPECT_EQ(back->type, Colour);
    EXPECT_TRUE(pixelsOf(back) == pixels);
    destroyImage(back);
    destroyImage(image);
  }
}

TEST_F(BmpTest, OnlyRgbImagesAreWritten) {
  for (int type : {Grey, GreyOverlay, ColourOverlay}) {
    SCOPED_TRACE(type);
    Image* image = patternImage(type, 4, 4);
    errorCode = 0;
    EXPECT_EQ(writeBmp(image, path("t.bmp").c_str()), 0);
    EXPECT_EQ(errorCode, ErrUnsupportedType);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "t.bmp"));
    destroyImage(image);
  }
}

// The writer swaps blue and red on its own copy: a window that is dirty when the save starts is
// stored back unchanged.
TEST_F(BmpTest, WritingLeavesADirtyWindowUnchanged) {
  Image* image = patternImage(Colour, 5, 3);
  const Bytes before = pixelsOf(image);
  uint8_t* row = rowPointer(image, 2);
  markRowsDirty(image);
  ASSERT_NE(row, nullptr);
  ASSERT_EQ(writeBmp(image, path("d.bmp").c_str()), 1);
  EXPECT_TRUE(pixelsOf(image) == before);
  destroyImage(image);
}

TEST_F(BmpTest, TopDownFileLoadsLikeBottomUp) {
  Image* image = patternImage(Colour, 3, 4);
  ASSERT_EQ(writeBmp(image, path("up.bmp").c_str()), 1);
  Bytes file = readFile(dir_ / "up.bmp");
  const size_t row = 12;
  Bytes flipped(file.begin(), file.begin() + 54);
  for (int r = 3; r >= 0; --r) flipped.insert(flipped.end(), file.begin() + 54 + r * row, file.begin() + 54 + (r + 1) * row);
  Bytes neg = flipped;
  for (int k = 0; k < 4; ++k) neg[22 + k] = uint8_t(uint32_t(-4) >> (8 * k));
  writeFile(dir_ / "down.bmp", neg);
  Image* back = readBmp(path("down.bmp").c_str());
  ASSERT_NE(back, nullptr) << errorCode;
  EXPECT_TRUE(pixelsOf(back) == pixelsOf(image));
  destroyImage(back);
  destroyImage(image);
}

// A hand-made file: the 54 header bytes with the given fields, then the palette and rows.
Bytes bmpFile(int32_t width, int32_t height, uint16_t bits, uint32_t compression, const Bytes& rest,
              uint32_t coloursUsed = 0) {
  Bytes b(54, 0);
  b[0] = 'B';
  b[1] = 'M';
  const uint32_t paletteBytes = bits <= 8 ? 4u << bits : 0;
  const uint32_t used = coloursUsed ? coloursUsed * 4 : paletteBytes;
  auto put = [&](size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) b[at + k] = uint8_t(v >> (8 * k));
  };
  put(2, uint32_t(54 + rest.size()));
  put(10, 54 + (bits <= 8 ? used : 0));
  put(14, 40);
  put(18, uint32_t(width));
  put(22, uint32_t(height));
  b[26] = 1;
  b[28] = uint8_t(bits);
  put(30, compression);
  put(46, coloursUsed);
  b.insert(b.end(), rest.begin(), rest.end());
  return b;
}

TEST_F(BmpTest, PaletteDepthsExpandThroughThePalette) {
  // Palette entries are blue, green, red, reserved.
  const Bytes palette2 = {10, 20, 30, 0, 200, 210, 220, 0};
  Bytes palette16, palette256;
  for (int i = 0; i < 16; ++i) palette16.insert(palette16.end(), {uint8_t(i), uint8_t(i * 2), uint8_t(i * 3), 0});
  for (int i = 0; i < 256; ++i) palette256.insert(palette256.end(), {uint8_t(255 - i), uint8_t(i), uint8_t(i / 2), 0});
  auto cat = [](Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  struct Case {
    const char* what;
    Bytes file;
    int width, height;
    Bytes expected;  // R, G, B, rows top-down
  } cases[] = {
      {"1-bit, width 10: bits from the most significant, 2 bytes plus 2 pad", bmpFile(10, 1, 1, 0, cat(palette2, {0x80, 0x40, 0, 0})), 10, 1,
       {220, 210, 200, 30, 20, 10, 30, 20, 10, 30, 20, 10, 30, 20, 10, 30, 20, 10, 30, 20, 10, 30, 20, 10, 30, 20, 10, 220, 210, 200}},
      {"4-bit, width 3: high nibble is the left pixel; two rows bottom-up", bmpFile(3, 2, 4, 0, cat(palette16, {0x12, 0x30, 0, 0, 0xF0, 0x10, 0, 0})), 3, 2,
       {45, 30, 15, 0, 0, 0, 3, 2, 1, 3, 2, 1, 6, 4, 2, 9, 6, 3}},
      {"8-bit, width 2", bmpFile(2, 1, 8, 0, cat(palette256, {0, 255, 0, 0})), 2, 1, {0, 0, 255, 127, 255, 0}},
      {"8-bit with 2 colours used: a short palette before the pixels", bmpFile(2, 1, 8, 0, cat(Bytes(palette256.begin(), palette256.begin() + 8), {1, 0, 0, 0}), 2), 2, 1,
       {0, 1, 254, 0, 0, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(dir_ / "p.bmp", c.file);
    Image* image = readBmp(path("p.bmp").c_str());
    ASSERT_NE(image, nullptr) << errorCode;
    EXPECT_EQ(image->width, c.width);
    EXPECT_EQ(image->height, c.height);
    EXPECT_EQ(pixelsOf(image), c.expected);
    destroyImage(image);
  }
}

TEST_F(BmpTest, DamagedAndUnsupportedFilesGiveTheirCodes) {
  const Bytes good = bmpFile(2, 2, 24, 0, Bytes(16, 7));
  auto cut = [&](size_t n) { return Bytes(good.begin(), good.begin() + n); };
  Bytes notBm = good;
  notBm[0] = 'X';
  Bytes core = good;  // a 12-byte OS/2 header
  core[14] = 12;
  Bytes huge = good;  // a header size that would wrap the palette's offset
  huge[17] = 0xFF;
  struct Case { const char* what; Bytes file; int code; } cases[] = {
      {"shorter than the file header", cut(10), ErrFileRead},
      {"no \"BM\"", notBm, ErrUnsupportedType},
      {"shorter than the bitmap header", cut(40), ErrFileRead},
      {"OS/2 header", core, ErrSubFormat},
      {"header size beyond any version", huge, ErrSubFormat},
      {"2 bits per pixel", bmpFile(2, 2, 2, 0, Bytes(16, 0)), ErrSubFormat},
      {"JPEG-compressed", bmpFile(2, 2, 24, 4, Bytes(16, 0)), ErrSubFormat},
      {"width 0", bmpFile(0, 2, 24, 0, {}), ErrBadFormat},
      {"rows cut short", cut(54 + 10), ErrBadFormat},
      {"palette cut short", bmpFile(2, 2, 8, 0, Bytes(100, 0)), ErrBadFormat},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(dir_ / "bad.bmp", c.file);
    errorCode = 0;
    Image* image = readBmp(path("bad.bmp").c_str());
    EXPECT_EQ(image, nullptr);
    EXPECT_EQ(errorCode, c.code);
    destroyImage(image);
  }
  errorCode = 0;
  EXPECT_EQ(readBmp(path("missing.bmp").c_str()), nullptr);
  EXPECT_EQ(errorCode, ErrFileNotFound);
  EXPECT_EQ(scope_->get().xms().handlesInUse(), 0u);
}

class BmpPeerTest : public MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    if (!simpletest::havePillow(dir_)) GTEST_SKIP() << "Pillow with numpy is not available";
  }
};

TEST_F(BmpPeerTest, PeersReadWhatWeWrite) {
  Image* image = patternImage(Colour, 37, 23);
  const Bytes pixels = pixelsOf(image);
  ASSERT_EQ(writeBmp(image, path("ours.bmp").c_str()), 1);
  destroyImage(image);
  EXPECT_TRUE(simpletest::pillowPixels(dir_, "ours.bmp", "RGB") == pixels);
  if (haveTool("convert")) {
    EXPECT_TRUE(simpletest::magickPixels(dir_, "ours.bmp", "rgb") == pixels);
  }
}

TEST_F(BmpPeerTest, PeerFilesLoad) {
  // NAME.bmp with NAME.raw, the RGB pixels Pillow sees in it.
  ASSERT_TRUE(runPython(dir_, R"PY(
import numpy as np
from PIL import Image
rng = np.random.default_rng(9)
rgb = rng.integers(0, 256, (17, 31, 3), dtype=np.uint8)
Image.fromarray(rgb).save('rgb24.bmp')
Image.fromarray(rng.random((13, 21)) < 0.5).save('bits1.bmp')
Image.fromarray(rgb).quantize(200).save('pal8.bmp')
Image.fromarray(rng.integers(0, 256, (9, 11), dtype=np.uint8)).save('grey8.bmp')
Image.fromarray(rgb).save('src.png')
Image.fromarray(rgb).quantize(16).save('src16.png')
Image.fromarray(np.dstack([rgb, rgb[:, :, 0]])).save('rgba.bmp')
)PY"));
  const bool magick = haveTool("convert") &&
                      runShell(dir_, "convert src.png BMP3:magick_v3.bmp && convert src.png magick_v5.bmp && "
                                     "convert src16.png -type Palette BMP3:magick_pal4.bmp && "
                                     "convert src.png -compress RLE -colors 200 -type Palette BMP3:magick_rle.bmp");
  struct Case { const char* file; bool needsMagick; int code; } cases[] = {
      {"rgb24.bmp", false, 0}, {"bits1.bmp", false, 0}, {"pal8.bmp", false, 0}, {"grey8.bmp", false, 0},
      {"rgba.bmp", false, 0},  // 32-bit without bit fields: the fourth byte is not alpha
      {"magick_v3.bmp", true, 0}, {"magick_v5.bmp", true, 0}, {"magick_pal4.bmp", true, 0},
      {"magick_rle.bmp", true, 0},
  };
  for (const Case& c : cases) {
    if (c.needsMagick && !magick) continue;
    SCOPED_TRACE(c.file);
    errorCode = 0;
    Image* image = readBmp(path(c.file).c_str());
    if (c.code != 0) {
      EXPECT_EQ(image, nullptr);
      EXPECT_EQ(errorCode, c.code);
      continue;
    }
    ASSERT_NE(image, nullptr) << errorCode;
    EXPECT_TRUE(pixelsOf(image) == simpletest::pillowPixels(dir_, c.file, "RGB"));
    destroyImage(image);
  }
}

}  // namespace
