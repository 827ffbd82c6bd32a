// The shared kernels of the image commands: progress bar state, tone tables, plane copies,
// crop/paste, type conversion and the neighbourhood engine. Every kernel walks rows through
// the image's window and flushes each image it touched before it returns.
#include "ops/framework.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "ops/filter_rules.h"
#include "store/conventional.h"
#include "store/progress.h"

ProgressState progressState;
bool progressSuppressed = false;
EdgeOperator edgeOperator = SobelOperator;
int16_t kernelBias = 0;
uint16_t kernelDivisor = 1;
int16_t rangeGate = 0;

namespace {

// ---- Progress ---------------------------------------------------------------------------------

ProgressBarHooks barHooks;
ProgressKeyHooks keyHooks;

void flushKeys() {
  if (keyHooks.flushKeys) keyHooks.flushKeys();
}

void closeBar() {
  if (!progressState.barOpen) return;
  if (barHooks.close) barHooks.close();
  progressState.barOpen = false;
  progressState.barWidth = 0;
}

void barStart(int32_t total) {
  flushKeys();
  progressState.abortRequested = false;
  if (progressSuppressed) return;
  if (progressState.barOpen) {
    if (barHooks.clear) barHooks.clear();
    progressState.count = 0;
    if (total > 0) progressState.total = total;
  } else if (total > 0) {
    // Without a screen the bar is only its count; its width is then 0.
    progressState.barWidth = barHooks.open ? std::max(0, barHooks.open()) : 0;
    progressState.barOpen = true;
    progressState.count = 0;
    progressState.total = total;
  }
}

bool barStep(int32_t n) {
  ProgressState& p = progressState;
  if (p.barOpen && !progressSuppressed) {
    if (p.count + n >= p.total) {
      // The bar starts again from empty.
      p.count = 0;
      if (barHooks.clear) barHooks.clear();
    } else if (n > 0) {
      int32_t from = 0, to = 0;
      progressSpan(p.count, n, p.total, p.barWidth, from, to);
      if (to > from && barHooks.drawColumns) barHooks.drawColumns(from, to);
      p.count += n;
    }
  }
  if (p.abortRequested) return true;
  const int key = keyHooks.readKey ? keyHooks.readKey() : 0;
  if (key == EscKey) {
    p.abortRequested = true;
    return true;
  }
  return false;
}

void barEnd() {
  flushKeys();
  progressState.abortRequested = false;
  closeBar();
}

bool barTakeAbort() {
  if (!progressState.abortRequested) return false;
  closeBar();
  progressState.abortRequested = false;
  return true;
}

// ---- Row walks --------------------------------------------------------------------------------

// Calls f(firstRowPointer, rowCount) for consecutive bands of rows covering the image, through
// the largest window the far heap allows. Marks each band dirty when the pass writes.
template <class F>
bool walkBands(Image* image, bool writes, F&& f) {
  bool ok = true;
  for (int row = 0; row < image->height;) {
    uint8_t* band = loadRows(image, row, 1, LoadFull);
    if (band == nullptr) band = loadRows(image, row, 1, LoadExact);
    if (band == nullptr) {
      ok = false;
      break;
    }
    const int rows = std::max(1, int(image->bufferRows));
    f(band, rows);
    if (writes) markRowsDirty(image);
    row += rows;
  }
  return flushImage(image) && ok;
}

// Calls f(sourceRow, targetRow) for every row of two images of the same height.
template <class F>
bool walkPairs(Image* source, Image* target, F&& f) {
  bool ok = true;
  for (int y = 0; y < target->height; ++y) {
    const uint8_t* src = rowPointer(source, y);
    uint8_t* dst = src ? rowPointer(target, y) : nullptr;
    if (dst == nullptr) {
      ok = false;
      break;
    }
    f(src, dst);
    markRowsDirty(target);
  }
  const bool sourceOk = flushImage(source);
  const bool targetOk = flushImage(target);
  return ok && sourceOk && targetOk;
}

bool tonalType(const Image* image) { return image && image->type >= Grey && image->type <= ColourOverlay; }
bool greyType(int type) { return type == Grey || type == GreyOverlay; }
bool colourType(int type) { return type == Colour || type == ColourOverlay; }
bool hasOverlay(int type) { return type == GreyOverlay || type == ColourOverlay; }

}  // namespace

void installProgressBar(const ProgressBarHooks& bar, const ProgressKeyHooks& keys) {
  barHooks = bar;
  keyHooks = keys;
  progressState = ProgressState{};
  ProgressHooks hooks;
  hooks.start = barStart;
  hooks.step = barStep;
  hooks.end = barEnd;
  hooks.takeAbort = barTakeAbort;
  installProgressHooks(hooks);
}

void removeProgressBar() {
  closeBar();
  installProgressHooks(ProgressHooks{});
  barHooks = ProgressBarHooks{};
  keyHooks = ProgressKeyHooks{};
  progressState = ProgressState{};
}

void progressSpan(int32_t count, int32_t n, int32_t total, int32_t width, int32_t& from,
                  int32_t& to) {
  if (total <= 0) {
    from = to = 0;
    return;
  }
  from = int32_t(int64_t(width) * count / total);
  to = int32_t(int64_t(width) * (count + n) / total);
}

// ---- Tone tables ------------------------------------------------------------------------------

ToneLut identityLut() {
  ToneLut lut;
  for (int i = 0; i < 256; ++i) lut[i] = uint8_t(i);
  return lut;
}

bool applyGreyLut(Image* image, const ToneLut& lut) {
  if (image == nullptr || image->type != Grey) return false;
  const uint32_t rowBytes = image->rowBytes;
  return walkBands(image, true, [&](uint8_t* band, int rows) {
    uint8_t* end = band + uint32_t(rows) * rowBytes;
    for (uint8_t* p = band; p < end; ++p) *p = lut[*p];
  });
}

bool applyPlaneLut(Image* image, const ToneLut& lut, int plane) {
  if (image == nullptr || image->type < GreyOverlay || image->type > ColourOverlay) return false;
  if (plane < 0 || plane >= image->bytesPerPixel) return false;
  const uint32_t stride = image->bytesPerPixel;
  const uint32_t rowBytes = image->rowBytes;
  return walkBands(image, true, [&](uint8_t* band, int rows) {
    uint8_t* end = band + uint32_t(rows) * rowBytes;
    for (uint8_t* p = band + plane; p < end; p += stride) *p = lut[*p];
  });
}

bool applyToneLut(Image* image, const ToneLut& lut) {
  if (image == nullptr) return false;
  switch (image->type) {
    case Grey: return applyGreyLut(image, lut);
    case GreyOverlay: return applyPlaneLut(image, lut, 0);
    case Colour:
    case ColourOverlay: {
      // One pass over the three tonal bytes of each pixel, the overlay byte skipped.
      const uint32_t stride = image->bytesPerPixel;
      const uint32_t rowBytes = image->rowBytes;
      return walkBands(image, true, [&](uint8_t* band, int rows) {
        uint8_t* end = band + uint32_t(rows) * rowBytes;
        for (uint8_t* p = band; p < end; p += stride) {
          p[0] = lut[p[0]];
          p[1] = lut[p[1]];
          p[2] = lut[p[2]];
        }
      });
    }
    default: return false;
  }
}

// ---- Planes and copies ------------------------------------------------------------------------

Image* duplicateImage(Image* image) {
  if (image == nullptr) return nullptr;
  Image* copy = createImageLike(image);
  if (copy == nullptr) return nullptr;
  copy->fftScale = image->fftScale;
  const uint32_t rowBytes = image->rowBytes;
  if (!walkPairs(image, copy, [&](const uint8_t* s, uint8_t* d) { std::memcpy(d, s, rowBytes); })) {
    destroyImage(copy);
    return nullptr;
  }
  return copy;
}

Image* extractPlane(Image* image, int plane) {
  if (image == nullptr) return nullptr;
  if (image->type == Grey) return duplicateImage(image);
  if (image->type < GreyOverlay || image->type > ColourOverlay) return nullptr;
  if (plane < -1 || plane >= image->bytesPerPixel) return nullptr;
  // The mean needs three tonal planes.
  if (plane == -1 && !colourType(image->type)) return nullptr;
  Image* grey = createImageLikeAs(image, Grey);
  if (grey == nullptr) return nullptr;
  const int width = image->width;
  const int stride = image->bytesPerPixel;
  const bool ok = walkPairs(image, grey, [&](const uint8_t* s, uint8_t* d) {
    if (plane == -1) {
      for (int x = 0; x < width; ++x, s += stride) d[x] = uint8_t((s[0] + s[1] + s[2]) / 3);
    } else {
      s += plane;
      for (int x = 0; x < width; ++x, s += stride) d[x] = *s;
    }
  });
  if (!ok) {
    destroyImage(grey);
    return nullptr;
  }
  return grey;
}

bool insertPlane(Image* image, Image* source, int plane) {
  if (!tonalType(image) || source == nullptr || !greyType(source->type)) return false;
  if (source->width != image->width || source->height != image->height) return false;
  if (plane < -1 || plane >= image->bytesPerPixel) return false;
  if (plane == -1 && image->bytesPerPixel < 3) return false;
  const int width = image->width;
  const int stride = image->bytesPerPixel;
  const int sourceStride = source->bytesPerPixel;
  return walkPairs(source, image, [&](const uint8_t* s, uint8_t* d) {
    if (plane == -1) {
      for (int x = 0; x < width; ++x, s += sourceStride, d += stride) d[0] = d[1] = d[2] = *s;
    } else if (stride == 1 && sourceStride == 1) {
      std::memcpy(d, s, width);
    } else {
      d += plane;
      for (int x = 0; x < width; ++x, s += sourceStride, d += stride) *d = *s;
    }
  });
}

namespace {

// The piece's rectangle relative to the whole, when it lies entirely inside.
bool pieceInside(const Image* piece, const Image* whole, int& dx, int& dy) {
  if (piece == nullptr || whole == nullptr || piece->type != whole->type) return false;
  dx = piece->x - whole->x;
  dy = piece->y - whole->y;
  return dx >= 0 && dy >= 0 && dx + piece->width <= whole->width &&
         dy + piece->height <= whole->height;
}

// Copies rows between a piece and the part of the whole under it.
bool copyPiece(Image* piece, Image* whole, bool intoPiece) {
  int dx = 0, dy = 0;
  if (!pieceInside(piece, whole, dx, dy)) return false;
  const uint32_t offset = uint32_t(dx) * whole->bytesPerPixel;
  const uint32_t bytes = piece->rowBytes;
  bool ok = true;
  for (int y = 0; y < piece->height; ++y) {
    uint8_t* w = rowPointer(whole, dy + y);
    uint8_t* p = w ? rowPointer(piece, y) : nullptr;
    if (p == nullptr) {
      ok = false;
      break;
    }
    if (intoPiece) {
      std::memcpy(p, w + offset, bytes);
      markRowsDirty(piece);
    } else {
      std::memcpy(w + offset, p, bytes);
      markRowsDirty(whole);
    }
  }
  const bool a = flushImage(piece);
  const bool b = flushImage(whole);
  return ok && a && b;
}

}  // namespace

bool cropCopy(Image* piece, Image* whole) { return copyPiece(piece, whole, true); }

bool pasteImage(Image* piece, Image* whole) { return copyPiece(piece, whole, false); }

bool sameFrame(const Image* a, const Image* b) {
  if (a == nullptr || b == nullptr) return false;
  if (a->x != b->x || a->y != b->y || a->width != b->width || a->height != b->height) return false;
  return (greyType(a->type) && greyType(b->type)) || (colourType(a->type) && colourType(b->type));
}

bool encloses(const Image* outer, const Image* inner) {
  if (outer == nullptr || inner == nullptr) return false;
  return inner->x >= outer->x && inner->y >= outer->y &&
         int(inner->x) + inner->width <= int(outer->x) + outer->width &&
         int(inner->y) + inner->height <= int(outer->y) + outer->height;
}

bool fillImage(Image* image, const uint8_t* pixel) {
  if (!tonalType(image) || pixel == nullptr) return false;
  const uint32_t stride = image->bytesPerPixel;
  const uint32_t channels = image->channels;
  const uint32_t rowBytes = image->rowBytes;
  return walkBands(image, true, [&](uint8_t* band, int rows) {
    uint8_t* end = band + uint32_t(rows) * rowBytes;
    if (stride == 1) {
      std::memset(band, pixel[0], size_t(end - band));
      return;
    }
    for (uint8_t* p = band; p < end; p += stride) std::memcpy(p, pixel, channels);
  });
}

Image* weightedGrey(Image* image, int w0, int w1, int w2) {
  if (image == nullptr || !colourType(image->type)) return nullptr;
  Image* grey = createImageLikeAs(image, Grey);
  if (grey == nullptr) return nullptr;
  const int32_t weights[3] = {w0, w1, w2};
  const int32_t sum = std::abs(w0) + std::abs(w1) + std::abs(w2);
  // Per plane and value the weighted term; a negative weight counts (value - 255).
  int32_t terms[3][256];
  for (int k = 0; k < 3; ++k)
    for (int v = 0; v < 256; ++v) terms[k][v] = weights[k] * (weights[k] >= 0 ? v : v - 255);
  const int width = image->width;
  const int stride = image->bytesPerPixel;
  const bool ok = walkPairs(image, grey, [&](const uint8_t* s, uint8_t* d) {
    for (int x = 0; x < width; ++x, s += stride) {
      const int32_t t = terms[0][s[0]] + terms[1][s[1]] + terms[2][s[2]];
      d[x] = sum == 0 ? 0 : uint8_t(t / sum);
    }
  });
  if (!ok) {
    destroyImage(grey);
    return nullptr;
  }
  return grey;
}

Image* convertImageType(Image* image, int type) {
  if (!tonalType(image) || type < Grey || type > ColourOverlay) return nullptr;
  Image* target = createImageLikeAs(image, type);
  if (target == nullptr) return nullptr;
  target->fftScale = image->fftScale;
  const int width = image->width;
  const int ss = image->bytesPerPixel, ts = target->bytesPerPixel;
  const bool sourceColour = colourType(image->type);
  const bool targetColour = colourType(type);
  const bool sourceOverlay = hasOverlay(image->type), targetOverlay = hasOverlay(type);
  const bool ok = walkPairs(image, target, [&](const uint8_t* s, uint8_t* d) {
    for (int x = 0; x < width; ++x, s += ss, d += ts) {
      if (targetColour) {
        if (sourceColour) {
          d[0] = s[0];
          d[1] = s[1];
          d[2] = s[2];
        } else {
          d[0] = d[1] = d[2] = s[0];
        }
      } else {
        d[0] = sourceColour ? uint8_t((s[0] + s[1] + s[2]) / 3) : s[0];
      }
      if (targetOverlay) d[ts - 1] = sourceOverlay ? s[ss - 1] : 255;
    }
  });
  if (!ok) {
    destroyImage(target);
    return nullptr;
  }
  destroyImage(image);
  return target;
}

// ---- Neighbourhood engine ---------------------------------------------------------------------

namespace {

// The window copies, the accumulator and the row table of one call, from the far heap.
struct FilterMemory {
  uint8_t* block = nullptr;
  uint8_t* ring = nullptr;          // n rows of width bytes
  int32_t* acc = nullptr;           // width values
  const uint8_t** rows = nullptr;   // n pointers
  bool take(int n, int width) {
    const uint64_t ringBytes = uint64_t(n) * width;
    const uint64_t accBytes = uint64_t(width) * sizeof(int32_t);
    const uint64_t rowTable = uint64_t(n) * sizeof(uint8_t*);
    const uint64_t bytes = ((ringBytes + 15) & ~uint64_t(15)) + accBytes + rowTable + 16;
    if (bytes > 0xFFFFFFF0ull) return false;
    block = static_cast<uint8_t*>(farAlloc(uint32_t(bytes), 1));
    if (block == nullptr) return false;
    ring = block;
    uint8_t* p = block + ((ringBytes + 15) & ~uint64_t(15));
    acc = reinterpret_cast<int32_t*>(p);
    rows = reinterpret_cast<const uint8_t**>(p + accBytes + (8 - (accBytes & 7)) % 8);
    return true;
  }
  ~FilterMemory() { farFree(block); }
};

// Checks a request and fills the setup; false refuses it.
bool prepareFilter(const Image* image, const int16_t* kernel, int n, int divisor, uint16_t rule,
                   RuleSetup& s) {
  switch (rule) {
    case RuleConvolve:
    case RuleMorphology:
      if (n < 3 || (n & 1) == 0) return false;
      break;
    case RuleDragnet:
    case RuleGatedConvolve:
    case RuleUnspike:
    case RuleThin:
    case RuleJoin:
    case RuleEdgeRoutine:
      // These read a 3 x 3 neighbourhood; any other window would misplace the output.
      if (n != 3) return false;
      break;
    case RuleUndot:
      if (n != 5) return false;
      break;
    case RuleRoberts:
      if (n != 2) return false;
      break;
    default:
      return false;
  }
  if (image->width > MaxFilterRowBytes) return false;
  s.rule = rule;
  s.n = n;
  s.param = divisor;
  s.edge = edgeOperator;
  s.gate = rule == RuleGatedConvolve ? rangeGate : 0;
  if (rule == RuleMorphology) {
    s.element = structuringElement(n);
    if (s.element == nullptr) return false;
  }
  if (rule == RuleConvolve || rule == RuleDragnet || rule == RuleGatedConvolve) {
    if (kernel == nullptr) return false;
    const int cells = n * n;
    int32_t weight = 0, sum = 0, negatives = 0;
    const int32_t limit = rule == RuleConvolve ? 32767 : 127;
    for (int i = 0; i < cells; ++i) {
      weight += std::abs(int32_t(kernel[i]));
      sum += kernel[i];
      negatives += kernel[i] < 0;
      if (weight > limit) return false;
    }
    int32_t bias = 0;
    if (divisor >= 0) {
      if (negatives > 127) return false;
      bias = 255 * negatives;
    }
    if (divisor == 0) divisor = sum != 0 ? sum : 1;
    s.kernel = kernel;
    s.bias = bias;
    s.divisor = uint32_t(std::abs(divisor));
    kernelBias = int16_t(bias);
    kernelDivisor = uint16_t(s.divisor);
  }
  prepareRuleSetup(s);
  return true;
}

// Top and bottom rows copy their nearest filtered row and the outer columns their nearest
// filtered column, or all become 255. Short images skip what has no source.
void fillBorder(Image* image, int n, bool white, uint8_t* scratch) {
  const int m = n == 2 ? 1 : n / 2;
  const int h = image->height, w = image->width;
  auto copyRows = [&](int first, int last, int source) {
    first = std::max(first, 0);
    last = std::min(last, h - 1);
    if (first > last) return;
    if (white) {
      std::memset(scratch, 255, w);
    } else {
      if (source < 0 || source >= h) return;
      const uint8_t* src = rowPointer(image, source);
      if (src == nullptr) return;
      std::memcpy(scratch, src, w);
    }
    for (int r = first; r <= last; ++r) {
      uint8_t* row = rowPointer(image, r);
      if (row == nullptr) return;
      std::memcpy(row, scratch, w);
      markRowsDirty(image);
    }
  };
  copyRows(0, m - 1, m);
  copyRows(h - m, h - 1, h - 1 - m);
  const int edge = std::min(m, w);
  walkBands(image, true, [&](uint8_t* band, int rows) {
    for (int r = 0; r < rows; ++r) {
      uint8_t* row = band + r * w;
      if (white) {
        std::memset(row, 255, edge);
        std::memset(row + w - edge, 255, edge);
        continue;
      }
      if (m < w) std::memset(row, row[m], m);
      if (w - m - 1 >= 0) std::memset(row + w - m, row[w - m - 1], m);
    }
  });
}

// Walks one Grey image (a plane): the rule over every computable row, then the border.
int16_t walkPlane(Image* image, RuleSetup& s, FilterMemory& mem, uint16_t mode) {
  const int n = s.n, m = n / 2, h = image->height, w = image->width;
  s.acc = mem.acc;
  int16_t result = 0;
  bool loaded = h >= n;
  for (int i = 0; loaded && i < n; ++i) {
    const uint8_t* p = rowPointer(image, i);
    if (p == nullptr) loaded = false;
    else std::memcpy(mem.ring + uint32_t(i) * w, p, w);
  }
  if (loaded) {
    int oldest = 0;
    // The band of the output row and the next source row fits the window when it is small.
    const bool band = uint64_t(n - m + 1) * w <= kMaxWindowBytes / 2;
    for (int y = m; y <= h - m - 1; ++y) {
      if (progressStep(1)) break;
      for (int i = 0; i < n; ++i) {
        int slot = oldest + i;
        if (slot >= n) slot -= n;
        mem.rows[i] = mem.ring + uint32_t(slot) * w;
      }
      const int next = y - m + n;  // the source row that enters the window after this one
      uint8_t* out = nullptr;
      const uint8_t* nextRow = nullptr;
      if (next < h && band) {
        out = rowsPointer(image, y, next - y + 1);
        if (out) nextRow = out + uint32_t(next - y) * w;
      } else {
        out = rowPointer(image, y);
      }
      if (out == nullptr) break;
      result |= runRuleRow(s, mem.rows, out, w);
      markRowsDirty(image);
      if (next < h) {
        if (nextRow == nullptr) nextRow = rowPointer(image, next);
        if (nextRow == nullptr) break;
        std::memcpy(mem.ring + uint32_t(oldest) * w, nextRow, w);
        if (++oldest == n) oldest = 0;
      }
    }
  }
  flushImage(image);
  if (!(mode & NoBorderFlag)) fillBorder(image, n, (mode & WhiteBorderFlag) != 0, mem.ring);
  flushImage(image);
  return result;
}

}  // namespace

int16_t filterImage(Image* image, const int16_t* kernel, int n, int divisor, uint16_t mode) {
  if (!tonalType(image)) return 0;
  const uint16_t rule = mode & RuleMask;
  if (rule != RuleGatedConvolve) rangeGate = 0;
  if (n < 1) return -1;
  FilterMemory mem;
  // Memory first: a huge n fails here before its kernel is summed.
  if (image->width > MaxFilterRowBytes || !mem.take(n, image->width)) return -1;
  RuleSetup setup;
  if (!prepareFilter(image, kernel, n, divisor, rule, setup)) return -1;

  progressStart(int32_t(image->channels) * (int32_t(image->height) - n + 1));
  if (image->type == Grey) return walkPlane(image, setup, mem, mode);

  const int planes = image->type == GreyOverlay ? 1 : 3;
  int16_t result = 0;
  for (int k = 0; k < planes; ++k) {
    Image* plane = extractPlane(image, k);
    if (plane == nullptr) return 0;
    result |= walkPlane(plane, setup, mem, mode);
    if (planes == 3 && progressStep(1)) {
      // An abort discards this plane's copy: earlier planes stay filtered, the rest unchanged.
      destroyImage(plane);
      break;
    }
    insertPlane(image, plane, k);
    destroyImage(plane);
  }
  return result;
}
