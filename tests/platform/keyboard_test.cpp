// The BIOS keyboard: key words by scan code and shift state, the buffer in the BIOS data area,
// DOS "read character without echo" and reads that must not hang headless.
#include <gtest/gtest.h>

#include "platform/dos_memory.h"
#include "platform/keyboard.h"
#include "platform/machine.h"

namespace {

pc::HostOptions headless() {
  pc::HostOptions o;
  o.headless = true;
  return o;
}

TEST(Keyboard, KeyWordsByScanAndShift) {
  using namespace pc;
  struct Case {
    uint8_t scan, shift;
    uint16_t code;
    const char* what;
  } cases[] = {
      {0x1E, 0, 0x1E61, "a"},
      {0x1E, LeftShiftDown, 0x1E41, "Shift+a"},
      {0x1E, CapsLockOn, 0x1E41, "Caps Lock turns letters over"},
      {0x1E, CapsLockOn | RightShiftDown, 0x1E61, "Caps Lock and Shift: lower case"},
      {0x1E, CtrlDown, 0x1E01, "Ctrl+a"},
      {0x2D, AltDown, 0x2D00, "Alt+x"},
      {0x04, 0, 0x0433, "3"},
      {0x04, LeftShiftDown, 0x049C, "Shift+3: the pound sign"},
      {0x03, LeftShiftDown, 0x0322, "Shift+2: double quote"},
      {0x28, LeftShiftDown, 0x2840, "Shift+': at sign"},
      {0x04, CapsLockOn, 0x0433, "Caps Lock leaves digits alone"},
      {0x04, CtrlDown, 0x0000, "Ctrl+3: no key"},
      {0x4B, 0, 0x4B00, "Left"},
      {0x48, CtrlDown, 0x8D00, "Ctrl+Up"},
      {0x3B, 0, 0x3B00, "F1"},
      {0x3B, LeftShiftDown, 0x5400, "Shift+F1"},
      {0x44, CtrlDown, 0x6700, "Ctrl+F10"},
      {0x44, AltDown, 0x7100, "Alt+F10"},
      {0x58, 0, 0x8600, "F12"},
      {0x0F, LeftShiftDown, 0x0F00, "Shift+Tab"},
      {0x1C, 0, 0x1C0D, "Enter"},
      {0x01, 0, 0x011B, "Esc"},
      {0x0E, CtrlDown, 0x0E7F, "Ctrl+Backspace"},
      {0x77, 0, 0x0000, "no such key"},
  };
  for (const Case& c : cases) EXPECT_EQ(biosKeyCode(c.scan, c.shift), c.code) << c.what;
}

TEST(Keyboard, CharactersAndNames) {
  bool shifted = false;
  EXPECT_EQ(pc::scanForChar('A', shifted), 0x1E);
  EXPECT_TRUE(shifted);
  EXPECT_EQ(pc::scanForChar(0x9C, shifted), 0x04);
  EXPECT_TRUE(shifted);
  EXPECT_EQ(pc::scanForChar('#', shifted), 0x2B);
  EXPECT_FALSE(shifted);
  EXPECT_EQ(pc::unicodeToCp437(0x00A3), 0x9C);  // pound sign
  EXPECT_EQ(pc::unicodeToCp437(0x00E9), 0x82);  // e acute
  EXPECT_EQ(pc::unicodeToCp437(0x20AC), 0);     // the euro is not in code page 437
  struct Name {
    const char* name;
    uint8_t scan;
  } names[] = {{"Enter", 0x1C}, {"esc", 0x01}, {"PGDN", 0x51}, {"F1", 0x3B}, {"F10", 0x44},
               {"F12", 0x58},   {"F13", 0},    {"F0", 0},      {"F01", 0},  {"Return", 0}};
  for (const Name& n : names) EXPECT_EQ(pc::namedKeyScan(n.name), n.scan) << n.name;
}

TEST(Keyboard, BufferLivesInTheBiosDataAreaAndHoldsFifteenKeys) {
  pc::MachineScope m(headless());
  pc::Keyboard& kb = m.get().keyboard();
  auto word = [&](uint32_t a) { const uint8_t* p = m.get().memory().linear(a); return p[0] | p[1] << 8; };
  EXPECT_EQ(word(pc::Keyboard::kHead), 0x1E);
  EXPECT_EQ(word(pc::Keyboard::kTail), 0x1E);
  for (int round = 0; round < 3; ++round) {  // the pointers wrap round the 16 slots
    for (int i = 0; i < 15; ++i) EXPECT_TRUE(kb.keyPressed(uint16_t(0x1E00 + i))) << i;
    EXPECT_FALSE(kb.keyPressed(0x3920));  // full: lost, as the BIOS drops it
    EXPECT_NE(word(pc::Keyboard::kHead), word(pc::Keyboard::kTail));
    for (int i = 0; i < 15; ++i) {
      pc::KeyboardRegs r;
      r.ax = 0x0100;
      kb.int16(r);
      ASSERT_FALSE(r.zeroFlag);
      EXPECT_EQ(r.ax, 0x1E00 + i);  // peek leaves it
      r.ax = 0x0000;
      kb.int16(r);
      EXPECT_EQ(r.ax, 0x1E00 + i);
    }
    EXPECT_TRUE(kb.bufferEmpty());
  }
}

TEST(Keyboard, DamagedPointersEmptyTheBuffer) {
  pc::MachineScope m(headless());
  uint8_t* head = m.get().memory().linear(pc::Keyboard::kHead);
  head[0] = 0x55;  // outside the buffer
  EXPECT_TRUE(m.get().keyboard().bufferEmpty());
  EXPECT_TRUE(m.get().keyboard().keyPressed(0x1C0D));
  EXPECT_FALSE(m.get().keyboard().bufferEmpty());
}

TEST(Keyboard, ReadWithoutEchoGivesZeroThenTheScanCode) {
  pc::MachineScope m(headless());
  pc::Keyboard& kb = m.get().keyboard();
  kb.keyPressed(0x4B00);
  kb.keyPressed(0x1E61);
  EXPECT_EQ(kb.readCharNoEcho(), 0);
  EXPECT_EQ(kb.readCharNoEcho(), 0x4B);
  EXPECT_EQ(kb.readCharNoEcho(), 'a');
  // Headless with no script nothing can ever come: the waiting read gives up.
  pc::KeyboardRegs r;
  r.ax = 0x0000;
  kb.int16(r);
  EXPECT_EQ(r.ax, 0);
}

TEST(Keyboard, ShiftStateIsTheHostsAndTheScriptsBits) {
  pc::MachineScope m(headless());
  pc::Keyboard& kb = m.get().keyboard();
  kb.setHostShift(pc::CapsLockOn);
  kb.setScriptShift(pc::LeftShiftDown);
  pc::KeyboardRegs r;
  r.ax = 0x0200;
  kb.int16(r);
  EXPECT_EQ(r.ax & 0xFF, pc::CapsLockOn | pc::LeftShiftDown);
  EXPECT_EQ(*m.get().memory().linear(pc::Keyboard::kShiftState), pc::CapsLockOn | pc::LeftShiftDown);
}

}  // namespace
