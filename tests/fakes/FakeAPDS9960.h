// An APDS-9960 on a simulated open-drain I2C bus: the test binds g_I2C_Lines
// to it (FakeAPDS9960_Bind), the bit-banged master toggles the lines and the
// fake decodes start, stop, address, register and data bits at the line
// level, acknowledges by pulling SDA low and shifts out register contents.
// It also records every line operation, counts delays and keeps a fake clock
// that the drivers' waits advance, so nothing sleeps.
#pragma once
#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

struct FakeAPDS9960 {
    uint8_t address = 0x39 << 1;       // 8-bit form it answers
    uint8_t regs[256] = {};            // register file (0x92 holds the ID)
    bool present = true;               // answers its address at all
    bool refuseRead = false;           // NACK its address when it comes with the read bit
    int nackDataByte = -1;             // NACK this data byte (0 = the first after the address) of writes
    std::deque<std::vector<uint8_t>> gestures; // FIFO frames: GSTATUS valid while any remain
    std::vector<uint8_t> fifo;         // the frame being read from 0xFC..0xFF
    std::vector<std::pair<uint8_t, uint8_t>> writes; // (register, value) of every data byte written
    std::vector<uint8_t> bareRegisterWrites;         // registers written without data (e.g. 0xE7)
    std::string trace;                 // "D1 C0 d r0 ..." when tracing
    bool tracing = false;
    int delays = 0, slowDelays = 0, locks = 0;
    uint64_t nowMs = 1000;             // the fake clock
    std::vector<uint32_t> waits;       // every wait asked for

    // line state
    int masterSDA = 1, masterSCL = 1, deviceSDA = 1;
    enum State { IDLE, ADDRESS, WRITE, READ, IGNORE } state = IDLE;
    int bit = 0;            // bits of the current byte taken or sent
    uint8_t shift = 0;      // byte being taken or sent
    bool ackPhase = false;  // the ninth clock of a byte
    bool reading = false;   // the addressed transfer reads
    int dataIndex = 0;      // data bytes written in this transfer
    uint8_t pointer = 0;    // register pointer
    bool pointerSet = false; // the first data byte of this write set it
    bool masterAck = true;  // the master acknowledged the last byte read

    int Line() const { return masterSDA && deviceSDA; }
    void Bind();   // routes g_I2C_Lines here
    void Unbind(); // clears g_I2C_Lines
    void RegisterWritten(uint8_t reg, uint8_t value);
    uint8_t NextReadByte();
};
