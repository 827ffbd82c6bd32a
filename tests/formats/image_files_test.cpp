// Load and save dispatch: the reader a name goes to (any case, anywhere in the name, first
// extension of the list wins), the replay writer choice (case-sensitive), the compression
// choice, and loadImage's error box.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "formats/image_files.h"
#include "formats/jfif_writer.h"
#include "formats/tiff_writer.h"
#include "store/image.h"
#include "tests/formats/tiff_fixture.h"
#include "ui/file_selector.h"
#include "ui/message_box.h"

namespace {

using tifftest::MachineFixture;

class ImageFilesTest : public MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    messageBoxesToConsole = true;
  }
  void TearDown() override {
    messageBoxesToConsole = false;
    MachineFixture::TearDown();
  }
  // A small grey image written by our own writers under `name`.
  void writeSample(const std::string& name, bool jpeg) {
    Image* image = createImage(0, 0, 8, 16, Grey);
    ASSERT_NE(image, nullptr);
    for (int r = 0; r < 8; ++r) {
      uint8_t* row = rowPointer(image, r);
      for (int c = 0; c < 16; ++c) row[c] = uint8_t(r * 16 + c);
      markRowsDirty(image);
    }
    ASSERT_EQ(jpeg ? writeJfif(image, path(name).c_str()) : writeTiff(image, path(name).c_str()), 1);
    destroyImage(image);
  }
};

TEST_F(ImageFilesTest, ReaderIsChosenByTheFirstExtensionTheNameContains) {
  writeSample("photo.TIF", false);
  writeSample("a.tif.bak", false);
  writeSample("b.jpg.tif", false);  // both extensions: TIFF comes first
  writeSample("c.tif.jpg", true);   // JPEG bytes, but read as TIFF: refused
  writeSample("d.JpG", true);
  writeSample("notes.txt", false);
  struct Case {
    const char* name;
    bool loads;
    int code;  // errorCode after a failure
  } cases[] = {
      {"photo.TIF", true, 0},   // case is ignored
      {"a.tif.bak", true, 0},   // the extension may sit anywhere
      {"b.jpg.tif", true, 0},   // .tif before .jpg
      {"c.tif.jpg", false, ErrUnsupportedType},  // the TIFF reader sees no "II"
      {"d.JpG", true, 0},
      {"notes.txt", false, ErrNotImageFile},
  };
  for (const Case& c : cases) {
    errorCode = 0;
    Image* image = readImageFile(path(c.name).c_str());
    EXPECT_EQ(image != nullptr, c.loads) << c.name;
    if (image) {
      EXPECT_EQ(image->width, 16) << c.name;
      EXPECT_EQ(image->height, 8) << c.name;
      EXPECT_EQ(image->type, Grey) << c.name;
      destroyImage(image);
    } else {
      EXPECT_EQ(errorCode, c.code) << c.name;
    }
  }
  errorCode = 0;
  EXPECT_EQ(readImageFile(""), nullptr);
  EXPECT_EQ(errorCode, ErrNotImageFile);
}

TEST_F(ImageFilesTest, LoadImageShowsTheErrorAndClearsTheCode) {
  writeSample("good.tif", false);
  struct Case {
    const char* name;
    const char* text;  // the box's last line, or null for no box
  } cases[] = {
      {"good.tif", nullptr},
      {"missing.tif", "Image file not found"},
      {"readme.doc", "Not an image file"},
  };
  for (const Case& c : cases) {
    const std::string p = path(c.name);
    testing::internal::CaptureStderr();
    Image* image = loadImage(p.c_str());
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(errorCode, 0) << c.name;
    if (!c.text) {
      EXPECT_NE(image, nullptr);
      EXPECT_EQ(out, "");
      destroyImage(image);
    } else {
      EXPECT_EQ(image, nullptr);
      EXPECT_NE(out.find("Error loading image: " + p + " / " + c.text), std::string::npos) << out;
    }
  }
  testing::internal::CaptureStderr();
  EXPECT_EQ(loadImage(""), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // an empty path does nothing
}

TEST(ImageFilesDispatch, ReplaySaveFormatIsCaseSensitive) {
  struct Case {
    const char* path;
    int type;
    int format;
  } cases[] = {
      {"out.tif", Colour, SaveTiff},
      {"photo.TIF", Colour, SaveNoFormat},  // the load match ignores case, this one does not
      {"a.bmp", Colour, SaveBmp},
      {"a.bmp", Grey, SaveNoFormat},        // grey images have no BMP writer
      {"a.tga", GreyOverlay, SaveTga},
      {"x.jpg", Grey, SaveJpg},
      {"x.tga.tif", Colour, SaveTiff},      // .tif is tested first
      {"anim.gif", Colour, SaveGifRefused},
      {"icon.ico", ColourOverlay, SaveNoFormat},  // not reachable from a program
      {"", Colour, SaveNoFormat},
  };
  for (const Case& c : cases) EXPECT_EQ(replaySaveFormat(c.path, c.type), c.format) << c.path << " " << c.type;
}

TEST(ImageFilesDispatch, TiffCompressionFollowsTypeAndChoices) {
  struct Case {
    int type, colourChoice, greyChoice;
    int32_t code;
  } cases[] = {
      {Colour, 1, 0, 6},     {Colour, 0, 1, 1},    {Colour, 2, 3, 1}, {Grey, 1, 1, 32773},
      {Grey, 0, 2, 2},       {Grey, 1, 3, 6},      {Grey, 1, 4, 1},   {GreyOverlay, 1, 1, 1},
      {ColourOverlay, 1, 1, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(tiffCompressionFor(c.type, c.colourChoice, c.greyChoice), c.code) << c.type << c.colourChoice << c.greyChoice;
}

TEST(ImageFilesDispatch, SelectorListsMatchTheDispatchTables) {
  int i = 0;
  for (; selectorLoadPatterns[i]; ++i) {
    ASSERT_LT(i, LoadExtensionCount);
    EXPECT_STREQ(selectorLoadPatterns[i], LoadExtensions[i].extension);
  }
  EXPECT_EQ(i, LoadExtensionCount);
  for (i = 0; selectorSavePatterns[i]; ++i) {
    ASSERT_LT(i, SaveFormatCount);
    EXPECT_STREQ(selectorSavePatterns[i], SaveFormats[i].extension);
  }
  EXPECT_EQ(i, SaveFormatCount);
  for (i = 0; selectorPrintPatterns[i]; ++i) EXPECT_STREQ(selectorPrintPatterns[i], PrintFileFormats[i]);
  EXPECT_EQ(i, PrintFileFormatCount);
}

}  // namespace
