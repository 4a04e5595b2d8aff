// Durability of the alarm files: a child process runs the alarm service and
// saves three alarms in a loop, alternating each between two contents of
// different sizes, and is killed with SIGKILL at random moments. After every
// kill each file must read as the old or the new content, and the next start
// of the service removes what a cut-short rewrite left. 200 rounds by default;
// ORMU_DURABILITY_ROUNDS asks for more (or fewer), ORMU_DURABILITY_SEED for
// another sequence of moments.
#include "FileTestHelpers.h"
#include "TestSupport.h"

#include "Libs/jansson.h"
#include "core/StateMachineWorker.h"
#include "points/AlarmDefinition.h"
#include "points/Alarms.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <string>

namespace {

constexpr const char* kIds[] = {"pump", "boiler", "0f8fad5b-d9cb-469f-a165-70867728950e"};

unsigned long Setting(const char* name, unsigned long fallback) {
    const char* text = std::getenv(name);
    if (!text || !*text) return fallback;
    char* end = nullptr;
    unsigned long value = std::strtoul(text, &end, 10);
    return end && *end == 0 ? value : fallback;
}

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
    const unsigned long rounds = Setting("ORMU_DURABILITY_ROUNDS", 200);
    std::mt19937 random((std::mt19937::result_type)Setting("ORMU_DURABILITY_SEED", 24));
    const std::string titles[2] = {"old", std::string(4000, 'n')};
    ASSERT_EQ(mkdir(ALARMS_FOLDER, 0700), 0);
    for (const char* id : kIds)
        FileTest_Write(std::string("alarms/") + id + ".alarm",
                       std::string(R"({"title": "old", "eval_interval": 500})"));

    unsigned long leftovers = 0;
    for (unsigned long round = 0; round < rounds && !HasFailure(); round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const int saves = 1 + (int)(random() % 5);
        const useconds_t pause = (useconds_t)(random() % 600);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(fds[0]);
            Rewrite(titles, fds[1]);
        }
        close(fds[1]);
        char byte;
        for (int i = 0; i < saves; i++)
            ASSERT_EQ(read(fds[0], &byte, 1), 1) << "the saving child stopped";
        usleep(pause); // somewhere inside one of the next saves
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        close(fds[0]);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself";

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

} // namespace
