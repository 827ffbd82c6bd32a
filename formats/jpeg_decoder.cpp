// Baseline JPEG entropy decoding. The bit reader keeps up to 64 bits; codes up to kHuffLookBits
// long are found by one look-up (with their value bits too, when those fit), longer ones by the
// maxCode walk of T.81 F.2.2.3. At a marker or the end of the data the reader pads with zero
// bits instead of reading on, and a block that needed any padding is bad data.
#include "formats/jpeg_decoder.h"

#include <cstring>

#include "store/error_code.h"

namespace {

// The bit reader's state in locals for the length of a block: the block's coefficient stores
// could otherwise alias the reader's counters in jpegTables and force them through memory.
struct Bits {
  const uint8_t* next;
  const uint8_t* end;
  uint64_t accumulator;
  int count;  // valid bits at the top of the accumulator
  int real;   // of which came from the data (the rest is zero padding)

  explicit Bits(const JpegTables& t)
      : next(t.readNext), end(t.readEnd), accumulator(t.readAccumulator), count(t.readBits),
        real(t.realBits) {}
  void store(JpegTables& t) const {
    t.readNext = next;
    t.readAccumulator = accumulator;
    t.readBits = count;
    t.realBits = real;
  }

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
        real += n;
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
          continue;
        }
        accumulator |= uint64_t(b) << (56 - count);
        count += 8;
        real += 8;
      } else {
        count += 8;
      }
    }
  }

  inline void consume(int n) {
    accumulator <<= n;
    count -= n;
    real -= n;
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
};

// The coefficients of the block being decoded by decodeBlockSamples; all zero between blocks.
int32_t coefficientBlock[64];

inline bool fail() {
  errorCode = ErrJpegData;
  return false;
}

// Decodes one block; Sink receives (zigzag position, value) for every non-zero coefficient
// after the DC term. Returns the DC value (predictor added) through dc.
template <typename Sink>
inline bool decodeBlockWith(const HuffTable* dcTable, const HuffTable* acTable,
                            int16_t& predictor, int16_t& dc, Sink&& sink) {
  JpegTables& t = jpegTables;
  Bits b(t);
  // 57 bits or more after a fill: a DC code and its value (at most 16 + 15 bits), or an AC
  // coefficient, always fit; the AC loop fills again once fewer than 32 remain.
  b.fill();
  int32_t v = 0;
  int32_t e = dcTable->lookValue[b.peek()];
  if (e != 0 && (e & 0xF00) == 0) {
    b.consume(e & 0xFF);
    v = e >> 16;
  } else {
    int s = b.symbol(dcTable);
    if (s < 0 || s > 15) return fail();
    if (s > 0) v = b.receiveExtend(s);
  }
  for (int k = 1; k < 64;) {
    if (b.count < 32) b.fill();
    e = acTable->lookValue[b.peek()];
    if (e != 0) {
      // Run, size and value in one look-up.
      k += (e >> 8) & 15;
      if (k > 63) return fail();
      b.consume(e & 0xFF);
      sink(k, e >> 16);
      ++k;
      continue;
    }
    int rs = b.symbol(acTable);
    if (rs < 0) return fail();
    int r = rs >> 4;
    int s = rs & 15;
    if (s != 0) {
      k += r;
      if (k > 63) return fail();
      sink(k, b.receiveExtend(s));
      ++k;
    } else if (r == 15) {
      k += 16;
      if (k > 64) return fail();
    } else {
      break;
    }
  }
  b.store(t);
  if (b.real < 0) return fail();  // the block ran into a marker or off the data
  dc = int16_t(predictor + v);
  predictor = dc;
  return true;
}

}  // namespace

void resetEntropy(const uint8_t* data, uint32_t length) {
  JpegTables& t = jpegTables;
  t.readNext = data;
  t.readEnd = data + length;
  t.readAccumulator = 0;
  t.readBits = 0;
  t.realBits = 0;
  t.writeNext = const_cast<uint8_t*>(data);
  t.writeEnd = const_cast<uint8_t*>(data) + length;
  t.writeAccumulator = 0;
  t.writeBits = 0;
  for (int16_t& p : t.dcPredictor) p = 0;
  errorCode = 0;
}

void rebaseEntropy(const uint8_t* next, const uint8_t* end) {
  JpegTables& t = jpegTables;
  t.readNext = next;
  t.readEnd = end;
  // Padding put in for want of bytes goes: the bytes may be there now. (Padding bits are
  // zero, so dropping them leaves the accumulator clean below the real bits.)
  if (t.realBits >= 0) t.readBits = t.realBits;
}

bool entropyUsedUp() {
  const JpegTables& t = jpegTables;
  return t.realBits >= 0 && t.realBits < 8;
}

bool takeRestartMarker() {
  JpegTables& t = jpegTables;
  if (t.realBits < 0 || t.realBits >= 8) return fail();
  const uint8_t* p = t.readNext;
  if (t.readEnd - p < 2 || p[0] != 0xFF || p[1] < 0xD0 || p[1] > 0xD7) return fail();
  t.readNext = p + 2;
  t.readAccumulator = 0;
  t.readBits = 0;
  t.realBits = 0;
  for (int16_t& pr : t.dcPredictor) pr = 0;
  return true;
}

bool decodeBlock(const HuffTable* dc, const HuffTable* ac, int16_t& predictor,
                 int16_t coefficients[64]) {
  for (int i = 0; i < 64; ++i) coefficients[i] = 0;
  if (dc == nullptr || ac == nullptr) return fail();
  return decodeBlockWith(dc, ac, predictor, coefficients[0],
                         [&](int k, int32_t v) { coefficients[k] = int16_t(v); });
}

bool decodeBlockSamples(int component, uint8_t* out, int stride) {
  JpegTables& t = jpegTables;
  if (component < 0 || component > 2) return fail();
  const HuffTable* dc = t.dcTable[t.componentDc[component] % 3];
  const HuffTable* ac = t.acTable[t.componentAc[component] % 3];
  if (dc == nullptr || ac == nullptr || t.componentQuant[component] > 2) return fail();
  const uint8_t* q = t.quantTable[t.componentQuant[component]];

  // Dequantised straight into natural order, into a block that is all zero between calls: only
  // the entries a block touched are cleared again (cheaper than clearing all 64 each time).
  int32_t* block = coefficientBlock;
  uint8_t touched[64];
  int touchedCount = 0;
  int16_t dcValue = 0;
  bool ok = decodeBlockWith(dc, ac, t.dcPredictor[component], dcValue, [&](int k, int32_t v) {
    int n = zigzagToNatural[k];
    block[n] = v * q[n];
    touched[touchedCount++] = uint8_t(n);  // k only grows: at most 63 entries
  });
  if (touchedCount == 0) {
    if (!ok) return false;
    // A flat block: the inverse transform of a lone DC term, clamped and rounded the same way.
    int32_t c = int32_t(dcValue) * q[0];
    c = c > 4095 ? 4095 : c < -4095 ? -4095 : c;
    int32_t v = ((c + 4) >> 3) + 128;
    uint8_t sample = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
    for (int r = 0; r < 8; ++r) std::memset(out + r * stride, sample, 8);
    return true;
  }
  if (ok) {
    block[0] = int32_t(dcValue) * q[0];
    inverseDct(block, out, stride);
    block[0] = 0;
  }
  for (int i = 0; i < touchedCount; ++i) block[touched[i]] = 0;
  return ok;
}
