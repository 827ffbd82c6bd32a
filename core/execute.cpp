// Command execution: availability, the dialog, the undo copy, the mask cut before a handler and
// the merge after it, recording, and the redisplay that the handler's result asks for.
#include "core/execute.h"

#include <algorithm>
#include <cstring>

#include "core/command_table.h"
#include "core/desktop.h"
#include "core/image_list.h"
#include "display/input.h"
#include "ops/compositing.h"
#include "ops/framework.h"
#include "ops/op_context.h"
#include "ops/point_ops.h"
#include "platform/dos_memory.h"
#include "platform/machine.h"
#include "store/error_code.h"
#include "store/image.h"
#include "ui/message_box.h"
#include "ui/panel.h"

Image* undoImage = nullptr;
int16_t maskMode = MaskOff;
int16_t maskOutside = 0;
Rect maskBox;
Rect rememberedMaskBox;
Image* maskImage = nullptr;
bool recordingOn = false;
const char* helpTopic = nullptr;
const char* const productTitle = "Vistamorph";
bool (*runDialogHook)(CommandEntry& entry) = nullptr;
void (*recordCommandHook)(const CommandEntry& entry) = nullptr;

namespace {

// The current image's window before the running command, for its redisplay.
Rect windowBefore;

constexpr unsigned MinImageMaskKb = 100;

bool isOverlayType(int type) { return type == GreyOverlay || type == ColourOverlay; }

void titledMessage(const char* title, const char* line1, const char* line2, const char* line3 = nullptr) {
  const char* lines[] = {line1, line2, line3, nullptr};
  messageBox(title, lines, okButtons, 0, 0);
}

// The part of the current image the mask covers, as a new image filled from it; null with
// errorCode 15 (no overlap) or 4 (no memory).
Image* cutPiece() {
  Rect area = maskMode == MaskBoxMode ? screenToImage(maskBox) : boardRectOf(maskImage);
  Rect common;
  if (!intersectRects(area, boardRectOf(currentImage), common)) {
    errorCode = ErrMaskNotOnImage;
    return nullptr;
  }
  Image* piece = createImage(common.x, common.y, common.height, common.width, currentImage->type);
  if (!piece) {
    errorCode = ErrNoMemoryForImage;
    return nullptr;
  }
  if (!cropCopy(piece, currentImage)) {
    destroyImage(piece);
    errorCode = ErrNoMemoryForImage;
    return nullptr;
  }
  return piece;
}

void maskingFailure() {
  titledMessage("Masking", "failure", errorMessage(errorCode));
  errorCode = 0;
}

void growUpdateRect(const Rect& r) {
  if (r.width <= 0 || r.height <= 0) return;
  if (updateRect.width <= 0 || updateRect.height <= 0) {
    updateRect = r;
    return;
  }
  const int left = std::min(updateRect.x, r.x), top = std::min(updateRect.y, r.y);
  const int right = std::max(updateRect.x + updateRect.width, r.x + r.width);
  const int bottom = std::max(updateRect.y + updateRect.height, r.y + r.height);
  updateRect.x = int16_t(left);
  updateRect.y = int16_t(top);
  updateRect.width = int16_t(right - left);
  updateRect.height = int16_t(bottom - top);
}

// Puts the masked result together. `piece` is what was cut; `held` the image kept back (the
// full image inside, null outside).
void mergePiece(Image* piece, Image* held) {
  if (maskOutside == 0) {
    // The handler worked on the piece (it may have replaced it); the full image comes back.
    Image* processed = currentImage;
    bool ok = processed != nullptr;
    if (ok) ok = maskMode == MaskBoxMode ? pasteImage(processed, held) : blendInto(held, processed, maskImage, 100, 0);
    if (!ok) {
      if (!errorCode) errorCode = ErrUnsupportedType;
      maskingFailure();
    }
    if (processed && processed != held) destroyImage(processed);
    currentImage = held;
    growUpdateRect(maskMode == MaskBoxMode ? maskBox : windowRect(maskImage));
  } else {
    bool ok = currentImage != nullptr;
    if (ok) ok = maskMode == MaskBoxMode ? pasteImage(piece, currentImage) : blendInto(currentImage, piece, maskImage, 100, 0);
    if (!ok) {
      if (!errorCode) errorCode = ErrUnsupportedType;
      maskingFailure();
    }
    destroyImage(piece);
  }
}

}  // namespace

void refreshAvailability() {
  const bool secondImage = imageCount() >= 2;
  for (int i = 0; i < commandTable.commandCount; ++i) {
    CommandEntry& row = commandTable.rows[i];
    row.execFlags &= uint16_t(~Unavailable);
    bool off = (row.menuFlags & NeedsSecondImage) && !secondImage;
    if (currentImage) {
      const int type = currentImage->type;
      off = off || ((row.menuFlags & NotForOverlay) && isOverlayType(type));
      off = off || ((row.execFlags & NotForColour) && type == Colour);
      off = off || ((row.execFlags & NotForGrey) && type == Grey);
      off = off || (!(row.execFlags & AllowsFFT) && type == FFT);
    }
    off = off || ((row.menuFlags & NeedsImage) && !currentImage);
    off = off || ((row.execFlags & NotWithMask) && maskMode != MaskOff);
    off = off || ((row.execFlags & OwnDialog) && maskMode == MaskImageMode);
    off = off || ((row.execFlags & ZoomOneOnly) && board.zoom != 1);
    if (off) row.execFlags |= Unavailable;
  }
}

void runCommand(CommandEntry& entry, int button) {
  // Without the dialog part the stored parameters are used, as for a left click.
  if (button == SourceRight && (entry.menuFlags & HasDialog) && !(entry.execFlags & OwnDialog) && runDialogHook &&
      !runDialogHook(entry)) {
    refreshAvailability();
    return;
  }
  executeCommand(entry, button);
  refreshAvailability();
}

bool executeCommand(CommandEntry& entry, int button) {
  if (!entry.handler) return false;
  if ((entry.menuFlags & NeedsImage) && !currentImage) return false;
  if (currentImage && (entry.execFlags & NotForColour) && currentImage->type == Colour) {
    noticeBox(entry.name, "Not available for a", "colour image", 0);
    return false;
  }
  if (currentImage && (entry.execFlags & NotForGrey) && currentImage->type == Grey) {
    noticeBox(entry.name, "Not available for a", "greyscale image", 0);
    return false;
  }
  helpTopic = entry.name;

  // The piece is cut before the undo copy, so a mask that misses the image skips the command
  // and leaves the previous undo image alone.
  Image* piece = nullptr;
  const bool masked = maskMode != MaskOff && !(entry.execFlags & IgnoresMask) && currentImage &&
                      (maskMode == MaskBoxMode || maskImage);
  if (masked) {
    piece = cutPiece();
    if (!piece) {
      titledMessage(entry.name, errorMessage(errorCode), nullptr);
      errorCode = 0;
      return false;
    }
  }

  if (!(entry.execFlags & NoUndoCopy) && currentImage) {
    destroyUndoImage();
    if (optionFlags & UndoOn) undoImage = copyImage(currentImage);
    optionFlags &= uint16_t(~UndoIsDropped);
  }

  Image* held = nullptr;
  if (piece && maskOutside == 0) {
    held = currentImage;
    currentImage = piece;
  }

  eraseOverlays();
  windowBefore = currentWindow = windowRect(held ? held : currentImage);
  updateRect = currentWindow;
  if (entry.menuFlags & BusyCursor) setCursorShape(ShapeEggTimer);

  int16_t result = NothingChanged;
  bool run = true;
  if (button == SourceLeft && (entry.execFlags & DialogFirst) && runDialogHook) run = runDialogHook(entry);
  parameterRefused = false;
  const int boxesBefore = messageBoxCount;
  errorCode = ErrUnspecified;
  if (run) result = entry.handler(entry, button);
  const bool refused = parameterRefused;
  parameterRefused = false;

  if (recordingOn && !(entry.execFlags & NotRecorded) && recordCommandHook) recordCommandHook(entry);

  if (piece) mergePiece(piece, held);

  syncCurrentImage();
  setCursorShape(ShapeArrow);
  progressEnd();
  afterCommand(entry, result);
  // A refusal from the menu is told as a replay's is, never passed over in silence.
  if (refused) titledMessage(entry.name, "Invalid parameter for", entry.name);
  // No failure passes in silence (a handler with no room for its result, say).
  if (run && !refused && result == NothingChanged && tellUntoldFailure(entry, boxesBefore))
    errorCode = ErrUnspecified;
  return true;
}

bool tellUntoldFailure(const CommandEntry& entry, int boxesBefore) {
  if (errorCode == ErrUnspecified || errorCode == ErrAborted || messageBoxCount != boxesBefore) return false;
  titledMessage(entry.name, errorMessage(errorCode), nullptr);
  return true;
}

void installExecuteHooks() {
  showOpMessage = [](const char* title, const char* line1, const char* line2) { titledMessage(title, line1, line2); };
}

void afterCommand(const CommandEntry&, int16_t result) {
  if (result < 0) result = NothingChanged;  // a replay's refusal changed nothing
  if (result & (PixelsChanged | SizeChanged)) {
    imageModified = true;
    if (!redisplayCurrentImage((result & SizeChanged) != 0, windowBefore)) showDisplayError();
    showSizeField();
    if (histogramRedrawHook) histogramRedrawHook();
  }
  currentWindow = windowRect(currentImage);
  drawOverlays();
}

Image* copyImage(Image* image) {
  Image* copy = duplicateImage(image);
  if (copy) {
    copy->x = image->x;
    copy->y = image->y;
  }
  return copy;
}

void destroyUndoImage() {
  if (undoImage) destroyImage(undoImage);
  undoImage = nullptr;
}

bool maskBoxOn(int source) {
  eraseOverlays();
  Rect box;
  if (source == 0 && currentImage && windowRect(currentImage).width > 0) {
    box = windowRect(currentImage);
  } else if (source == 2 && rememberedMaskBox.width > 0 && rememberedMaskBox.height > 0) {
    box = rememberedMaskBox;
  } else {
    box.width = 256;
    box.height = 256;
    box.x = int16_t(board.rect.x + (board.rect.width - 256) / 2);
    box.y = int16_t(board.rect.y + (board.rect.height - 256) / 2);
  }
  if (maskMode == MaskImageMode) maskOff();
  maskBox = box;
  maskMode = MaskBoxMode;
  drawOverlays();
  return true;
}

bool imageMaskOn(Image* mask) {
  if (!mask || mask->type != Grey) return false;
  const unsigned freeKb = pc::machine().memory().largestFreeBlock() / 64u;
  if (freeKb < MinImageMaskKb) return false;
  maskOff();
  maskImage = mask;
  maskMode = MaskImageMode;
  if (!redrawBoard()) showDisplayError();
  return true;
}

void maskOff() {
  eraseOverlays();
  const bool hadImageMask = maskMode == MaskImageMode;
  if (maskMode == MaskBoxMode) rememberedMaskBox = maskBox;
  maskMode = MaskOff;
  if (maskImage) destroyImage(maskImage);
  maskImage = nullptr;
  if (hadImageMask && desktop.built) {
    if (!redrawBoard()) showDisplayError();
  } else {
    drawOverlays();
  }
}

bool askQuit() {
  for (;;) {
    if (confirmBox("Quit", "Are you sure", "you want to quit ?", 0)) return true;
    // A close request while the question showed ended it as by Esc: it asks the same again.
    if (!pc::machine().takeQuitRequest()) return false;
    flushKeys();
  }
}

void shortMessage(const char* line) {
  const char* lines[] = {line, nullptr};
  MessageBox* box = createMessageBox(productTitle, lines, okButtons, 0, SingleButton);
  if (box) {
    runMessageBox(box);
    destroyMessageBox(box);
    return;
  }
  // No memory even for the box: the line blinks in the title field until it is clicked.
  Panel* field = desktop.fields[TitleField];
  if (!field) return;
  const uint8_t text = field->textColour, fill = field->fillColour;
  bool swapped = false;
  for (;;) {
    field->textColour = swapped ? fill : text;
    field->fillColour = swapped ? text : fill;
    drawPanel(field, line);
    swapped = !swapped;
    bool clicked = false;
    for (int t = 0; t < 350 && !clicked; ++t) {
      pollMouse();
      clicked = mouseButton && panelHit(field);
      if (!pc::machine().inputCanArrive()) clicked = true;
      if (!clicked) delayMs(1);
    }
    if (clicked) break;
  }
  field->textColour = text;
  field->fillColour = fill;
  drawPanel(field, productTitle);
  while (pollMouse() != 0)
    if (!pc::machine().inputCanArrive()) break;
  consumeClick();
}
