// Connects the program recorder, the text editor and the list dialogs to the application core.
#pragma once

void installProgramHooks();
