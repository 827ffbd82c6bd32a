// The list view: creation and placement, keeping the current line in view, drawing the entries
// into the window's cells (one or three columns, tags, highlight, status rows), and the run loop
// that turns keys and clicks into moves, choices, tags and letter searches.
#include "ui/list_view.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>

#include "display/input.h"
#include "display/text.h"
#include "platform/machine.h"
#include "platform/video_adapter.h"
#include "store/image.h"
#include "ui/event.h"
#include "ui/text_list.h"
#include "ui/text_window.h"

uint16_t listSkipFlags = 0;
ListPlacement listPlacement = {0, 5, 40, 10};
ListEventFilter listEventFilter = nullptr;
ListHelpOpener listHelpOpener = nullptr;
uint8_t taggedAttribute = 0x9D;
uint8_t taggedCurrentAttribute = 0x0C;

namespace {

constexpr uint8_t kHorizontalFrame = 205, kVerticalFrame = 186;
constexpr uint8_t LineCurrentMark = 0x04;  // carried by the current line during a draw
constexpr uint32_t WindowHighlightBar = 0x0008;  // the window shows a highlight bar

// Parks the BIOS text cursor below the last text row (INT 10h AH=02h), out of the picture.
void moveBiosCursorOff() {
  pc::VideoRegs r;
  r.ax = 0x0200;
  r.dx = uint16_t(uint16_t(textRows) << 8);
  pc::machine().video().int10(r);
}

// ---- Shown lines ----

bool lineShown(const TextList* l) {
  if (!(listSkipFlags & 1)) return true;
  return l->currentLength > 0 && l->currentText[0] != ' ';
}

// Moves with `step` until a shown line; puts the current line back when there is none.
bool stepShown(TextList* l, bool (*step)(TextList*)) {
  unsigned from = l->currentLine;
  while (step(l))
    if (lineShown(l)) return true;
  gotoLine(l, from);
  return false;
}

// ---- Geometry ----

bool threeColumns(const ListView* v) { return (v->viewFlags & ViewThreeColumns) != 0; }
int visibleRows(const ListView* v) {
  int rows = v->window->rows;
  if (v->viewFlags & ViewStatusRows) rows -= 2;
  return rows > 0 ? rows : 0;
}
int entryCount(const ListView* v) { return threeColumns(v) ? 3 * visibleRows(v) : visibleRows(v); }
int entryWidth(const ListView* v) {
  return threeColumns(v) ? (v->window->columns - 2) / 3 : v->window->columns;
}

void putCell(TextWindow* w, int row, int column, uint8_t ch, uint8_t attribute) {
  if (row < 0 || row >= w->rows || column < 0 || column >= w->columns) return;
  uint8_t* cell = w->cells + 2 * (row * w->columns + column);
  cell[0] = ch;
  cell[1] = attribute;
}

// ---- Drawing ----

// Draws entry k from the current line of the list (or a blank entry when `blank`).
void drawEntry(ListView* v, int k, bool blank) {
  TextWindow* w = v->window;
  int V = visibleRows(v);
  if (V == 0) return;
  int n = entryWidth(v);
  int row = k % V;
  int x0 = threeColumns(v) ? (k / V) * (n + 1) : 0;
  uint8_t normal = w->normalAttribute;
  char text[kMaxLineLength];
  int len = 0;
  uint8_t attributes = 0;
  if (!blank) {
    TextList* l = v->list;
    unsigned options = (v->viewFlags & ViewSecondWord) ? unsigned(ReadSecondWord) : 0u;
    len = readLine(l, text, n, w->scrollColumn, options);
    attributes = l->currentAttributes;
  }
  bool tagged = (attributes & LineTagged) != 0;
  bool current = (attributes & LineCurrentMark) && (w->windowFlags & WindowHighlightBar);
  uint8_t textAttribute = tagged ? taggedAttribute : normal;
  uint8_t restAttribute = normal;
  if (current) {
    if (tagged) {
      textAttribute = taggedCurrentAttribute;
    } else {
      textAttribute = restAttribute = w->highlightAttribute;
    }
  }
  for (int i = 0; i < n; ++i) {
    if (i < len) putCell(w, row, x0 + i, uint8_t(text[i]), textAttribute);
    else putCell(w, row, x0 + i, ' ', restAttribute);
  }
}

void drawSeparators(ListView* v) {
  if (!threeColumns(v)) return;
  int n = entryWidth(v);
  for (int r = 0; r < visibleRows(v); ++r) {
    putCell(v->window, r, n, kVerticalFrame, v->window->normalAttribute);
    putCell(v->window, r, 2 * n + 1, kVerticalFrame, v->window->normalAttribute);
  }
}

void drawStatusRows(ListView* v) {
  if (!(v->viewFlags & ViewStatusRows)) return;
  TextWindow* w = v->window;
  int V = visibleRows(v);
  for (int c = 0; c < w->columns; ++c) putCell(w, V, c, kHorizontalFrame, w->normalAttribute);
  char text[kMaxLineLength];
  int len = v->list->currentNode ? readLine(v->list, text, w->columns, w->scrollColumn, 0) : 0;
  for (int c = 0; c < w->columns; ++c)
    putCell(w, V + 1, c, c < len ? uint8_t(text[c]) : ' ', w->normalAttribute);
}

// The full draw: entries from `cursorRow` shown lines above the current one.
void drawAll(ListView* v) {
  TextWindow* w = v->window;
  TextList* l = v->list;
  int E = entryCount(v);
  if (w->cursorRow < 0) w->cursorRow = 0;
  if (w->cursorRow > E - 1) w->cursorRow = int16_t(E > 0 ? E - 1 : 0);
  if (w->cursorColumn > w->columns) w->cursorColumn = w->columns;
  unsigned current = l->currentLine;
  bool any = l->currentNode && lineShown(l);
  int s = 0;
  if (any)
    while (s < w->cursorRow && stepShown(l, previousLine)) ++s;
  for (int k = 0; k < E; ++k) {
    drawEntry(v, k, !any);
    if (any) any = stepShown(l, nextLine);
  }
  w->cursorRow = int16_t(s);
  if (current) gotoLine(l, current);
  drawSeparators(v);
  drawStatusRows(v);
}

void drawCurrentEntry(ListView* v) {
  if (v->list->currentNode && lineShown(v->list)) drawEntry(v, v->window->cursorRow, false);
  drawStatusRows(v);
}

void markCurrent(ListView* v, bool on) {
  if (v->viewFlags & ViewNoHighlight) return;
  setLineAttributes(v->list, LineCurrentMark, on);
}

// One pass's picture.
void drawPass(ListView* v) {
  markCurrent(v, true);
  if (v->viewFlags & ViewOneRowMove) drawCurrentEntry(v);
  else drawAll(v);
  refreshWindow(v->window);
  markCurrent(v, false);
  v->viewFlags &= ~uint32_t(ViewOneRowMove);
}

// ---- Moves ----

// Moves `count` shown lines (negative: back); cursorRow follows each step when `follow`.
void moveBy(ListView* v, int count, bool follow) {
  TextWindow* w = v->window;
  for (; count > 0 && stepShown(v->list, nextLine); --count)
    if (follow) ++w->cursorRow;
  for (; count < 0 && stepShown(v->list, previousLine); ++count)
    if (follow) --w->cursorRow;
}

bool freeCursor(const ListView* v) { return (v->viewFlags & ViewFreeCursor) != 0; }

// The letter key of an Alt+letter key word on a QWERTY keyboard (0 for other keys).
int altLetter(int key) {
  static const char rows[] = "qwertyuiop\0\0\0\0asdfghjkl\0\0\0\0\0zxcvbnm";
  int scan = key >> 8;
  if ((key & 0xFF) != 0) return 0;
  if (scan >= 0x10 && scan <= 0x32) {
    char c = rows[scan - 0x10];
    return c;
  }
  return 0;
}

int searchChar(const TextList* l, uint32_t flags) {
  if (!l->currentNode || l->currentLength == 0) return -1;
  const auto* t = reinterpret_cast<const uint8_t*>(l->currentText);
  if (flags & ViewSearchCapital) {
    for (int i = 0; i < l->currentLength; ++i)
      if (t[i] >= 'A' && t[i] <= 'Z') return t[i];
    return t[0];
  }
  return (flags & ViewSearchNoCase) ? std::toupper(t[0]) : t[0];
}

// The letter search; true when a found line ends the run.
bool letterSearch(ListView* v, int key) {
  TextList* l = v->list;
  uint32_t f = v->viewFlags;
  if (f & ViewModal) {
    key = altLetter(key);
    if (!key) return false;
  } else if (key > 0xFF) {
    return false;
  }
  if (f & (ViewSearchNoCase | ViewSearchCapital)) key = std::toupper(key);
  if (!l->lineCount) return false;
  if (!l->currentNode) firstLine(l);
  unsigned from = l->currentLine;
  bool found = (f & ViewSearchEnds) && searchChar(l, f) == key;
  while (!found && l->currentLine < l->lineCount) {
    nextLine(l);
    found = searchChar(l, f) == key;
  }
  if (!found) {
    for (bool more = firstLine(l); more && l->currentLine <= from; more = nextLine(l))
      if ((found = searchChar(l, f) == key)) break;
  }
  if (!found) {
    gotoLine(l, from);
    return false;
  }
  if (f & ViewSearchEnds) return true;
  if (freeCursor(v)) v->window->cursorRow = int16_t(v->window->cursorRow + int(l->currentLine) - int(from));
  return false;
}

// Returns at once when the buttons were up at the last poll: polling again would take the next
// press (a quick second click) and swallow it.
void waitButtonsUp() {
  while (buttonState != 0 && pollMouse() != 0 && pc::machine().inputCanArrive()) {}
}

// Turns a click into a key (0: nothing to do).
int clickToKey(ListView* v) {
  int button = mouseButton;
  int delta = 0;
  int zone = listRowAt(v, &delta);
  int key = 0;
  if (button == 3) return 0;
  bool right = button == 2;
  switch (zone) {
    case 2:
      if (mouseX > 0) key = right ? KeyPgUp : KeyUp;
      break;
    case 3: key = right ? KeyPgDn : KeyDown; break;
    case 7: key = KeyF1; break;
    case 0:
      if (!(v->viewFlags & ViewModal)) key = KeyEsc;
      break;
    case 1:
      waitButtonsUp();
      if (!right && delta == 0) {
        key = KeyEnter;
      } else {
        moveBy(v, delta, freeCursor(v));
        if (right && (v->viewFlags & ViewRightClickTags)) key = KeyIns;
      }
      break;
    default: waitButtonsUp(); break;
  }
  // The click stays with waitEvent, which forgets it at the next wait: a held button gives one
  // event, not one per pass.
  return key;
}

void showStatusLine(ListView* v) {
  char text[80];
  TextList* l = v->list;
  int n;
  if (v->viewFlags & ViewSideways)
    n = std::snprintf(text, sizeof text, "Col %u - row %u", unsigned(v->window->scrollColumn) + 1, unsigned(l->currentLine));
  else
    n = std::snprintf(text, sizeof text, "Row %u", unsigned(l->currentLine));
  if (!(v->viewFlags & ViewTabEnds))
    std::snprintf(text + n, sizeof text - size_t(n), " - lines %u - bytes %u", unsigned(l->lineCount),
                  unsigned(l->usedBytes));
  drawTitle(v->window, text, 0);
}

}  // namespace

// ---- Shown-line moves ----

bool nextShownLine(TextList* l) { return l && stepShown(l, nextLine); }
bool previousShownLine(TextList* l) { return l && stepShown(l, previousLine); }

bool firstShownLine(TextList* l) {
  if (!l) return false;
  unsigned from = l->currentLine;
  if (!firstLine(l)) return false;
  if (lineShown(l) || stepShown(l, nextLine)) return true;
  gotoLine(l, from);
  return false;
}

bool lastShownLine(TextList* l) {
  if (!l) return false;
  unsigned from = l->currentLine;
  if (!lastLine(l)) return false;
  if (lineShown(l) || stepShown(l, previousLine)) return true;
  gotoLine(l, from);
  return false;
}

// ---- The view ----

void setListPlacement(int column, int row, int width, int rows) {
  listPlacement = {int16_t(column), int16_t(row), int16_t(width), int16_t(rows)};
}

ListView* createListView(TextList* list, int rows, int width, uint32_t f, uint32_t runFlags) {
  if (!list) return nullptr;
  auto* v = new (std::nothrow) ListView{};
  if (!v) return nullptr;
  v->list = list;
  v->viewFlags = f & ~uint32_t(ViewOneRowMove);
  v->runFlags = runFlags;
  int row = 5, column;
  if (f & ViewPlaced) {
    rows = listPlacement.rows;
    width = listPlacement.width;
  }
  v->middleRow = int16_t(rows / 2);
  if ((f & ViewStatusRows) && v->middleRow) --v->middleRow;
  if (f & ViewRowOne) row = 1;
  else if (f & ViewPlaced) row = listPlacement.row;
  if (!(f & ViewDoubleBorder) && row > 0) --row;
  if (f & ViewBesideRight) column = textColumns - 2 * width - 3;
  else if (f & ViewFlushRight) column = textColumns - width;
  else if (f & ViewPlaced) column = listPlacement.column;
  else column = (textColumns - width) / 2;

  uint32_t wf = 1;
  if (!(runFlags & RunNoSave)) wf |= WindowSaveBackground;
  if (!(f & ViewNoHighlight)) wf |= WindowHighlightBar;
  if (f & ViewThreeColumns) wf |= WindowThreeColumns;
  if (f & ViewStatusRows) wf |= WindowStatusRows;
  if (f & ViewDoubleBorder) wf |= WindowDoubleBorder;
  else if (!(runFlags & RunNoBorder)) wf |= WindowSingleBorder;
  if (!(f & ViewModal)) wf |= WindowStyle200;

  v->window = createTextWindow(row, column, width, rows, wf);
  if (v->window && (runFlags & RunOutsideCancels)) v->window->secondFlags |= 8;
  if (!v->window || !openTextWindow(v->window)) {
    if (v->window) closeTextWindow(v->window);
    delete v;
    textConfirm("Menu", "No memory for", "menu", 0x10);
    return nullptr;
  }
  TextWindow* w = v->window;
  if (!(f & ViewKeepCurrent)) firstLine(list);
  syncListView(v);
  if (f & ViewTopRow) w->cursorRow = 0;
  else if (f & ViewFreeCursor) w->cursorRow = int16_t(list->currentLine);
  else w->cursorRow = int16_t(w->rows / 2);
  drawWindowFrame(w);
  drawTitle(w, list->name, 2);
  refreshWindow(w);
  return v;
}

void destroyListView(ListView*& v) {
  if (!v) return;
  if (v->window) {
    if (v->viewFlags & ViewKeepPicture) {
      // The picture stays: the saved area is dropped instead of put back.
      v->window->windowFlags &= ~uint32_t(WindowSaveBackground);
      destroyImage(v->window->savedArea);
      v->window->savedArea = nullptr;
    }
    closeTextWindow(v->window);
  }
  delete v;
  v = nullptr;
}

void setListViewCallback(ListView* v, ListChangeCallback callback) {
  if (v) v->changeCallback = callback;
}
void clearListViewCallback(ListView* v) {
  if (v) v->changeCallback = nullptr;
}

void syncListView(ListView* v) {
  if (!v || !v->window) return;
  TextWindow* w = v->window;
  TextList* l = v->list;
  int E = entryCount(v);
  int16_t oldRow = w->cursorRow;
  unsigned oldLine = l->currentLine;
  // A current line that is not shown gives way to the nearest shown one.
  if (l->currentNode && !lineShown(l) && !stepShown(l, nextLine)) stepShown(l, previousLine);
  if (w->cursorRow < 0) w->cursorRow = 0;
  if (w->cursorRow > E - 1) w->cursorRow = int16_t(E > 0 ? E - 1 : 0);
  if (v->viewFlags & ViewTopRow) {
    w->cursorRow = 0;
    if (v->viewFlags & ViewKeepFull)
      while (int(l->lineCount - l->currentLine) < E - 1 && stepShown(l, previousLine)) {}
  } else if (!freeCursor(v)) {
    w->cursorRow = int16_t(w->rows / 2);
  } else if (l->lineCount) {
    int row = w->cursorRow;
    int line = int(l->currentLine);
    if (row > line - 1) row = line - 1;
    if (int(l->lineCount) > E) {
      int least = line + E - int(l->lineCount) - 1;
      if (row < least) row = least;
    } else {
      row = line - 1;
    }
    if (v->viewFlags & ViewSkipBlank) {
      // Rows above the current line that no shown line can fill.
      int steps = 0;
      while (steps < row && stepShown(l, previousLine)) ++steps;
      gotoLine(l, unsigned(line));
      row = steps;
    }
    w->cursorRow = int16_t(row < 0 ? 0 : row);
  } else {
    w->cursorRow = 0;
  }
  if (w->cursorRow != oldRow || l->currentLine != oldLine) v->viewFlags &= ~uint32_t(ViewOneRowMove);
}

void redrawListView(ListView* v) {
  if (!v || !v->window) return;
  syncListView(v);
  v->viewFlags &= ~uint32_t(ViewOneRowMove);
  drawPass(v);
  drawWindowFrame(v->window);
  drawTitle(v->window, v->list->name, 2);
}

int listRowAt(ListView* v, int* delta) {
  if (delta) *delta = 0;
  if (!v || !v->window) return 6;
  int zone = windowHit(v->window);
  if (zone != 1) return zone;
  int V = visibleRows(v);
  if (hitRow < 0 || hitRow >= V) return 6;  // the status rows hold no entry
  int entry = hitRow;
  if (threeColumns(v)) {
    int cell = hitColumn - v->window->border;  // hitColumn counts the border cell
    int block = cell < 0 ? 0 : cell / (entryWidth(v) + 1);
    if (block > 2) block = 2;
    entry += block * V;
  }
  if (delta) *delta = entry - v->window->cursorRow;
  return 1;
}

int runListView(ListView* v) {
  if (!v || !v->window) return 0;
  TextWindow* w = v->window;
  TextList* l = v->list;
  uint32_t& f = v->viewFlags;
  listSkipFlags = uint16_t(((f & ViewSkipBlank) ? 1 : 0) | ((f & ViewSecondWord) ? 2 : 0));
  if (!(f & ViewTabEnds)) moveBiosCursorOff();
  drawTitle(w, l->name, 2);
  int result = 0, event = 0;
  bool searchOn = (f & (ViewSearch | ViewSearchEnds)) != 0;
  for (;;) {
    syncListView(v);
    drawPass(v);
    if (f & ViewStatusLine) showStatusLine(v);
    if (v->changeCallback && l->currentLine != v->lastReported && v->changeCallback(l->currentLine))
      v->lastReported = l->currentLine;
    if (f & ViewEventHandedIn) {
      event = v->lastEvent;
      f &= ~uint32_t(ViewEventHandedIn);
    } else {
      event = waitEvent();
    }
    if (event == ClickEvent) {
      int key = clickToKey(v);
      if (key) event = key;
    }
    if (event == KeyDown || event == KeyUp) {
      drawEntry(v, w->cursorRow, false);  // the old entry loses its highlight
      bool moved = event == KeyDown ? stepShown(l, nextLine) : stepShown(l, previousLine);
      if (moved && freeCursor(v)) {
        w->cursorRow = int16_t(w->cursorRow + (event == KeyDown ? 1 : -1));
        f |= ViewOneRowMove;
      }
      continue;
    }
    if (listEventFilter && listEventFilter(event)) {
      result = int(l->currentLine);
      break;
    }
    if (event == ClickEvent) continue;
    if (event == KeyTab && (f & ViewTabEnds)) {
      result = -1;
      break;
    }
    if (event == KeyF1) {
      if (f & ViewHelpEnds) {
        result = event;
        break;
      }
      if (listHelpOpener) {
        char topic[kMaxLineLength + 1];
        bool own = (f & ViewHelpTopic) && l->currentNode;
        if (own) readLine(l, topic, kMaxLineLength, 0, ReadTerminate);
        listHelpOpener(own ? topic : nullptr);
      }
      continue;
    }
    if ((event >> 8) == 0x60) {
      if (f & ViewHelpEnds) {
        result = event;
        break;
      }
      continue;
    }
    if (event == KeyLeft || event == KeyRight) {
      if (f & ViewSideways) {
        if (event == KeyLeft && w->scrollColumn >= 10) w->scrollColumn = int16_t(w->scrollColumn - 10);
        if (event == KeyRight && w->scrollColumn < 4086) w->scrollColumn = int16_t(w->scrollColumn + 10);
      } else if (threeColumns(v)) {
        int V = visibleRows(v);
        moveBy(v, event == KeyLeft ? -V : V, true);
      }
      continue;
    }
    if (event == KeyPgUp || event == KeyPgDn) {
      int step = threeColumns(v) ? 3 * visibleRows(v) - 1 : v->middleRow;
      moveBy(v, event == KeyPgUp ? -step : step, freeCursor(v));
      continue;
    }
    if (event == KeyHome) {
      firstShownLine(l);
      if (freeCursor(v)) w->cursorRow = 0;
      continue;
    }
    if (event == KeyEnd) {
      if (lastLine(l)) {
        // Back one and forward one: the last line that is shown.
        if (!lineShown(l)) stepShown(l, previousLine);
      }
      if (freeCursor(v)) w->cursorRow = int16_t(l->currentLine);
      continue;
    }
    if ((event == KeyF1 + 0x900 && (f & ViewF10Cancels)) || event == KeyEsc) {
      result = 0;
      break;
    }
    if (event == KeyEnter || event == KeyLineFeed) {
      bool chooses = event == KeyEnter ? !(f & ViewEnterIgnored) : (f & ViewLineFeedChooses) != 0;
      if (chooses) {
        result = int(l->currentLine);
        break;
      }
      continue;
    }
    if (searchOn && !(event == ' ' && (f & ViewSpaceNoSearch))) {
      if (letterSearch(v, event)) {
        result = int(l->currentLine);
        break;
      }
    }
  }
  redrawListView(v);
  v->lastEvent = event;
  listSkipFlags = 0;
  if (!(v->runFlags & RunNoReleaseWait)) {
    waitButtonsUp();  // before the click is forgotten, which also forgets the button state
    consumeClick();
  }
  return result;
}
