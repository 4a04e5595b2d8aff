// WAllocator: the allocation front end. No state of its own beyond a test
// seam that fails the Nth allocation; every block is reported to LeakTracker.
#include "core/WAllocator.h"

#include "core/LeakTracker.h"

#include <cstdlib>
#include <cstring>

static uint32_t s_FailAfter = 0; // 0: off; N: the Nth allocation from now fails

void WAllocator_FailAfter(uint32_t n) { s_FailAfter = n; }

// Never inlined into its siblings here: the leak tracker skips exactly one
// frame of the allocation function, so every build type keeps the same call
// path for a block.
__attribute__((noinline)) void* WAllocator_Alloc(uint32_t size) {
    if (s_FailAfter && --s_FailAfter == 0) return nullptr;
    void* block = malloc(size ? size : 1);
    LeakTracker_OnAlloc(block, size);
    return block;
}

void* WAllocator_Calloc(uint32_t size) {
    void* block = WAllocator_Alloc(size);
    if (block) memset(block, 0, size);
    return block;
}

void WAllocator_Free(void* block) {
    if (!block) return;
    LeakTracker_OnFree(block);
    free(block);
}

int WAllocator_Realloc(void** block, uint32_t currentLength, uint32_t newLength) {
    if (!block) return -1;
    if (currentLength >= newLength) return 0;
    void* grown = WAllocator_Alloc(newLength);
    if (!grown) return -1;
    if (*block && currentLength) memcpy(grown, *block, currentLength);
    WAllocator_Free(*block);
    *block = grown;
    return 0;
}

void* wAlloc(size_t size) {
    if (size > UINT32_MAX) return nullptr;
    return WAllocator_Alloc((uint32_t)size);
}

void* wCalloc(size_t count, size_t size) {
    size_t total;
    if (__builtin_mul_overflow(count, size, &total) || total > UINT32_MAX) return nullptr;
    return WAllocator_Calloc((uint32_t)total);
}

void wFree(void* block) { WAllocator_Free(block); }

void* wRealloc(void* block, size_t size) { return realloc(block, size); }
