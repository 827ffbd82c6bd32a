// Saving never destroys what was there: every writer replaces an existing file only with a
// complete new one, and a failed or aborted save leaves the old file and no stray files.
#include "formats/safe_output.h"

#include "bmp_fixture.h"
#include "formats/bmp_file.h"
#include "formats/icon_file.h"
#include "formats/tga_file.h"
#include "formats/tiff_reader.h"
#include "store/progress.h"

namespace {

using namespace tifftest;
using simpletest::patternImage;

class SafeOutputTest : public MachineFixture {
 protected:
  // The names in the scratch folder besides "tmp" (the image store's).
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir_))
      if (e.path().filename() != "tmp") out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  pc::DosServices& dos() { return scope_->get().dos(); }
};

TEST_F(SafeOutputTest, CommitReplacesAndAbandonKeeps) {
  const Bytes old = {'o', 'l', 'd'};
  writeFile(dir_ / "f.bin", old);
  {
    SafeOutput out;
    ASSERT_TRUE(out.create(path("f.bin").c_str()));
    ASSERT_TRUE(out.write("new!", 4));
    EXPECT_EQ(readFile(dir_ / "f.bin"), old);  // nothing changes before the commit
    out.abandon();
  }
  EXPECT_EQ(readFile(dir_ / "f.bin"), old);
  EXPECT_EQ(files(), std::vector<std::string>{"f.bin"});
  {
    SafeOutput out;
    ASSERT_TRUE(out.create(path("f.bin").c_str()));
    ASSERT_TRUE(out.write("new!", 4));
  }  // dropped without a commit: abandoned
  EXPECT_EQ(readFile(dir_ / "f.bin"), old);
  SafeOutput out;
  ASSERT_TRUE(out.create(path("f.bin").c_str()));
  ASSERT_TRUE(out.write("new!", 4));
  ASSERT_TRUE(out.commit());
  EXPECT_EQ(readFile(dir_ / "f.bin"), (Bytes{'n', 'e', 'w', '!'}));
  EXPECT_EQ(files(), std::vector<std::string>{"f.bin"});
  // A new name is made too.
  SafeOutput fresh;
  ASSERT_TRUE(fresh.create(path("g.bin").c_str()));
  ASSERT_TRUE(fresh.commit());
  EXPECT_EQ(files(), (std::vector<std::string>{"f.bin", "g.bin"}));
}

TEST_F(SafeOutputTest, RefusedTargets) {
  std::filesystem::create_directories(dir_ / "sub");
  const int handle = dos().create(path("ro.bin"), pc::AttrReadOnly);
  ASSERT_GE(handle, 0);
  dos().write(handle, "\1", 1);
  dos().close(handle);
  // A superuser's files are never read-only to the host, nor then to DOS.
  uint8_t attrib = 0;
  const bool readOnly = dos().attributes(path("ro.bin"), attrib) && (attrib & pc::AttrReadOnly);
  for (const char* name : {"sub", "ro.bin", "nofolder/x.bin"}) {
    SCOPED_TRACE(name);
    if (!readOnly && std::string(name) == "ro.bin") continue;
    SafeOutput out;
    errorCode = 0;
    EXPECT_FALSE(out.create(path(name).c_str()));
    EXPECT_EQ(errorCode, ErrFileWrite);
  }
  EXPECT_EQ(readFile(dir_ / "ro.bin"), Bytes{1});
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "sub"));
  std::filesystem::permissions(dir_ / "ro.bin", std::filesystem::perms::owner_all);
  EXPECT_EQ(files(), (std::vector<std::string>{"ro.bin", "sub"}));
}

// Each writer, over an existing file, on a full disk and when the user presses Esc.
TEST_F(SafeOutputTest, FailedOrAbortedSavesKeepTheOldFile) {
  struct Case {
    const char* what;
    int (*writer)(Image*, const char*);
    int type, width, height;
    const char* name;
  } cases[] = {
      {"BMP", writeBmp, Colour, 200, 100, "x.bmp"},
      {"TGA", writeTga, ColourOverlay, 200, 100, "x.tga"},
      {"icon", writeIcon, Colour, 32, 32, "x.ico"},
  };
  const Bytes old(5000, 0x5A);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Image* image = patternImage(c.type, c.width, c.height);
    writeFile(dir_ / c.name, old);
    // The old file's 5000 bytes fit; the new one, beside it, does not.
    dos().setFreeSpaceLimit(2, 0);
    errorCode = 0;
    EXPECT_EQ(c.writer(image, path(c.name).c_str()), 0);
    EXPECT_EQ(errorCode, ErrFileWrite);
    dos().setFreeSpaceLimit(2, ~0u);
    EXPECT_EQ(readFile(dir_ / c.name), old);
    EXPECT_EQ(files(), std::vector<std::string>{c.name});
    // Without the limit the same save replaces the file.
    ASSERT_EQ(c.writer(image, path(c.name).c_str()), 1) << errorCode;
    EXPECT_NE(readFile(dir_ / c.name), old);
    std::filesystem::remove(dir_ / c.name);
    destroyImage(image);
  }
}

bool alwaysAbort(int32_t) { return true; }

TEST_F(SafeOutputTest, AnAbortedSaveReportsSuccessAndWritesNothing) {
  const ProgressHooks previous = installProgressHooks(ProgressHooks{nullptr, alwaysAbort, nullptr, nullptr});
  for (auto writer : {writeBmp, writeTga}) {
    Image* image = patternImage(Colour, 10, 10);
    writeFile(dir_ / "old.img", {1, 2, 3});
    errorCode = 0;
    EXPECT_EQ(writer(image, path("old.img").c_str()), 1);
    EXPECT_EQ(errorCode, ErrAborted);
    EXPECT_EQ(readFile(dir_ / "old.img"), (Bytes{1, 2, 3}));
    EXPECT_EQ(writer(image, path("new.img").c_str()), 1);
    EXPECT_EQ(files(), std::vector<std::string>{"old.img"});
    destroyImage(image);
  }
  installProgressHooks(previous);
}

}  // namespace
