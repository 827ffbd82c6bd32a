// The main loop: its start (desktop, start image, failures reported), the keyboard (F1 only),
// clicks that land nowhere, and the real program run headless on a script, its screenshot
// checked with Pillow.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/main_loop.h"
#include "display/input.h"
#include "tests/core/core_fixture.h"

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

}  // namespace
}  // namespace coretest
