// The menu file: loading it into its text list, moving that list out and in, finding a section
// by name and copying a section's header markers and body into a text list of its own.
#include "core/menu_file.h"

#include <cstring>
#include <string>
#include <unordered_map>

#include "core/menu_bar.h"
#include "ui/text_list.h"

TextList* menuText = nullptr;

namespace {

// The first line of the menu text that each header-like beginning is found on. A section's
// header is the first line that starts with its name followed by a space or the line's end;
// start-up looks up every command's section (its start values and ranges), and a scan from the
// top for each would read the file once per command. Only lines that do not start with a space
// are indexed: a name that does not start with one cannot be found on the others. The menu text
// is never edited, only moved out and in, so the index lives as long as the text.
struct SectionIndex {
  const TextList* list = nullptr;
  unsigned lines = 0;
  std::unordered_map<std::string, unsigned> first;
};
SectionIndex sectionIndex;

void indexSections(TextList* text) {
  sectionIndex = SectionIndex{};
  const unsigned was = text->currentLine;
  for (bool more = firstLine(text); more; more = nextLine(text)) {
    const char* t = text->currentText;
    const int length = text->currentLength;
    if (length == 0 || t[0] == ' ') continue;
    for (int i = 1; i <= length; ++i)
      if (i == length || t[i] == ' ') sectionIndex.first.emplace(std::string(t, size_t(i)), text->currentLine);
  }
  gotoLine(text, was);
  sectionIndex.list = text;
  sectionIndex.lines = text->lineCount;
}

}  // namespace

bool loadMenuFile(const std::string& path) {
  freeMenuFile();
  TextList* list = createTextList(MenuTextSize, path.c_str());
  if (!list) return false;
  if (!loadTextList(list, path.c_str()) || list->lineCount == 0) {
    destroyTextList(list);
    return false;
  }
  menuText = list;
  // The menu file is the one thing the menu bar and the dialogs need: from here on the desktop
  // builds its bar and opens its dialogs through them.
  installMenuHooks();
  return true;
}

void freeMenuFile() {
  sectionIndex = SectionIndex{};
  if (!menuText) return;
  // A list that is moved out gives its storage back only once it is in again.
  if (menuText->listFlags & ListMovedOut) moveInTextList(menuText);
  destroyTextList(menuText);
}

bool menuTextIn() {
  if (!menuText) return false;
  if (!(menuText->listFlags & ListMovedOut)) return true;
  return moveInTextList(menuText);
}

bool menuTextOut() {
  if (!menuText) return false;
  if (menuText->listFlags & ListMovedOut) return true;
  return moveOutTextList(menuText);
}

namespace {

// Removes every occurrence of `marker` from the header text; true when one was there.
bool takeMarker(char* text, const char* marker) {
  size_t n = std::strlen(marker);
  bool found = false;
  for (char* at = std::strstr(text, marker); at; at = std::strstr(text, marker)) {
    std::memmove(at, at + n, std::strlen(at + n) + 1);
    found = true;
  }
  return found;
}

}  // namespace

bool parseSectionHeader(const char* line, int length, MenuSection& section) {
  char text[SectionTitleSize * 2] = {};
  if (length < 0) length = 0;
  if (length > int(sizeof text) - 1) length = int(sizeof text) - 1;
  std::memcpy(text, line, size_t(length));
  section.type = SectionNone;
  // The first type marker in this order counts; the others are still taken out of the title.
  static const char* const typeMarkers[] = {"/m", "/i", "/w", "/u"};
  for (const char* marker : typeMarkers)
    if (takeMarker(text, marker) && section.type == SectionNone) section.type = marker[1];
  section.noIndex = takeMarker(text, "/ni");
  section.noContents = takeMarker(text, "/nc");
  section.stripLeading = takeMarker(text, "/l");
  size_t end = std::strlen(text);
  while (end > 0 && text[end - 1] == ' ') --end;
  if (end > SectionTitleSize - 1) end = SectionTitleSize - 1;
  std::memcpy(section.title, text, end);
  section.title[end] = 0;
  return section.type != SectionNone;
}

unsigned findSection(TextList* text, const char* name) {
  if (!text || !name || !*name || (text->listFlags & ListMovedOut)) return 0;
  if (text != menuText || name[0] == ' ' || std::strlen(name) >= kMaxLineLength)
    return findLine(text, name, FindFromFirst | FindStartsWith | FindWholeWord);
  if (sectionIndex.list != text || sectionIndex.lines != text->lineCount) indexSections(text);
  auto found = sectionIndex.first.find(name);
  if (found == sectionIndex.first.end()) return 0;
  gotoLine(text, found->second);  // where a search leaves the list
  return found->second;
}

int extractSection(TextList* text, const char* name, MenuSection& section, unsigned arenaSize) {
  section = MenuSection{};
  unsigned header = findSection(text, name);
  if (!header) return SectionMissing;
  gotoLine(text, header);
  if (!parseSectionHeader(text->currentText, text->currentLength, section)) {
    section = MenuSection{};
    return SectionNoMarker;
  }
  section.body = createTextList(arenaSize, name);
  if (!section.body) {
    section = MenuSection{};
    return SectionNoMemory;
  }
  if (!copyIndentedLines(text, section.body, section.stripLeading)) {
    freeSection(section);
    return SectionNoMemory;
  }
  return SectionFound;
}

void freeSection(MenuSection& section) {
  if (section.body) destroyTextList(section.body);
  section = MenuSection{};
}
