// Text fields: every editing key, fed through the emulated keyboard as a user types it, as one
// table of cases (text before, cursor, flags, keys -> text after, cursor, modified), plus drawing.
#include <gtest/gtest.h>

#include <string>

#include "tests/ui/toolkit_fixture.h"
#include "ui/event.h"
#include "ui/text_field.h"
#include "ui/text_window.h"

namespace {

class TextFieldTest : public uitest::ToolkitTest {
 protected:
  void TearDown() override {
    pasteRead = nullptr;
    ToolkitTest::TearDown();
  }
  // Plays the script and hands every event to the field until the input runs out (Esc).
  static void typeInto(TextField* f, const std::string& script, unsigned flags) {
    play(script);
    for (int k = waitEvent(); k != EscKey; k = waitEvent()) fieldKey(f, k, flags);
  }
  static std::string textOf(const TextField* f) {
    char buf[300];
    int n = getFieldText(f, buf);
    return std::string(buf, size_t(n));
  }
};

TEST_F(TextFieldTest, EveryKey) {
  constexpr unsigned Ins = FieldInsert, Ovr = 0;
  struct Case {
    const char* before;
    int width, cursor;
    unsigned flags;
    const char* keys;
    const char* after;
    int cursorAfter;
    bool modified;
  } cases[] = {
      {"abc", 10, 3, Ins, "type X", "abcX", 4, true},                 // typing at the end
      {"abc", 10, 1, Ins, "type X", "aXbc", 2, true},                 // insert shifts right
      {"abc", 10, 1, Ovr, "type X", "aXc", 2, true},                  // overwrite
      {"abcde", 5, 2, Ins, "type X", "abXcd", 3, true},               // full: the last cell is lost
      {"abcd", 5, 4, Ovr, "type XY", "abcdY", 4, true},               // cursor stops at w - 1
      {"", 10, 0, Ins, "type \xC2\xA3", "\x9C", 1, true},             // the pound sign
      {"old", 10, 3, Ins | FieldClearFirst, "type n", "n", 1, true},  // first key clears
      {"abc", 10, 2, Ins, "key Backspace", "ac", 1, true},
      {"abc", 10, 0, Ins, "key Backspace", "abc", 0, false},          // nothing left of column 0
      {"abc", 10, 1, Ins, "key Del", "ac", 1, true},
      {"abc", 10, 3, Ins, "key Del", "abc", 3, false},                // nothing at the end
      {"abcdef", 10, 2, Ins, "key Ctrl+K", "ab", 2, true},
      {"abc", 10, 2, Ins, "key Ctrl+Y", "", 0, true},
      {"ab  cd ef", 12, 2, Ins, "key Ctrl+T", "ab ef", 2, true},      // blanks, then the word
      {"ab cd  ef", 12, 7, Ins, "key Ctrl+Backspace", "ab ef", 3, true},
      {"  word", 12, 0, Ins, "key Ctrl+W\nkey Ctrl+W", "word  word", 4, true},  // copy, then paste
      {"ab", 12, 2, Ins, "key Ctrl+W\nkey Ctrl+W", "ab", 2, false},   // nothing to copy
      {"ab", 10, 2, Ins | FieldQuote, "key Ctrl+Q\nkey Ctrl+A", "ab\x01", 3, true},  // quoted
      {"ab", 10, 2, Ins, "key Ctrl+Q\nkey Ctrl+A", "ab", 2, false},   // control keys ignored
      {"ab", 10, 0, Ins | FieldQuote, "key Ctrl+Q\nkey Home", "Gab", 1, true},  // extended: scan code
      {"abc", 10, 1, Ins, "key End", "abc", 3, false},
      {"abc", 3, 0, Ins, "key End", "abc", 2, false},                 // End stops at w - 1
      {"abc", 10, 2, Ins, "key Home", "abc", 0, false},
      {"abc", 10, 0, Ins, "key Left\nkey Right\nkey Right", "abc", 2, false},
      {"abc", 10, 3, Ins, "key Right", "abc", 3, false},              // not past the text
      {"one two three", 20, 5, Ins, "key Ctrl+Left", "one two three", 4, false},
      {"one two three", 20, 5, Ins, "key Ctrl+Right", "one two three", 8, false},
      {"one two", 20, 0, Ins, "key Ctrl+Left", "one two", 0, false},
      {"199", 10, 2, Ins, "key Up", "200", 2, true},                  // carry through the nines
      {" 99", 10, 2, Ins, "key Up", "100", 2, true},                  // carry into a space writes 1
      {"99", 10, 1, Ins, "key Up", "100", 2, true},                   // room made at the start
      {"99", 2, 1, Ins, "key Up", "99", 1, false},                    // no room: left alone
      {"x=9", 10, 2, Ins, "key Up", "x=10", 3, true},
      {"1 ", 10, 1, Ins, "key Up", "1 ", 1, false},                    // a space at the cursor
      {"200", 10, 2, Ins, "key Down", "199", 2, true},
      {"10", 10, 1, Ins, "key Down", "09", 1, true},
      {"00", 10, 1, Ins, "key Down", "00", 1, false},                 // never below zero
      {"abc", 10, 1, Ins, "key Ctrl+B\nkey Tab", "abc", 1, false},    // other control characters
  };
  for (const auto& c : cases) {
    TextField* f = createTextField(c.before, 3, 5, c.width, 0, 0);
    ASSERT_NE(f, nullptr);
    f->cursor = int16_t(c.cursor);
    EXPECT_FALSE(f->modified);
    pasteRead = nullptr;
    typeInto(f, c.keys, c.flags);
    EXPECT_EQ(textOf(f), c.after) << c.before << " / " << c.keys;
    EXPECT_EQ(f->cursor, c.cursorAfter) << c.before << " / " << c.keys;
    EXPECT_EQ(f->modified, c.modified) << c.before << " / " << c.keys;
    destroyTextField(f);
  }
}

TEST_F(TextFieldTest, PasteBufferIsSharedAndCapped) {
  std::string longText(40, 'p');
  TextField* a = createTextField(longText.c_str(), 3, 5, 45, 0, 0);
  TextField* b = createTextField("", 6, 5, 45, 0, 0);
  fieldKey(a, 0x17, FieldInsert);  // Ctrl-W in one field copies...
  EXPECT_EQ(std::string(pasteBuffer), std::string(30, 'p'));
  fieldKey(b, 0x17, FieldInsert);  // ...the next use, in another, pastes
  EXPECT_EQ(textOf(b), std::string(30, 'p'));
  EXPECT_EQ(pasteRead, nullptr);
  destroyTextField(b);
  destroyTextField(a);
}

TEST_F(TextFieldTest, CreationTextAndDrawing) {
  TextField* f = createTextField("toolongtext", 3, 5, 6, FieldCursorAtEnd, 0);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(textOf(f), "toolon");  // cut to the width
  EXPECT_EQ(f->cursor, 5);         // after the text, at most w - 1
  TextField* g = createTextField("ab", 5, 5, 6, FieldCursorAtEnd, 0);
  EXPECT_EQ(g->cursor, 2);
  auto before = screen();
  fieldKey(g, 'z', FieldInsert);
  const uint8_t* cells = g->window->cells;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(cells), 1) + char(cells[2]) + char(cells[4]), "abz");
  EXPECT_EQ(cells[6], ' ');
  EXPECT_NE(screen(), before);  // drawn
  setFieldText(g, "hello");
  EXPECT_EQ(textOf(g), "hello");
  char buf[8];
  EXPECT_EQ(getFieldText(g, buf), 5);
  EXPECT_STREQ(buf, "hello");
  destroyTextField(g);
  destroyTextField(f);
  EXPECT_EQ(f, nullptr);
}

}  // namespace
