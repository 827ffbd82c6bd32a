// Loading and saving through the real program, run headless on input scripts: start images,
// File > Load with tagged files and the remembered directory, File > Save in every format with
// the overwrite question, and grey images kept out of BMP. Fixtures come from the peers (Pillow,
// cjpeg, ImageMagick); the screenshots and the saved files are checked with Pillow.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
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
elif mode == 'region':
    a, b = rgb(sys.argv[2]).load(), rgb(sys.argv[3]).load()
    box = [(x, y) for x in range(int(sys.argv[4]), int(sys.argv[6]) + 1) for y in range(int(sys.argv[5]), int(sys.argv[7]) + 1)]
    print(sum(1 for p in box if a[p] != b[p]), len(set(a[p] for p in box)))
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

  // A batch run in the work folder of `program` (the process file's text) on `args`; the exit
  // status, the messages in output().
  int batch(const std::string& program, const std::string& args) {
    std::ofstream(work_ / "run.pro") << program;
    const std::string command = "cd " + work_.string() + " && " + VM_EXE + " --home=" + home_.string() +
                                " --batch=run.pro " + args + " > " + (root_ / "out.txt").string() + " 2>&1";
    const int raw = std::system(command.c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  }
  // A folder below the work folder whose path is `length` characters long or a little more,
  // made of names of 200 characters at most (the host's limit is 255).
  fs::path deepFolder(const std::string& name, size_t length) {
    fs::path d = work_ / name;
    while (d.string().size() < length) d /= std::string(std::min<size_t>(200, length - d.string().size()), 'p');
    fs::create_directories(d);
    return d;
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

TEST_F(ProgramFiles, SaveProposesTheBaseNameInTheSelectorsFolder) {
  // The name field takes what follows the last "/": a plain Save writes that name in the
  // selector's folder (the work folder), never a piece of the image's directory.
  ASSERT_TRUE(pillow(work_ / "build" / "testcard.tif", 24, 16, "(x * 10, y * 15, 90)"));
  ASSERT_TRUE(pillow(work_ / "x" / "y" / "work" / "small.tif", 12, 8, "(200, x * 20, y * 30)"));
  struct Case {
    std::string image;   // the start image as named on the command line
    const char* saved;   // the file the Save writes in the work folder
    fs::path source;
  } cases[] = {
      {"build/testcard.tif", "testcard.tif", work_ / "build" / "testcard.tif"},  // relative host path
      {(work_ / "x" / "y" / "work" / "small.tif").string(), "small.tif", work_ / "x" / "y" / "work" / "small.tif"},
  };
  for (const Case& c : cases) {
    const std::string script = fileItem(kSaveItemY) + click(kSaveButtonX, kSaveButtonY) + "wait 200\n";
    ASSERT_EQ(run(script, "640 16M /nv " + c.image), 0) << output();
    ASSERT_TRUE(fs::exists(work_ / c.saved)) << c.image << ": " << output();
    EXPECT_EQ(files(work_ / c.saved, c.source).worst, 0) << c.image;
  }
  // The title box shows the same base name, without directory and extension, for
  // build/testcard.tif and for a testcard.bmp elsewhere: its ten characters hold no extension.
  ASSERT_TRUE(pillow(work_ / "x" / "testcard.bmp", 24, 16, "(9, 9, 9)"));
  ASSERT_EQ(run(shot("tif.png"), "640 16M /nv build/testcard.tif"), 0) << output();
  ASSERT_EQ(run(shot("bmp.png"), "640 16M /nv " + (work_ / "x" / "testcard.bmp").string()), 0) << output();
  int differing = -1, colours = -1;
  std::istringstream(tool("region " + (root_ / "tif.png").string() + " " + (root_ / "bmp.png").string() +
                          " 0 0 90 15")) >>
      differing >> colours;
  EXPECT_EQ(differing, 0) << "the title box";
  EXPECT_GE(colours, 2) << "a name is shown";
  fs::remove(work_ / "x" / "testcard.bmp");

  // Nothing was written beside the sources or above them.
  EXPECT_FALSE(fs::exists(work_ / "build" / "testca.tif"));
  EXPECT_EQ(std::distance(fs::directory_iterator(work_ / "x"), fs::directory_iterator()), 1);
  EXPECT_EQ(std::distance(fs::directory_iterator(work_ / "build"), fs::directory_iterator()), 1);
}

TEST_F(ProgramFiles, LongHostPathsAreKeptWholeOrRefused) {
  // 600 characters: the path stays whole in the image list, so a program's plain Save writes
  // the very file the image came from.
  const fs::path deep = deepFolder("deep", 600) / "in.tif";
  ASSERT_TRUE(pillow(deep, 8, 6, "(200, 50, 10)"));
  EXPECT_EQ(batch("neg\n Negative\n Save\n", deep.string()), 0) << output();
  ASSERT_TRUE(pillow(root_ / "negated.tif", 8, 6, "(55, 205, 245)"));
  EXPECT_EQ(files(deep, root_ / "negated.tif").worst, 0) << "the file at the long path was rewritten";

  // Longer than 1024 characters: refused by name, not loaded under a cut path.
  const fs::path tooLong = deepFolder("far", 1030) / "in.tif";
  ASSERT_TRUE(pillow(tooLong, 8, 6, "(1, 2, 3)"));
  EXPECT_EQ(batch("neg\n Negative\n Save\n", tooLong.string()), 1);
  EXPECT_NE(output().find("Error loading image: " + tooLong.string() + " / Path is too long"), std::string::npos)
      << output();

  // A long host path typed into the selector's name field is saved there whole.
  ASSERT_TRUE(pillow(work_ / "card.tif", 10, 10, "(x * 20, 90, y * 20)"));
  const fs::path typed = deepFolder("typed", 300) / "out";
  ASSERT_EQ(run(save(typed.string(), 0), "640 16M /nv card.tif"), 0) << output();
  ASSERT_TRUE(fs::exists(typed.string() + ".tif")) << output();
  EXPECT_EQ(files(typed.string() + ".tif", work_ / "card.tif").worst, 0);
}

TEST_F(ProgramFiles, LoadRemembersADirectoryBeyondDosLength) {
  // Six folders down the work folder's DOS path is longer than the 66 characters of DOS: each
  // level is LEVEL_~1 to DOS.
  fs::path deep = work_;
  for (int i = 0; i < 6; ++i) deep /= "level_below_" + std::to_string(i);
  ASSERT_TRUE(pillow(deep / "a.tif", 40, 30, "(255, 0, 0)"));
  ASSERT_TRUE(pillow(deep / "b.tif", 30, 20, "(0, 255, 0)"));
  std::string script = fileItem(kLoadItemY);
  for (int i = 0; i < 6; ++i) script += key("Down") + key("Enter");
  // a.tif from the deepest folder; the next Load starts there again, and b.tif is its second file.
  script += key("Down") + key("Enter") + "wait 200\n" + fileItem(kLoadItemY) + key("Down") + key("Down") +
            key("Enter") + "wait 200\n" + shot("deep.png");
  ASSERT_EQ(run(script, "640 16M /nv"), 0) << output();
  EXPECT_GT(count(root_ / "deep.png", 255, 0, 0), 0) << "a.tif loaded";
  EXPECT_GT(count(root_ / "deep.png", 0, 255, 0), 30 * 20 - 120) << "b.tif loaded from the remembered folder";
}

TEST_F(ProgramFiles, RestartReloadsFilesNamedLikeGeneratedImages) {
  // scan_01.tif only begins like the scanner's names (scan001): it is a file, and Restart
  // reads it again.
  ASSERT_TRUE(pillow(work_ / "scan_01.tif", 8, 6, "(10, 20, 30)"));
  EXPECT_EQ(batch("again\n Negative\n Restart\n Save back.tif\n", "scan_01.tif"), 0) << output();
  EXPECT_EQ(output().find("loaded from disk"), std::string::npos) << output();
  ASSERT_TRUE(fs::exists(work_ / "back.tif")) << output();
  EXPECT_EQ(files(work_ / "back.tif", work_ / "scan_01.tif").worst, 0) << "the negative was undone by the reload";
}

}  // namespace

// A batch run that saves a large image over an old file: SIGTERM or SIGINT while the new file
// is being written (seen as a scratch file in the folder) ends the run and leaves the folder as
// it was. A run that ends before the signal lands proves nothing; it is tried again.
TEST_F(ProgramFiles, ASignalDuringASaveLeavesNoScratchFile) {
  ASSERT_TRUE(sh("/usr/bin/python3 -c \"from PIL import Image; Image.radial_gradient('L').resize((4000, 3000))"
                 ".convert('RGB').save('" + (work_ / "big.tif").string() + "')\""));
  ASSERT_TRUE(pillow(work_ / "out.tif", 8, 8, "(1, 2, 3)"));
  const fs::path oldCopy = root_ / "old.tif";
  fs::copy_file(work_ / "out.tif", oldCopy);
  std::ofstream(work_ / "big.pro") << "big\n Load big.tif\n Save out.tif\n";
  auto names = [&] {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(work_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  };
  const std::vector<std::string> before = names();
  for (int sig : {SIGTERM, SIGINT}) {
    int stopped = 0;
    for (int attempt = 0; attempt < 20 && stopped == 0; ++attempt) {
      SCOPED_TRACE(attempt);
      const pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        const int out = open((root_ / "out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || chdir(work_.c_str()) != 0) _exit(120);
        dup2(out, 1);
        dup2(out, 2);
        // The test runner may have set the signal aside; the program must see it.
        signal(sig, SIG_DFL);
        const std::string home = "--home=" + home_.string();
        execl(VM_EXE, VM_EXE, home.c_str(), "--batch=big.pro", static_cast<char*>(nullptr));
        _exit(121);
      }
      int status = 0;
      bool signalled = false;
      while (waitpid(pid, &status, WNOHANG) == 0) {
        if (!signalled && names().size() > before.size()) {
          kill(pid, sig);
          signalled = true;
        }
        usleep(100);
      }
      // The old file, or the complete new one when the signal came as it was put in place.
      EXPECT_EQ(names(), before) << output();
      if (WIFSIGNALED(status) && WTERMSIG(status) == sig) {
        ++stopped;
        if (files(work_ / "out.tif", oldCopy).worst != 0) {
          EXPECT_EQ(files(work_ / "out.tif", work_ / "big.tif").worst, 0);
        }
      } else {
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output();
      }
      fs::copy_file(oldCopy, work_ / "out.tif", fs::copy_options::overwrite_existing);
    }
    EXPECT_EQ(stopped, 1) << "signal " << sig << " never landed during a save";
  }
}

// Leftovers of runs that died mid-save, however many, never block a save into their folder.
TEST_F(ProgramFiles, LeftoverScratchFilesDoNotBlockASave) {
  ASSERT_TRUE(pillow(work_ / "in.tif", 16, 16, "(x * 16, y * 16, 0)"));
  for (int n = 0; n < 100; ++n) {
    char name[16];
    std::snprintf(name, sizeof name, "VMSAVE%02d.$$$", n);
    std::ofstream(work_ / name) << "left";
  }
  std::ofstream(work_ / "copy.pro") << "copy\n Load in.tif\n Save out.tif\n";
  const std::string command = "cd " + work_.string() + " && " + VM_EXE + " --home=" + home_.string() +
                              " --batch=copy.pro > " + (root_ / "out.txt").string() + " 2>&1";
  EXPECT_TRUE(sh(command)) << output();
  EXPECT_EQ(files(work_ / "out.tif", work_ / "in.tif").worst, 0) << output();
}
