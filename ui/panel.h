// Panels: filled, bordered screen rectangles with centred lines of text that save the screen
// area under them while shown. Buttons and the number boxes of sliders are panels too. Every
// operation accepts a null panel and then does nothing (panelHit answers false).
#pragma once
#include <cstdint>

struct Image;

enum PanelFlags : uint16_t {
  NoBorder = 0x0001,
  WideHit = 0x0004,      // hit area one pixel wider left, right, above; down to y + 2 x height
  NoBox = 0x0008,        // only the text
  DoubleBorder = 0x0010, // a second border one pixel inside the first
  NoFill = 0x0020,
  SunkenBorder = 0x0200,
  KeepCursor = 0x0400,   // the text is drawn without hiding the mouse cursor
  TextTop = 0x0800,      // first line 3 pixels below the top instead of centred vertically
  FlatBorder = 0x1000,   // all four border lines in palette index 2
  TextLeft = 0x2000,     // lines start 1 pixel right of the left edge
};

struct Panel {
  int16_t x = 0, y = 0;
  int16_t width = 0, height = 0;
  uint16_t fontHeight = 14;
  uint8_t textColour = 0;
  uint8_t fillColour = 0;
  uint16_t panelFlags = 0;
  Image* savedArea = nullptr;  // the screen under the panel while shown
};

// Null when there is no memory for the record. The size is cut so that x + width and
// y + height stay on the screen.
Panel* createPanel(int x, int y, int width, int height, int fontHeight, int textColour, int fillColour,
                   unsigned flags);
void setPanelDefaults(int height, int fontHeight, int textColour, int fillColour, unsigned flags);
Panel* createDefaultPanel(int x, int y, int width);

// Saves the area (width + 1 by height + 1) at the first show, then draws; 0 when the save fails.
int showPanel(Panel* panel, const char* text);
// Box and text; text may be null (box only). Lines are split at '\n'.
void drawPanel(Panel* panel, const char* text);
void hidePanel(Panel* panel);
void destroyPanel(Panel*& panel);
// Fills the panel's whole rectangle, border included.
void clearPanel(Panel* panel, int colour);
bool panelHit(const Panel* panel);

// Accept bits of waitPanelClick.
enum PanelAccept : int { AcceptKeys = 1, AcceptRight = 2, AcceptLeft = 4 };
// Waits until an allowed event arrives while the mouse is over the panel; 0 for a null panel or
// when no input can arrive any more.
int waitPanelClick(Panel* panel, int accept);

// spinNumber flag: call spinCallback with every new value.
constexpr unsigned SpinCallsBack = 0x4000;
using SpinCallback = void (*)(Panel* panel, int value);
extern SpinCallback spinCallback;
// Steps the decimal number in `text` (at least 8 bytes) while a button is held over the panel:
// down with the left button, up with the right, within minimum..maximum. Returns the value.
int spinNumber(Panel* panel, char* text, int minimum, int maximum, int firstDelay, unsigned flags);

// The palette indices of the border lines, in the order top, left, bottom, right.
struct BorderColours {
  uint8_t top, left, bottom, right;
};
BorderColours panelBorderColours(unsigned flags);
