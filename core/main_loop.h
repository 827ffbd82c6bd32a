// The main loop: sets up the desktop, loads the start image, then polls the mouse and keyboard
// and hands every click to the menu bar, the board or its scroll bars. The program ends inside
// the "Quit" command; the loop itself returns only when no input can ever arrive (headless
// without a script), so that nothing spins for ever.
#pragma once

struct Image;

void mainLoop(const char* programName, const char* imagePath);

// The pieces of mainLoop, for tests: the start (desktop, start image, first drawing) and one
// pass of the loop; false when no input can arrive any more.
void startMainLoop(const char* imagePath);
bool mainLoopPass();

// Loads the image named on the command line: the load dispatch (busy cursor, "Error loading
// image" on failure); replaceable for tests.
extern Image* (*startImageLoader)(const char* path);

// The fallback end of the program when no "Quit" handler is bound: frees the images and the
// desktop, resets the mouse, restores the text mode and ends the process with status 0.
[[noreturn]] void endProgram();
