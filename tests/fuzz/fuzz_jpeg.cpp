// Fuzz harness of the JFIF reader: each input becomes a file in a scratch folder and is read on
// a fresh machine with image storage; whatever the bytes, the reader must return an image or a
// code, and free everything.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "formats/jfif_reader.h"
#include "platform/dos_files.h"
#include "platform/machine.h"
#include "store/backing_storage.h"
#include "store/error_code.h"
#include "store/image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::filesystem::path dir = [] {
    const char* env = std::getenv("VM_TEST_TMP");
    std::filesystem::path root = env && *env ? env : std::filesystem::temp_directory_path();
    std::filesystem::path d = root / ("fuzz-jpeg-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(d / "tmp");
    return d;
  }();
  const std::string file = (dir / "input.jpg").string();
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
  }
  pc::MachineScope scope;
  scope.get().dos().setEnv("TMP", (dir / "tmp").string());
  startBackingStorage("VMFUZZ");
  errorCode = 0;
  Image* image = readJfif(file.c_str());
  if (image != nullptr) {
    // Touch every row, as a caller would.
    for (int r = 0; r < image->height; ++r)
      if (rowPointer(image, r) == nullptr) break;
    destroyImage(image);
  } else if (errorCode == 0) {
    std::abort();  // a failure must say why
  }
  stopBackingStorage();
  return 0;
}
