// Puts the help viewer and the screen-save into the core's hooks: the help file and its topic
// in force, the F1 and right-click openers, the screen-save's settings row, idle timer and image
// slot, and the grab's release at Quit.
#pragma once

// After the desktop set-up (the command table must be registered).
void installHelpAndScreenSave();
