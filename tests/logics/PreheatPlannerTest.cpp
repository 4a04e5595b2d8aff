// The PreheatPlanner block: its file "PH/<uuid>.ph" made empty and held open
// while the block lives, outputs that never move, and a file that cannot be
// opened refusing the block.
#include "FileTestHelpers.h"
#include "LogicBlockRig.h"

#include <dirent.h>
#include <unistd.h>

#include <cmath>
#include <string>

namespace {

// Open descriptors of this process on that path.
int OpenCount(const std::string& path) {
    char want[4096];
    if (!realpath(path.c_str(), want)) return 0;
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    while (dirent* e = d ? readdir(d) : nullptr) {
        char link[4096];
        ssize_t len = readlinkat(dirfd(d), e->d_name, link, sizeof link - 1);
        if (len <= 0) continue;
        link[len] = 0;
        n += std::string(link) == want;
    }
    if (d) closedir(d);
    return n;
}

struct PreheatPlanner : FileTest_InScratchDir {
    PreheatPlanner() : FileTest_InScratchDir("preheat") {}
};

TEST_F(PreheatPlanner, EmptyFileHeldOpenAndOutputsAtRest) {
    const std::string path = std::string("PH/") + RIG_BLOCK_UUID + ".ph";
    {
        LogicBlockRig rig;
        // Upper case in the document; the file is named by the parsed UUID's canonical text.
        ASSERT_EQ(rig.Load(R"({"type": 615, "uuid": "1A2B3C4D-0000-4000-8000-00000000B001",
                              "constant": {"LeadTime": 7200, "UseWeatherForecast": true}})"),
                  0);
        EXPECT_EQ(rig.block->divider, 0);
        ASSERT_TRUE(FileTest_Exists(path));
        EXPECT_EQ(FileTest_Read(path), "");
        EXPECT_EQ(OpenCount(path), 1) << "kept open";
        rig.Dec("IndoorTemp") = 15;
        rig.Dec("Setpoint") = 21;
        rig.Dec("OutdoorTemp") = -20;
        rig.Dec("LeadTime") = NAN;
        for (int pass = 0; pass < 5; pass++) {
            rig.Work(pass % 2 ? -1 : pass + 1, 10.0 + pass);
            EXPECT_EQ(rig.OutBool("Active"), 0);
            EXPECT_EQ(rig.OutDec("TimeToOn"), 0);
        }
        rig.Unload();
        EXPECT_EQ(OpenCount(path), 0) << "closed at dispose";
    }
    // A file with content is opened as it is, never cut.
    FileTest_Write(path, "kept");
    LogicBlockRig rig;
    ASSERT_EQ(rig.Load(R"({"type": 615})"), 0);
    EXPECT_EQ(FileTest_Read(path), "kept");
}

TEST_F(PreheatPlanner, UnopenableFileRefusesTheBlock) {
    FileTest_Write("PH", "a plain file where the folder should be");
    LogicBlockRig rig;
    EXPECT_EQ(rig.Load(R"({"type": 615})"), -2);
    EXPECT_TRUE(rig.log.contains("{DBG}{PreheatPlanner} FileEEPROM_Initialize: -2")) << rig.log.text;
    EXPECT_TRUE(rig.log.contains("Failed to load block type #615"));
}

} // namespace
