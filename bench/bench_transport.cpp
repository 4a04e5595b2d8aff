// Bulk transfer through the TCP and TLS transports from a local nginx on
// 127.0.0.1, beside libcurl fetching the same file from the same server in
// the same iteration. Each iteration reads the whole file once with each;
// the counters give both rates in MB/s and their ratio (ours / curl).
// Needs nginx and the openssl program; runs on loopback only.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "net/TCPClient.h"
#include "net/TLSClient.h"

// The tests' nginx and certificate fixtures, built into this program.
#include "../tests/fakes/NginxPeer.cpp"
#include "../tests/fakes/TestCerts.cpp"
#include "../tests/fakes/TestPeer.cpp"

namespace {

constexpr size_t FILE_SIZE = 64u << 20;
constexpr uint32_t READ_SIZE = 64 * 1024;

struct Server {
    bool ready = false;
    std::string error;
    std::string dir;
    std::string cert; // the CA file both clients trust
    uint16_t http = 0;
    uint16_t https = 0;
};
Server g_server;

NginxPeer g_nginx;
TestCerts g_certs;

void StopServer() {
    NginxPeer_Stop(&g_nginx);
    if (!g_server.dir.empty()) std::system(("rm -rf '" + g_server.dir + "'").c_str());
}

// A scratch folder with a test CA, a certificate for localhost, the bulk file
// and the tests' nginx serving both ports.
const Server& StartServer() {
    static bool tried = false;
    if (tried) return g_server;
    tried = true;
    char base[] = "/tmp/ormu-bench-transport.XXXXXX";
    if (!mkdtemp(base)) {
        g_server.error = "mkdtemp failed";
        return g_server;
    }
    g_server.dir = base;
    atexit(StopServer);
    const std::string nginxDir = g_server.dir + "/nginx";
    mkdir(nginxDir.c_str(), 0755);
    if (!TestCerts_Make(g_server.dir, &g_certs)) {
        g_server.error = "openssl failed: " + g_certs.log;
        return g_server;
    }
    g_server.cert = g_certs.caCert;
    if (!NginxPeer_Start(&g_nginx, nginxDir, g_certs.serverCert, g_certs.serverKey)) {
        g_server.error = g_nginx.error;
        return g_server;
    }
    {
        std::ofstream f(g_nginx.www + "/bulk.bin", std::ios::binary);
        std::string block(1 << 20, '\0');
        for (size_t i = 0; i < block.size(); i++)
            block[i] = static_cast<char>(i * 131 + 7);
        for (size_t i = 0; i < FILE_SIZE / block.size(); i++)
            f.write(block.data(), block.size());
    }
    g_server.http = g_nginx.httpPort;
    g_server.https = g_nginx.httpsPort;
    g_server.ready = true;
    return g_server;
}

// Transport operations over either record.
template <class Client> struct Ops;
template <> struct Ops<TCPClient> {
    static int Make(const Server& s, TCPClient** c) {
        return TCPClient_InitializePtr("localhost", s.http, c);
    }
    static int Connect(TCPClient* c) { return TCPClient_Connect(c); }
    static int Read(TCPClient* c, void* b, uint32_t n) { return TCPClient_Read(c, b, n); }
    static int Write(TCPClient* c, const void* b, uint32_t n) { return TCPClient_Write(c, b, n); }
    static bool Closed(TCPClient* c) { return TCPClient_PeerClosed(c) != 0; }
    static void Dispose(TCPClient** c) { TCPClient_DisposePtr(c); }
};
template <> struct Ops<TLSClient> {
    static int Make(const Server& s, TLSClient** c) {
        int r = TLSClient_InitializePtr("localhost", s.https, c);
        if (r == 0) TLSClient_SetCABundle(*c, s.cert.c_str());
        return r;
    }
    static int Connect(TLSClient* c) { return TLSClient_Connect(c); }
    static int Read(TLSClient* c, void* b, uint32_t n) { return TLSClient_Read(c, b, n); }
    static int Write(TLSClient* c, const void* b, uint32_t n) { return TLSClient_Write(c, b, n); }
    static bool Closed(TLSClient* c) { return TLSClient_PeerClosed(c) != TLSCLIENT_PEER_OPEN; }
    static void Dispose(TLSClient** c) { TLSClient_DisposePtr(c); }
};

// One GET of the bulk file through the transport in a tight loop: bytes
// received (head and body), or -1.
template <class Client> long long FetchOurs(const Server& s, char* buffer) {
    Client* client = nullptr;
    if (Ops<Client>::Make(s, &client) != 0) return -1;
    long long total = -1;
    if (Ops<Client>::Connect(client) == 0) {
        const char request[] = "GET /bulk.bin HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
        uint32_t sent = 0;
        const uint32_t length = sizeof request - 1;
        int r = 0;
        while (sent < length && (r = Ops<Client>::Write(client, request + sent, length - sent)) >= 0)
            sent += r;
        if (sent == length) {
            total = 0;
            while (!Ops<Client>::Closed(client)) {
                r = Ops<Client>::Read(client, buffer, READ_SIZE);
                if (r < 0) {
                    total = -1;
                    break;
                }
                total += r;
            }
        }
    }
    Ops<Client>::Dispose(&client);
    return total;
}

size_t CountBytes(char*, size_t size, size_t count, void* user) {
    *static_cast<long long*>(user) += static_cast<long long>(size * count);
    return size * count;
}

// The same GET through libcurl (a new easy handle per fetch, as one curl run).
long long FetchCurl(const Server& s, bool tls) {
    CURL* curl = curl_easy_init();
    if (!curl) return -1;
    std::string url = std::string(tls ? "https" : "http") +
                      "://localhost:" + std::to_string(tls ? s.https : s.http) + "/bulk.bin";
    long long body = 0;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, CountBytes);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, static_cast<long>(READ_SIZE));
    curl_easy_setopt(curl, CURLOPT_CAINFO, s.cert.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    CURLcode rc = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    return rc == CURLE_OK ? body : -1;
}

template <class Client> void BM_BulkVersusCurl(benchmark::State& state) {
    const Server& s = StartServer();
    if (!s.ready) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    const bool tls = std::is_same_v<Client, TLSClient>;
    std::string buffer(READ_SIZE, '\0');
    double oursSeconds = 0, curlSeconds = 0;
    long long oursBytes = 0, curlBytes = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        long long ours = FetchOurs<Client>(s, buffer.data());
        auto t1 = std::chrono::steady_clock::now();
        long long theirs = FetchCurl(s, tls);
        auto t2 = std::chrono::steady_clock::now();
        if (ours < static_cast<long long>(FILE_SIZE) || theirs != static_cast<long long>(FILE_SIZE)) {
            state.SkipWithError("a fetch failed or came short");
            return;
        }
        oursBytes += ours;
        curlBytes += theirs;
        oursSeconds += std::chrono::duration<double>(t1 - t0).count();
        curlSeconds += std::chrono::duration<double>(t2 - t1).count();
    }
    const double oursRate = oursBytes / oursSeconds / 1e6;
    const double curlRate = curlBytes / curlSeconds / 1e6;
    state.counters["ours_MBps"] = oursRate;
    state.counters["curl_MBps"] = curlRate;
    state.counters["ratio"] = oursRate / curlRate;
}

BENCHMARK(BM_BulkVersusCurl<TCPClient>)->Name("TCP_64MiB_vs_curl")->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_BulkVersusCurl<TLSClient>)->Name("TLS_64MiB_vs_curl")->Unit(benchmark::kMillisecond)->MinTime(2);

} // namespace
