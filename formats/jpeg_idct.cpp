// Block arithmetic of baseline JPEG: reordering, (de)quantisation, the integer 8x8 DCTs and the
// YCbCr conversion. The DCTs use the Loeffler-Ligtenberg-Moschytz factorisation in 13-bit fixed
// point (each result within one unit of the exact transform). The inverse (16-bit, in vector
// registers) is in jpeg_idct_simd.cpp; here it takes 32-bit coefficients. The forward DCT runs
// along the rows first and then down the columns.
#include "formats/jpeg_idct.h"

#include <cstring>

#include "formats/jpeg_tables.h"

void unzigzag(const int16_t zigzagOrder[64], int16_t natural[64]) {
  for (int k = 0; k < 64; ++k) natural[zigzagToNatural[k]] = zigzagOrder[k];
}

void zigzag(const int16_t natural[64], int16_t zigzagOrder[64]) {
  for (int k = 0; k < 64; ++k) zigzagOrder[k] = natural[zigzagToNatural[k]];
}

namespace {
// No 8-bit picture has a coefficient beyond about 2200; clamping keeps damaged data from
// overflowing the fixed-point passes.
constexpr int32_t kCoefficientLimit = 4095;
inline int32_t clampCoefficient(int32_t v) {
  return v > kCoefficientLimit ? kCoefficientLimit : v < -kCoefficientLimit ? -kCoefficientLimit : v;
}
}  // namespace

void dequantise(const int16_t natural[64], const uint8_t table[64], int32_t out[64]) {
  for (int i = 0; i < 64; ++i) out[i] = clampCoefficient(int32_t(natural[i]) * table[i]);
}

void quantise(const int32_t natural[64], const uint8_t table[64], int16_t out[64]) {
  for (int i = 0; i < 64; ++i) {
    int32_t q = table[i] ? table[i] : 1;
    int32_t c = natural[i];
    out[i] = int16_t(c >= 0 ? (c + q / 2) / q : -((q / 2 - c) / q));
  }
}

namespace {
constexpr int kConstBits = 13;
constexpr int kPass1Bits = 2;
// The rotations of the factorisation, c(k) = cos(k pi / 16), in units of 2^-13:
constexpr int32_t F0_298 = 2446;   // sqrt2 (-c1 + c3 + c5 - c7)
constexpr int32_t F0_390 = 3196;   // sqrt2 (c5 - c3)   (negated where used)
constexpr int32_t F0_541 = 4433;   // sqrt2 c6
constexpr int32_t F0_765 = 6270;   // sqrt2 (c2 - c6)
constexpr int32_t F0_899 = 7373;   // sqrt2 (c7 - c3)   (negated)
constexpr int32_t F1_175 = 9633;   // sqrt2 c3
constexpr int32_t F1_501 = 12299;  // sqrt2 (c1 + c3 - c5 - c7)
constexpr int32_t F1_847 = 15137;  // sqrt2 (c2 + c6)   (negated)
constexpr int32_t F1_961 = 16069;  // sqrt2 (c3 + c5)   (negated)
constexpr int32_t F2_053 = 16819;  // sqrt2 (c1 + c3 - c5 + c7)
constexpr int32_t F2_562 = 20995;  // sqrt2 (c1 + c3)   (negated)
constexpr int32_t F3_072 = 25172;  // sqrt2 (c1 + c3 + c5 - c7)

}  // namespace

void inverseDct(const int32_t coefficients[64], uint8_t* out, int stride) {
  // Beyond +-4095 no coefficient means anything; the clamp keeps the 16-bit path's first pass
  // clear of saturation for blocks of any picture.
  int16_t narrow[64];
  for (int i = 0; i < 64; ++i) narrow[i] = int16_t(clampCoefficient(coefficients[i]));
  inverseDct16(narrow, out, stride);
}

void forwardDct(const uint8_t* in, int stride, int32_t coefficients[64]) {
  int32_t work[64];
  // Rows, on level-shifted samples; results carry kPass1Bits extra bits.
  for (int r = 0; r < 8; ++r) {
    const uint8_t* s = in + r * stride;
    int32_t d[8];
    for (int i = 0; i < 8; ++i) d[i] = int32_t(s[i]) - 128;
    int32_t t0 = d[0] + d[7], t7 = d[0] - d[7], t1 = d[1] + d[6], t6 = d[1] - d[6];
    int32_t t2 = d[2] + d[5], t5 = d[2] - d[5], t3 = d[3] + d[4], t4 = d[3] - d[4];
    int32_t* w = work + r * 8;
    int32_t e10 = t0 + t3, e13 = t0 - t3, e11 = t1 + t2, e12 = t1 - t2;
    constexpr int sh = kConstBits - kPass1Bits;
    constexpr int32_t half = 1 << (sh - 1);
    w[0] = (e10 + e11) * (1 << kPass1Bits);
    w[4] = (e10 - e11) * (1 << kPass1Bits);
    int32_t z1 = (e12 + e13) * F0_541;
    w[2] = (z1 + e13 * F0_765 + half) >> sh;
    w[6] = (z1 - e12 * F1_847 + half) >> sh;
    int32_t y1 = t4 + t7, y2 = t5 + t6, y3 = t4 + t6, y4 = t5 + t7;
    int32_t y5 = (y3 + y4) * F1_175;
    t4 *= F0_298;
    t5 *= F2_053;
    t6 *= F3_072;
    t7 *= F1_501;
    y1 *= -F0_899;
    y2 *= -F2_562;
    y3 = y3 * -F1_961 + y5;
    y4 = y4 * -F0_390 + y5;
    w[7] = (t4 + y1 + y3 + half) >> sh;
    w[5] = (t5 + y2 + y4 + half) >> sh;
    w[3] = (t6 + y2 + y3 + half) >> sh;
    w[1] = (t7 + y1 + y4 + half) >> sh;
  }
  // Columns; the transform so far is 8 times T.81's, so 3 more bits come off.
  for (int c = 0; c < 8; ++c) {
    const int32_t* w = work + c;
    int32_t t0 = w[0] + w[56], t7 = w[0] - w[56], t1 = w[8] + w[48], t6 = w[8] - w[48];
    int32_t t2 = w[16] + w[40], t5 = w[16] - w[40], t3 = w[24] + w[32], t4 = w[24] - w[32];
    int32_t e10 = t0 + t3, e13 = t0 - t3, e11 = t1 + t2, e12 = t1 - t2;
    constexpr int shEven = kPass1Bits + 3;
    constexpr int sh = kConstBits + kPass1Bits + 3;
    constexpr int32_t half = 1 << (sh - 1);
    int32_t* o = coefficients + c;
    o[0] = (e10 + e11 + (1 << (shEven - 1))) >> shEven;
    o[32] = (e10 - e11 + (1 << (shEven - 1))) >> shEven;
    int32_t z1 = (e12 + e13) * F0_541;
    o[16] = (z1 + e13 * F0_765 + half) >> sh;
    o[48] = (z1 - e12 * F1_847 + half) >> sh;
    int32_t y1 = t4 + t7, y2 = t5 + t6, y3 = t4 + t6, y4 = t5 + t7;
    int32_t y5 = (y3 + y4) * F1_175;
    t4 *= F0_298;
    t5 *= F2_053;
    t6 *= F3_072;
    t7 *= F1_501;
    y1 *= -F0_899;
    y2 *= -F2_562;
    y3 = y3 * -F1_961 + y5;
    y4 = y4 * -F0_390 + y5;
    o[56] = (t4 + y1 + y3 + half) >> sh;
    o[40] = (t5 + y2 + y4 + half) >> sh;
    o[24] = (t6 + y2 + y3 + half) >> sh;
    o[8] = (t7 + y1 + y4 + half) >> sh;
  }
}

namespace {
inline uint8_t shiftClamp(int32_t v) {
  // Clamped to 0 .. 255 x 1024 before the shift.
  if (v < 0) v = 0;
  if (v > 255 * 1024) v = 255 * 1024;
  return uint8_t(v >> 10);
}
}  // namespace

void ycbcrToRgb(uint8_t* pixel) {
  int32_t y = pixel[0], cb = int32_t(pixel[1]) - 128, cr = int32_t(pixel[2]) - 128;
  pixel[0] = shiftClamp(1024 * y + 1436 * cr + 512);
  pixel[1] = shiftClamp(1024 * y - 352 * cb - 731 * cr + 512);
  pixel[2] = shiftClamp(1024 * y + 1815 * cb + 512);
}

void rgbToYcbcr(uint8_t* pixel) {
  int32_t r = pixel[0], g = pixel[1], b = pixel[2];
  // The sums stay within 0 .. 255 x 1024 + 1023, so every result is a byte.
  pixel[0] = uint8_t((306 * r + 601 * g + 117 * b + 512) >> 10);
  pixel[1] = uint8_t((-173 * r - 339 * g + 512 * b + 131072) >> 10);
  pixel[2] = uint8_t((512 * r - 429 * g - 83 * b + 131072) >> 10);
}

VM_WIDE_VECTORS
void ycbcrPlanesToRgb(uint8_t* __restrict rgb, const uint8_t* __restrict y,
                      const uint8_t* __restrict cb, const uint8_t* __restrict cr, int count) {
  // The same sums as ycbcrToRgb, written so that the compiler vectorises them. Since 1024 Y is
  // a multiple of 1024, (1024 Y + t) >> 10 is Y + (t >> 10), and clamping the sum to
  // 0 .. 255 x 1024 before the shift is clamping the result to 0 .. 255 after it.
  for (int i = 0; i < count; ++i) {
    const int32_t l = y[i], b = int32_t(cb[i]) - 128, r = int32_t(cr[i]) - 128;
    int32_t vr = l + ((1436 * r + 512) >> 10);
    int32_t vg = l + ((-352 * b - 731 * r + 512) >> 10);
    int32_t vb = l + ((1815 * b + 512) >> 10);
    vr = vr < 0 ? 0 : vr > 255 ? 255 : vr;
    vg = vg < 0 ? 0 : vg > 255 ? 255 : vg;
    vb = vb < 0 ? 0 : vb > 255 ? 255 : vb;
    rgb[3 * i] = uint8_t(vr);
    rgb[3 * i + 1] = uint8_t(vg);
    rgb[3 * i + 2] = uint8_t(vb);
  }
}

void ycbcrToRgbRow(uint8_t* pixels, int count) {
  for (int i = 0; i < count; ++i, pixels += 3) ycbcrToRgb(pixels);
}

void rgbToYcbcrRow(uint8_t* pixels, int count) {
  for (int i = 0; i < count; ++i, pixels += 3) rgbToYcbcr(pixels);
}
