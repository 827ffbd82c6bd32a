// The TGA reader and writer: round trips per image type (pattern files too), the written header,
// hand-made files for row order, run-length packets, 16-bit attribute bits and colour maps, the
// peers' files in both directions, damaged or unsupported files, and Esc (with the BMP reader).
#include "formats/tga_file.h"

#include "bmp_fixture.h"
#include "formats/bmp_file.h"
#include "platform/xms.h"
#include "store/progress.h"

namespace {

using namespace tifftest;
using simpletest::patternImage;

class TgaTest : public MachineFixture {};

TEST_F(TgaTest, RoundTripPerTypeAndTheWrittenHeader) {
  struct Case { int type; int width, height; uint8_t imageType, depth, descriptor; const char* name; } cases[] = {
      {Grey, 7, 5, 3, 8, 0, "grey.tga"},
      {Colour, 13, 6, 2, 24, 0, "rgb.tga"},
      {ColourOverlay, 9, 4, 2, 32, 8, "overlay.tga"},
      {GreyOverlay, 6, 3, 3, 16, 8, "greyoverlay.tga"},  // grey, then its overlay: once refused
      {Colour, 256, 3, 2, 24, 0, "pattern.ptn"},  // a pattern file is a Targa file by another name
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Image* image = patternImage(c.type, c.width, c.height);
    const Bytes pixels = pixelsOf(image);
    ASSERT_EQ(writeTga(image, path(c.name).c_str()), 1) << errorCode;
    const Bytes file = readFile(dir_ / c.name);
    ASSERT_EQ(file.size(), 18 + pixels.size());
    const Bytes header(file.begin(), file.begin() + 18);
    const Bytes expected = {0, 0, c.imageType, 0, 0, 0, 0, 0, 0, 0, 0, 0, uint8_t(c.width), uint8_t(c.width >> 8),
                            uint8_t(c.height), 0, c.depth, c.descriptor};
    EXPECT_EQ(header, expected);
    // The first file row is the bottom image row; colour pixels as B, G, R (then the overlay).
    const size_t bottom = size_t(c.height - 1) * image->rowBytes;
    if (c.type == Grey || c.type == GreyOverlay) {
      EXPECT_EQ(file[18], pixels[bottom]);
    } else {
      EXPECT_EQ(file[18], pixels[bottom + 2]);
      EXPECT_EQ(file[20], pixels[bottom]);
    }
    Image* back = readTga(path(c.name).c_str());
    ASSERT_NE(back, nullptr) << errorCode;
    EXPECT_EQ(back->type, c.type);
    EXPECT_TRUE(pixelsOf(back) == pixels);
    destroyImage(back);
    destroyImage(image);
  }
}

TEST_F(TgaTest, WriterRefusesOtherTypes) {
  for (int type : {FFT, Screen32K}) {
    SCOPED_TRACE(type);
    Image* image = createImage(0, 0, 2, 2, type);
    errorCode = 0;
    EXPECT_EQ(writeTga(image, path("t.tga").c_str()), 0);
    EXPECT_EQ(errorCode, ErrUnsupportedType);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "t.tga"));
    destroyImage(image);
  }
}

// An 18-byte header, then the rest (identification, colour map, pixels).
Bytes tga(uint8_t imageType, uint16_t width, uint16_t height, uint8_t depth, uint8_t descriptor, const Bytes& rest,
          uint8_t mapType = 0, uint16_t mapLength = 0, uint8_t mapBits = 0, uint8_t idLength = 0, uint16_t mapFirst = 0) {
  Bytes b = {idLength, mapType, imageType, uint8_t(mapFirst), uint8_t(mapFirst >> 8), uint8_t(mapLength),
             uint8_t(mapLength >> 8), mapBits, 0, 0, 0, 0,
             uint8_t(width), uint8_t(width >> 8), uint8_t(height), uint8_t(height >> 8), depth, descriptor};
  for (uint8_t byte : rest) b.push_back(byte);
  return b;
}

Bytes loadPixels(const std::string& file, int& type) {
  Image* image = readTga(file.c_str());
  if (image == nullptr) return {};
  type = image->type;
  const Bytes out = pixelsOf(image);
  destroyImage(image);
  return out;
}

TEST_F(TgaTest, HandMadeFilesLoad) {
  // A 3 x 2 grey picture, rows top-down: 1 2 3 / 4 5 6.
  struct Case { const char* what; Bytes file; int type; Bytes expected; } cases[] = {
      {"bottom-up grey", tga(3, 3, 2, 8, 0, {4, 5, 6, 1, 2, 3}), Grey, {1, 2, 3, 4, 5, 6}},
      {"top-down grey (descriptor bit 5)", tga(3, 3, 2, 8, 0x20, {1, 2, 3, 4, 5, 6}), Grey, {1, 2, 3, 4, 5, 6}},
      {"identification field skipped", tga(3, 3, 2, 8, 0x20, {'I', 'D', 1, 2, 3, 4, 5, 6}, 0, 0, 0, 2), Grey, {1, 2, 3, 4, 5, 6}},
      {"right to left (descriptor bit 4)", tga(3, 3, 2, 8, 0x30, {3, 2, 1, 6, 5, 4}), Grey, {1, 2, 3, 4, 5, 6}},
      // Packets: a run of 4 crosses the row end, then a literal of 2.
      {"run-length runs cross row ends", tga(11, 3, 2, 8, 0x20, {0x00, 1, 0x82, 9, 0x01, 5, 6}), Grey, {1, 9, 9, 9, 5, 6}},
      {"run-length literal crosses row ends", tga(11, 3, 2, 8, 0x20, {0x04, 1, 2, 3, 4, 5, 0x80, 6}), Grey, {1, 2, 3, 4, 5, 6}},
      // 16-bit: x RRRRR GGGGG BBBBB, bit 15 the attribute bit giving the opacity when the
      // descriptor counts one; without, the picture is opaque (it once loaded all transparent).
      {"16-bit pixels with the attribute bit", tga(2, 2, 1, 16, 0x21, {0x1F, 0x80, 0x00, 0x7C}), ColourOverlay,
       {0, 0, 248, 255, 248, 0, 0, 0}},
      {"16-bit pixels, no attribute bits: opaque RGB", tga(2, 2, 1, 16, 0x20, {0x1F, 0x80, 0x00, 0x7C}), Colour,
       {0, 0, 248, 248, 0, 0}},
      // Grey with alpha (Pillow's "LA"): a grey byte and its opacity, read as a grey overlay image.
      {"16-bit grey with alpha", tga(3, 2, 1, 16, 0x28, {33, 200, 7, 0}), GreyOverlay, {33, 200, 7, 0}},
      {"24-bit B, G, R", tga(2, 1, 1, 24, 0, {1, 2, 3}), Colour, {3, 2, 1}},
      {"32-bit B, G, R, A", tga(2, 1, 1, 32, 8, {1, 2, 3, 4}), ColourOverlay, {3, 2, 1, 4}},
      {"colour map of 3-byte entries; an index past the map is black",
       tga(1, 3, 1, 8, 0, {10, 20, 30, 40, 50, 60, 1, 0, 2}, 1, 2, 24), Colour, {60, 50, 40, 30, 20, 10, 0, 0, 0}},
      // The map's first entry stands for index 16 (the picture was once black).
      {"colour map starting at index 16", tga(1, 3, 1, 8, 0, {10, 20, 30, 40, 50, 60, 17, 16, 15}, 1, 2, 24, 0, 16),
       Colour, {60, 50, 40, 30, 20, 10, 0, 0, 0}},
      {"colour map starting at 250 runs past index 255", tga(1, 2, 1, 8, 0, [] {
         Bytes b;
         for (int i = 0; i < 10; ++i) b.insert(b.end(), {uint8_t(i), uint8_t(i), uint8_t(i)});
         b.insert(b.end(), {255, 250});
         return b;
       }(), 1, 10, 24, 0, 250), Colour, {5, 5, 5, 0, 0, 0}},
      {"colour map of 4-byte entries gives the overlay", tga(1, 1, 1, 8, 0, {10, 20, 30, 77, 0}, 1, 1, 32), ColourOverlay,
       {30, 20, 10, 77}},
      {"run-length colour-mapped", tga(9, 3, 1, 8, 0, {10, 20, 30, 0x82, 0}, 1, 1, 24), Colour,
       {30, 20, 10, 30, 20, 10, 30, 20, 10}},
      {"run-length 24-bit", tga(10, 2, 2, 24, 0x20, {0x81, 1, 2, 3, 0x01, 4, 5, 6, 7, 8, 9}), Colour,
       {3, 2, 1, 3, 2, 1, 6, 5, 4, 9, 8, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(dir_ / "h.tga", c.file);
    int type = 0;
    EXPECT_EQ(loadPixels(path("h.tga"), type), c.expected) << errorCode;
    EXPECT_EQ(type, c.type);
  }
}

TEST_F(TgaTest, DamagedAndUnsupportedFilesGiveTheirCodes) {
  struct Case { const char* what; Bytes file; int code; } cases[] = {
      {"short header", Bytes(17, 0), ErrBadFormat},
      {"pixel depth 4", tga(3, 2, 2, 4, 0, Bytes(4, 0)), ErrUnsupportedType},
      {"pixel depth 48", tga(2, 2, 2, 48, 0, Bytes(24, 0)), ErrUnsupportedType},
      {"grey pixels of 3 bytes", tga(3, 1, 1, 24, 0, {1, 2, 3}), ErrUnsupportedType},
      {"no image data (type 0)", tga(0, 2, 2, 8, 0, Bytes(4, 0)), ErrUnsupportedType},
      {"Huffman-coded (type 32)", tga(32, 2, 2, 8, 0, Bytes(4, 0)), ErrUnsupportedType},
      {"width 0", tga(3, 0, 2, 8, 0, {}), ErrBadFormat},
      {"identification field past the end", tga(3, 1, 1, 8, 0, {}, 0, 0, 0, 9), ErrBadFormat},
      {"colour map past the end", tga(1, 1, 1, 8, 0, {1, 2, 3}, 1, 200, 24), ErrBadFormat},
      {"pixels cut short", tga(2, 4, 4, 24, 0, Bytes(40, 0)), ErrBadFormat},
      {"run-length packet cut short", tga(10, 4, 1, 24, 0, {0x83, 1, 2}), ErrBadFormat},
      // 16384 pixels of 4 bytes, in runs of 128: a row wider than the store's window (once
      // "Assertion error").
      {"a row wider than the store can lend", [] {
         Bytes runs;
         for (int i = 0; i < 128; ++i) runs.insert(runs.end(), {0xFF, 1, 2, 3, 4});
         return tga(10, 16384, 1, 32, 8, runs);
       }(), ErrNoMemoryForImage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(dir_ / "bad.tga", c.file);
    errorCode = 0;
    Image* image = readTga(path("bad.tga").c_str());
    EXPECT_EQ(image, nullptr);
    EXPECT_EQ(errorCode, c.code);
    destroyImage(image);
  }
  errorCode = 0;
  EXPECT_EQ(readTga(path("missing.tga").c_str()), nullptr);
  EXPECT_EQ(errorCode, ErrFileNotFound);
  EXPECT_EQ(scope_->get().xms().handlesInUse(), 0u);
}

class TgaPeerTest : public MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    if (!simpletest::havePillow(dir_)) GTEST_SKIP() << "Pillow with numpy is not available";
  }
};

TEST_F(TgaPeerTest, PeersReadWhatWeWrite) {
  struct Case { int type; const char* mode; const char* map; } cases[] = {
      {Grey, "L", "gray"}, {Colour, "RGB", "rgb"}, {ColourOverlay, "RGBA", "rgba"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    Image* image = patternImage(c.type, 29, 11);
    const Bytes pixels = pixelsOf(image);
    ASSERT_EQ(writeTga(image, path("ours.tga").c_str()), 1);
    destroyImage(image);
    EXPECT_TRUE(simpletest::pillowPixels(dir_, "ours.tga", c.mode) == pixels);
    if (haveTool("convert")) {
      EXPECT_TRUE(simpletest::magickPixels(dir_, "ours.tga", c.map) == pixels);
    }
  }
}

TEST_F(TgaPeerTest, PeerFilesLoad) {
  // NAME.tga with NAME.raw, the pixels they were made from.
  ASSERT_TRUE(runPython(dir_, R"PY(
import numpy as np
from PIL import Image
rng = np.random.default_rng(3)
rgb = rng.integers(0, 256, (19, 23, 3), dtype=np.uint8)
rgb[4:9, :] = (7, 8, 9)  # long runs for the run-length files
rgba = np.dstack([rgb, rng.integers(0, 256, (19, 23), dtype=np.uint8)])
grey = rgb[:, :, 1].copy()
def save(name, arr, **kw):
    Image.fromarray(arr).save(name + '.tga', **kw)
    open(name + '.raw', 'wb').write(arr.tobytes())
save('rgb', rgb)
save('rgb_rle', rgb, compression='tga_rle')
save('rgba', rgba)
save('rgba_rle', rgba, compression='tga_rle')
save('grey', grey)
save('grey_rle', grey, compression='tga_rle')
save('rgb_top', rgb, orientation=1)
pal = Image.fromarray(rgb).quantize(64)
pal.save('mapped.tga')
open('mapped.raw', 'wb').write(np.array(pal.convert('RGB')).tobytes())
Image.fromarray(rgb).save('src.png')
open('magick.raw', 'wb').write(rgb.tobytes())
open('magick_rle.raw', 'wb').write(rgb.tobytes())
)PY"));
  // ImageMagick labels rows of a picture without an orientation bottom-up while it writes them
  // top-down; told the orientation, it writes a consistent file.
  const bool magick = haveTool("convert") &&
                      runShell(dir_, "convert src.png -orient TopLeft magick.tga && "
                                     "convert src.png -orient TopLeft -compress RLE magick_rle.tga");
  struct Case { const char* name; int type; bool needsMagick; } cases[] = {
      {"rgb", Colour, false}, {"rgb_rle", Colour, false}, {"rgba", ColourOverlay, false},
      {"rgba_rle", ColourOverlay, false}, {"grey", Grey, false}, {"grey_rle", Grey, false},
      {"rgb_top", Colour, false}, {"mapped", Colour, false},
      {"magick", Colour, true}, {"magick_rle", Colour, true},
  };
  for (const Case& c : cases) {
    if (c.needsMagick && !magick) continue;
    SCOPED_TRACE(c.name);
    int type = 0;
    EXPECT_TRUE(loadPixels(path(std::string(c.name) + ".tga"), type) == readFile(dir_ / (std::string(c.name) + ".raw")))
        << errorCode;
    EXPECT_EQ(type, c.type);
  }
}

}  // namespace

namespace {

using namespace tifftest;

int rowsLeft = 0;
bool abortWhenNoRowsLeft(int32_t) { return --rowsLeft < 0; }

// Esc during a read: no image, code 27, nothing left in the store.
TEST_F(TgaTest, EscStopsTheBmpAndTgaReaders) {
  Image* image = simpletest::patternImage(Colour, 8, 30);
  ASSERT_EQ(writeTga(image, path("a.tga").c_str()), 1);
  ASSERT_EQ(writeBmp(image, path("a.bmp").c_str()), 1);
  destroyImage(image);
  const ProgressHooks previous = installProgressHooks(ProgressHooks{nullptr, abortWhenNoRowsLeft, nullptr, nullptr});
  for (auto reader : {readTga, readBmp}) {
    rowsLeft = 4;
    errorCode = 0;
    EXPECT_EQ(reader(path(reader == readTga ? "a.tga" : "a.bmp").c_str()), nullptr);
    EXPECT_EQ(errorCode, ErrAborted);
    EXPECT_EQ(rowsLeft, -1);
    EXPECT_EQ(scope_->get().xms().handlesInUse(), 0u);
  }
  installProgressHooks(previous);
}

}  // namespace
