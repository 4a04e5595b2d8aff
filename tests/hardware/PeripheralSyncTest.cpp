// Peripheral settings against the board stand-in: one sync at a time in turn
// order, the answers to the own request, the board's requests, and what a
// record read from the board or a file becomes.
#include "BoardRig.h"

#include <cstring>

#include "hardware/DigitalInput.h"

using namespace brig;

namespace {

// Indices of the controller's "Peripheral" requests and of the answers, in wire order.
struct Turn {
    bool request;
    uint16_t index; // requests only
};
std::vector<Turn> Turns(const BoardRig& rig) {
    std::vector<Turn> out;
    for (const BoardSimMessage& m : rig.sim.log) {
        if (m.method != "Peripheral") continue;
        if (!m.fromBoard && m.type == ComMessage_Type_Request && m.payload.size() >= 2)
            out.push_back({true, (uint16_t)(m.payload[0] << 8 | m.payload[1])});
        else if (m.fromBoard && m.type == ComMessage_Type_Response)
            out.push_back({false, 0});
    }
    return out;
}

std::vector<uint16_t> RequestOrder(const BoardRig& rig) {
    std::vector<uint16_t> out;
    for (const Turn& t : Turns(rig))
        if (t.request) out.push_back(t.index);
    return out;
}

std::vector<uint8_t> FileBytes(BoardRig& rig, const char* path) {
    int h = HWFS_Open(&rig.fs, path, "r");
    if (h < 0) return {};
    std::vector<uint8_t> bytes(HWFS_GetSize(&rig.fs, h));
    EXPECT_EQ(HWFS_Read(&rig.fs, h, bytes.data(), (uint32_t)bytes.size()), (int)bytes.size());
    HWFS_Close(&rig.fs, h);
    return bytes;
}

// A board of one digital input, synced: the controller's record of it, or null.
Peripheral* OneChannel(BoardRig& rig) {
    StandardBoard(&rig.sim, WALL0 + 100);
    rig.sim.channels.resize(1);
    if (rig.Start() != 0 || !rig.RunUntil([&] { return rig.AllSynced(); })) return nullptr;
    return rig.P(0);
}

void PutFile(BoardRig& rig, const char* path, const std::vector<uint8_t>& bytes) {
    HWFS_MakeDir(&rig.fs, "/PIO");
    int h = HWFS_Open(&rig.fs, path, "w");
    ASSERT_GE(h, 0);
    ASSERT_EQ(HWFS_Write(&rig.fs, h, bytes.data(), (uint32_t)bytes.size()), 0);
    HWFS_Close(&rig.fs, h);
}

} // namespace

// Newer board records: each channel is asked once, the next only after the
// previous one's answer; a channel whose request times out goes last.
TEST_F(BoardTest, PeripheralSyncOneAtATimeInTurnOrder) {
    BoardRig rig;
    StandardBoard(&rig.sim, WALL0 + 5000);
    rig.sim.ignorePeripheral = 1;
    ASSERT_EQ(rig.Start(), 0);
    rig.RunUntil([&] { return RequestOrder(rig).size() >= 5; }, 10000);
    EXPECT_EQ(RequestOrder(rig), (std::vector<uint16_t>{0, 1, 2, 3, 1}));
    // Never two requests in flight: every request but the unanswered one is
    // followed by its answer before the next request.
    auto turns = Turns(rig);
    bool waiting = false;
    for (const Turn& t : turns) {
        if (t.request) {
            EXPECT_FALSE(waiting) << "a second request while one was in flight";
            waiting = t.index != 1;
        } else {
            waiting = false;
        }
    }
    rig.sim.ignorePeripheral = -1;
    ASSERT_TRUE(rig.RunUntil([&] { return rig.AllSynced(); }, 5000));
    for (uint16_t i = 0; i < 4; i++) EXPECT_EQ(rig.Record(i), BoardSim_ChannelRecord(&rig.sim, i)) << i;
}

// The answers to the own request, by the board's code, and the events after them.
TEST_F(BoardTest, PeripheralSyncAnswers) {
    struct Row {
        const char* name;
        int64_t boardAge;
        int forced;
        int32_t state;  // after the answer
        bool boardHasOwn; // the board holds the controller's record afterwards
    };
    const Row rows[] = {
        {"0: the board took it", -5000, BOARDSIM_NO_CODE, PERIPHERAL_SYNC_DONE, true},
        {"1: equal", 0, 1, PERIPHERAL_SYNC_DONE, false},
        {"2: the board's is newer and taken", 5000, BOARDSIM_NO_CODE, PERIPHERAL_SYNC_DONE, true},
        {"-1: sent again later", -5000, -1, PERIPHERAL_SYNC_SEND, false},
        {"-2: sent again later", 0, -2, PERIPHERAL_SYNC_SEND, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        BoardRig rig;
        Peripheral* p = OneChannel(rig);
        ASSERT_NE(p, nullptr);
        // A local change, then the board's side set up for the row.
        ASSERT_EQ(Peripheral_SettingsChanged(p), 0);
        rig.sim.channels[0].saveTime = p->saveTime + row.boardAge;
        rig.sim.channels[0].name = "board";
        rig.sim.forcePeripheralCode = row.forced;
        size_t before = Turns(rig).size();
        ASSERT_TRUE(rig.RunUntil([&] { return Turns(rig).size() >= before + 2; }, 3000));
        rig.Step();
        EXPECT_EQ(rig.Record(0) == BoardSim_ChannelRecord(&rig.sim, 0), row.boardHasOwn);
        if (row.boardAge > 0) {
            EXPECT_STREQ(p->name, "board");
        }
        if (row.state == PERIPHERAL_SYNC_DONE) {
            EXPECT_EQ(p->syncState, PERIPHERAL_SYNC_DONE);
        } else {
            // Refused: asked again on a later pass, and again.
            EXPECT_NE(p->syncState, PERIPHERAL_SYNC_DONE);
            size_t asked = RequestOrder(rig).size();
            rig.Run(500);
            EXPECT_GT(RequestOrder(rig).size(), asked + 1);
        }
    }
}

TEST_F(BoardTest, PeripheralSyncTimeoutRemovalAndUnknownCode) {
    BoardRig rig;
    Peripheral* p = OneChannel(rig);
    ASSERT_NE(p, nullptr);

    // No answer: back to 0 after the time-out, and asked again.
    rig.sim.answerPeripheral = false;
    Peripheral_SettingsChanged(p);
    ASSERT_TRUE(rig.RunUntil([&] { return p->syncState == PERIPHERAL_SYNC_WAITING; }, 500));
    rig.Run(100);
    size_t asked = RequestOrder(rig).size();
    EXPECT_EQ(p->syncState, PERIPHERAL_SYNC_WAITING);
    rig.Run(1000);
    EXPECT_EQ(RequestOrder(rig).size(), asked + 1);
    rig.sim.answerPeripheral = true;
    ASSERT_TRUE(rig.RunUntil([&] { return p->syncState == PERIPHERAL_SYNC_DONE; }, 3000));

    // An unknown code leaves the state; the request's removal then puts it back to 0.
    ComMessage answer;
    uint8_t body[] = {7};
    ComMessage_Clear(&answer);
    Buffer_Set(&answer.body, body, sizeof body);
    Buffer_ForwardWrite(&answer.body, sizeof body);
    p->syncState = PERIPHERAL_SYNC_WAITING;
    EXPECT_EQ(Peripheral_Sync_Callback(p, ComMessage_Event_RESPONSE, nullptr, &answer, nullptr), 1);
    EXPECT_EQ(p->syncState, PERIPHERAL_SYNC_WAITING);
    EXPECT_EQ(Peripheral_Sync_Callback(p, ComMessage_Event_REMOVED, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(p->syncState, PERIPHERAL_SYNC_SEND);
    // Removal of a request already answered changes nothing.
    p->syncState = PERIPHERAL_SYNC_DONE;
    Peripheral_Sync_Callback(p, ComMessage_Event_REMOVED, nullptr, nullptr, nullptr);
    EXPECT_EQ(p->syncState, PERIPHERAL_SYNC_DONE);
}

// The board's own "Peripheral" request: the newer record wins.
TEST_F(BoardTest, PeripheralRequestsOfTheBoard) {
    struct Row {
        const char* name;
        int64_t boardAge;
        int code;
    };
    const Row rows[] = {{"newer: taken", 5000, 0}, {"equal", 0, 1}, {"older: own record back", -5000, 2}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        BoardRig rig;
        StandardBoard(&rig.sim, WALL0 + 100);
        ASSERT_EQ(rig.Start(), 0);
        ASSERT_TRUE(rig.RunUntil([&] { return rig.AllSynced(); }));
        rig.sim.channels[2].saveTime += row.boardAge;
        if (row.boardAge != 0) rig.sim.channels[2].name = "renamed";
        size_t from = rig.sim.log.size();
        BoardSim_SendPeripheral(&rig.sim, 2);
        rig.Run(200);
        EXPECT_EQ(rig.AnswerCode("Peripheral", false, from), row.code);
        EXPECT_EQ(rig.Record(2), BoardSim_ChannelRecord(&rig.sim, 2)) << "both sides end equal";
        EXPECT_STREQ(rig.P(2)->name, row.boardAge > 0 ? "renamed" : "AI1");
        // A taken rename shows as the point's new name.
        if (row.boardAge > 0) {
            EXPECT_NE(rig.Point("renamed"), nullptr);
            EXPECT_EQ(rig.Point("AI1"), nullptr);
        }
    }
}

// What a board record becomes: version 2 is read with log interval 0 and
// written as 3, a 40-character name keeps its first 32, flags 0xFF become 3.
TEST_F(BoardTest, BoardRecordsAreNormalised) {
    BoardRig rig;
    StandardBoard(&rig.sim, WALL0 + 5000);
    rig.sim.channels.resize(2);
    rig.sim.channels[0].recordVersion = 2;
    rig.sim.channels[0].logInterval = 60000; // not in a version-2 record
    rig.sim.channels[1].name = std::string(40, 'n');
    rig.sim.channels[1].flags = 0xFF;
    ASSERT_EQ(rig.Start(), 0);
    ASSERT_TRUE(rig.RunUntil([&] { return rig.AllSynced(); }));

    EXPECT_EQ(rig.P(0)->logInterval, 0u);
    std::vector<uint8_t> file = FileBytes(rig, "/PIO/0.pio");
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(file[0], 3);
    EXPECT_EQ(file, rig.Record(0));

    EXPECT_EQ(std::string(rig.P(1)->name), std::string(32, 'n'));
    EXPECT_EQ(rig.P(1)->flags, 3);
    std::vector<uint8_t> sent = rig.Record(1);
    EXPECT_EQ(sent[12], 3);                                  // flags
    EXPECT_EQ(std::string((const char*)&sent[13]), std::string(32, 'n')); // name as sent
}

// A peer record that does not read whole (a type no kind table has a row
// for, a kind record of a version its kind does not read, a kind record
// missing) is refused whole: its request is answered -2, its record in the
// answer to the own request is not taken, and nothing of it reaches the
// record, its file or its point. The refused answer is not asked again at
// once.
TEST_F(BoardTest, PeerRecordThatDoesNotReadWholeIsRefusedWhole) {
    struct Row {
        const char* name;
        uint8_t type;
        std::vector<uint8_t> kind;
        bool refused;
    };
    const std::vector<uint8_t> digital = {1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                          0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    std::vector<uint8_t> digitalV2 = digital;
    digitalV2[0] = 2;
    const Row rows[] = {
        {"a whole record is taken", PERIPHERAL_TYPE_DIGITAL_INPUT, digital, false},
        {"type 11", 11, {}, true},
        {"digital kind of version 2", PERIPHERAL_TYPE_DIGITAL_INPUT, digitalV2, true},
        {"digital kind missing", PERIPHERAL_TYPE_DIGITAL_INPUT, {}, true},
        {"clock kind of version 2", PERIPHERAL_TYPE_RTC, {2, 0, 5}, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        BoardRig rig;
        Peripheral* p = OneChannel(rig);
        ASSERT_NE(p, nullptr);
        std::vector<uint8_t> own = rig.Record(0);
        std::vector<uint8_t> file = FileBytes(rig, "/PIO/0.pio");
        auto outcome = [&] {
            if (!row.refused) {
                EXPECT_EQ(rig.Record(0), BoardSim_ChannelRecord(&rig.sim, 0));
                EXPECT_EQ(FileBytes(rig, "/PIO/0.pio"), rig.Record(0));
                EXPECT_NE(rig.Point("board"), nullptr);
                return;
            }
            EXPECT_EQ(rig.Record(0), own);
            EXPECT_EQ(FileBytes(rig, "/PIO/0.pio"), file);
            EXPECT_STREQ(p->name, "DI1");
            EXPECT_NE(rig.Point("DI1"), nullptr);
            EXPECT_EQ(rig.Point("board"), nullptr);
        };
        rig.sim.channels[0].type = row.type;
        rig.sim.channels[0].kind = row.kind;
        rig.sim.channels[0].name = "board";
        rig.sim.channels[0].saveTime = p->saveTime + 5000;

        size_t from = rig.sim.log.size();
        Test_LogCapture log;
        BoardSim_SendPeripheral(&rig.sim, 0);
        rig.Run(200);
        EXPECT_EQ(rig.AnswerCode("Peripheral", false, from), row.refused ? -2 : 0);
        if (row.refused) {
            EXPECT_TRUE(log.contains("refused")) << log.text;
        }
        outcome();

        // The same record in the answer to the own request.
        Peripheral_SettingsChanged(p);
        rig.sim.channels[0].saveTime = p->saveTime + 5000;
        rig.sim.channels[0].name = "board";
        own = rig.Record(0);
        file = FileBytes(rig, "/PIO/0.pio");
        ASSERT_TRUE(rig.RunUntil([&] { return p->syncState == PERIPHERAL_SYNC_WAITING; }, 500));
        rig.RunUntil([&] { return p->syncState != PERIPHERAL_SYNC_WAITING; }, 500);
        EXPECT_EQ(p->syncState, row.refused ? PERIPHERAL_SYNC_SEND : PERIPHERAL_SYNC_DONE);
        outcome();
        if (row.refused) {
            size_t asked = RequestOrder(rig).size();
            rig.Run(2000);
            EXPECT_EQ(RequestOrder(rig).size(), asked) << "not asked again at once";
        }
    }
}

// A settings file whose read fails is kept and read again (the record does
// nothing meanwhile, neither syncs nor saves); once it reads, the record is
// the file's. Only a file that never reads counts as unreadable: after the
// last try it gives a fresh record, which the board's settings then replace.
TEST_F(BoardTest, SettingsFileWhoseReadFailsIsKeptAndReadAgain) {
    struct Row {
        const char* name;
        uint64_t failMs; // how long its reads fail after the restart
        bool read;
    } rows[] = {
        {"fails for 8 s", 8000, true},
        {"never reads", UINT64_MAX, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        BoardRig rig;
        Peripheral* p = OneChannel(rig);
        ASSERT_NE(p, nullptr);
        // The board's record of the channel is older than the file: only the file holds these settings.
        ASSERT_EQ(Peripheral_Setup(p, 9, PERIPHERAL_TYPE_DIGITAL_INPUT, PERIPHERAL_DIRECTION_MRSW, "kept"), 0);
        std::vector<uint8_t> file = FileBytes(rig, "/PIO/0.pio");
        uint32_t block = 0;
        for (const HWFS_Entry& e : rig.fs.table)
            if (e.type == HWFS_TYPE_FILE && strcmp(e.name, "0.pio") == 0) block = e.startBlock;
        ASSERT_NE(block, 0u);
        rig.ram.failBlocks = {block};
        ASSERT_EQ(rig.Restart(), 0);
        p = rig.P(0);
        ASSERT_NE(p, nullptr);
        size_t from = rig.sim.log.size();
        uint64_t back = row.failMs == UINT64_MAX ? UINT64_MAX : rig.now + row.failMs;
        rig.RunUntil([&] { return rig.now >= back; }, row.failMs == UINT64_MAX ? 4000 : row.failMs);
        EXPECT_GT((int)p->loadTries, 0) << "still to be read";
        EXPECT_TRUE(rig.Sent("Peripheral", from).empty()) << "no sync meanwhile";
        if (row.read) {
            rig.ram.failBlocks.clear();
            EXPECT_TRUE(rig.RunUntil([&] { return p->loadTries == 0 && p->syncState == PERIPHERAL_SYNC_DONE; }, 10000));
            EXPECT_STREQ(p->name, "kept");
            EXPECT_EQ(p->id, 9);
            EXPECT_EQ(FileBytes(rig, "/PIO/0.pio"), file) << "the file is as it was";
            EXPECT_EQ(BoardSim_ChannelRecord(&rig.sim, 0), rig.Record(0)) << "and the board took it";
        } else {
            EXPECT_TRUE(rig.RunUntil([&] { return p->loadTries == 0 && p->syncState == PERIPHERAL_SYNC_DONE; }, 40000));
            EXPECT_STREQ(p->name, "DI1") << "the board's record replaced the fresh one";
            rig.ram.failBlocks.clear();
            EXPECT_EQ(FileBytes(rig, "/PIO/0.pio"), rig.Record(0));
        }
    }
}

// Settings files: a version-2 file loads with log interval 0 and is written as
// 3 at the next save; a missing, short or foreign file gives a fresh record.
TEST_F(BoardTest, SettingsFiles) {
    BoardRig rig;
    std::vector<uint8_t> v2 = {2, 0, 0, 1, 0x8B, 0xCF, 0xE5, 0x68, 0x00, 2, 4, 1, 3, 'D', 'I', 0};
    std::vector<uint8_t> kind = {1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    v2.insert(v2.end(), kind.begin(), kind.end());
    PutFile(rig, "/PIO/0.pio", v2);
    PutFile(rig, "/PIO/1.pio", {3, 0, 0});                              // short
    PutFile(rig, "/PIO/2.pio", {3, 0, 0, 0, 0, 0, 0, 0, 1, 12, 0, 0, 3, 'x', 0, 0, 0, 0, 0}); // type 12
    Peripheral* p[4] = {};
    Hardware hw;
    hw.fs = &rig.fs;
    hw.mode = 0;
    LinkedList_Initialize(&hw.peripherals);
    EXPECT_EQ(Peripheral_InitializePtr(&hw, 0, &p[0]), 0);
    EXPECT_EQ(Peripheral_InitializePtr(&hw, 1, &p[1]), 1);
    EXPECT_EQ(Peripheral_InitializePtr(&hw, 2, &p[2]), 1);
    EXPECT_EQ(Peripheral_InitializePtr(&hw, 3, &p[3]), 1); // missing
    EXPECT_EQ(p[0]->type, PERIPHERAL_TYPE_DIGITAL_INPUT);
    EXPECT_EQ(p[0]->id, 4);
    EXPECT_EQ(p[0]->direction, 1);
    EXPECT_EQ(p[0]->flags, 3);
    EXPECT_STREQ(p[0]->name, "DI");
    EXPECT_EQ(p[0]->logInterval, 0u);
    EXPECT_EQ(p[0]->saveTime, 0x18BCFE56800ull);
    ASSERT_NE(p[0]->kind, nullptr);
    EXPECT_EQ(((Peripheral_Digital*)p[0]->kind)->flags, 1);
    for (int i = 1; i < 4; i++) {
        EXPECT_EQ(p[i]->type, 0) << i;
        EXPECT_EQ(p[i]->saveTime, 0u) << i;
        EXPECT_EQ(FileBytes(rig, ("/PIO/" + std::to_string(i) + ".pio").c_str()), (std::vector<uint8_t>{3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}))
            << "the fresh record is written at once";
    }
    ASSERT_EQ(Peripheral_Save(p[0]), 0);
    std::vector<uint8_t> v3 = FileBytes(rig, "/PIO/0.pio");
    std::vector<uint8_t> expected = {3, 0, 0, 1, 0x8B, 0xCF, 0xE5, 0x68, 0x00, 2, 4, 1, 3, 'D', 'I', 0, 0, 0, 0, 0};
    expected.insert(expected.end(), kind.begin(), kind.end());
    EXPECT_EQ(v3, expected);
    for (Peripheral*& r : p) {
        Hardware_UnregisterPeripheral(&hw, r);
        Peripheral_DisposePtr(&r);
    }
    LinkedList_Dispose(&hw.peripherals);
}
