// wComReplayGuard: the copy marks of encrypted spawns and the key memory of
// responding sessions. Owned by the session records that hold them
// (wComSession); allocation only when a spawn's mark list grows.
#include "wcom/wComReplayGuard.h"

#include "Libs/sha256.h"
#include "core/WAllocator.h"

#include <algorithm>
#include <cstring>

// The first 8 digest bytes of a domain byte and the data: IV and ciphertext
// marks never stand for each other.
static uint64_t Mark(uint8_t domain, const uint8_t* data, uint32_t length) {
    sha256_hash_context ctx;
    sha256_hash_init(&ctx);
    sha256_hash_update(&ctx, &domain, 1);
    sha256_hash_update(&ctx, data, length);
    uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_hash_final(&ctx, digest);
    uint64_t mark = 0;
    memcpy(&mark, digest, sizeof mark);
    return mark;
}

static bool Holds(const wComReplayGuard* guard, uint64_t mark) {
    // The search needs ascending marks, an order Insert keeps; before the first insertion there is
    // no list and nothing is held.
    const uint64_t* begin = guard->marks;
    return begin && std::binary_search(begin, begin + guard->count, mark);
}

static bool Insert(wComReplayGuard* guard, uint64_t mark) {
    if (guard->count == guard->capacity) {
        uint32_t grown = guard->capacity ? guard->capacity * 2 : 64;
        // The old list stays in place until the larger one exists, so a failed allocation loses no
        // marks.
        uint64_t* marks = (uint64_t*)wAlloc(grown * sizeof(uint64_t));
        if (!marks) return false;
        if (guard->count) memcpy(marks, guard->marks, guard->count * sizeof(uint64_t));
        wFree(guard->marks);
        guard->marks = marks;
        guard->capacity = grown;
    }
    // Into 3, 9 a mark of 5 goes at index 1: one element moves up and the list becomes 3, 5, 9.
    uint64_t* at = std::lower_bound(guard->marks, guard->marks + guard->count, mark);
    memmove(at + 1, at, (size_t)(guard->marks + guard->count - at) * sizeof(uint64_t));
    *at = mark;
    guard->count++;
    return true;
}

int wComReplayGuard_IsCopy(const wComReplayGuard* guard, const uint8_t* body, uint32_t length) {
    if (!guard || !body || length < wComReplayGuard_IV_SIZE) return 0;
    // Either match is enough, so a reused IV under new ciphertext counts as a copy, as does known
    // ciphertext under a new IV.
    return Holds(guard, Mark('I', body, wComReplayGuard_IV_SIZE)) ||
                   Holds(guard, Mark('C', body + wComReplayGuard_IV_SIZE, length - wComReplayGuard_IV_SIZE))
               ? 1
               : 0;
}

int wComReplayGuard_Remember(wComReplayGuard* guard, const uint8_t* body, uint32_t length) {
    if (guard->messages >= wComReplayGuard_MESSAGES) return 2;
    // A body shorter than an IV leaves no marks but is still counted below, in line with
    // wComReplayGuard_IsCopy, which never reports one.
    if (length >= wComReplayGuard_IV_SIZE) {
        if (!Insert(guard, Mark('I', body, wComReplayGuard_IV_SIZE)) ||
            !Insert(guard, Mark('C', body + wComReplayGuard_IV_SIZE, length - wComReplayGuard_IV_SIZE)))
            return 2;
    }
    guard->messages++;
    // The message that reaches the limit is itself marked and counted, yet already answers 2. The
    // 1 can come only at the exact retire count.
    if (guard->messages >= wComReplayGuard_MESSAGES) return 2;
    return guard->messages == wComReplayGuard_RETIRE ? 1 : 0;
}

void wComReplayGuard_Dispose(wComReplayGuard* guard) {
    if (!guard) return;
    wFree(guard->marks);
    *guard = wComReplayGuard{};
}

void wComKeyMemory_Digest(const uint8_t* key, uint32_t length, uint8_t out[wComKeyMemory_DIGEST_SIZE]) {
    sha256_hash_context ctx;
    sha256_hash_init(&ctx);
    sha256_hash_update(&ctx, key, length);
    sha256_hash_final(&ctx, out);
    // The context has held key material; explicit_bzero is not optimised away, as a plain memset
    // just before the return could be.
    explicit_bzero(&ctx, sizeof ctx);
}

bool wComKeyMemory_Holds(const wComKeyMemory* memory, const uint8_t digest[wComKeyMemory_DIGEST_SIZE]) {
    if (!memory) return false;
    for (int i = 0; i < memory->count; i++)
        if (memcmp(memory->digests[i], digest, wComKeyMemory_DIGEST_SIZE) == 0) return true;
    return false;
}

void wComKeyMemory_Add(wComKeyMemory* memory, const uint8_t digest[wComKeyMemory_DIGEST_SIZE]) {
    memcpy(memory->digests[memory->next], digest, wComKeyMemory_DIGEST_SIZE);
    // The index wraps, so once the memory is full each new digest replaces the oldest one.
    memory->next = (memory->next + 1) % wComKeyMemory_SIZE;
    if (memory->count < wComKeyMemory_SIZE) memory->count++;
}
