// The list view: a TextList shown in a text window, one line per row or three short entries per
// row, moved through with keys and clicks, searched by first letter, tagged with Insert or a right
// click. The file selector and the list chooser show their lists in it.
#pragma once
#include <cstdint>

struct TextList;
struct TextWindow;

// viewFlags.
enum ListViewFlags : uint32_t {
  ViewSearchEnds = 0x00000001,     // letter search from the current line; a find ends the run
  ViewSearch = 0x00000002,         // letter search on
  ViewSearchNoCase = 0x00000004,
  ViewNoHighlight = 0x00000008,
  ViewEnterIgnored = 0x00000010,
  ViewLineFeedChooses = 0x00000020,
  ViewTopRow = 0x00000040,         // the current line always in the top row
  ViewKeepFull = 0x00000080,       // with ViewTopRow: the window stays full near the end
  ViewHelpEnds = 0x00000100,       // F1 and 60xxh events end the run
  ViewSkipBlank = 0x00000200,      // lines empty or beginning with a blank are not shown
  ViewSpaceNoSearch = 0x00000400,
  ViewDoubleBorder = 0x00000800,
  ViewBesideRight = 0x00001000,    // column = text columns - 2 x width - 3
  ViewFlushRight = 0x00002000,
  ViewTabEnds = 0x00004000,
  ViewModal = 0x00008000,          // outside clicks do not cancel; Alt+letter search only
  ViewStatusLine = 0x00010000,
  ViewPlaced = 0x00020000,         // position and size from listPlacement
  ViewSideways = 0x00040000,
  ViewThreeColumns = 0x00080000,
  ViewFreeCursor = 0x00100000,
  ViewStatusRows = 0x00200000,
  ViewRowOne = 0x00400000,
  ViewOneRowMove = 0x00800000,     // set by the view itself
  ViewSearchCapital = 0x01000000,
  ViewSecondWord = 0x02000000,
  ViewEventHandedIn = 0x04000000,
  ViewKeepCurrent = 0x08000000,
  ViewF10Cancels = 0x10000000,
  ViewRightClickTags = 0x20000000,
  ViewKeepPicture = 0x40000000,
  ViewHelpTopic = 0x80000000,
};

// runFlags.
enum ListRunFlags : uint32_t {
  RunNoBorder = 1,
  RunNoSave = 2,
  RunOutsideCancels = 4,
  RunNoReleaseWait = 8,
};

// Told the new current line number; answers true when it has taken note.
using ListChangeCallback = bool (*)(unsigned line);
// Owners' filter of the events of a run: true ends the run with the current line.
using ListEventFilter = bool (*)(int event);
// Opens the help viewer on a topic (null: the topic in force); installed by the help viewer.
using ListHelpOpener = void (*)(const char* topic);

struct ListView {
  TextList* list;
  TextWindow* window;
  ListChangeCallback changeCallback;
  uint32_t viewFlags;
  uint32_t runFlags;
  int lastEvent;
  int16_t middleRow;
  unsigned lastReported;  // the line the callback last took note of (0: none)
};

struct ListPlacement {
  int16_t column, row, width, rows;
};

// Bit 0: moves skip lines that are empty or begin with a blank; bit 1: shown from the second word.
extern uint16_t listSkipFlags;
extern ListPlacement listPlacement;
extern ListEventFilter listEventFilter;
extern ListHelpOpener listHelpOpener;
extern uint8_t taggedAttribute;         // 9Dh
extern uint8_t taggedCurrentAttribute;  // 0Ch

constexpr int KeyLineFeed = 10;

void setListPlacement(int column, int row, int width, int rows);
ListView* createListView(TextList* list, int rows, int width, uint32_t viewFlags, uint32_t runFlags);
int runListView(ListView* view);
void destroyListView(ListView*& view);
void setListViewCallback(ListView* view, ListChangeCallback callback);
void clearListViewCallback(ListView* view);
void syncListView(ListView* view);
void redrawListView(ListView* view);

bool nextShownLine(TextList* list);
bool previousShownLine(TextList* list);
bool firstShownLine(TextList* list);
bool lastShownLine(TextList* list);

// The windowHit zone of the mouse; for zone 1 also the entries from the current line's entry to
// the one under the mouse (negative above).
int listRowAt(ListView* view, int* delta);
