// Mdns_Browser: discovers services on the local network by multicast DNS.
// It sends PTR questions for the service types its user names to 224.0.0.251
// and ff02::fb on UDP port 5353, listens on both groups, and keeps the
// instances it hears of (host, port, addresses, TXT) in 16 slots that age by
// the records' TTLs (a day at most); with every slot taken, the instance
// heard of least recently gives way. It owns no task: its user opens it once browsing is
// enabled and configured, then calls Query, Poll and Tick from its own work
// step and reads the slots. Nothing blocks and nothing is logged.
#pragma once
#include <ifaddrs.h>
#include <sys/socket.h>

#include <cstdint>

#include "net/DNSMessage.h"

constexpr int MDNS_SLOTS = 16;
constexpr uint32_t MDNS_TTL_MAX = 86400; // seconds a record is kept at most (longer TTLs count as a day)
constexpr uint16_t MDNS_PORT = 5353;
constexpr uint32_t MDNS_PACKET_MAX = 1232; // bytes of a query built and of a datagram read
constexpr uint32_t MDNS_TXT_MAX = 256;     // bytes of TXT data kept per instance
constexpr int MDNS_SERVICES_MAX = 8;       // service types remembered from Query
constexpr int MDNS_POLL_MAX = 32;          // datagrams read per socket in one Poll
constexpr int MDNS_SUBNETS_MAX = 32;       // interface addresses the sender check knows
constexpr const char MDNS_GROUP_IPV4[] = "224.0.0.251";
constexpr const char MDNS_GROUP_IPV6[] = "ff02::fb";

struct Mdns_Instance {
    char instance[DNS_NAME_SIZE] = {}; // service instance name (dotted)
    char host[DNS_NAME_SIZE] = {};     // SRV target; empty until an SRV was seen
    uint16_t port = 0;                 // SRV port
    uint8_t hasIPv4 = 0;
    uint8_t ipv4[4] = {}; // as received
    uint8_t hasIPv6 = 0;
    uint8_t ipv6[16] = {};
    uint8_t txt[MDNS_TXT_MAX] = {}; // the last TXT RDATA, cut to 256 bytes
    uint16_t txtLength = 0;
    uint32_t expiry = 0;   // seconds; 0 marks a free slot
    uint32_t lastSeen = 0; // seconds (`now`) of the last record about it
};

// An interface address with its mask, for telling on-link senders apart.
struct Mdns_Subnet {
    int family = 0;           // AF_INET or AF_INET6
    uint8_t address[16] = {}; // already masked
    uint8_t mask[16] = {};
};

struct Mdns_Browser {
    Mdns_Instance slots[MDNS_SLOTS];
    uint32_t now = 0; // seconds, the last Tick
    int socket4 = -1;
    int socket6 = -1;
    uint8_t open = 0;
    char services[MDNS_SERVICES_MAX][DNS_NAME_SIZE] = {}; // types asked for; only their records are kept
    int serviceCount = 0;
    Mdns_Subnet subnets[MDNS_SUBNETS_MAX];
    int subnetCount = 0;
    uint8_t subnetsLoaded = 0;
    uint32_t subnetsTime = 0; // `now` when the interface list was read
};

// Clears every slot and the service types; both descriptors -1; not open.
void Mdns_Browser_Init(Mdns_Browser* browser);
// 0 open (also when it was already), -3 neither socket could be opened, -1 no browser.
int Mdns_Browser_OpenSocket(Mdns_Browser* browser);
// Closes both sockets; the slots stay.
void Mdns_Browser_CloseSocket(Mdns_Browser* browser);
// Remembers the service type and sends one PTR question for it: the number of
// groups it went to (0 when not open), -1 no browser or name, -2 the message
// could not be allocated or built, -3 a ninth service type.
int Mdns_Browser_Query(Mdns_Browser* browser, const char* service);
// Reads what has arrived (at most MDNS_POLL_MAX datagrams per socket) and
// merges the responses from on-link senders on port 5353: the number of
// datagrams read, -1 not open.
int Mdns_Browser_Poll(Mdns_Browser* browser);
// Records the time (seconds) and frees every slot whose expiry is not later.
void Mdns_Browser_Tick(Mdns_Browser* browser, uint32_t now);
int Mdns_Browser_Count(const Mdns_Browser* browser);
const Mdns_Instance* Mdns_Browser_Get(const Mdns_Browser* browser, int index); // i-th occupied slot, or null
const Mdns_Instance* Mdns_Browser_FindByHost(const Mdns_Browser* browser, const char* host);
// Merges one response (QR set, opcode 0) into the slots: the number of PTR,
// SRV and TXT records taken; 0 when its scratch record cannot be allocated;
// -1 no browser or message. Only records of the service types asked for, and
// addresses of the hosts their SRV records name, are kept.
int Mdns_Browser_HandleResponse(Mdns_Browser* browser, const uint8_t* message, uint32_t length);
// 1 when a datagram from this sender is taken: source port 5353 and an
// address that is link-local or inside the subnet of one of this machine's
// interface addresses; else 0.
int Mdns_Browser_SourceAllowed(Mdns_Browser* browser, const sockaddr* from);

// Test seam: the platform calls behind the sockets and the interface list.
struct Mdns_Browser_Platform {
    int (*socket)(int domain, int type, int protocol);
    int (*getifaddrs)(ifaddrs** list);
    void (*freeifaddrs)(ifaddrs* list);
};
extern Mdns_Browser_Platform g_Mdns_Browser_Platform;
