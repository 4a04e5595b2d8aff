// Fuzz harness: a peer's bytes into the network blocks of a running
// application. The application holds a wComDataLink under a wComNetwork,
// whose carrier is a stand-in line reading the input (in reads of varying
// size; in place of a TCP or serial carrier block), and a UDPDataLink under
// a second wComNetwork, whose sockets are a stand-in fed with the input's
// datagrams. The application's passes and the scheduler (the link's priority
// task) run with an injected clock.
//
// Chunks, each a kind byte and its arguments (a length byte and that many
// bytes x2):
//   0 raw carrier bytes          1 carrier bytes sealed into a data frame
//   2 a raw datagram             3 a datagram sealed into a data frame
//   4 time passes (byte x 100 ms, up to the link's time-out and beyond)
//   5 the carrier reports an error on its next read
// Checked: the sanitizers, every frame the data link writes is whole, and the
// application unloads cleanly with every task gone.
#include "FuzzBytes.h"
#include "FuzzLogics.h"
#include "FuzzScratch.h"
#include "FuzzUDP.h"

#include <string>

#include "Libs/jansson.h"
#include "core/NLog.h"
#include "core/StateMachineWorker.h"
#include "core/portability.h"
#include "logics/Logic.h"
#include "logics/Logics.h"
#include "logics/Logics_wComDataLink.h"

namespace {

Logics g_Manager;

constexpr char kDoc[] = R"({"version": 3, "id": "1a2b3c4d-0000-4000-8000-00000000a0f1", "block": [
  {"id": 2, "type": 1112, "uuid": "1a2b3c4d-0000-4000-8000-00000000b002", "constant": {}},
  {"id": 3, "type": 1121, "uuid": "1a2b3c4d-0000-4000-8000-00000000b003", "constant": {},
   "input": [{"type": "NETWORK_LINE", "name": "Network", "output": "Network", "block": 2}]},
  {"id": 4, "type": 1114, "uuid": "1a2b3c4d-0000-4000-8000-00000000b004", "constant": {"Port": 47241}},
  {"id": 5, "type": 1121, "uuid": "1a2b3c4d-0000-4000-8000-00000000b005", "constant": {},
   "input": [{"type": "NETWORK_LINE", "name": "Network", "output": "Network", "block": 4}]}]})";

struct Line {
    FuzzStream stream;
    bool fail = false;
    wComFrame_Reader reader;
    uint8_t frame[wComFrame_MAX_SIZE];

    static int Open(void*) { return 0; }
    static int Read(void* c, uint8_t* area, int size) {
        Line* l = (Line*)c;
        if (l->fail) {
            l->fail = false;
            return -1;
        }
        return l->stream.Take(area, size);
    }
    static int Write(void* c, const uint8_t* data, int length) {
        Line* l = (Line*)c;
        for (uint32_t done = 0; done < (uint32_t)length;) {
            uint32_t used = 0;
            wComFrame_Event e = wComFrame_Read(&l->reader, l->frame, data + done, (uint32_t)length - done, &used);
            if (e != wComFrame_Event_FRAME && e != wComFrame_Event_NONE) abort(); // a damaged frame sent
            done += used;
        }
        return length;
    }
    static int Close(void*) { return 0; }
};

std::string Bytes(FuzzBytes& in) {
    size_t n = in.byte() * 2u;
    std::string s;
    while (n-- > 0 && !in.done())
        s += (char)in.byte();
    return s;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzzscratch::Enter(argc, argv, "logiclink");
    NLog_SetGlobalLevel(NLOG_FTL);
    if (StateMachineWorker_Initialize() != 0) abort();
    FuzzLogics_BareManager(&g_Manager);
    g_FuzzLogics_Clock = {100000, 1767225600000};
    g_Portability_Platform.clock_gettime = FuzzLogics_Gettime;
    fuzzudp::Install();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 8192) return 0;
    FuzzBytes in{data, size};
    static Line line; // frames: kept off the stack
    line.stream.Reset((uint32_t)size);
    line.fail = false;
    wComFrame_Reader_Reset(&line.reader);
    static CARRIER_LINE carrier;
    carrier.context = &line;
    carrier.open = Line::Open;
    carrier.read = Line::Read;
    carrier.write = Line::Write;
    carrier.close = Line::Close;

    json_t* doc = jansson_loads(kDoc, 0, nullptr);
    Logic* logic = nullptr;
    if (!doc || Logic_Initialize(&g_Manager, nullptr, doc, nullptr, nullptr, &logic) != 0) abort();
    LogicBlock* linkBlock = Logic_GetBlock(logic, 2);
    if (!linkBlock || !linkBlock->instance) abort();
    ((Logics_wComDataLink*)linkBlock->instance)->carrier = &carrier;

    FuzzLogics_Clock& clock = g_FuzzLogics_Clock;
    auto run = [&](uint64_t ms) {
        for (uint64_t t = 0; t < ms; t += 10) {
            clock.mono += 10;
            clock.wall += 10;
            Logic_Work(logic, -1, (double)clock.mono / 1000.0);
            StateMachineWorker_Work(&clock.mono);
        }
    };
    run(50);
    for (int chunk = 0; chunk < 48 && !in.done(); chunk++) {
        switch (in.byte() % 6) {
        case 0: line.stream.in += Bytes(in); break;
        case 1: line.stream.in += fuzzudp::Sealed(Bytes(in)); break;
        case 2: {
            std::string d = Bytes(in);
            fuzzudp::Queue().push_back({d, (ssize_t)d.size()});
            break;
        }
        case 3: {
            std::string d = fuzzudp::Sealed(Bytes(in));
            fuzzudp::Queue().push_back({d, (ssize_t)d.size()});
            break;
        }
        case 4: run(100 * (uint64_t)in.byte()); break;
        default: line.fail = true; break;
        }
        run(30);
    }
    run(100);
    fuzzudp::Queue().clear();
    Logic_Dispose(logic);
    jansson_decref(doc);
    for (int step = 0; step < 64 && g_StateMachineWorker.tasks.count + g_StateMachineWorker.prio.count != 0; step++)
        StateMachineWorker_Work(&clock.mono);
    if (g_StateMachineWorker.tasks.count + g_StateMachineWorker.prio.count != 0) abort();
    return 0;
}
