// The PNG reader and writer: a corpus of every colour type and depth written during the run by
// Pillow and ImageMagick (each file's expected pixels are what Pillow reads, 16-bit samples
// rounded to 8 bits), our files read back by Pillow, damaged and hostile files, the names and
// aliases the dispatch takes, and Esc.
#include "formats/png_file.h"

#include "bmp_fixture.h"
#include "formats/image_files.h"
#include "formats/jfif_writer.h"
#include "formats/tiff_writer.h"
#include "platform/png_writer.h"
#include "platform/xms.h"
#include "store/progress.h"

namespace {

using namespace tifftest;
using simpletest::patternImage;

// Writes NAME.png and NAME.raw (the expected pixels in the image's layout) for every case. The
// file's IHDR is checked against what the case claims, so that a peer choosing another depth or
// colour type cannot quietly shrink the corpus.
const char* const kCorpusScript = R"PY(
import subprocess
import numpy as np
from PIL import Image
rng = np.random.default_rng(11)
def check(name, depth, colour, interlace):
    ihdr = open(name + '.png', 'rb').read()[24:29]
    got = (ihdr[0], ihdr[1], ihdr[4])
    if got != (depth, colour, interlace):
        raise SystemExit('%s: IHDR depth, colour type, interlace %r' % (name, got))
def expect(name, arr):
    open(name + '.raw', 'wb').write(np.ascontiguousarray(arr, dtype=np.uint8).tobytes())
def pillow(name, mode):
    return np.array(Image.open(name + '.png').convert(mode))
def round16(a):
    return np.round(a / 257.0)
def magick(src, name, *options):
    subprocess.run(['convert', src] + list(options) + ['PNG:' + name + '.png'], check=True)

# Grey: 1 bit (Pillow), 2 and 4 bits (ImageMagick), 8 and 16 bits (Pillow).
bits = rng.random((13, 21)) < 0.5
Image.fromarray(bits).save('grey1.png'); check('grey1', 1, 0, 0); expect('grey1', pillow('grey1', 'L'))
for depth in (2, 4):
    levels = (1 << depth) - 1
    g = (rng.integers(0, levels + 1, (11, 19)) * (255 // levels)).astype(np.uint8)
    Image.fromarray(g).save('g%d_src.pgm' % depth)
    magick('g%d_src.pgm' % depth, 'grey%d' % depth, '-define', 'png:bit-depth=%d' % depth,
           '-define', 'png:color-type=0')
    check('grey%d' % depth, depth, 0, 0); expect('grey%d' % depth, pillow('grey%d' % depth, 'L'))
grey = rng.integers(0, 256, (17, 23), dtype=np.uint8)
Image.fromarray(grey).save('grey8.png'); check('grey8', 8, 0, 0); expect('grey8', pillow('grey8', 'L'))
g16 = rng.integers(0, 65536, (9, 14)).astype(np.uint16)
g16[0, :6] = [0, 128, 129, 385, 65407, 65535]  # the rounding's edges: 0, 0, 1, 1, 254, 255
Image.fromarray(g16, 'I;16').save('grey16.png'); check('grey16', 16, 0, 0)
assert (np.array(Image.open('grey16.png')) == g16).all()
expect('grey16', round16(g16))

# RGB 8 (Pillow) and 16 bits (ImageMagick from a 16-bit PPM).
rgb = rng.integers(0, 256, (15, 22, 3), dtype=np.uint8)
Image.fromarray(rgb).save('rgb8.png'); check('rgb8', 8, 2, 0); expect('rgb8', pillow('rgb8', 'RGB'))
rgb16 = rng.integers(0, 65536, (7, 12, 3)).astype('>u2')
open('rgb16_src.ppm', 'wb').write(b'P6 12 7 65535\n' + rgb16.tobytes())
magick('rgb16_src.ppm', 'rgb16', '-depth', '16')
check('rgb16', 16, 2, 0); expect('rgb16', round16(rgb16.astype(np.float64)))

# Palette without and with tRNS, 8 and 4 bits.
pal = Image.fromarray(rng.integers(0, 40, (12, 18), dtype=np.uint8), 'P')
pal.putpalette(rng.integers(0, 256, 768, dtype=np.uint8).tolist())
pal.save('palette8.png'); check('palette8', 8, 3, 0); expect('palette8', pillow('palette8', 'RGB'))
pal4 = Image.fromarray(rng.integers(0, 16, (10, 17), dtype=np.uint8), 'P')
pal4.putpalette(rng.integers(0, 256, 48, dtype=np.uint8).tolist())
pal4.save('palette4.png', bits=4); check('palette4', 4, 3, 0); expect('palette4', pillow('palette4', 'RGB'))
alphas = bytes([0, 255, 128, 1, 200] + [255] * 35)
pal.save('palette_trns.png', transparency=alphas); check('palette_trns', 8, 3, 0)
expect('palette_trns', pillow('palette_trns', 'RGBA'))

# A colour key in grey and RGB files: the keyed pixels transparent.
grey[2, :] = 77
Image.fromarray(grey).save('grey_trns.png', transparency=77); check('grey_trns', 8, 0, 0)
expect('grey_trns', pillow('grey_trns', 'LA'))
rgb[3, :] = (1, 2, 3)
Image.fromarray(rgb).save('rgb_trns.png', transparency=(1, 2, 3)); check('rgb_trns', 8, 2, 0)
expect('rgb_trns', pillow('rgb_trns', 'RGBA'))

# Alpha: grey and RGB, 8 bits (Pillow) and 16 bits (ImageMagick from a 16-bit PAM).
la = rng.integers(0, 256, (8, 13, 2), dtype=np.uint8)
Image.fromarray(la, 'LA').save('la8.png'); check('la8', 8, 4, 0); expect('la8', pillow('la8', 'LA'))
rgba = rng.integers(0, 256, (14, 19, 4), dtype=np.uint8)
Image.fromarray(rgba, 'RGBA').save('rgba8.png'); check('rgba8', 8, 6, 0); expect('rgba8', pillow('rgba8', 'RGBA'))
rgba16 = rng.integers(0, 65536, (6, 9, 4)).astype('>u2')
open('rgba16_src.pam', 'wb').write(b'P7\nWIDTH 9\nHEIGHT 6\nDEPTH 4\nMAXVAL 65535\nTUPLTYPE RGB_ALPHA\nENDHDR\n' + rgba16.tobytes())
magick('rgba16_src.pam', 'rgba16', '-depth', '16')
check('rgba16', 16, 6, 0); expect('rgba16', round16(rgba16.astype(np.float64)))
la16 = rng.integers(0, 65536, (5, 7, 2)).astype('>u2')
open('la16_src.pam', 'wb').write(b'P7\nWIDTH 7\nHEIGHT 5\nDEPTH 2\nMAXVAL 65535\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n' + la16.tobytes())
magick('la16_src.pam', 'la16', '-depth', '16')
check('la16', 16, 4, 0); expect('la16', round16(la16.astype(np.float64)))

# Interlaced (Adam7), sizes that leave some passes empty or short.
big = rng.integers(0, 256, (37, 29, 4), dtype=np.uint8)
Image.fromarray(big, 'RGBA').save('rgba_src.png')
magick('rgba_src.png', 'rgba8_adam7', '-interlace', 'PNG')
check('rgba8_adam7', 8, 6, 1); expect('rgba8_adam7', big)
magick('g2_src.pgm', 'grey2_adam7', '-interlace', 'PNG', '-define', 'png:bit-depth=2', '-define', 'png:color-type=0')
check('grey2_adam7', 2, 0, 1); expect('grey2_adam7', pillow('grey2', 'L'))
magick('rgb16_src.ppm', 'rgb16_adam7', '-depth', '16', '-interlace', 'PNG')
check('rgb16_adam7', 16, 2, 1); expect('rgb16_adam7', round16(rgb16.astype(np.float64)))
Image.fromarray(rgb[:3, :2]).save('tiny_src.png')
magick('tiny_src.png', 'tiny_adam7', '-interlace', 'PNG', '-define', 'png:color-type=2')
check('tiny_adam7', 8, 2, 1); expect('tiny_adam7', rgb[:3, :2])
)PY";

// Tests call load() where a file should read and refusal() where it should not. Both destroy what
// the reader returned, so the tests compare plain byte copies and have no image of their own to
// release.
class PngTest : public MachineFixture {
 protected:
  // The image's type and pixels, or type 0 and errorCode set.
  Bytes load(const std::string& file, int& type) {
    // Cleared before the read, so a code printed by a failing check comes from this file. The type
    // of 0 set next makes the caller's type comparison fail when no image comes back.
    errorCode = 0;
    type = 0;
    Image* image = readPng(path(file).c_str());
    if (image == nullptr) return {};
    type = image->type;
    // The pixels are copied out while the image still exists; the next line destroys it.
    const Bytes out = pixelsOf(image);
    destroyImage(image);
    return out;
  }
  // The error code a file leaves, checking that no image and no storage stays behind.
  int refusal(const std::string& file) {
    // Cleared so that a code left by the preceding case cannot pass for this one.
    errorCode = 0;
    Image* image = readPng(path(file).c_str());
    EXPECT_EQ(image, nullptr) << file;
    // Null is the expected case here. An image returned against expectation is destroyed before
    // the handles are counted, so the count shows storage the reader left behind and not the
    // returned image's own.
    destroyImage(image);
    EXPECT_EQ(scope_->get().xms().handlesInUse(), 0u) << file;
    return errorCode;
  }
};

TEST_F(PngTest, EveryColourTypeAndDepthFromThePeers) {
  // The script runs convert with check=True, so without the tool it would stop at the 2-bit grey
  // case and leave the corpus incomplete.
  if (!haveTool("convert")) GTEST_SKIP() << "ImageMagick is not available";
  ASSERT_TRUE(runPython(dir_, kCorpusScript)) << readFile(dir_ / "peer.log").data();
  // The type follows from the channels after expansion: palettes give Colour whatever their depth,
  // and an alpha channel, a tRNS table or a colour key turns Grey into GreyOverlay and Colour into
  // ColourOverlay. Interlacing and sample depth leave it unchanged.
  struct Case { const char* name; int type; } cases[] = {
      {"grey1", Grey},           {"grey2", Grey},         {"grey4", Grey},         {"grey8", Grey},
      {"grey16", Grey},          {"rgb8", Colour},        {"rgb16", Colour},       {"palette8", Colour},
      {"palette4", Colour},      {"palette_trns", ColourOverlay}, {"grey_trns", GreyOverlay},
      {"rgb_trns", ColourOverlay}, {"la8", GreyOverlay},  {"rgba8", ColourOverlay}, {"rgba16", ColourOverlay},
      {"la16", GreyOverlay},     {"rgba8_adam7", ColourOverlay}, {"grey2_adam7", Grey},
      {"rgb16_adam7", Colour},   {"tiny_adam7", Colour},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int type = 0;
    const Bytes got = load(std::string(c.name) + ".png", type);
    // A failed load shows here as type 0, and the assertion ends the test before the pixels are
    // compared.
    ASSERT_EQ(type, c.type) << "errorCode " << errorCode;
    const Bytes expected = readFile(dir_ / (std::string(c.name) + ".raw"));
    ASSERT_FALSE(expected.empty());
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing the contents of both buffers.
    EXPECT_TRUE(got == expected);
    // The dispatch reaches the same reader by the name.
    Image* image = readImageFile(path(std::string(c.name) + ".png").c_str());
    EXPECT_NE(image, nullptr);
    destroyImage(image);
  }
}

// Our files in every type the writer takes: Pillow sees the image's own pixels, and so do we.
TEST_F(PngTest, WrittenFilesOpenInPillowIdentical) {
  // Each row pairs an image type with the Pillow mode of the same channel layout and the colour
  // type number the header must carry. The 1 x 1 case is the smallest possible picture.
  struct Case { int type; int width, height; const char* mode; int colourType; } cases[] = {
      {Grey, 31, 7, "L", 0}, {GreyOverlay, 5, 9, "LA", 4}, {Colour, 40, 3, "RGB", 2},
      {ColourOverlay, 17, 12, "RGBA", 6}, {Colour, 1, 1, "RGB", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    Image* image = patternImage(c.type, c.width, c.height, c.width);
    const Bytes pixels = pixelsOf(image);
    ASSERT_EQ(writePng(image, path("out.png").c_str()), 1) << errorCode;
    destroyImage(image);
    const Bytes file = readFile(dir_ / "out.png");
    // 33 bytes are the signature (8) and the whole IHDR chunk (4 length + 4 type + 13 data + 4
    // CRC). Its data starts at 16, and after four bytes each of width and height come the depth at
    // 24 and the colour type at 25.
    ASSERT_GT(file.size(), 33u);
    EXPECT_EQ(file[24], 8);  // bit depth
    EXPECT_EQ(file[25], c.colourType);
    // Pillow's view is optional; the round trip through our own reader below runs without it.
    if (simpletest::havePillow(dir_)) {
      EXPECT_TRUE(simpletest::pillowPixels(dir_, "out.png", c.mode) == pixels);
    }
    int type = 0;
    EXPECT_TRUE(load("out.png", type) == pixels);
    EXPECT_EQ(type, c.type);
  }
}

TEST_F(PngTest, WriterRefusesOtherTypesAndKeepsTheOldFileOnAFullDisk) {
  for (int type : {FFT, Screen32K}) {
    Image* image = createImage(0, 0, 2, 2, type);
    errorCode = 0;
    EXPECT_EQ(writePng(image, path("t.png").c_str()), 0);
    EXPECT_EQ(errorCode, ErrUnsupportedType);
    // The type has to be rejected before the output is created, or an empty file would remain.
    EXPECT_FALSE(std::filesystem::exists(dir_ / "t.png"));
    destroyImage(image);
  }
  // The old content is no PNG at all, so a partial overwrite would show in the comparison.
  const Bytes old(3000, 0x5A);
  writeFile(dir_ / "x.png", old);
  Image* image = patternImage(ColourOverlay, 300, 200);
  // With no free space the write must fail, and the previous file must come through it byte for
  // byte.
  scope_->get().dos().setFreeSpaceLimit(2, 0);
  errorCode = 0;
  EXPECT_EQ(writePng(image, path("x.png").c_str()), 0);
  EXPECT_EQ(errorCode, ErrFileWrite);
  // The limit has to be lifted before the second write, which uses the same image and name. Its
  // success shows that the full disk caused the failure and that the failed attempt left the image
  // usable.
  scope_->get().dos().setFreeSpaceLimit(2, ~0u);
  EXPECT_EQ(readFile(dir_ / "x.png"), old);
  EXPECT_EQ(writePng(image, path("x.png").c_str()), 1) << errorCode;
  EXPECT_NE(readFile(dir_ / "x.png"), old);
  destroyImage(image);
}

// A PNG chunk: length, type, data, CRC.
Bytes chunk(const char* type, const Bytes& data) {
  // The length is big-endian and counts the data alone: 13 bytes of IHDR data give 0, 0, 0, 13 and
  // a chunk of 25 bytes.
  Bytes c = {uint8_t(data.size() >> 24), uint8_t(data.size() >> 16), uint8_t(data.size() >> 8), uint8_t(data.size())};
  for (int k = 0; k < 4; ++k) c.push_back(uint8_t(type[k]));
  c.insert(c.end(), data.begin(), data.end());
  // The CRC covers type and data but not the length, hence the skipped four bytes. It is taken
  // before its own bytes are appended.
  const uint32_t crc = pc::crc32(c.data() + 4, c.size() - 4);
  for (int k = 3; k >= 0; --k) c.push_back(uint8_t(crc >> (8 * k)));
  return c;
}

// The parameter order differs from the file's: interlace comes first among the defaults because
// more tests set it, while the file stores compression, filter, interlace. A call such as ihdr(6,
// 4, 8, 0, 0, 1) therefore sets compression to 1.
Bytes ihdr(uint32_t width, uint32_t height, uint8_t depth, uint8_t colourType, uint8_t interlace = 0,
           uint8_t compression = 0, uint8_t filter = 0) {
  Bytes d;
  // Width and then height, high byte first: 70000 becomes 0, 1, 17, 112.
  for (uint32_t v : {width, height})
    for (int k = 3; k >= 0; --k) d.push_back(uint8_t(v >> (8 * k)));
  d.insert(d.end(), {depth, colourType, compression, filter, interlace});
  return chunk("IHDR", d);
}

// A file of the signature and the chunks.
Bytes pngOf(std::initializer_list<Bytes> chunks) {
  Bytes f = {137, 'P', 'N', 'G', 13, 10, 26, 10};
  for (const Bytes& c : chunks) f.insert(f.end(), c.begin(), c.end());
  return f;
}

// Rows of filter byte 0 and the grey samples, in one zlib stream.
Bytes idatOf(uint32_t width, uint32_t height, uint8_t value) {
  // The width counts bytes in a row, not pixels, so 20000 RGBA pixels need a width of 80000. For 6
  // x 4 grey the stream unpacks to 4 x (1 + 6) = 28 bytes.
  Bytes raw;
  for (uint32_t r = 0; r < height; ++r) {
    raw.push_back(0);
    raw.insert(raw.end(), width, value);
  }
  return chunk("IDAT", pc::zlibCompress(raw.data(), raw.size()));
}

TEST_F(PngTest, DamagedVariantAndHugeFilesGetTheSystemsMessage) {
  // The reference file for the damaged copies below. Offsets into it: signature 0 to 7, IHDR chunk
  // 8 to 32, IDAT chunk from 33.
  const Bytes good = pngOf({ihdr(6, 4, 8, 0), idatOf(6, 4, 99), chunk("IEND", {})});
  writeFile(dir_ / "good.png", good);
  int type = 0;
  // The undamaged file must load as 6 x 4 = 24 bytes of 99; otherwise the refusals below could
  // come from the chunk builders and prove nothing.
  ASSERT_EQ(load("good.png", type), Bytes(24, 99));

  Bytes badCrc = good;
  // Offset 43: the IDAT chunk starts at 33, its data at 41, and two bytes of zlib header precede
  // the one changed.
  badCrc[8 + 25 + 10] ^= 0x40;  // a byte of the IDAT data, its CRC left as it was
  Bytes badHeaderCrc = good;
  // Offset 20 is the height's high byte, so 4 becomes 16777220. The expected code is the bad
  // format one, not the one for pictures too large: the CRC has to be judged before the size.
  badHeaderCrc[20] ^= 1;  // the height
  // Keeps 14 bytes of the IDAT chunk: length, type and the first six bytes of data.
  const Bytes truncated(good.begin(), good.begin() + 8 + 25 + 14);
  // An IEND chunk is 12 bytes, having no data. The pixels are all present, yet the file must still
  // be refused.
  const Bytes noEnd(good.begin(), good.end() - 12);
  Bytes notPng = good;
  notPng[1] = 'Q';
  // A 65535 x 65535 picture in a few hundred bytes: a zlib bomb, refused before any storage.
  const Bytes bombRgb = pngOf({ihdr(65535, 65535, 8, 2), idatOf(600, 1, 0), chunk("IEND", {})});
  // One byte a pixel makes 65535 x 65535 = 4294836225 bytes, just under 2^32, where the RGB
  // picture needs three times that and goes past it. The two are therefore refused on different
  // grounds.
  const Bytes bombGrey = pngOf({ihdr(65535, 65535, 8, 0), idatOf(600, 1, 0), chunk("IEND", {})});
  // The pixel data is complete here, so the width alone is the reason for refusal.
  const Bytes wide = pngOf({ihdr(70000, 1, 8, 0), idatOf(70000, 1, 0), chunk("IEND", {})});
  // Rows of 80000 bytes: more than the store's row window lends.
  const Bytes longRows = pngOf({ihdr(20000, 2, 8, 6), idatOf(80000, 2, 0), chunk("IEND", {})});
  // The codes fall into three groups: damaged or contradictory files give ErrBadFormat,
  // well-formed ones using a method or critical chunk the reader does not know give ErrSubFormat,
  // and sizes it cannot store give ErrNoMemoryForImage.
  struct Case { const char* name; Bytes file; int code; } cases[] = {
      {"bad IDAT CRC", badCrc, ErrBadFormat},
      {"bad IHDR CRC", badHeaderCrc, ErrBadFormat},
      {"truncated data", truncated, ErrBadFormat},
      {"no IEND", noEnd, ErrBadFormat},
      {"signature only", Bytes(good.begin(), good.begin() + 8), ErrBadFormat},
      {"not a PNG", notPng, ErrBadFormat},
      {"no IDAT", pngOf({ihdr(6, 4, 8, 0), chunk("IEND", {})}), ErrBadFormat},
      {"depth 3", pngOf({ihdr(6, 4, 3, 0), idatOf(6, 4, 1), chunk("IEND", {})}), ErrBadFormat},
      {"palette without PLTE", pngOf({ihdr(6, 4, 8, 3), idatOf(6, 4, 1), chunk("IEND", {})}), ErrBadFormat},
      {"an unknown critical chunk", pngOf({ihdr(6, 4, 8, 0), chunk("QXYZ", {1, 2}), idatOf(6, 4, 99), chunk("IEND", {})}),
       ErrSubFormat},
      {"interlace method 2", pngOf({ihdr(6, 4, 8, 0, 2), idatOf(6, 4, 99), chunk("IEND", {})}), ErrSubFormat},
      {"compression method 1", pngOf({ihdr(6, 4, 8, 0, 0, 1), idatOf(6, 4, 99), chunk("IEND", {})}), ErrSubFormat},
      {"filter method 64", pngOf({ihdr(6, 4, 8, 0, 0, 0, 64), idatOf(6, 4, 99), chunk("IEND", {})}), ErrSubFormat},
      {"65535 x 65535 RGB", bombRgb, ErrNoMemoryForImage},
      {"wider than an image row can be", wide, ErrNoMemoryForImage},
      {"rows longer than the row window", longRows, ErrNoMemoryForImage},
  };
  for (const Case& c : cases) {
    writeFile(dir_ / "bad.png", c.file);
    EXPECT_EQ(refusal("bad.png"), c.code) << c.name;
  }
  // 4 GB of grey would fit the store's offsets: what the temporary drive holds decides, before
  // any file is made.
  writeFile(dir_ / "bomb.png", bombGrey);
  // The limit of 1048576 is far below what the header's 4294836225 pixels need.
  scope_->get().dos().setFreeSpaceLimit(2, 1 << 20);
  EXPECT_EQ(refusal("bomb.png"), ErrNoMemoryForImage);
  scope_->get().dos().setFreeSpaceLimit(2, ~0u);
  // An empty directory shows that the size was weighed against the free space before a temporary
  // file was created.
  EXPECT_TRUE(std::filesystem::is_empty(dir_ / "tmp"));
  EXPECT_EQ(refusal("missing.png"), ErrFileNotFound);
}

// The longer extensions reach their readers by name and by the DOS alias the selector lists;
// a name that holds an older extension too keeps that one's reader.
TEST_F(PngTest, LongerNamesAndAliasesReachTheirReaders) {
  Image* image = patternImage(Colour, 16, 8);
  // The writers are called directly, so the content is fixed here and only the reading below
  // depends on the name. q.png.tif holds TIFF data and loads only if its last extension decides.
  const struct { const char* name; int (*writer)(Image*, const char*); } files[] = {
      {"x.jpeg", writeJfif}, {"y.JPE", writeJfif}, {"z.tiff", writeTiff}, {"p.png", writePng}, {"q.png.tif", writeTiff},
      {"My photo.png", writePng},
  };
  for (const auto& f : files) ASSERT_EQ(f.writer(image, path(f.name).c_str()), 1) << f.name;
  destroyImage(image);
  std::string folder;
  // The aliases exist only in the DOS view of the folder, so the names are joined to its DOS path
  // and not to the host's. X~1.JPE stands for x.jpeg, and MYPHOT~1.PNG for "My photo.png", its
  // space dropped.
  ASSERT_TRUE(scope_->get().dos().fullPath(dir_.string(), folder));
  for (const char* name : {"x.jpeg", "X~1.JPE", "y.JPE", "z.tiff", "Z~1.TIF", "p.png", "P.PNG", "q.png.tif", "MYPHOT~1.PNG"}) {
    errorCode = 0;
    Image* back = readImageFile((folder + "\\" + name).c_str());
    EXPECT_NE(back, nullptr) << name << " errorCode " << errorCode;
    if (back) {
      // The width shows that the picture written above was decoded, not merely that some image
      // came back.
      EXPECT_EQ(back->width, 16) << name;
    }
    destroyImage(back);
  }
  // The choice of format when saving must follow the same rule: .png is recognised, but an older
  // extension after it wins.
  EXPECT_EQ(replaySaveFormat("out.png", Grey), SavePng);
  EXPECT_EQ(replaySaveFormat("out.png.tga", Colour), SaveTga);
}

// The hook is a plain function pointer and cannot carry state, so its limit and counter live at
// file scope. A test sets both before each run.
int stepsBeforeAbort = 0;
int stepsSeen = 0;
// With a limit of 5 the first five calls return false and the sixth true. Calls after the abort
// would be counted too, so a final count of 6 shows that the work stopped at once.
bool abortAfterSteps(int32_t) { return ++stepsSeen > stepsBeforeAbort; }

TEST_F(PngTest, EscStopsReadingAndWriting) {
  // The hooks outlive the test, so the previous ones are put back at its end. The checks in
  // between are EXPECTs, which carry on after a failure; an ASSERT would return early and leave
  // this hook installed.
  const ProgressHooks previous = installProgressHooks(ProgressHooks{nullptr, abortAfterSteps, nullptr, nullptr});
  // Forty rows, well over the limit of 5, so the abort falls in the middle of the picture.
  writeFile(dir_ / "rows.png", pngOf({ihdr(10, 40, 8, 0), idatOf(10, 40, 7), chunk("IEND", {})}));
  stepsSeen = 0;
  stepsBeforeAbort = 5;
  EXPECT_EQ(refusal("rows.png"), ErrAborted);
  EXPECT_EQ(stepsSeen, 6);

  const Bytes old(100, 1);
  writeFile(dir_ / "keep.png", old);
  Image* image = patternImage(Colour, 10, 40);
  // The count stands at 6 after the read; without the reset the writer's first step would already
  // abort. The limit of 5 still holds.
  stepsSeen = 0;
  errorCode = 0;
  EXPECT_EQ(writePng(image, path("keep.png").c_str()), 1);  // an abort reports done, saves nothing
  // As the return value is the same as for a finished save, the error code is what tells an abort
  // apart.
  EXPECT_EQ(errorCode, ErrAborted);
  EXPECT_EQ(readFile(dir_ / "keep.png"), old);
  destroyImage(image);
  installProgressHooks(previous);
}

}  // namespace
