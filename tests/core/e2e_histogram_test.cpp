// The histogram heading end to end through the real program: the display's panels against
// numpy's bincount (bar heights read from screenshots in the 16.7M mode, where colours are
// exact); Pick by a pixel and by a marker; the readout in the five models and Statistics' box,
// each compared with the same text drawn in-process from independent formulas or numpy; Line's
// level marks; Change against Histchange replayed; Hist-cube against a numpy projection; and
// Modify's curves applied, kept in ".lut" files and refused when a file is of the wrong size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "display/draw.h"
#include "display/screen_modes.h"
#include "ops/colour_cube.h"
#include "platform/dos_files.h"
#include "store/backing_storage.h"
#include "ops/histogram.h"
#include "ops/tone_curves.h"
#include "tests/core/e2e_fixture.h"
#include "tests/core/menu_script.h"
#include "ui/message_box.h"
#include "ui/panel.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

bool sh(const std::string& command) { return std::system(command.c_str()) == 0; }

constexpr int kWidth = 48, kHeight = 36;
constexpr const char* kDirect = "640 16M /nv";
// The message field under the swatch.
constexpr int kFieldY = HistogramAreaBottom + 3, kFieldWidth = HistogramAreaRight - 1, kFieldHeight = 22;

class HistogramProgram : public e2e::MenuProgramTest {
 protected:
  void SetUp() override {
    e2e::MenuProgramTest::SetUp();
    if (HasFatalFailure()) return;
    // A photograph's worth of levels: gradients with noise, one plane strongly skewed.
    uint32_t seed = 5;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        seed = seed * 1664525u + 1013904223u;
        const int n = int(seed >> 26);
        colour_.push_back(uint8_t(std::clamp(x * 5 + n, 0, 255)));
        colour_.push_back(uint8_t(std::clamp(y * 7 + n / 2, 0, 255)));
        colour_.push_back(uint8_t((x * y) % 97 + 100));
      }
    ASSERT_TRUE(write("photo.tif", "RGB", kWidth, kHeight, colour_)) << "Pillow is needed";
  }

  bool write(const std::string& name, const char* mode, int width, int height, const Bytes& bytes) const {
    return e2e::writePicture(dir / name, mode, width, height, bytes, dir);
  }
  // Pillow's raw bytes of an image file ("" mode when unreadable).
  Bytes read(const std::string& name, int* width = nullptr, int* height = nullptr) const {
    const fs::path raw = dir / "read.raw";
    fs::remove(raw);
    sh("/usr/bin/python3 -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]).convert('RGB'); "
       "open(sys.argv[2], 'wb').write(b'%d %d ' % im.size + im.tobytes())\" " + (dir / name).string() + " " +
       raw.string() + " 2>/dev/null");
    std::ifstream in(raw, std::ios::binary);
    int w = 0, h = 0;
    in >> w >> h;
    in.get();
    if (width) *width = w;
    if (height) *height = h;
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // numpy's `expr` over `a`, the photo as height x width x 3 ints; the result as bytes (or as
  // decimal numbers, one a line, with `text`).
  std::string numpy(const std::string& expr) const {
    const fs::path raw = dir / "np.raw", out = dir / "np.out";
    std::ofstream(raw, std::ios::binary).write(reinterpret_cast<const char*>(colour_.data()), std::streamsize(colour_.size()));
    fs::remove(out);
    sh("/usr/bin/python3 -c \"import sys, numpy as np; a = np.fromfile(sys.argv[1], dtype=np.uint8).reshape(" +
       std::to_string(kHeight) + ", " + std::to_string(kWidth) + ", 3).astype(np.int64); r = " + expr +
       "; open(sys.argv[2], 'w').write(' '.join(str(int(v)) for v in np.ravel(r)))\" " + raw.string() + " " + out.string());
    std::ifstream f(out);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  std::vector<long> numbers(const std::string& expr) const {
    std::vector<long> v;
    std::istringstream in(numpy(expr));
    for (long n; in >> n;) v.push_back(n);
    return v;
  }
  // Runs a program of the lines in batch; standard error.
  std::string batch(const std::vector<std::string>& lines, int& status) const {
    std::string job = "job\n";
    for (const std::string& l : lines) job += " " + l + "\n";
    std::ofstream(dir / "job.pro") << job;
    return e2e::captureOutput("cd '" + dir.string() + "' && env TMP='" + dir.string() + "' '" VM_EXE "' --home=" +
                                  home.string() + " --batch=job.pro < /dev/null 2>&1 >/dev/null",
                              status);
  }
  std::string quit() const { return choose("File", "Quit", "left") + "wait 100\n" + key("Enter"); }

  Bytes colour_;
};

// The bar length of each level in panel k of a screenshot: the run of bar pixels (176 in all
// three bytes) from the panel's left inner column.
std::vector<int> drawnBars(const e2e::Shot& s, int k) {
  std::vector<int> bars(256);
  for (int v = 0; v < 256; ++v) {
    int n = 0;
    while (n < 32 && s.at(histogramPanelX(k) + 1 + n, histogramLevelY(v)) == e2e::Rgb{176, 176, 176}) ++n;
    bars[v] = n;
  }
  return bars;
}

TEST_F(HistogramProgram, PanelsShowTheBincountOfEachPlaneAndNegativeMirrorsThem) {
  const std::string script = "wait 300\n" + choose("Histogram", "Hist-display", "left") + shot("shown") +
                             choose("Enhancing", "Negative", "left") + shot("negative") + quit();
  const e2e::RunResult r = run(script, std::string(kDirect) + " " + imagePath("photo.tif"));
  ASSERT_EQ(r.status, 0) << r.output;
  const e2e::Shot shown = load("shown"), negative = load("negative");
  ASSERT_TRUE(shown.valid() && negative.valid());
  for (int k = 0; k < 3; ++k) {
    // The bar lengths from numpy's counts: trunc(ln(c + 1) / (max / 30)).
    const std::vector<long> expected = numbers("(lambda l: np.floor(l / (l.max() / 30.0)))(np.log(np.bincount(a[:, :, " +
                                               std::to_string(k) + "].ravel(), minlength=256) + 1.0))");
    ASSERT_EQ(expected.size(), 256u);
    const std::vector<int> bars = drawnBars(shown, k), mirrored = drawnBars(negative, k);
    for (int v = 0; v < 256; ++v) {
      EXPECT_EQ(bars[v], expected[v]) << "plane " << k << " level " << v;
      EXPECT_EQ(mirrored[v], expected[255 - v]) << "after Negative, plane " << k << " level " << v;
    }
    // The legend bar in the plane's pure colour.
    e2e::Rgb pure;
    (k == 0 ? pure.r : k == 1 ? pure.g : pure.b) = 252;
    EXPECT_EQ(shown.at(histogramPanelX(k) + 10, HistogramLegendY0 + 2), pure) << "legend " << k;
  }
  EXPECT_TRUE(configurationSaved());
  std::ifstream cnf(home / "vmorph.cnf");
  const std::string text((std::istreambuf_iterator<char>(cnf)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("histogram-on"), std::string::npos) << "the display switch is kept";
}

TEST_F(HistogramProgram, PickTakesThePixelUnderThePointerIntoThePen) {
  // The image lies at the board's top-left corner (112, 45); pixel (20, 10) is picked.
  const int x = 20, y = 10;
  const std::string script = "wait 300\n" + choose("Histogram", "Pick", "left") + click("left", 112 + x, 45 + y) +
                             shot("picked") + click("right", 400, 300) + quit();
  const e2e::RunResult r = run(script, std::string(kDirect) + " " + imagePath("photo.tif"));
  ASSERT_EQ(r.status, 0) << r.output;
  const uint8_t* p = &colour_[(size_t(y) * kWidth + x) * 3];
  const e2e::Shot s = load("picked");
  ASSERT_TRUE(s.valid());
  // The swatch shows the colour to the display's six bits per channel.
  EXPECT_EQ(s.at(HistogramSwatchX + 50, HistogramSwatchY + 8), (e2e::Rgb{uint8_t(p[0] & 0xFC), uint8_t(p[1] & 0xFC),
                                                                         uint8_t(p[2] & 0xFC)}));
  std::ifstream cnf(home / "vmorph.cnf");
  const std::string text((std::istreambuf_iterator<char>(cnf)), std::istreambuf_iterator<char>());
  const std::string line = "picked-colour " + std::to_string(p[0]) + " " + std::to_string(p[1]) + " " + std::to_string(p[2]);
  EXPECT_NE(text.find(line), std::string::npos) << text;
}

TEST_F(HistogramProgram, LineMarksTheLowestAndHighestLevelAlongIt) {
  // The line starts 10 pixels above the window's centre (136, 63), from x 126 to 146; its right
  // end is dragged to x 156, so it runs over image pixels 14..44 of row 8.
  const std::string script = "wait 300\n" + choose("Histogram", "Hist-display", "left") + shot("before") +
                             choose("Histogram", "Line", "left") + move(146, 53) + "wait 20\npress left\nwait 20\n" +
                             move(150, 53) + "wait 20\n" + move(156, 53) + "wait 20\nrelease left\nwait 100\n" +
                             shot("marked") + click("right", 400, 300) + shot("after") + quit();
  const e2e::RunResult r = run(script, std::string(kDirect) + " " + imagePath("photo.tif"));
  ASSERT_EQ(r.status, 0) << r.output;
  const e2e::Shot before = load("before"), marked = load("marked"), after = load("after");
  ASSERT_TRUE(before.valid() && marked.valid() && after.valid());
  int low = 255, high = 0;
  for (int x = 14; x <= 44; ++x) {
    low = std::min<int>(low, colour_[(size_t(8) * kWidth + x) * 3]);
    high = std::max<int>(high, colour_[(size_t(8) * kWidth + x) * 3]);
  }
  // Panel 0 differs from the plain display exactly on the rows of the two levels.
  std::vector<int> rows;
  for (int v = 0; v < 256; ++v) {
    const e2e::Box row{histogramPanelX(0) + 1, histogramLevelY(v), histogramPanelX(0) + 32, histogramLevelY(v)};
    int changed = 0;
    for (int x = row.x0; x <= row.x1; ++x) changed += !(marked.at(x, row.y0) == before.at(x, row.y0));
    if (changed > 0) rows.push_back(v);
  }
  EXPECT_EQ(rows, (std::vector<int>{low, high}));
  // Ended: the panel is as before.
  const e2e::Box panel{histogramPanelX(0), HistogramPanelY, histogramPanelX(0) + 33, HistogramPanelY + 257};
  int stale = 0;
  for (int y = panel.y0; y <= panel.y1; ++y)
    for (int x = panel.x0; x <= panel.x1; ++x) stale += !(after.at(x, y) == before.at(x, y));
  EXPECT_EQ(stale, 0);
}

TEST_F(HistogramProgram, PickMarkersDragTheLevelOfEachPlane) {
  // The colour pen starts black: every marker at level 0. The green one is dragged to 100.
  const int x = histogramPanelX(1) + 16;
  const std::string script = "wait 300\n" + choose("Histogram", "Pick", "left") + move(x, histogramLevelY(0)) +
                             "wait 20\npress left\nwait 20\n" + move(x, histogramLevelY(50)) + "wait 20\n" +
                             move(x, histogramLevelY(100)) + "wait 20\nrelease left\nwait 50\n" +
                             click("right", 400, 300) + quit();
  const e2e::RunResult r = run(script, std::string(kDirect) + " " + imagePath("photo.tif"));
  ASSERT_EQ(r.status, 0) << r.output;
  std::ifstream cnf(home / "vmorph.cnf");
  const std::string text((std::istreambuf_iterator<char>(cnf)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("picked-colour 0 100 0"), std::string::npos) << text;
}

// The message field as the program draws a text into it, rendered in-process in the same mode:
// the pixels of the field's box, row by row.
std::vector<e2e::Rgb> renderedField(const std::string& text) {
  std::vector<e2e::Rgb> out;
  pc::HostOptions options;
  options.headless = true;
  pc::MachineScope scope(options);
  vesaVersion = -1;  // as "/nv": the 16.7M mode
  if (setScreenMode(Mode640x16M, 14, 20, nullptr, 0) == 0) return out;
  Panel* field = createPanel(1, kFieldY, kFieldWidth, kFieldHeight, 8, 18, 17, SunkenBorder | TextLeft | TextTop);
  drawPanel(field, text.c_str());
  std::vector<uint8_t> rows(size_t(kFieldWidth + 1) * 3 * (kFieldHeight + 1));
  readScreenRows(rows.data(), (kFieldWidth + 1) * 3, kFieldHeight + 1, kFieldWidth + 1, 1, kFieldY, Colour);
  for (size_t i = 0; i < rows.size(); i += 3) out.push_back(e2e::Rgb{rows[i], rows[i + 1], rows[i + 2]});
  destroyPanel(field);
  return out;
}
std::vector<e2e::Rgb> shownField(const e2e::Shot& s) {
  std::vector<e2e::Rgb> out;
  for (int y = kFieldY; y <= kFieldY + kFieldHeight; ++y)
    for (int x = 1; x <= 1 + kFieldWidth; ++x) out.push_back(s.at(x, y));
  return out;
}

TEST_F(HistogramProgram, PickedPixelReadsOutInTheFiveModels) {
  // Left half (200, 100, 100), right half pure red: their HSI is 130 73 142 and 77 73 254.
  Bytes two;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      if (x < kWidth / 2)
        two.insert(two.end(), {200, 100, 100});
      else
        two.insert(two.end(), {255, 0, 0});
    }
  ASSERT_TRUE(write("two.tif", "RGB", kWidth, kHeight, two));
  struct Colour {
    int x;
    uint8_t rgb[3];
    unsigned ihs[3];
  } colours[] = {{5, {200, 100, 100}, {130, 73, 142}}, {40, {255, 0, 0}, {77, 73, 254}}};
  const char* headings[5] = {"R   G   B", "  R   G   B %", "C  M  Y  K", "I   H   S", "  I   H   S %"};
  for (const Colour& c : colours)
    for (int model = 0; model < 5; ++model) {
      // The model is parameter 2 of Hist-display, set here through the configuration.
      std::ofstream(home / "vmorph.cnf") << "Hist-display 0 " << model << "\r\n";
      const std::string script = "wait 300\n" + choose("Histogram", "Pick", "left") + click("left", 112 + c.x, 60) +
                                 shot("readout") + click("right", 400, 300);
      const e2e::RunResult r = run(script, std::string(kDirect) + " " + imagePath("two.tif"));
      ASSERT_EQ(r.status, 0) << r.output;
      // The figures by their formulas: bytes, v x 100 / 255, and CMYK from
      // c = 99 (255 - v) / 255 with the least of the three taken off as black.
      unsigned v[3];
      char line[40];
      if (model == 2) {
        unsigned cmy[3];
        for (int k = 0; k < 3; ++k) cmy[k] = 99 * (255 - c.rgb[k]) / 255;
        const unsigned k = std::min({cmy[0], cmy[1], cmy[2]});
        std::snprintf(line, sizeof line, " %02u %02u %02u %02u ", cmy[0] - k, cmy[1] - k, cmy[2] - k, k);
      } else {
        for (int k = 0; k < 3; ++k) v[k] = model >= 3 ? c.ihs[k] : c.rgb[k];
        if (model == 1 || model == 4)
          for (unsigned& x : v) x = x * 100 / 255;
        std::snprintf(line, sizeof line, " %03u %03u %03u", v[0], v[1], v[2]);
      }
      const std::string expected = std::string(headings[model]) + "\n" + line;
      const e2e::Shot shotImage = load("readout");
      ASSERT_TRUE(shotImage.valid());
      EXPECT_TRUE(shownField(shotImage) == renderedField(expected))
          << "model " << model << " of " << int(c.rgb[0]) << "," << int(c.rgb[1]) << "," << int(c.rgb[2])
          << ": the field does not read \"" << expected << "\"";
    }
}

// A message box of the title and lines as the program draws it, rendered in-process in the
// 16.7M mode: its rectangle and pixels.
struct DrawnBox {
  e2e::Box area;
  std::vector<e2e::Rgb> pixels;
};
DrawnBox renderedBox(const char* title, const std::vector<std::string>& lines, const fs::path& scratch) {
  DrawnBox out;
  pc::HostOptions options;
  options.headless = true;
  pc::MachineScope scope(options);
  // The box keeps the screen under it in an image.
  scope.get().dos().setEnv("TMP", scratch.string());
  if (!startBackingStorage("VMTEST")) return out;
  vesaVersion = -1;
  if (setScreenMode(Mode640x16M, 14, 20, nullptr, 0) == 0) {
    stopBackingStorage();
    return out;
  }
  std::vector<const char*> text;
  for (const std::string& l : lines) text.push_back(l.c_str());
  text.push_back(nullptr);
  MessageBox* box = createMessageBox(title, text.data(), okButtons, 0, 0);
  if (!box) {
    stopBackingStorage();
    return out;
  }
  drawMessageBox(box);
  const Panel* p = box->panel;
  out.area = e2e::Box{p->x, p->y, p->x + p->width - 1, p->y + p->height - 1};
  std::vector<uint8_t> rows(size_t(p->width) * 3 * p->height);
  readScreenRows(rows.data(), uint32_t(p->width) * 3, p->height, p->width, p->x, p->y, Colour);
  for (size_t i = 0; i < rows.size(); i += 3) out.pixels.push_back(e2e::Rgb{rows[i], rows[i + 1], rows[i + 2]});
  destroyMessageBox(box);
  stopBackingStorage();
  return out;
}

TEST_F(HistogramProgram, StatisticsReportsNumpysFigures) {
  const std::string script = "wait 300\n" + choose("Histogram", "Statistics", "left") + move(620, 470) + "wait 100\n" + shot("report") +
                             key("Enter") + quit();
  const e2e::RunResult r = run(script, std::string(kDirect) + " " + imagePath("photo.tif"));
  ASSERT_EQ(r.status, 0) << r.output;
  // Truncated means, extremes and the black and white shares in whole percent, from numpy.
  const std::vector<long> f = numbers(
      "np.concatenate([a.reshape(-1, 3).sum(axis=0) // (a.size // 3), a.reshape(-1, 3).max(axis=0), "
      "a.reshape(-1, 3).min(axis=0), [(a.reshape(-1, 3) == 0).all(axis=1).sum() * 100 // (a.size // 3), "
      "(a.reshape(-1, 3) == 255).all(axis=1).sum() * 100 // (a.size // 3)]])");
  ASSERT_EQ(f.size(), 11u);
  auto rgb = [&](const char* what, int i) {
    return std::string("Image ") + what + " : Red " + std::to_string(f[i]) + ", Green " + std::to_string(f[i + 1]) +
           ", Blue " + std::to_string(f[i + 2]);
  };
  const DrawnBox box = renderedBox("Statistics", {rgb("average", 0), rgb("maxima", 3), rgb("minima", 6),
                                                  "Black : " + std::to_string(f[9]) + "%, white : " +
                                                      std::to_string(f[10]) + "%"},
                                     dir);
  ASSERT_FALSE(box.area.empty());
  const e2e::Shot shown = load("report");
  ASSERT_TRUE(shown.valid());
  // Where the program placed the box is its own affair: the rendered box is looked for.
  const int w = box.area.x1 - box.area.x0 + 1, h = box.area.y1 - box.area.y0 + 1;
  int differing = -1;
  for (int y0 = 0; y0 + h <= shown.height && differing != 0; ++y0)
    for (int x0 = 0; x0 + w <= shown.width && differing != 0; ++x0) {
      int d = 0;
      for (int y = 0; y < h && d == 0; ++y)
        for (int x = 0; x < w && d == 0; ++x) d += !(shown.at(x0 + x, y0 + y) == box.pixels[size_t(y) * w + x]);
      if (d == 0) differing = 0;
    }
  EXPECT_EQ(differing, 0) << "no box on the screen shows numpy's figures";
}

// The image's pixels inside its frame (the outline covers the outermost ones): from a
// screenshot, where the image lies at the board's top-left corner, or from the bytes of a file.
Bytes boardPixels(const e2e::Shot& s) {
  Bytes b;
  for (int y = 1; y < kHeight - 1; ++y)
    for (int x = 1; x < kWidth - 1; ++x) {
      const e2e::Rgb c = s.at(112 + x, 45 + y);
      b.insert(b.end(), {c.r, c.g, c.b});
    }
  return b;
}
Bytes insideFrame(const Bytes& image) {
  Bytes b;
  for (int y = 1; y < kHeight - 1; ++y)
    b.insert(b.end(), image.begin() + (size_t(y) * kWidth + 1) * 3, image.begin() + (size_t(y) * kWidth + kWidth - 1) * 3);
  return b;
}

TEST_F(HistogramProgram, ChangeWithTheMarkersEqualsHistchangeReplayed) {
  // Red plane: "Changing" from the anchors 255 and 0, the upper marker dragged down to 200.
  const int top = histogramLevelY(255), to = histogramLevelY(200), mx = histogramPanelX(0) + 16;
  const std::string script = "wait 300\n" + choose("Histogram", "Change", "left") + "wait 50\n" +
                             click("left", 50, HistogramAreaBottom + 12) + move(mx, top) + "wait 20\npress left\nwait 20\n" +
                             move(mx, top + 20) + "wait 20\n" + move(mx, to) + "wait 20\nrelease left\nwait 100\n" +
                             click("right", 400, 300) + "wait 100\n" + shot("changed") + quit();
  const e2e::RunResult r = run(script, std::string(kDirect) + " " + imagePath("photo.tif"));
  ASSERT_EQ(r.status, 0) << r.output;
  const Bytes gui = boardPixels(load("changed"));

  int status = -1;
  const std::string err = batch({"Load photo.tif", "Histchange 255 0 200 0", "Save out.tif"}, status);
  ASSERT_EQ(status, 0) << err;
  const Bytes replayed = read("out.tif");
  EXPECT_TRUE(gui == insideFrame(replayed)) << "Change and Histchange differ";
  // 255 maps to 200 and 0 to 0 linearly: (v x 200) / 255 in 16 bits, only on red.
  const std::string mapped = numpy("np.dstack([(a[:, :, 0] * 200) // 255, a[:, :, 1], a[:, :, 2]])");
  std::vector<long> want;
  std::istringstream in(mapped);
  for (long n; in >> n;) want.push_back(n);
  ASSERT_EQ(want.size(), replayed.size());
  for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(replayed[i], want[i]) << "byte " << i;
}

TEST_F(HistogramProgram, HistchangeRefusesLevelsOutsideTheRange) {
  int status = -1;
  const std::string err = batch({"Load photo.tif", "Histchange 300 0 200 0", "Save out.tif"}, status);
  EXPECT_EQ(status, 1);
  EXPECT_NE(err.find("Invalid parameter for"), std::string::npos) << err;
  EXPECT_FALSE(fs::exists(dir / "out.tif")) << "the program stops at the refused line";
}

// The flat projection in Python: pixels in reading order; an empty (black) point takes any,
// otherwise the larger depth wins and equal depths keep the first.
const char* const kFlatCube = R"PY(
import sys, numpy as np
a = np.fromfile(sys.argv[1], dtype=np.uint8).reshape(-1, 3)
d = int(sys.argv[3]); h = (d + 2) % 3; v = (d + 1) % 3
pic = np.zeros((256, 256, 3), dtype=np.uint8)
for p in a:
    y, x = 255 - int(p[v]), int(p[h])
    t = pic[y, x]
    if not t.any() or p[d] > t[d]:
        pic[y, x] = p
pic.tofile(sys.argv[2])
)PY";

TEST_F(HistogramProgram, HistCubeFlatViewIsTheProjectionAndObliqueShowsTheEdges) {
  std::ofstream(dir / "cube.py") << kFlatCube;
  std::ofstream(dir / "photo.rgb", std::ios::binary)
      .write(reinterpret_cast<const char*>(colour_.data()), std::streamsize(colour_.size()));
  for (int d = 0; d < 3; ++d) {
    int status = -1;
    const std::string err = batch({"Load photo.tif", "Hist-cube " + std::to_string(d) + " 0", "Save out.tif"}, status);
    ASSERT_EQ(status, 0) << err;
    int w = 0, h = 0;
    const Bytes framed = read("out.tif", &w, &h);
    ASSERT_EQ(w, 264);
    ASSERT_EQ(h, 264);
    ASSERT_TRUE(sh("/usr/bin/python3 " + (dir / "cube.py").string() + " " + (dir / "photo.rgb").string() + " " +
                   (dir / "flat.rgb").string() + " " + std::to_string(d)));
    std::ifstream f(dir / "flat.rgb", std::ios::binary);
    const Bytes flat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    ASSERT_EQ(flat.size(), 256u * 256 * 3);
    int wrong = 0;
    for (int y = 0; y < 256; ++y)
      for (int x = 0; x < 256; ++x)
        for (int k = 0; k < 3; ++k) wrong += framed[(size_t(y) * w + x + 8) * 3 + k] != flat[(size_t(y) * 256 + x) * 3 + k];
    EXPECT_EQ(wrong, 0) << "depth " << d;
    // The labels: the horizontal ramp in the horizontal axis's plane, the square in the depth's.
    const uint8_t* px = &framed[(size_t(260) * w + 8 + 100) * 3];
    EXPECT_EQ(px[cubeHorizontalPlane(d)], 100);
    EXPECT_EQ(framed[(size_t(260) * w + 3) * 3 + d], 255);
  }

  int status = -1;
  const std::string err = batch({"Load photo.tif", "Hist-cube 2 1", "Save out.tif"}, status);
  ASSERT_EQ(status, 0) << err;
  int w = 0, h = 0;
  const Bytes framed = read("out.tif", &w, &h);
  ASSERT_EQ(w, 352);
  ASSERT_EQ(h, 315);
  auto white = [&](int x, int y) {
    const uint8_t* p = &framed[(size_t(y) * w + x) * 3];
    return p[0] == 255 && p[1] == 255 && p[2] == 255;
  };
  // The picture lies at (7, 1); its height is 308, the back face moved by (87, -50). Edges
  // the label strips do not cover: the front top, the front right, the back top and right.
  int missing = 0;
  for (int x = 8; x <= 264; ++x) missing += !white(x, 51);
  for (int y = 51; y <= 306; ++y) missing += !white(264, y);
  for (int x = 94; x <= 351; ++x) missing += !white(x, 1);
  for (int y = 1; y <= 258; ++y) missing += !white(351, y);
  EXPECT_EQ(missing, 0);
}

TEST_F(HistogramProgram, HistCubeIsRefusedForGreyImages) {
  Bytes grey;
  for (size_t i = 0; i < colour_.size(); i += 3) grey.push_back(colour_[i]);
  ASSERT_TRUE(write("grey.tif", "L", kWidth, kHeight, grey));
  int status = -1;
  const std::string err = batch({"Load grey.tif", "Hist-cube 3 0", "Save out.tif"}, status);
  EXPECT_EQ(status, 1) << err;
}

// Modify's editor at 640 x 480: the window is centred, (55, 30) its top-left corner.
constexpr int kNegativeX = 420, kNegativeY = 265, kGammaX = 190, kConvertX = 435, kBottomY = 395;
constexpr int kLoadX = 110, kSaveX = 190, kFileY = 425, kLowerSliderY = 362;
// The file selector over it: the name field and its "Save" button.
constexpr int kNameX = 153, kNameY = 147, kSelectorSaveX = 207, kSelectorSaveY = 398;

class ModifyProgram : public HistogramProgram {
 protected:
  void SetUp() override {
    HistogramProgram::SetUp();
    if (HasFatalFailure()) return;
    // The selector starts in the scratch folder, where the curve files go.
    std::ofstream(home / "vmorph.cnf") << "map-path " << dir.string() << "\r\n";
  }
  std::string modify() const { return "wait 300\n" + choose("Histogram", "Modify", "left") + "wait 100\n"; }
  // Runs the script on the photo in the 16.7M mode and returns the image inside its frame.
  Bytes board(const std::string& script, const char* name) {
    const e2e::RunResult r = run(script + shot(name) + quit(), std::string(kDirect) + " " + imagePath("photo.tif"));
    EXPECT_EQ(r.status, 0) << r.output;
    return boardPixels(load(name));
  }
  // The photo (inside its frame) through three curves.
  Bytes through(const uint8_t* curves) const {
    Bytes out = insideFrame(colour_);
    for (size_t i = 0; i < out.size(); ++i) out[i] = curves[256 * (i % 3) + out[i]];
    return out;
  }
};

TEST_F(ModifyProgram, NegativePresetConvertsTheSelectedPlane) {
  // The preset works on the curve being edited: red's, the plane selected at first.
  uint8_t negative[768];
  for (int i = 0; i < 768; ++i) negative[i] = uint8_t(i < 256 ? 255 - i : i % 256);
  const Bytes shown = board(modify() + click("left", kNegativeX, kNegativeY) + click("left", kConvertX, kBottomY) +
                                "wait 200\n",
                            "negative");
  EXPECT_TRUE(shown == through(negative));
}

TEST_F(ModifyProgram, GammaCurveSavedAsLutIsWhatConvertAppliesAndLoadsInANewStart) {
  // The lower Gamma slider moved left: the red curve bows upwards; saved as "gamma.lut".
  const std::string save = click("left", kSaveX, kFileY) + "wait 200\n" + click("left", kNameX, kNameY) +
                           "type gamma\nwait 30\n" + key("Enter") + click("left", kSelectorSaveX, kSelectorSaveY) +
                           "wait 200\n";
  const Bytes first = board(modify() + click("left", kGammaX, kBottomY) + click("left", 150, kLowerSliderY) + save +
                                click("left", kConvertX, kBottomY) + "wait 200\n",
                            "gamma");
  std::ifstream f(dir / "gamma.lut", std::ios::binary);
  const Bytes lut((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  ASSERT_EQ(lut.size(), 768u) << "a curve set is 768 bytes";
  EXPECT_GT(lut[64], 64) << "the curve bows upwards";
  for (int i = 256; i < 768; ++i) ASSERT_EQ(lut[i], i % 256) << "green and blue stay linear";
  // numpy reads the file back as the three tables and applies them.
  const std::string expected = numpy("np.fromfile('" + (dir / "gamma.lut").string() +
                                     "', dtype=np.uint8).reshape(3, 256)[np.arange(3), a[1:-1, 1:-1]]");
  std::vector<long> want;
  std::istringstream in(expected);
  for (long n; in >> n;) want.push_back(n);
  ASSERT_EQ(want.size(), first.size());
  for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(first[i], want[i]) << "byte " << i;

  // A new start: the listing holds <PARENT_DIR>, HOME and GAMMA.LUT; Enter loads the file.
  const Bytes second = board(modify() + click("left", kLoadX, kFileY) + "wait 200\n" + key("Down") + key("Down") +
                                 key("Enter") + "wait 200\n" + click("left", kConvertX, kBottomY) + "wait 200\n",
                             "loaded");
  EXPECT_TRUE(second == first) << "the loaded curves differ from the saved ones";
}

TEST_F(ModifyProgram, DraggingTheCurveUpBendsItInLineMode) {
  // The graph's corner (input 0, output 255) is at (90, 85): the linear curve passes input 128
  // at y 212. Grabbed there and dragged 20 levels up in "Line" mode, the first mode shown.
  const int x = 90 + 128, y = 85 + 255 - 128;
  const Bytes shown = board(modify() + move(x, y) + "wait 20\npress left\nwait 20\n" + move(x, y - 10) + "wait 20\n" +
                                move(x, y - 20) + "wait 20\nrelease left\nwait 100\n" +
                                click("left", kConvertX, kBottomY) + "wait 200\n",
                            "bent");
  // q[i] = i + trunc(20 d + 0.5), d rising from 0 at the ends to 1 at the grab point.
  uint8_t curves[768];
  for (int i = 0; i < 768; ++i) curves[i] = uint8_t(i % 256);
  for (int i = 0; i < 256; ++i) {
    const double d = i < 128 ? i / 128.0 : i > 128 ? (255 - i) / 127.0 : 1.0;
    curves[i] = uint8_t(std::min(255, i + int(20 * d + 0.5)));
  }
  EXPECT_TRUE(shown == through(curves));
}

TEST_F(ModifyProgram, ACurveFileOfTheWrongSizeLeavesTheCurvesAlone) {
  // 767 bytes of a negative: were it taken, Convert would change the image.
  std::ofstream bad(dir / "bad.lut", std::ios::binary);
  for (int i = 0; i < 767; ++i) bad.put(char(255 - i % 256));
  bad.close();
  const Bytes shown = board(modify() + click("left", kLoadX, kFileY) + "wait 200\n" + key("Down") + key("Down") +
                                key("Enter") + "wait 200\n" + shot("refused") + key("Enter") +
                                click("left", kConvertX, kBottomY) + "wait 200\n",
                            "unchanged");
  EXPECT_TRUE(shown == insideFrame(colour_));
}

}  // namespace
