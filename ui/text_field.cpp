// One-line text fields: the editing keys on a row of cells (insert and overwrite, word deletes,
// the number step keys, the Ctrl-W paste buffer, the Ctrl-Q quote) and their drawing through a
// one-row text window.
#include "ui/text_field.h"

#include <cctype>
#include <cstring>
#include <new>

#include "display/input.h"
#include "ui/event.h"
#include "ui/text_window.h"

char pasteBuffer[kPasteMax + 1];
const char* pasteRead = nullptr;

namespace {

constexpr int CtrlK = 0x0B, CtrlQ = 0x11, CtrlT = 0x14, CtrlW = 0x17, CtrlY = 0x19;
constexpr int CtrlBackspace = 0x7F, Pound = 0x9C;
constexpr int KeyCtrlLeft = 0x7300, KeyCtrlRight = 0x7400;

bool isWord(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
int lastColumn(const TextField* f) { return f->capacity - 1; }
int endColumn(const TextField* f) { return f->length < lastColumn(f) ? f->length : lastColumn(f); }

// Removes cells [from, to) and closes the gap with spaces at the end.
void removeCells(TextField* f, int from, int to) {
  if (to > f->length) to = f->length;
  if (from >= to) return;
  std::memmove(f->text + from, f->text + to, size_t(f->capacity - to));
  std::memset(f->text + f->capacity - (to - from), ' ', size_t(to - from));
  f->length = int16_t(f->length - (to - from));
  f->modified = true;
}

void clearCells(TextField* f) {
  std::memset(f->text, ' ', size_t(f->capacity));
  if (f->length) f->modified = true;
  f->length = 0;
  f->cursor = 0;
}

void typeChar(TextField* f, char c, unsigned flags) {
  int at = f->cursor;
  if (flags & FieldInsert) {
    std::memmove(f->text + at + 1, f->text + at, size_t(f->capacity - at - 1));
    if (f->length < f->capacity) ++f->length;
  } else if (at >= f->length) {
    f->length = int16_t(at + 1);
  }
  f->text[at] = c;
  if (f->cursor < lastColumn(f)) ++f->cursor;
  f->modified = true;
}

// Up: the number that ends at the cursor goes up by one. A carry that runs out of digits writes
// 1 into the space there, or makes room for the 1 when the digits reach the field's start or a
// non-digit; with no room the number is left alone rather than wrapping to zeros.
bool stepUp(TextField* f) {
  int at = f->cursor;
  if (at >= f->length || !isDigit(f->text[at])) return false;
  int p = at;
  while (p >= 0 && f->text[p] == '9') --p;
  if (p >= 0 && isDigit(f->text[p])) {
    ++f->text[p];
  } else if (p >= 0 && f->text[p] == ' ') {
    f->text[p] = '1';
  } else {
    if (f->length >= f->capacity) return false;
    int start = p + 1;
    std::memmove(f->text + start + 1, f->text + start, size_t(f->capacity - start - 1));
    f->text[start] = '1';
    ++f->length;
    ++at;
    p = start;
    f->cursor = int16_t(at);
  }
  for (int q = p + 1; q <= at; ++q) f->text[q] = '0';
  f->modified = true;
  return true;
}

// Down: the number that ends at the cursor goes down by one; a number that is all zeros stays.
bool stepDown(TextField* f) {
  int at = f->cursor;
  if (at >= f->length || !isDigit(f->text[at])) return false;
  int p = at;
  while (p >= 0 && f->text[p] == '0') --p;
  if (p < 0 || !isDigit(f->text[p])) return false;
  --f->text[p];
  for (int q = p + 1; q <= at; ++q) f->text[q] = '9';
  f->modified = true;
  return true;
}

void pasteKey(TextField* f, unsigned flags) {
  if (!pasteRead) {
    int p = f->cursor;
    while (p < f->length && f->text[p] == ' ') ++p;
    int n = 0;
    while (p < f->length && n < kPasteMax) pasteBuffer[n++] = f->text[p++];
    pasteBuffer[n] = 0;
    pasteRead = pasteBuffer;
    return;
  }
  for (; *pasteRead; ++pasteRead) typeChar(f, *pasteRead, flags);
  pasteRead = nullptr;
}

int previousWordStart(const TextField* f) {
  int p = f->cursor;
  while (p > 0 && !isWord(f->text[p - 1])) --p;
  while (p > 0 && isWord(f->text[p - 1])) --p;
  return p;
}

int nextWordStart(const TextField* f) {
  int p = f->cursor;
  while (p < f->length && isWord(f->text[p])) ++p;
  while (p < f->length && !isWord(f->text[p])) ++p;
  return p < lastColumn(f) ? p : lastColumn(f);
}

}  // namespace

TextField* createTextField(const char* text, int row, int column, int width, unsigned flags, unsigned style,
                           int capacity) {
  if (width < 1 || width > 255) return nullptr;
  if (capacity < width) capacity = width;
  if (capacity > kFieldCapacityMax) return nullptr;
  auto* f = new (std::nothrow) TextField{};
  if (!f) return nullptr;
  f->row = int16_t(row);
  f->column = int16_t(column);
  f->width = int16_t(width);
  f->capacity = int16_t(capacity);
  f->window = createTextWindow(row, column, width, 1, style);
  if (!f->window) {
    delete f;
    return nullptr;
  }
  f->normalAttribute = f->window->normalAttribute;
  setFieldText(f, text);
  f->modified = false;
  f->cursor = int16_t((flags & FieldCursorAtEnd) ? endColumn(f) : 0);
  return f;
}

void destroyTextField(TextField*& f) {
  if (!f) return;
  closeTextWindow(f->window);
  delete f;
  f = nullptr;
}

void setFieldText(TextField* f, const char* text) {
  if (!f) return;
  if (!text) text = "";
  size_t n = strnlen(text, size_t(f->capacity));
  std::memset(f->text, ' ', size_t(f->capacity));
  std::memcpy(f->text, text, n);
  f->length = int16_t(n);
  if (f->cursor > endColumn(f)) f->cursor = int16_t(endColumn(f));
  f->modified = true;
}

int getFieldText(const TextField* f, char* buffer) {
  if (!f || !buffer) return 0;
  std::memcpy(buffer, f->text, size_t(f->length));
  buffer[f->length] = 0;
  return f->length;
}

bool fieldKey(TextField* f, int key, unsigned flags) {
  if (!f) return false;
  bool handled = true;
  if ((key >= 0x20 && key <= 0x7E) || key == Pound) {
    if (flags & FieldClearFirst) clearCells(f);
    typeChar(f, char(key), flags);
  } else {
    switch (key) {
      case KeyBackspace:
        if (f->cursor > 0 && f->cursor <= f->length) {
          removeCells(f, f->cursor - 1, f->cursor);
          --f->cursor;
        } else {
          handled = false;
        }
        break;
      case KeyDel: removeCells(f, f->cursor, f->cursor + 1); break;
      case CtrlK:
        if (f->cursor < f->length) {
          std::memset(f->text + f->cursor, ' ', size_t(f->length - f->cursor));
          f->length = f->cursor;
          f->modified = true;
        }
        break;
      case CtrlY: clearCells(f); break;
      case CtrlT: {
        int p = f->cursor;
        while (p < f->length && !isWord(f->text[p])) ++p;
        while (p < f->length && isWord(f->text[p])) ++p;
        removeCells(f, f->cursor, p);
        break;
      }
      case CtrlBackspace: {
        int p = previousWordStart(f);
        int end = f->cursor < f->length ? f->cursor : f->length;
        if (p < end) {
          removeCells(f, p, end);
          f->cursor = int16_t(p);
        }
        break;
      }
      case CtrlW: pasteKey(f, flags); break;
      case CtrlQ:
        if (flags & FieldQuote) {
          int next = waitEvent();
          typeChar(f, char(next < 0x100 ? next : next >> 8), flags);
        } else {
          handled = false;
        }
        break;
      case KeyHome: f->cursor = 0; break;
      case KeyEnd: f->cursor = int16_t(endColumn(f)); break;
      case KeyLeft:
        if (f->cursor > 0) --f->cursor;
        break;
      case KeyRight:
        if (f->cursor < endColumn(f)) ++f->cursor;
        break;
      case KeyCtrlLeft: f->cursor = int16_t(previousWordStart(f)); break;
      case KeyCtrlRight: f->cursor = int16_t(nextWordStart(f)); break;
      case KeyUp: stepUp(f); break;
      case KeyDown: stepDown(f); break;
      default: handled = false; break;
    }
  }
  drawTextField(f);
  return handled;
}

void drawTextField(TextField* f) {
  if (!f || !f->window) return;
  TextWindow* w = f->window;
  // Scroll only as far as it takes to show the cursor.
  if (f->cursor < f->shown) f->shown = f->cursor;
  if (f->cursor >= f->shown + f->width) f->shown = int16_t(f->cursor - f->width + 1);
  w->cursorRow = 0;
  putRow(w, f->text + f->shown, f->width);
  w->cursorColumn = f->cursor - f->shown;
  refreshWindow(w);
  showTextCursor(w);
}
