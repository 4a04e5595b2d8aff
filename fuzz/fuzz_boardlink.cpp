// Fuzz harness: the serial link's bytes through the board link (frame
// reader, heartbeats and the half-duplex token, the network header layer,
// the transport) into the I/O controller, as the board's microcontroller
// sends them. The controller runs over a board memory in RAM with one
// channel of each kind; its link reads the input through a carrier stand-in
// and what it writes is parsed back, so that answers can be matched to its
// outstanding requests ("Device", "Peripheral").
//
// Byte 0: bit 0 the controller is slave. Then chunks, each a kind byte and
// its arguments (a length byte and that many bytes x2 for a body):
//   0 raw serial bytes
//   1 a message as the board sends it (type, method, function, body),
//     sealed into a data frame
//   2 the answer to the controller's last request (body), sealed
//   3 an empty frame: heartbeat, RTS or DTR (byte)
//   4 time passes (byte x 50 ms)
// The link and the controller are stepped after each chunk. Checked: the
// sanitizers, every frame the link writes is whole, the controller's list
// matches its count and its handle serialises.
#include "FuzzBoard.h"
#include "FuzzBytes.h"

#include <string>

#include "core/ComMessage.h"
#include "core/NLog.h"
#include "core/StateMachineWorker.h"
#include "wcom/wComFrame.h"
#include "wcom/wComLink.h"
#include "wcom/wComNetwork.h"

namespace {

const char* const kMethods[] = {"",      "Device", "Peripheral", "Firmware", "EraseEEPROM", "UTC",
                                "Erase", "Erased", "Program",    "Programmed", "Verified", "Heartbeat"};
const uint32_t kTypes[] = {ComMessage_Type_UnAck,    ComMessage_Type_Request, ComMessage_Type_Ack,
                           ComMessage_Type_Response, ComMessage_Type_Service, ComMessage_Type_ConfirmResponse};
const uint8_t kEmpty[] = {wComFrame_Type_HEARTBEAT, wComFrame_Type_RTS, wComFrame_Type_DTR};
constexpr char BOARD_ID[] = "UUID(b0a2d000-0000-4000-8000-00000000b0a2)";

struct Serial {
    FuzzStream stream; // bytes towards the controller
    wComFrame_Reader reader;
    uint8_t frame[wComFrame_MAX_SIZE];
    ComMessage lastRequest; // header of the controller's last Request
    uint8_t requestBytes[wComFrame_MAX_SIZE];
    bool haveRequest = false;

    static int Read(void* c, uint8_t* area, int size) { return ((Serial*)c)->stream.Take(area, size); }
    static int Write(void* c, const uint8_t* data, int length) {
        Serial* s = (Serial*)c;
        uint32_t done = 0;
        while (done < (uint32_t)length) {
            uint32_t used = 0;
            wComFrame_Event e = wComFrame_Read(&s->reader, s->frame, data + done, (uint32_t)length - done, &used);
            if (used == 0 && e == wComFrame_Event_NONE) abort();
            done += used;
            if (e == wComFrame_Event_FRAME && s->frame[0] == wComFrame_Type_DATA) s->Heard();
            else if (e != wComFrame_Event_FRAME && e != wComFrame_Event_NONE) abort(); // a damaged frame sent
        }
        return length;
    }
    // The header is read in place: a Request's bytes are kept for its answer.
    static bool Parse(ComMessage* m, uint8_t* bytes, uint32_t length) {
        ComMessage_Clear(m);
        Buffer_Set(&m->body, bytes, wComFrame_MAX_SIZE);
        Buffer_ForwardWrite(&m->body, length);
        return wComNetwork_ReadHeader(m) == 1;
    }
    void Heard() {
        static uint8_t scratch[wComFrame_MAX_SIZE];
        static ComMessage m;
        memcpy(scratch, frame + wComFrame_HEADER_SIZE, reader.length);
        if (Parse(&m, scratch, reader.length) && m.type == ComMessage_Type_Request) {
            memcpy(requestBytes, scratch, reader.length);
            haveRequest = Parse(&lastRequest, requestBytes, reader.length);
        }
    }
    void Seal(ComMessage* header, const std::string& body) {
        uint8_t area[wComFrame_MAX_SIZE];
        Buffer b;
        Buffer_Set(&b, area + wComFrame_HEADER_SIZE, wComFrame_MAX_BODY);
        if (wComNetwork_WriteHeader(&b, header) != 0) return;
        size_t room = wComFrame_MAX_BODY - b.length;
        if (!body.empty()) Buffer_AddBuffer(&b, (const uint8_t*)body.data(), (uint32_t)std::min(room, body.size()));
        uint32_t n = wComFrame_Build(area, wComFrame_Type_DATA, area + wComFrame_HEADER_SIZE, b.length);
        stream.in.append((const char*)area, n);
    }
};

std::string Body(FuzzBytes& in) {
    size_t n = in.byte() * 2u;
    std::string s;
    while (n-- > 0 && !in.done())
        s += (char)in.byte();
    return s;
}

void NewHeader(ComMessage* m, uint32_t type) {
    ComMessage_Clear(m);
    m->type = type;
    m->proto = ComMessage_ProtoType_WCOM;
    ComValue_Parse(BOARD_ID, &m->src);
    m->sequence.type = COMVALUE_UI64;
    m->sequence.length = 8;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    NLog_SetGlobalLevel(NLOG_FTL);
    if (StateMachineWorker_Initialize() != 0) abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 8192) return 0;
    FuzzBytes in{data, size};
    const bool slave = in.byte() & 1;
    static Serial serial; // frames: kept off the stack
    serial.stream.Reset((uint32_t)size);
    serial.haveRequest = false;
    wComFrame_Reader_Reset(&serial.reader);
    static wComLink link;
    uint64_t now = 1000;
    wComLink_Initialize(&link, &serial, nullptr, Serial::Read, Serial::Write, nullptr, now);
    fuzzboard::Board board;
    fuzzboard::Format(&board);
    fuzzboard::StandardChannels(&board);
    if (Hardware_InitializePtr(slave ? 0 : HARDWARE_MODE_MASTER, &link, &board.fs, &board.hw) != 0) abort();
    Hardware* hw = board.hw;

    auto run = [&](uint64_t ms) {
        for (uint64_t t = 0; t < ms; t += 5) {
            now += 5;
            wComLink_Work(&link, now);
            Hardware_Work(hw, now);
        }
    };
    run(50); // the controller's first requests
    for (int chunk = 0; chunk < 48 && !in.done(); chunk++) {
        ComMessage m;
        switch (in.byte() % 5) {
        case 0:
            serial.stream.in += Body(in);
            break;
        case 1: {
            NewHeader(&m, kTypes[in.byte() % std::size(kTypes)]);
            const char* method = kMethods[in.byte() % std::size(kMethods)];
            if (*method) ComMessage_SetMethodString(&m, method);
            if (in.byte() & 1) ComValue_SetString(&m.function, HARDWARE_BOOTLOADER_FUNCTION, 0);
            serial.Seal(&m, Body(in));
            break;
        }
        case 2: {
            std::string body = Body(in);
            if (!serial.haveRequest) break;
            NewHeader(&m, ComMessage_Type_Response);
            m.id = serial.lastRequest.id;
            m.dst = serial.lastRequest.src;
            m.network = serial.lastRequest.network;
            m.function = serial.lastRequest.function;
            m.channel = serial.lastRequest.channel;
            m.method = serial.lastRequest.method;
            serial.Seal(&m, body);
            break;
        }
        case 3: {
            uint8_t frame[wComFrame_HEADER_SIZE];
            serial.stream.in.append((const char*)frame, wComFrame_BuildEmpty(frame, kEmpty[in.byte() % 3]));
            break;
        }
        default:
            run(50 * (uint64_t)in.byte());
            break;
        }
        run(20);
    }
    run(200);

    if (hw->mode == HARDWARE_MODE_MASTER && hw->peripherals.count != hw->settings.count) abort();
    fuzzboard::CheckHandle(hw);
    fuzzboard::Stop(&board);
    wComLink_Dispose(&link);
    return 0;
}
