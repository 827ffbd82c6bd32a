// Baseline JPEG entropy decoding. The bit reader keeps up to 64 bits; codes up to kHuffLookBits
// long are found by one look-up (with their value bits too, when those fit), longer ones by the
// maxCode walk of T.81 F.2.2.3. At a marker or the end of the data the reader pads with zero
// bits instead of reading on, and a block that needed any padding is bad data.
#include "formats/jpeg_decoder.h"

#include <cstring>

#include "store/error_code.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

inline bool fail() {
  errorCode = ErrJpegData;
  return false;
}

// A block's DC difference, by one look-up when the table holds the code and its bits together.
inline bool decodeDcDifference(EntropyBits& b, const HuffTable* dcTable, int32_t& v) {
  v = 0;
  const int32_t e = dcTable->lookValue[b.peek()];
  if (e != 0 && (e & 0xF00) == 0) {
    b.consume(e & 0xFF);
    v = e >> 16;
    return true;
  }
  const int s = b.symbol(dcTable);
  if (s < 0 || s > 15) return false;
  if (s > 0) v = b.receiveExtend(s);
  return true;
}

// Decodes one block; Sink receives (zigzag position, value) for every non-zero coefficient
// after the DC term. Returns the DC value (predictor added) through dc.
template <typename Sink>
inline bool decodeBlockWith(const HuffTable* dcTable, const HuffTable* acTable,
                            int16_t& predictor, int16_t& dc, Sink&& sink) {
  JpegTables& t = jpegTables;
  EntropyBits b(t);
  // 57 bits or more after a fill: a DC code and its value (at most 16 + 15 bits), or an AC
  // coefficient, always fit; the AC loop fills again once fewer than 32 remain.
  b.fill();
  int32_t v;
  if (!decodeDcDifference(b, dcTable, v)) return fail();
  int32_t e;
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
  if (b.real() < 0) return fail();  // the block ran into a marker or off the data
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
  // Fill bytes (255) may come before the marker.
  while (t.readEnd - p >= 2 && p[0] == 0xFF && p[1] == 0xFF) ++p;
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
  const HuffTable* dcTable = t.dcTable[t.componentDc[component] % 3];
  const HuffTable* acTable = t.acTable[t.componentAc[component] % 3];
  if (dcTable == nullptr || acTable == nullptr || t.componentQuant[component] > 2) return fail();
  const uint8_t* q = t.quantTable[t.componentQuant[component]];

  // decodeBlockWith written out for this one use, with the coefficients dequantised straight
  // into natural order in a block on the stack (what keeps the loop's counters in registers).
  // Products of 8-bit pictures stay far inside 16 bits; those of damaged data wrap around.
  alignas(16) int16_t block[64];
#if defined(__SSE2__)
  // Eight stores written out: as a loop or memset the compiler clears so small a block with a
  // string instruction, which costs more than the rest of a typical block's decoding.
  {
    __m128i* p = reinterpret_cast<__m128i*>(block);
    const __m128i zero = _mm_setzero_si128();
    _mm_store_si128(p, zero);
    _mm_store_si128(p + 1, zero);
    _mm_store_si128(p + 2, zero);
    _mm_store_si128(p + 3, zero);
    _mm_store_si128(p + 4, zero);
    _mm_store_si128(p + 5, zero);
    _mm_store_si128(p + 6, zero);
    _mm_store_si128(p + 7, zero);
  }
#else
  std::memset(block, 0, sizeof block);
#endif
  EntropyBits b(t);
  b.fill();
  int32_t v;
  if (!decodeDcDifference(b, dcTable, v)) return fail();
  int32_t e;
  int k = 1;
  while (k < 64) {
    // A look-up takes at most kHuffLookBits: filling only when fewer are left halves the
    // fills, and with them the mispredicted branches to them.
    if (b.count < kHuffLookBits) b.fill();
    e = acTable->lookValue[b.peek()];
    if (e != 0) {
      // Run, size and value in one look-up.
      k += (e >> 8) & 15;
      if (k > 63) return fail();
      b.consume(e & 0xFF);
      const int n = zigzagToNatural[k];
      block[n] = int16_t((e >> 16) * q[n]);
      ++k;
      continue;
    }
    if (b.count < 31) b.fill();  // a code of up to 16 bits and up to 15 value bits
    const int rs = b.symbol(acTable);
    if (rs < 0) return fail();
    const int r = rs >> 4, size = rs & 15;
    if (size != 0) {
      k += r;
      if (k > 63) return fail();
      const int n = zigzagToNatural[k];
      block[n] = int16_t(b.receiveExtend(size) * q[n]);
      ++k;
    } else if (r == 15) {
      k += 16;
      if (k > 64) return fail();
    } else {
      break;
    }
  }
  b.store(t);
  if (b.real() < 0) return fail();  // the block ran into a marker or off the data
  const int16_t dcValue = int16_t(t.dcPredictor[component] + v);
  t.dcPredictor[component] = dcValue;

  const int32_t c = int32_t(dcValue) * q[0];
  if (k == 1) {
    // An end of block straight after the DC term: a flat block, the inverse transform of a
    // lone DC term clamped and rounded the same way.
    const int32_t level = (((c > 4095 ? 4095 : c < -4095 ? -4095 : c) + 4) >> 3) + 128;
    const uint8_t sample = uint8_t(level < 0 ? 0 : level > 255 ? 255 : level);
    for (int r = 0; r < 8; ++r) std::memset(out + r * stride, sample, 8);
    return true;
  }
  // (The DC product saturates: one clamp gives flat and textured blocks the same levels.)
  block[0] = int16_t(c > 32767 ? 32767 : c < -32768 ? -32768 : c);
  inverseDct16(block, out, stride);
  return true;
}

// n pixels of one row from the band's Y, Cb and Cr rows, each sample of a plane repeated over
// 1 << shift[c] pixels across: planes narrower than the row are widened into short runs first,
// so that the conversion itself runs over plain rows.
void planesToPixels(uint8_t* o, const uint8_t* py, const uint8_t* pcb, const uint8_t* pcr, int n,
                    const int shift[3], bool rgb) {
  constexpr int kRun = 512;
  uint8_t wide[3][kRun];
  const uint8_t* in[3] = {py, pcb, pcr};
  for (int at = 0; at < n; at += kRun) {
    const int m = n - at < kRun ? n - at : kRun;
    const uint8_t* row[3];
    for (int c = 0; c < 3; ++c) {
      const int sh = shift[c];
      if (sh == 0) {
        row[c] = in[c] + at;
        continue;
      }
      const uint8_t* __restrict src = in[c];
      uint8_t* __restrict dst = wide[c];
      if (sh == 1) {
        // at is even (kRun is), so the pairs line up with the source samples.
        const uint8_t* s = src + (at >> 1);
        for (int i = 0; i < (m + 1) / 2; ++i) dst[2 * i] = dst[2 * i + 1] = s[i];
      } else {
        for (int i = 0; i < m; ++i) dst[i] = src[(at + i) >> sh];
      }
      row[c] = dst;
    }
    uint8_t* out = o + size_t(at) * 3;
    if (!rgb) {
      ycbcrPlanesToRgb(out, row[0], row[1], row[2], m);
    } else {
      for (int i = 0; i < m; ++i) {
        out[3 * i] = row[0][i];
        out[3 * i + 1] = row[1][i];
        out[3 * i + 2] = row[2][i];
      }
    }
  }
}
