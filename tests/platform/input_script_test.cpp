// The input script: every line form parsed, bad lines named, and the play against the virtual
// clock (one line per mouse poll, waits and the click's 50 ms hold), its exit statuses and shots.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/clock.h"
#include "platform/input_script.h"
#include "platform/keyboard.h"
#include "platform/machine.h"
#include "platform/mouse.h"
#include "tests/core/e2e_fixture.h"

namespace {

using Step = pc::ScriptStep;

pc::HostOptions headless() {
  pc::HostOptions o;
  o.headless = true;
  return o;
}

TEST(InputScript, ParsesEveryLineForm) {
  struct Case {
    const char* line;
    Step::Kind kind;
    int x, y, value;
    uint8_t shift;
    const char* text;
  } cases[] = {
      {"wait 250", Step::Wait, 0, 0, 250, 0, ""},
      {"move 12 34", Step::Move, 12, 34, 0, 0, ""},
      {"  move 1 2   # comment after a blank", Step::Move, 1, 2, 0, 0, ""},
      {"press left", Step::Press, 0, 0, 1, 0, ""},
      {"release right", Step::Release, 0, 0, 2, 0, ""},
      {"press both", Step::Press, 0, 0, 3, 0, ""},
      {"key a", Step::Key, 0, 0, 0x1E61, 0, ""},
      {"key A", Step::Key, 0, 0, 0x1E41, pc::LeftShiftDown, ""},
      {"key #", Step::Key, 0, 0, 0x2B23, 0, ""},
      {"key \xC2\xA3", Step::Key, 0, 0, 0x049C, pc::LeftShiftDown, ""},  // the pound sign in UTF-8
      {"key Enter", Step::Key, 0, 0, 0x1C0D, 0, ""},
      {"key esc", Step::Key, 0, 0, 0x011B, 0, ""},
      {"key Left", Step::Key, 0, 0, 0x4B00, 0, ""},
      {"key F10", Step::Key, 0, 0, 0x4400, 0, ""},
      {"key Ctrl+c", Step::Key, 0, 0, 0x2E03, pc::CtrlDown, ""},
      {"key Shift+F1", Step::Key, 0, 0, 0x5400, pc::LeftShiftDown, ""},
      {"key Alt+x", Step::Key, 0, 0, 0x2D00, pc::AltDown, ""},
      {"key Ctrl+Alt+Del", Step::Key, 0, 0, 0xA300, pc::CtrlDown | pc::AltDown, ""},
      {"key +", Step::Key, 0, 0, 0x0D2B, pc::LeftShiftDown, ""},
      {"shot out/a.png", Step::Shot, 0, 0, 0, 0, "out/a.png"},
      {"exit 3", Step::Exit, 0, 0, 3, 0, ""},
  };
  for (const Case& c : cases) {
    pc::InputScript s(c.line, "t");
    ASSERT_EQ(s.steps().size(), 1u) << c.line;
    const Step& st = s.steps()[0];
    EXPECT_EQ(st.kind, c.kind) << c.line;
    EXPECT_EQ(st.x, c.x) << c.line;
    EXPECT_EQ(st.y, c.y) << c.line;
    EXPECT_EQ(st.value, c.value) << c.line;
    EXPECT_EQ(st.shift, c.shift) << c.line;
    EXPECT_EQ(st.text, c.text) << c.line;
  }
}

TEST(InputScript, ClickAndTypeExpand) {
  pc::InputScript click("click right 5 6", "t");
  ASSERT_EQ(click.steps().size(), 4u);
  EXPECT_EQ(click.steps()[0].kind, Step::Move);
  EXPECT_EQ(click.steps()[1].kind, Step::Press);
  EXPECT_EQ(click.steps()[1].value, 2);
  EXPECT_EQ(click.steps()[2].kind, Step::Wait);
  EXPECT_EQ(click.steps()[2].value, 50);
  EXPECT_EQ(click.steps()[3].kind, Step::Release);
  EXPECT_FALSE(click.steps()[3].newLine);  // all one line

  pc::InputScript type("type a B#", "t");  // literal: the blank and the "#" are typed
  const uint16_t want[] = {0x1E61, 0x3920, 0x3042, 0x2B23};
  ASSERT_EQ(type.steps().size(), 4u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(type.steps()[i].value, want[i]) << i;
    EXPECT_TRUE(type.steps()[i].newLine);  // one key per poll
  }
}

TEST(InputScript, CommentsAndBlankLinesAreSkipped) {
  pc::InputScript s("# a comment\n\n   \r\n  # indented\nwait 1\r\n", "t");
  ASSERT_EQ(s.steps().size(), 1u);
  EXPECT_EQ(s.steps()[0].line, 5);
}

TEST(InputScript, BadLinesBecomeBadSteps) {
  const char* bad[] = {
      "jump 1 2", "wait", "wait -5", "wait 10ms", "move 1", "move 1 2 3", "move a b", "press middle",
      "release", "click left 1", "key", "key NoSuchKey", "key Ctrl+", "type", "shot", "exit", "exit 256",
      "Wait 10",  // commands are lower case
      "type \xE2\x82\xAC",  // the euro: no key types it
  };
  for (const char* line : bad) {
    pc::InputScript s(line, "t");
    ASSERT_EQ(s.steps().size(), 1u) << line;
    EXPECT_EQ(s.steps()[0].kind, Step::Bad) << line;
  }
}

// Polls the mouse the way the program does, with the script played by hand, until it ends.
struct Player {
  pc::MachineScope m{headless()};
  pc::InputScript script;
  explicit Player(const std::string& text) : script(text, "play.txt") {}
  int poll() {
    m.get().clock().pollTick();
    return script.step(m.get());
  }
};

TEST(InputScript, OneLinePerPollAndTheEndGivesZero) {
  Player p("move 10 20\npress left\nrelease left\nkey x\n");
  pc::MouseDriver& mouse = p.m.get().mouse();
  EXPECT_EQ(p.poll(), -1);
  EXPECT_EQ(mouse.x(), 10);
  EXPECT_EQ(mouse.y(), 20);
  EXPECT_EQ(mouse.buttons(), 0);
  EXPECT_EQ(p.poll(), -1);
  EXPECT_EQ(mouse.buttons(), 1);
  EXPECT_EQ(p.poll(), -1);
  EXPECT_EQ(mouse.buttons(), 0);
  EXPECT_TRUE(p.m.get().keyboard().bufferEmpty());
  EXPECT_EQ(p.poll(), -1);
  EXPECT_FALSE(p.m.get().keyboard().bufferEmpty());
  EXPECT_EQ(p.poll(), 0);
}

TEST(InputScript, WaitAndClickHoldOnTheVirtualClock) {
  Player p("wait 100\nclick left 3 4\nexit 7\n");
  pc::Clock& clock = p.m.get().clock();
  uint32_t start = clock.millis();
  int polls = 0;
  while (p.m.get().mouse().buttons() == 0) {
    ASSERT_EQ(p.poll(), -1);
    ASSERT_LT(++polls, 1000);
  }
  uint32_t pressedAt = clock.millis();
  EXPECT_GE(pressedAt - start, 100u);
  EXPECT_LE(pressedAt - start, 102u);
  EXPECT_EQ(p.m.get().mouse().x(), 3);
  while (p.m.get().mouse().buttons() != 0) ASSERT_EQ(p.poll(), -1);
  uint32_t releasedAt = clock.millis();
  EXPECT_GE(releasedAt - pressedAt, 50u);
  EXPECT_LE(releasedAt - pressedAt, 52u);
  EXPECT_EQ(p.poll(), 7);
}

TEST(InputScript, KeysThatFindTheBufferFullAreDropped) {
  std::string text;
  for (int i = 0; i < 20; ++i) text += "key a\n";
  Player p(text);
  pc::Keyboard& kb = p.m.get().keyboard();
  for (int i = 0; i < 20; ++i) EXPECT_EQ(p.poll(), -1);
  EXPECT_TRUE(kb.bufferFull());
  EXPECT_EQ(p.poll(), 0) << "the script went on past the keys that found no room";
  int taken = 0;
  for (; !kb.bufferEmpty(); ++taken) EXPECT_EQ(kb.readCharNoEcho(), 'a');
  EXPECT_EQ(taken, 15);  // the buffer's 16 words less the one that tells full from empty
}

TEST(InputScript, ShiftIsHeldUntilTheNextLine) {
  Player p("key Shift+F1\nwait 0\n");
  pc::Keyboard& kb = p.m.get().keyboard();
  p.poll();
  EXPECT_EQ(kb.shiftState(), pc::LeftShiftDown);
  EXPECT_EQ(kb.readCharNoEcho(), 0);
  EXPECT_EQ(kb.readCharNoEcho(), 0x54);
  p.poll();
  EXPECT_EQ(kb.shiftState(), 0);
}

TEST(InputScript, BadLineEndsWithTwoAfterTheLinesBeforeIt) {
  Player p("move 1 1\nfly away\nmove 2 2\n");
  EXPECT_EQ(p.poll(), -1);
  EXPECT_EQ(p.poll(), 2);
  EXPECT_EQ(p.script.message(), "play.txt:2: unknown line: fly away");
  EXPECT_EQ(p.m.get().mouse().x(), 1);
}

TEST(InputScript, ShotWritesThePng) {
  const char* root = std::getenv("VM_TEST_TMP");
  std::filesystem::path dir = std::filesystem::path(root && *root ? root : "/tmp/vmtest") / "input_script";
  std::filesystem::create_directories(dir);
  std::filesystem::path file = dir / "shot.png";
  std::filesystem::remove(file);
  Player p("shot " + file.string() + "\nshot /no/such/dir/x.png\n");
  EXPECT_EQ(p.poll(), -1);
  std::ifstream in(file, std::ios::binary);
  char sig[8] = {};
  in.read(sig, 8);
  EXPECT_EQ(std::string(sig + 1, 3), "PNG");
  EXPECT_EQ(p.poll(), -1);  // a shot that cannot be written is reported and the script goes on
  EXPECT_EQ(p.poll(), 0);
}

// The machine ends the process with the script's status.
TEST(InputScriptDeathTest, MachineExitsWithTheScriptsStatus) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* text;
    int status;
    const char* message;
  } cases[] = {{"exit 5\n", 5, ""}, {"move 1 1\n", 0, ""}, {"bogus\n", 2, "s.txt:1: unknown line: bogus"}};
  for (const Case& c : cases) {
    EXPECT_EXIT(
        {
          pc::MachineScope m(headless());
          m.get().attachScript(std::make_unique<pc::InputScript>(c.text, "s.txt"));
          for (;;) m.get().pollHost(pc::HostPoll::Mouse);
        },
        ::testing::ExitedWithCode(c.status), c.message)
        << c.text;
  }
}

TEST(InputScript, ScriptKeepsAWaitingKeyReadAlive) {
  pc::MachineScope m(headless());
  m.get().attachScript(std::make_unique<pc::InputScript>("wait 30\nkey Down\nwait 1000\n", "s"));
  EXPECT_TRUE(m.get().inputCanArrive());
  pc::KeyboardRegs r;
  r.ax = 0x0000;
  m.get().keyboard().int16(r);  // waits through the script's own steps
  EXPECT_EQ(r.ax, 0x5000);
}

// Keys typed while the program reads none (here while a picture is dragged on the board) do not
// hang the program: the ones that find the buffer full are lost and the script goes on.
class InputScriptRun : public e2e::ProgramTest {};

TEST_F(InputScriptRun, KeysWhileNothingReadsDoNotHangTheScript) {
  ASSERT_TRUE(writeImage("red.tif", "Image.new('RGB', (100, 80), (255, 0, 0))"));
  std::string script = "wait 100\nmove 150 100\npress left\n";
  for (int i = 0; i < 20; ++i) script += "key a\n";
  script += "release left\nwait 100\nexit 7\n";
  const e2e::RunResult r = run(script, imagePath("red.tif"));
  EXPECT_EQ(r.status, 7) << r.output;
}

}  // namespace
