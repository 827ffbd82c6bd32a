// The real window under a virtual X server (Xvfb): the program started in a mode opens a window
// of the mode's integer-scaled size that shows the emulated screen, and the script's "shot" and
// an F12 typed at the window write the same picture. Skipped where xvfb-run is missing.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <sys/wait.h>

#include "platform/frontend.h"
#include "platform/input_script.h"
#include "platform/keyboard.h"
#include "platform/machine.h"
#include "platform/mouse.h"
#include "platform/sdl_window.h"
#include "platform/video_adapter.h"
#include "tests/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

bool haveTool(const char* name) { return std::system(("command -v " + std::string(name) + " >/dev/null 2>&1").c_str()) == 0; }

bool haveXvfb() {
  return haveTool("xvfb-run") && haveTool("Xvfb") && haveTool("xwininfo") &&
         std::system("/usr/bin/python3 -c 'import PIL' >/dev/null 2>&1") == 0;
}

std::string readText(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs a shell script on a fresh virtual display of 1280 x 1024; killed after a minute, so a
// program that never ends fails the test instead of hanging it. Its status comes back.
int underXvfb(const fs::path& dir, const std::string& body) {
  // In a sanitizer build the X, D-Bus and driver libraries SDL loads keep memory until exit,
  // which the leak checker would report as ours; the program's own leaks are checked headless.
  std::ofstream(dir / "run.sh") << "cd '" << dir.string() << "' || exit 99\n"
                                << "export ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\"\n" << body;
  const std::string cmd = "timeout -k 5 60 xvfb-run -a -s '-screen 0 1280x1024x24' sh '" + (dir / "run.sh").string() +
                          "' > '" + (dir / "log.txt").string() + "' 2>&1";
  int status = std::system(cmd.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The window's size as xwininfo gives it ("Width: 1024").
int geometryField(const std::string& info, const char* field) {
  size_t at = info.find(field);
  return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + std::strlen(field));
}

// Decodes PNGs with Pillow: "W H" of a picture, "same" or the first difference of two, and the
// share of a window area of the captured root that shows a picture scaled up (nearest pixel).
const char* kPictureTool =
    "import sys\n"
    "from PIL import Image\n"
    "a = Image.open(sys.argv[2]).convert('RGB')\n"
    "if sys.argv[1] == 'size':\n"
    "    print(a.size[0], a.size[1])\n"
    "elif sys.argv[1] == 'same':\n"
    "    b = Image.open(sys.argv[3]).convert('RGB')\n"
    "    print('same' if a.size == b.size and a.tobytes() == b.tobytes() else 'differ')\n"
    "else:\n"
    "    x, y, w, h = map(int, sys.argv[4:8])\n"
    "    root = Image.open(sys.argv[3]).convert('RGB').crop((x, y, x + w, y + h))\n"
    "    shown = a.resize((w, h), Image.NEAREST)\n"
    "    pa, pb = root.load(), shown.load()\n"
    "    same = sum(1 for j in range(0, h, 3) for i in range(0, w, 3) if pa[i, j] == pb[i, j])\n"
    "    total = len(range(0, h, 3)) * len(range(0, w, 3))\n"
    "    print('%.4f' % (same / total))\n";

std::string picture(const fs::path& dir, const std::string& args) {
  std::ofstream(dir / "pic.py") << kPictureTool;
  const fs::path out = dir / "pic.txt";
  std::string cmd = "cd '" + dir.string() + "' && /usr/bin/python3 pic.py " + args + " > '" + out.string() + "' 2>&1";
  if (std::system(cmd.c_str()) != 0) return "error: " + readText(out);
  std::string s = readText(out);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// Where the host pointer goes when the program places the mouse: the middle of the pixel, which
// maps back to the same pixel wherever the picture is at least the mode's size (integer scale,
// 4:3, letterboxed); a picture shrunk below it has pixels that share a point, and the nearest.
TEST(WindowGeometry, PlacedPointerMapsBackToItsPixel) {
  struct Case {
    int w, h, outW, outH;
    int slack;  // how far the pixel mapped back may be
  } cases[] = {{640, 480, 1280, 960, 0}, {320, 200, 1920, 1080, 0}, {800, 600, 1000, 1000, 0},
               {320, 200, 333, 250, 0},  {1024, 768, 800, 600, 1}};
  for (const Case& c : cases) {
    const pc::ViewRect v = pc::placeView(c.w, c.h, c.outW, c.outH);
    for (auto [sx, sy] : {std::pair{0, 0}, {c.w - 1, c.h - 1}, {c.w / 2, c.h / 3}, {17, c.h - 2}}) {
      int ox, oy, bx, by;
      pc::screenToOutput(v, c.w, c.h, sx, sy, ox, oy);
      const std::string what = std::to_string(c.w) + "x" + std::to_string(c.h) + " on " + std::to_string(c.outW) +
                               "x" + std::to_string(c.outH) + " at " + std::to_string(sx) + "," + std::to_string(sy);
      EXPECT_TRUE(ox >= v.x && ox < v.x + v.w && oy >= v.y && oy < v.y + v.h) << what;
      pc::outputToScreen(v, c.w, c.h, ox, oy, bx, by);
      EXPECT_LE(std::abs(bx - sx), c.slack) << what;
      EXPECT_LE(std::abs(by - sy), c.slack) << what;
    }
  }
}

TEST(WindowKeys, TheWindowTakesFullScreenAndScreenshotKeys) {
  struct Case {
    const char* key;
    int action;
  } cases[] = {{"F11", 1}, {"Shift+F11", 1}, {"Alt+Enter", 1}, {"F12", 2}, {"Ctrl+F12", 2}, {"Alt+F12", 2},
               {"F10", 0}, {"Enter", 0},     {"Ctrl+Enter", 0}, {"Ins", 0}, {"a", 0}};
  for (const Case& c : cases) {
    pc::InputScript script(std::string("key ") + c.key, "t");
    ASSERT_EQ(script.steps().size(), 1u) << c.key;
    EXPECT_EQ(pc::windowKeyAction(uint16_t(script.steps()[0].value)), c.action) << c.key;
  }
}

// A frontend that records what the machine tells it and takes F12 as the window does.
class RecordingFrontend : public pc::Frontend {
 public:
  void pump(pc::Machine&) override {}
  bool interactive() const override { return true; }
  void pointerPlaced(int x, int y) override { placed.push_back({x, y}); }
  bool scriptKey(uint16_t code) override {
    bool mine = pc::windowKeyAction(code) == 2;
    if (mine) ++shots;
    return mine;
  }
  std::vector<std::pair<int, int>> placed;
  int shots = 0;
};

TEST(WindowNotifications, ProgramPlacementsAndScriptKeysReachTheFrontend) {
  pc::HostOptions options;
  options.headless = true;
  pc::MachineScope scope(options);
  pc::Machine& m = scope.get();
  auto owned = std::make_unique<RecordingFrontend>();
  RecordingFrontend* f = owned.get();
  m.attachFrontend(std::move(owned));
  // Function 0004h tells the frontend where the position went (clamped to the range); host
  // moves do not come back to it.
  pc::MouseRegs r;
  r.ax = 0x0004;
  r.cx = 100;
  r.dx = 50;
  m.mouse().int33(r);
  r.ax = 0x0004;
  r.cx = 5000;
  r.dx = uint16_t(-3);
  m.mouse().int33(r);
  m.mouse().pointerMoved(7, 8);
  EXPECT_EQ(f->placed, (std::vector<std::pair<int, int>>{{100, 50}, {639, 0}}));
  // The script's F12 is the frontend's; its other keys reach the program.
  pc::InputScript script("key F12\nkey F10\nkey F12\nwait 100000\n", "t");
  for (int i = 0; i < 3; ++i) script.step(m);
  EXPECT_EQ(f->shots, 2);
  pc::KeyboardRegs k;
  k.ax = 0x0100;
  m.keyboard().int16(k);
  ASSERT_FALSE(k.zeroFlag);
  EXPECT_EQ(k.ax, 0x4400);  // F10, and nothing after it
  k.ax = 0x0000;
  m.keyboard().int16(k);
  k.ax = 0x0100;
  m.keyboard().int16(k);
  EXPECT_TRUE(k.zeroFlag);
}

TEST(WindowRun, ModesScreenshotsAndWhatTheWindowShows) {
  if (!haveXvfb()) GTEST_SKIP() << "xvfb-run, Xvfb, xwininfo or Pillow missing";
  struct Case {
    const char* words;  // the program's display words
    int w, h;           // the mode
    int winW, winH;     // the window: the largest integer scale within 1280 x 1024
  } cases[] = {
      {"1024", 1024, 768, 1024, 768},
      {"", 640, 480, 1280, 960},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words);
    const fs::path dir = vmtest::testScratchDir("window") / (c.words[0] ? c.words : "default");
    fs::create_directories(dir);
    // The script's shot first, then F12 as a person at the window would type it: the window
    // takes it and writes "vmorph001.png" in the current folder. The program then idles while
    // the shell measures the window and captures the display.
    std::ofstream(dir / "s.txt") << "wait 1500\nshot a.png\nkey F12\nwait 2500\nexit 0\n";
    const std::string body = std::string("'") + VM_EXE + "' --script=s.txt " + c.words +
                             " > vm.txt 2>&1 &\n"
                             "p=$!\n"
                             "i=0\n"
                             "while [ ! -f vmorph001.png ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i+1)); done\n"
                             "sleep 0.5\n"
                             "xwininfo -name Vistamorph > win.txt 2>&1\n"
                             "import -window root root.png\n"
                             "wait $p\n";
    ASSERT_EQ(underXvfb(dir, body + "exit $?\n"), 0) << readText(dir / "log.txt") << readText(dir / "vm.txt");
    ASSERT_TRUE(fs::exists(dir / "a.png")) << readText(dir / "vm.txt");
    ASSERT_TRUE(fs::exists(dir / "vmorph001.png")) << readText(dir / "vm.txt");
    EXPECT_NE(readText(dir / "vm.txt").find("screenshot saved as vmorph001.png"), std::string::npos);

    EXPECT_EQ(picture(dir, "size a.png"), std::to_string(c.w) + " " + std::to_string(c.h));
    EXPECT_EQ(picture(dir, "same a.png vmorph001.png"), "same");

    const std::string info = readText(dir / "win.txt");
    const int x = geometryField(info, "Absolute upper-left X:"), y = geometryField(info, "Absolute upper-left Y:");
    EXPECT_EQ(geometryField(info, "Width:"), c.winW) << info;
    EXPECT_EQ(geometryField(info, "Height:"), c.winH) << info;
    // The window shows the screen the shots saved (a few cells may differ: a clock, the cursor).
    if (fs::exists(dir / "root.png") && x >= 0 && y >= 0) {
      const std::string share = picture(dir, "shown a.png root.png " + std::to_string(x) + " " + std::to_string(y) + " " +
                                                 std::to_string(c.winW) + " " + std::to_string(c.winH));
      EXPECT_GE(std::atof(share.c_str()), 0.98) << share;
    }
  }
}

// The 320 x 200 mode has no display word, so this test runs itself again on the virtual display
// with WindowInXvfb selected: that opens the window in process and sets mode 13h.
TEST(WindowRun, The320x200ModeIsShownFourToThree) {
  if (!haveXvfb()) GTEST_SKIP() << "xvfb-run, Xvfb, xwininfo or Pillow missing";
  const fs::path dir = vmtest::testScratchDir("window");
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const std::string body = "VM_WINDOW_INNER=1 '" + self + "' --gtest_filter=WindowInXvfb.* > inner.txt 2>&1\n";
  const int status = underXvfb(dir, body + "s=$?\ncat inner.txt\nexit $s\n");
  const std::string log = readText(dir / "log.txt");
  EXPECT_EQ(status, 0) << log;
  EXPECT_NE(log.find("[  PASSED  ] 1 test"), std::string::npos) << log;
}

TEST(WindowInXvfb, Mode13hWindow) {
  if (!std::getenv("VM_WINDOW_INNER")) GTEST_SKIP() << "runs on the virtual display only";
  pc::HostOptions options;
  pc::MachineScope scope(options);
  pc::Machine& m = scope.get();
  ASSERT_EQ(pc::startFrontend(m), 0) << "no window on the virtual display";
  pc::VideoRegs r;
  r.ax = 0x0013;
  m.video().int10(r);
  for (int i = 0; i < 30; ++i) m.waitMs(10);  // a few frames: the window follows the mode
  FILE* p = popen("xwininfo -name Vistamorph 2>&1", "r");
  ASSERT_NE(p, nullptr);
  std::string info;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p)) info += buf;
  pclose(p);
  // 320 x 240 at the largest scale within 1280 x 1024.
  EXPECT_EQ(geometryField(info, "Width:"), 1280) << info;
  EXPECT_EQ(geometryField(info, "Height:"), 960) << info;
  m.frontend()->shutdown();
}

}  // namespace
