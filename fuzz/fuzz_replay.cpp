// Fuzz harness: a viewer's binary requests to a replay session, over a small
// series in a scratch "TS" folder. Each input is a sequence of requests, each
// framed as: selector (1), length (1), body (length). The selector's low two
// bits pick the method ("load", "SetFrame", "Heartbeat", or a method text
// taken from the body's first bytes); bit 2 makes it a Request (else
// UnAck); bit 3 writes the series' UUID over body bytes 1..16 so the known
// series is reached; bit 4 puts start and end (bytes 17..32) near its slots.
// After each request the session is stepped for a while, so accepted ranges
// stream frames.
// Checked: at most 16 series loaded, one reader reference for the series
// however often it is loaded, a streaming range has at least 2 slots, and
// disposal leaves the registry empty.
#include "FuzzScratch.h"
#include "FuzzSeries.h"

#include "Libs/Buffer.h"
#include "Libs/File.h"
#include "core/ComMessage.h"
#include "core/OrmuCore.h"
#include "points/ReplaySession.h"
#include "points/TimeSeries.h"
#include "points/TimeSeriesRegistry.h"
#include "wcom/CloudClientSession.h"
#include "wcom/wComDevice.h"
#include "wcom/wComPeer.h"
#include "wcom/wComSession.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint64_t kStart = fuzzseries::START;
constexpr uint64_t kInterval = fuzzseries::INTERVAL;

wComPeer g_Peer;
wComSession* g_Core = nullptr;
CloudClientSession g_Cloud;
ComValue g_Viewer;
uint8_t g_SeriesBytes[16];
uint64_t g_Now = 1000000;

int NoSync(int) {
    return 0;
}

ComValue Parse(const char* text) {
    ComValue v;
    if (ComValue_Parse(text, &v) <= 0) abort();
    return v;
}

// Throws away what the party has queued, so its queue never fills.
void Drain() {
    uint8_t frame[ComMessage_MAX_SIZE];
    for (int guard = 0; guard < 64; guard++) {
        wComPeer_Work(&g_Peer, g_Now);
        if (wComPeer_TakeFrame(&g_Peer, frame, sizeof frame, g_Now) == 0) break;
    }
}

void Check(ReplaySession* s) {
    if (s->loaded.count > REPLAYSESSION_MAX_LOADED) abort();
    if (s->active && s->totalPoints < 2) abort();
    TimeSeriesRegistry_Entry* entry = nullptr;
    for (LinkedList_Node* n = g_TimeSeriesRegistry ? g_TimeSeriesRegistry->entries.head : nullptr; n;
         n = n->next)
        entry = (TimeSeriesRegistry_Entry*)n->item;
    if (entry && entry->readers > 1) abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzzscratch::Enter(argc, argv, "replay");
    g_File_Platform.fsync = NoSync;
    wComSession_RegisterDeviceHooks();
    ComValue id = Parse("UUID(0a0a0a0a-0000-4000-8000-00000000000a)");
    if (wComPeer_Initialize(&g_Peer, &id, nullptr) != 0) abort();
    ComValue function = Parse("STRING(Core)"), none;
    if (wComDevice_CreateSession(g_Peer.device, nullptr, &function, &none, nullptr, &g_Core) != 0) abort();
    g_Cloud.initialized = 1;
    g_Cloud.session = g_Core;
    g_OrmuCore.session = &g_Cloud;
    g_Viewer = Parse("UUID(53455256-0000-0000-0000-345a606ee010)");

    fuzzseries::Make(g_SeriesBytes);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ReplaySession* s = nullptr;
    if (ReplaySession_Initialize(&g_Viewer, &s) != 0) abort();
    static const char* const kMethods[] = {"load", "SetFrame", "Heartbeat"};
    size_t at = 0;
    for (int requests = 0; requests < 32 && at + 2 <= size; requests++) {
        const uint8_t selector = data[at];
        size_t length = data[at + 1];
        at += 2;
        if (length > size - at) length = size - at;
        uint8_t body[256] = {};
        memcpy(body, data + at, length);
        at += length;

        char method[17] = {};
        if ((selector & 3) < 3) {
            strcpy(method, kMethods[selector & 3]);
        } else {
            for (size_t i = 0; i < length && i < 16 && body[i]; i++)
                method[i] = (char)body[i];
            if (!method[0]) method[0] = '?';
        }
        if (selector & 8) {
            memcpy(body + 1, g_SeriesBytes, sizeof g_SeriesBytes);
            if (length < 17) length = 17;
        }
        if (selector & 16) {
            uint64_t start = kStart + (uint64_t)(body[17] % 32) * kInterval - 500;
            uint64_t end = start + (uint64_t)(body[18] % 40) * kInterval;
            for (int i = 0; i < 8; i++) {
                body[17 + i] = (uint8_t)(start >> (56 - 8 * i));
                body[25 + i] = (uint8_t)(end >> (56 - 8 * i));
            }
            if (length < 33) length = 33;
        }

        ComMessage m;
        if (ComMessage_Initialize(&m, (selector & 4) ? ComMessage_Type_Request : ComMessage_Type_UnAck, -1) !=
            0)
            abort();
        m.proto = ComMessage_ProtoType_WCOM;
        m.state = ComMessage_State_RECEIVED;
        ComValue_SetUInt8(&m.id, (uint8_t)requests);
        m.src = g_Viewer;
        m.function = g_Core->function;
        m.channel = s->session->channel;
        if (ComMessage_SetMethodString(&m, method) != 0) abort();
        if (length) Buffer_AddBuffer(&m.body, body, (uint32_t)length);
        m.time = g_Now;
        int rc = ReplaySession_BinaryReceived(s, &m, g_Now);
        if (rc < -1 || rc > 1) abort();
        ComMessage_Dispose(&m);
        Check(s);

        for (int step = 0; step < 8; step++) {
            g_Now += 50;
            if (ReplaySession_Work(s, g_Now) != 0) break;
            Drain();
            Check(s);
        }
    }
    ReplaySession_Dispose(&s);
    Drain();
    if (TimeSeriesRegistry_Count() != 0) abort();
    return 0;
}
