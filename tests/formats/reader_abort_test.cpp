// Esc during a read: every reader stops at the hook's abort with code 27, returns no image and
// leaves no storage behind, also while it fills rows that no data of the file covers.
#include <gtest/gtest.h>

#include <filesystem>

#include "formats/gif_reader.h"
#include "formats/icon_file.h"
#include "formats/jfif_reader.h"
#include "formats/thumbnail_reader.h"
#include "formats/tiff_reader.h"
#include "platform/xms.h"
#include "store/error_code.h"
#include "store/progress.h"
#include "tests/formats/bmp_fixture.h"
#include "tests/formats/tiff_fixture.h"

namespace {

using namespace tifftest;

int stepsBeforeAbort = 0;
int stepsSeen = 0;

bool abortAfterSteps(int32_t) { return ++stepsSeen > stepsBeforeAbort; }

class ReaderAbortTest : public MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    previous_ = installProgressHooks(ProgressHooks{nullptr, abortAfterSteps, nullptr, nullptr});
    stepsSeen = 0;
  }
  void TearDown() override {
    installProgressHooks(previous_);
    MachineFixture::TearDown();
  }
  ProgressHooks previous_;
};

TEST_F(ReaderAbortTest, EscStopsEveryReaderWithoutAnImage) {
  Bytes rows(16 * 40, 0x55);
  writeFile(path("grey.tif"), TiffBuilder()
                                  .shortTag(256, {16}).shortTag(257, {40}).shortTag(258, {8})
                                  .shortTag(259, {1}).shortTag(262, {1}).shortTag(278, {1})
                                  .strips(std::vector<Bytes>(40, Bytes(16, 0x55)))
                                  .build());
  // A screen of 16 x 40 and one block of two pixels: the screen's black rows come first.
  Bytes gif = {'G', 'I', 'F', '8', '7', 'a', 16, 0, 40, 0, 0x80, 0, 0, 0, 0, 0, 255, 255, 255};
  gif.insert(gif.end(), {',', 0, 0, 0, 0, 2, 0, 1, 0, 0, 2, 2, 0x04, 0x0A, 0, ';'});  // clear, 0, 0, end
  writeFile(path("screen.gif"), gif);
  Bytes thumbnail = {0, 0, 16, 0, 40, 0, 0, 0, 0, 0, 1, 0};  // 16 x 40 grey
  thumbnail.resize(thumbnail.size() + 16 * 40, 0x80);
  writeFile(path("t.thm"), thumbnail);
  Image* icon = simpletest::patternImage(ColourOverlay, 32, 32);
  ASSERT_NE(icon, nullptr);
  ASSERT_EQ(writeIcon(icon, path("i.ico").c_str()), 1);
  destroyImage(icon);
  bool haveJpeg = haveTool("cjpeg") &&
                  runPython(dir_, "from PIL import Image\nImage.new('RGB', (64, 48), (10, 200, 30)).save('c.ppm')\n") &&
                  runShell(dir_, "cjpeg -quality 90 -outfile c.jpg c.ppm");
  struct Case {
    const char* what;
    Image* (*reader)(const char*);
    const char* file;
  } cases[] = {
      {"TIFF, abort after 5 rows", readTiff, "grey.tif"},
      {"JFIF, abort after 5 MCUs", readJfif, "c.jpg"},
      {"GIF, abort after 5 rows of the screen's black fill", readGif, "screen.gif"},
      {"thumbnail, abort after 5 rows", readThumbnail, "t.thm"},
      {"icon, abort after 5 colour rows", readIcon, "i.ico"},
  };
  for (const Case& c : cases) {
    if (c.reader == readJfif && !haveJpeg) continue;
    stepsSeen = 0;
    stepsBeforeAbort = 5;
    errorCode = 0;
    Image* image = c.reader(path(c.file).c_str());
    EXPECT_EQ(image, nullptr) << c.what;
    EXPECT_EQ(errorCode, ErrAborted) << c.what;
    EXPECT_EQ(stepsSeen, 6) << c.what;
    EXPECT_EQ(scope_->get().xms().handlesInUse(), 0u) << c.what;
    destroyImage(image);
    // Without an abort the same file loads.
    stepsBeforeAbort = 1 << 30;
    Image* whole = c.reader(path(c.file).c_str());
    EXPECT_NE(whole, nullptr) << c.what;
    destroyImage(whole);
  }
}

}  // namespace
