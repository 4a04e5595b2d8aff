// The board link's other traffic (bootloader messages for the firmware
// updater, the pause while it programs, "Firmware" reports) and the records
// an owner holds when the catalogue shrinks or the controller goes.
#include "BoardRig.h"

#include "core/LeakTracker.h"
#include "core/OrmuCore.h"
#include "hardware/AnalogOutput.h"

using namespace brig;

namespace {

struct LinkRig : BoardRig {
    explicit LinkRig(bool updater) {
        if (updater) FakeUpdater::Install();
        StandardBoard(&sim, WALL0 - 5000);
        EXPECT_EQ(Start(), 0);
        EXPECT_TRUE(RunUntil([&] { return AllSynced(); }));
    }
    // A newer record of the board, count `channels`, as the board's own request.
    void BoardCatalogue(size_t channels) {
        sim.channels.resize(channels, Channel("AnalogOutput", 0, "MWSR", "AO1", WALL0 - 5000));
        sim.device.saveTime = SchedTestClock::wall;
        BoardSim_SendDevice(&sim);
        Run(200);
    }
    size_t ValuesFromController(size_t from) const {
        size_t n = 0;
        for (size_t i = from; i < sim.log.size(); i++)
            n += !sim.log[i].fromBoard && sim.log[i].type == ComMessage_Type_UnAck && sim.log[i].method.empty() &&
                 sim.log[i].function.empty();
        return n;
    }
};

std::vector<uint8_t> NewerDeviceRecord(const BoardRig& rig) {
    BoardSim copy = rig.sim;
    copy.device.saveTime = SchedTestClock::wall + 100000;
    copy.device.fwTarget = 99;
    return BoardSim_DeviceRecord(&copy);
}

} // namespace

// Messages of the function "SLV-BTL" go to the updater and nowhere else.
TEST_F(BoardTest, BootloaderMessagesGoToTheUpdaterOnly) {
    LinkRig rig(true);
    EXPECT_EQ(FakeUpdater::made, 1);
    EXPECT_EQ(FakeUpdater::baseUrl, "") << "no firmware server set";
    BoardSim_Send(&rig.sim, ComMessage_Type_Request, HARDWARE_BOOTLOADER_FUNCTION, "Device", NewerDeviceRecord(rig));
    BoardSim_Send(&rig.sim, ComMessage_Type_UnAck, HARDWARE_BOOTLOADER_FUNCTION, "", {0x00, 0x00, 0x09, 0x01});
    BoardSim_Send(&rig.sim, ComMessage_Type_UnAck, HARDWARE_BOOTLOADER_FUNCTION, "Heartbeat", {1, 2});
    rig.Run(100);
    EXPECT_EQ(FakeUpdater::received, (std::vector<std::string>{"Device", "", "Heartbeat"}));
    EXPECT_NE(rig.hw()->settings.fwTarget, 99u);
    EXPECT_EQ(rig.P(0)->remote.type, COMVALUE_NONE);
    Hardware_DisposeGlobal();
    EXPECT_EQ(FakeUpdater::disposed, 1);
}

TEST_F(BoardTest, BootloaderMessagesWithoutUpdaterAreNotTaken) {
    LinkRig rig(false);
    std::vector<uint8_t> record = NewerDeviceRecord(rig);
    uint8_t area[64];
    ComMessage m;
    ComMessage_Clear(&m);
    Buffer_Set(&m.body, area, sizeof area);
    Buffer_AddBuffer(&m.body, record.data(), (uint32_t)record.size());
    ComValue_SetString(&m.function, HARDWARE_BOOTLOADER_FUNCTION, 0);
    ComMessage_SetMethodString(&m, "Device");
    m.type = ComMessage_Type_Request;
    EXPECT_EQ(Hardware_MessageReceived(rig.hw(), &m, rig.now), 0);
    EXPECT_NE(rig.hw()->settings.fwTarget, 99u);
}

// While the updater programs (states 7 to 15) the controller sends nothing
// of its own: no "Device", no values, no peripheral turn; the updater's own
// messages still go.
TEST_F(BoardTest, UpdaterProgrammingPausesTheControllersTraffic) {
    LinkRig rig(true);
    rig.Run(11000); // every value has had its turn
    Peripheral_MarkUnsynced(rig.P(2));
    rig.hw()->synced = false;
    ComValue v = V("BOOL(true)");
    Peripheral_SetValue(rig.P(1), &v);
    for (int32_t state : {7, 11, 15}) {
        SCOPED_TRACE(state);
        FakeUpdater::state = state;
        FakeUpdater::nextToSend = 2;
        size_t from = rig.sim.log.size();
        rig.Run(7000);
        EXPECT_TRUE(rig.Sent("Device", from).empty());
        EXPECT_TRUE(rig.Sent("Peripheral", from).empty());
        EXPECT_EQ(rig.ValuesFromController(from), 0u);
        size_t erase = 0;
        for (size_t i = from; i < rig.sim.log.size(); i++)
            erase += !rig.sim.log[i].fromBoard && rig.sim.log[i].function == HARDWARE_BOOTLOADER_FUNCTION;
        EXPECT_EQ(erase, 2u);
    }
    FakeUpdater::state = 16; // "ERROR" is not programming
    size_t from = rig.sim.log.size();
    ASSERT_TRUE(rig.RunUntil([&] { return rig.AllSynced(); }, 8000));
    EXPECT_FALSE(rig.Sent("Device", from).empty());
    EXPECT_FALSE(rig.Sent("Peripheral", from).empty());
    rig.Run(200);
    EXPECT_GT(rig.ValuesFromController(from), 0u);
    EXPECT_EQ(S(rig.sim.channels[1].output), "BOOL(True)");
}

TEST_F(BoardTest, UpdaterGetsTheFirmwareListAddressFromTheSettings) {
    json_t* saved = g_OrmuCore.config;
    g_OrmuCore.config = J(R"({"firmware":{"server":"fw.example.test"}})");
    FakeUpdater::Install();
    BoardRig rig;
    ASSERT_EQ(rig.Start(), 0);
    EXPECT_EQ(FakeUpdater::baseUrl,
              "https://fw.example.test/devices/50469327-b707-45bf-b54c-c5d8fd31c66c/hw1/firmware");
    jansson_decref(g_OrmuCore.config);
    g_OrmuCore.config = saved;
}

TEST_F(BoardTest, FirmwareReportsAreLoggedOnly) {
    LinkRig rig(false);
    Test_LogCapture log;
    BoardSim_SendFirmware(&rig.sim, 1, 2, 1, "Ormu IO", 3, true, 42);
    BoardSim_SendFirmware(&rig.sim, 1, 2, 1, std::string(40, 'M').c_str(), 3, false, 42);
    BoardSim_SendFirmware(&rig.sim, 2, 2, 1, "Ormu IO", 3, false, 42);
    BoardSim_Send(&rig.sim, ComMessage_Type_UnAck, "", "Firmware", {});
    BoardSim_Send(&rig.sim, ComMessage_Type_UnAck, "", "Firmware", {1, 2, 1, 'a'}); // name without its end
    rig.Run(100);
    EXPECT_TRUE(log.contains("Firmware: 2, 1, Ormu IO, 3, 1, 42"));
    EXPECT_TRUE(log.contains("Model name is too long! > MMMM"));
    EXPECT_TRUE(log.contains("Unknown message version! > 2"));
    EXPECT_TRUE(log.contains("Failed to read version from message!"));
    EXPECT_TRUE(log.contains("Firmware message without model name"));
    EXPECT_EQ(rig.hw()->peripherals.count, 4);
}

// A record a block owns is not freed when the catalogue shrinks: it leaves
// the list, answers "not found", keeps its kind state for its owner, and is
// freed by the owner's release; the owner then finds the channel again once
// the catalogue has it.
TEST_F(BoardTest, OwnedRecordOutlivesTheCatalogue) {
    LinkRig rig(false);
    int block = 0;
    void* kind = nullptr;
    Peripheral* owned = rig.P(3);
    ASSERT_EQ(Peripheral_TakeOwnership(owned, &kind, &block), 0);
    // The other removed channel has its own sync in flight when it goes.
    rig.sim.ignorePeripheral = 2;
    Peripheral_SettingsChanged(rig.P(2));
    ASSERT_TRUE(rig.RunUntil([&] { return rig.P(2)->syncState == PERIPHERAL_SYNC_WAITING; }, 1000));

    rig.BoardCatalogue(2);
    EXPECT_EQ(rig.hw()->peripherals.count, 2);
    EXPECT_EQ(rig.P(2), nullptr);
    EXPECT_EQ(rig.P(3), nullptr);
    EXPECT_EQ(Hardware_SearchPeripheral(rig.hw(), PERIPHERAL_TYPE_ANALOG_OUTPUT, 0, PERIPHERAL_DIRECTION_MWSR), nullptr);
    EXPECT_EQ(rig.Point("AO1"), nullptr);
    rig.Run(2000); // the removed request times out: nobody is called back

    EXPECT_EQ(owned->detached, 1);
    EXPECT_EQ(((Peripheral_AnalogOutput*)kind)->peripheral, owned) << "the kind state is still whole";
    ComValue v = V("FLOAT(1.0)");
    ComValue got;
    int other = 0;
    EXPECT_EQ(Peripheral_SetValue(owned, &v), PERIPHERAL_NOT_FOUND);
    EXPECT_EQ(Peripheral_GetValue(owned, COMVALUE_FLOAT, &got, 0), PERIPHERAL_NOT_FOUND);
    EXPECT_EQ(Peripheral_TakeOwnership(owned, nullptr, &other), PERIPHERAL_NOT_FOUND);
    EXPECT_EQ(Peripheral_Save(owned), PERIPHERAL_NOT_FOUND);
    EXPECT_EQ(Peripheral_SettingsChanged(owned), PERIPHERAL_NOT_FOUND);
    EXPECT_EQ(Peripheral_ReleaseOwnership(owned, &kind, &other), -1);

    LeakTracker_Counters before = LeakTracker_GetCounters();
    EXPECT_EQ(Peripheral_ReleaseOwnership(owned, &kind, &block), 0);
    EXPECT_EQ(kind, nullptr);
    LeakTracker_Counters after = LeakTracker_GetCounters();
    EXPECT_GE(after.totalFrees - before.totalFrees, 2u) << "the record and its kind state";

    // The catalogue grows back: the owner's next look-up finds the channel.
    rig.BoardCatalogue(4);
    Peripheral* again = Hardware_SearchPeripheral(rig.hw(), PERIPHERAL_TYPE_ANALOG_OUTPUT, 0, PERIPHERAL_DIRECTION_MWSR);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->index, 3);
    EXPECT_EQ(Peripheral_TakeOwnership(again, &kind, &block), 0);
    EXPECT_EQ(Peripheral_ReleaseOwnership(again, &kind, &block), 0);
}

// The same when the controller goes while a block holds a record.
TEST_F(BoardTest, OwnedRecordOutlivesTheController) {
    int block = 0;
    void* kind = nullptr;
    Peripheral* owned = nullptr;
    {
        LinkRig rig(false);
        owned = rig.P(0);
        ASSERT_EQ(Peripheral_TakeOwnership(owned, &kind, &block), 0);
        Hardware_DisposeGlobal();
        EXPECT_EQ(owned->detached, 1);
        EXPECT_EQ(owned->controller, nullptr);
        ComValue v = V("BOOL(true)");
        EXPECT_EQ(Peripheral_SetValue(owned, &v), PERIPHERAL_NOT_FOUND);
        ASSERT_EQ(rig.Start(), 0); // a new controller: a new record for the channel
        ASSERT_TRUE(rig.RunUntil([&] { return rig.AllSynced(); }));
        EXPECT_NE(rig.P(0), owned);
        EXPECT_EQ(Peripheral_TakeOwnership(rig.P(0), nullptr, &block), 0);
        EXPECT_EQ(Peripheral_ReleaseOwnership(rig.P(0), nullptr, &block), 0);
    }
    EXPECT_EQ(Peripheral_ReleaseOwnership(owned, &kind, &block), 0);
}
