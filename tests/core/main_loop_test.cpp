// The main loop: its start (desktop, start image, failures reported), the keyboard (F1 only),
// clicks that land nowhere, the real program run headless on a script, its screenshot checked
// with Pillow, and the window's close button in a window on a virtual X display.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "core/command_table.h"
#include "core/main_loop.h"
#include "core/menu_bar.h"
#include "display/input.h"
#include "tests/core/core_fixture.h"
#include "tests/core/e2e_fixture.h"

namespace coretest {
namespace {

namespace fs = std::filesystem;

fs::path scratch(const char* name) {
  const char* root = std::getenv("VM_TEST_TMP");
  fs::path dir = fs::path(root && *root ? root : "/tmp/vmtest") / "core" / name;
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir);
  return dir;
}

// Pillow, the peer: writes a solid colour TIFF.
bool writeTiff(const fs::path& path, int w, int h, const char* colour) {
  std::string cmd = "/usr/bin/python3 -c \"from PIL import Image; Image.new('RGB', (" + std::to_string(w) + ", " +
                    std::to_string(h) + "), " + colour + ").save('" + path.string() + "')\"";
  return std::system(cmd.c_str()) == 0;
}

class MainLoopTest : public CoreTest {
 protected:
  // Runs passes until the played input is used up.
  static std::string runLoop() {
    testing::internal::CaptureStderr();
    for (int i = 0; i < 10000 && mainLoopPass(); ++i) {
    }
    return testing::internal::GetCapturedStderr();
  }
  static std::string start(const std::string& path) {
    testing::internal::CaptureStderr();
    startMainLoop(path.c_str());
    return testing::internal::GetCapturedStderr();
  }
};

TEST_F(MainLoopTest, F1ShowsTheHintAndEveryKeyIsDiscarded) {
  start("");
  play("move 320 240\nkey a\nwait 10\nkey F1\nwait 10\nkey Enter\nwait 10\nkey b\n");
  std::string printed = runLoop();
  EXPECT_NE(printed.find("Help: Click the right mouse button / on a menu item for help"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("Help:", printed.find("Help:") + 1), std::string::npos) << "once: " << printed;
  EXPECT_FALSE(keyWaiting());
}

TEST_F(MainLoopTest, StartImageFailuresAreReportedAndLeaveNoImage) {
  fs::path dir = scratch("startfail");
  std::ofstream(dir / "junk.tif") << "not a tiff at all";
  struct {
    std::string path;
    const char* message;
  } cases[] = {
      {(dir / "missing.tif").string(), "Image file not found"},
      {(dir / "junk.tif").string(), "Error loading image: "},
      {(dir / "notes.txt").string(), "Not an image file"},
  };
  for (auto& c : cases) {
    std::string printed = start(c.path);
    EXPECT_NE(printed.find(c.message), std::string::npos) << c.path << ": " << printed;
    EXPECT_EQ(currentImage, nullptr) << c.path;
    EXPECT_EQ(imageCount(), 0) << c.path;
  }
}

TEST_F(MainLoopTest, StartImageIsListedAndClicksOnEmptyBoardChangeNothing) {
  fs::path dir = scratch("startok");
  ASSERT_TRUE(writeTiff(dir / "red.tif", 40, 30, "(255, 0, 0)"));
  std::string path = (dir / "red.tif").string();
  EXPECT_EQ(start(path), "");
  ASSERT_NE(currentImage, nullptr);
  EXPECT_EQ(currentImage->width, 40);
  EXPECT_STREQ(imageList[0].path, path.c_str());
  EXPECT_STREQ(baseName(currentImageName()), "red.tif");
  EXPECT_FALSE(imageModified);
  EXPECT_EQ(cursorHidden, 0) << "the pointer shows";

  play("click left 500 300\nwait 20\nclick right 500 300\nwait 20\n");
  EXPECT_EQ(runLoop(), "");
  EXPECT_EQ(currentImage->x, 0);
  EXPECT_EQ(imageCount(), 1);
}

TEST_F(MainLoopTest, WithoutAnImageBoardClicksAreIgnored) {
  start("");
  play("click left 300 200\nwait 20\nmove 300 200\npress left\nwait 5\nmove 400 300\nrelease left\n");
  EXPECT_EQ(runLoop(), "");
  EXPECT_EQ(currentImage, nullptr);
  EXPECT_EQ(board.scrollX, 0);
}

TEST_F(MainLoopTest, CloseButtonAsksTheQuitQuestionAtTheNextPass) {
  start("");
  pc::machine().requestQuit();
  play("wait 5\n");
  std::string printed = runLoop();  // a console box answers No: the program goes on
  EXPECT_NE(printed.find("Quit: Are you sure / you want to quit ?"), std::string::npos) << printed;
  EXPECT_FALSE(pc::machine().quitRequested());
}

// The program itself: the desktop with a start image, a scroll-bar click, screenshots.
TEST(ProgramRun, HeadlessScriptShowsTheDesktopAndTheImage) {
  fs::path dir = scratch("e2e");
  ASSERT_TRUE(writeTiff(dir / "red.tif", 100, 80, "(255, 0, 0)"));
  const fs::path shot1 = dir / "desk.png", shot2 = dir / "scrolled.png";
  std::ofstream(dir / "run.txt") << "wait 200\nmove 639 479\nwait 20\nmove 400 300\nshot " << shot1.string() << "\nclick left 123 437\nwait 100\nshot "
                                 << shot2.string() << "\nexit 0\n";
  std::string cmd = std::string(VM_EXE) + " --headless --script=" + (dir / "run.txt").string() + " " +
                    (dir / "red.tif").string() + " > " + (dir / "out.txt").string() + " 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  ASSERT_TRUE(fs::exists(shot1));
  ASSERT_TRUE(fs::exists(shot2));
  // Counts red pixels on the board, the board's background and the frame's dark line.
  const char* counter =
      "import sys\n"
      "from PIL import Image\n"
      "im = Image.open(sys.argv[1]).convert('RGB')\n"
      "px = im.load()\n"
      "red = sum(1 for x in range(112, 624) for y in range(45, 428) if px[x, y][0] > 200 and px[x, y][1] < 60)\n"
      "bg = px[600, 400]\n"
      "frame = px[111, 200]\n"
      "strip = px[300, 20]\n"
      "print(im.size[0], im.size[1], red, int(frame != bg), int(strip != bg))\n";
  std::ofstream(dir / "count.py") << counter;
  auto measure = [&](const fs::path& png) {
    std::string out = (dir / "count.txt").string();
    std::string c = "/usr/bin/python3 " + (dir / "count.py").string() + " " + png.string() + " > " + out;
    EXPECT_EQ(std::system(c.c_str()), 0);
    std::ifstream in(out);
    int w = 0, h = 0, red = 0, frame = 0, strip = 0;
    in >> w >> h >> red >> frame >> strip;
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    EXPECT_EQ(frame, 1) << "the board frame";
    EXPECT_EQ(strip, 1) << "the top strip";
    return red;
  };
  const int red = measure(shot1);
  // The 100 x 80 image less its one-pixel exclusive-or frame.
  EXPECT_GE(red, 98 * 78);
  EXPECT_LE(red, 100 * 80);
  // Scrolled by 16 pixels (one step, the thumb's middle at the click): 16 columns fewer.
  const int scrolled = measure(shot2);
  EXPECT_LT(scrolled, red);
  EXPECT_GE(scrolled, 82 * 78);
}

// ---- The window's close button ------------------------------------------------------------------

// The person at the window, through Xlib on the virtual X server (which has no window manager
// of its own): "close WINDOW" sends WM_DELETE_WINDOW as a window manager does for a click on
// the close button; "key X Y NAME" puts the pointer at (X, Y) and types the key NAME (XTest).
const char* kWindowTool =
    "import ctypes, sys\n"
    "x = ctypes.CDLL('libX11.so.6')\n"
    "x.XOpenDisplay.restype = ctypes.c_void_p\n"
    "x.XOpenDisplay.argtypes = [ctypes.c_char_p]\n"
    "x.XInternAtom.restype = ctypes.c_ulong\n"
    "x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]\n"
    "x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]\n"
    "x.XStringToKeysym.restype = ctypes.c_ulong\n"
    "x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]\n"
    "x.XFlush.argtypes = [ctypes.c_void_p]\n"
    "x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]\n"
    "x.XCloseDisplay.argtypes = [ctypes.c_void_p]\n"
    "class Message(ctypes.Structure):\n"
    "    _fields_ = [('type', ctypes.c_int), ('serial', ctypes.c_ulong), ('send_event', ctypes.c_int),\n"
    "                ('display', ctypes.c_void_p), ('window', ctypes.c_ulong), ('message_type', ctypes.c_ulong),\n"
    "                ('format', ctypes.c_int), ('l', ctypes.c_long * 5), ('pad', ctypes.c_long * 24)]\n"
    "d = x.XOpenDisplay(None)\n"
    "if not d: sys.exit(1)\n"
    "if sys.argv[1] == 'close':\n"
    "    m = Message(type=33, window=int(sys.argv[2], 0), format=32)\n"
    "    m.message_type = x.XInternAtom(d, b'WM_PROTOCOLS', 0)\n"
    "    m.l[0] = x.XInternAtom(d, b'WM_DELETE_WINDOW', 0)\n"
    "    x.XSendEvent(d, m.window, 0, 0, ctypes.byref(m))\n"
    "else:\n"
    "    t = ctypes.CDLL('libXtst.so.6')\n"
    "    t.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]\n"
    "    t.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]\n"
    "    t.XTestFakeMotionEvent(d, -1, int(sys.argv[2]), int(sys.argv[3]), 0)\n"
    "    code = x.XKeysymToKeycode(d, x.XStringToKeysym(sys.argv[4].encode()))\n"
    "    t.XTestFakeKeyEvent(d, code, 1, 0)\n"
    "    t.XTestFakeKeyEvent(d, code, 0, 50)\n"
    "x.XSync(d, 0)\n"
    "x.XCloseDisplay(d)\n";

// A point in the middle of `item` of the list under `heading`, at 640 pixels, from the same
// command table the program lays its menu bar out from.
struct MenuPoint {
  int headingX = -1, itemY = -1;
};
MenuPoint menuPoint(const char* heading, const char* item) {
  CommandTable table;
  registerAllCommands(table);
  const MenuBar saved = menuBar;
  layoutMenuBar(640, table);
  MenuPoint p;
  for (int k = 0; k < menuBar.headingCount; ++k) {
    const MenuHeading& h = menuBar.headings[k];
    if (std::strcmp(table.rows[h.row].name, heading) != 0) continue;
    p.headingX = h.startColumn * 8 + 8;
    for (int i = 0; i < h.itemCount; ++i)
      if (std::strcmp(table.rows[h.items[i]].name, item) == 0) p.itemY = 32 + 1 + i * 14 + 7;
  }
  menuBar = saved;
  return p;
}

// The program in a window on a virtual display, started with `arguments` from a fresh program
// folder and the scratch folder as the current one, while the shell lines `meanwhile` run: they
// find the window in "$w" once `ready` holds, and "x" runs the window tool. The program's
// status comes back; Quit must be what ends it (status 0, the configuration written).
class CloseButtonRun : public e2e::ProgramTest {
 protected:
  e2e::RunResult runInWindow(const std::string& arguments, const std::string& ready, const std::string& meanwhile) {
    std::error_code ec;
    for (const char* name : {"ready.fifo", "ready.png", "asked.png", "vmorph001.png", "vmorph002.png"}) fs::remove(dir / name, ec);
    for (const auto& e : fs::directory_iterator(home, ec))
      if (isConfiguration(e.path())) fs::remove(e.path(), ec);
    std::ofstream(dir / "x.py") << kWindowTool;
    // In a sanitizer build the X and driver libraries SDL loads keep memory until exit.
    std::ofstream(dir / "run.sh") << "cd '" << dir.string() << "' || exit 99\n"
                                  << "export ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\"\n"
                                  << "x() { /usr/bin/python3 x.py \"$@\"; }\n"
                                  << "'" << VM_EXE << "' --home='" << home.string() << "' " << arguments
                                  << " > out.txt 2>&1 &\n"
                                  << "p=$!\n"
                                  << ready << "w=$(xwininfo -name Vistamorph | sed -n 's/.*Window id: \\(0x[0-9a-f]*\\).*/\\1/p')\n"
                                  << meanwhile << "wait $p\n";
    const std::string cmd = "timeout -k 5 60 xvfb-run -a -s '-screen 0 1280x1024x24' sh '" + (dir / "run.sh").string() +
                            "' > '" + (dir / "log.txt").string() + "' 2>&1";
    e2e::RunResult r;
    const int raw = std::system(cmd.c_str());
    if (raw != -1 && WIFEXITED(raw)) r.status = WEXITSTATUS(raw);
    for (const char* name : {"out.txt", "log.txt"}) {
      std::ifstream in(dir / name);
      r.output.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return r;
  }

  // The script brings the program into a state and shows it in the shot "ready", written into a
  // pipe: a shot of a busy picture is larger than a pipe holds, so the program stands in the
  // middle of that state until the close request has been sent. The script then does `after`,
  // shoots "asked" and types "y" for Yes; a request that went nowhere leaves it to its "exit 3".
  e2e::RunResult runClosed(const std::string& setUp, const std::string& after, const std::string& image) {
    std::ofstream(dir / "run.txt") << "wait 800\n"
                                   << setUp << "shot ready.fifo\nrelease both\n"
                                   << after << "wait 3000\nshot " << shotPath("asked") << "\nkey y\nwait 3000\nexit 3\n";
    return runInWindow("--script=run.txt '" + image + "'", "mkfifo ready.fifo || exit 98\nexec 3< ready.fifo\n",
                       "x close \"$w\"\nsleep 0.5\ncat <&3 > ready.png\nexec 3<&-\n");
  }
};

std::string line(const std::string& what, int x, int y) { return what + " " + std::to_string(x) + " " + std::to_string(y) + "\n"; }

// From every state the close button reaches the Quit question, with everything else closed: the
// question stands on the desktop exactly as when the window is closed while idle. The states:
// the pointer on the top strip (where it passes on its way to the title bar), an open list, a
// dialog, the file selector, and a command that runs (aborted as by Esc: the picture is as
// before).
TEST_F(CloseButtonRun, ReachesQuitFromEveryState) {
  if (std::system("command -v xvfb-run >/dev/null && command -v xwininfo >/dev/null") != 0)
    GTEST_SKIP() << "xvfb-run or xwininfo missing";
  const MenuPoint brighten = menuPoint("Enhancing", "Brighten"), loadItem = menuPoint("File", "Load");
  const MenuPoint smooth = menuPoint("Enhancing", "Smooth");
  ASSERT_GE(brighten.itemY, 0);
  ASSERT_GE(loadItem.itemY, 0);
  ASSERT_GE(smooth.itemY, 0);
  const auto choose = [](const MenuPoint& p, const char* button) {
    return line("move", p.headingX, 24) + "wait 100\n" + line(std::string("click ") + button, p.headingX, p.itemY) + "wait 300\n";
  };
  // Noise: the shot of the board is larger than a pipe holds, and a finished Smooth shows on
  // every part of it.
  ASSERT_TRUE(writeImage("noise.tif", "Image.merge('RGB', [Image.effect_noise((4000, 3000), 60)] * 3)"));
  const std::string aside = line("move", 50, 400);
  struct Case {
    const char* name;
    std::string setUp, after;
    bool commandRuns;
  } cases[] = {
      {"idle", aside, "", false},
      // The pointer stays there: the question must come all the same.
      {"pointer on the strip", line("move", 600, 5), "", false},
      {"a list open", line("move", brighten.headingX, 24) + "wait 200\n", aside, false},
      {"a dialog open", choose(brighten, "right"), aside, false},
      {"the file selector open", choose(loadItem, "left"), aside, false},
      // Pressed and not released: the command runs, and the shot is taken at its Esc checks.
      {"a command running", line("move", smooth.headingX, 24) + "wait 100\n" + line("move", smooth.headingX, smooth.itemY) + "press left\n",
       aside, true},
  };
  e2e::Shot idleAsked;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const e2e::RunResult r = runClosed(c.setUp, c.after, imagePath("noise.tif"));
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(configurationSaved()) << "Quit wrote the configuration\n" << r.output;
    const e2e::Shot ready = load("ready"), asked = load("asked");
    ASSERT_TRUE(ready.valid() && asked.valid()) << r.output;
    const e2e::Box pointers[] = {e2e::pointerBox(50, 400), e2e::pointerBox(600, 5)};
    if (!idleAsked.valid()) {
      idleAsked = asked;
      EXPECT_TRUE(e2e::differences(ready, asked).contains(320, 80)) << "the question";
    } else if (!c.commandRuns) {
      const e2e::Box d = e2e::differences(idleAsked, asked, {pointers[0], pointers[1]});
      EXPECT_TRUE(d.empty()) << d;
    } else {
      // The question covers the top of the board; the rest shows the picture unsmoothed.
      const e2e::Box question = e2e::differences(ready, asked, {e2e::Box{0, 0, 111, 479}});
      EXPECT_TRUE(question.contains(320, 80)) << question;
      EXPECT_LT(question.y1, 300) << question;
    }
  }
}

// A second click on the close button while the question shows asks it again. No script plays
// here: a script keeps input coming, and the person at the window is the only input there is.
TEST_F(CloseButtonRun, ASecondCloseAsksAgain) {
  if (std::system("command -v xvfb-run >/dev/null && command -v xwininfo >/dev/null") != 0)
    GTEST_SKIP() << "xvfb-run or xwininfo missing";
  // The window is there; time for the desktop, F12 (typed with the pointer in the window) for a
  // screenshot of it, then two clicks on the close button, F12 for what shows now, and "y".
  const e2e::RunResult r = runInWindow(
      "", "i=0\nuntil xwininfo -name Vistamorph >/dev/null 2>&1 || [ $i -ge 300 ]; do sleep 0.1; i=$((i+1)); done\n",
      "at=$(xwininfo -id \"$w\" | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4} END{print x+100, y+100}')\n"
      "sleep 2\nx key $at F12\nsleep 0.5\nx close \"$w\"\nsleep 1\nx close \"$w\"\nsleep 1\nx key $at F12\nsleep 1\nx key $at y\n"
      "sleep 3\nkill $p 2>/dev/null\n");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(configurationSaved()) << "Quit wrote the configuration\n" << r.output;
  const e2e::Shot before = load("vmorph001"), asked = load("vmorph002");
  ASSERT_TRUE(before.valid() && asked.valid()) << r.output;
  const e2e::Box question = e2e::differences(before, asked);
  EXPECT_TRUE(question.contains(320, 80)) << question;
  EXPECT_LT(question.y1, 300) << question;
}

}  // namespace
}  // namespace coretest