// DNS message encode and decode rates (a two-question mDNS query, a typical
// service response, reading it back, merging it into the browser's slots),
// and small GETs per second by the small HTTP client against a local nginx
// (127.0.0.1) over HTTP and HTTPS (a CA made at run time), the client's task
// stepped in a tight loop. The GET rows need nginx and the openssl program.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "core/StateMachineWorker.h"
#include "core/portability.h"
#include "net/DNSMessage.h"
#include "net/Mdns_Browser.h"
#include "net/wHTTPClient.h"

// The peer fixtures of the tests, built in here (they need no test framework).
#include "../tests/fakes/NginxPeer.cpp"
#include "../tests/fakes/TestCerts.cpp"
#include "../tests/fakes/TestPeer.cpp"

namespace {

// Hands back what DNS_Builder_Finish returns; the append results are not looked at one by one.
int BuildQuery(uint8_t* buffer, uint32_t size) {
    DNS_Builder b;
    DNS_Builder_BeginQuery(&b, buffer, size, 0);
    DNS_AppendQuestion(&b, "_shelly._tcp.local", DNS_TYPE_PTR, DNS_CLASS_IN, false);
    DNS_AppendQuestion(&b, "_http._tcp.local", DNS_TYPE_PTR, DNS_CLASS_IN, false);
    return DNS_Builder_Finish(&b);
}

// The records hang together by name: the PTR leads to the instance, its SRV to the host and port
// 80, and the A, AAAA and NSEC records belong to that host. The counts 4 and 2 passed below must
// match the lengths of txt and types. The return value serves callers as the message length.
int BuildResponse(uint8_t* buffer, uint32_t size) {
    static const char* const txt[] = {"gen=2", "id=shellyplus1-a8032ab1c2d4", "app=Plus1", "ver=1.0.0"};
    static const uint8_t a[4] = {192, 168, 33, 20};
    static const uint8_t aaaa[16] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    static const uint16_t types[] = {DNS_TYPE_A, DNS_TYPE_AAAA};
    const char* instance = "shellyplus1-a8032ab1c2d4._shelly._tcp.local";
    const char* host = "shellyplus1-a8032ab1c2d4.local";
    DNS_Builder b;
    DNS_Builder_BeginResponse(&b, buffer, size, 0);
    DNS_AppendPTR(&b, "_shelly._tcp.local", instance, 4500, false);
    DNS_AppendSRV(&b, instance, 0, 0, 80, host, 120, true);
    DNS_AppendTXT(&b, instance, txt, 4, 4500, true);
    DNS_AppendA(&b, host, a, 120, true);
    DNS_AppendAAAA(&b, host, aaaa, 120, true);
    DNS_AppendNSEC(&b, host, types, 2, 120, true);
    return DNS_Builder_Finish(&b);
}

void BM_DNS_BuildQuery(benchmark::State& state) {
    uint8_t buffer[MDNS_PACKET_MAX];
    for (auto _ : state)
        benchmark::DoNotOptimize(BuildQuery(buffer, sizeof buffer));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DNS_BuildQuery);

void BM_DNS_BuildResponse(benchmark::State& state) {
    uint8_t buffer[MDNS_PACKET_MAX];
    // Declared outside the loop so that the size of the last message can be reported after it.
    int n = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(n = BuildResponse(buffer, sizeof buffer));
    state.SetItemsProcessed(state.iterations());
    state.counters["bytes"] = n;
}
BENCHMARK(BM_DNS_BuildResponse);

void BM_DNS_ReadResponse(benchmark::State& state) {
    uint8_t buffer[MDNS_PACKET_MAX];
    // Built once before the loop, so only the reading is timed.
    int n = BuildResponse(buffer, sizeof buffer);
    DNS_Record record;
    for (auto _ : state) {
        DNS_Reader r;
        // Reading uses the reader up, so each iteration starts again at the head of the message.
        DNS_Query_Begin(&r, buffer, (uint32_t)n);
        int records = 0;
        // Any result other than 1 ends the count, be it the end of the message or an error.
        while (DNS_Reader_NextRecord(&r, &record) == 1)
            records++;
        benchmark::DoNotOptimize(records);
    }
    // An item is a whole message, not a record.
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DNS_ReadResponse);

void BM_Mdns_HandleResponse(benchmark::State& state) {
    uint8_t buffer[MDNS_PACKET_MAX];
    int n = BuildResponse(buffer, sizeof buffer);
    static Mdns_Browser browser;
    Mdns_Browser_Init(&browser);
    Mdns_Browser_Query(&browser, "_shelly._tcp.local"); // not open: only remembers the type
    // The same bytes come in each time with no Init in between, so only the first iteration meets
    // an empty browser; the rest measure a merge into slots already filled.
    for (auto _ : state)
        benchmark::DoNotOptimize(Mdns_Browser_HandleResponse(&browser, buffer, (uint32_t)n));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Mdns_HandleResponse);

// ready turns true only after every set-up step has passed; until then error tells which one
// failed. An empty dir means there is no folder to delete.
struct Peer {
    bool ready = false;
    std::string error;
    std::string dir;
    TestCerts certs;
    NginxPeer nginx;
};

// Declared ahead because Nginx registers it with atexit, while its body calls Nginx.
void StopPeer();

Peer& Nginx() {
    static Peer p;
    static bool tried = false;
    if (tried) return p;
    // Set before the work starts, so a failed set-up is not tried again for the second GET row and
    // StopPeer gets the existing Peer back.
    tried = true;
    char base[] = "/tmp/ormu-bench-mdns-http.XXXXXX";
    if (!mkdtemp(base)) {
        p.error = "mkdtemp failed";
        return p;
    }
    p.dir = base;
    // Registered once the folder exists, so it is removed even if a later step fails. As p was
    // constructed before this call, it is destroyed only after StopPeer has run.
    atexit(StopPeer);
    if (!TestCerts_Make(p.dir, &p.certs)) {
        p.error = "openssl could not make the certificates: " + p.certs.log;
        return p;
    }
    if (!NginxPeer_Start(&p.nginx, p.dir, p.certs.serverCert, p.certs.serverKey)) {
        p.error = p.nginx.error;
        return p;
    }
    TestPeer_WriteFile(p.nginx.www + "/small.json",
                       "{\"bookings\":[{\"room\":\"A1\",\"from\":1,\"to\":2}]}\n");
    StateMachineWorker_Initialize();
    p.ready = true;
    return p;
}

// Stops the server before deleting the folder it serves from.
void StopPeer() {
    Peer& p = Nginx();
    NginxPeer_Stop(&p.nginx);
    if (!p.dir.empty()) TestPeer_Run("rm -rf '" + p.dir + "'");
}

// A negative status means the request is still running; the GET loop waits on that.
struct Outcome {
    int status = -1;
    int code = 0;
};

int OnEvent(wHTTPClient* client, int status, void* user) {
    auto* o = static_cast<Outcome*>(user);
    // Lower statuses are progress and leave the outcome untouched, so the wait goes on.
    if (status >= wHTTPClient_STATUS_RESPONSE) {
        o->status = status;
        o->code = client->statusCode;
    }
    return 0;
}

// One small GET after another on one client (a new connection each, as the client always closes).
void BM_wHTTPClient_SmallGet(benchmark::State& state) {
    Peer& p = Nginx();
    if (!p.ready) {
        state.SkipWithError(p.error.c_str());
        return;
    }
    bool tls = state.range(0) != 0;
    wHTTPClient* client = nullptr;
    std::string host = tls ? "https://localhost" : "127.0.0.1";
    if (wHTTPClient_Initialize(host.c_str(), tls ? p.nginx.httpsPort : p.nginx.httpPort, &client) != 0) {
        state.SkipWithError("client set-up failed");
        return;
    }
    wHTTPClient_SetCABundle(client, p.certs.caCert.c_str());
    // Kept apart because the task is stepped once more after the client has been disposed of.
    StateMachineTask* task = client->task;
    uint64_t steps = 0;
    for (auto _ : state) {
        // A fresh outcome for each GET puts status back to -1. The client holds its address, and
        // the loop below does not leave its scope before a final status has come.
        Outcome o;
        wHTTPClient_GET(client, "/small.json", OnEvent, 10, &o);
        while (o.status < 0) {
            wHTTPClient_Work(task, SystemMonotonicMS());
            steps++;
        }
        // Statuses above RESPONSE also end the wait, but count as failures here.
        if (o.status != wHTTPClient_STATUS_RESPONSE || o.code != 200) {
            state.SkipWithError("a GET failed");
            // Leaves only the loop, so the client is still disposed of below.
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    // For example, 1200 steps over 100 GETs give 12.
    state.counters["steps_per_get"] = benchmark::Counter((double)steps / (double)state.iterations());
    wHTTPClient_Dispose(client);
    wHTTPClient_Work(task, SystemMonotonicMS());
}
// Real time, since nginx works in processes of its own whose CPU time would not show up in this
// one's.
BENCHMARK(BM_wHTTPClient_SmallGet)->ArgName("tls")->Arg(0)->Arg(1)->UseRealTime();

} // namespace
