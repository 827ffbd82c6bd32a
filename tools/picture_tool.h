// The frame of the small tools that draw one of our pictures and save it with our own TIFF
// writer: a fresh headless machine whose image store keeps its temporary files in a scratch
// folder (removed afterwards), an image filled row by row, and the save.
#pragma once
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "formats/save_settings.h"
#include "formats/tiff_writer.h"
#include "platform/dos_files.h"
#include "platform/machine.h"
#include "store/backing_storage.h"
#include "store/error_code.h"
#include "store/image.h"

// fillRow(row, y) fills one row of the image; returns the process status (0 when saved).
template <class FillRow>
int writePicture(const char* tool, const char* outPath, int width, int height, int type, uint32_t compression,
                 FillRow fillRow) {
  const std::string out = std::filesystem::absolute(outPath).string();
  pc::HostOptions options;
  options.headless = true;
  auto scope = std::make_unique<pc::MachineScope>(options);
  const auto scratch = std::filesystem::temp_directory_path() /
                       (std::string(tool) + "-" +
                        std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  std::filesystem::create_directories(scratch);
  pc::machine().dos().setEnv("TMP", scratch.string());
  startBackingStorage("VMTOOL");
  int status = 1;
  if (Image* image = createImage(0, 0, height, width, type)) {
    bool ok = true;
    for (int y = 0; y < height && ok; ++y) {
      uint8_t* row = rowPointer(image, y);
      ok = row != nullptr;
      if (!ok) break;
      fillRow(row, y);
      markRowsDirty(image);
    }
    tiffCompression = compression;
    if (ok && writeTiff(image, out.c_str()) == 1 && errorCode == 0) status = 0;
    else std::fprintf(stderr, "%s: %s\n", tool, errorMessage(errorCode));
    destroyImage(image);
  } else {
    std::fprintf(stderr, "%s: %s\n", tool, errorMessage(errorCode));
  }
  stopBackingStorage();
  scope.reset();
  std::error_code ec;
  std::filesystem::remove_all(scratch, ec);
  return status;
}
