// wComSession: sessions on wCom devices. Owns the session records made with
// wComSession_InitializePtr (the device lists them, their openers destroy
// them), the encrypted spawns and the encrypted child of each session, and
// the process-wide bounds of what remote parties can make the device hold
// (encrypted spawns, signer keys followed). Driven by the device: its work
// step calls wComSession_Work every 100 ms and its dispatch hands received
// messages to wComSession_MessageReceived; message callbacks come from the
// transport's work and receive paths.
//
// This is also the one place that marks who sent a message (see the header):
// Authenticated, decrypted only, or clear.
#include "wcom/wComSession.h"

#include "Libs/Buffer.h"
#include "Libs/ComKey.h"
#include "Libs/ComPrivateKey.h"
#include "Libs/ComPublicKey.h"
#include "Libs/TZD_Random.h"
#include "Libs/jansson.h"
#include "core/NLog.h"
#include "core/OrmuCoreConfig.h"
#include "core/WAllocator.h"
#include "core/portability.h"
#include "wcom/wComDevice.h"
#include "wcom/wComDeviceSign.h"
#include "wcom/wComTransport.h"

#include <cinttypes>
#include <cstring>
#include <iterator>
#include <new>

static const char LOG_TAG[] = "wComSession";

// ---- name tables ----

const char* const wComSession_EncryptionState_PRI[] = {"None",        "NotEncrypted", "Requesting",
                                                       "Established", "Encrypted",    "Error"};
// The names are looked up by index, so they must stand in the order of their enum. This check
// catches only a differing count: an enum value added without a name stops the build, but two
// swapped names would pass.
static_assert(std::size(wComSession_EncryptionState_PRI) == wComSession_EncryptionState_COUNT);

const char* const wComSession_RemoteValidationState_PRI[] = {"None", "Validating", "Validated", "Failed",
                                                             "Error"};
static_assert(std::size(wComSession_RemoteValidationState_PRI) == wComSession_RemoteValidationState_COUNT);

const char* const wComSession_Event_PRI[] = {
    "NewEncryptSpawn",        "EncryptUnSpawned", "Encrypted",    "EncryptFailed", "Uncrypted",
    "RemoteMissingPublicKey", "RemoteValidated",  "Reconfigured", "Disposed",      "Signed"};
static_assert(std::size(wComSession_Event_PRI) == wComSession_Event_COUNT);

// N is deduced from the table argument, so the bound follows the table's real length. For the six
// encryption states, codes 0 to 5 give a name, while -1 and 6 give "UNKNOWN"; the result is a
// static string and is never null.
template <size_t N> static const char* NameOf(const char* const (&table)[N], int32_t code) {
    return code >= 0 && (size_t)code < N ? table[code] : "UNKNOWN";
}
const char* wComSession_EncryptionState_ToString(int32_t state) {
    return NameOf(wComSession_EncryptionState_PRI, state);
}
const char* wComSession_RemoteValidationState_ToString(int32_t state) {
    return NameOf(wComSession_RemoteValidationState_PRI, state);
}
const char* wComSession_Event_ToString(int32_t event) {
    return NameOf(wComSession_Event_PRI, event);
}

// ---- small helpers ----

static uint64_t TimeOf(const void* data) {
    // Message events pass the time through a void pointer. TimeOf and TimeArg leave both
    // directions of that conversion to the transport, so this code holds no assumption about the
    // encoding.
    return wComTransport_EventTime(data);
}
static void* TimeArg(uint64_t now) {
    return wComTransport_EventData(now);
}

// Type NONE stands for "not set". For a session's remoteId it means that no peer is fixed: Receive
// then skips its check of the sender, and ValidateRemote refuses to start.
static bool IsNone(const ComValue& value) {
    return value.type == COMVALUE_NONE;
}
// Equality is whatever ComValue_Compare calls equal. Where the type has to match as well, as in
// wComSession_SetRemoteID, the caller compares it separately.
static bool Same(const ComValue& a, const ComValue& b) {
    return ComValue_Compare(&a, &b) == 0;
}
// The type is tested before the content is read as text, since a method may hold another kind of
// value. Whole names are compared, so "Encrypt" does not match "EncryptRelease".
static bool MethodIs(const ComMessage* message, const char* name) {
    return message->method.type == COMVALUE_STRING && strcmp((const char*)message->method.content, name) == 0;
}
// A range test: it holds only while the service message types are numbered without another kind
// between them.
static bool IsServiceType(uint32_t type) {
    return type >= ComMessage_Type_Service && type <= ComMessage_Type_ConfirmServiceResponse;
}
static void CopyOrClear(ComValue* target, const ComValue* source) {
    if (source)
        *target = *source;
    else
        ComValue_Clear(target);
}
// The data argument is the session the event is about, which may differ from the one whose hooks
// run: a responder raises NewEncryptSpawn on itself with the spawn as data.
static int Raise(wComSession* session, int32_t event, wComSession* data) {
    return EventHooks_NewEvent(&session->hooks, event, data);
}

// Outgoing messages that answer a request which arrived AES-encrypted carry
// this in their session data: they leave only through the encrypted spawn of
// their function.
static constexpr uint8_t kSpawnRoute[16] = {'w', 'C', 'o', 'm', 'S', 'p', 'a',  'w',
                                            'n', 'R', 'o', 'u', 't', 'e', 0x5A, 0xA5};
// The sessionData field has two uses: on a received, validated message it holds the signer's id,
// on an outgoing one this mark. The functions here that create messages therefore zero it first,
// so that only a deliberately set mark matches.
static bool HasSpawnRoute(const ComMessage* message) {
    return memcmp(message->sessionData, kSpawnRoute, sizeof kSpawnRoute) == 0;
}

// ---- key store ----

static wComSession_KeyHooks s_KeyHooks;
// The hooks are kept as a copy, which cannot itself be null, so this flag records whether a store
// was set. Single hooks may still be missing; their users test the pointer before calling.
static bool s_HaveKeyHooks = false;

// The table is copied, so the caller's struct may go away, but the context it points to must
// outlive its use here. Null takes the store out: from then on key lookups fail, so nothing is
// validated and no key exchange starts.
void wComSession_SetKeyHooks(const wComSession_KeyHooks* hooks) {
    s_HaveKeyHooks = hooks != nullptr;
    s_KeyHooks = hooks ? *hooks : wComSession_KeyHooks{};
}
const wComSession_KeyHooks* wComSession_GetKeyHooks() {
    return s_HaveKeyHooks ? &s_KeyHooks : nullptr;
}

static bool AddKey(const char* idText, int remote, wComSession_KeyRecord* out) {
    *out = wComSession_KeyRecord{};
    // True says only that the store has a record; both of its keys may still be null, so callers
    // test the one they need. In this file remote is 1 for the id of a peer and 0 for the device's
    // own id.
    if (!s_HaveKeyHooks || !s_KeyHooks.addKey || !idText) return false;
    return s_KeyHooks.addKey(s_KeyHooks.context, idText, remote, out) == 0;
}

ComKey* wComSession_AddAndUnlockKey(const char* idText, int remote) {
    wComSession_KeyRecord record;
    // Null covers several cases alike: no store, no record, a record without a private key, or a
    // key that ComPrivateKey_SoftUnlock does not hand out.
    if (!AddKey(idText, remote, &record) || !record.privateKey) return nullptr;
    return ComPrivateKey_SoftUnlock(record.privateKey);
}

// Null means that the record has no public key object, or that the object yields no usable key.
// Both count as "key not there yet" in the pending table below.
static ComKey* PublicKeyOf(const wComSession_KeyRecord& record) {
    return record.publicKey ? ComPublicKey_GetKey(record.publicKey) : nullptr;
}

// Signer ids taken from received messages and followed before their key was
// known. A signer id is outside input: without this bound every forged id
// would make the key store follow (and fetch) one more record.
struct PendingKey {
    uint8_t used = 0;
    // Holds the text form with its terminating NUL. FindPending compares it as text, so an id must
    // be written the same way each time; CheckSignature gets it from uuid_ToString.
    char idText[UUID_TEXT_LENGTH + 1] = {};
    // The receive time at which the id was first followed. PurgePending measures the age from
    // here, and later messages from the same signer do not renew it.
    uint64_t since = 0;
};
// A fixed table, so the bound needs no allocation and no separate counter. An entry is held only
// while its key is missing; signers whose key is known take no place.
static PendingKey s_Pending[wComSession_MAX_PENDING_KEYS];

int wComSession_PendingKeyCount() {
    int n = 0;
    for (const PendingKey& entry : s_Pending)
        n += entry.used;
    return n;
}
// Forgets the notes kept here only. The key store is not told, so records it already follows stay
// followed.
void wComSession_ResetPendingKeys() {
    for (PendingKey& entry : s_Pending)
        entry = PendingKey{};
}

static PendingKey* FindPending(const char* idText) {
    for (PendingKey& entry : s_Pending)
        if (entry.used && strcmp(entry.idText, idText) == 0) return &entry;
    return nullptr;
}

// Frees the entries whose key arrived, and lets go of those that waited too long.
static void PurgePending(uint64_t now) {
    for (PendingKey& entry : s_Pending) {
        if (!entry.used) continue;
        wComSession_KeyRecord record;
        // Asks the store without adding anything: addKey would start to follow the id again. A
        // record the store no longer has gives followed = false, and its entry is freed at once,
        // whatever its age.
        bool followed =
            s_KeyHooks.getKey && s_KeyHooks.getKey(s_KeyHooks.context, entry.idText, &record) == 0;
        if (followed && PublicKeyOf(record)) {
            entry = PendingKey{};
        } else if (now - entry.since >= wComSession_PENDING_KEY_MS || !followed) {
            // Reached for an entry that waited wComSession_PENDING_KEY_MS without a key, or whose
            // record is gone. Only a record that still exists is taken out of the store; without
            // this step the store would go on following ids that the table no longer counts.
            if (followed && s_KeyHooks.removeKey) s_KeyHooks.removeKey(s_KeyHooks.context, entry.idText);
            entry = PendingKey{};
        }
    }
}

// The key record of a message's signer: true and *out when one exists (its
// public key may still be missing); false counts as "no valid key".
static bool LookupSigner(const char* idText, uint64_t now, wComSession_KeyRecord* out) {
    *out = wComSession_KeyRecord{};
    if (!s_HaveKeyHooks || !s_KeyHooks.addKey) return false;
    if (!s_KeyHooks.getKey) return AddKey(idText, 1, out); // a store that cannot be asked first
    // Known signers are answered before a slot is looked for, so a full table never shuts out a
    // signer whose record already exists. If the key has arrived meanwhile, its pending entry is
    // freed on the way.
    if (s_KeyHooks.getKey(s_KeyHooks.context, idText, out) == 0) {
        PendingKey* entry = FindPending(idText);
        if (entry && PublicKeyOf(*out)) *entry = PendingKey{};
        return true;
    }
    PendingKey* slot = nullptr;
    // The first pass only looks for a free entry. Purging asks the store about every used entry,
    // so it is done only when that fails, and the second pass then looks once more.
    for (int pass = 0; pass < 2 && !slot; pass++) {
        if (pass == 1) PurgePending(now);
        for (PendingKey& entry : s_Pending)
            if (!entry.used) {
                slot = &entry;
                break;
            }
    }
    // The refusal comes before AddKey, because adding is what makes the store follow the id. The
    // message itself is not dropped for it; CheckSignature lets it go on unvalidated.
    if (!slot) {
        LOG_DBG("Signer %s not followed: %i signer keys are pending", idText, wComSession_MAX_PENDING_KEYS);
        return false;
    }
    if (!AddKey(idText, 1, out)) return false;
    // The slot found above is taken only if the key is still missing. A store that delivers the
    // public key at once costs no place in the table.
    if (!PublicKeyOf(*out)) {
        slot->used = 1;
        snprintf(slot->idText, sizeof slot->idText, "%s", idText);
        slot->since = now;
    }
    return true;
}

// ---- encrypted spawns of the whole process (creation order) ----

static LinkedList s_AllSpawns;

static int CountSpawnsOf(const ComValue& remote) {
    int n = 0;
    // The comparison adds 0 or 1. Released spawns are not counted although their records may still
    // exist, since ReleaseSpawn takes them off this list at once.
    for (LinkedList_Node* node = s_AllSpawns.head; node; node = node->next)
        n += Same(((wComSession*)node->item)->remoteId, remote);
    return n;
}

// Lets a spawn go: marked deleted (its own next step disposes it), off its
// responder's list and the process list, "EncryptUnSpawned" on the responder.
static void ReleaseSpawn(wComSession* responder, wComSession* spawn) {
    // The record is not freed here, because the caller may be the spawn's own Receive. Until
    // wComSession_Work sees the mark and destroys it, Receive refuses its messages. Clearing the
    // parent keeps its later disposal from reaching back into the responder.
    spawn->deleted = 1;
    spawn->parent = nullptr;
    LinkedList_Remove(&s_AllSpawns, spawn);
    if (responder) {
        // The lists are updated before the event, so a handler that walks the responder's spawns
        // no longer meets this one, while the record passed to it is still whole.
        LinkedList_Remove(&responder->encryptedSpawns, spawn);
        Raise(responder, wComSession_Event_EncryptUnSpawned, spawn);
    }
}

// The spawn a new one may push out (of `remote`, or of all when none is
// given): the oldest that is not authenticated, else, for an authenticated
// request only, the oldest of all. Null: none may go.
static wComSession* EvictableSpawn(const ComValue* remote, bool authenticated) {
    // New spawns go to the end of the list, so the first match is the oldest. With A
    // authenticated, B not, C authenticated, either kind of request gets B. With only A and C
    // left, an authenticated request gets A and another gets null.
    wComSession* oldestAuthenticated = nullptr;
    for (LinkedList_Node* node = s_AllSpawns.head; node; node = node->next) {
        wComSession* spawn = (wComSession*)node->item;
        if (remote && !Same(spawn->remoteId, *remote)) continue;
        if (!spawn->authenticated) return spawn;
        if (!oldestAuthenticated) oldestAuthenticated = spawn;
    }
    return authenticated ? oldestAuthenticated : nullptr;
}

// Makes room for one more spawn of `remote`: at 8 for that remote or 64 in
// all one is released (EvictableSpawn). A request that is not authenticated
// never pushes out an authenticated spawn: false when it finds no room.
static bool MakeRoomForSpawn(const ComValue& remote, bool authenticated) {
    // Each round takes one spawn off the process list, so the loop ends. The limit per remote
    // comes first because a release there also lowers the total: a remote with 8 of 64 spawns
    // drops to 7 of 63, and the second loop has nothing to do.
    while (CountSpawnsOf(remote) >= wComSession_MAX_SPAWNS_PER_REMOTE) {
        wComSession* oldest = EvictableSpawn(&remote, authenticated);
        if (!oldest) return false;
        LOG_INF("Encrypted spawns of %s at %i: releasing the oldest (%p)", ComValue_ToString(&remote),
                wComSession_MAX_SPAWNS_PER_REMOTE, (void*)oldest);
        ReleaseSpawn(oldest->parent, oldest);
    }
    while (s_AllSpawns.count >= wComSession_MAX_SPAWNS) {
        wComSession* oldest = EvictableSpawn(nullptr, authenticated);
        if (!oldest) return false;
        LOG_INF("Encrypted spawns at %i: releasing the oldest (%p)", wComSession_MAX_SPAWNS, (void*)oldest);
        ReleaseSpawn(oldest->parent, oldest);
    }
    return true;
}

// The live encrypted spawn that a message with this function and destination
// belongs to, on the same device.
static wComSession* SpawnFor(const wComSession* session, const ComMessage* message) {
    // A reply keeps the function of the call it answers, and HandleEncrypt gave each spawn its own
    // random function, so the function finds the spawn. The destination and the device have to
    // agree too, since this list spans the whole process.
    for (LinkedList_Node* node = s_AllSpawns.head; node; node = node->next) {
        wComSession* spawn = (wComSession*)node->item;
        if (spawn->deleted || spawn->device != session->device) continue;
        if (Same(spawn->function, message->function) && Same(spawn->remoteId, message->dst)) return spawn;
    }
    return nullptr;
}

// ---- set-up and disposal ----

int wComSession_Initialize(wComSession* session, wComDevice* device, const char* sessionUUID,
                           const ComValue* function, const ComValue* channel, const ComValue* remoteId) {
    *session = wComSession{};
    session->device = device;
    // A missing or unreadable id is not an error; the session simply gets a cleared one. The
    // assignment above resets the whole record, so this must not run on a session in use: its
    // lists and keys would be lost without being released.
    if (!sessionUUID || uuid_Parse(&session->sessionId, sessionUUID) != 0) uuid_Clear(&session->sessionId);
    CopyOrClear(&session->function, function);
    CopyOrClear(&session->channel, channel);
    CopyOrClear(&session->remoteId, remoteId);
    session->created = SystemMonotonicMS();
    // The random tag lets the initiator prove that a spawn on the other side is its own, when it
    // replaces or releases it. On the responder, HandleEncrypt overwrites the spawn's tag with the
    // initiator's, or marks it invalid when none was sent.
    s_read_TZD_ChosenRandomFunc(session->tag, sizeof session->tag);
    session->tagValid = 1;
    EventHooks_Initialize(&session->hooks, session);
    LinkedList_Initialize(&session->encryptedSpawns);
    LinkedList_Initialize(&session->spawned);
    return 0;
}

int wComSession_InitializePtr(wComDevice* device, const char* sessionUUID, const ComValue* function,
                              const ComValue* channel, const ComValue* remoteId, wComSession** out) {
    if (!out) return -2;
    *out = nullptr;
    // wAlloc returns raw memory, so the record is constructed in place, and wFree must be preceded
    // by an explicit destructor call. On every failure *out stays null.
    void* area = wAlloc(sizeof(wComSession));
    if (!area) return -1;
    wComSession* session = new (area) wComSession{};
    if (wComSession_Initialize(session, device, sessionUUID, function, channel, remoteId) != 0) {
        session->~wComSession();
        wFree(area);
        return -2;
    }
    // Tells wComSession_Dispose to destroy and free the record itself. A session set up with
    // wComSession_Initialize in memory of the caller keeps 0 here, and its storage is left alone.
    session->owned = 1;
    *out = session;
    return 0;
}

// Destroys a spawn or child through its device (which unlinks and disposes
// it), or disposes it directly once it has none.
static void DestroyOwnedSession(wComSession* session) {
    if (session->device)
        wComDevice_DestroySession(session->device, session);
    else
        wComSession_Dispose(session);
}

// Tells the peer which spawn to drop: version 1, the child's function, then the tag length and the
// tag. It goes straight to the device, because wComSession_SendMessage would hand it to the very
// child being given up. It is tried once; if it is lost, the peer's spawn ends by its timeout.
static void SendEncryptRelease(wComSession* session) {
    ComMessage* message = nullptr;
    if (wComDevice_CreateMessage(session->device, ComMessage_Type_ServiceRequest, -1, &message) != 0 ||
        !message)
        return;
    message->proto = ComMessage_ProtoType_WCOM;
    message->dst = session->remoteId;
    message->function = session->function;
    message->channel = session->channel;
    memset(message->sessionData, 0, sizeof message->sessionData);
    ComValue childFunction = session->encryptedChild->function;
    int failed = ComMessage_SetMethodString(message, "EncryptRelease");
    failed |= Buffer_AddUInt8(&message->body, 1);
    failed |= Buffer_AddComValue(&message->body, &childFunction);
    failed |= Buffer_AddUInt8(&message->body, session->tagValid ? (uint8_t)wComSession_TAG_SIZE : 0);
    if (session->tagValid) failed |= Buffer_AddBuffer(&message->body, session->tag, wComSession_TAG_SIZE);
    if (failed || wComDevice_SendMessage(session->device, message, wComSession_SERVICE_TIMEOUT_MS, 1) != 0)
        wComDevice_DestroyMessage(session->device, message);
}

void wComSession_Dispose(wComSession* session) {
    if (!session) return;
    // Raised before anything is taken apart, so handlers still find the device, the identity and
    // the lists in place.
    Raise(session, wComSession_Event_Disposed, session);

    if (session->encryptedChild && session->device && session->remoteId.type == COMVALUE_UUID)
        SendEncryptRelease(session);

    // No later message event may reach this record.
    if (session->device) wComDevice_RemoveCallbacks(session->device, session);

    // The parent is cleared before each spawn is destroyed, so the nested Dispose does not touch
    // this list while it is being emptied. Taking the first entry each time also leaves no node
    // pointer that a destroyed spawn could make stale.
    while (wComSession* spawn = (wComSession*)LinkedList_RemoveFirst(&session->encryptedSpawns)) {
        LinkedList_Remove(&s_AllSpawns, spawn);
        spawn->parent = nullptr;
        DestroyOwnedSession(spawn);
    }
    // The child goes after SendEncryptRelease, which still reads its function. Both links are cut
    // first, so the child's own Dispose finds no way back to this record.
    if (wComSession* child = session->encryptedChild) {
        session->encryptedChild = nullptr;
        child->parent = nullptr;
        DestroyOwnedSession(child);
    }

    // Sub-sessions stay with their owners; they only lose their parent.
    for (LinkedList_Node* node = session->spawned.head; node; node = node->next)
        ((wComSession*)node->item)->parent = nullptr;
    LinkedList_Dispose(&session->spawned);

    // A session destroyed by its owner without the parent's help leaves no
    // dangling entry behind.
    LinkedList_Remove(&s_AllSpawns, session);
    // A session may be known to its parent as a sub-session, a spawn or the child. All three
    // places are cleared, since the record does not say which one applies.
    if (wComSession* parent = session->parent) {
        LinkedList_Remove(&parent->spawned, session);
        LinkedList_Remove(&parent->encryptedSpawns, session);
        if (parent->encryptedChild == session) parent->encryptedChild = nullptr;
        session->parent = nullptr;
    }

    EventHooks_Dispose(&session->hooks);
    LinkedList_Dispose(&session->encryptedSpawns);
    // The device may already have unlinked the session when the disposal came through it, so the
    // list is asked first and the session is removed only if it is still there.
    if (session->device && LinkedList_IndexOf(&session->device->sessions, session) >= 0)
        wComDevice_RemoveSession(session->device, session);
    session->device = nullptr;
    // Key material is overwritten before the memory is given back. explicit_bzero is used for the
    // challenge because a compiler may drop a plain memset on memory that is not read again.
    TZD_AESKey_Clear(&session->proposedKey);
    TZD_AESKey_Clear(&session->sessionKey);
    explicit_bzero(session->challenge, sizeof session->challenge);
    wComReplayGuard_Dispose(&session->replay);
    wFree(session->keyMemory);
    session->keyMemory = nullptr;

    // This has to stay last: after wFree no member may be read, not even the owned flag.
    if (session->owned) {
        session->~wComSession();
        wFree(session);
    }
}

// ---- identity ----

void wComSession_Set(wComSession* session, const ComValue* function, const ComValue* channel) {
    // A null argument leaves its value as it is. The flag gathers both comparisons, so changing
    // function and channel together raises one Reconfigured event, and setting the values already
    // held raises none.
    bool changed = false;
    if (function && !Same(session->function, *function)) {
        session->function = *function;
        changed = true;
    }
    if (channel && !Same(session->channel, *channel)) {
        session->channel = *channel;
        changed = true;
    }
    if (!changed) return;
    // Zero is always due, so the next wComSession_Work sends a "CF" that carries the new function
    // and channel to the peer without waiting for the usual interval.
    session->nextKeepAlive = 0;
    Raise(session, wComSession_Event_Reconfigured, session);
}

// Returns 1 if nothing changed and 0 if the id was replaced. Null clears the id, after which
// Receive takes messages from any source. Unlike wComSession_Set, this raises no event.
int wComSession_SetRemoteID(wComSession* session, const ComValue* remoteId) {
    ComValue value;
    CopyOrClear(&value, remoteId);
    if (Same(session->remoteId, value) && session->remoteId.type == value.type) return 1;
    session->remoteId = value;
    session->nextKeepAlive = 0;
    return 0;
}

// ---- messages ----

int wComSession_CreateMessage(wComSession* session, const ComValue* dst, uint32_t type, const char* method,
                              int32_t bodySize, ComMessage** out) {
    // Once a child exists, messages are built by it, so they bear the function under which the
    // peer finds its spawn. The recursion is one level deep: a child is already Encrypted, and
    // wComSession_Encrypt starts only from None.
    if (session->encryptedChild)
        return wComSession_CreateMessage(session->encryptedChild, dst, type, method, bodySize, out);
    if (!session->device) return -2;
    ComMessage* message = nullptr;
    if (wComDevice_CreateMessage(session->device, type, bodySize, &message) != 0 || !message) return -1;
    message->proto = ComMessage_ProtoType_WCOM;
    // An explicit destination wins over the session's remoteId. With neither, the message keeps
    // the destination the device created it with.
    if (dst)
        message->dst = *dst;
    else if (!IsNone(session->remoteId))
        message->dst = session->remoteId;
    message->function = session->function;
    message->channel = session->channel;
    memset(message->sessionData, 0, sizeof message->sessionData);
    if (method && ComMessage_SetMethodString(message, method) != 0) {
        wComDevice_DestroyMessage(session->device, message);
        return -3;
    }
    *out = message;
    return 0;
}

// Writes the JSON body of a message just created: 0; -2 (the message is destroyed).
static int SetJSONBody(wComSession* session, ComMessage* message, const json_t* json, ComMessage** out) {
    int rc = ComMessage_SetJSON(message, json);
    if (rc != 0) {
        LOG_ERR("ComMessage_SetJSON: %i", rc);
        wComSession_DestroyMessage(session, message);
        return -2;
    }
    // The content kind is set only once the body is in place. An encrypted receiver checks the
    // decrypted body against it and refuses one that does not read as JSON.
    message->content = ComMessage_Content_JSON;
    *out = message;
    return 0;
}

int wComSession_CreateJSONMessage(wComSession* session, const ComValue* dst, uint32_t type,
                                  const char* method, const json_t* json, ComMessage** out) {
    ComMessage* message = nullptr;
    // Any failure to create the message becomes -1, while -2 from SetJSONBody means that the body
    // could not be written. In neither case does the caller have a message to destroy.
    if (wComSession_CreateMessage(session, dst, type, method, -1, &message) != 0) return -1;
    return SetJSONBody(session, message, json, out);
}

int wComSession_CreateResponseMessage(wComSession* session, int32_t bodySize, const ComMessage* request,
                                      ComMessage** out) {
    if (session->encryptedChild)
        return wComSession_CreateResponseMessage(session->encryptedChild, bodySize, request, out);
    if (!session->device) return -4;
    ComMessage* message = nullptr;
    int rc = wComDevice_CreateResponseMessage(session->device, bodySize, request, &message);
    if (rc != 0 || !message) return rc != 0 ? rc : -1;
    // The answer starts without cryptography marks; the send path sets those that apply to it. The
    // mark below is taken from the request, which therefore has to be the decrypted copy the
    // handler was given.
    message->cryptography = ComMessage_Cryptography{};
    memset(message->sessionData, 0, sizeof message->sessionData);
    // The answer to an encrypted request must not leave in the clear.
    if (request->cryptography.AES_Decrypted) memcpy(message->sessionData, kSpawnRoute, sizeof kSpawnRoute);
    *out = message;
    return 0;
}

int wComSession_CreateReponseJSONMessage(wComSession* session, const json_t* json, const ComMessage* request,
                                         ComMessage** out) {
    ComMessage* message = nullptr;
    if (wComSession_CreateResponseMessage(session, -1, request, &message) != 0) return -1;
    return SetJSONBody(session, message, json, out);
}

void wComSession_DestroyMessage(wComSession* session, ComMessage* message) {
    if (session && session->device && message) wComDevice_DestroyMessage(session->device, message);
}

// Replaces the body by IV + AES-256-CBC(body). 0; -1 no memory; -6 encryption failed; -7 no room.
static int EncryptBody(wComSession* session, ComMessage* message) {
    // The new body starts with the IV, since wComSession_DecryptMessage reads it from there. The
    // old body is emptied before the new one is written, so after -7 the plain text is gone and
    // the message cannot be sent again.
    Buffer* body = &message->body;
    // A new random IV for every body makes equal plain texts differ on the wire. The replay guard
    // of the receiver depends on this too: a repeated IV counts there as a copy.
    s_read_TZD_ChosenRandomFunc(session->sessionKey.iv, sizeof session->sessionKey.iv);
    uint32_t plainLength = body->length;
    // CBC padding adds at most one block. A 20-byte body gets room for 36 bytes, of which its
    // padded ciphertext uses 32; cipherLength goes in as the room and comes back as the length
    // written.
    uint32_t room = plainLength + TZD_AES_BLOCK_SIZE;
    uint8_t* cipher = (uint8_t*)wAlloc(room);
    if (!cipher) return -1;
    uint32_t cipherLength = room;
    int rc =
        TZD_AESEncryption_QuickEncrypt(&session->sessionKey, body->data, plainLength, cipher, &cipherLength);
    if (rc != 0) {
        wFree(cipher);
        LOG_ERR("TZD_AESEncryption_QuickEncrypt: %i", rc);
        return -6;
    }
    // Resetting the buffer does not promise to overwrite its memory, so the plain text is wiped
    // first.
    if (body->length) explicit_bzero(body->data, body->length);
    Buffer_Reset(body);
    int failed = Buffer_ExpandTo(body, wComSession_IV_SIZE + cipherLength);
    if (!failed) failed |= Buffer_AddBuffer(body, session->sessionKey.iv, wComSession_IV_SIZE);
    if (!failed) failed |= Buffer_AddBuffer(body, cipher, cipherLength);
    wFree(cipher);
    explicit_bzero(session->sessionKey.iv, sizeof session->sessionKey.iv);
    return failed ? -7 : 0;
}

int wComSession_SendMessage(wComSession* session, ComMessage* message, uint64_t timeout, int32_t tries,
                            ComMessage_EventCallback_t callback, void* context) {
    if (!session || !message) return -2;
    // "CF" passes by the child, the spawns and the encryption, so it leaves under the function its
    // creator gave it. No callback is registered for it, even if one was given.
    if (message->type == ComMessage_Type_Service && MethodIs(message, "CF")) {
        if (!session->device) return -2;
        return wComDevice_SendMessage(session->device, message, timeout, tries);
    }
    // With a child every other message leaves through it, and the child's error codes become -1.
    // As on the other paths, a result other than 0 leaves the message with the caller, which has
    // to destroy it.
    if (session->encryptedChild) {
        int rc = wComSession_SendMessage(session->encryptedChild, message, timeout, tries, callback, context);
        if (rc != 0) {
            LOG_ERR("EncryptedSession > wComSession_SendMessage: %i", rc);
            return -1;
        }
        return 0;
    }
    // Only a session that is not encrypted itself looks for a spawn. A spawn is in state
    // Encrypted, so the nested call skips this block and the recursion ends there.
    if (session->encryptionState != wComSession_EncryptionState_Encrypted) {
        // A message of an encrypted spawn's function (the reply to a call
        // that came through it) leaves encrypted through that spawn.
        if (wComSession* spawn = SpawnFor(session, message))
            return wComSession_SendMessage(spawn, message, timeout, tries, callback, context);
        if (HasSpawnRoute(message)) {
            LOG_ERR("Reply to an encrypted request not sent: its encrypted session %s is gone",
                    ComValue_ToString(&message->function));
            return -1;
        }
    }
    // The caller's callback must be registered before wComSession_EncryptedMessageCallback below.
    // That one passes the decrypted answer to the slots under its own, so in the opposite order
    // the caller would not get it.
    if (callback && ComMessage_SetCallback(message, callback, context) != 0) return -1;
    if (!session->device) return -2;
    // Trust marks belong to received messages only; one copied into an
    // outgoing message must not reach a local receiver that skips the wire.
    message->cryptography.Authenticated = 0;
    message->cryptography.RSA_Validated = 0;
    // By now a signature prefix, if there is one, is part of the body and gets encrypted along
    // with it. This is why Receive looks for the signature of an AES message only after
    // decrypting.
    if (session->encryptionState == wComSession_EncryptionState_Encrypted) {
        int rc = EncryptBody(session, message);
        if (rc != 0) return rc;
        message->cryptography.AES_Encrypted = 1;
        if (message->type == ComMessage_Type_Request &&
            ComMessage_SetCallback(message, wComSession_EncryptedMessageCallback, session) != 0)
            return -1;
    }
    int rc = wComDevice_SendMessage(session->device, message, timeout, tries);
    if (rc != 0) {
        LOG_ERR("wComDevice_SendMessage: %i", rc);
        return -7;
    }
    return 0;
}

int wComSession_SendSignedMessage(wComSession* session, ComPrivateKey* key, ComMessage* message,
                                  uint64_t timeout, int32_t tries, ComMessage_EventCallback_t callback,
                                  void* context) {
    if (!key) return -1;
    ComKey* privateKey = ComPrivateKey_SoftUnlock(key);
    if (!privateKey) return -2;
    Buffer* body = &message->body;
    uint8_t signature[wComSession_SIGNATURE_MAX];
    uint32_t size = sizeof signature;
    // The signature covers the body as it stands before the prefix is put in front. CheckSignature
    // mirrors this by reading the prefix off and verifying what remains.
    int rc = ComKey_CreateSignature(privateKey, Buffer_GetReadPtr(body), body->unread, signature, &size);
    // The length travels in one byte: a 2048-bit key's 256-byte signature
    // cannot be described, and every receiver refuses it.
    if (rc != 0 || size > 255) {
        LOG_ERR("ComKey_CreateSignature(%i): size = %i", rc, (int)size);
        return -3;
    }
    // Signer id, one length byte, signature. With a 16-byte id and a 128-byte signature the body
    // moves forward by 16 + 1 + 128 = 145 bytes.
    uint32_t prefix = size + wComSession_SIGNER_ID_SIZE + 1;
    rc = Buffer_PushDataForward(body, prefix);
    if (rc != 0) {
        LOG_ERR("Buffer_PushDataForward(%u): %i", prefix, rc);
        return -4;
    }
    Buffer_WriteBuffer(body, 0, key->id.data, wComSession_SIGNER_ID_SIZE);
    Buffer_WriteUInt8(body, wComSession_SIGNER_ID_SIZE, (uint8_t)size);
    Buffer_WriteBuffer(body, wComSession_SIGNER_ID_SIZE + 1, signature, size);
    // Set before sending, since it tells the receiver to read the prefix. After -5 the prefix is
    // already in the body, so the same message must not be signed and sent again.
    message->cryptography.RSA_Signed = 1;
    rc = wComSession_SendMessage(session, message, timeout, tries, callback, context);
    if (rc != 0) {
        LOG_ERR("wComSession_SendMessage: %i", rc);
        return -5;
    }
    return 0;
}

// ---- decryption ----

// JSON must parse as the JSON body form; a text body must end in its NUL
// with none before it; raw bytes are anything.
static bool BodyReadsAsContent(const ComMessage* message) {
    const Buffer& body = message->body;
    switch (message->content) {
    case ComMessage_Content_JSON:
        return ComMessage_IsJSONBody(body.data, body.length);
    case ComMessage_Content_STRING:
        // The first NUL must be the last byte. "ab" plus NUL has length 3 and its first NUL at
        // index 2, so it passes; a NUL in the middle is found earlier and fails. An empty body
        // fails before memchr runs.
        return body.length > 0 && memchr(body.data, 0, body.length) == body.data + body.length - 1;
    default:
        return true;
    }
}

int wComSession_DecryptMessage(wComSession* session, ComMessage* message, ComMessage** out) {
    const ComMessage_Cryptography& crypto = message->cryptography;
    // The result 1 means there is nothing to decrypt: no copy is made and the caller goes on with
    // the original. It also covers a message that an earlier stage has already decrypted.
    if ((!crypto.RSA_Encrypted && !crypto.AES_Encrypted) || crypto.RSA_Decrypted || crypto.AES_Decrypted)
        return 1;
    Buffer* body = &message->body;
    ComMessage* copy = nullptr;
    // Decryption does not lengthen a body, so the size of the encrypted one is enough for the
    // copy. An empty body still asks for one byte.
    uint32_t room = body->length > 0 ? body->length : 1;
    if (ComMessage_InitializePtr(message->type, (int32_t)room, &copy) != 0) return -1;
    ComMessage_Set(copy, message);
    copy->time = message->time;
    int result = 0;

    if (crypto.AES_Encrypted) {
        // An AES body needs this session's key, so a session without one answers -4. The other
        // results are -5 for a body shorter than the IV, -6 for a failed decryption and -7 for
        // content that does not read.
        if (session->encryptionState != wComSession_EncryptionState_Encrypted) {
            result = -4;
        } else if (Buffer_ReadBuffer(body, session->sessionKey.iv, wComSession_IV_SIZE) <
                   (int)wComSession_IV_SIZE) {
            result = -5;
        } else {
            uint32_t length = copy->body.size;
            uint32_t unread = body->unread;
            int rc = TZD_AESEncryption_QuickDecrypt(&session->sessionKey, Buffer_GetReadPtr(body), unread,
                                                    copy->body.data, &length);
            explicit_bzero(session->sessionKey.iv, sizeof session->sessionKey.iv);
            if (rc != 0) {
                LOG_ERR("TZD_AESEncryption_QuickDecrypt(%u): %i", unread, rc);
                result = -6;
            } else {
                // The decryption wrote straight into the buffer's memory, so the buffer has to be
                // told how many bytes are now valid. Without this the copy would look empty.
                Buffer_ForwardWrite(&copy->body, length);
                copy->cryptography.AES_Encrypted = 0;
                copy->cryptography.AES_Decrypted = 1;
                // The mark comes from the session, not from the message: HandleEncrypt sets it on
                // a spawn whose "Encrypt" was signed and validated. A spawn made from an unsigned
                // request yields messages that are only AES_Decrypted.
                if (session->authenticated) copy->cryptography.Authenticated = 1;
                // Nothing proves the ciphertext unaltered (no MAC): a body
                // that does not read as its content was changed or forged.
                if (!BodyReadsAsContent(copy)) {
                    LOG_ERR("Decrypted body of %u bytes does not read as its content %u: refused", length,
                            (unsigned)copy->content);
                    result = -7;
                }
            }
        }
    } else {
        // RSA bodies are encrypted to the device, not to a session, so its own private key is
        // fetched by the device id. A device without an id ends in -2, like one whose key cannot
        // be unlocked.
        ComKey* key = session->device && session->device->id.type != COMVALUE_NONE
                          ? wComSession_AddAndUnlockKey(ComValue_ToString_ex(&session->device->id), 0)
                          : nullptr;
        if (!key) {
            LOG_ERR("Failed to SoftUnlock private key!");
            result = -2;
        } else {
            uint32_t length = copy->body.size;
            uint32_t unread = body->unread;
            int rc = ComKey_Decrypt(key, Buffer_GetReadPtr(body), unread, copy->body.data, &length);
            if (rc != 0) {
                LOG_ERR("ComKey_Decrypt(%u): %i", unread, rc);
                result = -3;
            } else {
                Buffer_ForwardWrite(&copy->body, length);
                copy->cryptography.RSA_Encrypted = 0;
                copy->cryptography.RSA_Decrypted = 1;
            }
        }
    }
    if (result != 0) {
        // A copy that failed is disposed here and *out is not touched, so a refused plain text
        // never reaches the caller. On success the caller owns the copy and disposes it.
        ComMessage_DisposePtr(&copy);
        return result;
    }
    *out = copy;
    return 0;
}

int wComSession_EncryptedMessageCallback(void* context, uint32_t event, ComMessage* request, void* response,
                                         void* now) {
    if (event != ComMessage_Event_RESPONSE || !response) return 0;
    wComSession* session = (wComSession*)context;
    ComMessage* answer = (ComMessage*)response;
    ComMessage* copy = nullptr;
    int rc = wComSession_DecryptMessage(session, answer, &copy);
    // A response that came unencrypted needs nothing from here; returning 0 lets the other
    // callbacks see it as it is.
    if (rc == 1) return 0;
    if (rc != 0) {
        LOG_ERR("ComMessage_Event_DECRYPTION_ERROR: %i", rc);
        ComMessage_Print("Undecryptable response", answer);
        return 1; // the earlier callbacks must not read the ciphertext as a reply
    }
    // The callbacks registered before this one get the plain response.
    int mine = ComMessage_EVENT_SLOTS;
    // Finds this callback's own slot, comparing the context as well, since another session's
    // registration would carry the same function. If it is not found, mine stays at the slot count
    // and every slot below is served.
    for (int i = ComMessage_EVENT_SLOTS - 1; i >= 0; i--)
        if (request->events[i].callback == wComSession_EncryptedMessageCallback &&
            request->events[i].context == context) {
            mine = i;
            break;
        }
    int result = 0;
    // The slots are called downwards until one returns something other than 0. If this callback
    // sits in slot 2, slot 1 gets the plain copy first and slot 0 only when slot 1 returned 0.
    for (int i = mine - 1; i >= 0 && result == 0; i--) {
        ComMessage_EventSlot slot = request->events[i];
        if (slot.callback) result = slot.callback(slot.context, event, request, copy, now);
    }
    ComMessage_DisposePtr(&copy);
    // Never 0 here: the earlier callbacks have had their answer, and going on would show them the
    // same response again as ciphertext. The copy is gone by now, so they must not have kept a
    // pointer to it.
    return result != 0 ? result : 1;
}

// ---- key exchange: initiator ----

int wComSession_Encrypt(wComSession* session) {
    // The peer's public key is looked up by its id, so only a UUID will do. This call merely arms
    // the exchange; with nextKeyExchange at 0, wComSession_Work attempts it as soon as it gets
    // that far. The result is 1 if encryption was already under way.
    if (session->remoteId.type != COMVALUE_UUID) {
        LOG_ERR("Cannot create encryped session! RemoteID is not a UUID: %s",
                ComValue_ToString(&session->remoteId));
        return -3;
    }
    if (session->encryptionState != wComSession_EncryptionState_None) return 1;
    session->encryptionState = wComSession_EncryptionState_NotEncrypted;
    session->proposedKeyValid = 0;
    session->nextKeyExchange = 0;
    return 0;
}

int wComSession_SetEncryptionKey(wComSession* session, const uint8_t key[TZD_AES_KEY_SIZE]) {
    // The key can be set only once, from state None. wComDevice_CreateSession gives children and
    // spawns in that state, so both ends of an exchange go straight to Encrypted here.
    if (session->encryptionState != wComSession_EncryptionState_None) return -1;
    TZD_AESKey_SetKey(&session->sessionKey, key, TZD_AES_KEY_SIZE);
    session->encryptionState = wComSession_EncryptionState_Encrypted;
    Raise(session, wComSession_Event_Encrypted, session);
    session->nextKeepAlive = 0;
    return 0;
}

static void AttemptKeyExchange(wComSession* session, uint64_t now) {
    wComSession_KeyRecord remote;
    // Without a record or public key object no pause is set, so the next work step asks the store
    // again. A key object that yields no key yet waits wComSession_NOKEY_RETRY_MS instead.
    if (!AddKey(ComValue_ToString_ex(&session->remoteId), 1, &remote) || !remote.publicKey) return;
    ComKey* remoteKey = ComPublicKey_GetKey(remote.publicKey);
    if (!remoteKey) {
        session->nextKeyExchange = now + wComSession_NOKEY_RETRY_MS;
        return;
    }
    // Set before the message is built, so that any failure below also waits this long before the
    // next attempt.
    session->nextKeyExchange = now + wComSession_ENCRYPT_TIMEOUT_MS;
    ComMessage* message = nullptr;
    if (wComSession_CreateMessage(session, nullptr, ComMessage_Type_ServiceRequest, "Encrypt", -1,
                                  &message) != 0) {
        LOG_ERR("Failed to create message for encrypting session!");
        return;
    }
    // Every request offers a new key: a responder refuses a key it has
    // taken before (a copy of an earlier request).
    {
        uint8_t fresh[TZD_AES_KEY_SIZE];
        s_read_TZD_ChosenRandomFunc(fresh, sizeof fresh);
        TZD_AESKey_SetKey(&session->proposedKey, fresh, TZD_AES_KEY_SIZE);
        explicit_bzero(fresh, sizeof fresh);
        session->proposedKeyValid = 1;
    }
    TZD_SecretArea<wComSession_KEYRECORD_SIZE> record;
    // The record is version 1, kind 1, key length 32, the key in bytes 3 to 34, the tag length in
    // byte 35 and the tag from byte 36. HandleEncrypt reads it in the same order, so both must
    // change together.
    record.bytes[0] = 1;
    record.bytes[1] = 1;
    record.bytes[2] = TZD_AES_KEY_SIZE;
    memcpy(record.bytes + 3, session->proposedKey.key, TZD_AES_KEY_SIZE);
    record.bytes[35] = wComSession_TAG_SIZE;
    memcpy(record.bytes + 36, session->tag, wComSession_TAG_SIZE);
    uint8_t cipher[wComSession_KEYRECORD_SIZE + wComSession_RSA_MAX];
    uint32_t cipherLength = sizeof cipher;
    int rc = ComKey_Encrypt(remoteKey, record.bytes, wComSession_KEYRECORD_SIZE, cipher, &cipherLength);
    if (rc != 0 || Buffer_AddBuffer(&message->body, cipher, cipherLength) != 0) {
        if (rc != 0) LOG_ERR("ComKey_Encrypt: %i", rc);
        wComSession_DestroyMessage(session, message);
        return;
    }
    message->cryptography.RSA_Encrypted = 1;
    // Set before sending, because wComSession_Encrypt_Callback takes an answer only in this state.
    session->encryptionState = wComSession_EncryptionState_Requesting;

    ComPrivateKey* own = nullptr;
    // The request is signed when the device's own private key can be unlocked. Otherwise it goes
    // out unsigned, and the responder accepts that only if its configuration allows it.
    if (session->device && session->device->id.type == COMVALUE_UUID) {
        wComSession_KeyRecord mine;
        if (AddKey(ComValue_ToString_ex(&session->device->id), 0, &mine) && mine.privateKey &&
            ComPrivateKey_SoftUnlock(mine.privateKey))
            own = mine.privateKey;
    }
    rc = own ? wComSession_SendSignedMessage(session, own, message, wComSession_ENCRYPT_TIMEOUT_MS,
                                             wComSession_ENCRYPT_TRIES_SIGNED, wComSession_Encrypt_Callback,
                                             session)
             : wComSession_SendMessage(session, message, wComSession_ENCRYPT_TIMEOUT_MS,
                                       wComSession_ENCRYPT_TRIES_UNSIGNED, wComSession_Encrypt_Callback,
                                       session);
    if (rc != 0) {
        // Back to NotEncrypted, so wComSession_Work tries again once nextKeyExchange is due;
        // staying in Requesting would end the attempts. A message that was not sent is still ours
        // to destroy.
        session->encryptionState = wComSession_EncryptionState_NotEncrypted;
        wComSession_DestroyMessage(session, message);
    }
}

int wComSession_Encrypt_Callback(void* context, uint32_t event, ComMessage* request, void* response,
                                 void* now) {
    (void)request;
    wComSession* session = (wComSession*)context;
    if (event == ComMessage_Event_RESPONSE && response) {
        ComMessage* answer = (ComMessage*)response;
        int8_t code = 0;
        if (Buffer_ReadInt8(&answer->body, &code) != 0) return 0;
        // One child per request: a repeated answer changes nothing.
        if (session->encryptionState != wComSession_EncryptionState_Requesting) return 0;
        if (code == 0) {
            ComValue function;
            if (Buffer_ReadComValue(&answer->body, &function) != 0) {
                LOG_ERR("Failed to encrypt session! Failed to read sessionID from response.");
                return 0;
            }
            wComSession* child = nullptr;
            ComValue none;
            // The child takes the function that the responder made up for its spawn, and the
            // source of the answer as its remote. That pair is how the messages of both ends find
            // each other.
            if (!session->device ||
                wComDevice_CreateSession(session->device, session->sessionId.text, &function, &none,
                                         &answer->src, &child) != 0 ||
                !child) {
                LOG_ERR("Failed to encrypt session! Failed to create a new session.");
                return 0;
            }
            // The key offered in the request becomes the child's key. The responder took the same
            // bytes from the RSA record, so the key itself is not part of the answer.
            wComSession_SetEncryptionKey(child, session->proposedKey.key);
            child->upper = session->upper;
            // A "CF" received by the child moves this limit forward in ServiceMethod. If the peer
            // falls silent, wComSession_Work drops the child and agrees on a new key.
            child->timeout = TimeOf(now) + wComSession_TIMEOUT_MS;
            child->parent = session;
            session->encryptedChild = child;
            session->encryptionState = wComSession_EncryptionState_Established;
            Raise(session, wComSession_Event_Encrypted, child);
        } else if (code == 1) {
            // HandleEncrypt answers 1 when it could not validate the signature or does not take
            // unsigned requests. Negative codes leave the state as it is until the request is
            // removed.
            session->encryptionState = wComSession_EncryptionState_None;
            Raise(session, wComSession_Event_RemoteMissingPublicKey, session);
        } else {
            LOG_ERR("Failed to encrypt session! Remote returned errorcode: %i", code);
        }
    } else if (event == ComMessage_Event_REMOVED) {
        // A request leaving the queue counts as a failure unless its answer already produced a
        // child. The return to NotEncrypted lets wComSession_Work start another exchange.
        if (session->encryptionState != wComSession_EncryptionState_Established) {
            LOG_ERR("Failed to establish encrypted session to %s", ComValue_ToString(&session->remoteId));
            session->encryptionState = wComSession_EncryptionState_NotEncrypted;
            Raise(session, wComSession_Event_EncryptFailed, session);
        }
    }
    return 0;
}

// ---- key exchange: responder ----

static void ReplyEncrypt(wComSession* session, const ComMessage* request, int8_t code, ComValue* function) {
    ComMessage* response = nullptr;
    if (wComSession_CreateResponseMessage(session, -1, request, &response) != 0) return;
    // The body is one signed byte, followed by the spawn's function only for code 0. If the answer
    // cannot be sent it is destroyed, and the initiator learns of it through the removal of its
    // own request.
    int failed = Buffer_AddInt8(&response->body, code);
    if (code == 0 && function) failed |= Buffer_AddComValue(&response->body, function);
    if (failed ||
        wComSession_SendMessage(session, response, wComSession_SERVICE_TIMEOUT_MS, 1, nullptr, nullptr) != 0)
        wComSession_DestroyMessage(session, response);
}

static bool s_UnsignedRefusalLogged = false;

static void HandleEncrypt(wComSession* session, ComMessage* message, uint64_t now) {
    const ComMessage_Cryptography& crypto = message->cryptography;
    // Receive has already decrypted the request and checked its signature, so only the marks are
    // read here. A request that was not RSA-encrypted would have shown its key on the wire and
    // gets no answer.
    if (!crypto.RSA_Decrypted) {
        LOG_WRN("Warning! Received non RSA encrypted message!");
        ComMessage_Print("Encrypt", message);
        return;
    }
    if (crypto.RSA_Signed && !crypto.RSA_Validated) {
        ReplyEncrypt(session, message, 1, nullptr);
        return;
    }
    const bool validated = crypto.RSA_Signed && crypto.RSA_Validated;
    if (!validated && !OrmuCore_AllowUnsignedEncrypt()) {
        // Such requests are outside input and may come in numbers, so only the first in the
        // process is logged as a warning and later ones at debug level.
        if (!s_UnsignedRefusalLogged)
            LOG_WRN("Unsigned Encrypt request from %s refused (%s is off)", ComValue_ToString(&message->src),
                    ORMU_CONFIG_ALLOW_UNSIGNED_ENCRYPT);
        else
            LOG_DBG("Unsigned Encrypt request from %s refused", ComValue_ToString(&message->src));
        s_UnsignedRefusalLogged = true;
        ReplyEncrypt(session, message, 1, nullptr);
        return;
    }
    session->m_RemoteValidated = validated ? 1 : 0;
    if (message->type != ComMessage_Type_ServiceRequest) return;

    Buffer* body = &message->body;
    // An unknown version or kind is dropped without an answer. From here on faults are reported:
    // -1 for the key length, -2 for a short key, -3 when no spawn could be made.
    uint8_t version = 0, kind = 0, keyLength = 0;
    if (Buffer_ReadUInt8(body, &version) != 0 || Buffer_ReadUInt8(body, &kind) != 0 || version != 1 ||
        kind != 1)
        return;
    if (Buffer_ReadUInt8(body, &keyLength) != 0 || keyLength != TZD_AES_KEY_SIZE) {
        ReplyEncrypt(session, message, -1, nullptr);
        return;
    }
    TZD_SecretArea<TZD_AES_KEY_SIZE> key;
    if (Buffer_ReadBuffer(body, key.bytes, TZD_AES_KEY_SIZE) < TZD_AES_KEY_SIZE) {
        ReplyEncrypt(session, message, -2, nullptr);
        return;
    }
    uint8_t tag[wComSession_TAG_SIZE] = {};
    bool hasTag = false;
    uint8_t tagLength = 0;
    // The tag is optional. If it is absent, cut short or of another length, the request still gets
    // its spawn, which then counts as having no tag.
    if (body->unread > 0 && Buffer_ReadUInt8(body, &tagLength) == 0 && tagLength == wComSession_TAG_SIZE &&
        body->unread >= wComSession_TAG_SIZE)
        hasTag = Buffer_ReadBuffer(body, tag, wComSession_TAG_SIZE) == (int)wComSession_TAG_SIZE;

    // A copy of a request taken before (replayed from the wire, or resent
    // because its answer was lost) makes and releases nothing: while its
    // spawn lives it gets that spawn's answer again, afterwards none.
    uint8_t digest[wComKeyMemory_DIGEST_SIZE];
    // Only a digest of the key is kept for recognising repeats, so the memory of past keys does
    // not hold the keys themselves.
    wComKeyMemory_Digest(key.bytes, TZD_AES_KEY_SIZE, digest);
    // Living spawns are searched before the key memory. The key of a living spawn is in that
    // memory too, so in the other order a resent request whose answer was lost would be refused
    // instead of answered again.
    for (LinkedList_Node* node = session->encryptedSpawns.head; node; node = node->next) {
        wComSession* live = (wComSession*)node->item;
        if (!live->deleted && Same(live->remoteId, message->src) &&
            memcmp(live->keyDigest, digest, sizeof digest) == 0) {
            LOG_DBG("Encrypt request from %s repeats the key of spawn %p: answered again",
                    ComValue_ToString(&message->src), (void*)live);
            ReplyEncrypt(session, message, 0, &live->function);
            return;
        }
    }
    if (wComKeyMemory_Holds(session->keyMemory, digest)) {
        LOG_WRN("Encrypt request from %s repeats a key taken before: refused", ComValue_ToString(&message->src));
        return;
    }
    if (!session->keyMemory) {
        void* area = wAlloc(sizeof(wComKeyMemory));
        if (!area) {
            ReplyEncrypt(session, message, -3, nullptr);
            return;
        }
        session->keyMemory = new (area) wComKeyMemory{};
    }
    // The same tag from the same remote means that the initiating session is asking anew, so its
    // earlier spawn is replaced. This comes before MakeRoomForSpawn, so the replaced spawn does
    // not push out another. The next node is read first because ReleaseSpawn unlinks the current
    // one.
    if (hasTag) {
        for (LinkedList_Node* node = session->encryptedSpawns.head; node;) {
            wComSession* spawn = (wComSession*)node->item;
            node = node->next;
            if (spawn->tagValid && Same(spawn->remoteId, message->src) &&
                memcmp(spawn->tag, tag, wComSession_TAG_SIZE) == 0) {
                LOG_DBG("Disposing prior encrypted spawn %p for tag match", (void*)spawn);
                ReleaseSpawn(session, spawn);
            }
        }
    }
    if (!MakeRoomForSpawn(message->src, validated)) {
        LOG_WRN("Encrypt request from %s refused: no room beside authenticated sessions",
                ComValue_ToString(&message->src));
        ReplyEncrypt(session, message, -3, nullptr);
        return;
    }

    uuid functionId;
    // The random function id is the spawn's address: the initiator's child sends under it, and
    // SpawnFor finds the way back by it.
    uuid_Generate(&functionId);
    ComValue function;
    function.type = COMVALUE_UUID;
    function.length = UUID_SIZE;
    memcpy(function.content, functionId.data, UUID_SIZE);
    ComValue none;
    wComSession* spawn = nullptr;
    if (!session->device ||
        wComDevice_CreateSession(session->device, session->sessionId.text, &function, &none, &message->src,
                                 &spawn) != 0 ||
        !spawn) {
        ReplyEncrypt(session, message, -3, nullptr);
        return;
    }
    wComSession_SetEncryptionKey(spawn, key.bytes);
    // Replaces the tag that wComSession_Initialize drew for the spawn. Without a tag from the
    // initiator the drawn one is marked invalid, since nobody on the other side knows it.
    if (hasTag) memcpy(spawn->tag, tag, wComSession_TAG_SIZE);
    spawn->tagValid = hasTag ? 1 : 0;
    spawn->m_RemoteValidated = session->m_RemoteValidated;
    spawn->authenticated = validated ? 1 : 0;
    spawn->responderSpawn = 1;
    memcpy(spawn->keyDigest, digest, sizeof digest);
    spawn->parent = session;
    if (!validated)
        LOG_WRN("Unsigned Encrypt request from %s accepted: session %s is decrypted only, not authenticated",
                ComValue_ToString(&message->src), ComValue_ToString_ex(&function));
    Raise(session, wComSession_Event_NewEncryptSpawn, spawn);
    // What the spawn decrypts goes up to this session as a call. The hook enters Receive with the
    // signature stage marked as done, because the spawn has already read any prefix.
    ComMessage_FuncOut_Set(&spawn->upper, session, nullptr, wComSession_MessageReceivedHook, nullptr);
    spawn->timeout = now + wComSession_TIMEOUT_MS;
    // If the second insertion fails, the first is undone and the spawn destroyed. The parent is
    // cleared before that, so its disposal leaves this session alone.
    if (LinkedList_AddLast(&session->encryptedSpawns, spawn) != 0 ||
        LinkedList_AddLast(&s_AllSpawns, spawn) != 0) {
        LinkedList_Remove(&session->encryptedSpawns, spawn);
        spawn->parent = nullptr;
        DestroyOwnedSession(spawn);
        ReplyEncrypt(session, message, -3, nullptr);
        return;
    }
    // Remembered only once the spawn stands. A request refused for lack of room or memory has not
    // used up its key, and the same copy may succeed later.
    wComKeyMemory_Add(session->keyMemory, digest);
    ReplyEncrypt(session, message, 0, &function);
}

// Whether a release may end this spawn. Its function travels in the clear
// header of every message it carries; its initiator's tag only inside the
// RSA-encrypted "Encrypt". So a spawn with a tag goes only for a release
// that carries the tag, and one without a tag only for an authenticated
// sender; anyone else merely names it.
static bool MayRelease(const wComSession* spawn, const ComMessage* message, const uint8_t* tag) {
    if (spawn->tagValid) return tag && memcmp(spawn->tag, tag, wComSession_TAG_SIZE) == 0;
    return wComSession_IsAuthenticated(message);
}

static void HandleEncryptRelease(wComSession* session, ComMessage* message) {
    if (message->type != ComMessage_Type_ServiceRequest) return;
    Buffer* body = &message->body;
    uint8_t version = 0;
    ComValue function;
    if (Buffer_ReadUInt8(body, &version) != 0 || version != 1 || Buffer_ReadComValue(body, &function) != 0)
        return;
    uint8_t length = 0;
    uint8_t tagBytes[wComSession_TAG_SIZE];
    const uint8_t* tag = nullptr;
    if (body->unread > 0 && Buffer_ReadUInt8(body, &length) == 0 && length == wComSession_TAG_SIZE &&
        body->unread >= wComSession_TAG_SIZE &&
        Buffer_ReadBuffer(body, tagBytes, wComSession_TAG_SIZE) == (int)wComSession_TAG_SIZE)
        tag = tagBytes;
    // First the spawn named by its function is looked for. If it is found but may not be released,
    // the search stops there, and only a valid tag leads on to the second search.
    for (LinkedList_Node* node = session->encryptedSpawns.head; node; node = node->next) {
        wComSession* spawn = (wComSession*)node->item;
        if (!Same(spawn->remoteId, message->src) || !Same(spawn->function, function)) continue;
        if (MayRelease(spawn, message, tag)) {
            ReleaseSpawn(session, spawn);
            return;
        }
        LOG_INF("EncryptRelease from %s for %s without its tag: refused", ComValue_ToString(&message->src),
                ComValue_ToString_ex(&function));
        break;
    }
    if (!tag) return;
    // With a tag in hand the spawn may also be found without its function, for instance when the
    // release names a spawn that is already gone while another with that tag lives on.
    for (LinkedList_Node* node = session->encryptedSpawns.head; node; node = node->next) {
        wComSession* spawn = (wComSession*)node->item;
        if (spawn->tagValid && Same(spawn->remoteId, message->src) &&
            memcmp(spawn->tag, tag, wComSession_TAG_SIZE) == 0) {
            ReleaseSpawn(session, spawn);
            return;
        }
    }
}

// ---- remote validation ----

int32_t wComSession_ValidateRemote(wComSession* session, void* context, int force, uint64_t timeout) {
    (void)context;
    // A result once reached is returned without asking the peer again, unless force is set. Even
    // force does not interrupt a running validation, since a new challenge would make the answer
    // under way fail.
    if (session->remoteValidationState != wComSession_RemoteValidationState_None) {
        if (!force || session->remoteValidationState == wComSession_RemoteValidationState_Validating)
            return session->remoteValidationState;
        session->remoteValidationState = wComSession_RemoteValidationState_None;
    }
    ComMessage* message = nullptr;
    if (IsNone(session->remoteId) ||
        wComSession_CreateMessage(session, nullptr, ComMessage_Type_ServiceRequest, "Sign", -1, &message) !=
            0)
        return wComSession_RemoteValidationState_Error;
    // The random challenge stays in the session, because the callback verifies the signature
    // against it and not against anything in the answer.
    s_read_TZD_ChosenRandomFunc(session->challenge, sizeof session->challenge);
    int failed = Buffer_AddUInt8(&message->body, 1);
    failed |= Buffer_AddUInt8(&message->body, wComSession_CHALLENGE_SIZE);
    failed |= Buffer_AddBuffer(&message->body, session->challenge, wComSession_CHALLENGE_SIZE);
    // One try per full second, with at least one: 300 ms is raised to 1000 and gives 1 try, 5500
    // ms gives 5.
    if (timeout < 1000) timeout = 1000;
    if (failed || wComSession_SendMessage(session, message, timeout, (int32_t)(timeout / 1000),
                                          wComSession_ValidateRemote_Callback, session) != 0) {
        wComSession_DestroyMessage(session, message);
        // The error is returned but not stored. The state stays None, so the next call makes a
        // fresh attempt even without force.
        return wComSession_RemoteValidationState_Error;
    }
    session->remoteValidationState = wComSession_RemoteValidationState_Validating;
    return session->remoteValidationState;
}

int wComSession_ValidateRemote_Callback(void* context, uint32_t event, ComMessage* request, void* response,
                                        void* now) {
    (void)request;
    (void)now;
    wComSession* session = (wComSession*)context;
    if (event == ComMessage_Event_REMOVED) {
        // Only a validation still running turns into Error. A result the response has already
        // brought is kept when the request leaves the queue.
        if (session->remoteValidationState == wComSession_RemoteValidationState_Validating)
            session->remoteValidationState = wComSession_RemoteValidationState_Error;
        return 0;
    }
    if (event != ComMessage_Event_RESPONSE || !response) return 0;
    Buffer* body = &((ComMessage*)response)->body;
    int8_t code = 0;
    if (Buffer_ReadInt8(body, &code) != 0) return 0;
    if (code != 0) {
        LOG_ERR("Failed to validate remote! Remote response error: %i", code);
        session->remoteValidationState = wComSession_RemoteValidationState_Error;
        return 0;
    }
    uint8_t length = 0;
    // An empty signature, or one longer than what is left of the body, is ignored. The state stays
    // Validating until the request is removed and becomes Error then.
    if (Buffer_ReadUInt8(body, &length) != 0 || length == 0 || body->unread < length) return 0;
    const uint8_t* signature = Buffer_GetReadPtr(body);
    const char* remoteText = ComValue_ToString_ex(&session->remoteId);
    wComSession_KeyRecord record;
    if (!AddKey(remoteText, 1, &record)) {
        LOG_DBG("No valid public key for id %s", ComValue_ToString_ex(&session->remoteId));
        return 0;
    }
    if (!record.publicKey) return 0;
    ComKey* key = ComPublicKey_GetKey(record.publicKey);
    if (!key) {
        LOG_ERR("Failed to get rsaKey from ComPublicKey!");
        return 0;
    }
    int rc = ComKey_VerifySignature(key, session->challenge, wComSession_CHALLENGE_SIZE, signature, length);
    if (rc != 0) {
        LOG_DBG("ComKey_VerifySignature: %i", rc);
        session->remoteValidationState = wComSession_RemoteValidationState_Failed;
        return 0;
    }
    session->remoteValidationState = wComSession_RemoteValidationState_Validated;
    Raise(session, wComSession_Event_Reconfigured, session);
    return 0;
}

// ---- receiving ----

const uint8_t* wComSession_GetSignerId(const ComMessage* message) {
    // The id is handed out only when it was proven, since sessionData may otherwise hold something
    // else. The pointer leads into the message and is valid no longer than the message.
    return message && message->cryptography.RSA_Validated ? message->sessionData : nullptr;
}

static bool IsId(const uint8_t id[UUID_SIZE], const ComValue& value) {
    return value.type == COMVALUE_UUID && memcmp(value.content, id, UUID_SIZE) == 0;
}

// Reads and checks the signature prefix. false: the message is dropped.
// A signature speaks only for its signer: it validates the message when the
// signer is the sender the message names, and never when the signer is the
// receiving device itself (it sends itself no calls, and its key answers
// "Sign"). Any other signature leaves the message unvalidated.
static bool CheckSignature(const wComSession* session, ComMessage* message, uint64_t now) {
    // Reading moves the buffer past id, length and signature, so afterwards the body starts at the
    // payload, validated or not. The prefix must therefore be read only once per message, which
    // Receive tracks with signatureDone.
    Buffer* body = &message->body;
    uint8_t signerId[wComSession_SIGNER_ID_SIZE];
    uint8_t size = 0;
    uint8_t signature[255];
    if (Buffer_ReadBuffer(body, signerId, sizeof signerId) < (int)sizeof signerId) {
        LOG_ERR("Failed to read signature id data from message!");
        return false;
    }
    if (Buffer_ReadUInt8(body, &size) != 0) {
        LOG_ERR("Failed to read signature size from message!");
        return false;
    }
    bool known = false; // only the sizes of the signature table; one byte holds only 128 of them
    for (uint32_t i = 1; i < ComKey_Size_Count; i++)
        known |= (uint32_t)size == ComKey_Sign_Size_Value[i];
    if (!known) {
        LOG_ERR("Invalid signature size: %i", (int)size);
        return false;
    }
    if (Buffer_ReadBuffer(body, signature, size) < (int)size) {
        LOG_ERR("Failed to read signature from message!");
        return false;
    }
    char idText[UUID_TEXT_LENGTH + 1];
    uuid_ToString(signerId, idText);
    if (!IsId(signerId, message->src)) {
        LOG_INF("Signature by %s on a message from %s: not its sender's, not validated", idText,
                ComValue_ToString(&message->src));
        return true;
    }
    if (session->device && IsId(signerId, session->device->id)) {
        LOG_INF("Signature by this device's own key (%s): not validated", idText);
        return true;
    }
    LOG_INF("Verifying signature with %s", idText);
    wComSession_KeyRecord record;
    // An unknown signer does not stop the message. It goes on unvalidated, and LookupSigner may
    // have started to follow the key, so a later message can pass.
    if (!LookupSigner(idText, now, &record)) {
        LOG_INF("No valid public key for id %s", idText);
        return true;
    }
    ComKey* key = PublicKeyOf(record);
    if (!key) {
        LOG_ERR("Failed to get rsaKey from ComPublicKey!");
        return true;
    }
    if (ComKey_VerifySignature(key, Buffer_GetReadPtr(body), body->unread, signature, size) == 0) {
        // Keeps the proven id for wComSession_GetSignerId. It is written only after the signature
        // held, together with the two marks that vouch for it.
        memcpy(message->sessionData, signerId, sizeof signerId);
        message->cryptography.RSA_Validated = 1;
        message->cryptography.Authenticated = 1;
    }
    return true;
}

static int ServiceMethod(wComSession* session, ComMessage* message, uint64_t now) {
    if (MethodIs(message, "CF")) {
        // Zero means that the session has no time limit, and it must stay so. For a child or spawn
        // each "CF" moves the limit to now + wComSession_TIMEOUT_MS.
        if (session->timeout) session->timeout = now + wComSession_TIMEOUT_MS;
        return 1;
    }
    if (MethodIs(message, "Encrypt")) {
        HandleEncrypt(session, message, now);
        return 1;
    }
    if (MethodIs(message, "EncryptRelease")) {
        HandleEncryptRelease(session, message);
        return 1;
    }
    return 0;
}

// Declared ahead because the two functions call each other: Receive passes calls to HandleCall,
// which gives those for a sub-session back to Receive.
static int Receive(wComSession* session, ComMessage* message, uint64_t now, bool signatureDone);

void wComSession_SendJSONAnswer(wComSession* session, const ComMessage* request, int code, json_t* reply) {
    // Takes over the caller's reference to reply on every path. Only a message of type Request
    // gets an answer; for anything else the reply is released and nothing is sent.
    json_t* answer = session && request && request->type == ComMessage_Type_Request ? jansson_object() : nullptr;
    if (!answer) {
        if (reply) jansson_decref(reply);
        return;
    }
    jansson_object_set_new(answer, "code", jansson_integer(code));
    // The set_new calls take over the references they are given, so releasing answer at the end
    // frees code and data as well. With code 0 and data {"a":1} the body is
    // {"code":0,"data":{"a":1}}.
    if (reply) jansson_object_set_new(answer, "data", reply);
    ComMessage* response = nullptr;
    int rc = wComSession_CreateReponseJSONMessage(session, answer, request, &response);
    if (rc != 0) {
        LOG_ERR("Failed to create JSON response message! Errorcode: %i", rc);
    } else {
        rc = wComSession_SendMessage(session, response, wComSession_JSON_REPLY_TIMEOUT_MS, 1, nullptr, nullptr);
        if (rc != 0) {
            LOG_ERR("Failed to send response message! Errorcode: %i", rc);
            wComSession_DestroyMessage(session, response);
        }
    }
    jansson_decref(answer);
}

static int HandleCall(wComSession* session, ComMessage* message, uint64_t now) {
    // Sub-sessions share their parent's function and are told apart by channel. The first one with
    // the message's channel gets it, and the call counts as handled whatever that one returns;
    // without a match the parent handles it.
    if (!IsNone(message->channel)) {
        for (LinkedList_Node* node = session->spawned.head; node; node = node->next) {
            wComSession* sub = (wComSession*)node->item;
            if (!Same(sub->channel, message->channel)) continue;
            Receive(sub, message, now, true);
            return 1;
        }
    }
    if (message->content == ComMessage_Content_JSON && session->upper.json) {
        // A call without a body has no parameters: the handler sees null, as
        // it would for parameters that are not an object.
        json_t* params = message->body.unread == 0 ? jansson_null() : ComMessage_ReadJSON(message);
        if (!params) {
            LOG_ERR("Failed to read JSON from message!");
        } else {
            json_t* reply = nullptr;
            int code = session->upper.json(session->upper.context, message, params, &reply, TimeArg(now));
            jansson_decref(params);
            // Code 0 without a reply sends nothing and reports the call as not handled here. A
            // code other than 0 is answered even without data.
            if (code == 0 && !reply) return 0;
            wComSession_SendJSONAnswer(session, message, code, reply);
            return 1;
        }
    }
    // Also reached when the JSON body could not be read, so a handler for raw messages still gets
    // a chance at it.
    if (session->upper.received) return session->upper.received(session->upper.context, message, now);
    return 0;
}

// The stages of receiving. A signature outside the body's encryption (an
// "Encrypt" request: RSA-encrypted, then signed) is checked before
// decryption; one inside an AES body (a signed message sent through an
// encrypted child) after it. `signatureDone`: an earlier stage on this
// message (the spawn that decrypted it, the parent that hands it to a
// sub-session) already read the prefix.
static int Receive(wComSession* session, ComMessage* message, uint64_t now, bool signatureDone) {
    if (!session || !message || session->deleted) return 0;
    auto needsCheck = [&](const ComMessage* m) {
        return !signatureDone && m->cryptography.RSA_Signed && !m->cryptography.RSA_Validated;
    };
    // An AES body hides its prefix, so it has to wait until after decryption. Setting
    // signatureDone keeps the second check below from reading payload bytes as another prefix.
    if (!message->cryptography.AES_Encrypted && needsCheck(message)) {
        if (!CheckSignature(session, message, now)) return 0;
        signatureDone = true;
    }
    // A session with a fixed peer ignores other senders before any work on decryption is spent on
    // them.
    if (!IsNone(session->remoteId) && !Same(message->src, session->remoteId)) return 0;

    // An encrypted spawn authenticates each AES body once: every genuine one
    // carries a fresh IV, so one whose IV or ciphertext it has seen is a copy
    // (replayed, or resent by a transport whose answer was lost). A copy goes
    // on as a decrypted-only message: what a clear call may do, it may do.
    const bool guarded = session->responderSpawn && message->cryptography.AES_Encrypted &&
                         !message->cryptography.AES_Decrypted;
    // Pointer and length are taken before decrypting, which moves the read position past the IV.
    // The guard needs the bytes as they arrived, IV and ciphertext together.
    const uint8_t* wire = Buffer_GetReadPtr(&message->body);
    const uint32_t wireLength = message->body.unread;
    const bool isCopy = guarded && wComReplayGuard_IsCopy(&session->replay, wire, wireLength);
    if (isCopy)
        LOG_WRN("Copy of a message already taken on encrypted session %s: not authenticated",
                ComValue_ToString(&session->function));

    ComMessage* copy = nullptr;
    int rc = wComSession_DecryptMessage(session, message, &copy);
    if (rc != 0 && rc != 1) {
        LOG_ERR("wComSession_DecryptMessage: %i", rc);
        return 0;
    }
    // Only a body that was decrypted and read well is remembered. Otherwise forged messages could
    // fill the guard's memory and force the session to be released.
    int remembered =
        guarded && !isCopy && rc == 0 ? wComReplayGuard_Remember(&session->replay, wire, wireLength) : 0;
    ComMessage* plain = rc == 0 ? copy : message;
    int result = 0;
    // If the signature prefix cannot be read, the message is dropped, but the copy is still
    // disposed and the guard's verdict below still applies.
    if (!needsCheck(plain) || CheckSignature(session, plain, now)) {
        if (isCopy) {
            // Cleared after CheckSignature, which may just have set both marks again for a signed
            // message inside the copy.
            plain->cryptography.Authenticated = 0;
            plain->cryptography.RSA_Validated = 0;
        }
        result = IsServiceType(plain->type) ? ServiceMethod(session, plain, now) : HandleCall(session, plain, now);
    }
    ComMessage_DisposePtr(&copy);
    // The guard's verdict is applied after the message was handled, so the one that reaches the
    // limit is still served. 1 asks for retirement, 2 says the memory is full.
    if (remembered == 1 && !session->retiring) {
        LOG_INF("Encrypted session %s has taken %u messages: it stops its keep-alive for a new key",
                ComValue_ToString(&session->function), wComReplayGuard_RETIRE);
        session->retiring = 1;
    } else if (remembered == 2 && !session->deleted) {
        // Its memory is full; it goes, as a spawn that timed out, before it
        // could forget what it took.
        LOG_WRN("Encrypted session %s has taken %u messages: released", ComValue_ToString(&session->function),
                session->replay.messages);
        ReleaseSpawn(session->parent, session);
    }
    return result;
}

int wComSession_MessageReceived(wComSession* session, ComMessage* message, uint64_t now) {
    return Receive(session, message, now, false);
}

int wComSession_MessageReceivedHook(void* session, ComMessage* message, uint64_t now) {
    // Used as the upper handler of encrypted spawns. The message arrives decrypted and its prefix
    // has been read, so the signature stage must not run again.
    return Receive((wComSession*)session, message, now, true);
}

int wComSession_NextMessage(wComSession* session, ComMessage* message, uint64_t now) {
    if (!session->upper.next) return 0;
    int rc = session->upper.next(session->upper.context, message, now);
    // Only a result of 1 says that the handler filled in a message. It then gets this session's
    // identity, overwriting whatever the handler put there.
    if (rc == 1) {
        message->function = session->function;
        message->channel = session->channel;
        message->dst = session->remoteId;
    }
    return rc;
}

// ---- callbacks ----

void wComSession_RemoveCallbacks(wComSession* session, void* context) {
    // Every pending message of the session, its child and its spawns sits in
    // the queue of a device; each distinct device is asked once.
    wComDevice* devices[2 + wComSession_MAX_SPAWNS] = {};
    int count = 0;
    auto add = [&](wComDevice* device) {
        if (!device) return;
        for (int i = 0; i < count; i++)
            if (devices[i] == device) return;
        // The array has room for the session's own device, the child's and one for each possible
        // spawn; the bound holds even if every one of them differs.
        if (count < (int)std::size(devices)) devices[count++] = device;
    };
    add(session->device);
    if (session->encryptedChild) add(session->encryptedChild->device);
    for (LinkedList_Node* node = session->encryptedSpawns.head; node; node = node->next)
        add(((wComSession*)node->item)->device);
    for (int i = 0; i < count; i++)
        wComDevice_RemoveCallbacks(devices[i], context);
}

// ---- sub-sessions ----

int wComSession_Spawn(wComSession* parent, const char* sessionUUID, const ComValue* function,
                      const ComValue* channel, const ComValue* remoteId, wComSession** out) {
    if (out) *out = nullptr;
    if (!parent->device) return -2;
    // HandleCall leaves messages without a channel to the parent, so a sub-session on such a
    // channel would not be reached through it.
    if (channel && channel->type == COMVALUE_NONE) return -3;
    wComSession* sub = nullptr;
    // Whatever the caller leaves out is taken from the parent: session id, function and remote.
    // Only the channel is passed on as given.
    if (wComDevice_CreateSession(parent->device, sessionUUID ? sessionUUID : parent->sessionId.text,
                                 function ? function : &parent->function, channel,
                                 remoteId ? remoteId : &parent->remoteId, &sub) != 0 ||
        !sub)
        return -1;
    if (LinkedList_AddLast(&parent->spawned, sub) != 0) {
        wComDevice_DestroySession(parent->device, sub);
        return -1;
    }
    sub->parent = parent;
    if (out) *out = sub;
    return 0;
}

void wComSession_Unspawn(wComSession* parent, wComSession* sub) {
    if (!sub) return;
    // Unlinked before it is destroyed, so its disposal finds no parent. The sub-session must not
    // be used after this call.
    if (parent) LinkedList_Remove(&parent->spawned, sub);
    sub->parent = nullptr;
    if (parent && parent->device)
        wComDevice_DestroySession(parent->device, sub);
    else
        wComSession_Dispose(sub);
}

// ---- periodic step ----

static void SendKeepAlive(wComSession* session, uint64_t now) {
    // Set first, so a failure below waits for the short retry interval. Success replaces it: the
    // fast interval while the session is young, then one of two others depending on whether it is
    // encrypted.
    session->nextKeepAlive = now + wComSession_KEEPALIVE_RETRY_MS;
    ComMessage* message = nullptr;
    if (wComSession_CreateMessage(session, nullptr, ComMessage_Type_Service, "CF", 0, &message) != 0) return;
    if (wComSession_SendMessage(session, message, wComSession_SERVICE_TIMEOUT_MS, 1, nullptr, nullptr) != 0) {
        wComSession_DestroyMessage(session, message);
        return;
    }
    if (now < session->created + wComSession_KEEPALIVE_FAST_PERIOD_MS)
        session->nextKeepAlive = now + wComSession_KEEPALIVE_FAST_MS;
    else if (session->encryptionState == wComSession_EncryptionState_Encrypted)
        session->nextKeepAlive = now + wComSession_KEEPALIVE_ENCRYPTED_MS;
    else
        session->nextKeepAlive = now + wComSession_KEEPALIVE_SLOW_MS;
}

void wComSession_Work(wComSession* session, uint64_t now) {
    if (session->deleted) {
        // The second half of a release: whoever set the mark could not free the record safely, but
        // here nothing else is using it. The record may be gone after this call, so the step ends.
        DestroyOwnedSession(session);
        return;
    }
    // A retiring spawn falls silent: its initiator's child times out and
    // agrees on a new key before the spawn's memory is full.
    if (now >= session->nextKeepAlive && !session->retiring) {
        // A step that sends a keep-alive does nothing else; timeouts and the key exchange wait for
        // the next one. The keep-alive thus goes out before a first "Encrypt".
        SendKeepAlive(session, now);
        return;
    }
    for (LinkedList_Node* node = session->encryptedSpawns.head; node;) {
        wComSession* spawn = (wComSession*)node->item;
        node = node->next;
        // A timeout of 0 means no limit. The next node was read before, because ReleaseSpawn takes
        // the current one off the list.
        if (spawn->timeout && now >= spawn->timeout) {
            LOG_WRN("%p Spawed session (%p) %s timeout", (void*)session, (void*)spawn,
                    ComValue_ToString(&spawn->function));
            ReleaseSpawn(session, spawn);
        }
    }
    if (wComSession* child = session->encryptedChild; child && child->timeout && now >= child->timeout) {
        LOG_WRN("EncryptedSession %s timeout", ComValue_ToString(&child->function));
        // The child is only marked and unlinked; its own next work step destroys it. With
        // encryptedChild cleared, messages leave through this session again until a new key is
        // agreed.
        child->deleted = 1;
        child->parent = nullptr;
        session->encryptedChild = nullptr;
        session->encryptionState = wComSession_EncryptionState_NotEncrypted;
        session->proposedKeyValid = 0;
        TZD_AESKey_Clear(&session->proposedKey);
        // The pause keeps the check just below from starting an exchange in this same step. The
        // old offer was cleared above, since each request makes a new key.
        session->nextKeyExchange = now + wComSession_REKEY_MS;
        Raise(session, wComSession_Event_Uncrypted, session);
    }
    if (session->encryptionState == wComSession_EncryptionState_NotEncrypted &&
        now >= session->nextKeyExchange)
        AttemptKeyExchange(session, now);
}

// ---- the device's view of sessions ----

static int HookCreate(wComDevice* device, const char* sessionUUID, const ComValue* function,
                      const ComValue* channel, const ComValue* remoteId, wComSession** out) {
    return wComSession_InitializePtr(device, sessionUUID, function, channel, remoteId, out);
}
static void HookIdentity(wComSession* session, wComDevice_SessionIdentity* out) {
    // Hands out pointers into the session, not copies, so the device sees later changes and must
    // not keep them beyond the session's life.
    out->sessionId = &session->sessionId;
    out->function = &session->function;
    out->channel = &session->channel;
    out->remoteId = &session->remoteId;
}
// The device goes: no event of a message still queued may reach this record later.
static void HookDetach(wComSession* session) {
    // The callbacks are removed while the device pointer is still there. With it cleared, sending
    // fails cleanly and DestroyOwnedSession disposes directly.
    if (session->device) wComDevice_RemoveCallbacks(session->device, session);
    session->device = nullptr;
}
static void HookKeepAliveNow(wComSession* session) {
    session->nextKeepAlive = 0;
}

// The device reaches sessions through this table. HookCreate makes them with
// wComSession_InitializePtr, so a session made by wComDevice_CreateSession is freed by its own
// Dispose.
static const wComDevice_SessionHooks s_DeviceHooks = {
    .create = HookCreate,
    .dispose = wComSession_Dispose,
    .work = wComSession_Work,
    .next = wComSession_NextMessage,
    .received = wComSession_MessageReceived,
    .identity = HookIdentity,
    .detach = HookDetach,
    .keepAliveNow = HookKeepAliveNow,
    .sign = wComDeviceSign_Answer,
};

int wComSession_RegisterDeviceHooks() {
    // The device is given the address of a static table, which stays valid for the whole run. It
    // has to be registered before sessions are created through a device, since creation goes
    // through the table as well.
    wComDevice_SetSessionHooks(&s_DeviceHooks);
    return 0;
}
