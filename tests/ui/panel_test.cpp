// Panels: border colours, text placement and the font height it leaves, the saved area, hit
// areas, the click wait and the auto-repeating number spin.
#include "ui/panel.h"

#include "tests/ui/toolkit_fixture.h"
#include "ui/event.h"

namespace {

using uitest::ToolkitTest;
using Panels = ToolkitTest;

struct BorderCase {
  unsigned flags;
  uint8_t top, left, bottom, right;
  const char* rule;
};

TEST_F(Panels, BordersFillAndDoubleBorder) {
  const BorderCase cases[] = {
      {0, 13, 12, 2, 2, "raised by default"},
      {SunkenBorder, 4, 4, 11, 10, "sunken"},
      {FlatBorder | SunkenBorder, 2, 2, 2, 2, "flat wins"},
  };
  for (const auto& c : cases) {
    fillVram(0);
    Panel* p = createPanel(100, 50, 40, 20, 14, 2, 25, c.flags | DoubleBorder);
    drawPanel(p, nullptr);
    EXPECT_EQ(pixel(120, 50), c.top) << c.rule;
    EXPECT_EQ(pixel(100, 60), c.left) << c.rule;
    EXPECT_EQ(pixel(120, 70), c.bottom) << c.rule;
    EXPECT_EQ(pixel(140, 60), c.right) << c.rule;
    EXPECT_EQ(pixel(120, 51), c.top) << c.rule << " (second border)";
    EXPECT_EQ(pixel(139, 60), c.right) << c.rule << " (second border)";
    EXPECT_EQ(pixel(120, 60), 25u) << c.rule << " fill";
    EXPECT_EQ(pixel(141, 60), 0u) << c.rule << " nothing right of x + width";
    destroyPanel(p);
  }
  fillVram(7);
  Panel* p = createPanel(100, 50, 40, 20, 14, 2, 25, NoFill | NoBorder);
  drawPanel(p, nullptr);
  EXPECT_EQ(pixel(100, 50), 7u);
  EXPECT_EQ(pixel(120, 60), 7u);
  destroyPanel(p);
}

TEST_F(Panels, TextIsCentredCutAndLeavesTheFontHeight) {
  fillVram(0);
  // Width 44 holds (44 - 4) / 8 = 5 characters: "ABCDEFG" is cut to "ABCDE", centred at
  // x + (44 - 40) / 2 + 1 = 203. Font 8 in a panel 20 high: top (20 - 8 + 1) / 2 + 100 = 106.
  Panel* p = createPanel(200, 100, 44, 20, 8, 15, 25, FlatBorder);
  drawPanel(p, "ABCDEFG");
  EXPECT_EQ(currentFontHeight, 8);
  int inked = 0, beyond = 0;
  for (int y = 106; y < 114; ++y) {
    for (int x = 203; x < 243; ++x) inked += pixel(x, y) == 15;
    beyond += pixel(202, y) == 15 || pixel(243, y) == 15;
  }
  EXPECT_GT(inked, 20);
  EXPECT_EQ(beyond, 0);
  for (int x = 203; x < 243; ++x) EXPECT_NE(pixel(x, 105), 15u) << "nothing above the first line's top";
  destroyPanel(p);

  // Two lines with TextLeft and TextTop: the first at (x + 1, y + 3), the second fontHeight + 2 lower.
  fillVram(0);
  p = createPanel(300, 200, 100, 60, 8, 15, 25, TextLeft | TextTop | NoBorder);
  drawPanel(p, "MM\nMM");
  auto rowInk = [](int y) {
    int n = 0;
    for (int x = 301; x < 317; ++x) n += pixel(x, y) == 15;
    return n;
  };
  int firstRows = 0, secondRows = 0;
  for (int y = 203; y < 211; ++y) firstRows += rowInk(y) > 0;
  for (int y = 213; y < 221; ++y) secondRows += rowInk(y) > 0;
  EXPECT_GT(firstRows, 4);
  EXPECT_GT(secondRows, 4);
  EXPECT_EQ(rowInk(211) + rowInk(212), 0);
  destroyPanel(p);
}

TEST_F(Panels, ShowHideRestoresTheScreenAndCreationCutsToIt) {
  paintPattern();
  auto before = screen();
  Panel* p = createPanel(600, 460, 100, 100, 14, 2, 25, 0);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->width, 39);  // x + width = 639
  EXPECT_EQ(p->height, 19);
  ASSERT_EQ(showPanel(p, "Hi"), 1);
  EXPECT_NE(screen(), before);
  EXPECT_EQ(showPanel(p, "Again"), 1);  // redrawing does not save the panel itself
  hidePanel(p);
  EXPECT_EQ(screen(), before);
  destroyPanel(p);
  EXPECT_EQ(p, nullptr);

  Panel* none = nullptr;  // every operation takes a panel that was never created
  EXPECT_EQ(showPanel(none, "x"), 0);
  drawPanel(none, "x");
  clearPanel(none, 3);
  hidePanel(none);
  destroyPanel(none);
  EXPECT_FALSE(panelHit(none));
  EXPECT_EQ(waitPanelClick(none, 7), 0);
  EXPECT_EQ(screen(), before);
}

struct HitCase {
  unsigned flags;
  int x, y;
  bool hit;
  const char* rule;
};

TEST_F(Panels, HitAreas) {
  const HitCase cases[] = {
      {0, 100, 50, true, "top-left corner included"},
      {0, 140, 70, true, "bottom-right corner included"},
      {0, 141, 60, false, "right of the panel"},
      {0, 99, 60, false, "left of the panel"},
      {0, 120, 71, false, "below the panel"},
      {WideHit, 99, 49, true, "wide: one pixel left and above"},
      {WideHit, 141, 60, true, "wide: one pixel right"},
      {WideHit, 120, 90, true, "wide: down to y + 2 x height"},
      {WideHit, 120, 91, false, "wide: not beyond"},
      {WideHit, 98, 60, false, "wide: only one pixel"},
  };
  for (const auto& c : cases) {
    Panel* p = createPanel(100, 50, 40, 20, 14, 2, 25, c.flags);
    mouseX = int16_t(c.x);
    mouseY = int16_t(c.y);
    EXPECT_EQ(panelHit(p), c.hit) << c.rule;
    destroyPanel(p);
  }
}

TEST_F(Panels, ClearPanelCoversTheBorder) {
  fillVram(0);
  Panel* p = createPanel(10, 10, 20, 10, 14, 2, 25, 0);
  clearPanel(p, 9);
  EXPECT_EQ(pixel(10, 10), 9u);
  EXPECT_EQ(pixel(30, 20), 9u);
  EXPECT_EQ(pixel(31, 20), 0u);
  destroyPanel(p);
}

TEST_F(Panels, WaitPanelClickTakesOnlyAllowedEventsOverThePanel) {
  Panel* p = createPanel(100, 100, 50, 20, 14, 2, 25, 0);
  // A key away from the panel, a right click on it (not allowed), then a left click on it.
  play("move 300 300\nkey a\nwait 20\n" + clickAt(110, 110, "right") + clickAt(120, 105));
  EXPECT_EQ(waitPanelClick(p, AcceptKeys | AcceptLeft), ClickEvent);
  EXPECT_EQ(mouseButton, 1);
  // Keys over the panel with keys allowed.
  play("move 110 110\nwait 5\nkey z\n");
  EXPECT_EQ(waitPanelClick(p, AcceptKeys), 'z');
  // Input ends with nothing allowed: the wait gives up.
  play("move 110 110\nkey q\n");
  EXPECT_EQ(waitPanelClick(p, AcceptLeft), 0);
  destroyPanel(p);
}

int spinCalls = 0;
int lastSpin = 0;
void countSpin(Panel*, int value) {
  ++spinCalls;
  lastSpin = value;
}

TEST_F(Panels, SpinStepsWithinTheRange) {
  Panel* p = createPanel(100, 100, 50, 20, 14, 2, 25, 0);
  char text[8] = "9";
  // Held for three seconds with the right button: up, but never past the maximum.
  play("move 110 110\npress right\nwait 3000\nrelease right\n");
  pollMouse();
  spinCallback = countSpin;
  spinCalls = 0;
  EXPECT_EQ(spinNumber(p, text, 0, 10, 100, SpinCallsBack), 10);
  EXPECT_STREQ(text, "10");
  EXPECT_EQ(spinCalls, 1);
  EXPECT_EQ(lastSpin, 10);

  // The left button counts down, faster and faster: from 500 to the minimum within 10 s.
  std::strcpy(text, "500");
  play("move 110 110\npress left\nwait 10000\nrelease left\n");
  pollMouse();
  EXPECT_EQ(spinNumber(p, text, -3, 1000, 100, 0), -3);
  EXPECT_STREQ(text, "-3");
  EXPECT_EQ(spinCalls, 1) << "no callback without its flag";

  // Leaving the panel ends the spin; one step was made at the press.
  std::strcpy(text, "50");
  play("move 110 110\npress right\nwait 100\nmove 300 300\nwait 1000\nrelease right\n");
  pollMouse();
  int v = spinNumber(p, text, 0, 100, 100, 0);
  EXPECT_GE(v, 51);
  EXPECT_LE(v, 52);
  spinCallback = nullptr;
  destroyPanel(p);
}

}  // namespace
