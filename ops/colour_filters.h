// Colour filters: each colour plane scaled by a percentage, like a photographic filter that
// passes only part of each primary. "Filter" uses its own three parameters; "Filters" applies
// a line of the filter list, a text file beside the program, or opens that list for editing.
#pragma once
#include <cstdint>

#include "core/command_entry.h"
#include "store/image.h"

struct TextList;

// Size of the filter list's arena; only the first FilterLineRead characters of a line count.
constexpr unsigned FilterListSize = 5000;
constexpr int FilterLineRead = 49;
constexpr int FilterEditLineLength = 60;

// Scales plane 0 by r, 1 by g and 2 by b percent (t[i] = trunc(i x p / 100.0)); a plane at 100
// is not touched, the overlay never. Colour and ColourOverlay only; false, with nothing
// changed, for another type or a percentage outside 0..100.
bool scalePlanes(Image* image, int r, int g, int b);

// The three numbers at the start of a filter line: each time, spaces skipped, a signed decimal
// number (0 when there is none), then on to the next space or the end.
void readFilterNumbers(const char* text, int numbers[3]);

// Loads the filter list file into a new list, creating the file (empty) when there is none.
// Null after its message box when the list cannot be had.
TextList* loadFilterList();

// What the layers above lend the filter commands; the core and the toolkit install them.
struct FilterListHooks {
  // The program's directory and base name; the list is this + ".ftr".
  const char* (*programPath)() = nullptr;
  // The list chooser: the chosen line (1-based) or 0. Missing: the chooser's failure.
  int (*chooseFromList)(TextList* list, int row, int column, uint32_t viewFlags) = nullptr;
  // The editor frame: 1 when closed with "OK", else 0. Missing: the frame's failure.
  int (*editInFrame)(TextList* list, const char* helpTopic, int x, int y, int width, int height,
                     int maxLineLength, unsigned flags) = nullptr;
};
extern FilterListHooks filterListHooks;

int16_t filterCommand(CommandEntry& entry, int source);
int16_t filtersCommand(CommandEntry& entry, int source);
