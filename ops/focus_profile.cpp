// focusProfile: a column profile and a row profile, each a logistic edge mirrored about the
// middle and stretched to 0..255, multiplied (rectangular) or read along an elliptical distance.
#include "ops/focus_profile.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

std::vector<double> edgeProfile(int n, int slope, int widthPercent) {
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
  if (n % 2) v[size_t(half)] = v[size_t(half - 1)];
  const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
  const double low = *lo, high = *hi;
  if (high - low >= 0.1)
    for (double& x : v) x = 255.0 * (x - low) / (high - low);
  if (n % 2) v[size_t(half)] = 255.0;
  return v;
}

}  // namespace

Image* focusProfile(int h, int w, int flags, int slope, int widthPercent) {
  if (!(flags & FocusValid) || h <= 3 || w <= 3) return nullptr;
  widthPercent = std::clamp(widthPercent, 1, 100);
  slope = std::clamp(slope, 0, 6);
  const std::vector<double> X = edgeProfile(w, slope, widthPercent), Y = edgeProfile(h, slope, widthPercent);
  Image* image = createImage(0, 0, h, w, Grey);
  if (!image) return nullptr;
  const bool elliptical = (flags & FocusElliptical) != 0;
  bool ok = true;
  for (int r = 0; r < h && ok; ++r) {
    uint8_t* row = rowPointer(image, r);
    if (!row) {
      ok = false;
      break;
    }
    for (int c = 0; c < w; ++c) {
      double v;
      if (!elliptical) {
        v = X[size_t(c)] * Y[size_t(r)] / 255.0;
      } else {
        int d, half;
        const std::vector<double>* profile;
        if (w < h) {
          const double a = h * (c - w / 2) / w, b = r - h / 2;
          d = int(std::sqrt(a * a + b * b));
          profile = &Y;
          half = h / 2;
        } else {
          const double a = w * (r - h / 2) / h, b = c - w / 2;
          d = int(std::sqrt(a * a + b * b));
          profile = &X;
          half = w / 2;
        }
        v = d < half ? (*profile)[size_t(half - d)] : 0.0;
      }
      row[c] = uint8_t(std::clamp(v, 0.0, 255.0));
    }
    markRowsDirty(image);
  }
  if (ok && !(flags & FocusKeepCentre)) {
    uint8_t* row = rowPointer(image, h / 2);
    if (row) {
      row[w / 2] = 255;
      markRowsDirty(image);
    }
  }
  ok = flushImage(image) && ok;
  if (!ok) {
    destroyImage(image);
    return nullptr;
  }
  return image;
}
