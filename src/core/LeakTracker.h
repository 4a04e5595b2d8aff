// LeakTracker: groups the live blocks of WAllocator by the call stack that
// allocated them. Static tables only; the tracker never allocates.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int LEAKTRACKER_BT_DEPTH = 16;
constexpr int LEAKTRACKER_BT_SKIP = 3;
constexpr int LEAKTRACKER_MAX_STACKS = 2048;
constexpr int LEAKTRACKER_PTR_SLOTS = 16384;

struct LeakTracker_Stack {
    uint32_t hash;               // 0 marks a free entry
    int totalAllocs;
    int totalFrees;
    int outstanding;
    uint64_t outstandingBytes;
    uint64_t peakBytes;
    uint32_t frames[LEAKTRACKER_BT_DEPTH];      // return addresses, low 32 bits
    uint32_t secondWords[LEAKTRACKER_BT_DEPTH]; // their high 32 bits (0 in a 32-bit build)
    int depth;
    char taskName[20];
};

struct LeakTracker_Pointer {
    uintptr_t address; // 0 marks an empty slot
    uint32_t hash;
    uint64_t size;
};

struct LeakTracker_Counters {
    uint32_t totalAllocs, totalFrees, unmatchedFrees, stackOverflows, ptrOverflows, btFailures, stacksRecycled;
};

void LeakTracker_Init();
void LeakTracker_OnAlloc(void* block, uint64_t size);
void LeakTracker_OnFree(void* block);
void LeakTracker_DumpStats();
void LeakTracker_DumpTop(int count);
void LeakTracker_Dispose();
LeakTracker_Stack* LeakTracker_GetStacks();
bool LeakTracker_IsInitialized();
void LeakTracker_Lock();
void LeakTracker_Unlock();
LeakTracker_Counters LeakTracker_GetCounters();

void* lt_malloc(size_t size);
void* lt_calloc(size_t count, size_t size);
void lt_free(void* block);
void* lt_realloc(void* block, size_t size);
