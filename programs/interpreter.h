// The program interpreter: replays the command lines of one program of the process file,
// calling each command's handler directly with source 0. The command table and the board belong
// to the application core above this folder; the core reaches them in through InterpreterHooks.
#pragma once
#include <cstdint>

#include "core/command_entry.h"
#include "programs/process_file.h"

struct TextList;

// What the layers above provide; a null member skips its step (a null `find` finds nothing).
struct InterpreterHooks {
  // The first row whose name equals `name` without regard to case and whose handler is set.
  CommandEntry* (*find)(const char* name) = nullptr;
  // DialogFirst rows: the settings write-through of the row (its parameters are already stored).
  void (*applySettings)(CommandEntry& row) = nullptr;
  // Whether a screen point lies on the menu bar (a click there stops the program).
  bool (*onMenuBar)(int x, int y) = nullptr;
  // Before a handler: the current image's window rectangle is taken afresh.
  void (*beforeRun)() = nullptr;
  // After every handler: the current image becomes the first entry of the image list.
  void (*afterRun)() = nullptr;
  // A result of 1 or more: the redisplay it asks for.
  void (*redisplay)(const CommandEntry& entry, int16_t result) = nullptr;
  // After every line that ran: the availability refresh.
  void (*refreshAvailability)() = nullptr;
};
extern InterpreterHooks interpreterHooks;

// The built-in program matrix serves n up to this; a larger one gets its own buffer.
constexpr int ProgramMatrixSize = 21;
constexpr unsigned ProgramTextSize = 2000;

// The text block of a TextArgument command, for that command's call only; null otherwise.
extern TextList* programText;

enum ProgramStop : int16_t {
  StopProgramEnd = 0,     // the next program's name line, or the end of the file
  StopEscape = 1,         // Esc, also during a command
  StopMenuClick = 2,      // a click on the menu bar
  StopInvalidParameter = 3,
  StopNoMemory = 4,       // no buffer for a matrix, or the process file could not come back
};

// What the last run did, for batch mode's exit status.
struct ProgramRunReport {
  int linesRun = 0;       // handlers called
  int linesRefused = 0;   // unknown names, refused rows, failed checks, lost text blocks
  int linesFailed = 0;    // handlers that left an error code
  ProgramStop stop = StopProgramEnd;
};
extern ProgramRunReport lastProgramRun;

// Runs the program whose lines follow the cursor of the process file's list. Returns false,
// as every stop is the end of the run.
bool runProgram(TextList* processFile);

// One command line split: the first word, the text argument (the rest, trimmed) and the first
// four words after the name as decimal numbers (0 for a word that is no number or is missing,
// clamped to 16 bits). A line with a text argument but no number among those words (" Save
// out.jpg", as recording writes it) keeps the row's stored parameters when it is replayed.
struct ProgramLine {
  char name[ProgramLineLength + 1] = {};
  char argument[ProgramLineLength + 1] = {};
  int16_t params[CommandParamCount] = {};
  bool hasNumber = false;  // some word of the four begins as a decimal number
  bool keepsStored() const { return argument[0] && !hasNumber; }
};
void splitProgramLine(const char* text, ProgramLine& out);
