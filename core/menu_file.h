// The menu file: a text file of named sections (a header line with type markers, then indented
// body lines) held in one text list that lives in XMS/EMS between uses. The parameter dialogs
// read their sections from it; the help file is written in the same section form.
#pragma once
#include <cstdint>
#include <string>

struct TextList;

constexpr unsigned MenuTextSize = 16000;   // the arena of the whole menu file
constexpr unsigned SectionTextSize = 1000;  // the arena of one dialog section
constexpr int SectionTitleSize = 80;

// The loaded menu file, or null.
extern TextList* menuText;

// Reads the file into a new menu text (replacing an earlier one); false when it is missing,
// unreadable or does not fit, and no menu text is kept then.
bool loadMenuFile(const std::string& path);
void freeMenuFile();
// The menu text goes to extended or expanded memory while idle and comes back for every dialog.
// Both answer true when the text is already where it is asked to be.
bool menuTextIn();
bool menuTextOut();

// Section type markers, looked for in this order: "/m", "/i", "/w", "/u".
enum SectionType : char {
  SectionNone = 0,
  SectionPickList = 'm',
  SectionIndirect = 'i',
  SectionWindow = 'w',
  SectionAction = 'u',
};

struct MenuSection {
  char title[SectionTitleSize] = {};  // the header without its markers, trailing blanks removed
  char type = SectionNone;
  bool stripLeading = false;  // "/l": leading blanks of the body lines are removed
  bool noIndex = false;       // "/ni"
  bool noContents = false;    // "/nc"
  TextList* body = nullptr;   // owned; freeSection gives it back
};

// Reads the markers of a header line: the type, the options and the title. False (type None)
// when no type marker is present.
bool parseSectionHeader(const char* line, int length, MenuSection& section);

// The 1-based line of the header of section `name`: a line that starts, in its first column,
// with the name followed by a blank or the end of the line (case counts). 0 when there is none.
unsigned findSection(TextList* text, const char* name);

enum ExtractResult : int {
  SectionFound = 0,
  SectionMissing = 1,   // no header with that name
  SectionNoMarker = 2,  // a header without a type marker
  SectionNoMemory = 3,  // the body did not fit, or no memory for its list
};
// Copies the title, type, options and body of section `name` into `section` (a new text list
// of `arenaSize` bytes). Body lines lose their first character; the first line that is neither
// empty nor starts with a blank ends the body. On failure nothing is kept.
int extractSection(TextList* text, const char* name, MenuSection& section,
                   unsigned arenaSize = SectionTextSize);
void freeSection(MenuSection& section);
