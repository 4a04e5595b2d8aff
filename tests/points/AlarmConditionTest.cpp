// Alarm conditions: the comparison table (tolerance only for "==" and "!=",
// texts and truth values only by equality, other pairs as numbers), the
// operator names, building groups and leaves with their failures and dropped
// elements, and evaluating trees over live points (unresolved addresses,
// empty groups, short-circuit, values waiting for the owner left alone).
#include "AlarmTestRig.h"

using namespace alarmrig;

namespace {

TEST(AlarmCondition, ComparisonTable) {
    struct Row {
        const char* a;
        const char* op;
        const char* b;
        bool expected;
    } rows[] = {
        // numbers: tolerance for equality only
        {"FLOAT(20.00005)", "==", "FLOAT(20.0)", true},
        {"FLOAT(20.00005)", ">", "FLOAT(20.0)", true},
        {"FLOAT(20.00005)", "!=", "FLOAT(20.0)", false},
        {"FLOAT(20.00005)", ">=", "FLOAT(20.0)", true},
        {"FLOAT(20.00005)", "<=", "FLOAT(20.0)", false},
        {"DOUBLE(1.0002)", "!=", "DOUBLE(1)", true},
        {"DOUBLE(1.0002)", "==", "DOUBLE(1)", false},
        {"I16(-3)", "<", "DOUBLE(-2.5)", true},
        {"UI64(7)", ">=", "I8(7)", true},
        {"UI8(7)", "<", "UI8(7)", false},
        // texts: equality only
        {"STRING(on)", "==", "STRING(on)", true},
        {"STRING(on)", "!=", "STRING(off)", true},
        {"STRING(on)", "!=", "STRING(on)", false},
        {"STRING(b)", ">", "STRING(a)", false},
        {"STRING(a)", "<=", "STRING(a)", false},
        // truth values: equality only, unless the other side is a number
        {"BOOL(true)", ">", "BOOL(True)", false},
        {"BOOL(true)", ">=", "BOOL(True)", false},
        {"BOOL(true)", "==", "BOOL(True)", true},
        {"BOOL(false)", "!=", "BOOL(true)", true},
        {"BOOL(true)", ">=", "UI8(1)", true},
        {"BOOL(true)", ">", "UI8(1)", false},
        // a text against a number counts as 0
        {"STRING(5)", "==", "UI8(0)", true},
        {"UI8(1)", ">", "STRING(9)", true},
        // an operator that reads as "=="
        {"UI8(3)", "=>", "UI8(3)", true},
        {"UI8(4)", "=>", "UI8(3)", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.a) + " " + row.op + " " + row.b);
        ComValue a = V(row.a), b = V(row.b);
        EXPECT_EQ(AlarmCondition_CompareValues(&a, AlarmCondition_ParseOperator(row.op), &b), row.expected);
    }
    ComValue a = V("UI8(1)"), b = V("UI8(1)");
    EXPECT_FALSE(AlarmCondition_CompareValues(&a, ALARM_OP_COUNT, &b)); // no such operator
    EXPECT_FALSE(AlarmCondition_CompareValues(&a, 200, &b));
}

TEST(AlarmCondition, OperatorNamesReadAndWriteBackAndAnythingElseIsEquality) {
    const char* names[] = {">", "<", "==", "!=", ">=", "<="};
    for (uint8_t op = 0; op < ALARM_OP_COUNT; op++) {
        EXPECT_EQ(AlarmCondition_ParseOperator(names[op]), op) << names[op];
        EXPECT_STREQ(AlarmCondition_OperatorToString(op), names[op]);
    }
    for (const char* other : {"=>", "=", "", " ==", "<>", "GT"})
        EXPECT_EQ(AlarmCondition_ParseOperator(other), ALARM_OP_EQ) << other;
    EXPECT_EQ(AlarmCondition_ParseOperator(nullptr), ALARM_OP_EQ);
    EXPECT_STREQ(AlarmCondition_OperatorToString(6), "==");
}

std::string GroupJSON(const AlarmConditionGroup* group) {
    json_t* json = AlarmConditionGroup_ToJSON(group);
    std::string s = C(json);
    jansson_decref(json);
    return s;
}

TEST(AlarmCondition, GroupsBuildFromTheirElementsLeavingOutWhatDoesNotBuild) {
    json_t* json = J(R"J({"logic": "and", "conditions": [
        {"point": "p.a", "operator": ">", "value": "FLOAT(1.5)"},
        {"point": "p.b", "value": "UI8(1)"},
        {"point": "p.c", "operator": "<", "value": "FLOAT("},
        7,
        {"logic": "xor"},
        {"logic": 1, "conditions": []},
        {"logic": "Or", "conditions": [{"point": "p.d", "operator": "=>", "value": "BOOL(True)"}]}]})J");
    AlarmConditionGroup* group = nullptr;
    ASSERT_EQ(AlarmConditionGroup_Create(json, &group), 0);
    EXPECT_EQ(group->logic, ALARM_LOGIC_AND);
    EXPECT_EQ(GroupJSON(group),
              R"J({"conditions":[{"operator":">","point":"p.a","value":"FLOAT(1.50)"},)J"
              R"J({"conditions":[{"operator":"==","point":"p.d","value":"BOOL(True)"}],"logic":"OR"}],"logic":"AND"})J");
    AlarmConditionGroup_Dispose(group);
    jansson_decref(json);

    struct Row {
        const char* logic;
        uint8_t expected;
    } logics[] = {{"AND", ALARM_LOGIC_AND}, {"aNd", ALARM_LOGIC_AND}, {"OR", ALARM_LOGIC_OR},
                  {"xor", ALARM_LOGIC_OR},  {"", ALARM_LOGIC_OR},     {"ANDx", ALARM_LOGIC_OR}};
    for (const Row& row : logics) {
        json = J((std::string(R"({"logic": ")") + row.logic + R"(", "conditions": []})").c_str());
        ASSERT_EQ(AlarmConditionGroup_Create(json, &group), 0) << row.logic;
        EXPECT_EQ(group->logic, row.expected) << row.logic;
        AlarmConditionGroup_Dispose(group);
        jansson_decref(json);
    }
}

TEST(AlarmCondition, BuildFailuresHaveTheirCodes) {
    struct Row {
        const char* json;
        bool group;
        int expected;
    } rows[] = {
        {"[]", true, -1},
        {R"({"conditions": []})", true, -2},
        {R"({"logic": 1, "conditions": []})", true, -2},
        {R"({"logic": "AND"})", true, -3},
        {R"({"logic": "AND", "conditions": {}})", true, -3},
        {"5", false, -1},
        {R"J({"operator": ">", "value": "UI8(1)"})J", false, -1},
        {R"J({"point": "p.a", "value": "UI8(1)"})J", false, -1},
        {R"J({"point": "p.a", "operator": 0, "value": "UI8(1)"})J", false, -1},
        {R"({"point": "p.a", "operator": ">", "value": 1})", false, -1},
        {R"({"point": "p.a", "operator": ">", "value": "1"})", false, -4},
        {R"J({"point": "p.a", "operator": ">", "value": "NUMBER(1)"})J", false, -4},
        {R"J({"point": "p.a", "operator": ">", "value": "UI8(x)"})J", false, -4},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.json);
        json_t* json = jansson_loads(row.json, JSON_DECODE_ANY, nullptr);
        ASSERT_NE(json, nullptr);
        if (row.group) {
            AlarmConditionGroup* group = nullptr;
            EXPECT_EQ(AlarmConditionGroup_Create(json, &group), row.expected);
            EXPECT_EQ(group, nullptr);
        } else {
            AlarmConditionLeaf* leaf = nullptr;
            EXPECT_EQ(AlarmConditionLeaf_Create(json, &leaf), row.expected);
            EXPECT_EQ(leaf, nullptr);
        }
        jansson_decref(json);
    }
    json_t* json = J("{}");
    EXPECT_EQ(AlarmConditionGroup_Create(json, nullptr), -1);
    EXPECT_EQ(AlarmConditionGroup_Create(nullptr, nullptr), -1);
    jansson_decref(json);
}

TEST(AlarmCondition, OutOfMemoryAtAnyAllocationFailsCleanly) {
    json_t* json = J(R"J({"logic": "AND", "conditions": [{"point": "p.a", "operator": ">", "value": "UI8(1)"},
        {"logic": "OR", "conditions": [{"point": "p.b", "operator": "<", "value": "UI8(2)"}]}]})J");
    // Every allocation fault either fails the build (-4) or drops the element
    // it hit; the first run with nothing dropped is the one no fault reached.
    for (uint32_t n = 1;; n++) {
        ASSERT_LT(n, 200u);
        AlarmConditionGroup* group = nullptr;
        WAllocator_FailAfter(n);
        int result = AlarmConditionGroup_Create(json, &group);
        WAllocator_FailAfter(0);
        if (result != 0) {
            EXPECT_EQ(result, -4);
            EXPECT_EQ(group, nullptr);
            continue;
        }
        const std::string built = GroupJSON(group);
        AlarmConditionGroup_Dispose(group);
        if (built.find("p.a") != std::string::npos && built.find("p.b") != std::string::npos) break;
    }
    jansson_decref(json);
}

class AlarmConditionEval : public AlarmTest {};

bool Evaluate(const std::string& text) {
    json_t* json = J(text.c_str());
    AlarmConditionGroup* group = nullptr;
    EXPECT_EQ(AlarmConditionGroup_Create(json, &group), 0) << text;
    bool result = AlarmConditionGroup_Evaluate(group);
    AlarmConditionGroup_Dispose(group);
    jansson_decref(json);
    return result;
}
std::string Leaf(const char* point, const char* op, const char* value) {
    return std::string(R"({"point": ")") + point + R"(", "operator": ")" + op + R"(", "value": ")" + value + "\"}";
}
std::string Group(const char* logic, const std::string& entries) {
    return std::string(R"({"logic": ")") + logic + R"(", "conditions": [)" + entries + "]}";
}

TEST_F(AlarmConditionEval, TreesReadThePointsCurrentValues) {
    Set("temp", "FLOAT(20.00005)");
    Set("run", "BOOL(true)");
    Set("mode", "STRING(auto)");
    const std::string hot = Leaf(Addr("temp").c_str(), "==", "FLOAT(20.0)");
    const std::string cold = Leaf(Addr("temp").c_str(), "<", "FLOAT(5)");
    const std::string running = Leaf(Addr("run").c_str(), ">=", "UI8(1)");
    const std::string manual = Leaf(Addr("mode").c_str(), "==", "STRING(manual)");
    const std::string missingPoint = Leaf(Addr("nothing").c_str(), "!=", "UI8(1)");
    const std::string missingDevice = Leaf("dddddddd-1111-4222-8333-444444444444.temp", "!=", "UI8(1)");
    const std::string badAddress = Leaf("no-address", "!=", "UI8(1)");
    struct Row {
        std::string tree;
        bool expected;
    } rows[] = {
        {Group("AND", hot + "," + running), true},
        {Group("AND", hot + "," + cold), false},
        {Group("OR", cold + "," + manual), false},
        {Group("OR", cold + "," + running), true},
        {Group("AND", hot + "," + Group("OR", manual + "," + running)), true},
        {Group("AND", ""), false},
        {Group("OR", ""), false},
        {Group("AND", Group("OR", "")), false},
        // an address that does not resolve is false, whatever the operator
        {Group("OR", missingPoint), false},
        {Group("OR", missingDevice), false},
        {Group("OR", badAddress), false},
        {Group("AND", hot + "," + missingPoint), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.tree);
        EXPECT_EQ(Evaluate(row.tree), row.expected);
    }
    EXPECT_FALSE(AlarmConditionGroup_Evaluate(nullptr));
    EXPECT_FALSE(AlarmConditionLeaf_Evaluate(nullptr));

    // Without a manager nothing resolves.
    json_t* json = J(hot.c_str());
    AlarmConditionLeaf* leaf = nullptr;
    ASSERT_EQ(AlarmConditionLeaf_Create(json, &leaf), 0);
    EXPECT_TRUE(AlarmConditionLeaf_Evaluate(leaf));
    VirtualManager_Dispose();
    EXPECT_FALSE(AlarmConditionLeaf_Evaluate(leaf));
    AlarmConditionLeaf_Dispose(leaf);
    jansson_decref(json);
}

TEST_F(AlarmConditionEval, GroupsStopAtTheFirstEntryThatDecides) {
    Set("temp", "FLOAT(30)");
    // A leaf on a missing point is looked up (and logged) only when it is reached.
    const std::string missing = Leaf(Addr("absent").c_str(), "==", "UI8(0)");
    const std::string yes = Leaf(Addr("temp").c_str(), ">", "FLOAT(25)");
    const std::string no = Leaf(Addr("temp").c_str(), "<", "FLOAT(25)");
    struct Row {
        std::string tree;
        bool expected;
        bool reached;
    } rows[] = {
        {Group("AND", no + "," + missing), false, false},
        {Group("OR", yes + "," + missing), true, false},
        {Group("AND", yes + "," + missing), false, true},
        {Group("OR", no + "," + missing), false, true},
        {Group("OR", Group("AND", yes + "," + yes) + "," + missing), true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.tree);
        Test_LogCapture log;
        EXPECT_EQ(Evaluate(row.tree), row.expected);
        EXPECT_EQ(log.contains("absent"), row.reached);
    }
}

TEST_F(AlarmConditionEval, ALeafTakesNothingThatWaitsForThePointsOwner) {
    VirtualPoint* level = Point(device, "level");
    ComValue sink;
    VirtualPoint_GetValue(level, &sink); // the owner's first read
    ComValue written = V("DOUBLE(7)");
    ASSERT_EQ(VirtualPoint_ReceivedValue(level, &written), 0);
    EXPECT_FALSE(Evaluate(Group("OR", Leaf(Addr("level").c_str(), "==", "DOUBLE(7)"))));
    EXPECT_TRUE(Evaluate(Group("OR", Leaf(Addr("level").c_str(), "==", "DOUBLE(0)"))));
    // The owner still finds the value waiting.
    ComValue taken;
    EXPECT_EQ(VirtualPoint_GetValue(level, &taken), 0);
    EXPECT_EQ(ComValue_ToDouble(&taken), 7.0);
    EXPECT_TRUE(Evaluate(Group("OR", Leaf(Addr("level").c_str(), "==", "DOUBLE(7)"))));
}

// A leaf keeps the point it resolved to only while nothing that an address
// resolves to has changed: through deleting, re-creating and renaming the
// point, a second point of the same name, and deleting and re-creating the
// device, each evaluation agrees with a leaf built fresh at that moment.
TEST_F(AlarmConditionEval, ALeafSeesThePointAFreshResolutionWould) {
    json_t* json = J(Leaf(Addr("temp").c_str(), ">", "FLOAT(10)").c_str());
    AlarmConditionLeaf* leaf = nullptr;
    ASSERT_EQ(AlarmConditionLeaf_Create(json, &leaf), 0);
    auto check = [&](bool expected, const char* step) {
        SCOPED_TRACE(step);
        AlarmConditionLeaf* fresh = nullptr;
        ASSERT_EQ(AlarmConditionLeaf_Create(json, &fresh), 0);
        const bool now = AlarmConditionLeaf_Evaluate(fresh);
        AlarmConditionLeaf_Dispose(fresh);
        EXPECT_EQ(AlarmConditionLeaf_Evaluate(leaf), now);
        EXPECT_EQ(now, expected);
    };
    auto make = [&](const char* name, const char* value) {
        VirtualPoint* point = nullptr;
        json_t* description =
            jansson_pack("{s:s, s:i, s:i, s:s}", "name", name, "direction", 1, "type", 10, "value", value);
        EXPECT_EQ(VirtualDevice_CreatePoint(device, description, &point), 0) << name;
        return point;
    };
    auto set = [](VirtualPoint* point, const char* value) {
        ComValue v = V(value);
        ASSERT_GE(VirtualPoint_SetValue(point, &v), 0);
    };
    Set("temp", "FLOAT(20)");
    check(true, "resolved");
    Set("temp", "FLOAT(5)");
    check(false, "the cached point's value is read live");

    VirtualPoint* temp = Point(device, "temp");
    ASSERT_EQ(VirtualDevice_DestroyPoint(device, &temp), 0);
    check(false, "deleted");
    VirtualPoint* again = make("temp", "FLOAT(0)");
    set(again, "FLOAT(30)");
    check(true, "re-created");

    ASSERT_EQ(VirtualDevice_DestroyPoint(device, &again), 0); // renamed: temp -> heat
    set(make("heat", "FLOAT(0)"), "FLOAT(30)");
    check(false, "renamed away");
    VirtualPoint* first = make("temp", "FLOAT(0)"); // heat -> temp is a new point again
    set(first, "FLOAT(12)");
    check(true, "renamed back");

    VirtualPoint* second = make("temp", "FLOAT(0)"); // the first in list order is the one found
    set(second, "FLOAT(1)");
    check(true, "a second point of the name");
    ASSERT_EQ(VirtualDevice_DestroyPoint(device, &first), 0);
    check(false, "the first one deleted");
    set(second, "FLOAT(11)");
    check(true, "the second one found");

    owner.Forget(device);
    ASSERT_EQ(VirtualManager_DestroyDevice(&device, 1), 0);
    check(false, "device deleted");
    device = Create("FAKE", DEV_A, "plant", kPoints);
    ASSERT_NE(device, nullptr);
    Set("temp", "FLOAT(40)");
    check(true, "device re-created");

    VirtualManager_Dispose();
    check(false, "no manager");
    AlarmConditionLeaf_Dispose(leaf);
    jansson_decref(json);
}

} // namespace
