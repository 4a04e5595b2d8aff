// I2C_Serial: the front panel's serial bridge. A small microcontroller on a
// serial line carries the panel's I2C bus (the SH1106) and its knob and push
// button; this module speaks its byte protocol: I2C write, read and
// register-read frames, acknowledgements and read replies routed to the
// devices registered by address, a keep-alive byte on an idle line, the
// bridge's boot, and knob and button bytes turned into owner events.
//
// Wire, controller to bridge (each frame one carrier write):
//   write      FF len(0..255) addr payload 1F
//   read       FE addr|1 len(1..32)
//   reg. read  FD addr reg len(1..32)
//   keep-alive 1F
// Bridge to controller: 10/11 knob left (fast), 14/15 right (fast), 12/13
// button down/up, AD/BD/CD push gestures, 44 a read reply follows (length,
// then the bytes), 45 boot, 46 not acknowledged, 47 acknowledged.
//
// Addresses are 8-bit (7-bit address shifted left); every entry point clears
// bit 0 first, so 0x78 and 0x79 name the same device.
//
// States: 0 open, 1 flush, 2 wait for boot, 3 run, 4 close. The creator (the
// hardware master) fills in the carrier after I2C_Serial_Initialize; the
// priority task waits until open, read, write and close are all there.
// Single thread: handlers run inside I2C_Serial_Work and may write again.
#pragma once
#include <cstdint>

struct StateMachineTask;

constexpr int I2C_SERIAL_SLOTS = 8;
constexpr int I2C_SERIAL_READ_MAX = 32;
constexpr int I2C_SERIAL_WRITE_MAX = 255;
constexpr uint32_t I2C_SERIAL_KEEPALIVE_MS = 1000;
constexpr uint32_t I2C_SERIAL_READ_TIMEOUT_MS = 250;
constexpr uint32_t I2C_SERIAL_PAUSE_MS = 100; // flush and wait-for-boot pace

// Owner events (second argument of the owner callback).
enum : int {
    I2C_SERIAL_EVENT_FLUSHED = 0, // line open and flushed; waiting for the boot byte
    I2C_SERIAL_EVENT_BOOTED = 1,  // boot byte came; running
    I2C_SERIAL_EVENT_CLOSED = 2,
    I2C_SERIAL_EVENT_SHORT_WRITE = 3, // a frame was not written whole
    I2C_SERIAL_EVENT_INPUT = 4,       // knob or button; argument below
};
// Input arguments of I2C_SERIAL_EVENT_INPUT.
enum : int {
    I2C_SERIAL_LEFT = 0,
    I2C_SERIAL_LEFT_FAST = 1,
    I2C_SERIAL_DOWN = 2,
    I2C_SERIAL_UP = 3,
    I2C_SERIAL_PUSH = 4,
    I2C_SERIAL_DOUBLE = 5,
    I2C_SERIAL_TRIPLE = 6,
    I2C_SERIAL_RIGHT = 7,
    I2C_SERIAL_RIGHT_FAST = 8,
};

struct I2C_Serial;
typedef void (*I2C_Serial_OwnerCallback)(I2C_Serial* bridge, int event, int argument, void* data);
typedef void (*I2C_Serial_AckHandler)(void* context, uint8_t address, uint8_t status);
// data null and length 0 when the read failed.
typedef void (*I2C_Serial_ReadHandler)(void* context, uint8_t address, const uint8_t* data, int32_t length);

struct I2C_Serial_Slot {
    bool used = false;
    uint8_t address = 0;
    I2C_Serial_AckHandler ack = nullptr;
    void* ackContext = nullptr;
    I2C_Serial_ReadHandler read = nullptr;
    void* readContext = nullptr;
};

struct I2C_Serial {
    // Carrier (the serial port), filled in by the creator.
    void* carrier = nullptr;
    void (*open)(void* carrier) = nullptr;
    int32_t (*read)(void* carrier, uint8_t* buffer, uint32_t capacity) = nullptr; // bytes; <= 0 nothing
    int32_t (*write)(void* carrier, const uint8_t* bytes, uint32_t count) = nullptr;
    void (*close)(void* carrier) = nullptr;
    void (*flushReceive)(void* carrier) = nullptr;  // kept, not called
    void (*flushTransmit)(void* carrier) = nullptr; // kept, not called

    I2C_Serial_OwnerCallback owner = nullptr;
    void* ownerData = nullptr;
    int32_t state = 0;
    bool ready = false; // the bridge answered the last frame (or booted)
    I2C_Serial_Slot slots[I2C_SERIAL_SLOTS];
    uint8_t lastWritten = 0; // address of the last write frame that went out whole
    bool ackPending = false;
    uint8_t readAddress = 0;
    bool readPending = false;
    int32_t requestedLength = 0;
    uint64_t readDeadline = 0;
    int32_t readPhase = 0; // 0 idle, 1 next byte is the length, 2 collecting
    int32_t expectedLength = 0;
    int32_t received = 0;
    uint8_t reply[I2C_SERIAL_READ_MAX] = {};
    uint64_t keepAliveDue = 0; // 0: schedule on the next step
    uint64_t nextStepTime = 0; // 0: no pause
    uint8_t frame[512] = {};   // frames are built here; the longest is 259 bytes
    StateMachineTask* task = nullptr;
};

// 0 and the record (state 0, empty carrier, the priority task created); -1 no memory.
int I2C_Serial_Initialize(I2C_Serial_OwnerCallback owner, void* ownerData, I2C_Serial** out);
bool I2C_Serial_Ready(void* bridge); // ready, and neither an acknowledgement nor a read pending
// 0 sent (or reported short as event 3); -1 not running, a read pending, or length outside 0..255.
int32_t I2C_Serial_Write(void* bridge, uint8_t address, const uint8_t* payload, uint32_t length);
// 0 sent; -1 not running, length outside 1..32, an answer pending, or no read handler for the address.
int32_t I2C_Serial_Read(I2C_Serial* bridge, uint8_t address, int32_t length);
int32_t I2C_Serial_ReadFromReg(I2C_Serial* bridge, uint8_t address, uint8_t reg, int32_t length);
// 0 registered (a slot of the address is reused); -1 all 8 slots taken.
int I2C_Serial_RegisterDevice(I2C_Serial* bridge, uint8_t address, I2C_Serial_AckHandler handler,
                              void* context);
int I2C_Serial_SetReadHandler(I2C_Serial* bridge, uint8_t address, I2C_Serial_ReadHandler handler,
                              void* context);
void I2C_Serial_UnregisterDevice(I2C_Serial* bridge, uint8_t address);
void I2C_Serial_RouteAck(I2C_Serial* bridge, uint8_t status);
void I2C_Serial_DeliverRead(I2C_Serial* bridge, const uint8_t* data, int32_t length);
void I2C_Serial_Work(StateMachineTask* task, uint64_t now);
// One step for the bridge itself (what the task runs).
void I2C_Serial_Step(I2C_Serial* bridge, uint64_t now);
void I2C_Serial_Dispose(I2C_Serial* bridge); // deletes the task, frees the record; the line stays open
