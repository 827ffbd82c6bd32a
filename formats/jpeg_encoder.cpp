// Baseline JPEG encoding: quality tables, the bit writer, block preparation and Huffman emission.
// The writer keeps up to 63 pending bits in a 64-bit accumulator and emits them four bytes at a
// time, falling back to byte-by-byte output only for a 255 (stuffed) or near the buffer's end.
#include "formats/jpeg_encoder.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "formats/jpeg_decoder.h"
#include "formats/save_settings.h"
#include "store/error_code.h"

JpegBitWriter jpegWriter;

// The encoder is the hot loop of every JPEG save: full loop vectorisation for this file even in
// builds that optimise less elsewhere.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O3")
#endif

// The block arithmetic is built twice on x86-64, once for AVX2 (chosen at run time where the
// processor has it) and once for the baseline instruction set.
#if defined(__GNUC__) && defined(__x86_64__) && !defined(__clang__)
#define VM_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define VM_VECTOR_CLONES
#endif

namespace {

// Quantisation in single precision: for a = |c| + q / 2 below 4096 (DCT outputs of 8-bit samples
// stay under 2200), (a + 0.5) / q lies at least 0.5 / q away from an integer, far more than the
// float rounding error (under 0.0005 there), so truncation gives exactly a / q.
struct QuantStep {
  float inverse[64];  // 1 / q, natural order
  int32_t half[64];   // q / 2
};
QuantStep quantSteps[3];

void prepareQuantSteps() {
  for (int t = 0; t < 3; ++t)
    for (int i = 0; i < 64; ++i) {
      const int32_t q = std::max<int32_t>(1, jpegTables.quantTable[t][i]);
      quantSteps[t].inverse[i] = 1.0f / float(q);
      quantSteps[t].half[i] = q / 2;
    }
}

// The forward DCT of forwardDct (the same operations and roundings, rows first, so the results
// are identical), done on 8 rows (then 8 columns) at once: in[i] holds input i of each lane's
// 8-point transform, out[k] its output k.
constexpr int kConstBits = 13;
constexpr int kPass1Bits = 2;
constexpr int32_t F0_298 = 2446, F0_390 = 3196, F0_541 = 4433, F0_765 = 6270, F0_899 = 7373,
                  F1_175 = 9633, F1_501 = 12299, F1_847 = 15137, F1_961 = 16069, F2_053 = 16819,
                  F2_562 = 20995, F3_072 = 25172;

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
#if defined(__has_builtin) && __has_builtin(__builtin_shufflevector)
  // Pairs of 32-bit values, then of 64-bit pairs, then 128-bit halves.
  Lanes t[8], u[8];
  for (int p = 0; p < 8; p += 2) {
    t[p] = __builtin_shufflevector(in[p], in[p + 1], 0, 8, 1, 9, 4, 12, 5, 13);
    t[p + 1] = __builtin_shufflevector(in[p], in[p + 1], 2, 10, 3, 11, 6, 14, 7, 15);
  }
  for (int q = 0; q < 8; q += 4)
    for (int h = 0; h < 2; ++h) {
      u[q + 2 * h] = __builtin_shufflevector(t[q + h], t[q + h + 2], 0, 1, 8, 9, 4, 5, 12, 13);
      u[q + 2 * h + 1] = __builtin_shufflevector(t[q + h], t[q + h + 2], 2, 3, 10, 11, 6, 7, 14, 15);
    }
  for (int c = 0; c < 4; ++c) {
    out[c] = __builtin_shufflevector(u[c], u[c + 4], 0, 1, 2, 3, 8, 9, 10, 11);
    out[c + 4] = __builtin_shufflevector(u[c], u[c + 4], 4, 5, 6, 7, 12, 13, 14, 15);
  }
#else
  for (int i = 0; i < 8; ++i)
    for (int r = 0; r < 8; ++r) out[i][r] = in[r][i];
#endif
}

// 64 natural-order coefficients of the samples at in (row r at in + r * stride).
__attribute__((always_inline)) inline void fastForwardDct(const uint8_t* in, int stride, int32_t (&coefficients)[64]) {
  typedef uint8_t Bytes8 __attribute__((vector_size(8)));
  Lanes rows[8], lanes[8], work[8];
  for (int r = 0; r < 8; ++r) {
    Bytes8 b;
    std::memcpy(&b, in + r * stride, 8);
    rows[r] = __builtin_convertvector(b, Lanes) - 128;
  }
  transpose(rows, lanes);
  dctPass<true>(lanes, work);  // work[k][r]: output k of row r
  transpose(work, lanes);
  dctPass<false>(lanes, work);  // work[k][c]: coefficient (k, c)
  std::memcpy(coefficients, work, sizeof work);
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

// encodeBlock with the zigzag positions 1..63 of the non-zero coefficients given as bits.
// coefficients[order[k]] is the k-th coefficient in zigzag order.
inline void encodeWithMask(const HuffTable* dc, const HuffTable* ac, const int16_t coefficients[64],
                           uint64_t nonZero, const uint8_t order[64]) {
  const int32_t d = coefficients[0];
  const int ds = magnitudeBits(d);
  put((uint32_t(dc->codeOf[ds]) << ds) | (valueBits(d) & ((1u << ds) - 1)), dc->sizeOf[ds] + ds);
  int last = 0;  // zigzag position of the previous non-zero coefficient
  while (nonZero != 0) {
    const int k = std::countr_zero(nonZero);
    nonZero &= nonZero - 1;
    int run = k - last - 1;
    last = k;
    while (run > 15) {
      put(ac->codeOf[0xF0], ac->sizeOf[0xF0]);
      run -= 16;
    }
    const int32_t c = coefficients[order[k]];
    const int s = magnitudeBits(c);
    const int symbol = (run << 4) | s;
    put((uint32_t(ac->codeOf[symbol]) << s) | (valueBits(c) & ((1u << s) - 1)), ac->sizeOf[symbol] + s);
  }
  if (last != 63) put(ac->codeOf[0], ac->sizeOf[0]);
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

VM_VECTOR_CLONES void encodeBlockSamples(int component, const uint8_t* in, int stride) {
  int32_t natural[64];
  fastForwardDct(in, stride, natural);
  const QuantStep& step = quantSteps[jpegTables.componentQuant[component] % 3];
  const int32_t* c = natural;
  int16_t quantised[64];
  for (int i = 0; i < 64; ++i) {
    const int32_t magnitude = c[i] < 0 ? -c[i] : c[i];
    const int32_t q = int32_t((float(magnitude + step.half[i]) + 0.5f) * step.inverse[i]);
    quantised[i] = int16_t(c[i] < 0 ? -q : q);  // halves round away from zero
  }
  // Only the non-zero coefficients are visited in zigzag order, so the block is not reordered:
  // a mask of them in natural order is turned into zigzag order by table look-ups.
  const uint64_t nonZero = zigzagMask(naturalNonZero(quantised)) & ~uint64_t(1);
  int16_t& predictor = jpegTables.dcPredictor[component];
  const int16_t dcValue = quantised[0];
  quantised[0] = int16_t(dcValue - predictor);
  predictor = dcValue;
  encodeWithMask(jpegTables.dcTable[jpegTables.componentDc[component] % 3],
                 jpegTables.acTable[jpegTables.componentAc[component] % 3], quantised, nonZero,
                 kNaturalOfZigzag);
}

VM_VECTOR_CLONES void bandToPlanes(const uint8_t* pixels, uint32_t rowStride, int channels, int width,
                                   int rows, uint8_t* planes, uint32_t planeStride) {
  const uint32_t planeBytes = 8 * planeStride;
  const int padded = (width + 7) & ~7;
  for (int r = 0; r < rows; ++r) {
    const uint8_t* in = pixels + uint32_t(r) * rowStride;
    uint8_t* y = planes + uint32_t(r) * planeStride;
    if (channels == 1) {
      std::memcpy(y, in, uint32_t(width));
    } else {
      uint8_t* cb = y + planeBytes;
      uint8_t* cr = cb + planeBytes;
      for (int x = 0; x < width; ++x) {
        const int32_t red = in[3 * x], green = in[3 * x + 1], blue = in[3 * x + 2];
        y[x] = uint8_t((306 * red + 601 * green + 117 * blue + 512) >> 10);
        cb[x] = uint8_t((-173 * red - 339 * green + 512 * blue + 131072) >> 10);
        cr[x] = uint8_t((512 * red - 429 * green - 83 * blue + 131072) >> 10);
      }
    }
    for (int c = 0; c < channels; ++c) {
      uint8_t* row = y + uint32_t(c) * planeBytes;
      std::memset(row + width, row[width - 1], uint32_t(padded - width));
    }
  }
  for (int c = 0; c < channels; ++c) {
    uint8_t* plane = planes + uint32_t(c) * planeBytes;
    for (int r = rows; r < 8; ++r)
      std::memcpy(plane + uint32_t(r) * planeStride, plane + uint32_t(rows - 1) * planeStride, uint32_t(padded));
  }
}

void encodeBand(const uint8_t* planes, uint32_t planeStride, int components, int blocks) {
  const uint32_t planeBytes = 8 * planeStride;
  for (int b = 0; b < blocks; ++b)
    for (int c = 0; c < components; ++c)
      encodeBlockSamples(c, planes + uint32_t(c) * planeBytes + uint32_t(b) * 8, int(planeStride));
}
