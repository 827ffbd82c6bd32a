// Drawing and painting on the board: the primitives, then Draw, Paint, Edit and Textbox. The
// interactive commands poll the mouse themselves (as the box commands do) and reach the board
// through boxHooks and drawingHooks.
#include "ops/drawing.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "display/draw.h"
#include "display/input.h"
#include "display/row_painter.h"
#include "display/screen_modes.h"
#include "ops/framework.h"
#include "ops/geometry.h"  // boxHooks, BoxView
#include "ops/histogram.h"
#include "ops/focus_profile.h"
#include "ops/op_context.h"
#include "platform/machine.h"
#include "ui/message_box.h"
#include "ui/rubber_frame.h"
#include "ui/text_list.h"

// Optional members are tested before they are called. The exceptions rest on earlier checks:
// boardReady insists on controlAt, and editCommand insists on narrowBoard before it uses it
// freely.
DrawingHooks drawingHooks;
// One sequence shared by the whole Paint command: paintCommand draws SprayTableSize numbers from
// it for the table, and paintDab draws one more for each dab that has a table.
RandomSequence paintRandom;

// ---- Primitives ----

namespace {

// A point off the image counts as success, so a line that leaves the image and returns is clipped
// pixel by pixel. False means that the row could not be had. The copy takes `channels` bytes, not
// bytesPerPixel, so an overlay byte behind the tonal ones keeps its value.
bool putImagePixel(Image* image, int x, int y, const uint8_t* pixel) {
  if (x < 0 || y < 0 || x >= image->width || y >= image->height) return true;
  uint8_t* row = rowPointer(image, y);
  if (!row) return false;
  std::memcpy(row + size_t(x) * image->bytesPerPixel, pixel, image->channels);
  markRowsDirty(image);
  return true;
}

// The range test relies on the order of the type constants between Grey and ColourOverlay. A null
// image is answered with false.
bool tonalImage(const Image* image) {
  return image && image->type >= Grey && image->type <= ColourOverlay && image->width > 0 && image->height > 0;
}

}  // namespace

// Coordinates are relative to the image, and both end points are drawn. The ends are swapped so
// that y never falls, which leaves x as the only axis that needs a sign.
bool plotLine(Image* image, int x0, int y0, int x1, int y1, const uint8_t* pixel) {
  if (!tonalImage(image) || !pixel) return false;
  if (y1 < y0) {
    std::swap(x0, x1);
    std::swap(y0, y1);
  }
  const int dx = x1 - x0, dy = y1 - y0;
  const int sx = dx > 0 ? 1 : dx < 0 ? -1 : 0;
  const int a = dx < 0 ? -dx : dx;
  bool ok = true;
  // Exact diagonals and single points go here because the error term below would start at the long
  // difference and shift the line by one on its first step. With a = dy = 0 the loop sets one
  // pixel.
  if (a == dy) {
    for (int i = 0; i <= a && ok; ++i) ok = putImagePixel(image, x0 + sx * i, y0 + i, pixel);
  } else {
    // The long axis steps every pixel; the short one when the error term (short x (step + 1)
    // less what has been stepped) reaches the long difference.
    const int longer = std::max(a, dy), shorter = std::min(a, dy);
    // From (0,0) to (4,2) the error runs 2, 4, 2, 4, 2 as each step begins, and a value of 4 first
    // moves the short axis. The pixels are (0,0), (1,1), (2,1), (3,2) and (4,2).
    int error = shorter, offset = 0;
    for (int j = 0; j <= longer && ok; ++j) {
      if (error >= longer) {
        error -= longer;
        ++offset;
      }
      ok = a > dy ? putImagePixel(image, x0 + sx * j, y0 + offset, pixel)
                  : putImagePixel(image, x0 + sx * offset, y0 + j, pixel);
      error += shorter;
    }
  }
  // The flush stands on the left of && so that it also runs after a failed row, when earlier
  // pixels may already have been written.
  return flushImage(image) && ok;
}

// The rectangle and the brush's x and y are board coordinates. False means unusable arguments, no
// overlap with the image or a row that could not be had; `changed` tells separately whether a
// stored value became different, and may be true even when the result is false.
bool paintDab(Image* image, int x, int y, int w, int h, const uint8_t* colour, const uint16_t* table, int strength,
              Image* brush, int mode, bool* changed) {
  if (changed) *changed = false;
  if (!tonalImage(image) || !colour) return false;
  const int left = std::max<int>(x, image->x), top = std::max<int>(y, image->y);
  const int right = std::min<int>(x + w, image->x + image->width), bottom = std::min<int>(y + h, image->y + image->height);
  if (right <= left || bottom <= top) return false;
  const int channels = image->channels, bpp = image->bytesPerPixel;
  if (brush && brush->type != Grey) brush = nullptr;
  // Plain pixels simply take the colour. That holds without a table, where a brush is ignored too,
  // and for a solid dab without a brush. A solid dab with both table and brush is blended by the
  // brush weights further down.
  const bool plain = !table || (mode != PaintSpray && mode != PaintTint && !brush);
  // A random starting entry keeps successive dabs from repeating one pattern. It must lie below
  // SprayTableSize, because the first read happens before the index is wrapped.
  int entry = table ? paintRandom.next() / 32 : 0;
  const int s = strength;
  uint32_t threshold = 0;
  if (mode == PaintSpray) {
    const int power = s < 0 ? -s : s;
    // The chance of painting doubles with each step of strength, and the sign is ignored: 0 gives
    // 16, 3 and -3 give 128, 11 gives 32768. From 12 up the threshold is 0, which no table value
    // is below, so nothing is painted.
    threshold = power >= 12 ? 0u : uint16_t(16u << power);
  } else if (mode == PaintTint) {
    // Strength 10 gives 18090. The result is cut to 16 bits like the table values; strengths from
    // 0 to 37 stay within that range.
    threshold = uint16_t(s * 1706 + 1030);
  }
  bool any = false, ok = true;
  for (int r = top; r < bottom && ok; ++r) {
    const uint8_t* weights = nullptr;
    if (brush && !plain) {
      const int br = r - brush->y;
      // The brush row is copied: the image's row window may not hold two images' rows at once.
      weights = br >= 0 && br < brush->height ? rowPointer(brush, br) : nullptr;
    }
    uint8_t brushRow[4096];
    // Brush columns beyond the buffer are treated as lying outside the brush, with weight 0.
    const int bw = brush ? std::min<int>(brush->width, int(sizeof brushRow)) : 0;
    if (weights) std::memcpy(brushRow, weights, size_t(bw));
    uint8_t* row = rowPointer(image, r - image->y);
    if (!row) {
      ok = false;
      break;
    }
    for (int c = left; c < right; ++c) {
      uint8_t* p = row + size_t(c - image->x) * bpp;
      int b = 255;
      if (brush && !plain) {
        const int bc = c - brush->x;
        // Outside the brush, or where its row could not be had, the weight is 0 and the pixel
        // stays as it is.
        b = weights && bc >= 0 && bc < bw ? brushRow[bc] : 0;
      }
      const uint16_t value = table ? table[entry] : 0;
      // The table moves on once per pixel, not per channel, so all channels of a pixel meet the
      // same value and a colour pixel is either painted or skipped as a whole.
      if (table) entry = (entry + 1) % SprayTableSize;
      for (int k = 0; k < channels; ++k) {
        int v = p[k];
        const int target = colour[k];
        if (plain) {
          v = target;
        } else if (mode == PaintSpray || mode == PaintTint) {
          // The brush weight lowers the threshold and so thins the dots towards a soft edge:
          // weight 128 on threshold 128 gives 64, and only table values below 64 paint.
          const uint32_t g = brush ? uint32_t(b) * threshold / 255u : threshold;
          if (value >= g) continue;
          if (mode == PaintSpray) {
            v = target;
          } else {
            // Tint moves by s/32 of the distance, rounded up, so that with a positive strength
            // even a difference of 1 closes. With s = 8 a distance of 10 moves (80 + 31) >> 5 = 3
            // levels, in either direction. d is not updated, so only one of the two branches
            // applies.
            const int d = target - v;
            if (d > 0) v += (d * s + 31) >> 5;
            if (d < 0) v -= (31 - d * s) >> 5;
          }
        } else {
          // E is the colour's share in percent: weight 128 at strength 5 gives 6400 / 255 = 25, so
          // a level of 100 blended towards 200 becomes (7500 + 5000) / 100 = 125. At strength 10 a
          // weight of 255 gives the full 100 percent. The 16-bit product holds for strengths up to
          // 12.
          const int E = int(int16_t(b * s * 10) / 255.0);
          const int F = 100 - E;
          v = int16_t(v * F + target * E) / 100;
        }
        v = std::clamp(v, 0, 255);
        // Compared before the store, so that a dab over pixels that already have the colour
        // reports no change and the caller can spare the redraw.
        if (v != p[k]) any = true;
        p[k] = uint8_t(v);
      }
    }
    markRowsDirty(image);
  }
  if (brush) flushImage(brush);
  ok = flushImage(image) && ok;
  if (changed) *changed = any;
  return ok;
}

// The factor comes from the heights, and the width must then match exactly. Factors of 1 and less
// are refused, as are images of different types.
bool enlargeImage(Image* target, Image* source) {
  if (!tonalImage(target) || !tonalImage(source) || target->type != source->type) return false;
  const int k = target->height / source->height;
  if (k <= 1 || k * source->width != target->width) return false;
  const int bpp = source->bytesPerPixel;
  // One enlarged row is built here and copied to k target rows, so the source row is no longer
  // needed when the target's rows are fetched. At k = 2 the pixels A B C become A A B B C C,
  // written to target rows 2r and 2r + 1.
  std::unique_ptr<uint8_t[]> line(new (std::nothrow) uint8_t[target->rowBytes]);
  if (!line) return false;
  bool ok = true;
  for (int r = 0; r < source->height && ok; ++r) {
    const uint8_t* s = rowPointer(source, r);
    if (!s) {
      ok = false;
      break;
    }
    for (int c = 0; c < source->width; ++c)
      for (int i = 0; i < k; ++i) std::memcpy(&line[size_t(c * k + i) * bpp], s + size_t(c) * bpp, bpp);
    for (int i = 0; i < k && ok; ++i) {
      uint8_t* t = rowPointer(target, r * k + i);
      if (!t) {
        ok = false;
        break;
      }
      std::memcpy(t, line.get(), target->rowBytes);
      markRowsDirty(target);
    }
  }
  flushImage(source);
  return flushImage(target) && ok;
}

// `out` needs four bytes, of which the last is always 0. 0 is black, 1 white, 2 the pen colour,
// and other values keep `previous`, or black when that is null. `out` is cleared first, so it must
// not be the same buffer as `previous`.
void chooseColour(int v, bool greyPen, const uint8_t* previous, uint8_t* out) {
  std::memset(out, 0, 4);
  if (v == 0) return;
  if (v == 1) {
    std::memset(out, 255, 3);
  } else if (v == 2) {
    std::memcpy(out, penColour[greyPen ? 0 : 1], 3);
  } else if (previous) {
    std::memcpy(out, previous, 3);
  }
}

// Finds the nearest pixel of exactly this colour within a radius of 5. The 11 x 11 square around
// the point must lie wholly inside the image, otherwise there is no search. foundX and foundY are
// written only when a match is found.
bool snapToColour(Image* image, int px, int py, const uint8_t* colour, int& foundX, int& foundY) {
  if (!tonalImage(image)) return false;
  if (px - 5 < 0 || py - 5 < 0 || px + 5 >= image->width || py + 5 >= image->height) return false;
  const int bytes = image->channels, bpp = image->bytesPerPixel;
  // Squared distances below 26 qualify: an offset of (3,4) gives 25 and counts, a corner at (5,5)
  // gives 50 and does not. Between equal distances the first one met wins, the upper row before
  // the lower and left before right.
  int best = 26;
  for (int y = py - 5; y <= py + 5; ++y) {
    const uint8_t* row = rowPointer(image, y);
    // A missing row ends the search, but a match from the rows above it still counts.
    if (!row) break;
    for (int x = px - 5; x <= px + 5; ++x) {
      const int d = (x - px) * (x - px) + (y - py) * (y - py);
      if (d >= best || std::memcmp(row + size_t(x) * bpp, colour, size_t(bytes)) != 0) continue;
      best = d;
      foundX = x;
      foundY = y;
    }
  }
  flushImage(image);
  return best < 26;
}

// ---- The board ----

namespace {

// The colours last used by Draw and Paint, kept between calls for the choice that repeats the
// previous colour. Both start as black.
uint8_t drawColour[4] = {};
uint8_t paintColour[4] = {};

bool overlayType(const Image* image) { return image->type == GreyOverlay || image->type == ColourOverlay; }

// Polling loops ask this so that they end when no input can come any more, instead of waiting for
// a button forever.
bool inputEnded() { return !pc::machine().inputCanArrive(); }

// Waits until the buttons are up and drops the click, so that one press is not taken twice.
// Callers in the loops then set `previous` to 0, which lets the next press count as new.
void waitRelease() {
  while (pollMouse() != 0)
    if (inputEnded()) break;
  consumeClick();
}

// A waiting key is read whatever it is, so keys other than Esc are swallowed here.
bool escPressed() { return keyWaiting() && readKey() == KeyEsc; }

// The right and bottom edges are exclusive: left 10 with width 5 takes x from 10 to 14.
bool inside(int x, int y, int left, int top, int width, int height) {
  return x >= left && y >= top && x < left + width && y < top + height;
}

bool inWindow(const BoxView& v, int x, int y) { return inside(x, y, v.windowX, v.windowY, v.windowWidth, v.windowHeight); }
bool onBoard(const BoxView& v, int x, int y) { return inside(x, y, v.areaX, v.areaY, v.areaWidth, v.areaHeight); }

// A screen point in board coordinates and back.
int boardX(const BoxView& v, int sx) { return (sx - v.areaX) * v.zoom + v.scrollX; }
int boardY(const BoxView& v, int sy) { return (sy - v.areaY) * v.zoom + v.scrollY; }
// The division makes this inexact as an inverse of boardX when the board is reduced. With areaX
// 10, no scroll and zoom 2, screen 15 is board 10, but board 11 also comes back as screen 15.
int screenX(const BoxView& v, int bx) { return v.areaX + (bx - v.scrollX) / v.zoom; }
int screenY(const BoxView& v, int by) { return v.areaY + (by - v.scrollY) / v.zoom; }

int controlAt(int x, int y) { return drawingHooks.controlAt ? drawingHooks.controlAt(x, y) : ControlNone; }

// Fills v on success. After it the commands use currentImage, boxHooks.view and controlAt without
// testing them again.
bool boardReady(BoxView& v) {
  return tonalImage(currentImage) && boxHooks.view && boxHooks.view(v) && drawingHooks.controlAt;
}

// ---- Draw ----

constexpr int MaxDrawPoints = 99;

// Points are kept in screen coordinates and converted only when stamped. The arrays have one entry
// more than the limit, for the -1 that addPoint writes after the last point.
struct Polyline {
  int16_t x[MaxDrawPoints + 1], y[MaxDrawPoints + 1];
  int count = 0;
  // The rubber line from the last point to the pointer, while it is shown.
  bool rubber = false;
  int16_t rubberX = 0, rubberY = 0;

  // The XOR line is erased by drawing it a second time, so the last point and rubberX/rubberY must
  // not change while `rubber` is set. It needs at least one point. The cursor is hidden meanwhile
  // so that the line is not drawn across it.
  void toggleRubber() {
    hideCursor();
    drawLine(x[count - 1], y[count - 1], rubberX, rubberY, 255, OpXor);
    showCursor();
    rubber = !rubber;
  }
  void hideRubber() {
    if (rubber) toggleRubber();
  }
};

void addPoint(Polyline& line, int sx, int sy) {
  if (line.count >= MaxDrawPoints) return;  // a full list takes no more, without a word
  // Must come before the count grows: the rubber line starts at the last point, and toggling it
  // from the new one would leave the old line on the screen.
  line.hideRubber();
  line.x[line.count] = int16_t(sx);
  line.y[line.count] = int16_t(sy);
  ++line.count;
  line.x[line.count] = -1;
  if (line.count > 1) {
    hideCursor();
    // This segment is on the screen only; the image is untouched until stampPolyline.
    drawLine(line.x[line.count - 2], line.y[line.count - 2], sx, sy, 0, OpCopy);
    showCursor();
  }
  // Matters for snapped points, which may lie a few pixels from where the mouse was pressed.
  setCursorPosition(sx, sy);
}

// Takes each point from screen to board and then to image coordinates. With fewer than two points
// no line is drawn, but the image is still redisplayed. A failed line ends the loop, and the lines
// before it stay in the image.
void stampPolyline(const BoxView& v, const Polyline& line, const uint8_t* colour) {
  for (int i = 1; i < line.count; ++i) {
    const int x0 = boardX(v, line.x[i - 1]) - currentImage->x, y0 = boardY(v, line.y[i - 1]) - currentImage->y;
    const int x1 = boardX(v, line.x[i]) - currentImage->x, y1 = boardY(v, line.y[i]) - currentImage->y;
    if (!plotLine(currentImage, x0, y0, x1, y1, colour)) break;
  }
  if (drawingHooks.redrawCurrent) drawingHooks.redrawCurrent();
}

}  // namespace

// Left presses collect points, right presses collect points snapped to a pixel of the drawing
// colour, and the first button stamps the line into the image. The list survives a stamp, so the
// line can be continued and stamped again. Cancelling does not take back what has been stamped.
int16_t drawCommand(CommandEntry& entry, int) {
  BoxView v;
  if (!boardReady(v) || overlayType(currentImage)) return NothingChanged;
  uint8_t colour[4];
  chooseColour(entry.params[0], currentImage->type == Grey, drawColour, colour);
  // The choice goes through a local buffer because chooseColour clears its output before it reads
  // the previous colour.
  std::memcpy(drawColour, colour, sizeof drawColour);
  if (boxHooks.setButtons) boxHooks.setButtons("Stamp", "Cancel");
  Polyline line;
  // Keeps the click that started the command from becoming the first point.
  waitRelease();
  setCursorShape(ShapeArrow);
  int16_t previous = 0;
  bool stamped = false;
  for (;;) {
    const int16_t buttons = pollMouse();
    if (inputEnded() || escPressed()) break;
    // The rubber line follows the pointer inside the window.
    const bool over = inWindow(v, mouseX, mouseY);
    // The old line is taken off while rubberX and rubberY still hold its end; only then does the
    // next step store the new end and draw again.
    if (line.rubber && (!over || line.rubberX != mouseX || line.rubberY != mouseY)) line.toggleRubber();
    if (line.count > 0 && over && !line.rubber) {
      line.rubberX = mouseX;
      line.rubberY = mouseY;
      line.toggleRubber();
    }
    // Only the change from no button to some button counts, so a held button does not add points.
    const bool press = buttons != 0 && previous == 0;
    previous = buttons;
    if (!press) continue;
    const int control = controlAt(mouseX, mouseY);
    if (control == ControlOther || control == ControlSecondButton) break;
    if (control == ControlFirstButton) {
      // The stamp redisplays the image, which would wipe the XOR line while `rubber` still said it
      // was shown; the next toggle would then draw it instead of erasing it.
      line.hideRubber();
      // A single point draws nothing, so it does not count as a stamp.
      stamped = stamped || line.count > 1;
      stampPolyline(v, line, colour);
      waitRelease();
      previous = 0;
      continue;
    }
    if (!over) {
      // A right press off the image ends, as on the menu strip; other presses are ignored.
      if ((buttons & 2) && !onBoard(v, mouseX, mouseY)) break;
      continue;
    }
    if (buttons & 1) {
      addPoint(line, mouseX, mouseY);
    } else {
      int fx = 0, fy = 0;
      // The snap works in image pixels, and its result goes back to the screen because the list
      // holds screen points. Without a match no point is added.
      const int px = boardX(v, mouseX) - currentImage->x, py = boardY(v, mouseY) - currentImage->y;
      if (snapToColour(currentImage, px, py, colour, fx, fy))
        addPoint(line, screenX(v, currentImage->x + fx), screenY(v, currentImage->y + fy));
    }
    waitRelease();
    previous = 0;
  }
  line.hideRubber();
  if (boxHooks.setButtons) boxHooks.setButtons(nullptr, nullptr);
  waitRelease();
  // Only a stamp changes the image; the segments shown meanwhile go with the redisplay.
  if (!stamped && drawingHooks.redrawCurrent) drawingHooks.redrawCurrent();
  return stamped ? PixelsChanged : NothingChanged;
}

// ---- Paint ----

namespace {

// `frame` must be set before make, which reads its size. paintCommand destroys both the frame and
// the profile at its end.
struct Brush {
  RubberFrame* frame = nullptr;
  Image* profile = nullptr;
  bool wanted = false;

  // Called again after a resize, so it drops the old profile first. Without a wish for a profile,
  // or without the focus hook, it leaves null and the dabs have a hard edge.
  void make(const BoxView& v) {
    destroyImage(profile);
    profile = nullptr;
    if (!wanted || !drawingHooks.focus) return;
    int shape = 0, width = 100, slope = 0;
    drawingHooks.focus(shape, width, slope);
    // The size is in board pixels, height first: a frame 20 wide and 10 high at zoom 2 asks for 20
    // rows of 40 columns.
    profile = focusProfile(frame->height * v.zoom, frame->width * v.zoom, focusFlagsFor(shape), slope, width);
  }
};

void showBrushSize(const BoxView& v, const RubberFrame* f) {
  if (!boxHooks.sizeText) return;
  char text[24];
  std::snprintf(text, sizeof text, "%u x %u", unsigned(f->width * v.zoom), unsigned(f->height * v.zoom));
  boxHooks.sizeText(text);
}

// One dab at the frame: clipped to the window, in board coordinates; the profile lies at the
// unclipped frame.
bool dab(const BoxView& v, Brush& brush, const uint16_t* table, int strength, int mode) {
  RubberFrame* f = brush.frame;
  const int left = std::max<int>(f->x, v.windowX), top = std::max<int>(f->y, v.windowY);
  const int right = std::min<int>(f->x + f->width, v.windowX + v.windowWidth);
  const int bottom = std::min<int>(f->y + f->height, v.windowY + v.windowHeight);
  if (right <= left || bottom <= top) return false;
  if (brush.profile) {
    // The profile is placed at the whole frame, not at the clipped part, so its weights keep their
    // place when the frame hangs over the window's edge.
    brush.profile->x = int16_t(boardX(v, f->x));
    brush.profile->y = int16_t(boardY(v, f->y));
  }
  bool changed = false;
  // A solid dab without a profile passes no table, which selects the plain path and draws no
  // random number.
  paintDab(currentImage, boardX(v, left), boardY(v, top), (right - left) * v.zoom, (bottom - top) * v.zoom,
           paintColour, mode == PaintSolid && !brush.profile ? nullptr : table, strength, brush.profile, mode,
           &changed);
  if (!changed || !drawingHooks.redrawPart) return changed;
  // The frame is taken off before the redraw and put back after it, because new pixels painted
  // under it would spoil its later removal.
  toggleFrame(f, 0);
  drawingHooks.redrawPart(left, top, right - left, bottom - top);
  toggleFrame(f, 0);
  return true;
}

// Halves are truncated, so a width of 5 puts the left edge 2 pixels left of the point. A frame on
// the screen must be toggled off before the call and on again after it.
void centreFrameOn(RubberFrame* f, int x, int y) {
  f->x = int16_t(x - f->width / 2);
  f->y = int16_t(y - f->height / 2);
}

}  // namespace

// Paints with a frame that follows the pointer: the left button dabs, the right button resizes,
// and Esc or a press off the board ends. The changes go straight into the current image.
int16_t paintCommand(CommandEntry& entry, int) {
  BoxView v;
  if (!boardReady(v)) return NothingChanged;
  std::unique_ptr<uint16_t[]> table(new (std::nothrow) uint16_t[SprayTableSize]);
  if (!table) return NothingChanged;
  // Filled once per command; the dabs vary by where they start in the table.
  for (int i = 0; i < SprayTableSize; ++i) table[i] = uint16_t(paintRandom.next());
  const bool greyPen = currentImage->type == Grey || currentImage->type == GreyOverlay;
  uint8_t colour[4];
  chooseColour(entry.params[0], greyPen, paintColour, colour);
  std::memcpy(paintColour, colour, sizeof paintColour);
  // 1 is tint, 2 is spray, and other values are solid.
  const int mode = entry.params[1] == 1 ? PaintTint : entry.params[1] == 2 ? PaintSpray : PaintSolid;
  const int strength = entry.params[2];
  int16_t size[2] = {20, 20};
  if (drawingHooks.brushSize) std::memcpy(size, drawingHooks.brushSize, sizeof size);
  // The same limits as in the resize loop below, so a remembered size can also be reached by hand.
  for (int16_t& s : size) s = std::clamp<int16_t>(s, 1, 64);
  Brush brush;
  brush.frame = createFrame(mouseX - 5, mouseY - 5, size[0], size[1], FrameNoHandle);
  if (!brush.frame) return NothingChanged;
  brush.wanted = entry.params[3] == 1;
  brush.make(v);
  showBrushSize(v, brush.frame);
  toggleFrame(brush.frame, 0);
  waitRelease();
  bool cursorOff = false, painted = false;
  int16_t previous = 0;
  int16_t lastX = mouseX, lastY = mouseY;
  for (;;) {
    const int16_t buttons = pollMouse();
    if (inputEnded() || escPressed()) break;
    const bool press = buttons != 0 && previous == 0;
    previous = buttons;
    const bool over = onBoard(v, mouseX, mouseY);
    if (press && (!over || controlAt(mouseX, mouseY) == ControlOther)) break;
    // Over the board the frame stands for the pointer.
    if (over && !cursorOff) {
      // cursorOff keeps hiding and showing in pairs; the end of the command shows the cursor again
      // if it is still hidden.
      hideCursor();
      cursorOff = true;
    } else if (!over && cursorOff) {
      showCursor();
      cursorOff = false;
    }
    if (mouseX != lastX || mouseY != lastY) {
      toggleFrame(brush.frame, 0);
      centreFrameOn(brush.frame, mouseX, mouseY);
      toggleFrame(brush.frame, 0);
      lastX = mouseX;
      lastY = mouseY;
    }
    // dab stands first so that it always runs; with `painted` on the left, painting would stop
    // after the first change. It runs on each pass while the button is held, so tint and weighted
    // strokes build up at one spot.
    if ((buttons & 1) && over) painted = dab(v, brush, table.get(), strength, mode) || painted;
    if (!(buttons & 2) || !over) continue;
    // Resize by the bottom-right corner while the right button is held.
    RubberFrame* f = brush.frame;
    // Puts the pointer on the corner, so that the size computed from it starts equal to the
    // present one.
    setCursorPosition(f->x + f->width, f->y + f->height);
    while (pollMouse() & 2) {
      if (inputEnded()) break;
      const int w = mouseX - f->x, h = mouseY - f->y;
      if (w == f->width && h == f->height) continue;
      // Sizes outside 1 to 64 screen pixels are refused and the pointer is sent back to the
      // corner.
      if (w < 1 || w > 64 || h < 1 || h > 64) {
        setCursorPosition(f->x + f->width, f->y + f->height);
        continue;
      }
      toggleFrame(f, 0);
      f->width = int16_t(w);
      f->height = int16_t(h);
      toggleFrame(f, 0);
      showBrushSize(v, f);
    }
    toggleFrame(f, 0);
    setCursorPosition(f->x + f->width / 2, f->y + f->height / 2);
    // The halves cancel out, so the frame stays where it is while the pointer moves to its centre,
    // ready to lead it again.
    centreFrameOn(f, f->x + f->width / 2, f->y + f->height / 2);
    toggleFrame(f, 0);
    lastX = mouseX;
    lastY = mouseY;
    // The profile must match the new size, and is made only once the resize is over.
    brush.make(v);
    previous = 0;
  }
  // The final size is handed back for the next Paint, before the frame that holds it is destroyed.
  if (drawingHooks.brushSize) {
    drawingHooks.brushSize[0] = brush.frame->width;
    drawingHooks.brushSize[1] = brush.frame->height;
  }
  destroyFrame(brush.frame);  // erases it
  if (cursorOff) showCursor();
  waitRelease();
  destroyImage(brush.profile);
  if (boxHooks.sizeText) boxHooks.sizeText(nullptr);
  return painted ? PixelsChanged : NothingChanged;
}

// ---- Textbox ----

void textboxOrigin(int x, int y, int textWidth, int textHeight, int screenWidth, int screenHeight, int& outX,
                   int& outY) {
  // 0 asks for centring, and the result is then pulled in at the right and bottom. With a screen
  // 640 wide and text 100 wide, x = 0 gives 270 and x = 600 gives 539. Text larger than the screen
  // gives a negative origin, which the caller raises to 0.
  if (x == 0) x = (screenWidth - textWidth) / 2;
  if (y == 0) y = (screenHeight - textHeight) / 2;
  if (x + textWidth > screenWidth - 1) x = screenWidth - 1 - textWidth;
  if (y + textHeight > screenHeight - 1) y = screenHeight - 1 - textHeight;
  outX = x;
  outY = y;
}

int16_t textboxCommand(CommandEntry& entry, int) {
  TextList* text = drawingHooks.programText ? drawingHooks.programText() : nullptr;
  if (!text || !firstLine(text)) return NothingChanged;
  constexpr int MaxBoxLines = 24, LineSize = 81;
  static char store[MaxBoxLines + 1][LineSize];
  const char* lines[MaxBoxLines + 1] = {};
  int count = 0, longest = 0;
  do {
    const int got = readLine(text, store[count], LineSize - 1, 0, 0);
    store[count][std::clamp(got, 0, LineSize - 1)] = 0;
    // The title is left out of the width, though the height below counts its line.
    if (count > 0) longest = std::max<int>(longest, int(std::strlen(store[count])));
    ++count;
  } while (count <= MaxBoxLines && nextLine(text));
  // The title is passed separately, so text line i goes to entry i - 1 and the freed last entry
  // becomes the closing null. With 25 lines stored that is entry 24, the last of the array.
  for (int i = 1; i < count; ++i) lines[i - 1] = store[i];
  lines[count - 1] = nullptr;
  if (messageBoxesToConsole) {
    // Nothing to answer in a batch run: the lines are told, and the run goes on as clean.
    messageBox(store[0], lines, nullptr, 0, 0);
    return NothingChanged;
  }
  int x = 0, y = 0;
  // Eight pixels are allowed per character, so a longest line of 30 characters counts as 240
  // pixels.
  textboxOrigin(entry.params[0], entry.params[1], longest * 8, messageStyle.fontHeight * count, displayGeometry.width,
                displayGeometry.height, x, y);
  setMessageOrigin(std::max(x, 0), std::max(y, 0));
  MessageBox* box = createMessageBox(store[0], lines, okButtons, 0, AtOrigin | DrawAtCreation);
  if (!box) return NothingChanged;
  setCursorShape(ShapeArrow);
  runMessageBox(box);
  destroyMessageBox(box);
  return NothingChanged;
}

// ---- Edit ----

EditLayout editLayout(int choice, int boardX, int boardY, int boardWidth, int boardHeight) {
  static const int magnifications[] = {2, 4, 8, 12, 16, 24};
  EditLayout l;
  // Choices outside 0 to 5 give 32, the largest factor. Editor::set sizes its cell buffer for it,
  // so a larger one here needs a larger buffer there.
  l.m = choice >= 0 && choice <= 5 ? magnifications[choice] : 32;
  l.columns = boardWidth / (2 * l.m);
  l.rows = boardHeight / l.m;
  // The enlarged view takes about half the board and a gap of 4 pixels parts it from the rest. A
  // board of 640 x 480 at factor 8 gives 40 columns, 60 rows, a narrowed width of 316 and a view
  // starting 320 pixels from the board's left edge.
  l.narrowedWidth = boardWidth - l.columns * l.m - 4;
  l.viewX = boardX + l.narrowedWidth + 4;
  l.viewY = boardY + 1;
  return l;
}

namespace {

// The remembered screen position of the region frame.
int16_t editRegionX = 0, editRegionY = 0;

// Owns the region image (one pixel per cell), the enlarged image (m x m pixels per cell) and the
// region frame on the board. `v` is the view after the board has been narrowed.
struct Editor {
  EditLayout layout;
  BoxView v;
  // alphaWanted is the user's choice; `alpha` is that choice applied to the current image and
  // holds only for overlay types. remake works it out again for a new image.
  bool alpha = false, alphaWanted = false;
  // Tonal bytes per pixel in the region and enlarged images: 1 for one-channel images, otherwise
  // 3.
  int bytes = 1;
  // The colour the left button sets: the one the histogram display's readout shows.
  const uint8_t* const picked = pickedColour;
  uint8_t backgroundLevel = 0;
  Image* region = nullptr;
  Image* enlarged = nullptr;
  RubberFrame* frame = nullptr;
  // Undo is kept once per image, before its first real change; remake clears this when another
  // image becomes current.
  bool undoKept = false;
  bool edited = false;  // since the last refresh

  // Board coordinates of the region. No zoom factor appears because editCommand refuses a reduced
  // board.
  int regionX() const { return frame->x - v.areaX + v.scrollX; }
  int regionY() const { return frame->y - v.areaY + v.scrollY; }

  // The part of the image under the region frame, into the region image (overlay images blended
  // by their overlay onto the background), enlarged, drawn at the view.
  void refresh() {
    Image* image = currentImage;
    region->x = int16_t(regionX());
    region->y = int16_t(regionY());
    const int bpp = image->bytesPerPixel;
    const bool overlay = overlayType(image);
    for (int r = 0; r < region->height; ++r) {
      uint8_t* out = rowPointer(region, r);
      if (!out) break;
      // Cells beyond the image's edge keep this background.
      std::memset(out, backgroundLevel, region->rowBytes);
      const int ir = region->y + r - image->y;
      const uint8_t* in = ir >= 0 && ir < image->height ? rowPointer(image, ir) : nullptr;
      if (in) {
        for (int c = 0; c < region->width; ++c) {
          const int ic = region->x + c - image->x;
          if (ic < 0 || ic >= image->width) continue;
          const uint8_t* p = in + size_t(ic) * bpp;
          // Without alpha the weight is 255 and the image covers the background completely.
          const int o = overlay && alpha ? p[bpp - 1] : 255;
          for (int k = 0; k < bytes; ++k) {
            const int s = bytes == 3 && image->channels == 1 ? p[0] : p[k];
            uint8_t& t = out[size_t(c) * bytes + k];
            // With background 12, level 200 and overlay 128 the cell shows (12 * 127 + 200 * 128)
            // / 255 = 106.
            t = uint8_t((t * (255 - o) + s * o) / 255);
          }
        }
      }
      markRowsDirty(region);
    }
    flushImage(image);
    flushImage(region);
    enlargeImage(enlarged, region);
    // The full redisplay is put off to here, because set redraws just one pixel on the board.
    // Callers take the region frame off the screen first when an edit is pending.
    if (edited && drawingHooks.redrawCurrent) drawingHooks.redrawCurrent();
    edited = false;
    drawView();
  }

  void drawView() {
    hideCursor();
    // Colour rows reach a palette screen only through the painter's error rows.
    const bool colour = enlarged->type == Colour;
    if (!colour || allocErrorRows(enlarged->width)) {
      for (int r = 0; r < enlarged->height; ++r) {
        const uint8_t* row = rowPointer(enlarged, r);
        if (!row) break;
        drawImageRows(row, enlarged->rowBytes, 1, enlarged->width, layout.viewX, layout.viewY + r, enlarged->type);
      }
      if (colour) freeErrorRows();
    }
    flushImage(enlarged);
    drawFrame(layout.viewX - 1, layout.viewX + enlarged->width, layout.viewY - 1, layout.viewY + enlarged->height, 1,
              OpCopy);
    showCursor();
  }

  // The image pixel under a point of the view; false outside the image.
  bool cellPixel(int x, int y, int& ix, int& iy) const {
    // With the view at 320 and factor 8, x = 345 is column 3. The point must pass inView first:
    // division truncates towards 0, so a point just left of the view would also land in column 0.
    const int cx = (x - layout.viewX) / layout.m, cy = (y - layout.viewY) / layout.m;
    ix = cx + regionX() - currentImage->x;
    iy = cy + regionY() - currentImage->y;
    return ix >= 0 && iy >= 0 && ix < currentImage->width && iy < currentImage->height;
  }

  bool inView(int x, int y) const {
    return inside(x, y, layout.viewX, layout.viewY, layout.columns * layout.m, layout.rows * layout.m);
  }

  // Sets one pixel towards the picked colour (by its overlay in alpha mode) and shows it.
  void set(int ix, int iy, int sx, int sy) {
    // ix and iy must be inside the image, as cellPixel confirms. The new value is worked out first
    // and written only if it differs, so setting a pixel to its present colour keeps no undo and
    // marks no row.
    uint8_t* row = rowPointer(currentImage, iy);
    if (!row) return;
    uint8_t* p = row + size_t(ix) * currentImage->bytesPerPixel;
    const int a = alpha ? p[currentImage->bytesPerPixel - 1] : 255;
    uint8_t next[3];
    bool changes = false;
    for (int k = 0; k < bytes; ++k) {
      // The overlay byte limits how far the pixel goes: level 100, picked 200 and overlay 64 give
      // (19100 + 12800) / 255 = 125, and overlay 0 leaves it alone. Each product is at most 65025
      // and fits 16 bits.
      next[k] = uint8_t((uint16_t(p[k] * (255 - a)) + uint16_t(picked[k] * a)) / 255u);
      changes = changes || next[k] != p[k];
    }
    flushImage(currentImage);
    // Must come before the write, so that the undo holds the image without this change.
    if (changes && !undoKept && drawingHooks.keepUndo) {
      drawingHooks.keepUndo();
      undoKept = true;
    }
    if (changes) {
      // The row is fetched afresh, since the earlier pointer may no longer hold after the flush
      // and the undo copy.
      row = rowPointer(currentImage, iy);
      if (!row) return;
      std::memcpy(row + size_t(ix) * currentImage->bytesPerPixel, next, size_t(bytes));
      markRowsDirty(currentImage);
      flushImage(currentImage);
      edited = true;
    }
    // The cell on the screen: the blend of the background and the picked colour.
    const int m = layout.m;
    // Rounds down to the cell's corner: with the view at 320 and factor 8, 345 becomes 344.
    const int cx = layout.viewX + (sx - layout.viewX) / m * m, cy = layout.viewY + (sy - layout.viewY) / m * m;
    uint8_t cell[3 * 32];
    for (int i = 0; i < m; ++i)
      for (int k = 0; k < 3; ++k)
        cell[i * 3 + k] = uint8_t((backgroundLevel * (255 - a) + picked[bytes == 3 ? k : 0] * a) / 255);
    hideCursor();
    if (allocErrorRows(m)) {
      for (int r = 0; r < m; ++r) drawImageRows(cell, 3 * m, 1, m, cx, cy + r, Colour);
      freeErrorRows();
    }
    showCursor();
    if (drawingHooks.redrawPart)
      drawingHooks.redrawPart(screenX(v, currentImage->x + ix), screenY(v, currentImage->y + iy), 1, 1);
  }

  // After another image became current: its alpha mode and edited bytes, and the region and
  // enlarged images again when the byte count changed. False without memory for them.
  bool remake() {
    alpha = overlayType(currentImage) && alphaWanted;
    const int before = bytes;
    bytes = currentImage->channels == 1 ? 1 : 3;
    undoKept = false;
    // The layout does not change during the command, so images with the same byte count can be
    // used again as they are.
    if (bytes == before) return true;
    destroyImage(region);
    destroyImage(enlarged);
    const int type = bytes == 1 ? Grey : Colour;
    region = createImage(0, 0, layout.rows, layout.columns, type);
    enlarged = createImage(layout.viewX, layout.viewY, layout.rows * layout.m, layout.columns * layout.m, type);
    return region && enlarged;
  }

  // The frame pointer is left as it was, so its position must be read before this call.
  void free() {
    destroyImage(region);
    destroyImage(enlarged);
    destroyFrame(frame);
    region = enlarged = nullptr;
  }
};

}  // namespace

// Splits the board: the image stays on a narrowed left part with a region frame, and the region
// appears enlarged on the right. Left presses in the view set pixels, right presses pick a colour.
// Edits go directly into the image, so leaving with Esc keeps them.
int16_t editCommand(CommandEntry& entry, int) {
  BoxView v;
  if (!boardReady(v) || !drawingHooks.narrowBoard || v.zoom > 1) return NothingChanged;
  Editor e;
  e.alphaWanted = entry.params[1] == 0;
  e.alpha = overlayType(currentImage) && e.alphaWanted;
  e.bytes = currentImage->channels == 1 ? 1 : 3;
  e.layout = editLayout(entry.params[0], v.areaX, v.areaY, v.areaWidth, v.areaHeight);
  const EditLayout& l = e.layout;
  if (l.columns < 1 || l.rows < 1 || l.narrowedWidth < 1) return NothingChanged;
  // The board is narrowed before the view is read again, so that e.v describes what is left of it.
  // If the image does not show there, the full width is restored with 0.
  drawingHooks.narrowBoard(l.narrowedWidth);
  if (!boxHooks.view(e.v) || e.v.windowWidth <= 0 || e.v.windowX >= e.v.areaX + l.narrowedWidth) {
    drawingHooks.narrowBoard(0);
    if (drawingHooks.redrawBoard) drawingHooks.redrawBoard();
    if (showOpMessage) showOpMessage(entry.name, "Part of current image", "must be on left of board");
    return NothingChanged;
  }
  beginPickSession(currentImage);
  // The background index becomes a grey level: 0 gives 12 and 3 gives 60.
  e.backgroundLevel = uint8_t((drawingHooks.background ? drawingHooks.background() : 0) * 16 + 12);
  const int regionType = e.bytes == 1 ? Grey : Colour;
  e.region = createImage(0, 0, l.rows, l.columns, regionType);
  e.enlarged = createImage(l.viewX, l.viewY, l.rows * l.m, l.columns * l.m, regionType);
  // A remembered position that no longer fits the window is replaced by one near its middle.
  if (editRegionX < 0 || editRegionX > e.v.windowWidth - 11 || editRegionY < 0 || editRegionY > e.v.windowHeight - 21) {
    editRegionX = int16_t(std::max(e.v.windowWidth / 2 - 5, 0));
    editRegionY = int16_t(std::max(e.v.windowHeight / 2 - 10, 0));
  }
  // The frame is made only when both images exist, so the one test below covers all three; free
  // then releases whatever was created.
  e.frame = e.region && e.enlarged ? createFrame(editRegionX, editRegionY, l.columns, l.rows, FrameNoHandle) : nullptr;
  if (!e.frame) {
    endPickSession(currentImage);
    e.free();
    drawingHooks.narrowBoard(0);
    if (drawingHooks.redrawBoard) drawingHooks.redrawBoard();
    return NothingChanged;
  }
  const FrameRect narrowed{e.v.areaX, e.v.areaY, int16_t(l.narrowedWidth), e.v.areaHeight};
  pullInside(narrowed, *e.frame);
  hideCursor();
  // v still holds the full-width view from the start, so the right edge of the old board comes
  // from it and the left edge from e.v.
  const int right = v.areaX + v.areaWidth - 1;
  fillBox(e.v.areaX + l.narrowedWidth, right, e.v.areaY, e.v.areaY + e.v.areaHeight - 1,
          drawingHooks.background ? drawingHooks.background() : 0);
  drawVLine(e.v.areaX + l.narrowedWidth + 1, e.v.areaY - 1, e.v.areaY + e.v.areaHeight, 1, OpCopy);
  showCursor();
  if (drawingHooks.zoomText) {
    char text[12];
    std::snprintf(text, sizeof text, "x%u", unsigned(l.m));
    drawingHooks.zoomText(text);
  }
  toggleFrame(e.frame, 0);
  e.refresh();
  waitRelease();
  int16_t previous = 0;
  for (;;) {
    const int16_t buttons = pollMouse();
    if (inputEnded() || escPressed()) break;
    // Once the pointer leaves the view, the pending edits are shown in full, with the frame off
    // the screen during the redraw.
    if (e.edited && !e.inView(mouseX, mouseY)) {
      toggleFrame(e.frame, 0);
      e.refresh();
      toggleFrame(e.frame, 0);
    }
    const bool press = buttons != 0 && previous == 0;
    previous = buttons;
    if (!press) continue;
    if (controlAt(mouseX, mouseY) == ControlOther) break;
    if (e.inView(mouseX, mouseY)) {
      int ix = 0, iy = 0;
      if (buttons & 1) {
        // Every cell the pointer enters while the button is held.
        int lastCell = -1;
        do {
          // In a do-while loop `continue` goes to the condition, so the mouse is still polled
          // while the pointer is outside the view.
          if (!e.inView(mouseX, mouseY)) continue;
          // Cells are numbered row by row: column 3 of row 2 with 40 columns is 83. Acting only
          // when the number changes keeps a resting pointer from blending the same pixel over and
          // over in alpha mode.
          const int cell = ((mouseY - l.viewY) / l.m) * l.columns + (mouseX - l.viewX) / l.m;
          if (cell == lastCell) continue;
          lastCell = cell;
          if (e.cellPixel(mouseX, mouseY, ix, iy)) e.set(ix, iy, mouseX, mouseY);
        } while ((pollMouse() & 1) && !inputEnded());
      } else if (e.cellPixel(mouseX, mouseY, ix, iy)) {
        pickImagePixel(currentImage, ix, iy);
        waitRelease();
      }
      previous = 0;
      continue;
    }
    if ((buttons & 1) && frameHit(e.frame, 2)) {
      dragFrame(narrowed, e.frame, DragInside);
      toggleFrame(e.frame, 0);
      e.refresh();
      toggleFrame(e.frame, 0);
      previous = 0;
      continue;
    }
    if ((buttons & 2) && inWindow(e.v, mouseX, mouseY)) {
      pickImagePixel(currentImage, boardX(e.v, mouseX) - currentImage->x, boardY(e.v, mouseY) - currentImage->y);
      waitRelease();
      previous = 0;
      continue;
    }
    // The pick session is offered only the presses that the view, the region frame and the image
    // window did not take.
    if (pressPickSession(mouseX, mouseY, buttons)) {
      previous = 0;
      continue;
    }
    // The board's own gestures; the view follows what they changed.
    int gesture = 0;
    if ((buttons & 1) && drawingHooks.boardGesture) {
      // Off first: the gestures redraw the board under it.
      if (e.frame->drawn) toggleFrame(e.frame, 0);
      gesture = drawingHooks.boardGesture();
    }
    if (gesture != 0) {
      // A nonzero gesture may have moved the board, so the view is read again before the region is
      // drawn. 2 also means another current image, for which alpha, byte count and undo state must
      // be set anew.
      if (!boxHooks.view(e.v)) break;  // the current image went out of sight
      if (gesture == 2 && !e.remake()) break;
      e.refresh();
    }
    // Tested rather than toggled blindly, since the frame was taken off only if a gesture was
    // tried.
    if (!e.frame->drawn) toggleFrame(e.frame, 0);
    waitRelease();
    previous = 0;
  }
  endPickSession(currentImage);
  // Remembered for the next Edit, and read before free destroys the frame.
  editRegionX = e.frame->x;
  editRegionY = e.frame->y;
  e.free();
  if (drawingHooks.zoomText) drawingHooks.zoomText(nullptr);
  // 0 gives the board its full width back; this comes before the redraw so that the whole board is
  // painted again.
  drawingHooks.narrowBoard(0);
  if (drawingHooks.redrawBoard) drawingHooks.redrawBoard();
  waitRelease();
  return BoardRedrawn;
}
