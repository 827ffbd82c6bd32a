// A fresh headless PC per case with the store started and one screen mode set, and readers of the
// emulated video memory by pixel, for the drawing, palette, painter and text tests.
#pragma once
#include "tests/scratch_dir.h"
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "display/row_painter.h"
#include "display/screen_modes.h"
#include "platform/dos_files.h"
#include "platform/machine.h"
#include "platform/video_adapter.h"
#include "store/backing_storage.h"

namespace painttest {

// One way to reach a screen mode: the adapter personality and whether VESA is suppressed.
struct ModeCase {
  int mode;
  const char* adapter;
  bool noVesa;
  const char* label;
};

inline const ModeCase kEveryMode[] = {
    {1, "gd5426", false, "m1"},         {2, "gd5426", false, "m2"},  {3, "gd5426", false, "m3"},
    {4, "gd5426", false, "m4"},         {5, "gd5426", false, "m5"},  {6, "gd5426", false, "m6"},
    {7, "gd5426", true, "m7"},          {4, "alg2101", false, "m4alg"},
};

inline std::string modeCaseName(const ::testing::TestParamInfo<ModeCase>& info) { return info.param.label; }

class PaintTest : public ::testing::Test {
 protected:
  void boot(int mode, const std::string& adapter = "gd5426", bool noVesa = false) {
    stopBackingStorage();
    scope_.reset();
    pc::HostOptions options;
    options.headless = true;
    options.adapter = adapter;
    scope_ = std::make_unique<pc::MachineScope>(options);
    dir_ = vmtest::testScratchDir("display");
    pc::machine().dos().unsetEnv("TEMP");
    pc::machine().dos().setEnv("TMP", dir_.string());
    ASSERT_TRUE(startBackingStorage("VMTEST"));
    vesaVersion = noVesa ? -1 : 0;
    ASSERT_NE(setScreenMode(mode, 14, 0, nullptr, 0), 0) << "mode " << mode << " on " << adapter;
    ASSERT_EQ(screenMode, mode);
    DrawFlags = 0;
    ditherDisplay = 0;
    paintZoom = 1;
  }
  void boot(const ModeCase& c) { boot(c.mode, c.adapter, c.noVesa); }

  void TearDown() override {
    freeErrorRows();
    DrawFlags = 0;
    ditherDisplay = 0;
    paintZoom = 1;
    stopBackingStorage();
    scope_.reset();
  }

 public:
  static uint8_t* vram() { return pc::machine().video().memory(); }
  static int bpp() { return displayGeometry.bytesPerPixel; }
  static uint32_t addr(int x, int y) { return uint32_t(y) * displayGeometry.bytesPerLine + uint32_t(x) * bpp(); }
  // The pixel at (x, y) as it sits in video memory, little-endian.
  static uint32_t pixel(int x, int y) {
    const uint8_t* p = vram() + addr(x, y);
    uint32_t v = 0;
    for (int i = bpp() - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
  }
  static void fillVram(uint8_t v) { std::memset(vram(), v, pc::VideoAdapter::kMemoryBytes); }

 private:
  std::unique_ptr<pc::MachineScope> scope_;
  std::filesystem::path dir_;
};

}  // namespace painttest
