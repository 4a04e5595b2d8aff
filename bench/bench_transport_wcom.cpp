// wCom transport and segmented transfer throughput. Two stacks joined in
// memory on an injected monotonic clock:
//  - BM_RequestResponseConfirm: a Request, its Response and the automatic
//    ConfirmResponse through two transports (three messages per iteration;
//    the per-message cost is the "per_msg" counter);
//  - BM_Segmented64KiB: a 65536-byte message from one device to another over
//    the network header layer on a 500-byte link with no loss (bytes/s).
#include "core/ComMessage.h"
#include "core/portability.h"
#include "wcom/wComDevice.h"
#include "wcom/wComNetwork.h"
#include "wcom/wComTransport.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

uint64_t s_now = 1000;
int FakeClock(clockid_t, timespec* ts) {
    ts->tv_sec = (time_t)(s_now / 1000);
    ts->tv_nsec = (long)(s_now % 1000) * 1000000L;
    return 0;
}
struct ClockGuard {
    ClockGuard() { g_Portability_Platform.clock_gettime = FakeClock; }
    ~ClockGuard() { g_Portability_Platform.clock_gettime = nullptr; }
};

ComValue V(const char* text) {
    ComValue v;
    ComValue_Clear(&v);
    ComValue_Parse(text, &v);
    return v;
}

int Max500(void*, ComMessage*) {
    return (int)ComMessage_MAX_SIZE;
}

// Moves one message from one transport to the other, as a link and network
// layer would hand it up. 1 moved.
int Move(wComTransport* from, wComTransport* to) {
    uint8_t area[ComMessage_MAX_SIZE];
    ComMessage lower;
    Buffer_Set(&lower.body, area, sizeof area);
    if (wComTransport_NextMessage(from, &lower, s_now) != 1) return 0;
    lower.state = ComMessage_State_RECEIVED;
    wComTransport_MessageReceived(to, &lower, s_now);
    return 1;
}

int Answer(void* context, ComMessage* request, uint64_t) {
    wComTransport* transport = (wComTransport*)context;
    ComMessage* response = nullptr;
    if (wComTransport_CreateReponseMessage(transport, 16, request, &response) != 0) return 0;
    response->proto = ComMessage_ProtoType_WCOM;
    Buffer_AddString(&response->body, "ok");
    wComTransport_SendMessage(transport, response, 2000, 0);
    return 1;
}

void BM_RequestResponseConfirm(benchmark::State& state) {
    ClockGuard clock;
    wComTransport a, b;
    wComTransport_Initialize(&a);
    wComTransport_Initialize(&b);
    ComMessage_FuncIn_Set(&a.lower, nullptr, Max500);
    ComMessage_FuncIn_Set(&b.lower, nullptr, Max500);
    ComMessage_FuncOut_Set(&b.upper, &b, nullptr, Answer, nullptr);
    ComValue src = V("STRING(alpha)"), dst = V("STRING(beta)");
    const char payload[] = "{\"method\":\"read\"}";
    int64_t messages = 0;
    for (auto _ : state) {
        ComMessage* request = nullptr;
        wComTransport_CreateMessage(&a, ComMessage_Type_Request, 64, &request);
        request->proto = ComMessage_ProtoType_WCOM;
        request->src = src;
        request->dst = dst;
        Buffer_AddString(&request->body, payload);
        wComTransport_SendMessage(&a, request, 3000, 0);
        messages += Move(&a, &b); // Request
        messages += Move(&b, &a); // Response, confirmed at once
        messages += Move(&a, &b); // ConfirmResponse
        wComTransport_Work(&a, s_now);
        wComTransport_Work(&b, s_now);
        s_now++;
    }
    state.SetItemsProcessed(messages);
    // Seconds per message (shown with an SI prefix: "9u" is 9 us).
    state.counters["per_msg"] =
        benchmark::Counter((double)messages, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    wComTransport_Dispose(&a);
    wComTransport_Dispose(&b);
}
BENCHMARK(BM_RequestResponseConfirm);

// One side of the segmented bench: transport over the network header layer.
struct Side {
    wComTransport transport;
    wComNetwork network;
    wComDevice* device = nullptr;
    Side(const char* id) {
        wComTransport_Initialize(&transport);
        wComNetwork_Initialize(&network);
        ComMessage_FuncOut_Set(&network.upper, &transport, wComTransport_NextMessage,
                               wComTransport_MessageReceived, nullptr);
        ComMessage_FuncIn_Set(&transport.lower, &network, wComNetwork_GetMaxSize);
        ComValue v = V(id);
        wComTransport_CreateDevice(&transport, &v, nullptr, &device);
    }
    ~Side() { wComTransport_Dispose(&transport); }
};

// One link frame body from one network layer to the other. 1 moved.
int Frame(Side* from, Side* to) {
    uint8_t area[ComMessage_MAX_SIZE];
    ComMessage frame;
    Buffer_Set(&frame.body, area, sizeof area);
    frame.proto = ComMessage_ProtoType_WCOM;
    if (wComNetwork_NextMessage(&from->network, &frame, s_now) != 1) return 0;
    ComMessage rx;
    Buffer_Set(&rx.body, area, frame.body.length);
    Buffer_ForwardWrite(&rx.body, frame.body.length);
    rx.state = ComMessage_State_RECEIVED;
    wComNetwork_MessageReceived(&to->network, &rx, s_now);
    return 1;
}

int Take(void*, ComMessage*, uint64_t) {
    return 1;
}

void BM_Segmented64KiB(benchmark::State& state) {
    ClockGuard clock;
    Side a("STRING(A)"), b("STRING(B)");
    ComMessage_FuncOut_Set(&b.device->hooks, nullptr, nullptr, Take, nullptr);
    std::vector<uint8_t> body(64 * 1024);
    for (size_t i = 0; i < body.size(); ++i)
        body[i] = (uint8_t)(i * 7);
    ComValue dst = V("STRING(B)");
    int64_t frames = 0;
    for (auto _ : state) {
        ComMessage* m = nullptr;
        wComDevice_CreateMessage(a.device, ComMessage_Type_UnAck, (int32_t)body.size(), &m);
        m->dst = dst;
        Buffer_AddBuffer(&m->body, body.data(), (uint32_t)body.size());
        wComDevice_SendMessage(a.device, m, 3000, 1);
        // Until the sender is gone and both queues are empty, 1 ms per turn.
        for (int turn = 0; turn < 100000; ++turn) {
            wComTransport_Work(&a.transport, s_now);
            wComTransport_Work(&b.transport, s_now);
            int moved = 0;
            for (int n; (n = Frame(&a, &b) + Frame(&b, &a)) > 0;)
                moved += n;
            frames += moved;
            s_now++;
            if (!moved && a.device->senders.count == 0 && a.transport.queue.count == 0) break;
        }
        // The receiver's answers wait out their 1000 ms before they are freed.
        s_now += 1100;
        wComTransport_Work(&b.transport, s_now);
        wComTransport_Work(&b.transport, s_now);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)body.size());
    state.counters["frames"] = benchmark::Counter((double)frames, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_Segmented64KiB)->Unit(benchmark::kMillisecond);

} // namespace
