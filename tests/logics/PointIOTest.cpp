// Point IO blocks: the point descriptions they build, which scopes publish,
// how an Input block takes what its point receives or what a connected point
// holds, the Scope-1 link, and Output blocks writing their points only while
// their input is wired.
#include "LogicBlockRig.h"
#include "logics/LogicsTestRig.h"

#include "logics/Logics_BooleanInput.h"
#include "logics/Logics_BooleanOutput.h"
#include "logics/Logics_DecimalInput.h"
#include "logics/Logics_PointIO.h"
#include "logics/Logics_StringInput.h"
#include "logics/Logics_StringOutput.h"

#include <string>

using namespace lrig;

namespace {

// The id the test device is created with. It is also the first half of a point's full name, device
// id, dot, point name, as the connection to ".elsewhere" builds it.
constexpr char DEV[] = "d0d0d0d0-1111-4222-8333-444444444444";

// Gives each test one device, "Blocks", of a model registered just for it, and a rig that loads
// logic blocks against that device. Blocks publish into device->points, which the tests then read
// directly, so the rig must know the device before the first Load. A test that wants a block
// without a device clears rig.device first.
class PointIO : public vrig::VirtualTest {
  protected:
    void SetUp() override {
        vrig::VirtualTest::SetUp();
        // A fatal assertion in the base SetUp only returns from that function. Without this check
        // the model would be registered on a base that failed to start.
        if (HasFatalFailure()) return;
        model = VirtualManager_RegisterModel(nullptr, "process", "PIO", "Point IO test");
        ASSERT_NE(model, nullptr);
        device = Create("PIO", DEV, "Blocks");
        ASSERT_NE(device, nullptr);
        rig.device = device;
    }
    // The blocks go first: unloading them removes their points from device->points, so the device
    // has to be there still.
    void TearDown() override {
        rig.Unload();
        vrig::VirtualTest::TearDown();
    }
    // Time starts again at 10 on each call: Work(3) runs at 10, 11 and 12, and a following Work()
    // at 10 again. A test that needs rising times calls rig.Work itself.
    void Work(int passes = 1) {
        for (int i = 0; i < passes; i++) rig.Work(-1, 10.0 + i);
    }
    VirtualDeviceModel* model = nullptr;
    VirtualDevice* device = nullptr;
    LogicBlockRig rig{false};
};

std::string Repeat(char c, size_t n) {
    return std::string(n, c);
}

} // namespace

// Compares the whole description as text, so a key too many fails like a missing one. Even block
// types are inputs (direction 0) and odd ones outputs (direction 1); outputs drop "Value" and
// "Pulse", and only the decimal types keep "Unit". LogInterval goes from seconds to whole
// milliseconds: 2.5 gives 2500, the text "60" gives 60000, while -5 and 0.0004 (0.4 ms) both give
// 0.
TEST_F(PointIO, DescriptionsFollowTheConstants) {
    // Longer than the 128 bytes a text value keeps, so the String row shows the cut already in the
    // description.
    std::string long200 = Repeat('x', 200);
    struct Row {
        std::string block, description;
    } rows[] = {
        {R"({"type": 2, "constant": {"Scope": 3}})",
         R"J({"default":"NONE()","description":"","direction":0,"logInterval":0,"name":"NoName","pulse":"NONE()","type":9,"value":"BOOL(False)"})J"},
        {R"({"type": 2, "constant": {"Scope": 4, "Name": "Bell", "Description": "door", "Value": true, "Pulse": true, "LogInterval": 2.5}})",
         R"J({"default":"BOOL(False)","description":"door","direction":0,"logInterval":2500,"name":"Bell","pulse":"BOOL(True)","type":9,"value":"BOOL(True)"})J"},
        {R"({"type": 3, "constant": {"Scope": 5, "Name": "Lamp", "LogInterval": -5, "Pulse": true, "Unit": "x"}})",
         R"({"description":"","direction":1,"logInterval":0,"name":"Lamp","type":9})"},
        {R"({"type": 4, "constant": {"Scope": 3, "Name": "T", "Value": 21.5, "Unit": "C", "LogInterval": "60"}})",
         R"J({"description":"","direction":0,"logInterval":60000,"name":"T","type":11,"unit":"C","value":"DOUBLE(21.5000)"})J"},
        {R"({"type": 5, "constant": {"Scope": 3, "Name": "P", "Unit": "kW", "Value": 3}})",
         R"({"description":"","direction":1,"logInterval":0,"name":"P","type":11,"unit":"kW"})"},
        {R"({"type": 6, "constant": {"Scope": 3, "Name": "S", "Value": ")" + long200 + R"("}})",
         R"J({"description":"","direction":0,"logInterval":0,"name":"S","type":12,"value":"STRING()J" + Repeat('x', 128) +
             R"J()"})J"},
        {R"({"type": 7, "constant": {"Scope": 3, "Name": "O", "LogInterval": 0.0004}})",
         R"({"description":"","direction":1,"logInterval":0,"name":"O","type":12})"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.block);
        ASSERT_EQ(rig.Load(row.block), 0);
        json_t* description = Logics_PointIO_Describe(rig.block);
        EXPECT_EQ(C(description), row.description);
        // The description is handed over with a reference, which the caller has to release.
        jansson_decref(description);
    }
}

// Loads 6 types times 8 scopes, 48 blocks, in one document; the 18 with scope 3, 4 or 5 must
// appear as points. Each name carries its type and scope, so a failure shows which combination
// went wrong.
TEST_F(PointIO, ScopesThreeToFivePublishAndTheOthersDoNot) {
    std::vector<std::string> blocks;
    std::vector<std::string> expected;
    int id = 1;
    for (int type = 2; type <= 7; type++) {
        // The -1 is not a scope sent to the block: it stands for leaving the "Scope" key out.
        for (int scope : {0, 1, 2, 3, 4, 5, 7, -1}) {
            std::string name = "t" + std::to_string(type) + "s" + std::to_string(scope);
            std::string constant = R"("constant": {"Name": ")" + name + "\"";
            if (scope >= 0) constant += ", \"Scope\": " + std::to_string(scope);
            blocks.push_back(Block(id++, type, constant + "}"));
            if (scope >= 3 && scope <= 5) expected.push_back(name);
        }
    }
    ASSERT_EQ(rig.LoadDocument(Doc(APP_A, "Scopes", blocks)), 0);
    std::vector<std::string> published;
    for (LinkedList_Node* n = device->points.head; n; n = n->next) published.push_back(((VirtualPoint*)n->item)->name);
    // The lists are compared in order, so points must be added in the order of the blocks, and a
    // point published twice fails too.
    EXPECT_EQ(published, expected);
    rig.Unload(); // the blocks take their points with them
    EXPECT_EQ(device->points.count, 0u);
}

// A value the point receives wins on the pass it arrives. Otherwise the
// point is followed only while it is connected to other points: a block
// value that moved away from it (as a page's wiring or a link moves it) is
// brought back then, and left alone without connections.
TEST_F(PointIO, InputBlocksTakeReceivedValuesAndThoseOfConnectedPoints) {
    struct Row {
        int type;
        const char* initial; // the constant "Value", taken on the first pass
        std::string first;
        const char* received; // written to the point
        std::string taken;
    } rows[] = {
        {2, "true", "1", "BOOL(False)", "0"},
        {4, "1.5", "1.5", "I32(7)", "7"}, // converted: any number
        {6, "\"a\"", "a", "STRING(new)", "new"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.type);
        LogicBlockRig one(false);
        one.device = device;
        ASSERT_EQ(one.Load(R"({"type": )" + std::to_string(row.type) +
                           R"(, "constant": {"Scope": 3, "Name": "v", "Value": )" + row.initial + "}}"),
                  0);
        // Reads the block's output as text so that one table serves all three types. The %g format
        // drops trailing zeros, so the decimal 7.0 compares equal to "7".
        auto value = [&]() -> std::string {
            if (row.type == 2) return std::to_string(one.OutBool("Output"));
            if (row.type == 4) {
                char text[32];
                snprintf(text, sizeof text, "%g", one.OutDec("Output"));
                return text;
            }
            return one.OutStr("Output");
        };
        // The block's value moved away from its point's.
        auto moveAway = [&] {
            void* instance = one.block->instance;
            // Written straight into the instance, past the point, which keeps the received value.
            // Each new value differs from the one taken: the boolean flips from 0 to 1, 7 becomes
            // -2.25, "new" becomes "moved".
            if (row.type == 2) ((Logics_BooleanInput*)instance)->value ^= 1;
            if (row.type == 4) ((Logics_DecimalInput*)instance)->value = -2.25;
            if (row.type == 6) wString_Set(&((Logics_StringInput*)instance)->value, "moved");
        };
        VirtualPoint* point = Point(device, "v");
        ASSERT_NE(point, nullptr);
        one.Work(-1, 1.0);
        EXPECT_EQ(value(), row.first);
        ComValue received = V(row.received);
        ASSERT_EQ(VirtualPoint_WriteValue(point, &received), 0);
        one.Work(-1, 2.0);
        EXPECT_EQ(value(), row.taken);

        moveAway();
        std::string moved = value();
        one.Work(-1, 3.0);
        EXPECT_EQ(value(), moved) << "a point without connections is not followed";
        // This test publishes no point called "elsewhere". Having a connection is what makes the
        // block follow its point, not a peer that exists.
        ASSERT_EQ(VirtualPoint_Connect(point, (std::string(DEV) + ".elsewhere").c_str()), 0);
        one.Work(-1, 4.0);
        EXPECT_EQ(value(), row.taken) << "a connected point is";
        // Every row names its point "v", so this block must take its point away before the next
        // row looks the name up.
        one.Unload();
    }
}

// Scope 1: an Input block linked to an Output block of its own family hands
// out that block's value and follows it; any other link stops it for good.
TEST_F(PointIO, LinksJoinAnInputToAnOutputOfItsFamilyOnly) {
    // The same block id in capitals, used by the first row: finding the linked block ignores case.
    std::string upper = BlockUuid(1, 1);
    for (char& c : upper) c = (char)toupper((unsigned char)c);
    // The log line tells three outcomes apart: joined, found but of another family, and not found.
    // A text that is no id and a well-formed id that no block has (1, 9) both end as not found.
    struct Row {
        int outputType, inputType;
        std::string link;
        bool follows;
        const char* line;
    } rows[] = {
        {3, 2, upper, true, "{INF}{BooleanInput} Logics_BooleanInput: Connected to linked block!"},
        {204, 2, BlockUuid(1, 1), false, "{DBG}{BooleanInput} Logics_BooleanInput: Linked block is not a BOOL!"},
        {3, 2, "not-a-uuid", false, "{ERR}{BooleanInput} Logics_BooleanInput: Failed to find linked block!"},
        {3, 2, BlockUuid(1, 9), false, "{ERR}{BooleanInput} Logics_BooleanInput: Failed to find linked block!"},
        {5, 4, BlockUuid(1, 1), true, "{INF}{DecimalInput} Logics_DecimalInput: Connected to linked block!"},
        {3, 4, BlockUuid(1, 1), false, "{DBG}{DecimalInput} Logics_DecimalInput: Linked block is not a DEC!"},
        {7, 6, BlockUuid(1, 1), true, "{INF}{StringInput} Logics_StringInput: Connected to linked block!"},
        {3, 6, BlockUuid(1, 1), false, "{DBG}{StringInput} Logics_StringInput: Linked block is not a STRING!"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.outputType) + " <- " + std::to_string(row.inputType) + " " + row.link);
        // The wire type for this family, used for the consumer and for both slot lookups. An input
        // type plus one is its family's Output block, so 4 is consumed by 5 and 6 by 7; booleans
        // are consumed by 204 instead.
        const char* kind = row.inputType == 2 ? "BOOL" : row.inputType == 4 ? "DEC" : "STRING";
        // 1: the linked block (its input fed by the rig), 2: the Input block, 3: a consumer of its "Output".
        std::string consumer = row.inputType == 2 ? Block(3, 204, Inputs({Wire("BOOL", "Input", "Output", 2)}))
                                                  : Block(3, row.inputType + 1, Inputs({Wire(kind, "Input", "Output", 2)}));
        // Hides the fixture's rig and is not given the fixture's device, since a Scope 1 block
        // takes its value from another block and not from a point.
        LogicBlockRig rig(false);
        ASSERT_EQ(rig.LoadDocument(Doc(APP_A, "Link",
                                       {Block(1, row.outputType), Block(2, row.inputType,
                                                                         "\"link\": \"" + row.link +
                                                                             "\", \"constant\": {\"Scope\": 1}"),
                                        consumer})),
                  0);
        EXPECT_TRUE(rig.log.contains(row.line)) << rig.log.text;
        auto at = [&](int id) { return Logic_GetBlock(rig.logic, (uint32_t)id); };
        void** slot = nullptr;
        ASSERT_TRUE(LogicBlock_GetInput(at(3), kind, "Input", &slot));
        void* own = nullptr;
        ASSERT_TRUE(LogicBlock_GetOutput(at(2), kind, "Output", &own)); // asked again: the same answer
        // Compares addresses, not values. The consumer was wired while loading, so a later request
        // must return the same slot, whether the link was joined or refused; otherwise consumers
        // would read different places.
        EXPECT_EQ(*slot, own);
        if (row.inputType == 2) {
            // The linked block is fed even in rows whose link fails to resolve. There a 0 in the
            // Input block shows that the link is really not followed, not merely that nothing
            // arrived.
            if (row.outputType == 3) rig.Bool("Input") = 1;
            rig.Work(-1, 1.0);
            EXPECT_EQ(((Logics_BooleanInput*)at(2)->instance)->value, row.follows ? 1 : 0);
            EXPECT_EQ(((Logics_BooleanInput*)at(2)->instance)->stopped, row.follows ? 0 : 1);
        } else if (row.inputType == 4) {
            if (row.outputType == 5) rig.Dec("Input") = 4.5;
            rig.Work(-1, 1.0);
            EXPECT_EQ(((Logics_DecimalInput*)at(2)->instance)->value, row.follows ? 4.5 : 0.0);
        } else {
            if (row.outputType == 7) rig.Str("Input", "linked");
            rig.Work(-1, 1.0);
            EXPECT_STREQ(((Logics_StringInput*)at(2)->instance)->value.buffer, row.follows ? "linked" : "");
        }
    }
}

TEST_F(PointIO, OutputBlocksWriteTheirPointsOnlyWhileWired) {
    ASSERT_EQ(rig.Load(R"({"type": 3, "constant": {"Scope": 3, "Name": "o"}})"), 0);
    VirtualPoint* point = Point(device, "o");
    ASSERT_NE(point, nullptr);
    // Taken after loading, because the test only cares that the value stays as it was, not what a
    // fresh point holds.
    std::string before = S(point->value);
    Work(3);
    EXPECT_EQ(S(point->value), before) << "an unwired Output never writes";
    rig.Bool("Input") = 1;
    Work();
    EXPECT_EQ(S(point->value), "BOOL(True)");
    EXPECT_EQ(rig.OutBool("Value"), 1);
    rig.Unwire("Input");
    // The opposite of what the block last wrote, so a single stray write would turn the point back
    // to True. The block's own "Value" stays 1 meanwhile: block and point may differ once the wire
    // is gone.
    ComValue other = V("BOOL(False)");
    VirtualPoint_SetValue(point, &other);
    Work(2);
    EXPECT_EQ(S(point->value), "BOOL(False)") << "an input no longer wired leaves the point alone";
    EXPECT_EQ(rig.OutBool("Value"), 1);

    ASSERT_EQ(rig.Load(R"({"type": 7, "constant": {"Scope": 3, "Name": "s"}})"), 0);
    point = Point(device, "s");
    ASSERT_NE(point, nullptr);
    rig.Str("Input", Repeat('y', 300).c_str());
    Work();
    EXPECT_EQ(rig.OutStr("Value"), Repeat('y', 128u)) << "a text holds at most 128u bytes";
    EXPECT_EQ(S(point->value), "STRING(" + Repeat('y', 128) + ")");
}

// Without a device (a nested page) nothing is published; only BooleanInput says so.
TEST_F(PointIO, WithoutADeviceNothingIsPublished) {
    rig.device = nullptr;
    for (int type = 2; type <= 7; type++) {
        SCOPED_TRACE(type);
        // Cleared for each type, or the message from type 2 would be counted against the types
        // after it.
        rig.log.clear();
        // Loading still succeeds: a block that cannot publish is not a load error.
        ASSERT_EQ(rig.Load(R"({"type": )" + std::to_string(type) + R"(, "constant": {"Scope": 3, "Name": "p"}})"), 0);
        EXPECT_EQ(rig.log.contains("VirtualDevice not initialized!"), type == 2) << rig.log.text;
        EXPECT_EQ(rig.log.contains("{BooleanInput}"), type == 2);
        EXPECT_EQ(rig.log.contains("{DecimalInput}"), false);
    }
    // The fixture's device still exists, only the rig no longer knows it, so its empty list shows
    // that no block reached it another way.
    EXPECT_EQ(device->points.count, 0u);
}
