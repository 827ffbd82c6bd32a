// Point operations: one tone table per command, built once and applied with applyToneLut or
// per plane; stretchLevels, imageStatistics and equalizePlane are shared with the histogram
// tools.
#include "ops/point_ops.h"

#include <algorithm>
#include <utility>

#include "ops/op_context.h"

namespace {

bool tonal(const Image* image) {
  return image != nullptr && image->type >= Grey && image->type <= ColourOverlay;
}

// Applies a table to the current image's tonal planes; 1 when it could change pixels.
int16_t applyToCurrent(const ToneLut& lut) {
  if (!tonal(currentImage)) return NothingChanged;
  applyToneLut(currentImage, lut);
  return PixelsChanged;
}

// Counts of each level of one plane (the whole image for Grey).
bool planeHistogram(Image* image, int plane, uint32_t* counts) {
  std::fill(counts, counts + 256, 0u);
  const uint32_t stride = image->bytesPerPixel;
  const uint32_t rowBytes = image->rowBytes;
  return walkBands(image, false, [&](const uint8_t* band, int rows) {
    const uint8_t* end = band + uint32_t(rows) * rowBytes;
    for (const uint8_t* p = band + plane; p < end; p += stride) ++counts[*p];
  });
}

bool applyToPlane(Image* image, const ToneLut& lut, int plane) {
  return image->type == Grey ? applyGreyLut(image, lut) : applyPlaneLut(image, lut, plane);
}

}  // namespace

// ---- Tables -------------------------------------------------------------------------------------

ToneLut negativeLut() {
  ToneLut lut;
  for (int i = 0; i < 256; ++i) lut[i] = uint8_t(255 - i);
  return lut;
}

ToneLut brightenLut(int b) {
  ToneLut lut;
  for (int i = 0; i < 256; ++i) {
    if (b > 0) lut[i] = i > 255 - b ? 255 : uint8_t(i + b);
    else lut[i] = i < -b ? 0 : uint8_t(i + b);
  }
  return lut;
}

ToneLut contrastLut(int c) {
  ToneLut lut = identityLut();
  const int b = c < 0 ? -c : c;
  const float span = 255.0f - float(2 * b);
  for (int i = 0; i < 256; ++i) {
    if (c > 0) {
      if (i <= b) lut[i] = 0;
      else if (i > 255 - b) lut[i] = 255;
      else lut[i] = uint8_t(std::min(255.0f, float(i - b) * 255.0f / span));
    } else if (c < 0) {
      lut[i] = uint8_t(span * float(i + b) / 255.0f);
    }
  }
  return lut;
}

ToneLut solarizeLut() {
  ToneLut lut;
  for (int i = 0; i < 256; ++i) lut[i] = uint8_t(i < 128 ? 255 - 2 * i : 2 * i - 256);
  return lut;
}

ToneLut thresholdLut(int t) {
  t = std::clamp(t, 0, 256);
  ToneLut lut;
  for (int i = 0; i < 256; ++i) lut[i] = i < t ? 0 : 255;
  return lut;
}

ToneLut quantizeLut(int n) {
  n = std::clamp(n, 2, 17);
  int level[17] = {};
  int bound[18] = {};
  int q = 0;
  for (int r = 1; r <= n - 2; ++r) {
    q += (255 - q) / (n - r);
    level[r] = q + 1;
  }
  level[n - 1] = 255;
  for (int r = 0; r <= n - 2; ++r) bound[r + 1] = (level[r] + level[r + 1]) / 2 + 1;
  bound[n] = 255;
  ToneLut lut = identityLut();
  // A shared boundary entry ends with the higher level: the later range overwrites it.
  for (int r = 0; r < n; ++r)
    for (int i = bound[r]; i <= bound[r + 1] && i < 256; ++i) lut[i] = uint8_t(level[r]);
  return lut;
}

ToneLut stretchLut(unsigned a, unsigned b, unsigned c, unsigned d) {
  if (b < a) std::swap(a, b);
  if (d < c) std::swap(c, d);
  a = std::min(a, 255u);
  b = std::min(b, 255u);
  c = std::min(c, 255u);
  d = std::min(d, 255u);
  ToneLut lut = identityLut();
  if (a != 0 && a != c)
    for (unsigned in = 0; in < a; ++in) lut[in] = uint8_t(uint16_t(in * c) / a);
  if (b != a && !(a == c && b == d))
    for (unsigned in = a; in <= b; ++in)
      lut[in] = uint8_t(c + uint16_t((in - a) * (d - c)) / (b - a));
  if (b != 255 && b != d)
    for (unsigned in = b + 1; in <= 255; ++in)
      lut[in] = uint8_t(d + uint16_t((255 - d) * (in - b)) / (255 - b));
  return lut;
}

// ---- Kernels ------------------------------------------------------------------------------------

bool stretchLevels(Image* image, unsigned inLow, unsigned inHigh, unsigned outLow,
                   unsigned outHigh) {
  if (!tonal(image)) return false;
  const ToneLut lut = stretchLut(inLow, inHigh, outLow, outHigh);
  switch (image->type) {
    case Grey: return applyGreyLut(image, lut);
    case GreyOverlay: return applyPlaneLut(image, lut, 0);
    default:
      if (histogramPlane < 0 || histogramPlane > 2) return false;
      return applyPlaneLut(image, lut, histogramPlane);
  }
}

bool imageStatistics(Image* image, uint16_t* means, uint16_t* maxima, uint16_t* minima,
                     uint16_t* blackPercent, uint16_t* whitePercent) {
  if (!tonal(image) || means == nullptr || maxima == nullptr || minima == nullptr) return false;
  const int planes = image->channels;
  const uint32_t stride = image->bytesPerPixel;
  const uint32_t rowBytes = image->rowBytes;
  // Sums, minima and maxima come from per-plane counts; black and white need the whole pixel.
  uint32_t counts[3][256] = {};
  uint32_t black = 0, white = 0;
  bool ok = walkBands(image, false, [&](const uint8_t* band, int rows) {
    const uint8_t* end = band + uint32_t(rows) * rowBytes;
    if (planes == 1) {
      for (const uint8_t* p = band; p < end; p += stride) ++counts[0][*p];
    } else {
      for (const uint8_t* p = band; p < end; p += stride) {
        ++counts[0][p[0]];
        ++counts[1][p[1]];
        ++counts[2][p[2]];
      }
    }
  });
  if (!ok) return false;
  if (planes == 1) {
    black = counts[0][0];
    white = counts[0][255];
  } else {
    // A second pass only for the all-planes tests.
    ok = walkBands(image, false, [&](const uint8_t* band, int rows) {
      const uint8_t* end = band + uint32_t(rows) * rowBytes;
      for (const uint8_t* p = band; p < end; p += stride) {
        black += (p[0] | p[1] | p[2]) == 0;
        white += (p[0] & p[1] & p[2]) == 255;
      }
    });
    if (!ok) return false;
  }
  const uint32_t pixels = uint32_t(image->width) * image->height;
  for (int k = 0; k < planes; ++k) {
    uint64_t sum = 0;
    int lo = 255, hi = 0;
    for (int v = 0; v < 256; ++v) {
      if (counts[k][v] == 0) continue;
      sum += uint64_t(v) * counts[k][v];
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
    means[k] = uint16_t(sum / pixels);
    maxima[k] = uint16_t(hi);
    minima[k] = uint16_t(lo);
  }
  if (blackPercent) *blackPercent = uint16_t(uint64_t(black) * 100 / pixels);
  if (whitePercent) *whitePercent = uint16_t(uint64_t(white) * 100 / pixels);
  return true;
}

bool equalizePlane(Image* image, int plane, int trim) {
  if (!tonal(image) || trim < 0 || trim > 127) return false;
  if (image->type == Grey) plane = 0;
  if (plane < 0 || plane >= image->channels) return false;
  uint32_t counts[256];
  if (!planeHistogram(image, plane, counts)) return false;
  const int top = 255 - trim;
  uint32_t cumulative[256] = {};
  cumulative[trim] = counts[trim];
  for (int j = trim + 1; j <= top; ++j) cumulative[j] = cumulative[j - 1] + counts[j];
  const uint32_t step = cumulative[top] / uint32_t(256 - 2 * trim) + 1;
  ToneLut lut = identityLut();
  for (int j = trim; j <= top; ++j) lut[j] = uint8_t(trim + cumulative[j] / step);
  return applyToPlane(image, lut, plane);
}

bool thresholdImage(Image* image, int t) {
  if (!tonal(image)) return false;
  return applyToneLut(image, thresholdLut(t));
}

// ---- Handlers -----------------------------------------------------------------------------------

int16_t negativeCommand(CommandEntry&, int) { return applyToCurrent(negativeLut()); }

int16_t solarizeCommand(CommandEntry&, int) { return applyToCurrent(solarizeLut()); }

int16_t contrastCommand(CommandEntry& entry, int source) {
  const int c = entry.params[0];
  if (c < -50 || c > 50) return rejectParameter(source);
  if (!tonal(currentImage)) return NothingChanged;
  if (c == 0) return PixelsChanged;
  return applyToCurrent(contrastLut(c));
}

int16_t brightenCommand(CommandEntry& entry, int source) {
  const int b = entry.params[0];
  if (b < -50 || b > 50) return rejectParameter(source);
  if (!tonal(currentImage)) return NothingChanged;
  if (b == 0) return PixelsChanged;
  return applyToCurrent(brightenLut(b));
}

int16_t thresholdCommand(CommandEntry& entry, int) {
  if (!tonal(currentImage)) return NothingChanged;
  thresholdImage(currentImage, entry.params[0]);
  return PixelsChanged;
}

int16_t quantizeCommand(CommandEntry& entry, int source) {
  const int n = entry.params[0];
  if (n < 2 || n > 17) return rejectParameter(source);
  return applyToCurrent(quantizeLut(n));
}

int16_t equalizeCommand(CommandEntry& entry, int source) {
  const int trim = entry.params[0];
  if (trim < 0 || trim > 16) return rejectParameter(source);
  if (!tonal(currentImage)) return NothingChanged;
  const int planes = currentImage->channels;
  for (int k = 0; k < planes; ++k) equalizePlane(currentImage, k, trim);
  return PixelsChanged;
}

int16_t spiffCommand(CommandEntry&, int) {
  Image* image = currentImage;
  if (!tonal(image)) return NothingChanged;
  uint16_t means[3], maxima[3], minima[3];
  if (!imageStatistics(image, means, maxima, minima, nullptr, nullptr)) return NothingChanged;
  if (image->channels == 1) {
    histogramPlane = 0;
    stretchLevels(image, minima[0], maxima[0], 0, 255);
    return PixelsChanged;
  }
  // One map for all three planes keeps the colour balance.
  const unsigned lo = std::min({minima[0], minima[1], minima[2]});
  const unsigned hi = std::max({maxima[0], maxima[1], maxima[2]});
  const int16_t saved = histogramPlane;
  for (int k = 0; k < 3; ++k) {
    histogramPlane = int16_t(k);
    stretchLevels(image, lo, hi, 0, 255);
  }
  histogramPlane = saved;
  return PixelsChanged;
}
