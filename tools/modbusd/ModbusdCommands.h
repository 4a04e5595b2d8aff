// ModbusdCommands: what the Modbus daemon makes of the controller's messages.
// The reader buffers the socket's bytes, splits frames (ModbusProtocol) and
// decodes each into a command checked against Modbus's limits; the program
// (main.cpp) carries the commands out on its bus.
#pragma once
#include <cstdint>

#include "hardware/ModbusProtocol.h"

constexpr uint16_t MODBUSD_READ_BITS_MAX = 2000;   // fc 1, 2
constexpr uint16_t MODBUSD_READ_REGS_MAX = 125;    // fc 3, 4
constexpr uint16_t MODBUSD_WRITE_BITS_MAX = 1968;  // fc 15
constexpr uint16_t MODBUSD_WRITE_REGS_MAX = 123;   // fc 16
constexpr uint32_t MODBUSD_ADDRESS_SPACE = 65536;

struct Modbusd_Command {
    uint8_t type = 0;           // ModbusMessage_Type: 1, 2, 3 (master) or 7 (slave)
    uint8_t slave = 0;          // types 1..3
    uint8_t function = 0;       // read fc (1..4), write fc (5, 6, 15, 16) or table (1..4)
    uint16_t start = 0;
    uint16_t count = 0;
    uint32_t interval = 0;      // type 1: ms, at least 1
    const uint8_t* values = nullptr; // types 3 and 7: count little-endian words, in the frame
};

enum Modbusd_DecodeResult : int {
    MODBUSD_OK = 0,
    MODBUSD_MALFORMED = -1, // fixed part or count do not match the length
    MODBUSD_LIMITS = -2,    // a function, count or range Modbus does not have
    MODBUSD_UNEXPECTED = -3 // a type this mode does not take
};

// One frame into a command; slaveMode 0 takes types 1..3, 1 takes type 7.
int Modbusd_Decode(const ModbusMessage_Header* header, const uint8_t* payload, int slaveMode, Modbusd_Command* out);
// The word i of a command's values.
inline uint16_t Modbusd_Value(const Modbusd_Command* c, int i) {
    return ModbusProtocol_Get16(c->values + 2 * i);
}

// Called with every decoded command, or with the decode result of a refused frame.
typedef void (*Modbusd_CommandHandler)(int result, const Modbusd_Command* command, void* user);

struct Modbusd_Reader {
    uint8_t buffer[MODBUS_FRAME_BUFFER] = {};
    int32_t held = 0;
    int slaveMode = 0;
    Modbusd_CommandHandler handler = nullptr;
    void* user = nullptr;
};

// Takes bytes from the socket: 0; -1 the stream is out of step (a frame
// announcing more than 4093 bytes) or the bytes do not fit: the daemon ends
// the connection.
int Modbusd_ReaderFeed(Modbusd_Reader* reader, const uint8_t* bytes, int32_t count);
// The free room of the buffer, for a read straight into it, and the count read into it.
uint8_t* Modbusd_ReaderRoom(Modbusd_Reader* reader, int32_t* room);
int Modbusd_ReaderCommit(Modbusd_Reader* reader, int32_t count);

// Frames the daemon sends (into out, which has MODBUS_FRAME_BUFFER bytes): the frame's size.
int Modbusd_Values(uint8_t* out, uint8_t slave, uint8_t function, uint16_t start, uint16_t count,
                   const uint16_t* values);
int Modbusd_Error(uint8_t* out, uint8_t slave, uint8_t function, uint16_t address, uint32_t code);
int Modbusd_Status(uint8_t* out, uint8_t slave, uint8_t state);
int Modbusd_OutsideWrite(uint8_t* out, uint8_t table, uint16_t start, uint16_t count, const uint16_t* values);
