// TextList: lines of text in one fixed arena of conventional memory with its own first-fit
// allocator, a current-line cursor, a marked block, per-line attribute bits, find, sort and wrap,
// loading and saving. The arena can be moved out to XMS/EMS while the list is idle.
#pragma once
#include <cstdint>

#include "store/backing_storage.h"

constexpr uint16_t kMaxLineLength = 4096;  // longest line a list stores
constexpr uint16_t kNodeHeader = 8;        // prev, next, length, state, attributes

// Node states.
constexpr uint8_t NodeInUse = 'I';
constexpr uint8_t NodeFree = 'G';

// Options of appendLine, insertFirstLine and replaceLine.
enum LineOptions : unsigned {
  LineCString = 0x01,    // the text is a C string
  LinePairs = 0x02,      // the source is character/attribute pairs: every second byte is taken
  LineStrLength = 0x08,  // with LineCString: the length is the string's
  LineCentre = 0x10,     // centre the string in the given length
  LineKeepNul = 0x20,    // the terminating NUL is stored as part of the line
};

// Options of readLine.
enum ReadOptions : unsigned {
  ReadPairs = 0x02,       // character/attribute pairs (70h inside the mark, 07h elsewhere)
  ReadSecondWord = 0x04,  // skip the first word and the spaces after it
  ReadTerminate = 0x08,   // end with a NUL
};

// Bits of listFlags.
enum ListFlagBits : uint16_t {
  ListModified = 0x01,
  ListMovedOut = 0x10,
};

// Bits of markFlags that mean a block is marked.
constexpr uint16_t kMarkedBits = 0x23;

// The line-attribute bit that forEachTagged looks at.
constexpr uint8_t LineTagged = 0x01;

struct TextList {
  char name[80];
  uint16_t firstNode, lastNode;
  uint8_t* arena;
  uint16_t lineCount;
  uint16_t freeNodeCount;
  int32_t usedBytes;  // sum of (length + 2) over the lines
  int32_t freeBytes;  // sum of the free nodes' lengths
  uint16_t largestFree;
  uint16_t freeHead, freeTail;
  uint16_t currentNode;
  const char* currentText;
  uint16_t currentLength;
  uint8_t currentState;
  uint8_t currentAttributes;
  uint16_t currentLine;
  uint16_t arenaSize;
  uint16_t markFlags;
  int16_t markStartLine, markStartColumn, markEndLine, markEndColumn;
  int16_t cursorColumn, viewOffset;
  uint16_t listFlags;
  uint16_t swapHandle;
  MovedBlock moved;  // where the arena is while ListMovedOut is set
};

// ---- Lifetime ----
// The arena size is rounded up to even; null when it is below 10 bytes or there is no memory.
TextList* createTextList(unsigned arenaSize, const char* name);
void destroyTextList(TextList*& list);
void clearTextList(TextList* list);

// ---- Moves ----
bool firstLine(TextList* list);
bool nextLine(TextList* list);
bool previousLine(TextList* list);
bool lastLine(TextList* list);
// Clamps n to 1..lineCount (0 counts as 1); false for an empty list.
bool gotoLine(TextList* list, unsigned n);

// ---- Changes (0 when no node of the needed size is free, the list is unchanged then) ----
int appendLine(TextList* list, const char* text, int length, unsigned options);
int insertFirstLine(TextList* list, const char* text, int length, unsigned options);
int replaceLine(TextList* list, const char* text, int length, unsigned options);
int deleteLine(TextList* list);
// Appends to `body` the lines after the current line of `text` that begin with a blank (the
// item or section below a header line), without that blank and, with `stripLeading`, without
// any leading blanks; the current line is left on the first line after them. False when `body`
// has no room.
bool copyIndentedLines(TextList* text, TextList* body, bool stripLeading);
// True when a line of `length` bytes can be stored now, compacting the free chain if needed.
bool roomFor(TextList* list, unsigned length);
// Rebuilds the free chain from the arena: adjacent free nodes become one.
void compactTextList(TextList* list);

// ---- Reading ----
int readLine(TextList* list, char* buffer, int count, int fromColumn, unsigned options);
// As readLine with ReadPairs, using a window's normal and highlight attributes.
int readLineCells(TextList* list, uint8_t* cells, int count, int fromColumn, unsigned options,
                  uint8_t normal, uint8_t highlight);

// ---- Mark, attributes, flags ----
void setMark(TextList* list, int startLine, int endLine, int startColumn, int endColumn);
void clearMark(TextList* list);
bool lineInMark(TextList* list);
void setLineAttributes(TextList* list, uint8_t bits, bool on);
void setListFlags(TextList* list, uint16_t bits, bool on);
void upperCaseLine(TextList* list);
void lowerCaseLine(TextList* list);

// ---- Find, sort, wrap ----
enum FindOptions : unsigned {
  FindEquals = 0x01,
  FindNoCase = 0x02,
  FindFromFirst = 0x04,
  FindStartsWith = 0x08,
  FindNoLeadingBlank = 0x10,
  FindOrAfter = 0x20,      // also a line that sorts after the key; not found: the last line
  FindLowerStart = 0x40,
  FindWholeWord = 0x80,    // with FindStartsWith: the key is followed by a space or the end
  FindCaseBits = 0x100,
  FindSkipAngle = 0x200,
  FindBackward = 0x400,
  FindPlainAttrs = 0x800,  // attributes without bits 3 and 6
  FindCasePerLine = 0x1000,
};
unsigned findLine(TextList* list, const char* key, unsigned options);

// The comparison sortLines uses: negative, 0 or positive as line a sorts before, with or after b.
using LineCompare = int (*)(const uint8_t* a, uint16_t lengthA, uint8_t attributesA,
                            const uint8_t* b, uint16_t lengthB, uint8_t attributesB, unsigned options);
// The comparison installed for sorting; byte order when none is installed.
void setSortCompare(LineCompare compare);
bool sortLines(TextList* list, unsigned options);

bool wrapLine(TextList* list, int column);

// Calls back for every tagged line in order, adding up the answers and stopping at a 0; without a
// callback, the number of tagged lines. The current line is kept.
using TaggedCallback = int (*)(TextList* list, void* argument);
int forEachTagged(TextList* list, TaggedCallback callback, void* argument);

// ---- Files and backing storage ----
// Option 2: only the marked lines (the modified bit is then kept).
bool saveTextList(TextList* list, unsigned options);
// Appends the lines of a text file (CR LF, LF or CR ends a line; longer lines are cut into
// pieces of 4095). False when the file cannot be read or a line does not fit; the lines read
// so far stay.
bool loadTextList(TextList* list, const char* path);
// Appends the lines of a text file and one empty line. Lines read plus 1, or -1 the file cannot
// be opened or read, -2 a line does not fit, -3 no memory, -4 a line was longer than 4095 (it is
// cut). A list that was unmodified stays so.
int loadTextFile(TextList* list, const char* path);

// The printer's direct output: sends count bytes, gives the port status (0 ready, 1 paper out,
// 2 not selected, 3 error) and the count sent.
using TextPrinterSend = int (*)(const void* bytes, uint32_t count, uint32_t& sent);
// Sends the lines (option 2: the marked lines), each with CR LF, through `send`. 0 when all
// went, the port status at the first printer failure (a short count is 2), -1 when the user
// stopped it with Esc or Ctrl-C.
int printTextList(TextList* list, unsigned options, TextPrinterSend send);
bool moveOutTextList(TextList* list);
bool moveInTextList(TextList* list);
