// Auth_Client: the device's client of the cloud's authentication server. One
// process-wide record (g_AuthClient) follows key ids (Auth_ClientKey) and
// keeps their files in "certs" in step with the server, and carries the
// device's notification and mail requests to it.
//
// It talks over a cloud network of its own (d1a199ae-...) through the session
// "STRING(Core)"/"STRING(Auth)" to the server 53455256-...-ff2a05746b16,
// asking for encryption as soon as the session exists; key requests go only
// through the encrypted child. It is also the session layer's key store
// (wComSession_KeyHooks), installed when the global client is made.
//
// The server's own public key "certs/53455256-0000-0000-0000-ff2a05746b16.public"
// is fetched over HTTPS from the key server (setting "auth/key_server",
// host[:port], empty by default: nothing is fetched). One download runs at a
// time, into "certs/auth-server-key.download" (the HTTP client itself writes
// ".part" first);
// the result must parse as a public key record of the server's id before it
// is renamed into place.
//
// Wire forms (big-endian; a text is its characters and a NUL):
//   SetPublicKey (Ack):  through the encrypted child: 2, private record
//                        (locked), public record; without one: 1, public
//                        record (the private record never leaves in the clear).
//   SendNotification:    1 or 2, recipient (16), text 1, text 2
//                        [version 2: count (1), count texts]
//   SendMail:            1, text 1, text 2, text 3
// The key requests are described in Auth_ClientKey.h.
//
// Single-threaded: the task "Auth_Client" and the message callbacks of the
// wCom layers' tasks.
#pragma once
#include "Libs/LinkedList.h"
#include "core/ComMessage.h"
#include "core/ComValue.h"
#include "wcom/Auth_ClientKey.h"

#include <cstdint>

struct ComKey;
struct CloudClientNetwork;
struct CloudClientSession;
struct EventHooks;
struct EventHook;
struct wComSession;
struct StateMachineTask;

constexpr char Auth_Client_NETWORK_ID[] = "UUID(d1a199ae-22d0-47fa-bcff-130f29a76cd4)";
constexpr char Auth_Client_SERVER_ID[] = "UUID(53455256-0000-0000-0000-ff2a05746b16)";
constexpr char Auth_Client_SERVER_KEY_ID[] = "53455256-0000-0000-0000-ff2a05746b16";
constexpr char Auth_Client_FUNCTION[] = "STRING(Core)";
constexpr char Auth_Client_CHANNEL[] = "STRING(Auth)";
constexpr char Auth_Client_KEY_SERVER_SETTING[] = "auth/key_server";
constexpr uint32_t Auth_Client_KEY_SERVER_MAX = 255; // characters of the setting
constexpr uint64_t Auth_Client_SETUP_INTERVAL_MS = 1000;
constexpr uint64_t Auth_Client_PUBLICKEY_HOLDOFF_MS = 4000; // set-up pause after "SetPublicKey"
constexpr uint64_t Auth_Client_REQUEST_TIMEOUT_MS = 4000;
constexpr int32_t Auth_Client_PUBLICKEY_SENDS = 4;
constexpr int32_t Auth_Client_NOTIFICATION_SENDS = 1;
constexpr uint64_t Auth_Client_DOWNLOAD_TIMEOUT_MS = 5000;
constexpr int Auth_Client_NOTIFICATION_ITEMS_MAX = 255;
// Where the download lands before it is checked: not named after the server's
// id, since the file module never removes files of that name.
constexpr char Auth_Client_DOWNLOAD_FILE[] = "certs/auth-server-key.download";

struct Auth_Client {
    CloudClientNetwork* network = nullptr;   // the client's cloud network, or null
    CloudClientSession* session = nullptr;   // the session to the server on it, or null
    EventHook* hook = nullptr;               // Auth_Client_SessionEvent on the session's hooks
    wComSession* encryptedSession = nullptr; // the session's encrypted child while it exists
    LinkedList keys;                         // Auth_ClientKey, owned, in the order added
    StateMachineTask* task = nullptr;        // "Auth_Client"
    uint64_t nextSetup = 0;                  // monotonic ms
    ComValue networkId;
    ComValue serverId;
};

extern Auth_Client* g_AuthClient;

// 0 made, or it exists already; otherwise Auth_Client_InitializePtr's result.
int Auth_Client_InitializeGlobal();
// 0; -1 out of memory; -2 initialisation failed (freed).
int Auth_Client_InitializePtr(Auth_Client** out);
// 0; -1 the folder "certs" cannot be made.
int Auth_Client_Initialize(Auth_Client* client);
void Auth_Client_Work(StateMachineTask* task, uint64_t now);
int Auth_Client_SessionEvent(EventHooks* hooks, int32_t event, EventHook* hook, void* data); // 0

// Follows a key id (a new key is appended; a followed one reloads its files):
// 0 and the key in *out (out may be null); -1 the client cannot be made or
// the id is not a UUID; -2 a new key record cannot be made.
int Auth_Client_AddKey(const char* idText, int remote, Auth_ClientKey** out);
// Auth_Client_AddKey, then the soft unlock of its private record: the unlocked
// key (owned by the record), or null.
ComKey* Auth_Client_AddAndUnlockKey(const char* idText, int remote);
// The followed key of that id: 0 and *out (out may be null); 1 not followed;
// -1 the client cannot be made.
int Auth_Client_GetKey(const char* idText, Auth_ClientKey** out);
// Stops following the id and deletes its two key files. The int is ignored.
void Auth_Client_RemoveKey(const char* idText, int unused);

// Results: 0 sent; -1 no network; -2 no session; -3 the message cannot be
// made; -4 it cannot be sent. A null client means g_AuthClient.
int Auth_Client_SendNotification(Auth_Client* client, const uint8_t recipient[16], const char* text1,
                                 const char* text2);
// Up to 255 further texts (a negative count or no array: none; more: 255);
// a null item goes as the empty text.
int Auth_Client_SendNotificationEx(Auth_Client* client, const uint8_t recipient[16], const char* text1,
                                   const char* text2, const char* const* items, int count);
int Auth_Client_SendMail(Auth_Client* client, const char* text1, const char* text2, const char* text3);
int Auth_Client_SetPublicKey_Callback(void* client, uint32_t event, ComMessage* message, void* response,
                                      void* data); // 0
int Auth_Client_SendMail_Callback(void* client, uint32_t event, ComMessage* message, void* response,
                                  void* data); // 0
int Auth_Client_SendNotification_Callback(void* client, uint32_t event, ComMessage* message, void* response,
                                          void* data); // logs the outcome; 0

// The key server's download of the server's key file, when the file is
// missing and no download runs: 0 started; 1 not needed (file present or a
// download running); -1 no key server set; -2 the setting is not a host;
// -3 the download could not be started.
int Auth_Client_FetchServerKey();
bool Auth_Client_FetchingServerKey(); // a download of it is running

void Auth_Client_Dispose(Auth_Client* client);
void Auth_Client_DisposePtr(Auth_Client** client);
void Auth_Client_DisposeGlobal();
