// Fuzz harness: the Modbus daemon's reader of the controller's socket bytes.
// Byte 0: bit 0 the mode (master or slave), bits 1-7 a chunk size; the rest
// arrives in chunks of that size. Checked: every command decoded is within
// Modbus's limits and its values lie inside the frame buffer; a stream out of
// step is refused, never read past.
#include <cstdint>
#include <cstdlib>

#include "ModbusdCommands.h"

namespace {

Modbusd_Reader g_Reader;

void Check(int result, const Modbusd_Command* c, void*) {
    if (result != MODBUSD_OK) return;
    if (c->count == 0 || (uint32_t)c->start + c->count > MODBUSD_ADDRESS_SPACE) abort();
    if (c->type == MODBUS_MSG_WRITE || c->type == MODBUS_MSG_SET) {
        const uint8_t* end = c->values + 2 * c->count;
        if (c->values < g_Reader.buffer || end > g_Reader.buffer + sizeof g_Reader.buffer) abort();
        uint32_t sum = 0;
        for (int i = 0; i < c->count; ++i)
            sum += Modbusd_Value(c, i);
        (void)sum;
    }
    if (c->type == MODBUS_MSG_SUBSCRIBE && c->interval == 0) abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    g_Reader = Modbusd_Reader{};
    g_Reader.slaveMode = data[0] & 1;
    g_Reader.handler = Check;
    size_t chunk = (size_t)(data[0] >> 1) + 1;
    for (size_t at = 1; at < size; at += chunk) {
        size_t n = size - at < chunk ? size - at : chunk;
        if (Modbusd_ReaderFeed(&g_Reader, data + at, (int32_t)n) != 0) break;
        if (g_Reader.held < 0 || g_Reader.held > MODBUS_FRAME_BUFFER) abort();
    }
    return 0;
}
