// Fuzz harness: answers to the resolver's pending queries, over its real
// socket. The harness is the resolver, on a loopback socket of its own; the
// client asks it for up to four names, and the input's datagrams come back as
// answers: raw, or with the ID of one of the queries that are out and that
// query's question in front (so that the checks of the answer section are
// reached), from the resolver's address or from another one. The client's
// task step reads them into its cache.
//
// Byte 0: how many names are asked (1..4). Then datagrams, each a flag byte
// (bit 0: the ID of query `next byte`, bit 1: its question in front, bit 2:
// sent from another socket, bit 3: time passes past the query time-out), a
// length byte and the bytes. Checked: the cache holds only names that were
// asked, an answered entry's time to live stays within its floor and cap,
// and the answers a lookup gives come only from the resolver's address.
#include "FuzzBytes.h"
#include "FuzzLoopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/NLog.h"
#include "core/StateMachineWorker.h"
#include "net/Ormu_DNSClient.h"

namespace {

const char* const kNames[] = {"cloud.test", "a.example.lan", "B.Example.Lan", "x.y.z.test"};

int g_Resolver = -1, g_Stranger = -1;
sockaddr_in g_Client{};

struct Query {
    uint16_t id;
    std::string question; // the question section as sent
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    NLog_SetGlobalLevel(NLOG_FTL);
    if (StateMachineWorker_Initialize() != 0) abort();
    g_Resolver = fuzzloopback::Bound();
    g_Stranger = fuzzloopback::Bound();
    if (Ormu_DNSClient_Initialize(INADDR_LOOPBACK, fuzzloopback::PortOf(g_Resolver)) != 0 || g_Ormu_DNSClient->socket < 0)
        abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 8192) return 0;
    FuzzBytes in{data, size};
    for (Ormu_DNSClient_Entry& e : g_Ormu_DNSClient->entries)
        if (e.host) Ormu_DNSClient_DisposeItem(&e);
    g_Ormu_DNSClient->nextWork = 0;
    uint64_t now = 100000;

    const int asked = 1 + in.byte() % 4;
    std::vector<Query> queries;
    for (int i = 0; i < asked; i++) {
        if (Ormu_DNSClient_ResolveAt(kNames[i], nullptr, now) != ORMU_DNS_PENDING) abort();
        uint8_t q[ORMU_DNS_QUERY_SIZE];
        ssize_t n = recv(g_Resolver, q, sizeof q, 0);
        if (n < 12) abort();
        queries.push_back({(uint16_t)(q[0] << 8 | q[1]), std::string((const char*)q + 12, (size_t)n - 12)});
    }
    // The client's socket has its port once its first query went out.
    g_Client = fuzzloopback::At(fuzzloopback::PortOf(g_Ormu_DNSClient->socket));

    bool fromResolver = false;
    while (!in.done()) {
        uint8_t flags = in.byte();
        const Query& query = queries[in.byte() % queries.size()];
        size_t n = in.byte() * 2u;
        std::string bytes;
        while (n-- > 0 && !in.done())
            bytes += (char)in.byte();
        if ((flags & 2) && bytes.size() >= 12) bytes.insert(12, query.question);
        if ((flags & 1) && bytes.size() >= 2) {
            bytes[0] = (char)(query.id >> 8);
            bytes[1] = (char)query.id;
        }
        int from = (flags & 4) ? g_Stranger : g_Resolver;
        fromResolver |= from == g_Resolver;
        if (sendto(from, bytes.data(), bytes.size(), 0, (sockaddr*)&g_Client, sizeof g_Client) < 0) abort();
        if (flags & 8) now += ORMU_DNS_QUERY_TIMEOUT_MS;
        now += ORMU_DNS_WORK_INTERVAL_MS;
        Ormu_DNSClient_Work(g_Ormu_DNSClient->task, now);
        // A re-query after a time-out goes to the resolver: take it, so the socket stays empty.
        uint8_t q[ORMU_DNS_QUERY_SIZE];
        while (recv(g_Resolver, q, sizeof q, MSG_DONTWAIT) > 0) {
        }
    }
    // Whatever is left unread is dropped with the step that reads it.
    for (int i = 0; i < 64; i++)
        Ormu_DNSClient_Work(g_Ormu_DNSClient->task, now += ORMU_DNS_WORK_INTERVAL_MS);

    for (const Ormu_DNSClient_Entry& e : g_Ormu_DNSClient->entries) {
        if (!e.host) continue;
        bool known = false;
        for (int i = 0; i < asked; i++)
            known |= strcmp(e.host, kNames[i]) == 0;
        if (!known) abort();
        if (e.state == ORMU_DNS_STATE_ANSWERED && (e.ttl < ORMU_DNS_TTL_MIN_S || e.ttl > ORMU_DNS_TTL_MAX_S))
            abort();
        if (e.state == ORMU_DNS_STATE_ANSWERED && !fromResolver) abort();
    }
    uint8_t q[ORMU_DNS_QUERY_SIZE];
    while (recv(g_Resolver, q, sizeof q, MSG_DONTWAIT) > 0) {
    }
    return 0;
}
