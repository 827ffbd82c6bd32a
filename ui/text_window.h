// Text windows: rectangles of character cells on the text grid, kept as (character, attribute)
// pairs and drawn cell by cell where they changed; the message box built from them, the
// critical-error prompt (DOS INT 24h) and the date and time clocks.
#pragma once
#include <cstdint>

struct Image;
struct Panel;

// Creation flags (windowFlags).
enum TextWindowFlags : uint32_t {
  WindowSingleBorder = 0x0004,
  WindowSaveBackground = 0x0010,
  WindowDoubleBorder = 0x0020,
  WindowThreeColumns = 0x0040,   // list views: three columns
  WindowStatusRows = 0x0080,     // list views: two status rows
  WindowStyle100 = 0x0100,       // normal 90h, highlight 09h, frame 90h
  WindowStyle200 = 0x0200,       // the same; a scrolling window (hit zones 2 and 3)
  WindowStyle400 = 0x0400,       // normal 50h, highlight 0Bh, frame 50h
  WindowScrolls = 0x1000,        // hit zones 2 and 3 above and below
  WindowReversed = 0x2000,       // normal 09h, highlight 90h
  WindowNoTextCursor = 0x4000,   // set at closing and by owners that want no text cursor
  WindowStyle8000 = 0x8000,      // normal 0Bh, highlight 50h, frame 0Bh
};

// windowState bits.
enum TextWindowState : uint16_t {
  WindowOpened = 0x0001,
  WindowFullRedraw = 0x0020,
  WindowMasked = 0x0080,  // every non-space character shows as "-"
};

struct TextWindow {
  uint32_t windowFlags = 0;
  uint16_t secondFlags = 0;  // bit 3: a mouse outside the window is zone 0, not 6
  uint16_t windowState = 0;
  uint8_t row = 0, rows = 0, column = 0, columns = 0;
  uint8_t bottom = 0, right = 0;  // row + rows, column + columns
  int16_t cursorColumn = 0, cursorRow = 0;
  int16_t scrollColumn = 0;
  uint8_t normalAttribute = 0x90, highlightAttribute = 0x09, frameAttribute = 0x09;
  uint8_t border = 0;         // 0 none, 1 single, 2 double
  uint8_t* cells = nullptr;   // rows x columns (character, attribute) pairs
  uint8_t* shadow = nullptr;  // the pairs as last drawn
  Image* savedArea = nullptr;
  bool keepRecord = false;
};

// Bit 0 or 6 (and not 5): the normal colours; bit 1 no frames; bit 2 no background saves;
// bit 3 the file selector's colours; bit 4 the help viewer's.
extern uint16_t windowStyle;
// Set by windowHit: the cell (counted from the window's left edge with its border) and the row
// under the mouse in zone 1.
extern int16_t hitRow, hitColumn;

// The palette index of attribute colour number 0-15 under the current windowStyle.
uint8_t attributeColour(int number);

void initTextWindows();
// Null when there is no memory. Position and size are cut to fit the grid with the border.
TextWindow* createTextWindow(int row, int column, int columns, int rows, uint32_t flags);
bool openTextWindow(TextWindow* window);
void drawWindowFrame(TextWindow* window);
// Title flags.
enum TitleFlags : unsigned {
  TitleBelow = 0x01,   // the window's last row, moved down by the border
  TitleAbove = 0x02,   // its first row, moved up by the border
  TitleAtLeft = 0x04,
  TitleAtRight = 0x10,
  TitleBarOnly = 0x80,
  TitleBarOnly2 = 0x200,
};
void drawTitle(TextWindow* window, const char* text, unsigned flags);
void refreshWindow(TextWindow* window);
void refreshRow(TextWindow* window, int row);
// Writes row cursorRow: `count` characters of text in the normal attribute, or pairs; the rest
// of the row becomes spaces in the normal attribute.
void putRow(TextWindow* window, const char* text, int count);
void putRowCells(TextWindow* window, const uint8_t* pairs, int count);
void scrollUp(TextWindow* window);
void scrollDown(TextWindow* window);
void showTextCursor(TextWindow* window);
void hideTextCursor();
void closeTextWindow(TextWindow*& window);

// Hit zones: 0 none (or a left-edge click below the text, which counts as Esc), 1 the text
// (hitRow, hitColumn), 2 just above / top-right, 3 just below / bottom-right, 6 outside or on
// the frame, 7 the top-left corner (help).
int windowHit(const TextWindow* window);

// textMessageBox flags.
enum TextBoxFlags : unsigned {
  TextBoxReturnAtOnce = 0x0001,  // draw and return -1, leaving the box
  TextBoxKeep = 0x0002,          // keep the box after the answer (answer -1)
  TextBoxReuse = 0x0004,         // use the kept box
  TextBoxCloseKept = 0x0008,     // close the kept box, answer 1
  TextBoxNoEsc = 0x0010,         // Esc is ignored
  TextBoxNoSave = 0x0020,        // the background is not saved
  TextBoxPause = 0x0040,         // stays about a second, no answer
  TextBoxStyle100 = 0x0080,
  TextBoxPlain = 0x0200,         // single border, no frame or title drawn
  TextBoxIndex = 0x0400,         // answer (and default) by 1-based index
  TextBoxTopRow = 0x0800,
  TextBoxLinesLeft = 0x1000,
  TextBoxDefaultEnds = 0x2000,   // the default key itself ends the box
};
// Placement bits: 2 use the column, 1 use the row of setTextBoxPlacement.
void setTextBoxPlacement(int column, int row);
int textMessageBox(const char* title, const char* const* lines, const char* const* buttons, int defaultKey,
                   unsigned flags, unsigned placement);
// {"OK", "Cancel"}, or {"OK"} with flag 10h; true for "O".
bool textConfirm(const char* title, const char* line1, const char* line2, unsigned flags);
// Called for a click on zone 7 of a text message box (the help viewer).
extern void (*textBoxHelpHook)();

// While installed, a DOS critical error shows "Disk error" / "Operation aborted - OK ?" in the
// window, waits for Enter, sets diskErrorAbort and fails the operation. removeErrorPrompt puts
// back the default handler, which fails silently.
void installErrorPrompt(TextWindow* window);
void removeErrorPrompt();
// Set when the user acknowledged a disk error; the operation's owner clears it.
extern bool diskErrorAbort;
bool errorPromptShowing();

// Clock kinds.
enum ClockKind : int { ClockDate = 1, ClockTime = 2, ClockDateTime = 3 };
// The idle work of the clocks: once per second of the time of day, the date and time go to the
// registered windows' titles and to the board clock panel. Nothing while the error prompt is up.
void updateClock();
// At most 4 windows; a null window unregisters all of them. The title flags as drawTitle.
bool registerClockWindow(TextWindow* window, int kind, unsigned titleFlags);
void unregisterClockWindow(TextWindow* window);
// The board's clock panel (null: none) and whether it is enabled.
void setBoardClock(Panel* panel, int kind, bool enabled);
// The text of a clock kind for the current date and time.
void formatClock(int kind, char* buffer, int size);
