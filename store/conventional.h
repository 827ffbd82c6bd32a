// The program's far heap: blocks of conventional memory taken from the DOS arena, so that the
// 640 KB limit and the "Low memory" figures behave as on the real machine.
#pragma once
#include <cstdint>

// count * size bytes, first fit; null when DOS has no block that large.
void* farAlloc(uint32_t count, uint32_t size);
// The same from the top of memory (last fit for this one allocation), for long-lived blocks.
void* farAllocTop(uint32_t count, uint32_t size);
// Null is ignored.
void farFree(void* block);
// The largest block farAlloc could return now, in bytes.
uint32_t farLargestFree();
