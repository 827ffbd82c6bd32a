// Recording and storing programs: the recorded line form, storing at the top of the process file,
// a cancelled name that keeps the recording for the next stop, the refusals.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "programs/recording.h"
#include "tests/scratch_dir.h"
#include "tests/ui/toolkit_fixture.h"
#include "ui/message_box.h"
#include "ui/text_list.h"

namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class RecordingTest : public uitest::ToolkitTest {
 protected:
  void SetUp() override {
    uitest::ToolkitTest::SetUp();
    if (HasFatalFailure()) return;
    dir_ = vmtest::testScratchDir("recording");
    processFilePath = (dir_ / "vmorph.pro").string();
    recording_ = false;
    recordingFlag = &recording_;
    std::snprintf(entry_.name, sizeof entry_.name, "Program");
  }
  void TearDown() override {
    destroyTextList(recordingList);
    recordingFlag = nullptr;
    messageBoxesToConsole = false;
    uitest::ToolkitTest::TearDown();
  }
  // The "Program" command from its dialog with the first parameter `step`.
  void step(int step, const std::string& script = "") {
    entry_.params[0] = int16_t(step);
    play(script);
    programCommand(entry_, SourceRight);
  }
  std::string stored() const { return readFile(dir_ / "vmorph.pro"); }

  fs::path dir_;
  bool recording_ = false;
  CommandEntry entry_;
};

TEST_F(RecordingTest, StoredAtTheTopAfterACancelledName) {
  std::ofstream(dir_ / "vmorph.pro", std::ios::binary) << "old\r\n Smooth  0 0 0 0\r\n";
  step(1, "wait 1500\n");
  EXPECT_TRUE(recording_);
  EXPECT_EQ(entry_.params[0], 2) << "the dialog proposes the next step";
  CommandEntry contrast;
  std::snprintf(contrast.name, sizeof contrast.name, "Contrast");
  contrast.params[0] = 20;
  recordCommand(contrast);
  recordProgramLine(" Load /home/me/a picture.jpg");
  // The name box cancelled: nothing stored, the recording kept.
  step(2, "wait 100\nkey Esc\n");
  EXPECT_FALSE(recording_);
  EXPECT_EQ(stored(), "old\r\n Smooth  0 0 0 0\r\n");
  ASSERT_NE(recordingList, nullptr);
  // The next stop stores it.
  step(2, "wait 100\ntype mine\nkey Enter\n");
  EXPECT_EQ(stored(), "mine\r\n Contrast  20 0 0 0\r\n Load /home/me/a picture.jpg\r\nold\r\n Smooth  0 0 0 0\r\n");
  EXPECT_EQ(recordingList, nullptr);
  EXPECT_EQ(entry_.params[0], 0);
  EXPECT_EQ(currentProgramLine, 1u);
}

TEST_F(RecordingTest, Refusals) {
  messageBoxesToConsole = true;
  testing::internal::CaptureStderr();
  step(2);  // nothing recorded yet
  step(1);
  step(1);  // already recording
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find("Program: Not in / recording mode"), std::string::npos) << out;
  EXPECT_NE(out.find("Program: Already in / recording mode"), std::string::npos) << out;
  // Without a process file nothing can be stored or run; the recording stays for a later stop.
  recording_ = false;
  testing::internal::CaptureStderr();
  programCommand(entry_, SourceLeft);
  out = testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find("Process: Error loading process file"), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(dir_ / "vmorph.pro"));
  // An empty file: nothing to choose.
  std::ofstream(dir_ / "vmorph.pro", std::ios::binary) << "";
  testing::internal::CaptureStderr();
  programCommand(entry_, SourceLeft);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Program: Empty file - use / right button to edit\n");
}

}  // namespace
