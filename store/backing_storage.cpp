// XMS and EMS storage, the start-up choice between them, and moving conventional blocks out to
// them and back. Temporary files are in temp_files.cpp.
#include "store/backing_storage.h"

#include <cstring>

#include "platform/dos_memory.h"
#include "platform/ems.h"
#include "platform/machine.h"
#include "platform/xms.h"
#include "store/conventional.h"

bool xmsInUse = false;
bool emsInUse = false;
uint16_t emsPageFrame = 0;

namespace {
constexpr uint32_t kEmsPageBytes = 16384;
}

// ---- XMS ----

uint16_t xmsDetect() {
  pc::XmsDriver& xms = pc::machine().xms();
  if (xms.multiplex(0x4300) != 0x80) return 0;
  xmsInUse = true;
  return xms.version();
}

uint32_t xmsFreeKb(uint32_t* totalKb) {
  if (totalKb) *totalKb = 0;
  if (!xmsInUse) return 0;
  uint16_t largest = 0, total = 0;
  if (!pc::machine().xms().queryFree(largest, total)) return 0;
  if (totalKb) *totalKb = total;
  return largest;
}

uint16_t xmsAllocate(uint32_t kb) {
  if (!xmsInUse || kb == 0 || kb > 0xFFFF) return 0;
  return pc::machine().xms().allocate(uint16_t(kb));
}

bool xmsFree(uint16_t handle) {
  if (!xmsInUse || handle == 0) return false;
  return pc::machine().xms().free(handle);
}

namespace {
bool xmsMove(uint16_t sourceHandle, uint32_t sourceOffset, uint16_t destHandle,
             uint32_t destOffset, uint32_t bytes) {
  if (!xmsInUse || bytes % 2 != 0) return false;
  if (bytes == 0) return true;
  pc::XmsMove m{bytes, sourceHandle, sourceOffset, destHandle, destOffset};
  return pc::machine().xms().move(m);
}
}  // namespace

bool xmsToXms(uint16_t handle, uint32_t offset, const void* source, uint32_t bytes) {
  if (!xmsInUse || handle == 0) return false;
  pc::DosMemory& memory = pc::machine().memory();
  if (!memory.contains(source, bytes)) return false;
  return xmsMove(0, memory.farPointer(source), handle, offset, bytes);
}

bool xmsFromXms(uint16_t handle, uint32_t offset, void* dest, uint32_t bytes) {
  if (!xmsInUse || handle == 0) return false;
  pc::DosMemory& memory = pc::machine().memory();
  if (!memory.contains(dest, bytes)) return false;
  return xmsMove(handle, offset, 0, memory.farPointer(dest), bytes);
}

// ---- EMS ----

uint8_t emsDetect() {
  pc::EmsDriver& ems = pc::machine().ems();
  const char* name = ems.deviceName();
  if (name == nullptr || std::memcmp(name, "EMMXXXX0", 8) != 0) return 0;
  emsInUse = true;
  const uint8_t version = ems.version();
  emsPageFrame = ems.pageFrame();
  return version;
}

uint32_t emsFreeKb(uint32_t* totalKb) {
  if (totalKb) *totalKb = 0;
  if (!emsInUse) return 0;
  uint16_t unallocated = 0, total = 0;
  if (!pc::machine().ems().pageCounts(unallocated, total)) return 0;
  if (totalKb) *totalKb = uint32_t(total) * 16;
  return uint32_t(unallocated) * 16;
}

uint16_t emsAllocate(uint32_t kb) {
  if (!emsInUse || kb == 0) return 0;
  const uint32_t pages = (kb + 15) / 16;
  if (pages > 0xFFFF) return 0;
  pc::EmsDriver& ems = pc::machine().ems();
  const uint16_t handle = ems.allocate(uint16_t(pages));
  if (handle == 0) return 0;
  if (!ems.map(handle, 0, 0)) {
    ems.deallocate(handle);
    return 0;
  }
  return handle;
}

bool emsFree(uint16_t handle) {
  if (!emsInUse || handle == 0) return false;
  pc::EmsDriver& ems = pc::machine().ems();
  ems.map(handle, 0, 0xFFFF);
  return ems.deallocate(handle);
}

namespace {
// Physical page 0 is unmapped and mapped again to the region's first page before every move.
bool emsMove(bool toEms, uint16_t handle, uint32_t offset, const void* conventional,
             uint32_t bytes) {
  if (!emsInUse || handle == 0) return false;
  if (bytes == 0) return true;
  pc::DosMemory& memory = pc::machine().memory();
  if (!memory.contains(conventional, bytes)) return false;
  pc::EmsDriver& ems = pc::machine().ems();
  const uint16_t page = uint16_t(offset / kEmsPageBytes);
  if (offset / kEmsPageBytes > 0xFFFF) return false;
  ems.map(handle, 0, 0xFFFF);
  if (!ems.map(handle, 0, page)) return false;
  const pc::FarPtr far = memory.farPointer(conventional);
  const pc::EmsRegionEnd low{0, 0, uint16_t(far), uint16_t(far >> 16)};
  const pc::EmsRegionEnd high{1, handle, uint16_t(offset % kEmsPageBytes), page};
  pc::EmsMove m{bytes, toEms ? low : high, toEms ? high : low};
  return ems.move(m);
}
}  // namespace

bool emsToEms(uint16_t handle, uint32_t offset, const void* source, uint32_t bytes) {
  return emsMove(true, handle, offset, source, bytes);
}

bool emsFromEms(uint16_t handle, uint32_t offset, void* dest, uint32_t bytes) {
  return emsMove(false, handle, offset, dest, bytes);
}

// ---- Start-up choice ----

void disableExtendedMemory() {
  xmsInUse = false;
  emsInUse = false;
}

ExtendedChoice chooseExtendedMemory() {
  disableExtendedMemory();
  ExtendedChoice choice;
  if (xmsDetect() != 0) choice.xmsKb = xmsFreeKb();
  if (emsDetect() != 0) choice.emsKb = emsFreeKb();
  // Only one kind is ever used: keep the larger, XMS on a tie.
  if (xmsInUse && (!emsInUse || choice.xmsKb >= choice.emsKb)) {
    emsInUse = false;
    choice.keptKb = choice.xmsKb;
  } else if (emsInUse) {
    xmsInUse = false;
    choice.keptKb = choice.emsKb;
  }
  return choice;
}

bool startBackingStorage(const char* prefix) {
  const ExtendedChoice choice = chooseExtendedMemory();
  if (choice.keptKb < kMinExtendedKb) disableExtendedMemory();
  return prepareTemp(prefix, 1) || prepareTemp(prefix, 3);
}

// ---- Moving blocks out and back ----

namespace {
uint32_t backingKb(uint32_t bytes) { return (bytes + 1023) / 1024; }
// XMS moves whole words; far-heap blocks are whole paragraphs, so the extra byte is inside them.
uint32_t evenLength(uint32_t bytes) { return bytes + (bytes & 1); }
}  // namespace

bool moveOut(void* block, uint32_t bytes, MovedBlock& out) {
  if (block == nullptr || bytes == 0 || out.movedOut()) return false;
  const uint32_t kb = backingKb(bytes);
  if (xmsInUse) {
    const uint16_t handle = xmsAllocate(kb);
    if (handle == 0) return false;
    if (!xmsToXms(handle, 0, block, evenLength(bytes))) {
      xmsFree(handle);
      return false;
    }
    out = MovedBlock{MovedTo::Xms, handle, bytes};
  } else if (emsInUse) {
    const uint16_t handle = emsAllocate(kb);
    if (handle == 0) return false;
    if (!emsToEms(handle, 0, block, bytes)) {
      emsFree(handle);
      return false;
    }
    out = MovedBlock{MovedTo::Ems, handle, bytes};
  } else {
    return false;
  }
  farFree(block);
  return true;
}

void* moveIn(MovedBlock& moved) {
  if (!moved.movedOut()) return nullptr;
  void* block = farAlloc(moved.bytes, 1);
  if (block == nullptr) return nullptr;
  const bool ok = moved.where == MovedTo::Xms
                      ? xmsFromXms(moved.handle, 0, block, evenLength(moved.bytes))
                      : emsFromEms(moved.handle, 0, block, moved.bytes);
  if (!ok) {
    farFree(block);
    return nullptr;
  }
  if (moved.where == MovedTo::Xms)
    xmsFree(moved.handle);
  else
    emsFree(moved.handle);
  moved = MovedBlock{};
  return block;
}
