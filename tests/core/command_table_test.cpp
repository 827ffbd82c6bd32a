// The command table: the registered rows against the menu bar as designed, the limits of
// registration, and the two ways of finding a command by name.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "core/board_state.h"
#include "core/command_table.h"

namespace {

int16_t dummyHandler(CommandEntry&, int) { return PixelsChanged; }

struct ExpectedRow {
  const char* name;
  int group;
  int menuBits;   // the named menu bits
  int menuOther;  // bits registered with no named meaning
  int execBits;
  int execOther;
};

// Each row composed from the names of its bits, so a slip in the registered hex values shows.
const ExpectedRow expectedRows[] = {
      {"File", 7, GroupHeading, 0x0010, 0, 0x0000},  // 0
      {"Enhancing", 1, GroupHeading, 0x0010, 0, 0x0000},  // 1
      {"Masking", 11, GroupHeading, 0x0010, 0, 0x0000},  // 2
      {"Drawing", 3, GroupHeading, 0x0010, 0, 0x0000},  // 3
      {"Shaping", 2, GroupHeading, 0x0010, 0, 0x0000},  // 4
      {"Imprinting", 10, GroupHeading, 0x0010, 0, 0x0000},  // 5
      {"Histogram", 5, GroupHeading, 0x0010, 0, 0x0000},  // 6
      {"Colour", 9, GroupHeading, 0x0010, 0, 0x0000},  // 7
      {"Undo", 7, HasDialog | ParamsPersist, 0x0080, NoUndoCopy | IgnoresMask | AllowsFFT, 0x0000},  // 8
      {"Restart", 7, NeedsImage, 0x0000, NoUndoCopy | IgnoresMask | AllowsFFT, 0x0000},  // 9
      {"Copy", 7, BusyCursor | HasDialog | ParamsPersist | NeedsImage, 0x0000, NoUndoCopy | IgnoresMask | AllowsFFT, 0x1000},  // 10
      {"Save", 7, HasDialog | ParamsPersist | NeedsImage, 0x0000, NotRecorded | NoUndoCopy | IgnoresMask, 0x0000},  // 11
      {"Load", 7, 0, 0x0080, NotRecorded | NoUndoCopy | IgnoresMask | AllowsFFT, 0x0000},  // 12
      {"Print", 7, HasDialog | ParamsPersist | NeedsImage, 0x0000, NoUndoCopy | IgnoresMask, 0x1000},  // 13
      {"HP-Scanjet", 7, NotInPrograms | ParamsPersist, 0x0080, NotRecorded | NoUndoCopy | IgnoresMask | AllowsFFT, 0x1000},  // 14
      {"Program", 7, NotInPrograms | HasDialog, 0x0000, NotRecorded | IgnoresMask | AllowsFFT, 0x1000},  // 15
      {"Drop", 7, HasDialog | ParamsPersist | NeedsImage, 0x0000, IgnoresMask | AllowsFFT, 0x0000},  // 16
      {"Zoom", 7, ParamsPersist, 0x0000, NoUndoCopy | IgnoresMask | DialogFirst | NoStoreButton | AllowsFFT, 0x1000},  // 17
      {"Set-up", 7, ParamsPersist, 0x0000, NoUndoCopy | IgnoresMask | DialogFirst | NoStoreButton | AllowsFFT, 0x1000},  // 18
      {"Layout", 7, ParamsPersist, 0x0000, NoUndoCopy | IgnoresMask | DialogFirst | NoStoreButton | AllowsFFT, 0x0000},  // 19
      {"Screen-save", 7, HasDialog | ParamsPersist, 0x0000, NoUndoCopy | IgnoresMask | AllowsFFT, 0x1000},  // 20
      {"Images", 7, NotInPrograms, 0x0000, NoUndoCopy | IgnoresMask | AllowsFFT, 0x1000},  // 21
      {"To-back", 7, NeedsSecondImage, 0x0000, NoUndoCopy | IgnoresMask | AllowsFFT, 0x1000},  // 22
      {"Quit", 7, NotInPrograms, 0x0000, NoUndoCopy | IgnoresMask | AllowsFFT, 0x0000},  // 23
      {"Negative", 1, BusyCursor | NeedsImage, 0x0000, 0, 0x0800},  // 24
      {"Contrast", 1, BusyCursor | HasDialog | ParamsPersist | NeedsImage, 0x0400, 0, 0x0800},  // 25
      {"Equalize", 1, BusyCursor | HasDialog | ParamsPersist | NeedsImage, 0x0000, 0, 0x0800},  // 26
      {"Quantize", 1, BusyCursor | HasDialog | ParamsPersist | NeedsImage, 0x0000, 0, 0x0800},  // 27
      {"Smooth", 1, BusyCursor | HasDialog | ParamsPersist | NeedsImage, 0x0000, 0, 0x0800},  // 28
      {"Undot", 1, BusyCursor | ParamsPersist | NeedsImage, 0x0000, NotRecorded, 0x0800},  // 29
      {"Sharpen", 1, BusyCursor | HasDialog | ParamsPersist | NeedsImage, 0x0000, 0, 0x0800},  // 30
      {"Brighten", 1, BusyCursor | HasDialog | ParamsPersist | NeedsImage, 0x0400, 0, 0x0800},  // 31
      {"Spiff", 1, BusyCursor | NeedsImage, 0x0000, 0, 0x0800},  // 32
      {"Unspike", 1, BusyCursor | HasDialog | ParamsPersist | NeedsImage, 0x0400, 0, 0x0800},  // 33
      {"Emboss", 1, BusyCursor | NotForOverlay | NeedsImage, 0x0000, 0, 0x0800},  // 34
      {"Solarize", 1, BusyCursor | NeedsImage, 0x0000, 0, 0x0800},  // 35
      {"Opening", 1, BusyCursor | HasDialog | ParamsPersist | NeedsImage, 0x0000, 0, 0x0800},  // 36
      {"Mask", 11, NotInPrograms | HasDialog | ParamsPersist | NeedsImage, 0x0000, NoUndoCopy | IgnoresMask | AllowsFFT, 0x1000},  // 37
      {"Threshold", 11, HasDialog | ParamsPersist | NeedsImage, 0x0000, 0, 0x0800},  // 38
      {"Grid", 11, HasDialog | ParamsPersist, 0x0000, NoUndoCopy | IgnoresMask | AllowsFFT, 0x1000},  // 39
      {"Edge", 3, BusyCursor | HasDialog | ParamsPersist | NeedsImage, 0x0000, 0, 0x0800},  // 40
      {"Thin", 3, BusyCursor | HasDialog | ParamsPersist | NeedsImage, 0x0000, 0, 0x0800},  // 41
      {"Border", 3, BusyCursor | HasDialog | NotForOverlay | ParamsPersist | NeedsImage, 0x0400, NotWithMask, 0x1000},  // 42
      {"Fill", 3, HasDialog | NotForOverlay | ParamsPersist | NeedsImage, 0x0000, 0, 0x1000},  // 43
      {"Join", 3, BusyCursor | NeedsImage, 0x0000, 0, 0x0800},  // 44
      {"Draw", 3, NotInPrograms | NotForOverlay | NeedsImage, 0x0000, NotWithMask | IgnoresMask, 0x1000},  // 45
      {"Edit", 3, NotInPrograms | HasDialog | ParamsPersist | NeedsImage, 0x0000, NotWithMask | NoUndoCopy | IgnoresMask | ZoomOneOnly, 0x1000},  // 46
      {"Paint", 3, NotInPrograms | HasDialog | ParamsPersist | NeedsImage, 0x0000, NotWithMask | IgnoresMask | AllowsFFT, 0x1000},  // 47
      {"Resize", 2, HasDialog | ParamsPersist | NeedsImage, 0x0000, NotWithMask | NoUndoCopy, 0x1000},  // 48
      {"Auto-aspect", 2, ParamsPersist, 0x0000, NoUndoCopy | IgnoresMask | DialogFirst | NoStoreButton, 0x1000},  // 49
      {"Skew", 2, HasDialog | ParamsPersist | NeedsImage, 0x0000, NotWithMask | NoUndoCopy, 0x1000},  // 50
      {"Mirror", 2, BusyCursor | NeedsImage, 0x0000, NoUndoCopy | AllowsFFT, 0x1000},  // 51
      {"Flip", 2, BusyCursor | NeedsImage, 0x0000, NoUndoCopy | AllowsFFT, 0x1000},  // 52
      {"Rotate", 2, BusyCursor | HasDialog | ParamsPersist | NeedsImage, 0x0000, NotWithMask, 0x1000},  // 53
      {"Lean", 2, BusyCursor | HasDialog | ParamsPersist | NeedsImage, 0x0000, NotWithMask, 0x1000},  // 54
      {"Twist", 2, BusyCursor | HasDialog | ParamsPersist | NeedsImage, 0x0000, 0, 0x0800},  // 55
      {"Pinch", 2, BusyCursor | HasDialog | ParamsPersist | NeedsImage, 0x0000, 0, 0x0800},  // 56
      {"Pincushion", 2, BusyCursor | HasDialog | ParamsPersist | NeedsImage, 0x0000, 0, 0x0800},  // 57
      {"Fisheye", 2, BusyCursor | HasDialog | ParamsPersist | NeedsImage, 0x0000, 0, 0x0800},  // 58
      {"Mosaic", 2, BusyCursor | HasDialog | ParamsPersist | NeedsImage, 0x0000, 0, 0x0800},  // 59
      {"Relief", 2, BusyCursor | NotForOverlay | NeedsImage, 0x0000, NotWithMask | NotForColour | NoUndoCopy, 0x1000},  // 60
      {"Register", 10, HasDialog | ParamsPersist | NeedsImage, 0x0000, NoUndoCopy | IgnoresMask | AllowsFFT, 0x1000},  // 61
      {"Transparent", 10, ParamsPersist, 0x0000, NoUndoCopy | IgnoresMask | DialogFirst | NoStoreButton, 0x1000},  // 62
      {"Stamp", 10, BusyCursor | HasDialog | NeedsSecondImage | ParamsPersist | NeedsImage, 0x0000, NotWithMask | NoUndoCopy | AllowsFFT, 0x0800},  // 63
      {"Dye", 10, BusyCursor | HasDialog | NeedsSecondImage | ParamsPersist | NeedsImage, 0x0000, NotWithMask | NotForGrey, 0x0800},  // 64
      {"Reveal", 10, BusyCursor | HasDialog | NeedsSecondImage | ParamsPersist | NeedsImage, 0x0000, 0, 0x0800},  // 65
      {"Pattern", 10, NotInPrograms | HasDialog | ParamsPersist | NeedsImage, 0x0000, NotWithMask | IgnoresMask, 0x1000},  // 66
      {"Make-pattern", 10, NotInPrograms | NeedsImage, 0x0000, NotWithMask | IgnoresMask, 0x1000},  // 67
      {"Focus", 10, NotInPrograms | HasDialog | ParamsPersist, 0x0000, NoUndoCopy | IgnoresMask | AllowsFFT, 0x0000},  // 68
      {"Hist-display", 5, HasDialog | ParamsPersist, 0x0000, NoUndoCopy | IgnoresMask, 0x0000},  // 69
      {"Pick", 5, NeedsImage, 0x0000, NoUndoCopy | IgnoresMask, 0x1000},  // 70
      {"Line", 5, NeedsImage, 0x0000, NoUndoCopy | IgnoresMask, 0x1000},  // 71
      {"Change", 5, NotInPrograms | NeedsImage, 0x0000, IgnoresMask, 0x1000},  // 72
      {"Modify", 5, NotInPrograms | NeedsImage, 0x0000, 0, 0x1000},  // 73
      {"Hist-cube", 5, HasDialog | NotForOverlay | ParamsPersist | NeedsImage, 0x0000, NotWithMask | NotForGrey | NoUndoCopy, 0x1000},  // 74
      {"Statistics", 5, NotInPrograms | NotForOverlay | NeedsImage, 0x0000, NoUndoCopy, 0x1000},  // 75
      {"Filter", 9, BusyCursor | HasDialog | ParamsPersist | NeedsImage, 0x0000, NotForGrey, 0x0800},  // 76
      {"Filters", 9, NotInPrograms | HasDialog | NeedsImage, 0x0000, NotForGrey | OwnDialog, 0x1000},  // 77
      {"Plane-extract", 9, NotForOverlay | ParamsPersist | NeedsImage, 0x0000, NotWithMask | NotForGrey | NoUndoCopy | DialogFirst, 0x1000},  // 78
      {"Plane-insert", 9, NotForOverlay | NeedsSecondImage | ParamsPersist | NeedsImage, 0x0000, NotWithMask | NotForColour | NoUndoCopy | DialogFirst, 0x1000},  // 79
      {"Plane-stamp", 9, NeedsSecondImage | ParamsPersist | NeedsImage, 0x0000, NotWithMask | NotForGrey | NoUndoCopy | DialogFirst, 0x1000},  // 80
      {"Colourify", 9, NeedsImage, 0x0000, NotWithMask | NotForColour, 0x1000},  // 81
      {"Convert", 9, ParamsPersist | NeedsImage, 0x0000, NotWithMask | NotForGrey | DialogFirst, 0x1000},  // 82
      {"Convolve", 0, BusyCursor | MatrixArgument | ParamsPersist | NeedsImage, 0x0000, 0, 0x1000},  // 83
      {"Move", 0, BusyCursor | NeedsImage, 0x0000, IgnoresMask, 0x1000},  // 84
      {"Merge", 0, BusyCursor | NeedsImage, 0x0000, IgnoresMask, 0x1000},  // 85
      {"Imprint", 0, BusyCursor | NeedsImage, 0x0000, IgnoresMask, 0x1000},  // 86
      {"Wipe", 0, BusyCursor | NeedsImage, 0x0000, 0, 0x1000},  // 87
      {"Dragnet", 0, BusyCursor | MatrixArgument | NeedsImage, 0x0000, 0, 0x1000},  // 88
      {"Sharpif", 0, BusyCursor | NeedsImage, 0x0000, 0, 0x1000},  // 89
      {"Histchange", 0, BusyCursor | ParamsPersist | NeedsImage, 0x0000, 0, 0x1000},  // 90
      {"Select", 0, BusyCursor | NeedsImage, 0x0000, 0, 0x1000},  // 91
      {"Textbox", 0, TextArgument, 0x0000, NoUndoCopy | IgnoresMask, 0x1000},  // 92
};

const char* const programOnly[] = {"Convolve", "Move",    "Merge",      "Imprint", "Wipe",
                                   "Dragnet",  "Sharpif", "Histchange", "Select",  "Textbox"};

TEST(CommandTable, RegistersEveryRowAsDesigned) {
  outlineColour = 0;
  CommandTable table;
  registerAllCommands(table);
  EXPECT_EQ(outlineColour, 255);
  ASSERT_EQ(table.commandCount, int(std::size(expectedRows)));
  for (int i = 0; i < table.commandCount; ++i) {
    const ExpectedRow& want = expectedRows[i];
    const CommandEntry& got = table.rows[i];
    SCOPED_TRACE(std::string("row ") + std::to_string(i) + " " + want.name);
    EXPECT_STREQ(got.name, want.name);
    EXPECT_EQ(got.group, want.group);
    EXPECT_EQ(got.menuFlags, want.menuBits | want.menuOther);
    EXPECT_EQ(got.execFlags, want.execBits | want.execOther);
    for (int16_t p : got.params) EXPECT_EQ(p, 0);
    EXPECT_EQ(got.argText, nullptr);
    // Headings come first and never run.
    EXPECT_EQ((got.menuFlags & GroupHeading) != 0, i < 8);
    EXPECT_EQ(got.handler, (got.menuFlags & GroupHeading) ? nullptr : findHandler(got.name));
  }
}

TEST(CommandTable, ProgramOnlyCommandsHaveNoHeading) {
  CommandTable table;
  registerAllCommands(table);
  std::set<std::string> expected(std::begin(programOnly), std::end(programOnly));
  std::set<std::string> inGroupNone;
  std::set<int> headed;
  for (int i = 0; i < table.commandCount; ++i) {
    const CommandEntry& e = table.rows[i];
    if (e.menuFlags & GroupHeading) headed.insert(e.group);
    else if (e.group == GroupNone) inGroupNone.insert(e.name);
  }
  EXPECT_EQ(inGroupNone, expected);
  EXPECT_EQ(headed.count(GroupNone), 0u);
  // Every other command sits under a heading, so it has a drop-down list.
  for (int i = 0; i < table.commandCount; ++i) {
    if (table.rows[i].group != GroupNone) {
      EXPECT_EQ(headed.count(table.rows[i].group), 1u) << table.rows[i].name;
    }
  }
}

// A binding under a misspelt name would leave its command silently without a handler.
TEST(CommandTable, EveryHandlerBindingNamesOneCommand) {
  CommandTable table;
  registerAllCommands(table);
  std::set<std::string> seen;
  for (int i = 0; i < commandHandlerCount; ++i) {
    const char* name = commandHandlers[i].name;
    const CommandEntry* entry = findCommand(name, table);
    ASSERT_NE(entry, nullptr) << name;
    EXPECT_FALSE(entry->menuFlags & GroupHeading) << name;
    EXPECT_TRUE(seen.insert(name).second) << "bound twice: " << name;
  }
}

TEST(CommandTable, FullTableRefusesARowAndStaysUnchanged) {
  CommandTable table;
  for (int i = 0; i < MaxCommands; ++i)
    ASSERT_TRUE(registerCommand(nullptr, ("C" + std::to_string(i)).c_str(), 1, 0, 0, table));
  CommandTable before;
  std::memcpy(static_cast<void*>(&before), &table, sizeof table);
  EXPECT_FALSE(registerCommand(dummyHandler, "Extra", 2, 0xFFFF, 0xFFFF, table));
  EXPECT_EQ(table.commandCount, MaxCommands);
  EXPECT_EQ(std::memcmp(&before, &table, sizeof table), 0);
  EXPECT_EQ(findCommand("Extra", table), nullptr);
}

TEST(CommandTable, NamesAreCutToNineteenCharacters) {
  struct Case {
    const char* given;
    const char* stored;
  } cases[] = {
      {"ABCDEFGHIJKLMNOPQRS", "ABCDEFGHIJKLMNOPQRS"},         // exactly 19: whole
      {"ABCDEFGHIJKLMNOPQRSTUVWXY", "ABCDEFGHIJKLMNOPQRS"},   // longer: cut, still terminated
      {"", ""},
      {nullptr, ""},
  };
  for (const Case& c : cases) {
    CommandTable table;
    ASSERT_TRUE(registerCommand(dummyHandler, c.given, 3, 0x8001, 0x0800, table));
    EXPECT_STREQ(table.rows[0].name, c.stored);
    EXPECT_EQ(table.rows[0].name[CommandNameSize - 1], '\0');
  }
}

// Registration runs again over rows a previous run left with parameters and text set.
TEST(CommandTable, RegistrationClearsParametersAndText) {
  CommandTable table;
  registerAllCommands(table);
  for (int i = 0; i < table.commandCount; ++i) {
    for (int16_t& p : table.rows[i].params) p = -7;
    table.rows[i].argText = "left over";
    table.rows[i].execFlags |= Unavailable;
  }
  registerAllCommands(table);
  ASSERT_EQ(table.commandCount, int(std::size(expectedRows)));
  for (int i = 0; i < table.commandCount; ++i) {
    for (int16_t p : table.rows[i].params) EXPECT_EQ(p, 0) << table.rows[i].name;
    EXPECT_EQ(table.rows[i].argText, nullptr);
    EXPECT_FALSE(table.rows[i].execFlags & Unavailable);
  }
}

TEST(CommandTable, ExactLookupMatchesCaseAndWholeName) {
  CommandTable table;
  registerAllCommands(table);
  struct Case {
    const char* name;
    int row;  // -1: not found
  } cases[] = {
      {"Smooth", 28}, {"File", 0}, {"Textbox", 92}, {"smooth", -1},
      {"Smoot", -1},  {"SmoothX", -1}, {"", -1},     {nullptr, -1},
  };
  for (const Case& c : cases) {
    CommandEntry* found = findCommand(c.name, table);
    EXPECT_EQ(found, c.row < 0 ? nullptr : &table.rows[c.row]) << (c.name ? c.name : "(null)");
  }
}

TEST(CommandTable, ProgramLookupIgnoresCaseAndSkipsRowsWithoutHandler) {
  CommandTable table;
  ASSERT_TRUE(registerCommand(nullptr, "Blur", GroupEnhancing, 0x1010, 0, table));     // 0
  ASSERT_TRUE(registerCommand(dummyHandler, "BLUR", GroupEnhancing, 0x8001, 0, table));  // 1
  ASSERT_TRUE(registerCommand(dummyHandler, "blur", GroupEnhancing, 0x8001, 0, table));  // 2
  ASSERT_TRUE(registerCommand(dummyHandler, "Blurry", GroupEnhancing, 0x8001, 0, table));  // 3
  struct Case {
    const char* name;
    int row;
  } cases[] = {
      {"blur", 1},     // row 0 has no handler; the first with one wins
      {"bLuR", 1},
      {"BLURRY", 3},   // whole name, not a prefix
      {"Blu", -1},
      {"Blurryy", -1},
      {nullptr, -1},
  };
  for (const Case& c : cases) {
    CommandEntry* found = findProgramCommand(c.name, table);
    EXPECT_EQ(found, c.row < 0 ? nullptr : &table.rows[c.row]) << (c.name ? c.name : "(null)");
  }
  EXPECT_EQ(findCommand("Blur", table), &table.rows[0]);
}

// Headings are never found for a program; a command is, once it has a handler.
TEST(CommandTable, ProgramLookupOnRegisteredTableFollowsHandlers) {
  CommandTable table;
  registerAllCommands(table);
  EXPECT_EQ(findProgramCommand("file", table), nullptr);  // headings never
  CommandEntry* smooth = findCommand("Smooth", table);
  ASSERT_NE(smooth, nullptr);
  smooth->handler = dummyHandler;
  EXPECT_EQ(findProgramCommand("SMOOTH", table), smooth);
}

}  // namespace
