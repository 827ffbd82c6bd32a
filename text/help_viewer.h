// The help viewer: topics of the help file (the menu file's section form) shown as a window of
// text with buttons to other topics, as a pick list, followed as a redirection, or acted on (a
// picture shown, a program run). The file is read afresh at every opening.
#pragma once
#include <string>

struct TextList;

constexpr unsigned HelpTextSize = 64000;  // the arena of the whole help file
constexpr unsigned HelpItemSize = 5000;   // the arena of one item's body
constexpr int HelpKeySize = 20;           // characters of a topic key
constexpr int HelpActionNameSize = 40;    // characters of a "/u" item's first line

// What the application core owns and sets before the first opening: the help file
// (programPath + ".hlp") and whether it may be edited (VISTAMORPH holds "INHOUSE").
extern std::string helpFilePath;
extern bool helpEditingAllowed;

// The text editor on the whole help file, opened at the list's current line (the topic's) in a
// window at column 5, row 10, 61 wide and 12 high, titled "Help file"; true when the text was
// changed. Null: editing is unavailable, and the edit key says so as the editor would.
using HelpEditHook = bool (*)(TextList& text);
extern HelpEditHook helpEditHook;

// The key that opens the help file for editing from a topic window.
constexpr int HelpEditKey = 0x05;  // Ctrl+E

// Opens the viewer on `topic` ("Index" when null or empty). Does nothing while it is open.
void showHelp(const char* topic);
// The main loop's answer to a waiting key: reads it, and for F1 says where help is found.
void helpHint();
// The action of a "/u" item whose body is `body`: its first line "Program" runs the rest of the
// body as a program; any other first line names a picture, shown until a click or key.
void showHelpItemAction(TextList* body);
// True while the viewer is open.
bool helpOpen();
