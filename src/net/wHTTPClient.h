// wHTTPClient: a small asynchronous HTTP/1.1 client for one host and port.
// Its owner creates it once, sends one GET or POST at a time and learns of
// the request's progress and end through a callback; the response's status,
// headers and body stay in the client until the next request. It runs as its
// own scheduler task, never blocks, and closes the connection after every
// response. Bodies are delimited by Content-Length or by the end of the
// connection; there is no chunked decoding and no redirect.
#pragma once
#include <cstdint>

#include "Libs/LinkedList.h"
#include "Libs/wString.h"
#include "net/SimpleHTTPClient.h"
#include "net/TCPClient.h"
#include "net/TLSClient.h"

struct StateMachineTask;

constexpr int wHTTPClient_STATE_IDLE = 0;
constexpr int wHTTPClient_STATE_CONNECTING = 1;
constexpr int wHTTPClient_STATE_SENDING = 2;
constexpr int wHTTPClient_STATE_RECEIVING_HEADERS = 3;
constexpr int wHTTPClient_STATE_RECEIVING_BODY = 4;
constexpr int wHTTPClient_STATE_RESPONSE = 5;
constexpr int wHTTPClient_STATE_TIMEOUT = 6;
extern const char* const wHTTPClient_State_PRI[7]; // "wHTTPClient_STATE_IDLE" ...

// Callback statuses.
constexpr int wHTTPClient_STATUS_SENT = 0;     // the whole request has been written
constexpr int wHTTPClient_STATUS_PROGRESS = 1; // body bytes have arrived (progress updated)
constexpr int wHTTPClient_STATUS_RESPONSE = 2; // complete: status code, headers and body readable
constexpr int wHTTPClient_STATUS_TIMEOUT = 3;  // the connection failed, or no progress until the deadline

constexpr int wHTTPClient_METHOD_GET = 0;
constexpr int wHTTPClient_METHOD_POST = 1;

constexpr uint32_t wHTTPClient_TIMEOUT_DEFAULT_S = 10; // a GET with timeout 0
constexpr uint32_t wHTTPClient_HEAD_MAX = 16384;       // a longer response head fails the request
constexpr uint32_t wHTTPClient_BODY_MAX = 4u << 20;    // default limit of a body kept in memory
constexpr uint32_t wHTTPClient_HEAD_READ = 2048;       // bytes read per step while reading the head
constexpr uint32_t wHTTPClient_BODY_READ = 2047;       // bytes read per step of the body
constexpr int wHTTPClient_STATUS_CODE_UNPARSED = -100;
constexpr const char wHTTPClient_USER_AGENT[] = "OrmuCore wHTTPClient";

struct wHTTPClient;
// Called as callback(client, status, user); for statuses 2 and 3 a result of
// 1 asks for the client's disposal (at its next step).
typedef int (*wHTTPClient_Callback)(wHTTPClient* client, int status, void* user);

struct wHTTPClient_Header {
    wString name;
    wString value;
};

struct wHTTPClient {
    wString host; // without scheme and port
    uint16_t port = 0;
    uint8_t https = 0;        // the host was given as an https URL
    TCPClient* tcp = nullptr; // the plain transport, made for host and port
    SimpleHTTPClient_Transport
        transport;   // the current request's transport (TCP, or a TLS session of its own)
    uint8_t tls = 0; // the current request runs over TLS
    char caBundle[TLSCLIENT_CA_PATH_SIZE] = {}; // empty: TLSClient_DefaultCABundle()
    StateMachineTask* task = nullptr;           // "wHTTPClient", runs wHTTPClient_Work
    int state = wHTTPClient_STATE_IDLE;
    int method = wHTTPClient_METHOD_GET;
    LinkedList requestHeaders; // wHTTPClient_Header*, sent with every request in this order
    wString request;           // the request being sent
    uint32_t sendPosition = 0;
    uint32_t left = 0;            // request bytes not yet written
    uint32_t deadline = 0;        // monotonic seconds
    uint32_t timeout = 0;         // seconds of inactivity allowed
    int statusCode = 0;           // -100 unparsable, 0 before a status line
    uint32_t contentLength = 0;   // 0 when missing
    uint8_t hasContentLength = 0; // the response gave one (else the body ends with the connection)
    LinkedList responseHeaders;   // wHTTPClient_Header*
    wString body;                 // the bytes after the head (the whole head while it is read)
    float progress = 0;           // body bytes / content length
    wHTTPClient_Callback callback = nullptr;
    void* user = nullptr;
    uint8_t disposeRequested = 0;
    uint32_t maxBody = wHTTPClient_BODY_MAX; // a longer body fails the request
};

// 0 and the new client (request headers Host, User-Agent, Connection: close);
// -1 no memory for the client, -2 the TCP client cannot be made (also for a
// host text with spaces, control characters, '/' or '@'), -3 a text,
// -4 a header, -5 the task. The host may be written "https://host" (TLS,
// port 0 meaning 443) or "http://host" (port 0 meaning 80).
int wHTTPClient_Initialize(const char* host, uint16_t port, wHTTPClient** out);
// 1 a request is under way (nothing changes); 0 prepared (CONNECTING); -2
// a path that is empty or holds spaces or control characters. A GET never
// carries a "Content-Length" request header; timeout 0 is 10 s. The request
// runs over TLS when the host was given as https or an "Authorization"
// header is set.
int wHTTPClient_GET(wHTTPClient* client, const char* path, wHTTPClient_Callback callback, uint32_t timeout,
                    void* user);
// As GET; -1 when its "Content-Length" header cannot be set. The timeout is used as given.
int wHTTPClient_POST(wHTTPClient* client, const char* path, const char* body, wHTTPClient_Callback callback,
                     uint32_t timeout, void* user);
// Replaces the value of the request header of that name (exact) or appends
// it; 0; -1 no memory; -2 an empty name, a ':' in the name, or CR/LF in
// either (which would let the text add headers of its own).
int wHTTPClient_SetHeader(wHTTPClient* client, const char* name, const char* value, wHTTPClient_Header** out);
int wHTTPClient_GetHeader(wHTTPClient* client, const char* name, wHTTPClient_Header** out); // 0 found, 1 none
void wHTTPClient_RemoveHeader(wHTTPClient* client, wHTTPClient_Header* header);
void wHTTPClient_ClearHeaders(wHTTPClient* client);
// "Authorization: Basic base64(user:password)", replacing an existing one;
// from then on requests run over TLS. 0; -1 no memory; -2 credentials too long.
int wHTTPClient_SetAuthorization(wHTTPClient* client, const char* user, const char* password);
// The CA file for TLS requests (at most 255 characters kept).
void wHTTPClient_SetCABundle(wHTTPClient* client, const char* path);
// The value of a response header (name without regard to case), or null.
const char* wHTTPClient_GetResponseHeader(const wHTTPClient* client, const char* name);
// Cuts the line at its first ':' and skips the spaces after it. 0; -1 no ':'.
int wHTTPClient_ParseHeader(char* line, char** name, char** value);
// Asks for disposal: the task frees the client at its next step. The owner
// must not touch it afterwards.
void wHTTPClient_Dispose(wHTTPClient* client);

// Internal operations (the task step and the final release).
void wHTTPClient_Work(StateMachineTask* task, uint64_t now);
void wHTTPClient_Internal_Dispose(wHTTPClient* client);
