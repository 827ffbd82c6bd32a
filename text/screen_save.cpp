// The screen-save display and its idle timer: line figures mirrored into the four quarters of
// the screen, old lines erased 100 steps later, palette variants every 2000 steps; the screen and
// palette saved before and put back after. Timing reads the machine's clock only.
#include "text/screen_save.h"

#include <cstring>
#include <new>

#include "display/draw.h"
#include "display/input.h"
#include "display/palette.h"
#include "display/screen_modes.h"
#include "platform/clock.h"
#include "platform/machine.h"
#include "store/image.h"
#include "ui/message_box.h"

const int16_t* screenSaveParameters = nullptr;
bool screenSaveInHouse = false;
Image* grabbedScreen = nullptr;
bool (*grabRoomHook)() = nullptr;
bool (*enterGrabHook)(Image* image) = nullptr;

namespace {

constexpr int kHistory = 100;          // lines kept for erasing
constexpr int kStepsPerVariant = 2000;  // palette, speed and colour change
constexpr int kMaxRoutines = 16;

// Idle tracking.
bool tracking = false;
int16_t lastX = 0, lastY = 0;
uint32_t lastMoveMs = 0;
bool running = false;

uint32_t now() { return pc::machine().clock().millis(); }

// The display's own random numbers, seeded from the clock.
uint32_t seed = 1;
int randomBelow(int n) {
  seed = seed * 1103515245u + 12345u;
  return n > 0 ? int((seed >> 16) % uint32_t(n)) : 0;
}

struct Segment {
  int16_t x0, y0, x1, y1;
  uint8_t colour;
};

struct Animation {
  int width = 0, height = 0;  // one quarter of the screen
  int x[2] = {}, y[2] = {}, dx[2] = {}, dy[2] = {};
  int speed = 3;
  uint8_t colour = 40;
  int colourStep = 1;
  Segment history[kHistory] = {};
  int historyCount = 0, historyNext = 0;
  uint8_t palette[768] = {};
};

// A drawing routine draws one figure from the segment in a colour, in every quarter.
using FigureRoutine = void (*)(const Animation& a, const Segment& s, bool erase);
FigureRoutine routines[kMaxRoutines] = {};
int routineCount = 0;

void registerRoutine(FigureRoutine routine) {
  if (routineCount < kMaxRoutines) routines[routineCount++] = routine;
}

// The four mirror images of a point: as it is, left-right, top-bottom, both.
void mirrored(const Animation& a, int k, int x, int y, int& mx, int& my) {
  const int w = 2 * a.width, h = 2 * a.height;
  mx = (k & 1) ? w - 1 - x : x;
  my = (k & 2) ? h - 1 - y : y;
}

// Each quarter in its own colour, derived from the segment's.
int quarterColour(const Segment& s, int k, bool erase) {
  if (erase) return 0;
  int c = s.colour + 37 * k;
  // Indices 1..254 only: 0 is the cleared screen, 255 the exclusive-or colour.
  return 1 + (c - 1) % 254;
}

void drawLines(const Animation& a, const Segment& s, bool erase) {
  for (int k = 0; k < 4; ++k) {
    int x0, y0, x1, y1;
    mirrored(a, k, s.x0, s.y0, x0, y0);
    mirrored(a, k, s.x1, s.y1, x1, y1);
    drawLine(x0, y0, x1, y1, quarterColour(s, k, erase), 0);
  }
}

void drawFrames(const Animation& a, const Segment& s, bool erase) {
  for (int k = 0; k < 4; ++k) {
    int x0, y0, x1, y1;
    mirrored(a, k, s.x0, s.y0, x0, y0);
    mirrored(a, k, s.x1, s.y1, x1, y1);
    drawFrame(x0 < x1 ? x0 : x1, x0 < x1 ? x1 : x0, y0 < y1 ? y0 : y1, y0 < y1 ? y1 : y0,
              quarterColour(s, k, erase), OpCopy);
  }
}

// The five palette variants: a grey ramp from the darkest grey, the standard palette, and three
// arrangements of a table of 8 x 8 x 4 colour levels.
void makeVariant(Animation& a, int variant) {
  uint8_t* p = a.palette;
  if (variant == 1) {
    standardPalette(p);
  } else if (variant == 0) {
    for (int i = 0; i < 256; ++i) p[3 * i] = p[3 * i + 1] = p[3 * i + 2] = uint8_t(8 + i * 55 / 255);
  } else {
    for (int i = 0; i < 256; ++i) {
      const uint8_t r = uint8_t((i & 7) * 9), g = uint8_t(((i >> 3) & 7) * 9), b = uint8_t(((i >> 6) & 3) * 21);
      const uint8_t order[3][3] = {{r, g, b}, {b, r, g}, {g, b, r}};
      std::memcpy(p + 3 * i, order[variant - 2], 3);
    }
  }
  p[0] = p[1] = p[2] = 0;  // the background stays black
  if (isPaletteMode(screenMode)) writeDacBlock(p);
  else std::memcpy(SoftPalette, p, sizeof SoftPalette);
}

void newFigure(Animation& a) {
  a.speed = 1 + randomBelow(6);
  for (int e = 0; e < 2; ++e) {
    a.x[e] = randomBelow(a.width);
    a.y[e] = randomBelow(a.height);
    a.dx[e] = (1 + randomBelow(a.speed)) * (randomBelow(2) ? 1 : -1);
    a.dy[e] = (1 + randomBelow(a.speed)) * (randomBelow(2) ? 1 : -1);
  }
  a.colour = uint8_t(1 + randomBelow(254));
  a.colourStep = 1 + randomBelow(3);
}

// Moves a coordinate by its velocity, turning back at the quarter's edges.
void advance(int& v, int& d, int limit) {
  if (v + d < 0 || v + d >= limit) d = -d;
  v += d;
  if (v < 0) v = 0;
  if (v >= limit) v = limit - 1;
}

void step(Animation& a) {
  for (int e = 0; e < 2; ++e) {
    advance(a.x[e], a.dx[e], a.width);
    advance(a.y[e], a.dy[e], a.height);
  }
  a.colour = uint8_t(1 + (a.colour - 1 + a.colourStep) % 254);
  const Segment s{int16_t(a.x[0]), int16_t(a.y[0]), int16_t(a.x[1]), int16_t(a.y[1]), a.colour};
  FigureRoutine draw = routines[0], erase = routineCount > 1 ? routines[1] : routines[0];
  if (a.historyCount == kHistory) erase(a, a.history[a.historyNext], true);
  draw(a, s, false);
  a.history[a.historyNext] = s;
  a.historyNext = (a.historyNext + 1) % kHistory;
  if (a.historyCount < kHistory) ++a.historyCount;
}

Image* grabWholeScreen() { return grabScreen(0, 0, int(displayGeometry.width), int(displayGeometry.height)); }

void waitButtonsReleased() {
  while (buttonState != 0 && pollMouse() != 0 && pc::machine().inputCanArrive()) {
  }
  consumeClick();
}

// The working box of a grab: the next click or key grabs, Esc cancels. True when grabbed.
bool grabAfterBox() {
  static const char* const lines[] = {"Click or press a key", "to grab (Esc cancels)", nullptr};
  messageBox("Screen grab", lines, nullptr, 0, StandingBox);
  showCursor();
  int event = 0;
  for (;;) {
    pollMouse();
    if (mouseButton) {
      event = 1;
      break;
    }
    if (keyWaiting()) {
      event = readKey();
      break;
    }
    if (!pc::machine().inputCanArrive()) {
      event = KeyEsc;
      break;
    }
    if (!pc::machine().clock().isVirtual()) pc::machine().waitMs(1);
  }
  waitButtonsReleased();
  hideCursor();
  messageBox(nullptr, nullptr, nullptr, 0, RemoveStandingBox);
  showCursor();
  if (event == KeyEsc) return false;
  hideCursor();
  grabbedScreen = grabWholeScreen();
  showCursor();
  if (!grabbedScreen) {
    const char* low[] = {"Low memory", nullptr};
    messageBox("Screen grab", low, okButtons, 0, 0);
  }
  return grabbedScreen != nullptr;
}

}  // namespace

bool screenSaveRunning() { return running; }

void releaseGrabbedScreen() {
  if (grabbedScreen) destroyImage(grabbedScreen);
  grabbedScreen = nullptr;
}

void checkScreenSave() {
  const int16_t* p = screenSaveParameters;
  if (!p || running || screenMode == NoMode) return;
  const int start = p[2] & (StartAfterIdle | StartAtCorner);
  if (!start) {
    tracking = false;
    return;
  }
  const uint32_t t = now();
  if (!tracking || mouseX != lastX || mouseY != lastY) {
    tracking = true;
    lastX = mouseX;
    lastY = mouseY;
    lastMoveMs = t;
    return;
  }
  // An idle time below a minute would cover the work as soon as the mouse stops.
  const uint32_t idleMs = uint32_t(p[0] < 1 ? 1 : p[0]) * 60000u;
  if ((start & StartAtCorner) && inTopLeftCell()) {
    if (t - lastMoveMs >= CornerRestMs) runScreenSave();
  } else if ((start & StartAfterIdle) && t - lastMoveMs >= idleMs) {
    runScreenSave();
  }
}

void runScreenSave() {
  if (running || screenMode == NoMode) return;
  running = true;
  pc::Machine& machine = pc::machine();
  const int16_t* p = screenSaveParameters;
  int ends = p ? p[3] & (EndOnMovement | EndOnLeftClick | EndOnSpace) : 0;
  // A display that nothing could end would take the program with it.
  if (!ends) ends = EndOnMovement;
  const int kind = p ? p[1] : 0;

  releaseGrabbedScreen();
  const int width = int(displayGeometry.width), height = int(displayGeometry.height);
  waitButtonsReleased();
  hideCursor();
  Image* saved = saveScreenArea(0, 0, width, height);
  clearScreen(0);
  uint8_t savedDac[768], savedSoft[768];
  readDacBlock(savedDac);
  std::memcpy(savedSoft, SoftPalette, sizeof savedSoft);
  seed = now() | 1u;

  // The figures: lines, or frames spanned by the two end points.
  routineCount = 0;
  if (kind == 1) {
    registerRoutine(drawFrames);
    registerRoutine(drawFrames);
  } else {
    registerRoutine(drawLines);
    registerRoutine(drawLines);
  }
  // Without the saved screen there is nothing true to grab either.
  const bool canGrab = saved != nullptr;
  auto* a = new (std::nothrow) Animation;
  const int16_t startX = mouseX, startY = mouseY;
  bool grabRequested = false;
  if (a) {
    a->width = width / 2 > 0 ? width / 2 : 1;
    a->height = height / 2 > 0 ? height / 2 : 1;
    makeVariant(*a, randomBelow(5));
    newFigure(*a);
    consumeClick();
    for (long steps = 1;; ++steps) {
      step(*a);
      if (steps % kStepsPerVariant == 0) {
        makeVariant(*a, randomBelow(5));
        newFigure(*a);
      }
      if (keyWaiting()) {
        const int key = readKey();
        if (key == ' ' && (ends & EndOnSpace)) break;
        if ((key == 'g' || key == 'G') && screenSaveInHouse && canGrab) {
          grabRequested = true;
          break;
        }
      }
      pollMouse();
      if (!machine.inputCanArrive()) break;
      const int click = mouseButton;
      if (click) consumeClick();
      if (click == 3 && canGrab) {
        // Both buttons: the display itself becomes the grab.
        releaseGrabbedScreen();
        grabbedScreen = grabWholeScreen();
        waitButtonsReleased();
      } else if (click == 2) {
        makeVariant(*a, randomBelow(5));
      } else if (click == 1 && (ends & EndOnLeftClick)) {
        break;
      }
      if ((ends & EndOnMovement) && (mouseX != startX || mouseY != startY)) break;
      if (!machine.clock().isVirtual()) machine.waitMs(2);
    }
  }
  // Back as it was: palette, buffers, screen.
  writeDacBlock(savedDac);
  std::memcpy(SoftPalette, savedSoft, sizeof SoftPalette);
  delete a;
  routineCount = 0;
  if (saved) restoreScreenArea(saved);
  else clearScreen(0);
  showCursor();
  waitButtonsReleased();
  if (grabRequested) {
    releaseGrabbedScreen();
    grabAfterBox();
  }
  tracking = true;
  lastX = mouseX;
  lastY = mouseY;
  lastMoveMs = now();
  running = false;
  if (grabbedScreen) {
    const char* lines[] = {"Select screen_save", "to activate", nullptr};
    messageBox("Screen grabbed", lines, okButtons, 0, 0);
  }
}

int16_t screenSaveCommand(CommandEntry&, int) {
  if (!grabbedScreen) {
    runScreenSave();
    return NothingChanged;
  }
  if (!grabRoomHook || !enterGrabHook || !grabRoomHook()) {
    // No free slot: "Full" has been said; the grab is given up.
    releaseGrabbedScreen();
    return NothingChanged;
  }
  Image* image = grabbedScreen;
  grabbedScreen = nullptr;
  image->x = 0;
  image->y = 0;
  if (!enterGrabHook(image)) {
    destroyImage(image);
    return NothingChanged;
  }
  return SizeChanged;
}
