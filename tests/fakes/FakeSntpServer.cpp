// FakeSntpServer: the scriptable loopback SNTP responder of the time client's tests.
#include "FakeSntpServer.h"
#include "TestPeer.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

// A failed bind leaves fd negative, which Stop skips. Call Stop before starting again, since fd is
// overwritten here without closing the old socket.
bool FakeSntpServer::Start(uint16_t wantPort) {
    fd = TestPeer_BindUdp(wantPort, &port);
    return fd >= 0;
}

void FakeSntpServer::Stop() {
    if (fd >= 0) close(fd);
    // Lets Stop run twice: the destructor calls it again after a test's own Stop, when the old
    // number may belong to another descriptor.
    fd = -1;
}

static bool Readable(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, timeoutMs) == 1 && (p.revents & POLLIN);
}

bool FakeSntpServer::Quiet() {
    // A zero timeout asks only about this moment, and the datagram stays queued for WaitRequest.
    return !Readable(fd, 0);
}

bool FakeSntpServer::WaitRequest(FakeSntpRequest* out, int timeoutMs) {
    if (!Readable(fd, timeoutMs)) return false;
    uint8_t buf[512];
    FakeSntpRequest r;
    socklen_t len = sizeof r.from;
    ssize_t n = recvfrom(fd, buf, sizeof buf, 0, (sockaddr*)&r.from, &len);
    if (n < 0) return false;
    r.bytes.assign(buf, buf + n);
    if (out) *out = r;
    return true;
}

bool FakeSntpServer::Send(const sockaddr_in& to, const std::vector<uint8_t>& bytes) {
    return sendto(fd, bytes.data(), bytes.size(), 0, (const sockaddr*)&to, sizeof to) ==
           (ssize_t)bytes.size();
}

static void Put32(uint8_t* p, uint32_t v) {
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}

std::vector<uint8_t> FakeSntp_Reply(const FakeSntpRequest& request, const FakeSntpReplyFields& f) {
    std::vector<uint8_t> m(48, 0);
    // With the defaults this is 0 << 6 | 3 << 3 | 4 = 0x1C.
    m[0] = (uint8_t)(f.leap << 6 | (f.version & 7) << 3 | (f.mode & 7));
    m[1] = f.stratum;
    m[2] = 6;                             // poll
    m[3] = 0xEC;                          // precision
    Put32(&m[12], 0x7F7F0101);            // reference id
    Put32(&m[16], f.transmitSeconds - 1); // reference time
    if (f.echoOriginate && request.bytes.size() >= 48) {
        // Bytes 40 to 47 are the request's transmit time, copied raw so no byte order is involved.
        // A request shorter than 48 bytes gets f.originate even when an echo is asked for.
        memcpy(&m[24], &request.bytes[40], 8);
    } else {
        Put32(&m[24], (uint32_t)(f.originate >> 32));
        Put32(&m[28], (uint32_t)f.originate);
    }
    Put32(&m[32], f.transmitSeconds); // receive time
    Put32(&m[40], f.transmitSeconds);
    Put32(&m[44], f.transmitFraction);
    // Resized last because the writes above need all 48 bytes: length 47 cuts the fraction's last
    // byte, 60 appends twelve zeros.
    m.resize(f.length, 0);
    return m;
}

bool FakeSntp_WaitServer(uint16_t port, int timeoutMs) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        int s = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // 0x1B is 00 011 011 in binary: leap 0, version 3, mode 3 (client).
        uint8_t req[48] = {0x1B};
        req[47] = 1;
        bool ok = false;
        if (connect(s, (sockaddr*)&a, sizeof a) == 0 && send(s, req, sizeof req, 0) == 48) {
            uint8_t reply[64];
            // A refused port reports at once on a connected socket; else wait a little.
            ok = Readable(s, 20) && recv(s, reply, sizeof reply, 0) >= 48;
        }
        close(s);
        if (ok) return true;
        // With no descriptors to watch, poll is just a 5 ms pause between tries.
        pollfd none{-1, 0, 0};
        poll(&none, 0, 5);
    }
    return false;
}
