// The desktop around the board: the top strip with the status fields and the menu-bar line,
// the six command buttons, the board frame, the scroll bars, the logo and the colour file.
#pragma once
#include <cstdint>

#include "core/board.h"

struct Panel;

enum StatusField : int {
  NameField = 0,
  SizeField = 1,
  MaskSizeField = 2,
  TitleField = 3,
  ZoomField = 4,
  PositionField = 5,
  StatusFieldCount = 6,
};
constexpr int CommandButtonCount = 6;

struct Desktop {
  Panel* strip = nullptr;
  Panel* fields[StatusFieldCount] = {};
  Panel* buttons[CommandButtonCount] = {};
  Rect menuBar;          // the strip's menu-bar line
  Rect hBar, vBar;       // the scroll bars
  bool built = false;
};
extern Desktop desktop;

// The desktop set-up of the main loop: zoom 1, commands registered, configuration read (when
// that part is there), layout, windows, menu bar, logo, board frame, empty image list.
void setupDesktop();
// Frees the windows (the Quit command's tear-down).
void freeDesktop();

// Texts of the status fields.
void showStatusField(int field, const char* text);
void showNameField();      // the file name part of the current image's path
void showSizeField();      // "%u x %u", empty without an image
void showZoomField();
void showPositionField();  // "%u %u" with the scroll offsets
// The zoom field's text of a factor: "1", 0xF6 and z for reductions, "x" and |z| otherwise.
void zoomText(int zoom, char* out, int size);

// A command button with a text, or blank (null).
void showCommandButton(int index, const char* text);
// The scroll bars with their thumbs at the current offsets.
void drawScrollBars();
// Draws the frame around the board.
void drawBoardFrame();

// Hooks of the menu bar and configuration parts: build the headings into the strip's menu-bar
// line, run the menu-bar loop while the pointer is on it, read the configuration file.
extern bool (*buildMenuBarHook)(const Rect& line);
extern void (*menuBarLoopHook)();
extern void (*readConfigurationHook)();

// The logo: a 512-pixel-wide TIFF becomes colour, recoloured with a gradient, black edges.
// Null when the file is missing, unreadable or of another width.
Image* readLogo(const char* path);
