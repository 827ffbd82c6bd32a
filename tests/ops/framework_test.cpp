// The operation framework: progress arithmetic and abort, tone tables per type, plane copies,
// crop/paste, type conversion, and the rules of the neighbourhood engine (normalisation,
// refusals, border, colour planes, Esc).
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <tuple>

#include "ops/filters.h"
#include "ops/framework.h"
#include "ops_fixture.h"
#include "store/conventional.h"
#include "store/error_code.h"

namespace opstest {
namespace {

// ---- Progress -----------------------------------------------------------------------------------

TEST(ProgressSpan, ColumnsFromStepAndTotal) {
  struct Case { int32_t count, n, total, width, from, to; } cases[] = {
      {0, 1, 10, 100, 0, 10},        // first step of ten
      {3, 2, 10, 100, 30, 50},       // middle
      {0, 1, 3, 100, 0, 33},         // truncated quotient
      {60000, 1, 65000, 2000, 1846, 1846},  // products beyond 16 bits stay exact
      {0, 5, 0, 100, 0, 0},          // no total: nothing drawn
  };
  for (const Case& c : cases) {
    int32_t from = -1, to = -1;
    progressSpan(c.count, c.n, c.total, c.width, from, to);
    EXPECT_EQ(from, c.from) << c.count << "/" << c.total;
    EXPECT_EQ(to, c.to) << c.count << "/" << c.total;
  }
}

std::vector<std::pair<int, int>> drawn;
int clears = 0;
int barOpen() { return 50; }
void barClear() { ++clears; }
void barDraw(int from, int to) { drawn.push_back({from, to}); }

TEST_F(OpsTest, ProgressBarDrawsWrapsAndAborts) {
  drawn.clear();
  clears = 0;
  ProgressBarHooks bar;
  bar.open = barOpen;
  bar.clear = barClear;
  bar.drawColumns = barDraw;
  ProgressKeyHooks keys;
  keys.readKey = readKeyHook;
  installProgressBar(bar, keys);
  escAtPoll = 4;
  progressStart(5);
  EXPECT_FALSE(progressStep(1));
  EXPECT_FALSE(progressStep(2));
  EXPECT_EQ(drawn, (std::vector<std::pair<int, int>>{{0, 10}, {10, 30}}));
  EXPECT_FALSE(progressStep(2));  // 3 + 2 reaches the total: the bar starts again empty
  EXPECT_EQ(progressState.count, 0);
  EXPECT_EQ(clears, 1);
  EXPECT_TRUE(progressStep(1));   // Esc on the fourth poll
  EXPECT_TRUE(progressStep(1));   // and it stays until taken
  EXPECT_TRUE(takeAbort());
  EXPECT_FALSE(progressState.barOpen);
  EXPECT_FALSE(takeAbort());
  progressStart(3);
  EXPECT_FALSE(progressState.abortRequested);
  progressEnd();
  EXPECT_FALSE(progressState.barOpen);
}

TEST_F(OpsTest, SuppressedProgressDrawsNothingButEscStillAborts) {
  drawn.clear();
  ProgressBarHooks bar;
  bar.open = barOpen;
  bar.drawColumns = barDraw;
  ProgressKeyHooks keys;
  keys.readKey = readKeyHook;
  installProgressBar(bar, keys);
  progressSuppressed = true;
  escAtPoll = 2;
  progressStart(10);
  EXPECT_FALSE(progressStep(1));
  EXPECT_TRUE(progressStep(1));
  progressSuppressed = false;
  EXPECT_FALSE(progressState.barOpen);
  EXPECT_TRUE(drawn.empty());
}

// ---- Tone tables --------------------------------------------------------------------------------

TEST_F(OpsTest, ToneLutChangesTonalPlanesOnly) {
  ToneLut lut = identityLut();
  for (int i = 0; i < 256; ++i) lut[i] = uint8_t(255 - i);
  struct Case { int type; Bytes in, out; } cases[] = {
      {Grey, {0, 10, 200}, {255, 245, 55}},
      {GreyOverlay, {0, 7, 10, 8}, {255, 7, 245, 8}},
      {Colour, {1, 2, 3, 4, 5, 6}, {254, 253, 252, 251, 250, 249}},
      {ColourOverlay, {1, 2, 3, 99, 4, 5, 6, 77}, {254, 253, 252, 99, 251, 250, 249, 77}},
  };
  for (const Case& c : cases) {
    Image* image = make(c.type, int(c.in.size() / (c.type == Grey ? 1 : c.type == GreyOverlay ? 2 : c.type == Colour ? 3 : 4)), 1, c.in);
    EXPECT_TRUE(applyToneLut(image, lut)) << c.type;
    EXPECT_EQ(pixels(image), c.out) << c.type;
  }
  Image* grey = make(Grey, 2, 1, {1, 2});
  Image* colour = make(Colour, 1, 1, {1, 2, 3});
  EXPECT_FALSE(applyGreyLut(colour, lut));
  EXPECT_FALSE(applyPlaneLut(grey, lut, 0));
  EXPECT_FALSE(applyPlaneLut(colour, lut, 3));  // beyond the pixel
  EXPECT_TRUE(applyPlaneLut(colour, lut, 1));
  EXPECT_EQ(pixels(colour), (Bytes{1, 253, 3}));
}

// The tables that run as plain loops (the negative, steps up and down, at the ends too) give what
// looking every byte up gives, as do tables of one level or of no such shape.
TEST_F(OpsTest, ShapedToneLutsGiveTheLookedUpBytes) {
  std::vector<ToneLut> luts;
  ToneLut negative, ramp, flat;
  for (int x = 0; x < 256; ++x) {
    negative[x] = uint8_t(255 - x);
    ramp[x] = uint8_t(x / 2 + 3);
    flat[x] = 9;
  }
  luts = {negative, ramp, flat};
  for (int t : {1, 2, 128, 255}) {
    ToneLut up, down;
    for (int x = 0; x < 256; ++x) {
      up[x] = x < t ? 0 : 255;
      down[x] = x < t ? 200 : 17;
    }
    luts.push_back(up);
    luts.push_back(down);
  }
  ToneLut almost = negative;  // a negative but for one entry
  almost[77] = 0;
  luts.push_back(almost);
  const Bytes in = noise(size_t(61) * 7 * 3, 4);
  for (size_t k = 0; k < luts.size(); ++k) {
    SCOPED_TRACE(k);
    Bytes expected(in.size());
    for (size_t i = 0; i < in.size(); ++i) expected[i] = luts[k][in[i]];
    Image* colour = make(Colour, 61, 7, in);
    Image* grey = make(Grey, 61 * 3, 7, in);
    ASSERT_TRUE(applyToneLut(colour, luts[k]));
    ASSERT_TRUE(applyToneLut(grey, luts[k]));
    EXPECT_EQ(pixels(colour), expected);
    EXPECT_EQ(pixels(grey), expected);
  }
}

// ---- Planes and copies --------------------------------------------------------------------------

TEST_F(OpsTest, ExtractAndInsertPlanes) {
  Image* colour = make(ColourOverlay, 2, 1, {10, 20, 31, 200, 0, 1, 1, 100});
  struct Case { int plane; Bytes grey; } cases[] = {
      {0, {10, 0}}, {2, {31, 1}}, {3, {200, 100}},
      {-1, {20, 0}},  // (10 + 20 + 31) / 3 = 20, (0 + 1 + 1) / 3 = 0: truncated
  };
  for (const Case& c : cases) {
    Image* grey = extractPlane(colour, c.plane);
    ASSERT_NE(grey, nullptr) << c.plane;
    own(grey);
    EXPECT_EQ(grey->type, Grey);
    EXPECT_EQ(pixels(grey), c.grey) << c.plane;
  }
  EXPECT_EQ(extractPlane(colour, 4), nullptr);
  EXPECT_EQ(extractPlane(colour, -2), nullptr);
  Image* overlay = make(GreyOverlay, 1, 1, {5, 6});
  EXPECT_EQ(extractPlane(overlay, 2), nullptr);
  EXPECT_EQ(extractPlane(overlay, -1), nullptr);  // no three planes to average

  Image* source = make(Grey, 2, 1, {7, 8});
  EXPECT_TRUE(insertPlane(colour, source, 1));
  EXPECT_EQ(pixels(colour), (Bytes{10, 7, 31, 200, 0, 8, 1, 100}));
  EXPECT_TRUE(insertPlane(colour, source, -1));
  EXPECT_EQ(pixels(colour), (Bytes{7, 7, 7, 200, 8, 8, 8, 100}));
  Image* narrow = make(Grey, 1, 1, {1});
  EXPECT_FALSE(insertPlane(colour, narrow, 0));  // size differs
  EXPECT_FALSE(insertPlane(overlay, narrow, -1));
  EXPECT_EQ(pixels(narrow), Bytes{1});  // the source stays the caller's
}

TEST_F(OpsTest, DuplicateCropPasteAndFrames) {
  Image* whole = make(Grey, 4, 3, {0, 1, 2, 3, 10, 11, 12, 13, 20, 21, 22, 23});
  whole->fftScale = 2.5f;
  Image* copy = duplicateImage(whole);
  own(copy);
  EXPECT_EQ(pixels(copy), pixels(whole));
  EXPECT_EQ(copy->fftScale, 2.5f);
  EXPECT_EQ(copy->x, whole->x);

  Image* piece = createImage(whole->x + 1, whole->y + 1, 2, 2, Grey);
  own(piece);
  EXPECT_TRUE(cropCopy(piece, whole));
  EXPECT_EQ(pixels(piece), (Bytes{11, 12, 21, 22}));
  const Bytes filled = {99, 98, 97, 96};
  Image* patch = make(Grey, 2, 2, filled);
  patch->x = whole->x + 2;
  patch->y = whole->y;
  EXPECT_TRUE(pasteImage(patch, whole));
  EXPECT_EQ(pixels(whole), (Bytes{0, 1, 99, 98, 10, 11, 97, 96, 20, 21, 22, 23}));

  patch->x = whole->x + 3;  // one column outside
  EXPECT_FALSE(pasteImage(patch, whole));
  EXPECT_FALSE(cropCopy(patch, whole));
  Image* colourPiece = createImage(whole->x, whole->y, 1, 1, Colour);
  own(colourPiece);
  EXPECT_FALSE(cropCopy(colourPiece, whole));  // types differ

  struct FrameCase { int type; int dx, dy, w, h; bool same, inside; } frames[] = {
      {GreyOverlay, 0, 0, 4, 3, true, true},   // grey kinds are compatible
      {Colour, 0, 0, 4, 3, false, true},
      {Grey, 1, 1, 3, 2, false, true},         // edges coincide
      {Grey, 1, 1, 4, 2, false, false},
      {Grey, -1, 0, 2, 2, false, false},
  };
  for (const FrameCase& f : frames) {
    Image* other = createImage(whole->x + f.dx, whole->y + f.dy, f.h, f.w, f.type);
    own(other);
    EXPECT_EQ(sameFrame(whole, other), f.same) << f.type << " " << f.dx;
    EXPECT_EQ(encloses(whole, other), f.inside) << f.type << " " << f.dx;
  }
  EXPECT_FALSE(encloses(whole, nullptr));
}

TEST_F(OpsTest, FillAndWeightedGrey) {
  Image* overlay = make(ColourOverlay, 2, 1, {1, 2, 3, 4, 5, 6, 7, 8});
  const uint8_t pixel[4] = {9, 8, 7, 6};
  EXPECT_TRUE(fillImage(overlay, pixel));
  EXPECT_EQ(pixels(overlay), (Bytes{9, 8, 7, 4, 9, 8, 7, 8}));

  Image* colour = make(Colour, 2, 1, {30, 60, 90, 255, 0, 100});
  struct Case { int w0, w1, w2; Bytes grey; } cases[] = {
      {1, 1, 1, {60, 118}},   // plain mean, truncated
      {-1, 0, 0, {225, 0}},   // -1 x (30 - 255): the inverted red
      {0, 0, 0, {0, 0}},      // no weight at all gives 0
      {2, -1, 0, {85, 255}},  // (60 + 195) / 3 and (510 + 255) / 3
  };
  for (const Case& c : cases) {
    Image* grey = weightedGrey(colour, c.w0, c.w1, c.w2);
    ASSERT_NE(grey, nullptr);
    own(grey);
    EXPECT_EQ(pixels(grey), c.grey) << c.w0 << c.w1 << c.w2;
  }
  Image* grey = make(Grey, 1, 1, {1});
  EXPECT_EQ(weightedGrey(grey, 1, 1, 1), nullptr);
}

TEST_F(OpsTest, ConvertImageTypeCarriesOverlayAndMeans) {
  struct Case { int from; Bytes in; int to; Bytes out; } cases[] = {
      {Grey, {40, 200}, ColourOverlay, {40, 40, 40, 255, 200, 200, 200, 255}},
      {ColourOverlay, {10, 20, 31, 77, 3, 3, 4, 5}, GreyOverlay, {20, 77, 3, 5}},
      {Colour, {10, 20, 31, 255, 255, 254}, Grey, {20, 254}},
      {GreyOverlay, {9, 1, 8, 2}, Colour, {9, 9, 9, 8, 8, 8}},  // overlay dropped
      {ColourOverlay, {1, 2, 3, 4, 5, 6, 7, 8}, Colour, {1, 2, 3, 5, 6, 7}},
  };
  for (const Case& c : cases) {
    const int bpp = c.from == Grey ? 1 : c.from == GreyOverlay ? 2 : c.from == Colour ? 3 : 4;
    Image* source = make(c.from, int(c.in.size()) / bpp, 1, c.in, false);
    Image* result = convertImageType(source, c.to);
    ASSERT_NE(result, nullptr);
    own(result);
    EXPECT_EQ(result->type, c.to);
    EXPECT_EQ(pixels(result), c.out) << c.from << "->" << c.to;
  }
  Image* keep = make(Grey, 1, 1, {3});
  EXPECT_EQ(convertImageType(keep, FFT), nullptr);
  EXPECT_EQ(pixels(keep), Bytes{3});  // untouched on failure
}

// ---- Neighbourhood engine -----------------------------------------------------------------------

const int16_t kBox[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};

TEST_F(OpsTest, ThreeRowImageComputesRowOneAndCopiesTheBorder) {
  // Box mean of 3 x 3: row 1 columns 1..2 computed, the rest copied from them.
  const Bytes in = {0, 9, 18, 27, 9, 18, 27, 36, 18, 27, 36, 45};
  Image* image = make(Grey, 4, 3, in);
  EXPECT_EQ(filterImage(image, kBox, 3, 0, RuleConvolve), 0);
  EXPECT_EQ(pixels(image), (Bytes{18, 18, 27, 27, 18, 18, 27, 27, 18, 18, 27, 27}));

  Image* white = make(Grey, 4, 3, in);
  EXPECT_EQ(filterImage(white, kBox, 3, 0, RuleConvolve | WhiteBorderFlag), 0);
  EXPECT_EQ(pixels(white), (Bytes{255, 255, 255, 255, 255, 18, 27, 255, 255, 255, 255, 255}));

  Image* none = make(Grey, 4, 3, in);
  EXPECT_EQ(filterImage(none, kBox, 3, 0, RuleConvolve | NoBorderFlag), 0);
  Bytes expected = in;  // without the border only the inner pixels change
  expected[5] = 18;
  expected[6] = 27;
  EXPECT_EQ(pixels(none), expected);
}

TEST_F(OpsTest, ShortImageOnlyCopiesBorderRows) {
  // Two rows with N = 3: nothing computed; row 0 takes row 1, row 1 takes row 0 (now row 1).
  Image* image = make(Grey, 3, 2, {1, 2, 3, 4, 5, 6});
  EXPECT_EQ(filterImage(image, kBox, 3, 0, RuleConvolve), 0);
  EXPECT_EQ(pixels(image), (Bytes{5, 5, 5, 5, 5, 5}));
  // One row: no row to copy from; the columns still take bytes m and width - m - 1.
  Image* single = make(Grey, 2, 1, {7, 8});
  EXPECT_EQ(filterImage(single, kBox, 3, 0, RuleConvolve), 0);
  EXPECT_EQ(pixels(single), (Bytes{8, 8}));
}

TEST_F(OpsTest, KernelNormalisation) {
  // Laplacian: sum 0 with divisor 0 divides by 1; four negatives give a bias of 1020.
  const int16_t laplace[9] = {0, -1, 0, -1, 4, -1, 0, -1, 0};
  Image* image = make(Grey, 3, 3, field(3, 3, 100, {{1, 1, 101}}));
  filterImage(image, laplace, 3, 0, RuleConvolve);
  EXPECT_EQ(kernelBias, 1020);
  EXPECT_EQ(kernelDivisor, 1);
  EXPECT_EQ(plane(image, 0)[4], 255);  // 1020 + 4 clamps

  // A negative divisor: its magnitude, and no bias.
  Image* other = make(Grey, 3, 3, field(3, 3, 100, {{1, 1, 108}}));
  filterImage(other, laplace, 3, -4, RuleConvolve);
  EXPECT_EQ(kernelBias, 0);
  EXPECT_EQ(kernelDivisor, 4);
  EXPECT_EQ(plane(other, 0)[4], 8);  // 32 / 4
}

TEST_F(OpsTest, RefusedRequestsLeaveTheImageUnchanged) {
  static int16_t heavy[9], manyNegatives[15 * 15], wide3[9];
  for (int16_t& v : heavy) v = 4000;              // 36000 > 32767
  for (int16_t& v : manyNegatives) v = -1;        // 225 negatives
  for (int16_t& v : wide3) v = 15;                // 135 > 127 for rules 3 and 7
  const int16_t k4[16] = {1};
  struct Case { const char* what; const int16_t* kernel; int n; int divisor; uint16_t mode; } cases[] = {
      {"even N", k4, 4, 0, RuleConvolve},
      {"N = 1", kBox, 1, 0, RuleConvolve},
      {"unknown rule", kBox, 3, 0, 5},
      {"kernel too heavy", heavy, 3, 0, RuleConvolve},
      {"too many negatives", manyNegatives, 15, 0, RuleConvolve},
      {"dragnet weight", wide3, 3, 0, RuleDragnet},
      {"sharpif weight", wide3, 3, 0, RuleGatedConvolve},
      {"no kernel", nullptr, 3, 0, RuleConvolve},
      {"dragnet 5 x 5", manyNegatives, 5, -1, RuleDragnet},
      {"undot 3 x 3", nullptr, 3, 0, RuleUndot},
      {"opening 13", nullptr, 13, 1, RuleMorphology},
  };
  const Bytes in = noise(16 * 6 * 3, 7);
  for (const Case& c : cases) {
    Image* image = make(Colour, 16, 6, in);
    EXPECT_EQ(filterImage(image, c.kernel, c.n, c.divisor, c.mode), -1) << c.what;
    EXPECT_EQ(pixels(image), in) << c.what;
  }
  // negative divisor: the count of negatives does not matter
  Image* image = make(Grey, 15, 15, noise(225, 3));
  EXPECT_EQ(filterImage(image, manyNegatives, 15, -1, RuleConvolve), 0);
}

// The engine against a direct computation of rule 0 with border fill, on an image tall and
// wide enough that the walk crosses many windows.
Bytes referenceConvolve(const Bytes& in, int w, int h, const int16_t* k, int n, int bias, int div) {
  Bytes out = in;
  const int m = n / 2;
  for (int y = m; y < h - m; ++y)
    for (int x = m; x < w - m; ++x) {
      int32_t s = bias;
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) s += k[i * n + j] * in[size_t(y - m + i) * w + x - m + j];
      s /= div;
      out[size_t(y) * w + x] = uint8_t(s < 0 ? 0 : s > 255 ? 255 : s);
    }
  for (int y = 0; y < m; ++y) std::memcpy(&out[size_t(y) * w], &out[size_t(m) * w], w);
  for (int y = h - m; y < h; ++y) std::memcpy(&out[size_t(y) * w], &out[size_t(h - 1 - m) * w], w);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = &out[size_t(y) * w];
    for (int x = 0; x < m; ++x) row[x] = row[m];
    for (int x = w - m; x < w; ++x) row[x] = row[w - m - 1];
  }
  return out;
}

// Rows of any width are filtered, far beyond the 4094 bytes a row-window ring once allowed: a
// 6000-pixel photo row is 18000 bytes.
TEST_F(OpsTest, EveryWidthIsFiltered) {
  for (int type : {int(Grey), int(Colour)}) {
    for (int w : {4094, 4095, 6000}) {
      SCOPED_TRACE(testing::Message() << "type " << type << ", width " << w);
      const int h = 5, planes = type == Colour ? 3 : 1;
      std::vector<Bytes> original;
      for (int k = 0; k < planes; ++k) original.push_back(noise(size_t(w) * h, uint32_t(w + k)));
      Image* image = make(type, w, h, planes == 3 ? interleave(original) : original[0]);
      errorCode = 0;
      EXPECT_EQ(filterImage(image, kBox, 3, 0, RuleConvolve), 0);
      EXPECT_EQ(errorCode, 0);
      for (int k = 0; k < planes; ++k) EXPECT_EQ(plane(image, k), referenceConvolve(original[k], w, h, kBox, 3, 0, 9)) << k;
    }
  }
  Image* fft = createImage(0, 0, 3, 3, FFT);
  own(fft);
  EXPECT_EQ(filterImage(fft, kBox, 3, 0, RuleConvolve), 0);
}

TEST_F(OpsTest, LongWalkMatchesDirectConvolution) {
  const int w = 700, h = 150;
  int16_t k7[49];
  for (int i = 0; i < 49; ++i) k7[i] = int16_t((i * 7) % 11 - 4);
  struct Case { const int16_t* k; int n; int divisor; int bias; int div; } cases[] = {
      {kBox, 3, 0, 0, 9},
      {k7, 7, 0, 0, 0},     // bias and divisor filled in below
      {k7, 7, -13, 0, 13},
  };
  int negatives = 0, sum = 0;
  for (int16_t v : k7) {
    negatives += v < 0;
    sum += v;
  }
  cases[1].bias = 255 * negatives;
  cases[1].div = sum == 0 ? 1 : std::abs(sum);
  const Bytes in = noise(size_t(w) * h, 11);
  for (const Case& c : cases) {
    Image* image = make(Grey, w, h, in);
    EXPECT_EQ(filterImage(image, c.k, c.n, c.divisor, RuleConvolve), 0);
    EXPECT_EQ(pixels(image), referenceConvolve(in, w, h, c.k, c.n, c.bias, c.div)) << c.n;
  }
}

TEST_F(OpsTest, ColourImagesAreFilteredPlaneByPlane) {
  const int w = 9, h = 7;
  const Bytes r = noise(w * h, 1), g = noise(w * h, 2), b = noise(w * h, 3), o = noise(w * h, 4);
  Image* colour = make(ColourOverlay, w, h, interleave({r, g, b, o}));
  EXPECT_EQ(filterImage(colour, kBox, 3, 0, RuleConvolve), 0);
  const Bytes planes[3] = {r, g, b};
  for (int k = 0; k < 3; ++k)
    EXPECT_EQ(plane(colour, k), referenceConvolve(planes[k], w, h, kBox, 3, 0, 9)) << k;
  EXPECT_EQ(plane(colour, 3), o);

  Image* overlay = make(GreyOverlay, w, h, interleave({r, o}));
  EXPECT_EQ(filterImage(overlay, kBox, 3, 0, RuleConvolve), 0);
  EXPECT_EQ(plane(overlay, 0), referenceConvolve(r, w, h, kBox, 3, 0, 9));
  EXPECT_EQ(plane(overlay, 1), o);
}

TEST_F(OpsTest, EscDuringPlaneOneKeepsPlaneZeroOnly) {
  const int w = 8, h = 10;  // 8 output rows per plane, then one step after the plane
  const Bytes r = noise(w * h, 5), g = noise(w * h, 6), b = noise(w * h, 7);
  Image* colour = make(Colour, w, h, interleave({r, g, b}));
  escAtPoll = 9 + 3;  // plane 0 takes 8 + 1 polls; Esc on the third row of plane 1
  filterImage(colour, kBox, 3, 0, RuleConvolve);
  EXPECT_EQ(plane(colour, 0), referenceConvolve(r, w, h, kBox, 3, 0, 9));
  EXPECT_EQ(plane(colour, 1), g);
  EXPECT_EQ(plane(colour, 2), b);
  EXPECT_TRUE(takeAbort());

  // Grey: rows above the abort stay filtered and the border still runs.
  const Bytes in = noise(w * h, 8);
  Image* grey = make(Grey, w, h, in);
  escAtPoll = polls + 4;  // rows 1..3 computed, stop before row 4
  filterImage(grey, kBox, 3, 0, RuleConvolve);
  const Bytes full = referenceConvolve(in, w, h, kBox, 3, 0, 9);
  const Bytes out = pixels(grey);
  for (int y = 1; y <= 3; ++y)
    EXPECT_TRUE(std::equal(out.begin() + y * w, out.begin() + (y + 1) * w, full.begin() + y * w)) << y;
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + w, full.begin() + w));  // row 0 = row 1
  EXPECT_EQ(out[5 * w + 3], in[5 * w + 3]);  // below the abort: untouched inside
  EXPECT_EQ(out[5 * w], in[5 * w + 1]);      // but its outer column was filled
}

// Rows of 4094 colour pixels leave room for only 3 (with overlay) or 5 rows in the row window, so
// these walks write queued outputs and load windows ahead; a Grey plane of the same width holds
// 15 rows and takes the other path. Both must agree, and the overlay byte must stay untouched.
TEST_F(OpsTest, WideColourWalksMatchTheirGreyPlanes) {
  const int w = 4094, h = 26;
  int16_t k7[49];
  for (int i = 0; i < 49; ++i) k7[i] = int16_t((i * 5) % 9 - 3);
  struct Case { int type; const int16_t* k; int n; int divisor; uint16_t mode; bool bilevel; } cases[] = {
      {Colour, kBox, 3, 0, RuleConvolve, false},                      // windows from the output row
      {Colour, k7, 7, 0, RuleConvolve, false},                        // queued outputs, bias 255 x 4
      {ColourOverlay, nullptr, 11, -1, RuleMorphology, false},        // m = 5 beyond the 3-row window
      {ColourOverlay, nullptr, 5, 0, RuleUndot, true},                // column-sum undot
      {GreyOverlay, nullptr, 3, 0, RuleEdgeRoutine, false},           // stride 2, Sobel
      {Colour, nullptr, 3, 1, RuleThin | WhiteBorderFlag, true},      // change report, white border
      {Colour, nullptr, 3, 0, RuleJoin | NoBorderFlag, true},         // no border fill
  };
  for (const Case& c : cases) {
    Image* probe = make(c.type, 1, 1, Bytes(c.type == Colour ? 3 : c.type == GreyOverlay ? 2 : 4, 0));
    const int bpp = probe->bytesPerPixel;
    Bytes in = noise(size_t(w) * h * bpp, uint32_t(c.n * 31 + c.type));
    if (c.bilevel)
      for (auto& v : in) v = v < 60 ? 0 : 255;
    Image* image = make(c.type, w, h, in);
    const int16_t result = filterImage(image, c.k, c.n, c.divisor, c.mode);
    const int planes = c.type == GreyOverlay ? 1 : 3;
    int16_t expectedResult = 0;
    for (int k = 0; k < bpp; ++k) {
      Bytes original;
      for (size_t i = k; i < in.size(); i += bpp) original.push_back(in[i]);
      if (k >= planes) {
        EXPECT_EQ(plane(image, k), original) << "overlay, rule " << (c.mode & RuleMask);
        continue;
      }
      Image* grey = make(Grey, w, h, original);
      expectedResult |= filterImage(grey, c.k, c.n, c.divisor, c.mode);
      EXPECT_EQ(plane(image, k), pixels(grey)) << "plane " << k << ", rule " << (c.mode & RuleMask);
    }
    EXPECT_EQ(result, expectedResult) << "rule " << (c.mode & RuleMask);
  }
  // The Grey path itself against the direct sums, with windows from the output row and queued.
  const Bytes in = noise(size_t(w) * h, 3);
  int16_t k13[169];
  for (int i = 0; i < 169; ++i) k13[i] = int16_t(i % 3 == 0 ? -1 : 1);
  for (auto [k, n] : {std::pair{kBox, 3}, std::pair{(const int16_t*)k13, 13}}) {
    Image* grey = make(Grey, w, h, in);
    filterImage(grey, k, n, -9, RuleConvolve);
    EXPECT_EQ(pixels(grey), referenceConvolve(in, w, h, k, n, 0, 9)) << n;
  }
}

// Esc anywhere in a colour walk: the planes before the one it stopped are filtered, that plane
// and the rest are exactly as they were, even where queued rows had already been written.
TEST_F(OpsTest, EscOnAWideColourImageRestoresTheStoppedPlane) {
  const int w = 4094, h = 24, n = 7, perPlane = h - n + 1 + 1;  // rows, then the step after
  int16_t k7[49];
  for (int i = 0; i < 49; ++i) k7[i] = int16_t((i * 3) % 7 - 2);
  const Bytes r = noise(size_t(w) * h, 21), g = noise(size_t(w) * h, 22), b = noise(size_t(w) * h, 23);
  const Bytes original[3] = {r, g, b};
  Bytes filtered[3];
  for (int k = 0; k < 3; ++k) {
    Image* grey = make(Grey, w, h, original[k]);
    filterImage(grey, k7, n, 0, RuleConvolve);
    filtered[k] = pixels(grey);
  }
  struct Case { int poll; int filteredPlanes; } cases[] = {
      {0, 3},                        // no Esc
      {6, 0},                        // in plane 0's walk
      {perPlane, 0},                 // on the step after plane 0's complete walk
      {perPlane + 12, 1},            // in plane 1's walk, after queued rows were written
      {3 * perPlane, 2},             // on the very last step
  };
  for (const Case& c : cases) {
    Image* colour = make(Colour, w, h, interleave({r, g, b}));
    polls = 0;
    escAtPoll = c.poll;
    filterImage(colour, k7, n, 0, RuleConvolve);
    EXPECT_EQ(takeAbort(), c.poll != 0) << c.poll;
    for (int k = 0; k < 3; ++k)
      EXPECT_EQ(plane(colour, k), k < c.filteredPlanes ? filtered[k] : original[k])
          << "Esc at " << c.poll << ", plane " << k;
  }
}


// Rule 4 puts max(|P(x, y) - P(x + 1, y + 1)|, |P(x + 1, y) - P(x, y + 1)|) at (x + 1, y + 1), for
// every pair of rows from the first two down: a single white pixel at (2, 3) marks rows 3 and 4.
TEST_F(OpsTest, RobertsResultsSitBelowAndRightOfTheirWindow) {
  Image* dot = make(Grey, 8, 8, field(8, 8, 0, {{2, 3, 255}}));
  EXPECT_EQ(filterImage(dot, nullptr, 2, 0, RuleRoberts | NoBorderFlag), 0);
  EXPECT_EQ(pixels(dot), field(8, 8, 0, {{2, 3, 255}, {3, 3, 255}, {2, 4, 255}, {3, 4, 255}}));

  const int w = 30, h = 20;
  const Bytes in = noise(size_t(w) * h, 17);
  Bytes want = in;
  for (int y = 0; y + 2 < h; ++y)
    for (int x = 0; x + 2 < w; ++x) {
      auto p = [&](int cx, int cy) { return int(in[size_t(cy) * w + cx]); };
      want[size_t(y + 1) * w + x + 1] = uint8_t(std::max(std::abs(p(x, y) - p(x + 1, y + 1)), std::abs(p(x + 1, y) - p(x, y + 1))));
    }
  Image* image = make(Grey, w, h, in);
  EXPECT_EQ(filterImage(image, nullptr, 2, 0, RuleRoberts | NoBorderFlag), 0);
  EXPECT_EQ(pixels(image), want);
}

// With little of the far heap left the engine works with the row windows it can get, down to a
// row at a time, and reaches its progress steps; with too little for even that it changes
// nothing and says "No memory for image".
TEST_F(OpsTest, LittleConventionalMemoryGivesTheSameResultOrNoMemory) {
  const int w = 640, h = 40;
  const Bytes r = noise(size_t(w) * h, 31), g = noise(size_t(w) * h, 32), b = noise(size_t(w) * h, 33);
  const Bytes original[3] = {r, g, b};
  struct Case { uint32_t leftKb; bool works; } cases[] = {{200, true}, {40, true}, {12, true}, {4, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.leftKb << " KB left");
    Image* colour = make(Colour, w, h, interleave({r, g, b}));
    const Bytes before = pixels(colour);
    void* hog = farAlloc(farLargestFree() - c.leftKb * 1024, 1);
    ASSERT_NE(hog, nullptr);
    errorCode = 0;
    polls = 0;
    const int16_t result = filterImage(colour, smoothKernel7, 7, 0, RuleConvolve);
    farFree(hog);
    if (!c.works) {
      EXPECT_EQ(result, -1);
      EXPECT_EQ(errorCode, ErrNoMemoryForImage);
      EXPECT_EQ(pixels(colour), before);
      continue;
    }
    EXPECT_EQ(result, 0);
    EXPECT_EQ(errorCode, 0);
    EXPECT_EQ(polls, 3 * (h - 7 + 1) + 3);  // every row and plane reached its progress step
    for (int k = 0; k < 3; ++k) EXPECT_EQ(plane(colour, k), referenceConvolve(original[k], w, h, smoothKernel7, 7, 0, 108)) << k;
  }
}

}  // namespace
}  // namespace opstest
