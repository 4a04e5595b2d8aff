// SimpleHTTPClient: one-shot HTTP/1.1 requests over TCP or TLS (by URL
// scheme), each with its own scheduler task: GET and POST into memory,
// DOWNLOAD to a file with an optional MD5 check, UPLOAD (POST) and PUT of a
// file. The callback hears of progress, then exactly once of success or
// failure; after that the client frees itself.
#pragma once
#include <cstdint>
#include <cstdio>

#include "Libs/Buffer.h"
#include "Libs/md5.h"
#include "net/yuarel.h"

struct StateMachineTask;
struct SimpleHTTPClient;

constexpr uint32_t SIMPLEHTTPCLIENT_URL_SIZE = 1024;
constexpr uint32_t SIMPLEHTTPCLIENT_PATH_SIZE = 1024;
constexpr uint32_t SIMPLEHTTPCLIENT_CRED_SIZE = 64;
constexpr int SIMPLEHTTPCLIENT_HEADERS = 32;
constexpr uint64_t SIMPLEHTTPCLIENT_TIMEOUT_DEFAULT = 10000; // ms
constexpr uint32_t SIMPLEHTTPCLIENT_HEAD_STEP = 64;          // bytes of the head read per step
constexpr uint32_t SIMPLEHTTPCLIENT_BODY_STEP = 10240;       // body and upload bytes per step
constexpr uint32_t SIMPLEHTTPCLIENT_HEAD_MAX = 16384;        // a longer response head fails (code 7)
constexpr uint32_t SIMPLEHTTPCLIENT_MEMORY_MAX = 8u << 20;   // default cap of a body kept in memory
constexpr uint32_t SIMPLEHTTPCLIENT_INTERIM_MAX = 8;         // 1xx heads skipped before the final one
constexpr uint32_t SIMPLEHTTPCLIENT_CHUNK_LINE_MAX = 1024;   // a chunk-size line without CR LF by then fails
constexpr int64_t SIMPLEHTTPCLIENT_WRITEBACK_STEP = 1 << 20; // write-back of a download starts per MiB
constexpr char SIMPLEHTTPCLIENT_PART_SUFFIX[] = ".part";     // downloads are written here first

enum SimpleHTTPClient_Event : int {
    SimpleHTTPClient_Event_Done = 0,
    SimpleHTTPClient_Event_Error = 1,
    SimpleHTTPClient_Event_Progress = 2,
};

// Own result codes (the other results are HTTP statuses).
enum SimpleHTTPClient_Code : int {
    SIMPLEHTTPCLIENT_TIMEOUT = 1,
    SIMPLEHTTPCLIENT_CONNECT_FAILED = 2,
    SIMPLEHTTPCLIENT_WRITE_FAILED = 3,
    SIMPLEHTTPCLIENT_READ_FAILED = 4,
    SIMPLEHTTPCLIENT_OUT_OF_MEMORY = 5,
    SIMPLEHTTPCLIENT_INVALID_CODE = 6,
    SIMPLEHTTPCLIENT_INVALID_HEADER = 7,
    SIMPLEHTTPCLIENT_INVALID_CONTENT_TYPE = 9,
    SIMPLEHTTPCLIENT_INVALID_JSON = 10,
    SIMPLEHTTPCLIENT_SAVE_FAILED = 11,
    SIMPLEHTTPCLIENT_LOCAL_FILE_NOT_EXISTS = 12,
};

// Task states.
enum SimpleHTTPClient_State : int {
    SIMPLEHTTPCLIENT_STATE_START = 0,
    SIMPLEHTTPCLIENT_STATE_QUEUE = 1,
    SIMPLEHTTPCLIENT_STATE_CONNECT = 2,
    SIMPLEHTTPCLIENT_STATE_CONNECTED = 3,
    SIMPLEHTTPCLIENT_STATE_SEND = 4,
    SIMPLEHTTPCLIENT_STATE_READ_HEAD = 5,
    SIMPLEHTTPCLIENT_STATE_PARSE_HEAD = 6,
    SIMPLEHTTPCLIENT_STATE_OPEN_FILE = 7,
    SIMPLEHTTPCLIENT_STATE_BODY = 8,
    SIMPLEHTTPCLIENT_STATE_CHUNKED = 9,
    SIMPLEHTTPCLIENT_STATE_VERIFY = 10,
    SIMPLEHTTPCLIENT_STATE_DONE = 11,
    SIMPLEHTTPCLIENT_STATE_ERROR = 12,
    SIMPLEHTTPCLIENT_STATE_DISPOSE = 13,
    SIMPLEHTTPCLIENT_STATE_AUTH_RETRY = 14,
    SIMPLEHTTPCLIENT_STATE_COUNT = 15,
};
const char* SimpleHTTPClient_StateName(int state); // "Start" ... "AuthRetry", "?"

typedef void (*SimpleHTTPClient_Callback)(void* user, int event, SimpleHTTPClient* client);

struct SimpleHTTPClient_Header {
    char* name = nullptr; // null: free slot
    char* value = nullptr;
};

// The request record: zeroed by the caller, then filled; the entry points
// copy what they need. Header strings belong to the record's owner
// (SimpleHTTPClient_Config_Dispose frees them).
struct SimpleHTTPClient_Config {
    char url[SIMPLEHTTPCLIENT_URL_SIZE] = {};
    void* user = nullptr;
    SimpleHTTPClient_Callback callback = nullptr;
    uint64_t timeout = 0;                       // ms of no byte moved; 0: 10000 for GET, DOWNLOAD and POST
    char file[SIMPLEHTTPCLIENT_PATH_SIZE] = {}; // DOWNLOAD writes the body here
    uint8_t md5[MD5_DIGEST_SIZE] = {};          // expected digest of a download; all zero: no check
    SimpleHTTPClient_Header headers[SIMPLEHTTPCLIENT_HEADERS];
    int authMode = 0; // 0 none, 1 Basic with the request, 2 Digest on a 401, 3 as the 401 asks
    char username[SIMPLEHTTPCLIENT_CRED_SIZE] = {};
    char password[SIMPLEHTTPCLIENT_CRED_SIZE] = {};
    uint64_t maxBody = 0; // largest body accepted; 0: 8 MiB in memory, no limit for a download to a file
    // Receives the running client when a GET starts (result 0). The handle
    // stays valid until the callback has been called with Done or Error, or
    // until SimpleHTTPClient_Cancel; an owner that can go first keeps it.
    SimpleHTTPClient** handle = nullptr;
};

// The transport behind a request (TCP or TLS), held through its operations.
struct SimpleHTTPClient_Transport {
    void* client = nullptr;
    int (*Connect)(void* client) = nullptr;                                // 0 ok, 2 in progress, 3 failed
    int (*Read)(void* client, void* buffer, uint32_t size) = nullptr;      // bytes, 0 nothing now, < 0 failed
    int (*Write)(void* client, const void* data, uint32_t size) = nullptr; // bytes, 0 nothing now, < 0 failed
    int (*Disconnect)(void* client) = nullptr;                             // never called by the client
    void (*DisposePtr)(void** client) = nullptr;                           // ends the connection, frees
    int (*PeerClosed)(void* client) = nullptr; // 0 open, 1 ended cleanly, 2 ended without a clean close
};

struct SimpleHTTPClient {
    yuarel url; // with its owned copy of the URL text
    SimpleHTTPClient_Transport transport;
    int mode = 0; // 0 GET and DOWNLOAD, 1 POST, UPLOAD and PUT
    SimpleHTTPClient_Callback callback = nullptr;
    void* user = nullptr;
    uint64_t lastActivity = 0; // monotonic ms of the last byte moved (creation until then)
    uint64_t timeout = SIMPLEHTTPCLIENT_TIMEOUT_DEFAULT;
    char* filePath = nullptr; // owned: download target or upload source
    char* partPath = nullptr; // owned: filePath + ".part" while downloading
    char* protocol = nullptr; // into the response head ("HTTP/1.1")
    char* reason = nullptr;   // into the response head ("Not Found")
    int resultCode = 0;       // 0 running; own code 1..12; or the final HTTP status
    int httpStatus = 0;
    int authMode = 0;
    uint8_t retried = 0;      // the one 401 retry has been made
    uint8_t notifying = 0;    // inside a call of the callback
    char* username = nullptr; // owned (GET with credentials only)
    char* password = nullptr;
    int state = SIMPLEHTTPCLIENT_STATE_START;
    StateMachineTask* task = nullptr;
    uint8_t md5[MD5_DIGEST_SIZE] = {};
    SimpleHTTPClient_Header responseHeaders[SIMPLEHTTPCLIENT_HEADERS]; // names lower-cased, into the head
    int64_t requestHeadLength = 0; // request bytes queued when sending began; 0 once all are sent
    int64_t bytesMoved = 0;        // body bytes sent, then (from the head on) body bytes received
    int64_t contentLength = 0;     // request body size while sending, then the response's length
    Buffer request;
    Buffer response;
    uint8_t chunked = 0;
    int chunkState = 0; // 0 size line, 1 data, 2 line end after data
    uint32_t chunkSize = 0;
    uint32_t chunkDone = 0;
    Buffer chunk;         // raw chunked bytes not yet decoded; made at the first chunked step
    FILE* file = nullptr; // the open upload source or download part file
    // framing of the response body
    uint8_t hasLength = 0;      // the response gave a Content-Length
    uint8_t untilClose = 0;     // no length and not chunked: the body ends when the peer closes
    uint8_t anySent = 0;        // a byte of the request went out on this connection
    uint8_t checkDigest = 0;    // an expected MD5 is set for the download
    uint8_t interim = 0;        // 1xx heads skipped so far
    uint32_t headSearch = 0;    // where the search for the blank line resumes
    uint32_t headEnd = 0;       // offset of the first body byte in the response buffer
    uint64_t maxBody = 0;       // the caller's cap (0 as in the record)
    int64_t uploadLeft = 0;     // bytes of the upload file still to send
    uint8_t partOpen = 0;       // the part file exists and is not yet renamed into place
    uint8_t* scratch = nullptr; // owned: one body step read for a download to a file
    int64_t fileWritten = 0;    // bytes written to the part file
    int64_t fileStarted = 0;    // of them, bytes whose write-back has been started
    MD5_Context digest;         // running MD5 of the download
};

// ---- entry points: 0 queued (the callback reports), negative refused (no callback) ----
// -1 the client could not be made (URL, transport, memory); -2 the request text could not be built.
int SimpleHTTPClient_GET(const SimpleHTTPClient_Config* config);
int SimpleHTTPClient_DOWNLOAD(const SimpleHTTPClient_Config* config);
// body: text of `length` characters (cut at its terminator); -3 the body cannot be added.
int SimpleHTTPClient_POST(const SimpleHTTPClient_Config* config, const char* body, int length);
// A file that cannot be opened still returns 0; Error 4 follows at the first step.
int SimpleHTTPClient_UPLOAD(const char* url, const char* path, uint64_t timeoutMs,
                            SimpleHTTPClient_Callback callback, void* user);
int SimpleHTTPClient_PUT(const char* url, const char* path, uint64_t timeoutMs,
                         SimpleHTTPClient_Callback callback, void* user);
// Ends a running request without a word: the callback is never called again,
// the connection is closed and the client freed (at once, or, when called
// from inside its own callback, as soon as that returns). Nothing for null.
void SimpleHTTPClient_Cancel(SimpleHTTPClient* client);
// Owned copies in the first free slot: 0; -1 no memory (nothing kept); -2 all
// 32 slots used; -3 an empty name, or CR, LF or another control character in
// the name or value.
int SimpleHTTPClient_Config_AddHeader(SimpleHTTPClient_Config* config, const char* name, const char* value);
void SimpleHTTPClient_Config_Dispose(SimpleHTTPClient_Config* config); // frees the header strings

// ---- for callbacks ----
int SimpleHTTPClient_GetCode(const SimpleHTTPClient* client);
const char* SimpleHTTPClient_GetErrorString(const SimpleHTTPClient* client); // "Unknown error" when none
// The first response header of that name (any case; cut at 63), or null.
const char* SimpleHTTPClient_GetHeader(const SimpleHTTPClient* client, const char* name);
// The body received into memory as terminated text ("" for a download to a file).
inline const char* SimpleHTTPClient_GetResponse(const SimpleHTTPClient* client) {
    return client->response.readPtr ? reinterpret_cast<const char*>(client->response.readPtr) : "";
}

// ---- tables ----
struct SimpleHTTPClient_ErrorString {
    int code;
    const char* text;
};
constexpr int SIMPLEHTTPCLIENT_ERROR_STRINGS = 73;
constexpr int SIMPLEHTTPCLIENT_STATUS_CODES = 62;
extern const SimpleHTTPClient_ErrorString g_SimpleHTTPClient_ErrorStrings[SIMPLEHTTPCLIENT_ERROR_STRINGS];
extern const int SimpleHTTPClient_HTTPStatusCodes[SIMPLEHTTPCLIENT_STATUS_CODES];

// ---- internal operations (tests drive them) ----
SimpleHTTPClient* SimpleHTTPClient_Initiate(int mode, const char* url); // null on failure (logged)
struct TCPClient;
struct TLSClient;
// The transport operations over a TCP or a TLS client; the small HTTP client
// uses them too.
SimpleHTTPClient_Transport SimpleHTTPClient_TCPTransport(TCPClient* client);
SimpleHTTPClient_Transport SimpleHTTPClient_TLSTransport(TLSClient* client);
int SimpleHTTPClient_SetupTransport(SimpleHTTPClient* client);          // 0; -1 TCP, -2 TLS set-up failed
// For harnesses and tests only (no setting reaches it): while a port is set,
// every request made from then on connects over plain TCP to 127.0.0.1 at
// that port, whatever its URL's scheme, host and port (the request text still
// names the URL's host and path), so one loopback stand-in answers every
// transfer. 0 (the start): requests go where their URLs say.
void SimpleHTTPClient_SetLoopbackPeer(uint16_t port);
void SimpleHTTPClient_TaskFunc(StateMachineTask* task, uint64_t now);
bool SimpleHTTPClient_ShouldRetryAuth(const SimpleHTTPClient* client);
bool SimpleHTTPClient_HTTPStatusValidateCode(int code);
void SimpleHTTPClient_Dispose(SimpleHTTPClient* client);
void TCPClient_Interface_DisposePtr(void** client);
void TLSClient_Interface_DisposePtr(void** client);
