// A headless PC in the 640 x 480 palette mode with the mouse started, the commands registered,
// the board laid out and every message box printed to standard error, for the board, execution
// and main-loop tests. Images made here are grey, one value or a ramp.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "core/board.h"
#include "core/command_table.h"
#include "core/desktop.h"
#include "core/execute.h"
#include "core/image_list.h"
#include "ops/op_context.h"
#include "store/image.h"
#include "tests/ui/toolkit_fixture.h"
#include "ui/message_box.h"

namespace coretest {

class CoreTest : public uitest::ToolkitTest {
 protected:
  void SetUp() override {
    uitest::ToolkitTest::SetUp();
    if (HasFatalFailure()) return;
    resetCoreState();
    registerAllCommands();
    board.rect = boardRectFor(640);
    messageBoxesToConsole = true;
    consoleMessageCount = 0;
  }
  void TearDown() override {
    freeAllImages();
    destroyUndoImage();
    if (maskImage) destroyImage(maskImage);
    maskImage = nullptr;
    freeDesktop();
    resetCoreState();
    messageBoxesToConsole = false;
    uitest::ToolkitTest::TearDown();
  }
  static void resetCoreState() {
    board.zoom = 1;
    board.scrollX = board.scrollY = 0;
    maskMode = MaskOff;
    maskOutside = 0;
    maskBox = rememberedMaskBox = Rect{};
    optionFlags = UndoOn;
    recordingOn = false;
    recordCommandHook = nullptr;
    runDialogHook = nullptr;
    histogramRedrawHook = nullptr;
    gridDrawHook = nullptr;
    buildMenuBarHook = nullptr;
    menuBarLoopHook = nullptr;
    readConfigurationHook = nullptr;
    imageModified = false;
    currentImage = nullptr;
    currentWindow = updateRect = Rect{};
    boardDisplayFlags = 0;
    boardBackground = 7;
  }
  // A grey image at board position (x, y): every pixel `value`, or with `ramp` the column index.
  static Image* grey(int x, int y, int width, int height, uint8_t value, bool ramp = false) {
    Image* image = createImage(x, y, height, width, Grey);
    EXPECT_NE(image, nullptr);
    if (!image) return nullptr;
    for (int r = 0; r < height; ++r) {
      uint8_t* p = rowPointer(image, r);
      for (int c = 0; c < width; ++c) p[c] = ramp ? uint8_t(c) : value;
      markRowsDirty(image);
    }
    flushImage(image);
    return image;
  }
  static uint8_t at(Image* image, int x, int y) {
    uint8_t v = rowPointer(image, y)[x * image->bytesPerPixel];
    flushImage(image);
    return v;
  }
  // Lists images with names "a", "b", ...: the first given becomes entry 0.
  static void list(std::initializer_list<Image*> images) {
    std::vector<Image*> v(images);
    char name[2] = "a";
    for (auto it = v.rbegin(); it != v.rend(); ++it) {
      name[0] = char('a' + (v.rend() - it) - 1);
      addImage(*it, name);
    }
  }
  static uint8_t screenAt(int x, int y) { return vram()[y * 640 + x]; }
  static Rect rect(int x, int y, int w, int h) {
    Rect r;
    r.x = int16_t(x);
    r.y = int16_t(y);
    r.width = int16_t(w);
    r.height = int16_t(h);
    return r;
  }
};

inline std::string str(const Rect& r) {
  return std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x" + std::to_string(r.height);
}

}  // namespace coretest
