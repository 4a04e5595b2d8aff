// TLS transport: the CA file and its setting, a session set up before any
// byte moves with the handshake inside Read and Write, verification of chain,
// dates and host name (certificates made at test time), TLS 1.2 as the
// floor, clean and cut ends, no SIGPIPE, and a real openssl s_server.
#include "TestSupport.h"

#include <signal.h>

#include <string>
#include <vector>

#include "TestCerts.h"
#include "TestPeer.h"
#include "TransportPeers.h"
#include "core/OrmuCore.h"
#include "Libs/jansson.h"
#include "net/TLSClient.h"

using namespace transport_test;

namespace {

// Takes the TLS transport from its settings up to live sessions. Connect prepares the socket and
// the session but sends nothing; the handshake is moved along by repeated Read and Write calls, so
// bad certificates and old protocol versions show up there as negative results and not in Connect.
// The first tests need no peer. The TLSClientNet fixture makes one set of certificates for its
// whole suite, and its tests give each client the test CA before Connect. After the data,
// PeerClosed tells a clean end from a cut one, a difference that Read's 0 does not show.
TEST(TLSClient, WithoutCABundleConnectFails) {
    Test_LogCapture log;
    TLSClient* client = nullptr;
    ASSERT_EQ(TLSClient_InitializePtr("localhost", 443, &client), 0);
    EXPECT_EQ(TLSClient_Connect(client), 3);
    EXPECT_EQ(client->state, TLSCLIENT_STATE_FAILED);
    EXPECT_TRUE(log.contains("{DBG}{TLSClient} TLSClient: CA bundle path not set.")) << log.text;
    char buffer[4];
    EXPECT_EQ(TLSClient_Read(client, buffer, sizeof buffer), TLSCLIENT_ERR_NO_SESSION);
    EXPECT_EQ(TLSClient_Write(client, "x", 1), TLSCLIENT_ERR_NO_SESSION);

    TLSClient_SetCABundle(client, "/nonexistent/ca.pem");
    // FAILED is not final: the same client may be given a path and connected again. This time the
    // path is there but cannot be loaded, which is logged as an error, while a path that was never
    // set is only a debug line.
    EXPECT_EQ(TLSClient_Connect(client), 3);
    EXPECT_TRUE(log.contains("{ERR}{TLSClient} TLSClient: SSL_CTX_load_verify_locations failed:"))
        << log.text;
    TLSClient_DisposePtr(&client);
    EXPECT_EQ(client, nullptr);
    // The holder is already empty here; it is accepted, as is no holder at all.
    TLSClient_DisposePtr(&client);
    TLSClient_DisposePtr(nullptr);
}

TEST(TLSClient, CABundlePathKeepsAtMost255Characters) {
    TLSClient client;
    ASSERT_EQ(TLSClient_Initialize(&client, "localhost", 443), 0);
    // 300 characters in all, of which the slash and the first 254 letters are kept. The comparison
    // builds a string from the array, so it also needs the terminator to be in place.
    std::string path = "/" + std::string(299, 'p');
    TLSClient_SetCABundle(&client, path.c_str());
    EXPECT_EQ(std::string(client.caBundle), path.substr(0, 255));
    // A short path after a long one must not keep the long one's tail.
    TLSClient_SetCABundle(&client, "/etc/ca.pem");
    EXPECT_STREQ(client.caBundle, "/etc/ca.pem");
    TLSClient_Dispose(&client);
    EXPECT_EQ(client.host.buffer, nullptr);
}

TEST(TLSClient, DefaultCABundleComesFromTheSetting) {
    // The configuration is shared by the whole program, so the real one is set aside here and put
    // back at the end. Null stands for no configuration at all.
    json_t* saved = g_OrmuCore.config;
    g_OrmuCore.config = nullptr;
    EXPECT_STREQ(TLSClient_DefaultCABundle(), "/etc/ssl/certs/ca-certificates.crt");
    for (const char* value : {"", "/data/ca.pem"}) {
        SCOPED_TRACE(value);
        // Builds an object "tls" holding "ca_bundle". Each pass owns its object and releases it
        // only after the check, since the string returned may lie inside it.
        g_OrmuCore.config = jansson_pack("{s:{s:s}}", "tls", "ca_bundle", value);
        // An empty setting counts as none and gives the built-in path.
        EXPECT_STREQ(TLSClient_DefaultCABundle(), *value ? value : "/etc/ssl/certs/ca-certificates.crt");
        jansson_decref(g_OrmuCore.config);
    }
    g_OrmuCore.config = saved;
}

struct TLSClientNet : ::testing::Test {
    static TestCerts certs;
    static bool made;
    FakeResolver resolver;
    TLSClient* client = nullptr;

    static void SetUpTestSuite() {
        std::string dir = Test_MakeTempDir("tlsclient");
        // The outcome is kept so that SetUp can fail each test with the certificate log, instead
        // of letting it run without certificates.
        made = !dir.empty() && TestCerts_Make(dir, &certs);
    }
    static void TearDownTestSuite() { Test_RemoveTree(certs.dir); }
    void SetUp() override {
        ORMU_REQUIRE_NETNS();
        ASSERT_TRUE(made) << certs.log;
        ASSERT_TRUE(resolver.Start());
    }
    void TearDown() override { TLSClient_DisposePtr(&client); }

    int fd() const { return client && client->socket ? client->socket->descriptor : -1; }
    // Drops the client of an earlier pass first, so loops may call this once per row. A failed
    // ASSERT in here leaves only this helper, not the test that called it.
    void Make(const char* host, uint16_t port) {
        TLSClient_DisposePtr(&client);
        ASSERT_EQ(TLSClient_InitializePtr(host, port, &client), 0);
        // Has to come before Connect, which gives 3 for a client without a CA file.
        TLSClient_SetCABundle(client, certs.caCert.c_str());
    }
    int WriteAll(const char* text) {
        // Waits for both directions, because during the handshake a write may first have to read
        // the server's answer. Each try offers the same buffer and length, as OpenSSL expects when
        // an SSL_write is repeated.
        return Pump(fd(), POLLIN | POLLOUT, [&] { return TLSClient_Write(client, text, strlen(text)); });
    }
    // openssl s_server with the good certificate and `extra` options, once it
    // listens: its pid; 0 without the program; -1 when it did not start.
    pid_t StartServer(std::vector<std::string> extra, uint16_t* port) {
        std::string openssl = TestPeer_FindProgram("openssl");
        if (openssl.empty()) return 0;
        // The port must be known before the program starts, as it goes on the command line.
        // Listening finds a free one, and closing gives it up so that s_server can bind it.
        close(Listen(port));
        std::vector<std::string> argv = {
            openssl, "s_server",       "-accept", "127.0.0.1:" + std::to_string(*port),
            "-cert", certs.serverCert, "-key",    certs.serverKey,
            "-www"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        std::string log = certs.dir + "/s_server-" + std::to_string(*port) + ".log";
        pid_t pid = TestPeer_Start(argv, log);
        // s_server prints ACCEPT once it is listening; connecting any earlier could be refused.
        if (pid > 0 && !TestPeer_WaitLog(log, "ACCEPT", 5000)) {
            ADD_FAILURE() << TestPeer_ReadFile(log);
            TestPeer_Stop(pid);
            return -1;
        }
        return pid;
    }
    // With the default, the size is never reached and only the peer's close or an error ends the
    // reading. ReadUntilClosed(4) returns as soon as "ping" is complete.
    std::string ReadUntilClosed(size_t want = SIZE_MAX) {
        std::string got;
        char buffer[4096];
        PumpUntil(
            fd(),
            [&] {
                int n = TLSClient_Read(client, buffer, sizeof buffer);
                if (n > 0) got.append(buffer, static_cast<size_t>(n));
                // An error becomes part of the text, its number in angle brackets, so a failed
                // comparison shows which code Read returned.
                if (n < 0) got += "<" + std::to_string(n) + ">";
            },
            [&] { return got.size() >= want || TLSClient_PeerClosed(client) || client->error; });
        return got;
    }
};
TestCerts TLSClientNet::certs;
bool TLSClientNet::made = false;

TEST_F(TLSClientNet, ConnectSetsUpTheSessionBeforeAnyByteMoves) {
    uint16_t port = 0;
    // The kernel completes TCP connects for a listening socket before anyone accepts them, so
    // Connect can reach READY with no TLS server behind the port.
    int listener = Listen(&port);
    Make("localhost", port);
    ASSERT_EQ(TLSClient_Connect(client), 0);
    EXPECT_EQ(client->state, TLSCLIENT_STATE_READY);
    EXPECT_EQ(TLSClient_Connect(client), 0);
    std::atomic<bool> stop{false};
    int server = AcceptOne(listener, stop);
    ASSERT_GE(server, 0);
    // Starts at -1 so that a failing ioctl cannot pass for the expected 0.
    int waiting = -1;
    ioctl(server, FIONREAD, &waiting);
    EXPECT_EQ(waiting, 0); // nothing sent by Connect

    // 0 means that none of the three bytes was taken; the caller has to offer them again once the
    // handshake is further on.
    EXPECT_EQ(TLSClient_Write(client, "GET", 3), 0); // the handshake starts: the hello goes out
    pollfd p{server, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 3000), 1);
    // A TLS record opens with a five-byte header whose first byte is the content type, so this
    // much identifies the hello without parsing it.
    unsigned char record[5];
    ASSERT_EQ(recv(server, record, sizeof record, 0), 5);
    EXPECT_EQ(record[0], 0x16);                      // a handshake record
    EXPECT_EQ(TLSClient_Write(client, "GET", 3), 0); // no answer yet: still 0
    char buffer[8];
    EXPECT_EQ(TLSClient_Read(client, buffer, sizeof buffer), 0);
    EXPECT_EQ(client->handshakeDone, 0);
    close(server);
    close(listener);
    EXPECT_EQ(resolver.Drain(), 0);
}

TEST_F(TLSClientNet, VerifiedSessionEchoesForNameAndAddress) {
    struct Row {
        const char* host;
        const char* sni;
    } rows[] = {{"localhost", "localhost"}, {"127.0.0.1", ""}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.host);
        TlsPeer peer;
        ASSERT_TRUE(peer.Start(certs.serverCert, certs.serverKey, TlsPeer::Echo));
        Make(row.host, peer.port);
        ASSERT_EQ(TLSClient_Connect(client), 0);
        EXPECT_EQ(WriteAll("ping"), 4);
        EXPECT_EQ(ReadUntilClosed(4), "ping");
        EXPECT_EQ(client->handshakeDone, 1);
        EXPECT_GE(SSL_version(client->ssl), TLS1_2_VERSION);
        EXPECT_EQ(peer.Sni(), row.sni);
        EXPECT_EQ(TLSClient_Disconnect(client), 1); // sends a close_notify
        EXPECT_EQ(client->state, TLSCLIENT_STATE_DISCONNECTED);
        char buffer[4];
        EXPECT_EQ(TLSClient_Read(client, buffer, sizeof buffer), TLSCLIENT_ERR_NO_SESSION);
        // The peer's thread sets closeNotify, so it has to finish before the flag is read.
        peer.thread.join();
        EXPECT_TRUE(peer.closeNotify);
        TLSClient_DisposePtr(&client);
    }
    EXPECT_EQ(resolver.Drain(), 0);
}

TEST_F(TLSClientNet, ConnectAfterDisconnectStartsAFreshSession) {
    TlsPeer first, second;
    ASSERT_TRUE(first.Start(certs.serverCert, certs.serverKey, TlsPeer::Echo));
    ASSERT_TRUE(second.Start(certs.serverCert, certs.serverKey, TlsPeer::Echo));
    Make("localhost", first.port);
    ASSERT_EQ(TLSClient_Connect(client), 0);
    EXPECT_EQ(WriteAll("one"), 3);
    EXPECT_EQ(ReadUntilClosed(3), "one");
    TLSClient_Disconnect(client);
    client->port = second.port;
    ASSERT_EQ(TLSClient_Connect(client), 0);
    // Must start again from 0: the second peer has proved nothing yet, whatever the first session
    // had reached.
    EXPECT_EQ(client->handshakeDone, 0);
    EXPECT_EQ(WriteAll("two"), 3);
    EXPECT_EQ(ReadUntilClosed(3), "two");
    EXPECT_EQ(second.handshake, 1);
    TLSClient_DisposePtr(&client); // before the peers stop
}

TEST_F(TLSClientNet, CertificateThatDoesNotVerifyFailsReadAndWrite) {
    // The first two rows use the same certificate, and the form of the host decides whether the
    // name or the address is compared. The reasons are OpenSSL's own texts.
    struct Row {
        const char* name;
        std::string cert;
        const char* host;
        const char* reason;
    } rows[] = {
        {"wrong host name", certs.wrongHostCert, "localhost", "hostname mismatch"},
        {"wrong address", certs.wrongHostCert, "127.0.0.1", "IP address mismatch"},
        {"expired", certs.expiredCert, "localhost", "certificate has expired"},
        {"unknown CA", certs.unknownCaCert, "localhost", "unable to get local issuer certificate"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Test_LogCapture log;
        TlsPeer peer;
        // One key serves every row, so all these certificates have to be made for that key.
        ASSERT_TRUE(peer.Start(row.cert, certs.serverKey, TlsPeer::Echo));
        Make(row.host, peer.port);
        ASSERT_EQ(TLSClient_Connect(client), 0);
        // Connect has already returned 0, as the certificate only arrives during the handshake.
        // The write fails without ever reporting a byte of the text as taken.
        EXPECT_EQ(WriteAll("secret"), TLSCLIENT_ERR_VERIFY);
        char buffer[8];
        // The verdict stays with the session: later reads and writes repeat the code and do not
        // try the handshake again as if nothing had happened.
        EXPECT_EQ(TLSClient_Read(client, buffer, sizeof buffer), TLSCLIENT_ERR_VERIFY);
        EXPECT_EQ(TLSClient_Write(client, "secret", 6), TLSCLIENT_ERR_VERIFY);
        // The log names SSL_write because it was a write that carried the handshake.
        EXPECT_TRUE(log.contains("TLSClient: SSL_write: certificate verify failed: ")) << log.text;
        EXPECT_TRUE(log.contains(row.reason)) << log.text;
        TLSClient_DisposePtr(&client);
        peer.thread.join();
        EXPECT_EQ(peer.handshake, -1);
    }
}

TEST_F(TLSClientNet, CleanCloseAndCutStreamAreToldApart) {
    struct Row {
        TlsPeer::Mode mode;
        int closed;
    } rows[] = {{TlsPeer::SendThenCloseNotify, TLSCLIENT_PEER_CLOSE_NOTIFY},
                {TlsPeer::SendThenCut, TLSCLIENT_PEER_TRUNCATED}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.closed);
        TlsPeer peer;
        ASSERT_TRUE(peer.Start(certs.serverCert, certs.serverKey, row.mode, "the whole body"));
        Make("localhost", peer.port);
        ASSERT_EQ(TLSClient_Connect(client), 0);
        // Still open, whatever the peer is about to do: no Read or Write has run yet to notice
        // anything.
        EXPECT_EQ(TLSClient_PeerClosed(client), TLSCLIENT_PEER_OPEN);
        // Both rows deliver the same text, so the bytes alone cannot tell whether a body is
        // complete; a caller that relies on the close for the length has to ask PeerClosed.
        EXPECT_EQ(ReadUntilClosed(), "the whole body");
        EXPECT_EQ(TLSClient_PeerClosed(client), row.closed);
        char buffer[8];
        // Even a cut stream reads as 0 and not as an error, on every further call.
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(TLSClient_Read(client, buffer, sizeof buffer), 0);
        TLSClient_DisposePtr(&client);
    }
}

TEST_F(TLSClientNet, WritesAfterThePeerLeftFailWithoutSigpipe) {
    auto previous = signal(SIGPIPE, SIG_DFL);
    TlsPeer peer;
    ASSERT_TRUE(peer.Start(certs.serverCert, certs.serverKey, TlsPeer::SendThenCut, "bye"));
    Make("localhost", peer.port);
    ASSERT_EQ(TLSClient_Connect(client), 0);
    EXPECT_EQ(ReadUntilClosed(), "bye");
    peer.thread.join();
    // As in the TCP test, writes that are taken count as 0 so that Pump carries on until one
    // fails. Only the sign of the result is checked, not which error code it is.
    int r = Pump(fd(), POLLOUT, [&] {
        int n = TLSClient_Write(client, "more", 4);
        return n > 0 ? 0 : n;
    });
    EXPECT_LT(r, 0);
    signal(SIGPIPE, previous);
}

TEST_F(TLSClientNet, PeerThatEndsTheStreamDuringTheHandshakeFails) {
    // A plain TCP peer that takes the hello and closes. Before the handshake is done an end of
    // stream is an error, not the quiet 0 it is afterwards.
    TcpPeer peer;
    ASSERT_TRUE(peer.Start(TcpPeer::ReadThenClose));
    Make("localhost", peer.port);
    ASSERT_EQ(TLSClient_Connect(client), 0);
    EXPECT_EQ(WriteAll("x"), TLSCLIENT_ERR_CONN_RESET);
}

TEST_F(TLSClientNet, RefusedConnectWaitsWithAFreshSocketEachCall) {
    Test_LogCapture log;
    uint16_t port = 0;
    close(Listen(&port));
    Make("127.0.0.1", port);
    // TCPClient_Connect returns 0 for such a port, but here a session is set up only on a
    // connected socket, so the refusal shows as 2 with WAITING and the caller tries again.
    EXPECT_EQ(TLSClient_Connect(client), 2);
    EXPECT_EQ(client->state, TLSCLIENT_STATE_WAITING);
    EXPECT_TRUE(log.contains("{INF}{TLSClient} TLSClient: Socket not connected, waiting for connection..."))
        << log.text;
    EXPECT_EQ(TLSClient_Connect(client), 2);
}

TEST_F(TLSClientNet, NameIsPendingUntilTheAnswerArrives) {
    TlsPeer peer;
    ASSERT_TRUE(peer.Start(certs.serverCert, certs.serverKey, TlsPeer::Echo));
    Make("localhost.test", peer.port);
    EXPECT_EQ(TLSClient_Connect(client), 2);
    EXPECT_EQ(client->state, TLSCLIENT_STATE_WAITING);
    ASSERT_TRUE(resolver.Answer(0x7F000001));
    resolver.Deliver();
    ASSERT_EQ(TLSClient_Connect(client), 0);
    // The certificate names localhost, not the name asked for.
    EXPECT_EQ(WriteAll("x"), TLSCLIENT_ERR_VERIFY);
}

TEST_F(TLSClientNet, ServerBelowTls12IsRefused) {
    uint16_t port = 0;
    // OpenSSL 3 allows TLS 1.1 only at security level 0. Without the cipher option the server
    // itself would turn the old version down, and the test would say nothing about the client.
    pid_t pid = StartServer({"-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0"}, &port);
    // Comes before the ASSERT, which would report a machine without the program as a failure.
    if (pid == 0) GTEST_SKIP() << "no openssl program";
    ASSERT_GT(pid, 0);
    Make("localhost", port);
    ASSERT_EQ(TLSClient_Connect(client), 0);
    EXPECT_EQ(WriteAll("GET / HTTP/1.0\r\n\r\n"), TLSCLIENT_ERR_PROTOCOL);
    TestPeer_Stop(pid);
}

// A real, independent TLS server: openssl s_server answering GET / with its
// status page.
TEST_F(TLSClientNet, RealOpensslServer) {
    uint16_t port = 0;
    pid_t pid = StartServer({}, &port);
    if (pid == 0) GTEST_SKIP() << "no openssl program";
    ASSERT_GT(pid, 0);
    Make("localhost", port);
    ASSERT_EQ(TLSClient_Connect(client), 0);
    // An HTTP/1.0 request without keep-alive has the server close after its answer, which is what
    // ReadUntilClosed waits for. The array's final zero byte is not sent, as WriteAll measures
    // with strlen.
    const char request[] = "GET / HTTP/1.0\r\n\r\n";
    EXPECT_EQ(WriteAll(request), static_cast<int>(strlen(request)));
    std::string page = ReadUntilClosed();
    // Searching backwards from position 0 can only match at the very start, so this is a prefix
    // test.
    EXPECT_EQ(page.rfind("HTTP/1.0 200 ok", 0), 0u) << page;
    // The status page names the protocol in use. TLS 1.2 is only the lowest version accepted, so
    // two ends that both know 1.3 must settle on it.
    EXPECT_NE(page.find("TLSv1.3"), std::string::npos) << page;
    // Either kind of end will do here; how the program closes its side is not what is being
    // tested.
    EXPECT_NE(TLSClient_PeerClosed(client), TLSCLIENT_PEER_OPEN);
    TestPeer_Stop(pid);
}

} // namespace
