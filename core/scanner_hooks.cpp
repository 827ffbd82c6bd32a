// Connects the scanner to the program: the picture reader of the flatbed's `image:` backend
// (the platform has no image readers of its own) and the board the scanner command places its
// images on.
#include <cstring>

#include "core/board.h"
#include "core/desktop.h"
#include "core/image_list.h"
#include "formats/image_files.h"
#include "ops/op_context.h"
#include "output/scanner.h"
#include "platform/scanner_device.h"
#include "store/error_code.h"
#include "store/image.h"

namespace {

// The picture through our own readers, as 8-bit RGB rows (grey repeated in the three bytes).
bool readBed(const std::string& path, pc::BedPicture& out) {
  const int16_t savedError = errorCode;
  Image* image = readImageFile(path.c_str());
  errorCode = savedError;
  if (!image) return false;
  if (image->type < Grey || image->type > ColourOverlay) {
    destroyImage(image);
    return false;
  }
  out.width = image->width;
  out.height = image->height;
  out.rgb.assign(size_t(out.width) * out.height * 3, 0);
  const bool grey = image->type == Grey || image->type == GreyOverlay;
  bool ok = true;
  for (int y = 0; y < image->height && ok; ++y) {
    const uint8_t* row = rowPointer(image, y);
    if (!row) {
      ok = false;
      break;
    }
    uint8_t* to = &out.rgb[size_t(y) * out.width * 3];
    for (int x = 0; x < image->width; ++x) {
      const uint8_t* p = row + size_t(x) * image->bytesPerPixel;
      to[x * 3] = p[0];
      to[x * 3 + 1] = grey ? p[0] : p[1];
      to[x * 3 + 2] = grey ? p[0] : p[2];
    }
  }
  destroyImage(image);
  return ok;
}

void boardOrigin(int& x, int& y) {
  x = board.rect.x;
  y = board.rect.y;
}

void startNewImages() { startPlacement(nullptr); }

bool slotFree() { return imageCount() < MaxImages; }

void addScanned(Image* image) {
  char name[ImagePathSize];
  const bool named = generateName(PrefixScan, name);
  placeImage(image);
  addImage(image, named ? name : nullptr);
}

void boardChanged() {
  eraseOverlays();
  if (!redrawBoard()) showDisplayError();
  showNameField();
  showSizeField();
  if (histogramRedrawHook) histogramRedrawHook();
}

void installScannerHooks() {
  pc::loadScannerBed = readBed;
  scannerHooks.boardOrigin = boardOrigin;
  scannerHooks.startNewImages = startNewImages;
  scannerHooks.slotFree = slotFree;
  scannerHooks.addImage = addScanned;
  scannerHooks.boardChanged = boardChanged;
}

}  // namespace

// The handler bound to "HP-Scanjet": the hooks go in before the command first needs them.
int16_t scanjetCommand(CommandEntry& entry, int source) {
  installScannerHooks();
  return scannerCommand(entry, source);
}
