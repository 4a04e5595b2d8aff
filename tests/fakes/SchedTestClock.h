// Injected clocks for scheduler tests: the monotonic and wall clocks behind
// portability, the processor clock, the throttle's sleep and the terminal
// clear behind the scheduler. Nothing sleeps; the test moves time.
#pragma once
#include "core/StateMachineWorker.h"
#include "core/portability.h"

#include <cstdint>
#include <vector>

struct SchedTestClock {
    static inline uint64_t mono = 0; // ms
    static inline uint64_t wall = 0; // epoch ms
    static inline clock_t cpu = 0;   // processor ticks
    static inline std::vector<uint32_t> sleeps;
    static inline int clears = 0;

    static int Gettime(clockid_t id, timespec* ts) {
        uint64_t ms = id == CLOCK_REALTIME ? wall : mono;
        ts->tv_sec = (time_t)(ms / 1000);
        ts->tv_nsec = (long)(ms % 1000) * 1000000L;
        return 0;
    }
    static clock_t Cpu() { return cpu; }
    static void Sleep(uint32_t us) { sleeps.push_back(us); }
    static void Clear() { clears++; }

    // Installs the fakes; the destructor puts the platform back.
    SchedTestClock(uint64_t monoMs, uint64_t wallMs) {
        mono = monoMs;
        wall = wallMs;
        cpu = 0;
        sleeps.clear();
        clears = 0;
        g_Portability_Platform.clock_gettime = Gettime;
        g_StateMachineWorker_Platform = {Cpu, Sleep, Clear};
    }
    ~SchedTestClock() {
        g_Portability_Platform.clock_gettime = nullptr;
        g_StateMachineWorker_Platform = {nullptr, nullptr, nullptr};
    }
};
