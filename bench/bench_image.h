// Set-up shared by the benchmark programs: a headless machine with its backing store in a
// temporary folder of its own, and a loader for binary PGM/PPM test pictures.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/dos_files.h"
#include "platform/machine.h"
#include "store/backing_storage.h"
#include "store/image.h"

namespace bench {

// A headless machine with XMS for the image (none when xmsKb is 0, so the store falls to its
// temporary file); the temporary folder, unique per run, is removed afterwards.
class BenchMachine {
 public:
  explicit BenchMachine(const std::string& name, int xmsKb = 65535) {
    pc::HostOptions options;
    options.headless = true;
    options.xmsKb = xmsKb;
    scope_ = std::make_unique<pc::MachineScope>(options);
    dir_ = std::filesystem::temp_directory_path() /
           ("vmbench-" + name + "-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::filesystem::create_directories(dir_);
    pc::machine().dos().setEnv("TMP", dir_.string());
    startBackingStorage("VMBENCH");
  }
  ~BenchMachine() {
    stopBackingStorage();
    scope_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  BenchMachine(const BenchMachine&) = delete;
  BenchMachine& operator=(const BenchMachine&) = delete;
  std::filesystem::path dir() const { return dir_; }

 private:
  std::unique_ptr<pc::MachineScope> scope_;
  std::filesystem::path dir_;
};

// Reads a binary PPM (P6), or also a PGM (P5) when greyToo, of maxval 255 into a new image;
// null on any problem.
inline Image* loadPnm(const char* path, bool greyToo) {
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return nullptr;
  char magic[3] = {};
  int width = 0, height = 0, maxval = 0;
  Image* image = nullptr;
  if (std::fscanf(f, "%2s %d %d %d", magic, &width, &height, &maxval) == 4 && std::fgetc(f) != EOF &&
      maxval == 255 && width > 0 && height > 0 && width < 65536 && height < 65536 &&
      (std::strcmp(magic, "P6") == 0 || (greyToo && std::strcmp(magic, "P5") == 0))) {
    image = createImage(0, 0, height, width, magic[1] == '5' ? Grey : Colour);
    // As many rows at a time as the row window holds.
    const int band = image ? std::max<int>(1, int(kMaxWindowBytes / image->rowBytes)) : 1;
    for (int r = 0; image != nullptr && r < height; r += band) {
      const int rows = std::min(band, height - r);
      uint8_t* p = rowsPointer(image, r, rows);
      const size_t bytes = size_t(rows) * image->rowBytes;
      if (p == nullptr || std::fread(p, 1, bytes, f) != bytes) {
        destroyImage(image);
        image = nullptr;
        break;
      }
      markRowsDirty(image);
    }
    if (image != nullptr) flushImage(image);
  }
  std::fclose(f);
  return image;
}

// A width x height photograph-like colour picture: ramps, edges and some noise; null when the
// store cannot hold it.
inline Image* makePicture(int width, int height) {
  Image* image = createImage(0, 0, height, width, Colour);
  uint32_t seed = 1;
  for (int r = 0; image != nullptr && r < height; ++r) {
    uint8_t* p = rowPointer(image, r);
    if (p == nullptr) return nullptr;
    for (int x = 0; x < width; ++x) {
      seed = seed * 1103515245 + 12345;
      p[3 * x] = uint8_t(x * 255 / width + (seed >> 29));
      p[3 * x + 1] = uint8_t(r * 255 / height);
      p[3 * x + 2] = uint8_t(((x / 50 + r / 40) % 2) ? 200 + (seed >> 28) : 30);
    }
    markRowsDirty(image);
  }
  if (image != nullptr) flushImage(image);
  return image;
}

}  // namespace bench
