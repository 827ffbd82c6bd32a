// Programs end to end through the real program: a program recorded from the menus and stored in
// the process file replays in batch mode to the same bytes; the process file edited in the
// editor frame (saved by "OK", untouched when left through the menu bar); a program chosen in
// "Choose program"; the "Images" list; damaged process files refused without a change on disk.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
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
#include "platform/machine.h"
#include "tests/core/e2e_fixture.h"
#include "tests/core/menu_script.h"
#include "ui/message_box.h"
#include "ui/slider.h"
#include "ui/text_list.h"

namespace {

namespace fs = std::filesystem;

// The file selector at 640 x 480.
constexpr int kNamePanelX = 131, kNamePanelY = 147;
constexpr int kFormatButtonX = 380, kFormatButtonY = 147;
constexpr int kSaveButtonX = 195, kSaveButtonY = 398;

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class Programs : public e2e::MenuProgramTest {
 protected:
  void SetUp() override {
    e2e::MenuProgramTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(writeImage("in.tif", "Image.merge('RGB', (Image.linear_gradient('L').resize((64, 48)), "
                                     "Image.radial_gradient('L').resize((64, 48)), Image.new('L', (64, 48), 90)))"))
        << "Pillow is needed";
  }

  // The program in the scratch folder (so saves land there) on a script.
  e2e::RunResult runHere(const std::string& script, const std::string& arguments) const {
    const fs::path scriptFile = dir / "run.txt", outFile = dir / "out.txt";
    std::ofstream(scriptFile) << "wait 100\n" << script << "exit 0\n";
    const std::string cmd = "cd '" + dir.string() + "' && env TMP='" + dir.string() + "' '" VM_EXE "' --headless --home=" +
                            home.string() + " --script=" + scriptFile.string() + " " + arguments + " > " +
                            outFile.string() + " 2>&1";
    e2e::RunResult r;
    const int raw = std::system(cmd.c_str());
    if (raw != -1 && WIFEXITED(raw)) r.status = WEXITSTATUS(raw);
    r.output = readFile(outFile);
    return r;
  }
  e2e::RunResult batch(const std::string& arguments) const {
    const fs::path outFile = dir / "batch.txt";
    const std::string cmd = "cd '" + dir.string() + "' && env TMP='" + dir.string() + "' '" VM_EXE "' --home=" +
                            home.string() + " " + arguments + " < /dev/null > " + outFile.string() + " 2>&1";
    e2e::RunResult r;
    const int raw = std::system(cmd.c_str());
    if (raw != -1 && WIFEXITED(raw)) r.status = WEXITSTATUS(raw);
    r.output = readFile(outFile);
    return r;
  }

  // Right click on "Program", the dialog's button `step` (0 edit, 1 record, 2 stop and store), Go.
  std::string programStep(int step) const {
    const DialogLayout d = dialogOf("Program");
    int set = 0;
    while (set < d.controlCount && d.controls[set].line.kind != ControlOneOf) ++set;
    EXPECT_LT(set, d.controlCount);
    return choose("File", "Program", "right") + "wait 100\n" + clickIn(d.controls[set].buttons[step]) + clickIn(d.go) +
           "wait 300\n";
  }
  std::string quit() const { return choose("File", "Quit", "left") + "wait 100\n" + key("Enter") + "wait 100\n"; }

  fs::path processFile() const { return home / "vmorph.pro"; }

};

// Recording from the menus: Contrast 20 from its dialog, Smooth, a quarter turn, a JPEG save at
// quality 8 through the selector; stored as "mine" above the older program. The batch replay of
// "mine" writes the same bytes, the Save line keeping the quality of the Save dialog.
TEST_F(Programs, ARecordedProgramReplaysInBatchToTheSameBytes) {
  std::ofstream(processFile(), std::ios::binary) << "old\r\n Negative  0 0 0 0\r\n";
  const DialogLayout contrast = dialogOf("Contrast"), rotate = dialogOf("Rotate"), save = dialogOf("Save");
  ASSERT_GE(save.controlCount, 3);
  std::string script = programStep(1) + "wait 1500\n";
  script += choose("Enhancing", "Contrast", "right") + setSlider(contrast.controls[0], 20) + clickIn(contrast.go) +
            "wait 300\n";
  script += choose("Enhancing", "Smooth", "left") + "wait 300\n";
  script += choose("Shaping", "Rotate", "right") + clickIn(rotate.controls[1].buttons[1]) + clickIn(rotate.go) +
            "wait 300\n";
  // Save: quality 8 in the dialog, then the selector: name "out", the format button to JPEG.
  int quality = -1;
  for (int k = 0; k < save.controlCount; ++k)
    if (save.controls[k].line.kind == ControlSlider) quality = k;
  ASSERT_GE(quality, 0);
  script += choose("File", "Save", "right") + setSlider(save.controls[quality], 8) + clickIn(save.go) + "wait 200\n" +
            click("left", kNamePanelX, kNamePanelY) + key("End");
  for (int i = 0; i < 8; ++i) script += key("Backspace");
  script += "type out\nwait 30\n" + key("Enter");
  for (int i = 0; i < 3; ++i) script += click("left", kFormatButtonX, kFormatButtonY);
  script += click("left", kSaveButtonX, kSaveButtonY) + "wait 300\n";
  script += programStep(2) + "type mine\nwait 30\n" + key("Enter") + "wait 200\n" + quit();
  const e2e::RunResult r = runHere(script, "640 16M /nv in.tif");
  ASSERT_EQ(r.status, 0) << r.output;
  ASSERT_TRUE(fs::exists(dir / "out.jpg")) << r.output;

  // The process file: the new program first, in the recorded form, then the old one unchanged.
  const std::string text = readFile(processFile());
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find("\r\n", at);
    ASSERT_NE(end, std::string::npos) << "every line ends in CR LF: " << text;
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  ASSERT_EQ(lines.size(), 7u) << text;
  EXPECT_EQ(lines[0], "mine");
  EXPECT_EQ(lines[1], " Contrast  20 0 0 0");
  EXPECT_EQ(lines[2], " Smooth  0 0 0 0");
  EXPECT_EQ(lines[3], " Rotate  1 0 0 0");
  EXPECT_EQ(lines[4].rfind(" Save ", 0), 0u) << lines[4];
  std::string saved = lines[4];
  for (char& c : saved) c = char(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(saved.substr(saved.size() - 7), "out.jpg") << lines[4];
  EXPECT_EQ(lines[5], "old");
  EXPECT_EQ(lines[6], " Negative  0 0 0 0");

  const std::string interactive = readFile(dir / "out.jpg");
  fs::remove(dir / "out.jpg");
  const e2e::RunResult b = batch("--batch=" + processFile().string() + " --program=mine in.tif");
  ASSERT_EQ(b.status, 0) << b.output;
  ASSERT_TRUE(fs::exists(dir / "out.jpg")) << b.output;
  EXPECT_TRUE(readFile(dir / "out.jpg") == interactive) << "the replay wrote other bytes";
}

}  // namespace

namespace {

// The editor frame of "Program" > Edit at 640 x 480 (font height 14): the text starts at row 4,
// the buttons below its 25 rows.
constexpr int kOkX = 485, kOkY = 426;
constexpr int kStripX = 600, kStripY = 24;  // the menu bar, right of the frame

const char* const kProcessText = "mine\r\n Contrast  20 0 0 0\r\n Smooth  0 0 0 0\r\nold\r\n Negative  0 0 0 0\r\n";

TEST_F(Programs, TheEditorFrameSavesOnOkAndLeavesTheFileThroughTheMenuBar) {
  std::ofstream(processFile(), std::ios::binary) << kProcessText;
  // Typing and Backspace on the first line; the Smooth line marked (F6, a vertical move and back,
  // F6), deleted with Ctrl-Y and put back after the first line (F6); then F7 finds "Negative",
  // Ctrl-T deletes the word and "Smooth" is typed in its place.
  std::string edit = programStep(0) + key("End") + "type 23\nwait 30\n" + key("Backspace");
  edit += key("Down") + key("Down") + key("F6") + key("Down") + key("Up") + key("F6") + key("Ctrl+y") + key("Up") +
          key("Up") + key("F6");
  edit += key("F7") + "wait 100\ntype Negative\nwait 30\n" + key("Enter") + "wait 100\n" + key("Ctrl+t") +
          "type Smooth\nwait 30\n";
  const e2e::RunResult r = runHere(edit + click("left", kOkX, kOkY) + "wait 200\n", "640 16M /nv");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(readFile(processFile()),
            "mine2\r\n Smooth  0 0 0 0\r\n Contrast  20 0 0 0\r\nold\r\n Smooth  0 0 0 0\r\n");

  // Left through the menu bar: not a byte changes, however much was typed.
  std::ofstream(processFile(), std::ios::binary) << kProcessText;
  const std::string cancel = programStep(0) + "type changed\nwait 30\n" + key("Ctrl+y") + key("Enter") +
                             click("left", kStripX, kStripY) + "wait 200\n";
  const e2e::RunResult c = runHere(cancel, "640 16M /nv");
  ASSERT_EQ(c.status, 0) << c.output;
  EXPECT_EQ(readFile(processFile()), kProcessText);
}

// A fresh installation has no process file: Edit starts it empty and "OK" creates it (left
// through the menu bar, none is made), after which a recording can be stored in it.
TEST_F(Programs, EditCreatesAMissingProcessFile) {
  ASSERT_FALSE(fs::exists(processFile()));
  const e2e::RunResult c = runHere(programStep(0) + "type typed\nwait 30\n" + click("left", kStripX, kStripY) + "wait 200\n",
                                   "640 16M /nv");
  ASSERT_EQ(c.status, 0) << c.output;
  EXPECT_FALSE(fs::exists(processFile()));
  const std::string script = programStep(0) + "type first\nwait 30\n" + click("left", kOkX, kOkY) + "wait 200\n" +
                             programStep(1) + "wait 1500\n" + choose("Enhancing", "Smooth", "left") + "wait 300\n" +
                             programStep(2) + "type mine\nwait 30\n" + key("Enter") + "wait 200\n";
  const e2e::RunResult r = runHere(script, "640 16M /nv in.tif");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output.find("Error loading"), std::string::npos) << r.output;
  EXPECT_EQ(readFile(processFile()), "mine\r\n Smooth  0 0 0 0\r\nfirst\r\n");
}

// A left click on "Program": the chooser lists the programs' names; Down and Enter run "old".
TEST_F(Programs, AProgramChosenFromTheListRuns) {
  std::ofstream(processFile(), std::ios::binary) << "mine\r\n Smooth  0 0 0 0\r\nold\r\n Negative  0 0 0 0\r\n Save neg.tif\r\n";
  // Then the editor opens on the program chosen last: "new " goes before "old".
  const e2e::RunResult r = runHere(choose("File", "Program", "left") + "wait 200\n" + key("Down") + key("Enter") +
                                       "wait 300\n" + programStep(0) + "type new\nwait 30\n" + key("Space") + click("left", kOkX, kOkY) +
                                       "wait 200\n",
                                   "640 16M /nv in.tif");
  ASSERT_EQ(r.status, 0) << r.output;
  ASSERT_TRUE(fs::exists(dir / "neg.tif")) << r.output;
  EXPECT_EQ(readFile(processFile()), "mine\r\n Smooth  0 0 0 0\r\nnew old\r\n Negative  0 0 0 0\r\n Save neg.tif\r\n");
  std::ofstream(processFile(), std::ios::binary) << "mine\r\n Smooth  0 0 0 0\r\nold\r\n Negative  0 0 0 0\r\n Save neg.tif\r\n";
  // The same program in batch mode writes the same file.
  const std::string chosen = readFile(dir / "neg.tif");
  fs::remove(dir / "neg.tif");
  ASSERT_EQ(batch("--batch=" + processFile().string() + " --program=old in.tif").status, 0);
  EXPECT_TRUE(readFile(dir / "neg.tif") == chosen);
}

// Damaged process files: the message of the load, exit status 1, and the file as it was. A
// program without lines runs nothing; a matrix block cut short runs with what it has.
TEST_F(Programs, DamagedProcessFilesAreRefusedUnchanged) {
  const std::string longLine = "prog\n Smooth  " + std::string(5000, '1') + "\n";
  struct Case {
    const char* label;
    std::string text;
    const char* program;
    int status;
    const char* message;  // in the output; empty: none expected
  } cases[] = {
      {"binary bytes", std::string("prog\n Smooth\0\x01\xff  0 0 0 0\n", 21), "prog", 1, "Process: Error loading process file"},
      {"a line over 4095 characters", longLine, "prog", 1, "Process: Error loading process file"},
      {"a program with no lines", "empty\nnext\n Smooth  0 0 0 0\n", "empty", 0, ""},
      {"a matrix block that runs out", "prog\n Convolve  5 0 0 0\n 1 1 1\n 1 1", "prog", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::ofstream(processFile(), std::ios::binary) << c.text;
    const e2e::RunResult b = batch("--batch=" + processFile().string() + " --program=" + c.program + " in.tif");
    EXPECT_EQ(b.status, c.status) << b.output;
    if (*c.message) {
      EXPECT_NE(b.output.find(c.message), std::string::npos) << b.output;
    }
    EXPECT_EQ(readFile(processFile()), c.text);
  }
}

// The process file's list is sized from the file: the last of many programs (far beyond 2000
// bytes) runs, and a long host path with a blank in a program line is read whole.
TEST_F(Programs, LargeProcessFilesAndLongPathsInProgramLines) {
  const fs::path folder = dir / "Pictures" / "2026" / "a folder with a long name for the holiday pictures";
  fs::create_directories(folder);
  fs::copy_file(dir / "in.tif", folder / "Holiday photo.tif");
  std::string text;
  for (int i = 0; i < 300; ++i) text += "p" + std::to_string(i) + "\r\n Smooth  0 0 0 0\r\n";
  const std::string path = (folder / "Holiday photo.tif").string();
  ASSERT_GT(path.size(), 100u);
  text += "last\r\n Load " + path + "\r\n Negative  0 0 0 0\r\n Save last.tif\r\n";
  std::ofstream(processFile(), std::ios::binary) << text;
  const e2e::RunResult b = batch("--batch=" + processFile().string() + " --program=last");
  EXPECT_EQ(b.status, 0) << b.output;
  EXPECT_TRUE(fs::exists(dir / "last.tif")) << b.output;
  EXPECT_EQ(readFile(processFile()), text);
}

// Storing into a process file that does not fit the largest list: the load's message, and the
// recording is kept; the editor refuses the file the same way.
TEST_F(Programs, AProcessFileTooLargeForAListIsNotTouched) {
  std::string text;
  for (int i = 0; i < 3000; ++i) text += "p" + std::to_string(i) + "\r\n Smooth  0 0 0 0\r\n";
  std::ofstream(processFile(), std::ios::binary) << text;
  const std::string script = programStep(1) + "wait 1500\n" + choose("Enhancing", "Smooth", "left") + "wait 300\n" +
                             programStep(2) + "type big\nwait 30\n" + key("Enter") + "wait 200\n" + key("Enter") + programStep(0) + key("Enter");
  const e2e::RunResult r = runHere(script, "640 16M /nv in.tif");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(readFile(processFile()), text);
  const e2e::RunResult b = batch("--batch=" + processFile().string() + " in.tif");
  EXPECT_EQ(b.status, 1);
  EXPECT_NE(b.output.find("Process: Error loading process file"), std::string::npos) << b.output;
}

// "Images" shows the list in the chooser over the board; Esc takes it down and the screen is as
// it was.
TEST_F(Programs, TheImagesListComesAndGoes) {
  const std::string script = "move 300 470\n" + shot("before") + choose("File", "Images", "left") + "wait 200\n" +
                             "move 630 470\n" + shot("list") + key("Esc") + "wait 100\nmove 300 470\n" + shot("after");
  const e2e::RunResult r = runHere(script, "640 16M /nv in.tif");
  ASSERT_EQ(r.status, 0) << r.output;
  const e2e::Shot before = load("before"), list = load("list"), after = load("after");
  ASSERT_TRUE(before.valid() && list.valid() && after.valid());
  const e2e::Box shown = e2e::differences(before, list, {e2e::pointerBox(630, 470)});
  ASSERT_FALSE(shown.empty());
  // 60 columns of text in the frame: wider than 480 pixels.
  EXPECT_GT(shown.x1 - shown.x0, 480) << shown;
  EXPECT_TRUE(e2e::differences(before, after, {}).empty()) << e2e::differences(before, after, {});
}

}  // namespace
