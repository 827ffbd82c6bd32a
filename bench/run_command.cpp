// Runs one command on a TIFF file the way a replayed program line does: load, the command's
// handler with source 0 and its parameters, save. For bench/ops_vs_magick.sh until batch mode
// can do the same; reports the command's own time on stderr.
// Usage: run_command IN.tif OUT.tif NAME [P1 [P2 [P3 [P4]]]]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "core/command_table.h"
#include "formats/tiff_reader.h"
#include "formats/tiff_writer.h"
#include "ops/op_context.h"
#include "platform/dos_files.h"
#include "platform/machine.h"
#include "store/backing_storage.h"
#include "store/error_code.h"
#include "store/image.h"
#include "store/progress.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: run_command IN.tif OUT.tif NAME [P1 [P2 [P3 [P4]]]]\n");
    return 2;
  }
  pc::HostOptions options;
  options.headless = true;
  options.xmsKb = 65535;
  auto scope = std::make_unique<pc::MachineScope>(options);
  const auto dir = std::filesystem::temp_directory_path() /
                   ("vmbench-run-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  std::filesystem::create_directories(dir);
  pc::machine().dos().setEnv("TMP", dir.string());
  int status = 1;
  if (startBackingStorage("VMBENCH")) {
    registerAllCommands();
    CommandEntry* entry = findProgramCommand(argv[3]);
    currentImage = entry && entry->handler ? readTiff(argv[1]) : nullptr;
    if (entry == nullptr || entry->handler == nullptr) {
      std::fprintf(stderr, "run_command: no command %s\n", argv[3]);
    } else if (currentImage == nullptr) {
      std::fprintf(stderr, "run_command: cannot load %s: %s\n", argv[1], errorMessage(errorCode));
    } else {
      for (int i = 0; i < CommandParamCount && 4 + i < argc; ++i)
        entry->params[i] = int16_t(std::atoi(argv[4 + i]));
      errorCode = 0;
      const auto start = std::chrono::steady_clock::now();
      const int16_t result = entry->handler(*entry, SourceReplay);
      progressEnd();
      const double ms =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      if (result < 0) {
        std::fprintf(stderr, "run_command: %s refused its parameters\n", argv[3]);
      } else if (errorCode != 0) {
        // A handler that could not do its work says so here, not in its result.
        std::fprintf(stderr, "run_command: %s failed: %s\n", argv[3], errorMessage(errorCode));
      } else if (!writeTiff(currentImage, argv[2])) {
        std::fprintf(stderr, "run_command: cannot save %s: %s\n", argv[2], errorMessage(errorCode));
      } else {
        std::fprintf(stderr, "run_command: %s in %.1f ms, %d x %d\n", argv[3], ms, currentImage->width,
                     currentImage->height);
        status = 0;
      }
    }
    destroyImage(currentImage);
    currentImage = nullptr;
    stopBackingStorage();
  }
  scope.reset();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return status;
}
