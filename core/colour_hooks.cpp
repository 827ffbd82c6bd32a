// The image list and the program's path as the colour commands see them: Plane-extract adds
// images, Plane-insert and Plane-stamp look through the board, and the filter list lives beside
// the program. The image operations cannot reach the core's headers themselves.
#include "core/board.h"
#include "core/image_list.h"
#include "core/startup.h"
#include "ops/colour_filters.h"
#include "ops/colour_planes.h"
#include "ui/list_chooser.h"

namespace {

Image* listedImage(int entry) { return entry >= 0 && entry < MaxImages ? imageList[entry].image : nullptr; }

bool addPlaneImage(Image* image, int plane) {
  static const int prefixes[4] = {PrefixCopy, PrefixRed, PrefixGreen, PrefixBlue};
  return addAndShowImage(image, plane >= -1 && plane <= 2 ? prefixes[plane + 1] : PrefixCopy, true);
}

void redrawWholeBoard() {
  if (!redrawBoard()) showDisplayError();
}

const char* programBase() { return programPath.c_str(); }

}  // namespace

void installColourHooks() {
  planeBoardHooks.imageAt = listedImage;
  planeBoardHooks.roomForImage = roomForImage;
  planeBoardHooks.addImage = addPlaneImage;
  planeBoardHooks.redrawBoard = redrawWholeBoard;
  filterListHooks.programPath = programBase;
  filterListHooks.chooseFromList = chooseFromList;
  filterListHooks.editInFrame = editInFrame;
}
