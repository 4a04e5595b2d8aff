// I2C: the bit-banged bus master. Nothing in the controller drives a bus
// yet; a driver that does owns its I2C record and calls it from one thread.
#include "hardware/I2C.h"

#include "core/portability.h"

#include <time.h>

I2C_Lines g_I2C_Lines = {};
int g_OC_PlaceHolder_Value_INT = 0;
uint8_t g_I2C_SpeedFast = 0;

static void SDA(int level) {
    if (g_I2C_Lines.setSDA)
        g_I2C_Lines.setSDA(g_I2C_Lines.context, level);
    else
        g_OC_PlaceHolder_Value_INT = level;
}

static void SCL(int level) {
    if (g_I2C_Lines.setSCL)
        g_I2C_Lines.setSCL(g_I2C_Lines.context, level);
    else
        g_OC_PlaceHolder_Value_INT = level;
}

static int ReadSDA() {
    return g_I2C_Lines.readSDA ? (g_I2C_Lines.readSDA(g_I2C_Lines.context) ? 1 : 0)
                               : (g_OC_PlaceHolder_Value_INT ? 1 : 0);
}

static void Lock() {
    if (g_I2C_Lines.lock)
        g_I2C_Lines.lock(g_I2C_Lines.context);
    else
        g_OC_PlaceHolder_Function_VOID();
}

void I2C_Delay() {
    if (g_I2C_Lines.delay) {
        g_I2C_Lines.delay(g_I2C_Lines.context, g_I2C_SpeedFast);
        return;
    }
    int n = g_I2C_SpeedFast == 1 ? 16 : 64;
    for (int i = 0; i < n; i++)
        __asm__ __volatile__("nop");
}

void I2C_WaitMs(uint32_t ms) {
    if (g_I2C_Lines.waitMs) {
        g_I2C_Lines.waitMs(g_I2C_Lines.context, ms);
        return;
    }
    struct timespec t = {(time_t)(ms / 1000), (long)(ms % 1000) * 1000000L};
    nanosleep(&t, nullptr);
}

uint64_t I2C_NowMs() {
    return g_I2C_Lines.nowMs ? g_I2C_Lines.nowMs(g_I2C_Lines.context) : SystemMonotonicMS();
}

void I2C_Start() {
    SDA(1), SCL(1), I2C_Delay(), SDA(0), I2C_Delay(), SCL(0);
}

void I2C_Restart() {
    SDA(1), I2C_Delay(), SCL(1), I2C_Delay(), I2C_Delay(), SDA(0), I2C_Delay(), SCL(0);
}

void I2C_Stop() {
    SDA(0), SCL(0), I2C_Delay(), SCL(1), I2C_Delay(), SDA(1);
}

void I2C_Clock() {
    I2C_Delay(), SCL(1), I2C_Delay(), I2C_Delay(), SCL(0), I2C_Delay();
}

int I2C_GetAck() {
    SDA(1), I2C_Delay();
    if (ReadSDA()) return 1;
    I2C_Clock(), I2C_Delay();
    return 0;
}

void I2C_SendAck() {
    SDA(0), I2C_Delay(), I2C_Clock(), SDA(1), I2C_Delay();
}

void I2C_SendNack() {
    SDA(1), I2C_Delay(), I2C_Clock(), SDA(0), I2C_Delay();
}

void I2C_WriteByte(uint8_t value) {
    for (int bit = 7; bit >= 0; bit--) {
        SDA((value >> bit) & 1);
        I2C_Delay();
        I2C_Clock();
    }
    SDA(1);
}

uint8_t I2C_ReadByte() {
    uint8_t value = 0;
    SDA(1);
    for (int bit = 7; bit >= 0; bit--) {
        value = (uint8_t)(value << 1 | ReadSDA());
        I2C_Delay();
        I2C_Clock();
    }
    return value;
}

int I2C_Initialize(I2C* bus) {
    if (bus) bus->inProgress = 0;
    return 0;
}

void I2C_Dispose(I2C*) {}

// Sends a byte and takes the acknowledge: true when acknowledged.
static bool Send(uint8_t value) {
    I2C_WriteByte(value);
    return I2C_GetAck() == 0;
}

// Ends a transfer with a stop and the lock hook and yields its result.
static int Finish(int result) {
    I2C_Stop();
    Lock();
    return result;
}

static void ReadBytes(uint8_t* buffer, uint32_t length) {
    for (uint32_t i = 0; i < length; i++) {
        buffer[i] = I2C_ReadByte();
        if (i + 1 < length)
            I2C_SendAck();
        else
            I2C_SendNack();
    }
}

int I2C_BeginTransmission(I2C* bus, uint8_t address, bool read) {
    if (bus->inProgress) return 2;
    Lock();
    I2C_Start();
    if (!Send((uint8_t)((address & 0xFE) | (read ? 1 : 0)))) return Finish(1);
    bus->inProgress = 1;
    Lock();
    return 0;
}

int I2C_EndTransmission(I2C* bus) {
    Lock();
    bus->inProgress = 0;
    return Finish(0);
}

int I2C_Write(I2C*, uint8_t address, const uint8_t* data, uint32_t length) {
    Lock();
    I2C_Start();
    if (!Send(address & 0xFE)) return Finish(1);
    for (uint32_t i = 0; i < length; i++)
        if (!Send(data[i])) return Finish(2);
    return Finish(0);
}

// Start, the address for writing and the register's bytes (most significant first).
static int AddressAndRegister(uint8_t address, uint32_t reg, uint8_t regLength) {
    I2C_Start();
    if (!Send(address & 0xFE)) return 1;
    for (int i = regLength - 1; i >= 0; i--)
        if (!Send((uint8_t)(reg >> (8 * i)))) return 2;
    return 0;
}

int I2C_WriteBuffer(I2C*, uint8_t address, uint32_t reg, uint8_t regLength, const uint8_t* data, uint32_t length) {
    Lock();
    if (regLength > 4) regLength = 4;
    if (int r = AddressAndRegister(address, reg, regLength)) return Finish(r);
    for (uint32_t i = 0; i < length; i++)
        if (!Send(data[i])) return Finish(3);
    return Finish(0);
}

int I2C_Read(I2C*, uint8_t address, uint8_t* buffer, uint32_t length) {
    Lock();
    I2C_Start();
    if (!Send(address & 0xFE)) return Finish(1);
    I2C_Restart();
    if (!Send(address | 1)) return Finish(3);
    ReadBytes(buffer, length);
    return Finish(0);
}

int I2C_ReadBuffer(I2C*, uint8_t address, uint32_t reg, uint8_t regLength, uint8_t* buffer, uint32_t length) {
    Lock();
    if (regLength > 4) regLength = 4;
    if (int r = AddressAndRegister(address, reg, regLength)) return Finish(r);
    I2C_Restart();
    I2C_Delay(), I2C_Delay();
    if (!Send(address | 1)) return Finish(3);
    I2C_Delay(), I2C_Delay(), I2C_Delay();
    ReadBytes(buffer, length);
    return Finish(0);
}

int I2C_ReadFromReg(I2C* bus, uint8_t address, uint8_t reg, uint8_t* buffer, uint32_t length) {
    if (int r = I2C_BeginTransmission(bus, address, false)) return r;
    I2C_WriteByte(reg);
    bool acked = I2C_GetAck() == 0;
    I2C_EndTransmission(bus);
    if (!acked) return 2;
    return I2C_Read(bus, address, buffer, length);
}
