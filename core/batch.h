// Batch mode: a headless run that replays one program of a process file through the program
// interpreter, as a replay from the menu would, and ends with a status for the shell. Also the
// installation of the interpreter's hooks into the command table and the board.
#pragma once

// Connects the interpreter to the command table, the settings, the board and the image list.
void installInterpreterHooks();

// Exit statuses of a batch run.
enum BatchStatus : int {
  BatchDone = 0,    // every line ran and no error was shown
  BatchFailed = 1,  // a line was refused, a command failed or an error was shown
  BatchUsage = 2,   // no such process file, or no such program in it
};

// After the desktop is set up: loads the process file at `path` (a DOS path, or a host path
// when it holds a "/"), picks the program called `name` (the first when empty), runs it.
int runBatch(const char* path, const char* name);

// The whole batch run after the display start: console messages, no configuration writing,
// the desktop and the start image, runBatch with the host options' file and program, then the
// tear-down and the end of the process with the run's status.
[[noreturn]] void batchMode(const char* imagePath);
