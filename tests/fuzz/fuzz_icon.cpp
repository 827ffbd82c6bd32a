// libFuzzer harness of the icon reader: each input is written to a scratch file and read on a
// fresh machine with its own image storage, so that no state leaks from one input to the next.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <random>

#include "formats/icon_file.h"
#include "platform/dos_files.h"
#include "platform/machine.h"
#include "store/backing_storage.h"
#include "store/image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("vm-fuzz-icon-" + std::to_string(std::random_device{}()));
  static const bool made = std::filesystem::create_directories(dir / "tmp") || true;
  (void)made;
  const std::string file = (dir / "input.ico").string();
  if (FILE* out = std::fopen(file.c_str(), "wb")) {
    if (size > 0) std::fwrite(data, 1, size, out);
    std::fclose(out);
  } else {
    return 0;
  }
  pc::MachineScope scope;
  scope.get().dos().setEnv("TMP", (dir / "tmp").string());
  startBackingStorage("VMFUZZ");
  if (Image* image = readIcon(file.c_str())) destroyImage(image);
  stopBackingStorage();
  return 0;
}
