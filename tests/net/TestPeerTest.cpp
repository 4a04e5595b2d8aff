// Finding the peer programs the tests start: PATH first, then the system
// folders; only executable regular files count.
#include "FileTestHelpers.h"
#include "TestPeer.h"
#include "TestSupport.h"

#include <sys/stat.h>

#include <cstdlib>
#include <string>

namespace {

class TestPeerFind : public FileTest_InScratchDir {
  protected:
    TestPeerFind() : FileTest_InScratchDir("peerfind") {}
    void SetUp() override {
        FileTest_InScratchDir::SetUp();
        const char* path = getenv("PATH");
        savedPath = path ? path : "";
        hadPath = path != nullptr;
    }
    void TearDown() override {
        if (hadPath)
            setenv("PATH", savedPath.c_str(), 1);
        else
            unsetenv("PATH");
        FileTest_InScratchDir::TearDown();
    }
    void Program(const std::string& path, mode_t mode = 0755) {
        FileTest_Write(path, "#!/bin/sh\nexit 0\n");
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
    }
    std::string savedPath;
    bool hadPath = false;
};

TEST_F(TestPeerFind, PathEntriesComeFirstInTheirOrderThenTheSystemFolders) {
    mkdir("a", 0755);
    mkdir("b", 0755);
    mkdir("b/sh", 0755); // a folder of that name is no program
    Program(dir + "/a/ormu-peer-probe", 0644); // not executable: passed over
    Program(dir + "/b/ormu-peer-probe");
    Program(dir + "/a/sh");
    setenv("PATH", ("relative:" + dir + "/a:" + dir + "/b").c_str(), 1);

    EXPECT_EQ(TestPeer_FindProgram("ormu-peer-probe"), dir + "/b/ormu-peer-probe");
    EXPECT_EQ(TestPeer_FindProgram("sh"), dir + "/a/sh"); // a user's own build wins
    EXPECT_EQ(TestPeer_FindProgram("ormu-no-such-peer"), "");

    // Without PATH (or with one lacking them) the system folders still count.
    unsetenv("PATH");
    std::string sh = TestPeer_FindProgram("sh");
    ASSERT_GT(sh.size(), 3u);
    EXPECT_EQ(sh.compare(sh.size() - 3, 3, "/sh"), 0) << sh;
    EXPECT_EQ(sh.find(dir), std::string::npos) << sh;
    EXPECT_EQ(TestPeer_FindProgram("ormu-peer-probe"), "");
}

TEST_F(TestPeerFind, ANameWithASlashIsTakenAsItIs) {
    Program(dir + "/probe");
    Program(dir + "/plain", 0644);
    EXPECT_EQ(TestPeer_FindProgram((dir + "/probe").c_str()), dir + "/probe");
    EXPECT_EQ(TestPeer_FindProgram((dir + "/plain").c_str()), "");
    EXPECT_EQ(TestPeer_FindProgram(""), "");
}

} // namespace
