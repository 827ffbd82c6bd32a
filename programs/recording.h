// Recording programs and the "Program" command: the recording list that collects the command
// lines while the user works, storing it as a new program at the top of the process file,
// editing the process file in the editor frame, and choosing a program to run.
#pragma once
#include <cstdint>
#include <string>

#include "core/command_entry.h"

struct TextList;

constexpr unsigned RecordingListSize = 8000;

// The process file: programPath + ".pro", set by the core before the first use.
extern std::string processFilePath;
// Whether a program is being recorded: the core's recordingOn, reached through this pointer.
extern bool* recordingFlag;
// The line of the process file of the program chosen last (1 after a program was stored).
extern unsigned currentProgramLine;
// The lines recorded so far, kept until they are stored; null when none.
extern TextList* recordingList;

// The recording hook of command execution: " Name" and the four parameters, each after a blank
// (" Contrast  20 0 0 0").
void recordCommand(const CommandEntry& entry);
// Any other line (Load and Save write " Load " and the path).
void recordProgramLine(const char* line);

// "Program": with the right button its first parameter says 0 edit, 1 start recording, 2 stop
// and store; otherwise the program chooser, then the chosen program runs.
int16_t programCommand(CommandEntry& entry, int source);

// The window the process file is edited in, by the screen width: x, y, width, height in pixels.
void programEditWindow(int screenWidth, int& x, int& y, int& width, int& height);
