// DNS client: full query/answer round trips per second against a local
// dnsmasq (its cache off, so every query is answered afresh), driven through
// Resolve and the client's task step, and cache hits per second for contrast.
// As root the benchmark moves itself into a private network namespace first,
// so nothing it sends can leave the machine; otherwise it uses loopback.
#include "net/Ormu_DNSClient.h"

#include "core/NLog.h"
#include "core/StateMachineWorker.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "../tests/fakes/TestPeer.cpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

void PrivateNetwork() {
    static bool done = false;
    if (done) return;
    done = true;
    const char* ns = getenv("ORMU_NETNS");
    if ((ns && !strcmp(ns, "1")) || getuid() != 0) return;
    if (unshare(CLONE_NEWNET) == 0 && system("ip link set lo up") == 0) setenv("ORMU_NETNS", "1", 1);
}

uint16_t FreeUdpPort() {
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, (sockaddr*)&a, sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, (sockaddr*)&a, &len);
    close(s);
    return ntohs(a.sin_port);
}

std::string ReadFile(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

struct Dnsmasq {
    pid_t pid = -1;
    uint16_t port = 0;
    std::string dir;

    bool Start() {
        std::string found = TestPeer_FindProgram("dnsmasq");
        if (found.empty()) return false;
        const char* program = found.c_str();
        char tmpl[] = "/tmp/bench_dns.XXXXXX";
        if (!mkdtemp(tmpl)) return false;
        dir = tmpl;
        port = FreeUdpPort();
        std::ofstream(dir + "/dnsmasq.conf")
            << "port=" << port
            << "\nlisten-address=127.0.0.1\nbind-interfaces\nno-resolv\nno-hosts\n"
               "no-poll\nno-negcache\ncache-size=0\nuser=root\n"
               "host-record=bench.test,127.0.0.9\nlocal=/test/\nlocal-ttl=0\n"
               "log-facility=-\n";
        std::string conf = "--conf-file=" + dir + "/dnsmasq.conf";
        std::string log = dir + "/dnsmasq.log";
        pid = fork();
        if (pid == 0) {
            int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, 1);
            dup2(out, 2);
            execl(program, program, "--keep-in-foreground", conf.c_str(), "--pid-file", (char*)nullptr);
            _exit(127);
        }
        for (int i = 0; i < 300; i++) {
            if (ReadFile(log).find("started") != std::string::npos) return true;
            usleep(10000);
        }
        return false;
    }
    void Stop() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        pid = -1;
        if (!dir.empty()) {
            unlink((dir + "/dnsmasq.conf").c_str());
            unlink((dir + "/dnsmasq.log").c_str());
            rmdir(dir.c_str());
        }
    }
};

// One full resolution per iteration: the entry is expired by injected time
// (TTL 0 counts as 10 s), so each Resolve sends a query; the answer is read by
// the task step once the socket has it.
void BM_DnsResolveRoundTrip(benchmark::State& state) {
    PrivateNetwork();
    NLog_SetGlobalLevel(NLOG_WRN);
    Dnsmasq server;
    if (!server.Start()) {
        state.SkipWithError("dnsmasq could not be started");
        server.Stop();
        return;
    }
    StateMachineWorker_Initialize();
    Ormu_DNSClient_Initialize(0x7F000001, server.port);
    uint64_t now = 1000000;
    uint32_t address = 0;
    int64_t failures = 0;
    for (auto _ : state) {
        now += 20000;
        int r = Ormu_DNSClient_ResolveAt("bench.test", &address, now);
        pollfd p{g_Ormu_DNSClient->socket, POLLIN, 0};
        if (r != ORMU_DNS_PENDING || poll(&p, 1, 1000) != 1) {
            failures++;
            continue;
        }
        now += ORMU_DNS_WORK_INTERVAL_MS;
        Ormu_DNSClient_Work(g_Ormu_DNSClient->task, now);
        if (Ormu_DNSClient_ResolveAt("bench.test", &address, now) != ORMU_DNS_ADDRESS ||
            address != 0x7F000009)
            failures++;
    }
    state.counters["failures"] = (double)failures;
    state.SetItemsProcessed(state.iterations());
    Ormu_DNSClient_Dispose();
    StateMachineWorker_Dispose();
    server.Stop();
}
BENCHMARK(BM_DnsResolveRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Lookups answered from the cache: a scan of the 16 entries, no system call.
void BM_DnsResolveCacheHit(benchmark::State& state) {
    NLog_SetGlobalLevel(NLOG_WRN);
    StateMachineWorker_Initialize();
    Ormu_DNSClient_Initialize(0x7F000001, 53);
    // Fill every entry by hand: the cache path is measured, not the network.
    char name[32];
    for (int i = 0; i < ORMU_DNS_ENTRIES; i++) {
        Ormu_DNSClient_Entry* e = nullptr;
        snprintf(name, sizeof name, "host%02d.bench.test", i);
        Ormu_DNSClient_NewItem(name, 0, &e);
        e->state = ORMU_DNS_STATE_ANSWERED;
        e->ttl = 3600;
        e->address = 0x0A000000u + (uint32_t)i;
    }
    uint32_t address = 0;
    for (auto _ : state) {
        int r = Ormu_DNSClient_ResolveAt("host15.bench.test", &address, 1000);
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations());
    Ormu_DNSClient_Dispose();
    StateMachineWorker_Dispose();
}
BENCHMARK(BM_DnsResolveCacheHit);

} // namespace
