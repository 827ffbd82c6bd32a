// The BMP variants beyond the uncompressed palette and 24-bit files: 16- and 32-bit pixels, plain
// and with bit fields (alpha where the header has an alpha mask), run-length RLE8 and RLE4 with
// their escapes, and the damage and variants still refused. Hand-made files; the peers' files are
// loaded through the program in tests/core/e2e_more_formats_test.cpp.
#include "formats/bmp_file.h"

#include "bmp_fixture.h"
#include "platform/xms.h"
#include "store/progress.h"

namespace {

using namespace tifftest;

// Builds small BMP files in memory and checks how readBmp treats them. The little-endian helpers
// supply header fields and pixel words, bmp() joins header, masks, palette and data into one file,
// and the run-length helpers fix its size and palette so that a case lists just its codes. The
// fixture's load() hands those bytes to readBmp. Three table-driven tests then compare pixels,
// progress steps or error codes. The run-length test shares a step counter with its progress hook
// and has to zero it before each load.
void put32(Bytes& b, size_t at, uint32_t v) {
  for (int k = 0; k < 4; ++k) b[at + k] = uint8_t(v >> (8 * k));
}

// A file: the file header, an info header of `headerSize` bytes (the masks inside it from 52
// bytes on, else right after it), the palette, then the pixel data.
Bytes bmp(uint32_t headerSize, int32_t width, int32_t height, uint16_t bits, uint32_t compression,
          const std::vector<uint32_t>& masks, const Bytes& palette, const Bytes& data) {
  // The fields below are written at fixed offsets up to byte 53, so headerSize must be at least
  // 40. Whatever is not set stays zero.
  Bytes b(14 + headerSize, 0);
  b[0] = 'B';
  b[1] = 'M';
  put32(b, 14, headerSize);
  put32(b, 18, uint32_t(width));
  // A negative height marks a top-down picture; the cast keeps its two's complement bits, so -2 is
  // stored as 0xFFFFFFFE.
  put32(b, 22, uint32_t(height));
  b[26] = 1;
  b[28] = uint8_t(bits);
  put32(b, 30, compression);
  for (size_t k = 0; k < masks.size(); ++k) {
    // Mask k ends at byte 40 + 4(k + 1) of the info header. With a 40-byte header each mask lies
    // beyond it and the file grows by 4 each time; with 56 bytes four masks fit exactly and
    // nothing grows. The offset 54 + 4k is right in both cases.
    if (headerSize < 40 + 4 * (k + 1)) b.resize(b.size() + 4);
    put32(b, 54 + 4 * k, masks[k]);
  }
  b.insert(b.end(), palette.begin(), palette.end());
  // The pixel data offset is the size reached so far, so this must come after the masks and
  // palette and before the data is appended.
  put32(b, 10, uint32_t(b.size()));
  b.insert(b.end(), data.begin(), data.end());
  put32(b, 2, uint32_t(b.size()));
  return b;
}

Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Low byte first, with no row padding: a row with an odd number of 16-bit pixels needs two more
// bytes from the caller, as BMP rows end on a multiple of 4.
Bytes le16s(std::initializer_list<uint16_t> words) {
  Bytes out;
  for (uint16_t w : words) out.insert(out.end(), {uint8_t(w), uint8_t(w >> 8)});
  return out;
}

// For example 0x3FF80000, the 10-10-10 pixel with red 1023 and green 512, becomes 00 00 F8 3F.
Bytes le32s(std::initializer_list<uint32_t> words) {
  Bytes out;
  for (uint32_t w : words) out.insert(out.end(), {uint8_t(w), uint8_t(w >> 8), uint8_t(w >> 16), uint8_t(w >> 24)});
  return out;
}

class BmpVariantTest : public MachineFixture {
 protected:
  // The caller owns the returned image; it is null when the reader refuses the file.
  Image* load(const Bytes& file) {
    return simpletest::readBytes(dir_ / "v.bmp", file, readBmp);
  }
};

// Expected bytes are R, G, B, with alpha as a fourth byte for ColourOverlay. Scaling drops the
// fraction: 512 * 255 / 1023 is 127.6 and gives 127. In the 1-5-5-5 case 0xFC00 has its top bit
// set, so alpha is 255, while 0x001F has it clear and keeps its blue under alpha 0.
TEST_F(BmpVariantTest, SixteenAndThirtyTwoBitPixelsByTheirMasks) {
  // Masks go in the order red, green, blue, then alpha where there is one.
  const std::vector<uint32_t> rgb565 = {0xF800, 0x07E0, 0x001F};
  const std::vector<uint32_t> argb32 = {0xFF0000, 0xFF00, 0xFF, 0xFF000000};
  struct Case {
    const char* what;
    Bytes file;
    int type;
    Bytes expected;  // rows top-down
  } cases[] = {
      // A channel of n bits is scaled as v * 255 / (2^n - 1): 31 gives 255, 1 gives 8.
      {"16-bit without bit fields: 5-5-5, the top bit unused; row of 6 bytes and 2 pad",
       bmp(40, 3, 1, 16, 0, {}, {}, cat(le16s({0x7C00, 0x0001, 0x83E0}), {0, 0})), Colour, {255, 0, 0, 0, 0, 8, 0, 255, 0}},
      {"16-bit 5-6-5 bit fields after a 40-byte header, two rows bottom-up",
       bmp(40, 2, 2, 16, 3, rgb565, {}, le16s({0xF800, 0x0020, 0x07E0, 0x001F})), Colour,
       {0, 255, 0, 0, 0, 255, 255, 0, 0, 0, 4, 0}},
      {"16-bit 1-5-5-5 with an alpha mask in a version 4 header: the overlay",
       bmp(108, 2, 1, 16, 3, {0x7C00, 0x03E0, 0x001F, 0x8000}, {}, le16s({0xFC00, 0x001F})), ColourOverlay,
       {255, 0, 0, 255, 0, 0, 255, 0}},
      {"top-down 16-bit", bmp(40, 2, -2, 16, 0, {}, {}, le16s({0x7C00, 0x0000, 0x001F, 0x03E0})), Colour,
       {255, 0, 0, 0, 0, 0, 0, 0, 255, 0, 255, 0}},
      {"32-bit without bit fields: B, G, R and an unused byte",
       bmp(40, 2, 1, 32, 0, {}, {}, {1, 2, 3, 4, 5, 6, 7, 8}), Colour, {3, 2, 1, 7, 6, 5}},
      {"32-bit bit fields with an alpha mask in a version 5 header",
       bmp(124, 2, 1, 32, 3, argb32, {}, {1, 2, 3, 4, 5, 6, 7, 0}), ColourOverlay, {3, 2, 1, 4, 7, 6, 5, 0}},
      {"32-bit bit fields after a 40-byte header: no alpha mask, no overlay",
       bmp(40, 1, 1, 32, 3, {0xFF0000, 0xFF00, 0xFF}, {}, {1, 2, 3, 4}), Colour, {3, 2, 1}},
      {"an empty alpha mask in a version 5 header: opaque RGB",
       bmp(124, 1, 1, 32, 3, {0xFF0000, 0xFF00, 0xFF, 0}, {}, {1, 2, 3, 4}), Colour, {3, 2, 1}},
      {"alpha bit fields after a 40-byte header", bmp(40, 1, 1, 32, 6, argb32, {}, {1, 2, 3, 9}), ColourOverlay,
       {3, 2, 1, 9}},
      {"10-10-10 bit fields: 1023 gives 255, 512 gives 127",
       bmp(56, 1, 1, 32, 3, {0x3FF00000, 0xFFC00, 0x3FF, 0}, {}, le32s({0x3FF00000u | (512u << 10)})), Colour,
       {255, 127, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    simpletest::expectPicture(load(c.file), c.type, c.expected);
  }
}

// Palette entry i is (3i + 200, 5i + 201, 7i + 202), so that entry 0, which skipped pixels take,
// is not black.
Bytes rlePalette(int entries) {
  // Palette entries are stored blue, green, red, zero, the reverse of what colours() yields.
  // Values wrap at 256 in both helpers alike: the blue of entry 8 is 258, stored as 2.
  Bytes p;
  for (int i = 0; i < entries; ++i) p.insert(p.end(), {uint8_t(7 * i + 202), uint8_t(5 * i + 201), uint8_t(3 * i + 200), 0});
  return p;
}

Bytes colours(std::initializer_list<int> indexes) {
  Bytes out;
  for (int i : indexes) out.insert(out.end(), {uint8_t(3 * i + 200), uint8_t(5 * i + 201), uint8_t(7 * i + 202)});
  return out;
}

// Run-length pictures of 5 x 3 pixels; the codes are given bottom row first.
Bytes rle8(const Bytes& codes) { return bmp(40, 5, 3, 8, 1, {}, rlePalette(256), codes); }
Bytes rle4(const Bytes& codes) { return bmp(40, 5, 3, 4, 2, {}, rlePalette(16), codes); }

// The hook receives just a step count, so the total has to live outside the test body.
int32_t rowSteps = 0;
bool countSteps(int32_t steps) {
  rowSteps += steps;
  // Returning true would ask the reader to abort.
  return false;
}

// The move case, traced: one pixel of 9 leaves x at 1 in the bottom row, the move of 2 and 1 leads
// to x = 3 in the middle row, and two pixels of 8 end that row. The five pixels of 7 after the end
// of line fill the top row.
TEST_F(BmpVariantTest, RunLengthRowsAndTheirEscapes) {
  struct Case {
    const char* what;
    Bytes file;
    Bytes expected;  // rows top-down
  } cases[] = {
      {"RLE8 runs and ends of line", rle8({5, 1, 0, 0, 2, 2, 3, 3, 0, 0, 1, 4, 4, 5, 0, 0, 0, 1}),
       colours({4, 5, 5, 5, 5, 2, 2, 3, 3, 3, 1, 1, 1, 1, 1})},
      {"RLE8 literals, odd ones padded to a word", rle8({0, 3, 7, 8, 9, 0, 2, 6, 0, 0, 0, 5, 1, 2, 3, 4, 5, 0, 0, 0,
                                                        0, 4, 9, 8, 7, 6, 1, 1, 0, 1}),
       colours({9, 8, 7, 6, 1, 1, 2, 3, 4, 5, 7, 8, 9, 6, 6})},
      {"RLE8 move: right 2 and down 1, skipped pixels take entry 0", rle8({1, 9, 0, 2, 2, 1, 2, 8, 0, 0, 5, 7, 0, 1}),
       colours({7, 7, 7, 7, 7, 0, 0, 0, 8, 8, 9, 0, 0, 0, 0})},
      {"RLE8 end of bitmap early: the rest takes entry 0", rle8({2, 3, 0, 1}), colours({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 3, 0, 0, 0})},
      {"RLE8 pixels in the row's pad are dropped (ImageMagick codes them)",
       rle8({8, 1, 0, 0, 6, 2, 0, 0, 5, 3, 3, 3, 0, 0}), colours({3, 3, 3, 3, 3, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1})},
      {"RLE8 without an end of bitmap after the last row", rle8({5, 1, 0, 0, 5, 2, 0, 0, 5, 3, 0, 0}),
       colours({3, 3, 3, 3, 3, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1})},
      {"RLE4 runs alternate the two nibbles", rle4({5, 0x12, 0, 0, 3, 0x30, 2, 0x45, 0, 0, 4, 0xAB, 0, 1}),
       colours({10, 11, 10, 11, 0, 3, 0, 3, 4, 5, 1, 2, 1, 2, 1})},
      {"RLE4 literals: 3 nibbles in 2 bytes, 5 in 3 bytes and a pad byte",
       rle4({0, 3, 0x34, 0x50, 2, 0x66, 0, 0, 0, 5, 0x12, 0x34, 0x50, 0, 0, 0, 0, 1}),
       colours({0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 3, 4, 5, 6, 6})},
  };
  const ProgressHooks previous = installProgressHooks(ProgressHooks{nullptr, countSteps, nullptr, nullptr});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rowSteps = 0;
    Image* image = load(c.file);
    ASSERT_NE(image, nullptr) << "errorCode " << errorCode;
    EXPECT_EQ(image->type, Colour);
    EXPECT_EQ(pixelsOf(image), c.expected);
    EXPECT_EQ(rowSteps, 3);  // every row, also those a move or the end of bitmap fills
    destroyImage(image);
  }
  // Puts the earlier hooks back so that later tests do not step this counter.
  installProgressHooks(previous);
}

// The limits are tested one step beyond what is accepted: 4 + 5 pixels or 3 plus a move of 6 reach
// 9, while a run of 8 loads in the test above. A move up 3 from row 0 lands on row 3 of a picture
// with rows 0 to 2.
TEST_F(BmpVariantTest, DamageAndVariantsStillRefused) {
  struct Case {
    const char* what;
    Bytes file;
    int code;
  } cases[] = {
      // A row of 5 pixels reaches 8 with its pad.
      {"an RLE8 run past the row", rle8({9, 1, 0, 1}), ErrBadFormat},
      {"an RLE8 run past the row after others", rle8({4, 1, 5, 1, 0, 1}), ErrBadFormat},
      {"an RLE8 literal past the row", rle8({0, 9, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 1}), ErrBadFormat},
      {"an RLE4 run past the row", rle4({9, 0x11, 0, 1}), ErrBadFormat},
      {"a move past the row", rle8({3, 1, 0, 2, 6, 0, 0, 1}), ErrBadFormat},
      {"a move past the last row", rle8({0, 2, 0, 3, 0, 1}), ErrBadFormat},
      {"the codes end before the last row", rle8({5, 1, 0, 0}), ErrBadFormat},
      {"a literal cut short", rle8({0, 5, 1, 2}), ErrBadFormat},
      {"a move cut short", rle8({0, 2, 1}), ErrBadFormat},
      {"no codes at all", rle8({}), ErrBadFormat},
      {"bit fields cut short", [] {
         Bytes b = bmp(40, 1, 1, 32, 3, {1, 2, 3}, {}, {});
         // The whole file is 14 + 40 + 12 = 66 bytes; 60 leaves the first mask and half of the
         // second.
         b.resize(60);
         return b;
       }(), ErrBadFormat},
      {"RLE8 of 4-bit pixels", bmp(40, 2, 1, 4, 1, {}, rlePalette(16), {2, 1, 0, 1}), ErrSubFormat},
      {"RLE4 of 8-bit pixels", bmp(40, 2, 1, 8, 2, {}, rlePalette(256), {2, 1, 0, 1}), ErrSubFormat},
      {"bit fields of 24-bit pixels", bmp(40, 1, 1, 24, 3, {0xFF0000, 0xFF00, 0xFF}, {}, {1, 2, 3, 0}), ErrSubFormat},
      {"PNG-compressed", bmp(40, 1, 1, 0, 5, {}, {}, {1, 2, 3, 4}), ErrSubFormat},
      // 16001 pixels of 4 bytes: a row wider than the store can lend (no file data needed to say so).
      {"a row wider than the store can lend", bmp(124, 16001, 1, 32, 3, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, {}, {}),
       ErrNoMemoryForImage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Image* image = load(c.file);
    // A non-fatal check, so the remaining cases still run and an image returned by mistake is
    // still released below.
    EXPECT_EQ(image, nullptr);
    EXPECT_EQ(errorCode, c.code);
    destroyImage(image);
  }
  // Counted once after all the cases: a handle kept by any refused load shows up here, though
  // without naming its case.
  EXPECT_EQ(scope_->get().xms().handlesInUse(), 0u);
}

}  // namespace
