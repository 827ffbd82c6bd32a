// Saves images with our writers. As a tool (write_image IN.ppm|IN.tif OUT.tif|OUT.jpg [quality])
// it loads a binary PPM/PGM (with the bench loader) or a TIFF (with our TIFF reader) into an image
// in XMS and writes it, reporting the write's own time on stderr, so that bench/writers_vs_peers.sh can run it beside cjpeg and tiffcp. Without
// arguments it runs the Google Benchmark cases: a 4000 x 3000 colour image as JPEG at quality
// level 3 and as uncompressed TIFF.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "formats/jfif_writer.h"
#include "formats/tiff_reader.h"
#include "formats/save_settings.h"
#include "formats/tiff_writer.h"
#include "store/error_code.h"
#include "store/image.h"

#include "bench_image.h"

namespace {

bool endsWith(const std::string& s, const char* tail) {
  const size_t n = std::strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

int runTool(int argc, char** argv) {
  bench::BenchMachine setup("write");
  const std::string in = argv[1];
  Image* image = endsWith(in, ".tif") || endsWith(in, ".tiff") ? readTiff(in.c_str()) : bench::loadPnm(argv[1], true);
  if (image == nullptr) {
    std::fprintf(stderr, "write_image: cannot load %s\n", argv[1]);
    return 1;
  }
  const std::string out = argv[2];
  const bool jpeg = endsWith(out, ".jpg");
  jpegQuality = int16_t(argc > 3 ? std::atoi(argv[3]) : 3);
  tiffCompression = argc > 4 ? std::atoi(argv[4]) : TiffNone;
  const auto start = std::chrono::steady_clock::now();
  const int ok = jpeg ? writeJfif(image, out.c_str()) : writeTiff(image, out.c_str());
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  destroyImage(image);
  if (!ok) {
    std::fprintf(stderr, "write_image: %s (%d)\n", errorMessage(errorCode), errorCode);
    return 1;
  }
  std::fprintf(stderr, "write_image: wrote %s in %.1f ms\n", out.c_str(), ms);
  return 0;
}

constexpr int kWidth = 4000, kHeight = 3000;

void runWrite(benchmark::State& state, bool jpeg) {
  bench::BenchMachine setup("write");
  Image* image = bench::makePicture(kWidth, kHeight);
  if (image == nullptr) return state.SkipWithError("no image");
  const std::string out = (setup.dir() / (jpeg ? "out.jpg" : "out.tif")).string();
  jpegQuality = 3;
  tiffCompression = TiffNone;
  for (auto _ : state)
    if (!(jpeg ? writeJfif(image, out.c_str()) : writeTiff(image, out.c_str())))
      return state.SkipWithError(errorMessage(errorCode));
  state.SetBytesProcessed(state.iterations() * int64_t(kWidth) * kHeight * 3);
  destroyImage(image);
}

void BM_WriteJfifQuality3(benchmark::State& state) { runWrite(state, true); }
void BM_WriteTiffUncompressed(benchmark::State& state) { runWrite(state, false); }
BENCHMARK(BM_WriteJfifQuality3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteTiffUncompressed)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && argv[1][0] != '-') return runTool(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
