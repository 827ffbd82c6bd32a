// The neighbourhood filter commands and their rules, each on a small field with the expected
// pixels worked out by hand, plus the parameter checks and the program-matrix commands.
#include "ops/filters.h"

#include <cstring>
#include <string>

#include "ops/point_ops.h"
#include "ops_fixture.h"

namespace opstest {
namespace {

using Handler = int16_t (*)(CommandEntry&, int);

int16_t run(Handler handler, std::initializer_list<int16_t> params = {}, int source = SourceLeft) {
  CommandEntry entry;
  std::strcpy(entry.name, "Filter");
  int i = 0;
  for (int16_t p : params) entry.params[i++] = p;
  return handler(entry, source);
}

uint8_t at(const Bytes& b, int w, int x, int y) { return b[size_t(y) * w + x]; }

TEST_F(OpsTest, SharpenStrongestOnASinglePixel) {
  Image* flat = makeCurrent(Grey, 5, 5, field(5, 5, 90));
  EXPECT_EQ(run(sharpenCommand, {5}), PixelsChanged);
  EXPECT_EQ(pixels(flat), field(5, 5, 90));  // the kernel sums to the divisor
  destroyImage(currentImage);

  Image* dot = makeCurrent(Grey, 5, 5, field(5, 5, 0, {{2, 2, 100}}));
  run(sharpenCommand, {5});
  const Bytes out = pixels(dot);
  EXPECT_EQ(at(out, 5, 2, 2), 255);  // 500 / 1, clamped
  EXPECT_EQ(at(out, 5, 1, 2), 0);    // -100 clamped
  EXPECT_EQ(at(out, 5, 2, 1), 0);
}

TEST_F(OpsTest, EmbossFlatAndDiagonalStep) {
  Image* flat = makeCurrent(Grey, 4, 4, field(4, 4, 200));
  run(embossCommand);
  EXPECT_EQ(pixels(flat), field(4, 4, 127));  // (0 + 255) / 2
  destroyImage(currentImage);
  // 255 below the anti-diagonal x + y >= 4, else 0.
  Bytes step(25);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 5; ++x) step[y * 5 + x] = x + y >= 4 ? 255 : 0;
  Image* image = makeCurrent(Grey, 5, 5, step);
  run(embossCommand);
  const Bytes out = pixels(image);
  EXPECT_EQ(at(out, 5, 1, 2), 255);  // (x + 1, y + 1) brighter than (x - 1, y - 1)
  EXPECT_EQ(at(out, 5, 2, 2), 255);
  EXPECT_EQ(at(out, 5, 3, 3), 127);  // both bright
  // darker lower-right: a falling step gives 0
  for (auto& v : step) v = uint8_t(255 - v);
  Image* falling = make(Grey, 5, 5, step);
  filterImage(falling, embossKernel, 3, 2, RuleConvolve);
  EXPECT_EQ(at(pixels(falling), 5, 2, 2), 0);
}

TEST_F(OpsTest, SmoothSizes) {
  Image* image = makeCurrent(Grey, 5, 5, field(5, 5, 0, {{2, 2, 255}}));
  run(smoothCommand, {0});
  const Bytes out = pixels(image);
  EXPECT_EQ(at(out, 5, 2, 2), 127);  // 4 x 255 / 8
  EXPECT_EQ(at(out, 5, 2, 1), 31);
  EXPECT_EQ(at(out, 5, 3, 2), 31);
  EXPECT_EQ(at(out, 5, 1, 1), 0);
  destroyImage(currentImage);
  struct Case { int size, n, centre; } cases[] = {{1, 9, 6 * 255 / 42}, {2, 9, 12 * 255 / 108}};
  for (const Case& c : cases) {
    Image* big = makeCurrent(Grey, c.n, c.n, field(c.n, c.n, 0, {{c.n / 2, c.n / 2, 255}}));
    run(smoothCommand, {int16_t(c.size)});
    EXPECT_EQ(at(pixels(big), c.n, c.n / 2, c.n / 2), c.centre) << c.size;
    destroyImage(currentImage);
    currentImage = nullptr;
  }
}

TEST_F(OpsTest, UnspikeThresholds) {
  struct Case { int u, a; } thresholds[] = {{-1, -144}, {-9, -16}, {1, 144}, {9, 16}, {0, 0}};
  for (const Case& c : thresholds) EXPECT_EQ(unspikeThreshold(c.u), c.a) << c.u;
  struct Pixel { int u; uint8_t centre, around, out; } cases[] = {
      {1, 255, 100, 100},  // 255 > 100 + 144
      {1, 255, 120, 255},  // 255 <= 264
      {-1, 0, 200, 200},   // dark spike: 0 < 200 - 144
      {-1, 100, 200, 100},
      {0, 255, 0, 255},    // u = 0 changes nothing
  };
  for (const Pixel& c : cases) {
    Image* image = makeCurrent(Grey, 3, 3, field(3, 3, c.around, {{1, 1, c.centre}}));
    run(unspikeCommand, {int16_t(c.u)});
    EXPECT_EQ(at(pixels(image), 3, 1, 1), c.out) << c.u << " " << int(c.around);
    destroyImage(currentImage);
    currentImage = nullptr;
  }
}

TEST_F(OpsTest, UndotRemovesIsolatedDots) {
  Image* dot = makeCurrent(Grey, 9, 9, field(9, 9, 255, {{4, 4, 0}}));
  run(undotCommand);
  EXPECT_EQ(pixels(dot), field(9, 9, 255));
  destroyImage(currentImage);
  Bytes block = field(10, 10, 255);
  for (int y = 3; y < 7; ++y)
    for (int x = 3; x < 7; ++x) block[y * 10 + x] = 0;
  Image* image = makeCurrent(Grey, 10, 10, block);
  run(undotCommand);
  EXPECT_EQ(pixels(image), block);
}

// A picture from rows of '#' (black, 0) and '.' (white, 255).
Bytes picture(const std::vector<std::string>& rows) {
  Bytes b;
  for (const std::string& r : rows)
    for (char c : r) b.push_back(c == '#' ? 0 : 255);
  return b;
}

TEST_F(OpsTest, ThinReducesABarToALine) {
  const std::vector<std::string> bar = {
      "..........", "..........", ".########.", ".########.", ".########.", "..........", ".........."};
  Image* image = makeCurrent(Grey, 10, 7, picture(bar));
  run(thinCommand, {0});
  const Bytes out = pixels(image);
  // One pixel thick: every black pixel on the middle row, in one unbroken run inside the bar.
  int first = -1, last = -1, blacks = 0;
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 10; ++x) {
      if (at(out, 10, x, y) != 0) continue;
      EXPECT_EQ(y, 3) << x;
      if (first < 0) first = x;
      last = x;
      ++blacks;
    }
  EXPECT_EQ(blacks, last - first + 1);
  EXPECT_GE(blacks, 4);
  EXPECT_GE(first, 1);
  EXPECT_LE(last, 8);
  destroyImage(currentImage);

  Image* single = makeCurrent(Grey, 5, 5, field(5, 5, 200, {{2, 2, 0}}));
  run(thinCommand, {0});
  EXPECT_EQ(pixels(single), field(5, 5, 255, {{2, 2, 0}}));  // white becomes 255, the dot stays
}

TEST_F(OpsTest, JoinRules) {
  struct Case { const char* rule; std::vector<std::string> in; uint8_t centre; } cases[] = {
      {"D: W and E black", {"...", "#.#", "..."}, 0},
      {"A: SW with N", {".#.", "...", "#.."}, 0},
      {"B: S with NW", {"#..", "...", ".#."}, 0},
      {"C: SE with W", {"...", "#..", "..#"}, 0},
      {"A blocked by W", {".#.", "#..", "#.."}, 255},  // W black: A fails; D needs E
      {"lone S", {"...", "...", ".#."}, 255},
  };
  for (const Case& c : cases) {
    Image* image = makeCurrent(Grey, 3, 3, picture(c.in));
    run(joinCommand);
    const Bytes out = pixels(image);
    EXPECT_EQ(at(out, 3, 1, 1), c.centre) << c.rule;
    EXPECT_EQ(at(out, 3, 0, 0), picture(c.in)[0]) << c.rule;  // no border fill
    destroyImage(currentImage);
    currentImage = nullptr;
  }
}

TEST_F(OpsTest, EdgeOperators) {
  // A vertical step from 0 to 255 between columns 2 and 3.
  Bytes step(36);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 6; ++x) step[y * 6 + x] = x >= 3 ? 255 : 0;
  struct Case { int op; int edgeColumn; } cases[] = {{1, 2}, {2, 2}, {0, 3}};
  for (const Case& c : cases) {
    Image* image = makeCurrent(Grey, 6, 6, step);
    run(edgeCommand, {128, int16_t(c.op), 0});
    const Bytes out = pixels(image);
    EXPECT_EQ(at(out, 6, c.edgeColumn, 2), 0) << "operator " << c.op;  // clamped 255, negated
    EXPECT_EQ(at(out, 6, 0, 2), 255) << "operator " << c.op;           // flat: 0, negated
    destroyImage(currentImage);
    currentImage = nullptr;
  }
}

TEST_F(OpsTest, EdgeOnColourMayBecomeGrey) {
  // Red steps, green and blue flat at 255 and 0.
  Bytes step;
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 5; ++x) {
      step.push_back(x >= 3 ? 255 : 0);
      step.push_back(255);
      step.push_back(0);
    }
  // After negative and threshold: flat pixels (255, 255, 255), edge pixels (0, 255, 255).
  struct Case { int handling; int type; uint8_t flat, edge; } cases[] = {
      {0, Colour, 255, 0},  // planes thresholded separately: red plane checked
      {1, Grey, 255, 170},  // the mean of the three planes
      {2, Grey, 255, 0},    // white only where all three planes were white
  };
  for (const Case& c : cases) {
    makeCurrent(Colour, 5, 5, step);
    run(edgeCommand, {128, 1, int16_t(c.handling)});
    EXPECT_EQ(currentImage->type, c.type) << c.handling;
    EXPECT_EQ(pixels(currentImage)[0], c.flat) << c.handling;
    const Bytes out = plane(currentImage, 0);
    EXPECT_EQ(out[5 * 2 + 2], c.edge) << c.handling;
    destroyImage(currentImage);
    currentImage = nullptr;
  }
}

TEST_F(OpsTest, OpeningDilatesAndErodesOverTheElement) {
  // Black (#) and white (.): the images are large enough that the border copies only black.
  Image* image = makeCurrent(Grey, 7, 7, field(7, 7, 0, {{3, 3, 255}}));
  run(openingCommand, {1, 0});
  EXPECT_EQ(pixels(image), picture({"#######", "#######", "###.###", "##...##", "###.###",
                                    "#######", "#######"}));
  destroyImage(currentImage);
  // size 1: the 5 x 5 square without its corners
  Image* big = makeCurrent(Grey, 11, 11, field(11, 11, 0, {{5, 5, 255}}));
  run(openingCommand, {1, 1});
  const Bytes out = pixels(big);
  int white = 0;
  for (uint8_t v : out) white += v == 255;
  EXPECT_EQ(white, 21);
  EXPECT_EQ(at(out, 11, 3, 3), 0);
  EXPECT_EQ(at(out, 11, 4, 3), 255);
  destroyImage(currentImage);
  // erosion: a dark dot grows the same way
  Image* dark = makeCurrent(Grey, 7, 7, field(7, 7, 200, {{3, 3, 10}}));
  run(openingCommand, {0, 0});
  EXPECT_EQ(at(pixels(dark), 7, 3, 2), 10);
  EXPECT_EQ(at(pixels(dark), 7, 2, 2), 200);
}

TEST_F(OpsTest, SharpifGatesByRange) {
  // p = 5 on a dot of 100 in 0: the range of the windows around it is 100.
  struct Case { int gate; uint8_t centre; } cases[] = {
      {0, 255},     // no gate
      {99, 100},    // range 100 > 99: not written
      {100, 255},
      {-101, 100},  // range 100 < 101: not written
      {-100, 255},
  };
  for (const Case& c : cases) {
    Image* image = makeCurrent(Grey, 5, 5, field(5, 5, 0, {{2, 2, 100}}));
    run(sharpifCommand, {5, int16_t(c.gate)});
    EXPECT_EQ(at(pixels(image), 5, 2, 2), c.centre) << c.gate;
    destroyImage(currentImage);
    currentImage = nullptr;
  }
}

TEST_F(OpsTest, ConvolveAndDragnetTakeTheProgramMatrix) {
  const int16_t identity[9] = {0, 0, 0, 0, 1, 0, 0, 0, 0};
  const int16_t shift[9] = {0, 0, 0, 0, 0, 1, 0, 0, 0};  // the east neighbour
  const Bytes in = {0, 10, 20, 30, 40, 50, 60, 70, 80};
  Image* image = makeCurrent(Grey, 3, 3, in);
  matrixArgument = shift;
  EXPECT_EQ(run(convolveCommand, {3, 0}, SourceReplay), PixelsChanged);
  EXPECT_EQ(at(pixels(image), 3, 1, 1), 50);
  matrixArgument = identity;
  struct Bad { int n; } bad[] = {{4}, {1}, {-3}};
  for (const Bad& b : bad) {
    EXPECT_EQ(run(convolveCommand, {int16_t(b.n), 0}, SourceReplay), InvalidParameter) << b.n;
    EXPECT_EQ(run(convolveCommand, {int16_t(b.n), 0}, SourceLeft), NothingChanged) << b.n;
  }
  matrixArgument = nullptr;
  EXPECT_EQ(run(convolveCommand, {3, 0}, SourceReplay), InvalidParameter);
  destroyImage(currentImage);

  // Dragnet: centre 100, neighbours 100 and one of 140 (weight 1 each, 9 in all):
  // S = 100 + 7 x 100 / 1 + 140 / 41 = 803, / 9 = 89.
  const int16_t ones[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
  makeCurrent(Grey, 3, 3, field(3, 3, 100, {{0, 0, 140}}));
  matrixArgument = ones;
  EXPECT_EQ(run(dragnetCommand, {3, 0}, SourceReplay), PixelsChanged);
  EXPECT_EQ(at(pixels(currentImage), 3, 1, 1), 89);
  EXPECT_EQ(run(dragnetCommand, {5, 0}, SourceReplay), InvalidParameter);
}

TEST_F(OpsTest, FilterParametersOutOfRange) {
  struct Case { const char* name; Handler handler; std::initializer_list<int16_t> params; } cases[] = {
      {"Smooth", smoothCommand, {3}},      {"Smooth", smoothCommand, {-1}},
      {"Sharpen", sharpenCommand, {0}},    {"Sharpen", sharpenCommand, {6}},
      {"Sharpif", sharpifCommand, {6, 0}}, {"Unspike", unspikeCommand, {10}},
      {"Unspike", unspikeCommand, {-10}},  {"Opening", openingCommand, {2, 0}},
      {"Opening", openingCommand, {0, 5}}, {"Opening", openingCommand, {0, -1}},
  };
  const Bytes in = noise(5 * 5 * 3, 4);
  Image* image = makeCurrent(Colour, 5, 5, in);
  for (const Case& c : cases) {
    EXPECT_EQ(run(c.handler, c.params, SourceReplay), InvalidParameter) << c.name;
    EXPECT_EQ(run(c.handler, c.params, SourceLeft), NothingChanged) << c.name;
    EXPECT_EQ(pixels(image), in) << c.name;
  }
}

TEST_F(OpsTest, ThinStopsOnEsc) {
  // A black square in white: the first sub-pass deletes pixels in its top row (row 2).
  std::vector<std::string> rows(12, std::string(12, '.'));
  for (int y = 2; y < 10; ++y) rows[y] = "..########..";
  Image* image = makeCurrent(Grey, 12, 12, picture(rows));
  escAtPoll = 3;  // during the first sub-pass
  EXPECT_EQ(run(thinCommand, {0}), PixelsChanged);
  EXPECT_FALSE(progressState.abortRequested);  // taken by the handler
  const Bytes out = pixels(image);
  EXPECT_EQ(at(out, 12, 2, 2), 255);  // the top-left corner went in the one row pass
  EXPECT_EQ(at(out, 12, 9, 9), 0);    // rows below the abort were never thinned
}

}  // namespace
}  // namespace opstest
