// The UDP broadcast and multicast links: the state machine and the datagram
// rules over a fake socket table, then real datagrams over 255.255.255.255
// and an IPv4 multicast group inside the test network namespace.
#include "wcom/UDPBroadcast.h"
#include "wcom/UDPMulticast.h"

#include "LinkTestFrames.h"
#include "TestSupport.h"
#include "core/StateMachineWorker.h"
#include "wcom/wComFrame.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <vector>

namespace {

using Bytes = LinkTest_Bytes;

// The layer above, hooked to a link.
struct Upper : LinkTest_Upper {
    void Attach(UDPLink* link) { LinkTest_Upper::Attach(&link->funcOut); }
};

// Socket table stand-in: real descriptors (so non-blocking set-up and close
// work), everything else scripted.
struct FakeNet {
    static inline FakeNet* self = nullptr;
    int sockets = 0;
    int socketErrno = 0; // non-zero: socket() fails
    int bindErrno = 0;
    int optionErrno = 0; // non-zero: setsockopt(optionName) fails
    int optionName = -1;
    struct Datagram {
        ssize_t result; // what recvfrom reports (MSG_TRUNC: the real size)
        Bytes bytes;
        int error = 0;
    };
    std::deque<Datagram> datagrams;
    std::vector<Bytes> sent;
    ssize_t sendShort = -1; // >= 0: sendto reports this many bytes
    int sendErrno = 0;
    std::vector<int> openFds;

    static int Socket(int domain, int type, int protocol) {
        if (self->socketErrno) {
            errno = self->socketErrno;
            return -1;
        }
        ++self->sockets;
        int fd = ::socket(domain, type, protocol);
        self->openFds.push_back(fd);
        return fd;
    }
    static int SetSockOpt(int, int, int name, const void*, socklen_t) {
        if (self->optionErrno && name == self->optionName) {
            errno = self->optionErrno;
            return -1;
        }
        return 0;
    }
    static int Bind(int, const sockaddr*, socklen_t) {
        if (self->bindErrno) {
            errno = self->bindErrno;
            return -1;
        }
        return 0;
    }
    static ssize_t RecvFrom(int, void* buffer, size_t size, int, sockaddr*, socklen_t*) {
        if (self->datagrams.empty()) {
            errno = EAGAIN;
            return -1;
        }
        Datagram d = self->datagrams.front();
        self->datagrams.pop_front();
        if (d.result < 0) {
            errno = d.error;
            return -1;
        }
        if (!d.bytes.empty()) std::memcpy(buffer, d.bytes.data(), std::min(size, d.bytes.size()));
        return d.result;
    }
    static ssize_t SendTo(int, const void* data, size_t length, int, const sockaddr*, socklen_t) {
        if (self->sendErrno) {
            errno = self->sendErrno;
            return -1;
        }
        const uint8_t* p = static_cast<const uint8_t*>(data);
        self->sent.emplace_back(p, p + length);
        return self->sendShort >= 0 ? self->sendShort : static_cast<ssize_t>(length);
    }
    void Queue(const Bytes& bytes) { datagrams.push_back({static_cast<ssize_t>(bytes.size()), bytes}); }
};

bool IsOpen(int fd) {
    return fcntl(fd, F_GETFD) != -1;
}

struct Family {
    const char* name;
    const UDPLink_Kind* kind;
    int (*make)(const char* host, uint16_t port, UDPLink** out);
    const char* host;
    uint64_t errorWait;
};

const Family kFamilies[] = {
    {"UDPBroadcast", &UDPLink_Kind_Broadcast, UDPBroadcast_InitializePtr, "255.255.255.255", 1000},
    {"UDPMulticast", &UDPLink_Kind_Multicast, UDPMulticast_InitializePtr, "239.255.71.41", 4000},
};

class UDPLinkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(StateMachineWorker_Initialize(), 0);
        FakeNet::self = &net;
        g_UDPLink_Platform = {FakeNet::Socket, FakeNet::SetSockOpt, FakeNet::Bind, FakeNet::RecvFrom,
                              FakeNet::SendTo};
    }
    void TearDown() override {
        g_UDPLink_Platform = {};
        FakeNet::self = nullptr;
        StateMachineWorker_Dispose();
    }
    // A fresh link of the family, stepped into Receive.
    UDPLink* Open(const Family& f) {
        UDPLink* link = nullptr;
        EXPECT_EQ(f.make(f.host, UDPLink_DEFAULT_PORT, &link), 0);
        upper = Upper{};
        upper.Attach(link);
        for (int i = 0; i < 3; ++i)
            UDPLink_Work(link, now);
        EXPECT_EQ(link->state, UDPLink_State_Receive);
        return link;
    }

    FakeNet net;
    Upper upper;
    uint64_t now = 5000;
};

} // namespace

TEST_F(UDPLinkTest, CreationAndSizes) {
    Test_LogCapture log;
    UDPBroadcast* b = nullptr;
    ASSERT_EQ(UDPBroadcast_InitializePtr("any text", UDPLink_DEFAULT_PORT, &b), 0);
    EXPECT_TRUE(log.contains("{DBG}{UDPBroadcast} UDPBroadcast_Initialize(any text:47241);")) << log.text;
    EXPECT_EQ(b->state, UDPLink_State_Idle);
    EXPECT_EQ(b->inputSocket, -1);
    EXPECT_EQ(b->outputAddress.sin_addr.s_addr, htonl(INADDR_BROADCAST));
    EXPECT_EQ(ntohs(b->outputAddress.sin_port), 47241);
    ASSERT_NE(b->task, nullptr);
    EXPECT_STREQ(b->task->name.buffer, "UDPBroadcast");
    EXPECT_EQ(UDPBroadcast_GetMaxSize(b, nullptr), 200);
    ComMessage_FuncIn_Set(&b->funcIn, nullptr, [](void*, ComMessage*) { return 123; });
    EXPECT_EQ(UDPBroadcast_GetMaxSize(b, nullptr), 123);

    UDPMulticast* m = nullptr;
    ASSERT_EQ(UDPMulticast_InitializePtr("239.255.71.41", 5000, &m), 0);
    EXPECT_EQ(m->inputAddress.sin_addr.s_addr, htonl(INADDR_ANY));
    EXPECT_EQ(m->outputAddress.sin_addr.s_addr, inet_addr("239.255.71.41"));
    EXPECT_STREQ(m->host.buffer, "239.255.71.41");
    EXPECT_EQ(g_StateMachineWorker.tasks.count, 2u);

    // A group text that is no dotted address: -2, one record released, no task.
    log.clear();
    UDPMulticast* bad = nullptr;
    EXPECT_EQ(UDPMulticast_InitializePtr("not-an-address", 5000, &bad), -2);
    EXPECT_EQ(bad, nullptr);
    EXPECT_TRUE(log.contains("UDPMulticast_Initialize(not-an-address:5000);")) << log.text;
    EXPECT_TRUE(log.contains("{DBG}{UDPMulticast} UDPMulticast_Initialize: -1")) << log.text;
    EXPECT_EQ(g_StateMachineWorker.tasks.count, 2u);

    log.clear();
    UDPBroadcast_DisposePtr(&b);
    UDPMulticast_DisposePtr(&m);
    EXPECT_EQ(b, nullptr);
    EXPECT_TRUE(log.contains("UDPBroadcast_Dispose();"));
    EXPECT_TRUE(log.contains("UDPMulticast_Dispose();"));
    UDPBroadcast_DisposePtr(&b); // clear holder
}

TEST_F(UDPLinkTest, OpensTheSocketsWithTheFamilyOptions) {
    for (const Family& f : kFamilies) {
        SCOPED_TRACE(f.name);
        Test_LogCapture log;
        UDPLink* link = Open(f);
        EXPECT_GE(link->inputSocket, 0);
        EXPECT_GE(link->outputSocket, 0);
        EXPECT_TRUE(fcntl(link->inputSocket, F_GETFL) & O_NONBLOCK);
        EXPECT_TRUE(fcntl(link->outputSocket, F_GETFL) & O_NONBLOCK);
        const bool broadcast = f.kind == &UDPLink_Kind_Broadcast;
        EXPECT_EQ(log.contains("UDPBroadcast_State_Idle"), broadcast);
        EXPECT_EQ(log.contains("UDPBroadcast_State_ConnectInput"), broadcast);
        EXPECT_EQ(log.contains("UDPBroadcast_State_ConnectOutput"), broadcast);
        UDPLink_DisposePtr(&link);
    }
    for (int fd : net.openFds)
        EXPECT_FALSE(IsOpen(fd)) << fd;
}

TEST_F(UDPLinkTest, SocketFailuresWaitThenReopenFromScratch) {
    struct Row {
        const char* name;
        int FakeNet::*field;
        int option;
        int kindBroadcast;
        int kindMulticast;
    } rows[] = {
        {"bind", &FakeNet::bindErrno, -1, 4, 4},
        {"broadcast / reuse option", &FakeNet::optionErrno, -2, 5, 5},
        {"membership", &FakeNet::optionErrno, IP_ADD_MEMBERSHIP, 0, 3},
    };
    for (const Family& f : kFamilies) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(f.name) + " " + row.name);
            const bool broadcast = f.kind == &UDPLink_Kind_Broadcast;
            const int expectKind = broadcast ? row.kindBroadcast : row.kindMulticast;
            if (expectKind == 0) continue;
            net = FakeNet{};
            net.*row.field = EADDRINUSE;
            net.optionName = row.option == -2 ? (broadcast ? SO_BROADCAST : SO_REUSEADDR) : row.option;
            Test_LogCapture log;
            UDPLink* link = nullptr;
            ASSERT_EQ(f.make(f.host, 47241, &link), 0);
            UDPLink_Work(link, now); // Idle
            UDPLink_Work(link, now); // ConnectInput fails
            EXPECT_EQ(link->state, UDPLink_State_Error);
            const int firstFd = link->inputSocket;
            UDPLink_Work(link, now);
            EXPECT_EQ(link->state, UDPLink_State_ErrorWait);
            char expect[128];
            std::snprintf(expect, sizeof expect, "{ERR}{%s} %s_State_Error: %i (Address already in use)",
                          f.name, f.name, expectKind);
            EXPECT_TRUE(log.contains(expect)) << log.text;

            UDPLink_Work(link, now + f.errorWait - 1);
            EXPECT_EQ(link->state, UDPLink_State_ErrorWait);
            net.bindErrno = net.optionErrno = 0;
            UDPLink_Work(link, now + f.errorWait);
            EXPECT_EQ(link->state, UDPLink_State_Close);
            UDPLink_Work(link, now + f.errorWait);
            EXPECT_EQ(link->inputSocket, -1);
            EXPECT_FALSE(IsOpen(firstFd));
            for (int i = 0; i < 3; ++i)
                UDPLink_Work(link, now + f.errorWait);
            EXPECT_EQ(link->state, UDPLink_State_Receive);
            EXPECT_EQ(net.sockets, 3); // the failed input socket, then two new ones
            UDPLink_DisposePtr(&link);
        }
    }
}

TEST_F(UDPLinkTest, CreationFailuresAndStrayStates) {
    for (const Family& f : kFamilies) {
        SCOPED_TRACE(f.name);
        net = FakeNet{};
        UDPLink* link = Open(f);
        // Reopening while open closes first.
        link->state = UDPLink_State_ConnectInput;
        UDPLink_Work(link, now);
        EXPECT_EQ(link->state, UDPLink_State_Close);
        UDPLink_Work(link, now);
        EXPECT_EQ(link->outputSocket, -1);

        // Input socket creation: kind 6, errno left as it was.
        link->savedErrno = EPERM;
        net.socketErrno = EMFILE;
        UDPLink_Work(link, now); // Idle
        UDPLink_Work(link, now);
        EXPECT_EQ(link->state, UDPLink_State_Error);
        EXPECT_EQ(link->errorKind, 6);
        EXPECT_EQ(link->savedErrno, EPERM);

        // Output socket creation: kind 1.
        net.socketErrno = 0;
        link->state = UDPLink_State_Close;
        UDPLink_Work(link, now);
        UDPLink_Work(link, now);
        UDPLink_Work(link, now);
        net.socketErrno = EMFILE;
        UDPLink_Work(link, now);
        EXPECT_EQ(link->state, UDPLink_State_Error);
        EXPECT_EQ(link->errorKind, 1);
        EXPECT_EQ(link->savedErrno, EMFILE);

        // Not initialised or out of the table: Error.
        for (int state : {0, 9, -3}) {
            link->state = state;
            UDPLink_Work(link, now);
            EXPECT_EQ(link->state, UDPLink_State_ErrorWait) << state;
        }
        UDPLink_DisposePtr(&link);
    }
}

TEST_F(UDPLinkTest, DatagramRules) {
    Bytes badHeader = LinkTest_Frame(0xFF, {1, 2, 3});
    badHeader[4] ^= 1;
    Bytes badBody = LinkTest_Frame(0xFF, {1, 2, 3});
    badBody.back() ^= 1;
    Bytes longer = LinkTest_Frame(0xFF, {1, 2, 3});
    longer.push_back(0);
    Bytes full = LinkTest_Frame(0xFF, Bytes(500, 0x44));
    Bytes oversized = full;
    oversized.push_back(0x00); // its first 507 bytes are a valid frame
    struct Row {
        const char* name;
        FakeNet::Datagram datagram;
        const char* logBroadcast; // expected line, or "" for none
        const char* logMulticast;
        int handedUp; // bodies handed up
    } rows[] = {
        {"empty data frame", {5, LinkTest_Frame(0xFF)}, "", "", 1},
        {"abc", {10, LinkTest_Frame(0xFF, {0x61, 0x62, 0x63})}, "", "", 1},
        {"largest frame", {507, full}, "", "", 1},
        {"508 bytes",
         {508, oversized},
         "{ERR}{UDPBroadcast} Size error!",
         "{ERR}{UDPMulticast} Size error!",
         0},
        {"heartbeat", {5, LinkTest_Frame(0xAA)}, "Preamble error!", "Preamble error!", 0},
        {"4 bytes", {4, {0xFF, 0, 0, 0}}, "Read size error (4)!", "Read size error (4)!", 0},
        {"empty datagram", {0, {}}, "", "{ERR}{UDPMulticast} Read size error (0)!", 0},
        {"header check", {10, badHeader}, "CRC_HEADER ERROR!", "CRC_HEADER ERROR!", 0},
        {"one byte more", {11, longer}, "Size error!", "Size error!", 0},
        {"body check", {10, badBody}, "CRC_BODY ERROR!", "CRC_BODY ERROR!", 0},
        {"receive error",
         {-1, {}, ECONNREFUSED},
         "{DBG}{UDPBroadcast} RX: -1",
         "{DBG}{UDPMulticast} RX: -1",
         0},
        {"would block", {-1, {}, EAGAIN}, "", "", 0},
    };
    for (const Family& f : kFamilies) {
        UDPLink* link = Open(f);
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(f.name) + " " + row.name);
            upper.received.clear();
            net.datagrams.push_back(row.datagram);
            Test_LogCapture log;
            UDPLink_Work(link, now); // Receive
            EXPECT_EQ(link->state, UDPLink_State_Transmit);
            UDPLink_Work(link, now); // Transmit (nothing to send)
            EXPECT_EQ(link->state, UDPLink_State_Receive);
            EXPECT_EQ(upper.received.size(), static_cast<size_t>(row.handedUp));
            const char* expect = f.kind == &UDPLink_Kind_Broadcast ? row.logBroadcast : row.logMulticast;
            if (*expect)
                EXPECT_TRUE(log.contains(expect)) << log.text;
            else
                EXPECT_EQ(log.text.find("{ERR}"), std::string::npos) << log.text;
            if (row.handedUp == 1) {
                const Bytes& d = row.datagram.bytes;
                EXPECT_EQ(upper.received[0], Bytes(d.begin() + 5, d.end() - (d.size() > 5 ? 2 : 0)));
            }
        }
        UDPLink_DisposePtr(&link);
    }
}

TEST_F(UDPLinkTest, NegativeReceivedResultIsLogged) {
    for (const Family& f : kFamilies) {
        SCOPED_TRACE(f.name);
        UDPLink* link = Open(f);
        upper.receivedResult = -3;
        Test_LogCapture log;
        UDPLink_HandlePacket(link, nullptr, 0, now);
        char expect[96];
        std::snprintf(expect, sizeof expect, "{INF}{%s} %s_HandlePacket->m_FuncOut.received: -3", f.name,
                      f.name);
        EXPECT_TRUE(log.contains(expect)) << log.text;
        UDPLink_DisposePtr(&link);
    }
}

TEST_F(UDPLinkTest, OneFramePerMessageAndSendFailures) {
    for (const Family& f : kFamilies) {
        SCOPED_TRACE(f.name);
        net = FakeNet{};
        UDPLink* link = Open(f);
        upper.outgoing = {{}, {0x61, 0x62, 0x63}};
        for (int i = 0; i < 4; ++i)
            UDPLink_Work(link, now);
        ASSERT_EQ(net.sent.size(), 2u);
        EXPECT_EQ(net.sent[0], (Bytes{0xFF, 0x00, 0x00, 0x00, 0x3F}));
        EXPECT_EQ(net.sent[1], (Bytes{0xFF, 0x00, 0x03, 0x32, 0xA4, 0x61, 0x62, 0x63, 0x9E, 0x25}));

        // Nothing more to send: no datagram, no heartbeat.
        for (int i = 0; i < 10; ++i)
            UDPLink_Work(link, now + 10000);
        EXPECT_EQ(net.sent.size(), 2u);

        // A failed send is logged at DBG and dropped; the link goes on.
        Test_LogCapture log;
        net.sendErrno = ENOBUFS;
        upper.outgoing = {{0x01}};
        UDPLink_Work(link, now);
        UDPLink_Work(link, now);
        EXPECT_EQ(link->state, UDPLink_State_Receive);
        char expect[64];
        std::snprintf(expect, sizeof expect, "{DBG}{%s} %s TX: -1", f.name, f.name);
        EXPECT_TRUE(log.contains(expect)) << log.text;

        // A short send is a socket failure; the error kind and errno stay.
        net.sendErrno = 0;
        net.sendShort = 3;
        link->errorKind = 0;
        link->savedErrno = 0;
        upper.outgoing = {{0x01}};
        UDPLink_Work(link, now);
        UDPLink_Work(link, now);
        EXPECT_EQ(link->state, UDPLink_State_Error);
        EXPECT_EQ(link->errorKind, 0);
        EXPECT_EQ(link->savedErrno, 0);
        UDPLink_DisposePtr(&link);
    }
}

// ---- real datagrams in the test network namespace ----

namespace {

int DatagramSocket() {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

sockaddr_in Address(const char* ip, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = inet_addr(ip);
    return a;
}

// Steps the links until `done` holds; poll() waits only for the sockets.
template <typename Done> bool StepUntil(std::initializer_list<UDPLink*> links, uint64_t now, Done done) {
    for (int i = 0; i < 400; ++i) {
        for (UDPLink* link : links)
            UDPLink_Work(link, now);
        if (done()) return true;
        std::vector<pollfd> fds;
        for (UDPLink* link : links)
            if (link->inputSocket >= 0) fds.push_back({link->inputSocket, POLLIN, 0});
        poll(fds.data(), fds.size(), 5);
    }
    return false;
}

} // namespace

class UDPLinkNet : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(StateMachineWorker_Initialize(), 0);
        g_UDPLink_Platform = {};
    }
    void TearDown() override {
        // Disposed here so a failed assertion leaves no bound socket behind.
        for (UDPLink*& link : links)
            UDPLink_DisposePtr(&link);
        StateMachineWorker_Dispose();
    }
    UDPLink* links[2] = {};
    uint64_t now = 1000;
};

TEST_F(UDPLinkNet, BroadcastCarriesOneFramePerDatagram) {
    ORMU_REQUIRE_NETNS();
    UDPBroadcast*& link = links[0];
    ASSERT_EQ(UDPBroadcast_InitializePtr("broadcast", UDPLink_DEFAULT_PORT, &link), 0);
    Upper upper;
    upper.Attach(link);
    ASSERT_TRUE(StepUntil({link}, now, [&] { return link->state == UDPLink_State_Receive; }))
        << "state " << link->state << " kind " << link->errorKind << " " << strerror(link->savedErrno);

    // A peer's datagram to 255.255.255.255 reaches the link.
    int peer = DatagramSocket();
    const int one = 1;
    ASSERT_EQ(setsockopt(peer, SOL_SOCKET, SO_BROADCAST, &one, sizeof one), 0);
    sockaddr_in to = Address("255.255.255.255", UDPLink_DEFAULT_PORT);
    Bytes abc = LinkTest_Frame(0xFF, {0x61, 0x62, 0x63});
    ASSERT_EQ(sendto(peer, abc.data(), abc.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(abc.size()))
        << strerror(errno);
    ASSERT_TRUE(StepUntil({link}, now, [&] { return !upper.received.empty(); }));
    EXPECT_EQ(upper.received[0], (Bytes{0x61, 0x62, 0x63}));

    // What the link sends goes out as one broadcast datagram and comes back to
    // its own input socket.
    upper.received.clear();
    upper.outgoing.push_back({0x10, 0x20, 0x30, 0x40});
    ASSERT_TRUE(StepUntil({link}, now, [&] { return !upper.received.empty(); }));
    EXPECT_EQ(upper.received[0], (Bytes{0x10, 0x20, 0x30, 0x40}));
    close(peer);
}

TEST_F(UDPLinkNet, MulticastGroupLinksHearEachOther) {
    ORMU_REQUIRE_NETNS();
    const char* group = "239.255.71.41";
    UDPMulticast*& a = links[0];
    UDPMulticast*& b = links[1];
    ASSERT_EQ(UDPMulticast_InitializePtr(group, UDPLink_DEFAULT_PORT, &a), 0);
    ASSERT_EQ(UDPMulticast_InitializePtr(group, UDPLink_DEFAULT_PORT, &b), 0);
    Upper upperA, upperB;
    upperA.Attach(a);
    upperB.Attach(b);
    ASSERT_TRUE(StepUntil(
        {a, b}, now, [&] { return a->state == UDPLink_State_Receive && b->state == UDPLink_State_Receive; }))
        << "kind " << a->errorKind << " " << strerror(a->savedErrno);

    // A plain member of the group sees the exact frame bytes.
    int member = DatagramSocket();
    const int one = 1;
    setsockopt(member, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in any = Address("0.0.0.0", UDPLink_DEFAULT_PORT);
    ASSERT_EQ(bind(member, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
    ip_mreq mreq{};
    mreq.imr_multiaddr.s_addr = inet_addr(group);
    ASSERT_EQ(setsockopt(member, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof mreq), 0);

    upperA.outgoing.push_back({0x61, 0x62, 0x63});
    ASSERT_TRUE(StepUntil({a, b}, now, [&] { return !upperB.received.empty(); }));
    EXPECT_EQ(upperB.received[0], (Bytes{0x61, 0x62, 0x63}));
    uint8_t buffer[600];
    pollfd p{member, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 1000), 1);
    ssize_t n = recv(member, buffer, sizeof buffer, 0);
    EXPECT_EQ(Bytes(buffer, buffer + std::max<ssize_t>(n, 0)),
              (Bytes{0xFF, 0x00, 0x03, 0x32, 0xA4, 0x61, 0x62, 0x63, 0x9E, 0x25}));

    // A peer's malformed datagram to the group is dropped by both links.
    Test_LogCapture log;
    upperA.received.clear();
    upperB.received.clear();
    sockaddr_in to = Address(group, UDPLink_DEFAULT_PORT);
    Bytes hb = LinkTest_Frame(0xAA);
    sendto(member, hb.data(), hb.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    StepUntil({a, b}, now,
              [&] { return log.text.find("Preamble error!") != log.text.rfind("Preamble error!"); });
    EXPECT_TRUE(upperA.received.empty());
    EXPECT_TRUE(upperB.received.empty());
    EXPECT_TRUE(log.contains("{ERR}{UDPMulticast} Preamble error!")) << log.text;
    close(member);
}
