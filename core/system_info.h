// The system information window, opened by a click on the title field: the screen mode and
// adapter, the temporary directory and the free extended or expanded memory, temporary disk
// space and conventional memory of the machine the program runs on.
#pragma once

struct TextList;

// The window's lines in a new text list (4000 bytes), built from the figures of this moment;
// null when the list cannot be made. The caller destroys it.
TextList* systemInfoText();
// Shows the lines in an untitled box with "OK" and waits for it to close; "Low memory" when
// the list or the box cannot be made.
void showSystemInfo();
