// Board state that other parts of the core set before the board itself is up.
#pragma once
#include <cstdint>

// Palette index of the image frame and mask outline on the board; 255 draws them by
// exclusive-or. Set when the commands are registered.
extern uint8_t outlineColour;
