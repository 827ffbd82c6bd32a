// Rubber-band frames and line handles: XOR drawing, hit tests, the drag and resize loops that
// poll the mouse while the button is held, and the rectangle helpers.
#include "ui/rubber_frame.h"

#include <cmath>
#include <cstdlib>
#include <new>

#include "display/draw.h"
#include "display/input.h"
#include "display/screen_modes.h"
#include "platform/machine.h"

double frameAspectRatio = 1.0;
int frameAspectOffset = 0;
FrameRect frameImageArea;
void (*frameMoveCallback)(RubberFrame*) = nullptr;
void (*lineStepCallback)(LineHandle*) = nullptr;
void (*lineEndCallback)(LineHandle*) = nullptr;

namespace {

constexpr int kXor = 255;
constexpr int kKeyUp = 0x4800, kKeyDown = 0x5000, kKeyLeft = 0x4B00, kKeyRight = 0x4D00;

struct CursorHidden {
  CursorHidden() { hideCursor(); }
  ~CursorHidden() { showCursor(); }
};

// True while the button that started a drag is held and someone can still let it go.
bool stillHeld(int button) {
  pollMouse();
  return buttonState == button && pc::machine().inputCanArrive();
}

// While the mouse stands still the arrow keys move it by one pixel, not off the screen.
void arrowKeysMoveMouse() {
  if (!keyWaiting()) return;
  int k = readKey(), x = mouseX, y = mouseY;
  if (k == kKeyLeft) --x;
  if (k == kKeyRight) ++x;
  if (k == kKeyUp) --y;
  if (k == kKeyDown) ++y;
  if (x < 0 || y < 0 || x >= displayGeometry.width || y >= displayGeometry.height) return;
  if (x != mouseX || y != mouseY) setCursorPosition(x, y);
}

void setHandleBox(RubberFrame* f) {
  f->handleBox.x = int16_t(f->x + f->width);
  f->handleBox.y = int16_t(f->y + f->height);
  f->handleBox.width = f->handleBox.height = 9;
}

// An XOR outline cut to a visible rectangle: each edge is drawn only where it lies inside.
void clippedOutline(int x0, int y0, int x1, int y1, const FrameRect& v) {
  int vx0 = v.x, vy0 = v.y, vx1 = v.x + v.width, vy1 = v.y + v.height;
  int hx0 = x0 > vx0 ? x0 : vx0, hx1 = x1 < vx1 ? x1 : vx1;
  if (hx0 <= hx1) {
    if (y0 >= vy0 && y0 <= vy1) drawHLine(hx0, hx1, y0, kXor, OpXor);
    if (y1 != y0 && y1 >= vy0 && y1 <= vy1) drawHLine(hx0, hx1, y1, kXor, OpXor);
  }
  int top = y0 + 1, bottom = y1 - 1;
  if (top < vy0) top = vy0;
  if (bottom > vy1) bottom = vy1;
  if (top <= bottom) {
    if (x0 >= vx0 && x0 <= vx1) drawVLine(x0, top, bottom, kXor, OpXor);
    if (x1 != x0 && x1 >= vx0 && x1 <= vx1) drawVLine(x1, top, bottom, kXor, OpXor);
  }
}

void redraw(RubberFrame* f, const FrameRect& container, unsigned flags) {
  if (flags & DragClipped)
    toggleFrameClipped(f, container, 0);
  else
    toggleFrame(f, 0);
}

bool fitsImageArea(int x, int y, int w, int h) {
  const FrameRect& a = frameImageArea;
  return x >= a.x && y >= a.y && x + w <= a.x + a.width && y + h <= a.y + a.height;
}

}  // namespace

RubberFrame* createFrame(int x, int y, int width, int height, unsigned flags) {
  RubberFrame* f = new (std::nothrow) RubberFrame;
  if (!f) return nullptr;
  f->x = int16_t(x);
  f->y = int16_t(y);
  f->width = int16_t(width);
  f->height = int16_t(height);
  f->frameFlags = uint16_t(flags);
  setHandleBox(f);
  return f;
}

void destroyFrame(RubberFrame*& frame) {
  if (!frame) return;
  if (frame->drawn && !(frame->frameFlags & FrameKeepOnDestroy)) toggleFrame(frame, 0);
  delete frame;
  frame = nullptr;
}

void toggleFrame(RubberFrame* f, unsigned flags) {
  if (!f || f->width <= 0 || f->height <= 0) return;
  flags |= f->frameFlags;
  setHandleBox(f);
  CursorHidden hidden;
  int x0 = f->x, y0 = f->y, x1 = f->x + f->width, y1 = f->y + f->height;
  if (flags & FrameOutsetStart) {
    if (x0 > 0) --x0;
    if (y0 > 0) --y0;
  }
  if (!(flags & FrameNoOutline)) drawFrame(x0, x1, y0, y1, kXor, OpXor);
  if (flags & FrameDoubleOutline) drawFrame(x0 - 1, x1 + 1, y0 - 1, y1 + 1, kXor, OpXor);
  if (!(flags & FrameNoHandle))
    drawFrame(f->handleBox.x, f->handleBox.x + 8, f->handleBox.y, f->handleBox.y + 8, kXor, OpXor);
  f->drawn = !f->drawn;
  f->everDrawn = true;
}

void toggleFrameClipped(RubberFrame* f, const FrameRect& visible, unsigned flags) {
  if (!f || f->width <= 0 || f->height <= 0) return;
  flags |= f->frameFlags;
  setHandleBox(f);
  CursorHidden hidden;
  int x0 = f->x, y0 = f->y, x1 = f->x + f->width, y1 = f->y + f->height;
  clippedOutline(x0, y0, x1, y1, visible);
  if (!(flags & FrameDoubleOutline)) clippedOutline(x0 - 1, y0 - 1, x1 + 1, y1 + 1, visible);
  f->drawn = !f->drawn;
  f->everDrawn = true;
}

bool frameHit(const RubberFrame* f, int kind) {
  if (!f) return false;
  int mx = mouseX, my = mouseY;
  int x0 = f->x, y0 = f->y, x1 = f->x + f->width, y1 = f->y + f->height;
  switch (kind) {
    case 1: {
      if (f->frameFlags & FrameNoHandle) return false;
      int hx = x1, hy = y1, w = f->everDrawn ? 9 : 12;
      return mx >= hx && mx < hx + w && my >= hy && my < hy + 9;
    }
    case 2: return mx >= x0 && mx <= x1 && my >= y0 && my <= y1;
    case 3: return mx >= x0 && mx <= x1 && my >= y0 && my <= y1 && (mx == x0 || mx == x1 || my == y0 || my == y1);
    case 4: return mx > x0 && mx < x1 && my > y0 && my < y1;
    default: return false;
  }
}

void dragFrame(const FrameRect& container, RubberFrame* f, unsigned flags) {
  if (!f) return;
  int button = (flags & DragRightButton) ? 2 : 1;
  if (flags & DragConfineMouse) confineMouseToFrame(container, 0);
  if (!f->drawn) redraw(f, container, flags);
  int lastX = mouseX, lastY = mouseY;
  while (stillHeld(button)) {
    int dx = mouseX - lastX, dy = mouseY - lastY;
    lastX = mouseX;
    lastY = mouseY;
    if (!dx && !dy) {
      arrowKeysMoveMouse();
      continue;
    }
    int nx = f->x + dx, ny = f->y + dy;
    if (flags & DragInside) {
      int maxX = container.x + container.width - f->width, maxY = container.y + container.height - f->height;
      if (nx > maxX) nx = maxX;
      if (ny > maxY) ny = maxY;
      if (nx < container.x) nx = container.x;
      if (ny < container.y) ny = container.y;
    }
    if ((flags & DragInImageArea) && !fitsImageArea(nx, ny, f->width, f->height)) continue;
    if (nx == f->x && ny == f->y) continue;
    redraw(f, container, flags);
    f->x = int16_t(nx);
    f->y = int16_t(ny);
    redraw(f, container, flags);
    if ((flags & DragCallsBack) && frameMoveCallback) frameMoveCallback(f);
  }
  if (flags & DragConfineMouse) resetMouseRange();
}

void resizeFrame(const FrameRect& container, RubberFrame* f, unsigned flags) {
  if (!f) return;
  int button = (flags & DragRightButton) ? 2 : 1;
  if (flags & DragConfineMouse) confineMouseToFrame(container, 0);
  if (!f->drawn) redraw(f, container, flags);
  int lastX = mouseX, lastY = mouseY;
  while (stillHeld(button)) {
    int dx = mouseX - lastX, dy = mouseY - lastY;
    lastX = mouseX;
    lastY = mouseY;
    if (!dx && !dy) {
      arrowKeysMoveMouse();
      continue;
    }
    int w = f->width + dx, h = f->height + dy;
    if (flags & DragAspect) h = int(w * frameAspectRatio) + frameAspectOffset;
    if (flags & DragInside) {
      if (f->x + w > container.x + container.width) w = container.x + container.width - f->x;
      if (f->y + h > container.y + container.height) h = container.y + container.height - f->y;
    }
    if (w < 3) w = 3;
    if (h < 3) h = 3;
    if (w != f->width || h != f->height) {
      redraw(f, container, flags);
      f->width = int16_t(w);
      f->height = int16_t(h);
      redraw(f, container, flags);
      if ((flags & DragCallsBack) && frameMoveCallback) frameMoveCallback(f);
    }
    // The mouse stays on the handle, so that a cut step is not carried on.
    setCursorPosition(f->x + f->width + 4, f->y + f->height + 4);
    lastX = mouseX;
    lastY = mouseY;
  }
  if (flags & DragConfineMouse) resetMouseRange();
}

RubberFrame* stretchNewFrame(const FrameRect& container, unsigned flags) {
  RubberFrame* f = createFrame(mouseX, mouseY, 0, 0, FrameNoHandle);
  if (!f) return nullptr;
  int button = (flags & DragRightButton) ? 2 : 1;
  int ax = mouseX, ay = mouseY;
  if (flags & DragConfineMouse) confineMouseToFrame(container, 0);
  while (stillHeld(button)) {
    int x0 = ax < mouseX ? ax : mouseX, x1 = ax < mouseX ? mouseX : ax;
    int y0 = ay < mouseY ? ay : mouseY, y1 = ay < mouseY ? mouseY : ay;
    if (x0 == f->x && y0 == f->y && x1 - x0 == f->width && y1 - y0 == f->height) continue;
    if (f->drawn) toggleFrame(f, 0);
    f->x = int16_t(x0);
    f->y = int16_t(y0);
    f->width = int16_t(x1 - x0);
    f->height = int16_t(y1 - y0);
    toggleFrame(f, 0);
  }
  if (flags & DragConfineMouse) resetMouseRange();
  return f;
}

void fillFrame(const RubberFrame* f, int colour, unsigned flags) {
  if (!f) return;
  int less = (flags & 0x200) ? 1 : 0;
  CursorHidden hidden;
  fillBox(f->x, f->x + f->width - less, f->y, f->y + f->height - less, colour);
}

void fillOverlap(const FrameRect& a, const FrameRect& b, int colour) {
  FrameRect o;
  if (!overlap(a, b, o)) return;
  CursorHidden hidden;
  fillBox(o.x, o.x + o.width, o.y, o.y + o.height, colour);
}

bool frameInside(const FrameRect& outer, const FrameRect& inner) {
  return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.width <= outer.x + outer.width &&
         inner.y + inner.height <= outer.y + outer.height;
}

void pullInside(const FrameRect& outer, FrameRect& inner) {
  if (inner.x + inner.width > outer.x + outer.width) inner.x = int16_t(outer.x + outer.width - inner.width);
  if (inner.x < outer.x) inner.x = outer.x;
  if (inner.y + inner.height > outer.y + outer.height) inner.y = int16_t(outer.y + outer.height - inner.height);
  if (inner.y < outer.y) inner.y = outer.y;
}

bool overlap(const FrameRect& a, const FrameRect& b, FrameRect& result) {
  int x0 = a.x > b.x ? a.x : b.x, y0 = a.y > b.y ? a.y : b.y;
  int ax1 = a.x + a.width, bx1 = b.x + b.width, ay1 = a.y + a.height, by1 = b.y + b.height;
  int x1 = ax1 < bx1 ? ax1 : bx1, y1 = ay1 < by1 ? ay1 : by1;
  if (x1 <= x0 || y1 <= y0) return false;
  result.x = int16_t(x0);
  result.y = int16_t(y0);
  result.width = int16_t(x1 - x0);
  result.height = int16_t(y1 - y0);
  return true;
}

void confineMouseToFrame(const FrameRect& f, unsigned flags) {
  int inset = (flags & 4) ? 1 : 0;
  setMouseRange(f.x + inset, f.y + inset, f.x + f.width - inset, f.y + f.height - inset);
}

void keepCursorInside(const FrameRect& r) {
  int x = mouseX, y = mouseY;
  if (x < r.x) x = r.x;
  if (x > r.x + r.width) x = r.x + r.width;
  if (y < r.y) y = r.y;
  if (y > r.y + r.height) y = r.y + r.height;
  if (x != mouseX || y != mouseY) setCursorPosition(x, y);
}

// ---- Line handles ----

namespace {

void placeBoxes(LineHandle* h) {
  h->startBox = {int16_t(h->x0 - 3), int16_t(h->y0 - 3), 7, 7};
  h->endBox = {int16_t(h->x1 - 3), int16_t(h->y1 - 3), 7, 7};
}

bool inBox(const FrameRect& b) {
  return mouseX >= b.x && mouseX < b.x + b.width && mouseY >= b.y && mouseY < b.y + b.height;
}

void xorBox(const FrameRect& b) { drawFrame(b.x, b.x + b.width - 1, b.y, b.y + b.height - 1, kXor, OpXor); }

bool endsInside(const FrameRect& c, int x, int y) {
  return x >= c.x && x <= c.x + c.width && y >= c.y && y <= c.y + c.height;
}

}  // namespace

LineHandle* createLineHandle(int x0, int y0, int x1, int y1, unsigned flags) {
  LineHandle* h = new (std::nothrow) LineHandle;
  if (!h) return nullptr;
  if (flags & LineVertical) x1 = x0;
  if (flags & LineHorizontal) y1 = y0;
  if ((flags & LineNeverEmpty) && x0 == x1 && y0 == y1) x1 = x0 + 1;
  h->x0 = int16_t(x0);
  h->y0 = int16_t(y0);
  h->x1 = int16_t(x1);
  h->y1 = int16_t(y1);
  h->lineFlags = uint16_t(flags);
  placeBoxes(h);
  return h;
}

void destroyLineHandle(LineHandle*& h) {
  if (!h) return;
  if ((h->grabbed & LineDrawn) && !(h->lineFlags & LineKeepOnDestroy)) toggleLineHandle(h);
  delete h;
  h = nullptr;
}

void toggleLineHandle(LineHandle* h) {
  if (!h) return;
  placeBoxes(h);
  CursorHidden hidden;
  xorBox(h->startBox);
  if (!(h->lineFlags & LineNoEndBox)) xorBox(h->endBox);
  drawLine(h->x0, h->y0, h->x1, h->y1, kXor, OpXor | LineSkipFirst);
  if (h->lineFlags & LineCentreMarker) {
    int mx = (h->x0 + h->x1) / 2, my = (h->y0 + h->y1) / 2;
    xorBox({int16_t(mx - 3), int16_t(my - 3), 7, 7});
    drawHLine(mx - 2, mx + 2, my, kXor, OpXor);
    drawVLine(mx, my - 2, my - 1, kXor, OpXor);
    drawVLine(mx, my + 1, my + 2, kXor, OpXor);
  }
  h->grabbed ^= LineDrawn;
}

bool pickLineHandle(LineHandle* h) {
  if (!h) return false;
  uint8_t drawn = h->grabbed & LineDrawn;
  unsigned f = h->lineFlags;
  int part = 0;
  if ((f & LineEndFirst) && !(f & LineNoEndBox) && inBox(h->endBox)) {
    part = GrabEnd;
  } else if ((f & LineCentreGrab) && std::abs(mouseX - (h->x0 + h->x1) / 2) < 3 &&
             std::abs(mouseY - (h->y0 + h->y1) / 2) < 3) {
    part = GrabLine;
  } else if (inBox(h->startBox)) {
    part = GrabStart;
  } else if (!(f & (LineNoEndBox | LineEndFirst)) && inBox(h->endBox)) {
    part = GrabEnd;
  }
  h->grabbed = uint8_t(drawn | part);
  return part != 0;
}

void dragLineHandle(const FrameRect& container, LineHandle* h, unsigned flags) {
  if (!h) return;
  unsigned f = h->lineFlags;
  if (!(h->grabbed & LineDrawn)) toggleLineHandle(h);
  if (flags & LineDragSnap) {
    long ds = long(mouseX - h->x0) * (mouseX - h->x0) + long(mouseY - h->y0) * (mouseY - h->y0);
    long de = long(mouseX - h->x1) * (mouseX - h->x1) + long(mouseY - h->y1) * (mouseY - h->y1);
    toggleLineHandle(h);
    if (ds <= de) {
      h->x0 = mouseX;
      h->y0 = mouseY;
      h->grabbed = uint8_t((h->grabbed & LineDrawn) | GrabStart);
    } else {
      h->x1 = mouseX;
      h->y1 = mouseY;
      h->grabbed = uint8_t((h->grabbed & LineDrawn) | GrabEnd);
    }
    if (f & LineVertical) h->x1 = h->x0;
    if (f & LineHorizontal) h->y1 = h->y0;
    toggleLineHandle(h);
  }
  int part = h->grabbed & (GrabStart | GrabEnd | GrabLine);
  int lastX = mouseX, lastY = mouseY;
  while (part && stillHeld(1)) {
    int dx = mouseX - lastX, dy = mouseY - lastY;
    if (!dx && !dy) continue;
    if (flags & LineDragSinglePixel) {
      dx = dx > 0 ? 1 : dx < 0 ? -1 : 0;
      dy = dy > 0 ? 1 : dy < 0 ? -1 : 0;
    }
    if ((f & LineLockAxis) && (f & LineVertical)) dx = 0;
    if ((f & LineLockAxis) && (f & LineHorizontal)) dy = 0;
    // How each end moves for a step of (1, 1): +1 with it, -1 against it, 0 not at all.
    int s = 0, e = 0;
    if (part == GrabLine) {
      s = e = 1;
    } else if (part == GrabStart) {
      s = 1;
      e = (f & LineStartCarries) ? 1 : (f & LineMirror) ? -1 : 0;
    } else {
      e = 1;
      s = (f & LineEndCarries) ? 1 : (f & LineMirror) ? -1 : 0;
    }
    if (flags & LineDragInside) {
      if (!endsInside(container, h->x0 + s * dx, h->y0) || !endsInside(container, h->x1 + e * dx, h->y1)) dx = 0;
      if (!endsInside(container, h->x0, h->y0 + s * dy) || !endsInside(container, h->x1, h->y1 + e * dy)) dy = 0;
    }
    int nx0 = h->x0 + s * dx, ny0 = h->y0 + s * dy, nx1 = h->x1 + e * dx, ny1 = h->y1 + e * dy;
    if (f & LineVertical) nx1 = nx0;
    if (f & LineHorizontal) ny1 = ny0;
    bool refused = (f & LineNeverEmpty) && nx0 == nx1 && ny0 == ny1;
    if (!refused && (nx0 != h->x0 || ny0 != h->y0 || nx1 != h->x1 || ny1 != h->y1)) {
      toggleLineHandle(h);
      h->x0 = int16_t(nx0);
      h->y0 = int16_t(ny0);
      h->x1 = int16_t(nx1);
      h->y1 = int16_t(ny1);
      toggleLineHandle(h);
      if ((flags & LineDragStepCallback) && lineStepCallback) lineStepCallback(h);
    }
    // The mouse goes to the position reached, so that a cut or refused step is not carried on.
    int px = part == GrabEnd ? h->x1 : h->x0, py = part == GrabEnd ? h->y1 : h->y0;
    if (part == GrabLine) {
      px = lastX + dx;
      py = lastY + dy;
    }
    if (px != mouseX || py != mouseY) setCursorPosition(px, py);
    lastX = mouseX;
    lastY = mouseY;
  }
  if ((flags & LineDragEndCallback) && lineEndCallback) lineEndCallback(h);
}

void drawCircleFromHandle(const LineHandle* h, int colour, int op) {
  if (!h) return;
  double dx = h->x0 - h->x1, dy = h->y0 - h->y1;
  CursorHidden hidden;
  drawCircle(h->x1, h->y1, int(std::sqrt(dx * dx + dy * dy)), colour, op);
}
