// The 16-bit inverse DCT and the fused chroma widening with YCbCr -> RGB conversion: SSE2 where
// the compiler targets it, SSSE3 and AVX2 copies chosen at run time where the processor has
// them, and a plain copy of the very same arithmetic elsewhere (every vector path is tested
// against it, so all give the same bytes on every input).
//
// The transform is the Loeffler-Ligtenberg-Moschytz factorisation in 13-bit fixed point with
// two extra bits between the passes (the arithmetic of the 32-bit version before it), written
// as sums of products of pairs: each output of a pass is a sum of pmaddwd terms, so no 16-bit
// sum is ever formed and the 32-bit values are those of the factorisation exactly. Only the
// results of the column pass are narrowed to 16 bits (with saturation); for coefficients of
// any 8-bit picture they stay within a few thousand, far from the limit.
#include <cstring>

#include "formats/jpeg_idct.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#include <immintrin.h>
#include <tmmintrin.h>
#endif

namespace {

constexpr int kConstBits = 13;
constexpr int kPass1Bits = 2;
constexpr int kShift1 = kConstBits - kPass1Bits;
// The second pass also takes off the factor 8 of the 2-D normalisation.
constexpr int kShift2 = kConstBits + kPass1Bits + 3;

// The rotations, c(k) = cos(k pi / 16), in units of 2^-13.
constexpr int F0_298 = 2446;   // sqrt2 (-c1 + c3 + c5 - c7)
constexpr int F0_390 = 3196;   // sqrt2 (c5 - c3), negated
constexpr int F0_541 = 4433;   // sqrt2 c6
constexpr int F0_765 = 6270;   // sqrt2 (c2 - c6)
constexpr int F0_899 = 7373;   // sqrt2 (c7 - c3), negated
constexpr int F1_175 = 9633;   // sqrt2 c3
constexpr int F1_501 = 12299;  // sqrt2 (c1 + c3 - c5 - c7)
constexpr int F1_847 = 15137;  // sqrt2 (c2 + c6), negated
constexpr int F1_961 = 16069;  // sqrt2 (c3 + c5), negated
constexpr int F2_053 = 16819;  // sqrt2 (c1 + c3 - c5 + c7)
constexpr int F2_562 = 20995;  // sqrt2 (c1 + c3), negated
constexpr int F3_072 = 25172;  // sqrt2 (c1 + c3 + c5 - c7)

// Even half: t3 = 10703 i2 + 4433 i6, t2 = 4433 i2 - 10704 i6, t0/t1 = 8192 (i0 +- i4).
constexpr int kE3[2] = {F0_541 + F0_765, F0_541};
constexpr int kE2[2] = {F0_541, F0_541 - F1_847};
constexpr int kE0[2] = {1 << kConstBits, 1 << kConstBits};
constexpr int kE1[2] = {1 << kConstBits, -(1 << kConstBits)};
// Odd half: the four outputs a, b, c, d of the factorisation multiplied out, as weights of
// (i7, i5) and (i3, i1). All fit 16 bits.
constexpr int kOdd[4][4] = {
    {F0_298 - F0_899 + F1_175 - F1_961, F1_175, F1_175 - F1_961, F1_175 - F0_899},  // a
    {F1_175, F2_053 - F2_562 + F1_175 - F0_390, F1_175 - F2_562, F1_175 - F0_390},  // b
    {F1_175 - F1_961, F1_175 - F2_562, F3_072 - F2_562 + F1_175 - F1_961, F1_175},  // c
    {F1_175 - F0_899, F1_175 - F0_390, F1_175, F1_501 - F0_899 + F1_175 - F0_390},  // d
};

inline int16_t saturate16(int32_t v) {
  return int16_t(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
}

// One pass over 8 lanes, lane l's input k at in[k * 8 + l]; output k of lane l goes to
// out[l * 8 + k] (transposed, ready for the next pass), as the 32-bit sum shifted right by
// Shift and saturated to 16 bits. Sums wrap modulo 2^32 as the vector additions do.
template <int Shift>
void passPlain(const int16_t* in, int16_t* out) {
  constexpr uint32_t half = 1u << (Shift - 1);
  for (int l = 0; l < 8; ++l) {
    uint32_t i[8];
    for (int k = 0; k < 8; ++k) i[k] = uint32_t(int32_t(in[k * 8 + l]));
    auto w = [](int c) { return uint32_t(c); };
    uint32_t t0 = i[0] * w(kE0[0]) + i[4] * w(kE0[1]) + half;
    uint32_t t1 = i[0] * w(kE1[0]) + i[4] * w(kE1[1]) + half;
    uint32_t t3 = i[2] * w(kE3[0]) + i[6] * w(kE3[1]);
    uint32_t t2 = i[2] * w(kE2[0]) + i[6] * w(kE2[1]);
    uint32_t even[4] = {t0 + t3, t1 + t2, t1 - t2, t0 - t3};  // e10, e11, e12, e13
    uint32_t odd[4];
    for (int o = 0; o < 4; ++o)
      odd[o] = i[7] * w(kOdd[o][0]) + i[5] * w(kOdd[o][1]) + i[3] * w(kOdd[o][2]) +
               i[1] * w(kOdd[o][3]);
    // Outputs 0..3 are even[k] + odd[3 - k], 7..4 the differences.
    for (int k = 0; k < 4; ++k) {
      out[l * 8 + k] = saturate16(int32_t(even[k] + odd[3 - k]) >> Shift);
      out[l * 8 + 7 - k] = saturate16(int32_t(even[k] - odd[3 - k]) >> Shift);
    }
  }
}

#if defined(__SSE2__)
#define VM_INLINE inline __attribute__((always_inline))
VM_INLINE __m128i pairOf(int a, int b) {
  // Words a, b, a, b, ...: the weights of the low and high member of each unpacked pair.
  return _mm_set1_epi32(int32_t(uint32_t(uint16_t(a)) | uint32_t(uint16_t(b)) << 16));
}

VM_INLINE void transpose(__m128i r[8]) {
  __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]), a1 = _mm_unpackhi_epi16(r[0], r[1]);
  __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]), a3 = _mm_unpackhi_epi16(r[2], r[3]);
  __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]), a5 = _mm_unpackhi_epi16(r[4], r[5]);
  __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]), a7 = _mm_unpackhi_epi16(r[6], r[7]);
  __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
  __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
  __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
  __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
  r[0] = _mm_unpacklo_epi64(b0, b4);
  r[1] = _mm_unpackhi_epi64(b0, b4);
  r[2] = _mm_unpacklo_epi64(b1, b5);
  r[3] = _mm_unpackhi_epi64(b1, b5);
  r[4] = _mm_unpacklo_epi64(b2, b6);
  r[5] = _mm_unpackhi_epi64(b2, b6);
  r[6] = _mm_unpacklo_epi64(b3, b7);
  r[7] = _mm_unpackhi_epi64(b3, b7);
}

// passPlain on vectors: v[k] holds input k of the 8 lanes; on return output k (not transposed).
template <int Shift>
VM_INLINE void passSse2(__m128i v[8]) {
  const __m128i half = _mm_set1_epi32(1 << (Shift - 1));
  __m128i even[4][2], odd[4][2];
  const __m128i p04[2] = {_mm_unpacklo_epi16(v[0], v[4]), _mm_unpackhi_epi16(v[0], v[4])};
  const __m128i p26[2] = {_mm_unpacklo_epi16(v[2], v[6]), _mm_unpackhi_epi16(v[2], v[6])};
  const __m128i p75[2] = {_mm_unpacklo_epi16(v[7], v[5]), _mm_unpackhi_epi16(v[7], v[5])};
  const __m128i p31[2] = {_mm_unpacklo_epi16(v[3], v[1]), _mm_unpackhi_epi16(v[3], v[1])};
  for (int h = 0; h < 2; ++h) {
    __m128i t0 = _mm_add_epi32(_mm_madd_epi16(p04[h], pairOf(kE0[0], kE0[1])), half);
    __m128i t1 = _mm_add_epi32(_mm_madd_epi16(p04[h], pairOf(kE1[0], kE1[1])), half);
    __m128i t3 = _mm_madd_epi16(p26[h], pairOf(kE3[0], kE3[1]));
    __m128i t2 = _mm_madd_epi16(p26[h], pairOf(kE2[0], kE2[1]));
    even[0][h] = _mm_add_epi32(t0, t3);
    even[1][h] = _mm_add_epi32(t1, t2);
    even[2][h] = _mm_sub_epi32(t1, t2);
    even[3][h] = _mm_sub_epi32(t0, t3);
    for (int o = 0; o < 4; ++o)
      odd[o][h] = _mm_add_epi32(_mm_madd_epi16(p75[h], pairOf(kOdd[o][0], kOdd[o][1])),
                                _mm_madd_epi16(p31[h], pairOf(kOdd[o][2], kOdd[o][3])));
  }
  for (int k = 0; k < 4; ++k) {
    const __m128i* e = even[k];
    const __m128i* d = odd[3 - k];
    v[k] = _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(e[0], d[0]), Shift),
                           _mm_srai_epi32(_mm_add_epi32(e[1], d[1]), Shift));
    v[7 - k] = _mm_packs_epi32(_mm_srai_epi32(_mm_sub_epi32(e[0], d[0]), Shift),
                               _mm_srai_epi32(_mm_sub_epi32(e[1], d[1]), Shift));
  }
}

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
// Paths for later processors, chosen at run time.
#define VM_HAVE_AVX2_PATH 1
#define VM_AVX2 __attribute__((target("avx2"), always_inline)) inline

VM_AVX2 __m256i pairOf256(int a, int b) {
  return _mm256_set1_epi32(int32_t(uint32_t(uint16_t(a)) | uint32_t(uint16_t(b)) << 16));
}

// Lanes 0..3 of v in the low half of 128-bit lane 0, lanes 4..7 in that of lane 1: the in-lane
// unpacks of AVX2 then do both halves of passSse2's at once.
VM_AVX2 __m256i spread(__m128i v) {
  return _mm256_permute4x64_epi64(_mm256_castsi128_si256(v), 0x54);
}

// passSse2 with both halves in one register.
template <int Shift>
VM_AVX2 void passAvx2(__m128i v[8]) {
  const __m256i half = _mm256_set1_epi32(1 << (Shift - 1));
  const __m256i p04 = _mm256_unpacklo_epi16(spread(v[0]), spread(v[4]));
  const __m256i p26 = _mm256_unpacklo_epi16(spread(v[2]), spread(v[6]));
  const __m256i p75 = _mm256_unpacklo_epi16(spread(v[7]), spread(v[5]));
  const __m256i p31 = _mm256_unpacklo_epi16(spread(v[3]), spread(v[1]));
  const __m256i t0 = _mm256_add_epi32(_mm256_madd_epi16(p04, pairOf256(kE0[0], kE0[1])), half);
  const __m256i t1 = _mm256_add_epi32(_mm256_madd_epi16(p04, pairOf256(kE1[0], kE1[1])), half);
  const __m256i t3 = _mm256_madd_epi16(p26, pairOf256(kE3[0], kE3[1]));
  const __m256i t2 = _mm256_madd_epi16(p26, pairOf256(kE2[0], kE2[1]));
  const __m256i even[4] = {_mm256_add_epi32(t0, t3), _mm256_add_epi32(t1, t2),
                           _mm256_sub_epi32(t1, t2), _mm256_sub_epi32(t0, t3)};
  __m256i odd[4];
  for (int o = 0; o < 4; ++o)
    odd[o] = _mm256_add_epi32(_mm256_madd_epi16(p75, pairOf256(kOdd[o][0], kOdd[o][1])),
                              _mm256_madd_epi16(p31, pairOf256(kOdd[o][2], kOdd[o][3])));
  for (int k = 0; k < 4; ++k) {
    const __m256i sum = _mm256_srai_epi32(_mm256_add_epi32(even[k], odd[3 - k]), Shift);
    const __m256i difference = _mm256_srai_epi32(_mm256_sub_epi32(even[k], odd[3 - k]), Shift);
    // Packing works within lanes: outputs k and 7 - k put back in order, one per half.
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi32(sum, difference), 0xD8);
    v[k] = _mm256_castsi256_si128(packed);
    v[7 - k] = _mm256_extracti128_si256(packed, 1);
  }
}
#endif
#endif

inline uint8_t levelShift(int16_t v) {
  // Saturated to -128..127 and shifted by 128 (what packing to signed bytes and flipping the
  // top bit does).
  return uint8_t((v > 127 ? 127 : v < -128 ? -128 : v) + 128);
}

inline uint8_t clampByte(int32_t v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

// The chroma terms of ycbcrToRgb: what Cr adds to R, Cb and Cr to G and Cb to B.
inline int32_t redOf(int32_t cr) { return (1436 * (cr - 128) + 512) >> 10; }
inline int32_t greenOf(int32_t cb, int32_t cr) {
  return (-352 * (cb - 128) - 731 * (cr - 128) + 512) >> 10;
}
inline int32_t blueOf(int32_t cb) { return (1815 * (cb - 128) + 512) >> 10; }

}  // namespace

void inverseDct16Plain(const int16_t coefficients[64], uint8_t* out, int stride) {
  int16_t a[64], b[64];
  passPlain<kShift1>(coefficients, a);  // down the columns: a[u * 8 + y]
  passPlain<kShift2>(a, b);             // along the rows: b[y * 8 + x]
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) out[y * stride + x] = levelShift(b[y * 8 + x]);
}

#if defined(__SSE2__)
namespace {

// Loads, the column pass, a transpose, the row pass, a transpose back and the stores.
template <void (*Column)(__m128i*), void (*Row)(__m128i*)>
VM_INLINE void inverseWith(const int16_t coefficients[64], uint8_t* out, int stride) {
  __m128i v[8];
  for (int k = 0; k < 8; ++k)
    v[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coefficients + 8 * k));
  Column(v);  // lanes are columns
  transpose(v);
  Row(v);  // lanes are rows
  transpose(v);
  const __m128i flip = _mm_set1_epi8(char(0x80));
  for (int r = 0; r < 8; r += 2) {
    __m128i bytes = _mm_xor_si128(_mm_packs_epi16(v[r], v[r + 1]), flip);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + r * stride), bytes);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + (r + 1) * stride), _mm_srli_si128(bytes, 8));
  }
}

void inverseSse2(const int16_t coefficients[64], uint8_t* out, int stride) {
  inverseWith<passSse2<kShift1>, passSse2<kShift2>>(coefficients, out, stride);
}

#if defined(VM_HAVE_AVX2_PATH)
__attribute__((target("avx2"))) void inverseAvx2(const int16_t coefficients[64], uint8_t* out,
                                                 int stride) {
  __m128i v[8];
  for (int k = 0; k < 8; ++k)
    v[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coefficients + 8 * k));
  passAvx2<kShift1>(v);
  transpose(v);
  passAvx2<kShift2>(v);
  transpose(v);
  const __m128i flip = _mm_set1_epi8(char(0x80));
  for (int r = 0; r < 8; r += 2) {
    __m128i bytes = _mm_xor_si128(_mm_packs_epi16(v[r], v[r + 1]), flip);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + r * stride), bytes);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + (r + 1) * stride), _mm_srli_si128(bytes, 8));
  }
}
#endif

using Inverse = void (*)(const int16_t*, uint8_t*, int);
// The vector paths, best last; null where the processor lacks one.
Inverse inversePath(int path) {
  if (path == 0) return inverseSse2;
#if defined(VM_HAVE_AVX2_PATH)
  __builtin_cpu_init();
  if (path == 1 && __builtin_cpu_supports("avx2")) return inverseAvx2;
#endif
  return nullptr;
}

}  // namespace
#endif

void inverseDct16(const int16_t coefficients[64], uint8_t* out, int stride) {
#if defined(__SSE2__)
  // Chosen once: the processor does not change under the program.
  static const Inverse inverse = inversePath(1) ? inversePath(1) : inversePath(0);
  inverse(coefficients, out, stride);
#else
  inverseDct16Plain(coefficients, out, stride);
#endif
}

bool inverseDct16Path(int path, const int16_t coefficients[64], uint8_t* out, int stride) {
#if defined(__SSE2__)
  if (Inverse inverse = inversePath(path)) {
    inverse(coefficients, out, stride);
    return true;
  }
#endif
  (void)path, (void)coefficients, (void)out, (void)stride;
  return false;
}

void ycbcrH2ToRgbPlain(uint8_t* rgb, const uint8_t* y, const uint8_t* cb, const uint8_t* cr,
                       int count) {
  for (int i = 0; i < count; ++i) {
    const int32_t l = y[i], c = i >> 1;
    rgb[3 * i] = clampByte(l + redOf(cr[c]));
    rgb[3 * i + 1] = clampByte(l + greenOf(cb[c], cr[c]));
    rgb[3 * i + 2] = clampByte(l + blueOf(cb[c]));
  }
}

#if defined(__SSE2__)
namespace {

// R, G and B of 16 pixels (8 chroma samples), each as 16 bytes.
VM_INLINE void h2Channels(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, __m128i& r,
                          __m128i& g, __m128i& b) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i bias = _mm_set1_epi16(128);
  const __m128i one = _mm_set1_epi16(1);
  const __m128i vb = _mm_sub_epi16(
      _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cb)), zero), bias);
  const __m128i vr = _mm_sub_epi16(
      _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cr)), zero), bias);
  // (first * w0 + second * w1) >> 10 of each pair, in 32 bits, packed back to 16.
  auto term = [](__m128i first, __m128i second, __m128i weights, __m128i add)
                  __attribute__((always_inline)) {
    __m128i lo = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(first, second), weights), add);
    __m128i hi = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(first, second), weights), add);
    return _mm_packs_epi32(_mm_srai_epi32(lo, 10), _mm_srai_epi32(hi, 10));
  };
  const __m128i none = _mm_setzero_si128(), round = _mm_set1_epi32(512);
  const __m128i tr = term(vr, one, pairOf(1436, 512), none);
  const __m128i tg = term(vb, vr, pairOf(-352, -731), round);
  const __m128i tb = term(vb, one, pairOf(1815, 512), none);
  const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y));
  const __m128i llo = _mm_unpacklo_epi8(l, zero), lhi = _mm_unpackhi_epi8(l, zero);
  // Each chroma term over two pixels; packing with unsigned saturation is the clamp.
  auto channel = [&](__m128i t) __attribute__((always_inline)) {
    return _mm_packus_epi16(_mm_add_epi16(llo, _mm_unpacklo_epi16(t, t)),
                            _mm_add_epi16(lhi, _mm_unpackhi_epi16(t, t)));
  };
  r = channel(tr);
  g = channel(tg);
  b = channel(tb);
}

// 48 bytes of R G B pixels from the three channels, with SSE2 only: R G B 0 words of 4 pixels
// each, squeezed to 12 bytes each.
VM_INLINE void interleaveSse2(uint8_t* out, __m128i r, __m128i g, __m128i b) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i low24 = _mm_set_epi32(0, 0x00FFFFFF, 0, 0x00FFFFFF);
  const __m128i next24 = _mm_set_epi32(0xFFFF, int32_t(0xFF000000u), 0xFFFF, int32_t(0xFF000000u));
  const __m128i lane0 = _mm_set_epi32(0, 0, -1, -1);
  const __m128i rgLo = _mm_unpacklo_epi8(r, g), rgHi = _mm_unpackhi_epi8(r, g);
  const __m128i b0Lo = _mm_unpacklo_epi8(b, zero), b0Hi = _mm_unpackhi_epi8(b, zero);
  __m128i q[4] = {_mm_unpacklo_epi16(rgLo, b0Lo), _mm_unpackhi_epi16(rgLo, b0Lo),
                  _mm_unpacklo_epi16(rgHi, b0Hi), _mm_unpackhi_epi16(rgHi, b0Hi)};
  for (__m128i& p : q) {
    // Per 64-bit lane: pixel 0 in bytes 0..2, pixel 1 moved down to bytes 3..5.
    p = _mm_or_si128(_mm_and_si128(p, low24), _mm_and_si128(_mm_srli_epi64(p, 8), next24));
    // Lane 1's 6 bytes moved down next to lane 0's: 12 bytes.
    p = _mm_or_si128(_mm_and_si128(p, lane0), _mm_srli_si128(_mm_andnot_si128(lane0, p), 2));
  }
  __m128i* o = reinterpret_cast<__m128i*>(out);
  _mm_storeu_si128(o, _mm_or_si128(q[0], _mm_slli_si128(q[1], 12)));
  _mm_storeu_si128(o + 1, _mm_or_si128(_mm_srli_si128(q[1], 4), _mm_slli_si128(q[2], 8)));
  _mm_storeu_si128(o + 2, _mm_or_si128(_mm_srli_si128(q[2], 8), _mm_slli_si128(q[3], 4)));
}

void h2RowSse2(uint8_t* rgb, const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int count) {
  int i = 0;
  for (; i + 16 <= count; i += 16) {
    __m128i r, g, b;
    h2Channels(y + i, cb + (i >> 1), cr + (i >> 1), r, g, b);
    interleaveSse2(rgb + 3 * i, r, g, b);
  }
  // The rest (i is even, so the chroma samples still line up).
  ycbcrH2ToRgbPlain(rgb + 3 * i, y + i, cb + (i >> 1), cr + (i >> 1), count - i);
}

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define VM_HAVE_SSSE3_PATH 1
// Byte j of output vector k is byte (16 k + j) / 3 of channel (16 k + j) % 3, picked by pshufb
// (an index with the top bit set gives 0).
struct ShuffleMasks {
  alignas(16) int8_t m[3][3][16];  // [output vector][channel][byte]
  constexpr ShuffleMasks() : m{} {
    for (int k = 0; k < 3; ++k)
      for (int c = 0; c < 3; ++c)
        for (int j = 0; j < 16; ++j)
          m[k][c][j] = int8_t((16 * k + j) % 3 == c ? (16 * k + j) / 3 : -128);
  }
};
constexpr ShuffleMasks kShuffle;

__attribute__((target("ssse3"))) void h2RowSsse3(uint8_t* rgb, const uint8_t* y,
                                                 const uint8_t* cb, const uint8_t* cr,
                                                 int count) {
  int i = 0;
  for (; i + 16 <= count; i += 16) {
    __m128i ch[3];
    h2Channels(y + i, cb + (i >> 1), cr + (i >> 1), ch[0], ch[1], ch[2]);
    __m128i* o = reinterpret_cast<__m128i*>(rgb + 3 * i);
    for (int k = 0; k < 3; ++k) {
      __m128i v = _mm_setzero_si128();
      for (int c = 0; c < 3; ++c)
        v = _mm_or_si128(v, _mm_shuffle_epi8(ch[c], _mm_load_si128(reinterpret_cast<const __m128i*>(kShuffle.m[k][c]))));
      _mm_storeu_si128(o + k, v);
    }
  }
  ycbcrH2ToRgbPlain(rgb + 3 * i, y + i, cb + (i >> 1), cr + (i >> 1), count - i);
}

// (first * w0 + second * w1 + add) >> 10 of each pair, packed back to 16 bits. The unpacks and
// the pack work within 128-bit lanes, so the 16 results keep their order.
VM_AVX2 __m256i termAvx2(__m256i first, __m256i second, __m256i weights, __m256i add) {
  __m256i lo = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(first, second), weights), add);
  __m256i hi = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(first, second), weights), add);
  return _mm256_packs_epi32(_mm256_srai_epi32(lo, 10), _mm256_srai_epi32(hi, 10));
}

// One channel of 32 pixels: Y (bytes unpacked within lanes: pixels 0..7 | 16..23 and 8..15 |
// 24..31) plus the chroma term of 16 samples in order, each over two pixels; packing with
// unsigned saturation is the clamp, and puts the pixels back in order.
VM_AVX2 __m256i channelAvx2(__m256i ylo, __m256i yhi, __m256i t) {
  return _mm256_packus_epi16(_mm256_add_epi16(ylo, _mm256_unpacklo_epi16(t, t)),
                             _mm256_add_epi16(yhi, _mm256_unpackhi_epi16(t, t)));
}

__attribute__((target("avx2"))) void h2RowAvx2(uint8_t* rgb, const uint8_t* y, const uint8_t* cb,
                                               const uint8_t* cr, int count) {
  int i = 0;
  const __m256i zero = _mm256_setzero_si256(), bias = _mm256_set1_epi16(128);
  const __m256i one = _mm256_set1_epi16(1), round = _mm256_set1_epi32(512);
  const __m256i kRed = pairOf256(1436, 512), kGreen = pairOf256(-352, -731);
  const __m256i kBlue = pairOf256(1815, 512);
  __m256i masks[3][3];
  for (int k = 0; k < 3; ++k)
    for (int c = 0; c < 3; ++c)
      masks[k][c] = _mm256_broadcastsi128_si256(
          _mm_load_si128(reinterpret_cast<const __m128i*>(kShuffle.m[k][c])));
  // 32 pixels (16 chroma samples) a step.
  for (; i + 32 <= count; i += 32) {
    const int c = i >> 1;
    const __m256i vb = _mm256_sub_epi16(
        _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cb + c))), bias);
    const __m256i vr = _mm256_sub_epi16(
        _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cr + c))), bias);
    const __m256i tr = termAvx2(vr, one, kRed, zero);
    const __m256i tg = termAvx2(vb, vr, kGreen, round);
    const __m256i tb = termAvx2(vb, one, kBlue, zero);
    const __m256i l = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y + i));
    const __m256i ylo = _mm256_unpacklo_epi8(l, zero), yhi = _mm256_unpackhi_epi8(l, zero);
    const __m256i ch[3] = {channelAvx2(ylo, yhi, tr), channelAvx2(ylo, yhi, tg),
                           channelAvx2(ylo, yhi, tb)};
    // Within each lane the SSSE3 shuffles: lane 0 gives bytes 0..47, lane 1 bytes 48..95.
    __m256i out[3];
    for (int k = 0; k < 3; ++k)
      out[k] = _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(ch[0], masks[k][0]),
                                               _mm256_shuffle_epi8(ch[1], masks[k][1])),
                               _mm256_shuffle_epi8(ch[2], masks[k][2]));
    __m256i* o = reinterpret_cast<__m256i*>(rgb + 3 * i);
    _mm256_storeu_si256(o, _mm256_permute2x128_si256(out[0], out[1], 0x20));
    _mm256_storeu_si256(o + 1, _mm256_permute2x128_si256(out[2], out[0], 0x30));
    _mm256_storeu_si256(o + 2, _mm256_permute2x128_si256(out[1], out[2], 0x31));
  }
  ycbcrH2ToRgbPlain(rgb + 3 * i, y + i, cb + (i >> 1), cr + (i >> 1), count - i);
}
#endif

using H2Row = void (*)(uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*, int);
// The vector paths, best last; null where the processor lacks one.
H2Row h2RowPath(int path) {
  if (path == 0) return h2RowSse2;
#if defined(VM_HAVE_SSSE3_PATH)
  __builtin_cpu_init();
  if (path == 1 && __builtin_cpu_supports("ssse3")) return h2RowSsse3;
  if (path == 2 && __builtin_cpu_supports("avx2")) return h2RowAvx2;
#endif
  return nullptr;
}

}  // namespace
#endif

void ycbcrH2ToRgb(uint8_t* rgb, const uint8_t* y, const uint8_t* cb, const uint8_t* cr,
                  int count) {
#if defined(__SSE2__)
  // Chosen once: the processor does not change under the program.
  static const H2Row row = h2RowPath(2)   ? h2RowPath(2)
                           : h2RowPath(1) ? h2RowPath(1)
                                          : h2RowPath(0);
  row(rgb, y, cb, cr, count);
#else
  ycbcrH2ToRgbPlain(rgb, y, cb, cr, count);
#endif
}

bool ycbcrH2ToRgbPath(int path, uint8_t* rgb, const uint8_t* y, const uint8_t* cb,
                      const uint8_t* cr, int count) {
#if defined(__SSE2__)
  if (H2Row row = h2RowPath(path)) {
    row(rgb, y, cb, cr, count);
    return true;
  }
#endif
  (void)path, (void)rgb, (void)y, (void)cb, (void)cr, (void)count;
  return false;
}
