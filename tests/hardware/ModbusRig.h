// Rig of the Modbus tests: a scratch working directory (the daemons' socket
// folder lands in it), injected clocks read by the scheduler, the
// supervisors and the points, and helpers that step the scheduler while real
// daemon processes (tools/modbusd, the scripted tools/fakemodbusd) start,
// listen and answer. Time moves by the rig; a wait for a real process is
// bounded in real time.
#pragma once
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "FileTestHelpers.h"
#include "ProcessTestHelpers.h"
#include "SchedTestClock.h"
#include "TestPeer.h"
#include "TestSupport.h"
#include "core/Scheduler.h"
#include "core/StateMachineWorker.h"
#include "hardware/ModbusDaemon.h"

namespace mrig {

constexpr uint64_t T0 = 1000;                // a just-booted machine
constexpr uint64_t WALL0 = 1700000000000ULL; // epoch ms

inline std::string Bin(const char* name) {
    return std::string(ORMU_BINARY_DIR) + "/" + name;
}

// Messages a supervisor delivered, and its state calls.
struct Inbox {
    struct Message {
        int type;
        std::vector<uint8_t> payload;
    };
    std::vector<Message> messages;
    std::vector<int> states;
    static void OnMessage(const ModbusMessage_Header* h, const uint8_t* payload, void* user) {
        ((Inbox*)user)->messages.push_back({h->type, std::vector<uint8_t>(payload, payload + h->length)});
    }
    static void OnState(int ready, void* user) { ((Inbox*)user)->states.push_back(ready); }
};

class ModbusTest : public FileTest_InScratchDir {
  protected:
    ModbusTest() : FileTest_InScratchDir("Modbus") {}
    void SetUp() override {
        FileTest_InScratchDir::SetUp();
        ASSERT_EQ(StateMachineWorker_Initialize(), 0);
        ASSERT_EQ(Scheduler_Initialize(), 0);
        unsetenv("FAKEMODBUSD_SCRIPT");
    }
    void TearDown() override {
        unsetenv("FAKEMODBUSD_SCRIPT");
        Scheduler_Dispose();
        StateMachineWorker_Dispose();
        for (int i = 0; i < 200 && ModbusDaemon_ReapPending() > 0; ++i)
            ProcTest_SleepMS(5);
        FileTest_InScratchDir::TearDown();
    }
    // The fake daemon's script for the processes started from now on.
    void Script(const std::string& text) {
        FileTest_Write(dir + "/script.txt", text);
        setenv("FAKEMODBUSD_SCRIPT", (dir + "/script.txt").c_str(), 1);
    }
    // Moves both clocks on and steps every task of the scheduler once.
    void Pass(uint64_t ms = 100) {
        clock.mono += ms;
        clock.wall += ms;
        size_t tasks = g_StateMachineWorker.tasks.count + 1;
        for (size_t i = 0; i < tasks; ++i)
            StateMachineWorker_Work(&clock.mono);
    }
    // Passes (with a short real pause between them, for the processes) until
    // the condition holds or realMs of real time have gone by.
    bool Until(const std::function<bool()>& condition, int realMs = 5000, uint64_t stepMs = 100) {
        uint64_t end = ProcTest_NowMS() + (uint64_t)realMs;
        while (!condition()) {
            if (ProcTest_NowMS() > end) return false;
            Pass(stepMs);
            ProcTest_SleepMS(1);
        }
        return true;
    }
    // Steps one supervisor directly (its suspension is not waited for).
    bool Drive(ModbusDaemon* d, const std::function<bool()>& condition, int realMs = 5000) {
        uint64_t end = ProcTest_NowMS() + (uint64_t)realMs;
        while (!condition()) {
            if (ProcTest_NowMS() > end) return false;
            clock.mono += 10;
            ModbusDaemon_Work(d, clock.mono);
            ProcTest_SleepMS(1);
        }
        return true;
    }
    static std::vector<std::string> Lines(const std::string& text) {
        std::vector<std::string> out;
        size_t start = 0;
        for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            out.push_back(text.substr(start, end - start));
        return out;
    }

    SchedTestClock clock{T0, WALL0};
};

} // namespace mrig
