// The icon reader and writer: the exact bytes written, the palette choice (the image's colours or
// the fixed palette), transparency, the peers' icons in both directions and damaged files.
#include "formats/icon_file.h"

#include "bmp_fixture.h"
#include "platform/xms.h"

namespace {

using namespace tifftest;
using simpletest::imageOf;

class IconTest : public MachineFixture {};

// A 32 x 32 image whose pixel (x, y) is colours[pick(x, y)], as R, G, B (and overlay).
template <typename Pick>
Bytes pixelsFrom(const std::vector<std::array<uint8_t, 3>>& colours, int bytes, Pick pick) {
  Bytes out;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      const auto& c = colours[pick(x, y)];
      out.insert(out.end(), c.begin(), c.end());
      if (bytes == 4) out.push_back(uint8_t((x * 8 + y) % 256));  // overlay 0..255 across the row
    }
  return out;
}

TEST_F(IconTest, WritesTheIconLayoutExactly) {
  // Red everywhere but a blue pixel top-left: palette white, black, blue, red.
  Bytes pixels = pixelsFrom({{255, 0, 0}, {0, 0, 255}}, 3, [](int x, int y) { return x == 0 && y == 0 ? 1 : 0; });
  Image* image = imageOf(Colour, 32, 32, pixels);
  ASSERT_EQ(writeIcon(image, path("a.ico").c_str()), 1) << errorCode;
  destroyImage(image);
  Bytes expected = {0, 0, 1, 0, 1, 0, 32, 32, 16, 0, 1, 0, 4, 0, 0xE8, 2, 0, 0, 22, 0, 0, 0,
                    40, 0, 0, 0, 32, 0, 0, 0, 64, 0, 0, 0, 1, 0, 4, 0, 0, 0, 0, 0, 0x80, 2, 0, 0};
  expected.resize(62, 0);
  const Bytes palette = {255, 255, 255, 0, 0, 0, 0, 0, 255, 0, 0, 0, 0, 0, 255, 0};  // B, G, R, 0
  expected.insert(expected.end(), palette.begin(), palette.end());
  expected.resize(126, 0);
  for (int r = 0; r < 32; ++r)  // bottom-up: the last row written holds the blue pixel
    for (int k = 0; k < 16; ++k) expected.push_back(r == 31 && k == 0 ? 0x23 : 0x33);
  expected.resize(766, 0);  // an RGB image has no transparent pixels
  EXPECT_EQ(readFile(dir_ / "a.ico"), expected);
}

TEST_F(IconTest, PaletteIsTheImagesColoursOrTheFixedOne) {
  std::vector<std::array<uint8_t, 3>> colours = {{255, 255, 255}, {0, 0, 0}};
  for (int i = 0; i < 15; ++i) colours.push_back({uint8_t(10 + i * 13), uint8_t(200 - i * 7), uint8_t(i * 17)});
  struct Case { const char* what; int distinct; bool fixed; } cases[] = {
      {"14 colours besides white and black: exactly those", 16, false},
      {"3 colours, white and black not used", -3, false},
      {"a seventeenth colour: the fixed palette", 17, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int first = c.distinct < 0 ? 2 : 0;
    const int count = c.distinct < 0 ? -c.distinct : c.distinct - first;
    const Bytes pixels = pixelsFrom(colours, 3, [&](int x, int y) { return first + (x + 3 * y) % count; });
    Image* image = imageOf(Colour, 32, 32, pixels);
    ASSERT_EQ(writeIcon(image, path("p.ico").c_str()), 1) << errorCode;
    destroyImage(image);
    const Bytes file = readFile(dir_ / "p.ico");
    ASSERT_EQ(file.size(), 766u);
    Bytes expected;
    if (c.fixed) {
      for (const auto& e : kIconFixedPalette) expected.insert(expected.end(), {e[0], e[1], e[2], 0});
    } else {
      // White and black first, then the colours in order of appearance (row 0 shows them all).
      std::vector<std::array<uint8_t, 3>> order = {colours[0], colours[1]};
      for (int i = 0; i < count; ++i)
        if (first + i >= 2) order.push_back(colours[first + i]);
      for (const auto& e : order) expected.insert(expected.end(), {e[2], e[1], e[0], 0});
      expected.resize(64, 0);
    }
    EXPECT_EQ(Bytes(file.begin() + 62, file.begin() + 126), expected);
    Image* back = readIcon(path("p.ico").c_str());
    ASSERT_NE(back, nullptr) << errorCode;
    const Bytes got = pixelsOf(back);
    destroyImage(back);
    if (!c.fixed) {
      Bytes withOverlay;
      for (size_t i = 0; i < pixels.size(); i += 3) withOverlay.insert(withOverlay.end(), {pixels[i], pixels[i + 1], pixels[i + 2], 255});
      EXPECT_TRUE(got == withOverlay);
      continue;
    }
    // Each pixel becomes the nearest fixed colour by the sum of absolute differences.
    for (size_t p = 0; p < 32 * 32; ++p) {
      int best = 0, bestD = 1 << 30;
      for (int i = 0; i < 16; ++i) {
        int d = 0;
        for (int k = 0; k < 3; ++k) d += std::abs(int(kIconFixedPalette[i][2 - k]) - pixels[3 * p + k]);
        if (d < bestD) bestD = d, best = i;
      }
      ASSERT_EQ(got[4 * p], kIconFixedPalette[best][2]) << p;
      ASSERT_EQ(got[4 * p + 1], kIconFixedPalette[best][1]) << p;
      ASSERT_EQ(got[4 * p + 2], kIconFixedPalette[best][0]) << p;
    }
  }
}

TEST_F(IconTest, OverlayBelowHalfIsTransparent) {
  const Bytes pixels = pixelsFrom({{9, 99, 199}, {250, 0, 3}}, 4, [](int x, int y) { return (x ^ y) & 1; });
  Image* image = imageOf(ColourOverlay, 32, 32, pixels);
  ASSERT_EQ(writeIcon(image, path("o.ico").c_str()), 1) << errorCode;
  destroyImage(image);
  Image* back = readIcon(path("o.ico").c_str());
  ASSERT_NE(back, nullptr) << errorCode;
  Bytes expected = pixels;
  for (size_t i = 3; i < expected.size(); i += 4) expected[i] = expected[i] < 128 ? 0 : 255;
  EXPECT_TRUE(pixelsOf(back) == expected);
  destroyImage(back);
}

TEST_F(IconTest, WriterRefusesOtherSizesAndTypes) {
  struct Case { int type, width, height; } cases[] = {
      {Colour, 33, 32}, {Colour, 32, 31}, {Grey, 32, 32}, {GreyOverlay, 32, 32}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.type << " " << c.width << "x" << c.height);
    Image* image = createImage(0, 0, c.height, c.width, c.type);
    errorCode = 0;
    EXPECT_EQ(writeIcon(image, path("n.ico").c_str()), 0);
    EXPECT_EQ(errorCode, ErrUnsupportedType);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "n.ico"));
    destroyImage(image);
  }
}

TEST_F(IconTest, DamagedAndUnsupportedFilesGiveTheirCodes) {
  Image* image = imageOf(Colour, 32, 32, Bytes(32 * 32 * 3, 77));
  ASSERT_EQ(writeIcon(image, path("good.ico").c_str()), 1);
  destroyImage(image);
  const Bytes good = readFile(dir_ / "good.ico");
  auto with = [&](size_t at, Bytes v) {
    Bytes b = good;
    for (size_t k = 0; k < v.size(); ++k) b.at(at + k) = v[k];
    return b;
  };
  struct Case { const char* what; Bytes file; int code; } cases[] = {
      {"shorter than the directory entry", Bytes(good.begin(), good.begin() + 20), ErrFileRead},
      {"image offset past the end", with(19, {9}), ErrFileRead},
      {"16 bits per pixel in the bitmap header", with(36, {16}), ErrSubFormat},
      {"a compressed bitmap", with(38, {1}), ErrSubFormat},
      {"8 bits per pixel over a 16-colour file: the palette runs past the end", with(36, {8}), ErrFileRead},
      {"colour rows cut short", Bytes(good.begin(), good.begin() + 300), ErrFileRead},
      {"transparency rows cut short", Bytes(good.begin(), good.begin() + 700), ErrFileRead},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(dir_ / "bad.ico", c.file);
    errorCode = 0;
    Image* read = readIcon(path("bad.ico").c_str());
    EXPECT_EQ(read, nullptr);
    EXPECT_EQ(errorCode, c.code);
    destroyImage(read);
  }
  errorCode = 0;
  EXPECT_EQ(readIcon(path("missing.ico").c_str()), nullptr);
  EXPECT_EQ(errorCode, ErrFileNotFound);
  EXPECT_EQ(scope_->get().xms().handlesInUse(), 0u);
}

class IconPeerTest : public MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    if (!simpletest::havePillow(dir_)) GTEST_SKIP() << "Pillow with numpy is not available";
  }
};

TEST_F(IconPeerTest, PeersReadWhatWeWrite) {
  // Few colours (kept exactly) and a mask: the peers see the same colours and opacity.
  Bytes pixels = pixelsFrom({{9, 99, 199}, {250, 0, 3}, {0, 0, 0}, {40, 40, 41}}, 4, [](int x, int y) { return (x + y / 3) % 4; });
  for (size_t i = 3; i < pixels.size(); i += 4) pixels[i] = pixels[i] < 128 ? 0 : 255;
  Image* image = imageOf(ColourOverlay, 32, 32, pixels);
  ASSERT_EQ(writeIcon(image, path("ours.ico").c_str()), 1);
  destroyImage(image);
  EXPECT_TRUE(simpletest::pillowPixels(dir_, "ours.ico", "RGBA") == pixels);
  if (haveTool("convert")) {
    EXPECT_TRUE(simpletest::magickPixels(dir_, "ours.ico", "rgba") == pixels);
  }
}

TEST_F(IconPeerTest, PeerIconsLoad) {
  if (!haveTool("convert")) GTEST_SKIP() << "ImageMagick is not available";
  ASSERT_TRUE(runPython(dir_, R"PY(
import numpy as np
from PIL import Image
rng = np.random.default_rng(4)
for side in (32, 40):
    a = rng.integers(0, 256, (side, side, 3), dtype=np.uint8)
    q = Image.fromarray(a).quantize(12).convert('RGB')
    q.save('q%d.png' % side)
    open('magick%d.raw' % side, 'wb').write(np.array(q.convert('RGBA')).tobytes())
Image.fromarray(a).save('pillow_png.ico', sizes=[(32, 32)])
# 32-bit bitmap entries of three sizes, alpha in the fourth byte: the largest is the picture.
rgba = np.dstack([a, rng.integers(0, 256, (40, 40), dtype=np.uint8)])
Image.fromarray(rgba).save('pillow_32bit.ico', bitmap_format='bmp', sizes=[(16, 16), (40, 40), (24, 24)])
)PY"));
  // A 40-pixel icon has mask rows of 5 bytes padded to 8.
  ASSERT_TRUE(runShell(dir_, "convert q32.png -type Palette magick32.ico && convert q40.png -type Palette magick40.ico && "
                             "convert q32.png magick_32bit.ico"));
  // A raw of null: the pixels Pillow sees in RGBA.
  struct Case { const char* file; const char* raw; int code; } cases[] = {
      {"magick32.ico", "magick32.raw", 0},
      {"magick40.ico", "magick40.raw", 0},
      {"magick_32bit.ico", nullptr, 0},
      {"pillow_32bit.ico", nullptr, 0},
      // A PNG entry needs the PNG reader.
      {"pillow_png.ico", nullptr, iconPngReader == nullptr ? ErrSubFormat : 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    errorCode = 0;
    Image* image = readIcon(path(c.file).c_str());
    if (c.code != 0) {
      EXPECT_EQ(image, nullptr);
      EXPECT_EQ(errorCode, c.code);
      continue;
    }
    ASSERT_NE(image, nullptr) << errorCode;
    const Bytes expected = c.raw ? readFile(dir_ / c.raw) : simpletest::pillowPixels(dir_, c.file, "RGBA");
    ASSERT_FALSE(expected.empty());
    EXPECT_TRUE(pixelsOf(image) == expected);
    destroyImage(image);
  }
}

}  // namespace
