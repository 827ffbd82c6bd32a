// "Undo", "Restart", "Copy", "Drop" and "Quit" run through command execution on a headless board,
// with every message box on standard error.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/file_commands.h"
#include "core/startup.h"
#include "ops/framework.h"
#include "platform/dos_files.h"
#include "platform/machine.h"
#include "tests/core/core_fixture.h"
#include "tests/scratch_dir.h"

namespace coretest {
namespace {

namespace fs = std::filesystem;

class FileCommandsTest : public CoreTest {
 protected:
  // Runs the command as a click with `button` would (parameter 1 first set when given); what
  // the message boxes said.
  static std::string run(const char* name, int button, int param1 = INT_MIN) {
    CommandEntry* entry = findCommand(name);
    EXPECT_NE(entry, nullptr) << name;
    if (!entry) return {};
    if (param1 != INT_MIN) entry->params[0] = int16_t(param1);
    testing::internal::CaptureStderr();
    executeCommand(*entry, button);
    return testing::internal::GetCapturedStderr();
  }
  static Image* colour(int x, int y, int width, int height, uint8_t r, uint8_t g, uint8_t b) {
    Image* image = createImage(x, y, height, width, Colour);
    const uint8_t pixel[3] = {r, g, b};
    EXPECT_TRUE(image && fillImage(image, pixel));
    return image;
  }
  static std::string rgb(Image* image, int x, int y) {
    const uint8_t* p = rowPointer(image, y) + 3 * x;
    std::string s = std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]);
    flushImage(image);
    return s;
  }
};

TEST_F(FileCommandsTest, UndoWithoutAnUndoImageSaysWhy) {
  struct Case {
    bool undoOn;
    int button;
    const char* said;
  } cases[] = {
      {true, SourceLeft, "Undo: There is no / undo image\n"},
      {false, SourceLeft, "Undo: Undo mode is / off\n"},
      {true, SourceRight, ""},  // the dialog ran and did its work
  };
  for (const Case& c : cases) {
    list({grey(0, 0, 8, 8, 10)});
    optionFlags = c.undoOn ? UndoOn : 0;
    EXPECT_EQ(run("Undo", c.button), c.said) << c.undoOn << " " << c.button;
    freeAllImages();
  }
}

TEST_F(FileCommandsTest, UndoSwapsBackAndForthAndANewImageEndsIt) {
  list({grey(30, 40, 8, 8, 10)});
  EXPECT_EQ(run("Negative", SourceLeft), "");
  EXPECT_EQ(at(currentImage, 3, 3), 245);
  for (int expected : {10, 245, 10}) {
    EXPECT_EQ(run("Undo", SourceLeft), "");
    EXPECT_EQ(at(currentImage, 3, 3), expected);
    EXPECT_EQ(imageList[0].image, currentImage);
    EXPECT_EQ(currentImage->x, 30);
    EXPECT_EQ(currentImage->y, 40);
    EXPECT_EQ(imageCount(), 1);
  }
  addImage(grey(0, 0, 4, 4, 1), "new.tif");
  EXPECT_EQ(run("Undo", SourceLeft), "Undo: There is no / undo image\n");
  // With undo off every command still ends the previous undo image.
  EXPECT_EQ(run("Negative", SourceLeft), "");
  optionFlags = 0;
  EXPECT_EQ(run("Negative", SourceLeft), "");
  EXPECT_EQ(run("Undo", SourceLeft), "Undo: Undo mode is / off\n");
}

TEST_F(FileCommandsTest, UndoBringsADroppedImageBackUnderItsOwnName) {
  list({grey(0, 0, 8, 8, 1), grey(20, 0, 8, 8, 2)});
  EXPECT_EQ(run("Drop", SourceLeft), "");
  EXPECT_EQ(imageCount(), 1);
  EXPECT_EQ(at(currentImage, 0, 0), 2);
  EXPECT_TRUE(optionFlags & UndoIsDropped);
  EXPECT_EQ(run("Undo", SourceLeft), "");
  ASSERT_EQ(imageCount(), 2);
  EXPECT_EQ(at(currentImage, 0, 0), 1);
  EXPECT_STREQ(imageList[0].path, "a");
  EXPECT_STREQ(imageList[1].path, "b");
  EXPECT_FALSE(optionFlags & UndoIsDropped);
  EXPECT_EQ(undoImage, nullptr);
  // A dropped image with undo off is gone.
  optionFlags = 0;
  EXPECT_EQ(run("Drop", SourceLeft), "");
  EXPECT_EQ(run("Undo", SourceLeft), "Undo: Undo mode is / off\n");
  EXPECT_EQ(imageCount(), 1);
}

TEST_F(FileCommandsTest, DropInItsThreeForms) {
  struct Case {
    const char* form;
    int button, param1;
    int left;          // images left
    int current;       // the current image's value, -1 none
    bool undoLeft;
  } cases[] = {
      {"right, parameter 1: everything and the undo image", SourceRight, 1, 0, -1, false},
      {"right, parameter 2: all but the current image", SourceRight, 2, 1, 1, true},
      {"left: the current image", SourceLeft, 1, 2, 2, true},
      {"right, another parameter: the current image", SourceRight, 0, 2, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.form);
    list({grey(0, 0, 8, 8, 1), grey(20, 0, 8, 8, 2), grey(40, 0, 8, 8, 3)});
    optionFlags = UndoOn;
    EXPECT_EQ(run("Drop", c.button, c.param1), "");
    EXPECT_EQ(imageCount(), c.left);
    EXPECT_EQ(imageList[0].image, currentImage);
    if (c.current < 0)
      EXPECT_EQ(currentImage, nullptr);
    else
      EXPECT_EQ(at(currentImage, 0, 0), c.current);
    EXPECT_EQ(undoImage != nullptr, c.undoLeft);
    freeAllImages();
    destroyUndoImage();
  }
}

TEST_F(FileCommandsTest, CopiesKeepTheNameAndStopAtAFullList) {
  list({grey(0, 0, 8, 8, 9, true)});
  std::snprintf(imageList[0].path, ImagePathSize, "C:\\PICS\\CAT.TIF");
  EXPECT_EQ(run("Copy", SourceLeft, 5), "") << "the left button makes one copy";
  EXPECT_EQ(imageCount(), 2);
  // Five wanted with room for three: three copies and the message once.
  while (imageCount() < MaxImages - 3) addImage(grey(0, 0, 1, 1, 0), "filler");
  bringToFront(findImageEntry(imageList[imageCount() - 1].image));
  EXPECT_EQ(run("Copy", SourceRight, 5), "Full: No room for / any more images\n");
  EXPECT_EQ(imageCount(), MaxImages);
  for (int i = 0; i < 3; ++i) {
    EXPECT_STREQ(imageList[i].path, "C:\\PICS\\CAT.TIF");
    EXPECT_EQ(at(imageList[i].image, 5, 2), 5);
    EXPECT_NE(imageList[i].image, imageList[3].image);
  }
  // The 65th image is refused.
  EXPECT_EQ(run("Copy", SourceLeft), "Full: No room for / any more images\n");
  EXPECT_EQ(imageCount(), MaxImages);
}

// Out of memory, Copy ends with the copies it could make, without a box; only when not even
// one could be made does it say why.
TEST_F(FileCommandsTest, CopyOutOfMemoryKeepsTheCopiesMadeSoFar) {
  list({grey(0, 0, 700, 700, 9)});
  // Extended memory full and no temporary disk space: then room for one megabyte.
  pc::machine().dos().setFreeSpaceLimit(2, 0);  // C: holds the host root and the temporary files
  std::vector<Image*> fillers, crumbs;
  for (Image* f; fillers.size() < 200 && (f = createImage(0, 0, 1024, 1024, Grey));) fillers.push_back(f);
  ASSERT_FALSE(fillers.empty());
  ASSERT_LT(fillers.size(), 200u) << "memory ran out";
  for (Image* f; crumbs.size() < 64 && (f = createImage(0, 0, 64, 1024, Grey));) crumbs.push_back(f);
  destroyImage(fillers.back());
  fillers.pop_back();
  EXPECT_EQ(run("Copy", SourceRight, 5), "");
  EXPECT_EQ(imageCount(), 3) << "two copies of 490 KB fit in the megabyte";
  EXPECT_EQ(run("Copy", SourceRight, 5), "Copy: No memory for / the copy\n");
  EXPECT_EQ(imageCount(), 3);
  for (Image* f : fillers) destroyImage(f);
  for (Image* f : crumbs) destroyImage(f);
  pc::machine().dos().setFreeSpaceLimit(2, ~0u);
}

TEST_F(FileCommandsTest, CopyUnderTheMaskBoxShowsEverythingVisibleThere) {
  // A grey image behind a colour one; the box covers parts of both and empty board.
  list({colour(50, 50, 100, 100, 200, 10, 30), grey(0, 0, 100, 100, 50)});
  maskMode = MaskBoxMode;
  maskBox = rect(board.rect.x + 40, board.rect.y + 90, 20, 20);  // board (40, 90) to (60, 110)
  const uint16_t nameBefore = nameCounters[PrefixCopy];
  EXPECT_EQ(run("Copy", SourceLeft), "");
  ASSERT_EQ(imageCount(), 3);
  Image* copy = currentImage;
  EXPECT_EQ(copy->type, Colour) << "the grey picture went up to the colour type";
  EXPECT_EQ(copy->width, 20);
  EXPECT_EQ(copy->height, 20);
  struct Probe {
    int x, y;
    const char* value;
  } probes[] = {
      {0, 0, "50,50,50"},      // the grey image only
      {15, 5, "200,10,30"},    // the colour image in front of it
      {15, 15, "200,10,30"},   // the colour image alone
      {5, 15, "0,0,0"},        // neither: the black start
  };
  for (const Probe& p : probes) EXPECT_EQ(rgb(copy, p.x, p.y), p.value) << p.x << "," << p.y;
  char name[16];
  std::snprintf(name, sizeof name, "copy%03u", unsigned(nameBefore));
  EXPECT_STREQ(imageList[0].path, name);
}

TEST_F(FileCommandsTest, CopyThroughTheImageMaskInsideAndOutside) {
  struct Case {
    int outside;
    int full, half, none, beyond;  // under mask 255, 128, 0, and where the mask does not reach
  } cases[] = {
      {0, 200, 100, 0, 0},      // the masked part on black
      {1, 0, 100, 200, 200},    // the masked part blacked out
  };
  for (const Case& c : cases) {
    list({grey(0, 0, 40, 10, 200)});
    Image* mask = createImage(0, 0, 10, 30, Grey);
    for (int r = 0; r < 10; ++r) {
      uint8_t* p = rowPointer(mask, r);
      for (int x = 0; x < 30; ++x) p[x] = x < 10 ? 255 : x < 20 ? 128 : 0;
      markRowsDirty(mask);
    }
    flushImage(mask);
    maskImage = mask;
    maskMode = MaskImageMode;
    maskOutside = int16_t(c.outside);
    EXPECT_EQ(run("Copy", SourceLeft), "");
    ASSERT_EQ(imageCount(), 2);
    EXPECT_EQ(at(currentImage, 5, 5), c.full) << c.outside;
    EXPECT_EQ(at(currentImage, 15, 5), c.half) << c.outside;
    EXPECT_EQ(at(currentImage, 25, 5), c.none) << c.outside;
    EXPECT_EQ(at(currentImage, 35, 5), c.beyond) << c.outside;
    EXPECT_EQ(at(imageList[1].image, 5, 5), 200) << "the original stays";
    freeAllImages();
    maskMode = MaskOff;
    destroyImage(maskImage);
    maskImage = nullptr;
  }
}

TEST_F(FileCommandsTest, RestartReloadsFromDiskOrSaysWhyNot) {
  const fs::path dir = vmtest::testScratchDir("restart");
  const std::string file = (dir / "grey.tif").string();
  ASSERT_EQ(std::system(("/usr/bin/python3 -c \"from PIL import Image; Image.new('L', (30, 20), 77).save('" + file +
                         "')\"").c_str()),
            0);
  struct Case {
    const char* name;
    const char* said;
  } refusals[] = {
      {"", "Restart: Image has / no name\n"},
      {"copy003", "Restart: Image was not / loaded from disk\n"},
      {"scan001", "Restart: Image was not / loaded from disk\n"},
  };
  for (const Case& c : refusals) {
    list({grey(0, 0, 8, 8, 5)});
    std::snprintf(imageList[0].path, ImagePathSize, "%s", c.name);
    EXPECT_EQ(run("Restart", SourceLeft), c.said);
    EXPECT_EQ(at(currentImage, 0, 0), 5);
    freeAllImages();
  }

  list({grey(48, 32, 8, 8, 5), grey(0, 0, 4, 4, 1)});
  std::snprintf(imageList[0].path, ImagePathSize, "%s", file.c_str());
  imageModified = true;
  EXPECT_EQ(run("Restart", SourceLeft), "");
  ASSERT_EQ(imageCount(), 2);
  EXPECT_EQ(currentImage->width, 30);
  EXPECT_EQ(at(currentImage, 10, 10), 77);
  EXPECT_EQ(currentImage->x, 48);
  EXPECT_EQ(currentImage->y, 32);
  EXPECT_FALSE(imageModified);

  // The file is gone: the image on the board stays as it is.
  fs::remove(file);
  Image* before = currentImage;
  const std::string said = run("Restart", SourceLeft);
  EXPECT_EQ(said.rfind("Error loading image: " + file + " / ", 0), 0u) << said;
  EXPECT_EQ(currentImage, before);
  EXPECT_EQ(at(currentImage, 10, 10), 77);
  EXPECT_EQ(imageCount(), 2);
}

TEST_F(FileCommandsTest, QuitAsksFirstAndTearsDownWithTheConfiguration) {
  const fs::path dir = vmtest::testScratchDir("quit");
  programPath = (dir / "vm").string();
  list({grey(0, 0, 8, 8, 1), grey(20, 0, 8, 8, 2)});
  // Standard error answers every question No.
  EXPECT_EQ(run("Quit", SourceLeft), "Quit: Are you sure / you want to quit ?\n");
  EXPECT_EQ(imageCount(), 2);
  EXPECT_FALSE(fs::exists(programPath + ".cnf"));

  EXPECT_EQ(run("Negative", SourceLeft), "");
  ASSERT_NE(undoImage, nullptr);
  maskMode = MaskBoxMode;
  maskBox = rect(200, 100, 50, 60);
  imageModified = true;
  tearDownProgram();
  EXPECT_EQ(imageCount(), 0);
  EXPECT_EQ(currentImage, nullptr);
  EXPECT_EQ(undoImage, nullptr);
  EXPECT_EQ(maskMode, MaskOff);
  EXPECT_FALSE(imageModified);
  EXPECT_FALSE(desktop.built);
  std::ifstream in(programPath + ".cnf");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("mask-box 200 100 50 60\r\n"), std::string::npos) << "the box on at Quit is remembered";
  programPath.clear();
}

}  // namespace
}  // namespace coretest
