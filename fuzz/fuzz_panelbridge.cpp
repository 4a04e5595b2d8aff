// Fuzz harness: bytes from the front panel's bridge. The bridge boots on the
// first 45 and then takes the rest one byte a step, with the SH1106 driver
// registered for acknowledgements and a read handler for replies. Input byte
// 0 picks the read length asked before the stream (0: no read) and byte 1
// whether a write goes out first. A reply must never exceed what was asked.
#include "core/StateMachineWorker.h"
#include "hardware/I2C_Serial.h"
#include "hardware/SH1106.h"

#include <cstdint>
#include <cstdlib>

namespace {

struct Line {
    const uint8_t* data;
    size_t size;
    size_t at;
};

void Open(void*) {}
void Close(void*) {}
int32_t Read(void* c, uint8_t* buffer, uint32_t capacity) {
    Line* line = (Line*)c;
    uint32_t n = 0;
    while (n < capacity && line->at < line->size)
        buffer[n++] = line->data[line->at++];
    return (int32_t)n;
}
int32_t Write(void*, const uint8_t*, uint32_t count) {
    return (int32_t)count;
}

int32_t asked = 0;
void OnRead(void*, uint8_t, const uint8_t* data, int32_t length) {
    if ((data == nullptr) != (length == 0) || length > asked || length > I2C_SERIAL_READ_MAX) abort();
}
int AckSource(void* transport, uint8_t address, SH1106_AckHandler handler, void* context) {
    return I2C_Serial_RegisterDevice((I2C_Serial*)transport, address, handler, context);
}
void Owner(I2C_Serial* bridge, int event, int, void*) {
    // Handlers may write again from inside the step.
    if (event == I2C_SERIAL_EVENT_INPUT) {
        uint8_t command[2] = {0x80, 0xE3};
        I2C_Serial_Write(bridge, 0x78, command, 2);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    Line line{data, size, 2};
    I2C_Serial* bridge = nullptr;
    if (I2C_Serial_Initialize(Owner, nullptr, &bridge) != 0) return 0;
    bridge->carrier = &line;
    bridge->open = Open;
    bridge->read = Read;
    bridge->write = Write;
    bridge->close = Close;
    SH1106* driver = nullptr;
    SH1106_Initialize(0x78, 0, I2C_Serial_Ready, I2C_Serial_Write, bridge, &driver);
    driver->probing = true;
    SH1106_SetAckSource(driver, AckSource);
    I2C_Serial_SetReadHandler(bridge, 0x40, OnRead, nullptr);
    uint64_t now = 1;
    // Open and flush (the flush reads nothing: the stream starts after it).
    I2C_Serial_Step(bridge, now++);
    Line held = line;
    line.at = line.size;
    I2C_Serial_Step(bridge, now++);
    line = held;
    bridge->state = 3; // running, as after the boot byte
    bridge->ready = true;
    asked = data[0] % 33;
    if (asked) I2C_Serial_Read(bridge, 0x40, asked);
    if (data[1] & 1) {
        uint8_t command[2] = {0x80, 0xAF};
        I2C_Serial_Write(bridge, 0x78, command, 2);
    }
    for (size_t guard = 0; line.at < line.size && guard < 4 * size + 16; ++guard) {
        now += 100;
        I2C_Serial_Step(bridge, now);
        SH1106_Work(driver, now);
        if (bridge->readPhase == 2 &&
            (bridge->received > bridge->expectedLength || bridge->expectedLength > asked))
            abort();
    }
    SH1106_Dispose(driver);
    I2C_Serial_Dispose(bridge);
    StateMachineWorker_Dispose();
    return 0;
}
