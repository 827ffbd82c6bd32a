// The main loop: desktop set-up, the start image, then the endless polling that hands clicks to
// the menu bar, the board and the scroll bars. The keyboard only answers F1.
#include "core/main_loop.h"

#include <cctype>
#include <cstring>
#include <string>

#include "core/board.h"
#include "core/command_table.h"
#include "core/desktop.h"
#include "core/execute.h"
#include "core/help_hooks.h"
#include "core/image_list.h"
#include "core/menu_bar.h"
#include "core/program_hooks.h"
#include "core/startup.h"
#include "display/input.h"
#include "display/palette.h"
#include "display/screen_modes.h"
#include "formats/image_files.h"
#include "ops/op_context.h"
#include "platform/clock.h"
#include "platform/machine.h"
#include "store/backing_storage.h"
#include "store/error_code.h"
#include "store/image.h"
#include "store/progress.h"
#include "text/help_viewer.h"
#include "ui/event.h"
#include "ui/list_chooser.h"
#include "ui/list_view.h"
#include "ui/message_box.h"

Image* (*startImageLoader)(const char* path) = loadImage;

namespace {

bool inputEnded() { return !pc::machine().inputCanArrive(); }

// A pass that ends because a close request stopped the input goes on: the next pass takes it.
bool passGoesOn() { return !inputEnded() || pc::machine().quitRequested(); }

// The window's close button: "Quit" as if chosen from the menu. The Esc the request typed has
// done its work (whatever was open is closed); it must not answer the question.
void answerQuitRequest() {
  flushKeys();
  CommandEntry* quit = findCommand("Quit");
  if (quit && quit->handler) {
    executeCommand(*quit, SourceLeft);
    return;
  }
  if (askQuit()) endProgram();
}

bool pointerOnStrip() {
  return mouseY >= 0 && mouseY < desktop.menuBar.y + desktop.menuBar.height && mouseX >= 0 &&
         mouseX < int(displayGeometry.width);
}

}  // namespace

void startMainLoop(const char* imagePath) {
  installMenuHooks();
  installExecuteHooks();
  installProgramHooks();
  setupDesktop();
  installHelpAndScreenSave();
  imageModified = false;
  if (imagePath && *imagePath) {
    Image* image = startImageLoader(imagePath);
    if (image) addImage(image, imagePath);
  }
  showNameField();
  showSizeField();
  showZoomField();
  showPositionField();
  showCursor();
  while (pollMouse() != 0)
    if (inputEnded()) break;
  consumeClick();
  currentWindow = windowRect(currentImage);
  // A batch run shows no screen: an empty board is not painted for no one. An image named on the
  // command line is still drawn, so that a failure to read it is told as at any start.
  const bool unseen = !pc::machine().options().batch.empty() && !currentImage;
  if (!unseen && !redrawBoard()) showDisplayError();
  if (currentImage) progressEnd();
  if (histogramRedrawHook) histogramRedrawHook();
  refreshAvailability();
}

bool mainLoopPass() {
  pc::Machine& machine = pc::machine();
  if (machine.takeQuitRequest()) answerQuitRequest();
  if (keyWaiting()) {
    helpHint();
    flushKeys();
    return true;
  }
  pollMouse();
  runIdleWork();
  if (pointerOnStrip() && menuBarLoopHook) {
    menuBarLoopHook();
    showSizeField();
    syncCurrentImage();
    return passGoesOn();
  }
  const int button = buttonState;
  if (!currentImage || button == 0) {
    if (inputEnded()) return passGoesOn();
    if (!machine.clock().isVirtual()) machine.waitMs(1);
    return true;
  }
  if (pointInRect(board.rect, mouseX, mouseY)) {
    if (button == 1) {
      if (!maskClick() && !dragCurrentImage()) selectImageAtPointer();
    } else if (button == 2) {
      moveGroup();
    }
  } else if (button == 1) {
    if (!maskClick()) scrollBarClick();
  }
  // A click nobody took is forgotten once its button is up again.
  while (pollMouse() != 0)
    if (inputEnded()) break;
  consumeClick();
  return passGoesOn();
}

void mainLoop(const char*, const char* imagePath) {
  startMainLoop(imagePath);
  while (mainLoopPass()) {
  }
}

void endProgram() {
  imageModified = false;
  destroyUndoImage();
  if (maskImage) destroyImage(maskImage);
  maskImage = nullptr;
  maskMode = MaskOff;
  freeAllImages();
  freeDesktop();
  loadPalette(5, nullptr);
  shutMouse();
  restoreTextMode(startTextMode);
  stopBackingStorage();
  pc::machine().exitProcess(0);
}
