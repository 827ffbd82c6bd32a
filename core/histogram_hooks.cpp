// What the histogram display, the tone-curve editor and the colour cube need of the core: the
// display switch the configuration keeps, the message field below the swatch, the presses on
// the board and the display, the board's geometry, the image list and the report box. The image
// operations cannot reach the core's headers themselves.
#include <algorithm>

#include "core/board.h"
#include "core/command_table.h"
#include "core/config.h"
#include "core/desktop.h"
#include "core/execute.h"
#include "core/image_list.h"
#include "display/input.h"
#include "display/screen_modes.h"
#include "ops/colour_cube.h"
#include "ops/histogram.h"
#include "ops/op_context.h"
#include "ops/tone_curves.h"
#include "platform/machine.h"
#include "text/help_viewer.h"
#include "ui/event.h"
#include "ui/message_box.h"
#include "ui/panel.h"

namespace {

// The message field: two text lines under the swatch, at the left of the board.
constexpr int MessageFill = 17, MessageText = 18;
Panel* messageField = nullptr;

Panel* field() {
  if (!messageField && desktop.built && board.rect.x > HistogramAreaRight)
    messageField = createPanel(1, HistogramAreaBottom + 3, HistogramAreaRight - 1, 22, 8, MessageText, MessageFill,
                               SunkenBorder | TextLeft | TextTop);
  return messageField;
}

void showMessage(const char* text) {
  Panel* panel = field();
  if (!panel) return;
  // Without a command the field is blank.
  drawPanel(panel, text ? text : "");
}

void waitForRelease() {
  while (pollMouse() != 0)
    if (!pc::machine().inputCanArrive()) break;
  consumeClick();
}

// The other board control is the right button (or Esc, or the menu strip, where the command's
// own item lies); Esc is also what a wait without possible input answers.
int histogramPress() {
  setCursorShape(ShapeArrow);
  for (;;) {
    const int event = waitEvent();
    if (event == EscKey) return HistPressCancel;
    if (event != ClickEvent) continue;
    if (mouseButton & 2) {
      waitForRelease();
      return HistPressCancel;
    }
    if (mouseY < desktop.menuBar.y + desktop.menuBar.height) {
      waitForRelease();
      return HistPressCancel;
    }
    if (pointInRect(board.rect, mouseX, mouseY)) return HistPressBoard;
    if (mouseX <= HistogramAreaRight && mouseY >= HistogramY0 && mouseY <= HistogramAreaBottom) return HistPressPanel;
    if (messageField && panelHit(messageField)) {
      waitForRelease();
      return HistPressMessage;
    }
    waitForRelease();
    return HistPressOther;
  }
}

bool boardGeometry(int16_t* area, int16_t& zoom, int16_t& scrollX, int16_t& scrollY, int16_t* window) {
  if (!desktop.built || !currentImage) return false;
  const Rect w = windowRect(currentImage);
  if (w.width <= 0 || w.height <= 0) return false;
  area[0] = board.rect.x;
  area[1] = board.rect.y;
  area[2] = board.rect.width;
  area[3] = board.rect.height;
  zoom = std::max<int16_t>(board.zoom, 1);
  scrollX = board.scrollX;
  scrollY = board.scrollY;
  window[0] = w.x;
  window[1] = w.y;
  window[2] = w.width;
  window[3] = w.height;
  return true;
}

void redrawChanged() {
  imageModified = true;
  if (!redisplayCurrentImage(false, windowRect(currentImage))) showDisplayError();
}

bool currentMaskBox(int16_t* box) {
  if (maskMode != MaskBoxMode) return false;
  const Rect r = screenToImage(maskBox);
  box[0] = r.x;
  box[1] = r.y;
  box[2] = r.width;
  box[3] = r.height;
  return r.width > 0 && r.height > 0;
}

void busyCursor(bool on) { setCursorShape(on ? ShapeEggTimer : ShapeArrow); }

void reportBox(const char* title, const char* const* lines) { messageBox(title, lines, okButtons, 0, 0); }

// The readout model is parameter 2 of Hist-display, however it was set (its dialog, the
// configuration, a program line).
void syncReadoutModel() {
  if (const CommandEntry* row = findCommand("Hist-display"))
    readoutModel = row->params[1] >= 0 && row->params[1] <= 4 ? row->params[1] : 0;
}

void redrawAfterCommand() {
  syncReadoutModel();
  redrawHistogram();
}

bool addCubeImage(Image* image, int plane) {
  static const int prefixes[3] = {PrefixRed, PrefixGreen, PrefixBlue};
  return addAndShowImage(image, plane >= 0 && plane <= 2 ? prefixes[plane] : PrefixCopy);
}

}  // namespace

void installHistogramHooks() {
  destroyPanel(messageField);
  histogramHooks.shown = &histogramOn;
  // The colour the screen was cleared to when the display started.
  histogramHooks.background = 20;
  histogramHooks.message = showMessage;
  histogramHooks.waitPress = histogramPress;
  histogramHooks.view = boardGeometry;
  histogramHooks.redrawCurrent = redrawChanged;
  histogramHooks.maskBox = currentMaskBox;
  histogramHooks.busyCursor = busyCursor;
  histogramHooks.report = reportBox;
  histogramRedrawHook = redrawAfterCommand;
  cubeHooks.roomForImage = roomForImage;
  cubeHooks.addImage = addCubeImage;
  curveHooks.mapDirectory = mapDirectory;
  curveHooks.help = showHelp;
}
