// I2C_Serial: the front-panel bridge protocol. The hardware master creates
// the record and fills in its carrier (a serial port); the record's priority
// task steps it on every scheduler pass, one received byte per step.
#include "hardware/I2C_Serial.h"

#include <cstring>
#include <new>

#include "core/NLog.h"
#include "core/StateMachineWorker.h"
#include "core/WAllocator.h"
#include "core/portability.h"

static const char LOG_TAG[] = "I2C_Serial";

int I2C_Serial_Initialize(I2C_Serial_OwnerCallback owner, void* ownerData, I2C_Serial** out) {
    if (!out) return -1;
    *out = nullptr;
    void* block = WAllocator_Alloc(sizeof(I2C_Serial));
    if (!block) return -1;
    I2C_Serial* bridge = new (block) I2C_Serial{};
    bridge->owner = owner;
    bridge->ownerData = ownerData;
    bridge->task = StateMachineWorker_CreatePrio(bridge, I2C_Serial_Work);
    if (!bridge->task) {
        bridge->~I2C_Serial();
        WAllocator_Free(bridge);
        return -1;
    }
    *out = bridge;
    return 0;
}

static void Event(I2C_Serial* bridge, int event, int argument) {
    if (bridge->owner) bridge->owner(bridge, event, argument, bridge->ownerData);
}

bool I2C_Serial_Ready(void* context) {
    I2C_Serial* bridge = (I2C_Serial*)context;
    return bridge && bridge->ready && !bridge->ackPending && !bridge->readPending;
}

// Writes one frame whole: true when the carrier took every byte.
static bool Send(I2C_Serial* bridge, uint32_t count) {
    int32_t written = bridge->write(bridge->carrier, bridge->frame, count);
    if (written == (int32_t)count) return true;
    Event(bridge, I2C_SERIAL_EVENT_SHORT_WRITE, 0);
    return false;
}

int32_t I2C_Serial_Write(void* context, uint8_t address, const uint8_t* payload, uint32_t length) {
    I2C_Serial* bridge = (I2C_Serial*)context;
    if (!bridge || bridge->state != 3 || bridge->readPending || length > I2C_SERIAL_WRITE_MAX) return -1;
    if (length && !payload) return -1;
    address &= 0xFE;
    bridge->frame[0] = 0xFF;
    bridge->frame[1] = (uint8_t)length;
    bridge->frame[2] = address;
    if (length) memcpy(bridge->frame + 3, payload, length);
    bridge->frame[3 + length] = 0x1F;
    if (Send(bridge, length + 4)) {
        bridge->lastWritten = address;
        bridge->ackPending = true;
    }
    bridge->ready = false;
    bridge->keepAliveDue = 0;
    return 0;
}

static I2C_Serial_Slot* Find(I2C_Serial* bridge, uint8_t address) {
    for (I2C_Serial_Slot& slot : bridge->slots)
        if (slot.used && slot.address == address) return &slot;
    return nullptr;
}

static I2C_Serial_Slot* FindOrTake(I2C_Serial* bridge, uint8_t address) {
    if (I2C_Serial_Slot* slot = Find(bridge, address)) return slot;
    for (I2C_Serial_Slot& slot : bridge->slots)
        if (!slot.used) {
            slot = I2C_Serial_Slot{};
            slot.used = true;
            slot.address = address;
            return &slot;
        }
    return nullptr;
}

static bool HasReadHandler(I2C_Serial* bridge, uint8_t address) {
    for (const I2C_Serial_Slot& slot : bridge->slots)
        if (slot.used && slot.address == address && slot.read) return true;
    return false;
}

// The shared part of both reads; the frame is already built.
static int32_t StartRead(I2C_Serial* bridge, uint8_t address, int32_t length, uint32_t frameLength) {
    if (Send(bridge, frameLength)) {
        bridge->readAddress = address;
        bridge->readPending = true;
        bridge->requestedLength = length;
        bridge->readPhase = 0;
        bridge->readDeadline = SystemMonotonicMS() + I2C_SERIAL_READ_TIMEOUT_MS;
    }
    bridge->ready = false;
    bridge->keepAliveDue = 0;
    return 0;
}

static bool MayRead(I2C_Serial* bridge, int32_t length) {
    return bridge->state == 3 && length >= 1 && length <= I2C_SERIAL_READ_MAX && !bridge->ackPending &&
           !bridge->readPending;
}

int32_t I2C_Serial_Read(I2C_Serial* bridge, uint8_t address, int32_t length) {
    if (!bridge) return -1;
    address &= 0xFE;
    if (!MayRead(bridge, length)) return -1;
    if (!HasReadHandler(bridge, address))
        return LOG_FAIL(-1, "I2C_Serial_Read(0x%02X): no read handler registered; refusing read", address);
    bridge->frame[0] = 0xFE;
    bridge->frame[1] = (uint8_t)(address | 1);
    bridge->frame[2] = (uint8_t)length;
    return StartRead(bridge, address, length, 3);
}

int32_t I2C_Serial_ReadFromReg(I2C_Serial* bridge, uint8_t address, uint8_t reg, int32_t length) {
    if (!bridge) return -1;
    address &= 0xFE;
    if (!MayRead(bridge, length)) return -1;
    if (!HasReadHandler(bridge, address))
        return LOG_FAIL(-1, "I2C_Serial_ReadFromReg(0x%02X): no read handler registered; refusing read",
                        address);
    bridge->frame[0] = 0xFD;
    bridge->frame[1] = address;
    bridge->frame[2] = reg;
    bridge->frame[3] = (uint8_t)length;
    return StartRead(bridge, address, length, 4);
}

int I2C_Serial_RegisterDevice(I2C_Serial* bridge, uint8_t address, I2C_Serial_AckHandler handler,
                              void* context) {
    if (!bridge) return -1;
    address &= 0xFE;
    I2C_Serial_Slot* slot = FindOrTake(bridge, address);
    if (!slot)
        return LOG_FAIL(-1, "I2C_Serial registry full (%d slots); device 0x%02X NOT registered",
                        I2C_SERIAL_SLOTS, address);
    slot->ack = handler;
    slot->ackContext = context;
    return 0;
}

int I2C_Serial_SetReadHandler(I2C_Serial* bridge, uint8_t address, I2C_Serial_ReadHandler handler,
                              void* context) {
    if (!bridge) return -1;
    address &= 0xFE;
    I2C_Serial_Slot* slot = FindOrTake(bridge, address);
    if (!slot)
        return LOG_FAIL(-1, "I2C_Serial registry full (%d slots); read handler for 0x%02X NOT set",
                        I2C_SERIAL_SLOTS, address);
    slot->read = handler;
    slot->readContext = context;
    return 0;
}

void I2C_Serial_UnregisterDevice(I2C_Serial* bridge, uint8_t address) {
    if (!bridge) return;
    address &= 0xFE;
    for (I2C_Serial_Slot& slot : bridge->slots)
        if (slot.used && slot.address == address) slot = I2C_Serial_Slot{};
}

void I2C_Serial_RouteAck(I2C_Serial* bridge, uint8_t status) {
    if (!bridge || !bridge->ackPending) return;
    bridge->ackPending = false;
    for (const I2C_Serial_Slot& slot : bridge->slots)
        if (slot.used && slot.address == bridge->lastWritten && slot.ack) {
            slot.ack(slot.ackContext, slot.address, status);
            return;
        }
}

void I2C_Serial_DeliverRead(I2C_Serial* bridge, const uint8_t* data, int32_t length) {
    if (!bridge || !bridge->readPending) return;
    bridge->readPending = false;
    bridge->ready = true;
    for (const I2C_Serial_Slot& slot : bridge->slots)
        if (slot.used && slot.address == bridge->readAddress && slot.read) {
            slot.read(slot.readContext, slot.address, data, length);
            return;
        }
    LOG_ERR("I2C_Serial read reply for 0x%02X dropped: no registered read handler", bridge->readAddress);
}

// The bridge restarted while running: nothing it was asked is coming back.
static void Rebooted(I2C_Serial* bridge) {
    bridge->ackPending = false;
    if (bridge->readPending) I2C_Serial_DeliverRead(bridge, nullptr, 0);
    bridge->readPhase = 0;
    for (const I2C_Serial_Slot& slot : bridge->slots)
        if (slot.used && slot.ack) slot.ack(slot.ackContext, slot.address, 0);
    bridge->state = 2;
}

struct InputByte {
    uint8_t byte;
    int argument;
    const char* text;
};
static constexpr InputByte kInputs[] = {
    {10, I2C_SERIAL_LEFT, "I2C_SERIAL_ROTARY_LEFT"},
    {11, I2C_SERIAL_LEFT_FAST, "I2C_SERIAL_ROTARY_LEFT_FAST"},
    {12, I2C_SERIAL_DOWN, "I2C_SERIAL_ROTARY_DOWN"},
    {13, I2C_SERIAL_UP, "I2C_SERIAL_ROTARY_UP"},
    {14, I2C_SERIAL_RIGHT, "I2C_SERIAL_ROTARY_RIGHT"},
    {15, I2C_SERIAL_RIGHT_FAST, "I2C_SERIAL_ROTARY_RIGHT_FAST"},
    {0xAD, I2C_SERIAL_PUSH, "I2C_SERIAL_ROTARY_PUSH"},
    {0xBD, I2C_SERIAL_DOUBLE, "I2C_SERIAL_ROTARY_DOUBLE"},
    {0xCD, I2C_SERIAL_TRIPLE, "I2C_SERIAL_ROTARY_TRIPLE"},
};

static void HandleByte(I2C_Serial* bridge, uint8_t byte) {
    for (const InputByte& input : kInputs)
        if (input.byte == byte) {
            LOG_DBG("%s", input.text);
            Event(bridge, I2C_SERIAL_EVENT_INPUT, input.argument);
            return;
        }
    switch (byte) {
    case 44:
        bridge->ready = true;
        if (bridge->readPending) bridge->readPhase = 1;
        break;
    case 45:
        Rebooted(bridge);
        break;
    case 46:
        bridge->ready = true;
        I2C_Serial_RouteAck(bridge, 0);
        break;
    case 47:
        bridge->ready = true;
        I2C_Serial_RouteAck(bridge, 1);
        break;
    default:
        break;
    }
}

// A byte of a read reply (read phase 1 or 2).
static void ReplyByte(I2C_Serial* bridge, uint8_t byte) {
    bridge->ready = true;
    if (bridge->readPhase == 1) {
        if (byte == 0 || byte > I2C_SERIAL_READ_MAX || byte > bridge->requestedLength) {
            I2C_Serial_DeliverRead(bridge, nullptr, 0);
            bridge->readPhase = 0;
            return;
        }
        bridge->expectedLength = byte;
        bridge->received = 0;
        bridge->readPhase = 2;
        return;
    }
    bridge->reply[bridge->received++] = byte;
    if (bridge->received >= bridge->expectedLength) {
        bridge->readPhase = 0;
        I2C_Serial_DeliverRead(bridge, bridge->reply, bridge->expectedLength);
    }
}

static void Run(I2C_Serial* bridge, uint64_t now) {
    if (!bridge->ackPending && !bridge->readPending && now >= bridge->keepAliveDue) {
        const uint8_t keepAlive = 0x1F;
        bridge->write(bridge->carrier, &keepAlive, 1);
        bridge->keepAliveDue = now + I2C_SERIAL_KEEPALIVE_MS;
    }
    uint8_t byte = 0;
    int32_t got = bridge->read(bridge->carrier, &byte, 1);
    if (bridge->readPending && now >= bridge->readDeadline) {
        I2C_Serial_DeliverRead(bridge, nullptr, 0);
        bridge->readPhase = 0;
    }
    if (got != 1) return;
    if (bridge->readPhase != 0)
        ReplyByte(bridge, byte);
    else
        HandleByte(bridge, byte);
}

void I2C_Serial_Step(I2C_Serial* bridge, uint64_t now) {
    if (!bridge) return;
    if (bridge->keepAliveDue == 0) bridge->keepAliveDue = now + I2C_SERIAL_KEEPALIVE_MS;
    if (bridge->nextStepTime && now < bridge->nextStepTime) return;
    switch (bridge->state) {
    case 0:
        if (!bridge->open || !bridge->read || !bridge->write || !bridge->close) return;
        bridge->open(bridge->carrier);
        bridge->state = 1;
        break;
    case 1: {
        uint8_t scratch[8];
        while (bridge->read(bridge->carrier, scratch, sizeof scratch) > 0) {
        }
        bridge->ready = false;
        bridge->ackPending = false;
        bridge->readPending = false;
        bridge->readPhase = 0;
        bridge->nextStepTime = now + I2C_SERIAL_PAUSE_MS;
        bridge->state = 2;
        Event(bridge, I2C_SERIAL_EVENT_FLUSHED, 0);
        break;
    }
    case 2: {
        uint8_t byte = 0;
        if (bridge->read(bridge->carrier, &byte, 1) == 1 && byte == 45) {
            LOG_DBG("Received boot signal from I2C MCU");
            bridge->state = 3;
            bridge->ready = true;
            bridge->ackPending = false;
            bridge->readPending = false;
            bridge->readPhase = 0;
            Event(bridge, I2C_SERIAL_EVENT_BOOTED, 0);
        }
        bridge->nextStepTime = now + I2C_SERIAL_PAUSE_MS;
        break;
    }
    case 3:
        Run(bridge, now);
        break;
    case 4:
        bridge->close(bridge->carrier);
        Event(bridge, I2C_SERIAL_EVENT_CLOSED, 0);
        bridge->state = 0;
        break;
    default:
        bridge->state = 0;
        break;
    }
}

void I2C_Serial_Work(StateMachineTask* task, uint64_t now) {
    I2C_Serial_Step((I2C_Serial*)task->context, now);
}

void I2C_Serial_Dispose(I2C_Serial* bridge) {
    if (!bridge) return;
    LOG_DBG("I2C_Serial_Dispose");
    if (bridge->task) StateMachineWorker_DeleteTask(bridge->task);
    bridge->~I2C_Serial();
    WAllocator_Free(bridge);
}
