// "Images": the lines of the list the chooser shows, and the refusal without images.
#include <gtest/gtest.h>

#include <cstdio>

#include <string>
#include <vector>

#include "core/image_list.h"
#include "core/images_command.h"
#include "ops/op_context.h"
#include "store/image.h"
#include "tests/core/core_fixture.h"
#include "ui/message_box.h"
#include "ui/text_list.h"

namespace {

using ImagesTest = coretest::CoreTest;

TEST_F(ImagesTest, OneLinePerImageBetweenTheHeaderAndABlankLine) {
  addImage(createImage(0, 0, 100, 200, Colour), "C:\\PICS\\PHOTO.JPG");
  addImage(createImage(0, 0, 10, 10, GreyOverlay), "copy001");
  TextList* list = buildImagesList();
  ASSERT_NE(list, nullptr);
  std::vector<std::string> lines;
  for (bool more = firstLine(list); more; more = nextLine(list)) {
    char text[200] = {};
    readLine(list, text, 199, 0, ReadTerminate);
    lines.push_back(text);
  }
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "No. Type   Where  (H)  Size  Full pathname");
  EXPECT_EQ(lines[1], "");
  // Entry 0 is the current image; 10 x 10 x 2 bytes is 0 KB + 1, 200 x 100 x 3 is 58 KB + 1.
  const std::string where0 = std::string((imageList[0].image->storage & InXms) ? "XMS" : "TMP");
  char expect0[100], expect1[100];
  std::snprintf(expect0, sizeof expect0, "00 Grey(O)   %s %4u     1K copy001", where0.c_str(),
                unsigned(imageList[0].image->handle));
  std::snprintf(expect1, sizeof expect1, "01 Colour    %s %4u    59K C:\\PICS\\PHOTO.JPG", where0.c_str(),
                unsigned(imageList[1].image->handle));
  EXPECT_EQ(lines[2], expect0);
  EXPECT_EQ(lines[3], expect1);
  EXPECT_EQ(lines[4], "");
  destroyTextList(list);
}

TEST_F(ImagesTest, NoImagesLoaded) {
  testing::internal::CaptureStderr();
  CommandEntry entry;
  EXPECT_EQ(imagesCommand(entry, SourceLeft), NothingChanged);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Images: No images / loaded\n");
}

}  // namespace
