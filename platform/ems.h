// The EMS driver (LIM 4.0 functions) backed by host memory: 16 KB pages, a 64 KB page frame of
// four physical pages at segment E000h, and the move-region function 5700h.
#pragma once
#include <cstdint>

namespace pc {

class DosMemory;

// EMS status codes (AH).
enum EmsStatus : uint8_t {
  EmsOk = 0,
  EmsSoftwareFault = 0x80,
  EmsBadHandle = 0x83,
  EmsBadFunction = 0x84,
  EmsOutOfHandles = 0x85,
  EmsNotEnoughPages = 0x87,
  EmsNotEnoughFree = 0x88,
  EmsZeroPages = 0x89,
  EmsBadLogicalPage = 0x8A,
  EmsBadPhysicalPage = 0x8B,
  EmsRegionTooLong = 0x93,  // move region beyond the handle's pages
  EmsOffsetTooBig = 0x95,
  EmsRegionTooBig = 0x96,   // more than 1 MB
  EmsBadMemoryType = 0x98,
  EmsAddressWrap = 0xA2,    // a conventional region runs past 1 MB
};

struct EmsRegionEnd {      // one end of a 5700h move record
  uint8_t type;            // 0 conventional, 1 expanded
  uint16_t handle;         // expanded: the handle
  uint16_t offset;         // conventional: offset; expanded: offset within the 16 KB page
  uint16_t segmentOrPage;  // conventional: segment; expanded: logical page
};
struct EmsMove {
  uint32_t length;
  EmsRegionEnd source;
  EmsRegionEnd dest;
};

class EmsDriver {
 public:
  static constexpr uint16_t kPageFrameSegment = 0xE000;

  // totalKb 0: no driver installed.
  EmsDriver(unsigned totalKb, DosMemory& memory);
  ~EmsDriver();
  EmsDriver(const EmsDriver&) = delete;
  EmsDriver& operator=(const EmsDriver&) = delete;

  // The 8 bytes at offset 10 of the INT 67h handler's segment ("EMMXXXX0" when installed).
  const char* deviceName() const;
  bool installed() const;
  uint8_t status() const;                                  // 40h
  uint16_t pageFrame();                                    // 41h
  bool pageCounts(uint16_t& unallocated, uint16_t& total);  // 42h
  uint16_t allocate(uint16_t pages);                       // 43h: handle, or 0 with lastStatus()
  bool map(uint16_t handle, uint8_t physicalPage, uint16_t logicalPage);  // 44h; FFFFh unmaps
  bool deallocate(uint16_t handle);                        // 45h
  uint8_t version() const;                                 // 46h: 40h
  bool move(const EmsMove& m);                             // 5700h
  uint8_t lastStatus() const;

  // Host side, for tests.
  uint8_t* hostBytes(uint16_t handle, uint32_t* length = nullptr);
  unsigned handlesInUse() const;

 private:
  struct Impl;
  Impl* impl_;
};

}  // namespace pc
