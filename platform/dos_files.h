// DOS file, directory, drive, environment, date and time services (INT 21h) over the host file
// system. Drives map to host folders (C: is "/" by default; A: is an empty floppy drive), host
// names that are not 8.3 names get stable VFAT-style aliases, lookups ignore case, and a path that
// contains "/" is a host path. Host I/O failures that DOS reports as critical errors go to the
// installed critical-error handler (INT 24h) first.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace pc {

// The longest path, in characters, that the program's buffers and file commands take: host
// paths are long, so far more than the 66 characters of a DOS path.
constexpr int PathLimit = 1024;

// DOS error codes (AX after a failed call).
enum DosError : uint16_t {
  DosOk = 0,
  DosInvalidFunction = 1,
  DosFileNotFound = 2,
  DosPathNotFound = 3,
  DosTooManyFiles = 4,
  DosAccessDenied = 5,
  DosInvalidHandle = 6,
  DosInvalidAccess = 12,
  DosInvalidDrive = 15,
  DosRemoveCurrentDir = 16,
  DosNotSameDevice = 17,
  DosNoMoreFiles = 18,
  DosWriteProtect = 19,
  DosDriveNotReady = 21,
  DosWriteFault = 29,
  DosReadFault = 30,
  DosFileExists = 80,
  DosFailOnInt24 = 83,
};

// File attributes.
enum DosAttr : uint8_t {
  AttrReadOnly = 0x01, AttrHidden = 0x02, AttrSystem = 0x04, AttrVolume = 0x08,
  AttrDirectory = 0x10, AttrArchive = 0x20,
};

// Open modes (AL of AH=3Dh, access bits).
enum DosOpenMode : uint8_t { OpenRead = 0, OpenWrite = 1, OpenReadWrite = 2 };

enum DosSeek : uint8_t { SeekSet = 0, SeekCur = 1, SeekEnd = 2 };

// The disk transfer area of find-first/find-next.
struct FindData {
  uint8_t attrib = 0;
  uint16_t time = 0;  // hours << 11 | minutes << 5 | seconds / 2
  uint16_t date = 0;  // (year - 1980) << 9 | month << 5 | day
  uint32_t size = 0;
  char name[13] = {};  // 8.3 name (the alias for a long host name), upper case
  uint32_t search = 0;  // reserved: the search state
};

// What INT 24h is told (AH bits, DI low byte), and what it answers.
struct CriticalError {
  uint8_t drive = 0;     // 0 = A:
  bool writing = false;
  uint8_t code = 0;      // 0 write-protect, 2 drive not ready, 10 write fault, 11 read fault, 12 general failure
};
enum CriticalAction : uint8_t { CriticalIgnore = 0, CriticalRetry = 1, CriticalAbort = 2, CriticalFail = 3 };
using CriticalHandler = std::function<CriticalAction(const CriticalError&)>;
// Where writes to the standard printer handle 4 go: returns the bytes taken, or -1 on failure.
using PrinterOutput = std::function<int32_t(const void* data, uint32_t count)>;

// A character device of a DOS driver, reached by its name ("HPSCAN") from any folder and with any
// extension, as DOS finds devices before files. The device answers from the host side.
class CharDevice {
 public:
  virtual ~CharDevice() = default;
  virtual bool open() = 0;  // false: the device cannot serve (the open fails, DOS error 2)
  virtual int32_t read(void* buffer, uint32_t count) = 0;  // bytes given, or -1
  virtual int32_t write(const void* data, uint32_t count) = 0;  // bytes taken, or -1
  virtual void close() = 0;
};

struct DiskSpace {
  uint32_t freeKb = 0;
  uint32_t totalKb = 0;
};

struct DosDate { uint16_t year; uint8_t month, day, dayOfWeek; };
struct DosTime { uint8_t hour, minute, second, hundredths; };

class Clock;

class DosServices {
 public:
  // drives: letter (upper case) to host folder; C: defaults to "/" when absent.
  // environment: the DOS environment (the host's by default, copied by the Machine).
  DosServices(std::map<char, std::string> drives, std::map<std::string, std::string> environment,
              Clock& clock);
  ~DosServices();
  DosServices(const DosServices&) = delete;
  DosServices& operator=(const DosServices&) = delete;

  uint16_t lastError() const;  // the DOS error code of the last failed call

  // Drives: 0 = A:, 2 = C:.
  int currentDrive() const;
  bool setCurrentDrive(int drive);
  bool driveExists(int drive) const;
  int driveCount() const;  // LASTDRIVE, as AH=0Eh returns
  // AH=47h: the current directory of a drive without drive and leading backslash ("" at the root).
  bool currentDirectory(int drive, std::string& out);
  bool changeDirectory(const std::string& path);  // AH=3Bh
  bool makeDirectory(const std::string& path);    // AH=39h
  bool removeDirectory(const std::string& path);  // AH=3Ah
  // AH=60h-like: the full DOS path "C:\DIR\NAME.EXT" (aliases for long host names).
  bool fullPath(const std::string& path, std::string& out);

  // Files. Handles are small non-negative numbers; -1 on failure.
  int create(const std::string& path, uint8_t attrib = 0);  // AH=3Ch: create or truncate
  int createNew(const std::string& path);                    // AH=5Bh: fails if it exists
  // AH=3Dh. Only regular files open: a FIFO, socket or device is refused (5) without blocking.
  int open(const std::string& path, uint8_t mode);
  bool close(int handle);                                    // AH=3Eh
  // AH=3Fh/40h: bytes moved, or -1. A short write means the disk is full (no error is set).
  int32_t read(int handle, void* buffer, uint32_t count);
  int32_t write(int handle, const void* buffer, uint32_t count);
  // A read or write at a byte offset without moving the file position (one host call, not a seek
  // and a transfer): bytes moved, or -1. Files only; a short write means the disk is full.
  int32_t readAt(int handle, uint32_t offset, void* buffer, uint32_t count);
  int32_t writeAt(int handle, uint32_t offset, const void* buffer, uint32_t count);
  // AH=42h: the new position, or -1.
  int64_t seek(int handle, int64_t offset, uint8_t whence);
  bool truncateHere(int handle);  // a write of 0 bytes: the file ends at the position
  // Makes the file at least `bytes` long with every block of it allocated on the disk, so that
  // later writes inside it cannot find the disk full (a sparse end byte reserves nothing).
  // False, the file's size as it was or larger, when the disk has not that much room.
  bool reserve(int handle, uint32_t bytes);
  bool remove(const std::string& path);                          // AH=41h
  bool rename(const std::string& from, const std::string& to);   // AH=56h
  bool attributes(const std::string& path, uint8_t& attrib);     // AX=4300h
  bool exists(const std::string& path);  // a file or directory of that name

  // AH=4Eh/4Fh. Patterns use * and ? in 8.3 form; attrib selects hidden, system, directory and
  // volume entries in addition to normal files.
  bool findFirst(const std::string& pattern, uint8_t attrib, FindData& out);
  bool findNext(FindData& data);

  // AH=36h: 0 = current drive, 1 = A:, ...
  bool diskSpace(int drive, DiskSpace& out);

  // Environment.
  bool getEnv(const std::string& name, std::string& value) const;
  void setEnv(const std::string& name, const std::string& value);  // empty value removes it
  void unsetEnv(const std::string& name);

  // AH=2Ah/2Ch.
  DosDate date() const;
  DosTime time() const;

  // INT 24h vector. Without a handler a critical error fails the call (error 83).
  void setCriticalHandler(CriticalHandler handler);

  // The device behind handle 4 (PRN). Without one a write to it fails with DosWriteFault.
  void setPrinterOutput(PrinterOutput output);
  // Installs (or, with null, removes) the character device of that name; the caller keeps it
  // alive while it is installed.
  void setCharDevice(const std::string& name, CharDevice* device);

  // Registers (on) or unregisters the host file of `path` for removal when the process ends,
  // normally or by SIGINT/SIGTERM. For temporary files.
  bool deleteAtExit(const std::string& path, bool on);
  // Host side, for the safe save: renames `from` onto `to` in one step, replacing a file that
  // is there (DOS's own rename refuses an existing target), and unregisters `from` for removal.
  bool replace(const std::string& from, const std::string& to);

  // Host side, for the frontends and tests: the host path a DOS path resolves to ("" if none).
  std::string hostPath(const std::string& path);
  // Tests: limit a drive's capacity so that free space reports at most `freeKb` and writes that
  // would use more than that fail short, as on a full disk. ~0u removes the limit.
  void setFreeSpaceLimit(int drive, uint32_t freeKb);

 private:
  struct Impl;
  Impl* impl_;
};

}  // namespace pc
