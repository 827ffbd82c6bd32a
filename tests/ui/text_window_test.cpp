// Text windows: cutting to the grid, attributes and colours, refresh against the shadow, the
// saved background, titles, hit zones, the text message box, the disk-error prompt and clocks.
#include "ui/text_window.h"

#include "platform/dos_files.h"
#include "tests/ui/toolkit_fixture.h"
#include "ui/event.h"
#include "ui/panel.h"

namespace {

using uitest::ToolkitTest;
using TextWindows = ToolkitTest;

// The grid is 80 x 34 cells of 8 x 14 pixels in this mode.
TEST_F(TextWindows, CreationCutsToTheGridAndSetsAttributes) {
  ASSERT_EQ(textColumns, 80);
  struct Case {
    int row, column, columns, rows;
    uint32_t flags;
    int wantRow, wantColumn, wantColumns, wantRows;
    uint8_t normal, highlight, frame;
    const char* rule;
  } cases[] = {
      {0, 0, 90, 3, WindowDoubleBorder, 2, 2, 76, 3, 0x90, 0x09, 0x09, "90 columns: 80 less twice a double border"},
      {0, 0, 90, 3, WindowSingleBorder, 1, 1, 78, 3, 0x90, 0x09, 0x09, "single border"},
      {3, 10, 20, 50, 0, 3, 10, 20, 31, 0x90, 0x09, 0x09, "rows cut to the grid, no border"},
      {3, 10, 20, 2, WindowReversed, 3, 10, 20, 2, 0x09, 0x90, 0x09, "2000h reverses"},
      {3, 10, 20, 2, 0x3000, 3, 10, 20, 2, 0x90, 0x09, 0x90, "3000h: the frame too"},
      {3, 10, 20, 2, WindowStyle400, 3, 10, 20, 2, 0x50, 0x0B, 0x50, "400h"},
      {3, 10, 20, 2, WindowStyle8000, 3, 10, 20, 2, 0x0B, 0x50, 0x0B, "8000h"},
  };
  for (const auto& c : cases) {
    TextWindow* w = createTextWindow(c.row, c.column, c.columns, c.rows, c.flags);
    ASSERT_NE(w, nullptr) << c.rule;
    EXPECT_EQ(w->row, c.wantRow) << c.rule;
    EXPECT_EQ(w->column, c.wantColumn) << c.rule;
    EXPECT_EQ(w->columns, c.wantColumns) << c.rule;
    EXPECT_EQ(w->rows, c.wantRows) << c.rule;
    EXPECT_EQ(w->right, c.wantColumn + c.wantColumns) << c.rule;
    EXPECT_EQ(w->normalAttribute, c.normal) << c.rule;
    EXPECT_EQ(w->highlightAttribute, c.highlight) << c.rule;
    EXPECT_EQ(w->frameAttribute, c.frame) << c.rule;
    EXPECT_EQ(w->cells[0], ' ');
    EXPECT_EQ(w->cells[1], c.normal);
    closeTextWindow(w);
  }
}

TEST_F(TextWindows, AttributeColourTables) {
  struct Case {
    uint16_t style;
    int number;
    uint8_t index;
  } cases[] = {
      {0x40, 9, 20}, {0x40, 5, 5},  {0x01, 9, 20}, {0x60, 9, 9},  {0x00, 9, 9},  {0x48, 0, 18},
      {0x48, 12, 30}, {0x48, 13, 23}, {0x50, 5, 18}, {0x50, 11, 22}, {0x58, 5, 5},
  };
  for (const auto& c : cases) {
    windowStyle = c.style;
    EXPECT_EQ(attributeColour(c.number), c.index) << std::hex << c.style << " " << c.number;
  }
  windowStyle = 0x40;
}

TEST_F(TextWindows, OpenRefreshAndCloseWithoutATrace) {
  paintPattern();
  auto before = screen();
  TextWindow* w = createTextWindow(5, 10, 20, 3, WindowDoubleBorder | WindowSaveBackground);
  ASSERT_TRUE(openTextWindow(w));
  drawWindowFrame(w);
  drawTitle(w, "Files", TitleAbove);
  w->cursorRow = 1;
  putRow(w, "HELLO", 5);
  refreshWindow(w);
  // Cell (6, 10): black text on colour 9 (index 20) of attribute 90h.
  EXPECT_EQ(pixel(8 * 10, 14 * 5), 20u);
  int h = 14;
  int inkRow1 = 0;
  for (int y = h * 6; y < h * 7; ++y)
    for (int x = 80; x < 120; ++x) inkRow1 += pixel(x, y) == 0;
  EXPECT_GT(inkRow1, 20);
  // The same text again: every cell equals its shadow, nothing is drawn.
  vram()[(h * 6 + 3) * 640 + 81] = 77;
  putRow(w, "HELLO", 5);
  refreshWindow(w);
  EXPECT_EQ(vram()[(h * 6 + 3) * 640 + 81], 77);
  // Masked: non-spaces as "-", after a forced redraw.
  w->windowState |= WindowMasked | WindowFullRedraw;
  refreshWindow(w);
  EXPECT_EQ(w->windowState & WindowFullRedraw, 0);
  // The text cursor under cell (1, 2): 7 pixels in the cell's bottom row.
  w->cursorColumn = 2;
  showTextCursor(w);
  EXPECT_EQ(pixel(8 * 12, h * 7 - 1), 0u);
  EXPECT_EQ(pixel(8 * 12 + 6, h * 7 - 1), 0u);
  EXPECT_EQ(pixel(8 * 12 + 7, h * 7 - 1), 20u);
  closeTextWindow(w);
  EXPECT_EQ(w, nullptr);
  EXPECT_EQ(screen(), before);
}

TEST_F(TextWindows, ScrollAndPutCells) {
  TextWindow* w = createTextWindow(2, 2, 4, 3, 0);
  const char* texts[] = {"AAAA", "BBBB", "CCCC"};
  for (int r = 0; r < 3; ++r) {
    w->cursorRow = int16_t(r);
    putRow(w, texts[r], 4);
  }
  scrollUp(w);
  EXPECT_EQ(w->cells[0], 'B');
  EXPECT_EQ(w->cells[8], 'C');
  EXPECT_EQ(w->cells[16], 'C') << "the vacated row keeps its contents";
  scrollDown(w);
  EXPECT_EQ(w->cells[0], 'B');
  EXPECT_EQ(w->cells[8], 'B');
  const uint8_t pairs[] = {'x', 0x0B, 'y', 0x50};
  w->cursorRow = 0;
  putRowCells(w, pairs, 2);
  EXPECT_EQ(w->cells[1], 0x0B);
  EXPECT_EQ(w->cells[3], 0x50);
  EXPECT_EQ(w->cells[4], ' ');
  EXPECT_EQ(w->cells[5], w->normalAttribute);
  closeTextWindow(w);
}

TEST_F(TextWindows, HitZones) {
  // Rows 5-7, columns 10-29, double border: L = 64, R = 255, T = 14 * 3 - 16 = 26,
  // B = 14 * 10 + 16 = 156; T' = 54, B' = 128.
  TextWindow* w = createTextWindow(5, 10, 20, 3, WindowDoubleBorder);
  TextWindow* scroller = createTextWindow(5, 10, 20, 3, WindowDoubleBorder | WindowScrolls);
  struct Case {
    const TextWindow* window;
    int x, y, zone, row, column;
    const char* rule;
  } cases[] = {
      {w, 70, 40, 7, 0, 0, "the 20 pixels at the left of the title row ask for help"},
      {w, 70, 140, 0, 0, 0, "the bottom-left corner counts as Esc"},
      {w, 100, 40, 6, 0, 0, "the frame"},
      {w, 300, 100, 6, 0, 0, "outside"},
      {w, 100, 14 * 6 + 5, 1, 1, 4, "a cell: row 1, column (100 - 64) / 8"},
      {scroller, 250, 40, 2, 0, 0, "scrolling: top right"},
      {scroller, 250, 140, 3, 0, 0, "scrolling: bottom right"},
  };
  for (const auto& c : cases) {
    mouseX = int16_t(c.x);
    mouseY = int16_t(c.y);
    EXPECT_EQ(windowHit(c.window), c.zone) << c.rule;
    EXPECT_EQ(hitRow, c.row) << c.rule;
    EXPECT_EQ(hitColumn, c.column) << c.rule;
  }
  w->secondFlags = 0x08;
  mouseX = 300;
  EXPECT_EQ(windowHit(w), 0);
  // Without border, a scrolling window: just above and below.
  TextWindow* plain = createTextWindow(5, 10, 20, 3, WindowScrolls);
  mouseX = 100;
  mouseY = 14 * 5 - 5;
  EXPECT_EQ(windowHit(plain), 2);
  mouseY = 14 * 8 + 5;
  EXPECT_EQ(windowHit(plain), 3);
  closeTextWindow(plain);
  closeTextWindow(scroller);
  closeTextWindow(w);
}

TEST_F(TextWindows, MessageBoxAnswers) {
  const char* const okCancel[] = {"OK", "Cancel", nullptr};
  const char* const lines[] = {"Overwrite", "file ?", nullptr};
  struct Case {
    std::string input;
    int defaultKey;
    unsigned flags;
    int answer;
    const char* rule;
  } cases[] = {
      {"key c", 'O', 0, 'C', "the key c answers C at once"},
      {"key Esc", 'O', 0, 27, "Esc answers 27"},
      {"key Enter", 'O', 0, 'O', "Enter on the first button"},
      {"key Enter", 'C', 0, 'C', "the default key picks the current button"},
      {"key Right\nkey Enter", 'O', 0, 'C', "cursor right moves on"},
      {"key Right\nkey Right\nkey Left\nkey Left\nkey Enter", 'O', 0, 'O', "not past the ends"},
      {"key Esc\nkey Enter", 'O', TextBoxNoEsc, 'O', "Esc ignored"},
      {"key Enter", 2, TextBoxIndex, 2, "by index"},
      {"key Esc", 2, TextBoxIndex, 0, "cancel by index is 0"},
      {"key x\nkey Enter", 'x', TextBoxDefaultEnds, 'x', "the default key ends the box"},
  };
  for (const auto& c : cases) {
    paintPattern();
    auto before = screen();
    play("wait 5\n" + c.input + "\n");
    EXPECT_EQ(textMessageBox("Save", lines, okCancel, c.defaultKey, c.flags, 0), c.answer) << c.rule;
    EXPECT_EQ(screen(), before) << c.rule;
  }
  // Clicks: the button row needs 5 + 9 - 1 = 13 columns, the window 15 at column (80 - 15) / 2,
  // rows 5-7; in the last row " OK " takes cells 1-4 and " Cancel " cells 6-13.
  int column = (80 - 15) / 2;
  int y = 14 * 7 + 5;
  play("wait 5\n" + clickAt(8 * (column + 9), y));
  EXPECT_EQ(textMessageBox("Save", lines, okCancel, 'O', 0, 0), 'C');
  play("wait 5\n" + clickAt(8 * (column + 9), y, "right") + clickAt(8 * (column + 1), y));
  EXPECT_EQ(textMessageBox("Save", lines, okCancel, 'O', 0, 0), 'O');
  // Nothing to come: the box ends as cancelled, also when Esc is ignored.
  EXPECT_EQ(textMessageBox("Save", lines, okCancel, 'O', TextBoxNoEsc, 0), 27);
  play("wait 5\nkey Enter\n");
  EXPECT_TRUE(textConfirm("Save", "Overwrite", nullptr, 0));
  play("wait 5\nkey Esc\n");
  EXPECT_FALSE(textConfirm("Save", "Overwrite", nullptr, 0));
}

TEST_F(TextWindows, KeptBoxComesDownLater) {
  paintPattern();
  auto before = screen();
  const char* const lines[] = {"Printing", nullptr};
  EXPECT_EQ(textMessageBox("Print", lines, nullptr, 0, TextBoxReturnAtOnce, 0), -1);
  EXPECT_NE(screen(), before);
  EXPECT_EQ(textMessageBox(nullptr, nullptr, nullptr, 0, TextBoxCloseKept, 0), 1);
  EXPECT_EQ(screen(), before);
}

TEST_F(TextWindows, DiskErrorOnTheEmptyDriveShowsThePromptAndFails) {
  TextWindow* w = createTextWindow(10, 10, 30, 1, WindowDoubleBorder | WindowSaveBackground);
  ASSERT_TRUE(openTextWindow(w));
  w->cursorRow = 0;
  putRow(w, "A:\\", 3);
  refreshWindow(w);
  installErrorPrompt(w);
  diskErrorAbort = false;
  // Other keys are ignored; Enter acknowledges.
  play("wait 5\nkey x\nwait 5\nkey Esc\nwait 5\nkey Enter\n");
  uint32_t start = pc::machine().clock().millis();
  EXPECT_LT(pc::machine().dos().open("A:\\PICTURE.TIF", 0), 0);
  EXPECT_GE(pc::machine().clock().millis() - start, 15u) << "the prompt waited for the keys";
  EXPECT_TRUE(diskErrorAbort);
  EXPECT_FALSE(keyWaiting());
  EXPECT_EQ(w->cells[0], 'A') << "the window's own text is back";
  // The title bar stays: white (15) cells on the row above the window.
  EXPECT_EQ(pixel(8 * 20, 14 * 8 + 1), 15u);
  // Without the prompt the error fails silently.
  removeErrorPrompt();
  diskErrorAbort = false;
  EXPECT_LT(pc::machine().dos().open("A:\\PICTURE.TIF", 0), 0);
  EXPECT_FALSE(diskErrorAbort);
  closeTextWindow(w);
}

TEST_F(TextWindows, ClocksTickOncePerSecond) {
  char text[32];
  formatClock(ClockDateTime, text, sizeof text);
  EXPECT_EQ(std::string(text).size(), 17u);
  EXPECT_EQ(text[2], '-');
  EXPECT_EQ(text[11], ':');
  formatClock(ClockDate, text, sizeof text);
  EXPECT_STREQ(text, "01-01-26");  // the virtual clock's day

  TextWindow* w = createTextWindow(10, 10, 30, 2, WindowDoubleBorder);
  ASSERT_TRUE(registerClockWindow(w, ClockTime, TitleBelow));
  Panel* board = createPanel(500, 2, 80, 16, 14, 2, 25, 0);
  setBoardClock(board, ClockTime, true);
  fillVram(0);
  updateClock();
  // The title bar below the window (last row 11, moved down by the border to 13) and the panel carry the time.
  EXPECT_EQ(pixel(8 * 20, 14 * 13 + 1), 15u);
  EXPECT_EQ(pixel(540, 5), 25u);
  EXPECT_EQ(inputFlags & CursorSuspended, 0) << "cursor redrawing resumed after the top-row panel";
  // Within the same second nothing is drawn again.
  fillVram(0);
  updateClock();
  EXPECT_EQ(pixel(540, 5), 0u);
  // waitEvent runs the clock as idle work.
  play("wait 1500\nkey a\n");
  EXPECT_EQ(waitEvent(), 'a');
  EXPECT_EQ(pixel(540, 5), 25u);
  setBoardClock(nullptr, ClockTime, false);
  registerClockWindow(nullptr, 0, 0);
  removeIdleHook(updateClock);
  destroyPanel(board);
  closeTextWindow(w);
}

}  // namespace
