// Fuzz harness: what the cloud sends, through every layer a cloud message
// crosses on the device: the link's stream, the frame reader, the network
// header layer, the transport (answers matched to the device's outstanding
// requests: heartbeats, key exchange), the device and its sessions
// (signature checks, the encryption exchange and its release, decryption,
// spawned sub-sessions), the cloud client's sessions and the core's handlers.
// The other end is the cloud stand-in with the test keys, so the fuzzer's
// messages arrive clear or, once the stand-in's session is encrypted,
// encrypted and authenticated, as real ones do; raw stream bytes and damaged
// bytes in the stand-in's sealed frames reach the checks below them.
//
// Byte 0: bit 0 an encrypted session towards the device, bit 1 the service
// registry's sub-session on the Core session. Then steps, each a byte and
// its arguments (short strings: a length byte and that many bytes):
//   0 raw stream bytes (length, bytes) towards the device
//   1 a JSON call (channel, method, params text)
//   2 a binary message (channel, type, method, body)
//   3 a binary message on a clear session (function, channel, type, method, body)
//   4 change one of the next 1024 bytes the stand-in sends (offset x2, xor)
//   5 the time-set message (8 bytes of epoch ms)
//   6 time passes (byte x 20 ms)
//   7 an UnAck JSON message (channel, method, params text)
// Each step is followed by 100 ms of both parties' work, the input by 3.5 s
// (every call answered or timed out). Checked: the sanitizers, and that the
// device's cloud client and Core session survive whatever came.
#include "FuzzArgs.h"
#include "FuzzBytes.h"
#include "FuzzCloud.h"

#include <string>

#include "core/Services.h"

namespace {

const char* const kChannels[] = {"", "STRING(Core)", "STRING(Services)", "STRING(Consumer)", "UI8(0)", "UI8(1)",
                                 "UUID(0b02c2fc-309c-41fe-aa13-7ca7e3bd1e0a)", "NONE()"};
const char* const kFunctions[] = {"STRING(Core)", "STRING(Central)", "STRING(Hardware)", "UI8(0)"};
const char* const kMethods[] = {"Discover", "Hardware", "Read",      "Write",  "list",           "enable",
                                "disable",  "Encrypt",  "EncryptRelease", "Sign", "EncryptUnSpawned", "Heartbeat",
                                "Data",     "UTC",      "GetKey",    "value",  "point"};
const uint32_t kTypes[] = {ComMessage_Type_Request, ComMessage_Type_UnAck,    ComMessage_Type_Ack,
                           ComMessage_Type_Response, ComMessage_Type_Service, ComMessage_Type_ServiceRequest,
                           ComMessage_Type_SegmentRequest, ComMessage_Type_ConfirmAck};

using fuzzargs::Pick;
using fuzzargs::Text;

std::string Method(FuzzBytes& in) {
    return fuzzargs::Method(in, kMethods);
}

json_t* Params(FuzzBytes& in) {
    std::string text = Text(in);
    return jansson_loadb(text.data(), text.size(), JSON_DECODE_ANY, nullptr);
}

// A consumer of the JSON calls of a spawned channel, as a service's handler.
int Consumer(void*, ComMessage* message, json_t* params, json_t** reply, void*) {
    if (message->type == ComMessage_Type_Request) *reply = params ? jansson_copy(params) : jansson_object();
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzzcloud::Setup(argc, argv, "cloudsession");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    FuzzBytes in{data, size};
    const uint8_t flags = in.byte();
    fuzzcloud::Session s(flags & 1);
    if ((flags & 2) && Services_InitializeGlobal() != 0) abort();
    wComSession* consumer = nullptr;
    ComValue channel;
    if (ComValue_Parse("STRING(Consumer)", &channel) <= 0 ||
        OrmuCore_SpawnSession(&channel, "7e57c0de-0000-4000-8000-00000000c0de", &consumer) != 0)
        abort();
    ComMessage_FuncOut_Set(&consumer->upper, nullptr, nullptr, nullptr, Consumer);
    if (!s.Connect()) abort(); // the stand-in always reaches a fresh device

    for (int step = 0; step < 32 && !in.done(); step++) {
        uint32_t id = 0;
        switch (in.byte() % 8) {
        case 0:
            s.Inject(Text(in));
            break;
        case 1: {
            const char* ch = Pick(in, kChannels);
            std::string method = Method(in);
            json_t* params = Params(in);
            (void)CloudSim_Call(&s.sim, ch, method.c_str(), params, 3000, &id);
            jansson_decref(params);
            break;
        }
        case 2: {
            const char* ch = Pick(in, kChannels);
            uint32_t type = Pick(in, kTypes);
            std::string method = Method(in), body = Text(in);
            (void)CloudSim_BinaryCall(&s.sim, ch, type, method.c_str(), (const uint8_t*)body.data(),
                                      (uint32_t)body.size(), 3000, &id);
            break;
        }
        case 3: {
            const char* function = Pick(in, kFunctions);
            const char* ch = Pick(in, kChannels);
            uint32_t type = Pick(in, kTypes);
            std::string method = Method(in), body = Text(in);
            (void)CloudSim_SessionCall(&s.sim, function, ch, type, method.c_str(), (const uint8_t*)body.data(),
                                       (uint32_t)body.size(), 3000, &id);
            break;
        }
        case 4:
            s.Tamper(in);
            break;
        case 5:
            (void)CloudSim_SendTime(&s.sim, in.bits());
            break;
        case 6:
            s.Run(20 * (uint64_t)in.byte());
            break;
        default: {
            const char* ch = Pick(in, kChannels);
            std::string method = Method(in);
            json_t* params = Params(in);
            (void)CloudSim_Send(&s.sim, ch, method.c_str(), params);
            jansson_decref(params);
            break;
        }
        }
        s.Run(100);
    }
    s.Run(3500); // every call answered or timed out (3 s)
    if (!g_CloudClient || !g_OrmuCore.session) abort();
    // Owners take their sub-sessions down before the cloud goes, as at shut-down.
    if (flags & 2) Services_DisposeGlobal();
    OrmuCore_UnSpawnSession(consumer);
    return 0;
}
