// The INT 33h driver: reset, positions turned into mickeys, the range clamp, press and release
// counters, and the handler run only where the machine takes host input.
#include <gtest/gtest.h>

#include "platform/machine.h"
#include "platform/mouse.h"

namespace {

pc::HostOptions headless() {
  pc::HostOptions o;
  o.headless = true;
  return o;
}

pc::MouseRegs call(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0) {
  pc::MouseRegs r;
  r.ax = ax;
  r.bx = bx;
  r.cx = cx;
  r.dx = dx;
  EXPECT_TRUE(pc::machine().mouse().int33(r)) << std::hex << ax;
  return r;
}

std::vector<pc::MouseEvent> seen;
void record(const pc::MouseEvent& e) { seen.push_back(e); }

TEST(Mouse, ResetAnswersTheButtonCountOrAbsence) {
  pc::MachineScope m(headless());
  pc::MouseRegs r = call(0x0000);
  EXPECT_EQ(r.ax, 0xFFFF);
  EXPECT_EQ(r.bx, 2);
  m.get().mouse().setInstalled(false);
  r.ax = 0;
  m.get().mouse().int33(r);
  EXPECT_EQ(r.ax, 0);
}

TEST(Mouse, PositionsBecomeMickeysClampedToTheRange) {
  pc::MachineScope m(headless());
  pc::MouseDriver& mouse = m.get().mouse();
  call(0x0000);
  call(0x0004, 0, 0, 0);
  call(0x0007, 0, 10, 100);
  call(0x0008, 0, 200, 20);  // given the wrong way round: the driver swaps
  pc::MouseRegs cut = call(0x000B);  // the range moved the position: that counts as motion
  EXPECT_EQ(int16_t(cut.cx), 10);
  EXPECT_EQ(int16_t(cut.dx), 20);
  struct Case {
    int hostX, hostY;      // where the host pointer goes
    int wantX, wantY;      // the driver's position afterwards
    int16_t mickX, mickY;  // counted since the previous read
  } cases[] = {
      {50, 50, 50, 50, 40, 30},     // from (10,20), where setting the range moved (0,0)
      {60, 40, 60, 40, 10, -10},    // inside: the plain difference
      {500, 500, 100, 200, 40, 160},  // beyond the range: stops on its border
      {500, 900, 100, 200, 0, 0},   // further beyond: nothing more
      {0, 0, 10, 20, -90, -180},    // back past the other corner
  };
  for (const Case& c : cases) {
    mouse.pointerMoved(c.hostX, c.hostY);
    pc::MouseRegs pos = call(0x0003);
    EXPECT_EQ(pos.cx, c.wantX) << c.hostX;
    EXPECT_EQ(pos.dx, c.wantY) << c.hostY;
    pc::MouseRegs mk = call(0x000B);
    EXPECT_EQ(int16_t(mk.cx), c.mickX) << c.hostX;
    EXPECT_EQ(int16_t(mk.dx), c.mickY) << c.hostY;
  }
  EXPECT_EQ(int16_t(call(0x000B).cx), 0);  // the read cleared them
}

TEST(Mouse, PressAndReleaseCountersAndButtons) {
  pc::MachineScope m(headless());
  pc::MouseDriver& mouse = m.get().mouse();
  call(0x0000);
  mouse.pointerMoved(30, 40);
  mouse.buttonChanged(0, true);
  mouse.buttonChanged(0, true);  // already down: no second press
  mouse.buttonChanged(1, true);
  EXPECT_EQ(call(0x0003).bx, 3);
  mouse.pointerMoved(35, 45);
  mouse.buttonChanged(0, false);
  pc::MouseRegs press = call(0x0005, 0);
  EXPECT_EQ(press.ax, 2);  // right still down
  EXPECT_EQ(press.bx, 1);
  EXPECT_EQ(press.cx, 30);
  EXPECT_EQ(press.dx, 40);
  EXPECT_EQ(call(0x0005, 0).bx, 0);  // counted since the last call
  pc::MouseRegs release = call(0x0006, 0);
  EXPECT_EQ(release.bx, 1);
  EXPECT_EQ(release.cx, 35);
  EXPECT_EQ(call(0x0006, 1).bx, 0);
}

TEST(Mouse, HandlerRunsAtThePollWithTheEventsItAskedFor) {
  pc::MachineScope m(headless());
  pc::MouseDriver& mouse = m.get().mouse();
  call(0x0000);
  seen.clear();
  pc::MouseRegs r;
  r.ax = 0x0014;
  r.cx = pc::MouseMoved;
  r.handler = record;
  mouse.int33(r);
  EXPECT_EQ(r.handler, nullptr);  // the previous one comes back
  mouse.pointerMoved(10, 10);
  mouse.buttonChanged(0, true);  // not in the mask
  EXPECT_TRUE(seen.empty());     // nothing runs until the program lets the host in
  m.get().pollHost(pc::HostPoll::Wait);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].events, pc::MouseMoved);
  EXPECT_EQ(seen[0].buttons, 1);
  m.get().pollHost(pc::HostPoll::Keys);
  EXPECT_EQ(seen.size(), 1u);  // delivered once
  mouse.buttonChanged(0, false);
  m.get().pollHost(pc::HostPoll::Mouse);
  EXPECT_EQ(seen.size(), 1u);  // a release alone is not asked for
  call(0x0000);                // the reset removes the handler
  mouse.pointerMoved(20, 20);
  m.get().pollHost(pc::HostPoll::Wait);
  EXPECT_EQ(seen.size(), 1u);
}

TEST(Mouse, ShapeIsStoredAndTheCursorOnlyCounted) {
  pc::MachineScope m(headless());
  pc::MouseDriver& mouse = m.get().mouse();
  call(0x0000);
  uint16_t planes[32];
  for (int i = 0; i < 32; ++i) planes[i] = uint16_t(i * 0x0101);
  pc::MouseRegs r;
  r.ax = 0x0009;
  r.bx = 7;
  r.cx = uint16_t(-1);
  r.planes = planes;
  mouse.int33(r);
  EXPECT_EQ(mouse.shapePlanes()[31], 31 * 0x0101);
  EXPECT_EQ(mouse.hotSpotX(), 7);
  EXPECT_EQ(mouse.hotSpotY(), -1);
  call(0x0002);
  call(0x0001);
  EXPECT_EQ(mouse.visibleCounter(), -1);
  call(0x0001);
  call(0x0001);
  EXPECT_EQ(mouse.visibleCounter(), 0);  // never above 0
}

}  // namespace
