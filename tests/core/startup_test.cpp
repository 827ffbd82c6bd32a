// The start-up command line: which words choose the mode, which are blanked, and what is left
// for the image path; and the console failures of the real executable.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/startup.h"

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

}  // namespace
