// Prints a 4000 x 3000 grey image at 4 dots per pixel (24 MB of PCL) to a file with each
// halftone method. Reports the PCL bytes per second beside cat copying a file of the same size
// (the limit a print to disk could reach) and the peak resident memory beside the image's own
// size: the print streams one image row at a time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "output/printer_output.h"
#include "store/image.h"

#include "bench_image.h"

namespace {

constexpr int kWidth = 4000, kHeight = 3000;


// The process's peak resident set (VmHWM), in KB; 0 when the system does not say.
double peakResidentKb() {
  std::ifstream status("/proc/self/status");
  std::string word;
  while (status >> word)
    if (word == "VmHWM:") {
      double kb = 0;
      status >> kb;
      return kb;
    }
  return 0;
}

Image* greyPhoto() {
  Image* image = createImage(0, 0, kHeight, kWidth, Grey);
  if (!image) return nullptr;
  uint32_t seed = 1;
  for (int y = 0; y < kHeight; ++y) {
    uint8_t* row = rowPointer(image, y);
    if (!row) break;
    for (int x = 0; x < kWidth; ++x) {
      seed = seed * 1664525u + 1013904223u;
      row[x] = uint8_t((x + y) / 28 + (seed >> 28));
    }
    markRowsDirty(image);
  }
  flushImage(image);
  return image;
}

void PrintGrey4000x3000(benchmark::State& state) {
  bench::BenchMachine setup("print");
  Image* image = greyPhoto();
  if (!image) {
    state.SkipWithError("no storage for the image");
    return;
  }
  const unsigned flags = RasterReset | unsigned(state.range(0));
  const std::string path = (setup.dir() / "print.hp").string();
  pc::DosServices& dos = pc::machine().dos();
  int64_t bytes = 0;
  for (auto _ : state) {
    const int h = dos.create(path);
    const int r = printRaster(image, h, 0, 0, 4, 300, 1, flags);
    dos.close(h);
    if (r != 0) {
      state.SkipWithError("the print failed");
      break;
    }
    bytes += int64_t(std::filesystem::file_size(path));
  }
  state.SetBytesProcessed(bytes);
  // cat of the same bytes: what the disk and the system calls alone allow.
  const std::string cat = "cat " + path + " > " + (setup.dir() / "copy").string();
  const auto t0 = std::chrono::steady_clock::now();
  const int rc = std::system(cat.c_str());
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (rc == 0 && seconds > 0)
    state.counters["cat_bytes_per_second"] = double(std::filesystem::file_size(path)) / seconds;
  state.counters["peak_rss_MB"] = peakResidentKb() / 1024.0;
  state.counters["image_MB"] = double(kWidth) * kHeight / (1024.0 * 1024.0);
  destroyImage(image);
}

}  // namespace

BENCHMARK(PrintGrey4000x3000)->Arg(RasterMatrix)->Arg(RasterDiffusion)->Arg(RasterThreshold)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
