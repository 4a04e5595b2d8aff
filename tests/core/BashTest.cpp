// Remote shell "STRING(BASH)" through the session layer's JSON-call path with
// fake cloud messages: "status", "run" with its deferred answer, the trust
// marks, the time limit that kills the command's whole process group, the
// output cap, and disposal while commands run. Commands are real child
// processes; the tests wait for their output or their end (poll, waitid),
// never for a time, and move the deadline with injected time.
#include "core/Bash.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "CloudTestRig.h"
#include "CoreSessionRig.h"
#include "FileTestHelpers.h"
#include "TestSupport.h"
#include "Libs/jansson.h"
#include "core/StateMachineWorker.h"

using corerig::Trust;

namespace {

// Commands run in a scratch folder (the working directory).
class BashTest : public FileTest_InScratchDir {
  protected:
    BashTest() : FileTest_InScratchDir("Bash") {}
    corerig::CoreRig* rig = nullptr;
    void SetUp() override {
        FileTest_InScratchDir::SetUp();
        ASSERT_EQ(StateMachineWorker_Initialize(), 0);
        rig = new corerig::CoreRig();
        ASSERT_EQ(Bash_Init(), 0);
        ASSERT_NE(g_Bash->session, nullptr);
    }
    void TearDown() override {
        Bash_Dispose();
        delete rig;
        StateMachineWorker_Dispose();
        FileTest_InScratchDir::TearDown();
    }

    corerig::Answer Call(const char* method, const char* params, Trust trust = Trust::Authenticated) {
        return rig->Call(BASH_CHANNEL, method, params, trust);
    }
    int Running() {
        int n = 0;
        for (const BashJob& job : g_Bash->jobs)
            n += job.used;
        return n;
    }
    // Steps the shell's task at the rig's time until no command is left,
    // waiting for the commands' output and their end in between.
    void RunToEnd() {
        for (int guard = 0; guard < 100000 && Running() > 0; guard++) {
            Bash_Work(g_Bash->task, rig->now);
            for (const BashJob& job : g_Bash->jobs) {
                if (!job.used) continue;
                if (job.fd >= 0) {
                    pollfd p{job.fd, POLLIN, 0};
                    poll(&p, 1, 1000);
                } else if (job.pid > 0) {
                    siginfo_t info{};
                    waitid(P_PID, (id_t)job.pid, &info, WEXITED | WNOWAIT);
                }
                break;
            }
        }
        ASSERT_EQ(Running(), 0);
    }
    // Starts "run" and returns the answer sent once the command is done.
    corerig::Answer Run(const char* command) {
        json_t* params = jansson_pack("{s:s}", "cmd", command);
        std::string text = corerig::Compact(params);
        jansson_decref(params);
        corerig::Answer immediate = Call("run", text.c_str());
        EXPECT_FALSE(immediate.sent) << immediate.json; // answered later, not at once
        RunToEnd();
        return rig->Read();
    }
};

bool Gone(pid_t pid) {
    if (kill(pid, 0) != 0) return true;
    // A reaped child's orphaned grandchild may linger as a zombie of init.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    size_t close = text.rfind(')');
    return close == std::string::npos || (close + 2 < text.size() && text[close + 2] == 'Z');
}

TEST_F(BashTest, StatusAnswersOkToEveryDecryptedMessageAndNothingElse) {
    struct Row {
        const char* name;
        Trust trust;
        bool numericMethod;
        int code;
        const char* data;
    } rows[] = {
        {"authenticated", Trust::Authenticated, false, 1, R"({"status":"ok"})"},
        {"decrypted only", Trust::DecryptedOnly, false, 1, R"({"status":"ok"})"},
        {"clear", Trust::Clear, false, -1, ""},
        {"method not a STRING", Trust::Authenticated, true, -1, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Test_LogCapture log;
        corerig::Answer a = rig->Call(BASH_CHANNEL, "status", nullptr, row.trust, row.numericMethod);
        ASSERT_TRUE(a.sent);
        EXPECT_EQ(a.code, row.code);
        EXPECT_EQ(a.data, row.data);
        if (row.trust == Trust::Clear) {
            EXPECT_TRUE(log.contains("Bash: Received message not decrypted!"));
        }
    }
    // Unknown methods: 0 and no reply at all.
    EXPECT_FALSE(Call("reboot", nullptr).sent);
}

TEST_F(BashTest, RunAnswersTheCommandsStandardOutputOnceItHasEnded) {
    struct Row {
        const char* command;
        const char* data;
    } rows[] = {
        {"echo hello", R"({"output":"hello\n","status":"ok"})"},
        {"true", R"({"output":"","status":"ok"})"},
        {"echo out; echo err >&2; exit 3", R"({"output":"out\n","status":"ok"})"}, // stderr not collected
        {"printf 'a\\377b\\000c\\303'", R"({"output":"a?b?c?","status":"ok"})"},  // kept valid UTF-8
        {"printf '\\303\\251t\\342\\202\\254'", R"({"output":"ét€","status":"ok"})"},
        {"cat", R"({"output":"","status":"ok"})"}, // standard input is /dev/null
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.command);
        corerig::Answer a = Run(row.command);
        ASSERT_TRUE(a.sent);
        EXPECT_EQ(a.code, 0);
        EXPECT_EQ(a.data, row.data);
    }
}

TEST_F(BashTest, RunActsOnlyForAnAuthenticatedSenderWithACommand) {
    for (Trust trust : {Trust::Clear, Trust::DecryptedOnly}) {
        corerig::Answer a = Call("run", R"({"cmd":"touch ran"})", trust);
        ASSERT_TRUE(a.sent);
        EXPECT_EQ(a.code, -1);
        EXPECT_EQ(a.data, "");
        EXPECT_EQ(Running(), 0);
    }
    EXPECT_NE(access("ran", F_OK), 0);

    corerig::Answer a = Call("run", R"({"command":"true"})");
    EXPECT_EQ(a.code, 1);
    EXPECT_EQ(a.data, R"({"error":"Missing 'cmd' parameter"})");
    a = Call("run", R"({"cmd":7})");
    EXPECT_EQ(a.code, 1);
    EXPECT_EQ(a.data, R"({"error":"Missing 'cmd' parameter"})");
    EXPECT_EQ(Running(), 0);
}

// A shell program that cannot be started is answered at once, and leaves no job.
TEST_F(BashTest, RunWithAShellThatCannotBeStartedAnswersAtOnce) {
    const char* saved = g_Bash_Shell;
    g_Bash_Shell = "/nonexistent/sh";
    corerig::Answer a = Call("run", R"({"cmd":"true"})");
    g_Bash_Shell = saved;
    ASSERT_TRUE(a.sent);
    EXPECT_EQ(a.code, 1);
    EXPECT_EQ(a.data, R"({"error":"Failed to run command"})");
    EXPECT_EQ(Running(), 0);
}

TEST_F(BashTest, ACommandPastItsTimeLimitIsKilledWithItsChildrenAndTheAnswerSaysSo) {
    EXPECT_LT(BASH_RUN_TIMEOUT_MS, 10000u); // well below the daemon's heartbeat time-out
    // The shell prints its background child's pid, then both wait for ever.
    Test_LogCapture log;
    EXPECT_FALSE(Call("run", R"({"cmd":"sleep 600 & echo $!; sleep 600"})").sent);
    ASSERT_EQ(Running(), 1);
    BashJob& job = g_Bash->jobs[0];
    pid_t shell = job.pid;
    for (int guard = 0; guard < 100 && job.length == 0; guard++) {
        pollfd p{job.fd, POLLIN, 0};
        poll(&p, 1, 1000);
        Bash_Work(g_Bash->task, rig->now);
    }
    pid_t child = (pid_t)atoi(job.output ? job.output : "0");
    ASSERT_GT(child, 0);
    // Readable once that process has ended (it is not our child: no wait).
    int childEnded = (int)syscall(SYS_pidfd_open, child, 0);
    ASSERT_GE(childEnded, 0);

    Bash_Work(g_Bash->task, rig->now + BASH_RUN_TIMEOUT_MS - 1);
    EXPECT_EQ(Running(), 1);
    EXPECT_FALSE(rig->Read().sent);
    Bash_Work(g_Bash->task, rig->now + BASH_RUN_TIMEOUT_MS);
    EXPECT_EQ(Running(), 0);
    corerig::Answer a = rig->Read();
    ASSERT_TRUE(a.sent);
    EXPECT_EQ(a.code, 1);
    EXPECT_EQ(a.data, "{\"error\":\"Command stopped: time limit reached\",\"output\":\"" + std::to_string(child) +
                          "\\n\",\"status\":\"timeout\"}");
    EXPECT_TRUE(log.contains("stopped after 5000 ms"));
    EXPECT_TRUE(Gone(shell));
    pollfd p{childEnded, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 10000), 1); // the kill reached the shell's child too
    close(childEnded);
}

TEST_F(BashTest, ChildrenThatKeepTheOutputOpenAfterTheShellEndedAreKilledAtTheDeadline) {
    EXPECT_FALSE(Call("run", R"({"cmd":"sleep 600 & echo $!"})").sent);
    BashJob& job = g_Bash->jobs[0];
    siginfo_t info{};
    ASSERT_EQ(waitid(P_PID, (id_t)job.pid, &info, WEXITED | WNOWAIT), 0); // the shell has ended
    for (int guard = 0; guard < 100 && job.length == 0; guard++) {
        pollfd p{job.fd, POLLIN, 0};
        poll(&p, 1, 1000);
        Bash_Work(g_Bash->task, rig->now);
    }
    ASSERT_EQ(Running(), 1); // its child holds the output open
    pid_t child = (pid_t)atoi(job.output ? job.output : "0");
    ASSERT_GT(child, 0);
    int childEnded = (int)syscall(SYS_pidfd_open, child, 0);
    ASSERT_GE(childEnded, 0);
    Bash_Work(g_Bash->task, rig->now + BASH_RUN_TIMEOUT_MS);
    corerig::Answer a = rig->Read();
    EXPECT_EQ(a.code, 1);
    EXPECT_NE(a.data.find("\"status\":\"timeout\""), std::string::npos) << a.data;
    pollfd p{childEnded, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 10000), 1);
    close(childEnded);
}

TEST_F(BashTest, OutputIsCappedAndMarkedTruncatedWhileTheCommandRunsToItsEnd) {
    corerig::Answer a = Run("head -c 70000 /dev/zero | tr '\\000' a; echo done > finished");
    ASSERT_TRUE(a.sent);
    EXPECT_EQ(a.code, 0);
    json_t* data = jansson_loads(a.data.c_str(), 0, nullptr);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(jansson_string_length(jansson_object_get(data, "output")), BASH_OUTPUT_MAX);
    EXPECT_TRUE(jansson_is_true(jansson_object_get(data, "truncated")));
    EXPECT_STREQ(jansson_string_value(jansson_object_get(data, "status")), "ok");
    jansson_decref(data);
    EXPECT_EQ(access("finished", F_OK), 0); // the pipe was drained, the command not blocked

    // Endless output: capped, then stopped at the time limit.
    EXPECT_FALSE(Call("run", R"({"cmd":"yes"})").sent);
    for (int i = 0; i < 50; i++) {
        pollfd p{g_Bash->jobs[0].fd, POLLIN, 0};
        poll(&p, 1, 1000);
        Bash_Work(g_Bash->task, rig->now);
    }
    EXPECT_EQ(g_Bash->jobs[0].length, BASH_OUTPUT_MAX);
    Bash_Work(g_Bash->task, rig->now + BASH_RUN_TIMEOUT_MS);
    a = rig->Read();
    EXPECT_EQ(a.code, 1);
    EXPECT_NE(a.data.find("\"status\":\"timeout\""), std::string::npos);
    EXPECT_NE(a.data.find("\"truncated\":true"), std::string::npos);
}

TEST_F(BashTest, CommandsRunSideBySideUpToTheLimitAndDisposeKillsThem) {
    pid_t pids[BASH_JOBS_MAX];
    for (int i = 0; i < BASH_JOBS_MAX; i++) {
        EXPECT_FALSE(Call("run", R"({"cmd":"sleep 600"})").sent);
        pids[i] = g_Bash->jobs[i].pid;
    }
    corerig::Answer a = Call("run", R"({"cmd":"true"})");
    EXPECT_EQ(a.code, 1);
    EXPECT_EQ(a.data, R"({"error":"Too many commands running"})");
    Bash_Work(g_Bash->task, rig->now); // the others keep running
    EXPECT_EQ(Running(), BASH_JOBS_MAX);

    Bash_Dispose();
    EXPECT_EQ(g_Bash, nullptr);
    for (pid_t pid : pids)
        EXPECT_TRUE(Gone(pid)) << pid;
    EXPECT_EQ(rig->Sub(BASH_CHANNEL), nullptr); // the sub-session is gone with it
    EXPECT_FALSE(rig->Read().sent);             // and no answer leaves
}

TEST_F(BashTest, InitOnceAndWithoutACoreSession) {
    EXPECT_EQ(Bash_Init(), 1);
    EXPECT_EQ(rig->Sub(BASH_CHANNEL), g_Bash->session);
    Bash_Dispose();
    delete rig;
    rig = nullptr;
    Test_LogCapture log;
    EXPECT_EQ(Bash_Init(), 0); // goes on without its sub-session
    EXPECT_EQ(g_Bash->session, nullptr);
    EXPECT_TRUE(log.contains("wComSession_Spawn(STRING(BASH)): -4"));
    rig = new corerig::CoreRig();
}

// ---- through the cloud stand-in ----

// The device's cloud client and Core session joined to the stand-in over an
// in-memory stream: the deferred answer of "run" must leave on the same road
// the request came in, encrypted when it came encrypted.
struct CloudBash {
    cloudrig::Rig rig;
    explicit CloudBash(bool encrypted) : rig(cloudrig::Rig::Core, true, encrypted) { EXPECT_EQ(Bash_Init(), 0); }
    ~CloudBash() { Bash_Dispose(); }
    // Waits (in real time, the injected clock standing still) for the
    // running commands to end, so their deadline is never what stops them.
    void WaitForCommands() {
        if (!g_Bash) return;
        for (BashJob& job : g_Bash->jobs) {
            for (int guard = 0; job.used && job.fd >= 0 && guard < 1000; guard++) {
                pollfd p{job.fd, POLLIN, 0};
                poll(&p, 1, 1000);
                Bash_StepJob(&job, rig.now);
            }
            if (job.used && job.pid > 0) {
                siginfo_t info{};
                waitid(P_PID, (id_t)job.pid, &info, WEXITED | WNOWAIT);
            }
        }
    }
    cloudrig::Reply Run(const char* params) {
        uint32_t id = rig.Call(BASH_CHANNEL, "run", params);
        rig.RunUntil([&] { return rig.replies.count(id) > 0 || (g_Bash && g_Bash->jobs[0].used); }, 3000);
        WaitForCommands();
        rig.RunUntil([&] { return rig.replies.count(id) > 0; }, 3000);
        return rig.replies.count(id) ? rig.replies[id] : cloudrig::Reply{};
    }
};

TEST(BashCloud, RunAnswersOnTheEncryptedRoadOfItsRequest) {
    CloudBash cloud(true);
    ASSERT_TRUE(cloud.rig.WaitEncrypted());
    cloudrig::Reply r = cloud.Run(R"({"cmd":"echo through the cloud"})");
    ASSERT_TRUE(r.answered);
    EXPECT_EQ(r.json, R"({"code":0,"data":{"status":"ok","output":"through the cloud\n"}})");
    EXPECT_EQ(r.crypto.AES_Decrypted, 1);
    r = cloud.rig.CallAndWait(BASH_CHANNEL, "status", "{}");
    EXPECT_EQ(r.json, R"({"code":1,"data":{"status":"ok"}})");
}

TEST(BashCloud, TheClearRoadIsRefused) {
    CloudBash cloud(false);
    cloud.rig.Run(2000);
    EXPECT_EQ(cloud.Run(R"({"cmd":"touch ran"})").json, R"({"code":-1})");
    EXPECT_EQ(cloud.rig.CallAndWait(BASH_CHANNEL, "status", "{}").json, R"({"code":-1})");
    EXPECT_NE(access("ran", F_OK), 0);
}

} // namespace
