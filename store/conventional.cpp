// The far heap: every allocation is one DOS memory block (INT 21h AH=48h) of whole paragraphs,
// so conventional memory runs out exactly where the real program's would.
#include "store/conventional.h"

#include "platform/dos_memory.h"
#include "platform/machine.h"

namespace {

void* allocateBlock(uint32_t count, uint32_t size) {
  const uint64_t bytes = uint64_t(count) * size;
  if (bytes == 0 || bytes > pc::DosMemory::kConventional) return nullptr;
  pc::DosMemory& memory = pc::machine().memory();
  const uint16_t segment = memory.allocate(uint16_t((bytes + 15) / 16));
  if (segment == 0) return nullptr;
  return memory.pointer(segment);
}

}  // namespace

void* farAlloc(uint32_t count, uint32_t size) { return allocateBlock(count, size); }

void* farAllocTop(uint32_t count, uint32_t size) {
  pc::DosMemory& memory = pc::machine().memory();
  memory.setStrategy(pc::LastFit);
  void* block = allocateBlock(count, size);
  memory.setStrategy(pc::FirstFit);
  return block;
}

void farFree(void* block) {
  if (block == nullptr) return;
  pc::DosMemory& memory = pc::machine().memory();
  // Blocks start on a paragraph inside the arena; anything else was never ours to free.
  if (!memory.contains(block, 1)) return;
  const uint32_t linear = memory.linearOf(block);
  if (linear % 16 != 0 || linear >= pc::DosMemory::kConventional) return;
  memory.release(uint16_t(linear >> 4));
}

uint32_t farLargestFree() { return uint32_t(pc::machine().memory().largestFreeBlock()) * 16; }
