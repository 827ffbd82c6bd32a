// One-line text fields: a one-row text window whose cells hold the text the user types (names,
// numbers), with the editing keys, the number step keys and the paste buffer shared by all fields.
#pragma once
#include <cstdint>

struct TextWindow;

// Flags of createTextField and fieldKey.
enum FieldFlags : unsigned {
  FieldInsert = 0x0001,      // insert mode (otherwise overwrite)
  FieldClearFirst = 0x0002,  // the next typed character first clears the field
  FieldCursorAtEnd = 0x0100, // creation: the cursor after the text
  FieldQuote = 0x4000,       // Ctrl-Q quotes the next event
};

constexpr int kPasteMax = 30;
// The most characters a field holds: a typed path, with a character to spare.
constexpr int kFieldCapacityMax = 1100;

// A field holds `capacity` characters and shows `width` of them from `shown`; a field that holds
// more than it shows (a path typed into a short name field) scrolls to keep the cursor in view.
struct TextField {
  TextWindow* window;  // one row of `width` cells
  int16_t row, column, width;
  int16_t capacity;  // width..kFieldCapacityMax
  int16_t shown;     // the first character on the screen
  int16_t length;    // 0..capacity: the text is the first `length` characters
  int16_t cursor;    // 0..capacity - 1
  bool modified;
  uint8_t normalAttribute;
  char text[kFieldCapacityMax];  // the characters, spaces after the text
};

// The shared paste buffer of Ctrl-W; `pasteRead` is null when no paste is in progress.
extern char pasteBuffer[kPasteMax + 1];
extern const char* pasteRead;

// A field of `width` cells at the text cell (row, column), showing `text` (cut to the capacity,
// which is the width unless a larger one is given). `style` is the text-window creation style.
// Null when the window cannot be made.
TextField* createTextField(const char* text, int row, int column, int width, unsigned flags, unsigned style,
                           int capacity = 0);
void destroyTextField(TextField*& field);
void setFieldText(TextField* field, const char* text);
// The text and a NUL into `buffer` (capacity + 1 bytes); the length.
int getFieldText(const TextField* field, char* buffer);
// Applies one key; true when the key meant something to the field.
bool fieldKey(TextField* field, int key, unsigned flags);
// Draws the cells that changed and shows the field's text cursor.
void drawTextField(TextField* field);
