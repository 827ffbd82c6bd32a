// The body shared by the reader fuzz harnesses. One machine with its image storage is set up for
// the whole run, and each input is written to the same scratch file and read on it: building a
// machine costs far more than most reads. What an input can change is put back or checked after
// every read: the error code is cleared, the image walked and destroyed, and the conventional
// memory, file handles, XMS blocks and temporary files must be as they were before the read (a
// reader that leaves any of them behind aborts: on the real machine every load would lose them),
// so each input meets the same machine as the first one did.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "platform/dos_files.h"
#include "platform/dos_memory.h"
#include "platform/machine.h"
#include "platform/xms.h"
#include "store/backing_storage.h"
#include "store/error_code.h"
#include "store/image.h"

namespace vmfuzz {

// A small machine: an image above 512 KB is refused when it is created, so that a header
// declaring a huge picture costs one failed creation and not seconds of filling per input.
constexpr unsigned kXmsKb = 512;
constexpr unsigned kTempDriveFreeKb = 256;
// The DOS file handles looked at after each input: a handle is always the lowest free one
// (0-4 are the devices), so a reader that keeps one keeps the first of these.
constexpr int kFirstFileHandle = 5, kHandlesChecked = 16;

class Harness {
 public:
  explicit Harness(const char* extension) : extension_(extension) {
    // The input file is rewritten for every input: in memory (/dev/shm) where the host has it,
    // as a disk file system may flush a truncated file at each close.
    std::error_code ec;
    const char* env = std::getenv("VM_TEST_TMP");
    std::filesystem::path root = env && *env ? env : std::filesystem::temp_directory_path();
    if (std::filesystem::is_directory("/dev/shm", ec)) root = "/dev/shm";
    // A short 8.3 name: the path is resolved on every open, and a long one goes through aliases.
    char name[16];
    std::snprintf(name, sizeof name, "FZ%06X", unsigned(std::random_device{}() & 0xFFFFFF));
    dir_ = root / name;
    std::filesystem::create_directories(dir_ / "tmp");
    pc::HostOptions options;
    options.headless = true;
    options.xmsKb = kXmsKb;
    // Drive D: is the scratch folder: a path on it resolves without listing the host's folders.
    options.drives['D'] = dir_.string();
    machine_ = new pc::Machine(options);  // kept for the whole run, never destroyed
    pc::setMachine(machine_);
    machine_->dos().setEnv("TMP", "D:\\TMP");
    machine_->dos().setFreeSpaceLimit('D' - 'A', kTempDriveFreeKb);
    const bool tempFiles = startBackingStorage("VMFUZZ");
    hostFile_ = (dir_ / (std::string("input") + extension)).string();
    file_ = std::string("D:\\INPUT") + extension;
    // A harness whose reader could not even open the input would fuzz nothing.
    const int handle = writeInput(nullptr, 0) ? machine_->dos().open(file_, pc::OpenRead) : -1;
    if (!tempFiles || handle < 0 || !machine_->dos().close(handle)) {
      std::fprintf(stderr, "the fuzz harness cannot reach %s or its temporary folder\n", file_.c_str());
      std::abort();
    }
    baseFreeParagraphs_ = machine_->memory().totalFreeParagraphs();
    baseLargestBlock_ = machine_->memory().largestFreeBlock();
    baseXmsHandles_ = machine_->xms().handlesInUse();
  }
  ~Harness() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // The scratch file named with the reader's extension; false when it cannot be written.
  bool writeInput(const uint8_t* data, size_t size) {
    std::ofstream out(hostFile_, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    return bool(out);
  }
  const std::string& file() const { return file_; }

  // After a read: everything must be back as it was; the free conventional memory is zeroed
  // again, as a fresh machine has it, so that a read never depends on what an earlier one left.
  void checkAndReset() {
    pc::DosMemory& memory = machine_->memory();
    expect(memory.totalFreeParagraphs() == baseFreeParagraphs_ && memory.largestFreeBlock() == baseLargestBlock_,
           "conventional memory");
    expect(machine_->xms().handlesInUse() == baseXmsHandles_, "an XMS block");
    for (int slot = 0; slot < kTempFileSlots; ++slot)
      expect(TempFileTable[slot] == 0, "a temporary file");
    pc::DosServices& dos = machine_->dos();
    bool closed = true;
    for (int handle = kFirstFileHandle; handle < kFirstFileHandle + kHandlesChecked; ++handle)
      if (dos.close(handle)) closed = false;  // it was still open
    expect(closed, "an open file");
    const uint16_t paragraphs = memory.largestFreeBlock();
    if (const uint16_t segment = memory.allocate(paragraphs)) {
      std::memset(memory.pointer(segment), 0, uint32_t(paragraphs) * 16);
      memory.release(segment);
    }
    errorCode = 0;
  }

 private:
  void expect(bool ok, const char* what) const {
    if (ok) return;
    std::fprintf(stderr, "the %s reader left %s behind\n", extension_, what);
    std::abort();
  }

  const char* extension_;
  std::filesystem::path dir_;
  std::string hostFile_;
  std::string file_;  // the same, as the reader is given it
  pc::Machine* machine_ = nullptr;
  uint32_t baseFreeParagraphs_ = 0;
  uint16_t baseLargestBlock_ = 0;
  unsigned baseXmsHandles_ = 0;
};

// strictCode: a failure must leave a code saying why (abort otherwise, so the fuzzer reports it).
inline int readOneInput(const uint8_t* data, size_t size, const char* extension,
                        Image* (*reader)(const char*), bool strictCode = false) {
  static Harness harness(extension);
  if (!harness.writeInput(data, size)) return 0;
  errorCode = 0;
  Image* image = reader(harness.file().c_str());
  if (image != nullptr) {
    // Every row, a window at a time (one row when memory is short), as a caller walks them.
    for (int r = 0; r < image->height;) {
      if (loadRows(image, r, 1, LoadFull) != nullptr) r += image->bufferRows;
      else if (rowPointer(image, r) != nullptr) ++r;
      else break;
    }
    destroyImage(image);
  } else if (strictCode && errorCode == 0) {
    std::abort();
  }
  harness.checkAndReset();
  return 0;
}

}  // namespace vmfuzz
