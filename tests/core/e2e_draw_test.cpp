// Draw, Paint and Edit as a user works them on the real board (headless, on an input script), and
// the warps, Relief and Textbox replayed in batch mode.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ops/histogram.h"
#include "tests/core/menu_script.h"

namespace {

using Point = std::pair<int, int>;

// The line rasterisation, computed by Python from its rule: one pixel per step
// of the longer axis, the other at floor((step + 1) x short / long) from the upper end.
const char* const kPythonLines = R"PY(
import sys
pts = [tuple(map(int, p.split(','))) for p in sys.argv[1:]]
out = set()
def line(x0, y0, x1, y1):
    if y1 < y0:
        x0, y0, x1, y1 = x1, y1, x0, y0
    dx, dy = x1 - x0, y1 - y0
    sx = (dx > 0) - (dx < 0)
    a = abs(dx)
    if a > dy:
        return [(x0 + sx * j, y0 + (j + 1) * dy // a) for j in range(a + 1)]
    if a < dy:
        return [(x0 + sx * ((i + 1) * a // dy), y0 + i) for i in range(dy + 1)]
    return [(x0 + sx * i, y0 + i) for i in range(a + 1)]
for p, q in zip(pts, pts[1:]):
    out.update(line(*p, *q))
print(' '.join('%d,%d' % p for p in sorted(out)))
)PY";

class DrawOnBoard : public e2e::MenuProgramTest {
 protected:
  // The image window of an image loaded at start: the board's top-left corner.
  static constexpr int kWindowX = 112, kWindowY = 45;
  static constexpr int kImageWidth = 200, kImageHeight = 150;

  std::string restAndShoot(const std::string& name) const { return move(50, 400) + shot(name); }

  // A grey picture of one level, the start image of every run.
  void SetUpPicture(int level) {
    ASSERT_TRUE(writeImage("in.tif", "Image.new('L', (" + std::to_string(kImageWidth) + ", " +
                                         std::to_string(kImageHeight) + "), " + std::to_string(level) + ")"));
  }
  // A mid-grey picture with one dark pixel at (10, 10), for Edit; in colour, a red one with a blue
  // pixel there (colour rows take another path to the screen in the palette modes).
  void SetUpDarkDot(bool colour = false) {
    ASSERT_TRUE(writeImage("in.tif", colour ? "Image.new('RGB', (200, 150), (255, 0, 0))"
                                            : "Image.new('L', (200, 150), 128)"));
    ASSERT_TRUE(std::system(("/usr/bin/python3 -c \"from PIL import Image; im = Image.open('" + imagePath("in.tif") +
                             "'); im.putpixel((10, 10), " + (colour ? "(0, 0, 255)" : "40") + "); im.save('" +
                             imagePath("in.tif") + "')\"")
                                .c_str()) == 0);
  }
  void configure(const std::string& lines) { std::ofstream(home / "vmorph.cnf") << lines; }

  e2e::Shot runAndLoad(const std::string& script, const std::string& name) {
    const e2e::RunResult r = run("wait 100\n" + script + restAndShoot(name) + "exit 0\n", imagePath("in.tif"));
    EXPECT_EQ(r.status, 0) << r.output;
    return load(name);
  }

  // Image pixels (inside the window, away from its frame) whose screen colour is not `plain`.
  static std::set<Point> marked(const e2e::Shot& s, e2e::Rgb plain) {
    std::set<Point> out;
    for (int y = 2; y < kImageHeight - 2; ++y)
      for (int x = 2; x < kImageWidth - 2; ++x)
        if (!(s.at(kWindowX + x, kWindowY + y) == plain)) out.insert({x, y});
    return out;
  }

  std::set<Point> pythonLines(const std::vector<Point>& points) {
    std::ofstream(dir / "lines.py") << kPythonLines;
    std::string cmd = "/usr/bin/python3 " + (dir / "lines.py").string();
    for (auto [x, y] : points) cmd += " " + std::to_string(x) + "," + std::to_string(y);
    cmd += " > " + (dir / "lines.txt").string();
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream in(dir / "lines.txt");
    std::set<Point> out;
    for (std::string word; in >> word;) {
      int x = 0, y = 0;
      if (std::sscanf(word.c_str(), "%d,%d", &x, &y) == 2) out.insert({x, y});
    }
    return out;
  }
};

// The command buttons while Draw runs: "Stamp" and "Cancel".
const std::string kStamp = "click left 56 80\nwait 50\n";
const std::string kCancel = "click left 56 105\nwait 50\n";

// A triangle clicked at three corners, stamped; a right click just above the first corner snaps
// to it (the nearest pixel of the pen), and the second stamp closes the triangle. The image
// holds exactly the rasterised lines between those points, in black.
TEST_F(DrawOnBoard, ATriangleByClicksIsStampedAsItsLines) {
  SetUpPicture(255);
  const Point a{100, 20}, b{160, 120}, c{30, 100};
  auto at = [](Point p, int dy = 0) { return std::make_pair(kWindowX + p.first, kWindowY + p.second + dy); };
  std::string script = choose("Drawing", "Draw", "left");
  for (Point p : {a, b, c}) script += click("left", at(p).first, at(p).second);
  script += kStamp;
  const e2e::Shot open = runAndLoad(script + kCancel, "open");
  script += click("right", at(a, -3).first, at(a, -3).second) + kStamp + kCancel;
  const e2e::Shot closed = runAndLoad(script, "closed");
  ASSERT_TRUE(open.valid() && closed.valid());
  const e2e::Rgb white = closed.at(kWindowX + 5, kWindowY + 140);
  EXPECT_EQ(marked(open, white), pythonLines({a, b, c}));
  EXPECT_EQ(marked(closed, white), pythonLines({a, b, c, a}));
  for (Point p : marked(closed, white)) {
    EXPECT_EQ(closed.at(kWindowX + p.first, kWindowY + p.second), (e2e::Rgb{0, 0, 0})) << p.first << "," << p.second;
    break;
  }
}

// A Textbox line of a program run from "Choose program" shows its box (title and lines) over
// the board until it is answered, and changes nothing.
TEST_F(DrawOnBoard, ATextboxOfAChosenProgramShowsItsBoxUntilAnswered) {
  SetUpPicture(128);
  std::ofstream(home / "vmorph.pro") << "note\r\n Textbox 0 0\r\n  A title\r\n  first line here\r\n  second line\r\n";
  const std::string script = "wait 600\n" + restAndShoot("start") + choose("File", "Program", "left") + "wait 200\n" +
                             key("Enter") + "wait 300\n" + restAndShoot("shown") + key("Enter") + "wait 200\n" +
                             restAndShoot("answered") + "exit 0\n";
  const e2e::RunResult r = run(script, imagePath("in.tif"));
  ASSERT_EQ(r.status, 0) << r.output;
  const e2e::Shot start = load("start"), shown = load("shown"), answered = load("answered");
  ASSERT_TRUE(start.valid() && shown.valid() && answered.valid());
  // Centred on the 640 x 480 screen: 15 characters wide, title and two lines. (The current
  // image's outline is off while the program runs.)
  const e2e::Box outline{kWindowX - 1, kWindowY - 1, kWindowX + kImageWidth, kWindowY + kImageHeight};
  const e2e::Box box = e2e::differences(start, shown, {e2e::pointerBox(50, 400), outline});
  ASSERT_FALSE(box.empty()) << "no box";
  EXPECT_TRUE(box.contains(320, 240)) << box;
  EXPECT_LT(box.x1 - box.x0, 200) << box;
  EXPECT_TRUE(e2e::differences(start, answered, {e2e::pointerBox(50, 400)}).empty());
}

// A polyline takes 99 points: the 100th and 101st clicks are refused, so the stamp ends at the
// 99th point.
TEST_F(DrawOnBoard, TheHundredthPointIsRefused) {
  SetUpPicture(255);
  std::vector<Point> points;
  for (int i = 0; i < 99; ++i) points.push_back({10 + (i % 2) * 20, 10 + i});
  std::string script = choose("Drawing", "Draw", "left");
  for (Point p : points) script += click("left", kWindowX + p.first, kWindowY + p.second);
  script += click("left", kWindowX + 150, kWindowY + 60) + click("left", kWindowX + 180, kWindowY + 20);
  const e2e::Shot s = runAndLoad(script + kStamp + kCancel, "hundred");
  ASSERT_TRUE(s.valid());
  EXPECT_EQ(marked(s, s.at(kWindowX + 100, kWindowY + 140)), pythonLines(points));
}

// "Cancel" before any stamp leaves the picture as it was.
TEST_F(DrawOnBoard, CancelledDrawChangesNothing) {
  SetUpPicture(255);
  const e2e::Shot s = runAndLoad(choose("Drawing", "Draw", "left") + click("left", 200, 100) +
                                     click("left", 250, 150) + kCancel,
                                 "cancelled");
  ASSERT_TRUE(s.valid());
  EXPECT_TRUE(marked(s, s.at(kWindowX + 5, kWindowY + 140)).empty());
}

// A solid 9 x 9 brush dragged along a path in black: exactly the pixels under the brush at the
// pointer positions while the button was held change on the screen, as it paints and after, in a
// grey picture and in a colour one (whose rows reach a palette screen by another path).
TEST_F(DrawOnBoard, PaintSolidChangesExactlyTheCoveredPixels) {
  std::vector<Point> path;
  for (int i = 0; i <= 12; ++i) path.push_back({40 + 5 * i, 50 + 2 * i});
  std::set<Point> covered;
  for (auto [px, py] : path)
    for (int y = py - 4; y <= py + 4; ++y)
      for (int x = px - 4; x <= px + 4; ++x) covered.insert({x, y});
  std::string script = choose("Drawing", "Paint", "left") + move(kWindowX + path[0].first, kWindowY + path[0].second) +
                       "wait 50\npress left\nwait 20\n";
  for (Point p : path) script += move(kWindowX + p.first, kWindowY + p.second) + "wait 10\n";
  script += "release left\nwait 20\nmove 400 300\nwait 20\n";
  for (const char* picture : {"Image.new('L', (200, 150), 255)", "Image.new('RGB', (200, 150), (255, 0, 0))"}) {
    ASSERT_TRUE(writeImage("in.tif", picture));
    configure("painter 9 9\r\nPaint 0 0 10 0\r\n");
    // While Paint still runs, and after it ended.
    for (const char* end : {"", "key Esc\nwait 50\n"}) {
      const e2e::Shot s = runAndLoad(script + end, "painted");
      ASSERT_TRUE(s.valid());
      EXPECT_EQ(marked(s, s.at(kWindowX + 5, kWindowY + 140)), covered) << picture << " " << end;
      EXPECT_EQ(s.at(kWindowX + 60, kWindowY + 58), (e2e::Rgb{0, 0, 0})) << picture << " " << end;
    }
  }
}

// The right button resizes the brush by its lower-right corner; the next dab has the new size,
// and Quit keeps the size in the configuration.
TEST_F(DrawOnBoard, PaintBrushIsResizedAndKept) {
  SetUpPicture(255);
  configure("painter 9 9\r\nPaint 0 0 10 0\r\n");
  const int px = kWindowX + 60, py = kWindowY + 60;
  // The frame lies at (px - 4, py - 4); the right press puts the pointer on its corner, and the
  // pointer taken to 5 right and 3 below the frame's corner makes it 5 x 3.
  const int fx = px - 4, fy = py - 4;
  const Point q{120, 90};
  const std::string script = choose("Drawing", "Paint", "left") + move(px, py) + "wait 50\npress right\nwait 20\n" +
                             move(fx + 5, fy + 3) + "wait 20\nrelease right\nwait 20\n" +
                             move(kWindowX + q.first, kWindowY + q.second) + "wait 20\npress left\nwait 20\nrelease left\n" +
                             "wait 20\nmove 400 300\nwait 20\nkey Esc\nwait 50\n";
  const e2e::Shot s = runAndLoad(script, "resized");
  ASSERT_TRUE(s.valid());
  std::set<Point> covered;
  for (int y = q.second - 1; y <= q.second + 1; ++y)
    for (int x = q.first - 2; x <= q.first + 2; ++x) covered.insert({x, y});
  EXPECT_EQ(marked(s, s.at(kWindowX + 5, kWindowY + 140)), covered);
  const e2e::RunResult r = run("wait 100\n" + script + choose("File", "Quit", "left") + "key y\nwait 20\nexit 7\n",
                               imagePath("in.tif"));
  std::ifstream in(home / "vmorph.cnf");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("painter 5 3"), std::string::npos) << text << r.output;
}

// Spray and tint change some pixels, and only pixels under the brush.
TEST_F(DrawOnBoard, SprayAndTintStayUnderTheBrush) {
  for (const char* settings : {"Paint 0 2 5 0", "Paint 0 1 20 0", "Paint 0 1 20 1"}) {
    SetUpPicture(255);
    configure(std::string("painter 15 11\r\n") + settings + "\r\n");
    const Point p{100, 70};
    const std::string script = choose("Drawing", "Paint", "left") + move(kWindowX + p.first, kWindowY + p.second) +
                               "wait 50\npress left\nwait 30\nrelease left\nwait 20\nmove 400 300\nwait 20\nkey Esc\nwait 50\n";
    const e2e::Shot s = runAndLoad(script, "sprayed");
    ASSERT_TRUE(s.valid());
    const std::set<Point> changed = marked(s, s.at(kWindowX + 5, kWindowY + 140));
    EXPECT_FALSE(changed.empty()) << settings;
    for (auto [x, y] : changed) {
      EXPECT_GE(x, p.first - 7) << settings;
      EXPECT_LE(x, p.first + 7) << settings;
      EXPECT_GE(y, p.second - 5) << settings;
      EXPECT_LE(y, p.second + 5) << settings;
    }
  }
}

// Edit at magnification 8: the view beside the narrowed board shows image pixel (c, r) in cell
// (c, r). A right click picks the dark pixel, a left click sets another pixel to it, and File >
// Undo brings the picture back; for a grey picture and a colour one.
TEST_F(DrawOnBoard, EditSetsAndPicksAndUndoRestores) {
  for (bool colour : {false, true}) {
    SetUpDarkDot(colour);
    if (HasFatalFailure()) return;
    constexpr int kViewX = 112 + 252 + 4, kViewY = 46, m = 8;
    auto cell = [&](int c, int r) { return std::make_pair(kViewX + c * m + m / 2, kViewY + r * m + m / 2); };
    const std::string edit = choose("Drawing", "Edit", "left") +
                             click("right", cell(10, 10).first, cell(10, 10).second) +
                             click("left", cell(3, 4).first, cell(3, 4).second);
    const e2e::Shot during = runAndLoad(edit, "during");
    const e2e::Shot after = runAndLoad(edit + "key Esc\nwait 100\n", "edited");
    const e2e::Shot undone = runAndLoad(edit + "key Esc\nwait 100\n" + choose("File", "Undo", "left"), "undone");
    ASSERT_TRUE(during.valid() && after.valid() && undone.valid());
    const e2e::Rgb dark = after.at(kWindowX + 10, kWindowY + 10), mid = after.at(kWindowX + 50, kWindowY + 50);
    ASSERT_NE(dark, mid) << colour;
    // The view's cell of the set pixel shows the picked colour; the board pixel too.
    EXPECT_EQ(during.at(cell(3, 4).first, cell(3, 4).second), dark) << colour;
    EXPECT_EQ(during.at(cell(5, 5).first, cell(5, 5).second), mid) << colour;
    EXPECT_EQ(during.at(kWindowX + 3, kWindowY + 4), dark) << colour;
    EXPECT_EQ(after.at(kWindowX + 3, kWindowY + 4), dark) << colour;
    EXPECT_EQ(marked(after, mid), (std::set<Point>{{3, 4}, {10, 10}})) << colour;
    // The board has its full width again: the view is gone.
    EXPECT_EQ(after.at(cell(3, 4).first, cell(3, 4).second), after.at(600, 300)) << colour;
    EXPECT_EQ(marked(undone, mid), (std::set<Point>{{10, 10}})) << colour;
  }
}

// During Edit the current image can still be dragged on the narrowed board; the view follows it.
TEST_F(DrawOnBoard, EditLetsTheImageBeDragged) {
  SetUpDarkDot();
  if (HasFatalFailure()) return;
  constexpr int kViewX = 112 + 252 + 4, kViewY = 46, m = 8;
  const std::string drag = "move 250 120\nwait 20\npress left\nwait 20\nmove 260 125\nwait 20\nmove 270 130\nwait 20\n"
                           "release left\nwait 100\n";
  const e2e::Shot s = runAndLoad(choose("Drawing", "Edit", "left") + drag, "dragged");
  ASSERT_TRUE(s.valid());
  const e2e::Rgb dark = s.at(kWindowX + 30, kWindowY + 20), mid = s.at(kWindowX + 100, kWindowY + 100);
  EXPECT_NE(dark, mid) << "the dark pixel moved with the image by (20, 10)";
  // The region frame stayed at the board's corner: the image's pixel (10, 10) now lies in
  // cell (30, 20) of the view.
  EXPECT_EQ(s.at(kViewX + 30 * m + m / 2, kViewY + 20 * m + m / 2), dark);
  EXPECT_NE(s.at(kViewX + 10 * m + m / 2, kViewY + 10 * m + m / 2), dark);
  EXPECT_EQ(s.at(kViewX + 25 * m + m / 2, kViewY + 30 * m + m / 2), mid);
}

// Edit works the histogram display as Pick does (in the 16.7M mode, where colours are exact): the
// panels come up with a marker per plane at the colour pen's levels (black at start); a right
// click on a cell of the view moves the markers and the swatch to that pixel; a dragged marker
// changes the colour the next left click sets.
TEST_F(DrawOnBoard, EditPicksAndSetsThroughTheHistogramMarkers) {
  ASSERT_TRUE(writeImage("in.tif", "Image.new('RGB', (200, 150), (100, 150, 200))"));
  ASSERT_EQ(std::system(("/usr/bin/python3 -c \"from PIL import Image; im = Image.open('" + imagePath("in.tif") +
                         "'); im.putpixel((10, 10), (30, 60, 90)); im.save('" + imagePath("in.tif") + "')\"")
                            .c_str()),
            0);
  constexpr int kViewX = 112 + 252 + 4, kViewY = 46, m = 8;
  auto cell = [&](int c, int r) { return std::make_pair(kViewX + c * m + m / 2, kViewY + r * m + m / 2); };
  const int greenX = histogramPanelX(1) + 16;
  const std::string script = "wait 100\n" + restAndShoot("before") + choose("Drawing", "Edit", "left") +
                             restAndShoot("started") + click("right", cell(10, 10).first, cell(10, 10).second) +
                             restAndShoot("picked") + move(greenX, histogramLevelY(60)) + "wait 20\npress left\nwait 20\n" +
                             move(greenX, histogramLevelY(90)) + "wait 20\n" + move(greenX, histogramLevelY(120)) +
                             "wait 20\nrelease left\nwait 50\n" + restAndShoot("dragged") +
                             click("left", cell(3, 4).first, cell(3, 4).second) + "key Esc\nwait 100\n" +
                             restAndShoot("edited") + "exit 0\n";
  const e2e::RunResult r = run(script, "640 16M /nv " + imagePath("in.tif"));
  ASSERT_EQ(r.status, 0) << r.output;
  const e2e::Shot before = load("before"), started = load("started"), picked = load("picked"),
                  dragged = load("dragged"), edited = load("edited");
  ASSERT_TRUE(before.valid() && started.valid() && picked.valid() && dragged.valid() && edited.valid());
  // The levels of panel k whose marker columns differ between two screenshots.
  auto changedLevels = [](const e2e::Shot& a, const e2e::Shot& b, int k) {
    std::vector<int> out;
    for (int v = 0; v < 256; ++v) {
      const int x = histogramPanelX(k) + 10, y = histogramLevelY(v);
      if (!(a.at(x, y) == b.at(x, y))) out.push_back(v);
    }
    return out;
  };
  // Shown by Edit: the legend bars in the planes' pure colours, where the board's menu area was.
  const e2e::Rgb red = started.at(20, HistogramLegendY0 + 3);
  EXPECT_FALSE(red == before.at(20, HistogramLegendY0 + 3));
  EXPECT_TRUE(red.r > 200 && red.g == 0 && red.b == 0) << int(red.r) << " " << int(red.g) << " " << int(red.b);
  // The right click moves each marker from level 0 to the pixel's level; the swatch follows.
  const int pixel[3] = {30, 60, 90};
  for (int k = 0; k < 3; ++k) EXPECT_EQ(changedLevels(started, picked, k), (std::vector<int>{0, pixel[k]})) << k;
  EXPECT_EQ(picked.at(HistogramSwatchX + 50, HistogramSwatchY + 8), (e2e::Rgb{28, 60, 88}));
  // The green marker dragged from 60 to 120; the others stay.
  EXPECT_EQ(changedLevels(picked, dragged, 1), (std::vector<int>{60, 120}));
  EXPECT_TRUE(changedLevels(picked, dragged, 0).empty());
  EXPECT_TRUE(changedLevels(picked, dragged, 2).empty());
  // The left click set the dragged colour; the rest of the picture is unchanged.
  EXPECT_EQ(edited.at(kWindowX + 3, kWindowY + 4), (e2e::Rgb{30, 120, 90}));
  EXPECT_EQ(edited.at(kWindowX + 10, kWindowY + 10), (e2e::Rgb{30, 60, 90}));
  EXPECT_EQ(edited.at(kWindowX + 50, kWindowY + 50), (e2e::Rgb{100, 150, 200}));
}

// ---- Batch replays ----

class DrawBatch : public e2e::ProgramTest {
 protected:
  std::string batch(const std::string& job, int& status) {
    std::ofstream(dir / "job.pro") << job;
    const std::string command = "cd '" + dir.string() + "' && env TMP='" + dir.string() + "' '" VM_EXE "' --home=" +
                                home.string() + " --batch=job.pro < /dev/null 2>&1 >/dev/null";
    return e2e::captureOutput(command, status);
  }
  // Pillow's mode, size and bytes of a saved file, as one string.
  std::string picture(const char* name) {
    const std::string cmd = "/usr/bin/python3 -c \"import sys, hashlib; from PIL import Image; im = Image.open(sys.argv[1]); "
                            "print(im.mode, im.size[0], im.size[1], hashlib.md5(im.tobytes()).hexdigest())\" " +
                            imagePath(name) + " > " + imagePath("pic.txt") + " 2>/dev/null";
    if (std::system(cmd.c_str()) != 0) return "";
    std::ifstream in(imagePath("pic.txt"));
    std::string s;
    std::getline(in, s);
    return s;
  }
};

// Out-of-range strengths stop the program before its Save with "Invalid parameter for".
TEST_F(DrawBatch, WarpsRefuseStrengthsOutsideTheirDialogs) {
  ASSERT_TRUE(writeImage("in.tif", "Image.linear_gradient('L').resize((40, 30))"));
  for (const char* line : {"Twist 101 0 1", "Twist -101 0 1", "Pinch 101 0 1", "Pincushion -1 0 0", "Fisheye 101 1",
                           "Mosaic 0", "Mosaic 101"}) {
    std::filesystem::remove(dir / "out.tif");
    int status = -1;
    const std::string err = batch(std::string("job\n Load in.tif\n ") + line + "\n Save out.tif\n", status);
    const std::string name(line, std::strchr(line, ' '));
    EXPECT_EQ(err, "Program: Invalid parameter for / " + name + "\n") << line;
    EXPECT_NE(status, 0) << line;
    EXPECT_FALSE(std::filesystem::exists(dir / "out.tif")) << line;
  }
}

// The same Mosaic twice gives the same picture; each warp at a legal strength replays cleanly.
TEST_F(DrawBatch, ReplaysGiveTheSamePicture) {
  ASSERT_TRUE(writeImage("in.tif", "Image.merge('RGB', (Image.linear_gradient('L').resize((120, 90)), "
                                   "Image.linear_gradient('L').rotate(90).resize((120, 90)), Image.new('L', (120, 90), 60)))"));
  for (const char* line : {"Mosaic 30", "Twist -100 2 1", "Pinch 100 1 0", "Pincushion 50 0 1", "Fisheye 100 1"}) {
    std::string first;
    for (int run = 0; run < 2; ++run) {
      std::filesystem::remove(dir / "out.tif");
      int status = -1;
      const std::string err = batch(std::string("job\n Load in.tif\n ") + line + "\n Save out.tif\n", status);
      EXPECT_EQ(status, 0) << line << ": " << err;
      const std::string p = picture("out.tif");
      EXPECT_EQ(p.substr(0, 11), "RGB 120 90 ") << line;
      if (run == 0) first = p;
      else EXPECT_EQ(p, first) << line;
    }
  }
}

// Relief of a grey ramp adds a Grey image of the width and height / 2 + 129 rows; on a colour
// image it is refused; Textbox tells its lines on standard error and the run stays clean.
TEST_F(DrawBatch, ReliefAndTextbox) {
  ASSERT_TRUE(writeImage("ramp.tif", "Image.linear_gradient('L').resize((64, 40))"));
  ASSERT_TRUE(writeImage("colour.tif", "Image.new('RGB', (16, 16), (10, 20, 30))"));
  int status = -1;
  std::string err = batch("job\n Textbox 0 0\n  Note\n  first line\n  second line\n Load ramp.tif\n Relief\n Save rel.tif\n",
                          status);
  EXPECT_EQ(status, 0) << err;
  EXPECT_NE(err.find("Note: first line / second line\n"), std::string::npos) << err;
  EXPECT_EQ(picture("rel.tif").substr(0, 9), "L 64 149 ");
  err = batch("job\n Load colour.tif\n Relief\n", status);
  EXPECT_NE(status, 0);
  EXPECT_NE(err.find("Relief: Not available for a / colour image"), std::string::npos) << err;
}

// 1 x 1 and 1 x N images go through every warp, Mosaic and Relief without harm.
TEST_F(DrawBatch, TinyImagesNeverBreak) {
  for (const char* size : {"(1, 1)", "(1, 7)", "(7, 1)"}) {
    ASSERT_TRUE(writeImage("tiny.tif", std::string("Image.new('L', ") + size + ", 90)"));
    int status = -1;
    const std::string err = batch("job\n Load tiny.tif\n Twist 50 1 1\n Pinch 50 0 1\n Pincushion 50 2 0\n Fisheye 50 1\n"
                                  " Mosaic 50\n Relief\n Save out.tif\n",
                                  status);
    EXPECT_EQ(status, 0) << size << ": " << err;
  }
}

}  // namespace
