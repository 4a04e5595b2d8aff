// wComSession: the upper end of the wCom stack for one conversation between
// two parties, living on a wComDevice (which creates it, keeps it in its
// session list, works it every 100 ms and hands it the received messages of
// its function and channel; an AES-encrypted message also reaches a session
// whose channel is NONE).
//
// A session keeps its remote alive with "CF", signs bodies (RSA prefix),
// AES-encrypts bodies once it holds a session key, agrees on such keys with
// "Encrypt" (initiator: encrypted child; responder: encrypted spawns),
// validates a remote with the "Sign" challenge, spawns sub-sessions addressed
// by channel and answers JSON calls as {"code": c, "data": d}.
//
// Wire forms (big-endian):
//   signed body:    signer id (16), signature length n (1, only 128 is read),
//                   RSA signature (n) over the rest, the body as it was. Sent
//                   through an encrypted child, the signed body is what gets
//                   AES-encrypted; the receiver checks it after decryption.
//   AES body:       IV (16), AES-256-CBC + PKCS#7 of the whole plain body
//                   (an empty body gives one block of padding: 32 bytes).
//   "Encrypt" key record (RSA-encrypted to the remote's public key, then
//                   signed when the initiator holds its own private key):
//                   1, 1, 32, key (32), 16, tag (16).
//   "Encrypt" reply: code (int8); for 0 the new function id (ComValue).
//   "EncryptRelease": 1, function id (ComValue), tag length (0 or 16), tag.
//   "Sign" request: 1, 16, challenge (16); answer: code (int8), n (1),
//                   signature (n) (made by wComDeviceSign on the remote).
//
// Trust (one place for the whole system): every message handed above the
// session layer carries, in message->cryptography:
//   Authenticated   the sender is authenticated: the message itself carried a
//                   validated RSA signature, or it arrived through an
//                   encrypted spawn whose "Encrypt" request was RSA-signed and
//                   validated against a key record held or fetched for its
//                   signer. Test it with wComSession_IsAuthenticated.
//   AES_Decrypted / RSA_Decrypted without Authenticated: "decrypted only";
//                   handlers that change state treat it as clear.
//   none:           clear.
// Handlers never re-derive these marks; the network layer clears them on
// every received message. An unsigned "Encrypt" is refused unless the
// setting "security/allow_unsigned_encrypt" is true; such a spawn is
// decrypted only. A reply to a request that arrived encrypted leaves
// encrypted through the same spawn (and is refused when that spawn is gone).
// Encrypted spawns are capped at 8 per remote and 64 in all (the oldest goes);
// signer ids the key store does not hold yet are followed at most 32 at a time
// (a signer beyond that counts as "no valid key").
//
// Keys come from the authentication client through wComSession_KeyHooks
// (installed by it with wComSession_SetKeyHooks; tests install a table of
// their own). The device reaches the session layer through the table that
// wComSession_RegisterDeviceHooks installs once at start-up.
//
// Single-threaded: every call comes from the scheduler thread. Callbacks and
// event hooks run inside the call that raises them; a session that times out
// or is released is only marked deleted and is disposed at its next step.
// No key material (proposed key, session key, IV) is ever logged.
#pragma once
#include "Libs/LinkedList.h"
#include "Libs/TZD_AESEncryption.h"
#include "Libs/uuid.h"
#include "core/ComMessage.h"
#include "core/ComValue.h"
#include "core/EventHooks.h"
#include "wcom/wComReplayGuard.h"

#include <cstdint>

struct wComDevice;
struct ComKey;
struct ComPrivateKey;
struct ComPublicKey;

// ---- timing (ms) ----
constexpr uint64_t wComSession_KEEPALIVE_RETRY_MS = 100; // after a "CF" that could not be made
constexpr uint64_t wComSession_KEEPALIVE_FAST_MS = 1000; // during the first 10 s
constexpr uint64_t wComSession_KEEPALIVE_FAST_PERIOD_MS = 10000;
constexpr uint64_t wComSession_KEEPALIVE_ENCRYPTED_MS = 2000;
constexpr uint64_t wComSession_KEEPALIVE_SLOW_MS = 10000;
constexpr uint64_t wComSession_TIMEOUT_MS = 10000;        // encrypted spawns and children after the last "CF"
constexpr uint64_t wComSession_SERVICE_TIMEOUT_MS = 1000; // "CF", "Encrypt" replies, "EncryptRelease"
constexpr uint64_t wComSession_JSON_REPLY_TIMEOUT_MS = 2000;
constexpr uint64_t wComSession_ENCRYPT_TIMEOUT_MS = 8000; // an "Encrypt" request; also the retry time
constexpr uint64_t wComSession_NOKEY_RETRY_MS = 5000;     // the remote's public key record gives no key
constexpr uint64_t wComSession_REKEY_MS = 1000;           // after the encrypted child timed out
constexpr int32_t wComSession_ENCRYPT_TRIES_SIGNED = 4;
constexpr int32_t wComSession_ENCRYPT_TRIES_UNSIGNED = 1;

// ---- sizes and bounds ----
constexpr uint32_t wComSession_TAG_SIZE = 16;
constexpr uint32_t wComSession_CHALLENGE_SIZE = 16;
constexpr uint32_t wComSession_SIGNER_ID_SIZE = 16;
constexpr uint32_t wComSession_SIGNATURE_MAX = 256;
constexpr uint32_t wComSession_IV_SIZE = 16;
constexpr uint32_t wComSession_KEYRECORD_SIZE = 52;     // "Encrypt" key record
constexpr uint32_t wComSession_RSA_MAX = 256;           // ciphertext of the largest key
constexpr int wComSession_MAX_SPAWNS_PER_REMOTE = 8;    // encrypted spawns
constexpr int wComSession_MAX_SPAWNS = 64;              // encrypted spawns of the process
constexpr int wComSession_MAX_PENDING_KEYS = 32;        // signer ids followed and not yet known
constexpr uint64_t wComSession_PENDING_KEY_MS = 120000; // a pending signer is let go after this
constexpr uint32_t wComSession_METHOD_MAX = 128;        // characters of a method text

// ---- encryption states ----
enum wComSession_EncryptionState : int32_t {
    wComSession_EncryptionState_None = 0,
    wComSession_EncryptionState_NotEncrypted = 1,
    wComSession_EncryptionState_Requesting = 2,
    wComSession_EncryptionState_Established = 3, // sends through its encrypted child
    wComSession_EncryptionState_Encrypted = 4,   // holds the session key (child or spawn)
    wComSession_EncryptionState_Error = 5,       // named, never entered
    wComSession_EncryptionState_COUNT = 6,
};
extern const char* const wComSession_EncryptionState_PRI[wComSession_EncryptionState_COUNT];

enum wComSession_RemoteValidationState : int32_t {
    wComSession_RemoteValidationState_None = 0,
    wComSession_RemoteValidationState_Validating = 1,
    wComSession_RemoteValidationState_Validated = 2,
    wComSession_RemoteValidationState_Failed = 3,
    wComSession_RemoteValidationState_Error = 4,
    wComSession_RemoteValidationState_COUNT = 5,
};
extern const char* const wComSession_RemoteValidationState_PRI[wComSession_RemoteValidationState_COUNT];

// Events raised on a session's hooks; the data is a wComSession*.
enum wComSession_Event : int32_t {
    wComSession_Event_NewEncryptSpawn = 0,  // responder made a spawn (data: the spawn)
    wComSession_Event_EncryptUnSpawned = 1, // a spawn was released (data: the spawn)
    wComSession_Event_Encrypted = 2, // key installed (data: the keyed session) / child made (data: the child)
    wComSession_Event_EncryptFailed = 3,          // an "Encrypt" request ended without a child
    wComSession_Event_Uncrypted = 4,              // the encrypted child timed out and was dropped
    wComSession_Event_RemoteMissingPublicKey = 5, // the remote answered "Encrypt" with code 1
    wComSession_Event_RemoteValidated = 6,        // not raised by the session layer
    wComSession_Event_Reconfigured = 7, // function/channel changed, or a remote validation succeeded
    wComSession_Event_Disposed = 8,     // first step of disposal
    wComSession_Event_Signed = 9,       // not raised by the session layer
    wComSession_Event_COUNT = 10,
};
extern const char* const wComSession_Event_PRI[wComSession_Event_COUNT];

const char* wComSession_EncryptionState_ToString(int32_t state); // "UNKNOWN" outside the table
const char* wComSession_RemoteValidationState_ToString(int32_t state);
const char* wComSession_Event_ToString(int32_t event);

// ---- the session record ----
struct wComSession {
    uint8_t owned = 0;             // 1: allocated by wComSession_InitializePtr; disposal frees it
    uint8_t deleted = 0;           // 1: its next step disposes it (it takes no more messages)
    uint8_t m_RemoteValidated = 0; // responder: the last "Encrypt" answered was signed and verified;
                                   // encrypted spawn: its own "Encrypt" was (its messages are Authenticated)
    wComDevice* device = nullptr;  // the owning device; cleared when the device goes
    wComSession* parent = nullptr; // spawned from (sub-sessions, encrypted spawns); none otherwise
    uuid sessionId;                // cleared when none is given
    ComValue function;             // of every message the session creates
    ComValue channel;              // NONE for none
    ComValue remoteId;             // the other party; NONE accepts any sender
    ComMessage_FuncOut upper;      // owner: context, next-message, message-received, JSON handler
    uint64_t created = 0;          // monotonic ms of set-up
    uint64_t nextKeepAlive = 0;    // next "CF"; 0 = at the next step
    uint64_t timeout = 0;          // encrypted spawns and children: dropped when it passes; 0 = never
    uint64_t nextKeyExchange = 0;  // earliest next "Encrypt" attempt
    int32_t encryptionState = wComSession_EncryptionState_None;
    TZD_AESKey proposedKey; // offered in this session's own "Encrypt" requests
    uint8_t proposedKeyValid = 0;
    TZD_AESKey sessionKey;                 // Encrypted: the body key; its IV is scratch per message
    LinkedList encryptedSpawns;            // responder: sessions made for remotes' "Encrypt" requests
    wComSession* encryptedChild = nullptr; // initiator: made from this session's own "Encrypt"
    uint8_t challenge[wComSession_CHALLENGE_SIZE] = {}; // last "Sign" challenge sent
    int32_t remoteValidationState = wComSession_RemoteValidationState_None;
    uint8_t tag[wComSession_TAG_SIZE] = {}; // names this session in "Encrypt"/"EncryptRelease"
    uint8_t tagValid = 0;
    EventHooks hooks;          // owner = this session
    LinkedList spawned;        // sub-sessions made with wComSession_Spawn (not owned)
    uint8_t authenticated = 0; // encrypted spawn whose "Encrypt" was signed and validated:
                               // every message it decrypts is marked Authenticated
    uint8_t responderSpawn = 0; // encrypted spawn: copies of the bodies it took are refused
    uint8_t retiring = 0;       // encrypted spawn near the end of its memory: it sends no more "CF"
    wComReplayGuard replay;     // encrypted spawn: marks of the bodies it took
    uint8_t keyDigest[wComKeyMemory_DIGEST_SIZE] = {}; // encrypted spawn: digest of its "Encrypt" key
    wComKeyMemory* keyMemory = nullptr; // responder: digests of the keys it accepted (owned)
};

// ---- key store (the authentication client) ----
// The key records the session layer reads; both stay owned by the key store.
struct wComSession_KeyRecord {
    ComPrivateKey* privateKey = nullptr; // may be empty (remote parties)
    ComPublicKey* publicKey = nullptr;   // may be empty until fetched
};
struct wComSession_KeyHooks {
    void* context = nullptr;
    // Auth_Client_AddKey: the followed record of that id, or a new one that is
    // followed from now on (remote 1: a party's key, fetched; 0: the device's
    // own). 0 and *out; non-zero: none.
    int (*addKey)(void* context, const char* idText, int remote, wComSession_KeyRecord* out) = nullptr;
    // Auth_Client_GetKey: the record of that id when it is followed: 0 and *out; 1 not followed.
    int (*getKey)(void* context, const char* idText, wComSession_KeyRecord* out) = nullptr;
    // Auth_Client_RemoveKey (may be null): stop following an id whose key never arrived.
    void (*removeKey)(void* context, const char* idText) = nullptr;
};
void wComSession_SetKeyHooks(const wComSession_KeyHooks* hooks); // copied; null: no key store
const wComSession_KeyHooks* wComSession_GetKeyHooks();           // null when none is set
// The unlocked private key of that id (Auth_Client_AddAndUnlockKey), or null.
ComKey* wComSession_AddAndUnlockKey(const char* idText, int remote);
// Signer ids now followed for received signatures and not yet known (at most 32).
int wComSession_PendingKeyCount();
void wComSession_ResetPendingKeys(); // forgets them (tests; shutdown)

// Installs the session layer into every wComDevice (create, dispose, work,
// next, received, identity, detach, keep-alive, and the "Sign" answer of
// wComDeviceSign). Once at start-up; 0.
int wComSession_RegisterDeviceHooks();

// ---- trust marks (for handlers) ----
// True when the sender is authenticated (see the opening comment).
inline bool wComSession_IsAuthenticated(const ComMessage* message) {
    return message && message->cryptography.Authenticated != 0;
}
// True when the message arrived RSA- or AES-encrypted and was decrypted.
inline bool wComSession_IsDecrypted(const ComMessage* message) {
    return message && (message->cryptography.AES_Decrypted || message->cryptography.RSA_Decrypted);
}
// The signer id of a message whose signature was validated (16 bytes), or null.
const uint8_t* wComSession_GetSignerId(const ComMessage* message);

// ---- record, life ----
// Sets up storage the caller provides. Any of the texts and values may be null. 0.
int wComSession_Initialize(wComSession* session, wComDevice* device, const char* sessionUUID,
                           const ComValue* function, const ComValue* channel, const ComValue* remoteId);
// 0; -1 no memory; -2 set-up failed.
int wComSession_InitializePtr(wComDevice* device, const char* sessionUUID, const ComValue* function,
                              const ComValue* channel, const ComValue* remoteId, wComSession** out);
// Raises "Disposed", sends "EncryptRelease" for an encrypted child, destroys
// the encrypted spawns and child, unlinks from the device, frees when owned.
void wComSession_Dispose(wComSession* session);
// Periodic step (the device calls it every 100 ms): disposal of a deleted
// session, "CF", timeouts of spawns and child, the key-exchange attempt.
void wComSession_Work(wComSession* session, uint64_t now);

// ---- messages ----
// Created on the device (on the encrypted child when there is one): protocol
// WCOM, dst the given one or the remote ID, function and channel the
// session's, method the text. Body size -1: growing. 0; -1 the device
// refused; -2 no device; -3 the method text was refused (longer than 128).
int wComSession_CreateMessage(wComSession* session, const ComValue* dst, uint32_t type, const char* method,
                              int32_t bodySize, ComMessage** out);
// A growing body holding the JSON (the caller keeps its reference); content
// JSON. 0; -1 creation failed; -2 the JSON body failed (destroyed).
int wComSession_CreateJSONMessage(wComSession* session, const ComValue* dst, uint32_t type,
                                  const char* method, const json_t* json, ComMessage** out);
// The response to a Request, ServiceRequest or SegmentRequest (src and dst
// swapped). Through the encrypted child when there is one. 0; -4 no device;
// otherwise the device's result (-2 not a request type, 1 queue full, -1/-3).
int wComSession_CreateResponseMessage(wComSession* session, int32_t bodySize, const ComMessage* request,
                                      ComMessage** out);
// The same with a JSON body: 0; -1 creation failed; -2 the JSON body failed.
int wComSession_CreateReponseJSONMessage(wComSession* session, const json_t* json, const ComMessage* request,
                                         ComMessage** out);
// The answer a JSON handler's result gets, {"code", "data"} (no "data" when
// reply is null), sent as the response to the request; takes the reply.
// Nothing is sent for a request that is not of type Request. Failures are logged.
void wComSession_SendJSONAnswer(wComSession* session, const ComMessage* request, int code, json_t* reply);
// Sends (see the opening comment for routing and encryption). On any
// failure the message stays the caller's to destroy. 0 queued; -1 no memory,
// the encrypted child refused it, or it must leave encrypted through a spawn
// that is gone; -2 no device; -6 encryption failed; -7 the body cannot be
// rebuilt or the device refused it.
int wComSession_SendMessage(wComSession* session, ComMessage* message, uint64_t timeout, int32_t tries,
                            ComMessage_EventCallback_t callback, void* context);
// Signs the unread body with the record's key, then sends. 0; -1 no key
// record; -2 the key cannot be unlocked; -3 signing failed (also a key whose
// signature the length byte cannot carry); -4 no room for the prefix; -5 sending failed.
int wComSession_SendSignedMessage(wComSession* session, ComPrivateKey* key, ComMessage* message,
                                  uint64_t timeout, int32_t tries, ComMessage_EventCallback_t callback,
                                  void* context);
void wComSession_DestroyMessage(wComSession* session, ComMessage* message); // nothing without a device
// 0 a decrypted copy is in *out (the caller disposes it with ComMessage_DisposePtr);
// 1 nothing to decrypt; -2 the own private key is not available; -3 RSA
// decryption failed; -4 AES body but the session is not Encrypted; -5 no IV;
// -6 AES decryption failed.
int wComSession_DecryptMessage(wComSession* session, ComMessage* message, ComMessage** out);
// Message callback added to encrypted Requests: delivers a decrypted RESPONSE
// to the request's callbacks. Their result, or 0.
int wComSession_EncryptedMessageCallback(void* session, uint32_t event, ComMessage* request, void* response,
                                         void* now);
// Receiving: signature, sender check, decryption, session methods, sub-sessions,
// JSON calls, the message-received hook. 1 consumed; 0 not.
int wComSession_MessageReceived(wComSession* session, ComMessage* message, uint64_t now);
// The upper hook form of the above (context: the session) for a message that
// already passed the signature stage: encrypted spawns hand their decrypted
// messages to their responder through it.
int wComSession_MessageReceivedHook(void* session, ComMessage* message, uint64_t now);
// The owner's next-message function; on 1 the message gets the session's
// function, channel and remote ID as dst. 0 without one.
int wComSession_NextMessage(wComSession* session, ComMessage* message, uint64_t now);

// ---- identity ----
void wComSession_Set(wComSession* session, const ComValue* function, const ComValue* channel);
int wComSession_SetRemoteID(wComSession* session,
                            const ComValue* remoteId); // 1 equal (unchanged); 0 replaced
// Removes the context's callbacks from the child, every encrypted spawn and the device.
void wComSession_RemoveCallbacks(wComSession* session, void* context);

// ---- sub-sessions ----
// Missing arguments take the parent's UUID text, function and remote ID; a
// missing channel stays NONE. 0; -1 the device cannot create it; -2 the parent
// has no device; -3 a channel of type NONE was given.
int wComSession_Spawn(wComSession* parent, const char* sessionUUID, const ComValue* function,
                      const ComValue* channel, const ComValue* remoteId, wComSession** out);
void wComSession_Unspawn(wComSession* parent, wComSession* sub); // destroys it, removes it from the parent

// ---- key exchange and remote validation ----
// 0 exchange armed; 1 the encryption state is not None; -3 the remote ID is not a UUID.
int wComSession_Encrypt(wComSession* session);
// 0 key installed (state Encrypted); -1 the encryption state is not None.
int wComSession_SetEncryptionKey(wComSession* session, const uint8_t key[TZD_AES_KEY_SIZE]);
int wComSession_Encrypt_Callback(void* session, uint32_t event, ComMessage* request, void* response,
                                 void* now); // 0
// Sends a "Sign" challenge; the validation state after the call.
int32_t wComSession_ValidateRemote(wComSession* session, void* context, int force, uint64_t timeout);
int wComSession_ValidateRemote_Callback(void* session, uint32_t event, ComMessage* request, void* response,
                                        void* now); // 0
