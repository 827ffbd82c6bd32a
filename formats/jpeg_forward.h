// The encoder's block preparation in one step: forward DCT of 8 x 8 samples and quantisation,
// giving exactly what forwardDct then quantise give (jpeg_idct.h), and a mask of the non-zero
// results. On x86-64 it runs on 16-bit lanes with SSE2; the portable copy gives the same results.
#pragma once
#include <cstdint>

// The division by a quantisation table entry q, done as two multiplications that keep the high
// halves: for a below 2^13, ((8 a) * multiplier >> 16) * scale >> 16 is exactly a / q (q 1..255).
// half is q / 2, the rounding term of the division. All in natural order.
struct alignas(16) QuantReciprocals {
  uint16_t half[64];
  uint16_t multiplier[64];
  uint16_t scale[64];
};

// Reciprocals of a natural-order table; a zero entry is treated as 1, as quantise does.
void prepareReciprocals(const uint8_t table[64], QuantReciprocals& out);

// The quotient of a (below 2^13) by the entry at position i, as the tables compute it.
inline uint32_t reciprocalQuotient(const QuantReciprocals& r, int i, uint32_t a) {
  return (((8 * a * r.multiplier[i]) >> 16) * r.scale[i]) >> 16;
}

// Forward DCT (level shift -128 included) of the samples at in (row r at in + r * stride) and
// quantisation with the table of r: 64 natural-order coefficients, halves rounded away from zero.
// Returns bit i set when coefficient i is not 0.
uint64_t forwardDctQuantise(const uint8_t* in, int stride, const QuantReciprocals& r,
                            int16_t out[64]);
// The same with plain C++ (vector extensions), for processors without SSE2 and for comparison.
uint64_t forwardDctQuantisePortable(const uint8_t* in, int stride, const QuantReciprocals& r,
                                    int16_t out[64]);
// forwardDctQuantise of two blocks side by side, at in and in + 8: results in out[0] and out[1],
// their masks in nonZero[0] and nonZero[1]. With AVX2 both go through the transform together.
void forwardDctQuantisePair(const uint8_t* in, int stride, const QuantReciprocals& r,
                            int16_t out[2][64], uint64_t nonZero[2]);

// count RGB pixels into separate Y, Cb and Cr rows, with the sums of rgbToYcbcr (jpeg_idct.h);
// with AVX2 16 pixels at a time. The portable copy gives the same bytes.
void rgbToYcbcrPlanes(const uint8_t* rgb, int count, uint8_t* y, uint8_t* cb, uint8_t* cr);
void rgbToYcbcrPortable(const uint8_t* rgb, int count, uint8_t* y, uint8_t* cb, uint8_t* cr);
