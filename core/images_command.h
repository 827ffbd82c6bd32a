// "Images": the list of the images on the board in the list chooser.
#pragma once
#include <cstdint>

#include "core/command_entry.h"

struct TextList;

int16_t imagesCommand(CommandEntry& entry, int source);
// The list the chooser shows: header, a blank line, one line per image, a blank line; null
// without memory.
TextList* buildImagesList();
