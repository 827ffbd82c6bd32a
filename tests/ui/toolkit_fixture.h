// A headless PC in the 640 x 480 palette mode with the mouse driver started, and a frontend that
// plays the user from input-script lines, for the panel, box, window, frame and slider tests.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "display/input.h"
#include "display/text.h"
#include "platform/clock.h"
#include "platform/frontend.h"
#include "platform/input_script.h"
#include "platform/machine.h"
#include "platform/mouse.h"
#include "platform/video_adapter.h"
#include "tests/display/paint_fixture.h"

namespace uitest {

// Plays script lines as a user at a window would: input can arrive while lines remain; at their
// end the machine sees no more input (waits give up) instead of the process ending.
class PlayFrontend : public pc::Frontend {
 public:
  explicit PlayFrontend(const std::string& text) : script_(text, "test") {}
  void pump(pc::Machine& m) override {
    if (running_ && script_.step(m) >= 0) running_ = false;
  }
  bool interactive() const override { return running_; }

 private:
  pc::InputScript script_;
  bool running_ = true;
};

class ToolkitTest : public painttest::PaintTest {
 protected:
  void SetUp() override {
    boot(1);
    ASSERT_TRUE(startMouse(3));
    setFontHeight(14);
    setTextGrid();
  }
  // The user's next actions, as input-script lines. Keys left over from the last ones go, and
  // a button the last ones left down (a box answers at the press) comes up.
  static void play(const std::string& lines) {
    pc::machine().attachFrontend(nullptr);
    flushKeys();
    pc::machine().mouse().buttonChanged(0, false);
    pc::machine().mouse().buttonChanged(1, false);
    pollMouse();
    consumeClick();
    // A widget may have put the mouse elsewhere (setCursorPosition leaves the driver alone);
    // the script's moves count from where the program sees the mouse.
    pc::MouseRegs r;
    r.ax = 0x0004;
    r.cx = uint16_t(mouseX);
    r.dx = uint16_t(mouseY);
    pc::machine().mouse().int33(r);
    pc::machine().attachFrontend(std::make_unique<PlayFrontend>(lines));
  }
  static std::vector<uint8_t> screen() {
    const uint8_t* v = vram();
    return std::vector<uint8_t>(v, v + 640 * 480);
  }
  // Something to tell a restored screen from a cleared one.
  static void paintPattern() {
    for (int y = 0; y < 480; ++y)
      for (int x = 0; x < 640; ++x) vram()[y * 640 + x] = uint8_t((x * 7 + y * 13) & 0xFF);
  }
  // A click and a short pause: a release and the next press within one poll would be one
  // press to the poll, which no hand can do.
  static std::string clickAt(int x, int y, const char* button = "left") {
    return "click " + std::string(button) + " " + std::to_string(x) + " " + std::to_string(y) + "\nwait 20\n";
  }
};

}  // namespace uitest
