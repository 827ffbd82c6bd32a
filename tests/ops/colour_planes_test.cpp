// The colour models pixel by pixel against values worked out from the formulas (greys,
// primaries, the hue wrap-around), the round-trip bound over the colour cube, the whole-image
// passes with their flags and Esc, and the plane commands on a small board of images.
#include "ops/colour_planes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "formats/jpeg_idct.h"
#include "ops/filters.h"
#include "ops_fixture.h"
#include "ui/message_box.h"

namespace opstest {
namespace {

using Handler = int16_t (*)(CommandEntry&, int);

struct Px {
  uint8_t a, b, c;
  bool operator==(const Px&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Px& p) {
  return os << "(" << int(p.a) << "," << int(p.b) << "," << int(p.c) << ")";
}

Px toHsiPx(Px p) {
  uint8_t q[3] = {p.a, p.b, p.c};
  rgbToHsi(q);
  return {q[0], q[1], q[2]};
}
Px toRgbPx(Px p) {
  uint8_t q[3] = {p.a, p.b, p.c};
  hsiToRgb(q);
  return {q[0], q[1], q[2]};
}

// The hue of every colour of the cube is the library arctangent's, truncated in hue steps: the
// close arctangent that decides most pixels never moves one across a step.
TEST(HsiHue, EveryColourAsTheLibraryArctangentGivesIt) {
  int64_t differing = 0;
  for (int r = 0; r < 256; ++r)
    for (int g = 0; g < 256; ++g)
      for (int b = 0; b < 256; ++b) {
        const double u = -0.105465 * r - 0.207424 * g + 0.312889 * b;
        const double v = 0.445942 * r - 0.445942 * g;
        int want = 64;
        if (!(std::fabs(u) < 1e-5 && std::fabs(v) < 1e-5)) {
          want = int(std::atan2(v, u) / HueStep);
          if (want < 0) want += 255;
          want = std::clamp(want, 0, 255);
        }
        if (hsiHue(u, v) != want && differing++ < 5)
          ADD_FAILURE() << "(" << r << "," << g << "," << b << "): " << hsiHue(u, v) << " not " << want;
      }
  EXPECT_EQ(differing, 0);
}

class ColourTest : public BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    boardRoom = 64;
    addedPlanes.clear();
    planeBoardHooks = PlaneBoardHooks{boardAt, boardHasRoom, boardAdd, [] { ++boardRedraws; }};
  }
  // An image on the board (appended below the others) at a position; the first is current.
  Image* place(int type, int x, int y, int width, int height, const Bytes& bytes) {
    Image* image = BoardTest::place(type, x, y, width, height, bytes);
    if (board.size() == 1) currentImage = image;
    return image;
  }
  static bool boardHasRoom() { return board.size() < boardRoom; }
  static bool boardAdd(Image* image, int plane) {
    if (board.size() >= boardRoom) {
      destroyImage(image);
      return false;
    }
    board.insert(board.begin(), image);
    currentImage = image;
    addedPlanes.push_back(plane);
    return true;
  }
  static inline size_t boardRoom = 64;
  static inline std::vector<int> addedPlanes;
  int16_t run(Handler handler, std::initializer_list<int16_t> params = {}, int source = SourceLeft,
              const char* name = "Colour") {
    CommandEntry entry;
    std::strcpy(entry.name, name);
    int i = 0;
    for (int16_t p : params) entry.params[i++] = p;
    return handler(entry, source);
  }
};

// ---- The models, pixel by pixel -------------------------------------------------------------

TEST(ColourModels, HandComputedPixels) {
  struct Case {
    Px rgb, hsi, back;
    const char* what;
  } cases[] = {
      // Greys: hue 64, saturation 0, and back exactly.
      {{0, 0, 0}, {0, 64, 0}, {0, 0, 0}, "black"},
      {{128, 128, 128}, {128, 64, 0}, {128, 128, 128}, "mid grey"},
      {{255, 255, 255}, {255, 64, 0}, {255, 255, 255}, "white"},
      // The primaries and secondaries; the model's way back stays inside its own gamut.
      {{255, 0, 0}, {77, 73, 254}, {254, 1, 12}, "red"},
      {{0, 255, 0}, {150, 174, 255}, {0, 253, 23}, "green"},
      {{0, 0, 255}, {28, 0, 255}, {0, 0, 226}, "blue"},
      {{255, 255, 0}, {227, 127, 255}, {255, 253, 39}, "yellow: saturation solved on green"},
      {{0, 255, 255}, {179, 201, 255}, {1, 255, 248}, "cyan"},
      {{255, 0, 255}, {105, 46, 254}, {254, 1, 236}, "magenta"},
      {{200, 100, 100}, {130, 73, 142}, {200, 100, 104}, "a muted red"},
      // Hue wrap-around: an angle just below 0 truncates to 0; one step below has 255 added.
      {{0, 1, 255}, {29, 0, 255}, {0, 0, 234}, "angle -0.006: hue 0"},
      {{0, 6, 255}, {32, 254, 255}, {0, 5, 237}, "angle -0.034: hue -1 + 255"},
      {{0, 10, 255}, {34, 253, 255}, {0, 9, 233}, "angle -0.057: hue -2 + 255"},
      // A beige, where red's offset nearly vanishes: solved on blue it comes back within a level.
      {{150, 152, 138}, {150, 137, 20}, {150, 153, 138}, "beige"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(toHsiPx(c.rgb), c.hsi) << c.what;
    EXPECT_EQ(toRgbPx(c.hsi), c.back) << c.what;
  }
  // hsiToRgb alone: hue 0 and 255 are one step apart; no saturation is grey; the ends clip.
  EXPECT_EQ(toRgbPx({100, 0, 128}), (Px{89, 89, 178}));
  EXPECT_EQ(toRgbPx({100, 255, 128}), (Px{89, 89, 178}));
  EXPECT_EQ(toRgbPx({60, 128, 0}), (Px{60, 60, 60}));
  EXPECT_EQ(toRgbPx({0, 30, 255}), (Px{0, 0, 0}));
  EXPECT_EQ(toRgbPx({255, 200, 255}), (Px{255, 255, 255}));
  uint8_t red[3] = {77, 73, 255};
  EXPECT_NEAR(hsiToRgb(red), 255.5, 1e-9) << "the unrounded red: full red plus the half for rounding";
}

// The bound of an RGB -> HSI -> RGB round trip. With c the pixel's chroma, the largest
// |plane - Y| (Y = 0.3 R + 0.59 G + 0.11 B): I is Y rounded (half a level), H is truncated to a
// step of 0.0246 rad, S is truncated and every plane is truncated on the way back, which
// together cost up to 4 levels; and the way back spreads the chroma along offsets
// (-0.351561, 1.486587 / -0.351561, -0.755857 / 2.48445) that are not exactly the inverse of the
// forward u and v, which turns the chroma by up to a quarter of its size. Error <= 4 + c / 4;
// greys (c = 0) come back exactly.
TEST(ColourModels, RoundTripWithinTheBoundOverTheCube) {
  int worst = 0;
  for (int r = 0; r < 256; r += 3)
    for (int g = 0; g < 256; g += 3)
      for (int b = 0; b < 256; b += 3) {
        const Px in{uint8_t(r), uint8_t(g), uint8_t(b)};
        const Px out = toRgbPx(toHsiPx(in));
        const double y = 0.3 * r + 0.59 * g + 0.11 * b;
        const double c = std::max({std::fabs(r - y), std::fabs(g - y), std::fabs(b - y)});
        const int e = std::max({std::abs(out.a - r), std::abs(out.b - g), std::abs(out.c - b)});
        worst = std::max(worst, e);
        if (e > 4 + c / 4) ADD_FAILURE() << in << " -> " << out << ", chroma " << c;
      }
  EXPECT_GT(worst, 4) << "the bound is not idle";
  for (int v = 0; v < 256; ++v) {
    const Px grey{uint8_t(v), uint8_t(v), uint8_t(v)};
    EXPECT_EQ(toRgbPx(toHsiPx(grey)), grey);
  }
}

// ---- Whole images ---------------------------------------------------------------------------

TEST_F(ColourTest, WholeImagePassesKeepTheOverlayAndSetTheFlags) {
  const Bytes in = noise(7 * 5 * 4, 11);
  Image* image = makeCurrent(ColourOverlay, 7, 5, in);
  ASSERT_TRUE(toHsi(image));
  EXPECT_TRUE(image->storage & HoldsHsi);
  Bytes expected = in;
  for (size_t i = 0; i < expected.size(); i += 4) rgbToHsi(&expected[i]);
  EXPECT_EQ(pixels(image), expected);
  ASSERT_TRUE(fromHsi(image));
  EXPECT_FALSE(image->storage & HoldsHsi);
  for (size_t i = 0; i < expected.size(); i += 4) hsiToRgb(&expected[i]);
  EXPECT_EQ(pixels(image), expected);
  Bytes overlay;
  for (size_t i = 3; i < in.size(); i += 4) overlay.push_back(in[i]);
  EXPECT_EQ(plane(image, 3), overlay) << "the overlay is never converted";

  // YCbCr is the JPEG codec's conversion, byte for byte.
  ASSERT_TRUE(toYcbcr(image));
  EXPECT_TRUE(image->storage & HoldsYcbcr);
  for (size_t i = 0; i < expected.size(); i += 4) rgbToYcbcr(&expected[i]);
  EXPECT_EQ(pixels(image), expected);
  ASSERT_TRUE(fromYcbcr(image));
  EXPECT_FALSE(image->storage & HoldsYcbcr);

  // Other types are left alone.
  const Bytes grey = noise(12, 3);
  Image* g = make(Grey, 4, 3, grey);
  EXPECT_TRUE(toHsi(g));
  EXPECT_EQ(pixels(g), grey);
}

TEST_F(ColourTest, EscStopsAPassBeforeTheRowItArrivesAt) {
  const Bytes in = noise(4 * 6 * 3, 5);
  Image* image = makeCurrent(Colour, 4, 6, in);
  escAtPoll = 3;  // before row 2
  EXPECT_FALSE(toHsi(image));
  EXPECT_TRUE(takeAbort());
  const Bytes out = pixels(image);
  Bytes expected = in;
  for (size_t i = 0; i < 2 * 4 * 3; i += 3) rgbToHsi(&expected[i]);
  EXPECT_EQ(out, expected) << "rows 0 and 1 converted, the rest not";

  // Convert says that the image is now a mixture.
  escAtPoll = polls + 1;
  EXPECT_EQ(run(convertCommand, {3}), PixelsChanged);
  EXPECT_EQ(consoleMessageCount, 1);
}

// ---- Commands -------------------------------------------------------------------------------

TEST_F(ColourTest, PlaneExtractAddsNamedPlanes) {
  const Bytes in = noise(5 * 4 * 4, 21);
  Image* source = place(ColourOverlay, 3, 4, 5, 4, in);
  // Grey form, green: a Grey image of plane 1, now current; the source stays.
  EXPECT_EQ(run(planeExtractCommand, {1, 0}), BoardRedrawn);
  ASSERT_EQ(board.size(), 2u);
  EXPECT_EQ(currentImage, board[0]);
  EXPECT_EQ(currentImage->type, Grey);
  EXPECT_EQ(pixels(currentImage), plane(source, 1));
  EXPECT_EQ(currentImage->x, 3);
  // The mean, as "copy".
  currentImage = source;
  EXPECT_EQ(run(planeExtractCommand, {3, 0}), BoardRedrawn);
  Bytes mean;
  for (size_t i = 0; i < in.size(); i += 4) mean.push_back(uint8_t((in[i] + in[i + 1] + in[i + 2]) / 3));
  EXPECT_EQ(pixels(currentImage), mean);
  // All three as colour images with the other planes black; the last one (blue) is current.
  currentImage = source;
  EXPECT_EQ(run(planeExtractCommand, {4, 1}), BoardRedrawn);
  EXPECT_EQ(addedPlanes, (std::vector<int>{1, -1, 0, 1, 2}));
  ASSERT_EQ(board.size(), 6u);
  for (int k = 0; k < 3; ++k) {
    Image* made = board[2 - k];
    EXPECT_EQ(made->type, ColourOverlay);
    for (int p = 0; p < 3; ++p)
      EXPECT_EQ(plane(made, p), p == k ? plane(source, p) : Bytes(20, 0)) << k << " " << p;
    EXPECT_EQ(plane(made, 3), plane(source, 3));
  }
  // Colour form, mean: nothing.
  currentImage = source;
  EXPECT_EQ(run(planeExtractCommand, {3, 1}), NothingChanged);
  EXPECT_EQ(board.size(), 6u);
}

TEST_F(ColourTest, PlaneExtractStopsWhenTheBoardIsFull) {
  place(Colour, 0, 0, 3, 3, noise(27, 1));
  boardRoom = 2;  // room for one more
  EXPECT_EQ(run(planeExtractCommand, {4, 0}), BoardRedrawn);
  EXPECT_EQ(board.size(), 2u) << "red only";
  currentImage = board[1];
  EXPECT_EQ(run(planeExtractCommand, {0, 0}), NothingChanged);
  EXPECT_EQ(board.size(), 2u);
}

TEST_F(ColourTest, PlaneInsertFindsTheImageInRegister) {
  const Bytes grey = noise(12, 9);
  Image* g = place(Grey, 10, 10, 4, 3, grey);
  Image* offset = place(Colour, 11, 10, 4, 3, Bytes(36, 7));
  Image* under = place(ColourOverlay, 10, 10, 4, 3, Bytes(48, 5));
  const Bytes offsetBefore = pixels(offset);
  EXPECT_EQ(run(planeInsertCommand, {2}), SizeChanged);
  EXPECT_EQ(plane(under, 2), grey);
  EXPECT_EQ(plane(under, 1), Bytes(12, 5));
  EXPECT_EQ(pixels(offset), offsetBefore) << "not in register";
  EXPECT_EQ(run(planeInsertCommand, {3}), SizeChanged);
  EXPECT_EQ(plane(under, 3), grey) << "the overlay";
  EXPECT_EQ(run(planeInsertCommand, {-1}), SizeChanged);
  for (int p = 0; p < 4; ++p) EXPECT_EQ(plane(under, p), grey);
  // Nothing in register: the message, nothing changed.
  under->x = 12;
  EXPECT_EQ(run(planeInsertCommand, {0}), NothingChanged);
  EXPECT_EQ(consoleMessageCount, 1);
  EXPECT_EQ(pixels(g), grey);
}

TEST_F(ColourTest, PlaneStampChangesExactlyTheOverlap) {
  // The current image at (0, 0) 4 x 4; a second one at (2, 1) 4 x 4 overlapping a 2 x 3 corner;
  // a third far away.
  const Bytes top = noise(48, 31), second = noise(48, 32), far = noise(48, 33);
  Image* current = place(Colour, 0, 0, 4, 4, top);
  Image* q = place(Colour, 2, 1, 4, 4, second);
  Image* away = place(Colour, 40, 40, 4, 4, far);
  EXPECT_EQ(run(planeStampCommand, {1}), PixelsChanged);
  EXPECT_EQ(pixels(current), top) << "stamped over itself: unchanged";
  EXPECT_EQ(pixels(away), far);
  Bytes expected = second;
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 2; ++x) expected[(y * 4 + x) * 3 + 1] = top[((y + 1) * 4 + x + 2) * 3 + 1];
  EXPECT_EQ(pixels(q), expected);
  EXPECT_EQ(boardRedraws, 1) << "another image changed";

  // A ColourOverlay stamp mixes by its overlay: 255 replaces, 0 keeps, 128 gives 50 %.
  Bytes over(64, 0);
  for (int i = 0; i < 16; ++i) {
    over[i * 4] = 200;
    over[i * 4 + 3] = i == 0 ? 255 : i == 1 ? 0 : 128;
  }
  board.clear();
  destroyImage(current);
  destroyImage(q);
  destroyImage(away);
  Image* stamp = place(ColourOverlay, 0, 0, 4, 4, over);
  Image* target = place(Colour, 0, 0, 4, 4, Bytes(48, 100));
  EXPECT_EQ(run(planeStampCommand, {0}), PixelsChanged);
  const Bytes red = plane(target, 0);
  EXPECT_EQ(red[0], 200);
  EXPECT_EQ(red[1], 100);
  EXPECT_EQ(red[2], (50 * 100 + 50 * 200) / 100);
  EXPECT_EQ(plane(stamp, 0)[2], 200);
}

TEST_F(ColourTest, ColourifyAndConvertToGrey) {
  const Bytes grey = noise(6, 4);
  Bytes withOverlay;
  for (size_t i = 0; i < 6; ++i) withOverlay.insert(withOverlay.end(), {grey[i], uint8_t(i * 40)});
  for (int type : {int(Grey), int(GreyOverlay)}) {
    makeCurrent(type, 3, 2, type == Grey ? grey : withOverlay);
    EXPECT_EQ(run(colourifyCommand), PixelsChanged);
    ASSERT_EQ(currentImage->type, type == Grey ? Colour : ColourOverlay);
    for (int p = 0; p < 3; ++p) EXPECT_EQ(plane(currentImage, p), grey);
    if (type == GreyOverlay) {
      EXPECT_EQ(plane(currentImage, 3), (Bytes{0, 40, 80, 120, 160, 200}));
    }
    destroyImage(currentImage);
    currentImage = nullptr;
  }

  // Convert 1: the truncated mean in all three planes; (10, 20, 31) gives 20.
  makeCurrent(Colour, 2, 1, Bytes{10, 20, 31, 255, 254, 254});
  EXPECT_EQ(run(convertCommand, {1}), PixelsChanged);
  EXPECT_EQ(pixels(currentImage), (Bytes{20, 20, 20, 254, 254, 254}));
  // Convert 0: a Grey image of the mean replaces a ColourOverlay one, the overlay dropped.
  destroyImage(currentImage);
  makeCurrent(ColourOverlay, 2, 1, Bytes{10, 20, 31, 9, 0, 1, 3, 9});
  EXPECT_EQ(run(convertCommand, {0}), PixelsChanged);
  EXPECT_EQ(currentImage->type, Grey);
  EXPECT_EQ(pixels(currentImage), (Bytes{20, 1}));
}

TEST_F(ColourTest, ReplayedWithInvalidParameters) {
  struct Case {
    Handler handler;
    std::initializer_list<int16_t> params;
    const char* what;
  } cases[] = {
      {planeExtractCommand, {-1, 0}, "Plane-extract choice -1"},
      {planeInsertCommand, {4}, "Plane-insert plane 4"},
      {planeInsertCommand, {-2}, "Plane-insert plane -2"},
      {planeStampCommand, {3}, "Plane-stamp plane 3 of a Colour image"},
      {planeStampCommand, {-2}, "Plane-stamp plane -2"},
      {convertCommand, {6}, "Convert 6"},
      {convertCommand, {-1}, "Convert -1"},
  };
  const Bytes in = noise(27, 8);
  place(Colour, 0, 0, 3, 3, in);
  for (const Case& c : cases) {
    if (c.handler == planeInsertCommand) continue;
    EXPECT_EQ(run(c.handler, c.params, SourceReplay), InvalidParameter) << c.what;
    EXPECT_EQ(run(c.handler, c.params, SourceLeft), NothingChanged) << c.what;
    EXPECT_EQ(pixels(currentImage), in) << c.what;
  }
  board.clear();
  destroyImage(currentImage);
  place(Grey, 0, 0, 3, 3, Bytes(9, 1));
  for (const Case& c : cases)
    if (c.handler == planeInsertCommand) {
      EXPECT_EQ(run(c.handler, c.params, SourceReplay), InvalidParameter) << c.what;
    }
  EXPECT_EQ(board.size(), 1u);
  EXPECT_EQ(consoleMessageCount, 0);
}

// Sharpen on intensity: only the intensity plane of the HSI form is sharpened, so every output
// pixel is the way back from the input's own hue and saturation at some intensity, and the
// intensity changed along the edge.
TEST_F(ColourTest, SharpenIntensityKeepsHueAndSaturation) {
  // Muted colours with an intensity edge down the middle.
  const int w = 8, h = 6;
  Bytes in;
  const Bytes n = noise(size_t(w) * h * 3, 41);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int base = x < w / 2 ? 80 : 150;
      for (int k = 0; k < 3; ++k) in.push_back(uint8_t(base + n[(y * w + x) * 3 + k] % 40));
    }
  makeCurrent(Colour, w, h, in);
  EXPECT_EQ(run(sharpenCommand, {5, 1}, SourceLeft, "Sharpen"), PixelsChanged);
  const Bytes out = pixels(currentImage);
  int changedIntensity = 0;
  for (size_t i = 0; i < in.size(); i += 3) {
    const Px hsi = toHsiPx({in[i], in[i + 1], in[i + 2]}), result{out[i], out[i + 1], out[i + 2]};
    int found = -1;
    for (int level = 0; level < 256 && found < 0; ++level)
      if (toRgbPx({uint8_t(level), hsi.b, hsi.c}) == result) found = level;
    EXPECT_GE(found, 0) << "pixel " << i / 3 << " " << result << " is not of hue " << int(hsi.b)
                        << " and saturation " << int(hsi.c);
    if (found >= 0 && found != hsi.a) ++changedIntensity;
  }
  EXPECT_GT(changedIntensity, 10);
  EXPECT_FALSE(currentImage->storage & HoldsHsi) << "back in RGB";

  // Esc during the conversion to HSI: the message, result 0, the image left in HSI form.
  showOpMessage = [](const char*, const char*, const char*) { consoleMessageCount += 100; };
  escAtPoll = polls + 1;
  EXPECT_EQ(run(sharpenCommand, {5, 1}, SourceLeft, "Sharpen"), NothingChanged);
  EXPECT_EQ(consoleMessageCount, 100);
  EXPECT_TRUE(currentImage->storage & HoldsHsi);
  showOpMessage = nullptr;
}

}  // namespace
}  // namespace opstest
