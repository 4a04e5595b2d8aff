// ModbusProtocol: the messages between the controller and a Modbus daemon
// process on the daemon's UNIX stream socket, and the socket paths. Shared by
// the supervisor (ModbusDaemon) and the daemon program (tools/modbusd).
//
// Frame, both directions: uint8 type, uint16 little-endian payload length,
// the payload. Every multi-byte payload field is little-endian, packed.
//   1 subscribe    c->d  10: slave, fc, uint16 start, uint16 count, uint32 interval ms
//   2 unsubscribe  c->d   6: slave, fc, uint16 start, uint16 count
//   3 write        c->d  6+2n: slave, fc, uint16 start, uint16 n, n x uint16
//   4 values       d->c  6+2n: slave, fc, uint16 start, uint16 n, n x uint16
//   5 error        d->c   8: slave, fc, uint16 address, uint32 error (110: no answer)
//   6 status       d->c   2: slave (0 in slave mode), state (1 online/connected)
//   7 set          c->d  5+2n: fc naming the table, uint16 start, uint16 n, n x uint16
//   8 outside write d->c 5+2n: fc naming the table, uint16 start, uint16 n, n x uint16
//
// Sockets live in the private folder MODBUS_SOCKET_FOLDER (mode 0700, owned
// by the process, never a link) under the working directory; a name that
// does not fit its field is refused, never cut.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr char MODBUS_SOCKET_TMP[] = "tmp";
constexpr char MODBUS_SOCKET_FOLDER[] = "tmp/modbus";
constexpr int MODBUS_SOCKET_PATH_SIZE = 64;   // the supervisor's field, NUL included
constexpr int MODBUS_SOCKET_PATH_MIN = 16;    // a buffer of 15 bytes or less is refused
constexpr int MODBUS_FRAME_HEADER = 3;
constexpr int MODBUS_FRAME_BUFFER = 4096;     // receive buffer of either side
constexpr uint16_t MODBUS_PAYLOAD_MAX = MODBUS_FRAME_BUFFER - MODBUS_FRAME_HEADER; // 4093
constexpr uint32_t MODBUS_ERROR_TIMEOUT = 110; // error code of a slave that did not answer

enum ModbusMessage_Type : uint8_t {
    MODBUS_MSG_SUBSCRIBE = 1,
    MODBUS_MSG_UNSUBSCRIBE = 2,
    MODBUS_MSG_WRITE = 3,
    MODBUS_MSG_VALUES = 4,
    MODBUS_MSG_ERROR = 5,
    MODBUS_MSG_STATUS = 6,
    MODBUS_MSG_SET = 7,
    MODBUS_MSG_OUTSIDE_WRITE = 8,
};

struct ModbusMessage_Header {
    uint8_t type = 0;
    uint16_t length = 0; // payload bytes
};

inline uint16_t ModbusProtocol_Get16(const uint8_t* p) {
    return (uint16_t)(p[0] | (p[1] << 8));
}
inline uint32_t ModbusProtocol_Get32(const uint8_t* p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}
inline void ModbusProtocol_Put16(uint8_t* p, uint16_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}
inline void ModbusProtocol_Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = (uint8_t)(v >> (8 * i));
}

// ---- socket paths ----
// "tmp/modbus/modbus_master_<device>.sock" (serial: the device path without
// its leading "/dev/", every further '/' as '_', so /dev/ttyS1 gives
// "modbus_master_ttyS1.sock" and /dev/serial/ttyS1 "modbus_master_serial_ttyS1.sock"),
// "..._<host>_<port>.sock" for TCP; "modbus_slave_" for the slave modes.
// 0; -1 an argument missing, a size of 15 or less, or a path that does not
// fit (the buffer is then emptied).
int ModbusProtocol_SocketPath(const char* device, char* buffer, size_t size);
int ModbusProtocol_SocketPath_TCP(const char* host, int port, char* buffer, size_t size);
int ModbusProtocol_SlaveSocketPath(const char* device, char* buffer, size_t size);
int ModbusProtocol_SlaveSocketPath_TCP(const char* host, int port, char* buffer, size_t size);
// Makes MODBUS_SOCKET_FOLDER (and its parent) when missing and checks it with
// lstat: a real folder owned by this user with no group or other bits (loose
// bits of an owned folder are taken away). 0; -1 it is not private.
int ModbusProtocol_PrepareFolder();

// ---- payloads ----
// 0 when the payload has the fixed part and the values its count announces
// (types 1..8 above); -1 otherwise; 1 for a type outside 1..8 (left to the handler).
int ModbusProtocol_CheckPayload(uint8_t type, const uint8_t* payload, uint16_t length);

// Called for every complete frame; a non-zero return stops the split there
// (the frame counts as taken).
typedef int (*ModbusProtocol_FrameHandler)(const ModbusMessage_Header* header, const uint8_t* payload,
                                           void* user);
// Hands every complete frame at the front of buffer[0..*held) to the handler
// in order and moves what remains to the front. 0; -1 a frame announces more
// than MODBUS_PAYLOAD_MAX bytes: it can never complete and the stream is out
// of step (nothing after it is handed on; *held is left as it was from there).
int ModbusProtocol_Split(uint8_t* buffer, int32_t* held, ModbusProtocol_FrameHandler handler, void* user);
// Writes the 3-byte header; the frame's total size.
int ModbusProtocol_PutHeader(uint8_t* out, uint8_t type, uint16_t length);
