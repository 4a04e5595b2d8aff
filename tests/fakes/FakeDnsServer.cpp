// FakeDnsServer: the scriptable loopback DNS responder of the resolver tests.
#include "FakeDnsServer.h"
#include "TestPeer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace {
// High byte first, as DNS wants: 0x8180 goes out as 81 80.
void Put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back((uint8_t)(v >> 8));
    out.push_back((uint8_t)v);
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
    Put16(out, (uint16_t)(v >> 16));
    Put16(out, (uint16_t)v);
}
// The caller must make sure that at + 1 lies inside b.
uint16_t Get16(const std::vector<uint8_t>& b, size_t at) {
    return (uint16_t)(b[at] << 8 | b[at + 1]);
}
} // namespace

bool FakeDnsServer::Start(uint16_t wantPort) {
    fd = TestPeer_BindUdp(wantPort, &port);
    return fd >= 0;
}

void FakeDnsServer::Stop() {
    if (fd >= 0) close(fd);
    // Makes a second Stop, such as the destructor's after an explicit one, do nothing.
    fd = -1;
}

bool FakeDns_WaitReadable(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    // A time-out, a poll error and an event without POLLIN all count as not readable.
    return poll(&p, 1, timeoutMs) == 1 && (p.revents & POLLIN);
}

bool FakeDnsServer::Quiet() {
    return !FakeDns_WaitReadable(fd, 0);
}

bool FakeDnsServer::WaitQuery(FakeDnsQuery* out, int timeoutMs) {
    if (!FakeDns_WaitReadable(fd, timeoutMs)) return false;
    uint8_t buf[4096];
    FakeDnsQuery q;
    socklen_t len = sizeof q.from;
    ssize_t n = recvfrom(fd, buf, sizeof buf, 0, (sockaddr*)&q.from, &len);
    if (n < 0) return false;
    q.bytes.assign(buf, buf + n);
    // A datagram shorter than the 12-byte header is still recorded and returned as a query, with
    // its bytes and sender set and the parsed fields left at zero.
    if (n >= 12) {
        q.id = Get16(q.bytes, 0);
        q.flags = Get16(q.bytes, 2);
        q.qdcount = Get16(q.bytes, 4);
        q.ancount = Get16(q.bytes, 6);
        q.nscount = Get16(q.bytes, 8);
        q.arcount = Get16(q.bytes, 10);
        size_t at = 12;
        // Walks length-prefixed labels: 01 61 02 62 63 00 becomes "a.bc". A length byte of 64 or
        // more is not a plain label and ends the walk, as does a label running past the datagram.
        while (at < q.bytes.size() && q.bytes[at] != 0 && q.bytes[at] < 64) {
            size_t l = q.bytes[at];
            if (at + 1 + l > q.bytes.size()) break;
            if (!q.name.empty()) q.name += '.';
            q.name.append((const char*)&q.bytes[at + 1], l);
            at += 1 + l;
        }
        // After a whole name, at rests on its zero byte, so the type starts one byte on and the
        // class three. The five bytes needed are that zero and the two 16-bit fields.
        if (at + 5 <= q.bytes.size()) {
            q.qtype = Get16(q.bytes, at + 1);
            q.qclass = Get16(q.bytes, at + 3);
        }
    }
    queries.push_back(q);
    if (out) *out = q;
    return true;
}

bool FakeDnsServer::Send(const sockaddr_in& to, const std::vector<uint8_t>& bytes) {
    return sendto(fd, bytes.data(), bytes.size(), 0, (const sockaddr*)&to, sizeof to) ==
           (ssize_t)bytes.size();
}

// Turns "a.bc" into 01 61 02 62 63 00. An empty name gives just the root's zero byte, and one
// trailing dot changes nothing, because the loop ends once start reaches the size.
std::vector<uint8_t> FakeDns_EncodeName(const std::string& name) {
    std::vector<uint8_t> out;
    size_t start = 0;
    while (start < name.size()) {
        size_t dot = name.find('.', start);
        if (dot == std::string::npos) dot = name.size();
        out.push_back((uint8_t)(dot - start));
        out.insert(out.end(), name.begin() + (long)start, name.begin() + (long)dot);
        start = dot + 1;
    }
    out.push_back(0);
    return out;
}

std::vector<uint8_t> FakeDns_Message(uint16_t id, uint16_t flags, const char* qname, uint16_t qtype,
                                     uint16_t qclass, const std::vector<FakeDnsRecord>& answers) {
    std::vector<uint8_t> m;
    Put16(m, id);
    Put16(m, flags);
    // The four counts follow in header order: questions, answers, authority, additional. The last
    // two are zero because this builder writes no such records.
    Put16(m, qname ? 1 : 0);
    Put16(m, (uint16_t)answers.size());
    Put16(m, 0);
    Put16(m, 0);
    if (qname) {
        auto n = FakeDns_EncodeName(qname);
        m.insert(m.end(), n.begin(), n.end());
        Put16(m, qtype);
        Put16(m, qclass);
    }
    for (const auto& r : answers) {
        auto n = FakeDns_EncodeName(r.name);
        m.insert(m.end(), n.begin(), n.end());
        Put16(m, r.type);
        Put16(m, r.rclass);
        // The cast keeps the bit pattern, so a negative TTL can be sent: -1 goes out as FF FF FF
        // FF.
        Put32(m, (uint32_t)r.ttl);
        Put16(m, (uint16_t)r.data.size());
        m.insert(m.end(), r.data.begin(), r.data.end());
    }
    return m;
}

std::vector<uint8_t> FakeDns_Reply(const FakeDnsQuery& q, const std::vector<FakeDnsRecord>& answers,
                                   uint16_t flags) {
    // c_str() is not null even for an empty name, so a reply carries one question in every case;
    // an empty name is echoed as the root.
    return FakeDns_Message(q.id, flags, q.name.c_str(), q.qtype, q.qclass, answers);
}

FakeDnsRecord FakeDns_A(const std::string& name, uint32_t ipv4, int32_t ttl) {
    FakeDnsRecord r{name, 1, 1, ttl, {}};
    // The address is a plain number, not in network order: 0x7F000001 gives 7F 00 00 01, which is
    // 127.0.0.1.
    r.data = {(uint8_t)(ipv4 >> 24), (uint8_t)(ipv4 >> 16), (uint8_t)(ipv4 >> 8), (uint8_t)ipv4};
    return r;
}

FakeDnsRecord FakeDns_CNAME(const std::string& name, const std::string& target, int32_t ttl) {
    // The target is written out in full, without compression, so the record data does not depend
    // on its place in the message.
    return FakeDnsRecord{name, 5, 1, ttl, FakeDns_EncodeName(target)};
}

bool FakeDns_SendFrom(uint16_t fromPort, const sockaddr_in& to, const std::vector<uint8_t>& bytes) {
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0) return false;
    int one = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(fromPort);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Nothing is sent unless the bind worked, since the datagram would then leave from some other
    // port. Both outcomes go on to the close below.
    bool ok =
        bind(s, (sockaddr*)&a, sizeof a) == 0 &&
        sendto(s, bytes.data(), bytes.size(), 0, (const sockaddr*)&to, sizeof to) == (ssize_t)bytes.size();
    close(s);
    return ok;
}
