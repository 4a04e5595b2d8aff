// Test entry point: sets the logger up as the program does (standard output
// silenced unless ORMU_TEST_LOG=1, the RAM ring always on) and runs GoogleTest.
#include "TestSupport.h"

#include "Libs/WriteBack.h"
#include "core/NLog.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace {
// Runs the test program and gives tests their scratch folders, log capture and logger reset. One
// sink is registered with the logger; it formats each record once and appends the line to every
// live Test_LogCapture, which enters and leaves g_captures in its constructor and destructor.
// Captures therefore need no change to the logger's sinks.
std::vector<Test_LogCapture*> g_captures;
void CaptureWrite(NLog_Sink*, const NLog_Record* record) {
    char line[NLOG_LINE_BUFFER];
    NLog_FormatLine(record, line, sizeof line);
    for (auto* c : g_captures) {
        c->text += line;
        c->text += "\n";
    }
}
NLog_Sink g_CaptureSink = {"capture", 0, CaptureWrite, nullptr, nullptr};
} // namespace

Test_LogCapture::Test_LogCapture() { g_captures.push_back(this); }
Test_LogCapture::~Test_LogCapture() { std::erase(g_captures, this); }

std::string Test_MakeTempDir(const char* name) {
    std::string base = std::string(ORMU_TEST_TMP) + "/" + name + ".XXXXXX";
    // The result is ignored because the folder usually exists already; a real failure shows up in
    // mkdtemp below.
    mkdir(ORMU_TEST_TMP, 0755);
    // mkdtemp replaces the XXXXXX in place, so it needs a writable, null-terminated copy.
    std::vector<char> path(base.begin(), base.end());
    path.push_back('\0');
    if (!mkdtemp(path.data())) return {};
    return std::string(path.data());
}

void Test_RemoveTree(const std::string& path) {
    WriteBack_Drain(); // nothing still to be written into the tree
    struct stat st;
    // lstat does not follow links: a symbolic link is unlinked itself and its target stays
    // untouched.
    if (lstat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
        if (DIR* d = opendir(path.c_str())) {
            while (dirent* e = readdir(d)) {
                if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
                Test_RemoveTree(path + "/" + e->d_name);
            }
            closedir(d);
        }
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

// Rebuilds only the logger's side; g_captures is left alone, so captures alive across a reset stay
// registered.
void Test_ResetLogging() {
    NLog_Shutdown();
    NLog_SetGlobalLevel(0);
    NLog_Initialize();
    const char* show = std::getenv("ORMU_TEST_LOG");
    if (show && !strcmp(show, "1")) NLog_Sink_Stdout_Initialize(0);
    NLog_Sink_RamRing_Initialize(0);
    NLog_AddSink(&g_CaptureSink);
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    Test_ResetLogging();
    return RUN_ALL_TESTS();
}
