// ModbusDaemon: the supervisor of one Modbus daemon process (one per bus the
// controller masters, one per slave device it exposes). It builds the command
// line, forks and executes the program, connects to the daemon's socket,
// splits the daemon's messages (ModbusProtocol) and hands each to its owner,
// sends the owner's messages, and restarts a daemon that died after a delay
// that doubles from 2 s up to 60 s.
//
// The record is embedded in its owner (a ModbusMaster, a ModbusSlaveDevice)
// from ModbusDaemon_Initialize* to ModbusDaemon_Dispose; its own worker task
// "ModbusDaemon/<name>" ("ModbusDaemon[slave]/<name>") steps it.
//
// Command lines (numbers in decimal, parity as one character):
//   --master <device> <baud> <parity> <data bits> <stop bits> <socket>
//   --master --tcp <host> <port> <socket>
//   --slave <device> <baud> <parity> <data bits> <stop bits> <coils> <discrete inputs>
//           <holding registers> <input registers> <socket>
//   --slave --tcp <bind address> <port> <coils> <discrete inputs> <holding registers>
//           <input registers> <socket>
//
// Trust: the socket is connected only in the private socket folder, and only
// when the peer at its other end is the supervisor's own child (SO_PEERCRED).
// Every payload is checked against its fixed fields and count before a
// handler sees it; a frame announcing more than 4093 bytes restarts the daemon.
// The child closes every inherited descriptor above 2 before it executes.
#pragma once
#include <sys/types.h>

#include <cstdint>

#include "hardware/ModbusProtocol.h"

struct StateMachineTask;

constexpr int MODBUSDAEMON_NAME_SIZE = 64;
constexpr int MODBUSDAEMON_HOST_SIZE = 64;
constexpr int MODBUSDAEMON_PROGRAM_SIZE = 256;
constexpr uint64_t MODBUSDAEMON_BACKOFF_START_MS = 2000;
constexpr uint64_t MODBUSDAEMON_BACKOFF_MAX_MS = 60000;
constexpr uint64_t MODBUSDAEMON_RETRY_MS = 500;    // after a start, between connection attempts
constexpr uint32_t MODBUSDAEMON_TERM_WAIT_MS = 50; // SIGTERM .. SIGKILL at most
constexpr int MODBUSDAEMON_READS_PER_STEP = 16;    // socket reads of one ready step at most
constexpr int MODBUSDAEMON_REAP_SLOTS = 64;        // killed children not yet collected

enum ModbusDaemon_Mode : uint32_t {
    MODBUSDAEMON_MASTER_RTU = 0,
    MODBUSDAEMON_MASTER_TCP = 1,
    MODBUSDAEMON_SLAVE_RTU = 2,
    MODBUSDAEMON_SLAVE_TCP = 3,
};

enum ModbusDaemon_State : uint32_t {
    MODBUSDAEMON_START = 0,
    MODBUSDAEMON_STARTING = 1,
    MODBUSDAEMON_CONNECTING = 2,
    MODBUSDAEMON_READY = 3,
    MODBUSDAEMON_DEAD = 4,
    MODBUSDAEMON_STATE_COUNT = 5,
};
extern const char* const ModbusDaemon_State_PRI[MODBUSDAEMON_STATE_COUNT];

// Called for every complete, checked message from the daemon; the payload is
// only valid during the call.
typedef void (*ModbusDaemon_MessageHandler)(const ModbusMessage_Header* header, const uint8_t* payload, void* user);
// 1 when the daemon became ready, 0 when a ready daemon was lost.
typedef void (*ModbusDaemon_StateHandler)(int ready, void* user);

struct ModbusDaemon {
    uint32_t mode = 0;                              // ModbusDaemon_Mode
    char name[MODBUSDAEMON_NAME_SIZE] = {};         // device path, "host:port" or "slave:host:port"
    uint32_t baud = 0;                              // serial modes
    char parity = 'N';
    uint32_t dataBits = 0;
    uint32_t stopBits = 0;
    char host[MODBUSDAEMON_HOST_SIZE] = {};         // TCP modes: host (master) or bind address (slave)
    uint32_t port = 0;
    uint32_t coils = 0;                             // slave modes: table sizes
    uint32_t discreteInputs = 0;
    uint32_t holdingRegisters = 0;
    uint32_t inputRegisters = 0;
    char program[MODBUSDAEMON_PROGRAM_SIZE] = {};   // the daemon program
    char socketPath[MODBUS_SOCKET_PATH_SIZE] = {};
    uint32_t state = MODBUSDAEMON_START;            // ModbusDaemon_State
    int32_t pid = -1;                               // child, -1 none
    uint64_t backoff = MODBUSDAEMON_BACKOFF_START_MS; // ms before the next restart
    uint32_t attempts = 0;                          // restarts since the last ready
    int32_t socket = -1;
    uint8_t received[MODBUS_FRAME_BUFFER] = {};     // bytes not yet handed on
    int32_t held = 0;
    StateMachineTask* task = nullptr;
    ModbusDaemon_MessageHandler onMessage = nullptr;
    ModbusDaemon_StateHandler onState = nullptr;
    void* user = nullptr;
};

// ---- set-up (0; -1 a missing or over-long argument, a socket path that does
// not fit, a socket folder that is not private, or no task; nothing is kept) ----
int ModbusDaemon_Initialize(ModbusDaemon* d, const char* device, uint32_t baud, char parity, uint32_t dataBits,
                            uint32_t stopBits, const char* program, ModbusDaemon_MessageHandler onMessage,
                            ModbusDaemon_StateHandler onState, void* user);
int ModbusDaemon_InitializeTCP(ModbusDaemon* d, const char* host, uint32_t port, const char* program,
                               ModbusDaemon_MessageHandler onMessage, ModbusDaemon_StateHandler onState, void* user);
int ModbusDaemon_InitializeSlaveRTU(ModbusDaemon* d, const char* device, uint32_t baud, char parity,
                                    uint32_t dataBits, uint32_t stopBits, uint32_t coils, uint32_t discreteInputs,
                                    uint32_t holdingRegisters, uint32_t inputRegisters, const char* program,
                                    ModbusDaemon_MessageHandler onMessage, ModbusDaemon_StateHandler onState,
                                    void* user);
int ModbusDaemon_InitializeSlaveTCP(ModbusDaemon* d, const char* bind, uint32_t port, uint32_t coils,
                                    uint32_t discreteInputs, uint32_t holdingRegisters, uint32_t inputRegisters,
                                    const char* program, ModbusDaemon_MessageHandler onMessage,
                                    ModbusDaemon_StateHandler onState, void* user);
// Closes the socket, stops the process, removes the socket file, deletes the
// task; the state is start again and the settings stay in the record.
void ModbusDaemon_Dispose(ModbusDaemon* d);

// ---- work ----
// One step of the state machine (the task's body).
void ModbusDaemon_Work(ModbusDaemon* d, uint64_t now);
// 1 when ready with an open socket.
int ModbusDaemon_IsReady(const ModbusDaemon* d);
// The argument vector of the record's mode into argv (room for 13 entries and
// a null); the numbers are written into `numbers`. The count.
int ModbusDaemon_BuildArgs(const ModbusDaemon* d, const char** argv, char numbers[10][16]);

// ---- sending ----
// 0; -1 not ready (nothing sent); -2 the header did not go out whole; -3 the
// payload did not go out whole (both restart the daemon).
int ModbusDaemon_Send(ModbusDaemon* d, const ModbusMessage_Header* header, const uint8_t* payload);
void ModbusDaemon_SendSubscribe(ModbusDaemon* d, const uint8_t payload[10]);
void ModbusDaemon_SendUnsubscribe(ModbusDaemon* d, const uint8_t payload[6]);
int ModbusDaemon_SendWrite(ModbusDaemon* d, const uint8_t* payload);       // length from the count at 4
int ModbusDaemon_SendSetRegister(ModbusDaemon* d, const uint8_t* payload); // length from the count at 3

// ---- receiving (what draining does with the bytes read; also for tests) ----
// Appends bytes to the receive buffer and hands on every complete message.
// 0; -1 the stream went out of step (the daemon was restarted) or the bytes
// do not fit.
int ModbusDaemon_Feed(ModbusDaemon* d, const uint8_t* bytes, int32_t count);

// ---- children ----
// Collects killed children that had not ended when they were last asked
// (each step of every supervisor does this too). The number still pending.
int ModbusDaemon_ReapPending();
