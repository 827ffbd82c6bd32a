// Colour filters: one 256-entry table per plane that is not passed whole, and the filter list,
// a text file of lines "red green blue description" read into a fresh list for each use.
#include "ops/colour_filters.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "ops/framework.h"
#include "ops/op_context.h"
#include "ops/point_ops.h"
#include "platform/dos_files.h"
#include "platform/machine.h"
#include "ui/message_box.h"
#include "ui/text_list.h"

FilterListHooks filterListHooks;

namespace {

bool colourImage(const Image* image) {
  return image != nullptr && (image->type == Colour || image->type == ColourOverlay);
}

bool percentage(int p) { return p >= 0 && p <= 100; }

void message(const char* title, const char* line1, const char* line2) {
  const char* lines[] = {line1, line2, nullptr};
  messageBox(title, lines, okButtons, 0, 0);
}

std::string filterListPath() {
  const char* base = filterListHooks.programPath ? filterListHooks.programPath() : nullptr;
  return std::string(base ? base : "vmorph") + ".ftr";
}

// Results of loadTextFile.
enum LoadResult : int {
  CannotOpen = -1,
  LineDoesNotFit = -2,
  NoMemory = -3,
  LineCut = -4,
};

// The list chooser and the editor frame, both at the first line, or their failure when they are
// not there.
int chooseLine(TextList* list) {
  firstLine(list);
  if (filterListHooks.chooseFromList) return filterListHooks.chooseFromList(list, 9, 35, 0);
  message("Menu", "No memory for", "menu");
  return 0;
}

int editList(TextList* list) {
  firstLine(list);
  if (filterListHooks.editInFrame)
    return filterListHooks.editInFrame(list, "no-help", 100, 100, 400, 300, FilterEditLineLength, 0);
  message("Edit", "No memory", "for window");
  return 0;
}

// Gives the list the path as its name and saves it; false when the path does not fit the name.
bool saveAs(TextList* list, const std::string& path) {
  if (path.size() >= sizeof list->name) return false;
  std::snprintf(list->name, sizeof list->name, "%s", path.c_str());
  return saveTextList(list, 0);
}

}  // namespace

bool scalePlanes(Image* image, int r, int g, int b) {
  if (!colourImage(image) || !percentage(r) || !percentage(g) || !percentage(b)) return false;
  const int percents[3] = {r, g, b};
  bool ok = true;
  for (int plane = 0; plane < 3; ++plane) {
    const int p = percents[plane];
    if (p == 100) continue;
    ToneLut lut;
    for (int i = 0; i < 256; ++i) lut[i] = uint8_t(i * p / 100.0);
    ok = applyPlaneLut(image, lut, plane) && ok;
  }
  return ok;
}

void readFilterNumbers(const char* text, int numbers[3]) {
  const char* p = text;
  for (int k = 0; k < 3; ++k) {
    while (*p == ' ') ++p;
    bool negative = false;
    const char* q = p;
    if (*q == '+' || *q == '-') negative = *q++ == '-';
    int32_t value = 0;
    // Past 5 digits the number is out of every range anyway; it stops growing there.
    for (; *q >= '0' && *q <= '9'; ++q) value = std::min<int32_t>(value * 10 + (*q - '0'), 99999);
    numbers[k] = int(negative ? -value : value);
    while (*p && *p != ' ') ++p;
  }
}

TextList* loadFilterList() {
  TextList* list = createTextList(FilterListSize, "filter list");
  if (list == nullptr) {
    message("Filter", "No memory for", "filter list");
    return nullptr;
  }
  const std::string path = filterListPath();
  const int result = loadTextFile(list, path.c_str());
  if (result >= 0) return list;
  if (result == CannotOpen) {
    // A missing list is created empty, without a word; one that is there but could not be
    // read is not written over.
    if (!pc::machine().dos().exists(path)) saveAs(list, path);
    return list;
  }
  if (result == LineDoesNotFit) {
    message("Filter", "file too large", "Only part loaded");
    return list;
  }
  destroyTextList(list);
  message("Filter", "process file", "corrupt");
  return nullptr;
}

int16_t filterCommand(CommandEntry& entry, int source) {
  const int r = entry.params[0], g = entry.params[1], b = entry.params[2];
  if (!percentage(r) || !percentage(g) || !percentage(b)) return rejectParameter(source);
  if (!colourImage(currentImage)) return NothingChanged;
  scalePlanes(currentImage, r, g, b);
  return PixelsChanged;
}

int16_t filtersCommand(CommandEntry&, int source) {
  TextList* list = loadFilterList();
  if (list == nullptr) return NothingChanged;
  if (source == SourceRight) {
    std::snprintf(list->name, sizeof list->name, "Edit filter list");
    if (editList(list) && (list->listFlags & ListModified)) {
      // The empty line the loader put at the end is not part of the text: saved, it would make
      // the file one blank line longer at every edit.
      if (lastLine(list) && list->currentLength == 0) deleteLine(list);
      if (!saveAs(list, filterListPath())) message("Filter", "Filter list", "not saved");
    }
    destroyTextList(list);
    return NothingChanged;
  }
  // The loader always appends an empty line, so fewer than two lines is an empty file.
  if (list->lineCount < 2) {
    destroyTextList(list);
    message("Filter", "Empty file - use", "right button to edit");
    return NothingChanged;
  }
  std::snprintf(list->name, sizeof list->name, "Choose filter");
  const int chosen = chooseLine(list);
  if (chosen <= 0) {
    destroyTextList(list);
    return NothingChanged;
  }
  gotoLine(list, unsigned(chosen));
  char text[FilterLineRead + 1];
  const int n = readLine(list, text, FilterLineRead, 0, ReadTerminate);
  text[n] = '\0';
  int numbers[3];
  readFilterNumbers(text, numbers);
  destroyTextList(list);
  // A line out of range changes nothing but still counts as applied.
  scalePlanes(currentImage, numbers[0], numbers[1], numbers[2]);
  return PixelsChanged;
}
