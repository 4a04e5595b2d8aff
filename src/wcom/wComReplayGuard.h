// wComReplayGuard: what the responder's side of an encrypted conversation
// remembers, so that a copy of something it already took is refused.
//
//   wComReplayGuard (one per encrypted spawn): two 64-bit marks of every
//   AES body the spawn took, one of its 16 IV bytes and one of its
//   ciphertext. A body whose IV or whose ciphertext was seen before is a
//   copy (a ciphertext sent again under a changed IV is one too). The memory
//   is bounded: from wComReplayGuard_RETIRE messages on the spawn should
//   stop its keep-alive (its initiator then agrees on a new key), and at
//   wComReplayGuard_MESSAGES it is full and the spawn must be released.
//   Nothing is forgotten while the spawn's key lives.
//
//   wComKeyMemory (one per responding session, made on first use): the
//   SHA-256 digests of the last wComKeyMemory_SIZE "Encrypt" keys the
//   session accepted; a genuine initiator never offers a key twice.
//
// Marks and digests are SHA-256 based; no key, IV or plaintext is kept.
// Single-threaded, like the session layer that owns both.
#pragma once
#include <cstdint>

// Bodies an encrypted spawn takes in its life (16 bytes of marks each, grown
// as they come, so only a spawn that carried that many holds that much), and
// the count from which its initiator is made to re-key: the last quarter
// leaves room for the 10 s the initiator needs to notice.
constexpr uint32_t wComReplayGuard_MESSAGES = 8192;
constexpr uint32_t wComReplayGuard_RETIRE = 6144;
constexpr uint32_t wComReplayGuard_IV_SIZE = 16;
constexpr int wComKeyMemory_SIZE = 64;
constexpr uint32_t wComKeyMemory_DIGEST_SIZE = 32;

struct wComReplayGuard {
    uint64_t* marks = nullptr; // sorted; owned
    uint32_t count = 0;
    uint32_t capacity = 0;
    uint32_t messages = 0; // bodies remembered
};

// 1 when the AES body (IV and ciphertext) is a copy of one remembered; 0 when
// it is new (also a body too short to hold an IV, which decryption refuses).
int wComReplayGuard_IsCopy(const wComReplayGuard* guard, const uint8_t* body, uint32_t length);
// Remembers a body the spawn took: 0; 1 the retiring count is reached by
// this body; 2 the memory is full (also when it cannot grow).
int wComReplayGuard_Remember(wComReplayGuard* guard, const uint8_t* body, uint32_t length);
void wComReplayGuard_Dispose(wComReplayGuard* guard);

struct wComKeyMemory {
    uint8_t digests[wComKeyMemory_SIZE][wComKeyMemory_DIGEST_SIZE] = {};
    int count = 0;
    int next = 0; // the slot the next digest takes (the oldest once full)
};

void wComKeyMemory_Digest(const uint8_t* key, uint32_t length, uint8_t out[wComKeyMemory_DIGEST_SIZE]);
bool wComKeyMemory_Holds(const wComKeyMemory* memory, const uint8_t digest[wComKeyMemory_DIGEST_SIZE]);
void wComKeyMemory_Add(wComKeyMemory* memory, const uint8_t digest[wComKeyMemory_DIGEST_SIZE]);
