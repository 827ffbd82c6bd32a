// The real-mode address space of the emulated PC: 1 MB of bytes, with the DOS memory arena
// (memory control blocks, allocation strategies) in the conventional 640 KB below A000h.
// Far pointers are plain host pointers into this space; farPointer() gives the segment:offset.
#pragma once
#include <cstdint>

namespace pc {

using FarPtr = uint32_t;  // segment << 16 | offset

// DOS error codes returned by the memory functions (AX on carry).
enum DosMemoryError : uint16_t {
  MemOk = 0,
  MemChainDestroyed = 7,  // memory control blocks destroyed
  MemInsufficient = 8,    // insufficient memory
  MemBadBlock = 9,        // invalid memory block address
};

// Allocation strategies of INT 21h AX=5801h.
enum DosStrategy : uint8_t { FirstFit = 0, BestFit = 1, LastFit = 2 };

class DosMemory {
 public:
  static constexpr uint32_t kAddressSpace = 1024 * 1024;
  static constexpr uint32_t kConventional = 640 * 1024;

  // freeKb: the size of the free arena at start (the rest below it is the resident program).
  explicit DosMemory(unsigned freeKb);
  ~DosMemory();
  DosMemory(const DosMemory&) = delete;
  DosMemory& operator=(const DosMemory&) = delete;

  // INT 21h AH=48h: returns the segment of a new block of `paragraphs` paragraphs, or 0 with
  // lastError() set; *largest receives the largest free block in paragraphs on failure.
  uint16_t allocate(uint16_t paragraphs, uint16_t* largest = nullptr);
  // AH=49h: frees the block at `segment`.
  bool release(uint16_t segment);
  // AH=4Ah: grows or shrinks a block in place.
  bool resize(uint16_t segment, uint16_t paragraphs, uint16_t* largest = nullptr);
  // AH=48h with BX=FFFFh: the largest free block in paragraphs (65535 when the chain is damaged,
  // as the callers treat error 7).
  uint16_t largestFreeBlock() const;
  // Sum of all free blocks, in paragraphs.
  uint32_t totalFreeParagraphs() const;
  // AX=5800h/5801h.
  uint8_t strategy() const;
  void setStrategy(uint8_t s);
  uint16_t lastError() const;

  uint8_t* linear(uint32_t address);  // pointer to linear address (below 1 MB)
  uint8_t* pointer(uint16_t segment, uint16_t offset = 0) { return linear((uint32_t(segment) << 4) + offset); }
  uint32_t linearOf(const void* p) const;  // inverse of linear()
  FarPtr farPointer(const void* p) const;  // normalised: offset below 16
  uint8_t* fromFar(FarPtr f) { return pointer(uint16_t(f >> 16), uint16_t(f)); }
  bool contains(const void* p, uint32_t length) const;  // inside the 1 MB space

  // For tests of the callers' handling of a damaged chain.
  void damageChain();

 private:
  struct Impl;
  Impl* impl_;
};

}  // namespace pc
