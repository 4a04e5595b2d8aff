// The front-panel bridge against the panel stand-in: frames on the wire,
// keep-alive, acknowledgements, reads, boot and input bytes.
#include <gtest/gtest.h>

#include <vector>

#include "PanelSimRig.h"
#include "TestSupport.h"

namespace {

struct Acks {
    std::vector<std::pair<uint8_t, uint8_t>> got; // address, status
    static void Handler(void* c, uint8_t address, uint8_t status) {
        ((Acks*)c)->got.push_back({address, status});
    }
};

struct Reads {
    std::vector<std::vector<uint8_t>> got; // empty: failed
    int failed = 0;
    static void Handler(void* c, uint8_t, const uint8_t* data, int32_t length) {
        Reads* r = (Reads*)c;
        // Null data is the sign of a failed read. It is also stored as an empty entry, so
        // got.size() counts calls of both kinds.
        if (!data) ++r->failed;
        r->got.push_back(data ? std::vector<uint8_t>(data, data + length) : std::vector<uint8_t>{});
    }
};

struct BridgeTest : testing::Test {
    PanelSimRig rig{false};
    Acks acks;
    Reads reads;
    // Brings the bridge to its running state and drops the traffic seen so far, so tests compare
    // their own bytes. A failed ASSERT in here leaves just this helper; the test itself goes on.
    void Running() {
        rig.RunUntil(rig.now + 1700); // the first boot byte is flushed away; the second starts the run
        ASSERT_EQ(rig.bridge->state, 3);
        rig.sim.frames.clear();
        rig.sim.received.clear();
    }
};

TEST_F(BridgeTest, BootsOnTheBootByteAndReportsItsStates) {
    rig.Step(1);
    EXPECT_EQ(rig.bridge->state, 1);
    rig.Step(2); // flush: the stand-in's first 45 is flushed away
    EXPECT_EQ(rig.bridge->state, 2);
    rig.RunUntil(1400);
    EXPECT_EQ(rig.bridge->state, 2) << "no boot byte yet: the first one was flushed";
    rig.RunUntil(1700); // the stand-in repeats its 45 after 1500 ms
    EXPECT_EQ(rig.bridge->state, 3);
    EXPECT_TRUE(I2C_Serial_Ready(rig.bridge));
    ASSERT_GE(rig.events.size(), 2u);
    EXPECT_EQ(rig.events[0], (std::pair<int, int>{I2C_SERIAL_EVENT_FLUSHED, 0}));
    EXPECT_EQ(rig.events[1], (std::pair<int, int>{I2C_SERIAL_EVENT_BOOTED, 0}));
}

TEST_F(BridgeTest, WriteFramesAndTheirLimits) {
    Running();
    EXPECT_EQ(I2C_Serial_Write(rig.bridge, 0x79, nullptr, 0), 0);
    // A write with no payload is still four bytes: 0xFF, 0x00, the address and the closing 0x1F.
    // Address 0x79 goes out as 0x78, with its lowest bit cleared.
    EXPECT_EQ(rig.sim.received, (std::vector<uint8_t>{0xFF, 0x00, 0x78, 0x1F}));
    rig.sim.received.clear();
    std::vector<uint8_t> payload(256, 0x5A);
    EXPECT_EQ(I2C_Serial_Write(rig.bridge, 0x78, payload.data(), 255), 0);
    // 255 payload bytes plus the four around them. One byte more is refused before anything is
    // sent, not split into two frames.
    EXPECT_EQ(rig.sim.received.size(), 259u);
    EXPECT_EQ(rig.sim.received.back(), 0x1F);
    rig.sim.received.clear();
    EXPECT_EQ(I2C_Serial_Write(rig.bridge, 0x78, payload.data(), 256), -1);
    EXPECT_TRUE(rig.sim.received.empty());
}

TEST_F(BridgeTest, RefusesWritesUntilRunningAndWhileAReadIsPending) {
    uint8_t byte = 1;
    EXPECT_EQ(I2C_Serial_Write(rig.bridge, 0x78, &byte, 1), -1);
    Running();
    ASSERT_EQ(I2C_Serial_SetReadHandler(rig.bridge, 0x40, Reads::Handler, &reads), 0);
    // A silent panel keeps the read open, and while it is open writes are turned down and the
    // bridge reports not ready.
    rig.sim.readMode = PanelSimReadMode::Silent;
    EXPECT_EQ(I2C_Serial_Read(rig.bridge, 0x40, 2), 0);
    EXPECT_EQ(I2C_Serial_Write(rig.bridge, 0x78, &byte, 1), -1);
    EXPECT_FALSE(I2C_Serial_Ready(rig.bridge));
}

TEST_F(BridgeTest, KeepAliveOnlyOnAnIdleLine) {
    Running();
    rig.sim.present = false; // no device: writes are answered 46
    rig.RunUntil(rig.now + 5000);
    uint32_t idle = rig.sim.keepAlives;
    // Five intervals fit in 5000 ms; one more or less is allowed because the first depends on when
    // the last frame went out.
    EXPECT_GE(idle, 4u);
    EXPECT_LE(idle, 6u);
    // One per 1000 ms, 1000 ms after the last frame.
    std::vector<uint64_t> times;
    for (const PanelSimFrame& f : rig.sim.frames)
        if (f.kind == 0x1F) times.push_back(f.at);
    for (size_t i = 1; i < times.size(); ++i)
        EXPECT_EQ(times[i] - times[i - 1], 1000u);

    // While an acknowledgement is pending (the stand-in answers nothing), none goes out.
    ASSERT_EQ(I2C_Serial_SetReadHandler(rig.bridge, 0x40, Reads::Handler, &reads), 0);
    rig.sim.readMode = PanelSimReadMode::Silent;
    uint8_t byte = 1;
    rig.bridge->ackPending = true; // as after a write whose answer was lost
    uint32_t before = rig.sim.keepAlives;
    rig.RunUntil(rig.now + 3000);
    EXPECT_EQ(rig.sim.keepAlives, before);
    rig.bridge->ackPending = false;
    EXPECT_EQ(I2C_Serial_Write(rig.bridge, 0x78, &byte, 1), 0);
    uint64_t wrote = rig.now;
    // The write restarts the interval: after 995 ms nothing has gone out, after 1010 ms exactly
    // one keep-alive has.
    rig.RunUntil(wrote + 995);
    EXPECT_EQ(rig.sim.keepAlives, before);
    rig.RunUntil(wrote + 1010);
    EXPECT_EQ(rig.sim.keepAlives, before + 1);
}

TEST_F(BridgeTest, RoutesOnlyTheFirstAcknowledgement) {
    Running();
    ASSERT_EQ(I2C_Serial_RegisterDevice(rig.bridge, 0x78, Acks::Handler, &acks), 0);
    uint8_t byte = 0xE3;
    I2C_Serial_Write(rig.bridge, 0x78, &byte, 1);
    // Two writes in a row, but one call of the handler: the first answer clears the pending mark,
    // and an answer with nothing pending is not passed on.
    I2C_Serial_Write(rig.bridge, 0x78, &byte, 1);
    rig.RunUntil(rig.now + 50);
    ASSERT_EQ(acks.got.size(), 1u);
    // Answer 47 arrives as status 1. With the device gone the answer is 46, which arrives as
    // status 0.
    EXPECT_EQ(acks.got[0], (std::pair<uint8_t, uint8_t>{0x78, 1}));
    EXPECT_TRUE(I2C_Serial_Ready(rig.bridge));
    rig.sim.present = false;
    I2C_Serial_Write(rig.bridge, 0x78, &byte, 1);
    rig.RunUntil(rig.now + 50);
    ASSERT_EQ(acks.got.size(), 2u);
    EXPECT_EQ(acks.got[1].second, 0);
    // 46 and 47 with nothing pending only set ready.
    rig.bridge->ready = false;
    PanelSim_Send(&rig.sim, 47);
    PanelSim_Send(&rig.sim, 46);
    rig.RunUntil(rig.now + 50);
    EXPECT_EQ(acks.got.size(), 2u);
    EXPECT_TRUE(rig.bridge->ready);
}

TEST_F(BridgeTest, ShortWriteIsReportedAndLeavesNothingPending) {
    Running();
    rig.shortWrites = 1;
    uint8_t byte = 1;
    // The call still returns 0 when the port takes only part of the frame, so the caller learns of
    // the loss from the event and not from the result.
    EXPECT_EQ(I2C_Serial_Write(rig.bridge, 0x78, &byte, 1), 0);
    EXPECT_FALSE(rig.bridge->ackPending);
    EXPECT_FALSE(rig.bridge->ready);
    EXPECT_EQ(rig.events.back(), (std::pair<int, int>{I2C_SERIAL_EVENT_SHORT_WRITE, 0}));
}

TEST_F(BridgeTest, SlotsAreSharedByAddressAndLimitedToEight) {
    Test_LogCapture log;
    EXPECT_EQ(I2C_Serial_RegisterDevice(rig.bridge, 0x79, Acks::Handler, &acks), 0);
    EXPECT_EQ(I2C_Serial_RegisterDevice(rig.bridge, 0x78, Acks::Handler, &acks), 0);
    int used = 0;
    for (const I2C_Serial_Slot& slot : rig.bridge->slots)
        used += slot.used;
    EXPECT_EQ(used, 1);
    // Seven more addresses, 0x10 to 0x1C in steps of two so that none shares a slot, fill the
    // table of eight.
    for (uint8_t a = 0x10; a < 0x10 + 2 * 7; a += 2)
        EXPECT_EQ(I2C_Serial_RegisterDevice(rig.bridge, a, nullptr, nullptr), 0);
    EXPECT_EQ(I2C_Serial_RegisterDevice(rig.bridge, 0x60, nullptr, nullptr), -1);
    EXPECT_TRUE(log.contains("I2C_Serial registry full (8 slots); device 0x60 NOT registered"));
    // A read handler for a new address needs a slot too. For a known address it joins the existing
    // slot, which works even when the table is full.
    EXPECT_EQ(I2C_Serial_SetReadHandler(rig.bridge, 0x62, Reads::Handler, &reads), -1);
    EXPECT_TRUE(log.contains("I2C_Serial registry full (8 slots); read handler for 0x62 NOT set"));
    EXPECT_EQ(I2C_Serial_SetReadHandler(rig.bridge, 0x10, Reads::Handler, &reads), 0); // an existing slot
    // Unregistering 0x79 frees the slot it shares with 0x78, which makes room for 0x60.
    I2C_Serial_UnregisterDevice(rig.bridge, 0x79);
    EXPECT_EQ(I2C_Serial_RegisterDevice(rig.bridge, 0x60, nullptr, nullptr), 0);
}

TEST_F(BridgeTest, ReadsAreDeliveredOrFail) {
    Running();
    ASSERT_EQ(I2C_Serial_SetReadHandler(rig.bridge, 0x40, Reads::Handler, &reads), 0);
    struct Row {
        const char* name;
        PanelSimReadMode mode;
        // Milliseconds until the outcome is checked. An unanswered read fails at 250 ms, so 300 is
        // late enough to see it.
        uint64_t wait;
        bool delivered;
    } rows[] = {
        {"answered 44 04 and four bytes", PanelSimReadMode::Normal, 100, true},
        {"answered 44 05", PanelSimReadMode::TooLong, 100, false},
        {"unanswered", PanelSimReadMode::Silent, 300, false},
        {"answered after the deadline", PanelSimReadMode::Late, 600, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        reads.got.clear();
        reads.failed = 0;
        rig.sim.readMode = row.mode;
        rig.sim.out.clear();
        uint64_t asked = rig.now;
        // The handler was set for 0x40: finding the slot ignores the lowest bit, while the frame
        // on the wire keeps 0x41.
        ASSERT_EQ(I2C_Serial_Read(rig.bridge, 0x41, 4), 0);
        EXPECT_EQ(rig.sim.frames.back().kind, 0xFE);
        EXPECT_EQ(rig.sim.frames.back().address, 0x41);
        if (row.mode == PanelSimReadMode::Silent) {
            rig.RunUntil(asked + 245);
            EXPECT_TRUE(reads.got.empty()) << "failed before its 250 ms";
        }
        rig.RunUntil(asked + row.wait);
        // Exactly one call per read: a reply after the deadline must not add a second call to the
        // failure already reported.
        ASSERT_EQ(reads.got.size(), 1u);
        if (row.delivered)
            EXPECT_EQ(reads.got[0], (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44}));
        else
            EXPECT_EQ(reads.failed, 1);
        rig.RunUntil(rig.now + 200); // the rest of a late or long reply drains
        rig.sim.out.clear();
        // The state is put back by hand so that leftovers of a bad reply cannot get the next row's
        // read refused.
        rig.bridge->readPhase = 0;
        rig.bridge->ready = true;
    }
}

TEST_F(BridgeTest, ReplyBytesAreNeverReadAsEvents) {
    Running();
    ASSERT_EQ(I2C_Serial_SetReadHandler(rig.bridge, 0x40, Reads::Handler, &reads), 0);
    // Outside a reply, 10 and 12 are inputs, 45 is the boot byte and 47 an acknowledgement. Inside
    // one they must be plain data, or the bridge would report inputs or leave state 3.
    rig.sim.readReply = {10, 45, 12, 47};
    ASSERT_EQ(I2C_Serial_ReadFromReg(rig.bridge, 0x40, 0x07, 4), 0);
    // A register read is sent as 0xFD, address, register and count; unlike a write it has no
    // closing 0x1F.
    EXPECT_EQ(rig.sim.received, (std::vector<uint8_t>{0xFD, 0x40, 0x07, 0x04}));
    size_t events = rig.events.size();
    rig.RunUntil(rig.now + 100);
    ASSERT_EQ(reads.got.size(), 1u);
    EXPECT_EQ(reads.got[0], (std::vector<uint8_t>{10, 45, 12, 47}));
    EXPECT_EQ(rig.events.size(), events);
    EXPECT_EQ(rig.bridge->state, 3);
}

TEST_F(BridgeTest, RefusedReads) {
    Test_LogCapture log;
    EXPECT_EQ(I2C_Serial_Read(rig.bridge, 0x40, 4), -1); // not running
    Running();
    EXPECT_EQ(I2C_Serial_Read(rig.bridge, 0x40, 4), -1);
    EXPECT_TRUE(log.contains("I2C_Serial_Read(0x40): no read handler registered; refusing read"));
    EXPECT_EQ(I2C_Serial_ReadFromReg(rig.bridge, 0x40, 1, 4), -1);
    EXPECT_TRUE(log.contains("I2C_Serial_ReadFromReg(0x40): no read handler registered; refusing read"));
    ASSERT_EQ(I2C_Serial_SetReadHandler(rig.bridge, 0x40, Reads::Handler, &reads), 0);
    // 0 and 33 are the nearest lengths outside the allowed range of 1 to 32.
    EXPECT_EQ(I2C_Serial_Read(rig.bridge, 0x40, 0), -1);
    EXPECT_EQ(I2C_Serial_Read(rig.bridge, 0x40, 33), -1);
    rig.bridge->ackPending = true;
    EXPECT_EQ(I2C_Serial_Read(rig.bridge, 0x40, 4), -1);
    // Running() emptied this list, so it shows that none of the refusals after that call put a
    // byte on the wire.
    EXPECT_TRUE(rig.sim.received.empty());
}

TEST_F(BridgeTest, RebootWhileRunning) {
    Running();
    ASSERT_EQ(I2C_Serial_RegisterDevice(rig.bridge, 0x78, Acks::Handler, &acks), 0);
    ASSERT_EQ(I2C_Serial_RegisterDevice(rig.bridge, 0x50, Acks::Handler, &acks), 0);
    ASSERT_EQ(I2C_Serial_SetReadHandler(rig.bridge, 0x40, Reads::Handler, &reads), 0);
    rig.sim.readMode = PanelSimReadMode::Silent;
    ASSERT_EQ(I2C_Serial_Read(rig.bridge, 0x40, 2), 0);
    PanelSim_Reboot(&rig.sim,
                    rig.now); // 45 goes out; the controller does not speak while the read is pending
    rig.RunUntil(rig.now + 20);
    EXPECT_EQ(rig.bridge->state, 2);
    // Work in flight is closed and not dropped in silence: the open read gets its failure call,
    // and both acknowledgement handlers get status 0, in the order they were registered.
    EXPECT_EQ(reads.failed, 1);
    ASSERT_EQ(acks.got.size(), 2u);
    EXPECT_EQ(acks.got[0], (std::pair<uint8_t, uint8_t>{0x78, 0}));
    EXPECT_EQ(acks.got[1], (std::pair<uint8_t, uint8_t>{0x50, 0}));
    uint8_t byte = 1;
    EXPECT_EQ(I2C_Serial_Write(rig.bridge, 0x78, &byte, 1), -1) << "needs a second 45 first";
    rig.RunUntil(rig.now + 1600);
    EXPECT_EQ(rig.bridge->state, 3);
    EXPECT_EQ(I2C_Serial_Write(rig.bridge, 0x78, &byte, 1), 0);
}

TEST_F(BridgeTest, InputBytesBecomeEvents) {
    Running();
    const uint8_t bytes[] = {10, 11, 12, 13, 14, 15, 0xAD, 0xBD, 0xCD, 99};
    // Event argument for each byte above, by position: 14 and 15 give 7 and 8, while 0xAD, 0xBD
    // and 0xCD give 4, 5 and 6. The tenth byte, 99, has no entry because it must raise no event.
    const int arguments[] = {0, 1, 2, 3, 7, 8, 4, 5, 6};
    rig.events.clear();
    for (uint8_t b : bytes)
        PanelSim_Send(&rig.sim, b);
    rig.RunUntil(rig.now + 100);
    ASSERT_EQ(rig.events.size(), std::size(arguments));
    for (size_t i = 0; i < std::size(arguments); ++i)
        EXPECT_EQ(rig.events[i], (std::pair<int, int>{I2C_SERIAL_EVENT_INPUT, arguments[i]}));
}

TEST_F(BridgeTest, BytesWhileWaitingForBootAreLost) {
    rig.Step(1);
    rig.Step(2);
    // With the queue emptied and the next boot byte far off, the panel sends just the two bytes
    // below: 14, which would be an input once running, and 45, which starts the run.
    rig.sim.out.clear();
    rig.sim.nextBoot = 100000; // the stand-in holds its boot byte back
    PanelSim_Send(&rig.sim, 14);
    PanelSim_Send(&rig.sim, 45);
    rig.RunUntil(400);
    EXPECT_EQ(rig.bridge->state, 3);
    for (auto& e : rig.events)
        EXPECT_NE(e.first, I2C_SERIAL_EVENT_INPUT);
}

} // namespace
