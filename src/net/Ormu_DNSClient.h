// Ormu_DNSClient: the process's one resolver of host names. It asks one
// configured resolver for IPv4 (A) records over UDP and keeps the answers in a
// cache of 16 entries with their time to live. Resolve never waits: a caller
// that gets "pending" asks again on a later step of its own task, while the
// client's task "Ormu_DNSClient" reads the answers and ages the entries.
//
// Addresses are 32-bit numbers in host byte order (127.0.0.1 is 0x7F000001).
#pragma once
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <cstdint>

struct StateMachineTask;
struct json_t;

constexpr int ORMU_DNS_ENTRIES = 16;
constexpr uint16_t ORMU_DNS_DEFAULT_PORT = 53;
constexpr uint64_t ORMU_DNS_WORK_INTERVAL_MS = 100;   // the task step does work at most this often
constexpr uint64_t ORMU_DNS_QUERY_TIMEOUT_MS = 10000; // pending -> failed or stale; failed -> freed
constexpr int32_t ORMU_DNS_TTL_MIN_S = 10;            // shorter answers are kept this long
constexpr int32_t ORMU_DNS_TTL_MAX_S = 604800;        // longer answers are kept 7 days
constexpr uint32_t ORMU_DNS_QUERY_SIZE = 1024;        // build buffer of one query
constexpr uint32_t ORMU_DNS_DATAGRAM_MAX = 2048;      // bytes read of one response
constexpr uint32_t ORMU_DNS_NAME_MAX = 255;           // characters of a name read from a message
constexpr uint32_t ORMU_DNS_RDATA_MAX = 256;          // bytes of answer data kept
constexpr uint16_t ORMU_DNS_FLAGS_QUERY = 0x0100;     // RD
constexpr uint16_t ORMU_DNS_TYPE_A = 1;
constexpr uint16_t ORMU_DNS_TYPE_CNAME = 5;
constexpr uint16_t ORMU_DNS_ANSWERS_MAX = 8; // answer records read from one datagram
constexpr int ORMU_DNS_CHAIN_MAX = 8;        // CNAME records followed from the asked name to its A
constexpr uint16_t ORMU_DNS_CLASS_IN = 1;

// Ormu_DNSClient_Resolve results.
constexpr int ORMU_DNS_PENDING = 1; // ask again later
constexpr int ORMU_DNS_ADDRESS = 2; // address given
constexpr int ORMU_DNS_STALE = 3;   // an old address given while a new query runs
constexpr int ORMU_DNS_FAILED = 4;

// Entry states.
constexpr int ORMU_DNS_STATE_NEW = 0;      // not yet sent
constexpr int ORMU_DNS_STATE_PENDING = 1;  // query sent
constexpr int ORMU_DNS_STATE_ANSWERED = 2; // address valid (possibly stale)
constexpr int ORMU_DNS_STATE_FAILED = 4;
extern const char* const Ormu_DNSClient_State_PRI[5]; // names by state number ("?" for 3)

struct Ormu_DNSClient_Entry {
    uint8_t stale = 0;    // a re-query of a name that has an address timed out
    uint8_t awaiting = 0; // a query went out and no answer to it was taken yet
    char* host = nullptr; // owned copy of the name as given; null: entry free
    int state = ORMU_DNS_STATE_NEW;
    uint16_t queryId = 0; // ID of the last query sent
    uint64_t time = 0;    // monotonic ms: last query (not refreshed when stale), answer or failure
    int32_t ttl = ORMU_DNS_TTL_MIN_S; // seconds
    uint32_t address = 0;             // 0 until the first answer
    uint64_t lastUsed = 0; // monotonic ms of the last lookup (picks the entry reused when all are taken)
};

struct Ormu_DNSClient {
    uint32_t resolver = 0; // 0: none set, host names are not looked up
    uint16_t port = ORMU_DNS_DEFAULT_PORT;
    int socket = -1;                  // non-blocking UDP, not connected
    sockaddr_in resolverAddress{};    // destination of every query, the only accepted source
    StateMachineTask* task = nullptr; // "Ormu_DNSClient"; suspended while nothing is pending
    uint64_t nextWork = 0;            // monotonic ms
    uint8_t idleLogged = 0;           // "no resolver" said once
    Ormu_DNSClient_Entry entries[ORMU_DNS_ENTRIES];
};

extern Ormu_DNSClient* g_Ormu_DNSClient;

// Creates the global client for the resolver (0: none yet, names then fail
// with 4 until Ormu_DNSClient_SetResolver or _Configure gives one). 0; 1 when
// it exists already; -1 out of memory (no client); -2 no socket: the client
// exists without socket and task, so every name lookup fails with 4 while
// "localhost" and dotted addresses are still answered.
int Ormu_DNSClient_Initialize(uint32_t ipv4, uint16_t port);
// 1 pending, 2 address given, 3 stale address given while a new query runs, 4
// failed. *ipv4 (when given) is written only with 2 and 3. Reads the
// monotonic clock; ResolveAt takes it.
int Ormu_DNSClient_Resolve(const char* host, uint32_t* ipv4);
int Ormu_DNSClient_ResolveAt(const char* host, uint32_t* ipv4, uint64_t now);
// The task step; 0.
int Ormu_DNSClient_Work(StateMachineTask* task, uint64_t now);
void Ormu_DNSClient_Dispose();

// Changes the resolver (0: none). Queries already out are answered only from
// the old address, so they time out. 0; -1 no client.
int Ormu_DNSClient_SetResolver(uint32_t ipv4, uint16_t port);
// Takes the resolver from the device settings (null: those held by the core):
// "dns/resolver" a dotted IPv4 address (default "": none), "dns/port"
// (default 53). 0 set; 1 none configured (logged once at INF); -1 no client;
// -2 not an IPv4 address or not a port (logged at WRN; none set).
int Ormu_DNSClient_Configure(json_t* settings);
constexpr const char ORMU_DNS_SETTING_RESOLVER[] = "dns/resolver";
constexpr const char ORMU_DNS_SETTING_PORT[] = "dns/port";

// Internal operations (exposed for the tests).
int Ormu_DNSClient_NonBlock(int descriptor); // 0, -1
int Ormu_DNSClient_Send(
    Ormu_DNSClient_Entry* entry,
    uint64_t now); // 0; -1 header; -2 name too long; -3 question; -4 short send; -5 no query ID
int Ormu_DNSClient_NewItem(const char* host, uint64_t now,
                           Ormu_DNSClient_Entry** out); // 0; -1 no entry free or reusable; -2 out of memory
void Ormu_DNSClient_DisposeItem(Ormu_DNSClient_Entry* entry);
int Ormu_DNSClient_FindItemByHost(const char* host, Ormu_DNSClient_Entry** out); // 0 found, -1
int Ormu_DNSClient_FindItemByID(uint16_t id,
                                Ormu_DNSClient_Entry** out); // 0 found (awaiting entries only), -1

// Message codec. Big-endian fields; names as dotted text.
struct Ormu_DNSClient_Header {
    uint16_t id = 0;
    uint16_t flags = 0;
    uint16_t qdcount = 0;
    uint16_t ancount = 0;
    uint16_t nscount = 0;
    uint16_t arcount = 0;
};
struct Ormu_DNSClient_Question {
    char name[ORMU_DNS_NAME_MAX + 1] = {};
    uint16_t type = 0;
    uint16_t qclass = 0;
};
struct Ormu_DNSClient_Answer {
    char name[ORMU_DNS_NAME_MAX + 1] = {};
    uint16_t type = 0;
    uint16_t aclass = 0;
    int32_t ttl = 0;
    uint16_t rdlength = 0;
    uint8_t data[ORMU_DNS_RDATA_MAX] = {};
    char target[ORMU_DNS_NAME_MAX + 1] = {}; // CNAME: the name it points at (compression resolved)
};
// One parsed datagram, allocated as one block by ParseResponse.
struct Ormu_DNSClient_Response {
    Ormu_DNSClient_Header header;
    uint16_t questionCount = 0; // = QDCOUNT
    uint16_t answerCount = 0;   // answers read: at most ORMU_DNS_ANSWERS_MAX
    Ormu_DNSClient_Question* questions = nullptr;
    Ormu_DNSClient_Answer* answers = nullptr;
};

void Ormu_DNSClient_ClearHeader(Ormu_DNSClient_Header* header);
int Ormu_DNSClient_WriteHeader(const Ormu_DNSClient_Header* header, uint8_t* out,
                               uint32_t size); // 12; -1 no room
int Ormu_DNSClient_ParseHeader(const uint8_t* data, uint32_t length,
                               Ormu_DNSClient_Header* out); // 12; -1 short
void Ormu_DNSClient_ClearQuestion(Ormu_DNSClient_Question* question);
int Ormu_DNSClient_WriteQuestion(const Ormu_DNSClient_Question* question, uint8_t* out,
                                 uint32_t size); // length; -1
// Encoded length; -1 a label before a dot longer than 63; -2 the last label
// longer than 63; -3 an empty label (one final dot is allowed); -4 no room.
int Ormu_DNSClient_WriteName(const char* name, uint8_t* out, uint32_t size);
// These read at `offset` of the whole message and return the bytes used there; -1.
int Ormu_DNSClient_ParseQuestion(const uint8_t* message, uint32_t length, uint32_t offset,
                                 Ormu_DNSClient_Question* out);
int Ormu_DNSClient_ParseName(const uint8_t* message, uint32_t length, uint32_t offset,
                             char out[ORMU_DNS_NAME_MAX + 1]);
void Ormu_DNSClient_ClearAnswer(Ormu_DNSClient_Answer* answer);
int Ormu_DNSClient_ParseAnswer(const uint8_t* message, uint32_t length, uint32_t offset,
                               Ormu_DNSClient_Answer* out);
void Ormu_DNSClient_ClearResponse(Ormu_DNSClient_Response* response);
// 0 and a new record in *out (free it with FreeResponse); -1 header; -2 out of
// memory; -3 question; -4 answer; -5 the counts cannot fit the datagram.
int Ormu_DNSClient_ParseResponse(const uint8_t* data, uint32_t length, Ormu_DNSClient_Response** out);
void Ormu_DNSClient_FreeResponse(Ormu_DNSClient_Response** response);
// 1 and a response; 0 nothing (or a datagram from another source, dropped);
// -1 it does not parse; -2 receive error.
int Ormu_DNSClient_Recv(Ormu_DNSClient_Response** out);
// 0 the entry is answered; 1 no usable A answer (entry unchanged); -1 no
// awaiting entry has the ID; -2 not a standard answer (QR clear or opcode not
// 0); -3 error code; -4 question not the entry's (count, name, type or class).
int Ormu_DNSClient_HandleResponse(const Ormu_DNSClient_Response* response, uint64_t now);
void Ormu_DNSClient_PrintHeader(const Ormu_DNSClient_Header* header);
void Ormu_DNSClient_PrintQuestion(const Ormu_DNSClient_Question* question);
void Ormu_DNSClient_PrintAnswer(const Ormu_DNSClient_Answer* answer);

// Test seam: the socket calls. Null entries use the platform.
struct Ormu_DNSClient_Platform {
    int (*socket)(int domain, int type, int protocol);
    ssize_t (*sendto)(int fd, const void* data, size_t length, int flags, const sockaddr* to,
                      socklen_t toLength);
};
extern Ormu_DNSClient_Platform g_Ormu_DNSClient_Platform;
