// Command execution: whether a command may run, its dialog, the undo copy, confining it to the
// mask box or image mask, recording it, and the redisplay its result asks for. Owns the undo
// image and the mask image.
#pragma once
#include <cstdint>

#include "core/board.h"
#include "core/command_entry.h"

struct Image;

extern Image* undoImage;

enum MaskMode : int16_t { MaskOff = 0, MaskBoxMode = 1, MaskImageMode = 2 };
extern int16_t maskMode;
extern int16_t maskOutside;   // 1: commands act outside the mask
extern Rect maskBox;          // screen coordinates of the board
extern Rect rememberedMaskBox;
extern Image* maskImage;      // Grey, positioned on the board
extern bool recordingOn;
extern const char* helpTopic;

// Bits of optionFlags (ops/op_context.h).
enum OptionBits : uint16_t {
  AutoAspectOn = 0x0002,
  UndoOn = 0x0004,
  GridOn = 0x0008,
  UndoIsDropped = 0x0010,
};

// The product title: the title of short messages and of the display error.
extern const char* const productTitle;

// Parts built elsewhere, reached through hooks so the core links without them; null skips.
// The parameter dialog: true when it ended with "Go".
extern bool (*runDialogHook)(CommandEntry& entry);
// Appends the command's program line to the recording.
extern void (*recordCommandHook)(const CommandEntry& entry);

// Recomputes the Unavailable bit of every row.
void refreshAvailability();
// A click on a menu item: dialog for the right button, execution, availability refresh.
void runCommand(CommandEntry& entry, int button);
// True when the command was started.
bool executeCommand(CommandEntry& entry, int button);
void afterCommand(const CommandEntry& entry, int16_t result);
// Gives the image commands their message boxes.
void installExecuteHooks();
// A command that failed for a reason it did not tell (no box with buttons shown since the count
// `boxesBefore`) gets errorCode's text in a box titled with its name; an abort with Esc stays
// silent. True when a box was shown.
bool tellUntoldFailure(const CommandEntry& entry, int boxesBefore);

// A full copy of the image (position, type, pixels, scale), or null.
Image* copyImage(Image* image);
void destroyUndoImage();

// Mask switching for the "Mask" command. The box comes from the current image's window, a
// 256 x 256 box centred on the board, or the remembered box, as `source` 0, 1 or 2.
bool maskBoxOn(int source);
// Needs 100 KB of free conventional memory; takes the image as the mask image.
bool imageMaskOn(Image* mask);
void maskOff();

// "Quit" / "Are you sure" / "you want to quit ?": true for Yes.
bool askQuit();
// Short message titled with the product title, waiting for acknowledgement.
void shortMessage(const char* line);
