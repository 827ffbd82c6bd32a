// The radial warps, Mosaic and Relief. The warps read the whole source into one buffer first:
// a twisted output row samples source rows from all over the image, which a row window would
// have to fetch again and again. The result then goes into the image's own rows, so that the
// warp needs no second image.
#include "ops/warps.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "ops/framework.h"
#include "ops/op_context.h"
#include "ops/point_ops.h"  // rejectParameter
#include "store/error_code.h"

NewImageHooks newImageHooks;

namespace {

constexpr double kHalfPi = 1.570796327;
constexpr double kPi = 3.141592655;
constexpr double kTwoPi = 6.28318531;
// Sample positions this close to a whole pixel are taken as on it: the way to polar
// coordinates and back (with pi / 2 as 1.570796327, 2e-10 off) leaves errors of up to about
// 1e-5 at the largest radii, which would otherwise truncate a position that lies on a pixel to
// the pixel before it. The same rule makes the exact and the trigonometric ways round agree.
constexpr double kOnPixel = 1e-5;

// The whole number nearest v (a tie may go either way: only closeness to it is asked); far
// values, which are whole or never sampled, as they are. Inline, unlike the library's rounding.
double nearestWhole(double v) {
  if (!(std::fabs(v) < 1e15)) return v;
  return double(int64_t(v < 0 ? v - 0.5 : v + 0.5));
}

double snapped(double v) {
  const double n = nearestWhole(v);
  return std::fabs(v - n) < kOnPixel ? n : v;
}

double diagonal(int width, int height) { return std::sqrt(double(width) * width + double(height) * height); }

// The whole image as one host buffer, row after row; empty on failure.
std::unique_ptr<uint8_t[]> readAll(Image* image) {
  const size_t size = size_t(image->rowBytes) * image->height;
  // Four bytes more: Twist's lanes read a pixel of 3 bytes as 4.
  std::unique_ptr<uint8_t[]> all(new (std::nothrow) uint8_t[size + 4]);
  if (!all) return all;
  size_t at = 0;
  const bool ok = walkBands(image, false, [&](const uint8_t* band, int rows) {
    const size_t n = size_t(rows) * image->rowBytes;
    std::memcpy(all.get() + at, band, n);
    at += n;
  });
  if (!ok || at != size) all.reset();
  return all;
}


// ---- Twist's own trigonometry ----
// A twisted pixel needs the angle of its offset, the twist added, and the cosine and sine of
// the sum: atan2, cos and sin from the library are most of the command's time. The fast way
// turns the pixel's own direction (dx / r, dy / r) by the twist alone, with a short sine and
// cosine; it differs from the library's way by about 1e-14 rad, which moves a sample position
// by far less than 1e-8 pixel. Wherever such a move could matter (a position by the 1e-5 snap
// rule, a blend by a whole level, the angle by the wrap-around) the pixel is done the library's
// way, so the two give the same bytes.

// sin and cos of x, |x| < 256, to within 2 ulp of the library's: reduced by whole quarter
// turns (pi / 2 in three parts, so the products are exact), then the usual kernel polynomials.
void quickSinCos(double x, double& sine, double& cosine) {
  constexpr double kTwoOverPi = 6.36619772367581382433e-01;
  constexpr double kPio2a = 1.57079632673412561417e+00, kPio2b = 6.07710050630396597660e-11,
                   kPio2c = 2.02226624879595063154e-21;
  const double q = std::nearbyint(x * kTwoOverPi);
  const double r = ((x - q * kPio2a) - q * kPio2b) - q * kPio2c;
  const double z = r * r;
  const double sn = r + r * z *
                            (-1.66666666666666324348e-01 +
                             z * (8.33333333332248946124e-03 +
                                  z * (-1.98412698298579493134e-04 +
                                       z * (2.75573137070700676789e-06 +
                                            z * (-2.50507602534068634195e-08 + z * 1.58969099521155010221e-10)))));
  const double cs = 1.0 - 0.5 * z +
                    z * z *
                        (4.16666666666666019037e-02 +
                         z * (-1.38888888888741095749e-03 +
                              z * (2.48015872894767294178e-05 +
                                   z * (-2.75573143513906633035e-07 +
                                        z * (2.08757232129817482790e-09 + z * -1.13596475577881948265e-11)))));
  switch (int64_t(q) & 3) {
    case 0: sine = sn; cosine = cs; break;
    case 1: sine = cs; cosine = -sn; break;
    case 2: sine = -sn; cosine = -cs; break;
    default: sine = -cs; cosine = sn; break;
  }
}

// atan2(y, x) to within 2e-5 rad: only to count the wrap-arounds.
double roughAtan2(double y, double x) {
  const double ax = std::fabs(x), ay = std::fabs(y);
  const double lo = std::min(ax, ay), hi = std::max(ax, ay);
  const double z = hi > 0 ? lo / hi : 0, z2 = z * z;
  double a = z * (0.9998660 + z2 * (-0.3302995 + z2 * (0.1801410 + z2 * (-0.0851330 + z2 * 0.0208351))));
  if (ay > ax) a = 1.57079632679489661923 - a;
  if (x < 0) a = 3.14159265358979323846 - a;
  return y < 0 ? -a : a;
}

// How far a fast position may be from the library's before a pixel is done again its way.
constexpr double kPositionMargin = 1e-8, kLevelMargin = 1e-6;
// Beyond this radius a twist of 100 turns the angle past 164 rad, where the rounding of the angle
// itself (either way) moves a position by more than a small part of the margin: the library's.
constexpr double kQuickRadius = 8192;

// A position whose snapping or whole part the margin could change.
bool nearSnapEdge(double v) {
  const double d = std::fabs(v - nearestWhole(v));
  return std::fabs(d - kOnPixel) < kPositionMargin;
}

// ---- Twist's positions four at a time ----
// The same arithmetic as quickPosition on four pixels of a row in AVX2 lanes (with fused
// multiply-adds, so the last bits differ from the scalar way's; the margins are the same, and
// the results are within them of the library's either way). A lane that fails a check is
// left to the caller, which does that pixel the library's way.
#if defined(__x86_64__) && defined(__GNUC__)
#define VM_TWIST_LANES 1

struct TwistRow {
  double cx, cy, C, S, twistPerPixel;
};

__attribute__((target("avx2,fma"))) inline __m256d absolute(__m256d v) {
  return _mm256_andnot_pd(_mm256_set1_pd(-0.0), v);
}

// atan2 as roughAtan2, four lanes.
__attribute__((target("avx2,fma"))) inline __m256d roughAtan2x4(__m256d y, __m256d x) {
  const __m256d ax = absolute(x), ay = absolute(y);
  const __m256d lo = _mm256_min_pd(ax, ay), hi = _mm256_max_pd(ax, ay);
  const __m256d z = _mm256_div_pd(lo, hi), z2 = _mm256_mul_pd(z, z);  // hi > 0: the centre is refused
  __m256d p = _mm256_fmadd_pd(z2, _mm256_set1_pd(0.0208351), _mm256_set1_pd(-0.0851330));
  p = _mm256_fmadd_pd(z2, p, _mm256_set1_pd(0.1801410));
  p = _mm256_fmadd_pd(z2, p, _mm256_set1_pd(-0.3302995));
  p = _mm256_fmadd_pd(z2, p, _mm256_set1_pd(0.9998660));
  __m256d a = _mm256_mul_pd(z, p);
  a = _mm256_blendv_pd(a, _mm256_sub_pd(_mm256_set1_pd(1.57079632679489661923), a), _mm256_cmp_pd(ay, ax, _CMP_GT_OQ));
  a = _mm256_blendv_pd(a, _mm256_sub_pd(_mm256_set1_pd(3.14159265358979323846), a), x);  // x < 0 by its sign bit
  return _mm256_or_pd(a, _mm256_and_pd(y, _mm256_set1_pd(-0.0)));  // a >= 0 takes y's sign
}

// quickSinCos, four lanes.
__attribute__((target("avx2,fma"))) inline void sinCosx4(__m256d x, __m256d& sine, __m256d& cosine) {
  const __m256d q = _mm256_round_pd(_mm256_mul_pd(x, _mm256_set1_pd(6.36619772367581382433e-01)),
                                    _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  __m256d r = _mm256_fnmadd_pd(q, _mm256_set1_pd(1.57079632673412561417e+00), x);
  r = _mm256_fnmadd_pd(q, _mm256_set1_pd(6.07710050630396597660e-11), r);
  r = _mm256_fnmadd_pd(q, _mm256_set1_pd(2.02226624879595063154e-21), r);
  const __m256d z = _mm256_mul_pd(r, r);
  __m256d ps = _mm256_fmadd_pd(z, _mm256_set1_pd(1.58969099521155010221e-10), _mm256_set1_pd(-2.50507602534068634195e-08));
  ps = _mm256_fmadd_pd(z, ps, _mm256_set1_pd(2.75573137070700676789e-06));
  ps = _mm256_fmadd_pd(z, ps, _mm256_set1_pd(-1.98412698298579493134e-04));
  ps = _mm256_fmadd_pd(z, ps, _mm256_set1_pd(8.33333333332248946124e-03));
  ps = _mm256_fmadd_pd(z, ps, _mm256_set1_pd(-1.66666666666666324348e-01));
  const __m256d sn = _mm256_fmadd_pd(_mm256_mul_pd(r, z), ps, r);
  __m256d pc = _mm256_fmadd_pd(z, _mm256_set1_pd(-1.13596475577881948265e-11), _mm256_set1_pd(2.08757232129817482790e-09));
  pc = _mm256_fmadd_pd(z, pc, _mm256_set1_pd(-2.75573143513906633035e-07));
  pc = _mm256_fmadd_pd(z, pc, _mm256_set1_pd(2.48015872894767294178e-05));
  pc = _mm256_fmadd_pd(z, pc, _mm256_set1_pd(-1.38888888888741095749e-03));
  pc = _mm256_fmadd_pd(z, pc, _mm256_set1_pd(4.16666666666666019037e-02));
  const __m256d cs = _mm256_fmadd_pd(_mm256_mul_pd(z, z), pc, _mm256_fnmadd_pd(_mm256_set1_pd(0.5), z, _mm256_set1_pd(1.0)));
  // The quarter q mod 4: odd swaps the two, 2 and 3 negate the sine, 1 and 2 the cosine.
  const __m256d m = _mm256_sub_pd(q, _mm256_mul_pd(_mm256_set1_pd(4.0), _mm256_floor_pd(_mm256_mul_pd(q, _mm256_set1_pd(0.25)))));
  const __m256d odd = _mm256_or_pd(_mm256_cmp_pd(m, _mm256_set1_pd(1.0), _CMP_EQ_OQ), _mm256_cmp_pd(m, _mm256_set1_pd(3.0), _CMP_EQ_OQ));
  const __m256d negS = _mm256_and_pd(_mm256_cmp_pd(m, _mm256_set1_pd(1.5), _CMP_GT_OQ), _mm256_set1_pd(-0.0));
  const __m256d negC = _mm256_and_pd(_mm256_or_pd(_mm256_cmp_pd(m, _mm256_set1_pd(1.0), _CMP_EQ_OQ),
                                                  _mm256_cmp_pd(m, _mm256_set1_pd(2.0), _CMP_EQ_OQ)),
                                     _mm256_set1_pd(-0.0));
  sine = _mm256_xor_pd(_mm256_blendv_pd(sn, cs, odd), negS);
  cosine = _mm256_xor_pd(_mm256_blendv_pd(cs, sn, odd), negC);
}

// snapped(v) into `v`; the lanes that lie within the margin of the snap rule's edge into `bad`.
__attribute__((target("avx2,fma"))) inline __m256d snapx4(__m256d v, __m256d& bad) {
  const __m256d n = _mm256_round_pd(v, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  const __m256d d = absolute(_mm256_sub_pd(v, n));
  bad = _mm256_or_pd(bad, _mm256_cmp_pd(absolute(_mm256_sub_pd(d, _mm256_set1_pd(kOnPixel))),
                                        _mm256_set1_pd(kPositionMargin), _CMP_LT_OQ));
  return _mm256_blendv_pd(v, n, _mm256_cmp_pd(d, _mm256_set1_pd(kOnPixel), _CMP_LT_OQ));
}

// The source positions of pixels (dx0 + k, dy), k < n <= 32, of a row (dx, dy about the centre,
// y upwards) into sx and sy (room for n rounded up to 4); bit k of the result set where pixel
// k must be done the library's way.
__attribute__((target("avx2,fma"))) uint32_t twistPositionsx4(const TwistRow& row, int dx0, int dy, int n,
                                                             double* sx, double* sy) {
  uint32_t refused = 0;
  const __m256d one = _mm256_set1_pd(1.0), C = _mm256_set1_pd(row.C), S = _mm256_set1_pd(row.S);
  const __m256d y0 = _mm256_set1_pd(double(dy)), ay = absolute(y0);
  const __m256d piV = _mm256_set1_pd(kPi), twoPiV = _mm256_set1_pd(kTwoPi), zero = _mm256_setzero_pd();
  for (int k = 0; k < n; k += 4) {
    const __m256d x0 = _mm256_add_pd(_mm256_set1_pd(double(dx0 + k)), _mm256_set_pd(3, 2, 1, 0));
    const __m256d r2 = _mm256_fmadd_pd(x0, x0, _mm256_mul_pd(y0, y0));  // whole: exact
    const __m256d r0 = _mm256_sqrt_pd(r2);
    __m256d bad = _mm256_or_pd(_mm256_cmp_pd(r2, zero, _CMP_EQ_OQ), _mm256_cmp_pd(r0, _mm256_set1_pd(kQuickRadius), _CMP_GT_OQ));
    const __m256d inverse = _mm256_div_pd(one, r0);
    const __m256d ca = _mm256_mul_pd(x0, inverse), sa = _mm256_mul_pd(y0, inverse);
    const __m256d ax = absolute(x0);
    const __m256d byX = _mm256_or_pd(_mm256_cmp_pd(ax, ay, _CMP_GT_OQ),
                                     _mm256_and_pd(_mm256_cmp_pd(ax, ay, _CMP_EQ_OQ), _mm256_cmp_pd(x0, zero, _CMP_LT_OQ)));
    const __m256d r = _mm256_blendv_pd(_mm256_div_pd(y0, _mm256_fmadd_pd(C, ca, _mm256_mul_pd(S, sa))), r0, byX);
    const __m256d t = _mm256_mul_pd(r, _mm256_set1_pd(row.twistPerPixel));
    // The wrap-around: how many whole kTwoPi steps bring the angle down to kPi or below.
    const __m256d u = _mm256_add_pd(roughAtan2x4(y0, x0), t);
    const __m256d over = _mm256_cmp_pd(u, piV, _CMP_GT_OQ);
    const __m256d turns = _mm256_and_pd(over, _mm256_ceil_pd(_mm256_div_pd(_mm256_sub_pd(u, piV), twoPiV)));
    const __m256d left = _mm256_fnmadd_pd(turns, twoPiV, u);
    const __m256d edge = _mm256_set1_pd(1e-3);
    bad = _mm256_or_pd(bad, _mm256_cmp_pd(absolute(_mm256_sub_pd(left, piV)), edge, _CMP_LT_OQ));
    bad = _mm256_or_pd(bad, _mm256_and_pd(over, _mm256_cmp_pd(absolute(_mm256_sub_pd(_mm256_add_pd(left, twoPiV), piV)),
                                                              edge, _CMP_LT_OQ)));
    __m256d st, ct;
    sinCosx4(_mm256_fnmadd_pd(turns, twoPiV, t), st, ct);
    const __m256d c = _mm256_fmsub_pd(ca, ct, _mm256_mul_pd(sa, st));
    const __m256d s = _mm256_fmadd_pd(sa, ct, _mm256_mul_pd(ca, st));
    const __m256d x = _mm256_fmadd_pd(r, c, _mm256_set1_pd(row.cx));
    const __m256d y = _mm256_fnmadd_pd(r, _mm256_fmadd_pd(C, c, _mm256_mul_pd(S, s)), _mm256_set1_pd(row.cy));
    _mm256_storeu_pd(sx + k, snapx4(x, bad));
    _mm256_storeu_pd(sy + k, snapx4(y, bad));
    refused |= uint32_t(_mm256_movemask_pd(bad)) << k;
  }
  return n >= 32 ? refused : refused & ((1u << n) - 1);
}

// Four bytes from p as four levels.
__attribute__((target("avx2,fma"))) inline __m256d levelsx4(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(v)));
}

// take() with `careful` for n pixels of 3 or 4 bytes at positions xs, ys, all channels of a
// pixel in one register: the same products and sums as take(), so the same levels. Pixels set
// in `skip` are left alone; the result is `skip` with the pixels added whose levels lie too
// close to a whole one. Reads up to one byte past the last pixel of src.
__attribute__((target("avx2,fma"))) uint32_t twistBlendx4(const uint8_t* src, size_t rowBytes, int W, int H, int bpp,
                                                         const uint8_t* fill, const double* xs, const double* ys,
                                                         int n, uint32_t skip, uint8_t* d) {
  const double right = W - 1, bottomEdge = H - 1;
  const int channels = (1 << bpp) - 1;
  const __m256d margin = _mm256_set1_pd(kLevelMargin), top1 = _mm256_set1_pd(1 - kLevelMargin);
  for (int k = 0; k < n; ++k, d += bpp) {
    if ((skip >> k) & 1) continue;
    const double sx = xs[k], sy = ys[k];
    if (sx < 0 || sy < 0 || sx >= right || sy >= bottomEdge) {
      std::memcpy(d, fill, size_t(bpp));
      continue;
    }
    const int ix = int(sx), iy = int(sy);
    const uint8_t* s00 = src + size_t(iy) * rowBytes + size_t(ix) * bpp;
    const uint8_t* s10 = s00 + rowBytes;
    const __m256d fx = _mm256_set1_pd(sx - ix), fy = _mm256_set1_pd(sy - iy);
    const __m256d a = levelsx4(s00), b = levelsx4(s00 + bpp), c = levelsx4(s10), e = levelsx4(s10 + bpp);
    const __m256d top = _mm256_add_pd(a, _mm256_mul_pd(fx, _mm256_sub_pd(b, a)));
    const __m256d bottom = _mm256_add_pd(c, _mm256_mul_pd(fx, _mm256_sub_pd(e, c)));
    const __m256d v = _mm256_add_pd(top, _mm256_mul_pd(fy, _mm256_sub_pd(bottom, top)));
    const __m256d part = _mm256_sub_pd(v, _mm256_round_pd(v, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC));
    const __m256d near = _mm256_or_pd(_mm256_cmp_pd(part, margin, _CMP_LT_OQ), _mm256_cmp_pd(part, top1, _CMP_GT_OQ));
    const __m256d flat = _mm256_and_pd(_mm256_and_pd(_mm256_cmp_pd(a, b, _CMP_EQ_OQ), _mm256_cmp_pd(a, c, _CMP_EQ_OQ)),
                                       _mm256_cmp_pd(a, e, _CMP_EQ_OQ));
    if (_mm256_movemask_pd(_mm256_andnot_pd(flat, near)) & channels) {
      skip |= 1u << k;
      continue;
    }
    const __m128i whole = _mm256_cvttpd_epi32(v);
    const int32_t bytes = _mm_cvtsi128_si32(_mm_packus_epi16(_mm_packus_epi32(whole, whole), whole));
    std::memcpy(d, &bytes, size_t(bpp));
  }
  return skip;
}
#endif

}  // namespace

bool twistQuickTrig = true;
bool twistLanes = true;

// ---- Radius and angle functions ----

void pinchFunction(double& r, double&, const WarpShape& s) { r = s.b * s.scale * std::sqrt(r) + (1 - s.b) * r; }

void twistFunction(double& r, double& a, const WarpShape& s) {
  a = a + r * s.b / 5000.0;
  while (a > kPi) a -= kTwoPi;
}

void fisheyeFunction(double& r, double&, const WarpShape& s) { r = s.b * r / (2.0 - r / s.scale) + (1 - s.b) * r; }

void pincushionFunction(double& r, double&, const WarpShape& s) { r = s.b * r * (2.0 - r / s.scale) + (1 - s.b) * r; }

WarpShape pinchShape(int p, int width, int height) {
  return WarpShape{p / 100.0, std::sqrt(diagonal(width, height) / 4.0)};
}

WarpShape twistShape(int p) { return WarpShape{double(p), 0, true}; }

WarpShape radialShape(int p, int width, int height) {
  return WarpShape{p / 100.0, (diagonal(width, height) / 4.0) * 2.0 + 1};
}

// ---- The engine ----

Image* warpImage(Image* image, WarpFunction function, const WarpShape& shape, const uint8_t* fill,
                 bool interpolate) {
  if (!image || image->type < Grey || image->type > ColourOverlay || !function) return nullptr;
  // The result goes into the image's own rows: the source is all in the buffer, which also puts
  // the rows already written back when the warp stops part-way.
  const std::unique_ptr<uint8_t[]> src = readAll(image);
  if (!src) {
    errorCode = ErrNoMemoryForImage;
    return nullptr;
  }
  const int W = image->width, H = image->height, bpp = image->bytesPerPixel;
  const size_t rowBytes = image->rowBytes;
  const int cx = W / 2, cy = H / 2;
  // Output pixels are made in tiles of kTile x kTile, so that the source pixels one tile samples
  // lie close together (a twist sweeps a row across many source rows), into a band of rows that
  // then goes to the image.
  constexpr int kTile = 32;
  std::unique_ptr<uint8_t[]> band(new (std::nothrow) uint8_t[rowBytes * kTile]);
  if (!band) {
    errorCode = ErrNoMemoryForImage;
    return nullptr;
  }
  // Rows 0..reached-1 hold the result or, in the last window taken, bytes not yet written; a
  // warp that stops gives them their source back.
  int reached = 0;
  auto stop = [&](int error) -> Image* {
    flushImage(image);
    for (int i = 0; i < reached; ++i) {
      uint8_t* row = fillRowPointer(image, i);
      if (!row) break;
      std::memcpy(row, src.get() + size_t(i) * rowBytes, rowBytes);
    }
    flushImage(image);
    errorCode = error;
    return nullptr;
  };
  // The polar form, with pi / 2 taken as 1.570796327: the radius is dx / cos(a)
  // near the x axis and dy / cos(pi/2 - a) near the y axis, and a point goes back as
  // (r cos(a), r cos(pi/2 - a)). cos(a) and sin(a) of the pixel's own angle are dx / r0 and
  // dy / r0, and cos(pi/2 - a) = C cos(a) + S sin(a): the same values to the last bits or so,
  // without the trigonometry for the functions that keep the angle.
  const double C = std::cos(kHalfPi), S = std::sin(kHalfPi);
  // The source position of output pixel (i, j), the library's way.
  auto position = [&](int i, int j, double& sx, double& sy) {
    const int dx = j - cx, dy = cy - i;
    double x = 0, y = 0;
    if (dx != 0 || dy != 0) {
      const double r0 = std::sqrt(double(dx) * dx + double(dy) * dy);
      const double ca = dx / r0, sa = dy / r0;
      // Which form the angle picks: |a| up to 0.785398163 or above 2.35619449; on the diagonals
      // (pi/4 lies just above the first bound, 3 pi/4 just above the second) by the side.
      const int ax = dx < 0 ? -dx : dx, ay = dy < 0 ? -dy : dy;
      const bool byX = ax > ay || (ax == ay && dx < 0);
      double r = byX ? r0 : dy / (C * ca + S * sa);
      if (shape.turns) {
        double a = std::atan2(double(dy), double(dx));
        function(r, a, shape);
        const double c = std::cos(a), s = std::sin(a);
        x = r * c;
        y = r * (C * c + S * s);
      } else {
        double a = 0;
        function(r, a, shape);
        x = r * ca;
        y = r * (C * ca + S * sa);
      }
    }
    sx = snapped(cx + x);
    sy = snapped(cy - y);
  };
  // The same for Twist the fast way; false where it cannot promise the library's result.
  const bool quick = twistQuickTrig && function == twistFunction && std::fabs(shape.b) <= 100;
  const double twistPerPixel = shape.b / 5000.0;
  auto quickPosition = [&](int i, int j, double& sx, double& sy) {
    const int dx = j - cx, dy = cy - i;
    if (dx == 0 && dy == 0) return false;
    const double r0 = std::sqrt(double(dx) * dx + double(dy) * dy);
    if (r0 > kQuickRadius) return false;
    const double inverse = 1.0 / r0;
    const double ca = dx * inverse, sa = dy * inverse;
    const int ax = dx < 0 ? -dx : dx, ay = dy < 0 ? -dy : dy;
    const bool byX = ax > ay || (ax == ay && dx < 0);
    const double r = byX ? r0 : dy / (C * ca + S * sa);
    // twistFunction's wrap-around, counted on a rough angle; too close to call, the library's.
    // An angle of the right half (at most pi / 2) turned by less than pi / 2 never gets there.
    const double t = r * twistPerPixel;
    int turns = 0;
    if (dx < 0 || t > 1.56) {
      double u = roughAtan2(double(dy), double(dx)) + t;
      while (u > kPi) {
        u -= kTwoPi;
        ++turns;
      }
      if (std::fabs(u - kPi) < 1e-3 || (turns > 0 && std::fabs(u + kTwoPi - kPi) < 1e-3)) return false;
    }
    double st, ct;
    quickSinCos(t - turns * kTwoPi, st, ct);
    const double c = ca * ct - sa * st, s = sa * ct + ca * st;
    const double x = cx + r * c, y = cy - r * (C * c + S * s);
    if (nearSnapEdge(x) || nearSnapEdge(y)) return false;
    sx = snapped(x);
    sy = snapped(y);
    return true;
  };
  // The output pixel from source position (sx, sy); with `careful`, false instead where a
  // level lies so close to a whole one that a position off by the margin could change it.
  auto take = [&](double sx, double sy, uint8_t* d, bool careful) {
    // Compared as reals first: a truncation of a far position would not fit an int.
    if (sx < 0 || sy < 0 || sx >= W - 1 || sy >= H - 1) {
      std::memcpy(d, fill, bpp);
      return true;
    }
    const int ix = int(sx), iy = int(sy);
    const uint8_t* s00 = src.get() + size_t(iy) * rowBytes + size_t(ix) * bpp;
    if (!interpolate) {
      std::memcpy(d, s00, bpp);
      return true;
    }
    const uint8_t* s10 = s00 + rowBytes;
    const double fx = sx - ix, fy = sy - iy;
    for (int k = 0; k < bpp; ++k) {
      // The blend of the two rows' blends, written as steps from the first sample, so that
      // equal samples give their own value exactly.
      const double top = s00[k] + fx * (s00[bpp + k] - s00[k]);
      const double bottom = s10[k] + fx * (s10[bpp + k] - s10[k]);
      const double v = top + fy * (bottom - top);
      if (careful) {
        const double part = v - double(int(v));  // v is a blend of levels: 0..255
        if ((part < kLevelMargin || part > 1 - kLevelMargin) &&
            !(s00[k] == s00[bpp + k] && s10[k] == s10[bpp + k] && s00[k] == s10[k]))
          return false;
      }
      d[k] = uint8_t(std::clamp(int(v), 0, 255));
    }
    return true;
  };
  auto sample = [&](int i, int j, uint8_t* d) {
    double sx, sy;
    if (quick && quickPosition(i, j, sx, sy) && take(sx, sy, d, true)) return;
    position(i, j, sx, sy);
    take(sx, sy, d, false);
  };
  // One row of a tile: by lanes where the processor has them, else pixel by pixel.
#ifdef VM_TWIST_LANES
  static const bool haveLanes = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  const bool lanes = quick && twistLanes && haveLanes;
  const TwistRow twistRow{double(cx), double(cy), C, S, twistPerPixel};
#endif
  auto tileRow = [&](int i, int j0, int j1, uint8_t* d) {
#ifdef VM_TWIST_LANES
    if (lanes) {
      alignas(32) double xs[kTile], ys[kTile];
      uint32_t refused = twistPositionsx4(twistRow, j0 - cx, cy - i, j1 - j0, xs, ys);
      if (interpolate && bpp >= 3) {
        refused = twistBlendx4(src.get(), rowBytes, W, H, bpp, fill, xs, ys, j1 - j0, refused, d);
        for (int k = 0; k < j1 - j0; ++k) {
          if (!((refused >> k) & 1)) continue;
          double sx, sy;
          position(i, j0 + k, sx, sy);
          take(sx, sy, d + size_t(k) * bpp, false);
        }
        return;
      }
      for (int k = 0; k < j1 - j0; ++k, d += bpp) {
        double sx = xs[k], sy = ys[k];
        if (!((refused >> k) & 1) && take(sx, sy, d, true)) continue;
        position(i, j0 + k, sx, sy);
        take(sx, sy, d, false);
      }
      return;
    }
#endif
    for (int j = j0; j < j1; ++j, d += bpp) sample(i, j, d);
  };
  progressStart(H);
  for (int i0 = 0; i0 < H; i0 += kTile) {
    const int rows = std::min(kTile, H - i0);
    for (int j0 = 0; j0 < W; j0 += kTile)
      for (int i = 0; i < rows; ++i)
        tileRow(i0 + i, j0, std::min(W, j0 + kTile), band.get() + i * rowBytes + size_t(j0) * bpp);
    for (int i = 0; i < rows; ++i) {
      if (progressStep(1)) return stop(ErrAborted);
      uint8_t* row = fillRowPointer(image, i0 + i);
      if (!row) return stop(ErrNoMemoryForImage);
      reached = std::max(reached, int(image->bufferFirstRow) + int(image->bufferRows));
      std::memcpy(row, band.get() + i * rowBytes, rowBytes);
    }
  }
  if (!flushImage(image)) return stop(ErrNoMemoryForImage);
  return image;
}

// ---- Mosaic ----

namespace {

struct Tile {
  int x = 0, y = 0, w = 0, h = 0, dx = 0, dy = 0;
};

// Plus or minus (random mod q), the sign from an independent random bit.
int jitter(RandomSequence& random, int q) {
  const int v = q > 0 ? random.next() % q : 0;
  return (random.next() & 0x4000) ? -v : v;
}

}  // namespace

bool mosaicImage(Image* image, int p) {
  if (!image || image->type < Grey || image->type > ColourOverlay) return false;
  const int W = image->width, H = image->height;
  if (W < 16 || H < 16) return true;
  const int n = p * std::min(W / 8, 64) / 100 + 2;
  const int m = std::min(H / 8, 64) * p / 100 + 2;
  const int tw = std::max(W / n, 8), th = std::max(H / m, 8);
  RandomSequence random;
  std::vector<Tile> tiles;
  tiles.reserve(size_t(n) * m);
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < n; ++j) {
      Tile t;
      t.x = int(int64_t(W) * j / n) + tw / 2 + jitter(random, tw / 4);
      t.y = int(int64_t(H) * i / m) + th / 2 + jitter(random, th / 4);
      t.w = tw + jitter(random, tw / 4);
      t.h = th + jitter(random, th / 4);
      t.x = std::max(t.x, 0);
      t.y = std::max(t.y, 0);
      if (t.x + t.w > W - 1) t.x = W - 1 - t.w;
      if (t.y + t.h > H - 1) t.y = H - 1 - t.h;
      t.dx = jitter(random, tw / 4);
      t.dy = jitter(random, th / 4);
      if (t.x + t.dx < 0) t.dx = t.x + t.dx;
      if (t.y + t.dy < 0) t.dy = t.y + t.dy;
      if (t.x + t.w + t.dx > W - 1) t.dx = W - 1 - t.x - t.w;
      if (t.y + t.h + t.dy > H - 1) t.dy = H - 1 - t.y - t.h;
      if (t.x + t.dx < 0) t.w = 0;
      if (t.y + t.dy < 0) t.h = 0;
      // A tile pushed off the image by its own size is not cut at all.
      if (t.x < 0) t.w = 0;
      if (t.y < 0) t.h = 0;
      tiles.push_back(t);
    }
  const std::unique_ptr<uint8_t[]> copy = readAll(image);
  if (!copy) {
    errorCode = ErrNoMemoryForImage;
    return false;
  }
  const int count = int(tiles.size());
  std::vector<bool> visited(size_t(count), false);
  const size_t bpp = image->bytesPerPixel, rowBytes = image->rowBytes;
  progressStart(count);
  bool ok = true;
  int index = random.next() % count;
  for (int k = 0; k < count; ++k) {
    while (visited[size_t(index)]) index = (index + 1) % count;
    visited[size_t(index)] = true;
    const Tile& t = tiles[size_t(index)];
    index = random.next() % count;
    if (t.w > 0 && t.h > 0 && (t.dx > 0 || t.dy > 0)) {
      for (int r = 0; r < t.h && ok; ++r) {
        uint8_t* row = rowPointer(image, t.y + t.dy + r);
        if (!row) {
          errorCode = ErrNoMemoryForImage;
          ok = false;
          break;
        }
        std::memcpy(row + size_t(t.x + t.dx) * bpp, copy.get() + size_t(t.y + r) * rowBytes + size_t(t.x) * bpp,
                    size_t(t.w) * bpp);
        markRowsDirty(image);
      }
    }
    if (!ok || progressStep(1)) break;
  }
  return flushImage(image) && ok;
}

// ---- Relief ----

namespace {

// The shade of a height mark m between its left and right neighbours o and t (bit 7 cleared).
int shade(int o, int m, int t) {
  if (o < m) return t < m ? 112 : t == m ? 208 : 160;
  if (o == m) return t < m ? 64 : t == m ? 96 : 192;
  return t < m ? 32 : 48;
}

}  // namespace

Image* reliefImage(Image* grey) {
  if (!grey || grey->type != Grey) return nullptr;
  const int W = grey->width, H = grey->height, Ho = H / 2 + 129;
  std::unique_ptr<uint8_t[]> field(new (std::nothrow) uint8_t[size_t(W) * Ho]);
  Image* out = field ? createImage(grey->x, grey->y, Ho, W, Grey) : nullptr;
  if (!out) {
    errorCode = ErrNoMemoryForImage;
    return nullptr;
  }
  std::memset(field.get(), 0, size_t(W) * Ho);
  progressStart(H + Ho);
  auto fail = [&](int16_t code) {
    flushImage(grey);
    destroyImage(out);
    errorCode = code;
    return nullptr;
  };
  for (int y = 0; y < H; ++y) {
    const uint8_t* row = rowPointer(grey, y);
    if (!row) return fail(ErrNoMemoryForImage);
    const int base = (H - 1 - y) / 2;
    const int bottom = Ho - 1 - base;
    for (int x = 0; x < W; ++x) {
      const int L = row[x] >> 1;
      uint8_t* cell = field.get() + x;
      if (row[x] < 4) {
        cell[size_t(bottom) * W] = 1 + 128;
        continue;
      }
      for (int l = 0; l <= L - 2; ++l) cell[size_t(bottom - l) * W] = uint8_t(l + 1);
      cell[size_t(bottom - (L - 1)) * W] = uint8_t(L + 128);
    }
    if (progressStep(1)) return fail(ErrAborted);
  }
  flushImage(grey);
  for (int r = 0; r < Ho; ++r) {
    uint8_t* row = rowPointer(out, r);
    if (!row) return fail(ErrNoMemoryForImage);
    const uint8_t* marks = field.get() + size_t(r) * W;
    for (int x = 1; x < W - 1; ++x) {
      const int m = marks[x] & 0x7F;
      if (m == 0) {
        row[x] = 0;
        continue;
      }
      // The top of a column is lit 48 brighter; 208 + 48 would wrap to black, so it stops at 255.
      const int v = shade(marks[x - 1] & 0x7F, m, marks[x + 1] & 0x7F) + ((marks[x] & 0x80) ? 48 : 0);
      row[x] = uint8_t(std::min(v, 255));
    }
    if (W > 1) row[W - 1] = 32;
    row[0] = 160;
    markRowsDirty(out);
    if (progressStep(1)) return fail(ErrAborted);
  }
  if (!flushImage(out)) return fail(ErrNoMemoryForImage);
  return out;
}

// ---- Commands ----

namespace {

bool hasImage() {
  return currentImage && currentImage->width > 0 && currentImage->height > 0 && currentImage->type >= Grey &&
         currentImage->type <= ColourOverlay;
}

// The fill of parameter value v: 0 black, 1 white, other the pen; overlay images always black.
void fillPixel(int v, uint8_t* fill) {
  std::memset(fill, 0, 4);
  const int type = currentImage->type;
  if (type == GreyOverlay || type == ColourOverlay) return;
  if (v == 0) return;
  if (v == 1) {
    std::memset(fill, 255, 3);
    return;
  }
  std::memcpy(fill, penColour[type == Colour ? 1 : 0], 3);
}

int16_t runWarp(CommandEntry& entry, WarpFunction function, const WarpShape& shape, int fill, bool interpolate) {
  uint8_t pixel[4];
  fillPixel(fill, pixel);
  errorCode = ErrUnspecified;
  Image* warped = warpImage(currentImage, function, shape, pixel, interpolate);
  if (!warped) {
    const bool aborted = takeAbort() || errorCode == ErrAborted;
    if (!aborted && showOpMessage) showOpMessage(entry.name, "Error", errorMessage(errorCode));
    if (aborted) errorCode = ErrUnspecified;
    return NothingChanged;
  }
  currentImage = warped;
  return PixelsChanged;
}

}  // namespace

// A strength of 0 is the identity map: the image is left as it is, rather than losing its last
// column and row to the fill.
int16_t twistCommand(CommandEntry& entry, int source) {
  const int p = entry.params[0];
  if (p < kTwistMin || p > kTwistMax) return rejectParameter(source);
  if (!hasImage() || p == 0) return NothingChanged;
  return runWarp(entry, twistFunction, twistShape(p), entry.params[1], entry.params[2] != 0);
}

int16_t pinchCommand(CommandEntry& entry, int source) {
  const int p = entry.params[0];
  if (p < kWarpStrengthMin || p > kWarpStrengthMax) return rejectParameter(source);
  if (!hasImage() || p == 0) return NothingChanged;
  return runWarp(entry, pinchFunction, pinchShape(p, currentImage->width, currentImage->height), entry.params[1],
                 entry.params[2] != 0);
}

int16_t pincushionCommand(CommandEntry& entry, int source) {
  const int p = entry.params[0];
  if (p < kWarpStrengthMin || p > kWarpStrengthMax) return rejectParameter(source);
  if (!hasImage() || p == 0) return NothingChanged;
  return runWarp(entry, pincushionFunction, radialShape(p, currentImage->width, currentImage->height),
                 entry.params[1], entry.params[2] != 0);
}

int16_t fisheyeCommand(CommandEntry& entry, int source) {
  const int p = entry.params[0];
  if (p < kWarpStrengthMin || p > kWarpStrengthMax) return rejectParameter(source);
  if (!hasImage() || p == 0) return NothingChanged;
  return runWarp(entry, fisheyeFunction, radialShape(p, currentImage->width, currentImage->height), 0,
                 entry.params[1] != 0);
}

int16_t mosaicCommand(CommandEntry& entry, int source) {
  const int p = entry.params[0];
  if (p < 1 || p > 100) return rejectParameter(source);
  if (!hasImage()) return NothingChanged;
  errorCode = ErrUnspecified;
  if (!mosaicImage(currentImage, p)) {
    if (showOpMessage) showOpMessage(entry.name, "Error", errorMessage(errorCode));
    return NothingChanged;
  }
  takeAbort();  // after Esc the tiles moved so far stay moved
  return PixelsChanged;
}

int16_t reliefCommand(CommandEntry& entry, int) {
  if (!hasImage()) return NothingChanged;
  if (currentImage->type != Grey) {
    if (showOpMessage)
      showOpMessage(entry.name, "Not available for a",
                    currentImage->type == Colour ? "colour image" : "image with an overlay");
    return NothingChanged;
  }
  if (newImageHooks.room && !newImageHooks.room()) return NothingChanged;
  errorCode = ErrUnspecified;
  Image* relief = reliefImage(currentImage);
  if (!relief) {
    const bool aborted = takeAbort() || errorCode == ErrAborted;
    if (aborted) {
      errorCode = ErrUnspecified;
    } else if (showOpMessage) {
      showOpMessage(entry.name, "Error", errorMessage(errorCode));
    }
    return NothingChanged;
  }
  if (!newImageHooks.add) {
    destroyImage(relief);
    return NothingChanged;
  }
  return newImageHooks.add(relief) ? BoardRedrawn : NothingChanged;
}
