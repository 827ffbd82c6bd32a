// List view: a list of a few hundred lines moved through with keys and clicks played as a user,
// letter searches, tags by Insert and right click, one and three columns, the drawn cells, and the
// screen put back when the view closes.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/ui/toolkit_fixture.h"
#include "ui/event.h"
#include "ui/list_view.h"
#include "ui/text_list.h"
#include "ui/text_window.h"

namespace {

constexpr uint32_t OneColumn = 0;
constexpr uint32_t Free = ViewFreeCursor;

// Line n (1-based) starts with a letter that changes every 10 lines: A.. for 1-10, B.. for 11-20.
std::string lineText(int n) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%c%03d entry number %d", 'A' + (n - 1) / 10 % 26, n, n);
  return buf;
}

TextList* bigList(int lines = 300) {
  TextList* l = createTextList(30000, "LIST");
  for (int n = 1; n <= lines; ++n) {
    std::string s = lineText(n);
    appendLine(l, s.c_str(), int(s.size()), 0);
  }
  return l;
}

std::string cellText(const TextWindow* w, int row, int from, int count) {
  std::string s;
  for (int c = from; c < from + count; ++c) s += char(w->cells[2 * (row * w->columns + c)]);
  return s;
}
uint8_t cellAttr(const TextWindow* w, int row, int column) { return w->cells[2 * (row * w->columns + column) + 1]; }

// Insert toggles the tag, as the owners' filters do; the run goes on.
bool tagOnInsert(int event);
TextList* taggedList = nullptr;
bool tagOnInsert(int event) {
  if (event == KeyIns) setLineAttributes(taggedList, LineTagged, !(taggedList->currentAttributes & LineTagged));
  return false;
}

std::vector<unsigned> reported;
bool reportLine(unsigned line) {
  reported.push_back(line);
  return true;
}

class ListViewTest : public uitest::ToolkitTest {
 protected:
  void TearDown() override {
    listEventFilter = nullptr;
    taggedList = nullptr;
    ToolkitTest::TearDown();
  }
  // The pixel in the middle of entry row `k`, cell `cell` of the view's window.
  static std::pair<int, int> cellPixel(const ListView* v, int k, int cell) {
    const TextWindow* w = v->window;
    return {8 * (w->column + cell) + 4, currentFontHeight * (w->row + k) + 7};
  }
  static std::string clickEntry(const ListView* v, int k, const char* button = "left", int cell = 4) {
    auto [x, y] = cellPixel(v, k, cell);
    return clickAt(x, y, button);
  }
};

// Keys as the user presses them; each row starts a fresh view at line 1 and ends on the script's
// last key (or the Esc that a finished script answers).
TEST_F(ListViewTest, KeysMoveChooseAndEnd) {
  struct Case {
    uint32_t flags;
    const char* keys;
    int result;
    unsigned line;  // current line afterwards
  } cases[] = {
      {OneColumn, "key Down\nkey Down\nkey Down\nkey Enter", 4, 4},
      {OneColumn, "key Up\nkey Enter", 1, 1},                        // nothing above line 1
      {OneColumn, "key PgDn\nkey Enter", 5, 5},                      // page step: 11 / 2 - 1 with status rows
      {OneColumn, "key PgDn\nkey PgUp\nkey Up\nkey Enter", 1, 1},
      {OneColumn, "key End\nkey Down\nkey Enter", 300, 300},         // Down at the end: nothing
      {OneColumn, "key End\nkey Home\nkey Enter", 1, 1},
      {OneColumn, "key Down\nkey Esc", 0, 2},
      {ViewF10Cancels, "key F10\nkey Enter", 0, 1},
      {OneColumn, "key F10\nkey Down\nkey Enter", 2, 2},              // F10 alone is no cancel
      {ViewTabEnds, "key Down\nkey Tab", -1, 2},
      {ViewEnterIgnored, "key Enter\nkey Esc", 0, 1},
      {ViewLineFeedChooses, "key Down\nkey Ctrl+Enter", 2, 2},
      {OneColumn, "key Ctrl+Enter\nkey Esc", 0, 1},                  // line feed ignored
      {ViewHelpEnds, "key Down\nkey F1", 0x3B00, 2},
      {Free, "key Down\nkey Down\nkey Enter", 3, 3},
      {ViewThreeColumns | Free, "key Right\nkey Enter", 10, 10},     // one column of entries: V = 9
      {ViewThreeColumns | Free, "key Right\nkey Left\nkey Enter", 1, 1},
      {ViewThreeColumns | Free, "key PgDn\nkey Enter", 27, 27},      // page step 3V - 1 = 26
      {ViewSearch, "type C\nkey Enter", 21, 21},                     // first line that starts with C
      {ViewSearch | ViewSearchNoCase, "type c\nkey Enter", 21, 21},
      {ViewSearch, "type c\nkey Enter", 1, 1},                       // case counts: no line with c
      {ViewSearchEnds, "type A", 1, 1},                              // tests the current line first
      {ViewSearch, "type A\nkey Enter", 2, 2},                       // ... or the next one
      {ViewSearchEnds, "type D", 31, 31},                            // a find ends the run
      {ViewSearch | ViewSpaceNoSearch, "key Space\nkey Enter", 1, 1},
      {ViewSearch | ViewModal, "type D\nkey Enter", 1, 1},           // only Alt+letter counts
      {ViewSearch | ViewModal | ViewSearchNoCase, "key Alt+D\nkey Enter", 31, 31},  // QWERTY d
  };
  for (const auto& c : cases) {
    TextList* l = bigList();
    ListView* v = createListView(l, 11, 38, c.flags | ViewStatusRows, 0);
    ASSERT_NE(v, nullptr);
    play(c.keys);
    EXPECT_EQ(runListView(v), c.result) << std::hex << c.flags << " " << c.keys;
    EXPECT_EQ(l->currentLine, c.line) << std::hex << c.flags << " " << c.keys;
    destroyListView(v);
    destroyTextList(l);
  }
}

TEST_F(ListViewTest, LetterSearchWrapsAndKeepsLineWhenNothingMatches) {
  struct Case {
    unsigned start;
    const char* key;
    unsigned line;
  } cases[] = {
      {20, "type B", 11},  // the last B line: wraps to the first B line
      {15, "type B", 16},
      {249, "type A", 1},  // wraps past the end
      {50, "type #", 50},  // nothing: unchanged
  };
  for (const auto& c : cases) {
    TextList* l = bigList(250);  // letters A to Y once each
    gotoLine(l, c.start);
    ListView* v = createListView(l, 10, 40, ViewSearch | ViewKeepCurrent, 0);
    play(std::string(c.key) + "\nkey Enter");
    EXPECT_EQ(runListView(v), int(c.line)) << c.start << " " << c.key;
    destroyListView(v);
    destroyTextList(l);
  }
}

TEST_F(ListViewTest, ThreeColumnGeometry) {
  TextList* l = bigList();
  ListView* v = createListView(l, 11, 38, ViewThreeColumns | ViewStatusRows | Free, 0);
  ASSERT_NE(v, nullptr);
  redrawListView(v);
  const TextWindow* w = v->window;
  ASSERT_EQ(w->columns, 38);
  ASSERT_EQ(w->rows, 11);
  for (int r = 0; r < 9; ++r) {
    EXPECT_EQ(w->cells[2 * (r * 38 + 12)], 186) << r;
    EXPECT_EQ(w->cells[2 * (r * 38 + 25)], 186) << r;
  }
  EXPECT_EQ(cellText(w, 0, 0, 12), lineText(1).substr(0, 12));   // entry 0
  EXPECT_EQ(cellText(w, 0, 13, 12), lineText(10).substr(0, 12));  // entry 9: second block
  EXPECT_EQ(cellText(w, 8, 26, 12), lineText(27).substr(0, 12));  // entry 26, the last of 27
  EXPECT_EQ(cellText(w, 9, 0, 38), std::string(38, char(205)));   // status separator
  EXPECT_EQ(cellText(w, 10, 0, 20), lineText(1) + " ");   // the current line in full
  EXPECT_EQ(cellAttr(w, 0, 0), w->highlightAttribute);            // current: highlight bar
  EXPECT_EQ(cellAttr(w, 1, 0), w->normalAttribute);
  destroyListView(v);
  destroyTextList(l);
}

TEST_F(ListViewTest, MiddleRowScrollingAndFreeCursorRows) {
  struct Case {
    uint32_t flags;
    unsigned line;
    int startRow;
    int row;  // cursorRow after a redraw
  } cases[] = {
      {OneColumn, 100, 9, 5},  // the current line on rows / 2
      {OneColumn, 2, 9, 1},    // near the top only the lines above fill rows
      {Free, 100, 9, 9},       // free: kept where it was put
      {Free, 3, 9, 2},         // at most line - 1
      {Free, 299, 2, 8},       // no empty rows below the last line
      {ViewTopRow, 150, 9, 0},
  };
  for (const auto& c : cases) {
    TextList* l = bigList();
    ListView* v = createListView(l, 10, 40, c.flags, 0);
    gotoLine(l, c.line);
    v->window->cursorRow = int16_t(c.startRow);
    redrawListView(v);
    EXPECT_EQ(v->window->cursorRow, c.row) << std::hex << c.flags << " line " << std::dec << c.line;
    EXPECT_EQ(cellText(v->window, c.row, 0, 4), lineText(int(c.line)).substr(0, 4));
    destroyListView(v);
    destroyTextList(l);
  }
  // Top row kept full near the end.
  TextList* l = bigList();
  ListView* v = createListView(l, 10, 40, ViewTopRow | ViewKeepFull, 0);
  gotoLine(l, 298);
  redrawListView(v);
  EXPECT_EQ(l->currentLine, 291u);
  destroyListView(v);
  destroyTextList(l);
}

TEST_F(ListViewTest, ClicksMoveChooseAndScroll) {
  TextList* l = bigList();
  ListView* v = createListView(l, 10, 40, Free, RunOutsideCancels);
  ASSERT_NE(v, nullptr);
  // A click on another row moves there; a second click on it chooses.
  play(clickEntry(v, 3) + clickEntry(v, 3));
  EXPECT_EQ(runListView(v), 4);
  // Just above the window's text at its right edge: Up; the right button: a page up.
  const TextWindow* w = v->window;
  int top = currentFontHeight * (w->row - 1) - 8;
  int right = 8 * (w->column + w->columns + 1) - 1;
  firstLine(l);
  gotoLine(l, 20);
  play(clickAt(right - 5, top + 3) + "key Enter");
  EXPECT_EQ(runListView(v), 19);
  play(clickAt(right - 5, top + 3, "right") + "key Enter");
  EXPECT_EQ(runListView(v), 19 - 5);
  // Outside the window with run flag 4: cancel.
  play(clickAt(5, 470));
  EXPECT_EQ(runListView(v), 0);
  EXPECT_EQ(v->lastEvent, KeyEsc);
  destroyListView(v);
  destroyTextList(l);
}

TEST_F(ListViewTest, TagsByInsertAndRightClick) {
  TextList* l = bigList();
  taggedList = l;
  listEventFilter = tagOnInsert;
  ListView* v = createListView(l, 10, 40, Free | ViewRightClickTags, 0);
  play("key Ins\nkey Down\nkey Down\nwait 20\n" + clickEntry(v, 5, "right") + "key Enter");
  EXPECT_EQ(runListView(v), 6);
  std::vector<unsigned> tagged;
  for (bool more = firstLine(l); more; more = nextLine(l))
    if (l->currentAttributes & LineTagged) tagged.push_back(l->currentLine);
  EXPECT_EQ(tagged, (std::vector<unsigned>{1, 6}));
  EXPECT_EQ(forEachTagged(l, nullptr, nullptr), 2);
  // Drawn: tagged text in 9Dh, tagged and current in 0Ch.
  gotoLine(l, 6);
  redrawListView(v);
  int row6 = v->window->cursorRow;
  EXPECT_EQ(cellAttr(v->window, row6, 0), taggedCurrentAttribute);
  EXPECT_EQ(cellAttr(v->window, row6 - 5, 0), taggedAttribute);  // line 1
  EXPECT_EQ(cellAttr(v->window, row6 - 4, 0), v->window->normalAttribute);
  // Without the view flag a right click only moves.
  destroyListView(v);
  v = createListView(l, 10, 40, Free, 0);
  play(clickEntry(v, 2, "right") + "key Enter");
  EXPECT_EQ(runListView(v), 3);
  EXPECT_FALSE(l->currentAttributes & LineTagged);
  destroyListView(v);
  destroyTextList(l);
}

TEST_F(ListViewTest, SidewaysScrolling) {
  struct Case {
    int16_t start;
    const char* key;
    int16_t after;
  } cases[] = {{0, "key Right", 10}, {4086, "key Right", 4086}, {4085, "key Right", 4095},
               {9, "key Left", 9},   {10, "key Left", 0}};
  for (const auto& c : cases) {
    TextList* l = bigList(20);
    ListView* v = createListView(l, 10, 40, ViewSideways, 0);
    v->window->scrollColumn = c.start;
    play(c.key);
    runListView(v);
    EXPECT_EQ(v->window->scrollColumn, c.after) << c.start << " " << c.key;
    destroyListView(v);
    destroyTextList(l);
  }
  TextList* l = bigList(20);
  ListView* v = createListView(l, 10, 40, ViewSideways, 0);
  v->window->scrollColumn = 5;
  redrawListView(v);
  EXPECT_EQ(cellText(v->window, v->window->cursorRow, 0, 5), lineText(1).substr(5, 5));
  destroyListView(v);
  destroyTextList(l);
}

TEST_F(ListViewTest, BlankLinesSkipped) {
  TextList* l = createTextList(2000, "SKIP");
  for (const char* s : {" one", " two", " three"}) appendLine(l, s, int(std::strlen(s)), LineCString | LineStrLength);
  ListView* v = createListView(l, 10, 40, ViewSkipBlank, 0);
  play("key Down\nkey Down\nkey Enter");
  runListView(v);
  EXPECT_EQ(l->currentLine, 1u);  // nothing to move to
  for (int r = 0; r < 10; ++r) EXPECT_EQ(cellText(v->window, r, 0, 40), std::string(40, ' ')) << r;
  destroyListView(v);
  // Mixed: moves and drawing step over the blank lines.
  clearTextList(l);
  for (const char* s : {"a", " b", "", "c", " d", "e"}) appendLine(l, s, int(std::strlen(s)), LineCString | LineStrLength);
  v = createListView(l, 10, 40, ViewSkipBlank | Free, 0);
  play("key Down\nkey Down\nkey Enter");
  EXPECT_EQ(runListView(v), 6);
  EXPECT_EQ(cellText(v->window, 0, 0, 1) + cellText(v->window, 1, 0, 1) + cellText(v->window, 2, 0, 1), "ace");
  EXPECT_EQ(v->window->cursorRow, 2);
  EXPECT_EQ(listSkipFlags, 0);
  destroyListView(v);
  destroyTextList(l);
}

TEST_F(ListViewTest, ChangeCallbackAndHandedInEvent) {
  TextList* l = bigList();
  ListView* v = createListView(l, 10, 40, Free, 0);
  reported.clear();
  setListViewCallback(v, reportLine);
  play("key Down\nkey Down\nkey Up\nkey Enter");
  EXPECT_EQ(runListView(v), 2);
  EXPECT_EQ(reported, (std::vector<unsigned>{1, 2, 3, 2}));
  clearListViewCallback(v);
  v->lastEvent = KeyEnter;
  v->viewFlags |= ViewEventHandedIn;
  EXPECT_EQ(runListView(v), 2);  // taken without waiting
  EXPECT_FALSE(v->viewFlags & ViewEventHandedIn);
  destroyListView(v);
  destroyTextList(l);
}

TEST_F(ListViewTest, ScreenComesBackAfterClose) {
  struct Case {
    uint32_t flags;
    bool restored;
  } cases[] = {{OneColumn, true}, {ViewThreeColumns | ViewStatusRows, true}, {ViewKeepPicture, false}};
  for (const auto& c : cases) {
    paintPattern();
    auto before = screen();
    TextList* l = bigList();
    ListView* v = createListView(l, 12, 40, c.flags, 0);
    play("key Down\nkey Enter");
    runListView(v);
    EXPECT_NE(screen(), before);
    destroyListView(v);
    EXPECT_EQ(screen() == before, c.restored) << std::hex << c.flags;
    destroyTextList(l);
  }
}

}  // namespace
