// What the file-transfer harnesses add to the cloud end of FuzzCloud.h: the
// vesk service on the cloud stand-in (its own party on the vesk network, with
// a key pair of the process's key store), the device's vesk client on its
// session, and a loopback HTTP stand-in that answers every transfer the
// device starts: the HTTP client's loopback seam sends each request to it,
// whatever host the URL names, and each connection plays the next answer the
// fuzzer queued (status line, headers, a length, chunked or closing body, cut
// short, reset or left silent). The stand-in's answers to "req" and its own
// messages to the device can come from the fuzzer too.
#pragma once
#include "FakeHttpServer.h"
#include "FuzzArgs.h"
#include "FuzzBytes.h"
#include "FuzzCloud.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

#include "CloudsimAuth.h"
#include "Libs/Buffer.h"
#include "core/OrmuCoreConfig.h"
#include "net/SimpleHTTPClient.h"
#include "wcom/CloudClientSession.h"
#include "wcom/veskClient.h"
#include "wcom/wComTransport.h"

namespace fuzztransfers {

using fuzzargs::Text; // a short text: a length byte and that many bytes

// A longer text: two length bytes (at most 4096) and the bytes.
inline std::string LongText(FuzzBytes& in) {
    size_t n = in.word() % 4097;
    std::string s;
    while (n-- > 0 && !in.done())
        s += (char)in.byte();
    return s;
}

template <typename T, size_t N> const T& Pick(FuzzBytes& in, const T (&table)[N]) {
    return table[in.byte() % N];
}

// ---- keys: the vesk service's pair, and a cloud that may not sign ----

inline bool& HideCentralKey() {
    static bool hide = false;
    return hide;
}
inline wComSession_KeyHooks& BaseHooks() {
    static wComSession_KeyHooks hooks;
    return hooks;
}
// Without its private key the cloud's "Encrypt" goes unsigned: the device
// (allowing it) then holds a session that is decrypted but not authenticated.
inline int AddKey(void*, const char* id, int remote, wComSession_KeyRecord* out) {
    wComSession_KeyHooks& h = BaseHooks();
    int rc = h.addKey ? h.addKey(h.context, id, remote, out) : -1;
    if (rc == 0 && HideCentralKey() && strcasecmp(id, CloudSim_CENTRAL_ID) == 0) out->privateKey = nullptr;
    return rc;
}
inline int GetKey(void*, const char* id, wComSession_KeyRecord* out) {
    wComSession_KeyHooks& h = BaseHooks();
    int rc = h.getKey ? h.getKey(h.context, id, out) : 1;
    if (rc == 0 && HideCentralKey() && strcasecmp(id, CloudSim_CENTRAL_ID) == 0) out->privateKey = nullptr;
    return rc;
}

// Once per process, after fuzzcloud::Setup.
inline void Setup() {
    if (wComKeyTable_GeneratePair(&fuzzcloud::Keys(), CloudsimAuth_VESK_ID, 1) != 0) abort();
    BaseHooks() = *wComSession_GetKeyHooks();
    wComSession_KeyHooks hooks = BaseHooks();
    hooks.addKey = AddKey;
    hooks.getKey = GetKey;
    wComSession_SetKeyHooks(&hooks);
}

// ---- the HTTP stand-in's answers ----

const char* const kReasons[] = {"OK", "Created", "Partial", "Found", "Not Found", "Server Error", ""};
const int kStatuses[] = {200, 201, 204, 206, 100, 301, 304, 401, 403, 404, 416, 500, 503, 199, 299, 600, 0};

// One answer: a kind byte, then its parts.
//   bits 0-2 how it is framed: 0 the bytes as they stand; 1 status, headers
//            and a true Content-Length; 2 a Content-Length off by the next
//            byte (signed); 3 chunked (a chunk-size byte); 4 no length (the
//            body ends at the close); 5 a chunk-size line of the fuzzer's
//            own; 6, 7 as 1
//   bits 3-5 how the connection goes on: 0 closed; 1 reset; 2 silent;
//            3 trickled, then closed; 4 cut off halfway; 5 the first
//            request byte awaited only; 6, 7 closed
// `body` (a caller's, e.g. a package) replaces the fuzzer's body when given.
inline void QueueAnswer(FakeHttpServer& http, FuzzBytes& in, const std::string* body = nullptr) {
    uint8_t kind = in.byte();
    std::string bytes;
    int framing = kind & 7;
    if (framing == 0) {
        bytes = LongText(in);
    } else {
        int status = Pick(in, kStatuses);
        const char* reason = Pick(in, kReasons);
        std::string headers = Text(in); // extra header lines as they stand
        std::string content = body ? *body : LongText(in);
        bytes = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n" + headers;
        if (!headers.empty() && headers.back() != '\n') bytes += "\r\n";
        if (framing == 2) {
            long n = (long)content.size() + (int8_t)in.byte();
            bytes += "Content-Length: " + std::to_string(n) + "\r\n\r\n" + content;
        } else if (framing == 3 || framing == 5) {
            bytes += "Transfer-Encoding: chunked\r\n\r\n";
            size_t step = 1 + in.byte();
            for (size_t at = 0; at < content.size(); at += step) {
                std::string chunk = content.substr(at, step);
                char line[16];
                snprintf(line, sizeof line, "%zx\r\n", chunk.size());
                bytes += (framing == 5 && at == 0 ? Text(in) + "\r\n" : std::string(line)) + chunk + "\r\n";
            }
            bytes += "0\r\n\r\n";
        } else if (framing == 4) {
            bytes += "\r\n" + content;
        } else {
            bytes += "Content-Length: " + std::to_string(content.size()) + "\r\n\r\n" + content;
        }
    }
    FakeHttpScript& script = http.Script();
    script.waitForBody = (kind >> 3 & 7) != 5;
    switch (kind >> 3 & 7) {
    case 1:
        script.Send(bytes).Reset();
        break;
    case 2:
        script.Send(bytes).Stall();
        break;
    case 3:
        script.Trickle(bytes, 1 + in.byte() % 64).Close();
        break;
    case 4:
        script.Send(bytes.substr(0, bytes.size() / 2)).Close();
        break;
    default:
        script.Send(bytes).Close();
        break;
    }
}

// ---- the vesk service's replies to "req" ----

struct Replies {
    // Each: 0 the normal reply, 1 none, 2 these bytes.
    std::deque<std::pair<int, std::string>> queue;
    static int Override(void* context, const CloudsimAuth_Request* request, Buffer* reply) {
        auto* self = (Replies*)context;
        if (strcmp(request->method, "req") != 0 || self->queue.empty()) return 0;
        auto [mode, bytes] = self->queue.front();
        self->queue.pop_front();
        if (mode == 1) return 2; // the stand-in's code for "no reply at all"
        if (mode != 2) return 0;
        // An empty body would not be sent: the fuzzer's empty reply is a lone zero.
        if (Buffer_AddBuffer(reply, bytes.empty() ? "" : bytes.data(),
                             bytes.empty() ? 1u : (uint32_t)bytes.size()) != 0)
            return 0;
        return 1; // `reply` holds the body to send
    }
    // The fuzzer's choice for the next "req": normal, none, raw bytes, or built.
    void Queue(FuzzBytes& in);
};

const char* const kStoreURLs[] = {"http://store.test/put/a",
                                  "https://store.test:8443/put/b?x=1",
                                  "http://127.0.0.1:1/put",
                                  "https://store.test",
                                  "ftp://store.test/a",
                                  "store.test/a",
                                  ""};

// A reply the fuzzer builds: version, status, URL, read key, write key, cut to a length.
inline std::string BuiltReply(FuzzBytes& in) {
    std::string r;
    r += (char)(in.byte() % 3 == 0 ? 2 : 1);
    r += (char)(int8_t)(in.byte() % 4 == 3 ? -3 : in.byte() % 2);
    uint8_t u = in.byte();
    r += u < 0xF0 ? std::string(kStoreURLs[u % std::size(kStoreURLs)]) : Text(in);
    r += '\0';
    for (int i = 0; i < 32; i++)
        r += (char)(0x10 + i);
    uint8_t cut = in.byte();
    if (cut >= 0xC0) r.resize(r.size() * (cut - 0xC0) / 64);
    return r;
}

inline void Replies::Queue(FuzzBytes& in) {
    uint8_t mode = in.byte() % 4;
    if (mode == 2)
        queue.push_back({2, LongText(in)});
    else if (mode == 3)
        queue.push_back({2, BuiltReply(in)});
    else
        queue.push_back({mode, {}});
}

// ---- one input's parties ----

// The cloud start-up and its stand-in, the vesk service on the stand-in's
// transport, the device's vesk client and the HTTP stand-in behind the seam.
struct World {
    fuzzcloud::Session s;
    wComDevice* veskDevice = nullptr;
    CloudsimAuth vesk;
    Replies replies;
    FakeHttpServer http;

    // encrypt: the cloud's Core session is encrypted; signedCloud: its "Encrypt" is signed
    // (else the device allows an unsigned one: decrypted only).
    World(bool encrypt, bool signedCloud, const char* storage)
        : s((HideCentralKey() = !signedCloud, encrypt)) {
        if (!signedCloud)
            jansson_object_set_new(g_OrmuCore.config, "security",
                                   jansson_pack("{s:b}", "allow_unsigned_encrypt", 1));
        ComValue id, net;
        ComValue_Parse((std::string("UUID(") + CloudsimAuth_VESK_ID + ")").c_str(), &id);
        ComValue_Parse(CloudsimAuth_VESK_NETWORK, &net);
        if (wComTransport_CreateDevice(&s.sim.peer.transport, &id, &net, &veskDevice) != 0 ||
            CloudsimAuth_Initialize(&vesk, nullptr, veskDevice, &fuzzcloud::Keys(), storage) != 0)
            abort();
        vesk.override = Replies::Override;
        vesk.overrideContext = &replies;
        if (!http.Start()) abort();
        SimpleHTTPClient_SetLoopbackPeer(http.port);
    }

    ~World() {
        SimpleHTTPClient_SetLoopbackPeer(0);
        CloudsimAuth_Dispose(&vesk);
        HideCentralKey() = false;
    }

    // One pass: the clocks move by `ms`, then every round-robin task has its
    // turn (the scheduler runs one of them per call, and the controller makes
    // many calls in that time), the stand-ins theirs.
    void Step(uint64_t ms = 10) {
        fuzzcloud::Clock::mono += ms;
        fuzzcloud::Clock::wall += ms;
        uint64_t now = fuzzcloud::Clock::mono;
        for (int i = 0; i == 0 || i < g_StateMachineWorker.tasks.count; i++) {
            StateMachineWorker_Work(&now);
            if (HttpTasks() > 0) http.Step(); // no client, nothing for the stand-in to move
        }
        CloudSim_Work(&s.sim, now);
    }
    // Until the cloud stand-in talks to the device (encrypted when asked), in
    // steps of 50 ms; false when it never did.
    bool Connect() {
        for (uint64_t t = 0; t < 20000; t += 50) {
            if (s.sim.core && (!s.sim.encrypt || CloudSim_IsEncrypted(&s.sim))) return true;
            Step(50);
        }
        return false;
    }
    // Time passing in steps of 50 ms (fine enough for every time-out
    // involved), or of `step` ms for the long waits the fuzzer asks for.
    void Run(uint64_t ms, uint64_t step = 50) {
        for (uint64_t t = 0; t < ms; t += step)
            Step(step);
    }

    // Something is still under way: a transfer, a call without its answer,
    // or a vesk item that moves on by itself (a request, a retry, a wait).
    bool Busy() const {
        if (HttpTasks() > 0) return true;
        for (const CloudSim_CallSlot& call : s.sim.calls)
            if (call.id && !call.answered) return true;
        if (!g_VeskClient) return false;
        for (LinkedList_Node* n = g_VeskClient->queue.head; n; n = n->next) {
            auto* item = (veskClientFile*)n->item;
            switch (item->state) {
            case veskClientFile_State_Send:
                if (VeskEncrypted()) return true;
                break;
            case veskClientFile_State_SendTimeout:
            case veskClientFile_State_SendRequested:
            case veskClientFile_State_SendAccepted:
            case veskClientFile_State_SendRejected:
            case veskClientFile_State_SendNotNeeded:
            case veskClientFile_State_Sending:
            case veskClientFile_State_Sent:
            case veskClientFile_State_Failed:
            case veskClientFile_State_Restart:
            case veskClientFile_State_Receive:
            case veskClientFile_State_Receiving:
            case veskClientFile_State_Received:
                return true;
            default:
                break;
            }
        }
        return false;
    }
    // Time passes until nothing is under way (looked at every 200 ms), at
    // most `ms`, in steps of 200 ms: what is left is waiting for time-outs
    // and retry pauses of seconds.
    void Settle(uint64_t ms) {
        for (uint64_t t = 0; t < ms && Busy(); t += 200)
            Step(200);
    }

    wComSession* DeviceVesk() const {
        return g_VeskClient && g_VeskClient->session ? g_VeskClient->session->session : nullptr;
    }
    bool VeskEncrypted() const {
        wComSession* session = DeviceVesk();
        return session && session->encryptionState == wComSession_EncryptionState_Established;
    }
    // The service's encrypted spawn towards the device (null until the device's "Encrypt").
    wComSession* VeskSpawn() const {
        if (!vesk.veskSession) return nullptr;
        LinkedList_Node* n = vesk.veskSession->encryptedSpawns.head;
        return n ? (wComSession*)n->item : nullptr;
    }

    static int HttpTasks() {
        int n = 0;
        for (LinkedList_Node* node = g_StateMachineWorker.tasks.head; node; node = node->next) {
            auto* task = (StateMachineTask*)node->item;
            if (!task->deleted && task->step == SimpleHTTPClient_TaskFunc) n++;
        }
        return n;
    }

    // The end of an input: every vesk item freed (held or not), the stand-in
    // gone so that running transfers end, and the transfers drained.
    void Finish() {
        if (g_VeskClient) {
            while (g_VeskClient->queue.head) {
                auto* item = (veskClientFile*)g_VeskClient->queue.head->item;
                veskClientFile_DisposePtr(&item);
            }
        }
        http.Stop();
        for (int i = 0; i < 400 && HttpTasks() > 0; i++)
            Step(50);
        if (HttpTasks() != 0) abort(); // every transfer ends on its time-out at the latest
        veskClient_Dispose();
    }
};

// No download is ever left behind as its part file.
inline void NoPartFiles(const char* folder) {
    if (DIR* d = opendir(folder)) {
        while (dirent* e = readdir(d)) {
            size_t n = strlen(e->d_name);
            size_t k = strlen(SIMPLEHTTPCLIENT_PART_SUFFIX);
            if (n > k && strcmp(e->d_name + n - k, SIMPLEHTTPCLIENT_PART_SUFFIX) == 0) abort();
        }
        closedir(d);
    }
}

} // namespace fuzztransfers
