// A long run of the controller against a board whose line drops, corrupts
// and delays bytes, which resets half-way through frames and falls silent
// for more than the link's time-out, while settings and values change on the
// controller's side. Once the faults stop, both sides hold the same records
// and the same values. ORMU_BOARD_SOAK_SECONDS sets the simulated length of
// the faulty part (default 600), ORMU_BOARD_SOAK_SEED the faults' sequence.
//
// Then a power cut: the board and the front panel go dark together for 90 s
// and come back (the board rebooted, the panel blank), once for every 300 s
// of ORMU_BOARD_SOAK_SECONDS (at least once). The controller is never
// restarted: inputs reach their points again, outputs written meanwhile
// reach the board, and the panel is set up again and shows the whole frame.
#include "BoardRig.h"
#include "PanelSimRig.h"

#include "hardware/HardwareMaster.h"
#include "hardware/OledService.h"

#include <cstdlib>
#include <cstring>

using namespace brig;

namespace {

uint64_t SoakSeconds(uint64_t fallback) {
    const char* env = std::getenv("ORMU_BOARD_SOAK_SECONDS");
    return env ? strtoull(env, nullptr, 10) : fallback;
}

} // namespace

TEST_F(BoardTest, SeededSoakEndsInStep) {
    uint64_t seconds = SoakSeconds(600);
    BoardRig rig;
    StandardBoard(&rig.sim, WALL0 - 60000);
    BoardSim_AddChannel(&rig.sim, Channel("DigitalOutput", 1, "MWSR", "DO2", WALL0 - 60000));
    BoardSim_AddChannel(&rig.sim, Channel("AnalogInput", 1, "MRSW", "AI2", WALL0 - 60000));
    BoardSim_Keep(&rig.sim);
    rig.sim.reportPeriodMs = 5000;
    rig.sim.faults = {};
    rig.sim.faults.seed = 20240531;
    if (const char* env = std::getenv("ORMU_BOARD_SOAK_SEED")) rig.sim.faults.seed = (uint32_t)strtoul(env, nullptr, 10);
    rig.sim.faults.drop = 0.0008;
    rig.sim.faults.corrupt = 0.0008;
    rig.sim.faults.delay = 0.02;
    rig.sim.faults.delayMs = 400;
    rig.sim.faults.reset = 0.004;
    rig.sim.faults.silence = 0.004;
    rig.sim.faults.silenceMs = 6500;
    rig.sim.faults.duplicate = 0.05;
    rig.sim.rng.seed(rig.sim.faults.seed);
    // Fixed identities: the bytes on the line, and so the run, depend on the seed alone.
    static const uint8_t board[16] = {0xb0, 0xa1, 0xd5, 0x11, 0x22, 0x33, 0x44, 0x55,
                                      0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd};
    memcpy(rig.sim.boardId.content, board, 16);
    ASSERT_EQ(rig.Start(), 0);
    static const uint8_t controller[16] = {0xc0, 0x17, 0x20, 0x11, 0x22, 0x33, 0x44, 0x55,
                                           0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd};
    memcpy(rig.hw()->device.id.content, controller, 16);

    std::mt19937 changes(rig.sim.faults.seed);
    const double resetRate = rig.sim.faults.reset;
    uint64_t end = rig.now + seconds * 1000;
    int round = 0;
    while (rig.now < end) {
        rig.Run(1000);
        round++;
        // Besides the seeded ones, every two minutes a reset half-way through
        // the board's next frame and a silence past the link's time-out.
        rig.sim.faults.reset = round % 120 == 30 ? 1.0 : resetRate;
        if (round % 120 == 60) rig.sim.silentUntil = rig.now + 6500;
        if (!rig.hw()->peripherals.count) continue;
        // Every few seconds something changes on either side.
        switch (changes() % 6) {
        case 0: { // a point write to an output
            VirtualPoint* point = rig.Point(changes() % 2 ? "DO1" : "DO2");
            ComValue v = V(changes() % 2 ? "BOOL(true)" : "BOOL(false)");
            if (point) VirtualPoint_WriteValue(point, &v);
            break;
        }
        case 1: { // a settings write from the cloud
            char doc[200];
            snprintf(doc, sizeof doc, R"({"peripherals":[{"index":%u,"settings":{"inverted":%s}}]})",
                     (unsigned)(changes() % 2 ? 1 : 4), changes() % 2 ? "true" : "false");
            json_t* data = J(doc);
            Hardware_CreateHandle(rig.hw()->model, rig.hw(), data, rig.hw()->virtualDevice);
            jansson_decref(data);
            break;
        }
        case 2: { // a new input value on the board
            ComValue v;
            ComValue_SetFloat(&v, 1, (float)(changes() % 100) / 10.0f);
            v.length = 4;
            BoardSim_SetInput(&rig.sim, changes() % 2 ? 2 : 5, &v);
            break;
        }
        case 3: { // the firmware target from the cloud
            char doc[80];
            snprintf(doc, sizeof doc, R"({"hardware":{"fwTarget":%u}})", (unsigned)(changes() % 4));
            json_t* data = J(doc);
            Hardware_CreateHandle(rig.hw()->model, rig.hw(), data, rig.hw()->virtualDevice);
            jansson_decref(data);
            break;
        }
        default:
            break;
        }
    }
    EXPECT_GE(rig.sim.resets, seconds / 120);
    EXPECT_GE(rig.disconnects, (int)(seconds / 120)) << "the link gave up and reopened after each silence";
    EXPECT_GT(rig.sim.crcErrors, 0u);

    rig.sim.faults = {};
    ASSERT_TRUE(rig.RunUntil([&] { return rig.AllSynced(); }, 60000));
    rig.Run(12000); // every value once more both ways
    EXPECT_EQ(rig.DeviceRecord(), BoardSim_DeviceRecord(&rig.sim));
    ASSERT_EQ(rig.hw()->peripherals.count, 6);
    for (uint16_t i = 0; i < 6; i++) {
        EXPECT_EQ(rig.Record(i), BoardSim_ChannelRecord(&rig.sim, i)) << i;
        Peripheral* p = rig.P(i);
        if (p->direction == PERIPHERAL_DIRECTION_MWSR && p->value.type != COMVALUE_NONE) {
            EXPECT_EQ(S(rig.sim.channels[i].output), S(p->value)) << i;
        }
        if (p->direction == PERIPHERAL_DIRECTION_MRSW && rig.sim.channels[i].hasInput) {
            EXPECT_EQ(S(p->remote), S(rig.sim.channels[i].input)) << i;
        }
    }
}

TEST_F(BoardTest, PowerCutOfBoardAndPanelForNinetySeconds) {
    uint64_t rounds = SoakSeconds(600) / 300;
    if (rounds == 0) rounds = 1;
    BoardRig rig;
    StandardBoard(&rig.sim, WALL0 - 60000);
    rig.sim.reportPeriodMs = 5000;
    ASSERT_EQ(rig.Start(), 0);
    Hardware* controller = rig.hw();
    json_t* saved = nullptr;
    ASSERT_EQ(PanelPages_Start(&saved), 0);
    // The hardware master's task runs the link, the controller and the panel, as in the program.
    HardwareMaster master;
    ASSERT_EQ(HardwareMaster_Initialize(&master, controller), 0);
    PanelSimCarrier panel;
    panel.Attach(master.bridge);
    auto run = [&](uint64_t ms) {
        for (uint64_t t = 0; t < ms; t += 10) {
            rig.now += 10;
            SchedTestClock::wall += 10;
            BoardSim_Work(&rig.sim, rig.now);
            panel.Work(rig.now);
            StateMachineWorker_Work(&rig.now);
        }
    };
    auto until = [&](auto done, uint64_t limit) {
        for (uint64_t t = 0; t < limit && !done(); t += 100) run(100);
        return done();
    };
    auto shown = [&] {
        uint8_t frame[DISPLAY_BUFFER_SIZE];
        PanelSim_Frame(&panel.sim, frame);
        return panel.sim.displayOn && memcmp(frame, master.display->buffer, sizeof frame) == 0;
    };
    auto pointShows = [&](const char* name) {
        VirtualPoint* point = rig.Point(name);
        return point ? S(point->value) : std::string("no point");
    };
    ASSERT_TRUE(until([&] { return rig.AllSynced() && shown(); }, 30000));

    for (uint64_t round = 0; round < rounds; round++) {
        SCOPED_TRACE("outage " + std::to_string(round + 1));
        bool on = round % 2 == 0;
        int disconnects = rig.disconnects;
        uint32_t resets = rig.sim.resets;
        // Dark: nothing either way for 90 s; an output is written and an input changes meanwhile.
        rig.sim.silentUntil = rig.now + 90000;
        panel.PowerOff();
        run(20000);
        ComValue out = V(on ? "BOOL(true)" : "BOOL(false)");
        ASSERT_EQ(VirtualPoint_WriteValue(rig.Point("DO1"), &out), 0);
        ComValue in;
        ComValue_SetFloat(&in, 1, on ? 7.5f : 2.5f);
        in.length = 4;
        BoardSim_SetInput(&rig.sim, 2, &in);
        run(70000);
        // Back: the board rebooted and holds no outputs, the panel is blank.
        BoardSim_Reset(&rig.sim);
        for (BoardSimChannel& c : rig.sim.channels) ComValue_Clear(&c.output);
        panel.PowerOn(rig.now);
        std::string scaled = on ? "FLOAT(75.00)" : "FLOAT(25.00)";
        EXPECT_TRUE(until([&] { return pointShows("AI1") == scaled; }, 20000)) << pointShows("AI1");
        EXPECT_TRUE(until([&] { return S(rig.sim.channels[1].output) == S(out); }, 20000))
            << S(rig.sim.channels[1].output);
        // The screen saver had switched the panel off long before: set up
        // again, it stays dark (not lit and blank) until someone turns the knob.
        EXPECT_TRUE(until([&] { return master.driver->state == 5; }, 20000)) << "set up again";
        run(1000);
        EXPECT_FALSE(panel.sim.displayOn) << "lit while the screen saver holds it off";
        OledService_OnRotary(0);
        EXPECT_TRUE(until(shown, 20000)) << "the panel is set up again and shows the whole frame";
        EXPECT_GT(rig.disconnects, disconnects) << "the link gave up and reopened";
        EXPECT_GT(rig.sim.resets, resets);
        EXPECT_EQ(rig.hw(), controller) << "never restarted";
        run(30000);
    }

    HardwareMaster_Dispose(&master);
    PanelPages_Stop(saved);
}
