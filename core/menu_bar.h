// The menu bar: one heading per command group in the top strip, built from the command table,
// and the drop-down list of a heading's commands. A left click on an item runs the command, a
// right click opens its dialog first (or its help when it has no dialog).
#pragma once
#include <cstdint>

#include "core/board.h"
#include "core/command_table.h"

constexpr int MaxHeadings = 10;
constexpr int MaxMenuItems = 21;
constexpr int MenuBarTextSize = 130;  // screen width / 8 - 1 characters and the terminator

struct MenuHeading {
  int16_t startColumn = 0;  // in 8-pixel cells from the screen's left
  int16_t endColumn = 0;
  int16_t group = 0;
  int16_t row = 0;          // the heading's row in the command table
  int16_t width = 0;        // of the drop-down list, in characters
  int16_t itemCount = 0;
  int16_t items[MaxMenuItems] = {};  // rows of the group's commands, in table order
};

struct MenuBar {
  MenuHeading headings[MaxHeadings];
  int16_t headingCount = 0;
  int16_t blankLines = 1;          // lines of one blank before the headings (2 at 320 wide)
  char text[MenuBarTextSize] = {};  // the headings line, padded
  Rect line;                       // where the headings line is shown
};
extern MenuBar menuBar;

// Lays out the headings for a screen width: columns, gaps, item lists and the fitting of every
// list on the screen. Pure; shows nothing.
void layoutMenuBar(int screenWidth, const CommandTable& table = commandTable);
// The desktop's step: layout for the current screen, the headings shown on `line`, then the
// availability refresh. False when the table has no headings.
bool buildMenuBar(const Rect& line);
// Redraws the headings line.
void showMenuBar();

// The heading under screen column x (pixels), or -1.
int headingAt(int x);
// The command row that item `item` (1-based) of heading `heading` stands for, or -1.
int menuItemRow(int heading, int item);

// Runs while the pointer is over the top strip: opens the list of the heading under it and
// runs what is chosen there. Returns when the pointer leaves the strip (or no input can come).
void menuBarLoop();

// Shows the list of a heading at (x, y) and tracks the pointer. Returns the chosen item
// (1-based) with the button in `button`, or 0.
int dropDownList(const MenuHeading& heading, int x, int y, int& button);

// Parts that are not part of the menu: the system information window (a click on the title
// field) and the help viewer on `helpTopic`. Null skips them.
extern void (*systemInfoHook)();
extern void (*showHelpHook)();

// Installs the menu bar and the dialogs into the desktop's hooks.
void installMenuHooks();
