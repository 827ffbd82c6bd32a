// The command table: every menu-bar heading and every command, registered once at desktop
// set-up in the order of the menu bar and its drop-down lists. Names are the keys of the menu
// file, the configuration file and programs.
#pragma once
#include <cstdint>

#include "core/command_entry.h"

constexpr int MaxCommands = 125;

struct CommandTable {
  CommandEntry rows[MaxCommands];
  int16_t commandCount = 0;
};

extern CommandTable commandTable;

// Appends a row: the name is cut to 19 characters, params and argText start cleared.
// Returns false, changing nothing, when the table already holds MaxCommands rows.
bool registerCommand(CommandHandler handler, const char* name, int16_t group, uint16_t menuFlags,
                     uint16_t execFlags, CommandTable& table = commandTable);

// Empties the table and registers the eight headings and the 85 commands, each with its
// handler from commandHandlers. Also sets the board outline colour to 255.
void registerAllCommands(CommandTable& table = commandTable);

// Exact name, as the menu file, the configuration file and the dialogs use it; null if none.
CommandEntry* findCommand(const char* name, CommandTable& table = commandTable);

// A program's name: case does not matter, and the first row with that name and a handler wins.
CommandEntry* findProgramCommand(const char* name, CommandTable& table = commandTable);

// Names to handler functions; a command missing here, or bound to null, is registered with a
// null handler and does nothing when run.
struct HandlerBinding {
  const char* name;
  CommandHandler handler;
};
extern const HandlerBinding commandHandlers[];
extern const int commandHandlerCount;

// The handler bound to an exact name, or null.
CommandHandler findHandler(const char* name);
