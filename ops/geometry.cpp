// The geometric transforms and their commands. Every kernel walks whole rows through the image
// windows (no per-pixel store calls), reports progress per row and gives up cleanly on Esc or a
// row that cannot be fetched: its target is destroyed and the input is left as it was.
#include "ops/geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "display/draw.h"
#include "display/input.h"
#include "ops/framework.h"
#include "ops/op_context.h"
#include "ops/point_ops.h"
#include "platform/machine.h"
#include "store/conventional.h"
#include "store/backing_storage.h"
#include "store/error_code.h"
#include "ui/rubber_frame.h"

BoxHooks boxHooks;

namespace {

constexpr double kPi = 3.141592654;  // the program's own constant: Lean by 45 adds a full c
constexpr int kMaxSide = 65535;
constexpr uint16_t AutoAspectBit = 0x0002;

// Flushes both images and destroys the unfinished target; null for the caller to return.
Image* giveUp(Image* source, Image* target) {
  if (source) flushImage(source);
  destroyImage(target);
  return nullptr;
}

// Column or row sampling of a resize: for output i, source indices lo/hi and the weight of hi.
struct Sample {
  uint32_t lo = 0, hi = 0;
  float w = 0.0f;  // weight of hi; lo gets 1 - w
};

// The bilinear sample positions (endpoints on endpoints); a side of 1 on either end takes the
// nearest sample by pixel centres, where the scale would divide by zero.
std::vector<Sample> samples(int from, int to, bool lastOnLast) {
  std::vector<Sample> s(static_cast<size_t>(to));
  if (from == 1 || to == 1) {
    for (int i = 0; i < to; ++i) {
      uint32_t j = uint32_t((2ull * i + 1) * uint64_t(from) / (2ull * uint64_t(to)));
      s[i] = {j, j, 0.0f};
    }
    return s;
  }
  const float scale = 1.0f / (float(to - 1) / float(from - 1));
  for (int i = 0; i < to; ++i) {
    if (lastOnLast && i == to - 1) {
      s[i] = {uint32_t(from - 2), uint32_t(from - 1), 1.0f};
      continue;
    }
    const float t = float(i) * scale;
    int j = int(t);
    if (j > from - 1) j = from - 1;
    const float p = t - float(j);
    s[i] = {uint32_t(j), uint32_t(std::min(j + 1, from - 1)), p};
  }
  return s;
}

// One source row interpolated horizontally: (a0 q + a1 p) per byte of every output pixel.
void interpolateRow(const uint8_t* src, const std::vector<Sample>& cols, int bpp, float* out) {
  const size_t n = cols.size();
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* a0 = src + cols[i].lo * bpp;
    const uint8_t* a1 = src + cols[i].hi * bpp;
    const float p = cols[i].w, q = 1.0f - p;
    for (int k = 0; k < bpp; ++k) out[i * bpp + k] = float(a0[k]) * q + float(a1[k]) * p;
  }
}

// Reverses the pixels of one row in place.
void reverseRow(uint8_t* row, int width, int bpp) {
  if (bpp == 1) {
    std::reverse(row, row + width);
    return;
  }
  uint8_t* a = row;
  uint8_t* b = row + size_t(width - 1) * bpp;
  if (bpp == 3) {
    for (; a < b; a += 3, b -= 3) {
      const uint8_t a0 = a[0], a1 = a[1], a2 = a[2];
      a[0] = b[0];
      a[1] = b[1];
      a[2] = b[2];
      b[0] = a0;
      b[1] = a1;
      b[2] = a2;
    }
    return;
  }
  uint8_t tmp[16];
  for (; a < b; a += bpp, b -= bpp) {
    std::memcpy(tmp, a, bpp);
    std::memcpy(a, b, bpp);
    std::memcpy(b, tmp, bpp);
  }
}

}  // namespace

// ---- resizeImage ----------------------------------------------------------------------------

Image* resizeImage(Image* image, int newWidth, int newHeight) {
  if (!image || newWidth < 1 || newHeight < 1 || newWidth > kMaxSide || newHeight > kMaxSide)
    return nullptr;
  const int W = image->width, H = image->height, bpp = image->bytesPerPixel;
  if (W < 1 || H < 1 || bpp < 1 || bpp > 16) return nullptr;
  Image* target = createImage(image->x, image->y, newHeight, newWidth, image->type);
  if (!target) return nullptr;
  progressStart(newHeight);

  const std::vector<Sample> cols = samples(W, newWidth, false);
  const std::vector<Sample> rows = samples(H, newHeight, true);
  const size_t n = size_t(newWidth) * bpp;
  // The horizontally interpolated source rows, kept while consecutive output rows share them.
  std::vector<float> upper(n), lower(n);
  long upperRow = -1, lowerRow = -1;

  for (int r = 0; r < newHeight; ++r) {
    const Sample& s = rows[r];
    if (long(s.lo) != upperRow) {
      if (long(s.lo) == lowerRow) {
        std::swap(upper, lower);
        std::swap(upperRow, lowerRow);
      } else {
        const uint8_t* src = rowPointer(image, int(s.lo));
        if (!src) return giveUp(image, target);
        interpolateRow(src, cols, bpp, upper.data());
        upperRow = long(s.lo);
      }
    }
    if (long(s.hi) != lowerRow) {
      if (s.hi == s.lo) {
        lower = upper;
      } else {
        const uint8_t* src = rowPointer(image, int(s.hi));
        if (!src) return giveUp(image, target);
        interpolateRow(src, cols, bpp, lower.data());
      }
      lowerRow = long(s.hi);
    }
    uint8_t* out = fillRowPointer(target, r);
    if (!out) return giveUp(image, target);
    const float wb = s.w, wt = 1.0f - s.w;
    const float* a = upper.data();
    const float* b = lower.data();
    for (size_t i = 0; i < n; ++i) {
      const float v = a[i] * wt + b[i] * wb + 0.5f;
      const int iv = v < 0.0f ? 0 : int(v);
      out[i] = uint8_t(iv > 255 ? 255 : iv);
    }
    markRowsDirty(target);
    if (progressStep(1)) return giveUp(image, target);
  }
  if (!flushImage(target)) return giveUp(image, target);
  target->fftScale = image->fftScale;
  destroyImage(image);
  return target;
}

// ---- leanImage ------------------------------------------------------------------------------

Image* leanImage(Image* image, int angle) {
  if (!image || angle < -45 || angle > 45) return nullptr;
  const int W = image->width, H = image->height, bpp = image->bytesPerPixel;
  if (W < 1 || H < 1) return nullptr;
  const int c = int(H * std::tan(std::abs(angle) * kPi / 180.0));
  if (W + c > kMaxSide) return nullptr;
  Image* target = createImage(image->x, image->y, H, W + c, image->type);
  if (!target) return nullptr;
  progressStart(H);
  const size_t rowBytes = size_t(W) * bpp;
  for (int i = 0; i < H; ++i) {
    const double e = double(i) * c / H;
    const int f = int(e);
    const double g = e - f;
    // A positive angle shifts row i right by c - e, a negative one by e. The fraction blends
    // each pixel with the neighbour on the side it moves away from; the edge pixel repeats.
    const int lead = angle > 0 ? c - f : f;
    const uint8_t* src = rowPointer(image, i);
    uint8_t* out = src ? fillRowPointer(target, i) : nullptr;
    if (!out) return giveUp(image, target);
    std::memset(out, 0, size_t(lead) * bpp);
    uint8_t* dst = out + size_t(lead) * bpp;
    if (g == 0.0 || W == 1) {
      std::memcpy(dst, src, rowBytes);
    } else if (angle > 0) {
      const size_t inner = rowBytes - bpp;
      for (size_t k = 0; k < inner; ++k)
        dst[k] = uint8_t(src[k] + g * (int(src[k + bpp]) - int(src[k])));
      std::memcpy(dst + inner, src + inner, bpp);
    } else {
      std::memcpy(dst, src, bpp);
      for (size_t k = bpp; k < rowBytes; ++k)
        dst[k] = uint8_t(src[k] + g * (int(src[k - bpp]) - int(src[k])));
    }
    std::memset(dst + rowBytes, 0, size_t(c - lead) * bpp);
    markRowsDirty(target);
    if (progressStep(1)) return giveUp(image, target);
  }
  flushImage(image);
  if (!flushImage(target)) return giveUp(nullptr, target);
  return target;
}

// ---- transposeImage -------------------------------------------------------------------------

namespace {

// The most conventional memory one transposition buffer takes, whatever is free.
constexpr uint32_t kTransposeBufferBytes = 262144;

// Moves n pixels of bpp bytes from a packed run into a column whose pixels lie stride bytes apart.
inline void scatterPixels(uint8_t* dst, size_t stride, const uint8_t* src, int n, int bpp) {
  switch (bpp) {
    case 1:
      for (int c = 0; c < n; ++c) dst[size_t(c) * stride] = src[c];
      break;
    case 3:
      for (int c = 0; c < n; ++c) {
        uint8_t* d = dst + size_t(c) * stride;
        d[0] = src[3 * c];
        d[1] = src[3 * c + 1];
        d[2] = src[3 * c + 2];
      }
      break;
    case 4:
      for (int c = 0; c < n; ++c) std::memcpy(dst + size_t(c) * stride, src + size_t(c) * 4, 4);
      break;
    default:
      for (int c = 0; c < n; ++c) std::memcpy(dst + size_t(c) * stride, src + size_t(c) * bpp, bpp);
  }
}

// The pixels of a row in reverse order, from `src` into `dst` (not overlapping).
void copyReversed(uint8_t* dst, const uint8_t* src, int width, int bpp) {
  const uint8_t* s = src + size_t(width - 1) * bpp;
  switch (bpp) {
    case 1:
      for (int c = 0; c < width; ++c) dst[c] = s[-c];
      break;
    case 3:
      for (int c = 0; c < width; ++c, dst += 3, s -= 3) {
        dst[0] = s[0];
        dst[1] = s[1];
        dst[2] = s[2];
      }
      break;
    default:
      for (int c = 0; c < width; ++c, dst += bpp, s -= bpp) std::memcpy(dst, s, bpp);
  }
}

// Writes band rows 0..n-1, the transposed source columns c0.., into the target: in place for a
// plain transposition, in reverse row order when a flip follows, each row reversed when a mirror
// follows. Done here, the turn costs no second pass over the target.
bool writeBand(Image* target, uint8_t* band, int c0, int n, Turn turn) {
  const uint32_t rowBytes = target->rowBytes;
  const int last = target->height - 1;
  // The target is filled in one direction across the bands (downwards, or upwards when a flip
  // follows): each row is written once, in order, and never read first.
  for (int j = 0; j < n; ++j) {
    uint8_t* row = band + size_t(j) * rowBytes;
    uint8_t* out = fillRowPointer(target, turn == TurnThenFlip ? last - (c0 + j) : c0 + j);
    if (!out) return false;
    if (turn == TurnThenMirror)
      copyReversed(out, row, target->width, target->bytesPerPixel);
    else
      std::memcpy(out, row, rowBytes);
  }
  return true;
}

// The progress of a transposition in source rows (total H), whichever way it runs.
struct TransposeProgress {
  int32_t reported = 0;
  bool to(int32_t done) {
    const bool aborted = progressStep(done - reported);
    reported = done;
    return aborted;
  }
};

// A buffer of whole rows in conventional memory: at most the cap, and never the memory the row
// windows of the images (up to three) still need. 0 rows when even one does not fit.
uint32_t rowsThatFit(uint32_t rowBytes, uint32_t windowBytes, uint32_t most) {
  const uint32_t reserve = 3 * windowBytes + 16384;
  const uint32_t largest = farLargestFree();
  if (largest <= reserve) return 0;
  return std::min(std::min(largest - reserve, kTransposeBufferBytes) / rowBytes, most);
}

// One pass over the source per band of target rows built in conventional memory. Cheap when the
// band holds the whole target; otherwise the source is read once per band.
bool transposeByBands(Image* image, Image* target, uint8_t* band, uint32_t bandRows, Turn turn) {
  const int W = image->width, H = image->height, bpp = image->bytesPerPixel;
  const uint32_t targetRowBytes = target->rowBytes;
  TransposeProgress progress;
  for (int t0 = 0; t0 < W; t0 += int(bandRows)) {
    const int n = std::min(int(bandRows), W - t0);
    for (int r = 0; r < H; ++r) {
      const uint8_t* src = rowPointer(image, r);
      if (!src) return false;
      scatterPixels(band + size_t(r) * bpp, targetRowBytes, src + size_t(t0) * bpp, n, bpp);
      // The bar advances in source rows, each band for its share of the columns; every row
      // looks for Esc, since one band may be the whole image.
      if (progress.to(int32_t((int64_t(t0) * H + int64_t(r + 1) * n) / W))) return false;
    }
    if (!writeBand(target, band, t0, n, turn)) return false;
  }
  return true;
}

// Tiles of K source rows by T source columns, each already transposed, kept as the rows of a
// scratch image. The blocks are taken in S shares of Bs blocks, so that the scratch image of one
// share can stay in extended memory: tile (strip g, block b of the share) is its row g * Bs + b.
struct TileLayout {
  int K = 0, T = 0;  // source rows per strip, source columns (target rows) per block
  int G = 0, B = 0;  // strips, blocks
  int S = 1, Bs = 0;  // shares, blocks per share
  uint32_t tileBytes = 0;
};

// Two passes per share through the scratch image, so that each pass walks its images in whole
// rows, in order: the source strip by strip into tiles, then the tiles of one block into a band
// of target rows. Every pixel moves a fixed number of times, however small the memory.
bool transposeByTiles(Image* image, Image* target, Image* tiles, const TileLayout& t, Turn turn) {
  const int W = image->width, H = image->height, bpp = image->bytesPerPixel;
  const size_t tileStride = size_t(t.K) * bpp;  // one target row's run inside a tile
  const uint32_t targetRowBytes = target->rowBytes;
  TransposeProgress progress;
  // Each share takes its part of the bar, the first pass the first half of that part.
  auto at = [&](int share, double part) { return int32_t((share + part) * H / t.S); };

  for (int share = 0; share < t.S; ++share) {
    const int b0 = share * t.Bs, b1 = std::min(t.B, b0 + t.Bs);
    if (b0 >= b1) break;
    // Pass 1: a strip of K source rows becomes the share's tiles.
    uint8_t* strip = static_cast<uint8_t*>(farAlloc(uint32_t(b1 - b0), t.tileBytes));
    if (!strip) {
      errorCode = ErrNoMemoryForImage;
      return false;
    }
    bool ok = true;
    for (int g = 0; g < t.G && ok; ++g) {
      const int r0 = g * t.K, rows = std::min(t.K, H - r0);
      for (int i = 0; i < rows && ok; ++i) {
        const uint8_t* src = rowPointer(image, r0 + i);
        if (!src) {
          ok = false;
          break;
        }
        for (int b = b0; b < b1; ++b) {
          const int c0 = b * t.T, n = std::min(t.T, W - c0);
          scatterPixels(strip + size_t(b - b0) * t.tileBytes + size_t(i) * bpp, tileStride,
                        src + size_t(c0) * bpp, n, bpp);
        }
      }
      for (int b = b0; b < b1 && ok; ++b) {
        uint8_t* out = rowPointer(tiles, g * t.Bs + (b - b0));
        if (!out) {
          ok = false;
          break;
        }
        std::memcpy(out, strip + size_t(b - b0) * t.tileBytes, t.tileBytes);
        markRowsDirty(tiles);
      }
      if (ok && progress.to(at(share, 0.5 * (r0 + rows) / H))) ok = false;
    }
    farFree(strip);
    flushImage(image);
    if (!flushImage(tiles) || !ok) return false;

    // Pass 2: the G tiles of a block give its T target rows.
    uint8_t* band = static_cast<uint8_t*>(farAlloc(uint32_t(t.T), targetRowBytes));
    if (!band) {
      errorCode = ErrNoMemoryForImage;
      return false;
    }
    for (int b = b0; b < b1 && ok; ++b) {
      const int c0 = b * t.T, n = std::min(t.T, W - c0);
      for (int g = 0; g < t.G; ++g) {
        // A window of exactly one tile: the tiles of a block lie Bs rows apart.
        const uint8_t* tile = loadRows(tiles, g * t.Bs + (b - b0), 1, LoadExact);
        if (!tile) {
          ok = false;
          break;
        }
        const int r0 = g * t.K, rows = std::min(t.K, H - r0);
        for (int j = 0; j < n; ++j)
          std::memcpy(band + size_t(j) * targetRowBytes + size_t(r0) * bpp,
                      tile + size_t(j) * tileStride, size_t(rows) * bpp);
      }
      if (ok && !writeBand(target, band, c0, n, turn)) ok = false;
      if (ok && progress.to(at(share, 0.5 + 0.5 * (b + 1 - b0) / (b1 - b0)))) ok = false;
    }
    farFree(band);
    flushImage(tiles);
    if (!ok) return false;
  }
  return true;
}

// The tile shape for the memory free now, or false when tiles would not help: the target fits
// one band, or a tile row would exceed the window. The shares are the fewest from six up that
// keep the scratch image in extended memory (each costs one more read of the source, far less
// than a disk file).
bool planTiles(const Image* image, TileLayout& t) {
  const int W = image->width, H = image->height, bpp = image->bytesPerPixel;
  const uint32_t window = std::max<uint32_t>(kMaxWindowBytes, image->rowBytes);
  const uint32_t targetRowBytes = uint32_t(H) * bpp;
  if (rowsThatFit(targetRowBytes, window, uint32_t(W)) >= uint32_t(W)) return false;
  t.K = int(rowsThatFit(image->rowBytes, window, uint32_t(H)));
  t.T = int(rowsThatFit(targetRowBytes, window, uint32_t(W)));
  while (t.K > 1 && t.T > 1 && uint64_t(t.K) * t.T * bpp > kMaxWindowBytes) (t.K > t.T ? t.K : t.T) /= 2;
  if (t.K < 1 || t.T < 1 || uint64_t(t.K) * t.T * bpp > kMaxWindowBytes) return false;
  t.G = (H + t.K - 1) / t.K;
  t.B = (W + t.T - 1) / t.T;
  t.tileBytes = uint32_t(t.K) * uint32_t(t.T) * bpp;
  const uint64_t freeKb = xmsInUse ? xmsFreeKb() : emsInUse ? emsFreeKb() : 0;
  // At least six shares: each costs one more read of the source, which is no dearer than the
  // fresh memory a larger scratch image takes, and the scratch image then adds a sixth of the
  // picture to the peak instead of half of it.
  constexpr int kFewestShares = 6, kMostShares = 8;
  t.S = 0;
  for (int s = std::min(t.B, kFewestShares); s <= std::min(t.B, kMostShares) && t.S == 0; ++s) {
    const int bs = (t.B + s - 1) / s;
    if (int64_t(t.G) * bs <= 0xFFFF && (uint64_t(t.G) * bs * t.tileBytes) / 1024 + 2 <= freeKb) t.S = s;
  }
  // Nowhere in memory: one share in a temporary file, or as many as the row count needs.
  if (t.S == 0) t.S = int(std::min<int64_t>(t.B, (int64_t(t.G) * t.B + 0xFFFE) / 0xFFFF));
  t.Bs = (t.B + t.S - 1) / t.S;
  return int64_t(t.G) * t.Bs <= 0xFFFF;
}

}  // namespace

Image* turnImage(Image* image, Turn turn) {
  if (!image) return nullptr;
  const int W = image->width, H = image->height, bpp = image->bytesPerPixel;
  if (W < 1 || H < 1 || bpp < 1) return nullptr;
  Image* target = createImage(image->x, image->y, W, H, image->type);
  if (!target) return nullptr;
  progressStart(H);

  // Tiles when the target does not fit one band and the scratch image can be had; otherwise
  // bands, which need no second image (only time).
  TileLayout layout;
  Image* tiles = planTiles(image, layout) ? createImage(0, 0, layout.G * layout.Bs, int(layout.tileBytes), Grey)
                                          : nullptr;
  bool ok;
  if (tiles) {
    ok = transposeByTiles(image, target, tiles, layout, turn);
    destroyImage(tiles);
  } else {
    const uint32_t window = std::max<uint32_t>(kMaxWindowBytes, image->rowBytes);
    const uint32_t bandRows = std::max<uint32_t>(rowsThatFit(target->rowBytes, window, uint32_t(W)), 1);
    uint8_t* band = static_cast<uint8_t*>(farAlloc(bandRows, target->rowBytes));
    if (!band) {
      errorCode = ErrNoMemoryForImage;
      return giveUp(image, target);
    }
    ok = transposeByBands(image, target, band, bandRows, turn);
    farFree(band);
  }
  if (!ok) return giveUp(image, target);
  flushImage(image);
  if (!flushImage(target)) return giveUp(nullptr, target);
  target->fftScale = image->fftScale;
  return target;
}

Image* transposeImage(Image* image) { return turnImage(image, TurnPlain); }

// ---- flipImage and mirrorImage --------------------------------------------------------------

Image* flipImage(Image* image) {
  if (!image || image->width < 1 || image->height < 1) return nullptr;
  const int H = image->height;
  Image* target = createImageLike(image);
  if (!target) return nullptr;
  progressStart(H);
  for (int r = 0; r < H; ++r) {
    const uint8_t* src = rowPointer(image, r);
    uint8_t* out = src ? fillRowPointer(target, H - 1 - r) : nullptr;
    if (!out) return giveUp(image, target);
    std::memcpy(out, src, image->rowBytes);
    markRowsDirty(target);
    if (progressStep(1)) return giveUp(image, target);
  }
  if (!flushImage(target)) return giveUp(image, target);
  target->fftScale = image->fftScale;
  destroyImage(image);
  return target;
}

bool mirrorImage(Image* image) {
  if (!image || image->bytesPerPixel < 1 || image->bytesPerPixel > 16) return false;
  // In place, so no abort: a half-mirrored image would be worse than a slow one.
  for (int r = 0; r < image->height; ++r) {
    uint8_t* row = rowPointer(image, r);
    if (!row) {
      flushImage(image);
      return false;
    }
    reverseRow(row, image->width, image->bytesPerPixel);
    markRowsDirty(image);
  }
  return flushImage(image);
}

// ---- skewImage ------------------------------------------------------------------------------

namespace {

void skewMessage(const char* line1, const char* line2) {
  if (showOpMessage) showOpMessage("Skew", line1, line2);
}

// The bilinear map of the source rectangle onto the quadrilateral and its inverse.
struct SkewMap {
  double A, B, Cx, D, E, Fy, X0, Y0;
  double W, H;

  SkewMap(const Image* image, const SkewCorners& q) {
    W = image->width;
    H = image->height;
    X0 = q.x[0];
    Y0 = q.y[0];
    A = int16_t(q.x[1] - q.x[0]) / W;
    B = int16_t(q.x[3] - q.x[0]) / H;
    Cx = (q.x[2] - W * A - H * B - X0) / (W * H);
    D = int16_t(q.y[1] - q.y[0]) / W;
    E = int16_t(q.y[3] - q.y[0]) / H;
    Fy = (q.y[2] - H * E - W * D - Y0) / (W * H);
  }

  // v for a known u, from whichever of the two equations is better conditioned there.
  double vFor(double u, double X, double Y) const {
    const double wx = u * Cx + B, wy = u * Fy + E;
    if (std::abs(wx) >= std::abs(wy)) return (X - u * A - X0) / wx;
    return (Y - u * D - Y0) / wy;
  }

  static bool inside(double u, double v, double W, double H) {
    return u >= 0.0 && v >= 0.0 && u < W && v < H;
  }

  // The source position (u, v) of the target point (X, Y); false when it has none. Both roots
  // of the quadratic in u are tried (the usual one first), so mirrored and affine shapes map
  // as well as the plain ones.
  bool invert(double X, double Y, double& u, double& v) const {
    const double l = X * Fy - Y * Cx + Cx * Y0 - X0 * Fy - A * E + B * D;
    const double m = Cx * D - A * Fy;
    const double K = X * E - B * Y + B * Y0 - X0 * E;
    const double q = l * l - 4.0 * m * K;
    if (q < 0.0) return false;
    const double s = std::sqrt(q);
    double roots[2];
    int count = 0;
    // m u^2 + l u + K = 0, solved without cancellation: for m -> 0 one root tends to -K / l.
    const double half = l >= 0.0 ? -0.5 * (l + s) : -0.5 * (l - s);
    const bool flat = std::abs(m) < 1e-12;
    const double usual = flat ? 0.0 : (-l - s) / (2.0 * m);
    if (!flat) roots[count++] = usual;
    if (half != 0.0) roots[count++] = K / half;
    if (count == 0) return false;
    for (int i = 0; i < count; ++i) {
      const double uu = roots[i];
      if (!std::isfinite(uu)) continue;
      const double vv = vFor(uu, X, Y);
      if (std::isfinite(vv) && inside(uu, vv, W, H)) {
        u = uu;
        v = vv;
        return true;
      }
    }
    return false;
  }
};

}  // namespace

Image* skewImage(Image* image, const SkewCorners& corners, bool bilinear) {
  if (!image || image->width < 1 || image->height < 1) return nullptr;
  const int bpp = image->bytesPerPixel;
  if (bpp < 1 || bpp > 16) return nullptr;
  const int minX = *std::min_element(corners.x, corners.x + 4);
  const int maxX = *std::max_element(corners.x, corners.x + 4);
  const int minY = *std::min_element(corners.y, corners.y + 4);
  const int maxY = *std::max_element(corners.y, corners.y + 4);
  const int tw = maxX - minX, th = maxY - minY;
  if (tw < 1 || th < 1 || tw > kMaxSide || th > kMaxSide) return nullptr;
  Image* target = createImage(minX, minY, th, tw, image->type);
  if (!target) {
    skewMessage("Too little", "memory");
    return nullptr;
  }
  progressStart(th);
  const SkewMap map(image, corners);
  const uint8_t fill[4] = {255, 255, 255, 0};
  const int W = image->width, H = image->height;

  // Per target row: the source position of every pixel, then the source rows walked in order
  // so that the window moves forward only.
  std::vector<float> fu(tw), fv(tw);
  std::vector<int32_t> su(tw), sv(tw);
  std::vector<int32_t> order(tw);
  std::vector<uint8_t> line(size_t(tw) * bpp);
  for (int r = 0; r < th; ++r) {
    int valid = 0;
    const double Y = double(r) + minY;
    for (int c = 0; c < tw; ++c) {
      double u, v;
      if (!map.invert(double(c) + minX, Y, u, v) || int(u) >= W || int(v) >= H) {
        sv[c] = -1;
        continue;
      }
      su[c] = int(u);
      sv[c] = int(v);
      fu[c] = float(u - su[c]);
      fv[c] = float(v - sv[c]);
      order[valid++] = c;
    }
    std::sort(order.begin(), order.begin() + valid,
              [&](int32_t a, int32_t b) { return sv[a] < sv[b]; });
    for (int c = 0; c < tw; ++c)
      if (sv[c] < 0) {
        const int k = std::min(bpp, 4);
        std::memcpy(&line[size_t(c) * bpp], fill, k);
        if (bpp > 4) std::memset(&line[size_t(c) * bpp + 4], 0, bpp - 4);
      }
    for (int i = 0; i < valid;) {
      const int row = sv[order[i]];
      const bool pair = bilinear && row + 1 < H;
      const uint8_t* s0 = pair ? rowsPointer(image, row, 2) : rowPointer(image, row);
      if (!s0) {
        skewMessage("Cannot", "assert");
        return giveUp(image, target);
      }
      const uint8_t* s1 = pair ? s0 + image->rowBytes : s0;
      for (; i < valid && sv[order[i]] == row; ++i) {
        const int c = order[i];
        uint8_t* d = &line[size_t(c) * bpp];
        const int u0 = su[c];
        if (!bilinear) {
          std::memcpy(d, s0 + size_t(u0) * bpp, bpp);
          continue;
        }
        const int u1 = std::min(u0 + 1, W - 1);
        const float a = fu[c], b = fv[c];
        for (int k = 0; k < bpp; ++k) {
          const float top = (1.0f - a) * s0[u0 * bpp + k] + a * s0[u1 * bpp + k];
          const float bottom = (1.0f - a) * s1[u0 * bpp + k] + a * s1[u1 * bpp + k];
          d[k] = uint8_t(std::clamp(int(top * (1.0f - b) + b * bottom), 0, 255));
        }
      }
    }
    uint8_t* out = fillRowPointer(target, r);
    if (!out) {
      skewMessage("Too little", "memory");
      return giveUp(image, target);
    }
    std::memcpy(out, line.data(), line.size());
    markRowsDirty(target);
    if (progressStep(1)) {
      skewMessage("Process", "aborted");
      return giveUp(image, target);
    }
  }
  flushImage(image);
  if (!flushImage(target)) {
    skewMessage("Too little", "memory");
    return giveUp(nullptr, target);
  }
  return target;
}

// ---- Rotate by any angle --------------------------------------------------------------------

// The sequence lean, resize, quarter turn anticlockwise, lean, quarter turn back and trim is done
// in one pass that writes the final image row by row and builds no image between. Followed
// through, the second lean on the turned image is a vertical shear of the resized image's
// columns, and the turns only say which way: final pixel (c, r) is the second lean's row
// w2 - 1 - c at position r + n, that row being the resized image's column c. A band of final rows
// therefore needs, in every column, a run of resized pixels as long as the band plus one above
// and below; those are computed from the source rows (first lean and resize fused) into a buffer
// whose row t holds, in each column, the resized pixel the band's row t - 1 starts from. Every
// value is formed with the arithmetic of leanImage and resizeImage, so the bytes are theirs.

namespace {

// One row of a lean: the black pixels before it and the blend with the neighbour.
struct LeanRow {
  int lead = 0;
  double g = 0.0;
};

int leanColumns(int height, int angle) {
  return int(height * std::tan(std::abs(angle) * kPi / 180.0));
}

LeanRow leanRow(int i, int c, int height, int angle) {
  const double e = double(i) * c / height;
  const int f = int(e);
  return {angle > 0 ? c - f : f, e - f};
}

// One leant pixel from source pixel p, number s (inside) of a line of n pixels `step` bytes
// apart: the pixel itself where there is no fraction or no neighbour in the lean's direction,
// else the blend toward that neighbour.
inline void leanPixel(const uint8_t* p, ptrdiff_t step, int s, int n, double g, int angle, int bpp, uint8_t* out) {
  if (g == 0.0 || n == 1 || (angle > 0 && s == n - 1) || (angle < 0 && s == 0)) {
    std::memcpy(out, p, bpp);
    return;
  }
  const uint8_t* nb = angle > 0 ? p + step : p - step;
  for (int k = 0; k < bpp; ++k) out[k] = uint8_t(p[k] + g * (int(nb[k]) - int(p[k])));
}

// Pixels [j0, j1) of a leant row (source row `src` of w pixels) into `out`, as leanImage makes them.
void leanSegment(const uint8_t* src, int w, int bpp, LeanRow lr, int angle, int j0, int j1, uint8_t* out) {
  for (int j = j0; j < j1; ++j, out += bpp) {
    const int s = j - lr.lead;
    if (s < 0 || s >= w)
      std::memset(out, 0, bpp);
    else
      leanPixel(src + size_t(s) * bpp, bpp, s, w, lr.g, angle, bpp, out);
  }
}

// A leant source row interpolated across (the resize's first half) for output columns [a, b):
// computed once per row as far as asked, and widened when a later resized row asks for more.
struct AcrossRow {
  long row = -1;
  int a = 0, b = 0;
  std::vector<float> v;
};

struct FusedRotation {
  Image* source;
  int W, H, bpp, angle;
  int c1;                          // columns the first lean adds
  int w2, h2;                      // the resized image
  std::vector<Sample> cols, rows;  // the resize's samples
  std::vector<LeanRow> lean1;      // per source row
  std::vector<uint8_t> segment;    // one leant row, as far as needed
  AcrossRow slot[2];

  // Fills [a, b) of `r` from leant row i; false when the source row cannot be fetched.
  bool across(AcrossRow& r, int i, int a, int b) {
    const uint8_t* src = rowPointer(source, i);
    if (!src) return false;
    const int j0 = int(cols[a].lo), j1 = int(cols[b - 1].hi) + 1;
    leanSegment(src, W, bpp, lean1[i], angle, j0, j1, segment.data());
    for (int c = a; c < b; ++c) {
      const uint8_t* a0 = segment.data() + size_t(cols[c].lo - j0) * bpp;
      const uint8_t* a1 = segment.data() + size_t(cols[c].hi - j0) * bpp;
      const float p = cols[c].w, q = 1.0f - p;
      for (int k = 0; k < bpp; ++k) r.v[size_t(c) * bpp + k] = float(a0[k]) * q + float(a1[k]) * p;
    }
    return true;
  }

  // Leant row i interpolated across over at least [a, b), in a slot other than `keep`.
  AcrossRow* get(int i, int a, int b, const AcrossRow* keep) {
    AcrossRow* r = slot[0].row == i ? &slot[0] : slot[1].row == i ? &slot[1] : nullptr;
    if (!r) {
      // Rows come in rising order: the lower one goes, unless it is the one being kept.
      r = &slot[0] == keep ? &slot[1] : &slot[1] == keep ? &slot[0] : slot[0].row < slot[1].row ? &slot[0] : &slot[1];
      r->row = -1;
      if (!across(*r, i, a, b)) return nullptr;
      r->row = i;
      r->a = a;
      r->b = b;
      return r;
    }
    if (a < r->a && !across(*r, i, a, r->a)) return nullptr;
    if (b > r->b && !across(*r, i, r->b, b)) return nullptr;
    r->a = std::min(r->a, a);
    r->b = std::max(r->b, b);
    return r;
  }
};

}  // namespace

bool rotateByAngle(Image*& image, int angle) {
  if (!image || angle < -45 || angle > 45) return false;
  const int W = image->width, H = image->height, bpp = image->bytesPerPixel;
  if (W < 1 || H < 1 || bpp < 1 || bpp > 16) return false;
  const double k = std::cos(angle * kPi / 180.0);
  // The sizes of the steps, and the limits each step has.
  const int c1 = leanColumns(H, angle);
  if (W + c1 > kMaxSide) return false;
  const int w2 = std::max(1, int((W + c1) * k)), h2 = std::max(1, int(H / k));
  if (w2 > kMaxSide || h2 > kMaxSide) return false;
  const int c2 = leanColumns(w2, angle);  // the turned image is w2 rows high
  if (h2 + c2 > kMaxSide) return false;
  int n = int(H / k - k * H);
  if (n < 0) n = 0;
  if (h2 + c2 - 2 * n < 1) n = (h2 + c2 - 1) / 2;
  const int hF = h2 + c2 - 2 * n;

  const size_t rowBytes = size_t(w2) * bpp;
  // Bands of final rows: the buffer takes a few MB, and never more than sixteen bands, as
  // each band walks the source rows it needs once more.
  constexpr size_t kBandBytes = 8u << 20;
  const int fit = int(std::min<size_t>(hF, std::max<size_t>(3, kBandBytes / rowBytes) - 2));
  const int band = std::max(fit, (hF + 15) / 16);
  FusedRotation f{image, W, H, bpp, angle, c1, w2, h2, {}, {}, {}, {}, {}};
  std::vector<LeanRow> lean2;  // the second lean, per final column c (its row w2 - 1 - c)
  std::vector<uint8_t> buffer;
  try {
    f.cols = samples(W + c1, w2, false);
    f.rows = samples(H, h2, true);
    lean2.resize(w2);
    f.lean1.resize(H);
    f.segment.resize(size_t(W + c1) * bpp);
    for (AcrossRow& r : f.slot) r.v.resize(rowBytes);
    buffer.resize(size_t(band + 2) * rowBytes);
  } catch (const std::bad_alloc&) {
    errorCode = ErrNoMemoryForImage;
    return false;
  }
  for (int i = 0; i < H; ++i) f.lean1[i] = leanRow(i, c1, H, angle);
  for (int c = 0; c < w2; ++c) lean2[c] = leanRow(w2 - 1 - c, c2, w2, angle);
  Image* target = createImage(image->x, image->y, hF, w2, image->type);
  if (!target) return false;
  // Esc or a failure: the target goes, the source stays as it was.
  auto fail = [&] {
    giveUp(image, target);
    return false;
  };

  // The resized rows of band r0..r0+rows-1: column c takes rows [r0 + n - lead - 1, +rows+1].
  const int minLead = std::min(lean2.front().lead, lean2.back().lead);
  const int maxLead = std::max(lean2.front().lead, lean2.back().lead);
  auto firstRow = [&](int r0) { return std::max(0, r0 + n - 1 - maxLead); };
  auto lastRow = [&](int r0, int rows) { return std::min(h2 - 1, r0 + n + rows - minLead); };
  int32_t total = 0;
  for (int r0 = 0; r0 < hF; r0 += band) {
    const int rows = std::min(band, hF - r0);
    total += rows + std::max(0, lastRow(r0, rows) - firstRow(r0) + 1);
  }
  progressStart(total);
  // The columns whose lead lies in [lo, hi]: one run, as the leads are monotonic.
  const bool rising = lean2.front().lead <= lean2.back().lead;
  auto columnsWithLead = [&](int lo, int hi, int& a, int& b) {
    auto it = lean2.begin();
    if (rising) {
      a = int(std::partition_point(it, lean2.end(), [&](const LeanRow& l) { return l.lead < lo; }) - it);
      b = int(std::partition_point(it, lean2.end(), [&](const LeanRow& l) { return l.lead <= hi; }) - it);
    } else {
      a = int(std::partition_point(it, lean2.end(), [&](const LeanRow& l) { return l.lead > hi; }) - it);
      b = int(std::partition_point(it, lean2.end(), [&](const LeanRow& l) { return l.lead >= lo; }) - it);
    }
  };

  for (int r0 = 0; r0 < hF; r0 += band) {
    const int rows = std::min(band, hF - r0);
    // Buffer row t of column c is resized row r0 + n - lead - 1 + t.
    for (int q = firstRow(r0), last = lastRow(r0, rows); q <= last; ++q) {
      int a, b;
      columnsWithLead(r0 + n - 1 - q, r0 + n + rows - q, a, b);
      if (a < b) {
        const Sample& s = f.rows[q];
        AcrossRow* upper = f.get(int(s.lo), a, b, nullptr);
        AcrossRow* lower = upper ? f.get(int(s.hi), a, b, upper) : nullptr;
        if (!lower) return fail();
        const float wb = s.w, wt = 1.0f - s.w;
        for (int c = a; c < b; ++c) {
          const int t = q - (r0 + n - lean2[c].lead - 1);
          uint8_t* out = buffer.data() + size_t(t) * rowBytes + size_t(c) * bpp;
          const float* u = upper->v.data() + size_t(c) * bpp;
          const float* l = lower->v.data() + size_t(c) * bpp;
          for (int kk = 0; kk < bpp; ++kk) {
            const float v = u[kk] * wt + l[kk] * wb + 0.5f;
            const int iv = v < 0.0f ? 0 : int(v);
            out[kk] = uint8_t(iv > 255 ? 255 : iv);
          }
        }
      }
      if (progressStep(1)) return fail();
    }
    // The band's final rows: the second lean of each column, read across the buffer.
    for (int r = r0; r < r0 + rows; ++r) {
      uint8_t* out = fillRowPointer(target, r);
      if (!out) return fail();
      const uint8_t* mid = buffer.data() + size_t(r - r0 + 1) * rowBytes;
      for (int c = 0; c < w2; ++c) {
        uint8_t* d = out + size_t(c) * bpp;
        const LeanRow& lr = lean2[c];
        const int s = r + n - lr.lead;
        if (s < 0 || s >= h2) {
          std::memset(d, 0, bpp);
          continue;
        }
        leanPixel(mid + size_t(c) * bpp, ptrdiff_t(rowBytes), s, h2, lr.g, angle, bpp, d);
      }
      markRowsDirty(target);
      if (progressStep(1)) return fail();
    }
  }
  flushImage(image);
  if (!flushImage(target)) {
    destroyImage(target);
    return false;
  }
  destroyImage(image);
  image = target;
  return true;
}

// ---- Commands -------------------------------------------------------------------------------

namespace {

// A kernel that came back empty: the reason for the executor, unless the user pressed Esc.
void noteFailure() {
  if (!takeAbort() && errorCode == ErrUnspecified) errorCode = ErrNoMemoryForImage;
}

bool hasImage() {
  return currentImage && currentImage->width > 0 && currentImage->height > 0;
}

// ---- The box of Resize and the quadrilateral of Skew ----

// A screen point in board image coordinates.
void toImage(const BoxView& v, int sx, int sy, int& ix, int& iy) {
  ix = (sx - v.areaX) * v.zoom + v.scrollX;
  iy = (sy - v.areaY) * v.zoom + v.scrollY;
}

// The starting box: the current image window, no larger than the board area, with the image's
// proportions under auto-aspect.
void startBox(const BoxView& v, int& w, int& h) {
  w = std::min(v.windowWidth, v.areaWidth);
  h = std::min(v.windowHeight, v.areaHeight);
  if ((optionFlags & AutoAspectBit) && currentImage->width > 0) {
    const double a = double(currentImage->height) / currentImage->width;
    if (h >= w * a)
      h = int(w * a + 0.01);
    else
      w = int(0.01 + h / a);
  }
  w = std::max(w, 1);
  h = std::max(h, 1);
}

BoxView boxView;

void showBoxSize(RubberFrame* f) {
  if (!boxHooks.sizeText || !f) return;
  char text[24];
  std::snprintf(text, sizeof text, "%u x %u", unsigned(f->width * boxView.zoom),
                unsigned(f->height * boxView.zoom));
  boxHooks.sizeText(text);
}

void restoreBoard() {
  if (boxHooks.sizeText) boxHooks.sizeText(nullptr);
  if (boxHooks.setButtons) boxHooks.setButtons(nullptr, nullptr);
}

int16_t resizeByBox(CommandEntry& entry) {
  if (!boxHooks.view || !boxHooks.waitPress || !boxHooks.view(boxView)) return NothingChanged;
  int w, h;
  startBox(boxView, w, h);
  RubberFrame* box = createFrame(boxView.windowX, boxView.windowY, w, h, 0);
  if (!box) return NothingChanged;
  if (boxHooks.setButtons) boxHooks.setButtons("Resize", "Cancel");
  const FrameRect area{boxView.areaX, boxView.areaY, boxView.areaWidth, boxView.areaHeight};
  const bool aspect = optionFlags & AutoAspectBit;
  toggleFrame(box, 0);
  showBoxSize(box);
  frameMoveCallback = showBoxSize;
  bool made = false;
  for (;;) {
    const int press = boxHooks.waitPress();
    if (press == PressCancel) break;
    if (press == PressBoard) {
      if (frameHit(box, 1)) {
        dragFrame(area, box, DragInside | DragCallsBack);
      } else if (frameHit(box, 2)) {
        frameAspectRatio = double(currentImage->height) / currentImage->width;
        frameAspectOffset = 0;
        resizeFrame(area, box, DragInside | DragCallsBack | (aspect ? DragAspect : 0));
      }
      continue;
    }
    if (press != PressGo) continue;
    const int nw = box->width * boxView.zoom, nh = box->height * boxView.zoom;
    if (nw == currentImage->width && nh == currentImage->height) continue;
    if (boxHooks.busyCursor) boxHooks.busyCursor(true);
    Image* resized = resizeImage(currentImage, nw, nh);
    if (boxHooks.busyCursor) boxHooks.busyCursor(false);
    if (resized) {
      currentImage = resized;
      made = true;
      break;
    }
    if (takeAbort()) break;
    if (showOpMessage) showOpMessage(entry.name, "Too little memory", "Make box smaller");
    progressEnd();
  }
  frameMoveCallback = nullptr;
  progressEnd();
  destroyFrame(box);  // erases it
  restoreBoard();
  return made ? SizeChanged : NothingChanged;
}

// The quadrilateral: four corners with 6 x 6 handles and the XOR loop joining them.
struct Quad {
  int16_t x[4], y[4];
  bool drawn = false;

  void toggle() {
    hideCursor();
    for (int i = 0; i < 4; ++i) {
      const int j = (i + 1) % 4;
      drawLine(x[i], y[i], x[j], y[j], 255, OpXor | LineSkipFirst);
      drawFrame(x[i] - 3, x[i] + 2, y[i] - 3, y[i] + 2, 255, OpXor);
    }
    showCursor();
    drawn = !drawn;
  }
  int cornerAt(int mx, int my) const {
    for (int i = 0; i < 4; ++i)
      if (mx >= x[i] - 3 && mx < x[i] + 3 && my >= y[i] - 3 && my < y[i] + 3) return i;
    return -1;
  }
};

// Drags one corner while the left button is held, inside the board area.
void dragCorner(Quad& quad, int corner, const BoxView& v) {
  while (true) {
    pollMouse();
    if (buttonState != 1 || !pc::machine().inputCanArrive()) break;
    const int nx = std::clamp<int>(mouseX, v.areaX, v.areaX + v.areaWidth - 1);
    const int ny = std::clamp<int>(mouseY, v.areaY, v.areaY + v.areaHeight - 1);
    if (nx == quad.x[corner] && ny == quad.y[corner]) continue;
    quad.toggle();
    quad.x[corner] = int16_t(nx);
    quad.y[corner] = int16_t(ny);
    quad.toggle();
  }
}

}  // namespace

int16_t resizeCommand(CommandEntry& entry, int source) {
  if (!hasImage()) return NothingChanged;
  const int mode = entry.params[0];
  int nw, nh;
  if (mode == 2) {
    nw = 2 * currentImage->width;
    nh = 2 * currentImage->height;
  } else if (mode == 1) {
    const int p = entry.params[1];
    nw = int(currentImage->width * p / 100.0);
    nh = int(currentImage->height * p / 100.0);
    if (p < 1 || nw < 1 || nh < 1 || nw > kMaxSide || nh > kMaxSide) return rejectParameter(source);
  } else {
    return resizeByBox(entry);
  }
  if (nw > kMaxSide || nh > kMaxSide) return rejectParameter(source);
  Image* resized = resizeImage(currentImage, nw, nh);
  if (!resized) {
    noteFailure();
    return NothingChanged;
  }
  currentImage = resized;
  return SizeChanged;
}

int16_t skewCommand(CommandEntry& entry, int) {
  if (!hasImage() || !boxHooks.view || !boxHooks.waitPress) return NothingChanged;
  BoxView v;
  if (!boxHooks.view(v)) return NothingChanged;
  int w, h;
  startBox(v, w, h);
  Quad quad;
  const int16_t left = v.windowX, top = v.windowY;
  const int16_t right = int16_t(left + w), bottom = int16_t(top + h);
  const int16_t xs[4] = {left, right, right, left}, ys[4] = {top, top, bottom, bottom};
  std::copy(xs, xs + 4, quad.x);
  std::copy(ys, ys + 4, quad.y);
  const Quad applied = quad;
  if (boxHooks.setButtons) boxHooks.setButtons("Skew", "Cancel");
  quad.toggle();
  Image* skewed = nullptr;
  for (;;) {
    const int press = boxHooks.waitPress();
    if (press == PressCancel) break;
    if (press == PressBoard) {
      const int corner = quad.cornerAt(mouseX, mouseY);
      if (corner >= 0) dragCorner(quad, corner, v);
      continue;
    }
    if (press != PressGo) continue;
    if (std::equal(quad.x, quad.x + 4, applied.x) && std::equal(quad.y, quad.y + 4, applied.y)) {
      if (showOpMessage) showOpMessage(entry.name, "Shape has not", "been changed");
      continue;
    }
    SkewCorners corners;
    for (int i = 0; i < 4; ++i) {
      int ix, iy;
      toImage(v, quad.x[i], quad.y[i], ix, iy);
      corners.x[i] = int16_t(ix);
      corners.y[i] = int16_t(iy);
    }
    if (boxHooks.busyCursor) boxHooks.busyCursor(true);
    skewed = skewImage(currentImage, corners, entry.params[0] != 0);
    if (boxHooks.busyCursor) boxHooks.busyCursor(false);
    if (!skewed && showOpMessage) showOpMessage(entry.name, "No image", "returned");
    break;
  }
  if (quad.drawn) quad.toggle();
  restoreBoard();
  if (!skewed) return NothingChanged;
  destroyImage(currentImage);
  currentImage = skewed;
  return SizeChanged;
}

int16_t mirrorCommand(CommandEntry&, int) {
  if (!hasImage()) return NothingChanged;
  return mirrorImage(currentImage) ? PixelsChanged : NothingChanged;
}

int16_t flipCommand(CommandEntry&, int) {
  if (!hasImage()) return NothingChanged;
  Image* flipped = flipImage(currentImage);
  if (!flipped) {
    noteFailure();
    return NothingChanged;
  }
  currentImage = flipped;
  return PixelsChanged;
}

int16_t rotateCommand(CommandEntry& entry, int source) {
  const int mode = entry.params[0];
  if (mode < 0 || mode > 2) return rejectParameter(source);
  if (mode == 2 && (entry.params[1] < -45 || entry.params[1] > 45)) return rejectParameter(source);
  if (!hasImage()) return NothingChanged;
  if (mode == 2) {
    if (rotateByAngle(currentImage, entry.params[1])) return SizeChanged;
    noteFailure();
    return NothingChanged;
  }
  // A quarter turn: the transposition and its reflection in one pass, so that a failure never
  // leaves a reflected picture behind.
  Image* turned = turnImage(currentImage, mode == 0 ? TurnThenFlip : TurnThenMirror);
  if (!turned) {
    noteFailure();
    return NothingChanged;
  }
  destroyImage(currentImage);
  currentImage = turned;
  return SizeChanged;
}

int16_t leanCommand(CommandEntry& entry, int source) {
  const int angle = entry.params[0];
  if (angle < -45 || angle > 45) return rejectParameter(source);
  if (angle == 0 || !hasImage()) return NothingChanged;
  Image* leant = leanImage(currentImage, angle);
  if (!leant) {
    noteFailure();
    return NothingChanged;
  }
  destroyImage(currentImage);
  currentImage = leant;
  return SizeChanged;
}
