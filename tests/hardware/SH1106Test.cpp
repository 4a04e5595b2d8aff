// The SH1106 driver: set-up sequence, presence debounce and probes, tile
// uploads, and the whole chain against the panel stand-in's RAM.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "PanelSimRig.h"

namespace {

// A transport that records every frame and answers as told.
struct FakeTransport {
    bool ready = true;
    int32_t result = 0;
    std::vector<std::vector<uint8_t>> frames;
    SH1106_AckHandler handler = nullptr;
    void* context = nullptr;
    static bool Ready(void* t) { return ((FakeTransport*)t)->ready; }
    // The frame is kept before the result goes back, so a write told to fail still shows up in
    // frames.
    static int32_t Write(void* t, uint8_t, const uint8_t* bytes, uint32_t count) {
        FakeTransport* f = (FakeTransport*)t;
        f->frames.push_back(std::vector<uint8_t>(bytes, bytes + count));
        return f->result;
    }
    // Source only stores the handler; a test then plays the bridge by calling it with an address
    // and a status.
    static int Source(void* t, uint8_t, SH1106_AckHandler handler, void* context) {
        FakeTransport* f = (FakeTransport*)t;
        f->handler = handler;
        f->context = context;
        return 0;
    }
    // Keeps the second byte of frames that are exactly 0x80 plus one byte; tile data frames, which
    // begin with 0x40, drop out.
    std::vector<uint8_t> Commands() const {
        std::vector<uint8_t> out;
        for (const auto& f : frames)
            if (f.size() == 2 && f[0] == 0x80) out.push_back(f[1]);
        return out;
    }
};

struct Presence {
    std::vector<bool> calls;
    static void Callback(SH1106*, bool present, void* data) { ((Presence*)data)->calls.push_back(present); }
};

struct DriverTest : testing::Test {
    FakeTransport transport;
    Presence presence;
    SH1106* driver = nullptr;
    void SetUp() override {
        ASSERT_EQ(SH1106_Initialize(0x78, 0, FakeTransport::Ready, FakeTransport::Write, &transport, &driver),
                  0);
        SH1106_SetPresenceCallback(driver, Presence::Callback, &presence);
    }
    // The driver holds a pointer to transport, so it is disposed while the fixture's members still
    // exist.
    void TearDown() override { SH1106_Dispose(driver); }
};

const std::vector<uint8_t> kSetup = {0xAE, 0xD5, 0xF0, 0xA8, 0x7F, 0xD3, 0x00, 0x40, 0x8D,
                                     0x14, 0x20, 0x00, 0xA0, 0xC0, 0xDA, 0x12, 0x81, 0xCF,
                                     0xD9, 0xF1, 0xDB, 0x40, 0xA4, 0xA6, 0x2E, 0xAF};

TEST_F(DriverTest, SetUpSequenceOneCommandPerFrame) {
    SH1106_SendInitCommands(driver);
    ASSERT_EQ(transport.frames.size(), kSetup.size());
    for (size_t i = 0; i < kSetup.size(); ++i)
        EXPECT_EQ(transport.frames[i], (std::vector<uint8_t>{0x80, kSetup[i]})) << i;
    transport.frames.clear();
    // Geometry 1 changes two operands only: index 15 from 0x12 to 0x02 and index 17 from 0xCF to
    // 0x8F.
    driver->geometry = 1;
    SH1106_SendInitCommands(driver);
    std::vector<uint8_t> other = kSetup;
    other[15] = 0x02;
    other[17] = 0x8F;
    EXPECT_EQ(transport.Commands(), other);
}

// A reading that differs from the current presence adds to a count, one that equals it restarts
// the count, and the fourth in a row flips presence. In the last row the 1 cancels two misses, so
// the three after it are not enough.
TEST_F(DriverTest, PresenceChangesOnTheFourthDifferingReading) {
    struct Row {
        const char* name;
        std::vector<uint8_t> statuses;
        std::vector<bool> calls;
    } rows[] = {
        {"three acks change nothing", {1, 1, 1}, {}},
        {"the fourth makes it present", {1, 1, 1, 1}, {true}},
        {"a 46 in between restarts the count", {1, 1, 1, 0, 1, 1, 1}, {}},
        {"present, then four misses", {1, 1, 1, 1, 0, 0, 0, 0}, {true, false}},
        {"readings equal to presence reset the count", {1, 1, 1, 1, 0, 0, 1, 0, 0, 0}, {true}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The rows share one driver and some end with the panel present, so without the reset the
        // next row would start from that state.
        SH1106_ResetPresence(driver);
        presence.calls.clear();
        for (uint8_t s : row.statuses)
            SH1106_OnBridgeAck(driver, 0x78, s);
        EXPECT_EQ(presence.calls, row.calls);
    }
    SH1106_ResetPresence(driver);
    // Eight acknowledgements are twice what a change needs, so presence staying false shows that
    // the address is compared.
    for (int i = 0; i < 8; ++i)
        SH1106_OnBridgeAck(driver, 0x3C, 1); // another address
    EXPECT_FALSE(driver->presence);
}

TEST_F(DriverTest, UnansweredProbeCountsAsAbsent) {
    driver->probing = true;
    SH1106_SetAckSource(driver, FakeTransport::Source);
    ASSERT_EQ(transport.handler, SH1106_OnBridgeAck);
    for (int i = 0; i < 4; ++i)
        transport.handler(transport.context, 0x78, 1);
    ASSERT_EQ(presence.calls, (std::vector<bool>{true}));
    SH1106_Work(driver, 10); // not enabled: to bringdown
    SH1106_Work(driver, 20); // off: first probe
    SH1106_Work(driver, 30);
    EXPECT_EQ(transport.Commands(), (std::vector<uint8_t>{0xAE, 0xE3}));
    EXPECT_TRUE(driver->probePending);
    // No answer ever: each interval the probe is given up as absent and sent again.
    for (uint64_t t = 20 + 1500; t <= 20 + 4 * 1500; t += 1500) {
        // The probe sent at 20 falls due at 1520, and its successors at 3020, 4520 and 6020, which
        // makes four misses. The final count of 2 + 4 commands leaves no room for a probe sent one
        // tick early.
        SH1106_Work(driver, t - 1);
        SH1106_Work(driver, t);
    }
    EXPECT_EQ(presence.calls, (std::vector<bool>{true, false}));
    EXPECT_EQ(transport.Commands().size(), 2u + 4u);
}

// With no ack source the return value of Write decides: 0 counts as an answer, -1 as a miss. Work
// at 1 handles the bringdown, then the calls at 2, 1502, 3002 and 4502 make the panel present, and
// those from 6002 to 10502 take it away.
TEST_F(DriverTest, ProbeWithoutAckSourceReadsTheTransportResult) {
    driver->probing = true;
    SH1106_Work(driver, 1);
    for (uint64_t t = 2; t < 2 + 4 * 1500; t += 1500)
        SH1106_Work(driver, t);
    EXPECT_EQ(presence.calls, (std::vector<bool>{true}));
    transport.result = -1;
    for (uint64_t t = 2 + 4 * 1500; t < 2 + 8 * 1500; t += 1500)
        SH1106_Work(driver, t);
    EXPECT_EQ(presence.calls, (std::vector<bool>{true, false}));
}

TEST_F(DriverTest, BringupOnlyOnce) {
    EXPECT_EQ(SH1106_Bringup(driver), 1);
    SH1106_Work(driver, 1);
    SH1106_Work(driver, 2);
    EXPECT_EQ(driver->state, 4);
    // A second Bringup on an enabled driver returns 0 and must not throw it back to an earlier
    // state.
    EXPECT_EQ(SH1106_Bringup(driver), 0);
    EXPECT_EQ(driver->state, 4);
    SH1106_Bringdown(driver);
    SH1106_Work(driver, 3);
    EXPECT_EQ(driver->state, 7);
    EXPECT_EQ(transport.Commands().back(), 0xAE);
    EXPECT_FALSE(driver->displayOn);
}

// The 64 flags are 8 pages of 8 tiles, 16 buffer bytes each. Flag 3 * 8 + 7 = 31 is page 3 (0xB3),
// tile 7, with its bytes at 31 * 16 = 496. Its column is 7 * 16 + 2 = 114 = 0x72, sent as low
// nibble 0x02 and then high nibble 0x17.
TEST_F(DriverTest, UploadsFlaggedTiles) {
    uint8_t buffer[1024], flags[64] = {};
    // Since 7 is odd, 256 successive bytes all differ, so data taken from a neighbouring tile
    // would not match.
    for (int i = 0; i < 1024; ++i)
        buffer[i] = (uint8_t)(i * 7);
    flags[3 * 8 + 7] = 1;
    EXPECT_EQ(SH1106_Update(driver, flags, buffer), 2); // not set up
    driver->state = 5;
    transport.ready = false;
    EXPECT_EQ(SH1106_Update(driver, flags, buffer), 1);
    EXPECT_TRUE(transport.frames.empty());
    transport.ready = true;
    EXPECT_EQ(SH1106_Update(driver, flags, buffer), 0);
    ASSERT_EQ(transport.frames.size(), 4u);
    EXPECT_EQ(transport.frames[0], (std::vector<uint8_t>{0x80, 0xB3}));
    EXPECT_EQ(transport.frames[1], (std::vector<uint8_t>{0x80, 0x02}));
    EXPECT_EQ(transport.frames[2], (std::vector<uint8_t>{0x80, 0x17}));
    std::vector<uint8_t> data = {0x40};
    data.insert(data.end(), buffer + 496, buffer + 512);
    EXPECT_EQ(transport.frames[3], data);
    // Two tiles of one page: one page command.
    transport.frames.clear();
    // Update leaves the caller's flags alone: flag 31 is still set, so tile 2 (column 34 = 0x22)
    // and tile 7 both go out.
    flags[3 * 8 + 2] = 1;
    EXPECT_EQ(SH1106_Update(driver, flags, buffer), 0);
    EXPECT_EQ(transport.Commands(), (std::vector<uint8_t>{0xB3, 0x02, 0x12, 0x02, 0x17}));
}

// The level is the brightness divided by 8. Contrast is not one rising line: it drops from 148 at
// 127 to 106 at 128, so both sides of that step are checked.
TEST_F(DriverTest, BrightnessTable) {
    struct Row {
        uint8_t brightness, contrast, precharge, level;
    } rows[] = {{127, 148, 0xF1, 15}, {128, 106, 0xF1, 16}, {255, 255, 0xF1, 31}, {0, 0, 0x00, 0}};
    for (const Row& row : rows) {
        transport.frames.clear();
        SH1106_SetBrightness(driver, row.brightness);
        EXPECT_EQ(transport.Commands(), (std::vector<uint8_t>{0xD9, row.precharge, 0x81, row.contrast, 0xDB,
                                                              row.level, 0xA4, 0xA6, 0xAF}))
            << (int)row.brightness;
    }
}

TEST_F(DriverTest, DisplayOnOffFollowTheTransport) {
    // displayOn changes only when the command was written; after a failed DisplayOff it must still
    // say true.
    transport.result = -1;
    EXPECT_EQ(SH1106_DisplayOff(driver), -1);
    EXPECT_TRUE(driver->displayOn);
    transport.result = 0;
    EXPECT_EQ(SH1106_DisplayOff(driver), 0);
    EXPECT_FALSE(driver->displayOn);
    EXPECT_EQ(SH1106_DisplayOn(driver), 0);
    EXPECT_TRUE(driver->displayOn);
}

// The chain against the stand-in: the panel comes up after four acknowledged
// probes, is set up, and shows exactly the frame buffer.
TEST(PanelChain, StandInShowsTheFrameBuffer) {
    PanelSimRig rig;
    ASSERT_TRUE(rig.BringUp());
    // The set-up sequence follows the fourth probe, each command its own frame.
    std::vector<uint8_t> sent;
    int probes = 0;
    for (const PanelSimFrame& f : rig.sim.frames) {
        // Commands count as set-up only once four probes have passed, which leaves out earlier
        // ones such as the 0xAE a driver sends before it is enabled.
        if (f.kind != 0xFF) continue;
        if (f.payload == std::vector<uint8_t>{0x80, 0xE3})
            ++probes;
        else if (probes == 4 && f.payload.size() == 2 && f.payload[0] == 0x80)
            sent.push_back(f.payload[1]);
    }
    EXPECT_EQ(probes, 4);
    EXPECT_EQ(sent, kSetup);
    EXPECT_TRUE(rig.sim.displayOn);

    Display_Clear(rig.display);
    Display_DrawString(rig.display, 64, 32, "Panel", Monospaced_plain_8, DISPLAY_ALIGN_CENTER_BOTH, 0);
    Display_DrawRect(rig.display, 0, 0, 128, 64, 0);
    ASSERT_EQ(Display_Update(rig.display, 0), 0);
    rig.RunUntil(rig.now + 100);
    uint8_t shown[1024];
    PanelSim_Frame(&rig.sim, shown);
    EXPECT_EQ(memcmp(shown, rig.display->buffer, 1024), 0);

    // A full refresh is 2160 bytes on the wire.
    size_t before = rig.sim.received.size();
    // By the tile format above, 64 tiles take 64 data frames of 17 bytes and 8 + 128 commands of 2
    // bytes: 200 frames with 1360 bytes. The other 800 bytes are 4 per frame.
    ASSERT_EQ(Display_Update(rig.display, 1), 0);
    EXPECT_EQ(rig.sim.received.size() - before, 2160u);

    // The panel going away brings the driver down after four missed probes.
    rig.sim.present = false;
    rig.RunUntil(rig.now + 8000);
    EXPECT_EQ(rig.driver->state, 7);
    EXPECT_FALSE(rig.driver->enabled);
}

} // namespace
