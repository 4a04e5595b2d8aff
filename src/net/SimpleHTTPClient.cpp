// SimpleHTTPClient: every one-shot HTTP/1.1 request of the system (version
// lists, program and firmware downloads, key files, file transfers, web
// services). Each request is one record that owns itself from its entry
// point to its own disposal, with its transport, its buffers and its task
// "SimpleHTTPClient/<url>", whose step does one bounded action of the state
// machine: 64 head bytes or 10240 body bytes per step.
//
// What the peer sends is outside input: the head and bodies kept in memory
// are capped, the body is framed by its length, by chunks or by the end of
// the stream (never cut short and reported done), and a download reaches its
// target only through "<target>.part" after a 2xx status and a passed digest.
#include "net/SimpleHTTPClient.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <new>

#include "Libs/File.h"
#include "Libs/FolderPath.h"
#include "Libs/strlib.h"
#include "core/NLog.h"
#include "core/StateMachineWorker.h"
#include "core/WAllocator.h"
#include "core/portability.h"
#include "net/SimpleHTTPAuth.h"
#include "net/TCPClient.h"
#include "net/TLSClient.h"

static const char LOG_TAG[] = "SimpleHTTPClient";

// ---- tables ---------------------------------------------------------------

// clang-format off
#define SIMPLEHTTPCLIENT_STATUS_LIST(X)                                                                      \
    X(100, "Continue")                                                                                       \
    X(101, "Switching Protocols") X(102, "Processing") X(103, "Early Hints") X(200, "OK") X(201, "Created")  \
    X(202, "Accepted") X(203, "Non-Authoritative Information") X(204, "No Content") X(205, "Reset Content")  \
    X(206, "Partial Content") X(207, "Multi-Status") X(208, "Already Reported") X(226, "IM Used")            \
    X(300, "Multiple Choices") X(301, "Moved Permanently") X(302, "Found") X(303, "See Other")               \
    X(304, "Not Modified") X(305, "Use Proxy") X(307, "Temporary Redirect") X(308, "Permanent Redirect")     \
    X(400, "Bad Request") X(401, "Unauthorized") X(402, "Payment Required") X(403, "Forbidden")              \
    X(404, "Not Found") X(405, "Method Not Allowed") X(406, "Not Acceptable")                                \
    X(407, "Proxy Authentication Required") X(408, "Request Timeout") X(409, "Conflict") X(410, "Gone")      \
    X(411, "Length Required") X(412, "Precondition Failed") X(413, "Payload Too Large")                      \
    X(414, "URI Too Long") X(415, "Unsupported Media Type") X(416, "Range Not Satisfiable")                  \
    X(417, "Expectation Failed") X(418, "I'm a teapot") X(421, "Misdirected Request")                        \
    X(422, "Unprocessable Entity") X(423, "Locked") X(424, "Failed Dependency") X(425, "Too Early")          \
    X(426, "Upgrade Required") X(428, "Precondition Required") X(429, "Too Many Requests")                   \
    X(431, "Request Header Fields Too Large") X(451, "Unavailable For Legal Reasons")                        \
    X(500, "Internal Server Error") X(501, "Not Implemented") X(502, "Bad Gateway")                          \
    X(503, "Service Unavailable") X(504, "Gateway Timeout") X(505, "HTTP Version Not Supported")             \
    X(506, "Variant Also Negotiates") X(507, "Insufficient Storage") X(508, "Loop Detected")                 \
    X(510, "Not Extended") X(511, "Network Authentication Required")
// clang-format on

#define SIMPLEHTTPCLIENT_ENTRY(code, text) {code, text},
// The status list is expanded through these macros into the text table, the public code table and
// the private one, so a status added to the list reaches all three.
#define SIMPLEHTTPCLIENT_CODE(code, text) code,

// The client's own codes and the HTTP statuses share one table because resultCode can hold either;
// GetErrorString searches it by code.
const SimpleHTTPClient_ErrorString g_SimpleHTTPClient_ErrorStrings[SIMPLEHTTPCLIENT_ERROR_STRINGS] = {
    {SIMPLEHTTPCLIENT_TIMEOUT, "Timeout"},
    {SIMPLEHTTPCLIENT_CONNECT_FAILED, "Connection failed"},
    {SIMPLEHTTPCLIENT_WRITE_FAILED, "Write failed"},
    {SIMPLEHTTPCLIENT_READ_FAILED, "Read failed"},
    {SIMPLEHTTPCLIENT_OUT_OF_MEMORY, "Out of memory"},
    {SIMPLEHTTPCLIENT_INVALID_CODE, "Invalid code"},
    {SIMPLEHTTPCLIENT_INVALID_HEADER, "Invalid header"},
    {SIMPLEHTTPCLIENT_INVALID_CONTENT_TYPE, "Invalid content type"},
    {SIMPLEHTTPCLIENT_INVALID_JSON, "Invalid JSON"},
    {SIMPLEHTTPCLIENT_SAVE_FAILED, "Failed on save"},
    {SIMPLEHTTPCLIENT_LOCAL_FILE_NOT_EXISTS, "Local file not exists"},
    SIMPLEHTTPCLIENT_STATUS_LIST(SIMPLEHTTPCLIENT_ENTRY)};

const int SimpleHTTPClient_HTTPStatusCodes[SIMPLEHTTPCLIENT_STATUS_CODES] = {
    SIMPLEHTTPCLIENT_STATUS_LIST(SIMPLEHTTPCLIENT_CODE)};

namespace {
// A private constexpr copy, which lets the compiler count the list and lets the status check
// search it.
constexpr int kStatusList[] = {SIMPLEHTTPCLIENT_STATUS_LIST(SIMPLEHTTPCLIENT_CODE)};
static_assert(std::size(kStatusList) == SIMPLEHTTPCLIENT_STATUS_CODES);
// The 11 are the client's own codes at the head of the error table. A new code of that kind needs
// this number and the table size raised together.
static_assert(SIMPLEHTTPCLIENT_STATUS_CODES + 11 == SIMPLEHTTPCLIENT_ERROR_STRINGS);

// Indexed by the state's number, so the order must follow the state constants. The assertion below
// checks the count, not the order.
constexpr const char* kStateNames[] = {"Start",    "Queue",     "Connect",  "Connected", "Send",
                                       "ReadHead", "ParseHead", "OpenFile", "Body",      "Chunked",
                                       "Verify",   "Done",      "Error",    "Dispose",   "AuthRetry"};
static_assert(std::size(kStateNames) == SIMPLEHTTPCLIENT_STATE_COUNT);

// Used for downloads to a file when the caller set no limit; any Content-Length that parses is
// below it.
constexpr uint64_t kNoLimit = UINT64_MAX;
constexpr uint64_t kMemoryHardMax = 1u << 30; // a body in memory never passes this, whatever the caller asks
constexpr int kHostMax = 255;
} // namespace

const char* SimpleHTTPClient_StateName(int state) {
    return state >= 0 && state < SIMPLEHTTPCLIENT_STATE_COUNT ? kStateNames[state] : "?";
}

// This list decides which responses are accepted at all: 299 lies in the 2xx range but is not
// listed, so such a response fails with INVALID_CODE.
bool SimpleHTTPClient_HTTPStatusValidateCode(int code) {
    return std::find(std::begin(kStatusList), std::end(kStatusList), code) != std::end(kStatusList);
}

// ---- small helpers ----------------------------------------------------------

namespace {

// Only records the new state; the work belonging to it is done at the task's next step, or later
// in the same step when the time-out check made the change.
void SetState(SimpleHTTPClient* c, int state) {
    if (c->state == state) return;
    LOG_DBG("-> %s", SimpleHTTPClient_StateName(state));
    c->state = state;
}

// Calls the callback, if any, marked as inside it (see SimpleHTTPClient_Cancel).
void Notify(SimpleHTTPClient* c, int event) {
    if (!c->callback) return;
    // While this mark is set, SimpleHTTPClient_Cancel does not free the client, so c is still
    // valid when the callback returns and the mark can be cleared. Code after a Notify must not
    // set another state, or it would undo a cancel made inside the callback.
    c->notifying = 1;
    c->callback(c->user, event, c);
    c->notifying = 0;
}

// Neither cleans up nor calls back: the ERROR state does both in one place. Callers return right
// after it, so that no later line replaces the state or the code.
void Fail(SimpleHTTPClient* c, int code) {
    c->resultCode = code;
    SetState(c, SIMPLEHTTPCLIENT_STATE_ERROR);
}

bool Is2xx(int status) {
    return status >= 200 && status <= 299;
}

// A null scheme is neither https nor http, and case does not matter: "HTTPS" selects TLS as well.
bool IsHttps(const char* scheme) {
    return scheme && strcasecmp(scheme, "https") == 0;
}
bool IsHttp(const char* scheme) {
    return scheme && strcasecmp(scheme, "http") == 0;
}

// The URL as it may appear in a log line or a task name.
struct Shown {
    char text[SIMPLEHTTPCLIENT_URL_SIZE];
    explicit Shown(const char* url) { yuarel_redact(url, text, sizeof text); }
};

// An owned copy of at most max characters, or null.
char* CopyText(const char* text, size_t max) {
    if (!text) return nullptr;
    // strnlen stops at max, so the source needs no terminator within that length; a longer text is
    // cut without an error.
    size_t n = strnlen(text, max);
    char* copy = static_cast<char*>(WAllocator_Alloc(static_cast<uint32_t>(n + 1)));
    if (!copy) return nullptr;
    memcpy(copy, text, n);
    copy[n] = 0;
    return copy;
}

void FreeSecret(char** text) {
    if (!*text) return;
    // Wiped before the memory goes back to the allocator. explicit_bzero is used because a plain
    // memset just before a free may be optimized away.
    explicit_bzero(*text, strlen(*text));
    WAllocator_Free(*text);
    *text = nullptr;
}

// Room for n more bytes and a terminator, growing by doubling so that a body
// received in steps is copied O(log n) times, not once per step.
int Reserve(Buffer* b, uint64_t n) {
    // The sum is made in 64 bits so that it cannot wrap. With size 1000, length 990 and n 64, need
    // is 1055 and the buffer grows to 2000; with size 32, length 32 and n 64, doubling gives 64
    // and the needed 97 is taken instead.
    uint64_t need = uint64_t(b->length) + n + 1;
    if (need > UINT32_MAX) return -1;
    if (need <= b->size) return 0;
    uint64_t target = std::max<uint64_t>(need, uint64_t(b->size) * 2);
    // Near the 32-bit limit doubling would overshoot, so the exact need is requested instead of
    // failing.
    if (target > UINT32_MAX) target = need;
    return Buffer_ExpandTo(b, static_cast<uint32_t>(target));
}

// Removes the part file. Not File_Remove: it keeps every file named after
// the authentication server's key, and a failed download of that key must
// not leave its part behind.
void RemovePart(SimpleHTTPClient* c) {
    // partOpen is set after this request has opened the part file and cleared once it is renamed
    // or removed. Without the flag, disposing a request that never reached OpenFile could delete a
    // file it did not create.
    if (!c->partOpen) return;
    const char* full = Folder_GetFullPath(c->partPath);
    if (full && unlink(full) != 0 && errno != ENOENT) LOG_ERR("SimpleHTTPClient: Failed to remove %s", full);
    c->partOpen = 0;
}

void ClearResponseHeaders(SimpleHTTPClient* c) {
    for (auto& h : c->responseHeaders)
        h = {};
}

// The protocol, reason and header pointers point into the response head;
// when the response buffer moves they move with it.
void Rebase(SimpleHTTPClient* c, const uint8_t* old) {
    // The old block may already be freed, so only the numeric distance from its start is used: a
    // pointer 17 bytes into the old buffer ends 17 bytes into the new one. Null pointers stay
    // null.
    auto move = [&](char*& p) {
        if (p)
            p = reinterpret_cast<char*>(c->response.data) +
                (reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(old));
    };
    move(c->protocol);
    move(c->reason);
    for (auto& h : c->responseHeaders) {
        move(h.name);
        move(h.value);
    }
}

// Reserve for the response buffer, which keeps the head pointers valid.
int ReserveResponse(SimpleHTTPClient* c, uint64_t n) {
    // The old address has to be taken before Reserve, which may move the data. Growing the
    // response buffer in another way would leave the protocol, reason and header pointers aimed at
    // the old block.
    const uint8_t* old = c->response.data;
    int rc = Reserve(&c->response, n);
    if (rc == 0 && old && c->response.data != old) Rebase(c, old);
    return rc;
}

// Keeps a zero byte behind the written bytes (not counted), so that the body
// is a terminated text at any moment a callback reads it.
bool TerminateResponse(SimpleHTTPClient* c) {
    // A reservation of 0 still makes room for the terminator, since Reserve counts one byte more
    // than asked.
    if (ReserveResponse(c, 0) != 0) return false;
    c->response.data[c->response.length] = 0;
    return true;
}

// The slash comes from the format, so url.path is used without one: path "a/b" with query "x=1"
// gives "GET /a/b?x=1 HTTP/1.1", and a missing path gives "/".
int AddRequestLine(Buffer* b, const char* method, const yuarel& url) {
    return Buffer_Addsprintf(b, "%s /%s%s%s HTTP/1.1\r\n", method, url.path ? url.path : "",
                             url.query ? "?" : "", url.query ? url.query : "") < 0
               ? -1
               : 0;
}

// CR and LF are the important cases: inside a name or value they would end the line and start
// another header. Tab is allowed, and reading through unsigned char lets bytes from 0x80 up pass.
bool HasControl(const char* text) {
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; p++)
        if ((*p < 0x20 && *p != '\t') || *p == 0x7F) return true;
    return false;
}

// ---- transports ----

int TcpConnect(void* c) {
    // These small functions give both client types the same void-pointer signatures, so the state
    // machine calls either one through the transport record.
    return TCPClient_Connect(static_cast<TCPClient*>(c));
}
int TcpRead(void* c, void* b, uint32_t n) {
    return TCPClient_Read(static_cast<TCPClient*>(c), b, n);
}
int TcpWrite(void* c, const void* d, uint32_t n) {
    return TCPClient_Write(static_cast<TCPClient*>(c), d, n);
}
int TcpDisconnect(void* c) {
    return TCPClient_Disconnect(static_cast<TCPClient*>(c));
}
int TcpPeerClosed(void* c) {
    return TCPClient_PeerClosed(static_cast<TCPClient*>(c)) ? 1 : 0;
}

int TlsConnect(void* c) {
    return TLSClient_Connect(static_cast<TLSClient*>(c));
}
int TlsRead(void* c, void* b, uint32_t n) {
    return TLSClient_Read(static_cast<TLSClient*>(c), b, n);
}
int TlsWrite(void* c, const void* d, uint32_t n) {
    return TLSClient_Write(static_cast<TLSClient*>(c), d, n);
}
int TlsDisconnect(void* c) {
    return TLSClient_Disconnect(static_cast<TLSClient*>(c));
}
// Tells an orderly end (1) from a stream cut off without the TLS close message (2); 0 means still
// open. Body needs the difference, because a body framed by the end of the stream may only count
// as complete after 1.
int TlsPeerClosed(void* c) {
    switch (TLSClient_PeerClosed(static_cast<TLSClient*>(c))) {
    case TLSCLIENT_PEER_CLOSE_NOTIFY:
        return 1;
    case TLSCLIENT_PEER_TRUNCATED:
        return 2;
    default:
        return 0;
    }
}

// Asked after a read returned 0, which by itself may just mean that no data is there yet. A
// transport without this function counts as open, and the time-out then ends the wait.
int PeerClosed(SimpleHTTPClient* c) {
    return c->transport.PeerClosed ? c->transport.PeerClosed(c->transport.client) : 0;
}

} // namespace

// The values are positional and must follow the field order of the transport record. The record
// also carries the function that disposes the client, so SimpleHTTPClient_Dispose need not know
// its type.
SimpleHTTPClient_Transport SimpleHTTPClient_TCPTransport(TCPClient* client) {
    return {client, TcpConnect, TcpRead, TcpWrite, TcpDisconnect, TCPClient_Interface_DisposePtr, TcpPeerClosed};
}

SimpleHTTPClient_Transport SimpleHTTPClient_TLSTransport(TLSClient* client) {
    return {client, TlsConnect, TlsRead, TlsWrite, TlsDisconnect, TLSClient_Interface_DisposePtr, TlsPeerClosed};
}

// The typed local is needed because the dispose function takes a TCPClient**, and a void** cannot
// simply be treated as one. The caller's pointer is cleared, which makes Dispose skip it later.
void TCPClient_Interface_DisposePtr(void** client) {
    auto* tcp = static_cast<TCPClient*>(*client);
    TCPClient_DisposePtr(&tcp);
    *client = nullptr;
}

void TLSClient_Interface_DisposePtr(void** client) {
    auto* tls = static_cast<TLSClient*>(*client);
    TLSClient_DisposePtr(&tls);
    *client = nullptr;
}

static uint16_t s_loopbackPeer = 0; // SimpleHTTPClient_SetLoopbackPeer

void SimpleHTTPClient_SetLoopbackPeer(uint16_t port) {
    s_loopbackPeer = port;
}

int SimpleHTTPClient_SetupTransport(SimpleHTTPClient* c) {
    // Cleared first, so that after a failure the client pointer is null and
    // SimpleHTTPClient_Dispose has no transport to free. An earlier transport must be disposed
    // before this call, as AuthRetry does.
    c->transport = {};
    if (s_loopbackPeer) {
        TCPClient* tcp = nullptr;
        if (TCPClient_InitializePtr("127.0.0.1", s_loopbackPeer, &tcp) != 0) return -1;
        c->transport = SimpleHTTPClient_TCPTransport(tcp);
        return 0;
    }
    auto port = static_cast<uint16_t>(c->url.port);
    if (IsHttps(c->url.scheme)) {
        TLSClient* tls = nullptr;
        if (TLSClient_InitializePtr(c->url.host, port, &tls) != 0) return -2;
        // The CA bundle is set before the transport is handed over, and so before the CONNECT
        // state can start the handshake.
        TLSClient_SetCABundle(tls, TLSClient_DefaultCABundle());
        c->transport = SimpleHTTPClient_TLSTransport(tls);
        return 0;
    }
    TCPClient* tcp = nullptr;
    if (TCPClient_InitializePtr(c->url.host, port, &tcp) != 0) return -1;
    c->transport = SimpleHTTPClient_TCPTransport(tcp);
    return 0;
}

// ---- creation and disposal --------------------------------------------------

SimpleHTTPClient* SimpleHTTPClient_Initiate(int mode, const char* url) {
    // Builds the record in a fixed order: URL, transport, buffers, task. Mode 0 is used by GET and
    // DOWNLOAD, mode 1 by the requests that carry a body. On failure everything made so far is
    // freed and null is returned, so callers clean up only after a success.
    Shown shown(url);
    void* memory = WAllocator_Calloc(sizeof(SimpleHTTPClient));
    if (!memory) {
        LOG_ERR("SimpleHTTPClient: Failed to allocate memory for client");
        return nullptr;
    }
    // The record is constructed in allocator memory and released with WAllocator_Free without a
    // destructor call, so its members must not need one.
    auto* c = new (memory) SimpleHTTPClient{};
    c->mode = mode;
    int rc = yuarel_init(&c->url, url);
    // Only http and https: any other scheme would go out in the clear.
    if (rc == 0 && (!c->url.scheme || !c->url.host)) rc = -5;
    if (rc == 0 && !IsHttp(c->url.scheme) && !IsHttps(c->url.scheme)) rc = -6;
    if (rc == 0 && strlen(c->url.host) > kHostMax) rc = -7;
    // Buffers, task and transport do not exist yet, so the URL and the record itself are all there
    // is to release.
    if (rc != 0) {
        LOG_ERR("SimpleHTTPClient: Failed to initialize URL (%i): \"%s\"", rc, shown.text);
        yuarel_dispose(&c->url);
        WAllocator_Free(c);
        return nullptr;
    }
    // The idle time-out counts from here, which means that time spent waiting for the first step
    // is included.
    c->lastActivity = SystemMonotonicMS();
    c->timeout = SIMPLEHTTPCLIENT_TIMEOUT_DEFAULT;
    rc = SimpleHTTPClient_SetupTransport(c);
    if (rc != 0) {
        LOG_ERR("SimpleHTTPClient: Failed to initialize transport(%i): %s, port: %u", rc, c->url.host,
                unsigned(c->url.port));
        yuarel_dispose(&c->url);
        WAllocator_Free(c);
        return nullptr;
    }
    // The task comes last, when the record can already be stepped. The entry points still fill in
    // the request after this returns, so the task must not run before they are finished. From here
    // on a failure goes through SimpleHTTPClient_Dispose, which copes with parts that were not
    // made.
    if (Buffer_Allocate(&c->request, 32, 1) != 0 || Buffer_Allocate(&c->response, 32, 1) != 0 ||
        !TerminateResponse(c) ||
        !(c->task =
              StateMachineWorker_CreateTask(c, SimpleHTTPClient_TaskFunc, "SimpleHTTPClient", shown.text))) {
        LOG_ERR("SimpleHTTPClient: Failed to allocate memory for client");
        SimpleHTTPClient_Dispose(c);
        return nullptr;
    }
    c->state = SIMPLEHTTPCLIENT_STATE_START;
    return c;
}

void SimpleHTTPClient_Dispose(SimpleHTTPClient* c) {
    if (!c) return;
    // The task goes first, because it holds the record as its context and must not be stepped
    // again. No callback is made from here.
    if (c->task) StateMachineWorker_DeleteTask(c->task);
    if (c->file) File_Close(c->file);
    // Follows the closing of the file and precedes the freeing of partPath, whose text it needs.
    RemovePart(c);
    WAllocator_Free(c->filePath);
    WAllocator_Free(c->partPath);
    WAllocator_Free(c->scratch);
    FreeSecret(&c->username);
    FreeSecret(&c->password);
    // The request may hold an Authorization value.
    if (c->request.data) explicit_bzero(c->request.data, c->request.size);
    Buffer_Free(&c->request);
    Buffer_Free(&c->response);
    Buffer_Free(&c->chunk);
    // The client pointer is null when the last transport setup failed, as can happen in AuthRetry.
    if (c->transport.DisposePtr && c->transport.client) c->transport.DisposePtr(&c->transport.client);
    yuarel_dispose(&c->url);
    WAllocator_Free(c);
}

// ---- entry points -------------------------------------------------------------

namespace {

// The URL of a record, terminated even when the record's array is full.
struct RecordUrl {
    char text[SIMPLEHTTPCLIENT_URL_SIZE];
    explicit RecordUrl(const SimpleHTTPClient_Config* config) {
        // The precision bounds how far the record's array is read, so one filled to its last byte
        // without a terminator is not read past its end.
        snprintf(text, sizeof text, "%.*s", int(sizeof text - 1), config->url);
    }
};

// Sixteen zero bytes mean that the caller gave no digest, and the download is then saved without a
// check.
bool DigestIsSet(const uint8_t md5[MD5_DIGEST_SIZE]) {
    for (int i = 0; i < MD5_DIGEST_SIZE; i++)
        if (md5[i]) return true;
    return false;
}

void CopyCommon(SimpleHTTPClient* c, const SimpleHTTPClient_Config* config) {
    // A timeout of 0 in the record selects the default. maxBody is copied as it is, because what 0
    // means there depends on the target and is settled in BodyLimit.
    c->timeout = config->timeout ? config->timeout : SIMPLEHTTPCLIENT_TIMEOUT_DEFAULT;
    c->callback = config->callback;
    c->user = config->user;
    memcpy(c->md5, config->md5, sizeof c->md5);
    c->maxBody = config->maxBody;
}

// POST writes these two headers itself; a second copy from the record could contradict the size
// really sent.
bool IsFramingHeader(const char* name) {
    return strcasecmp(name, "Host") == 0 || strcasecmp(name, "Content-Length") == 0;
}

int AddRecordHeaders(Buffer* b, const SimpleHTTPClient_Config* config, bool skipFraming) {
    for (const auto& h : config->headers) {
        if (!h.name) continue;
        // Set for POST, where the caller's Host and Content-Length are dropped; GET passes false
        // and sends the record's headers as they are.
        if (skipFraming && IsFramingHeader(h.name)) continue;
        if (Buffer_Addsprintf(b, "%s: %s\r\n", h.name, h.value ? h.value : "") < 0) return -1;
    }
    return 0;
}

// Shared by UPLOAD and PUT, which differ in the method and in the code returned when no client
// could be made. The request buffer gets just the head here; Send reads the file in blocks once
// the head is out.
int StartUpload(const char* method, const char* url, const char* path, uint64_t timeoutMs,
                SimpleHTTPClient_Callback callback, void* user, int initiateFailure) {
    Shown shown(url);
    SimpleHTTPClient* c = SimpleHTTPClient_Initiate(1, url);
    if (!c) {
        LOG_ERR("SimpleHTTPClient: Failed to initiate UPLOAD request for URL: %s", shown.text);
        return initiateFailure;
    }
    c->timeout = timeoutMs;
    c->callback = callback;
    c->user = user;
    c->filePath = CopyText(path, SIMPLEHTTPCLIENT_PATH_SIZE - 1);
    // Stays -1 if the path copy, the open or the size query fails, so one test below covers all
    // three.
    int64_t size = -1;
    if (c->filePath && File_Open(&c->file, c->filePath, "rb") == 0) size = File_GetSize(c->file);
    if (size < 0) {
        LOG_ERR("SimpleHTTPClient: Failed to open file (%i): %s", errno, path ? path : "(null)");
        if (c->file) File_Close(c->file);
        c->file = nullptr;
        // The client exists by now, so a local file error is reported through the callback: the
        // record is put into the ERROR state and 0 is returned. The caller must expect the failure
        // there, not in the return value.
        c->resultCode = SIMPLEHTTPCLIENT_READ_FAILED;
        c->state = SIMPLEHTTPCLIENT_STATE_ERROR;
        return 0;
    }
    // During sending, contentLength is the size of the request body; ParseHead replaces it with
    // the response's. uploadLeft counts down the bytes still to be read from the file.
    c->contentLength = size;
    c->uploadLeft = size;
    if (AddRequestLine(&c->request, method, c->url) != 0 ||
        Buffer_Addsprintf(&c->request, "Host: %s\r\nContent-Length: %lld\r\n\r\n", c->url.host,
                          static_cast<long long>(size)) < 0) {
        LOG_ERR("SimpleHTTPClient: Failed to create request buffer for UPLOAD request");
        SimpleHTTPClient_Dispose(c);
        return -2;
    }
    return 0;
}

} // namespace

// Returns -1 when no client could be made and -2 when the request could not be put together. After
// 0 the task owns the client and frees it by itself.
int SimpleHTTPClient_GET(const SimpleHTTPClient_Config* config) {
    if (!config) return -1;
    RecordUrl url(config);
    Shown shown(url.text);
    SimpleHTTPClient* c = SimpleHTTPClient_Initiate(0, url.text);
    if (!c) {
        LOG_ERR("SimpleHTTPClient: Failed to initiate GET request for URL: %s", shown.text);
        return -1;
    }
    CopyCommon(c, config);
    c->authMode = config->authMode;
    // Credentials are kept only if an authentication mode is set and the user name is not empty.
    // No other entry point stores any, so the 401 retry can happen for a GET alone.
    bool credentials = config->authMode != 0 && config->username[0];
    if (credentials) {
        c->username = CopyText(config->username, SIMPLEHTTPCLIENT_CRED_SIZE - 1);
        c->password = CopyText(config->password, SIMPLEHTTPCLIENT_CRED_SIZE - 1);
    }
    Buffer* b = &c->request;
    // A failed copy counts as a failed request, since going on would leave the retry without a
    // name or password.
    int rc = (credentials && (!c->username || !c->password)) ? -1 : 0;
    if (rc == 0) rc = AddRequestLine(b, "GET", c->url);
    if (rc == 0) rc = Buffer_Addsprintf(b, "Host: %s\r\n", c->url.host) < 0 ? -1 : 0;
    if (rc == 0) rc = AddRecordHeaders(b, config, false);
    // Mode 1 sends Basic with the first request. The other modes send nothing yet and wait for the
    // challenge of a 401, which AuthRetry answers.
    if (rc == 0 && config->authMode == 1 && credentials) {
        char value[400];
        if (SimpleHTTPAuth_BuildBasic(c->username, c->password, value, sizeof value) == 0)
            rc = Buffer_Addsprintf(b, "Authorization: %s\r\n", value) < 0 ? -1 : 0;
        // The value holds the password in reversible base64, so it is wiped from the stack whether
        // or not it was added.
        explicit_bzero(value, sizeof value);
    }
    if (rc == 0) rc = Buffer_Addsprintf(b, "\r\n") < 0 ? -1 : 0;
    if (rc != 0) {
        LOG_ERR("SimpleHTTPClient: Failed to create request buffer for GET request");
        SimpleHTTPClient_Dispose(c);
        return -2;
    }
    LOG_DBG("SimpleHTTPClient_GET(%s)", shown.text);
    // Set on success alone. The handle is valid until the Done or Error callback returns, because
    // the task's next step frees the client; it must not be passed to Cancel after that.
    if (config->handle) *config->handle = c;
    return 0;
}

void SimpleHTTPClient_Cancel(SimpleHTTPClient* c) {
    if (!c) return;
    // Cleared before anything else, so no further event reaches the caller whichever way the
    // client is freed.
    c->callback = nullptr;
    c->user = nullptr;
    // Inside a callback, Notify and the task's step still use the client after the callback
    // returns. Freeing it here would pull the memory from under them, so just the state is
    // changed.
    if (c->notifying) {
        // Its own task is inside the callback: it frees the client at its next step.
        SetState(c, SIMPLEHTTPCLIENT_STATE_DISPOSE);
        return;
    }
    SimpleHTTPClient_Dispose(c);
}

// Without a file name the body stays in memory and is read in the callback. With one, the target
// path and the part path are both prepared now, before any traffic.
int SimpleHTTPClient_DOWNLOAD(const SimpleHTTPClient_Config* config) {
    if (!config) return -1;
    RecordUrl url(config);
    Shown shown(url.text);
    SimpleHTTPClient* c = SimpleHTTPClient_Initiate(0, url.text);
    if (!c) {
        LOG_ERR("SimpleHTTPClient: Failed to initiate DOWNLOAD request for URL: %s", shown.text);
        return -1;
    }
    CopyCommon(c, config);
    c->checkDigest = DigestIsSet(c->md5);
    char file[SIMPLEHTTPCLIENT_PATH_SIZE];
    snprintf(file, sizeof file, "%.*s", int(sizeof file - 1), config->file);
    int rc = 0;
    if (file[0]) {
        c->filePath = CopyText(file, sizeof file - 1);
        // sizeof counts the suffix's terminator too, so the sum is exact: "fw.bin" (6) with
        // ".part" (5 and the terminator) needs 12 bytes.
        size_t n = strlen(file) + sizeof SIMPLEHTTPCLIENT_PART_SUFFIX;
        c->partPath = static_cast<char*>(WAllocator_Alloc(static_cast<uint32_t>(n)));
        if (!c->filePath || !c->partPath) {
            LOG_ERR("SimpleHTTPClient: Failed to initiate DOWNLOAD request for URL: %s", shown.text);
            SimpleHTTPClient_Dispose(c);
            return -1;
        }
        snprintf(c->partPath, n, "%s%s", file, SIMPLEHTTPCLIENT_PART_SUFFIX);
    }
    rc = AddRequestLine(&c->request, "GET", c->url);
    if (rc == 0) rc = Buffer_Addsprintf(&c->request, "Host: %s\r\n\r\n", c->url.host) < 0 ? -1 : 0;
    if (rc != 0) {
        LOG_ERR("SimpleHTTPClient: Failed to create request buffer for DOWNLOAD request");
        SimpleHTTPClient_Dispose(c);
        return -2;
    }
    LOG_DBG("SimpleHTTPClient_DOWNLOAD(%s, %s)", shown.text, file);
    return 0;
}

// Head and body go into the one request buffer, so Send needs no file and no second block. Returns
// -1 without a client, -2 when the head fails and -3 when the body cannot be added.
int SimpleHTTPClient_POST(const SimpleHTTPClient_Config* config, const char* body, int length) {
    if (!config) return -1;
    RecordUrl url(config);
    Shown shown(url.text);
    SimpleHTTPClient* c = SimpleHTTPClient_Initiate(1, url.text);
    if (!c) {
        LOG_ERR("SimpleHTTPClient: Failed to initiate POST request for URL: %s", shown.text);
        return -1;
    }
    CopyCommon(c, config);
    // The body is text: what is sent, and announced, ends at its terminator.
    size_t n = (body && length > 0) ? strnlen(body, static_cast<size_t>(length)) : 0;
    c->contentLength = static_cast<int64_t>(n);

    // Host and Content-Length need two places in the header table. Empty slots count as free, and
    // so do slots holding these same headers, since the record's versions are not sent.
    int free = 0;
    for (const auto& h : config->headers)
        if (!h.name || IsFramingHeader(h.name)) free++;
    if (free < 2) {
        LOG_ERR("SimpleHTTPClient: Failed to add header to request buffer for POST request");
        SimpleHTTPClient_Dispose(c);
        return -2;
    }
    Buffer* b = &c->request;
    int rc = AddRequestLine(b, "POST", c->url);
    if (rc == 0) rc = AddRecordHeaders(b, config, true);
    if (rc == 0)
        rc = Buffer_Addsprintf(b, "Host: %s\r\nContent-Length: %zu\r\n\r\n", c->url.host, n) < 0 ? -1 : 0;
    if (rc != 0) {
        LOG_ERR("SimpleHTTPClient: Failed to create request buffer for POST request");
        SimpleHTTPClient_Dispose(c);
        return -2;
    }
    if (n > 0 && Buffer_AddBuffer(b, body, static_cast<uint32_t>(n)) != 0) {
        LOG_ERR("SimpleHTTPClient: Failed to add body to request buffer for POST request > %i", length);
        SimpleHTTPClient_Dispose(c);
        return -3;
    }
    LOG_DBG("SimpleHTTPClient_POST(%s, body length: %i)", shown.text, length);
    return 0;
}

// The body is the file itself, read as it is sent. -1 means that no client could be made, where
// PUT returns -2 for the same case; -2 here means that the request head failed.
int SimpleHTTPClient_UPLOAD(const char* url, const char* path, uint64_t timeoutMs,
                            SimpleHTTPClient_Callback callback, void* user) {
    int rc = StartUpload("POST", url, path, timeoutMs, callback, user, -1);
    if (rc == 0) LOG_DBG("SimpleHTTPClient_UPLOAD(%s, %s)", Shown(url).text, path ? path : "(null)");
    return rc;
}

int SimpleHTTPClient_PUT(const char* url, const char* path, uint64_t timeoutMs,
                         SimpleHTTPClient_Callback callback, void* user) {
    int rc = StartUpload("PUT", url, path, timeoutMs, callback, user, -2);
    if (rc == 0) LOG_DBG("SimpleHTTPClient_PUT(%s, %s)", Shown(url).text, path ? path : "(null)");
    return rc;
}

int SimpleHTTPClient_Config_AddHeader(SimpleHTTPClient_Config* config, const char* name, const char* value) {
    // Refuses names and values that could break the head apart. -3 marks such input, -1 a failed
    // copy and -2 a full table.
    if (!config || !name || !*name || HasControl(name) || (value && HasControl(value))) return -3;
    for (auto& h : config->headers) {
        if (h.name) continue;
        char* n = strdup_(name);
        char* v = strdup_(value ? value : "");
        // Both copies are needed. If one failed, the other is released and the slot stays empty,
        // so the record is unchanged.
        if (!n || !v) {
            WAllocator_Free(n);
            WAllocator_Free(v);
            return -1;
        }
        h = {n, v};
        return 0;
    }
    return -2;
}

void SimpleHTTPClient_Config_Dispose(SimpleHTTPClient_Config* config) {
    if (!config) return;
    for (auto& h : config->headers) {
        WAllocator_Free(h.name);
        WAllocator_Free(h.value);
        // Clearing the slot makes it free for AddHeader again and keeps a second Dispose from
        // releasing the same texts twice.
        h = {};
    }
}

// ---- queries ------------------------------------------------------------------

int SimpleHTTPClient_GetCode(const SimpleHTTPClient* c) {
    // 0 until a status line has been read. A retry after a 401 does not reset it, so 401 is still
    // returned until the second response's status line arrives.
    return c ? c->httpStatus : 0;
}

const char* SimpleHTTPClient_GetErrorString(const SimpleHTTPClient* c) {
    if (c)
        for (const auto& e : g_SimpleHTTPClient_ErrorStrings)
            if (e.code == c->resultCode) return e.text;
    return "Unknown error";
}

const char* SimpleHTTPClient_GetHeader(const SimpleHTTPClient* c, const char* name) {
    if (!c || !name) return nullptr;
    // ParseHeadLines stores names in lower case, so the wanted name is lowered once and compared
    // exactly. The first match is returned; it points into the response buffer and must not be
    // kept beyond the callback.
    char lower[64];
    snprintf(lower, sizeof lower, "%s", name);
    strToLower(lower);
    for (const auto& h : c->responseHeaders)
        if (h.name && strcmp(h.name, lower) == 0) return h.value;
    return nullptr;
}

// The retried flag limits this to one attempt: a second 401 ends the request as an error with that
// status. The client must not be null here.
bool SimpleHTTPClient_ShouldRetryAuth(const SimpleHTTPClient* c) {
    return c->httpStatus == 401 && !c->retried && c->authMode != 0 && c->username && c->username[0];
}

// ---- the task -----------------------------------------------------------------

namespace {

// For a file, 0 means no limit. In memory, 0 selects the default, and 1 GiB caps any choice: a
// maxBody of 2 GiB still allows just 1 GiB.
uint64_t BodyLimit(const SimpleHTTPClient* c, bool toFile) {
    if (toFile) return c->maxBody ? c->maxBody : kNoLimit;
    return std::min<uint64_t>(c->maxBody ? c->maxBody : SIMPLEHTTPCLIENT_MEMORY_MAX, kMemoryHardMax);
}

bool WriteToFile(SimpleHTTPClient* c, const void* data, uint32_t n) {
    if (File_PlatformWrite(data, n, c->file) != n) {
        LOG_ERR("SimpleHTTPClient: Failed to write %u bytes to %s", n, c->partPath);
        Fail(c, SIMPLEHTTPCLIENT_SAVE_FAILED);
        return false;
    }
    // The digest is fed with the same bytes and in the same order as the file, so it is complete
    // when the file is, without reading the file again.
    if (c->checkDigest) MD5_Update(&c->digest, data, n);
    // Start the write-back as the file grows, so that the sync before the
    // rename has little left to wait for.
    c->fileWritten += n;
    // fflush comes first because sync_file_range sees only what has left the stdio buffer. This
    // merely starts the writing; a failure here is not an error, as the fsync in EndOfBody is what
    // counts.
    if (c->fileWritten - c->fileStarted >= SIMPLEHTTPCLIENT_WRITEBACK_STEP && fflush(c->file) == 0) {
        sync_file_range(fileno(c->file), c->fileStarted, c->fileWritten - c->fileStarted,
                        SYNC_FILE_RANGE_WRITE);
        c->fileStarted = c->fileWritten;
    }
    return true;
}

// Body bytes to the file or behind the response's read position.
bool Deliver(SimpleHTTPClient* c, const uint8_t* data, uint32_t n) {
    if (c->file) return WriteToFile(c, data, n);
    // bytesMoved does not yet include these n bytes, since DecodeChunks adds them after delivery.
    // The 64-bit sum cannot wrap around the limit.
    if (uint64_t(c->bytesMoved) + n > BodyLimit(c, false)) {
        LOG_ERR("SimpleHTTPClient: Body larger than %llu bytes", (unsigned long long)BodyLimit(c, false));
        Fail(c, SIMPLEHTTPCLIENT_OUT_OF_MEMORY);
        return false;
    }
    // ReserveResponse has to come before Buffer_AddBuffer: it makes the room and corrects the head
    // pointers if the buffer moves, so the append itself finds enough space.
    if (ReserveResponse(c, n) != 0 || Buffer_AddBuffer(&c->response, data, n) != 0 || !TerminateResponse(c)) {
        Fail(c, SIMPLEHTTPCLIENT_OUT_OF_MEMORY);
        return false;
    }
    return true;
}

// The file is closed before its name is removed. Also harmless when neither a file nor a part
// exists, so the ERROR state calls it for every failure.
void DiscardPart(SimpleHTTPClient* c) {
    if (c->file) File_Close(c->file);
    c->file = nullptr;
    RemovePart(c);
}

void EndOfBody(SimpleHTTPClient* c) {
    if (c->file) {
        // On disk before it is renamed into place: a crash leaves the old
        // target or the whole new one.
        FILE* file = c->file;
        // The record lets go of the file before the close, so that the DiscardPart after a failure
        // does not close it a second time.
        c->file = nullptr;
        bool ok = fflush(file) == 0 && File_PlatformFsync(fileno(file)) == 0;
        // File_Close stands first in the expression so that it runs even if the flush or sync
        // failed.
        ok = File_Close(file) == 0 && ok;
        if (!ok) {
            LOG_ERR("SimpleHTTPClient: Failed to save %s: %s", c->partPath, strerror(errno));
            Fail(c, SIMPLEHTTPCLIENT_SAVE_FAILED);
            return;
        }
    } else if (!TerminateResponse(c)) {
        Fail(c, SIMPLEHTTPCLIENT_OUT_OF_MEMORY);
        return;
    }
    // Judged only after the whole body has arrived, so an error callback can read the server's
    // error text. For a refused request the HTTP status itself becomes the result code.
    if (Is2xx(c->httpStatus))
        SetState(c, SIMPLEHTTPCLIENT_STATE_VERIFY);
    else if (SimpleHTTPClient_ShouldRetryAuth(c))
        SetState(c, SIMPLEHTTPCLIENT_STATE_AUTH_RETRY);
    else
        Fail(c, c->httpStatus);
}

// One step makes at most one write or one file read. While the buffer has unsent bytes they are
// written; once it is empty, an upload refills it from the file and other requests go on to the
// response.
void Send(SimpleHTTPClient* c, uint64_t now) {
    Buffer* r = &c->request;
    if (r->unread > 0) {
        int n = c->transport.Write(c->transport.client, r->readPtr, r->unread);
        if (n > 0) {
            Buffer_ForwardRead(r, static_cast<uint32_t>(n));
            c->bytesMoved += n;
            c->lastActivity = now;
            c->anySent = 1;
            // requestHeadLength stays nonzero until the first buffer is completely out, so
            // progress events here concern an upload's file bytes, not the head or a POST body.
            if (c->requestHeadLength == 0 && c->contentLength != 0) Notify(c, SimpleHTTPClient_Event_Progress);
        } else if (n < 0) {
            // Would-block is 0; a negative result is final (refused, reset,
            // or a certificate that did not verify).
            LOG_ERR("SimpleHTTPClient: Write failed (%d)", n);
            // A connection problem may first show at the first write. As long as nothing has been
            // sent, it is reported as a failed connection.
            Fail(c, c->anySent ? SIMPLEHTTPCLIENT_WRITE_FAILED : SIMPLEHTTPCLIENT_CONNECT_FAILED);
        }
        return;
    }
    // The first buffer is out. bytesMoved starts again at 0, so that for an upload it counts file
    // bytes only.
    if (c->requestHeadLength > 0) {
        c->bytesMoved = 0;
        c->requestHeadLength = 0;
    }
    if (c->mode == 1 && c->file) {
        // All announced bytes have been sent. This also covers an empty file, which sends a head
        // with Content-Length 0 and nothing more.
        if (c->uploadLeft == 0) {
            File_Close(c->file);
            c->file = nullptr;
            SetState(c, SIMPLEHTTPCLIENT_STATE_READ_HEAD);
            return;
        }
        Buffer_Reset(r);
        if (Reserve(r, SIMPLEHTTPCLIENT_BODY_STEP) != 0) {
            Fail(c, SIMPLEHTTPCLIENT_OUT_OF_MEMORY);
            return;
        }
        // Bounded by what was announced, so a file that grows meanwhile adds nothing: with 25000
        // bytes the blocks are 10240, 10240 and 4520.
        size_t want = static_cast<size_t>(std::min<int64_t>(c->uploadLeft, SIMPLEHTTPCLIENT_BODY_STEP));
        size_t got = File_Read(c->file, r->data, want);
        if (got == 0) {
            // The file ended (or failed) before the length that was announced.
            LOG_ERR("SimpleHTTPClient: Upload file %s ended %lld bytes early", c->filePath,
                    static_cast<long long>(c->uploadLeft));
            Fail(c, SIMPLEHTTPCLIENT_WRITE_FAILED);
            return;
        }
        // The block is only queued here; the next step finds unread bytes and writes them.
        Buffer_ForwardWrite(r, static_cast<uint32_t>(got));
        c->uploadLeft -= static_cast<int64_t>(got);
        return;
    }
    SetState(c, SIMPLEHTTPCLIENT_STATE_READ_HEAD);
}

// Offset just past the first "\r\n\r\n" at or after `from`, or 0.
uint32_t FindHeadEnd(const Buffer* b, uint32_t from) {
    if (b->length < 4) return 0;
    // For "X\r\n\r\n" the match is at 1 and the result 5, the offset of the first body byte. 0 can
    // mean "not found" because a real end is at least 4.
    for (uint32_t i = from; i + 4 <= b->length; i++)
        if (memcmp(b->data + i, "\r\n\r\n", 4) == 0) return i + 4;
    return 0;
}

void ReadHead(SimpleHTTPClient* c, uint64_t now) {
    Buffer* b = &c->response;
    if (ReserveResponse(c, SIMPLEHTTPCLIENT_HEAD_STEP) != 0) {
        Fail(c, SIMPLEHTTPCLIENT_OUT_OF_MEMORY);
        return;
    }
    // Reads straight into the reserved space. The small step limits how much of the body can
    // arrive together with the head.
    int n = c->transport.Read(c->transport.client, b->writePtr, SIMPLEHTTPCLIENT_HEAD_STEP);
    if (n < 0) {
        LOG_ERR("SimpleHTTPClient: Read failed (%d)", n);
        Fail(c, SIMPLEHTTPCLIENT_READ_FAILED);
        return;
    }
    if (n > 0) {
        Buffer_ForwardWrite(b, static_cast<uint32_t>(n));
        TerminateResponse(c);
        c->lastActivity = now;
    }
    // Searched even when nothing was read, because after an interim response the next head may
    // already be in the buffer.
    uint32_t end = FindHeadEnd(b, c->headSearch);
    // Covers a head that ends beyond the limit and one that has no end yet, so a peer cannot make
    // the buffer grow by never finishing its head.
    if (end > SIMPLEHTTPCLIENT_HEAD_MAX || (!end && b->length > SIMPLEHTTPCLIENT_HEAD_MAX)) {
        LOG_ERR("SimpleHTTPClient: Response head larger than %u bytes", SIMPLEHTTPCLIENT_HEAD_MAX);
        Fail(c, SIMPLEHTTPCLIENT_INVALID_HEADER);
        return;
    }
    if (end) {
        c->headEnd = end;
        Buffer_ResetRead(b);
        SetState(c, SIMPLEHTTPCLIENT_STATE_PARSE_HEAD);
        return;
    }
    // The end mark may be split between two reads. With 100 bytes ending in "\r\n\r" the next
    // search starts at 97 and finds it when the last "\n" comes, without scanning the whole head
    // again.
    c->headSearch = b->length > 3 ? b->length - 3 : 0;
    if (n == 0 && PeerClosed(c)) {
        LOG_ERR("SimpleHTTPClient: Connection closed before the end of the response head");
        Fail(c, SIMPLEHTTPCLIENT_READ_FAILED);
    }
}

// A Content-Length value: decimal digits only, at most 18 of them; -1 otherwise.
int64_t ParseLength(const char* text) {
    size_t n = strlen(text);
    // Eighteen nines are below the 64-bit signed maximum of about 9.2e18, so the sum cannot
    // overflow. Signs, spaces and an empty value are refused, not skipped.
    if (n == 0 || n > 18) return -1;
    int64_t value = 0;
    for (size_t i = 0; i < n; i++) {
        if (text[i] < '0' || text[i] > '9') return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// Returns false so that the parser can fail and leave in one statement.
bool HeadError(SimpleHTTPClient* c, const char* what) {
    LOG_ERR("SimpleHTTPClient: Invalid response head: %s", what);
    Fail(c, SIMPLEHTTPCLIENT_INVALID_HEADER);
    return false;
}

// Status line and header lines, in place: zero bytes end the texts the
// record points to. The body bytes behind the head stay untouched.
bool ParseHeadLines(SimpleHTTPClient* c, int64_t* length) {
    char* head = reinterpret_cast<char*>(c->response.data);
    // A zero byte inside would end the head early and hide what follows it.
    if (memchr(head, 0, c->headEnd)) return HeadError(c, "zero byte");
    // This zero bounds the string searches below, which would otherwise run on into the body. The
    // last header line keeps its own CR LF, so the loop treats it like the others.
    head[c->headEnd - 2] = 0; // the blank line's CR: the head is now "status\r\n(header\r\n)*"
    char* space = strchr(head, ' ');
    if (!space) return HeadError(c, "no space in the status line");
    *space = 0;
    c->protocol = head;
    if (strncmp(head, "HTTP/", 5) != 0) return HeadError(c, "not HTTP");
    char* number = space + 1;
    // The bounding zero is not a digit, so a short status line fails here before number[3] is
    // read.
    for (int i = 0; i < 3; i++)
        if (number[i] < '0' || number[i] > '9') return HeadError(c, "status is not 3 digits");
    // The reason is optional: "HTTP/1.1 200" followed directly by CR LF is accepted.
    if (number[3] != ' ' && number[3] != '\r') return HeadError(c, "status is not 3 digits");
    int status = natoi(number, 3);
    // Stored before the check against the list, so GetCode shows the status even when it is not
    // accepted.
    c->httpStatus = status;
    c->resultCode = status;
    char* lineEnd = strstr(number, "\r\n");
    if (!lineEnd) return HeadError(c, "no CR LF after the status line");
    *lineEnd = 0;
    // Without a reason this points at the zero just written, an empty text rather than null.
    c->reason = number[3] == ' ' ? number + 4 : lineEnd;
    if (!SimpleHTTPClient_HTTPStatusValidateCode(status)) {
        LOG_ERR("SimpleHTTPClient: Status %d is not accepted", status);
        Fail(c, SIMPLEHTTPCLIENT_INVALID_CODE);
        return false;
    }

    int count = 0;
    for (char* p = lineEnd + 2; *p;) {
        char* eol = strstr(p, "\r\n");
        if (!eol) break;
        char* colon = static_cast<char*>(memchr(p, ':', eol - p));
        if (!colon || colon == p) break;
        *colon = 0;
        *eol = 0;
        // Lowered in place, so that the comparisons below and in GetHeader can be exact.
        strToLower(p);
        char* value = colon + 1;
        while (*value == ' ' || *value == '\t')
            value++;
        // Blanks before the line end are overwritten with zeros from the back; the test against
        // value stops at an empty one.
        for (char* t = eol; t > value && (t[-1] == ' ' || t[-1] == '\t'); t--)
            t[-1] = 0;
        // The framing headers count wherever they stand, stored or not.
        if (strcmp(p, "content-length") == 0) {
            int64_t v = ParseLength(value);
            if (v < 0) return HeadError(c, "bad Content-Length");
            // A repeated header with the same value passes, but 5 followed by 7 does not, since
            // the end of the body would then be ambiguous.
            if (*length >= 0 && *length != v) return HeadError(c, "conflicting Content-Length");
            *length = v;
        } else if (strcmp(p, "transfer-encoding") == 0 && strcasecmp(value, "chunked") == 0) {
            c->chunked = 1;
        }
        // Headers past the table's size are logged and not stored, so GetHeader will not find
        // them.
        if (count < SIMPLEHTTPCLIENT_HEADERS)
            c->responseHeaders[count] = {p, value};
        else
            LOG_DBG("SimpleHTTPClient: Too many headers, ignoring: %s: %s", p, value);
        count++;
        p = eol + 2;
    }
    return true;
}

// Drops an interim (1xx) head, keeping what followed it, and reads the next one.
void SkipInterim(SimpleHTTPClient* c) {
    Buffer* b = &c->response;
    uint32_t rest = b->length - c->headEnd;
    // The ranges can overlap, hence memmove. A "HTTP/1.1 100 Continue" head takes 25 bytes; with
    // 64 in the buffer, the remaining 39 move to the front and are searched as the next head.
    memmove(b->data, b->data + c->headEnd, rest);
    Buffer_Reset(b);
    Buffer_ForwardWrite(b, rest);
    // The pointers refer to text that was just overwritten, so they must go before anything reads
    // or rebases them.
    ClearResponseHeaders(c);
    c->protocol = c->reason = nullptr;
    c->chunked = 0;
    c->headSearch = 0;
    c->headEnd = 0;
    c->resultCode = 0;
    TerminateResponse(c);
    SetState(c, SIMPLEHTTPCLIENT_STATE_READ_HEAD);
}

void ParseHead(SimpleHTTPClient* c) {
    // -1 stands for "no Content-Length", which must stay distinct from a length of 0: the first
    // means reading until the close, the second an empty body.
    int64_t length = -1;
    if (!ParseHeadLines(c, &length)) return;
    int status = c->httpStatus;
    // 101 is excluded because no further response head follows it; it is handled below as a
    // response without a body.
    if (status >= 100 && status <= 199 && status != 101) {
        // Every interim head renews the activity time, so without this count a peer could keep the
        // request alive for ever.
        if (++c->interim > SIMPLEHTTPCLIENT_INTERIM_MAX) {
            HeadError(c, "too many interim responses");
            return;
        }
        SkipInterim(c);
        return;
    }
    // From here on the unread part of the response buffer is the body, while the head stays in
    // front of it for GetHeader.
    Buffer_SetReadAddress(&c->response, c->headEnd);
    c->bytesMoved = 0;
    // The response alone frames its body: a request body's size says nothing about it.
    c->hasLength = length >= 0;
    c->contentLength = length >= 0 ? length : 0;
    if (status == 101 || status == 204 || status == 304) { // never a body
        c->hasLength = 1;
        c->contentLength = 0;
        c->chunked = 0;
    }
    // Chunked framing wins over a Content-Length. With neither, the end of the stream ends the
    // body.
    if (c->chunked) c->hasLength = 0, c->contentLength = 0;
    c->untilClose = !c->chunked && !c->hasLength;

    // Only a 2xx response to a download goes to disk. An error page is kept in memory for the
    // callback, and the target file is not touched.
    bool toFile = c->filePath && c->mode == 0 && Is2xx(status);
    uint64_t limit = BodyLimit(c, toFile);
    // Refused before any body byte is stored. Bodies without a known length are checked as they
    // arrive or, in a file download, have no running check.
    if (c->hasLength && uint64_t(c->contentLength) > limit) {
        LOG_ERR("SimpleHTTPClient: Content-Length %lld above the limit of %llu bytes",
                static_cast<long long>(c->contentLength), (unsigned long long)limit);
        Fail(c, toFile ? SIMPLEHTTPCLIENT_SAVE_FAILED : SIMPLEHTTPCLIENT_OUT_OF_MEMORY);
        return;
    }
    if (toFile) {
        SetState(c, SIMPLEHTTPCLIENT_STATE_OPEN_FILE);
        return;
    }
    // What arrived with the head counts as body; a known length is reserved at once.
    if (c->hasLength && ReserveResponse(c, uint64_t(c->contentLength)) != 0) {
        Fail(c, SIMPLEHTTPCLIENT_OUT_OF_MEMORY);
        return;
    }
    SetState(c, c->chunked ? SIMPLEHTTPCLIENT_STATE_CHUNKED : SIMPLEHTTPCLIENT_STATE_BODY);
}

void OpenFile(SimpleHTTPClient* c) {
    // Body reads into this block when the target is a file, so the response buffer need not grow
    // with the download.
    if (!c->scratch) c->scratch = static_cast<uint8_t*>(WAllocator_Alloc(SIMPLEHTTPCLIENT_BODY_STEP));
    if (!c->scratch) {
        Fail(c, SIMPLEHTTPCLIENT_OUT_OF_MEMORY);
        return;
    }
    // "wb" empties a part left by an earlier attempt; downloads always start from the first byte.
    if (File_Open(&c->file, c->partPath, "wb") != 0) {
        LOG_ERR("SimpleHTTPClient: Failed to open file (%i): %s", errno, c->filePath);
        Fail(c, SIMPLEHTTPCLIENT_SAVE_FAILED);
        return;
    }
    // Set only after the open succeeded, since it gives RemovePart the right to delete the file.
    c->partOpen = 1;
    if (c->checkDigest) MD5_Init(&c->digest);
    SetState(c, c->chunked ? SIMPLEHTTPCLIENT_STATE_CHUNKED : SIMPLEHTTPCLIENT_STATE_BODY);
}

// The peer ended the stream while the body was incomplete: never "done".
void ClosedEarly(SimpleHTTPClient* c) {
    // Reported as a read error, so a shortened file or text is not taken for a complete one.
    LOG_ERR("SimpleHTTPClient: Connection closed before the end of the body (%lld bytes received)",
            static_cast<long long>(c->bytesMoved));
    Fail(c, SIMPLEHTTPCLIENT_READ_FAILED);
}

// Handles a body framed by length or by the close, with at most one transport read per step. For a
// file, bytes go from the head's surplus or the scratch block to disk; in memory, they collect
// behind the read position of the response buffer.
void Body(SimpleHTTPClient* c, uint64_t now) {
    Buffer* b = &c->response;
    int64_t left = c->hasLength ? c->contentLength - c->bytesMoved : INT64_MAX;
    if (c->file) {
        if (b->unread > 0) { // bytes that arrived with the head
            // The smallest of what is buffered, one step and what is still due: with 60 bytes
            // buffered and 50 left, 50 are written and the other 10 are dropped below. n is 0 when
            // the response has length 0 but extra bytes followed the head.
            uint32_t n =
                static_cast<uint32_t>(std::min<int64_t>({b->unread, SIMPLEHTTPCLIENT_BODY_STEP, left}));
            if (n > 0 && !WriteToFile(c, b->readPtr, n)) return;
            c->bytesMoved += n;
            c->lastActivity = now;
            Buffer_ForwardRead(b, n);
            if (n == 0 || b->unread == 0 || c->bytesMoved == c->contentLength) {
                // Anything past the length is not body; the head stays for GetHeader.
                Buffer_ReverseWrite(b, b->unread);
                TerminateResponse(c);
            }
            return;
        }
    } else {
        // Bytes beyond the announced length are cut off, so the callback sees exactly the body.
        if (c->hasLength && b->unread > c->contentLength)
            Buffer_ReverseWrite(b, b->unread - uint32_t(c->contentLength));
        // In memory the unread bytes are the body so far, so the count is taken from the buffer
        // and includes what came with the head.
        c->bytesMoved = b->unread;
        if (uint64_t(c->bytesMoved) > BodyLimit(c, false)) {
            LOG_ERR("SimpleHTTPClient: Body larger than %llu bytes", (unsigned long long)BodyLimit(c, false));
            Fail(c, SIMPLEHTTPCLIENT_OUT_OF_MEMORY);
            return;
        }
        TerminateResponse(c);
        // Computed again because bytesMoved has just changed; the earlier value would ask for
        // bytes that are already here.
        left = c->hasLength ? c->contentLength - c->bytesMoved : INT64_MAX;
    }
    // Tested before the read, so an empty or complete body ends without waiting for a peer that
    // keeps the connection open.
    if (left < 1) {
        EndOfBody(c);
        return;
    }
    uint32_t ask = static_cast<uint32_t>(std::min<int64_t>(left, SIMPLEHTTPCLIENT_BODY_STEP));
    uint8_t* into = c->scratch;
    if (!c->file) {
        if (ReserveResponse(c, ask) != 0) {
            Fail(c, SIMPLEHTTPCLIENT_OUT_OF_MEMORY);
            return;
        }
        // The write position is taken after the reservation, which may have moved the buffer.
        into = b->writePtr;
    }
    int n = c->transport.Read(c->transport.client, into, ask);
    if (n > 0) {
        if (c->file) {
            if (!WriteToFile(c, into, uint32_t(n))) return;
        } else {
            // Needed for a body that ends with the stream, whose size is not known beforehand; the
            // bytes are not accepted into the buffer when they pass the limit.
            if (uint64_t(c->bytesMoved) + uint32_t(n) > BodyLimit(c, false)) {
                LOG_ERR("SimpleHTTPClient: Body larger than %llu bytes",
                        (unsigned long long)BodyLimit(c, false));
                Fail(c, SIMPLEHTTPCLIENT_OUT_OF_MEMORY);
                return;
            }
            Buffer_ForwardWrite(b, uint32_t(n));
            TerminateResponse(c);
        }
        c->bytesMoved += n;
        c->lastActivity = now;
        // Sent only when a total is known; for a body read until the close contentLength is 0.
        // Nothing follows the call but the return, so a cancel inside the callback keeps its
        // state.
        if (c->contentLength != 0) Notify(c, SimpleHTTPClient_Event_Progress);
        return;
    }
    if (n < 0) {
        LOG_ERR("SimpleHTTPClient: Read failed (%d)", n);
        Fail(c, SIMPLEHTTPCLIENT_READ_FAILED);
        return;
    }
    // Bytes are still due here or the end is unknown. Only an orderly close of a body without a
    // length completes it; a TLS stream cut off, or a close before the announced length, is an
    // error.
    int closed = PeerClosed(c);
    if (closed == 1 && c->untilClose)
        EndOfBody(c);
    else if (closed)
        ClosedEarly(c);
}

// A chunk-size line: hex digits (of its first 19 characters, up to ';'),
// optionally followed by spaces or tabs. false when it is not that or does
// not fit 32 bits.
bool ParseChunkSize(const uint8_t* line, uint32_t length, uint32_t* out) {
    uint32_t n = std::min<uint32_t>(length, 19);
    uint64_t value = 0;
    uint32_t digits = 0, i = 0;
    // "1A;name=v" gives 26: the digits end at ';' and the extension is ignored.
    for (; i < n && line[i] != ';'; i++) {
        int d = line[i] >= '0' && line[i] <= '9'   ? line[i] - '0'
                : line[i] >= 'a' && line[i] <= 'f' ? line[i] - 'a' + 10
                : line[i] >= 'A' && line[i] <= 'F' ? line[i] - 'A' + 10
                                                   : -1;
        if (d < 0) break;
        value = value * 16 + uint64_t(d);
        // Checked after every digit, so value is below 2^32 before the next multiplication and 64
        // bits suffice. "FFFFFFFF" passes and "100000000" is refused.
        if (value > UINT32_MAX) return false;
        digits++;
    }
    // After the digits only blanks may stand before the ';' or the end; "1 2" is refused rather
    // than read as 1.
    for (; i < n && line[i] != ';'; i++)
        if (line[i] != ' ' && line[i] != '\t') return false;
    if (digits == 0) return false;
    *out = static_cast<uint32_t>(value);
    return true;
}

bool ChunkError(SimpleHTTPClient* c, const char* what) {
    LOG_ERR("SimpleHTTPClient: Invalid chunked body: %s", what);
    Fail(c, SIMPLEHTTPCLIENT_READ_FAILED);
    return false;
}

// Decodes what is buffered: true when the step may go on (more bytes
// needed), false when the body ended or failed.
bool DecodeChunks(SimpleHTTPClient* c) {
    // chunkState says what is expected next: 0 a size line, 1 data, 2 the CR LF after the data.
    // For "5\r\nhello\r\n0\r\n\r\n" it goes 0, 1 (5 bytes delivered), 2, 0, and the size 0 ends
    // the body. The state is kept in the record, so input may break off anywhere and continue at a
    // later step.
    Buffer* raw = &c->chunk;
    while (raw->unread > 0) {
        if (c->chunkState == 0) {
            // The raw bytes are not terminated and may contain zeros, so the search is by length.
            const auto* eol = static_cast<const uint8_t*>(memmem(raw->readPtr, raw->unread, "\r\n", 2));
            if (!eol) {
                // A line without an end may just be incomplete, but only up to this length;
                // otherwise the raw buffer could grow without bound.
                if (raw->unread > SIMPLEHTTPCLIENT_CHUNK_LINE_MAX) return ChunkError(c, "size line too long");
                return true;
            }
            uint32_t lineLength = static_cast<uint32_t>(eol - raw->readPtr);
            uint32_t size = 0;
            if (!ParseChunkSize(raw->readPtr, lineLength, &size)) return ChunkError(c, "bad size line");
            Buffer_ForwardRead(raw, lineLength + 2);
            if (size == 0) { // trailers and the last CR LF are not needed
                EndOfBody(c);
                return false;
            }
            c->chunkSize = size;
            c->chunkDone = 0;
            c->chunkState = 1;
        } else if (c->chunkState == 1) {
            // A chunk larger than the buffered data is delivered piece by piece; chunkDone
            // remembers how far it has come.
            uint32_t n = std::min(c->chunkSize - c->chunkDone, raw->unread);
            if (!Deliver(c, raw->readPtr, n)) return false;
            Buffer_ForwardRead(raw, n);
            c->chunkDone += n;
            c->bytesMoved += n;
            if (c->chunkDone == c->chunkSize) c->chunkState = 2;
        } else {
            // One of the two bytes may still be on its way, so nothing is consumed until both are
            // here.
            if (raw->unread < 2) return true;
            if (raw->readPtr[0] != '\r' || raw->readPtr[1] != '\n')
                return ChunkError(c, "no CR LF after data");
            Buffer_ForwardRead(raw, 2);
            c->chunkState = 0;
        }
    }
    return true;
}

void Chunked(SimpleHTTPClient* c, uint64_t now) {
    Buffer* raw = &c->chunk;
    Buffer* b = &c->response;
    // First step of a chunked body: the bytes that came with the head are still encoded, so they
    // move to the separate raw buffer, and the response buffer is left to the decoded text.
    if (!raw->data) {
        if (Buffer_Allocate(raw, 256, 1) != 0 ||
            (b->unread && Buffer_AddBuffer(raw, b->readPtr, b->unread) != 0)) {
            Fail(c, SIMPLEHTTPCLIENT_OUT_OF_MEMORY);
            return;
        }
        // The decoded body is written where the raw one began.
        Buffer_ReverseWrite(b, b->unread);
        TerminateResponse(c);
        c->chunkState = 0;
        c->chunkSize = c->chunkDone = 0;
    }
    if (Reserve(raw, SIMPLEHTTPCLIENT_BODY_STEP) != 0) {
        Fail(c, SIMPLEHTTPCLIENT_OUT_OF_MEMORY);
        return;
    }
    // A result of 0 does not end the step, because bytes copied from the head may still wait to be
    // decoded.
    int n = c->transport.Read(c->transport.client, raw->writePtr, SIMPLEHTTPCLIENT_BODY_STEP);
    if (n < 0) {
        LOG_ERR("SimpleHTTPClient: Read failed (%d)", n);
        Fail(c, SIMPLEHTTPCLIENT_READ_FAILED);
        return;
    }
    if (n > 0) {
        Buffer_ForwardWrite(raw, uint32_t(n));
        c->lastActivity = now;
    }
    // The body ended or failed and the state is already set; going on could turn a finished body
    // into ClosedEarly.
    if (!DecodeChunks(c)) return;
    // Keep only the undecoded tail, at the front.
    if (raw->unread == 0) {
        Buffer_Reset(raw);
    } else if (raw->readPtr != raw->data) {
        uint32_t rest = raw->unread;
        memmove(raw->data, raw->readPtr, rest);
        Buffer_Reset(raw);
        Buffer_ForwardWrite(raw, rest);
    }
    // Comes after the decoding, so a close that arrives together with the last chunk does no harm.
    // Here the final 0 chunk is still missing, which makes the body incomplete.
    if (n == 0 && PeerClosed(c)) ClosedEarly(c);
}

void Verify(SimpleHTTPClient* c) {
    // A body kept in memory has no part file and passes straight on to DONE.
    if (c->partOpen) {
        if (c->checkDigest) {
            uint8_t digest[MD5_DIGEST_SIZE];
            MD5_Final(digest, &c->digest);
            // Compared before the rename, so on a mismatch the old target stays as it was and the
            // ERROR state removes the part.
            if (memcmp(digest, c->md5, sizeof digest) != 0) {
                LOG_DBG("SimpleHTTPClient: File integrity mismatch for %s", c->filePath);
                Fail(c, SIMPLEHTTPCLIENT_SAVE_FAILED);
                return;
            }
            LOG_DBG("SimpleHTTPClient: Successfully validated file integrity for %s", c->filePath);
        }
        if (File_Rename(c->partPath, c->filePath) != 0) {
            LOG_ERR("SimpleHTTPClient: Failed to move %s into place", c->partPath);
            Fail(c, SIMPLEHTTPCLIENT_SAVE_FAILED);
            return;
        }
        // The part no longer exists under its own name, so RemovePart must not look for it during
        // disposal.
        c->partOpen = 0;
    }
    SetState(c, SIMPLEHTTPCLIENT_STATE_DONE);
}

void AuthRetry(SimpleHTTPClient* c, uint64_t now) {
    char target[SIMPLEHTTPCLIENT_URL_SIZE];
    // The same text is hashed as the digest's uri and sent in the request line; the server refuses
    // the digest if they differ.
    snprintf(target, sizeof target, "/%s%s%s", c->url.path ? c->url.path : "", c->url.query ? "?" : "",
             c->url.query ? c->url.query : "");
    // Points into the response buffer, so the header value has to be built before that buffer is
    // reset below.
    const char* challenge = SimpleHTTPClient_GetHeader(c, "www-authenticate");
    // Mode 2 answers a challenge with Digest. Mode 3 does so only when the challenge names that
    // scheme and otherwise uses Basic, as does mode 1.
    bool digest =
        challenge && (c->authMode == 2 ||
                      (c->authMode == 3 && (strstr(challenge, "Digest") || strstr(challenge, "digest"))));
    char value[700];
    int rc = digest ? SimpleHTTPAuth_BuildDigest(c->username, c->password, "GET", target, challenge, 1, value,
                                                 sizeof value)
                    : SimpleHTTPAuth_BuildBasic(c->username, c->password, value, sizeof value);
    if (rc != 0) {
        LOG_ERR("SimpleHTTPClient: Failed to build auth header (%i)", rc);
        Fail(c, SIMPLEHTTPCLIENT_INVALID_HEADER);
        return;
    }
    // The retry runs on a new connection, so no remains of the first response can be read as the
    // second.
    c->transport.DisposePtr(&c->transport.client);
    if (SimpleHTTPClient_SetupTransport(c) != 0) {
        explicit_bzero(value, sizeof value);
        Fail(c, SIMPLEHTTPCLIENT_CONNECT_FAILED);
        return;
    }
    // The first request may hold an Authorization value, and resetting the buffer alone need not
    // overwrite it.
    explicit_bzero(c->request.data, c->request.size);
    Buffer_Reset(&c->request);
    Buffer_Reset(&c->response);
    Buffer_Free(&c->chunk);
    c->chunkState = 0;
    c->chunkSize = c->chunkDone = 0;
    ClearResponseHeaders(c);
    c->contentLength = c->bytesMoved = c->requestHeadLength = 0;
    // All framing results belong to the first response. A leftover chunked flag, for example,
    // would make the second body be decoded as chunks.
    c->chunked = c->hasLength = c->untilClose = c->anySent = c->interim = 0;
    c->headSearch = c->headEnd = 0;
    c->protocol = c->reason = nullptr;
    c->resultCode = 0;
    c->retried = 1;
    // "GET" is fixed here and in the digest because credentials are stored by SimpleHTTPClient_GET
    // alone. The head is written anew with just these headers; others from the caller's record are
    // not repeated.
    rc = Buffer_Addsprintf(&c->request, "GET %s HTTP/1.1\r\nHost: %s\r\nAuthorization: %s\r\n\r\n", target,
                           c->url.host, value);
    explicit_bzero(value, sizeof value);
    if (rc < 0 || !TerminateResponse(c)) {
        Fail(c, SIMPLEHTTPCLIENT_OUT_OF_MEMORY);
        return;
    }
    c->lastActivity = now;
    // Returns to QUEUE, not CONNECT, because that state sets requestHeadLength for the new
    // request.
    SetState(c, SIMPLEHTTPCLIENT_STATE_QUEUE);
}

} // namespace

void SimpleHTTPClient_TaskFunc(StateMachineTask* task, uint64_t now) {
    auto* c = static_cast<SimpleHTTPClient*>(task->context);
    // A finished transfer (verify, done) is not turned into a time-out.
    bool timed = c->state != SIMPLEHTTPCLIENT_STATE_ERROR && c->state != SIMPLEHTTPCLIENT_STATE_DISPOSE &&
                 c->state != SIMPLEHTTPCLIENT_STATE_VERIFY && c->state != SIMPLEHTTPCLIENT_STATE_DONE;
    // lastActivity moves on with sent or received bytes, so this limits silence, not the total
    // duration. The first comparison keeps the unsigned difference from wrapping if now is the
    // earlier time. After Fail the switch below handles the error in this same step.
    if (timed && now >= c->lastActivity && now - c->lastActivity >= c->timeout)
        Fail(c, SIMPLEHTTPCLIENT_TIMEOUT);

    switch (c->state) {
    case SIMPLEHTTPCLIENT_STATE_START:
        SetState(c, SIMPLEHTTPCLIENT_STATE_QUEUE);
        break;
    case SIMPLEHTTPCLIENT_STATE_QUEUE:
        // The whole buffer counts as head for now, including a POST body; Send clears this when
        // the buffer is out.
        c->requestHeadLength = c->request.unread;
        SetState(c, SIMPLEHTTPCLIENT_STATE_CONNECT);
        break;
    case SIMPLEHTTPCLIENT_STATE_CONNECT: {
        int rc = c->transport.Connect(c->transport.client);
        // 0 means connected and 3 failed. Any other result leaves the state alone, so the connect
        // is tried again at the next step until the time-out.
        if (rc == 0)
            SetState(c, SIMPLEHTTPCLIENT_STATE_CONNECTED);
        else if (rc == 3)
            Fail(c, SIMPLEHTTPCLIENT_CONNECT_FAILED);
        break;
    }
    case SIMPLEHTTPCLIENT_STATE_CONNECTED:
        SetState(c, SIMPLEHTTPCLIENT_STATE_SEND);
        break;
    case SIMPLEHTTPCLIENT_STATE_SEND:
        Send(c, now);
        break;
    case SIMPLEHTTPCLIENT_STATE_READ_HEAD:
        ReadHead(c, now);
        break;
    case SIMPLEHTTPCLIENT_STATE_PARSE_HEAD:
        ParseHead(c);
        break;
    case SIMPLEHTTPCLIENT_STATE_OPEN_FILE:
        OpenFile(c);
        break;
    case SIMPLEHTTPCLIENT_STATE_BODY:
        Body(c, now);
        break;
    case SIMPLEHTTPCLIENT_STATE_CHUNKED:
        Chunked(c, now);
        break;
    case SIMPLEHTTPCLIENT_STATE_VERIFY:
        Verify(c);
        break;
    case SIMPLEHTTPCLIENT_STATE_DONE:
        // The state is set before the callback, so a cancel from inside it finds DISPOSE already
        // in place. The client lives until the next step, and the callback can still read headers
        // and body.
        SetState(c, SIMPLEHTTPCLIENT_STATE_DISPOSE);
        Notify(c, SimpleHTTPClient_Event_Done);
        break;
    case SIMPLEHTTPCLIENT_STATE_ERROR: {
        // The callback reads the body from the read position: never a head
        // that did not parse, always terminated.
        Buffer* b = &c->response;
        // With a head of 120 bytes in a buffer of 150, the body starts at 120. Without a complete
        // head headEnd is 0, the start is put at the buffer's end, and the callback finds an empty
        // body.
        uint32_t bodyStart = c->headEnd ? std::min(c->headEnd, b->length) : b->length;
        if (Buffer_GetReadAddress(b) < bodyStart) Buffer_SetReadAddress(b, bodyStart);
        TerminateResponse(c);
        LOG_ERR("SimpleHTTPClient: Error occurred: %i (%s)", c->resultCode,
                SimpleHTTPClient_GetErrorString(c));
        // Runs before the callback, so the part is already gone if the caller starts the same
        // download again from inside it.
        DiscardPart(c);
        SetState(c, SIMPLEHTTPCLIENT_STATE_DISPOSE);
        Notify(c, SimpleHTTPClient_Event_Error);
        break;
    }
    case SIMPLEHTTPCLIENT_STATE_DISPOSE:
        // Frees the task and the record, so nothing after this may use c or task.
        SimpleHTTPClient_Dispose(c);
        break;
    case SIMPLEHTTPCLIENT_STATE_AUTH_RETRY:
        AuthRetry(c, now);
        break;
    default:
        Fail(c, SIMPLEHTTPCLIENT_INVALID_HEADER);
        break;
    }
}
