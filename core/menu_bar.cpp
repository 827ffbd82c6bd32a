// The menu bar and its drop-down lists: the layout of the headings from the command table, the
// loop that runs while the pointer is on the top strip, and the tracking of one open list.
#include "core/menu_bar.h"

#include <cstring>
#include <string>

#include "core/desktop.h"
#include "core/dialog.h"
#include "core/execute.h"
#include "display/draw.h"
#include "display/input.h"
#include "display/screen_modes.h"
#include "display/text.h"
#include "platform/clock.h"
#include "platform/machine.h"
#include "store/backing_storage.h"
#include "store/image.h"
#include "ui/event.h"
#include "ui/message_box.h"
#include "ui/panel.h"

MenuBar menuBar;
void (*systemInfoHook)() = nullptr;
void (*showHelpHook)() = nullptr;

namespace {

// The topic of a right click on an item without a dialog: its name without outer blanks.
char itemTopic[CommandNameSize];

int nameLength(const CommandEntry& row) { return int(strnlen(row.name, CommandNameSize - 1)); }

uint8_t barText() { return desktop.strip ? desktop.strip->textColour : 2; }
uint8_t barFill() { return desktop.strip ? desktop.strip->fillColour : 25; }

// The top strip, which holds the status fields and the headings line.
bool pointerOnStrip() {
  int height = screenMode == Mode320x256 ? 30 : 32;
  if (desktop.strip) height = desktop.strip->height + 1;
  return mouseY >= 0 && mouseY < height;
}

bool pointerOnTitleField() { return panelHit(desktop.fields[TitleField]); }

void waitButtonsUp() {
  while (pollMouse() != 0 && pc::machine().inputCanArrive()) {
  }
  consumeClick();
}

void helpForRow(const CommandEntry& row) {
  const char* name = row.name;
  while (*name == ' ') ++name;
  size_t n = strnlen(name, CommandNameSize - 1);
  while (n > 0 && name[n - 1] == ' ') --n;
  std::memcpy(itemTopic, name, n);
  itemTopic[n] = 0;
  helpTopic = itemTopic;
  if (showHelpHook) showHelpHook();
}

}  // namespace

void layoutMenuBar(int screenWidth, const CommandTable& table) {
  menuBar = MenuBar{};
  const int columns = screenWidth / 8;
  menuBar.blankLines = screenWidth == 320 ? 2 : 1;
  int headings = 0, total = 0;
  for (int r = 0; r < table.commandCount; ++r)
    if (table.rows[r].menuFlags & GroupHeading) {
      if (headings == MaxHeadings) break;
      ++headings;
      total += nameLength(table.rows[r]);
    }
  if (headings == 0) return;
  int gap = headings > 1 ? (columns - total - 1) / (headings - 1) : 0;
  if (gap < 0) gap = 0;

  std::string line;
  for (int r = 0; r < table.commandCount && menuBar.headingCount < headings; ++r) {
    const CommandEntry& head = table.rows[r];
    if (!(head.menuFlags & GroupHeading)) continue;
    MenuHeading& h = menuBar.headings[menuBar.headingCount++];
    h.startColumn = int16_t(line.size());
    line.append(head.name, size_t(nameLength(head)));
    line.append(size_t(gap), ' ');
    h.row = int16_t(r);
    h.group = head.group;
    int longest = 0;
    for (int c = 0; c < table.commandCount; ++c) {
      const CommandEntry& row = table.rows[c];
      if (row.group != head.group || (row.menuFlags & GroupHeading)) continue;
      if (nameLength(row) > longest) longest = nameLength(row);
      if (h.itemCount < MaxMenuItems) h.items[h.itemCount++] = int16_t(c);
    }
    h.width = int16_t(longest + 2);
  }
  // Every list must fit on the screen: one near the right edge moves left to end 2 pixels
  // before it; its end column never runs into the next heading.
  for (int k = 0; k < menuBar.headingCount; ++k) {
    MenuHeading& h = menuBar.headings[k];
    if (h.startColumn * 8 + h.width * 8 > screenWidth - 2)
      h.startColumn = int16_t((screenWidth - h.width * 8 - 2) / 8);
    if (h.startColumn < 0) h.startColumn = 0;
  }
  for (int k = 0; k < menuBar.headingCount; ++k) {
    MenuHeading& h = menuBar.headings[k];
    int end = h.startColumn + h.width;
    if (k + 1 < menuBar.headingCount && end > menuBar.headings[k + 1].startColumn)
      end = menuBar.headings[k + 1].startColumn;
    h.endColumn = int16_t(end);
  }
  int padded = columns - 1;
  if (padded > MenuBarTextSize - 1) padded = MenuBarTextSize - 1;
  if (int(line.size()) < padded) line.append(size_t(padded - int(line.size())), ' ');
  line.resize(size_t(padded < 0 ? 0 : padded));
  std::memcpy(menuBar.text, line.data(), line.size());
  menuBar.text[line.size()] = 0;
}

void showMenuBar() {
  if (screenMode == NoMode) return;
  hideCursor();
  drawText(menuBar.text, menuBar.line.y, 0, barText(), barFill(), int(std::strlen(menuBar.text)));
  showCursor();
}

bool buildMenuBar(const Rect& line) {
  layoutMenuBar(displayGeometry.width ? displayGeometry.width : 640);
  menuBar.line = line;
  showMenuBar();
  refreshAvailability();
  return menuBar.headingCount > 0;
}

int headingAt(int x) {
  for (int k = 0; k < menuBar.headingCount; ++k) {
    const MenuHeading& h = menuBar.headings[k];
    if (h.startColumn * 8 < x && h.endColumn * 8 >= x) return k;
  }
  return -1;
}

int menuItemRow(int heading, int item) {
  if (heading < 0 || heading >= menuBar.headingCount) return -1;
  const MenuHeading& h = menuBar.headings[heading];
  if (item < 1 || item > h.itemCount) return -1;
  return h.items[item - 1];
}

int dropDownList(const MenuHeading& heading, int x, int y, int& button) {
  button = 0;
  const int lineHeight = currentFontHeight > 0 ? currentFontHeight : 14;
  if (x < 10) x = 2;
  const int width = heading.width * 8;
  const int height = heading.itemCount * lineHeight + 2;
  constexpr int kShadow = 3;
  // The cursor may lie over the area: it must not be saved with it, or closing the list would
  // paint a copy of it back.
  hideCursor();
  Image* under = saveScreenArea(x, y, width + kShadow + 1, height + kShadow + 1);
  showCursor();
  if (!under) {
    shortMessage("Low memory");
    return 0;
  }
  const uint8_t text = barText(), fill = barFill();
  auto drawItem = [&](int item, bool lit) {
    const CommandEntry& row = commandTable.rows[heading.items[item - 1]];
    int top = y + 1 + (item - 1) * lineHeight;
    uint8_t fg = lit ? fill : text, bg = lit ? text : fill;
    // Unavailable items are shown dimmed (the disabled-button colours) and ignore clicks.
    if (!lit && (row.execFlags & Unavailable)) fg = messageStyle.dimmedText;
    fillBox(x + 1, x + width - 1, top, top + lineHeight - 1, bg);
    drawChars(row.name, top, x + 2, fg, bg, nameLength(row));
    if (row.menuFlags & HasDialog) drawChar('>', top, x + width - 9, fg, bg);
  };
  hideCursor();
  fillBox(x, x + width, y, y + height, fill);
  for (int i = 1; i <= heading.itemCount; ++i) drawItem(i, false);
  drawFrame(x, x + width, y, y + height, text, OpCopy);
  fillBox(x + width + 1, x + width + kShadow, y + kShadow, y + height + kShadow, 0);
  fillBox(x + kShadow, x + width + kShadow, y + height + 1, y + height + kShadow, 0);
  showCursor();

  int lit = 0, chosen = 0;
  consumeClick();
  for (;;) {
    pollMouse();
    if (!pc::machine().inputCanArrive()) break;
    if (mouseX < x - 2 || mouseX > x + width + 1) break;
    if (pointerOnTitleField()) break;
    int item = mouseY < y ? 0 : (mouseY - y) / lineHeight + 1;
    if (item > heading.itemCount) {
      // Below the list: the pointer goes back to its last line.
      setCursorPosition(mouseX, y + (heading.itemCount - 1) * lineHeight + lineHeight / 2);
      item = heading.itemCount;
    }
    if (item != lit) {
      hideCursor();
      if (lit) drawItem(lit, false);
      if (item) drawItem(item, true);
      showCursor();
      lit = item;
    }
    int click = mouseButton;
    if (!click) {
      runIdleWork();
      continue;
    }
    // Forget the click but not the held button: the command runs before it is released, and a
    // window it opens must not take the same press for a click of its own.
    mouseButton = 0;
    const CommandEntry* row = item ? &commandTable.rows[heading.items[item - 1]] : nullptr;
    if (row && !(row->execFlags & Unavailable) &&
        (click == SourceLeft || (click == SourceRight && (row->menuFlags & HasDialog)))) {
      chosen = item;
      button = click;
      break;
    }
    if (row && !(row->execFlags & Unavailable) && click == SourceRight) helpForRow(*row);
    // A button still held would click again at the next poll.
    waitButtonsUp();
  }
  hideCursor();
  restoreScreenArea(under);
  showCursor();
  return chosen;
}

void menuBarLoop() {
  for (;;) {
    refreshAvailability();
    consumeClick();
    if (keyWaiting()) {
      if (readKey() == KeyF1) {
        static const char* const lines[] = {"Click the right mouse button", "on a menu item for help", nullptr};
        messageBox("Help", lines, okButtons, 0, 0);
      }
      flushKeys();
      continue;
    }
    pollMouse();
    runIdleWork();
    if (!pc::machine().inputCanArrive()) return;
    if (pointerOnTitleField() && buttonState) {
      if (systemInfoHook) systemInfoHook();
      waitButtonsUp();
      continue;
    }
    if (!pointerOnStrip()) return;
    // The title field lies across the headings' columns; a list opened there would close at once.
    int k = pointerOnTitleField() ? -1 : headingAt(mouseX);
    if (k < 0) {
      if (!pc::machine().clock().isVirtual()) pc::machine().waitMs(1);
      continue;
    }
    const MenuHeading& h = menuBar.headings[k];
    // The File list may create temporary files (Copy, Load) even on a nearly full disk.
    unsigned reserve = diskReserveK;
    if (k == 0) diskReserveK = 0;
    int button = 0;
    int listY = menuBar.line.y + menuBar.line.height + 1;
    if (desktop.strip) listY = desktop.strip->y + desktop.strip->height + 1;
    int item = dropDownList(h, h.startColumn * 8, listY, button);
    if (k == 0) diskReserveK = reserve;
    if (item) {
      int row = menuItemRow(k, item);
      if (row >= 0) runCommand(commandTable.rows[row], button);
      waitButtonsUp();
    }
  }
}

void installMenuHooks() {
  buildMenuBarHook = buildMenuBar;
  menuBarLoopHook = menuBarLoop;
  runDialogHook = runDialog;
}
