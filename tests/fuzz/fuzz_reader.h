// The body shared by the reader fuzz harnesses: each input is written to a scratch file and read
// on a fresh machine with its own image storage, so that no state leaks from one input to the
// next; an image that comes back has every row walked, as a caller would, and is destroyed.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "platform/dos_files.h"
#include "platform/machine.h"
#include "store/backing_storage.h"
#include "store/error_code.h"
#include "store/image.h"

namespace vmfuzz {

// strictCode: a failure must leave a code saying why (abort otherwise, so the fuzzer reports it).
inline int readOneInput(const uint8_t* data, size_t size, const char* extension,
                        Image* (*reader)(const char*), bool strictCode = false) {
  static const std::filesystem::path dir = [] {
    const char* env = std::getenv("VM_TEST_TMP");
    std::filesystem::path root = env && *env ? env : std::filesystem::temp_directory_path();
    std::filesystem::path d = root / ("fuzz-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(d / "tmp");
    return d;
  }();
  const std::string file = (dir / (std::string("input") + extension)).string();
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    if (!out) return 0;
  }
  pc::MachineScope scope;
  scope.get().dos().setEnv("TMP", (dir / "tmp").string());
  startBackingStorage("VMFUZZ");
  errorCode = 0;
  Image* image = reader(file.c_str());
  if (image != nullptr) {
    for (int r = 0; r < image->height; ++r)
      if (rowPointer(image, r) == nullptr) break;
    destroyImage(image);
  } else if (strictCode && errorCode == 0) {
    std::abort();
  }
  stopBackingStorage();
  return 0;
}

}  // namespace vmfuzz
