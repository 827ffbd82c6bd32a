// The system information window: its lines for machines with XMS, EMS or neither, the adapter
// line of every case, the temporary path with and without a drive's root, and "Low memory" when
// the text cannot be made.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/system_info.h"
#include "display/screen_modes.h"
#include "display/text.h"
#include "platform/dos_files.h"
#include "platform/dos_memory.h"
#include "platform/machine.h"
#include "store/backing_storage.h"
#include "tests/scratch_dir.h"
#include "ui/message_box.h"
#include "ui/text_list.h"

namespace {

namespace fs = std::filesystem;

class SystemInfoTest : public ::testing::Test {
 protected:
  // A machine with these memory sizes whose drive D: is a scratch folder, temporary files in
  // `tmp` (a DOS path on D:), in the 640 x 480 palette mode.
  void boot(unsigned xmsKb, unsigned emsKb, const std::string& tmp = "D:\\") {
    stopBackingStorage();
    scope_.reset();
    dir_ = vmtest::testScratchDir("sysinfo");
    fs::create_directories(dir_ / "SUB");
    pc::HostOptions options;
    options.headless = true;
    options.xmsKb = xmsKb;
    options.emsKb = emsKb;
    options.drives['D'] = dir_.string();
    scope_ = std::make_unique<pc::MachineScope>(options);
    pc::machine().dos().unsetEnv("TEMP");
    pc::machine().dos().setEnv("TMP", tmp);
    ASSERT_TRUE(startBackingStorage("VMTEST"));
    vesaVersion = 0;
    ASSERT_NE(setScreenMode(1, 14, 0, nullptr, 0), 0);
    setFontHeight(14);
    setTextGrid();
  }
  void TearDown() override {
    messageBoxesToConsole = false;
    stopBackingStorage();
    scope_.reset();
  }
  static std::vector<std::string> lines() {
    std::vector<std::string> out;
    TextList* list = systemInfoText();
    EXPECT_NE(list, nullptr);
    if (!list) return out;
    if (firstLine(list)) do {
        char buffer[100];
        const int n = readLine(list, buffer, 99, 0, 0);
        out.emplace_back(buffer, n < 0 ? 0 : n);
      } while (nextLine(list));
    destroyTextList(list);
    return out;
  }

  std::unique_ptr<pc::MachineScope> scope_;
  fs::path dir_;
};

TEST_F(SystemInfoTest, MemoryLinesNameTheKindInUse) {
  struct Case {
    unsigned xmsKb, emsKb;
    const char* first;
    const char* second;
  } cases[] = {
      {4096, 0, "XMS memory available   =  4096K", "XMS largest free block =  4096K"},
      {0, 2048, "EMS memory on board  =  2048K", "EMS memory available =  2048K"},
      {4096, 8192, "EMS memory on board  =  8192K", "EMS memory available =  8192K"},  // the larger kind only
      {0, 0, "No XMS or EMS", "memory installed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.xmsKb) + " XMS, " + std::to_string(c.emsKb) + " EMS");
    boot(c.xmsKb, c.emsKb);
    const std::vector<std::string> got = lines();
    ASSERT_EQ(got.size(), 14u);
    EXPECT_EQ(got[0], "Vistamorph");
    EXPECT_EQ(got[2], "Version 2.15");
    EXPECT_EQ(got[4], "Screen mode : VGA 640 x 480, 256 colours");
    EXPECT_EQ(got[9], c.first);
    EXPECT_EQ(got[10], c.second);
    if (c.emsKb > c.xmsKb) {
      for (const std::string& line : got) EXPECT_EQ(line.find("XMS"), std::string::npos) << line;
    }
    for (int blank : {1, 3, 6, 8, 13}) EXPECT_EQ(got[blank], "") << blank;
  }
}

TEST_F(SystemInfoTest, TemporaryPathAndFreeSpaceFigures) {
  struct Case {
    const char* tmp;
    const char* shown;
  } cases[] = {
      {"D:\\", "Temporary path : D:\\"},  // a drive's root keeps its backslash
      {"D:\\SUB", "Temporary path : D:\\SUB"},
      {"D:\\SUB\\", "Temporary path : D:\\SUB"},
  };
  for (const Case& c : cases) {
    boot(4096, 0, c.tmp);
    pc::machine().dos().setFreeSpaceLimit(3, 12345);
    std::vector<std::string> got = lines();
    ASSERT_EQ(got.size(), 14u);
    EXPECT_EQ(got[7], c.shown);
    EXPECT_EQ(got[11], "TMP memory available = 12345K");
  }
  // The conventional memory figure is the largest free block now.
  const std::string before = lines()[12];
  pc::DosMemory& memory = pc::machine().memory();
  const unsigned freeKb = memory.largestFreeBlock() / 64;
  char expected[64];
  std::snprintf(expected, sizeof expected, "DOS memory available = %5dK", int(freeKb));
  EXPECT_EQ(before, expected);
  const uint16_t block = memory.allocate(uint16_t(100 * 64));
  ASSERT_NE(block, 0);
  // 100 KB fewer, and the block's header paragraph may round one more away.
  const std::string after = lines()[12];
  const int shown = std::atoi(after.c_str() + after.find('=') + 1);
  EXPECT_GE(shown, int(freeKb) - 101) << after;
  EXPECT_LE(shown, int(freeKb) - 100) << after;
  memory.release(block);
}

TEST_F(SystemInfoTest, AdapterLineOfEveryCase) {
  boot(4096, 0);
  struct Case {
    DisplayChip chip;
    int16_t version;
    bool windowFunction;
    std::string shown;
  } cases[] = {
      // The maker's name is the first 25 characters of what the emulated VESA BIOS reports.
      {ChipVESA, 0x0102, true, "VESA V1.02 on Cirrus Logic GD5426, VESA"},
      {ChipVESA, 0x0200, false, "VESA V2.00 on Cirrus Logic GD5426, VESA (slow)"},
      {ChipGD5426, 0x0102, true, std::string("Using ") + chipName(ChipGD5426) + " chipset - mode not supported by VESA"},
      {ChipET4000, -1, true, std::string("Using ") + chipName(ChipET4000) + " chipset - VESA use suppressed"},
      {ChipET4000, 0, true, std::string("Using ") + chipName(ChipET4000) + " chipset"},
      {ChipET4000, 0x0100, true, std::string("Using ") + chipName(ChipET4000) + " chipset"},
  };
  const DisplayChip chip = displayChip;
  const int16_t version = vesaVersion;
  const VesaWindowInfo window = vesaWindowInfo;
  for (const Case& c : cases) {
    displayChip = c.chip;
    vesaVersion = c.version;
    vesaWindowInfo.funcSegment = c.windowFunction ? 0xC000 : 0;
    vesaWindowInfo.funcOffset = c.windowFunction ? 0x0100 : 0;
    EXPECT_EQ(lines()[5], c.shown);
  }
  displayChip = chip;
  vesaVersion = version;
  vesaWindowInfo = window;
}

TEST_F(SystemInfoTest, TheWindowShowsTheLinesOrSaysLowMemory) {
  boot(4096, 0);
  messageBoxesToConsole = true;
  testing::internal::CaptureStderr();
  showSystemInfo();
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(said.rfind(": Vistamorph /  / Version 2.15 /  / Screen mode : VGA 640 x 480, 256 colours / ", 0), 0u)
      << said;
  // No conventional memory left for the text.
  pc::DosMemory& memory = pc::machine().memory();
  const uint16_t block = memory.allocate(memory.largestFreeBlock());
  ASSERT_NE(block, 0);
  testing::internal::CaptureStderr();
  showSystemInfo();
  said = testing::internal::GetCapturedStderr();
  memory.release(block);
  EXPECT_EQ(said, "Vistamorph: Low memory\n");
}

}  // namespace
