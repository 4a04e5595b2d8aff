// ModbusdCommands: decoding of the controller's frames for the Modbus daemon
// and encoding of the daemon's own. No state beyond the reader record.
#include "ModbusdCommands.h"

#include <cstring>

// The 32-bit parameters keep the sum from wrapping when callers pass 16-bit fields: start 65535
// with count 1 gives 65536 and passes, with count 2 gives 65537 and is refused. A count of zero is
// refused here, so the callers only test the upper limit.
static bool InSpace(uint32_t start, uint32_t count) {
    return count >= 1 && start + count <= MODBUSD_ADDRESS_SPACE;
}

static int ReadLimits(uint8_t function, uint16_t start, uint16_t count) {
    switch (function) {
    case 1:
    case 2: return count <= MODBUSD_READ_BITS_MAX && InSpace(start, count) ? MODBUSD_OK : MODBUSD_LIMITS;
    case 3:
    case 4: return count <= MODBUSD_READ_REGS_MAX && InSpace(start, count) ? MODBUSD_OK : MODBUSD_LIMITS;
    default: return MODBUSD_LIMITS;
    }
}

static int WriteLimits(uint8_t function, uint16_t start, uint16_t count) {
    switch (function) {
    case 5:
    // No range check is needed, since any 16-bit start plus one stays within the address space.
    case 6: return count == 1 ? MODBUSD_OK : MODBUSD_LIMITS;
    case 15: return count <= MODBUSD_WRITE_BITS_MAX && InSpace(start, count) ? MODBUSD_OK : MODBUSD_LIMITS;
    case 16: return count <= MODBUSD_WRITE_REGS_MAX && InSpace(start, count) ? MODBUSD_OK : MODBUSD_LIMITS;
    default: return MODBUSD_LIMITS;
    }
}

// Checks run from mode to length to limits, and the first failure decides the result. On success
// the values pointer refers into payload, so the command is usable only while the frame's bytes
// stay in place.
int Modbusd_Decode(const ModbusMessage_Header* header, const uint8_t* payload, int slaveMode, Modbusd_Command* out) {
    if (!header || !out) return MODBUSD_MALFORMED;
    *out = Modbusd_Command{};
    // Set before any check, so a handler told of a refused frame can still see which type it was.
    out->type = header->type;
    bool master = !slaveMode;
    switch (header->type) {
    case MODBUS_MSG_SUBSCRIBE:
    case MODBUS_MSG_UNSUBSCRIBE:
    case MODBUS_MSG_WRITE:
        if (!master) return MODBUSD_UNEXPECTED;
        break;
    case MODBUS_MSG_SET:
        if (master) return MODBUSD_UNEXPECTED;
        break;
    default: return MODBUSD_UNEXPECTED;
    }
    // Must come before the fixed offsets below are read, as they rely on the length having been
    // checked against the type.
    if (ModbusProtocol_CheckPayload(header->type, payload, header->length) != 0) return MODBUSD_MALFORMED;
    if (header->type == MODBUS_MSG_SET) {
        out->function = payload[0];
        out->start = ModbusProtocol_Get16(payload + 1);
        out->count = ModbusProtocol_Get16(payload + 3);
        out->values = payload + 5;
        return out->function >= 1 && out->function <= 4 && InSpace(out->start, out->count) ? MODBUSD_OK
                                                                                            : MODBUSD_LIMITS;
    }
    out->slave = payload[0];
    out->function = payload[1];
    out->start = ModbusProtocol_Get16(payload + 2);
    out->count = ModbusProtocol_Get16(payload + 4);
    if (header->type == MODBUS_MSG_WRITE) {
        out->values = payload + 6;
        return WriteLimits(out->function, out->start, out->count);
    }
    if (header->type == MODBUS_MSG_SUBSCRIBE) {
        out->interval = ModbusProtocol_Get32(payload + 6);
        // An interval of 0 ms becomes 1, so a subscription never carries a zero period.
        if (out->interval == 0) out->interval = 1;
    }
    // Unsubscribe passes the same limits as subscribe, but its interval stays 0.
    return ReadLimits(out->function, out->start, out->count);
}

// Hands refused frames to the handler too, with their result, and returns 0 either way. The
// command lives on this stack frame, so a handler must copy what it wants to keep.
static int Dispatch(const ModbusMessage_Header* header, const uint8_t* payload, void* user) {
    Modbusd_Reader* reader = (Modbusd_Reader*)user;
    Modbusd_Command command;
    int result = Modbusd_Decode(header, payload, reader->slaveMode, &command);
    if (reader->handler) reader->handler(result, &command, reader->user);
    return 0;
}

int Modbusd_ReaderCommit(Modbusd_Reader* reader, int32_t count) {
    // Comparing with the remaining room, rather than adding count to held, avoids overflow for a
    // huge count.
    if (!reader || count < 0 || count > MODBUS_FRAME_BUFFER - reader->held) return -1;
    reader->held += count;
    return ModbusProtocol_Split(reader->buffer, &reader->held, Dispatch, reader);
}

// The pointer and room hold only until the next commit, which moves held. Read at most room bytes
// there, then pass the number read to Modbusd_ReaderCommit.
uint8_t* Modbusd_ReaderRoom(Modbusd_Reader* reader, int32_t* room) {
    *room = MODBUS_FRAME_BUFFER - reader->held;
    return reader->buffer + reader->held;
}

int Modbusd_ReaderFeed(Modbusd_Reader* reader, const uint8_t* bytes, int32_t count) {
    if (!reader || count < 0 || (count && !bytes) || count > MODBUS_FRAME_BUFFER - reader->held) return -1;
    // A null pointer is accepted with a zero count, so the copy is skipped then.
    if (count) memcpy(reader->buffer + reader->held, bytes, (size_t)count);
    return Modbusd_ReaderCommit(reader, count);
}

// ---- the daemon's frames ----

static int Words(uint8_t* p, uint16_t count, const uint16_t* values) {
    for (uint16_t i = 0; i < count; ++i)
        ModbusProtocol_Put16(p + 2 * i, values[i]);
    return 2 * count;
}

int Modbusd_Values(uint8_t* out, uint8_t slave, uint8_t function, uint16_t start, uint16_t count,
                   const uint16_t* values) {
    // Returns 0 with nothing written when the payload would be too large. Every value takes a
    // whole word, even a bit: 125 registers need 256 payload bytes, 2000 bits need 4006.
    if (6 + 2u * count > MODBUS_PAYLOAD_MAX) return 0;
    uint8_t* p = out + MODBUS_FRAME_HEADER;
    p[0] = slave;
    p[1] = function;
    ModbusProtocol_Put16(p + 2, start);
    ModbusProtocol_Put16(p + 4, count);
    Words(p + 6, count, values);
    return ModbusProtocol_PutHeader(out, MODBUS_MSG_VALUES, (uint16_t)(6 + 2 * count));
}

int Modbusd_Error(uint8_t* out, uint8_t slave, uint8_t function, uint16_t address, uint32_t code) {
    uint8_t* p = out + MODBUS_FRAME_HEADER;
    p[0] = slave;
    p[1] = function;
    ModbusProtocol_Put16(p + 2, address);
    ModbusProtocol_Put32(p + 4, code);
    return ModbusProtocol_PutHeader(out, MODBUS_MSG_ERROR, 8);
}

int Modbusd_Status(uint8_t* out, uint8_t slave, uint8_t state) {
    out[MODBUS_FRAME_HEADER] = slave;
    out[MODBUS_FRAME_HEADER + 1] = state;
    return ModbusProtocol_PutHeader(out, MODBUS_MSG_STATUS, 2);
}

// Has no slave byte, so the values start at offset 5, the same layout Modbusd_Decode reads from a
// set message.
int Modbusd_OutsideWrite(uint8_t* out, uint8_t table, uint16_t start, uint16_t count, const uint16_t* values) {
    if (5 + 2u * count > MODBUS_PAYLOAD_MAX) return 0;
    uint8_t* p = out + MODBUS_FRAME_HEADER;
    p[0] = table;
    ModbusProtocol_Put16(p + 1, start);
    ModbusProtocol_Put16(p + 3, count);
    Words(p + 5, count, values);
    return ModbusProtocol_PutHeader(out, MODBUS_MSG_OUTSIDE_WRITE, (uint16_t)(5 + 2 * count));
}
