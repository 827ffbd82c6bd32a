// Text windows: creation, opening over a saved area, frames and titles, cell-by-cell refresh
// against the shadow, the text cursor, hit zones, the text message box, the critical-error
// prompt and the clocks.
#include "ui/text_window.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>

#include "display/draw.h"
#include "display/input.h"
#include "display/text.h"
#include "platform/dos_files.h"
#include "platform/machine.h"
#include "store/image.h"
#include "ui/event.h"
#include "ui/panel.h"

uint16_t windowStyle = 0x40;
int16_t hitRow = 0, hitColumn = 0;
bool diskErrorAbort = false;
void (*textBoxHelpHook)() = nullptr;

namespace {

constexpr int kEnter = 13;
constexpr int kCursorLeft = 0x4B00;
constexpr int kCursorRight = 0x4D00;

struct CursorHidden {
  CursorHidden() { hideCursor(); }
  ~CursorHidden() { showCursor(); }
};

// The one text cursor: where it is drawn and the colour that erases it.
struct TextCursor {
  bool shown = false;
  int x = 0, y = 0;
  uint8_t erase = 0;
} textCursor;

int borderOf(uint32_t flags) { return (flags & WindowDoubleBorder) ? 2 : (flags & WindowSingleBorder) ? 1 : 0; }

int fh() { return currentFontHeight; }

int cellIndex(const TextWindow* w, int r, int c) { return (r * w->columns + c) * 2; }

bool scrollingWindow(const TextWindow* w) { return w->windowFlags & (WindowScrolls | WindowStyle200); }

// The bar of a title, straight onto the grid (titles are not part of the cells).
void drawBar(const char* text, int length, int row, int column, uint8_t fg, uint8_t bg) {
  if (row < 0 || row >= textRows) return;
  CursorHidden hidden;
  for (int i = 0; i < length; ++i) {
    int c = column + i;
    if (c < 0 || c >= textColumns) continue;
    drawCellChar(uint8_t(text[i]), row, c, fg, bg);
  }
}

}  // namespace

uint8_t attributeColour(int number) {
  number &= 15;
  if (windowStyle & 0x08) {
    switch (number) {
      case 0: return 18;
      case 9: return 20;
      case 12: return 30;
      case 13: return 23;
      default: return uint8_t(number);
    }
  }
  if (windowStyle & 0x10) {
    switch (number) {
      case 5: return 18;
      case 9: return 20;
      case 11: return 22;
      default: return uint8_t(number);
    }
  }
  if ((windowStyle & 0x41) && !(windowStyle & 0x20)) return number == 9 ? 20 : uint8_t(number);
  return uint8_t(number);
}

void initTextWindows() {
  textCursor = TextCursor{};
  removeErrorPrompt();
}

TextWindow* createTextWindow(int row, int column, int columns, int rows, uint32_t flags) {
  int b = borderOf(flags);
  int gridColumns = textColumns > 0 ? textColumns : 80, gridRows = textRows > 0 ? textRows : 25;
  if (column < b) column = b;
  if (row < b) row = b;
  if (column > gridColumns - b - 1) column = gridColumns - b - 1;
  if (row > gridRows - b - 1) row = gridRows - b - 1;
  if (columns > gridColumns - column - b) columns = gridColumns - column - b;
  if (rows > gridRows - row - b) rows = gridRows - row - b;
  if (columns < 1) columns = 1;
  if (rows < 1) rows = 1;
  if (row < 0 || column < 0) return nullptr;  // a grid too small for any window
  TextWindow* w = new (std::nothrow) TextWindow;
  if (!w) return nullptr;
  size_t bytes = size_t(rows) * size_t(columns) * 2;
  w->cells = new (std::nothrow) uint8_t[bytes];
  w->shadow = new (std::nothrow) uint8_t[bytes];
  if (!w->cells || !w->shadow) {
    delete[] w->cells;
    delete[] w->shadow;
    delete w;
    return nullptr;
  }
  w->windowFlags = flags;
  w->row = uint8_t(row);
  w->rows = uint8_t(rows);
  w->column = uint8_t(column);
  w->columns = uint8_t(columns);
  w->bottom = uint8_t(row + rows);
  w->right = uint8_t(column + columns);
  w->border = uint8_t(b);
  if (flags & WindowReversed) {
    w->normalAttribute = 0x09;
    w->highlightAttribute = 0x90;
  }
  if ((flags & (WindowStyle200 | WindowStyle100)) || (flags & 0x3000) == 0x3000) {
    w->normalAttribute = 0x90;
    w->highlightAttribute = 0x09;
    w->frameAttribute = 0x90;
  }
  if (flags & WindowStyle400) {
    w->normalAttribute = 0x50;
    w->highlightAttribute = 0x0B;
    w->frameAttribute = 0x50;
  }
  if (flags & WindowStyle8000) {
    w->normalAttribute = 0x0B;
    w->highlightAttribute = 0x50;
    w->frameAttribute = 0x0B;
  }
  for (size_t i = 0; i < bytes; i += 2) {
    w->cells[i] = ' ';
    w->cells[i + 1] = w->normalAttribute;
  }
  std::memcpy(w->shadow, w->cells, bytes);
  w->windowState = WindowFullRedraw;
  return w;
}

bool openTextWindow(TextWindow* w) {
  if (!w) return false;
  int h = fh(), b = w->border;
  int x0 = 8 * (w->column - b), x1 = 8 * (w->column + w->columns + b);
  // The frame's outer outline lies two pixels outside the text; a window without border still
  // keeps it inside what it saved.
  if (x0 > 8 * w->column - 2) x0 = 8 * w->column - 2;
  if (x1 < 8 * (w->column + w->columns) + 1) x1 = 8 * (w->column + w->columns) + 1;
  int y0 = h * (w->row - b) - 11;
  int height = h * (w->rows + 2 * b) + 23;
  CursorHidden hidden;
  if (!(windowStyle & 0x04) && !w->savedArea) {
    w->savedArea = saveScreenArea(x0, y0, x1 - x0 + 1, height);
    if (!w->savedArea) return false;
  }
  fillBox(x0 + 2, x1 - 2, y0 + 2, y0 + height - 3, attributeColour(w->frameAttribute >> 4));
  w->windowState = uint16_t(w->windowState | WindowOpened | WindowFullRedraw);
  return true;
}

void drawWindowFrame(TextWindow* w) {
  if (!w || (windowStyle & 0x02)) return;
  int h = fh();
  int x0 = 8 * w->column - 1, x1 = 8 * (w->column + w->columns);
  int y0 = h * w->row - 1, y1 = h * (w->row + w->rows);
  CursorHidden hidden;
  drawFrame(x0, x1, y0, y1, attributeColour(w->normalAttribute >> 4), OpCopy);
  drawFrame(x0 - 1, x1 + 1, y0 - 1, y1 + 1, attributeColour(1), OpCopy);
}

void drawTitle(TextWindow* w, const char* text, unsigned flags) {
  if (!w || !w->border) return;
  char bar[260];
  int length = std::snprintf(bar, sizeof bar, " %s ", text ? text : "");
  if (length < 0) return;
  if (length >= int(sizeof bar)) length = int(sizeof bar) - 1;
  int row = textRows - 1;
  if (flags & TitleBelow)
    row = w->row + w->rows - 1 + w->border;
  else if (flags & TitleAbove)
    row = w->row - w->border;
  if ((flags & (TitleBelow | TitleAbove)) && length > w->columns) length = w->columns;
  int column = w->column + (w->columns - length) / 2;
  if (flags & TitleAtRight)
    column = w->column + w->columns - length;
  else if (flags & TitleAtLeft)
    column = w->column;
  if (flags & (TitleBarOnly | TitleBarOnly2)) std::memset(bar, ' ', size_t(length));
  drawBar(bar, length, row, column, attributeColour(w->normalAttribute & 15), attributeColour(15));
}

void refreshRow(TextWindow* w, int r) {
  if (!w || r < 0 || r >= w->rows) return;
  bool all = w->windowState & WindowFullRedraw;
  bool masked = w->windowState & WindowMasked;
  bool hidden = false;
  for (int c = 0; c < w->columns; ++c) {
    int i = cellIndex(w, r, c);
    if (!all && w->cells[i] == w->shadow[i] && w->cells[i + 1] == w->shadow[i + 1]) continue;
    if (!hidden) {
      hideCursor();
      hidden = true;
    }
    uint8_t ch = w->cells[i], attr = w->cells[i + 1];
    if (masked && ch != ' ') ch = '-';
    drawCellChar(ch, w->row + r, w->column + c, attributeColour(attr & 15), attributeColour(attr >> 4));
    w->shadow[i] = w->cells[i];
    w->shadow[i + 1] = w->cells[i + 1];
  }
  if (hidden) showCursor();
}

void refreshWindow(TextWindow* w) {
  if (!w) return;
  for (int r = 0; r < w->rows; ++r) refreshRow(w, r);
  w->windowState = uint16_t(w->windowState & ~WindowFullRedraw);
}

void putRow(TextWindow* w, const char* text, int count) {
  if (!w || w->cursorRow < 0 || w->cursorRow >= w->rows) return;
  uint8_t* row = w->cells + cellIndex(w, w->cursorRow, 0);
  for (int c = 0; c < w->columns; ++c) {
    row[2 * c] = (text && c < count) ? uint8_t(text[c]) : ' ';
    row[2 * c + 1] = w->normalAttribute;
  }
}

void putRowCells(TextWindow* w, const uint8_t* pairs, int count) {
  if (!w || w->cursorRow < 0 || w->cursorRow >= w->rows) return;
  uint8_t* row = w->cells + cellIndex(w, w->cursorRow, 0);
  for (int c = 0; c < w->columns; ++c) {
    bool given = pairs && c < count;
    row[2 * c] = given ? pairs[2 * c] : ' ';
    row[2 * c + 1] = given ? pairs[2 * c + 1] : w->normalAttribute;
  }
}

void scrollUp(TextWindow* w) {
  if (!w || w->rows < 2) return;
  size_t rowBytes = size_t(w->columns) * 2;
  std::memmove(w->cells, w->cells + rowBytes, rowBytes * (w->rows - 1));
}

void scrollDown(TextWindow* w) {
  if (!w || w->rows < 2) return;
  size_t rowBytes = size_t(w->columns) * 2;
  std::memmove(w->cells + rowBytes, w->cells, rowBytes * (w->rows - 1));
}

void hideTextCursor() {
  if (!textCursor.shown) return;
  CursorHidden hidden;
  drawHLine(textCursor.x, textCursor.x + 6, textCursor.y, textCursor.erase, OpCopy);
  textCursor.shown = false;
}

void showTextCursor(TextWindow* w) {
  hideTextCursor();
  if (!w || (w->windowFlags & WindowNoTextCursor)) return;
  if (w->cursorColumn < 0 || w->cursorColumn >= w->columns || w->cursorRow < 0 || w->cursorRow >= w->rows) return;
  int h = fh();
  textCursor.x = 8 * (w->column + w->cursorColumn);
  textCursor.y = h * (w->row + w->cursorRow) + h - 1;
  textCursor.erase = attributeColour(w->normalAttribute >> 4);
  textCursor.shown = true;
  CursorHidden hidden;
  drawHLine(textCursor.x, textCursor.x + 6, textCursor.y, attributeColour(w->normalAttribute & 15), OpCopy);
}

void closeTextWindow(TextWindow*& w) {
  if (!w) return;
  w->windowFlags |= WindowNoTextCursor;
  hideTextCursor();
  if (w->savedArea) {
    CursorHidden hidden;
    if (!restoreScreenArea(w->savedArea) && w->savedArea) {
      destroyImage(w->savedArea);
      w->savedArea = nullptr;
    }
  }
  unregisterClockWindow(w);
  w->windowState = uint16_t(w->windowState & ~WindowOpened);
  if (w->keepRecord) return;
  delete[] w->cells;
  delete[] w->shadow;
  delete w;
  w = nullptr;
}

int windowHit(const TextWindow* w) {
  hitRow = 0;
  hitColumn = 0;
  if (!w) return 0;
  int o = w->border, h = fh();
  int L = 8 * (w->column - o), R = 8 * (w->column + w->columns + o) - 1;
  int T = h * (w->row - o) - 8 * o, B = h * (w->row + w->rows + o) + 8 * o;
  int mx = mouseX, my = mouseY;
  if (scrollingWindow(w) && o == 0 && L < mx && mx < R) {
    if ((w->windowFlags & WindowStatusRows) && B - 2 * h < my && my <= B) return 6;
    if (T - 16 < my && my < T) return 2;
    if (B < my && my < B + 16) return 3;
  }
  if (mx < L || mx > R || my < T || my > B) return (w->secondFlags & 0x08) ? 0 : 6;
  int T2 = T + 14 * o, B2 = B - 14 * o;
  if (scrollingWindow(w) && o > 0 && mx > R - 20) {
    if (my < T2) return 2;
    if (my > B2) return 3;
  }
  if (mx < L + 20) {
    if (my < T2) return 7;
    if (my > B2) return 0;
  }
  if (my <= T2 || my >= B2) return 6;
  hitColumn = int16_t((mx - L) / 8);
  // The row counts from the zone's top, which lies 8 pixels per border line higher; beyond one
  // line that would put most of each row into the next one, so a double border counts as one.
  int rowTop = h * (w->row - o) - 8 * (o > 1 ? 1 : o);
  hitRow = int16_t((my - rowTop - 4) / h - o);
  return 1;
}

// ---- The text message box ----

namespace {

TextWindow* keptBox = nullptr;
int placementColumn = 0, placementRow = 0;

int labelLength(const char* s) { return s ? int(std::strlen(s)) : 0; }

// The button row: " label " with one free column between, centred; starts in `starts`.
void writeButtons(TextWindow* w, const char* const* buttons, int count, int current, int* starts) {
  int width = -1;
  for (int i = 0; i < count; ++i) width += labelLength(buttons[i]) + 3;
  int at = (w->columns - width) / 2;
  if (at < 0) at = 0;
  w->cursorRow = int16_t(w->rows - 1);
  putRow(w, nullptr, 0);
  uint8_t* row = w->cells + cellIndex(w, w->rows - 1, 0);
  for (int i = 0; i < count; ++i) {
    starts[i] = at;
    int len = labelLength(buttons[i]) + 2;
    uint8_t attr = i == current ? w->highlightAttribute : w->normalAttribute;
    for (int k = 0; k < len && at + k < w->columns; ++k) {
      row[2 * (at + k)] = (k == 0 || k == len - 1) ? ' ' : uint8_t(buttons[i][k - 1]);
      row[2 * (at + k) + 1] = attr;
    }
    at += len + 1;
  }
}

void waitButtonsUp() {
  while (buttonState != 0 && pollMouse() != 0 && pc::machine().inputCanArrive()) {
  }
  consumeClick();
}

}  // namespace

void setTextBoxPlacement(int column, int row) {
  placementColumn = column;
  placementRow = row;
}

int textMessageBox(const char* title, const char* const* lines, const char* const* buttons, int defaultKey,
                   unsigned flags, unsigned placement) {
  if (flags & TextBoxCloseKept) {
    closeTextWindow(keptBox);
    return 1;
  }
  constexpr int kMaxButtons = 8;
  int n = 0, b = 0;
  while (lines && lines[n]) ++n;
  while (buttons && buttons[b] && b < kMaxButtons) ++b;
  TextWindow* w = nullptr;
  if ((flags & TextBoxReuse) && keptBox) {
    w = keptBox;
    keptBox = nullptr;
  } else {
    int width = labelLength(title);
    for (int i = 0; i < n; ++i)
      if (labelLength(lines[i]) + 2 > width) width = labelLength(lines[i]) + 2;
    int row = -1;
    for (int i = 0; i < b; ++i) row += labelLength(buttons[i]) + 3;
    int columns = (width > row ? width : row) + 2;
    int column = (placement & 2) ? placementColumn : (textColumns - columns) / 2;
    int top = (flags & TextBoxTopRow) ? 0 : (placement & 1) ? placementRow : 5;
    uint32_t wf = (flags & TextBoxPlain) ? (WindowSingleBorder | WindowStyle200) : WindowDoubleBorder;
    wf |= (flags & TextBoxStyle100) ? WindowStyle100 : WindowReversed;
    if (!(flags & TextBoxNoSave)) wf |= WindowSaveBackground;
    w = createTextWindow(top, column, columns, n + 1, wf);
    if (!w) return 0;
    if (!openTextWindow(w)) {
      closeTextWindow(w);
      return 0;
    }
    if (!(flags & TextBoxPlain)) {
      drawWindowFrame(w);
      drawTitle(w, title, TitleAbove);
    }
  }
  for (int i = 0; i < n && i < w->rows - 1; ++i) {
    int len = labelLength(lines[i]);
    if (len > w->columns) len = w->columns;
    int at = (flags & TextBoxLinesLeft) ? 0 : (w->columns - len) / 2;
    w->cursorRow = int16_t(i);
    putRow(w, nullptr, 0);
    uint8_t* row = w->cells + cellIndex(w, i, 0);
    for (int k = 0; k < len; ++k) row[2 * (at + k)] = uint8_t(lines[i][k]);
  }

  int current = 0;
  if (!(flags & TextBoxDefaultEnds)) {
    if (flags & TextBoxIndex) {
      if (defaultKey >= 1 && defaultKey <= b) current = defaultKey - 1;
    } else {
      for (int i = 0; i < b; ++i)
        if (defaultKey > 0 && defaultKey < 256 && std::toupper(uint8_t(buttons[i][0])) == std::toupper(defaultKey)) {
          current = i;
          break;
        }
    }
  }
  waitButtonsUp();
  int starts[kMaxButtons] = {};
  int chosen = -1, lastEvent = 0, answer = 0;
  bool ended = false, pausedOut = false;
  for (;;) {
    writeButtons(w, buttons, b, current, starts);
    refreshWindow(w);
    if (flags & TextBoxReturnAtOnce) {
      keptBox = w;
      return -1;
    }
    if (flags & TextBoxPause) {
      pauseSeconds();
      pausedOut = true;
      break;
    }
    int e = waitEvent();
    lastEvent = e;
    if (e == ClickEvent) {
      int zone = windowHit(w);
      if (zone == 7) {
        if (textBoxHelpHook) textBoxHelpHook();
        continue;
      }
      if (zone == 0) {
        lastEvent = EscKey;
        break;
      }
      if (mouseButton & 2) {
        waitButtonsUp();
        continue;
      }
      if (zone == 1 && hitRow == w->rows - 1) {
        int cell = hitColumn - w->border;
        for (int i = 0; i < b; ++i)
          if (cell >= starts[i] && cell < starts[i] + labelLength(buttons[i]) + 2) {
            chosen = i;
            break;
          }
        if (chosen >= 0) break;
      }
      continue;
    }
    if (e == kCursorRight) {
      if (current < b - 1) ++current;
      continue;
    }
    if (e == kCursorLeft) {
      if (current > 0) --current;
      continue;
    }
    if (e == EscKey) {
      // With Esc ignored, a wait that no input can end any more still ends.
      if (!(flags & TextBoxNoEsc) || !pc::machine().inputCanArrive()) break;
      continue;
    }
    if (e == kEnter) {
      if (b > 0) chosen = current;
      break;
    }
    if ((flags & TextBoxDefaultEnds) && e == defaultKey) {
      answer = e;
      ended = true;
      break;
    }
    if (e > 0 && e < 256) {
      for (int i = 0; i < b; ++i)
        if (std::toupper(uint8_t(buttons[i][0])) == std::toupper(e)) {
          chosen = i;
          break;
        }
      if (chosen >= 0) break;
    }
  }
  if (!ended) {
    if (chosen >= 0)
      answer = (flags & TextBoxIndex) ? chosen + 1 : uint8_t(buttons[chosen][0]);
    else
      answer = pausedOut || (flags & TextBoxIndex) ? 0 : lastEvent;
  }
  if (flags & TextBoxKeep) {
    keptBox = w;
    return -1;
  }
  closeTextWindow(w);
  return answer;
}

bool textConfirm(const char* title, const char* line1, const char* line2, unsigned flags) {
  static const char* const okCancel[] = {"OK", "Cancel", nullptr};
  static const char* const ok[] = {"OK", nullptr};
  const char* lines[3] = {};
  int n = 0;
  if (line1) lines[n++] = line1;
  if (line2) lines[n++] = line2;
  int a = textMessageBox(title, lines, (flags & TextBoxNoEsc) ? ok : okCancel, 'O', flags, 0);
  return a == 'O' || a == 'o';
}

// ---- The critical-error prompt ----

namespace {

TextWindow* promptWindow = nullptr;
bool promptUp = false;

pc::CriticalAction showDiskError(const pc::CriticalError&) {
  TextWindow* w = promptWindow;
  if (!w || promptUp) return pc::CriticalFail;
  promptUp = true;
  size_t bytes = size_t(w->rows) * w->columns * 2;
  // The window's own contents come back after the prompt.
  uint8_t* keep = new (std::nothrow) uint8_t[bytes];
  if (keep) std::memcpy(keep, w->cells, bytes);
  int16_t row = w->cursorRow;
  drawWindowFrame(w);
  drawTitle(w, "Disk error", TitleAbove);
  w->cursorRow = 0;
  const char* text = "Operation aborted - OK ?";
  putRow(w, text, int(std::strlen(text)));
  refreshWindow(w);
  for (;;) {
    int e = waitEvent();
    if (e == kEnter) break;
    // No one can press Enter any more: the answer is the same, without a hang.
    if (!pc::machine().inputCanArrive()) break;
  }
  if (keep) {
    std::memcpy(w->cells, keep, bytes);
    delete[] keep;
  }
  w->cursorRow = row;
  refreshWindow(w);
  promptUp = false;
  diskErrorAbort = true;
  return pc::CriticalFail;
}

}  // namespace

void installErrorPrompt(TextWindow* window) {
  promptWindow = window;
  pc::machine().dos().setCriticalHandler(showDiskError);
}

void removeErrorPrompt() {
  promptWindow = nullptr;
  pc::machine().dos().setCriticalHandler([](const pc::CriticalError&) { return pc::CriticalFail; });
}

bool errorPromptShowing() { return promptUp; }

// ---- The clocks ----

namespace {

struct ClockWindow {
  TextWindow* window;
  int kind;
  unsigned titleFlags;
};
constexpr int kMaxClockWindows = 4;
ClockWindow clockWindows[kMaxClockWindows] = {};
Panel* boardClock = nullptr;
int boardClockKind = ClockTime;
bool boardClockOn = false;
int32_t lastClockSecond = -1;

}  // namespace

void formatClock(int kind, char* buffer, int size) {
  if (!buffer || size <= 0) return;
  pc::DosDate d = pc::machine().dos().date();
  pc::DosTime t = pc::machine().dos().time();
  int year = d.year % 100;
  if (kind == ClockDate)
    std::snprintf(buffer, size_t(size), "%2.2d-%2.2d-%2.2d", d.day, d.month, year);
  else if (kind == ClockTime)
    std::snprintf(buffer, size_t(size), "%2.2d:%2.2d:%2.2d", t.hour, t.minute, t.second);
  else
    std::snprintf(buffer, size_t(size), "%2.2d-%2.2d-%2.2d %2.2d:%2.2d:%2.2d", d.day, d.month, year, t.hour,
                  t.minute, t.second);
}

void updateClock() {
  if (promptUp) return;
  pc::DosTime t = pc::machine().dos().time();
  int32_t second = (int32_t(t.hour) * 60 + t.minute) * 60 + t.second;
  if (second == lastClockSecond) return;
  lastClockSecond = second;
  char text[32];
  int16_t savedFont = currentFontHeight;
  for (const ClockWindow& c : clockWindows) {
    if (!c.window) continue;
    formatClock(c.kind, text, sizeof text);
    drawTitle(c.window, text, c.titleFlags);
  }
  if (boardClock && boardClockOn) {
    formatClock(boardClockKind, text, sizeof text);
    // The cursor lives over the top rows; redrawing it there would overwrite the new text.
    bool top = boardClock->y < 20;
    if (top) setInputFlags(CursorSuspended, true);
    drawPanel(boardClock, text);
    if (top) setInputFlags(CursorSuspended, false);
    setFontHeight(savedFont);
  }
}

bool registerClockWindow(TextWindow* window, int kind, unsigned titleFlags) {
  if (!window) {
    for (ClockWindow& c : clockWindows) c = ClockWindow{};
    return true;
  }
  for (ClockWindow& c : clockWindows)
    if (c.window == window || !c.window) {
      c = {window, kind, titleFlags};
      lastClockSecond = -1;
      return addIdleHook(updateClock);
    }
  return false;
}

void unregisterClockWindow(TextWindow* window) {
  for (ClockWindow& c : clockWindows)
    if (c.window == window) c = ClockWindow{};
}

void setBoardClock(Panel* panel, int kind, bool enabled) {
  boardClock = panel;
  boardClockKind = kind;
  boardClockOn = enabled;
  lastClockSecond = -1;
  if (panel) addIdleHook(updateClock);
}
