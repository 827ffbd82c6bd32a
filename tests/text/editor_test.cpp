// The text editor's keys typed through the emulated keyboard, one row of the table per key or
// rule; whole-file loading into lists; the editor frame's buttons and the list chooser's layout.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/scratch_dir.h"
#include "tests/ui/toolkit_fixture.h"
#include "text/editor.h"
#include "ui/list_chooser.h"
#include "ui/message_box.h"
#include "ui/text_list.h"

namespace {

using Lines = std::vector<std::string>;

// Returns a list built like one at the start of an edit. The appends run first, then firstLine
// puts the current line back at the top, and clearing ListModified last means that a bit found set
// later comes from the code under test. The caller destroys the list.
TextList* makeList(const Lines& lines, unsigned size = 4000) {
  TextList* list = createTextList(size, "text");
  for (const std::string& l : lines) appendLine(list, l.data(), int(l.size()), 0);
  firstLine(list);
  setListFlags(list, ListModified, false);
  return list;
}

// Walks the list with firstLine and nextLine, so the list's own current line moves. A test that
// checks currentLine has to read it before calling this. A list without lines gives an empty
// result.
Lines linesOf(TextList* list) {
  Lines out;
  for (bool more = firstLine(list); more; more = nextLine(list)) {
    char text[kMaxLineLength + 1];
    const int n = readLine(list, text, kMaxLineLength, 0, 0);
    // The length comes from readLine and not from a terminating zero, so control characters such
    // as "\x01" are compared as they are.
    out.emplace_back(text, size_t(n));
  }
  return out;
}

// Script lines of keys: words separated by blanks; "'text'" types the text.
std::string keys(const std::string& words) {
  // For example, "End 'de' Home" becomes "key End\ntype de\nkey Home\n". Blanks separate words
  // only outside quotes, so a quoted text may contain them but cannot contain a quote.
  std::string out;
  size_t at = 0;
  while (at < words.size()) {
    if (words[at] == ' ') {
      ++at;
      continue;
    }
    if (words[at] == '\'') {
      // An opening quote needs its closing one: both the text's length and the place where the
      // scan resumes are taken from it.
      const size_t end = words.find('\'', at + 1);
      out += "type " + words.substr(at + 1, end - at - 1) + "\n";
      at = end + 1;
      continue;
    }
    size_t end = words.find(' ', at);
    // The last word has no blank after it and runs to the end of the string.
    if (end == std::string::npos) end = words.size();
    out += "key " + words.substr(at, end - at) + "\n";
    at = end;
  }
  return out;
}

class EditorTest : public uitest::ToolkitTest {
 protected:
  // The base sets up first, then boxes go to the console, where a test can read them from stderr
  // without queuing keys to answer them. Tests that type into a box switch this off again.
  void SetUp() override {
    uitest::ToolkitTest::SetUp();
    messageBoxesToConsole = true;
  }
  void TearDown() override { messageBoxesToConsole = false; }
};

TEST_F(EditorTest, EveryKey) {
  const Lines thirty = [] {
    Lines l;
    for (int i = 1; i <= 30; ++i) l.push_back(std::to_string(i));
    return l;
  }();
  Lines thirtyPaged = thirty;
  thirtyPaged[21] = "X22";  // PgDn: 21 lines on a screen of 34 rows
  // Defaults leave most rows with four values. Moving up or down does not remember a wider column:
  // End on "abcdef" is column 6, Down cuts it to 2 on "ab", X makes that 3, and Up then types Y at
  // column 3, giving "abcYdef". In the wrapping row, "aaa bb" plus c makes 7 characters, which
  // reaches the maximum of 7, so the line breaks at its space into "aaa" and "bbc".
  struct Case {
    const char* label;
    Lines before;
    const char* keys;
    Lines after;
    int maxLength = 0;
    const char* message = "";  // what the console shows
    bool boxes = false;        // real boxes, answered by keys (the console answers every question No)
  } cases[] = {
      {"typing inserts at the cursor", {"abc"}, "End 'de' Home 'X'", {"Xabcde"}},
      {"Ins: overwrite replaces, appends at the end", {"abc"}, "Ins Right 'XYZ'", {"aXYZ"}},
      {"Enter splits the line", {"abcd"}, "Right Right Enter 'X'", {"ab", "Xcd"}},
      {"Enter in overwrite mode only moves", {"ab", "cd"}, "Ins Right Enter 'X'", {"ab", "Xd"}},
      {"Backspace deletes left; at column 0 joins", {"ab", "cd"}, "Down Backspace End Backspace", {"abc"}},
      {"Backspace at the start of the text does nothing", {"ab"}, "Backspace 'X'", {"Xab"}},
      {"Del deletes at the cursor; at the end joins", {"ab", "cd"}, "Del End Del", {"bcd"}},
      {"Ctrl-T deletes to the end of the next word", {"one two three"}, "Right Right Right Ctrl+t", {"one three"}},
      {"Ctrl-Backspace deletes the word left", {"one two"}, "End Ctrl+Backspace 'X'", {"one X"}},
      {"Ctrl-Y deletes the line", {"a", "b", "c"}, "Down Ctrl+y 'X'", {"a", "Xc"}},
      {"Ctrl-Y empties the only line", {"abc"}, "Ctrl+y", {""}},
      {"Ctrl-Y empties a non-empty last line", {"a", "b"}, "Down Ctrl+y", {"a", ""}},
      {"Ctrl-K deletes to the end of the line", {"hello world"}, "Right Right Right Right Right Ctrl+k", {"hello"}},
      {"Ctrl-C changes the case and moves right", {"aB"}, "Ctrl+c Ctrl+c", {"Ab"}},
      {"Ctrl-Q types the next key literally", {""}, "Ctrl+q Ctrl+a", {"\x01"}},
      {"Left at column 0 goes to the previous line's end", {"ab", "cd"}, "Down Left 'X'", {"abX", "cd"}},
      {"Right at the end goes to the next line", {"ab", "cd"}, "End Right 'X'", {"ab", "Xcd"}},
      {"Right at the end of the text does nothing", {"ab"}, "End Right 'X'", {"abX"}},
      {"Up and Down keep the column within the line", {"abcdef", "ab"}, "End Down 'X' Up 'Y'", {"abcYdef", "abX"}},
      {"PgDn moves a page", thirty, "PgDn 'X'", thirtyPaged},
      {"Ctrl-End and Ctrl-Home: last and first line", {"a", "b", "c"}, "Ctrl+End 'X' Ctrl+Home 'Y'", {"Ya", "b", "cX"}},
      {"Ctrl-PgDn and Ctrl-PgUp likewise", {"a", "b"}, "Ctrl+PgDn 'X' Ctrl+PgUp 'Y'", {"Ya", "bX"}},
      {"Ctrl-Right and Ctrl-Left: word starts", {"one two", "three"}, "Ctrl+Right 'X' Ctrl+Right 'Y'",
       {"one Xtwo", "Ythree"}},
      {"Ctrl-Left to the previous word", {"one two"}, "End Ctrl+Left 'X'", {"one Xtwo"}},
      {"the pound sign is typed", {""}, "Shift+3", {"\x9C"}},
      {"a full line takes no more", {"abcdef"}, "End 'x'", {"abcdef"}, 6, "Edit: No room for / any more text"},
      {"a line that reaches the length wraps at its last space", {"aaa bb"}, "End 'c'", {"aaa", "bbc"}, 7},
      {"F6, a move, F6 copies a line block; F6 inserts it", {"a", "b", "c"}, "F6 Down F6 Down F6", {"a", "b", "c", "a", "b"}},
      {"a horizontal first move makes a column block", {"abcdef", "x"}, "Right F6 Right Right F6 Down F6",
       {"abcdef", "x", "bc"}},
      {"F6 twice without a move, then Esc ends the marking", {"a"}, "F6 Esc 'X'", {"Xa"}},
      {"F7 finds the text after the cursor", {"one", "two one"}, "F7 Ctrl+y 'one' Enter 'X'", {"one", "two Xone"}, 0, "", true},
      {"F7 finds nothing before the cursor", {"find", "x"}, "Down F7 Ctrl+y 'find' Enter Enter 'X'", {"find", "Xx"}, 0, "", true},
      {"unbound keys do nothing", {"ab"}, "Tab F3 Alt+x 'X'", {"Xab"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TextList* list = makeList(c.before);
    // Set anew for each row, because the F7 rows need a real box to type the search text into and
    // the rows after them need the console again.
    messageBoxesToConsole = !c.boxes;
    // The keys are queued before the call, since editText returns only when the editing has ended.
    // The added Esc is what ends it. In the row that uses Esc to stop marking, that first Esc
    // leaves the editor open and this one closes it.
    play(keys(c.keys) + "key Esc\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(editText(list, nullptr, 5, 5, 60, 20, c.maxLength, 0), 1);
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(linesOf(list), c.after);
    // An empty message would be found in any output, so the check runs only for rows that name
    // one.
    if (*c.message) {
      EXPECT_NE(out.find(c.message), std::string::npos) << out;
    }
    destroyTextList(list);
  }
}

// A click on the status row opens the function-key menu: a label acts as its key, the first
// entry shows the next row, blank entries cannot be chosen, a key closes the menu.
TEST_F(EditorTest, FunctionKeyMenu) {
  // The editor at column 5, row 5, 20 rows: the status row is text row 24, the menu below it.
  const std::string bar = clickAt(50, 24 * 14 + 7);
  // Gives a click in the middle of a character cell on the menu row. Entries are 5 characters of 8
  // pixels apart, starting at the editor's left edge, x = 40. Entry 6 is at 40 + 8 * 31 + 4 = 292,
  // and entry 0, which shows the next row, at 52.
  auto entry = [](int k) { return clickAt(40 + 8 * (5 * k + 1) + 4, 25 * 14 + 7); };
  TextList* list = makeList({"a", "b"});
  // Choosing a label that acts closes the menu, so bar opens it again before the next one. The
  // blank entry 4 and the row change at entry 0 leave it open, so no bar stands between them. The
  // x is used up by closing the menu and does not reach the text.
  play(bar + entry(6) + "key Down\nwait 20\n" + bar + entry(6) + bar + entry(4) + entry(0) + entry(6) +
       "key x\nwait 20\n" + bar + entry(6) + "key Esc\n");
  EXPECT_EQ(editText(list, nullptr, 5, 5, 60, 20, 0, 0), 1);
  // Mark, Down, Mark copies both lines; the blank entry and the Shift row's blank F6 do nothing;
  // the key closes the menu; Mark inserts the block.
  EXPECT_EQ(linesOf(list), (Lines{"a", "b", "a", "b"}));
  destroyTextList(list);
}

TEST_F(EditorTest, StatusLineAndModifiedBit) {
  TextList* list = makeList({"abc", "de"});
  play(keys("Down End") + "key Esc\n");
  // Opened directly and not through editText, so that the status text can still be read after Esc
  // and the same editor can be run a second time.
  Editor* e = openEditor(list, 5, 5, 40, 10, 0, nullptr, 0);
  ASSERT_NE(e, nullptr);
  runEditor(e, 0);
  // Column and row count from 1: End on "de" is offset 2, shown as Col 3. The 9 bytes are the 5
  // characters plus 2 for each of the two lines.
  EXPECT_STREQ(e->status, "Col 3 - row 2   lines 2 - bytes 9");
  EXPECT_FALSE(list->listFlags & ListModified) << "moving changes nothing";
  play(keys("'x'") + "key Esc\n");
  runEditor(e, 0);
  EXPECT_TRUE(list->listFlags & ListModified);
  closeEditor(e);
  destroyTextList(list);
}

TEST_F(EditorTest, F2AsksAndReportsThePrinter) {
  // The console would answer the question with No, and the printer's message would not come up.
  // The waits let each Enter meet its own box.
  messageBoxesToConsole = false;
  TextList* list = makeList({"abc"});
  // OK to the question, then OK to the printer's message; the text stays.
  play(keys("F2") + "wait 100\nkey Enter\nwait 100\nkey Enter\nwait 100\nkey Esc\n");
  EXPECT_EQ(editText(list, nullptr, 5, 5, 40, 10, 0, 0), 1);
  EXPECT_EQ(linesOf(list), Lines{"abc"});
  destroyTextList(list);
}

TEST_F(EditorTest, LoadTextFile) {
  const auto dir = vmtest::testScratchDir("editor");
  // A positive result is the number of lines, including the empty one appended. A negative one can
  // still come with a loaded text: -4 reports the cut, yet the shortened line and those after it
  // are in the list.
  struct Case {
    const char* label;
    std::string text;
    int result;
    Lines lines;
  } cases[] = {
      {"three lines and the empty one appended", "a\r\nb\nc", 4, {"a", "b", "c", ""}},
      {"an empty file", "", 1, {""}},
      {"a line over 4095 characters is cut", std::string(5000, 'x') + "\ny\n", -4, {std::string(4095, 'x'), "y", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Binary mode keeps "\r\n" as written. The unnamed stream closes at the end of the statement,
    // so the file is complete before it is loaded.
    std::ofstream(dir / "t.txt", std::ios::binary) << c.text;
    TextList* list = createTextList(20000, "t");
    EXPECT_EQ(loadTextFile(list, (dir / "t.txt").c_str()), c.result);
    EXPECT_EQ(linesOf(list), c.lines);
    EXPECT_FALSE(list->listFlags & ListModified);
    destroyTextList(list);
  }
  TextList* list = createTextList(100, "t");
  EXPECT_EQ(loadTextFile(list, (dir / "missing.txt").c_str()), -1);
  // 300 characters do not fit a list created with size 100, which gives -2, as distinct from -1
  // for a file that cannot be found.
  std::ofstream(dir / "t.txt", std::ios::binary) << std::string(300, 'x') << "\n";
  EXPECT_EQ(loadTextFile(list, (dir / "t.txt").c_str()), -2);
  destroyTextList(list);
  // Sizing from the file: at least the minimum, refused beyond the largest list.
  EXPECT_EQ(textListSizeFor((dir / "t.txt").c_str(), 2000, 0), 2000u);
  // The t.txt measured above holds 301 bytes and so gets the minimum of 2000. For these 70000
  // bytes the answer is 0, meaning no list size will do.
  std::ofstream(dir / "big.txt", std::ios::binary) << std::string(70000, 'x');
  EXPECT_EQ(textListSizeFor((dir / "big.txt").c_str(), 2000, 0), 0u);
}

// The frame's buttons at 640 x 480 (font 14) around an editor at (50, 50), 450 x 350.
class FrameTest : public EditorTest {
 protected:
  // The base switches the console on, so switching it off has to come after it; the Search button
  // needs a real box. The strip is the top 32 pixel rows, which is where the click at (600, 24)
  // lands.
  void SetUp() override {
    EditorTest::SetUp();
    messageBoxesToConsole = false;
    attachEditorToFrame();
    pointerOnMenuStrip = [](int, int y) { return y < 32; };
  }
  void TearDown() override {
    pointerOnMenuStrip = nullptr;
    EditorTest::TearDown();
  }
  // Pixel positions that hold only for the frame size and font given above. The button row lies
  // below the text area, which ends at y = 400, and the down button to the right of its edge at x
  // = 500. Changing the editInFrame arguments means working these out again.
  static constexpr int kButtonY = 426, kOkX = 485, kMarkX = 297, kSearchX = 391, kDownX = 523, kDownY = 397;
};

TEST_F(FrameTest, ButtonsStepsAndTheWaysOut) {
  Lines many;
  for (int i = 1; i <= 40; ++i) many.push_back("line " + std::to_string(i));
  struct Case {
    const char* label;
    std::string script;
    int answer;
    unsigned line;  // the list's current line afterwards
  } cases[] = {
      {"OK answers 1", clickAt(kOkX, kButtonY), 1, 1},
      {"Esc over the text resumes; the menu bar answers 0", "key Esc\nwait 20\n" + clickAt(600, 24), 0, 1},
      {"the down button steps one line", clickAt(kDownX, kDownY) + clickAt(kOkX, kButtonY), 1, 2},
      {"a right click on it steps fifteen", clickAt(kDownX, kDownY, "right") + clickAt(kOkX, kButtonY), 1, 16},
      {"Mark is F6, Search F7", clickAt(kMarkX, kButtonY) + "key Down\nwait 20\n" + clickAt(kMarkX, kButtonY) +
                                     clickAt(kSearchX, kButtonY) + "wait 50\nkey Ctrl+y\ntype line 3\nkey Enter\nwait 50\n" +
                                     clickAt(kOkX, kButtonY),
       1, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TextList* list = makeList(many);
    play(c.script);
    EXPECT_EQ(editInFrame(list, "no-help", 50, 50, 450, 350, 60, 0), c.answer);
    // Read straight from the list, because linesOf would move the current line.
    EXPECT_EQ(list->currentLine, c.line);
    destroyTextList(list);
  }
}

TEST_F(FrameTest, ChooserPicksALineAndCancels) {
  struct Case {
    const char* label;
    Lines lines;
    std::string script;
    int answer;
  } cases[] = {
      {"Enter picks the first line", {"a", "b", "c"}, "key Enter\n", 1},
      {"Down, Enter", {"a", "b", "c", "d"}, "key Down\nwait 20\nkey Enter\n", 2},
      {"Esc cancels", {"a", "b"}, "key Esc\n", 0},
      {"a click outside the frame cancels", {"a", "b"}, clickAt(600, 450), 0},
      {"F1 outside the frame is no line number", {"a", "b"}, "move 600 450\nwait 20\nkey F1\n", 0},
      {"blank lines cannot be chosen", {"a", " x", "b"}, "key Down\nwait 20\nkey Enter\n", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TextList* list = makeList(c.lines);
    // The pointer is first put at (300, 300), since earlier rows leave it at (600, 450), outside
    // the frame, where a key can have another effect.
    play("move 300 300\nwait 20\n" + c.script);
    EXPECT_EQ(chooseFromList(list, 6, 10, 0x200), c.answer);
    destroyTextList(list);
  }
}

}  // namespace
