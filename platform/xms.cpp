// The XMS driver: extended-memory blocks in host memory (committed lazily by the host), KB figures
// clamped to 16 bits, and function 0Bh as one bounds-checked memmove. A freed block is kept for
// the next allocation of about its size (images come and go in the same sizes: the undo copy, a
// command's result), so that its pages are not given back and faulted in again; its old bytes
// are no one's concern, as a new block's contents are undefined.
#include "platform/xms.h"

#include <sys/mman.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/dos_memory.h"

namespace pc {

namespace {

constexpr unsigned kMaxHandles = 128;
// Freed blocks kept for reuse: a few, and never more than this in all.
constexpr unsigned kSpareBlocks = 4;
constexpr uint64_t kSpareBytesMax = 96ull << 20;

struct XmsBlock {
  uint8_t* bytes = nullptr;
  uint32_t length = 0;    // bytes
  uint32_t capacity = 0;  // bytes of host memory behind `bytes` (a reused block may be larger)
  uint16_t kb = 0;
  bool used = false;
};

struct HostBlock {
  uint8_t* bytes = nullptr;
  uint32_t capacity = 0;
};

// Large blocks in transparent huge pages where the host has them: one fault maps 2 MB instead
// of 4 KB. Without them the advice is ignored and the block behaves as any other.
constexpr uint32_t kHugePage = 2u << 20;
constexpr uint32_t kHugeFrom = 4u << 20;

HostBlock newHostBlock(uint32_t length) {
  if (length >= kHugeFrom && std::getenv("VM_NO_THP") == nullptr) {
    const uint64_t rounded = (uint64_t(length) + kHugePage - 1) / kHugePage * kHugePage;
    if (rounded <= 0xFFFFFFFFu) {
      void* p = nullptr;
      if (posix_memalign(&p, kHugePage, size_t(rounded)) == 0) {
        madvise(p, size_t(rounded), MADV_HUGEPAGE);
        return HostBlock{static_cast<uint8_t*>(p), uint32_t(rounded)};
      }
    }
  }
  // calloc of a large block maps fresh zero pages: nothing is touched until used.
  uint8_t* bytes = static_cast<uint8_t*>(std::calloc(length ? length : 1, 1));
  return HostBlock{bytes, bytes ? length : 0};
}

}  // namespace

struct XmsDriver::Impl {
  unsigned totalKb;
  DosMemory& memory;
  unsigned freeKb;
  std::vector<XmsBlock> blocks = std::vector<XmsBlock>(kMaxHandles + 1);  // [0] is conventional
  std::vector<HostBlock> spare;  // freed blocks, the most recent last
  uint8_t error = XmsOk;

  // A kept block that fits `length` without wasting more than a quarter of it, else a new one.
  // When none fits, the kept blocks are given back first, so that keeping them never raises the
  // memory the process holds at its peak.
  HostBlock take(uint32_t length) {
    for (size_t i = spare.size(); i-- > 0;) {
      const HostBlock b = spare[i];
      if (b.capacity >= length && b.capacity - length <= b.capacity / 4) {
        spare.erase(spare.begin() + std::ptrdiff_t(i));
        return b;
      }
    }
    dropSpare();
    return newHostBlock(length);
  }

  void keep(HostBlock b) {
    uint64_t total = b.capacity;
    for (const HostBlock& s : spare) total += s.capacity;
    while (!spare.empty() && (spare.size() >= kSpareBlocks || total > kSpareBytesMax)) {
      total -= spare.front().capacity;
      std::free(spare.front().bytes);
      spare.erase(spare.begin());
    }
    if (total > kSpareBytesMax) {
      std::free(b.bytes);
      return;
    }
    spare.push_back(b);
  }

  void dropSpare() {
    for (const HostBlock& b : spare) std::free(b.bytes);
    spare.clear();
  }

  Impl(unsigned total, DosMemory& m) : totalKb(total > 65535 ? 65535 : total), memory(m), freeKb(totalKb) {}

  XmsBlock* block(uint16_t handle) {
    if (handle == 0 || handle > kMaxHandles || !blocks[handle].used) return nullptr;
    return &blocks[handle];
  }

  // One end of a move: the bytes at `offset` of `handle`, or null when the range does not fit.
  uint8_t* end(uint16_t handle, uint32_t offset, uint32_t length, bool& badHandle) {
    badHandle = false;
    if (handle == 0) {
      uint32_t lin = (offset >> 16) * 16u + (offset & 0xFFFFu);
      if (uint64_t(lin) + length > DosMemory::kAddressSpace) return nullptr;
      return memory.linear(lin);
    }
    XmsBlock* b = block(handle);
    if (!b) {
      badHandle = true;
      return nullptr;
    }
    if (uint64_t(offset) + length > b->length) return nullptr;
    return b->bytes + offset;
  }
};

XmsDriver::XmsDriver(unsigned totalKb, DosMemory& memory) : impl_(new Impl(totalKb, memory)) {}

XmsDriver::~XmsDriver() {
  for (auto& b : impl_->blocks) std::free(b.bytes);
  impl_->dropSpare();
  delete impl_;
}

uint8_t XmsDriver::multiplex(uint16_t ax) const { return ax == 0x4300 && installed() ? 0x80 : 0x00; }

bool XmsDriver::installed() const { return impl_->totalKb > 0; }

uint16_t XmsDriver::version() const { return installed() ? 0x0300 : 0; }

bool XmsDriver::queryFree(uint16_t& largestKb, uint16_t& totalFreeKb) {
  largestKb = totalFreeKb = 0;
  if (!installed()) {
    impl_->error = XmsNotImplemented;
    return false;
  }
  // Host memory does not fragment: the largest block is all that is free.
  uint16_t kb = uint16_t(impl_->freeKb > 65535 ? 65535 : impl_->freeKb);
  largestKb = totalFreeKb = kb;
  impl_->error = XmsOk;
  return true;
}

uint16_t XmsDriver::allocate(uint16_t kb) {
  Impl& x = *impl_;
  if (!installed()) {
    x.error = XmsNotImplemented;
    return 0;
  }
  if (kb > x.freeKb) {
    x.error = XmsOutOfMemory;
    return 0;
  }
  for (uint16_t h = 1; h <= kMaxHandles; ++h) {
    XmsBlock& b = x.blocks[h];
    if (b.used) continue;
    uint32_t length = uint32_t(kb) * 1024u;
    const HostBlock host = x.take(length);
    if (!host.bytes) {
      x.error = XmsOutOfMemory;
      return 0;
    }
    b = XmsBlock{host.bytes, length, host.capacity, kb, true};
    x.freeKb -= kb;
    x.error = XmsOk;
    return h;
  }
  x.error = XmsOutOfHandles;
  return 0;
}

bool XmsDriver::free(uint16_t handle) {
  Impl& x = *impl_;
  XmsBlock* b = installed() ? x.block(handle) : nullptr;
  if (!b) {
    x.error = installed() ? XmsBadHandle : XmsNotImplemented;
    return false;
  }
  x.keep(HostBlock{b->bytes, b->capacity});
  x.freeKb += b->kb;
  *b = XmsBlock{};
  x.error = XmsOk;
  return true;
}

bool XmsDriver::move(const XmsMove& m) {
  Impl& x = *impl_;
  if (!installed()) {
    x.error = XmsNotImplemented;
    return false;
  }
  if (m.length & 1u) {
    x.error = XmsBadLength;
    return false;
  }
  bool badHandle = false;
  uint8_t* src = x.end(m.sourceHandle, m.sourceOffset, m.length, badHandle);
  if (!src) {
    x.error = badHandle ? XmsBadSourceHandle : XmsBadSourceOffset;
    return false;
  }
  uint8_t* dst = x.end(m.destHandle, m.destOffset, m.length, badHandle);
  if (!dst) {
    x.error = badHandle ? XmsBadDestHandle : XmsBadDestOffset;
    return false;
  }
  if (m.length) std::memmove(dst, src, m.length);
  x.error = XmsOk;
  return true;
}

uint8_t XmsDriver::lastError() const { return impl_->error; }

uint8_t* XmsDriver::hostBytes(uint16_t handle, uint32_t* length) {
  XmsBlock* b = impl_->block(handle);
  if (length) *length = b ? b->length : 0;
  return b ? b->bytes : nullptr;
}

unsigned XmsDriver::handlesInUse() const {
  unsigned n = 0;
  for (const auto& b : impl_->blocks) n += b.used ? 1 : 0;
  return n;
}

}  // namespace pc
