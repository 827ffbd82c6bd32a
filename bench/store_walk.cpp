// Row and block walks over a 4000 x 3000 Colour image held in XMS and in a temporary file, beside
// a plain memcpy of the same bytes in window-sized pieces (the physical limit of the window moves).
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "store/image.h"

#include "bench_image.h"

namespace {

constexpr int kWidth = 4000, kHeight = 3000;
constexpr int64_t kImageBytes = int64_t(kWidth) * kHeight * 3;
constexpr int kBlock = 64;

enum Store { UseXms, UseTempFile };

// A machine with the image in the chosen store; the temporary folder is removed afterwards.
class Setup {
 public:
  explicit Setup(Store store) : machine_("store", store == UseXms ? 65535 : 0) {
    image = createImage(0, 0, kHeight, kWidth, Colour);
    if (image) {
      for (int r = 0; r < kHeight; ++r) {
        uint8_t* p = rowPointer(image, r);
        if (!p) break;
        std::memset(p, r & 0xFF, image->rowBytes);
        markRowsDirty(image);
      }
      flushImage(image);
    }
  }
  ~Setup() { destroyImage(image); }
  Image* image = nullptr;

 private:
  bench::BenchMachine machine_;
};

void BM_Memcpy(benchmark::State& state) {
  std::vector<uint8_t> source(size_t(kImageBytes), 1), window(kMaxWindowBytes);
  for (auto _ : state) {
    for (int64_t at = 0; at < kImageBytes; at += kMaxWindowBytes / 2) {
      const size_t n = size_t(std::min<int64_t>(kMaxWindowBytes / 2, kImageBytes - at));
      std::memcpy(window.data(), source.data() + at, n);
      benchmark::ClobberMemory();
    }
  }
  state.SetBytesProcessed(state.iterations() * kImageBytes);
}

void walkForward(benchmark::State& state, bool write) {
  Setup setup(Store(state.range(0)));
  if (!setup.image) return state.SkipWithError("no image");
  for (auto _ : state) {
    unsigned sum = 0;
    for (int r = 0; r < kHeight; ++r) {
      uint8_t* p = rowPointer(setup.image, r);
      if (!p) return state.SkipWithError("row failed");
      sum += p[0];
      if (write) {
        p[1] = uint8_t(sum);
        markRowsDirty(setup.image);
      }
    }
    flushImage(setup.image);
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(state.iterations() * kImageBytes);
}

void BM_WalkForward(benchmark::State& state) { walkForward(state, false); }
void BM_WalkForwardDirty(benchmark::State& state) { walkForward(state, true); }

void BM_WalkBackward(benchmark::State& state) {
  Setup setup(Store(state.range(0)));
  if (!setup.image) return state.SkipWithError("no image");
  for (auto _ : state) {
    unsigned sum = 0;
    for (int r = kHeight - 1; r >= 0; --r) {
      const uint8_t* p = rowPointer(setup.image, r);
      if (!p) return state.SkipWithError("row failed");
      sum += p[0];
    }
    flushImage(setup.image);
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(state.iterations() * kImageBytes);
}

void BM_LockBlocks(benchmark::State& state) {
  Setup setup(Store(state.range(0)));
  if (!setup.image) return state.SkipWithError("no image");
  for (auto _ : state) {
    unsigned sum = 0;
    for (int top = 0; top < kHeight; top += kBlock)
      for (int left = 0; left < kWidth; left += kBlock) {
        const uint8_t* b = lockBlock(setup.image, top, left, kBlock, kBlock);
        if (!b) return state.SkipWithError("block failed");
        sum += b[0];
      }
    releaseBlock(setup.image);
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(state.iterations() * kImageBytes);
}

// Argument 0: XMS, 1: temporary file.
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WalkForward)->Arg(UseXms)->Arg(UseTempFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WalkForwardDirty)->Arg(UseXms)->Arg(UseTempFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WalkBackward)->Arg(UseXms)->Arg(UseTempFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LockBlocks)->Arg(UseXms)->Arg(UseTempFile)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
