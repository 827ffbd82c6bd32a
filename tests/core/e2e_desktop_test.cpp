// The desktop through the real program: headless runs on input scripts whose screenshots are
// read back through Pillow. The layout, every drop-down list, commands run by either button,
// a setting changed in a dialog, message boxes answered by mouse and keyboard, and the items
// that are unavailable without an image.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/command_table.h"
#include "core/menu_bar.h"
#include "tests/core/e2e_fixture.h"

namespace e2e {
namespace {

// The 640 x 480 desktop.
constexpr Box kBoard{112, 45, 623, 427};
constexpr int kListTop = 32;     // a drop-down list opens right below the top strip
constexpr int kItemHeight = 14;  // one line of the 14-pixel font
constexpr int kMenuLineY = 24;   // the middle of the headings line
// Where the pointer rests between gestures: beside the board, below the command buttons.
constexpr int kRestX = 50, kRestY = 400;
// The first dialog stands centred over the board, 30 pixels below its top, and a message box
// centred below the strip; the clicks below land on their controls:
// the Brighten slider's right end (476, 97) and "Go" (363, 124); the Zoom button "2" (327, 111)
// and "Go" (439, 142); "OK" of the hint (319, 130); "Yes" (295, 130) and "No" (349, 130) of Quit.

std::string move(int x, int y) { return "move " + std::to_string(x) + " " + std::to_string(y) + "\n"; }
std::string click(const char* button, int x, int y) {
  return std::string("click ") + button + " " + std::to_string(x) + " " + std::to_string(y) + "\n";
}

// The menu bar as the program lays it out at 640 pixels, from the same command table.
struct Menu {
  CommandTable table;
  MenuBar bar;
  Menu() {
    registerAllCommands(table);
    const MenuBar saved = menuBar;
    layoutMenuBar(640, table);
    bar = menuBar;
    menuBar = saved;
  }
  int heading(const char* name) const {
    for (int k = 0; k < bar.headingCount; ++k)
      if (std::strcmp(table.rows[bar.headings[k].row].name, name) == 0) return k;
    return -1;
  }
  int listX(int k) const { return bar.headings[k].startColumn * 8 < 10 ? 2 : bar.headings[k].startColumn * 8; }
  // The list with its frame and its 3-pixel shadow.
  Box listBox(int k) const {
    const MenuHeading& h = bar.headings[k];
    return Box{listX(k), kListTop, listX(k) + h.width * 8 + 3, kListTop + h.itemCount * kItemHeight + 2 + 3};
  }
  // A point on the heading and one in the middle of a named item of its list.
  int headingX(int k) const { return bar.headings[k].startColumn * 8 + 8; }
  int itemY(int k, const char* item) const {
    const MenuHeading& h = bar.headings[k];
    for (int i = 0; i < h.itemCount; ++i)
      if (std::strcmp(table.rows[h.items[i]].name, item) == 0) return kListTop + 1 + i * kItemHeight + kItemHeight / 2;
    return -1;
  }
  // Script lines that open `heading` and click `item` in its list with `button`.
  std::string choose(const char* heading, const char* item, const char* button = "left") const {
    const int k = this->heading(heading);
    EXPECT_GE(k, 0) << heading;
    EXPECT_GE(itemY(k, item), 0) << item;
    return move(headingX(k), kMenuLineY) + "wait 20\n" + click(button, headingX(k), itemY(k, item)) + "wait 50\n";
  }
};

const Menu& menu() {
  static const Menu m;
  return m;
}

class DesktopRun : public ProgramTest {
 protected:
  // A colour picture: two channels run through every level, across and down; the third is fixed.
  const char* gradient =
      "Image.merge('RGB', (Image.linear_gradient('L').resize((120, 90)), "
      "Image.linear_gradient('L').rotate(90).resize((120, 90)), Image.new('L', (120, 90), 90)))";

  // A park of the pointer away from every list, board image and box, then a screenshot.
  std::string restAndShoot(const std::string& name) const { return move(kRestX, kRestY) + shot(name); }

  void expectSame(const Shot& a, const Shot& b, const char* what, std::initializer_list<Box> ignore = {}) {
    ASSERT_TRUE(a.valid() && b.valid()) << what;
    const Box d = differences(a, b, ignore);
    EXPECT_TRUE(d.empty()) << what << ": differs in " << d;
  }
};

// ---- The desktop ------------------------------------------------------------------------------

TEST_F(DesktopRun, LayoutOfStripFieldsButtonsBoardAndScrollBars) {
  ASSERT_TRUE(writeImage("pic.tif", "Image.new('RGB', (100, 80), (255, 0, 0))"));
  struct Case {
    const char* name;
    std::string arguments;
    bool named;  // name and size fields filled
  } cases[] = {{"empty", "", false}, {"image", imagePath("pic.tif"), true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = run("wait 100\n" + restAndShoot(c.name), c.arguments);
    ASSERT_EQ(r.status, 0) << r.output;
    const Shot s = load(c.name);
    ASSERT_TRUE(s.valid());
    ASSERT_EQ(s.width, 640);
    ASSERT_EQ(s.height, 480);
    const Box pointer = pointerBox(kRestX, kRestY);
    const Rgb stripFill = s.at(300, 30), desk = s.at(105, 300);

    // The top strip across the screen: a light top edge, a dark bottom edge.
    EXPECT_EQ(s.countOther(Box{0, 0, 639, 0}, s.at(0, 0)), 0);
    EXPECT_EQ(s.countOther(Box{0, 31, 639, 31}, s.at(0, 31)), 0);
    EXPECT_NE(s.at(0, 0), s.at(0, 31));
    // The status fields: sunken boxes of their own fill, apart from each other; the texts: the
    // zoom "1" and the scroll offsets always, the file name and size with an image only.
    struct Field {
      const char* name;
      int x, width;
      bool text;
    } fields[] = {{"name", 2, 86, c.named},  {"size", 90, 94, c.named}, {"mask size", 186, 94, false},
                  {"zoom", 522, 28, true}, {"position", 552, 86, true}};
    for (const Field& f : fields) {
      SCOPED_TRACE(f.name);
      const Rgb fill = s.at(f.x + 2, 3);
      EXPECT_NE(fill, stripFill);
      EXPECT_NE(s.at(f.x, 8), fill) << "left border";
      EXPECT_EQ(s.at(f.x - 1, 8), stripFill) << "gap before the field";
      const int ink = s.countOther(Box{f.x + 2, 3, f.x + f.width - 2, 14}, fill);
      if (f.text)
        EXPECT_GT(ink, 10);
      else
        EXPECT_EQ(ink, 0);
    }
    EXPECT_GT(s.countOther(Box{290, 2, 540, 15}, stripFill), 50) << "the title";
    // The headings: each name in its columns of the headings line, only blanks between them.
    const Menu& m = menu();
    ASSERT_EQ(m.bar.headingCount, 8);
    int blankFrom = 0;
    for (int k = 0; k < m.bar.headingCount; ++k) {
      const char* name = m.table.rows[m.bar.headings[k].row].name;
      SCOPED_TRACE(name);
      const char* at = std::strstr(m.bar.text, name);
      ASSERT_NE(at, nullptr);
      const int x0 = 8 * int(at - m.bar.text), x1 = x0 + 8 * int(std::strlen(name)) - 1;
      EXPECT_GT(s.countOther(Box{x0, 17, x1, 30}, stripFill), 30);
      EXPECT_EQ(s.countOther(Box{blankFrom, 17, x0 - 1, 30}, stripFill), 0);
      blankFrom = x1 + 1;
    }
    EXPECT_EQ(s.countOther(Box{blankFrom, 17, 638, 30}, stripFill), 0);

    // Six command buttons, one below the other 25 pixels apart, raised edges.
    const Rgb raised = s.at(50, 70);
    int buttons = 0;
    for (int y = 40; y < 300; ++y)
      if (s.at(50, y) == raised && s.at(50, y - 1) != raised) ++buttons;
    EXPECT_EQ(buttons, 6);
    for (int i = 0; i < 6; ++i) {
      const int y = 70 + 25 * i;
      EXPECT_EQ(s.countColour(Box{14, y, 98, y}, desk), 0) << "top edge of button " << i;
      EXPECT_EQ(s.countColour(Box{14, y + 20, 98, y + 20}, desk), 0) << "bottom edge of button " << i;
      EXPECT_EQ(s.countOther(Box{13, y + 21, 99, y + 24}, desk), 0) << "below button " << i;
    }

    // The board: a one-pixel frame of one colour around the background.
    const Rgb frame = s.at(111, 44);
    const Box frameLines[] = {{111, 44, 624, 44}, {111, 428, 624, 428}, {111, 44, 111, 428}, {624, 44, 624, 428}};
    for (const Box& line : frameLines) EXPECT_EQ(s.countOther(line, frame), 0) << line;
    const Rgb background = s.at(600, 400);
    EXPECT_NE(frame, background);
    const Box image{112, 45, 211, 124};
    EXPECT_EQ(s.count(kBoard, [&](int x, int y, Rgb p) { return !(p == background) && !image.contains(x, y); }), 0);
    EXPECT_EQ(s.countColour(image, background), c.named ? 0 : 100 * 80);

    // The scroll bars 4 pixels off the board, their thumbs at the start.
    const Box hBar{112, 432, 623, 441}, vBar{628, 45, 637, 427};
    for (const Box& bar : {hBar, vBar}) {
      SCOPED_TRACE(testing::Message() << bar);
      const Rgb fill = s.at(bar.x1 - 2, bar.y1 - 2), thumb = s.at(bar.x0 + 3, bar.y0 + 3);
      EXPECT_NE(fill, thumb);
      EXPECT_NE(fill, desk);
      EXPECT_EQ(s.count(bar, [&](int, int, Rgb p) { return !(p == fill) && !(p == thumb); }), 0);
      EXPECT_GT(s.countColour(bar, fill), s.countColour(bar, thumb));
    }
    EXPECT_EQ(s.countOther(Box{112, 429, 623, 431}, desk), 0) << "gap above the horizontal bar";
    EXPECT_EQ(s.countOther(Box{625, 45, 627, 427}, desk), 0) << "gap left of the vertical bar";
    EXPECT_EQ(s.count(Box{0, 33, 110, 479}, [&](int x, int y, Rgb p) {
      return !(p == desk) && !pointer.contains(x, y) && !(x >= 13 && x <= 99 && y >= 70 && y <= 215);
    }), 0) << "nothing else left of the board";
  }
}

// The logo below the scroll bar shows whole in every mode: its black first and last rows lie
// on the screen, and nothing of it below.
TEST_F(DesktopRun, TheLogoFitsBelowTheBoardInEveryMode) {
  struct Case {
    std::string arguments;
    int width, height, boardHeight;
  } cases[] = {
      {"", 640, 480, 383}, {"800", 800, 600, 503}, {"1024", 1024, 768, 671}, {"640 32K", 640, 480, 383},
      {"640 16M /nv", 640, 480, 383},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    RunResult r = run("wait 100\n" + restAndShoot("logo"), c.arguments);
    ASSERT_EQ(r.status, 0) << r.output;
    const Shot s = load("logo");
    ASSERT_TRUE(s.valid());
    ASSERT_EQ(s.width, c.width);
    ASSERT_EQ(s.height, c.height);
    // Below the board, its 4-pixel gap, the 10-pixel scroll bar and 4 more.
    const int top = 45 + c.boardHeight + 18;
    const Rgb black{0, 0, 0}, desk = s.at(5, c.height - 1);
    int bottom = top;
    while (bottom + 1 < c.height && s.countColour(Box{112, bottom + 1, 623, bottom + 1}, desk) < 512) ++bottom;
    EXPECT_GT(bottom - top, 16) << "a logo of some height";
    EXPECT_LT(bottom, c.height - 1) << "room below it";
    // (Dithering in the palette mode may carry a little of the row above into the last.)
    for (int y : {top, bottom}) EXPECT_GE(s.countColour(Box{112, y, 623, y}, black), 500) << "black edge row " << y;
    EXPECT_GT(s.countOther(Box{113, top + 1, 622, bottom - 1}, black), 512) << "a picture between";
  }
}

// ---- Drop-down lists --------------------------------------------------------------------------

TEST_F(DesktopRun, EveryHeadingDropsItsListAndLeavingRestoresTheScreen) {
  ASSERT_TRUE(writeImage("pic.tif", gradient));
  const Menu& m = menu();
  // The pointer leaves each list sideways, away from it, so that the list closes.
  auto restX = [&](int k) { return m.listX(k) > 300 ? 60 : 560; };
  std::string script = "wait 100\n";
  for (int k = 0; k < m.bar.headingCount; ++k) {
    const std::string n = std::to_string(k);
    script += move(restX(k), 300) + shot("before" + n) + move(m.headingX(k), kMenuLineY) + shot("open" + n) +
              move(restX(k), 300) + shot("after" + n);
  }
  RunResult r = run(script, imagePath("pic.tif"));
  ASSERT_EQ(r.status, 0) << r.output;
  for (int k = 0; k < m.bar.headingCount; ++k) {
    const char* name = m.table.rows[m.bar.headings[k].row].name;
    SCOPED_TRACE(name);
    const std::string n = std::to_string(k);
    const Shot before = load("before" + n), open = load("open" + n), after = load("after" + n);
    ASSERT_TRUE(before.valid() && open.valid() && after.valid());
    const Box rest = pointerBox(restX(k), 300), onHeading = pointerBox(m.headingX(k), kMenuLineY);
    // The list covers its whole box, items, frame and shadow, and nothing else changes.
    const Box list = m.listBox(k), changed = differences(before, open, {rest, onHeading});
    EXPECT_EQ(changed.x0, list.x0);
    EXPECT_EQ(changed.y0, list.y0);
    EXPECT_EQ(changed.x1, list.x1);
    EXPECT_EQ(changed.y1, list.y1);
    EXPECT_GT(open.countColour(Box{list.x0 + 1, list.y0 + 1, list.x1 - 4, list.y1 - 4}, open.at(list.x0 + 1, list.y0 + 1)),
              (list.x1 - list.x0 - 4) * (list.y1 - list.y0 - 4) / 2)
        << "the list's fill";
    expectSame(before, after, "closed again");
  }
}

// ---- Commands ---------------------------------------------------------------------------------

// A command run from the menu shows the same screen as Pillow's result of the same operation
// loaded at start: the handlers and the redisplay together, pixel for pixel.
TEST_F(DesktopRun, CommandsRunFromTheMenuMatchThePeersResult) {
  const Menu& m = menu();
  struct Case {
    const char* name;
    std::string gesture;  // from the menu to the command's end
    const char* peer;     // Pillow's result of `im`
  } cases[] = {
      {"negative (left click)", m.choose("Enhancing", "Negative"), "ImageOps.invert(im)"},
      // The right button opens the dialog: a click at the slider's right end is +50.
      {"brighten (right click, dialog, Go)",
       m.choose("Enhancing", "Brighten", "right") + "wait 50\n" + click("left", 476, 97) + "wait 300\n" +
           click("left", 363, 124) + "wait 50\n",
       "im.point(lambda v: min(255, v + 50))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(writeImage("pic.tif", gradient));
    fs::create_directories(dir / "peer");
    ASSERT_TRUE(writeImage("peer/pic.tif", std::string("(lambda im: ") + c.peer + ")(" + gradient + ")"));
    RunResult r = run("wait 100\n" + restAndShoot("start") + c.gesture + restAndShoot("done"),
                      imagePath("pic.tif"));
    ASSERT_EQ(r.status, 0) << r.output;
    RunResult p = run("wait 100\n" + restAndShoot("peer"), imagePath("peer/pic.tif"));
    ASSERT_EQ(p.status, 0) << p.output;
    const Shot start = load("start"), done = load("done"), peer = load("peer");
    expectSame(done, peer, "the command's screen against the peer's");
    const Box changed = differences(start, done);
    EXPECT_FALSE(changed.empty()) << "the image changed";
    EXPECT_TRUE(Box({112, 45, 231, 134}).contains(changed.x0, changed.y0) &&
                Box({112, 45, 231, 134}).contains(changed.x1, changed.y1))
        << "only inside the image: " << changed;
  }
}

// "Zoom" opens its dialog on a left click; choosing "2" and "Go" halves the image on the board
// and the zoom field shows the reduction. The setting outlives a Quit: the next start shows
// the image at half size at once. A click on the menu bar instead throws the choice away.
TEST_F(DesktopRun, ZoomSetInItsDialogDrawsTheImageAtHalfSizeAndIsKept) {
  ASSERT_TRUE(writeImage("pic.tif", "Image.new('RGB', (100, 80), (255, 0, 0))"));
  const Menu& m = menu();
  const std::string open = "wait 100\n" + restAndShoot("start") + m.choose("File", "Zoom") + shot("dialog") +
                           click("left", 327, 111) + "wait 300\n";
  const std::string quit = m.choose("File", "Quit") + "key y\nwait 20\nexit 7\n";

  // Cancelled on the menu bar (which then opens the list under the pointer; leaving closes it).
  RunResult r = run(open + click("left", 300, kMenuLineY) + "wait 50\n" + restAndShoot("cancelled") + quit,
                    imagePath("pic.tif"));
  ASSERT_EQ(r.status, 0) << r.output;
  const Shot start = load("start"), dialog = load("dialog");
  ASSERT_TRUE(start.valid() && dialog.valid());
  EXPECT_GT(differences(start, dialog, {pointerBox(kRestX, kRestY)}).y1, 100) << "the dialog over the board";
  expectSame(start, load("cancelled"), "after the cancel");

  r = run(open + click("left", 439, 142) + restAndShoot("zoomed") + quit, imagePath("pic.tif"));
  ASSERT_EQ(r.status, 0) << r.output;
  RunResult again = run("wait 100\n" + restAndShoot("restarted"), imagePath("pic.tif"));
  ASSERT_EQ(again.status, 0) << again.output;
  const Shot zoomed = load("zoomed"), restarted = load("restarted");
  ASSERT_TRUE(zoomed.valid() && restarted.valid());
  const Rgb red = start.at(150, 80);
  // The red area inside the image's exclusive-or frame.
  const Box full = start.find(kBoard, red), half = zoomed.find(kBoard, red);
  EXPECT_EQ(full.x1 - full.x0 + 1, 98) << full;
  EXPECT_EQ(full.y1 - full.y0 + 1, 78) << full;
  EXPECT_EQ(half.x0, full.x0);
  EXPECT_EQ(half.y0, full.y0);
  EXPECT_EQ(half.x1 - half.x0 + 1, 48) << half;
  EXPECT_EQ(half.y1 - half.y0 + 1, 38) << half;
  EXPECT_EQ(zoomed.countColour(kBoard, red), 48 * 38);
  const Box pointer = pointerBox(kRestX, kRestY), zoomField{522, 1, 550, 16};
  EXPECT_FALSE(differences(start, zoomed, {pointer, kBoard}).empty()) << "the zoom field";
  EXPECT_TRUE(differences(start, zoomed, {pointer, kBoard, zoomField}).empty()) << "only the board and the zoom field";
  expectSame(zoomed, restarted, "after a restart");
}

// What a first start offers: written at Quit, the configuration shows JPEG saved at level 3
// (the quality of cjpeg's default 75), dithering on, one copy, and a Threshold in mid-range.
TEST_F(DesktopRun, AFirstStartHasTheShippedSettings) {
  const Menu& m = menu();
  RunResult r = run("wait 100\n" + m.choose("File", "Quit") + "key y\nwait 20\nexit 7\n");
  ASSERT_EQ(r.status, 0) << r.output;
  std::string text;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(home, ec))
    if (isConfiguration(e.path())) {
      std::ifstream in(e.path(), std::ios::binary);
      text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  for (const char* line : {"\nSave 0 3 0 0\r", "\nSet-up 7 2 255 0\r", "\nCopy 1 0 0 0\r", "\nThreshold 128 0 0 0\r",
                           "\nQuantize 8 0 0 0\r", "\nLayout 5 1 8 4\r"})
    EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
}

// A value of three characters shows whole on its slider's knob: -50 at the left end of
// Brighten's slider (from x 259 to 477, y 85) needs the wide knob, not one that shows "-5".
TEST_F(DesktopRun, SliderKnobsHoldThreeCharacters) {
  ASSERT_TRUE(writeImage("pic.tif", gradient));
  const Menu& m = menu();
  RunResult r = run("wait 100\n" + m.choose("Enhancing", "Brighten", "right") + "wait 50\n" + click("left", 262, 97) +
                        "wait 100\n" + restAndShoot("knob") + "key Esc\nwait 50\n",
                    imagePath("pic.tif"));
  ASSERT_EQ(r.status, 0) << r.output;
  const Shot s = load("knob");
  ASSERT_TRUE(s.valid());
  // The knob: everything on the track's rows that is not the track's own fill.
  const Rgb fill = s.at(440, 90);
  int x0 = 1 << 20, x1 = -1;
  s.count(Box{262, 87, 474, 95}, [&](int x, int, Rgb p) {
    if (!(p == fill)) x0 = std::min(x0, x), x1 = std::max(x1, x);
    return false;
  });
  ASSERT_GE(x1, x0) << "a knob on the track";
  EXPECT_GE(x1 - x0 + 1, 34) << "the wide knob, from " << x0 << " to " << x1;
}

// ---- Message boxes ----------------------------------------------------------------------------

// F1's hint and the Quit question, each answered by a key or a click, leave the screen as it
// was; only "Yes" to Quit ends the program, with status 0 and the configuration written.
TEST_F(DesktopRun, MessageBoxesAnsweredByKeyOrMouse) {
  ASSERT_TRUE(writeImage("pic.tif", gradient));
  const Menu& m = menu();
  const std::string quit = m.choose("File", "Quit");
  struct Case {
    const char* name;
    std::string ask, answer;
    bool quits;
  } cases[] = {
      {"hint, Enter", "key F1\n", "key Enter\n", false},
      {"hint, click on OK", "key F1\n", click("left", 319, 130), false},
      {"quit, key n", quit, "key n\n", false},
      {"quit, Esc", quit, "key Esc\n", false},
      {"quit, click on No", quit, click("left", 349, 130), false},
      {"quit, key y", quit, "key y\n", true},
      {"quit, click on Yes", quit, click("left", 295, 130), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(home, ec))
      if (isConfiguration(e.path())) fs::remove(e.path(), ec);
    fs::remove(shotPath("answered"), ec);
    const std::string script = "wait 100\n" + restAndShoot("before") + c.ask + move(kRestX, kRestY) +
                               shot("asked") + c.answer + restAndShoot("answered") + "exit 7\n";
    RunResult r = run(script, imagePath("pic.tif"));
    const Shot before = load("before"), asked = load("asked");
    ASSERT_TRUE(before.valid() && asked.valid());
    const Box box = differences(before, asked);
    EXPECT_FALSE(box.empty()) << "the box was shown";
    EXPECT_TRUE(box.contains(320, 80)) << box;
    if (c.quits) {
      EXPECT_EQ(r.status, 0) << r.output;
      EXPECT_FALSE(fs::exists(shotPath("answered"))) << "nothing runs after Quit";
      EXPECT_TRUE(configurationSaved()) << "configuration saved";
    } else {
      EXPECT_EQ(r.status, 7) << r.output;
      expectSame(before, load("answered"), "after the answer");
      EXPECT_FALSE(configurationSaved());
    }
  }
}

// ---- Without an image -------------------------------------------------------------------------

// Commands that need an image are unavailable: clicks on them, of either button, leave the list
// open and change nothing; the board stays empty.
TEST_F(DesktopRun, UnavailableItemsIgnoreClicks) {
  const Menu& m = menu();
  const int k = m.heading("Enhancing");
  ASSERT_GE(k, 0);
  const int x = m.headingX(k), y = m.itemY(k, "Negative");
  const std::string script = "wait 100\n" + restAndShoot("before") + move(x, kMenuLineY) + "wait 20\n" +
                             move(x, y) + shot("open") + click("left", x, y) + "wait 100\n" + shot("left") +
                             click("right", x, y) + "wait 100\n" + shot("right") + move(300, 300) + restAndShoot("after");
  RunResult r = run(script);
  ASSERT_EQ(r.status, 0) << r.output;
  const Shot before = load("before"), open = load("open");
  ASSERT_TRUE(before.valid() && open.valid());
  EXPECT_FALSE(differences(before, open, {pointerBox(kRestX, kRestY)}).empty()) << "the list opened";
  expectSame(open, load("left"), "after the left click");
  expectSame(open, load("right"), "after the right click");
  expectSame(before, load("after"), "after leaving the list");
}

}  // namespace
}  // namespace e2e
