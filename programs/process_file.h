// The process file: every stored program, one after another, in one text list. A program is
// its name line (first character not a blank) and the lines after it that begin with a blank.
#pragma once

struct TextList;

constexpr unsigned ProcessFileSize = 2000;  // the list's arena, overhead included
constexpr int ProgramLineLength = 49;       // characters of a line that are read
constexpr int ProgramNameLength = 25;

// Reads the file at `path` into a new list of ProcessFileSize bytes with its cursor on the first
// line. On failure (no file, unreadable, too large) shows "Process" / "Error loading process
// file" / the path and returns null.
TextList* loadProcessFile(const char* path);

// Whether the current line is a program's name line.
bool isProgramNameLine(TextList* list);

// Puts the cursor on the name line of the program called `name` (trailing blanks and case do not
// count), or of the first program when `name` is null or empty. False, cursor unchanged, when
// there is none.
bool findProgram(TextList* list, const char* name);
