// Speed of the row painter and of the frontend's screen conversion: a 1024 x 768 Colour image
// painted at zoom 1 (as much of it as each mode shows), the whole screen converted to RGB, and a
// full board redraw of both together (target: under 16 ms in mode 3).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "display/row_painter.h"
#include "display/screen_modes.h"
#include "platform/machine.h"
#include "platform/screen_render.h"
#include "platform/video_adapter.h"
#include "store/image.h"

namespace {

constexpr int kWidth = 1024, kHeight = 768;

const std::vector<uint8_t>& testImage() {
  static std::vector<uint8_t> img = [] {
    std::vector<uint8_t> v(size_t(kWidth) * kHeight * 3);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        uint8_t* p = &v[(size_t(y) * kWidth + x) * 3];
        p[0] = uint8_t(x / 4);
        p[1] = uint8_t(y / 3);
        p[2] = uint8_t((x ^ y) & 255);
      }
    return v;
  }();
  return img;
}

// A headless PC in `mode`, ready to paint.
struct Screen {
  explicit Screen(int mode, bool noVesa = false) : scope(options()) {
    vesaVersion = noVesa ? -1 : 0;
    ok = setScreenMode(mode, 14, 0, nullptr, 0) != 0 && allocErrorRows(kWidth);
  }
  ~Screen() { freeErrorRows(); }
  static pc::HostOptions options() {
    pc::HostOptions o;
    o.headless = true;
    return o;
  }
  // One pass over the screen, in bands of 20 rows as the board hands them over.
  void paint() {
    const auto& img = testImage();
    int w = displayGeometry.width, h = displayGeometry.height;
    for (int y = 0; y < h; y += 20)
      drawImageRows(&img[size_t(y) * kWidth * 3], kWidth * 3, std::min(20, h - y), w, 0, y, Colour);
  }
  pc::MachineScope scope;
  bool ok = false;
};

void paintBench(benchmark::State& state, int mode, int dither, bool noVesa) {
  Screen s(mode, noVesa);
  if (!s.ok) {
    state.SkipWithError("mode not available");
    return;
  }
  ditherDisplay = int16_t(dither);
  for (auto _ : state) s.paint();
  ditherDisplay = 0;
  double pixels = double(displayGeometry.width) * displayGeometry.height;
  state.counters["MPixel/s"] = benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_PaintMode3Dithered(benchmark::State& state) { paintBench(state, 3, 2, false); }
void BM_PaintMode5Dithered(benchmark::State& state) { paintBench(state, 5, 2, false); }
void BM_PaintMode7(benchmark::State& state) { paintBench(state, 7, 0, true); }

void BM_RenderMode3(benchmark::State& state) {
  Screen s(3);
  if (!s.ok) {
    state.SkipWithError("mode not available");
    return;
  }
  s.paint();
  pc::RgbImage out;
  for (auto _ : state) {
    pc::renderScreen(pc::machine().video(), out);
    benchmark::DoNotOptimize(out.rgb.data());
  }
  state.counters["MPixel/s"] = benchmark::Counter(double(kWidth) * kHeight / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

// The whole board redrawn and shown: painter plus conversion, the figure to keep under 16 ms.
void BM_BoardRedrawMode3(benchmark::State& state) {
  Screen s(3);
  if (!s.ok) {
    state.SkipWithError("mode not available");
    return;
  }
  ditherDisplay = 2;
  pc::RgbImage out;
  for (auto _ : state) {
    s.paint();
    pc::renderScreen(pc::machine().video(), out);
    benchmark::DoNotOptimize(out.rgb.data());
  }
  ditherDisplay = 0;
}

}  // namespace

BENCHMARK(BM_PaintMode3Dithered)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PaintMode5Dithered)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PaintMode7)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderMode3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BoardRedrawMode3)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
