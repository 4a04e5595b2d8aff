// Injected clocks for scheduler tests: the monotonic and wall clocks behind
// portability, the processor clock, the throttle's sleep and the terminal
// clear behind the scheduler. Nothing sleeps; the test moves time.
//
// A rig that steps modules with a time of its own keeps that time in `mono`
// (hold it as `uint64_t& now = SchedTestClock::mono;`), so what the modules
// read from the process clock is always the time they are stepped with, on
// any machine whatever its uptime. Clocks nest: an inner one (a rig's inside
// a fixture's) sets the times it is given, and only the outermost puts the
// platform back.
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
    static inline int depth = 0; // clocks alive

    static int Gettime(clockid_t id, timespec* ts) {
        uint64_t ms = id == CLOCK_REALTIME ? wall : mono;
        ts->tv_sec = (time_t)(ms / 1000);
        ts->tv_nsec = (long)(ms % 1000) * 1000000L;
        return 0;
    }
    static clock_t Cpu() { return cpu; }
    static void Sleep(uint32_t us) { sleeps.push_back(us); }
    static void Clear() { clears++; }

    // Installs the fakes; the destructor of the outermost clock puts the platform back.
    SchedTestClock(uint64_t monoMs, uint64_t wallMs) {
        mono = monoMs;
        wall = wallMs;
        if (depth++ > 0) return;
        cpu = 0;
        sleeps.clear();
        clears = 0;
        g_Portability_Platform.clock_gettime = Gettime;
        g_StateMachineWorker_Platform = {Cpu, Sleep, Clear};
    }
    ~SchedTestClock() {
        if (--depth > 0) return;
        g_Portability_Platform.clock_gettime = nullptr;
        g_StateMachineWorker_Platform = {nullptr, nullptr, nullptr};
    }
    SchedTestClock(const SchedTestClock&) = delete;
    SchedTestClock& operator=(const SchedTestClock&) = delete;
};
