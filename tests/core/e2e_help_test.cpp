// Help and the screen-save through the real program, headless on input scripts: F1 in a dialog
// and a right click on a menu item open their command's topic, a missing topic falls back to
// "Index", damaged help files give their message and the program goes on, the help text is
// readable from the file selector and the page layout as well, and F1 in the file selector opens
// its topic; the screen-save starts at the corner and after the idle time, ends, grabs, and
// "Screen-save" makes the grab an image.
// Also: every topic key the program can set is in the shipped help file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/command_table.h"
#include "core/menu_bar.h"
#include "tests/core/e2e_fixture.h"
#include "text/help_viewer.h"

namespace e2e {
namespace {

constexpr int kListTop = 32, kItemHeight = 14, kMenuLineY = 24;

std::string move(int x, int y) { return "move " + std::to_string(x) + " " + std::to_string(y) + "\n"; }
std::string click(const char* button, int x, int y) {
  return std::string("click ") + button + " " + std::to_string(x) + " " + std::to_string(y) + "\n";
}

// Where a heading and an item of its list stand at 640 pixels.
bool itemAt(const char* heading, const char* item, int& x, int& y) {
  static const struct Layout {
    CommandTable table;
    MenuBar bar;
    Layout() {
      registerAllCommands(table);
      const MenuBar saved = menuBar;
      layoutMenuBar(640, table);
      bar = menuBar;
      menuBar = saved;
    }
  } m;
  for (int k = 0; k < m.bar.headingCount; ++k) {
    const MenuHeading& h = m.bar.headings[k];
    if (std::strcmp(m.table.rows[h.row].name, heading) != 0) continue;
    for (int i = 0; i < h.itemCount; ++i)
      if (std::strcmp(m.table.rows[h.items[i]].name, item) == 0) {
        x = h.startColumn * 8 + 8;
        y = kListTop + 1 + i * kItemHeight + kItemHeight / 2;
        return true;
      }
  }
  ADD_FAILURE() << heading << " / " << item;
  return false;
}

// Script lines that open a heading's list and click an item with a button.
std::string choose(const char* heading, const char* item, const char* button) {
  int x = 0, y = 0;
  if (!itemAt(heading, item, x, y)) return "";
  return move(x, kMenuLineY) + "wait 20\n" + click(button, x, y) + "wait 50\n";
}

// A help file whose topics are pictures of one colour each, centred on the screen when shown:
// the colour at the screen's centre tells which topic opened.
class HelpRun : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    ASSERT_TRUE(writeImage("home/red.tga", "Image.new('RGB', (60, 40), (255, 0, 0))"));
    ASSERT_TRUE(writeImage("home/green.tga", "Image.new('RGB', (60, 40), (0, 255, 0))"));
    ASSERT_TRUE(writeImage("home/blue.tga", "Image.new('RGB', (60, 40), (0, 0, 255))"));
    ASSERT_TRUE(writeImage("card.tif", "Image.new('RGB', (200, 150), (128, 128, 128))"));
  }
  void writeHelp(const std::string& text) const { std::ofstream(home / "vmorph.hlp", std::ios::binary) << text; }
  std::string card() const { return imagePath("card.tif"); }
};

enum Seen { SeenRed, SeenGreen, SeenBlue, SeenOther };
Seen centre(const Shot& s) {
  const Rgb c = s.at(320, 240);
  if (c.r > 200 && c.g < 60 && c.b < 60) return SeenRed;
  if (c.g > 200 && c.r < 60 && c.b < 60) return SeenGreen;
  if (c.b > 200 && c.r < 60 && c.g < 60) return SeenBlue;
  return SeenOther;
}

const char* const kPictures =
    "Index /u\n blue.tga\n"
    "Contrast /u\n red.tga\n"
    "Negative /u\n green.tga\n";

TEST_F(HelpRun, F1InADialogAndRightClickOpenTheirTopic) {
  writeHelp(kPictures);
  struct Case {
    std::string gesture;
    Seen seen;
    const char* rule;
  } cases[] = {
      {choose("Enhancing", "Contrast", "right") + "wait 50\nkey F1\n", SeenRed, "F1 in the Contrast dialog"},
      {choose("Enhancing", "Negative", "right"), SeenGreen, "right click on Negative, which has no dialog"},
      // Undot has no topic here: "Cannot find" first (answered), then Index.
      {choose("Enhancing", "Undot", "right") + "wait 50\nkey Enter\n", SeenBlue, "a missing topic falls back to Index"},
      {"move 300 300\nwait 20\nkey F1\n", SeenOther, "F1 outside a dialog is only the hint"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string name = "case" + std::to_string(n++);
    const RunResult r = run("wait 100\n" + c.gesture + "wait 100\n" + shot(name) + "key x\nwait 50\n", card());
    ASSERT_EQ(r.status, 0) << c.rule << r.output;
    EXPECT_EQ(centre(load(name)), c.seen) << c.rule;
  }
}

// Damaged help files: the viewer's box, then the program goes on (the dialog is still there and
// takes its Go).
TEST_F(HelpRun, DamagedHelpFilesGiveTheirMessage) {
  const std::string before = "wait 100\n" + choose("Enhancing", "Contrast", "right") + "wait 50\n";
  const RunResult plain = run(before + shot("plain"), card());
  ASSERT_EQ(plain.status, 0) << plain.output;
  const Shot dialog = load("plain");
  struct Case {
    std::string file;
    int boxes;  // boxes to answer before the dialog is back
    const char* rule;
  } cases[] = {
      {"Contrast\n no kind token\nIndex /u\n blue.tga\n", 1, "a topic line without its kind token"},
      {"Contrast /i\n Contrast\nIndex /u\n blue.tga\n", 1, "a redirection to itself"},
      {"Contrast /i\n Other\nOther /i\n Contrast\nIndex /u\n blue.tga\n", 1, "a loop of redirections"},
      {"", 2, "an empty help file: no topic, no fall-back topic"},
  };
  int n = 0;
  for (const Case& c : cases) {
    writeHelp(c.file);
    const std::string name = "bad" + std::to_string(n++);
    std::string answers;
    for (int k = 0; k < c.boxes; ++k) answers += "key Enter\nwait 50\n";
    const RunResult r = run(before + "key F1\nwait 100\n" + shot(name) + answers + shot(name + "b"), card());
    ASSERT_EQ(r.status, 0) << c.rule << r.output;
    const Shot box = load(name), after = load(name + "b");
    EXPECT_FALSE(differences(dialog, box, {pointerBox(0, 0)}).empty()) << c.rule << ": a box shows";
    EXPECT_NE(centre(box), SeenBlue) << c.rule << ": the viewer ended at the box";
    EXPECT_TRUE(differences(dialog, after).empty()) << c.rule << ": the dialog is back as it was";
  }
}

// The shipped help file opened by a right click: a window of text, gone again after OK.
TEST_F(HelpRun, ShippedHelpOpensOnTheCommand) {
  std::error_code ec;
  fs::copy_file(fs::path(VM_EXE).parent_path() / "vmorph.hlp", home / "vmorph.hlp", fs::copy_options::overwrite_existing, ec);
  int x = 0, y = 0;
  ASSERT_TRUE(itemAt("Enhancing", "Negative", x, y));
  // The list stays open under help; the pointer rests on the item throughout.
  const RunResult r = run("wait 100\n" + move(x, kMenuLineY) + "wait 20\n" + move(x, y) + shot("list") +
                              click("right", x, y) + "wait 50\n" + shot("help") + "key Esc\n" + shot("closed"),
                          card());
  ASSERT_EQ(r.status, 0) << r.output;
  const Shot list = load("list"), help = load("help"), closed = load("closed");
  const Box d = differences(list, help);
  EXPECT_LE(d.x0, 100) << "a wide window of text";
  EXPECT_GE(d.x1, 500) << "a wide window of text";
  EXPECT_TRUE(differences(list, closed).empty()) << "gone without a trace";
}

// The two colours that fill most of `box`, the most frequent first: a window's paper and ink.
std::pair<Rgb, Rgb> paperAndInk(const Shot& s, const Box& box) {
  std::map<uint32_t, int> seen;
  s.count(box, [&](int, int, Rgb c) {
    ++seen[uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b];
    return false;
  });
  std::vector<std::pair<int, uint32_t>> byCount;
  for (const auto& [colour, n] : seen) byCount.push_back({n, colour});
  std::sort(byCount.rbegin(), byCount.rend());
  const auto rgb = [&](size_t i) {
    const uint32_t c = i < byCount.size() ? byCount[i].second : 0;
    return Rgb{uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)};
  };
  return {rgb(0), rgb(1)};
}
int lightness(Rgb c) { return (299 * c.r + 587 * c.g + 114 * c.b) / 1000; }

// Lines of H across the middle of the screen, where the centred window shows them.
const std::string kPage =
    " A page\n"
    " HHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHH\n"
    " HHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHH\n"
    " HHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHH\n"
    " HHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHH\n"
    " HHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHH\n"
    " HHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHH\n"
    " Next\n";

// The file selector of File > Load: its "Help" button; the print selector's "Layout" button.
const char* const kLoadHelpButton = "click left 133 384\nwait 100\n";
const char* const kPrintLayoutButton = "click left 419 398\nwait 100\n";

// A help window's text stands out from its paper wherever it opens, inside the file selector
// and the page layout as well as from the menus.
TEST_F(HelpRun, HelpTextIsReadableWhereverItOpens) {
  writeHelp("Index /w\n" + kPage + "Negative /w\n" + kPage + "Load /w\n" + kPage + "Print layout /w\n" + kPage);
  struct Case {
    std::string gesture;
    const char* where;
  } cases[] = {
      {choose("Enhancing", "Negative", "right"), "a right click on a menu item"},
      {choose("File", "Load", "right"), "a right click on File > Load"},
      {choose("File", "Load", "left") + "wait 100\n" + kLoadHelpButton, "the file selector's Help"},
      {choose("File", "Print", "left") + "wait 100\n" + kPrintLayoutButton + "key F1\nwait 100\n",
       "F1 in the page layout over the print selector"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string name = "page" + std::to_string(n++);
    const RunResult r = run("wait 100\n" + c.gesture + "wait 100\n" + shot(name) + "key Esc\nwait 50\n", card());
    ASSERT_EQ(r.status, 0) << c.where << r.output;
    const auto [paper, ink] = paperAndInk(load(name), Box{220, 225, 420, 255});
    EXPECT_GE(std::abs(lightness(paper) - lightness(ink)), 100) << c.where << ": " << ink << " on " << paper;
  }
}

// F1 in the file selector opens its topic, as its "Help" button does.
TEST_F(HelpRun, F1InTheFileSelectorOpensItsTopic) {
  writeHelp(std::string(kPictures) + "Load /u\n red.tga\n");
  struct Case {
    std::string gesture;
    const char* rule;
  } cases[] = {
      {kLoadHelpButton, "the Help button"},
      {"key F1\nwait 100\n", "F1"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string name = "selector" + std::to_string(n++);
    const RunResult r = run("wait 100\n" + choose("File", "Load", "left") + "wait 100\n" + c.gesture + shot(name) +
                                "key x\nwait 50\nkey Esc\nwait 50\n",
                            card());
    ASSERT_EQ(r.status, 0) << c.rule << r.output;
    EXPECT_EQ(centre(load(name)), SeenRed) << c.rule;
  }
}

// ---- The screen-save ----

class ScreenSaveRun : public ProgramTest {
 protected:
  void configure(const char* line) const { std::ofstream(home / "vmorph.cnf") << line << "\n"; }
  // The board shows the screen-save's black where the desktop's grey board was.
  static int blackOnBoard(const Shot& s) { return s.countColour(Box{150, 100, 600, 400}, Rgb{0, 0, 0}); }
};

TEST_F(ScreenSaveRun, StartsAtTheCornerAndAfterTheIdleTimeAndEnds) {
  struct Case {
    const char* config;
    std::string rest;
    bool starts;
    const char* rule;
  } cases[] = {
      {"Screen-save 1 0 2 1", move(2, 2) + "wait 1500\n", true, "resting in the corner"},
      {"Screen-save 1 0 2 1", move(300, 300) + "wait 5000\n", false, "resting elsewhere"},
      {"Screen-save 1 0 1 1", move(300, 300) + "wait 61000\n", true, "a minute of rest"},
      {"Screen-save 1 0 0 1", move(2, 2) + "wait 61000\n", false, "not enabled"},
  };
  int n = 0;
  for (const Case& c : cases) {
    configure(c.config);
    const std::string name = "ss" + std::to_string(n++);
    const RunResult r = run("wait 100\n" + move(300, 450) + shot(name + "a") + c.rest + shot(name) + move(300, 450) +
                            "wait 50\n" + shot(name + "b"));
    ASSERT_EQ(r.status, 0) << c.rule << r.output;
    const Shot desk = load(name + "a"), during = load(name), after = load(name + "b");
    EXPECT_EQ(blackOnBoard(during) > 100000, c.starts) << c.rule;
    EXPECT_TRUE(differences(desk, after, {pointerBox(300, 450), Box{0, 0, 130, 250}}).empty())
        << c.rule << ": the screen comes back";
  }
}

TEST_F(ScreenSaveRun, GrabBecomesAnImageThroughTheCommand) {
  configure("Screen-save 1 0 2 1");
  const std::string script = "wait 100\n" + move(2, 2) + "wait 1500\npress both\nwait 50\nrelease both\nwait 50\n" +
                             move(300, 450) + "wait 100\n" + shot("box") + "key Enter\nwait 50\n" +
                             choose("File", "Screen-save", "left") + "wait 100\n" + move(300, 450) + shot("image") +
                             // Again: no grab now, so the display starts at once.
                             choose("File", "Screen-save", "left") + "wait 100\n" + shot("again");
  const RunResult r = run(script);
  ASSERT_EQ(r.status, 0) << r.output;
  const Shot box = load("box"), image = load("image"), again = load("again");
  EXPECT_LT(blackOnBoard(box), 1000) << "the display has ended; the grab's box shows";
  // The grab is a 640 x 480 image at the board's origin: it fills the board with the display.
  EXPECT_GT(blackOnBoard(image), 100000);
  EXPECT_GT(image.countOther(Box{2, 3, 80, 14}, image.at(3, 3)), 10) << "its name in the name field";
  EXPECT_GT(blackOnBoard(again), 100000);
  EXPECT_GT(again.countColour(Box{0, 0, 639, 30}, Rgb{0, 0, 0}), 10000) << "the whole screen is covered";
}

std::string readSource(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The topic keys of a help text: the first word(s) of every line at column 0, as the viewer
// compares them (the text before the first kind or option token, trimmed).
std::set<std::string> shippedTopics(const std::string& text) {
  std::set<std::string> keys;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == ' ') continue;
    std::string key = line.substr(0, line.find(" /"));
    while (!key.empty() && key.back() == ' ') key.pop_back();
    std::string lower;
    for (char ch : key) lower += char(std::tolower(static_cast<unsigned char>(ch)));
    keys.insert(lower);
  }
  return keys;
}

TEST(ShippedHelp, EveryTopicTheProgramSetsIsThere) {
  const fs::path source = VM_SOURCE_DIR;
  const std::string text = readSource(source / "data" / "vmorph.hlp");
  ASSERT_FALSE(text.empty());
  EXPECT_LT(text.size(), size_t(HelpTextSize)) << "the help file must fit its list";
  const std::set<std::string> topics = shippedTopics(text);

  std::set<std::string> wanted = {"index", "load", "save", "overwrite", "print", "print layout",
                                  "editing keys", "quick-mark", "search-find", "no-help"};
  // Every command: its name is the topic of its dialog, its menu item and its run.
  CommandTable table;
  registerAllCommands(table);
  for (int i = 0; i < table.commandCount; ++i) {
    if (table.rows[i].menuFlags & GroupHeading) continue;
    std::string lower;
    for (const char* p = table.rows[i].name; *p; ++p) lower += char(std::tolower(static_cast<unsigned char>(*p)));
    wanted.insert(lower);
  }
  // Every literal topic the code sets, wherever it is set.
  const std::regex set(R"(helpTopic\s*=\s*"([^"]+)\")");
  for (const char* folder : {"core", "ui", "text", "programs", "formats", "ops", "output"}) {
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(source / folder, ec)) {
      if (entry.path().extension() != ".cpp" && entry.path().extension() != ".h") continue;
      const std::string code = readSource(entry.path());
      for (std::sregex_iterator m(code.begin(), code.end(), set), end; m != end; ++m) {
        std::string lower;
        for (char ch : (*m)[1].str()) lower += char(std::tolower(static_cast<unsigned char>(ch)));
        wanted.insert(lower);
      }
    }
  }
  for (const std::string& key : wanted) EXPECT_TRUE(topics.count(key)) << "no help topic \"" << key << "\"";
}

// The viewer shows at most 12 lines of a pick list: the index shows all of its topics.
TEST(ShippedHelp, TheIndexShowsWhole) {
  const std::string text = readSource(fs::path(VM_SOURCE_DIR) / "data" / "vmorph.hlp");
  ASSERT_EQ(text.rfind("Index /m", 0), 0u);
  std::istringstream in(text);
  std::string line;
  std::getline(in, line);
  int topics = 0;
  while (std::getline(in, line) && !line.empty() && line[0] == ' ') ++topics;
  EXPECT_GE(topics, 2);
  EXPECT_LE(topics, 12);
}

// The viewer puts "Index" before a window's own buttons: a button line naming it shows it twice.
TEST(ShippedHelp, NoWindowNamesIndexAmongItsButtons) {
  std::istringstream in(readSource(fs::path(VM_SOURCE_DIR) / "data" / "vmorph.hlp"));
  std::string topic, last;
  bool window = false;
  const auto check = [&] {
    if (!window) return;
    std::istringstream words(last);
    for (std::string w; words >> w;) EXPECT_NE(w, "Index") << topic << ": " << last;
  };
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    if (line[0] != ' ') {
      check();
      topic = line;
      window = line.find(" /w") != std::string::npos && line.find(" /ni") == std::string::npos;
      last.clear();
    } else {
      last = line;
    }
  }
  check();
}

// The page the editor's Help opens names the keys it binds, and does not promise that Esc leaves
// the editor frame (there only "OK" or the menu bar leave it).
TEST(ShippedHelp, TheEditingKeysPageNamesTheEditorsKeys) {
  const std::string text = readSource(fs::path(VM_SOURCE_DIR) / "data" / "vmorph.hlp");
  const size_t start = text.find("Editing keys /w");
  ASSERT_NE(start, std::string::npos);
  size_t end = start;
  do end = text.find('\n', end + 1);
  while (end != std::string::npos && end + 1 < text.size() && text[end + 1] == ' ');
  const std::string page = text.substr(start, end - start);
  for (const char* key : {"F1", "F2", "F6", "F7", "F10", "\"OK\""}) EXPECT_NE(page.find(key), std::string::npos) << key;
  EXPECT_EQ(page.find("Esc or F10 leaves the editor"), std::string::npos) << page;
}

}  // namespace
}  // namespace e2e
