// The File-menu commands that manage the images of the board and end the program: "Undo",
// "Restart", "Copy", "Drop" and "Quit". The image list itself is in core/image_list.h.
#pragma once
#include <cstdint>

#include "core/command_entry.h"

int16_t undoCommand(CommandEntry& entry, int source);
int16_t restartCommand(CommandEntry& entry, int source);
int16_t copyCommand(CommandEntry& entry, int source);
int16_t dropCommand(CommandEntry& entry, int source);
int16_t quitCommand(CommandEntry& entry, int source);

// Images that other parts own and Quit must free first (the focus brush, the screen grab), and
// the help text; null skips.
extern void (*freeQuitImagesHook)();
extern void (*freeHelpTextHook)();

// Quit after its question: frees every image, writes the configuration, restores the standard
// palette, frees the help and menu texts and the windows, resets the mouse and puts the text
// mode back. Everything but the end of the process.
void tearDownProgram();

// Puts the configuration reader into the desktop set-up and the system information window
// behind the title field. Called by the desktop set-up itself, before it reads the file.
void installFileCommandHooks();
