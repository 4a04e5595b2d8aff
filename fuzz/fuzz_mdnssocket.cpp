// Fuzz harness: the mDNS browser's socket reads. Datagrams made of fuzz
// bytes go on the groups 224.0.0.251 and ff02::fb from loopback senders, and
// the browser's own work step (Poll) reads them off its real sockets, bound
// to port 5353 and joined to both groups: the sender check, the bound on
// datagrams per step, cut datagrams, its own questions coming back, then the
// merge. The process makes a private user and network namespace of its own
// once (only lo, up, with the multicast routes over it), so nothing it sends
// leaves it and port 5353 is its own; where no such namespace can be made it
// says so once and skips every input.
//
// Steps, each a byte and its arguments, up to 64:
//   0..2 a datagram (sender, 2 length bytes, bytes): sender byte % 5 picks
//        127.0.0.1:5353, 127.0.0.1:5354 (refused), 127.0.0.9:5353,
//        169.254.7.8:5353 (an address on lo), [::1]:5353 (only where the
//        IPv6 group loops back over lo)
//   3    Poll (waits up to 50 ms for the first datagram sent since the last one)
//   4    time passes (byte seconds, Tick)
//   5    a question for one of the service types (it comes back over the loop)
// A final Poll (and a second one: a step reads at most 32 datagrams per
// socket) follows; checked: the sanitizers and the slots' bounds.
#include "FuzzBytes.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net/Mdns_Browser.h"

namespace {

const char* const kServices[] = {"_shelly._tcp.local", "_http._tcp.local", "_fuzz._udp.local."};

bool g_ready = false;
int g_send[5] = {-1, -1, -1, -1, -1}; // the senders; the last one IPv6

bool WriteText(const char* path, const char* text) {
    int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    ssize_t n = write(fd, text, strlen(text));
    close(fd);
    return n == (ssize_t)strlen(text);
}

// A private network namespace (in a user namespace of its own when that is
// what grants the right to make one): "" or why not.
const char* EnterNamespace() {
    uid_t uid = getuid();
    gid_t gid = getgid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNET) == 0) {
        char map[64];
        WriteText("/proc/self/setgroups", "deny");
        snprintf(map, sizeof map, "0 %u 1", (unsigned)uid);
        WriteText("/proc/self/uid_map", map);
        snprintf(map, sizeof map, "0 %u 1", (unsigned)gid);
        WriteText("/proc/self/gid_map", map);
        return "";
    }
    if (unshare(CLONE_NEWNET) == 0) return "";
    return strerror(errno);
}

// lo up with multicast on, and the IPv4 and IPv6 multicast routes over it.
const char* LoopbackWithMulticast() {
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return "no socket";
    ifreq r{};
    strcpy(r.ifr_name, "lo");
    if (ioctl(s, SIOCGIFFLAGS, &r) != 0) {
        close(s);
        return "lo cannot be read";
    }
    r.ifr_flags |= IFF_UP | IFF_MULTICAST;
    if (ioctl(s, SIOCSIFFLAGS, &r) != 0) {
        close(s);
        return "lo cannot be brought up";
    }
    rtentry route{};
    sockaddr_in* dst = reinterpret_cast<sockaddr_in*>(&route.rt_dst);
    sockaddr_in* mask = reinterpret_cast<sockaddr_in*>(&route.rt_genmask);
    dst->sin_family = mask->sin_family = AF_INET;
    inet_pton(AF_INET, "224.0.0.0", &dst->sin_addr);
    inet_pton(AF_INET, "240.0.0.0", &mask->sin_addr);
    route.rt_flags = RTF_UP;
    char lo[] = "lo";
    route.rt_dev = lo;
    int rc = ioctl(s, SIOCADDRT, &route);
    close(s);
    if (rc != 0 && errno != EEXIST) return "no multicast route over lo";
    // IPv6: without its group route the browser just runs on IPv4.
    int s6 = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s6 >= 0) {
        in6_rtmsg route6{};
        inet_pton(AF_INET6, "ff00::", &route6.rtmsg_dst);
        route6.rtmsg_dst_len = 8;
        route6.rtmsg_flags = RTF_UP;
        route6.rtmsg_metric = 1;
        route6.rtmsg_ifindex = (int)if_nametoindex("lo");
        (void)ioctl(s6, SIOCADDRT, &route6);
        close(s6);
    }
    // A link-local address on lo, for a sender the browser takes as on-link by its address alone.
    ifreq alias{};
    strcpy(alias.ifr_name, "lo:ll");
    sockaddr_in* address = reinterpret_cast<sockaddr_in*>(&alias.ifr_addr);
    address->sin_family = AF_INET;
    inet_pton(AF_INET, "169.254.7.8", &address->sin_addr);
    int sa = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sa >= 0) {
        (void)ioctl(sa, SIOCSIFADDR, &alias);
        close(sa);
    }
    return "";
}

// A non-blocking UDP socket that sends to the group from the address given.
int Sender(int family, const char* address, uint16_t port) {
    int fd = socket(family, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
    int rc;
    if (family == AF_INET) {
        sockaddr_in self{};
        self.sin_family = AF_INET;
        self.sin_port = htons(port);
        inet_pton(AF_INET, address, &self.sin_addr);
        rc = bind(fd, reinterpret_cast<sockaddr*>(&self), sizeof self);
        if (rc == 0) rc = setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &self.sin_addr, sizeof self.sin_addr);
    } else {
        sockaddr_in6 self{};
        self.sin6_family = AF_INET6;
        self.sin6_port = htons(port);
        inet_pton(AF_INET6, address, &self.sin6_addr);
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
        rc = bind(fd, reinterpret_cast<sockaddr*>(&self), sizeof self);
        unsigned lo = if_nametoindex("lo");
        if (rc == 0) rc = setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_IF, &lo, sizeof lo);
    }
    if (rc != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool Send(int which, const uint8_t* bytes, size_t length) {
    int fd = g_send[which];
    if (fd < 0) return false;
    ssize_t n;
    if (which < 4) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(MDNS_PORT);
        inet_pton(AF_INET, MDNS_GROUP_IPV4, &to.sin_addr);
        n = sendto(fd, bytes, length, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    } else {
        sockaddr_in6 to{};
        to.sin6_family = AF_INET6;
        to.sin6_port = htons(MDNS_PORT);
        inet_pton(AF_INET6, MDNS_GROUP_IPV6, &to.sin6_addr);
        n = sendto(fd, bytes, length, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    return n == (ssize_t)length;
}

// Waits (briefly) until something waits on one of the browser's sockets.
void AwaitArrival(const Mdns_Browser* browser) {
    pollfd p[2] = {{browser->socket4, POLLIN, 0}, {browser->socket6, POLLIN, 0}};
    (void)poll(p, 2, 50);
}

void CheckSlots(const Mdns_Browser* browser) {
    for (int i = 0; i < Mdns_Browser_Count(browser); ++i) {
        const Mdns_Instance* instance = Mdns_Browser_Get(browser, i);
        if (!instance || instance->txtLength > MDNS_TXT_MAX) abort();
        if (strnlen(instance->instance, DNS_NAME_SIZE) >= DNS_NAME_SIZE) abort();
        if (strnlen(instance->host, DNS_NAME_SIZE) >= DNS_NAME_SIZE) abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* why = EnterNamespace();
    if (!*why) why = LoopbackWithMulticast();
    if (*why) {
        fprintf(
            stderr,
            "fuzz_mdnssocket: skipping every input: no private network namespace with multicast on lo (%s)\n",
            why);
        return 0;
    }
    g_send[0] = Sender(AF_INET, "127.0.0.1", MDNS_PORT);
    g_send[1] = Sender(AF_INET, "127.0.0.1", MDNS_PORT + 1);
    g_send[2] = Sender(AF_INET, "127.0.0.9", MDNS_PORT);
    g_send[3] = Sender(AF_INET, "169.254.7.8", MDNS_PORT);
    g_send[4] = Sender(AF_INET6, "::1", MDNS_PORT);
    static Mdns_Browser probe;
    Mdns_Browser_Init(&probe);
    int rc = Mdns_Browser_OpenSocket(&probe);
    if (rc != 0 || probe.socket4 < 0 || g_send[0] < 0) {
        fprintf(stderr,
                "fuzz_mdnssocket: skipping every input: the browser cannot open its sockets here (%d)\n", rc);
        Mdns_Browser_CloseSocket(&probe);
        return 0;
    }
    // The IPv6 group is taken only where a datagram sent to it comes back.
    const uint8_t hello = 0;
    pollfd p{probe.socket6, POLLIN, 0};
    if (probe.socket6 < 0 || !Send(4, &hello, 1) || poll(&p, 1, 200) != 1) {
        fprintf(stderr, "fuzz_mdnssocket: the IPv6 group does not loop back here: IPv4 senders only\n");
        if (g_send[4] >= 0) close(g_send[4]);
        g_send[4] = -1;
    }
    Mdns_Browser_CloseSocket(&probe);
    g_ready = true;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!g_ready || size > 16384) return 0;
    FuzzBytes in{data, size};
    static Mdns_Browser browser;
    Mdns_Browser_Init(&browser);
    Mdns_Browser_Tick(&browser, 100);
    if (Mdns_Browser_OpenSocket(&browser) != 0) abort();
    for (const char* service : kServices)
        (void)Mdns_Browser_Query(&browser, service);
    uint32_t now = 100;
    static uint8_t datagram[2048];
    bool waiting = false;
    for (int step = 0; step < 64 && !in.done(); step++) {
        uint8_t op = in.byte() % 6;
        if (op <= 2) {
            int which = in.byte() % 5;
            size_t length = (size_t)in.word() % (sizeof datagram + 1);
            size_t n = 0;
            while (n < length && !in.done())
                datagram[n++] = in.byte();
            if (Send(which, datagram, n) && !waiting) {
                AwaitArrival(&browser);
                waiting = true;
            }
        } else if (op == 3) {
            if (waiting) AwaitArrival(&browser);
            waiting = false;
            if (Mdns_Browser_Poll(&browser) < 0) abort();
        } else if (op == 4) {
            now += in.byte();
            Mdns_Browser_Tick(&browser, now);
        } else {
            (void)Mdns_Browser_Query(&browser, kServices[in.byte() % 3]);
        }
        CheckSlots(&browser);
    }
    // Whatever is left on the sockets: a step reads a bounded number.
    int first = Mdns_Browser_Poll(&browser);
    if (first < 0 || first > 2 * MDNS_POLL_MAX) abort();
    if (Mdns_Browser_Poll(&browser) < 0) abort();
    CheckSlots(&browser);
    Mdns_Browser_CloseSocket(&browser);
    Mdns_Browser_Tick(&browser, 0xFFFFFFFFu);
    if (Mdns_Browser_Count(&browser) != 0) abort();
    return 0;
}
