// Zeroed memory as an anonymous mapping: the host hands out its pages zero-filled when they are
// first touched, and on Linux clearing gives the written pages back, to come again zero-filled
// (a page never written costs nothing either way). Elsewhere, and where no mapping can be had,
// the bytes are cleared by hand.
#include "platform/zeroed_memory.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace pc {

ZeroedMemory::ZeroedMemory(std::size_t bytes) : size_(bytes) {
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p != MAP_FAILED) {
    data_ = static_cast<uint8_t*>(p);
    mapped_ = true;
    return;
  }
  data_ = static_cast<uint8_t*>(std::calloc(bytes ? bytes : 1, 1));
  if (!data_) throw std::bad_alloc();
}

ZeroedMemory::~ZeroedMemory() {
  if (mapped_)
    munmap(data_, size_);
  else
    std::free(data_);
}

void ZeroedMemory::clear() {
#ifdef __linux__
  // Private anonymous pages given up this way read as zero again on their next use.
  if (mapped_ && madvise(data_, size_, MADV_DONTNEED) == 0) return;
#endif
  std::memset(data_, 0, size_);
}

}  // namespace pc
