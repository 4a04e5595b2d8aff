// libcurl driver: one set-up with one multi handle, a task that suspends when
// idle, completion and time-out callbacks, one message per step.
#include "TestSupport.h"

#include <arpa/inet.h>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/StateMachineWorker.h"
#include "net/CurlGlobal.h"

namespace {

// Returning the full byte count tells libcurl that the data was consumed. Any other count would
// end the transfer with a write error.
size_t Discard(char*, size_t size, size_t count, void*) {
    return size * count;
}

// Passed to CurlGlobal_StartHandle as the user pointer, so it has to outlive the started record.
// The size of timedOut counts the callbacks and its values tell completions (false) from time-outs
// (true).
struct Calls {
    std::vector<bool> timedOut; // one entry per callback
    CurlGlobal_Handle* handle = nullptr;
    bool stopOnCall = false; // stop and dispose the record inside the callback
};

// The call is recorded before anything else, so a test still sees it when the record is gone by
// the time the callback returns.
void OnCall(void* user, bool timedOut) {
    auto* calls = static_cast<Calls*>(user);
    calls->timedOut.push_back(timedOut);
    if (calls->stopOnCall) {
        // Stopping comes before disposing, so the record has left the driver's list when it is
        // released. The pointer is then cleared because it would dangle.
        CurlGlobal_StopHandle(calls->handle);
        CurlGlobal_DisposeHandle(calls->handle);
        calls->handle = nullptr;
    }
}

// A handle that never reaches a proxy, whatever the environment says.
CurlGlobal_Handle* NewHandle(const std::string& url) {
    CurlGlobal_Handle* handle = CurlGlobal_NewHandle();
    if (!handle) return nullptr;
    // libcurl copies string options, so the caller's temporary url may die after this function
    // returns.
    curl_easy_setopt(handle->easy, CURLOPT_URL, url.c_str());
    // An empty proxy string turns off proxies, including those named by environment variables; the
    // "*" below exempts every host as well.
    curl_easy_setopt(handle->easy, CURLOPT_PROXY, "");
    curl_easy_setopt(handle->easy, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(handle->easy, CURLOPT_WRITEFUNCTION, Discard);
    return handle;
}

} // namespace

// Each test gets its own worker, driver and temporary directory. The driver's task lives in the
// worker, so the worker is set up first and disposed last.
class CurlGlobalTest : public ::testing::Test {
  protected:
    std::string dir;
    std::string fileUrl;

    void SetUp() override {
        // A fatal failure here skips the test body, but GoogleTest still runs TearDown.
        ASSERT_EQ(StateMachineWorker_Initialize(), 0);
        ASSERT_EQ(CurlGlobal_Initialize(), 0);
        dir = Test_MakeTempDir("CurlGlobal");
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before a transfer can read it.
        std::ofstream(dir + "/data.txt") << "hello";
        fileUrl = "file://" + dir + "/data.txt";
    }
    void TearDown() override {
        CurlGlobal_Dispose();
        StateMachineWorker_Dispose();
        Test_RemoveTree(dir);
    }
    // Reads through the task pointer, so it may be called only between set-up and dispose.
    static bool Suspended() { return g_CurlGlobal.task->suspendedUntil == STATEMACHINE_SUSPENDED_FOREVER; }
};

TEST_F(CurlGlobalTest, InitialisesOnceAndSuspendsWhenIdle) {
    ASSERT_NE(g_CurlGlobal.multi, nullptr);
    ASSERT_NE(g_CurlGlobal.task, nullptr);
    CURLM* multi = g_CurlGlobal.multi;
    StateMachineTask* task = g_CurlGlobal.task;
    // 1 means already set up, as distinct from 0 for a new set-up. The unchanged pointers and the
    // single task below confirm that nothing was built twice.
    EXPECT_EQ(CurlGlobal_Initialize(), 1); // a second set-up changes nothing
    EXPECT_EQ(g_CurlGlobal.multi, multi);
    EXPECT_EQ(g_CurlGlobal.task, task);
    EXPECT_EQ(g_StateMachineWorker.tasks.count, 1);

    EXPECT_FALSE(Suspended());
    uint64_t now = 1000;
    StateMachineWorker_Work(&now);
    EXPECT_TRUE(Suspended()); // nothing started: the first step suspends the task

    // A start resumes it; once the list is empty again it suspends again.
    Calls calls;
    calls.stopOnCall = true;
    calls.handle = NewHandle(fileUrl);
    ASSERT_EQ(CurlGlobal_StartHandle(calls.handle, 5000, OnCall, &calls), 0);
    EXPECT_FALSE(Suspended());
    // The bound turns a missing callback into a failed assertion instead of an endless loop.
    for (int i = 0; i < 100 && calls.timedOut.empty(); ++i)
        StateMachineWorker_Work(&now);
    ASSERT_EQ(calls.timedOut.size(), 1u);
    // The callback emptied the list during the previous step; this further step finds it empty and
    // suspends the task.
    StateMachineWorker_Work(&now);
    EXPECT_TRUE(Suspended());
}

TEST_F(CurlGlobalTest, CompletedTransferGetsOneCallbackNotTimedOut) {
    Calls calls;
    calls.handle = NewHandle(fileUrl);
    ASSERT_EQ(CurlGlobal_StartHandle(calls.handle, 5000, OnCall, &calls), 0);
    EXPECT_EQ(calls.handle->timeout, 5000u);
    // The step time is an argument, so the test picks one 3000 before the deadline and no real
    // waiting is needed.
    uint64_t now = calls.handle->deadline - 3000;
    for (int i = 0; i < 100 && calls.timedOut.empty(); ++i)
        CurlGlobal_Work(now);
    // Comparing the whole vector checks both the number of callbacks and the flag.
    ASSERT_EQ(calls.timedOut, std::vector<bool>{false});
    // Completed but not stopped: nothing more before the deadline.
    for (int i = 0; i < 5; ++i)
        CurlGlobal_Work(now);
    EXPECT_EQ(calls.timedOut.size(), 1u);
    // Completion alone does not take the record off the list; the count drops to 0 through this
    // stop.
    EXPECT_EQ(CurlGlobal_StopHandle(calls.handle), CURLM_OK);
    EXPECT_EQ(g_CurlGlobal.handles.count, 0);
    CurlGlobal_DisposeHandle(calls.handle);
}

TEST_F(CurlGlobalTest, RunningTransferTimesOutAtDeadlineAndEveryStepAfter) {
    // A loopback listener that never answers keeps the transfer running.
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    // Zero initialisation leaves the port at 0, so bind picks a free one and getsockname below
    // reads it back.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, (sockaddr*)&addr, sizeof addr), 0);
    // The kernel completes connections from the backlog without an accept call, so the client
    // connects and then waits for a reply.
    ASSERT_EQ(listen(listener, 4), 0);
    socklen_t length = sizeof addr;
    ASSERT_EQ(getsockname(listener, (sockaddr*)&addr, &length), 0);

    Calls calls;
    calls.handle = NewHandle("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/");
    ASSERT_EQ(CurlGlobal_StartHandle(calls.handle, 5000, OnCall, &calls), 0);
    uint64_t deadline = calls.handle->deadline;
    // Twenty steps give the connection time to progress while the clock stands one unit short of
    // the deadline.
    for (int i = 0; i < 20; ++i)
        CurlGlobal_Work(deadline - 1);
    EXPECT_TRUE(calls.timedOut.empty());
    EXPECT_EQ(g_CurlGlobal.running, 1);

    // The deadline itself already counts as late. A time-out does not stop the transfer, so three
    // late steps give three callbacks.
    CurlGlobal_Work(deadline);
    CurlGlobal_Work(deadline + 1);
    CurlGlobal_Work(deadline + 1000);
    EXPECT_EQ(calls.timedOut, (std::vector<bool>{true, true, true}));

    // A new deadline from now puts it back in time.
    CurlGlobal_ResetHandleTimeout(calls.handle);
    // Equality is allowed because the clock may not have advanced since the start.
    EXPECT_GE(calls.handle->deadline, deadline);
    CurlGlobal_Work(calls.handle->deadline - 1);
    EXPECT_EQ(calls.timedOut.size(), 3u);

    EXPECT_EQ(CurlGlobal_StopHandle(calls.handle), CURLM_OK);
    // This time is well past the old deadline, yet a stopped record gets no more callbacks.
    CurlGlobal_Work(deadline + 2000);
    EXPECT_EQ(calls.timedOut.size(), 3u);
    CurlGlobal_DisposeHandle(calls.handle);
    close(listener);
}

TEST_F(CurlGlobalTest, TwoCompletionsInOneStepAreReportedInTwoSteps) {
    Calls first, second;
    first.stopOnCall = second.stopOnCall = true; // each callback disposes its own record mid-walk
    first.handle = NewHandle(fileUrl);
    second.handle = NewHandle(fileUrl);
    ASSERT_EQ(CurlGlobal_StartHandle(first.handle, 5000, OnCall, &first), 0);
    ASSERT_EQ(CurlGlobal_StartHandle(second.handle, 5000, OnCall, &second), 0);
    uint64_t now = first.handle->deadline - 4000;

    // file:// transfers finish inside the first perform; look for that step.
    int step = 0;
    for (; step < 100 && first.timedOut.empty() && second.timedOut.empty(); ++step)
        CurlGlobal_Work(now);
    // Nothing is running although only one callback has come: the other completion is still queued
    // as a message.
    ASSERT_EQ(g_CurlGlobal.running, 0) << "both finished in the step that reported the first";
    // The sum is checked because either transfer may be reported first.
    EXPECT_EQ(first.timedOut.size() + second.timedOut.size(), 1u);
    CurlGlobal_Work(now);
    EXPECT_EQ(first.timedOut, std::vector<bool>{false});
    EXPECT_EQ(second.timedOut, std::vector<bool>{false});
    EXPECT_EQ(g_CurlGlobal.handles.count, 0);
}

TEST_F(CurlGlobalTest, CompletionOfTimedOutRecordIsDropped) {
    Calls calls;
    calls.handle = NewHandle(fileUrl);
    // With a time-out of 0 the record is late from its first step, before its completion can be
    // reported.
    ASSERT_EQ(CurlGlobal_StartHandle(calls.handle, 0, OnCall, &calls), 0);
    uint64_t now = calls.handle->deadline;
    for (int i = 0; i < 5; ++i)
        CurlGlobal_Work(now);
    // Five steps give five time-outs. A false among them would mean that the completion had been
    // reported too.
    EXPECT_EQ(calls.timedOut, std::vector<bool>(5, true));
    CurlGlobal_StopHandle(calls.handle);
    CurlGlobal_DisposeHandle(calls.handle);
}

TEST_F(CurlGlobalTest, RefusedStartKeepsNothing) {
    Test_LogCapture log;
    Calls calls;
    calls.handle = NewHandle(fileUrl);
    ASSERT_EQ(CurlGlobal_StartHandle(calls.handle, 5000, OnCall, &calls), 0);
    Calls again;
    // libcurl refuses an easy handle that is already in a multi handle. The different time-out of
    // 100 would show below if the refused call had overwritten the record.
    EXPECT_EQ(CurlGlobal_StartHandle(calls.handle, 100, OnCall, &again), -1);
    EXPECT_TRUE(log.contains("{DBG}{CurlGlobal} curl_multi_add_handle: "));
    EXPECT_EQ(g_CurlGlobal.handles.count, 1);
    EXPECT_EQ(calls.handle->timeout, 5000u);
    EXPECT_EQ(CurlGlobal_StartHandle(nullptr, 100, OnCall, &again), -1);

    // Dispose detaches what is still started; the record stays the user's.
    CurlGlobal_Dispose();
    CurlGlobal_DisposeHandle(calls.handle);
    // The new set-up that follows also leaves TearDown a live driver to dispose.
    EXPECT_EQ(g_CurlGlobal.multi, nullptr);
    EXPECT_EQ(CurlGlobal_Initialize(), 0); // a new set-up after a dispose works
}
