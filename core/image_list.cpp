// The image list and the generated names. The list is kept packed: every operation moves the
// entries so that the first empty one ends it.
#include "core/image_list.h"

#include <cstdio>
#include <cstring>

#include "core/board.h"
#include "core/desktop.h"
#include "core/execute.h"
#include "display/input.h"
#include "ops/op_context.h"
#include "store/image.h"
#include "ui/file_selector.h"
#include "ui/message_box.h"

ImageSlot imageList[MaxImages];
bool imageModified = false;

const char* const namePrefixes[NamePrefixCount] = {"copy", "red",   "green", "blue",    "cyan",
                                                    "magta", "yellw", "black", "mask",    "sleep",
                                                    "grab", "overlay", "fft", "scan"};
uint16_t nameCounters[NamePrefixCount] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};

namespace {

void setPath(ImageSlot& slot, const char* name) {
  std::snprintf(slot.path, sizeof slot.path, "%s", name ? name : "");
}

}  // namespace

bool generateName(int prefix, char* out) {
  out[0] = '\0';
  if (prefix < 0 || prefix >= NamePrefixCount) return false;
  std::snprintf(out, ImagePathSize, "%s%3.3u", namePrefixes[prefix], unsigned(nameCounters[prefix]));
  ++nameCounters[prefix];
  return true;
}

bool isGeneratedName(const char* name) {
  if (!name) return false;
  name = baseName(name);
  for (const char* prefix : namePrefixes) {
    const size_t n = std::strlen(prefix);
    if (std::strncmp(name, prefix, n) != 0) continue;
    size_t digits = 0;
    while (name[n + digits] >= '0' && name[n + digits] <= '9') ++digits;
    if (digits >= 3 && name[n + digits] == '\0') return true;
  }
  return false;
}

int imageCount() {
  int n = 0;
  while (n < MaxImages && imageList[n].image) ++n;
  return n;
}

int findImageEntry(const Image* image) {
  if (!image) return -1;
  for (int i = 0; i < MaxImages && imageList[i].image; ++i)
    if (imageList[i].image == image) return i;
  return -1;
}

const char* currentImageName() { return imageList[0].image ? imageList[0].path : ""; }

const char* baseName(const char* path) { return fileNamePart(path); }

bool roomForImage() {
  if (imageCount() < MaxImages) return true;
  setCursorShape(ShapeArrow);
  static const char* const lines[] = {"No room for", "any more images", nullptr};
  messageBox("Full", lines, okButtons, 0, 0);
  setCursorShape(ShapeEggTimer);
  return false;
}

void addImage(Image* image, const char* name) {
  if (!image) return;
  char previous[ImagePathSize];
  std::snprintf(previous, sizeof previous, "%s", currentImageName());
  // The last entry falls off the end: it is destroyed, since the list owns it.
  if (imageList[MaxImages - 1].image && imageList[MaxImages - 1].image != image)
    destroyImage(imageList[MaxImages - 1].image);
  for (int i = MaxImages - 1; i > 0; --i) imageList[i] = imageList[i - 1];
  destroyUndoImage();
  imageList[0].image = image;
  setPath(imageList[0], name ? name : previous);
  currentImage = image;
}

bool addAndShowImage(Image* image, int prefix, bool inRegister) {
  if (!image) return false;
  if (imageCount() >= MaxImages) {
    destroyImage(image);
    return false;
  }
  char name[ImagePathSize];
  const bool named = generateName(prefix, name);
  Image* from = currentImage;
  eraseOverlays();
  if (inRegister && from) {
    image->x = from->x;
    image->y = from->y;
  } else {
    startPlacement(from);
    placeImage(image);
  }
  addImage(image, named ? name : nullptr);
  currentWindow = windowRect(image);
  bool drawn = redrawBoard();
  showNameField();
  showSizeField();
  if (!drawn) showDisplayError();
  drawOverlays();
  if (histogramRedrawHook) histogramRedrawHook();
  return true;
}

void dropCurrentImage() {
  if (!imageList[0].image) {
    currentImage = nullptr;
    return;
  }
  destroyImage(imageList[0].image);
  for (int i = 0; i < MaxImages - 1; ++i) imageList[i] = imageList[i + 1];
  imageList[MaxImages - 1] = ImageSlot{};
  currentImage = imageList[0].image;
}

void freeAllImages() {
  for (ImageSlot& slot : imageList) {
    if (slot.image) destroyImage(slot.image);
    slot = ImageSlot{};
  }
  currentImage = nullptr;
}

void bringToFront(int index) {
  if (index <= 0 || index >= MaxImages || !imageList[index].image) return;
  ImageSlot chosen = imageList[index];
  for (int i = index; i > 0; --i) imageList[i] = imageList[i - 1];
  imageList[0] = chosen;
  currentImage = chosen.image;
}

bool sendToBack() {
  int n = imageCount();
  if (n < 2) return false;
  ImageSlot front = imageList[0];
  for (int i = 0; i < n - 1; ++i) imageList[i] = imageList[i + 1];
  imageList[n - 1] = front;
  currentImage = imageList[0].image;
  return true;
}

void syncCurrentImage() {
  if (!currentImage) {
    // A handler that leaves no current image has not removed the entry: the list still holds it.
    currentImage = imageList[0].image;
    return;
  }
  int entry = findImageEntry(currentImage);
  if (entry > 0) {
    bringToFront(entry);
  } else if (entry < 0) {
    // A handler replaced the current image (a resize destroys the old one): the entry follows.
    if (!imageList[0].image) imageList[0].path[0] = '\0';
    imageList[0].image = currentImage;
  }
}
