// Baseline JPEG decoding over a bounded buffer of entropy-coded data: the bit reader, Huffman
// symbol and 8x8 block decoding with DC prediction, and a block's way to samples. Used by the
// JFIF reader and the JPEG strips of the TIFF reader; state lives in jpegTables.
//
// Typical use (one TIFF strip held in a buffer): set up jpegTables' tables and component
// selectors, resetEntropy(strip, length), then for each block and component
// decodeBlockSamples(c, out, stride); each failure leaves errorCode 29 and returns false.
#pragma once
#include <cstdint>

#include "formats/jpeg_idct.h"
#include "formats/jpeg_tables.h"

// The bit reader's state in locals for the length of a block: the block's coefficient stores
// could otherwise alias the reader's counters in jpegTables and force them through memory.
struct EntropyBits {
  const uint8_t* next;
  const uint8_t* end;
  uint64_t accumulator;
  int count;  // valid bits at the top of the accumulator
  // Zero bits put in below the data for want of bytes: the data's own bits in the accumulator
  // are count - padding (negative once a block has read into the padding). Kept this way, a
  // consume touches one counter.
  int padding;

  explicit EntropyBits(const JpegTables& t)
      : next(t.readNext), end(t.readEnd), accumulator(t.readAccumulator), count(t.readBits),
        padding(t.readBits - t.realBits) {}
  void store(JpegTables& t) const {
    t.readNext = next;
    t.readAccumulator = accumulator;
    t.readBits = count;
    t.realBits = count - padding;
  }
  int real() const { return count - padding; }

  // Tops the accumulator up to more than 56 bits.
  inline void fill() {
    if (count <= 56 && end - next >= 8) {
      // Eight bytes at once when none of them is 255 (no stuffing, no marker): the usual case.
      // (The compiler makes one load of this.)
      const uint8_t* p = next;
      const uint64_t w = uint64_t(p[0]) << 56 | uint64_t(p[1]) << 48 | uint64_t(p[2]) << 40 |
                         uint64_t(p[3]) << 32 | uint64_t(p[4]) << 24 | uint64_t(p[5]) << 16 |
                         uint64_t(p[6]) << 8 | uint64_t(p[7]);
      const uint64_t inverse = ~w;  // a 255 byte is a zero byte here
      constexpr uint64_t ones = 0x0101010101010101u, highs = 0x8080808080808080u;
      if (((inverse - ones) & ~inverse & highs) == 0) {
        const int bytes = (64 - count) >> 3;  // 1..8 whole bytes fit
        const int n = bytes * 8;
        accumulator |= (w >> (64 - n)) << (64 - count - n);
        next += bytes;
        count += n;
        return;
      }
    }
    while (count <= 56) {
      const uint8_t* p = next;
      if (p < end) {
        uint8_t b = *p;
        if (b != 0xFF) {
          next = p + 1;
        } else if (p + 1 < end && p[1] == 0) {
          next = p + 2;  // a stuffed 255
        } else {
          // A marker (or a 255 cut off at the end): never read into it.
          count += 8;
          padding += 8;
          continue;
        }
        accumulator |= uint64_t(b) << (56 - count);
        count += 8;
      } else {
        count += 8;
        padding += 8;
      }
    }
  }

  inline void consume(int n) {
    accumulator <<= n;
    count -= n;
  }

  inline unsigned peek() const { return unsigned(accumulator >> (64 - kHuffLookBits)); }

  // The next Huffman symbol, or -1 when no code of 16 bits or less matches. At least 16 bits
  // must be in the accumulator.
  inline int symbol(const HuffTable* table) {
    unsigned prefix = peek();
    int length = table->lookLength[prefix];
    if (length != 0) {
      consume(length);
      return table->lookSymbol[prefix];
    }
    length = kHuffLookBits + 1;
    int32_t code = int32_t(accumulator >> (64 - length));
    while (code > table->maxCode[length]) {
      if (++length > 16) return -1;
      code = int32_t(accumulator >> (64 - length));
    }
    consume(length);
    return table->huffVal[table->valPtr[length] + code - table->minCode[length]];
  }

  // Receives s bits (1..15; at least s in the accumulator) and extends them to a signed value.
  inline int32_t receiveExtend(int s) {
    int32_t v = int32_t(accumulator >> (64 - s));
    consume(s);
    if (v < (1 << (s - 1))) v += 1 - (1 << s);
    return v;
  }

  // n raw bits (1..16; at least n in the accumulator), unsigned.
  inline uint32_t receive(int n) {
    uint32_t v = uint32_t(accumulator >> (64 - n));
    consume(n);
    return v;
  }

  // One bit, topping the accumulator up first when it is empty.
  inline int bit() {
    if (count < 1) fill();
    int v = int(accumulator >> 63);
    consume(1);
    return v;
  }
};

// Points the bit reader (and the bit writer) at length bytes at data, empties the accumulators,
// sets the three DC predictors to 0 and errorCode to 0.
void resetEntropy(const uint8_t* data, uint32_t length);

// Keeps the reader's bits but says that its bytes now live elsewhere: next is where the first
// unread byte went, end the end of the available bytes (for a buffer that was topped up).
void rebaseEntropy(const uint8_t* next, const uint8_t* end);

// True when the data up to the reader's position has been used up to the last partial byte:
// what follows readNext is then the next marker (or the rest of the buffer).
bool entropyUsedUp();

// At a restart point: no whole byte of data may be left unread, and the next two bytes must be
// 255 and a byte 208..215 (any RSTm), after any fill bytes of 255. They are skipped and the bit reader and DC predictors
// reset. False with errorCode 29 otherwise.
bool takeRestartMarker();

// Decodes one block into 64 coefficients in zigzag order, coefficient 0 with the predictor
// added (the predictor takes the new value). False with errorCode 29 on bad data; the block
// stops at once.
bool decodeBlock(const HuffTable* dc, const HuffTable* ac, int16_t& predictor,
                 int16_t coefficients[64]);

// Component c (0..2) through its selectors in jpegTables: decodeBlock with its tables and
// predictor, natural order, dequantised to 16 bits (AC products of damaged data wrap, the DC
// product saturates), inverseDct16; row r of the samples at out + r * stride. The tables named
// by the selectors must exist (false with errorCode 29 otherwise).
bool decodeBlockSamples(int component, uint8_t* out, int stride);

// n pixels of one row of a colour picture from three sample rows, each sample of row c repeated
// over 1 << shift[c] pixels across: YCbCr converted to RGB, or with rgb the rows taken as R, G, B.
void planesToPixels(uint8_t* out, const uint8_t* p0, const uint8_t* p1, const uint8_t* p2, int n,
                    const int shift[3], bool rgb);
