// Loopback peers for the transport tests: a TCP peer and a TLS peer, each on
// a thread of its own that serves one connection on 127.0.0.1 (the product
// stays single-threaded; only the peers run beside it), and a pump that
// drives a non-blocking operation until it reports something, waiting on the
// descriptor in between.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "core/StateMachineWorker.h"
#include "core/portability.h"
#include "net/Ormu_DNSClient.h"

namespace transport_test {

// Calls op until it returns non-zero (that result) or about timeoutMs has
// passed (0), polling fd for `events` between calls.
inline int Pump(int fd, short events, const std::function<int()>& op, int timeoutMs = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        int r = op();
        if (r != 0) return r;
        pollfd p{fd, events, 0};
        poll(&p, 1, 10);
    }
    return 0;
}

// Calls op until done() holds (true) or about timeoutMs has passed.
inline bool PumpUntil(int fd, const std::function<void()>& op, const std::function<bool()>& done,
                      int timeoutMs = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        op();
        if (done()) return true;
        pollfd p{fd, POLLIN, 0};
        poll(&p, 1, 10);
    }
    return false;
}

// A listening TCP socket on 127.0.0.1 with a kernel-chosen port.
inline int Listen(uint16_t* port, int type = SOCK_STREAM) {
    int fd = ::socket(AF_INET, type, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    if (type == SOCK_STREAM) listen(fd, 8);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    *port = ntohs(a.sin_port);
    return fd;
}

// Accepts one connection within timeoutMs, or -1 (also when stop is set).
inline int AcceptOne(int listenFd, const std::atomic<bool>& stop, int timeoutMs = 5000) {
    for (int waited = 0; waited <= timeoutMs && !stop; waited += 20) {
        pollfd p{listenFd, POLLIN, 0};
        if (poll(&p, 1, 20) > 0) return accept(listenFd, nullptr, nullptr);
    }
    return -1;
}

inline void SetReceiveTimeout(int fd, int ms) {
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

inline bool SendAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// The listening socket and thread of one peer; Finish stops and joins it.
struct PeerThread {
    int listenFd = -1;
    uint16_t port = 0;
    std::atomic<bool> stop{false};
    std::thread thread;
    std::mutex lock;

    template <class F> bool Run(F serve) {
        listenFd = Listen(&port);
        if (listenFd < 0) return false;
        thread = std::thread(serve);
        return true;
    }
    void Finish() {
        stop = true;
        if (thread.joinable()) thread.join();
    }
    ~PeerThread() {
        Finish();
        if (listenFd >= 0) close(listenFd);
    }
};

// One TCP connection served on a thread.
struct TcpPeer : PeerThread {
    enum Mode {
        Echo,          // sends back what it receives until the client closes
        SendThenClose, // sends `payload`, then closes
        ReadThenClose, // reads the first bytes that come, then closes
    };
    std::string received;

    bool Start(Mode mode, std::string payload = {}) {
        return Run([this, mode, payload] { Serve(mode, payload); });
    }
    void Serve(Mode mode, const std::string& payload) {
        int fd = AcceptOne(listenFd, stop);
        if (fd >= 0) {
            SetReceiveTimeout(fd, 50);
            if (mode == SendThenClose) SendAll(fd, payload);
            char buffer[16384];
            while (!stop && mode != SendThenClose) {
                ssize_t n = recv(fd, buffer, sizeof buffer, 0);
                if (n == 0) break;
                if (n < 0) {
                    if (mode == Echo && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
                    break;
                }
                {
                    std::lock_guard<std::mutex> g(lock);
                    received.append(buffer, static_cast<size_t>(n));
                }
                if (mode == ReadThenClose) break;
                if (!SendAll(fd, std::string(buffer, static_cast<size_t>(n)))) break;
            }
            close(fd);
        }
    }
    std::string Received() {
        std::lock_guard<std::mutex> g(lock);
        return received;
    }
};

// One TLS connection served on a thread with a given certificate and key.
struct TlsPeer : PeerThread {
    enum Mode {
        Echo,                // sends back what it receives until the session ends
        SendThenCloseNotify, // sends `payload`, then a close_notify and closes
        SendThenCut,         // sends `payload`, then closes the socket without a close_notify
    };
    std::atomic<int> handshake{0};        // 1 completed, -1 failed
    std::atomic<bool> closeNotify{false}; // a close_notify came from the client
    std::string sni;                      // the name the client sent, "" for none
    SSL_CTX* context = nullptr;

    bool Start(const std::string& cert, const std::string& key, Mode mode, std::string payload = {}) {
        context = SSL_CTX_new(TLS_server_method());
        if (!context || SSL_CTX_use_certificate_chain_file(context, cert.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(context, key.c_str(), SSL_FILETYPE_PEM) != 1)
            return false;
        return Run([this, mode, payload] { Serve(mode, payload); });
    }
    void Serve(Mode mode, const std::string& payload) {
        int fd = AcceptOne(listenFd, stop);
        if (fd < 0) return;
        SetReceiveTimeout(fd, 1000);
        SSL* ssl = SSL_new(context);
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) != 1) {
            handshake = -1;
        } else {
            {
                std::lock_guard<std::mutex> g(lock);
                const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
                sni = name ? name : "";
            }
            handshake = 1;
            if (mode == Echo) {
                char buffer[16384];
                while (!stop) {
                    int n = SSL_read(ssl, buffer, sizeof buffer);
                    if (n <= 0) break;
                    if (SSL_write(ssl, buffer, n) <= 0) break;
                }
                closeNotify = (SSL_get_shutdown(ssl) & SSL_RECEIVED_SHUTDOWN) != 0;
                SSL_shutdown(ssl);
            } else {
                SSL_write(ssl, payload.data(), static_cast<int>(payload.size()));
                if (mode == SendThenCloseNotify) SSL_shutdown(ssl);
            }
        }
        SSL_free(ssl);
        close(fd);
        ERR_clear_error();
    }
    std::string Sni() {
        std::lock_guard<std::mutex> g(lock);
        return sni;
    }
    ~TlsPeer() {
        Finish(); // the thread uses the context
        if (context) SSL_CTX_free(context);
    }
};

// The system's DNS client pointed at a UDP socket of the test on 127.0.0.1,
// which counts the queries and answers them on request.
struct FakeResolver {
    int fd = -1;
    uint16_t port = 0;
    uint64_t clock = 0; // the DNS task's steps get times far enough apart

    bool Start() {
        fd = Listen(&port, SOCK_DGRAM);
        if (fd < 0 || StateMachineWorker_Initialize() != 0) return false;
        return Ormu_DNSClient_Initialize(0x7F000001, port) == 0;
    }
    ~FakeResolver() {
        Ormu_DNSClient_Dispose();
        StateMachineWorker_Dispose();
        if (fd >= 0) close(fd);
    }
    // Queries waiting at the resolver now (they are read and dropped).
    int Drain() {
        int count = 0;
        char buffer[2048];
        while (recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) >= 0)
            count++;
        return count;
    }
    // Answers the next query (within a few seconds) with one A record.
    bool Answer(uint32_t ipv4) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 3000) <= 0) return false;
        uint8_t m[2048];
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        ssize_t n = recvfrom(fd, m, sizeof m - 16, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n < 12) return false;
        m[2] = 0x81; // QR, RD
        m[3] = 0x80; // RA
        m[7] = 1;    // ANCOUNT
        const uint8_t answer[] = {0xC0,
                                  0x0C,
                                  0,
                                  1,
                                  0,
                                  1,
                                  0,
                                  0,
                                  0,
                                  60,
                                  0,
                                  4,
                                  uint8_t(ipv4 >> 24),
                                  uint8_t(ipv4 >> 16),
                                  uint8_t(ipv4 >> 8),
                                  uint8_t(ipv4)};
        memcpy(m + n, answer, sizeof answer);
        return sendto(fd, m, static_cast<size_t>(n) + sizeof answer, 0, reinterpret_cast<sockaddr*>(&from),
                      fromLength) > 0;
    }
    // Lets the DNS client read what has come (waits for its datagram first).
    void Deliver() {
        pollfd p{g_Ormu_DNSClient->socket, POLLIN, 0};
        poll(&p, 1, 3000);
        clock = std::max(clock, SystemMonotonicMS()) + ORMU_DNS_WORK_INTERVAL_MS;
        Ormu_DNSClient_Work(g_Ormu_DNSClient->task, clock);
    }
};

} // namespace transport_test
