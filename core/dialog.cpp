// Command parameter dialogs: reading the section lines, the layout of the controls, the dialog
// itself (sliders, button sets, spin fields, "Help", "Go", "Store", moving it about) and the
// write-through of the settings commands to the global options they mirror.
#include "core/dialog.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/board.h"
#include "core/command_table.h"
#include "core/desktop.h"
#include "core/execute.h"
#include "core/menu_bar.h"
#include "core/menu_file.h"
#include "display/draw.h"
#include "display/input.h"
#include "display/row_painter.h"
#include "display/screen_modes.h"
#include "display/text.h"
#include "ops/op_context.h"
#include "platform/clock.h"
#include "platform/machine.h"
#include "store/image.h"
#include "ui/event.h"
#include "ui/message_box.h"
#include "ui/panel.h"
#include "ui/slider.h"
#include "ui/text_list.h"

int16_t dialogMatrix[MaxMatrixFields] = {};
bool dialogPlaced = false;
int16_t dialogX = 0, dialogY = 0;
SettingValues settings;

// ---- Reading the section lines ----

namespace {

// A decimal number followed by a blank or the end; advances p past it and the blank.
bool takeNumber(const char*& p, const char* end, int& value) {
  const char* q = p;
  bool negative = false;
  if (q < end && (*q == '-' || *q == '+')) negative = *q++ == '-';
  if (q >= end || *q < '0' || *q > '9') return false;
  long v = 0;
  while (q < end && *q >= '0' && *q <= '9') {
    v = v * 10 + (*q++ - '0');
    if (v > 32767) v = 32767;
  }
  if (q < end && *q != ' ') return false;
  value = int(negative ? -v : v);
  p = q < end ? q + 1 : q;
  return true;
}

bool takeWord(const char*& p, const char* end, const char* word) {
  size_t n = std::strlen(word);
  if (size_t(end - p) < n || std::memcmp(p, word, n) != 0) return false;
  if (p + n < end && p[n] != ' ') return false;
  p += n;
  if (p < end) ++p;
  return true;
}

void copyText(char* out, int size, const char* from, const char* end) {
  int n = int(std::min<ptrdiff_t>(end - from, size - 1));
  if (n < 0) n = 0;
  std::memcpy(out, from, size_t(n));
  out[n] = 0;
}

}  // namespace

void parseDialogLine(const char* text, int length, DialogLine& line) {
  line = DialogLine{};
  const char* p = text;
  const char* end = text + std::max(length, 0);
  copyText(line.text, DialogTextSize, text, end);
  int a = 0, b = 0;
  if (takeWord(p, end, "Defaults")) {
    // One to four numbers and nothing else; anything more makes it a caption after all.
    int16_t values[CommandParamCount] = {};
    int count = 0;
    while (p < end && count < CommandParamCount && takeNumber(p, end, a)) values[count++] = int16_t(a);
    if (count == 0 || p < end) return;
    line.kind = ControlStartValues;
    std::memcpy(line.startValues, values, sizeof values);
    return;
  }
  if (takeWord(p, end, "Slider")) {
    if (takeNumber(p, end, a) && takeNumber(p, end, b) && a <= b) {
      line.kind = ControlSlider;
      line.minimum = int16_t(a);
      line.maximum = int16_t(b);
      copyText(line.text, DialogTextSize, p, end);
    }
    return;
  }
  if (!takeWord(p, end, "Button set")) return;
  const bool oneOf = takeWord(p, end, "one");
  if (oneOf || takeWord(p, end, "any")) {
    int rows = 1;
    if (end - p >= 2 && p[0] == 'r' && p[1] >= '2' && p[1] <= '9' && (end - p == 2 || p[2] == ' ')) {
      rows = p[1] - '0';
      p += end - p == 2 ? 2 : 3;
    }
    // Labels run to the end of the line, separated by commas; blanks belong to the labels.
    int count = 0;
    const char* start = p;
    for (const char* q = p; count < MaxSetButtons; ++q) {
      if (q == end || *q == ',') {
        if (q > start || q < end) copyText(line.labels[count++], ButtonLabelSize, start, q);
        if (q == end) break;
        start = q + 1;
      }
    }
    if (count == 0 || (count == 1 && line.labels[0][0] == 0)) return;
    line.kind = oneOf ? ControlOneOf : ControlAnyOf;
    line.rows = int16_t(std::min(rows, count));
    line.labelCount = int16_t(count);
    return;
  }
  const bool number = takeWord(p, end, "number");
  if (!number && !takeWord(p, end, "matrix")) return;
  int count = 0, columns = 0;
  if (!takeNumber(p, end, count) || !takeNumber(p, end, columns)) return;
  // The word after count and columns is read and not otherwise used.
  while (p < end && *p != ' ') ++p;
  if (p < end) ++p;
  if (!takeNumber(p, end, a) || !takeNumber(p, end, b) || a > b) return;
  if (count < 1 || columns < 1) return;
  line.kind = number ? ControlNumber : ControlMatrix;
  line.count = int16_t(std::min(count, number ? 1 : MaxMatrixFields));
  line.columns = int16_t(std::min<int>(columns, line.count));
  line.minimum = int16_t(a);
  line.maximum = int16_t(b);
}

// ---- Layout ----

DialogMetrics dialogMetrics(int screenWidth) {
  if (screenWidth == 320) return {8, 10, 18, 14, 12, 16, 8};
  return {10, 18, 30, 30, 24, 22, 14};
}

int dialogWidth(int screenWidth) {
  switch (screenWidth) {
    case 320: return 310;
    case 800: return 380;
    case 1024: return 400;
    default: return 360;
  }
}

namespace {

template <typename Visit>
void forEachBodyLine(TextList* body, Visit visit) {
  if (!body || (body->listFlags & ListMovedOut) || !firstLine(body)) return;
  do {
    DialogLine line;
    parseDialogLine(body->currentText, body->currentLength, line);
    visit(line);
  } while (nextLine(body));
}

// What a spin or matrix set occupies when built: its rows of fields and 5 pixels.
int spinAdvance(const DialogLine& line, const DialogMetrics& m) {
  return (line.count + line.columns - 1) / line.columns * m.furtherRow + 5;
}

// Further rows of buttons lie 24 pixels apart; the small mode's metrics leave less room than
// that, so a set there takes at least what its rows cover.
int setAdvance(const DialogLine& line, const DialogMetrics& m) {
  return std::max(m.firstRow + (line.rows - 1) * m.furtherRow, 17 + (line.rows - 1) * 24 + 2);
}

int lineHeight(const DialogLine& line, const DialogMetrics& m) {
  switch (line.kind) {
    case ControlSlider: return m.slider;
    case ControlOneOf:
    case ControlAnyOf: return setAdvance(line, m);
    case ControlNumber: return m.firstRow;
    case ControlMatrix:
      // Never less than the rows it is built with, so that the bottom buttons stay inside.
      return std::max(line.count * 17 / line.columns + m.firstRow, spinAdvance(line, m));
    case ControlStartValues: return 0;
    default: return m.caption;
  }
}

ControlRect rect(int x, int y, int w, int h) { return {int16_t(x), int16_t(y), int16_t(w), int16_t(h)}; }

int clampValue(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

}  // namespace

int measureDialog(TextList* body, int screenWidth) {
  const DialogMetrics m = dialogMetrics(screenWidth);
  int height = m.topMargin;
  forEachBodyLine(body, [&](const DialogLine& line) { height += lineHeight(line, m); });
  return height + m.bottomMargin;
}

void layoutDialog(TextList* body, const CommandEntry& entry, int screenWidth, int x, int y,
                  DialogLayout& layout) {
  const DialogMetrics m = dialogMetrics(screenWidth);
  const int W = dialogWidth(screenWidth);
  layout.x = int16_t(x);
  layout.y = int16_t(y);
  layout.width = int16_t(W);
  layout.height = int16_t(measureDialog(body, screenWidth));
  layout.controlCount = 0;
  int top = y + m.topMargin;
  int nextSlot = 0;
  forEachBodyLine(body, [&](const DialogLine& line) {
    if (line.kind == ControlStartValues || layout.controlCount == MaxDialogControls) return;
    DialogControl& c = layout.controls[layout.controlCount++];
    c = DialogControl{};
    c.line = line;
    if (line.kind != ControlCaption && line.kind != ControlMatrix) {
      c.slot = int16_t(nextSlot < CommandParamCount ? nextSlot : -1);
      ++nextSlot;
      c.value = c.slot >= 0 ? entry.params[c.slot] : 0;
    }
    switch (line.kind) {
      case ControlCaption: {
        int len = std::min<int>(int(std::strlen(line.text)), W / 8);
        c.line.text[len] = 0;
        c.area = rect(x + (W - 8 * len) / 2, top, 8 * len, m.fontHeight);
        top += m.caption;
        break;
      }
      case ControlSlider: {
        int w = clampValue(int(std::strlen(line.text)) * 8 + 10, 160, W - 10);
        c.area = rect(x + (W - w) / 2, top, w, 23);
        top += m.slider;
        break;
      }
      case ControlOneOf:
      case ControlAnyOf: {
        const int perRow = (line.labelCount + line.rows - 1) / line.rows;
        c.buttonCount = line.labelCount;
        for (int first = 0, row = 0; first < line.labelCount; first += perRow, ++row) {
          const int last = std::min<int>(first + perRow, line.labelCount);
          int sum = 0;
          for (int i = first; i < last; ++i) sum += (int(std::strlen(line.labels[i])) + 1) * 8;
          const int k = last - first;
          const int gap = clampValue((W - sum) / (k + 1), 0, 20);
          int bx = x + (W - (sum + gap * (k - 1))) / 2;
          const int by = top + row * (7 + 17);
          for (int i = first; i < last; ++i) {
            const int bw = (int(std::strlen(line.labels[i])) + 1) * 8;
            c.buttons[i] = rect(bx, by, bw, 17);
            bx += bw + gap;
          }
        }
        c.area = rect(x, top, W, 17 + (line.rows - 1) * 24);
        top += setAdvance(line, m);
        break;
      }
      case ControlStartValues: break;
      case ControlNumber:
      case ControlMatrix: {
        constexpr int kFieldWidth = 40, kFieldGap = 8;
        const int rowWidth = line.columns * kFieldWidth + (line.columns - 1) * kFieldGap;
        const int left = x + (W - rowWidth) / 2;
        c.buttonCount = int16_t(std::min<int>(line.count, MaxSetButtons));
        for (int i = 0; i < line.count && i < MaxSetButtons; ++i)
          c.buttons[i] = rect(left + (i % line.columns) * (kFieldWidth + kFieldGap),
                              top + (i / line.columns) * m.furtherRow, kFieldWidth, 17);
        c.area = rect(left, top, rowWidth, (line.count + line.columns - 1) / line.columns * m.furtherRow);
        top += spinAdvance(line, m);
        break;
      }
    }
  });
  const int h = m.fontHeight + 3;
  layout.hasStore = !(entry.execFlags & NoStoreButton);
  if (layout.hasStore) {
    const int g = (W - 160) / 4;
    layout.help = rect(x + g, top, 55, h);
    layout.go = rect(layout.help.x + 55 + g, top, 40, h);
    layout.store = rect(layout.go.x + 40 + g, top, 70, h);
  } else {
    const int g = (W - 95) / 3;
    layout.help = rect(x + g, top, 55, h);
    layout.go = rect(layout.help.x + 55 + g, top, 40, h);
    layout.store = ControlRect{};
  }
}

// ---- Ranges and start values ----

void parameterRangesOf(TextList* body, ParameterRanges& ranges) {
  ranges = ParameterRanges{};
  int nextSlot = 0;
  // The slots are given out as the dialog gives them: every slider and set in order.
  forEachBodyLine(body, [&](const DialogLine& line) {
    int lo = 0, hi = 0;
    switch (line.kind) {
      case ControlStartValues:
        std::memcpy(ranges.startValues, line.startValues, sizeof ranges.startValues);
        ranges.hasStartValues = true;
        return;
      case ControlCaption:
      case ControlMatrix: return;
      case ControlSlider:
      case ControlNumber:
        lo = line.minimum;
        hi = line.maximum;
        break;
      case ControlOneOf: hi = line.labelCount - 1; break;
      case ControlAnyOf: hi = int((1u << std::min<int>(line.labelCount, 15)) - 1); break;
    }
    if (nextSlot < CommandParamCount) {
      ranges.bound[nextSlot] = true;
      ranges.minimum[nextSlot] = int16_t(lo);
      ranges.maximum[nextSlot] = int16_t(hi);
    }
    ++nextSlot;
  });
}

bool parameterRanges(const char* name, ParameterRanges& ranges) {
  ranges = ParameterRanges{};
  if (!menuText) return false;
  // A caller that brought the menu text in for many lookups keeps it in.
  const bool wasIn = !(menuText->listFlags & ListMovedOut);
  if (!menuTextIn()) return false;
  MenuSection section;
  const bool found = extractSection(menuText, name, section) == SectionFound;
  if (found) parameterRangesOf(section.body, ranges);
  freeSection(section);
  if (!wasIn) menuTextOut();
  return found;
}

bool clampParameters(int16_t* params, const ParameterRanges& ranges) {
  bool changed = false;
  for (int i = 0; i < CommandParamCount; ++i) {
    if (!ranges.bound[i]) continue;
    const int16_t v = int16_t(clampValue(params[i], ranges.minimum[i], ranges.maximum[i]));
    changed = changed || v != params[i];
    params[i] = v;
  }
  return changed;
}

void setStartParameters() {
  const bool wasIn = menuText && !(menuText->listFlags & ListMovedOut);
  const bool in = menuTextIn();
  for (int i = 0; i < commandTable.commandCount && in; ++i) {
    CommandEntry& row = commandTable.rows[i];
    if (!row.handler || (row.menuFlags & GroupHeading)) continue;
    ParameterRanges ranges;
    if (!parameterRanges(row.name, ranges)) continue;
    readSettings(row);
    if (ranges.hasStartValues) std::memcpy(row.params, ranges.startValues, sizeof row.params);
    clampParameters(row.params, ranges);
    applySettings(row);
  }
  if (!wasIn) menuTextOut();
}

// ---- Settings ----

namespace {

bool named(const CommandEntry& entry, const char* name) {
  return std::strncmp(entry.name, name, CommandNameSize) == 0;
}

void setOption(uint16_t bit, bool on) { optionFlags = on ? uint16_t(optionFlags | bit) : uint16_t(optionFlags & ~bit); }

}  // namespace

void applySettings(CommandEntry& entry) {
  int16_t* p = entry.params;
  if (named(entry, "Set-up")) {
    boardBackground = uint8_t(p[0]);
    ditherDisplay = p[1] ? 2 : 0;
    outlineColour = uint8_t(p[2]);
    boardDisplayFlags = uint16_t(clampValue(p[3], 0, 3));
  } else if (named(entry, "Save")) {
    settings.defaultSaveFormat = int16_t(clampValue(p[0], 0, 4));
  } else if (named(entry, "Mask")) {
    maskOutside = p[0] ? 1 : 0;
  } else if (named(entry, "Undo")) {
    setOption(UndoOn, p[0] == 1);
    if (p[0] != 1) destroyUndoImage();
  } else if (named(entry, "Auto-aspect")) {
    setOption(AutoAspectOn, p[0] == 1);
  } else if (named(entry, "Focus")) {
    settings.focusShape = p[0];
    settings.focusWidth = int16_t(clampValue(p[1], 1, 100));
    settings.focusSlope = int16_t(clampValue(p[2], 0, 6));
  } else if (named(entry, "Zoom")) {
    // The board's positions follow when the Zoom command itself runs.
    board.zoom = int16_t(1 << clampValue(p[0], 0, 4));
  } else if (named(entry, "Transparent")) {
    if (p[0] > 2) {
      settings.transparentMode = 2;
      p[0] = 0;
    } else {
      settings.transparentMode = int16_t(p[0] < 0 ? 0 : p[0]);
    }
  } else if (named(entry, "Grid")) {
    setOption(GridOn, p[0] == 1);
    settings.gridSpacing = int16_t(16 << clampValue(p[1], 0, 4));
    settings.gridColour = int16_t(uint8_t(p[2]));
  }
}

void readSettings(CommandEntry& entry) {
  int16_t* p = entry.params;
  if (named(entry, "Set-up")) {
    p[0] = boardBackground;
    p[1] = ditherDisplay ? 2 : 0;
    p[2] = outlineColour;
    p[3] = int16_t(boardDisplayFlags);
  } else if (named(entry, "Save")) {
    p[0] = settings.defaultSaveFormat;
  } else if (named(entry, "Mask")) {
    p[0] = maskOutside;
  } else if (named(entry, "Undo")) {
    p[0] = (optionFlags & UndoOn) ? 1 : 0;
  } else if (named(entry, "Auto-aspect")) {
    p[0] = (optionFlags & AutoAspectOn) ? 1 : 0;
  } else if (named(entry, "Focus")) {
    p[0] = settings.focusShape;
    p[1] = settings.focusWidth;
    p[2] = settings.focusSlope;
  } else if (named(entry, "Zoom")) {
    int z = 0;
    while (z < 4 && (1 << z) < board.zoom) ++z;
    p[0] = int16_t(z);
  } else if (named(entry, "Transparent")) {
    p[0] = settings.transparentMode;
  } else if (named(entry, "Grid")) {
    p[0] = (optionFlags & GridOn) ? 1 : 0;
    int s = 0;
    while (s < 4 && (16 << s) < settings.gridSpacing) ++s;
    p[1] = int16_t(s);
    p[2] = settings.gridColour;
  }
}

int16_t setupCommand(CommandEntry& entry, int) {
  applySettings(entry);
  if (!desktop.built) return NothingChanged;
  eraseOverlays();
  if (!redrawBoard()) showDisplayError();
  return BoardRedrawn;
}

int16_t layoutCommand(CommandEntry& entry, int) {
  applySettings(entry);
  return NothingChanged;
}

int16_t autoAspectCommand(CommandEntry& entry, int) {
  applySettings(entry);
  return NothingChanged;
}

int16_t transparentCommand(CommandEntry& entry, int) {
  applySettings(entry);
  return NothingChanged;
}

// ---- The dialog on the screen ----

namespace {

struct LiveControl {
  Panel* buttons[MaxSetButtons] = {};
  Slider* slider = nullptr;
  char fieldText[MaxSetButtons][8] = {};
};

struct LiveDialog {
  DialogLayout layout;
  LiveControl live[MaxDialogControls];
  Panel* panel = nullptr;
  Panel* help = nullptr;
  Panel* go = nullptr;
  Panel* store = nullptr;
};

LiveDialog* dialog = nullptr;  // the one open dialog

int screenWidth() { return displayGeometry.width ? displayGeometry.width : 640; }
bool smallMode() { return screenWidth() == 320; }

bool hit(const ControlRect& r) {
  return r.width > 0 && mouseX >= r.x && mouseX <= r.x + r.width && mouseY >= r.y && mouseY <= r.y + r.height;
}

bool selectedButton(const DialogControl& c, int i) {
  if (c.line.kind == ControlOneOf) return c.value == i;
  return i < 16 && (uint16_t(c.value) >> i) & 1;
}

// A button of a set, drawn pressed in when selected.
void showSetButton(DialogControl& c, LiveControl& l, int i) {
  Panel*& p = l.buttons[i];
  if (!p) return;
  const bool on = selectedButton(c, i);
  p->panelFlags = on ? uint16_t(SunkenBorder) : uint16_t(0);
  p->fillColour = on ? messageStyle.fillColour : messageStyle.buttonFill;
  showPanel(p, c.line.labels[i]);
}

int fieldValue(const DialogControl& c, int i) {
  if (c.line.kind == ControlMatrix) return clampValue(dialogMatrix[i], c.line.minimum, c.line.maximum);
  return clampValue(c.value, c.line.minimum, c.line.maximum);
}

void destroyControls(LiveDialog& d) {
  // Panels go in the reverse order of their showing, so that each puts back what it covered.
  destroyPanel(d.store);
  destroyPanel(d.go);
  destroyPanel(d.help);
  for (int k = d.layout.controlCount - 1; k >= 0; --k) {
    LiveControl& l = d.live[k];
    if (l.slider) destroySlider(l.slider);
    for (int i = MaxSetButtons - 1; i >= 0; --i) destroyPanel(l.buttons[i]);
  }
  destroyPanel(d.panel);
}

// Shows the dialog's panel and every control; false when one of them could not be made.
bool buildControls(LiveDialog& d) {
  const DialogLayout& L = d.layout;
  const DialogMetrics m = dialogMetrics(screenWidth());
  const uint8_t text = messageStyle.textColour, fill = messageStyle.fillColour;
  d.panel = createPanel(L.x, L.y, L.width, L.height, m.fontHeight, text, fill, FlatBorder);
  if (!d.panel || !showPanel(d.panel, nullptr)) return false;
  setFontHeight(m.fontHeight);
  for (int k = 0; k < L.controlCount; ++k) {
    DialogControl& c = d.layout.controls[k];
    LiveControl& l = d.live[k];
    switch (c.line.kind) {
      case ControlCaption:
        hideCursor();
        drawChars(c.line.text, c.area.y, c.area.x, text, fill, int(std::strlen(c.line.text)));
        showCursor();
        break;
      case ControlSlider:
        l.slider = createSlider(c.area.x, c.area.y, c.area.width, c.area.height, text, messageStyle.buttonFill,
                                c.line.text, clampValue(c.value, c.line.minimum, c.line.maximum), c.line.minimum,
                                c.line.maximum, knobFlagsFor(c.line.minimum, c.line.maximum));
        if (!l.slider) return false;
        setFontHeight(m.fontHeight);
        break;
      case ControlOneOf:
      case ControlAnyOf:
        for (int i = 0; i < c.buttonCount; ++i) {
          const ControlRect& r = c.buttons[i];
          l.buttons[i] = createPanel(r.x, r.y, r.width, r.height, m.fontHeight, messageStyle.buttonText,
                                     messageStyle.buttonFill, 0);
          if (!l.buttons[i]) return false;
          showSetButton(c, l, i);
        }
        break;
      case ControlNumber:
      case ControlMatrix:
        for (int i = 0; i < c.buttonCount; ++i) {
          const ControlRect& r = c.buttons[i];
          std::snprintf(l.fieldText[i], sizeof l.fieldText[i], "%d", fieldValue(c, i));
          l.buttons[i] = createPanel(r.x, r.y, r.width, r.height, m.fontHeight, messageStyle.buttonText,
                                     messageStyle.fillColour, SunkenBorder);
          if (!l.buttons[i] || !showPanel(l.buttons[i], l.fieldText[i])) return false;
        }
        break;
    }
  }
  auto button = [&](Panel*& p, const ControlRect& r, const char* label) {
    p = createPanel(r.x, r.y, r.width, r.height, m.fontHeight, messageStyle.buttonText, messageStyle.buttonFill, 0);
    return p && showPanel(p, label);
  };
  if (!button(d.help, L.help, "Help") || !button(d.go, L.go, "Go")) return false;
  if (L.hasStore && !button(d.store, L.store, "Store")) return false;
  return true;
}

void waitButtonsUp() {
  while (pollMouse() != 0 && pc::machine().inputCanArrive()) {
  }
  consumeClick();
}

bool onMenuBar() {
  const int stripHeight = desktop.strip ? desktop.strip->height + 1 : (smallMode() ? 30 : 32);
  return mouseY >= 0 && mouseY < stripHeight;
}

// Drags an outline of the dialog within the board; true with the new top left when it moved.
bool dragOutline(const DialogLayout& L, int& nx, int& ny) {
  const Rect& b = board.rect;
  const int x0 = mouseX, y0 = mouseY;
  int x = L.x, y = L.y;
  auto outline = [&]() {
    hideCursor();
    drawFrame(x, x + L.width, y, y + L.height, 255, OpXor);
    showCursor();
  };
  outline();
  while (buttonState && pc::machine().inputCanArrive()) {
    pollMouse();
    int tx = L.x + mouseX - x0, ty = L.y + mouseY - y0;
    tx = clampValue(tx, b.x, std::max<int>(b.x, b.x + b.width - L.width - 1));
    ty = clampValue(ty, b.y, std::max<int>(b.y, b.y + b.height - L.height - 1));
    if (tx != x || ty != y) {
      outline();
      x = tx;
      y = ty;
      outline();
    }
  }
  outline();
  consumeClick();
  nx = x;
  ny = y;
  return x != L.x || y != L.y;
}

void showHelpOn(const CommandEntry& entry) {
  helpTopic = entry.name;
  if (showHelpHook) showHelpHook();
}

enum DialogResult { StillOpen, ResultGo, ResultStore, ResultCancel, ResultMoved };

// One click inside the open dialog.
int handleClick(LiveDialog& d, CommandEntry& entry, uint32_t& lastClickMs, int& lastClickKey) {
  DialogLayout& L = d.layout;
  const uint32_t now = pc::machine().clock().millis();
  for (int k = 0; k < L.controlCount; ++k) {
    DialogControl& c = L.controls[k];
    LiveControl& l = d.live[k];
    if (c.line.kind == ControlSlider && l.slider && sliderHit(l.slider)) {
      c.value = int16_t(dragSlider(l.slider, 0));
      setFontHeight(dialogMetrics(screenWidth()).fontHeight);
      if (c.slot >= 0) entry.params[c.slot] = c.value;
      return StillOpen;
    }
    for (int i = 0; i < c.buttonCount; ++i) {
      if (!l.buttons[i] || !panelHit(l.buttons[i])) continue;
      const int key = k * MaxSetButtons + i;
      switch (c.line.kind) {
        case ControlOneOf:
          if (c.value == i) {
            // The selected button again, soon after the last click on it: a double click.
            if (lastClickKey == key && now - lastClickMs <= 200) return ResultGo;
          } else {
            const int old = c.value;
            c.value = int16_t(i);
            if (old >= 0 && old < c.buttonCount) showSetButton(c, l, old);
            showSetButton(c, l, i);
          }
          break;
        case ControlAnyOf:
          c.value = int16_t(uint16_t(c.value) ^ (1u << i));
          showSetButton(c, l, i);
          break;
        case ControlNumber:
        case ControlMatrix: {
          const int v = spinNumber(l.buttons[i], l.fieldText[i], c.line.minimum, c.line.maximum, 150, 0);
          if (c.line.kind == ControlMatrix)
            dialogMatrix[i] = int16_t(v);
          else
            c.value = int16_t(v);
          break;
        }
        default: break;
      }
      lastClickKey = key;
      lastClickMs = now;
      if (c.slot >= 0) entry.params[c.slot] = c.value;
      return StillOpen;
    }
  }
  if (panelHit(d.help)) {
    showHelpOn(entry);
    return StillOpen;
  }
  if (panelHit(d.go)) return ResultGo;
  if (d.store && panelHit(d.store)) return ResultStore;
  if (!smallMode()) {
    int nx = 0, ny = 0;
    if (dragOutline(L, nx, ny)) {
      dialogX = int16_t(nx);
      dialogY = int16_t(ny);
      return ResultMoved;
    }
  }
  return StillOpen;
}

void boxLines(const char* title, const char* line1, const char* line2) {
  const char* lines[] = {line1, line2, nullptr};
  messageBox(title, lines, okButtons, 0, 0);
}

}  // namespace

bool runDialog(CommandEntry& entry) {
  if (dialog) return false;  // one dialog at a time
  readSettings(entry);
  MenuSection section;
  int found = SectionMissing;
  const bool textIn = menuTextIn();
  if (textIn) found = extractSection(menuText, entry.name, section);
  menuTextOut();
  if (found == SectionMissing && (textIn || !menuText)) {
    boxLines(entry.name, "Menu entry not found", "for this item");
    return false;
  }
  if (found != SectionFound) {
    boxLines(entry.name, "No memory for", "this item");
    return false;
  }
  // The dialog runs its command with the values it shows: a parameter outside its control's
  // range (set by a program line, say) comes inside first.
  ParameterRanges ranges;
  parameterRangesOf(section.body, ranges);
  clampParameters(entry.params, ranges);
  const CommandEntry saved = entry;

  const int width = screenWidth();
  const int height = measureDialog(section.body, width);
  const Rect& b = board.rect;
  if (!dialogPlaced) {
    const int w = dialogWidth(width);
    dialogX = int16_t(smallMode() ? (width - w) / 2 : b.x + (b.width - w) / 2);
    dialogY = int16_t(b.y + 30);
    dialogPlaced = true;
  }
  uint32_t lastClickMs = 0;
  int lastClickKey = -1;
  int result = StillOpen;
  while (result == StillOpen || result == ResultMoved) {
    int y = dialogY;
    if (y + height > b.y + b.height - 1) y = b.y + b.height - 1 - height;
    if (y < 0) y = 0;
    dialog = new (std::nothrow) LiveDialog;
    if (!dialog) {
      shortMessage("Low memory");
      result = ResultCancel;
      break;
    }
    layoutDialog(section.body, entry, width, dialogX, y, dialog->layout);
    if (!buildControls(*dialog)) {
      destroyControls(*dialog);
      delete dialog;
      dialog = nullptr;
      shortMessage("Low memory");
      entry = saved;
      freeSection(section);
      return false;
    }
    waitButtonsUp();
    result = StillOpen;
    while (result == StillOpen) {
      const int event = waitEvent();
      if (event == ClickEvent) {
        if (onMenuBar())
          result = ResultCancel;
        else if (hit({dialog->layout.x, dialog->layout.y, dialog->layout.width, dialog->layout.height}))
          result = handleClick(*dialog, entry, lastClickMs, lastClickKey);
      } else if (event == EscKey) {
        result = ResultCancel;
      } else if (event == KeyF1) {
        showHelpOn(entry);
      }
    }
    destroyControls(*dialog);
    delete dialog;
    dialog = nullptr;
  }
  if (result == ResultCancel) entry = saved;
  applySettings(entry);
  freeSection(section);
  waitButtonsUp();
  return result == ResultGo;
}
