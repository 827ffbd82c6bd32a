// A fresh emulated PC per test with XMS storage and the progress bar installed, plus helpers
// to build small images from byte lists and read them back. A key hook can press Esc at a
// chosen poll so that the abort paths run.
#pragma once
#include "tests/scratch_dir.h"
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ops/colour_planes.h"
#include "ops/framework.h"
#include "ops/op_context.h"
#include "platform/dos_files.h"
#include "platform/machine.h"
#include "store/backing_storage.h"
#include "store/image.h"
#include "ui/message_box.h"

namespace opstest {

using Bytes = std::vector<uint8_t>;

// Esc arrives on poll number escAtPoll (1-based); 0: never.
inline int escAtPoll = 0;
inline int polls = 0;
inline int readKeyHook() { return ++polls == escAtPoll ? 27 : 0; }

// Pseudo-random bytes, the same for a seed.
inline Bytes noise(size_t count, uint32_t seed) {
  Bytes b(count);
  for (auto& v : b) {
    seed = seed * 1664525u + 1013904223u;
    v = uint8_t(seed >> 24);
  }
  return b;
}

class OpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pc::HostOptions options;
    options.headless = true;
    options.xmsKb = 65535;
    options.emsKb = 0;
    options.dosKb = 600;
    scope_ = std::make_unique<pc::MachineScope>(options);
    dir_ = vmtest::testScratchDir("ops");
    scope_->get().dos().unsetEnv("TEMP");
    scope_->get().dos().setEnv("TMP", dir_.string());
    ASSERT_TRUE(startBackingStorage("VMTEST"));
    escAtPoll = 0;
    polls = 0;
    ProgressKeyHooks keys;
    keys.readKey = readKeyHook;
    installProgressBar(ProgressBarHooks{}, keys);
  }
  void TearDown() override {
    if (currentImage) destroyImage(currentImage);
    currentImage = nullptr;
    matrixArgument = nullptr;
    for (Image* image : owned_) destroyImage(image);
    owned_.clear();
    removeProgressBar();
    stopBackingStorage();
    scope_.reset();
  }

  // An image of the type from row-major bytes (bytesPerPixel per pixel); the test owns it.
  Image* make(int type, int width, int height, const Bytes& bytes, bool own = true) {
    Image* image = createImage(10, 20, height, width, type);
    EXPECT_NE(image, nullptr);
    if (!image) return nullptr;
    EXPECT_EQ(bytes.size(), size_t(image->rowBytes) * height);
    for (int y = 0; y < height && bytes.size() >= size_t(image->rowBytes) * height; ++y) {
      uint8_t* row = rowPointer(image, y);
      std::copy(bytes.begin() + y * image->rowBytes, bytes.begin() + (y + 1) * image->rowBytes, row);
      markRowsDirty(image);
    }
    flushImage(image);
    if (own) owned_.push_back(image);
    return image;
  }
  // The same, made the current image (destroyed at the end unless replaced).
  Image* makeCurrent(int type, int width, int height, const Bytes& bytes) {
    currentImage = make(type, width, height, bytes, false);
    return currentImage;
  }
  void own(Image* image) { owned_.push_back(image); }

  static Bytes pixels(Image* image) {
    Bytes out;
    if (!image) return out;
    for (int y = 0; y < image->height; ++y) {
      const uint8_t* row = rowPointer(image, y);
      if (!row) return {};
      out.insert(out.end(), row, row + image->rowBytes);
    }
    flushImage(image);
    return out;
  }
  // The bytes of one plane.
  static Bytes plane(Image* image, int k) {
    Bytes all = pixels(image), out;
    for (size_t i = k; i < all.size(); i += image->bytesPerPixel) out.push_back(all[i]);
    return out;
  }
  // A field of one value with single pixels set.
  static Bytes field(int width, int height, uint8_t value,
                     std::initializer_list<std::tuple<int, int, uint8_t>> dots = {}) {
    Bytes b(size_t(width) * height, value);
    for (auto [x, y, v] : dots) b[size_t(y) * width + x] = v;
    return b;
  }
  static Bytes noise(size_t count, uint32_t seed) { return opstest::noise(count, seed); }
  // Interleaves planes into pixels of bpp bytes.
  static Bytes interleave(const std::vector<Bytes>& planes) {
    Bytes out;
    for (size_t i = 0; i < planes[0].size(); ++i)
      for (const Bytes& p : planes) out.push_back(p[i]);
    return out;
  }

 private:
  std::unique_ptr<pc::MachineScope> scope_;
  std::filesystem::path dir_;
  std::vector<Image*> owned_;
};

// A small board of images for the commands that work across images, with message boxes printed
// to the console. Entry 0 is first; the test owns every image on it.
class BoardTest : public OpsTest {
 protected:
  void SetUp() override {
    OpsTest::SetUp();
    board.clear();
    boardRedraws = 0;
    messageBoxesToConsole = true;
    consoleMessageCount = 0;
  }
  void TearDown() override {
    for (Image* image : board) {
      if (image == currentImage) currentImage = nullptr;
      destroyImage(image);
    }
    board.clear();
    planeBoardHooks = PlaneBoardHooks{};
    messageBoxesToConsole = false;
    OpsTest::TearDown();
  }
  // An image on the board at (x, y), appended below the others.
  Image* place(int type, int x, int y, int width, int height, const Bytes& bytes) {
    Image* image = make(type, width, height, bytes, false);
    image->x = int16_t(x);
    image->y = int16_t(y);
    board.push_back(image);
    return image;
  }
  static Image* boardAt(int entry) {
    return entry >= 0 && size_t(entry) < board.size() ? board[size_t(entry)] : nullptr;
  }

  static inline std::vector<Image*> board;
  static inline int boardRedraws = 0;
};

}  // namespace opstest
