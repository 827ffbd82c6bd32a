// Esc during a read: every reader stops at the hook's abort with code 27, returns no image and
// leaves no storage behind, also while it fills rows that no data of the file covers.
#include <gtest/gtest.h>

#include <filesystem>

#include "formats/gif_reader.h"
#include "formats/icon_file.h"
#include "formats/bmp_file.h"
#include "formats/jfif_reader.h"
#include "formats/jfif_writer.h"
#include "formats/tga_file.h"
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

int startsSeen = 0;
void countStarts(int32_t) { ++startsSeen; }

// A header that declares far more rows than the file can hold makes no image: the plain rows of
// BMP, TGA and thumbnail files, run-length TGA packets (at most 128 pixels each) and JPEG blocks
// (two bits each at least) cannot be in it. The reader fails as the short read would, before it
// has made an image or started on a row.
TEST_F(ReaderAbortTest, HeadersDeclaringMoreThanTheFileHoldsMakeNoImage) {
  installProgressHooks(ProgressHooks{countStarts, nullptr, nullptr, nullptr});
  auto le16 = [](Bytes& b, size_t at, uint32_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
  };
  Bytes bmp(54 + 30, 0);  // 24-bit, 4000 x 4000, 30 bytes of pixels
  bmp[0] = 'B';
  bmp[1] = 'M';
  le16(bmp, 10, 54);
  le16(bmp, 14, 40);
  le16(bmp, 18, 4000);
  le16(bmp, 22, 4000);
  le16(bmp, 26, 1);
  le16(bmp, 28, 24);
  Bytes tga(18 + 30, 0);  // grey, 4000 x 4000
  tga[2] = 3;
  le16(tga, 12, 4000);
  le16(tga, 14, 4000);
  tga[16] = 8;
  Bytes tgaRle = tga;  // the same with 15 repeat packets of 128 pixels
  tgaRle[2] = 11;
  for (size_t at = 18; at + 1 < tgaRle.size(); at += 2) tgaRle[at] = 0xFF;
  Bytes thumbnail = {0, 0, 0xA0, 0x0F, 0xA0, 0x0F, 0, 0, 0, 0, 1, 0};  // grey, 4000 x 4000
  thumbnail.resize(12 + 30, 0);
  // A 16 x 8 JPEG whose frame is made to say 4000 x 4000.
  Image* small = simpletest::patternImage(Grey, 16, 8);
  ASSERT_NE(small, nullptr);
  ASSERT_EQ(writeJfif(small, path("small.jpg").c_str()), 1);
  destroyImage(small);
  Bytes jpeg = readFile(dir_ / "small.jpg");
  for (size_t at = 0; at + 9 < jpeg.size(); ++at)
    if (jpeg[at] == 0xFF && jpeg[at + 1] == 0xC0) {
      jpeg[at + 5] = jpeg[at + 7] = 0x0F;  // height and width, big-endian
      jpeg[at + 6] = jpeg[at + 8] = 0xA0;
      break;
    }
  struct Case {
    const char* what;
    Image* (*reader)(const char*);
    const char* name;
    Bytes file;
    int code;
  } cases[] = {
      {"BMP rows", readBmp, "a.bmp", bmp, ErrBadFormat},
      {"TGA rows", readTga, "a.tga", tga, ErrBadFormat},
      {"TGA run-length packets", readTga, "r.tga", tgaRle, ErrBadFormat},
      {"thumbnail rows", readThumbnail, "a.thm", thumbnail, ErrBadFormat},
      {"JPEG blocks", readJfif, "a.jpg", jpeg, ErrJpegData},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(path(c.name), c.file);
    startsSeen = 0;
    errorCode = 0;
    EXPECT_EQ(c.reader(path(c.name).c_str()), nullptr);
    EXPECT_EQ(errorCode, c.code);
    EXPECT_EQ(startsSeen, 0);
    EXPECT_EQ(scope_->get().xms().handlesInUse(), 0u);
  }
}

}  // namespace
