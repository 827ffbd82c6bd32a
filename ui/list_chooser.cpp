// The list chooser and the editor frame: a frame panel over a saved screen area, a vertical
// slider for the current line, two step buttons, and a list view or the text editor inside.
#include "ui/list_chooser.h"

#include <algorithm>

#include "display/input.h"
#include "display/text.h"
#include "platform/machine.h"
#include "ui/event.h"
#include "ui/list_view.h"
#include "ui/panel.h"
#include "ui/slider.h"
#include "ui/text_list.h"
#include "ui/text_window.h"

FrameEditor frameEditor;
bool (*pointerOnMenuStrip)(int x, int y) = nullptr;

void openHelpOn(const char* topic) {
  if (listHelpOpener) listHelpOpener(topic);
}

namespace {

constexpr uint32_t ChooserViewFlags = 0x08120902;  // search, F1 ends, double border, placed, free row, keep line
constexpr unsigned ChooserRunFlags = 0x0F;  // no border, no save, outside cancels, no release wait
constexpr unsigned SliderTall = 0x1F4, SliderShort = 0x1B4;
constexpr int KeyF2 = 0x3C00, KeyF6 = 0x4000, KeyF7 = 0x4100;

bool inputEnded() { return !pc::machine().inputCanArrive(); }

void waitButtonsUp() {
  while (pollMouse() != 0)
    if (inputEnded()) break;
}

bool onStrip() { return pointerOnMenuStrip && pointerOnMenuStrip(mouseX, mouseY); }

int lastLineNumber(const TextList* list) { return std::max<int>(1, list->lineCount); }

Panel* stepButton(int x, int y, const char* label, unsigned flags) {
  Panel* p = createPanel(x, y, 12, 18, 14, 1, 7, flags);
  if (p && !showPanel(p, label)) destroyPanel(p);
  return p;
}

// ---- The chooser ----

struct Chooser {
  Panel* frame = nullptr;
  Panel* up = nullptr;
  Panel* down = nullptr;
  Slider* slider = nullptr;
  ListView* view = nullptr;
} chooser;

bool chooserLineChanged(unsigned line) {
  setSliderValue(chooser.slider, int(line));
  return true;
}

bool chooserFilter(int event) {
  if (event == KeyEsc && buttonState) return true;
  if (event != ClickEvent) return false;
  if (panelHit(chooser.up) || panelHit(chooser.down) || sliderHit(chooser.slider)) return true;
  return panelHit(chooser.frame) && windowHit(chooser.view->window) != 1;
}

// The list follows the knob, one shown line at a time, the cursor row with it.
void chooserFollowSlider(Slider* slider) {
  ListView* v = chooser.view;
  if (!v || !slider) return;
  TextList* l = v->list;
  const unsigned target = unsigned(std::max<int>(1, slider->value));
  if (target == l->currentLine) return;
  const uint16_t rules = listSkipFlags;
  listSkipFlags = uint16_t(((v->viewFlags & ViewSkipBlank) ? 1 : 0) | ((v->viewFlags & ViewSecondWord) ? 2 : 0));
  const unsigned before = l->currentLine;
  const int rowBefore = v->window->cursorRow;
  int row = rowBefore;
  const int rows = v->window->rows;
  if (target < l->currentLine) {
    while (target < l->currentLine && previousShownLine(l)) row = std::max(0, row - 1);
  } else {
    while (l->currentLine < target && nextShownLine(l)) row = std::min(rows - 1, row + 1);
  }
  v->window->cursorRow = int16_t(row);
  if (l->currentLine != before || row != rowBefore) {
    syncListView(v);
    redrawListView(v);
  }
  listSkipFlags = rules;
}

void closeChooser() {
  sliderCallback = nullptr;
  clearListViewCallback(chooser.view);
  listEventFilter = nullptr;
  destroyListView(chooser.view);
  destroyPanel(chooser.down);
  destroyPanel(chooser.up);
  destroySlider(chooser.slider);
  destroyPanel(chooser.frame);
  chooser = Chooser{};
}

// ---- The frame ----

struct Frame {
  Panel* frame = nullptr;
  Panel* buttons[5] = {};  // Help, Print, Mark, Search, OK
  Panel* up = nullptr;
  Panel* down = nullptr;
  Slider* slider = nullptr;
  void* editor = nullptr;
  TextList* list = nullptr;
} frame;

void frameFollowSlider(Slider* slider) {
  if (!frame.editor || !slider) return;
  gotoLine(frame.list, unsigned(std::max<int>(1, slider->value)));
  frameEditor.gotoLine(frame.editor, frame.list->currentLine);
  frameEditor.redraw(frame.editor);
}

void closeFrame() {
  sliderCallback = nullptr;
  if (frame.editor) frameEditor.close(frame.editor);
  for (Panel*& b : frame.buttons) destroyPanel(b);
  destroyPanel(frame.down);
  destroyPanel(frame.up);
  destroySlider(frame.slider);
  destroyPanel(frame.frame);
  frame = Frame{};
}

int cellsUp(int pixels, int cell) { return (pixels + cell - 1) / cell; }

}  // namespace

int chooseFromList(TextList* list, int row, int column, uint32_t viewFlags) {
  if (!list || chooser.frame) return 0;
  const int h = currentFontHeight;
  int c = column, r = row, w = 20, n = 18;
  if (viewFlags & ViewPlaced) {
    c = listPlacement.column;
    r = listPlacement.row;
    w = listPlacement.width;
    n = listPlacement.rows;
  }
  chooser.frame = createPanel(8 * c - 20, r * h - 40, 8 * w + 52, n * h + 60, 14, 1, 15, TextTop | FlatBorder);
  if (!chooser.frame || !showPanel(chooser.frame, " ")) {
    closeChooser();
    return 0;
  }
  const int x = 8 * c + 8 * w + 7;
  if (list->lineCount >= 4) {
    chooser.up = stepButton(x, r * h - 2, "\x1E", FlatBorder);
    chooser.down = stepButton(x, (r + n) * h - 17, "\x1F", FlatBorder);
  }
  firstLine(list);
  chooser.slider = createSlider(x, r * h + 18, 12, n * h - 37, 1, 7, nullptr, 1, 1, lastLineNumber(list),
                                n * h <= 100 ? SliderShort : SliderTall);
  // The view keeps the row as given and gets no border of its own: the frame is its border.
  setListPlacement(c, r + 1, w, n);
  chooser.view = createListView(list, n, w, (viewFlags | ChooserViewFlags) & ~uint32_t(ViewDoubleBorder), ChooserRunFlags);
  if (!chooser.view) {
    closeChooser();
    return 0;
  }
  setListViewCallback(chooser.view, chooserLineChanged);
  listEventFilter = chooserFilter;
  sliderCallback = chooserFollowSlider;

  int answer = 0;
  for (;;) {
    const int result = runListView(chooser.view);
    setSliderValue(chooser.slider, int(list->currentLine));
    const int event = chooser.view->lastEvent;
    if (inputEnded() && event == KeyEsc) break;
    if (event == ClickEvent || buttonState) {
      if (panelHit(chooser.up) || panelHit(chooser.down)) {
        chooser.view->lastEvent = panelHit(chooser.up) ? KeyUp : KeyDown;
        chooser.view->viewFlags |= ViewEventHandedIn;
        waitButtonsUp();
        continue;
      }
      if (sliderHit(chooser.slider)) {
        dragSlider(chooser.slider, SliderCallsBack);
        chooserFollowSlider(chooser.slider);
        continue;
      }
    }
    if (event == KeyEsc || onStrip()) break;
    if (event != KeyEnter && panelHit(chooser.frame)) continue;
    // Help and the other events that end a run are no line numbers: outside the frame they cancel.
    if (event != KeyEnter && event != ClickEvent && event != KeyLineFeed) break;
    answer = result;
    break;
  }
  waitButtonsUp();
  consumeClick();
  closeChooser();
  return answer;
}

int editInFrame(TextList* list, const char*, int x, int y, int width, int height, int maxLineLength, unsigned) {
  if (!list || !frameEditor.open || frame.frame) return 0;
  const int h = currentFontHeight;
  const int R = cellsUp(y, h), C = cellsUp(x, 8), N = cellsUp(height, h), W = cellsUp(width, 8);
  frame.list = list;
  frame.frame = createPanel(8 * C - 17, (R - 3) * h, 8 * W + 37, (N + 6) * h, 14, 1, 15, TextTop | FlatBorder);
  if (!frame.frame || !showPanel(frame.frame, list->name)) {
    closeFrame();
    return 0;
  }
  static const char* const labels[5] = {"Help", "Print", "Mark", "Search", "OK"};
  static const int widths[5] = {40, 50, 40, 60, 40};
  int gap = 8 * W - 189;
  if (W > 23) gap /= 6;
  const int buttonY = (R + N) * h + 12;
  int bx = 8 * C - 1 + gap;
  for (int i = 0; i < 5; ++i) {
    frame.buttons[i] = createPanel(bx, buttonY, widths[i], 17, 14, 14, 7, 0);
    if (frame.buttons[i]) showPanel(frame.buttons[i], labels[i]);
    bx += widths[i] + gap;
  }
  const int sx = 8 * C + 8 * W + 5;
  frame.up = stepButton(sx, R * h - 3, "\x1E", 0);
  frame.down = stepButton(sx, (R + N) * h - 18, "\x1F", 0);
  // The editor opens on the caller's current line (the program chosen last, for "Program").
  const unsigned start = list->currentLine ? list->currentLine : 1;
  frame.slider = createSlider(sx, R * h + 18, 12, N * h - 38, 1, 7, nullptr, int(start), 1, lastLineNumber(list),
                              SliderTall);
  frame.editor = frameEditor.open(list, R, C, W, N, maxLineLength, "no-help", 0x1C);
  if (!frame.editor) {
    closeFrame();
    return 0;
  }
  sliderCallback = frameFollowSlider;

  int answer = 0, pending = 0;
  bool waitRelease = true;
  for (;;) {
    // Only a button still down from before is waited for: a poll would take the next click too.
    if (waitRelease && buttonState) waitButtonsUp();
    waitRelease = true;
    const int event = frameEditor.run(frame.editor, pending);
    pending = 0;
    setSliderRange(frame.slider, int(list->currentLine), 1, lastLineNumber(list));
    if (inputEnded() && event == KeyEsc) break;
    if (event != ClickEvent) continue;  // Esc over the text: the editor resumes
    const int button = mouseButton ? mouseButton : buttonState;
    if (panelHit(frame.buttons[4])) {
      answer = 1;
      break;
    }
    if (onStrip()) break;
    if (panelHit(frame.buttons[0])) {
      openHelpOn("Editing keys");
    } else if (panelHit(frame.buttons[1])) {
      pending = KeyF2;
    } else if (panelHit(frame.buttons[2])) {
      pending = KeyF6;
    } else if (panelHit(frame.buttons[3])) {
      pending = KeyF7;
    } else if (panelHit(frame.up) || panelHit(frame.down)) {
      const int step = button == 2 ? 15 : 1;
      const int line = int(list->currentLine) + (panelHit(frame.up) ? -step : step);
      frameEditor.gotoLine(frame.editor, unsigned(std::clamp(line, 1, lastLineNumber(list))));
      frameEditor.redraw(frame.editor);
      waitRelease = button != 1;
      if (button == 1) waitButtonsUp();  // one step per click: no auto-repeat timer here
    } else if (sliderHit(frame.slider)) {
      dragSlider(frame.slider, SliderCallsBack);
      frameFollowSlider(frame.slider);
    }
  }
  closeFrame();
  waitButtonsUp();
  consumeClick();
  return answer;
}
