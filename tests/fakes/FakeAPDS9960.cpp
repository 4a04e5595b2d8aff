/*
 * Decodes a bit-banged I2C bus from line changes and answers on it as the slave device. Bind
 * points g_I2C_Lines at the callbacks here; SetSDA turns an SDA change while SCL is high into a
 * start or stop, and SetSCL hands each clock edge to OnRise, which samples, or OnFall, which
 * changes what the device drives. All progress lives in the FakeAPDS9960 passed as ctx: ADDRESS,
 * then WRITE or READ, with IGNORE after a refusal and IDLE after a stop. Received data bytes end
 * in RegisterWritten, and bytes to send come from NextReadByte.
 */
#include "FakeAPDS9960.h"

#include "hardware/I2C.h"

namespace {

FakeAPDS9960* Self(void* ctx) {
    return (FakeAPDS9960*)ctx;
}

void Trace(FakeAPDS9960* f, const char* op, int level = -1) {
    if (!f->tracing) return;
    f->trace += op;
    if (level >= 0) f->trace += (char)('0' + level);
    f->trace += ' ';
}

// A repeated start lands here too. pointer keeps its value while pointerSet is cleared, so writing
// a register number and then restarting with the read bit reads from that register.
void OnStart(FakeAPDS9960* f) {
    f->state = FakeAPDS9960::ADDRESS;
    f->bit = 0;
    f->shift = 0;
    f->ackPhase = false;
    f->deviceSDA = 1;
    f->dataIndex = 0;
    f->pointerSet = false;
}

void OnStop(FakeAPDS9960* f) {
    // A count of one means that only the register number came, with no value after it.
    if (f->state == FakeAPDS9960::WRITE && f->pointerSet && f->dataIndex == 1) f->bareRegisterWrites.push_back(f->pointer);
    f->state = FakeAPDS9960::IDLE;
    f->deviceSDA = 1;
    f->ackPhase = false;
}

// Loads the next byte to send and drives its first bit.
void LoadByte(FakeAPDS9960* f) {
    f->shift = f->NextReadByte();
    f->bit = 0;
    f->deviceSDA = (f->shift >> 7) & 1;
}

// A received byte is complete: acknowledge it or not.
void ByteTaken(FakeAPDS9960* f) {
    f->ackPhase = true;
    uint8_t byte = f->shift;
    f->bit = 0;
    f->shift = 0;
    if (f->state == FakeAPDS9960::ADDRESS) {
        // The mask drops the read bit, so 0x72 and 0x73 both match address 0x72. On refusal
        // deviceSDA stays 1, which the master reads as a NACK.
        if (!f->present || (byte & 0xFE) != f->address || ((byte & 1) && f->refuseRead)) {
            f->state = FakeAPDS9960::IGNORE;
            return;
        }
        f->reading = byte & 1;
        // Preset so that the fall ending the address acknowledge loads the first byte to read.
        f->masterAck = true;
        f->state = f->reading ? FakeAPDS9960::READ : FakeAPDS9960::WRITE;
        f->deviceSDA = 0;
        return;
    }
    // WRITE
    if (f->dataIndex == f->nackDataByte) {
        // The refused byte is neither stored nor counted. Index 0 is the register number, so
        // nackDataByte 1 refuses the first value.
        f->state = FakeAPDS9960::IGNORE;
        return;
    }
    if (!f->pointerSet) {
        f->pointer = byte;
        f->pointerSet = true;
    } else {
        f->RegisterWritten(f->pointer, byte);
        f->pointer++;
    }
    f->dataIndex++;
    f->deviceSDA = 0;
}

void OnRise(FakeAPDS9960* f) {
    if (f->ackPhase) {
        if (f->state == FakeAPDS9960::READ) f->masterAck = f->Line() == 0;
        return;
    }
    if (f->state == FakeAPDS9960::ADDRESS || f->state == FakeAPDS9960::WRITE) {
        f->shift = (uint8_t)(f->shift << 1 | f->Line());
        f->bit++;
    }
}

void OnFall(FakeAPDS9960* f) {
    if (f->ackPhase) {
        f->ackPhase = false;
        // Release SDA before LoadByte, which may pull it low again for the first bit.
        f->deviceSDA = 1;
        if (f->state == FakeAPDS9960::READ) {
            if (f->masterAck)
                LoadByte(f);
            else
                f->state = FakeAPDS9960::IGNORE;
        }
        return;
    }
    // Bits are counted on rising edges, so the acknowledge starts on the fall after the eighth.
    // The first fall after a start finds bit 0 and does nothing.
    if ((f->state == FakeAPDS9960::ADDRESS || f->state == FakeAPDS9960::WRITE) && f->bit == 8) {
        ByteTaken(f);
    } else if (f->state == FakeAPDS9960::READ) {
        f->bit++;
        if (f->bit == 8) {
            f->deviceSDA = 1;
            f->ackPhase = true;
        } else {
            f->deviceSDA = (f->shift >> (7 - f->bit)) & 1;
        }
    }
}

void SetSDA(void* ctx, int level) {
    FakeAPDS9960* f = Self(ctx);
    Trace(f, "D", level);
    int before = f->Line();
    f->masterSDA = level ? 1 : 0;
    int after = f->Line();
    // The combined line is compared, so the master releasing SDA while the device holds it low is
    // no stop.
    if (f->masterSCL && before != after) {
        if (after == 0)
            OnStart(f);
        else
            OnStop(f);
    }
}

void SetSCL(void* ctx, int level) {
    FakeAPDS9960* f = Self(ctx);
    Trace(f, "C", level);
    level = level ? 1 : 0;
    if (level == f->masterSCL) return;
    f->masterSCL = level;
    if (level)
        OnRise(f);
    else
        OnFall(f);
}

int ReadSDA(void* ctx) {
    FakeAPDS9960* f = Self(ctx);
    int v = f->Line();
    Trace(f, "r", v);
    return v;
}

void Delay(void* ctx, int fast) {
    FakeAPDS9960* f = Self(ctx);
    f->delays++;
    if (!fast) f->slowDelays++;
    Trace(f, "d");
}

void Lock(void* ctx) {
    FakeAPDS9960* f = Self(ctx);
    f->locks++;
    Trace(f, "L");
}

void WaitMs(void* ctx, uint32_t ms) {
    FakeAPDS9960* f = Self(ctx);
    f->waits.push_back(ms);
    f->nowMs += ms;
}

uint64_t NowMs(void* ctx) {
    return Self(ctx)->nowMs;
}

} // namespace

void FakeAPDS9960::Bind() {
    g_I2C_Lines = I2C_Lines{this, SetSDA, SetSCL, ReadSDA, Delay, Lock, WaitMs, NowMs};
}

void FakeAPDS9960::Unbind() {
    g_I2C_Lines = I2C_Lines{};
}

void FakeAPDS9960::RegisterWritten(uint8_t reg, uint8_t value) {
    regs[reg] = value;
    writes.push_back({reg, value});
}

uint8_t FakeAPDS9960::NextReadByte() {
    // The pointer stays put here, so one long read drains the whole frame.
    if (pointer >= 0xFC) { // the gesture FIFO: the loaded frame, byte after byte
        if (fifo.empty()) return 0;
        uint8_t b = fifo.front();
        fifo.erase(fifo.begin());
        return b;
    }
    uint8_t reg = pointer++;
    // Whatever was left of the previous frame is dropped, and the pointer moves on to 0xAF.
    if (reg == 0xAE) { // FIFO level: the next frame comes up
        fifo.clear();
        if (!gestures.empty()) {
            fifo = gestures.front();
            gestures.pop_front();
        }
        return (uint8_t)fifo.size();
    }
    if (reg == 0xAF) return gestures.empty() ? 0 : 1; // gesture valid
    return regs[reg];
}
