// The shared kernels of the image commands: progress bar state, tone tables, plane copies,
// crop/paste, type conversion and the neighbourhood engine. Every kernel walks rows through
// the image's window and flushes each image it touched before it returns.
#include "ops/framework.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "ops/filter_rules.h"
#include "store/conventional.h"
#include "store/error_code.h"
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

// Calls f(sourceRow, targetRow) for every row of two images of the same height. With `fills`,
// f writes every byte of each target row, which is then never read first.
template <class F>
bool walkPairs(Image* source, Image* target, F&& f, bool fills = false) {
  bool ok = true;
  for (int y = 0; y < target->height; ++y) {
    const uint8_t* src = rowPointer(source, y);
    uint8_t* dst = src ? (fills ? fillRowPointer(target, y) : rowPointer(target, y)) : nullptr;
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

namespace {

// The shape of a tone table, for the loops that need no lookup: the negative, and a step from one
// level to another at a threshold (what Threshold and Edge make).
struct LutShape {
  enum Kind { Table, Negative, Step } kind = Table;
  uint8_t threshold = 0, below = 0, above = 0;  // Step: lut[x] = x < threshold ? below : above
};

LutShape shapeOf(const ToneLut& lut) {
  LutShape shape;
  bool negative = true;
  for (int x = 0; x < 256 && negative; ++x) negative = lut[x] == 255 - x;
  if (negative) {
    shape.kind = LutShape::Negative;
    return shape;
  }
  int rise = 1;
  while (rise < 256 && lut[rise] == lut[0]) ++rise;
  for (int x = rise; x < 256; ++x)
    if (lut[x] != lut[rise]) return shape;
  if (rise == 256) return shape;  // one level: the table is as quick
  shape = LutShape{LutShape::Step, uint8_t(rise), lut[0], lut[rise]};
  return shape;
}

// Every byte of a run through the table; the shapes as plain loops the compiler vectorises.
void applyLutBytes(uint8_t* p, size_t n, const ToneLut& lut, const LutShape& shape) {
  switch (shape.kind) {
    case LutShape::Negative:
      for (size_t i = 0; i < n; ++i) p[i] = uint8_t(~p[i]);
      break;
    case LutShape::Step: {
      const uint8_t t = shape.threshold, lo = shape.below, hi = shape.above;
      for (size_t i = 0; i < n; ++i) p[i] = p[i] < t ? lo : hi;
      break;
    }
    default:
      for (size_t i = 0; i < n; ++i) p[i] = lut[p[i]];
  }
}

}  // namespace

bool applyGreyLut(Image* image, const ToneLut& lut) {
  if (image == nullptr || image->type != Grey) return false;
  const uint32_t rowBytes = image->rowBytes;
  const LutShape shape = shapeOf(lut);
  return walkBands(image, true, [&](uint8_t* band, int rows) {
    applyLutBytes(band, size_t(rows) * rowBytes, lut, shape);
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
    case Colour: {
      // Every byte is tonal.
      const uint32_t rowBytes = image->rowBytes;
      const LutShape shape = shapeOf(lut);
      return walkBands(image, true, [&](uint8_t* band, int rows) {
        applyLutBytes(band, size_t(rows) * rowBytes, lut, shape);
      });
    }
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
  if (!walkPairs(image, copy, [&](const uint8_t* s, uint8_t* d) { std::memcpy(d, s, rowBytes); }, true)) {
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
  }, true);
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
    // Copied into the piece, every byte of its row is written.
    uint8_t* p = w ? (intoPiece ? fillRowPointer(piece, y) : rowPointer(piece, y)) : nullptr;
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
  }, true);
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
  }, true);
  if (!ok) {
    destroyImage(target);
    return nullptr;
  }
  destroyImage(image);
  return target;
}

// ---- Neighbourhood engine ---------------------------------------------------------------------
//
// Each plane is filtered in place on the interleaved rows: the window copies are gathered out
// of the image's row window with the pixel stride and the results written straight back, so a
// colour image is never split into plane images. Output rows whose image row has left the row
// window wait in a small queue until a later window holds them. For colour images the
// originals of the plane are kept in a Grey image as they are gathered, so that an abort can put
// the plane back as it was.

namespace {

// The window copies, the output queue, a scratch row, the accumulator and the row table of one
// call, from the far heap.
struct FilterMemory {
  uint8_t* block = nullptr;
  uint8_t* ring = nullptr;          // n rows of width bytes: the source copies
  uint8_t* queue = nullptr;         // queueRows rows of width bytes: outputs not yet written
  uint8_t* line = nullptr;          // one row: an output on its way into an interleaved row
  int32_t* acc = nullptr;           // width values
  const uint8_t** rows = nullptr;   // n pointers
  int queueRows = 0;
  bool take(int n, int width, int queued) {
    const uint64_t rowBytes = (uint64_t(width) + 15) & ~uint64_t(15);
    const uint64_t bytes = (uint64_t(n) + queued + 1) * rowBytes + uint64_t(width) * sizeof(int32_t) +
                           uint64_t(n) * sizeof(uint8_t*) + 32;
    if (bytes > 0xFFFFFFF0ull) return false;
    block = static_cast<uint8_t*>(farAlloc(uint32_t(bytes), 1));
    if (block == nullptr) return false;
    ring = block;
    queue = ring + uint64_t(n) * rowBytes;
    line = queue + uint64_t(queued) * rowBytes;
    uint8_t* p = line + rowBytes;
    acc = reinterpret_cast<int32_t*>(p);
    p += uint64_t(width) * sizeof(int32_t);
    p += (8 - (reinterpret_cast<uintptr_t>(p) & 7)) & 7;
    rows = reinterpret_cast<const uint8_t**>(p);
    queueRows = queued;
    return true;
  }
  ~FilterMemory() { farFree(block); }
};

// One plane of a row into a plain row of width bytes, and back.
template <int Stride>
void gatherPlane(const uint8_t* __restrict src, uint8_t* __restrict dst, int width) {
  for (int x = 0; x < width; ++x) dst[x] = src[x * Stride];
}
template <int Stride>
void scatterPlane(const uint8_t* __restrict src, uint8_t* __restrict dst, int width) {
  for (int x = 0; x < width; ++x) dst[x * Stride] = src[x];
}
void gatherRow(const uint8_t* src, uint8_t* dst, int width, int stride) {
  switch (stride) {
    case 1: std::memcpy(dst, src, width); break;
    case 2: gatherPlane<2>(src, dst, width); break;
    case 3: gatherPlane<3>(src, dst, width); break;
    default: gatherPlane<4>(src, dst, width); break;
  }
}
void scatterRow(const uint8_t* src, uint8_t* dst, int width, int stride) {
  switch (stride) {
    case 1: std::memcpy(dst, src, width); break;
    case 2: scatterPlane<2>(src, dst, width); break;
    case 3: scatterPlane<3>(src, dst, width); break;
    default: scatterPlane<4>(src, dst, width); break;
  }
}

// Checks a request and fills the setup; false refuses it.
bool prepareFilter(const int16_t* kernel, int n, int divisor, uint16_t rule, RuleSetup& s) {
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

// A row through the image's window, or alone when the far heap has no room for a larger window.
uint8_t* rowOf(Image* image, int row) {
  uint8_t* p = rowPointer(image, row);
  return p != nullptr ? p : loadRows(image, row, 1, LoadExact);
}

// One plane's walk over the image's own rows.
struct PlaneWalk {
  Image* image = nullptr;
  Image* backup = nullptr;  // receives the plane's originals as they are gathered, or null
  int plane = 0, stride = 1, n = 3, m = 1;
  RuleSetup* setup = nullptr;
  FilterMemory* mem = nullptr;
  int16_t result = 0;
  bool aborted = false;
  bool failed = false;  // a row (of the image or of the originals) could not be had
  int written = 0;  // output rows m .. written-1 are in the image

  uint8_t* ringRow(int r) const { return mem->ring + uint32_t(r % n) * image->width; }
  uint8_t* queueRow(int r) const { return mem->queue + uint32_t(r % mem->queueRows) * image->width; }

  // Output row y reads the copies of rows y-m .. y-m+n-1 (for the 2 x 2 window: y-1 and y), so
  // it is computed once those are in the ring; source row g takes the slot of row g-n, whose
  // last reader is output g-n+m, so it is gathered only after that output is computed.
  void run() {
    const int h = image->height, w = image->width, last = h - m - 1;
    const uint32_t rowBytes = image->rowBytes;
    int gathered = 0, computed = m;
    written = m;
    if (h < n) return;
    // Rows the last window held: the far heap may give fewer than a full window.
    int reach = std::max<int>(1, int(kMaxWindowBytes / rowBytes));
    bool stop = false, idle = false;
    for (;;) {
      const bool queued = written < computed;
      if (!queued && (stop || computed > last)) break;
      // Whole windows from the next output row when they reach past the rows gathered, so that
      // outputs go straight into them; otherwise windows alternate between gathering ahead and
      // writing the queued outputs. A window from the output row that moved nothing is not
      // tried again at once.
      int first = gathered;
      if (queued)
        first = written;
      else if (gathered >= h || (!idle && reach >= 3 * m && computed < gathered && computed + reach > gathered))
        first = computed;
      int end = first;
      uint8_t* band = first < h ? bandAt(image, first, end) : nullptr;
      if (band == nullptr) {
        failed = true;  // a row that cannot be fetched ends the walk
        break;
      }
      reach = end - first;
      auto windowRow = [&](int r) { return band + uint32_t(r - first) * rowBytes + plane; };
      bool dirty = false, moved = false;
      for (;;) {
        while (written < computed && written >= first && written < end) {
          scatterRow(queueRow(written), windowRow(written), w, stride);
          ++written;
          dirty = moved = true;
        }
        // After a stop only the queued outputs are still written.
        if (stop) break;
        if (computed <= last && gathered >= computed - m + n) {
          const bool direct = written == computed && computed >= first && computed < end;
          if (!direct && computed - written >= mem->queueRows) break;
          if (progressStep(1)) {
            aborted = stop = true;
            break;
          }
          for (int i = 0; i < n; ++i) mem->rows[i] = ringRow(computed - m + i);
          // Pixels the rule leaves alone keep the image's value, which is the centre copy.
          uint8_t* out = direct ? (stride == 1 ? windowRow(computed) : mem->line) : queueRow(computed);
          if (out != windowRow(computed)) std::memcpy(out, ringRow(computed), w);
          result |= runRuleRow(*setup, mem->rows, out, w);
          if (direct) {
            if (stride != 1) scatterRow(out, windowRow(computed), w, stride);
            ++written;
            dirty = true;
          }
          ++computed;
          moved = true;
          continue;
        }
        if (computed <= last && gathered < end && gathered >= first && computed >= gathered - n + m + 1) {
          uint8_t* copy = ringRow(gathered);
          gatherRow(windowRow(gathered), copy, w, stride);
          if (backup != nullptr) {
            uint8_t* keep = rowOf(backup, gathered);
            if (keep == nullptr) {
              failed = stop = true;  // without the original the plane could not be put back
              break;
            }
            std::memcpy(keep, copy, w);
            markRowsDirty(backup);
          }
          ++gathered;
          moved = true;
          continue;
        }
        break;
      }
      if (dirty) markRowsDirty(image);
      if (!moved && idle) {
        failed = true;  // nothing can move any more: never loop without end
        break;
      }
      idle = !moved;
    }
  }

  // Puts the originals of the written rows back.
  void restore() {
    const int w = image->width;
    for (int r = m; r < written;) {
      int end = r;
      uint8_t* band = bandAt(image, r, end);
      if (band == nullptr) break;
      end = std::min(end, written);
      for (int y = r; y < end; ++y) {
        const uint8_t* keep = rowOf(backup, y);
        if (keep == nullptr) {
          failed = true;
          break;
        }
        scatterRow(keep, band + uint32_t(y - r) * image->rowBytes + plane, w, stride);
      }
      markRowsDirty(image);
      if (failed) break;
      r = end;
    }
    flushImage(backup);
  }
};

// Top and bottom rows copy their nearest filtered row and the outer columns their nearest
// filtered column, or all become 255. Short images skip what has no source. False when a row
// could not be had.
bool fillBorder(Image* image, int plane, int n, bool white, uint8_t* scratch) {
  const int m = n == 2 ? 1 : n / 2;
  const int h = image->height, w = image->width, stride = image->bytesPerPixel;
  auto copyRows = [&](int first, int last, int source) {
    first = std::max(first, 0);
    last = std::min(last, h - 1);
    if (first > last) return true;
    if (white) {
      std::memset(scratch, 255, w);
    } else {
      if (source < 0 || source >= h) return true;
      const uint8_t* src = rowOf(image, source);
      if (src == nullptr) return false;
      gatherRow(src + plane, scratch, w, stride);
    }
    for (int r = first; r <= last; ++r) {
      uint8_t* row = rowOf(image, r);
      if (row == nullptr) return false;
      scatterRow(scratch, row + plane, w, stride);
      markRowsDirty(image);
    }
    return true;
  };
  const bool rows = copyRows(0, m - 1, m) && copyRows(h - m, h - 1, h - 1 - m);
  const int edge = std::min(m, w);
  return walkBands(image, true, [&](uint8_t* band, int rows) {
    for (int r = 0; r < rows; ++r) {
      uint8_t* px = band + uint32_t(r) * image->rowBytes + plane;
      auto at = [&](int x) -> uint8_t& { return px[x * stride]; };
      if (white) {
        for (int x = 0; x < edge; ++x) at(x) = at(w - 1 - x) = 255;
        continue;
      }
      if (m < w)
        for (int x = 0; x < m; ++x) at(x) = at(m);
      if (w - m - 1 >= 0) {
        const uint8_t v = at(w - m - 1);
        for (int x = w - m; x < w; ++x) at(x) = v;
      }
    }
  }) && rows;
}

}  // namespace

int16_t filterImage(Image* image, const int16_t* kernel, int n, int divisor, uint16_t mode) {
  if (!tonalType(image)) return 0;
  const uint16_t rule = mode & RuleMask;
  if (rule != RuleGatedConvolve) rangeGate = 0;
  if (n < 1) return -1;
  FilterMemory mem;
  // Memory first: a huge n fails here before its kernel is summed. A short output queue still
  // works, with more row-window loads.
  const int windowRows = std::max<int>(1, int(kMaxWindowBytes / image->rowBytes));
  if (!mem.take(n, image->width, n + windowRows) && !mem.take(n, image->width, 1)) {
    errorCode = ErrNoMemoryForImage;
    return -1;
  }
  RuleSetup setup;
  if (!prepareFilter(kernel, n, divisor, rule, setup)) return -1;
  setup.acc = mem.acc;

  const int planes = image->type == Colour || image->type == ColourOverlay ? 3 : 1;
  // The originals that an abort puts back; colour only (a Grey abort keeps the rows it wrote).
  Image* backup = planes == 3 ? createImageLikeAs(image, Grey) : nullptr;
  // Nothing is changed unless the image lends at least one row beside all this.
  int end = 0;
  const bool rowsToBeHad = (planes == 1 || backup != nullptr) && bandAt(image, 0, end) != nullptr &&
                           (backup == nullptr || rowOf(backup, 0) != nullptr);
  if (!rowsToBeHad) {
    flushImage(image);
    destroyImage(backup);
    errorCode = ErrNoMemoryForImage;
    return -1;
  }
  progressStart(int32_t(image->channels) * (int32_t(image->height) - n + 1));
  const bool border = !(mode & NoBorderFlag);
  const bool white = (mode & WhiteBorderFlag) != 0;
  int16_t result = 0;
  bool failed = false;
  for (int k = 0; k < planes; ++k) {
    PlaneWalk walk;
    walk.image = image;
    walk.backup = backup;
    walk.plane = k;
    walk.stride = image->bytesPerPixel;
    walk.n = n;
    walk.m = n / 2;
    walk.setup = &setup;
    walk.mem = &mem;
    walk.run();
    failed = !flushImage(image) || walk.failed;
    flushImage(backup);
    result |= walk.result;
    // A walk that could not finish is undone like an abort (colour), so that no plane is left
    // half filtered.
    if (planes == 3 && (failed || progressStep(1))) {
      // An abort discards this plane's work: earlier planes stay filtered, the rest unchanged.
      walk.restore();
      failed = !flushImage(image) || failed || walk.failed;
      break;
    }
    if (border && !fillBorder(image, k, n, white, mem.line)) failed = true;
    failed = !flushImage(image) || failed;
    if (failed) break;
  }
  destroyImage(backup);
  if (failed) {
    errorCode = ErrNoMemoryForImage;
    return -1;
  }
  return result;
}

uint8_t* bandAt(Image* image, int first, int& end) {
  uint8_t* band = loadRows(image, first, 1, LoadFull);
  if (band == nullptr) band = loadRows(image, first, 1, LoadExact);
  if (band == nullptr) return nullptr;
  end = first + std::max(1, int(image->bufferRows));
  return band;
}
