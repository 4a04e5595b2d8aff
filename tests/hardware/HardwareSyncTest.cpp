// The I/O controller's device record and its synchronisation with the board
// stand-in: the first "Device" request, the sync rules on both sides, the
// peripheral list following the board's catalogue.
#include "BoardRig.h"

#include <algorithm>
#include <cstring>

using namespace brig;

namespace {

uint64_t Be(const std::vector<uint8_t>& b, size_t at, int n) {
    uint64_t x = 0;
    for (int i = 0; i < n; i++) x = (x << 8) | b[at + (size_t)i];
    return x;
}

} // namespace

TEST_F(BoardTest, FirstDeviceRequestAfterOneSecondAndResentEverySixWhileUnanswered) {
    BoardRig rig;
    rig.sim.answerDevice = false;
    ASSERT_EQ(rig.Start(), 0);
    uint64_t start = rig.now;
    std::vector<uint64_t> times;
    rig.RunUntil([&] {
        auto sent = rig.Sent("Device");
        if (sent.size() > times.size()) times.push_back(sent.back().at - start);
        return times.size() >= 3;
    }, 20000, 10);
    ASSERT_EQ(times.size(), 3u);
    EXPECT_NEAR((double)times[0], 1000, 60);
    EXPECT_NEAR((double)(times[1] - times[0]), 6000, 30);
    EXPECT_NEAR((double)(times[2] - times[1]), 6000, 30);

    // 04, save time, count 0, target 0, "stable" padded to 17.
    std::vector<uint8_t> body = rig.Sent("Device")[0].payload;
    ASSERT_EQ(body.size(), 32u);
    EXPECT_EQ(body[0], 4);
    EXPECT_EQ(Be(body, 1, 8), rig.hw()->settings.saveTime);
    EXPECT_EQ(Be(body, 1, 8), WALL0); // stamped when the defaults were saved
    EXPECT_EQ(Be(body, 9, 2), 0u);
    EXPECT_EQ(Be(body, 11, 4), 0u);
    std::vector<uint8_t> release(body.begin() + 15, body.end());
    std::vector<uint8_t> stable = {'s', 't', 'a', 'b', 'l', 'e', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(release, stable);
    EXPECT_FALSE(rig.hw()->synced);
}

namespace {

int LastDeviceCode(const BoardRig& rig, bool fromBoard) {
    return rig.AnswerCode("Device", fromBoard);
}

bool FileExists(BoardRig& rig, const char* path) {
    int h = HWFS_Open(&rig.fs, path, "r");
    if (h < 0) return false;
    HWFS_Close(&rig.fs, h);
    return true;
}

std::vector<uint16_t> Indices(const BoardRig& rig) {
    std::vector<uint16_t> out;
    for (LinkedList_Node* n = rig.hw()->peripherals.head; n; n = n->next) out.push_back(((Peripheral*)n->item)->index);
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

// The controller's own "Device" request against the board's slave rules. The
// controller starts with its defaults saved at WALL0 and no channels.
TEST_F(BoardTest, DeviceSyncRulesOfTheBoard) {
    struct Row {
        const char* name;
        int64_t boardAge;  // board save time - WALL0
        int channels;      // board catalogue
        bool failSave;
        int forced;
        int code;          // the board's answer
        bool synced;
        bool recordsEqual; // both sides hold one record afterwards
        const char* release = "beta"; // the newer board's release
    };
    const Row rows[] = {
        {"newer board, other count: adopted with the count", 5000, 4, false, BOARDSIM_NO_CODE, 3, true, true},
        {"older board, other count: the catalogue still wins", -5000, 3, false, BOARDSIM_NO_CODE, 3, true, true},
        {"equal", 0, 0, false, BOARDSIM_NO_CODE, 1, true, true},
        {"own newer: the board takes it", -5000, 0, false, BOARDSIM_NO_CODE, 0, true, true},
        {"newer board, same count", 5000, 0, false, BOARDSIM_NO_CODE, 2, true, true},
        {"the board fails to save", -5000, 0, true, BOARDSIM_NO_CODE, -1, false, false},
        {"the board cannot read it", 0, 0, false, -2, -2, false, true},
        {"an unknown code", 0, 0, false, 5, 5, false, true},
        {"newer board, a release refused: nothing taken", 5000, 0, false, BOARDSIM_NO_CODE, 2, false, false,
         "../x"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        BoardRig rig;
        StandardBoard(&rig.sim, WALL0 + row.boardAge);
        rig.sim.channels.resize((size_t)row.channels);
        if (row.boardAge > 0) {
            rig.sim.device.fwTarget = 7;
            rig.sim.device.fwRelease = row.release;
        }
        rig.sim.failSave = row.failSave;
        rig.sim.forceDeviceCode = row.forced;
        ASSERT_EQ(rig.Start(), 0);
        rig.RunUntil([&] { return LastDeviceCode(rig, true) != 99; }, 3000);
        rig.Run(200);
        EXPECT_EQ(LastDeviceCode(rig, true), row.code);
        EXPECT_EQ(rig.hw()->synced, row.synced);
        EXPECT_EQ(rig.DeviceRecord() == BoardSim_DeviceRecord(&rig.sim), row.recordsEqual);
        EXPECT_EQ(rig.hw()->peripherals.count, row.synced ? row.channels : 0);
        if (row.boardAge > 0 && row.synced) {
            EXPECT_EQ(rig.hw()->settings.fwTarget, 7u);
            EXPECT_STREQ(rig.hw()->settings.fwRelease, "beta");
            EXPECT_EQ(rig.hw()->info.fwTarget, 7u);
            EXPECT_STREQ(rig.hw()->info.fwRelease, "beta");
        }
        if (row.channels == 4) {
            EXPECT_EQ(Indices(rig), (std::vector<uint16_t>{0, 1, 2, 3}));
            for (const char* path : {"/PIO/0.pio", "/PIO/1.pio", "/PIO/2.pio", "/PIO/3.pio"})
                EXPECT_TRUE(FileExists(rig, path)) << path;
            EXPECT_FALSE(FileExists(rig, "/PIO/4.pio"));
        }
        if (!row.recordsEqual) {
            EXPECT_EQ(rig.hw()->settings.saveTime, WALL0) << "the own record stands";
            EXPECT_EQ(rig.hw()->settings.fwTarget, 0u);
        }
        if (!row.synced) {
            // Unanswered in kind: asked again 6000 ms after the last request.
            size_t before = rig.Sent("Device").size();
            rig.Run(6000);
            EXPECT_EQ(rig.Sent("Device").size(), before + 1);
        }
    }
}

// The board's own "Device" request against the controller's rules (master).
TEST_F(BoardTest, DeviceSyncRulesOfTheController) {
    struct Row {
        const char* name;
        int64_t boardAge;
        int channels;
        int code;
        size_t listed;     // the controller's peripherals afterwards
        bool recordsEqual;
    };
    const Row rows[] = {
        {"newer board, other count: adopted, list lengthened", 5000, 4, 0, 4, true},
        {"equal", 0, 0, 1, 0, true},
        {"own newer, other count: the count is taken, the record sent", -5000, 2, 2, 2, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        BoardRig rig;
        rig.sim.answerDevice = false; // the controller's own request stays unanswered
        StandardBoard(&rig.sim, WALL0 + row.boardAge);
        rig.sim.channels.resize((size_t)row.channels);
        ASSERT_EQ(rig.Start(), 0);
        rig.Run(100);
        BoardSim_SendDevice(&rig.sim);
        rig.RunUntil([&] { return LastDeviceCode(rig, false) != 99; }, 3000);
        rig.Run(100);
        EXPECT_EQ(LastDeviceCode(rig, false), row.code);
        EXPECT_EQ((size_t)rig.hw()->peripherals.count, row.listed);
        EXPECT_EQ(rig.DeviceRecord() == BoardSim_DeviceRecord(&rig.sim), row.recordsEqual);
        EXPECT_EQ(rig.hw()->synced, row.code != 2);
    }
}

// A record that does not read whole, or names a release the controller
// refuses, is answered -2 and leaves the list and the record as they were,
// even when the bytes before the failure named a count.
TEST_F(BoardTest, UnreadableBoardRecordNeverResizesTheList) {
    BoardRig rig;
    rig.sim.answerDevice = false;
    StandardBoard(&rig.sim, WALL0 + 5000);
    ASSERT_EQ(rig.Start(), 0);
    rig.Run(100);
    std::vector<uint8_t> whole = BoardSim_DeviceRecord(&rig.sim);
    const std::vector<std::vector<uint8_t>> bodies = {
        std::vector<uint8_t>(whole.begin(), whole.begin() + 13), // count read, target cut
        std::vector<uint8_t>(whole.begin(), whole.end() - 1),    // release cut
        {5, 0, 0, 0, 0, 0, 0, 0, 1, 0, 4},                       // version 5
        {4, 0, 0, 1, 0x8B, 0xCF, 0xE5, 0x68, 0, 0, 200, 0, 0, 0, 0, 's', 0, 0, 0, 0, 0, 0, 0,
         0, 0, 0, 0, 0, 0, 0, 0, 0}, // a catalogue beyond what the memory holds
    };
    std::vector<uint8_t> refused = whole; // newer, four channels, release "../x"
    memcpy(refused.data() + 15, "../x\0", 5);
    std::vector<uint8_t> own = rig.DeviceRecord();
    for (const auto& body : {bodies[0], bodies[1], bodies[2], bodies[3], refused}) {
        BoardSim_Send(&rig.sim, ComMessage_Type_Request, "", "Device", body);
        rig.Run(100);
        EXPECT_EQ(LastDeviceCode(rig, false), -2);
        EXPECT_EQ(rig.hw()->peripherals.count, 0);
        EXPECT_EQ(rig.DeviceRecord(), own);
    }
}

// The catalogue shrinks: the highest channels go, whatever the list's turn
// order has become, and growing again creates the missing indices.
TEST_F(BoardTest, ListFollowsTheCatalogueInIndexOrder) {
    BoardRig rig;
    StandardBoard(&rig.sim, WALL0 + 5000);
    ASSERT_EQ(rig.Start(), 0);
    ASSERT_TRUE(rig.RunUntil([&] { return rig.AllSynced(); }));
    // The turns have moved the list around by now.
    LinkedList_MoveToEnd(&rig.hw()->peripherals, rig.P(0));
    rig.hw()->settings.count = 2;
    ASSERT_EQ(Hardware_ConfigurePeripherals(rig.hw()), 0);
    EXPECT_EQ(Indices(rig), (std::vector<uint16_t>{0, 1}));
    rig.hw()->settings.count = 3;
    ASSERT_EQ(Hardware_ConfigurePeripherals(rig.hw()), 0);
    EXPECT_EQ(Indices(rig), (std::vector<uint16_t>{0, 1, 2}));
    // Its file was kept: the channel comes back with its settings.
    EXPECT_STREQ(rig.P(2)->name, "AI1");
}

// A controller in slave mode (the board's side of the rules): a master's
// record with another count is answered 3 with the own record; its count
// follows its own list; an output takes what the master writes.
TEST_F(BoardTest, SlaveModeRules) {
    BoardRig rig(false, false);
    ASSERT_EQ(Hardware_InitializeGlobal(0, nullptr, &rig.fs), 0);
    Hardware* hw = rig.hw();
    Peripheral* out = nullptr;
    ASSERT_EQ(Peripheral_InitializePtr(hw, 0, &out), 1);
    EXPECT_EQ(out->syncState, PERIPHERAL_SYNC_DONE) << "a slave's records start in step";
    ASSERT_EQ(Hardware_ConfigurePeripherals(hw), 0);
    EXPECT_EQ(hw->settings.count, 1) << "the count follows the list";

    BoardSim master;
    BoardSim_Initialize(&master);
    master.device.saveTime = hw->settings.saveTime + 1000;
    master.channels.resize(3);
    std::vector<uint8_t> record = BoardSim_DeviceRecord(&master);
    uint8_t area[64];
    ComMessage m;
    ComMessage_Clear(&m);
    Buffer_Set(&m.body, area, sizeof area);
    Buffer_AddBuffer(&m.body, record.data(), (uint32_t)record.size());
    ComMessage_SetMethodString(&m, "Device");
    m.type = ComMessage_Type_Request;
    Hardware_MessageReceived(hw, &m, rig.now);
    ComMessage* response = (ComMessage*)LinkedList_GetLast(&hw->transport.queue);
    ASSERT_NE(response, nullptr);
    ASSERT_EQ(response->type, ComMessage_Type_Response);
    ASSERT_EQ(response->body.length, 33u);
    EXPECT_EQ((int8_t)response->body.data[0], 3);
    EXPECT_EQ(std::vector<uint8_t>(response->body.data + 1, response->body.data + 33), rig.DeviceRecord());
    EXPECT_EQ(hw->settings.count, 1);

    out->direction = PERIPHERAL_DIRECTION_MWSR;
    ComValue v = V("BOOL(true)");
    Peripheral_SetRemote(out, &v);
    EXPECT_EQ(S(out->value), "BOOL(True)");
}

// The controller's replies to the board's "Device" and "Peripheral" requests
// go once, whether the board confirms them or not: a reply the board missed
// is fetched by the board asking again.
TEST_F(BoardTest, RepliesToTheBoardGoOnceConfirmedOrNot) {
    for (bool confirms : {true, false}) {
        SCOPED_TRACE(confirms ? "the board confirms" : "the board never confirms");
        BoardRig rig;
        StandardBoard(&rig.sim, WALL0 - 60000);
        BoardSim_Keep(&rig.sim);
        ASSERT_EQ(rig.Start(), 0);
        ASSERT_TRUE(rig.RunUntil([&] { return rig.AllSynced(); }));
        rig.sim.confirmAnswers = confirms;
        size_t from = rig.sim.log.size();
        BoardSim_SendDevice(&rig.sim);
        BoardSim_SendPeripheral(&rig.sim, 0);
        rig.Run(5000);
        for (const char* method : {"Device", "Peripheral"}) {
            size_t replies = 0;
            for (const BoardSimMessage& m : rig.Sent(method, from))
                if (m.type == ComMessage_Type_Response) replies++;
            EXPECT_EQ(replies, 1u) << method;
        }
    }
}
