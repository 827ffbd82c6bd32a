// Baseline JPEG entropy decoding. The bit reader keeps up to 64 bits; codes up to kHuffLookBits
// long are found by one look-up, longer ones by the maxCode walk of T.81 F.2.2.3. At a marker or
// the end of the data the reader pads with zero bits instead of reading on, and a block that
// needed any padding is bad data.
#include "formats/jpeg_decoder.h"

#include "store/error_code.h"

namespace {

inline void fill(JpegTables& t) {
  while (t.readBits <= 56) {
    const uint8_t* p = t.readNext;
    if (p < t.readEnd) {
      uint8_t b = *p;
      if (b != 0xFF) {
        t.readNext = p + 1;
      } else if (p + 1 < t.readEnd && p[1] == 0) {
        t.readNext = p + 2;  // a stuffed 255
      } else {
        // A marker (or a 255 cut off at the end): never read into it.
        t.readBits += 8;
        continue;
      }
      t.readAccumulator |= uint64_t(b) << (56 - t.readBits);
      t.readBits += 8;
      t.realBits += 8;
    } else {
      t.readBits += 8;
    }
  }
}

inline void consume(JpegTables& t, int n) {
  t.readAccumulator <<= n;
  t.readBits -= n;
  t.realBits -= n;
}

// The next Huffman symbol, or -1 when no code of 16 bits or less matches. At least 16 bits
// must be in the accumulator.
inline int decodeSymbol(JpegTables& t, const HuffTable* table) {
  unsigned prefix = unsigned(t.readAccumulator >> (64 - kHuffLookBits));
  int length = table->lookLength[prefix];
  if (length != 0) {
    consume(t, length);
    return table->lookSymbol[prefix];
  }
  length = kHuffLookBits + 1;
  int32_t code = int32_t(t.readAccumulator >> (64 - length));
  while (code > table->maxCode[length]) {
    if (++length > 16) return -1;
    code = int32_t(t.readAccumulator >> (64 - length));
  }
  consume(t, length);
  return table->huffVal[table->valPtr[length] + code - table->minCode[length]];
}

// Receives s bits (1..15; at least s in the accumulator) and extends them to a signed value.
inline int32_t receiveExtend(JpegTables& t, int s) {
  int32_t v = int32_t(t.readAccumulator >> (64 - s));
  consume(t, s);
  if (v < (1 << (s - 1))) v += 1 - (1 << s);
  return v;
}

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
  if (t.readBits < 32) fill(t);
  int s = decodeSymbol(t, dcTable);
  if (s < 0 || s > 15) return fail();
  int32_t v = 0;
  if (s > 0) v = receiveExtend(t, s);
  for (int k = 1; k < 64;) {
    if (t.readBits < 32) fill(t);
    int rs = decodeSymbol(t, acTable);
    if (rs < 0) return fail();
    int r = rs >> 4;
    s = rs & 15;
    if (s != 0) {
      k += r;
      if (k > 63) return fail();
      sink(k, receiveExtend(t, s));
      ++k;
    } else if (r == 15) {
      k += 16;
      if (k > 64) return fail();
    } else {
      break;
    }
  }
  if (t.realBits < 0) return fail();  // the block ran into a marker or off the data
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

  // Dequantised straight into natural order; only the touched entries need clearing later.
  int32_t block[64] = {};
  bool acSeen = false;
  int16_t dcValue = 0;
  bool ok = decodeBlockWith(dc, ac, t.dcPredictor[component], dcValue, [&](int k, int32_t v) {
    int n = zigzagToNatural[k];
    block[n] = v * q[n];
    acSeen = true;
  });
  if (!ok) return false;
  int32_t dcCoefficient = int32_t(dcValue) * q[0];
  if (!acSeen) {
    // A flat block: the inverse transform of a lone DC term, clamped and rounded the same way.
    int32_t c = dcCoefficient > 4095 ? 4095 : dcCoefficient < -4095 ? -4095 : dcCoefficient;
    int32_t v = ((c + 4) >> 3) + 128;
    uint8_t sample = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
    for (int r = 0; r < 8; ++r)
      for (int i = 0; i < 8; ++i) out[r * stride + i] = sample;
    return true;
  }
  block[0] = dcCoefficient;
  inverseDct(block, out, stride);
  return true;
}
