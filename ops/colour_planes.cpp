// Colour planes and colour models. The HSI arithmetic is double precision throughout and kept
// in the order it is written down, so that every caller (Sharpen, the imprinting commands, the
// readout) gets the same bytes; the YCbCr conversions are the JPEG codec's own.
#include "ops/colour_planes.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "display/input.h"
#include "formats/jpeg_idct.h"
#include "ops/compositing.h"
#include "ops/framework.h"
#include "ops/op_context.h"
#include "ops/point_ops.h"
#include "store/error_code.h"
#include "ui/message_box.h"

PlaneBoardHooks planeBoardHooks;

namespace {

// cos and sin of the 256 hue angles, each the library's value of H x HueStep, so a table
// lookup gives exactly what computing the angle would.
struct HueTables {
  double cosine[256], sine[256];
  HueTables() {
    for (int h = 0; h < 256; ++h) {
      const double a = h * HueStep;
      cosine[h] = std::cos(a);
      sine[h] = std::sin(a);
    }
  }
};

const HueTables& hueTables() {
  static const HueTables tables;
  return tables;
}

uint8_t truncByte(double v) {
  if (!(v > 0.0)) return 0;
  if (v >= 255.0) return 255;
  return uint8_t(v);
}

// What I, H, S to R, G, B computes from the hue and saturation alone, kept for all 65536 pairs
// so that a pixel costs one division: the same operations in the same order, hoisted.
struct HueSaturation {
  double offsets[3];
  double inverseSpan;  // 1 / span
  double fit;          // the intensity at which the offsets just fit into 0..1
  double s;            // saturation / 255
};

HueSaturation hueSaturation(const HueTables& t, int hue, int saturation) {
  HueSaturation h;
  const double s = saturation / 255.0;
  const double cu = s * t.cosine[hue], su = s * t.sine[hue];
  h.offsets[0] = -0.351561 * cu + 1.486587 * su;
  h.offsets[1] = -0.351561 * cu - 0.755857 * su;
  h.offsets[2] = 2.48445 * cu;
  const double lo = std::min({0.0, h.offsets[0], h.offsets[1], h.offsets[2]});
  const double hi = std::max({0.0, h.offsets[0], h.offsets[1], h.offsets[2]});
  double m = -lo, span = m + hi;
  if (std::fabs(span) < 1e-7) {
    span = 1e-7;
    m = 1e-7 - hi;
  }
  h.fit = m / span;
  h.inverseSpan = 1 / span;
  h.s = s;
  return h;
}

const HueSaturation* hueSaturations(const HueTables& t) {
  static const std::vector<HueSaturation> table = [&t] {
    std::vector<HueSaturation> out(256 * 256);
    for (int h = 0; h < 256; ++h)
      for (int s = 0; s < 256; ++s) out[h * 256 + s] = hueSaturation(t, h, s);
    return out;
  }();
  return table.data();
}

// The 256 levels over 255, as dividing gives them.
struct Levels {
  double value[256];
  Levels() {
    for (int i = 0; i < 256; ++i) value[i] = i / 255.0;
  }
};
const Levels levels;

// I, H, S to R, G, B in place; the three values before truncation into `unrounded`.
void hsiToRgbWith(const HueSaturation& h, uint8_t* pixel, double unrounded[3]) {
  const double i = levels.value[pixel[0]];
  // The gain shrinks towards the ends.
  double k;
  if (i < h.fit) k = h.inverseSpan * i / h.fit;
  else if (i == h.fit) k = h.inverseSpan;
  else k = h.inverseSpan * (1 - i) / (1 - h.fit);
  const double sk = h.s * k;
  for (int c = 0; c < 3; ++c) {
    unrounded[c] = (sk * h.offsets[c] + i) * 255.0 + 0.5;
    pixel[c] = truncByte(unrounded[c]);
  }
}

void hsiToRgbWith(const HueTables& t, uint8_t* pixel, double unrounded[3]) {
  hsiToRgbWith(hueSaturation(t, pixel[1], pixel[2]), pixel, unrounded);
}

// The fully saturated colour of each intensity and hue, unrounded: what the saturation is
// measured against. Built once, from hsiToRgbWith, so it holds exactly what computing it gives.
struct FullColour {
  double plane[3];
};

const FullColour* fullColours(const HueTables& t) {
  static const std::vector<FullColour> table = [&t] {
    std::vector<FullColour> out(256 * 256);
    for (int i = 0; i < 256; ++i)
      for (int h = 0; h < 256; ++h) {
        uint8_t full[3] = {uint8_t(i), uint8_t(h), 255};
        hsiToRgbWith(t, full, out[i * 256 + h].plane);
      }
    return out;
  }();
  return table.data();
}

// atan(n / d) for 0 <= n <= d, d > 0, within 2e-8: above tan(pi/8) through
// pi/4 + atan((n - d) / (n + d)), then the series to t^15 (|t| <= 0.4143 leaves a remainder
// below 0.4143^17 / 17). One division.
double seriesAtan(double n, double d) {
  double base = 0;
  if (n > 0.41421356 * d) {
    base = 0.78539816339744831;
    const double m = n - d;
    d = n + d;
    n = m;
  }
  const double t = n / d, t2 = t * t;
  double p = -1.0 / 15;
  p = p * t2 + 1.0 / 13;
  p = p * t2 - 1.0 / 11;
  p = p * t2 + 1.0 / 9;
  p = p * t2 - 1.0 / 7;
  p = p * t2 + 1.0 / 5;
  p = p * t2 - 1.0 / 3;
  p = p * t2 + 1;
  return base + t * p;
}

void rgbToHsiWith(const FullColour* fullTable, uint8_t* pixel) {
  const double rgb[3] = {double(pixel[0]), double(pixel[1]), double(pixel[2])};
  const double r = rgb[0], g = rgb[1], b = rgb[2];
  const double y = std::clamp(0.3 * r + 0.59 * g + 0.11 * b, 0.0, 255.0);
  const uint8_t intensity = uint8_t(y + 0.5);
  const double u = -0.105465 * r - 0.207424 * g + 0.312889 * b;
  const double v = 0.445942 * r - 0.445942 * g;
  const int hue = hsiHue(u, v);
  // The saturation scales a plane's distance from Y to that of the fully saturated colour of
  // this I and H. It is solved on the plane that is farthest from Y at full saturation: on red
  // alone it is ill-conditioned where red's offset nearly vanishes (hues near 9 and 137, the
  // blues and the beiges), and a round trip then turns near-greys into strong colours.
  const double* f = fullTable[intensity * 256 + hue].plane;
  int plane = 0;
  for (int c = 1; c < 3; ++c)
    if (std::fabs(f[c] - y) > std::fabs(f[plane] - y)) plane = c;
  uint8_t saturation = 255;
  if (f[plane] != y) saturation = truncByte((rgb[plane] - y) * 255.0 / (f[plane] - y));
  pixel[0] = intensity;
  pixel[1] = uint8_t(hue);
  pixel[2] = saturation;
}

bool colourImage(const Image* image) {
  return image != nullptr && (image->type == Colour || image->type == ColourOverlay);
}

// Converts the first three bytes of every pixel, a row at a time with a progress step before
// each; the flag word changes at the end whatever happened.
template <class F>
bool convertRows(Image* image, uint16_t set, uint16_t clear, F&& convertRow) {
  if (!colourImage(image)) return true;
  progressStart(image->height);
  bool ok = true;
  for (int row = 0, end = 0; ok && row < image->height; row = end) {
    uint8_t* band = bandAt(image, row, end);
    if (band == nullptr) {
      ok = false;
      break;
    }
    for (int y = row; y < end; ++y) {
      if (progressStep(1)) {
        ok = false;
        break;
      }
      convertRow(band + uint32_t(y - row) * image->rowBytes, int(image->width), int(image->bytesPerPixel));
      markRowsDirty(image);
    }
  }
  ok = flushImage(image) && ok;
  image->storage = uint16_t((image->storage | set) & ~clear);
  return ok;
}

void message(const char* title, const char* line1, const char* line2) {
  const char* lines[] = {line1, line2, nullptr};
  messageBox(title, lines, okButtons, 0, 0);
}

// The busy cursor around a command that has none of its own.
struct BusyCursorScope {
  BusyCursorScope() { setCursorShape(ShapeEggTimer); }
  ~BusyCursorScope() { setCursorShape(ShapeArrow); }
};

Image* boardImage(int entry) { return planeBoardHooks.imageAt ? planeBoardHooks.imageAt(entry) : nullptr; }

// The stamp of Plane-stamp: plane p as a Grey image, with the overlay beside it for a
// ColourOverlay image.
Image* makeStamp(Image* image, int plane) {
  Image* grey = extractPlane(image, plane);
  if (grey == nullptr || image->type != ColourOverlay) return grey;
  Image* stamp = createImageLikeAs(image, GreyOverlay);
  Image* overlay = extractPlane(image, 3);
  const bool ok = stamp && overlay && insertPlane(stamp, grey, 0) && insertPlane(stamp, overlay, 1);
  destroyImage(grey);
  destroyImage(overlay);
  if (!ok) {
    destroyImage(stamp);
    return nullptr;
  }
  return stamp;
}

}  // namespace

// ---- Conversions ------------------------------------------------------------------------------

int hsiHue(double u, double v) {
  if (std::fabs(u) < 1e-5 && std::fabs(v) < 1e-5) return 64;  // a grey pixel
  // The hue truncates atan2(v, u) / HueStep: a close arctangent decides it unless it lands
  // within 1e-4 steps of a whole step (its error is some 2e-6 steps), where the library's
  // arctangent is taken. The signs are read as atan2 reads them.
  const double au = std::fabs(u), av = std::fabs(v);
  double a = av <= au ? seriesAtan(av, au) : 1.5707963267948966 - seriesAtan(au, av);
  if (std::signbit(u)) a = 3.1415926535897931 - a;
  if (std::signbit(v)) a = -a;
  double q = a * (1 / HueStep);
  // The nearest whole step by the sum with 1.5 x 2^52, which rounds |q| <= 128 to an integer
  // (no library call).
  const double step = (q + 6755399441055744.0) - 6755399441055744.0;
  if (std::fabs(q - step) < 1e-4) q = std::atan2(v, u) / HueStep;
  int hue = int(q);
  if (hue < 0) hue += 255;
  return std::clamp(hue, 0, 255);
}

void rgbToHsi(uint8_t* pixel) {
  const HueTables& t = hueTables();
  rgbToHsiWith(fullColours(t), pixel);
}

double hsiToRgb(uint8_t* pixel) {
  double unrounded[3];
  hsiToRgbWith(hueTables(), pixel, unrounded);
  return unrounded[0];
}

bool toHsi(Image* image) {
  const HueTables& t = hueTables();
  const FullColour* full = fullColours(t);
  return convertRows(image, HoldsHsi, 0, [&](uint8_t* p, int width, int stride) {
    for (int x = 0; x < width; ++x, p += stride) rgbToHsiWith(full, p);
  });
}

bool fromHsi(Image* image) {
  const HueSaturation* table = hueSaturations(hueTables());
  return convertRows(image, 0, HoldsHsi, [&](uint8_t* p, int width, int stride) {
    double unrounded[3];
    for (int x = 0; x < width; ++x, p += stride) hsiToRgbWith(table[p[1] * 256 + p[2]], p, unrounded);
  });
}

bool toYcbcr(Image* image) {
  return convertRows(image, HoldsYcbcr, 0, [](uint8_t* p, int width, int stride) {
    if (stride == 3) rgbToYcbcrRow(p, width);
    else
      for (int x = 0; x < width; ++x, p += stride) rgbToYcbcr(p);
  });
}

bool fromYcbcr(Image* image) {
  return convertRows(image, 0, HoldsYcbcr, [](uint8_t* p, int width, int stride) {
    if (stride == 3) ycbcrToRgbRow(p, width);
    else
      for (int x = 0; x < width; ++x, p += stride) ycbcrToRgb(p);
  });
}

// ---- Commands ---------------------------------------------------------------------------------

int16_t planeExtractCommand(CommandEntry& entry, int source) {
  const int choice = entry.params[0], form = entry.params[1];
  if (choice < 0) return rejectParameter(source);
  Image* image = currentImage;
  if (!colourImage(image) || !planeBoardHooks.addImage) return NothingChanged;
  if (planeBoardHooks.roomForImage && !planeBoardHooks.roomForImage()) return NothingChanged;
  BusyCursorScope busy;
  ToneLut zero{};
  // One image of a plane (-1: the mean, grey form only); false when it could not be made or added.
  auto addPlane = [&](int plane) {
    Image* made = nullptr;
    if (form == 0) {
      made = extractPlane(image, plane);
    } else if ((made = duplicateImage(image)) != nullptr) {
      for (int other = 0; other < 3; ++other)
        if (other != plane && !applyPlaneLut(made, zero, other)) {
          destroyImage(made);
          made = nullptr;
          break;
        }
    }
    if (made == nullptr) {
      errorCode = ErrNoMemoryForImage;
      return false;
    }
    return planeBoardHooks.addImage(made, plane);
  };
  int added = 0;
  if (choice <= 2) {
    added += addPlane(choice);
  } else if (choice == 3) {
    if (form == 0) added += addPlane(-1);
  } else {
    for (int plane = 0; plane < 3 && addPlane(plane); ++plane) ++added;
  }
  return added > 0 ? int16_t(BoardRedrawn) : int16_t(NothingChanged);
}

int16_t planeInsertCommand(CommandEntry& entry, int source) {
  const int plane = entry.params[0];
  if (plane < -1 || plane > 3) return rejectParameter(source);
  Image* grey = currentImage;
  if (grey == nullptr || grey->type != Grey) return NothingChanged;
  for (int i = 0; i < 64; ++i) {
    Image* q = boardImage(i);
    if (q == nullptr) break;
    if (!colourImage(q) || q->x != grey->x || q->y != grey->y || q->width != grey->width ||
        q->height != grey->height)
      continue;
    BusyCursorScope busy;
    return insertPlane(q, grey, plane) ? int16_t(SizeChanged) : int16_t(NothingChanged);
  }
  message("Plane insert", "No underlying colour", "image in register");
  return NothingChanged;
}

int16_t planeStampCommand(CommandEntry& entry, int source) {
  Image* image = currentImage;
  const int plane = entry.params[0];
  if (image != nullptr && (plane < -1 || plane >= image->bytesPerPixel)) return rejectParameter(source);
  if (!colourImage(image)) return NothingChanged;
  Image* stamp = makeStamp(image, plane);
  if (stamp == nullptr) {
    errorCode = ErrNoMemoryForImage;
    return NothingChanged;
  }
  int stamped = 0;
  bool others = false;
  for (int i = 63; i >= 0; --i) {
    Image* q = boardImage(i);
    if (i == 0 && q == nullptr) q = image;  // without a board, the current image alone
    if (!colourImage(q)) continue;
    Image* x = extractPlane(q, plane);
    if (x == nullptr) continue;
    if (blendInto(x, stamp, nullptr, 100, 0) && insertPlane(q, x, plane)) {
      ++stamped;
      others = others || q != image;
    }
    destroyImage(x);
  }
  destroyImage(stamp);
  // The current image is redrawn by the result; the others it reached have to be redrawn too.
  if (others && planeBoardHooks.redrawBoard) planeBoardHooks.redrawBoard();
  return stamped > 0 ? int16_t(PixelsChanged) : int16_t(NothingChanged);
}

int16_t colourifyCommand(CommandEntry&, int) {
  Image* grey = currentImage;
  if (grey == nullptr || (grey->type != Grey && grey->type != GreyOverlay)) return NothingChanged;
  BusyCursorScope busy;
  const bool overlay = grey->type == GreyOverlay;
  Image* colour = createImageLikeAs(grey, overlay ? ColourOverlay : Colour);
  bool ok = colour != nullptr && insertPlane(colour, grey, -1);
  if (ok && overlay) {
    Image* plane = extractPlane(grey, 1);
    ok = plane != nullptr && insertPlane(colour, plane, 3);
    destroyImage(plane);
  }
  if (!ok) {
    destroyImage(colour);
    errorCode = ErrNoMemoryForImage;
    return NothingChanged;
  }
  colour->fftScale = grey->fftScale;
  currentImage = colour;
  destroyImage(grey);
  return PixelsChanged;
}

int16_t convertCommand(CommandEntry& entry, int source) {
  const int operation = entry.params[0];
  if (operation < 0 || operation > 5) return rejectParameter(source);
  Image* image = currentImage;
  if (!colourImage(image)) return NothingChanged;
  BusyCursorScope busy;
  switch (operation) {
    case 0: {
      Image* grey = convertImageType(image, Grey);
      if (grey == nullptr) {
        errorCode = ErrNoMemoryForImage;
        return NothingChanged;
      }
      currentImage = grey;
      break;
    }
    case 1: {
      Image* grey = weightedGrey(image, 1, 1, 1);
      const bool ok = grey != nullptr && insertPlane(image, grey, -1);
      destroyImage(grey);
      if (!ok) {
        errorCode = ErrNoMemoryForImage;
        return NothingChanged;
      }
      break;
    }
    case 2: toHsi(image); break;
    case 3: fromHsi(image); break;
    case 4: toYcbcr(image); break;
    default: fromYcbcr(image); break;
  }
  if (takeAbort()) message("Convert", "Aborted - image will", "be corrupt");
  return PixelsChanged;
}
