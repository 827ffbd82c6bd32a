// The geometric transforms: small fixtures with hand-worked results for resize, lean, skew and
// the quarter turns, invariants over every tonal type (turns and reflections that must give the
// original back), the parameter checks of the commands and the Esc paths.
#include "ops/geometry.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "ops_fixture.h"
#include "store/backing_storage.h"
#include "store/conventional.h"
#include "store/error_code.h"

namespace opstest {
namespace {

using Handler = int16_t (*)(CommandEntry&, int);

int16_t run(Handler handler, std::initializer_list<int16_t> params = {}, int source = SourceLeft) {
  CommandEntry entry;
  std::strcpy(entry.name, "Shape");
  int i = 0;
  for (int16_t p : params) entry.params[i++] = p;
  return handler(entry, source);
}

// The messages shown through the operations' message hook.
std::vector<std::string> shown;
void recordMessage(const char* title, const char* a, const char* b) {
  shown.push_back(std::string(title) + "/" + a + "/" + b);
}

constexpr int kTypes[] = {Grey, GreyOverlay, Colour, ColourOverlay};
int bppOf(int type) { return type == Grey ? 1 : type == GreyOverlay ? 2 : type == Colour ? 3 : 4; }

class GeometryTest : public OpsTest {
 protected:
  void SetUp() override {
    OpsTest::SetUp();
    shown.clear();
    showOpMessage = recordMessage;
    errorCode = ErrUnspecified;
  }
  void TearDown() override {
    showOpMessage = nullptr;
    boxHooks = BoxHooks{};
    OpsTest::TearDown();
  }
  // A noise image of the type, owned by the test.
  Image* noisy(int type, int w, int h, uint32_t seed) {
    return make(type, w, h, noise(size_t(w) * h * bppOf(type), seed));
  }
};

// ---- Resize ----

struct ResizeCase {
  const char* what;
  int type, w, h;
  Bytes in;
  int nw, nh;
  Bytes out;
};

TEST_F(GeometryTest, ResizeFixtures) {
  const ResizeCase cases[] = {
      // Positions 0, 1/3, 2/3, 1 plus 0.5, truncated; the last row comes from the last row.
      {"double 2x2 grey", Grey, 2, 2, {0, 255, 0, 255}, 4, 4,
       {0, 85, 170, 255, 0, 85, 170, 255, 0, 85, 170, 255, 0, 85, 170, 255}},
      // Every byte of the pixel is interpolated, the overlay too.
      {"double 2x1 grey+overlay", GreyOverlay, 2, 2, {0, 255, 255, 0, 0, 255, 255, 0}, 4, 2,
       {0, 255, 85, 170, 170, 85, 255, 0, 0, 255, 85, 170, 170, 85, 255, 0}},
      // Vertical: rows 0, 1/2, 1 of 0 and 100.
      {"rows 2 to 3", Grey, 1, 2, {0, 100}, 1, 3, {0, 50, 100}},
      // From one pixel: every output takes it.
      {"1x1 to 3x2", Colour, 1, 1, {7, 8, 9}, 3, 2, {7, 8, 9, 7, 8, 9, 7, 8, 9, 7, 8, 9, 7, 8, 9, 7, 8, 9}},
      // To one column or row: the nearest sample by pixel centres (the middle one).
      {"5x1 to 1x1", Grey, 5, 1, {10, 20, 30, 40, 50}, 1, 1, {30}},
      {"4x2 to 1x2", Grey, 4, 2, {1, 2, 3, 4, 5, 6, 7, 8}, 1, 2, {3, 7}},
      {"2x4 to 2x1", Grey, 2, 4, {1, 2, 3, 4, 5, 6, 7, 8}, 2, 1, {5, 6}},
      // Halving 3 columns hits exact positions 0 and 2.
      {"3 to 2 columns", ColourOverlay, 3, 1, {1, 2, 3, 4, 50, 60, 70, 80, 9, 10, 11, 12}, 2, 1,
       {1, 2, 3, 4, 9, 10, 11, 12}},
  };
  for (const ResizeCase& c : cases) {
    SCOPED_TRACE(c.what);
    Image* in = make(c.type, c.w, c.h, c.in, false);
    Image* out = resizeImage(in, c.nw, c.nh);
    ASSERT_NE(out, nullptr);
    own(out);
    EXPECT_EQ(out->width, c.nw);
    EXPECT_EQ(out->height, c.nh);
    EXPECT_EQ(out->type, c.type);
    EXPECT_EQ(out->x, 10);
    EXPECT_EQ(out->y, 20);
    EXPECT_EQ(pixels(out), c.out);
  }
}

TEST_F(GeometryTest, ResizeToTheSameSizeGivesTheSource) {
  for (int type : kTypes) {
    SCOPED_TRACE(type);
    const Bytes before = noise(size_t(37) * 23 * bppOf(type), 5 + type);
    Image* in = make(type, 37, 23, before, false);
    Image* out = resizeImage(in, 37, 23);
    ASSERT_NE(out, nullptr);
    own(out);
    EXPECT_EQ(pixels(out), before);
  }
}

TEST_F(GeometryTest, ResizeCommandModes) {
  makeCurrent(Colour, 10, 6, noise(180, 1));
  EXPECT_EQ(run(resizeCommand, {1, 50}), SizeChanged);
  EXPECT_EQ(currentImage->width, 5);
  EXPECT_EQ(currentImage->height, 3);
  EXPECT_EQ(run(resizeCommand, {2}), SizeChanged);
  EXPECT_EQ(currentImage->width, 10);
  EXPECT_EQ(currentImage->height, 6);
  // The box mode without a board to draw on changes nothing.
  Image* was = currentImage;
  EXPECT_EQ(run(resizeCommand, {0}), NothingChanged);
  EXPECT_EQ(currentImage, was);
}

TEST_F(GeometryTest, BadParametersChangeNothing) {
  struct Case {
    const char* what;
    Handler handler;
    std::initializer_list<int16_t> params;
  };
  const Case cases[] = {
      {"resize 0 %", resizeCommand, {1, 0}},
      {"resize -50 %", resizeCommand, {1, -50}},
      {"resize to nothing (5 % of 8)", resizeCommand, {1, 5}},
      {"lean 46", leanCommand, {46}},
      {"lean -46", leanCommand, {-46}},
      {"rotate mode 3", rotateCommand, {3}},
      {"rotate mode -1", rotateCommand, {-1}},
      {"rotate by 60", rotateCommand, {2, 60}},
      {"rotate by -46", rotateCommand, {2, -46}},
  };
  const Bytes before = noise(8 * 8 * 3, 9);
  Image* image = makeCurrent(Colour, 8, 8, before);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(run(c.handler, c.params, SourceReplay), InvalidParameter);
    EXPECT_EQ(run(c.handler, c.params, SourceLeft), NothingChanged);
    EXPECT_EQ(currentImage, image);
    EXPECT_EQ(pixels(currentImage), before);
  }
  // Lean by 0 is no change, and no error either.
  EXPECT_EQ(run(leanCommand, {0}, SourceReplay), NothingChanged);
  EXPECT_EQ(currentImage, image);
}

// ---- Lean ----

TEST_F(GeometryTest, LeanFixtures) {
  struct Case {
    const char* what;
    int angle, w, h;
    Bytes in;
    int nw;
    Bytes out;
  };
  const Case cases[] = {
      // tan(27) x 2 = 1.02: one column; row 1 sits half a pixel further left.
      {"27, half-pixel row", 27, 2, 2, {10, 20, 30, 40}, 3, {0, 10, 20, 0, 35, 40}},
      // The mirror image: the bottom row moves right by half a pixel.
      {"-27, half-pixel row", -27, 2, 2, {10, 20, 30, 40}, 3, {10, 20, 0, 30, 35, 0}},
      // Whole-pixel steps copy the rows unchanged.
      {"45 on 2x2", 45, 2, 2, {10, 20, 30, 40}, 4, {0, 0, 10, 20, 0, 30, 40, 0}},
      {"-45 on 2x2", -45, 2, 2, {10, 20, 30, 40}, 4, {10, 20, 0, 0, 0, 30, 40, 0}},
      {"0 is a copy", 0, 2, 2, {10, 20, 30, 40}, 2, {10, 20, 30, 40}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Image* in = make(Grey, c.w, c.h, c.in);
    Image* out = leanImage(in, c.angle);
    ASSERT_NE(out, nullptr);
    own(out);
    EXPECT_EQ(out->width, c.nw);
    EXPECT_EQ(pixels(out), c.out);
    EXPECT_EQ(pixels(in), c.in);  // the input is left alone
  }
}

TEST_F(GeometryTest, LeanBy45On100RowsAdds100Columns) {
  makeCurrent(ColourOverlay, 3, 100, Bytes(3 * 100 * 4, 200));
  EXPECT_EQ(run(leanCommand, {45}), SizeChanged);
  ASSERT_EQ(currentImage->width, 103);
  const Bytes out = pixels(currentImage);
  // The top row starts after 100 black pixels (overlay 0 too), the bottom row near column 0.
  const Bytes top(out.begin(), out.begin() + 103 * 4);
  EXPECT_EQ(Bytes(top.begin(), top.begin() + 400), Bytes(400, 0));
  EXPECT_EQ(Bytes(top.begin() + 400, top.end()), Bytes(12, 200));
  const Bytes bottom(out.end() - 103 * 4, out.end());
  EXPECT_EQ(Bytes(bottom.begin(), bottom.begin() + 4), Bytes(4, 0));
  EXPECT_EQ(Bytes(bottom.begin() + 4, bottom.begin() + 16), Bytes(12, 200));
}

TEST_F(GeometryTest, LeanBackwardsIsTheMirrorOfLeanForwards) {
  for (int type : kTypes) {
    for (int angle : {13, 30, 45}) {
      SCOPED_TRACE(std::to_string(type) + " by " + std::to_string(angle));
      Image* in = noisy(type, 17, 11, uint32_t(angle));
      Image* mirrored = duplicateImage(in);
      own(mirrored);
      ASSERT_TRUE(mirrorImage(mirrored));
      Image* forward = leanImage(mirrored, angle);
      Image* backward = leanImage(in, -angle);
      ASSERT_NE(forward, nullptr);
      ASSERT_NE(backward, nullptr);
      own(forward);
      own(backward);
      ASSERT_TRUE(mirrorImage(forward));
      EXPECT_EQ(pixels(forward), pixels(backward));
    }
  }
}

// ---- Mirror, flip and the quarter turns ----

TEST_F(GeometryTest, QuarterTurnsOfA3x2Image) {
  struct Case {
    const char* what;
    int mode;
    Bytes out;  // 2 wide, 3 high
  };
  // 1 2 3
  // 4 5 6
  const Case cases[] = {
      {"anticlockwise", 0, {3, 6, 2, 5, 1, 4}},
      {"clockwise", 1, {4, 1, 5, 2, 6, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    makeCurrent(Grey, 3, 2, {1, 2, 3, 4, 5, 6});
    EXPECT_EQ(run(rotateCommand, {int16_t(c.mode)}), SizeChanged);
    EXPECT_EQ(currentImage->width, 2);
    EXPECT_EQ(currentImage->height, 3);
    EXPECT_EQ(currentImage->x, 10);
    EXPECT_EQ(pixels(currentImage), c.out);
    destroyImage(currentImage);
    currentImage = nullptr;
  }
}

TEST_F(GeometryTest, MirrorAndFlipCommands) {
  // Mirror moves the overlay byte with its pixel.
  makeCurrent(ColourOverlay, 3, 1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  EXPECT_EQ(run(mirrorCommand), PixelsChanged);
  EXPECT_EQ(pixels(currentImage), (Bytes{9, 10, 11, 12, 5, 6, 7, 8, 1, 2, 3, 4}));
  destroyImage(currentImage);
  makeCurrent(GreyOverlay, 1, 3, {1, 2, 3, 4, 5, 6});
  EXPECT_EQ(run(flipCommand), PixelsChanged);
  EXPECT_EQ(pixels(currentImage), (Bytes{5, 6, 3, 4, 1, 2}));
}

// Sequences of commands that must give a known image back, on every tonal type, on an image
// large enough for several transposition bands and window reloads.
TEST_F(GeometryTest, TurnAndReflectionInvariants) {
  struct Step {
    Handler handler;
    int16_t param;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    bool mirrorThenFlip;  // expected: the original mirrored and flipped (else the original)
  };
  const Case cases[] = {
      {"mirror twice", {{mirrorCommand, 0}, {mirrorCommand, 0}}, false},
      {"flip twice", {{flipCommand, 0}, {flipCommand, 0}}, false},
      {"four turns anticlockwise", {{rotateCommand, 0}, {rotateCommand, 0}, {rotateCommand, 0}, {rotateCommand, 0}}, false},
      {"a turn each way", {{rotateCommand, 0}, {rotateCommand, 1}}, false},
      {"two turns clockwise", {{rotateCommand, 1}, {rotateCommand, 1}}, true},
      {"two turns anticlockwise", {{rotateCommand, 0}, {rotateCommand, 0}}, true},
  };
  for (int type : kTypes) {
    const int w = 401, h = 230;
    const Bytes original = noise(size_t(w) * h * bppOf(type), uint32_t(type));
    Image* expectedTurn = make(type, w, h, original, false);
    mirrorImage(expectedTurn);
    Image* flipped = flipImage(expectedTurn);
    ASSERT_NE(flipped, nullptr);
    own(flipped);
    const Bytes half = pixels(flipped);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + " type " + std::to_string(type));
      makeCurrent(type, w, h, original);
      for (const Step& s : c.steps) ASSERT_NE(run(s.handler, {s.param}), NothingChanged);
      EXPECT_EQ(currentImage->width, w);
      EXPECT_EQ(currentImage->height, h);
      EXPECT_EQ(pixels(currentImage), c.mirrorThenFlip ? half : original);
      destroyImage(currentImage);
      currentImage = nullptr;
    }
  }
}

TEST_F(GeometryTest, TransposeMovesEveryPixel) {
  Image* in = make(ColourOverlay, 5, 3, noise(60, 3));
  Image* out = transposeImage(in);
  ASSERT_NE(out, nullptr);
  own(out);
  ASSERT_EQ(out->width, 3);
  ASSERT_EQ(out->height, 5);
  const Bytes a = pixels(in), b = pixels(out);
  for (int r = 0; r < 5; ++r)
    for (int c = 0; c < 3; ++c)
      for (int k = 0; k < 4; ++k) EXPECT_EQ(b[(r * 3 + c) * 4 + k], a[(c * 5 + r) * 4 + k]);
}

// The turns against pixels moved one by one, under the memory conditions that choose the way
// the transposition runs: one band, tiles with ragged edge tiles, tiles of a few rows, the
// scratch image in shares or on disk, and bands again when no scratch image can be had.
TEST_F(GeometryTest, TurnsAgreeWithPixelsMovedOneByOne) {
  struct Case {
    const char* what;
    int type, w, h;
    uint32_t spareBytes;  // conventional memory left beyond the row windows; 0: all of it
    int xmsLeft;          // -1: all of it; else the scratch image's share left free, in eighths
    bool noTempFiles;
  };
  const uint32_t windows = 3 * 64000 + 16384;
  const Case cases[] = {
      {"one band", ColourOverlay, 37, 23, 0, -1, false},
      {"tiles with ragged edges", Colour, 1201, 403, 0, -1, false},
      {"tiles of a few rows", Grey, 700, 1301, 3000, -1, false},
      {"tiles of a few rows, two bytes", GreyOverlay, 650, 500, 5000, -1, false},
      {"scratch image in shares", Colour, 1201, 403, 0, 3, false},
      {"scratch image on disk", Colour, 1201, 403, 0, 0, false},
      {"no scratch image: bands", Grey, 1500, 803, 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int bpp = bppOf(c.type);
    const Bytes in = noise(size_t(c.w) * c.h * bpp, uint32_t(c.w));
    Image* source = make(c.type, c.w, c.h, in);
    // The expected turns, pixel by pixel.
    Bytes plain(in.size()), flipped(in.size()), mirrored(in.size());
    for (int r = 0; r < c.w; ++r)
      for (int col = 0; col < c.h; ++col)
        for (int k = 0; k < bpp; ++k) {
          const uint8_t v = in[(size_t(col) * c.w + r) * bpp + k];
          plain[(size_t(r) * c.h + col) * bpp + k] = v;
          flipped[(size_t(c.w - 1 - r) * c.h + col) * bpp + k] = v;
          mirrored[(size_t(r) * c.h + (c.h - 1 - col)) * bpp + k] = v;
        }
    const std::pair<Turn, const Bytes*> turns[] = {
        {TurnPlain, &plain}, {TurnThenFlip, &flipped}, {TurnThenMirror, &mirrored}};
    for (auto [turn, expected] : turns) {
      SCOPED_TRACE(int(turn));
      // Memory held back for this turn only: conventional, then extended less the target.
      void* held = nullptr;
      if (c.spareBytes) held = farAlloc(farLargestFree() - windows - c.spareBytes, 1);
      uint16_t xmsHeld = 0;
      const uint32_t imageKb = uint32_t(in.size() / 1024 + 2);
      if (c.xmsLeft >= 0) xmsHeld = xmsAllocate(xmsFreeKb() - imageKb - imageKb * c.xmsLeft / 8);
      if (c.noTempFiles) tempFilesAvailable = false;
      const uint32_t xmsBefore = xmsFreeKb();
      const auto tempFiles = [] { return std::count_if(TempFileTable, TempFileTable + kTempFileSlots, [](int f) { return f != 0; }); };
      const auto filesBefore = tempFiles();
      Image* out = turnImage(source, turn);
      tempFilesAvailable = true;
      ASSERT_NE(out, nullptr);
      EXPECT_EQ(out->width, c.h);
      EXPECT_EQ(out->height, c.w);
      EXPECT_EQ(out->x, 10);
      EXPECT_EQ(out->y, 20);
      EXPECT_EQ(pixels(out), *expected);
      destroyImage(out);
      // The scratch image went with the turn.
      EXPECT_EQ(xmsFreeKb(), xmsBefore);
      EXPECT_EQ(tempFiles(), filesBefore);
      if (xmsHeld) xmsFree(xmsHeld);
      farFree(held);
    }
    EXPECT_EQ(pixels(source), in);
  }
}

// ---- Rotate by any angle ----

TEST_F(GeometryTest, RotateByAngle) {
  // By 0 every step is exact: the picture comes back unchanged.
  const Bytes picture = noise(24 * 16 * 3, 4);
  makeCurrent(Colour, 24, 16, picture);
  EXPECT_EQ(run(rotateCommand, {2, 0}), SizeChanged);
  EXPECT_EQ(currentImage->width, 24);
  EXPECT_EQ(currentImage->height, 16);
  EXPECT_EQ(pixels(currentImage), picture);
  destroyImage(currentImage);

  // By 30 and -30: the bounding box of the turned rectangle, at the old position, with the
  // centre of a white square on black still white and the corners black.
  for (int16_t angle : {30, -30}) {
    SCOPED_TRACE(angle);
    const int w = 60, h = 40;
    Bytes square(size_t(w) * h, 0);
    for (int y = 10; y < 30; ++y)
      for (int x = 20; x < 40; ++x) square[size_t(y) * w + x] = 255;
    makeCurrent(Grey, w, h, square);
    EXPECT_EQ(run(rotateCommand, {2, angle}), SizeChanged);
    EXPECT_NEAR(currentImage->width, w * 0.866 + h * 0.5, 2.0);
    EXPECT_NEAR(currentImage->height, w * 0.5 + h * 0.866, 2.0);
    EXPECT_EQ(currentImage->x, 10);
    EXPECT_EQ(currentImage->y, 20);
    const Bytes out = pixels(currentImage);
    const int cw = currentImage->width, ch = currentImage->height;
    EXPECT_EQ(out[size_t(ch / 2) * cw + cw / 2], 255);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out.back(), 0);
    destroyImage(currentImage);
    currentImage = nullptr;
  }
}

// The rotation step by step, as the sequence is described: each kernel makes a whole image.
// The one-pass rotation must give exactly its bytes.
Image* rotateInSteps(Image* source, int angle) {
  const int h0 = source->height;
  const double k = std::cos(angle * 3.141592654 / 180.0);
  Image* step = leanImage(source, angle);
  if (!step) return nullptr;
  step = resizeImage(step, std::max(1, int(step->width * k)), std::max(1, int(step->height / k)));
  if (!step) return nullptr;
  for (auto next : {+[](Image* i, int) { return turnImage(i, TurnThenFlip); },
                    +[](Image* i, int a) { return leanImage(i, a); },
                    +[](Image* i, int) { return turnImage(i, TurnThenMirror); }}) {
    Image* made = next(step, angle);
    destroyImage(step);
    if (!made) return nullptr;
    step = made;
  }
  int n = int(h0 / k - k * h0);
  if (n < 0) n = 0;
  if (step->height - 2 * n < 1) n = (step->height - 1) / 2;
  Image* piece = createImage(step->x, step->y + n, step->height - 2 * n, step->width, step->type);
  const bool ok = piece && cropCopy(piece, step);
  destroyImage(step);
  if (!ok) {
    destroyImage(piece);
    return nullptr;
  }
  piece->x = source->x;
  piece->y = source->y;
  return piece;
}

TEST_F(GeometryTest, RotationInOnePassGivesTheBytesOfTheSteps) {
  struct Case {
    const char* what;
    int type, w, h;
    std::initializer_list<int> angles;
    bool targetOnDisk;  // extended memory taken once the source is made
  };
  const Case cases[] = {
      {"grey, odd sizes", Grey, 37, 23, {-45, -30, -1, 0, 1, 17, 30, 45}, false},
      {"grey overlay, tall", GreyOverlay, 23, 41, {-45, -17, 1, 45}, false},
      {"colour", Colour, 61, 47, {-45, -30, -1, 1, 17, 45}, false},
      {"colour overlay", ColourOverlay, 50, 31, {-30, 1, 17}, false},
      {"one pixel", Colour, 1, 1, {-45, 1, 45}, false},
      {"one row", Grey, 9, 1, {-30, 17}, false},
      {"one column", GreyOverlay, 1, 9, {-17, 30}, false},
      {"two by two", Colour, 2, 2, {-45, -1, 45}, false},
      {"several bands", Colour, 1701, 1103, {-30, 30}, false},
      {"several bands, target on disk", Grey, 2999, 2001, {17}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes in = noise(size_t(c.w) * c.h * bppOf(c.type), uint32_t(c.w * 7 + c.h));
    Image* source = make(c.type, c.w, c.h, in);
    for (int angle : c.angles) {
      SCOPED_TRACE(angle);
      Image* expected = rotateInSteps(source, angle);
      ASSERT_NE(expected, nullptr);
      own(expected);
      const uint16_t held = c.targetOnDisk ? xmsAllocate(xmsFreeKb()) : 0;
      Image* image = make(c.type, c.w, c.h, in, false);
      ASSERT_TRUE(rotateByAngle(image, angle));
      own(image);
      if (c.targetOnDisk) {
        EXPECT_TRUE(image->storage & InTempFile);
      }
      if (held) xmsFree(held);
      EXPECT_EQ(image->width, expected->width);
      EXPECT_EQ(image->height, expected->height);
      EXPECT_EQ(image->x, 10);
      EXPECT_EQ(image->y, 20);
      EXPECT_EQ(image->type, c.type);
      EXPECT_TRUE(pixels(image) == pixels(expected));
    }
  }
}

// No room for the rotated image: the command says so and the picture stays as it was.
TEST_F(GeometryTest, RotationWithoutRoomLeavesTheImageAsItWas) {
  const Bytes before = noise(size_t(300) * 200 * 3, 5);
  Image* image = makeCurrent(Colour, 300, 200, before);
  const uint16_t held = xmsAllocate(xmsFreeKb());
  tempFilesAvailable = false;
  EXPECT_EQ(run(rotateCommand, {2, 30}), NothingChanged);
  tempFilesAvailable = true;
  EXPECT_EQ(errorCode, ErrNoMemoryForImage);
  EXPECT_EQ(currentImage, image);
  EXPECT_EQ(pixels(currentImage), before);
  xmsFree(held);
}

// ---- Skew ----

TEST_F(GeometryTest, SkewFixtures) {
  const Bytes src = {1, 2, 3, 4, 5, 6};  // 3 x 2 at (10, 20)
  struct Case {
    const char* what;
    SkewCorners corners;
    bool bilinear;
    int x, y, w, h;
    Bytes out;
  };
  const Case cases[] = {
      {"moved, nearest", {{30, 33, 33, 30}, {40, 40, 42, 42}}, false, 30, 40, 3, 2, src},
      {"moved, bilinear", {{30, 33, 33, 30}, {40, 40, 42, 42}}, true, 30, 40, 3, 2, src},
      // Reflected shapes: targets are sampled at whole coordinates from the box's top left,
      // so the source edge that lands on the far side of the box falls outside it (white).
      {"mirrored", {{13, 10, 10, 13}, {20, 20, 22, 22}}, false, 10, 20, 3, 2, {255, 3, 2, 255, 6, 5}},
      {"upside down", {{10, 13, 13, 10}, {22, 22, 20, 20}}, false, 10, 20, 3, 2, {255, 255, 255, 4, 5, 6}},
      {"doubled", {{0, 6, 6, 0}, {0, 0, 4, 4}}, false, 0, 0, 6, 4,
       {1, 1, 2, 2, 3, 3, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 4, 4, 5, 5, 6, 6}},
      // The bottom-right corner pulled onto the bottom-left: row 1 is squeezed to half width
      // (X = u (1 - v / 2)), the rest of it has no source (white).
      {"collapsed corner", {{0, 3, 0, 0}, {0, 0, 2, 2}}, false, 0, 0, 3, 2, {1, 2, 3, 4, 6, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Image* in = make(Grey, 3, 2, src);
    Image* out = skewImage(in, c.corners, c.bilinear);
    ASSERT_NE(out, nullptr);
    own(out);
    EXPECT_EQ(out->x, c.x);
    EXPECT_EQ(out->y, c.y);
    EXPECT_EQ(out->width, c.w);
    EXPECT_EQ(out->height, c.h);
    EXPECT_EQ(pixels(out), c.out);
  }
}

TEST_F(GeometryTest, SkewFillAndRefusals) {
  // A fill pixel of a Colour(O) image is white with a 0 overlay.
  Image* in = make(ColourOverlay, 2, 2, Bytes(16, 9));
  SkewCorners thin{{0, 2, 0, 0}, {0, 0, 2, 2}};
  Image* out = skewImage(in, thin, true);
  ASSERT_NE(out, nullptr);
  own(out);
  const Bytes b = pixels(out);
  EXPECT_EQ(Bytes(b.end() - 4, b.end()), (Bytes{255, 255, 255, 0}));
  EXPECT_EQ(Bytes(b.begin(), b.begin() + 4), Bytes(4, 9));
  // No height: refused.
  SkewCorners flat{{0, 5, 5, 0}, {3, 3, 3, 3}};
  EXPECT_EQ(skewImage(in, flat, false), nullptr);
}

// The command with a board whose presses are scripted: "Skew" on the untouched shape, then
// "Cancel".
std::vector<int> presses;
int nextPress() {
  if (presses.empty()) return PressCancel;
  const int p = presses.front();
  presses.erase(presses.begin());
  return p;
}
bool fixedView(BoxView& v) {
  v = BoxView{};
  v.areaX = 100;
  v.areaY = 50;
  v.areaWidth = 400;
  v.areaHeight = 300;
  v.windowX = 110;
  v.windowY = 70;
  v.windowWidth = 8;
  v.windowHeight = 8;
  return true;
}

TEST_F(GeometryTest, SkewOfTheUntouchedShapeIsRefused) {
  boxHooks.view = fixedView;
  boxHooks.waitPress = nextPress;
  presses = {PressGo, PressCancel};
  Image* image = makeCurrent(Grey, 8, 8, noise(64, 2));
  EXPECT_EQ(run(skewCommand, {1}), NothingChanged);
  EXPECT_EQ(currentImage, image);
  EXPECT_EQ(shown, (std::vector<std::string>{"Shape/Shape has not/been changed"}));
}

// Resize's box: it starts as the image window cut to the board area (here 5 columns), shows
// its size, and "Resize" makes an image of it; on the untouched full-size box "Resize" does
// nothing and waits on.
std::vector<std::string> sizeTexts;
void recordSize(const char* text) { sizeTexts.push_back(text ? text : "-"); }
bool narrowBoard(BoxView& v) {
  fixedView(v);
  v.areaWidth = 5;
  return true;
}

TEST_F(GeometryTest, ResizeBoxOnTheBoard) {
  struct Case {
    const char* what;
    bool (*view)(BoxView&);
    std::vector<int> presses;
    int16_t result;
    int w, h;
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {"cut to the board", narrowBoard, {PressGo}, SizeChanged, 5, 8, {"5 x 8", "-"}},
      {"box equals image", fixedView, {PressGo, PressCancel}, NothingChanged, 8, 8, {"8 x 8", "-"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    boxHooks.view = c.view;
    boxHooks.waitPress = nextPress;
    boxHooks.sizeText = recordSize;
    presses = c.presses;
    sizeTexts.clear();
    makeCurrent(Grey, 8, 8, noise(64, 2));
    EXPECT_EQ(run(resizeCommand, {0}), c.result);
    EXPECT_EQ(currentImage->width, c.w);
    EXPECT_EQ(currentImage->height, c.h);
    EXPECT_EQ(sizeTexts, c.texts);
    destroyImage(currentImage);
    currentImage = nullptr;
  }
}

// ---- Esc ----

TEST_F(GeometryTest, EscLeavesTheImageAsItWas) {
  struct Case {
    const char* what;
    Handler handler;
    std::initializer_list<int16_t> params;
  };
  const Case cases[] = {
      {"resize", resizeCommand, {2}},
      {"lean", leanCommand, {20}},
      {"flip", flipCommand, {}},
      {"quarter turn", rotateCommand, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes before = noise(size_t(300) * 200 * 3, 8);
    Image* image = makeCurrent(Colour, 300, 200, before);
    escAtPoll = 3;
    polls = 0;
    EXPECT_EQ(run(c.handler, c.params), NothingChanged);
    EXPECT_EQ(currentImage, image);
    EXPECT_EQ(pixels(currentImage), before);
    EXPECT_EQ(errorCode, ErrUnspecified);  // an abort is no error
    destroyImage(currentImage);
    currentImage = nullptr;
    escAtPoll = 0;
  }
}

// Esc in either pass of a tiled quarter turn: the image stays, the scratch image goes.
TEST_F(GeometryTest, EscDuringATiledTurnLeavesNothingBehind) {
  const Bytes before = noise(size_t(1201) * 403 * 3, 9);
  for (int poll : {3, 9}) {  // six strips in the first pass, six blocks in the second
    SCOPED_TRACE(poll);
    Image* image = makeCurrent(Colour, 1201, 403, before);
    const uint32_t xmsBefore = xmsFreeKb();
    escAtPoll = poll;
    polls = 0;
    EXPECT_EQ(run(rotateCommand, {1}), NothingChanged);
    EXPECT_EQ(polls, poll);
    EXPECT_EQ(currentImage, image);
    EXPECT_EQ(pixels(currentImage), before);
    EXPECT_EQ(xmsFreeKb(), xmsBefore);
    destroyImage(currentImage);
    currentImage = nullptr;
    escAtPoll = 0;
    progressEnd();
  }
}

// Esc in any step of a rotation by an angle (either lean, the resize, either turn, the trim):
// the picture stays as it was, with no message and no storage left taken.
TEST_F(GeometryTest, EscDuringARotationByAnAngleLeavesTheImageAsItWas) {
  const Bytes before = noise(40 * 30, 6);
  makeCurrent(Grey, 40, 30, before);
  polls = 0;
  ASSERT_EQ(run(rotateCommand, {2, 20}), SizeChanged);
  const int total = polls;  // every step of the sequence
  destroyImage(currentImage);
  currentImage = nullptr;
  progressEnd();
  ASSERT_GT(total, 31);
  for (int poll : {5, 31, 45, total / 2, total - 10, total}) {
    SCOPED_TRACE(poll);
    Image* image = makeCurrent(Grey, 40, 30, before);
    const uint32_t xmsBefore = xmsFreeKb();
    escAtPoll = poll;
    polls = 0;
    EXPECT_EQ(run(rotateCommand, {2, 20}), NothingChanged);
    EXPECT_EQ(currentImage, image);
    EXPECT_EQ(currentImage->width, 40);
    EXPECT_EQ(pixels(currentImage), before);
    EXPECT_EQ(xmsFreeKb(), xmsBefore);
    EXPECT_EQ(errorCode, ErrUnspecified);  // an abort is no error
    EXPECT_TRUE(shown.empty());
    destroyImage(currentImage);
    currentImage = nullptr;
    escAtPoll = 0;
    progressEnd();
  }
}

}  // namespace
}  // namespace opstest
