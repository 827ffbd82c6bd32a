// The temporary directory (TMP, TEMP, ".", drive roots), numbered temporary files, the disk
// reserve, the 200 slots, and block reads and writes.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "store_fixture.h"

namespace {

using storetest::filesIn;
using storetest::Sizes;
using storetest::StoreTest;
namespace fs = std::filesystem;

class TempDirTest : public StoreTest {
 protected:
  // A machine whose drive D: is the scratch folder, with D:\SUB in it.
  void bootWithDriveD() {
    boot({}, false);
    fs::path root = dir;
    boot({}, false, {{'D', root.string()}});
    fs::create_directories(dir / "SUB");
    dos().unsetEnv("TMP");
  }
};

struct DirCase {
  const char* tmp;   // TMP, or null
  const char* temp;  // TEMP, or null
  unsigned mode;
  bool ok;
  const char* tempDir;  // expected, "" to skip the check
  const char* rule;
};
class TempDirCases : public TempDirTest, public ::testing::WithParamInterface<DirCase> {};

TEST_P(TempDirCases, ChoosesAndNamesTheDirectory) {
  const DirCase& c = GetParam();
  bootWithDriveD();
  ASSERT_TRUE(dos().changeDirectory("D:\\SUB"));
  ASSERT_TRUE(dos().setCurrentDrive(2));
  std::string cwdBefore;
  ASSERT_TRUE(dos().currentDirectory(2, cwdBefore));
  if (c.tmp) dos().setEnv("TMP", c.tmp);
  if (c.temp) dos().setEnv("TEMP", c.temp);

  EXPECT_EQ(prepareTemp("VMORPH", c.mode), c.ok) << c.rule;
  EXPECT_EQ(tempFilesAvailable, c.ok);
  if (c.ok && *c.tempDir) {
    EXPECT_EQ(tempDir, c.tempDir) << c.rule;
  }
  // The drive and the directories are as they were.
  EXPECT_EQ(dos().currentDrive(), 2);
  std::string cwd, dCwd;
  ASSERT_TRUE(dos().currentDirectory(2, cwd));
  EXPECT_EQ(cwd, cwdBefore);
  ASSERT_TRUE(dos().currentDirectory(3, dCwd));
  EXPECT_EQ(dCwd, "SUB");
}

INSTANTIATE_TEST_SUITE_P(
    Env, TempDirCases,
    ::testing::Values(DirCase{"D:\\", nullptr, 0, true, "D:\\", "a root keeps one backslash"},
                      DirCase{"D:\\SUB", nullptr, 0, true, "D:\\SUB\\", "a backslash is added"},
                      DirCase{"d:\\sub\\", nullptr, 0, true, "D:\\SUB\\", "already ends in one"},
                      DirCase{nullptr, "D:\\SUB", 0, true, "D:\\SUB\\", "TEMP when no TMP"},
                      DirCase{"D:\\", "D:\\SUB", 0, true, "D:\\", "TMP before TEMP"},
                      DirCase{nullptr, nullptr, 0, false, "", "neither, mode 0"},
                      DirCase{nullptr, nullptr, 1, true, "", "neither, mode 1: ."},
                      DirCase{"D:\\NOPE", nullptr, 1, false, "", "missing, mode 1"},
                      DirCase{"D:\\NOPE", nullptr, 3, true, "D:\\SUB\\",
                              "missing, mode 3 keeps D:'s current directory"},
                      DirCase{"Q:\\", nullptr, 3, false, "", "no such drive"}));

TEST_F(TempDirTest, RefusesLongPrefixAndOverlongDirectory) {
  bootWithDriveD();
  dos().setEnv("TMP", "D:\\SUB");
  EXPECT_FALSE(prepareTemp("TOOLONGNAME", 0));
  EXPECT_TRUE(prepareTemp("EIGHTCHR", 0));
  // Deep enough that the full path passes 66 characters.
  fs::path deep = dir / "SUB";
  std::string dosPath = "D:\\SUB";
  for (int i = 0; i < 8; ++i) {
    deep /= "DIRNAME" + std::to_string(i);
    dosPath += "\\DIRNAME" + std::to_string(i);
  }
  fs::create_directories(deep);
  dos().setEnv("TMP", dosPath);
  EXPECT_FALSE(prepareTemp("VMORPH", 0));
}

class TempFileTest : public StoreTest {
 protected:
  void SetUp() override { boot({0, 0, 520}); }
  uintmax_t hostSize(unsigned number) { return fs::file_size(tempHost(number)); }
};

TEST_F(TempFileTest, NamedAndSizedAndSlotsReused) {
  EXPECT_EQ(createTempFile(10), 1u);
  EXPECT_EQ(createTempFile(1), 2u);
  EXPECT_EQ(tempFileName(1), tempDir + "VMORPH.001");
  EXPECT_EQ(hostSize(1), 10u * 1024);
  EXPECT_EQ(hostSize(2), 1024u);
  EXPECT_EQ(TempFileTable[0], -1);
  EXPECT_TRUE(deleteTempFile(1));
  EXPECT_EQ(TempFileTable[0], 0);
  EXPECT_EQ(filesIn(dir), std::vector<std::string>{tempHost(2).filename().string()});
  EXPECT_FALSE(fs::exists(tempHost(1)));
  EXPECT_EQ(createTempFile(3), 1u);  // the first free slot
  EXPECT_EQ(createTempFile(0), 0u);
  stopBackingStorage();
  EXPECT_TRUE(filesIn(dir).empty());
  EXPECT_EQ(createTempFile(1), 0u);  // no directory prepared
  EXPECT_EQ(tempFreeKb(), 0u);
}

// Another process's file of the same name (a shared TMP) is neither truncated nor taken: the
// next free number is used, and the slot of the skipped name stays free.
TEST_F(TempFileTest, ANameThatExistsIsSkippedAndLeftAlone) {
  std::ofstream(dir / "vmorph.001") << "theirs";
  std::ofstream(dir / "vmorph.003") << "theirs too";
  EXPECT_EQ(createTempFile(4), 2u);
  EXPECT_EQ(createTempFile(4), 4u);
  EXPECT_EQ(TempFileTable[0], 0);
  EXPECT_EQ(TempFileTable[2], 0);
  EXPECT_EQ(fs::file_size(dir / "vmorph.001"), 6u);
  EXPECT_EQ(fs::file_size(dir / "vmorph.003"), 10u);
  stopBackingStorage();  // deletes ours only
  EXPECT_EQ(filesIn(dir).size(), 2u);
}

// The blocks of a new file are allocated on the disk, not left as a hole before one end byte.
TEST_F(TempFileTest, EveryBlockIsAllocatedAtCreation) {
  const unsigned n = createTempFile(256);
  ASSERT_NE(n, 0u);
  struct stat st {};
  ASSERT_EQ(stat(tempHost(n).c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 256 * 1024);
  EXPECT_GE(uint64_t(st.st_blocks) * 512, 256u * 1024);
}

TEST_F(TempFileTest, TheTwoHundredAndFirstIsRefused) {
  for (unsigned n = 1; n <= 200; ++n) ASSERT_EQ(createTempFile(1), n);
  EXPECT_EQ(tempFileName(200), tempDir + "VMORPH.200");
  EXPECT_EQ(createTempFile(1), 0u);
  EXPECT_EQ(filesIn(dir).size(), 200u);
}

TEST_F(TempFileTest, DiskReserveMustRemain) {
  dos().setFreeSpaceLimit(2, 1000);  // C:, where the scratch folder is
  uint32_t total = 0;
  ASSERT_LE(tempFreeKb(&total), 1000u);
  EXPECT_GT(total, 0u);
  EXPECT_EQ(createTempFile(900), 0u);  // would leave less than 128 KB
  EXPECT_TRUE(filesIn(dir).empty());
  EXPECT_EQ(createTempFile(800), 1u);  // leaves about 200 KB
  EXPECT_EQ(createTempFile(5000), 0u);  // the disk is full: the file is removed again
  EXPECT_EQ(filesIn(dir).size(), 1u);
  diskReserveK = 0;  // as while the first menu list is open
  EXPECT_NE(createTempFile(150), 0u);
}

TEST_F(TempFileTest, BlockReadsAndWritesAtOffsets) {
  const unsigned n = createTempFile(64);
  ASSERT_NE(n, 0u);
  std::vector<uint8_t> out(5000), in(5000);
  for (size_t i = 0; i < out.size(); ++i) out[i] = uint8_t(i * 13);
  EXPECT_TRUE(writeTempFile(n, 60000, out.data(), 5000));
  EXPECT_GE(TempFileTable[n - 1], 0);  // opened on demand
  EXPECT_TRUE(readTempFile(n, 60000, in.data(), 5000));
  EXPECT_EQ(in, out);
  EXPECT_FALSE(readTempFile(n, 64 * 1024 - 10, in.data(), 20));  // short read
  EXPECT_TRUE(closeTempFile(n));
  EXPECT_EQ(TempFileTable[n - 1], -1);
  EXPECT_FALSE(readTempFile(7, 0, in.data(), 1));  // a free slot
  EXPECT_FALSE(readTempFile(0, 0, in.data(), 1));
  EXPECT_FALSE(writeTempFile(201, 0, out.data(), 1));
  // Deleted behind the store's back: the next open fails.
  fs::remove(tempHost(n));
  EXPECT_FALSE(readTempFile(n, 0, in.data(), 10));
}

TEST_F(TempFileTest, DirectoryThatCannotBeWritten) {
  // A file where the directory should be: not accepted at all (modes 1 and 3 keep going).
  std::ofstream(dir / "AFILE") << "x";
  dos().setEnv("TMP", (dir / "AFILE").string());
  EXPECT_FALSE(prepareTemp("VMORPH", 1));
  if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  fs::create_directories(dir / "RO");
  fs::permissions(dir / "RO", fs::perms::owner_read | fs::perms::owner_exec);
  dos().setEnv("TMP", (dir / "RO").string());
  ASSERT_TRUE(prepareTemp("VMORPH", 1));
  EXPECT_EQ(createTempFile(4), 0u);
  EXPECT_EQ(TempFileTable[0], 0);
  fs::permissions(dir / "RO", fs::perms::owner_all);
}

}  // namespace
