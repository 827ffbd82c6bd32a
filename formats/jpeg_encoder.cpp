// Baseline JPEG encoding: quality tables, the bit writer, block preparation and Huffman emission.
// The writer keeps up to 63 pending bits in a 64-bit accumulator and emits them four bytes at a
// time, falling back to byte-by-byte output only for a 255 (stuffed) or near the buffer's end.
#include "formats/jpeg_encoder.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "formats/jpeg_decoder.h"
#include "formats/jpeg_forward.h"
#include "formats/save_settings.h"
#include "store/error_code.h"

JpegBitWriter jpegWriter;

// The encoder is the hot loop of every JPEG save: full loop vectorisation for this file even in
// builds that optimise less elsewhere.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O3")
#endif

namespace {

// The reciprocals of the three quantisation tables, made when an entropy segment starts.
QuantReciprocals reciprocals[3];

void prepareQuantSteps() {
  for (int t = 0; t < 3; ++t) prepareReciprocals(jpegTables.quantTable[t], reciprocals[t]);
}

void emitByteChecked(uint8_t b) {
  JpegBitWriter& w = jpegWriter;
  const uint32_t need = b == 0xFF ? 2 : 1;
  if (w.overflow || uint32_t(w.end - w.next) < need) {
    w.overflow = true;
    return;
  }
  *w.next++ = b;
  if (b == 0xFF) *w.next++ = 0;
}

// Emits the top 32 of the pending bits.
void emitWord() {
  JpegBitWriter& w = jpegWriter;
  w.bits -= 32;
  const uint32_t word = uint32_t(w.accumulator >> w.bits);
  const uint32_t inverted = ~word;
  const bool hasFF = ((inverted - 0x01010101u) & ~inverted & 0x80808080u) != 0;
  if (!hasFF && !w.overflow && w.end - w.next >= 4) {
    w.next[0] = uint8_t(word >> 24);
    w.next[1] = uint8_t(word >> 16);
    w.next[2] = uint8_t(word >> 8);
    w.next[3] = uint8_t(word);
    w.next += 4;
    return;
  }
  for (int shift = 24; shift >= 0; shift -= 8) emitByteChecked(uint8_t(word >> shift));
}

// count is at most 32 and the writer holds fewer than 32 bits between calls.
inline void put(uint32_t value, int count) {
  JpegBitWriter& w = jpegWriter;
  w.accumulator = (w.accumulator << count) | (value & uint32_t((uint64_t(1) << count) - 1));
  w.bits += count;
  if (w.bits >= 32) emitWord();
}

// Bits of the magnitude of v, and the value bits to send (v - 1 for negative v, T.81 F.1.2.1).
inline int magnitudeBits(int32_t v) { return std::bit_width(uint32_t(v < 0 ? -v : v)); }
inline uint32_t valueBits(int32_t v) { return uint32_t(v < 0 ? v - 1 : v); }

}  // namespace

void encoderQuantTable(int quality, bool chrominance, uint8_t out[64]) {
  const uint8_t* base = chrominance ? stdChrominanceQuant : stdLuminanceQuant;
  for (int i = 0; i < 64; ++i) {
    const int e = base[i];
    int v;
    if (quality <= 0) v = std::min(e * 4, 255);
    else if (quality == 1) v = e;
    else if (quality == 2) v = 2 * ((e + 1) / 2);
    else if (quality == 3) v = (e + 1) / 2;
    else v = e / quality;
    out[i] = uint8_t(std::clamp(v, 1, 255));
  }
}

bool setupEncoderTables() {
  freeJpegTables();
  for (int j = 0; j < 3; ++j) {
    HuffTable* dc = newHuffTable();
    HuffTable* ac = newHuffTable();
    jpegTables.dcTable[j] = dc;
    jpegTables.acTable[j] = ac;
    if (dc == nullptr || ac == nullptr) {
      freeJpegTables();
      errorCode = ErrNoMemoryForImage;
      return false;
    }
    const bool chroma = j > 0;
    std::memcpy(dc->bits + 1, chroma ? stdDcChrominanceBits : stdDcLuminanceBits, 16);
    std::memcpy(dc->huffVal, chroma ? stdDcChrominanceValues : stdDcLuminanceValues, 12);
    std::memcpy(ac->bits + 1, chroma ? stdAcChrominanceBits : stdAcLuminanceBits, 16);
    std::memcpy(ac->huffVal, chroma ? stdAcChrominanceValues : stdAcLuminanceValues, 162);
    buildHuffTable(dc);
    buildHuffTable(ac);
    jpegTables.dcDefined[j] = jpegTables.acDefined[j] = jpegTables.quantDefined[j] = true;
    encoderQuantTable(jpegQuality, chroma, jpegTables.quantTable[j]);
  }
  return true;
}

void startEntropyOutput(uint8_t* buffer, uint32_t capacity) {
  resetEntropy(buffer, capacity);
  prepareQuantSteps();
  jpegWriter = JpegBitWriter{buffer, buffer, buffer + capacity, 0, 0, false};
}

void drainEntropyOutput() { jpegWriter.next = jpegWriter.start; }

void putBits(uint32_t value, int count) {
  if (count <= 0) return;
  if (count > 24) {
    put(value >> 16, count - 16);
    count = 16;
  }
  put(value, count);
}

void fillLastByte() {
  JpegBitWriter& w = jpegWriter;
  put(0x7F, 7);
  while (w.bits >= 8) {
    w.bits -= 8;
    emitByteChecked(uint8_t(w.accumulator >> w.bits));
  }
  w.bits = 0;
  w.accumulator = 0;
}

namespace {

// The bits of a block while it is encoded, held in registers: put appends, and every 32 bits go
// out as one 4-byte store, byte by byte only when one of them is 255. Used only when the buffer
// has room for the largest block, so no store is checked.
struct LocalBits {
  uint64_t accumulator;
  int bits;
  uint8_t* next;

  __attribute__((always_inline)) void put(uint32_t value, int count) {
    accumulator = (accumulator << count) | value;  // value has only count bits
    bits += count;
    if (bits >= 32) {
      bits -= 32;
      const uint32_t word = uint32_t(accumulator >> bits);
      const uint32_t inverted = ~word;
      if (((inverted - 0x01010101u) & ~inverted & 0x80808080u) == 0) {
        const uint32_t bigEndian = std::endian::native == std::endian::little ? __builtin_bswap32(word) : word;
        std::memcpy(next, &bigEndian, 4);
        next += 4;
      } else {
        for (int shift = 24; shift >= 0; shift -= 8) {
          const uint8_t b = uint8_t(word >> shift);
          *next++ = b;
          if (b == 0xFF) *next++ = 0;
        }
      }
    }
  }
};

// The writer itself, every byte checked against the buffer's end.
struct CheckedBits {
  __attribute__((always_inline)) void put(uint32_t value, int count) { ::put(value, count); }
};

// encodeBlock with the zigzag positions 1..63 of the non-zero coefficients given as bits.
// coefficients[order[k]] is the k-th coefficient in zigzag order.
template <typename Writer>
__attribute__((always_inline)) inline void encodeWith(Writer& out, const HuffTable* dc, const HuffTable* ac,
                                                      const int16_t coefficients[64], uint64_t nonZero,
                                                      const uint8_t order[64]) {
  const int32_t d = coefficients[0];
  const int ds = magnitudeBits(d);
  out.put((uint32_t(dc->codeOf[ds]) << ds) | (valueBits(d) & ((1u << ds) - 1)), dc->sizeOf[ds] + ds);
  int last = 0;  // zigzag position of the previous non-zero coefficient
  while (nonZero != 0) {
    const int k = std::countr_zero(nonZero);
    nonZero &= nonZero - 1;
    int run = k - last - 1;
    last = k;
    while (run > 15) {
      out.put(ac->codeOf[0xF0], ac->sizeOf[0xF0]);
      run -= 16;
    }
    const int32_t c = coefficients[order[k]];
    const int s = 32 - std::countl_zero(uint32_t(c < 0 ? -c : c));  // c is not 0
    const int symbol = (run << 4) | s;
    out.put((uint32_t(ac->codeOf[symbol]) << s) | (valueBits(c) & ((1u << s) - 1)), ac->sizeOf[symbol] + s);
  }
  if (last != 63) out.put(ac->codeOf[0], ac->sizeOf[0]);
}

inline void encodeWithMask(const HuffTable* dc, const HuffTable* ac, const int16_t coefficients[64],
                           uint64_t nonZero, const uint8_t order[64]) {
  JpegBitWriter& w = jpegWriter;
  if (!w.overflow && uint32_t(w.end - w.next) >= kMaxBlockBytes) {
    LocalBits out{w.accumulator, w.bits, w.next};
    encodeWith(out, dc, ac, coefficients, nonZero, order);
    w.accumulator = out.accumulator;
    w.bits = out.bits;
    w.next = out.next;
  } else {
    CheckedBits out;
    encodeWith(out, dc, ac, coefficients, nonZero, order);
  }
}

// Bit i set when coefficient i is not 0, four 16-bit coefficients per 64-bit word: bit 15 of a
// lane is set when the lane is not 0, and one multiplication gathers the four bits (its partial
// products never share a bit, so nothing carries).
inline uint64_t naturalNonZero(const int16_t coefficients[64]) {
  uint64_t bits = 0;
  for (int w = 0; w < 16; ++w) {
    uint64_t t = 0;
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(&t, coefficients + 4 * w, 8);
    } else {
      for (int j = 0; j < 4; ++j) t |= uint64_t(uint16_t(coefficients[4 * w + j])) << (16 * j);
    }
    const uint64_t lanes = ((t & 0x7FFF7FFF7FFF7FFFull) + 0x7FFF7FFF7FFF7FFFull) | t;
    const uint64_t flags = (lanes >> 15) & 0x0001000100010001ull;
    bits |= ((flags * 0x1000200040008000ull) >> 60) << (4 * w);
  }
  return bits;
}

// The T.81 zigzag order (zigzagToNatural), as a constant for the tables below.
constexpr uint8_t kNaturalOfZigzag[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// kZigzagBits[b][v]: the zigzag-order bits of natural positions 8b .. 8b + 7 given as byte v.
struct ZigzagBits {
  uint64_t bits[8][256];
};
constexpr ZigzagBits makeZigzagBits() {
  uint8_t zigzagOf[64] = {};
  for (int k = 0; k < 64; ++k) zigzagOf[kNaturalOfZigzag[k]] = uint8_t(k);
  ZigzagBits t = {};
  for (int b = 0; b < 8; ++b)
    for (int v = 0; v < 256; ++v)
      for (int j = 0; j < 8; ++j)
        if (v >> j & 1) t.bits[b][v] |= uint64_t(1) << zigzagOf[8 * b + j];
  return t;
}
constexpr ZigzagBits kZigzagBits = makeZigzagBits();

inline uint64_t zigzagMask(uint64_t natural) {
  uint64_t out = 0;
  for (int b = 0; b < 8; ++b) out |= kZigzagBits.bits[b][(natural >> (8 * b)) & 0xFF];
  return out;
}

}  // namespace

void encodeBlock(const HuffTable* dc, const HuffTable* ac, const int16_t coefficients[64]) {
  static constexpr uint8_t kInOrder[64] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
                                           13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25,
                                           26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38,
                                           39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51,
                                           52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63};
  encodeWithMask(dc, ac, coefficients, naturalNonZero(coefficients) & ~uint64_t(1), kInOrder);
}

namespace {

// DC prediction and Huffman coding of one quantised natural-order block with its mask.
template <typename Writer>
__attribute__((always_inline)) inline void encodeQuantisedWith(Writer& out, int component, int16_t quantised[64],
                                                               uint64_t natural, const HuffTable* dc,
                                                               const HuffTable* ac) {
  // Only the non-zero coefficients are visited in zigzag order, so the block is not reordered:
  // a mask of them in natural order is turned into zigzag order by table look-ups.
  const uint64_t nonZero = zigzagMask(natural) & ~uint64_t(1);
  int16_t& predictor = jpegTables.dcPredictor[component];
  const int16_t dcValue = quantised[0];
  quantised[0] = int16_t(dcValue - predictor);
  predictor = dcValue;
  encodeWith(out, dc, ac, quantised, nonZero, kNaturalOfZigzag);
}

inline const HuffTable* dcTableOf(int component) { return jpegTables.dcTable[jpegTables.componentDc[component] % 3]; }
inline const HuffTable* acTableOf(int component) { return jpegTables.acTable[jpegTables.componentAc[component] % 3]; }

void encodeQuantised(int component, int16_t quantised[64], uint64_t natural) {
  JpegBitWriter& w = jpegWriter;
  if (!w.overflow && uint32_t(w.end - w.next) >= kMaxBlockBytes) {
    LocalBits out{w.accumulator, w.bits, w.next};
    encodeQuantisedWith(out, component, quantised, natural, dcTableOf(component), acTableOf(component));
    w.accumulator = out.accumulator;
    w.bits = out.bits;
    w.next = out.next;
  } else {
    CheckedBits out;
    encodeQuantisedWith(out, component, quantised, natural, dcTableOf(component), acTableOf(component));
  }
}

}  // namespace

void encodeBlockSamples(int component, const uint8_t* in, int stride) {
  int16_t quantised[64];
  const uint64_t natural =
      forwardDctQuantise(in, stride, reciprocals[jpegTables.componentQuant[component] % 3], quantised);
  encodeQuantised(component, quantised, natural);
}

void rowToPlanes(const uint8_t* pixels, int channels, int width, uint8_t* planes, uint32_t planeStride,
                 int row) {
  const uint32_t planeBytes = 8 * planeStride;
  const int padded = (width + 7) & ~7;
  uint8_t* y = planes + uint32_t(row) * planeStride;
  if (channels == 1) std::memcpy(y, pixels, uint32_t(width));
  else rgbToYcbcrPlanes(pixels, width, y, y + planeBytes, y + 2 * planeBytes);
  for (int c = 0; c < channels; ++c) {
    uint8_t* r = y + uint32_t(c) * planeBytes;
    std::memset(r + width, r[width - 1], uint32_t(padded - width));
  }
}

void bandToPlanes(const uint8_t* pixels, uint32_t rowStride, int channels, int width, int rows,
                  uint8_t* planes, uint32_t planeStride) {
  const uint32_t planeBytes = 8 * planeStride;
  const int padded = (width + 7) & ~7;
  for (int r = 0; r < rows; ++r) rowToPlanes(pixels + uint32_t(r) * rowStride, channels, width, planes, planeStride, r);
  for (int c = 0; c < channels; ++c) {
    uint8_t* plane = planes + uint32_t(c) * planeBytes;
    for (int r = rows; r < 8; ++r)
      std::memcpy(plane + uint32_t(r) * planeStride, plane + uint32_t(rows - 1) * planeStride, uint32_t(padded));
  }
}

void encodeBand(const uint8_t* planes, uint32_t planeStride, int components, int blocks) {
  const uint32_t planeBytes = 8 * planeStride;
  const HuffTable* dc[3] = {dcTableOf(0), dcTableOf(1), dcTableOf(2)};
  const HuffTable* ac[3] = {acTableOf(0), acTableOf(1), acTableOf(2)};
  int b = 0;
  // Two block positions at a time: the transforms of each component's pair run together, the
  // Huffman coding then follows the file's order, with the writer in registers while the buffer
  // has room for the largest blocks.
  alignas(16) int16_t quantised[3][2][64];
  uint64_t natural[3][2];
  JpegBitWriter& w = jpegWriter;
  for (; b + 2 <= blocks; b += 2) {
    for (int c = 0; c < components; ++c)
      forwardDctQuantisePair(planes + uint32_t(c) * planeBytes + uint32_t(b) * 8, int(planeStride),
                             reciprocals[jpegTables.componentQuant[c] % 3], quantised[c], natural[c]);
    if (!w.overflow && uint32_t(w.end - w.next) >= uint32_t(2 * components) * kMaxBlockBytes) {
      LocalBits out{w.accumulator, w.bits, w.next};
      for (int j = 0; j < 2; ++j)
        for (int c = 0; c < components; ++c)
          encodeQuantisedWith(out, c, quantised[c][j], natural[c][j], dc[c], ac[c]);
      w.accumulator = out.accumulator;
      w.bits = out.bits;
      w.next = out.next;
    } else {
      for (int j = 0; j < 2; ++j)
        for (int c = 0; c < components; ++c) encodeQuantised(c, quantised[c][j], natural[c][j]);
    }
  }
  for (; b < blocks; ++b)
    for (int c = 0; c < components; ++c)
      encodeBlockSamples(c, planes + uint32_t(c) * planeBytes + uint32_t(b) * 8, int(planeStride));
}
