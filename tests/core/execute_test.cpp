// Command execution: the availability refresh, the refusals, the undo copy, the mask box and
// image mask on both sides, recording and the modified mark, with small test handlers.
#include <gtest/gtest.h>

#include <string>

#include "store/error_code.h"
#include "tests/core/core_fixture.h"

namespace coretest {
namespace {

// The test handlers receive just the entry and the source, so what they saw is passed back to the
// tests through these file-level variables. They outlive a test, which is why SetUp puts each one
// back to its starting value.
int handlerCalls = 0;
int lastSource = -1;
// What invertHandler reports to the code that ran it. A test sets this to try another result code;
// the pixels are inverted whatever the value.
int16_t handlerResult = PixelsChanged;

// Inverts every pixel of the current image.
int16_t invertHandler(CommandEntry&, int source) {
  // Counting comes before any pixel work, so a count of 0 proves that a refused command did not
  // reach the handler.
  ++handlerCalls;
  lastSource = source;
  Image* image = currentImage;
  for (int r = 0; r < image->height; ++r) {
    uint8_t* p = rowPointer(image, r);
    // Works on the bytes of a row, so a grey 10 becomes 245 and a second run on the same image
    // brings back 10. The expected values in the tests below rest on this pair.
    for (uint32_t i = 0; i < image->rowBytes; ++i) p[i] = uint8_t(255 - p[i]);
    markRowsDirty(image);
  }
  // The changed rows are flushed before the return, so the caller goes on with an image that has
  // no pending writes from this handler.
  flushImage(image);
  return handlerResult;
}

int recorded = 0;
void countRecording(const CommandEntry&) { ++recorded; }

class ExecuteTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    handlerCalls = 0;
    lastSource = -1;
    handlerResult = PixelsChanged;
    recorded = 0;
  }
  // A command of our own in a fresh table.
  CommandEntry& command(uint16_t menuFlags, uint16_t execFlags, CommandHandler handler = invertHandler) {
    // Emptying the table makes the new command land in row 0, the row that is returned. The
    // reference is into the shared table, so a later call of this helper reuses the same row and a
    // test should hold just one entry at a time.
    commandTable.commandCount = 0;
    registerCommand(handler, "Tester", GroupEnhancing, menuFlags, execFlags);
    return commandTable.rows[0];
  }
  // Runs and returns what the message boxes printed.
  static std::string run(CommandEntry& entry, int button, bool* started = nullptr) {
    // The result goes to a local first because the capture has to be ended on a refusal too; the
    // return statement does that for both outcomes.
    testing::internal::CaptureStderr();
    bool ok = executeCommand(entry, button);
    if (started) *started = ok;
    return testing::internal::GetCapturedStderr();
  }
};

// One setup and the availability expected from it. The mask number is cast straight to maskMode: 0
// is no mask, 1 the mask box and 2 the image mask.
struct AvailabilityCase {
  const char* rule;
  uint16_t menuFlags, execFlags;
  int type;  // 0: no current image
  int images, mask, zoom;
  bool unavailable;
};

TEST_F(ExecuteTest, AvailabilityFollowsFlagsTypesMaskAndZoom) {
  // Most flags come as a pair, one row where the flag bites and one where it does not.
  // NotForColour refuses Colour yet accepts ColourOverlay, so the overlay types need their own
  // flag, NotForOverlay.
  const AvailabilityCase cases[] = {
      {"plain command, no image", 0, 0, 0, 0, 0, 1, false},
      {"NeedsImage without an image", NeedsImage, 0, 0, 0, 0, 1, true},
      {"NeedsImage with one", NeedsImage, 0, Grey, 1, 0, 1, false},
      {"NeedsSecondImage with one image", NeedsSecondImage, 0, Grey, 1, 0, 1, true},
      {"NeedsSecondImage with two", NeedsSecondImage, 0, Grey, 2, 0, 1, false},
      {"NotForOverlay on GreyOverlay", NotForOverlay, 0, GreyOverlay, 1, 0, 1, true},
      {"NotForOverlay on ColourOverlay", NotForOverlay, 0, ColourOverlay, 1, 0, 1, true},
      {"NotForOverlay on Grey", NotForOverlay, 0, Grey, 1, 0, 1, false},
      {"NotForColour on Colour", 0, NotForColour, Colour, 1, 0, 1, true},
      {"NotForColour on ColourOverlay", 0, NotForColour, ColourOverlay, 1, 0, 1, false},
      {"NotForGrey on Grey", 0, NotForGrey, Grey, 1, 0, 1, true},
      {"FFT without AllowsFFT", 0, 0, FFT, 1, 0, 1, true},
      {"FFT with AllowsFFT", 0, AllowsFFT, FFT, 1, 0, 1, false},
      {"NotWithMask with the mask box", 0, NotWithMask, Grey, 1, 1, 1, true},
      {"NotWithMask without a mask", 0, NotWithMask, Grey, 1, 0, 1, false},
      {"OwnDialog with the image mask", 0, OwnDialog, Grey, 1, 2, 1, true},
      {"OwnDialog with the mask box", 0, OwnDialog, Grey, 1, 1, 1, false},
      {"ZoomOneOnly at zoom 2", 0, ZoomOneOnly, Grey, 1, 0, 2, true},
      {"ZoomOneOnly at zoom 1", 0, ZoomOneOnly, Grey, 1, 0, 1, false},
  };
  for (const AvailabilityCase& c : cases) {
    // The image counts in the table are exact, so the images of the previous case have to go
    // first.
    freeAllImages();
    for (int i = 0; i < c.images; ++i) addImage(createImage(0, 0, 4, 4, c.type), "x");
    maskMode = int16_t(c.mask);
    board.zoom = int16_t(c.zoom);
    CommandEntry& row = command(c.menuFlags, c.execFlags);
    row.execFlags |= Unavailable;  // stale state is cleared first
    refreshAvailability();
    // The bit was set by hand above, so a row that expects the command to be available passes only
    // if the refresh took the bit away.
    EXPECT_EQ((row.execFlags & Unavailable) != 0, c.unavailable) << c.rule;
  }
  maskMode = MaskOff;
}

TEST_F(ExecuteTest, RefusalsAreSilentForMissingThingsAndTitledForTypes) {
  struct {
    const char* rule;
    uint16_t menuFlags, execFlags;
    int type;
    bool nullHandler;
    const char* message;  // null: silent
  } cases[] = {
      {"null handler", 0, 0, Grey, true, nullptr},
      {"NeedsImage without one", NeedsImage, 0, 0, false, nullptr},
      {"NotForColour on Colour", NeedsImage, NotForColour, Colour, false, "Tester: Not available for a / colour image"},
      {"NotForGrey on Grey", NeedsImage, NotForGrey, Grey, false, "Tester: Not available for a / greyscale image"},
  };
  for (auto& c : cases) {
    freeAllImages();
    // Type 0 leaves the list empty. The null handler row does get a grey image, so its refusal
    // can't come from a missing image.
    if (c.type) list({createImage(0, 0, 4, 4, c.type)});
    CommandEntry& row = command(c.menuFlags, c.execFlags, c.nullHandler ? nullptr : invertHandler);
    // Starts as the opposite of the expected answer, so the false checked below must have come
    // from executeCommand.
    bool started = true;
    std::string printed = run(row, SourceLeft, &started);
    EXPECT_FALSE(started) << c.rule;
    EXPECT_EQ(handlerCalls, 0) << c.rule;
    if (c.message)
      EXPECT_NE(printed.find(c.message), std::string::npos) << c.rule << ": " << printed;
    else
      EXPECT_EQ(printed, "") << c.rule;
  }
}

TEST_F(ExecuteTest, RightClickWithoutDialogRunsLikeALeftClickWithSourceTwo) {
  list({grey(0, 0, 8, 8, 10)});
  CommandEntry& row = command(NeedsImage, 0);
  bool dialogOpened = false;
  // A lambda without captures can still reach a static, so the hook reports through this pointer.
  // It points at a local of this test, and the hook is replaced further down before that local
  // goes away.
  static bool* opened;
  opened = &dialogOpened;
  runDialogHook = [](CommandEntry&) { return *opened = true; };
  runCommand(row, SourceRight);
  EXPECT_FALSE(dialogOpened);
  EXPECT_EQ(handlerCalls, 1);
  EXPECT_EQ(lastSource, SourceRight);

  // With a dialog that is cancelled nothing runs.
  row.menuFlags |= HasDialog;
  // Returning false stands for a cancelled dialog. The call count stays at the 1 left by the first
  // run, and this hook also serves the left click below.
  runDialogHook = [](CommandEntry&) { return false; };
  runCommand(row, SourceRight);
  EXPECT_EQ(handlerCalls, 1);
  // DialogFirst asks before a left click too.
  row.execFlags |= DialogFirst;
  runCommand(row, SourceLeft);
  EXPECT_EQ(handlerCalls, 1);
}

TEST_F(ExecuteTest, UndoCopyIsTakenOnlyWithUndoOnAndAlwaysReplacesTheOldOne) {
  // The position 3, 4 is not zero, so the checks below can tell that the undo copy carries the
  // place of the image as well as its pixels.
  Image* image = grey(3, 4, 8, 8, 10);
  list({image});
  CommandEntry& row = command(NeedsImage, 0);
  // UndoIsDropped is set beforehand to show that taking a new copy clears it.
  optionFlags = UndoOn | UndoIsDropped;
  run(row, SourceLeft);
  ASSERT_NE(undoImage, nullptr);
  EXPECT_EQ(at(undoImage, 2, 2), 10) << "the copy holds the pixels from before";
  EXPECT_EQ(undoImage->x, 3);
  EXPECT_EQ(undoImage->y, 4);
  EXPECT_EQ(at(currentImage, 2, 2), 245);
  EXPECT_EQ(optionFlags & UndoIsDropped, 0);

  optionFlags = 0;  // undo off: the old copy still goes
  run(row, SourceLeft);
  EXPECT_EQ(undoImage, nullptr);

  optionFlags = UndoOn;
  run(row, SourceLeft);
  Image* kept = undoImage;
  row.execFlags |= NoUndoCopy;
  run(row, SourceLeft);
  EXPECT_EQ(undoImage, kept) << "NoUndoCopy leaves the undo image alone";
}

TEST_F(ExecuteTest, MaskBoxConfinesTheCommandToEitherSide) {
  struct {
    const char* rule;
    int outside;
    int zoom;
    uint8_t inBox, outOfBox;
  } cases[] = {
      {"inside: only the box changes", 0, 1, 245, 10},
      {"outside: everything but the box", 1, 1, 10, 245},
      {"inside at zoom 2: the box is converted to image pixels", 0, 2, 245, 10},
  };
  for (auto& c : cases) {
    freeAllImages();
    // The handler inverts the whole of currentImage and knows nothing of masks, so any pixel still
    // at 10 afterwards was kept by executeCommand.
    Image* image = grey(0, 0, 64, 64, 10);
    list({image});
    // The box is given in window coordinates. At zoom 1 it is rect(128, 61, 16, 16). At zoom 2 it
    // is rect(120, 53, 8, 8), and (120 - 112) * 2 = 16 with a size of 8 * 2 = 16 leads back to
    // image pixels 16 to 31.
    board.zoom = int16_t(c.zoom);
    // Image pixels 16..31 in both directions.
    maskBox = rect(112 + 16 / c.zoom, 45 + 16 / c.zoom, 16 / c.zoom, 16 / c.zoom);
    maskMode = MaskBoxMode;
    maskOutside = int16_t(c.outside);
    CommandEntry& row = command(NeedsImage, 0);
    bool started = false;
    run(row, SourceLeft, &started);
    EXPECT_TRUE(started) << c.rule;
    EXPECT_EQ(currentImage, image) << c.rule << ": the full image is current again";
    EXPECT_EQ(imageList[0].image, image) << c.rule;
    EXPECT_EQ(at(image, 20, 20), c.inBox) << c.rule;
    // 16 and 31 are the first and last pixels of the box and 32 is the first one past it, so a box
    // that is off by one pixel fails here or on the next line.
    EXPECT_EQ(at(image, 16, 31), c.inBox) << c.rule << ": box corner";
    EXPECT_EQ(at(image, 32, 20), c.outOfBox) << c.rule;
    EXPECT_EQ(at(image, 2, 2), c.outOfBox) << c.rule;
  }
  maskMode = MaskOff;
}

TEST_F(ExecuteTest, MaskBoxOffTheImageSkipsTheCommandWithTheReason) {
  Image* image = grey(0, 0, 32, 32, 10);
  list({image});
  undoImage = grey(0, 0, 4, 4, 1);
  Image* previousUndo = undoImage;
  // Column 400 - 112 = 288 lies far beyond the 32 columns of the image, so box and image share no
  // pixel.
  maskBox = rect(400, 300, 20, 20);
  maskMode = MaskBoxMode;
  CommandEntry& row = command(NeedsImage, 0);
  bool started = true;
  std::string printed = run(row, SourceLeft, &started);
  EXPECT_FALSE(started);
  EXPECT_EQ(handlerCalls, 0);
  EXPECT_NE(printed.find("Tester: Mask is not on image"), std::string::npos) << printed;
  // The skip is told to the user in a message but leaves no error code behind.
  EXPECT_EQ(errorCode, 0);
  EXPECT_EQ(undoImage, previousUndo) << "the undo image from before is kept";
  EXPECT_EQ(at(image, 5, 5), 10);

  row.execFlags |= IgnoresMask;  // a command that ignores the mask runs on the whole image
  run(row, SourceLeft, &started);
  EXPECT_TRUE(started);
  EXPECT_EQ(at(image, 5, 5), 245);
  maskMode = MaskOff;
}

TEST_F(ExecuteTest, ImageMaskBlendsTheResultThroughItsWeights) {
  struct {
    // With a weight of 128 both sides count half: (500 + 12250) / 100 gives 127 in integer
    // arithmetic, the same for inside and outside.
    const char* rule;
    int outside;
    uint8_t full, half, none;  // where the mask is 255, 128 and 0
  } cases[] = {
      {"inside", 0, 245, uint8_t((50 * 10 + 50 * 245) / 100), 10},
      {"outside", 1, 10, uint8_t((50 * 245 + 50 * 10) / 100), 245},
  };
  for (auto& c : cases) {
    freeAllImages();
    Image* image = grey(0, 0, 40, 10, 10);
    list({image});
    // The mask lies over columns 10..39: 255 for its first ten columns, then 128, then 0.
    Image* mask = grey(10, 0, 30, 10, 0);
    // The mask starts at image column 10, so image columns 12, 25 and 35 checked below are mask
    // columns 2, 15 and 25, with the weights 255, 128 and 0.
    for (int r = 0; r < 10; ++r) {
      uint8_t* p = rowPointer(mask, r);
      for (int k = 0; k < 30; ++k) p[k] = k < 10 ? 255 : k < 20 ? 128 : 0;
      markRowsDirty(mask);
    }
    flushImage(mask);
    maskImage = mask;
    maskMode = MaskImageMode;
    maskOutside = int16_t(c.outside);
    CommandEntry& row = command(NeedsImage, 0);
    bool started = false;
    std::string printed = run(row, SourceLeft, &started);
    EXPECT_TRUE(started) << c.rule;
    EXPECT_EQ(printed, "") << c.rule;
    EXPECT_EQ(currentImage, image) << c.rule;
    EXPECT_EQ(at(image, 12, 5), c.full) << c.rule;
    EXPECT_EQ(at(image, 25, 5), c.half) << c.rule;
    EXPECT_EQ(at(image, 35, 5), c.none) << c.rule;
    // A pixel beside the mask counts like one with weight 0: it keeps its 10 for inside and takes
    // the full result, 245, for outside.
    EXPECT_EQ(at(image, 3, 5), c.outside ? 245 : 10) << c.rule << ": not under the mask at all";
    // The test destroys the mask itself, so the global pointer and the mode are cleared first and
    // nothing is left pointing at freed memory.
    maskImage = nullptr;
    maskMode = MaskOff;
    destroyImage(mask);
  }
}

TEST_F(ExecuteTest, RecordingAppendsEvenWhenTheHandlerFails) {
  list({grey(0, 0, 8, 8, 10)});
  recordingOn = true;
  recordCommandHook = countRecording;
  CommandEntry& row = command(NeedsImage, 0);
  // The handler still runs and inverts but reports no change, and the command is recorded all the
  // same. NotRecorded then keeps the count at 1.
  handlerResult = NothingChanged;
  run(row, SourceLeft);
  EXPECT_EQ(recorded, 1);
  row.execFlags |= NotRecorded;
  run(row, SourceLeft);
  EXPECT_EQ(recorded, 1);
}

TEST_F(ExecuteTest, ResultDecidesTheModifiedMark) {
  const struct {
    int16_t result;
    bool modified;
  } cases[] = {{NothingChanged, false}, {PixelsChanged, true}, {SizeChanged, true}, {BoardRedrawn, false},
               {InvalidParameter, false}};
  for (auto& c : cases) {
    freeAllImages();
    list({grey(0, 0, 8, 8, 10)});
    // Cleared for each case, so a true afterwards belongs to this run and not to the case before
    // it.
    imageModified = false;
    handlerResult = c.result;
    CommandEntry& row = command(NeedsImage, 0);
    run(row, SourceLeft);
    EXPECT_EQ(imageModified, c.modified) << c.result;
  }
}

TEST_F(ExecuteTest, HandlerThatReplacesTheImageLeavesTheListConsistent) {
  // Static so that the lambda, which captures nothing, can hand the new image to the checks.
  static Image* replacement;
  list({grey(0, 0, 8, 8, 10), grey(20, 0, 8, 8, 0)});
  CommandEntry& row = command(NeedsImage, 0, [](CommandEntry&, int) -> int16_t {
    // The new image is made first because it takes its position from the old one. Once the old one
    // is destroyed, the list entry must be given the new pointer by executeCommand, which the
    // first check after the run confirms.
    Image* bigger = createImage(currentImage->x, currentImage->y, 16, 16, Grey);
    destroyImage(currentImage);
    currentImage = replacement = bigger;
    return SizeChanged;
  });
  run(row, SourceLeft);
  EXPECT_EQ(imageList[0].image, replacement);
  // The entry keeps its path and the second image stays listed: the image is swapped inside its
  // entry, not removed and added again.
  EXPECT_STREQ(imageList[0].path, "a");
  EXPECT_EQ(imageCount(), 2);
}

TEST_F(ExecuteTest, GeneratedNamesAndTheRoomCheck) {
  char name[ImagePathSize];
  // The expected name is built from the counter as it stands, so the test does not depend on names
  // generated earlier. A counter of 7 gives copy007.
  const uint16_t before = nameCounters[PrefixCopy];
  ASSERT_TRUE(generateName(PrefixCopy, name));
  char expected[16];
  std::snprintf(expected, sizeof expected, "copy%3.3u", unsigned(before));
  EXPECT_STREQ(name, expected);
  EXPECT_EQ(nameCounters[PrefixCopy], before + 1);
  // NamePrefixCount is one past the last prefix and must be refused rather than used as an index.
  EXPECT_FALSE(generateName(NamePrefixCount, name));
  EXPECT_TRUE(isGeneratedName("magta007"));
  EXPECT_FALSE(isGeneratedName("copy"));         // the prefix alone is no generated name
  EXPECT_FALSE(isGeneratedName("scan_01.tif"));  // nor a file that begins like one
  EXPECT_FALSE(isGeneratedName("C:\\PICS\\COPY.TIF"));

  for (int i = 0; i < MaxImages; ++i) addImage(createImage(0, 0, 2, 2, Grey), "x");
  EXPECT_EQ(imageCount(), MaxImages);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(roomForImage());
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Full: No room for / any more images"), std::string::npos);
  Image* extra = createImage(0, 0, 2, 2, Grey);
  // The refused image is already destroyed when the call returns, so extra must not be used or
  // freed after this.
  EXPECT_FALSE(addAndShowImage(extra, PrefixCopy)) << "a full list refuses (and destroys) the image";
  EXPECT_EQ(imageCount(), MaxImages);

  // Dropping one image from the full list makes the first entry current and opens a place again.
  dropCurrentImage();
  EXPECT_EQ(imageCount(), MaxImages - 1);
  EXPECT_EQ(currentImage, imageList[0].image);
  EXPECT_TRUE(roomForImage());
}

}  // namespace
}  // namespace coretest
