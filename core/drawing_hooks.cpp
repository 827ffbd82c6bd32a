// The board as the drawing commands and Relief see it: the room check and the entering of a new
// image, and (for Draw, Paint and Edit) the board's area, presses and redraws.
#include "core/board.h"
#include "core/image_list.h"
#include "ops/warps.h"

namespace {

bool addReliefImage(Image* image) { return addAndShowImage(image, PrefixCopy); }

}  // namespace

void installDrawingHooks() {
  newImageHooks.room = roomForImage;
  newImageHooks.add = addReliefImage;
}
