// The level counts of the histogram display over a 4000 x 3000 Colour image held in XMS: the
// three planes' counts as the display makes them. bench/histogram_vs_numpy.sh runs it beside
// numpy's bincount of the same bytes; with --raw FILE it counts that file's bytes instead of a
// made-up picture, so both sides count the same levels. It also times the display's redraw.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "display/screen_modes.h"
#include "ops/histogram.h"
#include "platform/dos_files.h"
#include "platform/machine.h"
#include "store/backing_storage.h"
#include "store/image.h"

int main(int argc, char** argv) {
  constexpr int kWidth = 4000, kHeight = 3000;
  std::vector<uint8_t> bytes;
  if (argc >= 3 && std::strcmp(argv[1], "--raw") == 0) {
    std::ifstream in(argv[2], std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  if (bytes.size() != size_t(kWidth) * kHeight * 3) {
    bytes.resize(size_t(kWidth) * kHeight * 3);
    uint32_t seed = 3;
    for (auto& b : bytes) b = uint8_t((seed = seed * 1664525u + 1013904223u) >> 24);
  }
  pc::HostOptions options;
  options.headless = true;
  options.xmsKb = 65535;
  auto scope = std::make_unique<pc::MachineScope>(options);
  const auto dir = std::filesystem::temp_directory_path() / "vmbench-histogram";
  std::filesystem::create_directories(dir);
  pc::machine().dos().setEnv("TMP", dir.string());
  startBackingStorage("VMBENCH");
  Image* image = createImage(0, 0, kHeight, kWidth, Colour);
  if (!image) return 1;
  for (int r = 0; r < kHeight; ++r) {
    uint8_t* p = rowPointer(image, r);
    if (!p) return 1;
    std::memcpy(p, bytes.data() + size_t(r) * image->rowBytes, image->rowBytes);
    markRowsDirty(image);
  }
  flushImage(image);
  double best = 1e9;
  uint64_t check = 0;
  for (int run = 0; run < 5; ++run) {
    uint32_t counts[3][256];
    const auto start = std::chrono::steady_clock::now();
    for (int k = 0; k < 3; ++k) countLevels(image, k, counts[k]);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    best = std::min(best, s);
    check = 0;
    for (int k = 0; k < 3; ++k)
      for (int v = 0; v < 256; ++v) check += uint64_t(counts[k][v]) * uint64_t(v + 1);
  }
  // The whole display redrawn for the picture in the 640 x 480 x 256 mode: counts, panel
  // pictures, legend, swatch; told on standard error so the comparison line stays one line.
  double redraw = 1e9;
  if (setScreenMode(Mode640x256, 14, 20, nullptr, 0) != 0) {
    for (int run = 0; run < 5; ++run) {
      const auto start = std::chrono::steady_clock::now();
      showHistogram(image);
      redraw = std::min(redraw, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::fprintf(stderr, "display redraw of the 4000 x 3000 picture: %.2f ms\n", redraw * 1000);
  }
  std::printf("%.6f %llu\n", best, static_cast<unsigned long long>(check));
  destroyImage(image);
  stopBackingStorage();
  scope.reset();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
