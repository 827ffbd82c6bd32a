// Mask, Grid, Border and Fill. The boundary fill keeps a map image beside the filled one and
// works on one pair of map rows at a time through the row windows, so that images larger than
// conventional memory can be filled; each pass sweeps only the band of rows that changed.
#include "ops/masking.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "display/draw.h"
#include "display/input.h"
#include "ops/compositing.h"
#include "ops/framework.h"
#include "ops/geometry.h"
#include "ops/op_context.h"
#include "ops/point_ops.h"
#include "platform/machine.h"
#include "store/error_code.h"

MaskHooks maskHooks;

namespace {

bool tonal(const Image* image) { return image && image->type >= Grey && image->type <= ColourOverlay; }

void setColour(uint8_t out[3], uint8_t r, uint8_t g, uint8_t b) {
  out[0] = r;
  out[1] = g;
  out[2] = b;
}

void penOf(const Image* image, uint8_t out[3]) {
  const uint8_t* pen = penColour[image && image->type == Grey ? 0 : 1];
  setColour(out, pen[0], pen[1], pen[2]);
}

bool isBoundary(const uint8_t* pixel, const FillBoundary& b) { return std::memcmp(pixel, b.colour, size_t(b.channels)) == 0; }

// Marks one target cell; true when it changed.
bool mark(uint8_t* cell, uint8_t value) {
  if (*cell == value) return false;
  *cell = value;
  return true;
}

FillBoundary boundaryOf(const Image* image, const uint8_t* colour) {
  FillBoundary b;
  b.colour = colour;
  b.channels = image->channels;
  b.stride = image->bytesPerPixel;
  return b;
}

// The rows of a map and its image a spread step needs: the source map row is copied out, so the
// target's row window may move freely.
struct SpreadRows {
  Image* image;
  Image* map;
  FillBoundary boundary;
  std::vector<uint8_t> source;
  // spreadRow from map row `from` into map row `to`; -1 when a row cannot be had.
  int step(int from, int to) {
    const uint8_t* s = rowPointer(map, from);
    if (!s) return -1;
    std::memcpy(source.data(), s, source.size());
    const uint8_t* pixels = rowPointer(image, to);
    uint8_t* t = pixels ? rowPointer(map, to) : nullptr;
    if (!t) return -1;
    const bool changed = spreadRow(source.data(), t, map->width, pixels, boundary);
    if (changed) markRowsDirty(map);
    return changed ? 1 : 0;
  }
};

// Grid as it shows now, so that erasing draws exactly the same lines.
struct GridState {
  bool shown = false;
  int spacing = 64;
  uint8_t colour = 255;
} grid;

void xorGrid(int spacing, uint8_t colour) {
  int16_t x, y, w, h;
  if (!maskHooks.boardArea || !maskHooks.boardArea(x, y, w, h) || spacing <= 0) return;
  hideCursor();
  for (int d = spacing; d < w; d += spacing) drawVLine(x + d, y, y + h - 1, colour, OpXor);
  for (int d = spacing; d < h; d += spacing) drawHLine(x, x + w - 1, y + d, colour, OpXor);
  showCursor();
}

void waitForRelease() {
  while (pollMouse() != 0)
    if (!pc::machine().inputCanArrive()) break;
  consumeClick();
}

}  // namespace

// ---- Colours and the border -------------------------------------------------------------------

void choiceColour(int choice, const Image* image, uint8_t colour[3]) {
  if (choice == 0)
    setColour(colour, 0, 0, 0);
  else if (choice == 1)
    setColour(colour, 255, 255, 255);
  else
    penOf(image, colour);
}

void borderColour(int choice, const Image* image, uint8_t colour[3]) {
  if (choice == 2)
    penOf(image, colour);
  else if (choice == 1)
    setColour(colour, 255, 255, 255);
  else
    setColour(colour, 0, 0, 0);
}

void paintBorder(Image* image, int w, const uint8_t colour[3]) {
  if (!tonal(image) || w <= 0 || 2 * w >= image->width || 2 * w >= image->height) return;
  const int stride = image->bytesPerPixel, channels = image->channels;
  const bool overlay = stride > channels;
  auto paint = [&](uint8_t* p) {
    std::memcpy(p, colour, size_t(channels));
    if (overlay) p[channels] = 255;
  };
  for (int r = 0; r < image->height; ++r) {
    uint8_t* row = rowPointer(image, r);
    if (!row) break;
    const bool whole = r < w || r >= image->height - w;
    for (int c = 0; c < image->width; ++c) {
      if (!whole && c == w) c = image->width - w;
      paint(row + size_t(c) * stride);
    }
    markRowsDirty(image);
  }
  flushImage(image);
}

// ---- Boundary fill ----------------------------------------------------------------------------

bool spreadRow(const uint8_t* s, uint8_t* t, int width, const uint8_t* pixels, const FillBoundary& b) {
  bool changed = false;
  auto boundaryAt = [&](int i) { return isBoundary(pixels + size_t(i) * b.stride, b); };
  int i = 0;
  while (i < width) {
    if (s[i] != MapFilled) {
      ++i;
      continue;
    }
    if (boundaryAt(i)) {
      changed = mark(&t[i], MapBoundary) || changed;
      ++i;
      continue;
    }
    if (t[i] == MapBoundary) {
      ++i;
      continue;
    }
    changed = mark(&t[i], MapFilled) || changed;
    for (int j = i - 1; j >= 0; --j) {
      if (boundaryAt(j)) {
        changed = mark(&t[j], MapBoundary) || changed;
        break;
      }
      changed = mark(&t[j], MapFilled) || changed;
    }
    int stop = i + 1;
    for (; stop < width; ++stop) {
      if (boundaryAt(stop)) {
        changed = mark(&t[stop], MapBoundary) || changed;
        break;
      }
      changed = mark(&t[stop], MapFilled) || changed;
    }
    // Past the source run that began here, but not beyond where the extension stopped.
    int next = i + 1;
    while (next < width && next < stop && s[next] == MapFilled) ++next;
    i = next;
  }
  return changed;
}

bool markRegion(Image* image, Image* map, int x, int y, int passes, const uint8_t* boundaryColour) {
  const int H = image->height, W = image->width;
  if (x < 0 || y < 0 || x >= W || y >= H) return false;
  SpreadRows rows{image, map, boundaryOf(image, boundaryColour), std::vector<uint8_t>(size_t(W))};
  progressStart(y);
  {
    const uint8_t* pixels = rowPointer(image, y);
    uint8_t* m = pixels ? rowPointer(map, y) : nullptr;
    if (!m) return false;
    auto seedRun = [&](int from, int step) {
      for (int c = from; c >= 0 && c < W; c += step) {
        if (isBoundary(pixels + size_t(c) * rows.boundary.stride, rows.boundary)) {
          m[c] = MapBoundary;
          break;
        }
        m[c] = MapFilled;
      }
    };
    seedRun(x, -1);
    seedRun(x, 1);
    markRowsDirty(map);
  }
  bool ok = true;
  bool aborted = false;
  for (int r = y - 1; r >= 0 && ok; --r) {
    if (progressStep(1)) {
      aborted = true;
      break;
    }
    ok = rows.step(r + 1, r) >= 0;
  }
  int top = 0, bottom = H - 1;
  for (int pass = 0; ok && !aborted && pass < std::abs(passes) && top <= bottom; ++pass) {
    const int startTop = top, startBottom = bottom;
    int lastDown = startTop, firstUp = startBottom;
    bool any = false;
    progressStart(H - top);
    for (int r = top; r < bottom && ok; ++r) {
      if (progressStep(1)) {
        aborted = true;
        break;
      }
      const int changed = rows.step(r, r + 1);
      ok = changed >= 0;
      if (changed > 0) {
        any = true;
        lastDown = r + 1;
        if (r + 1 == bottom && bottom < H - 1) ++bottom;
      }
    }
    if (aborted || !ok) break;
    progressStart(bottom);
    for (int r = bottom - 1; r >= top && ok; --r) {
      if (progressStep(1)) {
        aborted = true;
        break;
      }
      const int changed = rows.step(r + 1, r);
      ok = changed >= 0;
      if (changed > 0) {
        any = true;
        firstUp = r;
        if (r == top && top > 0) --top;
      }
    }
    if (!any) break;
    top = std::max(firstUp - 1, 0);
    bottom = std::min(lastDown + 1, H - 1);
  }
  ok = flushImage(image) && ok;
  ok = flushImage(map) && ok;
  if (!ok) errorCode = ErrNoMemoryForImage;
  return ok;
}

bool fillRegion(Image* image, int x, int y, const uint8_t fillColour[3], const uint8_t boundaryColour[3], uint16_t flags,
                int mode, int passes) {
  if (passes == 0 || !tonal(image)) return false;
  Image* map = createImage(image->x, image->y, image->height, image->width, Grey);
  const uint8_t untouched = MapUntouched;
  if (!map || !fillImage(map, &untouched)) {
    if (map) destroyImage(map);
    errorCode = ErrNoMemoryForImage;
    return false;
  }
  if (!markRegion(image, map, x, y, passes, boundaryColour)) {
    destroyImage(map);
    return false;
  }
  auto lutOf = [](uint8_t filled, uint8_t other) {
    ToneLut lut;
    lut.fill(other);
    lut[MapFilled] = filled;
    return lut;
  };
  Image* source = map;
  bool ok = true;
  if (mode == 0) {
    ok = applyGreyLut(map, lutOf(0, 255));
  } else if (mode == 2 && image->type == Colour) {
    source = createImageLikeAs(map, Colour);
    ok = source && insertPlane(source, map, -1);
    for (int p = 0; ok && p < 3; ++p) ok = applyPlaneLut(source, lutOf(fillColour[p], 255), p);
  } else if (mode == 2) {
    ok = applyGreyLut(map, lutOf(fillColour[0], 255));
  } else {
    ok = applyGreyLut(map, lutOf(255, 0));
  }
  ok = ok && blendInto(image, source, nullptr, 100, flags);
  if (source && source != map) destroyImage(source);
  destroyImage(map);
  if (!ok && !errorCode) errorCode = ErrNoMemoryForImage;
  return ok;
}

Image* autoCrop(Image* image, int k, int hi, int lo) {
  if (!tonal(image) || lo > hi || k < 0 || k >= image->channels) return nullptr;
  int left = image->width, right = -1, top = image->height, bottom = -1;
  const int stride = image->bytesPerPixel;
  for (int r = 0; r < image->height; ++r) {
    const uint8_t* row = rowPointer(image, r);
    if (!row) {
      flushImage(image);
      return nullptr;
    }
    for (int c = 0; c < image->width; ++c) {
      const int v = row[size_t(c) * stride + k];
      if (v <= hi && v >= lo) continue;
      left = std::min(left, c);
      right = std::max(right, c);
      top = std::min(top, r);
      bottom = std::max(bottom, r);
    }
  }
  flushImage(image);
  if (right < 0 || right == left || bottom == top) return nullptr;
  left = std::max(left - 10, 0);
  top = std::max(top - 10, 0);
  right = std::min(right + 10, image->width - 1);
  bottom = std::min(bottom + 10, image->height - 1);
  Image* cropped = createImage(image->x + left, image->y + top, bottom - top + 1, right - left + 1, image->type);
  if (!cropped) return nullptr;
  if (!cropCopy(cropped, image)) {
    destroyImage(cropped);
    return nullptr;
  }
  destroyImage(image);
  return cropped;
}

// ---- The grid -------------------------------------------------------------------------------

void drawGrid(int mode) {
  // A shown grid is erased even when the option was switched off meanwhile (the dialog's
  // settings are applied before the command runs), so no stale lines stay on the board.
  if (mode == 0 && !grid.shown) return;
  if (mode != 0 && !(optionFlags & 0x0008)) return;
  if (mode == 1 && grid.shown) return;
  if (!grid.shown) {
    grid.spacing = maskHooks.gridSpacing ? maskHooks.gridSpacing() : 64;
    grid.colour = maskHooks.gridColour ? maskHooks.gridColour() : 255;
  }
  xorGrid(grid.spacing, grid.colour);
  grid.shown = !grid.shown;
}

bool gridIsShown() { return grid.shown; }

void forgetGrid() { grid.shown = false; }

// ---- Commands -------------------------------------------------------------------------------

int16_t maskCommand(CommandEntry& entry, int source) {
  const int boxChoice = entry.params[1];
  const int kind = entry.params[2] == 1 ? 1 : 0;  // 0 the mask box, 1 the image mask
  const int mode = maskHooks.maskMode ? maskHooks.maskMode() : 0;
  auto switchOn = [&] {
    if (kind == 1) {
      if (maskHooks.imageMaskOn) maskHooks.imageMaskOn();
    } else if (maskHooks.maskBoxOn) {
      maskHooks.maskBoxOn(boxChoice == 0 || boxChoice == 1 ? boxChoice : 2);
    }
  };
  if (source == SourceRight) {
    if (mode != 0 && mode == kind + 1) return BoardRedrawn;
    if (mode != 0 && maskHooks.maskOff) maskHooks.maskOff();
    switchOn();
  } else if (mode != 0) {
    if (maskHooks.maskOff) maskHooks.maskOff();
  } else {
    switchOn();
  }
  return BoardRedrawn;
}

int16_t gridCommand(CommandEntry& entry, int source) {
  drawGrid(0);
  if (source == SourceLeft) entry.params[0] = entry.params[0] == 0 ? 1 : 0;
  if (maskHooks.setGridColour) maskHooks.setGridColour(uint8_t(entry.params[2]));
  if (entry.params[0] == 1) {
    optionFlags |= 0x0008;
    drawGrid(1);
  } else {
    optionFlags &= uint16_t(~0x0008);
  }
  return NothingChanged;
}

int16_t borderCommand(CommandEntry& entry, int source) {
  Image* image = currentImage;
  const int w = entry.params[0];
  if (w < 1 || w > 16) return rejectParameter(source);
  if (!tonal(image) || image->type == GreyOverlay || image->type == ColourOverlay) return NothingChanged;
  if (image->width + 2 * w > 65535 || image->height + 2 * w > 65535) {
    errorCode = ErrNoMemoryForImage;
    return NothingChanged;
  }
  Image* framed = createImage(image->x, image->y, image->height + 2 * w, image->width + 2 * w, image->type);
  if (!framed) {
    errorCode = ErrNoMemoryForImage;
    return NothingChanged;
  }
  const int16_t x = image->x, y = image->y;
  // The paste puts the picture w pixels in from the new image's corner.
  image->x = int16_t(framed->x + w);
  image->y = int16_t(framed->y + w);
  const bool pasted = pasteImage(image, framed);
  image->x = x;
  image->y = y;
  if (!pasted) {
    destroyImage(framed);
    errorCode = ErrNoMemoryForImage;
    return NothingChanged;
  }
  framed->x = int16_t(x >= w ? x - w : x);
  framed->y = int16_t(y >= w ? y - w : y);
  framed->fftScale = image->fftScale;
  destroyImage(image);
  currentImage = framed;
  uint8_t colour[3];
  borderColour(entry.params[1], framed, colour);
  paintBorder(framed, w, colour);
  return SizeChanged;
}

int16_t fillCommand(CommandEntry& entry, int source) {
  Image* image = currentImage;
  if (!tonal(image) || image->type == GreyOverlay || image->type == ColourOverlay) return NothingChanged;
  const int passes = entry.params[0];
  if (passes == 0) return rejectParameter(source);
  BoxView view;
  if (!boxHooks.view || !boxHooks.waitPress || !boxHooks.view(view)) return NothingChanged;
  if (boxHooks.setButtons) boxHooks.setButtons("Fill", "Cancel");
  int seedX = -1, seedY = -1;
  for (;;) {
    const int press = boxHooks.waitPress();
    if (press == PressCancel) break;
    if (press != PressBoard) continue;
    const bool inside = mouseX >= view.windowX && mouseX < view.windowX + view.windowWidth && mouseY >= view.windowY &&
                        mouseY < view.windowY + view.windowHeight;
    const int x = (mouseX - view.areaX) * view.zoom + view.scrollX - image->x;
    const int y = (mouseY - view.areaY) * view.zoom + view.scrollY - image->y;
    waitForRelease();
    if (!inside || x < 0 || y < 0 || x >= image->width || y >= image->height) continue;
    seedX = x;
    seedY = y;
    break;
  }
  if (boxHooks.setButtons) boxHooks.setButtons(nullptr, nullptr);
  if (seedX < 0) return NothingChanged;

  uint8_t fill[3], boundary[3];
  choiceColour(entry.params[1], image, fill);
  choiceColour(entry.params[2], image, boundary);
  setCursorShape(ShapeEggTimer);
  int16_t result = NothingChanged;
  if (entry.params[2] != 3) {
    const uint16_t flags = passes < 0 ? 0 : entry.params[1] == 1 ? 2 : 1;
    if (fillRegion(image, seedX, seedY, fill, boundary, flags, entry.params[1], passes)) result = PixelsChanged;
  } else {
    // The region the image's own edges close: edges found, inverted and thresholded to black
    // lines on white, filled there, cut to the region and blended in through it as a mask.
    Image* g = extractPlane(image, image->type == Grey ? 0 : -1);
    const uint8_t black[3] = {0, 0, 0};
    bool ok = g != nullptr;
    if (ok) {
      ok = filterImage(g, nullptr, 2, 0, RuleRoberts) >= 0 && applyGreyLut(g, negativeLut()) &&
           thresholdImage(g, entry.params[3]);
      ok = ok && fillRegion(g, seedX, seedY, black, black, 0, 0, std::abs(passes));
    }
    Image* cropped = ok && !takeAbort() ? autoCrop(g, 0, 255, 255) : nullptr;
    if (cropped) {
      g = cropped;
      Image* f = applyGreyLut(g, negativeLut()) ? overlapCopy(g, image) : nullptr;
      if (f && !takeAbort() && fillImage(f, fill) && blendInto(image, f, g, 100, 0)) result = PixelsChanged;
      if (f) destroyImage(f);
    }
    if (g) destroyImage(g);
  }
  setCursorShape(ShapeArrow);
  return result;
}
