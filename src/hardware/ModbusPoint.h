// ModbusPoint: a virtual point backed by one to four Modbus registers, shared
// by the master devices and the slave device: its configuration keys, the
// conversion of register words into the point's value and back, and the
// strict readers of the devices' settings.
//
// Reading: the words are combined in the mode's word order into an integer
// or an IEEE number, then offset + scale x v is computed in double and stored
// into the point's type (integers truncated toward zero and held to their
// range); 64-bit integers with scale 1 and offset 0 reach a 64-bit point
// exactly. A NaN reading is not stored.
// Writing: (x - offset) / scale in every mode, rounded to the nearest integer
// and held to the mode's range (float32 to its finite range); a value that is
// not a number is never written.
#pragma once
#include <cstdint>

struct VirtualPoint;
struct VirtualDevice;
struct ComValue;
typedef struct json_t json_t;

constexpr int MODBUSPOINT_REGISTERS = 4;
constexpr uint32_t MODBUSPOINT_POLL_DEFAULT_MS = 1000;

struct ModbusRegister {
    uint8_t function = 3;  // Modbus function code (read) or table (1 coils .. 4 input registers)
    uint16_t address = 0;
    uint16_t value = 0;    // last received or decomposed word
    uint8_t ready = 0;     // 1 once a value was received
};

struct ModbusPointEntry {
    VirtualPoint* point = nullptr;
    int32_t combine = 0;      // ModbusCombine
    float scale = 1;          // never 0
    float offset = 0;
    uint32_t pollInterval = 0; // ms; 0 for slave points
    ModbusRegister registers[MODBUSPOINT_REGISTERS];
    int32_t registerCount = 0; // 1..4
    uint8_t writePending = 0;  // a taken value still to reach the bus
};

// Combines the registers into a value of the point's type. 0; -1 no point,
// a value that is not a number (nothing stored).
int ModbusPoint_CombineToComValue(const ModbusPointEntry* entry, ComValue* value);
// The words of a bus message (`count` registers of table or function
// `function` from address `start`, big-endian from `data`) into the registers
// of the output points among the first `entries` (at most 64) that map them:
// the mask of the entries that took a word.
uint64_t ModbusPoint_TakeWords(ModbusPointEntry* entries, int32_t entryCount, uint8_t function, uint16_t start,
                               uint16_t count, const uint8_t* data);
// Every register of the entry holds a word.
bool ModbusPoint_AllReady(const ModbusPointEntry* entry);
// The words of a value in the entry's mode (all four set, unused ones 0).
// 0; -1 the value is not a number (NaN, or not numeric).
int ModbusPoint_DecomposeFromComValue(const ModbusPointEntry* entry, const ComValue* value, uint16_t words[4]);

// Fills an entry from a point object (the point itself not made here):
// "combine", "scale" (0 as 1), "offset", "poll_interval" (masters), and
// "registers" (at most 4 of {"function", "address"}) or "modbus_function" /
// "modbus_address". `tag` prefixes the messages. 0; -1 a number out of its
// range (function 0..255, address 0..65535, interval 0..2^32-1).
int ModbusPoint_Configure(ModbusPointEntry* entry, json_t* object, const char* tag, int withPoll);

// The line a Modbus device was configured with (also how it finds its
// master or restarts its daemon again).
struct ModbusBus {
    uint8_t tcp = 0;
    char path[64] = {}; // serial device path, or TCP host / bind address
    uint32_t port = 502;
    uint32_t baud = 9600;
    char parity = 'N';
    uint32_t dataBits = 8;
    uint32_t stopBits = 1;
};
// Reads the bus keys of a device's data: `hostKey` ("tcp_host", "tcp_bind")
// with "tcp_port", else "port" with "baud", "parity", "data_bits",
// "stop_bits". 0; 1 neither the host key nor "port"; -1 a value out of its
// range or of the wrong form (logged with `tag`).
int ModbusBus_Read(json_t* data, const char* hostKey, ModbusBus* bus, const char* tag);

// Makes a virtual point and its entry for each element of `points` (up to
// 64, stopping at a null element; one without "name", one that cannot be
// made or with settings out of range is skipped, logged with `tag`). Slave
// points (`slave` 1) have no poll interval. The entries made.
int32_t ModbusPoint_CreatePoints(VirtualDevice* device, json_t* points, ModbusPointEntry* entries, int32_t max,
                                 const char* tag, int slave);
// Removes the entries' points from the device.
void ModbusPoint_RemovePoints(VirtualDevice* device, ModbusPointEntry* entries, int32_t count);

// ---- strict settings readers ----
// An integer member as a JSON integer, a real (truncated) or a numeric text:
// 0 and *out (the default when absent); -1 out of [min, max] or not a number.
int ModbusPoint_GetInt(json_t* object, const char* key, int64_t def, int64_t min, int64_t max, int64_t* out);
// A number member (real, integer or numeric text): 0 and *out (default when absent); -1 not a number.
int ModbusPoint_GetNumber(json_t* object, const char* key, double def, double* out);
// A host name (letters, digits, '-', '.'; labels of 1..63) or an IPv4/IPv6 literal of at most 63 characters.
bool ModbusPoint_ValidHost(const char* host);
// A device path: "/dev/<name>", no "..", no empty part, at most 63 characters.
bool ModbusPoint_ValidDevicePath(const char* path);
