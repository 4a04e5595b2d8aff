// CloudsimAuth: the authentication server and the vesk file-transfer service
// as the cloud stand-in (tools/cloudsim) and the tests play them. Not part of
// the device: it is the other end of Auth_Client and veskClient, built from
// the system's own session layer on two parties the caller provides (the
// server identities 53455256-...-ff2a05746b16 and 53455256-...-5645534b0a01
// on their networks), each with a responder session "STRING(Core)" and
// channel "STRING(Auth)" / "STRING(Vesk)" that accepts "Encrypt".
//
// Authentication server:
//   GetKey    1: the records it holds match the hashes sent; 0 (version 2):
//             its records (the private one only for the asker's own key);
//             2: it holds nothing but the device has records (asks for SetKey);
//             3: it knows nothing of that id.
//   SetKey    stores both records as they came (answers 1, 0).
//   SetPublicKey  stores the record(s); the public key is put into the key
//             table, so the party's next signed "Encrypt" validates.
//   SendNotification / SendMail  answered 1, code (the notification code).
//             Every SendNotification is also recorded as a
//             CloudsimAuth_Notification (recipient, title, body), in arrival
//             order, and shown to the notification observer.
// vesk: "req" answers 1, status, URL (storage base + MD5 hex), read key,
// write key (status 0); status 1 for a digest marked as stored (the owner
// marks it once the storage holds the file).
//
// Every request is shown to an observer (tests record them); an override may
// replace any reply body. Single-threaded, stepped by its caller's stack.
#pragma once
#include "Libs/LinkedList.h"
#include "Libs/uuid.h"
#include "core/ComMessage.h"

#include <cstdint>

struct wComDevice;
struct wComSession;
struct wComKeyTable;
struct Buffer;

constexpr char CloudsimAuth_AUTH_ID[] = "53455256-0000-0000-0000-ff2a05746b16";
constexpr char CloudsimAuth_AUTH_NETWORK[] = "UUID(d1a199ae-22d0-47fa-bcff-130f29a76cd4)";
constexpr char CloudsimAuth_VESK_ID[] = "53455256-0000-0000-0000-5645534b0a01";
constexpr char CloudsimAuth_VESK_NETWORK[] = "UUID(506e99e1-aea1-4ad0-bc63-3a938a01d1ea)";
constexpr uint32_t CloudsimAuth_STORAGE_MAX = 512;

// What arrived: the method, the body (after the network header; for
// encrypted messages the plain body) and how it travelled.
struct CloudsimAuth_Request {
    const char* method = "";
    const uint8_t* body = nullptr;
    uint32_t length = 0;
    uint8_t encrypted = 0;        // it arrived AES-encrypted (through an encrypted spawn)
    uint8_t authenticated = 0;    // that spawn's "Encrypt" was signed and validated
    uint32_t type = 0;            // ComMessage_Type
    const uint8_t* src = nullptr; // 16 bytes of the sender's id (UUID), or null
};
typedef void (*CloudsimAuth_Observer)(void* context, const CloudsimAuth_Request* request);
// 1: `reply` holds the reply body to send instead; 0: the normal reply; 2: no reply at all.
typedef int (*CloudsimAuth_Override)(void* context, const CloudsimAuth_Request* request, Buffer* reply);

// One SendNotification as the server read it: version, recipient (16 bytes
// as UUID text), title, body and, in version 2, the count of further texts.
struct CloudsimAuth_Notification {
    uint8_t version = 0;
    char recipient[UUID_TEXT_LENGTH + 1] = {};
    char* title = nullptr; // owned
    char* body = nullptr;  // owned
    uint8_t items = 0;
    uint8_t encrypted = 0; // it came through the encrypted child
};
typedef void (*CloudsimAuth_NotificationObserver)(void* context, const CloudsimAuth_Notification* notification);

struct CloudsimAuth_Record {
    uuid id;
    uint8_t* privateBytes = nullptr; // a serialised private key record as received, or null
    uint32_t privateLength = 0;
    uint8_t* publicBytes = nullptr; // a serialised public key record, or null
    uint32_t publicLength = 0;
};

struct CloudsimAuth {
    wComDevice* authDevice = nullptr;
    wComDevice* veskDevice = nullptr;
    wComSession* authSession = nullptr;
    wComSession* veskSession = nullptr;
    wComKeyTable* keys = nullptr;                // the session layer's key store of this side
    char storage[CloudsimAuth_STORAGE_MAX] = {}; // vesk URL prefix ("http://127.0.0.1:8080/put/")
    LinkedList records;                          // CloudsimAuth_Record, owned
    LinkedList stored;                           // 16-byte digests the storage holds (owned)
    int8_t notificationCode = 0;                 // the code SendNotification answers
    CloudsimAuth_Observer observer = nullptr;
    void* observerContext = nullptr;
    CloudsimAuth_Override override = nullptr;
    void* overrideContext = nullptr;
    LinkedList notifications; // CloudsimAuth_Notification, owned, arrival order
    CloudsimAuth_NotificationObserver onNotification = nullptr;
    void* onNotificationContext = nullptr;
    uint32_t requests = 0; // every request handled
};

// Opens the responder sessions on the parties (either may be null): 0; -1 a
// session cannot be made. The storage prefix may be null (vesk then answers 3).
int CloudsimAuth_Initialize(CloudsimAuth* server, wComDevice* authDevice, wComDevice* veskDevice,
                            wComKeyTable* keys, const char* storage);
void CloudsimAuth_Dispose(CloudsimAuth* server);
// Holds records for an id (either may be null/0): what GetKey serves. 0; -1 no memory.
int CloudsimAuth_PutRecord(CloudsimAuth* server, const uuid* id, const uint8_t* privateBytes,
                           uint32_t privateLength, const uint8_t* publicBytes, uint32_t publicLength);
CloudsimAuth_Record* CloudsimAuth_GetRecord(CloudsimAuth* server, const uuid* id); // null when none
// From now on "req" for this MD5 digest answers status 1. 0; -1 no memory.
int CloudsimAuth_MarkStored(CloudsimAuth* server, const uint8_t digest[16]);
// Reads a SendNotification body into out (texts copied): 0; -1 malformed or
// no memory (out cleared).
int CloudsimAuth_ParseNotification(const uint8_t* body, uint32_t length, CloudsimAuth_Notification* out);
void CloudsimAuth_FreeNotification(CloudsimAuth_Notification* notification); // the texts; the record stays
void CloudsimAuth_ClearNotifications(CloudsimAuth* server);
// The session layer's received hook of both responders (context: the server).
int CloudsimAuth_MessageReceived(void* server, ComMessage* message, uint64_t now);
