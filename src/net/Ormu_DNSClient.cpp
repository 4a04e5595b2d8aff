// Ormu_DNSClient: the system's own resolver of host names for the TCP, TLS
// and UDP transports. The core creates the one client (`g_Ormu_DNSClient`) at
// start-up and disposes it at shutdown; the client owns its socket, its 16
// cache entries and their host copies. Resolve answers from the cache or sends
// one query and returns; the task "Ormu_DNSClient" reads at most one datagram
// per step, at most every 100 ms, and ages the entries. Only an answer that
// comes from the resolver's address and port, carries the random ID of the
// entry's last query and repeats the entry's question is taken.
#include "net/Ormu_DNSClient.h"

#include "Libs/JSON.h"
#include "Libs/Memory.h"
#include "Libs/TZD_Random.h"
#include "Libs/hex.h"
#include "Libs/strlib.h"
#include "core/NLog.h"
#include "core/OrmuCore.h"
#include "core/StateMachineWorker.h"
#include "core/WAllocator.h"
#include "net/DNSMessage.h"
#include "core/portability.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <iterator>

static const char LOG_TAG[] = "Ormu_DNSClient";

Ormu_DNSClient* g_Ormu_DNSClient = nullptr;
Ormu_DNSClient_Platform g_Ormu_DNSClient_Platform = {nullptr, nullptr};

const char* const Ormu_DNSClient_State_PRI[] = {"NEW", "PENDING", "ANSWERED", "?", "FAILED"};
static_assert(std::size(Ormu_DNSClient_State_PRI) == ORMU_DNS_STATE_FAILED + 1);

static constexpr uint32_t HEADER_SIZE = 12;
static constexpr uint32_t QUESTION_MIN = 5; // root name, type, class
static constexpr uint32_t RECORD_MIN = 11;  // root name, type, class, TTL, length

static int Sys_Socket(int domain, int type, int protocol) {
    return g_Ormu_DNSClient_Platform.socket ? g_Ormu_DNSClient_Platform.socket(domain, type, protocol)
                                            : socket(domain, type, protocol);
}

static ssize_t Sys_Sendto(int fd, const void* data, size_t length, const sockaddr* to, socklen_t toLength) {
    if (g_Ormu_DNSClient_Platform.sendto)
        return g_Ormu_DNSClient_Platform.sendto(fd, data, length, 0, to, toLength);
    return sendto(fd, data, length, 0, to, toLength);
}

static void SetState(Ormu_DNSClient_Entry* entry, int state) {
    if (entry->state != state)
        LOG_TRC("\"%s\" -> %s", entry->host ? entry->host : "", Ormu_DNSClient_State_PRI[state]);
    entry->state = state;
}

static void FillResolverAddress(Ormu_DNSClient* c) {
    c->resolverAddress = sockaddr_in{};
    c->resolverAddress.sin_family = AF_INET;
    c->resolverAddress.sin_port = htons(c->port);
    c->resolverAddress.sin_addr.s_addr = htonl(c->resolver);
}

static void LogIdleOnce(Ormu_DNSClient* c) {
    if (c->idleLogged) return;
    c->idleLogged = 1;
    LOG_INF("No DNS resolver set (\"%s\"): host names are not looked up", ORMU_DNS_SETTING_RESOLVER);
}

static void StepTask(StateMachineTask* task, uint64_t now) {
    Ormu_DNSClient_Work(task, now);
}

int Ormu_DNSClient_NonBlock(int descriptor) {
    int flags = fcntl(descriptor, F_GETFL, 0);
    if (flags < 0 || fcntl(descriptor, F_SETFL, flags | O_NONBLOCK) < 0) return -1;
    return 0;
}

int Ormu_DNSClient_Initialize(uint32_t ipv4, uint16_t port) {
    if (g_Ormu_DNSClient) return 1;
    Ormu_DNSClient* c = (Ormu_DNSClient*)WAllocator_Alloc(sizeof(Ormu_DNSClient));
    if (!c) return LOG_FAIL(-1, "Ormu_DNSClient_Initialize: out of memory");
    *c = Ormu_DNSClient{};
    c->resolver = ipv4;
    c->port = port;
    FillResolverAddress(c);
    g_Ormu_DNSClient = c;

    c->socket = Sys_Socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (c->socket < 0) return LOG_FAIL(-2, "Ormu_DNSClient_Initialize: socket: %s", strerror(errno));
    if (Ormu_DNSClient_NonBlock(c->socket) != 0) {
        // A blocking socket would stall the one thread on every receive.
        close(c->socket);
        c->socket = -1;
        return LOG_FAIL(-2, "Ormu_DNSClient_Initialize: O_NONBLOCK: %s", strerror(errno));
    }
    c->task = StateMachineWorker_CreateTask(c, StepTask, "Ormu_DNSClient", nullptr);
    if (!c->task) {
        close(c->socket);
        WAllocator_Free(c);
        g_Ormu_DNSClient = nullptr;
        return LOG_FAIL(-1, "Ormu_DNSClient_Initialize: no task");
    }
    c->nextWork = 0;
    if (ipv4 != 0)
        LOG_DBG("Ormu_DNSClient_Initialize: resolver %s:%u", inet_ntoa(c->resolverAddress.sin_addr), port);
    return 0;
}

int Ormu_DNSClient_SetResolver(uint32_t ipv4, uint16_t port) {
    Ormu_DNSClient* c = g_Ormu_DNSClient;
    if (!c) return -1;
    c->resolver = ipv4;
    c->port = port;
    FillResolverAddress(c);
    if (ipv4 != 0) {
        c->idleLogged = 0;
        LOG_INF("DNS resolver %s:%u", inet_ntoa(c->resolverAddress.sin_addr), port);
    }
    return 0;
}

int Ormu_DNSClient_Configure(json_t* settings) {
    Ormu_DNSClient* c = g_Ormu_DNSClient;
    if (!c) return -1;
    if (!settings) settings = g_OrmuCore.config;
    // The path lookups share one result area: copy the text before the next.
    char text[64] = {};
    const char* value = settings ? JSON_getString(settings, ORMU_DNS_SETTING_RESOLVER, "", nullptr) : "";
    strncpy(text, value ? value : "", sizeof text - 1);
    int port = settings ? JSON_getInt(settings, ORMU_DNS_SETTING_PORT, ORMU_DNS_DEFAULT_PORT, nullptr)
                        : ORMU_DNS_DEFAULT_PORT;
    if (text[0] == 0) {
        Ormu_DNSClient_SetResolver(0, ORMU_DNS_DEFAULT_PORT);
        LogIdleOnce(c);
        return 1;
    }
    in_addr address{};
    if (inet_pton(AF_INET, text, &address) != 1 || address.s_addr == 0 || port < 1 || port > 65535) {
        Ormu_DNSClient_SetResolver(0, ORMU_DNS_DEFAULT_PORT);
        return LOG_FAIL_AT(NLOG_WRN, -2,
                           "Warning! \"%s\" \"%s\" / \"%s\" %i is not a resolver address: no DNS resolver",
                           ORMU_DNS_SETTING_RESOLVER, text, ORMU_DNS_SETTING_PORT, port);
    }
    Ormu_DNSClient_SetResolver(ntohl(address.s_addr), (uint16_t)port);
    return 0;
}

void Ormu_DNSClient_Dispose() {
    Ormu_DNSClient* c = g_Ormu_DNSClient;
    if (!c) return;
    LOG_DBG("Ormu_DNSClient_Dispose: %p", (void*)c);
    StateMachineWorker_DeleteTask(c->task);
    for (auto& entry : c->entries)
        Ormu_DNSClient_DisposeItem(&entry);
    if (c->socket >= 0) close(c->socket);
    WAllocator_Free(c);
    g_Ormu_DNSClient = nullptr;
}

// ---------------------------------------------------------------- entries

static uint64_t ExpiresAt(const Ormu_DNSClient_Entry* entry) {
    return entry->time + (uint64_t)entry->ttl * 1000u;
}

int Ormu_DNSClient_FindItemByHost(const char* host, Ormu_DNSClient_Entry** out) {
    Ormu_DNSClient* c = g_Ormu_DNSClient;
    if (!c || !host) return -1;
    for (auto& entry : c->entries) {
        if (entry.host && strcmp(entry.host, host) == 0) {
            *out = &entry;
            return 0;
        }
    }
    return -1;
}

int Ormu_DNSClient_FindItemByID(uint16_t id, Ormu_DNSClient_Entry** out) {
    Ormu_DNSClient* c = g_Ormu_DNSClient;
    if (!c) return -1;
    for (auto& entry : c->entries) {
        if (entry.host && entry.awaiting && entry.queryId == id) {
            *out = &entry;
            return 0;
        }
    }
    return -1;
}

void Ormu_DNSClient_DisposeItem(Ormu_DNSClient_Entry* entry) {
    if (!entry || !entry->host) return;
    LOG_DBG("Ormu_DNSClient dispose entry \"%s\"", entry->host);
    WAllocator_Free(entry->host);
    *entry = Ormu_DNSClient_Entry{};
}

// With every entry taken, an answered entry gives way: the least recently
// looked-up one among the expired, else among all answered ones. Entries that
// wait for an answer or a time-out are never taken.
static Ormu_DNSClient_Entry* PickReusable(Ormu_DNSClient* c, uint64_t now) {
    Ormu_DNSClient_Entry* best = nullptr;
    bool bestExpired = false;
    for (auto& entry : c->entries) {
        if (entry.state != ORMU_DNS_STATE_ANSWERED) continue;
        bool expired = now >= ExpiresAt(&entry);
        if (!best || (expired && !bestExpired) ||
            (expired == bestExpired && entry.lastUsed < best->lastUsed)) {
            best = &entry;
            bestExpired = expired;
        }
    }
    return best;
}

int Ormu_DNSClient_NewItem(const char* host, uint64_t now, Ormu_DNSClient_Entry** out) {
    Ormu_DNSClient* c = g_Ormu_DNSClient;
    if (!c || !host) return -1;
    Ormu_DNSClient_Entry* entry = nullptr;
    for (auto& e : c->entries) {
        if (!e.host) {
            entry = &e;
            break;
        }
    }
    if (!entry) {
        entry = PickReusable(c, now);
        if (!entry) return -1;
        LOG_DBG("Ormu_DNSClient reuses entry \"%s\" for \"%s\"", entry->host, host);
    }
    char* copy = strdup_(host);
    if (!copy) return -2;
    Ormu_DNSClient_DisposeItem(entry);
    *entry = Ormu_DNSClient_Entry{};
    entry->host = copy;
    entry->time = now;
    entry->lastUsed = now;
    LOG_DBG("\r\nOrmu_DNSClient allocated new entry \"%s\"", host);
    *out = entry;
    return 0;
}

// A random ID that no other entry is waiting on, so an answer names one entry.
static int NextQueryId(Ormu_DNSClient* c, const Ormu_DNSClient_Entry* self, uint16_t* out) {
    for (int attempt = 0; attempt < 8; attempt++) {
        uint16_t id = 0;
        if (s_read_TZD_ChosenRandomFunc(&id, sizeof id) != 0) return -1;
        bool taken = false;
        for (auto& e : c->entries)
            taken |= &e != self && e.host && e.awaiting && e.queryId == id;
        if (!taken) {
            *out = id;
            return 0;
        }
    }
    return -1;
}

int Ormu_DNSClient_Send(Ormu_DNSClient_Entry* entry, uint64_t now) {
    Ormu_DNSClient* c = g_Ormu_DNSClient;
    if (!c || !entry || !entry->host) return -1;
    uint16_t id = 0;
    if (NextQueryId(c, entry, &id) != 0) return LOG_FAIL_AT(NLOG_DBG, -5, "Ormu_DNSClient_Send: no query ID");

    uint8_t message[ORMU_DNS_QUERY_SIZE];
    Ormu_DNSClient_Header header;
    header.id = id;
    header.flags = ORMU_DNS_FLAGS_QUERY;
    header.qdcount = 1;
    int length = Ormu_DNSClient_WriteHeader(&header, message, sizeof message);
    if (length < 0) return LOG_FAIL_AT(NLOG_DBG, -1, "Ormu_DNSClient_WriteHeader: %i", length);

    size_t hostLength = strlen(entry->host);
    if (hostLength >= ORMU_DNS_NAME_MAX)
        return LOG_FAIL_AT(NLOG_DBG, -2, "Ormu_DNSClient_Send: name of %zu characters", hostLength);
    Ormu_DNSClient_Question question;
    memcpy(question.name, entry->host, hostLength + 1);
    question.type = ORMU_DNS_TYPE_A;
    question.qclass = ORMU_DNS_CLASS_IN;
    int q = Ormu_DNSClient_WriteQuestion(&question, message + length, sizeof message - (uint32_t)length);
    if (q < 0) return -3; // logged by the question writer
    length += q;

    ssize_t sent = Sys_Sendto(c->socket, message, (size_t)length, (const sockaddr*)&c->resolverAddress,
                              sizeof c->resolverAddress);
    if (sent != length) return LOG_FAIL_AT(NLOG_DBG, -4, "sendto: %i != %i", (int)sent, length);
    // The ID changes only once the query is out, so an answer to the previous
    // query still counts when this send fails.
    entry->queryId = id;
    entry->awaiting = 1;
    if (!entry->stale) entry->time = now;
    SetState(entry, ORMU_DNS_STATE_PENDING);
    return 0;
}

// ---------------------------------------------------------------- resolve

int Ormu_DNSClient_Resolve(const char* host, uint32_t* ipv4) {
    return Ormu_DNSClient_ResolveAt(host, ipv4, SystemMonotonicMS());
}

int Ormu_DNSClient_ResolveAt(const char* host, uint32_t* ipv4, uint64_t now) {
    if (!host) return ORMU_DNS_FAILED;
    if (strcmp(host, "localhost") == 0) {
        if (ipv4) *ipv4 = INADDR_LOOPBACK;
        return ORMU_DNS_ADDRESS;
    }
    in_addr dotted{};
    if (inet_pton(AF_INET, host, &dotted) == 1) {
        if (ipv4) *ipv4 = ntohl(dotted.s_addr);
        return ORMU_DNS_ADDRESS;
    }
    Ormu_DNSClient* c = g_Ormu_DNSClient;
    if (!c || c->socket < 0) return ORMU_DNS_FAILED;
    if (c->resolver == 0) {
        LogIdleOnce(c);
        return ORMU_DNS_FAILED;
    }

    Ormu_DNSClient_Entry* entry = nullptr;
    if (Ormu_DNSClient_FindItemByHost(host, &entry) == 0) {
        entry->lastUsed = now;
        if (entry->state == ORMU_DNS_STATE_ANSWERED) {
            if (now < ExpiresAt(entry)) {
                if (ipv4) *ipv4 = entry->address;
                return ORMU_DNS_ADDRESS;
            }
            if (entry->stale && ipv4) *ipv4 = entry->address;
        } else if (entry->state == ORMU_DNS_STATE_PENDING) {
            return ORMU_DNS_PENDING;
        }
    } else if (Ormu_DNSClient_NewItem(host, now, &entry) != 0) {
        return ORMU_DNS_FAILED;
    }

    if (Ormu_DNSClient_Send(entry, now) == 0) {
        StateMachineWorker_ResumeTask(c->task);
        return entry->stale ? ORMU_DNS_STALE : entry->state;
    }
    return entry->stale ? ORMU_DNS_STALE : ORMU_DNS_FAILED;
}

// ---------------------------------------------------------------- task

static bool SameNameAscii(const char* a, const char* b) {
    // DNS names compare without regard to ASCII case; one final dot names the root.
    size_t la = strlen(a), lb = strlen(b);
    if (la > 0 && a[la - 1] == '.') la--;
    if (lb > 0 && b[lb - 1] == '.') lb--;
    if (la != lb) return false;
    for (size_t i = 0; i < la; i++) {
        unsigned char x = (unsigned char)a[i], y = (unsigned char)b[i];
        if (x >= 'A' && x <= 'Z') x = (unsigned char)(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = (unsigned char)(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

int Ormu_DNSClient_HandleResponse(const Ormu_DNSClient_Response* response, uint64_t now) {
    Ormu_DNSClient_Entry* entry = nullptr;
    if (!response || Ormu_DNSClient_FindItemByID(response->header.id, &entry) != 0) return -1;
    uint16_t flags = response->header.flags;
    if (!(flags & 0x8000) || ((flags >> 11) & 0xF) != 0) return -2;
    if ((flags & 0xF) != 0) return -3;
    if (response->questionCount != 1) return -4;
    const Ormu_DNSClient_Question& question = response->questions[0];
    if (question.type != ORMU_DNS_TYPE_A || question.qclass != ORMU_DNS_CLASS_IN ||
        !SameNameAscii(question.name, entry->host))
        return -4;

    if (response->answerCount == 0) return 1;
    // The asked name's A record, or the A record at the end of its CNAME
    // chain inside this answer. Only records owned by a name of the chain
    // (class IN) are looked at; the chain is at most ORMU_DNS_CHAIN_MAX long.
    const char* name = question.name;
    const Ormu_DNSClient_Answer* found = nullptr;
    int32_t lowest = INT32_MAX;
    for (int depth = 0; depth <= ORMU_DNS_CHAIN_MAX && !found; depth++) {
        const Ormu_DNSClient_Answer* alias = nullptr;
        for (uint16_t i = 0; i < response->answerCount && !found; i++) {
            const Ormu_DNSClient_Answer& answer = response->answers[i];
            if (answer.aclass != ORMU_DNS_CLASS_IN || !SameNameAscii(answer.name, name)) {
                LOG_DBG("Ignore answer for \"%s\" class %u", answer.name, answer.aclass);
                continue;
            }
            if (answer.type == ORMU_DNS_TYPE_A) {
                if (answer.rdlength != 4) {
                    LOG_WRN("Warning! Wrong A type answer data length! > %u", answer.rdlength);
                    continue;
                }
                found = &answer;
            } else if (answer.type == ORMU_DNS_TYPE_CNAME && depth < ORMU_DNS_CHAIN_MAX && !alias) {
                alias = &answer;
            } else {
                LOG_DBG("Ignore answer type %u", answer.type);
            }
        }
        // A TTL with the top bit set counts as 0 (RFC 2181).
        const Ormu_DNSClient_Answer* link = found ? found : alias;
        if (!link) return 1;
        lowest = std::min(lowest, std::max(link->ttl, 0));
        if (alias && !found) name = alias->target;
    }
    if (!found) {
        LOG_DBG("CNAME chain of \"%s\" longer than %i", question.name, ORMU_DNS_CHAIN_MAX);
        return 1;
    }
    const Ormu_DNSClient_Answer& answer = *found;
    // The chain's lowest TTL, kept between the floor and the cap.
    int32_t ttl = std::clamp(lowest, ORMU_DNS_TTL_MIN_S, ORMU_DNS_TTL_MAX_S);
    uint32_t address = 0;
    Memory_ParseUInt32(answer.data, &address);
    entry->time = now;
    entry->ttl = ttl;
    entry->address = address;
    entry->stale = 0;
    entry->awaiting = 0;
    SetState(entry, ORMU_DNS_STATE_ANSWERED);
    return 0;
}

int Ormu_DNSClient_Recv(Ormu_DNSClient_Response** out) {
    Ormu_DNSClient* c = g_Ormu_DNSClient;
    if (!c || c->socket < 0) return -2;
    uint8_t datagram[ORMU_DNS_DATAGRAM_MAX];
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    ssize_t n = recvfrom(c->socket, datagram, sizeof datagram, 0, (sockaddr*)&from, &fromLength);
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -2;
    if (fromLength < sizeof from || from.sin_family != AF_INET ||
        from.sin_addr.s_addr != c->resolverAddress.sin_addr.s_addr ||
        from.sin_port != c->resolverAddress.sin_port) {
        LOG_DBG("Ormu_DNSClient: datagram from %s:%u dropped", inet_ntoa(from.sin_addr),
                ntohs(from.sin_port));
        return 0;
    }
    int r = Ormu_DNSClient_ParseResponse(datagram, (uint32_t)n, out);
    if (r < 0) return LOG_FAIL_AT(NLOG_DBG, -1, "Ormu_DNSClient_ParseResponse: %i", r);
    return 1;
}

int Ormu_DNSClient_Work(StateMachineTask* task, uint64_t now) {
    Ormu_DNSClient* c = g_Ormu_DNSClient;
    if (!c || now < c->nextWork) return 0;
    c->nextWork = now + ORMU_DNS_WORK_INTERVAL_MS;

    Ormu_DNSClient_Response* response = nullptr;
    int r = Ormu_DNSClient_Recv(&response);
    if (r == 1) {
        int h = Ormu_DNSClient_HandleResponse(response, now);
        if (h != 0) LOG_DBG("Ormu_DNSClient_HandleResponse: %i", h);
        Ormu_DNSClient_FreeResponse(&response);
    } else if (r < 0) {
        LOG_DBG("Ormu_DNSClient_Recv: %i", r);
    }

    bool waiting = false;
    for (auto& entry : c->entries) {
        if (!entry.host) continue;
        switch (entry.state) {
        case ORMU_DNS_STATE_PENDING:
            if (now < entry.time + ORMU_DNS_QUERY_TIMEOUT_MS) {
                waiting = true;
            } else if (entry.address != 0) {
                entry.stale = 1;
                SetState(&entry, ORMU_DNS_STATE_ANSWERED);
            } else {
                entry.time = now;
                SetState(&entry, ORMU_DNS_STATE_FAILED);
                waiting = true;
            }
            break;
        case ORMU_DNS_STATE_FAILED:
            if (now < entry.time + ORMU_DNS_QUERY_TIMEOUT_MS)
                waiting = true;
            else
                Ormu_DNSClient_DisposeItem(&entry);
            break;
        case ORMU_DNS_STATE_NEW:
            Ormu_DNSClient_DisposeItem(&entry);
            break;
        default: // answered entries stay; they are re-queried when they expire
            break;
        }
    }
    if (!waiting) StateMachineWorker_SuspendTask(task ? task : c->task, 0);
    return 0;
}

// ---------------------------------------------------------------- codec

void Ormu_DNSClient_ClearHeader(Ormu_DNSClient_Header* header) {
    *header = Ormu_DNSClient_Header{};
}
void Ormu_DNSClient_ClearQuestion(Ormu_DNSClient_Question* question) {
    *question = Ormu_DNSClient_Question{};
}
void Ormu_DNSClient_ClearAnswer(Ormu_DNSClient_Answer* answer) {
    *answer = Ormu_DNSClient_Answer{};
}
void Ormu_DNSClient_ClearResponse(Ormu_DNSClient_Response* response) {
    *response = Ormu_DNSClient_Response{};
}

int Ormu_DNSClient_WriteHeader(const Ormu_DNSClient_Header* header, uint8_t* out, uint32_t size) {
    if (size < HEADER_SIZE) return -1;
    uint8_t* p = out;
    for (uint16_t field :
         {header->id, header->flags, header->qdcount, header->ancount, header->nscount, header->arcount})
        p += Memory_WriteUInt16(p, field);
    return (int)(p - out);
}

int Ormu_DNSClient_ParseHeader(const uint8_t* data, uint32_t length, Ormu_DNSClient_Header* out) {
    if (length < HEADER_SIZE) return -1;
    const uint8_t* p = data;
    for (uint16_t* field :
         {&out->id, &out->flags, &out->qdcount, &out->ancount, &out->nscount, &out->arcount})
        p += Memory_ParseUInt16(p, field);
    return (int)HEADER_SIZE;
}

int Ormu_DNSClient_WriteName(const char* name, uint8_t* out, uint32_t size) {
    if (!name || !*name) return -3;
    uint32_t pos = 0;
    const char* label = name;
    while (*label) {
        const char* dot = strchr(label, '.');
        size_t length = dot ? (size_t)(dot - label) : strlen(label);
        if (length > 63) return dot ? -1 : -2;
        if (length == 0) return -3;
        if (pos + 1 + length + 1 > size) return -4;
        out[pos++] = (uint8_t)length;
        memcpy(out + pos, label, length);
        pos += (uint32_t)length;
        if (!dot) break;
        label = dot + 1;
    }
    out[pos++] = 0;
    return (int)pos;
}

int Ormu_DNSClient_WriteQuestion(const Ormu_DNSClient_Question* question, uint8_t* out, uint32_t size) {
    int n = Ormu_DNSClient_WriteName(question->name, out, size);
    if (n < 0) return LOG_FAIL_AT(NLOG_DBG, -1, "Ormu_DNSClient_WriteName: %i", n);
    if ((uint32_t)n + 4 > size) return LOG_FAIL_AT(NLOG_DBG, -1, "Ormu_DNSClient_WriteName: %i", -4);
    n += Memory_WriteUInt16(out + n, question->type);
    n += Memory_WriteUInt16(out + n, question->qclass);
    return n;
}

int Ormu_DNSClient_ParseName(const uint8_t* message, uint32_t length, uint32_t offset,
                             char out[ORMU_DNS_NAME_MAX + 1]) {
    // The message codec's reader, with '.' refused inside labels.
    int used = DNS_ParseNameStrict(message, length, offset, out, ORMU_DNS_NAME_MAX + 1);
    if (used < 0) return LOG_FAIL_AT(NLOG_DBG, -1, "Ormu_DNSClient_ParseName: %i", -1);
    return used;
}

int Ormu_DNSClient_ParseQuestion(const uint8_t* message, uint32_t length, uint32_t offset,
                                 Ormu_DNSClient_Question* out) {
    int n = Ormu_DNSClient_ParseName(message, length, offset, out->name);
    if (n < 0 || offset + (uint32_t)n + 4 > length) return -1;
    const uint8_t* p = message + offset + n;
    p += Memory_ParseUInt16(p, &out->type);
    Memory_ParseUInt16(p, &out->qclass);
    return n + 4;
}

int Ormu_DNSClient_ParseAnswer(const uint8_t* message, uint32_t length, uint32_t offset,
                               Ormu_DNSClient_Answer* out) {
    int n = Ormu_DNSClient_ParseName(message, length, offset, out->name);
    if (n < 0 || offset + (uint32_t)n + 10 > length) return -1;
    const uint8_t* p = message + offset + n;
    p += Memory_ParseUInt16(p, &out->type);
    p += Memory_ParseUInt16(p, &out->aclass);
    p += Memory_ParseInt32(p, &out->ttl);
    p += Memory_ParseUInt16(p, &out->rdlength);
    if (out->rdlength > ORMU_DNS_RDATA_MAX || (uint32_t)(p - message) + out->rdlength > length) return -1;
    memcpy(out->data, p, out->rdlength);
    if (out->type == ORMU_DNS_TYPE_CNAME) {
        // Its name may point back into the message; it must end inside the record.
        uint32_t at = (uint32_t)(p - message);
        int used = Ormu_DNSClient_ParseName(message, at + out->rdlength, at, out->target);
        if (used < 0 || (uint32_t)used != out->rdlength) return -1;
    }
    return n + 10 + out->rdlength;
}

int Ormu_DNSClient_ParseResponse(const uint8_t* data, uint32_t length, Ormu_DNSClient_Response** out) {
    Ormu_DNSClient_Header header;
    int r = Ormu_DNSClient_ParseHeader(data, length, &header);
    if (r < 0) return LOG_FAIL_AT(NLOG_DBG, -1, "Ormu_DNSClient_ParseHeader: %i", r);
    // Every record the counts announce needs its minimum size in the datagram;
    // a header claiming more is refused before anything is allocated.
    uint64_t least = (uint64_t)header.qdcount * QUESTION_MIN +
                     ((uint64_t)header.ancount + header.nscount + header.arcount) * RECORD_MIN;
    if (least > length - HEADER_SIZE)
        return LOG_FAIL_AT(NLOG_DBG, -5, "Ormu_DNSClient_ParseResponse: counts %u/%u/%u/%u in %u bytes",
                           header.qdcount, header.ancount, header.nscount, header.arcount, length);

    uint16_t answers = std::min<uint16_t>(header.ancount, ORMU_DNS_ANSWERS_MAX);
    uint32_t size =
        (uint32_t)(sizeof(Ormu_DNSClient_Response) + header.qdcount * sizeof(Ormu_DNSClient_Question) +
                   answers * sizeof(Ormu_DNSClient_Answer));
    uint8_t* block = (uint8_t*)WAllocator_Alloc(size);
    if (!block) return -2;
    Ormu_DNSClient_Response* response = (Ormu_DNSClient_Response*)block;
    *response = Ormu_DNSClient_Response{};
    response->header = header;
    response->questionCount = header.qdcount;
    response->answerCount = answers;
    response->questions = (Ormu_DNSClient_Question*)(block + sizeof(Ormu_DNSClient_Response));
    response->answers = (Ormu_DNSClient_Answer*)(block + sizeof(Ormu_DNSClient_Response) +
                                                 header.qdcount * sizeof(Ormu_DNSClient_Question));
    uint32_t offset = HEADER_SIZE;
    for (uint16_t i = 0; i < header.qdcount; i++) {
        Ormu_DNSClient_Question* q = &response->questions[i];
        Ormu_DNSClient_ClearQuestion(q);
        int n = Ormu_DNSClient_ParseQuestion(data, length, offset, q);
        if (n < 0) {
            WAllocator_Free(block);
            return LOG_FAIL_AT(NLOG_DBG, -3, "Ormu_DNSClient_ParseQuestion: %i", n);
        }
        offset += (uint32_t)n;
    }
    // The first answer must read; a later one that does not ends the list
    // there (the records before it still count).
    for (uint16_t i = 0; i < answers; i++) {
        Ormu_DNSClient_Answer* a = &response->answers[i];
        Ormu_DNSClient_ClearAnswer(a);
        int n = Ormu_DNSClient_ParseAnswer(data, length, offset, a);
        if (n < 0 && i == 0) {
            WAllocator_Free(block);
            return LOG_FAIL_AT(NLOG_DBG, -4, "Ormu_DNSClient_ParseAnswer: %i", n);
        }
        if (n < 0) {
            LOG_DBG("Answer %u does not read: %u answers kept", i, i);
            response->answerCount = i;
            break;
        }
        offset += (uint32_t)n;
    }
    *out = response;
    return 0;
}

void Ormu_DNSClient_FreeResponse(Ormu_DNSClient_Response** response) {
    if (!response || !*response) return;
    WAllocator_Free(*response);
    *response = nullptr;
}

void Ormu_DNSClient_PrintHeader(const Ormu_DNSClient_Header* h) {
    LOG_DBG("---------Header---------");
    LOG_DBG("ID: %u", h->id);
    LOG_DBG("QR: %u OP: %u AA: %u TC: %u RD: %u RA: %u Z: %u RC: %u", (h->flags >> 15) & 1u,
            (h->flags >> 11) & 0xFu, (h->flags >> 10) & 1u, (h->flags >> 9) & 1u, (h->flags >> 8) & 1u,
            (h->flags >> 7) & 1u, (h->flags >> 4) & 7u, h->flags & 0xFu);
    LOG_DBG("QDCOUNT: %u ANCOUNT: %u NSCOUNT: %u ARCOUNT: %u", h->qdcount, h->ancount, h->nscount,
            h->arcount);
    LOG_DBG("------------------------");
}

void Ormu_DNSClient_PrintQuestion(const Ormu_DNSClient_Question* q) {
    LOG_DBG("---------Question---------");
    LOG_DBG("QNAME: %s", q->name);
    LOG_DBG("QTYPE: %u QCLASS: %u", q->type, q->qclass);
    LOG_DBG("------------------------");
}

void Ormu_DNSClient_PrintAnswer(const Ormu_DNSClient_Answer* a) {
    LOG_DBG("---------Answer---------");
    LOG_DBG("NAME: %s", a->name);
    LOG_DBG("TYPE: %u CLASS: %u TTL: %d RDLENGTH: %u", a->type, a->aclass, a->ttl, a->rdlength);
    LOG_DBG("RDDATA: %s", hex_toString(a->data, a->rdlength));
    LOG_DBG("------------------------");
}
