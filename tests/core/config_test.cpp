// The configuration file: damaged files read as far as they can be, a write-read round trip of
// every kept setting, a write that cannot finish leaving the old file, and the real program
// keeping its settings over a quit and a new start.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "core/config.h"
#include "core/dialog.h"
#include "core/startup.h"
#include "display/row_painter.h"
#include "platform/dos_files.h"
#include "store/error_code.h"
#include "tests/core/core_fixture.h"
#include "tests/scratch_dir.h"

namespace coretest {
namespace {

namespace fs = std::filesystem;

class ConfigTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    resetSettings();
    dir_ = vmtest::testScratchDir("config");
    base_ = (dir_ / "vm").string();
  }
  void TearDown() override {
    resetSettings();
    CoreTest::TearDown();
  }
  static void resetSettings() {
    histogramOn = false;
    loadDirectory[0] = saveDirectory[0] = printDirectory[0] = mapDirectory[0] = '\0';
    for (auto& pen : penColour)
      for (uint8_t& c : pen) c = 0;
    brushSize[0] = brushSize[1] = 20;
    printCopies = 1;
    configurationWritable = true;
  }
  void writeFile(const std::string& text) { std::ofstream(base_ + ".cnf", std::ios::binary) << text; }
  std::string readFile() {
    std::ifstream in(base_ + ".cnf", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static CommandEntry& row(const char* name) { return *findCommand(name); }

  fs::path dir_;
  std::string base_;
};

TEST_F(ConfigTest, DamagedFilesKeepTheDefaultsOfWhatCannotBeRead) {
  struct Case {
    const char* rule;
    std::string text;
    std::function<void()> check;
  } cases[] = {
      {"Zoom's first word 2 selects zoom 4", "Zoom 2 0 0 0\n", [] { EXPECT_EQ(board.zoom, 4); }},
      {"CR LF line ends", "Zoom 3 0 0 0\r\n", [] { EXPECT_EQ(board.zoom, 8); }},
      {"a command without ParamsPersist is ignored", "Negative 5 6 7 8\n",
       [] { EXPECT_EQ(row("Negative").params[0], 0); }},
      {"the last line without a newline is not read", "Zoom 1 0 0 0\nContrast 7 8 9 10",
       [] {
         EXPECT_EQ(board.zoom, 2);
         EXPECT_EQ(row("Contrast").params[0], 0);
       }},
      {"a directory with blanks in it comes back whole", "load-path C:\\MY PICS\\  \n",
       [] { EXPECT_STREQ(loadDirectory, "C:\\MY PICS\\"); }},
      {"a host directory up to the path limit comes back whole",
       "save-path /" + std::string(1000, 'a') + "\n",
       [] { EXPECT_STREQ(saveDirectory, ("/" + std::string(1000, 'a')).c_str()); }},
      {"a directory beyond the path limit is dropped whole, its tail too",
       "load-path /" + std::string(1100, 'A') + " Zoom 3\nsave-path C:\\OK\n",
       [] {
         EXPECT_STREQ(loadDirectory, "");
         EXPECT_EQ(board.zoom, 1);
         EXPECT_STREQ(saveDirectory, "C:\\OK");
       }},
      {"any other line over 79 characters is dropped", "Zoom 2 " + std::string(80, '0') + "\n",
       [] { EXPECT_EQ(board.zoom, 1); }},
      {"a line of exactly 79 characters is read", "save-path C:\\" + std::string(66, 'B') + "\n",
       [] { EXPECT_EQ(std::string(saveDirectory), "C:\\" + std::string(66, 'B')); }},
      {"missing words keep the parameters they had", "Set-up 3\nGrid 1\n",
       [] {
         EXPECT_EQ(boardBackground, 3);
         EXPECT_EQ(outlineColour, 255);
         EXPECT_TRUE(optionFlags & GridOn);
         EXPECT_EQ(settings.gridSpacing, 64);
       }},
      {"words that are not numbers keep theirs", "Set-up abc 0 12x 0\nUndo one\n",
       [] {
         EXPECT_EQ(boardBackground, 7);
         EXPECT_EQ(outlineColour, 255);
         EXPECT_TRUE(optionFlags & UndoOn);
       }},
      {"a number beyond 16 bits is not taken", "Contrast 40000 1 -2 3\n",
       [] {
         const int16_t* p = row("Contrast").params;
         EXPECT_EQ(p[0], 0);
         EXPECT_EQ(p[1], 1);
         EXPECT_EQ(p[2], -2);
         EXPECT_EQ(p[3], 3);
       }},
      {"unknown keys, empty lines and runs of blanks", "frobnicate 1 2\n\n   Zoom    1   \n",
       [] { EXPECT_EQ(board.zoom, 2); }},
      {"histogram-on anywhere in a line", "# histogram-on please\n", [] { EXPECT_TRUE(histogramOn); }},
      {"picked colours: all or nothing, grey into all three slots", "picked-colour 10 x 30\npicked-grey 77\n",
       [] {
         EXPECT_EQ(penColour[1][0], 0);
         EXPECT_EQ(penColour[1][2], 0);
         for (uint8_t c : penColour[0]) EXPECT_EQ(c, 77);
       }},
      {"values out of their range keep the defaults",
       "painter 0 99\nprint-copies 0\nmask-box 1 2 3\npicked-grey 256\n",
       [] {
         EXPECT_EQ(brushSize[0], 20);
         EXPECT_EQ(brushSize[1], 20);
         EXPECT_EQ(printCopies, 1);
         EXPECT_EQ(rememberedMaskBox.width, 0);
         EXPECT_EQ(penColour[0][0], 0);
       }},
      {"a NUL byte spoils only its line", std::string("Zoom\0 3\nSet-up 9\n", 17),
       [] {
         EXPECT_EQ(board.zoom, 1);
         EXPECT_EQ(boardBackground, 9);
       }},
      {"binary garbage", std::string("\xff\xfe\x01\x02\n\x80\x81 9 9\n", 12), [] { EXPECT_EQ(board.zoom, 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    resetCoreState();
    resetSettings();
    registerAllCommands();
    writeFile(c.text);
    EXPECT_TRUE(readConfiguration(base_.c_str()));
    c.check();
  }
}

TEST_F(ConfigTest, BeforeReadingAutoAspectGoesOffWithBackgroundSevenAndZoomOne) {
  for (bool present : {false, true}) {
    SCOPED_TRACE(present ? "file present" : "no file");
    optionFlags |= AutoAspectOn;
    boardBackground = 3;
    board.zoom = 8;
    fs::remove(base_ + ".cnf");
    if (present) writeFile("Contrast 1 2 3 4\n");
    EXPECT_EQ(readConfiguration(base_.c_str()), present);
    EXPECT_FALSE(optionFlags & AutoAspectOn);
    EXPECT_EQ(boardBackground, 7);
    EXPECT_EQ(board.zoom, 1);
    EXPECT_TRUE(optionFlags & UndoOn) << "a setting the file does not mention stays";
  }
}

TEST_F(ConfigTest, EveryKeptSettingSurvivesAWriteAndARead) {
  histogramOn = true;
  std::snprintf(loadDirectory, DirectorySize, "C:\\IN");
  std::snprintf(saveDirectory, DirectorySize, "D:\\OUT\\");
  std::snprintf(printDirectory, DirectorySize, "/tmp/print");
  std::snprintf(mapDirectory, DirectorySize, "C:\\MAPS");
  const uint8_t colour[3] = {1, 2, 250}, grey = 128;
  for (int k = 0; k < 3; ++k) {
    penColour[1][k] = colour[k];
    penColour[0][k] = grey;
  }
  brushSize[0] = 7;
  brushSize[1] = 64;
  printCopies = 99;
  rememberedMaskBox = rect(11, 22, 333, 444);
  // Every kept row gets its own words; the settings rows then hold what their options can say.
  int16_t expected[MaxCommands][CommandParamCount] = {};
  for (int i = 0; i < commandTable.commandCount; ++i) {
    CommandEntry& r = commandTable.rows[i];
    if (!(r.menuFlags & ParamsPersist)) continue;
    for (int k = 0; k < CommandParamCount; ++k) r.params[k] = int16_t(i * 311 - 15000 + k * 77);
    applySettings(r);
  }
  for (int i = 0; i < commandTable.commandCount; ++i) {
    readSettings(commandTable.rows[i]);
    for (int k = 0; k < CommandParamCount; ++k) expected[i][k] = commandTable.rows[i].params[k];
  }
  const int zoom = board.zoom;
  ASSERT_TRUE(writeConfiguration(base_.c_str()));

  // The lines in their order, CR LF each, the command lines in table order.
  std::string text = readFile();
  std::string keys;
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find("\r\n", at);
    ASSERT_NE(end, std::string::npos) << "every line ends with CR LF";
    const std::string line = text.substr(at, end - at);
    keys += line.substr(0, line.find(' ')) + ",";
    at = end + 2;
  }
  std::string order = "histogram-on,load-path,save-path,print-path,map-path,picked-colour,picked-grey,painter,"
                      "print-copies,mask-box,";
  for (int i = 0; i < commandTable.commandCount; ++i)
    if (commandTable.rows[i].menuFlags & ParamsPersist) order += std::string(commandTable.rows[i].name) + ",";
  EXPECT_EQ(keys, order);

  resetSettings();
  resetCoreState();
  registerAllCommands();
  ASSERT_TRUE(readConfiguration(base_.c_str()));
  EXPECT_TRUE(histogramOn);
  EXPECT_STREQ(loadDirectory, "C:\\IN");
  EXPECT_STREQ(saveDirectory, "D:\\OUT\\");
  EXPECT_STREQ(printDirectory, "/tmp/print");
  EXPECT_STREQ(mapDirectory, "C:\\MAPS");
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(penColour[1][k], colour[k]);
    EXPECT_EQ(penColour[0][k], grey);
  }
  EXPECT_EQ(brushSize[0], 7);
  EXPECT_EQ(brushSize[1], 64);
  EXPECT_EQ(printCopies, 99);
  EXPECT_EQ(str(rememberedMaskBox), "11,22 333x444");
  EXPECT_EQ(board.zoom, zoom);
  for (int i = 0; i < commandTable.commandCount; ++i) {
    const CommandEntry& r = commandTable.rows[i];
    if (!(r.menuFlags & ParamsPersist)) continue;
    for (int k = 0; k < CommandParamCount; ++k) EXPECT_EQ(r.params[k], expected[i][k]) << r.name << " " << k + 1;
  }
}

TEST_F(ConfigTest, AWriteThatCannotFinishLeavesTheOldFile) {
  writeFile("Zoom 3 0 0 0\n");
  pc::machine().dos().setFreeSpaceLimit(2, 0);  // C: holds the host root
  EXPECT_FALSE(writeConfiguration(base_.c_str()));
  pc::machine().dos().setFreeSpaceLimit(2, ~0u);
  EXPECT_EQ(readFile(), "Zoom 3 0 0 0\n");
  EXPECT_EQ(errorCode, 0) << "nothing for the user to hear of";
  // Batch runs write nothing at all.
  configurationWritable = false;
  EXPECT_FALSE(writeConfiguration(base_.c_str()));
  EXPECT_EQ(readFile(), "Zoom 3 0 0 0\n");
  fs::remove(base_ + ".cnf");
  EXPECT_FALSE(writeConfiguration(base_.c_str()));
  EXPECT_FALSE(fs::exists(base_ + ".cnf"));
}

// The real program, twice, headless: the settings read at the first start come back at the
// second, unknown lines are gone, and the zoom of the first line is in force.
TEST(ConfigProgramRun, SettingsSurviveAQuitAndANewStart) {
  const fs::path dir = vmtest::testScratchDir("cfgrun");
  fs::copy_file(fs::path(VM_SOURCE_DIR) / "data" / "vmorph.mnu", dir / "vmorph.mnu");
  std::ofstream(dir / "vmorph.cnf") << "load-path C:\\PICS\nZoom 2 0 0 0\nmask-box 10 20 30 40\npainter 5 6\n"
                                       "Undo 0 0 0 0\nunknown-key 1\n";
  // The pointer is first pushed into the top left corner, so that script positions are screen
  // positions; then File, Quit, and Enter for "Yes".
  std::ofstream(dir / "quit.txt") << "wait 200\nmove 639 479\nwait 20\nmove 0 0\nwait 20\nclick left 16 24\nwait 300\n"
                                     "click left 20 250\nwait 300\nkey Enter\nwait 300\nexit 7\n";
  const std::string run = "'" VM_EXE "' --headless --home=" + dir.string() + " --script=" + (dir / "quit.txt").string() +
                          " > " + (dir / "out.txt").string() + " 2>&1";
  auto configuration = [&] {
    for (const auto& e : fs::directory_iterator(dir)) {
      std::string name = e.path().filename().string();
      for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
      if (name == "vmorph.cnf") {
        std::ifstream in(e.path(), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
      }
    }
    return std::string();
  };
  ASSERT_EQ(std::system(run.c_str()), 0) << "Quit ends the process with status 0, before the script's exit 7";
  const std::string first = configuration();
  for (const char* line : {"load-path C:\\PICS\r\n", "\r\nZoom 2 0 0 0\r\n", "\r\nmask-box 10 20 30 40\r\n",
                           "\r\npainter 5 6\r\n", "\r\nUndo 0 0 0 0\r\n"})
    EXPECT_NE(first.find(line), std::string::npos) << line << "\n" << first;
  EXPECT_EQ(first.find("unknown-key"), std::string::npos);
  ASSERT_EQ(std::system(run.c_str()), 0);
  EXPECT_EQ(configuration(), first);
}

}  // namespace
}  // namespace coretest
