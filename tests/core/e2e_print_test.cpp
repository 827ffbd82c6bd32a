// Printing through the real program: File > Print to disk in each format and halftone method,
// with the page layout (landscape, "Fit to page", "Actual size", "Centre"); a replayed "Print"
// to --printer=file: giving the bytes of the print to disk; the printer's failures as the user
// sees them; and a real CUPS queue of a private cupsd fed through a pipe: sink.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/core/e2e_fixture.h"
#include "tests/output/pcl_stream.h"

namespace {

namespace fs = std::filesystem;
using pcltest::Bytes;

// The File list's "Print" item, and the print selector's fields (x0 = 111, y0 = 193, g = 14).
constexpr int kFileListX = 30, kPrintItemY = 111;
constexpr int kNamePanelX = 131, kNamePanelY = 147;
constexpr int kPrintButtonX = 180, kPrintButtonY = 398;
constexpr int kLayoutButtonX = 410, kLayoutButtonY = 398;
// The "Page layout" window at (120, 75): its column of buttons.
constexpr int kLayoutX = 460;
constexpr int kFitY = 107, kCentreY = 129, kActualY = 151, kOrientationY = 179, kActionY = 289;

Bytes bytesOf(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class ProgramPrint : public e2e::ProgramTest {
 protected:
  void SetUp() override {
    e2e::ProgramTest::SetUp();
    // 300 x 200: by default 4 x 4 dots a pixel, 4 by 2.67 inches.
    ASSERT_TRUE(writeImage("grey.tif", "Image.radial_gradient('L').resize((300, 200))"));
    ASSERT_TRUE(writeImage("colour.tif",
                           "Image.merge('RGB', [Image.linear_gradient('L').resize((300, 200)), "
                           "Image.radial_gradient('L').resize((300, 200)), Image.effect_noise((300, 200), 60)])"));
  }

  // The configuration the run starts from: the print-to-disk folder and the Print parameters.
  void settings(int destination, int format, int method) {
    std::ofstream(home / "vmorph.cnf") << "print-path " << dir.string() << "\r\nPrint " << destination << " " << format
                                       << " " << method << " 3\r\n";
  }

  static std::string key(const std::string& k) { return "key " + k + "\nwait 30\n"; }
  static std::string click(int x, int y) { return "click left " + std::to_string(x) + " " + std::to_string(y) + "\nwait 60\n"; }
  // File > Print, the layout clicks, the name typed, "Print to disk".
  static std::string printToDisk(const std::string& name, const std::string& layout = "") {
    std::string s = "wait 200\nmove 10 10\nwait 50\nmove " + std::to_string(kFileListX) + " " + std::to_string(kPrintItemY) +
                    "\nwait 30\n" + click(kFileListX, kPrintItemY) + "wait 150\n";
    if (!layout.empty()) s += click(kLayoutButtonX, kLayoutButtonY) + "wait 100\n" + layout + click(kLayoutX, kActionY);
    s += click(kNamePanelX, kNamePanelY) + key("End");
    for (int i = 0; i < 8; ++i) s += key("Backspace");
    s += "type " + name + "\nwait 30\n" + key("Enter");
    return s + click(kPrintButtonX, kPrintButtonY) + "wait 300\nexit 0\n";
  }

  // A batch run of one program line on an image, with host options; its exit status.
  int batch(const std::string& line, const std::string& image, const std::string& host, std::string& messages) {
    std::ofstream(dir / "p.pro") << "p\n " << line << "\n";
    const fs::path out = dir / "batch.txt";
    const std::string cmd = std::string(VM_EXE) + " --home=" + home.string() + " --batch=" + (dir / "p.pro").string() + " " +
                            host + " " + imagePath(image) + " > " + out.string() + " 2>&1";
    const int raw = std::system(cmd.c_str());
    std::ifstream in(out);
    messages.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return raw != -1 && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  }
  // The replayed line's output through --printer=file:.
  Bytes printed(const std::string& line, const std::string& image) {
    const fs::path sink = dir / "sink.prn";
    fs::remove(sink);
    std::string messages;
    EXPECT_EQ(batch(line, image, "--printer=file:" + sink.string(), messages), 0) << messages;
    return bytesOf(sink);
  }
};

TEST_F(ProgramPrint, PrintToDiskInEachFormatGivesTheBytesOfAReplayedPrint) {
  struct Case {
    const char* image;
    int format, method;
    const char* name;
    const char* replay;  // the program line that prints the same to the printer
  } cases[] = {
      {"grey.tif", 0, 0, "gm.hp", "Print 0 0 0 3"},
      {"colour.tif", 0, 1, "cd.hp", "Print 0 0 1 3"},
      {"colour.tif", 0, 2, "ct.hp", "Print 0 0 2 3"},
      {"grey.tif", 1, 0, "g.epi", "Print 0 1 0 0"},
      {"colour.tif", 1, 0, "c.epi", "Print 0 1 0 0"},
  };
  for (const Case& c : cases) {
    settings(1, c.format, c.method);
    const std::string base = std::string(c.name).substr(0, std::string(c.name).find('.'));
    const e2e::RunResult r = run(printToDisk(base), imagePath(c.image));
    ASSERT_EQ(r.status, 0) << c.name << ": " << r.output;
    const Bytes disk = bytesOf(dir / c.name);
    ASSERT_FALSE(disk.empty()) << c.name << ": " << r.output;
    if (c.format == 0) {
      const pcltest::Raster raster = pcltest::decode(disk);
      EXPECT_EQ(raster.error, "") << c.name;
      EXPECT_EQ(raster.rows.size(), 800u) << c.name << ": 4 dot rows a pixel row";
      EXPECT_EQ(raster.rows[0].size(), 150u) << c.name << ": 1200 dots a row";
      EXPECT_EQ(raster.copies, 1) << c.name;
    }
    EXPECT_EQ(printed(c.replay, c.image), disk) << c.name << " against " << c.replay;
  }
}

// A name typed with its format's extension, in any case, is not given the extension twice.
TEST_F(ProgramPrint, ANameTypedWithItsExtensionKeepsIt) {
  const struct {
    int format;
    const char *typed, *file;
  } cases[] = {{0, "typed.hp", "typed.hp"}, {1, "Typed.EPI", "typed.epi"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    settings(1, c.format, 0);
    const e2e::RunResult r = run(printToDisk(c.typed), imagePath("grey.tif"));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_FALSE(bytesOf(dir / c.file).empty()) << r.output;
    EXPECT_FALSE(fs::exists(dir / (std::string(c.file) + (c.format ? ".epi" : ".hp"))));
  }
}

TEST_F(ProgramPrint, ThePageLayoutPlacesAndSizesThePrint) {
  struct Case {
    std::string layout;
    const char* name;
    int orientation, x, y;
    size_t rows, rowBytes;
    const char* rule;
  } cases[] = {
      // 10.67 inches of 11.67 at 300 dpi: 2.67 times the image at 4 dots, at the margin.
      {click(kLayoutX, kOrientationY) + click(kLayoutX, kFitY), "fit", 1, 150, 150, 533 * 4, 400,
       "landscape, Fit to page"},
      // One dot a pixel, centred on the portrait page.
      {click(kLayoutX, kActualY) + click(kLayoutX, kCentreY), "centre", 0, 1087, 1650, 200, 38,
       "portrait, Actual size, Centre"},
  };
  for (const Case& c : cases) {
    settings(1, 0, 0);
    const e2e::RunResult r = run(printToDisk(c.name, c.layout), imagePath("grey.tif"));
    ASSERT_EQ(r.status, 0) << c.rule << ": " << r.output;
    const pcltest::Raster raster = pcltest::decode(bytesOf(dir / (std::string(c.name) + ".hp")));
    ASSERT_EQ(raster.error, "") << c.rule << ": " << r.output;
    EXPECT_EQ(raster.orientation, c.orientation) << c.rule;
    EXPECT_EQ(raster.x, c.x) << c.rule;
    EXPECT_EQ(raster.y, c.y) << c.rule;
    EXPECT_EQ(raster.rows.size(), c.rows) << c.rule;
    if (!raster.rows.empty()) {
      EXPECT_EQ(raster.rows[0].size(), c.rowBytes) << c.rule;
    }
  }
}

TEST_F(ProgramPrint, ThePrinterDestinationOfTheSelectorFeedsThePort) {
  settings(1, 0, 2);
  ASSERT_EQ(run(printToDisk("disk"), imagePath("grey.tif")).status, 0);
  settings(0, 0, 2);
  const fs::path sink = dir / "port.prn";
  const e2e::RunResult r = run(printToDisk("ignored"), "--printer=file:" + sink.string() + " " + imagePath("grey.tif"));
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_FALSE(fs::exists(dir / "ignored.hp"));
  EXPECT_EQ(bytesOf(sink), bytesOf(dir / "disk.hp"));
}

TEST_F(ProgramPrint, PrinterFailuresAreToldAndFailTheBatch) {
  struct Case {
    const char* line;
    std::string host;
    const char* message;
  } cases[] = {
      {"Print 0 0 0 3", "", "Print image: Printer not ready / printing image"},
      {"Print 0 0 0 3", "--printer=\"pipe:cat > /dev/null; exit 1\"", "Print image: Printer error / printing image"},
      {"Print 0 1 0 0", "--printer=\"pipe:no-such-print-command\"", "Print image: Printer error / printing image"},
      {"Print 0 0 0 3", "--printer=file:" + (fs::path("/nonexistent-folder") / "x.prn").string(),
       "Print image: Printer error / printing image"},
      {"Print 1 0 0 3", "", "Print: Print to disk from / a program is not supported yet"},
  };
  for (const Case& c : cases) {
    std::string messages;
    EXPECT_EQ(batch(c.line, "grey.tif", c.host, messages), 1) << c.line << " " << c.host;
    EXPECT_NE(messages.find(c.message), std::string::npos) << c.host << ": " << messages;
  }
}

TEST_F(ProgramPrint, ACupsQueueGetsTheBytesOfTheFileSink) {
  const Bytes file = printed("Print 0 0 1 3", "colour.tif");
  ASSERT_FALSE(file.empty());
  const fs::path cups = dir / "cups";
  const std::string cmd = std::string("sh ") + VM_SOURCE_DIR + "/tests/output/cups_round_trip.sh " + VM_EXE + " " +
                          home.string() + " " + imagePath("colour.tif") + " " + cups.string() + " \"Print 0 0 1 3\" > " +
                          (dir / "cups.txt").string() + " 2>&1";
  const int raw = std::system(cmd.c_str());
  std::ifstream in(dir / "cups.txt");
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const int status = raw != -1 && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  if (status == 77) GTEST_SKIP() << log;
  ASSERT_EQ(status, 0) << log;
  EXPECT_EQ(bytesOf(cups / "out" / "queue.prn"), file) << log;
}

}  // namespace
