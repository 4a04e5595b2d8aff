// The scriptable HTTP(S) test server: non-blocking, stepped by the test on
// its own thread, TLS through OpenSSL's server side with the test CA's
// certificates.
#include "FakeHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

// Gives the offset just past the blank line, or 0 while the head is incomplete. A complete head is
// at least 4 bytes long, so 0 is unambiguous.
size_t HeadEnd(const std::string& s) {
    size_t p = s.find("\r\n\r\n");
    return p == std::string::npos ? 0 : p + 4;
}

bool RequestReady(const FakeHttpConnection& c) {
    size_t end = HeadEnd(c.received);
    if (!end) return false;
    if (!c.script.waitForBody) return true;
    // The body is counted from the end of the head: with a 50-byte head and Content-Length 10 the
    // request is ready at 60 bytes. Without the header the need is 0, so a chunked request counts
    // as ready once its head is in.
    std::string length = FakeHttp_Header(c.received.substr(0, end), "Content-Length");
    size_t need = length.empty() ? 0 : std::stoul(length);
    return c.received.size() >= end + need;
}

// Sole place that releases a connection's TLS object and descriptor; the struct has no destructor.
// SSL_shutdown has to run while the socket is still open, because it sends the close_notify.
// SSL_free leaves a descriptor given by SSL_set_fd open, hence the separate close. Repeated calls
// return at once.
void CloseConnection(FakeHttpConnection& c, bool cleanTls, bool reset = false) {
    if (c.closed) return;
    if (c.ssl) {
        if (cleanTls && c.handshaken) SSL_shutdown(c.ssl);
        SSL_free(c.ssl);
        c.ssl = nullptr;
    }
    if (reset) {
        // Lingering switched on with a time of zero makes close() send a reset instead of an
        // orderly end.
        linger l{1, 0};
        setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    close(c.fd);
    c.fd = -1;
    c.closed = true;
}

// Bytes written (0 when the socket takes nothing now), -1 when the client is gone.
long WriteSome(FakeHttpConnection& c, const char* data, size_t n) {
    // An empty Send action gets this far, and SSL_write must not be called with zero bytes.
    if (n == 0) return 0;
    if (c.ssl) {
        int r = SSL_write(c.ssl, data, static_cast<int>(n));
        if (r > 0) return r;
        int e = SSL_get_error(c.ssl, r);
        if (e == SSL_ERROR_WANT_WRITE || e == SSL_ERROR_WANT_READ) return 0;
        // OpenSSL's error queue belongs to the thread, not the connection. An entry left behind
        // could make SSL_get_error misjudge the next call on another connection.
        ERR_clear_error();
        return -1;
    }
    // Without MSG_NOSIGNAL, writing to a client that has gone would raise SIGPIPE and could end
    // the test process.
    ssize_t r = send(c.fd, data, n, MSG_NOSIGNAL);
    if (r >= 0) return r;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    return -1;
}

// Reads until the socket has no more for now. The result only tells whether bytes came in; the end
// of the client's side is reported through clientClosed.
bool ReadSome(FakeHttpConnection& c) {
    bool moved = false;
    char buffer[16384];
    for (;;) {
        if (c.ssl) {
            int r = SSL_read(c.ssl, buffer, sizeof buffer);
            if (r > 0) {
                c.received.append(buffer, r);
                moved = true;
                continue;
            }
            int e = SSL_get_error(c.ssl, r);
            if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) {
                c.clientClosed = true;
                ERR_clear_error();
            }
            return moved;
        }
        ssize_t r = recv(c.fd, buffer, sizeof buffer, 0);
        if (r > 0) {
            c.received.append(buffer, r);
            moved = true;
            continue;
        }
        // Zero is an orderly end by the client. errno is consulted only after a failure, where
        // EAGAIN just means that nothing is waiting.
        if (r == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) c.clientClosed = true;
        return moved;
    }
}

// Plays the script as far as it goes on this step.
bool Act(FakeHttpConnection& c) {
    bool moved = false;
    // Running out of actions does not close anything: the connection then stays open and silent,
    // as with Stall.
    while (!c.closed && c.action < c.script.actions.size()) {
        FakeHttpAction& a = c.script.actions[c.action];
        switch (a.kind) {
        case FakeHttpAction::Send:
        case FakeHttpAction::Trickle:
        case FakeHttpAction::Endless: {
            size_t want = a.bytes.size() - c.offset;
            // With 10 bytes and perStep 4, a socket that takes everything gets 4, 4 and 2 bytes
            // over three steps. offset carries the position between them.
            if (a.kind == FakeHttpAction::Trickle) want = std::min(want, a.perStep);
            long n = WriteSome(c, a.bytes.data() + c.offset, want);
            if (n < 0) {
                // Step closes the connection after Act returns, so it is only marked here.
                c.clientClosed = true;
                return moved;
            }
            if (n > 0) moved = true;
            c.offset += static_cast<size_t>(n);
            if (c.offset == a.bytes.size()) {
                c.offset = 0;
                if (a.kind != FakeHttpAction::Endless) c.action++;
            }
            // Only a Send that has just finished lets the next action run in the same step. A
            // partly sent one, an empty one, a Trickle or an Endless waits for the next Step,
            // which keeps Endless from looping here forever.
            if (a.kind != FakeHttpAction::Send || c.offset != 0 || n == 0) return moved;
            break;
        }
        case FakeHttpAction::Stall:
            return moved;
        case FakeHttpAction::Close:
            CloseConnection(c, true);
            return true;
        case FakeHttpAction::Truncate:
            CloseConnection(c, false);
            return true;
        case FakeHttpAction::Reset:
            CloseConnection(c, false, true);
            return true;
        case FakeHttpAction::WaitMore:
            // The mark is fixed when the action is first reached and 0 means not yet set. With 120
            // bytes received and perStep 30 it becomes 150 and stays there over later steps; bytes
            // that came before do not count towards the 30.
            if (!c.waitMark) c.waitMark = c.received.size() + a.perStep;
            if (c.received.size() < c.waitMark) return moved;
            c.waitMark = 0;
            c.action++;
            break;
        }
    }
    return moved;
}

} // namespace

bool FakeHttpServer::Start(const std::string& certFile, const std::string& keyFile) {
    listenFd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (listenFd < 0) return false;
    int one = 1;
    setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listenFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listenFd, 16) != 0) {
        // Stop also releases a half-finished start, so a failed Start leaves no descriptor or TLS
        // context behind.
        Stop();
        return false;
    }
    // The bind used port 0, so the port the kernel chose has to be read back.
    socklen_t len = sizeof a;
    getsockname(listenFd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    if (!certFile.empty()) {
        tls = SSL_CTX_new(TLS_server_method());
        if (!tls || SSL_CTX_use_certificate_chain_file(tls, certFile.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(tls, keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
            Stop();
            return false;
        }
        // Partial writes let SSL_write report progress that offset can follow. The moving-buffer
        // mode is needed because a retry may pass another address: connections can relocate its
        // elements when it grows, and short strings move with them.
        SSL_CTX_set_mode(tls, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    }
    return true;
}

// Can be run again, since what it frees is also cleared. scripts and nextScript are kept, so after
// another Start the connections go on with the next unused script.
void FakeHttpServer::Stop() {
    for (auto& c : connections)
        CloseConnection(c, false);
    connections.clear();
    if (listenFd >= 0) close(listenFd);
    listenFd = -1;
    if (tls) SSL_CTX_free(tls);
    tls = nullptr;
}

bool FakeHttpServer::Step() {
    bool moved = false;
    // Takes every connection waiting now. The listener is non-blocking, so an empty queue makes
    // accept4 fail and ends the loop.
    for (;;) {
        int fd = accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK);
        if (fd < 0) break;
        FakeHttpConnection c;
        c.fd = fd;
        // The script is copied at accept time, so later changes to scripts do not reach a
        // connection already open. A connection beyond the last script gets a 500 and is closed,
        // which shows up in the test instead of hanging it.
        if (nextScript < scripts.size())
            c.script = scripts[nextScript++];
        else
            c.script.Send(FakeHttp_Response(500, "Internal Server Error", {}, "no script\n")).Close();
        if (tls) {
            c.ssl = SSL_new(tls);
            SSL_set_fd(c.ssl, fd);
            SSL_set_accept_state(c.ssl);
        }
        connections.push_back(std::move(c));
        moved = true;
    }
    for (auto& c : connections) {
        if (c.closed) continue;
        // A handshake usually needs several steps, as the client has to answer in between. No
        // request is read until it is done; on the step that completes it, reading starts right
        // away.
        if (c.ssl && !c.handshaken) {
            int r = SSL_do_handshake(c.ssl);
            if (r == 1) {
                c.handshaken = true;
                moved = true;
            } else {
                int e = SSL_get_error(c.ssl, r);
                if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) {
                    ERR_clear_error();
                    c.clientClosed = true;
                    CloseConnection(c, false);
                }
                continue;
            }
        }
        if (ReadSome(c)) moved = true;
        // Runs before the clientClosed check, so a client that sends its request and then ends its
        // side still gets one round of the script.
        if (RequestReady(c) && Act(c)) moved = true;
        if (c.clientClosed) CloseConnection(c, false);
    }
    return moved;
}

std::vector<int> FakeHttpServer::Descriptors() const {
    std::vector<int> fds;
    if (listenFd >= 0) fds.push_back(listenFd);
    for (const auto& c : connections)
        if (!c.closed) fds.push_back(c.fd);
    return fds;
}

std::string FakeHttp_Response(int status, const std::string& reason,
                              const std::vector<std::pair<std::string, std::string>>& headers,
                              const std::string& body, bool withLength) {
    std::string s = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
    for (const auto& [name, value] : headers)
        s += name + ": " + value + "\r\n";
    // Leave the length out for a chunked body or one that ends with the connection.
    if (withLength) s += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return s + "\r\n" + body;
}

std::string FakeHttp_Chunked(const std::vector<std::string>& chunks) {
    std::string s;
    char size[32];
    for (const auto& c : chunks) {
        // Sizes are in hex: a 26-byte chunk starts with "1a". An empty chunk would come out as "0"
        // and a blank line, which ends the body early.
        snprintf(size, sizeof size, "%zx\r\n", c.size());
        s += size + c + "\r\n";
    }
    return s + "0\r\n\r\n";
}

std::string FakeHttp_Header(const std::string& message, const std::string& name) {
    size_t end = message.find("\r\n\r\n");
    size_t pos = message.find("\r\n");
    // Starting at the first line end skips the request or status line. The last header's line end
    // is where the blank line is found, so pos reaches end there and the body is not searched.
    while (pos != std::string::npos && pos < end) {
        size_t start = pos + 2;
        size_t eol = message.find("\r\n", start);
        if (eol == std::string::npos) break;
        std::string line = message.substr(start, eol - start);
        size_t colon = line.find(':');
        // The colon has to sit right after a name of the same length, so "Host" does not match
        // "Hostname".
        if (colon == name.size() && strncasecmp(line.c_str(), name.c_str(), colon) == 0) {
            size_t v = line.find_first_not_of(" \t", colon + 1);
            return v == std::string::npos ? std::string() : line.substr(v);
        }
        pos = eol;
    }
    return {};
}

bool FakeHttp_Run(FakeHttpServer& server, const std::function<void()>& work,
                  const std::function<bool()>& done, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int idle = 0;
    for (;;) {
        bool moved = server.Step();
        work();
        // Checked before the deadline, so work finished in the last round still counts as success.
        if (done()) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        if (moved) {
            idle = 0;
            continue;
        }
        // The client may be the one with work left: spin a little before waiting.
        if (++idle < 64) continue;
        std::vector<pollfd> fds;
        for (int fd : server.Descriptors())
            fds.push_back({fd, POLLIN, 0});
        // Only incoming data wakes this early. A server waiting for room to send, or a client with
        // work of its own, goes on after the 1 ms time-out.
        poll(fds.data(), fds.size(), 1);
    }
}
