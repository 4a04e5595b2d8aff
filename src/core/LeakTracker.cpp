// LeakTracker: groups live WAllocator blocks by the call stack that allocated
// them. A stack table (linear search, FNV-1a hash of the frames) and an open
// addressing pointer table (Fibonacci slot hash, linear probing with
// backward-shift removal so every registered block stays findable). Static
// tables only; a re-entrancy guard keeps the tracker from recording itself.
#include "core/LeakTracker.h"

#include "core/NLog.h"

#include <unwind.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

static const char LOG_TAG[] = "LeakTracker";

static LeakTracker_Stack g_stacks[LEAKTRACKER_MAX_STACKS];
static LeakTracker_Pointer g_ptrs[LEAKTRACKER_PTR_SLOTS];
static uint32_t g_total_allocs, g_total_frees, g_unmatched_frees, g_stack_overflows, g_ptr_overflows,
    g_bt_failures, g_stacks_recycled;
static bool g_initialized = false;
static bool g_in_tracker = false;
// Every entry from this index on is free: the used part of the stack table,
// holes of recycled entries included.
static int s_stacks_end = 0;

static constexpr uint32_t kFnvBasis = 0x811C9DC5u;
static constexpr uint32_t kFnvPrime = 16777619u;
static constexpr uint32_t kSlotMask = LEAKTRACKER_PTR_SLOTS - 1;

void LeakTracker_Init() {
    memset(g_stacks, 0, sizeof g_stacks);
    s_stacks_end = 0;
    memset(g_ptrs, 0, sizeof g_ptrs);
    g_total_allocs = g_total_frees = g_unmatched_frees = g_stack_overflows = g_ptr_overflows = g_bt_failures =
        g_stacks_recycled = 0;
    g_initialized = true;
    bool guard = g_in_tracker;
    g_in_tracker = true; // the logger must not be recorded
    LOG_INF("[LeakTracker] Initialized (stacks=%d, ptr_table=%d, bt_depth=%d, %s)", LEAKTRACKER_MAX_STACKS,
            LEAKTRACKER_PTR_SLOTS, LEAKTRACKER_BT_DEPTH, "static");
    g_in_tracker = guard;
}

namespace {
struct Capture {
    uint32_t frames[LEAKTRACKER_BT_DEPTH];
    int depth;
    int skip;
};
_Unwind_Reason_Code CaptureFrame(struct _Unwind_Context* ctx, void* arg) {
    Capture* c = (Capture*)arg;
    if (c->skip > 0) {
        c->skip--;
        return _URC_NO_REASON;
    }
    if (c->depth >= LEAKTRACKER_BT_DEPTH) return _URC_END_OF_STACK;
    uintptr_t ip = _Unwind_GetIP(ctx);
    if (!ip) return _URC_END_OF_STACK;
    c->frames[c->depth++] = (uint32_t)ip;
    return _URC_NO_REASON;
}
} // namespace

static __attribute__((noinline)) void CaptureStack(Capture& c) {
    c.depth = 0;
    c.skip = LEAKTRACKER_BT_SKIP;
    _Unwind_Backtrace(CaptureFrame, &c);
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

// The end of the used part. Entries written through LeakTracker_GetStacks
// beyond the last claimed one move it on, so the search never misses them.
static int StacksEnd() {
    while (s_stacks_end < LEAKTRACKER_MAX_STACKS && g_stacks[s_stacks_end].hash != 0) s_stacks_end++;
    return s_stacks_end;
}

static inline uint32_t HomeSlot(uintptr_t address) {
    return (((uint32_t)address >> 3) * 0x9E3779B1u) & kSlotMask;
}

void LeakTracker_OnAlloc(void* block, uint64_t size) {
    if (!block || g_in_tracker) return;
    g_in_tracker = true;
    if (!g_initialized) LeakTracker_Init();

    Capture c;
    CaptureStack(c);
    if (c.depth == 0) g_bt_failures++;
    uint32_t hash = HashFrames(c.frames, c.depth);
    g_total_allocs++;

    // A recycled entry leaves a hole in front of entries still in use. Claiming
    // the first hole before looking further would give a stack a second entry
    // while the first still holds outstanding blocks; frees then go to the
    // first entry of the hash and the other keeps its count for ever (a false
    // leak). So the whole used part is searched for the hash first, and the
    // first free entry is claimed only when no entry has it.
    int end = StacksEnd();
    LeakTracker_Stack* entry = nullptr;
    LeakTracker_Stack* hole = nullptr;
    for (int i = 0; i < end; i++) {
        LeakTracker_Stack& s = g_stacks[i];
        if (s.hash == hash) {
            entry = &s;
            break;
        }
        if (s.hash == 0 && !hole) hole = &s;
    }
    if (!entry && !hole && end < LEAKTRACKER_MAX_STACKS) hole = &g_stacks[s_stacks_end++];
    if (!entry && hole) {
        memset(hole, 0, sizeof *hole);
        hole->hash = hash;
        hole->depth = c.depth;
        memcpy(hole->frames, c.frames, sizeof(uint32_t) * (size_t)c.depth);
        entry = hole;
    }
    if (entry) {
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
    for (int i = 0, end = StacksEnd(); i < end; i++) {
        LeakTracker_Stack& s = g_stacks[i];
        if (s.hash != hash) continue;
        s.totalFrees++;
        s.outstanding--;
        s.outstandingBytes = size > s.outstandingBytes ? 0 : s.outstandingBytes - size;
        if (s.outstanding <= 0 && s.outstandingBytes == 0) {
            memset(&s, 0, sizeof s);
            g_stacks_recycled++;
        }
        break;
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
                int m = snprintf(line + len, sizeof line - (size_t)len, " 0x%08x", s.frames[f]);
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
