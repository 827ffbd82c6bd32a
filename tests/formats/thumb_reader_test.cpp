// The thumbnail reader: the three pixel sizes from hand-made files, and damaged files.
#include "formats/thumbnail_reader.h"

#include "bmp_fixture.h"
#include "platform/xms.h"

namespace {

using namespace tifftest;

// The 12-byte header (offsets 0, 6 and 8 are not examined), then the rows.
Bytes thumbnail(uint16_t width, uint16_t height, uint16_t bytes, const Bytes& rows) {
  Bytes b = {0xAA, 0xAA, uint8_t(width), uint8_t(width >> 8), uint8_t(height), uint8_t(height >> 8),
             0xBB, 0xBB, 0xCC, 0xCC, uint8_t(bytes), uint8_t(bytes >> 8)};
  for (uint8_t v : rows) b.push_back(v);
  return b;
}

class ThumbTest : public MachineFixture {};

TEST_F(ThumbTest, PixelSizesLoad) {
  struct Case { const char* what; Bytes file; int type; Bytes expected; } cases[] = {
      {"grey, rows top-down without fill bytes", thumbnail(3, 2, 1, {1, 2, 3, 4, 5, 6}), Grey, {1, 2, 3, 4, 5, 6}},
      {"RGB", thumbnail(1, 2, 3, {9, 8, 7, 6, 5, 4}), Colour, {9, 8, 7, 6, 5, 4}},
      // Red in bits 0-4, green 5-9, blue 10-14; each times 8.
      {"fifteen-bit colour", thumbnail(3, 1, 2, {0x1F, 0x00, 0xE0, 0x03, 0x00, 0x7C}), Colour,
       {248, 0, 0, 0, 248, 0, 0, 0, 248}},
      {"fifteen-bit, mixed and with bit 15 set", thumbnail(1, 1, 2, {0x21, 0x84}), Colour, {8, 8, 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(dir_ / "t.thm", c.file);
    errorCode = 0;
    Image* image = readThumbnail(path("t.thm").c_str());
    ASSERT_NE(image, nullptr) << errorCode;
    EXPECT_EQ(image->type, c.type);
    EXPECT_EQ(pixelsOf(image), c.expected);
    destroyImage(image);
  }
}

TEST_F(ThumbTest, DamagedFilesGiveBadFormat) {
  struct Case { const char* what; Bytes file; } cases[] = {
      {"short header", Bytes(11, 1)},
      {"rows cut short", thumbnail(4, 4, 3, Bytes(40, 0))},
      {"four bytes a pixel", thumbnail(2, 2, 4, Bytes(16, 0))},
      {"no bytes a pixel", thumbnail(2, 2, 0, {})},
      {"height 0", thumbnail(2, 0, 1, {})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(dir_ / "bad.thm", c.file);
    errorCode = 0;
    Image* image = readThumbnail(path("bad.thm").c_str());
    EXPECT_EQ(image, nullptr);
    EXPECT_EQ(errorCode, ErrBadFormat);
    destroyImage(image);
  }
  errorCode = 0;
  EXPECT_EQ(readThumbnail(path("missing.thm").c_str()), nullptr);
  EXPECT_EQ(errorCode, ErrFileNotFound);
  EXPECT_EQ(scope_->get().xms().handlesInUse(), 0u);
}

}  // namespace
