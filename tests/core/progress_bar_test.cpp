// The progress bar beside the board: it fills in colour 29 as a run advances, Esc typed during
// the run aborts it, and closing the bar gives the screen back.
#include <gtest/gtest.h>

#include "core/board.h"
#include "core/progress_bar.h"
#include "ops/framework.h"
#include "store/progress.h"
#include "tests/core/core_fixture.h"

namespace {

class ProgressBarTest : public coretest::CoreTest {
 protected:
  void TearDown() override {
    removeProgressBar();
    coretest::CoreTest::TearDown();
  }
};

TEST_F(ProgressBarTest, FillsBesideTheBoardAndEscStopsTheRun) {
  installProgressBarHooks();
  paintPattern();
  const std::vector<uint8_t> before = screen();
  const int left = 1, width = board.rect.x - 4, y = board.rect.y + 8;  // a row inside the bar
  progressStart(100);
  EXPECT_FALSE(progressStep(50));
  std::vector<uint8_t> half = screen();
  EXPECT_EQ(half[size_t(y) * 640 + left + 2], 29) << "the first columns are filled";
  EXPECT_EQ(half[size_t(y) * 640 + left + width / 2 - 1], 29) << "up to half the width";
  EXPECT_NE(half[size_t(y) * 640 + left + width / 2 + 2], 29) << "the rest is still empty";

  play("key Esc\n");
  bool aborted = false;
  for (int i = 0; i < 20 && !aborted; ++i) aborted = progressStep(1);
  EXPECT_TRUE(aborted) << "Esc typed during the run stops it";
  EXPECT_TRUE(takeAbort());
  EXPECT_EQ(screen(), before) << "the closed bar leaves no trace";
}

}  // namespace
