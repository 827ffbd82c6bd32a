// The boundary fill against an independent flood fill written in Python (numpy), its edge
// cases (passes, seeds on the boundary, the left edge, the replace-everything form), Border's
// size, position and colours, and autoCrop's box.
#include "ops/masking.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "display/input.h"
#include "ops/geometry.h"
#include "ops_fixture.h"

namespace opstest {
namespace {

class MaskingTest : public OpsTest {
 protected:
  int16_t run(int16_t (*handler)(CommandEntry&, int), std::initializer_list<int16_t> params) {
    CommandEntry entry;
    std::copy(params.begin(), params.end(), entry.params);
    return handler(entry, SourceReplay);
  }
};

// A picture from rows of characters: '#' black boundary, '.' white.
Bytes drawn(std::initializer_list<const char*> rows) {
  Bytes b;
  for (const char* r : rows)
    for (const char* p = r; *p; ++p) b.push_back(*p == '#' ? 0 : 255);
  return b;
}

const uint8_t kBlack[3] = {0, 0, 0};
const uint8_t kWhite[3] = {255, 255, 255};

// Python's own 4-connected flood fill of the pixels that are not 0, from the seed: the
// expected image has the region set to 0, everything else as it was.
const char* const kFloodFill = R"PY(
import sys, numpy as np
w, h, x, y = map(int, sys.argv[3:7])
a = np.frombuffer(open(sys.argv[1], 'rb').read(), dtype=np.uint8).reshape(h, w).copy()
seen = np.zeros((h, w), bool)
todo = [(y, x)] if a[y, x] != 0 else []
while todo:
    r, c = todo.pop()
    if r < 0 or c < 0 or r >= h or c >= w or seen[r, c] or a[r, c] == 0:
        continue
    seen[r, c] = True
    todo += [(r + 1, c), (r - 1, c), (r, c + 1), (r, c - 1)]
a[seen] = 0
open(sys.argv[2], 'wb').write(a.tobytes())
)PY";

TEST_F(MaskingTest, BoundaryFillMatchesAnIndependentFloodFill) {
  // Random walls: about one pixel in three is black, on mid-grey levels 1..255 elsewhere, so the
  // regions twist through many turns; enough passes fill the whole 4-connected region.
  constexpr int W = 90, H = 70;
  Bytes picture = noise(size_t(W) * H, 77);
  for (uint8_t& v : picture) v = v < 80 ? 0 : uint8_t(v | 1);
  const std::string dir = vmtest::testScratchDir("fill").string();
  const std::string in = dir + "/vmfill_in.raw", out = dir + "/vmfill_out.raw", py = dir + "/vmfill.py";
  std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(picture.data()), std::streamsize(picture.size()));
  std::ofstream(py) << kFloodFill;
  int seeds = 0;
  for (int seed = 0; seed < 40 && seeds < 6; ++seed) {
    const int x = (seed * 37) % W, y = (seed * 53) % H;
    if (picture[size_t(y) * W + x] == 0) continue;
    ++seeds;
    SCOPED_TRACE("seed " + std::to_string(x) + "," + std::to_string(y));
    const std::string cmd = "/usr/bin/python3 " + py + " " + in + " " + out + " " + std::to_string(W) + " " +
                            std::to_string(H) + " " + std::to_string(x) + " " + std::to_string(y);
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::ifstream result(out, std::ios::binary);
    const Bytes expected((std::istreambuf_iterator<char>(result)), std::istreambuf_iterator<char>());
    Image* image = make(Grey, W, H, picture);
    ASSERT_TRUE(fillRegion(image, x, y, kBlack, kBlack, 1, 0, 1000));
    EXPECT_EQ(pixels(image), expected);
  }
  EXPECT_GT(seeds, 3);
}

TEST_F(MaskingTest, BoundaryFillEdgeCases) {
  const Bytes ring = drawn({
      "........",
      ".#####..",
      ".#...#..",
      ".#...#..",
      ".#####..",
      "........",
  });
  struct Case {
    const char* rule;
    Bytes picture;
    int width, x, y;
    uint16_t flags;
    int mode, passes;
    Bytes expected;
  } cases[] = {
      {"inside a closed outline, black, 1 pass", ring, 8, 3, 2, 1, 0, 1,
       drawn({"........", ".#####..", ".#####..", ".#####..", ".#####..", "........"})},
      {"passes -1: black inside, white elsewhere, the outline too", ring, 8, 3, 2, 0, 0, -1,
       drawn({"........", "........", "..###...", "..###...", "........", "........"})},
      {"white region on black, black skipped", ring, 8, 3, 2, 2, 1, 1, ring},
      {"seed on the boundary fills nothing", ring, 8, 1, 1, 1, 0, 5, ring},
      {"a region touching the left edge fills to column 0", drawn({"..#...", "..#...", "###..."}), 6, 1, 0, 1, 0, 1,
       drawn({"###...", "###...", "###..."})},
      {"a U seeded in one arm: one pass reaches the other arm", drawn({"#.#.#", "#.#.#", "#...#", "#####"}), 5, 1, 0, 1, 0, 1,
       drawn({"#####", "#####", "#####", "#####"})},
      {"a zigzag needs more turns than one pass", drawn({".#...", ".#.#.", ".#.#.", "...#.", "####."}), 5, 0, 0, 1, 0, 1,
       drawn({"#####", "####.", "####.", "####.", "####."})},
      {"the zigzag with two passes", drawn({".#...", ".#.#.", ".#.#.", "...#.", "####."}), 5, 0, 0, 1, 0, 2,
       drawn({"#####", "#####", "#####", "#####", "#####"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    Image* image = make(Grey, c.width, int(c.picture.size()) / c.width, c.picture);
    ASSERT_TRUE(fillRegion(image, c.x, c.y, kBlack, kBlack, c.flags, c.mode, c.passes));
    EXPECT_EQ(pixels(image), c.expected);
  }
  Image* image = make(Grey, 8, 6, ring);
  EXPECT_FALSE(fillRegion(image, 3, 2, kBlack, kBlack, 1, 0, 0)) << "no passes";
  EXPECT_EQ(pixels(image), ring);
}

TEST_F(MaskingTest, FillInColourWithThePenOnAColourImage) {
  const Bytes grey = drawn({"#####", "#...#", "#####"});
  Bytes colour;
  for (uint8_t v : grey) colour.insert(colour.end(), {v, v, v});
  Image* image = make(Colour, 5, 3, colour);
  const uint8_t pen[3] = {10, 200, 30};
  ASSERT_TRUE(fillRegion(image, 2, 1, pen, kBlack, 1, 2, 1));
  Bytes expected = colour;
  for (int x = 1; x <= 3; ++x) std::copy(pen, pen + 3, expected.begin() + (5 + x) * 3);
  EXPECT_EQ(pixels(image), expected);
}

TEST_F(MaskingTest, BorderGrowsOutwardsExceptAtTheBoardsEdges) {
  const Bytes picture = noise(12, 3);
  struct Case {
    int x, y, w, colour;
    int newX, newY;
    uint8_t level;
  } cases[] = {
      {3, 20, 5, 0, 3, 15, 0},      // x below w stays, y moves up
      {30, 30, 10, 1, 20, 20, 255},  // 20 pixels wider and higher, white
      {0, 0, 1, 2, 0, 0, 77},       // the grey pen
  };
  penColour[0][0] = penColour[0][1] = penColour[0][2] = 77;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.w);
    if (currentImage) destroyImage(currentImage);  // the framed image of the row before
    Image* image = makeCurrent(Grey, 4, 3, picture);
    image->x = int16_t(c.x);
    image->y = int16_t(c.y);
    ASSERT_EQ(run(borderCommand, {int16_t(c.w), int16_t(c.colour)}), SizeChanged);
    Image* framed = currentImage;
    ASSERT_NE(framed, image);
    EXPECT_EQ(framed->x, c.newX);
    EXPECT_EQ(framed->y, c.newY);
    ASSERT_EQ(framed->width, 4 + 2 * c.w);
    ASSERT_EQ(framed->height, 3 + 2 * c.w);
    const Bytes out = pixels(framed);
    const int W = framed->width;
    for (int y = 0; y < framed->height; ++y)
      for (int x = 0; x < W; ++x) {
        const bool inside = x >= c.w && x < c.w + 4 && y >= c.w && y < c.w + 3;
        const uint8_t want = inside ? picture[size_t((y - c.w) * 4 + x - c.w)] : c.level;
        ASSERT_EQ(out[size_t(y * W + x)], want) << x << "," << y;
      }
  }
  penColour[0][0] = penColour[0][1] = penColour[0][2] = 0;
  Image* before = currentImage;
  EXPECT_EQ(run(borderCommand, {17, 0}), InvalidParameter);
  EXPECT_EQ(run(borderCommand, {0, 0}), InvalidParameter);
  EXPECT_EQ(currentImage, before);
}

TEST_F(MaskingTest, AutoCropTakesTheBoxWithItsMargin) {
  Bytes b(40 * 30, 255);
  for (int y = 12; y < 15; ++y)
    for (int x = 15; x < 18; ++x) b[size_t(y * 40 + x)] = 0;
  Image* image = make(Grey, 40, 30, b, false);
  Image* cropped = autoCrop(image, 0, 255, 255);
  ASSERT_NE(cropped, nullptr);
  own(cropped);
  EXPECT_EQ(cropped->x, 10 + 5);
  EXPECT_EQ(cropped->y, 20 + 2);
  EXPECT_EQ(cropped->width, 23);   // 5..27
  EXPECT_EQ(cropped->height, 23);  // 2..24
  // One column wide: none, the input kept.
  Bytes line(20 * 20, 255);
  for (int y = 3; y < 9; ++y) line[size_t(y * 20 + 4)] = 0;
  Image* thin = make(Grey, 20, 20, line);
  EXPECT_EQ(autoCrop(thin, 0, 255, 255), nullptr);
  EXPECT_EQ(pixels(thin), line);
}

// The Fill command with a seed press on a board of its own: the boundary fill, and the fill
// inside a region that the image's own edges close (a grey outline on a lighter ground).
class FillCommandTest : public MaskingTest {
 protected:
  void SetUp() override {
    MaskingTest::SetUp();
    boxHooks.view = [](BoxView& v) {
      v.areaX = 100;
      v.areaY = 50;
      v.areaWidth = v.areaHeight = 300;
      v.windowX = 100 + 10;
      v.windowY = 50 + 20;
      v.windowWidth = v.windowHeight = 200;
      return true;
    };
    // One press on the board; any further wait is answered as a cancel.
    boxHooks.waitPress = [] { return presses++ == 0 ? int(PressBoard) : int(PressCancel); };
  }
  void TearDown() override {
    boxHooks = BoxHooks{};
    MaskingTest::TearDown();
  }
  static inline int presses = 0;
  // A press at image pixel (x, y) of an image at (10, 20) on that board.
  static void pressAt(int x, int y) {
    presses = 0;
    mouseX = int16_t(100 + 10 + x);
    mouseY = int16_t(50 + 20 + y);
  }
};

TEST_F(FillCommandTest, BoundaryAndEdgeFillsFromThePressedPixel) {
  Bytes ring(60 * 40, 200);
  for (int x = 10; x <= 40; ++x) ring[size_t(10 * 60 + x)] = ring[size_t(30 * 60 + x)] = 60;
  for (int y = 10; y <= 30; ++y) ring[size_t(y * 60 + 10)] = ring[size_t(y * 60 + 40)] = 60;
  // Boundary fill in white bounded by black: the grey ring is no boundary, so all turns white.
  Image* image = makeCurrent(Grey, 60, 40, ring);
  pressAt(25, 20);
  ASSERT_EQ(run(fillCommand, {4, 1, 0, 128}), PixelsChanged);
  EXPECT_EQ(pixels(image), Bytes(ring.size(), 255));
  // Edge fill (boundary choice 3) in black: inside the ring black, outside untouched.
  destroyImage(image);
  image = makeCurrent(Grey, 60, 40, ring);
  pressAt(25, 20);
  ASSERT_EQ(run(fillCommand, {4, 0, 3, 128}), PixelsChanged);
  const Bytes out = pixels(image);
  EXPECT_EQ(out[size_t(20 * 60 + 25)], 0);
  EXPECT_EQ(out[size_t(15 * 60 + 15)], 0);
  EXPECT_EQ(out[size_t(5 * 60 + 5)], 200);
  EXPECT_EQ(out[size_t(35 * 60 + 50)], 200);
  // An edge-closed region one pixel wide gives no box to fill: nothing changes.
  Bytes slit(30 * 20, 200);
  for (int y = 2; y < 18; ++y) slit[size_t(y * 30 + 10)] = slit[size_t(y * 30 + 12)] = 20;
  destroyImage(image);
  image = makeCurrent(Grey, 30, 20, slit);
  pressAt(11, 9);
  EXPECT_EQ(run(fillCommand, {4, 0, 3, 128}), NothingChanged);
  EXPECT_EQ(pixels(image), slit);
  // No passes: refused before any press. A press off the image is passed over.
  EXPECT_EQ(run(fillCommand, {0, 0, 0, 128}), InvalidParameter);
  pressAt(250, 20);
  EXPECT_EQ(run(fillCommand, {4, 0, 0, 128}), NothingChanged);
}

}  // namespace
}  // namespace opstest
