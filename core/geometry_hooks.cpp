// The board as Resize's box and Skew's quadrilateral see it: the board area, zoom, scroll
// offsets and current window, the first two command buttons, the size field and the presses
// that steer those commands. The image operations cannot reach the board's headers themselves.
#include <algorithm>

#include "core/board.h"
#include "core/desktop.h"
#include "display/input.h"
#include "ops/geometry.h"
#include "ops/op_context.h"
#include "platform/machine.h"
#include "store/image.h"
#include "ui/event.h"
#include "ui/panel.h"

namespace {

// The two command buttons a box command relabels: its own action and "Cancel".
constexpr int GoButton = 0;
constexpr int CancelButton = 1;

bool boardView(BoxView& v) {
  if (!desktop.built || !currentImage) return false;
  const Rect window = windowRect(currentImage);
  if (window.width <= 0 || window.height <= 0) return false;  // scrolled out of sight
  v.areaX = board.rect.x;
  v.areaY = board.rect.y;
  v.areaWidth = board.rect.width;
  v.areaHeight = board.rect.height;
  // Enlargement is not drawn on the board; its window is that of zoom 1.
  v.zoom = std::max<int16_t>(board.zoom, 1);
  v.scrollX = board.scrollX;
  v.scrollY = board.scrollY;
  v.windowX = window.x;
  v.windowY = window.y;
  v.windowWidth = window.width;
  v.windowHeight = window.height;
  return true;
}

// The buttons are blank while no command uses them, so blank is what a restore brings back.
void boardButtons(const char* first, const char* second) {
  showCommandButton(GoButton, first);
  showCommandButton(CancelButton, first ? second : nullptr);
}

void boardSizeText(const char* text) {
  if (text)
    showStatusField(SizeField, text);
  else
    showSizeField();
}

void waitForRelease() {
  while (pollMouse() != 0)
    if (!pc::machine().inputCanArrive()) break;
  consumeClick();
}

// The press that started the command (the dialog's "Go", a menu click) is let go first, so it
// never counts as a press on the board. A right press, a press on the menu strip (where the
// command's own item lies) or Esc ends the command like "Cancel"; Esc is also what a wait without
// possible input answers, so a box never waits for ever.
int boardPress() {
  waitForRelease();
  setCursorShape(ShapeArrow);
  for (;;) {
    const int event = waitEvent();
    if (event == EscKey) return PressCancel;
    if (event != ClickEvent) continue;
    // A board press stays held for the drag; the others are let go here, so that the main loop
    // does not take them for a gesture of its own after the command.
    if (!(mouseButton & 2) && pointInRect(board.rect, mouseX, mouseY)) return PressBoard;
    int press = -1;
    if (mouseButton & 2)
      press = PressCancel;
    else if (panelHit(desktop.buttons[GoButton]))
      press = PressGo;
    else if (panelHit(desktop.buttons[CancelButton]) || mouseY < desktop.menuBar.y + desktop.menuBar.height)
      press = PressCancel;
    waitForRelease();
    if (press >= 0) return press;  // anywhere else: ignored
  }
}

void boardBusyCursor(bool on) { setCursorShape(on ? ShapeEggTimer : ShapeArrow); }

}  // namespace

void installBoxHooks() {
  boxHooks.view = boardView;
  boxHooks.setButtons = boardButtons;
  boxHooks.sizeText = boardSizeText;
  boxHooks.waitPress = boardPress;
  boxHooks.busyCursor = boardBusyCursor;
}
