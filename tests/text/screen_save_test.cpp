// The screen-save on the headless machine's clock: when the idle timer and the corner rule start
// it, which events end it, the grabs (both buttons, G in-house only), the screen and palette put
// back, and the "Screen-save" command with and without a grab or a free slot.
#include "text/screen_save.h"

#include <string>
#include <vector>

#include "display/palette.h"
#include "store/image.h"
#include "tests/ui/toolkit_fixture.h"
#include "ui/message_box.h"

namespace {

class ScreenSave : public uitest::ToolkitTest {
 protected:
  int16_t params[4] = {1, 0, 0, 0};
  void SetUp() override {
    ToolkitTest::SetUp();
    screenSaveParameters = params;
    screenSaveInHouse = false;
    messageBoxesToConsole = true;
    releaseGrabbedScreen();
  }
  void TearDown() override {
    releaseGrabbedScreen();
    screenSaveParameters = nullptr;
    grabRoomHook = nullptr;
    enterGrabHook = nullptr;
    messageBoxesToConsole = false;
  }
  void set(int16_t minutes, int16_t starts, int16_t ends) {
    params[0] = minutes;
    params[2] = starts;
    params[3] = ends;
  }
  // The program idling as the main loop does, while the user's lines play.
  static std::string idle(const std::string& lines) {
    play(lines);
    testing::internal::CaptureStderr();
    while (pc::machine().inputCanArrive()) {
      pollMouse();
      checkScreenSave();
    }
    return testing::internal::GetCapturedStderr();
  }
};

// Both buttons during the display grab the screen, so a grab tells that it was running then.
const char* const kBothButtons = "press both\nwait 20\nrelease both\nwait 20\n";

TEST_F(ScreenSave, StartsAfterTheIdleTimeOrAtTheCorner) {
  struct Case {
    int16_t minutes, starts;
    std::string lines;
    bool running;
    const char* rule;
  } cases[] = {
      {1, StartAtCorner, "move 2 2\nwait 1100\n", true, "corner: within about a second"},
      {1, StartAtCorner, "move 2 2\nwait 800\n", false, "corner: not before the second"},
      {1, StartAtCorner, "move 200 200\nwait 70000\n", false, "corner only: resting elsewhere never starts it"},
      {1, StartAfterIdle, "move 200 200\nwait 61000\n", true, "idle: after the minute"},
      {1, StartAfterIdle, "move 200 200\nwait 50000\n", false, "idle: not before"},
      {2, StartAfterIdle, "move 200 200\nwait 61000\n", false, "idle: two minutes set"},
      {1, StartAfterIdle, "move 200 200\nwait 40000\nmove 210 200\nwait 40000\n", false,
       "a movement starts the time again"},
      {1, StartAfterIdle, "move 2 2\nwait 5000\n", false, "idle only: the corner does not count"},
      {1, 0, "move 2 2\nwait 61000\n", false, "nothing enabled"},
  };
  for (const Case& c : cases) {
    set(c.minutes, c.starts, EndOnMovement);
    releaseGrabbedScreen();
    idle(c.lines + kBothButtons + "move 300 300\nwait 20\n");
    EXPECT_EQ(grabbedScreen != nullptr, c.running) << c.rule;
  }
}

TEST_F(ScreenSave, EndsOnTheConfiguredEvents) {
  struct Case {
    int16_t ends;
    const char* event;
    bool ended;
    const char* rule;
  } cases[] = {
      {EndOnMovement, "move 40 40\nwait 20\n", true, "movement"},
      {EndOnLeftClick, "move 40 40\nwait 20\n", false, "movement is not an end without its bit"},
      {EndOnLeftClick, "press left\nwait 20\nrelease left\nwait 20\n", true, "left click"},
      {EndOnMovement, "press left\nwait 20\nrelease left\nwait 20\n", false, "a click without its bit"},
      {EndOnSpace, "type x y\nwait 20\n", true, "space bar"},
      {EndOnMovement | EndOnLeftClick, "type x y\nwait 20\n", false, "space without its bit"},
      {0, "move 40 40\nwait 20\n", true, "no end set: movement ends it, never a display for ever"},
      {EndOnSpace, "type g\nwait 20\n", false, "G outside the in-house build does nothing"},
  };
  for (const Case& c : cases) {
    set(1, StartAtCorner, c.ends);
    releaseGrabbedScreen();
    // Movement may not be an end: the pointer stays in the corner until the event.
    idle(std::string("move 2 2\nwait 1100\n") + c.event + kBothButtons);
    EXPECT_EQ(grabbedScreen == nullptr, c.ended) << c.rule;
  }
}

TEST_F(ScreenSave, PutsScreenAndPaletteBack) {
  paintPattern();
  const std::vector<uint8_t> before = screen();
  uint8_t dac[768], after[768];
  readDacBlock(dac);
  set(1, StartAtCorner, EndOnLeftClick);
  // The pointer is drawn on the screen: park it where the comparison leaves out.
  idle("move 2 2\nwait 1100\nwait 3000\npress right\nwait 20\nrelease right\nwait 500\n"
       "press left\nwait 20\nrelease left\nwait 20\n");
  readDacBlock(after);
  EXPECT_EQ(std::vector<uint8_t>(dac, dac + 768), std::vector<uint8_t>(after, after + 768));
  hideCursor();
  const std::vector<uint8_t> now = screen();
  showCursor();
  int differing = 0;
  for (size_t i = 0; i < now.size(); ++i) differing += now[i] != before[i];
  EXPECT_EQ(differing, 0);
}

TEST_F(ScreenSave, GKeyGrabsInHouseAfterItsBox) {
  screenSaveInHouse = true;
  set(1, StartAtCorner, EndOnLeftClick);
  std::string out = idle("move 2 2\nwait 1100\ntype g\nwait 20\nkey x\nwait 20\nmove 300 300\nwait 20\n");
  ASSERT_NE(grabbedScreen, nullptr);
  EXPECT_EQ(grabbedScreen->width, 640);
  EXPECT_EQ(grabbedScreen->height, 480);
  EXPECT_EQ(grabbedScreen->type, Colour);
  EXPECT_NE(out.find("Screen grab:"), std::string::npos) << out;
  EXPECT_NE(out.find("Screen grabbed: Select screen_save / to activate"), std::string::npos) << out;

  releaseGrabbedScreen();
  out = idle("move 2 2\nwait 1100\ntype g\nwait 20\nkey Esc\nwait 20\nmove 300 300\nwait 20\n");
  EXPECT_EQ(grabbedScreen, nullptr) << "Esc in the box cancels the grab";
  EXPECT_EQ(out.find("Screen grabbed"), std::string::npos) << out;
}

std::vector<Image*> entered;
bool roomFree = true;
bool room() { return roomFree; }
bool enter(Image* image) {
  entered.push_back(image);
  return true;
}

TEST_F(ScreenSave, CommandTurnsTheGrabIntoAnImageOnce) {
  grabRoomHook = room;
  enterGrabHook = enter;
  entered.clear();
  CommandEntry row{screenSaveCommand, "Screen-save"};
  set(1, StartAtCorner, EndOnMovement);
  idle(std::string("move 2 2\nwait 1100\n") + kBothButtons + "move 300 300\nwait 20\n");
  ASSERT_NE(grabbedScreen, nullptr);

  EXPECT_EQ(screenSaveCommand(row, SourceLeft), SizeChanged);
  ASSERT_EQ(entered.size(), 1u);
  EXPECT_EQ(entered[0]->x, 0);
  EXPECT_EQ(entered[0]->y, 0);
  EXPECT_EQ(grabbedScreen, nullptr);
  destroyImage(entered[0]);

  // The second time there is no grab: the display starts at once (and grabs again here).
  play(std::string(kBothButtons) + "move 100 100\nwait 20\n");
  EXPECT_EQ(screenSaveCommand(row, SourceLeft), NothingChanged);
  EXPECT_EQ(entered.size(), 1u);
  ASSERT_NE(grabbedScreen, nullptr);

  // No free slot: the grab is given up without an image.
  roomFree = false;
  EXPECT_EQ(screenSaveCommand(row, SourceLeft), NothingChanged);
  EXPECT_EQ(grabbedScreen, nullptr);
  EXPECT_EQ(entered.size(), 1u);
  roomFree = true;
}

}  // namespace
