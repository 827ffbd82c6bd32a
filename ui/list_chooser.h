// Two ready-made dialogs around a text window: the list chooser (a TextList in a list view, the
// line the user picks comes back) and the editor frame (a TextList in the text editor with the
// buttons "Help", "Print", "Mark", "Search" and "OK"). Both have a slider for the current line
// and two buttons that step it.
#pragma once
#include <cstdint>

struct TextList;

// The text editor as the frame uses it; installed by the editor (text/editor.h), which lives
// above this toolkit. With `open` unset the frame cannot be opened and answers 0.
struct FrameEditor {
  void* (*open)(TextList* list, int row, int column, int width, int height, int maxLineLength, const char* topic,
                unsigned flags) = nullptr;
  int (*run)(void* editor, int firstKey) = nullptr;  // the event that ended the run
  void (*gotoLine)(void* editor, unsigned line) = nullptr;
  void (*redraw)(void* editor) = nullptr;
  void (*close)(void* editor) = nullptr;
};
extern FrameEditor frameEditor;

// Whether a screen point is on the menu-bar strip at the top of the screen (a click there leaves
// either dialog); installed by the desktop, null: never.
extern bool (*pointerOnMenuStrip)(int x, int y);

// The help viewer on a topic; nothing visible while no viewer is installed (listHelpOpener).
void openHelpOn(const char* topic);

// The chosen line (from 1) or 0. Row and column are text cells; the window is 20 columns by 18
// rows unless viewFlags has ViewPlaced (then listPlacement gives them). Starts at the first line.
int chooseFromList(TextList* list, int row, int column, uint32_t viewFlags);

// Edits the list in a frame at pixel (x, y) of width by height; 1 when left with "OK", 0 through
// the menu bar or when the frame or its editor cannot be opened. The caller saves when the
// list's modified bit is set.
int editInFrame(TextList* list, const char* helpTopic, int x, int y, int width, int height, int maxLineLength,
                unsigned flags);
