// TCP transport against loopback peers in the test network namespace:
// Connect results, name look-ups, echo, end of stream, refusal, connects that
// stay in progress, no SIGPIPE, Disconnect and reconnect, set-up failures.
#include "TestSupport.h"

#include <signal.h>

#include <string>

#include "TransportPeers.h"
#include "core/WAllocator.h"
#include "net/TCPClient.h"

using namespace transport_test;

namespace {

// Runs the TCP transport against real loopback peers. The usual path is InitializePtr, Connect,
// then Read or Write repeated through Pump or PumpUntil, because the socket is non-blocking and a
// 0 from Connect says only that the connect was issued. The fixture starts the fake resolver
// before each test and disposes of the shared client afterwards, when the peers, being locals of
// the test, are already gone.
struct TCPClientTest : ::testing::Test {
    FakeResolver resolver;
    TCPClient* client = nullptr;
    void SetUp() override {
        ORMU_REQUIRE_NETNS();
        ASSERT_TRUE(resolver.Start());
    }
    void TearDown() override { TCPClient_DisposePtr(&client); }
    // -1 until Connect has made a socket, and again after Disconnect has dropped it.
    int fd() const { return client && client->socket ? client->socket->descriptor : -1; }
    // Stops at `want` bytes or when the peer has closed. Asking for more than the peer sends
    // therefore reads to the end: ReadAll(1000) against the ten characters of "last bytes" returns
    // those ten.
    std::string ReadAll(size_t want) {
        std::string got;
        char buffer[4096];
        PumpUntil(
            fd(),
            [&] {
                int n = TCPClient_Read(client, buffer, sizeof buffer);
                if (n > 0) got.append(buffer, static_cast<size_t>(n));
            },
            [&] { return got.size() >= want || TCPClient_PeerClosed(client); });
        return got;
    }
};

TEST_F(TCPClientTest, LocalhostAndDottedAddressesConnectWithoutDnsTraffic) {
    for (const char* host : {"localhost", "127.0.0.1"}) {
        SCOPED_TRACE(host);
        TcpPeer peer;
        ASSERT_TRUE(peer.Start(TcpPeer::Echo));
        ASSERT_EQ(TCPClient_InitializePtr(host, peer.port, &client), 0);
        EXPECT_EQ(client->state, SOCKETCLIENT_STATE_CREATED);
        EXPECT_EQ(client->socket, nullptr);
        ASSERT_EQ(TCPClient_Connect(client), 0);
        EXPECT_EQ(client->state, SOCKETCLIENT_STATE_CONNECTED);
        // Kept so that the second Connect can be shown to leave the same socket in place instead
        // of replacing it.
        Socket* first = client->socket;
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(TCPClient_Connect(client), 0); // connected: the socket stays
        EXPECT_EQ(client->socket, first);

        EXPECT_EQ(Pump(fd(), POLLOUT, [&] { return TCPClient_Write(client, "hello", 5); }), 5);
        EXPECT_EQ(ReadAll(5), "hello");
        EXPECT_EQ(TCPClient_PeerClosed(client), 0);
        // The client is the fixture's, so it has to go before the next pass; InitializePtr would
        // otherwise overwrite the only pointer to it.
        TCPClient_DisposePtr(&client);
        EXPECT_EQ(client, nullptr);
    }
    // Checked after the loop, so one count of 0 covers both hosts.
    EXPECT_EQ(resolver.Drain(), 0);
}

TEST_F(TCPClientTest, NameIsPendingUntilTheAnswerArrives) {
    TcpPeer peer;
    ASSERT_TRUE(peer.Start(TcpPeer::Echo));
    ASSERT_EQ(TCPClient_InitializePtr("peer.test", peer.port, &client), 0);
    // 2 means that the look-up is pending: there is no socket yet and the caller is to call
    // Connect again later.
    EXPECT_EQ(TCPClient_Connect(client), 2);
    EXPECT_EQ(client->socket, nullptr);
    EXPECT_EQ(TCPClient_Connect(client), 2); // still pending: no new query
    ASSERT_TRUE(resolver.Answer(0x7F000001));
    // The one query has been answered, so an empty queue here shows that the second Connect did
    // not send another.
    EXPECT_EQ(resolver.Drain(), 0);
    resolver.Deliver();
    ASSERT_EQ(TCPClient_Connect(client), 0);
    EXPECT_EQ(Pump(fd(), POLLOUT, [&] { return TCPClient_Write(client, "ab", 2); }), 2);
    EXPECT_EQ(ReadAll(2), "ab");
}

TEST_F(TCPClientTest, NameThatCannotBeLookedUpFails) {
    // A DNS name is limited to 255 bytes, and one label to 63. The look-up fails on the spot, so
    // Connect gives 3 rather than the 2 of a pending name.
    std::string longName(300, 'a'); // too long to be sent
    ASSERT_EQ(TCPClient_InitializePtr(longName.c_str(), 80, &client), 0);
    EXPECT_EQ(TCPClient_Connect(client), 3);
    EXPECT_EQ(client->state, SOCKETCLIENT_STATE_CREATED); // left as it was, usable again
    char buffer[4];
    EXPECT_EQ(TCPClient_Read(client, buffer, sizeof buffer), -1); // no socket yet
    EXPECT_EQ(TCPClient_Write(client, "x", 1), -1);
}

TEST_F(TCPClientTest, PeerCloseReadsTheBytesThenZeroWithEndOfStream) {
    TcpPeer peer;
    ASSERT_TRUE(peer.Start(TcpPeer::SendThenClose, "last bytes"));
    ASSERT_EQ(TCPClient_InitializePtr("127.0.0.1", peer.port, &client), 0);
    ASSERT_EQ(TCPClient_Connect(client), 0);
    EXPECT_EQ(ReadAll(1000), "last bytes");
    EXPECT_EQ(TCPClient_PeerClosed(client), 1);
    char buffer[16];
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(TCPClient_Read(client, buffer, sizeof buffer), 0);
}

TEST_F(TCPClientTest, WouldBlockIsNotEndOfStream) {
    TcpPeer peer;
    ASSERT_TRUE(peer.Start(TcpPeer::Echo));
    ASSERT_EQ(TCPClient_InitializePtr("127.0.0.1", peer.port, &client), 0);
    ASSERT_EQ(TCPClient_Connect(client), 0);
    char buffer[16];
    // An echo peer sends nothing unasked, so this is 0 whether the connect has completed by now or
    // not.
    EXPECT_EQ(TCPClient_Read(client, buffer, sizeof buffer), 0);
    EXPECT_EQ(TCPClient_PeerClosed(client), 0);
}

TEST_F(TCPClientTest, RefusedConnectShowsAsMinusOneFromReadAndWrite) {
    uint16_t port = 0;
    int probe = Listen(&port); // a port that was free a moment ago
    close(probe);
    ASSERT_EQ(TCPClient_InitializePtr("127.0.0.1", port, &client), 0);
    // Still 0 for a port where nobody listens: the refusal is not reported by Connect but by the
    // first Read or Write that meets it.
    ASSERT_EQ(TCPClient_Connect(client), 0);
    char buffer[4];
    EXPECT_EQ(Pump(fd(), POLLIN, [&] { return TCPClient_Read(client, buffer, sizeof buffer); }), -1);
    EXPECT_EQ(client->socket->state, SOCKET_STATE_ERROR);
    EXPECT_EQ(TCPClient_Read(client, buffer, sizeof buffer), -1); // stays failed, never "closed"
    EXPECT_EQ(TCPClient_Write(client, "x", 1), -1);
    // A failed connection is not a closed one. Code that watches only PeerClosed would wait
    // forever here, so the -1 has to be handled too.
    EXPECT_EQ(TCPClient_PeerClosed(client), 0);
}

TEST_F(TCPClientTest, ConnectStillInProgressReadsAndWritesZero) {
    // The namespace's default gateway never answers: the connect stays issued.
    ASSERT_EQ(TCPClient_InitializePtr("198.18.0.1", 9, &client), 0);
    ASSERT_EQ(TCPClient_Connect(client), 0);
    char buffer[4];
    // An unfinished connect looks like would-block, with 0 from both calls, so a caller's retry
    // loop needs no case of its own for it.
    EXPECT_EQ(TCPClient_Read(client, buffer, sizeof buffer), 0);
    EXPECT_EQ(TCPClient_Write(client, "x", 1), 0);
    EXPECT_EQ(TCPClient_PeerClosed(client), 0);
}

TEST_F(TCPClientTest, WritesAfterThePeerClosedFailWithoutSigpipe) {
    auto previous = signal(SIGPIPE, SIG_DFL);
    TcpPeer peer;
    ASSERT_TRUE(peer.Start(TcpPeer::SendThenClose, "bye"));
    ASSERT_EQ(TCPClient_InitializePtr("127.0.0.1", peer.port, &client), 0);
    ASSERT_EQ(TCPClient_Connect(client), 0);
    // Only three bytes come, so asking for 100 makes this return on the peer's close and the
    // writes start after it.
    EXPECT_EQ(ReadAll(100), "bye");
    // The first writes may still be taken; the peer's reset then fails them.
    EXPECT_EQ(Pump(fd(), POLLOUT,
                   [&] {
                       // Pump goes on while it is given 0, so a write that was taken (4) is turned
                       // into 0 and only the failure (-1) ends the loop.
                       int n = TCPClient_Write(client, "more", 4);
                       return n > 0 ? 0 : n;
                   }),
              -1);
    signal(SIGPIPE, previous);
}

TEST_F(TCPClientTest, DisconnectKeepsTheRecordForAnotherConnect) {
    TcpPeer first, second;
    ASSERT_TRUE(first.Start(TcpPeer::Echo));
    ASSERT_TRUE(second.Start(TcpPeer::Echo));
    ASSERT_EQ(TCPClient_InitializePtr("127.0.0.1", first.port, &client), 0);
    ASSERT_EQ(TCPClient_Connect(client), 0);
    EXPECT_EQ(TCPClient_Disconnect(client), 1);
    EXPECT_EQ(client->state, SOCKETCLIENT_STATE_DISCONNECTED);
    EXPECT_EQ(client->socket, nullptr);
    char buffer[8];
    EXPECT_EQ(TCPClient_Read(client, buffer, sizeof buffer), -1);
    // Connect takes the port from the record at the time of the call, so changing it between
    // Disconnect and Connect leads the same client to the second peer.
    client->port = second.port;
    ASSERT_EQ(TCPClient_Connect(client), 0);
    EXPECT_EQ(client->state, SOCKETCLIENT_STATE_CONNECTED);
    EXPECT_EQ(Pump(fd(), POLLOUT, [&] { return TCPClient_Write(client, "again", 5); }), 5);
    EXPECT_EQ(ReadAll(5), "again");
}

TEST_F(TCPClientTest, SetUpFailuresAndEmptyHolders) {
    Test_LogCapture log;
    // Creating a client allocates the record first and the host string second. Failing the first
    // gives -1 and failing the second gives -2; the holder is still null after both.
    WAllocator_FailAfter(1);
    EXPECT_EQ(TCPClient_InitializePtr("localhost", 1, &client), -1);
    WAllocator_FailAfter(2); // the host string
    EXPECT_EQ(TCPClient_InitializePtr("localhost", 1, &client), -2);
    WAllocator_FailAfter(0);
    EXPECT_EQ(client, nullptr);
    EXPECT_TRUE(log.contains("{DBG}{TCPClient} TCPClient_Initialize: -1")) << log.text;
    TCPClient_DisposePtr(nullptr);
    TCPClient_DisposePtr(&client);

    auto real = g_Socket_Platform.socket;
    g_Socket_Platform.socket = [](int, int, int) { return -1; };
    // A dotted address needs no look-up, so Connect gets as far as making the socket and meets the
    // replaced function there.
    ASSERT_EQ(TCPClient_InitializePtr("127.0.0.1", 1, &client), 0);
    EXPECT_EQ(TCPClient_Connect(client), 3);
    g_Socket_Platform.socket = real;
    // As with a failed look-up, the state goes back to CREATED and is not a failed state of its
    // own.
    EXPECT_EQ(client->state, SOCKETCLIENT_STATE_CREATED);
    // -2 is Socket_InitializePtr's code for a record that was allocated but could not be set up.
    EXPECT_TRUE(log.contains("{DBG}{TCPClient} Socket_InitializePtr: -2")) << log.text;
}

} // namespace
