// Binds command names to their handler functions. A command whose handler is still null here
// is registered without one: its menu item shows, and running it does nothing.
#include <cstring>

#include "core/board.h"
#include "core/command_table.h"
#include "core/dialog.h"
#include "core/execute.h"
#include "core/file_commands.h"
#include "core/image_list.h"
#include "core/images_command.h"
#include "core/load_save.h"
#include "ops/colour_cube.h"
#include "ops/colour_filters.h"
#include "ops/colour_planes.h"
#include "ops/compositing.h"
#include "ops/drawing.h"
#include "ops/filters.h"
#include "ops/geometry.h"
#include "ops/histogram.h"
#include "ops/masking.h"
#include "ops/point_ops.h"
#include "ops/tone_curves.h"
#include "ops/warps.h"
#include "output/print_command.h"
#include "programs/recording.h"
#include "text/screen_save.h"

int16_t scanjetCommand(CommandEntry& entry, int source);  // core/scanner_hooks.cpp

const HandlerBinding commandHandlers[] = {
    {"Undo", undoCommand},
    {"Restart", restartCommand},
    {"Copy", copyCommand},
    {"Save", saveCommand},
    {"Load", loadCommand},
    {"Print", [](CommandEntry& e, int source) { return runPrintCommand(e, source, helpTopic, currentImageName()); }},
    {"HP-Scanjet", scanjetCommand},
    {"Program", programCommand},
    {"Drop", dropCommand},
    {"Zoom", zoomCommand},
    {"Set-up", setupCommand},
    {"Layout", layoutCommand},
    {"Screen-save", screenSaveCommand},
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
    {"Mask", maskCommand},
    {"Threshold", thresholdCommand},
    {"Grid", gridCommand},
    {"Edge", edgeCommand},
    {"Thin", thinCommand},
    {"Border", borderCommand},
    {"Fill", fillCommand},
    {"Join", joinCommand},
    {"Draw", drawCommand},
    {"Edit", editCommand},
    {"Paint", paintCommand},
    {"Resize", resizeCommand},
    {"Auto-aspect", autoAspectCommand},
    {"Skew", skewCommand},
    {"Mirror", mirrorCommand},
    {"Flip", flipCommand},
    {"Rotate", rotateCommand},
    {"Lean", leanCommand},
    {"Twist", twistCommand},
    {"Pinch", pinchCommand},
    {"Pincushion", pincushionCommand},
    {"Fisheye", fisheyeCommand},
    {"Mosaic", mosaicCommand},
    {"Relief", reliefCommand},
    {"Register", registerCommand},
    {"Transparent", transparentCommand},
    {"Stamp", stampCommand},
    {"Dye", dyeCommand},
    {"Reveal", revealCommand},
    {"Pattern", patternCommand},
    {"Make-pattern", makePatternCommand},
    {"Focus", focusCommand},
    {"Hist-display", histDisplayCommand},
    {"Pick", pickCommand},
    {"Line", lineCommand},
    {"Change", changeCommand},
    {"Modify", modifyCommand},
    {"Hist-cube", histCubeCommand},
    {"Statistics", statisticsCommand},
    {"Filter", filterCommand},
    {"Filters", filtersCommand},
    {"Plane-extract", planeExtractCommand},
    {"Plane-insert", planeInsertCommand},
    {"Plane-stamp", planeStampCommand},
    {"Colourify", colourifyCommand},
    {"Convert", convertCommand},
    {"Convolve", convolveCommand},
    {"Move", moveCommand},
    {"Merge", mergeCommand},
    {"Imprint", imprintCommand},
    {"Wipe", wipeCommand},
    {"Dragnet", dragnetCommand},
    {"Sharpif", sharpifCommand},
    {"Histchange", histchangeCommand},
    {"Select", selectCommand},
    {"Textbox", textboxCommand},
};

const int commandHandlerCount = int(sizeof commandHandlers / sizeof commandHandlers[0]);

CommandHandler findHandler(const char* name) {
  if (!name) return nullptr;
  for (const HandlerBinding& binding : commandHandlers)
    if (std::strcmp(binding.name, name) == 0) return binding.handler;
  return nullptr;
}
