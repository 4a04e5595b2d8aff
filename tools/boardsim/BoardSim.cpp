// BoardSim: the I/O board's side of the board link (see BoardSim.h). One
// record per simulated board, stepped by its caller: the tests with their own
// clock, the boardsim tool from its loop.
#include "BoardSim.h"

#include "../SimPty.h"

#include "Libs/Buffer.h"
#include "Libs/crc.h"
#include "Libs/hex.h"
#include "Libs/jansson.h"
#include "Libs/uuid.h"
#include "core/ComMessage.h"
#include "core/portability.h"
#include "hardware/Peripheral.h"
#include "hardware/PeripheralKinds.h"
#include "wcom/wComNetwork.h"

#include <unistd.h>

#include <cstring>
#include <sstream>

namespace {

constexpr double kByteMs = 1.0 / BOARDSIM_LINE_BYTES_PER_MS;

bool Roll(BoardSim* sim, double p) {
    if (p <= 0) return false;
    return std::uniform_real_distribution<double>(0.0, 1.0)(sim->rng) < p;
}

std::string Text(const ComValue& value) {
    return value.type == COMVALUE_STRING ? std::string((const char*)value.content) : std::string();
}

void SetText(ComValue* value, const char* text) {
    ComValue_Clear(value);
    if (text && *text) ComValue_SetString(value, text, 1);
}

void SetUI16(ComValue* value, uint16_t n) {
    ComValue_Clear(value);
    value->type = COMVALUE_UI16;
    value->length = 2;
    memcpy(value->content, &n, 2);
}

void Record(BoardSim* sim, bool fromBoard, const ComMessage& m, const uint8_t* payload, size_t length,
            size_t frameBytes) {
    BoardSimMessage entry;
    entry.frameBytes = (uint32_t)frameBytes;
    entry.fromBoard = fromBoard;
    entry.type = (uint8_t)m.type;
    entry.method = Text(m.method);
    entry.function = Text(m.function);
    if (m.channel.type != COMVALUE_NONE) entry.channel = ComValue_ToString(&m.channel);
    entry.id = m.id;
    entry.payload.assign(payload, payload + length);
    entry.at = sim->now;
    if (sim->logLimit == 0) return;
    if (sim->log.size() >= sim->logLimit) sim->log.erase(sim->log.begin());
    sim->log.push_back(std::move(entry));
}

void PushBytes(BoardSim* sim, const std::vector<uint8_t>& bytes) {
    for (uint8_t byte : bytes) {
        if (Roll(sim, sim->faults.drop)) continue;
        if (Roll(sim, sim->faults.corrupt)) byte ^= (uint8_t)(1u << (sim->rng() % 8));
        sim->out.push_back(byte);
        sim->bytesOut++;
    }
}

// A whole frame towards the controller, through the faults.
void EmitFrame(BoardSim* sim, const std::vector<uint8_t>& frame, bool answer) {
    if (sim->now < sim->silentUntil) return;
    sim->lastSent = sim->now;
    if (Roll(sim, sim->faults.silence)) {
        sim->silentUntil = sim->now + sim->faults.silenceMs;
        sim->silences++;
        return;
    }
    if (Roll(sim, sim->faults.reset)) {
        PushBytes(sim, std::vector<uint8_t>(frame.begin(), frame.begin() + (long)(frame.size() / 2)));
        BoardSim_Reset(sim);
        return;
    }
    if (Roll(sim, sim->faults.delay)) {
        sim->held.push_back({sim->now + sim->faults.delayMs, frame});
        return;
    }
    PushBytes(sim, frame);
    if (answer && Roll(sim, sim->faults.duplicate)) PushBytes(sim, frame);
}

// Network header and payload into a data frame; empty when it does not fit.
std::vector<uint8_t> BuildFrame(ComMessage* header, const uint8_t* payload, size_t length) {
    uint8_t area[wComFrame_MAX_SIZE];
    Buffer body;
    Buffer_Set(&body, area + wComFrame_HEADER_SIZE, wComFrame_MAX_BODY);
    if (wComNetwork_WriteHeader(&body, header) != 0) return {};
    if (length && Buffer_AddBuffer(&body, payload, (uint32_t)length) != 0) return {};
    uint32_t size = wComFrame_Build(area, wComFrame_Type_DATA, area + wComFrame_HEADER_SIZE, body.length);
    return std::vector<uint8_t>(area, area + size);
}

std::vector<uint8_t> SendHeader(BoardSim* sim, ComMessage* header, const std::vector<uint8_t>& payload, bool answer) {
    std::vector<uint8_t> frame = BuildFrame(header, payload.data(), payload.size());
    Record(sim, true, *header, payload.data(), payload.size(), frame.size());
    if (!frame.empty()) EmitFrame(sim, frame, answer);
    return frame;
}

void NewHeader(BoardSim* sim, ComMessage* m, uint32_t type) {
    ComMessage_Clear(m);
    m->type = type;
    m->proto = ComMessage_ProtoType_WCOM;
    m->src = sim->boardId;
    // A numeric sequence, as the controller's own messages carry.
    m->sequence.type = COMVALUE_UI64;
    m->sequence.length = 8;
}

void Put8(std::vector<uint8_t>& v, uint8_t x) { v.push_back(x); }
void Put16(std::vector<uint8_t>& v, uint16_t x) {
    v.push_back((uint8_t)(x >> 8));
    v.push_back((uint8_t)x);
}
void Put32(std::vector<uint8_t>& v, uint32_t x) {
    for (int s = 24; s >= 0; s -= 8) v.push_back((uint8_t)(x >> s));
}
void Put64(std::vector<uint8_t>& v, uint64_t x) {
    for (int s = 56; s >= 0; s -= 8) v.push_back((uint8_t)(x >> s));
}

// A small reader over a payload.
struct Reader {
    const uint8_t* p;
    size_t n;
    size_t at = 0;
    bool ok = true;
    uint64_t Get(int bytes) {
        if (!ok || at + (size_t)bytes > n) {
            ok = false;
            return 0;
        }
        uint64_t x = 0;
        for (int i = 0; i < bytes; i++) x = (x << 8) | p[at++];
        return x;
    }
    std::string Text() {
        if (!ok) return {};
        const void* end = memchr(p + at, 0, n - at);
        if (!end) {
            ok = false;
            return {};
        }
        size_t length = (size_t)((const uint8_t*)end - (p + at));
        std::string s((const char*)p + at, length);
        at += length + 1;
        return s;
    }
};

// The controller's device record; false when it does not read.
bool ReadDevice(Reader& r, BoardSimDevice* out, uint16_t* count) {
    if (r.Get(1) != 4 || !r.ok) return false;
    out->saveTime = r.Get(8);
    *count = (uint16_t)r.Get(2);
    out->fwTarget = (uint32_t)r.Get(4);
    if (!r.ok || r.at + 17 > r.n) return false;
    char release[18] = {};
    memcpy(release, r.p + r.at, 17);
    r.at += 17;
    out->fwRelease = release;
    return true;
}

// A settings record (header and kind) into a channel; false when it does not read.
bool ReadChannel(Reader& r, BoardSimChannel* out) {
    uint8_t version = (uint8_t)r.Get(1);
    if (!r.ok || (version != 2 && version != 3)) return false;
    BoardSimChannel c = *out;
    c.saveTime = r.Get(8);
    c.type = (uint8_t)r.Get(1);
    c.id = (uint8_t)r.Get(1);
    c.direction = (uint8_t)r.Get(1);
    c.flags = (uint8_t)r.Get(1);
    c.name = r.Text();
    c.logInterval = version == 3 ? (uint32_t)r.Get(4) : 0;
    if (!r.ok) return false;
    c.kind.assign(r.p + r.at, r.p + r.n);
    r.at = r.n;
    c.recordVersion = 3;
    *out = c;
    return true;
}

// The header of a message that goes back to the sender of `received`.
ComMessage Back(BoardSim* sim, const ComMessage& received, uint32_t type) {
    ComMessage m;
    NewHeader(sim, &m, type);
    m.proto = received.proto;
    m.id = received.id;
    m.dst = received.src;
    m.sequence = received.sequence;
    m.network = received.network;
    m.function = received.function;
    m.channel = received.channel;
    return m;
}

void Answer(BoardSim* sim, const ComMessage& request, const std::vector<uint8_t>& payload) {
    ComMessage a = Back(sim, request, ComMessage_Type_Response);
    a.method = request.method;
    SendHeader(sim, &a, payload, true);
}

void HandleDeviceRequest(BoardSim* sim, const ComMessage& m, Reader& r) {
    sim->deviceRequests++;
    if (!sim->answerDevice) return;
    BoardSimDevice theirs;
    uint16_t count = 0;
    int code;
    if (sim->forceDeviceCode != BOARDSIM_NO_CODE) {
        code = sim->forceDeviceCode;
    } else if (!ReadDevice(r, &theirs, &count)) {
        code = -2;
    } else if (count != sim->channels.size()) {
        code = 3;
    } else if (sim->device.saveTime < theirs.saveTime) {
        if (sim->failSave) {
            code = -1;
        } else {
            sim->device = theirs;
            code = 0;
        }
    } else {
        code = sim->device.saveTime == theirs.saveTime ? 1 : 2;
    }
    std::vector<uint8_t> payload{(uint8_t)(int8_t)code};
    if (code == 2 || code == 3) {
        std::vector<uint8_t> own = BoardSim_DeviceRecord(sim);
        payload.insert(payload.end(), own.begin(), own.end());
    }
    Answer(sim, m, payload);
}

void HandlePeripheralRequest(BoardSim* sim, const ComMessage& m, Reader& r) {
    sim->peripheralRequests++;
    uint16_t index = (uint16_t)r.Get(2);
    if (!r.ok || index >= sim->channels.size() || !sim->answerPeripheral || (int)index == sim->ignorePeripheral)
        return;
    BoardSimChannel& own = sim->channels[index];
    BoardSimChannel theirs = own;
    int code;
    if (sim->forcePeripheralCode != BOARDSIM_NO_CODE) {
        code = sim->forcePeripheralCode;
    } else if (!ReadChannel(r, &theirs)) {
        code = -2;
    } else if (own.saveTime < theirs.saveTime) {
        if (sim->failSave) {
            code = -1;
        } else {
            own = theirs;
            code = 0;
        }
    } else {
        code = own.saveTime == theirs.saveTime ? 1 : 2;
    }
    std::vector<uint8_t> payload{(uint8_t)(int8_t)code};
    if (code == 2) {
        std::vector<uint8_t> record = BoardSim_ChannelRecord(sim, index);
        payload.insert(payload.end(), record.begin(), record.end());
    }
    Answer(sim, m, payload);
}

void HandleResponse(BoardSim* sim, const ComMessage& m, Reader& r) {
    for (size_t i = 0; i < sim->pending.size(); i++) {
        BoardSimRequest& request = sim->pending[i];
        if (ComValue_Compare(&request.id, &m.id) != 0) continue;
        std::string method = request.method;
        int index = request.index;
        sim->pending.erase(sim->pending.begin() + (long)i);
        if (sim->confirmAnswers) {
            ComMessage confirm = Back(sim, m, ComMessage_Type_ConfirmResponse);
            confirm.segment = m.segment;
            confirm.src = m.dst;
            SendHeader(sim, &confirm, {}, false);
        }
        int8_t code = (int8_t)r.Get(1);
        if (!r.ok) return;
        if (method == "Device" && (code == 2 || code == 3)) {
            BoardSimDevice theirs;
            uint16_t count = 0;
            if (ReadDevice(r, &theirs, &count)) sim->device = theirs;
        } else if (method == "Peripheral" && code == 2 && index >= 0 && (size_t)index < sim->channels.size()) {
            BoardSimChannel theirs = sim->channels[index];
            if (ReadChannel(r, &theirs)) sim->channels[index] = theirs;
        }
        return;
    }
}

// ---- the bootloader ----

void SendBoot(BoardSim* sim, const char* method, const std::vector<uint8_t>& payload) {
    BoardSimBootloader& b = sim->boot;
    if (b.silent) return;
    for (int i = 0; i < (b.answerTwice ? 2 : 1); i++)
        BoardSim_Send(sim, ComMessage_Type_UnAck, BOARDSIM_BOOTLOADER_FUNCTION, method, payload);
}

void EnterBootloader(BoardSim* sim) {
    BoardSimBootloader& b = sim->boot;
    if (b.mode != 1) b.nextBeat = sim->now; // the bootloader says so soon
    b.mode = 1;
}

void Boot(BoardSim* sim) {
    BoardSimBootloader& b = sim->boot;
    b.reboots++;
    if (!b.programming && b.mode == 2) { // a plain restart of the running firmware
        b.nextBeat = sim->now;
        return;
    }
    if (!b.verified || b.verifiedLength < 4 || (uint64_t)b.verifiedStart + b.verifiedLength > b.flash.size()) {
        EnterBootloader(sim);
        b.nextBeat = sim->now;
        return;
    }
    const uint8_t* image = b.flash.data() + b.verifiedStart;
    BoardSimBoot entry;
    entry.at = sim->now;
    entry.version = (uint32_t)image[0] << 24 | (uint32_t)image[1] << 16 | (uint32_t)image[2] << 8 | image[3];
    entry.start = b.verifiedStart;
    entry.length = b.verifiedLength;
    entry.crc = BoardSim_ImageCrc(image, b.verifiedLength);
    b.boots.push_back(entry);
    b.fwVersion = entry.version;
    b.mode = 2;
    b.programming = false;
    b.nextBeat = sim->now;
}

void HandleBoot(BoardSim* sim, const std::string& method, Reader& r) {
    BoardSimBootloader& b = sim->boot;
    if (method == "Erase") {
        EnterBootloader(sim);
        std::fill(b.flash.begin(), b.flash.end(), 0xFF);
        b.written.assign(b.flash.size(), 0);
        b.verified = false;
        b.programming = true;
        b.erases++;
        SendBoot(sim, "Erased", {});
    } else if (method == "Program" && b.mode == 1) {
        b.programs++;
        uint32_t progress = (uint32_t)r.Get(4);
        uint8_t length = (uint8_t)r.Get(1);
        if (!r.ok || length < 4 || r.at + length > r.n) return;
        uint32_t address = (uint32_t)r.Get(4);
        uint32_t count = length - 4u;
        if ((uint64_t)address + count > b.flash.size()) return;
        if (b.written.size() != b.flash.size()) b.written.assign(b.flash.size(), 0);
        bool stored = count > 0 && b.written[address];
        if (stored && memcmp(b.flash.data() + address, r.p + r.at, count) == 0) {
            b.resends++;
        } else {
            memcpy(b.flash.data() + address, r.p + r.at, count);
            memset(b.written.data() + address, 1, count);
            b.linesStored++;
        }
        b.verified = false;
        if (b.resetAfterLines >= 0 && b.linesStored >= (uint32_t)b.resetAfterLines) {
            b.resetAfterLines = -1;
            BoardSim_Reset(sim); // before its answer
            return;
        }
        std::vector<uint8_t> echo;
        Put32(echo, progress);
        SendBoot(sim, "Programmed", echo);
    } else if (method == "Verify" && b.mode == 1) {
        b.verifies++;
        uint32_t start = (uint32_t)r.Get(4), length = (uint32_t)r.Get(4);
        uint16_t crc = (uint16_t)r.Get(2);
        if (!r.ok || (uint64_t)start + length > b.flash.size()) return;
        if (BoardSim_ImageCrc(b.flash.data() + start, length) != crc) return;
        b.verifyMatches++;
        b.verified = true;
        b.verifiedStart = start;
        b.verifiedLength = length;
        SendBoot(sim, "Verified", {});
    } else if (method == "Reboot") {
        Boot(sim);
    }
}

void Dispatch(BoardSim* sim, ComMessage& m) {
    Reader r{Buffer_GetReadPtr(&m.body), m.body.unread};
    Record(sim, false, m, r.p, r.n, wComFrame_SizeFor(m.body.length));
    std::string method = Text(m.method);
    if (sim->boot.enabled && m.type == ComMessage_Type_UnAck &&
        (Text(m.function) == BOARDSIM_BOOTLOADER_FUNCTION || method == "Reboot")) {
        HandleBoot(sim, method, r);
        return;
    }
    // The bootloader speaks only its own commands.
    if (BoardSim_InBootloader(sim)) return;
    switch (m.type) {
    case ComMessage_Type_Service:
        if (method == "CF") sim->keepAlives++;
        return;
    case ComMessage_Type_Response:
        HandleResponse(sim, m, r);
        return;
    case ComMessage_Type_Request:
        if (method == "Device")
            HandleDeviceRequest(sim, m, r);
        else if (method == "Peripheral")
            HandlePeripheralRequest(sim, m, r);
        else if (method == "EraseEEPROM") {
            BoardSim_Erase(sim, SystemTimeMS());
            Answer(sim, m, {0});
        }
        return;
    default:
        break;
    }
    if (m.method.type != COMVALUE_NONE || m.type != ComMessage_Type_UnAck) return;
    uint16_t index = (uint16_t)r.Get(2);
    if (!r.ok) return;
    Buffer rest;
    Buffer_Set(&rest, (void*)(r.p + r.at), (uint32_t)(r.n - r.at) + 1);
    Buffer_ForwardWrite(&rest, (uint32_t)(r.n - r.at));
    ComValue value;
    if (Buffer_ReadComValue(&rest, &value) != 0) return;
    sim->valuesIn++;
    if (index < sim->channels.size()) {
        BoardSimChannel& c = sim->channels[index];
        c.output = value;
        c.outputs++;
        if (c.clock && value.type == COMVALUE_UI64 && c.clockRefuses > 0) {
            c.clockRefuses--;
        } else if (c.clock && value.type == COMVALUE_UI64) {
            c.clockTime = ComValue_ToUInt64(&value);
            c.clockAt = sim->now;
            c.clockSets++;
        }
    }
}

void HandleFrame(BoardSim* sim) {
    uint8_t type = sim->frame[0];
    sim->framesIn++;
    if (type == wComFrame_Type_HEARTBEAT) {
        sim->heartbeatsIn++;
        return;
    }
    if (type != wComFrame_Type_DATA) return;
    uint16_t length = wComFrame_BodyLength(sim->frame);
    uint8_t body[wComFrame_MAX_BODY + 1];
    memcpy(body, sim->frame + wComFrame_HEADER_SIZE, length);
    ComMessage m;
    ComMessage_Clear(&m);
    Buffer_Set(&m.body, body, sizeof body);
    Buffer_ForwardWrite(&m.body, length);
    if (wComNetwork_ReadHeader(&m) != 1) return;
    Dispatch(sim, m);
}

void SendRequest(BoardSim* sim, const char* method, const std::vector<uint8_t>& payload, int index) {
    ComMessage m;
    NewHeader(sim, &m, ComMessage_Type_Request);
    SetUI16(&m.id, sim->nextId++);
    SetText(&m.method, method);
    BoardSimRequest request;
    request.id = m.id;
    request.method = method;
    request.index = index;
    request.frame = SendHeader(sim, &m, payload, false);
    request.next = sim->now + BOARDSIM_REQUEST_RESEND_MS;
    request.tries = 1;
    if (!request.frame.empty()) sim->pending.push_back(std::move(request));
}

void SendValue(BoardSim* sim, uint16_t index) {
    BoardSimChannel& c = sim->channels[index];
    if (c.clock) {
        uint64_t time = c.clockTime + (sim->now - c.clockAt);
        ComValue_Clear(&c.input);
        c.input.type = COMVALUE_UI64;
        c.input.length = sizeof time;
        memcpy(c.input.content, &time, sizeof time);
    }
    ComMessage m;
    NewHeader(sim, &m, ComMessage_Type_UnAck);
    uint8_t area[200];
    Buffer b;
    Buffer_Set(&b, area, sizeof area);
    Buffer_AddUInt16(&b, index);
    Buffer_AddComValue(&b, &sim->channels[index].input);
    SendHeader(sim, &m, std::vector<uint8_t>(area, area + b.length), false);
    sim->valuesOut++;
}

} // namespace

// ---- set-up ----

void BoardSim_Initialize(BoardSim* sim) {
    *sim = BoardSim{};
    uuid id;
    uuid_Generate(&id);
    sim->boardId.type = COMVALUE_UUID;
    sim->boardId.length = UUID_SIZE;
    memcpy(sim->boardId.content, id.data, UUID_SIZE);
    wComFrame_Reader_Reset(&sim->parser);
    sim->rng.seed(sim->faults.seed);
}

int BoardSim_AddChannel(BoardSim* sim, const BoardSimChannel& channel) {
    sim->channels.push_back(channel);
    return (int)sim->channels.size() - 1;
}

void BoardSim_Keep(BoardSim* sim) {
    sim->loadedDevice = sim->device;
    sim->loadedChannels = sim->channels;
}

int BoardSim_Load(BoardSim* sim, json_t* config, uint64_t saveTime, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return -1;
    };
    if (!jansson_is_object(config)) return fail("the configuration is not an object");
    json_t* device = jansson_object_get(config, "device");
    sim->device = BoardSimDevice{};
    sim->device.saveTime = saveTime;
    if (jansson_is_object(device)) {
        if (json_t* v = jansson_object_get(device, "saveTime")) sim->device.saveTime = (uint64_t)jansson_integer_value(v);
        if (json_t* v = jansson_object_get(device, "fwTarget")) sim->device.fwTarget = (uint32_t)jansson_integer_value(v);
        if (json_t* v = jansson_object_get(device, "fwRelease"); jansson_is_string(v))
            sim->device.fwRelease = jansson_string_value(v);
    }
    if (json_t* boot = jansson_object_get(config, "bootloader"); jansson_is_object(boot)) {
        BoardSimBootloader& b = sim->boot;
        if (json_t* v = jansson_object_get(boot, "modelId")) b.modelId = (uint8_t)jansson_integer_value(v);
        if (const char* v = jansson_string_value(jansson_object_get(boot, "modelName"))) b.modelName = v;
        if (json_t* v = jansson_object_get(boot, "hwVersion")) b.hwVersion = (uint8_t)jansson_integer_value(v);
        b.beta = jansson_is_true(jansson_object_get(boot, "beta"));
        json_t* mode = jansson_object_get(boot, "mode");
        json_t* version = jansson_object_get(boot, "version");
        BoardSim_EnableBootloader(sim, mode ? (uint8_t)jansson_integer_value(mode) : 2,
                                  version ? (uint32_t)jansson_integer_value(version) : 1);
    }
    sim->channels.clear();
    size_t i;
    json_t* p;
    jansson_array_foreach(jansson_object_get(config, "peripherals"), i, p) {
        if (!jansson_is_object(p)) return fail("peripheral " + std::to_string(i) + " is not an object");
        BoardSimChannel c;
        c.saveTime = saveTime;
        c.type = Peripheral_Type_FromName(jansson_string_value(jansson_object_get(p, "type")));
        c.id = (uint8_t)jansson_integer_value(jansson_object_get(p, "id"));
        c.direction = Peripheral_Direction_FromName(jansson_string_value(jansson_object_get(p, "direction")));
        const char* name = jansson_string_value(jansson_object_get(p, "name"));
        c.name = name ? name : "";
        if (json_t* f = jansson_object_get(p, "flags"))
            c.flags = (uint8_t)jansson_integer_value(f);
        else
            c.flags = (uint8_t)((jansson_is_false(jansson_object_get(p, "configured")) ? 0 : 1) |
                                (jansson_is_false(jansson_object_get(p, "enabled")) ? 0 : 2));
        c.logInterval = (uint32_t)jansson_integer_value(jansson_object_get(p, "logInterval"));
        if (json_t* v = jansson_object_get(p, "saveTime")) c.saveTime = (uint64_t)jansson_integer_value(v);
        if (json_t* v = jansson_object_get(p, "version")) c.recordVersion = (uint8_t)jansson_integer_value(v);
        if (const char* hex = jansson_string_value(jansson_object_get(p, "kind"))) {
            uint8_t bytes[128];
            int n = hex_parse_string(hex, bytes, sizeof bytes);
            if (n < 0) return fail("peripheral " + std::to_string(i) + ": \"kind\" is not hex");
            c.kind.assign(bytes, bytes + n);
        } else if (BoardSim_KindFromSettings(c.type, jansson_object_get(p, "settings"), &c.kind) != 0) {
            return fail("peripheral " + std::to_string(i) + ": settings not usable");
        }
        if (const char* value = jansson_string_value(jansson_object_get(p, "value"))) {
            if (ComValue_Parse(value, &c.input) <= 0) return fail("peripheral " + std::to_string(i) + ": bad value");
            c.hasInput = true;
        }
        sim->channels.push_back(std::move(c));
    }
    BoardSim_Keep(sim);
    return 0;
}

int BoardSim_KindFromSettings(uint8_t type, json_t* settings, std::vector<uint8_t>* kind) {
    if (type >= PERIPHERAL_TYPE_COUNT || !Peripheral_Functions_FromJSON[type]) return 0;
    json_t* empty = settings ? nullptr : jansson_object();
    Buffer b;
    Buffer_Allocate(&b, 64, 1);
    int rc = Peripheral_Functions_FromJSON[type](settings ? settings : empty, &b);
    if (rc == 0) kind->assign(b.data, b.data + b.length);
    Buffer_Free(&b);
    jansson_decref(empty);
    return rc == 0 ? 0 : -1;
}

int BoardSim_LoadFile(BoardSim* sim, const char* path, uint64_t saveTime, std::string* error) {
    json_error_t e;
    json_t* config = jansson_load_file(path, 0, &e);
    if (!config) {
        if (error) *error = std::string(path) + ": " + e.text;
        return -1;
    }
    int rc = BoardSim_Load(sim, config, saveTime, error);
    jansson_decref(config);
    return rc;
}

// ---- records ----

std::vector<uint8_t> BoardSim_DeviceRecord(const BoardSim* sim) {
    std::vector<uint8_t> r;
    Put8(r, 4);
    Put64(r, sim->device.saveTime);
    Put16(r, (uint16_t)sim->channels.size());
    Put32(r, sim->device.fwTarget);
    char release[17] = {};
    memcpy(release, sim->device.fwRelease.data(), std::min<size_t>(16, sim->device.fwRelease.size()));
    r.insert(r.end(), release, release + 17);
    return r;
}

std::vector<uint8_t> BoardSim_ChannelRecord(const BoardSim* sim, uint16_t index) {
    std::vector<uint8_t> r;
    if (index >= sim->channels.size()) return r;
    const BoardSimChannel& c = sim->channels[index];
    Put8(r, c.recordVersion);
    Put64(r, c.saveTime);
    Put8(r, c.type);
    Put8(r, c.id);
    Put8(r, c.direction);
    Put8(r, c.flags);
    r.insert(r.end(), c.name.begin(), c.name.end());
    Put8(r, 0);
    if (c.recordVersion != 2) Put32(r, c.logInterval);
    r.insert(r.end(), c.kind.begin(), c.kind.end());
    return r;
}

// ---- bytes ----

void BoardSim_Receive(BoardSim* sim, const uint8_t* bytes, size_t count, uint64_t now) {
    sim->now = now;
    if (now < sim->silentUntil) return;
    std::vector<uint8_t> data;
    data.reserve(count);
    for (size_t i = 0; i < count; i++) {
        uint8_t byte = bytes[i];
        if (Roll(sim, sim->faults.drop)) continue;
        if (Roll(sim, sim->faults.corrupt)) byte ^= (uint8_t)(1u << (sim->rng() % 8));
        data.push_back(byte);
    }
    sim->bytesIn += (uint32_t)data.size();
    uint32_t offset = 0;
    while (offset < data.size()) {
        uint32_t used = 0;
        wComFrame_Event event =
            wComFrame_Read(&sim->parser, sim->frame, data.data() + offset, (uint32_t)data.size() - offset, &used);
        offset += used;
        if (event == wComFrame_Event_FRAME)
            HandleFrame(sim);
        else if (event == wComFrame_Event_HEADER_CRC || event == wComFrame_Event_BODY_CRC)
            sim->crcErrors++;
        if (used == 0 && event == wComFrame_Event_NONE) break;
    }
}

void BoardSim_Work(BoardSim* sim, uint64_t now) {
    sim->now = now;
    if (now < sim->silentUntil) return;
    for (size_t i = 0; i < sim->held.size();) {
        if (sim->held[i].first <= now) {
            PushBytes(sim, sim->held[i].second);
            sim->held.erase(sim->held.begin() + (long)i);
        } else {
            i++;
        }
    }
    for (size_t i = 0; i < sim->pending.size();) {
        BoardSimRequest& request = sim->pending[i];
        if (request.next > now) {
            i++;
        } else if (request.tries >= BOARDSIM_REQUEST_TRIES) {
            sim->pending.erase(sim->pending.begin() + (long)i);
        } else {
            request.tries++;
            request.next = now + BOARDSIM_REQUEST_RESEND_MS;
            EmitFrame(sim, request.frame, false);
            i++;
        }
    }
    if (sim->boot.enabled && now >= sim->boot.nextBeat) {
        sim->boot.nextBeat = now + (sim->boot.mode == 1 ? sim->boot.bootBeatMs : sim->boot.firmwareBeatMs);
        BoardSim_SendHeartbeat(sim);
    }
    if (sim->reportPeriodMs && now >= sim->nextReport && !BoardSim_InBootloader(sim)) {
        sim->nextReport = now + sim->reportPeriodMs;
        for (size_t i = 0; i < sim->channels.size(); i++)
            if (sim->channels[i].hasInput) SendValue(sim, (uint16_t)i);
    }
    if (now >= sim->lastSent + BOARDSIM_HEARTBEAT_MS) {
        uint8_t beat[wComFrame_HEADER_SIZE];
        wComFrame_BuildEmpty(beat, wComFrame_Type_HEARTBEAT);
        sim->heartbeatsOut++;
        EmitFrame(sim, std::vector<uint8_t>(beat, beat + sizeof beat), false);
    }
}

// A line that stood idle starts again now; a caller that came late gets what
// the line carried meanwhile, up to this many ms of it.
constexpr double kLateMs = 5.0;

size_t BoardSim_Take(BoardSim* sim, uint8_t* buffer, size_t capacity, uint64_t now) {
    size_t count = 0;
    if (sim->out.empty() && sim->lineOut < (double)now) sim->lineOut = (double)now;
    if (sim->pace && sim->lineOut < (double)now - kLateMs) sim->lineOut = (double)now - kLateMs;
    while (count < capacity && !sim->out.empty()) {
        if (sim->pace) {
            if (sim->lineOut + kByteMs > (double)now) break;
            sim->lineOut += kByteMs;
        }
        buffer[count++] = sim->out.front();
        sim->out.pop_front();
    }
    return count;
}

size_t BoardSim_InBudget(BoardSim* sim, size_t wanted, uint64_t now) {
    if (!sim->pace) return wanted;
    if (sim->lineIn < (double)now - kLateMs) sim->lineIn = (double)now - kLateMs;
    size_t count = 0;
    while (count < wanted && sim->lineIn + kByteMs <= (double)now) {
        sim->lineIn += kByteMs;
        count++;
    }
    return count;
}

// ---- the board's own doing ----

int BoardSim_SetInput(BoardSim* sim, uint16_t index, const ComValue* value) {
    if (index >= sim->channels.size()) return -1;
    sim->channels[index].input = *value;
    sim->channels[index].hasInput = true;
    SendValue(sim, index);
    return 0;
}

int BoardSim_SetClock(BoardSim* sim, uint16_t index, uint64_t epochMs) {
    if (index >= sim->channels.size()) return -1;
    BoardSimChannel& c = sim->channels[index];
    c.clock = true;
    c.clockTime = epochMs;
    c.clockAt = sim->now;
    c.hasInput = true;
    SendValue(sim, index);
    return 0;
}

uint64_t BoardSim_ClockNow(const BoardSim* sim, uint16_t index) {
    if (index >= sim->channels.size() || !sim->channels[index].clock) return 0;
    const BoardSimChannel& c = sim->channels[index];
    return c.clockTime + (sim->now - c.clockAt);
}

void BoardSim_SendDevice(BoardSim* sim) {
    SendRequest(sim, "Device", BoardSim_DeviceRecord(sim), -1);
}

int BoardSim_SendPeripheral(BoardSim* sim, uint16_t index) {
    if (index >= sim->channels.size()) return -1;
    std::vector<uint8_t> payload;
    Put16(payload, index);
    std::vector<uint8_t> record = BoardSim_ChannelRecord(sim, index);
    payload.insert(payload.end(), record.begin(), record.end());
    SendRequest(sim, "Peripheral", payload, index);
    return 0;
}

void BoardSim_SendFirmware(BoardSim* sim, uint8_t version, uint8_t mode, uint8_t modelId, const char* modelName,
                           uint8_t hwVersion, bool beta, uint32_t fwVersion) {
    std::vector<uint8_t> payload{version, mode, modelId};
    payload.insert(payload.end(), modelName, modelName + strlen(modelName));
    payload.push_back(0);
    payload.push_back(hwVersion);
    payload.push_back(beta ? 1 : 0);
    Put32(payload, fwVersion);
    BoardSim_Send(sim, ComMessage_Type_UnAck, "", "Firmware", payload);
}

void BoardSim_SendUTC(BoardSim* sim, uint64_t epochMs) {
    ComMessage m;
    ComMessage_Clear(&m);
    m.type = ComMessage_Type_Service;
    m.proto = ComMessage_ProtoType_WCOM;
    SetText(&m.method, "UTC");
    std::vector<uint8_t> payload{2};
    Put64(payload, epochMs);
    SendHeader(sim, &m, payload, false);
}

void BoardSim_Send(BoardSim* sim, uint8_t type, const char* function, const char* method,
                   const std::vector<uint8_t>& payload) {
    ComMessage m;
    NewHeader(sim, &m, type);
    if (type == ComMessage_Type_Request) SetUI16(&m.id, sim->nextId++);
    SetText(&m.function, function);
    SetText(&m.method, method);
    SendHeader(sim, &m, payload, false);
}

void BoardSim_Reset(BoardSim* sim) {
    wComFrame_Reader_Reset(&sim->parser);
    sim->held.clear();
    sim->pending.clear();
    sim->resets++;
    sim->lastSent = sim->now;
    // Half-programmed flash does not boot: the board starts in its bootloader.
    if (sim->boot.enabled && sim->boot.programming) {
        sim->boot.mode = 1;
        sim->boot.verified = false;
        sim->boot.nextBeat = sim->now;
    }
}

uint16_t BoardSim_ImageCrc(const uint8_t* bytes, size_t length) {
    return crc16(0xFFFF, bytes, (int)length);
}

bool BoardSim_InBootloader(const BoardSim* sim) {
    return sim->boot.enabled && sim->boot.mode == 1;
}

void BoardSim_EnableBootloader(BoardSim* sim, uint8_t mode, uint32_t version) {
    BoardSimBootloader& b = sim->boot;
    b.enabled = true;
    b.mode = mode;
    b.fwVersion = version;
    b.nextBeat = sim->now;
}

void BoardSim_SendHeartbeat(BoardSim* sim) {
    BoardSimBootloader& b = sim->boot;
    if (b.silent) return;
    b.heartbeats++;
    const std::string& name = b.wrongModel.empty() ? b.modelName : b.wrongModel;
    std::vector<uint8_t> payload{1, b.mode, b.modelId};
    payload.insert(payload.end(), name.begin(), name.end());
    payload.push_back(0);
    payload.push_back(b.hwVersion);
    payload.push_back(b.beta ? 1 : 0);
    Put32(payload, b.mode == 2 ? b.fwVersion : 0);
    if (b.mode == 2) {
        Put32(payload, sim->device.fwTarget);
        payload.insert(payload.end(), sim->device.fwRelease.begin(), sim->device.fwRelease.end());
        payload.push_back(0);
    }
    BoardSim_Send(sim, ComMessage_Type_UnAck, BOARDSIM_BOOTLOADER_FUNCTION, "Heartbeat", payload);
}

void BoardSim_Erase(BoardSim* sim, uint64_t wallMs) {
    sim->erases++;
    sim->device = sim->loadedDevice;
    sim->device.saveTime = wallMs;
    std::vector<BoardSimChannel> kept = sim->channels;
    sim->channels = sim->loadedChannels;
    for (size_t i = 0; i < sim->channels.size(); i++) {
        sim->channels[i].saveTime = wallMs;
        if (i < kept.size()) {
            sim->channels[i].input = kept[i].input;
            sim->channels[i].hasInput = kept[i].hasInput;
        }
    }
}

// ---- commands ----

std::string BoardSim_DumpMessages(const BoardSim* sim, size_t from) {
    std::ostringstream out;
    for (size_t i = from; i < sim->log.size(); i++) {
        const BoardSimMessage& m = sim->log[i];
        out << m.at << (m.fromBoard ? " > " : " < ") << ComMessage_Type_ToString(m.type);
        if (!m.function.empty()) out << " fn=" << m.function;
        if (!m.method.empty()) out << " " << m.method;
        if (m.id.type != COMVALUE_NONE) out << " id=" << ComValue_ToString(&m.id);
        const char* hex = hex_toString(m.payload.data(), (int)m.payload.size());
        out << " [" << (hex ? hex : "...") << "]\n";
    }
    return out.str();
}

static std::string Hex(const std::vector<uint8_t>& bytes) {
    const char* hex = hex_toString(bytes.data(), (int)bytes.size());
    return hex ? hex : "";
}

bool BoardSim_Command(BoardSim* sim, const std::string& line, std::string* reply) {
    std::istringstream in(line);
    std::string word;
    in >> word;
    std::ostringstream out;
    bool known = true;
    if (word.empty()) {
    } else if (word == "set") {
        unsigned index = 0;
        std::string value;
        in >> index >> value;
        ComValue v;
        if (value.empty() || ComValue_Parse(value.c_str(), &v) <= 0)
            out << "bad value\n";
        else if (BoardSim_SetInput(sim, (uint16_t)index, &v) != 0)
            out << "no channel " << index << "\n";
    } else if (word == "outputs" || word == "inputs") {
        for (size_t i = 0; i < sim->channels.size(); i++) {
            const BoardSimChannel& c = sim->channels[i];
            out << i << " " << c.name << " ";
            if (word == "outputs")
                out << ComValue_ToString(&c.output) << " (" << c.outputs << ")\n";
            else
                out << (c.hasInput ? ComValue_ToString(&c.input) : "-") << "\n";
        }
    } else if (word == "dump") {
        out << BoardSim_DumpMessages(sim);
        sim->log.clear();
    } else if (word == "records") {
        out << "device " << Hex(BoardSim_DeviceRecord(sim)) << "\n";
        for (size_t i = 0; i < sim->channels.size(); i++)
            out << i << " " << Hex(BoardSim_ChannelRecord(sim, (uint16_t)i)) << "\n";
    } else if (word == "reset") {
        BoardSim_Reset(sim);
    } else if (word == "erase") {
        BoardSim_Erase(sim, SystemTimeMS());
    } else if (word == "sync") {
        std::string what;
        unsigned index = 0;
        in >> what >> index;
        if (what == "device")
            BoardSim_SendDevice(sim);
        else if (what != "peripheral" || BoardSim_SendPeripheral(sim, (uint16_t)index) != 0)
            out << "sync device | sync peripheral I\n";
    } else if (word == "firmware") {
        unsigned version = 0;
        in >> version;
        BoardSim_SendFirmware(sim, 1, 2, 1, "BoardSim", 1, false, version);
    } else if (word == "utc") {
        BoardSim_SendUTC(sim, SystemTimeMS());
    } else if (word == "pace") {
        std::string on;
        in >> on;
        sim->pace = on != "off";
    } else if (word == "silence") {
        uint64_t ms = 0;
        in >> ms;
        sim->silentUntil = sim->now + ms;
    } else if (word == "fault") {
        std::string name;
        double value = 0;
        in >> name >> value;
        BoardSimFaults& f = sim->faults;
        if (name == "drop") f.drop = value;
        else if (name == "corrupt") f.corrupt = value;
        else if (name == "delay") f.delay = value;
        else if (name == "delayms") f.delayMs = (uint32_t)value;
        else if (name == "reset") f.reset = value;
        else if (name == "silence") f.silence = value;
        else if (name == "silencems") f.silenceMs = (uint32_t)value;
        else if (name == "duplicate") f.duplicate = value;
        else if (name == "seed") {
            f.seed = (uint32_t)value;
            sim->rng.seed(f.seed);
        } else
            out << "faults: drop corrupt delay delayms reset silence silencems duplicate seed\n";
    } else if (word == "bootloader") {
        std::string what;
        in >> what;
        BoardSimBootloader& b = sim->boot;
        if (what == "on") {
            BoardSim_EnableBootloader(sim, b.mode, b.fwVersion);
        } else if (what == "off") {
            b.enabled = false;
        } else if (what == "silent" || what == "twice") {
            std::string on;
            in >> on;
            (what == "silent" ? b.silent : b.answerTwice) = on != "off";
        } else if (what == "model") {
            in >> b.wrongModel;
        } else if (what == "resetafter") {
            in >> b.resetAfterLines;
        } else if (what == "status") {
            out << "mode " << (int)b.mode << " version " << b.fwVersion << " erases " << b.erases << " lines "
                << b.linesStored << " resends " << b.resends << " verified " << b.verifyMatches << "/"
                << b.verifies << " boots " << b.boots.size() << "\n";
        } else {
            out << "bootloader on|off|silent on|off|twice on|off|model NAME|resetafter N|status\n";
        }
    } else if (word == "help") {
        out << "set I VALUE | outputs | inputs | dump | records | reset | erase | sync device | "
               "sync peripheral I | firmware V | utc | fault NAME VALUE | pace on|off | silence MS | "
               "bootloader on|off|silent|twice|model|resetafter|status\n";
    } else {
        known = false;
        out << "unknown command '" << word << "' (help)\n";
    }
    if (reply) *reply = out.str();
    return known;
}

// ---- on a pseudo-terminal ----

int BoardSimPty_Open(BoardSimPty* pty) {
    return SimPty_Open(&pty->master, &pty->slave, &pty->path);
}

int BoardSimPty_Pump(BoardSimPty* pty, BoardSim* sim, uint64_t now) {
    return BoardSim_PumpFd(pty->master, sim, now);
}

int BoardSim_PumpFd(int fd, BoardSim* sim, uint64_t now) {
    if (fd < 0) return 0;
    uint8_t buffer[512];
    for (;;) {
        size_t allowed = BoardSim_InBudget(sim, sizeof buffer, now);
        if (allowed == 0) break;
        ssize_t n = read(fd, buffer, allowed);
        if (n <= 0) break;
        BoardSim_Receive(sim, buffer, (size_t)n, now);
        if ((size_t)n < allowed) break;
    }
    BoardSim_Work(sim, now);
    int sent = 0;
    for (;;) {
        size_t count = BoardSim_Take(sim, buffer, sizeof buffer, now);
        if (count == 0) break;
        ssize_t n = write(fd, buffer, count);
        if (n < (ssize_t)count) {
            // The terminal is full: what it did not take goes back to the front.
            size_t kept = n > 0 ? (size_t)n : 0;
            for (size_t i = count; i > kept; i--) sim->out.push_front(buffer[i - 1]);
            if (n > 0) sent += (int)n;
            break;
        }
        sent += (int)n;
    }
    return sent;
}

void BoardSimPty_Close(BoardSimPty* pty) {
    if (pty->master >= 0) close(pty->master);
    if (pty->slave >= 0) close(pty->slave);
    pty->master = pty->slave = -1;
}
