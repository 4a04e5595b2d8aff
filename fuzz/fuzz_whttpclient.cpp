// Fuzz harness: the small HTTP client's response reader. The input is a
// control byte, a chunking seed and the bytes a server sends back. The client
// sends a GET or a POST over a transport that hands out the bytes in chunks
// of sizes drawn from the seed, with "nothing now" turns between them, and
// ends cleanly or with a reset; the same client then makes a second request
// that is answered with the same bytes, which must end the same way (nothing
// of the first response may leak into the second).
//
// Control byte: bit 0 POST, bit 1 the stream ends with a reset, bit 2 a body
// cap of 100 bytes.
//
// Checked: exactly one end per request, a complete response holds at least
// its Content-Length and never more than the cap, and every stored header
// can be looked up again.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/StateMachineWorker.h"
#include "core/portability.h"
#include "net/wHTTPClient.h"

namespace {

struct Stream {
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t at = 0;
    uint32_t random = 1;
    uint32_t maxChunk = 1;
    bool reset = false;
    uint32_t Next() {
        random ^= random << 13;
        random ^= random >> 17;
        random ^= random << 5;
        return random;
    }
};
Stream g_stream;
int g_token;

int FakeConnect(void*) {
    return g_stream.Next() % 4 == 0 ? 2 : 0; // sometimes still connecting
}
int FakeRead(void*, void* buffer, uint32_t size) {
    Stream& s = g_stream;
    if (s.at >= s.size) return s.reset ? -1 : 0;
    uint32_t r = s.Next();
    if (r % 5 == 0) return 0;
    uint32_t n = 1 + (r >> 8) % s.maxChunk;
    if (n > size) n = size;
    if (n > s.size - s.at) n = (uint32_t)(s.size - s.at);
    memcpy(buffer, s.data + s.at, n);
    s.at += n;
    return (int)n;
}
int FakeWrite(void*, const void*, uint32_t size) {
    uint32_t r = g_stream.Next();
    if (r % 7 == 0) return 0;
    return (int)(size > 1 + r % 512 ? 1 + r % 512 : size);
}
int FakeDisconnect(void*) {
    return 0;
}
void FakeDisposePtr(void** client) {
    *client = nullptr;
}
int FakePeerClosed(void*) {
    if (g_stream.at < g_stream.size) return 0;
    return g_stream.reset ? 2 : 1;
}

SimpleHTTPClient_Transport FakeTransport() {
    SimpleHTTPClient_Transport t;
    t.client = &g_token;
    t.Connect = FakeConnect;
    t.Read = FakeRead;
    t.Write = FakeWrite;
    t.Disconnect = FakeDisconnect;
    t.DisposePtr = FakeDisposePtr;
    t.PeerClosed = FakePeerClosed;
    return t;
}

struct Result {
    int ends = 0;
    int status = -1;
    int code = 0;
    std::string body;
    int headers = 0;
};

int OnEvent(wHTTPClient* c, int status, void* user) {
    auto* r = static_cast<Result*>(user);
    if (status != wHTTPClient_STATUS_RESPONSE && status != wHTTPClient_STATUS_TIMEOUT) return 0;
    r->ends++;
    r->status = status;
    r->code = c->statusCode;
    if (status == wHTTPClient_STATUS_RESPONSE) {
        r->body.assign(c->body.buffer ? c->body.buffer : "", c->body.length);
        if (c->body.length > c->maxBody) abort();
        bool noBody =
            (c->statusCode >= 100 && c->statusCode < 200) || c->statusCode == 204 || c->statusCode == 304;
        if (c->hasContentLength && !noBody && c->body.length < c->contentLength) abort();
    }
    for (LinkedList_Node* n = c->responseHeaders.head; n; n = n->next) {
        auto* h = static_cast<wHTTPClient_Header*>(n->item);
        r->headers++;
        if (!wHTTPClient_GetResponseHeader(c, h->name.buffer ? h->name.buffer : "")) abort();
    }
    return 0;
}

// Each request starts on the real clock, which the client's deadline is taken from.
Result Run(wHTTPClient* c, bool post, uint64_t* now) {
    Result result;
    *now = SystemMonotonicMS();
    g_stream.at = 0;
    int rc = post ? wHTTPClient_POST(c, "/api/booking", "{\"a\":1}", OnEvent, 10, &result)
                  : wHTTPClient_GET(c, "/a?b=c", OnEvent, 10, &result);
    if (rc != 0) abort();
    c->transport = FakeTransport();
    const uint64_t limit = 4 * g_stream.size + 4000;
    for (uint64_t step = 0; step < limit && result.ends == 0; step++) {
        *now += 1;
        wHTTPClient_Work(c->task, *now);
        if (g_stream.at >= g_stream.size && step % 64 == 63) *now += 11000;
    }
    if (result.ends != 1) abort();
    return result;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (StateMachineWorker_Initialize() != 0) abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > 64 * 1024) return 0;
    const uint8_t control = data[0];
    static const uint32_t kChunks[4] = {1, 7, 64, 4096};

    wHTTPClient* c = nullptr;
    if (wHTTPClient_Initialize("127.0.0.1", 9, &c) != 0) abort();
    if (control & 4) c->maxBody = 100;
    uint64_t now = SystemMonotonicMS();
    Result first, second;
    for (int round = 0; round < 2; round++) {
        g_stream = Stream{};
        g_stream.data = data + 2;
        g_stream.size = size - 2;
        g_stream.random = 0x9e3779b9u ^ data[1];
        g_stream.maxChunk = kChunks[data[1] & 3];
        g_stream.reset = control & 2;
        (round == 0 ? first : second) = Run(c, control & 1, &now);
    }
    if (first.status != second.status || first.code != second.code || first.body != second.body ||
        first.headers != second.headers)
        abort();
    wHTTPClient_Dispose(c);
    now += 1;
    wHTTPClient_Work(c->task, now); // frees the client
    now += 1;
    StateMachineWorker_Work(&now); // and its task
    return 0;
}
