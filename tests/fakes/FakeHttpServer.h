// A scriptable HTTP(S) server on 127.0.0.1 for client tests. It runs on the
// test's own thread: each FakeHttpServer::Step accepts, reads and sends
// whatever the sockets allow without blocking, so a test interleaves it with
// scheduler steps at a time it chooses. Each accepted connection plays the
// next script: sends, trickles (a few bytes per step), endless repeats,
// stalls, clean and abrupt closes; everything the client sent is recorded.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

struct FakeHttpAction {
    enum Kind {
        Send,     // all bytes, as fast as the socket takes them
        Trickle,  // `perStep` bytes per Step
        Endless,  // the bytes again and again, one copy per Step, until the client goes
        Stall,    // nothing more: the connection stays open and silent
        Close,    // a clean end (TLS: close_notify first)
        Truncate, // the TCP stream ends without a TLS close_notify (plain: as Close)
        Reset,    // the connection is reset (RST)
        WaitMore, // waits until `perStep` more request bytes have arrived
    };
    Kind kind = Send;
    std::string bytes;
    size_t perStep = 1;
};

struct FakeHttpScript {
    std::vector<FakeHttpAction> actions;
    bool waitForBody = true; // answer once the request head and its Content-Length bytes are in

    FakeHttpScript& Send(std::string b) { return Add({FakeHttpAction::Send, std::move(b), 0}); }
    FakeHttpScript& Trickle(std::string b, size_t perStep = 1) {
        return Add({FakeHttpAction::Trickle, std::move(b), perStep});
    }
    FakeHttpScript& Endless(std::string b) { return Add({FakeHttpAction::Endless, std::move(b), 0}); }
    FakeHttpScript& Stall() { return Add({FakeHttpAction::Stall, {}, 0}); }
    FakeHttpScript& Close() { return Add({FakeHttpAction::Close, {}, 0}); }
    FakeHttpScript& Truncate() { return Add({FakeHttpAction::Truncate, {}, 0}); }
    FakeHttpScript& Reset() { return Add({FakeHttpAction::Reset, {}, 0}); }
    FakeHttpScript& WaitMore(size_t n) { return Add({FakeHttpAction::WaitMore, {}, n}); }
    FakeHttpScript& Add(FakeHttpAction a) {
        actions.push_back(std::move(a));
        return *this;
    }
};

struct FakeHttpConnection {
    int fd = -1;
    SSL* ssl = nullptr;
    bool handshaken = false;
    bool clientClosed = false; // the client ended its side (or reset it)
    bool closed = false;       // we closed it
    FakeHttpScript script;
    size_t action = 0;    // next action
    size_t offset = 0;    // bytes of the current action already sent
    size_t waitMark = 0;  // request size a WaitMore action waits for
    std::string received; // everything the client sent
};

struct FakeHttpServer {
    int listenFd = -1;
    uint16_t port = 0;
    SSL_CTX* tls = nullptr;              // set when serving HTTPS
    std::vector<FakeHttpScript> scripts; // one per connection, in accept order
    std::vector<FakeHttpConnection> connections;
    size_t nextScript = 0;

    // Listens on 127.0.0.1 with a kernel-chosen port; with a certificate and
    // key (PEM files) it serves TLS. False when it cannot.
    bool Start(const std::string& certFile = {}, const std::string& keyFile = {});
    void Stop();
    ~FakeHttpServer() { Stop(); }

    FakeHttpScript& Script() { return scripts.emplace_back(); } // the next connection's script
    // One round of non-blocking work; true when something moved.
    bool Step();
    // The request bytes of connection i ("" when there is none).
    std::string Request(size_t i) const {
        return i < connections.size() ? connections[i].received : std::string();
    }
    // All server descriptors, for a poll between steps.
    std::vector<int> Descriptors() const;
};

// A response with a Content-Length (unless withLength is false) and the headers given.
std::string FakeHttp_Response(int status, const std::string& reason,
                              const std::vector<std::pair<std::string, std::string>>& headers,
                              const std::string& body, bool withLength = true);
// A chunked body: each chunk as "<hex>\r\n<data>\r\n", then "0\r\n\r\n".
std::string FakeHttp_Chunked(const std::vector<std::string>& chunks);
// The value of a header in a request or response text (first occurrence, name any case), or "".
std::string FakeHttp_Header(const std::string& message, const std::string& name);

// Steps the server, then `work` (the scheduler step of the client side), until
// done() holds (true) or about timeoutMs of real time have passed (false).
// Waits on the server's descriptors for up to 1 ms when nothing moved.
bool FakeHttp_Run(FakeHttpServer& server, const std::function<void()>& work,
                  const std::function<bool()>& done, int timeoutMs = 5000);
