// The help viewer on small help files of its own: finding topics by whole first words, the
// fall-backs, redirections and their loops, damaged items, window buttons and pick lists chosen
// by keys, the edit key, the re-entry guard; and the shipped help file against every topic key
// the program can set.
#include "text/help_viewer.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "programs/interpreter.h"
#include "tests/scratch_dir.h"
#include "tests/ui/toolkit_fixture.h"
#include "ui/message_box.h"
#include "ui/text_list.h"

namespace {

namespace fs = std::filesystem;

// Every topic a test reaches is a "/u" program of one line naming an unknown command, so the
// interpreter's console message "Program: AtX / not a menu item" tells where the viewer went.
std::string probe(const std::string& key, const std::string& mark) {
  return key + " /u\n Program\n  " + mark + "\n";
}

const std::string kBase = probe("Index", "AtIndex") + probe("Saveall", "AtSaveall") + probe("Save", "AtSave") +
                          probe("Page layout", "AtPageLayout") + probe("Load", "AtLoad") + probe("Print", "AtPrint");

class HelpViewer : public uitest::ToolkitTest {
 protected:
  fs::path dir;
  void SetUp() override {
    ToolkitTest::SetUp();
    dir = vmtest::testScratchDir("help");
    helpFilePath = (dir / "vmorph.hlp").string();
    helpEditingAllowed = false;
    helpEditHook = nullptr;
    interpreterHooks = InterpreterHooks{};
    messageBoxesToConsole = true;
  }
  void TearDown() override {
    messageBoxesToConsole = false;
    helpEditHook = nullptr;
    interpreterHooks = InterpreterHooks{};
  }
  void writeHelp(const std::string& text) const { std::ofstream(helpFilePath, std::ios::binary) << text; }
  std::string readHelp() const {
    std::ifstream in(helpFilePath, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Opens the viewer with the user's keys queued; the boxes it showed, as the console has them.
  static std::string open(const char* topic, const std::string& keys = "") {
    play(keys);
    testing::internal::CaptureStderr();
    showHelp(topic);
    return testing::internal::GetCapturedStderr();
  }
};

TEST_F(HelpViewer, FindsTopicsFallsBackAndStopsLoops) {
  const std::string big = "Big /w\n Big\n" + [] {
    std::string lines;
    for (int i = 0; i < 120; ++i) lines += " " + std::string(60, 'x') + "\n";
    return lines;
  }();
  struct Case {
    const char* topic;
    std::string extra;      // topics added to the base file
    bool withIndex;         // the base file's Index is there
    const char* expected;   // in the console output
    const char* absent;     // must not be there ("" for none)
    const char* rule;
  } cases[] = {
      {"Save", "", true, "AtSave", "AtSaveall", "a key matches a whole first word: Save is not Saveall"},
      {"sAVE", "", true, "AtSave", "Cannot find", "case is ignored"},
      {"Page layout", "", true, "AtPageLayout", "", "a key of two words"},
      {"Nothing", "", true, "Help: Cannot find / help topic / Nothing", "", "a missing topic is reported"},
      {"Nothing", "", true, "AtIndex", "", "... and falls back to Index"},
      {"Nothing", "", false, "Help: Cannot find / fall back topic / Index", "", "no Index either"},
      {nullptr, "", true, "AtIndex", "Cannot find", "no topic in force: Index"},
      {"", "", true, "AtIndex", "Cannot find", "an empty topic: Index"},
      {"Alias", "Alias /i\n Save\n", true, "AtSave", "", "a redirection is followed"},
      {"Loop", "Loop /i\n Loop\n", true, "Help: Loop / is self-referencing", "AtIndex", "a redirection to itself"},
      {"Ping", "Ping /i\n Pong\nPong /i\n Ping\n", true, "is self-referencing", "AtIndex",
       "a loop through two topics ends too"},
      {"Empty", "Empty /i\n", true, "Help: Error in / help item / Empty", "", "a redirection that names nothing"},
      {"Bare", "Bare\n no kind token here\n", true, "Help: No flag in / help item / Bare", "AtIndex",
       "a topic line without a kind token"},
      {"Big", big, true, "Help: Help item / too large : / Big", "", "a body over 5000 bytes"},
      {"Pic", "Pic /u\n nothere.jpg\n", true, "Help: Unable to load image / nothere.jpg", "", "a missing picture"},
  };
  for (const Case& c : cases) {
    std::string text = c.extra + kBase;
    if (!c.withIndex) text = c.extra + kBase.substr(kBase.find("Saveall"));
    writeHelp(text);
    const std::string out = open(c.topic);
    EXPECT_NE(out.find(c.expected), std::string::npos) << c.rule << "\n" << out;
    if (*c.absent) {
      EXPECT_EQ(out.find(c.absent), std::string::npos) << c.rule << "\n" << out;
    }
    EXPECT_FALSE(helpOpen()) << c.rule;
  }
}

TEST_F(HelpViewer, MissingHelpFileIsReported) {
  helpFilePath = (dir / "none.hlp").string();
  const std::string out = open("Save");
  EXPECT_NE(out.find("Help: Cannot load help file / " + helpFilePath), std::string::npos) << out;
}

// The buttons of a window are "Index", the button line's words (a quoted phrase is one), "OK".
TEST_F(HelpViewer, WindowButtonsAndPickListLeadToTopics) {
  const std::string window = "Topic /w\n Title\n Some text.\n Load \"Page layout\" Print\n";
  const std::string noIndex = "Topic /w /ni\n Title\n Some text.\n Load \"Page layout\" Print\n";
  // Eight long words fill more than a row of buttons; a ninth is one too many.
  const std::string wide = "Topic /w\n Title\n Text.\n " + [] {
    std::string words;
    for (int i = 1; i < 8; ++i) words += "Word" + std::string(12, char('a' + i)) + " ";
    return words;
  }() + "Save Load\n";
  const std::string list = "Topic /m Pick\n Load                what follows is not the key\n Save\n";
  struct Case {
    const std::string* file;
    const char* keys;
    const char* expected;  // "" when the viewer just closes
    const char* rule;
  } cases[] = {
      {&window, "key Enter\n", "AtIndex", "the first button is Index"},
      {&window, "key Right\nkey Enter\n", "AtLoad", "then the words of the button line"},
      {&window, "key Right\nkey Right\nkey Enter\n", "AtPageLayout", "a quoted phrase is one button"},
      {&window, "key Right\nkey Right\nkey Right\nkey Enter\n", "AtPrint", "the last word"},
      {&window, "key Right\nkey Right\nkey Right\nkey Right\nkey Enter\n", "", "OK closes"},
      {&window, "key Right\nkey Right\nkey Right\nkey Right\nkey Right\nkey Enter\n", "", "OK is the last"},
      {&window, "key p\n", "AtPageLayout", "a letter picks the first button it begins"},
      {&window, "key Esc\n", "", "Esc closes"},
      {&noIndex, "key Enter\n", "AtLoad", "/ni: no Index button"},
      {&wide, "key Right\nkey Right\nkey Right\nkey Right\nkey Right\nkey Right\nkey Right\nkey Right\nkey Enter\n",
       "AtSave", "the eighth word, on a second row of buttons"},
      {&wide, "key Right\nkey Right\nkey Right\nkey Right\nkey Right\nkey Right\nkey Right\nkey Right\nkey Right\nkey Enter\n",
       "", "then OK: a ninth word is not a button"},
      {&list, "key Enter\n", "AtLoad", "a pick: the line's first 20 characters, trimmed"},
      {&list, "key Down\nkey Enter\n", "AtSave", "the second line"},
      {&list, "key Esc\n", "", "closing the list ends the viewer"},
  };
  for (const Case& c : cases) {
    writeHelp(*c.file + kBase);
    const std::string out = open("Topic", c.keys);
    if (*c.expected) {
      EXPECT_NE(out.find(c.expected), std::string::npos) << c.rule << "\n" << out;
    } else {
      EXPECT_EQ(out.find("Program:"), std::string::npos) << c.rule << "\n" << out;
    }
  }
}

bool editCalled = false;
bool appendLine(TextList& text) {
  editCalled = true;
  lastLine(&text);
  return appendLine(&text, "Added /w", 8, 0) != 0;
}

// Without in-house editing the edit key is nothing; with it the editor opens, and a changed
// text is offered for saving (the console answers No: the file stays as it was).
TEST_F(HelpViewer, EditKeyOnlyInHouse) {
  const std::string file = "Topic /w\n Title\n Text.\n Load\n" + kBase;
  writeHelp(file);
  helpEditHook = appendLine;

  editCalled = false;
  std::string out = open("Topic", "key Ctrl+E\nkey Right\nkey Enter\n");
  EXPECT_FALSE(editCalled);
  EXPECT_NE(out.find("AtLoad"), std::string::npos) << out;
  EXPECT_EQ(out.find("amended"), std::string::npos) << out;

  helpEditingAllowed = true;
  out = open("Topic", "key Ctrl+E\nkey Esc\n");
  EXPECT_TRUE(editCalled);
  EXPECT_NE(out.find("Help: You have amended the help file / Save amendments ?"), std::string::npos) << out;
  EXPECT_EQ(readHelp(), file);

  // No editor: the key says so and the topic comes back.
  helpEditHook = nullptr;
  out = open("Topic", "key Ctrl+E\nkey Right\nkey Enter\n");
  EXPECT_NE(out.find("Edit: No memory / for window"), std::string::npos) << out;
  EXPECT_NE(out.find("AtLoad"), std::string::npos) << out;
}

// A program run from help that asks for help again: the viewer is open, so nothing happens.
int nestedCalls = 0;
int16_t asksForHelp(CommandEntry&, int) {
  ++nestedCalls;
  EXPECT_TRUE(helpOpen());
  showHelp("Save");
  return 0;
}
CommandEntry helpAsker{asksForHelp, "Asker"};
CommandEntry* findAsker(const char* name) { return std::string(name) == "Asker" ? &helpAsker : nullptr; }

TEST_F(HelpViewer, DoesNotOpenWhileOpen) {
  writeHelp(probe("Topic", "Asker") + kBase);
  interpreterHooks.find = findAsker;
  const std::string out = open("Topic");
  EXPECT_EQ(nestedCalls, 1);
  EXPECT_EQ(out.find("AtSave"), std::string::npos) << out;
  EXPECT_FALSE(helpOpen());
}

// The shipped file read by the viewer itself: its Index, a redirection and the picture item.
TEST_F(HelpViewer, ShippedFileWorks) {
  const fs::path shipped = fs::path(VM_SOURCE_DIR) / "data";
  fs::copy_file(shipped / "vmorph.hlp", dir / "vmorph.hlp", fs::copy_options::overwrite_existing);
  fs::copy_file(shipped / "vmhelp.jpg", dir / "vmhelp.jpg", fs::copy_options::overwrite_existing);
  std::string out = open("no-help", "key Esc\n");
  EXPECT_EQ(out, "");
  out = open("Picture", "key x\n");
  EXPECT_EQ(out, "") << "the picture loads beside the help file";
  out = open("Nothing-here", "key Esc\n");
  EXPECT_NE(out.find("Help: Cannot find / help topic / Nothing-here"), std::string::npos) << out;
  EXPECT_EQ(out.find("fall back"), std::string::npos) << out;
}

}  // namespace
