// Logic applications: the document header, wiring and block order, the tick
// of the task, nested pages and their names, lookups, and disposal.
#include "LogicBlockRig.h"
#include "SchedTestClock.h"

#include "Libs/jansson.h"
#include "core/StateMachineWorker.h"

#include <string>
#include <vector>

namespace {

constexpr char APP_ID[] = "0c9e4f5a-2b1d-4e7f-9a3c-111111111111";

// The number is padded to the twelve digits of the last group, so Uuid(2) ends in 000000000002.
// Tests can thus work out a block's UUID from its id.
std::string Uuid(int n) {
    char text[40];
    snprintf(text, sizeof text, "0c9e4f5a-2b1d-4e7f-9a3c-%012d", n);
    return text;
}

// A block object text: id, type, uuid from the id, and extra members.
std::string Block(int id, int type, const std::string& extra = "") {
    return "{\"id\": " + std::to_string(id) + ", \"type\": " + std::to_string(type) + ", \"uuid\": \"" + Uuid(id) +
           "\"" + (extra.empty() ? "" : ", " + extra) + "}";
}

// The entry belongs to the block that reads: the input name is looked up there, the output name in
// the block whose id is given last.
std::string Wire(const char* kind, const char* input, const char* output, int from) {
    return std::string("{\"type\": \"") + kind + "\", \"name\": \"" + input + "\", \"output\": \"" + output +
           "\", \"block\": " + std::to_string(from) + "}";
}

// The header text is put straight behind the "id" member, so it must bring its own leading comma,
// as in the nested page test.
std::string App(const std::vector<std::string>& blocks, const std::string& header = "") {
    std::string text = std::string("{\"version\": 3, \"id\": \"") + APP_ID + "\"" + header + ", \"block\": [";
    for (size_t i = 0; i < blocks.size(); i++) text += (i ? ", " : "") + blocks[i];
    return text + "]}";
}

// Returns what the input points to: the address of the wired output, or null when unconnected. An
// unknown input gives -1 as a pointer, so it can't pass for an unconnected one in a comparison
// with null.
void* Slot(LogicBlock* block, const char* kind, const char* name) {
    void** slot = nullptr;
    EXPECT_TRUE(LogicBlock_GetInput(block, kind, name, &slot));
    return slot ? *slot : (void*)-1;
}

// Returns the address at which the block keeps the output, not its value. A wired input holds this
// same address, which is how the wiring tests compare both ends.
void* Out(LogicBlock* block, const char* kind, const char* name) {
    void* out = nullptr;
    EXPECT_TRUE(LogicBlock_GetOutput(block, kind, name, &out));
    return out;
}

// Both lists are filled by one recorder, entry by entry, so clear them together if times are to be
// matched with ticks.
std::vector<int32_t> g_ticks;
std::vector<double> g_times;
void RecordPass(void*, int32_t tick, double now) {
    g_ticks.push_back(tick);
    g_times.push_back(now);
}

} // namespace

// Refused documents: the error line carries Logic_Read's code, the result is
// -3 and nothing stays behind.
TEST(LogicLoad, RefusedDocuments) {
    // -1 stands for no document or one that is no object, -2 for a version that is missing, a
    // string or not 3, and -4 for blocks that are missing or no array. The row with nothing but a
    // version is refused because an application without "enabled" counts as enabled; the next test
    // loads a disabled one without blocks.
    struct Row {
        const char* doc;
        int code;
    } rows[] = {
        {nullptr, -1},
        {"[3]", -1},
        {R"({"version": 2, "block": []})", -2},
        {R"({"block": []})", -2},
        {R"({"version": "3", "block": []})", -2},
        {R"({"version": 3})", -4},
        {R"({"version": 3, "enabled": true, "block": {}})", -4},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.doc ? row.doc : "no document");
        LogicBlockRig rig;
        json_t* doc = row.doc ? jansson_loads(row.doc, 0, nullptr) : nullptr;
        // A marker that is neither null nor a real object shows that a refused load leaves the
        // caller's pointer as it was.
        Logic* logic = (Logic*)1;
        EXPECT_EQ(Logic_Initialize(&rig.manager, nullptr, doc, nullptr, nullptr, &logic), -3);
        EXPECT_EQ(logic, (Logic*)1);
        EXPECT_TRUE(rig.log.contains(("Failed to read Logics application! Errorcode: " + std::to_string(row.code)).c_str()));
        EXPECT_EQ(g_StateMachineWorker.tasks.count, 0);
        if (doc) {
            // One reference means that the refused load gave back whatever it had taken; the
            // caller's own is released below.
            EXPECT_EQ(doc->refcount, 1u);
        }
        jansson_free(doc);
    }
    json_t* doc = jansson_loads(R"({"version": 3, "block": []})", 0, nullptr);
    // A missing manager gives -1, not the -3 of an unreadable document.
    EXPECT_EQ(Logic_Initialize(nullptr, nullptr, doc, nullptr, nullptr, nullptr), -1);
    jansson_free(doc);
}

TEST(LogicLoad, HeaderDefaults) {
    LogicBlockRig rig;
    // Disabled without blocks loads empty.
    ASSERT_EQ(rig.LoadDocument(std::string(R"({"version": 3, "enabled": false, "id": ")") + APP_ID + "\"}"), 0);
    EXPECT_EQ(rig.logic->blocks.count, 0);
    EXPECT_EQ(rig.logic->enabled, 0);
    EXPECT_STREQ(rig.logic->uuid.text, APP_ID);
    EXPECT_STREQ(rig.logic->name.buffer, "NoName!");
    EXPECT_TRUE(rig.log.contains((std::string("Logic_ReadBlocks(") + APP_ID + ") no blocks").c_str()));
    // Both values are in seconds: one tick a second, one interval flush a minute.
    EXPECT_EQ(rig.logic->interval, 1.0);
    EXPECT_EQ(rig.logic->flushInterval, 60.0);
    ASSERT_NE(rig.logic->task, nullptr);
    EXPECT_EQ(std::string(rig.logic->task->name.buffer), std::string("Logic/") + APP_ID);

    // An "id" that is no UUID gives a new random one on every load.
    std::string seen;
    // The first round compares with the empty text and so passes easily; the second compares with
    // the UUID of the first and shows that a new one was made.
    for (int i = 0; i < 2; i++) {
        ASSERT_EQ(rig.LoadDocument(R"({"version": 3, "id": "../etc", "name": "Hall", "block": []})"), 0);
        EXPECT_TRUE(uuid_Validate(rig.logic->uuid.text));
        EXPECT_NE(seen, rig.logic->uuid.text);
        EXPECT_FALSE(uuid_IsEmpty(&rig.logic->uuid));
        seen = rig.logic->uuid.text;
        EXPECT_STREQ(rig.logic->name.buffer, "Hall");
    }
}

// Blocks run in list order with one (tick, now): a block that reads an
// earlier block sees this pass's value, one that reads a later block the
// previous pass's.
TEST(LogicWiring, ListOrderDecidesWhichPassIsSeen) {
    for (bool readerFirst : {true, false}) {
        SCOPED_TRACE(readerFirst ? "reader first" : "reader last");
        LogicBlockRig rig;
        std::string reader = Block(1, 204, "\"input\": [" + Wire("BOOL", "Input", "Output", 2) + "]");
        std::string source = Block(2, 202);
        ASSERT_EQ(rig.LoadDocument(readerFirst ? App({reader, source}) : App({source, reader})), 0);
        LogicBlock* not1 = Logic_GetBlock(rig.logic, 1);
        LogicBlock* or2 = Logic_GetBlock(rig.logic, 2);
        uint8_t on = 1;
        void** slot = nullptr;
        // An input slot holds a pointer to the value it reads, so a test can feed a block from a
        // local variable. That variable has to stay alive for as long as passes run.
        ASSERT_TRUE(LogicBlock_GetInput(or2, "BOOL", "Input1", &slot));
        *slot = &on;
        rig.Work(1, 1.0);
        // With the reader first, the inverter still sees the source's initial 0 and gives 1; the
        // source turns to 1 only after it, and the second pass brings the inverter to 0. With the
        // source first, the inverter sees 1 at once.
        EXPECT_EQ(*(uint8_t*)Out(not1, "BOOL", "Output"), readerFirst ? 1 : 0);
        rig.Work(-1, 1.02);
        EXPECT_EQ(*(uint8_t*)Out(not1, "BOOL", "Output"), 0);
    }
}

TEST(LogicWiring, MismatchesAreLoggedAndLeftUnconnected) {
    LogicBlockRig rig;
    std::string inputs = "\"input\": [" + Wire("BOOL", "Input1", "Output", 9) + ", " + // no block 9: skipped
                         Wire("BOOL", "Input1", "Outptu", 1) + ", " +                // wrong output name
                         Wire("BOOL", "input2", "Output", 1) + ", " +                // wrong input case
                         Wire("DEC", "Input2", "Output", 1) + ", " +                 // wrong kind
                         R"({"type": "BOOL", "name": "Input2", "output": "Output"}, )" // no "block": skipped
                         R"({"type": "BOOL", "name": "Input2", "output": "Output", "block": "1"}, )" "7]";
    // Bad wiring does not fail the load. Both blocks are there and run, with their inputs left
    // null.
    ASSERT_EQ(rig.LoadDocument(App({Block(1, 204), Block(2, 201, inputs)})), 0);
    LogicBlock* gate = Logic_GetBlock(rig.logic, 2);
    EXPECT_EQ(Slot(gate, "BOOL", "Input1"), nullptr);
    EXPECT_EQ(Slot(gate, "BOOL", "Input2"), nullptr);
    // An entry whose source block does not exist is passed over without a message. Only entries
    // that find their source block report a wrong name or kind.
    EXPECT_FALSE(rig.log.contains("block #9"));
    EXPECT_TRUE(rig.log.contains(
        "Failed to connect output \"Outptu\" from block #1 to input \"Input1\" of block #2 (GetOutput returned False)"));
    EXPECT_TRUE(rig.log.contains(
        "Failed to connect output \"Output\" from block #1 to input \"input2\" of block #2 (GetInput returned False)"));
    // Input2 does exist as a BOOL input, as the slot check above shows. The kind is part of the
    // lookup, so asking for it as DEC finds nothing.
    EXPECT_TRUE(rig.log.contains(
        "Failed to connect output \"Output\" from block #1 to input \"Input2\" of block #2 (GetInput returned False)"));
}

// Wiring again gives the same addresses; a wrong output clears an input that
// an earlier entry had wired.
TEST(LogicWiring, RewiringFromScratch) {
    LogicBlockRig rig;
    std::string inputs = "\"input\": [" + Wire("BOOL", "Input1", "Output", 1) + ", " +
                         Wire("BOOL", "Input2", "Output", 3) + ", " + Wire("BOOL", "Input2", "Output", 1) + "]";
    ASSERT_EQ(rig.LoadDocument(App({Block(1, 204), Block(2, 202, inputs), Block(3, 204)})), 0);
    LogicBlock* gate = Logic_GetBlock(rig.logic, 2);
    void* first = Out(Logic_GetBlock(rig.logic, 1), "BOOL", "Output");
    EXPECT_EQ(Slot(gate, "BOOL", "Input1"), first);
    EXPECT_EQ(Slot(gate, "BOOL", "Input2"), first); // the last entry for an input wins
    // Wiring can be repeated on a loaded application. The outputs stay at their addresses, so the
    // last entry for Input2 wins again and both slots end up as before.
    EXPECT_EQ(Logic_ConnectBlocks(rig.logic), 0);
    EXPECT_EQ(Slot(gate, "BOOL", "Input1"), first);
    EXPECT_EQ(Slot(gate, "BOOL", "Input2"), first);

    ASSERT_EQ(rig.LoadDocument(App({Block(1, 204), Block(2, 202,
                                                         "\"input\": [" + Wire("BOOL", "Input1", "Output", 1) + ", " +
                                                             Wire("BOOL", "Input1", "Nope", 1) + "]")})),
              0);
    // The block is looked up anew because the second load replaced the application; the earlier
    // block pointer belongs to the old one.
    EXPECT_EQ(Slot(Logic_GetBlock(rig.logic, 2), "BOOL", "Input1"), nullptr);
}

// The task ticks at its first turn, then once the interval has passed since
// the last tick; a late tick is not made up.
TEST(LogicTick, TicksFollowTheActualTime) {
    LogicBlockRig rig;
    ASSERT_EQ(rig.LoadDocument(App({Block(1, 201)})), 0);
    rig.block->Work = RecordPass;
    g_ticks.clear();
    g_times.clear();
    uint64_t ms = 0; // a just-booted machine
    // Fifty passes at 0, 20, up to 980 ms. The first ticks at once and makes the next tick due at
    // 1000, so the other 49 carry -1.
    for (; ms < 1000; ms += 20) Logic_TaskWork(rig.logic->task, ms);
    ASSERT_EQ(g_ticks.size(), 50u);
    EXPECT_EQ(g_ticks[0], 1);
    for (size_t i = 1; i < g_ticks.size(); i++) EXPECT_EQ(g_ticks[i], -1) << i;
    // The task gets milliseconds but hands seconds to the blocks: the fiftieth pass, at 980 ms,
    // arrives as 0.98.
    EXPECT_EQ(g_times[49], 0.98);
    Logic_TaskWork(rig.logic->task, 1000);
    EXPECT_EQ(g_ticks.back(), 2);
    // The tick was due at 2000. It comes once, at 2300, and the next is counted from there, so
    // 3000 and 3299 are too early and 3300 is the first pass to tick again.
    Logic_TaskWork(rig.logic->task, 2300); // 1.3 s late
    EXPECT_EQ(g_ticks.back(), 3);
    Logic_TaskWork(rig.logic->task, 3000); // 0.7 s after: no tick
    EXPECT_EQ(g_ticks.back(), -1);
    Logic_TaskWork(rig.logic->task, 3299);
    EXPECT_EQ(g_ticks.back(), -1);
    Logic_TaskWork(rig.logic->task, 3300);
    EXPECT_EQ(g_ticks.back(), 4);
    // The counter follows ticks, not passes: 55 passes have run by now.
    EXPECT_EQ(rig.logic->tickCounter, 4);
}

// The scheduler gives the application its passes; once disposed it gets none.
TEST(LogicTick, DisposedApplicationGetsNoPass) {
    SchedTestClock clock(0, 1700000000000ULL);
    LogicBlockRig rig;
    ASSERT_EQ(rig.LoadDocument(App({Block(1, 201)})), 0);
    rig.block->Work = RecordPass;
    g_ticks.clear();
    // Here the passes come through the scheduler rather than from a direct call, so the
    // application's task must have been registered by the load.
    for (uint64_t now = 0; now <= 40; now += 20) StateMachineWorker_Work(&now);
    EXPECT_EQ(g_ticks, (std::vector<int32_t>{1, -1, -1}));
    rig.Unload();
    // The scheduler goes on after the unload. A task left in its list would still reach the
    // recorder or a disposed block; the count stays at three and the list is empty.
    for (uint64_t now = 60; now <= 100; now += 20) StateMachineWorker_Work(&now);
    EXPECT_EQ(g_ticks.size(), 3u);
    EXPECT_EQ(g_StateMachineWorker.tasks.count, 0);
}

TEST(LogicPages, NestedPageRunsInsideItsParent) {
    LogicBlockRig rig;
    ASSERT_EQ(rig.LoadDocument(App({}, ", \"name\": \"A\"")), 0);
    // Changed from the default of 1.0 before the page is created, so that the 2.0 found in the
    // page can only come from its parent.
    rig.logic->interval = 2.0;
    json_t* page = jansson_loads(R"({"version": 3, "id": "0c9e4f5a-2b1d-4e7f-9a3c-222222222222",
                                     "name": "P", "block": []})",
                                 0, nullptr);
    Logic* nested = nullptr;
    // The fourth argument is the parent and the fifth a fallback name, which loses here to the
    // "name" in the document.
    ASSERT_EQ(Logic_Initialize(&rig.manager, nullptr, page, rig.logic, "ignored", &nested), 0);
    jansson_decref(page);
    // Unlike a top-level application, a page gets no task of its own, so the scheduler does not
    // call it directly.
    EXPECT_EQ(nested->task, nullptr);
    EXPECT_TRUE(uuid_IsEmpty(&nested->uuid)); // a page reads no "id"
    EXPECT_EQ(nested->interval, 2.0);
    EXPECT_STREQ(Logic_GetFullName(nested), "A/P");
    // The full name is put together at the first request and kept. Renaming either part afterwards
    // does not reach it, so names must be final before anything asks for the full one.
    wString_Set(&rig.logic->name, "B");
    wString_Set(&nested->name, "Q");
    EXPECT_STREQ(Logic_GetFullName(nested), "A/P");
    EXPECT_STREQ(Logic_GetFullName(rig.logic), "A"); // made when the page asked for it
    // The test created the page itself and also disposes of it, while the parent is still alive.
    Logic_Dispose(nested);

    // Without a "name" the argument is the name.
    page = jansson_loads(R"({"version": 3, "block": []})", 0, nullptr);
    ASSERT_EQ(Logic_Initialize(&rig.manager, nullptr, page, rig.logic, "Given", &nested), 0);
    jansson_decref(page);
    EXPECT_STREQ(nested->name.buffer, "Given");
    Logic_Dispose(nested);
}

TEST(LogicLookup, ByIdUuidAndName) {
    LogicBlockRig rig;
    ASSERT_EQ(rig.LoadDocument(App({Block(1, 201, R"("constant": {"Name": "Pump"})"),
                                    Block(2, 202, R"("constant": {"Name": "Fan"})"),
                                    Block(3, 202, R"("constant": {"Name": "Pump"}, "persistent": {"Name": "Heat"})"),
                                    Block(4, 202, R"("constant": {"Name": "Pump"})")})),
              0);
    EXPECT_EQ(Logic_GetBlock(rig.logic, 3)->id, 3u);
    EXPECT_EQ(Logic_GetBlock(rig.logic, 5), nullptr);
    // Load turns a UUID into lower case, but this lookup compares plain text. The upper-case form
    // is fine in a document and still finds nothing here.
    EXPECT_EQ(Logic_GetBlockByUUID(rig.logic, Uuid(2).c_str())->id, 2u);
    EXPECT_EQ(Logic_GetBlockByUUID(rig.logic, "0C9E4F5A-2B1D-4E7F-9A3C-000000000002"), nullptr); // exact text
    // Block 1 has the name but another type, block 2 another name, and block 3 is called "Heat"
    // because its persistent name hides the constant "Pump". That leaves block 4. The result is
    // the block's instance, not the LogicBlock around it.
    EXPECT_EQ(Logic_GetBlockByTypeAndName(rig.logic, 202, "Pump"), Logic_GetBlock(rig.logic, 4)->instance);
    EXPECT_EQ(Logic_GetBlockByTypeAndName(rig.logic, 202, "Heat"), Logic_GetBlock(rig.logic, 3)->instance);
    EXPECT_EQ(Logic_GetBlockByTypeAndName(rig.logic, 203, "Pump"), nullptr);
}
