// The EMS driver: logical 16 KB pages in host memory behind a four-page frame at E000h. A mapped
// page lives in the frame (the program writes it there); its host copy is refreshed on unmapping,
// and the move function reads and writes a mapped page through the frame, so both views agree.
#include "platform/ems.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/dos_memory.h"

namespace pc {

namespace {

constexpr uint32_t kPage = 16384;
constexpr unsigned kMaxHandles = 254;  // handle 0 belongs to the operating system
constexpr uint16_t kUnmapped = 0xFFFF;

struct EmsBlock {
  uint8_t* bytes = nullptr;
  uint16_t pages = 0;
  bool used = false;
};

struct Mapping {
  uint16_t handle = 0;
  uint16_t page = kUnmapped;
};

}  // namespace

struct EmsDriver::Impl {
  uint16_t totalPages;
  uint16_t freePages;
  DosMemory& memory;
  std::vector<EmsBlock> blocks = std::vector<EmsBlock>(kMaxHandles + 1);
  Mapping frame[4];
  uint8_t status = EmsOk;

  Impl(unsigned totalKb, DosMemory& m)
      : totalPages(uint16_t(totalKb / 16 > 0xFFFE ? 0xFFFE : totalKb / 16)), freePages(totalPages), memory(m) {}

  uint8_t* framePage(int physical) { return memory.pointer(kPageFrameSegment) + physical * kPage; }

  EmsBlock* block(uint16_t handle) {
    if (handle == 0 || handle > kMaxHandles || !blocks[handle].used) return nullptr;
    return &blocks[handle];
  }

  // Writes a mapped page back to its host copy and marks the physical page unmapped.
  void unmap(int physical) {
    Mapping& f = frame[physical];
    if (f.page != kUnmapped) {
      if (EmsBlock* b = block(f.handle)) std::memcpy(b->bytes + f.page * kPage, framePage(physical), kPage);
    }
    f = Mapping{};
  }

  void sync(uint16_t handle) {  // refresh the host copy of every mapped page of a handle
    for (int p = 0; p < 4; ++p)
      if (frame[p].page != kUnmapped && frame[p].handle == handle)
        std::memcpy(blocks[handle].bytes + frame[p].page * kPage, framePage(p), kPage);
  }

  // The live bytes of a logical page: the frame while it is mapped, else the host copy.
  uint8_t* livePage(uint16_t handle, uint16_t page) {
    for (int p = 0; p < 4; ++p)
      if (frame[p].page == page && frame[p].handle == handle) return framePage(p);
    return blocks[handle].bytes + uint32_t(page) * kPage;
  }

  bool fail(uint8_t s) {
    status = s;
    return false;
  }

  // Checks one end of a move record; expanded ends must lie within the handle's pages.
  bool checkEnd(const EmsRegionEnd& e, uint32_t length) {
    if (e.type == 0) {
      uint32_t lin = uint32_t(e.segmentOrPage) * 16u + e.offset;
      if (uint64_t(lin) + length > DosMemory::kAddressSpace) return fail(EmsAddressWrap);
      return true;
    }
    if (e.type != 1) return fail(EmsBadMemoryType);
    EmsBlock* b = block(e.handle);
    if (!b) return fail(EmsBadHandle);
    if (e.segmentOrPage >= b->pages) return fail(EmsBadLogicalPage);
    if (e.offset >= kPage) return fail(EmsOffsetTooBig);
    if (uint64_t(e.segmentOrPage) * kPage + e.offset + length > uint64_t(b->pages) * kPage)
      return fail(EmsRegionTooLong);
    return true;
  }
};

EmsDriver::EmsDriver(unsigned totalKb, DosMemory& memory) : impl_(new Impl(totalKb, memory)) {}

EmsDriver::~EmsDriver() {
  for (auto& b : impl_->blocks) std::free(b.bytes);
  delete impl_;
}

const char* EmsDriver::deviceName() const { return installed() ? "EMMXXXX0" : "\0\0\0\0\0\0\0\0"; }

bool EmsDriver::installed() const { return impl_->totalPages > 0; }

uint8_t EmsDriver::status() const { return installed() ? EmsOk : EmsSoftwareFault; }

uint16_t EmsDriver::pageFrame() {
  impl_->status = EmsOk;
  return kPageFrameSegment;
}

bool EmsDriver::pageCounts(uint16_t& unallocated, uint16_t& total) {
  unallocated = impl_->freePages;
  total = impl_->totalPages;
  impl_->status = EmsOk;
  return true;
}

uint16_t EmsDriver::allocate(uint16_t pages) {
  Impl& e = *impl_;
  if (pages == 0) return e.fail(EmsZeroPages), 0;
  if (pages > e.totalPages) return e.fail(EmsNotEnoughPages), 0;
  if (pages > e.freePages) return e.fail(EmsNotEnoughFree), 0;
  for (uint16_t h = 1; h <= kMaxHandles; ++h) {
    EmsBlock& b = e.blocks[h];
    if (b.used) continue;
    auto* bytes = static_cast<uint8_t*>(std::calloc(size_t(pages) * kPage, 1));
    if (!bytes) return e.fail(EmsNotEnoughFree), 0;
    b = EmsBlock{bytes, pages, true};
    e.freePages = uint16_t(e.freePages - pages);
    e.status = EmsOk;
    return h;
  }
  return e.fail(EmsOutOfHandles), 0;
}

bool EmsDriver::map(uint16_t handle, uint8_t physicalPage, uint16_t logicalPage) {
  Impl& e = *impl_;
  EmsBlock* b = e.block(handle);
  if (!b) return e.fail(EmsBadHandle);
  if (physicalPage > 3) return e.fail(EmsBadPhysicalPage);
  if (logicalPage != kUnmapped && logicalPage >= b->pages) return e.fail(EmsBadLogicalPage);
  if (e.frame[physicalPage].handle == handle && e.frame[physicalPage].page == logicalPage) {
    e.status = EmsOk;
    return true;
  }
  e.unmap(physicalPage);
  if (logicalPage != kUnmapped) {
    // A page shows in one window at a time here; mapping it again moves it.
    for (int p = 0; p < 4; ++p)
      if (e.frame[p].handle == handle && e.frame[p].page == logicalPage) e.unmap(p);
    std::memcpy(e.framePage(physicalPage), b->bytes + uint32_t(logicalPage) * kPage, kPage);
    e.frame[physicalPage] = Mapping{handle, logicalPage};
  }
  e.status = EmsOk;
  return true;
}

bool EmsDriver::deallocate(uint16_t handle) {
  Impl& e = *impl_;
  EmsBlock* b = e.block(handle);
  if (!b) return e.fail(EmsBadHandle);
  for (auto& f : e.frame)
    if (f.handle == handle) f = Mapping{};
  std::free(b->bytes);
  e.freePages = uint16_t(e.freePages + b->pages);
  *b = EmsBlock{};
  e.status = EmsOk;
  return true;
}

uint8_t EmsDriver::version() const { return 0x40; }

bool EmsDriver::move(const EmsMove& m) {
  Impl& e = *impl_;
  if (!installed()) return e.fail(EmsSoftwareFault);
  if (m.length > 1024u * 1024u) return e.fail(EmsRegionTooBig);
  if (!e.checkEnd(m.source, m.length) || !e.checkEnd(m.dest, m.length)) return false;
  // Copy in pieces that stay within one logical page at either expanded end.
  auto piece = [&](const EmsRegionEnd& r, uint32_t done, uint32_t& room) -> uint8_t* {
    if (r.type == 0) {
      room = m.length - done;
      return e.memory.linear(uint32_t(r.segmentOrPage) * 16u + r.offset + done);
    }
    uint32_t at = uint32_t(r.segmentOrPage) * kPage + r.offset + done;
    room = kPage - at % kPage;
    return e.livePage(r.handle, uint16_t(at / kPage)) + at % kPage;
  };
  uint32_t done = 0;
  while (done < m.length) {
    uint32_t roomS = 0, roomD = 0;
    uint8_t* src = piece(m.source, done, roomS);
    uint8_t* dst = piece(m.dest, done, roomD);
    uint32_t n = m.length - done;
    if (roomS < n) n = roomS;
    if (roomD < n) n = roomD;
    std::memmove(dst, src, n);
    done += n;
  }
  e.status = EmsOk;
  return true;
}

uint8_t EmsDriver::lastStatus() const { return impl_->status; }

uint8_t* EmsDriver::hostBytes(uint16_t handle, uint32_t* length) {
  EmsBlock* b = impl_->block(handle);
  if (length) *length = b ? uint32_t(b->pages) * kPage : 0;
  if (!b) return nullptr;
  impl_->sync(handle);
  return b->bytes;
}

unsigned EmsDriver::handlesInUse() const {
  unsigned n = 0;
  for (const auto& b : impl_->blocks) n += b.used ? 1 : 0;
  return n;
}

}  // namespace pc
