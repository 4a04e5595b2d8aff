// Durability of the alarm files: a child process runs the alarm service and
// saves three alarms in a loop, alternating each between two contents of
// different sizes, and is killed with SIGKILL at random moments. After every
// kill each file must read as the old or the new content, and the next start
// of the service removes what a cut-short rewrite left. 200 rounds by default;
// ORMU_DURABILITY_ROUNDS asks for more (or fewer), ORMU_DURABILITY_SEED for
// another sequence of moments.
//
// A change the cloud asked for and was answered with success is on disk: the
// child makes it right after a throttled save and is killed at once.
#include "FileTestHelpers.h"
#include "KillLoop.h"
#include "TestSupport.h"

#include "Libs/jansson.h"
#include "core/ComMessage.h"
#include "core/StateMachineWorker.h"
#include "points/AlarmDefinition.h"
#include "points/Alarms.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <random>
#include <string>

namespace {

constexpr const char* kIds[] = {"pump", "boiler", "0f8fad5b-d9cb-469f-a165-70867728950e"};

// The title in the file, or what is wrong with it.
std::string Title(const std::string& id) {
    std::string text = FileTest_Read("alarms/" + id + ".alarm");
    json_t* json = jansson_loadb(text.data(), text.size(), 0, nullptr);
    if (!json) return "(does not parse: " + std::to_string(text.size()) + " bytes)";
    const char* title = jansson_readString(json, "title");
    std::string s = title ? title : "(no title)";
    jansson_decref(json);
    return s;
}

// The child: the service's own saves, reported on the pipe, until it is killed.
[[noreturn]] void Rewrite(const std::string titles[2], int report) {
    if (StateMachineWorker_Initialize() != 0 || Alarms_Initialize() != 0) _exit(2);
    for (int i = 1;; i++) {
        json_t* update = jansson_pack("{s:s, s:i}", "title", titles[i % 2].c_str(), "counter", i);
        for (const char* id : kIds)
            if (AlarmDefinition_UpdateFromJSON(Alarms_FindDefinition(id), update) != 0) _exit(3);
        jansson_decref(update);
        Alarms_SaveDirtyDefinitions();
        if (write(report, "w", 1) != 1) _exit(1);
    }
}

class DurabilityTest : public FileTest_InScratchDir {
  protected:
    DurabilityTest() : FileTest_InScratchDir("AlarmsDurability") {}
};

TEST_F(DurabilityTest, AlarmFilesSurviveAKillDuringTheirSaveAsOldOrNew) {
    const unsigned long rounds = KillLoop_Setting("ORMU_DURABILITY_ROUNDS", 200);
    std::mt19937 random((std::mt19937::result_type)KillLoop_Setting("ORMU_DURABILITY_SEED", 24));
    const std::string titles[2] = {"old", std::string(4000, 'n')};
    ASSERT_EQ(mkdir(ALARMS_FOLDER, 0700), 0);
    for (const char* id : kIds)
        FileTest_Write(std::string("alarms/") + id + ".alarm",
                       std::string(R"({"title": "old", "eval_interval": 500})"));

    unsigned long leftovers = 0;
    for (unsigned long round = 0; round < rounds && !HasFailure(); round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        const int saves = 1 + (int)(random() % 5);
        const useconds_t pause = (useconds_t)(random() % 600);
        int report = -1;
        pid_t pid = KillLoop_Start(&report, [&](int fd) { Rewrite(titles, fd); });
        ASSERT_GE(pid, 0);
        char byte;
        for (int i = 0; i < saves; i++)
            ASSERT_EQ(read(report, &byte, 1), 1) << "the saving child stopped";
        usleep(pause); // somewhere inside one of the next saves
        ASSERT_TRUE(KillLoop_Kill(pid, report)) << "the child ended by itself";

        for (const char* id : kIds) {
            std::string title = Title(id);
            EXPECT_TRUE(title == titles[0] || title == titles[1]) << id << ": " << title.substr(0, 80);
            if (FileTest_Exists(std::string("alarms/") + id + ".alarm.~tmp")) leftovers++;
        }
    }
    RecordProperty("leftovers", (int)leftovers);

    // The next start takes whatever the last kill left behind.
    ASSERT_EQ(StateMachineWorker_Initialize(), 0);
    ASSERT_EQ(Alarms_Initialize(), 0);
    EXPECT_EQ(g_Alarms->definitions.count, 3);
    for (const char* id : kIds)
        EXPECT_FALSE(FileTest_Exists(std::string("alarms/") + id + ".alarm.~tmp")) << id;
    Alarms_Dispose();
    StateMachineWorker_Dispose();
}

// What the file of alarm "a" holds, as "title signed blocked", "(none)" when
// it is gone, or what is wrong with it.
std::string Acknowledged() {
    if (!FileTest_Exists("alarms/a.alarm")) return "(none)";
    std::string text = FileTest_Read("alarms/a.alarm");
    json_t* json = jansson_loadb(text.data(), text.size(), 0, nullptr);
    if (!json) return "(does not parse: " + std::to_string(text.size()) + " bytes)";
    std::string s = std::string(jansson_readString(json, "title")) + " " +
                    (jansson_is_true(jansson_object_get(json, "signed")) ? "signed" : "-") + " " +
                    (jansson_is_true(jansson_object_get(json, "blocked")) ? "blocked" : "-");
    jansson_decref(json);
    return s;
}

// The child: a throttled save of another alarm, then one cloud call on "a",
// its answer's code on the pipe, then the service's passes until it is killed.
[[noreturn]] void Acknowledge(const char* method, const std::string& params, int report) {
    if (StateMachineWorker_Initialize() != 0 || Alarms_Initialize() != 0) _exit(2);
    json_t* change = jansson_pack("{s:i}", "counter", 7);
    if (AlarmDefinition_UpdateFromJSON(Alarms_FindDefinition("other"), change) != 0) _exit(3);
    jansson_decref(change);
    uint64_t now = 1000;
    Alarms_Work(now); // saves "other": the next save waits 5 s
    ComMessage message;
    ComMessage_Initialize(&message, 8, 0);
    ComMessage_SetMethodString(&message, method);
    message.cryptography.AES_Decrypted = 1;
    message.cryptography.Authenticated = 1;
    json_t* json = jansson_loads(params.c_str(), 0, nullptr);
    json_t* reply = nullptr;
    char code = Alarms_JSONMessageReceived(g_Alarms, &message, json, &reply, nullptr) == 0 ? '0' : '-';
    if (write(report, &code, 1) != 1) _exit(1);
    for (;;) {
        Alarms_Work(++now);
        usleep(100);
    }
}

TEST_F(DurabilityTest, ACloudChangeAnsweredWithSuccessSurvivesAKillRightAfter) {
    const unsigned long rounds = std::max(100ul, KillLoop_Setting("ORMU_DURABILITY_ROUNDS", 120));
    std::mt19937 random((std::mt19937::result_type)KillLoop_Setting("ORMU_DURABILITY_SEED", 55));
    const std::string fresh = R"({"title": "fresh", "alarming": true, "state": true, "eval_interval": 3600000})";
    ASSERT_EQ(mkdir(ALARMS_FOLDER, 0700), 0);
    FileTest_Write("alarms/a.alarm", fresh);
    FileTest_Write("alarms/other.alarm", R"({"title": "other", "eval_interval": 3600000})");

    // The six changes in turn, each with what the file then holds.
    struct Step {
        const char* method;
        const char* expected; // title and flags after it; "%" stands for the round's title
    } steps[] = {
        {"write", "% - -"},           {"block", "% - blocked"},  {"sign", "% signed blocked"},
        {"unblock", "% signed -"},    {"unsign", "% - -"},       {"delete", "(none)"},
    };
    std::string title;
    for (unsigned long round = 0; round < rounds && !HasFailure(); round++) {
        const Step& step = steps[round % std::size(steps)];
        SCOPED_TRACE("round " + std::to_string(round) + ": " + step.method);
        if (round % std::size(steps) == 0) title = "t" + std::to_string(round);
        const std::string params = std::string(R"({"id": "a", "title": ")") + title + "\"}";
        int report = -1;
        pid_t pid = KillLoop_Start(&report, [&](int fd) { Acknowledge(step.method, params, fd); });
        ASSERT_GE(pid, 0);
        char code = 0;
        ASSERT_EQ(read(report, &code, 1), 1) << "the child stopped before its answer";
        usleep((useconds_t)(random() % 2000)); // the service's passes go on meanwhile
        ASSERT_TRUE(KillLoop_Kill(pid, report)) << "the child ended by itself";
        ASSERT_EQ(code, '0') << "the call was refused";

        std::string expected = step.expected;
        if (expected[0] == '%') expected.replace(0, 1, title);
        EXPECT_EQ(Acknowledged(), expected);
        if (std::string(step.method) == "delete") FileTest_Write("alarms/a.alarm", fresh);
    }
}

} // namespace
