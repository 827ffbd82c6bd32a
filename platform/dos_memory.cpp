// The 1 MB real-mode address space and the DOS memory arena. The arena's block list is kept on
// the host side (a damaged chain is a flag, not scribbled bytes); each block has one paragraph of
// header below its data, as a memory control block would, so the figures match a real DOS.
#include "platform/dos_memory.h"

#include <cstring>
#include <iterator>
#include <map>
#include <vector>

#include "platform/zeroed_memory.h"

namespace pc {

namespace {

constexpr uint32_t kTopSegment = 0xA000;    // end of conventional memory
constexpr uint32_t kLowestSegment = 0x0070;  // below: vectors, BIOS data, the DOS kernel

struct Block {
  uint16_t size;  // paragraphs of data after the header paragraph
  bool used;
};

}  // namespace

struct DosMemory::Impl {
  ZeroedMemory bytes{kAddressSpace};  // most of it is never written
  std::map<uint32_t, Block> blocks;  // header segment -> block, in address order
  uint8_t strategy = FirstFit;
  uint16_t error = MemOk;
  bool damaged = false;

  static uint32_t dataOf(uint32_t header) { return header + 1; }
  static uint32_t endOf(uint32_t header, const Block& b) { return header + 1 + b.size; }

  // Joins a free block with the free blocks that directly follow it.
  void mergeForward(std::map<uint32_t, Block>::iterator it) {
    for (;;) {
      auto next = std::next(it);
      if (next == blocks.end() || next->second.used || next->first != endOf(it->first, it->second))
        return;
      uint32_t joined = uint32_t(it->second.size) + 1 + next->second.size;
      if (joined > 0xFFFF) return;  // a block size is 16 bits; keep two headers
      it->second.size = uint16_t(joined);
      blocks.erase(next);
    }
  }

  uint16_t largest() const {
    uint16_t best = 0;
    for (const auto& [seg, b] : blocks)
      if (!b.used && b.size > best) best = b.size;
    return best;
  }

  std::map<uint32_t, Block>::iterator findUsed(uint16_t segment) {
    if (segment == 0) return blocks.end();
    auto it = blocks.find(uint32_t(segment) - 1);
    if (it == blocks.end() || !it->second.used) return blocks.end();
    return it;
  }

  // The block a release or resize names, or end() with the error those calls report.
  std::map<uint32_t, Block>::iterator blockToChange(uint16_t segment) {
    error = damaged ? MemChainDestroyed : MemBadBlock;
    if (damaged) return blocks.end();
    return findUsed(segment);
  }
};

DosMemory::DosMemory(unsigned freeKb) : impl_(new Impl) {
  uint32_t paragraphs = freeKb * 64u;
  uint32_t room = kTopSegment - kLowestSegment - 1;  // one paragraph for the arena's header
  if (paragraphs > room) paragraphs = room;
  // The whole arena (at most 640 KB, below 64K paragraphs) starts as one free block.
  impl_->blocks[kTopSegment - 1 - paragraphs] = Block{uint16_t(paragraphs), false};
}

DosMemory::~DosMemory() { delete impl_; }

uint16_t DosMemory::allocate(uint16_t paragraphs, uint16_t* largest) {
  Impl& m = *impl_;
  if (m.damaged) {
    m.error = MemChainDestroyed;
    if (largest) *largest = 0;
    return 0;
  }
  auto chosen = m.blocks.end();
  for (auto it = m.blocks.begin(); it != m.blocks.end(); ++it) {
    const Block& b = it->second;
    if (b.used || b.size < paragraphs) continue;
    if (m.strategy == FirstFit) {
      chosen = it;
      break;
    }
    if (m.strategy == BestFit) {
      if (chosen == m.blocks.end() || b.size < chosen->second.size) chosen = it;
    } else {
      chosen = it;  // last fit: the highest block that fits
    }
  }
  if (chosen == m.blocks.end()) {
    m.error = MemInsufficient;
    if (largest) *largest = m.largest();
    return 0;
  }
  uint32_t header = chosen->first;
  Block& b = chosen->second;
  if (b.size == paragraphs) {
    b.used = true;
  } else if (m.strategy == LastFit) {
    // The high end: the free block keeps the low part, less the new block's header.
    uint32_t newHeader = header + 1 + b.size - paragraphs - 1;
    b.size = uint16_t(b.size - paragraphs - 1);
    m.blocks[newHeader] = Block{paragraphs, true};
    header = newHeader;
  } else {
    uint16_t rest = uint16_t(b.size - paragraphs - 1);
    b.size = paragraphs;
    b.used = true;
    m.blocks[header + 1 + paragraphs] = Block{rest, false};
  }
  m.error = MemOk;
  return uint16_t(Impl::dataOf(header));
}

bool DosMemory::release(uint16_t segment) {
  Impl& m = *impl_;
  auto it = m.blockToChange(segment);
  if (it == m.blocks.end()) return false;
  it->second.used = false;
  m.mergeForward(it);
  if (it != m.blocks.begin()) {
    auto prev = std::prev(it);
    if (!prev->second.used && Impl::endOf(prev->first, prev->second) == it->first) m.mergeForward(prev);
  }
  m.error = MemOk;
  return true;
}

bool DosMemory::resize(uint16_t segment, uint16_t paragraphs, uint16_t* largest) {
  Impl& m = *impl_;
  auto it = m.blockToChange(segment);
  if (it == m.blocks.end()) return false;
  Block& b = it->second;
  auto next = std::next(it);
  bool nextFree = next != m.blocks.end() && !next->second.used &&
                  next->first == Impl::endOf(it->first, b);
  uint32_t available = b.size + (nextFree ? 1u + next->second.size : 0u);
  if (available > 0xFFFF) available = 0xFFFF;
  if (paragraphs > available) {
    m.error = MemInsufficient;
    if (largest) *largest = uint16_t(available);
    return false;
  }
  if (nextFree) {  // absorb the free neighbour, then split off what is left over
    m.blocks.erase(next);
    b.size = uint16_t(available);
  }
  if (paragraphs < b.size) {
    uint16_t rest = uint16_t(b.size - paragraphs - 1);
    b.size = paragraphs;
    auto freed = m.blocks.emplace(it->first + 1 + paragraphs, Block{rest, false}).first;
    m.mergeForward(freed);
  }
  m.error = MemOk;
  return true;
}

uint16_t DosMemory::largestFreeBlock() const {
  if (impl_->damaged) return 0xFFFF;
  return impl_->largest();
}

uint32_t DosMemory::totalFreeParagraphs() const {
  uint32_t total = 0;
  for (const auto& [seg, b] : impl_->blocks)
    if (!b.used) total += b.size;
  return total;
}

uint8_t DosMemory::strategy() const { return impl_->strategy; }

void DosMemory::setStrategy(uint8_t s) {
  // Only the low bits name a fit strategy; anything else reads as first fit.
  impl_->strategy = s <= LastFit ? s : uint8_t(FirstFit);
}

uint16_t DosMemory::lastError() const { return impl_->error; }

uint8_t* DosMemory::linear(uint32_t address) {
  if (address >= kAddressSpace) address &= kAddressSpace - 1;  // the 8086 wrap at 1 MB
  return impl_->bytes.data() + address;
}

uint32_t DosMemory::linearOf(const void* p) const {
  return uint32_t(static_cast<const uint8_t*>(p) - impl_->bytes.data());
}

FarPtr DosMemory::farPointer(const void* p) const {
  uint32_t lin = linearOf(p);
  return (uint32_t(lin >> 4) << 16) | (lin & 15u);
}

bool DosMemory::contains(const void* p, uint32_t length) const {
  auto addr = reinterpret_cast<uintptr_t>(p);
  auto base = reinterpret_cast<uintptr_t>(impl_->bytes.data());
  if (addr < base || addr - base > kAddressSpace) return false;
  return uint64_t(addr - base) + length <= kAddressSpace;
}

void DosMemory::damageChain() { impl_->damaged = true; }

}  // namespace pc
