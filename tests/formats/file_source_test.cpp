// The readers' byte source: opening, word order, bounds and the refill window.
#include "formats/file_source.h"

#include <filesystem>

#include "tiff_fixture.h"

namespace {
using tifftest::Bytes;

class FileSourceTest : public tifftest::MachineFixture {};

TEST_F(FileSourceTest, MissingFilesAndDirectoriesAreNotFound) {
  std::filesystem::create_directories(dir_ / "photo.tif");
  for (const std::string& name : {path("absent.tif"), path("photo.tif"), std::string()}) {
    FileSource source;
    errorCode = 0;
    EXPECT_FALSE(source.open(name.c_str())) << name;
    EXPECT_EQ(errorCode, ErrFileNotFound) << name;
    EXPECT_FALSE(source.isOpen());
  }
}

TEST_F(FileSourceTest, WordsInBothOrders) {
  tifftest::writeFile(dir_ / "w.bin", {0x12, 0x34, 0x56, 0x78, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC});
  FileSource source;
  ASSERT_TRUE(source.open(path("w.bin").c_str()));
  EXPECT_EQ(source.size(), 10u);
  uint16_t s = 0;
  uint32_t l = 0;
  ASSERT_TRUE(source.u32le(l));
  EXPECT_EQ(l, 0x78563412u);
  ASSERT_TRUE(source.u32be(l));
  EXPECT_EQ(l, 0x12345678u);
  ASSERT_TRUE(source.u16le(s));
  EXPECT_EQ(s, 0xBC9A);
  ASSERT_TRUE(source.seek(8));
  ASSERT_TRUE(source.u16be(s));
  EXPECT_EQ(s, 0x9ABC);
  EXPECT_TRUE(source.atEnd());
  EXPECT_FALSE(source.failed());
}

TEST_F(FileSourceTest, ReadsPastTheEndFailUntilTheNextSeek) {
  tifftest::writeFile(dir_ / "s.bin", {1, 2, 3});
  FileSource source;
  ASSERT_TRUE(source.open(path("s.bin").c_str()));
  uint8_t out[4] = {9, 9, 9, 9};
  EXPECT_FALSE(source.read(out, 4));  // one more than there is
  EXPECT_TRUE(source.failed());
  EXPECT_EQ(source.tell(), 0u);  // nothing is taken by a read that cannot be met
  EXPECT_TRUE(source.read(out, 3));
  EXPECT_TRUE(source.failed());  // still set: only a seek clears it
  EXPECT_EQ(source.byte(), -1);
  EXPECT_FALSE(source.skip(1));
  EXPECT_TRUE(source.seek(3));  // the end itself is a valid position
  EXPECT_FALSE(source.failed());
  EXPECT_FALSE(source.seek(4));
  EXPECT_TRUE(source.failed());
  uint32_t l = 0;
  EXPECT_TRUE(source.seek(1));
  EXPECT_FALSE(source.u32le(l));
}

TEST_F(FileSourceTest, ReadsAcrossTheWindowAgreeWithTheFile) {
  Bytes data(20000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 + i / 256);
  tifftest::writeFile(dir_ / "big.bin", data);
  FileSource source;
  ASSERT_TRUE(source.open(path("big.bin").c_str()));
  // Reads that start inside, straddle and jump back over the window's edges; long ones that
  // bypass it, from outside it or after taking its end, and short ones just after those.
  struct Case { uint32_t at, n; } cases[] = {{0, 10},     {4090, 12},   {4096, 1},   {100, 9000},
                                             {9100, 3},   {19990, 10},  {5, 1},      {4000, 10000},
                                             {13999, 2},  {8191, 2},    {0, 20000}};
  for (const Case& c : cases) {
    Bytes got(c.n);
    ASSERT_TRUE(source.seek(c.at));
    ASSERT_TRUE(source.read(got.data(), c.n)) << c.at;
    EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin() + c.at)) << c.at;
    EXPECT_EQ(source.tell(), c.at + c.n);
  }
  ASSERT_TRUE(source.seek(19999));
  EXPECT_EQ(source.byte(), data[19999]);
  EXPECT_EQ(source.byte(), -1);
}

TEST_F(FileSourceTest, ALongReadOfAFileCutShortSinceItsOpeningFails) {
  tifftest::writeFile(dir_ / "cut.bin", Bytes(12000, 5));
  FileSource source;
  ASSERT_TRUE(source.open(path("cut.bin").c_str()));
  std::filesystem::resize_file(dir_ / "cut.bin", 6000);
  Bytes got(10000);
  EXPECT_FALSE(source.read(got.data(), 10000));
  EXPECT_TRUE(source.failed());
  ASSERT_TRUE(source.seek(0));
  EXPECT_TRUE(source.read(got.data(), 5000));
  EXPECT_EQ(got[4999], 5);
}
}  // namespace
