// The write-back writer: the newest content wins, the system's readers and
// in-place writers of a path wait for its pending write, failures come back
// on the caller's thread, a fork's child gets a writer of its own, and a kill
// at any moment leaves each file old or new (block storage, alarm and device
// files alike). The kill loop runs 300 rounds by default; ORMU_DURABILITY_ROUNDS
// asks for more (or fewer), ORMU_DURABILITY_SEED for another sequence.
#include "FileTestHelpers.h"
#include "KillLoop.h"
#include "TestSupport.h"

#include "Libs/File.h"
#include "Libs/WriteBack.h"
#include "Libs/jansson.h"
#include "core/WAllocator.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <string>

namespace {

class WriteBackTest : public FileTest_InScratchDir {
  protected:
    WriteBackTest() : FileTest_InScratchDir("WriteBack") {}
    static int Submit(const char* path, const std::string& text, unsigned mode = 0666) {
        return WriteBack_Submit(path, text.data(), text.size(), mode);
    }
    // What the system's own reader finds, without draining first.
    static std::string Load(const char* path) {
        char* text = File_LoadString(path);
        std::string s = text ? text : "(none)";
        WAllocator_Free(text);
        return s;
    }
};

TEST_F(WriteBackTest, TheNewestContentWinsAndPermissionsStay) {
    FileTest_Write("secret", "old");
    ASSERT_EQ(chmod("secret", 0600), 0);
    const std::string big(1 << 20, 'b');
    for (int i = 0; i < 20; i++)
        ASSERT_EQ(Submit("secret", i % 2 ? big : "small " + std::to_string(i)), 0);
    ASSERT_EQ(Submit("secret", "last"), 0);
    for (int i = 0; i < 50; i++)
        ASSERT_EQ(Submit(("f" + std::to_string(i)).c_str(), std::to_string(i)), 0);
    WriteBack_Drain();
    EXPECT_EQ(WriteBack_Pending(), 0u);
    EXPECT_EQ(FileTest_Read("secret"), "last");
    struct stat st;
    ASSERT_EQ(stat("secret", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "a rewrite never loosens a file's permissions";
    for (int i = 0; i < 50; i++)
        EXPECT_EQ(FileTest_Read("f" + std::to_string(i)), std::to_string(i));
    EXPECT_FALSE(FileTest_Exists(std::string("secret") + FILE_ATOMIC_SUFFIX));
    EXPECT_EQ(WriteBack_Poll(), 0);
}

// Each of the system's own ways to a path waits for the write queued for it.
TEST_F(WriteBackTest, ReadersAndInPlaceWritersWaitForThePathsPendingWrite) {
    const std::string big(4 << 20, 'n');
    const std::string json = "{\"v\": \"" + big + "\"}";
    struct Row {
        const char* name;
        std::string submitted;
        std::string (*after)(); // what the path then holds, read by the system's reader
        std::string expected;
    } rows[] = {
        {"File_LoadString", big, [] { return Load("p"); }, big},
        {"jansson_load_file", json,
         [] {
             json_t* value = jansson_load_file("p", 0, nullptr);
             std::string s = value ? jansson_readString(value, "v") : "(none)";
             jansson_decref(value);
             return s;
         },
         big},
        {"File_WriteAtomic", json,
         [] {
             EXPECT_EQ(File_WriteAtomic("p", "mine", 4), 0);
             return Load("p");
         },
         "mine"},
        {"File_Remove", json,
         [] {
             EXPECT_EQ(File_Remove("p"), 0);
             WriteBack_Drain();
             return Load("p");
         },
         "(none)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FileTest_Write("p", "{\"v\": \"old\"}");
        ASSERT_EQ(Submit("p", row.submitted), 0);
        EXPECT_EQ(row.after(), row.expected);
    }
}

TEST_F(WriteBackTest, FailuresAreLoggedByThePollAndTheOldFileStays) {
    FileTest_Write("kept", "old");
    EXPECT_EQ(Submit("missing/folder/file", "x"), -1) << "refused at once: the caller keeps its change";
    g_File_Platform.rename = [](const char*, const char*) { return -1; };
    ASSERT_EQ(Submit("kept", "new"), 0);
    WriteBack_Drain();
    g_File_Platform = {};
    Test_LogCapture log;
    EXPECT_EQ(WriteBack_Poll(), 1);
    EXPECT_TRUE(log.contains("kept\": rename:")) << log.text;
    EXPECT_EQ(FileTest_Read("kept"), "old");
    EXPECT_FALSE(FileTest_Exists(std::string("kept") + FILE_ATOMIC_SUFFIX));
    EXPECT_EQ(WriteBack_Poll(), 0) << "each failure is told once";
    EXPECT_EQ(WriteBack_Submit(nullptr, "x", 1), -1);
    EXPECT_EQ(WriteBack_Submit(std::string(2000, 'a').c_str(), "x", 1), -1);
}

// A tracked submit's outcome is its caller's: in place, or failed with the old
// file kept and nothing for the poll; told once, whether its job was replaced
// by a newer one for the path or not.
TEST_F(WriteBackTest, TrackedSubmitsTellTheirOwnOutcomeOnce) {
    FileTest_Write("kept", "old");
    uint64_t first = 0, second = 0;
    const std::string big(4 << 20, 't');
    ASSERT_EQ(WriteBack_SubmitTracked("kept", big.data(), big.size(), &first), 0);
    ASSERT_EQ(WriteBack_SubmitTracked("kept", "new", 3, &second), 0);
    EXPECT_NE(first, second);
    EXPECT_EQ(WriteBack_Outcome(second, true), 0);
    EXPECT_EQ(FileTest_Read("kept"), "new");
    EXPECT_EQ(WriteBack_Outcome(first, true), 0) << "answered by the content that took its place, or its own";
    EXPECT_EQ(WriteBack_Outcome(second), -1) << "told once";

    g_File_Platform.rename = [](const char*, const char*) { return -1; };
    uint64_t failed = 0;
    ASSERT_EQ(WriteBack_SubmitTracked("kept", "lost", 4, &failed), 0);
    Test_LogCapture log;
    EXPECT_EQ(WriteBack_Outcome(failed, true), -1);
    g_File_Platform = {};
    EXPECT_EQ(FileTest_Read("kept"), "new");
    EXPECT_EQ(WriteBack_Poll(), 0) << "the caller logs its own failure";
    EXPECT_EQ(log.text, "");
    EXPECT_EQ(WriteBack_SubmitTracked("kept", "x", 1, nullptr), -1);
    EXPECT_EQ(WriteBack_SubmitTracked("missing/folder/file", "x", 1, &failed), -1);
    EXPECT_EQ(WriteBack_Outcome(123456789), -1);
}

TEST_F(WriteBackTest, AForkedChildWritesWithAWriterOfItsOwn) {
    ASSERT_EQ(Submit("parent", "p"), 0); // the parent's writer runs
    // Idle at the fork: the sanitizers' allocator is not fork-safe while
    // another thread is inside it (glibc's is).
    WriteBack_Drain();
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int ok = Submit("child", "c") == 0;
        WriteBack_Drain();
        _exit(ok && WriteBack_Pending() == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(FileTest_Read("child"), "c");
    EXPECT_EQ(FileTest_Read("parent"), "p");
}

// One file of each kind the passes hand to the writer.
constexpr const char* kFiles[] = {"storage/1a2b3c4d-0000-4000-8000-00000000b001.json", "alarms/pump.alarm",
                                  "virtual/0f8fad5b-d9cb-469f-a165-70867728950e.FAKE"};

// The child: every file rewritten through the writer, alternating between
// the two contents, a byte on the pipe after each round is queued.
[[noreturn]] void Rewrite(const std::string contents[2], int report) {
    for (int i = 1;; i++) {
        for (const char* path : kFiles)
            if (WriteBack_Submit(path, contents[i % 2].data(), contents[i % 2].size()) != 0) _exit(3);
        if (i % 3 == 0) WriteBack_Drain(); // sometimes a queue of one round, sometimes of several
        if (write(report, "w", 1) != 1) _exit(1);
    }
}

// The kill loop runs under the "durability" label, as the other kill loops.
class DurabilityTest : public FileTest_InScratchDir {
  protected:
    DurabilityTest() : FileTest_InScratchDir("WriteBackDurability") {}
};

TEST_F(DurabilityTest, WriteBackFilesAreOldOrNewAfterAKillAtAnyMoment) {
    const unsigned long rounds = KillLoop_Setting("ORMU_DURABILITY_ROUNDS", 300);
    std::mt19937 random((std::mt19937::result_type)KillLoop_Setting("ORMU_DURABILITY_SEED", 49));
    const std::string contents[2] = {"{\"value\": 1}", "{\"value\": \"" + std::string(64 << 10, 'n') + "\"}"};
    for (const char* folder : {"storage", "alarms", "virtual"})
        ASSERT_EQ(mkdir(folder, 0700), 0);
    for (const char* path : kFiles)
        FileTest_Write(path, contents[0]);

    unsigned long changed = 0;
    for (unsigned long round = 0; round < rounds && !HasFailure(); round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        const int queued = 1 + (int)(random() % 4);
        const useconds_t pause = (useconds_t)(random() % 3000);
        int report = -1;
        pid_t pid = KillLoop_Start(&report, [&](int fd) { Rewrite(contents, fd); });
        ASSERT_GE(pid, 0);
        char byte;
        for (int i = 0; i < queued; i++)
            ASSERT_EQ(read(report, &byte, 1), 1) << "the writing child stopped";
        usleep(pause); // somewhere inside a batch, or between two
        ASSERT_TRUE(KillLoop_Kill(pid, report)) << "the child ended by itself";
        for (const char* path : kFiles) {
            std::string text = FileTest_Read(path);
            EXPECT_TRUE(text == contents[0] || text == contents[1]) << path << ": " << text.size() << " bytes";
            if (text == contents[1]) changed++;
        }
    }
    RecordProperty("new", (int)changed);
    EXPECT_GT(changed, 0u) << "no kill ever came after a write";
}

} // namespace
