// The text editor: a TextList edited in a text window with a working line, blocks (F6), search
// (F7), the status line and the mouse; also the loading of whole text files into lists. One
// editor runs at a time; it can be left and resumed (the editor frame keeps it open that way).
#pragma once
#include <cstdint>

#include "ui/text_list.h"  // loadTextFile

struct TextList;
struct TextWindow;

constexpr int EditLineMax = 1024;  // cells of the working line

// Flags of openEditor and editText.
enum EditorFlags : unsigned {
  EditViewOnly = 0x01,      // editText: show the text, close at the next key
  EditNoBackground = 0x04,  // the screen under the window is not saved (a frame has saved it)
  EditOutsideEnds = 0x08,   // a click outside the window ends a run as Esc
  EditNoBorder = 0x10,      // no border and no title: the caller draws the frame
};

struct Editor {
  TextList* list = nullptr;
  TextWindow* window = nullptr;
  char line[EditLineMax + 1] = {};  // the working line
  int length = 0;
  int column = 0;  // cursor column in the line, from 0
  bool changed = false;
  bool tooLong = false;  // the list's line is longer than the working line: read-only
  unsigned cursorLine = 1;
  unsigned topLine = 1;  // first line shown
  int firstColumn = 0;   // first column shown
  int textRows = 1;      // window rows above the status line
  int maxLineLength = EditLineMax;
  bool insert = true;
  bool literalNext = false;
  const char* topic = nullptr;
  const char* savedTopic = nullptr;
  TextList* block = nullptr;  // the stored block of F6
  unsigned flags = 0;
  char status[96] = {};
  char title[80] = {};
};

// The help topic slot the editor sets while it runs (the application's helpTopic); its own when
// none is installed.
extern const char** helpTopicSlot;
// The help viewer; null: F1 does nothing visible.
extern void (*editorHelpHook)(const char* topic);

// A window of `height` rows (the last one the status line) and `width` columns at the cell
// (row, column); null, with "Edit" / "No memory" / "for buffer" or "for window", when it cannot
// be made. The cursor starts on the list's current line.
Editor* openEditor(TextList* list, int row, int column, int width, int height, int maxLineLength, const char* topic,
                   unsigned flags);
// Edits until Esc (or F10), the close box or, with EditOutsideEnds, a click outside the window.
// A first key (0: none) is taken as if typed. Answers the event that ended the run.
int runEditor(Editor* editor, int firstKey);
void editorGotoLine(Editor* editor, unsigned line);
void redrawEditor(Editor* editor);
void closeEditor(Editor*& editor);

// The editor in a window of its own; with EditViewOnly the text is only shown until a key.
// 1, or 0 when the window could not be made.
int editText(TextList* list, const char* topic, int column, int row, int width, int height, int maxLineLength,
             unsigned flags);
int editTextDefault(TextList* list, const char* topic);

// The list's arena for the whole file at `path` with `spare` bytes to grow by: at least
// `minimum`, 0 when it would exceed the largest list (or the file cannot be read).
unsigned textListSizeFor(const char* path, unsigned minimum, unsigned spare);

// The editor frame's use of the editor (ui/list_chooser.h) is installed by this.
void attachEditorToFrame();
