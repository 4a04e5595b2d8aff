// CloudSim: the cloud server's end of the cloud link, assembled from the
// system's own stack (DataLink framing over a byte-stream carrier the owner
// provides, the network header layer, a transport with the server's device,
// sessions with key exchange). It is the stand-in for the maker's cloud that
// the cloud stand-in program (tools/cloudsim), the tests and the benchmarks
// drive; nothing in the controller uses it.
//
// What it does:
//   - its device has the central server's identity and hears every network;
//   - "STRING(Central)" / "UI8(0)": answers "Heartbeat" with 01 00 r, where r
//     is 1 while the heartbeat's digest differs from that of the last "Data"
//     received (a fixed reply can be set instead), and takes "Data";
//   - the sender of the heartbeats is the device it talks to: towards it a
//     "STRING(Core)" session, encrypted when asked (the device's public key
//     must be in the key store), carries JSON calls on any channel and
//     reports the replies, and binary messages on any channel (a Request's
//     reply reported as bytes);
//   - messages the device sends that no session takes (the UnAck frames of
//     a replay session, on its own channel; the virtual manager's point
//     updates "value" and "point") are reported to the owner, JSON ones also
//     with their parsed JSON.
// Keys come from the process's key store (wComSession_SetKeyHooks); the owner
// sets it up. Single-threaded; the owner calls CloudSim_Work with its clock.
#pragma once
#include "core/ComMessage.h"
#include "core/ComValue.h"
#include "wcom/DataLink.h"
#include "wcom/wComPeer.h"

#include <cstdint>

typedef struct json_t json_t;
struct wComSession;

constexpr const char CloudSim_CENTRAL_ID[] = "53455256-0000-0000-0000-345a606ee010";
constexpr int CloudSim_MAX_CALLS = 64;
constexpr uint32_t CloudSim_MAX_REPLY = 8;
constexpr uint64_t CloudSim_CALL_TIMEOUT_MS = 5000;
constexpr int CloudSim_MAX_PLAIN = 4;

struct CloudSim;

// What the owner hears. Every entry may be null; texts and bodies are valid during the call only.
struct CloudSim_Hooks {
    void* context = nullptr;
    // A "Heartbeat" request: its payload (the 17 bytes the device sent).
    void (*heartbeat)(void* context, const uint8_t* body, uint32_t length, uint64_t now) = nullptr;
    // A "Data" message: the whole payload and the JSON text (null when it does not parse).
    void (*data)(void* context, const uint8_t* body, uint32_t length, const char* json,
                 uint64_t now) = nullptr;
    // The reply to a call: compact JSON {"code":..,"data":..}, or null when none came in time.
    void (*reply)(void* context, uint32_t callId, const char* json, const ComMessage_Cryptography* crypto,
                  uint64_t now) = nullptr;
    // A new device was learnt from the heartbeats.
    void (*device)(void* context, const ComValue* deviceId) = nullptr;
    // The reply to a binary call: its body from the read cursor, or null when
    // none came in time (length 0).
    void (*binaryReply)(void* context, uint32_t callId, const uint8_t* body, uint32_t length,
                        const ComMessage_Cryptography* crypto, uint64_t now) = nullptr;
    // An UnAck (or, segmented, Ack) message from the device that no session
    // took: its channel, method text ("" when not a text) and body.
    void (*unack)(void* context, const ComValue* channel, const char* method, const uint8_t* body,
                  uint32_t length, uint64_t now) = nullptr;
    // The same message when its content is JSON: the channel's text form,
    // the method, the compact JSON (null when it does not parse) and the type.
    void (*message)(void* context, const char* channel, const char* method, const char* json, uint32_t type,
                    uint64_t now) = nullptr;
};

struct CloudSim_CallSlot {
    CloudSim* sim = nullptr;
    uint32_t id = 0; // 0: slot free
    uint8_t answered = 0;
    uint8_t binary = 0; // the reply goes to hooks.binaryReply
};

struct CloudSim {
    wComPeer peer;                  // network header layer, transport, the central device
    DataLink link;                  // server end of the stream
    wComSession* central = nullptr; // "STRING(Central)" "UI8(0)", any sender
    wComSession* core = nullptr;    // "STRING(Core)" towards the device; null until one is known
    ComValue deviceId;              // learnt from the heartbeats
    uint8_t encrypt = 1;            // ask for an encrypted session towards the device
    uint8_t fixedReply[CloudSim_MAX_REPLY] = {};
    uint8_t fixedReplyLength = 0;
    uint8_t fixedReplySet = 0;   // answer every heartbeat with fixedReply
    uint8_t dataDigest[16] = {}; // of the last "Data"
    uint8_t haveData = 0;
    json_t* centralData = nullptr; // the last "Data" (one reference)
    uint32_t heartbeats = 0;
    uint32_t dataMessages = 0;
    uint32_t nextCallId = 1;
    CloudSim_CallSlot calls[CloudSim_MAX_CALLS];
    CloudSim_Hooks hooks;
    // Clear sessions towards the device by function and channel (CloudSim_SessionCall).
    wComSession* plain[CloudSim_MAX_PLAIN] = {};
    ComMessage* lastEncrypt = nullptr; // a copy of the last "Encrypt" request sent (owned)
    uint8_t replayDue = 0;             // CloudSim_ReplayEncrypt: it goes out again at the next send
};

// Stacks link, network layer, transport and device and opens the central
// session. The carrier is copied (null: none, the owner sets one later). 0;
// -1 the device cannot be made; -2 the central session cannot be opened.
int CloudSim_Initialize(CloudSim* sim, const DataLink_Carrier* carrier);
void CloudSim_Dispose(CloudSim* sim);
void CloudSim_Work(CloudSim* sim, uint64_t now); // the link's step, then the transport's

// Talks to this device from now on (a new Core session; encryption asked for
// when `encrypt` is set). 0; 1 it is the current one already; -1 the session cannot be made.
int CloudSim_SetDevice(CloudSim* sim, const ComValue* deviceId);
// A JSON Request to the device: function "STRING(Core)", channel from its text
// (null, "" or "STRING(Core)": the Core session itself). 0 and the call's id;
// -1 no device yet; -2 the channel does not parse; -3 all call slots busy;
// -4 the message cannot be made; -5 it cannot be sent.
int CloudSim_Call(CloudSim* sim, const char* channel, const char* method, const json_t* params,
                  uint64_t timeout, uint32_t* callId);
// The time-set message "UTC" (a Service message with no network, source or
// destination; variant 2: epoch ms), as the cloud sets a device's wall clock.
// 0; -1 not made; -2 not queued.
int CloudSim_SendTime(CloudSim* sim, uint64_t epochMS);
// A binary message to the device on the channel (text form, e.g.
// "UUID(...)"), function "STRING(Core)", body as given (may be empty). A
// Request or ServiceRequest takes a call slot; its reply comes through
// hooks.binaryReply. Any other type is sent as it is and *callId is 0. The codes of CloudSim_Call;
// -2 also for a missing channel.
int CloudSim_BinaryCall(CloudSim* sim, const char* channel, uint32_t type, const char* method,
                        const uint8_t* body, uint32_t length, uint64_t timeout, uint32_t* callId);
// A binary message to the device on a clear (never encrypted) session of the
// given function and channel (text forms, e.g. "STRING(Hardware)" and
// "UI8(1)"), opened at the first use and kept while the device stays the
// same. A Request's reply comes through hooks.binaryReply. The codes of
// CloudSim_BinaryCall; -2 also for a function that does not parse, -6 no
// session slot left.
int CloudSim_SessionCall(CloudSim* sim, const char* function, const char* channel, uint32_t type, const char* method,
                         const uint8_t* body, uint32_t length, uint64_t timeout, uint32_t* callId);
// Probes of what the device trusts, as someone on the cloud's wire could send them:
// A JSON Request on a clear session of "STRING(Core)" and the channel (as
// CloudSim_Call: "STRING(Core)" the Core session itself), its body `body` behind the signed-body prefix made
// of `signerId`, the signature's length and `signature`; the reply comes
// through hooks.reply. The codes of CloudSim_SessionCall; -7 a signature
// longer than 255 bytes.
int CloudSim_SignedCall(CloudSim* sim, const char* channel, const char* method, const uint8_t* body,
                        uint32_t length, const uint8_t signerId[16], const uint8_t* signature,
                        uint32_t signatureLength, uint64_t timeout, uint32_t* callId);
// The last "Encrypt" request the Core session sent goes out once more, its
// bytes unchanged. 0; -1 none was sent yet.
int CloudSim_ReplayEncrypt(CloudSim* sim);
// A JSON message of type "UnAck": no answer, no call slot. The codes of
// CloudSim_Call but -3.
int CloudSim_Send(CloudSim* sim, const char* channel, const char* method, const json_t* params);
// Fixed heartbeat reply bytes (at most 8); null: back to the automatic reply.
void CloudSim_SetHeartbeatReply(CloudSim* sim, const uint8_t* bytes, uint32_t length);
// Name of the Core session's encryption state ("None" without a device).
const char* CloudSim_EncryptionState(const CloudSim* sim);
bool CloudSim_IsEncrypted(const CloudSim* sim); // the Core session sends through its encrypted child
