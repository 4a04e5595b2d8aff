// WAllocator: the allocation front end of every module. Each block is reported
// to the leak tracker. Sizes are 32-bit; a request that does not fit returns
// null rather than a short block.
#pragma once
#include <cstddef>
#include <cstdint>

void* WAllocator_Alloc(uint32_t size);
void* WAllocator_Calloc(uint32_t size);
void WAllocator_Free(void* block);
// Only enlarges: 0 ok (also when nothing to do), -1 allocation failed (old block kept).
int WAllocator_Realloc(void** block, uint32_t currentLength, uint32_t newLength);

void* wAlloc(size_t size);              // null when size does not fit 32 bits
void* wCalloc(size_t count, size_t size); // null when count x size overflows 32 bits
void wFree(void* block);
void* wRealloc(void* block, size_t size); // platform realloc, not tracked

// Test seam: make the Nth allocation from now fail (1 = the next one); 0 turns it off.
void WAllocator_FailAfter(uint32_t n);
