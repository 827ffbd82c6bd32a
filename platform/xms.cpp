// The XMS driver: extended-memory blocks in host memory (zeroed, committed lazily by the host),
// KB figures clamped to 16 bits, and function 0Bh as one bounds-checked memmove.
#include "platform/xms.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/dos_memory.h"

namespace pc {

namespace {

constexpr unsigned kMaxHandles = 128;

struct XmsBlock {
  uint8_t* bytes = nullptr;
  uint32_t length = 0;  // bytes
  uint16_t kb = 0;
  bool used = false;
};

}  // namespace

struct XmsDriver::Impl {
  unsigned totalKb;
  DosMemory& memory;
  unsigned freeKb;
  std::vector<XmsBlock> blocks = std::vector<XmsBlock>(kMaxHandles + 1);  // [0] is conventional
  uint8_t error = XmsOk;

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
    // calloc: the host hands out zero pages on first touch, so a 64 MB driver costs nothing idle.
    uint8_t* bytes = static_cast<uint8_t*>(std::calloc(length ? length : 1, 1));
    if (!bytes) {
      x.error = XmsOutOfMemory;
      return 0;
    }
    b = XmsBlock{bytes, length, kb, true};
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
  std::free(b->bytes);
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
