// APDS9960: driver for the APDS-9960 proximity, gesture, ambient-light and
// colour sensor over the bit-banged I2C bus. Register writes update the
// record's shadow first; no transfer happens while the record's write (or
// read) handle is null. Waits and the gesture time window go through the I2C
// line table (I2C_WaitMs, I2C_NowMs).
#pragma once
#include "hardware/I2C.h"

#include <cstdint>

constexpr uint8_t APDS9960_ADDRESS = 0x39 << 1; // 8-bit form
constexpr uint8_t APDS9960_ID_VALUE = 0xAB;
constexpr uint32_t APDS9960_FIFO_SIZE = 128;

enum APDS9960_Register : uint8_t {
    APDS9960_ENABLE = 0x80,
    APDS9960_ATIME = 0x81,
    APDS9960_AILTIL = 0x84,
    APDS9960_AILTH = 0x85,
    APDS9960_AIHTL = 0x86,
    APDS9960_AIHTH = 0x87,
    APDS9960_PILT = 0x89,
    APDS9960_PIHT = 0x8B,
    APDS9960_PERS = 0x8C,
    APDS9960_PPULSE = 0x8E,
    APDS9960_CONTROL = 0x8F,
    APDS9960_CONFIG2 = 0x90,
    APDS9960_ID = 0x92,
    APDS9960_STATUS = 0x93,
    APDS9960_CDATAL = 0x94,
    APDS9960_RDATAL = 0x96,
    APDS9960_GDATAL = 0x98,
    APDS9960_BDATAL = 0x9A,
    APDS9960_PDATA = 0x9C,
    APDS9960_GPENTH = 0xA0,
    APDS9960_GCONF1 = 0xA2,
    APDS9960_GCONF2 = 0xA3,
    APDS9960_GOFFSET_U = 0xA4,
    APDS9960_GOFFSET_D = 0xA5,
    APDS9960_GPULSE = 0xA6,
    APDS9960_GOFFSET_L = 0xA7,
    APDS9960_GOFFSET_R = 0xA9,
    APDS9960_GCONF3 = 0xAA,
    APDS9960_GCONF4 = 0xAB,
    APDS9960_GFLVL = 0xAE,
    APDS9960_GSTATUS = 0xAF,
    APDS9960_AICLEAR = 0xE7,
    APDS9960_GFIFO_U = 0xFC,
};

enum APDS9960_Gesture : uint8_t {
    APDS9960_GESTURE_NONE = 0,
    APDS9960_GESTURE_UP = 1,
    APDS9960_GESTURE_DOWN = 2,
    APDS9960_GESTURE_LEFT = 3,
    APDS9960_GESTURE_RIGHT = 4,
};

struct APDS9960 {
    I2C* bus = nullptr;
    void* writeHandle = nullptr; // no write while null
    void* readHandle = nullptr;  // no read while null
    uint8_t address = APDS9960_ADDRESS;
    uint8_t gestureCount = 0, upCount = 0, downCount = 0, leftCount = 0, rightCount = 0;
    uint8_t enable = 0, pers = 0, config1 = 0, ppulse = 0, control = 0, config2 = 0, status = 0, config3 = 0,
            gconf1 = 0, gconf2 = 0, gpulse = 0, gconf3 = 0, gconf4 = 0, gstatus = 0; // register shadows
};

int APDS9960_Initialize(APDS9960* sensor, uint8_t address); // 0; counters and handles cleared
// Binds the sensor to a bus and uses it as both handles.
void APDS9960_Attach(APDS9960* sensor, I2C* bus);
// 0 set up; 1 the ID register is not 0xAB.
int APDS9960_Begin(APDS9960* sensor, float integrationTimeMs, uint8_t adcGain);

// Register access with a 1-byte register, the slow delay for the transfer: 0
// without a handle (nothing sent) or on success, else the transfer's code.
int APDS9960_read(APDS9960* sensor, uint8_t reg, uint8_t* buffer, uint32_t length);
int APDS9960_write(APDS9960* sensor, uint8_t reg, const uint8_t* data, uint32_t length);
uint8_t APDS9960_read8(APDS9960* sensor, uint8_t reg);
uint16_t APDS9960_read16(APDS9960* sensor, uint8_t reg);  // big-endian
uint16_t APDS9960_read16R(APDS9960* sensor, uint8_t reg); // little-endian
uint32_t APDS9960_read32(APDS9960* sensor, uint8_t reg);  // big-endian
void APDS9960_write8(APDS9960* sensor, uint8_t reg, uint8_t value);

void APDS9960_enable(APDS9960* sensor, bool on);          // PON
void APDS9960_enableColor(APDS9960* sensor, bool on);     // AEN
void APDS9960_enableProximity(APDS9960* sensor, bool on); // PEN
void APDS9960_enableGesture(APDS9960* sensor, bool on);   // GEN (off clears GMODE first); resets the counters
void APDS9960_enableColorInterrupt(APDS9960* sensor);
void APDS9960_disableColorInterrupt(APDS9960* sensor);
void APDS9960_enableProximityInterrupt(APDS9960* sensor); // then clears interrupts
void APDS9960_disableProximityInterrupt(APDS9960* sensor);
void APDS9960_clearInterrupt(APDS9960* sensor);
void APDS9960_setADCIntegrationTime(APDS9960* sensor, float ms); // ATIME = 256 - ms / 2.78, 0..255
float APDS9960_getADCIntegrationTime(APDS9960* sensor);
void APDS9960_setADCGain(APDS9960* sensor, uint8_t gain);
uint8_t APDS9960_getADCGain(APDS9960* sensor);
void APDS9960_setProxGain(APDS9960* sensor, uint8_t gain);
uint8_t APDS9960_getProxGain(APDS9960* sensor);
void APDS9960_setLED(APDS9960* sensor, uint8_t drive, uint8_t boost);
void APDS9960_setProxPulse(APDS9960* sensor, uint8_t length, uint8_t pulses);
void APDS9960_setProximityInterruptThreshold(APDS9960* sensor, uint8_t low, uint8_t high, uint8_t persistence);
void APDS9960_setIntLimits(APDS9960* sensor, uint16_t low, uint16_t high);
void APDS9960_setGestureDimensions(APDS9960* sensor, uint8_t dimensions);
void APDS9960_setGestureFIFOThreshold(APDS9960* sensor, uint8_t threshold);
void APDS9960_setGestureGain(APDS9960* sensor, uint8_t gain);
void APDS9960_setGestureProximityThreshold(APDS9960* sensor, uint8_t threshold);
void APDS9960_setGestureOffset(APDS9960* sensor, uint8_t up, uint8_t down, uint8_t left, uint8_t right);
void APDS9960_resetCounts(APDS9960* sensor);

uint8_t APDS9960_readProximity(APDS9960* sensor);
bool APDS9960_colorDataReady(APDS9960* sensor);
bool APDS9960_proximityInterrupt(APDS9960* sensor);
bool APDS9960_gestureValid(APDS9960* sensor);
void APDS9960_getColorData(APDS9960* sensor, uint16_t* r, uint16_t* g, uint16_t* b, uint16_t* c);
// A gesture from the FIFO (APDS9960_Gesture); 0 when none is valid.
uint8_t APDS9960_readGesture(APDS9960* sensor);
// Correlated colour temperature in kelvin and illuminance from raw counts;
// saturated into 0..65535, 0 where a denominator is 0 or the result is no number.
uint16_t APDS9960_calculateColorTemperature(uint16_t r, uint16_t g, uint16_t b);
uint16_t APDS9960_calculateLux(uint16_t r, uint16_t g, uint16_t b);
