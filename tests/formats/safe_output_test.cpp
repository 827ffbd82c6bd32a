// Saving never destroys what was there: every writer replaces an existing file only with a
// complete new one, and a failed or aborted save leaves the old file and no stray files.
#include "formats/safe_output.h"

#include <sys/stat.h>
#include <unistd.h>

#include "bmp_fixture.h"
#include "formats/bmp_file.h"
#include "formats/icon_file.h"
#include "formats/tga_file.h"
#include "formats/tiff_reader.h"
#include "platform/host_replace.h"
#include "store/progress.h"

namespace {

using namespace tifftest;
using simpletest::patternImage;

class SafeOutputTest : public MachineFixture {
 protected:
  // The names in the scratch folder besides "tmp" (the image store's).
  std::vector<std::string> files(const std::string& sub = "") const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir_ / sub))
      if (e.path().filename() != "tmp") out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  pc::DosServices& dos() { return scope_->get().dos(); }
  // A name in the scratch folder as the program reaches it: a DOS path, so that aliases count.
  std::string dosPath(const std::string& name) {
    std::string folder;
    EXPECT_TRUE(dos().fullPath(dir_.string(), folder));
    return folder + "\\" + name;
  }
  // A complete save of `bytes` to `path`.
  static bool save(const std::string& path, const Bytes& bytes) {
    SafeOutput out;
    return out.create(path.c_str()) && out.write(bytes.data(), uint32_t(bytes.size())) && out.commit();
  }
  static struct stat statOf(const std::filesystem::path& p, bool follow = true) {
    struct stat st {};
    EXPECT_EQ(follow ? stat(p.c_str(), &st) : lstat(p.c_str(), &st), 0) << p;
    return st;
  }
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

// A save ends in the file the user has: a long name through its alias, the target of a
// symbolic link, with the old file's permissions. Another hard link of the old file keeps the
// old picture: the new file replaces the old one in a single rename (writing in place would
// leave every linked name damaged by a save that fails half-way).
TEST_F(SafeOutputTest, SavesReplaceTheFileTheUserHas) {
  namespace fs = std::filesystem;
  const Bytes old = {'o', 'l', 'd'}, fresh = {'n', 'e', 'w', '!'};
  struct Case {
    const char* what;
    std::vector<std::string> made;  // the old files (links made below)
    std::string saveTo;             // DOS name or host name in the folder
    std::string hasNew;             // where the new picture must be
    std::string keepsOld;           // a name that still holds the old picture ("" if none)
    fs::perms mode;
  } cases[] = {
      // The selector lists "My holiday photo.jpg" as MYHOLI~1.JPG.
      {"alias", {"My holiday photo.jpg"}, "MYHOLI~1.JPG", "My holiday photo.jpg", "", fs::perms(0644)},
      {"private file", {"p.bin"}, "P.BIN", "p.bin", "", fs::perms(0600)},
      {"group-readable file", {"g.bin"}, "g.bin", "g.bin", "", fs::perms(0640)},
      // link.bin -> keep/real.bin, relative to the link's folder.
      {"symbolic link", {"keep/real.bin", "link.bin"}, "LINK.BIN", "keep/real.bin", "", fs::perms(0600)},
      {"hard link", {"a.bin", "b.bin"}, "A.BIN", "a.bin", "b.bin", fs::perms(0644)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& name : files()) fs::remove_all(dir_ / name);
    fs::create_directories(dir_ / "keep");
    fs::path first = dir_ / c.made[0];
    writeFile(first, old);
    fs::permissions(first, c.mode);
    if (std::string(c.what) == "symbolic link") fs::create_symlink("keep/real.bin", dir_ / c.made[1]);
    if (std::string(c.what) == "hard link") fs::create_hard_link(first, dir_ / c.made[1]);
    const std::vector<std::string> before = files();

    ASSERT_TRUE(save(dosPath(c.saveTo), fresh)) << errorCode;
    EXPECT_EQ(files(), before) << "no name added or lost";
    EXPECT_EQ(readFile(dir_ / c.hasNew), fresh);
    EXPECT_EQ(fs::status(dir_ / c.hasNew).permissions(), c.mode);
    if (!c.keepsOld.empty()) {
      EXPECT_EQ(readFile(dir_ / c.keepsOld), old);
    }
    if (std::string(c.what) == "symbolic link") {
      EXPECT_TRUE(fs::is_symlink(dir_ / c.made[1]));
      EXPECT_EQ(files("keep"), std::vector<std::string>{"real.bin"});
    }
  }
}

// Owner and group stay where the process may set them (a superuser may); a group that cannot
// be kept gets none of the old group's rights.
TEST_F(SafeOutputTest, SavesKeepOwnerAndGroupWhereTheyMay) {
  writeFile(dir_ / "o.bin", {1});
  std::filesystem::permissions(dir_ / "o.bin", std::filesystem::perms(0660));
  const bool superuser = geteuid() == 0;
  if (superuser) {
    ASSERT_EQ(chown((dir_ / "o.bin").c_str(), 4321, 8765), 0);
  }
  const struct stat old = statOf(dir_ / "o.bin");
  ASSERT_TRUE(save(path("o.bin"), {2}));
  const struct stat now = statOf(dir_ / "o.bin");
  EXPECT_EQ(readFile(dir_ / "o.bin"), Bytes{2});
  EXPECT_EQ(now.st_uid, old.st_uid);
  EXPECT_EQ(now.st_mode & 0777, now.st_gid == old.st_gid ? 0660u : 0600u);
  if (superuser) {
    EXPECT_EQ(now.st_gid, 8765u);
  }
}

// The host refuses the one rename that puts the new file in place: the old file is there under
// its name, the box says "File write error", and no scratch file is left.
TEST_F(SafeOutputTest, ARefusedReplacementKeepsTheOldFile) {
  const Bytes old(3000, 0x33);
  writeFile(dir_ / "x.bmp", old);
  Image* image = patternImage(Colour, 40, 30);
  pc::failReplacementsForTesting(1);
  errorCode = 0;
  EXPECT_EQ(writeBmp(image, dosPath("X.BMP").c_str()), 0);
  pc::failReplacementsForTesting(0);
  EXPECT_EQ(errorCode, ErrFileWrite);
  EXPECT_EQ(readFile(dir_ / "x.bmp"), old);
  EXPECT_EQ(files(), std::vector<std::string>{"x.bmp"});
  destroyImage(image);
}

// Leftovers of processes that died mid-save (any number of them) never block a save, and are
// not ours to remove.
TEST_F(SafeOutputTest, LeftoversDoNotBlockASave) {
  std::vector<std::string> expected = {"f.bin"};
  for (int n = 0; n < 100; ++n) {
    char name[16];
    std::snprintf(name, sizeof name, "VMSAVE%02d.$$$", n);
    writeFile(dir_ / name, {9});
    expected.push_back(name);
  }
  // Names of a dead process that had our process id.
  for (int n = 0; n < 100; ++n) {
    const std::string name = "vmsave-" + std::to_string(getpid()) + "-" + std::to_string(n) + ".$$$";
    writeFile(dir_ / name, {9});
    expected.push_back(name);
  }
  std::sort(expected.begin(), expected.end());
  ASSERT_TRUE(save(path("f.bin"), {1, 2}));
  ASSERT_TRUE(save(path("f.bin"), {3}));
  EXPECT_EQ(readFile(dir_ / "f.bin"), Bytes{3});
  EXPECT_EQ(files(), expected);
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
