// PNG reading and writing through our libpng reader and writer. As a tool it either reads a
// PNG file and walks its rows (png_image IN.png), or loads a binary PPM into an image and saves
// it as PNG (png_image IN.ppm OUT.png), so that bench/png_vs_magick.sh can run it beside
// ImageMagick. Without arguments it runs the Google Benchmark cases: a 4000 x 3000 colour
// picture written as PNG and read back.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "formats/png_file.h"
#include "store/error_code.h"
#include "store/image.h"

#include "bench_image.h"

namespace {


// A sum over every row, so that the read's rows are really fetched from the store.
uint64_t checksum(Image* image) {
  uint64_t sum = 0;
  for (int r = 0; r < image->height; ++r) {
    const uint8_t* row = rowPointer(image, r);
    if (row == nullptr) return 0;
    for (uint32_t i = 0; i < image->rowBytes; ++i) sum += row[i];
  }
  return sum;
}

int runTool(int argc, char** argv) {
  bench::BenchMachine setup("png");
  if (argc == 2) {
    Image* image = readPng(argv[1]);
    if (image == nullptr) {
      std::fprintf(stderr, "png_image: %s: %s\n", argv[1], errorMessage(errorCode));
      return 1;
    }
    std::printf("%s: %d x %d type %d checksum %llu\n", argv[1], image->width, image->height, int(image->type),
                static_cast<unsigned long long>(checksum(image)));
    destroyImage(image);
    return 0;
  }
  Image* image = bench::loadPnm(argv[1], false);
  if (image == nullptr) {
    std::fprintf(stderr, "png_image: cannot load %s\n", argv[1]);
    return 1;
  }
  const int ok = writePng(image, argv[2]);
  destroyImage(image);
  if (!ok) {
    std::fprintf(stderr, "png_image: %s\n", errorMessage(errorCode));
    return 1;
  }
  return 0;
}

constexpr int kWidth = 4000, kHeight = 3000;

void BM_WritePng(benchmark::State& state) {
  bench::BenchMachine setup("png");
  Image* image = bench::makePicture(kWidth, kHeight);
  if (image == nullptr) return state.SkipWithError("no image");
  const std::string out = (setup.dir() / "out.png").string();
  for (auto _ : state)
    if (!writePng(image, out.c_str())) return state.SkipWithError(errorMessage(errorCode));
  state.SetBytesProcessed(state.iterations() * int64_t(kWidth) * kHeight * 3);
  destroyImage(image);
}

void BM_ReadPng(benchmark::State& state) {
  bench::BenchMachine setup("png");
  Image* image = bench::makePicture(kWidth, kHeight);
  const std::string file = (setup.dir() / "in.png").string();
  if (image == nullptr || !writePng(image, file.c_str())) return state.SkipWithError("no picture");
  destroyImage(image);
  for (auto _ : state) {
    Image* back = readPng(file.c_str());
    if (back == nullptr) return state.SkipWithError(errorMessage(errorCode));
    destroyImage(back);
  }
  state.SetBytesProcessed(state.iterations() * int64_t(kWidth) * kHeight * 3);
}

BENCHMARK(BM_WritePng)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadPng)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if ((argc == 2 || argc == 3) && argv[1][0] != '-') return runTool(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
