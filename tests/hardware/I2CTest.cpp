/*
 * Drives a software I2C master and the APDS9960 sensor driver against a fake device on the two bus
 * lines. Tests look at three levels: the order of line changes and delays, the registers and bytes
 * a transfer leaves in the fake, and the results the driver works out from registers or queued
 * gesture frames. The fixture binds the fake before it sets up the bus and attaches the sensor, so
 * their traffic ends up there. Refusals are switched on through fields of the fake and stay on
 * until a test sets them back. The colour arithmetic needs no device and runs without the fixture.
 */
#include "hardware/APDS9960.h"
#include "hardware/I2C.h"

#include "FakeAPDS9960.h"
#include "TestSupport.h"

#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace {

using Writes = std::vector<std::pair<uint8_t, uint8_t>>;

class I2CTest : public ::testing::Test {
  protected:
    FakeAPDS9960 dev;
    I2C bus;
    APDS9960 sensor;
    void SetUp() override {
        dev.Bind();
        I2C_Initialize(&bus);
        APDS9960_Initialize(&sensor, APDS9960_ADDRESS);
        APDS9960_Attach(&sensor, &bus);
    }
    void TearDown() override {
        dev.Unbind();
        // The speed flag is a global, so a test that sets it would otherwise change the delays of
        // the tests after it.
        g_I2C_SpeedFast = 0;
    }
    // Returns what the lines did while op ran, as tokens: D or C with a level sets the data or
    // clock line, r with a level is a read of the data line, d is one delay. op is a plain
    // function pointer, so only lambdas without captures fit.
    std::string Traced(void (*op)()) {
        dev.trace.clear();
        dev.tracing = true;
        op();
        dev.tracing = false;
        return dev.trace;
    }
};

// Builds the trace expected for eight bits, most significant first. Each bit sets the data line
// while the clock is low, then pulses the clock once: 0xA5 is 10100101, so the D levels run 1, 0,
// 1, 0, 0, 1, 0, 1.
std::string Bits(uint8_t v) {
    std::string s;
    for (int b = 7; b >= 0; b--)
        s += std::string("D") + (char)('0' + ((v >> b) & 1)) + " d d C1 d d C0 d ";
    return s;
}

} // namespace

// The order matters because a data change while the clock is high means start or stop to an I2C
// device: the start row drops data there, the stop row raises it.
TEST_F(I2CTest, LineSequences) {
    dev.present = false; // the lines follow the master alone
    struct Row {
        const char* name;
        void (*op)();
        std::string trace;
    } rows[] = {
        {"start", I2C_Start, "D1 C1 d D0 d C0 "},
        {"restart", I2C_Restart, "D1 d C1 d d D0 d C0 "},
        {"stop", I2C_Stop, "D0 C0 d C1 d D1 "},
        {"clock", I2C_Clock, "d C1 d d C0 d "},
        {"send ack", I2C_SendAck, "D0 d d C1 d d C0 d D1 d "},
        {"send nack", I2C_SendNack, "D1 d d C1 d d C0 d D0 d "},
        {"write byte", [] { I2C_WriteByte(0xA5); }, Bits(0xA5) + "D1 "},
        {"get ack, nobody answers", [] { EXPECT_EQ(I2C_GetAck(), 1); }, "D1 d r1 "},
        {"read byte, line high", [] { EXPECT_EQ(I2C_ReadByte(), 0xFF); },
         "D1 r1 d d C1 d d C0 d r1 d d C1 d d C0 d r1 d d C1 d d C0 d r1 d d C1 d d C0 d "
         "r1 d d C1 d d C0 d r1 d d C1 d d C0 d r1 d d C1 d d C0 d r1 d d C1 d d C0 d "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Traced(row.op), row.trace);
    }
    // An acknowledge is read, then clocked.
    dev.masterSCL = 0;
    // The fake now holds the data line low, as an acknowledging device does. The call returns 0
    // and adds a clock pulse, whereas the row with nobody answering ends right after its read.
    dev.deviceSDA = 0;
    EXPECT_EQ(Traced([] { EXPECT_EQ(I2C_GetAck(), 0); }), "D1 d r0 d C1 d d C0 d d ");
}

TEST_F(I2CTest, TransfersAndTheirNackCodes) {
    uint8_t data[3] = {0x11, 0x22, 0x33};
    EXPECT_EQ(I2C_WriteBuffer(&bus, dev.address, 0x40, 1, data, 3), 0);
    EXPECT_EQ(dev.writes, (Writes{{0x40, 0x11}, {0x41, 0x22}, {0x42, 0x33}}));
    EXPECT_EQ(dev.locks, 2); // hook at the start and at the end
    uint8_t got[3] = {};
    EXPECT_EQ(I2C_ReadBuffer(&bus, dev.address, 0x40, 1, got, 3), 0);
    EXPECT_EQ(std::vector<uint8_t>(got, got + 3), std::vector<uint8_t>(data, data + 3));
    dev.regs[0x10] = 0x5A;
    dev.regs[0x11] = 0xC3;
    EXPECT_EQ(I2C_ReadFromReg(&bus, dev.address, 0x10, got, 2), 0);
    EXPECT_EQ(got[0], 0x5A);
    EXPECT_EQ(got[1], 0xC3);
    EXPECT_EQ(I2C_Read(&bus, dev.address, got, 1), 0); // from the pointer the last read left
    EXPECT_EQ(got[0], dev.regs[0x12]);
    EXPECT_EQ(I2C_Write(&bus, dev.address, data, 2), 0); // register 0x11, then one data byte
    EXPECT_EQ(dev.regs[0x11], 0x22);
    // Two-byte registers go most significant first.
    dev.writes.clear();
    // 0x0150 goes out as 0x01, 0x50, followed by the data byte 0x11. With 0x01 taken as the
    // pointer, 0x50 lands in register 0x01 and 0x11 in 0x02, which shows the byte order on the
    // wire.
    EXPECT_EQ(I2C_WriteBuffer(&bus, dev.address, 0x0150, 2, data, 1), 0);
    EXPECT_EQ(dev.writes, (Writes{{0x01, 0x50}, {0x02, 0x11}})); // the fake takes the first byte as its pointer

    struct Row {
        const char* name;
        bool present, refuseRead;
        // Index of the byte after the address that the fake refuses, or -1 for none. In a plain
        // write index 0 is the data byte (code 2); in a buffered write it is the register byte
        // (code 2), and index 1 is the first data byte (code 3).
        int nackData;
        int (*run)(I2C*, uint8_t);
        int code;
    } rows[] = {
        {"write: address", false, false, -1, [](I2C* b, uint8_t a) { uint8_t d = 1; return I2C_Write(b, a, &d, 1); }, 1},
        {"write: data", true, false, 0, [](I2C* b, uint8_t a) { uint8_t d = 1; return I2C_Write(b, a, &d, 1); }, 2},
        {"write buffer: address", false, false, -1, [](I2C* b, uint8_t a) { uint8_t d = 1; return I2C_WriteBuffer(b, a, 5, 1, &d, 1); }, 1},
        {"write buffer: register", true, false, 0, [](I2C* b, uint8_t a) { uint8_t d = 1; return I2C_WriteBuffer(b, a, 5, 1, &d, 1); }, 2},
        {"write buffer: data", true, false, 1, [](I2C* b, uint8_t a) { uint8_t d = 1; return I2C_WriteBuffer(b, a, 5, 1, &d, 1); }, 3},
        {"read: address", false, false, -1, [](I2C* b, uint8_t a) { uint8_t d; return I2C_Read(b, a, &d, 1); }, 1},
        {"read: read address", true, true, -1, [](I2C* b, uint8_t a) { uint8_t d; return I2C_Read(b, a, &d, 1); }, 3},
        {"read buffer: address", false, false, -1, [](I2C* b, uint8_t a) { uint8_t d; return I2C_ReadBuffer(b, a, 5, 1, &d, 1); }, 1},
        {"read buffer: register", true, false, 0, [](I2C* b, uint8_t a) { uint8_t d; return I2C_ReadBuffer(b, a, 5, 1, &d, 1); }, 2},
        {"read buffer: read address", true, true, -1, [](I2C* b, uint8_t a) { uint8_t d; return I2C_ReadBuffer(b, a, 5, 1, &d, 1); }, 3},
        {"read from register: register", true, false, 0, [](I2C* b, uint8_t a) { uint8_t d; return I2C_ReadFromReg(b, a, 5, &d, 1); }, 2},
        {"begin: address", false, false, -1, [](I2C* b, uint8_t a) { return I2C_BeginTransmission(b, a, false); }, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        dev.present = row.present;
        dev.refuseRead = row.refuseRead;
        dev.nackDataByte = row.nackData;
        EXPECT_EQ(row.run(&bus, dev.address), row.code);
        EXPECT_EQ(dev.masterSDA, 1); // every transfer ends with a stop: both lines released
        EXPECT_EQ(dev.masterSCL, 1);
        EXPECT_EQ(bus.inProgress, 0);
    }
    dev.present = true;
    dev.refuseRead = false;
    dev.nackDataByte = -1;
    EXPECT_EQ(I2C_BeginTransmission(&bus, dev.address, false), 0);
    // A second begin before the end is refused with 2, unlike the 1 of an unanswered address, and
    // the open transmission can still be ended normally.
    EXPECT_EQ(I2C_BeginTransmission(&bus, dev.address, false), 2);
    EXPECT_EQ(I2C_EndTransmission(&bus), 0);
    EXPECT_EQ(I2C_BeginTransmission(&bus, dev.address, true), 0);
    EXPECT_EQ(I2C_EndTransmission(&bus), 0);
}

// A sensor whose bus pointer is assigned by hand, without the attach call, must stay off the
// lines: the read gives 0 although the register holds 9, and the setter changes just the shadow
// copy.
TEST_F(I2CTest, NoTrafficWithoutHandles) {
    APDS9960 bare;
    APDS9960_Initialize(&bare, APDS9960_ADDRESS);
    bare.bus = &bus;
    dev.regs[APDS9960_PDATA] = 9;
    EXPECT_EQ(APDS9960_readProximity(&bare), 0);
    // Gain 3 lands in bits 5 and 6 of the shadow: 3 << 5 is 0x60.
    APDS9960_setGestureGain(&bare, 3);
    EXPECT_EQ(bare.gconf2, 0x60); // the shadow still follows
    EXPECT_EQ(dev.delays, 0);
    EXPECT_TRUE(dev.writes.empty());
}

TEST_F(I2CTest, BeginChecksTheIdAndWritesTheSetUp) {
    Test_LogCapture log;
    EXPECT_EQ(APDS9960_Begin(&sensor, 10, 1), 1);
    EXPECT_TRUE(log.contains("{DBG}{APDS9960} APDS9960 ID = 0"));
    EXPECT_TRUE(dev.writes.empty());

    dev.regs[APDS9960_ID] = 0xAB;
    sensor.upCount = 3;
    g_I2C_SpeedFast = 1;
    // The failed begin above already spent delays, so both counters restart and compare this run
    // alone.
    dev.delays = dev.slowDelays = 0;
    EXPECT_EQ(APDS9960_Begin(&sensor, 10, 1), 0);
    // The order is part of the check. 10 ms of integration becomes 256 - 10 / 2.78, about 252,
    // which is 0xFC. The enable register 0x80 is written as 0 several times before 0x01 switches
    // the power on.
    EXPECT_EQ(dev.writes, (Writes{{0x81, 0xFC}, {0x8F, 0x01}, {0xAB, 0x00}, {0x80, 0x00}, {0x80, 0x00}, {0x80, 0x00},
                                  {0x80, 0x00}, {0x80, 0x00}, {0x80, 0x00}, {0x80, 0x01}, {0xAA, 0x00}, {0xA2, 0x40},
                                  {0xA3, 0x40}, {0xA0, 0x32}, {0x8F, 0x01}, {0xA6, 0xC9}}));
    EXPECT_EQ(dev.bareRegisterWrites, std::vector<uint8_t>{0xE7});
    EXPECT_EQ(dev.waits, (std::vector<uint32_t>{10, 10}));
    EXPECT_EQ(sensor.upCount, 0);
    EXPECT_EQ(dev.delays, dev.slowDelays); // register transfers use the slow delay...
    EXPECT_EQ(g_I2C_SpeedFast, 1);         // ...and put the speed back
}

// Setters build a whole register from a shadow copy, so fields that share one must survive each
// other: ADC gain 2 and then proximity gain 3 give 2 | 3 << 2 = 0x0E. Arguments out of range are
// clamped: 100 pulses end as 63 in the low six bits, giving 0x40 | 0x3F = 0x7F, and a persistence
// of 9 becomes 7, giving 0x70.
TEST_F(I2CTest, RegisterFields) {
    struct Row {
        const char* name;
        void (*set)(APDS9960*);
        Writes writes;
    } rows[] = {
        {"integration time 0 clamps", [](APDS9960* s) { APDS9960_setADCIntegrationTime(s, 0); }, {{0x81, 0xFF}}},
        {"integration time 1000 clamps", [](APDS9960* s) { APDS9960_setADCIntegrationTime(s, 1000); }, {{0x81, 0x00}}},
        {"integration time NaN", [](APDS9960* s) { APDS9960_setADCIntegrationTime(s, NAN); }, {{0x81, 0x00}}},
        {"integration time 100", [](APDS9960* s) { APDS9960_setADCIntegrationTime(s, 100); }, {{0x81, 220}}},
        {"gains share CONTROL", [](APDS9960* s) { APDS9960_setADCGain(s, 2); APDS9960_setProxGain(s, 3); },
         {{0x8F, 0x02}, {0x8F, 0x0E}}},
        {"LED drive and boost", [](APDS9960* s) { APDS9960_setLED(s, 3, 2); }, {{0x90, 0x21}, {0x8F, 0xC0}}},
        {"pulses clamp low", [](APDS9960* s) { APDS9960_setProxPulse(s, 2, 0); }, {{0x8E, 0x80}}},
        {"pulses clamp high", [](APDS9960* s) { APDS9960_setProxPulse(s, 1, 100); }, {{0x8E, 0x7F}}},
        {"proximity thresholds", [](APDS9960* s) { APDS9960_setProximityInterruptThreshold(s, 1, 2, 9); },
         {{0x89, 1}, {0x8B, 2}, {0x8C, 0x70}}},
        {"interrupt limits", [](APDS9960* s) { APDS9960_setIntLimits(s, 0x1234, 0xABCD); },
         {{0x84, 0x34}, {0x85, 0x12}, {0x86, 0xCD}, {0x87, 0xAB}}},
        {"gesture offsets", [](APDS9960* s) { APDS9960_setGestureOffset(s, 1, 2, 3, 4); },
         {{0xA4, 1}, {0xA5, 2}, {0xA7, 3}, {0xA9, 4}}},
        {"enables", [](APDS9960* s) { APDS9960_enable(s, true); APDS9960_enableColor(s, true); APDS9960_enableProximity(s, true); APDS9960_enableGesture(s, true); },
         {{0x80, 0x01}, {0x80, 0x03}, {0x80, 0x07}, {0x80, 0x47}}},
        {"interrupts", [](APDS9960* s) { APDS9960_enableColorInterrupt(s); APDS9960_enableProximityInterrupt(s); APDS9960_disableColorInterrupt(s); },
         {{0x80, 0x10}, {0x80, 0x30}, {0x80, 0x20}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Starting over resets the shadows; otherwise bits set by the row before would show up in
        // this row's bytes.
        APDS9960_Initialize(&sensor, APDS9960_ADDRESS);
        APDS9960_Attach(&sensor, &bus);
        dev.writes.clear();
        row.set(&sensor);
        EXPECT_EQ(dev.writes, row.writes);
    }
    // The getter turns the register back into milliseconds: (256 - 220) x 2.78 = 100.08. The value
    // is placed in the fake alone, so the getter has to read the device and not a shadow.
    dev.regs[0x81] = 220;
    EXPECT_NEAR(APDS9960_getADCIntegrationTime(&sensor), 100.08f, 0.01f);
    dev.regs[0x8F] = 0x0E;
    EXPECT_EQ(APDS9960_getADCGain(&sensor), 2);
    EXPECT_EQ(APDS9960_getProxGain(&sensor), 3);
    // Each colour register holds its own address, so a swapped channel or byte shows at once. The
    // low byte comes first: 0x94 and 0x95 make 0x9594.
    for (uint8_t r = 0x94; r < 0x9C; r++)
        dev.regs[r] = r;
    uint16_t red, green, blue, clear;
    APDS9960_getColorData(&sensor, &red, &green, &blue, &clear);
    EXPECT_EQ(clear, 0x9594);
    EXPECT_EQ(red, 0x9796);
    EXPECT_EQ(green, 0x9998);
    EXPECT_EQ(blue, 0x9B9A);
    dev.regs[0x93] = 0x21;
    EXPECT_TRUE(APDS9960_colorDataReady(&sensor));
    EXPECT_TRUE(APDS9960_proximityInterrupt(&sensor));
    dev.regs[0x9C] = 77;
    EXPECT_EQ(APDS9960_readProximity(&sensor), 77);
    dev.regs[0x10] = 1, dev.regs[0x11] = 2, dev.regs[0x12] = 3, dev.regs[0x13] = 4;
    // These helpers take the lowest register as the most significant byte, the reverse of the
    // colour data above.
    EXPECT_EQ(APDS9960_read16(&sensor, 0x10), 0x0102);
    EXPECT_EQ(APDS9960_read32(&sensor, 0x10), 0x01020304u);
}

// A frame holds the counts for up, down, left and right. A gesture is a difference in one
// direction followed by the opposite one: 100 - 50 = 50 and then 50 - 100 = -50 is an up movement.
TEST_F(I2CTest, GesturesFromScriptedFifoData) {
    using Frames = std::vector<std::vector<uint8_t>>;
    struct Row {
        const char* name;
        Frames frames;
        uint8_t gesture;
        // Frames the call must leave queued. Reading stops once the gesture is known, so the up
        // row keeps its third frame.
        size_t framesLeft;
        bool ended = true; // left through the window or a gesture (counters reset), not by running dry
    } rows[] = {
        {"up", {{100, 50, 0, 0}, {50, 100, 0, 0}, {1, 1, 1, 1}}, APDS9960_GESTURE_UP, 1},
        {"down", {{50, 100, 0, 0}, {100, 50, 0, 0}}, APDS9960_GESTURE_DOWN, 0},
        {"left", {{0, 0, 100, 50}, {0, 0, 50, 100}}, APDS9960_GESTURE_LEFT, 0},
        {"right", {{0, 0, 50, 100}, {0, 0, 100, 50}}, APDS9960_GESTURE_RIGHT, 0},
        {"differences of 13 or less are noise", {{63, 50, 50, 63}, {50, 63, 63, 50}}, APDS9960_GESTURE_NONE, 1},
        {"nothing valid", {}, APDS9960_GESTURE_NONE, 0},
        {"short frame reads as zeros", {{100, 50}, {0, 0, 0, 0}}, APDS9960_GESTURE_NONE, 0, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        dev.gestures.assign(row.frames.begin(), row.frames.end());
        // The counters live in the sensor and outlast a call that runs out of data, so each row
        // starts from zero.
        sensor.upCount = sensor.downCount = sensor.leftCount = sensor.rightCount = 0;
        EXPECT_EQ(APDS9960_readGesture(&sensor), row.gesture);
        EXPECT_EQ(dev.gestures.size(), row.framesLeft);
        int counts = sensor.upCount + sensor.downCount + sensor.leftCount + sensor.rightCount;
        EXPECT_EQ(counts, row.ended ? 0 : 1); // the short frame counted one "down"
    }
    // A movement keeps the window open for 300 ms after it was last seen.
    dev.gestures.assign({{100, 50, 0, 0}});
    for (int i = 0; i < 20; i++)
        dev.gestures.push_back({0, 0, 0, 0});
    dev.waits.clear();
    uint64_t t0 = dev.nowMs;
    EXPECT_EQ(APDS9960_readGesture(&sensor), APDS9960_GESTURE_NONE);
    EXPECT_EQ(dev.waits.size(), 12u); // 30 ms a frame: the first, then 11 to pass 300 ms
    // 12 frames x 30 ms. After the eleventh the movement is exactly 300 ms old, still inside the
    // window; after the twelfth it is 330 ms old.
    EXPECT_EQ(dev.nowMs - t0, 360u);
    EXPECT_EQ(dev.gestures.size(), 9u);
    // A FIFO level beyond the buffer reads 128 bytes.
    std::vector<uint8_t> big(255, 7);
    // All 255 bytes are equal, so no direction differs and no gesture can result; what counts is
    // how much is taken from the FIFO.
    dev.gestures.assign({big});
    EXPECT_EQ(APDS9960_readGesture(&sensor), APDS9960_GESTURE_NONE);
    EXPECT_EQ(dev.fifo.size(), 255u - 128u);
}

TEST(APDS9960MathTest, ColourTemperatureAndLux) {
    struct Row {
        uint16_t r, g, b, cct, lux;
    } rows[] = {
        {0, 0, 0, 0, 0},           // zero denominator
        {100, 100, 100, 8890, 52}, // Y = 52.18
        {300, 200, 100, 2184, 145},
        {100, 200, 50, 0, 246},
        {1000, 0, 0, 0, 0},        // negative lux saturates at 0
        {0, 65535, 0, 0, 65535},   // too bright saturates
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.r) + "," + std::to_string(row.g) + "," + std::to_string(row.b));
        if (row.r == 100 && row.g == 200) { // only lux is checked here
            EXPECT_EQ(APDS9960_calculateLux(row.r, row.g, row.b), row.lux);
            continue;
        }
        // For the two saturation rows the cct column is a filler and is not compared, so its 0
        // says nothing about the real result.
        if (row.r != 1000 && row.g != 65535) {
            EXPECT_EQ(APDS9960_calculateColorTemperature(row.r, row.g, row.b), row.cct);
        }
        EXPECT_EQ(APDS9960_calculateLux(row.r, row.g, row.b), row.lux);
    }
    // The counter is 32 bits wide so that it can pass 65535 and end the loop; steps of 4099 give
    // 16 mixed readings.
    for (uint32_t v = 0; v < 65536; v += 4099) // never a trap on any reading
        (void)APDS9960_calculateColorTemperature((uint16_t)v, (uint16_t)(65535 - v), (uint16_t)(v / 2));
}
