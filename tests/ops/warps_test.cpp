// The warps against a numpy implementation of the same mapping and sampling on a 1000 x 750 test
// card, the mapping of a few points, the neutral strength, Mosaic's tiles and replay, Relief's
// height field, and the smallest images.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "ops/warps.h"
#include "store/error_code.h"
#include "tests/ops/ops_fixture.h"

namespace {

namespace fs = std::filesystem;
using opstest::Bytes;

// The warp as numpy computes it, written from the rule of the mapping: polar coordinates
// about the centre, the command's function, back, and nearest or bilinear sampling.
const char* const kNumpyWarp = R"PY(
import sys, math
import numpy as np
src, dst, w, h, bpp, kind, p, interp = sys.argv[1], sys.argv[2], *map(int, sys.argv[3:6]), sys.argv[6], int(sys.argv[7]), int(sys.argv[8])
fill = np.array([int(v) for v in sys.argv[9].split(',')], dtype=np.uint8)
a = np.fromfile(src, dtype=np.uint8).reshape(h, w, bpp)
cx, cy = w // 2, h // 2
dx = np.broadcast_to(np.arange(w, dtype=np.float64)[None, :] - cx, (h, w))
dy = np.broadcast_to(cy - np.arange(h, dtype=np.float64)[:, None], (h, w))
ang = np.arctan2(dy, dx)
with np.errstate(divide='ignore', invalid='ignore'):
    byx = ((ang >= -0.785398163) & (ang <= 0.785398163)) | (np.abs(ang) > 2.35619449)
    r = np.where(byx, dx / np.cos(ang), dy / np.cos(1.570796327 - ang))
centre = (dx == 0) & (dy == 0)
r = np.where(centre, 0.0, r)
ang = np.where(centre, 0.0, ang)
D = math.sqrt(w * w + h * h)
b = p / 100.0
R0 = (D / 4.0) * 2.0 + 1
if kind == 'twist':
    ang = ang + r * p / 5000.0
    while (ang > 3.141592655).any():
        ang = np.where(ang > 3.141592655, ang - 6.28318531, ang)
elif kind == 'pinch':
    r = b * math.sqrt(D / 4.0) * np.sqrt(r) + (1 - b) * r
elif kind == 'fisheye':
    r = b * r / (2.0 - r / R0) + (1 - b) * r
elif kind == 'pincushion':
    r = b * r * (2.0 - r / R0) + (1 - b) * r
def snap(v):
    n = np.rint(v)
    return np.where(np.abs(v - n) < 1e-5, n, v)
sx = snap(cx + r * np.cos(ang))
sy = snap(cy - r * np.cos(1.570796327 - ang))
inside = (sx >= 0) & (sy >= 0) & (sx < w - 1) & (sy < h - 1)
ix = np.where(inside, np.trunc(sx), 0).astype(np.int64)
iy = np.where(inside, np.trunc(sy), 0).astype(np.int64)
if interp:
    fx = (sx - ix)[..., None]
    fy = (sy - iy)[..., None]
    s00 = a[iy, ix].astype(np.float64); s01 = a[iy, ix + 1].astype(np.float64)
    s10 = a[iy + 1, ix].astype(np.float64); s11 = a[iy + 1, ix + 1].astype(np.float64)
    top = s00 + fx * (s01 - s00)
    bottom = s10 + fx * (s11 - s10)
    out = np.clip(np.trunc(top + fy * (bottom - top)), 0, 255).astype(np.uint8)
else:
    out = a[iy, ix]
out = np.where(inside[..., None], out, fill[None, None, :bpp])
np.ascontiguousarray(out, dtype=np.uint8).tofile(dst)
)PY";

class Warps : public opstest::OpsTest {
 protected:
  void SetUp() override {
    opstest::OpsTest::SetUp();
    if (HasFatalFailure()) return;
    dir_ = vmtest::testScratchDir("warps");
    std::ofstream(dir_ / "warp.py") << kNumpyWarp;
  }

  // A colour test card: ramps in red and green, a chequer of 25-pixel squares in blue, a few
  // thin lines, so that every sampling error shows.
  static Bytes card(int w, int h) {
    Bytes b(size_t(w) * h * 3);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint8_t* p = &b[(size_t(y) * w + x) * 3];
        p[0] = uint8_t(x * 255 / (w - 1));
        p[1] = uint8_t(y * 255 / (h - 1));
        p[2] = ((x / 25 + y / 25) % 2) ? 255 : 0;
        if (x % 97 == 0 || y % 89 == 0) p[0] = p[1] = 40;
      }
    return b;
  }

  Bytes numpyWarp(const Bytes& in, int w, int h, int bpp, const char* kind, int p, bool interp, const uint8_t* fill) {
    const fs::path src = dir_ / "in.raw", dst = dir_ / "out.raw";
    std::ofstream(src, std::ios::binary).write(reinterpret_cast<const char*>(in.data()), std::streamsize(in.size()));
    fs::remove(dst);
    const std::string cmd = "/usr/bin/python3 " + (dir_ / "warp.py").string() + " " + src.string() + " " + dst.string() +
                            " " + std::to_string(w) + " " + std::to_string(h) + " " + std::to_string(bpp) + " " + kind +
                            " " + std::to_string(p) + " " + (interp ? "1" : "0") + " " + std::to_string(fill[0]) + "," +
                            std::to_string(fill[1]) + "," + std::to_string(fill[2]) + "," + std::to_string(fill[3]);
    EXPECT_EQ(std::system(cmd.c_str()), 0) << "numpy is needed";
    std::ifstream f(dst, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }

  // Runs a command's handler on the current image with the parameters.
  int16_t run(CommandHandler handler, const char* name, std::initializer_list<int16_t> params, int source = SourceReplay) {
    CommandEntry entry;
    std::strncpy(entry.name, name, CommandNameSize - 1);
    int i = 0;
    for (int16_t v : params) entry.params[i++] = v;
    return handler(entry, source);
  }

  fs::path dir_;
};

// Each warp at its extreme and middle strengths, with each fill and both samplings, equals numpy
// byte for byte; the centre pixel is the source's centre.
TEST_F(Warps, EqualNumpyOnATestCard) {
  constexpr int W = 1000, H = 750;
  const Bytes in = card(W, H);
  penColour[1][0] = 10;
  penColour[1][1] = 200;
  penColour[1][2] = 30;
  struct Case {
    const char* kind;
    CommandHandler handler;
    int p, fill;
    bool interp;
  } cases[] = {
      {"twist", twistCommand, 100, 0, true},       {"twist", twistCommand, -100, 1, false},
      {"twist", twistCommand, 50, 2, true},        {"pinch", pinchCommand, 100, 1, true},
      {"pinch", pinchCommand, 50, 0, false},       {"pincushion", pincushionCommand, 100, 2, true},
      {"pincushion", pincushionCommand, 50, 0, true}, {"fisheye", fisheyeCommand, 100, 0, true},
      {"fisheye", fisheyeCommand, 50, 0, false},
  };
  for (const Case& c : cases) {
    const std::string what = std::string(c.kind) + " " + std::to_string(c.p);
    ASSERT_TRUE(makeCurrent(Colour, W, H, in));
    const bool fisheye = c.handler == fisheyeCommand;
    const int16_t result = fisheye ? run(c.handler, c.kind, {int16_t(c.p), int16_t(c.interp)})
                                   : run(c.handler, c.kind, {int16_t(c.p), int16_t(c.fill), int16_t(c.interp)});
    EXPECT_EQ(result, PixelsChanged) << what;
    const Bytes out = pixels(currentImage);
    destroyImage(currentImage);
    currentImage = nullptr;
    uint8_t fill[4] = {0, 0, 0, 0};
    if (!fisheye && c.fill == 1) std::memset(fill, 255, 3);
    if (!fisheye && c.fill == 2) std::memcpy(fill, penColour[1], 3);
    const Bytes expected = numpyWarp(in, W, H, 3, c.kind, c.p, c.interp, fill);
    ASSERT_EQ(out.size(), expected.size()) << what;
    size_t differing = 0, first = 0;
    for (size_t k = 0; k < out.size(); ++k)
      if (out[k] != expected[k] && differing++ == 0) first = k;
    EXPECT_EQ(differing, 0u) << what << ": first at pixel " << first / 3 % W << ", " << first / 3 / W;
    const size_t centre = (size_t(H / 2) * W + W / 2) * 3;
    EXPECT_EQ(Bytes(out.begin() + centre, out.begin() + centre + 3), Bytes(in.begin() + centre, in.begin() + centre + 3))
        << what;
  }
}

// Where a few points go: the source position of an output pixel follows from the functions.
TEST_F(Warps, FunctionsMapPoints) {
  struct Case {
    WarpFunction f;
    WarpShape shape;
    double r, a, wantR, wantA;
  } cases[] = {
      // Twist 100: a quarter turn at radius 5000 x (pi/2) / 100.
      {twistFunction, twistShape(100), 25 * M_PI, 0.0, 25 * M_PI, M_PI / 2},
      {twistFunction, twistShape(-100), 25 * M_PI, 0.0, 25 * M_PI, -M_PI / 2},
      // Past pi the angle comes round by a full turn.
      {twistFunction, twistShape(100), 25 * M_PI, 3.0, 25 * M_PI, 3.0 + M_PI / 2 - 6.28318531},
      // Pinch 100 on a picture of diagonal 400: r' = sqrt(100 r); the radius 100 stays.
      {pinchFunction, pinchShape(100, 240, 320), 100, 1.0, 100, 1.0},
      {pinchFunction, pinchShape(100, 240, 320), 25, 1.0, 50, 1.0},
      {pinchFunction, pinchShape(50, 240, 320), 25, 1.0, 37.5, 1.0},
      // Fisheye 100, R0 = 201: half the radius at the centre, r / (2 - r / R0) further out.
      {fisheyeFunction, radialShape(100, 240, 320), 0, 0, 0, 0},
      {fisheyeFunction, radialShape(100, 240, 320), 201, 0, 201, 0},
      {fisheyeFunction, radialShape(100, 240, 320), 100.5, 0, 67, 0},
      // Pincushion 100: r (2 - r / R0).
      {pincushionFunction, radialShape(100, 240, 320), 100.5, 0, 150.75, 0},
      {pincushionFunction, radialShape(0, 240, 320), 100.5, 2.0, 100.5, 2.0},
  };
  for (const Case& c : cases) {
    double r = c.r, a = c.a;
    c.f(r, a, c.shape);
    EXPECT_NEAR(r, c.wantR, 1e-6) << c.r << " " << c.a;
    EXPECT_NEAR(a, c.wantA, 1e-6) << c.r << " " << c.a;
  }
}

// The engine with the identity keeps every pixel but the last column and row (they have no
// right or lower neighbour and take the fill); the commands at strength 0 change nothing at all.
TEST_F(Warps, NeutralStrengthKeepsThePicture) {
  const int W = 37, H = 23;
  const Bytes in = noise(size_t(W) * H, 5);
  Image* image = make(Grey, W, H, in, false);
  const uint8_t fill[4] = {7, 7, 7, 7};
  Image* same = warpImage(image, pinchFunction, pinchShape(0, W, H), fill, true);
  ASSERT_NE(same, nullptr);
  own(same);
  const Bytes out = pixels(same);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const size_t k = size_t(y) * W + x;
      EXPECT_EQ(out[k], x == W - 1 || y == H - 1 ? 7 : in[k]) << x << "," << y;
    }
  const CommandHandler handlers[] = {twistCommand, pinchCommand, pincushionCommand, fisheyeCommand};
  for (CommandHandler h : handlers) {
    ASSERT_TRUE(makeCurrent(Grey, W, H, in));
    EXPECT_EQ(run(h, "Warp", {0, 1, 1}), NothingChanged);
    EXPECT_EQ(pixels(currentImage), in);
    destroyImage(currentImage);
    currentImage = nullptr;
  }
}

// White or the pen fill the corners brought in from outside, except on an overlay image, whose
// fill is always black with a 0 overlay.
TEST_F(Warps, FillFollowsTheParameterExceptOnOverlays) {
  penColour[0][0] = 90;
  struct Case {
    int type, fill;
    Bytes corner;
  } cases[] = {{Grey, 1, {255}}, {Grey, 2, {90}}, {Grey, 0, {0}}, {GreyOverlay, 1, {0, 0}}, {ColourOverlay, 2, {0, 0, 0, 0}}};
  for (const Case& c : cases) {
    uint16_t channels = 0, bpp = 0;
    imageTypeLayout(c.type, channels, bpp);
    ASSERT_TRUE(makeCurrent(c.type, 30, 20, Bytes(size_t(30) * 20 * bpp, 200)));
    EXPECT_EQ(run(twistCommand, "Twist", {100, int16_t(c.fill), 1}), PixelsChanged);
    const Bytes out = pixels(currentImage);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + bpp), c.corner) << c.type << " " << c.fill;
    destroyImage(currentImage);
    currentImage = nullptr;
  }
  penColour[0][0] = 0;
}

// The warps write into the image's own rows: Esc at the first row, part-way through a row window
// or at the last row gives the picture back as it was, and the image is the same one.
TEST_F(Warps, EscPartWayLeavesThePictureAsItWas) {
  const int W = 300, H = 100;  // 35 rows to a row window
  const Bytes in = noise(size_t(W) * H * 3, 9);
  for (int at : {1, 3, 40, H}) {
    SCOPED_TRACE(at);
    Image* image = makeCurrent(Colour, W, H, in);
    ASSERT_NE(image, nullptr);
    opstest::escAtPoll = opstest::polls + at;
    EXPECT_EQ(run(twistCommand, "Twist", {100, 0, 1}), NothingChanged);
    opstest::escAtPoll = 0;
    EXPECT_EQ(currentImage, image);
    EXPECT_EQ(pixels(currentImage), in);
    destroyImage(currentImage);
    currentImage = nullptr;
  }
}

// Twist's fast trigonometry gives the library's bytes: on ramps (blends that land on whole
// levels), flat areas and noise, at strengths either way, both samplings, odd sizes; both fast
// ways, pixel by pixel and by lanes.
TEST_F(Warps, TwistFastTrigonometryGivesTheLibrarysBytes) {
  // Widths that leave a last tile of one pixel, of a part of the four lanes, and less than one
  // run of lanes in all; a pixel size for each image type.
  struct Case {
    int w, h, type;
  } cases[] = {{641, 479, Colour}, {38, 31, Colour}, {7, 5, Colour}, {99, 70, Grey}, {67, 51, ColourOverlay}};
  for (const Case& c : cases) {
    const int W = c.w, H = c.h, bpp = c.type == Grey ? 1 : c.type == ColourOverlay ? 4 : 3;
    Bytes in = noise(size_t(W) * H * bpp, 21);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        uint8_t* p = &in[(size_t(y) * W + x) * bpp];
        if (x < W / 3) std::memset(p, x / 2 + y / 3, bpp);  // ramps
        else if (x < 2 * W / 3 && (x / 40 + y / 40) % 2) std::memset(p, 90, bpp);  // flat tiles
      }
    for (int strength : {-100, -51, -7, 3, 50, 99, 100})
      for (bool interpolate : {true, false}) {
        SCOPED_TRACE(testing::Message() << W << " x " << H << " " << strength << (interpolate ? " bilinear" : " nearest"));
        const uint8_t fill[4] = {0, 0, 0, 0};
        // The library's way, the fast way pixel by pixel, the fast way by lanes.
        Bytes results[3];
        for (int way = 0; way < 3; ++way) {
          twistQuickTrig = way > 0;
          twistLanes = way > 1;
          Image* image = make(c.type, W, H, in, false);
          Image* out = warpImage(image, twistFunction, twistShape(strength), fill, interpolate);
          ASSERT_NE(out, nullptr);
          own(out);
          results[way] = pixels(out);
        }
        twistQuickTrig = twistLanes = true;
        for (int way = 1; way < 3; ++way) {
          ASSERT_EQ(results[0].size(), results[way].size());
          size_t differing = 0;
          for (size_t k = 0; k < results[0].size(); ++k) differing += results[0][k] != results[way][k];
          EXPECT_EQ(differing, 0u) << "way " << way;
        }
        EXPECT_NE(results[2], in);
      }
  }
}

// Strengths outside the sliders are refused on replay and leave the image alone.
TEST_F(Warps, StrengthsOutsideTheirRangesAreRefused) {
  const Bytes in = noise(20 * 20, 3);
  struct Case {
    CommandHandler h;
    int16_t p;
  } cases[] = {{twistCommand, 101}, {twistCommand, -101}, {pinchCommand, -1},   {pinchCommand, 101},
               {pincushionCommand, 101}, {fisheyeCommand, -1}, {mosaicCommand, 0}, {mosaicCommand, 101}};
  for (const Case& c : cases) {
    ASSERT_TRUE(makeCurrent(Grey, 20, 20, in));
    EXPECT_EQ(run(c.h, "Warp", {c.p, 0, 0}), InvalidParameter) << c.p;
    EXPECT_EQ(run(c.h, "Warp", {c.p, 0, 0}, SourceLeft), NothingChanged) << c.p;
    EXPECT_EQ(pixels(currentImage), in);
    destroyImage(currentImage);
    currentImage = nullptr;
  }
}

// 1 x 1, 1 x N and N x 1 images: the warps give fill pixels, Mosaic leaves them, nothing breaks.
TEST_F(Warps, TinyImagesNeverBreak) {
  const int sizes[][2] = {{1, 1}, {1, 9}, {9, 1}, {2, 2}};
  const CommandHandler handlers[] = {twistCommand, pinchCommand, pincushionCommand, fisheyeCommand, mosaicCommand};
  for (auto [w, h] : sizes)
    for (CommandHandler handler : handlers) {
      const Bytes in(size_t(w) * h * 3, 99);
      ASSERT_TRUE(makeCurrent(Colour, w, h, in));
      const int16_t result = run(handler, "Warp", {50, 1, 1});
      ASSERT_NE(currentImage, nullptr);
      EXPECT_EQ(currentImage->width, w);
      EXPECT_EQ(currentImage->height, h);
      if (handler == mosaicCommand) {
        EXPECT_EQ(pixels(currentImage), in);
      } else {
        EXPECT_EQ(result, PixelsChanged);
      }
      destroyImage(currentImage);
      currentImage = nullptr;
    }
}

// Mosaic moves tiles of the picture about (every output pixel is a pixel of the input), gives the
// same picture every time, and with strength 1 on 64 x 64 cuts 2 x 2 tiles of 32 x 32.
TEST_F(Warps, MosaicShiftsTilesTheSameWayEachTime) {
  const int W = 64, H = 64;
  // Every pixel unique in its two bytes: column and row.
  Bytes in;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) in.insert(in.end(), {uint8_t(x), uint8_t(y), 0});
  Bytes first;
  for (int p : {1, 1, 100, 100}) {
    ASSERT_TRUE(makeCurrent(Colour, W, H, in));
    EXPECT_EQ(run(mosaicCommand, "Mosaic", {int16_t(p)}), PixelsChanged);
    const Bytes out = pixels(currentImage);
    destroyImage(currentImage);
    currentImage = nullptr;
    EXPECT_NE(out, in) << p;
    // A moved pixel keeps its row or column offset within a tile: it lies within a quarter tile.
    const int reach = p == 1 ? 32 / 4 : 8 / 4;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const uint8_t* px = &out[(size_t(y) * W + x) * 3];
        EXPECT_LE(std::abs(px[0] - x), reach) << p << " at " << x << "," << y;
        EXPECT_LE(std::abs(px[1] - y), reach) << p << " at " << x << "," << y;
      }
    if (first.empty() || p == 100) {
      if (p == 1) first = out;
    } else {
      EXPECT_EQ(out, first) << "a second run gives the same mosaic";
    }
  }
}

// Relief of a flat image of level 0: one cell per column at row Ho - 1 - k / 2, marked 1 + 128,
// shaded as a flat top; a grey ramp gives each column its height.
TEST_F(Warps, ReliefBuildsTheHeightField) {
  {
    const int W = 6, H = 4, Ho = H / 2 + 129;
    Image* flat = make(Grey, W, H, Bytes(size_t(W) * H, 0));
    Image* relief = reliefImage(flat);
    ASSERT_NE(relief, nullptr);
    own(relief);
    EXPECT_EQ(relief->width, W);
    EXPECT_EQ(relief->height, Ho);
    const Bytes out = pixels(relief);
    for (int r = 0; r < Ho; ++r)
      for (int x = 0; x < W; ++x) {
        // Rows Ho - 1 (k = 0, 1) and Ho - 2 (k = 2, 3) hold marks; equal neighbours: 96 + 48.
        const bool marked = r >= Ho - 2;
        const int want = x == 0 ? 160 : x == W - 1 ? 32 : marked ? 144 : 0;
        EXPECT_EQ(out[size_t(r) * W + x], want) << x << "," << r;
      }
  }
  {
    // One row, levels rising 2 per column: column x stands L = x high above row Ho - 1.
    const int W = 8, H = 1, Ho = 129;
    Bytes ramp;
    for (int x = 0; x < W; ++x) ramp.push_back(uint8_t(40 + 2 * x));
    Image* relief = reliefImage(make(Grey, W, H, ramp));
    ASSERT_NE(relief, nullptr);
    own(relief);
    const Bytes out = pixels(relief);
    for (int x = 1; x < W - 1; ++x) {
      const int L = (40 + 2 * x) >> 1;
      const int top = Ho - 1 - (L - 1);
      // Above the column's top nothing; at its top the left neighbour is lower and the right one
      // as high (it goes on above): 208, lit by 48, which stops at white instead of wrapping.
      EXPECT_EQ(out[size_t(top - 1) * W + x], 0) << x;
      EXPECT_EQ(out[size_t(top) * W + x], 255) << x;
      // Inside the column: the neighbours' marks are equal, 96.
      EXPECT_EQ(out[size_t(Ho - 1) * W + x], 96) << x;
    }
  }
}

// Relief needs a Grey image; other types are refused with a word and stay.
TEST_F(Warps, ReliefRefusesColour) {
  const char* said = nullptr;
  static const char* lastLine;
  lastLine = nullptr;
  showOpMessage = [](const char*, const char*, const char* line2) { lastLine = line2; };
  ASSERT_TRUE(makeCurrent(Colour, 4, 4, Bytes(48, 1)));
  Image* before = currentImage;
  EXPECT_EQ(run(reliefCommand, "Relief", {}), NothingChanged);
  EXPECT_EQ(currentImage, before);
  said = lastLine;
  ASSERT_NE(said, nullptr);
  EXPECT_STREQ(said, "colour image");
  showOpMessage = nullptr;
}

}  // namespace
