// "Undo", "Restart", "Copy", "Drop" and "Quit". Images enter and leave the board only through the
// image list; these handlers never leave an entry pointing at an image they destroyed.
#include "core/file_commands.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/board.h"
#include "core/config.h"
#include "core/desktop.h"
#include "core/execute.h"
#include "core/image_list.h"
#include "core/menu_bar.h"
#include "core/menu_file.h"
#include "core/startup.h"
#include "core/system_info.h"
#include "display/draw.h"
#include "display/input.h"
#include "display/palette.h"
#include "display/screen_modes.h"
#include "formats/image_files.h"
#include "ops/framework.h"
#include "ops/op_context.h"
#include "platform/machine.h"
#include "store/backing_storage.h"
#include "store/error_code.h"
#include "store/image.h"
#include "ui/message_box.h"

void (*freeQuitImagesHook)() = nullptr;
void (*freeHelpTextHook)() = nullptr;

namespace {

// The path name of the image a plain "Drop" put into the undo image, so that "Undo" gives it
// back under its own name (a later Restart or Save then still means its own file).
char droppedName[ImagePathSize] = {};

void refusal(const char* title, const char* line1, const char* line2) {
  const char* lines[] = {line1, line2, nullptr};
  messageBox(title, lines, okButtons, 0, 0);
}

// Every byte of every row 0.
bool clearImage(Image* image) {
  for (int row = 0; row < image->height; ++row) {
    uint8_t* p = rowPointer(image, row);
    if (!p) return false;
    std::memset(p, 0, image->rowBytes);
    markRowsDirty(image);
  }
  return flushImage(image);
}

void redrawAfterListChange() {
  if (!redrawBoard()) showDisplayError();
  showNameField();
  showSizeField();
  if (histogramRedrawHook) histogramRedrawHook();
}

// A picture of everything visible under the mask box: the parts of the listed images under it,
// pasted from the last entry up to the current one into an image that starts black and grey.
// Null when an image cannot be made (errorCode 4) or a part cannot be read.
Image* copyUnderBox() {
  const Rect box = screenToImage(maskBox);
  if (box.width <= 0 || box.height <= 0) {
    errorCode = ErrMaskNotOnImage;
    return nullptr;
  }
  Image* result = createImage(box.x, box.y, box.height, box.width, Grey);
  if (!result || !clearImage(result)) {
    if (result) destroyImage(result);
    errorCode = ErrNoMemoryForImage;
    return nullptr;
  }
  for (int i = imageCount() - 1; i >= 0; --i) {
    Image* image = imageList[i].image;
    Rect common;
    // Transform data has no picture of its own to contribute.
    if (image->type < Grey || image->type > ColourOverlay) continue;
    if (!intersectRects(box, boardRectOf(image), common)) continue;
    Image* part = createImage(common.x, common.y, common.height, common.width, image->type);
    bool ok = part && cropCopy(part, image);
    if (ok && part->type != result->type) {
      // The one with fewer bytes per pixel goes up to the other's type.
      if (part->bytesPerPixel < result->bytesPerPixel) {
        Image* converted = convertImageType(part, result->type);
        ok = converted != nullptr;
        if (ok) part = converted;
      } else {
        Image* converted = convertImageType(result, part->type);
        ok = converted != nullptr;
        if (ok) result = converted;
      }
    }
    ok = ok && pasteImage(part, result);
    if (part) destroyImage(part);
    if (!ok) {
      destroyImage(result);
      if (!errorCode) errorCode = ErrNoMemoryForImage;
      return nullptr;
    }
  }
  return result;
}

// The current image seen through the image mask at 100 percent: inside, the masked part on
// black; outside, the image with the masked part blacked out. The weight of a mask pixel m is
// w = 100 m / 255; the result is w s / 100 inside and (100 - w) s / 100 outside.
Image* copyThroughMask(Image* image, Image* mask, bool outside) {
  Image* result = outside ? copyImage(image) : createImageLike(image);
  if (!result) {
    errorCode = ErrNoMemoryForImage;
    return nullptr;
  }
  bool ok = outside || clearImage(result);
  Rect common;
  if (ok && intersectRects(boardRectOf(image), boardRectOf(mask), common)) {
    const int bpp = image->bytesPerPixel, planes = image->channels;
    for (int y = common.y; ok && y < common.y + common.height; ++y) {
      const uint8_t* m = rowPointer(mask, y - mask->y);
      const uint8_t* s = rowPointer(image, y - image->y);
      uint8_t* t = rowPointer(result, y - result->y);
      if (!m || !s || !t) {
        ok = false;
        break;
      }
      for (int x = common.x; x < common.x + common.width; ++x) {
        const int w = (100 * m[x - mask->x]) / 255;
        const int k = outside ? 100 - w : w;
        const uint8_t* sp = s + (x - image->x) * bpp;
        uint8_t* tp = t + (x - result->x) * bpp;
        for (int c = 0; c < planes; ++c) tp[c] = uint8_t((k * sp[c]) / 100);
      }
      markRowsDirty(result);
    }
    flushImage(mask);
    flushImage(image);
  }
  ok = flushImage(result) && ok;
  if (!ok) {
    destroyImage(result);
    errorCode = ErrNoMemoryForImage;
    return nullptr;
  }
  return result;
}

void showCopyFailure() {
  const char* lines[] = {"No memory for", "the copy", nullptr};
  messageBox("Copy", lines, okButtons, 0, 0);
  errorCode = 0;
}

}  // namespace

int16_t undoCommand(CommandEntry&, int source) {
  // The right button ran the dialog, which switched undo on or off; nothing else happens.
  if (source == SourceRight) return NothingChanged;
  if (!undoImage) {
    if (optionFlags & UndoOn)
      refusal("Undo", "There is no", "undo image");
    else
      refusal("Undo", "Undo mode is", "off");
    return NothingChanged;
  }
  if ((optionFlags & UndoIsDropped) || !currentImage) {
    if (!roomForImage()) return NothingChanged;  // the dropped picture stays in the undo image
    Image* back = undoImage;
    undoImage = nullptr;  // adding destroys the undo image: this one is going onto the board
    const bool named = (optionFlags & UndoIsDropped) && droppedName[0];
    optionFlags &= uint16_t(~UndoIsDropped);
    addAndShowImage(back, NoName);
    if (named && imageList[0].image == back) std::snprintf(imageList[0].path, ImagePathSize, "%s", droppedName);
    droppedName[0] = '\0';
    showNameField();
    return NothingChanged;
  }
  Image* restored = undoImage;
  restored->x = currentImage->x;
  restored->y = currentImage->y;
  undoImage = currentImage;
  const int entry = findImageEntry(currentImage);
  if (entry >= 0) imageList[entry].image = restored;
  currentImage = restored;
  return PixelsChanged;
}

int16_t restartCommand(CommandEntry&, int) {
  if (!currentImage) return NothingChanged;
  const char* name = currentImageName();
  if (!*name) {
    refusal("Restart", "Image has", "no name");
    return NothingChanged;
  }
  if (isGeneratedName(name)) {
    refusal("Restart", "Image was not", "loaded from disk");
    return NothingChanged;
  }
  char path[ImagePathSize];
  std::snprintf(path, sizeof path, "%s", name);
  // The file is read before the image on the board goes, so a file that can no longer be read
  // leaves the image as it was.
  Image* fresh = loadImage(path);
  if (!fresh) return NothingChanged;
  Image* old = currentImage;
  const Rect before = windowRect(old);
  fresh->x = old->x;
  fresh->y = old->y;
  const int entry = findImageEntry(old);
  if (entry >= 0) imageList[entry].image = fresh;
  currentImage = fresh;
  destroyImage(old);
  // The new layout is drawn here: a result that asks the executor for it would mark the image
  // just read from its file as modified.
  if (!redisplayCurrentImage(true, before)) showDisplayError();
  showSizeField();
  if (histogramRedrawHook) histogramRedrawHook();
  imageModified = false;
  return BoardRedrawn;
}

int16_t copyCommand(CommandEntry& entry, int source) {
  if (!currentImage) return NothingChanged;
  if (maskMode == MaskBoxMode || (maskMode == MaskImageMode && maskImage)) {
    if (!roomForImage()) return NothingChanged;
    Image* copy = maskMode == MaskBoxMode ? copyUnderBox() : copyThroughMask(currentImage, maskImage, maskOutside != 0);
    if (!copy) {
      if (errorCode == ErrMaskNotOnImage) {
        refusal("Copy", errorMessage(errorCode), nullptr);
        errorCode = 0;
      } else {
        showCopyFailure();
      }
      return NothingChanged;
    }
    addAndShowImage(copy, PrefixCopy);
    return BoardRedrawn;
  }
  const int wanted = source == SourceLeft ? 1 : std::clamp<int>(entry.params[0], 0, MaxImages);
  Image* source_image = currentImage;
  int made = 0;
  for (int i = 0; i < wanted; ++i) {
    if (!roomForImage()) break;
    Image* copy = copyImage(source_image);
    if (!copy) {
      // Out of memory: Copy ends with the copies made so far. Only when there is none at all
      // does the user hear why nothing happened.
      if (made == 0) showCopyFailure();
      errorCode = 0;
      break;
    }
    addAndShowImage(copy, NoName);
    ++made;
  }
  return made ? BoardRedrawn : NothingChanged;
}

int16_t dropCommand(CommandEntry& entry, int source) {
  eraseOverlays();
  if (source == SourceRight && entry.params[0] == 1) {
    destroyUndoImage();
    optionFlags &= uint16_t(~UndoIsDropped);
    freeAllImages();
  } else if (source == SourceRight && entry.params[0] == 2) {
    for (int i = imageCount() - 1; i >= 1; --i) {
      destroyImage(imageList[i].image);
      imageList[i] = ImageSlot{};
    }
  } else {
    if (!currentImage) return NothingChanged;
    // The undo copy was taken just before this command: it is the picture being dropped.
    std::snprintf(droppedName, sizeof droppedName, "%s", currentImageName());
    dropCurrentImage();
    if ((optionFlags & UndoOn) && undoImage)
      optionFlags |= UndoIsDropped;
    else
      droppedName[0] = '\0';
  }
  redrawAfterListChange();
  return BoardRedrawn;
}

void tearDownProgram() {
  imageModified = false;
  destroyUndoImage();
  // Quitting switches the mask off, so the box is remembered as switching it off would.
  if (maskMode == MaskBoxMode) rememberedMaskBox = maskBox;
  if (maskImage) destroyImage(maskImage);
  maskImage = nullptr;
  maskMode = MaskOff;
  if (freeQuitImagesHook) freeQuitImagesHook();
  freeAllImages();
  writeProgramConfiguration();
  loadPalette(5, nullptr);
  if (!is32KMode(screenMode)) clearScreen(0);
  if (freeHelpTextHook) freeHelpTextHook();
  freeMenuFile();
  freeDesktop();
  shutMouse();
  restoreTextMode(startTextMode);
}

int16_t quitCommand(CommandEntry&, int) {
  if (!askQuit()) return NothingChanged;
  tearDownProgram();
  stopBackingStorage();
  pc::machine().exitProcess(0);
}

void installFileCommandHooks() {
  readConfigurationHook = readProgramConfiguration;
  systemInfoHook = showSystemInfo;
}
