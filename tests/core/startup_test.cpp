// The start-up command line: which words choose the mode, which are blanked, and what is left
// for the image path; and the console failures of the real executable.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/startup.h"
#include "tests/scratch_dir.h"

namespace {

TEST(StartupCommandLine, WordsChooseTheModeAndTheRestIsTheImage) {
  struct Case {
    std::vector<std::string> args;
    int mode;
    bool noVesa;
    const char* image;
  } cases[] = {
      {{"vmorph"}, 1, false, ""},                                   // no width word: 640
      {{"vmorph", "800", "16M"}, 2, false, ""},                     // 16M only at 640
      {{"vmorph", "1024", "32K"}, 3, false, ""},                    // 1024 has one depth
      {{"vmorph", "640", "800"}, 2, false, ""},                     // the last width wins
      {{"vmorph", "640", "32k", "photo.jpg"}, 4, false, "photo.jpg"},
      {{"vmorph", "800", "32K"}, 5, false, ""},
      {{"vmorph", "16m", "32K"}, 7, false, ""},                     // 16M overrides 32K
      {{"vmorph", "640", "640"}, 1, false, ""},                     // a file named 640 is never the image
      {{"vmorph", "/NV", "a.tif", "/nv"}, 1, true, "a.tif"},        // only the first switch is blanked
      {{"vmorph", "/NV", "/nv"}, 1, true, "/nv"},                   // ... so the second becomes the path
      {{"vmorph", "32K", "32K"}, 4, false, "32K"},                  // only the first depth word is taken
      {{"vmorph", "320"}, 1, false, "320"},                         // not a width word
  };
  for (Case& c : cases) {
    std::vector<std::string> args = c.args;
    StartupArguments got = parseCommandLine(args);
    std::string words;
    for (const auto& a : c.args) words += a + " ";
    EXPECT_EQ(got.mode, c.mode) << words;
    EXPECT_EQ(got.noVesa, c.noVesa) << words;
    EXPECT_EQ(got.imagePath, c.image) << words;
  }
}

TEST(StartupNames, ProgramDirectoryAndNameComeFromTheProgramFile) {
  struct Case {
    const char* file;
    const char* dir;
    const char* name;
  } cases[] = {
      {"C:\\VM\\VMORPH.EXE", "C:\\VM\\", "VMORPH"},
      {"C:VMORPH.EXE", "", "VMORPH"},
      {"C:\\A.B\\VERYLONGNAME.EXE", "C:\\A.B\\", "VERYLONGNAME"},  // 12 characters copied, then cut at a dot
  };
  for (const Case& c : cases) {
    deriveProgramNames(c.file);
    EXPECT_EQ(programDir, c.dir) << c.file;
    EXPECT_EQ(programName, c.name) << c.file;
    EXPECT_EQ(programPath, std::string(c.dir) + c.name) << c.file;
  }
}

// Runs the real executable with no terminal; every console question is answered Esc.
std::string run(const std::string& environment, const std::string& arguments, int& status) {
  const std::string command = "cd '" VM_SOURCE_DIR "' && env " + environment + " '" VM_EXE "' --headless " +
                              arguments + " < /dev/null 2>&1";
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[512];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  int raw = pclose(pipe);
  status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return output;
}

TEST(StartupConsole, EachFailureSaysWhyAndEnds) {
  struct Case {
    const char* environment;
    const char* arguments;
    const char* expected;
    int status;
  } cases[] = {
      {"VISTAMORPH_DOS_KB=80", "", "K DOS memory available (492K required) - Vistamorph cannot start", 1},
      {"VISTAMORPH_DOS_KB=120", "", "K DOS memory available (522K preferred)", 1},
      {"TMP= TEMP=", "", "No TMP or TEMP environment variable set", 1},
      {"TMP=/no/such/dir", "", "Invalid path in TMP or TEMP environment variable", 1},
      {"VISTAMORPH_XMS_KB=400", "", "Less than 500k of XMS or EMS available", 1},
      {"VISTAMORPH_ADAPTER=et4000", "32K", "Sierra HiColor DAC not found\nVGA chip is ET4000", 1},
      {"VISTAMORPH=inhouse", "16M", "Unable to run SVGA 640 x 480, 16.7M colours mode", 1},
      {"", "--bogus", "unknown option \"--bogus\"", 2},
  };
  for (const Case& c : cases) {
    int status = 0;
    const std::string out = run(c.environment, c.arguments, status);
    EXPECT_NE(out.find(c.expected), std::string::npos) << c.environment << " " << c.arguments << "\n" << out;
    EXPECT_EQ(status, c.status) << c.environment << " " << c.arguments;
  }
  // NOSTOP lets a machine with 80 KB free start anyway.
  int status = 0;
  const std::string out = run("VISTAMORPH=nostop VISTAMORPH_DOS_KB=80", "", status);
  EXPECT_EQ(out.find("cannot start"), std::string::npos) << out;
}

// A --script that is a folder or a FIFO is refused as a missing one, with status 2, and never
// waits for a writer (the test's time limit catches a hang).
TEST(StartupConsole, AScriptThatIsNoFileIsRefusedAndNeverBlocks) {
  const std::filesystem::path dir = vmtest::testScratchDir("startup");
  ASSERT_EQ(mkfifo((dir / "pipe.txt").c_str(), 0600), 0);
  std::filesystem::create_directories(dir / "folder.txt");
  for (const char* name : {"none.txt", "folder.txt", "pipe.txt"}) {
    int status = 0;
    const std::string path = (dir / name).string();
    const std::string out = run("", "--script=" + path, status);
    EXPECT_EQ(status, 2) << name << "\n" << out;
    EXPECT_NE(out.find("cannot read the input script " + path), std::string::npos) << out;
  }
}

// Without --home, a read-only installation whose per-user folder cannot be made either is told
// which folder cannot be written and how to choose one, instead of "Menu file not found" (or a
// look into the host's root). The installation is a link to the program beside its menu file,
// made read-only by permissions or, for root, by a read-only private mount.
TEST(StartupConsole, AReadOnlyInstallationNamesTheFolderAndHome) {
  namespace fs = std::filesystem;
  const fs::path dir = vmtest::testScratchDir("startup");
  const fs::path install = dir / "ro" / "bin", home = dir / "ro" / "home";
  fs::create_directories(install);
  fs::create_directories(home);
  std::error_code ec;
  fs::create_hard_link(VM_EXE, install / "vmorph", ec);
  if (ec) fs::copy_file(VM_EXE, install / "vmorph", ec);
  ASSERT_FALSE(ec) << ec.message();
  fs::copy_file(fs::path(VM_EXE).parent_path() / "vmorph.mnu", install / "vmorph.mnu", ec);
  ASSERT_FALSE(ec) << "the menu file beside the program";
  const std::string program = "env -u XDG_DATA_HOME HOME='" + home.string() + "' '" + (install / "vmorph").string() +
                              "' --headless < /dev/null 2>&1";
  std::string command;
  if (geteuid() == 0) {
    const std::string ro = (dir / "ro").string();
    const std::string mount = "unshare -m sh -c \"mount --bind '" + ro + "' '" + ro + "' && mount -o remount,bind,ro '" +
                              ro + "' '" + ro + "' && ";
    if (std::system((mount + "true\" 2>/dev/null").c_str()) != 0) GTEST_SKIP() << "no read-only mount for root here";
    command = mount + program + "\"";
  } else {
    fs::permissions(install, fs::perms::owner_read | fs::perms::owner_exec);
    fs::permissions(home, fs::perms::owner_read | fs::perms::owner_exec);
    command = program;
  }
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char buffer[512];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  const int raw = pclose(pipe);
  fs::permissions(install, fs::perms::owner_all, ec);
  fs::permissions(home, fs::perms::owner_all, ec);
  EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 1) << out;
  EXPECT_NE(out.find(install.string() + "/"), std::string::npos) << out;
  EXPECT_NE(out.find((home / ".local/share/vistamorph").string()), std::string::npos) << out;
  EXPECT_NE(out.find("--home=DIR"), std::string::npos) << out;
  EXPECT_EQ(out.find("Menu file"), std::string::npos) << out;
}

}  // namespace
