// The board as the drawing commands and Relief see it: the room check and the entering of a new
// image; for Draw, Paint and Edit the command buttons and the menu strip, redraws of the current
// image (whole or a part of its window), Paint's brush size and the Focus settings; for Textbox
// the text lines of the program line being replayed.
#include <algorithm>

#include "core/board.h"
#include "core/config.h"
#include "core/desktop.h"
#include "core/dialog.h"
#include "core/execute.h"
#include "core/image_list.h"
#include "display/input.h"
#include "display/row_painter.h"
#include "ops/drawing.h"
#include "ops/op_context.h"
#include "ops/warps.h"
#include "programs/interpreter.h"
#include "store/image.h"
#include "ui/panel.h"

namespace {

bool addReliefImage(Image* image) { return addAndShowImage(image, PrefixCopy); }

bool inPanel(const Panel* p, int x, int y) {
  return p && x >= p->x && y >= p->y && x < p->x + p->width && y < p->y + p->height;
}

int controlAt(int x, int y) {
  if (!desktop.built) return ControlOther;
  if (inPanel(desktop.buttons[0], x, y)) return ControlFirstButton;
  if (inPanel(desktop.buttons[1], x, y)) return ControlSecondButton;
  if (y < desktop.menuBar.y + desktop.menuBar.height) return ControlOther;
  return ControlNone;
}

void redrawCurrent() {
  eraseOverlays();
  drawBoardImage(currentImage);
  drawOverlays();
}

// At zoom 1 the rows under the rectangle go straight to the row painter; reduced views redraw the
// whole window, whose sampling the painter owns.
void redrawPart(int x, int y, int width, int height) {
  Image* image = currentImage;
  if (!image) return;
  Rect part;
  Rect r;
  r.x = int16_t(x);
  r.y = int16_t(y);
  r.width = int16_t(width);
  r.height = int16_t(height);
  if (!intersectRects(r, windowRect(image), part)) return;
  if (board.zoom != 1) {
    redrawCurrent();
    return;
  }
  // Colour rows reach a palette screen only through the painter's error rows.
  const bool colour = image->type == Colour || image->type == ColourOverlay;
  if (colour && !allocErrorRows(part.width)) return;
  hideCursor();
  const uint16_t saved = DrawFlags;
  DrawFlags = boardDisplayFlags;
  const int column = (part.x - board.rect.x) + board.scrollX - image->x;
  const int firstRow = (part.y - board.rect.y) + board.scrollY - image->y;
  for (int i = 0; i < part.height; ++i) {
    const uint8_t* row = rowPointer(image, firstRow + i);
    if (!row) break;
    drawImageRows(row + size_t(column) * image->bytesPerPixel, image->rowBytes, 1, part.width, part.x, part.y + i,
                  image->type);
  }
  DrawFlags = saved;
  if (colour) freeErrorRows();
  flushImage(image);
  showCursor();
}

TextList* replayedText() { return programText; }

void focusSettings(int& shape, int& width, int& slope) {
  shape = settings.focusShape;
  width = settings.focusWidth;
  slope = settings.focusSlope;
}

int background() { return boardBackground; }

void wholeBoard() {
  currentWindow = windowRect(currentImage);
  redrawBoard();
}

// The board as it was before Edit narrowed it.
Rect wideBoard;
bool narrowed = false;

void narrowBoard(int width) {
  if (width > 0) {
    if (!narrowed) wideBoard = board.rect;
    narrowed = true;
    board.rect.width = int16_t(std::min<int>(width, wideBoard.width));
  } else if (narrowed) {
    board.rect = wideBoard;
    narrowed = false;
  }
  currentWindow = windowRect(currentImage);
}

void keepUndo() {
  destroyUndoImage();
  if ((optionFlags & UndoOn) && currentImage) undoImage = copyImage(currentImage);
  optionFlags &= uint16_t(~UndoIsDropped);
}

void zoomText(const char* text) {
  if (text)
    showStatusField(ZoomField, text);
  else
    showZoomField();
}

int boardGesture() {
  Image* before = currentImage;
  if (scrollBarClick() || dragCurrentImage()) return 1;
  if (pointInRect(board.rect, mouseX, mouseY) && selectImageAtPointer()) return currentImage != before ? 2 : 1;
  return 0;
}

}  // namespace

void installDrawingHooks() {
  newImageHooks.room = roomForImage;
  newImageHooks.add = addReliefImage;
  drawingHooks.controlAt = controlAt;
  drawingHooks.redrawCurrent = redrawCurrent;
  drawingHooks.redrawPart = redrawPart;
  drawingHooks.programText = replayedText;
  drawingHooks.brushSize = brushSize;
  drawingHooks.focus = focusSettings;
  drawingHooks.background = background;
  drawingHooks.redrawBoard = wholeBoard;
  drawingHooks.narrowBoard = narrowBoard;
  drawingHooks.keepUndo = keepUndo;
  drawingHooks.zoomText = zoomText;
  drawingHooks.boardGesture = boardGesture;
}
