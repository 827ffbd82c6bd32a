// The board: window rectangles, coordinate conversions, drawing of images and overlays, the
// placement of new images, zoom, and the mouse gestures (select, drag, group move, scroll).
// The row painter does not clip, so every image is drawn row by row into its clipped window.
#include "core/board.h"

#include <algorithm>
#include <cstdio>

#include "core/command_table.h"
#include "core/desktop.h"
#include "core/execute.h"
#include "core/image_list.h"
#include "display/draw.h"
#include "display/input.h"
#include "display/row_painter.h"
#include "display/screen_modes.h"
#include "ops/op_context.h"
#include "platform/machine.h"
#include "store/error_code.h"
#include "store/image.h"
#include "ui/message_box.h"

Board board;
uint8_t boardBackground = 7;
uint16_t boardDisplayFlags = 0;
Rect currentWindow;
Rect updateRect;
void (*histogramRedrawHook)() = nullptr;
void (*gridDrawHook)(int mode) = nullptr;

namespace {

// What the exclusive-or overlays look like on the screen now, so that erasing draws the same.
struct OverlayState {
  bool frameShown = false;
  Rect frame;
  bool maskShown = false;
  Rect mask;
} overlays;

// Placement cursor of the "Layout" rules, and the image it placed last, where it put it.
struct Placement {
  int cursorX = 0, cursorY = 0;
  int originX = 0;
  int rowCount = 0;
  int rowBottom = 0;
  const Image* last = nullptr;
  int lastX = 0, lastY = 0;
} placement;

constexpr int HorizontalThumb = 21;  // the bars' ranges leave room for their thumbs
constexpr int VerticalThumb = 25;

int floorDiv(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

Rect makeRect(int x, int y, int w, int h) {
  Rect r;
  r.x = int16_t(x);
  r.y = int16_t(y);
  r.width = int16_t(std::max(w, 0));
  r.height = int16_t(std::max(h, 0));
  return r;
}

bool sameRect(const Rect& a, const Rect& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

int zoom() { return board.zoom > 0 ? board.zoom : 1; }

// Clips a screen rectangle to the board.
Rect clipToBoard(const Rect& r) {
  Rect out;
  if (!intersectRects(r, board.rect, out)) return makeRect(r.x, r.y, 0, 0);
  return out;
}

void xorFrame(const Rect& r) {
  if (r.width <= 0 || r.height <= 0) return;
  drawFrame(r.x, r.x + r.width - 1, r.y, r.y + r.height - 1, outlineColour, OpXor);
}

// The mask outline as it shows: the box, or the mask image's window.
Rect maskOutline() {
  if (maskMode == MaskBoxMode) return clipToBoard(maskBox);
  if (maskMode == MaskImageMode && maskImage) return windowRect(maskImage);
  return Rect{};
}

// Draws the part of an image's window that lies inside `clip`.
bool drawImageClipped(Image* image, const Rect& clip) {
  Rect window = windowRect(image);
  Rect part;
  if (!intersectRects(window, clip, part)) return true;
  Rect full = fullWindowRect(image);
  const int z = zoom();
  const int col0 = (part.x - full.x) * z;
  const int row0 = (part.y - full.y) * z;
  if (col0 >= image->width || row0 >= image->height) return true;
  const int pixels = std::min<int>(part.width * z, image->width - col0);
  const bool colour = image->type == Colour || image->type == ColourOverlay;
  if (colour && !allocErrorRows(image->width)) {
    errorCode = ErrNoMemoryForImage;
    return false;
  }
  const int16_t savedZoom = paintZoom;
  paintZoom = int16_t(z);
  bool ok = true;
  hideCursor();
  for (int k = 0; k < part.height; ++k) {
    const int row = row0 + k * z;
    if (row >= image->height) break;
    const uint8_t* p = rowPointer(image, row);
    if (!p) {
      errorCode = ErrAssertion;
      ok = false;
      break;
    }
    drawImageRows(p + uint32_t(col0) * image->bytesPerPixel, image->rowBytes, 1, pixels, part.x, part.y + k,
                  image->type);
  }
  paintZoom = savedZoom;
  if (colour) freeErrorRows();
  flushImage(image);
  showCursor();
  return ok;
}

bool drawWithMethod(Image* image, const Rect& clip, uint16_t flags) {
  const uint16_t saved = DrawFlags;
  DrawFlags = flags;
  bool ok = drawImageClipped(image, clip);
  DrawFlags = saved;
  return ok;
}

// The mask image is shown multiplied into what lies under it.
bool drawMaskImage(const Rect& clip) {
  if (maskMode != MaskImageMode || !maskImage) return true;
  return drawWithMethod(maskImage, clip, MultiplyBlend);
}

// Images from the deepest up to entry 1 (and the mask image), each only inside `area`.
bool redrawArea(const Rect& area) {
  bool ok = true;
  hideCursor();
  fillBox(area.x, area.x + area.width - 1, area.y, area.y + area.height - 1, boardBackground);
  for (int i = imageCount() - 1; i >= 1; --i) ok = drawWithMethod(imageList[i].image, area, boardDisplayFlags) && ok;
  ok = drawMaskImage(area) && ok;
  showCursor();
  return ok;
}

bool inputEnded() { return !pc::machine().inputCanArrive(); }

// An exclusive-or outline that follows the pointer while `button` is held; the pointer counts
// only inside `bounds`. Returns the distance in screen pixels.
void dragOutline(const Rect& outline, int button, const Rect& bounds, int& dx, int& dy) {
  const int startX = mouseX, startY = mouseY;
  dx = dy = 0;
  Rect shown = outline;
  hideCursor();
  xorFrame(shown);
  showCursor();
  const int16_t savedShape = cursorShape;
  setCursorShape(ShapeDragHand);
  while (pollMouse() & button) {
    if (inputEnded()) break;
    int px = std::clamp<int>(mouseX, bounds.x, bounds.x + bounds.width - 1);
    int py = std::clamp<int>(mouseY, bounds.y, bounds.y + bounds.height - 1);
    if (px - startX == dx && py - startY == dy) continue;
    dx = px - startX;
    dy = py - startY;
    hideCursor();
    xorFrame(shown);
    shown = makeRect(outline.x + dx, outline.y + dy, outline.width, outline.height);
    xorFrame(shown);
    showCursor();
  }
  hideCursor();
  xorFrame(shown);
  showCursor();
  setCursorShape(savedShape);
  consumeClick();
}

// A rectangle drawn with the button held, from the press point to the release point.
Rect rubberRectangle(int button) {
  const int x0 = mouseX, y0 = mouseY;
  Rect shown = makeRect(x0, y0, 1, 1);
  hideCursor();
  xorFrame(shown);
  showCursor();
  while (pollMouse() & button) {
    if (inputEnded()) break;
    int px = std::clamp<int>(mouseX, board.rect.x, board.rect.x + board.rect.width - 1);
    int py = std::clamp<int>(mouseY, board.rect.y, board.rect.y + board.rect.height - 1);
    Rect next = makeRect(std::min(x0, px), std::min(y0, py), std::abs(px - x0) + 1, std::abs(py - y0) + 1);
    if (sameRect(next, shown)) continue;
    hideCursor();
    xorFrame(shown);
    xorFrame(next);
    showCursor();
    shown = next;
  }
  hideCursor();
  xorFrame(shown);
  showCursor();
  consumeClick();
  return shown;
}

// Waits for the next press of any button; false on a key or when no input can arrive.
bool waitForPress() {
  while (pollMouse() != 0)
    if (inputEnded()) return false;
  consumeClick();
  for (;;) {
    if (pollMouse() != 0) return true;
    if (keyWaiting()) {
      flushKeys();
      return false;
    }
    if (inputEnded()) return false;
  }
}

void moveImageBy(Image* image, int dx, int dy) {
  image->x = int16_t(std::max(0, image->x + dx));
  image->y = int16_t(std::max(0, image->y + dy));
}

void afterSelectionChange() {
  currentWindow = windowRect(currentImage);
  showNameField();
  showSizeField();
  if (histogramRedrawHook) histogramRedrawHook();
}

}  // namespace

int maxScrollStepX() { return std::max(0, board.rect.width - HorizontalThumb); }
int maxScrollStepY() { return std::max(0, board.rect.height - VerticalThumb); }

Rect boardRectFor(int screenWidth) {
  switch (screenWidth) {
    case 320: return makeRect(3, 34, 300, 149);
    case 800: return makeRect(112, 45, 672, 503);
    case 1024: return makeRect(112, 45, 896, 671);
    default: return makeRect(112, 45, 512, 383);
  }
}

Rect fullWindowRect(const Image* image) {
  if (!image) return Rect{};
  const int z = zoom();
  return makeRect(floorDiv(image->x - board.scrollX, z) + board.rect.x, floorDiv(image->y - board.scrollY, z) + board.rect.y,
                  (image->width + z - 1) / z, (image->height + z - 1) / z);
}

Rect boardRectOf(const Image* image) {
  if (!image) return Rect{};
  Rect r;
  r.x = image->x;
  r.y = image->y;
  r.width = int16_t(std::min<int>(image->width, 32767));
  r.height = int16_t(std::min<int>(image->height, 32767));
  return r;
}

Rect windowRect(const Image* image) {
  if (!image) return Rect{};
  Rect full = fullWindowRect(image);
  Rect out;
  if (!intersectRects(full, board.rect, out)) {
    // Wholly outside: the position stays, the size is 0.
    return makeRect(std::clamp<int>(full.x, board.rect.x, board.rect.x + board.rect.width),
                    std::clamp<int>(full.y, board.rect.y, board.rect.y + board.rect.height), 0, 0);
  }
  return out;
}

Rect screenToImage(const Rect& r) {
  const int z = board.zoom;
  // Enlargement (a negative factor) divides instead of multiplying.
  auto scale = [z](int v) { return z > 0 ? v * z : v / -z; };
  return makeRect(scale(r.x - board.rect.x) + board.scrollX, scale(r.y - board.rect.y) + board.scrollY, scale(r.width),
                  scale(r.height));
}

bool intersectRects(const Rect& a, const Rect& b, Rect& out) {
  const int left = std::max(a.x, b.x), top = std::max(a.y, b.y);
  const int right = std::min(a.x + a.width, b.x + b.width), bottom = std::min(a.y + a.height, b.y + b.height);
  if (right <= left || bottom <= top) {
    out = makeRect(left, top, 0, 0);
    return false;
  }
  out = makeRect(left, top, right - left, bottom - top);
  return true;
}

bool intersectWindow(const Rect& r, const Image* image, Rect& out) { return intersectRects(r, windowRect(image), out); }

bool pointInRect(const Rect& r, int x, int y) { return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height; }

bool drawBoardImage(Image* image) {
  if (!image) return true;
  uint16_t flags = boardDisplayFlags;
  return drawWithMethod(image, board.rect, flags);
}

bool redrawBoard() {
  hideCursor();
  eraseOverlays();  // the clear wipes them anyway; erasing keeps the grid's state true
  bool ok = redrawArea(board.rect);
  ok = drawBoardImage(currentImage) && ok;
  currentWindow = windowRect(currentImage);
  showCursor();
  drawOverlays();
  return ok;
}

bool redisplayCurrentImage(bool newLayout, const Rect& before) {
  eraseOverlays();
  currentWindow = windowRect(currentImage);
  bool ok = true;
  const bool overlayType = currentImage && (currentImage->type == GreyOverlay || currentImage->type == ColourOverlay);
  if (newLayout || !sameRect(before, currentWindow) || boardDisplayFlags || overlayType) {
    if (before.width > 0 && before.height > 0) ok = redrawArea(before);
    if (overlayType || boardDisplayFlags) ok = redrawArea(currentWindow) && ok;
  } else if (maskMode == MaskImageMode) {
    ok = drawMaskImage(currentWindow);
  }
  ok = drawBoardImage(currentImage) && ok;
  showNameField();
  drawOverlays();
  return ok;
}

void drawOverlays() {
  eraseOverlays();
  hideCursor();
  if (currentImage) {
    overlays.frame = windowRect(currentImage);
    xorFrame(overlays.frame);
    overlays.frameShown = true;
  }
  if (maskMode != MaskOff) {
    overlays.mask = maskOutline();
    xorFrame(overlays.mask);
    overlays.maskShown = true;
  }
  showCursor();
  if ((optionFlags & GridOn) && gridDrawHook) gridDrawHook(1);
}

void eraseOverlays() {
  hideCursor();
  if (overlays.frameShown) xorFrame(overlays.frame);
  if (overlays.maskShown) xorFrame(overlays.mask);
  overlays.frameShown = overlays.maskShown = false;
  showCursor();
  if (gridDrawHook) gridDrawHook(0);
}

void showDisplayError() {
  static const char* const lines[] = {"Error or too little memory", "to display image", nullptr};
  messageBox(productTitle, lines, okButtons, 0, 0);
}

int16_t roundUpToZoom(int value) {
  const int z = zoom();
  value = std::max(value, 0);
  return int16_t(std::min((value + z - 1) / z * z, 32767 / z * z));
}

namespace {

// Moves the placement cursor past an image that lies at it, by the "Layout" setting.
void advancePlacement(const Image* image) {
  const CommandEntry* layout = findCommand("Layout");
  const int direction = layout ? layout->params[0] : 2;
  const bool adjacent = layout && layout->params[1] != 0;
  const int gap = layout ? layout->params[2] : 0;
  const int perRow = layout ? layout->params[3] : 1;
  const int step = board.zoom > 0 ? board.zoom : 1;
  ++placement.rowCount;
  const int w = adjacent ? image->width : 0, h = adjacent ? image->height : 0;
  const int g = gap * step;
  switch (direction) {
    case 1: placement.cursorX -= w + g; break;
    case 2: placement.cursorX += w + g; break;
    case 3: placement.cursorY -= h + g; break;
    case 4: placement.cursorY += h + g; break;
    case 5:
      placement.cursorX += w + g;
      if (adjacent) placement.rowBottom = std::max(placement.rowBottom, placement.cursorY + image->height + g);
      if (placement.rowCount >= perRow) {
        placement.rowCount = 0;
        if (adjacent) {
          placement.cursorX = placement.originX;
          placement.cursorY = placement.rowBottom;
        } else {
          placement.cursorX = board.scrollX;
          placement.cursorY += g;
        }
      }
      break;
    default: break;
  }
}

}  // namespace

void startPlacement(const Image* from) {
  // New images that follow the one placed last, still where it was put, go on from where it
  // left the cursor: three Copy clicks lay out three copies, rows and all, not a pile.
  if (from && from == placement.last && from->x == placement.lastX && from->y == placement.lastY) return;
  placement.cursorX = from ? from->x : board.scrollX;
  placement.cursorY = from ? from->y : board.scrollY;
  placement.originX = placement.cursorX;
  placement.rowCount = 0;
  placement.rowBottom = placement.cursorY;
  placement.last = nullptr;
  // The image they follow holds the first place itself, so the first new one lies beside it
  // instead of hiding it.
  if (from) advancePlacement(from);
}

void placeImage(Image* image) {
  if (!image) return;
  image->x = int16_t(std::clamp(placement.cursorX, 0, 32767));
  image->y = int16_t(std::clamp(placement.cursorY, 0, 32767));
  advancePlacement(image);
  image->x = roundUpToZoom(image->x);
  image->y = roundUpToZoom(image->y);
  placement.last = image;
  placement.lastX = image->x;
  placement.lastY = image->y;
}

void setBoardZoom(int z) {
  if (z != 1 && z != 2 && z != 4 && z != 8 && z != 16) return;
  eraseOverlays();
  board.zoom = int16_t(z);
  for (int i = 0; i < imageCount(); ++i) {
    imageList[i].image->x = roundUpToZoom(imageList[i].image->x);
    imageList[i].image->y = roundUpToZoom(imageList[i].image->y);
  }
  if (maskImage) {
    maskImage->x = roundUpToZoom(maskImage->x);
    maskImage->y = roundUpToZoom(maskImage->y);
  }
  if (!redrawBoard()) showDisplayError();
  showZoomField();
}

bool maskClick() {
  if (maskMode == MaskBoxMode) {
    // The bottom-right corner (two pixels around it, also just outside the board) resizes.
    const int right = maskBox.x + maskBox.width - 1, bottom = maskBox.y + maskBox.height - 1;
    const bool corner = std::abs(mouseX - right) <= 2 && std::abs(mouseY - bottom) <= 2;
    if (!corner && !pointInRect(maskBox, mouseX, mouseY)) return false;
    eraseOverlays();
    Rect area = makeRect(0, 0, displayGeometry.width, displayGeometry.height);
    if (corner) {
      const int x0 = maskBox.x, y0 = maskBox.y;
      Rect shown = maskBox;
      hideCursor();
      xorFrame(shown);
      showCursor();
      while (pollMouse() & 1) {
        if (inputEnded()) break;
        int px = std::clamp<int>(mouseX, x0 + 1, board.rect.x + board.rect.width - 1);
        int py = std::clamp<int>(mouseY, y0 + 1, board.rect.y + board.rect.height - 1);
        Rect next = makeRect(x0, y0, px - x0 + 1, py - y0 + 1);
        if (sameRect(next, shown)) continue;
        hideCursor();
        xorFrame(shown);
        xorFrame(next);
        showCursor();
        shown = next;
      }
      hideCursor();
      xorFrame(shown);
      showCursor();
      consumeClick();
      maskBox.width = shown.width;
      maskBox.height = shown.height;
    } else {
      int dx, dy;
      dragOutline(maskBox, 1, area, dx, dy);
      maskBox.x = int16_t(std::clamp(maskBox.x + dx, board.rect.x - maskBox.width + 1, board.rect.x + board.rect.width - 1));
      maskBox.y = int16_t(std::clamp(maskBox.y + dy, board.rect.y - maskBox.height + 1, board.rect.y + board.rect.height - 1));
    }
    rememberedMaskBox = maskBox;
    drawOverlays();
    return true;
  }
  if (maskMode == MaskImageMode && maskImage) {
    Rect window = windowRect(maskImage);
    if (!pointInRect(window, mouseX, mouseY)) return false;
    eraseOverlays();
    int dx, dy;
    dragOutline(fullWindowRect(maskImage), 1, board.rect, dx, dy);
    if (dx || dy) {
      moveImageBy(maskImage, dx * zoom(), dy * zoom());
      if (!redrawBoard()) showDisplayError();
    } else {
      drawOverlays();
    }
    return true;
  }
  return false;
}

bool dragCurrentImage() {
  if (!currentImage || !pointInRect(currentWindow, mouseX, mouseY)) return false;
  eraseOverlays();
  int dx, dy;
  dragOutline(fullWindowRect(currentImage), 1, board.rect, dx, dy);
  if (dx || dy) {
    moveImageBy(currentImage, dx * zoom(), dy * zoom());
    if (!redrawBoard()) showDisplayError();
  } else {
    drawOverlays();
  }
  return true;
}

bool selectImageAtPointer() {
  for (int i = 1; i < imageCount(); ++i) {
    if (!pointInRect(windowRect(imageList[i].image), mouseX, mouseY)) continue;
    eraseOverlays();
    destroyUndoImage();
    bringToFront(i);
    afterSelectionChange();
    // Now on top: drawing it whole shows what changed.
    if (!drawBoardImage(currentImage)) showDisplayError();
    drawOverlays();
    consumeClick();
    return true;
  }
  return false;
}

bool moveGroup() {
  Rect area = rubberRectangle(2);
  if (area.width < 2 && area.height < 2) return false;
  hideCursor();
  xorFrame(area);
  showCursor();
  const bool pressed = waitForPress();
  hideCursor();
  xorFrame(area);
  showCursor();
  if (!pressed || !pointInRect(area, mouseX, mouseY)) {
    consumeClick();
    return false;
  }
  int dx, dy;
  dragOutline(area, buttonState ? buttonState : 1, board.rect, dx, dy);
  if (!dx && !dy) return false;
  // The move stops where the first of the chosen images would reach position 0.
  int moveX = dx * zoom(), moveY = dy * zoom();
  bool any = false;
  for (int i = 0; i < imageCount(); ++i) {
    Rect common;
    Image* image = imageList[i].image;
    if (!intersectWindow(area, image, common)) continue;
    any = true;
    moveX = std::max(moveX, -int(image->x));
    moveY = std::max(moveY, -int(image->y));
  }
  if (!any || (!moveX && !moveY)) return false;
  for (int i = 0; i < imageCount(); ++i) {
    Rect common;
    Image* image = imageList[i].image;
    if (intersectWindow(area, image, common)) moveImageBy(image, moveX, moveY);
  }
  if (!redrawBoard()) showDisplayError();
  return true;
}

bool scrollBarClick() {
  const bool horizontal = pointInRect(desktop.hBar, mouseX, mouseY);
  if (!horizontal && !pointInRect(desktop.vBar, mouseX, mouseY)) return false;
  int value = 0;
  do {
    if (horizontal)
      value = std::clamp(mouseX - desktop.hBar.x - HorizontalThumb / 2, 0, maxScrollStepX());
    else
      value = std::clamp(mouseY - desktop.vBar.y - VerticalThumb / 2, 0, maxScrollStepY());
    if (horizontal)
      board.scrollX = int16_t(value * 16);
    else
      board.scrollY = int16_t(value * 16);
    drawScrollBars();
    if (inputEnded()) break;
  } while (pollMouse() & 1);
  consumeClick();
  showPositionField();
  eraseOverlays();
  if (!redrawBoard()) showDisplayError();
  return true;
}

int16_t toBackCommand(CommandEntry&, int) {
  if (imageCount() < 2) return NothingChanged;
  eraseOverlays();
  sendToBack();
  afterSelectionChange();
  if (!redrawBoard()) showDisplayError();
  return BoardRedrawn;
}

int16_t zoomCommand(CommandEntry& entry, int) {
  const int setting = std::clamp<int>(entry.params[0], 0, 4);
  setBoardZoom(1 << setting);
  return BoardRedrawn;
}
