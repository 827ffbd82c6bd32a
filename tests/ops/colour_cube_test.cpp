// The colour cube: the oblique projection's figures, the positions of a few pixels in the flat
// and oblique views, the depth rule of each, the edges, and Hist-cube's framed pictures.
#include "ops/colour_cube.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/ops/ops_fixture.h"

namespace {

using opstest::Bytes;

class ColourCubeTest : public opstest::OpsTest {
 protected:
  // The picture's pixel (x, y).
  static Bytes at(const Bytes& px, int width, int x, int y) {
    const size_t i = (size_t(y) * width + x) * 3;
    return Bytes(px.begin() + i, px.begin() + i + 3);
  }
  static int lit(const Bytes& px) {
    int n = 0;
    for (size_t i = 0; i < px.size(); i += 3) n += (px[i] | px[i + 1] | px[i + 2]) != 0;
    return n;
  }
};

TEST_F(ColourCubeTest, ObliqueProjectionOfTheHandlersValues) {
  const CubeProjection p = cubeProjection(100, 30);
  EXPECT_EQ(p.ox, 87);
  EXPECT_EQ(p.oy, 50);
  EXPECT_EQ(p.dx[255], 86);
  EXPECT_EQ(p.dy[255], 49);
  EXPECT_EQ(p.dx[0], 0);
  EXPECT_EQ(p.dx[128], 43);  // 128 x 0.3383 = 43.3
}

TEST_F(ColourCubeTest, FlatViewPositions) {
  // Pure red with depth green: horizontal red 255, vertical blue 0: the bottom-right corner.
  Image* red = make(Colour, 1, 1, {255, 0, 0});
  Image* pic = cubePicture(red, 1, 100, 30, 0);
  ASSERT_NE(pic, nullptr);
  own(pic);
  ASSERT_EQ(pic->width, 256);
  ASSERT_EQ(pic->height, 256);
  Bytes px = pixels(pic);
  EXPECT_EQ(lit(px), 1);
  EXPECT_EQ(at(px, 256, 255, 255), (Bytes{255, 0, 0}));

  // Greys lie on the diagonal from bottom-left to top-right, whatever the depth plane.
  Bytes greys;
  for (int v = 1; v < 256; v += 2) greys.insert(greys.end(), {uint8_t(v), uint8_t(v), uint8_t(v)});
  Image* diagonal = make(Colour, 128, 1, greys);
  for (int d = 0; d < 3; ++d) {
    Image* p = cubePicture(diagonal, d, 100, 30, 0);
    ASSERT_NE(p, nullptr);
    own(p);
    px = pixels(p);
    EXPECT_EQ(lit(px), 128);
    for (int v = 1; v < 256; v += 2) EXPECT_EQ(at(px, 256, v, 255 - v), (Bytes{uint8_t(v), uint8_t(v), uint8_t(v)}));
  }
}

TEST_F(ColourCubeTest, DepthRules) {
  // Depth blue: horizontal green 40, vertical red 30 for all three; depths 10, 90, 90.
  Image* image = make(Colour, 3, 1, {30, 40, 10, 30, 40, 90, 30, 40, 90});
  // Flat: the larger depth wins; of equal depths the first met stays.
  Image* flat = cubePicture(image, 2, 100, 30, 0);
  ASSERT_NE(flat, nullptr);
  own(flat);
  EXPECT_EQ(at(pixels(flat), 256, 40, 255 - 30), (Bytes{30, 40, 90}));
  // Oblique: each depth lands elsewhere; two of equal depth share one point and the nearer
  // (smaller) depth wins over a farther one placed on it.
  Image* same = make(Colour, 2, 1, {30, 40, 90, 60, 40, 10});
  Image* oblique = cubePicture(same, 2, 100, 30, CubeOblique);
  ASSERT_NE(oblique, nullptr);
  own(oblique);
  const CubeProjection p = cubeProjection(100, 30);
  const int H = oblique->height;
  const Bytes px = pixels(oblique);
  EXPECT_EQ(at(px, oblique->width, 40 + p.dx[90] + 1, H - 30 - p.dy[90] - 2), (Bytes{30, 40, 90}));
  EXPECT_EQ(at(px, oblique->width, 40 + p.dx[10] + 1, H - 60 - p.dy[10] - 2), (Bytes{60, 40, 10}));
  // Depths 49 and 50 share their offsets (16, 9): one point, met far first and near first.
  ASSERT_EQ(p.dx[49], p.dx[50]);
  ASSERT_EQ(p.dy[49], p.dy[50]);
  for (const Bytes& order : {Bytes{100, 100, 50, 100, 100, 49}, Bytes{100, 100, 49, 100, 100, 50}}) {
    Image* both = cubePicture(make(Colour, 2, 1, order), 2, 100, 30, CubeOblique);
    ASSERT_NE(both, nullptr);
    own(both);
    const int x = 100 + p.dx[50] + 1, y = both->height - 100 - p.dy[50] - 2;
    EXPECT_EQ(at(pixels(both), both->width, x, y), (Bytes{100, 100, 49})) << "the nearer point shows";
  }
}

TEST_F(ColourCubeTest, ObliqueEdgesAndRefusals) {
  Image* image = make(Colour, 1, 1, {0, 0, 0});
  Image* pic = cubePicture(image, 0, 100, 30, CubeOblique);
  ASSERT_NE(pic, nullptr);
  own(pic);
  ASSERT_EQ(pic->width, 345);
  ASSERT_EQ(pic->height, 308);
  const Bytes px = pixels(pic);
  const Bytes white{255, 255, 255};
  const int H = 308;
  // The front face's four corners and the back face's top-right corner.
  for (auto [x, y] : std::vector<std::pair<int, int>>{{0, H - 1}, {0, H - 258}, {257, H - 258}, {257, H - 1}, {344, 0}})
    EXPECT_EQ(at(px, 345, x, y), white) << x << "," << y;
  EXPECT_EQ(at(px, 345, 87, H - 51 - 100), white) << "the hidden back-left edge";
  // The eight edges along the axes, every point of them; the four slanting ones at both ends.
  const int ox = 87, oy = 50;
  int missing = 0;
  for (int x = 0; x <= 257; ++x) {
    for (int y : {H - 1, H - 258}) missing += at(px, 345, x, y) != white;                // front face
    for (int y : {H - oy - 1, H - oy - 258}) missing += at(px, 345, ox + x, y) != white;  // back face
  }
  for (int y = H - 258; y <= H - 1; ++y) missing += (at(px, 345, 0, y) != white) + (at(px, 345, 257, y) != white);
  for (int y = H - oy - 258; y <= H - oy - 1; ++y) missing += (at(px, 345, ox, y) != white) + (at(px, 345, ox + 257, y) != white);
  EXPECT_EQ(missing, 0);
  EXPECT_EQ(at(px, 345, 200, 100), (Bytes{0, 0, 0})) << "inside the cube";

  EXPECT_EQ(cubePicture(image, 3, 100, 30, 0), nullptr);
  EXPECT_EQ(cubePicture(make(Grey, 1, 1, {5}), 0, 100, 30, 0), nullptr);
}

std::vector<std::pair<int, int>> added;  // plane, width x height code
std::vector<Image*> addedImages;
bool room = true;
bool roomHook() { return room; }
bool addHook(Image* image, int plane) {
  added.push_back({plane, image->width * 1000 + image->height});
  addedImages.push_back(image);
  return true;
}

TEST_F(ColourCubeTest, HistCubeFramesEachChosenCube) {
  cubeHooks.roomForImage = roomHook;
  cubeHooks.addImage = addHook;
  makeCurrent(Colour, 2, 2, {255, 0, 0, 0, 255, 0, 0, 0, 255, 9, 9, 9});
  struct Case {
    int16_t choice, flags;
    std::vector<std::pair<int, int>> images;
  } cases[] = {
      {3, 0, {{0, 264264}, {1, 264264}, {2, 264264}}},  // all three, flat: 256 + 8 each way
      {1, 1, {{1, 352315}}},                            // oblique: 345 + 7, 308 + 7
      {-1, 0, {}},                                      // none
  };
  for (const Case& c : cases) {
    added.clear();
    CommandEntry entry;
    entry.params[0] = c.choice;
    entry.params[1] = c.flags;
    const int16_t result = histCubeCommand(entry, SourceLeft);
    EXPECT_EQ(result, c.images.empty() ? NothingChanged : BoardRedrawn);
    EXPECT_EQ(added, c.images) << "choice " << c.choice;
  }
  // The flat frame of depth red: the square in red at the bottom-left, the ramps labelling
  // blue (across) and green (upwards).
  Image* framed = addedImages[0];
  const Bytes px = pixels(framed);
  EXPECT_EQ(at(px, 264, 2, 260), (Bytes{255, 0, 0}));
  EXPECT_EQ(at(px, 264, 8 + 100, 260), (Bytes{0, 0, 100}));
  EXPECT_EQ(at(px, 264, 3, 0), (Bytes{0, 255, 0}));
  EXPECT_EQ(at(px, 264, 3, 255), (Bytes{0, 0, 0}));
  for (Image* i : addedImages) destroyImage(i);
  addedImages.clear();

  // No room, or a grey image: nothing made.
  room = false;
  added.clear();
  CommandEntry entry;
  entry.params[0] = 3;
  EXPECT_EQ(histCubeCommand(entry, SourceLeft), NothingChanged);
  EXPECT_TRUE(added.empty());
  room = true;
  destroyImage(currentImage);
  makeCurrent(Grey, 1, 1, {1});
  EXPECT_EQ(histCubeCommand(entry, SourceLeft), NothingChanged);
  cubeHooks = CubeHooks{};
}

}  // namespace
