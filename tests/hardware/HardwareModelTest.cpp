// The "IO" device model: the handle document both ways, the erase of the
// board configuration, the firmware release rules, and the controller's
// life beside the virtual manager (which may go and come back under it).
#include "BoardRig.h"

#include "FileTestHelpers.h"
#include "core/LeakTracker.h"
#include "hardware/DigitalInput.h"

#include <sys/stat.h>

using namespace brig;

namespace {

struct ModelRig : BoardRig {
    explicit ModelRig(int channels = 4) {
        // Older than anything the controller stamps from now on.
        StandardBoard(&sim, WALL0 - 5000);
        sim.channels.resize((size_t)channels);
        BoardSim_Keep(&sim);
        EXPECT_EQ(Start(), 0);
        EXPECT_TRUE(RunUntil([&] { return AllSynced(); }));
    }
    // The document as the manager commits a cloud write of the device's data.
    int Commit(const char* document) {
        json_t* data = J(document);
        EXPECT_EQ(VirtualDevice_SetData(hw()->virtualDevice, data), 0);
        jansson_decref(data);
        return VirtualDevice_CommitData(hw()->virtualDevice);
    }
    void Apply(const char* document) {
        json_t* data = J(document);
        EXPECT_EQ(Hardware_CreateHandle(hw()->model, hw(), data, hw()->virtualDevice), 0);
        jansson_decref(data);
    }
};

} // namespace

TEST_F(BoardTest, HandleListsFirmwareChannelsAndCurves) {
    mkdir("sensors", 0755);
    FileTest_Write("sensors/PT1000.json", R"({"name":"PT 1000","measurement":"Ohm","start":0,"step":10,"values":[1000,1039]})");
    ModelRig rig(2);
    json_t* handle = Hardware_GetHandle(rig.hw());
    EXPECT_EQ(C(handle),
              R"({"hardware":{"fwRelease":"stable","fwTarget":0},"peripherals":[)"
              R"({"configured":true,"direction":"MRSW","enabled":true,"id":0,"index":0,"logInterval":0,"name":"DI1",)"
              R"("settings":{"inverted":false,"maxOffTime":0,"maxOnTime":0,"minOffTime":0,"minOnTime":0},"type":"DigitalInput"},)"
              R"({"configured":true,"direction":"MWSR","enabled":true,"id":0,"index":1,"logInterval":0,"name":"DO1",)"
              R"("settings":{"inverted":false,"maxOffTime":0,"maxOnTime":0,"minOffTime":0,"minOnTime":0},"type":"DigitalOutput"}],)"
              R"("sensors":[{"display":"PT 1000","measurement":"Ohm","name":"PT1000"}],"version":2})");
    jansson_decref(handle);
    EXPECT_EQ(rig.hw()->virtualDevice->model, rig.hw()->model);
    EXPECT_STREQ(rig.hw()->model->key, "IO");
    EXPECT_STREQ(rig.hw()->model->name, "I/O Controller");
    EXPECT_EQ(rig.hw()->model->dataHeld, 1);
    EXPECT_EQ(rig.hw()->model->scan, nullptr);
    EXPECT_EQ(Hardware_InitializeGlobal(HARDWARE_MODE_MASTER, &rig.link, &rig.fs), 1);
}

TEST_F(BoardTest, HandleOfAControllerWithoutChannels) {
    BoardRig rig;
    rig.sim.answerDevice = false;
    ASSERT_EQ(rig.Start(), 0);
    json_t* handle = Hardware_GetHandle(rig.hw());
    EXPECT_EQ(C(handle), R"({"hardware":{"fwRelease":"stable","fwTarget":0},"peripherals":[],"sensors":[],"version":2})");
    EXPECT_EQ(C(jansson_object_get(rig.hw()->virtualDevice->record, "data")), C(handle));
    jansson_decref(handle);
}

// A cloud write of the device's data, committed through the manager: the
// handle changes, and the changes go to the board.
TEST_F(BoardTest, WrittenDocumentChangesTheControllerAndReachesTheBoard) {
    ModelRig rig;
    Test_LogCapture log;
    uint64_t untouched = rig.P(2)->saveTime;
    ASSERT_EQ(rig.Commit(R"({"version":2,"hardware":{"fwTarget":3,"fwRelease":"beta"},"peripherals":[)"
                         R"({"index":1,"name":"Door relay","logInterval":60000,"settings":{"inverted":true}},)"
                         R"({"index":99,"name":"nowhere"},{"name":"no index"},7]})"),
              0);
    EXPECT_TRUE(log.contains("Hardware_CreateHandle: no peripheral at index 99 (firmware owns catalog)"));
    EXPECT_TRUE(log.contains("Hardware_CreateHandle: peripheral[2] missing 'index'"));
    EXPECT_FALSE(rig.hw()->synced);
    EXPECT_EQ(rig.hw()->info.fwTarget, 3u);
    EXPECT_STREQ(rig.hw()->info.fwRelease, "beta");
    Peripheral* p = rig.P(1);
    EXPECT_STREQ(p->name, "Door relay");
    EXPECT_EQ(p->logInterval, 60000u);
    EXPECT_EQ(((Peripheral_Digital*)p->kind)->flags, PERIPHERAL_DIGITAL_INVERTED);
    EXPECT_EQ(p->saveTime, SchedTestClock::wall);
    EXPECT_EQ(rig.P(2)->saveTime, untouched);
    EXPECT_NE(rig.Point("Door relay"), nullptr);
    EXPECT_EQ(rig.Point("DO1"), nullptr);

    size_t from = rig.sim.log.size();
    ASSERT_TRUE(rig.RunUntil([&] { return rig.AllSynced(); }, 8000));
    EXPECT_FALSE(rig.Sent("Device", from).empty());
    EXPECT_FALSE(rig.Sent("Peripheral", from).empty());
    EXPECT_EQ(rig.sim.device.fwTarget, 3u);
    EXPECT_EQ(rig.sim.device.fwRelease, "beta");
    EXPECT_EQ(rig.Record(1), BoardSim_ChannelRecord(&rig.sim, 1));
    EXPECT_EQ(rig.sim.channels[1].name, "Door relay");

    // The device's data show the handle again once the commit is over, not
    // the document as it was written.
    json_t* data = jansson_object_get(rig.hw()->virtualDevice->record, "data");
    EXPECT_EQ(jansson_integer_value(jansson_object_get(jansson_object_get(data, "hardware"), "fwTarget")), 3);
    size_t i;
    json_t* element;
    int listed = 0;
    jansson_array_foreach(jansson_object_get(data, "peripherals"), i, element) {
        listed++;
        EXPECT_TRUE(jansson_is_string(jansson_object_get(element, "type")));
        if (jansson_integer_value(jansson_object_get(element, "index")) == 1) {
            EXPECT_STREQ(jansson_string_value(jansson_object_get(element, "name")), "Door relay");
        }
    }
    EXPECT_EQ(listed, 4);

    // Stored: a restarted controller has it.
    ASSERT_EQ(rig.Restart(), 0);
    EXPECT_EQ(rig.hw()->settings.fwTarget, 3u);
    EXPECT_STREQ(rig.P(1)->name, "Door relay");
}

// Only "hardware": saved and sent, no channel touched, no final save.
TEST_F(BoardTest, DocumentWithOnlyFirmwareSettings) {
    ModelRig rig;
    std::vector<uint64_t> times;
    for (uint16_t i = 0; i < 4; i++) times.push_back(rig.P(i)->saveTime);
    rig.Apply(R"({"hardware":{"fwTarget":12}})");
    EXPECT_FALSE(rig.hw()->synced);
    EXPECT_EQ(rig.hw()->settings.saveTime, SchedTestClock::wall);
    for (uint16_t i = 0; i < 4; i++) {
        EXPECT_EQ(rig.P(i)->saveTime, times[i]);
        EXPECT_EQ(rig.P(i)->syncState, PERIPHERAL_SYNC_DONE);
    }
    // The same values again change nothing.
    rig.Step();
    ASSERT_TRUE(rig.RunUntil([&] { return rig.hw()->synced; }, 8000));
    uint64_t saved = rig.hw()->settings.saveTime;
    rig.Step(1000);
    rig.Apply(R"({"hardware":{"fwTarget":12,"fwRelease":"stable"}})");
    EXPECT_TRUE(rig.hw()->synced);
    EXPECT_EQ(rig.hw()->settings.saveTime, saved);
}

TEST_F(BoardTest, DocumentFieldsOneByOne) {
    ModelRig rig;
    struct Row {
        const char* enabled;
        bool set;
    };
    const Row rows[] = {{"0", false}, {"1", true}, {"true", true}, {"\"x\"", false}, {"false", false}, {"2", true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.enabled);
        rig.P(0)->flags ^= PERIPHERAL_FLAG_ENABLED; // the opposite first
        rig.Apply((std::string(R"({"peripherals":[{"index":0,"enabled":)") + row.enabled + "}]}").c_str());
        EXPECT_EQ((rig.P(0)->flags & PERIPHERAL_FLAG_ENABLED) != 0, row.set);
        EXPECT_EQ(rig.P(0)->flags & PERIPHERAL_FLAG_CONFIGURED, PERIPHERAL_FLAG_CONFIGURED) << "never from a document";
    }
    rig.Apply(R"({"peripherals":[{"index":2,"name":"a name of forty characters, far too long!","direction":"MWSR",)"
              R"("type":"RTC","id":9,"configured":false}]})");
    EXPECT_STREQ(rig.P(2)->name, "a name of forty characters, far ");
    EXPECT_EQ(rig.P(2)->direction, PERIPHERAL_DIRECTION_MWSR);
    EXPECT_EQ(rig.P(2)->type, PERIPHERAL_TYPE_ANALOG_INPUT) << "type, id and configured come from the board";
    EXPECT_EQ(rig.P(2)->id, 0);
    EXPECT_EQ(rig.P(2)->syncState, PERIPHERAL_SYNC_SEND);
    // Keys of the wrong kind are skipped one by one.
    rig.Apply(R"({"peripherals":[{"index":2,"name":5,"direction":1,"logInterval":"x","settings":[]}]})");
    EXPECT_STREQ(rig.P(2)->name, "a name of forty characters, far ");
}

// The release goes into file names and addresses: only 1..16 of [A-Za-z0-9._-].
TEST_F(BoardTest, FirmwareReleaseRules) {
    ModelRig rig(1);
    struct Row {
        const char* given;
        const char* kept;
    };
    const Row rows[] = {
        {"beta-2.1_x", "beta-2.1_x"},   {"a/b", "beta-2.1_x"},  {"", "beta-2.1_x"},
        {"../etc", "beta-2.1_x"},       {"k\xc3\xa4se", "beta-2.1_x"},
        {"release.candidate.42", "release.candidat"}, // cut to 16, then valid
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.given);
        json_t* doc = jansson_pack("{s:{s:s}}", "hardware", "fwRelease", row.given);
        Hardware_CreateHandle(rig.hw()->model, rig.hw(), doc, rig.hw()->virtualDevice);
        jansson_decref(doc);
        EXPECT_STREQ(rig.hw()->settings.fwRelease, row.kept);
    }
    EXPECT_STREQ(rig.hw()->settings.fwRelease, "release.candidat");

    // From the board: a record with a bad release is refused whole, its
    // save time and target with it.
    Hardware_Settings before = rig.hw()->settings;
    rig.sim.device.saveTime = rig.hw()->settings.saveTime + 1000;
    rig.sim.device.fwRelease = "../../x";
    rig.sim.device.fwTarget = 44;
    BoardSim_SendDevice(&rig.sim);
    rig.Run(200);
    EXPECT_EQ(rig.hw()->settings.fwTarget, before.fwTarget);
    EXPECT_EQ(rig.hw()->settings.saveTime, before.saveTime);
    EXPECT_STREQ(rig.hw()->settings.fwRelease, "release.candidat");

    // Seventeen bytes without a NUL read as the first sixteen.
    std::vector<uint8_t> record = {4, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0};
    for (int i = 0; i < 17; i++) record.push_back('r');
    Buffer b;
    Buffer_Set(&b, record.data(), (uint32_t)record.size());
    Buffer_ForwardWrite(&b, (uint32_t)record.size());
    Hardware_Settings read;
    ASSERT_EQ(Hardware_ReadBuffer(rig.hw(), &b, &read), 0);
    EXPECT_EQ(std::string(read.fwRelease), std::string(16, 'r'));
}

// The model's reset: "EraseEEPROM" to the board at once; the local erase at
// the hardware service's next work step; then the board's erased records win.
TEST_F(BoardTest, ResetErasesBothSides) {
    ModelRig rig;
    rig.Step(5000);
    size_t from = rig.sim.log.size();
    EXPECT_EQ(rig.hw()->model->reset(rig.hw(), rig.hw()->virtualDevice->id.text), 0);
    EXPECT_EQ(FakeService::requests, 1);
    EXPECT_NE(rig.hw()->settings.saveTime, 0u) << "nothing local inside the model's call";
    rig.Run(50);
    EXPECT_EQ(rig.Sent("EraseEEPROM", from).size(), 1u);
    EXPECT_EQ(rig.sim.erases, 1u);
    FakeService::Work();
    EXPECT_EQ(rig.hw()->settings.saveTime, 0u);
    EXPECT_FALSE(rig.hw()->synced);
    for (uint16_t i = 0; i < 4; i++) {
        EXPECT_EQ(rig.P(i)->saveTime, 0u);
        EXPECT_EQ(rig.P(i)->syncState, PERIPHERAL_SYNC_SEND);
    }
    ASSERT_TRUE(rig.RunUntil([&] { return rig.AllSynced(); }, 10000));
    EXPECT_EQ(rig.DeviceRecord(), BoardSim_DeviceRecord(&rig.sim));
    for (uint16_t i = 0; i < 4; i++) EXPECT_EQ(rig.Record(i), BoardSim_ChannelRecord(&rig.sim, i));
    EXPECT_EQ(rig.hw()->settings.saveTime, rig.sim.device.saveTime);
}

// The manager goes while the controller stays (the hardware service outlives
// the controller's Stop): nothing of it is kept; values still flow; a new
// manager gets the model, the device and the points again.
TEST_F(BoardTest, ModelOutlivesTheManager) {
    ModelRig rig;
    ASSERT_NE(rig.Point("DI1"), nullptr);
    VirtualManager_Dispose();
    EXPECT_EQ(rig.hw()->model, nullptr);
    EXPECT_EQ(rig.hw()->virtualDevice, nullptr);
    for (uint16_t i = 0; i < 4; i++) EXPECT_EQ(rig.P(i)->point, nullptr);
    ComValue on = V("BOOL(true)");
    BoardSim_SetInput(&rig.sim, 0, &on);
    ComValue out = V("BOOL(true)");
    Peripheral_SetValue(rig.P(1), &out);
    rig.Run(200);
    EXPECT_EQ(S(rig.P(0)->remote), "BOOL(True)");
    EXPECT_EQ(S(rig.sim.channels[1].output), "BOOL(True)");

    ASSERT_EQ(VirtualManager_Initialize(), 0);
    rig.Step();
    ASSERT_NE(rig.hw()->model, nullptr);
    ASSERT_NE(rig.hw()->virtualDevice, nullptr);
    for (const char* name : {"DI1", "DO1", "AI1", "AO1"}) EXPECT_NE(rig.Point(name), nullptr) << name;
    rig.Run(100);
    EXPECT_EQ(S(rig.Point("DI1")->value), "BOOL(True)");
}

// Twenty lives of the controller, with traffic, give back every block.
TEST_F(BoardTest, DisposeGivesBackEveryBlock) {
    auto life = [] {
        ModelRig rig;
        ComValue v = V("FLOAT(2.0)");
        BoardSim_SetInput(&rig.sim, 2, &v);
        rig.Run(300);
        rig.Apply(R"({"peripherals":[{"index":0,"name":"again"}]})");
        rig.Run(300);
    };
    life(); // first use: one-time tables
    LeakTracker_Counters before = LeakTracker_GetCounters();
    for (int i = 0; i < 20; i++) life();
    LeakTracker_Counters after = LeakTracker_GetCounters();
    EXPECT_GT(after.totalAllocs, before.totalAllocs);
    EXPECT_EQ(after.totalAllocs - after.totalFrees, before.totalAllocs - before.totalFrees);
}
