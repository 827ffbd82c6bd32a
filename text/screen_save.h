// The screen-save: an animated line display that covers the work after the mouse has rested for
// the set time, or at once when the pointer rests in the top-left corner, until the configured
// event ends it; the screen grab made while it runs, and the "Screen-save" command that turns
// the grab into an image. Runs on the machine's clock, so headless runs are deterministic.
#pragma once
#include <cstdint>

#include "core/command_entry.h"

struct Image;

// Start bits (parameter 3 of "Screen-save") and end bits (parameter 4).
enum ScreenSaveStart : int16_t { StartAfterIdle = 1, StartAtCorner = 2 };
enum ScreenSaveEnd : int16_t { EndOnMovement = 1, EndOnLeftClick = 2, EndOnSpace = 4 };
constexpr uint32_t CornerRestMs = 1000;

// The "Screen-save" row's four parameters: idle time in minutes, picture kind, start bits, end
// bits; set by the application core, which keeps them in the configuration. Null: never starts.
extern const int16_t* screenSaveParameters;
// VISTAMORPH holds "INHOUSE": the G key grabs the screen during the display.
extern bool screenSaveInHouse;

// The grabbed screen (a Colour image of the whole screen, with the colours it showed), or null.
// The screen-save owns it.
extern Image* grabbedScreen;
void releaseGrabbedScreen();

// The image list's part of the command, installed by the application core: whether another
// image fits (false after it said "Full"), and entering the grab as the current image under a
// new slot name at the board's origin (false: the image was not taken and is still the caller's).
extern bool (*grabRoomHook)();
extern bool (*enterGrabHook)(Image* image);

// The idle timer, run while the program waits for input.
void checkScreenSave();
// The display, until its end event; the screen and the palette come back as they were.
void runScreenSave();
// True while the display runs.
bool screenSaveRunning();

// "Screen-save": the grab becomes a new image (result 2, the board is redrawn), or without a grab
// the display starts at once.
int16_t screenSaveCommand(CommandEntry& entry, int source);
