// Fuzz harness: the HTTP client's response reader. The input is a control
// byte, a chunking seed and the bytes a server sends back; the client makes
// a real request (GET into memory, GET with credentials and its one
// authorization retry, POST, or a DOWNLOAD into a scratch folder with or
// without an expected digest) and its transport is swapped for one that
// hands out the response in chunks of sizes drawn from the seed, with
// "nothing now" turns between them, and ends cleanly or with a reset. The
// authorization retry's new connection gets the rest of the bytes.
//
// Control byte: bits 0-1 request kind (0 GET, 1 GET with Digest or Basic
// credentials, 2 POST, 3 DOWNLOAD), bit 2 an expected MD5 for the download
// (the next 16 bytes), bit 3 the stream ends with a reset, bit 4 a body cap
// of 100 bytes.
//
// Checked: exactly one final event, Done only for a 2xx status, the body
// given to the callback is terminated inside the response buffer, and a
// download leaves either the whole target (Done; digest equal when one was
// expected) or nothing at all, never "<target>.part".
#include "FuzzScratch.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Libs/md5.h"
#include "core/StateMachineWorker.h"
#include "core/portability.h"
#include "net/SimpleHTTPClient.h"

namespace {

constexpr char kTarget[] = "download.bin";
constexpr char kPart[] = "download.bin.part";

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
int g_connections = 0; // fake transports handed out

int FakeConnect(void*) {
    return 0;
}
int FakeRead(void*, void* buffer, uint32_t size) {
    Stream& s = g_stream;
    if (s.at >= s.size) return s.reset ? -1 : 0;
    uint32_t r = s.Next();
    if (r % 5 == 0) return 0; // nothing this turn
    uint32_t n = 1 + (r >> 8) % s.maxChunk;
    if (n > size) n = size;
    if (n > s.size - s.at) n = (uint32_t)(s.size - s.at);
    memcpy(buffer, s.data + s.at, n);
    s.at += n;
    return (int)n;
}
int FakeWrite(void*, const void*, uint32_t size) {
    uint32_t r = g_stream.Next();
    if (r % 7 == 0) return 0; // the socket is full this turn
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

int g_token; // the fake transport's client pointer

SimpleHTTPClient_Transport FakeTransport() {
    SimpleHTTPClient_Transport t;
    t.client = &g_token;
    t.Connect = FakeConnect;
    t.Read = FakeRead;
    t.Write = FakeWrite;
    t.Disconnect = FakeDisconnect;
    t.DisposePtr = FakeDisposePtr;
    t.PeerClosed = FakePeerClosed;
    g_connections++;
    return t;
}

struct Outcome {
    SimpleHTTPClient* client = nullptr; // alive until its final event
    int finals = 0;
    int event = -1;
    int status = 0;
    bool download = false;
};
Outcome g_outcome;

void OnEvent(void* user, int event, SimpleHTTPClient* c) {
    auto* o = static_cast<Outcome*>(user);
    if (event == SimpleHTTPClient_Event_Progress) {
        if (o->finals) abort(); // nothing after the end
        return;
    }
    if (event != SimpleHTTPClient_Event_Done && event != SimpleHTTPClient_Event_Error) abort();
    o->finals++;
    o->event = event;
    o->status = SimpleHTTPClient_GetCode(c);
    if (event == SimpleHTTPClient_Event_Done && (c->httpStatus < 200 || c->httpStatus > 299)) abort();
    const char* body = SimpleHTTPClient_GetResponse(c);
    if (c->response.readPtr) {
        const uint8_t* end = c->response.data + c->response.size;
        if ((const uint8_t*)body < c->response.data || (const uint8_t*)body >= end) abort();
        if (!memchr(body, 0, (size_t)(end - (const uint8_t*)body))) abort();
    }
    (void)SimpleHTTPClient_GetErrorString(c);
    (void)SimpleHTTPClient_GetHeader(c, "content-type");
    o->client = nullptr;
}

// The request just made is the newest task's context.
SimpleHTTPClient* Newest() {
    // (A one-node list keeps its node in head alone.)
    LinkedList_Node* last =
        g_StateMachineWorker.tasks.tail ? g_StateMachineWorker.tasks.tail : g_StateMachineWorker.tasks.head;
    if (!last) abort();
    auto* task = static_cast<StateMachineTask*>(last->item);
    if (task->step != SimpleHTTPClient_TaskFunc) abort();
    return static_cast<SimpleHTTPClient*>(task->context);
}

bool Exists(const char* path) {
    struct stat st;
    return lstat(path, &st) == 0;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzzscratch::Enter(argc, argv, "httpclient");
    if (StateMachineWorker_Initialize() != 0) abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > 64 * 1024) return 0;
    const uint8_t control = data[0];
    const int kind = control & 3;
    const bool withDigest = kind == 3 && (control & 4);
    size_t skip = 2 + (withDigest ? 16 : 0);
    if (size < skip) return 0;

    g_stream = Stream{};
    g_stream.data = data + skip;
    g_stream.size = size - skip;
    g_stream.random = 0x9e3779b9u ^ data[1];
    static const uint32_t kChunks[4] = {1, 7, 64, 4096};
    g_stream.maxChunk = kChunks[data[1] & 3];
    g_stream.reset = control & 8;
    g_connections = 0;
    g_outcome = Outcome{};
    remove(kTarget);
    remove(kPart);

    SimpleHTTPClient_Config config{};
    snprintf(config.url, sizeof config.url, "http://127.0.0.1:9/a/b?x=1");
    config.callback = OnEvent;
    config.user = &g_outcome;
    if (control & 16) config.maxBody = 100;
    int rc;
    switch (kind) {
    case 0:
        rc = SimpleHTTPClient_GET(&config);
        break;
    case 1:
        config.authMode = 3;
        snprintf(config.username, sizeof config.username, "user");
        snprintf(config.password, sizeof config.password, "secret");
        rc = SimpleHTTPClient_GET(&config);
        break;
    case 2:
        rc = SimpleHTTPClient_POST(&config, "{\"a\":1}", 7);
        break;
    default:
        snprintf(config.file, sizeof config.file, "%s", kTarget);
        if (withDigest) memcpy(config.md5, data + 2, sizeof config.md5);
        g_outcome.download = true;
        rc = SimpleHTTPClient_DOWNLOAD(&config);
        break;
    }
    SimpleHTTPClient_Config_Dispose(&config);
    if (rc != 0) abort();
    g_outcome.client = Newest();
    // The real transport is never connected: the fake one takes its place.
    g_outcome.client->transport.DisposePtr(&g_outcome.client->transport.client);
    g_outcome.client->transport = FakeTransport();

    uint64_t now = SystemMonotonicMS();
    const uint64_t limit = 4 * g_stream.size + 4000;
    for (uint64_t step = 0; step < limit && g_StateMachineWorker.tasks.count > 0; step++) {
        now += 1;
        StateMachineWorker_Work(&now);
        SimpleHTTPClient* c = g_outcome.client;
        if (c && c->transport.client != &g_token) {
            // The authorization retry made a new connection of its own.
            if (g_connections > 1) abort();
            if (c->transport.DisposePtr && c->transport.client) c->transport.DisposePtr(&c->transport.client);
            c->transport = FakeTransport();
        }
        // Once the bytes are out, let the time-out end a request that waits for more.
        if (g_stream.at >= g_stream.size && step % 64 == 63) now += SIMPLEHTTPCLIENT_TIMEOUT_DEFAULT;
    }
    if (g_StateMachineWorker.tasks.count != 0 || g_outcome.finals != 1) abort();

    if (g_outcome.download) {
        if (Exists(kPart)) abort();
        if (g_outcome.event == SimpleHTTPClient_Event_Error && Exists(kTarget)) abort();
        if (g_outcome.event == SimpleHTTPClient_Event_Done) {
            if (!Exists(kTarget)) abort();
            if (withDigest) {
                uint8_t digest[MD5_DIGEST_SIZE];
                FILE* f = fopen(kTarget, "rb");
                if (!f) abort();
                MD5_Context ctx;
                MD5_Init(&ctx);
                uint8_t chunk[4096];
                size_t n;
                while ((n = fread(chunk, 1, sizeof chunk, f)) > 0)
                    MD5_Update(&ctx, chunk, n);
                fclose(f);
                MD5_Final(digest, &ctx);
                if (memcmp(digest, data + 2, sizeof digest) != 0) abort();
            }
        }
    }
    return 0;
}
