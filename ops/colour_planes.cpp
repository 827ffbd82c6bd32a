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

// I, H, S to R, G, B in place; the three values before truncation into `unrounded`.
void hsiToRgbWith(const HueTables& t, uint8_t* pixel, double unrounded[3]) {
  const double i = pixel[0] / 255.0;
  const double s = pixel[2] / 255.0;
  const double cu = s * t.cosine[pixel[1]], su = s * t.sine[pixel[1]];
  const double offsets[3] = {-0.351561 * cu + 1.486587 * su, -0.351561 * cu - 0.755857 * su,
                             2.48445 * cu};
  const double lo = std::min({0.0, offsets[0], offsets[1], offsets[2]});
  const double hi = std::max({0.0, offsets[0], offsets[1], offsets[2]});
  double m = -lo, span = m + hi;
  if (std::fabs(span) < 1e-7) {
    span = 1e-7;
    m = 1e-7 - hi;
  }
  // The intensity at which the offsets just fit into 0..1; the gain shrinks towards the ends.
  const double fit = m / span;
  double k;
  if (i < fit) k = (1 / span) * i / fit;
  else if (i == fit) k = 1 / span;
  else k = (1 / span) * (1 - i) / (1 - fit);
  for (int c = 0; c < 3; ++c) {
    unrounded[c] = (s * k * offsets[c] + i) * 255.0 + 0.5;
    pixel[c] = truncByte(unrounded[c]);
  }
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

void rgbToHsiWith(const FullColour* fullTable, uint8_t* pixel) {
  const double rgb[3] = {double(pixel[0]), double(pixel[1]), double(pixel[2])};
  const double r = rgb[0], g = rgb[1], b = rgb[2];
  const double y = std::clamp(0.3 * r + 0.59 * g + 0.11 * b, 0.0, 255.0);
  const uint8_t intensity = uint8_t(y + 0.5);
  const double u = -0.105465 * r - 0.207424 * g + 0.312889 * b;
  const double v = 0.445942 * r - 0.445942 * g;
  int hue = 64;  // a grey pixel
  if (!(std::fabs(u) < 1e-5 && std::fabs(v) < 1e-5)) {
    hue = int(std::atan2(v, u) / HueStep);
    if (hue < 0) hue += 255;
    hue = std::clamp(hue, 0, 255);
  }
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
  const HueTables& t = hueTables();
  return convertRows(image, 0, HoldsHsi, [&](uint8_t* p, int width, int stride) {
    double unrounded[3];
    for (int x = 0; x < width; ++x, p += stride) hsiToRgbWith(t, p, unrounded);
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
