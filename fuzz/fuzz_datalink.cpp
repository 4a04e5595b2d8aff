// Fuzz harness: the cloud link's receive path. The input is the byte stream
// an in-memory carrier hands the link, in reads of varying size; the link
// cuts it into frames and passes each data frame to a network layer whose
// upper hook reads the payload as the transport would (ComValues, or the
// JSON body). Time moves on a little per step so neither time-out fires.
#include "FuzzUpper.h"
#include "core/ComMessage.h"
#include "wcom/DataLink.h"
#include "wcom/wComNetwork.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

struct StreamCarrier {
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    uint32_t at = 0;
    uint32_t step = 0;

    static int Read(void* context, void* buffer, uint32_t capacity) {
        auto* self = static_cast<StreamCarrier*>(context);
        if (self->at >= self->size) return 0;
        self->step = self->step * 1103515245u + 12345u;
        uint32_t n = 1 + (self->step >> 16) % capacity;
        if (n > self->size - self->at) n = self->size - self->at;
        memcpy(buffer, self->data + self->at, n);
        self->at += n;
        return static_cast<int>(n);
    }
    static int Write(void*, const void*, uint32_t count) { return static_cast<int>(count); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 64 * 1024) return 0;
    StreamCarrier stream;
    stream.data = data;
    stream.size = static_cast<uint32_t>(size);
    stream.step = static_cast<uint32_t>(size);

    wComNetwork network;
    wComNetwork_Initialize(&network);
    network.upper.received = FuzzUpper_Received;

    static DataLink link; // 1.5 KiB of frames: kept off the stack
    DataLink_Initialize(&link);
    DataLink_Carrier carrier;
    carrier.context = &stream;
    carrier.read = StreamCarrier::Read;
    carrier.write = StreamCarrier::Write;
    DataLink_Setup(&link, &carrier); // no connect: straight to Connected
    link.funcOut.context = &network;
    link.funcOut.received = wComNetwork_MessageReceived;

    uint64_t now = 1000;
    for (int guard = 0; stream.at < stream.size && guard < 1000000; ++guard) {
        DataLink_Work(&link, now);
        now += 5;
        if (link.state != DataLink_State_Connected) break;
    }
    DataLink_Dispose(&link);
    wComNetwork_Dispose(&network);
    return 0;
}
