// The text editor: the working line and its write-back, the key tables (control characters and
// extended keys), blocks, search, printing's question, the mouse, the window and its status line,
// and whole-file loading into text lists.
#include "text/editor.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>

#include "display/input.h"
#include "display/text.h"
#include "output/printer_output.h"
#include "platform/dos_files.h"
#include "platform/machine.h"
#include "ui/event.h"
#include "ui/list_chooser.h"
#include "ui/message_box.h"
#include "ui/text_list.h"
#include "ui/text_window.h"

const char** helpTopicSlot = nullptr;
void (*editorHelpHook)(const char* topic) = nullptr;

namespace {

constexpr int KeyCtrlC = 0x03, KeyCtrlK = 0x0B, KeyCtrlQ = 0x11, KeyCtrlT = 0x14, KeyCtrlY = 0x19;
constexpr int KeyCtrlBackspace = 0x7F, KeyPound = 0x9C;
constexpr int KeyF2 = 0x3C00, KeyF6 = 0x4000, KeyF7 = 0x4100, KeyF10 = 0x4400;
constexpr int KeyCtrlLeft = 0x7300, KeyCtrlRight = 0x7400, KeyCtrlEnd = 0x7500, KeyCtrlPgDn = 0x7600;
constexpr int KeyCtrlHome = 0x7700, KeyCtrlPgUp = 0x8400;

// Mark-state bits of the list's markFlags.
constexpr uint16_t MarkInProgress = 0x01, MarkDone = 0x02, MarkFound = 0x20, MarkColumns = 0x40, MarkLines = 0x80;

const char* ownTopic = nullptr;  // the help topic while no application slot is installed

const char*& topicSlot() { return helpTopicSlot ? *helpTopicSlot : ownTopic; }

char searchText[31] = {};

void box(const char* title, const char* a, const char* b, const char* c = nullptr) {
  const char* lines[] = {a, b, c, nullptr};
  messageBox(title, lines, okButtons, 0, 0);
}

void noRoom() { box("Edit", "No room for", "any more text"); }

bool wordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

int pageLength() {
  if (textRows >= 44) return 25;
  if (textRows > 32) return 21;
  if (textRows < 28) return 13;
  return 19;
}

// ---- The working line ----

void loadWorking(Editor* e) {
  gotoLine(e->list, e->cursorLine);
  const int n = e->list->lineCount ? e->list->currentLength : 0;
  e->tooLong = n > EditLineMax;
  e->length = e->list->lineCount ? readLine(e->list, e->line, EditLineMax, 0, 0) : 0;
  e->line[e->length] = '\0';
  e->changed = false;
  if (e->column > e->length) e->column = e->length;
}

// Writes the working line back when it changed; false (the line as it was) when it did not fit.
bool storeWorking(Editor* e) {
  if (!e->changed) return true;
  gotoLine(e->list, e->cursorLine);
  bool ok = e->list->lineCount ? replaceLine(e->list, e->line, e->length, 0) != 0
                               : appendLine(e->list, e->line, e->length, 0) != 0;
  if (!ok && roomFor(e->list, unsigned(e->length))) ok = replaceLine(e->list, e->line, e->length, 0) != 0;
  e->changed = false;
  if (!ok) loadWorking(e);
  return ok;
}

bool editable(Editor* e) { return !e->tooLong; }

void moveTo(Editor* e, unsigned line, int column) {
  storeWorking(e);
  if (line < 1) line = 1;
  if (e->list->lineCount && line > e->list->lineCount) line = e->list->lineCount;
  e->cursorLine = line;
  e->column = column;
  loadWorking(e);
}

// ---- Marking ----

void followMark(Editor* e, bool vertical) {
  TextList* l = e->list;
  if (!(l->markFlags & MarkInProgress)) return;
  if (!(l->markFlags & (MarkColumns | MarkLines))) l->markFlags |= vertical ? MarkLines : MarkColumns;
  l->markEndLine = int16_t(e->cursorLine);
  l->markEndColumn = int16_t(e->column);
}

void restoreTopic(Editor* e) { topicSlot() = e->topic; }

// F6: start a marking, end it (the block is copied), or insert the stored block.
bool blockCommand(Editor* e) {
  TextList* l = e->list;
  storeWorking(e);
  if (e->block) {
    l->markFlags = 0;
    unsigned inserted = 0;
    const unsigned total = e->block->lineCount;
    gotoLine(l, e->cursorLine);
    for (bool more = firstLine(e->block); more; more = nextLine(e->block)) {
      char text[kMaxLineLength];
      const int n = readLine(e->block, text, kMaxLineLength, 0, 0);
      if (!roomFor(l, unsigned(n)) || !appendLine(l, text, n, 0)) break;
      ++inserted;
    }
    if (inserted < total) {
      char count[32];
      std::snprintf(count, sizeof count, "Only %u lines inserted", inserted);
      box("Marking", "No memory", inserted ? count : "for the insert");
    }
    destroyTextList(e->block);
    restoreTopic(e);
    loadWorking(e);
    return true;
  }
  if (!(l->markFlags & MarkInProgress)) {
    if (l->markFlags & MarkDone) {
      clearMark(l);
      l->markFlags = 0;
      return true;
    }
    l->markFlags = MarkInProgress;
    l->markStartLine = l->markEndLine = int16_t(e->cursorLine);
    l->markStartColumn = l->markEndColumn = int16_t(e->column);
    topicSlot() = "Quick-mark";
    return true;
  }
  // The marking ends at the cursor.
  followMark(e, false);
  int a = l->markStartLine, b = l->markEndLine, ca = l->markStartColumn, cb = l->markEndColumn;
  if (a > b || (a == b && ca > cb)) {
    std::swap(a, b);
    std::swap(ca, cb);
  }
  const bool columns = (l->markFlags & MarkColumns) != 0;
  if (columns && ca > cb) std::swap(ca, cb);
  unsigned need = 16;
  for (int n = a; n <= b; ++n) {
    gotoLine(l, unsigned(n));
    need += l->currentLength + kNodeHeader;
  }
  TextList* block = need <= 0xFFFE ? createTextList(std::max(need, 64u), "block") : nullptr;
  bool ok = block != nullptr;
  for (int n = a; ok && n <= b; ++n) {
    gotoLine(l, unsigned(n));
    char text[kMaxLineLength];
    int len = readLine(l, text, kMaxLineLength, 0, 0);
    int from = 0;
    if (columns) {
      from = std::min(ca, len);
      len = std::max(0, std::min(cb, len) - from);
    }
    ok = appendLine(block, text + from, len, 0) != 0;
  }
  l->markFlags = 0;
  if (!ok) {
    destroyTextList(block);
    box("Marking", "Too little memory", "to store block");
    restoreTopic(e);
  } else {
    e->block = block;
  }
  loadWorking(e);
  return true;
}

// F7: the next occurrence after the cursor, case-sensitive, to the end of the text.
void searchCommand(Editor* e) {
  storeWorking(e);
  const char* before = topicSlot();
  topicSlot() = "Search-find";
  const char* lines[] = {"Enter search string :", nullptr};
  char text[31];
  std::snprintf(text, sizeof text, "%s", searchText);
  const bool go = askTextBox("Search", lines, text, 30, 0);
  topicSlot() = before;
  if (!go) return;
  size_t n = std::strlen(text);
  while (n && text[n - 1] == ' ') text[--n] = '\0';
  std::snprintf(searchText, sizeof searchText, "%s", text);
  if (!n) return;
  TextList* l = e->list;
  gotoLine(l, e->cursorLine);
  int from = e->column + 1;
  for (;;) {
    char buffer[kMaxLineLength + 1];
    const int len = readLine(l, buffer, kMaxLineLength, 0, ReadTerminate);
    for (int i = from; i + int(n) <= len; ++i)
      if (std::memcmp(buffer + i, text, n) == 0) {
        const unsigned found = l->currentLine;
        if (!(l->markFlags & (MarkInProgress | MarkDone))) {
          l->markFlags = MarkFound;
          l->markStartLine = l->markEndLine = int16_t(found);
          l->markStartColumn = int16_t(i);
          l->markEndColumn = int16_t(i + int(n));
        }
        e->cursorLine = found;
        e->column = i;
        loadWorking(e);
        return;
      }
    from = 0;
    if (!nextLine(l)) break;
  }
  loadWorking(e);
  char quoted[40];
  std::snprintf(quoted, sizeof quoted, " \"%s\" ", text);
  box("Search", "String", quoted, "not found");
}

// F2: the whole text to the printer port, a failure told by the printer's own status.
void printCommand(Editor* e) {
  if (!confirmBox("Print", "Print text", "to standard printer ?", OkCancel)) return;
  const char* working[] = {"Now printing", "text", nullptr};
  messageBox("Print", working, nullptr, 0, StandingBox);
  const int status = printTextToPrinter(e->list, 0);
  messageBox(nullptr, nullptr, nullptr, 0, RemoveStandingBox);
  if (status <= 0) return;  // printed, or stopped with Esc
  const char* what = status == 1 ? "Printer out of paper" : status == 2 ? "Printer off line" : "Printer error";
  const char* lines[] = {"Error", what, "printing text", nullptr};
  messageBox("Print", lines, okButtons, 0, 0);
}

// ---- Editing ----

bool typeChar(Editor* e, int ch) {
  if (!editable(e)) return false;
  if (e->insert || e->column >= e->length) {
    if (e->length >= e->maxLineLength) return false;
    std::memmove(e->line + e->column + 1, e->line + e->column, size_t(e->length - e->column));
    ++e->length;
  }
  e->line[e->column++] = char(ch);
  e->line[e->length] = '\0';
  e->changed = true;
  if (!storeWorking(e)) return false;
  TextList* l = e->list;
  if (e->length >= e->maxLineLength) {
    gotoLine(l, e->cursorLine);
    l->cursorColumn = int16_t(e->column);
    if (wrapLine(l, e->maxLineLength)) {
      e->cursorLine = l->currentLine;
      e->column = l->cursorColumn;
      loadWorking(e);
    }
  }
  if (e->column >= e->maxLineLength) {
    gotoLine(l, e->cursorLine);
    if (e->cursorLine >= l->lineCount && !appendLine(l, "", 0, 0)) return false;
    moveTo(e, e->cursorLine + 1, 0);
  }
  return true;
}

bool splitLine(Editor* e) {
  TextList* l = e->list;
  if (!e->insert) {
    storeWorking(e);
    gotoLine(l, e->cursorLine);
    if (e->cursorLine >= l->lineCount && !appendLine(l, "", 0, 0)) return false;
    moveTo(e, e->cursorLine + 1, 0);
    return true;
  }
  if (!editable(e)) return false;
  storeWorking(e);
  gotoLine(l, e->cursorLine);
  if (!l->lineCount) {
    if (!appendLine(l, "", 0, 0)) return false;
  }
  if (!roomFor(l, unsigned(e->length - e->column)) ||
      !appendLine(l, e->line + e->column, e->length - e->column, 0))
    return false;
  gotoLine(l, e->cursorLine);
  if (!replaceLine(l, e->line, e->column, 0)) {
    nextLine(l);
    deleteLine(l);
    return false;
  }
  moveTo(e, e->cursorLine + 1, 0);
  return true;
}

// Joins line `line + 1` to the end of `line`; refused (silently) beyond the working line.
void joinLines(Editor* e, unsigned line) {
  TextList* l = e->list;
  storeWorking(e);
  if (line < 1 || line >= l->lineCount) return;
  gotoLine(l, line);
  char a[kMaxLineLength + 1], b[kMaxLineLength + 1];
  const int na = readLine(l, a, kMaxLineLength, 0, 0);
  nextLine(l);
  const int nb = readLine(l, b, kMaxLineLength, 0, 0);
  if (na + nb > EditLineMax) return;
  std::memcpy(a + na, b, size_t(nb));
  deleteLine(l);
  gotoLine(l, line);
  if (!replaceLine(l, a, na + nb, 0)) {
    // Put the second line back: nothing is lost.
    appendLine(l, b, nb, 0);
    noRoom();
  }
  moveTo(e, line, na);
}

void deleteRange(Editor* e, int from, int to) {
  if (!editable(e) || from >= to) return;
  std::memmove(e->line + from, e->line + to, size_t(e->length - to));
  e->length -= to - from;
  e->line[e->length] = '\0';
  e->column = from;
  e->changed = true;
}

void deleteCurrentLine(Editor* e) {
  TextList* l = e->list;
  storeWorking(e);
  gotoLine(l, e->cursorLine);
  const bool last = e->cursorLine >= l->lineCount;
  if (l->lineCount <= 1 || (last && e->length > 0)) {
    e->length = 0;
    e->line[0] = '\0';
    e->column = 0;
    e->changed = true;
    return;
  }
  deleteLine(l);
  moveTo(e, std::min<unsigned>(e->cursorLine, l->lineCount), 0);
}

int wordLeft(const Editor* e, int c) {
  while (c > 0 && !wordChar(e->line[c - 1])) --c;
  while (c > 0 && wordChar(e->line[c - 1])) --c;
  return c;
}
int wordEnd(const Editor* e, int c) {
  while (c < e->length && !wordChar(e->line[c])) ++c;
  while (c < e->length && wordChar(e->line[c])) ++c;
  return c;
}

// Ctrl-Right: the start of the next word, on a later line when this one has none.
void nextWord(Editor* e) {
  int c = e->column;
  while (c < e->length && wordChar(e->line[c])) ++c;
  while (c < e->length && !wordChar(e->line[c])) ++c;
  if (c < e->length || e->cursorLine >= e->list->lineCount) {
    e->column = c;
    return;
  }
  moveTo(e, e->cursorLine + 1, 0);
  while (e->column < e->length && !wordChar(e->line[e->column])) ++e->column;
}

void previousWord(Editor* e) {
  if (e->column == 0 && e->cursorLine > 1) {
    moveTo(e, e->cursorLine - 1, EditLineMax);
    e->column = e->length;
  }
  e->column = wordLeft(e, e->column);
}

// ---- Keys ----

// Movement keys; false when the key is none of them.
bool moveKey(Editor* e, int key) {
  TextList* l = e->list;
  const unsigned count = std::max<unsigned>(l->lineCount, 1);
  bool vertical = false;
  switch (key) {
    case KeyLeft:
      if (e->column > 0) --e->column;
      else if (e->cursorLine > 1) {
        moveTo(e, e->cursorLine - 1, EditLineMax);
        e->column = e->length;
      }
      break;
    case KeyRight:
      if (e->column < e->length) ++e->column;
      else if (e->cursorLine < count) moveTo(e, e->cursorLine + 1, 0);
      break;
    case KeyUp:
      vertical = true;
      if (e->cursorLine > 1) moveTo(e, e->cursorLine - 1, e->column);
      break;
    case KeyDown:
      vertical = true;
      if (e->cursorLine < count) moveTo(e, e->cursorLine + 1, e->column);
      break;
    case KeyPgUp:
      vertical = true;
      moveTo(e, e->cursorLine > unsigned(pageLength()) ? e->cursorLine - pageLength() : 1, e->column);
      break;
    case KeyPgDn:
      vertical = true;
      moveTo(e, std::min(count, e->cursorLine + pageLength()), e->column);
      break;
    case KeyHome: e->column = 0; break;
    case KeyEnd: e->column = e->length; break;
    case KeyCtrlLeft: previousWord(e); break;
    case KeyCtrlRight: nextWord(e); break;
    case KeyCtrlHome:
    case KeyCtrlPgUp:
      vertical = e->cursorLine != 1;
      moveTo(e, 1, 0);
      break;
    case KeyCtrlEnd:
    case KeyCtrlPgDn:
      vertical = e->cursorLine != count;
      moveTo(e, count, EditLineMax);
      break;
    default: return false;
  }
  followMark(e, vertical);
  return true;
}

// One key; false when it failed for want of room.
bool editKey(Editor* e, int key) {
  if (e->literalNext) {
    e->literalNext = false;
    return (key & 0xFF) ? typeChar(e, key & 0xFF) : true;
  }
  if ((key >= 32 && key <= 126) || key == KeyPound) return typeChar(e, key);
  if (moveKey(e, key)) return true;
  switch (key) {
    case KeyCtrlQ: e->literalNext = true; return true;
    case KeyEnter: return splitLine(e);
    case KeyBackspace:
      if (!editable(e)) return false;
      if (e->column == 0) joinLines(e, e->cursorLine - 1);
      else deleteRange(e, e->column - 1, e->column);
      return true;
    case KeyDel:
      if (!editable(e)) return false;
      if (e->column >= e->length) joinLines(e, e->cursorLine);
      else deleteRange(e, e->column, e->column + 1);
      return true;
    case KeyCtrlT: deleteRange(e, e->column, wordEnd(e, e->column)); return editable(e);
    case KeyCtrlBackspace: deleteRange(e, wordLeft(e, e->column), e->column); return editable(e);
    case KeyCtrlY: deleteCurrentLine(e); return true;
    case KeyCtrlK: deleteRange(e, e->column, e->length); return editable(e);
    case KeyCtrlC:
      if (e->column < e->length && editable(e)) {
        char& c = e->line[e->column];
        c = std::isupper(static_cast<unsigned char>(c)) ? char(std::tolower(static_cast<unsigned char>(c)))
                                                         : char(std::toupper(static_cast<unsigned char>(c)));
        e->changed = true;
        ++e->column;
      }
      return true;
    case KeyIns: e->insert = !e->insert; return true;
    case KeyF1:
      if (editorHelpHook) editorHelpHook(topicSlot());
      return true;
    case KeyF2: storeWorking(e); printCommand(e); return true;
    case KeyF6: return blockCommand(e);
    case KeyF7: searchCommand(e); return true;
    default: return true;  // unbound keys do nothing
  }
}

// ---- Drawing ----

void keepVisible(Editor* e) {
  const int columns = e->window->columns;
  if (e->cursorLine < e->topLine) e->topLine = e->cursorLine;
  if (e->cursorLine >= e->topLine + unsigned(e->textRows)) e->topLine = e->cursorLine - unsigned(e->textRows) + 1;
  if (e->column < e->firstColumn) e->firstColumn = std::max(0, e->column - columns / 4);
  if (e->column >= e->firstColumn + columns) e->firstColumn = e->column - columns + columns / 4 + 1;
}

void drawStatus(Editor* e) {
  TextList* l = e->list;
  char text[96];
  if (l->markFlags & MarkInProgress)
    std::snprintf(text, sizeof text, "Marking block");
  else
    std::snprintf(text, sizeof text, "Col %u - row %u   lines %u - bytes %u%s", unsigned(e->column + 1), e->cursorLine,
                  unsigned(l->lineCount), unsigned(l->usedBytes), e->insert ? "" : "   Overwrite");
  TextWindow* w = e->window;
  const int row = w->cursorRow;
  w->cursorRow = int16_t(w->rows - 1);
  if (e->textRows < w->rows) putRow(w, text, int(std::strlen(text)));
  w->cursorRow = int16_t(row);
  std::snprintf(e->status, sizeof e->status, "%s", text);
}

void draw(Editor* e) {
  TextWindow* w = e->window;
  TextList* l = e->list;
  storeWorking(e);
  keepVisible(e);
  uint8_t cells[2 * 256];
  const int columns = std::min<int>(w->columns, 256);
  for (int r = 0; r < e->textRows; ++r) {
    w->cursorRow = int16_t(r);
    const unsigned n = e->topLine + unsigned(r);
    if (n > l->lineCount || !gotoLine(l, n)) {
      putRow(w, nullptr, 0);
      continue;
    }
    const int count = readLineCells(l, cells, columns, e->firstColumn, 0, w->normalAttribute, w->highlightAttribute);
    putRowCells(w, cells, count);
  }
  drawStatus(e);
  refreshWindow(w);
  gotoLine(l, e->cursorLine);
  w->cursorRow = int16_t(e->cursorLine - e->topLine);
  w->cursorColumn = int16_t(e->column - e->firstColumn);
  showTextCursor(w);
}

// The function-key menu: one row of eleven entries at a time; the first shows the next row
// (normal, Shift, Ctrl, Alt), the others are F1 to F10 of that row. Answers the chosen key or 0.
int functionKeyMenu(const Editor* e) {
  static const char* const labels[4][11] = {
      {"Nrm>", "Help", "Save", "Shel", "", "Mc ?", "Mark", "Srch", "SRCH", "Opts", "Drop"},
      {"Shf>", "", "Sv ?", "Rept", "", "", "", "SrNx", "", "", ""},
      {"Ctl>", "", "Dump", "ShEd", "", "McEd", "", "RgNx", "", "", ""},
      {"Alt>", "Debg", "", "SHEL", "", "Macr", "MARK", "RgEd", "REGL", "Wind", ""},
  };
  // F1 of each row: 3B00h, Shift 5400h, Ctrl 5E00h, Alt 6800h; F2..F10 follow at 100h steps.
  static const int firstKey[4] = {0x3B00, 0x5400, 0x5E00, 0x6800};
  constexpr int entryWidth = 5;
  const TextWindow* host = e->window;
  const int row = std::min<int>(host->row + host->rows, textRows - 1);
  TextWindow* w = createTextWindow(row, host->column, 11 * entryWidth, 1, WindowSingleBorder);
  if (!w || !openTextWindow(w)) {
    closeTextWindow(w);
    return 0;
  }
  drawWindowFrame(w);
  int shown = 0, answer = 0;
  for (;;) {
    char text[11 * entryWidth + 1];
    for (int i = 0; i < 11; ++i) std::snprintf(text + i * entryWidth, entryWidth + 1, "%-5s", labels[shown][i]);
    w->cursorRow = 0;
    putRow(w, text, 11 * entryWidth);
    refreshWindow(w);
    const int event = waitEvent();
    if (event != ClickEvent) break;  // a key closes the menu
    if (windowHit(w) != 1) break;
    const int entry = (hitColumn - w->border) / entryWidth;
    if (entry == 0) {
      shown = (shown + 1) % 4;
      continue;
    }
    if (entry >= 1 && entry <= 10 && *labels[shown][entry]) {
      answer = firstKey[shown] + 0x100 * (entry - 1);
      break;
    }
  }
  closeTextWindow(w);
  return answer;
}

// A click: a key it stands for, -1 to end the run, 0 when it was taken (the cursor moved).
int clickKey(Editor* e) {
  const int zone = windowHit(e->window);
  switch (zone) {
    case 1: {
      const int row = hitRow, column = hitColumn - e->window->border;
      // The status row is the function-key bar.
      if (row == e->textRows && e->textRows < e->window->rows) return functionKeyMenu(e);
      if (row >= 0 && row < e->textRows) {
        const unsigned line = e->topLine + unsigned(row);
        if (line <= e->list->lineCount) {
          moveTo(e, line, e->firstColumn + std::max(0, column));
          followMark(e, true);
        }
      }
      return 0;
    }
    case 2: return KeyUp;
    case 3: return KeyDown;
    case 7: return KeyF1;
    default: return (e->flags & EditOutsideEnds) ? -1 : 0;
  }
}

}  // namespace

Editor* openEditor(TextList* list, int row, int column, int width, int height, int maxLineLength, const char* topic,
                   unsigned flags) {
  if (!list) return nullptr;
  auto* e = new (std::nothrow) Editor{};
  if (!e) {
    box("Edit", "No memory", "for buffer");
    return nullptr;
  }
  const uint32_t windowFlags = (flags & EditNoBorder) ? 0u : uint32_t(WindowSingleBorder);
  e->window = createTextWindow(row, column, std::max(width, 8), std::max(height, 2), windowFlags);
  const uint16_t style = windowStyle;
  if (flags & EditNoBackground) windowStyle |= 0x04;
  const bool opened = e->window && openTextWindow(e->window);
  windowStyle = style;
  if (!opened) {
    closeTextWindow(e->window);
    delete e;
    box("Edit", "No memory", "for window");
    return nullptr;
  }
  e->list = list;
  e->flags = flags;
  e->maxLineLength = (maxLineLength <= 0 || maxLineLength > EditLineMax) ? EditLineMax : maxLineLength;
  e->topic = topic;
  e->textRows = std::max(1, e->window->rows - 1);
  e->cursorLine = list->currentLine ? list->currentLine : 1;
  e->column = 0;
  std::snprintf(e->title, sizeof e->title, "%s", list->name);
  loadWorking(e);
  if (!(flags & EditNoBorder)) {
    drawWindowFrame(e->window);
    drawTitle(e->window, e->title, TitleAbove);
  }
  draw(e);
  return e;
}

int runEditor(Editor* e, int firstKey) {
  if (!e) return KeyEsc;
  e->savedTopic = topicSlot();
  topicSlot() = e->topic && *e->topic ? e->topic : "Editing keys";
  if (!e->topic || !*e->topic) e->topic = "Editing keys";
  int event = 0;
  for (;;) {
    draw(e);
    int key = firstKey;
    firstKey = 0;
    if (!key) key = waitEvent();
    event = key;
    if (key == ClickEvent) {
      const int k = clickKey(e);
      if (k < 0) break;
      if (k == 0) continue;
      key = k;
    }
    // A found string stays highlighted until the next key.
    if (e->list->markFlags == MarkFound) e->list->markFlags = 0;
    if (!e->literalNext && (key == KeyEsc || key == KeyF10)) {
      if (e->list->markFlags & MarkInProgress) {
        e->list->markFlags = 0;
        restoreTopic(e);
        continue;
      }
      event = KeyEsc;
      break;
    }
    if (!editKey(e, key)) noRoom();
    if (!storeWorking(e)) noRoom();
  }
  storeWorking(e);
  e->list->cursorColumn = int16_t(e->column);
  e->list->viewOffset = int16_t(e->topLine);
  gotoLine(e->list, e->cursorLine);
  hideTextCursor();
  topicSlot() = e->savedTopic;
  return event;
}

void editorGotoLine(Editor* e, unsigned line) {
  if (!e) return;
  moveTo(e, line, 0);
  if (e->cursorLine < e->topLine || e->cursorLine >= e->topLine + unsigned(e->textRows)) e->topLine = e->cursorLine;
}

void redrawEditor(Editor* e) {
  if (!e) return;
  draw(e);
  hideTextCursor();
}

void closeEditor(Editor*& e) {
  if (!e) return;
  storeWorking(e);
  destroyTextList(e->block);
  gotoLine(e->list, e->cursorLine);
  closeTextWindow(e->window);
  delete e;
  e = nullptr;
}

int editText(TextList* list, const char* topic, int column, int row, int width, int height, int maxLineLength,
             unsigned flags) {
  Editor* e = openEditor(list, row, column, width, height, maxLineLength, topic, flags & ~unsigned(EditViewOnly));
  if (!e) return 0;
  if (flags & EditViewOnly) {
    TextWindow* w = e->window;
    w->cursorRow = int16_t(w->rows - 1);
    putRow(w, "Press any key", 13);
    refreshWindow(w);
    hideTextCursor();
    waitEvent();
  } else {
    runEditor(e, 0);
  }
  closeEditor(e);
  return 1;
}

int editTextDefault(TextList* list, const char* topic) { return editText(list, topic, 5, 10, 60, 12, 1024, 0); }

unsigned textListSizeFor(const char* path, unsigned minimum, unsigned spare) {
  pc::DosServices& dos = pc::machine().dos();
  const int h = path ? dos.open(path, pc::OpenRead) : -1;
  if (h < 0) return 0;
  uint8_t chunk[4096];
  uint64_t bytes = 0, lines = 1;
  for (;;) {
    const int32_t got = dos.read(h, chunk, sizeof chunk);
    if (got <= 0) break;
    bytes += uint64_t(got);
    for (int32_t i = 0; i < got; ++i) lines += chunk[i] == '\n' || chunk[i] == '\r';
  }
  dos.close(h);
  // Each line costs its node header; the arena's first node and the appended empty line too.
  const uint64_t need = bytes + kNodeHeader * (lines + 2) + 16 + spare;
  if (bytes + kNodeHeader * (lines + 2) + 16 > 0xFFFE) return 0;
  return unsigned(std::clamp<uint64_t>(need, minimum, 0xFFFE));
}

void attachEditorToFrame() {
  frameEditor.open = [](TextList* list, int row, int column, int width, int height, int maxLineLength,
                        const char* topic, unsigned flags) -> void* {
    return openEditor(list, row, column, width, height, maxLineLength, topic, flags);
  };
  frameEditor.run = [](void* editor, int firstKey) { return runEditor(static_cast<Editor*>(editor), firstKey); };
  frameEditor.gotoLine = [](void* editor, unsigned line) { editorGotoLine(static_cast<Editor*>(editor), line); };
  frameEditor.redraw = [](void* editor) { redrawEditor(static_cast<Editor*>(editor)); };
  frameEditor.close = [](void* editor) {
    auto* e = static_cast<Editor*>(editor);
    closeEditor(e);
  };
}
