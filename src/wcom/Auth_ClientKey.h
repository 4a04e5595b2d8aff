// Auth_ClientKey: one key id the authentication client follows, with its
// private and public key records (each loaded from, and saved to, its file in
// "certs"). A key of the device itself (remote 0) may be uploaded to the
// authentication server; a key of another party (remote 1) is only fetched.
//
// Every 60 s, counted from the removal of its previous request, an idle key
// sends "GetKey" over the authentication session's encrypted child; the reply
// either says nothing changed, carries records that replace the key files, or
// (own key only) asks for the records, which then leave as "SetKey".
//
// What a "GetKey" reply may store (the server is an outside party):
//   - only records whose id is this key's id;
//   - never the files of the bundle master key or of a server identity
//     ("53455256-0000-0000-0000-..."), which come from elsewhere;
//   - no private record for a remote key;
//   - a private record only locked with the device's wrap key: an unlocked
//     one is locked before it is saved, a locked one must unlock with the
//     wrap key, anything else is refused.
// A private record leaves the device only in its locked form, and "SetKey"
// goes only through an encrypted session.
#pragma once
#include "Libs/uuid.h"
#include "core/ComMessage.h"

#include <cstdint>

struct Auth_Client;
struct ComPrivateKey;
struct ComPublicKey;

constexpr uint64_t Auth_ClientKey_REQUEST_INTERVAL_MS = 60000;
constexpr uint64_t Auth_ClientKey_REQUEST_TIMEOUT_MS = 4000;
constexpr int32_t Auth_ClientKey_REQUEST_SENDS = 4;
constexpr uint8_t Auth_ClientKey_GETKEY_VERSION = 2;
constexpr uint8_t Auth_ClientKey_SETKEY_VERSION = 1;
constexpr uint32_t Auth_ClientKey_GETKEY_SHORT = 18; // version, id, flag 0
constexpr uint32_t Auth_ClientKey_GETKEY_FULL = 52;  // ... flag 1, signed, self-signed, two MD5s

// The bundle master key: its file is never written from a "GetKey" reply.
constexpr char Auth_ClientKey_MASTER_KEY_ID[] = "0889703b-9d1a-4ffb-b960-8b9f079a59c8";
// The first 24 characters of every server identity's id.
constexpr char Auth_ClientKey_SERVER_ID_PREFIX[] = "53455256-0000-0000-0000-";

enum Auth_ClientKey_RequestState : uint32_t {
    Auth_ClientKey_State_Idle = 0,
    Auth_ClientKey_State_GetKey = 1, // a "GetKey" request pending
    Auth_ClientKey_State_SetKey = 2, // a "SetKey" request pending
};

struct Auth_ClientKey {
    Auth_Client* owner = nullptr;
    uuid id;                             // its text names the key files
    ComPrivateKey* privateKey = nullptr; // always present (may be empty)
    ComPublicKey* publicKey = nullptr;   // always present (may be empty)
    int remote = 0;                      // 0 the device's own key, 1 another party's
    uint32_t requestState = Auth_ClientKey_State_Idle;
    uint64_t requestInterval = Auth_ClientKey_REQUEST_INTERVAL_MS;
    uint64_t lastRequest = 0; // monotonic ms
};

// -1 the id text is not a UUID or the private record cannot be made; -2 the
// public record cannot be made. Missing or damaged files give empty records. 0.
int Auth_ClientKey_Initialize(Auth_ClientKey* key, Auth_Client* owner, const char* idText, int remote);
// 0; -1 out of memory; -2 initialisation failed (freed).
int Auth_ClientKey_InitializePtr(Auth_Client* owner, const char* idText, int remote, Auth_ClientKey** out);
// Sends "GetKey" when the key is idle, due and the owner has an encrypted session.
void Auth_ClientKey_Work(Auth_ClientKey* key, uint64_t now);
// Message callbacks of "GetKey" and "SetKey" (context: the key).
int Auth_ClientKet_GetKey_Callback(void* key, uint32_t event, ComMessage* message, void* response,
                                   void* data);
int Auth_ClientKet_SetKey_Callback(void* key, uint32_t event, ComMessage* message, void* response,
                                   void* data);
// Sends "SetKey" through the owner's encrypted session: 0 sent (state SetKey);
// -1 no encrypted session; -2 the records are not both valid or the private
// record is not locked; -3 the message cannot be made or filled; -4 not sent.
int Auth_ClientKey_SendSetKey(Auth_ClientKey* key);
// Removes the public, then the private key file: 0; -1 the public file was
// not removed; -2 the private file was not removed.
int Auth_ClientKey_Delete(Auth_ClientKey* key);
// True for the master key's id and every server identity's id.
bool Auth_ClientKey_IsProtectedId(const uuid* id);
// Drops this key's callbacks from pending messages, releases both records.
void Auth_ClientKey_Dispose(Auth_ClientKey* key);
void Auth_ClientKey_DisposePtr(Auth_ClientKey** key);
