// File > HP-Scanjet through the real program, headless: the dialog with its pre-scan of a picture
// that plays the flatbed, a selection dragged and resized over a region, "Scan" at 150 dpi, and
// the new image saved and checked against an area resampling of the region that numpy computes
// from the window formulas (colour, and the 4-bit grey of the first model, stretched); a scan
// through SANE's test backend checked against scanimage on the same area; Esc during a scan and
// a scan after it; the refusals of a picture that does not load, an unknown SANE device, no
// scanner at all, and a SANE scanner whose reads fail.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/core/e2e_fixture.h"

namespace {

namespace fs = std::filesystem;

// The 640 x 480 desktop: the File list's item, the dialog at the board's origin (112, 45) with
// the preview 5 pixels in, its buttons, and the file selector of File > Save.
constexpr int kFileListX = 30, kScanItemY = 125, kSaveItemY = 83;
constexpr int kPreviewX = 117, kPreviewY = 50;
constexpr int kButtonX = 437, kScanY = 71, kQuitY = 115;
constexpr int kCloseBoxX = 492, kCloseBoxY = 53;  // the dialog's close box, top right
constexpr int kNamePanelX = 131, kNamePanelY = 147, kSaveButtonX = 195, kSaveButtonY = 398;
constexpr int kRestX = 630, kRestY = 470;

// numpy: the window of a selection (preview scale 30), and the area average of the picture laid
// on the 2500 x 3500 bed (scaled to fill it from the top left, the rest white), through the
// integral of the piecewise-constant picture, bilinear between its cumulative sums.
const char* const kReference = R"(import sys
import numpy as np
from PIL import Image
pic, out, mode = sys.argv[1], sys.argv[2], sys.argv[3]
sx, sy, sw, sh, px, py, scale, dpi = [int(v) for v in sys.argv[4:12]]
left, top = (sx - px + 3) * 300 // scale, (sy - py + 1) * 300 // scale
width, height = sw * 300 // scale, sh * 300 // scale
p, l = width * dpi // 300, height * dpi // 300
a = np.asarray(Image.open(pic).convert('RGB'), dtype=np.float64)
H, W = a.shape[:2]
s = min(2500 / W, 3500 / H)
PW, PH = int(np.ceil(2500 / s)) + 2, int(np.ceil(3500 / s)) + 2
bed = np.full((PH, PW, 3), 255.0)
bed[:H, :W] = a
C = np.zeros((PH + 1, PW + 1, 3))
C[1:, 1:] = bed.cumsum(0).cumsum(1)
def F(x, y):
    x0, y0 = np.floor(x).astype(int), np.floor(y).astype(int)
    fx, fy = (x - x0)[..., None], (y - y0)[..., None]
    return (C[y0, x0] * (1 - fx) * (1 - fy) + C[y0, x0 + 1] * fx * (1 - fy) +
            C[y0 + 1, x0] * (1 - fx) * fy + C[y0 + 1, x0 + 1] * fx * fy)
xs = (left + np.arange(p + 1) * 300 / dpi) / s
ys = (top + np.arange(l + 1) * 300 / dpi) / s
X, Y = np.meshgrid(xs, ys)
area = F(X[1:, 1:], Y[1:, 1:]) - F(X[1:, :-1], Y[1:, :-1]) - F(X[:-1, 1:], Y[:-1, 1:]) + F(X[:-1, :-1], Y[:-1, :-1])
avg = area / ((xs[1] - xs[0]) * (ys[1] - ys[0]))
got = np.asarray(Image.open(out))
if mode == 'rgb':
    want = np.floor(avg + 0.5)
    got = got.astype(np.float64)
    if got.shape != want.shape:
        print(got.shape[1] if got.ndim > 1 else 0, got.shape[0], 999, 0); sys.exit()
    print(p, l, int(np.abs(got - want).max()), 0)
else:
    grey = np.floor(avg[..., 0] * 0.299 + avg[..., 1] * 0.587 + avg[..., 2] * 0.114 + 0.5)
    nib = (grey.astype(int) >> 4) * 17
    lo, hi = nib.min(), nib.max()
    want = (nib - lo) * 255 // (hi - lo)
    got = got.astype(int)
    if got.shape != want.shape:
        print(got.shape[1] if got.ndim > 1 else 0, got.shape[0], 999, 0); sys.exit()
    # A grey on a nibble's edge may round to the next level: one step of 17 before the stretch.
    step = 17 * 255 // (hi - lo) + 1
    print(p, l, int(np.abs(got - want).max() > step) * 999, int((got != want).sum()), len(np.unique(got)), got.min(), got.max())
)";

class ScanRun : public e2e::ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    std::ofstream(dir / "ref.py") << kReference;
  }
  void TearDown() override {
    unsetenv("SANE_CONFIG_DIR");
    if (asanChanged) {
      if (savedAsan.empty()) unsetenv("ASAN_OPTIONS");
      else setenv("ASAN_OPTIONS", savedAsan.c_str(), 1);
    }
  }

  static std::string click(int x, int y) { return "click left " + std::to_string(x) + " " + std::to_string(y) + "\nwait 50\n"; }
  static std::string key(const std::string& k) { return "key " + k + "\nwait 30\n"; }
  // File > HP-Scanjet; the pre-scan is on the preview after the wait.
  static std::string openScanner() {
    return "wait 200\nmove 10 10\nwait 50\nmove " + std::to_string(kFileListX) + " " + std::to_string(kScanItemY) +
           "\nwait 30\n" + click(kFileListX, kScanItemY) + "wait 300\n";
  }
  // The selection (at the preview's top left, 100 x 200) dragged by (50, 50) and its corner
  // pulled in to 60 x 40: the window (530, 510) 600 x 400 in 1/300 inch.
  static std::string frameRegion() {
    return "move 150 100\nwait 30\npress left\nwait 30\nmove 200 150\nwait 30\nrelease left\nwait 50\n"
           "move 271 304\nwait 30\npress left\nwait 30\nmove 231 144\nwait 30\nrelease left\nwait 50\n";
  }
  static constexpr int kSelX = 167, kSelY = 100, kSelW = 60, kSelH = 40;
  // File > Save of the current image under a host path.
  static std::string save(const std::string& path) {
    std::string s = "move 10 10\nwait 50\nmove " + std::to_string(kFileListX) + " " + std::to_string(kSaveItemY) +
                    "\nwait 30\n" + click(kFileListX, kSaveItemY) + "wait 150\n" + click(kNamePanelX, kNamePanelY) + key("End");
    for (int i = 0; i < 20; ++i) s += key("Backspace");
    return s + "type " + path + "\nwait 30\n" + key("Enter") + click(kSaveButtonX, kSaveButtonY) + "wait 200\n";
  }
  std::string rest(const std::string& name) const {
    return "move " + std::to_string(kRestX) + " " + std::to_string(kRestY) + "\n" + shot(name);
  }
  std::string reference(const std::string& out, const std::string& mode) const {
    const std::string result = (dir / "ref.txt").string();
    const std::string cmd = "/usr/bin/python3 " + (dir / "ref.py").string() + " " + imagePath("photo.tif") + " " + out +
                            " " + mode + " " + std::to_string(kSelX) + " " + std::to_string(kSelY) + " " +
                            std::to_string(kSelW) + " " + std::to_string(kSelH) + " " + std::to_string(kPreviewX) + " " +
                            std::to_string(kPreviewY) + " 30 150 > " + result;
    if (std::system(cmd.c_str()) != 0) return "";
    std::ifstream in(result);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // A picture with detail everywhere, taller than the bed's proportion allows, so a strip of the
  // bed stays white.
  bool photo() {
    return writeImage("photo.tif", "Image.merge('RGB', (Image.linear_gradient('L').resize((300, 400)), "
                                   "Image.radial_gradient('L').resize((300, 400)), "
                                   "Image.effect_mandelbrot((300, 400), (-2, -1.5, 1, 1.5), 60)))");
  }
  // A SANE configuration of the test's own: the test backend alone, its grid picture, a bed
  // large enough and no rounding of the window to millimetres, and `more`.
  void saneConfig(const std::string& more = "") {
    const fs::path sane = dir / "sane";
    fs::create_directories(sane);
    std::ofstream(sane / "dll.conf") << "test\n";
    std::ofstream(sane / "test.conf") << "number_of_devices 1\ntest-picture \"Grid\"\ngeometry_quant 0.0\n"
                                         "geometry_max 300.0\n" << more;
    setenv("SANE_CONFIG_DIR", sane.c_str(), 1);
    // libsane's backends, unloaded at sane_exit, leave a few bytes of their own behind; in a
    // sanitizer build the leak checker would report them as the program's.
    if (asanChanged) return;
    const char* asan = std::getenv("ASAN_OPTIONS");
    savedAsan = asan ? asan : "";
    setenv("ASAN_OPTIONS", (savedAsan.empty() ? std::string("detect_leaks=0") : savedAsan + ":detect_leaks=0").c_str(), 1);
    asanChanged = true;
  }
  std::string savedAsan;
  bool asanChanged = false;
  static bool saneInstalled() { return std::system("scanimage --version > /dev/null 2>&1") == 0; }
};

TEST_F(ScanRun, AColourScanOfTheFramedRegionIsItsAreaResampling) {
  ASSERT_TRUE(photo()) << "Pillow is needed";
  const std::string out = imagePath("scan.tif");
  const std::string script = openScanner() + rest("preview") + frameRegion() + click(kButtonX, kScanY) + "wait 200\n" +
                             click(kButtonX, kQuitY) + "wait 200\n" + save(out);
  const e2e::RunResult r = run(script, "--scanner=image:" + imagePath("photo.tif") + " --scanner-kind=4 640 16M /nv");
  ASSERT_EQ(r.status, 0) << r.output;
  // The pre-scan shows the photo: coloured, not the dialog's plain fill.
  const e2e::Shot preview = load("preview");
  ASSERT_TRUE(preview.valid());
  const e2e::Box photoArea{kPreviewX + 110, kPreviewY + 210, kPreviewX + 240, kPreviewY + 320};
  EXPECT_GT(preview.count(photoArea, [](int, int, e2e::Rgb c) { return c.r != c.g || c.g != c.b; }), 10000);
  ASSERT_TRUE(fs::exists(out)) << r.output;
  std::istringstream s(reference(out, "rgb"));
  int w = 0, h = 0, worst = 999;
  s >> w >> h >> worst;
  EXPECT_EQ(w, 300);  // 150 dpi x 60 / 30
  EXPECT_EQ(h, 200);
  EXPECT_LE(worst, 1);
}

TEST_F(ScanRun, TheFirstModelGivesFourBitGreyStretchedToTheWholeRange) {
  ASSERT_TRUE(photo()) << "Pillow is needed";
  const std::string out = imagePath("grey.tif");
  const std::string script = openScanner() + frameRegion() + click(kButtonX, kScanY) + "wait 200\n" +
                             click(kButtonX, kQuitY) + "wait 200\n" + save(out);
  const e2e::RunResult r = run(script, "--scanner=image:" + imagePath("photo.tif") + " --scanner-kind=1 640 16M /nv");
  ASSERT_EQ(r.status, 0) << r.output;
  ASSERT_TRUE(fs::exists(out)) << r.output;
  std::istringstream s(reference(out, "grey"));
  int w = 0, h = 0, far = 999, differing = -1, levels = 0, low = -1, high = -1;
  s >> w >> h >> far >> differing >> levels >> low >> high;
  EXPECT_EQ(w, 300);
  EXPECT_EQ(h, 200);
  EXPECT_EQ(far, 0) << "no sample more than one level off";
  EXPECT_LT(differing, 300 * 200 / 100) << "levels off only at a nibble's edge";
  EXPECT_LE(levels, 16);
  EXPECT_EQ(low, 0);
  EXPECT_EQ(high, 255);
}

TEST_F(ScanRun, ASaneScanEqualsScanimageOnTheSameArea) {
  if (!saneInstalled()) GTEST_SKIP() << "sane-utils and libsane1 are needed";
  saneConfig();
  const std::string out = imagePath("sane.tif"), ref = imagePath("ref.pnm");
  // Left by the close box this time.
  const std::string script = openScanner() + frameRegion() + click(kButtonX, kScanY) + "wait 200\n" +
                             click(kCloseBoxX, kCloseBoxY) + "wait 200\n" + save(out);
  const e2e::RunResult r = run(script, "--scanner=sane:test:0 640 16M /nv");
  ASSERT_EQ(r.status, 0) << r.output;
  ASSERT_TRUE(fs::exists(out)) << r.output;
  // The window (530, 510) 600 x 400 in 1/300 inch, in millimetres.
  auto mm = [](int units) { return std::to_string(units * 25.4 / 300); };
  const std::string cmd = "scanimage -d test:0 --mode Gray --depth 8 --resolution 150 -l " + mm(530) + " -t " + mm(510) +
                          " -x " + mm(600) + " -y " + mm(400) + " --format=pnm > " + ref;
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const std::string compare = "/usr/bin/python3 -c \"import sys; from PIL import Image, ImageChops; a = Image.open(sys.argv[1]); "
                              "b = Image.open(sys.argv[2]).convert('L'); print(a.size[0], a.size[1], b.size[0], b.size[1], "
                              "ImageChops.difference(a, b).getbbox() if a.size == b.size else 'size', len(a.getcolors()))\" " +
                              ref + " " + out + " > " + imagePath("cmp.txt");
  ASSERT_EQ(std::system(compare.c_str()), 0);
  std::ifstream in(imagePath("cmp.txt"));
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "300 200 300 200 None 2") << "the grid, black and white, as scanimage sees it";
}

TEST_F(ScanRun, EscDuringAScanEndsItSilentlyAndTheNextScanWorks) {
  ASSERT_TRUE(photo()) << "Pillow is needed";
  const std::string out = imagePath("after.tif");
  // The scan starts at the press; the keys come while it runs, the release after it. The first
  // key is read by the scan's first steps, Esc by a later one.
  const std::string escaped = "move " + std::to_string(kButtonX) + " " + std::to_string(kScanY) +
                              "\nwait 30\npress left\nkey a\nkey Esc\nrelease left\nwait 200\n";
  const std::string script = openScanner() + frameRegion() + rest("before") + escaped + rest("escaped") +
                             click(kButtonX, kScanY) + "wait 200\n" + click(kButtonX, kQuitY) + "wait 200\n" + rest("board") +
                             save(out);
  const e2e::RunResult r = run(script, "--scanner=image:" + imagePath("photo.tif") + " --scanner-kind=4 640 16M /nv");
  ASSERT_EQ(r.status, 0) << r.output;
  const e2e::Shot before = load("before"), escapedShot = load("escaped"), board = load("board");
  ASSERT_TRUE(before.valid() && escapedShot.valid() && board.valid());
  // No message: the screen is as it was before the press (the progress bar aside).
  const e2e::Box changed = e2e::differences(before, escapedShot, {e2e::Box{100, 428, 639, 442}});
  EXPECT_TRUE(changed.empty()) << changed;
  // One image of 300 x 200 on the board, at its origin: nothing right of it or below it.
  const e2e::Rgb background = board.at(600, 400);
  EXPECT_EQ(board.countOther(e2e::Box{112 + 302, 45, 622, 425}, background), 0);
  EXPECT_EQ(board.countOther(e2e::Box{112, 45 + 202, 622, 425}, background), 0);
  ASSERT_TRUE(fs::exists(out)) << r.output;
  std::istringstream s(reference(out, "rgb"));
  int w = 0, h = 0, worst = 999;
  s >> w >> h >> worst;
  EXPECT_EQ(w, 300);
  EXPECT_EQ(h, 200);
  EXPECT_LE(worst, 1);
}

// The refusals: each is a box over the dialog-free screen, answered with Enter, and nothing is
// left on the board. The three that cannot open the scanner show the same box; a SANE scanner
// whose reads fail, after it opened, shows another.
TEST_F(ScanRun, ScannersThatCannotServeAreRefusedWithTheirMessages) {
  std::ofstream(dir / "bad.tif") << "II*";  // a TIFF header cut short
  const bool sane = saneInstalled();
  struct Case {
    const char* name;
    std::string args;
    const char* said;  // on standard error; null for nothing
    bool sane;
  } cases[] = {
      {"init-picture", "--scanner=image:" + imagePath("bad.tif"), "cannot read the picture", false},
      {"init-none", "", nullptr, false},
      {"init-sane", "--scanner=sane:nosuch:3", "nosuch:3", true},
      {"activate", "--scanner=sane:test:0", "the scan ended after 0 of 350 lines", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.sane && !sane) continue;
    if (c.sane) saneConfig(std::string(c.name) == "activate" ? "read-status-code \"SANE_STATUS_IO_ERROR\"\n" : "");
    const std::string script = "wait 200\n" + rest(std::string(c.name) + "-start") + openScanner() + rest(c.name) +
                               key("Enter") + "wait 100\n" + rest(std::string(c.name) + "-end");
    const e2e::RunResult r = run(script, c.args + " 640 16M /nv");
    ASSERT_EQ(r.status, 0) << r.output;
    if (c.said) {
      EXPECT_NE(r.output.find(c.said), std::string::npos) << r.output;
    }
    const e2e::Shot start = load(std::string(c.name) + "-start"), box = load(c.name), end = load(std::string(c.name) + "-end");
    ASSERT_TRUE(start.valid() && box.valid() && end.valid());
    const e2e::Box pointer = e2e::pointerBox(kRestX, kRestY);
    EXPECT_FALSE(e2e::differences(start, box, {pointer}).empty()) << "a box";
    EXPECT_TRUE(e2e::differences(start, end, {pointer, e2e::Box{0, 0, 639, 44}}).empty()) << "nothing left";
  }
  // The same words in the three boxes that could not open the scanner, others after a pre-scan.
  const e2e::Shot picture = load("init-picture"), none = load("init-none");
  ASSERT_TRUE(picture.valid() && none.valid());
  const e2e::Box pointer = e2e::pointerBox(kRestX, kRestY);
  EXPECT_TRUE(e2e::differences(picture, none, {pointer, e2e::Box{0, 0, 639, 44}}).empty());
  if (sane) {
    const e2e::Shot unknown = load("init-sane"), activate = load("activate");
    ASSERT_TRUE(unknown.valid() && activate.valid());
    EXPECT_TRUE(e2e::differences(picture, unknown, {pointer, e2e::Box{0, 0, 639, 44}}).empty());
    EXPECT_FALSE(e2e::differences(picture, activate, {pointer, e2e::Box{0, 0, 639, 44}}).empty());
  }
}

}  // namespace
