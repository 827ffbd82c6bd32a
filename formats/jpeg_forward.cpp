// The forward DCT of forwardDct (rows first, the same 13-bit constants and roundings), fused with
// quantisation. Every intermediate of the transform of level-shifted 8-bit samples fits 16 bits
// (the largest sum, the DC term of the second pass, is at least -32768 and at most 32640), and the
// products go through 16 x 16 -> 32-bit multiply-adds whose sums are the scalar code's sums
// regrouped, so the 16-bit lanes give the scalar results exactly.
#include "formats/jpeg_forward.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
// Two blocks at once in 256-bit registers where the processor has AVX2, chosen at run time.
#if defined(__SSE2__) && defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define VM_FORWARD_AVX2 1
#include <immintrin.h>
#endif

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O3")
#endif

namespace {

constexpr int kConstBits = 13;
constexpr int kPass1Bits = 2;
constexpr int32_t F0_298 = 2446, F0_390 = 3196, F0_541 = 4433, F0_765 = 6270, F0_899 = 7373,
                  F1_175 = 9633, F1_501 = 12299, F1_847 = 15137, F1_961 = 16069, F2_053 = 16819,
                  F2_562 = 20995, F3_072 = 25172;

}  // namespace

void prepareReciprocals(const uint8_t table[64], QuantReciprocals& out) {
  for (int i = 0; i < 64; ++i) {
    const uint32_t q = table[i] ? table[i] : 1;
    // s with 2^s >= q (at least 1, so that the scale 2^(16 - s) fits 16 bits); then the error of
    // multiplier / 2^(13 + s) against 1 / q, times any a below 2^13, stays under 1 / q.
    int s = 1;
    while ((1u << s) < q) ++s;
    out.half[i] = uint16_t(q / 2);
    out.multiplier[i] = uint16_t(((1u << (13 + s)) + q - 1) / q);
    out.scale[i] = uint16_t(1u << (16 - s));
  }
}

namespace {

// Eight 32-bit lanes; the compiler maps the operations to whatever vector unit there is.
typedef int32_t Lanes __attribute__((vector_size(32)));

template <bool RowPass>
__attribute__((always_inline)) inline void dctPass(const Lanes (&in)[8], Lanes (&out)[8]) {
  constexpr int shEven = RowPass ? 1 : kPass1Bits + 3;
  constexpr int sh = RowPass ? kConstBits - kPass1Bits : kConstBits + kPass1Bits + 3;
  constexpr int32_t half = 1 << (sh - 1);
  const Lanes t0 = in[0] + in[7], t7 = in[0] - in[7];
  const Lanes t1 = in[1] + in[6], t6 = in[1] - in[6];
  const Lanes t2 = in[2] + in[5], t5 = in[2] - in[5];
  const Lanes t3 = in[3] + in[4], t4 = in[3] - in[4];
  const Lanes e10 = t0 + t3, e13 = t0 - t3, e11 = t1 + t2, e12 = t1 - t2;
  if (RowPass) {
    out[0] = (e10 + e11) << kPass1Bits;
    out[4] = (e10 - e11) << kPass1Bits;
  } else {
    out[0] = (e10 + e11 + (1 << (shEven - 1))) >> shEven;
    out[4] = (e10 - e11 + (1 << (shEven - 1))) >> shEven;
  }
  const Lanes z1 = (e12 + e13) * F0_541;
  out[2] = (z1 + e13 * F0_765 + half) >> sh;
  out[6] = (z1 - e12 * F1_847 + half) >> sh;
  const Lanes y1 = (t4 + t7) * -F0_899, y2 = (t5 + t6) * -F2_562;
  const Lanes y3s = t4 + t6, y4s = t5 + t7;
  const Lanes y5 = (y3s + y4s) * F1_175;
  const Lanes y3 = y3s * -F1_961 + y5, y4 = y4s * -F0_390 + y5;
  out[7] = (t4 * F0_298 + y1 + y3 + half) >> sh;
  out[5] = (t5 * F2_053 + y2 + y4 + half) >> sh;
  out[3] = (t6 * F3_072 + y2 + y3 + half) >> sh;
  out[1] = (t7 * F1_501 + y1 + y4 + half) >> sh;
}

// Rows to columns: out[i][r] = in[r][i].
__attribute__((always_inline)) inline void transpose(const Lanes (&in)[8], Lanes (&out)[8]) {
  for (int i = 0; i < 8; ++i)
    for (int r = 0; r < 8; ++r) out[i][r] = in[r][i];
}

}  // namespace

uint64_t forwardDctQuantisePortable(const uint8_t* in, int stride, const QuantReciprocals& r,
                                    int16_t out[64]) {
  Lanes rows[8], lanes[8], work[8];
  for (int row = 0; row < 8; ++row)
    for (int i = 0; i < 8; ++i) rows[row][i] = int32_t(in[row * stride + i]) - 128;
  transpose(rows, lanes);
  dctPass<true>(lanes, work);  // work[k][r]: output k of row r
  transpose(work, lanes);
  dctPass<false>(lanes, work);  // work[k][c]: coefficient (k, c)
  uint64_t nonZero = 0;
  for (int i = 0; i < 64; ++i) {
    const int32_t c = work[i / 8][i % 8];
    const uint32_t a = uint32_t(c < 0 ? -c : c) + r.half[i];
    const int32_t q = int32_t(reciprocalQuotient(r, i, a));
    out[i] = int16_t(c < 0 ? -q : q);
    if (q != 0) nonZero |= uint64_t(1) << i;
  }
  return nonZero;
}

void rgbToYcbcrPortable(const uint8_t* __restrict rgb, int count, uint8_t* __restrict y,
                        uint8_t* __restrict cb, uint8_t* __restrict cr) {
  for (int x = 0; x < count; ++x) {
    const int32_t red = rgb[3 * x], green = rgb[3 * x + 1], blue = rgb[3 * x + 2];
    y[x] = uint8_t((306 * red + 601 * green + 117 * blue + 512) >> 10);
    cb[x] = uint8_t((-173 * red - 339 * green + 512 * blue + 131072) >> 10);
    cr[x] = uint8_t((512 * red - 429 * green - 83 * blue + 131072) >> 10);
  }
}

#if defined(__SSE2__)

namespace {

// out[c] lane r = in[r] lane c, for eight vectors of eight 16-bit values.
inline void transpose8(__m128i (&v)[8]) {
  const __m128i a0 = _mm_unpacklo_epi16(v[0], v[1]), a1 = _mm_unpackhi_epi16(v[0], v[1]);
  const __m128i a2 = _mm_unpacklo_epi16(v[2], v[3]), a3 = _mm_unpackhi_epi16(v[2], v[3]);
  const __m128i a4 = _mm_unpacklo_epi16(v[4], v[5]), a5 = _mm_unpackhi_epi16(v[4], v[5]);
  const __m128i a6 = _mm_unpacklo_epi16(v[6], v[7]), a7 = _mm_unpackhi_epi16(v[6], v[7]);
  const __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
  const __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
  const __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
  const __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
  v[0] = _mm_unpacklo_epi64(b0, b4);
  v[1] = _mm_unpackhi_epi64(b0, b4);
  v[2] = _mm_unpacklo_epi64(b1, b5);
  v[3] = _mm_unpackhi_epi64(b1, b5);
  v[4] = _mm_unpacklo_epi64(b2, b6);
  v[5] = _mm_unpackhi_epi64(b2, b6);
  v[6] = _mm_unpacklo_epi64(b3, b7);
  v[7] = _mm_unpackhi_epi64(b3, b7);
}

inline __m128i pair(int16_t a, int16_t b) {
  return _mm_set1_epi32(int32_t(uint32_t(uint16_t(a)) | uint32_t(uint16_t(b)) << 16));
}

// x * ca + y * cb for each lane of the interleaved pairs (lo, hi), rounded and shifted by Shift,
// packed back to 16 bits; extra (32-bit, per half) is added before the rounding.
template <int Shift>
inline __m128i rotate(__m128i lo, __m128i hi, __m128i k, __m128i extraLo, __m128i extraHi) {
  const __m128i half = _mm_set1_epi32(1 << (Shift - 1));
  const __m128i l = _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(lo, k), extraLo), half), Shift);
  const __m128i h = _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(hi, k), extraHi), half), Shift);
  return _mm_packs_epi32(l, h);
}

// One pass of the transform on eight lanes: in[i] input i of every lane, out[k] output k.
template <bool RowPass>
inline void dctPass16(const __m128i (&in)[8], __m128i (&out)[8]) {
  constexpr int sh = RowPass ? kConstBits - kPass1Bits : kConstBits + kPass1Bits + 3;
  const __m128i t0 = _mm_add_epi16(in[0], in[7]), t7 = _mm_sub_epi16(in[0], in[7]);
  const __m128i t1 = _mm_add_epi16(in[1], in[6]), t6 = _mm_sub_epi16(in[1], in[6]);
  const __m128i t2 = _mm_add_epi16(in[2], in[5]), t5 = _mm_sub_epi16(in[2], in[5]);
  const __m128i t3 = _mm_add_epi16(in[3], in[4]), t4 = _mm_sub_epi16(in[3], in[4]);
  const __m128i e10 = _mm_add_epi16(t0, t3), e13 = _mm_sub_epi16(t0, t3);
  const __m128i e11 = _mm_add_epi16(t1, t2), e12 = _mm_sub_epi16(t1, t2);
  if (RowPass) {
    out[0] = _mm_slli_epi16(_mm_add_epi16(e10, e11), kPass1Bits);
    out[4] = _mm_slli_epi16(_mm_sub_epi16(e10, e11), kPass1Bits);
  } else {
    constexpr int shEven = kPass1Bits + 3;
    const __m128i half = _mm_set1_epi16(1 << (shEven - 1));
    out[0] = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(e10, e11), half), shEven);
    out[4] = _mm_srai_epi16(_mm_add_epi16(_mm_sub_epi16(e10, e11), half), shEven);
  }
  const __m128i zero = _mm_setzero_si128();
  // Even part: z1 = (e12 + e13) c6 folded into the pairs (e13, e12).
  const __m128i eLo = _mm_unpacklo_epi16(e13, e12), eHi = _mm_unpackhi_epi16(e13, e12);
  out[2] = rotate<sh>(eLo, eHi, pair(F0_541 + F0_765, F0_541), zero, zero);
  out[6] = rotate<sh>(eLo, eHi, pair(F0_541, F0_541 - F1_847), zero, zero);
  // Odd part: z5 = (z3 + z4) F1_175 folded into z3' = z3 (F1_175 - F1_961) + z4 F1_175 and
  // z4' = z3 F1_175 + z4 (F1_175 - F0_390).
  const __m128i z3 = _mm_add_epi16(t4, t6), z4 = _mm_add_epi16(t5, t7);
  const __m128i zLo = _mm_unpacklo_epi16(z3, z4), zHi = _mm_unpackhi_epi16(z3, z4);
  const __m128i z3Lo = _mm_madd_epi16(zLo, pair(F1_175 - F1_961, F1_175));
  const __m128i z3Hi = _mm_madd_epi16(zHi, pair(F1_175 - F1_961, F1_175));
  const __m128i z4Lo = _mm_madd_epi16(zLo, pair(F1_175, F1_175 - F0_390));
  const __m128i z4Hi = _mm_madd_epi16(zHi, pair(F1_175, F1_175 - F0_390));
  // z1 = (t4 + t7) (-F0_899) and z2 = (t5 + t6) (-F2_562) folded into the pairs of t.
  const __m128i aLo = _mm_unpacklo_epi16(t4, t7), aHi = _mm_unpackhi_epi16(t4, t7);
  const __m128i bLo = _mm_unpacklo_epi16(t5, t6), bHi = _mm_unpackhi_epi16(t5, t6);
  out[7] = rotate<sh>(aLo, aHi, pair(F0_298 - F0_899, -F0_899), z3Lo, z3Hi);
  out[1] = rotate<sh>(aLo, aHi, pair(-F0_899, F1_501 - F0_899), z4Lo, z4Hi);
  out[5] = rotate<sh>(bLo, bHi, pair(F2_053 - F2_562, -F2_562), z4Lo, z4Hi);
  out[3] = rotate<sh>(bLo, bHi, pair(-F2_562, F3_072 - F2_562), z3Lo, z3Hi);
}

}  // namespace

uint64_t forwardDctQuantise(const uint8_t* in, int stride, const QuantReciprocals& r, int16_t out[64]) {
  __m128i v[8], w[8];
  const __m128i zero = _mm_setzero_si128(), centre = _mm_set1_epi16(128);
  for (int row = 0; row < 8; ++row) {
    const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + row * stride));
    v[row] = _mm_sub_epi16(_mm_unpacklo_epi8(bytes, zero), centre);
  }
  transpose8(v);        // v[i]: sample i of every row
  dctPass16<true>(v, w);  // w[k]: output k of every row
  transpose8(w);        // w[r]: the outputs of row r
  dctPass16<false>(w, v);  // v[k]: coefficient row k
  uint64_t zeroMask = 0;
  for (int k = 0; k < 8; k += 2) {
    __m128i q[2];
    for (int j = 0; j < 2; ++j) {
      const __m128i c = v[k + j];
      const __m128i sign = _mm_srai_epi16(c, 15);
      __m128i a = _mm_sub_epi16(_mm_xor_si128(c, sign), sign);
      a = _mm_add_epi16(a, _mm_load_si128(reinterpret_cast<const __m128i*>(r.half + 8 * (k + j))));
      a = _mm_mulhi_epu16(_mm_slli_epi16(a, 3), _mm_load_si128(reinterpret_cast<const __m128i*>(r.multiplier + 8 * (k + j))));
      a = _mm_mulhi_epu16(a, _mm_load_si128(reinterpret_cast<const __m128i*>(r.scale + 8 * (k + j))));
      q[j] = _mm_sub_epi16(_mm_xor_si128(a, sign), sign);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * (k + j)), q[j]);
    }
    // Saturating packs keep a non-zero value non-zero.
    const __m128i bytes = _mm_packs_epi16(q[0], q[1]);
    zeroMask |= uint64_t(uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, zero)))) << (8 * k);
  }
  return ~zeroMask;
}


#if defined(VM_FORWARD_AVX2)
#pragma GCC push_options
#pragma GCC target("avx2")
namespace wide {

// transpose8, rotate and dctPass16 on two blocks at once, one in each 128-bit half.
__attribute__((always_inline)) inline void transpose8(__m256i (&v)[8]) {
  const __m256i a0 = _mm256_unpacklo_epi16(v[0], v[1]), a1 = _mm256_unpackhi_epi16(v[0], v[1]);
  const __m256i a2 = _mm256_unpacklo_epi16(v[2], v[3]), a3 = _mm256_unpackhi_epi16(v[2], v[3]);
  const __m256i a4 = _mm256_unpacklo_epi16(v[4], v[5]), a5 = _mm256_unpackhi_epi16(v[4], v[5]);
  const __m256i a6 = _mm256_unpacklo_epi16(v[6], v[7]), a7 = _mm256_unpackhi_epi16(v[6], v[7]);
  const __m256i b0 = _mm256_unpacklo_epi32(a0, a2), b1 = _mm256_unpackhi_epi32(a0, a2);
  const __m256i b2 = _mm256_unpacklo_epi32(a1, a3), b3 = _mm256_unpackhi_epi32(a1, a3);
  const __m256i b4 = _mm256_unpacklo_epi32(a4, a6), b5 = _mm256_unpackhi_epi32(a4, a6);
  const __m256i b6 = _mm256_unpacklo_epi32(a5, a7), b7 = _mm256_unpackhi_epi32(a5, a7);
  v[0] = _mm256_unpacklo_epi64(b0, b4);
  v[1] = _mm256_unpackhi_epi64(b0, b4);
  v[2] = _mm256_unpacklo_epi64(b1, b5);
  v[3] = _mm256_unpackhi_epi64(b1, b5);
  v[4] = _mm256_unpacklo_epi64(b2, b6);
  v[5] = _mm256_unpackhi_epi64(b2, b6);
  v[6] = _mm256_unpacklo_epi64(b3, b7);
  v[7] = _mm256_unpackhi_epi64(b3, b7);
}

__attribute__((always_inline)) inline __m256i pair(int16_t a, int16_t b) {
  return _mm256_set1_epi32(int32_t(uint32_t(uint16_t(a)) | uint32_t(uint16_t(b)) << 16));
}

// x * ca + y * cb for each lane of the interleaved pairs (lo, hi), rounded and shifted by Shift,
// packed back to 16 bits; extra (32-bit, per half) is added before the rounding.
template <int Shift>
__attribute__((always_inline)) inline __m256i rotate(__m256i lo, __m256i hi, __m256i k, __m256i extraLo, __m256i extraHi) {
  const __m256i half = _mm256_set1_epi32(1 << (Shift - 1));
  const __m256i l = _mm256_srai_epi32(_mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(lo, k), extraLo), half), Shift);
  const __m256i h = _mm256_srai_epi32(_mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(hi, k), extraHi), half), Shift);
  return _mm256_packs_epi32(l, h);
}

// One pass of the transform on eight lanes: in[i] input i of every lane, out[k] output k.
template <bool RowPass>
__attribute__((always_inline)) inline void dctPass16(const __m256i (&in)[8], __m256i (&out)[8]) {
  constexpr int sh = RowPass ? kConstBits - kPass1Bits : kConstBits + kPass1Bits + 3;
  const __m256i t0 = _mm256_add_epi16(in[0], in[7]), t7 = _mm256_sub_epi16(in[0], in[7]);
  const __m256i t1 = _mm256_add_epi16(in[1], in[6]), t6 = _mm256_sub_epi16(in[1], in[6]);
  const __m256i t2 = _mm256_add_epi16(in[2], in[5]), t5 = _mm256_sub_epi16(in[2], in[5]);
  const __m256i t3 = _mm256_add_epi16(in[3], in[4]), t4 = _mm256_sub_epi16(in[3], in[4]);
  const __m256i e10 = _mm256_add_epi16(t0, t3), e13 = _mm256_sub_epi16(t0, t3);
  const __m256i e11 = _mm256_add_epi16(t1, t2), e12 = _mm256_sub_epi16(t1, t2);
  if (RowPass) {
    out[0] = _mm256_slli_epi16(_mm256_add_epi16(e10, e11), kPass1Bits);
    out[4] = _mm256_slli_epi16(_mm256_sub_epi16(e10, e11), kPass1Bits);
  } else {
    constexpr int shEven = kPass1Bits + 3;
    const __m256i half = _mm256_set1_epi16(1 << (shEven - 1));
    out[0] = _mm256_srai_epi16(_mm256_add_epi16(_mm256_add_epi16(e10, e11), half), shEven);
    out[4] = _mm256_srai_epi16(_mm256_add_epi16(_mm256_sub_epi16(e10, e11), half), shEven);
  }
  const __m256i zero = _mm256_setzero_si256();
  // Even part: z1 = (e12 + e13) c6 folded into the pairs (e13, e12).
  const __m256i eLo = _mm256_unpacklo_epi16(e13, e12), eHi = _mm256_unpackhi_epi16(e13, e12);
  out[2] = rotate<sh>(eLo, eHi, pair(F0_541 + F0_765, F0_541), zero, zero);
  out[6] = rotate<sh>(eLo, eHi, pair(F0_541, F0_541 - F1_847), zero, zero);
  // Odd part: z5 = (z3 + z4) F1_175 folded into z3' = z3 (F1_175 - F1_961) + z4 F1_175 and
  // z4' = z3 F1_175 + z4 (F1_175 - F0_390).
  const __m256i z3 = _mm256_add_epi16(t4, t6), z4 = _mm256_add_epi16(t5, t7);
  const __m256i zLo = _mm256_unpacklo_epi16(z3, z4), zHi = _mm256_unpackhi_epi16(z3, z4);
  const __m256i z3Lo = _mm256_madd_epi16(zLo, pair(F1_175 - F1_961, F1_175));
  const __m256i z3Hi = _mm256_madd_epi16(zHi, pair(F1_175 - F1_961, F1_175));
  const __m256i z4Lo = _mm256_madd_epi16(zLo, pair(F1_175, F1_175 - F0_390));
  const __m256i z4Hi = _mm256_madd_epi16(zHi, pair(F1_175, F1_175 - F0_390));
  // z1 = (t4 + t7) (-F0_899) and z2 = (t5 + t6) (-F2_562) folded into the pairs of t.
  const __m256i aLo = _mm256_unpacklo_epi16(t4, t7), aHi = _mm256_unpackhi_epi16(t4, t7);
  const __m256i bLo = _mm256_unpacklo_epi16(t5, t6), bHi = _mm256_unpackhi_epi16(t5, t6);
  out[7] = rotate<sh>(aLo, aHi, pair(F0_298 - F0_899, -F0_899), z3Lo, z3Hi);
  out[1] = rotate<sh>(aLo, aHi, pair(-F0_899, F1_501 - F0_899), z4Lo, z4Hi);
  out[5] = rotate<sh>(bLo, bHi, pair(F2_053 - F2_562, -F2_562), z4Lo, z4Hi);
  out[3] = rotate<sh>(bLo, bHi, pair(-F2_562, F3_072 - F2_562), z3Lo, z3Hi);
}


}  // namespace wide

namespace {

void forwardDctQuantisePairAvx2(const uint8_t* in, int stride, const QuantReciprocals& r,
                                int16_t out[2][64], uint64_t nonZero[2]) {
  __m256i v[8], w[8];
  const __m256i zero = _mm256_setzero_si256(), centre = _mm256_set1_epi16(128);
  for (int row = 0; row < 8; ++row) {
    // Row `row` of the left block in the low half, of the right block in the high half.
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + row * stride));
    v[row] = _mm256_sub_epi16(_mm256_cvtepu8_epi16(bytes), centre);
  }
  wide::transpose8(v);
  wide::dctPass16<true>(v, w);
  wide::transpose8(w);
  wide::dctPass16<false>(w, v);
  uint64_t zeroMask[2] = {0, 0};
  for (int k = 0; k < 8; k += 2) {
    __m256i q[2];
    for (int j = 0; j < 2; ++j) {
      const auto table = [&](const uint16_t* t) {
        return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(t + 8 * (k + j))));
      };
      const __m256i c = v[k + j];
      const __m256i sign = _mm256_srai_epi16(c, 15);
      __m256i a = _mm256_sub_epi16(_mm256_xor_si256(c, sign), sign);
      a = _mm256_add_epi16(a, table(r.half));
      a = _mm256_mulhi_epu16(_mm256_slli_epi16(a, 3), table(r.multiplier));
      a = _mm256_mulhi_epu16(a, table(r.scale));
      q[j] = _mm256_sub_epi16(_mm256_xor_si256(a, sign), sign);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out[0] + 8 * (k + j)), _mm256_castsi256_si128(q[j]));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out[1] + 8 * (k + j)), _mm256_extracti128_si256(q[j], 1));
    }
    const uint32_t bits = uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_packs_epi16(q[0], q[1]), zero)));
    zeroMask[0] |= uint64_t(bits & 0xFFFF) << (8 * k);
    zeroMask[1] |= uint64_t(bits >> 16) << (8 * k);
  }
  nonZero[0] = ~zeroMask[0];
  nonZero[1] = ~zeroMask[1];
}

}  // namespace

namespace {

// One of Y, Cb and Cr of 16 pixels from their (R, G) and (B, 128) pairs and the factors of each.
__attribute__((always_inline)) inline void convertedPlane(__m256i rgLo, __m256i rgHi, __m256i bLo, __m256i bHi,
                                                          __m256i kRG, __m256i kB, uint8_t* out) {
  const __m256i lo = _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(rgLo, kRG), _mm256_madd_epi16(bLo, kB)), 10);
  const __m256i hi = _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(rgHi, kRG), _mm256_madd_epi16(bHi, kB)), 10);
  const __m256i words = _mm256_packs_epi32(lo, hi);  // per half: its 8 pixels in order
  const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(words, words), 0x08);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(bytes));
}

// 16 pixels of RGB (48 bytes) to 16 Y, Cb and Cr bytes, with the sums of rgbToYcbcr: each is a
// multiply-add of the (R, G) pairs plus one of the (B, 128) pairs, whose 128 times the constant
// term's factor (4, 1024) is the rounding and offset term (512, 131072).
void rgbToYcbcrAvx2(const uint8_t* rgb, int count, uint8_t* y, uint8_t* cb, uint8_t* cr) {
  // Of the bytes 0..15 (first) and 8..23 (second) of 8 pixels, the R, G or B of each as 16 bits.
  const __m256i rFirst = _mm256_broadcastsi128_si256(_mm_setr_epi8(0, -1, 3, -1, 6, -1, 9, -1, 12, -1, 15, -1, -1, -1, -1, -1));
  const __m256i rSecond = _mm256_broadcastsi128_si256(_mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 10, -1, 13, -1));
  const __m256i gFirst = _mm256_broadcastsi128_si256(_mm_setr_epi8(1, -1, 4, -1, 7, -1, 10, -1, 13, -1, -1, -1, -1, -1, -1, -1));
  const __m256i gSecond = _mm256_broadcastsi128_si256(_mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 8, -1, 11, -1, 14, -1));
  const __m256i bFirst = _mm256_broadcastsi128_si256(_mm_setr_epi8(2, -1, 5, -1, 8, -1, 11, -1, 14, -1, -1, -1, -1, -1, -1, -1));
  const __m256i bSecond = _mm256_broadcastsi128_si256(_mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 9, -1, 12, -1, 15, -1));
  const __m256i k128 = _mm256_set1_epi16(128);
  const __m256i yRG = wide::pair(306, 601), yB = wide::pair(117, 4);
  const __m256i cbRG = wide::pair(-173, -339), cbB = wide::pair(512, 1024);
  const __m256i crRG = wide::pair(512, -429), crB = wide::pair(-83, 1024);
  int i = 0;
  for (; i + 16 <= count; i += 16) {
    const uint8_t* p = rgb + 3 * i;
    // Pixels 0..7 in the low half, 8..15 in the high half.
    const __m256i first = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 24)), 1);
    const __m256i second = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)), 1);
    const __m256i r = _mm256_or_si256(_mm256_shuffle_epi8(first, rFirst), _mm256_shuffle_epi8(second, rSecond));
    const __m256i g = _mm256_or_si256(_mm256_shuffle_epi8(first, gFirst), _mm256_shuffle_epi8(second, gSecond));
    const __m256i b = _mm256_or_si256(_mm256_shuffle_epi8(first, bFirst), _mm256_shuffle_epi8(second, bSecond));
    const __m256i rgLo = _mm256_unpacklo_epi16(r, g), rgHi = _mm256_unpackhi_epi16(r, g);
    const __m256i bLo = _mm256_unpacklo_epi16(b, k128), bHi = _mm256_unpackhi_epi16(b, k128);
    convertedPlane(rgLo, rgHi, bLo, bHi, yRG, yB, y + i);
    convertedPlane(rgLo, rgHi, bLo, bHi, cbRG, cbB, cb + i);
    convertedPlane(rgLo, rgHi, bLo, bHi, crRG, crB, cr + i);
  }
  rgbToYcbcrPortable(rgb + 3 * i, count - i, y + i, cb + i, cr + i);
}

}  // namespace
#pragma GCC pop_options
#endif

#else

uint64_t forwardDctQuantise(const uint8_t* in, int stride, const QuantReciprocals& r, int16_t out[64]) {
  return forwardDctQuantisePortable(in, stride, r, out);
}

#endif

void forwardDctQuantisePair(const uint8_t* in, int stride, const QuantReciprocals& r,
                            int16_t out[2][64], uint64_t nonZero[2]) {
#if defined(VM_FORWARD_AVX2)
  static const bool wide = __builtin_cpu_supports("avx2");
  if (wide) return forwardDctQuantisePairAvx2(in, stride, r, out, nonZero);
#endif
  nonZero[0] = forwardDctQuantise(in, stride, r, out[0]);
  nonZero[1] = forwardDctQuantise(in + 8, stride, r, out[1]);
}

void rgbToYcbcrPlanes(const uint8_t* rgb, int count, uint8_t* y, uint8_t* cb, uint8_t* cr) {
#if defined(VM_FORWARD_AVX2)
  static const bool wide = __builtin_cpu_supports("avx2");
  if (wide) return rgbToYcbcrAvx2(rgb, count, y, cb, cr);
#endif
  rgbToYcbcrPortable(rgb, count, y, cb, cr);
}
