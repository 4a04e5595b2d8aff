// cloudsim: a stand-in for the maker's cloud server, for people and tests.
// It listens on a TCP port of 127.0.0.1 and speaks the whole wCom stack as the
// server side (link frames, network header, transport, sessions, key
// exchange) with the central server's identity: it answers "Heartbeat" and
// takes "Data", learns each device from its heartbeats, opens an encrypted
// "STRING(Core)" session towards it once it has the device's public key, and
// sends the JSON calls its user asks for. Up to 4 devices are connected at
// once, each with a stack of its own; a value one device pushes to a point of
// another ("point" with "cmd" "set" on "STRING(VirtualDevice)") is handed on
// to the other connected devices.
//
//   cloudsim [serve] [-p PORT] [-d DIR] [-c SOCKET] [--no-encrypt] [-v]
//       PORT 0 takes a free port; DIR (default "cloudsim-data") keeps the
//       server's key pair (made on first start, kept across restarts) and the
//       devices' public key records "<id>.public"; SOCKET (default
//       DIR/control.sock) takes the same command lines as standard input.
//   cloudsim COMMAND... [-d DIR | -c SOCKET]
//       sends one command line to a running server and prints its answer.
//
// Commands (one per line, one JSON line answers each). Every command that
// talks to a device may name it with "@ID" (its id) or "@N" (its connection
// 0..3) right after the command word; without it, the first connected device.
//   call CHANNEL METHOD [JSON]   CHANNEL "STRING(Core)" is the Core session
//                                itself, anything else one of its sub-sessions
//   devices                      the virtual devices ("list" on "STRING(VirtualDevice)")
//   read ADDRESS                 a point's value and settings ("point" "get")
//   write ADDRESS VALUE          a cloud write of a point ("point" "write"), VALUE as "I32(5)"
//   watch | unwatch              holds a viewer heartbeat (every 10 s) or lets it lapse;
//                                answers the first heartbeat's reply
//   status                       connections, device, encryption, counters
//   reply auto | reply HEX       the heartbeat reply: automatic or fixed bytes
//   wait encrypted|device MS     answers once it holds, or after MS (with "@ID"
//                                for a device that has not connected yet)
//   key FILE                     adds a public key record file to the key store
//   bench N CHANNEL METHOD [JSON] N calls one after another; calls per second
//                                ("%n" in the JSON becomes the call's number)
//   utc [MS]                     sends the time-set message "UTC" with this clock's
//                                time (or epoch ms MS), which sets the device's wall clock
//   notify CODE                  the code the authentication side answers each
//                                SendNotification with, on every connection (0: accepted)
//   signed SIGNER CHANNEL METHOD JSON   probes of what the device trusts: a call
//                                on a clear session, signed with the key of SIGNER
//                                (an id whose private key this server holds)
//   presigned SIGNER SIG CHANNEL METHOD BODY   the same with a signer id and a
//                                signature given (hex), over the body given (hex)
//   sign HEX                     a "Sign" challenge of these bytes; the answer's body (hex)
//   replay encrypt               the last "Encrypt" request once more, bytes unchanged
//   quit
// Standard output also carries one {"event": ...} line for each connection,
// heartbeat, data message, device and encryption change, each mirrored point
// value a device sends ("value": "src", "value"), each value handed on between
// devices ("point": "id", "value", "to"), each notification the
// authentication side receives ("notification": "recipients", "title", the
// HTML "body"; what the cloud would mail) and any other message a device sends
// on its own ("message"). Logs go to standard error. Single-threaded: one
// poll loop drives sockets, commands and the stacks.
#include "Libs/ComKey.h"
#include "Libs/ComPrivateKey.h"
#include "Libs/ComPublicKey.h"
#include "Libs/hex.h"
#include "Libs/jansson.h"
#include "Libs/uuid.h"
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
#include <vector>

static const char LOG_TAG[] = "cloudsim";

namespace {

constexpr int MAX_CONTROL = 8;
constexpr int MAX_BEATS = 16;
constexpr int MAX_DEVICES = 4;
constexpr uint64_t WATCH_PERIOD_MS = 10000; // a viewer's heartbeat lapses after 30 s
constexpr char VIRTUAL_CHANNEL[] = "STRING(VirtualDevice)";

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
    int waitingConn = -1;     // the connection of the call whose answer this line waits for
    uint32_t waitingCall = 0; // that call
    // wait command
    int waitKind = 0; // 0 none, 1 encrypted, 2 device
    std::string waitDevice; // "": the first connected device
    uint64_t waitUntil = 0;
};

struct Bench {
    int fd = -1; // who asked (stdout: 1)
    int conn = 0;
    uint32_t total = 0, sent = 0, answered = 0;
    std::string channel, method, params;
    uint64_t started = 0;
    uint32_t current = 0;
    bool due = false; // the next call leaves at the next loop turn
};

// One device's connection: its stream and the server's stack towards it.
struct Conn {
    int index = 0;
    int fd = -1;
    bool peerGone = false;
    CloudSim sim;
    CloudsimAuth auth; // authentication server and vesk
    wComDevice* authDevice = nullptr;
    wComDevice* veskDevice = nullptr;
    wComFrame_Reader reader;
    uint8_t frame[wComFrame_MAX_SIZE];
    uint32_t linkHeartbeats = 0, frames = 0;
    uint64_t beatTimes[MAX_BEATS] = {};
    uint32_t beatCount = 0;
    std::string lastBeat;
    int lastEncryption = -1;
    bool watching = false; // a viewer heartbeat is held
    uint64_t nextWatch = 0;
};

struct Program {
    std::string dir = "cloudsim-data";
    std::string controlPath;
    uint16_t port = 8080;
    bool encrypt = true;
    int listenFd = -1;
    int controlFd = -1;
    uint32_t accepts = 0;
    wComKeyTable keys;
    Conn conns[MAX_DEVICES];
    std::string storage = "http://127.0.0.1:8081/put/"; // vesk storage prefix (-s)
    Control controls[MAX_CONTROL + 1]; // [0]: standard input / output
    Bench bench;
};
Program* s_Program = nullptr;

std::string DeviceText(const Conn& c) {
    return c.sim.core ? ComValue_ToString_ex(&c.sim.deviceId) : "";
}
bool Connected(const Conn& c) {
    return c.fd >= 0 && c.sim.link.state == DataLink_State_Connected;
}
// The device a command means when it names none: the first connected one
// that is known, else the first known, else connection 0.
Conn& DefaultConn(Program& p) {
    for (Conn& c : p.conns)
        if (c.sim.core && Connected(c)) return c;
    for (Conn& c : p.conns)
        if (c.sim.core) return c;
    return p.conns[0];
}
// "@N" or "@<device id>": the connection, or null.
// A device that reconnected may still be known to the connection it left:
// the connected one is meant.
Conn* FindConn(Program& p, const std::string& name) {
    if (name.size() == 1 && name[0] >= '0' && name[0] < '0' + MAX_DEVICES) return &p.conns[name[0] - '0'];
    Conn* found = nullptr;
    for (Conn& c : p.conns)
        if (c.sim.core && DeviceText(c) == name && (!found || (Connected(c) && !Connected(*found)))) found = &c;
    return found;
}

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

// The authentication server's and vesk's devices on a connection's bus.
bool SetUpAuthAndVesk(Program& p, Conn& c) {
    ComValue authId, authNet, veskId, veskNet;
    std::string auth = std::string("UUID(") + CloudsimAuth_AUTH_ID + ")";
    std::string vesk = std::string("UUID(") + CloudsimAuth_VESK_ID + ")";
    if (ComValue_Parse(auth.c_str(), &authId) <= 0 || ComValue_Parse(CloudsimAuth_AUTH_NETWORK, &authNet) <= 0 ||
        ComValue_Parse(vesk.c_str(), &veskId) <= 0 || ComValue_Parse(CloudsimAuth_VESK_NETWORK, &veskNet) <= 0)
        return false;
    if (wComTransport_CreateDevice(&c.sim.peer.transport, &authId, &authNet, &c.authDevice) != 0 ||
        wComTransport_CreateDevice(&c.sim.peer.transport, &veskId, &veskNet, &c.veskDevice) != 0)
        return false;
    return CloudsimAuth_Initialize(&c.auth, c.authDevice, c.veskDevice, &p.keys, p.storage.c_str()) == 0;
}

// ---- the streams to the devices ----
// A connection waiting for its device takes the next one from the listening
// socket only when every connection before it has one, so a lone device
// always lands on connection 0, as it reconnects too.
int CarrierConnect(void* context) {
    Conn& c = *(Conn*)context;
    Program& p = *s_Program;
    if (c.fd >= 0) return 0;
    for (Conn* before = p.conns; before < &c; before++)
        if (before->fd < 0) return 2;
    int fd = accept4(p.listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return 2;
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one); // frames leave whole, at once
    c.fd = fd;
    c.peerGone = false;
    p.accepts++;
    wComFrame_Reader_Reset(&c.reader);
    Emit(1, Event(jansson_pack("{s:s, s:i, s:I}", "event", "connected", "slot", c.index, "t",
                               (json_int_t)SystemMonotonicMS())));
    return 0;
}
int CarrierRead(void* context, void* buffer, uint32_t capacity) {
    Conn& c = *(Conn*)context;
    if (c.fd < 0 || c.peerGone) return 0;
    ssize_t n = recv(c.fd, buffer, capacity, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        c.peerGone = true;
        return 0;
    }
    if (n < 0) return 0;
    // The device's link heartbeats never reach the layers above: count them here.
    const uint8_t* at = (const uint8_t*)buffer;
    uint32_t left = (uint32_t)n;
    while (left > 0) {
        uint32_t used = 0;
        if (wComFrame_Read(&c.reader, c.frame, at, left, &used) == wComFrame_Event_FRAME) {
            c.frames++;
            if (c.frame[0] == wComFrame_Type_HEARTBEAT) c.linkHeartbeats++;
        }
        at += used;
        left -= used;
    }
    return (int)n;
}
int CarrierWrite(void* context, const void* bytes, uint32_t count) {
    Conn& c = *(Conn*)context;
    if (c.fd < 0 || c.peerGone) return (int)count; // nobody to tell: dropped
    ssize_t n = send(c.fd, bytes, count, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) c.peerGone = true;
        return 0;
    }
    return (int)n;
}
int CarrierDisconnect(void* context) {
    Conn& c = *(Conn*)context;
    if (c.fd >= 0) {
        close(c.fd);
        c.fd = -1;
        c.watching = false;
        Emit(1, Event(jansson_pack("{s:s, s:i, s:s, s:I}", "event", "disconnected", "slot", c.index, "device",
                                   DeviceText(c).c_str(), "t", (json_int_t)SystemMonotonicMS())));
    }
    return 1;
}

// ---- what the stand-in hears ----
void OnBeat(void* context, const uint8_t* body, uint32_t length, uint64_t now) {
    Conn& c = *(Conn*)context;
    c.beatTimes[c.beatCount % MAX_BEATS] = now;
    c.beatCount++;
    c.lastBeat = Hex(body, length);
    Emit(1, Event(jansson_pack("{s:s, s:i, s:I, s:s, s:i}", "event", "heartbeat", "slot", c.index, "t",
                               (json_int_t)now, "body", c.lastBeat.c_str(), "length", (int)length)));
}
void OnData(void* context, const uint8_t*, uint32_t length, const char* json, uint64_t now) {
    Conn& c = *(Conn*)context;
    json_t* parsed = json ? jansson_loads(json, 0, nullptr) : nullptr;
    Emit(1, Event(jansson_pack("{s:s, s:i, s:I, s:i, s:o}", "event", "data", "slot", c.index, "t", (json_int_t)now,
                               "length", (int)length, "json", parsed ? parsed : jansson_null())));
}
void OnDevice(void* context, const ComValue* id) {
    Conn& c = *(Conn*)context;
    Emit(1, Event(jansson_pack("{s:s, s:i, s:s}", "event", "device", "slot", c.index, "id",
                               ComValue_ToString_ex(id))));
}

// A device's own messages: mirrors are shown; a value for a point of another
// controller is handed to every other connected device (the one that holds
// the point takes it, the others pass it by).
void OnMessage(void* context, const char* channel, const char* method, const char* json, uint32_t type,
               uint64_t now) {
    Conn& c = *(Conn*)context;
    Program& p = *s_Program;
    json_t* params = json ? jansson_loads(json, JSON_DECODE_ANY, nullptr) : nullptr;
    std::string device = DeviceText(c);
    bool virtualChannel = strcmp(channel, VIRTUAL_CHANNEL) == 0;
    if (virtualChannel && strcmp(method, "value") == 0) {
        Emit(1, Event(jansson_pack("{s:s, s:s, s:s, s:s, s:I}", "event", "value", "device", device.c_str(), "src",
                                   jansson_readString(params, "src"), "value", jansson_readString(params, "value"),
                                   "t", (json_int_t)now)));
    } else if (virtualChannel && strcmp(method, "point") == 0 &&
               strcmp(jansson_readString(params, "cmd"), "set") == 0) {
        json_t* to = jansson_array();
        for (Conn& other : p.conns) {
            if (&other == &c || !Connected(other) || !CloudSim_IsEncrypted(&other.sim)) continue;
            if (CloudSim_Send(&other.sim, VIRTUAL_CHANNEL, "point", params) == 0)
                jansson_array_append_new(to, jansson_string(DeviceText(other).c_str()));
        }
        Emit(1, Event(jansson_pack("{s:s, s:s, s:s, s:s, s:o, s:I}", "event", "point", "device", device.c_str(),
                                   "id", jansson_readString(params, "id"), "value",
                                   jansson_readString(params, "value"), "to", to, "t", (json_int_t)now)));
    } else {
        Emit(1, Event(jansson_pack("{s:s, s:s, s:s, s:s, s:i, s:O?, s:I}", "event", "message", "device",
                                   device.c_str(), "channel", channel, "method", method, "type", (int)type, "json",
                                   params, "t", (json_int_t)now)));
    }
    jansson_decref(params);
}

// What the cloud would mail: one line per recipient's message.
void OnNotification(void* context, const CloudsimAuth_Notification* n) {
    Conn& c = *(Conn*)context;
    Emit(1, Event(jansson_pack("{s:s, s:s, s:I, s:[s], s:s, s:s, s:b}", "event", "notification", "device",
                               DeviceText(c).c_str(), "t", (json_int_t)SystemMonotonicMS(), "recipients",
                               n->recipient, "title", n->title, "body", n->body, "encrypted", n->encrypted)));
}

void SendBenchCall(Program& p);
void OnReply(void* context, uint32_t callId, const char* json, const ComMessage_Cryptography*, uint64_t now) {
    Conn& conn = *(Conn*)context;
    Program& p = *s_Program;
    if (p.bench.total && p.bench.conn == conn.index && p.bench.current == callId) {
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
        if (c.waitingCall != callId || c.waitingConn != conn.index) continue;
        c.waitingCall = 0;
        c.waitingConn = -1;
        Emit(OutFd(c, p), json ? json : "{\"error\":\"timeout\"}");
        return;
    }
    // (the held heartbeat's later replies go nowhere)
}

void OnBinaryReply(void* context, uint32_t callId, const uint8_t* body, uint32_t length,
                   const ComMessage_Cryptography*, uint64_t) {
    Conn& conn = *(Conn*)context;
    Program& p = *s_Program;
    for (Control& c : p.controls) {
        if (c.waitingCall != callId || c.waitingConn != conn.index) continue;
        c.waitingCall = 0;
        c.waitingConn = -1;
        Emit(OutFd(c, p), body ? Event(jansson_pack("{s:s}", "body", Hex(body, length).c_str()))
                               : std::string("{\"error\":\"timeout\"}"));
        return;
    }
}

// Hex text to bytes (hex_parse); false for an odd length or a pair that is not two digits.
bool FromHex(const std::string& text, std::vector<uint8_t>* out) {
    out->assign(text.size() / 2, 0);
    if (text.size() % 2) return false;
    return text.empty() || hex_parse(text.c_str(), (int)text.size(), out->data(), (int)out->size()) == (int)out->size();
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

json_t* ConnStatus(const Conn& c) {
    return jansson_pack("{s:i, s:b, s:s, s:s, s:b, s:b}", "slot", c.index, "connected", Connected(c), "device",
                        DeviceText(c).c_str(), "encryption", CloudSim_EncryptionState(&c.sim), "encrypted",
                        CloudSim_IsEncrypted(&c.sim), "watching", c.watching);
}

// The fields of the device a command means, and every connection.
std::string Status(Program& p) {
    Conn& c = DefaultConn(p);
    json_t* beats = jansson_array();
    uint32_t first = c.beatCount > MAX_BEATS ? c.beatCount - MAX_BEATS : 0;
    for (uint32_t i = first; i < c.beatCount; i++)
        jansson_array_append_new(beats, jansson_integer((json_int_t)c.beatTimes[i % MAX_BEATS]));
    json_t* status = jansson_pack(
        "{s:b, s:i, s:s, s:s, s:b, s:i, s:i, s:o, s:s, s:i, s:i, s:i, s:I}", "connected", Connected(c), "accepts",
        (int)p.accepts, "device", DeviceText(c).c_str(), "encryption", CloudSim_EncryptionState(&c.sim), "encrypted",
        CloudSim_IsEncrypted(&c.sim), "heartbeats", (int)c.sim.heartbeats, "data", (int)c.sim.dataMessages,
        "heartbeatTimes", beats, "lastHeartbeat", c.lastBeat.c_str(), "linkHeartbeats", (int)c.linkHeartbeats,
        "frames", (int)c.frames, "port", (int)p.port, "t", (json_int_t)SystemMonotonicMS());
    // Encrypted sessions the device holds with the authentication side.
    jansson_object_set_new(status, "authEncrypted",
                           jansson_integer(c.auth.authSession ? c.auth.authSession->encryptedSpawns.count : 0));
    if (c.sim.centralData) jansson_object_set(status, "centralData", c.sim.centralData);
    json_t* all = jansson_array();
    for (const Conn& each : p.conns)
        jansson_array_append_new(all, ConnStatus(each));
    jansson_object_set_new(status, "connections", all);
    return Event(status);
}

// The wait holds for the device named (or the default one).
bool WaitHolds(Program& p, const Control& c) {
    Conn* conn = c.waitDevice.empty() ? &DefaultConn(p) : FindConn(p, c.waitDevice);
    if (!conn) return false;
    return c.waitKind == 1 ? CloudSim_IsEncrypted(&conn->sim) : conn->sim.core != nullptr;
}

// The bench's parameters with "%n" replaced by the call's number.
json_t* BenchParams(const Program& p) {
    std::string text = p.bench.params;
    for (size_t at; (at = text.find("%n")) != std::string::npos;)
        text.replace(at, 2, std::to_string(p.bench.sent));
    return jansson_loads(text.c_str(), JSON_DECODE_ANY, nullptr);
}

void SendBenchCall(Program& p) {
    json_t* params = BenchParams(p);
    uint32_t id = 0;
    p.bench.sent++;
    if (CloudSim_Call(&p.conns[p.bench.conn].sim, p.bench.channel.c_str(), p.bench.method.c_str(), params, 0,
                      &id) == 0)
        p.bench.current = id;
    jansson_decref(params);
    if (!id) { // could not be sent: give up with what is there
        Emit(p.bench.fd, "{\"error\":\"call failed\"}");
        p.bench = Bench{};
    }
}

// Sends a call for the command line; its answer goes to the line's writer.
void StartCall(Program& p, Control& c, Conn& conn, const char* channel, const char* method, json_t* params) {
    int out = OutFd(c, p);
    uint32_t id = 0;
    int rc = CloudSim_Call(&conn.sim, channel, method, params, 0, &id);
    jansson_decref(params);
    if (rc != 0) {
        Emit(out, Event(jansson_pack("{s:s, s:i}", "error", rc == -1 ? "no device" : "not sent", "code", rc)));
        return;
    }
    c.waitingConn = conn.index;
    c.waitingCall = id;
}

void Command(Program& p, Control& c, const std::string& line) {
    int out = OutFd(c, p);
    size_t at = 0;
    std::string command = Token(line, at);
    if (command.empty()) return;
    // "@ID" / "@N": the device meant.
    std::string target;
    size_t afterTarget = at;
    std::string next = Token(line, afterTarget);
    if (!next.empty() && next[0] == '@') {
        target = next.substr(1);
        at = afterTarget;
    }
    Conn* named = target.empty() ? &DefaultConn(p) : FindConn(p, target);
    bool needsDevice = command == "call" || command == "devices" || command == "read" || command == "write" ||
                       command == "watch" || command == "unwatch" || command == "bench" || command == "reply" ||
                       command == "utc" || command == "signed" || command == "presigned" || command == "sign" ||
                       command == "replay";
    if (needsDevice && !named) {
        Emit(out, "{\"error\":\"no such device\"}");
        return;
    }
    Conn& conn = named ? *named : DefaultConn(p);
    if (command == "call") {
        std::string channel = Token(line, at), method = Token(line, at), params = Rest(line, at);
        if (params.empty()) params = "{}";
        json_error_t error;
        json_t* json = jansson_loads(params.c_str(), JSON_DECODE_ANY, &error);
        if (!json || method.empty()) {
            Emit(out, "{\"error\":\"usage: call [@DEVICE] CHANNEL METHOD [JSON]\"}");
            jansson_decref(json);
            return;
        }
        StartCall(p, c, conn, channel.c_str(), method.c_str(), json);
    } else if (command == "devices") {
        StartCall(p, c, conn, VIRTUAL_CHANNEL, "list", jansson_object());
    } else if (command == "read" || command == "write") {
        std::string address = Token(line, at), value = Token(line, at);
        if (address.empty() || (command == "write" && value.empty())) {
            Emit(out, "{\"error\":\"usage: read [@DEVICE] ADDRESS | write [@DEVICE] ADDRESS VALUE\"}");
            return;
        }
        json_t* params = command == "read"
                             ? jansson_pack("{s:s, s:s}", "cmd", "get", "id", address.c_str())
                             : jansson_pack("{s:s, s:s, s:s}", "cmd", "write", "id", address.c_str(), "value",
                                            value.c_str());
        StartCall(p, c, conn, VIRTUAL_CHANNEL, "point", params);
    } else if (command == "watch") {
        conn.watching = true;
        conn.nextWatch = SystemMonotonicMS() + WATCH_PERIOD_MS;
        StartCall(p, c, conn, VIRTUAL_CHANNEL, "heartbeat", jansson_object());
    } else if (command == "unwatch") {
        conn.watching = false;
        Emit(out, "{\"ok\":true}");
    } else if (command == "status") {
        Emit(out, Status(p));
    } else if (command == "reply") {
        std::string arg = Token(line, at);
        if (arg == "auto") {
            CloudSim_SetHeartbeatReply(&conn.sim, nullptr, 0);
        } else {
            uint8_t bytes[CloudSim_MAX_REPLY];
            uint32_t n = 0;
            if (arg == "none") arg.clear();
            for (size_t i = 0; i + 1 < arg.size() && n < CloudSim_MAX_REPLY; i += 2)
                bytes[n++] = (uint8_t)strtoul(arg.substr(i, 2).c_str(), nullptr, 16);
            CloudSim_SetHeartbeatReply(&conn.sim, bytes, n);
        }
        Emit(out, "{\"ok\":true}");
    } else if (command == "wait") {
        std::string what = Token(line, at);
        uint64_t ms = strtoull(Token(line, at).c_str(), nullptr, 10);
        c.waitKind = what == "encrypted" ? 1 : what == "device" ? 2 : 0;
        c.waitDevice = target;
        if (!c.waitKind) {
            Emit(out, "{\"error\":\"usage: wait [@DEVICE] encrypted|device MS\"}");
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
        p.bench.conn = conn.index;
        p.bench.started = SystemMonotonicMS();
        if (!p.bench.total || p.bench.method.empty()) {
            p.bench = Bench{};
            Emit(out, "{\"error\":\"usage: bench [@DEVICE] N CHANNEL METHOD [JSON]\"}");
            return;
        }
        SendBenchCall(p);
    } else if (command == "utc") {
        // The cloud's time-set message: this stand-in's clock, or the epoch ms given.
        std::string given = Token(line, at);
        uint64_t ms = given.empty() ? SystemTimeMS() : strtoull(given.c_str(), nullptr, 10);
        int rc = CloudSim_SendTime(&conn.sim, ms);
        Emit(out, Event(jansson_pack("{s:b, s:I}", "ok", rc == 0, "utc", (json_int_t)ms)));
    } else if (command == "signed" || command == "presigned") {
        std::string signer = Token(line, at);
        std::string signature = command == "presigned" ? Token(line, at) : "";
        std::string channel = Token(line, at), method = Token(line, at), rest = Rest(line, at);
        std::vector<uint8_t> body, sig;
        uuid id;
        bool ok = !method.empty() && uuid_Parse(&id, signer.c_str()) == 0;
        if (ok && command == "presigned") {
            ok = FromHex(signature, &sig) && FromHex(rest, &body);
        } else if (ok) {
            // The JSON text in its plain body form, signed with the key this server holds for the signer.
            json_t* json = jansson_loads(rest.empty() ? "{}" : rest.c_str(), JSON_DECODE_ANY, nullptr);
            char* text = json ? jansson_dumps(json, JSON_COMPACT | JSON_ENCODE_ANY) : nullptr;
            jansson_decref(json);
            if (text) body.assign(text, text + strlen(text) + 1);
            jansson_free_text(text);
            wComKeyTable_Entry* entry = nullptr;
            ComKey* key = wComKeyTable_Get(&p.keys, signer.c_str(), &entry) == 0 && entry->privateKey
                              ? ComPrivateKey_SoftUnlock(entry->privateKey)
                              : nullptr;
            uint8_t out[256];
            uint32_t size = sizeof out;
            ok = !body.empty() && key && ComKey_CreateSignature(key, body.data(), (uint32_t)body.size(), out, &size) == 0;
            if (ok) sig.assign(out, out + size);
        }
        if (!ok) {
            Emit(out, "{\"error\":\"usage: signed SIGNER CHANNEL METHOD JSON | presigned SIGNER SIG CHANNEL METHOD "
                      "BODY (hex; SIGNER a held key)\"}");
            return;
        }
        uint32_t callId = 0;
        int rc = CloudSim_SignedCall(&conn.sim, channel.c_str(), method.c_str(), body.data(), (uint32_t)body.size(),
                                     id.data, sig.data(), (uint32_t)sig.size(), 15000, &callId);
        if (rc != 0) {
            Emit(out, Event(jansson_pack("{s:s, s:i}", "error", "not sent", "code", rc)));
            return;
        }
        c.waitingConn = conn.index;
        c.waitingCall = callId;
    } else if (command == "sign") {
        std::vector<uint8_t> challenge;
        if (!FromHex(Token(line, at), &challenge) || challenge.empty() || challenge.size() > 255) {
            Emit(out, "{\"error\":\"usage: sign HEX\"}");
            return;
        }
        std::vector<uint8_t> body = {1, (uint8_t)challenge.size()};
        body.insert(body.end(), challenge.begin(), challenge.end());
        uint32_t callId = 0;
        int rc = CloudSim_SessionCall(&conn.sim, "STRING(Core)", "STRING(Core)", ComMessage_Type_ServiceRequest,
                                      "Sign", body.data(), (uint32_t)body.size(), 15000, &callId);
        if (rc != 0 || !callId) {
            Emit(out, Event(jansson_pack("{s:s, s:i}", "error", "not sent", "code", rc)));
            return;
        }
        c.waitingConn = conn.index;
        c.waitingCall = callId;
    } else if (command == "replay") {
        std::string what = Token(line, at);
        int rc = what == "encrypt" ? CloudSim_ReplayEncrypt(&conn.sim) : -2;
        Emit(out, rc == -2 ? std::string("{\"error\":\"usage: replay encrypt\"}")
                           : Event(jansson_pack("{s:b}", "ok", rc == 0)));
    } else if (command == "notify") {
        std::string code = Token(line, at);
        if (code.empty()) {
            Emit(out, "{\"error\":\"usage: notify CODE\"}");
            return;
        }
        for (Conn& each : p.conns)
            each.auth.notificationCode = (int8_t)strtol(code.c_str(), nullptr, 10);
        Emit(out, "{\"ok\":true}");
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

bool Busy(Conn& c) {
    if (c.sim.link.state != DataLink_State_Connected) return false;
    if (c.sim.link.txSent < c.sim.link.txSize) return true;
    for (LinkedList_Node* node = c.sim.peer.transport.queue.head; node; node = node->next)
        if (((ComMessage*)node->item)->state == ComMessage_State_ENQUEUED) return true;
    return false;
}
bool Busy(Program& p) {
    for (Conn& c : p.conns)
        if (Busy(c)) return true;
    return false;
}

// One connection's stack, with the hooks that report what it hears.
bool SetUpConn(Program& p, Conn& c, int index) {
    c.index = index;
    DataLink_Carrier carrier;
    carrier.context = &c;
    carrier.connect = CarrierConnect;
    carrier.read = CarrierRead;
    carrier.write = CarrierWrite;
    carrier.disconnect = CarrierDisconnect;
    if (CloudSim_Initialize(&c.sim, &carrier) != 0) return false;
    if (!SetUpAuthAndVesk(p, c)) {
        LOG_ERR("Cannot set up the authentication server and vesk");
        CloudSim_Dispose(&c.sim);
        return false;
    }
    c.sim.encrypt = p.encrypt ? 1 : 0;
    c.sim.hooks.context = &c;
    c.sim.hooks.heartbeat = OnBeat;
    c.sim.hooks.data = OnData;
    c.sim.hooks.device = OnDevice;
    c.sim.hooks.reply = OnReply;
    c.sim.hooks.binaryReply = OnBinaryReply;
    c.sim.hooks.message = OnMessage;
    c.auth.onNotification = OnNotification;
    c.auth.onNotificationContext = &c;
    wComFrame_Reader_Reset(&c.reader);
    return true;
}

// The held viewer heartbeats: a "heartbeat" call every 10 s while watching.
void Watch(Conn& c, uint64_t now) {
    if (!c.watching || now < c.nextWatch) return;
    c.nextWatch = now + WATCH_PERIOD_MS;
    json_t* params = jansson_object();
    CloudSim_Call(&c.sim, VIRTUAL_CHANNEL, "heartbeat", params, 0, nullptr);
    jansson_decref(params);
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
    int made = 0;
    for (; made < MAX_DEVICES; made++)
        if (!SetUpConn(p, p.conns[made], made)) break;
    if (made < MAX_DEVICES) {
        for (int i = 0; i < made; i++) {
            CloudsimAuth_Dispose(&p.conns[i].auth);
            CloudSim_Dispose(&p.conns[i].sim);
        }
        return 1;
    }
    Emit(1, Event(jansson_pack("{s:s, s:s, s:i, s:s, s:s}", "event", "listening", "host", "127.0.0.1", "port",
                               (int)p.port, "control", p.controlPath.c_str(), "id", CloudSim_CENTRAL_ID)));

    bool stdinOpen = true;
    while (!s_Quit) {
        pollfd fds[3 + MAX_DEVICES + MAX_CONTROL];
        int n = 0;
        fds[n++] = {p.listenFd, POLLIN, 0};
        fds[n++] = {stdinOpen ? 0 : -1, POLLIN, 0};
        fds[n++] = {p.controlFd, POLLIN, 0};
        for (Conn& c : p.conns)
            fds[n++] = {c.fd, POLLIN, 0};
        for (int i = 1; i <= MAX_CONTROL; i++)
            fds[n++] = {p.controls[i].fd, POLLIN, 0};
        int rc = poll(fds, (nfds_t)n, Busy(p) || p.bench.due ? 0 : 5);
        if (rc < 0 && errno != EINTR) break;

        if (stdinOpen && (fds[1].revents & (POLLIN | POLLHUP)) && !ReadLines(p, p.controls[0], 0))
            stdinOpen = false;
        if (p.controlFd >= 0 && (fds[2].revents & POLLIN)) {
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
            if (c.fd >= 0 && (fds[2 + MAX_DEVICES + i].revents & (POLLIN | POLLHUP)) && !ReadLines(p, c, c.fd)) {
                close(c.fd);
                c = Control{};
            }
        }

        if (p.bench.due) {
            p.bench.due = false;
            SendBenchCall(p);
        }
        uint64_t now = SystemMonotonicMS();
        for (Conn& c : p.conns) {
            for (int i = 0; i < 16; i++) {
                CloudSim_Work(&c.sim, now);
                if (!Busy(c)) break;
            }
            // A closed stream: its link times out now instead of after its receive time-out.
            if (c.peerGone && c.sim.link.state == DataLink_State_Connected) c.sim.link.rxDeadline = now;
            Watch(c, now);
            if (int state = c.sim.core ? c.sim.core->encryptionState : -1; state != c.lastEncryption) {
                c.lastEncryption = state;
                Emit(1, Event(jansson_pack("{s:s, s:i, s:s, s:s, s:I}", "event", "encryption", "slot", c.index,
                                           "device", DeviceText(c).c_str(), "state",
                                           CloudSim_EncryptionState(&c.sim), "t", (json_int_t)now)));
            }
        }
        for (Control& c : p.controls) {
            if (!c.waitKind) continue;
            bool holds = WaitHolds(p, c);
            if (holds || now >= c.waitUntil) {
                Emit(OutFd(c, p), holds ? "{\"ok\":true}" : "{\"ok\":false}");
                c.waitKind = 0;
            }
        }
    }

    for (int i = 1; i <= MAX_CONTROL; i++)
        if (p.controls[i].fd >= 0) close(p.controls[i].fd);
    for (Conn& c : p.conns) {
        CloudsimAuth_Dispose(&c.auth);
        CloudSim_Dispose(&c.sim);
        if (c.fd >= 0) close(c.fd);
    }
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
                    "       cloudsim call [@DEVICE] CHANNEL METHOD [JSON] [-d DIR | -c SOCKET]\n"
                    "       cloudsim devices|read|write|watch|unwatch [@DEVICE] ... [-d DIR | -c SOCKET]\n"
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
