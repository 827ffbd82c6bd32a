// The HPSCAN device: opened by its DOS name only when a scanner is configured; the model and size
// inquiries of each kind as a table of command strings and replies; the picture backend's area
// averaging, brightness, contrast, inverse and 4-bit data on a picture whose pixels are 10 bed
// units wide; the end of the data and a backend that stops early; SANE missing, an unknown SANE
// device and a scan through SANE's own test backend (configured by a dll.conf and test.conf of
// the test's own).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/dos_files.h"
#include "platform/machine.h"
#include "platform/scanner_device.h"
#include "tests/scratch_dir.h"

namespace {

using namespace pc;

// 250 x 350 pixels fill the 2500 x 3500 bed: one pixel is 10 x 10 units, so at 30 dpi each
// sample is one pixel. Red = x, green = y % 256, blue = 100; a wide picture for the white part.
bool testBed(const std::string& path, BedPicture& out) {
  if (path == "missing") return false;
  out.width = path == "wide" ? 500 : 250;
  out.height = 350;
  out.rgb.resize(size_t(out.width) * out.height * 3);
  for (int y = 0; y < out.height; ++y)
    for (int x = 0; x < out.width; ++x) {
      uint8_t* p = &out.rgb[(size_t(y) * out.width + x) * 3];
      p[0] = uint8_t(x);
      p[1] = uint8_t(y);
      p[2] = 100;
    }
  return true;
}

const char Esc = 27;

class Scanner : public ::testing::Test {
 protected:
  void SetUp() override { loadScannerBed = testBed; }
  void TearDown() override {
    if (handle >= 0) machine().dos().close(handle);
    scope.reset();
    loadScannerBed = nullptr;
  }
  // A machine with the scanner, the device opened.
  void start(const std::string& backend, int kind = 2) {
    if (handle >= 0) machine().dos().close(handle);
    handle = -1;
    scope.reset();
    HostOptions o;
    o.headless = true;
    o.scanner = backend;
    o.scannerKind = unsigned(kind);
    scope = std::make_unique<MachineScope>(o);
    handle = machine().dos().open("HPSCAN", OpenReadWrite);
  }
  int32_t send(const std::string& text) {
    const std::string s = std::string(1, Esc) + text;
    return machine().dos().write(handle, s.data(), uint32_t(s.size()));
  }
  std::string reply() {
    char buffer[21] = {};
    const int32_t n = machine().dos().read(handle, buffer, 20);
    return n > 0 ? std::string(buffer, size_t(n)) : std::string();
  }
  std::string ask(const std::string& text) {
    send(text);
    return reply();
  }
  long number(int what) {
    const std::string r = ask("*s" + std::to_string(what) + "E");
    return r.size() > 8 ? std::strtol(r.c_str() + 8, nullptr, 10) : -1;
  }
  std::vector<uint8_t> data(uint32_t count) {
    std::vector<uint8_t> out(count);
    const int32_t n = machine().dos().read(handle, out.data(), count);
    out.resize(n > 0 ? size_t(n) : 0);
    return out;
  }
  void window(int dpi, int left, int top, int width, int height) {
    for (const std::string& c : {"*a" + std::to_string(dpi) + "R", "*a" + std::to_string(dpi) + "S",
                                 "*f" + std::to_string(left) + "X", "*f" + std::to_string(top) + "Y",
                                 "*f" + std::to_string(width) + "P", "*f" + std::to_string(height) + "Q"})
      send(c);
  }

  std::unique_ptr<MachineScope> scope;
  int handle = -1;
};

TEST_F(Scanner, TheDeviceExistsOnlyWithAScannerAndOpensByItsDosName) {
  {
    MachineScope none;
    EXPECT_LT(machine().dos().open("HPSCAN", OpenReadWrite), 0);
  }
  start("image:bed");
  ASSERT_GE(handle, 0);
  // DOS finds a device in any folder and with any extension.
  const int other = machine().dos().open("C:\\SCAN\\hpscan.dat", OpenReadWrite);
  EXPECT_GE(other, 0);
  machine().dos().close(other);
  EXPECT_EQ(send("E"), 2);  // the reset the command checks
}

TEST_F(Scanner, ModelAndSizeInquiriesAnswerInTheirLayout) {
  const std::string e(1, Esc);
  struct Row {
    int kind;
    const char* command;
    std::string reply;
  } rows[] = {
      // Each kind answers exactly one model inquiry with its product number.
      {1, "*s3E", e + "*s3d5W9190A"},
      {1, "*s10E", e + "*s10N"},
      {2, "*s3E", e + "*s3d5W9195A"},
      {2, "*s9E", e + "*s9N"},
      {3, "*s9E", e + "*s9d5W1790A"},
      {3, "*s3E", e + "*s3N"},
      {4, "*s10E", e + "*s10d5W1750A"},
      {4, "*s3E", e + "*s3N"},
      // The whole bed at the default 300 dpi; kind 1 sends two samples a byte, kind 4 colour.
      {2, "*s1024E", e + "*s1024d2500V"},
      {2, "*s1025E", e + "*s1025d2500V"},
      {2, "*s1026E", e + "*s1026d3500V"},
      {1, "*s1025E", e + "*s1025d1250V"},
      {4, "*s1025E", e + "*s1025d7500V"},
      // An inquiry the device does not know.
      {2, "*s77E", e + "*s77N"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.kind) + " " + r.command);
    start("image:bed", r.kind);
    ASSERT_GE(handle, 0);
    EXPECT_EQ(ask(r.command), r.reply);
  }
}

TEST_F(Scanner, WindowsGiveTheirSizeAtTheResolution) {
  struct Row {
    int kind, dpi, left, top, width, height;
    long pixels, bytes, lines;
  } rows[] = {
      {2, 150, 30, 10, 1000, 2000, 500, 500, 1000},  // 100 x 200 preview pixels at scale 30
      {2, 300, 0, 0, 1000, 10, 1000, 1000, 10},
      {1, 200, 0, 0, 1499, 150, 999, 500, 100},      // an odd count of 4-bit samples
      {3, 75, 0, 0, 400, 400, 100, 300, 100},
      {2, 300, 2000, 3000, 1000, 1000, 500, 500, 500},  // cut at the bed's edge
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.dpi);
    start("image:bed", r.kind);
    send("E");
    window(r.dpi, r.left, r.top, r.width, r.height);
    EXPECT_EQ(number(1024), r.pixels);
    EXPECT_EQ(number(1025), r.bytes);
    EXPECT_EQ(number(1026), r.lines);
  }
}

TEST_F(Scanner, ThePictureIsResampledByAreaWithBrightnessAndContrast) {
  start("image:bed", 4);
  // At 30 dpi every sample is one picture pixel: x = 5 and 6 of row 7.
  window(30, 50, 70, 20, 10);
  ASSERT_EQ(number(1025), 6);
  send("*f0S");
  EXPECT_EQ(data(6), (std::vector<uint8_t>{5, 7, 100, 6, 7, 100}));
  EXPECT_TRUE(data(6).empty()) << "one row promised, one sent";

  // At 15 dpi a sample averages 2 x 2 pixels; brightness adds, contrast scales about 128.
  struct Row {
    int brightness, contrast;
    std::vector<uint8_t> rgb;
  } rows[] = {
      {0, 0, {11, 21, 100}},    // red (10 + 11 + 10 + 11) / 4, green (20 + 20 + 21 + 21) / 4 = 20.5
      {10, 0, {21, 31, 110}},
      {0, 128, {0, 0, 72}},     // gain 2: 2 x (10.5 - 128) + 128 < 0
      {0, -64, {69, 74, 114}},  // gain 1/2
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.contrast);
    send("*a" + std::to_string(r.brightness) + "L");
    send("*a" + std::to_string(r.contrast) + "K");
    window(15, 100, 200, 20, 20);
    send("*f0S");
    EXPECT_EQ(data(3), r.rgb);
  }

  // The grey kinds send the weighted grey; inverse 0 turns it over.
  start("image:bed", 2);
  window(30, 50, 70, 10, 10);
  send("*f0S");
  const uint8_t grey = uint8_t(0.299 * 5 + 0.587 * 7 + 0.114 * 100 + 0.5);
  EXPECT_EQ(data(1), std::vector<uint8_t>{grey});
  send("*a0I");
  window(30, 50, 70, 10, 10);
  send("*f0S");
  EXPECT_EQ(data(1), std::vector<uint8_t>{uint8_t(255 - grey)});
}

TEST_F(Scanner, TheFirstKindSendsFourBitSamplesAndTheBedBeyondThePictureIsWhite) {
  // 500 x 350 pixels: 5 units each, the picture covers the top 1750 units of the bed.
  start("image:wide", 1);
  send("*a1L");  // a quarter of the range brighter
  window(60, 150, 0, 15, 5);
  ASSERT_EQ(number(1024), 3);
  ASSERT_EQ(number(1025), 2);
  send("*f0S");
  // Red 30, 31, 32 (one pixel each); grey + 64, high nibble first, the last byte padded.
  auto nibble = [](int red) { return (int(0.299 * red + 0.587 * 0 + 0.114 * 100 + 0.5) + 64) >> 4; };
  EXPECT_EQ(data(2), (std::vector<uint8_t>{uint8_t(nibble(30) << 4 | nibble(31)), uint8_t(nibble(32) << 4)}));
  send("*a0L");
  window(300, 0, 1800, 4, 1);
  send("*f0S");
  EXPECT_EQ(data(2), (std::vector<uint8_t>{0xFF, 0xFF}));
}

TEST_F(Scanner, APictureThatDoesNotLoadLeavesTheDeviceClosed) {
  testing::internal::CaptureStderr();
  start("image:missing");
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_LT(handle, 0);
  EXPECT_NE(said.find("missing"), std::string::npos) << said;
}

// ---- SANE -------------------------------------------------------------------------------------

class SaneScanner : public Scanner {
 protected:
  void SetUp() override {
    Scanner::SetUp();
    dir = vmtest::testScratchDir("platform");
    std::ofstream(dir / "dll.conf") << "test\n";
    std::ofstream(dir / "test.conf") << "number_of_devices 1\ntest-picture \"Grid\"\ngeometry_quant 0.0\n"
                                        "geometry_max 300.0\n";
    setenv("SANE_CONFIG_DIR", dir.c_str(), 1);
  }
  void TearDown() override {
    Scanner::TearDown();
    unsetenv("SANE_CONFIG_DIR");
    saneLibrary = "libsane.so.1";
  }
  // SANE runs in a child process that ends with _exit: libsane's backends, unloaded at
  // sane_exit, leave a few bytes of their own behind, which the leak checker would report.
  // `said` is what the child's standard error must hold.
  template <class Body>
  void inChild(Body body, const char* said = "") {
    EXPECT_EXIT(
        {
          body();
          std::fflush(stderr);
          _exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), said);
  }
  static bool saneInstalled() {
    std::ifstream probe("/usr/lib/x86_64-linux-gnu/libsane.so.1");
    return probe.good() || std::system("ldconfig -p | grep -q libsane.so.1") == 0;
  }
  std::filesystem::path dir;
};

TEST_F(SaneScanner, WithoutSaneTheDeviceDoesNotOpenAndSaysWhy) {
  saneLibrary = "libsane-not-here.so.1";
  testing::internal::CaptureStderr();
  start("sane:test:0");
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_LT(handle, 0);
  EXPECT_NE(said.find("SANE is not available"), std::string::npos) << said;
}

TEST_F(SaneScanner, AnUnknownDeviceDoesNotOpen) {
  if (!saneInstalled()) GTEST_SKIP() << "libsane1 is not installed";
  inChild(
      [&] {
        start("sane:nosuch:7");
        EXPECT_LT(handle, 0);
      },
      "nosuch:7");
}

TEST_F(SaneScanner, TheTestBackendScansTheWindowAtTheResolution) {
  if (!saneInstalled()) GTEST_SKIP() << "libsane1 is not installed";
  inChild([&] {
    start("sane:test:0", 4);
    ASSERT_GE(handle, 0);
    window(100, 300, 600, 600, 300);  // 2 x 1 inches from (1, 2)
    EXPECT_EQ(number(1024), 200);
    EXPECT_EQ(number(1025), 600);
    EXPECT_EQ(number(1026), 100);
    send("*f0S");
    for (int row = 0; row < 100; ++row) ASSERT_EQ(data(600).size(), 600u) << row;
    EXPECT_TRUE(data(600).empty());
  });
}

// A backend that promises ten rows and gives three.
class ShortBackend : public ScanBackend {
 public:
  bool open(std::string&) override { return true; }
  void close() override {}
  bool start(const ScanRequest&, ScanFrame& frame, std::string&) override {
    frame.pixels = 4;
    frame.lines = 10;
    rows = 0;
    return true;
  }
  bool readRow(uint8_t* row) override {
    std::fill(row, row + 4, uint8_t(200));
    return ++rows <= 3;
  }
  void cancel() override {}
  int rows = 0;
};

TEST_F(Scanner, ABackendThatStopsEarlySendsFewerRowsThanPromised) {
  start("image:bed");  // a machine; its own device is replaced
  machine().dos().close(handle);
  ScannerDevice shortDevice(std::make_unique<ShortBackend>(), 2);
  machine().dos().setCharDevice("HPSCAN", &shortDevice);
  handle = machine().dos().open("HPSCAN", OpenReadWrite);
  ASSERT_GE(handle, 0);
  ASSERT_EQ(number(1026), 10);
  send("*f0S");
  testing::internal::CaptureStderr();
  EXPECT_EQ(data(40).size(), 12u);
  EXPECT_TRUE(data(4).empty());
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("ended after 3 of 10 lines"), std::string::npos) << said;
  machine().dos().close(handle);
  handle = -1;
  machine().dos().setCharDevice("HPSCAN", nullptr);
}

}  // namespace
