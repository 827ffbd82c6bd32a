// The colour commands end to end: programs replayed by the real program in batch mode on files
// Pillow wrote, the saved results checked against numpy (planes, means, the filter), against an
// independent Python computation of the HSI formulas, against the JPEG codec's YCbCr conversion,
// and against the round-trip bounds; refusals on excluded types and bad parameters; and the
// availability of the commands for each image type.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/command_table.h"
#include "core/execute.h"
#include "formats/jpeg_idct.h"
#include "ops/op_context.h"
#include "tests/core/e2e_fixture.h"
#include "tests/core/menu_script.h"
#include "tests/ops/ops_fixture.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

constexpr int kWidth = 40, kHeight = 30;

bool sh(const std::string& command) { return std::system(command.c_str()) == 0; }

using e2e::Picture;

// The HSI formulas written out again in Python, as the oracle of the conversion: argv[1] holds
// RGB bytes, argv[2] receives I, H, S bytes.
const char* const kHsiOracle = R"PY(
import math, sys
STEP = 0.024639942
def tb(v):
    return 0 if not v > 0 else 255 if v >= 255 else int(v)
def back(I, H, S):
    i = I / 255.0; s = S / 255.0; a = H * STEP
    cu = s * math.cos(a); su = s * math.sin(a)
    d = [-0.351561 * cu + 1.486587 * su, -0.351561 * cu - 0.755857 * su, 2.48445 * cu]
    lo = min(0.0, *d); hi = max(0.0, *d); m = -lo; span = m + hi
    if abs(span) < 1e-7: span = 1e-7; m = 1e-7 - hi
    t = m / span
    k = (1 / span) * i / t if i < t else 1 / span if i == t else (1 / span) * (1 - i) / (1 - t)
    return [(s * k * x + i) * 255.0 + 0.5 for x in d]
def hsi(r, g, b):
    rgb = [float(r), float(g), float(b)]
    y = min(max(0.3 * rgb[0] + 0.59 * rgb[1] + 0.11 * rgb[2], 0.0), 255.0)
    I = int(y + 0.5)
    u = -0.105465 * rgb[0] - 0.207424 * rgb[1] + 0.312889 * rgb[2]
    v = 0.445942 * rgb[0] - 0.445942 * rgb[1]
    H = 64
    if not (abs(u) < 1e-5 and abs(v) < 1e-5):
        H = int(math.atan2(v, u) / STEP)
        H = min(max(H + 255 if H < 0 else H, 0), 255)
    f = back(I, H, 255)
    p = max(range(3), key=lambda c: (abs(f[c] - y), -c))
    S = 255 if f[p] == y else tb((rgb[p] - y) * 255.0 / (f[p] - y))
    return bytes([I, H, S])
data = open(sys.argv[1], 'rb').read()
open(sys.argv[2], 'wb').write(b''.join(hsi(*data[i:i + 3]) for i in range(0, len(data), 3)))
)PY";

class ColourBatch : public e2e::ProgramTest {
 protected:
  void SetUp() override {
    e2e::ProgramTest::SetUp();
    if (HasFatalFailure()) return;
    // A photograph's worth of colours: smooth gradients of muted colour with some noise, a band
    // of exact greys, and the saturated primaries and secondaries in the last row.
    Bytes n(size_t(kWidth) * kHeight * 3);
    uint32_t seed = 17;
    for (auto& v : n) v = uint8_t((seed = seed * 1664525u + 1013904223u) >> 24);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        const size_t i = (size_t(y) * kWidth + x) * 3;
        int r = 40 + x * 4 + n[i] % 24, g = 60 + y * 5 + n[i + 1] % 24, b = 200 - x * 3 - y + n[i + 2] % 24;
        if (y >= 10 && y < 12) r = g = b = x * 6;
        if (y == kHeight - 1) {
          const int k = x % 8;
          r = (k & 1) ? 255 : 0, g = (k & 2) ? 255 : 0, b = (k & 4) ? 255 : 0;
        }
        colour_.insert(colour_.end(), {uint8_t(std::clamp(r, 0, 255)), uint8_t(std::clamp(g, 0, 255)),
                                       uint8_t(std::clamp(b, 0, 255))});
      }
    for (size_t i = 0; i < colour_.size(); i += 3) grey_.push_back(colour_[i + 1]);
    ASSERT_TRUE(write("colour.tif", "RGB", kWidth, kHeight, colour_)) << "Pillow is needed";
    ASSERT_TRUE(write("grey.tif", "L", kWidth, kHeight, grey_));
  }

  bool write(const std::string& name, const char* mode, int width, int height, const Bytes& bytes) const {
    return e2e::writePicture(dir / name, mode, width, height, bytes, dir);
  }
  Picture read(const std::string& name) const { return e2e::readPicture(dir / name, dir); }
  // numpy's `expr` over `a`, the colour picture as height x width x 3.
  Bytes numpy(const std::string& expr) const {
    const fs::path raw = dir / "np.raw", out = dir / "np.out";
    std::ofstream(raw, std::ios::binary).write(reinterpret_cast<const char*>(colour_.data()), std::streamsize(colour_.size()));
    fs::remove(out);
    sh("/usr/bin/python3 -c \"import sys, numpy as np; a = np.fromfile(sys.argv[1], dtype=np.uint8).reshape(" +
       std::to_string(kHeight) + ", " + std::to_string(kWidth) + ", 3).astype(int); r = " + expr +
       "; np.ascontiguousarray(r, dtype=np.uint8).tofile(sys.argv[2])\" " + raw.string() + " " + out.string());
    std::ifstream f(out, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  // The program "job" of the given lines (each without its leading blank); standard error.
  std::string batch(const std::vector<std::string>& lines, int& status) const {
    std::string job = "job\n";
    for (const std::string& l : lines) job += " " + l + "\n";
    std::ofstream(dir / "job.pro") << job;
    const std::string command = "cd '" + dir.string() + "' && env TMP='" + dir.string() + "' '" VM_EXE "' --home=" +
                                home.string() + " --batch=job.pro < /dev/null 2>&1 >/dev/null";
    return e2e::captureOutput(command, status);
  }
  // Runs the lines and reads back out.tif, which the last line saves.
  Picture result(const std::vector<std::string>& lines) {
    fs::remove(dir / "out.tif");
    int status = -1;
    const std::string err = batch(lines, status);
    EXPECT_EQ(status, 0) << err;
    return read("out.tif");
  }

  Bytes colour_, grey_;
};

TEST_F(ColourBatch, PlaneExtractGivesTheNumpyPlanes) {
  struct Case {
    const char* line;
    const char* mode;
    const char* numpy;
  } cases[] = {
      {"Plane-extract 0 0", "L", "a[:, :, 0]"},
      {"Plane-extract 1 0", "L", "a[:, :, 1]"},
      {"Plane-extract 2 0", "L", "a[:, :, 2]"},
      {"Plane-extract 3 0", "L", "a.sum(axis=2) // 3"},
      // All three: blue is added last, so it is the current image that is saved.
      {"Plane-extract 4 0", "L", "a[:, :, 2]"},
      // Colour form: the other planes black.
      {"Plane-extract 1 1", "RGB", "a * np.array([0, 1, 0])"},
  };
  for (const Case& c : cases) {
    const Picture out = result({"Load colour.tif", c.line, "Save out.tif"});
    EXPECT_EQ(out.mode, c.mode) << c.line;
    EXPECT_TRUE(out.bytes == numpy(c.numpy)) << c.line << ": the saved plane differs from numpy's";
  }
}

TEST_F(ColourBatch, PlaneInsertAndPlaneStamp) {
  // The green plane taken out, made negative and put back into the colour image under it.
  Picture out = result({"Load colour.tif", "Plane-extract 1 0", "Negative", "Plane-insert 1", "Drop", "Save out.tif"});
  EXPECT_EQ(out.mode, "RGB");
  EXPECT_TRUE(out.bytes == numpy("np.dstack([a[:, :, 0], 255 - a[:, :, 1], a[:, :, 2]])"));
  // Unedited, into all three planes: the mean everywhere; into its own plane: the image itself.
  out = result({"Load colour.tif", "Plane-extract 0 0", "Plane-insert 0", "Drop", "Save out.tif"});
  EXPECT_TRUE(out.bytes == colour_);
  out = result({"Load colour.tif", "Plane-extract 3 0", "Plane-insert -1", "Drop", "Save out.tif"});
  EXPECT_TRUE(out.bytes == numpy("np.repeat((a.sum(axis=2) // 3)[:, :, None], 3, axis=2)"));

  // A 10 x 6 image loaded onto the 40 x 30 one lies at its top-left corner: its blue plane
  // stamped there changes exactly that corner of the image below.
  Bytes small;
  for (int i = 0; i < 10 * 6; ++i) small.insert(small.end(), {uint8_t(i), uint8_t(2 * i), uint8_t(255 - i)});
  ASSERT_TRUE(write("small.tif", "RGB", 10, 6, small));
  out = result({"Load colour.tif", "Load small.tif", "Plane-stamp 2", "Drop", "Save out.tif"});
  Bytes expected = colour_;
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 10; ++x) expected[(size_t(y) * kWidth + x) * 3 + 2] = small[(y * 10 + x) * 3 + 2];
  EXPECT_TRUE(out.bytes == expected) << "the stamp changed more or less than the overlap";
}

// The bound of an RGB -> HSI -> RGB round trip, from the formulas: with c the pixel's largest
// |plane - Y|, the half level of I, the truncated hue step of 0.0246 rad, the truncated
// saturation and the truncations on the way back cost up to 4 levels, and the way back's
// offsets, which are not exactly the inverse of the forward u and v, turn the chroma by up to
// a quarter of c. Greys come back exactly. YCbCr's integer conversions, rounded to whole
// levels each way (weights up to 1.772 on a half level), come back within 2.
TEST_F(ColourBatch, ConvertRoundTripsAndTheModels) {
  // RGB to HSI against the Python computation of the formulas, byte for byte.
  Picture out = result({"Load colour.tif", "Convert 2", "Save out.tif"});
  const fs::path oracle = dir / "hsi.py", in = dir / "in.rgb", expected = dir / "hsi.out";
  std::ofstream(oracle) << kHsiOracle;
  std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(colour_.data()), std::streamsize(colour_.size()));
  ASSERT_TRUE(sh("/usr/bin/python3 " + oracle.string() + " " + in.string() + " " + expected.string()));
  std::ifstream f(expected, std::ios::binary);
  const Bytes hsi(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>{});
  EXPECT_TRUE(out.bytes == hsi) << "Convert 2 differs from the formulas";

  out = result({"Load colour.tif", "Convert 2", "Convert 3", "Save out.tif"});
  ASSERT_EQ(out.bytes.size(), colour_.size());
  int worst = 0;
  for (size_t i = 0; i < colour_.size(); i += 3) {
    const int r = colour_[i], g = colour_[i + 1], b = colour_[i + 2];
    const double y = 0.3 * r + 0.59 * g + 0.11 * b;
    const double c = std::max({std::fabs(r - y), std::fabs(g - y), std::fabs(b - y)});
    int e = 0;
    for (int k = 0; k < 3; ++k) e = std::max(e, std::abs(out.bytes[i + k] - colour_[i + k]));
    worst = std::max(worst, e);
    EXPECT_LE(e, 4 + c / 4) << "pixel " << i / 3 << " (" << r << "," << g << "," << b << ")";
    if (r == g && g == b) {
      EXPECT_EQ(e, 0) << "a grey, pixel " << i / 3;
    }
  }
  EXPECT_GT(worst, 0);

  // RGB to YCbCr is the JPEG codec's own conversion; the round trip stays within 2.
  out = result({"Load colour.tif", "Convert 4", "Save out.tif"});
  Bytes ycc = colour_;
  for (size_t i = 0; i < ycc.size(); i += 3) rgbToYcbcr(&ycc[i]);
  EXPECT_TRUE(out.bytes == ycc) << "Convert 4 differs from the codec's rgbToYcbcr";
  out = result({"Load colour.tif", "Convert 4", "Convert 5", "Save out.tif"});
  ASSERT_EQ(out.bytes.size(), colour_.size());
  for (size_t i = 0; i < colour_.size(); ++i) EXPECT_LE(std::abs(out.bytes[i] - colour_[i]), 2) << "byte " << i;
}

TEST_F(ColourBatch, GreyToColourAndBack) {
  Picture out = result({"Load grey.tif", "Colourify", "Save out.tif"});
  EXPECT_EQ(out.mode, "RGB");
  EXPECT_TRUE(out.bytes == numpy("np.repeat(a[:, :, 1:2], 3, axis=2)"));
  out = result({"Load colour.tif", "Convert 0", "Save out.tif"});
  EXPECT_EQ(out.mode, "L");
  EXPECT_TRUE(out.bytes == numpy("a.sum(axis=2) // 3"));
  out = result({"Load colour.tif", "Convert 1", "Save out.tif"});
  EXPECT_EQ(out.mode, "RGB");
  EXPECT_TRUE(out.bytes == numpy("np.repeat((a.sum(axis=2) // 3)[:, :, None], 3, axis=2)"));
}

TEST_F(ColourBatch, FilterScalesEachPlane) {
  Picture out = result({"Load colour.tif", "Filter 100 50 0", "Save out.tif"});
  EXPECT_TRUE(out.bytes == numpy("np.dstack([a[:, :, 0], a[:, :, 1] // 2, a[:, :, 2] * 0])"));
  out = result({"Load colour.tif", "Filter 30 59 11", "Save out.tif"});
  EXPECT_TRUE(out.bytes == numpy("a * np.array([30, 59, 11]) // 100"));
}

// Refusals stop the program before its Save, with the interpreter's messages.
TEST_F(ColourBatch, RefusedLines) {
  struct Case {
    const char* file;
    const char* line;
    const char* message;
  } cases[] = {
      {"grey.tif", "Filter 50 50 50", "Filter: Not available for a / greyscale image"},
      {"grey.tif", "Convert 2", "Convert: Not available for a / greyscale image"},
      {"grey.tif", "Plane-extract 0 0", "Plane-extract: Not available for a / greyscale image"},
      {"colour.tif", "Colourify", "Colourify: Not available for a / colour image"},
      {"colour.tif", "Plane-insert 0", "Plane-insert: Not available for a / colour image"},
      {"colour.tif", "Filters", "Program: Filters / not a program item"},
      {"colour.tif", "Filter 101 0 0", "Program: Invalid parameter for / Filter"},
      {"colour.tif", "Filter 0 0 -1", "Program: Invalid parameter for / Filter"},
      {"colour.tif", "Convert 6", "Program: Invalid parameter for / Convert"},
      {"colour.tif", "Plane-extract -1 0", "Program: Invalid parameter for / Plane-extract"},
      {"colour.tif", "Plane-stamp 3", "Program: Invalid parameter for / Plane-stamp"},
      {"grey.tif", "Plane-insert 4", "Program: Invalid parameter for / Plane-insert"},
      {"grey.tif", "Plane-insert 0", "Plane insert: No underlying colour / image in register"},
  };
  for (const Case& c : cases) {
    fs::remove(dir / "out.tif");
    int status = -1;
    const std::string err = batch({std::string("Load ") + c.file, c.line, "Save out.tif"}, status);
    EXPECT_EQ(status, 1) << c.line << "\n" << err;
    EXPECT_NE(err.find(std::string(c.message) + "\n"), std::string::npos) << c.line << "\n" << err;
    if (std::string(c.message).rfind("Program: Invalid", 0) == 0) {
      EXPECT_FALSE(fs::exists(dir / "out.tif")) << c.line;
    }
  }
}

// The menu items of the colour commands are dimmed for the types they exclude.
class ColourAvailability : public opstest::OpsTest {};

TEST_F(ColourAvailability, ExcludedTypesAreDimmed) {
  registerAllCommands();
  auto dimmed = [](const char* name) {
    const CommandEntry* row = findCommand(name);
    return row != nullptr && (row->execFlags & Unavailable) != 0;
  };
  const char* const colourOnly[] = {"Filter", "Filters", "Plane-extract", "Plane-stamp", "Convert"};
  currentImage = make(Grey, 2, 2, Bytes(4, 9), false);
  refreshAvailability();
  for (const char* name : colourOnly) EXPECT_TRUE(dimmed(name)) << name << " on grey";
  EXPECT_FALSE(dimmed("Colourify"));
  destroyImage(currentImage);
  currentImage = make(Colour, 2, 2, Bytes(12, 9), false);
  refreshAvailability();
  EXPECT_TRUE(dimmed("Colourify"));
  EXPECT_TRUE(dimmed("Plane-insert"));
  for (const char* name : {"Filter", "Filters", "Plane-extract", "Convert"}) EXPECT_FALSE(dimmed(name)) << name;
  EXPECT_TRUE(dimmed("Plane-stamp")) << "needs a second image";
}

// "Filters" from the menu: the shipped list in the chooser, its "Red" line picked, gives the
// picture that "Filter" gives with that line's numbers (100 0 0).
class ColourMenu : public e2e::MenuProgramTest {};

TEST_F(ColourMenu, AFilterChosenFromTheListIsFilterWithItsNumbers) {
  const fs::path shipped = fs::path(VM_EXE).parent_path() / "vmorph.ftr";
  ASSERT_TRUE(fs::exists(shipped));
  fs::copy_file(shipped, home / "vmorph.ftr", fs::copy_options::overwrite_existing);
  ASSERT_TRUE(writeImage("in.tif", "Image.radial_gradient('L').resize((200, 150)).convert('RGB')")) << "Pillow is needed";
  // The chooser lists the lines from y 133, 14 apart; "100 0 0 Red" is the sixth.
  std::ifstream list(home / "vmorph.ftr");
  std::vector<std::string> lines;
  for (std::string line; std::getline(list, line);) lines.push_back(line);
  ASSERT_GE(lines.size(), 6u);
  ASSERT_EQ(lines[5].rfind("100 0 0 ", 0), 0u) << lines[5];
  // The chooser is 20 columns wide: a longer line would show its name cut off.
  for (const std::string& line : lines) EXPECT_LE(line.size() - (line.ends_with('\r') ? 1 : 0), 20u) << line;
  const std::string rest = move(50, 400) + "wait 50\n";
  const std::string chosen = "wait 100\n" + choose("Colour", "Filters", "left") + "wait 200\n" +
                             click("left", 330, 133 + 5 * 14 + 1) + key("Enter") + "wait 300\n" + rest + shot("chosen");
  ASSERT_EQ(run(chosen, imagePath("in.tif")).status, 0);
  std::ofstream(home / "vmorph.cnf") << "Filter 100 0 0 0\r\n";
  const std::string direct = "wait 100\n" + choose("Colour", "Filter", "left") + "wait 300\n" + rest + shot("direct");
  ASSERT_EQ(run(direct, imagePath("in.tif")).status, 0);
  const e2e::Shot a = load("chosen"), b = load("direct");
  ASSERT_TRUE(a.valid() && b.valid());
  EXPECT_TRUE(e2e::differences(a, b).empty()) << e2e::differences(a, b);
  // And the filter did something: green and blue are gone from the bright corner.
  const e2e::Rgb centre = a.at(114 + 4, 47 + 4);
  EXPECT_GT(centre.r, 0);
  EXPECT_EQ(centre.g, 0);
  EXPECT_EQ(centre.b, 0);
}

}  // namespace
