// Message boxes: layout rules, answers by key and by click for every button set and flag the
// program uses, the screen given back afterwards, notices, the standing box and console mode.
#include "ui/message_box.h"

#include "tests/ui/toolkit_fixture.h"
#include "ui/event.h"
#include "ui/panel.h"
#include "ui/text_list.h"

namespace {

using uitest::ToolkitTest;
using MessageBoxes = ToolkitTest;

const char* const twoLines[] = {"Are you sure", "you want to quit ?", nullptr};

TEST_F(MessageBoxes, LayoutSpacingAndRefusal) {
  const char* many[41];
  for (int i = 0; i < 40; ++i) many[i] = "line";
  struct Case {
    int lines;
    int spacing;  // -1: the box does not fit
    const char* rule;
  } cases[] = {
      {4, 6, "up to 4 lines: 6"}, {5, 4, "5 lines: 4"}, {10, 2, "10 lines: 2"},
      {20, 0, "20 lines: 0"},     {30, -1, "30 lines of 14: too high for 480 rows"},
  };
  for (const auto& c : cases) {
    many[c.lines] = nullptr;
    MessageBox* box = createMessageBox("T", many, okButtons, 0, 0);
    if (c.spacing < 0) {
      EXPECT_EQ(box, nullptr) << c.rule;
    } else {
      ASSERT_NE(box, nullptr) << c.rule;
      EXPECT_EQ(box->lineSpacing, c.spacing) << c.rule;
      EXPECT_EQ(box->panel->height, c.lines * (14 + c.spacing) + 54 + 24) << c.rule;
    }
    destroyMessageBox(box);
    many[c.lines] = "line";
  }
  // Width and position: "you want to quit ?" is 18 characters: d = 154, W = 162 at x = 239;
  // two buttons: r = 40 + 32 - 10 = 62, g = ((162 - 62) / 3) / 2 = 16, r = 78, g = 26.
  MessageBox* box = createMessageBox("Quit", twoLines, yesNoButtons, 0, 0);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->panel->width, 162);
  EXPECT_EQ(box->panel->x, 239);
  EXPECT_EQ(box->panel->y, (480 - 118) / 2 - 150);
  EXPECT_EQ(box->buttonPanels[0]->x, 239 + (162 - 78 - 4) / 2);
  EXPECT_EQ(box->buttonPanels[1]->x, box->buttonPanels[0]->x + 24 + 26 + 8);
  EXPECT_EQ(box->buttonPanels[0]->y, box->panel->y + 2 * 20 + 50);
  destroyMessageBox(box);
  // At the origin, a y above 25 pulled down.
  setMessageOrigin(0, 10);
  box = createMessageBox("Quit", twoLines, okButtons, 0, AtOrigin);
  EXPECT_EQ(box->panel->x, 5);
  EXPECT_EQ(box->panel->y, 25);
  destroyMessageBox(box);
  setMessageOrigin(100, 300);
}

struct AnswerCase {
  const char* const* buttons;
  unsigned flags;
  std::string input;  // "@N" clicks button N, "@out" clicks outside the box
  int answer;
  const char* rule;
};

TEST_F(MessageBoxes, AnswersByKeyAndClick) {
  const AnswerCase cases[] = {
      {yesNoButtons, YesNo, "key n", 0, "Yes/No: the key N cancels"},
      {yesNoButtons, YesNo, "@1", 'N', "Yes/No: a click on No answers N"},
      {yesNoButtons, YesNo, "key Y", 'Y', "first letter, any case"},
      {yesNoButtons, YesNo, "key Enter", 'Y', "Yes/No: Enter takes the first"},
      {yesNoButtons, 0, "key Enter\nkey x\nkey Esc", 0, "two buttons, no flag: Enter and other keys ignored"},
      {yesNoButtons, YesNo, "@out", 0, "a click outside cancels"},
      {okButtons, SingleButton, "@out\nkey Enter", 'O', "single button: outside ignored, Enter answers O"},
      {okButtons, 0, "key Enter", 'O', "one button: Enter answers it"},
      {okCancelButtons, OkCancel, "key c", 0, "OK/Cancel: C cancels"},
      {okCancelButtons, OkCancel, "@1", 0, "OK/Cancel: a click on Cancel cancels"},
      {okCancelButtons, OkCancel, "@0", 'O', "OK/Cancel: a click on OK"},
      {okCancelButtons, OkCancel | AnswerIndex, "key Enter", 1, "the index instead of the letter"},
      {yesNoButtons, AnswerIndex, "@1", 2, "the index of No"},
      {yesNoButtons, YesNo, "key Left\nmove 300 100\nwait 5\n" "press left\nwait 5\nrelease left\nwait 20\nkey y", 'Y',
       "a click inside the box but on no button is ignored; extended keys too"},
  };
  for (const auto& c : cases) {
    paintPattern();
    auto before = screen();
    MessageBox* box = createMessageBox("Quit", twoLines, c.buttons, 0, c.flags);
    ASSERT_NE(box, nullptr) << c.rule;
    std::string script = "wait 5\n";
    std::string in = c.input;
    for (size_t at = 0; at < in.size();) {
      size_t end = in.find('\n', at);
      std::string line = in.substr(at, end == std::string::npos ? std::string::npos : end - at);
      at = end == std::string::npos ? in.size() : end + 1;
      if (line == "@out") {
        script += clickAt(10, 470);
      } else if (line[0] == '@') {
        Panel* b = box->buttonPanels[line[1] - '0'];
        script += clickAt(b->x + 3, b->y + 3);
      } else {
        script += line + "\nwait 5\n";
      }
    }
    play(script);
    EXPECT_EQ(runMessageBox(box), c.answer) << c.rule;
    EXPECT_EQ(screen(), before) << c.rule << ": the screen comes back";
    destroyMessageBox(box);
  }
}

TEST_F(MessageBoxes, NoInputCancelsAndNoticesPass) {
  // Headless with nothing to come: the question is not left waiting.
  EXPECT_FALSE(confirmBox("Quit", "Are you sure", "you want to quit ?", 0));
  paintPattern();
  auto before = screen();
  uint32_t start = pc::machine().clock().millis();
  noticeBox("Saved", "picture.tif", nullptr, 0);
  uint32_t took = pc::machine().clock().millis() - start;
  EXPECT_GE(took, 1000u);
  EXPECT_LE(took, 2100u);
  EXPECT_EQ(screen(), before);
  play("wait 5\nkey y\n");
  EXPECT_TRUE(confirmBox("Quit", "Are you sure", nullptr, 0));
  play("wait 5\nkey Enter\n");
  EXPECT_TRUE(confirmBox("Overwrite existing", "file ?", nullptr, OkCancel));
  play("wait 5\nkey o\n");
  EXPECT_TRUE(confirmBox("Low memory", nullptr, nullptr, SingleButton));
}

TEST_F(MessageBoxes, DimmedButtonsWakeAfterASecond) {
  fillVram(0);
  MessageBox* box = createMessageBox("Wait", twoLines, okButtons, 0, DimmedFirst | DrawAtCreation);
  ASSERT_NE(box, nullptr);
  Panel* b = box->buttonPanels[0];
  EXPECT_EQ(pixel(b->x + 1, b->y + 1), messageStyle.dimmedFill);
  // A key typed during the dimmed second waits in the buffer and answers afterwards.
  play("key Enter\n");
  uint32_t start = pc::machine().clock().millis();
  EXPECT_EQ(runMessageBox(box), 'O');
  EXPECT_GE(pc::machine().clock().millis() - start, 1000u);
  destroyMessageBox(box);
}

TEST_F(MessageBoxes, StandingBoxStaysUntilRemoved) {
  paintPattern();
  auto before = screen();
  const char* lines[] = {"Reading", nullptr};
  EXPECT_EQ(messageBox("Load", lines, nullptr, 0, StandingBox), 1);
  EXPECT_NE(screen(), before);
  EXPECT_EQ(messageBox("Load", lines, nullptr, 0, StandingBox), 1);  // replaces, not stacks
  EXPECT_EQ(messageBox(nullptr, nullptr, nullptr, 0, RemoveStandingBox), 1);
  EXPECT_EQ(screen(), before);
  EXPECT_EQ(messageBox(nullptr, nullptr, nullptr, 0, RemoveStandingBox), 1);  // none left: harmless
  play("wait 5\nkey Enter\n");
  EXPECT_EQ(messageBox("Low memory", lines, okButtons, 0, SingleButtonBox | AnswerByIndex), 1);
}

TEST_F(MessageBoxes, HotPanelsEndTheBox) {
  Panel* hot = createPanel(10, 440, 60, 20, 14, 2, 25, 0);
  setMessageHotPanels(&hot, 1);
  MessageBox* box = createMessageBox("Quit", twoLines, yesNoButtons, 0, HotPanelsEnd | SingleButton);
  play("wait 5\n" + clickAt(20, 450));
  EXPECT_EQ(runMessageBox(box), -1);
  destroyMessageBox(box);
  setMessageHotPanels(nullptr, 0);
  destroyPanel(hot);
}

TEST_F(MessageBoxes, ConsoleModePrintsAndSaysNo) {
  messageBoxesToConsole = true;
  consoleMessageCount = 0;
  paintPattern();
  auto before = screen();
  testing::internal::CaptureStderr();
  bool quit = confirmBox("Quit", "Are you sure", "you want to quit ?", 0);
  bool over = confirmBox("Overwrite existing", "file ?", nullptr, OkCancel);
  bool ok = confirmBox("Low memory", nullptr, nullptr, SingleButton);
  const char* lines[] = {"Error loading image", "a.tif", "File not found", nullptr};
  int told = messageBox("Load", lines, okButtons, 0, 0);
  int asked = messageBox("Load", lines, yesNoButtons, 0, 0);
  noticeBox("Saved", "b.tif", nullptr, 0);
  std::string err = testing::internal::GetCapturedStderr();
  messageBoxesToConsole = false;
  EXPECT_FALSE(quit);
  EXPECT_FALSE(over);
  EXPECT_TRUE(ok);
  EXPECT_EQ(told, 'O');
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(consoleMessageCount, 6);
  EXPECT_EQ(err,
            "Quit: Are you sure / you want to quit ?\n"
            "Overwrite existing: file ?\n"
            "Low memory\n"
            "Load: Error loading image / a.tif / File not found\n"
            "Load: Error loading image / a.tif / File not found\n"
            "Saved: b.tif\n");
  EXPECT_EQ(screen(), before) << "nothing is drawn";
}

TEST_F(MessageBoxes, AskTextBoxEditsTheBuffer) {
  const char* lines[] = {"Save as", nullptr};
  struct Case {
    std::string input;
    bool ok;
    const char* text;
    const char* rule;
  } cases[] = {
      {"type .TIF\nwait 5\nkey Enter", true, "PIC.TIF", "typed at the end, Enter accepts"},
      {"key Backspace\nwait 5\nkey Esc", false, "PI", "Esc cancels, the text still comes back"},
      {"key Home\nwait 5\nkey Ins\nwait 5\nkey X\nwait 5\nkey Enter", true, "XIC", "Insert switches to overwrite"},
  };
  for (const auto& c : cases) {
    paintPattern();
    auto before = screen();
    char buffer[13] = "PIC";
    play("wait 5\n" + c.input + "\nwait 5\n");
    EXPECT_EQ(askTextBox("Save", lines, buffer, 12, 0), c.ok) << c.rule;
    EXPECT_STREQ(buffer, c.text) << c.rule;
    EXPECT_EQ(screen(), before) << c.rule;
  }
  char buffer[13] = "PIC";
  play("wait 5\n" + clickAt(5, 5));
  EXPECT_FALSE(askTextBox("Save", lines, buffer, 12, 0)) << "a click outside cancels";
}

TEST_F(MessageBoxes, TextListBoxShowsTheFirstLines) {
  TextList* text = createTextList(8000, "T");
  for (int i = 0; i < 60; ++i) appendLine(text, "a line", 0, LineCString | LineStrLength);
  paintPattern();
  auto before = screen();
  EXPECT_EQ(textListBox("Help", text, nullptr, SingleButton), 0) << "60 lines are refused";
  EXPECT_EQ(screen(), before);
  clearTextList(text);
  for (int i = 0; i < 30; ++i) appendLine(text, "a line", 0, LineCString | LineStrLength);
  play("wait 5\nkey Enter\n");
  EXPECT_EQ(textListBox("Help", text, nullptr, SingleButton), 'O') << "cut to 25 lines, it fits";
  // Without flag 1 the box asks: "Yes" and "No", N answering no.
  play("wait 5\nkey Y\n");
  EXPECT_EQ(textListBox("Ask", text, nullptr, 0), 'Y');
  play("wait 5\nkey N\n");
  EXPECT_EQ(textListBox("Ask", text, nullptr, 0), 0);
  destroyTextList(text);
}

}  // namespace
