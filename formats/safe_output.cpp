// The writers' temporary output file and its replacement of the target. DOS will not rename onto
// an existing name, so the old file is first moved aside under a spare name and only removed
// once the new one has taken its place; any failure on the way puts it back.
#include "formats/safe_output.h"

#include <cstdio>

#include "platform/dos_files.h"
#include "platform/machine.h"

namespace {

// The folder part of a path, separator included ("" for a bare name).
std::string folderOf(const std::string& path) {
  const size_t cut = path.find_last_of("\\/:");
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

// A spare 8.3 name in the folder: "VMSAVEnn.$$$" for the new file, "VMOLDnn.$$$" for the old one.
std::string spareName(const std::string& folder, const char* stem, int n) {
  char name[16];
  std::snprintf(name, sizeof name, "%s%02d.$$$", stem, n);
  return folder + name;
}

constexpr int kSpareNames = 100;

}  // namespace

bool SafeOutput::create(const char* path) {
  abandon();
  errorCode = ErrFileWrite;
  if (path == nullptr || *path == '\0') return false;
  pc::DosServices& dos = pc::machine().dos();
  target_ = path;
  uint8_t attrib = 0;
  if (dos.attributes(target_, attrib) &&
      (attrib & (pc::AttrDirectory | pc::AttrVolume | pc::AttrReadOnly)) != 0)
    return false;
  const std::string folder = folderOf(target_);
  for (int n = 0; n < kSpareNames && handle_ < 0; ++n) {
    temporary_ = spareName(folder, "VMSAVE", n);
    handle_ = dos.createNew(temporary_);
    // Only a name in use is worth another try; a missing folder or a full directory is not.
    if (handle_ < 0 && dos.lastError() != pc::DosFileExists && dos.lastError() != pc::DosAccessDenied) break;
  }
  if (handle_ < 0) {
    temporary_.clear();
    return false;
  }
  errorCode = ErrUnspecified;
  return true;
}

bool SafeOutput::write(const void* data, uint32_t n) {
  if (handle_ < 0) {
    errorCode = ErrFileWrite;
    return false;
  }
  if (n == 0) return true;
  const int32_t done = pc::machine().dos().write(handle_, data, n);
  if (done < 0) {
    errorCode = ErrFileWrite;
    return false;
  }
  if (uint32_t(done) != n) {
    errorCode = shortWriteCode_;
    return false;
  }
  return true;
}

bool SafeOutput::commit() {
  if (handle_ < 0) {
    errorCode = ErrFileWrite;
    return false;
  }
  pc::DosServices& dos = pc::machine().dos();
  const bool closed = dos.close(handle_);
  handle_ = -1;
  if (!closed) {
    abandon();
    errorCode = ErrFileWrite;
    return false;
  }
  std::string aside;
  if (dos.exists(target_)) {
    const std::string folder = folderOf(target_);
    for (int n = 0; n < kSpareNames && aside.empty(); ++n) {
      std::string name = spareName(folder, "VMOLD", n);
      if (!dos.exists(name)) aside = name;
    }
    if (aside.empty() || !dos.rename(target_, aside)) {
      abandon();
      errorCode = ErrFileWrite;
      return false;
    }
  }
  if (!dos.rename(temporary_, target_)) {
    if (!aside.empty()) dos.rename(aside, target_);
    abandon();
    errorCode = ErrFileWrite;
    return false;
  }
  temporary_.clear();
  if (!aside.empty()) dos.remove(aside);
  return true;
}

void SafeOutput::abandon() {
  if (!pc::hasMachine()) return;
  pc::DosServices& dos = pc::machine().dos();
  if (handle_ >= 0) dos.close(handle_);
  handle_ = -1;
  if (!temporary_.empty()) dos.remove(temporary_);
  temporary_.clear();
}

int SafeOutput::finish(bool ok, bool aborted) {
  if (aborted) {
    abandon();
    errorCode = ErrAborted;
    return 1;
  }
  if (!ok || !commit()) {
    abandon();
    return 0;
  }
  return 1;
}
