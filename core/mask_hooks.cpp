// What the core owns behind the masking and imprinting commands: the mask switching and the
// mask image, the board's rectangle, zoom and background, the grid and focus settings, the
// transparency setting and the program's path. The image operations cannot reach the core's
// headers themselves.
#include "core/board.h"
#include "core/command_table.h"
#include "core/desktop.h"
#include "core/dialog.h"
#include "core/execute.h"
#include "core/startup.h"
#include "ops/compositing.h"
#include "ops/framework.h"
#include "ops/masking.h"
#include "ops/op_context.h"
#include "ui/message_box.h"

namespace {

void maskNotice(const char* line1, const char* line2) {
  const char* lines[] = {line1, line2, nullptr};
  messageBox("Mask", lines, okButtons, 0, 0);
}

// The image mask is a grey copy of the current image, left where the image lies: the picture
// itself stays on the board (switching the mask off must not lose it), and the user then picks
// the image to work on. A colour image gives the mean of its planes.
bool currentAsImageMask() {
  Image* image = currentImage;
  if (!image || image->type < Grey || image->type > ColourOverlay) {
    maskNotice("The mask image must", "be a grey or colour image");
    return false;
  }
  Image* mask = extractPlane(image, image->type == Colour || image->type == ColourOverlay ? -1 : 0);
  if (!mask) {
    maskNotice("No memory for", "the mask image");
    return false;
  }
  mask->x = image->x;
  mask->y = image->y;
  if (!imageMaskOn(mask)) {
    destroyImage(mask);
    maskNotice("Too little memory", "for an image mask");
    return false;
  }
  return true;
}

bool boardArea(int16_t& x, int16_t& y, int16_t& width, int16_t& height) {
  if (!desktop.built) return false;
  x = board.rect.x;
  y = board.rect.y;
  width = board.rect.width;
  height = board.rect.height;
  return true;
}

void setFocus(int16_t width, int16_t slope) {
  settings.focusWidth = width;
  settings.focusSlope = slope;
  if (CommandEntry* row = findCommand("Focus")) readSettings(*row);
}

}  // namespace

void installMaskHooks() {
  maskHooks.maskMode = [] { return int(maskMode); };
  maskHooks.maskBoxOn = maskBoxOn;
  maskHooks.imageMaskOn = currentAsImageMask;
  maskHooks.maskOff = maskOff;
  maskHooks.boardArea = boardArea;
  maskHooks.gridSpacing = [] { return settings.gridSpacing; };
  maskHooks.gridColour = [] { return uint8_t(settings.gridColour); };
  maskHooks.setGridColour = [](uint8_t colour) { settings.gridColour = colour; };
  gridDrawHook = drawGrid;

  imprintHooks.transparentMode = [] { return int(settings.transparentMode); };
  imprintHooks.focusSettings = [](int16_t& shape, int16_t& width, int16_t& slope) {
    shape = settings.focusShape;
    width = settings.focusWidth;
    slope = settings.focusSlope;
  };
  imprintHooks.setFocusSettings = setFocus;
  imprintHooks.zoom = [] { return int(board.zoom > 0 ? board.zoom : 1); };
  imprintHooks.imageMask = [] { return maskMode == MaskImageMode ? maskImage : nullptr; };
  imprintHooks.maskBoxShown = [](int16_t box[4]) {
    if (maskMode != MaskBoxMode) return false;
    box[0] = maskBox.x;
    box[1] = maskBox.y;
    box[2] = maskBox.width;
    box[3] = maskBox.height;
    return true;
  };
  imprintHooks.programPath = [] { return programPath.c_str(); };
  imprintHooks.background = [] { return boardBackground; };
}
