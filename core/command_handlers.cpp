// Binds command names to their handler functions. A command whose handler is still null here
// is registered without one: its menu item shows, and running it does nothing.
#include <cstring>

#include "core/board.h"
#include "core/command_table.h"
#include "core/load_save.h"
#include "core/dialog.h"
#include "core/file_commands.h"
#include "core/images_command.h"
#include "programs/recording.h"
#include "ops/filters.h"
#include "ops/geometry.h"
#include "ops/point_ops.h"

int16_t scanjetCommand(CommandEntry& entry, int source);  // core/scanner_hooks.cpp

const HandlerBinding commandHandlers[] = {
    {"Undo", undoCommand},
    {"Restart", restartCommand},
    {"Copy", copyCommand},
    {"Save", saveCommand},
    {"Load", loadCommand},
    {"Print", nullptr},
    {"HP-Scanjet", scanjetCommand},
    {"Program", programCommand},
    {"Drop", dropCommand},
    {"Zoom", zoomCommand},
    {"Set-up", setupCommand},
    {"Layout", layoutCommand},
    {"Screen-save", nullptr},
    {"Images", imagesCommand},
    {"To-back", toBackCommand},
    {"Quit", quitCommand},
    {"Negative", negativeCommand},
    {"Contrast", contrastCommand},
    {"Equalize", equalizeCommand},
    {"Quantize", quantizeCommand},
    {"Smooth", smoothCommand},
    {"Undot", undotCommand},
    {"Sharpen", sharpenCommand},
    {"Brighten", brightenCommand},
    {"Spiff", spiffCommand},
    {"Unspike", unspikeCommand},
    {"Emboss", embossCommand},
    {"Solarize", solarizeCommand},
    {"Opening", openingCommand},
    {"Mask", nullptr},
    {"Threshold", thresholdCommand},
    {"Grid", nullptr},
    {"Edge", edgeCommand},
    {"Thin", thinCommand},
    {"Border", nullptr},
    {"Fill", nullptr},
    {"Join", joinCommand},
    {"Draw", nullptr},
    {"Edit", nullptr},
    {"Paint", nullptr},
    {"Resize", resizeCommand},
    {"Auto-aspect", autoAspectCommand},
    {"Skew", skewCommand},
    {"Mirror", mirrorCommand},
    {"Flip", flipCommand},
    {"Rotate", rotateCommand},
    {"Lean", leanCommand},
    {"Twist", nullptr},
    {"Pinch", nullptr},
    {"Pincushion", nullptr},
    {"Fisheye", nullptr},
    {"Mosaic", nullptr},
    {"Relief", nullptr},
    {"Register", nullptr},
    {"Transparent", transparentCommand},
    {"Stamp", nullptr},
    {"Dye", nullptr},
    {"Reveal", nullptr},
    {"Pattern", nullptr},
    {"Make-pattern", nullptr},
    {"Focus", nullptr},
    {"Hist-display", nullptr},
    {"Pick", nullptr},
    {"Line", nullptr},
    {"Change", nullptr},
    {"Modify", nullptr},
    {"Hist-cube", nullptr},
    {"Statistics", nullptr},
    {"Filter", nullptr},
    {"Filters", nullptr},
    {"Plane-extract", nullptr},
    {"Plane-insert", nullptr},
    {"Plane-stamp", nullptr},
    {"Colourify", nullptr},
    {"Convert", nullptr},
    {"Convolve", convolveCommand},
    {"Move", nullptr},
    {"Merge", nullptr},
    {"Imprint", nullptr},
    {"Wipe", nullptr},
    {"Dragnet", dragnetCommand},
    {"Sharpif", sharpifCommand},
    {"Histchange", nullptr},
    {"Select", nullptr},
    {"Textbox", nullptr},
};

const int commandHandlerCount = int(sizeof commandHandlers / sizeof commandHandlers[0]);

CommandHandler findHandler(const char* name) {
  if (!name) return nullptr;
  for (const HandlerBinding& binding : commandHandlers)
    if (std::strcmp(binding.name, name) == 0) return binding.handler;
  return nullptr;
}
