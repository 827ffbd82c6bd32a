// The menu bar and the menu file: heading layout and list fitting per screen width, the
// drop-down list under the mouse, section lookup and extraction, and the shipped menu file
// against the command table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/dialog.h"
#include "core/menu_bar.h"
#include "core/menu_file.h"
#include "tests/core/core_fixture.h"
#include "ui/text_list.h"

namespace {

using coretest::CoreTest;

// Columns worked out by hand from the registered names: 59 characters of headings, gap
// (columns - 60) / 7; a list's end column stops at the next heading; the Colour list (15 wide)
// is pulled in from the right edge.
struct BarCase {
  int width;
  int start[8];
  int end[8];
};
const BarCase barCases[] = {
    {640, {0, 6, 17, 26, 35, 44, 56, 64}, {6, 16, 26, 34, 44, 56, 64, 79}},
    {1024, {0, 13, 31, 47, 63, 79, 98, 112}, {13, 23, 42, 55, 76, 93, 112, 127}},
};

TEST(MenuBarLayout, HeadingsAndListsFitEachScreenWidth) {
  registerAllCommands();
  for (const BarCase& c : barCases) {
    layoutMenuBar(c.width);
    ASSERT_EQ(menuBar.headingCount, 8) << c.width;
    EXPECT_EQ(int(std::strlen(menuBar.text)), c.width / 8 - 1) << c.width;
    for (int k = 0; k < 8; ++k) {
      const MenuHeading& h = menuBar.headings[k];
      EXPECT_EQ(h.startColumn, c.start[k]) << c.width << " heading " << k;
      EXPECT_EQ(h.endColumn, c.end[k]) << c.width << " heading " << k;
      EXPECT_LE(h.startColumn * 8 + h.width * 8, c.width - 2) << c.width << " heading " << k;
    }
  }
  // The bar text carries each heading at its column (before any list moved it).
  layoutMenuBar(640);
  EXPECT_EQ(std::string(menuBar.text).substr(0, 14), "File  Enhancin");
  const MenuHeading& file = menuBar.headings[0];
  EXPECT_EQ(file.itemCount, 16);  // Undo .. Quit
  EXPECT_STREQ(commandTable.rows[file.items[0]].name, "Undo");
  EXPECT_STREQ(commandTable.rows[file.items[15]].name, "Quit");
  EXPECT_EQ(file.width, 13);  // "Screen-save" + 2
  EXPECT_EQ(menuItemRow(0, 4), 11);  // the fourth File item is "Save"
  EXPECT_EQ(menuItemRow(0, 17), -1);
  EXPECT_EQ(headingAt(0), -1);  // start column x 8 must lie below the pointer
  EXPECT_EQ(headingAt(1), 0);
  EXPECT_EQ(headingAt(6 * 8 + 1), 1);
}

int16_t nothing(CommandEntry&, int) { return 0; }

TEST(MenuBarLayout, ListHoldsTheFirst21CommandsOfItsGroup) {
  CommandTable table;
  registerCommand(nullptr, "Big", 4, GroupHeading, 0, table);
  char name[8];
  for (int i = 0; i < 25; ++i) {
    std::snprintf(name, sizeof name, "C%02d", i);
    registerCommand(nothing, name, 4, 0, 0, table);
  }
  registerCommand(nothing, "Other", 0, 0, 0, table);  // group 0 has no heading
  layoutMenuBar(640, table);
  ASSERT_EQ(menuBar.headingCount, 1);
  EXPECT_EQ(menuBar.headings[0].itemCount, 21);
  EXPECT_EQ(menuBar.headings[0].items[20], 21);  // row of "C20"
}

// ---- The drop-down list under the mouse ----

class DropDownTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    if (HasFatalFailure()) return;
    layoutMenuBar(640);
    refreshAvailability();
    showHelpHook = [] { helpCalls.push_back(helpTopic ? helpTopic : ""); };
    helpCalls.clear();
  }
  void TearDown() override {
    showHelpHook = nullptr;
    CoreTest::TearDown();
  }
  // Item k (1-based) of a list at y = 32 in font height 14.
  static int itemY(int k) { return 32 + 1 + (k - 1) * 14 + 7; }
  static inline std::vector<std::string> helpCalls;
};

TEST_F(DropDownTest, RightClickOpensHelpWithoutDialogAndChoosesWithDialog) {
  // Enhancing: 1 Negative (no dialog), 2 Contrast (dialog). The list starts at column 6.
  list({grey(0, 0, 8, 8, 100)});
  refreshAvailability();
  const MenuHeading& h = menuBar.headings[1];
  paintPattern();
  auto before = screen();
  play("move 60 " + std::to_string(itemY(1)) + "\n" + clickAt(60, itemY(1), "right") +
       clickAt(60, itemY(2), "right"));
  int button = 0;
  int item = dropDownList(h, h.startColumn * 8, 32, button);
  EXPECT_EQ(item, 2);
  EXPECT_EQ(button, 2);
  ASSERT_EQ(helpCalls.size(), 1u);
  EXPECT_EQ(helpCalls[0], "Negative");
  EXPECT_EQ(screen(), before) << "the list puts back what it covered";
}

TEST_F(DropDownTest, UnavailableItemsIgnoreClicksAndLeavingTheListCloses) {
  // Without an image every NeedsImage command is unavailable: "Negative" ignores the click.
  const MenuHeading& h = menuBar.headings[1];
  ASSERT_TRUE(commandTable.rows[h.items[0]].execFlags & Unavailable);
  play(clickAt(60, itemY(1)) + "move 20 " + std::to_string(itemY(1)) + "\nwait 20\n");
  int button = 0;
  EXPECT_EQ(dropDownList(h, h.startColumn * 8, 32, button), 0);
  EXPECT_EQ(button, 0);
}

TEST_F(DropDownTest, PointerBelowTheListIsPulledBackToItsLastItem) {
  const MenuHeading& h = menuBar.headings[0];  // File, 16 items
  play("move 20 400\nwait 20\n" + clickAt(2, itemY(1) - 200));  // then off to the left
  int button = 0;
  EXPECT_EQ(dropDownList(h, 0, 32, button), 0);
  // The pointer was put on the last item's line before it left.
  EXPECT_NE(mouseY, 400);
}

TEST_F(DropDownTest, LeftClickOnAvailableItemChoosesIt) {
  const MenuHeading& h = menuBar.headings[0];  // File: 1 Undo has no NeedsImage
  play(clickAt(20, itemY(1)));
  int button = 0;
  EXPECT_EQ(dropDownList(h, 0, 32, button), 1);
  EXPECT_EQ(button, 1);
}

// ---- Sections ----

struct HeaderCase {
  const char* line;
  char type;
  bool strip, noIndex, noContents;
  const char* title;
};
const HeaderCase headerCases[] = {
    {"Smooth /w", 'w', false, false, false, "Smooth"},
    {"Tips /w /l Handy tips", 'w', true, false, false, "Tips   Handy tips"},  // both /w and /l
    {"Index /m /ni /nc", 'm', false, true, true, "Index"},
    {"Go /u /i", 'i', false, false, false, "Go"},  // /i is looked for before /u
    {"Plain title", 0, false, false, false, "Plain title"},
};

TEST(MenuSections, HeaderMarkersGiveTypeOptionsAndTitle) {
  for (const HeaderCase& c : headerCases) {
    MenuSection s;
    EXPECT_EQ(parseSectionHeader(c.line, int(std::strlen(c.line)), s), c.type != 0) << c.line;
    EXPECT_EQ(s.type, c.type) << c.line;
    EXPECT_EQ(s.stripLeading, c.strip) << c.line;
    EXPECT_EQ(s.noIndex, c.noIndex) << c.line;
    EXPECT_EQ(s.noContents, c.noContents) << c.line;
    EXPECT_STREQ(s.title, c.title) << c.line;
  }
}

class MenuFileTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    dir_ = vmtest::testScratchDir("menu");
  }
  void TearDown() override {
    freeMenuFile();
    CoreTest::TearDown();
  }
  // Writes `text` as a menu file in the scratch folder and loads it.
  bool load(const std::string& text) {
    std::string path = (dir_ / "test.mnu").string();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    return loadMenuFile(path);
  }
  std::filesystem::path dir_;
  static std::vector<std::string> bodyOf(const MenuSection& s) {
    std::vector<std::string> out;
    if (!s.body || !firstLine(s.body)) return out;
    do out.emplace_back(s.body->currentText, s.body->currentLength);
    while (nextLine(s.body));
    return out;
  }
};

TEST_F(MenuFileTest, SectionsAreFoundByWholeNameAndEndAtTheNextHeader) {
  ASSERT_TRUE(load("Smoothall /w\n one\nSmooth /w Title\n first\n\n   indented\nTips /w /l\n   a\n  b\n"
                   "Bare\n x\n"));
  EXPECT_EQ(findSection(menuText, "Smooth"), 3u);
  EXPECT_EQ(findSection(menuText, "smooth"), 0u);  // case counts
  EXPECT_EQ(findSection(menuText, "Smoot"), 0u);

  MenuSection s;
  ASSERT_EQ(extractSection(menuText, "Smooth", s), SectionFound);
  EXPECT_STREQ(s.title, "Smooth  Title");
  EXPECT_EQ(bodyOf(s), (std::vector<std::string>{"first", "", "  indented"}));
  freeSection(s);

  ASSERT_EQ(extractSection(menuText, "Tips", s), SectionFound);
  EXPECT_EQ(s.type, 'w');
  EXPECT_EQ(bodyOf(s), (std::vector<std::string>{"a", "b"}));
  freeSection(s);

  EXPECT_EQ(extractSection(menuText, "Bare", s), SectionNoMarker);
  EXPECT_EQ(s.body, nullptr);
  EXPECT_EQ(extractSection(menuText, "Nothing", s), SectionMissing);
  // A body larger than its arena is refused whole.
  EXPECT_EQ(extractSection(menuText, "Smooth", s, 24), SectionNoMemory);
  EXPECT_EQ(s.body, nullptr);
}

// A section is found on the line a search from the top finds, and the list is left there, for
// every beginning of every line of the shipped menu and of a small one with repeated and
// prefixed names, and for names that are on no line.
TEST_F(MenuFileTest, SectionsAreFoundWhereASearchFromTheTopFindsThem) {
  const std::string small = "Smoothall /w\n one\nSmooth /w Title\n Smooth /w\nSmooth /w Again\nTwo words /w\n x\n";
  for (const std::string& file : {std::string(), small}) {
    if (file.empty()) {
      ASSERT_TRUE(loadMenuFile(std::string(VM_SOURCE_DIR) + "/data/vmorph.mnu"));
    } else {
      ASSERT_TRUE(load(file));
    }
    std::vector<std::string> names = {"Nothing", "Smoot", "smooth", "Two", "Two words", "Two words /w x"};
    for (bool more = firstLine(menuText); more; more = nextLine(menuText)) {
      const std::string line(menuText->currentText, size_t(menuText->currentLength));
      for (size_t i = 1; i <= line.size(); ++i)
        if (i == line.size() || line[i] == ' ') names.push_back(line.substr(0, i));
    }
    for (const std::string& name : names) {
      gotoLine(menuText, 2);
      const unsigned searched = findLine(menuText, name.c_str(), FindFromFirst | FindStartsWith | FindWholeWord);
      const unsigned leftAt = menuText->currentLine;
      gotoLine(menuText, 2);
      EXPECT_EQ(findSection(menuText, name.c_str()), searched) << "\"" << name << "\"";
      EXPECT_EQ(menuText->currentLine, leftAt) << "\"" << name << "\"";
    }
  }
}

TEST_F(MenuFileTest, MissingFileAndMovingOutAndIn) {
  EXPECT_FALSE(loadMenuFile((dir_ / "none.mnu").string()));
  EXPECT_EQ(menuText, nullptr);
  ASSERT_TRUE(load("Smooth /w\n Slider 0 2 Size\n"));
  ASSERT_TRUE(menuTextOut());
  EXPECT_EQ(findSection(menuText, "Smooth"), 0u);  // not readable while out
  ASSERT_TRUE(menuTextIn());
  EXPECT_EQ(findSection(menuText, "Smooth"), 1u);
}

// The shipped menu file: every command that opens a dialog and has a handler has a section,
// every section has a type, each control line reads as the control it names, at most four
// controls are bound, the start values lie inside the controls' ranges, and every control lies
// inside the dialog at every screen width.
TEST_F(MenuFileTest, ShippedFileCoversEveryDialogCommand) {
  ASSERT_TRUE(loadMenuFile(std::string(VM_SOURCE_DIR) + "/data/vmorph.mnu"));
  registerAllCommands();
  for (int r = 0; r < commandTable.commandCount; ++r) {
    CommandEntry& row = commandTable.rows[r];
    const bool dialog = (row.menuFlags & HasDialog) || (row.execFlags & DialogFirst);
    MenuSection s;
    int found = extractSection(menuText, row.name, s);
    if (dialog && row.handler) {
      EXPECT_EQ(found, SectionFound) << row.name;
    }
    if (found != SectionFound) continue;
    int controls = 0;
    firstLine(s.body);
    do {
      DialogLine line;
      parseDialogLine(s.body->currentText, s.body->currentLength, line);
      std::string text(s.body->currentText, s.body->currentLength);
      if (text.rfind("Slider", 0) == 0 || text.rfind("Button set", 0) == 0) {
        EXPECT_NE(line.kind, ControlCaption) << row.name << ": " << text;
      }
      for (int i = 0; i < line.labelCount; ++i) EXPECT_LT(std::strlen(line.labels[i]), 19u) << text;
      if (line.kind != ControlCaption && line.kind != ControlMatrix && line.kind != ControlStartValues) ++controls;
    } while (nextLine(s.body));
    EXPECT_LE(controls, 4) << row.name;
    // The values a command starts with are ones its dialog can show.
    ParameterRanges ranges;
    parameterRangesOf(s.body, ranges);
    EXPECT_FALSE(clampParameters(ranges.startValues, ranges)) << row.name;
    for (int width : {640, 800, 1024, 320}) {
      auto layout = std::make_unique<DialogLayout>();
      layoutDialog(s.body, row, width, 0, 0, *layout);
      auto inside = [&](const ControlRect& c) {
        return c.x >= 0 && c.x + c.width <= layout->width && c.y >= 0 && c.y + c.height <= layout->height;
      };
      for (int k = 0; k < layout->controlCount; ++k) {
        const DialogControl& c = layout->controls[k];
        EXPECT_TRUE(inside(c.area)) << row.name << " at " << width << " control " << k;
        for (int i = 0; i < c.buttonCount; ++i)
          EXPECT_TRUE(inside(c.buttons[i])) << row.name << " at " << width << " button " << i;
      }
      EXPECT_TRUE(inside(layout->go)) << row.name << " at " << width;
    }
    freeSection(s);
  }
}

}  // namespace
