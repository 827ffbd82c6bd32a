// Printer output: the PCL stream decoded by a reader of our own and its dots compared with a
// second implementation of the three halftone methods written here from the rules; the
// halftone tables (cells of 2 x 2 dots, pad bits, white and black rows); the EPS text layout
// and the picture Ghostscript renders from it; the printer port's results; the page layout.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "formats/image_files.h"
#include "ops/framework.h"
#include "ops/op_context.h"
#include "output/print_command.h"
#include "output/printer_output.h"
#include "platform/dos_files.h"
#include "platform/machine.h"
#include "store/backing_storage.h"
#include "store/error_code.h"
#include "store/image.h"
#include "tests/ops/ops_fixture.h"
#include "tests/output/pcl_stream.h"
#include "tests/scratch_dir.h"
#include "ui/message_box.h"
#include "ui/text_list.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using pcltest::Raster;
using pcltest::decode;

// ---- The halftone rules, written again ------------------------------------------------------

// Dots (1 black) of a grey plane at k dots per pixel: rows of width * k dots, height * k rows.
using Dots = std::vector<std::vector<int>>;

// Each pixel's grey, plus the carry from its left neighbour, gives a level, and the dots of its k
// x k cell whose matrix entry is not below that level are black. At k = 2 a grey of 120 gives
// level 120 / 51 = 2 with 18 carried on, so the entries 2 and 3 print and 0 and 1 stay white.
Dots referenceMatrix(const Bytes& grey, int width, int height, int k) {
  // Indexed by k, with an empty entry so that k = 0 has no cell. The 3 x 3 matrix holds 0 and 2 to
  // 9 but no 1, so levels 1 and 2 both leave eight black dots there; the other matrices use each
  // rank from 0 to k * k - 1 once.
  static const std::vector<std::vector<int>> matrices[5] = {
      {}, {{0}}, {{0, 2}, {3, 1}}, {{0, 7, 4}, {6, 9, 3}, {2, 5, 8}}, {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}}};
  // Grey steps per level, indexed by k like the matrices. A grey of 255 gives level 1, 5, 10 or 17
  // for k = 1 to 4, which is above the highest entry of the matrix each time, so full white prints
  // no dot.
  static const int divisors[5] = {0, 128, 51, 25, 15};
  Dots d(size_t(height * k), std::vector<int>(size_t(width * k), 0));
  for (int y = 0; y < height; ++y) {
    int carry = 0;
    for (int x = 0; x < width; ++x) {
      // The sum is held at 255, so carry beyond that is lost. At k = 1 two pixels of 200 go: level
      // 1 with carry 72, then 272 cut to 255, level 1 with carry 127. The carry starts from 0 on
      // each image row and does not pass downwards.
      const int v = std::min(255, grey[size_t(y * width + x)] + carry);
      const int level = v / divisors[k];
      carry = v - level * divisors[k];
      for (int i = 0; i < k; ++i)
        for (int j = 0; j < k; ++j) d[size_t(y * k + i)][size_t(x * k + j)] = matrices[k][size_t(i)][size_t(j)] >= level;
    }
  }
  return d;
}

// Error diffusion over dots, not pixels: the k x k dots of a pixel share its grey, but each one
// takes in the errors of its neighbours and passes on its own, so the dots within one cell can
// differ.
Dots referenceDiffusion(const Bytes& grey, int width, int height, int k) {
  const int w = width * k;
  Dots d(size_t(height * k), std::vector<int>(size_t(w), 0));
  // Errors by dot position, one line per dot row plus the one below; index x + 1.
  std::vector<long> line(size_t(w + 2), 0), below(size_t(w + 2), 0);
  for (int r = 0; r < height * k; ++r) {
    // What the previous dot row sent down becomes the starting error of this one, and below is
    // then cleared to collect for the next. Swapping these two steps would lose the errors between
    // rows.
    line = below;
    std::fill(below.begin(), below.end(), 0);
    for (int x = 0; x < w; ++x) {
      const int g = grey[size_t((r / k) * width + x / k)];
      long err = 0;
      // A fully white pixel prints no dot, takes no error in and passes none on, so diffusion
      // stops at white areas and the dots of their neighbours do not spread into them.
      if (g != 255) {
        // The errors are never negative, since a white dot passes on h - 256 from an h of at least
        // 256. The cap of 510 keeps that remainder at 254 or less.
        const long h = std::min<long>(510, g + line[size_t(x + 1)]);
        d[size_t(r)][size_t(x)] = h < 256;
        // A black dot passes on the whole of h, a white one what is above 256. With a grey of 100
        // and no error h is 100: the dot is black and err is 100. A grey of 200 with 90 of error
        // gives 290: white, and err is 34.
        err = h < 256 ? h : h - 256;
      }
      // Half of the error is spread and the other half is dropped.
      const long e = err / 2;
      line[size_t(x + 1)] = 0;
      // Each fraction is cut to a whole number separately, so e / 4 + e / 8 + e / 16 may differ
      // from 7 * e / 16, and the order of the divisions matters for equal dots. For e = 50 the
      // shares are 12 + 6 + 3 = 21 to the right, 6 + 3 = 9 below left and 12 + 3 = 15 below.
      const long toRight = e / 4 + e / 8 + e / 16, toBelowLeft = e / 8 + e / 16, toBelow = e / 4 + e / 16;
      line[size_t(x + 2)] += toRight;
      // Because of the shift by one, slot x belongs to the dot on the left. The spare slots 0 and
      // w + 1 catch what falls off either edge; no dot reads them, so that error is gone.
      below[size_t(x)] += toBelowLeft;
      below[size_t(x + 1)] += toBelow;
      // The dot below right gets the rest, 50 - 21 - 9 - 15 = 5 in the example, so the four shares
      // always add up to e. A plain assignment is enough, as this is the first share to reach that
      // slot since below was cleared.
      below[size_t(x + 2)] = e - toRight - toBelowLeft - toBelow;
    }
  }
  return d;
}

// Each dot copies the decision of its pixel: a grey of 127 is black and 128 is white, with nothing
// carried to neighbours.
Dots referenceThreshold(const Bytes& grey, int width, int height, int k) {
  Dots d(size_t(height * k), std::vector<int>(size_t(width * k), 0));
  for (int r = 0; r < height * k; ++r)
    for (int x = 0; x < width * k; ++x) d[size_t(r)][size_t(x)] = grey[size_t((r / k) * width + x / k)] <= 127;
  return d;
}

// The dots of a decoded row; false when a pad bit is set.
bool unpack(const Bytes& row, int w, std::vector<int>& dots) {
  dots.assign(size_t(w), 0);
  // A row of the wrong length is refused as well, before any bit is read; the dots are then all 0.
  if (row.size() != size_t((w + 7) / 8)) return false;
  // The leftmost dot is the highest bit of the first byte, so dot 9 is bit 6 of the second byte.
  for (int x = 0; x < w; ++x) dots[size_t(x)] = (row[size_t(x / 8)] >> (7 - x % 8)) & 1;
  for (int x = w; x < int(row.size()) * 8; ++x)
    if ((row[size_t(x / 8)] >> (7 - x % 8)) & 1) return false;
  return true;
}

// ---- Fixture --------------------------------------------------------------------------------

class PrinterOutput : public testing::Test {
 protected:
  void SetUp() override { start(""); }
  void TearDown() override { stop(); }

  // Builds a headless machine with the given printer sink, an empty string meaning no printer, and
  // starts the backing storage on it. TMP is pointed at the scratch directory, and TEMP removed,
  // before the storage starts. A failed assertion here leaves this function but not the caller.
  void start(const std::string& printer) {
    dir_ = vmtest::testScratchDir("output");
    pc::HostOptions options;
    options.headless = true;
    options.dosKb = 600;
    options.printer = printer;
    scope_ = std::make_unique<pc::MachineScope>(options);
    scope_->get().dos().unsetEnv("TEMP");
    scope_->get().dos().setEnv("TMP", dir_.string());
    ASSERT_TRUE(startBackingStorage("VMTEST"));
  }
  // The order matters: images are destroyed while the storage and the machine still exist, then
  // the storage stops, and the machine goes last. currentImage is cleared because it may point at
  // one of the destroyed images.
  void stop() {
    for (Image* image : owned_) destroyImage(image);
    owned_.clear();
    currentImage = nullptr;
    stopBackingStorage();
    scope_.reset();
  }
  // Restarts the machine with a printer sink.
  void withPrinter(const std::string& sink) {
    // Images made before this call are destroyed and references to the old machine's DOS services
    // no longer hold, so tests must make or fetch them again.
    stop();
    start(sink);
  }

  // Makes an image from packed rows of rowBytes each. The fixture keeps ownership and destroys it
  // in stop(), so tests must not destroy it themselves. On a failed creation it returns null after
  // recording the failure.
  Image* make(int type, int width, int height, const Bytes& bytes) {
    // createImage takes the height before the width, the reverse of this helper's own parameters.
    Image* image = createImage(0, 0, height, width, type);
    EXPECT_NE(image, nullptr);
    if (!image) return nullptr;
    for (int y = 0; y < height; ++y) {
      uint8_t* row = rowPointer(image, y);
      // With too few bytes, such as the empty list some tests pass, no pixel is written and the
      // rows stay as createImage left them.
      if (bytes.size() >= size_t(image->rowBytes) * height)
        std::copy(bytes.begin() + y * image->rowBytes, bytes.begin() + (y + 1) * image->rowBytes, row);
      markRowsDirty(image);
    }
    flushImage(image);
    owned_.push_back(image);
    return image;
  }
  static Bytes noise(size_t count, uint32_t seed) { return opstest::noise(count, seed); }
  static Bytes greyOf(const Bytes& rgb) {
    Bytes g;
    // The mean is cut to a whole number: 10, 20 and 31 give 61 / 3 = 20. The reference methods
    // work on this plane for colour images.
    for (size_t i = 0; i + 2 < rgb.size(); i += 3) g.push_back(uint8_t((rgb[i] + rgb[i + 1] + rgb[i + 2]) / 3));
    return g;
  }

  // Runs a writer into a DOS file and gives its result and the bytes.
  template <class F>
  Bytes toFile(F&& write, int& result, const char* name = "out.bin") {
    const std::string path = (dir_ / name).string();
    pc::DosServices& dos = scope_->get().dos();
    const int handle = dos.create(path);
    EXPECT_GE(handle, 0);
    result = write(handle);
    // The handle is closed before the host reads the file back, so that the bytes read are those
    // of a finished file.
    dos.close(handle);
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Prints at 300 dots per inch with k dots per pixel into a scratch file. The top position comes
  // before the left one, and both are passed on unchanged.
  Bytes raster(Image* image, int k, unsigned flags, int& result, int top = 0, int left = 0, int copies = 1) {
    return toFile([&](int h) { return printRaster(image, h, top, left, k, 300, copies, flags); }, result);
  }

  fs::path dir_;
  // Held by pointer so that stop() can end the machine and start() can build another within one
  // test.
  std::unique_ptr<pc::MachineScope> scope_;
  std::vector<Image*> owned_;
};

// The greys sit on both sides of each multiple of 51, where a dot turns white: 101 / 51 = 1 leaves
// three black, 102 / 51 = 2 leaves two. From 204 on none is left.
TEST_F(PrinterOutput, TwoDotCellsOfTheMatrixMethod) {
  // A single pixel has no carry: the grey level alone picks how many of the 2 x 2 dots are black.
  struct Case {
    int grey, black;
  } cases[] = {{0, 4}, {50, 4}, {51, 3}, {101, 3}, {102, 2}, {152, 2}, {153, 1}, {203, 1}, {204, 0}, {255, 0}};
  for (const Case& c : cases) {
    Image* image = make(Grey, 1, 1, {uint8_t(c.grey)});
    int result = -1;
    const Raster r = decode(raster(image, 2, RasterMatrix, result));
    ASSERT_EQ(result, 0);
    ASSERT_EQ(r.error, "") << c.grey;
    ASSERT_EQ(r.rows.size(), 2u);
    int black = 0;
    // A row is one byte whose upper two bits are the dots. Counting the whole byte also makes a
    // set pad bit fail the test.
    for (const Bytes& row : r.rows) black += __builtin_popcount(row[0]);
    EXPECT_EQ(black, c.black) << "grey " << c.grey;
  }
}

// For a flat black or white image the three methods must agree, so one expected row serves each
// method. Two image rows at 3 dots give the 6 records.
TEST_F(PrinterOutput, WhiteAndBlackRowsWithTheirPadBitsCleared) {
  // 3 pixels at 3 dots: 9 dots in 2 bytes, the last 7 bits pad.
  struct Case {
    unsigned method;
    uint8_t grey;
    Bytes row;
    const char* rule;
  } cases[] = {
      {RasterMatrix, 255, {0x00, 0x00}, "matrix, white"},       {RasterMatrix, 0, {0xFF, 0x80}, "matrix, black"},
      {RasterDiffusion, 255, {0x00, 0x00}, "diffusion, white"}, {RasterDiffusion, 0, {0xFF, 0x80}, "diffusion, black"},
      {RasterThreshold, 255, {0x00, 0x00}, "threshold, white"}, {RasterThreshold, 0, {0xFF, 0x80}, "threshold, black"},
  };
  for (const Case& c : cases) {
    Image* image = make(Grey, 3, 2, Bytes(6, c.grey));
    int result = -1;
    const Raster r = decode(raster(image, 3, c.method, result));
    ASSERT_EQ(r.error, "") << c.rule;
    ASSERT_EQ(r.rows.size(), 6u) << c.rule;
    for (const Bytes& row : r.rows) EXPECT_EQ(row, c.row) << c.rule;
  }
}

// Compares commands and dots with the reference methods, over each dot count from 1 to 4, both
// image types that print, and flags given together. Noise is used so that carries and errors vary
// from pixel to pixel.
TEST_F(PrinterOutput, TheStreamHoldsTheDotsOfEachMethod) {
  struct Case {
    int type, width, height, k;
    unsigned flags;
    int top, left, copies;
    const char* rule;
  } cases[] = {
      {Grey, 37, 5, 1, RasterReset | RasterMatrix, 0, 0, 1, "matrix, 1 dot"},
      {Grey, 37, 5, 2, RasterReset | RasterMatrix | RasterThreshold, 150, 75, 3, "matrix wins over threshold"},
      {Colour, 23, 4, 3, RasterReset | RasterMatrix | RasterLandscape, 0, 0, 1, "matrix, 3 dots, colour, landscape"},
      {Grey, 19, 6, 4, RasterReset | RasterMatrix, 12345, 54321, 99, "matrix, 4 dots"},
      {Grey, 29, 7, 1, RasterReset | RasterDiffusion, 0, 0, 1, "diffusion, 1 dot"},
      {Colour, 17, 5, 2, RasterReset | RasterDiffusion | RasterThreshold, 0, 0, 2, "diffusion wins over threshold"},
      {Grey, 13, 4, 4, RasterReset | RasterDiffusion | RasterLandscape, 0, 0, 1, "diffusion, 4 dots"},
      {Grey, 31, 3, 1, RasterReset | RasterThreshold, 0, 0, 1, "threshold, 1 dot"},
      {Colour, 11, 3, 3, RasterReset | RasterThreshold, 0, 0, 1, "threshold, colour"},
      {Grey, 9, 3, 2, RasterDiffusion, 0, 0, 5, "no reset flag: neither reset nor copies"},
  };
  uint32_t seed = 7;
  for (const Case& c : cases) {
    const int planes = c.type == Colour ? 3 : 1;
    const Bytes pixels = noise(size_t(c.width * c.height * planes), seed++);
    const Bytes grey = planes == 3 ? greyOf(pixels) : pixels;
    Image* image = make(c.type, c.width, c.height, pixels);
    int result = -1;
    const Raster r = decode(raster(image, c.k, c.flags, result, c.top, c.left, c.copies));
    ASSERT_EQ(result, 0) << c.rule;
    ASSERT_EQ(r.error, "") << c.rule;
    const bool reset = c.flags & RasterReset;
    EXPECT_EQ(r.resetFirst, reset) << c.rule;
    EXPECT_EQ(r.resetLast, reset) << c.rule;
    // Without the reset flag the copies command is missing too, so the decoder's -1 stays even
    // though the last case asks for 5 copies.
    EXPECT_EQ(r.copies, reset ? c.copies : -1) << c.rule;
    EXPECT_EQ(r.orientation, (c.flags & RasterLandscape) ? 1 : 0) << c.rule;
    EXPECT_EQ(r.presentation, 0) << c.rule;
    EXPECT_EQ(r.resolution, 300) << c.rule;
    EXPECT_EQ(r.x, c.left) << c.rule;
    EXPECT_EQ(r.y, c.top) << c.rule;
    // Matrix is looked at before diffusion and diffusion before threshold, which is the precedence
    // expected when several method flags are set.
    const Dots want = (c.flags & RasterMatrix)      ? referenceMatrix(grey, c.width, c.height, c.k)
                      : (c.flags & RasterDiffusion) ? referenceDiffusion(grey, c.width, c.height, c.k)
                                                    : referenceThreshold(grey, c.width, c.height, c.k);
    ASSERT_EQ(r.rows.size(), want.size()) << c.rule << ": one record per dot row";
    for (size_t i = 0; i < want.size(); ++i) {
      std::vector<int> got;
      EXPECT_TRUE(unpack(r.rows[i], c.width * c.k, got)) << c.rule << ": pad bits of row " << i;
      EXPECT_EQ(got, want[i]) << c.rule << ": dot row " << i;
    }
  }
}

// Overlay images count as a success with an empty file: neither writer sends even its header.
TEST_F(PrinterOutput, OtherImageTypesPrintNothing) {
  for (int type : {int(GreyOverlay), int(ColourOverlay)}) {
    Image* image = make(type, 4, 2, {});
    int result = -1;
    EXPECT_TRUE(raster(image, 2, RasterReset | RasterMatrix, result).empty());
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(toFile([&](int h) { return printEps(image, h); }, result, "o.epi").empty());
    EXPECT_EQ(result, 0);
  }
}

TEST_F(PrinterOutput, FailuresGiveTheirCodes) {
  // Wider than the conventional memory can hold the dot rows of.
  Image* wide = make(Grey, 60000, 1, {});
  int result = -1;
  EXPECT_TRUE(raster(wide, 4, RasterReset | RasterMatrix, result).empty());
  EXPECT_EQ(result, ErrNoMemoryForImage);
  // No printer port: nothing can be sent.
  Image* image = make(Grey, 200, 50, noise(10000, 3));
  EXPECT_EQ(printRaster(image, PrinterTarget, 0, 0, 4, 0, 1, RasterReset | RasterMatrix), ErrPrinterNotReady);
  // printEps has results of its own, 1 here for the printer and 2 below for the full disk, while
  // printRaster returns the error code itself.
  EXPECT_EQ(printEps(image, PrinterTarget), 1);
  EXPECT_EQ(endPrinterJob(), ErrPrinterNotReady);
  // A disk that fills during the print.
  pc::DosServices& dos = scope_->get().dos();
  std::string here;
  ASSERT_TRUE(dos.fullPath((dir_ / "x").string(), here));
  // The drive number is counted from the letter of the full path, with A as 0, so the limit falls
  // on the drive that holds the scratch directory.
  dos.setFreeSpaceLimit(here[0] - 'A', 4);
  raster(image, 4, RasterReset | RasterMatrix, result);
  EXPECT_EQ(result, ErrFileWrite);
  toFile([&](int h) { return printEps(image, h); }, result, "full.epi");
  EXPECT_EQ(result, 2);
  dos.setFreeSpaceLimit(here[0] - 'A', ~0u);
  // Cleared first so that the code found afterwards can come only from the next call, which
  // returns 0 for a handle of -1 and reports the failure through errorCode alone.
  errorCode = 0;
  EXPECT_EQ(printEps(image, -1), 0);
  EXPECT_EQ(errorCode, ErrFileWrite);
}

// The same image and settings go once to a file and once to the printer, and the bytes must match.
// The sink is read after endPrinterJob.
TEST_F(PrinterOutput, ThePrinterGetsTheBytesOfTheFile) {
  const fs::path sink = dir_ / "sink.prn";
  withPrinter("file:" + sink.string());
  Image* image = make(Colour, 30, 8, noise(720, 11));
  int result = -1;
  const Bytes file = raster(image, 3, RasterReset | RasterDiffusion, result);
  ASSERT_EQ(result, 0);
  beginPrinterJob();
  EXPECT_EQ(printRaster(image, PrinterTarget, 0, 0, 3, 0, 1, RasterReset | RasterDiffusion), 0);
  EXPECT_EQ(endPrinterJob(), 0);
  std::ifstream in(sink, std::ios::binary);
  EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), file);
  // A pipe whose command fails is a printer error once the job ends.
  withPrinter("pipe:cat > /dev/null; exit 1");
  // The restart destroyed the earlier image, so a new one is needed. Printing still returns 0, as
  // the command's exit status is known only when the job ends.
  image = make(Grey, 10, 2, Bytes(20, 9));
  beginPrinterJob();
  EXPECT_EQ(printRaster(image, PrinterTarget, 0, 0, 1, 0, 1, RasterReset | RasterMatrix), 0);
  EXPECT_EQ(endPrinterJob(), ErrPrinterError);
}

// Esc arrives at the progress step of the third row.
int escPolls = 0;
// Returns 27, the code of Esc, on the third call and 0 on the others. escPolls must be set back to
// 0 before each print that is to be stopped.
int escAtThird() { return ++escPolls == 3 ? 27 : 0; }

TEST_F(PrinterOutput, EscEndsThePageWithTheRowsSoFar) {
  ProgressKeyHooks keys;
  keys.readKey = escAtThird;
  installProgressBar(ProgressBarHooks{}, keys);
  escPolls = 0;
  Image* image = make(Grey, 8, 10, noise(80, 4));
  int result = -1;
  const Raster r = decode(raster(image, 2, RasterReset | RasterThreshold, result));
  EXPECT_EQ(result, 0) << "an abort is no failure";
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.rows.size(), 3u * 2) << "three image rows of two dot rows";
  EXPECT_TRUE(r.ended && r.resetLast && r.copies == 1) << "the page is ended and ejected";
  escPolls = 0;
  const Bytes eps = toFile([&](int h) { return printEps(image, h); }, result, "a.epi");
  EXPECT_EQ(result, 0);
  const std::string text(eps.begin(), eps.end());
  // The 6 skips "image" and its line feed, so data is the offset of the first hex digit.
  const size_t data = text.find("image\n") + 6, end = text.find("showpage\n%%EOF\n");
  ASSERT_NE(end, std::string::npos) << "the EPS file still ends";
  // Eight grey pixels are 16 digits, and with the line feed each row takes 17 characters.
  EXPECT_EQ(text.substr(data, end - data).size(), 3u * 17) << "three rows of 16 digits";
  // The trailer is 9 + 6 = 15 characters, so this shows that nothing follows it.
  EXPECT_EQ(end + 15, text.size());
  removeProgressBar();
}

TEST_F(PrinterOutput, TextListsGoToThePrinterLineByLine) {
  const fs::path sink = dir_ / "text.prn";
  withPrinter("file:" + sink.string());
  TextList* list = createTextList(4000, "t");
  ASSERT_NE(list, nullptr);
  for (const char* line : {"first", "", "third"}) appendLine(list, line, int(std::char_traits<char>::length(line)), 0);
  EXPECT_EQ(printTextToPrinter(list, 0), 0);
  setMark(list, 3, 3, 0, 0);
  EXPECT_EQ(printTextToPrinter(list, 2), 0) << "the marked line alone";
  std::ifstream in(sink, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
            "first\r\n\r\nthird\r\nthird\r\n");
  // The list is destroyed before withPrinter ends the machine it was made on.
  destroyTextList(list);
  // Without a printer the first line cannot go: off line.
  withPrinter("");
  list = createTextList(4000, "t");
  appendLine(list, "x", 1, 0);
  EXPECT_EQ(printTextToPrinter(list, 0), PortNotSelected);
  destroyTextList(list);
}

// Goes through the print command's callback, which returns 0 whether or not the print worked. A
// failure shows in the missing file and in one more answered message box.
TEST_F(PrinterOutput, APrintToAFullDiskLeavesNoFileAndIsTold) {
  messageBoxesToConsole = true;
  pc::DosServices& dos = scope_->get().dos();
  // The callback gets a bare name and an empty path, so the DOS directory decides where the file
  // lands.
  ASSERT_TRUE(dos.changeDirectory(dir_.string()));
  std::string here;
  ASSERT_TRUE(dos.fullPath((dir_ / "x").string(), here));
  currentImage = make(Grey, 300, 200, noise(60000, 8));
  printScale = 1.0;
  printTop = printLeft = 0;
  // Derives the print size from the image and printScale. At 4 dots a pixel the raster is 800 rows
  // of 150 bytes, 120000 in all, and the EPS digits are as many, so either format overruns the 8
  // KB limit.
  setPrintSizes(currentImage);
  CommandEntry entry;
  entry.params[0] = 1;  // to disk
  entry.params[3] = 3;
  char name[16] = "full", path[WorkingPathSize] = {};
  struct Case {
    int format;
    uint32_t freeKb;
    const char* file;
    // The last case lifts the limit and expects the file to stay, which shows that the removal
    // depends on the failure.
    bool kept;
  } cases[] = {{0, 8, "full.hp", false}, {1, 8, "full.epi", false}, {0, ~0u, "full.hp", true}};
  for (const Case& c : cases) {
    entry.params[1] = int16_t(c.format);
    dos.setFreeSpaceLimit(here[0] - 'A', c.freeKb);
    const int answered = consoleAnsweredCount;
    EXPECT_EQ(printCallback(entry, nullptr, name, path, 0), 0);
    EXPECT_EQ(fs::exists(dir_ / c.file), c.kept) << c.file;
    EXPECT_EQ(consoleAnsweredCount, answered + (c.kept ? 0 : 1)) << c.file << ": told of the failure";
  }
  dos.setFreeSpaceLimit(here[0] - 'A', ~0u);
  messageBoxesToConsole = false;
}

// ---- EPS ------------------------------------------------------------------------------------

std::vector<std::string> lines(const Bytes& b) {
  std::vector<std::string> out;
  std::string s(b.begin(), b.end());
  size_t start = 0;
  // Empty lines are kept as empty strings, which the EPS tests rely on: "a", two line feeds and
  // "b" give "a", "" and a marked "b".
  for (size_t nl; (nl = s.find('\n', start)) != std::string::npos; start = nl + 1) out.push_back(s.substr(start, nl - start));
  // Text after the last line feed is marked so that it cannot equal an expected line.
  if (start < s.size()) out.push_back(s.substr(start) + "<no line feed>");
  return out;
}

TEST_F(PrinterOutput, EpsLinesOfFortyColourPixels) {
  const Bytes pixels = noise(40 * 2 * 3, 5);
  Image* image = make(Colour, 40, 2, pixels);
  int result = -1;
  const std::vector<std::string> l = lines(toFile([&](int h) { return printEps(image, h); }, result, "c.epi"));
  ASSERT_EQ(result, 0);
  const std::vector<std::string> head = {"%!PS-Adobe-3.0 EPSF-3.0", "%%BoundingBox: 0 0 40 2", "%%Extensions: CMYK",
                                         "%%EndComments", "%%EndProlog", "40 2 scale", "/picstr 120 string def", "40 2 8",
                                         "[40 0 0 -2 0 2]", "{currentfile", " picstr readhexstring pop}", "false 3",
                                         "colorimage"};
  // A row is 40 * 3 = 120 bytes or 240 digits, cut into lines of 78, 78, 78 and 6. Two rows make
  // the 8 data lines, and the trailer adds 2.
  ASSERT_EQ(l.size(), head.size() + 8 + 2);
  EXPECT_EQ(std::vector<std::string>(l.begin(), l.begin() + long(head.size())), head);
  std::string hex;
  for (size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(l[head.size() + i].size(), i % 4 == 3 ? 6u : 78u) << "data line " << i;
    hex += l[head.size() + i];
  }
  std::string want;
  char two[3];
  for (uint8_t v : pixels) std::snprintf(two, sizeof two, "%02x", v), want += two;
  EXPECT_EQ(hex, want);
  EXPECT_EQ(l[l.size() - 2], "showpage");
  EXPECT_EQ(l.back(), "%%EOF");
}

// 78 bytes are 156 digits, exactly two lines of 78, and the row's own line end then leaves an
// empty line. The lines are indexed from the end, where the trailer takes the last two.
TEST_F(PrinterOutput, EpsOfAWholeNumberOfLinesEndsEachRowWithAnEmptyLine) {
  Image* image = make(Grey, 78, 1, noise(78, 2));
  int result = -1;
  const std::vector<std::string> l = lines(toFile([&](int h) { return printEps(image, h); }, result, "g.epi"));
  ASSERT_GE(l.size(), 5u);
  EXPECT_EQ(l[l.size() - 6], "image");
  EXPECT_EQ(l[l.size() - 5].size(), 78u);
  EXPECT_EQ(l[l.size() - 4].size(), 78u);
  EXPECT_EQ(l[l.size() - 3], "");
}

TEST_F(PrinterOutput, GhostscriptRendersTheImagesPixels) {
  if (std::system("command -v gs > /dev/null 2>&1") != 0) GTEST_SKIP() << "Ghostscript (gs) is not installed";
  struct Case {
    int type, width, height;
  } cases[] = {{Colour, 41, 17}, {Grey, 29, 13}};
  for (const Case& c : cases) {
    const int planes = c.type == Colour ? 3 : 1;
    const Bytes pixels = noise(size_t(c.width * c.height * planes), uint32_t(c.width));
    Image* image = make(c.type, c.width, c.height, pixels);
    int result = -1;
    toFile([&](int h) { return printEps(image, h); }, result, "r.epi");
    ASSERT_EQ(result, 0);
    const fs::path png = dir_ / "r.png", raw = dir_ / "r.rgb";
    // At 72 dots per inch one point is one dot, and the page is cropped to the bounding box, so
    // each image pixel becomes one pixel of the PNG.
    const std::string gs = "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=png16m -r72 -dEPSCrop -sOutputFile=" + png.string() +
                           " " + (dir_ / "r.epi").string();
    ASSERT_EQ(std::system(gs.c_str()), 0);
    // Turns the PNG into plain bytes: width and height as text, each followed by a space, then the
    // RGB values.
    const std::string py = "/usr/bin/python3 -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]).convert('RGB'); "
                           "open(sys.argv[2], 'wb').write(b'%d %d ' % im.size + im.tobytes())\" " +
                           png.string() + " " + raw.string();
    ASSERT_EQ(std::system(py.c_str()), 0);
    std::ifstream in(raw, std::ios::binary);
    int w = 0, h = 0;
    in >> w >> h;
    // Drops the single space after the height; left in place, it would shift the pixels by one
    // byte.
    in.get();
    ASSERT_EQ(w, c.width);
    ASSERT_EQ(h, c.height);
    Bytes rgb(size_t(w * h * 3));
    in.read(reinterpret_cast<char*>(rgb.data()), std::streamsize(rgb.size()));
    Bytes want;
    // A grey image is expected with its value repeated in red, green and blue.
    for (size_t i = 0; i < size_t(w * h); ++i)
      for (int p = 0; p < 3; ++p) want.push_back(pixels[i * planes + (planes == 3 ? p : 0)]);
    EXPECT_EQ(rgb, want) << (c.type == Colour ? "colour" : "grey");
  }
}

// ---- Page layout ----------------------------------------------------------------------------

TEST(PageLayout, SizesScalesAndLimits) {
  // The layout lives in globals, so the test sets those it depends on before the first
  // calculation.
  printScale = 1.0;
  printOrientation = 0;
  paperSize = 0;
  Image image;
  image.width = 300;
  image.height = 200;
  // 300 pixels at 4 dots are 1200 dots, which is 4 inches at 300 dots per inch.
  setPrintSizes(&image);
  EXPECT_DOUBLE_EQ(printWidth, 4.0) << "4 x 4 dots a pixel by default";
  EXPECT_NEAR(printHeight, 2.6667, 1e-3);
  PrintScaling s = printScaling(printWidth, 300);
  EXPECT_EQ(s.dotsPerPixel, 4);
  EXPECT_DOUBLE_EQ(s.factor, 1.0);
  // 2.5 inches are 750 dots for 300 pixels. The 2.5 dots are rounded up to 3, and the image is
  // shrunk by 2.5 / 3 to keep the printed size.
  s = printScaling(2.5 * 300 / 300.0, 300);  // 2.5 dots a pixel
  EXPECT_EQ(s.dotsPerPixel, 3);
  EXPECT_NEAR(s.factor, 2.5 / 3, 1e-12);
  s = printScaling(0.5, 300);  // half a dot: one dot a pixel of a halved image
  EXPECT_EQ(s.dotsPerPixel, 1);
  EXPECT_DOUBLE_EQ(s.factor, 0.5);
  s = printScaling(10.0, 300);  // 10 dots: 4 dots of a 2.5 times larger image
  EXPECT_EQ(s.dotsPerPixel, 4);
  EXPECT_DOUBLE_EQ(s.factor, 2.5);

  // "Fit to page" on A4 portrait: at most 7.25 inches wide, at the top-left margin.
  const double a = printHeight / printWidth;
  printWidth = pageWidth();
  printHeight = pageHeight();
  printTop = printLeft = 0;
  // The argument is height over width, here 2 / 3. The width is cut to its limit and the height
  // follows from the ratio; the zero positions are moved in to the 0.5 inch margin.
  applyPrintLimits(a);
  EXPECT_DOUBLE_EQ(printWidth, 7.25);
  EXPECT_NEAR(printHeight, 7.25 * a, 1e-9);
  EXPECT_DOUBLE_EQ(printTop, 0.5);
  EXPECT_DOUBLE_EQ(printLeft, 0.5);
  // Landscape: 11.67 by 8.25; a tall image is held by the height and kept off the right edge.
  printOrientation = 1;
  EXPECT_DOUBLE_EQ(pageWidth(), 11.67);
  EXPECT_DOUBLE_EQ(pageHeight(), 8.25);
  printWidth = 6;
  printHeight = 12;
  // Far enough right that even the narrowed picture would run off: 11 + 3.625 is more than 11.67.
  // The height limit is 8.25 less two margins, 7.25, which halves to the width of 3.625, and the
  // left edge moves back to 7.545.
  printLeft = 11;
  applyPrintLimits(2.0);
  EXPECT_DOUBLE_EQ(printHeight, 7.25);
  EXPECT_DOUBLE_EQ(printWidth, 3.625);
  EXPECT_DOUBLE_EQ(printLeft, 11.67 - 0.5 - 3.625);
  paperSize = 1;
  EXPECT_DOUBLE_EQ(pageWidth(), 13.0);
  // Orientation and paper size are put back for later tests; the print size and position keep the
  // values set here.
  printOrientation = 0;
  paperSize = 0;
}

}  // namespace
