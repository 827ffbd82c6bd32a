// One row of the command table and the codes shared by the table, command execution, the
// program interpreter and every handler. Header-only, so the image operations can include it
// without linking against the application core.
#pragma once
#include <cstdint>

struct CommandEntry;

// A handler receives its own row (parameters in params, text argument in argText) and the
// source of the call; it returns a HandlerResult. A row with a null handler (a heading, or a
// command whose handler is not there) is refused silently by execution: nothing runs, result 0.
using CommandHandler = int16_t (*)(CommandEntry& entry, int source);

constexpr int CommandNameSize = 20;  // 19 characters and the terminator
constexpr int CommandParamCount = 4;

struct CommandEntry {
  CommandHandler handler = nullptr;
  char name[CommandNameSize] = {};
  uint16_t menuFlags = 0;
  uint16_t execFlags = 0;
  int16_t group = 0;
  int16_t params[CommandParamCount] = {};  // parameter 1 is params[0]
  const char* argText = nullptr;            // a program line's text argument; null from the menu
};

// Who called the handler.
enum CommandSource : int {
  SourceReplay = 0,  // a program line
  SourceLeft = 1,    // left mouse button
  SourceRight = 2,   // right mouse button
};

// What the board has to redisplay after a handler.
enum HandlerResult : int16_t {
  NothingChanged = 0,     // also failure and cancel
  PixelsChanged = 1,      // the current image's pixels
  SizeChanged = 2,        // its size or position: the board is laid out again
  BoardRedrawn = 4,       // the handler redrew the board itself; only the overlays follow
  InvalidParameter = -1,  // replayed commands only
};

// Menu and availability bits, the low half of a row's registered flag value.
enum MenuFlags : uint16_t {
  BusyCursor = 0x0001,
  NotInPrograms = 0x0002,
  HasDialog = 0x0004,
  NotForOverlay = 0x0008,
  NeedsSecondImage = 0x0020,
  MatrixArgument = 0x0040,  // a program line is followed by an n x n matrix, n = parameter 1
  ParamsPersist = 0x0200,   // parameters kept in the configuration file
  TextArgument = 0x0800,    // a program line is followed by indented text lines
  GroupHeading = 0x1000,
  NeedsImage = 0x8000,
};

// Execution bits, the high half of the registered flag value.
enum ExecFlags : uint16_t {
  NotWithMask = 0x0001,
  NotRecorded = 0x0002,
  NotForGrey = 0x0004,
  NotForColour = 0x0008,
  NoUndoCopy = 0x0010,
  Unavailable = 0x0020,  // state, recomputed by the availability refresh
  IgnoresMask = 0x0040,
  OwnDialog = 0x0080,
  ZoomOneOnly = 0x0100,
  DialogFirst = 0x0200,
  NoStoreButton = 0x2000,
  AllowsFFT = 0x8000,
};

// Menu groups: a heading and the commands of its drop-down list share the number. Group 0 has
// no heading; its commands are reached only through programs.
enum CommandGroup : int16_t {
  GroupNone = 0,
  GroupEnhancing = 1,
  GroupShaping = 2,
  GroupDrawing = 3,
  GroupHistogram = 5,
  GroupFile = 7,
  GroupColour = 9,
  GroupImprinting = 10,
  GroupMasking = 11,
};
