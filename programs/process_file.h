// The process file: every stored program, one after another, in one text list. A program is
// its name line (first character not a blank) and the lines after it that begin with a blank.
#pragma once

struct TextList;

constexpr unsigned ProcessFileSize = 2000;  // the smallest arena of the list, overhead included
constexpr int ProgramLineLength = 4095;     // a line is read whole: the longest a list stores
constexpr int ProgramNameLength = 25;

// Reads the file at `path` into a new list sized from the file (at least ProcessFileSize bytes,
// with `spare` bytes to grow by, up to the largest list) with its cursor on the first line and
// the modified bit clear. On failure (no file, unreadable, larger than the largest list, a line
// over 4095 characters, NUL bytes: no text) shows "Process" / "Error loading process file" / the
// path and returns null.
TextList* loadProcessFile(const char* path, unsigned spare = 0);

// Whether the current line is a program's name line.
bool isProgramNameLine(TextList* list);

// Puts the cursor on the name line of the program called `name` (trailing blanks and case do not
// count), or of the first program when `name` is null or empty. False, cursor unchanged, when
// there is none.
bool findProgram(TextList* list, const char* name);
