// ComMessage: the record every wCom layer passes up and down (link framing,
// network, transport, segmentation, devices, sessions), its name tables, the
// JSON body encoding, four event callback slots, and the two hook records by
// which layers are stacked (ComMessage_FuncOut: the layer above as seen from
// below; ComMessage_FuncIn: the layer below as seen from above).
#pragma once
#include "Libs/Buffer.h"
#include "core/ComValue.h"

#include <cstdint>

typedef struct json_t json_t;
struct ComMessage;

constexpr uint32_t ComMessage_MAX_SIZE = 500; // largest body a link frame carries; JSON texts
                                              // of this many bytes or more are compressed
// Largest uncompressed JSON text a compressed body may declare; larger ones are
// refused before anything is allocated.
constexpr uint32_t ComMessage_JSON_MAX_LENGTH = 4u * 1024 * 1024;
constexpr int ComMessage_EVENT_SLOTS = 4;
constexpr uint32_t ComMessage_METHOD_MAX = 128;    // characters of a method text
constexpr uint32_t ComMessage_AUTOGROW_START = 64; // first size of an auto-grow body

enum ComMessage_Type : uint32_t {
    ComMessage_Type_NONE = 0,
    ComMessage_Type_Service = 1,
    ComMessage_Type_ServiceRequest = 2,
    ComMessage_Type_ServiceResponse = 3,
    ComMessage_Type_ConfirmServiceResponse = 4,
    ComMessage_Type_UnAck = 5,
    ComMessage_Type_Ack = 6,
    ComMessage_Type_ConfirmAck = 7,
    ComMessage_Type_Request = 8,
    ComMessage_Type_Response = 9,
    ComMessage_Type_ConfirmResponse = 10,
    ComMessage_Type_SegmentRequest = 11,
    ComMessage_Type_SegmentResponse = 12,
    ComMessage_Type_ConfirmSegmentResponse = 13,
    ComMessage_Type_COUNT = 14,
};

enum ComMessage_State : uint32_t {
    ComMessage_State_INIT = 0,
    ComMessage_State_ENQUEUED = 1,
    ComMessage_State_WAITING = 2,
    ComMessage_State_DEQUEUED = 3,
    ComMessage_State_SEGMENTED = 4,
    ComMessage_State_TIMEOUT = 5,
    ComMessage_State_REMOVE = 6,
    ComMessage_State_ERROR = 7,
    ComMessage_State_RECEIVED = 8,
    ComMessage_State_COUNT = 9,
};

enum ComMessage_ProtoType : uint32_t {
    ComMessage_ProtoType_NONE = 0,
    ComMessage_ProtoType_WCOM = 1,
    ComMessage_ProtoType_BACNET = 2,
    ComMessage_ProtoType_MODBUS = 3,
    ComMessage_ProtoType_LONWORKS = 4,
    ComMessage_ProtoType_MBUS = 5,
    ComMessage_ProtoType_SHELLY = 6,
    ComMessage_ProtoType_QOVAXE = 7,
    ComMessage_ProtoType_NIMBLE = 8,
    ComMessage_ProtoType_COUNT = 9,
};

enum ComMessage_Content : int32_t {
    ComMessage_Content_RAW = 0,
    ComMessage_Content_STRING = 1,
    ComMessage_Content_JSON = 2,
    ComMessage_Content_COUNT = 3,
};

enum ComMessage_Event : uint32_t {
    ComMessage_Event_SENDING = 0,
    ComMessage_Event_SENT = 1,
    ComMessage_Event_RESENT = 2,
    ComMessage_Event_SEGMENTED = 3,
    ComMessage_Event_REQUESTING = 4,
    ComMessage_Event_TRANSFERING = 5,
    ComMessage_Event_RESPONSE = 6,
    ComMessage_Event_SEGMENTEDRESPONSE = 7,
    ComMessage_Event_CONFIRMED = 8,
    ComMessage_Event_DONE = 9,
    ComMessage_Event_TIMEOUT = 10,
    ComMessage_Event_ERROR = 11,
    ComMessage_Event_REMOVED = 12,
    ComMessage_Event_CHUNK_START = 13,
    ComMessage_Event_CHUNK_NEXT = 14,
    ComMessage_Event_CHUNK_SENT = 15,
    ComMessage_Event_CHUNK_END = 16,
    ComMessage_Event_DECRYPTION_ERROR = 17,
    ComMessage_Event_COUNT = 18,
};

// Name tables, indexed by code; each is followed by a null end marker.
extern const char* const ComMessage_Type_PRI[ComMessage_Type_COUNT + 1];
extern const char* const ComMessage_State_PRI[ComMessage_State_COUNT + 1];
extern const char* const ComMessage_ProtoType_PRI[ComMessage_ProtoType_COUNT + 1];
extern const char* const ComMessage_Content_PRI[ComMessage_Content_COUNT + 1];
extern const char* const ComMessage_Event_PRI[ComMessage_Event_COUNT + 1];
// The table's name for a code, or "UNKNOWN" outside the table.
const char* ComMessage_Type_ToString(uint32_t code);
const char* ComMessage_State_ToString(uint32_t code);
const char* ComMessage_ProtoType_ToString(uint32_t code);
const char* ComMessage_Content_ToString(int32_t code);
const char* ComMessage_Event_ToString(uint32_t code);

// Event callback: non-zero when the event was fully handled (the remaining
// slots are skipped).
typedef int (*ComMessage_EventCallback_t)(void* context, uint32_t event, ComMessage* message, void* object,
                                          void* data);

struct ComMessage_EventSlot {
    void* context = nullptr;
    ComMessage_EventCallback_t callback = nullptr; // null: slot free
};

// Upper-layer hooks. NextMessage: 1 when a message to send was placed in the
// record. MessageReceived: 1 when the message was consumed. Both get the monotonic
// time in ms as their last argument. JSON handler: (context, message, parameters, reply
// out, data), the session layer's result code.
typedef int (*ComMessage_NextMessage_t)(void* context, ComMessage* message, uint64_t now);
typedef int (*ComMessage_MessageReceived_t)(void* context, ComMessage* message, uint64_t now);
typedef int (*ComMessage_JSONHandler_t)(void* context, ComMessage* message, json_t* params, json_t** reply,
                                        void* data);
// Lower-layer hook: the largest body the lower layer accepts.
typedef int (*ComMessage_GetMaxSize_t)(void* context, ComMessage* message);

struct ComMessage_FuncOut {
    void* context = nullptr;
    ComMessage_NextMessage_t next = nullptr; // null: not connected
    ComMessage_MessageReceived_t received = nullptr;
    ComMessage_JSONHandler_t json = nullptr;
};

struct ComMessage_FuncIn {
    void* context = nullptr;
    ComMessage_GetMaxSize_t getMaxSize = nullptr;
};

struct ComMessage_Cryptography {
    uint8_t RSA_Signed = 0;
    uint8_t RSA_Validated = 0;
    uint8_t RSA_Encrypted = 0;
    uint8_t RSA_Decrypted = 0;
    uint8_t AES_Encrypted = 0;
    uint8_t AES_Decrypted = 0;
    // Set by the session layer only when the sender is authenticated: a
    // validated RSA signature on the message or behind its encrypted spawn.
    // Handlers that change state test this, never re-derive it.
    uint8_t Authenticated = 0;
};

struct ComMessage_Segment {
    ComValue id;          // segment transfer id
    uint32_t size = 0;    // total size of the segmented transfer
    uint32_t address = 0; // offset of this segment
};

struct ComMessage {
    uint32_t type = 0;   // ComMessage_Type
    uint32_t state = 0;  // ComMessage_State
    uint32_t proto = 0;  // ComMessage_ProtoType
    int32_t content = 0; // ComMessage_Content: what the body holds
    ComValue id;         // message id
    ComValue src;        // source address
    ComValue dst;        // destination address
    ComValue sequence;   // sequence number
    ComValue network;    // network id
    ComValue function;   // session selector
    ComValue channel;    // session or service selector
    ComValue method;     // method name
    ComMessage_Segment segment;
    Buffer body;
    uint64_t timeout = 0; // ms; response timeout set by the sending device
    uint64_t time = 0;    // monotonic ms when handed to the device for sending
    ComMessage_EventSlot events[ComMessage_EVENT_SLOTS];
    uint8_t highSpeed = 0;
    uint32_t resendLimit = 0;   // set by the sending device
    uint8_t retry = 0;          // resend count
    uint64_t transportTime = 0; // kept by the transport
    uint8_t hops = 0;
    ComMessage_Cryptography cryptography;
    uint8_t sessionData[16] = {}; // filled and read by the session layer
};

// ---- life cycle ----
void ComMessage_Clear(ComMessage* message); // zeroes the record (body storage is not freed)
// Clears, then body size 0: no storage; > 0: owned fixed body of that size;
// < 0: owned auto-grow body starting at 64 bytes. 0, -1 no memory.
int ComMessage_Initialize(ComMessage* message, uint32_t type, int32_t bodySize);
// 0, -1 no memory for the record, -2 initialisation failed (record freed).
int ComMessage_InitializePtr(uint32_t type, int32_t bodySize, ComMessage** out);
void ComMessage_Dispose(ComMessage* message);             // frees the body storage
void ComMessage_DisposePtr(ComMessage** message);         // disposes, frees and clears; null ignored
int ComMessage_Alloc(ComMessage* message, uint32_t size); // owned fixed body: 0, -1 no memory
int ComMessage_Reset(ComMessage* message);                // empties the body
int ComMessage_Free(ComMessage* message);                 // frees the body storage

// ---- copies ----
// Header only: type, proto, content, the nine ComValue fields, segment size and
// address, highSpeed, retry, hops, cryptography, session data. Not state,
// body, timeout, time, resend limit, transport time or event slots.
void ComMessage_Set(ComMessage* target, const ComMessage* source);
// Set, then the target body holds exactly the source's written bytes.
void ComMessage_Copy(ComMessage* target, const ComMessage* source);
int ComMessage_Clone(ComMessage* target, const ComMessage* source); // Buffer_AddBuffer's result
// 0; -1 text longer than 128 characters. An empty (or null) text leaves NONE.
int ComMessage_SetMethodString(ComMessage* message, const char* text);

// ---- body ----
int ComMessage_ReadValue(ComMessage* message, ComValue* value);  // Buffer_ReadComValue
int ComMessage_WriteValue(ComMessage* message, ComValue* value); // Buffer_AddComValue
// Appends the JSON body (any JSON value; null JSON: "{}") and sets the content to JSON: 0;
// -1 serialising failed, -2 the body cannot take it (body left as it was),
// -3 no memory for compression, -4 compression failed.
int ComMessage_SetJSON(ComMessage* message, const json_t* json);
// A new JSON value of any kind from the body (the caller releases it), or
// null (logged); nesting deeper than the parser's 2048 levels does not read.
// The read cursor is left where it was.
json_t* ComMessage_ReadJSON(ComMessage* message);
// Whether these bytes read as a JSON body (plain or compressed), as
// ComMessage_ReadJSON would take them; nothing is logged.
bool ComMessage_IsJSONBody(const uint8_t* bytes, uint32_t length);

// ---- events ----
int ComMessage_SetCallback(ComMessage* message, ComMessage_EventCallback_t callback,
                           void* context); // 0, -1 full
// The first slot with that context: 0 and *out; 1 none.
int ComMessage_GetCallback(ComMessage* message, void* context, ComMessage_EventSlot** out);
int ComMessage_RemoveCallback(ComMessage* message, void* context); // empties every slot with it; 0
// Slots 3 down to 0; the first non-zero result is returned; 0 when none handled it.
int ComMessage_EventCallback(ComMessage* message, uint32_t event, void* object, void* data);

// ---- diagnostics ----
void ComMessage_Print(const char* title, const ComMessage* message); // DBG, tag "ComMessage"
// CRC-32 over the text forms of id, src, dst, network, function, channel and
// method (each with its NUL), chained from ~retry.
uint32_t ComMessage_GetHeaderCRC(const ComMessage* message);

// ---- hooks ----
void ComMessage_FuncOut_Set(ComMessage_FuncOut* hook, void* context, ComMessage_NextMessage_t next,
                            ComMessage_MessageReceived_t received, ComMessage_JSONHandler_t json);
void ComMessage_FuncOut_Clear(ComMessage_FuncOut* hook);
void ComMessage_FuncIn_Set(ComMessage_FuncIn* hook, void* context, ComMessage_GetMaxSize_t getMaxSize);
void ComMessage_FuncIn_Clear(ComMessage_FuncIn* hook);
