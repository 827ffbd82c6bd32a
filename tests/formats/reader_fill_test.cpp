// Readers fill the rows of a new image without reading them first, so a byte they failed to
// write would show whatever the memory held before. Each file is read twice: once after the free
// conventional memory (where the row window comes from) and a reused XMS block of the image's size
// were left holding zeros, once after they were left holding other bytes; the two reads must
// agree, for sound files and for the same files cut short.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "formats/bmp_file.h"
#include "formats/gif_reader.h"
#include "formats/icon_file.h"
#include "formats/png_file.h"
#include "formats/tga_file.h"
#include "formats/thumbnail_reader.h"
#include "formats/tiff_reader.h"
#include "platform/dos_memory.h"
#include "tests/formats/tiff_fixture.h"

namespace {

using namespace tifftest;

class ReaderFillTest : public MachineFixture {
 protected:
  // Leaves `fill` in the largest free block of conventional memory and in an XMS block of the
  // given image's size, which the next image of that size is given again.
  void soil(const ReadResult& like, uint8_t fill) {
    if (like.width > 0) {
      Image* junk = createImage(0, 0, like.height, like.width, like.type);
      ASSERT_NE(junk, nullptr);
      for (int r = 0; r < junk->height; ++r) {
        uint8_t* row = rowPointer(junk, r);
        ASSERT_NE(row, nullptr);
        std::memset(row, fill, junk->rowBytes);
        markRowsDirty(junk);
      }
      destroyImage(junk);
    }
    pc::DosMemory& memory = scope_->get().memory();
    const uint16_t paragraphs = memory.largestFreeBlock();
    if (const uint16_t segment = memory.allocate(paragraphs)) {
      std::memset(memory.pointer(segment), fill, uint32_t(paragraphs) * 16);
      memory.release(segment);
    }
  }

  // Reads the file as it is and cut short at a few lengths, on clean and on soiled memory.
  void expectTheSameOnAnyMemory(const std::filesystem::path& file, Image* (*reader)(const char*)) {
    const Bytes whole = readFile(file);
    ASSERT_FALSE(whole.empty()) << file;
    for (const size_t length : {whole.size(), whole.size() * 3 / 4, whole.size() / 2, whole.size() - 1}) {
      const std::string cut = path("cut" + file.extension().string());
      writeFile(cut, Bytes(whole.begin(), whole.begin() + std::ptrdiff_t(length)));
      const ReadResult first = readResult(cut, reader);
      soil(first, 0);
      const ReadResult clean = readResult(cut, reader);
      soil(first, 0xA5);
      const ReadResult soiled = readResult(cut, reader);
      const std::string what = file.filename().string() + " cut to " + std::to_string(length);
      EXPECT_EQ(clean.code, soiled.code) << what;
      EXPECT_EQ(clean.type, soiled.type) << what;
      EXPECT_EQ(clean.width, soiled.width) << what;
      EXPECT_EQ(clean.height, soiled.height) << what;
      EXPECT_TRUE(clean.pixels == soiled.pixels) << what;
    }
  }
};

struct Format {
  const char* seeds;  // the folder of the fuzz seeds
  const char* extension;
  Image* (*reader)(const char*);
};
constexpr Format kFormats[] = {
    {"tiff", ".tif", readTiff}, {"bmp", ".bmp", readBmp},       {"tga", ".tga", readTga},
    {"icon", ".ico", readIcon}, {"thumbnail", ".thm", readThumbnail}, {"png", ".png", readPng},
    {"gif", ".gif", readGif},
};

// The small files of every variant the readers take, as the fuzz harnesses start from.
TEST_F(ReaderFillTest, EveryVariantReadsTheSameWhateverTheMemoryHeld) {
  for (const Format& format : kFormats) {
    const std::filesystem::path folder = std::filesystem::path(VM_SOURCE_DIR) / "tests/fuzz/seeds" / format.seeds;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      if (entry.path().extension() == format.extension) expectTheSameOnAnyMemory(entry.path(), format.reader);
  }
}

// Pictures of many windows of rows, in strips of several rows and bottom-up files, and GIFs
// whose blocks draw a few pixels of a larger screen (the rest stays black).
TEST_F(ReaderFillTest, LargerPicturesReadTheSameWhateverTheMemoryHeld) {
  Bytes gif = {'G', 'I', 'F', '8', '7', 'a', 40, 1, 200, 0, 0x80, 0, 0, 0, 0, 0, 255, 255, 255};
  gif.insert(gif.end(), {',', 0, 0, 0, 0, 2, 0, 1, 0, 0, 2, 2, 0x04, 0x0A, 0, ';'});  // clear, 0, 0, end
  writeFile(path("partial.gif"), gif);
  expectTheSameOnAnyMemory(dir_ / "partial.gif", readGif);
  // Two one-pixel blocks thousands of rows apart: the rows between are in no window of theirs.
  Bytes far = {'G', 'I', 'F', '8', '7', 'a', 16, 0, 0xA0, 0x0F, 0x80, 0, 0, 0, 0, 0, 255, 255, 255};
  for (const uint8_t top : {0x00, 0x0B})
    far.insert(far.end(), {',', 0, 0, 0xB8, top, 1, 0, 1, 0, 0, 2, 2, 0x44, 0x01, 0});  // clear, 0, end
  far.push_back(';');
  writeFile(path("far.gif"), far);
  expectTheSameOnAnyMemory(dir_ / "far.gif", readGif);
  const char* script =
      "from PIL import Image\n"
      "w, h = 301, 257\n"
      "im = Image.new('RGB', (w, h))\n"
      "im.putdata([((x * 7 + y) % 256, (y * 3) % 256, (x ^ y) % 256) for y in range(h) for x in range(w)])\n"
      "im.save('rgb.tif', compression=None, tiffinfo={278: 5})\n"
      "im.save('rgb_lzw.tif', compression='tiff_lzw')\n"
      "im.save('rgb_deflate.tif', compression='tiff_adobe_deflate')\n"
      "im.convert('L').save('grey_packbits.tif', compression='packbits')\n"
      "im.convert('1').save('bilevel.tif', compression=None)\n"
      "im.convert('1').save('bilevel_ccitt.tif', compression='tiff_ccitt')\n"
      "im.convert('P').save('palette.tif', compression=None)\n"
      "im.save('rgb.bmp')\n"
      "im.convert('P').save('palette.bmp')\n"
      "im.save('rgb_rle.tga', compression='tga_rle')\n"
      "im.convert('RGBA').save('rgba.png')\n";
  if (!runPython(dir_, script)) GTEST_SKIP() << "Pillow missing";
  const struct {
    const char* file;
    Image* (*reader)(const char*);
  } cases[] = {
      {"rgb.tif", readTiff},      {"rgb_lzw.tif", readTiff}, {"rgb_deflate.tif", readTiff},
      {"grey_packbits.tif", readTiff}, {"bilevel.tif", readTiff}, {"bilevel_ccitt.tif", readTiff},
      {"palette.tif", readTiff},  {"rgb.bmp", readBmp},       {"palette.bmp", readBmp},
      {"rgb_rle.tga", readTga},   {"rgba.png", readPng},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const ReadResult sound = readResult(path(c.file), c.reader);
    EXPECT_EQ(sound.code, 0);
    EXPECT_EQ(sound.width, 301);
    expectTheSameOnAnyMemory(dir_ / c.file, c.reader);
  }
}

}  // namespace
