// Imprinting kernels and commands. Every image has a position on the board; the kernels work on
// the rectangle where two images meet, row by row through the row windows, so that images far
// larger than conventional memory can be combined.
#include "ops/compositing.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "display/draw.h"
#include "display/input.h"
#include "display/row_painter.h"
#include "formats/image_files.h"
#include "formats/tga_file.h"
#include "ops/colour_planes.h"
#include "ops/focus_profile.h"
#include "ops/framework.h"
#include "ops/geometry.h"
#include "ops/masking.h"
#include "ops/op_context.h"
#include "ops/point_ops.h"
#include "platform/machine.h"
#include "store/error_code.h"
#include "ui/slider.h"
#include "ui/message_box.h"

// Combines images that overlap on the board, by percentage blending, HSI transfer or copying of
// non-zero levels, and holds the commands built on this. blendImages works on two images of one
// frame; blendInto cuts the overlap out of both images, matches their kinds, blends the copies and
// pastes the result back into the target. Commands check their parameters first, fetch other
// images through listed(), and report to the caller what must be redrawn. Outcomes travel in the
// shared errorCode, which several commands reset to ErrUnspecified once a failure has been shown
// or may be ignored.
ImprintHooks imprintHooks;

namespace {

bool greyKind(int type) { return type == Grey || type == GreyOverlay; }
bool colourKind(int type) { return type == Colour || type == ColourOverlay; }
// Also rejects null, so callers can test and use an image in one step. The range test needs Grey,
// GreyOverlay, Colour and ColourOverlay to stay adjacent in the type numbering, with Grey first
// and ColourOverlay last.
bool tonal(const Image* image) { return image && image->type >= Grey && image->type <= ColourOverlay; }
bool overlayType(int type) { return type == GreyOverlay || type == ColourOverlay; }

// Runs perPixel(source pixel, target pixel) over every pixel of two images of one size, row by
// row, then flushes both; false when a row cannot be fetched or a flush fails. With progress,
// the progress bar follows the rows and can stop the walk early.
template <typename PerPixel>
bool eachPixelPair(Image* target, Image* source, bool progress, PerPixel perPixel) {
  const int ts = target->bytesPerPixel, ss = source->bytesPerPixel;
  bool ok = true;
  if (progress) progressStart(target->height);
  for (int r = 0; r < target->height; ++r) {
    const uint8_t* s = rowPointer(source, r);
    uint8_t* t = s ? rowPointer(target, r) : nullptr;
    if (!t) {
      errorCode = ErrNoMemoryForImage;
      ok = false;
      break;
    }
    for (int x = 0; x < target->width; ++x, s += ss, t += ts) perPixel(s, t);
    markRowsDirty(target);
    // Stopping here is not a failure: ok stays true, the rows already done keep their new pixels
    // and the rest keep their old ones.
    if (progress && progressStep(1)) break;
  }
  // The flush stands before "&& ok" so that it runs even after a failed row; the other way round,
  // short-circuiting would skip it and changed rows could stay unwritten.
  ok = flushImage(source) && ok;
  return flushImage(target) && ok;
}

void notice(const char* title, const char* line1, const char* line2, const char* line3 = nullptr) {
  // The list ends at its first null, so leaving out line3 simply gives a two-line box.
  const char* lines[] = {line1, line2, line3, nullptr};
  messageBox(title, lines, okButtons, 0, 0);
}

// The destructor runs on every way out of a block, early returns included. It sets the arrow
// rather than the shape that was there before, so an inner scope ending would also end the busy
// cursor of an outer one.
struct BusyScope {
  BusyScope() { setCursorShape(ShapeEggTimer); }
  ~BusyScope() { setCursorShape(ShapeArrow); }
};

// Gives null without the hook, so the loops over the list then see 64 empty entries and change
// nothing.
Image* listed(int entry) { return planeBoardHooks.imageAt ? planeBoardHooks.imageAt(entry) : nullptr; }

void redrawWholeBoard() {
  if (planeBoardHooks.redrawBoard) planeBoardHooks.redrawBoard();
}

int transparentFlags() { return imprintHooks.transparentMode ? std::clamp(imprintHooks.transparentMode(), 0, 2) : 0; }

// Integer mix that truncates: t 200, s 100, p 25 gives (75 * 200 + 25 * 100) / 100 = 175. p must
// lie in 0..100 for the result to fit a byte; 0 returns t and 100 returns s exactly.
uint8_t blended(int t, int s, int p) { return uint8_t(((100 - p) * t + p * s) / 100); }

// The file name of a program line's text: up to its first blank.
std::string argumentName(const CommandEntry& entry) {
  std::string name = entry.argText ? entry.argText : "";
  const size_t start = name.find_first_not_of(' ');
  if (start == std::string::npos) return "";
  name.erase(0, start);
  const size_t blank = name.find_first_of(" \t\r\n");
  if (blank != std::string::npos) name.erase(blank);
  return name;
}

}  // namespace

// ---- Kernels --------------------------------------------------------------------------------

bool blendImages(Image* target, Image* source, Image* mask, int percent, uint16_t flags) {
  // Changes the target in place, so a row that cannot be fetched leaves the rows above it already
  // blended. The mask may be larger than the target but must enclose it, because its rows and
  // columns are reached by board position without further range checks.
  if (!sameFrame(target, source) || !tonal(target) || !tonal(source)) {
    errorCode = ErrUnsupportedType;
    return false;
  }
  if (mask && (mask->type != Grey || !encloses(mask, target))) {
    errorCode = ErrMaskNotOnImage;
    return false;
  }
  const int p = std::clamp(percent, 0, 100);
  const int planes = target->channels;
  const int ts = target->bytesPerPixel, ss = source->bytesPerPixel;
  const bool sourceOverlay = overlayType(source->type);
  const int width = target->width;
  // Board positions turn into mask offsets: with the target at x 50 and the mask at x 30, target
  // column 0 reads mask column 20. The row fetch below does the same with y.
  const int maskColumn = mask ? target->x - mask->x : 0;
  bool ok = true;
  for (int r = 0; r < target->height && ok; ++r) {
    const uint8_t* m = nullptr;
    if (mask && !(m = rowPointer(mask, target->y + r - mask->y))) {
      errorCode = ErrNoMemoryForFocus;
      ok = false;
      break;
    }
    const uint8_t* s = rowPointer(source, r);
    if (!s) {
      errorCode = ErrNoMemoryForSourceStrip;
      ok = false;
      break;
    }
    uint8_t* t = rowPointer(target, r);
    if (!t) {
      errorCode = ErrNoMemoryForTargetStrip;
      ok = false;
      break;
    }
    // Any flag selects this branch, which uses the plain percentage and reads neither the mask nor
    // the overlay byte. Callers that need those weights must pass 0.
    if (flags) {
      for (int x = 0; x < width; ++x, s += ss, t += ts) {
        // White and black are judged over all planes together, so (255, 255, 254) is not white and
        // gets blended.
        bool sw = true, sb = true, tw = true, tb = true;
        for (int k = 0; k < planes; ++k) {
          sw = sw && s[k] == 255;
          sb = sb && s[k] == 0;
          tw = tw && t[k] == 255;
          tb = tb && t[k] == 0;
        }
        if (((flags & SkipWhiteSource) && sw) || ((flags & SkipBlackSource) && sb) || ((flags & SkipWhiteTarget) && tw) ||
            ((flags & SkipBlackTarget) && tb))
          continue;
        for (int k = 0; k < planes; ++k) {
          uint8_t v = blended(t[k], s[k], p);
          // These limits act on each plane by itself, keeping results off the two extreme levels:
          // a blended (255, 10, 0) is stored as (254, 10, 1) when both flags are set.
          if ((flags & AvoidWhite) && v == 255) v = 254;
          if ((flags & AvoidBlack) && v == 0) v = 1;
          t[k] = v;
        }
      }
    } else {
      if (m) m += maskColumn;
      for (int x = 0; x < width; ++x, s += ss, t += ts) {
        // The weight is the percentage scaled down by the mask, the source's overlay byte, or
        // both. With 50 percent, a mask byte of 128 gives 6400 / 255, truncated to 25; an overlay
        // byte of 128 as well gives 819200 / 65535, truncated to 12. The largest product with one
        // byte is 25500, which fits int16_t.
        int w = p;
        if (m && sourceOverlay)
          w = int(p * m[x] * s[planes] / 65535.0);
        else if (m)
          w = int(int16_t(p * m[x]) / 255.0);
        else if (sourceOverlay)
          w = int(p * s[planes] / 255.0);
        for (int k = 0; k < planes; ++k) t[k] = blended(t[k], s[k], w);
      }
    }
    markRowsDirty(target);
  }
  if (mask) ok = flushImage(mask) && ok;
  ok = flushImage(source) && ok;
  return flushImage(target) && ok;
}

// Copies b's pixels, in b's type, from the rectangle both images cover; a supplies only its frame,
// so the argument order matters. With a at x 0, 100 wide, and b at x 60, 80 wide, the copy starts
// at x 60 and is 40 wide. Images that merely touch do not overlap and give null. The caller owns
// the copy.
Image* overlapCopy(Image* a, Image* b) {
  if (!a || !b) return nullptr;
  const int left = std::max<int>(a->x, b->x), top = std::max<int>(a->y, b->y);
  const int right = std::min<int>(a->x + a->width, b->x + b->width);
  const int bottom = std::min<int>(a->y + a->height, b->y + b->height);
  if (left >= right || top >= bottom) {
    errorCode = ErrMaskNotOnImage;
    return nullptr;
  }
  Image* copy = createImage(left, top, bottom - top, right - left, b->type);
  if (!copy) {
    errorCode = ErrNoMemoryForImage;
    return nullptr;
  }
  if (!cropCopy(copy, b)) {
    destroyImage(copy);
    errorCode = ErrNoMemoryForImage;
    return nullptr;
  }
  return copy;
}

bool blendInto(Image* target, Image* source, Image* mask, int percent, uint16_t flags) {
  if (!tonal(target) || !tonal(source)) {
    errorCode = ErrUnsupportedType;
    return false;
  }
  // The mask is tested against the source, not the target. The overlap lies inside the source, so
  // a mask that passes here also encloses the cut-out handed to blendImages.
  if (mask && (mask->type != Grey || !encloses(mask, source))) {
    errorCode = ErrMaskNotOnImage;
    return false;
  }
  // Images with one frame need no copies and are blended in place. The longer path below changes
  // the target only when its blend has succeeded.
  if (!mask && sameFrame(target, source)) return blendImages(target, source, nullptr, percent, flags);
  Image* part = overlapCopy(target, source);
  if (!part) return false;
  // Zero means no conversion. Otherwise the source part takes the target's kind but keeps its own
  // overlay state, so a GreyOverlay source becomes ColourOverlay over a colour target and its
  // overlay byte still weights the blend.
  int type = 0;
  if (colourKind(target->type) && greyKind(source->type)) type = source->type == Grey ? Colour : ColourOverlay;
  if (greyKind(target->type) && colourKind(source->type)) type = source->type == Colour ? Grey : GreyOverlay;
  if (type) {
    Image* converted = convertImageType(part, type);
    if (!converted) {
      destroyImage(part);
      errorCode = ErrNoMemoryForImage;
      return false;
    }
    part = converted;
  }
  // The arguments are swapped against the first call: the same rectangle, now with the target's
  // pixels.
  Image* under = overlapCopy(source, target);
  if (!under) {
    destroyImage(part);
    return false;
  }
  bool ok = blendImages(under, part, mask, percent, flags);
  if (ok && !pasteImage(under, target)) {
    errorCode = ErrNoMemoryForTargetStrip;
    ok = false;
  }
  destroyImage(part);
  destroyImage(under);
  return ok;
}

bool transferHsi(Image* target, Image* source, int components) {
  if (!target || !source || !colourKind(target->type) || !colourKind(source->type) || target->width != source->width ||
      target->height != source->height) {
    errorCode = ErrUnsupportedType;
    return false;
  }
  const bool overlay = source->type == ColourOverlay;
  return eachPixelPair(target, source, true, [&](const uint8_t* s, uint8_t* t) {
    // The conversions work in place, so they run on copies; the source image must stay RGB.
    uint8_t sp[3] = {s[0], s[1], s[2]}, tp[3] = {t[0], t[1], t[2]};
    rgbToHsi(sp);
    rgbToHsi(tp);
    uint8_t mixed[3] = {tp[0], tp[1], tp[2]};
    if (components & TakeIntensity) mixed[0] = sp[0];
    if (components & TakeHue) mixed[1] = sp[1];
    if (components & TakeSaturation) mixed[2] = sp[2];
    hsiToRgb(mixed);
    if (!overlay) {
      std::memcpy(t, mixed, 3);
      return;
    }
    // The target's own colour takes the same trip through HSI before it is mixed, so both sides of
    // the mix are conversion results. An overlay byte of 51 then takes 51/255, a fifth, of the new
    // colour and four fifths of the old.
    hsiToRgb(tp);
    const unsigned o = s[3];
    for (int k = 0; k < 3; ++k) t[k] = uint8_t((mixed[k] * o + tp[k] * (255 - o)) / 255);
  });
}

// Zero counts as see-through and leaves the target's level alone. Only the sizes must agree; board
// positions are not compared. Overlay bytes are neither read nor written.
bool imprintImage(Image* target, Image* source) {
  if (!tonal(target) || !tonal(source) || target->width != source->width || target->height != source->height) {
    errorCode = ErrUnsupportedType;
    return false;
  }
  const bool tColour = colourKind(target->type), sColour = colourKind(source->type);
  return eachPixelPair(target, source, false, [&](const uint8_t* s, uint8_t* t) {
    if (!tColour && !sColour) {
      if (s[0]) t[0] = s[0];
    } else if (!tColour) {
      // A grey target takes the first non-zero plane, not a mean: (0, 90, 200) gives 90.
      const uint8_t v = s[0] ? s[0] : s[1] ? s[1] : s[2];
      if (v) t[0] = v;
    } else if (!sColour) {
      if (s[0]) t[0] = t[1] = t[2] = s[0];
    } else {
      for (int k = 0; k < 3; ++k)
        if (s[k]) t[k] = s[k];
    }
  });
}

// Moves the pixels within the image's fixed frame. A zero shift, or one that would leave no row or
// column, returns false without setting errorCode.
bool shiftImage(Image* image, int dx, int dy, int fill) {
  if (!tonal(image) || (dx == 0 && dy == 0) || std::abs(dx) > image->width - 1 || std::abs(dy) > image->height - 1) return false;
  // Holds the part that stays in view. For a width of 100 and dx 10 it is columns 0..89, later
  // pasted at 10; for dx -10 it is columns 10..99, pasted at 0.
  Image* kept = createImage(image->x + std::max(-dx, 0), image->y + std::max(-dy, 0), image->height - std::abs(dy),
                            image->width - std::abs(dx), image->type);
  if (!kept) {
    errorCode = ErrNoMemoryForImage;
    return false;
  }
  bool ok = cropCopy(kept, image);
  // Filling must follow the copy, as it overwrites the whole image. Types other than Grey are not
  // filled, so their uncovered strip keeps its old pixels.
  if (ok && image->type == Grey) {
    const uint8_t level = uint8_t(fill);
    ok = fillImage(image, &level);
  }
  if (ok) {
    kept->x = int16_t(image->x + std::max(dx, 0));
    kept->y = int16_t(image->y + std::max(dy, 0));
    ok = pasteImage(kept, image);
  }
  destroyImage(kept);
  if (!ok) errorCode = ErrNoMemoryForImage;
  return ok;
}

// ---- Commands -------------------------------------------------------------------------------

int16_t registerCommand(CommandEntry& entry, int) {
  // Lines up images whose corners lie within a tolerance of the current one. The tolerance grows
  // with the zoom: 5 at zoom 4 allows 20 image pixels in each direction.
  Image* current = currentImage;
  if (!current) return NothingChanged;
  const int zoom = imprintHooks.zoom ? std::max(imprintHooks.zoom(), 1) : 1;
  const int a = entry.params[0] * zoom;
  // Reads the current position at each call, so once the current image has moved, later entries
  // and the mask are measured from its new place.
  auto near = [&](const Image* q) { return std::abs(q->x - current->x) <= a && std::abs(q->y - current->y) <= a; };
  int aligned = 0;
  {
    BusyScope busy;
    for (int i = 63; i >= 1; --i) {
      Image* q = listed(i);
      if (!q || q == current || !near(q)) continue;
      // The first near image found, from the highest entry down, is the anchor: the current image
      // jumps to it, and later ones move to the current image. With a count of one, therefore,
      // only the current image has moved and no full redraw is needed.
      if (aligned++ == 0) {
        current->x = q->x;
        current->y = q->y;
      } else {
        q->x = current->x;
        q->y = current->y;
      }
    }
  }
  Image* mask = imprintHooks.imageMask ? imprintHooks.imageMask() : nullptr;
  if (mask && near(mask)) {
    mask->x = current->x;
    mask->y = current->y;
    redrawWholeBoard();
    return BoardRedrawn;
  }
  if (aligned > 1) {
    redrawWholeBoard();
    return BoardRedrawn;
  }
  return aligned == 1 ? int16_t(SizeChanged) : int16_t(NothingChanged);
}

int16_t stampCommand(CommandEntry& entry, int source) {
  Image* current = currentImage;
  const int percent = entry.params[0];
  if (percent < 0 || percent > 100) return rejectParameter(source);
  if (!tonal(current)) return NothingChanged;
  BusyScope busy;
  bool others = false;
  for (int i = 63; i >= 0; --i) {
    Image* q = listed(i);
    if (!tonal(q) || q == current) continue;
    // The flag branch of blendImages ignores overlay bytes, so an overlay on either side turns the
    // transparent mode off.
    const uint16_t flags = overlayType(q->type) || overlayType(current->type) ? 0 : uint16_t(transparentFlags());
    // The call comes before "|| others" so that every image is still blended after the first
    // success.
    others = blendInto(q, current, nullptr, percent, flags) || others;
  }
  errorCode = ErrUnspecified;  // images it does not meet are simply passed over
  if (others) redrawWholeBoard();
  return PixelsChanged;
}

int16_t dyeCommand(CommandEntry& entry, int source) {
  Image* current = currentImage;
  const int percent = entry.params[1];
  if (percent < 0 || percent > 100) return rejectParameter(source);
  if (!current || !colourKind(current->type)) return NothingChanged;
  // A non-zero first parameter carries over brightness only; zero carries over the colour and
  // leaves each target's brightness in place.
  const int components = entry.params[0] ? TakeIntensity : TakeHue | TakeSaturation;
  BusyScope busy;
  bool others = false;
  for (int i = 63; i >= 0; --i) {
    Image* q = listed(i);
    if (!q || q == current || !colourKind(q->type)) continue;
    // s holds the current image's pixels and d those of q, over one rectangle. The HSI transfer
    // changes d alone, and q then receives it at the chosen percentage.
    Image* s = overlapCopy(q, current);
    Image* d = s ? overlapCopy(current, q) : nullptr;
    if (d && transferHsi(d, s, components)) others = blendInto(q, d, nullptr, percent, uint16_t(transparentFlags())) || others;
    if (s) destroyImage(s);
    if (d) destroyImage(d);
  }
  errorCode = ErrUnspecified;
  if (others) redrawWholeBoard();
  return PixelsChanged;
}

int16_t revealCommand(CommandEntry& entry, int source) {
  Image* current = currentImage;
  const int mode = entry.params[0], percent = entry.params[1];
  if (mode < 0 || mode > 3 || percent < 0 || percent > 100) return rejectParameter(source);
  if (!tonal(current) || (mode != 0 && !colourKind(current->type))) return NothingChanged;
  // Indexed by mode; entry 0 is a placeholder, since mode 0 blends the pixels directly and never
  // reaches the transfer.
  static const int components[4] = {0, TakeHue | TakeSaturation, TakeIntensity, TakeHue};
  BusyScope busy;
  // Each blend builds on the one before, so where several images overlap, the lowest entry is
  // applied last and at 100 percent covers the others.
  for (int i = 63; i >= 0; --i) {
    Image* p = listed(i);
    if (!tonal(p) || p == current) continue;
    if (mode == 0) {
      blendInto(current, p, nullptr, percent, 0);
      continue;
    }
    if (!colourKind(p->type)) continue;
    Image* g = overlapCopy(current, p);
    Image* h = g ? overlapCopy(p, current) : nullptr;
    if (h && transferHsi(h, g, components[mode])) blendInto(current, h, nullptr, percent, 0);
    if (g) destroyImage(g);
    if (h) destroyImage(h);
  }
  errorCode = ErrUnspecified;
  return PixelsChanged;
}

namespace {

// The file of a Merge or Imprint line, loaded and placed over the current image; null after
// the command's notice.
Image* loadSameShape(const CommandEntry& entry, const char* title, const char* fileTitle) {
  const std::string name = argumentName(entry);
  Image* loaded = name.empty() ? nullptr : readImageFile(name.c_str());
  if (!loaded) {
    if (errorCode != ErrAborted) notice(title, "Error loading", name.c_str());
    errorCode = ErrUnspecified;
    return nullptr;
  }
  if (loaded->width != currentImage->width || loaded->height != currentImage->height) {
    notice(fileTitle, name.c_str(), "is a different shape");
    destroyImage(loaded);
    return nullptr;
  }
  // Sharing the current image's position makes the overlap in blendInto the whole image.
  loaded->x = currentImage->x;
  loaded->y = currentImage->y;
  return loaded;
}

}  // namespace

int16_t mergeCommand(CommandEntry& entry, int source) {
  int percent = entry.params[1];
  if (percent < 0 || percent > 100) return rejectParameter(source);
  // Zero is taken as an even mix, so it cannot be used to ask for no change.
  if (percent == 0) percent = 50;
  if (!tonal(currentImage)) return NothingChanged;
  Image* loaded = loadSameShape(entry, "Merge", "Merge file");
  if (!loaded) return NothingChanged;
  // A file of the other kind (grey or colour) is converted to the current image's first.
  const bool ok = tonal(loaded) && blendInto(currentImage, loaded, nullptr, percent, 0);
  destroyImage(loaded);
  return ok ? int16_t(PixelsChanged) : int16_t(NothingChanged);
}

int16_t imprintCommand(CommandEntry& entry, int source) {
  if (entry.params[1] < 0 || entry.params[1] > 100) return rejectParameter(source);
  if (!tonal(currentImage)) return NothingChanged;
  Image* loaded = loadSameShape(entry, "Imprint", "Imprint file");
  if (!loaded) return NothingChanged;
  if (loaded->type != Grey) {
    notice("Imprint file", argumentName(entry).c_str(), "is not greyscale");
    destroyImage(loaded);
    return NothingChanged;
  }
  // The loaded image is Grey here, so its non-zero levels replace the current ones, in all three
  // planes of a colour image.
  const bool ok = imprintImage(currentImage, loaded);
  destroyImage(loaded);
  return ok ? int16_t(PixelsChanged) : int16_t(NothingChanged);
}

int16_t moveCommand(CommandEntry& entry, int) {
  int dx = entry.params[0], dy = entry.params[1];
  // shiftImage refuses a zero shift, so two zeros are replaced by a small diagonal move.
  if (dx == 0 && dy == 0) dx = dy = 2;
  if (!tonal(currentImage)) return NothingChanged;
  return shiftImage(currentImage, dx, dy, uint8_t(entry.params[2])) ? int16_t(PixelsChanged) : int16_t(NothingChanged);
}

int16_t wipeCommand(CommandEntry& entry, int) {
  Image* image = currentImage;
  if (!tonal(image)) return NothingChanged;
  // At most three bytes of a pixel are written, which leaves the fourth byte of a ColourOverlay
  // image, its overlay, as it was.
  const int n = image->type == Grey ? 1 : std::min<int>(image->bytesPerPixel, 3);
  uint8_t levels[3] = {uint8_t(entry.params[0]), uint8_t(entry.params[1]), uint8_t(entry.params[2])};
  const int stride = image->bytesPerPixel;
  const bool ok = walkBands(image, true, [&](uint8_t* band, int rows) {
    uint8_t* end = band + uint32_t(rows) * image->rowBytes;
    // Steps straight across row ends, which relies on rowBytes being a whole number of pixels.
    for (uint8_t* p = band; p < end; p += stride) std::memcpy(p, levels, size_t(n));
  });
  if (!ok) errorCode = ErrNoMemoryForImage;
  return ok ? int16_t(PixelsChanged) : int16_t(NothingChanged);
}

int16_t selectCommand(CommandEntry& entry, int source) {
  const int lo = entry.params[0], hi = entry.params[1];
  if (lo < 0 || lo > 255 || hi < 0 || hi > 255) return rejectParameter(source);
  if (!currentImage || currentImage->type != Grey) return NothingChanged;
  ToneLut lut = identityLut();
  // Both limits belong to the kept range: with 100 and 150, levels 100..150 stay and 99 and 151
  // turn white. If lo is above hi, every level turns white.
  for (int v = 0; v < 256; ++v)
    if (v < lo || v > hi) lut[size_t(v)] = 255;
  if (!applyGreyLut(currentImage, lut)) {
    errorCode = ErrNoMemoryForImage;
    return NothingChanged;
  }
  return PixelsChanged;
}

// ---- Patterns and the focus -----------------------------------------------------------------

namespace {

// Shared by the commands that save and load the pattern, so both must go through here to find the
// same file.
std::string patternPath() { return std::string(imprintHooks.programPath ? imprintHooks.programPath() : "vmorph") + ".ptn"; }

// Drawing the same box twice restores the screen, so each call must be paired with one of
// identical position and size. The frame's far corners are inclusive, hence the - 1.
void xorBox(int x, int y, int w, int h) {
  if (w <= 0 || h <= 0) return;
  hideCursor();
  drawFrame(x, x + w - 1, y, y + h - 1, 255, OpXor);
  showCursor();
}

// On success the caller owns the weight image. The local defaults apply when no settings hook is
// installed.
bool focusWeight(int height, int width, Image*& weight) {
  int16_t shape = 0, w = 100, slope = 0;
  if (imprintHooks.focusSettings) imprintHooks.focusSettings(shape, w, slope);
  weight = focusProfile(height, width, focusFlagsFor(shape), slope, w);
  return weight != nullptr;
}

}  // namespace

int16_t patternCommand(CommandEntry& entry, int source) {
  const int percent = entry.params[1];
  if (percent < 0 || percent > 100) return rejectParameter(source);
  BoxView view;
  if (!boxHooks.view || !boxHooks.view(view)) return NothingChanged;
  const std::string path = patternPath();
  Image* pattern = readTga(path.c_str());
  if (!pattern) {
    if (errorCode == ErrFileNotFound)
      notice(entry.name, "You must make a", "pattern image first");
    else if (errorCode != ErrAborted)
      notice(entry.name, "Pattern not loaded :", errorMessage(errorCode));
    errorCode = ErrUnspecified;
    return NothingChanged;
  }
  if (pattern->width > MaxPatternSide || pattern->height > MaxPatternSide) {
    notice(entry.name, "Pattern not loaded :", "Image is too large");
    destroyImage(pattern);
    return NothingChanged;
  }
  Image* weight = nullptr;
  if (entry.params[0] == 1 && !focusWeight(pattern->height, pattern->width, weight)) {
    notice(entry.name, "Unable to make", "focus image");
    destroyImage(pattern);
    return NothingChanged;
  }
  if (takeAbort()) {
    destroyImage(pattern);
    if (weight) destroyImage(weight);
    return NothingChanged;
  }
  progressEnd();
  int16_t box[4] = {};
  const bool maskBox = imprintHooks.maskBoxShown && imprintHooks.maskBoxShown(box);
  // Each call toggles the mask box. There is one here, one at the end and two around each stamp,
  // so the number of toggles is even on the way out.
  if (maskBox) xorBox(box[0], box[1], box[2], box[3]);
  if (boxHooks.setButtons) boxHooks.setButtons(entry.name, "Cancel");

  const int zoom = std::max<int>(view.zoom, 1);
  // Rounded up so the outline covers a partly filled last screen pixel: a width of 101 at zoom 4
  // gives 26.
  const int ow = (pattern->width + zoom - 1) / zoom, oh = (pattern->height + zoom - 1) / zoom;
  int shownX = 0, shownY = 0;
  bool shown = false;
  auto place = [&] {
    // Centres the pattern on the mouse. With mouseX 200, areaX 40, zoom 2, scrollX 100 and width
    // 64, x is 160 * 2 + 100 - 32 = 388, and the outline starts at 40 + 288 / 2 = 184, 16 screen
    // pixels left of the mouse.
    pattern->x = int16_t((mouseX - view.areaX) * zoom + view.scrollX - pattern->width / 2);
    pattern->y = int16_t((mouseY - view.areaY) * zoom + view.scrollY - pattern->height / 2);
    // The weight has to move along, because blendInto rejects a mask that does not enclose the
    // source.
    if (weight) {
      weight->x = pattern->x;
      weight->y = pattern->y;
    }
    const int sx = view.areaX + (pattern->x - view.scrollX) / zoom, sy = view.areaY + (pattern->y - view.scrollY) / zoom;
    if (shown && sx == shownX && sy == shownY) return;
    if (shown) xorBox(shownX, shownY, ow, oh);
    shownX = sx;
    shownY = sy;
    xorBox(shownX, shownY, ow, oh);
    shown = true;
  };
  // Waits for the buttons to come up, so one press stamps once. The inputCanArrive test keeps the
  // wait from running forever when no release can come.
  auto letGo = [] {
    while (pollMouse() != 0)
      if (!pc::machine().inputCanArrive()) break;
    consumeClick();
  };
  letGo();
  for (;;) {
    const int buttons = pollMouse();
    if (!pc::machine().inputCanArrive()) break;
    if (keyWaiting()) {
      const int key = readKey();
      if (key == EscKey) break;
      continue;
    }
    const bool onBoard = mouseX >= view.areaX && mouseX < view.areaX + view.areaWidth && mouseY >= view.areaY &&
                         mouseY < view.areaY + view.areaHeight;
    // Runs before the buttons are looked at, so a press stamps at the mouse position just polled.
    if (onBoard) place();
    if (!buttons) continue;
    // A right press or a press off the board (the command buttons, the menu strip) ends.
    if ((buttons & 2) || !onBoard) break;
    const int bx = pattern->x + pattern->width / 2, by = pattern->y + pattern->height / 2;
    Image* target = nullptr;
    // The pattern's centre decides the target, and the lowest entry wins where images overlap;
    // only that one image is stamped.
    for (int i = 0; i < 64 && !target; ++i) {
      Image* q = listed(i);
      if (q && bx >= q->x && by >= q->y && bx < q->x + q->width && by < q->y + q->height) target = q;
    }
    if (target) {
      BusyScope busy;
      // The outline comes off before the board is redrawn. Left on, it would be painted over, and
      // the next XOR meant to erase it would draw it instead.
      if (shown) xorBox(shownX, shownY, ow, oh);
      shown = false;
      if (maskBox) xorBox(box[0], box[1], box[2], box[3]);
      blendInto(target, pattern, weight, percent, 0);
      errorCode = ErrUnspecified;
      redrawWholeBoard();
      if (maskBox) xorBox(box[0], box[1], box[2], box[3]);
      place();
    }
    letGo();
  }
  if (shown) xorBox(shownX, shownY, ow, oh);
  if (maskBox) xorBox(box[0], box[1], box[2], box[3]);
  if (boxHooks.setButtons) boxHooks.setButtons(nullptr, nullptr);
  while (pollMouse() != 0)
    if (!pc::machine().inputCanArrive()) break;
  consumeClick();
  destroyImage(pattern);
  if (weight) destroyImage(weight);
  return PixelsChanged;
}

int16_t makePatternCommand(CommandEntry& entry, int) {
  Image* image = currentImage;
  if (!tonal(image)) return NothingChanged;
  if (image->width > MaxPatternSide || image->height > MaxPatternSide) {
    notice("Pattern", "Image is too large", "for a pattern");
    return NothingChanged;
  }
  const std::string path = patternPath();
  if (writeTga(image, path.c_str()) && errorCode != ErrAborted) {
    notice(entry.name, "Pattern image", "saved");
  } else if (errorCode != ErrAborted) {
    notice(entry.name, "Pattern not saved :", errorMessage(errorCode));
  }
  errorCode = ErrUnspecified;
  return NothingChanged;
}

namespace {

// Fetches the settings afresh at each call, so a change must have been stored through the hook
// before it can show here.
void drawFocusPreview(int x, int y) {
  int16_t shape = 0, w = 100, slope = 0;
  if (imprintHooks.focusSettings) imprintHooks.focusSettings(shape, w, slope);
  Image* preview = focusProfile(100, 100, focusFlagsFor(shape), slope, w);
  if (!preview) return;
  hideCursor();
  for (int r = 0; r < preview->height; ++r) {
    const uint8_t* row = rowPointer(preview, r);
    if (!row) break;
    drawImageRows(row, preview->rowBytes, 1, preview->width, x, y + r, Grey);
  }
  showCursor();
  destroyImage(preview);
}

}  // namespace

int16_t focusCommand(CommandEntry&, int) {
  int16_t areaX, areaY, areaWidth, areaHeight;
  if (!maskHooks.boardArea || !maskHooks.boardArea(areaX, areaY, areaWidth, areaHeight)) return NothingChanged;
  int16_t shape = 0, width = 100, slope = 0;
  if (imprintHooks.focusSettings) imprintHooks.focusSettings(shape, width, slope);
  const int x = areaX + 3, y = areaY;
  drawFocusPreview(x, y);
  // The slider works in tens: a width of 70 shows as 7, and a result of 7 is stored as 70. A
  // result of 0 is stored as 1, so the width never becomes zero.
  Slider* widthSlider = createSlider(x, y + 110, 160, 23, 0, 7, "Width", width / 10, 1, 10, 0);
  Slider* slopeSlider = createSlider(x, y + 135, 160, 23, 0, 7, "Slope", slope, 0, 6, 0);
  if (boxHooks.setButtons) boxHooks.setButtons("Focus", "Done");
  // If either slider could not be created, the loop is skipped and the clean-up below still
  // releases the other one.
  while (widthSlider && slopeSlider) {
    while (pollMouse() != 0)
      if (!pc::machine().inputCanArrive()) break;
    consumeClick();
    bool pressed = false;
    while (!pressed) {
      pressed = pollMouse() != 0;
      if (!pc::machine().inputCanArrive() || keyWaiting()) break;
    }
    // No press means that a key was waiting or that input has ended; both close the settings.
    if (!pressed) {
      flushKeys();
      break;
    }
    // Only the left button can grab a slider, so a right press finds none and ends the loop even
    // on top of one.
    Slider* hit = (buttonState & 1) ? (sliderHit(widthSlider) ? widthSlider : sliderHit(slopeSlider) ? slopeSlider : nullptr)
                                    : nullptr;
    if (!hit) break;  // any other press ends the settings
    const int value = dragSlider(hit, 0);
    if (hit == widthSlider)
      width = int16_t(value == 0 ? 1 : 10 * value);
    else
      slope = int16_t(value);
    if (imprintHooks.setFocusSettings) imprintHooks.setFocusSettings(width, slope);
    drawFocusPreview(x, y);
  }
  if (widthSlider) destroySlider(widthSlider);
  if (slopeSlider) destroySlider(slopeSlider);
  if (boxHooks.setButtons) boxHooks.setButtons(nullptr, nullptr);
  while (pollMouse() != 0)
    if (!pc::machine().inputCanArrive()) break;
  consumeClick();
  hideCursor();
  // Covers exactly the 100 by 100 preview; both ends of each range are inclusive.
  fillBox(x, x + 99, y, y + 99, imprintHooks.background ? imprintHooks.background() : 7);
  showCursor();
  return NothingChanged;
}
