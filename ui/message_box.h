// Message boxes: a panel with a title, lines and a row of button panels, used all over the
// program to tell the user something or to ask a question; the standing box, one-second notices
// and the console form of batch runs.
#pragma once
#include <cstdint>

struct Panel;
struct TextList;

enum MessageFlags : uint16_t {
  SingleButton = 0x0001,    // Enter answers with the first button; clicks outside are ignored
  AtOrigin = 0x0002,        // placed at messageOrigin
  NoAnswer = 0x0004,        // stays about a second, answers 1
  DrawAtCreation = 0x0008,
  TopAtOrigin = 0x0010,     // centred horizontally, top at the origin's y
  LeftAtOrigin = 0x0020,    // x at the origin's x, y centred
  HotPanelsEnd = 0x0040,    // a click on a registered hot panel answers -1
  KeepButtonRow = 0x0080,   // room for the button row even without buttons
  HasTextField = 0x0400,    // the box holds a text field of the given width
  AnswerIndex = 0x0800,     // answer with the 1-based button index
  LinesLeft = 0x1000,       // lines start at the left
  DimmedFirst = 0x2000,     // buttons dimmed for about a second
  OkCancel = 0x4000,        // C cancels; Enter answers with the first button
  YesNo = 0x8000,           // N cancels; Enter answers with the first button
};

// Options of messageBox, a bit set of their own.
enum MessageOptions : uint16_t {
  StandingBox = 0x0002,        // leave the box up as the one standing box (answer 1)
  RemoveStandingBox = 0x0008,  // take the standing box down, nothing else
  SingleButtonBox = 0x0010,    // message flag SingleButton
  AnswerByIndex = 0x0400,      // message flag AnswerIndex
  LeftLines = 0x1000,          // message flag LinesLeft
};

struct MessageStyle {
  int16_t fontHeight = 14;  // 8 in screen mode 6
  uint8_t textColour = 2, fillColour = 25;
  uint8_t buttonText = 2, buttonFill = 20;
  uint8_t dimmedText = 6, dimmedFill = 8;
};
extern MessageStyle messageStyle;

struct MessageOrigin {
  int16_t x = 100, y = 300;
};
extern MessageOrigin messageOrigin;

void setMessageStyle(int fontHeight, int text, int fill, int buttonText, int buttonFill);
void setMessageOrigin(int x, int y);

constexpr int kMaxMessageButtons = 8;

struct MessageBox {
  Panel* panel = nullptr;  // the main panel; its saved area is the screen under the box
  const char* title = nullptr;
  const char* const* lines = nullptr;    // null-terminated; kept by the caller
  const char* const* buttons = nullptr;  // null-terminated; kept by the caller
  Panel* buttonPanels[kMaxMessageButtons] = {};
  int16_t fieldWidth = 0;
  uint16_t messageFlags = 0;
  int16_t lineCount = 0, buttonCount = 0;
  int16_t lineSpacing = 0;
  bool drawn = false;
};

// The standard button sets.
extern const char* const okButtons[];
extern const char* const yesNoButtons[];
extern const char* const okCancelButtons[];

// Batch runs: every box prints "Title: line / line" to standard error instead of showing, and a
// box that asks a question answers No or Cancel (0); a box that only tells answers as if its
// single button were pressed. consoleMessageCount counts the boxes printed.
extern bool messageBoxesToConsole;
extern int consoleMessageCount;
// The printed boxes that had buttons to answer: errors, refusals and questions, as opposed to
// working boxes and notices that go by themselves.
extern int consoleAnsweredCount;
// Every box with buttons shown or printed so far, so a caller can tell whether a failure has
// been told.
extern int messageBoxCount;

// Extra hot panels (the desktop's) that end a box with flag HotPanelsEnd; at most 8 are kept.
void setMessageHotPanels(Panel* const* panels, int count);

// Null when there is no memory or the box does not fit on the screen. At most
// kMaxMessageButtons buttons are used.
MessageBox* createMessageBox(const char* title, const char* const* lines, const char* const* buttons,
                             int fieldWidth, unsigned flags);
void drawMessageBox(MessageBox* box);
// The answer: 0 for cancel, else the chosen button's first letter in upper case (its index with
// AnswerIndex), -1 for a hot panel, 1 with NoAnswer.
int runMessageBox(MessageBox* box);
void hideMessageBox(MessageBox* box);
void destroyMessageBox(MessageBox*& box);

// True for "OK" or "Yes". Flag 1: {"OK"}; OkCancel: {"OK", "Cancel"}; else {"Yes", "No"} where N
// cancels. Either line may be null.
bool confirmBox(const char* title, const char* line1, const char* line2, unsigned flags);
// A box without buttons shown for about a second.
void noticeBox(const char* title, const char* line1, const char* line2, unsigned flags);
// A box with the lines, "OK" and a one-line field of `fieldWidth` cells holding `buffer`
// (fieldWidth + 1 bytes): Enter or "OK" accepts (true), Esc or a click outside cancels; the
// field's text comes back into the buffer either way.
bool askTextBox(const char* title, const char* const* lines, char* buffer, int fieldWidth, unsigned flags);
// A box of the first lines of a text list (at most text rows - 8 below 34 rows, else 25); a text
// of 50 lines or more is refused (0). The given buttons; without them {"OK"} with flag 1, else
// {"Yes", "No"}.
int textListBox(const char* title, TextList* text, const char* const* buttons, unsigned flags);
// See MessageOptions. 0 also when the box cannot be made.
int messageBox(const char* title, const char* const* lines, const char* const* buttons, int fieldWidth,
               unsigned options);
