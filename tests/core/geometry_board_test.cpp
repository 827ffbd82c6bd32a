// Resize's box and Skew's quadrilateral on the real board: the program runs headless on an input
// script with a Pillow-made TIFF, and the screenshot after the command shows the image's new
// size, or the old one when the command was left.
#include <gtest/gtest.h>

#include "tests/scratch_dir.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;


// What the screenshot shows: the board's non-background extent (the image with its frame, or
// the skew's white fill), whether the two box buttons look like the always blank third one, and
// a digest of the size field's pixels.
struct Shot {
  int width = 0, height = 0;
  bool buttonsBlank = false;
  std::string sizeField;
};

const char* const kMeasure =
    "import hashlib, sys\n"
    "from PIL import Image\n"
    "im = Image.open(sys.argv[1]).convert('RGB')\n"
    "px = im.load()\n"
    "bg = px[600, 400]\n"
    "pts = [(x, y) for x in range(112, 624) for y in range(45, 428) if px[x, y] != bg]\n"
    "w = max(p[0] for p in pts) - min(p[0] for p in pts) + 1 if pts else 0\n"
    "h = max(p[1] for p in pts) - min(p[1] for p in pts) + 1 if pts else 0\n"
    "def button(i):\n"
    "    return im.crop((13, 70 + 25 * i, 99, 90 + 25 * i)).tobytes()\n"
    "field = hashlib.md5(im.crop((90, 1, 184, 16)).tobytes()).hexdigest()\n"
    "print(w, h, int(button(0) == button(2) and button(1) == button(2)), field)\n";

class BoxOnBoard : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = vmtest::testScratchDir("core");  // one per test: ctest runs them side by side
    // A home of its own: no configuration left by another run changes zoom or auto-aspect.
    fs::create_directories(dir_ / "home");
    fs::copy_file(fs::path(VM_SOURCE_DIR) / "data" / "vmorph.mnu", dir_ / "home" / "vmorph.mnu");
    std::ofstream(dir_ / "measure.py") << kMeasure;
    const std::string cmd = "/usr/bin/python3 -c \"from PIL import Image; Image.new('RGB', (200, 150), (255, 0, 0))"
                            ".save('" + (dir_ / "red.tif").string() + "')\"";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }

  // Runs the program on the script lines, then a screenshot with the pointer off the board.
  Shot run(const std::string& lines) {
    const fs::path shot = dir_ / "after.png", script = dir_ / "run.txt", out = dir_ / "out.txt";
    fs::remove(shot);
    std::ofstream(script) << "wait 200\nmove 300 300\nwait 20\n" << lines << "wait 300\nmove 20 300\nwait 20\nshot " << shot.string()
                          << "\nexit 0\n";
    const std::string cmd = std::string(VM_EXE) + " --headless --home=" + (dir_ / "home").string() +
                            " --script=" + script.string() + " " + (dir_ / "red.tif").string() + " > " +
                            out.string() + " 2>&1";
    Shot s;
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    if (!fs::exists(shot)) {
      ADD_FAILURE() << "no screenshot";
      return s;
    }
    const std::string measured = (dir_ / "measured.txt").string();
    EXPECT_EQ(std::system(("/usr/bin/python3 " + (dir_ / "measure.py").string() + " " + shot.string() + " > " +
                           measured).c_str()),
              0);
    std::ifstream in(measured);
    int blank = 0;
    in >> s.width >> s.height >> blank >> s.sizeField;
    s.buttonsBlank = blank == 1;
    return s;
  }

  fs::path dir_;
};

// The Shaping list opens under its heading; Resize is its first item, Skew its third. A right
// click on Resize opens its dialog: "Box" at (276, 130), "Go" at (363, 190).
const std::string kResizeBox =
    "move 305 23\nwait 100\nmove 305 40\nwait 50\nclick right 305 40\nwait 200\n"
    "click left 276 130\nwait 50\nclick left 363 190\nwait 200\n";
const std::string kSkew = "move 305 23\nwait 100\nmove 305 68\nwait 50\nclick left 305 68\nwait 200\n";
// The two command buttons: the command's own at (56, 80), "Cancel" at (56, 105).
const std::string kGo = "click left 56 80\n";
const std::string kCancel = "click left 56 105\n";
// A press inside the box drags its lower-right corner: 50 left, 20 up.
const std::string kShrink = "move 200 100\npress left\nwait 20\nmove 150 80\nwait 20\nrelease left\nwait 50\n";

TEST_F(BoxOnBoard, CommandsChangeTheImageOnlyWhenApplied) {
  struct {
    const char* what;
    std::string script;
    int width, height;
  } cases[] = {
      {"box made smaller, Resize", kResizeBox + kShrink + kGo, 150, 130},
      {"box made smaller, Cancel", kResizeBox + kShrink + kCancel, 200, 150},
      // A right press ends the box; the board takes it for no gesture of its own afterwards.
      {"box made smaller, right press", kResizeBox + kShrink + "click right 400 300\nwait 50\n", 200, 150},
      {"box made smaller, Esc", kResizeBox + kShrink + "key Esc\nwait 50\n", 200, 150},
      // A box of the image's own size resizes nothing and keeps waiting for a change.
      {"box untouched, Resize, Cancel", kResizeBox + kGo + "wait 50\n" + kCancel, 200, 150},
      // The lower-right corner (312, 195) dragged 40 right and 20 down: the new image spans the
      // quadrilateral, 240 x 170, the rest white.
      {"skew corner dragged, Skew",
       kSkew + "move 312 195\npress left\nwait 20\nmove 352 215\nwait 20\nrelease left\nwait 50\n" + kGo, 240, 170},
      {"skew corner dragged, Cancel",
       kSkew + "move 312 195\npress left\nwait 20\nmove 352 215\nwait 20\nrelease left\nwait 50\n" + kCancel, 200,
       150},
  };
  const Shot before = run("");
  ASSERT_EQ(before.width, 200);
  ASSERT_EQ(before.height, 150);
  for (const auto& c : cases) {
    const Shot s = run(c.script);
    EXPECT_EQ(s.width, c.width) << c.what;
    EXPECT_EQ(s.height, c.height) << c.what;
    EXPECT_TRUE(s.buttonsBlank) << c.what << ": the buttons are restored";
    // The size field shows the image's size again, whatever the box said meanwhile.
    const bool unchanged = c.width == before.width && c.height == before.height;
    EXPECT_EQ(s.sizeField == before.sizeField, unchanged) << c.what;
  }
}

TEST_F(BoxOnBoard, ButtonsAndSizeFieldFollowTheBox) {
  const Shot before = run("");
  // While the box is up the buttons carry their labels and the size field the box's size: the
  // image's own at first, the smaller one after the drag.
  const Shot untouched = run(kResizeBox);
  EXPECT_FALSE(untouched.buttonsBlank);
  EXPECT_EQ(untouched.sizeField, before.sizeField);
  const Shot shrunk = run(kResizeBox + kShrink);
  EXPECT_FALSE(shrunk.buttonsBlank);
  EXPECT_NE(shrunk.sizeField, before.sizeField);
}

}  // namespace
