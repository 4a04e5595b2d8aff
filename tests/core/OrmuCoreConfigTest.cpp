// Device settings file: creation with defaults, start-up repairs, merges,
// atomic rewrites under kill -9, and the time-zone rule check.
#include "TestSupport.h"

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <random>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Libs/JSON.h"
#include "Libs/jansson.h"
#include "core/ComID.h"
#include "core/ComValue.h"
#include "core/NLog.h"
#include "core/OrmuCore.h"
#include "core/OrmuCoreConfig.h"

namespace {

// The six bytes in hex form the last group of kDeviceId: 02 00 00 4f 52 4d gives 0200004f524d.
// Change both constants together.
const uint8_t kMac[6] = {0x02, 0x00, 0x00, 0x4f, 0x52, 0x4d};
const char kDeviceId[] = "50469327-0000-0000-0000-0200004f524d";
const char kNetwork[] = "UUID(0511f1e8-1169-4bcb-a59b-a6ef7c3eeb38)";

// A file that cannot be opened reads as an empty string, so a caller cannot tell it from an empty
// file. Binary mode keeps the bytes as they are, which the exact comparisons below need.
std::string ReadText(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Overwrites in place, with no temporary file. The stream is flushed and closed when it leaves
// scope, so the text can be read back as soon as this returns.
void WriteText(const char* path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

size_t Count(const std::string& haystack, const char* needle) {
    size_t n = 0;
    // The search resumes one character after the last match, so overlapping matches count too:
    // "aa" occurs twice in "aaa".
    for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1))
        ++n;
    return n;
}

// The file as JSON (null when it does not parse), with the caller's reference.
json_t* LoadConfigFile() {
    // The temporary string lives until the call has returned, so its c_str() stays valid while
    // parsing. An absent file gives empty text, which does not parse and so also yields null.
    return jansson_loads(ReadText("config.json").c_str(), 0, nullptr);
}

} // namespace

// Runs each test in its own temporary folder, made the current one because the settings file is
// opened by the relative name "config.json". The settings and the device identity live in the
// global g_OrmuCore, which is therefore reset before and after every test.
class OrmuCoreConfig : public ::testing::Test {
  protected:
    std::string dir;
    std::string oldCwd;

    void SetUp() override {
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        // Must be saved before chdir, as TearDown has no other way back.
        oldCwd = cwd;
        dir = Test_MakeTempDir("OrmuCoreConfig");
        ASSERT_FALSE(dir.empty());
        ASSERT_EQ(chdir(dir.c_str()), 0);
        ResetCore();
    }
    void TearDown() override {
        ResetCore();
        // The process leaves the folder before it is removed, so later tests do not start in a
        // deleted one. EXPECT instead of ASSERT lets the removal run even when this fails.
        EXPECT_EQ(chdir(oldCwd.c_str()), 0);
        Test_RemoveTree(dir);
    }
    static void ResetCore() {
        // The held reference is released first: the assignment below overwrites the pointer, and
        // the settings would leak.
        if (g_OrmuCore.config) jansson_decref(g_OrmuCore.config);
        g_OrmuCore = OrmuCore{};
        // The assignment above clears the identity too, so it has to be set again before a read,
        // which compares the id in the file with it.
        ComID_FromMAC(&g_OrmuCore.device, kMac);
    }
    // Writes a settings file whose id and network fit this device, with
    // `extra` members appended.
    static void WriteValidFile(const char* extra = "") {
        // The text in extra goes straight after the last member, so it must begin with a comma, as
        // in ", \"area\": 4". The id, network and rights are all acceptable, so a read finds
        // nothing to repair.
        WriteText("config.json", std::string("{\"version\": 1, \"id\": \"") + kDeviceId +
                                     "\", \"network\": \"" + kNetwork +
                                     "\", \"name\": \"Boiler room\", \"rights\": \"x#LR;\"" + extra + "}");
    }
};

TEST_F(OrmuCoreConfig, MissingFileIsCreatedWithDefaultsInOrderAndTabs) {
    Test_LogCapture log;
    ASSERT_EQ(OrmuCore_ReadConfig(nullptr), 0);

    ASSERT_EQ(g_OrmuCore.network.type, COMVALUE_UUID);
    // The network is random, so the expected text takes it from the held settings. The copy in a
    // std::string also outlives the reset and the second read further down.
    std::string network = ComValue_ToString(&g_OrmuCore.network);
    std::string expected = std::string("{\n") + "\t\"version\": 1,\n" + "\t\"id\": \"" + kDeviceId + "\",\n" +
                           "\t\"network\": \"" + network + "\",\n" + "\t\"name\": \"KTR01\",\n" +
                           "\t\"location\": null,\n" + "\t\"area\": 4,\n" +
                           "\t\"rights\": \"00000000-0000-0000-0000-000000000000#LRWCD;\"\n" + "}";
    // Compared byte for byte: member order, tab indents, the null location and the absence of a
    // line end after the last brace all count.
    EXPECT_EQ(ReadText("config.json"), expected);
    EXPECT_EQ(Count(log.text, "Writing config to file..."), 2u);
    EXPECT_FALSE(log.contains("Warning!"));

    // The new network is a random UUID, different on the next new device.
    ResetCore();
    // Resetting memory is not enough: with the file still there, the second read would take the
    // saved network from it.
    ASSERT_EQ(unlink("config.json"), 0);
    ASSERT_EQ(OrmuCore_ReadConfig(nullptr), 0);
    EXPECT_NE(std::string(ComValue_ToString(&g_OrmuCore.network)), network);
}

TEST_F(OrmuCoreConfig, ForeignIdIsReplacedWithWarning) {
    // Only the last group of the id differs from this device's. Network and rights are acceptable,
    // so the id is what the read has to repair here.
    WriteText("config.json",
              std::string("{\"id\": \"50469327-0000-0000-0000-001122334455\", \"network\": \"") + kNetwork +
                  "\", \"rights\": \"x#LR;\", \"name\": \"Hall\"}");
    Test_LogCapture log;
    ASSERT_EQ(OrmuCore_ReadConfig(nullptr), 0);
    EXPECT_TRUE(log.contains(
        "{WRN}{OrmuCore} Warning! Device ID in config.json does not match the current device ID!"));

    // Read back from disk, not from g_OrmuCore, to prove that the repair was saved.
    json_t* file = LoadConfigFile();
    ASSERT_NE(file, nullptr);
    EXPECT_STREQ(JSON_getString(file, "id", nullptr, nullptr), kDeviceId);
    EXPECT_STREQ(JSON_getString(file, "name", nullptr, nullptr), "Hall"); // the rest is kept
    jansson_decref(file);
}

TEST_F(OrmuCoreConfig, IndexComesFromFileAndIsPartOfTheId) {
    // A copy takes the index, so g_OrmuCore.device does not have 7 before the read. The 7 checked
    // afterwards can only have come from the file.
    ComID withIndex = g_OrmuCore.device;
    withIndex.index = 7;
    WriteText("config.json", std::string("{\"id\": \"") + ComID_ToString(&withIndex) +
                                 "\", \"index\": 7, \"network\": \"" + kNetwork +
                                 "\", \"rights\": \"x#LR;\"}");
    std::string before = ReadText("config.json");
    Test_LogCapture log;
    ASSERT_EQ(OrmuCore_ReadConfig(nullptr), 0);
    EXPECT_EQ(g_OrmuCore.device.index, 7);
    EXPECT_FALSE(log.contains("Warning!"));
    EXPECT_EQ(ReadText("config.json"), before); // nothing to repair: not rewritten
}

// The warning carries the reason as a number: -1 when the member is absent or not a string, -2 for
// text that is no network value, -30 for the UUID form with a malformed UUID inside. None of them
// makes the read itself fail.
TEST_F(OrmuCoreConfig, NetworkIsParsedOrWarnedAboutAndKept) {
    struct Row {
        const char* name;
        const char* member; // the network member as it stands in the file, or null
        int warnCode;       // 0: accepted
    } rows[] = {
        {"uuid", "\"network\": \"UUID(0511f1e8-1169-4bcb-a59b-a6ef7c3eeb38)\"", 0},
        {"word", "\"network\": \"hello\"", -2},
        {"bad uuid", "\"network\": \"UUID(0511f1e8)\"", -30},
        {"number", "\"network\": 5", -1},
        {"missing", nullptr, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row needs an empty core, or the settings and network of the row before would still
        // be held.
        ResetCore();
        // No row has an index, name or version; the id and rights are acceptable, so any warning
        // comes from the network member.
        WriteText("config.json", std::string("{\"id\": \"") + kDeviceId + "\", \"rights\": \"x#LR;\"" +
                                     (row.member ? std::string(", ") + row.member : "") + "}");
        Test_LogCapture log;
        ASSERT_EQ(OrmuCore_ReadConfig(nullptr), 0);
        EXPECT_TRUE(log.contains("{DBG}{OrmuCore} Network: \""));
        json_t* file = LoadConfigFile();
        ASSERT_NE(file, nullptr);
        if (row.warnCode == 0) {
            EXPECT_FALSE(log.contains("Warning!"));
            EXPECT_STREQ(ComValue_ToString(&g_OrmuCore.network), kNetwork);
        } else {
            char line[96];
            snprintf(line, sizeof line, "{WRN}{OrmuCore} Warning! Not a valid network id! (%i)",
                     row.warnCode);
            EXPECT_TRUE(log.contains(line)) << log.text;
            // A rejected value leaves the held network without a type; no random one is made up,
            // unlike for a new file.
            EXPECT_EQ(g_OrmuCore.network.type, COMVALUE_NONE);
            // The member stays as it was (the file was rewritten whole).
            EXPECT_EQ(Count(log.text, "Writing config to file..."), 1u);
            // A borrowed reference, released with the file below; it must not be released by
            // itself.
            json_t* member = jansson_object_get(file, "network");
            // Three outcomes are told apart: an absent member stays absent, the number 5 is still
            // an integer, and rejected text is unchanged. For the last, row.member holds the whole
            // `"network": "hello"`, so the value read back is searched for inside it.
            if (!row.member)
                EXPECT_EQ(member, nullptr);
            else if (row.warnCode == -1)
                EXPECT_TRUE(jansson_is_integer(member));
            else
                EXPECT_NE(std::string(row.member).find(jansson_string_value(member)), std::string::npos);
        }
        jansson_decref(file);
    }
}

TEST_F(OrmuCoreConfig, MissingOrEmptyRightsGetTheDefault) {
    // The first text leaves the member out and the second gives it as an empty string; both must
    // end with the same default in the file.
    for (const char* rights : {"", ", \"rights\": \"\""}) {
        SCOPED_TRACE(rights);
        ResetCore();
        WriteText("config.json", std::string("{\"id\": \"") + kDeviceId + "\", \"network\": \"" + kNetwork +
                                     "\"" + rights + "}");
        ASSERT_EQ(OrmuCore_ReadConfig(nullptr), 0);
        json_t* file = LoadConfigFile();
        EXPECT_STREQ(JSON_getString(file, "rights", nullptr, nullptr), ORMU_CONFIG_DEFAULT_RIGHTS);
        jansson_decref(file);
    }
}

TEST_F(OrmuCoreConfig, UnreadableFileIsKeptAsideAndReplacedByDefaults) {
    // The first text is cut off and does not parse. The second is valid JSON but an array, and
    // settings must be an object, so it is treated the same way.
    for (const char* text : {"{\"name\": \"Hall\", \"network\": ", "[1, 2]"}) {
        SCOPED_TRACE(text);
        ResetCore();
        WriteText("config.json", text);
        ASSERT_EQ(OrmuCore_ReadConfig(nullptr), 0);
        // The bytes are kept exactly. In the second round a config.json.bad from the first is
        // already there and has to be replaced.
        EXPECT_EQ(ReadText("config.json.bad"), text);
        json_t* file = LoadConfigFile();
        ASSERT_NE(file, nullptr);
        // The name "Hall" could still be seen in the cut-off text, but nothing is salvaged from
        // it: the default name is used.
        EXPECT_STREQ(JSON_getString(file, "name", nullptr, nullptr), "KTR01");
        // The seven default members: version, id, network, name, location, area and rights.
        EXPECT_EQ(jansson_object_size(file), 7u);
        jansson_decref(file);
    }
}

TEST_F(OrmuCoreConfig, ReadWithOutputWhileHeldDoesNotReadTheFile) {
    WriteValidFile();
    json_t* first = nullptr;
    // With an output pointer the call hands out a reference to the held object itself, not a copy.
    ASSERT_EQ(OrmuCore_ReadConfig(&first), 0);
    ASSERT_EQ(first, g_OrmuCore.config);
    // The name on disk now differs from the one in memory, so the name returned next shows which
    // of them was used.
    WriteText("config.json", "{\"name\": \"changed on disk\"}");

    json_t* second = nullptr;
    ASSERT_EQ(OrmuCore_ReadConfig(&second), 0);
    EXPECT_EQ(second, first);
    EXPECT_STREQ(JSON_getString(second, "name", nullptr, nullptr), "Boiler room");
    // Each successful read gave the caller a reference of its own, so two are released here. The
    // core's own reference is released by ResetCore.
    jansson_decref(first);
    jansson_decref(second);
}

TEST_F(OrmuCoreConfig, UpdateMergesObjectsAndReplacesOtherValues) {
    // The timezone object has two members so that a merge can be told from a replacement: only a
    // merge keeps "note". The location starts as an object and is later given an array.
    WriteValidFile(", \"timezone\": {\"TZ\": \"UTC0\", \"note\": 1}, \"location\": {\"lat\": 59.3}");
    ASSERT_EQ(OrmuCore_ReadConfig(nullptr), 0);
    // Kept for its address only. No reference is taken, so it must not be dereferenced after the
    // update.
    json_t* held = g_OrmuCore.config;

    json_t* update = jansson_loads("{\"timezone\": {\"TZ\": \"EST5EDT\"}, \"location\": [1, 2]}", 0, nullptr);
    ASSERT_EQ(OrmuCore_UpdateConfig(update), 0);
    // The update still belongs to the caller after the call and is released here.
    jansson_decref(update);

    // The copy became the held settings, and the file holds it too.
    EXPECT_NE(g_OrmuCore.config, held);
    json_t* file = LoadConfigFile();
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(jansson_equal(file, g_OrmuCore.config));
    EXPECT_STREQ(JSON_getString(file, "timezone/TZ", nullptr, nullptr), "EST5EDT");
    EXPECT_EQ(JSON_getInt(file, "timezone/note", 0, nullptr), 1);
    EXPECT_STREQ(JSON_getString(file, "name", nullptr, nullptr), "Boiler room");
    // An array is not merged into the old object: "lat" is gone and the two numbers stand in its
    // place.
    EXPECT_EQ(jansson_array_size(JSON_getArray(file, "location", nullptr, nullptr)), 2u);
    jansson_decref(file);
}

TEST_F(OrmuCoreConfig, UpdateWithNoneOrNonObject) {
    WriteValidFile();
    ASSERT_EQ(OrmuCore_ReadConfig(nullptr), 0);
    Test_LogCapture log;
    // Null is an error with a log line, while a JSON value of the wrong type, tried below, counts
    // as an update without members.
    EXPECT_EQ(OrmuCore_UpdateConfig(nullptr), -1);
    EXPECT_TRUE(log.contains("OrmuCore_UpdateConfig: _Config is NULL"));

    // It has to be a deep copy: a second reference to the held object would change along with it,
    // and the comparison would prove nothing.
    json_t* before = jansson_deep_copy(g_OrmuCore.config);
    json_t* text = jansson_string("not an object");
    EXPECT_EQ(OrmuCore_UpdateConfig(text), 0); // merges nothing, rewrites unchanged
    jansson_decref(text);
    EXPECT_TRUE(jansson_equal(before, g_OrmuCore.config));
    json_t* file = LoadConfigFile();
    EXPECT_TRUE(jansson_equal(before, file));
    jansson_decref(file);
    jansson_decref(before);
}

TEST_F(OrmuCoreConfig, WriteFailureKeepsSettingsHeld) {
    WriteValidFile();
    ASSERT_EQ(OrmuCore_ReadConfig(nullptr), 0);
    // A folder in the file's place cannot be renamed over.
    ASSERT_EQ(unlink("config.json"), 0);
    ASSERT_EQ(mkdir("config.json", 0755), 0);
    WriteText("config.json/keep", "x");

    json_t* update = jansson_loads("{\"name\": \"New\"}", 0, nullptr);
    Test_LogCapture log;
    // The new name is held although saving it failed: the result -2 speaks of the file alone, and
    // memory is then ahead of the disk.
    EXPECT_EQ(OrmuCore_UpdateConfig(update), -2);
    jansson_decref(update);
    EXPECT_TRUE(log.contains("jansson_dump_file: "));
    EXPECT_STREQ(JSON_getString(g_OrmuCore.config, "name", nullptr, nullptr), "New");

    // Null stands for the held settings, so this gets as far as the write and fails there with -2.
    // The array below is turned down earlier, with -1.
    EXPECT_EQ(OrmuCore_WriteConfig(nullptr), -2);
    json_t* array = jansson_array();
    EXPECT_EQ(OrmuCore_WriteConfig(array), -1); // never holds a non-object
    jansson_decref(array);
    EXPECT_TRUE(jansson_is_object(g_OrmuCore.config));
}

// A child rewrites the file in a loop, alternating two contents, and is
// killed with SIGKILL at random moments: the file must always parse as one of
// them.
TEST_F(OrmuCoreConfig, KillDuringRewriteLeavesOldOrNewFile) {
    ASSERT_EQ(OrmuCore_ReadConfig(nullptr), 0);
    json_t* versions[2];
    for (int i = 0; i < 2; ++i) {
        // Both contents are built before the fork, so parent and child have equal copies, and the
        // parent can compare the file with them after the child is gone.
        versions[i] = jansson_deep_copy(g_OrmuCore.config);
        jansson_object_set_new(versions[i], "name", jansson_string(i ? "B" : "A"));
        // The padding makes the file larger than 16 KiB, which gives a kill more to cut through.
        // The set_new call takes over the new string's reference, so nothing is released here.
        jansson_object_set_new(versions[i], "pad", jansson_string(std::string(16384, i ? 'b' : 'a').c_str()));
    }
    // The file must already hold one of the two contents, because a child may be killed before it
    // finishes its first rewrite.
    ASSERT_EQ(OrmuCore_WriteConfig(versions[0]), 0);

    // A constant seed gives the same waits and spin counts on each run; the exact moment of the
    // kill still depends on scheduling.
    std::mt19937 rng(12345);
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE(round);
        int progress[2];
        ASSERT_EQ(pipe(progress), 0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // This leaves the parent as the pipe's only reader. If the parent dies, the child's
            // next write fails or raises SIGPIPE, and the endless loop ends.
            close(progress[0]);
            NLog_SetGlobalLevel(NLOG_FTL);
            for (unsigned i = 1;; ++i) {
                // Counting from 1, the child writes "B", "A", "B" and so on, so consecutive
                // rewrites always change the content.
                OrmuCore_WriteConfig(versions[i % 2]);
                // One byte tells the parent that a rewrite is complete. _exit leaves without
                // running the exit handlers inherited from the test program.
                if (write(progress[1], "w", 1) != 1) _exit(1);
            }
        }
        // While the parent held a write end, a read from a dead child's pipe would block forever.
        // Closed, it returns 0 and the ASSERT fails instead.
        close(progress[1]);
        // Let a random number of rewrites finish, then kill at a random point
        // of the next one.
        char c;
        // Waits for 0, 1 or 2 finished rewrites.
        for (unsigned k = rng() % 3; k > 0; --k)
            ASSERT_EQ(read(progress[0], &c, 1), 1);
        // volatile keeps the compiler from dropping the loop, which does nothing but use up time,
        // for 0 to 1999999 steps.
        volatile unsigned spin = 0;
        for (unsigned n = rng() % 2000000; n > 0; --n)
            spin = spin + 1;
        ASSERT_EQ(kill(pid, SIGKILL), 0);
        int status = 0;
        // kill only sends the signal. Waiting ensures that the child has ended before the file is
        // read, and leaves no zombie behind.
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        close(progress[0]);

        json_t* file = LoadConfigFile();
        ASSERT_NE(file, nullptr) << "torn file after kill";
        // Parsing alone would accept a mixture of both contents, so the file has to equal one of
        // them in full.
        EXPECT_TRUE(jansson_equal(file, versions[0]) || jansson_equal(file, versions[1]));
        jansson_decref(file);
    }
    jansson_decref(versions[0]);
    jansson_decref(versions[1]);
}

TEST_F(OrmuCoreConfig, SettingsReadsByPath) {
    ASSERT_EQ(OrmuCore_ReadConfig(nullptr), 0);
    EXPECT_FALSE(OrmuCore_AllowUnsignedEncrypt());
    // The defaults have no "security" member, so the update adds the whole object, and the setting
    // is then found one level down.
    json_t* update = jansson_loads("{\"security\": {\"allow_unsigned_encrypt\": true}}", 0, nullptr);
    ASSERT_EQ(OrmuCore_UpdateConfig(update), 0);
    jansson_decref(update);
    EXPECT_TRUE(OrmuCore_AllowUnsignedEncrypt());
}

TEST(OrmuCoreConfigTimeZone, AcceptsOnlyPosixRules) {
    // The rows cover the forms a POSIX rule may take: names in angle brackets may hold digits and
    // signs, as in <+0330>, and dates are written as month.week.day, as J1 to J365, or as a plain
    // day number. Times of a change may be negative or reach 167 hours, so 300/167:59:59 passes
    // and /168 does not.
    struct Row {
        const char* text;
        bool valid;
    } rows[] = {
        {ORMU_DEFAULT_TZ, true},
        {"CET-1CEST,M3.5.0,M10.5.0/3", true},
        {"UTC0", true},
        {"EST5EDT", true},
        {"EST+5EDT4,M3.2.0/2,M11.1.0/2", true},
        {"<+0330>-3:30", true},
        {"<-03>3<-02>,M3.5.0/-2,M10.5.0/-1", true},
        {"AAA3BBB,J60/24,300/167:59:59", true},
        {"IST-5:30", true},
        {"", false},
        {":Europe/Stockholm", false},
        {"Europe/Stockholm", false},
        {"/etc/localtime", false},
        {"../../../tmp/evil", false},
        {"UTC", false},                           // no offset: read as a zone file
        {"CE-1", false},                          // name too short
        {"CET-25", false},                        // offset hours out of range
        {"CET-1:60", false},                      // minutes out of range
        {"CET-1CEST,M3.5.0", false},              // one date only
        {"CET-1CEST,M13.5.0,M10.5.0", false},     // month 13
        {"CET-1CEST,M3.6.0,M10.5.0", false},      // week 6
        {"CET-1CEST,M3.5.7,M10.5.0", false},      // day 7
        {"CET-1CEST,J0,J100", false},             // Julian day 0
        {"CET-1CEST,M3.5.0/../x,M10.5.0", false}, // path after a date
        {"CET-1CEST,M3.5.0,M10.5.0/3x", false},   // trailing text
        {"CET-1 CEST", false},
        {"<+03", false},
        {"CET-1CEST,M3.5.0,M10.5.0/168", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(OrmuCore_IsValidTimeZone(row.text), row.valid);
    }
    EXPECT_FALSE(OrmuCore_IsValidTimeZone(nullptr));
    std::string longest = "AAA0BBB,M3.5.0/02:00:00,M10.5.0/03:00:00";
    // The base text has 40 characters. Added letters only lengthen the first zone name, so the
    // rule stays valid and ends up exactly ORMU_TZ_MAX_LENGTH long; one more letter below shows
    // that the limit is inclusive.
    longest.insert(0, std::string(ORMU_TZ_MAX_LENGTH - longest.size(), 'A'));
    EXPECT_TRUE(OrmuCore_IsValidTimeZone(longest.c_str()));
    EXPECT_FALSE(OrmuCore_IsValidTimeZone(("A" + longest).c_str()));
}

TEST_F(OrmuCoreConfig, TimeZoneFromSettingsOrDefault) {
    struct Row {
        const char* extra;
        const char* expected;
        // An absent setting falls back to the default silently. One that is present but unusable,
        // be it a path, a leading colon or a number, falls back with a warning.
        bool warns;
    } rows[] = {
        {"", ORMU_DEFAULT_TZ, false},
        {", \"timezone\": {\"TZ\": \"EST5EDT,M3.2.0,M11.1.0\"}", "EST5EDT,M3.2.0,M11.1.0", false},
        {", \"timezone\": {\"TZ\": \"../../etc/passwd\"}", ORMU_DEFAULT_TZ, true},
        {", \"timezone\": {\"TZ\": \":/tmp/zone\"}", ORMU_DEFAULT_TZ, true},
        {", \"timezone\": {\"TZ\": 1}", ORMU_DEFAULT_TZ, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.extra);
        ResetCore();
        WriteValidFile(row.extra);
        ASSERT_EQ(OrmuCore_ReadConfig(nullptr), 0);
        // Capture starts after the read, so only what OrmuCore_GetTimeZone itself logs is
        // examined.
        Test_LogCapture log;
        EXPECT_STREQ(OrmuCore_GetTimeZone(), row.expected);
        EXPECT_EQ(log.contains("{WRN}{OrmuCore} Warning! timezone/TZ in config.json is not a POSIX TZ rule"),
                  row.warns);
    }
}

// The C library as the oracle: the default rule switches to summer time on
// the last Sunday of March at 01:00 UTC.
TEST(OrmuCoreConfigTimeZone, DefaultRuleSwitchesAsTheCLibraryReadsIt) {
    const char* saved = getenv("TZ");
    // Copied because setenv below may invalidate the pointer that getenv returned. After that,
    // saved serves only as a flag that TZ was set.
    std::string old = saved ? saved : "";
    setenv("TZ", ORMU_DEFAULT_TZ, 1);
    // localtime_r need not look at TZ by itself, so tzset has to follow each change of the
    // variable.
    tzset();
    time_t before = 1774745999; // 2026-03-29T00:59:59Z
    struct tm local;
    localtime_r(&before, &local);
    EXPECT_EQ(local.tm_hour, 1);
    EXPECT_EQ(local.tm_isdst, 0);
    // One second later it is 01:00:00 UTC: local time goes from 01:59:59 straight to 03:00:00, so
    // hour 2 never occurs.
    time_t after = before + 1;
    localtime_r(&after, &local);
    EXPECT_EQ(local.tm_hour, 3);
    EXPECT_EQ(local.tm_isdst, 1);
    if (saved)
        setenv("TZ", old.c_str(), 1);
    else
        unsetenv("TZ");
    // Without this the C library would keep the default rule for later tests, whatever TZ says
    // again.
    tzset();
}
