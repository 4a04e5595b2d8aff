// modbusd: the Modbus daemon of one bus, run by the controller's supervisor.
// It listens on its UNIX socket, takes one connection from the controller
// and ends when that connection closes.
//
//   modbusd --master <device> <baud> <parity> <data bits> <stop bits> <socket>
//   modbusd --master --tcp <host> <port> <socket>
//   modbusd --slave <device> <baud> <parity> <data bits> <stop bits> <coils> <discrete inputs>
//           <holding registers> <input registers> <socket>
//   modbusd --slave --tcp <bind address> <port> <coils> <discrete inputs> <holding registers>
//           <input registers> <socket>
//
// Master: polls every subscription at its interval and reports values (type
// 4), failures (type 5, the errno; 110 when the slave did not answer) and each
// slave's status changes (type 6); writes (type 3) go out at once. Slave:
// serves four tables (unit id 1 on a serial line, any unit id over TCP),
// applies the controller's values (type 7) and reports each write of an
// outside master (type 8, table 1 coils or 3 holding registers) and its
// connection (type 6, slave id 0).
//
// When the controller connects, the daemon tells it the states it knows
// already (an outside master that connected before it, a slave that
// answered). A TCP host or bind address in numeric form is used as given; a
// name is looked up, and a failed look-up is reported as the look-up's own
// code (type 5 carries getaddrinfo's negative result, where errno values are
// positive).
//
// One thread, one poll loop; a Modbus request blocks for its response
// time-out at most. Exit codes: 0 the controller hung up, 1 a set-up
// failure, 2 a bad command line.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <modbus/modbus.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "ModbusdCommands.h"

namespace {

constexpr int kMaxSubscriptions = 1024;
constexpr int kMaxClients = 8;
constexpr uint64_t kReconnectMs = 1000;
constexpr uint64_t kRtuIdleMs = 10000; // a serial master silent this long counts as gone
constexpr uint32_t kResponseTimeoutUs = 500000;
constexpr uint64_t kBusyCheckMs = 10; // the controller's socket is looked at this often while polls are due

void Say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Say(const char* format, ...) {
    va_list args;
    va_start(args, format);
    fputs("modbusd: ", stderr);
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
    va_end(args);
}

uint64_t NowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000 + (uint64_t)ts.tv_nsec / 1000000;
}

bool Number(const char* text, long lo, long hi, long* out) {
    if (!text || !*text) return false;
    for (const char* p = text; *p; ++p)
        if (*p < '0' || *p > '9') return false;
    errno = 0;
    long v = strtol(text, nullptr, 10);
    if (errno || v < lo || v > hi) return false;
    *out = v;
    return true;
}

// ---- TCP addresses ----

// The addresses of host:port: a numeric address as given (no look-up, so a
// machine whose only address is on loopback still reaches 127.0.0.1), a name
// through the resolver. 0, or getaddrinfo's (negative) code.
int Resolve(const char* host, long port, bool passive, addrinfo** out) {
    char service[16];
    snprintf(service, sizeof service, "%ld", port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | (passive ? AI_PASSIVE : 0);
    int rc = getaddrinfo(host, service, &hints, out);
    if (rc != EAI_NONAME) return rc;
    hints.ai_flags = AI_NUMERICSERV | (passive ? AI_PASSIVE : 0);
    return getaddrinfo(host, service, &hints, out);
}

// Connects to the first address that answers within the time-out: the
// socket, or -1 with errno set.
int ConnectTo(const addrinfo* list, int timeoutMs) {
    int error = ECONNREFUSED;
    for (const addrinfo* a = list; a; a = a->ai_next) {
        int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0) {
            error = errno;
            continue;
        }
        int rc = connect(fd, a->ai_addr, a->ai_addrlen);
        if (rc != 0 && errno == EINPROGRESS) {
            pollfd p = {fd, POLLOUT, 0};
            rc = poll(&p, 1, timeoutMs);
            if (rc == 0) {
                errno = ETIMEDOUT;
                rc = -1;
            } else if (rc > 0) {
                int soError = 0;
                socklen_t size = sizeof soError;
                getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &size);
                errno = soError;
                rc = soError ? -1 : 0;
            }
        }
        if (rc == 0) {
            int flags = fcntl(fd, F_GETFL);
            fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
            int on = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            return fd;
        }
        error = errno;
        close(fd);
    }
    errno = error;
    return -1;
}

// A listening socket on the first address that can be bound: the socket, or
// -1 with errno set.
int ListenOn(const addrinfo* list, int backlog) {
    int error = EADDRNOTAVAIL;
    for (const addrinfo* a = list; a; a = a->ai_next) {
        int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            error = errno;
            continue;
        }
        int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (bind(fd, a->ai_addr, a->ai_addrlen) == 0 && listen(fd, backlog) == 0) return fd;
        error = errno;
        close(fd);
    }
    errno = error;
    return -1;
}

// The text of a failure code as type 5 carries it.
const char* FailureText(int code) {
    return code < 0 ? gai_strerror(code) : strerror(code);
}

struct Options {
    bool slave = false, tcp = false;
    const char* device = nullptr; // or host / bind address
    long baud = 9600, dataBits = 8, stopBits = 1, port = 502;
    char parity = 'N';
    long tables[4] = {0, 0, 0, 0};
    const char* socket = nullptr;
};

bool Parse(int argc, char** argv, Options* o) {
    int i = 1;
    if (i < argc && strcmp(argv[i], "--master") == 0) o->slave = false;
    else if (i < argc && strcmp(argv[i], "--slave") == 0) o->slave = true;
    else return false;
    ++i;
    if (i < argc && strcmp(argv[i], "--tcp") == 0) {
        o->tcp = true;
        ++i;
    }
    int need = (o->tcp ? 2 : 5) + (o->slave ? 4 : 0) + 1;
    if (argc - i != need) return false;
    o->device = argv[i++];
    if (!*o->device || o->device[0] == '-') return false;
    if (o->tcp) {
        if (!Number(argv[i++], 1, 65535, &o->port)) return false;
    } else {
        if (!Number(argv[i++], 1, 4000000, &o->baud)) return false;
        const char* parity = argv[i++];
        if (strlen(parity) != 1 || !strchr("NEO", parity[0])) return false;
        o->parity = parity[0];
        if (!Number(argv[i++], 5, 8, &o->dataBits) || !Number(argv[i++], 1, 2, &o->stopBits)) return false;
    }
    if (o->slave)
        for (long& size : o->tables)
            if (!Number(argv[i++], 0, (long)MODBUSD_ADDRESS_SPACE, &size)) return false;
    o->socket = argv[i];
    return *o->socket && strlen(o->socket) < sizeof(sockaddr_un::sun_path);
}

// ---- the controller's socket ----

int g_Listen = -1;
int g_Control = -1;
Modbusd_Reader g_Reader;

int Listen(const char* path) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    strncpy(address.sun_path, path, sizeof address.sun_path - 1);
    mode_t old = umask(077); // the socket file: the owner only
    int rc = bind(fd, (sockaddr*)&address, sizeof address);
    umask(old);
    if (rc != 0 || listen(fd, 1) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Frames for the controller wait here until the loop is about to wait (or
// the room runs out), so the results of a burst of due polls go out in one write.
uint8_t g_Out[16 * MODBUS_FRAME_BUFFER];
int g_OutHeld = 0;

void FlushFrames() {
    for (int sent = 0; sent < g_OutHeld;) {
        ssize_t n = send(g_Control, g_Out + sent, (size_t)(g_OutHeld - sent), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            Say("controller socket: %s", strerror(errno));
            exit(0);
        }
        sent += (int)n;
    }
    g_OutHeld = 0;
}

void SendFrame(const uint8_t* frame, int size) {
    if (g_Control < 0 || size <= 0) return;
    if (g_OutHeld + size > (int)sizeof g_Out) FlushFrames();
    memcpy(g_Out + g_OutHeld, frame, (size_t)size);
    g_OutHeld += size;
}

// Waits on the descriptors as poll does, the held frames sent first.
int Wait(pollfd* fds, nfds_t n, int timeout) {
    if (g_OutHeld && g_Control >= 0) FlushFrames();
    return poll(fds, n, timeout);
}

// Reads what the controller sent; ends the daemon when it hung up.
void ReadControl() {
    int32_t room = 0;
    uint8_t* into = Modbusd_ReaderRoom(&g_Reader, &room);
    ssize_t n = recv(g_Control, into, (size_t)room, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n <= 0) exit(0);
    if (Modbusd_ReaderCommit(&g_Reader, (int32_t)n) != 0) {
        Say("controller stream out of step");
        exit(0);
    }
}

void (*g_OnControl)() = nullptr; // tells a newly connected controller the known states

void AcceptControl() {
    int fd = accept4(g_Listen, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    if (g_Control >= 0) { // one controller only
        close(fd);
        return;
    }
    g_Control = fd;
    if (g_OnControl) g_OnControl();
}

// ---- master ----

struct Subscription {
    uint8_t slave, function;
    uint16_t start, count;
    uint32_t interval;
    uint32_t refs;
    uint64_t due;
};

struct Master {
    modbus_t* ctx = nullptr;
    bool tcp = false;
    const char* host = nullptr;
    long port = 0;
    bool connected = false;
    uint64_t lastConnect = 0;
    int lastFailure = 0; // code of the last failed connection (errno, or negative: the look-up's)
    std::vector<Subscription> subs;
    uint8_t status[256] = {}; // 0 unknown, 1 online, 2 offline
};
Master g_Master;
uint8_t g_Frame[MODBUS_FRAME_BUFFER];

// Connects a TCP master (at most once per kReconnectMs): true when
// connected; otherwise the code of the last failure is in *failure, the
// same code while the next attempt is not due yet.
bool EnsureConnected(Master* m, int* failure) {
    if (m->connected) return true;
    uint64_t now = NowMs();
    if (m->lastConnect && now - m->lastConnect < kReconnectMs) {
        *failure = m->lastFailure;
        return false;
    }
    m->lastConnect = now;
    addrinfo* list = nullptr;
    int rc = Resolve(m->host, m->port, false, &list);
    int fd = -1, code = 0;
    if (rc != 0) {
        code = rc == EAI_SYSTEM ? (errno ? errno : EIO) : rc;
    } else {
        fd = ConnectTo(list, (int)(kResponseTimeoutUs / 1000));
        if (fd < 0) code = errno ? errno : ECONNREFUSED;
        freeaddrinfo(list);
    }
    if (fd < 0) {
        if (code != m->lastFailure) Say("%s:%ld: %s", m->host, m->port, FailureText(code));
        m->lastFailure = code;
        *failure = code;
        return false;
    }
    m->lastFailure = 0;
    modbus_set_socket(m->ctx, fd);
    m->connected = true;
    return true;
}

void SetStatus(Master* m, uint8_t slave, uint8_t online) {
    uint8_t state = online ? 1 : 2;
    if (m->status[slave] == state) return;
    m->status[slave] = state;
    SendFrame(g_Frame, Modbusd_Status(g_Frame, slave, online ? 1 : 0));
}

bool LinkError(int e) {
    return e == ECONNRESET || e == EPIPE || e == EBADF || e == ENOTCONN || e == ECONNREFUSED || e == ECONNABORTED;
}

// A failed request: type 5, the slave offline when it did not answer, the
// link reopened when it broke.
void Failed(Master* m, uint8_t slave, uint8_t function, uint16_t address, int e) {
    SendFrame(g_Frame, Modbusd_Error(g_Frame, slave, function, address, (uint32_t)e));
    if (e < 0) { // the name did not resolve: the slave is not reachable
        SetStatus(m, slave, 0);
        return;
    }
    if (e == ETIMEDOUT || LinkError(e)) SetStatus(m, slave, 0);
    if (LinkError(e) && m->tcp && m->connected) {
        modbus_close(m->ctx);
        m->connected = false;
    }
}

void Poll(Master* m, Subscription* s) {
    uint16_t words[MODBUSD_READ_BITS_MAX];
    uint8_t bits[MODBUSD_READ_BITS_MAX];
    int failure = 0;
    if (!EnsureConnected(m, &failure)) {
        Failed(m, s->slave, s->function, s->start, failure);
        return;
    }
    modbus_set_slave(m->ctx, s->slave);
    int rc = -1;
    switch (s->function) {
    case 1: rc = modbus_read_bits(m->ctx, s->start, s->count, bits); break;
    case 2: rc = modbus_read_input_bits(m->ctx, s->start, s->count, bits); break;
    case 3: rc = modbus_read_registers(m->ctx, s->start, s->count, words); break;
    case 4: rc = modbus_read_input_registers(m->ctx, s->start, s->count, words); break;
    }
    if (rc != s->count) {
        Failed(m, s->slave, s->function, s->start, rc < 0 ? errno : EIO);
        return;
    }
    if (s->function <= 2)
        for (int i = 0; i < s->count; ++i)
            words[i] = bits[i] ? 1 : 0;
    SendFrame(g_Frame, Modbusd_Values(g_Frame, s->slave, s->function, s->start, s->count, words));
    SetStatus(m, s->slave, 1);
}

void Write(Master* m, const Modbusd_Command* c) {
    uint16_t words[MODBUSD_WRITE_BITS_MAX];
    uint8_t bits[MODBUSD_WRITE_BITS_MAX];
    for (int i = 0; i < c->count; ++i) {
        words[i] = Modbusd_Value(c, i);
        bits[i] = words[i] ? 1 : 0;
    }
    int failure = 0;
    if (!EnsureConnected(m, &failure)) {
        Failed(m, c->slave, c->function, c->start, failure);
        return;
    }
    modbus_set_slave(m->ctx, c->slave);
    int rc = -1;
    switch (c->function) {
    case 5: rc = modbus_write_bit(m->ctx, c->start, bits[0]); break;
    case 6: rc = modbus_write_register(m->ctx, c->start, words[0]); break;
    case 15: rc = modbus_write_bits(m->ctx, c->start, c->count, bits); break;
    case 16: rc = modbus_write_registers(m->ctx, c->start, c->count, words); break;
    }
    if (rc < 0) Failed(m, c->slave, c->function, c->start, errno);
    else SetStatus(m, c->slave, 1);
}

Subscription* Find(Master* m, const Modbusd_Command* c) {
    for (Subscription& s : m->subs)
        if (s.slave == c->slave && s.function == c->function && s.start == c->start && s.count == c->count) return &s;
    return nullptr;
}

void MasterCommand(int result, const Modbusd_Command* c, void*) {
    Master* m = &g_Master;
    if (result != MODBUSD_OK) {
        Say("message type %d refused (%d)", c->type, result);
        if (result == MODBUSD_LIMITS && (c->type == MODBUS_MSG_SUBSCRIBE || c->type == MODBUS_MSG_WRITE))
            SendFrame(g_Frame, Modbusd_Error(g_Frame, c->slave, c->function, c->start, EINVAL));
        return;
    }
    if (c->type == MODBUS_MSG_WRITE) {
        Write(m, c);
        return;
    }
    Subscription* s = Find(m, c);
    if (c->type == MODBUS_MSG_UNSUBSCRIBE) {
        if (s && --s->refs == 0) m->subs.erase(m->subs.begin() + (s - m->subs.data()));
        return;
    }
    if (s) { // the same range once more: polled once, at the shorter interval
        s->refs++;
        if (c->interval < s->interval) s->interval = c->interval;
        return;
    }
    if ((int)m->subs.size() >= kMaxSubscriptions) {
        SendFrame(g_Frame, Modbusd_Error(g_Frame, c->slave, c->function, c->start, ENOSPC));
        return;
    }
    m->subs.push_back({c->slave, c->function, c->start, c->count, c->interval, 1, NowMs()});
}

// The slaves' states known before the controller connected.
void MasterStates() {
    for (int slave = 0; slave < 256; ++slave)
        if (g_Master.status[slave])
            SendFrame(g_Frame, Modbusd_Status(g_Frame, (uint8_t)slave, g_Master.status[slave] == 1 ? 1 : 0));
}

int RunMaster(const Options& o) {
    Master* m = &g_Master;
    m->tcp = o.tcp;
    g_OnControl = MasterStates;
    if (o.tcp) {
        // The context frames the requests; the connection is made here
        // (EnsureConnected) and handed to it.
        m->host = o.device;
        m->port = o.port;
        char port[16];
        snprintf(port, sizeof port, "%ld", o.port);
        m->ctx = modbus_new_tcp_pi(o.device, port);
    } else {
        m->ctx = modbus_new_rtu(o.device, (int)o.baud, o.parity, (int)o.dataBits, (int)o.stopBits);
    }
    if (!m->ctx) {
        Say("%s: %s", o.device, modbus_strerror(errno));
        return 1;
    }
    modbus_set_response_timeout(m->ctx, 0, kResponseTimeoutUs);
    modbus_set_error_recovery(m->ctx, MODBUS_ERROR_RECOVERY_PROTOCOL);
    if (!o.tcp) {
        if (modbus_connect(m->ctx) != 0) {
            Say("%s: %s", o.device, modbus_strerror(errno));
            return 1;
        }
        m->connected = true;
    }
    g_Reader.slaveMode = 0;
    g_Reader.handler = MasterCommand;
    uint64_t lastCheck = 0;
    for (;;) {
        uint64_t now = NowMs();
        Subscription* next = nullptr;
        for (Subscription& s : m->subs)
            if (!next || s.due < next->due) next = &s;
        // While polls are due the controller's socket is not looked at, but
        // at least every kBusyCheckMs, so that its commands are never starved.
        bool busy = next && g_Control >= 0 && next->due <= now && now - lastCheck < kBusyCheckMs;
        if (!busy) {
            int timeout = -1;
            if (next && g_Control >= 0) timeout = next->due <= now ? 0 : (int)(next->due - now);
            pollfd fds[1] = {{g_Control >= 0 ? g_Control : g_Listen, POLLIN, 0}};
            int rc = Wait(fds, 1, timeout);
            if (rc < 0 && errno != EINTR) return 1;
            lastCheck = NowMs();
            if (rc > 0) {
                if (g_Control < 0) AcceptControl();
                else ReadControl();
                continue; // the commands may have changed the list
            }
        }
        if (!next) continue;
        Subscription due = *next;
        now = NowMs();
        next->due += next->interval;
        if (next->due <= now) next->due = now + next->interval;
        Poll(m, &due);
    }
}

// ---- slave ----

struct Slave {
    modbus_t* ctx = nullptr;
    modbus_mapping_t* map = nullptr;
    bool tcp = false;
    int server = -1;                  // TCP: listening socket; RTU: the line
    int clients[kMaxClients];
    int clientCount = 0;
    bool connected = false;
    uint64_t lastRequest = 0;
};
Slave g_Slave;

void ReportConnection(Slave* s, bool connected) {
    if (s->connected == connected) return;
    s->connected = connected;
    SendFrame(g_Frame, Modbusd_Status(g_Frame, 0, connected ? 1 : 0));
}

// The outside master's connection as it stands when the controller connects.
void SlaveState() {
    SendFrame(g_Frame, Modbusd_Status(g_Frame, 0, g_Slave.connected ? 1 : 0));
}

void SlaveCommand(int result, const Modbusd_Command* c, void*) {
    Slave* s = &g_Slave;
    if (result != MODBUSD_OK) {
        Say("message type %d refused (%d)", c->type, result);
        return;
    }
    modbus_mapping_t* map = s->map;
    int size = c->function == 1 ? map->nb_bits
             : c->function == 2 ? map->nb_input_bits
             : c->function == 3 ? map->nb_registers
                                : map->nb_input_registers;
    if ((int)c->start + (int)c->count > size) {
        Say("set of table %d at %u+%u beyond its %d entries refused", c->function, c->start, c->count, size);
        return;
    }
    for (int i = 0; i < c->count; ++i) {
        uint16_t v = Modbusd_Value(c, i);
        switch (c->function) {
        case 1: map->tab_bits[c->start + i] = v ? 1 : 0; break;
        case 2: map->tab_input_bits[c->start + i] = v ? 1 : 0; break;
        case 3: map->tab_registers[c->start + i] = v; break;
        default: map->tab_input_registers[c->start + i] = v; break;
        }
    }
}

uint16_t Word(const uint8_t* p) {
    return (uint16_t)((p[0] << 8) | p[1]);
}

// After a reply: an outside write within a table goes to the controller as type 8.
void ReportWrite(Slave* s, const uint8_t* query, int length) {
    int offset = modbus_get_header_length(s->ctx);
    if (length < offset + 5) return;
    const uint8_t* q = query + offset;
    uint8_t table = 0;
    uint16_t start = Word(q + 1), count = 1;
    switch (q[0]) {
    case 0x05: table = 1; break;
    case 0x06: table = 3; break;
    case 0x0F: table = 1; count = Word(q + 3); break;
    case 0x10: table = 3; count = Word(q + 3); break;
    case 0x16: table = 3; break;
    case 0x17:
        if (length < offset + 9) return;
        table = 3;
        start = Word(q + 5);
        count = Word(q + 7);
        break;
    default: return;
    }
    int size = table == 1 ? s->map->nb_bits : s->map->nb_registers;
    if (count == 0 || count > MODBUSD_WRITE_BITS_MAX || (int)start + count > size) return; // answered by an exception
    uint16_t words[MODBUSD_WRITE_BITS_MAX];
    for (int i = 0; i < count; ++i)
        words[i] = table == 1 ? s->map->tab_bits[start + i] : s->map->tab_registers[start + i];
    SendFrame(g_Frame, Modbusd_OutsideWrite(g_Frame, table, start, count, words));
}

// One request on the socket or line; false when the connection ended.
bool Serve(Slave* s, int fd) {
    uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH > MODBUS_RTU_MAX_ADU_LENGTH ? MODBUS_TCP_MAX_ADU_LENGTH
                                                                        : MODBUS_RTU_MAX_ADU_LENGTH];
    modbus_set_socket(s->ctx, fd);
    int rc = modbus_receive(s->ctx, query);
    if (rc == 0) return true; // not for this unit
    if (rc < 0) return !s->tcp; // a serial line stays; a TCP peer has gone
    s->lastRequest = NowMs();
    if (!s->tcp) ReportConnection(s, true);
    if (modbus_reply(s->ctx, query, rc, s->map) >= 0) ReportWrite(s, query, rc);
    return true;
}

int RunSlave(const Options& o) {
    Slave* s = &g_Slave;
    s->tcp = o.tcp;
    s->map = modbus_mapping_new((int)o.tables[0], (int)o.tables[1], (int)o.tables[2], (int)o.tables[3]);
    if (!s->map) {
        Say("tables: %s", modbus_strerror(errno));
        return 1;
    }
    g_OnControl = SlaveState;
    if (o.tcp) {
        // The context only frames requests and replies on the accepted sockets.
        char port[16];
        snprintf(port, sizeof port, "%ld", o.port);
        addrinfo* list = nullptr;
        int rc = Resolve(o.device, o.port, true, &list);
        if (rc != 0) {
            Say("%s: %s", o.device, rc == EAI_SYSTEM ? strerror(errno) : gai_strerror(rc));
            return 1;
        }
        s->server = ListenOn(list, kMaxClients);
        freeaddrinfo(list);
        if (s->server < 0) {
            Say("%s:%ld: %s", o.device, o.port, strerror(errno));
            return 1;
        }
        s->ctx = modbus_new_tcp_pi(o.device, port);
    } else {
        s->ctx = modbus_new_rtu(o.device, (int)o.baud, o.parity, (int)o.dataBits, (int)o.stopBits);
        if (s->ctx && modbus_set_slave(s->ctx, 1) == 0 && modbus_connect(s->ctx) == 0)
            s->server = modbus_get_socket(s->ctx);
    }
    if (!s->ctx || s->server < 0) {
        Say("%s: %s", o.device, modbus_strerror(errno));
        return 1;
    }
    fcntl(s->server, F_SETFD, FD_CLOEXEC);
    g_Reader.slaveMode = 1;
    g_Reader.handler = SlaveCommand;
    for (;;) {
        pollfd fds[2 + kMaxClients];
        int n = 0;
        fds[n++] = {g_Control >= 0 ? g_Control : g_Listen, POLLIN, 0};
        fds[n++] = {s->server, POLLIN, 0};
        for (int i = 0; i < s->clientCount; ++i)
            fds[n++] = {s->clients[i], POLLIN, 0};
        int timeout = !s->tcp && s->connected ? 1000 : -1;
        int rc = Wait(fds, (nfds_t)n, timeout);
        if (rc < 0 && errno != EINTR) return 1;
        if (!s->tcp && s->connected && NowMs() - s->lastRequest >= kRtuIdleMs) ReportConnection(s, false);
        if (rc <= 0) continue;
        if (fds[0].revents) {
            if (g_Control < 0) AcceptControl();
            else ReadControl();
        }
        if (fds[1].revents) {
            if (s->tcp) {
                int client = accept4(s->server, nullptr, nullptr, SOCK_CLOEXEC);
                if (client >= 0 && s->clientCount < kMaxClients) {
                    s->clients[s->clientCount++] = client;
                    ReportConnection(s, true);
                } else if (client >= 0) {
                    close(client);
                }
            } else {
                Serve(s, s->server);
            }
        }
        for (int i = 2; i < n; ++i) {
            if (!fds[i].revents) continue;
            int client = fds[i].fd;
            if (Serve(s, client)) continue;
            close(client);
            for (int k = 0; k < s->clientCount; ++k)
                if (s->clients[k] == client) s->clients[k] = s->clients[--s->clientCount];
            if (s->clientCount == 0) ReportConnection(s, false);
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    Options o;
    if (!Parse(argc, argv, &o)) {
        Say("usage: %s --master|--slave [--tcp] ... <socket> (see the program's opening comment)", argv[0]);
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    g_Listen = Listen(o.socket);
    if (g_Listen < 0) {
        Say("%s: %s", o.socket, strerror(errno));
        return 1;
    }
    return o.slave ? RunSlave(o) : RunMaster(o);
}
