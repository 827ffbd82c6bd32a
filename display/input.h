// The program's mouse, keyboard and cursor: the driver interface (INT 33h), the mouse position
// and clicks the rest of the program reads, the software cursor drawn in every screen mode from
// the driver's motion callback, keyboard reading (BIOS and DOS) and the small timing helpers.
#pragma once
#include <cstdint>

// The four cursor shapes.
enum CursorShapeId : int16_t {
  ShapeArrow = 0,         // the normal cursor
  ShapePointingHand = 1,  // no caller selects it
  ShapeDragHand = 2,      // while the board or an image window is dragged
  ShapeEggTimer = 3,      // the busy cursor, while a command runs
};

// One shape: 16 x 16 AND and XOR planes (bit 15 the leftmost pixel) and the driver's hot spot.
struct CursorShape {
  uint16_t andPlane[16];
  uint16_t xorPlane[16];
  int16_t hotX, hotY;
};
extern const CursorShape cursorShapes[4];

// Bits of inputFlags.
enum InputFlagBits : uint16_t {
  FreezeCursorShape = 1,  // shape changes are ignored
  CursorRedrawing = 2,    // the cursor is being redrawn: the callback does nothing
  CursorSuspended = 4,    // no cursor redrawing at all
};

// The mouse range: the tracked position stays inside it.
struct MouseRange {
  int16_t xMin, yMin, xMax, yMax;
};

extern int16_t mouseX, mouseY;  // the position the program reads: the cursor image's top left
extern int16_t buttonState;     // buttons down at the last poll: 0, 1 left, 2 right, 3 both
extern int16_t mouseButton;     // the click waiting to be handled (cleared by consumeClick)
extern int16_t mousePresent;    // non-zero when the driver answered the reset
extern int16_t cursorHidden;    // nesting counter: 0 shown, below 0 hidden
extern uint16_t inputFlags;
extern int16_t cursorShape;     // the shape selected last
extern MouseRange mouseRange;
extern int16_t pauseSecondsSetting;  // the seconds pauseSeconds waits (1 after start-up)

// The tracked position the callback moves.
int16_t trackedX();
int16_t trackedY();

// Resets the driver, places it and the tracked position at (0, 0), the whole screen as the
// range, installs the motion callback, selects the arrow, cursor hidden (-1). -> mousePresent.
int16_t initMouse();
// The display start-up's part of the mouse: initMouse; without a driver the text mode
// `previousBiosMode` comes back, errorCode becomes 20 ("No mouse installed") and the result is
// false. Otherwise one poll, and the cursor is placed at the mouse position.
bool startMouse(int previousBiosMode);
// Hides the cursor, resets the driver, marks the mouse absent.
void shutMouse();

void setCursorShape(int shape);
void showCursor();
void hideCursor();
void setCursorPosition(int x, int y);
void setMouseRange(int xMin, int yMin, int xMax, int yMax);
void resetMouseRange();
// The motion callback's work: applies the motion counts, clamps, redraws the cursor.
void updateCursor();

int16_t pollMouse();
void consumeClick();
bool mouseIdle();
bool inTopLeftCell();
bool inTopRightCell();
uint16_t setInputFlags(uint16_t bits, bool on);

// Key codes of readKey: characters, and extended keys with their scan code in the high byte.
enum KeyCode : int {
  KeyBackspace = 0x08,
  KeyTab = 0x09,
  KeyEnter = 0x0D,
  KeyEsc = 0x1B,
  KeyF1 = 0x3B00,  // F2..F10 follow at 100h steps
  KeyHome = 0x4700,
  KeyUp = 0x4800,
  KeyPgUp = 0x4900,
  KeyLeft = 0x4B00,
  KeyRight = 0x4D00,
  KeyEnd = 0x4F00,
  KeyDown = 0x5000,
  KeyPgDn = 0x5100,
  KeyIns = 0x5200,
  KeyDel = 0x5300,
};
// The Esc key as the toolkit and the progress bar compare it; also the answer of a wait for
// which no input can ever arrive (headless without a script), so that no box waits for ever.
constexpr int EscKey = KeyEsc;
// Shift-state bits for shiftState.
enum ShiftMask : int { ShiftKeys = 0x03, CtrlKey = 0x04, AltKey = 0x08, CapsLock = 0x40 };

bool keyWaiting();
// The character, or an extended key's scan code in the high byte (4B00h: cursor left).
int readKey();
void flushKeys();
int shiftState(int mask);
// Caps Lock's swap of the symbol keys of a United Kingdom keyboard (9Ch is the pound sign).
int shiftLockSymbol(int character);

void delayMs(int n);
void startTimer(int n);
void waitTimer();
void pauseSeconds();
