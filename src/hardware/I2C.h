// I2C: a software I2C bus master that toggles SDA and SCL by hand. Addresses
// are in the 8-bit form (the 7-bit address shifted left, bit 0 the read flag).
// Every line write and SDA read, each delay, the bus-lock hook around each
// transfer and the millisecond waits of the drivers above go through
// g_I2C_Lines; empty entries fall back to the placeholders (the lines land in
// g_OC_PlaceHolder_Value_INT, the lock is g_OC_PlaceHolder_Function_VOID, a
// delay is a short busy loop), so binding real lines means filling the table.
#pragma once
#include <cstdint>

struct I2C_Lines {
    void* context = nullptr;
    void (*setSDA)(void* context, int level) = nullptr; // 1 releases the line, 0 pulls it low
    void (*setSCL)(void* context, int level) = nullptr;
    int (*readSDA)(void* context) = nullptr;            // the line's level
    void (*delay)(void* context, int fast) = nullptr;   // one bit delay; fast = g_I2C_SpeedFast
    void (*lock)(void* context) = nullptr;              // at the start and at the end of each transfer
    void (*waitMs)(void* context, uint32_t ms) = nullptr;  // drivers' waits (power-up, gesture FIFO)
    uint64_t (*nowMs)(void* context) = nullptr;         // monotonic ms for drivers' time windows
};
extern I2C_Lines g_I2C_Lines;

extern int g_OC_PlaceHolder_Value_INT; // where unbound lines go
extern uint8_t g_I2C_SpeedFast;        // 1: the short delay (16 no-ops) instead of 64

struct I2C {
    uint8_t inProgress = 0; // 1 while a transmission opened by I2C_BeginTransmission runs
};

int I2C_Initialize(I2C* bus); // 0; clears the state
void I2C_Dispose(I2C* bus);

// Transfers: 0 success; 1 the address was not acknowledged; 2 a register or
// data byte (I2C_Write) was not; 3 the data (I2C_WriteBuffer) or the read
// address (I2C_Read, I2C_ReadBuffer) was not.
int I2C_BeginTransmission(I2C* bus, uint8_t address, bool read); // 2 already in progress; no stop on success
int I2C_EndTransmission(I2C* bus);                               // stop; 0
int I2C_Write(I2C* bus, uint8_t address, const uint8_t* data, uint32_t length);
int I2C_WriteBuffer(I2C* bus, uint8_t address, uint32_t reg, uint8_t regLength, const uint8_t* data, uint32_t length);
int I2C_Read(I2C* bus, uint8_t address, uint8_t* buffer, uint32_t length);
int I2C_ReadBuffer(I2C* bus, uint8_t address, uint32_t reg, uint8_t regLength, uint8_t* buffer, uint32_t length);
int I2C_ReadFromReg(I2C* bus, uint8_t address, uint8_t reg, uint8_t* buffer, uint32_t length);

// The line sequences the transfers are made of.
void I2C_Delay();
void I2C_Start();
void I2C_Restart();
void I2C_Stop();
void I2C_Clock();
int I2C_GetAck(); // 0 ACK, 1 NACK
void I2C_SendAck();
void I2C_SendNack();
void I2C_WriteByte(uint8_t value);
uint8_t I2C_ReadByte();

// The drivers' waits and clock through the same table (default: sleep, the monotonic clock).
void I2C_WaitMs(uint32_t ms);
uint64_t I2C_NowMs();
