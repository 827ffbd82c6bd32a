// The per-row rules of the neighbourhood engine. Every rule reads the window copies only and
// writes the image's own row, so output never feeds back into later rows. Inner loops run over
// whole rows with the coefficient fixed, which keeps them free of calls and easy to vectorise.
#include "ops/filter_rules.h"

#include <algorithm>
#include <cstdlib>

namespace {

// Quotient truncated toward zero and clamped to 0..255: non-positive sums give 0, sums at or
// above 255 x divisor give 255. Between them the single-precision quotient truncates exactly:
// the sum is below 2^24, and a quotient below 256 lies at least 1/divisor (> 2^-16) from the
// next integer, more than the division's rounding error.
inline uint8_t quotientClamp(int32_t s, int32_t limit, float divisor) {
  if (s <= 0) return 0;
  if (s >= limit) return 255;
  return uint8_t(int32_t(float(s) / divisor));
}

// Whether every weighted sum of the kernel stays within 16 bits.
bool fitsShort(const RuleSetup& s) {
  int32_t high = s.bias, low = s.bias;
  for (int i = 0; i < s.n * s.n; ++i) (s.kernel[i] > 0 ? high : low) += 255 * s.kernel[i];
  return high <= 32767 && low >= -32768;
}

// Rule 0 and the first half of rule 7: the weighted sums of the row into acc, one pass per
// non-zero coefficient. Narrow sums run in 16-bit lanes, twice as many per instruction.
template <class Sum>
void accumulateAs(const RuleSetup& s, const uint8_t* const* rows, Sum* __restrict acc, int count) {
  std::fill(acc, acc + count, Sum(s.bias));
  for (int i = 0; i < s.n; ++i) {
    const int16_t* k = s.kernel + i * s.n;
    for (int j = 0; j < s.n; ++j) {
      const Sum w = Sum(k[j]);
      if (w == 0) continue;
      const uint8_t* __restrict src = rows[i] + j;
      for (int t = 0; t < count; ++t) acc[t] = Sum(acc[t] + w * Sum(src[t]));
    }
  }
}

template <class Sum>
void quotients(const RuleSetup& s, const Sum* __restrict acc, uint8_t* __restrict out, int count) {
  const int32_t limit = int32_t(255 * s.divisor);
  const float divisor = float(s.divisor);
  for (int t = 0; t < count; ++t) out[t] = quotientClamp(acc[t], limit, divisor);
}

void convolveRow(const RuleSetup& s, const uint8_t* const* rows, uint8_t* out, int count) {
  if (s.shortSums) {
    int16_t* acc = reinterpret_cast<int16_t*>(s.acc);
    accumulateAs(s, rows, acc, count);
    quotients(s, acc, out, count);
  } else {
    accumulateAs(s, rows, s.acc, count);
    quotients(s, s.acc, out, count);
  }
}

void gatedConvolveRow(const RuleSetup& s, const uint8_t* const* rows, uint8_t* out, int count) {
  accumulateAs(s, rows, s.acc, count);
  const int32_t limit = int32_t(255 * s.divisor);
  const float divisor = float(s.divisor);
  for (int t = 0; t < count; ++t) {
    if (s.gate != 0) {
      int lo = 255, hi = 0;
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
          const int v = rows[i][t + j];
          lo = std::min(lo, v);
          hi = std::max(hi, v);
        }
      const int range = hi - lo;
      if ((s.gate > 0 && range > s.gate) || (s.gate < 0 && range < -s.gate)) continue;
    }
    out[t] = quotientClamp(s.acc[t], limit, divisor);
  }
}

void dragnetRow(const RuleSetup& s, const uint8_t* const* rows, uint8_t* out, int count) {
  const int16_t* k = s.kernel;
  const int32_t limit = int32_t(255 * s.divisor);
  for (int t = 0; t < count; ++t) {
    const int c = rows[1][t + 1];
    int32_t sum = s.bias + int32_t(k[4]) * c;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        if (i == 1 && j == 1) continue;
        const int w = k[i * 3 + j];
        if (w == 0) continue;
        const int v = rows[i][t + j];
        sum += (w * v) / (std::abs(c - v) + 1);
      }
    out[t] = quotientClamp(sum, limit, float(s.divisor));
  }
}

void unspikeRow(const RuleSetup& s, const uint8_t* const* rows, uint8_t* out, int count) {
  const int a = s.param;
  if (a == 0) return;
  const uint8_t *r0 = rows[0], *r1 = rows[1], *r2 = rows[2];
  for (int t = 0; t < count; ++t) {
    const int sum = r0[t] + r0[t + 1] + r0[t + 2] + r1[t] + r1[t + 2] + r2[t] + r2[t + 1] + r2[t + 2];
    const int mean = sum / 8;
    const int c = r1[t + 1];
    if ((a > 0 && c > mean + a) || (a < 0 && c < mean + a)) out[t] = uint8_t(mean);
  }
}

// Rule 4 writes from column 1: out here is the row at column 1, count = width - 2.
void robertsRow(const uint8_t* const* rows, uint8_t* out, int count) {
  const uint8_t *top = rows[0], *bottom = rows[1];
  for (int t = 0; t < count; ++t) {
    const int a = std::abs(int(top[t]) - int(bottom[t + 1]));
    const int b = std::abs(int(top[t + 1]) - int(bottom[t]));
    out[t] = uint8_t(std::max(a, b));
  }
}

// Truncated square roots of 0 .. 65024 (larger squares clamp to 255).
struct RootTable {
  uint8_t root[65025];
  RootTable() {
    int r = 0;
    for (int q = 0; q < 65025; ++q) {
      while ((r + 1) * (r + 1) <= q) ++r;
      root[q] = uint8_t(r);
    }
  }
};
const RootTable rootTable;

void edgeRoutineRow(const RuleSetup& s, const uint8_t* const* rows, uint8_t* out, int count) {
  const uint8_t *r0 = rows[0], *r1 = rows[1], *r2 = rows[2];
  const int side = s.edge == 0 ? 2 : 1;  // Sobel weighs the middle terms twice
  for (int t = 0; t < count; ++t) {
    const int nw = r0[t], ne = r0[t + 2];
    const int w = r1[t], c = r1[t + 1], e = r1[t + 2];
    const int sw = r2[t], so = r2[t + 1], se = r2[t + 2];
    const int gx = side * (e - w) + (ne - nw) + (se - sw);
    const int gy = side * (so - c) + (nw + ne) - (sw + se);
    const int q = gx * gx + gy * gy;
    out[t] = q >= 65025 ? 255 : rootTable.root[q];
  }
}

// Column sums first: three rows (the inner ring's columns) and five (the whole window); the
// ring sums are then differences of window sums. All below 16 bits.
void undotRow(const RuleSetup& s, const uint8_t* const* rows, uint8_t* __restrict out, int count) {
  uint16_t* __restrict three = reinterpret_cast<uint16_t*>(s.acc);
  uint16_t* __restrict five = three + count + 4;
  const uint8_t *r0 = rows[0], *r1 = rows[1], *r2 = rows[2], *r3 = rows[3], *r4 = rows[4];
  for (int t = 0; t < count + 4; ++t) {
    three[t] = uint16_t(r1[t] + r2[t] + r3[t]);
    five[t] = uint16_t(three[t] + r0[t] + r4[t]);
  }
  for (int t = 0; t < count; ++t) {
    const int square = three[t + 1] + three[t + 2] + three[t + 3];
    const int whole = five[t] + five[t + 1] + five[t + 2] + five[t + 3] + five[t + 4];
    const int inner = square - r2[t + 2];
    const int outer = whole - square;
    if (inner == 8 * 255 || (outer == 16 * 255 && inner != 0)) out[t] = 255;
  }
}

// Rule 8. The neighbours in the order N, NE, E, SE, S, SW, W, NW; black is 0.
int16_t thinRow(const RuleSetup& s, const uint8_t* const* rows, uint8_t* out, int count) {
  int16_t changed = 0;
  for (int t = 0; t < count; ++t) {
    if (rows[1][t + 1] != 0) {
      out[t] = 255;
      continue;
    }
    out[t] = 0;
    const bool b[8] = {rows[0][t + 1] == 0, rows[0][t + 2] == 0, rows[1][t + 2] == 0,
                       rows[2][t + 2] == 0, rows[2][t + 1] == 0, rows[2][t] == 0,
                       rows[1][t] == 0,     rows[0][t] == 0};
    int blacks = 0, crossings = 0;
    for (int i = 0; i < 8; ++i) {
      blacks += b[i];
      if (!b[i] && b[(i + 1) & 7]) ++crossings;
    }
    if (blacks < 2 || blacks > 6 || crossings != 1) continue;
    const bool north = b[0], east = b[2], south = b[4], west = b[6];
    const bool keep = s.param == 1 ? (east && south && (north || west))
                                   : (north && west && (east || south));
    if (!keep) {
      out[t] = 255;
      changed = 1;
    }
  }
  return changed;
}

void joinRow(const uint8_t* const* rows, uint8_t* out, int count) {
  for (int t = 0; t < count; ++t) {
    const bool nw = rows[0][t] == 0, n = rows[0][t + 1] == 0, ne = rows[0][t + 2] == 0;
    const bool w = rows[1][t] == 0, e = rows[1][t + 2] == 0;
    const bool sw = rows[2][t] == 0, s = rows[2][t + 1] == 0, se = rows[2][t + 2] == 0;
    if ((sw && !w && !s && (n || ne || e)) || (s && !w && !e && (nw || n || ne)) ||
        (se && !e && !s && (w || nw || n)) || (w && e))
      out[t] = 0;
  }
}

// Rule 12: the running minimum or maximum is kept in the output row itself.
void morphologyRow(const RuleSetup& s, const uint8_t* const* rows, uint8_t* __restrict out,
                   int count) {
  const bool maximum = s.param > 0;
  std::fill(out, out + count, uint8_t(maximum ? 0 : 255));
  for (int i = 0; i < s.n; ++i)
    for (int j = 0; j < s.n; ++j) {
      if (!s.element[i * s.n + j]) continue;
      const uint8_t* __restrict src = rows[i] + j;
      if (maximum)
        for (int t = 0; t < count; ++t) out[t] = std::max(out[t], src[t]);
      else
        for (int t = 0; t < count; ++t) out[t] = std::min(out[t], src[t]);
    }
}

// Elements as row strings: 3 the plus, 5 the square without corners, 7 and 9 the discs drawn
// out cell by cell; 11 a disc of radius 5 (x^2 + y^2 <= 25), in line with the 9 x 9 one.
struct ElementTables {
  uint8_t cells[5][121] = {};
  ElementTables() {
    static const char* const kSeven[7] = {"0011100", "0111110", "1111111", "1111111",
                                          "1111111", "0111110", "0011100"};
    static const char* const kNine[9] = {"000010000", "001111100", "011111110",
                                         "011111110", "111111111", "011111110",
                                         "011111110", "001111100", "000010000"};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) cells[0][i * 3 + j] = (i == 1 || j == 1);
    for (int i = 0; i < 5; ++i)
      for (int j = 0; j < 5; ++j) cells[1][i * 5 + j] = !((i == 0 || i == 4) && (j == 0 || j == 4));
    for (int i = 0; i < 7; ++i)
      for (int j = 0; j < 7; ++j) cells[2][i * 7 + j] = kSeven[i][j] == '1';
    for (int i = 0; i < 9; ++i)
      for (int j = 0; j < 9; ++j) cells[3][i * 9 + j] = kNine[i][j] == '1';
    for (int i = 0; i < 11; ++i)
      for (int j = 0; j < 11; ++j) cells[4][i * 11 + j] = (i - 5) * (i - 5) + (j - 5) * (j - 5) <= 25;
  }
};

}  // namespace

void prepareRuleSetup(RuleSetup& setup) {
  if (setup.divisor == 0) setup.divisor = 1;
  setup.shortSums = setup.kernel != nullptr && fitsShort(setup);
}

const uint8_t* structuringElement(int n) {
  static const ElementTables tables;
  if (n < 3 || n > 11 || (n & 1) == 0) return nullptr;
  return tables.cells[(n - 3) / 2];
}

int16_t runRuleRow(const RuleSetup& s, const uint8_t* const* rows, uint8_t* out, int width) {
  if (s.rule == 4) {
    if (width >= 3) robertsRow(rows, out + 1, width - 2);
    return 0;
  }
  const int m = s.n / 2;
  const int count = width - 2 * m;
  if (count <= 0) return 0;
  uint8_t* dest = out + m;
  switch (s.rule) {
    case 0: convolveRow(s, rows, dest, count); break;
    case 2: unspikeRow(s, rows, dest, count); break;
    case 3: dragnetRow(s, rows, dest, count); break;
    case 7: gatedConvolveRow(s, rows, dest, count); break;
    case 8: return thinRow(s, rows, dest, count);
    case 9: undotRow(s, rows, dest, count); break;
    case 10: joinRow(rows, dest, count); break;
    case 12: morphologyRow(s, rows, dest, count); break;
    case 31: edgeRoutineRow(s, rows, dest, count); break;
    default: break;
  }
  return 0;
}
