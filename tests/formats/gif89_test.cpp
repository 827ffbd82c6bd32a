// "GIF89a" files in the GIF reader: the first image block is the picture, a transparent colour
// index of its Graphic Control Extension becomes the overlay byte, other extensions are skipped;
// "GIF87a" files keep drawing every block. Hand-made files; the peers' files are loaded through
// the program in tests/core/e2e_more_formats_test.cpp.
#include "formats/gif_reader.h"

#include "bmp_fixture.h"
#include "platform/xms.h"
#include "store/progress.h"

namespace {

using namespace tifftest;

// LZW data a decoder reads at the first code width throughout: a clear code before every index,
// so that no entry is ever added. Two-bit indexes, three-bit codes.
Bytes plainLzw(const Bytes& indexes) {
  constexpr int kClear = 4, kEnd = 5, kWidth = 3;
  Bytes data;
  uint32_t acc = 0;
  int bits = 0;
  auto put = [&](int code) {
    acc |= uint32_t(code) << bits;
    for (bits += kWidth; bits >= 8; bits -= 8, acc >>= 8) data.push_back(uint8_t(acc));
  };
  for (uint8_t i : indexes) {
    put(kClear);
    put(i);
  }
  put(kEnd);
  if (bits > 0) data.push_back(uint8_t(acc));
  return data;
}

// The four colours of every file here: index i is (10 + 30 i, 20 + 30 i, 30 + 30 i).
Bytes header(const char* version = "GIF89a", int width = 3, int height = 2) {
  Bytes b(version, version + 6);
  b.insert(b.end(), {uint8_t(width), uint8_t(width >> 8), uint8_t(height), uint8_t(height >> 8), 0x81, 0, 0});
  for (int i = 0; i < 4; ++i) b.insert(b.end(), {uint8_t(10 + 30 * i), uint8_t(20 + 30 * i), uint8_t(30 + 30 * i)});
  return b;
}

// An image block with the global table: its data in sub-blocks of at most 255 bytes.
Bytes block(int left, int top, int width, int height, const Bytes& indexes) {
  Bytes b = {',', uint8_t(left), 0, uint8_t(top), 0, uint8_t(width), 0, uint8_t(height), 0, 0, 2};
  const Bytes data = plainLzw(indexes);
  for (size_t at = 0; at < data.size(); at += 255) {
    const size_t n = std::min<size_t>(255, data.size() - at);
    b.push_back(uint8_t(n));
    b.insert(b.end(), data.begin() + at, data.begin() + at + n);
  }
  b.push_back(0);
  return b;
}

// A Graphic Control Extension: flags (bit 0: the index is transparent), a delay, the index.
Bytes control(bool transparent, uint8_t index) { return {'!', 0xF9, 4, uint8_t(transparent ? 1 : 0), 10, 0, index, 0}; }

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

const Bytes kTrailer = {';'};
const Bytes kComment = {'!', 0xFE, 2, 'h', 'i', 0};
const Bytes kLoop = {'!', 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 0, 0, 0};
const Bytes kPlainText = {'!', 0x01, 12, 0, 0, 0, 0, 3, 0, 2, 0, 8, 8, 1, 0, 2, 'h', 'i', 0};

// The pixels of colour indexes (-1: no block drew there), with the overlay byte when a
// transparent index is given (0 there, 255 elsewhere).
Bytes rgb(std::initializer_list<int> indexes, int transparent = -2) {
  Bytes out;
  for (int i : indexes) {
    if (i < 0) {  // no block drew here
      out.insert(out.end(), {0, 0, 0});
      if (transparent != -2) out.push_back(0);
      continue;
    }
    out.insert(out.end(), {uint8_t(10 + 30 * i), uint8_t(20 + 30 * i), uint8_t(30 + 30 * i)});
    if (transparent != -2) out.push_back(i == transparent ? 0 : 255);
  }
  return out;
}

class Gif89Test : public MachineFixture {
 protected:
  Image* load(const Bytes& file) {
    return simpletest::readBytes(dir_ / "t.gif", file, readGif);
  }
};

TEST_F(Gif89Test, TheFirstImageIsThePictureAndItsTransparentIndexTheOverlay) {
  const Bytes first = block(0, 0, 3, 2, {0, 1, 2, 3, 1, 0});
  const Bytes second = block(0, 0, 3, 2, {3, 3, 3, 3, 3, 3});
  struct Case {
    const char* what;
    Bytes file;
    int type;
    Bytes expected;
  } cases[] = {
      {"a single image", cat({header(), kComment, first, kTrailer}), Colour, rgb({0, 1, 2, 3, 1, 0})},
      {"transparent index 1: overlay 0 there, the colour kept", cat({header(), control(true, 1), first, kTrailer}),
       ColourOverlay, rgb({0, 1, 2, 3, 1, 0}, 1)},
      {"an index without the transparency flag is opaque", cat({header(), control(false, 1), first, kTrailer}), Colour,
       rgb({0, 1, 2, 3, 1, 0})},
      {"an animation: the second frame is not drawn",
       cat({header(), kLoop, control(true, 3), first, control(false, 0), second, kTrailer}), ColourOverlay,
       rgb({0, 1, 2, 3, 1, 0}, 3)},
      {"the control holds across comment and application extensions",
       cat({header(), control(true, 0), kComment, kLoop, first, kTrailer}), ColourOverlay, rgb({0, 1, 2, 3, 1, 0}, 0)},
      {"a plain text extension uses the control up", cat({header(), control(true, 0), kPlainText, first, kTrailer}),
       Colour, rgb({0, 1, 2, 3, 1, 0})},
      {"a transparent first frame smaller than the screen: the rest is transparent black",
       cat({header(), control(true, 2), block(1, 1, 2, 1, {2, 1}), kTrailer}), ColourOverlay,
       rgb({-1, -1, -1, -1, 2, 1}, 2)},
      {"the file is not read past the first frame", cat({header(), first, {'x', 0x55}}), Colour,
       rgb({0, 1, 2, 3, 1, 0})},
      // A "GIF87a" file loads as it always did: controls skipped, every block drawn.
      {"GIF87a: every block drawn, a control skipped",
       cat({header("GIF87a"), control(true, 1), first, block(1, 0, 1, 1, {3}), kTrailer}), Colour,
       rgb({0, 3, 2, 3, 1, 0})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    simpletest::expectPicture(load(c.file), c.type, c.expected);
  }
}

TEST_F(Gif89Test, DamagedExtensionsAndOtherVersionsGiveTheirCodes) {
  const Bytes first = block(0, 0, 3, 2, {0, 1, 2, 3, 1, 0});
  struct Case {
    const char* what;
    Bytes file;
    int code;
  } cases[] = {
      {"a control extension cut inside its data", cat({header(), {'!', 0xF9, 4, 1, 0}}), ErrBadFormat},
      {"a control extension without its terminator", cat({header(), {'!', 0xF9, 4, 1, 0, 0, 1}}), ErrBadFormat},
      {"a comment cut short", cat({header(), {'!', 0xFE, 10, 'a', 'b'}}), ErrBadFormat},
      {"an extension's label and nothing more", cat({header(), {'!'}}), ErrBadFormat},
      {"the first frame cut short", cat({header(), Bytes(first.begin(), first.begin() + 14)}), ErrBadFormat},
      {"extensions and no image", cat({header(), kComment, kTrailer}), ErrBadFormat},
      {"another version", cat({header("GIF90a"), first, kTrailer}), ErrSubFormat},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(load(c.file), nullptr);
    EXPECT_EQ(errorCode, c.code);
  }
  EXPECT_EQ(scope_->get().xms().handlesInUse(), 0u);
}

int32_t rowSteps = 0;
int32_t stepsBeforeEsc = 0;
bool countAndMaybeAbort(int32_t steps) {
  rowSteps += steps;
  return stepsBeforeEsc > 0 && rowSteps >= stepsBeforeEsc;
}

// Clearing the transparent screen and drawing the frame both step the progress row by row, and
// Esc in the middle leaves no image and nothing in the store.
TEST_F(Gif89Test, RowsStepTheProgressAndEscStopsTheRead) {
  Bytes indexes(16 * 20);
  for (size_t i = 0; i < indexes.size(); ++i) indexes[i] = uint8_t(i % 4);
  const Bytes file = cat({header("GIF89a", 16, 20), control(true, 0), block(0, 0, 16, 20, indexes), kTrailer});

  const ProgressHooks previous = installProgressHooks(ProgressHooks{nullptr, countAndMaybeAbort, nullptr, nullptr});
  rowSteps = 0;
  stepsBeforeEsc = 0;
  Image* image = load(file);
  ASSERT_NE(image, nullptr) << errorCode;
  EXPECT_EQ(rowSteps, 20 + 20);  // the screen's rows, then the frame's
  destroyImage(image);

  rowSteps = 0;
  stepsBeforeEsc = 27;
  EXPECT_EQ(load(file), nullptr);
  EXPECT_EQ(errorCode, ErrAborted);
  EXPECT_EQ(scope_->get().xms().handlesInUse(), 0u);
  installProgressHooks(previous);
}

}  // namespace
