// DOS file services over a scratch folder mapped as D:: aliases, case-insensitive lookups, host
// paths, find-first order and attributes, the empty floppy A:, handles and the free-space limit.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/dos_files.h"

namespace {

using namespace pc;
namespace fs = std::filesystem;

// Each test works on a new, empty host folder that a DosServices object presents as drive D:, and
// checks that both views agree. Files come into being either directly on the host, as another
// program would make them, or through the DOS calls, and the result is then read from the other
// side. The service object may be replaced in the middle of a test, which drops what it remembered
// while the folder stays. Failures show as -1 or false, and lastError() must be read before the
// next DOS call.
class DosFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* base = std::getenv("VM_TEST_TMP");
    // An empty variable counts as an unset one, so the scratch folder then lands under /tmp.
    std::string parent = base && *base ? base : "/tmp";
    fs::create_directories(parent);
    std::string tmpl = parent + "/dosfilesXXXXXX";
    // mkdtemp writes the unique name over the six X in place, so it needs the string's own
    // writable buffer. The new folder keeps parallel runs apart.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root = tmpl;
    dos = std::make_unique<DosServices>(std::map<char, std::string>{{'D', root}},
                                        std::map<std::string, std::string>{{"TMP", "D:\\"}}, clock);
  }
  // The service goes first, while its folder still exists; the folder is removed with all that the
  // test left in it.
  void TearDown() override {
    dos.reset();
    fs::remove_all(root);
  }
  // Takes a host path relative to the root, with forward slashes and exact case, and makes missing
  // parent folders. It bypasses the DOS services, so they have to discover the file by themselves.
  void put(const std::string& rel, const std::string& text = "x") {
    fs::create_directories(fs::path(root + "/" + rel).parent_path());
    std::ofstream(root + "/" + rel, std::ios::binary) << text;
  }
  std::string slurp(const std::string& rel) {
    std::ifstream in(root + "/" + rel, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Collects the names in the order the search gives them, so callers can check order as well as
  // content. A first search that fails gives an empty list.
  std::vector<std::string> names(const std::string& pattern, uint8_t attrib) {
    std::vector<std::string> out;
    FindData fd;
    for (bool ok = dos->findFirst(pattern, attrib, fd); ok; ok = dos->findNext(fd)) out.push_back(fd.name);
    return out;
  }
  // Returns an open error as text, such as "<error 2>", so one string comparison covers both
  // success and failure. It reads once, 256 bytes at most, which is enough for the short contents
  // used here; a failed read gives an empty string.
  std::string readAll(const std::string& path) {
    int h = dos->open(path, OpenRead);
    if (h < 0) return "<error " + std::to_string(dos->lastError()) + ">";
    char buf[256];
    int32_t n = dos->read(h, buf, sizeof buf);
    dos->close(h);
    return std::string(buf, size_t(n < 0 ? 0 : n));
  }

  // Declared before the services that are built with it, so it is destroyed after them.
  Clock clock{true};
  std::string root;
  std::unique_ptr<DosServices> dos;
};

TEST_F(DosFiles, LongHostNamesAreReachableByAliasAndHostPath) {
  put("My Pictures/Holiday photo 2026.jpeg", "jpeg bytes");
  // The alias drops the space, turns to upper case and keeps six characters before the number: "My
  // Pictures" gives MYPICT~1. The extension is cut to three, so .jpeg becomes .JPE.
  EXPECT_EQ(readAll("D:\\MYPICT~1\\HOLIDA~1.JPE"), "jpeg bytes");
  EXPECT_EQ(readAll("d:\\mypict~1\\holida~1.jpe"), "jpeg bytes") << "aliases ignore case too";
  EXPECT_EQ(readAll("D:\\My Pictures\\Holiday photo 2026.jpeg"), "jpeg bytes") << "the long name itself";
  EXPECT_EQ(readAll(root + "/My Pictures/Holiday photo 2026.jpeg"), "jpeg bytes") << "a host path";
  std::string full;
  // fullPath turns a host path into the DOS path made of aliases; hostPath below goes the opposite
  // way and must give back the exact host spelling.
  ASSERT_TRUE(dos->fullPath(root + "/My Pictures/Holiday photo 2026.jpeg", full));
  EXPECT_EQ(full, "D:\\MYPICT~1\\HOLIDA~1.JPE");
  EXPECT_EQ(names("D:\\MYPICT~1\\*.JPE", 0), std::vector<std::string>{"HOLIDA~1.JPE"});
  EXPECT_EQ(dos->hostPath("D:\\MYPICT~1\\HOLIDA~1.JPE"), root + "/My Pictures/Holiday photo 2026.jpeg");
}

TEST_F(DosFiles, AliasesCountUpInSortedOrderAndStayStable) {
  struct Case {
    const char* host;
    const char* shown;
    const char* rule;
  } cases[] = {
      {"Long name one.txt", "LONGNA~2.TXT", "~1 is taken by a real 8.3 name"},
      {"Long name two.txt", "LONGNA~3.TXT", "next in sorted order"},
      {"README", "README", "a valid 8.3 name stands for itself"},
      {"a.b.c", "AB~1.C", "several dots: the last one starts the extension"},
      {"café.jpg", "CAF__~1.JPG", "non-ASCII bytes become _"},
      {"longna~1.txt", "LONGNA~1.TXT", "lower case 8.3 name"},
      {"notes.text", "NOTES~1.TEX", "extension too long"},
      {"x+y.txt", "X_Y~1.TXT", "invalid character"},
  };
  // All files exist before the first lookup, so the numbers follow from the sorted folder and not
  // from the order of creation. The é of café is two bytes in UTF-8, hence the two underscores in
  // CAF__~1.
  for (const auto& c : cases) put(std::string("dir/") + c.host);
  put("dir/.profile");
  // The second round has no memory of the first, so equal results show that the numbering can be
  // derived from the folder's contents alone.
  for (int run = 0; run < 2; ++run) {  // a fresh instance, as on the next start
    if (run) dos = std::make_unique<DosServices>(std::map<char, std::string>{{'D', root}},
                                                 std::map<std::string, std::string>{}, clock);
    // The hidden attribute is needed for .profile to be listed; ordinary files appear with it as
    // well.
    std::vector<std::string> shown = names("D:\\DIR\\*.*", AttrHidden);
    for (const auto& c : cases) {
      EXPECT_NE(std::find(shown.begin(), shown.end(), c.shown), shown.end()) << c.rule << ": " << c.host;
      EXPECT_EQ(dos->hostPath(std::string("D:\\DIR\\") + c.shown), root + "/dir/" + c.host) << c.rule;
    }
    EXPECT_NE(std::find(shown.begin(), shown.end(), "PROFIL~1"), shown.end()) << "leading dot dropped";
  }
}

// An alias once handed out keeps naming its host file while the machine runs, even when a long
// name that sorts before it appears beside it (another program making a folder meanwhile), but
// not once a real 8.3 name takes it; in a small folder and in one crowded with other files.
TEST_F(DosFiles, AnAliasInUseIsNotRenumberedByANewSibling) {
  for (int i = 0; i < 600; ++i) put("crowd/other" + std::to_string(i) + ".tmp");
  for (const std::string dir : {"dir", "crowd"}) {
    const std::string host = root + "/" + dir + "/";
    const std::string drive = dir == "dir" ? "D:\\DIR\\" : "D:\\CROWD\\";
    put(dir + "/build-zeta/keep.txt");
    std::string held;
    // This call hands out the alias while build-zeta has no rival, so it gets ~1. The name has ten
    // characters and cannot stand for itself.
    ASSERT_TRUE(dos->fullPath(host + "build-zeta/keep.txt", held));
    EXPECT_EQ(held, drive + "BUILD-~1\\KEEP.TXT");
    // build-alpha sorts before build-zeta, so numbering the folder afresh would give it ~1 and
    // make the held path point to the wrong folder.
    put(dir + "/build-alpha/other.txt");
    EXPECT_EQ(dos->hostPath(held), host + "build-zeta/keep.txt") << dir;
    std::string again;
    ASSERT_TRUE(dos->fullPath(host + "build-zeta", again));
    EXPECT_EQ(again, drive + "BUILD-~1") << dir;
    std::vector<std::string> shown = names(drive + "*.*", AttrDirectory);
    EXPECT_NE(std::find(shown.begin(), shown.end(), "BUILD-~2"), shown.end()) << dir << ": the newcomer takes the next number";
    // This folder's own name is valid 8.3, so it takes BUILD-~1 from the alias that was in use.
    // Which number build-zeta gets instead is left open; it only must not be the same one.
    put(dir + "/build-~1/mine.txt");
    EXPECT_EQ(dos->hostPath(drive + "BUILD-~1\\MINE.TXT"), host + "build-~1/mine.txt") << dir << ": a real 8.3 name comes first";
    ASSERT_TRUE(dos->fullPath(host + "build-zeta", again));
    EXPECT_NE(again, drive + "BUILD-~1") << dir;
  }
}

// A name that host names share but for case belongs to the first of them in sorted order, and
// the others get aliases: in a small folder and in one crowded with other files, for names of
// few letters and of many.
TEST_F(DosFiles, CaseVariantsOfANameGoToTheFirstInSortedOrder) {
  // The host file system has to tell upper and lower case apart here, or names such as Job and job
  // would be one file.
  for (int i = 0; i < 600; ++i) put("crowd/other" + std::to_string(i) + ".tmp");
  struct Case {
    const char* host;
    const char* shortName;
  } cases[] = {
      {"Job", "JOB"}, {"jOB", "JOB~1"}, {"job", "JOB~2"},
      {"README.txt", "README.TXT"}, {"Readme.txt", "README~1.TXT"},
      {"q", "Q"},
  };
  for (const std::string dir : {"small", "crowd"}) {
    for (const auto& c : cases) put(dir + "/" + c.host);
    // The new instance first sees the folder when it is complete. Sorting is by byte, with
    // capitals before small letters: Job, jOB, job. So Job holds the plain name and the others
    // count up from ~1.
    dos = std::make_unique<DosServices>(std::map<char, std::string>{{'D', root}},
                                        std::map<std::string, std::string>{}, clock);
    const std::string host = root + "/" + dir + "/";
    const std::string drive = dir == "small" ? "D:\\SMALL\\" : "D:\\CROWD\\";
    for (const auto& c : cases) {
      std::string full;
      ASSERT_TRUE(dos->fullPath(host + c.host, full));
      EXPECT_EQ(full, drive + c.shortName) << dir << ": " << c.host;
      EXPECT_EQ(dos->hostPath(drive + c.shortName), host + c.host) << dir;
    }
    // JoB matches none of the three host spellings, so the lookup ignores case and takes the first
    // in sorted order, Job.
    EXPECT_EQ(dos->hostPath(drive + "JoB"), host + "Job") << dir << ": a variant that is no host name";
    EXPECT_EQ(dos->hostPath(drive + "readme.TXT"), host + "README.txt") << dir;
    EXPECT_EQ(dos->hostPath(drive + "q"), host + "q") << dir;
    const std::vector<std::string> shown = names(drive + "*.*", 0);
    for (const auto& c : cases)
      EXPECT_NE(std::find(shown.begin(), shown.end(), c.shortName), shown.end()) << dir << ": " << c.host;
  }
}

// Many names that begin alike are numbered in sorted order past ~9, where the base gives way to
// the number's digits, skipping a number that a real 8.3 name holds; a DOS path gives the same
// alias as the listing, whichever is asked for first.
TEST_F(DosFiles, ManyNamesThatBeginAlikeAreNumberedInOrder) {
  constexpr int kNames = 120;
  std::vector<std::string> hosts, aliases;
  for (int i = 0; i < kNames; ++i) {
    char host[32], alias[16];
    // The zero padding makes the sorted order equal the order of i, so the expected number can be
    // computed from i.
    std::snprintf(host, sizeof host, "vm-job-%03d.tmp", i);
    // Index 8 gets ~9, index 9 skips to ~11, and index 98 gets ~100. The base shrinks with each
    // added digit so that it stays within eight characters: VM-JOB~9, VM-JO~11, VM-J~100.
    const int n = i < 9 ? i + 1 : i + 2;  // ~10 is the real name's
    std::snprintf(alias, sizeof alias, n < 10 ? "VM-JOB~%d.TMP" : n < 100 ? "VM-JO~%d.TMP" : "VM-J~%d.TMP", n);
    hosts.push_back(host);
    aliases.push_back(alias);
    put(std::string("dir/") + host);
  }
  put("dir/vm-jo~10.tmp");
  put("dir/other name.tmp");
  // One round resolves paths before any listing, the other lists first. A fresh instance for each
  // keeps the first round's aliases from helping the second.
  for (bool pathsFirst : {true, false}) {
    dos = std::make_unique<DosServices>(std::map<char, std::string>{{'D', root}},
                                        std::map<std::string, std::string>{}, clock);
    std::vector<std::string> shown;
    if (!pathsFirst) shown = names("D:\\DIR\\*.TMP", 0);
    // Asking backwards would expose numbers given out in the order of the requests: the last name
    // would then get ~1 instead of ~121.
    for (int i = kNames - 1; i >= 0; --i) {  // the last first
      std::string full;
      ASSERT_TRUE(dos->fullPath(root + "/dir/" + hosts[size_t(i)], full));
      EXPECT_EQ(full, "D:\\DIR\\" + aliases[size_t(i)]) << hosts[size_t(i)];
    }
    if (pathsFirst) shown = names("D:\\DIR\\*.TMP", 0);
    for (int i = 0; i < kNames; ++i) {
      EXPECT_NE(std::find(shown.begin(), shown.end(), aliases[size_t(i)]), shown.end()) << hosts[size_t(i)];
      EXPECT_EQ(dos->hostPath("D:\\DIR\\" + aliases[size_t(i)]), root + "/dir/" + hosts[size_t(i)]);
    }
    EXPECT_EQ(dos->hostPath("D:\\DIR\\VM-JO~10.TMP"), root + "/dir/vm-jo~10.tmp");
    // The two extra entries are the real 8.3 name and "other name.tmp", which has an alias of its
    // own outside the numbered group.
    EXPECT_EQ(shown.size(), size_t(kNames) + 2);
  }
}

TEST_F(DosFiles, CreateUsesLowerCaseHostNamesAndReusesExistingFiles) {
  put("Photo.JPG", "old contents");
  struct Case {
    const char* dos;
    const char* host;
  } cases[] = {
      {"D:\\NEW.TXT", "new.txt"},          // a DOS name: lower case on the host
      {"D:\\Mixed.Txt", "mixed.txt"},      // whatever its case (VMORPH.cnf gives vmorph.cnf)
      {"D:\\Long name.txt", "Long name.txt"},  // not a DOS name: kept as given
      {"D:\\PHOTO.JPG", "Photo.JPG"},      // an existing file is truncated, not doubled
  };
  // Each case writes through the DOS name and reads back under the exact host name, so a wrong
  // choice of case on the host gives an empty string. For PHOTO.JPG the old, longer contents must
  // be gone too.
  for (const auto& c : cases) {
    int h = dos->create(c.dos);
    ASSERT_GE(h, 0) << c.dos;
    EXPECT_EQ(dos->write(h, "abc", 3), 3);
    EXPECT_TRUE(dos->close(h));
    EXPECT_EQ(slurp(c.host), "abc") << c.dos;
  }
  // Four cases leave four files: a second photo.jpg beside Photo.JPG would make five.
  size_t count = 0;
  for (auto& e : fs::directory_iterator(root)) count += e.is_regular_file();
  EXPECT_EQ(count, 4u);
  // Unlike create, createNew must not touch a file that is already there; new.txt is left from the
  // first case.
  EXPECT_EQ(dos->createNew("D:\\new.txt"), -1);
  EXPECT_EQ(dos->lastError(), DosFileExists);
}

TEST_F(DosFiles, FindFirstOrderAndAttributes) {
  put("sub/b.txt", "bb");
  put("sub/a.txt", "a");
  put("sub/.hidden");
  put("sub/zdir/inner");
  put("top.txt");
  struct Case {
    const char* pattern;
    uint8_t attrib;
    std::vector<std::string> names;
  } cases[] = {
      {"D:\\SUB\\*.*", 0, {"A.TXT", "B.TXT"}},
      {"D:\\SUB\\*.*", AttrDirectory, {".", "..", "A.TXT", "B.TXT", "ZDIR"}},
      {"D:\\SUB\\*.*", AttrHidden, {"HIDDEN~1", "A.TXT", "B.TXT"}},  // host order: "." sorts first
      {"D:\\SUB\\?.TXT", 0, {"A.TXT", "B.TXT"}},
      {"D:\\SUB\\B*", 0, {}},  // "*" without a dot: names without an extension only
      {"D:\\*.*", AttrDirectory, {"SUB", "TOP.TXT"}},  // no "." and ".." at the root
      {"D:\\*.*", AttrVolume, {}},
  };
  // The lists are compared in order. The directory and hidden attributes add entries to the
  // ordinary files rather than select only those, while the volume attribute alone yields nothing
  // here.
  for (const auto& c : cases) EXPECT_EQ(names(c.pattern, c.attrib), c.names) << c.pattern << " " << int(c.attrib);

  // Size, attribute and the DOS date and time of a file.
  struct utimbuf times {};
  struct tm t {};
  t.tm_year = 2021 - 1900;
  // tm_mon counts from zero, so 5 is June and matches the 6 in the packed date below.
  t.tm_mon = 5;
  t.tm_mday = 14;
  t.tm_hour = 13;
  t.tm_min = 7;
  t.tm_sec = 31;
  // A negative value lets mktime work out daylight saving itself; a fixed 0 could shift the hour
  // in some time zones.
  t.tm_isdst = -1;
  times.actime = times.modtime = mktime(&t);
  utime((root + "/sub/b.txt").c_str(), &times);
  FindData fd;
  ASSERT_TRUE(dos->findFirst("D:\\SUB\\B.TXT", 0, fd));
  EXPECT_EQ(fd.size, 2u);
  // The archive bit is masked out, so the file may carry it or not.
  EXPECT_EQ(fd.attrib & ~AttrArchive, 0);
  // A DOS date holds the years since 1980 from bit 9, the month from bit 5 and the day below: 41,
  // 6 and 14 give 21198.
  EXPECT_EQ(fd.date, ((2021 - 1980) << 9) | (6 << 5) | 14);
  // DOS keeps seconds in steps of two, so 31 seconds are stored as 15 and the odd second is lost.
  EXPECT_EQ(fd.time, (13 << 11) | (7 << 5) | 15);
  EXPECT_FALSE(dos->findNext(fd));
  EXPECT_EQ(dos->lastError(), DosNoMoreFiles);
  EXPECT_FALSE(dos->findNext(fd)) << "a finished search stays finished";
}

TEST_F(DosFiles, ManyAbandonedSearchesDoNotBreakNewOnes) {
  put("a.txt");
  put("b.txt");
  FindData first;
  ASSERT_TRUE(dos->findFirst("D:\\*.TXT", 0, first));
  // Each of these searches stops after its first match and is never finished, so it would hold its
  // state forever if old ones were not dropped.
  for (int i = 0; i < 1000; ++i) {
    FindData fd;
    ASSERT_TRUE(dos->findFirst("D:\\*.TXT", 0, fd));
  }
  // This search still had B.TXT to deliver, so a false result shows that its state is gone and was
  // not taken over by a later search.
  EXPECT_FALSE(dos->findNext(first)) << "an evicted search ends instead of reading another";
  EXPECT_EQ(names("D:\\*.TXT", 0), (std::vector<std::string>{"A.TXT", "B.TXT"}));
}

TEST_F(DosFiles, DirectoriesAndCurrentDirectory) {
  put("My Pictures/x.txt", "in pictures");
  ASSERT_TRUE(dos->changeDirectory("D:\\MYPICT~1"));
  std::string cwd;
  // Drives count from zero in this call, so 3 is D:. The answer has neither the drive letter nor a
  // leading backslash.
  ASSERT_TRUE(dos->currentDirectory(3, cwd));
  EXPECT_EQ(cwd, "MYPICT~1");
  // Names without a drive, such as X.TXT below, resolve against the current folder of the current
  // drive, so D: has to be made current first.
  ASSERT_TRUE(dos->setCurrentDrive(3));
  EXPECT_EQ(readAll("X.TXT"), "in pictures");
  EXPECT_EQ(readAll("..\\MYPICT~1\\.\\x.txt"), "in pictures");
  std::string full;
  // The file need not exist: fullPath also builds the name for a file yet to be created.
  ASSERT_TRUE(dos->fullPath("NEW.TXT", full));
  EXPECT_EQ(full, "D:\\MYPICT~1\\NEW.TXT");
  // The folder also holds a file, so the error code matters: it must name the current folder as
  // the reason.
  EXPECT_FALSE(dos->removeDirectory("D:\\MYPICT~1"));
  EXPECT_EQ(dos->lastError(), DosRemoveCurrentDir);
  ASSERT_TRUE(dos->makeDirectory("D:\\WORK"));
  EXPECT_TRUE(fs::is_directory(root + "/work"));
  // The source is relative and the target lies in another folder, so this rename is a move.
  ASSERT_TRUE(dos->rename("X.TXT", "D:\\WORK\\Y.TXT"));
  EXPECT_EQ(slurp("work/y.txt"), "in pictures");
  EXPECT_FALSE(dos->changeDirectory("D:\\NOPE"));
  EXPECT_EQ(dos->lastError(), DosPathNotFound);
  // A missing folder on the way gives 3, path not found; a missing file in an existing folder
  // gives 2, file not found.
  EXPECT_EQ(readAll("D:\\NOPE\\X.TXT"), "<error 3>");
  EXPECT_EQ(readAll("D:\\GONE.TXT"), "<error 2>");
  ASSERT_TRUE(dos->changeDirectory(root + "/work")) << "a host path";
  ASSERT_TRUE(dos->currentDirectory(3, cwd));
  EXPECT_EQ(cwd, "WORK");
}

TEST_F(DosFiles, EmptyFloppyRaisesDriveNotReady) {
  std::vector<CriticalError> seen;
  std::vector<CriticalAction> answers = {CriticalRetry, CriticalFail};
  // The handler answers by the number of calls so far and repeats the last answer once the list
  // runs out: call 1 gets Retry, call 2 and later ones get Fail. Both vectors are captured by
  // reference, so the test can reset them for the next part without installing a new handler.
  dos->setCriticalHandler([&](const CriticalError& e) {
    seen.push_back(e);
    return answers[std::min(seen.size(), answers.size()) - 1];
  });
  EXPECT_EQ(dos->open("A:\\PHOTO.TIF", OpenRead), -1);
  EXPECT_EQ(dos->lastError(), DosFailOnInt24);
  ASSERT_EQ(seen.size(), 2u) << "Retry asked again, Fail ended it";
  EXPECT_EQ(seen[0].drive, 0);
  EXPECT_EQ(seen[0].code, 2);
  DiskSpace space;
  seen.clear();
  answers = {CriticalIgnore};
  // Here drives count from one, so 1 is A:. Ignore is asked for once and still ends in failure, as
  // there is no disk to report on.
  EXPECT_FALSE(dos->diskSpace(1, space));
  EXPECT_EQ(dos->lastError(), DosFailOnInt24);
  EXPECT_EQ(seen.size(), 1u);
  // These calls count from zero: 0 is A:, which exists though it is empty, and 1 is B:, which does
  // not. A missing drive is an invalid drive, not one that is not ready.
  EXPECT_TRUE(dos->driveExists(0));
  EXPECT_FALSE(dos->driveExists(1));
  EXPECT_FALSE(dos->setCurrentDrive(1));
  EXPECT_EQ(dos->lastError(), DosInvalidDrive);
  EXPECT_EQ(dos->open("B:\\X", OpenRead), -1);
  EXPECT_EQ(dos->lastError(), DosInvalidDrive);
}

TEST_F(DosFiles, FreeSpaceLimitMakesWritesShort) {
  // The limit counts drives from zero and diskSpace from one, so 3 here and 4 below both mean D:.
  dos->setFreeSpaceLimit(3, 8);
  DiskSpace space;
  ASSERT_TRUE(dos->diskSpace(4, space));
  EXPECT_EQ(space.freeKb, 8u);
  int h = dos->create("D:\\BIG.TMP");
  ASSERT_GE(h, 0);
  std::vector<char> block(10 * 1024, 'z');
  // A full disk is no error to DOS: the call returns the smaller count, 8192 of 10240 bytes, and
  // the next write returns 0 rather than -1. Callers have to compare the count with what they
  // asked for.
  EXPECT_EQ(dos->write(h, block.data(), uint32_t(block.size())), 8 * 1024) << "the rest does not fit";
  EXPECT_EQ(dos->write(h, block.data(), 1), 0);
  EXPECT_EQ(dos->seek(h, 100, SeekSet), 100);
  // Bytes 100 to 149 lie inside the 8192 already written, so the file does not grow.
  EXPECT_EQ(dos->write(h, block.data(), 50), 50) << "overwriting needs no new space";
  EXPECT_EQ(dos->seek(h, 20 * 1024, SeekSet), 20 * 1024) << "seeking past the end is allowed";
  // A byte at offset 20480 would stretch the file by more than 12 KB with no room left, so nothing
  // is written although the seek succeeded.
  EXPECT_EQ(dos->write(h, block.data(), 1), 0) << "but the gap would need space";
  ASSERT_TRUE(dos->diskSpace(4, space));
  EXPECT_EQ(space.freeKb, 0u);
  EXPECT_TRUE(dos->close(h));
  EXPECT_TRUE(dos->remove("D:\\BIG.TMP"));
  ASSERT_TRUE(dos->diskSpace(4, space));
  EXPECT_EQ(space.freeKb, 8u) << "deleting gives the space back";
  dos->setFreeSpaceLimit(3, ~0u);
  ASSERT_TRUE(dos->diskSpace(4, space));
  EXPECT_GT(space.totalKb, 0u);
}

// A FIFO would block open() until a writer or reader came; a socket or device is no file
// either. Each is refused with "access denied" in every mode (a hang is caught by the limit).
TEST_F(DosFiles, PipesAreRefusedAndNeverBlock) {
  ASSERT_EQ(mkfifo((root + "/pipe.bmp").c_str(), 0600), 0);
  // The link has an ordinary name but leads to the pipe, so the refusal has to look at the target
  // and not at the link itself.
  ASSERT_EQ(symlink((root + "/pipe.bmp").c_str(), (root + "/link.bmp").c_str()), 0);
  for (const char* path : {"D:\\PIPE.BMP", "D:\\LINK.BMP"}) {
    for (uint8_t mode : {OpenRead, OpenWrite, OpenReadWrite}) {
      EXPECT_EQ(dos->open(path, mode), -1) << path << " mode " << int(mode);
      EXPECT_EQ(dos->lastError(), DosAccessDenied) << path;
    }
    EXPECT_EQ(dos->create(path), -1) << path;
    EXPECT_EQ(dos->lastError(), DosAccessDenied) << path;
  }
  EXPECT_EQ(dos->open(root + "/pipe.bmp", OpenRead), -1) << "as a host path too";
  EXPECT_EQ(dos->open("/dev/null", OpenWrite), -1) << "a device";
  // The refused create calls must not have replaced the pipe with a regular file.
  EXPECT_TRUE(fs::is_fifo(root + "/pipe.bmp"));
}

// reserve() allocates the blocks (no hole) and respects the emulated drive's room.
TEST_F(DosFiles, ReserveAllocatesEveryBlock) {
  int h = dos->createNew("D:\\SPACE.TMP");
  ASSERT_GE(h, 0);
  ASSERT_TRUE(dos->reserve(h, 64 * 1024));
  struct stat st {};
  ASSERT_EQ(stat((root + "/space.tmp").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 64 * 1024);
  // st_blocks counts units of 512 bytes actually allocated. A file merely extended to 64 KB would
  // show the right st_size but fewer blocks.
  EXPECT_GE(uint64_t(st.st_blocks) * 512, 64u * 1024);
  EXPECT_EQ(dos->seek(h, 0, SeekCur), 0) << "the position is kept";
  // The limit applies to growth from here on; the 64 KB that the file already holds do not count
  // against the 8.
  dos->setFreeSpaceLimit(3, 8);
  EXPECT_FALSE(dos->reserve(h, 80 * 1024)) << "16 KB more than the 8 KB left";
  // The size given is the file's total, so going from 64 to 70 KB takes 6 of the 8 KB and leaves
  // the 2 checked below. The refused request before it must have used up nothing.
  EXPECT_TRUE(dos->reserve(h, 70 * 1024));
  DiskSpace space;
  ASSERT_TRUE(dos->diskSpace(4, space));
  EXPECT_EQ(space.freeKb, 2u);
  EXPECT_TRUE(dos->close(h));
  EXPECT_EQ(dos->createNew("D:\\SPACE.TMP"), -1);
  EXPECT_EQ(dos->lastError(), DosFileExists);
}

TEST_F(DosFiles, HandlesModesAndTruncation) {
  put("data.bin", "0123456789");
  int r = dos->open("D:\\DATA.BIN", OpenRead);
  ASSERT_GE(r, 5) << "0-4 are the standard devices";
  EXPECT_EQ(dos->write(r, "x", 1), -1);
  EXPECT_EQ(dos->lastError(), DosAccessDenied);
  // Three bytes before the end of ten is offset 7, so the read of eight that follows gets just
  // three and leaves the position at 10.
  EXPECT_EQ(dos->seek(r, -3, SeekEnd), 7);
  char buf[8] = {};
  EXPECT_EQ(dos->read(r, buf, 8), 3);
  // Going back 20 from offset 10 would land before the start of the file, which is refused.
  EXPECT_EQ(dos->seek(r, -20, SeekCur), -1);
  EXPECT_TRUE(dos->close(r));
  EXPECT_FALSE(dos->close(r));
  EXPECT_EQ(dos->lastError(), DosInvalidHandle);

  int w = dos->open("D:\\DATA.BIN", OpenReadWrite);
  ASSERT_GE(w, 0);
  EXPECT_EQ(dos->seek(w, 4, SeekSet), 4);
  // As in DOS, a write of zero bytes sets the file's end at the current position. At offset 4 this
  // cuts "0123456789" down to "0123".
  EXPECT_EQ(dos->write(w, "", 0), 0) << "a write of nothing ends the file here";
  EXPECT_TRUE(dos->close(w));
  EXPECT_EQ(slurp("data.bin"), "0123");
  EXPECT_EQ(dos->open("D:\\DATA.BIN", 3), -1);
  EXPECT_EQ(dos->lastError(), DosInvalidAccess);

  std::vector<int> open;
  // Opens the same file until handles run out; the bound of 1000 ends the loop even if no limit is
  // ever met. The comma of handles is kept in the list so that all can be closed again.
  for (int h; (h = dos->open("D:\\DATA.BIN", OpenRead)) >= 0 && open.size() < 1000;) open.push_back(h);
  EXPECT_EQ(dos->lastError(), DosTooManyFiles);
  EXPECT_GE(open.size(), 100u);
  for (int h : open) dos->close(h);
  EXPECT_GE(dos->open("D:\\DATA.BIN", OpenRead), 0) << "closed handles are reused";
}

TEST_F(DosFiles, RemoveRefusesReadOnlyAndDirectories) {
  put("ro.txt");
  chmod((root + "/ro.txt").c_str(), 0444);
  put("d/x");
  uint8_t attrib = 0;
  ASSERT_TRUE(dos->attributes("D:\\RO.TXT", attrib));
  if (geteuid() != 0) {  // root may write anything
    EXPECT_TRUE(attrib & AttrReadOnly);
    // POSIX lets a file be deleted when its folder is writable, whatever the file's own mode, so
    // this refusal has to come from the DOS services.
    EXPECT_FALSE(dos->remove("D:\\RO.TXT"));
    EXPECT_EQ(dos->lastError(), DosAccessDenied);
  }
  EXPECT_FALSE(dos->remove("D:\\D"));
  EXPECT_EQ(dos->lastError(), DosAccessDenied);
  EXPECT_FALSE(dos->remove("D:\\NONE"));
  EXPECT_EQ(dos->lastError(), DosFileNotFound);
  // A folder counts as existing too, though remove refuses it.
  EXPECT_TRUE(dos->exists("D:\\D"));
  EXPECT_FALSE(dos->exists("D:\\D\\Y"));
}

TEST_F(DosFiles, EnvironmentDateAndTime) {
  std::string v;
  EXPECT_TRUE(dos->getEnv("TMP", v));
  EXPECT_EQ(v, "D:\\");
  EXPECT_TRUE(dos->getEnv("tmp", v)) << "names ignore case";
  dos->setEnv("VISTAMORPH", "NOSTOP");
  EXPECT_TRUE(dos->getEnv("VISTAMORPH", v));
  // Setting an empty value removes the variable, as SET NAME= does in DOS, so the lookup
  // afterwards fails.
  dos->setEnv("VISTAMORPH", "");
  EXPECT_FALSE(dos->getEnv("VISTAMORPH", v));
  // The test's clock gives a fixed moment, noon on 1 January 2026, so exact values can be
  // expected. Days of the week count from Sunday as 0.
  DosDate d = dos->date();
  EXPECT_EQ(d.year, 2026);
  EXPECT_EQ(d.month, 1);
  EXPECT_EQ(d.day, 1);
  EXPECT_EQ(d.dayOfWeek, 4) << "a Thursday";
  DosTime t = dos->time();
  EXPECT_EQ(t.hour, 12);
  EXPECT_EQ(t.minute, 0);
}

// A child process registers a file and ends, normally or by a signal; the file must be gone.
TEST_F(DosFiles, RegisteredFilesAreRemovedWhenTheProcessEnds) {
  // Zero stands for a normal exit; the two signals cover a process that is ended from outside.
  for (int sig : {0, SIGTERM, SIGINT}) {
    struct sigaction now {};
    // With a null new action sigaction only reports the current one. For the zero case SIGTERM is
    // asked about just to have a valid signal number.
    sigaction(sig ? sig : SIGTERM, nullptr, &now);
    if (sig && now.sa_handler == SIG_IGN) continue;  // an ignored signal is left ignored
    std::string name = "D:\\GONE" + std::to_string(sig) + ".TMP";
    // The child has its own copy of the fixture but shares the folder on disk, so the parent can
    // see what its end left behind.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int h = dos->create(name);
      bool ok = h >= 0 && dos->deleteAtExit(name, true) && dos->close(h);
      // _exit skips the exit handlers, so a failed setup is reported by status 3 without any
      // cleanup running.
      if (!ok) _exit(3);
      if (sig) raise(sig);
      // std::exit runs the exit handlers but not the fixture's TearDown, so the shared folder
      // stays for the parent to examine.
      std::exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // The child must be seen to die of the signal itself: a handler that removed the files and
    // then exited normally would fail here.
    if (sig) EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << sig;
    else EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(fs::exists(root + "/gone" + std::to_string(sig) + ".tmp")) << sig;
  }
  int h = dos->create("D:\\KEEP.TMP");
  ASSERT_GE(h, 0);
  dos->close(h);
  EXPECT_TRUE(dos->deleteAtExit("D:\\KEEP.TMP", true));
  // The registration made in the test process itself is taken back before the test ends.
  EXPECT_TRUE(dos->deleteAtExit("D:\\KEEP.TMP", false));
}

// Host paths longer than the program's limit of 1024 characters work in every call that takes
// a path, the removal at exit included.
TEST_F(DosFiles, HostPathsBeyondAThousandCharactersWork) {
  // Each round adds 201 characters: a root of 20 needs six folders and ends at 1226. Single names
  // stay at 200 because common file systems allow no more than 255 bytes for one.
  std::string dir = root;
  while (dir.size() < 1100) dir += "/" + std::string(200, 'd');
  fs::create_directories(dir);
  const std::string file = dir + "/picture.tif";
  int h = dos->create(file);
  ASSERT_GE(h, 0) << dos->lastError();
  EXPECT_EQ(dos->write(h, "abc", 3), 3);
  EXPECT_TRUE(dos->close(h));
  EXPECT_EQ(readAll(file), "abc");
  EXPECT_TRUE(dos->exists(file));
  FindData fd;
  ASSERT_TRUE(dos->findFirst(dir + "/*.TIF", 0, fd));
  EXPECT_STREQ(fd.name, "PICTURE.TIF");
  EXPECT_TRUE(dos->rename(file, dir + "/moved.tif"));
  EXPECT_TRUE(dos->deleteAtExit(dir + "/moved.tif", true));
  EXPECT_TRUE(dos->deleteAtExit(dir + "/moved.tif", false));
  ASSERT_TRUE(dos->changeDirectory(dir));
  std::string here;
  ASSERT_TRUE(dos->currentDirectory(3, here));
  // Every long folder shrinks to an alias of eight characters, so six of them with their
  // separators make 53. A result cut off after a few folders would fall short of 30.
  EXPECT_GT(here.size(), 30u) << "the whole folder, by its aliases";
  ASSERT_TRUE(dos->setCurrentDrive(3));
  // The name is short, but it resolves through the current folder to the long host path, so this
  // covers relative names as well.
  EXPECT_TRUE(dos->remove("MOVED.TIF"));
  EXPECT_FALSE(fs::exists(dir + "/moved.tif"));
}

}  // namespace
