// Masks and compositing end to end. In process: the mask paths of command execution as one
// table (a point operation, a filter and a geometric command, with the mask box and the image
// mask, inside and outside) switched on by the Mask command itself. Through the real program: a
// program of Move, Merge, Imprint, Select and Wipe replayed in batch against numpy, its bad
// files, and Mask, Negative, Fill and Grid clicked on the board.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/command_table.h"
#include "core/desktop.h"
#include "core/dialog.h"
#include "core/execute.h"
#include "core/image_list.h"
#include "ops/masking.h"
#include "tests/core/core_fixture.h"
#include "tests/core/e2e_fixture.h"
#include "tests/core/menu_script.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

Bytes noiseBytes(size_t n, uint32_t seed) {
  Bytes b(n);
  for (auto& v : b) v = uint8_t((seed = seed * 1664525u + 1013904223u) >> 24);
  return b;
}

// ---- The mask paths, in process ---------------------------------------------------------------

class MaskPaths : public coretest::CoreTest {
 protected:
  void SetUp() override {
    coretest::CoreTest::SetUp();
    if (HasFatalFailure()) return;
    installMaskHooks();
  }
  static Bytes bytesOf(Image* image) {
    Bytes out;
    for (int y = 0; y < image->height; ++y) {
      const uint8_t* row = rowPointer(image, y);
      out.insert(out.end(), row, row + image->rowBytes);
    }
    flushImage(image);
    return out;
  }
  static Image* imageOf(int x, int y, int width, int height, const Bytes& bytes) {
    Image* image = createImage(x, y, height, width, Grey);
    for (int r = 0; r < height; ++r) {
      std::copy(bytes.begin() + size_t(r) * width, bytes.begin() + size_t(r + 1) * width, rowPointer(image, r));
      markRowsDirty(image);
    }
    flushImage(image);
    return image;
  }
  // The command run on a picture of its own, without any mask.
  static Bytes alone(const char* command, int width, int height, const Bytes& bytes) {
    Image* saved = currentImage;
    currentImage = imageOf(0, 0, width, height, bytes);
    CommandEntry entry = *findCommand(command);
    entry.handler(entry, SourceReplay);
    Bytes out = bytesOf(currentImage);
    destroyImage(currentImage);
    currentImage = saved;
    return out;
  }
  static void runMask(int kind, int box, int button = SourceLeft) {
    CommandEntry* mask = findCommand("Mask");
    mask->params[1] = int16_t(box);
    mask->params[2] = int16_t(kind);
    executeCommand(*mask, button);
  }
};

TEST_F(MaskPaths, EveryCommandKindOnEitherSideOfEitherMask) {
  constexpr int W = 60, H = 40;
  const Bytes original = noiseBytes(size_t(W) * H, 3);
  // The box in image pixels, (20, 10) 30 x 20; the mask image 50 x 40 at (30, 15), weights
  // across 0..255, so that only x 30..59 and y 15..39 of the image lie under it.
  constexpr int BX = 20, BY = 10, BW = 30, BH = 20, MX = 30, MY = 15, MW = 50, MH = 40;
  Bytes weights = noiseBytes(size_t(MW) * MH, 9);
  weights[0] = 0;
  weights[1] = 255;
  for (const char* command : {"Negative", "Smooth", "Mirror"}) {
    for (int kind : {0, 1}) {
      for (int outside : {0, 1}) {
        SCOPED_TRACE(std::string(command) + (kind ? " image mask" : " mask box") + (outside ? " outside" : " inside"));
        freeAllImages();
        destroyUndoImage();
        Image* image = imageOf(0, 0, W, H, original);
        const int px = kind ? MX : BX, py = kind ? MY : BY;
        const int pw = kind ? W - MX : BW, ph = kind ? H - MY : BH;
        if (kind == 0) {
          list({image});
          rememberedMaskBox = rect(board.rect.x + BX, board.rect.y + BY, BW, BH);
          runMask(0, 2);
          ASSERT_EQ(maskMode, MaskBoxMode);
        } else {
          // The mask is made from the current image, then the picture to work on is picked.
          list({imageOf(MX, MY, MW, MH, weights), image});
          runMask(1, 0);
          ASSERT_EQ(maskMode, MaskImageMode);
          ASSERT_NE(maskImage, nullptr);
          EXPECT_EQ(bytesOf(maskImage), weights);
          bringToFront(1);
        }
        maskOutside = int16_t(outside);
        ASSERT_EQ(currentImage, image);

        Bytes piece;
        for (int y = py; y < py + ph; ++y)
          piece.insert(piece.end(), original.begin() + y * W + px, original.begin() + y * W + px + pw);
        const Bytes pieceDone = alone(command, pw, ph, piece), wholeDone = alone(command, W, H, original);
        Bytes expected = outside ? wholeDone : original;
        for (int y = py; y < py + ph; ++y)
          for (int x = px; x < px + pw; ++x) {
            const uint8_t o = original[size_t(y) * W + x];
            const uint8_t done = outside ? wholeDone[size_t(y) * W + x] : pieceDone[size_t(y - py) * pw + (x - px)];
            uint8_t& e = expected[size_t(y) * W + x];
            if (kind == 0) {
              e = outside ? o : done;
            } else {
              const int w = 100 * weights[size_t(y - MY) * MW + (x - MX)] / 255;
              e = outside ? uint8_t(((100 - w) * done + w * o) / 100) : uint8_t(((100 - w) * o + w * done) / 100);
            }
          }
        testing::internal::CaptureStderr();
        EXPECT_TRUE(executeCommand(*findCommand(command), SourceLeft));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        ASSERT_EQ(currentImage, image);
        const Bytes after = bytesOf(image);
        int wrong = 0;
        for (size_t i = 0; i < after.size(); ++i) wrong += after[i] != expected[i];
        EXPECT_EQ(wrong, 0);
        EXPECT_NE(after, original);
        // The Mask command's other click switches it off again.
        runMask(kind, 2);
        EXPECT_EQ(maskMode, MaskOff);
        EXPECT_EQ(maskImage, nullptr);
      }
    }
  }
}

// Copy with the image mask the Mask command made: inside, the masked part on black; outside,
// the picture with the masked part blacked out; with the box, what lies under it.
TEST_F(MaskPaths, CopyThroughTheImageMaskAndUnderTheBox) {
  constexpr int W = 40, H = 30, MX = 10, MY = 5, MW = 20, MH = 40;
  const Bytes original = noiseBytes(size_t(W) * H, 5), weights = noiseBytes(size_t(MW) * MH, 6);
  for (int outside : {0, 1}) {
    SCOPED_TRACE(outside ? "outside" : "inside");
    freeAllImages();
    Image* image = imageOf(0, 0, W, H, original);
    list({imageOf(MX, MY, MW, MH, weights), image});
    runMask(1, 0);
    ASSERT_EQ(maskMode, MaskImageMode);
    bringToFront(1);
    maskOutside = int16_t(outside);
    ASSERT_TRUE(executeCommand(*findCommand("Copy"), SourceLeft));
    ASSERT_NE(currentImage, image);
    ASSERT_EQ(currentImage->width, W);
    Bytes expected(size_t(W) * H, 0);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const uint8_t o = original[size_t(y) * W + x];
        const bool under = x >= MX && x < MX + MW && y >= MY;
        const int w = under ? 100 * weights[size_t(y - MY) * MW + (x - MX)] / 255 : 0;
        expected[size_t(y) * W + x] = outside ? uint8_t(((100 - w) * o) / 100) : uint8_t((w * o) / 100);
      }
    EXPECT_EQ(bytesOf(currentImage), expected);
    runMask(1, 0);
    EXPECT_EQ(maskMode, MaskOff);
  }
  freeAllImages();
  Image* image = imageOf(0, 0, W, H, original);
  list({image});
  rememberedMaskBox = rect(board.rect.x + 5, board.rect.y + 6, 10, 8);
  runMask(0, 2);
  ASSERT_TRUE(executeCommand(*findCommand("Copy"), SourceLeft));
  ASSERT_NE(currentImage, image);
  Bytes piece;
  for (int y = 6; y < 14; ++y) piece.insert(piece.end(), original.begin() + y * W + 5, original.begin() + y * W + 15);
  EXPECT_EQ(bytesOf(currentImage), piece);
}

// Grid with spacing 64 over the 512-pixel-wide board: vertical lines at 64 .. 448 from its left;
// switched off after the spacing setting changed, exactly those lines go again.
TEST_F(MaskPaths, GridErasesTheLinesItDrew) {
  desktop.built = true;
  const Rect b = board.rect;
  std::vector<uint8_t> before;
  for (int y = b.y; y < b.y + b.height; ++y)
    for (int x = b.x; x < b.x + b.width; ++x) before.push_back(screenAt(x, y));
  settings.gridSpacing = 64;
  settings.gridColour = 255;
  CommandEntry* grid = findCommand("Grid");
  grid->params[0] = 0;
  grid->params[2] = 255;
  executeCommand(*grid, SourceLeft);  // a left click toggles it on
  EXPECT_TRUE(optionFlags & GridOn);
  for (int d = 1; d < 512; ++d) {
    const bool line = d % 64 == 0;
    EXPECT_EQ(screenAt(b.x + d, b.y + 100) != before[size_t(100 * b.width + d)], line) << d;
  }
  settings.gridSpacing = 32;
  executeCommand(*grid, SourceLeft);  // and off
  EXPECT_FALSE(optionFlags & GridOn);
  size_t i = 0, wrong = 0;
  for (int y = b.y; y < b.y + b.height; ++y)
    for (int x = b.x; x < b.x + b.width; ++x) wrong += screenAt(x, y) != before[i++];
  EXPECT_EQ(wrong, 0u);
  desktop.built = false;
}

TEST_F(MaskPaths, AMaskThatMissesTheImageSkipsTheCommand) {
  const Bytes original = noiseBytes(40 * 30, 4);
  Image* image = imageOf(0, 0, 40, 30, original);
  list({image});
  rememberedMaskBox = rect(board.rect.x + 200, board.rect.y + 200, 20, 20);
  runMask(0, 2);
  ASSERT_EQ(maskMode, MaskBoxMode);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(executeCommand(*findCommand("Negative"), SourceLeft));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Mask is not on image"), std::string::npos);
  EXPECT_EQ(bytesOf(image), original);
}

TEST_F(MaskPaths, TheRightButtonKeepsAMaskOfTheKindAsked) {
  Image* image = imageOf(0, 0, 40, 30, Bytes(1200, 9));
  list({image});
  runMask(1, 0, SourceRight);
  ASSERT_EQ(maskMode, MaskImageMode);
  Image* mask = maskImage;
  runMask(1, 0, SourceRight);
  EXPECT_EQ(maskMode, MaskImageMode);
  EXPECT_EQ(maskImage, mask) << "nothing changed";
  runMask(0, 1, SourceRight);
  EXPECT_EQ(maskMode, MaskBoxMode) << "the other kind replaces it";
  EXPECT_EQ(maskImage, nullptr);
  EXPECT_EQ(maskBox.width, 256);
}

// ---- Programs in batch ------------------------------------------------------------------------

class MaskBatch : public e2e::ProgramTest {
 protected:
  static constexpr int kW = 48, kH = 32;
  bool sh(const std::string& command) const { return std::system(command.c_str()) == 0; }
  bool write(const std::string& name, const Bytes& bytes) const {
    const fs::path raw = dir / "write.raw";
    std::ofstream(raw, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return sh("/usr/bin/python3 -c \"import sys; from PIL import Image; Image.frombytes('L', (" + std::to_string(kW) + ", " +
              std::to_string(kH) + "), open(sys.argv[1], 'rb').read()).save(sys.argv[2])\" " + raw.string() + " " +
              (dir / name).string());
  }
  Bytes readGrey(const std::string& name) const {
    const fs::path raw = dir / "read.raw";
    fs::remove(raw);
    if (!sh("/usr/bin/python3 -c \"import sys; from PIL import Image; open(sys.argv[2], 'wb').write(Image.open(sys.argv[1])"
            ".convert('L').tobytes())\" " + (dir / name).string() + " " + raw.string()))
      return {};
    std::ifstream in(raw, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  int batch(const std::string& lines, std::string& output) const {
    std::ofstream(dir / "job.pro") << "job\n" << lines;
    const std::string command = "cd '" + dir.string() + "' && env TMP='" + dir.string() + "' '" VM_EXE "' --home=" +
                                home.string() + " --batch=job.pro < /dev/null 2>&1";
    int status = -1;
    output = e2e::captureOutput(command, status);
    return status;
  }
};

TEST_F(MaskBatch, ProgramCommandsReplayAsNumpyComputesThem) {
  ASSERT_TRUE(write("a.tif", noiseBytes(kW * kH, 1)));
  ASSERT_TRUE(write("m.tif", noiseBytes(kW * kH, 2)));
  Bytes sparse = noiseBytes(kW * kH, 3);
  for (uint8_t& v : sparse) v = v < 160 ? 0 : v;
  ASSERT_TRUE(write("p.tif", sparse));
  std::string out;
  ASSERT_EQ(batch(" Load a.tif\n Move 3 1 9\n Merge m.tif 40\n Imprint p.tif 0\n Select 50 200\n Save out.tif\n"
                  " Wipe 77\n Save wiped.tif\n",
                  out),
            0)
      << out;
  const std::string py =
      "import sys, numpy as np\n"
      "d = lambda n: np.frombuffer(open(n, 'rb').read(), dtype=np.uint8).reshape(" + std::to_string(kH) + ", " +
      std::to_string(kW) + ").astype(int)\n"
      "a, m, p = d('a.raw'), d('m.raw'), d('p.raw')\n"
      "b = np.full(a.shape, 9); b[1:, 3:] = a[:-1, :-3]\n"
      "b = (60 * b + 40 * m) // 100\n"
      "b = np.where(p != 0, p, b)\n"
      "b = np.where((b < 50) | (b > 200), 255, b)\n"
      "open('expected.raw', 'wb').write(b.astype(np.uint8).tobytes())\n";
  std::ofstream(dir / "expect.py") << py;
  for (const char* name : {"a", "m", "p"}) {
    const Bytes b = readGrey(std::string(name) + ".tif");
    std::ofstream(dir / (std::string(name) + ".raw"), std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
  }
  ASSERT_TRUE(sh("cd '" + dir.string() + "' && /usr/bin/python3 expect.py"));
  std::ifstream e(dir / "expected.raw", std::ios::binary);
  const Bytes expected((std::istreambuf_iterator<char>(e)), std::istreambuf_iterator<char>());
  ASSERT_EQ(expected.size(), size_t(kW * kH));
  EXPECT_TRUE(readGrey("out.tif") == expected) << "the replay differs from numpy";
  EXPECT_EQ(readGrey("wiped.tif"), Bytes(kW * kH, 77));
}

TEST_F(MaskBatch, BadFilesAreToldAndChangeNothing) {
  ASSERT_TRUE(write("a.tif", noiseBytes(kW * kH, 1)));
  std::ofstream(dir / "junk.tif") << "not an image";
  ASSERT_TRUE(sh("/usr/bin/python3 -c \"from PIL import Image; Image.new('L', (10, 10)).save('" + (dir / "small.tif").string() +
                 "'); Image.new('RGB', (" + std::to_string(kW) + ", " + std::to_string(kH) + ")).save('" +
                 (dir / "rgb.tif").string() + "')\""));
  struct Case {
    const char* line;
    const char* message;
  } cases[] = {
      {"Merge junk.tif 50", "Merge: Error loading / junk.tif"},
      {"Merge small.tif 50", "Merge file: small.tif / is a different shape"},
      {"Imprint missing.tif 0", "Imprint: Error loading / missing.tif"},
      {"Imprint small.tif 0", "Imprint file: small.tif / is a different shape"},
      {"Imprint rgb.tif 0", "Imprint file: rgb.tif / is not greyscale"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    fs::remove(dir / "out.tif");
    std::string out;
    batch(std::string(" Load a.tif\n ") + c.line + "\n Save out.tif\n", out);
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
    EXPECT_EQ(readGrey("out.tif"), readGrey("a.tif")) << "nothing changed";
  }
}

// ---- On the board, through the real program --------------------------------------------------

class MaskBoard : public e2e::MenuProgramTest {
 protected:
  static constexpr int kRestX = 50, kRestY = 440;
  std::string restAndShoot(const std::string& name) const { return move(kRestX, kRestY) + shot(name); }
};

// A white picture filling the board with a black ring at its top left: a left click on Mask puts
// the centred 256 x 256 box up, Negative then blackens exactly the box; Mask again takes it off,
// Fill clicked inside the ring blackens the ring's inside only, and Grid draws its lines every 64
// pixels from the board's left.
TEST_F(MaskBoard, MaskNegativeFillAndGridOnTheBoard) {
  ASSERT_TRUE(writeImage("in.tif", "(lambda im: (ImageDraw.Draw(im).rectangle((10, 10, 60, 50), outline=0), im)[1])("
                                   "Image.new('L', (512, 383), 255))"))
      << "Pillow is needed";
  const int bx = 112, by = 45;  // the board's top left at 640 x 480
  const int boxX = bx + (512 - 256) / 2, boxY = by + (383 - 256) / 2;
  const std::string script = "wait 100\n" + choose("Masking", "Mask", "left") + "wait 100\n" +
                             choose("Enhancing", "Negative", "left") + "wait 200\n" + restAndShoot("boxed") +
                             choose("Masking", "Mask", "left") + "wait 100\n" + choose("Drawing", "Fill", "left") +
                             "wait 100\n" + click("left", bx + 30, by + 30) + "wait 300\n" + restAndShoot("filled") +
                             choose("Masking", "Grid", "left") + "wait 100\n" + restAndShoot("grid");
  const e2e::RunResult r = run(script, imagePath("in.tif"));
  ASSERT_EQ(r.status, 0) << r.output;
  const e2e::Shot boxed = load("boxed"), filled = load("filled"), grid = load("grid");
  ASSERT_TRUE(boxed.valid() && filled.valid() && grid.valid());
  const e2e::Rgb black{0, 0, 0}, white{255, 255, 255};
  // Inside the box (its outline aside) black, well outside it white.
  EXPECT_EQ(boxed.countOther(e2e::Box{boxX + 2, boxY + 2, boxX + 253, boxY + 253}, black), 0);
  EXPECT_EQ(boxed.countOther(e2e::Box{bx + 100, by + 2, boxX - 3, by + 40}, white), 0);
  // The ring's inside filled, the outside of the ring still white.
  EXPECT_EQ(filled.countOther(e2e::Box{bx + 11, by + 11, bx + 59, by + 49}, black), 0);
  EXPECT_EQ(filled.countOther(e2e::Box{bx + 70, by + 5, bx + 100, by + 60}, white), 0);
  EXPECT_EQ(filled.countOther(e2e::Box{boxX + 2, boxY + 2, boxX + 253, boxY + 253}, black), 0) << "the negative stays";
  // Grid lines by exclusive-or: column bx + 64 changes on white ground, column bx + 63 does not.
  EXPECT_EQ(grid.countOther(e2e::Box{bx + 64, by + 100, bx + 64, by + 110}, white), 11);
  EXPECT_EQ(grid.countOther(e2e::Box{bx + 63, by + 100, bx + 63, by + 110}, white), 0);
  EXPECT_EQ(grid.countOther(e2e::Box{bx + 100, by + 64, bx + 110, by + 64}, white), 11);
}

// The shipped pattern, clicked onto a white picture: it lands centred on the pointer, only its
// own square changes, and the right button ends the command.
TEST_F(MaskBoard, PatternStampsTheShippedPatternWhereClicked) {
  std::error_code ec;
  fs::copy_file(fs::path(VM_SOURCE_DIR) / "data" / "vmorph.ptn", home / "vmorph.ptn", fs::copy_options::overwrite_existing, ec);
  ASSERT_FALSE(ec) << "data/vmorph.ptn";
  ASSERT_TRUE(writeImage("in.tif", "Image.new('RGB', (300, 200), (255, 255, 255))")) << "Pillow is needed";
  const int bx = 112, by = 45, cx = bx + 150, cy = by + 100;
  const std::string script = "wait 100\n" + restAndShoot("before") + choose("Imprinting", "Pattern", "left") + "wait 100\n" +
                             move(cx, cy) + "wait 50\n" + click("left", cx, cy) + "wait 300\n" + click("right", cx, cy) +
                             "wait 200\n" + restAndShoot("after");
  const e2e::RunResult r = run(script, imagePath("in.tif"));
  ASSERT_EQ(r.status, 0) << r.output;
  const e2e::Shot before = load("before"), after = load("after");
  ASSERT_TRUE(before.valid() && after.valid());
  const e2e::Box changed = e2e::differences(before, after, {e2e::Box{0, 0, 639, 40}});
  ASSERT_FALSE(changed.empty());
  // The pattern is 96 x 96: its square centred on the click holds every change.
  EXPECT_GE(changed.x0, cx - 48);
  EXPECT_LE(changed.x1, cx + 47);
  EXPECT_GE(changed.y0, cy - 48);
  EXPECT_LE(changed.y1, cy + 47);
  EXPECT_NE(after.at(cx, cy), before.at(cx, cy)) << "the rosette's dark centre";
}

// Focus shows its profile at the board's top left with the two sliders below it; a press away
// from them ends it and clears the preview; the Slope slider dragged to its right end is kept.
TEST_F(MaskBoard, FocusShowsItsPreviewAndKeepsTheSlope) {
  const int bx = 112, by = 45;
  const std::string script = "wait 100\n" + choose("Imprinting", "Focus", "left") + "wait 100\n" + restAndShoot("shown") +
                             "move " + std::to_string(bx + 50) + " " + std::to_string(by + 146) + "\nwait 20\n" +
                             "press left\nwait 20\nmove " + std::to_string(bx + 300) + " " + std::to_string(by + 146) +
                             "\nwait 50\nrelease left\nwait 100\n" + restAndShoot("steep") +
                             click("left", bx + 400, by + 300) + "wait 100\n" + restAndShoot("ended");
  const e2e::RunResult r = run(script);
  ASSERT_EQ(r.status, 0) << r.output;
  const e2e::Shot shown = load("shown"), steep = load("steep"), ended = load("ended");
  ASSERT_TRUE(shown.valid() && steep.valid() && ended.valid());
  const e2e::Box preview{bx + 3, by, bx + 102, by + 99};
  const e2e::Rgb ground = ended.at(bx + 200, by + 200);
  EXPECT_GT(shown.countOther(preview, ground), 1000) << "the profile is drawn";
  EXPECT_FALSE(e2e::differences(shown, steep, {}).empty()) << "a steeper edge redraws it";
  EXPECT_EQ(ended.countOther(preview, ground), 0) << "cleared at the end";
}

}  // namespace
