// APDS9960: the colour, proximity and gesture sensor driver. The record
// belongs to its user and is driven from one thread; register shadows keep
// the last value written so a field can be changed without reading back.
#include "hardware/APDS9960.h"

#include "core/NLog.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

// Drives the sensor through register transfers that all end in APDS9960_read or APDS9960_write.
// The order is Initialize, Attach, then Begin, which checks the ID and brings the chip to a known
// state before the features are switched on. Registers that pack several fields are changed
// through shadows in the record, so two setters sharing a register keep each other's bits. Gesture
// reading compares opposite FIFO channels over several passes and keeps its progress in the
// record's direction counters. The colour functions at the end are plain arithmetic on raw counts
// and need no sensor.
static const char LOG_TAG[] = "APDS9960";

// A float into [lo, hi], NaN as 0.
static long Saturate(double v, long lo, long hi) {
    // NaN fails both comparisons below and would reach the cast, whose result is then undefined.
    if (std::isnan(v)) return 0;
    if (v <= (double)lo) return lo;
    if (v >= (double)hi) return hi;
    return (long)v;
}

// Resets the whole record, including bus, handles and shadows, so Attach has to come after it.
// Nothing is sent to the chip.
int APDS9960_Initialize(APDS9960* s, uint8_t address) {
    *s = APDS9960{};
    s->address = address;
    return 0;
}

void APDS9960_Attach(APDS9960* s, I2C* bus) {
    s->bus = bus;
    s->writeHandle = s->readHandle = bus;
}

int APDS9960_read(APDS9960* s, uint8_t reg, uint8_t* buffer, uint32_t length) {
    if (!s->readHandle || !s->bus) return 0;
    // The speed flag is a global of the I2C layer, so it is saved, cleared for this transfer and
    // put back. A return added between the two assignments would leave later transfers slow.
    uint8_t fast = g_I2C_SpeedFast;
    g_I2C_SpeedFast = 0;
    int r = I2C_ReadBuffer(s->bus, s->address, reg, 1, buffer, length);
    g_I2C_SpeedFast = fast;
    return r;
}

int APDS9960_write(APDS9960* s, uint8_t reg, const uint8_t* data, uint32_t length) {
    if (!s->writeHandle || !s->bus) return 0;
    uint8_t fast = g_I2C_SpeedFast;
    g_I2C_SpeedFast = 0;
    int r = I2C_WriteBuffer(s->bus, s->address, reg, 1, data, length);
    g_I2C_SpeedFast = fast;
    return r;
}

uint8_t APDS9960_read8(APDS9960* s, uint8_t reg) {
    // The transfer code is dropped here and in the wider reads. The zeroed buffer makes a read
    // without a handle return 0.
    uint8_t b[1] = {};
    APDS9960_read(s, reg, b, 1);
    return b[0];
}

uint16_t APDS9960_read16(APDS9960* s, uint8_t reg) {
    uint8_t b[2] = {};
    APDS9960_read(s, reg, b, 2);
    // Bytes 0x12, 0x34 give 0x1234 here and 0x3412 in APDS9960_read16R, which suits registers that
    // hold the low byte first.
    return (uint16_t)(b[0] << 8 | b[1]);
}

uint16_t APDS9960_read16R(APDS9960* s, uint8_t reg) {
    uint8_t b[2] = {};
    APDS9960_read(s, reg, b, 2);
    return (uint16_t)(b[1] << 8 | b[0]);
}

uint32_t APDS9960_read32(APDS9960* s, uint8_t reg) {
    uint8_t b[4] = {};
    APDS9960_read(s, reg, b, 4);
    // The casts come before the shifts because a byte of 0x80 or more shifted by 24 would not fit
    // a signed int.
    return (uint32_t)b[0] << 24 | (uint32_t)b[1] << 16 | (uint32_t)b[2] << 8 | b[3];
}

void APDS9960_write8(APDS9960* s, uint8_t reg, uint8_t value) {
    APDS9960_write(s, reg, &value, 1);
}

// Sets or clears bits of a shadow and writes it to its register.
static void SetBits(APDS9960* s, uint8_t* shadow, uint8_t reg, uint8_t mask, bool on) {
    *shadow = on ? (uint8_t)(*shadow | mask) : (uint8_t)(*shadow & ~mask);
    // Writes the complete shadow byte, so any bit changed on the chip behind the shadow's back is
    // overwritten.
    APDS9960_write8(s, reg, *shadow);
}

// Replaces a field (mask, already shifted value) of a shadow and writes it.
static void SetField(APDS9960* s, uint8_t* shadow, uint8_t reg, uint8_t mask, uint8_t value) {
    *shadow = (uint8_t)((*shadow & ~mask) | (value & mask));
    // The mask also cuts a value that is too large, so a setter cannot spill into neighbouring
    // fields: gain 5 in a two-bit field is stored as 1.
    APDS9960_write8(s, reg, *shadow);
}

void APDS9960_resetCounts(APDS9960* s) {
    s->gestureCount = s->upCount = s->downCount = s->leftCount = s->rightCount = 0;
}

void APDS9960_enable(APDS9960* s, bool on) {
    SetBits(s, &s->enable, APDS9960_ENABLE, 0x01, on);
}
void APDS9960_enableColor(APDS9960* s, bool on) {
    SetBits(s, &s->enable, APDS9960_ENABLE, 0x02, on);
}
void APDS9960_enableProximity(APDS9960* s, bool on) {
    SetBits(s, &s->enable, APDS9960_ENABLE, 0x04, on);
}
void APDS9960_enableGesture(APDS9960* s, bool on) {
    // Only switching off touches this bit; switching on leaves GCONF4 alone.
    if (!on) SetBits(s, &s->gconf4, APDS9960_GCONF4, 0x01, false);
    SetBits(s, &s->enable, APDS9960_ENABLE, 0x40, on);
    APDS9960_resetCounts(s);
}
void APDS9960_enableColorInterrupt(APDS9960* s) {
    SetBits(s, &s->enable, APDS9960_ENABLE, 0x10, true);
}
void APDS9960_disableColorInterrupt(APDS9960* s) {
    SetBits(s, &s->enable, APDS9960_ENABLE, 0x10, false);
}
void APDS9960_enableProximityInterrupt(APDS9960* s) {
    SetBits(s, &s->enable, APDS9960_ENABLE, 0x20, true);
    APDS9960_clearInterrupt(s);
}
void APDS9960_disableProximityInterrupt(APDS9960* s) {
    SetBits(s, &s->enable, APDS9960_ENABLE, 0x20, false);
}
void APDS9960_clearInterrupt(APDS9960* s) {
    APDS9960_write(s, APDS9960_AICLEAR, nullptr, 0); // the register address alone
}

void APDS9960_setADCIntegrationTime(APDS9960* s, float ms) {
    // The register counts down from 256 in steps of 2.78 ms: 10 ms gives 252.4, stored as 252,
    // which the getter reports as 11.12 ms. Times near 0 end at 255, and about 712 ms or more at
    // 0.
    APDS9960_write8(s, APDS9960_ATIME, (uint8_t)Saturate(256.0 - ms / 2.78, 0, 255));
}
float APDS9960_getADCIntegrationTime(APDS9960* s) {
    return 2.78f * (float)(256 - APDS9960_read8(s, APDS9960_ATIME));
}
void APDS9960_setADCGain(APDS9960* s, uint8_t gain) {
    SetField(s, &s->control, APDS9960_CONTROL, 0x03, gain);
}
uint8_t APDS9960_getADCGain(APDS9960* s) {
    // Asks the chip and not the shadow, so without a read handle the answer is 0 whatever was set.
    return APDS9960_read8(s, APDS9960_CONTROL) & 0x03;
}
void APDS9960_setProxGain(APDS9960* s, uint8_t gain) {
    SetField(s, &s->control, APDS9960_CONTROL, 0x0C, (uint8_t)(gain << 2));
}
uint8_t APDS9960_getProxGain(APDS9960* s) {
    return (APDS9960_read8(s, APDS9960_CONTROL) >> 2) & 0x03;
}
void APDS9960_setLED(APDS9960* s, uint8_t drive, uint8_t boost) {
    // Bit 0 is part of the mask and written as 1 every time; boost 2 therefore gives 0x21. The LED
    // drive sits in the top two bits of CONTROL, beside both gains.
    SetField(s, &s->config2, APDS9960_CONFIG2, 0x31, (uint8_t)((boost & 3) << 4 | 0x01));
    SetField(s, &s->control, APDS9960_CONTROL, 0xC0, (uint8_t)(drive << 6));
}
void APDS9960_setProxPulse(APDS9960* s, uint8_t length, uint8_t pulses) {
    if (pulses < 1) pulses = 1;
    if (pulses > 64) pulses = 64;
    // The pulse count is stored minus one, which is why it is first held to 1..64. Length 2 with 8
    // pulses gives 0x87.
    s->ppulse = (uint8_t)((length & 3) << 6 | ((pulses - 1) & 0x3F));
    APDS9960_write8(s, APDS9960_PPULSE, s->ppulse);
}
void APDS9960_setProximityInterruptThreshold(APDS9960* s, uint8_t low, uint8_t high, uint8_t persistence) {
    APDS9960_write8(s, APDS9960_PILT, low);
    APDS9960_write8(s, APDS9960_PIHT, high);
    // Persistence is capped at 7 and goes in the upper half: 3 becomes 0x30. The lower half of
    // PERS is kept.
    SetField(s, &s->pers, APDS9960_PERS, 0xF0, (uint8_t)((persistence < 7 ? persistence : 7) << 4));
}
void APDS9960_setIntLimits(APDS9960* s, uint16_t low, uint16_t high) {
    // Each limit is sent low byte first in separate transfers: 0x1234 goes out as 0x34, then 0x12.
    APDS9960_write8(s, APDS9960_AILTIL, (uint8_t)low);
    APDS9960_write8(s, APDS9960_AILTH, (uint8_t)(low >> 8));
    APDS9960_write8(s, APDS9960_AIHTL, (uint8_t)high);
    APDS9960_write8(s, APDS9960_AIHTH, (uint8_t)(high >> 8));
}
void APDS9960_setGestureDimensions(APDS9960* s, uint8_t dimensions) {
    SetField(s, &s->gconf3, APDS9960_GCONF3, 0x03, dimensions);
}
void APDS9960_setGestureFIFOThreshold(APDS9960* s, uint8_t threshold) {
    SetField(s, &s->gconf1, APDS9960_GCONF1, 0xC0, (uint8_t)(threshold << 6));
}
void APDS9960_setGestureGain(APDS9960* s, uint8_t gain) {
    SetField(s, &s->gconf2, APDS9960_GCONF2, 0x60, (uint8_t)(gain << 5));
}
void APDS9960_setGestureProximityThreshold(APDS9960* s, uint8_t threshold) {
    APDS9960_write8(s, APDS9960_GPENTH, threshold);
}
void APDS9960_setGestureOffset(APDS9960* s, uint8_t up, uint8_t down, uint8_t left, uint8_t right) {
    APDS9960_write8(s, APDS9960_GOFFSET_U, up);
    APDS9960_write8(s, APDS9960_GOFFSET_D, down);
    APDS9960_write8(s, APDS9960_GOFFSET_L, left);
    APDS9960_write8(s, APDS9960_GOFFSET_R, right);
}

int APDS9960_Begin(APDS9960* s, float integrationTimeMs, uint8_t adcGain) {
    // Without a read handle the ID reads as 0, so calling Begin before Attach returns 1 and
    // configures nothing.
    uint8_t id = APDS9960_read8(s, APDS9960_ID);
    LOG_DBG("APDS9960 ID = %u", (unsigned)id);
    if (id != APDS9960_ID_VALUE) return 1;
    APDS9960_resetCounts(s);
    APDS9960_setADCIntegrationTime(s, integrationTimeMs);
    APDS9960_setADCGain(s, adcGain);
    // Every function and interrupt is turned off before the power bit is cycled, so the chip wakes
    // with nothing running. The caller enables what it needs after Begin.
    APDS9960_enableGesture(s, false);
    APDS9960_enableProximity(s, false);
    APDS9960_enableColor(s, false);
    APDS9960_disableColorInterrupt(s);
    APDS9960_disableProximityInterrupt(s);
    APDS9960_clearInterrupt(s);
    APDS9960_enable(s, false);
    // The pauses give the chip time to settle after each power change; the gesture settings follow
    // only once it is on again.
    I2C_WaitMs(10);
    APDS9960_enable(s, true);
    I2C_WaitMs(10);
    APDS9960_setGestureDimensions(s, 0);
    APDS9960_setGestureFIFOThreshold(s, 1);
    APDS9960_setGestureGain(s, 2);
    APDS9960_setGestureProximityThreshold(s, 50);
    APDS9960_setProxGain(s, 0);
    APDS9960_resetCounts(s);
    // From a fresh record the two steps give 0xC9; bits already in the shadow are kept.
    s->gpulse |= 0xC0;
    s->gpulse |= 0x09;
    APDS9960_write8(s, APDS9960_GPULSE, s->gpulse);
    return 0;
}

uint8_t APDS9960_readProximity(APDS9960* s) {
    return APDS9960_read8(s, APDS9960_PDATA);
}
bool APDS9960_colorDataReady(APDS9960* s) {
    // Each status query reads the register anew and replaces the stored copy, so the copy reflects
    // only the latest query.
    s->status = APDS9960_read8(s, APDS9960_STATUS);
    return s->status & 0x01;
}
bool APDS9960_proximityInterrupt(APDS9960* s) {
    s->status = APDS9960_read8(s, APDS9960_STATUS);
    return s->status & 0x20;
}
bool APDS9960_gestureValid(APDS9960* s) {
    s->gstatus = APDS9960_read8(s, APDS9960_GSTATUS);
    return s->gstatus & 0x01;
}
// Four separate two-byte reads, clear channel first. It does not check whether data is ready; that
// is what APDS9960_colorDataReady is for. All four pointers must be valid.
void APDS9960_getColorData(APDS9960* s, uint16_t* r, uint16_t* g, uint16_t* b, uint16_t* c) {
    *c = APDS9960_read16R(s, APDS9960_CDATAL);
    *r = APDS9960_read16R(s, APDS9960_RDATAL);
    *g = APDS9960_read16R(s, APDS9960_GDATAL);
    *b = APDS9960_read16R(s, APDS9960_BDATAL);
}

// Blocks while it polls, with a 30 ms wait in each pass. A direction is reported only when a
// difference of one sign follows an earlier one of the opposite sign, as when a hand enters on one
// side and leaves on the other.
uint8_t APDS9960_readGesture(APDS9960* s) {
    uint8_t gesture = APDS9960_GESTURE_NONE;
    uint64_t seen = 0;
    for (;;) {
        // This exit keeps the direction counters, so a movement half seen in this call can be
        // completed by the next one.
        if (!APDS9960_gestureValid(s)) return APDS9960_GESTURE_NONE;
        I2C_WaitMs(30);
        // Cleared in each pass, so channels the FIFO did not deliver compare as 0 and not as old
        // data.
        uint8_t fifo[APDS9960_FIFO_SIZE] = {};
        uint32_t level = APDS9960_read8(s, APDS9960_GFLVL);
        if (level > APDS9960_FIFO_SIZE) level = APDS9960_FIFO_SIZE; // never past the buffer
        if (level) APDS9960_read(s, APDS9960_GFIFO_U, fifo, level);
        // Only the first four bytes, one per channel, are compared, however many were read.
        int upDown = (int)fifo[0] - (int)fifo[1];
        int leftRight = (int)fifo[2] - (int)fifo[3];
        // Differences up to 13 count as noise: 60 against 50 is dropped, 64 against 50 is kept.
        if (abs(upDown) <= 13) upDown = 0;
        if (abs(leftRight) <= 13) leftRight = 0;
        // With 20 against 60 the difference is -40 and upCount becomes 1; a later 70 against 30
        // gives +40, finds upCount set and reports DOWN.
        if (upDown < 0) {
            if (s->downCount) gesture = APDS9960_GESTURE_UP;
            else s->upCount++;
        } else if (upDown > 0) {
            if (s->upCount) gesture = APDS9960_GESTURE_DOWN;
            else s->downCount++;
        }
        // Checked after the vertical axis, so when both complete in the same pass the horizontal
        // gesture wins.
        if (leftRight < 0) {
            if (s->rightCount) gesture = APDS9960_GESTURE_LEFT;
            else s->leftCount++;
        } else if (leftRight > 0) {
            if (s->leftCount) gesture = APDS9960_GESTURE_RIGHT;
            else s->rightCount++;
        }
        uint64_t now = I2C_NowMs();
        if (upDown != 0 || leftRight != 0) seen = now;
        // Once a difference has been seen, the loop goes on until a gesture completes or more than
        // 300 ms pass without another difference.
        if (gesture != APDS9960_GESTURE_NONE || now - seen > 300) break;
    }
    APDS9960_resetCounts(s);
    return gesture;
}

// Maps the counts to X, Y, Z, reduces them to chromaticity and applies a cubic formula in n. Equal
// counts of 100 give n of about 0.405 and roughly 8890.
uint16_t APDS9960_calculateColorTemperature(uint16_t r16, uint16_t g16, uint16_t b16) {
    float r = r16, g = g16, b = b16;
    float X = -0.14282f * r + 1.54924f * g + -0.95641f * b;
    float Y = -0.32466f * r + 1.57837f * g + -0.73191f * b;
    float Z = -0.68202f * r + 0.77073f * g + 0.56332f * b;
    float sum = X + Y + Z;
    // All-zero counts end here, before the division.
    if (sum == 0) return 0;
    float xc = X / sum, yc = Y / sum;
    float den = 0.1858f - yc;
    if (den == 0) return 0;
    float n = (xc - 0.3320f) / den;
    float cct = 449.0f * powf(n, 3) + 3525.0f * powf(n, 2) + 6823.3f * n + 5520.33f;
    return (uint16_t)Saturate(cct, 0, 65535);
}

uint16_t APDS9960_calculateLux(uint16_t r, uint16_t g, uint16_t b) {
    // The same weights as Y in the colour temperature. Counts of 100 each give 52.18, returned as
    // 52; strong red or blue can make the sum negative, which becomes 0.
    float lux = -0.32466f * r + 1.57837f * g + -0.73191f * b;
    return (uint16_t)Saturate(lux, 0, 65535);
}
