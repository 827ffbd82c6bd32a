// Stamp's blend at 50 % of two 4000 x 3000 colour images lying on each other (compare with
// `convert a.tif b.tif -compose blend -define compose:args=50 -composite` at MAGICK_THREAD_LIMIT=1),
// and a boundary fill of a 10-million-pixel region (4000 x 2500 grey, one pass).
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <memory>

#include "ops/compositing.h"
#include "ops/framework.h"
#include "ops/masking.h"
#include "store/image.h"

#include "bench_image.h"

namespace {

// A colour or grey image filled with a pattern that varies by row and seed.
Image* filled(int width, int height, int type, uint8_t seed) {
  Image* image = createImage(0, 0, height, width, type);
  for (int r = 0; image && r < height; ++r) {
    uint8_t* p = rowPointer(image, r);
    if (!p) break;
    for (uint32_t i = 0; i < image->rowBytes; ++i) p[i] = uint8_t(i * 7 + r * seed);
    markRowsDirty(image);
  }
  if (image) flushImage(image);
  return image;
}

void StampHalf(benchmark::State& state) {
  bench::BenchMachine setup("compositing");
  Image* target = filled(4000, 3000, Colour, 3);
  Image* source = filled(4000, 3000, Colour, 5);
  for (auto _ : state) benchmark::DoNotOptimize(blendInto(target, source, nullptr, 50, 0));
  destroyImage(source);
  destroyImage(target);
}
BENCHMARK(StampHalf)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void FillTenMillion(benchmark::State& state) {
  bench::BenchMachine setup("compositing");
  Image* image = createImage(0, 0, 2500, 4000, Grey);
  const uint8_t black[3] = {0, 0, 0}, white[3] = {255, 255, 255};
  for (auto _ : state) {
    state.PauseTiming();
    fillImage(image, white);
    state.ResumeTiming();
    benchmark::DoNotOptimize(fillRegion(image, 2000, 1250, black, black, 1, 0, 1));
  }
  destroyImage(image);
}
BENCHMARK(FillTenMillion)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
