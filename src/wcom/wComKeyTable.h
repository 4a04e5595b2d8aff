// wComKeyTable: a key store held in memory, for parties that have no
// authentication client behind them: the in-process peers of the tests, the
// cloud stand-in and the benchmarks. It serves the session layer's key hooks
// (wComSession_KeyHooks) from a list of records keyed by id text; an unknown
// id gets a new empty record (as the authentication client follows a new
// key), which stays without a key until one is put in.
//
// One table serves the whole process (the session layer has one key store),
// so peers that share a process share it. Nothing here touches files.
#pragma once
#include "Libs/LinkedList.h"
#include "Libs/uuid.h"

#include <cstdint>

struct ComPrivateKey;
struct ComPublicKey;

struct wComKeyTable_Entry {
    char idText[UUID_TEXT_LENGTH + 1] = {};
    ComPrivateKey* privateKey = nullptr; // owned; empty for parties whose private key is not held
    ComPublicKey* publicKey = nullptr;   // owned; empty until a public key is put in
    uint8_t remote = 0;                  // the flag of the look-up that created it
};

struct wComKeyTable {
    LinkedList entries;    // wComKeyTable_Entry, owned, creation order
    uint32_t addCalls = 0; // look-ups through the hooks (addKey)
    uint32_t created = 0;  // entries created by a look-up of an unknown id
    uint32_t removed = 0;  // entries removed through the hooks
};

int wComKeyTable_Initialize(wComKeyTable* table); // 0
void wComKeyTable_Dispose(wComKeyTable* table);   // frees every entry; uninstalls it when installed
// Makes this table the session layer's key store. 0.
int wComKeyTable_Install(wComKeyTable* table);

// The entry of that id text: 0 and *out; 1 none; -1 not a UUID text.
int wComKeyTable_Get(wComKeyTable* table, const char* idText, wComKeyTable_Entry** out);
// The entry of that id, created empty when missing: 0; -1 not a UUID; -2 no memory.
int wComKeyTable_Add(wComKeyTable* table, const char* idText, int remote, wComKeyTable_Entry** out);
// A new key pair of that size index (1: 1024 bits) under the id: 0; -1 entry;
// -2 generation failed; -3 the public key cannot be exported.
int wComKeyTable_GeneratePair(wComKeyTable* table, const char* idText, uint32_t sizeIndex);
// Copies another record's key pair (or only its public key) under the id: 0; -1 entry; -2 copy failed.
int wComKeyTable_CopyPair(wComKeyTable* table, const char* idText, const ComPrivateKey* privateKey,
                          ComPublicKey* publicKey);
int wComKeyTable_SetPublic(wComKeyTable* table, const char* idText, ComPublicKey* publicKey);
int wComKeyTable_Remove(wComKeyTable* table, const char* idText); // 0; 1 none
