// Temporary files: the directory chosen from TMP/TEMP, the table of 200 numbered files named
// after the program ("VMORPH.001"), and block reads and writes at 32-bit offsets. Every file is
// created as new (any number of processes may share the folder), has its blocks allocated at
// once, and is registered for deletion at process end so that a killed program leaves nothing.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/dos_files.h"
#include "platform/machine.h"
#include "store/backing_storage.h"

std::string tempDir;
bool tempFilesAvailable = false;
std::string tempPrefix;
unsigned diskReserveK = kDefaultDiskReserveK;
int TempFileTable[kTempFileSlots] = {};

namespace {

constexpr int kClosed = -1;

// Reads of temporary files go through larger windows, so that walks that read the same rows
// again and again (a block walk reads each band once per block) cost one host call per window,
// not one per row window. Each file keeps its own last read, and the windows go to the files
// read most recently: a command that walks two images side by side (a filter and the copy of
// its originals) would otherwise refill one shared window at every switch, reading 2 MB for
// each row window. Writes go straight to the file and into a window that holds their bytes.
constexpr uint32_t kReadWindowBytes = 2u << 20;
constexpr uint32_t kStepBackBytes = 64000;  // a row window
constexpr int kReadWindows = 2;
struct ReadWindow {
  unsigned number = 0;  // the file it holds; 0: none
  uint32_t offset = 0;
  uint32_t bytes = 0;
  uint64_t used = 0;  // when it was last read from
  std::vector<uint8_t> data;
};
ReadWindow readWindows[kReadWindows];
uint64_t readClock = 0;
uint64_t bytesFromHost = 0;

// The last read of each file: a read that starts where it ended goes on straight.
struct LastRead {
  bool any = false;
  bool back = false;  // it stepped back from the read before it
  uint32_t offset = 0;
  uint64_t end = 0;
};
LastRead lastReads[kTempFileSlots];

ReadWindow* windowOf(unsigned number) {
  for (ReadWindow& w : readWindows)
    if (w.number == number) return &w;
  return nullptr;
}

void dropReadWindow(unsigned number) {
  if (number >= 1 && number <= unsigned(kTempFileSlots)) lastReads[number - 1] = LastRead{};
  ReadWindow* w = windowOf(number);
  if (!w) return;
  w->number = 0;
  w->bytes = 0;
}

pc::DosServices& dos() { return pc::machine().dos(); }

bool validNumber(unsigned number) {
  return number >= 1 && number <= unsigned(kTempFileSlots) && TempFileTable[number - 1] != 0;
}

// The open handle of a file, opening it on first use.
int openHandle(unsigned number) {
  if (!validNumber(number)) return -1;
  int& slot = TempFileTable[number - 1];
  if (slot == kClosed) {
    const int handle = dos().open(tempFileName(number), pc::OpenReadWrite);
    if (handle < 0) return -1;
    slot = handle;
  }
  return slot;
}

// Removes a file we created and stops it being deleted again at exit.
void removeFile(const std::string& name) {
  dos().remove(name);
  dos().deleteAtExit(name, false);
}

void clearTable() {
  for (int& slot : TempFileTable) slot = 0;
}

// Restores the drive and the directories changed while trying a temporary directory.
struct SavedPlace {
  int drive = 0;
  std::string dir;
  int otherDrive = -1;
  std::string otherDir;
  void restore() const {
    pc::DosServices& d = dos();
    if (otherDrive >= 0) d.changeDirectory(std::string(1, char('A' + otherDrive)) + ":\\" + otherDir);
    d.setCurrentDrive(drive);
    d.changeDirectory(std::string(1, char('A' + drive)) + ":\\" + dir);
  }
};

}  // namespace

bool prepareTemp(const char* prefix, unsigned mode) {
  pc::DosServices& d = dos();
  if (prefix == nullptr || std::string(prefix).size() > 8) return false;
  std::string path;
  if (!d.getEnv("TMP", path) || path.empty()) {
    if (!d.getEnv("TEMP", path) || path.empty()) {
      if (!(mode & 1)) return false;
      path = ".";
    }
  }

  SavedPlace saved;
  saved.drive = d.currentDrive();
  if (!d.currentDirectory(saved.drive, saved.dir)) saved.dir.clear();
  if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]))) {
    const int drive = std::toupper(static_cast<unsigned char>(path[0])) - 'A';
    if (drive != saved.drive) {
      std::string other;
      if (!d.setCurrentDrive(drive) || d.currentDrive() != drive ||
          !d.currentDirectory(drive, other)) {
        saved.restore();
        return false;
      }
      saved.otherDrive = drive;
      saved.otherDir = other;
    }
  }
  if (!d.changeDirectory(path) && !(mode & 2)) {
    saved.restore();
    return false;
  }

  // The directory now current, as a full DOS path.
  std::string full;
  if (!d.fullPath(".", full) || full.size() < 3) {
    saved.restore();
    return false;
  }
  if (full.back() != '\\') full += '\\';
  saved.restore();
  if (full.size() > kTempDirMax) return false;

  // Files of an earlier preparation would otherwise stay on disk for ever.
  for (unsigned n = 1; n <= unsigned(kTempFileSlots); ++n)
    if (TempFileTable[n - 1] != 0) deleteTempFile(n);
  tempDir = full;
  clearTable();
  tempPrefix = prefix;
  tempFilesAvailable = true;
  return true;
}

uint32_t tempFreeKb(uint32_t* totalKb) {
  if (totalKb) *totalKb = 0;
  if (!tempFilesAvailable) return 0;
  int drive = 0;  // the current drive
  if (tempDir.size() >= 2 && tempDir[1] == ':')
    drive = std::toupper(static_cast<unsigned char>(tempDir[0])) - 'A' + 1;
  pc::DiskSpace space;
  if (!dos().diskSpace(drive, space)) return 0;
  if (totalKb) *totalKb = space.totalKb;
  return space.freeKb;
}

std::string tempFileName(unsigned number) {
  char suffix[8];
  std::snprintf(suffix, sizeof suffix, ".%3.3u", number % 1000);
  return tempDir + tempPrefix + suffix;
}

unsigned createTempFile(uint32_t kb) {
  // The last byte's offset must fit the 32-bit offsets of reads and writes.
  if (!tempFilesAvailable || kb == 0 || kb > 0xFFFFFFFFu / 1024) return 0;
  pc::DosServices& d = dos();
  // Other processes may share the folder: a name that exists belongs to someone else, and the
  // next free number is tried instead of taking it over.
  for (unsigned n = 0; n < unsigned(kTempFileSlots); ++n) {
    if (TempFileTable[n] != 0) continue;
    const std::string name = tempFileName(n + 1);
    const int handle = d.createNew(name);
    if (handle < 0) {
      if (d.lastError() == pc::DosFileExists) continue;
      return 0;
    }
    d.deleteAtExit(name, true);
    // Every block is allocated now, so a disk that cannot hold the image refuses it here
    // instead of failing a write half-way through a load.
    bool ok = d.reserve(handle, kb * 1024) && d.seek(handle, 0, pc::SeekEnd) == int64_t(kb) * 1024;
    ok = d.close(handle) && ok;
    ok = ok && tempFreeKb() >= diskReserveK;
    if (!ok) {
      removeFile(name);
      return 0;
    }
    TempFileTable[n] = kClosed;
    dropReadWindow(n + 1);  // nothing of an earlier file of this number
    return n + 1;
  }
  return 0;
}

namespace {
int32_t hostRead(int handle, uint32_t offset, void* dest, uint32_t bytes) {
  const int32_t got = dos().readAt(handle, offset, dest, bytes);
  if (got > 0) bytesFromHost += uint32_t(got);
  return got;
}
}  // namespace

uint64_t tempBytesReadFromHost() { return bytesFromHost; }

// One positioned transfer each: the seek and the transfer in one host call.
bool writeTempFile(unsigned number, uint32_t offset, const void* source, uint32_t bytes) {
  const int handle = openHandle(number);
  if (handle < 0) return false;
  const bool ok = dos().writeAt(handle, offset, source, bytes) == int32_t(bytes);
  if (ReadWindow* w = windowOf(number)) {
    const uint64_t from = std::max<uint64_t>(offset, w->offset);
    const uint64_t to = std::min<uint64_t>(uint64_t(offset) + bytes, uint64_t(w->offset) + w->bytes);
    if (!ok)
      dropReadWindow(number);  // what the file holds now is not known
    else if (from < to)
      std::memcpy(w->data.data() + (from - w->offset), static_cast<const uint8_t*>(source) + (from - offset),
                  size_t(to - from));
  }
  return ok;
}

bool readTempFile(unsigned number, uint32_t offset, void* dest, uint32_t bytes) {
  const int handle = openHandle(number);
  if (handle < 0) return false;
  const uint64_t end = uint64_t(offset) + bytes;
  LastRead& last = lastReads[number - 1];
  const LastRead before = last;
  const bool stepBack = before.any && offset < before.offset && before.offset - offset <= 2 * kStepBackBytes;
  last = LastRead{true, stepBack, offset, end};
  ReadWindow* held = windowOf(number);
  if (held && offset >= held->offset && end <= uint64_t(held->offset) + held->bytes) {
    held->used = ++readClock;
    std::memcpy(dest, held->data.data() + (offset - held->offset), bytes);
    return true;
  }
  // A walk straight on reads each byte once: straight into the row window, past this one. Only
  // reads that go back fill a larger window: the second step back in a row of about a row
  // window each (a backward walk) one that ends with the read; any other (a block walk's next
  // block, a new walk, or the rows a walk left behind being read beside the rows ahead of it,
  // as two walks a window apart do) one that reaches forward from it.
  if ((before.any && offset >= before.end) || bytes >= kReadWindowBytes / 2)
    return hostRead(handle, offset, dest, bytes) == int32_t(bytes);
  const bool walkingBack = stepBack && before.back;
  const uint32_t start = uint32_t(walkingBack ? std::max<int64_t>(0, int64_t(end) - kReadWindowBytes)
                                              : std::max<int64_t>(0, int64_t(offset) - kStepBackBytes));
  // This file's window, else the one read from longest ago. The buffers are kept from window to
  // window and from file to file (fresh ones would be faulted in anew each time); they are given
  // back when the backing storage stops.
  ReadWindow* w = held;
  if (!w) {
    w = &readWindows[0];
    for (ReadWindow& c : readWindows)
      if (c.number == 0 || (w->number != 0 && c.used < w->used)) w = &c;
  }
  w->number = 0;
  w->data.resize(kReadWindowBytes);
  const int32_t got = hostRead(handle, start, w->data.data(), kReadWindowBytes);
  if (got < 0 || uint64_t(start) + uint32_t(got) < end) {
    w->bytes = 0;
    return false;
  }
  w->number = number;
  w->offset = start;
  w->bytes = uint32_t(got);
  w->used = ++readClock;
  std::memcpy(dest, w->data.data() + (offset - start), bytes);
  return true;
}

bool closeTempFile(unsigned number) {
  if (!validNumber(number)) return false;
  int& slot = TempFileTable[number - 1];
  // The read window stays: only we write the file, and every write goes through it. A walk
  // after the next flush then finds its rows without a host read or a fresh buffer.
  if (slot == kClosed) return true;
  const bool ok = dos().close(slot);
  slot = kClosed;
  return ok;
}

bool deleteTempFile(unsigned number) {
  if (!validNumber(number)) return false;
  closeTempFile(number);
  dropReadWindow(number);
  const std::string name = tempFileName(number);
  const bool ok = dos().remove(name);
  dos().deleteAtExit(name, false);
  TempFileTable[number - 1] = 0;
  return ok;
}

void stopBackingStorage() {
  if (pc::hasMachine())
    for (unsigned n = 1; n <= unsigned(kTempFileSlots); ++n)
      if (TempFileTable[n - 1] != 0) deleteTempFile(n);
  for (ReadWindow& w : readWindows) w = ReadWindow{};
  clearTable();
  disableExtendedMemory();
  emsPageFrame = 0;
  tempDir.clear();
  tempFilesAvailable = false;
  tempPrefix.clear();
  diskReserveK = kDefaultDiskReserveK;
}
