// Fuzz harness: the segment formats as a receiving device reads them. The
// segment parsers have no pure entry of their own (they answer through the
// device), so the input is a run of segments handed to a device of a
// transport with no link below: each is address (u32 BE), size (u32 BE),
// body length (1 byte) and the body, sent as a SegmentRequest from one
// peer under one transfer id. Between segments the device works with time
// moving on, so receivers also time out and are freed.
#include "core/ComMessage.h"
#include "core/ComValue.h"
#include "wcom/wComDevice.h"
#include "wcom/wComTransport.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

uint32_t BE32(const uint8_t* p) {
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

ComValue Text(const char* text) {
    ComValue value;
    if (ComValue_Parse(text, &value) <= 0) abort();
    return value;
}

int Received(void*, ComMessage*, uint64_t) {
    return 1;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 16 * 1024) return 0;
    static wComTransport transport;
    wComTransport_Initialize(&transport);
    const ComValue self = Text("STRING(B)");
    const ComValue peer = Text("STRING(A)");
    wComDevice* device = nullptr;
    if (wComTransport_CreateDevice(&transport, &self, nullptr, &device) != 0) abort();
    ComMessage_FuncOut_Set(&device->hooks, nullptr, nullptr, Received, nullptr);

    uint64_t now = 1000;
    uint16_t nextId = 100;
    size_t at = 0;
    while (at + 9 <= size) {
        uint32_t address = BE32(data + at);
        uint32_t segmentSize = BE32(data + at + 4);
        uint32_t length = data[at + 8];
        at += 9;
        if (length > size - at) length = static_cast<uint32_t>(size - at);
        static ComMessage segment;
        if (ComMessage_Initialize(&segment, ComMessage_Type_SegmentRequest,
                                  static_cast<int32_t>(length) + 1) != 0)
            abort();
        wComTransport_SetUI16(&segment.id, nextId++);
        segment.proto = ComMessage_ProtoType_WCOM;
        segment.src = peer;
        segment.dst = self;
        wComTransport_SetUI16(&segment.segment.id, 5);
        segment.segment.address = address;
        segment.segment.size = segmentSize;
        Buffer_AddBuffer(&segment.body, data + at, length);
        at += length;
        (void)wComDevice_MessageReceived(device, &segment, now);
        ComMessage_Dispose(&segment);
        // The low bits of the address also move the clock, up to about 16 s.
        now += (address & 0x3FFF);
        wComDevice_Work(device, now);
    }
    wComTransport_Dispose(&transport);
    return 0;
}
