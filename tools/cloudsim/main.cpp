// cloudsim: a stand-in for the maker's cloud server, for people and tests.
// It listens on a TCP port of 127.0.0.1 and speaks the whole wCom stack as the
// server side (link frames, network header, transport, sessions, key
// exchange) with the central server's identity: it answers "Heartbeat" and
// takes "Data", learns the device from its heartbeats, opens an encrypted
// "STRING(Core)" session towards it once it has the device's public key, and
// sends the JSON calls its user asks for.
//
//   cloudsim [serve] [-p PORT] [-d DIR] [-c SOCKET] [--no-encrypt] [-v]
//       PORT 0 takes a free port; DIR (default "cloudsim-data") keeps the
//       server's key pair (made on first start, kept across restarts) and the
//       devices' public key records "<id>.public"; SOCKET (default
//       DIR/control.sock) takes the same command lines as standard input.
//   cloudsim COMMAND... [-d DIR | -c SOCKET]
//       sends one command line to a running server and prints its answer.
//
// Commands (one per line, one JSON line answers each):
//   call CHANNEL METHOD [JSON]   CHANNEL "STRING(Core)" is the Core session
//                                itself, anything else one of its sub-sessions
//   status                       connection, device, encryption, counters
//   reply auto | reply HEX       the heartbeat reply: automatic or fixed bytes
//   wait encrypted|device MS     answers once it holds, or after MS
//   key FILE                     adds a public key record file to the key store
//   bench N CHANNEL METHOD [JSON] N calls one after another; calls per second
//   quit
// Standard output also carries one {"event": ...} line for each connection,
// heartbeat, data message, device and encryption change. Logs go to standard
// error. Single-threaded: one poll loop drives sockets, commands and the stack.
#include "Libs/ComKey.h"
#include "Libs/ComPrivateKey.h"
#include "Libs/ComPublicKey.h"
#include "Libs/hex.h"
#include "Libs/jansson.h"
#include "core/NLog.h"
#include "core/portability.h"
#include "CloudSim.h"
#include "wcom/wComFrame.h"
#include "CloudsimAuth.h"
#include "wcom/wComKeyTable.h"
#include "wcom/wComSession.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

static const char LOG_TAG[] = "cloudsim";

namespace {

constexpr int MAX_CONTROL = 8;
constexpr int MAX_BEATS = 16;

volatile sig_atomic_t s_Quit = 0;
void OnSignal(int) {
    s_Quit = 1;
}

// ---- logging to standard error ----
void StderrWrite(NLog_Sink*, const NLog_Record* record) {
    char line[NLOG_LINE_BUFFER];
    int n = NLog_FormatLine(record, line, sizeof line);
    if (n > 0) {
        line[n < (int)sizeof line - 1 ? n : (int)sizeof line - 1] = '\n';
        ssize_t ignored = write(2, line, (size_t)(n < (int)sizeof line - 1 ? n + 1 : (int)sizeof line));
        (void)ignored;
    }
}
NLog_Sink s_StderrSink = {"stderr", NLOG_INF, StderrWrite, nullptr, nullptr};

// ---- output lines ----
void Emit(int fd, const std::string& line) {
    std::string out = line + "\n";
    const char* at = out.data();
    size_t left = out.size();
    while (left > 0) {
        ssize_t n = write(fd, at, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        at += n;
        left -= (size_t)n;
    }
}
std::string Dump(const json_t* json) {
    char* text = json ? jansson_dumps(json, JSON_COMPACT | JSON_ENCODE_ANY) : nullptr;
    std::string s = text ? text : "null";
    jansson_free_text(text);
    return s;
}
std::string Event(json_t* json) { // takes the reference
    std::string s = Dump(json);
    jansson_decref(json);
    return s;
}
std::string Hex(const uint8_t* bytes, uint32_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (uint32_t i = 0; i < n; i++) {
        s += digits[bytes[i] >> 4];
        s += digits[bytes[i] & 15];
    }
    return s;
}

// ---- state of the program ----
struct Control {
    int fd = -1;
    std::string in;
    uint32_t waitingCall = 0; // the call whose answer this line waits for
    // wait command
    int waitKind = 0; // 0 none, 1 encrypted, 2 device
    uint64_t waitUntil = 0;
};

struct Bench {
    int fd = -1; // who asked (stdout: 1)
    uint32_t total = 0, sent = 0, answered = 0;
    std::string channel, method, params;
    uint64_t started = 0;
    uint32_t current = 0;
    bool due = false; // the next call leaves at the next loop turn
};

struct Program {
    std::string dir = "cloudsim-data";
    std::string controlPath;
    uint16_t port = 8080;
    bool encrypt = true;
    int listenFd = -1;
    int clientFd = -1;
    int controlFd = -1;
    bool peerGone = false;
    uint32_t accepts = 0;
    wComKeyTable keys;
    CloudSim sim;
    std::string storage = "http://127.0.0.1:8081/put/"; // vesk storage prefix (-s)
    CloudsimAuth auth;                                   // authentication server and vesk
    wComDevice* authDevice = nullptr;
    wComDevice* veskDevice = nullptr;
    Control controls[MAX_CONTROL + 1]; // [0]: standard input / output
    Bench bench;
    wComFrame_Reader reader;
    uint8_t frame[wComFrame_MAX_SIZE];
    uint32_t linkHeartbeats = 0, frames = 0;
    uint64_t beatTimes[MAX_BEATS] = {};
    uint32_t beatCount = 0;
    std::string lastBeat;
    int lastEncryption = -1;
};
Program* s_Program = nullptr;

int OutFd(const Control& c, const Program& p) {
    return &c == &p.controls[0] ? 1 : c.fd;
}

// ---- key store: the table, with device keys read from DIR on demand ----
void LoadDeviceKey(Program& p, const char* idText) {
    wComKeyTable_Entry* entry = nullptr;
    if (wComKeyTable_Get(&p.keys, idText, &entry) == 0 && entry->publicKey &&
        ComPublicKey_GetKey(entry->publicKey))
        return;
    std::string path = p.dir + "/" + idText + ".public";
    if (access(path.c_str(), R_OK) != 0) return;
    ComPublicKey* record = nullptr;
    if (ComPublicKey_InitializePtr(nullptr, &record) < 0) return;
    if (ComPublicKey_LoadFromFile(record, path.c_str()) == 0 &&
        wComKeyTable_SetPublic(&p.keys, idText, record) == 0)
        LOG_INF("Public key of %s loaded", idText);
    ComPublicKey_DisposePtr(&record);
}
int HookAddKey(void* context, const char* idText, int remote, wComSession_KeyRecord* out) {
    Program& p = *(Program*)context;
    LoadDeviceKey(p, idText);
    wComKeyTable_Entry* entry = nullptr;
    if (wComKeyTable_Add(&p.keys, idText, remote, &entry) != 0) return -2;
    out->privateKey = entry->privateKey;
    out->publicKey = entry->publicKey;
    return 0;
}
int HookGetKey(void* context, const char* idText, wComSession_KeyRecord* out) {
    Program& p = *(Program*)context;
    LoadDeviceKey(p, idText);
    wComKeyTable_Entry* entry = nullptr;
    if (wComKeyTable_Get(&p.keys, idText, &entry) != 0) return 1;
    out->privateKey = entry->privateKey;
    out->publicKey = entry->publicKey;
    return 0;
}
void HookRemoveKey(void* context, const char* idText) {
    Program& p = *(Program*)context;
    if (strcmp(idText, CloudSim_CENTRAL_ID) != 0 && strcmp(idText, CloudsimAuth_AUTH_ID) != 0 &&
        strcmp(idText, CloudsimAuth_VESK_ID) != 0)
        wComKeyTable_Remove(&p.keys, idText); // the server identities keep their own pairs
}

// A server identity's pair: read from DIR, or made and written there once.
bool SetUpKeys(Program& p, const char* serverId) {
    std::string privatePath = p.dir + "/" + serverId + ".private";
    std::string publicPath = p.dir + "/" + serverId + ".public";
    ComPrivateKey* own = nullptr;
    ComPublicKey* pub = nullptr;
    if (ComPrivateKey_InitializePtr(nullptr, &own) < 0 || ComPublicKey_InitializePtr(nullptr, &pub) < 0)
        return false;
    bool ok = false;
    if (ComPrivateKey_LoadFromFile(own, privatePath.c_str()) == 0 && ComPrivateKey_SoftUnlock(own) &&
        ComPrivateKey_ExportPublicKey(own, pub) == 0) {
        LOG_INF("Key pair of %s read from %s", serverId, p.dir.c_str());
        ok = true;
    } else if (ComPrivateKey_Generate(own, 1, serverId) == 0 &&
               ComPrivateKey_ExportPublicKey(own, pub) == 0) {
        // The record stays unlocked: this is a test server's key, kept with
        // mode 0600 in its own folder, never a device's.
        if (ComPrivateKey_SaveToFile(own, privatePath.c_str()) != 0) {
            LOG_ERR("Cannot write %s", privatePath.c_str());
        } else {
            LOG_INF("Key pair of %s made in %s", serverId, p.dir.c_str());
            ok = true;
        }
    }
    if (ok) {
        pub->id = own->id;
        // Self-signed, valid for a long time (the expiry is never compared with the clock).
        ComPublicKey_Sign(pub, SystemTimeMS() + 10ull * 365 * 24 * 3600 * 1000, &own->id,
                          ComPrivateKey_SoftUnlock(own));
        ok = ComPublicKey_SaveToFile(pub, publicPath.c_str()) == 0 &&
             wComKeyTable_CopyPair(&p.keys, serverId, own, pub) == 0;
    }
    ComPrivateKey_DisposePtr(&own);
    ComPublicKey_DisposePtr(&pub);
    return ok;
}

// The pairs of the three server identities the device talks to: central,
// the authentication server and vesk.
bool SetUpOwnKeys(Program& p) {
    for (const char* id : {CloudSim_CENTRAL_ID, CloudsimAuth_AUTH_ID, CloudsimAuth_VESK_ID})
        if (!SetUpKeys(p, id)) return false;
    return true;
}

// The authentication server's and vesk's devices on the stand-in's bus.
bool SetUpAuthAndVesk(Program& p) {
    ComValue authId, authNet, veskId, veskNet;
    std::string auth = std::string("UUID(") + CloudsimAuth_AUTH_ID + ")";
    std::string vesk = std::string("UUID(") + CloudsimAuth_VESK_ID + ")";
    if (ComValue_Parse(auth.c_str(), &authId) <= 0 || ComValue_Parse(CloudsimAuth_AUTH_NETWORK, &authNet) <= 0 ||
        ComValue_Parse(vesk.c_str(), &veskId) <= 0 || ComValue_Parse(CloudsimAuth_VESK_NETWORK, &veskNet) <= 0)
        return false;
    if (wComTransport_CreateDevice(&p.sim.peer.transport, &authId, &authNet, &p.authDevice) != 0 ||
        wComTransport_CreateDevice(&p.sim.peer.transport, &veskId, &veskNet, &p.veskDevice) != 0)
        return false;
    return CloudsimAuth_Initialize(&p.auth, p.authDevice, p.veskDevice, &p.keys, p.storage.c_str()) == 0;
}

// ---- the stream to the device ----
int CarrierConnect(void* context) {
    Program& p = *(Program*)context;
    if (p.clientFd >= 0) return 0;
    int fd = accept4(p.listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return 2;
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one); // frames leave whole, at once
    p.clientFd = fd;
    p.peerGone = false;
    p.accepts++;
    wComFrame_Reader_Reset(&p.reader);
    Emit(1, Event(jansson_pack("{s:s, s:I}", "event", "connected", "t", (json_int_t)SystemMonotonicMS())));
    return 0;
}
int CarrierRead(void* context, void* buffer, uint32_t capacity) {
    Program& p = *(Program*)context;
    if (p.clientFd < 0 || p.peerGone) return 0;
    ssize_t n = recv(p.clientFd, buffer, capacity, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        p.peerGone = true;
        return 0;
    }
    if (n < 0) return 0;
    // The device's link heartbeats never reach the layers above: count them here.
    const uint8_t* at = (const uint8_t*)buffer;
    uint32_t left = (uint32_t)n;
    while (left > 0) {
        uint32_t used = 0;
        if (wComFrame_Read(&p.reader, p.frame, at, left, &used) == wComFrame_Event_FRAME) {
            p.frames++;
            if (p.frame[0] == wComFrame_Type_HEARTBEAT) p.linkHeartbeats++;
        }
        at += used;
        left -= used;
    }
    return (int)n;
}
int CarrierWrite(void* context, const void* bytes, uint32_t count) {
    Program& p = *(Program*)context;
    if (p.clientFd < 0 || p.peerGone) return (int)count; // nobody to tell: dropped
    ssize_t n = send(p.clientFd, bytes, count, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) p.peerGone = true;
        return 0;
    }
    return (int)n;
}
int CarrierDisconnect(void* context) {
    Program& p = *(Program*)context;
    if (p.clientFd >= 0) {
        close(p.clientFd);
        p.clientFd = -1;
        Emit(1, Event(jansson_pack("{s:s, s:I}", "event", "disconnected", "t",
                                   (json_int_t)SystemMonotonicMS())));
    }
    return 1;
}

// ---- what the stand-in hears ----
void OnBeat(void* context, const uint8_t* body, uint32_t length, uint64_t now) {
    Program& p = *(Program*)context;
    p.beatTimes[p.beatCount % MAX_BEATS] = now;
    p.beatCount++;
    p.lastBeat = Hex(body, length);
    Emit(1, Event(jansson_pack("{s:s, s:I, s:s, s:i}", "event", "heartbeat", "t", (json_int_t)now, "body",
                               p.lastBeat.c_str(), "length", (int)length)));
}
void OnData(void*, const uint8_t*, uint32_t length, const char* json, uint64_t now) {
    json_t* parsed = json ? jansson_loads(json, 0, nullptr) : nullptr;
    Emit(1, Event(jansson_pack("{s:s, s:I, s:i, s:o}", "event", "data", "t", (json_int_t)now, "length",
                               (int)length, "json", parsed ? parsed : jansson_null())));
}
void OnDevice(void*, const ComValue* id) {
    Emit(1, Event(jansson_pack("{s:s, s:s}", "event", "device", "id", ComValue_ToString_ex(id))));
}
void SendBenchCall(Program& p);
void OnReply(void* context, uint32_t callId, const char* json, const ComMessage_Cryptography* crypto,
             uint64_t now) {
    Program& p = *(Program*)context;
    if (p.bench.current == callId && p.bench.total) {
        p.bench.current = 0;
        if (json) p.bench.answered++;
        if (p.bench.sent < p.bench.total) {
            p.bench.due = true; // not from inside the transport's callback
        } else {
            double ms = (double)(now - p.bench.started);
            Emit(p.bench.fd, Event(jansson_pack("{s:i, s:i, s:f, s:f}", "calls", (int)p.bench.total,
                                                "answered", (int)p.bench.answered, "ms", ms, "perSecond",
                                                ms > 0 ? p.bench.answered * 1000.0 / ms : 0.0)));
            p.bench = Bench{};
        }
        return;
    }
    for (Control& c : p.controls) {
        if (c.waitingCall != callId) continue;
        c.waitingCall = 0;
        if (!json) {
            Emit(OutFd(c, p), "{\"error\":\"timeout\"}");
        } else {
            Emit(OutFd(c, p), json);
            (void)crypto;
        }
        return;
    }
}

// ---- commands ----
std::string Token(const std::string& line, size_t& at) {
    while (at < line.size() && line[at] == ' ')
        at++;
    size_t start = at;
    while (at < line.size() && line[at] != ' ')
        at++;
    return line.substr(start, at - start);
}
std::string Rest(const std::string& line, size_t at) {
    while (at < line.size() && line[at] == ' ')
        at++;
    return line.substr(at);
}

std::string Status(Program& p) {
    json_t* beats = jansson_array();
    uint32_t first = p.beatCount > MAX_BEATS ? p.beatCount - MAX_BEATS : 0;
    for (uint32_t i = first; i < p.beatCount; i++)
        jansson_array_append_new(beats, jansson_integer((json_int_t)p.beatTimes[i % MAX_BEATS]));
    json_t* status = jansson_pack(
        "{s:b, s:i, s:s, s:s, s:b, s:i, s:i, s:o, s:s, s:i, s:i, s:i, s:I}", "connected",
        p.clientFd >= 0 && p.sim.link.state == DataLink_State_Connected, "accepts", (int)p.accepts, "device",
        p.sim.core ? ComValue_ToString_ex(&p.sim.deviceId) : "", "encryption",
        CloudSim_EncryptionState(&p.sim), "encrypted", CloudSim_IsEncrypted(&p.sim), "heartbeats",
        (int)p.sim.heartbeats, "data", (int)p.sim.dataMessages, "heartbeatTimes", beats, "lastHeartbeat",
        p.lastBeat.c_str(), "linkHeartbeats", (int)p.linkHeartbeats, "frames", (int)p.frames, "port",
        (int)p.port, "t", (json_int_t)SystemMonotonicMS());
    if (p.sim.centralData) jansson_object_set(status, "centralData", p.sim.centralData);
    return Event(status);
}

bool WaitHolds(Program& p, int kind) {
    return kind == 1 ? CloudSim_IsEncrypted(&p.sim) : p.sim.core != nullptr;
}

void SendBenchCall(Program& p) {
    json_t* params = jansson_loads(p.bench.params.c_str(), JSON_DECODE_ANY, nullptr);
    uint32_t id = 0;
    p.bench.sent++;
    if (CloudSim_Call(&p.sim, p.bench.channel.c_str(), p.bench.method.c_str(), params, 0, &id) == 0)
        p.bench.current = id;
    jansson_decref(params);
    if (!id) { // could not be sent: give up with what is there
        Emit(p.bench.fd, "{\"error\":\"call failed\"}");
        p.bench = Bench{};
    }
}

void Command(Program& p, Control& c, const std::string& line) {
    int out = OutFd(c, p);
    size_t at = 0;
    std::string command = Token(line, at);
    if (command.empty()) return;
    if (command == "call") {
        std::string channel = Token(line, at), method = Token(line, at), params = Rest(line, at);
        if (params.empty()) params = "{}";
        json_error_t error;
        json_t* json = jansson_loads(params.c_str(), JSON_DECODE_ANY, &error);
        if (!json || method.empty()) {
            Emit(out, "{\"error\":\"usage: call CHANNEL METHOD [JSON]\"}");
            jansson_decref(json);
            return;
        }
        uint32_t id = 0;
        int rc = CloudSim_Call(&p.sim, channel.c_str(), method.c_str(), json, 0, &id);
        jansson_decref(json);
        if (rc != 0) {
            Emit(out,
                 Event(jansson_pack("{s:s, s:i}", "error", rc == -1 ? "no device" : "not sent", "code", rc)));
            return;
        }
        c.waitingCall = id;
    } else if (command == "status") {
        Emit(out, Status(p));
    } else if (command == "reply") {
        std::string arg = Token(line, at);
        if (arg == "auto") {
            CloudSim_SetHeartbeatReply(&p.sim, nullptr, 0);
        } else {
            uint8_t bytes[CloudSim_MAX_REPLY];
            uint32_t n = 0;
            if (arg == "none") arg.clear();
            for (size_t i = 0; i + 1 < arg.size() && n < CloudSim_MAX_REPLY; i += 2)
                bytes[n++] = (uint8_t)strtoul(arg.substr(i, 2).c_str(), nullptr, 16);
            CloudSim_SetHeartbeatReply(&p.sim, bytes, n);
        }
        Emit(out, "{\"ok\":true}");
    } else if (command == "wait") {
        std::string what = Token(line, at);
        uint64_t ms = strtoull(Token(line, at).c_str(), nullptr, 10);
        c.waitKind = what == "encrypted" ? 1 : what == "device" ? 2 : 0;
        if (!c.waitKind) {
            Emit(out, "{\"error\":\"usage: wait encrypted|device MS\"}");
            return;
        }
        c.waitUntil = SystemMonotonicMS() + ms;
    } else if (command == "key") {
        std::string path = Rest(line, at);
        ComPublicKey* record = nullptr;
        bool ok = ComPublicKey_InitializePtr(nullptr, &record) >= 0 &&
                  ComPublicKey_LoadFromFile(record, path.c_str()) == 0 &&
                  wComKeyTable_SetPublic(&p.keys, record->id.text, record) == 0;
        Emit(out, Event(jansson_pack("{s:b, s:s}", "ok", ok, "id", record ? record->id.text : "")));
        ComPublicKey_DisposePtr(&record);
    } else if (command == "bench") {
        if (p.bench.total) {
            Emit(out, "{\"error\":\"a bench runs already\"}");
            return;
        }
        p.bench.total = (uint32_t)strtoul(Token(line, at).c_str(), nullptr, 10);
        p.bench.channel = Token(line, at);
        p.bench.method = Token(line, at);
        p.bench.params = Rest(line, at);
        if (p.bench.params.empty()) p.bench.params = "{}";
        p.bench.fd = out;
        p.bench.started = SystemMonotonicMS();
        if (!p.bench.total || p.bench.method.empty()) {
            p.bench = Bench{};
            Emit(out, "{\"error\":\"usage: bench N CHANNEL METHOD [JSON]\"}");
            return;
        }
        SendBenchCall(p);
    } else if (command == "quit") {
        Emit(out, "{\"ok\":true}");
        s_Quit = 1;
    } else {
        Emit(out, "{\"error\":\"unknown command\"}");
    }
}

// Reads what is there; runs every complete line. false: the other end closed.
bool ReadLines(Program& p, Control& c, int fd) {
    char chunk[4096];
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return false;
    if (n < 0) return true;
    c.in.append(chunk, (size_t)n);
    for (size_t nl; (nl = c.in.find('\n')) != std::string::npos;) {
        std::string line = c.in.substr(0, nl);
        c.in.erase(0, nl + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        Command(p, c, line);
    }
    if (c.in.size() > 65536) c.in.clear(); // no line is that long
    return true;
}

// ---- sockets ----
int Listen(uint16_t* port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(*port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, (sockaddr*)&address, sizeof address) != 0 || listen(fd, 8) != 0) {
        close(fd);
        return -1;
    }
    socklen_t length = sizeof address;
    getsockname(fd, (sockaddr*)&address, &length);
    *port = ntohs(address.sin_port);
    return fd;
}

int ListenControl(const std::string& path) {
    sockaddr_un address{};
    if (path.size() >= sizeof address.sun_path) return -1;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    address.sun_family = AF_UNIX;
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    unlink(path.c_str());
    if (bind(fd, (sockaddr*)&address, sizeof address) != 0 || listen(fd, 4) != 0) {
        close(fd);
        return -1;
    }
    chmod(path.c_str(), 0600);
    return fd;
}

bool Busy(Program& p) {
    if (p.sim.link.state != DataLink_State_Connected) return false;
    if (p.sim.link.txSent < p.sim.link.txSize) return true;
    for (LinkedList_Node* node = p.sim.peer.transport.queue.head; node; node = node->next)
        if (((ComMessage*)node->item)->state == ComMessage_State_ENQUEUED) return true;
    return false;
}

int Serve(Program& p) {
    mkdir(p.dir.c_str(), 0700);
    if (p.controlPath.empty()) p.controlPath = p.dir + "/control.sock";
    jansson_InstallAllocator();
    wComKeyTable_Initialize(&p.keys);
    wComSession_KeyHooks hooks;
    hooks.context = &p;
    hooks.addKey = HookAddKey;
    hooks.getKey = HookGetKey;
    hooks.removeKey = HookRemoveKey;
    wComSession_SetKeyHooks(&hooks);
    if (!SetUpOwnKeys(p)) {
        LOG_ERR("No key pair in %s", p.dir.c_str());
        return 1;
    }
    p.listenFd = Listen(&p.port);
    if (p.listenFd < 0) {
        LOG_ERR("Cannot listen on 127.0.0.1:%u: %s", (unsigned)p.port, strerror(errno));
        return 1;
    }
    p.controlFd = ListenControl(p.controlPath);
    if (p.controlFd < 0) LOG_WRN("No control socket at %s", p.controlPath.c_str());

    DataLink_Carrier carrier;
    carrier.context = &p;
    carrier.connect = CarrierConnect;
    carrier.read = CarrierRead;
    carrier.write = CarrierWrite;
    carrier.disconnect = CarrierDisconnect;
    if (CloudSim_Initialize(&p.sim, &carrier) != 0) return 1;
    if (!SetUpAuthAndVesk(p)) {
        LOG_ERR("Cannot set up the authentication server and vesk");
        CloudSim_Dispose(&p.sim);
        return 1;
    }
    p.sim.encrypt = p.encrypt ? 1 : 0;
    p.sim.hooks.context = &p;
    p.sim.hooks.heartbeat = OnBeat;
    p.sim.hooks.data = OnData;
    p.sim.hooks.device = OnDevice;
    p.sim.hooks.reply = OnReply;
    wComFrame_Reader_Reset(&p.reader);
    Emit(1, Event(jansson_pack("{s:s, s:s, s:i, s:s, s:s}", "event", "listening", "host", "127.0.0.1", "port",
                               (int)p.port, "control", p.controlPath.c_str(), "id", CloudSim_CENTRAL_ID)));

    bool stdinOpen = true;
    while (!s_Quit) {
        pollfd fds[4 + MAX_CONTROL];
        int n = 0;
        fds[n++] = {p.listenFd, POLLIN, 0};
        fds[n++] = {p.clientFd, POLLIN, 0};
        fds[n++] = {stdinOpen ? 0 : -1, POLLIN, 0};
        fds[n++] = {p.controlFd, POLLIN, 0};
        for (int i = 1; i <= MAX_CONTROL; i++)
            fds[n++] = {p.controls[i].fd, POLLIN, 0};
        int rc = poll(fds, (nfds_t)n, Busy(p) || p.bench.due ? 0 : 5);
        if (rc < 0 && errno != EINTR) break;

        if (stdinOpen && (fds[2].revents & (POLLIN | POLLHUP)) && !ReadLines(p, p.controls[0], 0))
            stdinOpen = false;
        if (p.controlFd >= 0 && (fds[3].revents & POLLIN)) {
            int fd = accept4(p.controlFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd >= 0) {
                bool placed = false;
                for (int i = 1; i <= MAX_CONTROL && !placed; i++)
                    if (p.controls[i].fd < 0) {
                        p.controls[i] = Control{};
                        p.controls[i].fd = fd;
                        placed = true;
                    }
                if (!placed) close(fd);
            }
        }
        for (int i = 1; i <= MAX_CONTROL; i++) {
            Control& c = p.controls[i];
            if (c.fd >= 0 && (fds[3 + i].revents & (POLLIN | POLLHUP)) && !ReadLines(p, c, c.fd)) {
                close(c.fd);
                c = Control{};
            }
        }

        if (p.bench.due) {
            p.bench.due = false;
            SendBenchCall(p);
        }
        uint64_t now = SystemMonotonicMS();
        for (int i = 0; i < 16; i++) {
            CloudSim_Work(&p.sim, now);
            if (!Busy(p)) break;
        }
        // A closed stream, or a device that has connected anew while the old
        // stream is still held: let the link time out now instead of after
        // its receive time-out.
        bool waiting = false;
        if (p.clientFd >= 0 && !p.peerGone) {
            pollfd pending = {p.listenFd, POLLIN, 0};
            waiting = poll(&pending, 1, 0) > 0;
        }
        if ((p.peerGone || waiting) && p.sim.link.state == DataLink_State_Connected)
            p.sim.link.rxDeadline = now;

        if (int state = p.sim.core ? p.sim.core->encryptionState : -1; state != p.lastEncryption) {
            p.lastEncryption = state;
            Emit(1, Event(jansson_pack("{s:s, s:s, s:I}", "event", "encryption", "state",
                                       CloudSim_EncryptionState(&p.sim), "t", (json_int_t)now)));
        }
        for (Control& c : p.controls) {
            if (!c.waitKind) continue;
            bool holds = WaitHolds(p, c.waitKind);
            if (holds || now >= c.waitUntil) {
                Emit(OutFd(c, p), holds ? "{\"ok\":true}" : "{\"ok\":false}");
                c.waitKind = 0;
            }
        }
    }

    for (int i = 1; i <= MAX_CONTROL; i++)
        if (p.controls[i].fd >= 0) close(p.controls[i].fd);
    CloudsimAuth_Dispose(&p.auth);
    CloudSim_Dispose(&p.sim);
    wComSession_SetKeyHooks(nullptr);
    wComKeyTable_Dispose(&p.keys);
    if (p.controlFd >= 0) {
        close(p.controlFd);
        unlink(p.controlPath.c_str());
    }
    close(p.listenFd);
    return 0;
}

// ---- client mode ----
int SendCommand(const std::string& path, const std::string& line) {
    sockaddr_un address{};
    if (path.size() >= sizeof address.sun_path) return 2;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    address.sun_family = AF_UNIX;
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (fd < 0 || connect(fd, (sockaddr*)&address, sizeof address) != 0) {
        fprintf(stderr, "cloudsim: no server at %s: %s\n", path.c_str(), strerror(errno));
        return 2;
    }
    Emit(fd, line);
    std::string answer;
    char c;
    while (read(fd, &c, 1) == 1 && c != '\n')
        answer += c;
    close(fd);
    printf("%s\n", answer.c_str());
    return answer.rfind("{\"error\"", 0) == 0 || answer.empty() ? 1 : 0;
}

void Usage() {
    fprintf(stderr, "usage: cloudsim [serve] [-p PORT] [-d DIR] [-c SOCKET] [-s STORAGE_URL] [--no-encrypt] [-v]\n"
                    "       cloudsim call CHANNEL METHOD [JSON] [-d DIR | -c SOCKET]\n"
                    "       cloudsim status|reply|wait|key|bench|quit ... [-d DIR | -c SOCKET]\n");
}

} // namespace

int main(int argc, char** argv) {
    static Program program;
    Program& p = program;
    s_Program = &p;
    std::string words;
    bool serve = true, verbose = false;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if ((a == "-p" || a == "--port") && i + 1 < argc) {
            p.port = (uint16_t)strtoul(argv[++i], nullptr, 10);
        } else if ((a == "-d" || a == "--dir") && i + 1 < argc) {
            p.dir = argv[++i];
        } else if ((a == "-c" || a == "--control") && i + 1 < argc) {
            p.controlPath = argv[++i];
        } else if ((a == "-s" || a == "--storage") && i + 1 < argc) {
            p.storage = argv[++i];
        } else if (a == "--no-encrypt") {
            p.encrypt = false;
        } else if (a == "-v") {
            verbose = true;
        } else if (a == "-h" || a == "--help") {
            Usage();
            return 0;
        } else if (words.empty() && a == "serve") {
            serve = true;
        } else {
            if (!words.empty()) words += ' ';
            words += a;
            serve = false;
        }
    }
    if (!serve) return SendCommand(p.controlPath.empty() ? p.dir + "/control.sock" : p.controlPath, words);

    signal(SIGPIPE, SIG_IGN);
    signal(SIGINT, OnSignal);
    signal(SIGTERM, OnSignal);
    setvbuf(stdout, nullptr, _IOLBF, 0);
    NLog_Initialize();
    s_StderrSink.minLevel = verbose ? NLOG_DBG : NLOG_INF;
    NLog_SetGlobalLevel(verbose ? NLOG_DBG : NLOG_INF);
    NLog_AddSink(&s_StderrSink);
    int rc = Serve(p);
    NLog_Shutdown();
    return rc;
}
