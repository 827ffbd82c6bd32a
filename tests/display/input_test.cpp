// The program's mouse, keyboard and cursor on a fresh headless PC: clicks, the nesting cursor
// counter, the range clamp, the cursor drawn, clipped and taken away in every mode, the callback's
// guards, key codes, the Caps Lock table and the timing helpers on the virtual clock.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "display/input.h"
#include "display/screen_modes.h"
#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/machine.h"
#include "platform/mouse.h"
#include "platform/video_adapter.h"
#include "store/error_code.h"

namespace {

struct ModeCase {
  int mode;
  const char* adapter;
  bool noVesa;
  uint32_t white;  // the cursor's white in screen form
  const char* label;
};
const ModeCase kModes[] = {
    {1, "gd5426", false, 0xFF, "m1"},        {2, "gd5426", false, 0xFF, "m2"},
    {3, "gd5426", false, 0xFF, "m3"},        {4, "gd5426", false, 0x7FFF, "m4"},
    {5, "gd5426", false, 0x7FFF, "m5"},      {6, "gd5426", false, 0xFF, "m6"},
    {7, "gd5426", true, 0xFFFFFF, "m7"},     {4, "alg2101", false, 0xFFFF, "m4alg"},
};

class Input : public ::testing::Test {
 protected:
  void boot(int mode = 1, const char* adapter = "gd5426", bool noVesa = false) {
    scope_.reset();
    pc::HostOptions o;
    o.headless = true;
    o.adapter = adapter;
    scope_ = std::make_unique<pc::MachineScope>(o);
    vesaVersion = noVesa ? -1 : 0;
    inputFlags = 0;
    mouseButton = buttonState = 0;
    ASSERT_NE(setScreenMode(mode, 14, 0, nullptr, 0), 0);
    std::memset(vram(), 7, pc::VideoAdapter::kMemoryBytes);  // a background unlike black or white
    ASSERT_TRUE(startMouse(3));
  }
  void boot(const ModeCase& c) { boot(c.mode, c.adapter, c.noVesa); }
  void TearDown() override {
    inputFlags = 0;
    scope_.reset();
  }

  static uint8_t* vram() { return pc::machine().video().memory(); }
  static uint32_t pixel(int x, int y) {
    int bpp = displayGeometry.bytesPerPixel;
    const uint8_t* p = vram() + pixelLinearAddress(x, y);
    uint32_t v = 0;
    for (int i = bpp - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
  }
  static uint32_t background() { return displayGeometry.bytesPerPixel == 1 ? 0x07 : displayGeometry.bytesPerPixel == 2 ? 0x0707 : 0x070707; }
  // The host moves the pointer and the program polls.
  static void hostMove(int x, int y) {
    pc::machine().mouse().pointerMoved(x, y);
    pollMouse();
  }
  static void hostButtons(int bits) {
    pc::machine().mouse().buttonChanged(0, bits & 1);
    pc::machine().mouse().buttonChanged(1, bits & 2);
    pollMouse();
  }

  std::unique_ptr<pc::MachineScope> scope_;
};

TEST_F(Input, ClicksRegisterOnPressFromAllUpAndOnBoth) {
  boot();
  struct Poll {
    int buttons;   // held at this poll
    int click;     // mouseButton after it
    bool consume;  // the program handles the click afterwards
  };
  struct Case {
    const char* what;
    std::vector<Poll> polls;
  } cases[] = {
      {"left, then also right: 1 then 3; releasing both: nothing",
       {{1, 1, true}, {3, 3, true}, {0, 0, false}}},
      {"both at once", {{3, 3, true}, {0, 0, false}}},
      {"right alone, held: the click waits until consumed", {{2, 2, false}, {2, 2, false}, {0, 2, true}}},
      {"left to right without the all-up state: nothing new", {{1, 1, false}, {2, 1, false}, {0, 1, true}}},
      {"a release registers nothing", {{1, 1, true}, {0, 0, false}, {0, 0, false}}},
      {"still held after the click was consumed: registers again", {{1, 1, true}, {1, 1, true}}},
  };
  for (const Case& c : cases) {
    consumeClick();
    hostButtons(0);
    consumeClick();
    for (size_t i = 0; i < c.polls.size(); ++i) {
      hostButtons(c.polls[i].buttons);
      EXPECT_EQ(buttonState, c.polls[i].buttons) << c.what << ", poll " << i;
      EXPECT_EQ(mouseButton, c.polls[i].click) << c.what << ", poll " << i;
      if (c.polls[i].consume) consumeClick();
    }
  }
}

TEST_F(Input, CursorCounterNests) {
  boot();
  hostMove(100, 100);
  EXPECT_EQ(cursorHidden, -1);
  EXPECT_EQ(pixel(101, 101), background());  // hidden until the first show
  struct Step {
    void (*op)();
    int counter;
    bool drawn;
  } steps[] = {
      {showCursor, 0, true},   {showCursor, 0, true},  // never above 0
      {hideCursor, -1, false}, {hideCursor, -2, false},
      {showCursor, -1, false},  // two hides need two shows
      {showCursor, 0, true},
  };
  for (size_t i = 0; i < std::size(steps); ++i) {
    steps[i].op();
    EXPECT_EQ(cursorHidden, steps[i].counter) << i;
    // The arrow: (1,1) is white, (0,0) black; (15,0) is transparent.
    EXPECT_EQ(pixel(101, 101), steps[i].drawn ? 0xFFu : background()) << i;
    EXPECT_EQ(pixel(100, 100), steps[i].drawn ? 0u : background()) << i;
    EXPECT_EQ(pixel(115, 100), background()) << i;
  }
}

TEST_F(Input, RangeClampsTheTrackedPosition) {
  boot();
  setMouseRange(100, 50, 200, 150);
  struct Case {
    int hostX, hostY, x, y;
  } cases[] = {
      {150, 100, 150, 100},  // inside
      {400, 100, 200, 100},  // beyond the right edge: on it
      {150, 10, 150, 50},    // above
      {0, 479, 100, 150},    // beyond the bottom left corner
      {120, 120, 120, 120},  // back inside, in step with the pointer
  };
  for (const Case& c : cases) {
    hostMove(c.hostX, c.hostY);
    EXPECT_EQ(mouseX, c.x) << c.hostX << "," << c.hostY;
    EXPECT_EQ(mouseY, c.y) << c.hostX << "," << c.hostY;
  }
  resetMouseRange();
  hostMove(639, 479);
  EXPECT_EQ(mouseX, 639);
  EXPECT_EQ(mouseY, 479);
}

class InputModes : public Input, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(InputModes, CursorIsComposedClippedAndTakenAway) {
  boot(GetParam());
  uint32_t white = GetParam().white;
  int w = displayGeometry.width, h = displayGeometry.height;
  showCursor();
  // Right edge: only the four left columns are drawn; nothing spills onto the next scan line.
  hostMove(w - 4, 40);
  EXPECT_EQ(mouseX, w - 4);
  EXPECT_EQ(pixel(w - 4, 40), 0u);       // black corner
  EXPECT_EQ(pixel(w - 3, 41), white);    // white inside
  EXPECT_EQ(pixel(0, 41), background());  // the next line's start untouched
  EXPECT_EQ(pixel(0, 42), background());
  // Bottom edge: the rows below the screen are not written (video memory past the last line).
  hostMove(20, h - 2);
  EXPECT_EQ(pixel(w - 4, 40), background());  // the old square got its background back
  EXPECT_EQ(pixel(20, h - 2), 0u);
  EXPECT_EQ(pixel(21, h - 1), white);
  if (uint32_t(h + 2) * displayGeometry.bytesPerLine <= pc::VideoAdapter::kMemoryBytes) {
    EXPECT_EQ(pixel(21, h), background());
  }
  hideCursor();
  EXPECT_EQ(pixel(20, h - 2), background());
  EXPECT_EQ(pixel(21, h - 1), background());
}

TEST_P(InputModes, CallbackKeepsTheInterruptedBank) {
  boot(GetParam());
  showCursor();
  selectBank(3);
  uint16_t before = saveBankState();
  hostMove(300, 2);  // drawn in bank 0 by the callback
  EXPECT_EQ(pixel(301, 3), GetParam().white);
  EXPECT_EQ(saveBankState(), before);
}

INSTANTIATE_TEST_SUITE_P(Modes, InputModes, ::testing::ValuesIn(kModes),
                         [](const ::testing::TestParamInfo<ModeCase>& i) { return i.param.label; });

TEST_F(Input, HiddenCursorStillTracksAndShowsWhereTheMouseIs) {
  boot();
  hostMove(50, 60);
  showCursor();
  hideCursor();
  hostMove(300, 200);
  EXPECT_EQ(pixel(51, 61), background());
  EXPECT_EQ(pixel(301, 201), background());
  showCursor();
  EXPECT_EQ(pixel(301, 201), 0xFFu);
}

TEST_F(Input, RedrawingFlagHoldsTheCallbackOffAndSuspendHoldsTheCursor) {
  boot();
  showCursor();
  hostMove(10, 10);
  setInputFlags(CursorRedrawing, true);
  pc::machine().mouse().pointerMoved(200, 200);
  pc::machine().pollHost(pc::HostPoll::Wait);  // the callback runs and returns at once
  EXPECT_EQ(trackedX(), 10);
  EXPECT_EQ(pixel(11, 11), 0xFFu);
  setInputFlags(CursorRedrawing, false);
  pollMouse();  // the motion is applied at the next poll
  EXPECT_EQ(mouseX, 200);
  EXPECT_EQ(pixel(201, 201), 0xFFu);
  EXPECT_EQ(pixel(11, 11), background());

  EXPECT_EQ(setInputFlags(CursorSuspended, true), CursorSuspended);
  hostMove(300, 300);
  EXPECT_EQ(mouseX, 200);  // no update at all while suspended
  setInputFlags(CursorSuspended, false);
  pollMouse();
  EXPECT_EQ(mouseX, 300);  // the driver kept the motion
}

TEST_F(Input, ShapesAndTheFreeze) {
  boot();
  showCursor();
  hostMove(100, 100);
  setCursorShape(ShapeEggTimer);
  EXPECT_EQ(pc::machine().mouse().hotSpotX(), 7);
  EXPECT_EQ(pc::machine().mouse().shapePlanes()[0], 0xC007);
  EXPECT_EQ(pixel(100, 100), background());  // AND 1, XOR 0: transparent corner
  EXPECT_EQ(pixel(103, 101), 0xFFu);         // the timer's white top
  setInputFlags(FreezeCursorShape, true);
  setCursorShape(ShapeArrow);
  EXPECT_EQ(cursorShape, ShapeEggTimer);
  setInputFlags(FreezeCursorShape, false);
  setCursorShape(ShapeArrow);
  EXPECT_EQ(pixel(100, 100), 0u);
}

TEST_F(Input, SetCursorPositionSpendsPendingMotion) {
  boot();
  showCursor();
  pc::machine().mouse().pointerMoved(40, 40);  // not yet delivered
  setCursorPosition(300, 100);
  EXPECT_EQ(mouseX, 300);
  EXPECT_EQ(pixel(301, 101), 0xFFu);
  pollMouse();
  EXPECT_EQ(mouseX, 300);
  EXPECT_EQ(mouseY, 100);
}

TEST_F(Input, TopCells) {
  boot();
  struct Case {
    int x, y;
    bool left, right;
  } cases[] = {{0, 0, true, false},   {6, 12, true, false},  {7, 0, false, false},
               {0, 13, false, false}, {632, 0, false, true}, {631, 5, false, false}, {639, 12, false, true}};
  for (const Case& c : cases) {
    hostMove(c.x, c.y);
    EXPECT_EQ(inTopLeftCell(), c.left) << c.x << "," << c.y;
    EXPECT_EQ(inTopRightCell(), c.right) << c.x << "," << c.y;
  }
}

TEST_F(Input, MouseIdle) {
  boot();
  hostButtons(0);
  EXPECT_TRUE(mouseIdle());
  hostButtons(1);
  EXPECT_FALSE(mouseIdle());  // held still
  pc::machine().mouse().pointerMoved(30, 30);
  EXPECT_TRUE(mouseIdle());   // held but moving
}

TEST_F(Input, NoDriverNoStart) {
  scope_.reset();
  pc::HostOptions o;
  o.headless = true;
  scope_ = std::make_unique<pc::MachineScope>(o);
  vesaVersion = 0;
  int previous = setScreenMode(1, 14, 0, nullptr, 0);
  ASSERT_NE(previous, 0);
  pc::machine().mouse().setInstalled(false);
  errorCode = 0;
  EXPECT_FALSE(startMouse(previous));
  EXPECT_EQ(errorCode, ErrNoMouse);
  EXPECT_EQ(mousePresent, 0);
  EXPECT_EQ(pc::machine().video().biosMode(), previous);
  showCursor();  // harmless without a mouse
  EXPECT_EQ(cursorHidden, -1);
}

TEST_F(Input, KeyCodes) {
  boot();
  struct Case {
    uint16_t word;  // what the BIOS buffer holds
    int key;        // what readKey gives
  } cases[] = {{0x4B00, KeyLeft}, {0x1E61, 'a'}, {0x4800, KeyUp},  {0x5000, KeyDown}, {0x4D00, KeyRight},
               {0x011B, KeyEsc},  {0x1C0D, KeyEnter}, {0x049C, 0x9C}, {0x3B00, KeyF1}, {0x5300, KeyDel}};
  pc::Keyboard& kb = pc::machine().keyboard();
  EXPECT_FALSE(keyWaiting());
  for (const Case& c : cases) {
    kb.keyPressed(c.word);
    EXPECT_TRUE(keyWaiting());
    EXPECT_EQ(readKey(), c.key) << std::hex << c.word;
  }
  for (int i = 0; i < 5; ++i) kb.keyPressed(0x1E61);
  flushKeys();
  EXPECT_FALSE(keyWaiting());
  kb.setHostShift(pc::CtrlDown | pc::CapsLockOn);
  EXPECT_EQ(shiftState(CtrlKey), CtrlKey);
  EXPECT_EQ(shiftState(AltKey), 0);
}

TEST_F(Input, CapsLockSymbolTable) {
  boot();
  const char* unshifted = "\\1234567890-=#[];',./";
  const char* shifted = "|!\"\x9C$%^&*()_+~{}:@<>?";
  pc::Keyboard& kb = pc::machine().keyboard();
  for (int i = 0; unshifted[i]; ++i) {
    int u = uint8_t(unshifted[i]), s = uint8_t(shifted[i]);
    kb.setHostShift(0);
    EXPECT_EQ(shiftLockSymbol(u), u) << "Caps Lock off: " << char(u);
    kb.setHostShift(pc::CapsLockOn);
    EXPECT_EQ(shiftLockSymbol(u), s) << "no Shift: " << char(u);
    EXPECT_EQ(shiftLockSymbol(s), s) << "no Shift, shifted stays: " << s;
    kb.setHostShift(pc::CapsLockOn | pc::RightShiftDown);
    EXPECT_EQ(shiftLockSymbol(s), u) << "Shift: " << s;
    EXPECT_EQ(shiftLockSymbol(u), u) << "Shift, unshifted stays: " << char(u);
  }
  kb.setHostShift(pc::CapsLockOn);
  EXPECT_EQ(shiftLockSymbol('a'), 'a');  // letters are not in the table
}

TEST_F(Input, TimingOnTheVirtualClock) {
  boot();
  pc::Clock& clock = pc::machine().clock();
  struct Case {
    int ms;
  } cases[] = {{0}, {5}, {100}, {1500}};
  for (const Case& c : cases) {
    uint32_t t0 = clock.millis();
    delayMs(c.ms);
    uint32_t spent = clock.millis() - t0;
    // Read at 10 ms steps, seconds of 1024 ms: "about" n.
    EXPECT_GE(spent + 30, uint32_t(c.ms)) << c.ms;
    EXPECT_LE(spent, uint32_t(c.ms) + 20) << c.ms;
  }
  uint32_t t0 = clock.millis();
  waitTimer();  // no deadline: at once
  EXPECT_LE(clock.millis() - t0, 1u);
  startTimer(200);
  delayMs(50);
  waitTimer();
  EXPECT_GE(clock.millis() - t0 + 30, 200u);
  EXPECT_LE(clock.millis() - t0, 230u);
  t0 = clock.millis();
  pauseSeconds();
  EXPECT_GE(clock.millis() - t0, 1000u);
  EXPECT_LE(clock.millis() - t0, 2100u);
}

}  // namespace
