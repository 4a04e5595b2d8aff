// The hardware master: "Discover" through the cloud stand-in on a clear
// session, the panel's knob bytes through the bridge into the OLED
// selection, and the clock rule between NTP, the board's real-time clock
// and the system clock.
#include "BoardRig.h"
#include "CloudTestRig.h"
#include "FakeSntpServer.h"
#include "PanelSim.h"
#include "PanelSimRig.h"

#include "Libs/JSON.h"
#include "core/ComID.h"
#include "core/NTPClient.h"
#include "net/UDPClient.h"
#include "core/Services.h"
#include "core/portability.h"
#include "hardware/HardwareMaster.h"
#include "hardware/OledRegistration.h"
#include "hardware/OledService.h"

#include <algorithm>
#include <cstring>

using namespace brig;

namespace {

// ---- Discover ----

TEST(HardwareMasterTest, DiscoverAnswersByteOneWithTheDeviceIdNameAndAreaAndConsumesOthers) {
    cloudrig::Rig rig(cloudrig::Rig::Core);
    ASSERT_NE(g_CloudNetwork, nullptr);
    jansson_object_set_new(g_OrmuCore.config, "name", jansson_string("Boiler room"));
    jansson_object_set_new(g_OrmuCore.config, "area", jansson_integer(7));
    HardwareMaster master;
    ASSERT_EQ(HardwareMaster_Initialize(&master, nullptr), 0);
    ASSERT_NE(master.session, nullptr);
    rig.sim.encrypt = 0; // the reply must not need an encrypted session
    ASSERT_TRUE(rig.RunUntil([&] { return rig.sim.core != nullptr; }, 20000));
    rig.Run(500);

    auto call = [&](std::vector<uint8_t> body) {
        uint32_t id = 0;
        int rc = CloudSim_SessionCall(&rig.sim, HARDWAREMASTER_FUNCTION, HARDWAREMASTER_CHANNEL,
                                      ComMessage_Type_Request, "Discover", body.data(), (uint32_t)body.size(),
                                      3000, &id);
        EXPECT_EQ(rc, 0);
        rig.RunUntil([&] { return rig.binaryReplies.count(id) > 0; }, 5000);
        return rig.binaryReplies.count(id) ? rig.binaryReplies[id] : cloudrig::BinaryReply{};
    };

    cloudrig::BinaryReply reply = call({1});
    ASSERT_TRUE(reply.answered);
    std::vector<uint8_t> expected = {1};
    uint8_t id[COMID_PACKED_SIZE];
    ComID_Pack(&g_OrmuCore.device, id);
    expected.insert(expected.end(), id, id + sizeof id);
    for (const char* text : {"Boiler room", "7"}) expected.insert(expected.end(), text, text + strlen(text) + 1);
    EXPECT_EQ(reply.body, expected);
    bool anySet = false;
    for (uint8_t b : id) anySet |= b != 0;
    EXPECT_TRUE(anySet) << "the id is the controller's own, never unset bytes";

    Test_LogCapture log;
    cloudrig::BinaryReply none = call({2});
    EXPECT_FALSE(none.answered);
    EXPECT_FALSE(log.contains("HardwareMaster_MessageReceived")) << "consumed, not printed as unknown";
    // An empty body is no Discover either, and takes nothing down.
    EXPECT_FALSE(call({}).answered);
    EXPECT_TRUE(call({1}).answered);

    HardwareMaster_Dispose(&master);
    EXPECT_EQ(master.session, nullptr);
}

// ---- the panel's knob ----

struct MasterPanelTest : FileTest_InScratchDir {
    MasterPanelTest() : FileTest_InScratchDir("Master") {}
};

TEST_F(MasterPanelTest, KnobBytesFromThePanelStepTheSelectionByOneAndFour) {
    SchedTestClock clock{T0, WALL0};
    uint64_t& now = SchedTestClock::mono;
    PanelSim sim;
    PanelSim_Initialize(&sim);
    PanelSimPty pty;
    if (PanelSimPty_Open(&pty) != 0) GTEST_SKIP() << "no pseudo-terminal can be opened here";
    json_t* saved = g_OrmuCore.config;
    g_OrmuCore.config = jansson_object();
    jansson_object_set_new(g_OrmuCore.config, "hardware", jansson_pack("{s:s}", "panel_port", pty.path.c_str()));
    ASSERT_EQ(StateMachineWorker_Initialize(), 0);
    ASSERT_EQ(Scheduler_Initialize(), 0);
    ASSERT_EQ(Services_InitializeGlobal(), 0);
    ASSERT_EQ(OledService_Initialize(), 0);
    const char* icon = R"({"w":8,"h":8,"xbm":"GDx+/xgYGBg="})";
    for (int i = 0; i < 8; i++) {
        std::string text = "{\"id\":\"p" + std::to_string(i) + "\",\"name\":\"P" + std::to_string(i) +
                           "\",\"pinnedToHome\":true,\"icon\":" + icon + "}";
        json_t* page = jansson_loads(text.c_str(), 0, nullptr);
        ASSERT_EQ(OledService_RegisterPage("4b0c7d1e-0000-4000-8000-000000000001", page), 0);
        jansson_decref(page);
    }
    HardwareMaster master;
    ASSERT_EQ(HardwareMaster_Initialize(&master, nullptr), 0);
    auto run = [&](uint64_t ms) {
        for (uint64_t end = now + ms; now < end;) {
            now += 1;
            PanelSimPty_Pump(&pty, &sim, now);
            StateMachineWorker_Work(&now);
        }
    };
    for (int i = 0; i < 400 && !sim.displayOn; i++) run(50);
    run(500);
    ASSERT_TRUE(sim.displayOn) << "the panel is lit; bytes from the controller: " << sim.received.size()
                               << ", data frames " << sim.dataFrames;
    struct Step {
        uint8_t byte;
        int32_t index;
    } steps[] = {{15, 4}, {14, 5}, {10, 4}, {11, 0}, {10, 0}, {15, 4}, {15, 7}, {14, 7}};
    for (const Step& s : steps) {
        PanelSim_Send(&sim, s.byte);
        run(300);
        EXPECT_EQ(g_OledService->nav.homeIndex, s.index) << "byte " << (int)s.byte;
    }

    HardwareMaster_Dispose(&master);
    OledService_Dispose();
    Services_DisposeGlobal();
    Scheduler_Dispose();
    StateMachineWorker_Dispose();
    PanelSimPty_Close(&pty);
    jansson_decref(g_OrmuCore.config);
    g_OrmuCore.config = saved;
}

// A panel that loses power comes back set up and refreshed whole, whether
// the driver saw it go (a long outage) or not (a short one). The bridge and
// the panel stand-in meet in process.
TEST_F(MasterPanelTest, PanelThatLosesPowerIsSetUpAgainAndRefreshedWhole) {
    SchedTestClock clock{T0, WALL0};
    uint64_t& now = SchedTestClock::mono;
    ASSERT_EQ(StateMachineWorker_Initialize(), 0);
    ASSERT_EQ(Scheduler_Initialize(), 0);
    json_t* saved = nullptr;
    ASSERT_EQ(PanelPages_Start(&saved), 0);
    HardwareMaster master;
    ASSERT_EQ(HardwareMaster_Initialize(&master, nullptr), 0);
    ASSERT_NE(master.bridge, nullptr);
    PanelSimCarrier panel;
    panel.Attach(master.bridge);
    auto run = [&](uint64_t ms) {
        for (uint64_t end = now + ms; now < end;) {
            now += 5;
            panel.Work(now);
            StateMachineWorker_Work(&now);
        }
    };
    auto shown = [&] {
        uint8_t frame[DISPLAY_BUFFER_SIZE];
        PanelSim_Frame(&panel.sim, frame);
        return memcmp(frame, master.display->buffer, sizeof frame) == 0;
    };
    auto setUps = [&](size_t from) {
        const std::vector<uint8_t>& c = panel.sim.commands;
        const std::vector<uint8_t> head = {0xAE, 0xD5, 0xF0, 0xA8, 0x7F};
        size_t n = 0;
        for (size_t i = from; i + head.size() <= c.size(); i++)
            if (std::equal(head.begin(), head.end(), c.begin() + (long)i)) n++;
        return n;
    };
    for (int i = 0; i < 400 && !(panel.sim.displayOn && shown()); i++) run(50);
    ASSERT_TRUE(panel.sim.displayOn && shown()) << "lit with the homepage";
    EXPECT_EQ(setUps(0), 1u);

    struct Row {
        const char* name;
        uint64_t off; // ms without power
    } rows[] = {{"off for 10 s: seen absent first", 10000}, {"off for 300 ms", 300}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        OledService_OnRotary(0); // input: the screen is not switched off meanwhile
        panel.PowerOff();
        run(r.off);
        size_t from = panel.sim.commands.size();
        panel.PowerOn(now);
        EXPECT_FALSE(panel.sim.displayOn);
        for (int i = 0; i < 200 && !(panel.sim.displayOn && shown()); i++) run(50);
        EXPECT_TRUE(panel.sim.displayOn) << "set up again";
        EXPECT_EQ(setUps(from), 1u);
        EXPECT_TRUE(shown()) << "refreshed whole";
    }

    HardwareMaster_Dispose(&master);
    PanelPages_Stop(saved);
    Scheduler_Dispose();
    StateMachineWorker_Dispose();
}

// ---- the clock rule ----

struct MasterClockTest : BoardTest {
    static inline std::vector<uint64_t> set; // what settimeofday was asked for (ms)
    static int Settime(const timeval* tv) {
        set.push_back((uint64_t)tv->tv_sec * 1000 + (uint64_t)tv->tv_usec / 1000);
        return 0;
    }
    Portability_Platform savedPlatform{};
    void SetUp() override {
        BoardTest::SetUp();
        savedPlatform = g_Portability_Platform;
        g_Portability_Platform.settimeofday = Settime;
        set.clear();
    }
    void TearDown() override {
        g_Portability_Platform.settimeofday = savedPlatform.settimeofday;
        BoardTest::TearDown();
    }
};

ComValue U64(uint64_t ms) {
    ComValue v;
    v.type = COMVALUE_UI64;
    v.length = sizeof ms;
    memcpy(v.content, &ms, sizeof ms);
    return v;
}

TEST_F(MasterClockTest, TheHourlyRuleBetweenNtpTheBoardClockAndTheSystemClock) {
    BoardRig rig;
    StandardBoard(&rig.sim, WALL0 - 1000);
    BoardSim_AddChannel(&rig.sim, Channel("RTC", 0, "MRSW", "INT/RTC", WALL0 - 1000));
    BoardSim_Keep(&rig.sim);
    ASSERT_EQ(rig.Start(), 0);
    ASSERT_TRUE(rig.RunUntil([&] { return rig.AllSynced(); }));
    Peripheral* rtc = Hardware_SearchPeripheralByName(g_Hardware, HARDWAREMASTER_RTC_NAME);
    ASSERT_NE(rtc, nullptr);
    HardwareMaster master;
    master.controller = g_Hardware;

    const uint64_t W = WALL0 + 3600000; // the system clock during the rows
    const uint64_t NONE = 0;            // the board's clock gave no value yet
    struct Row {
        const char* name;
        uint64_t rtc;   // NONE: unread
        uint64_t age;   // ms since the reading arrived
        int ntpError;   // 1: the NTP attempt failed
        uint64_t ntp;   // NTP time of a successful attempt
        bool otherOwner;
        bool setsSystem; // settimeofday with the RTC value
        bool writesRtc;  // the NTP time goes to the board's clock
    } rows[] = {
        {"RTC 3 s off, NTP failed", W + 3000, 0, 1, 0, false, false, false},
        {"RTC 4000 ms off, NTP failed", W - 4000, 0, 1, 0, false, false, false},
        {"RTC 4001 ms off, NTP failed", W + 4001, 0, 1, 0, false, true, false},
        {"RTC 5 s off, NTP agrees with it", W - 5000, 0, 0, W - 5000 + 4000, false, true, false},
        {"RTC right, NTP 4000 ms off", W, 0, 0, W + 4000, false, false, false},
        {"RTC right, NTP 4001 ms off", W, 0, 0, W + 4001, false, false, true},
        {"RTC unread, NTP answered", NONE, 0, 0, W, false, false, true},
        {"RTC unread, NTP failed", NONE, 0, 1, 0, false, false, false},
        {"RTC before 2020, NTP answered", 86400000, 0, 0, W, false, false, true},
        {"RTC owned by another, NTP off", W, 0, 0, W + 60000, true, false, false},
        // A reading counts with its age added, and only while it is fresh.
        {"RTC right 30 s ago, NTP failed", W - 30000, 30000, 1, 0, false, false, false},
        {"RTC 10 s ahead 20 s ago, NTP failed", W - 10000, 20000, 1, 0, false, true, false},
        {"RTC right an hour ago (board silent since), NTP failed", W - 3600000, 3600000, 1, 0, false, false, false},
        {"RTC an hour old, NTP answered", W - 3600000, 3600000, 0, W, false, false, true},
    };
    int other = 0;
    for (const Row& r : rows) {
        SchedTestClock::wall = W;
        set.clear();
        ComValue_Clear(&rtc->remote);
        if (r.rtc != NONE) rtc->remote = U64(r.rtc);
        rtc->remoteAt = rig.now - r.age;
        ComValue_Clear(&rtc->value);
        if (r.otherOwner) {
            ASSERT_EQ(Peripheral_TakeOwnership(rtc, nullptr, &other), 0);
        }
        Test_LogCapture log;
        HardwareMaster_NTP_Callback(nullptr, rig.now, r.ntpError, &master, r.ntp);
        if (r.setsSystem) {
            ASSERT_EQ(set.size(), 1u) << r.name;
            EXPECT_EQ(set[0], r.rtc + r.age) << r.name;
            EXPECT_TRUE(log.contains("RTC: Synced local time to remote time")) << r.name;
        } else {
            EXPECT_TRUE(set.empty()) << r.name;
        }
        if (r.writesRtc) {
            EXPECT_EQ(rtc->value.type, (uint8_t)COMVALUE_UI64) << r.name;
            EXPECT_EQ(ComValue_ToUInt64(&rtc->value), r.ntp) << r.name;
            EXPECT_TRUE(log.contains("RTC: Synced remote time to NTP time")) << r.name;
        } else {
            EXPECT_NE(rtc->value.type, (uint8_t)COMVALUE_UI64) << r.name;
        }
        EXPECT_EQ(log.contains("NTP time: "), r.ntpError == 0) << r.name;
        if (r.otherOwner) {
            EXPECT_TRUE(log.contains("Failed to take ownership of RTC!")) << r.name;
            EXPECT_EQ(rtc->owner, &other) << r.name;
            Peripheral_ReleaseOwnership(rtc, nullptr, &other);
        } else {
            EXPECT_EQ(rtc->owner, nullptr) << r.name << ": ownership is given back";
        }
    }

    // A written value reaches the board.
    ComValue_Clear(&rtc->remote);
    HardwareMaster_NTP_Callback(nullptr, rig.now, 0, &master, W + 120000);
    size_t from = rig.sim.log.size();
    rig.Run(2000);
    bool sent = false;
    for (size_t i = from; i < rig.sim.log.size(); i++) sent |= !rig.sim.log[i].fromBoard;
    EXPECT_TRUE(sent);

    // Without the clock peripheral nothing is touched.
    HardwareMaster bare;
    set.clear();
    Test_LogCapture log;
    HardwareMaster_NTP_Callback(nullptr, rig.now, 0, &bare, W);
    EXPECT_TRUE(log.contains("NTPClient_Event_Response: INT/RTC Peripheral not found!"));
    EXPECT_TRUE(set.empty());
}

// The board's clock is a running clock that reports its time every 5 s. Its
// own reports never go back to it; a time written to it goes once, and again
// (aged to the moment it goes) only while the board's report shows it was not
// taken, at most three times more. The control: an output is sent again
// every 10 s as before.
TEST_F(MasterClockTest, TheClockGetsAWrittenTimeOnceAndAgainOnlyWhenNotTaken) {
    struct Row {
        const char* name;
        uint32_t refuses; // times the board's clock refuses a time
        uint32_t sends;   // times the controller sends it within a minute
    } rows[] = {
        {"taken", 0, 1},
        {"refused once: sent again aged", 1, 2},
        {"never taken: given up after three more", 100, 4},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        BoardRig rig;
        StandardBoard(&rig.sim, WALL0 - 1000);
        int clock = BoardSim_AddChannel(&rig.sim, Channel("RTC", 0, "MRSW", "INT/RTC", WALL0 - 1000));
        BoardSim_Keep(&rig.sim);
        rig.sim.reportPeriodMs = 5000;
        ASSERT_EQ(rig.Start(), 0);
        ASSERT_TRUE(rig.RunUntil([&] { return rig.AllSynced(); }));
        BoardSim_SetClock(&rig.sim, (uint16_t)clock, SchedTestClock::wall - 60000); // a minute behind
        // The rows share the scratch folder, so the point's stored value too.
        ComValue on = V((&r - rows) % 2 == 0 ? "BOOL(true)" : "BOOL(false)");
        ASSERT_EQ(VirtualPoint_WriteValue(rig.Point("DO1"), &on), 0);
        rig.Run(30000);
        const BoardSimChannel& rtc = rig.sim.channels[(size_t)clock];
        EXPECT_EQ(rtc.outputs, 0u) << "the board's reports are not sent back";
        EXPECT_EQ(S(rig.P((uint16_t)clock)->remote).substr(0, 5), "UI64(");

        HardwareMaster master;
        master.controller = g_Hardware;
        rig.sim.channels[(size_t)clock].clockRefuses = r.refuses;
        uint32_t outputs = rig.sim.channels[1].outputs;
        HardwareMaster_NTP_Callback(nullptr, rig.now, 0, &master, SchedTestClock::wall);
        rig.Run(60000);
        EXPECT_EQ(rtc.outputs, r.sends);
        EXPECT_GE(rig.sim.channels[1].outputs - outputs, 5u) << "the output goes every 10 s";
        uint64_t board = BoardSim_ClockNow(&rig.sim, (uint16_t)clock);
        if (r.refuses < 100) {
            EXPECT_NEAR((double)board, (double)SchedTestClock::wall, 100) << "the board's clock is right";
        } else {
            EXPECT_NEAR((double)board, (double)SchedTestClock::wall - 60000, 100);
        }
    }
}

// The hourly entry asks the time server through the shared NTP client; an
// answer a minute off the board's clock is written to it, no answer only
// lets the board's clock set the system clock.
TEST_F(MasterClockTest, TheHourlyEntryAsksTheTimeServerAndTheAnswerGoesToTheBoardClock) {
    ORMU_REQUIRE_NETNS();
    FakeSntpServer sntp;
    ASSERT_TRUE(sntp.Start());
    BoardRig rig;
    StandardBoard(&rig.sim, WALL0 - 1000);
    BoardSim_AddChannel(&rig.sim, Channel("RTC", 0, "MRSW", "INT/RTC", WALL0 - 1000));
    BoardSim_Keep(&rig.sim);
    ASSERT_EQ(rig.Start(), 0);
    ASSERT_TRUE(rig.RunUntil([&] { return rig.AllSynced(); }));
    Peripheral* rtc = Hardware_SearchPeripheralByName(g_Hardware, HARDWAREMASTER_RTC_NAME);
    ASSERT_NE(rtc, nullptr);
    ASSERT_EQ(NTPClient_SetServer("127.0.0.1", sntp.port), 0);
    ASSERT_EQ(NTPClient_InitializeGlobal(), 0);
    json_t* saved = g_OrmuCore.config;
    g_OrmuCore.config = jansson_pack("{s:{s:s}}", "hardware", "panel_port", "/nonexistent/panel");
    HardwareMaster master;
    ASSERT_EQ(HardwareMaster_Initialize(&master, g_Hardware), 0);
    auto ntpStep = [&] {
        rig.Step(10);
        NTPClient_Work(g_NTPClient->task, rig.now);
    };

    // Not before the hour.
    rig.Run(HARDWAREMASTER_CLOCK_EVERY_MS - 5000, 1000);
    ntpStep();
    EXPECT_TRUE(sntp.Quiet());
    rig.Run(6000, 1000);
    Test_LogCapture log;
    ntpStep();
    ntpStep();
    FakeSntpRequest request;
    ASSERT_TRUE(sntp.WaitRequest(&request));
    uint64_t wall = SchedTestClock::wall / 1000 * 1000;
    rtc->remote = U64(wall);
    rtc->remoteAt = rig.now;
    FakeSntpReplyFields fields;
    fields.transmitSeconds = (uint32_t)((wall + 60000) / 1000 + 2208988800ULL);
    ASSERT_TRUE(sntp.Send(request.from, FakeSntp_Reply(request, fields)));
    pollfd p{g_NTPClient->udp->socket->descriptor, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 2000), 1);
    ntpStep();
    EXPECT_TRUE(log.contains("RTC: Synced remote time to NTP time")) << log.text;
    EXPECT_EQ(ComValue_ToUInt64(&rtc->value), wall + 60000);
    EXPECT_TRUE(set.empty());

    // The next hour the server stays silent: the board's clock, 5 s off, sets the system clock.
    for (int i = 0; i < 3; i++) ntpStep(); // the client winds its query down
    rig.Run(HARDWAREMASTER_CLOCK_EVERY_MS, 1000);
    log.clear();
    ComValue_Clear(&rtc->value);
    for (int i = 0; i < 30 && !log.contains("RTC: Synced local time"); i++) {
        rig.Step(1000);
        rtc->remote = U64(SchedTestClock::wall + 5000); // a board clock running 5 s ahead
        rtc->remoteAt = rig.now;
        NTPClient_Work(g_NTPClient->task, rig.now);
    }
    EXPECT_TRUE(log.contains("RTC: Synced local time to remote time"));
    EXPECT_EQ(set.size(), 1u);
    EXPECT_FALSE(log.contains("NTP time: "));
    EXPECT_NE(rtc->value.type, (uint8_t)COMVALUE_UI64);

    HardwareMaster_Dispose(&master);
    NTPClient_DisposeGlobal();
    NTPClient_SetServer("", NTPCLIENT_DEFAULT_PORT);
    jansson_decref(g_OrmuCore.config);
    g_OrmuCore.config = saved;
}

} // namespace
