// Alarm definitions: the state machine on an injected clock (one row per
// transition), the remaining delay, the JSON form byte for byte against
// golden files, strict member types, reading a saved alarm back, and updates.
#include "AlarmTestRig.h"

#include <sys/stat.h>

using namespace alarmrig;

namespace {

constexpr uint64_t T = 7000000; // monotonic ms of the first evaluation

struct Step {
    uint64_t at;        // ms after T
    const char* action; // "true"/"false": the state, then an evaluation; or a call
    const char* expect; // Name() and " dirty" when the step marked it
};
struct Scenario {
    const char* name;
    uint32_t delay;
    std::vector<Step> steps;
};

void Play(const Scenario& s) {
    SCOPED_TRACE(s.name);
    std::string text = R"({"id": "t", "dynamic": true, "delay": )" + std::to_string(s.delay) + "}";
    AlarmDefinition* d = Make(text.c_str());
    ASSERT_NE(d, nullptr);
    for (const Step& step : s.steps) {
        SCOPED_TRACE("+" + std::to_string(step.at) + " " + step.action);
        const std::string action = step.action;
        if (action == "true" || action == "false") {
            AlarmDefinition_SetState(d, action == "true");
            AlarmDefinition_Evaluate(d, T + step.at);
            EXPECT_EQ(AlarmDefinition_GetNextEvalTime(d), T + step.at + 1000);
        } else if (action == "sign") {
            EXPECT_EQ(AlarmDefinition_Sign(d), 0);
        } else if (action == "sign=-2") {
            EXPECT_EQ(AlarmDefinition_Sign(d), -2);
        } else if (action == "unsign") {
            EXPECT_EQ(AlarmDefinition_Unsign(d), 0);
        } else if (action == "block") {
            EXPECT_EQ(AlarmDefinition_Block(d), 0);
        } else if (action == "unblock") {
            EXPECT_EQ(AlarmDefinition_Unblock(d), 0);
        } else {
            FAIL() << "unknown action";
        }
        EXPECT_EQ(Name(d) + (AlarmDefinition_IsDirty(d) ? " dirty" : ""), step.expect);
        AlarmDefinition_ClearDirty(d);
    }
    AlarmDefinition_Dispose(d);
}

TEST(AlarmDefinition, StateMachineTransitions) {
    const Scenario scenarios[] = {
        {"delay 5000, eval 1000: active at the first evaluation at or after t0 + 5000",
         5000,
         {{0, "true", "Delaying/0"},
          {1000, "true", "Delaying/0"},
          {4000, "true", "Delaying/0"},
          {4999, "true", "Delaying/0"},
          {5000, "true", "Active/1 dirty"},
          {6000, "true", "Active/1"}}},
        {"delay 0 still takes one more evaluation",
         0,
         {{0, "true", "Delaying/0"}, {1000, "true", "Active/1 dirty"}}},
        {"signing an idle or delaying alarm is refused and changes nothing",
         5000,
         {{0, "sign=-2", "Idle/0"}, {0, "true", "Delaying/0"}, {500, "sign=-2", "Delaying/0"},
          {5000, "true", "Active/1 dirty"}}},
        {"a state true while blocked does not start the delay",
         0,
         {{0, "block", "Idle/0 dirty"}, {0, "true", "Idle/0"}, {1000, "true", "Idle/0"},
          {1500, "unblock", "Idle/0 dirty"}, {2000, "true", "Delaying/0"}, {3000, "true", "Active/1 dirty"}}},
        {"blocking stops a running delay at the next evaluation; unblocking starts it anew",
         5000,
         {{0, "true", "Delaying/0"},
          {1000, "block", "Delaying/0 dirty"},
          {2000, "true", "Idle/0"},
          {9000, "true", "Idle/0"},
          {9500, "unblock", "Idle/0 dirty"},
          {10000, "true", "Delaying/0"},
          {14999, "true", "Delaying/0"},
          {15000, "true", "Active/1 dirty"}}},
        {"an active alarm stays active when blocked or when the condition goes, until signed",
         0,
         {{0, "true", "Delaying/0"},
          {1000, "true", "Active/1 dirty"},
          {2000, "false", "Active/1"},
          {2500, "block", "Active/1 dirty"},
          {3000, "false", "Active/1"},
          {4000, "true", "Active/1"},
          {4500, "sign", "Acknowledged/0 dirty"},
          {5000, "true", "Acknowledged/0"},
          {6000, "false", "Idle/0 dirty"},
          {7000, "true", "Idle/0"}}}, // still blocked
        {"signing an alarm whose condition has gone clears it at the next evaluation",
         0,
         {{0, "true", "Delaying/0"},
          {1000, "true", "Active/1 dirty"},
          {2000, "false", "Active/1"},
          {2100, "sign", "Acknowledged/0 dirty"},
          {3000, "false", "Idle/0 dirty"},
          {4000, "true", "Delaying/0"},
          {5000, "true", "Active/1 dirty"}}},
        {"unsigning withdraws the acknowledgement",
         0,
         {{0, "true", "Delaying/0"},
          {1000, "true", "Active/1 dirty"},
          {1100, "sign", "Acknowledged/0 dirty"},
          {1200, "unsign", "Active/0 dirty"},
          {2000, "false", "Active/0"},
          {2100, "unsign", "Active/0 dirty"},
          {2200, "sign", "Acknowledged/0 dirty"},
          {3000, "false", "Idle/0 dirty"},
          {3100, "unsign", "Idle/0 dirty"}}},
        {"a condition dropping and returning restarts the delay",
         5000,
         {{0, "true", "Delaying/0"},
          {2000, "false", "Idle/0"},
          {3000, "true", "Delaying/0"},
          {7000, "true", "Delaying/0"},
          {7999, "true", "Delaying/0"},
          {8000, "true", "Active/1 dirty"}}},
    };
    for (const Scenario& s : scenarios)
        Play(s);
}

TEST(AlarmDefinition, RemainingDelayCountsDownWhileTheDelayRuns) {
    AlarmDefinition* d = Make(R"({"id": "t", "dynamic": true, "delay": 5000, "eval_interval": 0})");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(AlarmDefinition_GetRemainingDelay(d, T), 0u); // idle
    AlarmDefinition_SetState(d, true);
    AlarmDefinition_Evaluate(d, T);
    EXPECT_EQ(AlarmDefinition_GetNextEvalTime(d), T); // eval_interval 0: due at once again
    EXPECT_EQ(AlarmDefinition_GetRemainingDelay(d, T), 5000u);
    EXPECT_EQ(AlarmDefinition_GetRemainingDelay(d, T + 1500), 3500u);
    EXPECT_EQ(AlarmDefinition_GetRemainingDelay(d, T + 5000), 0u);
    EXPECT_EQ(AlarmDefinition_GetRemainingDelay(d, T + 9000), 0u);
    AlarmDefinition_SetDelay(d, 8000);
    EXPECT_EQ(AlarmDefinition_GetRemainingDelay(d, T + 5000), 3000u);
    AlarmDefinition_Evaluate(d, T + 8000);
    EXPECT_EQ(Name(d), "Active/1");
    EXPECT_EQ(AlarmDefinition_GetRemainingDelay(d, T + 8000), 0u);
    AlarmDefinition_Dispose(d);
    EXPECT_EQ(AlarmDefinition_GetRemainingDelay(nullptr, T), 0u);
}

TEST(AlarmDefinition, AbsentDefinitionsAreRefusedOrReadAsNothing) {
    EXPECT_EQ(AlarmDefinition_Sign(nullptr), -1);
    EXPECT_EQ(AlarmDefinition_Unsign(nullptr), -1);
    EXPECT_EQ(AlarmDefinition_Block(nullptr), -1);
    EXPECT_EQ(AlarmDefinition_Unblock(nullptr), -1);
    json_t* json = J("{}");
    EXPECT_EQ(AlarmDefinition_UpdateFromJSON(nullptr, json), -1);
    AlarmDefinition* out = nullptr;
    EXPECT_EQ(AlarmDefinition_Create(nullptr, &out), -1);
    EXPECT_EQ(AlarmDefinition_Create(json, nullptr), -1);
    jansson_decref(json);
    EXPECT_EQ(AlarmDefinition_GetID(nullptr), nullptr);
    EXPECT_FALSE(AlarmDefinition_IsDynamic(nullptr));
    EXPECT_FALSE(AlarmDefinition_IsAlarming(nullptr));
    EXPECT_FALSE(AlarmDefinition_IsSigned(nullptr));
    EXPECT_FALSE(AlarmDefinition_IsBlocked(nullptr));
    EXPECT_FALSE(AlarmDefinition_IsDirty(nullptr));
    EXPECT_EQ(AlarmDefinition_GetCounter(nullptr), 0u);
    EXPECT_EQ(AlarmDefinition_GetNextEvalTime(nullptr), 0u);
    EXPECT_EQ(AlarmDefinition_ToJSON(nullptr), nullptr);
    EXPECT_EQ(AlarmDefinition_ToListJSON(nullptr), nullptr);
    AlarmDefinition_Evaluate(nullptr, T); // nothing
    AlarmDefinition_Dispose(nullptr);
}

class AlarmFile : public FileTest_InScratchDir {
  protected:
    AlarmFile() : FileTest_InScratchDir("AlarmFile") {}
    void SetUp() override {
        FileTest_InScratchDir::SetUp();
        ASSERT_EQ(mkdir(ALARMS_FOLDER, 0700), 0);
    }
    static std::string Golden(const char* name) {
        return FileTest_Read(std::string(ORMU_SOURCE_DIR) + "/tests/points/golden/" + name);
    }
};

TEST_F(AlarmFile, TheFileIsTheJSONFormByteForByte) {
    // Members given in another order; the file keeps its own.
    AlarmDefinition* pump = Make(R"J({"conditions": {"logic": "and", "conditions": [
            {"value": "FLOAT(20.5)", "operator": ">", "point": "aaaaaaaa-1111-4222-8333-444444444444.temp"},
            {"logic": "or", "conditions": [
                {"point": "aaaaaaaa-1111-4222-8333-444444444444.run", "operator": "=>", "value": "BOOL(True)"},
                {"point": "aaaaaaaa-1111-4222-8333-444444444444.mode", "operator": "!=", "value": "STRING(manual mode)"}]}]},
        "counter": 2, "title": "Pump \"P1\" stopped", "id": "pump", "priority": 3, "aid": 12,
        "description": "Flow below 20.5 °C", "delay": 5000, "eval_interval": 2000, "blocked": true})J");
    ASSERT_NE(pump, nullptr);
    ASSERT_EQ(Alarms_SaveDefinition(pump), 0);
    EXPECT_EQ(FileTest_Read("alarms/pump.alarm"), Golden("pump.alarm"));

    // A dynamic alarm has no tree, and the file no "conditions".
    AlarmDefinition* block = Make(R"({"id": "0f8fad5b-d9cb-469f-a165-70867728950e", "dynamic": true,
        "title": "Boiler", "delay": 3000})");
    ASSERT_NE(block, nullptr);
    AlarmDefinition_SetState(block, true);
    AlarmDefinition_Evaluate(block, T);
    AlarmDefinition_Evaluate(block, T + 3000);
    ASSERT_EQ(AlarmDefinition_Sign(block), 0);
    ASSERT_EQ(Alarms_SaveDefinition(block), 0);
    EXPECT_EQ(FileTest_Read("alarms/0f8fad5b-d9cb-469f-a165-70867728950e.alarm"), Golden("dynamic.alarm"));

    // The summary form.
    json_t* summary = AlarmDefinition_ToListJSON(pump);
    char* text = jansson_dumps(summary, JSON_COMPACT);
    EXPECT_STREQ(text, R"({"id":"pump","priority":3,"aid":12,"title":"Pump \"P1\" stopped","alarming":false,)"
                       R"("signed":false,"blocked":true,"counter":2})");
    jansson_free_text(text);
    jansson_decref(summary);
    AlarmDefinition_Dispose(pump);
    AlarmDefinition_Dispose(block);
}

TEST_F(AlarmFile, ASavedAlarmReadsBackWithItsFlagsAndTheDelayStopped) {
    AlarmDefinition* d = Make(R"J({"id": "boiler", "dynamic": true, "delay": 1000, "conditions":
        {"logic": "OR", "conditions": [{"point": "x.y", "operator": ">", "value": "UI8(1)"}]}})J");
    ASSERT_NE(d, nullptr);
    AlarmDefinition_SetState(d, true);
    AlarmDefinition_Evaluate(d, T);
    AlarmDefinition_Evaluate(d, T + 1000);
    ASSERT_EQ(Name(d), "Active/1");
    ASSERT_EQ(AlarmDefinition_Sign(d), 0);
    ASSERT_EQ(AlarmDefinition_Block(d), 0);
    d->counter = 4;
    AlarmDefinition_Evaluate(d, T + 2000); // the state still true: stays acknowledged
    AlarmDefinition_Evaluate(d, T + 3000);
    ASSERT_EQ(Alarms_SaveDefinition(d), 0);

    json_t* json = jansson_load_file("alarms/boiler.alarm", 0, nullptr);
    ASSERT_NE(json, nullptr);
    AlarmDefinition* back = nullptr;
    ASSERT_EQ(AlarmDefinition_Create(json, &back), 0);
    jansson_decref(json);
    EXPECT_EQ(Name(back), "Acknowledged/4");
    EXPECT_TRUE(back->blocked);
    EXPECT_TRUE(back->state);
    EXPECT_FALSE(back->delayRunning);
    EXPECT_EQ(back->nextEval, 0u);
    EXPECT_FALSE(back->dirty);
    EXPECT_EQ(Form(back), Form(d));
    AlarmDefinition_Dispose(back);
    AlarmDefinition_Dispose(d);
}

TEST(AlarmDefinition, MembersCountOnlyWithTheirOwnJSONType) {
    const std::string defaults = R"({"id":"a","dynamic":false,"priority":0,"aid":0,"title":"","description":"",)"
                                 R"("delay":0,"eval_interval":1000,"state":false,"alarming":false,"signed":false,)"
                                 R"("blocked":false,"counter":0})";
    struct Row {
        const char* members;
        const char* changed; // the member as written back, or "" for the defaults
    } rows[] = {
        {R"("delay": "5000")", ""},
        {R"("delay": 5000.0)", ""},
        {R"("delay": 5000)", R"("delay":5000)"},
        {R"("dynamic": 1)", ""},
        {R"("dynamic": true)", R"("dynamic":true)"},
        {R"("state": "true")", ""},
        {R"("alarming": 1)", ""},
        {R"("signed": null)", ""},
        {R"("blocked": true)", R"("blocked":true)"},
        {R"("title": 5)", ""},
        {R"("description": ["x"])", ""},
        {R"("eval_interval": "0")", ""},
        {R"("eval_interval": 0)", R"("eval_interval":0)"},
        // integers are cut to the field's width
        {R"("priority": 300)", R"("priority":44)"},
        {R"("aid": -1)", R"("aid":255)"},
        {R"("counter": -1)", R"("counter":4294967295)"},
        {R"("delay": 4294967297)", R"("delay":1)"},
        {R"("conditions": [])", ""},
        {R"("conditions": {"logic": "AND"})", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.members);
        AlarmDefinition* d = Make((std::string(R"({"id": "a", )") + row.members + "}").c_str());
        ASSERT_NE(d, nullptr);
        std::string expected = defaults;
        if (*row.changed) {
            std::string key = std::string(row.changed).substr(0, std::string(row.changed).find(':') + 1);
            size_t at = expected.find(key);
            ASSERT_NE(at, std::string::npos);
            size_t end = expected.find_first_of(",}", at);
            expected.replace(at, end - at, row.changed);
        }
        EXPECT_EQ(Form(d), expected);
        AlarmDefinition_Dispose(d);
    }
}

TEST(AlarmDefinition, IdsThatNameFilesAndMissingIds) {
    struct Row {
        const char* id;
        bool safe;
    } rows[] = {
        {"pump", true},         {"Pump_2.a-b", true},       {"0f8fad5b-d9cb-469f-a165-70867728950e", true},
        {"", false},            {"..", false},              {"a..b", false},
        {"../x", false},        {"a/b", false},             {"a b", false},
        {"ä", false},           {"a\\b", false},            {".hidden", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        EXPECT_EQ(AlarmDefinition_IdIsSafe(row.id), row.safe);
        json_t* json = jansson_pack("{s:s}", "id", row.id);
        AlarmDefinition* d = nullptr;
        EXPECT_EQ(AlarmDefinition_Create(json, &d), row.safe ? 0 : -4);
        AlarmDefinition_Dispose(d);
        jansson_decref(json);
    }
    EXPECT_TRUE(AlarmDefinition_IdIsSafe(std::string(ALARM_ID_MAX, 'a')));
    EXPECT_FALSE(AlarmDefinition_IdIsSafe(std::string(ALARM_ID_MAX + 1, 'a')));

    // Without an id (or with one that is not a string): a new random UUID each time.
    AlarmDefinition* a = Make("{}");
    AlarmDefinition* b = Make(R"({"id": 5})");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(uuid_Validate(a->id), 1);
    EXPECT_EQ(uuid_Validate(b->id), 1);
    EXPECT_STRNE(a->id, b->id);
    AlarmDefinition_Dispose(a);
    AlarmDefinition_Dispose(b);
}

TEST(AlarmDefinition, UpdatesChangeStaticAlarmsMemberByMember) {
    AlarmDefinition* d = Make(R"J({"id": "a", "title": "T", "delay": 100, "conditions":
        {"logic": "OR", "conditions": [{"point": "x.y", "operator": ">", "value": "UI8(1)"}]}})J");
    ASSERT_NE(d, nullptr);
    json_t* update = J(R"({"id": "b", "dynamic": true, "title": "New", "description": 7, "delay": "9",
        "priority": 2, "counter": 5, "signed": true})");
    EXPECT_EQ(AlarmDefinition_UpdateFromJSON(d, update), 0);
    jansson_decref(update);
    EXPECT_TRUE(d->dirty);
    EXPECT_EQ(Form(d), R"({"id":"a","dynamic":false,"priority":2,"aid":0,"title":"New","description":"",)"
                       R"("delay":100,"eval_interval":1000,"state":false,"alarming":false,"signed":true,)"
                       R"("blocked":false,"counter":5,"conditions":{"logic":"OR","conditions":)"
                       R"J([{"point":"x.y","operator":">","value":"UI8(1)"}]}})J");

    // "conditions": another object replaces the tree; one that does not build leaves none;
    // a member that is no object leaves it as it is.
    update = J(R"({"conditions": {"logic": "and", "conditions": []}})");
    EXPECT_EQ(AlarmDefinition_UpdateFromJSON(d, update), 0);
    jansson_decref(update);
    EXPECT_NE(Form(d).find(R"("conditions":{"logic":"AND","conditions":[]})"), std::string::npos);
    update = J(R"({"conditions": 5})");
    EXPECT_EQ(AlarmDefinition_UpdateFromJSON(d, update), 0);
    jansson_decref(update);
    EXPECT_NE(d->conditions, nullptr);
    update = J(R"({"conditions": {"conditions": []}})");
    EXPECT_EQ(AlarmDefinition_UpdateFromJSON(d, update), 0);
    EXPECT_EQ(d->conditions, nullptr);
    EXPECT_EQ(Form(d).find("conditions"), std::string::npos);

    EXPECT_EQ(AlarmDefinition_UpdateFromJSON(d, nullptr), -1);
    d->dynamic = 1;
    d->dirty = 0;
    EXPECT_EQ(AlarmDefinition_UpdateFromJSON(d, update), -2);
    EXPECT_FALSE(d->dirty);
    jansson_decref(update);
    AlarmDefinition_Dispose(d);
}

} // namespace
