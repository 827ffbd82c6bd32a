// The command table and its registration. The rows below are the whole menu bar: the eight
// headings, then every command in drop-down order; group 0 commands run only from programs.
#include "core/command_table.h"

#include <cstring>

#include "core/board_state.h"

CommandTable commandTable;
// Owned by the board once it exists; registration is where it gets its first value.
uint8_t outlineColour = 0;

namespace {

struct CommandRow {
  const char* name;
  int16_t group;
  uint32_t flags;  // execution bits in the high half, menu bits in the low half
};

// Flag bits that no rule reads are kept as registered.
constexpr CommandRow commandRows[] = {
    {"File",             GroupFile,       0x00001010},  // 0
    {"Enhancing",        GroupEnhancing,  0x00001010},  // 1
    {"Masking",          GroupMasking,    0x00001010},  // 2
    {"Drawing",          GroupDrawing,    0x00001010},  // 3
    {"Shaping",          GroupShaping,    0x00001010},  // 4
    {"Imprinting",       GroupImprinting, 0x00001010},  // 5
    {"Histogram",        GroupHistogram,  0x00001010},  // 6
    {"Colour",           GroupColour,     0x00001010},  // 7
    {"Undo",             GroupFile,       0x80500284},  // 8
    {"Restart",          GroupFile,       0x80508000},  // 9
    {"Copy",             GroupFile,       0x90508205},  // 10
    {"Save",             GroupFile,       0x00528204},  // 11
    {"Load",             GroupFile,       0x80520080},  // 12
    {"Print",            GroupFile,       0x10508204},  // 13
    {"HP-Scanjet",       GroupFile,       0x90520282},  // 14
    {"Program",          GroupFile,       0x90420006},  // 15
    {"Drop",             GroupFile,       0x80408204},  // 16
    {"Zoom",             GroupFile,       0xB2500200},  // 17
    {"Set-up",           GroupFile,       0xB2500200},  // 18
    {"Layout",           GroupFile,       0xA2500200},  // 19
    {"Screen-save",      GroupFile,       0x90500204},  // 20
    {"Images",           GroupFile,       0x90500002},  // 21
    {"To-back",          GroupFile,       0x90500020},  // 22
    {"Quit",             GroupFile,       0x80500002},  // 23
    {"Negative",         GroupEnhancing,  0x08008001},  // 24
    {"Contrast",         GroupEnhancing,  0x08008605},  // 25
    {"Equalize",         GroupEnhancing,  0x08008205},  // 26
    {"Quantize",         GroupEnhancing,  0x08008205},  // 27
    {"Smooth",           GroupEnhancing,  0x08008205},  // 28
    {"Undot",            GroupEnhancing,  0x08028201},  // 29
    {"Sharpen",          GroupEnhancing,  0x08008205},  // 30
    {"Brighten",         GroupEnhancing,  0x08008605},  // 31
    {"Spiff",            GroupEnhancing,  0x08008001},  // 32
    {"Unspike",          GroupEnhancing,  0x08008605},  // 33
    {"Emboss",           GroupEnhancing,  0x08008009},  // 34
    {"Solarize",         GroupEnhancing,  0x08008001},  // 35
    {"Opening",          GroupEnhancing,  0x08008205},  // 36
    {"Mask",             GroupMasking,    0x90508206},  // 37
    {"Threshold",        GroupMasking,    0x08008204},  // 38
    {"Grid",             GroupMasking,    0x90500204},  // 39
    {"Edge",             GroupDrawing,    0x08008205},  // 40
    {"Thin",             GroupDrawing,    0x08008205},  // 41
    {"Border",           GroupDrawing,    0x1001860D},  // 42
    {"Fill",             GroupDrawing,    0x1000820C},  // 43
    {"Join",             GroupDrawing,    0x08008001},  // 44
    {"Draw",             GroupDrawing,    0x1041800A},  // 45
    {"Edit",             GroupDrawing,    0x11518206},  // 46
    {"Paint",            GroupDrawing,    0x90418206},  // 47
    {"Resize",           GroupShaping,    0x10118204},  // 48
    {"Auto-aspect",      GroupShaping,    0x32500200},  // 49
    {"Skew",             GroupShaping,    0x10118204},  // 50
    {"Mirror",           GroupShaping,    0x90108001},  // 51
    {"Flip",             GroupShaping,    0x90108001},  // 52
    {"Rotate",           GroupShaping,    0x10018205},  // 53
    {"Lean",             GroupShaping,    0x10018205},  // 54
    {"Twist",            GroupShaping,    0x08008205},  // 55
    {"Pinch",            GroupShaping,    0x08008205},  // 56
    {"Pincushion",       GroupShaping,    0x08008205},  // 57
    {"Fisheye",          GroupShaping,    0x08008205},  // 58
    {"Mosaic",           GroupShaping,    0x08008205},  // 59
    {"Relief",           GroupShaping,    0x10198009},  // 60
    {"Register",         GroupImprinting, 0x90508204},  // 61
    {"Transparent",      GroupImprinting, 0x32500200},  // 62
    {"Stamp",            GroupImprinting, 0x88118225},  // 63
    {"Dye",              GroupImprinting, 0x08058225},  // 64
    {"Reveal",           GroupImprinting, 0x08008225},  // 65
    {"Pattern",          GroupImprinting, 0x10418206},  // 66
    {"Make-pattern",     GroupImprinting, 0x10418002},  // 67
    {"Focus",            GroupImprinting, 0x80500206},  // 68
    {"Hist-display",     GroupHistogram,  0x00500204},  // 69
    {"Pick",             GroupHistogram,  0x10508000},  // 70
    {"Line",             GroupHistogram,  0x10508000},  // 71
    {"Change",           GroupHistogram,  0x10408002},  // 72
    {"Modify",           GroupHistogram,  0x10008002},  // 73
    {"Hist-cube",        GroupHistogram,  0x1015820C},  // 74
    {"Statistics",       GroupHistogram,  0x1010800A},  // 75
    {"Filter",           GroupColour,     0x08048205},  // 76
    {"Filters",          GroupColour,     0x10848006},  // 77
    {"Plane-extract",    GroupColour,     0x12158208},  // 78
    {"Plane-insert",     GroupColour,     0x12198228},  // 79
    {"Plane-stamp",      GroupColour,     0x12158220},  // 80
    {"Colourify",        GroupColour,     0x10098000},  // 81
    {"Convert",          GroupColour,     0x12058200},  // 82
    {"Convolve",         GroupNone,       0x10008241},  // 83
    {"Move",             GroupNone,       0x10408001},  // 84
    {"Merge",            GroupNone,       0x10408001},  // 85
    {"Imprint",          GroupNone,       0x10408001},  // 86
    {"Wipe",             GroupNone,       0x10008001},  // 87
    {"Dragnet",          GroupNone,       0x10008041},  // 88
    {"Sharpif",          GroupNone,       0x10008001},  // 89
    {"Histchange",       GroupNone,       0x10008201},  // 90
    {"Select",           GroupNone,       0x10008001},  // 91
    {"Textbox",          GroupNone,       0x10500800},  // 92
};

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool sameIgnoringCase(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b)
    if (lowerAscii(*a) != lowerAscii(*b)) return false;
  return *a == *b;
}

}  // namespace

bool registerCommand(CommandHandler handler, const char* name, int16_t group, uint16_t menuFlags,
                     uint16_t execFlags, CommandTable& table) {
  if (table.commandCount < 0 || table.commandCount >= MaxCommands) return false;
  CommandEntry& entry = table.rows[table.commandCount++];
  entry = CommandEntry{};
  entry.handler = handler;
  if (name) std::strncpy(entry.name, name, CommandNameSize - 1);
  entry.name[CommandNameSize - 1] = '\0';
  entry.menuFlags = menuFlags;
  entry.execFlags = execFlags;
  entry.group = group;
  return true;
}

void registerAllCommands(CommandTable& table) {
  table.commandCount = 0;
  outlineColour = 255;
  for (const CommandRow& row : commandRows) {
    uint16_t menuFlags = uint16_t(row.flags & 0xFFFF);
    // A heading never runs, whatever the handler table says about its name.
    CommandHandler handler = (menuFlags & GroupHeading) ? nullptr : findHandler(row.name);
    registerCommand(handler, row.name, row.group, menuFlags, uint16_t(row.flags >> 16), table);
  }
}

CommandEntry* findCommand(const char* name, CommandTable& table) {
  if (!name) return nullptr;
  for (int i = 0; i < table.commandCount && i < MaxCommands; ++i)
    if (std::strcmp(table.rows[i].name, name) == 0) return &table.rows[i];
  return nullptr;
}

CommandEntry* findProgramCommand(const char* name, CommandTable& table) {
  if (!name) return nullptr;
  for (int i = 0; i < table.commandCount && i < MaxCommands; ++i) {
    CommandEntry& entry = table.rows[i];
    if (entry.handler && sameIgnoringCase(entry.name, name)) return &entry;
  }
  return nullptr;
}
