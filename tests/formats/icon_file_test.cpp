// The icon reader and writer: the exact bytes written, the palette choice (the image's colours or
// the fixed palette), transparency, the peers' icons in both directions and damaged files.
#include "formats/icon_file.h"

#include "formats/file_source.h"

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

// One bitmap entry of side n and `bits` per pixel: the header (height doubled), the palette for
// 1 to 8 bits (entry i is (i, 255 - i, 3i) as R, G, B), the colour rows and (below 32 bits) the
// mask rows, bottom-up and padded to four bytes. Pixel (x, y) has index or colour pick(x, y)
// and is transparent where clear(x, y).
struct Dib {
  Bytes bytes;
  Bytes expected;  // R, G, B, overlay, rows top-down
};

template <typename Pick, typename Clear>
Dib dib(int side, int bits, Pick pick, Clear clear) {
  Dib d;
  d.bytes.assign(40, 0);
  auto put32 = [&](size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) d.bytes[at + k] = uint8_t(v >> (8 * k));
  };
  put32(0, 40);
  put32(4, uint32_t(side));
  put32(8, uint32_t(2 * side));
  d.bytes[12] = 1;
  d.bytes[14] = uint8_t(bits);
  if (bits <= 8)
    for (int i = 0; i < (1 << bits); ++i) d.bytes.insert(d.bytes.end(), {uint8_t(3 * i), uint8_t(255 - i), uint8_t(i), 0});
  const int rowBytes = (side * bits + 31) / 32 * 4, maskBytes = (side + 31) / 32 * 4;
  for (int y = side - 1; y >= 0; --y) {
    Bytes row(rowBytes, 0);
    for (int x = 0; x < side; ++x) {
      const uint32_t v = pick(x, y);
      if (bits >= 24)
        for (int k = 0; k < bits / 8; ++k) row[x * (bits / 8) + k] = uint8_t(v >> (8 * k));  // B, G, R(, A)
      else
        row[x * bits / 8] |= uint8_t(v << (8 - bits - x * bits % 8));
    }
    d.bytes.insert(d.bytes.end(), row.begin(), row.end());
  }
  for (int y = side - 1; y >= 0 && bits < 32; --y) {
    Bytes row(maskBytes, 0);
    for (int x = 0; x < side; ++x)
      if (clear(x, y)) row[x / 8] |= uint8_t(0x80 >> (x % 8));
    d.bytes.insert(d.bytes.end(), row.begin(), row.end());
  }
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) {
      const uint32_t v = pick(x, y);
      if (bits >= 24) d.expected.insert(d.expected.end(), {uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
      else d.expected.insert(d.expected.end(), {uint8_t(v), uint8_t(255 - v), uint8_t(3 * v)});
      d.expected.push_back(bits == 32 ? uint8_t(v >> 24) : clear(x, y) ? 0 : 255);
    }
  return d;
}

// An icon file of the entries (side, bits, the entry's bytes).
struct Entry {
  int side, bits;
  Bytes bytes;
};
Bytes iconFile(const std::vector<Entry>& entries) {
  Bytes out = {0, 0, 1, 0, uint8_t(entries.size()), 0};
  uint32_t offset = uint32_t(6 + 16 * entries.size());
  for (const Entry& e : entries) {
    const uint32_t n = uint32_t(e.bytes.size());
    out.insert(out.end(), {uint8_t(e.side), uint8_t(e.side), 0, 0, 1, 0, uint8_t(e.bits), 0, uint8_t(n), uint8_t(n >> 8),
                           uint8_t(n >> 16), 0, uint8_t(offset), uint8_t(offset >> 8), uint8_t(offset >> 16), 0});
    offset += n;
  }
  for (const Entry& e : entries) out.insert(out.end(), e.bytes.begin(), e.bytes.end());
  return out;
}

TEST_F(IconTest, TheLargestEntryIsThePictureAtAnyDepth) {
  auto none = [](int, int) { return false; };
  auto diagonal = [](int x, int y) { return x == y; };
  const Dib small = dib(16, 4, [](int x, int y) { return uint32_t(x + y) % 16; }, none);
  const Dib rgba = dib(32, 32, [](int x, int y) { return uint32_t(x * 8) | uint32_t(y * 8) << 8 | 0x400000u | uint32_t(x * y % 256) << 24; }, none);
  const Dib pal8 = dib(32, 8, [](int x, int y) { return uint32_t(x * 7 + y) % 256; }, diagonal);
  const Dib rgb24 = dib(5, 24, [](int x, int y) { return uint32_t(x * 50) << 16 | uint32_t(y * 60) | 0x8000u; }, diagonal);
  const Dib bilevel = dib(9, 1, [](int x, int y) { return uint32_t(x + y) % 2; }, diagonal);
  const Dib other16 = dib(16, 4, [](int x, int) { return uint32_t(x) % 3; }, diagonal);
  struct Case {
    const char* what;
    Bytes file;
    const Dib* picture;
  } cases[] = {
      {"32 x 32 of 32 bits over 32 x 32 of 8 bits and 16 x 16: its alpha is the overlay",
       iconFile({{16, 4, small.bytes}, {32, 8, pal8.bytes}, {32, 32, rgba.bytes}}), &rgba},
      {"8 bits a pixel, the mask for the overlay", iconFile({{16, 4, small.bytes}, {32, 8, pal8.bytes}}), &pal8},
      {"24 bits, side 5: colour rows of 15 bytes and 1 pad, mask rows of 4", iconFile({{5, 24, rgb24.bytes}}), &rgb24},
      {"1 bit, side 9: rows of 2 bytes and 2 pad", iconFile({{9, 1, bilevel.bytes}}), &bilevel},
      {"two entries alike: the first", iconFile({{16, 4, small.bytes}, {16, 4, other16.bytes}}), &small},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(dir_ / "e.ico", c.file);
    errorCode = 0;
    Image* image = readIcon(path("e.ico").c_str());
    ASSERT_NE(image, nullptr) << "errorCode " << errorCode;
    EXPECT_EQ(image->type, ColourOverlay);
    EXPECT_TRUE(pixelsOf(image) == c.picture->expected);
    destroyImage(image);
  }
}

// What the PNG reader was asked; it gives an RGB picture of 48 x 48 whose pixel (x, y) is
// (x, y, x + y), or a grey one with alpha whose pixel is (x, y).
uint32_t pngStart = 0, pngPosition = 0;
int pngType = Colour;
Image* fakePngReader(FileSource& file, uint32_t start) {
  pngStart = start;
  pngPosition = file.tell();
  Bytes pixels;
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 48; ++x) {
      pixels.insert(pixels.end(), {uint8_t(x), uint8_t(y)});
      if (pngType == Colour) pixels.push_back(uint8_t(x + y));
    }
  return imageOf(pngType, 48, 48, pixels);
}

TEST_F(IconTest, APngEntryGoesToThePngReader) {
  const Dib small = dib(16, 4, [](int x, int) { return uint32_t(x) % 16; }, [](int, int) { return false; });
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  png.resize(70, 0);  // the rest is the PNG reader's business
  writeFile(dir_ / "png.ico", iconFile({{16, 4, small.bytes}, {48, 32, png}}));
  const IconPngReader wired = iconPngReader;
  iconPngReader = nullptr;
  errorCode = 0;
  EXPECT_EQ(readIcon(path("png.ico").c_str()), nullptr);
  EXPECT_EQ(errorCode, ErrSubFormat);
  iconPngReader = fakePngReader;
  // Either picture comes out as RGB with overlay, opaque where it had no alpha.
  for (int type : {Colour, GreyOverlay}) {
    SCOPED_TRACE(type);
    pngType = type;
    Image* image = readIcon(path("png.ico").c_str());
    ASSERT_NE(image, nullptr) << errorCode;
    EXPECT_EQ(image->type, ColourOverlay);
    Bytes expected;
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 48; ++x) {
        if (type == Colour) expected.insert(expected.end(), {uint8_t(x), uint8_t(y), uint8_t(x + y), 255});
        else expected.insert(expected.end(), {uint8_t(x), uint8_t(x), uint8_t(x), uint8_t(y)});
      }
    EXPECT_TRUE(pixelsOf(image) == expected);
    const uint32_t start = uint32_t(6 + 2 * 16 + small.bytes.size());
    EXPECT_EQ(pngStart, start);
    EXPECT_EQ(pngPosition, start);
    destroyImage(image);
  }
  iconPngReader = wired;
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
