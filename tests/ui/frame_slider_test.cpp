// Rubber-band frames, line handles and sliders: XOR toggles that leave no trace, drags and
// resizes inside a container, the line-drag rules, and sliders dragged over their whole range.
#include "ui/rubber_frame.h"
#include "ui/slider.h"

#include "tests/ui/toolkit_fixture.h"
#include "ui/panel.h"

namespace {

using uitest::ToolkitTest;
using Frames = ToolkitTest;
using Sliders = ToolkitTest;

// A drag: press at (x, y), move in steps to (tx, ty), release.
std::string dragScript(int x, int y, int tx, int ty, const char* button = "left") {
  std::string s = "move " + std::to_string(x) + " " + std::to_string(y) + "\nwait 5\npress " + button + "\nwait 5\n";
  for (int i = 1; i <= 4; ++i)
    s += "move " + std::to_string(x + (tx - x) * i / 4) + " " + std::to_string(y + (ty - y) * i / 4) + "\nwait 5\n";
  return s + "release " + button + "\nwait 5\n";
}

// Starts a drag the way the callers do: the press has been polled already.
void pressAt() {
  for (int i = 0; i < 40 && buttonState == 0; ++i) pollMouse();
}

TEST_F(Frames, TogglingTwiceLeavesNoTrace) {
  const unsigned flagSets[] = {0, FrameNoHandle, FrameNoOutline, FrameOutsetStart | FrameDoubleOutline};
  for (unsigned flags : flagSets) {
    paintPattern();
    auto before = screen();
    RubberFrame* f = createFrame(100, 100, 50, 30, flags);
    toggleFrame(f, 0);
    EXPECT_TRUE(f->drawn);
    EXPECT_NE(screen(), before) << flags;
    toggleFrame(f, 0);
    EXPECT_FALSE(f->drawn);
    EXPECT_EQ(screen(), before) << flags;
    toggleFrame(f, 0);
    destroyFrame(f);  // erases what is drawn
    EXPECT_EQ(screen(), before) << flags;
  }
  // Clipped to a visible part: only pixels inside it change.
  paintPattern();
  auto before = screen();
  RubberFrame* f = createFrame(100, 100, 50, 30, 0);
  FrameRect visible{120, 90, 100, 100};
  toggleFrameClipped(f, visible, 0);
  auto during = screen();
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x)
      if (during[y * 640 + x] != before[y * 640 + x]) {
        ASSERT_TRUE(x >= 120 && x <= 220 && y >= 90 && y <= 190) << x << "," << y;
      }
  EXPECT_EQ(pixel(150, 100), uint32_t(before[100 * 640 + 150] ^ 0xFF));
  EXPECT_EQ(pixel(151, 99), uint32_t(before[99 * 640 + 151] ^ 0xFF)) << "the second outline";
  toggleFrameClipped(f, visible, 0);
  EXPECT_EQ(screen(), before);
  destroyFrame(f);
  // Nothing is drawn for a frame without size.
  f = createFrame(10, 10, 0, 5, 0);
  toggleFrame(f, 0);
  EXPECT_FALSE(f->drawn);
  EXPECT_EQ(screen(), before);
  destroyFrame(f);
}

TEST_F(Frames, HitKinds) {
  RubberFrame* f = createFrame(100, 100, 50, 30, 0);
  struct Case {
    int x, y, kind;
    bool hit;
    const char* rule;
  } cases[] = {
      {160, 135, 1, true, "the handle's grab area is 12 wide before the first draw"},
      {100, 100, 2, true, "inside, corner included"},
      {100, 115, 3, true, "on the left edge"},
      {120, 115, 3, false, "not on an edge"},
      {100, 115, 4, false, "strictly inside excludes edges"},
      {120, 115, 4, true, "strictly inside"},
      {151, 115, 2, false, "right of the frame"},
  };
  for (const auto& c : cases) {
    mouseX = int16_t(c.x);
    mouseY = int16_t(c.y);
    EXPECT_EQ(frameHit(f, c.kind), c.hit) << c.rule;
  }
  toggleFrame(f, 0);
  mouseX = 160;
  mouseY = 135;
  EXPECT_FALSE(frameHit(f, 1)) << "9 x 9 once drawn";
  toggleFrame(f, 0);
  destroyFrame(f);
  RubberFrame* bare = createFrame(100, 100, 50, 30, FrameNoHandle);
  mouseX = 152;
  mouseY = 132;
  EXPECT_FALSE(frameHit(bare, 1));
  destroyFrame(bare);
}

TEST_F(Frames, DragStopsAtTheContainerAndLeavesNoTrace) {
  paintPattern();
  auto before = screen();
  FrameRect container{50, 50, 300, 200};
  RubberFrame* f = createFrame(100, 100, 50, 30, 0);
  play(dragScript(110, 110, 400, 120));
  pressAt();
  dragFrame(container, f, DragInside);
  // Right edge on the container's edge: x + width = 350.
  EXPECT_EQ(f->x + f->width, 350);
  EXPECT_EQ(f->y, 110);
  EXPECT_TRUE(f->drawn);
  toggleFrame(f, 0);
  EXPECT_EQ(screen(), before);

  // Without the flag it follows the mouse all the way.
  play(dragScript(310, 120, 200, 300));
  pressAt();
  dragFrame(container, f, 0);
  EXPECT_EQ(f->x, 300 - 110);
  EXPECT_EQ(f->y, 110 + 180);
  toggleFrame(f, 0);
  EXPECT_EQ(screen(), before);
  destroyFrame(f);
}

TEST_F(Frames, ResizeKeepsTheMinimumAndTheContainer) {
  paintPattern();
  auto before = screen();
  FrameRect container{50, 50, 300, 200};
  RubberFrame* f = createFrame(100, 100, 50, 30, 0);
  play(dragScript(154, 134, 10, 10));
  pressAt();
  resizeFrame(container, f, DragInside);
  EXPECT_EQ(f->width, 3);
  EXPECT_EQ(f->height, 3);
  play(dragScript(107, 107, 600, 400));
  pressAt();
  resizeFrame(container, f, DragInside);
  EXPECT_EQ(f->x + f->width, 350);
  EXPECT_EQ(f->y + f->height, 250);
  // Height follows the width with the caller's ratio and offset.
  frameAspectRatio = 0.5;
  frameAspectOffset = 2;
  play(dragScript(354, 254, 300, 254));
  pressAt();
  resizeFrame(container, f, DragAspect);
  EXPECT_EQ(f->width, 250 - 54);
  EXPECT_EQ(f->height, (250 - 54) / 2 + 2);
  toggleFrame(f, 0);
  EXPECT_EQ(screen(), before);
  destroyFrame(f);
}

TEST_F(Frames, StretchAndRectangleHelpers) {
  paintPattern();
  auto before = screen();
  FrameRect container{0, 0, 639, 479};
  play(dragScript(200, 200, 120, 260));
  pressAt();
  RubberFrame* f = stretchNewFrame(container, 0);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->x, 120);
  EXPECT_EQ(f->y, 200);
  EXPECT_EQ(f->width, 80);
  EXPECT_EQ(f->height, 60);
  destroyFrame(f);
  EXPECT_EQ(screen(), before);

  FrameRect outer{10, 10, 100, 100}, inner{90, -5, 30, 30}, result;
  EXPECT_FALSE(frameInside(outer, inner));
  EXPECT_TRUE(overlap(outer, inner, result));
  EXPECT_EQ(result.x, 90);
  EXPECT_EQ(result.y, 10);
  EXPECT_EQ(result.width, 20);
  EXPECT_EQ(result.height, 15);
  pullInside(outer, inner);
  EXPECT_EQ(inner.x, 80);
  EXPECT_EQ(inner.y, 10);
  EXPECT_TRUE(frameInside(outer, inner));
  FrameRect far{300, 300, 5, 5};
  EXPECT_FALSE(overlap(outer, far, result));
}

TEST_F(Frames, LineDragRules) {
  FrameRect container{50, 50, 300, 200};
  struct Case {
    unsigned lineFlags, dragFlags;
    int grabX, grabY, toX, toY;
    int x0, y0, x1, y1;
    const char* rule;
  } cases[] = {
      {0, 0, 100, 100, 130, 90, 130, 90, 200, 150, "the start follows"},
      {LineVertical | LineLockAxis, 0, 100, 100, 130, 90, 100, 90, 100, 150, "vertical, locked: only y0"},
      {LineStartCarries, 0, 100, 100, 110, 110, 110, 110, 210, 160, "the end comes along"},
      {LineMirror, 0, 100, 100, 110, 110, 110, 110, 190, 140, "the end moves the other way"},
      {0, 0, 200, 150, 400, 150, 100, 100, 400, 150, "the end follows"},
      {0, LineDragInside, 200, 150, 400, 150, 100, 100, 350, 150, "inside the container"},
      {LineCentreGrab, 0, 150, 125, 160, 135, 110, 110, 210, 160, "the centre moves it all"},
      {0, LineDragSnap, 190, 140, 190, 140, 100, 100, 190, 140, "the nearer end snaps to the mouse"},
  };
  for (const auto& c : cases) {
    paintPattern();
    auto before = screen();
    LineHandle* h = createLineHandle(100, 100, 200, 150, c.lineFlags);
    if (c.lineFlags & LineVertical) {
      EXPECT_EQ(h->x1, 100) << c.rule;
      h->x1 = 100;
    }
    toggleLineHandle(h);
    play(dragScript(c.grabX, c.grabY, c.toX, c.toY));
    pressAt();
    if (!(c.dragFlags & LineDragSnap)) {
      EXPECT_TRUE(pickLineHandle(h)) << c.rule;
    }
    dragLineHandle(container, h, c.dragFlags);
    EXPECT_EQ(h->x0, c.x0) << c.rule;
    EXPECT_EQ(h->y0, c.y0) << c.rule;
    EXPECT_EQ(h->x1, c.x1) << c.rule;
    EXPECT_EQ(h->y1, c.y1) << c.rule;
    destroyLineHandle(h);
    EXPECT_EQ(screen(), before) << c.rule << ": no trace";
  }
  // A zero-length line is refused by LineNeverEmpty.
  LineHandle* h = createLineHandle(10, 10, 10, 10, LineNeverEmpty);
  EXPECT_EQ(h->x1, 11);
  destroyLineHandle(h);
  // Grab order: the end box first with LineEndFirst when both boxes overlap.
  h = createLineHandle(100, 100, 104, 100, LineEndFirst);
  mouseX = 102;
  mouseY = 100;
  EXPECT_TRUE(pickLineHandle(h));
  EXPECT_EQ(h->grabbed & 14, GrabEnd);
  h->lineFlags = 0;
  EXPECT_TRUE(pickLineHandle(h));
  EXPECT_EQ(h->grabbed & 14, GrabStart);
  destroyLineHandle(h);
}

TEST_F(Sliders, ScaleAndRefusals) {
  // Track 100 pixels after the knob: width 100 + 16 + 21.
  Slider* s = createSlider(50, 50, 137, 22, 2, 25, "Level", 0, 0, 255, 0);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->scale, -3);
  EXPECT_EQ(s->trackEnd - s->trackStart, 256 / 3);
  destroySlider(s);
  s = createSlider(50, 50, 137, 22, 2, 25, "Few", 0, 0, 9, 0);
  EXPECT_EQ(s->scale, 10);
  EXPECT_EQ(sliderValueAt(s, sliderPositionOf(s, 7)), 7);
  destroySlider(s);
  EXPECT_EQ(createSlider(50, 50, 22, 22, 2, 25, "x", 0, 0, 9, 0), nullptr);
  EXPECT_EQ(createSlider(50, 50, 100, 22, 2, 25, "x", 0, 9, 0, 0), nullptr);
}

// The values' span is centred on the track less the knob, from the track's own start: on a
// slider of -50..50 at x 259, 218 wide (the track 267..469), one pixel per value from 307 with
// the normal knob, from 300 with the wide one.
TEST_F(Sliders, PositionsCountFromTheTrackStart) {
  struct Case {
    unsigned flags;
    int trackStart, valueAt377;
  } cases[] = {{0, 307, 20}, {SliderWideKnob, 300, 27}};
  for (const Case& c : cases) {
    Slider* s = createSlider(259, 85, 218, 23, 2, 25, "Darker (-) or brighter (+)", 0, -50, 50, c.flags);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->scale, 1);
    EXPECT_EQ(s->trackStart, c.trackStart) << c.flags;
    EXPECT_EQ(sliderValueAt(s, 377), c.valueAt377) << c.flags;
    destroySlider(s);
  }
}

// The normal knob holds two characters; a range with a value of three or more gets the wide one.
TEST(SliderKnobs, WideWhereAValueTakesThreeCharacters) {
  const struct {
    int minimum, maximum;
    unsigned flags;
  } cases[] = {{-50, 50, SliderWideKnob}, {0, 255, SliderWideKnob}, {1, 400, SliderWideKnob}, {0, 10, 0},
               {-9, 9, 0},          {1, 20, 0},           {0, 99, 0}};
  for (const auto& c : cases) EXPECT_EQ(knobFlagsFor(c.minimum, c.maximum), c.flags) << c.minimum << ".." << c.maximum;
}

TEST_F(Sliders, DraggedOverTheWholeRangeBothWays) {
  struct Case {
    unsigned flags;
    int minimum, maximum;
    const char* rule;
  } cases[] = {
      {0, 0, 255, "horizontal, several values per pixel"},
      {SliderVertical, -10, 10, "vertical, several pixels per value"},
      {SliderWideKnob | SliderAbsolute, -100, 100, "wide knob"},
  };
  for (const auto& c : cases) {
    paintPattern();
    auto before = screen();
    bool vertical = c.flags & SliderVertical;
    int w = vertical ? 30 : 200, h = vertical ? 200 : 22;
    Slider* s = createSlider(100, 100, w, h, 2, 25, "Level", 0, c.minimum, c.maximum, c.flags);
    ASSERT_NE(s, nullptr) << c.rule;
    int fixed = vertical ? 110 : 105;
    auto at = [&](int p) { return vertical ? std::make_pair(fixed, p) : std::make_pair(p, fixed); };
    // From the low end to far beyond the high end and back beyond the low end.
    auto [ax, ay] = at(s->trackStart);
    auto [bx, by] = at(s->trackEnd + 50);
    auto [cx, cy] = at(s->trackStart - 50);
    std::string script = "move " + std::to_string(ax) + " " + std::to_string(ay) + "\nwait 5\npress left\nwait 5\n";
    for (int i = 1; i <= 8; ++i)
      script += "move " + std::to_string(ax + (bx - ax) * i / 8) + " " + std::to_string(ay + (by - ay) * i / 8) +
                "\nwait 5\n";
    script += "wait 5\n";
    play(script);
    pressAt();
    EXPECT_EQ(dragSlider(s, 0), c.maximum) << c.rule;
    script = "move " + std::to_string(cx) + " " + std::to_string(cy) + "\nwait 5\nrelease left\nwait 5\n";
    play("press left\nwait 5\n" + script);
    pressAt();
    EXPECT_EQ(dragSlider(s, 0), c.minimum) << c.rule;
    EXPECT_EQ(currentFontHeight, 14) << c.rule << ": the font height comes back";
    destroySlider(s);
    EXPECT_EQ(screen(), before) << c.rule;
  }
}

int callbacks = 0;
void countChange(Slider*) { ++callbacks; }

TEST_F(Sliders, ValueRangeCallbackAndPopup) {
  Slider* s = createSlider(100, 100, 200, 22, 2, 25, "Level", 5, 0, 10, 0);
  setSliderValue(s, 50);
  EXPECT_EQ(s->value, 10);
  setSliderRange(s, -3, -5, 5);
  EXPECT_EQ(s->value, -3);
  EXPECT_EQ(s->minimum, -5);
  mouseX = 150;
  mouseY = 110;
  EXPECT_TRUE(sliderHit(s));
  sliderCallback = countChange;
  callbacks = 0;
  play("move " + std::to_string(s->trackEnd) + " 105\nwait 5\npress left\nwait 20\nrelease left\nwait 5\n");
  pressAt();
  EXPECT_EQ(dragSlider(s, SliderCallsBack), 5);
  EXPECT_EQ(callbacks, 1);
  sliderCallback = nullptr;
  destroySlider(s);

  paintPattern();
  auto before = screen();
  Panel* p = createPanel(100, 200, 120, 20, 14, 2, 25, 0);
  play("move 230 205\nwait 5\npress left\nwait 5\nmove 500 205\nwait 5\nrelease left\nwait 5\n");
  pressAt();
  EXPECT_EQ(popupSlider(p, "Size", 3, 1, 9), 9);
  EXPECT_EQ(screen(), before);
  destroyPanel(p);
}

}  // namespace
