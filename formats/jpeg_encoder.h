// Baseline JPEG encoding shared by the JFIF writer and the JPEG strips of the TIFF writer: the
// encoding tables derived from the quality level, the bit writer with its byte stuffing, block
// preparation (forward DCT, quantisation, zigzag, DC prediction) and Huffman emission.
//
// Typical use: setupEncoderTables(), choose the component selectors in jpegTables, then
// startEntropyOutput(buffer, capacity), bands of 8 rows through bandToPlanes and encodeBand,
// fillLastByte(); entropyBytes() bytes are then in the buffer unless entropyOverflowed().
#pragma once
#include <cstdint>

#include "formats/jpeg_tables.h"

// Quantisation table of a quality level, from the K.1 (chrominance false) or K.2 table:
// 0 or less the quadrupled table (coarser), 1 the table itself, 2 twice the halved table, 3 the
// halved table, 4 or more each entry divided by the level. Entries are at least 1, so that
// levels above 10 give the finest table rather than entries that cannot be divided by.
void encoderQuantTable(int quality, bool chrominance, uint8_t out[64]);

// Fills the table slots for encoding at the level in jpegQuality: DC and AC tables 0 luminance,
// 1 and 2 chrominance, quantisation table 0 from K.1 and 1 and 2 from K.2. False with errorCode 4
// when memory is short (what was allocated is freed again). Free them with freeJpegTables().
bool setupEncoderTables();

// The bit writer: bytes go to next, never beyond end; bits are held below 64 in the accumulator.
// When the bytes would not fit, the writer stops storing and remembers the overflow.
struct JpegBitWriter {
  uint8_t* start = nullptr;
  uint8_t* next = nullptr;
  uint8_t* end = nullptr;
  uint64_t accumulator = 0;  // the low `bits` bits are pending, oldest highest
  int bits = 0;
  bool overflow = false;
};
extern JpegBitWriter jpegWriter;

// resetEntropy (DC predictors to 0) and points the bit writer at capacity bytes at buffer.
void startEntropyOutput(uint8_t* buffer, uint32_t capacity);
// Takes the bytes written so far out of the buffer (the caller has stored them elsewhere); the
// pending bits stay, and the next bytes go to the buffer's start again.
void drainEntropyOutput();
// Bytes held in the buffer and whether any did not fit.
inline uint32_t entropyBytes() { return uint32_t(jpegWriter.next - jpegWriter.start); }
inline bool entropyOverflowed() { return jpegWriter.overflow; }
// Room left in the buffer, in bytes.
inline uint32_t entropyRoom() { return uint32_t(jpegWriter.end - jpegWriter.next); }
// The most bytes one block can produce (every coefficient coded, every byte stuffed).
constexpr uint32_t kMaxBlockBytes = 512;

// Appends the low count (0..32) bits of value; a byte 255 is followed by a 0 byte.
void putBits(uint32_t value, int count);
// Pads the last partial byte with 1 bits and emits it; at a restart point and at the end.
void fillLastByte();

// Huffman-encodes 64 quantised coefficients in zigzag order whose coefficient 0 already holds
// the DC difference.
void encodeBlock(const HuffTable* dc, const HuffTable* ac, const int16_t coefficients[64]);
// Forward DCT, quantisation with the component's table, zigzag order and DC prediction of the
// 8 x 8 samples at in (row r at in + r * stride), then encodeBlock with the component's tables.
void encodeBlockSamples(int component, const uint8_t* in, int stride);

// Spreads `rows` (1..8) rows of `width` pixels of `channels` bytes (1 grey, 3 RGB converted to
// YCbCr) into `channels` planes of 8 rows of planeStride bytes each, planes back to back; the
// planes' columns up to the next multiple of 8 repeat the last pixel, their rows up to 8 the
// last row. planeStride must be at least width rounded up to 8.
void bandToPlanes(const uint8_t* pixels, uint32_t rowStride, int channels, int width, int rows,
                  uint8_t* planes, uint32_t planeStride);
// One row of bandToPlanes: the `width` pixels at `pixels` into row `row` (0..7) of each plane,
// padded to the next multiple of 8 columns with the last pixel.
void rowToPlanes(const uint8_t* pixels, int channels, int width, uint8_t* planes, uint32_t planeStride,
                 int row);
// Encodes `blocks` block positions of a band made by bandToPlanes, each position one block per
// component in component order.
void encodeBand(const uint8_t* planes, uint32_t planeStride, int components, int blocks);
