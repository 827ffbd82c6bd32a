// The progress bar's panel and keyboard hooks. The framework keeps the count and does the
// arithmetic; this file only draws and reads keys.
#include "core/progress_bar.h"

#include "core/board.h"
#include "display/draw.h"
#include "display/input.h"
#include "display/screen_modes.h"
#include "ops/framework.h"
#include "ui/panel.h"

namespace {

constexpr int kBarText = 18, kBarFill = 25;  // the menu colours
constexpr int kBarColour = 29;
Panel* bar = nullptr;

int openBar() {
  const bool small = displayGeometry.width == 320;
  const int x = small ? 0 : 1;
  const int y = small ? 0 : board.rect.y + 1;
  const int width = small ? 87 : board.rect.x - 4;
  const int height = small ? 9 : 15;
  if (width <= 2) return 0;
  bar = createPanel(x, y, width, height, small ? 8 : 14, kBarText, kBarFill, 0);
  if (!bar || !showPanel(bar, nullptr)) {
    destroyPanel(bar);
    return 0;
  }
  return bar->width;
}

void clearBar() {
  if (!bar) return;
  hideCursor();
  drawPanel(bar, nullptr);
  showCursor();
}

void drawColumns(int from, int to) {
  if (!bar) return;
  hideCursor();
  for (int x = from; x < to && x < bar->width; ++x)
    drawVLine(bar->x + x, bar->y, bar->y + bar->height - 1, kBarColour, 0);
  showCursor();
}

void closeBar() {
  if (!bar) return;
  hideCursor();
  hidePanel(bar);
  destroyPanel(bar);
  showCursor();
}

int waitingKey() { return keyWaiting() ? readKey() : 0; }

}  // namespace

void installProgressBarHooks() {
  ProgressBarHooks hooks;
  hooks.open = openBar;
  hooks.clear = clearBar;
  hooks.drawColumns = drawColumns;
  hooks.close = closeBar;
  ProgressKeyHooks keys;
  keys.readKey = waitingKey;
  keys.flushKeys = flushKeys;
  installProgressBar(hooks, keys);
}
