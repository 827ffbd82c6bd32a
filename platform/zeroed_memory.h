// Host memory that reads as zero until it is written and can be made zero again, without the
// time or the pages that clearing it byte by byte costs: for the big buffers of the emulated PC
// (the 1 MB address space, the video memory) of which a run writes only a little.
#pragma once
#include <cstddef>
#include <cstdint>

namespace pc {

class ZeroedMemory {
 public:
  explicit ZeroedMemory(std::size_t bytes);  // throws std::bad_alloc when there is no room
  ~ZeroedMemory();
  ZeroedMemory(const ZeroedMemory&) = delete;
  ZeroedMemory& operator=(const ZeroedMemory&) = delete;

  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  // Every byte zero again.
  void clear();

 private:
  uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  bool mapped_ = false;  // pages of the host's own, else from the heap
};

}  // namespace pc
