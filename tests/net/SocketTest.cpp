// Socket record: adopted descriptors, reads and writes with their states,
// end of stream, failures that stay reported, no SIGPIPE, set-up failures.
#include "TestSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/NLog.h"
#include "core/WAllocator.h"
#include "net/Socket.h"

namespace {

// Drives the Socket record over real kernel descriptors. Several tests hand one end of a
// socketpair to Socket_Initialize and work the other end with plain system calls, so the test
// decides what each read or write meets. Pair owns the raw descriptors and Adopted moves one of
// them into a record; from then on a slot holding -1 means that its descriptor is no longer Pair's
// to close. The later tests let the record make its own descriptor, or make that fail through
// WAllocator_FailAfter and g_Socket_Platform, which are shared by the whole program and must be
// put back before the next test.
struct Pair {
    int fds[2] = {-1, -1};
    explicit Pair(int type) { socketpair(AF_UNIX, type, 0, fds); }
    ~Pair() {
        for (int fd : fds)
            if (fd >= 0) close(fd);
    }
};

// A socketpair end adopted by a record (the record closes it).
struct Adopted {
    Pair pair;
    Socket socket;
    explicit Adopted(int type = SOCK_STREAM) : pair(type) {
        Socket_Initialize(&socket, 0, 0, 0, 0, &pair.fds[0]);
        // socketpair makes blocking descriptors; without this a read with nothing waiting would
        // hang the test instead of returning 0. It needs the number, so it comes before the slot
        // is cleared.
        Socket_SetNonBlocking(pair.fds[0]);
        // The record owns the descriptor now. Left in the slot, the number would be closed twice,
        // and by then it could belong to another open file.
        pair.fds[0] = -1;
    }
    // A destructor's body runs before its members are destroyed, so the record's end closes first
    // and ~Pair then closes the peer's end.
    ~Adopted() { Socket_Dispose(&socket); }
    int peer() const { return pair.fds[1]; }
};

TEST(Socket, AdoptedDescriptorIsConnectedAndKeepsTheAddressUntouched) {
    Pair pair(SOCK_STREAM);
    Socket socket;
    socket.address.sin_port = 0x1234;
    // A copy of the number, because both the pair's slot and the record's field are -1 by the time
    // the last check asks the kernel about it.
    int fd = pair.fds[0];
    ASSERT_EQ(Socket_Initialize(&socket, SOCK_DGRAM, 0, 0x7F000001, 99, &fd), 0);
    pair.fds[0] = -1;
    EXPECT_EQ(socket.descriptor, fd);
    EXPECT_EQ(socket.state, SOCKET_STATE_CONNECTED);
    EXPECT_EQ(socket.type, SOCK_STREAM); // asked of the descriptor, not taken from the argument
    EXPECT_EQ(socket.address.sin_family, 0);
    EXPECT_EQ(socket.address.sin_addr.s_addr, 0u);
    EXPECT_EQ(Socket_Disconnect(&socket), 1);
    EXPECT_EQ(socket.descriptor, -1);
    EXPECT_EQ(socket.state, SOCKET_STATE_IDLE);
    EXPECT_EQ(fcntl(fd, F_GETFD), -1); // closed
}

TEST(Socket, ReadsWouldBlockDataAndEndOfStream) {
    Adopted a;
    char buffer[16];
    EXPECT_EQ(Socket_Read(&a.socket, buffer, sizeof buffer), 0); // nothing waiting
    EXPECT_EQ(a.socket.endOfStream, 0);
    EXPECT_EQ(a.socket.state, SOCKET_STATE_CONNECTED);
    ASSERT_EQ(write(a.peer(), "abc", 3), 3);
    EXPECT_EQ(Socket_Read(&a.socket, buffer, sizeof buffer), 3);
    EXPECT_EQ(std::string(buffer, 3), "abc");
    EXPECT_EQ(Socket_Write(&a.socket, "xyz", 3), 3);
    EXPECT_EQ(read(a.peer(), buffer, sizeof buffer), 3);
    close(a.pair.fds[1]);
    a.pair.fds[1] = -1;
    // Would-block and end of stream both return 0, so callers have to look at endOfStream to tell
    // them apart; the state stays CONNECTED in both cases.
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(Socket_Read(&a.socket, buffer, sizeof buffer), 0);
    EXPECT_EQ(a.socket.endOfStream, 1);
    EXPECT_EQ(a.socket.state, SOCKET_STATE_CONNECTED);
}

TEST(Socket, EmptyDatagramIsNotEndOfStream) {
    Adopted a(SOCK_DGRAM);
    // A datagram of zero bytes is a real message, yet recv returns 0 for it just as at the end of
    // a stream.
    ASSERT_EQ(send(a.peer(), "", 0, 0), 0);
    char buffer[8];
    EXPECT_EQ(Socket_Read(&a.socket, buffer, sizeof buffer), 0);
    EXPECT_EQ(a.socket.endOfStream, 0);
}

TEST(Socket, WriteToClosedPeerFailsWithoutSigpipeAndTheFailureStays) {
    auto previous = signal(SIGPIPE, SIG_DFL); // a raised SIGPIPE would end the test program
    Adopted a;
    close(a.pair.fds[1]);
    a.pair.fds[1] = -1;
    // With the default action in place, reaching the next line already shows that no signal was
    // raised.
    EXPECT_EQ(Socket_Write(&a.socket, "x", 1), -1);
    EXPECT_EQ(a.socket.state, SOCKET_STATE_ERROR);
    char buffer[4];
    // The kernel would now report the stream as ended; the record keeps the failure.
    EXPECT_EQ(Socket_Read(&a.socket, buffer, sizeof buffer), -1);
    EXPECT_EQ(a.socket.endOfStream, 0);
    EXPECT_EQ(Socket_Write(&a.socket, "x", 1), -1);
    signal(SIGPIPE, previous);
}

TEST(Socket, NoSocketOrNoDescriptorIsMinusOne) {
    char buffer[4];
    EXPECT_EQ(Socket_Read(nullptr, buffer, sizeof buffer), -1);
    EXPECT_EQ(Socket_Write(nullptr, "x", 1), -1);
    Socket closed;
    EXPECT_EQ(Socket_Read(&closed, buffer, sizeof buffer), -1);
    EXPECT_EQ(Socket_Write(&closed, "x", 1), -1);
    // 1 is also the result when nothing was open, so it does not say that a descriptor was closed.
    EXPECT_EQ(Socket_Disconnect(&closed), 1);
    Socket_DisposePtr(nullptr);
    Socket* none = nullptr;
    Socket_DisposePtr(&none);
}

TEST(Socket, NewSocketIsNonBlockingWithTheAddressInNetworkOrder) {
    Socket* socket = nullptr;
    // UDP: the connect fixes the peer at once and nothing is sent.
    ASSERT_EQ(Socket_InitializePtr(SOCK_DGRAM, IPPROTO_UDP, 0x7F000001, 5353, nullptr, &socket), 0);
    ASSERT_NE(socket, nullptr);
    EXPECT_EQ(socket->state, SOCKET_STATE_CONNECTING);
    EXPECT_EQ(socket->type, SOCK_DGRAM);
    EXPECT_EQ(socket->address.sin_family, AF_INET);
    // Port 5353 is 0x14E9; a little-endian machine stores it as 0xE914, and the address 0x7F000001
    // as 0x0100007F.
    EXPECT_EQ(socket->address.sin_port, htons(5353));
    EXPECT_EQ(socket->address.sin_addr.s_addr, htonl(0x7F000001));
    EXPECT_TRUE(fcntl(socket->descriptor, F_GETFL) & O_NONBLOCK);
    Socket_DisposePtr(&socket);
    EXPECT_EQ(socket, nullptr);
}

TEST(Socket, SetUpFailures) {
    Test_LogCapture log;
    Socket* socket = nullptr;
    // 1 makes the next allocation fail, which is the record itself; 0 switches the failures off
    // again.
    WAllocator_FailAfter(1);
    EXPECT_EQ(Socket_InitializePtr(SOCK_STREAM, IPPROTO_TCP, 0x7F000001, 1, nullptr, &socket), -1);
    WAllocator_FailAfter(0);
    EXPECT_EQ(socket, nullptr);

    auto real = g_Socket_Platform.socket;
    g_Socket_Platform.socket = [](int, int, int) {
        errno = EMFILE;
        return -1;
    };
    Socket record;
    EXPECT_EQ(Socket_Initialize(&record, SOCK_STREAM, IPPROTO_TCP, 0x7F000001, 1, nullptr), -1);
    // The same failure has two codes: -1 from Socket_Initialize, but -2 from Socket_InitializePtr,
    // which uses -1 for a failed allocation.
    EXPECT_EQ(Socket_InitializePtr(SOCK_STREAM, IPPROTO_TCP, 0x7F000001, 1, nullptr, &socket), -2);
    g_Socket_Platform.socket = real;
    EXPECT_EQ(socket, nullptr);
    EXPECT_TRUE(log.contains("{DBG}{Socket} Socket_Initialize: -1")) << log.text;
}

TEST(Socket, StateNames) {
    EXPECT_STREQ(Socket_StateName(SOCKET_STATE_ERROR), "ERROR");
    EXPECT_STREQ(Socket_StateName(SOCKET_STATE_CONNECTED), "CONNECTED");
    EXPECT_STREQ(Socket_StateName(7), "?");
    EXPECT_STREQ(SocketClient_StateName(SOCKETCLIENT_STATE_DISCONNECTED), "DISCONNECTED");
}

} // namespace
