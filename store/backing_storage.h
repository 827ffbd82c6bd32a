// Backing storage of images and idle text lists: one XMS block, EMS pages or a temporary file per
// image, and the moves between them and conventional memory. Only one of XMS and EMS is in use at
// a time; every function of a kind does nothing (returns 0 / false) while its switch is off.
#pragma once
#include <cstdint>
#include <string>

// ---- Switches and temporary-file state (all reset by stopBackingStorage) ----

constexpr int kTempFileSlots = 200;
constexpr unsigned kTempDirMax = 66;  // longest tempDir, trailing backslash included

extern bool xmsInUse;
extern bool emsInUse;
extern uint16_t emsPageFrame;          // segment of the EMS page frame, from function 41h
extern std::string tempDir;            // "C:\TMP\" ; the root keeps its single "C:\"
extern bool tempFilesAvailable;        // set when prepareTemp accepted a directory
extern std::string tempPrefix;         // programName, at most 8 characters
extern unsigned diskReserveK;          // KB that must stay free after a new temporary file
constexpr unsigned kDefaultDiskReserveK = 128;
// Slot n holds file number n + 1: 0 free, -1 exists but closed, otherwise the open DOS handle.
extern int TempFileTable[kTempFileSlots];

// ---- XMS (sizes in KB) ----

// Finds the driver through the multiplex interrupt, sets xmsInUse; the version, or 0 if absent.
uint16_t xmsDetect();
// The largest free block; the total free amount through `totalKb`. Both 0 on any error.
uint32_t xmsFreeKb(uint32_t* totalKb = nullptr);
uint16_t xmsAllocate(uint32_t kb);  // handle, or 0
bool xmsFree(uint16_t handle);
// Moves between conventional memory and an XMS block; `bytes` must be even.
bool xmsToXms(uint16_t handle, uint32_t offset, const void* source, uint32_t bytes);
bool xmsFromXms(uint16_t handle, uint32_t offset, void* dest, uint32_t bytes);

// ---- EMS (sizes in KB; 16 KB pages) ----

// Checks the driver's device name, sets emsInUse, reads the page frame; the version byte or 0.
uint8_t emsDetect();
// Unallocated pages x 16; total pages x 16 through `totalKb`. Both 0 on any error.
uint32_t emsFreeKb(uint32_t* totalKb = nullptr);
uint16_t emsAllocate(uint32_t kb);  // handle with logical page 0 mapped, or 0
bool emsFree(uint16_t handle);
bool emsToEms(uint16_t handle, uint32_t offset, const void* source, uint32_t bytes);
bool emsFromEms(uint16_t handle, uint32_t offset, void* dest, uint32_t bytes);

// ---- Start-up choice ----

struct ExtendedChoice {
  unsigned xmsKb = 0;   // largest free XMS block found (0: no driver)
  unsigned emsKb = 0;   // unallocated EMS found (0: no driver)
  unsigned keptKb = 0;  // the figure of the kind kept in use
};
// Clears both switches, detects both drivers and keeps only the larger (ties go to XMS).
ExtendedChoice chooseExtendedMemory();
constexpr unsigned kMinExtendedKb = 500;  // less than this: images go to temporary files
void disableExtendedMemory();

// For tools and tests: the choice, both off below kMinExtendedKb, then prepareTemp(prefix, 1)
// and, failing that, mode 3. True when temporary files are available.
bool startBackingStorage(const char* prefix);
// Deletes every temporary file still in the table and resets every switch above.
void stopBackingStorage();

// ---- Temporary files ----

// Mode bit 1: "." when neither TMP nor TEMP is set; bit 2: keep the current directory when the
// named one cannot be entered.
bool prepareTemp(const char* prefix, unsigned mode);
// KB free on the temporary drive; the drive's total through `totalKb`. 0 before prepareTemp.
uint32_t tempFreeKb(uint32_t* totalKb = nullptr);
// The DOS path of temporary file `number` (1..200).
std::string tempFileName(unsigned number);
// A file of kb x 1024 bytes with every block allocated; its number 1..200, or 0. A name that
// exists (another process's file in a shared folder) is skipped for the next free number.
unsigned createTempFile(uint32_t kb);
bool writeTempFile(unsigned number, uint32_t offset, const void* source, uint32_t bytes);
bool readTempFile(unsigned number, uint32_t offset, void* dest, uint32_t bytes);
// Bytes read from the host for temporary files since the process started (how much the read
// windows cost beyond what was asked for).
uint64_t tempBytesReadFromHost();
bool closeTempFile(unsigned number);
bool deleteTempFile(unsigned number);

// ---- Moving a conventional block out to XMS/EMS and back (idle text lists) ----

enum class MovedTo : uint8_t { Nowhere = 0, Xms = 1, Ems = 2 };
struct MovedBlock {
  MovedTo where = MovedTo::Nowhere;
  uint16_t handle = 0;
  uint32_t bytes = 0;
  bool movedOut() const { return where != MovedTo::Nowhere; }
};
// `block` must come from farAlloc/farAllocTop. On success the block is copied to XMS or EMS and
// freed; false (block untouched) when neither is in use or the copy fails.
bool moveOut(void* block, uint32_t bytes, MovedBlock& out);
// Allocates the block again (far heap), copies it back and frees the backing; null (the backing
// kept) on failure. A block that is not moved out gives null and is left alone.
void* moveIn(MovedBlock& moved);
