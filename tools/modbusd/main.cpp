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
// One thread, one poll loop; a Modbus request blocks for its response
// time-out at most. Exit codes: 0 the controller hung up, 1 a set-up
// failure, 2 a bad command line.
#include <fcntl.h>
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

void SendFrame(const uint8_t* frame, int size) {
    if (g_Control < 0 || size <= 0) return;
    for (int sent = 0; sent < size;) {
        ssize_t n = send(g_Control, frame + sent, (size_t)(size - sent), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            Say("controller socket: %s", strerror(errno));
            exit(0);
        }
        sent += (int)n;
    }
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

void AcceptControl() {
    int fd = accept4(g_Listen, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    if (g_Control >= 0) { // one controller only
        close(fd);
        return;
    }
    g_Control = fd;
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
    bool connected = false;
    uint64_t lastConnect = 0;
    std::vector<Subscription> subs;
    uint8_t status[256] = {}; // 0 unknown, 1 online, 2 offline
};
Master g_Master;
uint8_t g_Frame[MODBUS_FRAME_BUFFER];

bool EnsureConnected(Master* m) {
    if (m->connected) return true;
    uint64_t now = NowMs();
    if (m->lastConnect && now - m->lastConnect < kReconnectMs) {
        errno = ECONNREFUSED;
        return false;
    }
    m->lastConnect = now;
    if (modbus_connect(m->ctx) != 0) return false;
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
    if (e == ETIMEDOUT || LinkError(e)) SetStatus(m, slave, 0);
    if (LinkError(e) && m->tcp) {
        modbus_close(m->ctx);
        m->connected = false;
    }
}

void Poll(Master* m, Subscription* s) {
    uint16_t words[MODBUSD_READ_BITS_MAX];
    uint8_t bits[MODBUSD_READ_BITS_MAX];
    if (!EnsureConnected(m)) {
        Failed(m, s->slave, s->function, s->start, errno ? errno : ECONNREFUSED);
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
    if (!EnsureConnected(m)) {
        Failed(m, c->slave, c->function, c->start, errno ? errno : ECONNREFUSED);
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

int RunMaster(const Options& o) {
    Master* m = &g_Master;
    m->tcp = o.tcp;
    if (o.tcp) {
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
        // While polls are due back to back, the controller's socket is looked
        // at once a millisecond rather than before every request.
        bool busy = next && g_Control >= 0 && next->due <= now && now == lastCheck;
        if (!busy) {
            int timeout = -1;
            if (next && g_Control >= 0) timeout = next->due <= now ? 0 : (int)(next->due - now);
            pollfd fds[1] = {{g_Control >= 0 ? g_Control : g_Listen, POLLIN, 0}};
            int rc = poll(fds, 1, timeout);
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
    if (o.tcp) {
        char port[16];
        snprintf(port, sizeof port, "%ld", o.port);
        s->ctx = modbus_new_tcp_pi(o.device, port);
        if (s->ctx) s->server = modbus_tcp_pi_listen(s->ctx, kMaxClients);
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
        int rc = poll(fds, (nfds_t)n, timeout);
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
