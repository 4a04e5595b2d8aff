// FakeDnsServer: a scriptable DNS responder on 127.0.0.1 for the resolver's
// tests. It is a non-blocking UDP socket stepped by the test: WaitQuery takes
// the next query the client sent, and the test answers it with bytes made by
// the builders (any ID, flags, question, records), from this socket or from
// another port, or not at all. Its encoder is written apart from the client's.
#pragma once
#include <netinet/in.h>

#include <cstdint>
#include <string>
#include <vector>

struct FakeDnsQuery {
    std::vector<uint8_t> bytes; // the datagram as received
    uint16_t id = 0;
    uint16_t flags = 0;
    uint16_t qdcount = 0, ancount = 0, nscount = 0, arcount = 0;
    std::string name; // first question, dotted, as sent
    uint16_t qtype = 0;
    uint16_t qclass = 0;
    sockaddr_in from{};
};

struct FakeDnsRecord {
    std::string name;
    uint16_t type = 1;
    uint16_t rclass = 1;
    int32_t ttl = 0;
    std::vector<uint8_t> data;
};

struct FakeDnsServer {
    int fd = -1;
    uint16_t port = 0;
    std::vector<FakeDnsQuery> queries; // every query taken so far

    ~FakeDnsServer() { Stop(); }
    bool Start(uint16_t wantPort = 0); // 0: a free port
    void Stop();
    // Waits (poll, up to timeoutMs) for one query; false on time-out.
    bool WaitQuery(FakeDnsQuery* out, int timeoutMs = 2000);
    // True when no datagram waits right now.
    bool Quiet();
    bool Send(const sockaddr_in& to, const std::vector<uint8_t>& bytes);
    bool Reply(const FakeDnsQuery& q, const std::vector<uint8_t>& bytes) { return Send(q.from, bytes); }
};

// A reply to the query: its ID, flags (default QR RD RA, NOERROR), its question
// echoed (unless another name/type/class is given) and the answer records.
std::vector<uint8_t> FakeDns_Reply(const FakeDnsQuery& q, const std::vector<FakeDnsRecord>& answers,
                                   uint16_t flags = 0x8180);
// Any message: header fields, one question (none when qname is null), records.
std::vector<uint8_t> FakeDns_Message(uint16_t id, uint16_t flags, const char* qname, uint16_t qtype,
                                     uint16_t qclass, const std::vector<FakeDnsRecord>& answers);
FakeDnsRecord FakeDns_A(const std::string& name, uint32_t ipv4, int32_t ttl = 0);
FakeDnsRecord FakeDns_CNAME(const std::string& name, const std::string& target, int32_t ttl = 0);
std::vector<uint8_t> FakeDns_EncodeName(const std::string& name);
// Sends bytes to `to` from a fresh socket bound to 127.0.0.1:fromPort (0: any).
bool FakeDns_SendFrom(uint16_t fromPort, const sockaddr_in& to, const std::vector<uint8_t>& bytes);
// Waits (poll) until the descriptor is readable; false on time-out.
bool FakeDns_WaitReadable(int fd, int timeoutMs = 2000);
