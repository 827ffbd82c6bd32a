// Message boxes: layout from the lines and labels, drawing over a saved screen area, the answer
// by key or click, the standing box, the one-second notices and the console form of batch runs.
#include "ui/message_box.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "display/input.h"
#include "display/screen_modes.h"
#include "display/text.h"
#include "platform/machine.h"
#include "ui/event.h"
#include "ui/panel.h"
#include "ui/text_field.h"
#include "ui/text_list.h"
#include "ui/text_window.h"

MessageStyle messageStyle;
MessageOrigin messageOrigin;
bool messageBoxesToConsole = false;
int consoleMessageCount = 0;
int messageBoxCount = 0;
int consoleAnsweredCount = 0;

const char* const okButtons[] = {"OK", nullptr};
const char* const yesNoButtons[] = {"Yes", "No", nullptr};
const char* const okCancelButtons[] = {"OK", "Cancel", nullptr};

namespace {

constexpr int kEnter = 13;
constexpr int kMaxHotPanels = 8;
Panel* hotPanels[kMaxHotPanels] = {};
int hotPanelCount = 0;
MessageBox* standingBox = nullptr;

bool mode6() { return screenMode == Mode320x256; }

int textLength(const char* s) { return s ? int(std::strlen(s)) : 0; }

struct CursorHidden {
  CursorHidden() { hideCursor(); }
  ~CursorHidden() { showCursor(); }
};

// Waits until every button is up (or no input can come any more) and forgets the click.
void waitButtonsUp() {
  while (pollMouse() != 0 && pc::machine().inputCanArrive()) {
  }
  consumeClick();
}

// Cut so that a line never runs past the box's right edge.
void drawBoxLine(const char* text, int top, int x, int maxChars) {
  int length = textLength(text);
  if (length > maxChars) length = maxChars;
  if (length <= 0) return;
  drawChars(text, top, x, messageStyle.textColour, messageStyle.fillColour, length);
}

void drawButtons(MessageBox& box, bool dimmed) {
  for (int i = 0; i < box.buttonCount; ++i) {
    Panel* b = box.buttonPanels[i];
    if (!b) continue;
    b->textColour = dimmed ? messageStyle.dimmedText : messageStyle.buttonText;
    b->fillColour = dimmed ? messageStyle.dimmedFill : messageStyle.buttonFill;
    drawPanel(b, box.buttons[i]);
  }
}

bool isCancelLabel(const MessageBox& box, const char* label) {
  char c = char(std::toupper(uint8_t(label[0])));
  return ((box.messageFlags & OkCancel) && c == 'C') || ((box.messageFlags & YesNo) && c == 'N');
}

int answerFor(const MessageBox& box, int index) {
  if (box.messageFlags & AnswerIndex) return index + 1;
  return std::toupper(uint8_t(box.buttons[index][0]));
}

// The console form: prints the box and answers as a user who says no to every question would.
int consoleAnswer(const char* title, const char* const* lines, const char* const* buttons, unsigned flags) {
  ++consoleMessageCount;
  std::string text = title ? title : "";
  bool first = true;
  for (int i = 0; lines && lines[i]; ++i) {
    text += first ? ": " : " / ";
    text += lines[i];
    first = false;
  }
  std::fprintf(stderr, "%s\n", text.c_str());
  if (flags & NoAnswer) return 1;
  int count = 0;
  while (buttons && buttons[count]) ++count;
  if (count > 0) {
    ++consoleAnsweredCount;
    ++messageBoxCount;
  }
  bool question = (flags & (OkCancel | YesNo)) || (count > 1 && !(flags & SingleButton));
  if (count == 0 || question) return 0;
  return (flags & AnswerIndex) ? 1 : std::toupper(uint8_t(buttons[0][0]));
}

}  // namespace

void setMessageStyle(int fontHeight, int text, int fill, int buttonText, int buttonFill) {
  messageStyle.fontHeight = int16_t(fontHeight);
  messageStyle.textColour = uint8_t(text);
  messageStyle.fillColour = uint8_t(fill);
  messageStyle.buttonText = uint8_t(buttonText);
  messageStyle.buttonFill = uint8_t(buttonFill);
}

void setMessageOrigin(int x, int y) {
  messageOrigin.x = int16_t(x);
  messageOrigin.y = int16_t(y);
}

void setMessageHotPanels(Panel* const* panels, int count) {
  hotPanelCount = 0;
  for (int i = 0; panels && i < count && hotPanelCount < kMaxHotPanels; ++i) hotPanels[hotPanelCount++] = panels[i];
}

MessageBox* createMessageBox(const char* title, const char* const* lines, const char* const* buttons,
                             int fieldWidth, unsigned flags) {
  int sw = displayGeometry.width, sh = displayGeometry.height;
  int h = messageStyle.fontHeight;
  int n = 0, b = 0;
  while (lines && lines[n]) ++n;
  while (buttons && buttons[b] && b < kMaxMessageButtons) ++b;
  if (b > 0) ++messageBoxCount;

  int d = 8 * textLength(title) + 10;
  for (int i = 0; i < n; ++i)
    if (8 * textLength(lines[i]) + 10 > d) d = 8 * textLength(lines[i]) + 10;
  if ((flags & HasTextField) && d < 8 * fieldWidth + 14) d = 8 * fieldWidth + 14;
  int r = 0;
  for (int i = 0; i < b; ++i) r += 8 * textLength(buttons[i]) + 16;
  if (b) r -= 10;

  int s = n <= 4 ? 6 : n <= 9 ? 4 : n <= 19 ? 2 : 0;
  if (mode6()) s /= 2;
  int H = n * (h + s) + 54;
  if (b || (flags & KeepButtonRow)) H += h + 10;
  if (sh - H < (mode6() ? 20 : 40)) return nullptr;

  int W = r + 16 > d + 8 ? r + 16 : d + 8;
  if (W > sw - 10) W = sw - 10;
  int g = 10;
  if (W - r > 20 && b >= 2) {
    g = ((W - r) / (b + 1)) / 2;
    r += g * (b - 1);
    g += 10;
  }

  int x, y;
  if (flags & AtOrigin) {
    x = messageOrigin.x;
    y = messageOrigin.y;
  } else {
    x = (sw - W) / 2;
    if (flags & TopAtOrigin) {
      y = messageOrigin.y;
    } else {
      if (flags & LeftAtOrigin) x = messageOrigin.x;
      y = (sh - H) / 2 - 150;
    }
  }
  if (x < 5) x = 5;
  int minY = mode6() ? 8 : 25;
  if (y < minY) y = minY;

  MessageBox* box = new (std::nothrow) MessageBox;
  if (!box) return nullptr;
  box->title = title;
  box->lines = lines;
  box->buttons = buttons;
  box->fieldWidth = int16_t(fieldWidth);
  box->messageFlags = uint16_t(flags);
  box->lineCount = int16_t(n);
  box->buttonCount = int16_t(b);
  box->lineSpacing = int16_t(s);
  box->panel = createPanel(x, y, W, H, h, messageStyle.textColour, messageStyle.fillColour, FlatBorder);
  if (!box->panel) {
    delete box;
    return nullptr;
  }

  int top = y + n * (h + s) + 50;
  if (top > sh - 30) top = sh - 30;
  if (top < 5) top = 5;
  int bx = x + (W - r - 4) / 2;
  if (bx < 5) bx = 5;
  bool dimmed = flags & DimmedFirst;
  for (int i = 0; i < b; ++i) {
    int len = textLength(buttons[i]);
    int px = bx;
    if (px > sw - 8 * len - 18) px = sw - 8 * len - 18;
    box->buttonPanels[i] = createPanel(px, top, 8 * len + 8, h + 4, h,
                                       dimmed ? messageStyle.dimmedText : messageStyle.buttonText,
                                       dimmed ? messageStyle.dimmedFill : messageStyle.buttonFill, FlatBorder);
    if (!box->buttonPanels[i]) {
      destroyMessageBox(box);
      return nullptr;
    }
    bx += 8 * len + g + 8;
  }
  if (flags & DrawAtCreation) drawMessageBox(box);
  return box;
}

void drawMessageBox(MessageBox* box) {
  if (!box || !box->panel) return;
  Panel& p = *box->panel;
  if (!showPanel(box->panel, nullptr)) return;
  box->drawn = true;
  int h = messageStyle.fontHeight;
  setFontHeight(h);
  CursorHidden hidden;
  int maxChars = (p.width - 2) / 8;
  int tl = textLength(box->title);
  if (tl > maxChars) tl = maxChars;
  drawBoxLine(box->title, p.y + 10, p.x + (p.width - 8 * tl) / 2 + 1, maxChars);
  int sh = displayGeometry.height;
  for (int k = 0; k < box->lineCount; ++k) {
    const char* line = box->lines[k];
    int top = p.y + k * (box->lineSpacing + h) + (mode6() ? 20 : 30);
    if (top + h > sh) continue;
    int len = textLength(line);
    if (len > maxChars) len = maxChars;
    int x = (box->messageFlags & LinesLeft) ? p.x + 1 : p.x + (p.width - 8 * len) / 2 + 1;
    drawBoxLine(line, top, x, maxChars);
  }
  drawButtons(*box, box->messageFlags & DimmedFirst);
}

int runMessageBox(MessageBox* box) {
  if (!box) return 0;
  if (messageBoxesToConsole) return consoleAnswer(box->title, box->lines, box->buttons, box->messageFlags);
  if (!box->drawn) drawMessageBox(box);
  // A box whose screen area could not be saved is not shown, and gets no answer.
  if (!box->drawn) return 0;
  unsigned f = box->messageFlags;
  if (f & NoAnswer) {
    pauseSeconds();
    hideMessageBox(box);
    return 1;
  }
  waitButtonsUp();
  if (f & DimmedFirst) {
    pauseSeconds();
    drawButtons(*box, false);
  }
  int answer = 0;
  bool done = false;
  while (!done) {
    int e = waitEvent();
    if (e == ClickEvent) {
      if (!(f & SingleButton) && !panelHit(box->panel)) break;  // a click outside cancels
      if (f & HotPanelsEnd) {
        for (int i = 0; i < hotPanelCount && !done; ++i)
          if (panelHit(hotPanels[i])) {
            answer = -1;
            done = true;
          }
        if (done) break;
      }
      for (int i = 0; i < box->buttonCount; ++i) {
        if (!panelHit(box->buttonPanels[i])) continue;
        answer = (f & OkCancel) && std::toupper(uint8_t(box->buttons[i][0])) == 'C' ? 0 : answerFor(*box, i);
        done = true;
        break;
      }
      continue;
    }
    if (e == EscKey) break;
    if (e == kEnter && (box->buttonCount == 1 || (f & (SingleButton | OkCancel | YesNo)))) {
      if (box->buttonCount > 0) answer = answerFor(*box, 0);
      break;
    }
    if (e > 0 && e < 256) {
      for (int i = 0; i < box->buttonCount; ++i) {
        if (std::toupper(uint8_t(box->buttons[i][0])) != std::toupper(e)) continue;
        answer = isCancelLabel(*box, box->buttons[i]) ? 0 : answerFor(*box, i);
        done = true;
        break;
      }
    }
  }
  hideMessageBox(box);
  waitButtonsUp();
  return answer;
}

void hideMessageBox(MessageBox* box) {
  if (!box) return;
  hidePanel(box->panel);
  box->drawn = false;
}

void destroyMessageBox(MessageBox*& box) {
  MessageBox* gone = box;  // `box` may be the standing-box handle itself
  if (!gone) return;
  box = nullptr;
  if (standingBox == gone) standingBox = nullptr;
  hideMessageBox(gone);
  for (Panel*& b : gone->buttonPanels) destroyPanel(b);
  destroyPanel(gone->panel);
  delete gone;
}

bool confirmBox(const char* title, const char* line1, const char* line2, unsigned flags) {
  const char* lines[3] = {};
  int n = 0;
  if (line1) lines[n++] = line1;
  if (line2) lines[n++] = line2;
  const char* const* buttons = yesNoButtons;
  if (flags & SingleButton)
    buttons = okButtons;
  else if (flags & OkCancel)
    buttons = okCancelButtons;
  else
    flags |= YesNo;
  if (messageBoxesToConsole) {
    int a = consoleAnswer(title, lines, buttons, flags);
    return a == 'O' || a == 'Y';
  }
  MessageBox* box = createMessageBox(title, lines, buttons, 0, flags);
  int answer = runMessageBox(box);
  destroyMessageBox(box);
  return answer == 'O' || answer == 'Y';
}

void noticeBox(const char* title, const char* line1, const char* line2, unsigned flags) {
  const char* lines[3] = {};
  int n = 0;
  if (line1) lines[n++] = line1;
  if (line2) lines[n++] = line2;
  flags |= NoAnswer;
  if (messageBoxesToConsole) {
    consoleAnswer(title, lines, nullptr, flags);
    return;
  }
  MessageBox* box = createMessageBox(title, lines, nullptr, 0, flags);
  runMessageBox(box);
  destroyMessageBox(box);
}

int messageBox(const char* title, const char* const* lines, const char* const* buttons, int fieldWidth,
               unsigned options) {
  if (options & RemoveStandingBox) {
    destroyMessageBox(standingBox);
    return 1;
  }
  unsigned flags = 0;
  if (options & SingleButtonBox) flags |= SingleButton;
  if (options & AnswerByIndex) flags |= AnswerIndex;
  if (options & LeftLines) flags |= LinesLeft;
  if (messageBoxesToConsole) return consoleAnswer(title, lines, buttons, (options & StandingBox) ? unsigned(NoAnswer) : flags);
  if (options & StandingBox) {
    // One standing box at a time: the newest replaces the old one (it lies on top anyway).
    destroyMessageBox(standingBox);
    standingBox = createMessageBox(title, lines, buttons, fieldWidth, flags | DrawAtCreation);
    return standingBox && standingBox->drawn ? 1 : 0;
  }
  MessageBox* box = createMessageBox(title, lines, buttons, fieldWidth, flags);
  int answer = runMessageBox(box);
  destroyMessageBox(box);
  return answer;
}

bool askTextBox(const char* title, const char* const* lines, char* buffer, int fieldWidth, unsigned flags) {
  if (!buffer || fieldWidth <= 0) return false;
  if (fieldWidth > 255) fieldWidth = 255;
  if (messageBoxesToConsole) {
    consoleAnswer(title, lines, okCancelButtons, flags | OkCancel);
    return false;
  }
  MessageBox* box = createMessageBox(title, lines, okButtons, fieldWidth, (flags & ~unsigned(NoAnswer)) | HasTextField);
  if (!box) return false;
  drawMessageBox(box);
  if (!box->drawn) {
    destroyMessageBox(box);
    return false;
  }
  // The field sits on the text grid between the lines and the button row.
  const Panel& p = *box->panel;
  int h = messageStyle.fontHeight;
  setFontHeight(h);
  int top = p.y + box->lineCount * (h + box->lineSpacing) + 30;
  int row = (top + h - 1) / h;
  int column = (p.x + (p.width - 8 * fieldWidth) / 2 + 7) / 8;
  TextField* field = createTextField(buffer, row, column, fieldWidth, FieldCursorAtEnd, 0);
  if (!field) {
    destroyMessageBox(box);
    return false;
  }
  drawTextField(field);
  waitButtonsUp();
  constexpr int kInsert = 0x5200;
  bool insert = true, ok = false;
  for (;;) {
    int e = waitEvent();
    if (e == ClickEvent) {
      if (!panelHit(box->panel)) break;
      if (panelHit(box->buttonPanels[0])) {
        ok = true;
        break;
      }
      continue;
    }
    if (e == EscKey) break;
    if (e == kEnter) {
      ok = true;
      break;
    }
    if (e == kInsert) {
      insert = !insert;
      continue;
    }
    fieldKey(field, e, insert ? unsigned(FieldInsert) : 0u);
  }
  char text[256];
  getFieldText(field, text);
  std::memcpy(buffer, text, std::strlen(text) + 1);
  hideTextCursor();
  destroyTextField(field);
  destroyMessageBox(box);
  waitButtonsUp();
  return ok;
}

int textListBox(const char* title, TextList* text, const char* const* buttons, unsigned flags) {
  if (!text || text->lineCount >= 50) return 0;
  int most = textRows < 34 ? textRows - 8 : 25;
  if (most < 1) most = 1;
  int n = text->lineCount < most ? text->lineCount : most;
  // The lines are copied out: the list's arena may move while the box is up.
  static char store[50][81];
  const char* lines[51] = {};
  int count = 0;
  if (firstLine(text)) {
    do {
      int got = readLine(text, store[count], 80, 0, 0);
      store[count][got < 0 ? 0 : got > 80 ? 80 : got] = 0;
      lines[count] = store[count];
      ++count;
    } while (count < n && nextLine(text));
  }
  const char* const* set = buttons;
  if (!set && (flags & SingleButton)) {
    set = okButtons;
  } else if (!set) {
    // A question, as confirmBox asks one: N cancels.
    set = yesNoButtons;
    flags |= YesNo;
  }
  if (messageBoxesToConsole) return consoleAnswer(title, lines, set, flags);
  MessageBox* box = createMessageBox(title, lines, set, 0, flags);
  int answer = runMessageBox(box);
  destroyMessageBox(box);
  return answer;
}
