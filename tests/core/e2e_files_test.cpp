// Loading and saving through the real program, run headless on input scripts: start images,
// File > Load with tagged files and the remembered directory, File > Save in every format with
// the overwrite question, and grey images kept out of BMP. Fixtures come from the peers (Pillow,
// cjpeg, ImageMagick); the screenshots and the saved files are checked with Pillow.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

// Screen geometry of the 640 x 480 desktop: the board's first pixel, its interior, the File
// list's items and the file selector's fields (x0 = 111; y0 = 179 loading, 193 saving).
constexpr int kBoardX = 112, kBoardY = 45;
constexpr int kFileListX = 30, kLoadItemY = 97, kSaveItemY = 83;
constexpr int kLoadButtonX = 195, kLoadButtonY = 384;
constexpr int kSaveButtonX = 195, kSaveButtonY = 398;
constexpr int kNamePanelX = 131, kNamePanelY = 147;
constexpr int kFormatButtonX = 380, kFormatButtonY = 147;

// Pillow does the pixel work: compares an image file with the board in a screenshot, two image
// files with each other, or counts the board pixels near a colour.
const char* const kPixelTool = R"(import sys
from PIL import Image
def rgb(path):
    im = Image.open(path)
    return im.convert('RGBA').convert('RGB') if im.mode in ('RGBA', 'P', 'LA') else im.convert('RGB')
mode = sys.argv[1]
if mode == 'board':
    shot, pic = rgb(sys.argv[2]), rgb(sys.argv[3])
    ox, oy = int(sys.argv[4]), int(sys.argv[5])
    s, p = shot.load(), pic.load()
    worst, total, n = 0, 0, 0
    # The outer pixels carry the current image's frame; the board interior ends at 623 x 426.
    for y in range(1, pic.size[1] - 1):
        for x in range(1, pic.size[0] - 1):
            if ox + x > 622 or oy + y > 425:
                continue
            d = max(abs(a - b) for a, b in zip(s[ox + x, oy + y], p[x, y]))
            worst, total, n = max(worst, d), total + d, n + 1
    print(n, worst, total / max(n, 1))
elif mode == 'files':
    a, b = rgb(sys.argv[2]), rgb(sys.argv[3])
    if a.size != b.size:
        print(0, 999, 999.0)
    else:
        pa, pb = a.load(), b.load()
        ds = [max(abs(u - v) for u, v in zip(pa[x, y], pb[x, y])) for y in range(a.size[1]) for x in range(a.size[0])]
        print(len(ds), max(ds), sum(ds) / len(ds))
elif mode == 'count':
    shot = rgb(sys.argv[2]).load()
    c = [int(v) for v in sys.argv[3:6]]
    print(sum(1 for x in range(112, 623) for y in range(45, 426)
              if max(abs(a - b) for a, b in zip(shot[x, y], c)) < 60))
)";

struct Difference {
  int pixels = 0;
  int worst = 999;
  double mean = 999;
};

class ProgramFiles : public testing::Test {
 protected:
  void SetUp() override {
    root_ = vmtest::testScratchDir("core");
    home_ = root_ / "home";
    work_ = root_ / "w";
    fs::create_directories(home_);
    fs::create_directories(work_);
    // A program directory of its own: no configuration of an earlier run steers the selector.
    for (const auto& f : fs::directory_iterator(fs::path(VM_SOURCE_DIR) / "data"))
      if (f.path().filename() != "README.md") fs::copy_file(f.path(), home_ / f.path().filename());
    std::ofstream(root_ / "px.py") << kPixelTool;
  }

  static bool sh(const std::string& command) { return std::system(command.c_str()) == 0; }
  // Pillow writes an image described by a Python expression over x and y.
  bool pillow(const fs::path& path, int w, int h, const std::string& pixel, const char* mode = "RGB") {
    fs::create_directories(path.parent_path());
    std::ofstream(root_ / "make.py") << "from PIL import Image\nim = Image.new('" << mode << "', (" << w << ", " << h
                                     << "))\nim.putdata([" << pixel << " for y in range(" << h << ") for x in range(" << w
                                     << ")])\nim.save('" << path.string() << "')\n";
    return sh("/usr/bin/python3 " + (root_ / "make.py").string());
  }

  // The program in the work folder, on a script, with its own arguments; the exit status.
  int run(const std::string& script, const std::string& args, const std::string& host = "") {
    // The desktop is set up before the first line counts.
    std::ofstream(root_ / "run.txt") << "wait 200\n" << script << "exit 0\n";
    const std::string command = "cd " + work_.string() + " && " + VM_EXE + " --headless --home=" + home_.string() +
                                " --script=" + (root_ / "run.txt").string() + " " + host + " " + args + " > " +
                                (root_ / "out.txt").string() + " 2>&1";
    return std::system(command.c_str());
  }
  std::string output() const {
    std::ifstream in(root_ / "out.txt");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::string tool(const std::string& args) {
    const fs::path out = root_ / "px.txt";
    fs::remove(out);
    if (!sh("/usr/bin/python3 " + (root_ / "px.py").string() + " " + args + " > " + out.string())) return "";
    std::ifstream in(out);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  Difference compare(const std::string& args) {
    Difference d;
    std::istringstream(tool(args)) >> d.pixels >> d.worst >> d.mean;
    return d;
  }
  Difference onBoard(const fs::path& shot, const fs::path& picture, int x = kBoardX, int y = kBoardY) {
    return compare("board " + shot.string() + " " + picture.string() + " " + std::to_string(x) + " " + std::to_string(y));
  }
  Difference files(const fs::path& a, const fs::path& b) { return compare("files " + a.string() + " " + b.string()); }
  int count(const fs::path& shot, int r, int g, int b) {
    int n = -1;
    std::istringstream(tool("count " + shot.string() + " " + std::to_string(r) + " " + std::to_string(g) + " " +
                            std::to_string(b))) >>
        n;
    return n;
  }

  // Script pieces. Keys get time of their own: the list view takes one key per pass.
  static std::string key(const std::string& k) { return "key " + k + "\nwait 30\n"; }
  static std::string click(int x, int y) { return "click left " + std::to_string(x) + " " + std::to_string(y) + "\nwait 50\n"; }
  // Opens the File list and clicks an item; the command's window is up after the wait.
  static std::string fileItem(int y) {
    return "move 10 10\nwait 50\nmove " + std::to_string(kFileListX) + " " + std::to_string(y) + "\nwait 30\n" +
           click(kFileListX, y) + "wait 150\n";
  }
  std::string shot(const char* name) { return "move 300 470\nwait 50\nshot " + (root_ / name).string() + "\n"; }
  // File > Save: the name typed over the proposed one (names of up to 7 letters), the format
  // button pressed `clicks` times, Save, then the answer to a question if one is expected.
  static std::string save(const std::string& name, int clicks, const std::string& answer = "") {
    std::string s = fileItem(kSaveItemY) + click(kNamePanelX, kNamePanelY) + key("End");
    for (int i = 0; i < 8; ++i) s += key("Backspace");
    s += "type " + name + "\nwait 30\n" + key("Enter");
    for (int i = 0; i < clicks; ++i) s += click(kFormatButtonX, kFormatButtonY);
    s += click(kSaveButtonX, kSaveButtonY) + "wait 200\n";
    if (!answer.empty()) s += key(answer) + "wait 200\n";
    return s;
  }

  fs::path root_, home_, work_;
};

TEST_F(ProgramFiles, StartImageIsShownOnTheBoard) {
  // A smooth picture with some detail, and a grey "scan".
  ASSERT_TRUE(pillow(work_ / "photo.ppm", 160, 120, "((x * 8 // 5) % 256, y * 2, (x + y) % 256)"));
  ASSERT_TRUE(sh("/usr/bin/cjpeg -quality 90 " + (work_ / "photo.ppm").string() + " > " + (work_ / "photo.jpg").string()));
  // The reference decoding replicates the chroma samples, as our decoder does.
  ASSERT_TRUE(sh("/usr/bin/djpeg -nosmooth " + (work_ / "photo.jpg").string() + " > " + (root_ / "photo.ppm").string()));
  ASSERT_TRUE(sh("/usr/bin/convert -size 100x80 gradient:white-black -colorspace Gray -depth 8 -compress RLE " +
                 (work_ / "scan.tif").string()));
  struct Case {
    const char* label;
    std::string args, host;
    fs::path picture;  // what Pillow reads for the same file
    int worst;
    double mean;
  } cases[] = {
      // Direct colour shows the decoded pixels (rounding of the inverse transform aside).
      {"jpeg 16M", "640 16M /nv photo.jpg", "", root_ / "photo.ppm", 3, 0.2},
      {"tiff 16M", "640 16M /nv scan.tif", "", work_ / "scan.tif", 0, 0.0},
      {"tiff 32K", "640 32K /nv scan.tif", "", work_ / "scan.tif", 8, 8.0},
      // The palette mode, through a drive letter: within a step of the colour cube.
      {"jpeg palette", "D:\\PHOTO.JPG", "--drive=D:" + work_.string(), root_ / "photo.ppm", 52, 30.0},
  };
  // The pixels are compared one by one, so the palette and 32K modes show them undithered.
  std::ofstream(home_ / "vmorph.cnf") << "Set-up 7 0 255 0\r\n";
  for (const Case& c : cases) {
    ASSERT_EQ(run(shot("start.png"), c.args, c.host), 0) << c.label << ": " << output();
    const Difference d = onBoard(root_ / "start.png", c.picture);
    EXPECT_GT(d.pixels, 7000) << c.label;
    EXPECT_LE(d.worst, c.worst) << c.label;
    EXPECT_LE(d.mean, c.mean) << c.label;
  }
}

TEST_F(ProgramFiles, LoadTagsFilesAndRemembersTheDirectory) {
  // The shipped "Layout" puts each new image beside the one before it, so all of each shows.
  ASSERT_TRUE(pillow(work_ / "pics" / "a.tif", 120, 90, "(255, 0, 0)"));
  ASSERT_TRUE(pillow(work_ / "pics" / "b.jpg", 40, 30, "(0, 255, 0)"));
  ASSERT_TRUE(pillow(work_ / "pics" / "c.bmp", 80, 60, "(0, 0, 255)"));
  // The work folder lists <PARENT_DIR>, PICS; the pictures folder <PARENT_DIR>, a, b, c.
  const std::string script = fileItem(kLoadItemY) + key("Down") + key("Enter") + key("Down") + key("Ins") +
                             key("Down") + key("Down") + key("Ins") + click(kLoadButtonX, kLoadButtonY) + "wait 200\n" +
                             shot("two.png") +
                             // Started in PICS again: the second file is b.jpg; Enter loads it.
                             fileItem(kLoadItemY) + key("Down") + key("Down") + key("Enter") + "wait 200\n" +
                             shot("three.png");
  ASSERT_EQ(run(script, "640 16M /nv"), 0) << output();
  struct Count {
    const char* shot;
    int red, blue, green;  // visible pixels, the current image's frame aside
  } counts[] = {
      {"two.png", 120 * 90, 80 * 60, 0},
      {"three.png", 120 * 90, 80 * 60, 40 * 30},
  };
  for (const Count& c : counts) {
    const int red = count(root_ / c.shot, 255, 0, 0), blue = count(root_ / c.shot, 0, 0, 255),
              green = count(root_ / c.shot, 0, 255, 0);
    EXPECT_LE(red, c.red) << c.shot;
    EXPECT_GE(red, c.red - 420) << c.shot;
    EXPECT_LE(blue, c.blue) << c.shot;
    EXPECT_GE(blue, c.blue - 280) << c.shot;
    EXPECT_LE(green, c.green) << c.shot;
    EXPECT_GE(green, c.green - 140) << c.shot;
  }
}

TEST_F(ProgramFiles, SaveWritesEveryFormatAndAsksBeforeOverwriting) {
  // 32 x 32 in eight colours, so that the icon keeps them exactly.
  ASSERT_TRUE(pillow(work_ / "card.tif", 32, 32,
                     "[(255,0,0),(0,255,0),(0,0,255),(255,255,0),(0,255,255),(255,0,255),(128,64,32),(20,120,220)]"
                     "[x // 8 + 4 * (y // 16)]"));
  ASSERT_TRUE(pillow(work_ / "old.tif", 10, 10, "(90, 90, 90)"));
  const fs::path oldCopy = root_ / "old.tif";
  fs::copy_file(work_ / "old.tif", oldCopy);
  // The format button starts at the format of the current name, which each save changes:
  // card.tif proposes TIFF, s0.tif TIFF, s1.bmp BMP and so on; after ICON comes TIFF.
  std::string script = save("s0", 0) + save("s1", 1) + save("s2", 1) + save("s3", 1) + save("s4", 1);
  ASSERT_EQ(run(script + save("old", 1, "n"), "640 16M /nv card.tif"), 0) << output();
  struct Saved {
    const char* name;
    int worst;
    double mean;
  } saved[] = {{"s0.tif", 0, 0}, {"s1.bmp", 0, 0}, {"s2.tga", 0, 0}, {"s3.jpg", 160, 12.0}, {"s4.ico", 0, 0}};
  for (const Saved& s : saved) {
    ASSERT_TRUE(fs::exists(work_ / s.name)) << s.name << ": " << output();
    const Difference d = files(work_ / s.name, work_ / "card.tif");
    EXPECT_EQ(d.pixels, 32 * 32) << s.name;
    EXPECT_LE(d.worst, s.worst) << s.name;
    EXPECT_LE(d.mean, s.mean) << s.name;
  }
  // "Overwrite existing" / "file ?" answered No: the old file is untouched.
  EXPECT_EQ(files(work_ / "old.tif", oldCopy).worst, 0);
  // Answered Yes (a new run: card.tif proposes TIFF): replaced by the card.
  ASSERT_EQ(run(save("old", 0, "Enter"), "640 16M /nv card.tif"), 0) << output();
  EXPECT_EQ(files(work_ / "old.tif", work_ / "card.tif").worst, 0);
}

TEST_F(ProgramFiles, GreyImagesAreNotSavedAsBmp) {
  ASSERT_TRUE(pillow(work_ / "grey.tif", 40, 30, "x * 6", "L"));
  // The format button passes BMP by for a grey image: one press from TIFF gives TGA.
  ASSERT_EQ(run(save("g", 1), "640 16M /nv grey.tif"), 0) << output();
  EXPECT_FALSE(fs::exists(work_ / "g.bmp"));
  ASSERT_TRUE(fs::exists(work_ / "g.tga")) << output();
  EXPECT_EQ(files(work_ / "g.tga", work_ / "grey.tif").worst, 0);
  // A program that saves a grey image under a .bmp name is refused, and the run fails.
  std::ofstream(work_ / "grey.pro") << "tobmp\n Load grey.tif\n Save g.bmp\n";
  const std::string command = "cd " + work_.string() + " && " + VM_EXE + " --home=" + home_.string() +
                              " --batch=grey.pro > " + (root_ / "out.txt").string() + " 2>&1; test $? -eq 1";
  EXPECT_TRUE(sh(command)) << "exit status 1: " << output();
  EXPECT_NE(output().find("Save: Image has invalid name : / g.bmp"), std::string::npos) << output();
  EXPECT_FALSE(fs::exists(work_ / "g.bmp"));
}

}  // namespace
