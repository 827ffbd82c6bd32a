// The scanner command's pieces: the window arithmetic of a selection, the preview scales and the
// kinds' limits; the model identification of each kind through the emulated device; scanArea on
// a device of the test's own that promises what it likes: grey, RGB, 4-bit samples, a byte count
// that fits neither, fewer rows than promised.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "output/scanner.h"
#include "platform/dos_files.h"
#include "platform/machine.h"
#include "platform/scanner_device.h"
#include "store/backing_storage.h"
#include "store/error_code.h"
#include "store/image.h"
#include "tests/scratch_dir.h"

namespace {

// A device that answers the three size inquiries with its own numbers and, after the scan
// command, sends `rowsSent` rows of `bytes` bytes, row r filled with r * 16 + 1 (so nibbles differ).
class FakeScanner : public pc::CharDevice {
 public:
  long pixels = 0, bytes = 0, lines = 0, rowsSent = 0;
  bool open() override { return true; }
  void close() override {}
  int32_t write(const void* data, uint32_t count) override {
    const std::string s(static_cast<const char*>(data), count);
    for (int what : {1024, 1025, 1026})
      if (s.find("*s" + std::to_string(what) + "E") != std::string::npos) {
        const long v = what == 1024 ? pixels : what == 1025 ? bytes : lines;
        reply = "\x1b*s" + std::to_string(what) + "d" + std::to_string(v) + "V";
      }
    if (s.find("*f0S") != std::string::npos) left = rowsSent * bytes;
    return int32_t(count);
  }
  int32_t read(void* buffer, uint32_t count) override {
    if (!reply.empty()) {
      const uint32_t n = std::min<uint32_t>(count, uint32_t(reply.size()));
      std::memcpy(buffer, reply.data(), n);
      reply.clear();
      return int32_t(n);
    }
    const uint32_t n = uint32_t(std::min<long>(count, left));
    const long row = (rowsSent * bytes - left) / std::max(bytes, 1L);
    std::memset(buffer, int(row * 16 + 1), n);
    left -= n;
    return int32_t(n);
  }

 private:
  std::string reply;
  long left = 0;
};

class ScannerCommand : public ::testing::Test {
 protected:
  void boot(const std::string& backend = "", int kind = 2) {
    stopBackingStorage();
    scope.reset();
    pc::HostOptions o;
    o.headless = true;
    o.scanner = backend;
    o.scannerKind = unsigned(kind);
    scope = std::make_unique<pc::MachineScope>(o);
    pc::machine().dos().setEnv("TMP", vmtest::testScratchDir("output").string());
    ASSERT_TRUE(startBackingStorage("VMORPH"));
  }
  void TearDown() override {
    stopBackingStorage();
    scope.reset();
    pc::loadScannerBed = nullptr;
  }
  // scanArea through the fake device as a scanner of `kind`.
  Image* scanWith(FakeScanner& fake, int kind) {
    pc::machine().dos().setCharDevice("HPSCAN", &fake);
    const int device = pc::machine().dos().open("HPSCAN", pc::OpenReadWrite);
    scannerKind = int16_t(kind);
    Image* image = scanArea(device, 300, 0, 0, 0, 0, 100, 100);
    pc::machine().dos().close(device);
    pc::machine().dos().setCharDevice("HPSCAN", nullptr);
    return image;
  }
  std::unique_ptr<pc::MachineScope> scope;
};

TEST(ScannerWindow, SelectionsBecomeWindowsInThreeHundredthsOfAnInch) {
  struct Row {
    int x, y, w, h, previewX, previewY, scale;
    ScanWindow window;
  } rows[] = {
      // At scale 30 a preview pixel is 10 units; the left edge counts 3 pixels more, the top 1.
      {117, 50, 100, 200, 117, 50, 30, {30, 10, 1000, 2000}},
      {167, 100, 60, 40, 117, 50, 30, {530, 510, 600, 400}},
      {10, 10, 7, 7, 10, 10, 40, {22, 7, 52, 52}},  // truncated toward zero
  };
  for (const Row& r : rows) {
    const ScanWindow w = selectionWindow(r.x, r.y, r.w, r.h, r.previewX, r.previewY, r.scale);
    EXPECT_EQ(w.left, r.window.left);
    EXPECT_EQ(w.top, r.window.top);
    EXPECT_EQ(w.width, r.window.width);
    EXPECT_EQ(w.height, r.window.height);
  }
  // 100 pixels wide at scale 30 and 300 dpi: 1000 units, which the device scans 1000 pixels wide.
  EXPECT_EQ(selectionWindow(0, 0, 100, 10, 0, 0, 30).width, 1000);
  EXPECT_EQ(previewScale(320), 15);
  EXPECT_EQ(previewScale(640), 30);
  EXPECT_EQ(previewScale(800), 40);
  EXPECT_EQ(previewScale(1024), 50);
  const ScannerLimits one = scannerLimits(1), two = scannerLimits(2);
  EXPECT_FALSE(one.hasContrast);
  EXPECT_EQ(one.minResolution, 38);
  EXPECT_EQ(one.maxResolution, 600);
  EXPECT_EQ(one.maxBrightness, 1);
  EXPECT_TRUE(two.hasContrast);
  EXPECT_EQ(two.maxResolution, 1500);
  EXPECT_EQ(two.minContrast, -127);
}

TEST_F(ScannerCommand, EachKindIsIdentifiedAndTheDeviceOpens) {
  pc::loadScannerBed = [](const std::string&, pc::BedPicture& out) {
    out.width = out.height = 2;
    out.rgb.assign(12, 128);
    return true;
  };
  for (int kind = 1; kind <= 4; ++kind) {
    boot("image:bed", kind);
    const int device = openScanner();
    ASSERT_GE(device, 0) << kind;
    EXPECT_EQ(scannerKind, kind);
    closeScanner(device);
  }
  boot();  // no scanner configured
  EXPECT_LT(openScanner(), 0);
}

TEST_F(ScannerCommand, ScanAreaTakesTheImageTheCountsDescribe) {
  boot();
  struct Row {
    const char* what;
    int kind;
    long pixels, bytes, lines, rowsSent;
    int type;            // 0: no image
    uint8_t firstValue;  // of row 1, pixel 0
  } rows[] = {
      {"8-bit grey", 2, 10, 10, 3, 3, Grey, 17},
      {"RGB", 4, 10, 30, 3, 3, Colour, 17},
      {"4-bit grey expanded by 17", 1, 10, 5, 3, 3, Grey, 17},  // 0x11: both nibbles 1
      {"odd 4-bit count", 1, 9, 5, 2, 2, Grey, 17},
      {"a byte count that fits neither", 2, 10, 25, 3, 3, 0, 0},
      {"fewer rows than promised", 2, 10, 10, 3, 2, 0, 0},
      {"nothing promised", 2, 0, 0, 0, 0, 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    FakeScanner fake;
    fake.pixels = r.pixels;
    fake.bytes = r.bytes;
    fake.lines = r.lines;
    fake.rowsSent = r.rowsSent;
    Image* image = scanWith(fake, r.kind);
    if (!r.type) {
      EXPECT_EQ(image, nullptr);
      EXPECT_NE(errorCode, ErrAborted);
      continue;
    }
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->type, r.type);
    EXPECT_EQ(image->width, r.pixels);
    EXPECT_EQ(image->height, r.lines);
    const uint8_t* row = rowPointer(image, 1);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row[0], r.firstValue);
    EXPECT_EQ(row[image->rowBytes - 1], r.firstValue);
    destroyImage(image);
  }
}

}  // namespace
