// Parameter dialogs: reading section lines, the layout of controls from a section, the settings
// write-through, the dialog under the mouse ("Go", "Store", double click, cancel, moving), and
// the whole road from the menu bar through a dialog to the command's effect.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "core/dialog.h"
#include "core/main_loop.h"
#include "core/menu_bar.h"
#include "core/menu_file.h"
#include "display/row_painter.h"
#include "platform/machine.h"
#include "tests/core/core_fixture.h"
#include "ui/text_list.h"

namespace {

using coretest::CoreTest;

TextList* bodyFrom(std::initializer_list<const char*> lines) {
  TextList* list = createTextList(SectionTextSize, "test");
  for (const char* line : lines) appendLine(list, line, int(std::strlen(line)), 0);
  return list;
}

struct LineCase {
  const char* text;
  int kind, minimum, maximum, rows, count, labels;
  const char* first;  // slider label, or the first button label
};
const LineCase lineCases[] = {
    {"Slider -50 50 More or less", ControlSlider, -50, 50, 1, 0, 0, "More or less"},
    {"Button set one r2 A,B,C", ControlOneOf, 0, 0, 2, 0, 3, "A"},
    {"Button set any x y,z", ControlAnyOf, 0, 0, 1, 0, 2, "x y"},  // blanks belong to labels
    {"Button set one r9 a,b", ControlOneOf, 0, 0, 2, 0, 2, "a"},   // no more rows than buttons
    {"Button set number 1 1 level 0 2", ControlNumber, 0, 2, 1, 1, 0, ""},
    {"Button set matrix 9 3 kernel -9 9", ControlMatrix, -9, 9, 1, 9, 0, ""},
    {"Button set one Abcdefghijklmnopqrstuvwxyz", ControlOneOf, 0, 0, 1, 0, 1, "Abcdefghijklmnopqrs"},
    {"Defaults 5 -1 8", ControlStartValues, 0, 0, 1, 0, 0, ""},
    // Malformed control lines are shown as captions.
    {"Defaults", ControlCaption, 0, 0, 1, 0, 0, ""},
    {"Defaults 1 2 3 4 5", ControlCaption, 0, 0, 1, 0, 0, ""},
    {"Defaults are kept", ControlCaption, 0, 0, 1, 0, 0, ""},
    {"Slider 5", ControlCaption, 0, 0, 1, 0, 0, ""},
    {"Slider 9 2 backwards", ControlCaption, 0, 0, 1, 0, 0, ""},
    {"Slider x 2 y", ControlCaption, 0, 0, 1, 0, 0, ""},
    {"Button set one", ControlCaption, 0, 0, 1, 0, 0, ""},
    {"Button set some a,b", ControlCaption, 0, 0, 1, 0, 0, ""},
    {"Sliders 1 2 x", ControlCaption, 0, 0, 1, 0, 0, ""},
};

TEST(DialogLines, EachLineReadsAsItsControl) {
  for (const LineCase& c : lineCases) {
    DialogLine line;
    parseDialogLine(c.text, int(std::strlen(c.text)), line);
    EXPECT_EQ(line.kind, c.kind) << c.text;
    EXPECT_EQ(line.minimum, c.minimum) << c.text;
    EXPECT_EQ(line.maximum, c.maximum) << c.text;
    EXPECT_EQ(line.rows, c.rows) << c.text;
    EXPECT_EQ(line.count, c.count) << c.text;
    EXPECT_EQ(line.labelCount, c.labels) << c.text;
    const char* first = c.kind == ControlSlider ? line.text : line.labels[0];
    if (c.kind == ControlSlider || c.labels) {
      EXPECT_STREQ(first, c.first) << c.text;
    }
  }
  // At most 26 labels are kept.
  std::string many = "Button set any ";
  for (int i = 0; i < 30; ++i) many += std::string(i ? "," : "") + char('a' + i % 26);
  DialogLine line;
  parseDialogLine(many.c_str(), int(many.size()), line);
  EXPECT_EQ(line.labelCount, 26);
}

// A control's rectangle: x, y, width, height relative to the dialog's top left.
struct Box {
  int x, y, w, h;
};
struct LayoutCase {
  const char* name;
  std::initializer_list<const char*> lines;
  int screenWidth;
  uint16_t execFlags;
  int params[4];
  int height;
  std::initializer_list<Box> boxes;  // the areas, then the buttons, of every control in order
  std::initializer_list<int> values;
  Box help, go, store;
};
const LayoutCase layoutCases[] = {
    // One slider at 640: label 8 x 28 + 10 = 234 wide, centred in 360; bottom buttons with
    // "Store", gap (360 - 160) / 4 = 50.
    {"slider", {"Slider -50 50 Less contrast (-) or more (+)"}, 640, 0, {7, 0, 0, 0}, 62,
     {{59, 10, 242, 23}}, {7}, {50, 40, 55, 17}, {155, 40, 40, 17}, {245, 40, 70, 17}},
    // The "Defaults" line is neither shown nor bound: the same dialog.
    {"start values", {"Defaults 9", "Slider -50 50 Less contrast (-) or more (+)"}, 640, 0, {7, 0, 0, 0}, 62,
     {{59, 10, 242, 23}}, {7}, {50, 40, 55, 17}, {155, 40, 40, 17}, {245, 40, 70, 17}},
    // A caption (centred, 18 high) over a one-of set: buttons (len + 1) x 8 wide, gaps of
    // (360 - 144) / 4 = 54 cut to 20; value 2 selects the third.
    {"caption and one-of", {"Size", "Button set one 3 x 3,5 x 5,7 x 7"}, 640, 0, {2, 0, 0, 0}, 80,
     {{164, 10, 32, 14}, {0, 28, 360, 17}, {88, 28, 48, 17}, {156, 28, 48, 17}, {224, 28, 48, 17}}, {2},
     {50, 58, 55, 17}, {155, 58, 40, 17}, {245, 58, 70, 17}},
    // r2 spreads three buttons over two rows of two, 24 apart, each row centred on its own;
    // the set takes 30 + 24.
    {"two rows", {"Button set one r2 Aa,Bb,Cc"}, 640, 0, {1, 0, 0, 0}, 86,
     {{0, 10, 360, 41}, {146, 10, 24, 17}, {190, 10, 24, 17}, {168, 34, 24, 17}}, {1},
     {50, 64, 55, 17}, {155, 64, 40, 17}, {245, 64, 70, 17}},
    // Without "Store": gap (360 - 95) / 3 = 88.
    {"no store", {"Button set one Off,On"}, 640, NoStoreButton, {1, 0, 0, 0}, 62,
     {{0, 10, 360, 17}, {142, 10, 32, 17}, {194, 10, 24, 17}}, {1},
     {88, 40, 55, 17}, {231, 40, 40, 17}, {0, 0, 0, 0}},
    // A fifth control is bound to nothing and shows 0.
    {"five controls", {"Slider 0 9 a", "Slider 0 9 b", "Slider 0 9 c", "Slider 0 9 d", "Slider 0 9 e"}, 640, 0,
     {1, 2, 3, 4}, 182,
     {{100, 10, 160, 23}, {100, 40, 160, 23}, {100, 70, 160, 23}, {100, 100, 160, 23}, {100, 130, 160, 23}},
     {1, 2, 3, 4, 0}, {50, 160, 55, 17}, {155, 160, 40, 17}, {245, 160, 70, 17}},
    // The 320-wide metrics: width 310, top 8, slider 18, bottom 16, buttons 11 high.
    {"small mode", {"Slider 0 9 x"}, 320, 0, {3, 0, 0, 0}, 42, {{75, 8, 160, 23}}, {3},
     {37, 26, 55, 11}, {129, 26, 40, 11}, {206, 26, 70, 11}},
    // A spin field of the number set, and a 3 x 3 matrix (bound to the dialog's matrix, not a
    // slot): the matrix takes 9 x 17 / 3 + 30 = 81 of height; fields 40 wide, 8 apart.
    {"spin and matrix", {"Button set number 1 1 n 0 5", "Button set matrix 9 3 k -9 9"}, 640, 0, {4, 0, 0, 0},
     143,
     {{160, 10, 40, 24}, {160, 10, 40, 17},
      {112, 39, 136, 72}, {112, 39, 40, 17}, {160, 39, 40, 17}, {208, 39, 40, 17}, {112, 63, 40, 17},
      {160, 63, 40, 17}, {208, 63, 40, 17}, {112, 87, 40, 17}, {160, 87, 40, 17}, {208, 87, 40, 17}},
     {4, 0}, {50, 116, 55, 17}, {155, 116, 40, 17}, {245, 116, 70, 17}},
};

class DialogLayoutTable : public CoreTest {};

TEST_F(DialogLayoutTable, ControlsFromSections) {
  for (const LayoutCase& c : layoutCases) {
    TextList* body = bodyFrom(c.lines);
    CommandEntry entry;
    entry.execFlags = c.execFlags;
    for (int i = 0; i < 4; ++i) entry.params[i] = int16_t(c.params[i]);
    auto layout = std::make_unique<DialogLayout>();
    layoutDialog(body, entry, c.screenWidth, 0, 0, *layout);
    EXPECT_EQ(layout->height, c.height) << c.name;
    EXPECT_EQ(layout->width, c.screenWidth == 320 ? 310 : 360) << c.name;
    std::string got, want;
    auto add = [](std::string& s, int x, int y, int w, int h) {
      s += std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(w) + "x" + std::to_string(h) + "; ";
    };
    for (const Box& b : c.boxes) add(want, b.x, b.y, b.w, b.h);
    for (int k = 0; k < layout->controlCount; ++k) {
      const DialogControl& ctl = layout->controls[k];
      add(got, ctl.area.x, ctl.area.y, ctl.area.width, ctl.area.height);
      for (int i = 0; i < ctl.buttonCount; ++i)
        add(got, ctl.buttons[i].x, ctl.buttons[i].y, ctl.buttons[i].width, ctl.buttons[i].height);
    }
    EXPECT_EQ(got, want) << c.name;
    std::string gotValues, wantValues;
    for (int v : c.values) wantValues += std::to_string(v) + " ";
    for (int k = 0; k < layout->controlCount; ++k)
      if (layout->controls[k].line.kind != ControlCaption) gotValues += std::to_string(layout->controls[k].value) + " ";
    EXPECT_EQ(gotValues, wantValues) << c.name;
    std::string buttons, wantButtons;
    for (const ControlRect* r : {&layout->help, &layout->go, &layout->store}) add(buttons, r->x, r->y, r->width, r->height);
    for (const Box* b : {&c.help, &c.go, &c.store}) add(wantButtons, b->x, b->y, b->w, b->h);
    EXPECT_EQ(buttons, wantButtons) << c.name;
    destroyTextList(body);
  }
}

// What a section allows: each slot the range of its control, in the order the dialog binds
// them (a caption and a matrix take none), and the "Defaults" line's values; clamping brings a
// parameter inside and leaves an unbound one alone.
TEST(DialogRanges, EachSlotHasItsControlsRange) {
  pc::MachineScope machine;
  TextList* body = bodyFrom({"A caption", "Slider 1 10 Copies", "Button set matrix 4 2 k -9 9", "Button set one a,b,c",
                             "Button set any x,y", "Defaults 3 2 1"});
  ParameterRanges r;
  parameterRangesOf(body, r);
  destroyTextList(body);
  const bool bound[4] = {true, true, true, false};
  const int lo[4] = {1, 0, 0, 0}, hi[4] = {10, 2, 3, 0};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(r.bound[i], bound[i]) << i;
    EXPECT_EQ(r.minimum[i], lo[i]) << i;
    EXPECT_EQ(r.maximum[i], hi[i]) << i;
  }
  EXPECT_TRUE(r.hasStartValues);
  EXPECT_EQ(r.startValues[0], 3);
  EXPECT_EQ(r.startValues[3], 0) << "missing values are 0";
  int16_t params[4] = {0, 7, -2, 99};
  EXPECT_TRUE(clampParameters(params, r));
  const int16_t want[4] = {1, 2, 0, 99};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(params[i], want[i]) << i;
  EXPECT_FALSE(clampParameters(params, r));
}

// ---- Settings ----

class SettingsTest : public CoreTest {};

TEST_F(SettingsTest, WriteThroughAndReadBack) {
  CommandEntry* undo = findCommand("Undo");
  list({grey(0, 0, 4, 4, 1)});
  undoImage = copyImage(currentImage);
  undo->params[0] = 0;  // off: the undo image goes
  applySettings(*undo);
  EXPECT_FALSE(optionFlags & UndoOn);
  EXPECT_EQ(undoImage, nullptr);
  undo->params[0] = 1;
  applySettings(*undo);
  EXPECT_TRUE(optionFlags & UndoOn);

  CommandEntry* transparent = findCommand("Transparent");
  transparent->params[0] = 5;  // above 2 counts as 2, and the parameter is reset
  applySettings(*transparent);
  EXPECT_EQ(settings.transparentMode, 2);
  EXPECT_EQ(transparent->params[0], 0);

  CommandEntry* setup = findCommand("Set-up");
  const int16_t values[4] = {12, 1, 200, 2};
  std::memcpy(setup->params, values, sizeof values);
  applySettings(*setup);
  EXPECT_EQ(boardBackground, 12);
  EXPECT_EQ(ditherDisplay, 2);  // on is stored as 2
  EXPECT_EQ(outlineColour, 200);
  EXPECT_EQ(boardDisplayFlags, 2);
  std::memset(setup->params, 0, sizeof setup->params);
  readSettings(*setup);
  EXPECT_EQ(setup->params[1], 2);
  EXPECT_EQ(setup->params[2], 200);
  ditherDisplay = 0;
  outlineColour = 255;

  CommandEntry* zoom = findCommand("Zoom");
  zoom->params[0] = 3;
  applySettings(*zoom);
  EXPECT_EQ(board.zoom, 8);
  zoom->params[0] = 0;
  readSettings(*zoom);
  EXPECT_EQ(zoom->params[0], 3);

  CommandEntry* grid = findCommand("Grid");
  grid->params[0] = 1;
  grid->params[1] = 4;
  applySettings(*grid);
  EXPECT_TRUE(optionFlags & GridOn);
  EXPECT_EQ(settings.gridSpacing, 256);

  // Rows that are not settings change nothing.
  CommandEntry* smooth = findCommand("Smooth");
  const uint16_t before = optionFlags;
  smooth->params[0] = 1;
  applySettings(*smooth);
  readSettings(*smooth);
  EXPECT_EQ(smooth->params[0], 1);
  EXPECT_EQ(optionFlags, before);
}

// ---- The dialog under the mouse ----

// A test section per case, loaded as the menu file; the dialog opens at (140, 75): centred over
// the 640 board (112 + (512 - 360) / 2 = 188) only the first time, so the cases place it.
class DialogTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    if (HasFatalFailure()) return;
    dir_ = vmtest::testScratchDir("dialog");
    std::string path = (dir_ / "t.mnu").string();
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("Tester /w\n Button set one Aa,Bb,Cc\n Slider 0 100 Level\n"
               "Broken\n Slider 0 1 x\n",
               f);
    std::fclose(f);
    ASSERT_TRUE(loadMenuFile(path));
    registerCommand(counter, "Tester", GroupNone, HasDialog, DialogFirst);
    registerCommand(counter, "Broken", GroupNone, HasDialog, 0);
    registerCommand(counter, "Lost", GroupNone, HasDialog, 0);
    tester = findCommand("Tester");
    dialogPlaced = true;
    dialogX = 140;
    dialogY = 75;
    runs = 0;
    ::testing::internal::CaptureStderr();
  }
  void TearDown() override {
    messages = ::testing::internal::GetCapturedStderr();
    freeMenuFile();
    dialogPlaced = false;
    CoreTest::TearDown();
  }
  static int16_t counter(CommandEntry&, int) {
    ++runs;
    return 0;
  }
  // Dialog layout at (140, 75): the set's buttons at y 85, "Aa" x 264, "Bb" x 308, "Cc" x 352
  // (24 wide, 20 apart); the slider at y 115; the bottom buttons at y 145: "Help" 190, "Go"
  // 295, "Store" 385.
  // Every script starts with a pause: the dialog is drawn before the user's first click.
  static void user(const std::string& lines) { play("wait 30\n" + lines); }
  static std::string at(const char* what) {
    if (!std::strcmp(what, "Bb")) return clickAt(320, 93);
    if (!std::strcmp(what, "Cc")) return clickAt(364, 93);
    if (!std::strcmp(what, "Go")) return clickAt(315, 152);
    if (!std::strcmp(what, "Store")) return clickAt(420, 152);
    return "";
  }
  std::filesystem::path dir_;
  std::string messages;
  CommandEntry* tester = nullptr;
  static inline int runs = 0;
};

TEST_F(DialogTest, GoStoreAndCancel) {
  struct Case {
    const char* name;
    std::string script;
    bool result;
    int param1;
  };
  const Case cases[] = {
      {"choose then Go", at("Cc") + at("Go"), true, 2},
      {"Store keeps the change", at("Bb") + at("Store"), false, 1},
      {"menu bar cancels", at("Cc") + clickAt(300, 10), false, 0},
      {"Esc cancels", at("Cc") + "key Esc\n", false, 0},
      {"clicks outside are ignored", at("Bb") + clickAt(20, 300) + at("Go"), true, 1},
      // The selected button again at once: a double click acts as "Go".
      {"double click", clickAt(364, 93) + clickAt(364, 93), true, 2},
  };
  for (const Case& c : cases) {
    tester->params[0] = 0;
    tester->params[1] = 40;
    user(c.script);
    EXPECT_EQ(runDialog(*tester), c.result) << c.name;
    EXPECT_EQ(tester->params[0], c.param1) << c.name;
    EXPECT_EQ(tester->params[1], 40) << c.name;
  }
}

TEST_F(DialogTest, StoreOnDialogFirstDoesNotRunAndGoDoes) {
  user(at("Bb") + at("Store"));
  runCommand(*tester, 1);
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(tester->params[0], 1);
  user(at("Cc") + at("Go"));
  runCommand(*tester, 1);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(tester->params[0], 2);
}

TEST_F(DialogTest, SliderSetsItsParameter) {
  // Pressing on the track jumps the value to the pointer; the far right end gives the maximum.
  user("move 300 125\npress left\nwait 20\nmove 370 125\nwait 20\nrelease left\nwait 20\n" + at("Go"));
  EXPECT_TRUE(runDialog(*tester));
  EXPECT_GT(tester->params[1], 40);
}

TEST_F(DialogTest, DraggingMovesTheDialogForNextTime) {
  // Between the set and the slider is free dialog area.
  user("move 150 108\npress left\nwait 20\nmove 200 158\nwait 20\nrelease left\nwait 20\n" +
       clickAt(365, 202) /* "Go", 50 lower and 50 right */);
  EXPECT_TRUE(runDialog(*tester));
  EXPECT_EQ(dialogX, 190);
  EXPECT_EQ(dialogY, 125);
}

TEST_F(DialogTest, MissingOrBrokenSectionsAreReported) {
  CommandEntry* lost = findCommand("Lost");
  CommandEntry* broken = findCommand("Broken");
  lost->params[0] = 5;
  EXPECT_FALSE(runDialog(*lost));
  EXPECT_FALSE(runDialog(*broken));
  EXPECT_EQ(lost->params[0], 5);
  messages = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(messages.find("Lost: Menu entry not found / for this item"), std::string::npos) << messages;
  EXPECT_NE(messages.find("Broken: No memory for / this item"), std::string::npos) << messages;
  ::testing::internal::CaptureStderr();
}

// The whole road in the running program: the shipped menu file, the desktop with its menu bar,
// a right click on "Brighten" in the Enhancing list, the slider moved, "Go", and the image
// brightened; then the "Zoom" setting changed through its dialog-first left click.
class MenuRoadTest : public CoreTest {
 protected:
  void TearDown() override {
    freeMenuFile();
    dialogPlaced = false;
    CoreTest::TearDown();
  }
};

TEST_F(MenuRoadTest, RightClickDialogGoAndASetting) {
  ASSERT_TRUE(loadMenuFile(std::string(VM_SOURCE_DIR) + "/data/vmorph.mnu"));
  setupDesktop();
  ASSERT_EQ(buildMenuBarHook, buildMenuBar);
  list({grey(0, 0, 32, 32, 100)});
  findCommand("Brighten")->params[0] = 0;
  // Enhancing starts at column 6; Brighten is its eighth item (y 33 + 7 x 14). The dialog
  // opens centred over the board, 30 below its top: x 188, y 75; its slider (-50..50) at y 85
  // from x 259 to 477, "Go" at (343, 115).
  play("move 60 10\nwait 20\nmove 60 40\nwait 20\nmove 60 138\nwait 20\n" + clickAt(60, 138, "right") +
       "wait 20\nmove 360 95\npress left\nwait 20\nmove 420 95\nwait 20\nrelease left\nwait 20\n" +
       clickAt(353, 122) + "move 300 300\nwait 50\n");
  while (mainLoopPass()) {
  }
  const int b = findCommand("Brighten")->params[0];
  EXPECT_GT(b, 0);
  EXPECT_EQ(at(currentImage, 5, 5), std::min(255, 100 + b));

  // Zoom: File item 10; a left click opens its dialog first (at the same place). Its buttons
  // "1,2,4,8,16" start at x 284, 20 apart, y 103: "4" is the third; without "Store", "Go" is at
  // (419, 133).
  play("move 20 10\nwait 20\nmove 20 40\nwait 20\nmove 20 166\nwait 20\n" + clickAt(20, 166) +
       clickAt(364, 111) + clickAt(439, 141) + "move 300 300\nwait 50\n");
  while (mainLoopPass()) {
  }
  EXPECT_EQ(board.zoom, 4);
  EXPECT_EQ(findCommand("Zoom")->params[0], 2);
}

}  // namespace
