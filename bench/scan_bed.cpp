// A 300 dpi colour scan of the whole bed (2500 x 3500 RGB, 26 MB) through the HPSCAN device and
// its picture backend, read row by row as the scanner command reads it. The rows stream: the
// peak resident size grows by the picture and a few rows, not by the scan; it is printed.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/dos_files.h"
#include "platform/machine.h"
#include "platform/scanner_device.h"

namespace {

constexpr int kPictureWidth = 2000, kPictureHeight = 2800;

bool benchBed(const std::string&, pc::BedPicture& out) {
  out.width = kPictureWidth;
  out.height = kPictureHeight;
  out.rgb.resize(size_t(out.width) * out.height * 3);
  for (size_t i = 0; i < out.rgb.size(); ++i) out.rgb[i] = uint8_t(i * 7 % 251);
  return true;
}

long peakKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

void send(int handle, const std::string& text) {
  const std::string s = "\x1b" + text;
  pc::machine().dos().write(handle, s.data(), uint32_t(s.size()));
}

void BM_WholeBedAt300Dpi(benchmark::State& state) {
  pc::loadScannerBed = benchBed;
  pc::HostOptions options;
  options.headless = true;
  options.scanner = "image:bench";
  options.scannerKind = 4;
  pc::MachineScope scope(options);
  const int handle = pc::machine().dos().open("HPSCAN", pc::OpenReadWrite);
  if (handle < 0) {
    state.SkipWithError("no scanner");
    return;
  }
  const long before = peakKb();
  std::vector<uint8_t> row(size_t(pc::BedWidth) * 3);
  int64_t bytes = 0;
  for (auto _ : state) {
    for (const char* c : {"*a300R", "*a300S", "*f0X", "*f0Y", "*f2500P", "*f3500Q", "*f0S"}) send(handle, c);
    for (int y = 0; y < pc::BedHeight; ++y) {
      const int32_t n = pc::machine().dos().read(handle, row.data(), uint32_t(row.size()));
      if (n != int32_t(row.size())) break;
      bytes += n;
    }
    benchmark::DoNotOptimize(row.data());
  }
  state.SetBytesProcessed(bytes);
  std::printf("peak RSS: %ld KB before the scans (picture loaded), %ld KB after\n", before, peakKb());
  pc::machine().dos().close(handle);
}
BENCHMARK(BM_WholeBedAt300Dpi)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
