// Saves images with our writers. As a tool (write_image IN.ppm OUT.tif|OUT.jpg [quality]) it
// loads a binary PPM/PGM into an image in XMS and writes it, reporting the write's own time on
// stderr, so that bench/writers_vs_peers.sh can run it beside cjpeg and tiffcp. Without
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
#include "formats/save_settings.h"
#include "formats/tiff_writer.h"
#include "platform/dos_files.h"
#include "platform/machine.h"
#include "store/backing_storage.h"
#include "store/error_code.h"
#include "store/image.h"

namespace {

// A headless machine with XMS for the image; the temporary folder is removed afterwards.
class Setup {
 public:
  Setup() {
    pc::HostOptions options;
    options.headless = true;
    options.xmsKb = 65535;
    scope_ = std::make_unique<pc::MachineScope>(options);
    dir_ = std::filesystem::temp_directory_path() / ("vmbench-write-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::filesystem::create_directories(dir_);
    pc::machine().dos().setEnv("TMP", dir_.string());
    startBackingStorage("VMBENCH");
  }
  ~Setup() {
    stopBackingStorage();
    scope_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::filesystem::path dir() const { return dir_; }

 private:
  std::unique_ptr<pc::MachineScope> scope_;
  std::filesystem::path dir_;
};

// Reads a binary PGM (P5) or PPM (P6) of maxval 255 into a new image; null on any problem.
Image* loadPnm(const char* path) {
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return nullptr;
  char magic[3] = {};
  int width = 0, height = 0, maxval = 0;
  Image* image = nullptr;
  if (std::fscanf(f, "%2s %d %d %d", magic, &width, &height, &maxval) == 4 && std::fgetc(f) != EOF &&
      maxval == 255 && width > 0 && height > 0 && width < 65536 && height < 65536 &&
      (std::strcmp(magic, "P5") == 0 || std::strcmp(magic, "P6") == 0)) {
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

int runTool(int argc, char** argv) {
  Setup setup;
  Image* image = loadPnm(argv[1]);
  if (image == nullptr) {
    std::fprintf(stderr, "write_image: cannot load %s\n", argv[1]);
    return 1;
  }
  const std::string out = argv[2];
  const bool jpeg = out.size() > 4 && out.substr(out.size() - 4) == ".jpg";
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

// A photograph-like colour picture: ramps, edges and some noise.
Image* makePicture() {
  Image* image = createImage(0, 0, kHeight, kWidth, Colour);
  uint32_t seed = 1;
  for (int r = 0; image != nullptr && r < kHeight; ++r) {
    uint8_t* p = rowPointer(image, r);
    if (p == nullptr) return nullptr;
    for (int x = 0; x < kWidth; ++x) {
      seed = seed * 1103515245 + 12345;
      p[3 * x] = uint8_t(x * 255 / kWidth + (seed >> 29));
      p[3 * x + 1] = uint8_t(r * 255 / kHeight);
      p[3 * x + 2] = uint8_t(((x / 50 + r / 40) % 2) ? 200 + (seed >> 28) : 30);
    }
    markRowsDirty(image);
  }
  if (image != nullptr) flushImage(image);
  return image;
}

void runWrite(benchmark::State& state, bool jpeg) {
  Setup setup;
  Image* image = makePicture();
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
