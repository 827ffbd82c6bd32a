// Command parameter dialogs: a panel of captions, sliders, button sets and spin fields laid out
// from the command's section of the menu file, each bound to one of the command's four
// parameters; and the settings commands, whose parameters mirror global options.
#pragma once
#include <cstdint>

#include "core/command_entry.h"

struct TextList;

constexpr int MaxSetButtons = 26;
constexpr int ButtonLabelSize = 20;  // 19 characters and the terminator
constexpr int MaxDialogControls = 32;
constexpr int MaxMatrixFields = 81;  // the dialog's own matrix, up to 9 x 9
constexpr int DialogTextSize = 132;

enum DialogControlKind : int16_t {
  ControlCaption = 0,
  ControlSlider = 1,
  ControlOneOf = 2,
  ControlAnyOf = 3,
  ControlNumber = 4,
  ControlMatrix = 5,
  ControlStartValues = 6,  // "Defaults" and up to four numbers: not shown, takes no slot
};

// One line of a section body, read.
struct DialogLine {
  int16_t kind = ControlCaption;
  int16_t minimum = 0, maximum = 0;
  int16_t rows = 1;                // rN of a one-of or any-of set
  int16_t count = 0, columns = 1;  // spin fields of a number or matrix set
  char text[DialogTextSize] = {};  // a caption's text or a slider's label
  char labels[MaxSetButtons][ButtonLabelSize] = {};
  int16_t labelCount = 0;
  int16_t startValues[CommandParamCount] = {};  // of a "Defaults" line, the missing ones 0
};
// Any line that is not a well-formed slider, button set or "Defaults" line is a caption.
void parseDialogLine(const char* text, int length, DialogLine& line);

struct ControlRect {
  int16_t x = 0, y = 0, width = 0, height = 0;
};

struct DialogControl {
  DialogLine line;
  int16_t slot = -1;  // parameter index 0..3, -1 unbound (captions, matrices, a fifth control)
  int16_t value = 0;  // the slot's value, or 0 when unbound
  ControlRect area;   // the caption, the slider, or the whole set
  ControlRect buttons[MaxSetButtons];  // buttons of a set, fields of a spin or matrix set
  int16_t buttonCount = 0;
};

struct DialogLayout {
  int16_t x = 0, y = 0, width = 0, height = 0;
  DialogControl controls[MaxDialogControls];
  int16_t controlCount = 0;
  ControlRect help, go, store;
  bool hasStore = true;
};

// The layout metrics of a screen width (320 has its own).
struct DialogMetrics {
  int16_t topMargin, caption, slider, firstRow, furtherRow, bottomMargin, fontHeight;
};
DialogMetrics dialogMetrics(int screenWidth);
int dialogWidth(int screenWidth);
// The height of a dialog holding these section lines.
int measureDialog(TextList* body, int screenWidth);
// Lays the controls of the section out in a dialog whose top left is (x, y), with the values of
// the entry's parameters. Pure: nothing is shown.
void layoutDialog(TextList* body, const CommandEntry& entry, int screenWidth, int x, int y,
                  DialogLayout& layout);

// What a command's section allows its parameters: the range of the control bound to each one
// (a one-of set 0 .. buttons - 1, an any-of set a bit per button) and the start values of the
// section's "Defaults" line.
struct ParameterRanges {
  bool bound[CommandParamCount] = {};
  int16_t minimum[CommandParamCount] = {}, maximum[CommandParamCount] = {};
  bool hasStartValues = false;
  int16_t startValues[CommandParamCount] = {};
};
void parameterRangesOf(TextList* body, ParameterRanges& ranges);
// The ranges of the command's section in the menu text; false when it has none.
bool parameterRanges(const char* name, ParameterRanges& ranges);
// Brings every bound parameter inside its range; true when one changed.
bool clampParameters(int16_t* params, const ParameterRanges& ranges);
// Every command with a dialog section starts from its start values (without a "Defaults" line,
// from what it holds, or for a settings command the options as they are), inside its ranges,
// and the settings commands put theirs into effect. Done at desktop set-up, before the
// configuration is read.
void setStartParameters();

// The matrix that matrix sets show and edit, row by row.
extern int16_t dialogMatrix[MaxMatrixFields];

// Where the next dialog opens; set once the first dialog was placed or one was dragged.
extern bool dialogPlaced;
extern int16_t dialogX, dialogY;

// Opens the command's dialog: true for "Go"; false for "Store" (the new parameters kept), for a
// cancel (a click on the menu bar or Esc: the parameters restored) and for failures.
bool runDialog(CommandEntry& entry);

// The global options of the settings commands that no other part keeps.
struct SettingValues {
  int16_t defaultSaveFormat = 0;  // index into the save formats of the file selector
  int16_t transparentMode = 0;    // 0 none, 1 white, 2 black is transparent
  int16_t focusShape = 0, focusWidth = 100, focusSlope = 0;
  int16_t gridSpacing = 64;  // pixels
  int16_t gridColour = 255;
};
extern SettingValues settings;

// Write-through: the row's parameters become the global options when it is a settings command;
// any other row changes nothing. Read-back is the reverse, done when a dialog opens.
void applySettings(CommandEntry& entry);
void readSettings(CommandEntry& entry);

// Handlers of the pure settings commands: the options are applied (from a program line too) and
// what they change on the screen is redrawn.
int16_t setupCommand(CommandEntry& entry, int source);
int16_t layoutCommand(CommandEntry& entry, int source);
int16_t autoAspectCommand(CommandEntry& entry, int source);
int16_t transparentCommand(CommandEntry& entry, int source);
