// The "Load" and "Save" commands and the actions the file selector runs for them when the user
// confirms: images from files onto the board and into the image list, the current image into
// a file of the chosen format, the program lines they add while a program is recorded.
#pragma once
#include <cstdint>

#include "core/command_entry.h"

struct TextList;

int16_t loadCommand(CommandEntry& entry, int source);
int16_t saveCommand(CommandEntry& entry, int source);

// The file selector's actions: every tagged file of the listing loaded (1), or the current
// image written under the typed name in the chosen format (1 on success, 0 otherwise).
int loadCallback(CommandEntry& settings, TextList* listing, char* nameBuffer, char* workingPath, unsigned flags);
int saveCallback(CommandEntry& settings, TextList* listing, char* nameBuffer, char* workingPath, unsigned flags);

// Appends one line to the program being recorded; installed by the program recorder (null: the
// line is dropped). Called only while recordingOn is set.
extern void (*programLineHook)(const char* line);
