// tools/bundle as a user runs it: the bundles it packs pass the controller's
// package check against the master key it wrote for that controller, its keys
// are made once and reused, and bad input ends it with an error and no file.
#include "BundleTestRig.h"

#include "Libs/ComPublicKey.h"

#include <sys/stat.h>

#include <cstdlib>

using namespace brig;

namespace {

const std::string kTool = std::string(ORMU_BINARY_DIR) + "/bundle";

class BundleTool : public BundleRig {
  protected:
    std::string output;
    // Runs the tool with these arguments: its exit status, its output in `output`.
    int Run(const std::string& args) {
        int status = std::system((kTool + " " + args + " > tool.out 2>&1").c_str());
        output = FileTest_Read("tool.out");
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    void Folder(const std::string& dir) {
        mkdir(dir.c_str(), 0755);
        mkdir((dir + "/pages").c_str(), 0755);
        FileTest_Write(dir + "/app.logic", Logic("aaaaaaaa-0000-4000-8000-0000000000a1", "App"));
        FileTest_Write(dir + "/pages/home.oled", R"({"id": "home"})");
        FileTest_Write(dir + "/notes.txt", "not packed");
    }
    // The package check of the controller whose folder is `controller`.
    int Check(const std::string& path, const std::string& controller) {
        ComPublicKey* master = nullptr;
        EXPECT_GE(ComPublicKey_InitializePtr(nullptr, &master), 0);
        std::string key = controller + "/certs/" + bm::MASTER_ID + ".public";
        int rc = ComPublicKey_LoadFromFile(master, key.c_str()) == 0 ? Bundles_ProcessFile(path.c_str(), master) : -100;
        ComPublicKey_DisposePtr(&master);
        return rc;
    }
};

TEST_F(BundleTool, PacksAFolderTheControllerAcceptsAndReusesItsKeys) {
    if (access(kTool.c_str(), X_OK) != 0) GTEST_SKIP() << "tools/bundle is not built";
    Folder("app");
    Start();
    ASSERT_EQ(Run("-k keys -c ctl app one.bundle"), 0) << output;
    EXPECT_NE(output.find("made key"), std::string::npos);
    ASSERT_EQ(Check("one.bundle", "ctl"), 0);

    // Again with the same keys: nothing made, the same uuid (an update), still accepted.
    ASSERT_EQ(Run("-k keys -v 2.0 app two.bundle"), 0) << output;
    EXPECT_EQ(output.find("made key"), std::string::npos) << output;
    char first[64], second[64];
    ASSERT_EQ(Bundles_PeekManifestUUID("one.bundle", first, sizeof first), 0);
    ASSERT_EQ(Bundles_PeekManifestUUID("two.bundle", second, sizeof second), 0);
    EXPECT_STREQ(first, second);
    Bundles_Dispose(); // a fresh start, where the first one was not installed yet
    Start();
    EXPECT_EQ(Check("two.bundle", "ctl"), 0);
    struct stat folder {}, key {};
    ASSERT_EQ(stat("keys", &folder), 0);
    ASSERT_EQ(stat("keys/master.private", &key), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    EXPECT_EQ(key.st_mode & 0777, 0600u);

    // A controller that holds another master key refuses what these keys sign.
    ASSERT_EQ(Run("-k otherkeys -c other app three.bundle"), 0) << output;
    EXPECT_NE(Check("one.bundle", "other"), 0);
}

TEST_F(BundleTool, BadInputEndsWithAnErrorAndNoFile) {
    if (access(kTool.c_str(), X_OK) != 0) GTEST_SKIP() << "tools/bundle is not built";
    Folder("app");
    mkdir("empty", 0755);
    FileTest_Write("empty/readme.txt", "x");
    const struct {
        const char* args;
        const char* says;
    } cases[] = {
        {"-k keys missing out.bundle", "is not a folder"},
        {"-k keys empty out.bundle", "holds no .logic, .oled or .font file"},
        {"-k keys -u not-a-uuid app out.bundle", "is not a uuid"},
        {"-k keys app", "usage"},
        {"-x app out.bundle", "usage"},
    };
    for (const auto& c : cases) {
        EXPECT_NE(Run(c.args), 0) << c.args;
        EXPECT_NE(output.find(c.says), std::string::npos) << c.args << ": " << output;
        EXPECT_NE(access("out.bundle", F_OK), 0) << c.args;
    }
    // A master key file that holds another id is not taken for the master.
    ASSERT_EQ(Run("-k keys app ok.bundle"), 0) << output;
    ASSERT_EQ(rename("keys/publisher.private", "keys/master.private"), 0);
    EXPECT_NE(Run("-k keys app out.bundle"), 0);
    EXPECT_NE(output.find("not the master id"), std::string::npos) << output;
}

} // namespace
