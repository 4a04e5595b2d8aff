// UDP transport against a datagram socket of the test on 127.0.0.1: one
// datagram per Write and per Read (cut to the buffer), the Connect log line,
// an unreachable port, Disconnect and Dispose with their log lines and the
// empty holder.
#include "TestSupport.h"

#include <string>

#include "TransportPeers.h"
#include "net/UDPClient.h"

using namespace transport_test;

namespace {

// Runs the UDP client over loopback, with a plain datagram socket in each test as the remote end.
// The fixture starts a resolver of its own first, and each test then makes `client` itself.
// TearDown disposes the client before the resolver member's destructor takes down the DNS client
// and the worker.
struct UDPClientTest : ::testing::Test {
    FakeResolver resolver;
    UDPClient* client = nullptr;
    void SetUp() override {
        ORMU_REQUIRE_NETNS();
        ASSERT_TRUE(resolver.Start());
    }
    void TearDown() override { UDPClient_DisposePtr(&client); }
    // Gives -1 while there is no client or no socket. poll() ignores a negative descriptor, so
    // Pump then only waits its 10 ms between calls.
    int fd() const { return client && client->socket ? client->socket->descriptor : -1; }
};

TEST_F(UDPClientTest, OneDatagramPerWriteAndPerRead) {
    Test_LogCapture log;
    uint16_t port = 0;
    int peer = Listen(&port, SOCK_DGRAM);
    ASSERT_GE(peer, 0);
    ASSERT_EQ(UDPClient_InitializePtr("localhost", port, &client), 0);
    ASSERT_EQ(UDPClient_Connect(client), 0);
    EXPECT_TRUE(
        log.contains(("{DBG}{UDPClient} UDPClient_Connect(localhost:" + std::to_string(port) + ");").c_str()))
        << log.text;
    EXPECT_EQ(UDPClient_Write(client, "a", 1), 1);
    EXPECT_EQ(UDPClient_Write(client, "bcd", 3), 3);
    char buffer[64];
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    // recvfrom keeps the client's address for the sendto calls below. The buffer has room for 64
    // bytes, so getting 1 and then 3 shows that the two writes were not joined.
    EXPECT_EQ(recvfrom(peer, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLength), 1);
    EXPECT_EQ(recv(peer, buffer, sizeof buffer, 0), 3);

    char small[4];
    EXPECT_EQ(UDPClient_Read(client, small, sizeof small), 0); // nothing waiting
    ASSERT_EQ(sendto(peer, "0123456789", 10, 0, reinterpret_cast<sockaddr*>(&from), fromLength), 10);
    ASSERT_EQ(sendto(peer, "xy", 2, 0, reinterpret_cast<sockaddr*>(&from), fromLength), 2);
    EXPECT_EQ(Pump(fd(), POLLIN, [&] { return UDPClient_Read(client, small, sizeof small); }), 4);
    EXPECT_EQ(std::string(small, 4), "0123"); // the rest of that datagram is gone
    EXPECT_EQ(UDPClient_Read(client, small, sizeof small), 2);
    EXPECT_EQ(std::string(small, 2), "xy");
    close(peer);
    // "localhost" was connected to without a single query reaching the resolver.
    EXPECT_EQ(resolver.Drain(), 0);
}

TEST_F(UDPClientTest, UnreachablePortShowsAsMinusOne) {
    uint16_t port = 0;
    int probe = Listen(&port, SOCK_DGRAM);
    // Closing the probe leaves a port number nobody listens on. The write still counts its 4
    // bytes, and the refusal comes back later as an error on a read.
    close(probe);
    ASSERT_EQ(UDPClient_InitializePtr("127.0.0.1", port, &client), 0);
    ASSERT_EQ(UDPClient_Connect(client), 0);
    EXPECT_EQ(UDPClient_Write(client, "ping", 4), 4);
    char buffer[8];
    EXPECT_EQ(Pump(fd(), POLLIN, [&] { return UDPClient_Read(client, buffer, sizeof buffer); }), -1);
}

TEST_F(UDPClientTest, DisconnectAndReconnect) {
    uint16_t port = 0;
    int peer = Listen(&port, SOCK_DGRAM);
    ASSERT_EQ(UDPClient_InitializePtr("127.0.0.1", port, &client), 0);
    char buffer[8];
    EXPECT_EQ(UDPClient_Write(client, "x", 1), -1); // no socket before Connect
    ASSERT_EQ(UDPClient_Connect(client), 0);
    Test_LogCapture log;
    EXPECT_EQ(UDPClient_Disconnect(client), 1);
    EXPECT_TRUE(log.contains(
        ("{DBG}{UDPClient} UDPClient_Disconnect(127.0.0.1:" + std::to_string(port) + ");").c_str()))
        << log.text;
    EXPECT_EQ(client->state, SOCKETCLIENT_STATE_DISCONNECTED);
    EXPECT_EQ(UDPClient_Read(client, buffer, sizeof buffer), -1);
    ASSERT_EQ(UDPClient_Connect(client), 0);
    EXPECT_EQ(UDPClient_Write(client, "y", 1), 1);
    EXPECT_EQ(recv(peer, buffer, sizeof buffer, 0), 1);
    close(peer);
    log.clear();
    // Kept because DisposePtr sets `client` to null. Only the address is printed afterwards; the
    // record is not read again.
    UDPClient* disposed = client;
    UDPClient_DisposePtr(&client);
    EXPECT_EQ(client, nullptr);
    char line[64];
    snprintf(line, sizeof line, "{DBG}{UDPClient} UDPClient_Dispose(%p)", (void*)disposed);
    EXPECT_TRUE(log.contains(line)) << log.text;
    UDPClient_DisposePtr(&client); // absent record: nothing
}

} // namespace
