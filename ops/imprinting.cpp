// Imprinting kernels: focusProfile.
#include "ops/imprinting.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// One axis of the profile over n entries: rising from the edges to the middle, then stretched
// to 0..255.
std::vector<double> axisProfile(int n, int slope, int widthPercent) {
  std::vector<double> v(size_t(n), 0.0);
  const int half = n / 2;
  for (int i = 0; i < half; ++i) {
    double g = (1.0 - double(i) / half) * 99.0 / widthPercent;
    g = std::max(g, 0.01);
    double e = 1.0 / g;
    for (int s = 0; s < slope; ++s) e *= e;
    v[size_t(i)] = 255.0 - 255.0 / (e + 1.0);
    v[size_t(n - 1 - i)] = v[size_t(i)];
  }
  if (n % 2 == 1) v[size_t(half)] = v[size_t(half - 1)];
  const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
  const double low = *lo, high = *hi;
  if (high - low >= 0.1)
    for (double& x : v) x = 255.0 * (x - low) / (high - low);
  if (n % 2 == 1) v[size_t(half)] = 255.0;
  return v;
}

}  // namespace

Image* focusProfile(int height, int width, unsigned flags, int slope, int widthPercent) {
  if (!(flags & FocusValid) || height <= 3 || width <= 3) return nullptr;
  widthPercent = std::clamp(widthPercent, 1, 100);
  slope = std::clamp(slope, 0, 6);
  const std::vector<double> X = axisProfile(width, slope, widthPercent);
  const std::vector<double> Y = axisProfile(height, slope, widthPercent);
  Image* image = createImage(0, 0, height, width, Grey);
  if (!image) return nullptr;
  const bool elliptical = flags & FocusElliptical;
  const int h = height, w = width;
  for (int r = 0; r < h; ++r) {
    uint8_t* row = rowPointer(image, r);
    if (!row) {
      destroyImage(image);
      return nullptr;
    }
    for (int c = 0; c < w; ++c) {
      if (!elliptical) {
        row[c] = uint8_t(X[size_t(c)] * Y[size_t(r)] / 255.0);
        continue;
      }
      // The shorter axis is scaled up to the longer one (an integer quotient), whose profile
      // then gives the weight at that distance from the centre.
      int d, half;
      const std::vector<double>* profile;
      if (w < h) {
        const double sx = h * (c - w / 2) / w, sy = r - h / 2;
        d = int(std::sqrt(sx * sx + sy * sy));
        half = h / 2;
        profile = &Y;
      } else {
        const double sy = w * (r - h / 2) / h, sx = c - w / 2;
        d = int(std::sqrt(sx * sx + sy * sy));
        half = w / 2;
        profile = &X;
      }
      row[c] = d < half ? uint8_t((*profile)[size_t(half - d)]) : 0;
    }
    markRowsDirty(image);
  }
  if (!(flags & FocusNoCentreDot)) {
    if (uint8_t* row = rowPointer(image, h / 2)) {
      row[w / 2] = 255;
      markRowsDirty(image);
    }
  }
  if (!flushImage(image)) {
    destroyImage(image);
    return nullptr;
  }
  return image;
}
