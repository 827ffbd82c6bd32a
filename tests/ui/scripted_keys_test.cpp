// Keys an input script sends back to back, one line per poll, as the machine itself plays it:
// a flush of the keyboard drops only the keys already typed, and the list view sees every key.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/ui/toolkit_fixture.h"
#include "ui/event.h"
#include "ui/list_view.h"
#include "ui/text_list.h"

namespace {

TextList* taggedList = nullptr;
// Insert toggles the tag and ends the run, as the file selector's filter does.
bool tagAndEnd(int event) {
  if (event != KeyIns) return false;
  setLineAttributes(taggedList, LineTagged, !(taggedList->currentAttributes & LineTagged));
  return true;
}

class ScriptedKeysTest : public uitest::ToolkitTest {
 protected:
  void TearDown() override {
    listEventFilter = nullptr;
    ToolkitTest::TearDown();
  }
  // The machine's own script; its last line waits for ever, so the process never ends here.
  static void runScript(const std::string& lines) {
    pc::machine().attachFrontend(nullptr);
    pc::machine().attachScript(std::make_unique<pc::InputScript>(lines + "wait 99999999\n", "test"));
  }
};

TEST_F(ScriptedKeysTest, FlushDropsOnlyTheKeysAlreadyTyped) {
  runScript("key a\nkey b\nkey c\n");
  pollMouse();  // "a" arrives
  ASSERT_TRUE(keyWaiting());
  flushKeys();
  EXPECT_EQ(readKey(), 'b');
  EXPECT_EQ(readKey(), 'c');
}

TEST_F(ScriptedKeysTest, ListViewSeesEveryKey) {
  struct Case {
    const char* keys;
    const char* tags;
    int result;
  } cases[] = {
      {"key Ins\nkey Ins\nkey Down\nkey Ins\nkey Enter\n", "2 ", 2},
      {"key Ins\nkey Down\nkey Ins\nkey Down\nkey Ins\nkey Enter\n", "1 2 3 ", 3},
      {"key Down\nkey Ins\nkey Esc\n", "2 ", 0},
  };
  for (const Case& c : cases) {
    TextList* l = createTextList(30000, "LIST");
    for (int n = 1; n <= 30; ++n) {
      std::string s = "L" + std::to_string(n);
      appendLine(l, s.c_str(), int(s.size()), 0);
    }
    taggedList = l;
    listEventFilter = tagAndEnd;
    ListView* v = createListView(l, 10, 40, ViewFreeCursor, 0);
    runScript(c.keys);
    int r;
    do r = runListView(v);
    while (v->lastEvent == KeyIns);
    std::string tags;
    for (bool more = firstLine(l); more; more = nextLine(l))
      if (l->currentAttributes & LineTagged) tags += std::to_string(l->currentLine) + " ";
    EXPECT_EQ(tags, c.tags) << c.keys;
    EXPECT_EQ(r, c.result) << c.keys;
    listEventFilter = nullptr;
    destroyListView(v);
    destroyTextList(l);
  }
}

}  // namespace
