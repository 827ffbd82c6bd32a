// The TIFF reader against files written by peers during the run: Pillow (from known numpy
// pixels), libtiff's tiffcp (strip sizes, planar layout) and ImageMagick.
// Each file's expected pixels are the raw bytes the generator started from.
#include "formats/tiff_reader.h"

#include "tiff_fixture.h"

namespace {
using tifftest::Bytes;

// Writes every peer file into the folder; each NAME.tif has NAME.raw with its expected pixels.
const char* const kPillowScript = R"PY(
import numpy as np
from PIL import Image
rng = np.random.default_rng(5)
def save(name, arr, mode=None, expect=None, **kw):
    Image.fromarray(arr, mode).save(name + '.tif', **kw) if mode else Image.fromarray(arr).save(name + '.tif', **kw)
    open(name + '.raw', 'wb').write((arr if expect is None else expect).astype(np.uint8).tobytes())
grey = rng.integers(0, 256, (37, 53), dtype=np.uint8)
rgb = rng.integers(0, 256, (29, 41, 3), dtype=np.uint8)
bits = rng.random((33, 70)) < 0.5
bits[:, 60:] = True          # long white runs at the row ends
bits[5] = False              # a row that is all black
save('grey8', grey)
save('grey8_packbits', grey, compression='packbits')
save('rgb', rgb)
save('bilevel', bits, expect=bits * 255)
save('bilevel_packbits', bits, expect=bits * 255, compression='packbits')
save('bilevel_ccitt', bits, expect=bits * 255, compression='tiff_ccitt')
pal = Image.fromarray(rng.integers(0, 200, (21, 30), dtype=np.uint8), 'L').convert('P')
colours = np.array(rng.integers(0, 256, (256, 3), dtype=np.uint8))
pal.putpalette(colours.flatten().tolist())
pal.save('palette8.tif')
open('palette8.raw', 'wb').write(np.array(pal.convert('RGB')).tobytes())
# Grey levels that 4 bits hold exactly, for ImageMagick's 4-bit file.
g4 = (rng.integers(0, 16, (19, 31)) * 17).astype(np.uint8)
Image.fromarray(g4).save('grey4_src.png')
open('grey4.raw', 'wb').write(g4.tobytes())
open('grey8_strips.raw', 'wb').write(grey.tobytes())
open('rgb_planar.raw', 'wb').write(rgb.tobytes())
open('rgb_strips.raw', 'wb').write(rgb.tobytes())
open('bilevel_ccitt_strips.raw', 'wb').write((bits * 255).astype(np.uint8).tobytes())
Image.fromarray(rgb).save('rgb_src.ppm')
open('rgb_magick.raw', 'wb').write(rgb.tobytes())
open('grey8_magick.raw', 'wb').write(grey.tobytes())
Image.fromarray(grey).save('grey_src.pgm')
pal4 = Image.fromarray(rng.integers(0, 16, (9, 13), dtype=np.uint8), 'L').convert('P')
pal4.putpalette(colours[:16].flatten().tolist() + [0] * 720)
pal4.save('palette4_src.png', bits=4)
)PY";

class TiffPeerTest : public tifftest::MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    if (!tifftest::runPython(dir_, kPillowScript)) GTEST_SKIP() << "Pillow with numpy is not available";
  }
  // Reads NAME.tif and compares with NAME.raw.
  void expectSame(const std::string& name, int type) {
    SCOPED_TRACE(name);
    errorCode = 0;
    Image* image = readTiff(path(name + ".tif").c_str());
    ASSERT_NE(image, nullptr) << "errorCode " << errorCode;
    EXPECT_EQ(image->type, type);
    const Bytes got = tifftest::pixelsOf(image);
    destroyImage(image);
    const Bytes expected = tifftest::readFile(dir_ / (name + ".raw"));
    ASSERT_FALSE(expected.empty());
    EXPECT_TRUE(got == expected);
  }
  bool tool(const std::string& command) { return tifftest::runShell(dir_, command); }
};

TEST_F(TiffPeerTest, PillowFiles) {
  struct Case { const char* name; int type; } cases[] = {
      {"grey8", Grey}, {"grey8_packbits", Grey}, {"rgb", Colour}, {"bilevel", Grey},
      {"bilevel_packbits", Grey}, {"bilevel_ccitt", Grey}, {"palette8", Colour},
  };
  for (const Case& c : cases) expectSame(c.name, c.type);
}

TEST_F(TiffPeerTest, LibtiffLayouts) {
  if (!tifftest::haveTool("tiffcp")) GTEST_SKIP() << "tiffcp is not available";
  struct Case { const char* command; const char* name; int type; } cases[] = {
      {"tiffcp -c none -r 5 grey8.tif grey8_strips.tif", "grey8_strips", Grey},        // 8 strips, last of 2 rows
      {"tiffcp -c packbits -r 1 grey8.tif grey8_packbits.tif", "grey8_packbits", Grey}, // a strip per row
      {"tiffcp -c none -r 4 -p separate rgb.tif rgb_planar.tif", "rgb_planar", Colour},
      {"tiffcp -c none -r 3 rgb.tif rgb_strips.tif", "rgb_strips", Colour},
      {"tiffcp -r 4 bilevel_ccitt.tif bilevel_ccitt_strips.tif", "bilevel_ccitt_strips", Grey},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(tool(c.command)) << c.command;
    expectSame(c.name, c.type);
  }
}

TEST_F(TiffPeerTest, ImageMagickFiles) {
  if (!tifftest::haveTool("convert")) GTEST_SKIP() << "ImageMagick is not available";
  struct Case { const char* command; const char* name; int type; } cases[] = {
      {"convert rgb_src.ppm -compress none rgb_magick.tif", "rgb_magick", Colour},
      {"convert grey_src.pgm -compress none grey8_magick.tif", "grey8_magick", Grey},
      {"convert grey4_src.png -compress none -depth 4 grey4.tif", "grey4", Grey},
      {"convert palette4_src.png -compress none -type Palette -depth 4 palette4.tif", "palette4", Colour},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(tool(c.command)) << c.command;
    // ImageMagick may rebuild the palette: its file's colours, as Pillow reads them, are expected.
    if (std::string(c.name) == "palette4") {
      ASSERT_TRUE(tifftest::runPython(dir_, "from PIL import Image\nimport numpy as np\n"
                                            "open('palette4.raw','wb').write(np.array(Image.open('palette4.tif').convert('RGB')).tobytes())\n"));
    }
    expectSame(c.name, c.type);
  }
}

TEST_F(TiffPeerTest, Refusals) {
  const bool haveTiffcp = tifftest::haveTool("tiffcp");
  Bytes random(5000);
  uint32_t seed = 12345;
  for (uint8_t& b : random) b = uint8_t((seed = seed * 1103515245u + 12345u) >> 16);
  tifftest::writeFile(dir_ / "random.tif", random);
  Bytes cut = tifftest::readFile(dir_ / "grey8.tif");
  cut.resize(cut.size() / 2);  // Pillow puts the directory first: the strip is cut
  tifftest::writeFile(dir_ / "truncated.tif", cut);
  std::filesystem::create_directories(dir_ / "folder.tif");
  struct Case { const char* command; const char* name; int code; } cases[] = {
      {nullptr, "random", ErrUnsupportedType},
      {nullptr, "truncated", ErrFileRead},
      {nullptr, "folder", ErrFileNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.command != nullptr && !haveTiffcp) continue;
    if (c.command != nullptr) {
      ASSERT_TRUE(tool(c.command));
    }
    errorCode = 0;
    EXPECT_EQ(readTiff(path(std::string(c.name) + ".tif").c_str()), nullptr);
    EXPECT_EQ(errorCode, c.code);
  }
}
}  // namespace
