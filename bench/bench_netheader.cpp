// wComNetwork: network header encode and decode per second, for a small
// request (id and sequence) and for a header with every field, the segment
// block and the crypto block; plus the whole upward path over a link frame
// body (header parse and hand-up to an empty layer above).
#include "core/ComMessage.h"
#include "wcom/wComLink.h"
#include "wcom/wComNetwork.h"

#include <benchmark/benchmark.h>

#include <cstring>

namespace {

ComValue V(const char* text) {
    ComValue v;
    ComValue_Clear(&v);
    ComValue_Parse(text, &v);
    return v;
}

void FillSmall(ComMessage* m) {
    m->type = ComMessage_Type_Request;
    m->proto = ComMessage_ProtoType_WCOM;
    m->content = ComMessage_Content_JSON;
    m->id = V("UI32(16909060)");
    m->sequence = V("UI64(5)");
}

void FillFull(ComMessage* m) {
    FillSmall(m);
    m->network = V("UUID(00112233-4455-6677-8899-aabbccddeeff)");
    m->src = V("UUID(11111111-2222-3333-4444-555555555555)");
    m->dst = V("UUID(66666666-7777-8888-9999-000000000000)");
    m->function = V("UI8(3)");
    m->channel = V("STRING(Core)");
    m->method = V("STRING(list)");
    m->segment.id = V("UI16(9)");
    m->segment.address = 1024;
    m->segment.size = 4096;
    m->cryptography.RSA_Signed = 1;
    m->cryptography.AES_Encrypted = 1;
}

// An upper message with a 32-byte payload and the frame body it encodes to.
struct Fixture {
    uint8_t upperArea[ComMessage_MAX_SIZE];
    uint8_t wire[ComMessage_MAX_SIZE];
    ComMessage upper;
    ComMessage rx;
    uint32_t length = 0;
    explicit Fixture(void (*fill)(ComMessage*)) {
        ComMessage_Clear(&upper);
        Buffer_Set(&upper.body, upperArea, sizeof upperArea);
        fill(&upper);
        const uint8_t payload[32] = {1, 2, 3};
        Buffer_AddBuffer(&upper.body, payload, sizeof payload);
        ComMessage_Clear(&rx);
        Buffer_Set(&rx.body, wire, sizeof wire);
        wComNetwork_BuildMessage(nullptr, &rx, &upper);
        length = rx.body.length;
    }
    Fixture(const Fixture&) = delete; // the bodies point into the record itself
};

void Encode(benchmark::State& state, void (*fill)(ComMessage*)) {
    Fixture f(fill);
    for (auto _ : state) {
        Buffer_Reset(&f.rx.body);
        int rc = wComNetwork_BuildMessage(nullptr, &f.rx, &f.upper);
        benchmark::DoNotOptimize(rc);
        benchmark::DoNotOptimize(f.wire[0]);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * f.length);
}

void Decode(benchmark::State& state, void (*fill)(ComMessage*)) {
    Fixture f(fill);
    for (auto _ : state) {
        Buffer_ResetRead(&f.rx.body);
        int rc = wComNetwork_ReadHeader(&f.rx);
        benchmark::DoNotOptimize(rc);
        benchmark::DoNotOptimize(f.rx.body.unread);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * f.length);
}

void BM_NetHeaderEncodeSmall(benchmark::State& state) {
    Encode(state, FillSmall);
}
void BM_NetHeaderEncodeFull(benchmark::State& state) {
    Encode(state, FillFull);
}
void BM_NetHeaderDecodeSmall(benchmark::State& state) {
    Decode(state, FillSmall);
}
void BM_NetHeaderDecodeFull(benchmark::State& state) {
    Decode(state, FillFull);
}

// The received path as the link drives it: a fresh message over the frame
// body each time, parsed and handed to a layer above that takes it.
void BM_NetMessageReceivedFull(benchmark::State& state) {
    Fixture f(FillFull);
    wComNetwork net;
    wComNetwork_Initialize(&net);
    ComMessage_FuncOut_Set(
        &net.upper, nullptr, nullptr, [](void*, ComMessage*, uint64_t) { return 1; }, nullptr);
    static ComMessage message;
    uint64_t now = 0;
    for (auto _ : state) {
        ComMessage_Clear(&message);
        Buffer_Set(&message.body, f.wire, f.length);
        Buffer_ForwardWrite(&message.body, f.length);
        int rc = wComNetwork_MessageReceived(&net, &message, ++now);
        benchmark::DoNotOptimize(rc);
    }
    state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(BM_NetHeaderEncodeSmall);
BENCHMARK(BM_NetHeaderEncodeFull);
BENCHMARK(BM_NetHeaderDecodeSmall);
BENCHMARK(BM_NetHeaderDecodeFull);
BENCHMARK(BM_NetMessageReceivedFull);
