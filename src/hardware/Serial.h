// Serial: one serial device node as a raw, non-blocking byte stream (8N1 at a
// rate from the baud table). The board link, the front panel's bridge and the
// serial carrier block each own one record and hand it, with these functions,
// to the layer above as its carrier operations: every function takes the port
// first and returns at once.
#pragma once
#include "Libs/wString.h"

#include <cstdint>
#include <sys/types.h>
#include <termios.h>

typedef struct json_t json_t;

struct Serial {
    wString path;          // device node, e.g. "/dev/ttyUSB4"
    int32_t baud = 0;      // as the creator gave it (not the rate the table applied)
    uint8_t parity = 'n';  // parity letter as given; the line is always set to no parity
    uint8_t dataBits = 8;  // as given; the line is always set to 8 data bits
    uint8_t stopBits = 1;  // as given; the line is always set to 1 stop bit
    int32_t fd = -1;       // descriptor, -1 while closed
    bool open = false;     // between a successful Serial_Open and Serial_Close
};

// Device settings naming the two ports of the controller ("config.json").
constexpr const char SERIAL_SETTING_BOARD_PORT[] = "hardware/board_port";
constexpr const char SERIAL_SETTING_PANEL_PORT[] = "hardware/panel_port";
constexpr const char SERIAL_DEFAULT_BOARD_PORT[] = "/dev/ttyUSB4";
constexpr const char SERIAL_DEFAULT_PANEL_PORT[] = "/dev/ttyUSB3";
constexpr int32_t SERIAL_BOARD_BAUD = 115200;

// 0; -1 no memory for the path. Stores the values, fd -1, closed; touches no device.
int Serial_Initialize(Serial* port, const char* path, int32_t baud, uint8_t parity, uint8_t dataBits,
                      uint8_t stopBits);
// 0 and the record in *out (when given); -1 no memory.
int Serial_InitializePtr(const char* path, int32_t baud, uint8_t parity, uint8_t dataBits, uint8_t stopBits,
                         Serial** out);
// 0 open and drained of stale input; otherwise Serial_SetupComPort's code (port stays closed).
int Serial_Open(Serial* port);
// 0 and the descriptor in *fd; -1 the node is not a character device or cannot be
// opened (logged at ERR); -2 no terminal attributes; -3 the speed was refused.
int Serial_SetupComPort(int* fd, const char* path, int32_t baud, uint8_t parity, uint8_t dataBits,
                        uint8_t stopBits);
// The line speed the baud table gives for a rate (38400 for rates not in it).
speed_t Serial_SpeedForBaud(int32_t baud);
int Serial_FlushRX(Serial* port);         // 0; -1 not open. Drops everything waiting in both directions.
int Serial_FlushTX(Serial* port);         // 0; -1 not open. Same queues as Serial_FlushRX.
int32_t Serial_GetBaudRate(const Serial* port); // the rate given at set-up
// Bytes read (0 when nothing is waiting); -1 not open or any error but would-block.
int Serial_Read(Serial* port, void* buffer, int size);
// Bytes taken by one write (a short count is the caller's to resend); -1 not open
// or error (EPIPE included, with no SIGPIPE left pending); 0 open without descriptor.
int Serial_Write(Serial* port, const void* data, int length);
int Serial_WriteByte(Serial* port, uint8_t byte);
// One write() with SIGPIPE blocked for its duration: the count or -1. A SIGPIPE
// this write raised is taken off the pending set; the caller's mask is restored.
int Serial_safe_write(int fd, const void* data, int length);
int Serial_Close(Serial* port);           // always 1
void Serial_Dispose(Serial* port);        // closes and frees the path
void Serial_DisposePtr(Serial** port);    // disposes, frees the record, clears the pointer

// The port as the carrier of a wComLink (context: the Serial record):
// connect opens it (0, or Serial_Open's code), read and write pass through,
// disconnect closes it (0).
int Serial_LinkConnect(void* port);
int Serial_LinkRead(void* port, uint8_t* area, int size);
int Serial_LinkWrite(void* port, const uint8_t* data, int length);
int Serial_LinkDisconnect(void* port);

// The device node for a port setting: the setting when it is an absolute path
// (a string beginning with '/'), else the default (a setting of another kind is
// warned about). The text is borrowed from settings or is the default itself.
const char* Serial_PortFromSettings(json_t* settings, const char* key, const char* def);

// Test seam: the system calls a test must be able to fail. Null entries fall
// back to the platform.
struct Serial_Platform {
    int (*tcgetattr)(int fd, struct termios* t);
    int (*cfsetispeed)(struct termios* t, speed_t speed);
    int (*cfsetospeed)(struct termios* t, speed_t speed);
    ssize_t (*write)(int fd, const void* data, size_t length);
};
extern Serial_Platform g_Serial_Platform;
