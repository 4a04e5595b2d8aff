// Mdns_Browser: multicast DNS service discovery for one user (the Shelly
// service), which embeds the browser record, opens it when its browsing is
// enabled and configured, and drives Query, Poll and Tick from its own work
// step. The browser owns its two sockets; the slots are plain data the user
// reads.
//
// Anyone on the link can send to the group, so only responses from port
// 5353 of an on-link address are merged, and of those only the records of
// the service types the user asked for and the addresses of the hosts those
// records name.
#include "net/Mdns_Browser.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <unistd.h>

#include <cstring>

#include "core/WAllocator.h"
#include "net/Socket.h"

Mdns_Browser_Platform g_Mdns_Browser_Platform = {::socket, ::getifaddrs, ::freeifaddrs};

namespace {

void CloseDescriptor(int* fd) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
}

// A UDP socket of the family that shares port 5353 with other listeners,
// bound to it, joined to the group and non-blocking; -1.
int OpenGroup(int family, const sockaddr* any, socklen_t anySize, int level, int join, const void* group,
              socklen_t groupSize) {
    int fd = g_Mdns_Browser_Platform.socket(family, SOCK_DGRAM, IPPROTO_UDP);
    if (fd < 0) return -1;
    int one = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one) != 0 ||
        (family == AF_INET6 && setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one) != 0) ||
        bind(fd, any, anySize) != 0 || setsockopt(fd, level, join, group, groupSize) != 0) {
        close(fd);
        return -1;
    }
    Socket_SetNonBlocking(fd);
    return fd;
}

int Open4() {
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(MDNS_PORT);
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    ip_mreq group{};
    inet_pton(AF_INET, MDNS_GROUP_IPV4, &group.imr_multiaddr);
    group.imr_interface.s_addr = htonl(INADDR_ANY); // the default interface
    return OpenGroup(AF_INET, reinterpret_cast<sockaddr*>(&any), sizeof any, IPPROTO_IP, IP_ADD_MEMBERSHIP,
                     &group, sizeof group);
}

int Open6() {
    sockaddr_in6 any{};
    any.sin6_family = AF_INET6;
    any.sin6_port = htons(MDNS_PORT);
    any.sin6_addr = in6addr_any;
    ipv6_mreq group{};
    inet_pton(AF_INET6, MDNS_GROUP_IPV6, &group.ipv6mr_multiaddr);
    group.ipv6mr_interface = 0;
    return OpenGroup(AF_INET6, reinterpret_cast<sockaddr*>(&any), sizeof any, IPPROTO_IPV6, IPV6_JOIN_GROUP,
                     &group, sizeof group);
}

// Whether name is "<something>.<suffix>", without regard to case.
bool IsBelow(const char* name, const char* suffix) {
    size_t n = strlen(name), s = strlen(suffix);
    return s > 0 && n > s + 1 && name[n - s - 1] == '.' && strcasecmp(name + n - s, suffix) == 0;
}

bool IsAskedService(const Mdns_Browser* b, const char* name) {
    for (int i = 0; i < b->serviceCount; i++)
        if (strcasecmp(b->services[i], name) == 0) return true;
    return false;
}

bool IsInstanceOfAskedService(const Mdns_Browser* b, const char* name) {
    for (int i = 0; i < b->serviceCount; i++)
        if (IsBelow(name, b->services[i])) return true;
    return false;
}

// The slot for the instance name, its expiry raised to now + ttl (a day at
// most: a forged record with a TTL near 2^32 would pin its slot). A new
// instance with every slot taken replaces the one heard of least recently
// (of those, the first to expire): a sender must keep talking to keep a slot.
Mdns_Instance* Touch(Mdns_Browser* b, const char* name, uint32_t ttl) {
    uint64_t sum = (uint64_t)b->now + (ttl < MDNS_TTL_MAX ? ttl : MDNS_TTL_MAX);
    uint32_t expiry = sum > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)sum;
    Mdns_Instance* slot = nullptr;
    for (Mdns_Instance& s : b->slots)
        if (s.expiry != 0 && strcasecmp(s.instance, name) == 0) {
            slot = &s;
            break;
        }
    if (!slot) {
        for (Mdns_Instance& s : b->slots)
            if (s.expiry == 0) {
                slot = &s;
                break;
            }
        if (!slot) {
            slot = &b->slots[0];
            for (Mdns_Instance& s : b->slots)
                if (s.lastSeen < slot->lastSeen || (s.lastSeen == slot->lastSeen && s.expiry < slot->expiry))
                    slot = &s;
        }
        *slot = Mdns_Instance{};
        if (strlen(name) < sizeof slot->instance) strcpy(slot->instance, name);
    }
    if (expiry > slot->expiry) slot->expiry = expiry;
    if (slot->expiry == 0) slot->expiry = 1;
    slot->lastSeen = b->now;
    return slot;
}

// Whether a record is one the browser keeps: class IN and a name of a type it asked for.
bool MergeRecord(Mdns_Browser* b, const DNS_Record* r) {
    switch (r->type) {
    case DNS_TYPE_PTR:
        if (!IsAskedService(b, r->name) || !IsBelow(r->target, r->name)) return false;
        Touch(b, r->target, r->ttl);
        return true;
    case DNS_TYPE_SRV: {
        if (!IsInstanceOfAskedService(b, r->name)) return false;
        Mdns_Instance* slot = Touch(b, r->name, r->ttl);
        strcpy(slot->host, r->target);
        slot->port = r->port;
        return true;
    }
    case DNS_TYPE_TXT: {
        if (!IsInstanceOfAskedService(b, r->name)) return false;
        Mdns_Instance* slot = Touch(b, r->name, r->ttl);
        slot->txtLength = r->txtLength < MDNS_TXT_MAX ? r->txtLength : (uint16_t)MDNS_TXT_MAX;
        memcpy(slot->txt, r->txt, slot->txtLength);
        return true;
    }
    default:
        return false;
    }
}

void MergeAddress(Mdns_Browser* b, const DNS_Record* r) {
    for (Mdns_Instance& s : b->slots) {
        if (s.expiry == 0 || !s.host[0] || strcasecmp(s.host, r->name) != 0) continue;
        if (r->type == DNS_TYPE_A) {
            memcpy(s.ipv4, r->a, 4);
            s.hasIPv4 = 1;
        } else {
            memcpy(s.ipv6, r->aaaa, 16);
            s.hasIPv6 = 1;
        }
    }
}

void LoadSubnets(Mdns_Browser* b) {
    b->subnetCount = 0;
    b->subnetsLoaded = 1;
    b->subnetsTime = b->now;
    ifaddrs* list = nullptr;
    if (g_Mdns_Browser_Platform.getifaddrs(&list) != 0) return;
    for (ifaddrs* i = list; i && b->subnetCount < MDNS_SUBNETS_MAX; i = i->ifa_next) {
        if (!i->ifa_addr || !i->ifa_netmask || i->ifa_addr->sa_family != i->ifa_netmask->sa_family) continue;
        Mdns_Subnet& s = b->subnets[b->subnetCount];
        s = Mdns_Subnet{};
        const uint8_t *address, *mask;
        uint32_t size;
        if (i->ifa_addr->sa_family == AF_INET) {
            address =
                reinterpret_cast<const uint8_t*>(&reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr);
            mask =
                reinterpret_cast<const uint8_t*>(&reinterpret_cast<sockaddr_in*>(i->ifa_netmask)->sin_addr);
            size = 4;
        } else if (i->ifa_addr->sa_family == AF_INET6) {
            address =
                reinterpret_cast<const uint8_t*>(&reinterpret_cast<sockaddr_in6*>(i->ifa_addr)->sin6_addr);
            mask =
                reinterpret_cast<const uint8_t*>(&reinterpret_cast<sockaddr_in6*>(i->ifa_netmask)->sin6_addr);
            size = 16;
        } else {
            continue;
        }
        s.family = i->ifa_addr->sa_family;
        for (uint32_t k = 0; k < size; k++) {
            s.mask[k] = mask[k];
            s.address[k] = address[k] & mask[k];
        }
        b->subnetCount++;
    }
    g_Mdns_Browser_Platform.freeifaddrs(list);
}

bool OnSubnet(const Mdns_Browser* b, int family, const uint8_t* address) {
    uint32_t size = family == AF_INET ? 4 : 16;
    for (int i = 0; i < b->subnetCount; i++) {
        const Mdns_Subnet& s = b->subnets[i];
        if (s.family != family) continue;
        uint32_t k = 0;
        while (k < size && (address[k] & s.mask[k]) == s.address[k])
            k++;
        if (k == size) return true;
    }
    return false;
}

int ReadSocket(Mdns_Browser* b, int fd, uint8_t* buffer) {
    int count = 0;
    while (fd >= 0 && count < MDNS_POLL_MAX) {
        sockaddr_storage from{};
        socklen_t fromLength = sizeof from;
        ssize_t n = recvfrom(fd, buffer, MDNS_PACKET_MAX, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n < 0) break; // nothing more waits
        // An empty datagram is read like any other: it must not end the
        // step, or a sender of empty datagrams would hold back the rest.
        count++;
        if (n > 0 && Mdns_Browser_SourceAllowed(b, reinterpret_cast<const sockaddr*>(&from)))
            Mdns_Browser_HandleResponse(b, buffer, (uint32_t)n);
    }
    return count;
}

} // namespace

void Mdns_Browser_Init(Mdns_Browser* browser) {
    if (!browser) return;
    *browser = Mdns_Browser{};
}

int Mdns_Browser_OpenSocket(Mdns_Browser* browser) {
    if (!browser) return -1;
    if (browser->open) return 0;
    if (browser->socket4 < 0) browser->socket4 = Open4();
    if (browser->socket6 < 0) browser->socket6 = Open6();
    if (browser->socket4 < 0 && browser->socket6 < 0) return -3;
    browser->open = 1;
    LoadSubnets(browser);
    return 0;
}

void Mdns_Browser_CloseSocket(Mdns_Browser* browser) {
    if (!browser) return;
    CloseDescriptor(&browser->socket4);
    CloseDescriptor(&browser->socket6);
    browser->open = 0;
}

int Mdns_Browser_Query(Mdns_Browser* browser, const char* service) {
    if (!browser || !service) return -1;
    uint8_t* message = (uint8_t*)WAllocator_Alloc(MDNS_PACKET_MAX);
    if (!message) return -2;
    DNS_Builder builder;
    int length = DNS_Builder_BeginQuery(&builder, message, MDNS_PACKET_MAX, 0);
    if (length == 0) length = DNS_AppendQuestion(&builder, service, DNS_TYPE_PTR, DNS_CLASS_IN, false);
    if (length == 0) length = DNS_Builder_Finish(&builder);
    if (length <= 0) {
        WAllocator_Free(message);
        return -2;
    }
    // Remembered without a trailing dot: "x.local." is the type "x.local".
    char type[DNS_NAME_SIZE];
    size_t n = strlen(service);
    if (n >= sizeof type) n = sizeof type - 1;
    memcpy(type, service, n);
    type[n] = 0;
    if (n > 1 && type[n - 1] == '.') type[n - 1] = 0;
    if (!IsAskedService(browser, type)) {
        if (browser->serviceCount >= MDNS_SERVICES_MAX) {
            WAllocator_Free(message);
            return -3;
        }
        strcpy(browser->services[browser->serviceCount++], type);
    }
    int sent = 0;
    if (browser->open && browser->socket4 >= 0) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(MDNS_PORT);
        inet_pton(AF_INET, MDNS_GROUP_IPV4, &to.sin_addr);
        if (sendto(browser->socket4, message, (size_t)length, 0, reinterpret_cast<sockaddr*>(&to),
                   sizeof to) == length)
            sent++;
    }
    if (browser->open && browser->socket6 >= 0) {
        sockaddr_in6 to{};
        to.sin6_family = AF_INET6;
        to.sin6_port = htons(MDNS_PORT);
        inet_pton(AF_INET6, MDNS_GROUP_IPV6, &to.sin6_addr);
        if (sendto(browser->socket6, message, (size_t)length, 0, reinterpret_cast<sockaddr*>(&to),
                   sizeof to) == length)
            sent++;
    }
    WAllocator_Free(message);
    return sent;
}

int Mdns_Browser_Poll(Mdns_Browser* browser) {
    if (!browser || !browser->open) return -1;
    uint8_t buffer[MDNS_PACKET_MAX];
    return ReadSocket(browser, browser->socket4, buffer) + ReadSocket(browser, browser->socket6, buffer);
}

void Mdns_Browser_Tick(Mdns_Browser* browser, uint32_t now) {
    if (!browser) return;
    browser->now = now;
    for (Mdns_Instance& s : browser->slots)
        if (s.expiry != 0 && s.expiry <= now) s = Mdns_Instance{};
}

int Mdns_Browser_Count(const Mdns_Browser* browser) {
    if (!browser) return 0;
    int count = 0;
    for (const Mdns_Instance& s : browser->slots)
        if (s.expiry != 0) count++;
    return count;
}

const Mdns_Instance* Mdns_Browser_Get(const Mdns_Browser* browser, int index) {
    if (!browser || index < 0) return nullptr;
    for (const Mdns_Instance& s : browser->slots)
        if (s.expiry != 0 && index-- == 0) return &s;
    return nullptr;
}

const Mdns_Instance* Mdns_Browser_FindByHost(const Mdns_Browser* browser, const char* host) {
    if (!browser || !host) return nullptr;
    for (const Mdns_Instance& s : browser->slots)
        if (s.expiry != 0 && strcasecmp(s.host, host) == 0) return &s;
    return nullptr;
}

int Mdns_Browser_HandleResponse(Mdns_Browser* browser, const uint8_t* message, uint32_t length) {
    if (!browser || !message) return -1;
    DNS_Reader reader;
    if (DNS_Query_Begin(&reader, message, length) != 0) return 0;
    // Queries (our own come back over the loop) and other opcodes carry nothing to keep.
    if (!(reader.flags & DNS_FLAG_QR) || (reader.flags & DNS_FLAGS_OPCODE_MASK)) return 0;
    DNS_Record* record = (DNS_Record*)WAllocator_Alloc(sizeof(DNS_Record));
    if (!record) return 0;
    int taken = 0;
    while (DNS_Reader_NextRecord(&reader, record) == 1)
        if (record->rclass == DNS_CLASS_IN && MergeRecord(browser, record)) taken++;
    // Addresses second, so an A record ahead of its SRV in the message still finds its host.
    DNS_Query_Begin(&reader, message, length);
    while (DNS_Reader_NextRecord(&reader, record) == 1)
        if (record->rclass == DNS_CLASS_IN && (record->type == DNS_TYPE_A || record->type == DNS_TYPE_AAAA))
            MergeAddress(browser, record);
    WAllocator_Free(record);
    return taken;
}

int Mdns_Browser_SourceAllowed(Mdns_Browser* browser, const sockaddr* from) {
    if (!browser || !from) return 0;
    int family = from->sa_family;
    const uint8_t* address;
    if (family == AF_INET) {
        const sockaddr_in* a = reinterpret_cast<const sockaddr_in*>(from);
        if (ntohs(a->sin_port) != MDNS_PORT) return 0;
        address = reinterpret_cast<const uint8_t*>(&a->sin_addr);
        if (address[0] == 169 && address[1] == 254) return 1;
    } else if (family == AF_INET6) {
        const sockaddr_in6* a = reinterpret_cast<const sockaddr_in6*>(from);
        if (ntohs(a->sin6_port) != MDNS_PORT) return 0;
        address = reinterpret_cast<const uint8_t*>(&a->sin6_addr);
        if (address[0] == 0xFE && (address[1] & 0xC0) == 0x80) return 1;
    } else {
        return 0;
    }
    if (!browser->subnetsLoaded) LoadSubnets(browser);
    if (OnSubnet(browser, family, address)) return 1;
    // An interface may have come up since the list was read; read it again
    // at most once per second of browser time.
    if (browser->subnetsTime == browser->now) return 0;
    LoadSubnets(browser);
    return OnSubnet(browser, family, address) ? 1 : 0;
}
