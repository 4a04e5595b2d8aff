// LeakTracker: groups live WAllocator blocks by the call stack that allocated
// them. The stack is taken by walking the frame-pointer chain (the program is
// built with frame pointers), never past the calling thread's stack; each
// frame keeps its full address, the low word in frames and the high word in
// secondWords. Stack entries are found through an open-addressing index over
// their FNV-1a hash, free entries through a bitmap (the lowest free entry is
// claimed). Blocks live in an open-addressing pointer table (Fibonacci slot
// hash, linear probing with backward-shift removal so every registered block
// stays findable). Static tables only; a re-entrancy guard keeps the tracker
// from recording itself.
#include "core/LeakTracker.h"

#include "core/NLog.h"

#include <pthread.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

static const char LOG_TAG[] = "LeakTracker";

static LeakTracker_Stack g_stacks[LEAKTRACKER_MAX_STACKS];
static LeakTracker_Pointer g_ptrs[LEAKTRACKER_PTR_SLOTS];
// The pointer table is filled to at most 7/8: past that a linear probe grows
// long, and a full table would make every allocation and free walk all of it.
// Blocks beyond the limit go untracked and count as pointer-table overflows.
static constexpr uint32_t kPtrLoadLimit = LEAKTRACKER_PTR_SLOTS / 8 * 7;
static uint32_t g_ptrs_used;
static uint32_t g_total_allocs, g_total_frees, g_unmatched_frees, g_stack_overflows, g_ptr_overflows,
    g_bt_failures, g_stacks_recycled;
static bool g_initialized = false;
static bool g_in_tracker = false;

static constexpr uint32_t kFnvBasis = 0x811C9DC5u;
static constexpr uint32_t kFnvPrime = 16777619u;
static constexpr uint32_t kSlotMask = LEAKTRACKER_PTR_SLOTS - 1;

// The stack index: twice as many slots as stack entries, so a probe always
// meets an empty slot. A slot names the entry holding its hash.
namespace {
struct IndexSlot {
    uint32_t hash;
    int32_t entry; // -1: empty
};
constexpr int kIndexSlots = 2 * LEAKTRACKER_MAX_STACKS;
constexpr uint32_t kIndexMask = kIndexSlots - 1;
constexpr int kIndexShift = 32 - 12;
static_assert(kIndexSlots == 1 << 12);
constexpr int kFreeWords = LEAKTRACKER_MAX_STACKS / 64;
static_assert(LEAKTRACKER_MAX_STACKS % 64 == 0);
} // namespace
static IndexSlot g_index[kIndexSlots];
static uint64_t g_free_entries[kFreeWords]; // bit set: the entry is free

static void ClearIndex() {
    for (IndexSlot& slot : g_index)
        slot = {0, -1};
    for (uint64_t& word : g_free_entries)
        word = ~0ull;
}

void LeakTracker_Init() {
    memset(g_stacks, 0, sizeof g_stacks);
    ClearIndex();
    memset(g_ptrs, 0, sizeof g_ptrs);
    g_ptrs_used = 0;
    g_total_allocs = g_total_frees = g_unmatched_frees = g_stack_overflows = g_ptr_overflows = g_bt_failures =
        g_stacks_recycled = 0;
    g_initialized = true;
    bool guard = g_in_tracker;
    g_in_tracker = true; // the logger must not be recorded
    LOG_INF("[LeakTracker] Initialized (stacks=%d, ptr_table=%d, bt_depth=%d, %s)", LEAKTRACKER_MAX_STACKS,
            LEAKTRACKER_PTR_SLOTS, LEAKTRACKER_BT_DEPTH, "static");
    g_in_tracker = guard;
}

// Highest and lowest address of the calling thread's stack, found once per
// thread; 0 when the platform does not tell (no stack is then taken).
namespace {
struct StackBounds {
    uintptr_t low = 0, high = 0;
    bool known = false;
};
thread_local StackBounds t_bounds;
} // namespace

static const StackBounds& ThreadStack() {
    if (!t_bounds.known) {
        t_bounds.known = true;
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            void* base = nullptr;
            size_t size = 0;
            if (pthread_attr_getstack(&attr, &base, &size) == 0 && base && size) {
                t_bounds.low = (uintptr_t)base;
                t_bounds.high = (uintptr_t)base + size;
            }
            pthread_attr_destroy(&attr);
        }
    }
    return t_bounds;
}

// One word of a frame record. Code built without frame pointers leaves any
// value in the frame-pointer register, so a walk that passes through it may
// read a word of the stack that no frame owns (an address sanitizer's redzone
// between locals, say): mapped, readable, and only ever compared, never
// followed out of the stack.
__attribute__((no_sanitize_address)) static uintptr_t StackWord(const uintptr_t* at) {
    return *at;
}

namespace {
struct Capture {
    uint32_t frames[LEAKTRACKER_BT_DEPTH];
    uint32_t highWords[LEAKTRACKER_BT_DEPTH];
    int depth;
};
} // namespace

// Walks the frame-pointer chain from the frame `fp` of the tracker's report.
// Each frame record is {caller's frame, return address}. A frame is followed
// only while it lies inside the thread's stack, is word-aligned and above the
// one before (the stack grows down), so a frame pointer clobbered by code
// built without frame pointers ends the walk instead of leading out of the
// stack. The report's own return address leads into the allocation function
// and is skipped (with the capture, which is part of the report's frame, that
// makes the innermost 3 of the call stack); the next one, into the code that
// asked for memory, is the first frame kept.
static inline __attribute__((always_inline)) void CaptureStack(Capture& c, uintptr_t fp) {
    c.depth = 0;
    const StackBounds& stack = ThreadStack();
    if (stack.high <= stack.low) return;
    int skip = LEAKTRACKER_BT_SKIP - 2;
    while (c.depth < LEAKTRACKER_BT_DEPTH) {
        if (fp < stack.low || fp > stack.high - 2 * sizeof(uintptr_t) || (fp & (sizeof(uintptr_t) - 1)))
            break;
        const uintptr_t* record = (const uintptr_t*)fp;
        uintptr_t next = StackWord(record);
        uintptr_t ret = StackWord(record + 1);
        if (!ret) break;
        if (skip > 0) {
            skip--;
        } else {
            c.frames[c.depth] = (uint32_t)ret;
            c.highWords[c.depth] = (uint32_t)((uint64_t)ret >> 32);
            c.depth++;
        }
        if (next <= fp) break;
        fp = next;
    }
}

static uint32_t HashFrames(const uint32_t* frames, int depth) {
    uint32_t h = kFnvBasis;
    for (int i = 0; i < depth; i++)
        for (int b = 0; b < 4; b++) {
            h ^= (frames[i] >> (8 * b)) & 0xFFu;
            h *= kFnvPrime;
        }
    return h ? h : 1;
}

static inline uint32_t IndexHome(uint32_t hash) {
    return (hash * 0x9E3779B1u) >> kIndexShift;
}

// Rebuilds the index and the free bitmap from the table itself: for entries
// written into the table from outside (LeakTracker_GetStacks hands it out).
// Of two entries with one hash the lower one is found, as a scan would.
static void ResyncIndex() {
    ClearIndex();
    for (int i = 0; i < LEAKTRACKER_MAX_STACKS; i++) {
        uint32_t hash = g_stacks[i].hash;
        if (!hash) continue;
        g_free_entries[i / 64] &= ~(1ull << (i % 64));
        uint32_t slot = IndexHome(hash);
        while (g_index[slot].entry >= 0 && g_index[slot].hash != hash)
            slot = (slot + 1) & kIndexMask;
        if (g_index[slot].entry < 0) g_index[slot] = {hash, i};
    }
}

// The entry holding `hash`, or -1.
static int FindStack(uint32_t hash) {
    for (int attempt = 0; attempt < 2; attempt++) {
        uint32_t slot = IndexHome(hash);
        while (g_index[slot].entry >= 0) {
            if (g_index[slot].hash == hash) {
                int entry = g_index[slot].entry;
                if (g_stacks[entry].hash == hash) return entry;
                break; // the table was changed from outside
            }
            slot = (slot + 1) & kIndexMask;
        }
        if (g_index[slot].entry < 0) return -1;
        ResyncIndex();
    }
    return -1;
}

// Claims the lowest free entry for `hash`: its index, or -1 when the table is full.
static int ClaimStack(uint32_t hash) {
    for (int attempt = 0; attempt < 2; attempt++) {
        int entry = -1;
        for (int w = 0; w < kFreeWords && entry < 0; w++)
            if (g_free_entries[w]) entry = w * 64 + __builtin_ctzll(g_free_entries[w]);
        if (entry < 0) return -1;
        if (g_stacks[entry].hash != 0) { // taken from outside
            ResyncIndex();
            continue;
        }
        g_free_entries[entry / 64] &= ~(1ull << (entry % 64));
        uint32_t slot = IndexHome(hash);
        while (g_index[slot].entry >= 0)
            slot = (slot + 1) & kIndexMask;
        g_index[slot] = {hash, entry};
        return entry;
    }
    return -1;
}

// Frees the entry of `hash` in the index and the bitmap (the entry itself is
// cleared by the caller), shifting later members of its probe run back.
static void ReleaseStack(uint32_t hash, int entry) {
    g_free_entries[entry / 64] |= 1ull << (entry % 64);
    uint32_t hole = IndexHome(hash);
    while (g_index[hole].entry >= 0 && !(g_index[hole].hash == hash && g_index[hole].entry == entry))
        hole = (hole + 1) & kIndexMask;
    if (g_index[hole].entry < 0) return;
    g_index[hole].entry = -1;
    uint32_t next = (hole + 1) & kIndexMask;
    while (g_index[next].entry >= 0) {
        uint32_t home = IndexHome(g_index[next].hash);
        bool movable = hole <= next ? (home <= hole || home > next) : (home <= hole && home > next);
        if (movable) {
            g_index[hole] = g_index[next];
            g_index[next].entry = -1;
            hole = next;
        }
        next = (next + 1) & kIndexMask;
    }
}

static inline uint32_t HomeSlot(uintptr_t address) {
    return (((uint32_t)address >> 3) * 0x9E3779B1u) & kSlotMask;
}

// Not inlined into lt_malloc and the like: the walk expects the report to
// have a frame of its own between the capture and the allocation function.
__attribute__((noinline)) void LeakTracker_OnAlloc(void* block, uint64_t size) {
    if (!block || g_in_tracker) return;
    g_in_tracker = true;
    if (!g_initialized) LeakTracker_Init();
    if (g_ptrs_used >= kPtrLoadLimit) {
        // No room to remember the block: it stays out of every count, so its
        // free is an unmatched one and no stack shows it as outstanding.
        g_total_allocs++;
        g_ptr_overflows++;
        g_in_tracker = false;
        return;
    }

    Capture c;
    CaptureStack(c, (uintptr_t)__builtin_frame_address(0));
    if (c.depth == 0) g_bt_failures++;
    uint32_t hash = HashFrames(c.frames, c.depth);
    g_total_allocs++;

    // An entry that holds the hash is the stack's; only without one is the
    // lowest free entry claimed (a recycled hole in front of a live entry of
    // the same stack never splits it).
    int index = FindStack(hash);
    if (index < 0) {
        index = ClaimStack(hash);
        if (index >= 0) {
            LeakTracker_Stack& fresh = g_stacks[index];
            memset(&fresh, 0, sizeof fresh);
            fresh.hash = hash;
            fresh.depth = c.depth;
            memcpy(fresh.frames, c.frames, sizeof(uint32_t) * (size_t)c.depth);
            memcpy(fresh.secondWords, c.highWords, sizeof(uint32_t) * (size_t)c.depth);
        }
    }
    if (index >= 0) {
        LeakTracker_Stack* entry = &g_stacks[index];
        entry->totalAllocs++;
        entry->outstanding++;
        entry->outstandingBytes += size;
        if (entry->outstandingBytes > entry->peakBytes) entry->peakBytes = entry->outstandingBytes;
    } else {
        g_stack_overflows++;
    }

    uintptr_t address = (uintptr_t)block;
    uint32_t slot = HomeSlot(address);
    bool stored = false;
    for (int n = 0; n < LEAKTRACKER_PTR_SLOTS; n++, slot = (slot + 1) & kSlotMask) {
        if (g_ptrs[slot].address == 0) {
            g_ptrs[slot] = {address, hash, size};
            g_ptrs_used++;
            stored = true;
            break;
        }
    }
    if (!stored) g_ptr_overflows++;
    g_in_tracker = false;
}

// Empties a slot and shifts later members of the same probe run back, so a
// lookup that stops at the first empty slot still finds each of them.
static void RemoveSlot(uint32_t hole) {
    g_ptrs[hole].address = 0;
    g_ptrs_used--;
    uint32_t next = (hole + 1) & kSlotMask;
    while (g_ptrs[next].address != 0) {
        uint32_t home = HomeSlot(g_ptrs[next].address);
        // Move the entry into the hole when its home is not in (hole, next].
        bool movable = hole <= next ? (home <= hole || home > next) : (home <= hole && home > next);
        if (movable) {
            g_ptrs[hole] = g_ptrs[next];
            g_ptrs[next].address = 0;
            hole = next;
        }
        next = (next + 1) & kSlotMask;
    }
}

void LeakTracker_OnFree(void* block) {
    if (!block || g_in_tracker) return;
    g_in_tracker = true;
    if (!g_initialized) {
        g_in_tracker = false;
        return;
    }
    g_total_frees++;
    uintptr_t address = (uintptr_t)block;
    uint32_t slot = HomeSlot(address);
    bool found = false;
    uint32_t hash = 0;
    uint64_t size = 0;
    for (int n = 0; n < LEAKTRACKER_PTR_SLOTS; n++, slot = (slot + 1) & kSlotMask) {
        if (g_ptrs[slot].address == 0) break;
        if (g_ptrs[slot].address == address) {
            hash = g_ptrs[slot].hash;
            size = g_ptrs[slot].size;
            RemoveSlot(slot);
            found = true;
            break;
        }
    }
    if (!found) {
        g_unmatched_frees++;
        g_in_tracker = false;
        return;
    }
    int index = FindStack(hash);
    if (index >= 0) {
        LeakTracker_Stack& s = g_stacks[index];
        s.totalFrees++;
        s.outstanding--;
        s.outstandingBytes = size > s.outstandingBytes ? 0 : s.outstandingBytes - size;
        if (s.outstanding <= 0 && s.outstandingBytes == 0) {
            memset(&s, 0, sizeof s);
            ReleaseStack(hash, index);
            g_stacks_recycled++;
        }
    }
    g_in_tracker = false;
}

void LeakTracker_DumpStats() {
    int active = 0;
    uint64_t leaked = 0;
    for (const LeakTracker_Stack& s : g_stacks) {
        if (s.hash) active++;
        if (s.outstanding > 0) leaked += s.outstandingBytes;
    }
    LOG_DBG("\n[LeakTracker] ── Statistics ──");
    LOG_DBG("  Total alloc calls:    %d", (int)g_total_allocs);
    LOG_DBG("  Total free calls:     %d", (int)g_total_frees);
    LOG_DBG("  Unmatched frees:      %d", (int)g_unmatched_frees);
    LOG_DBG("  Stack table overflows: %d / %d", (int)g_stack_overflows, LEAKTRACKER_MAX_STACKS);
    LOG_DBG("  Ptr table overflows:  %d / %d", (int)g_ptr_overflows, LEAKTRACKER_PTR_SLOTS);
    LOG_ERR("  Backtrace failures:   %d", (int)g_bt_failures);
    LOG_DBG("  Stacks recycled:      %d", (int)g_stacks_recycled);
    LOG_DBG("  Active stack entries: %d / %d", active, LEAKTRACKER_MAX_STACKS);
    LOG_DBG("  Estimated leaked:     %u bytes", (unsigned)leaked);
}

void LeakTracker_DumpTop(int count) {
    if (count <= 0) return;
    LOG_DBG("\n[LeakTracker] ── Top %d leak candidates (by outstanding count) ──", count);
    static bool chosen[LEAKTRACKER_MAX_STACKS];
    memset(chosen, 0, sizeof chosen);
    for (int r = 1; r <= count; r++) {
        int best = -1;
        for (int i = 0; i < LEAKTRACKER_MAX_STACKS; i++) {
            const LeakTracker_Stack& s = g_stacks[i];
            if (chosen[i] || !s.hash || s.outstanding <= 0) continue;
            if (best < 0 || s.outstanding > g_stacks[best].outstanding) best = i;
        }
        if (best < 0) break;
        chosen[best] = true;
        const LeakTracker_Stack& s = g_stacks[best];
        LOG_DBG("\n── Leak #%d ─────────────────────────────────", r);
        LOG_DBG("  Hash:         0x%08x", s.hash);
        LOG_DBG("  Outstanding:  %d allocations, %u bytes", s.outstanding, (unsigned)s.outstandingBytes);
        LOG_DBG("  Peak bytes:   %u", (unsigned)s.peakBytes);
        LOG_DBG("  Total alloc:  %d    Total free: %d", s.totalAllocs, s.totalFrees);
        if (s.depth > 0) {
            char line[512];
            int len = snprintf(line, sizeof line, "  Backtrace:");
            for (int f = 0; f < s.depth && len <= 510; f++) {
                uint64_t frame = (uint64_t)s.secondWords[f] << 32 | s.frames[f];
                int m = snprintf(line + len, sizeof line - (size_t)len, " 0x%08" PRIx64, frame);
                if (m < 0) break;
                len += m;
                if (len >= (int)sizeof line) len = (int)sizeof line - 1;
            }
            LOG_DBG("%s", line);
        } else {
            LOG_DBG("  Backtrace:    (not available)");
        }
    }
}

void LeakTracker_Dispose() {
    if (!g_initialized) return;
    LOG_DBG("\n[LeakTracker] ═══════════════════════════════════");
    LOG_DBG("[LeakTracker] FINAL LEAK REPORT");
    LOG_DBG("[LeakTracker] ═══════════════════════════════════");
    LeakTracker_DumpStats();
    LeakTracker_DumpTop(20);
    LOG_DBG("\n[LeakTracker] ═══════════════════════════════════");
    g_initialized = false;
}

LeakTracker_Stack* LeakTracker_GetStacks() { return g_stacks; }
bool LeakTracker_IsInitialized() { return g_initialized; }
void LeakTracker_Lock() {}
void LeakTracker_Unlock() {}

LeakTracker_Counters LeakTracker_GetCounters() {
    return {g_total_allocs, g_total_frees, g_unmatched_frees, g_stack_overflows, g_ptr_overflows, g_bt_failures,
            g_stacks_recycled};
}

void* lt_malloc(size_t size) {
    void* p = malloc(size);
    LeakTracker_OnAlloc(p, size);
    return p;
}

void* lt_calloc(size_t count, size_t size) {
    void* p = calloc(count, size);
    LeakTracker_OnAlloc(p, (uint64_t)count * size);
    return p;
}

void lt_free(void* block) {
    LeakTracker_OnFree(block);
    free(block);
}

void* lt_realloc(void* block, size_t size) {
    if (block) LeakTracker_OnFree(block);
    void* p = realloc(block, size);
    if (p) LeakTracker_OnAlloc(p, size);
    return p;
}
