// Mouse, keyboard and cursor. The cursor is the program's own: a 16 x 16 square composed from the
// background and a shape-code table, drawn by the driver's motion callback (which runs at
// "interrupt time": it guards itself with inputFlags bit 2 and saves the adapter's bank state).
#include "display/input.h"

#include <algorithm>
#include <cstring>

#include "display/screen_modes.h"
#include "display/text.h"
#include "platform/dos_files.h"
#include "platform/dos_memory.h"
#include "platform/keyboard.h"
#include "platform/machine.h"
#include "platform/mouse.h"
#include "store/error_code.h"

// Shape planes: AND rows 0-15, XOR rows 0-15, then the driver's hot spot.
const CursorShape cursorShapes[4] = {
    {{0x3FFF, 0x1FFF, 0x0FFF, 0x07FF, 0x03FF, 0x01FF, 0x00FF, 0x007F, 0x003F, 0x003F, 0x01FF, 0x10FF, 0x30FF, 0xF87F,
      0xF87F, 0xFC7F},
     {0x0000, 0x4000, 0x6000, 0x7000, 0x7800, 0x7C00, 0x7E00, 0x7F00, 0x7F80, 0x7C00, 0x6C00, 0x4600, 0x0600, 0x0300,
      0x0300, 0x0000},
     0, -1},
    {{0xE1FF, 0xE1FF, 0xE1FF, 0xE1FF, 0xE1FF, 0xE000, 0xE000, 0xE000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000,
      0x0000, 0x0000},
     {0x1E00, 0x1200, 0x1200, 0x1200, 0x1200, 0x13FF, 0x1249, 0x1249, 0xF249, 0x9001, 0x9001, 0x9001, 0x8001, 0x8001,
      0x8001, 0xFFFF},
     5, 0},
    {{0x9FFF, 0x8FFF, 0x8FFF, 0x8FFF, 0x8FFF, 0x8FFF, 0x8ABF, 0x801F, 0x801F, 0x801F, 0x801F, 0x801F, 0x801F, 0x801F,
      0x801F, 0x801F},
     {0x0000, 0x2000, 0x2000, 0x2000, 0x2000, 0x2000, 0x2000, 0x3540, 0x3FC0, 0x3FC0, 0x3FC0, 0x3FC0, 0x3FC0, 0x3FC0,
      0x3FC0, 0x3FC0},
     2, 0},
    {{0xC007, 0xC007, 0xC007, 0xE00F, 0xF01F, 0xF83F, 0xFC7F, 0xFC7F, 0xFC7F, 0xF83F, 0xF01F, 0xE00F, 0xC007, 0xC007,
      0xC007, 0xFFFF},
     {0x0000, 0x1FF0, 0x1FF0, 0x0380, 0x0100, 0x0000, 0x0100, 0x0000, 0x0100, 0x0280, 0x07C0, 0x0EE0, 0x1830, 0x1010,
      0x0000, 0x0000},
     7, 7},
};

int16_t mouseX = 0, mouseY = 0;
int16_t buttonState = 0;
int16_t mouseButton = 0;
int16_t mousePresent = 0;
int16_t cursorHidden = -1;
uint16_t inputFlags = 0;
int16_t cursorShape = ShapeArrow;
MouseRange mouseRange = {0, 0, 639, 479};
int16_t pauseSecondsSetting = 1;

namespace {

constexpr int kSquare = 16;

int16_t trackX = 0, trackY = 0;
int16_t lastPollX = 0, lastPollY = 0;
uint8_t shapeCodes[kSquare * kSquare];  // 2 x AND bit + XOR bit
// The background under the cursor in screen form, where it was taken and how much of the square
// lay on the screen; `saved` is false while nothing of the cursor is on the screen.
uint8_t background[kSquare * kSquare * 3];
uint8_t composed[kSquare * kSquare * 3];
struct Square {
  int x = 0, y = 0;  // the square's top left
  int col0 = 0, row0 = 0, cols = 0, rows = 0;  // the part on the screen
};
Square savedSquare;
bool saved = false;

pc::MouseDriver& driver() { return pc::machine().mouse(); }

pc::MouseRegs mouseCall(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0) {
  pc::MouseRegs r;
  r.ax = ax;
  r.bx = bx;
  r.cx = cx;
  r.dx = dx;
  driver().int33(r);
  return r;
}

// The part of a 16 x 16 square at (x, y) that lies on the screen.
Square clipSquare(int x, int y) {
  Square s;
  s.x = x;
  s.y = y;
  int w = displayGeometry.width, h = displayGeometry.height;
  s.col0 = std::max(0, -x);
  s.row0 = std::max(0, -y);
  s.cols = std::max(0, std::min(kSquare, w - x) - s.col0);
  s.rows = std::max(0, std::min(kSquare, h - y) - s.row0);
  return s;
}

// Moves bytes between video memory at a linear address and a buffer, split at the 64 KB banks;
// the banks are chosen through the BIOS window call on VESA adapters, as the callback must.
void videoCopy(uint32_t address, uint8_t* buffer, uint32_t count, bool toScreen) {
  while (count > 0) {
    uint32_t bank = address >> 16, offset = address & 0xFFFF;
    if (bank > 15) return;
    uint32_t n = std::min<uint32_t>(count, kBankBytes - offset);
    selectBank(int(bank), true);
    uint8_t* window = videoWindow() + offset;
    if (toScreen) std::memcpy(window, buffer, n);
    else std::memcpy(buffer, window, n);
    address += n;
    buffer += n;
    count -= n;
  }
}

void squareCopy(const Square& s, uint8_t* buffer, bool toScreen) {
  int bpp = displayGeometry.bytesPerPixel;
  for (int r = 0; r < s.rows; ++r) {
    int row = s.row0 + r;
    uint32_t address = pixelLinearAddress(s.x + s.col0, s.y + row);
    videoCopy(address, buffer + (row * kSquare + s.col0) * bpp, uint32_t(s.cols * bpp), toScreen);
  }
}

// Black and white of the cursor in the mode's screen form.
void cursorColours(uint8_t black[3], uint8_t white[3]) {
  std::memset(black, 0, 3);
  if (is32KMode(screenMode)) {
    uint16_t w = displayChip == ChipALG2101 ? 0xFFFF : 0x7FFF;
    white[0] = uint8_t(w);
    white[1] = uint8_t(w >> 8);
    white[2] = 0;
  } else {
    std::memset(white, 0xFF, 3);
  }
}

void compose() {
  int bpp = displayGeometry.bytesPerPixel;
  uint8_t black[3], white[3];
  cursorColours(black, white);
  for (int i = 0; i < kSquare * kSquare; ++i) {
    uint8_t* out = composed + i * bpp;
    const uint8_t* p = background + i * bpp;
    switch (shapeCodes[i]) {
      case 0: std::memcpy(out, black, size_t(bpp)); break;
      case 1: std::memcpy(out, white, size_t(bpp)); break;
      case 2: std::memcpy(out, p, size_t(bpp)); break;
      default:
        for (int k = 0; k < bpp; ++k) out[k] = uint8_t(~p[k]);
        break;
    }
  }
}

// Steps 5 and 6-7 of the update without the bank handling: the caller saves the bank state.
void eraseCursor() {
  if (saved) squareCopy(savedSquare, background, true);
  saved = false;
}

void drawCursorAt(int x, int y) {
  if (screenMode == NoMode || displayGeometry.bytesPerPixel == 0) return;
  savedSquare = clipSquare(x, y);
  squareCopy(savedSquare, background, false);
  saved = true;
  compose();
  squareCopy(savedSquare, composed, true);
}

// Every redraw outside the callback marks itself in inputFlags bit 1 (restoring what it found)
// and keeps the interrupted code's bank.
template <typename F>
void guardedRedraw(F&& redraw) {
  uint16_t before = inputFlags & CursorRedrawing;
  inputFlags |= CursorRedrawing;
  uint16_t bank = saveBankState();
  redraw();
  restoreBankState(bank, true);
  inputFlags = uint16_t((inputFlags & ~CursorRedrawing) | before);
}

void buildShapeCodes(const CursorShape& s) {
  for (int row = 0; row < kSquare; ++row)
    for (int col = 0; col < kSquare; ++col) {
      int bit = 15 - col;
      shapeCodes[row * kSquare + col] =
          uint8_t(((s.andPlane[row] >> bit) & 1) * 2 + ((s.xorPlane[row] >> bit) & 1));
    }
}

// The callback the driver runs when the mouse moves.
void cursorCallback(const pc::MouseEvent&) {
  if (inputFlags & CursorRedrawing) return;
  inputFlags |= CursorRedrawing;
  updateCursor();
  inputFlags &= uint16_t(~CursorRedrawing);
}

// Time of day in the program's milliseconds: seconds count 1024 ms, hundredths 10 ms.
constexpr uint32_t kDayMs = 86400u * 1024u;
uint32_t nowMs() {
  pc::DosTime t = pc::machine().dos().time();
  return ((uint32_t(t.hour) * 60 + t.minute) * 60 + t.second) * 1024u + t.hundredths * 10u;
}
// Milliseconds from `start` to now, across midnight.
uint32_t elapsedSince(uint32_t start) { return (nowMs() + kDayMs - start) % kDayMs; }

bool timerSet = false;
uint32_t timerStart = 0, timerLength = 0;

}  // namespace

int16_t trackedX() { return trackX; }
int16_t trackedY() { return trackY; }

int16_t initMouse() {
  pc::MouseRegs r = mouseCall(0x0000);
  mousePresent = int16_t(r.ax);
  saved = false;
  if (!mousePresent) return 0;
  mouseCall(0x0004, 0, 0, 0);
  trackX = trackY = 0;
  resetMouseRange();
  pc::MouseRegs cb;
  cb.ax = 0x0014;
  cb.cx = pc::MouseMoved;
  cb.handler = cursorCallback;
  driver().int33(cb);
  cursorHidden = -1;
  setCursorShape(ShapeArrow);
  return mousePresent;
}

bool startMouse(int previousBiosMode) {
  if (!initMouse()) {
    restoreTextMode(previousBiosMode);
    errorCode = ErrNoMouse;
    return false;
  }
  pollMouse();
  setCursorPosition(mouseX, mouseY);
  return true;
}

void shutMouse() {
  if (!mousePresent) return;
  hideCursor();
  mouseCall(0x0000);
  mousePresent = 0;
}

void setCursorShape(int shape) {
  if (inputFlags & FreezeCursorShape) return;
  if (shape < 0 || shape > 3) return;
  cursorShape = int16_t(shape);
  const CursorShape& s = cursorShapes[shape];
  buildShapeCodes(s);
  pc::MouseRegs r;
  uint16_t planes[32];
  std::memcpy(planes, s.andPlane, sizeof s.andPlane);
  std::memcpy(planes + 16, s.xorPlane, sizeof s.xorPlane);
  r.ax = 0x0009;
  r.bx = uint16_t(s.hotX);
  r.cx = uint16_t(s.hotY);
  r.planes = planes;
  driver().int33(r);
  if (mousePresent && cursorHidden == 0 && saved)
    guardedRedraw([] {
      int x = savedSquare.x, y = savedSquare.y;
      eraseCursor();
      drawCursorAt(x, y);
    });
}

void hideCursor() {
  if (!mousePresent) return;
  guardedRedraw([] {
    if (cursorHidden == 0) eraseCursor();
    --cursorHidden;
  });
}

void showCursor() {
  if (!mousePresent || cursorHidden == 0) return;
  guardedRedraw([] {
    ++cursorHidden;
    if (cursorHidden == 0) drawCursorAt(trackX, trackY);
  });
}

void setCursorPosition(int x, int y) {
  guardedRedraw([x, y] {
    if (mousePresent) {
      mouseCall(0x000B);  // the motion so far is spent
      // The driver is told too, so that the next host pointer position is measured from here:
      // the cursor then follows the host pointer one to one.
      mouseCall(0x0004, 0, uint16_t(x), uint16_t(y));
    }
    trackX = int16_t(x);
    trackY = int16_t(y);
    mouseX = trackX;
    mouseY = trackY;
    if (mousePresent && cursorHidden == 0) {
      eraseCursor();
      drawCursorAt(trackX, trackY);
    }
  });
}

void setMouseRange(int xMin, int yMin, int xMax, int yMax) {
  mouseRange = {int16_t(xMin), int16_t(yMin), int16_t(xMax), int16_t(yMax)};
  if (!mousePresent) return;
  mouseCall(0x0007, 0, uint16_t(xMin), uint16_t(xMax));
  mouseCall(0x0008, 0, uint16_t(yMin), uint16_t(yMax));
}

void resetMouseRange() {
  int w = displayGeometry.width ? displayGeometry.width : 640;
  int h = displayGeometry.height ? displayGeometry.height : 480;
  setMouseRange(0, 0, w - 1, h - 1);
}

void updateCursor() {
  if (inputFlags & CursorSuspended) return;
  if (!mousePresent) return;
  pc::MouseRegs r = mouseCall(0x000B);
  int x = trackX + int16_t(r.cx), y = trackY + int16_t(r.dx);
  trackX = int16_t(std::clamp(x, int(mouseRange.xMin), int(std::max(mouseRange.xMin, mouseRange.xMax))));
  trackY = int16_t(std::clamp(y, int(mouseRange.yMin), int(std::max(mouseRange.yMin, mouseRange.yMax))));
  if (cursorHidden != 0) return;
  if (saved && savedSquare.x == trackX && savedSquare.y == trackY) return;  // nothing moved
  uint16_t bank = saveBankState();
  eraseCursor();
  drawCursorAt(trackX, trackY);
  restoreBankState(bank, true);
}

int16_t pollMouse() {
  pc::MouseRegs r = mouseCall(0x0003);
  // Motion the callback could not take (it came during a redraw) is applied here.
  if (!(inputFlags & CursorRedrawing)) {
    inputFlags |= CursorRedrawing;
    updateCursor();
    inputFlags &= uint16_t(~CursorRedrawing);
  }
  int16_t b = int16_t(r.bx & 3);
  if ((buttonState == 0 && (b == 1 || b == 2)) || b == 3) mouseButton = b;
  buttonState = b;
  lastPollX = mouseX;
  lastPollY = mouseY;
  mouseX = trackX;
  mouseY = trackY;
  return buttonState;
}

void consumeClick() {
  mouseButton = 0;
  buttonState = 0;
}

bool mouseIdle() {
  pollMouse();
  return buttonState == 0 || mouseX != lastPollX || mouseY != lastPollY;
}

bool inTopLeftCell() { return mouseX + 1 < 8 && mouseY + 1 < currentFontHeight; }

bool inTopRightCell() { return mouseX >= int(displayGeometry.width) - 8 && mouseY + 1 < currentFontHeight; }

uint16_t setInputFlags(uint16_t bits, bool on) {
  inputFlags = on ? uint16_t(inputFlags | bits) : uint16_t(inputFlags & ~bits);
  return inputFlags;
}

// ---- keyboard ----

bool keyWaiting() {
  pc::Machine& m = pc::machine();
  m.pollHost(pc::HostPoll::Keys);
  const uint8_t* head = m.memory().linear(pc::Keyboard::kHead);
  const uint8_t* tail = m.memory().linear(pc::Keyboard::kTail);
  return head[0] != tail[0] || head[1] != tail[1];
}

int readKey() {
  pc::Keyboard& kb = pc::machine().keyboard();
  int c = kb.readCharNoEcho();
  if (c) return c;
  return kb.readCharNoEcho() << 8;
}

// Only the keys already typed go: asking the host again (keyWaiting) would pull in the input
// script's next key lines one by one and throw them all away.
void flushKeys() {
  pc::Keyboard& kb = pc::machine().keyboard();
  while (!kb.bufferEmpty()) readKey();
}

int shiftState(int mask) {
  pc::KeyboardRegs r;
  r.ax = 0x0200;
  pc::machine().keyboard().int16(r);
  return (r.ax & 0xFF) & mask;
}

int shiftLockSymbol(int character) {
  static const char kUnshifted[] = "\\1234567890-=#[];',./";
  static const char kShifted[] = "|!\"\x9C$%^&*()_+~{}:@<>?";
  int state = shiftState(CapsLock | ShiftKeys);
  if (!(state & CapsLock) || character <= 0 || character > 255) return character;
  bool shift = state & ShiftKeys;
  const char* from = shift ? kShifted : kUnshifted;
  const char* to = shift ? kUnshifted : kShifted;
  for (int i = 0; from[i]; ++i)
    if (uint8_t(from[i]) == character) return uint8_t(to[i]);
  return character;
}

// ---- timing ----

void delayMs(int n) {
  if (n <= 0) return;
  uint32_t start = nowMs();
  while (elapsedSince(start) < uint32_t(n)) pc::machine().waitMs(1);
}

void startTimer(int n) {
  timerSet = true;
  timerStart = nowMs();
  timerLength = n > 0 ? uint32_t(n) : 0;
}

void waitTimer() {
  if (!timerSet) return;
  while (elapsedSince(timerStart) < timerLength) pc::machine().waitMs(1);
  timerSet = false;
}

void pauseSeconds() {
  pc::DosTime t = pc::machine().dos().time();
  uint32_t start = (uint32_t(t.hour) * 60 + t.minute) * 60 + t.second;
  uint32_t wait = uint32_t(std::max<int>(0, pauseSecondsSetting));
  for (;;) {
    t = pc::machine().dos().time();
    uint32_t now = (uint32_t(t.hour) * 60 + t.minute) * 60 + t.second;
    if ((now + 86400u - start) % 86400u > wait) return;
    pc::machine().waitMs(10);
  }
}
