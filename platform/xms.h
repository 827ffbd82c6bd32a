// The XMS driver (version 3.0 functions) backed by host memory. Sizes and free amounts are in KB
// with the 16-bit limits of the real functions; handle 0 in a move means conventional memory,
// whose offset is then a segment:offset far pointer into the DOS address space.
#pragma once
#include <cstdint>

namespace pc {

class DosMemory;

// XMS error codes (BL).
enum XmsError : uint8_t {
  XmsOk = 0,
  XmsNotImplemented = 0x80,
  XmsOutOfMemory = 0xA0,
  XmsOutOfHandles = 0xA1,
  XmsBadHandle = 0xA2,
  XmsBadSourceHandle = 0xA3,
  XmsBadSourceOffset = 0xA4,
  XmsBadDestHandle = 0xA5,
  XmsBadDestOffset = 0xA6,
  XmsBadLength = 0xA7,
  XmsOverlap = 0xA8,
};

struct XmsMove {           // function 0Bh's move record
  uint32_t length;         // even
  uint16_t sourceHandle;
  uint32_t sourceOffset;   // byte offset, or a far pointer when the handle is 0
  uint16_t destHandle;
  uint32_t destOffset;
};

class XmsDriver {
 public:
  // totalKb 0: no driver installed.
  XmsDriver(unsigned totalKb, DosMemory& memory);
  ~XmsDriver();
  XmsDriver(const XmsDriver&) = delete;
  XmsDriver& operator=(const XmsDriver&) = delete;

  uint8_t multiplex(uint16_t ax) const;  // INT 2Fh AX=4300h: 80h when installed
  bool installed() const;
  uint16_t version() const;             // function 00h: 0300h
  // Function 08h: largest free block and total free KB (both 0 and false on error).
  bool queryFree(uint16_t& largestKb, uint16_t& totalFreeKb);
  uint16_t allocate(uint16_t kb);       // 09h: handle, or 0 with lastError()
  bool free(uint16_t handle);           // 0Ah
  bool move(const XmsMove& m);          // 0Bh
  uint8_t lastError() const;

  // Host side, for tests: the bytes behind a handle (null for an unknown handle).
  uint8_t* hostBytes(uint16_t handle, uint32_t* length = nullptr);
  unsigned handlesInUse() const;

 private:
  struct Impl;
  Impl* impl_;
};

}  // namespace pc
