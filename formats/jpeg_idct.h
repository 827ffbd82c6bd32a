// The arithmetic of baseline JPEG blocks: zigzag reordering, (de)quantisation, the 8x8 integer
// DCTs and the YCbCr colour conversion, all fixed point. Shared by readers, writers and the
// colour-plane commands.
#pragma once
#include <cstdint>

// The hot loops here get a second copy for x86-64 processors with AVX2, chosen once at load
// time; the plain copy is the portable one.
#if defined(__x86_64__) && defined(__has_attribute) && !defined(__clang__)
#if __has_attribute(target_clones) && !defined(__SANITIZE_ADDRESS__)
#define VM_WIDE_VECTORS __attribute__((target_clones("avx2", "default")))
#endif
#endif
#ifndef VM_WIDE_VECTORS
#define VM_WIDE_VECTORS
#endif

// Between zigzag and natural order (64 coefficients each way).
void unzigzag(const int16_t zigzagOrder[64], int16_t natural[64]);
void zigzag(const int16_t natural[64], int16_t zigzagOrder[64]);

// Each coefficient times the natural-order table entry at its place. The products are kept
// 32-bit (a damaged file can give more than 16 bits).
void dequantise(const int16_t natural[64], const uint8_t table[64], int32_t out[64]);
// Rounds halves away from zero; a zero entry is treated as 1.
void quantise(const int32_t natural[64], const uint8_t table[64], int16_t out[64]);

// Inverse DCT of 64 dequantised coefficients (natural order) to samples: each result is
// level-shifted by +128 and clamped to 0..255, row r of the block at out + r * stride.
// Coefficients beyond +-4095 (which no 8-bit picture has; dequantise clamps to that) give
// meaningless samples but nothing worse.
void inverseDct(const int32_t coefficients[64], uint8_t* out, int stride);
// The same transform on 16-bit coefficients (what the decoders hold), in vector registers where
// the processor has them. The results of the first pass are saturated to 16 bits, which only
// coefficients far beyond any 8-bit picture's reach; the Plain copy does the same arithmetic
// lane by lane and gives the same bytes on every input.
void inverseDct16(const int16_t coefficients[64], uint8_t* out, int stride);
void inverseDct16Plain(const int16_t coefficients[64], uint8_t* out, int stride);
// For tests: vector path number `path` (0, 1, ...) of inverseDct16; false when this build or
// processor has no such path.
bool inverseDct16Path(int path, const int16_t coefficients[64], uint8_t* out, int stride);
// Forward DCT of samples (row r at in + r * stride; level-shifted by -128 here) to 64 natural-
// order coefficients scaled as in T.81 (the DC term is the sum of the samples divided by 8).
void forwardDct(const uint8_t* in, int stride, int32_t coefficients[64]);

// One 3-byte pixel in place: R, G, B <-> Y, Cb, Cr.
void ycbcrToRgb(uint8_t* pixel);
void rgbToYcbcr(uint8_t* pixel);
// The same over count consecutive 3-byte pixels.
void ycbcrToRgbRow(uint8_t* pixels, int count);
void rgbToYcbcrRow(uint8_t* pixels, int count);
// count pixels from separate Y, Cb and Cr rows into 3-byte RGB pixels (the same results).
void ycbcrPlanesToRgb(uint8_t* rgb, const uint8_t* y, const uint8_t* cb, const uint8_t* cr,
                      int count);
// The same from a Y row and Cb, Cr rows of half its width (sample i >> 1 for pixel i), widened
// by repetition on the way; Plain is the lane-by-lane copy of the vector code.
void ycbcrH2ToRgb(uint8_t* rgb, const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int count);
void ycbcrH2ToRgbPlain(uint8_t* rgb, const uint8_t* y, const uint8_t* cb, const uint8_t* cr,
                       int count);
// For tests: vector path number `path` (0, 1, ...) of ycbcrH2ToRgb; false when this build or
// processor has no such path.
bool ycbcrH2ToRgbPath(int path, uint8_t* rgb, const uint8_t* y, const uint8_t* cb,
                      const uint8_t* cr, int count);
