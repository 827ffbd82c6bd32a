// "Images": one line per listed image (number, type, storage and handle, size, path) shown in
// the list chooser, 60 columns wide.
#include "core/images_command.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/image_list.h"
#include "display/text.h"
#include "ops/op_context.h"
#include "store/image.h"
#include "ui/list_chooser.h"
#include "ui/list_view.h"
#include "ui/message_box.h"
#include "ui/text_list.h"

namespace {

const char* typeName(int type) {
  switch (type) {
    case Grey: return "Grey";
    case GreyOverlay: return "Grey(O)";
    case Colour: return "Colour";
    case ColourOverlay: return "Colour(O)";
    case FFT: return "FFT";
    default: return "";
  }
}

const char* storageName(const Image* image) {
  if (image->storage & InXms) return "XMS";
  if (image->storage & InEms) return "EMS";
  if (image->storage & InTempFile) return "TMP";
  return "???";
}

}  // namespace

TextList* buildImagesList() {
  const int count = imageCount();
  unsigned size = 64 + 2 * 80;
  for (int i = 0; i < count; ++i) size += 48 + unsigned(std::strlen(imageList[i].path)) + 8;
  TextList* list = createTextList(std::min(size, 0xFFFEu), "Images");
  if (!list) return nullptr;
  const char* header = "No. Type   Where  (H)  Size  Full pathname";
  bool ok = appendLine(list, header, int(std::strlen(header)), 0) && appendLine(list, "", 0, 0);
  for (int i = 0; ok && i < count; ++i) {
    const Image* image = imageList[i].image;
    if (!image) continue;
    char type[16];
    std::snprintf(type, sizeof type, "%-9s", typeName(image->type));
    const long kb = long(uint32_t(image->width) * image->height * image->bytesPerPixel / 1024 + 1);
    char line[64 + ImagePathSize];
    std::snprintf(line, sizeof line, "%2.2u %s %s %4u %5ldK %s", unsigned(i), type, storageName(image),
                  unsigned(image->handle), kb, imageList[i].path);
    ok = appendLine(list, line, int(std::strlen(line)), 0) != 0;
  }
  if (ok) ok = appendLine(list, "", 0, 0) != 0;
  if (!ok) destroyTextList(list);
  return list;
}

int16_t imagesCommand(CommandEntry&, int) {
  if (!currentImage) {
    const char* lines[] = {"No images", "loaded", nullptr};
    messageBox("Images", lines, okButtons, 0, 0);
    return NothingChanged;
  }
  TextList* list = buildImagesList();
  if (!list) {
    const char* lines[] = {"No memory for", "...", nullptr};
    messageBox("Images", lines, okButtons, 0, 0);
    return NothingChanged;
  }
  const int rows = std::min<int>(23, list->lineCount);
  const int width = 60;
  setListPlacement(std::max(3, (textColumns - width) / 2), std::max(3, (textRows - rows) / 2), width, rows);
  chooseFromList(list, 0, 0, ViewPlaced);
  destroyTextList(list);
  return NothingChanged;
}
