// The imprinting kernels against hand-worked values of their formulas (one row per blend path),
// the type reconciliation of blendInto, the HSI transfer against the pixel conversions, the
// imprint and shift rules, the focus profile's shape, and the commands on a small board.
#include "ops/compositing.h"

#include <algorithm>
#include <string>
#include <vector>

#include <cstdio>
#include <fstream>

#include "formats/tga_file.h"
#include "ops/geometry.h"
#include "ops/colour_planes.h"
#include "ops/focus_profile.h"
#include "ops_fixture.h"
#include "store/error_code.h"
#include "ui/message_box.h"

namespace opstest {
namespace {

// The transparentMode hook set in SetUp returns this value, so a test turns transparency on by
// assigning it. It lives at file scope because the hook is a lambda without captures.
int transparent = 0;

// Shared fixture for the compositing tests. SetUp installs the board and imprint hooks on top of
// BoardTest, and TearDown clears the imprint hooks again so that no test inherits another's
// transparency setting.
class CompositingTest : public BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    transparent = 0;
    // The two null entries are the hooks that ask for room and add an image, which the
    // plane-extract tests need. Here a redraw is just counted, so a test can check how often a
    // command asked for one.
    planeBoardHooks = PlaneBoardHooks{boardAt, nullptr, nullptr, [] { ++boardRedraws; }};
    imprintHooks = ImprintHooks{};
    imprintHooks.transparentMode = [] { return transparent; };
  }
  void TearDown() override {
    imprintHooks = ImprintHooks{};
    BoardTest::TearDown();
  }
  // An image on the board at (x, y), appended below the others; entry 0 is current.
  Image* place(int type, int x, int y, int w, int h, const Bytes& bytes) {
    Image* image = BoardTest::place(type, x, y, w, h, bytes);
    // Assigned again on each call, so placing another image also undoes a current image that a
    // test chose by hand.
    currentImage = board[0];
    return image;
  }
  // Replay is the default source because it reports out-of-range parameters as InvalidParameter,
  // which several tests below check. A test that needs the interactive behaviour passes SourceLeft
  // itself.
  int16_t run(int16_t (*handler)(CommandEntry&, int), std::initializer_list<int16_t> params, const char* arg = nullptr,
              int source = SourceReplay) {
    CommandEntry entry;
    // Nothing checks the length here: the list must fit into entry.params. Parameters left out
    // keep whatever value a new CommandEntry gives them.
    std::copy(params.begin(), params.end(), entry.params);
    entry.argText = arg;
    return handler(entry, source);
  }
};

// One pixel through blendImages: every path of the two blends, with values worked out by hand.
struct BlendCase {
  const char* path;
  int targetType, sourceType;
  // The bytes of one pixel in plane order. The overlay types carry their overlay as the last byte,
  // so GreyOverlay takes two bytes and ColourOverlay four.
  Bytes target, source;
  // A mask of 0 is a real mask that blocks the blend, so "no mask" needs a value outside 0 to 255.
  int mask;  // -1: none
  int percent;
  uint16_t flags;
  // All bytes of the target afterwards, including an overlay byte that the blend must leave as it
  // was.
  Bytes expected;
};

TEST_F(CompositingTest, BlendImagesFollowsTheFormulas) {
  // Without flags the result is ((100 - w) * target + w * source) / 100, truncated, where w is the
  // percent scaled down by mask and source overlay. For mask 128 at 100 percent, w is 50.2 cut to
  // 50, and source 200 over 0 gives 100. With SkipBlackSource the mask has no say: mask 0 at 50
  // percent still turns 0 into 100.
  const BlendCase cases[] = {
      {"weighted, no mask: (50*100 + 50*201)/100", Grey, Grey, {100}, {201}, -1, 50, 0, {150}},
      {"weighted truncates: 33*255/100", Grey, Grey, {0}, {255}, -1, 33, 0, {84}},
      {"0 percent changes nothing", Grey, Grey, {77}, {200}, -1, 0, 0, {77}},
      {"mask 128 at 100: w = trunc(12800/255.0) = 50", Grey, Grey, {0}, {200}, 128, 100, 0, {100}},
      {"mask 0: unchanged", Grey, Grey, {9}, {200}, 0, 100, 0, {9}},
      {"source overlay 0: unchanged", Grey, GreyOverlay, {40}, {200, 0}, -1, 100, 0, {40}},
      {"source overlay 255 gives the full percent", Grey, GreyOverlay, {0}, {100, 255}, -1, 60, 0, {60}},
      {"overlay 128 and mask 255: w = trunc(3264000/65535.0) = 49", Grey, GreyOverlay, {0}, {100, 128}, 255, 100, 0, {49}},
      {"target overlay byte kept", GreyOverlay, Grey, {0, 33}, {100}, -1, 100, 0, {100, 33}},
      {"transparency: white source skipped", Grey, Grey, {100}, {255}, -1, 100, SkipWhiteSource, {100}},
      {"transparency: near white blended", Grey, Grey, {100}, {254}, -1, 100, SkipWhiteSource, {254}},
      {"transparency: black source skipped", Grey, Grey, {100}, {0}, -1, 100, SkipBlackSource, {100}},
      {"transparency: white target skipped", Grey, Grey, {255}, {3}, -1, 100, SkipWhiteTarget, {255}},
      {"transparency: black target skipped", Grey, Grey, {0}, {3}, -1, 100, SkipBlackTarget, {0}},
      {"transparency ignores the mask", Grey, Grey, {0}, {200}, 0, 50, SkipBlackSource, {100}},
      {"255 stored as 254", Grey, Grey, {0}, {255}, -1, 100, AvoidWhite, {254}},
      {"0 stored as 1", Grey, Grey, {200}, {0}, -1, 100, AvoidBlack, {1}},
      {"colour: white only when all three planes are", Colour, Colour, {0, 0, 0}, {255, 255, 254}, -1, 50, SkipWhiteSource,
       {127, 127, 127}},
      {"colour: all white skipped", Colour, Colour, {1, 2, 3}, {255, 255, 255}, -1, 50, SkipWhiteSource, {1, 2, 3}},
      {"colour overlay source mixes by its overlay", Colour, ColourOverlay, {0, 100, 200}, {200, 100, 0, 255}, -1, 50, 0,
       {100, 100, 100}},
  };
  // The images are made anew for each case because blendImages writes its result into the target.
  for (const BlendCase& c : cases) {
    SCOPED_TRACE(c.path);
    Image* t = make(c.targetType, 1, 1, c.target);
    Image* s = make(c.sourceType, 1, 1, c.source);
    Image* m = c.mask >= 0 ? make(Grey, 1, 1, {uint8_t(c.mask)}) : nullptr;
    ASSERT_TRUE(blendImages(t, s, m, c.percent, c.flags));
    EXPECT_EQ(pixels(t), c.expected);
  }
}

// blendImages demands that target and source share one position and size. A source moved by a
// single pixel is refused although it still overlaps; partial overlaps are the business of
// blendInto.
TEST_F(CompositingTest, BlendRefusesImagesOfAnotherFrame) {
  Image* t = make(Grey, 2, 2, Bytes(4, 1));
  Image* s = make(Grey, 2, 2, Bytes(4, 2));
  s->x += 1;
  EXPECT_FALSE(blendImages(t, s, nullptr, 50, 0));
  Image* small = make(Grey, 1, 1, {0});
  // Back in register, so the undersized mask is the one remaining reason for the second refusal.
  s->x -= 1;
  EXPECT_FALSE(blendImages(t, s, small, 50, 0)) << "a mask that does not enclose the target";
  EXPECT_EQ(pixels(t), Bytes(4, 1));
}

TEST_F(CompositingTest, BlendIntoBlendsExactlyTheOverlapAndKeepsTheTargetsKind) {
  // A colour target 4 x 3 at (10, 20); a grey source 3 x 3 at (12, 21) covering a 2 x 2 corner.
  const Bytes before = noise(36, 5);
  Image* t = make(Colour, 4, 3, before);
  Image* s = make(Grey, 3, 3, Bytes(9, 200));
  s->x = 12;
  s->y = 21;
  ASSERT_TRUE(blendInto(t, s, nullptr, 100, 0));
  EXPECT_EQ(t->type, Colour);
  Bytes expected = before;
  // The target spans x 10 to 13 and y 20 to 22, the source starts at (12, 21). The overlap is
  // therefore columns 2 and 3 of rows 1 and 2 in the target's own coordinates, and at 100 percent
  // the grey level replaces all three planes there.
  for (int y = 1; y < 3; ++y)
    for (int x = 2; x < 4; ++x)
      for (int k = 0; k < 3; ++k) expected[size_t((y * 4 + x) * 3 + k)] = 200;
  EXPECT_EQ(pixels(t), expected);
  // A colour source onto a grey target: the mean of the planes is blended.
  Image* g = make(Grey, 2, 1, {0, 0});
  Image* c = make(Colour, 1, 1, {30, 60, 90});
  // The grey target starts at x 10 and is two pixels wide, so the source covers just its second
  // pixel. The mean (30 + 60 + 90) / 3 = 60 lands there and the first pixel stays 0.
  c->x = 11;
  ASSERT_TRUE(blendInto(g, c, nullptr, 100, 0));
  EXPECT_EQ(pixels(g), (Bytes{0, 60}));
  // Far apart: "Mask is not on image", nothing changed.
  c->x = 200;
  // The return value says only that nothing was blended; the reason is left in errorCode.
  EXPECT_FALSE(blendInto(g, c, nullptr, 100, 0));
  EXPECT_EQ(errorCode, 15);
}

TEST_F(CompositingTest, TransferHsiMovesTheChosenComponents) {
  const Bytes tb = noise(30, 7), sb = noise(30, 8);
  // One component alone, two together, and hue alone: a transfer that ignored the mask bits or
  // swapped hue with saturation would fail at least one of them.
  for (int components : {int(TakeIntensity), TakeHue | TakeSaturation, int(TakeHue)}) {
    SCOPED_TRACE(components);
    Image* t = make(Colour, 5, 2, tb);
    Image* s = make(Colour, 5, 2, sb);
    ASSERT_TRUE(transferHsi(t, s, components));
    const Bytes out = pixels(t);
    for (int i = 0; i < 10; ++i) {
      // The expected pixel is built with the same pixel conversions: both pixels go to HSI, the
      // chosen components are exchanged, and the result goes back to RGB. The truncation of the
      // conversions is thus part of the expected value.
      uint8_t a[3] = {tb[size_t(3 * i)], tb[size_t(3 * i + 1)], tb[size_t(3 * i + 2)]};
      uint8_t b[3] = {sb[size_t(3 * i)], sb[size_t(3 * i + 1)], sb[size_t(3 * i + 2)]};
      rgbToHsi(a);
      rgbToHsi(b);
      for (int k = 0; k < 3; ++k)
        if (components & (k == 0 ? TakeIntensity : k == 1 ? TakeHue : TakeSaturation)) a[k] = b[k];
      hsiToRgb(a);
      EXPECT_EQ(Bytes(out.begin() + 3 * i, out.begin() + 3 * i + 3), Bytes(a, a + 3)) << "pixel " << i;
    }
  }
  // An overlay source of 0 leaves the target's own round trip.
  Image* t = make(Colour, 1, 1, {200, 40, 90});
  Image* s = make(ColourOverlay, 1, 1, {10, 220, 30, 0});
  ASSERT_TRUE(transferHsi(t, s, TakeHue));
  // The original bytes would be the wrong expectation. The target passes through HSI and back even
  // where the overlay lets nothing through, and that trip can shift a level.
  uint8_t a[3] = {200, 40, 90};
  rgbToHsi(a);
  hsiToRgb(a);
  EXPECT_EQ(pixels(t), Bytes(a, a + 3));
  EXPECT_FALSE(transferHsi(make(Grey, 1, 1, {0}), s, TakeHue)) << "grey refused";
}

// A level of 0 in the source means "leave the target alone", so an imprint can never write black.
// For colour onto colour this holds for each plane separately: (0, 9, 0) over (1, 2, 3) gives (1,
// 9, 3).
TEST_F(CompositingTest, ImprintReplacesWithNonZeroLevels) {
  struct Case {
    const char* rule;
    int targetType, sourceType;
    Bytes target, source, expected;
  } cases[] = {
      {"grey by grey", Grey, Grey, {5, 6}, {0, 9}, {5, 9}},
      {"grey by colour: first non-zero plane", Grey, Colour, {5, 6}, {0, 0, 7, 0, 0, 0}, {7, 6}},
      {"colour by grey: all three planes", Colour, Grey, {1, 2, 3, 4, 5, 6}, {0, 8}, {1, 2, 3, 8, 8, 8}},
      {"colour by colour: plane by plane", Colour, Colour, {1, 2, 3, 4, 5, 6}, {0, 9, 0, 7, 0, 0}, {1, 9, 3, 7, 5, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    Image* t = make(c.targetType, 2, 1, c.target);
    ASSERT_TRUE(imprintImage(t, make(c.sourceType, 2, 1, c.source)));
    EXPECT_EQ(pixels(t), c.expected);
  }
}

TEST_F(CompositingTest, MoveShiftsTheContentAndFillsTheStrips) {
  const Bytes row = {10, 11, 12, 13, 14, 15};
  // Both rows hold the same levels, so a purely horizontal move must leave them equal, while the
  // vertical move afterwards shows up as a filled bottom row.
  Image* image = makeCurrent(Grey, 6, 2, [&] { Bytes b = row; b.insert(b.end(), row.begin(), row.end()); return b; }());
  EXPECT_EQ(run(moveCommand, {3, 0, 99}), PixelsChanged);
  EXPECT_EQ(pixels(image), (Bytes{99, 99, 99, 10, 11, 12, 99, 99, 99, 10, 11, 12}));
  // This move starts from the result of the first one. Each row 99 99 99 10 11 12 goes one to the
  // left and one up, which leaves a strip of 0 in the last column and in the whole bottom row.
  EXPECT_EQ(run(moveCommand, {-1, -1, 0}), PixelsChanged);
  EXPECT_EQ(pixels(image), (Bytes{99, 99, 10, 11, 12, 0, 0, 0, 0, 0, 0, 0}));
  // A shift as large as the width would push out all the content; it is refused and not turned
  // into a plain fill.
  EXPECT_EQ(run(moveCommand, {6, 0, 0}), NothingChanged) << "beyond the width";
  // Both zero mean (2, 2).
  Image* big = make(Grey, 3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9});
  // make does not change the current image, so the test has to select the new one before it runs
  // the command.
  currentImage = big;
  EXPECT_EQ(run(moveCommand, {0, 0, 0}), PixelsChanged);
  // Moved by (2, 2) in a 3 x 3 image, only the top left pixel stays inside, and it ends in the
  // bottom right corner.
  EXPECT_EQ(pixels(big), (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 1}));
  currentImage = image;
}

TEST_F(CompositingTest, SelectAndWipe) {
  Image* image = makeCurrent(Grey, 5, 1, {99, 100, 200, 201, 255});
  // Both limits belong to the range: 100 and 200 keep their level, while 99 and 201 just outside
  // become white.
  EXPECT_EQ(run(selectCommand, {100, 200}), PixelsChanged);
  EXPECT_EQ(pixels(image), (Bytes{255, 100, 200, 255, 255}));
  EXPECT_EQ(run(selectCommand, {-1, 200}), InvalidParameter);
  EXPECT_EQ(run(wipeCommand, {7, 8, 9}), PixelsChanged);
  EXPECT_EQ(pixels(image), Bytes(5, 7));
  // What the second parameter does depends on the type. With one grey plane it goes to the
  // overlay; with three colour planes the parameters are used up by the colours and the overlay
  // stays.
  Image* overlay = make(GreyOverlay, 1, 1, {1, 2});
  currentImage = overlay;
  EXPECT_EQ(run(wipeCommand, {7, 8, 9}), PixelsChanged);
  EXPECT_EQ(pixels(overlay), (Bytes{7, 8})) << "the overlay takes parameter 2";
  Image* colour = make(ColourOverlay, 1, 1, {1, 2, 3, 4});
  currentImage = colour;
  EXPECT_EQ(run(wipeCommand, {7, 8, 9}), PixelsChanged);
  EXPECT_EQ(pixels(colour), (Bytes{7, 8, 9, 4})) << "the overlay kept";
  currentImage = image;
}

TEST_F(CompositingTest, StampPrintsTheCurrentImageOntoEveryOverlap) {
  const Bytes top = noise(48, 1), under = noise(48, 2), far = noise(48, 3);
  Image* current = place(Colour, 0, 0, 4, 4, top);
  Image* q = place(Colour, 2, 1, 4, 4, under);
  Image* away = place(Colour, 40, 40, 4, 4, far);
  // Works out the second image after one stamp, starting from its original bytes. It fits the 50
  // percent stamp because the 0 percent stamp before it left those bytes unchanged.
  auto expectedAt = [&](int percent, bool skipWhite) {
    Bytes e = under;
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 2; ++x) {
        // The second image sits at (2, 1), so its pixel (x, y) lies under pixel (x + 2, y + 1) of
        // the current image. The overlap is 2 wide and 3 high.
        const uint8_t* s = &top[size_t(((y + 1) * 4 + x + 2) * 3)];
        if (skipWhite && s[0] == 255 && s[1] == 255 && s[2] == 255) continue;
        for (int k = 0; k < 3; ++k) {
          uint8_t& t = e[size_t((y * 4 + x) * 3 + k)];
          t = uint8_t(((100 - percent) * t + percent * s[k]) / 100);
        }
      }
    return e;
  };
  EXPECT_EQ(run(stampCommand, {0}), PixelsChanged);
  EXPECT_EQ(pixels(q), under) << "0 percent";
  EXPECT_EQ(run(stampCommand, {50}), PixelsChanged);
  EXPECT_EQ(pixels(q), expectedAt(50, false));
  EXPECT_EQ(pixels(current), top);
  EXPECT_EQ(pixels(away), far);
  // One redraw for each of the two stamps. The 0 percent stamp counts too, although it altered no
  // byte.
  EXPECT_EQ(boardRedraws, 2) << "the images it reached are redrawn";
  // White is transparent: a white pixel of the current image leaves its target alone.
  const uint8_t nine[3] = {9, 9, 9};
  // A flat 9 makes an untouched pixel easy to recognise after the stamp.
  fillImage(q, nine);
  Bytes white = top;
  // Pixel (2, 1) of the stamp, bytes 18 to 20, lies over the first pixel of the second image. The
  // pixel after it, bytes 21 to 23, lies over the second one and must come through in full.
  std::fill_n(white.begin() + ((1 * 4 + 2) * 3), 3, 255);
  Image* w = make(Colour, 4, 4, white, false);
  w->x = w->y = 0;
  // The board entry and the current image are both switched to the new stamp before the old one is
  // destroyed, so neither points to a freed image.
  board[0] = w;
  currentImage = w;
  destroyImage(current);
  transparent = 1;
  EXPECT_EQ(run(stampCommand, {100}), PixelsChanged);
  const Bytes after = pixels(q);
  EXPECT_EQ(Bytes(after.begin(), after.begin() + 3), Bytes(3, 9)) << "under the white pixel";
  EXPECT_EQ(Bytes(after.begin() + 3, after.begin() + 6), Bytes(white.begin() + 21, white.begin() + 24));
  EXPECT_EQ(run(stampCommand, {101}), InvalidParameter);
}

TEST_F(CompositingTest, RegisterAlignsImagesWithinTheTolerance) {
  Image* current = place(Grey, 10, 10, 2, 2, Bytes(4, 0));
  Image* near1 = place(Grey, 13, 8, 2, 2, Bytes(4, 0));
  Image* near2 = place(Grey, 12, 12, 2, 2, Bytes(4, 0));
  Image* far = place(Grey, 30, 10, 2, 2, Bytes(4, 0));
  // Entry 63 down: near2 is met first and gives the current image its position.
  EXPECT_EQ(run(registerCommand, {4}), BoardRedrawn);
  EXPECT_EQ(current->x, 12);
  EXPECT_EQ(current->y, 12);
  EXPECT_EQ(near1->x, 12);
  EXPECT_EQ(near1->y, 12);
  EXPECT_EQ(near2->x, 12);
  EXPECT_EQ(far->x, 30);
  // Now far is at (14, 10) and the current image at (12, 12). Both differences are exactly 2, so
  // the next call also shows that a difference equal to the tolerance is accepted.
  far->x = 14;
  near1->x = near2->x = 50;
  EXPECT_EQ(run(registerCommand, {2}), SizeChanged) << "one image aligned";
  EXPECT_EQ(current->x, 14);
  // The two images already share a position, and that counts as aligned even though nothing has to
  // move.
  EXPECT_EQ(run(registerCommand, {0}), SizeChanged);
  far->x = 100;
  EXPECT_EQ(run(registerCommand, {2}), NothingChanged);
}

TEST_F(CompositingTest, DyeAndRevealMoveComponentsThroughTheOverlap) {
  const Bytes top = noise(12, 4), under = noise(12, 5);
  Image* current = place(Colour, 0, 0, 2, 2, top);
  Image* q = place(Colour, 0, 0, 2, 2, under);
  // Dye intensity at 100 %: q takes the current image's intensity with its own hue and saturation.
  EXPECT_EQ(run(dyeCommand, {1, 100}), PixelsChanged);
  // Kept for the reveal checks below, where the second image is the source and no longer the
  // target.
  const Bytes dyed = pixels(q);
  for (int i = 0; i < 4; ++i) {
    uint8_t a[3] = {under[size_t(3 * i)], under[size_t(3 * i + 1)], under[size_t(3 * i + 2)]};
    uint8_t b[3] = {top[size_t(3 * i)], top[size_t(3 * i + 1)], top[size_t(3 * i + 2)]};
    rgbToHsi(a);
    rgbToHsi(b);
    a[0] = b[0];
    hsiToRgb(a);
    EXPECT_EQ(Bytes(dyed.begin() + 3 * i, dyed.begin() + 3 * i + 3), Bytes(a, a + 3));
  }
  EXPECT_EQ(pixels(current), top);
  // Reveal plain at 100 %: the image under shows through entirely.
  EXPECT_EQ(run(revealCommand, {0, 100}), PixelsChanged);
  EXPECT_EQ(pixels(current), dyed);
  // Reveal hue: the current image takes the hue of the image under it.
  const Bytes own = pixels(current);
  EXPECT_EQ(run(revealCommand, {3, 100}), PixelsChanged);
  const Bytes hued = pixels(current);
  for (int i = 0; i < 4; ++i) {
    uint8_t a[3] = {own[size_t(3 * i)], own[size_t(3 * i + 1)], own[size_t(3 * i + 2)]};
    uint8_t b[3] = {dyed[size_t(3 * i)], dyed[size_t(3 * i + 1)], dyed[size_t(3 * i + 2)]};
    rgbToHsi(a);
    rgbToHsi(b);
    a[1] = b[1];
    hsiToRgb(a);
    EXPECT_EQ(Bytes(hued.begin() + 3 * i, hued.begin() + 3 * i + 3), Bytes(a, a + 3));
  }
  EXPECT_EQ(run(revealCommand, {4, 100}), InvalidParameter);
  // Dye needs a colour current image.
  Image* grey = make(Grey, 1, 1, {0});
  currentImage = grey;
  EXPECT_EQ(run(dyeCommand, {1, 100}), NothingChanged);
  currentImage = current;
}

TEST_F(CompositingTest, FocusProfileRectangularIsZeroAtTheEdgesAndFullInTheMiddle) {
  // The index r * 12 + c used below shows that the height comes first: 9 rows of 12 columns.
  Image* p = focusProfile(9, 12, 5, 0, 100);
  ASSERT_NE(p, nullptr);
  own(p);
  const Bytes v = pixels(p);
  EXPECT_EQ(v[0], 0);
  EXPECT_EQ(v[11], 0);
  EXPECT_EQ(v[size_t(8 * 12)], 0);
  // Twelve columns have no single centre. Columns 5 and 6 are the middle pair, and the mirror
  // check below makes them equal.
  EXPECT_EQ(v[size_t(4 * 12 + 6)], 255);
  for (int r = 0; r < 9; ++r)
    for (int c = 0; c < 12; ++c) {
      EXPECT_EQ(v[size_t(r * 12 + c)], v[size_t(r * 12 + 11 - c)]);
      EXPECT_EQ(v[size_t(r * 12 + c)], v[size_t((8 - r) * 12 + c)]);
    }
  // Elliptical: the corners lie outside the ellipse.
  Image* e = focusProfile(20, 20, 13, 2, 50);
  ASSERT_NE(e, nullptr);
  own(e);
  EXPECT_EQ(pixels(e)[0], 0);
  EXPECT_EQ(pixels(e)[size_t(10 * 20 + 10)], 255);
  EXPECT_EQ(focusProfile(3, 10, 5, 0, 100), nullptr) << "sides must exceed 3";
  EXPECT_EQ(focusProfile(10, 10, 4, 0, 100), nullptr) << "flag 1 missing";
}

TEST_F(CompositingTest, MergeAndImprintRefuseFilesThatDoNotFit) {
  const std::string dir = vmtest::testScratchDir("merge").string();
  Image* image = makeCurrent(Grey, 4, 2, Bytes(8, 100));
  Image* other = make(Grey, 3, 2, Bytes(6, 0));
  Image* same = make(Colour, 4, 2, Bytes(24, 200));
  // One file has the wrong width, the other the right size but three planes. The second is refused
  // by imprint, which wants greyscale, yet accepted by merge further down.
  const std::string otherPath = dir + "/vmcshape.tga", samePath = dir + "/vmccolour.tga";
  ASSERT_EQ(writeTga(other, otherPath.c_str()), 1);
  ASSERT_EQ(writeTga(same, samePath.c_str()), 1);
  struct Case {
    int16_t (*handler)(CommandEntry&, int);
    std::string arg;
    int16_t result;
  } cases[] = {
      {mergeCommand, dir + "/missing.tga", NothingChanged},
      {mergeCommand, otherPath, NothingChanged},
      {imprintCommand, dir + "/missing.tga", NothingChanged},
      {imprintCommand, otherPath, NothingChanged},
      {imprintCommand, samePath, NothingChanged},  // not greyscale
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    // Cleared for each case, so that exactly one message is counted per refusal.
    consoleMessageCount = 0;
    EXPECT_EQ(run(c.handler, {0, 50}, c.arg.c_str()), c.result);
    EXPECT_EQ(consoleMessageCount, 1);
    EXPECT_EQ(pixels(image), Bytes(8, 100));
  }
  // A colour file merged into a grey image at 50 %: its mean, halfway.
  EXPECT_EQ(run(mergeCommand, {0, 50}, (samePath + " rest").c_str()), PixelsChanged);
  EXPECT_EQ(pixels(image), Bytes(8, 150));
  EXPECT_EQ(run(mergeCommand, {0, 101}, samePath.c_str()), InvalidParameter);
}

}  // namespace
}  // namespace opstest

namespace opstest {
namespace {

// The programPath hook hands out a pointer into this string, so it must outlive the hook and must
// not be changed while a command is using it.
std::string patternBase;

// Adds a pattern file of its own to the compositing fixture. The commands derive its name from the
// program path by adding ".ptn", so redirecting that path keeps them inside the scratch directory.
class PatternFileTest : public CompositingTest {
 protected:
  void SetUp() override {
    CompositingTest::SetUp();
    // One file per test: ctest runs the tests side by side.
    patternBase = vmtest::testScratchDir("pattern").string() + "/vmorph";
    imprintHooks.programPath = [] { return patternBase.c_str(); };
    boxHooks.view = [](BoxView& v) {
      v.areaWidth = v.areaHeight = 300;
      return true;
    };
    // A file left behind by an interrupted run would otherwise make the missing-file case fail.
    std::remove((patternBase + ".ptn").c_str());
  }
  void TearDown() override {
    boxHooks = BoxHooks{};
    std::remove((patternBase + ".ptn").c_str());
    CompositingTest::TearDown();
  }
};

TEST_F(PatternFileTest, MakePatternWritesWhatPatternReadsAndRefusesLargeImages) {
  const Bytes picture = noise(30 * 20 * 3, 12);
  Image* image = makeCurrent(Colour, 30, 20, picture);
  // Saving a pattern alters no image, so success also returns NothingChanged. The message count
  // and the file read back are what tell it from a failure.
  EXPECT_EQ(run(makePatternCommand, {}), NothingChanged);
  EXPECT_EQ(consoleMessageCount, 1) << "Pattern image / saved";
  Image* back = readTga((patternBase + ".ptn").c_str());
  ASSERT_NE(back, nullptr);
  own(back);
  EXPECT_EQ(pixels(back), picture);
  // 257 pixels wide: refused, the file left as it was.
  currentImage = make(Grey, 257, 2, Bytes(514, 0));
  EXPECT_EQ(run(makePatternCommand, {}), NothingChanged);
  EXPECT_EQ(consoleMessageCount, 2);
  Image* still = readTga((patternBase + ".ptn").c_str());
  ASSERT_NE(still, nullptr);
  own(still);
  // The width of the first picture proves that the refused image did not overwrite or truncate the
  // existing pattern.
  EXPECT_EQ(still->width, 30);
  currentImage = image;
}

TEST_F(PatternFileTest, PatternRefusesMissingAndDamagedFiles) {
  makeCurrent(Grey, 4, 4, Bytes(16, 200));
  const std::string path = patternBase + ".ptn";
  struct Case {
    const char* file;  // the pattern file's bytes; null: no file
    // The length is stored separately because the header case contains zero bytes, at which a
    // string length would stop.
    size_t size;
  } cases[] = {
      {nullptr, 0},                                            // "You must make a" / "pattern image first"
      {"", 0},                                                 // empty
      {"\0\0\x02\0\0\0\0\0\0\0\0\0\x10\0\x10\0\x18\0", 18},  // a 16 x 16 header with no pixels
      {"GIF89a this is not a pattern", 28},                    // not a Targa file
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    // Removes the file of the previous case, so that the null entry really runs without one.
    std::remove(path.c_str());
    if (c.file) std::ofstream(path, std::ios::binary).write(c.file, std::streamsize(c.size));
    consoleMessageCount = 0;
    EXPECT_EQ(run(patternCommand, {0, 100}, nullptr, SourceLeft), NothingChanged);
    EXPECT_EQ(consoleMessageCount, 1);
    EXPECT_EQ(pixels(currentImage), Bytes(16, 200));
  }
}

}  // namespace
}  // namespace opstest
