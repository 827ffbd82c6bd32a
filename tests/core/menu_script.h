// Script lines that drive the real program through its menus and dialogs at 640 x 480: the menu
// bar and the dialogs laid out from the same command table and menu file as the program's, so
// that a click lands where the program puts an item, a button or a slider position.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/board.h"
#include "core/command_table.h"
#include "core/dialog.h"
#include "core/menu_bar.h"
#include "platform/machine.h"
#include "tests/core/e2e_fixture.h"
#include "ui/slider.h"
#include "ui/text_list.h"

namespace e2e {

class MenuProgramTest : public ProgramTest {
 protected:
  static constexpr int kListTop = 32, kItemHeight = 14, kMenuLineY = 24;

  void SetUp() override {
    ProgramTest::SetUp();
    if (HasFatalFailure()) return;
    registerAllCommands(table_);
    const MenuBar saved = menuBar;
    layoutMenuBar(640, table_);
    bar_ = menuBar;
    menuBar = saved;
  }

  static std::string move(int x, int y) { return "move " + std::to_string(x) + " " + std::to_string(y) + "\n"; }
  static std::string click(const char* button, int x, int y) {
    return std::string("click ") + button + " " + std::to_string(x) + " " + std::to_string(y) + "\nwait 50\n";
  }
  static std::string key(const std::string& k) { return "key " + k + "\nwait 30\n"; }
  static std::string clickIn(const ControlRect& r, int dx = -1) {
    return click("left", dx < 0 ? r.x + r.width / 2 : r.x + dx, r.y + r.height / 2);
  }

  // Opens `heading` and clicks `item` in its list with `button`.
  std::string choose(const char* heading, const char* item, const char* button) const {
    for (int k = 0; k < bar_.headingCount; ++k) {
      const MenuHeading& h = bar_.headings[k];
      if (std::strcmp(table_.rows[h.row].name, heading) != 0) continue;
      for (int i = 0; i < h.itemCount; ++i)
        if (std::strcmp(table_.rows[h.items[i]].name, item) == 0) {
          const int x = h.startColumn * 8 + 8, y = kListTop + 1 + i * kItemHeight + kItemHeight / 2;
          return move(x, kMenuLineY) + "wait 20\n" + click(button, x, y) + "wait 50\n";
        }
    }
    ADD_FAILURE() << heading << " > " << item << " is not in the menus";
    return "";
  }

  // The first dialog of a run, as it opens for `command`: centred over the board, 30 pixels
  // below its top.
  DialogLayout dialogOf(const char* command) const {
    DialogLayout layout;
    std::ifstream in(home / "vmorph.mnu");
    std::vector<std::string> body;
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line[0] != ' ') {
        if (inside) break;
        inside = line.rfind(std::string(command) + " ", 0) == 0;
      } else if (inside) {
        body.push_back(line.empty() ? line : line.substr(1));
      }
    }
    EXPECT_FALSE(body.empty()) << command << ": no dialog section";
    pc::MachineScope machine;
    TextList* list = createTextList(4000, "test");
    if (!list) return layout;
    for (const std::string& line : body) appendLine(list, line.c_str(), int(line.size()), 0);
    const Rect b = boardRectFor(640);
    const int height = measureDialog(list, 640);
    int y = b.y + 30;
    if (y + height > b.y + b.height - 1) y = b.y + b.height - 1 - height;
    CommandEntry entry;
    // The bottom buttons depend on whether the dialog has "Store".
    if (CommandEntry* row = findCommand(command, const_cast<CommandTable&>(table_))) entry.execFlags = row->execFlags;
    layoutDialog(list, entry, 640, b.x + (b.width - dialogWidth(640)) / 2, y, layout);
    destroyTextList(list);
    return layout;
  }

  // A click on the horizontal slider control `c` of a dialog that sets `value`, by the toolkit's
  // scale (8 pixels of border at each end; the wide knob where a value takes three characters).
  static std::string setSlider(const DialogControl& c, int value) {
    const int knob = (knobFlagsFor(c.line.minimum, c.line.maximum) & SliderWideKnob) ? 36 : 21;
    const int begin = c.area.x + 8, end = c.area.x + c.area.width - 8;
    const int t = std::max(1, end - begin - knob), n = c.line.maximum - c.line.minimum + 1;
    const double f = double(t) / n;
    const int scale = f <= 1 ? -(int(1 / f) + 1) : int(f);
    const int span = scale < 0 ? n / -scale : n * scale;
    int start = begin + t / 2 - span / 2;
    if (scale > 0) start += scale / 2;
    const int v = value - c.line.minimum;
    const int x = scale <= 0 ? start + v / -scale : start + v * scale;
    return click("left", x, c.area.y + 5);
  }

  CommandTable table_;
  MenuBar bar_;
};

}  // namespace e2e
