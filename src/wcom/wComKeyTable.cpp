// wComKeyTable: an in-memory key store behind the session layer's key hooks.
// Owns its entries and their key records; whoever made the table disposes
// it. Used from the one scheduler thread, like the sessions it serves.
#include "wcom/wComKeyTable.h"

#include "Libs/ComKey.h"
#include "Libs/ComPrivateKey.h"
#include "Libs/ComPublicKey.h"
#include "core/NLog.h"
#include "core/WAllocator.h"
#include "wcom/wComSession.h"

#include <cstdio>
#include <cstring>
#include <new>

static const char LOG_TAG[] = "wComKeyTable";

static wComKeyTable* s_Installed = nullptr;

static void FreeEntry(wComKeyTable_Entry* entry) {
    ComPrivateKey_DisposePtr(&entry->privateKey);
    ComPublicKey_DisposePtr(&entry->publicKey);
    entry->~wComKeyTable_Entry();
    wFree(entry);
}

int wComKeyTable_Initialize(wComKeyTable* table) {
    *table = wComKeyTable{};
    LinkedList_Initialize(&table->entries);
    return 0;
}

void wComKeyTable_Dispose(wComKeyTable* table) {
    if (s_Installed == table) {
        wComSession_SetKeyHooks(nullptr);
        s_Installed = nullptr;
    }
    while (auto* entry = (wComKeyTable_Entry*)LinkedList_RemoveFirst(&table->entries))
        FreeEntry(entry);
    LinkedList_Dispose(&table->entries);
}

int wComKeyTable_Get(wComKeyTable* table, const char* idText, wComKeyTable_Entry** out) {
    uuid id;
    if (!idText || uuid_Parse(&id, idText) != 0) return -1;
    for (LinkedList_Node* node = table->entries.head; node; node = node->next) {
        auto* entry = (wComKeyTable_Entry*)node->item;
        if (strcmp(entry->idText, id.text) == 0) {
            if (out) *out = entry;
            return 0;
        }
    }
    return 1;
}

int wComKeyTable_Add(wComKeyTable* table, const char* idText, int remote, wComKeyTable_Entry** out) {
    wComKeyTable_Entry* entry = nullptr;
    int rc = wComKeyTable_Get(table, idText, &entry);
    if (rc < 0) return -1;
    if (rc == 1) {
        void* area = wAlloc(sizeof(wComKeyTable_Entry));
        if (!area) return -2;
        entry = new (area) wComKeyTable_Entry{};
        uuid id;
        uuid_Parse(&id, idText);
        snprintf(entry->idText, sizeof entry->idText, "%s", id.text);
        entry->remote = (uint8_t)(remote ? 1 : 0);
        if (ComPrivateKey_InitializePtr(nullptr, &entry->privateKey) < 0 ||
            ComPublicKey_InitializePtr(nullptr, &entry->publicKey) < 0 ||
            LinkedList_AddLast(&table->entries, entry) != 0) {
            FreeEntry(entry);
            return -2;
        }
        entry->privateKey->id = id;
        entry->publicKey->id = id;
    }
    if (out) *out = entry;
    return 0;
}

int wComKeyTable_GeneratePair(wComKeyTable* table, const char* idText, uint32_t sizeIndex) {
    wComKeyTable_Entry* entry = nullptr;
    if (wComKeyTable_Add(table, idText, 0, &entry) != 0) return -1;
    if (ComPrivateKey_Generate(entry->privateKey, sizeIndex, entry->idText) != 0) return -2;
    if (ComPrivateKey_ExportPublicKey(entry->privateKey, entry->publicKey) != 0) return -3;
    entry->publicKey->id = entry->privateKey->id;
    return 0;
}

int wComKeyTable_CopyPair(wComKeyTable* table, const char* idText, const ComPrivateKey* privateKey,
                          ComPublicKey* publicKey) {
    wComKeyTable_Entry* entry = nullptr;
    if (wComKeyTable_Add(table, idText, privateKey ? 0 : 1, &entry) != 0) return -1;
    if (privateKey) {
        // The key travels as its plain DER; the copy unlocks it on first use.
        ComPrivateKey* copy = entry->privateKey;
        ComPrivateKey_SoftLock(copy);
        copy->sizeIndex = privateKey->sizeIndex;
        copy->keyLength = privateKey->keyLength;
        memcpy(copy->key, privateKey->key, sizeof copy->key);
        copy->lockType = COMPRIVATEKEY_LOCK_UNLOCKED;
        if (!ComPrivateKey_SoftUnlock(copy)) return -2;
    }
    if (publicKey) return wComKeyTable_SetPublic(table, idText, publicKey) == 0 ? 0 : -2;
    return 0;
}

int wComKeyTable_SetPublic(wComKeyTable* table, const char* idText, ComPublicKey* publicKey) {
    wComKeyTable_Entry* entry = nullptr;
    if (wComKeyTable_Add(table, idText, 1, &entry) != 0) return -1;
    ComPublicKey_Copy(entry->publicKey, publicKey);
    return ComPublicKey_GetKey(entry->publicKey) ? 0 : -2;
}

int wComKeyTable_Remove(wComKeyTable* table, const char* idText) {
    wComKeyTable_Entry* entry = nullptr;
    if (wComKeyTable_Get(table, idText, &entry) != 0) return 1;
    LinkedList_Remove(&table->entries, entry);
    FreeEntry(entry);
    return 0;
}

// ---- the session layer's key hooks ----

static void RecordOf(wComKeyTable_Entry* entry, wComSession_KeyRecord* out) {
    out->privateKey = entry->privateKey;
    out->publicKey = entry->publicKey;
}

static int HookAddKey(void* context, const char* idText, int remote, wComSession_KeyRecord* out) {
    auto* table = (wComKeyTable*)context;
    table->addCalls++;
    wComKeyTable_Entry* entry = nullptr;
    bool known = wComKeyTable_Get(table, idText, &entry) == 0;
    if (!known) {
        if (wComKeyTable_Add(table, idText, remote, &entry) != 0) return -2;
        table->created++;
        LOG_DBG("following new key %s", entry->idText);
    }
    RecordOf(entry, out);
    return 0;
}

static int HookGetKey(void* context, const char* idText, wComSession_KeyRecord* out) {
    wComKeyTable_Entry* entry = nullptr;
    if (wComKeyTable_Get((wComKeyTable*)context, idText, &entry) != 0) return 1;
    RecordOf(entry, out);
    return 0;
}

static void HookRemoveKey(void* context, const char* idText) {
    auto* table = (wComKeyTable*)context;
    if (wComKeyTable_Remove(table, idText) == 0) table->removed++;
}

int wComKeyTable_Install(wComKeyTable* table) {
    wComSession_KeyHooks hooks;
    hooks.context = table;
    hooks.addKey = HookAddKey;
    hooks.getKey = HookGetKey;
    hooks.removeKey = HookRemoveKey;
    wComSession_SetKeyHooks(&hooks);
    s_Installed = table;
    return 0;
}
