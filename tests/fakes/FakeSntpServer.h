// FakeSntpServer: a scriptable SNTP responder on 127.0.0.1 for the time
// client's tests: a non-blocking UDP socket stepped by the test. WaitRequest
// takes the next 48-byte request; FakeSntp_Reply builds a server reply to it
// (transmit seconds given, every header field and the echoed originate
// changeable), sent from this socket, from another port, or not at all.
#pragma once
#include <netinet/in.h>

#include <cstdint>
#include <vector>

struct FakeSntpRequest {
    std::vector<uint8_t> bytes;
    sockaddr_in from{};
};

struct FakeSntpReplyFields {
    uint8_t leap = 0;
    uint8_t version = 3;
    uint8_t mode = 4;
    uint8_t stratum = 2;
    bool echoOriginate = true; // originate = the request's transmit field
    uint64_t originate = 0;    // used when echoOriginate is false
    uint32_t transmitSeconds = 0;
    uint32_t transmitFraction = 0;
    size_t length = 48;
};

struct FakeSntpServer {
    int fd = -1;
    uint16_t port = 0;
    ~FakeSntpServer() { Stop(); }
    bool Start(uint16_t wantPort = 0);
    void Stop();
    bool WaitRequest(FakeSntpRequest* out, int timeoutMs = 2000);
    bool Quiet();
    bool Send(const sockaddr_in& to, const std::vector<uint8_t>& bytes);
};

std::vector<uint8_t> FakeSntp_Reply(const FakeSntpRequest& request, const FakeSntpReplyFields& fields);
// Sends a 48-byte request to 127.0.0.1:port until a reply comes (true) or
// timeoutMs passes: the readiness check of a real server.
bool FakeSntp_WaitServer(uint16_t port, int timeoutMs);
