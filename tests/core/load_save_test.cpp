// "Load" and "Save" replayed from program lines and the save action of the file selector: the
// image on the board and in the list, the writer chosen by the path, the refusals and the
// overwrite question (batch form: every box on standard error, questions answered No).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/board.h"
#include "core/execute.h"
#include "core/image_list.h"
#include "core/load_save.h"
#include "formats/image_files.h"
#include "formats/tiff_writer.h"
#include "ops/op_context.h"
#include "store/error_code.h"
#include "store/image.h"
#include "tests/display/paint_fixture.h"
#include "ui/file_selector.h"
#include "ui/message_box.h"

namespace {

namespace fs = std::filesystem;

class LoadSaveTest : public painttest::PaintTest {
 protected:
  void SetUp() override {
    boot(1);
    board.rect = boardRectFor(640);
    dir_ = vmtest::testScratchDir("core");
    ASSERT_TRUE(pc::machine().dos().changeDirectory(dir_.string()));
    messageBoxesToConsole = true;
    errorCode = 0;
  }
  void TearDown() override {
    freeAllImages();
    messageBoxesToConsole = false;
  }
  // A current image of the type, 32 x 32, with a gradient.
  Image* makeCurrent(int type) {
    Image* image = createImage(0, 0, 32, 32, type);
    for (int r = 0; r < 32; ++r) {
      uint8_t* row = rowPointer(image, r);
      for (uint32_t i = 0; i < image->rowBytes; ++i) row[i] = uint8_t(r * 8 + i);
      markRowsDirty(image);
    }
    flushImage(image);
    addImage(image, "start.tif");
    return image;
  }
  std::string run(int16_t (*handler)(CommandEntry&, int), const std::string& arg, int16_t* result = nullptr) {
    CommandEntry entry{};
    entry.argText = arg.c_str();
    testing::internal::CaptureStderr();
    int16_t r = handler(entry, SourceReplay);
    if (result) *result = r;
    return testing::internal::GetCapturedStderr();
  }
  fs::path dir_;
};

TEST_F(LoadSaveTest, ReplayedLoadPutsTheImageOnTheBoard) {
  makeCurrent(Colour);
  const std::string file = (dir_ / "scan.tif").string();
  ASSERT_EQ(writeTiff(currentImage, file.c_str()), 1);
  freeAllImages();
  board.scrollX = 16;
  imageModified = true;
  int16_t result = 0;
  EXPECT_EQ(run(loadCommand, file, &result), "");
  EXPECT_EQ(result, BoardRedrawn);
  ASSERT_NE(currentImage, nullptr);
  EXPECT_EQ(imageList[0].image, currentImage);
  EXPECT_STREQ(imageList[0].path, file.c_str());
  EXPECT_EQ(currentImage->x, 16);  // the board's visible origin
  EXPECT_FALSE(imageModified);

  // A file that is not there: the error box, nothing added, still result 4.
  const std::string missing = (dir_ / "nothere.tif").string();
  EXPECT_NE(run(loadCommand, missing, &result).find("Error loading image: " + missing + " / Image file not found"),
            std::string::npos);
  EXPECT_EQ(result, BoardRedrawn);
  EXPECT_EQ(imageCount(), 1);
}

TEST_F(LoadSaveTest, ReplayedSaveChoosesTheWriterByPath) {
  struct Case {
    int type;
    const char* name;
    bool written;
    const char* message;  // part of what the boxes print, or "" for none
  } cases[] = {
      {Colour, "out.tif", true, ""},
      {Colour, "out.bmp", true, ""},
      {Colour, "out.jpg", true, ""},
      {Grey, "grey.tga", true, ""},
      {Colour, "photo.TIF", false, "Save: Image has invalid name : "},  // the save match keeps case
      {Grey, "grey.bmp", false, "Save: Image has invalid name : "},
      {Colour, "anim.gif", false, "Save: Images cannot be saved / in GIF format"},
      {ColourOverlay, "over.tif", false, "Error saving image: "},  // the writer refuses the type
  };
  for (const Case& c : cases) {
    freeAllImages();
    makeCurrent(c.type);
    const std::string file = (dir_ / c.name).string();
    const std::string out = run(saveCommand, file);
    EXPECT_EQ(fs::exists(file), c.written) << c.name;
    if (*c.message)
      EXPECT_NE(out.find(c.message), std::string::npos) << c.name << ": " << out;
    else
      EXPECT_EQ(out.find("Error"), std::string::npos) << c.name << ": " << out;
  }
}

std::string recorded;
void recordLine(const char* line) { recorded += std::string(line) + "\n"; }

TEST_F(LoadSaveTest, SaveActionRefusesAsksAndRecords) {
  std::ofstream(dir_ / "old.tif") << "old";
  struct Case {
    int type;
    int format;
    const char* typed;
    unsigned flags;
    int result;
    const char* file;     // expected to exist afterwards (or null)
    const char* message;  // part of the printed boxes
  } cases[] = {
      {Grey, SaveBmp, "g", 0, 0, nullptr, "Cannot save: greyscale images / in BMP format"},
      {GreyOverlay, SaveTiff, "o", 0, 0, nullptr, "Overlay images: only save under / TGA or ICO formats"},
      {ColourOverlay, SaveJpg, "o", 0, 0, nullptr, "Overlay images"},
      {ColourOverlay, SaveTga, "Over  ", 0, 1, "over.tga", ""},  // lower case, blanks trimmed
      {Colour, SaveJpg, "LONGERTHANTWELVE", 0, 1, "longerthantw.jpg", ""},  // cut to 12
      {Colour, SaveTiff, "old", SelectAskOverwrite, 0, nullptr, "Save: Overwrite existing / file ?"},
      {Colour, SaveTiff, "", 0, 0, nullptr, "Image has invalid name"},
  };
  recordingOn = true;
  programLineHook = recordLine;
  for (const Case& c : cases) {
    freeAllImages();
    makeCurrent(c.type);
    recorded.clear();
    selectedFormat = int16_t(c.format);
    char name[SelectorNameSize];
    std::snprintf(name, sizeof name, "%s", c.typed);
    char path[WorkingPathSize] = "";
    CommandEntry entry{};
    testing::internal::CaptureStderr();
    EXPECT_EQ(saveCallback(entry, nullptr, name, path, c.flags), c.result) << c.typed;
    const std::string out = testing::internal::GetCapturedStderr();
    if (c.file) {
      EXPECT_TRUE(fs::exists(dir_ / c.file)) << c.file;
      EXPECT_EQ(recorded, std::string(" Save ") + path + "\n");
      EXPECT_NE(std::string(path).find(c.file), std::string::npos) << path;
    } else {
      EXPECT_EQ(recorded, "") << c.typed;
    }
    if (*c.message) {
      EXPECT_NE(out.find(c.message), std::string::npos) << out;
    }
  }
  // The refused overwrite left the old file as it was.
  std::ifstream in(dir_ / "old.tif");
  std::string text;
  in >> text;
  EXPECT_EQ(text, "old");
  recordingOn = false;
  programLineHook = nullptr;
}

}  // namespace
