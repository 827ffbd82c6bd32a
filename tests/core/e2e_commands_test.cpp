// The image commands end to end: replayed by the real program in batch mode on Grey and Colour
// files, each result matched against the same handler run in-process (and against numpy where
// the operation is plain); bad parameters stopping the program before its Save; the commands
// from the menus with their dialogs and Undo on an overlay image; and a filter under the mask box.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/command_table.h"
#include "core/dialog.h"
#include "core/menu_bar.h"
#include "tests/core/core_fixture.h"
#include "tests/core/e2e_fixture.h"
#include "tests/core/menu_script.h"
#include "tests/ops/ops_fixture.h"
#include "ui/text_list.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

constexpr int kWidth = 20, kHeight = 16;

bool sh(const std::string& command) { return std::system(command.c_str()) == 0; }

using e2e::Picture;
using e2e::readPicture;
using e2e::writePicture;

// numpy's result of `expr` over the array `a` (height x width x planes) of a picture.
Bytes numpyResult(const char* expr, const Picture& in, const fs::path& scratch) {
  const fs::path raw = scratch / "np.raw", out = scratch / "np.out";
  std::ofstream(raw, std::ios::binary).write(reinterpret_cast<const char*>(in.bytes.data()), std::streamsize(in.bytes.size()));
  fs::remove(out);
  const int planes = in.mode == "RGB" ? 3 : 1;
  sh("/usr/bin/python3 -c \"import sys, numpy as np; a = np.fromfile(sys.argv[1], dtype=np.uint8).reshape(" +
     std::to_string(in.height) + ", " + std::to_string(in.width) + ", " + std::to_string(planes) + "); r = " + expr +
     "; np.ascontiguousarray(r, dtype=np.uint8).tofile(sys.argv[2])\" " + raw.string() + " " + out.string());
  std::ifstream f(out, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Runs the program in `dir` on a batch file; standard error comes back, the status in `status`.
std::string runBatch(const fs::path& dir, const fs::path& home, int& status) {
  const std::string command = "cd '" + dir.string() + "' && env TMP='" + dir.string() + "' '" VM_EXE "' --home=" +
                              home.string() + " --batch=job.pro < /dev/null 2>&1 >/dev/null";
  return e2e::captureOutput(command, status);
}

// Program-line words: the name, then up to four numbers.
struct Line {
  std::string name;
  std::array<int16_t, 4> params{};
};

Line parseLine(const std::string& text) {
  Line l;
  size_t pos = text.find(' ');
  l.name = text.substr(0, pos);
  for (int i = 0; i < 4 && pos != std::string::npos; ++i) {
    const size_t next = text.find(' ', pos + 1);
    l.params[i] = int16_t(std::atoi(text.substr(pos + 1, next - pos - 1).c_str()));
    pos = next;
  }
  return l;
}

// An n x n block of one coefficient, as program lines.
std::string blockOf(int n, int value) {
  std::string s;
  for (int r = 0; r < n; ++r) {
    for (int c = 0; c < n; ++c) s += " " + std::to_string(value);
    s += "\n";
  }
  return s;
}

std::vector<int16_t> matrixOf(const std::string& block) {
  std::vector<int16_t> m;
  const char* p = block.c_str();
  char* end = nullptr;
  for (long v = std::strtol(p, &end, 10); end != p; v = std::strtol(p, &end, 10)) {
    m.push_back(int16_t(v));
    p = end;
  }
  return m;
}

class BatchCommands : public opstest::OpsTest {
 protected:
  void SetUp() override {
    opstest::OpsTest::SetUp();
    if (HasFatalFailure()) return;
    dir_ = vmtest::testScratchDir("e2ecmd");
    home_ = dir_ / "home";
    fs::create_directories(home_);
    fs::copy_file(fs::path(VM_EXE).parent_path() / "vmorph.mnu", home_ / "vmorph.mnu");
    // Left: noise within 20..230; right: black and white, so the two-level rules have work too;
    // a black bar three rows high across that half for Thin and Join.
    const Bytes n = noise(size_t(kWidth) * kHeight * 3, 7);
    for (int plane = 0; plane < 3; ++plane) {
      Bytes& b = planes_[plane];
      b.resize(size_t(kWidth) * kHeight);
      for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
          const uint8_t v = n[(size_t(y) * kWidth + x) * 3 + plane];
          b[size_t(y) * kWidth + x] = x < kWidth / 2 ? uint8_t(20 + v * 210 / 255) : (v & 0x40) ? 255 : 0;
          if (x >= kWidth / 2 && y >= 6 && y <= 8) b[size_t(y) * kWidth + x] = 0;
        }
    }
    grey_ = planes_[1];
    colour_ = interleave({planes_[0], planes_[1], planes_[2]});
    ASSERT_TRUE(writePicture(dir_ / "grey.tif", "L", kWidth, kHeight, grey_, dir_)) << "Pillow is needed";
    ASSERT_TRUE(writePicture(dir_ / "colour.tif", "RGB", kWidth, kHeight, colour_, dir_));
  }

  const Bytes& input(int type) const { return type == Grey ? grey_ : colour_; }
  static const char* file(int type) { return type == Grey ? "grey.tif" : "colour.tif"; }

  // A batch run of Load / the command (and its block) / Save; standard error and status.
  std::string batch(int type, const std::string& line, const std::string& block, int& status) {
    fs::remove(dir_ / "out.tif");
    std::ofstream(dir_ / "job.pro") << "job\n Load " << file(type) << "\n " << line << "\n" << block << " Save out.tif\n";
    return runBatch(dir_, home_, status);
  }

  // The handler of the program line run in-process on the same pixels, as Pillow would read
  // the image it saves.
  Picture inProcess(int type, const std::string& text, const std::vector<int16_t>& matrix, int16_t& code) {
    const Line line = parseLine(text);
    Picture p;
    if (!makeCurrent(type, kWidth, kHeight, input(type))) return p;
    CommandEntry entry;
    std::strncpy(entry.name, line.name.c_str(), CommandNameSize - 1);
    entry.handler = findHandler(entry.name);
    if (!entry.handler) return p;
    for (int i = 0; i < 4; ++i) entry.params[i] = line.params[i];
    matrixArgument = matrix.empty() ? nullptr : matrix.data();
    code = entry.handler(entry, SourceReplay);
    matrixArgument = nullptr;
    if (!currentImage) return p;
    p.mode = currentImage->type == Grey ? "L" : currentImage->type == Colour ? "RGB" : "other";
    p.width = currentImage->width;
    p.height = currentImage->height;
    p.bytes = pixels(currentImage);
    destroyImage(currentImage);
    currentImage = nullptr;
    return p;
  }

  fs::path dir_, home_;
  Bytes planes_[3], grey_, colour_;
};

// Every command replayed from a program gives, on a Grey and a Colour file, exactly what its
// handler gives in-process on the same pixels; the plain ones also what numpy computes.
TEST_F(BatchCommands, EachCommandSavesWhatItsKernelGives) {
  struct Case {
    const char* line;
    std::string block;    // matrix lines that follow
    const char* numpy;    // the expected result over `a`, or null
    bool changes = true;  // the output differs from the input
  } cases[] = {
      {"Negative", "", "255 - a"},
      {"Contrast 20", "", nullptr},
      {"Contrast -30", "", nullptr},
      {"Brighten 30", "", "np.minimum(a.astype(int) + 30, 255)"},
      {"Brighten -20", "", "np.maximum(a.astype(int) - 20, 0)"},
      {"Solarize", "", "np.where(a < 128, 255 - 2 * a.astype(int), 2 * a.astype(int) - 256)"},
      {"Threshold 128", "", "np.where(a < 128, 0, 255)"},
      {"Quantize 4", "", nullptr},
      {"Equalize 8", "", nullptr},
      // The black-and-white half already spans 0..255.
      {"Spiff", "", nullptr, false},
      {"Smooth 0", "", nullptr},
      {"Smooth 1", "", nullptr},
      {"Smooth 2", "", nullptr},
      {"Sharpen 3 0", "", nullptr},
      {"Sharpen 5 1", "", nullptr},
      {"Sharpif 2 60", "", nullptr},
      {"Emboss", "", nullptr},
      {"Convolve 3 1", " 0 0 0\n 1 0 0\n 0 0 0\n", nullptr},
      {"Convolve 5 0", " 1 0 0 0 -1\n 0 2 0 -2 0\n 0 0 3 0 0\n 0 -2 0 2 0\n -1 0 0 0 1\n", nullptr},
      // A window of 13 still fits the 16 rows.
      {"Convolve 13 0", blockOf(13, 1), nullptr},
      {"Dragnet 3 0", " 1 2 1\n 2 4 2\n 1 2 1\n", nullptr},
      {"Unspike 3", "", nullptr},
      {"Unspike -3", "", nullptr},
      {"Undot", "", nullptr},
      {"Opening 0 1", "", nullptr},
      {"Opening 1 2", "", nullptr},
      {"Edge 128 0 0", "", nullptr},
      {"Edge 100 1 1", "", nullptr},
      {"Edge 60 2 2", "", nullptr},
      {"Thin 0", "", nullptr},
      {"Join", "", nullptr},
      {"Resize 1 50", "", nullptr},
      {"Resize 1 150", "", nullptr},
      {"Resize 2", "", nullptr},
      {"Mirror", "", "a[:, ::-1]"},
      {"Flip", "", "a[::-1]"},
      {"Rotate 0", "", "np.rot90(a, 1)"},
      {"Rotate 1", "", "np.rot90(a, -1)"},
      {"Rotate 2 20", "", nullptr},
      {"Rotate 2 -30", "", nullptr},
      {"Lean 30", "", nullptr},
      {"Lean -20", "", nullptr},
  };
  for (int type : {int(Grey), int(Colour)}) {
    const Picture source = readPicture(dir_ / file(type), dir_);
    ASSERT_EQ(source.bytes, input(type)) << "the fixture reads back";
    for (const Case& c : cases) {
      const std::string what = std::string(c.line) + (type == Grey ? " on grey" : " on colour");
      int status = -1;
      const std::string err = batch(type, c.line, c.block, status);
      EXPECT_EQ(status, 0) << what << "\n" << err;
      // Only the working box that stands while the file is written.
      EXPECT_EQ(err, "Save image: Now saving image / out.tif\n") << what;
      const Picture out = readPicture(dir_ / "out.tif", dir_);
      int16_t code = 0;
      const Picture expected = inProcess(type, c.line, matrixOf(c.block), code);
      EXPECT_GT(code, 0) << what;
      EXPECT_EQ(out.mode, expected.mode) << what;
      EXPECT_EQ(out.width, expected.width) << what;
      EXPECT_EQ(out.height, expected.height) << what;
      EXPECT_TRUE(out.bytes == expected.bytes) << what << ": the saved pixels differ from the kernel's";
      EXPECT_EQ(out.bytes != source.bytes, c.changes) << what;
      if (c.numpy) {
        EXPECT_TRUE(out.bytes == numpyResult(c.numpy, source, dir_)) << what << ": against numpy";
      }
    }
  }
}

// A parameter the command rejects ends the program with the interpreter's message and status 1,
// before the Save; the kernel rejects it in-process too.
TEST_F(BatchCommands, ABadParameterStopsTheProgramBeforeItsSave) {
  struct Case {
    const char* line;
    std::string block;
  } cases[] = {
      {"Brighten 51", ""},
      {"Contrast -51", ""},
      {"Quantize 1", ""},
      {"Equalize 17", ""},
      {"Smooth 3", ""},
      {"Sharpen 0 0", ""},
      {"Unspike 10", ""},
      {"Opening 2 0", ""},
      {"Opening 0 5", ""},
      // An even window; more than 127 negative coefficients with a positive divisor; a Dragnet
      // weight beyond 127.
      {"Convolve 4 1", blockOf(4, 1)},
      {"Convolve 13 0", blockOf(13, -1)},
      {"Dragnet 3 0", " 100 0 0\n 0 10 0\n 0 0 100\n"},
      {"Resize 1 0", ""},
      {"Rotate 3", ""},
      {"Rotate 2 46", ""},
      {"Lean 46", ""},
      {"Lean -46", ""},
  };
  for (int type : {int(Grey), int(Colour)}) {
    for (const Case& c : cases) {
      const std::string what = std::string(c.line) + (type == Grey ? " on grey" : " on colour");
      int status = -1;
      const std::string err = batch(type, c.line, c.block, status);
      EXPECT_EQ(status, 1) << what << "\n" << err;
      EXPECT_EQ(err, "Program: Invalid parameter for / " + parseLine(c.line).name + "\n") << what;
      EXPECT_FALSE(fs::exists(dir_ / "out.tif")) << what;
      int16_t code = 0;
      const Picture unchanged = inProcess(type, c.line, matrixOf(c.block), code);
      EXPECT_EQ(code, InvalidParameter) << what;
      EXPECT_TRUE(unchanged.bytes == input(type)) << what << ": the image is left as it was";
    }
  }
}


// ---- From the menus ---------------------------------------------------------------------------

// The menu bar and the dialogs as the program lays them out at 640 x 480, from the same command
// table and menu file.
class MenuRun : public e2e::MenuProgramTest {
 protected:
  static constexpr int kRestX = 50, kRestY = 400;

  std::string restAndShoot(const std::string& name) const { return move(kRestX, kRestY) + shot(name); }

  // A batch run of Load / the line / Save in the scratch folder.
  int batch(const std::string& job) const {
    std::ofstream(dir / "job.pro") << job;
    const std::string command = "cd '" + dir.string() + "' && env TMP='" + dir.string() + "' '" VM_EXE "' --home=" +
                                home.string() + " --batch=job.pro < /dev/null > /dev/null 2>&1";
    const int raw = std::system(command.c_str());
    return raw != -1 && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  }
};

// One command of each family from its menu item through its dialog ("Go") on a ColourOverlay
// image: the screen shows what a replay of the same command with the dialog's values saved, and
// File > Undo brings the original back.
TEST_F(MenuRun, ADialogsCommandMatchesItsReplayAndUndoes) {
  // Colour gradients with a varying alpha plane.
  const std::string picture =
      "Image.merge('RGBA', (Image.linear_gradient('L').resize((90, 60)), "
      "Image.linear_gradient('L').rotate(90).resize((90, 60)), Image.new('L', (90, 60), 90), "
      "Image.radial_gradient('L').resize((90, 60))))";
  ASSERT_TRUE(writeImage("in.tga", picture)) << "Pillow is needed";
  struct Case {
    const char* heading;
    const char* command;
    int control, button;  // the dialog control clicked and its button (-1: a slider's right end)
    const char* line;     // the program line with the values chosen
  } cases[] = {
      {"Enhancing", "Contrast", 0, -1, "Contrast 50"},
      {"Enhancing", "Smooth", 1, 2, "Smooth 2"},
      {"Shaping", "Rotate", 1, 1, "Rotate 1"},
      {"Shaping", "Lean", 0, -1, "Lean 45"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const DialogLayout d = dialogOf(c.command);
    ASSERT_LT(c.control, d.controlCount);
    const DialogControl& control = d.controls[c.control];
    const std::string set = c.button < 0 ? clickIn(control.area, control.area.width - 2) : clickIn(control.buttons[c.button]);
    const std::string script = "wait 100\n" + restAndShoot("start") + choose(c.heading, c.command, "right") + set +
                               "wait 100\n" + clickIn(d.go) + "wait 300\n" + restAndShoot("done") +
                               choose("File", "Undo", "left") + "wait 200\n" + restAndShoot("undone");
    e2e::RunResult r = run(script, imagePath("in.tga"));
    ASSERT_EQ(r.status, 0) << r.output;
    // The replay's result, saved under the same name in a folder of its own, shown at start.
    fs::create_directories(dir / "peer");
    fs::remove(dir / "peer" / "in.tga");
    ASSERT_EQ(batch(std::string("job\n Load in.tga\n ") + c.line + "\n Save peer/in.tga\n"), 0);
    e2e::RunResult p = run("wait 100\n" + restAndShoot("peer"), imagePath("peer/in.tga"));
    ASSERT_EQ(p.status, 0) << p.output;
    const e2e::Shot start = load("start"), done = load("done"), undone = load("undone"), peer = load("peer");
    ASSERT_TRUE(start.valid() && done.valid() && undone.valid() && peer.valid());
    EXPECT_FALSE(e2e::differences(start, done, {}).empty()) << "the command changed the board";
    const e2e::Box fromPeer = e2e::differences(done, peer, {});
    EXPECT_TRUE(fromPeer.empty()) << "the menu's result against the replay's differs in " << fromPeer;
    const e2e::Box fromStart = e2e::differences(start, undone, {});
    EXPECT_TRUE(fromStart.empty()) << "after Undo the screen differs from the start in " << fromStart;
  }
}

// A fresh start, a dialog opened from the menu and "Go" at once: the command runs with the
// values the dialog shows, which its parameters start at. (Copy used to show 1 and copy
// nothing; Quantize, Sharpen and Resize's percentage did nothing; Layout's fields did not
// take effect.) Then the Threshold and Edge of a left click draw black and white, not white.
TEST_F(MenuRun, ADialogsGoRunsWithTheValuesItShows) {
  // A gradient with a white box in it, for edges.
  ASSERT_TRUE(writeImage("in.tif", "(lambda im: (im.paste(255, (30, 15, 60, 45)), im)[1])("
                                   "Image.linear_gradient('L').resize((90, 60))).convert('RGB')"))
      << "Pillow is needed";
  const e2e::Box image{112, 45, 201, 104}, besideImage{203, 45, 623, 427};
  struct Case {
    const char* heading;
    const char* command;
    const char* button;  // the button that opens the dialog
    int control, choice;  // a set's button to press first (control -1: none)
    std::string after;    // gestures after "Go"
    e2e::Box changes;     // where the board must change
  } cases[] = {
      {"File", "Copy", "right", -1, 0, "", besideImage},
      {"Enhancing", "Quantize", "right", -1, 0, "", image},
      {"Enhancing", "Sharpen", "right", -1, 0, "", image},
      {"Shaping", "Resize", "right", 2, 1, "", image},  // after two captions: "Percentage"
      // Layout's shown values place the next copy.
      {"File", "Layout", "left", -1, 0, choose("File", "Copy", "left"), besideImage},
      {"Masking", "Threshold", "", -1, 0, "", image},
      {"Drawing", "Edge", "", -1, 0, "", image},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    std::string script = "wait 100\n" + restAndShoot("start");
    if (*c.button) {
      const DialogLayout d = dialogOf(c.command);
      script += choose(c.heading, c.command, c.button) + "wait 100\n";
      if (c.control >= 0) script += clickIn(d.controls[c.control].buttons[c.choice]) + "wait 100\n";
      script += clickIn(d.go) + "wait 300\n" + c.after;
    } else {
      script += choose(c.heading, c.command, "left") + "wait 300\n";
    }
    e2e::RunResult r = run(script + restAndShoot("done"), imagePath("in.tif"));
    ASSERT_EQ(r.status, 0) << r.output;
    const e2e::Shot start = load("start"), done = load("done");
    ASSERT_TRUE(start.valid() && done.valid());
    const e2e::Box changed = e2e::differences(start, done, {e2e::pointerBox(kRestX, kRestY)});
    if (changed.empty()) {
      ADD_FAILURE() << "Go did nothing";
      continue;
    }
    EXPECT_TRUE(c.changes.contains(changed.x0, changed.y0) || c.changes.contains(changed.x1, changed.y1)) << changed;
    if (std::strcmp(c.command, "Threshold") == 0 || std::strcmp(c.command, "Edge") == 0) {
      const int dark = done.count(image, [](int, int, e2e::Rgb p) { return p.r < 40 && p.g < 40 && p.b < 40; });
      const int light = done.count(image, [](int, int, e2e::Rgb p) { return p.r > 215 && p.g > 215 && p.b > 215; });
      EXPECT_GT(dark, 20) << "black where the picture is dark or has edges";
      EXPECT_GT(light, 20);
    }
  }
}

// A configuration value outside the dialog's range comes inside when it is read, so a left
// click runs with what the dialog would show; and a value the handler still refuses (1 percent
// of a picture 60 pixels wide is nothing) is told in a box, as a replay tells it, not ignored.
TEST_F(MenuRun, ParametersOutOfRangeAreBroughtInOrToldOf) {
  ASSERT_TRUE(writeImage("in.tif", "Image.linear_gradient('L').resize((60, 40)).convert('RGB')")) << "Pillow is needed";
  const e2e::Box image{112, 45, 171, 84};
  struct Case {
    const char* configuration;
    const char* heading;
    const char* command;
    bool refused;
  } cases[] = {
      {"Quantize 40 0 0 0", "Enhancing", "Quantize", false},
      {"Sharpen 0 7 0 0", "Enhancing", "Sharpen", false},
      {"Resize 1 1 0 0", "Shaping", "Resize", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    std::ofstream(home / "vmorph.cnf") << c.configuration << "\r\n";
    const std::string script = "wait 100\n" + restAndShoot("start") + choose(c.heading, c.command, "left") +
                               "wait 300\n" + restAndShoot("done") + "key Enter\nwait 100\n" + restAndShoot("closed");
    e2e::RunResult r = run(script, imagePath("in.tif"));
    ASSERT_EQ(r.status, 0) << r.output;
    const e2e::Shot start = load("start"), done = load("done"), closed = load("closed");
    ASSERT_TRUE(start.valid() && done.valid() && closed.valid());
    const e2e::Box pointer = e2e::pointerBox(kRestX, kRestY);
    const e2e::Box changed = e2e::differences(start, done, {pointer});
    if (changed.empty()) {
      ADD_FAILURE() << "the click did nothing";
      continue;
    }
    if (c.refused) {
      // A box over the middle of the screen; the picture as it was once it is answered.
      EXPECT_TRUE(changed.contains(320, 120)) << changed;
      EXPECT_TRUE(e2e::differences(start, closed, {pointer}).empty());
    } else {
      EXPECT_TRUE(image.contains(changed.x0, changed.y0) && image.contains(changed.x1, changed.y1)) << changed;
    }
  }
}

// Copy clicked three times lays the copies out by the "Layout" setting, each beside the one
// before, instead of piling four pictures at one place: the shipped rows of four, adjacent, 8
// pixels apart; and, from the configuration, downwards 50 pixels apart.
TEST_F(MenuRun, CopiesAreLaidOutByTheLayoutSetting) {
  ASSERT_TRUE(writeImage("in.tif", "Image.new('RGB', (60, 40), (255, 0, 0))")) << "Pillow is needed";
  const e2e::Box board{112, 45, 623, 427};
  struct Case {
    const char* configuration;
    int width, height;  // of the red area the four pictures cover together
  } cases[] = {
      {"", 4 * 60 + 3 * 8, 40},
      {"Layout 4 0 50 1", 60, 3 * 50 + 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(*c.configuration ? c.configuration : "shipped");
    std::ofstream(home / "vmorph.cnf") << c.configuration << "\r\n";
    std::string script = "wait 100\n";
    for (int i = 0; i < 3; ++i) script += choose("File", "Copy", "left") + "wait 200\n";
    e2e::RunResult r = run(script + restAndShoot("copied"), imagePath("in.tif"));
    ASSERT_EQ(r.status, 0) << r.output;
    const e2e::Shot s = load("copied");
    ASSERT_TRUE(s.valid());
    const e2e::Rgb red{255, 0, 0};
    const e2e::Box area = s.find(board, red);
    ASSERT_FALSE(area.empty());
    EXPECT_EQ(area.x0, 112);
    EXPECT_EQ(area.y0, 45);
    // The last copy's frame takes its outer pixels.
    EXPECT_NEAR(area.x1 - area.x0 + 1, c.width, 1) << area;
    EXPECT_NEAR(area.y1 - area.y0 + 1, c.height, 1) << area;
    EXPECT_GT(s.countColour(board, red), 4 * 60 * 40 - 2 * (60 + 40)) << "all four pictures show whole";
  }
}

// Every dialog of the shipped menu file opens whole on a 640 x 480 screen, with each caption and
// slider label shown in full and every button inside the dialog.
TEST_F(MenuRun, EveryShippedDialogFitsWithItsWholeLabels) {
  std::ifstream in(home / "vmorph.mnu");
  std::vector<std::string> names;
  std::vector<std::vector<std::string>> captions;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    if (line[0] != ' ') {
      names.push_back(line.substr(0, line.find(' ')));
      captions.emplace_back();
    } else if (!names.empty()) {
      DialogLine parsed;
      parseDialogLine(line.c_str() + 1, int(line.size()) - 1, parsed);
      if (parsed.kind == ControlCaption) captions.back().push_back(parsed.text);
    }
  }
  ASSERT_GT(names.size(), 30u);
  for (size_t n = 0; n < names.size(); ++n) {
    SCOPED_TRACE(names[n]);
    const DialogLayout d = dialogOf(names[n].c_str());
    EXPECT_GE(d.x, 0);
    EXPECT_GE(d.y, 0);
    EXPECT_LE(d.x + d.width, 640);
    EXPECT_LE(d.y + d.height, 480);
    size_t caption = 0;
    for (int k = 0; k < d.controlCount; ++k) {
      const DialogControl& c = d.controls[k];
      if (c.line.kind == ControlCaption && caption < captions[n].size()) {
        EXPECT_EQ(std::string(c.line.text), captions[n][caption]) << "a caption cut short";
        ++caption;
      }
      if (c.line.kind == ControlSlider) {
        EXPECT_LE(int(std::strlen(c.line.text)) * 8 + 10, c.area.width) << "a slider label cut short: " << c.line.text;
      }
      for (int b = 0; b < c.buttonCount; ++b) {
        EXPECT_GE(c.buttons[b].x, d.x);
        EXPECT_LE(c.buttons[b].x + c.buttons[b].width, d.x + d.width);
      }
    }
  }
}

// A left click on a fresh start runs a command with its start values: commands whose parameters
// would otherwise all start at 0 (no change at all) get values that show what they do.
TEST_F(MenuRun, AFirstLeftClickChangesThePicture) {
  const fs::path card = fs::path(VM_EXE).parent_path() / "testcard.tif";
  ASSERT_TRUE(fs::exists(card));
  const e2e::Box board{114, 47, 621, 426};
  ASSERT_EQ(run("wait 300\n" + restAndShoot("before"), card.string()).status, 0);
  const e2e::Shot before = load("before");
  ASSERT_TRUE(before.valid());
  const struct {
    const char *heading, *item;
  } cases[] = {{"Enhancing", "Contrast"}, {"Enhancing", "Brighten"}, {"Enhancing", "Unspike"}, {"Shaping", "Lean"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item);
    const e2e::RunResult r = run("wait 300\n" + choose(c.heading, c.item, "left") + "wait 500\n" + restAndShoot("after"), card.string());
    ASSERT_EQ(r.status, 0) << r.output;
    const e2e::Shot after = load("after");
    ASSERT_TRUE(after.valid());
    // The mean change of a colour byte over the board: a no-op shows at most dithering.
    long total = 0, count = 0;
    after.count(board, [&](int x, int y, e2e::Rgb a) {
      const e2e::Rgb b = before.at(x, y);
      total += std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
      count += 3;
      return false;
    });
    EXPECT_GT(double(total) / double(count), 2.0);
  }
}

// ---- Under the mask box -----------------------------------------------------------------------

// Pseudo-random bytes, the same for a seed.
Bytes noiseBytes(size_t count, uint32_t seed) {
  Bytes b(count);
  for (auto& v : b) {
    seed = seed * 1664525u + 1013904223u;
    v = uint8_t(seed >> 24);
  }
  return b;
}

class MaskedFilter : public coretest::CoreTest {
 protected:
  static Bytes bytesOf(Image* image) {
    Bytes out;
    for (int y = 0; y < image->height; ++y) {
      const uint8_t* row = rowPointer(image, y);
      if (!row) return {};
      out.insert(out.end(), row, row + image->rowBytes);
    }
    flushImage(image);
    return out;
  }
  static Image* imageOf(int width, int height, const Bytes& bytes) {
    Image* image = createImage(0, 0, height, width, Grey);
    if (!image) return nullptr;
    for (int y = 0; y < height; ++y) {
      std::copy(bytes.begin() + size_t(y) * width, bytes.begin() + size_t(y + 1) * width, rowPointer(image, y));
      markRowsDirty(image);
    }
    flushImage(image);
    return image;
  }
  // Smooth 3 x 3 run directly on a picture of its own.
  static Bytes smoothed(int width, int height, const Bytes& bytes) {
    Image* saved = currentImage;
    currentImage = imageOf(width, height, bytes);
    CommandEntry entry;
    std::strcpy(entry.name, "Smooth");
    findHandler("Smooth")(entry, SourceReplay);
    Bytes out = bytesOf(currentImage);
    destroyImage(currentImage);
    currentImage = saved;
    return out;
  }
};

// Smooth from the menu with the mask box on (the box that comes up first, centred on the board,
// reaching past the image's lower right): inside, the box's piece is filtered as a picture of
// its own and the rest stays; outside, the whole image is filtered and the box's piece stays.
TEST_F(MaskedFilter, SmoothChangesOnlyTheChosenSideOfTheBox) {
  constexpr int W = 160, H = 120;
  const Bytes original = noiseBytes(size_t(W) * H, 11);
  for (int outside : {0, 1}) {
    SCOPED_TRACE(outside ? "outside" : "inside");
    freeAllImages();
    destroyUndoImage();
    Image* image = imageOf(W, H, original);
    ASSERT_NE(image, nullptr);
    list({image});
    ASSERT_TRUE(maskBoxOn(1));
    maskOutside = int16_t(outside);
    // The box in image pixels, cut to the image.
    const int x0 = maskBox.x - board.rect.x, y0 = maskBox.y - board.rect.y;
    const int x1 = std::min(W, x0 + maskBox.width), y1 = std::min(H, y0 + maskBox.height);
    ASSERT_TRUE(x0 > 8 && y0 > 8 && x1 - x0 > 8 && y1 - y0 > 8) << coretest::str(maskBox);
    Bytes piece;
    for (int y = y0; y < y1; ++y) piece.insert(piece.end(), original.begin() + y * W + x0, original.begin() + y * W + x1);
    const Bytes pieceDone = smoothed(x1 - x0, y1 - y0, piece), wholeDone = smoothed(W, H, original);

    CommandEntry* row = findCommand("Smooth", commandTable);
    ASSERT_NE(row, nullptr);
    row->params[0] = 0;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(executeCommand(*row, SourceLeft));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_EQ(currentImage, image);
    const Bytes after = bytesOf(image);
    ASSERT_EQ(after.size(), original.size());
    int wrong = 0, changed = 0;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const bool inBox = x >= x0 && x < x1 && y >= y0 && y < y1;
        const uint8_t want = inBox == (outside == 0)
                                 ? (inBox ? pieceDone[size_t(y - y0) * (x1 - x0) + (x - x0)] : wholeDone[size_t(y) * W + x])
                                 : original[size_t(y) * W + x];
        wrong += after[size_t(y) * W + x] != want;
        changed += after[size_t(y) * W + x] != original[size_t(y) * W + x];
      }
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(changed, 100);
    maskMode = MaskOff;
  }
}

}  // namespace

namespace {

// ---- Esc during Rotate by an angle ----------------------------------------------------------

// Rotate by 20 degrees from a left click (its stored parameters from the configuration), with
// Esc typed after a number of other keys, each of which one progress step of the run consumes:
// wherever the Esc lands (among the resized rows the run makes first, or the final rows), the
// board shows the picture as it was, not a sheared one.
TEST_F(MenuRun, EscDuringARotationByAnAngleLeavesThePicture) {
  ASSERT_TRUE(writeImage("in.tif", "Image.radial_gradient('L').resize((200, 150)).convert('RGB')")) << "Pillow is needed";
  std::ofstream(home / "vmorph.cnf") << "Rotate 2 20 0 0\n";
  // The command runs at the press; the keys come while it runs (a wait, and the rest of a click,
  // would hold them back until it is over), the release after it.
  std::string pick = choose("Shaping", "Rotate", "left");
  const size_t at = pick.find("click left ");
  ASSERT_NE(at, std::string::npos);
  pick = pick.substr(0, at) + "move " + pick.substr(at + 11, pick.find('\n', at) - at - 11) + "\npress left\n";
  for (int keys : {0, 150, 300}) {  // fewer than the run has steps (368): the rest would wait for a reader
    SCOPED_TRACE(keys);
    std::string script = "wait 100\n" + restAndShoot("start") + pick;
    for (int i = 0; i < keys; ++i) script += "key a\n";
    script += "key Esc\nrelease left\nwait 300\n" + restAndShoot("done");
    e2e::RunResult r = run(script, imagePath("in.tif"));
    ASSERT_EQ(r.status, 0) << r.output;
    const e2e::Shot start = load("start"), done = load("done");
    ASSERT_TRUE(start.valid() && done.valid());
    const e2e::Box changed = e2e::differences(start, done, {});
    EXPECT_TRUE(changed.empty()) << "the board differs from the start in " << changed;
  }
}

// A command from the menu that fails without a box of its own (Rotate with no room for its
// result on a nearly full temporary disk) has its reason told in a box; the picture stays.
// Needs a private 2 MB tmpfs (root); skipped without one.
TEST_F(MenuRun, AFailureThatTheCommandDoesNotTellIsTold) {
  const fs::path mnt = dir / "mnt";
  fs::create_directories(mnt);
  const std::string mount = "unshare -m sh -c \"mount -t tmpfs -o size=2m tmpfs '" + mnt.string() + "' && ";
  if (geteuid() != 0 || std::system((mount + "true\" 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "no private tmpfs can be mounted here";
  // 1.1 MB of pixels: the picture fits once in the room, its rotated copy does not.
  ASSERT_TRUE(writeImage("mid.tif", "Image.radial_gradient('L').resize((700, 560)).convert('RGB')")) << "Pillow is needed";
  std::ofstream(home / "vmorph.cnf") << "Rotate 0 0 0 0\n";
  const std::string script = "wait 100\n" + restAndShoot("start") + choose("Shaping", "Rotate", "left") + "wait 300\n" +
                             restAndShoot("done") + "key Enter\nwait 100\n" + restAndShoot("closed");
  std::ofstream(dir / "run.txt") << script;
  const std::string cmd = mount + "TMP='" + mnt.string() + "' '" VM_EXE "' --headless --xms-kb=600 --home=" +
                          home.string() + " --script=" + (dir / "run.txt").string() + " " + imagePath("mid.tif") +
                          "\" > /dev/null 2>&1";
  const int raw = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0);
  const e2e::Shot start = load("start"), done = load("done"), closed = load("closed");
  ASSERT_TRUE(start.valid() && done.valid() && closed.valid());
  const e2e::Box pointer = e2e::pointerBox(kRestX, kRestY);
  const e2e::Box changed = e2e::differences(start, done, {pointer});
  ASSERT_FALSE(changed.empty()) << "the failure passed in silence";
  EXPECT_TRUE(changed.contains(320, 120)) << changed;
  EXPECT_TRUE(e2e::differences(start, closed, {pointer}).empty());
}

}  // namespace

namespace {

// ---- Filters in batch runs: wide rows, Roberts, little conventional memory ------------------

// Load / the line / Save of a picture written by Pillow, replayed by the real program with extra
// environment words and command-line options; standard error comes back, the status in `status`.
std::string batchRun(const fs::path& dir, const fs::path& home, const std::string& line, const std::string& env,
                     const std::string& options, const char* out, int& status) {
  std::ofstream(dir / "job.pro") << "job\n Load in.tif\n " << line << "\n Save " << out << "\n";
  const std::string command = "cd '" + dir.string() + "' && env TMP='" + dir.string() + "' " + env + " '" VM_EXE
                              "' --home=" + home.string() + " " + options + " --batch=job.pro < /dev/null 2>&1 >/dev/null";
  return e2e::captureOutput(command, status);
}

// Smooth 3 x 3 on photo-wide rows (6000 pixels, colour and grey; 4095, once the first width
// refused) gives what numpy computes, not the picture unchanged.
TEST_F(BatchCommands, SmoothFiltersRowsOfAnyWidth) {
  const char* smooth3 =
      "(lambda b: np.pad((4 * b[1:-1, 1:-1] + b[:-2, 1:-1] + b[2:, 1:-1] + b[1:-1, :-2] + b[1:-1, 2:]) // 8, "
      "((1, 1), (1, 1), (0, 0)), mode='edge'))(a.astype(int))";
  struct Case { const char* mode; int width; } cases[] = {{"RGB", 6000}, {"L", 6000}, {"L", 4095}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.mode << " " << c.width);
    const int h = 6, planes = std::string(c.mode) == "RGB" ? 3 : 1;
    ASSERT_TRUE(writePicture(dir_ / "in.tif", c.mode, c.width, h, noise(size_t(c.width) * h * planes, 41), dir_));
    const Picture source = readPicture(dir_ / "in.tif", dir_);
    int status = -1;
    fs::remove(dir_ / "out.tif");
    const std::string err = batchRun(dir_, home_, "Smooth 0", "", "", "out.tif", status);
    EXPECT_EQ(status, 0) << err;
    const Picture out = readPicture(dir_ / "out.tif", dir_);
    ASSERT_EQ(out.width, c.width);
    EXPECT_FALSE(out.bytes == source.bytes) << "the picture came back unfiltered";
    EXPECT_TRUE(out.bytes == numpyResult(smooth3, source, dir_)) << "against numpy";
  }
}

// Edge with the Roberts operator on a single white pixel at (2, 3): after the Negative and the
// threshold its edge is black at columns 2-3 of rows 3-4, everything else white.
TEST_F(BatchCommands, RobertsEdgeLiesBelowAndRightOfItsWindow) {
  Bytes dot(64, 0);
  dot[3 * 8 + 2] = 255;
  ASSERT_TRUE(writePicture(dir_ / "in.tif", "L", 8, 8, dot, dir_));
  int status = -1;
  const std::string err = batchRun(dir_, home_, "Edge 128 0 0", "", "", "out.tif", status);
  EXPECT_EQ(status, 0) << err;
  Bytes want(64, 255);
  for (int y : {3, 4})
    for (int x : {2, 3}) want[y * 8 + x] = 0;
  EXPECT_TRUE(readPicture(dir_ / "out.tif", dir_).bytes == want);
}

// Smooth 7 x 7 on a 640 x 480 photo with 68 to 96 KB of conventional memory (NOSTOP lets the
// program start so low) ends, under the test runner's time limit, with the same file as with
// plenty of memory.
TEST_F(BatchCommands, SmoothSevenEndsWithLittleConventionalMemory) {
  ASSERT_TRUE(writePicture(dir_ / "in.tif", "RGB", 640, 480, noise(size_t(640) * 480 * 3, 43), dir_));
  int status = -1;
  std::string err = batchRun(dir_, home_, "Smooth 2", "", "", "plenty.tif", status);
  ASSERT_EQ(status, 0) << err;
  auto bytesOf = [](const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  const Bytes plenty = bytesOf(dir_ / "plenty.tif");
  for (int kb : {68, 80, 96}) {
    SCOPED_TRACE(kb);
    fs::remove(dir_ / "low.tif");
    err = batchRun(dir_, home_, "Smooth 2", "VISTAMORPH=NOSTOP", "--dos-kb=" + std::to_string(kb), "low.tif", status);
    EXPECT_EQ(status, 0) << err;
    EXPECT_TRUE(bytesOf(dir_ / "low.tif") == plenty);
  }
}

}  // namespace
