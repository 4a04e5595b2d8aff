// The board firmware updater: heartbeat and list rules, names and addresses,
// the file check, replies outside their state, and whole updates against the
// board stand-in's bootloader (commands byte for byte, resends, time-outs,
// the halt after the fourth attempt, the board's switches).
#include "FirmwareRig.h"

#include "Libs/md5.h"
#include "core/ComMessage.h"

#include <sys/stat.h>

#include <cstring>

using namespace frig;

namespace {

// Builds a heartbeat body byte by byte: version, mode, a fixed 1, the name with its ending zero,
// hardware version 3, the beta flag and the running version. A null release leaves the text out
// altogether, which makes a mode 2 body that ends too early.
std::vector<uint8_t> Heartbeat(uint8_t version, uint8_t mode, const std::string& name, uint32_t fwVersion,
                               uint32_t target = 0, const char* release = "stable", bool beta = false) {
    std::vector<uint8_t> b;
    b.reserve(64);
    for (uint8_t x : {version, mode, (uint8_t)1}) b.push_back(x);
    for (char ch : name) b.push_back((uint8_t)ch);
    b.push_back(0);
    b.push_back(3);
    b.push_back(beta ? 1 : 0);
    // Most significant byte first: the shifts 24, 16, 8 and 0 turn version 5 into 0, 0, 0, 5.
    for (int s = 24; s >= 0; s -= 8) b.push_back((uint8_t)(fwVersion >> s));
    // A heartbeat in mode 2 goes on with the target and the release name. In the other modes the
    // body ends after the running version, so the two arguments have no effect there.
    if (mode == 2) {
        for (int s = 24; s >= 0; s -= 8) b.push_back((uint8_t)(target >> s));
        // The + 1 copies the ending zero too; the reader needs it to find the end of the text.
        if (release) b.insert(b.end(), release, release + strlen(release) + 1);
    }
    return b;
}

// A client on its own, over a board information record of its own.
struct Bare {
    // The client keeps working on this record through the pointer given at initialization, so a
    // test can change a field after construction and the next call sees it.
    SolvarenBootloader_HWInfo info;
    SolvarenBootloaderClient* c = nullptr;
    // Sets up a board in mode 2 that runs version 1 of model 1 on the stable release. Tests
    // override what they need afterwards. An empty base stands for a controller without a firmware
    // server.
    explicit Bare(const char* base = "https://fw.example.test/devices/p/hw1/firmware") {
        EXPECT_EQ(SolvarenBootloaderClient_Initialize("HW", base, nullptr, nullptr, &info, &c), 0);
        // sizeof counts the ending zero of the array, so the name arrives terminated.
        memcpy(info.modelName, kModel, sizeof kModel);
        info.modelID = 1;
        strcpy(info.fwRelease, "stable");
        info.mode = 2;
        info.fwVersion = 1;
    }
    ~Bare() { SolvarenBootloaderClient_Dispose(c); }
    // Hands the bytes to the client as a received message body and returns its verdict: 0 when
    // taken, negative when refused.
    int Feed(const std::vector<uint8_t>& bytes) {
        // The buffer works on writable memory and the argument is const, so it gets a copy that
        // lives until the call returns.
        std::vector<uint8_t> copy = bytes;
        Buffer b;
        Buffer_Set(&b, copy.data(), (uint32_t)copy.size());
        // Buffer_Set only attaches the memory. Moving the write position to the end marks the
        // bytes as present; without it the client would find an empty body.
        Buffer_ForwardWrite(&b, (uint32_t)copy.size());
        return SolvarenBootloaderClient_ReadHeartbeat(c, &b);
    }
    // Delivers a bootloader reply straight to the client, with no link in between. The function
    // name must be "SLV-BTL", the one the updater's own commands carry. A body has to fit the 64
    // bytes of the local area.
    void Reply(const char* method, const std::vector<uint8_t>& body = {}) {
        uint8_t area[64];
        ComMessage m;
        ComMessage_Clear(&m);
        Buffer_Set(&m.body, area, sizeof area);
        if (!body.empty()) Buffer_AddBuffer(&m.body, body.data(), (uint32_t)body.size());
        ComValue_SetString(&m.function, "SLV-BTL", 0);
        ComMessage_SetMethodString(&m, method);
        SolvarenBootloaderClient_MessageReceived(c, &m, 5000);
    }
};

class FirmwareTest : public BoardTest {};

} // namespace

// ---- rules ----

TEST_F(FirmwareTest, HeartbeatsFillTheBoardRecordAndStartOnlyWhenAnUpdateMayBeDue) {
    // In the controller's setting, 0 follows the latest, 1 disables updates, and a larger number
    // asks for exactly that version. The target inside the heartbeat is what the board reports,
    // which is a separate value.
    struct Case {
        const char* what;
        uint32_t target; // the controller's setting
        std::vector<uint8_t> body;
        int rc;
        int32_t state;
    } cases[] = {
        {"bootloader", 1, Heartbeat(1, 1, kModel, 0), 0, SBC_STATE_STARTING},
        {"follows the latest", 0, Heartbeat(1, 2, kModel, 5, 0), 0, SBC_STATE_STARTING},
        {"updates disabled", 1, Heartbeat(1, 2, kModel, 5, 1), 0, SBC_STATE_IDLE},
        {"target reached", 7, Heartbeat(1, 2, kModel, 7, 7), 0, SBC_STATE_IDLE},
        {"target differs", 7, Heartbeat(1, 2, kModel, 6, 7), 0, SBC_STATE_STARTING},
        {"version 2", 0, Heartbeat(2, 1, kModel, 0), -1, SBC_STATE_IDLE},
        {"cut short", 0, std::vector<uint8_t>{1, 1, 1, 'B'}, -2, SBC_STATE_IDLE},
        {"name of 33", 0, Heartbeat(1, 1, std::string(33, 'M'), 0), -2, SBC_STATE_IDLE},
        {"firmware without release", 0, Heartbeat(1, 2, kModel, 5, 0, nullptr), -2, SBC_STATE_IDLE},
        {"mode above 3 is unknown", 1, Heartbeat(1, 9, kModel, 5), 0, SBC_STATE_IDLE},
    };
    for (const Case& k : cases) {
        Bare bare;
        bare.info.fwTarget = k.target;
        // Mode 0 beforehand shows whether a refused heartbeat left the record alone: after a
        // nonzero result the mode must still be 0.
        bare.info.mode = 0;
        EXPECT_EQ(bare.Feed(k.body), k.rc) << k.what;
        EXPECT_EQ(bare.c->state, k.state) << k.what;
        if (k.rc == 0) {
            // The name starts after the three leading bytes, and 8 is the length of "BoardSim",
            // which the accepted rows all use.
            EXPECT_STREQ(bare.info.modelName, std::string(k.body.begin() + 3, k.body.begin() + 3 + 8).c_str());
            EXPECT_EQ(bare.info.hwVersion, 3);
            EXPECT_EQ(bare.info.fwTarget, k.target) << k.what << ": the controller's setting stays";
        }
        // A reported mode above 3 is stored as 0: the row with mode 9 is accepted, yet ends with
        // mode 0 and starts nothing.
        EXPECT_EQ(bare.info.mode, k.rc == 0 ? (k.body[1] > 3 ? 0 : k.body[1]) : 0) << k.what;
    }

    // Mode 1 with updates disabled: Starting, GetLatest, back to Idle.
    Bare bare;
    bare.info.fwTarget = 1;
    Test_LogCapture log;
    ASSERT_EQ(bare.Feed(Heartbeat(1, 1, kModel, 0)), 0);
    // One pass makes one change of state, so two calls are needed. The first leaves Starting; the
    // second finds target 1 in GetLatest and gives up.
    SolvarenBootloaderClient_Work(bare.c, 1000);
    EXPECT_EQ(bare.c->state, SBC_STATE_GET_LATEST);
    SolvarenBootloaderClient_Work(bare.c, 1010);
    EXPECT_EQ(bare.c->state, SBC_STATE_IDLE);
    EXPECT_TRUE(log.contains("Firmware update disabled."));

    // Without a server no update starts.
    Bare idle("");
    EXPECT_EQ(idle.Feed(Heartbeat(1, 1, kModel, 0)), 0);
    EXPECT_EQ(idle.c->state, SBC_STATE_IDLE);
}

TEST_F(FirmwareTest, TheLatestIsTheLargestPlainNumberedFile) {
    // Results share one signed 64-bit number: the version found, 0 for a list with no usable name,
    // -2 for JSON without a "list" array, and -1 for text that is not JSON. Names count only as
    // plain digits followed by lower-case ".ofw", so "+5.ofw", "1x.ofw" and "4.OFW" are passed
    // over. Both 4294967295 and 99999999999 are passed over as well, which leaves 12 in that row.
    struct Case {
        const char* json;
        int64_t latest;
    } cases[] = {
        {R"({"list":[{"name":"10.ofw"},{"name":"9.ofw"},{"name":"notes.txt"},{"name":"11.ofw","dir":true}]})", 10},
        {R"({"list":[]})", 0},
        {R"({"list":[{"name":"abc.ofw"},{"name":"1x.ofw"},{"name":".ofw"},{"name":"x"},{"dir":false},{"name":7}]})", 0},
        {R"({"list":[{"name":"+5.ofw"},{"name":" 6.ofw"},{"name":"3.ofw.txt"},{"name":"4.OFW"},{"name":"2.ofw"}]})", 2},
        {R"({"list":[{"name":"99999999999.ofw"},{"name":"4294967295.ofw"},{"name":"12.ofw","dir":false}]})", 12},
        {R"({"files":[]})", -2},
        {R"({"list":{}})", -2},
        {R"(not json)", -1},
    };
    for (const Case& k : cases)
        EXPECT_EQ(SolvarenBootloaderClient_LatestFromList(k.json), k.latest) << k.json;
}

// Following the latest never programs a lower version than the board runs
// (the server's list may lag behind, or the channel change); the bootloader
// takes whatever is latest, and an explicit target never reaches this rule.
TEST_F(FirmwareTest, FollowingTheLatestNeverGoesDown) {
    // The running version matters in mode 2 only. With 10 on the server a board running 9 is
    // updated and one running 12 is not, but the same 12 in mode 1 is. Target 7 turns the rule off
    // even though 10 is newer than 9.
    struct Case {
        const char* what;
        uint8_t mode;
        uint32_t target, running, latest;
        bool programmed;
    } cases[] = {
        {"newer on the server", 2, 0, 9, 10, true},
        {"the same", 2, 0, 10, 10, false},
        {"the board runs a newer one", 2, 0, 12, 10, false},
        {"bootloader, whatever it reported", 1, 0, 12, 10, true},
        {"an explicit target", 2, 7, 9, 10, false},
    };
    for (const Case& k : cases) {
        SolvarenBootloader_HWInfo info;
        info.mode = k.mode;
        info.fwTarget = k.target;
        info.fwVersion = k.running;
        EXPECT_EQ(SolvarenBootloaderClient_LatestIsWanted(&info, k.latest), k.programmed) << k.what;
    }
}

TEST_F(FirmwareTest, AddressesAndFileNamesAreExact) {
    Bare bare("https://fw.example.test/devices/50469327-b707-45bf-b54c-c5d8fd31c66c/hw1/firmware");
    // The version goes into the file's address and the local path. The list address has no version
    // in it, since the list is what a version is chosen from.
    bare.c->targetVersion = 10;
    char url[1024];
    ASSERT_EQ(SolvarenBootloaderClient_ListUrl(bare.c, url, sizeof url), 0);
    EXPECT_STREQ(url, "https://fw.example.test/devices/50469327-b707-45bf-b54c-c5d8fd31c66c/hw1/firmware/BoardSim/v1/"
                      "production/stable/?json=true");
    ASSERT_EQ(SolvarenBootloaderClient_FirmwareUrl(bare.c, url, sizeof url), 0);
    EXPECT_STREQ(url, "https://fw.example.test/devices/50469327-b707-45bf-b54c-c5d8fd31c66c/hw1/firmware/BoardSim/v1/"
                      "production/stable/10.ofw");
    // The two "stable" parts have different sources: the first is the channel, taken from the beta
    // flag, the second is the release name. In the address the same channel is spelled
    // "production".
    EXPECT_STREQ(SolvarenBootloaderClient_GetOWFPath(bare.c, &bare.info), "HW/BoardSim_v1_stable_stable_10.ofw");
    // With the flag set, the channel becomes "beta" in the address and in the path alike. The
    // release name and the model number change independently of it.
    bare.info.hwBeta = true;
    strcpy(bare.info.fwRelease, "nightly-2");
    bare.info.modelID = 7;
    ASSERT_EQ(SolvarenBootloaderClient_ListUrl(bare.c, url, sizeof url), 0);
    EXPECT_NE(strstr(url, "/BoardSim/v7/beta/nightly-2/?json=true"), nullptr) << url;
    EXPECT_STREQ(SolvarenBootloaderClient_GetOWFPath(bare.c, &bare.info), "HW/BoardSim_v7_beta_nightly-2_10.ofw");
    // 20 bytes cannot hold the address. The call must report that with a negative result, because
    // a shortened address would name something else.
    EXPECT_LT(SolvarenBootloaderClient_ListUrl(bare.c, url, 20), 0);
    // The state names, as logged.
    EXPECT_STREQ(SolvarenBootloaderClient_State_Str[11], "Programing");
    // The spelling is part of the log text and is matched as it stands; the whole-update test
    // below searches the log for the same word.
    EXPECT_STREQ(SolvarenBootloaderClient_State_Str[13], "Veryfing");
    EXPECT_STREQ(SolvarenBootloaderClient_State_Str[18], "SPRCHALT");
}

TEST_F(FirmwareTest, NamesThatCannotGoIntoAddressesEndInError) {
    // Each text is tried with both length limits, 32 for a model name and 16 for a release. The
    // names become parts of an address and of a file path, so separators, dot-only names, spaces,
    // escapes and non-ASCII bytes are refused.
    struct Name {
        const char* text;
        bool model, release;
    } names[] = {
        {"BoardSim", true, true},      {"a.b_c-D9", true, true},   {"rrrrrrrrrrrrrrrr", true, true},
        {"", false, false},            {".", false, false},        {"..", false, false},
        {"../x", false, false},        {"a/b", false, false},      {"a b", false, false},
        {"a%2f", false, false},        {"a?b", false, false},      {"\xc3\xa5", false, false},
    };
    for (const Name& n : names) {
        EXPECT_EQ(SolvarenBootloaderClient_NameIsValid(n.text, 32), n.model) << n.text;
        EXPECT_EQ(SolvarenBootloaderClient_NameIsValid(n.text, 16), n.release) << n.text;
    }
    // The limits are inclusive and do not count the ending zero: 32 characters pass for a model
    // and 33 do not; 17 are one too many for a release.
    EXPECT_TRUE(SolvarenBootloaderClient_NameIsValid(std::string(32, 'm').c_str(), 32));
    EXPECT_FALSE(SolvarenBootloaderClient_NameIsValid(std::string(33, 'm').c_str(), 32));
    EXPECT_FALSE(SolvarenBootloaderClient_NameIsValid(std::string(17, 'r').c_str(), 16));

    struct Case {
        const char* model;
        const char* release;
        const char* base;
        const char* line;
    } cases[] = {
        {"../etc", "stable", "https://fw.example.test", "model name \"../etc\" cannot be used"},
        {"BoardSim", "a/b", "https://fw.example.test", "release \"a/b\" cannot be used"},
        {"BoardSim", "..", "https://fw.example.test", "release \"..\" cannot be used"},
        {"BoardSim", "stable", "http://fw.example.test", "the firmware address is not https"},
    };
    for (const Case& k : cases) {
        // Both states build an address and either can be the first to do so: a fixed target needs
        // no list. Each must therefore refuse the name by itself.
        for (int32_t from : {SBC_STATE_GET_LATEST, SBC_STATE_DOWNLOAD}) {
            Bare bare(k.base);
            snprintf(bare.info.modelName, sizeof bare.info.modelName, "%s", k.model);
            snprintf(bare.info.fwRelease, sizeof bare.info.fwRelease, "%s", k.release);
            bare.c->targetVersion = 2;
            Test_LogCapture log;
            SolvarenBootloaderClient_SetState(bare.c, from);
            SolvarenBootloaderClient_Work(bare.c, 1000);
            EXPECT_EQ(bare.c->state, SBC_STATE_ERROR) << k.line;
            EXPECT_EQ(bare.c->errorCode, (uint32_t)SBC_ERROR_BAD_NAME);
            // A ticket stands for a request under way, so a null one shows that the check came
            // before any connection.
            EXPECT_EQ(bare.c->ticket, nullptr) << "no request made";
            EXPECT_TRUE(log.contains(k.line)) << log.text;
        }
    }
}

// ---- the file ----

TEST_F(FirmwareTest, AFileIsProgrammedOnlyWhenItsDigestSizeAndHeaderAllHold) {
    // The local path is relative to the working directory, and writing the file does not create
    // its folder here. The result is ignored because the folder may already exist.
    mkdir("HW", 0755);
    // Each row starts from a valid file and changes one property, so the expected log line points
    // to the check that refused it. A null line marks the files that must pass.
    struct Case {
        const char* what;
        void (*change)(OfwFile&);
        const char* line; // null: valid
    } cases[] = {
        {"valid", [](OfwFile&) {}, nullptr},
        {"bytes after the hashed part are ignored", [](OfwFile& f) { f.trailing = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}; },
         nullptr},
        {"bad digest", [](OfwFile& f) { f.badDigest = true; }, "Hash error!"},
        {"hashed size past the end", [](OfwFile& f) { f.hashedSizeDelta = 1; }, "past the end of the file"},
        {"hashed size far past the end", [](OfwFile& f) { f.hashedSizeDelta = 0x7fffffff; }, "past the end of the file"},
        {"release", [](OfwFile& f) { f.release = "beta"; }, "Release mismatch! beta != stable"},
        {"model name", [](OfwFile& f) { f.modelName = "Other"; }, "Model name mismatch! Other != BoardSim"},
        {"model id", [](OfwFile& f) { f.modelId = 2; }, "Model ID mismatch! 2 != 1"},
        {"build", [](OfwFile& f) { f.build = "beta"; }, "Build mismatch! beta != production"},
        {"version", [](OfwFile& f) { f.version = 3; }, "Firmware version mismatch! 3 != 2"},
        {"model id 0", [](OfwFile& f) { f.modelId = 0; }, "Failed to read data from update file!"},
        {"no line count", [](OfwFile& f) { f.lineCount = 0; }, "Failed to read data from update file!"},
        {"empty text", [](OfwFile& f) { f.softwareName = ""; }, "Failed to read data from update file!"},
        {"text without its end", [](OfwFile& f) { f.unterminatedBuild = true; }, "Failed to read data from update file!"},
        {"text longer than its field", [](OfwFile& f) { f.softwareName = std::string(65, 's'); },
         "Failed to read data from update file!"},
        {"no verify record", [](OfwFile& f) { f.lines.clear(); f.lineCount = 1; f.noVerifyRecord = true; },
         "no verify record after the header"},
    };
    for (const Case& k : cases) {
        Bare bare;
        bare.c->targetVersion = 2;
        // 1000 bytes in lines of 100 give 10 lines, the count expected further down for a valid
        // file.
        OfwFile file = Ofw_Firmware(2, 1000, 100);
        k.change(file);
        ASSERT_TRUE(Ofw_Write(FirmwarePath(), Ofw_Build(file)));
        Test_LogCapture log;
        // Enters the parse state directly. One pass then reads and judges the whole file, so the
        // outcome can be checked right after it.
        SolvarenBootloaderClient_SetState(bare.c, SBC_STATE_PARSE);
        SolvarenBootloaderClient_Work(bare.c, 1000);
        if (!k.line) {
            EXPECT_EQ(bare.c->state, SBC_STATE_ERASE) << k.what << log.text;
            EXPECT_EQ(bare.c->lineCount, 10u);
            EXPECT_EQ(bare.c->verifyLength, 1000u);
            EXPECT_EQ(bare.c->verifyCrc, file.verifyCrc);
            // A line record takes 5 bytes more in the file than its 100 data bytes, so 10 lines
            // span 1050 bytes. The row with trailing bytes must give the same span: what follows
            // the hashed part is not programmed.
            EXPECT_EQ(bare.c->programEnd - bare.c->programStart, 10u * 105u) << k.what;
            EXPECT_TRUE(FileTest_Exists(FirmwarePath()));
            continue;
        }
        // The first refusal deletes the file and goes for a new one. The deletion matters: a file
        // left at the path would be parsed again at the next start.
        EXPECT_EQ(bare.c->state, SBC_STATE_DOWNLOAD) << k.what;
        EXPECT_TRUE(log.contains(k.line)) << k.what << "\n" << log.text;
        EXPECT_TRUE(log.contains("Removing file and downloading it again.")) << k.what;
        EXPECT_FALSE(FileTest_Exists(FirmwarePath())) << k.what;
        // A second invalid file in a row ends the update.
        ASSERT_TRUE(Ofw_Write(FirmwarePath(), Ofw_Build(file)));
        // The same client is used on purpose, since it has to remember the first refusal. Without
        // that memory a bad file on the server would be downloaded over and over.
        SolvarenBootloaderClient_SetState(bare.c, SBC_STATE_PARSE);
        SolvarenBootloaderClient_Work(bare.c, 1010);
        EXPECT_EQ(bare.c->state, SBC_STATE_ERROR) << k.what;
        EXPECT_EQ(bare.c->errorCode, (uint32_t)SBC_ERROR_INVALID_AGAIN);
        EXPECT_FALSE(FileTest_Exists(FirmwarePath()));
    }

    // No file at all: fetched.
    Bare bare;
    // The last row above ended with its file deleted, so nothing is at the path. A missing file
    // leads to a download like an invalid one, but does not count as an error.
    bare.c->targetVersion = 2;
    Test_LogCapture log;
    SolvarenBootloaderClient_SetState(bare.c, SBC_STATE_PARSE);
    SolvarenBootloaderClient_Work(bare.c, 1000);
    EXPECT_EQ(bare.c->state, SBC_STATE_DOWNLOAD);
    EXPECT_TRUE(log.contains("SolvarenBootloaderClient_State_Parse: Buffer_ReadFromFile = -1"));
}

TEST_F(FirmwareTest, RepliesCountOnlyInTheirOwnState) {
    // A reply can arrive late or twice, after the updater has moved on. Just two rows change
    // state: "Erased" while erasing and "Verified" while verifying. A late "Verified" taken while
    // programming would reboot the board into an unfinished image.
    struct Case {
        const char* reply;
        int32_t from, to;
    } cases[] = {
        {"Erased", SBC_STATE_ERASING, SBC_STATE_INIT_PROGRAM},
        {"Erased", SBC_STATE_IDLE, SBC_STATE_IDLE},
        {"Erased", SBC_STATE_PROGRAMMING, SBC_STATE_PROGRAMMING},
        {"Verified", SBC_STATE_VERIFYING, SBC_STATE_RESTART},
        {"Verified", SBC_STATE_IDLE, SBC_STATE_IDLE},
        {"Verified", SBC_STATE_ERASING, SBC_STATE_ERASING},
        {"Verified", SBC_STATE_PROGRAMMING, SBC_STATE_PROGRAMMING},
        {"Programmed", SBC_STATE_IDLE, SBC_STATE_IDLE},
        {"Programmed", SBC_STATE_VERIFYING, SBC_STATE_VERIFYING},
        {"Programmed", SBC_STATE_HALT, SBC_STATE_HALT},
        {"Reboot", SBC_STATE_RESTARTING, SBC_STATE_RESTARTING},
    };
    for (const Case& k : cases) {
        Bare bare;
        SolvarenBootloaderClient_SetState(bare.c, k.from);
        // A value other than 0 makes a reset visible. Only an accepted "Verified" clears the
        // attempts; "Erased" must leave them at 2, or a file that never verifies would be tried
        // forever.
        bare.c->attempts = 2;
        bare.Reply(k.reply);
        EXPECT_EQ(bare.c->state, k.to) << k.reply << " in " << k.from;
        EXPECT_EQ(bare.c->attempts, k.to == SBC_STATE_RESTART ? 0u : 2u) << k.reply << " in " << k.from;
    }
    // A method that is not a text is not looked at.
    Bare bare;
    SolvarenBootloaderClient_SetState(bare.c, SBC_STATE_ERASING);
    ComMessage m;
    ComMessage_Clear(&m);
    // The method is given as a one-byte number, with no text behind it. The client has to look at
    // the type before comparing it with reply names, and here answers 0 without leaving its state.
    m.method.type = COMVALUE_UI8;
    m.method.length = 1;
    EXPECT_EQ(SolvarenBootloaderClient_MessageReceived(bare.c, &m, 1), 0);
    EXPECT_EQ(bare.c->state, SBC_STATE_ERASING);
}

// ---- whole updates against the stand-in's bootloader ----

namespace {

// A board running version 1 whose controller asks for version 2, with the file in place.
struct Update {
    FirmwareRig rig;
    OfwFile file;
    std::vector<uint8_t> bytes;
    explicit Update(uint32_t imageSize = 2000, uint32_t lineData = 100, bool terminal = false)
        : rig("fw.example.test", terminal) {
        file = Ofw_Firmware(2, imageSize, lineData);
    }
    // The order counts: the target can be set only after the rig has started, because it is
    // written into g_Hardware. The file is put where the updater looks first, so no download is
    // needed. A failed ASSERT leaves just this function, not the calling test.
    void Start() {
        bytes = Ofw_Build(file);
        ASSERT_EQ(rig.Start(), 0);
        ASSERT_NE(rig.U(), nullptr);
        rig.SetTarget(2);
        ASSERT_TRUE(Ofw_Write(FirmwarePath(), bytes));
    }
};

// Most significant byte first, as in the commands: 2000 becomes 00 00 07 D0.
std::vector<uint8_t> Be32(uint32_t x) {
    return {(uint8_t)(x >> 24), (uint8_t)(x >> 16), (uint8_t)(x >> 8), (uint8_t)x};
}
std::vector<uint8_t> ProgramBody(float progress, const std::vector<uint8_t>& line) {
    uint32_t raw;
    // Copies the bit pattern of the float; a cast to an integer would convert the value instead.
    memcpy(&raw, &progress, 4);
    std::vector<uint8_t> b = Be32(raw);
    b.push_back((uint8_t)line.size());
    b.insert(b.end(), line.begin(), line.end());
    return b;
}

} // namespace

TEST_F(FirmwareTest, AWholeUpdateSendsTheFourCommandsByteForByteAndBootsTheNewImage) {
    Update u;
    u.Start();
    Test_LogCapture log;
    ASSERT_TRUE(u.rig.Until([&] { return u.rig.Booted(2); }, 30000)) << BoardSim_DumpMessages(&u.rig.sim);
    ASSERT_TRUE(u.rig.Until([&] { return u.rig.State() == SBC_STATE_IDLE; }, 20000));
    // The next heartbeat reports the target: nothing more happens.
    size_t erases = u.rig.sim.boot.erases;
    u.rig.Run(5000);
    EXPECT_EQ(u.rig.sim.boot.erases, erases);
    EXPECT_EQ(u.rig.State(), SBC_STATE_IDLE);

    // The board booted exactly the image of the file.
    ASSERT_EQ(u.rig.sim.boot.boots.size(), 1u);
    EXPECT_EQ(u.rig.sim.boot.boots[0].crc, u.file.verifyCrc);
    std::vector<uint8_t> image = Ofw_Image(2, 2000);
    // Compares the 2000 bytes of the image; flash beyond its end is not looked at.
    EXPECT_TRUE(std::equal(image.begin(), image.end(), u.rig.sim.boot.flash.begin()));

    // The commands, byte for byte, in order: one erase, every line once, one
    // verify, then the reboot (again only until the board runs its firmware).
    std::vector<BoardSimMessage> boot;
    // "Reboot" is sent without a function name, so it has to be picked out by its method.
    for (const BoardSimMessage& m : u.rig.FromController())
        if (m.function == "SLV-BTL" || m.method == "Reboot") boot.push_back(m);
    // One erase, 20 lines, one verify and at least one reboot make 23. The check has to stop the
    // test, because the indexes below rely on it.
    ASSERT_GE(boot.size(), 23u) << BoardSim_DumpMessages(&u.rig.sim);
    EXPECT_EQ(boot[0].method, "Erase");
    EXPECT_EQ(boot[0].channel, "STRING(BTL)");
    EXPECT_TRUE(boot[0].payload.empty());
    for (size_t i = 0; i < 20; i++) {
        const BoardSimMessage& m = boot[1 + i];
        EXPECT_EQ(m.method, "Program");
        EXPECT_EQ(m.channel, "STRING(BTL)");
        EXPECT_EQ(m.type, ComMessage_Type_UnAck);
        // Progress counts the lines already done: 0 for the first, 50 for the eleventh and 95 for
        // the last. The bytes are compared exactly, so the expression must keep this order of
        // float operations; another order could round differently.
        EXPECT_EQ(m.payload, ProgramBody((float)i / 20.0f * 100.0f, u.file.lines[i])) << i;
    }
    const BoardSimMessage& verify = boot[21];
    EXPECT_EQ(verify.method, "Verify");
    EXPECT_EQ(verify.channel, "STRING(BTL)");
    // The verify body is 10 bytes long: a 32-bit 0, the 32-bit length 2000 and the 16-bit check
    // value, all with the high byte first.
    std::vector<uint8_t> expected = Be32(0);
    for (uint8_t b : Be32(2000)) expected.push_back(b);
    expected.push_back((uint8_t)(u.file.verifyCrc >> 8));
    expected.push_back((uint8_t)u.file.verifyCrc);
    EXPECT_EQ(verify.payload, expected);
    for (size_t i = 22; i < boot.size(); i++) {
        EXPECT_EQ(boot[i].method, "Reboot");
        EXPECT_EQ(boot[i].function, "");
        EXPECT_EQ(boot[i].channel, "");
        EXPECT_TRUE(boot[i].payload.empty());
    }
    // 22 commands come before the reboot, so this allows for at most one repeat of it.
    EXPECT_LE(boot.size(), 24u) << "the reboot stops once the board runs its firmware";

    // While the updater programs (from the erase to the reboot), the controller
    // sends nothing but its commands.
    size_t first = 0, last = 0;
    for (size_t i = 0; i < u.rig.sim.log.size(); i++) {
        const BoardSimMessage& m = u.rig.sim.log[i];
        if (m.fromBoard) continue;
        // Index 0 also means that no erase was seen yet. That works because the controller has
        // sent other messages before its first erase, which the "Device" check below confirms.
        if (m.method == "Erase" && !first) first = i;
        if (m.method == "Reboot") last = i;
    }
    for (size_t i = first; i <= last; i++) {
        const BoardSimMessage& m = u.rig.sim.log[i];
        if (m.fromBoard) continue;
        EXPECT_TRUE(m.function == "SLV-BTL" || m.method == "Reboot" || m.method == "CF")
            << i << ": " << m.method << " " << (int)m.type;
    }
    bool device = false;
    for (size_t i = 0; i < first; i++) device |= !u.rig.sim.log[i].fromBoard && u.rig.sim.log[i].method == "Device";
    EXPECT_TRUE(device) << "the controller's own traffic before the erase";

    // State lines: each change once, in order; never Program or Programing.
    const char* order[] = {"Starting", "Parse", "Erase", "Erasing", "InitProgram", "Verify",
                           "Veryfing", "Restart", "Restarting", "Idle"};
    size_t at = 0;
    for (const char* name : order) {
        // The newline is part of the search text; without it "Restart" would also count the
        // "Restarting" line.
        std::string line = std::string("SolvarenBootloaderClient_State_") + name + "\n";
        EXPECT_EQ(Count(log.text, line), 1u) << name;
        // The search goes on from the previous find, so a name that was logged too early is not
        // found and the order is checked along with the presence.
        size_t found = log.text.find(line, at);
        ASSERT_NE(found, std::string::npos) << name;
        at = found;
    }
    EXPECT_EQ(Count(log.text, "SolvarenBootloaderClient_State_Program\n"), 0u);
    EXPECT_EQ(Count(log.text, "SolvarenBootloaderClient_State_Programing\n"), 0u);
    EXPECT_TRUE(log.contains("Firmware file is valid."));
    EXPECT_TRUE(log.contains("DONE PROGRAMING"));
    EXPECT_TRUE(log.contains("Firmware verified"));
}

TEST_F(FirmwareTest, CommandsAreResentEvery500msAndAWaitEndsAfter15sThroughErrorToIdle) {
  {
    // The enclosing braces destroy this rig before the next one is built. Both use the global
    // g_Hardware and g_OrmuCore.config, and the destructor puts the earlier configuration back.
    Update u;
    u.Start();
    Test_LogCapture log;
    // A board that goes quiet once the programming has begun.
    ASSERT_TRUE(u.rig.Until([&] { return u.rig.sim.boot.linesStored == 3; }, 30000));
    u.rig.sim.boot.silent = true;
    ASSERT_TRUE(u.rig.Until([&] { return u.rig.State() == SBC_STATE_PROGRAMMING; }, 1000));
    size_t from = u.rig.sim.log.size();
    // At one send every 500 ms, just under 3 s hold about six. The bounds of 5 and 7 leave room
    // for where the span starts between two sends.
    u.rig.Run(2990);
    std::vector<BoardSimMessage> sent = u.rig.Sent("Program", from);
    ASSERT_GE(sent.size(), 5u);
    ASSERT_LE(sent.size(), 7u);
    for (size_t i = 1; i < sent.size(); i++) {
        EXPECT_EQ(sent[i].payload, sent[0].payload) << "the same line again";
        // Time moves in steps of 10 ms, so a send can come a step late; 20 ms allow for that.
        EXPECT_NEAR((double)(sent[i].at - sent[i - 1].at), 500.0, 20.0);
    }
    // Three lines are stored, so the unanswered one has index 3 and is sent with a progress of 15
    // percent.
    EXPECT_EQ(sent[0].payload, ProgramBody((float)3 / 20.0f * 100.0f, u.file.lines[3]));
    EXPECT_GE(Count(log.text, "RETRY"), 5u);
    // It answers again: the programming goes on from that line.
    u.rig.sim.boot.silent = false;
    ASSERT_TRUE(u.rig.Until([&] { return u.rig.Booted(2); }, 30000));
    // Three lines from before the silence and 17 after it. The line that was sent again and again
    // is stored once.
    EXPECT_EQ(u.rig.sim.boot.linesStored, 20u);
  }

    // No "Erased" within 15 s: time-out, ERROR, ERRORWAIT, and Idle 15 s later.
    Update quiet;
    quiet.Start();
    Test_LogCapture log2;
    // Stops in the short state before the command, so that the board is already silent when the
    // erase goes out and cannot answer it.
    ASSERT_TRUE(quiet.rig.Until([&] { return quiet.rig.State() == SBC_STATE_ERASE; }, 30000));
    quiet.rig.sim.boot.silent = true;
    ASSERT_TRUE(quiet.rig.Until([&] { return quiet.rig.State() == SBC_STATE_ERASING; }, 1000));
    uint64_t erasing = quiet.rig.now;
    size_t before = quiet.rig.sim.log.size();
    ASSERT_TRUE(quiet.rig.Until([&] { return quiet.rig.State() == SBC_STATE_ERRORWAIT; }, 16000));
    EXPECT_NEAR((double)(quiet.rig.now - erasing), 15000.0, 30.0);
    // 15000 ms at one send per 500 ms make 30. The log position is taken after the state change,
    // when the first send may already be in the log, hence the tolerance of one.
    EXPECT_NEAR((double)quiet.rig.Sent("Erase", before).size(), 30.0, 1.0);
    EXPECT_TRUE(log2.contains("SolvarenBootloaderClient TIMEOUT!"));
    EXPECT_TRUE(log2.contains("SolvarenBootloaderClient_State_Error: 5"));
    uint64_t waiting = quiet.rig.now;
    // The error wait keeps a failing update from starting again at once, even though heartbeats
    // could ask for it. Only after it is the updater idle and open to a new start.
    ASSERT_TRUE(quiet.rig.Until([&] { return quiet.rig.State() == SBC_STATE_IDLE; }, 16000));
    EXPECT_NEAR((double)(quiet.rig.now - waiting), 15000.0, 30.0);
    size_t i = log2.text.find("SolvarenBootloaderClient_State_ERROR\n");
    size_t j = log2.text.find("SolvarenBootloaderClient_State_ERRORWAIT\n");
    size_t k = log2.text.rfind("SolvarenBootloaderClient_State_Idle\n");
    // A missing line gives npos, the largest value. If ERRORWAIT is missing, k cannot exceed j and
    // the check fails, so j needs no test of its own.
    EXPECT_TRUE(i != std::string::npos && j > i && k > j && k != std::string::npos);
}

TEST_F(FirmwareTest, AFileThatNeverVerifiesHaltsTheUpdaterAfterTheFourthAttemptAndNeverReboots) {
    Update u(400, 100);
    // Changes one bit in each byte of the check value. Start builds the file afterwards, so its
    // digest covers the changed value: the file passes the parse and fails only when the board
    // compares what was programmed.
    u.file.verifyCrc ^= 0x0101; // a file whose check never matches what it programs
    u.Start();
    u.rig.sim.boot.bootBeatMs = 1000;
    Test_LogCapture log;
    ASSERT_TRUE(u.rig.Until([&] { return u.rig.State() == SBC_STATE_HALT; }, 200000, 20));
    // The count is made on entering InitProgram, which follows an erase. The fifth entry is the
    // one that halts, so there are five erases but four programmed images.
    EXPECT_EQ(u.rig.sim.boot.erases, 5u) << "four attempts and the erase before the halt";
    EXPECT_EQ(Count(log.text, "SolvarenBootloaderClient_State_InitProgram\n"), 5u);
    EXPECT_EQ(Count(log.text, "SolvarenBootloaderClient_State_SPRCHALT\n"), 1u);
    EXPECT_TRUE(u.rig.Sent("Reboot").empty());
    EXPECT_TRUE(u.rig.sim.boot.boots.empty());
    EXPECT_EQ(u.rig.sim.boot.mode, 1) << "the board waits in its bootloader";
    // Halted for good: heartbeats start nothing and no command goes out.
    size_t from = u.rig.sim.log.size();
    // With a bootloader heartbeat every 1000 ms this gives the updater about 30 occasions to start
    // again. Halt differs from the error wait in that time does not end it.
    u.rig.Run(30000, 20);
    for (const BoardSimMessage& m : u.rig.FromController(from))
        EXPECT_NE(m.function, "SLV-BTL") << m.method;
    EXPECT_EQ(u.rig.State(), SBC_STATE_HALT);
}

TEST_F(FirmwareTest, TheBoardsSwitchesAnswerTwiceAndResetMidwayStillEndInTheVerifiedImage) {
    struct Case {
        const char* what;
        void (*set)(BoardSim&);
    } cases[] = {
        {"answers twice", [](BoardSim& s) { s.boot.answerTwice = true; }},
        {"drops and corrupts bytes", [](BoardSim& s) {
             s.faults.drop = 0.0005;
             s.faults.corrupt = 0.0005;
         }},
    };
    for (const Case& k : cases) {
        Update u(3000, 150);
        // Set before Start, so that the fault is present from the first exchange on.
        k.set(u.rig.sim);
        u.Start();
        ASSERT_TRUE(u.rig.Until([&] { return u.rig.Booted(2); }, 120000)) << k.what;
        ASSERT_EQ(u.rig.sim.boot.boots.size(), 1u) << k.what;
        EXPECT_EQ(u.rig.sim.boot.boots[0].crc, u.file.verifyCrc) << k.what;
        // 3000 bytes in lines of 150 make 20 lines. The count is a lower bound because an attempt
        // that has to begin again stores its lines anew.
        EXPECT_GE(u.rig.sim.boot.linesStored, 20u) << k.what;
    }
    // Reset mid-programming: the board came back in its bootloader and took the line again.
    Update reset(3000, 150);
    reset.rig.sim.boot.resetAfterLines = 7;
    reset.Start();
    ASSERT_TRUE(reset.rig.Until([&] { return reset.rig.sim.resets > 0; }, 30000));
    EXPECT_EQ(reset.rig.sim.boot.mode, 1);
    ASSERT_TRUE(reset.rig.Until([&] { return reset.rig.Booted(2); }, 30000));
    // Exactly 20, so the updater carried on with the line the reset had interrupted and did not
    // program the earlier seven again.
    EXPECT_EQ(reset.rig.sim.boot.linesStored, 20u);
    EXPECT_GE(reset.rig.sim.boot.resends, 1u) << "the unanswered line came again and was stored once";
}

TEST_F(FirmwareTest, AFileWithAtMostTenBytesOfLinesGoesStraightToVerify) {
    Update u;
    u.file.lines.clear();
    // The count stays at 1 although there are no lines: a header with a count of 0 is refused as
    // unreadable, and the file would never reach the verify step.
    u.file.lineCount = 1;
    u.file.verifyLength = 0;
    // The check value of zero bytes, so the board's comparison succeeds and the updater goes on to
    // the reboot.
    u.file.verifyCrc = BoardSim_ImageCrc(nullptr, 0);
    u.Start();
    Test_LogCapture log;
    ASSERT_TRUE(u.rig.Until([&] { return !u.rig.Sent("Verify").empty(); }, 30000));
    EXPECT_TRUE(u.rig.Sent("Program").empty());
    EXPECT_TRUE(log.contains("DONE PROGRAMING"));
    ASSERT_TRUE(u.rig.Until([&] { return !u.rig.Sent("Reboot").empty(); }, 5000));
    EXPECT_TRUE(u.rig.sim.boot.boots.empty()) << "an empty image does not boot";
}

// ---- against a real download server ----

namespace {

// The server and its access log are shared by the whole suite. A test therefore puts its own file
// in place first and counts downloads as a difference from the number it started with.
class FirmwareNginxTest : public FirmwareServerTest {
  protected:
    static void Serve(const std::vector<uint8_t>& bytes) { server.Serve(bytes); }
    static size_t Fetches() { return server.Fetches(); }
    static std::string Server() { return server.Host(); }
    static const TestCerts* Certs() { return &server.certs; }
};

} // namespace

TEST_F(FirmwareNginxTest, TheListAndTheFileComeOverHttpsAndABadLocalFileIsFetchedAgain) {
    OfwFile file = Ofw_Firmware(2, 2000, 100);
    Serve(Ofw_Build(file));
    // The CA bundle is what lets the server's certificate pass; the server uses one made by the
    // test CA.
    FirmwareRig rig(Server().c_str(), false, Certs()->caCert.c_str());
    ASSERT_EQ(rig.Start(), 0);
    ASSERT_NE(rig.U(), nullptr);
    rig.SetTarget(0); // follow the newest
    // What an earlier, corrupted download left at the path.
    OfwFile stale = file;
    stale.badDigest = true;
    // The parse comes before the download, so this file is tried first and refused. Its refusal is
    // the reason for the single fetch counted below.
    ASSERT_TRUE(Ofw_Write(FirmwarePath(), Ofw_Build(stale)));
    size_t fetches = Fetches();
    Test_LogCapture log;
    ASSERT_TRUE(rig.Until([&] { return rig.Booted(2); }, 60000)) << BoardSim_DumpMessages(&rig.sim);
    ASSERT_TRUE(rig.Until([&] { return rig.State() == SBC_STATE_IDLE; }, 20000));
    EXPECT_TRUE(log.contains("Downloading firmware list from: https://127.0.0.1:"));
    EXPECT_TRUE(log.contains("Latest Firmware: 2"));
    EXPECT_TRUE(log.contains("SolvarenBootloaderClient: Hash error!"));
    EXPECT_TRUE(log.contains("Removing file and downloading it again."));
    EXPECT_TRUE(log.contains("Firmware downloaded!"));
    EXPECT_EQ(Fetches(), fetches + 1);
    EXPECT_EQ(rig.sim.boot.boots.size(), 1u);
    EXPECT_EQ(rig.sim.boot.boots[0].crc, file.verifyCrc);
    // The temporary name must be gone once the download is complete; the final path holds the
    // whole file, compared byte for byte below.
    EXPECT_FALSE(FileTest_Exists(FirmwarePath() + ".part"));
    std::string got = FileTest_Read(FirmwarePath());
    std::vector<uint8_t> want = Ofw_Build(file);
    EXPECT_TRUE(got == std::string(want.begin(), want.end()));
}

TEST_F(FirmwareNginxTest, ABadFileOnTheServerIsFetchedOnceMoreThenTheUpdateEndsInError) {
    struct Case {
        const char* what;
        void (*spoil)(OfwFile&);
    } cases[] = {
        {"digest", [](OfwFile& f) { f.badDigest = true; }},
        {"hashed size past the end", [](OfwFile& f) { f.hashedSizeDelta = 64; }},
        {"model name", [](OfwFile& f) { f.modelName = "OtherBoard"; }},
        {"build", [](OfwFile& f) { f.build = "beta"; }},
    };
    for (const Case& k : cases) {
        OfwFile file = Ofw_Firmware(2, 800, 100);
        k.spoil(file);
        Serve(Ofw_Build(file));
        FirmwareRig rig(Server().c_str(), false, Certs()->caCert.c_str());
        ASSERT_EQ(rig.Start(), 0);
        // A fixed target skips the list, so the file itself is the first thing requested.
        rig.SetTarget(2);
        size_t fetches = Fetches();
        Test_LogCapture log;
        ASSERT_TRUE(rig.Until([&] { return rig.State() == SBC_STATE_ERRORWAIT; }, 60000)) << k.what;
        // One fetch because nothing is at the path, a second after the first refusal. The second
        // refusal ends the update, so there is no third.
        EXPECT_EQ(Fetches(), fetches + 2) << k.what;
        EXPECT_EQ(rig.U()->errorCode, (uint32_t)SBC_ERROR_INVALID_AGAIN) << k.what;
        EXPECT_FALSE(FileTest_Exists(FirmwarePath())) << k.what;
        EXPECT_TRUE(rig.sim.boot.boots.empty()) << k.what;
        // The file is judged before the erase, so a bad one never costs the board the image it
        // runs.
        EXPECT_EQ(rig.sim.boot.erases, 0u) << k.what;
        Hardware_DisposeGlobal();
    }
}

TEST_F(FirmwareNginxTest, AServerWhoseCertificateDoesNotCheckOrThatSpeaksPlainHttpGetsNothingFetched) {
    Serve(Ofw_Build(Ofw_Firmware(2, 800, 100)));
    struct Case {
        const char* what;
        // Held as a std::string because Server() returns a temporary; a plain pointer into it
        // would be left dangling once the table is built.
        std::string host;
        const char* ca;
    } cases[] = {
        {"no trusted CA", Server(), nullptr},
        {"plain HTTP port", "127.0.0.1:" + std::to_string(server.peer.httpPort), Certs()->caCert.c_str()},
    };
    for (const Case& k : cases) {
        FirmwareRig rig(k.host.c_str(), false, k.ca);
        ASSERT_EQ(rig.Start(), 0);
        // Following the latest makes the list the first request, so the connection already fails
        // there and no version is ever chosen.
        rig.SetTarget(0);
        size_t fetches = Fetches();
        Test_LogCapture log;
        ASSERT_TRUE(rig.Until([&] { return rig.State() == SBC_STATE_ERRORWAIT; }, 60000)) << k.what;
        EXPECT_TRUE(log.contains("Updater_GetLatest_Callback: SimpleHTTPClient_Event_Error")) << k.what;
        // Counts the requests for 2.ofw in the access log; a request for the list would not show
        // up in this number.
        EXPECT_EQ(Fetches(), fetches) << k.what;
        EXPECT_FALSE(FileTest_Exists(FirmwarePath())) << k.what;
        EXPECT_EQ(rig.sim.boot.erases, 0u) << k.what;
        Hardware_DisposeGlobal();
    }
}
