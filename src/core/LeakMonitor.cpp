// LeakMonitor: grades the leak tracker's stacks every 5 s. Entry i of the
// monitor table shadows entry i of the tracker's stack table; the tracker owns
// the stacks, this module only its static shadow table. Driven from the main
// loop's pass (between scheduler steps), so the tables never change under it.
#include "core/LeakMonitor.h"

#include "core/NLog.h"

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstdio>
#include <cstring>

// Compares the tracker's stacks with a shadow copy from the previous sample and turns steady
// growth into a leak state, a rate and a severity. LeakMonitor_Work limits sampling to the
// interval; Sample pairs the two tables by index and hands known stacks to Grade, which calls
// Notify on changes worth reporting. The summary and dump functions combine the results of the
// last sample with the current free-heap figure. Nothing is sampled before LeakMonitor_Init sets
// the active flag.
static const char LOG_TAG[] = "LeakMonitor";

static LeakMonitor_Entry g_monitor_list[LEAKTRACKER_MAX_STACKS];
static LeakTracker_Stack* g_monitor = nullptr;
static LeakMonitor_Callback g_callback = nullptr;
static bool g_mon_active = false;
static bool g_mon_paused = false;
// Earliest time for the next sample, on the same millisecond clock as the value passed to
// LeakMonitor_Work.
static uint64_t g_lm_next = 0;
static uint32_t g_frames[LEAKTRACKER_BT_DEPTH];

LeakMonitor_Source g_LeakMonitor_Source = {nullptr, nullptr, nullptr};

static LeakTracker_Stack* Stacks() {
    return g_LeakMonitor_Source.getStacks ? g_LeakMonitor_Source.getStacks() : LeakTracker_GetStacks();
}
static bool TrackerRunning() {
    return g_LeakMonitor_Source.isInitialized ? g_LeakMonitor_Source.isInitialized()
                                              : LeakTracker_IsInitialized();
}
static uint64_t FreeHeap() {
    return g_LeakMonitor_Source.freeHeap ? g_LeakMonitor_Source.freeHeap() : LEAKMONITOR_FREE_HEAP;
}
// Stops at 0 because the unsigned subtraction would wrap. With the default figures this is 8388608
// - 65536 = 8323072 bytes.
static uint64_t Headroom() {
    uint64_t free = FreeHeap();
    return free > LEAKMONITOR_RESERVE ? free - LEAKMONITOR_RESERVE : 0;
}
// Keeps the low 30 bits and sets bit 30, so 0x8049ABCD becomes 0x4049ABCD.
static uint32_t MaskFrame(uint32_t frame) {
    return (frame & 0x3FFFFFFFu) | 0x40000000u;
}
// The upper bound keeps copies within g_frames and the stack's own arrays.
static int Depth(const LeakTracker_Stack& s) {
    return std::clamp(s.depth, 0, LEAKTRACKER_BT_DEPTH);
}

// Whole seconds until the headroom is used up at `rate`; 0 when not computable.
static uint32_t SecondsLeft(uint64_t headroom, float rate) {
    // A 0 result is ambiguous: less than one second left also truncates to 0.
    if (rate <= 0 || headroom == 0) return 0;
    return (uint32_t)((float)headroom / rate);
}

static uint8_t ClampSeverity(float value) {
    if (!(value >= 1.0f)) return 1; // also catches NaN
    if (value >= 100.0f) return 100;
    return (uint8_t)value;
}

// Exhausted headroom is tested first, so it gives 100 even at rate 0. Otherwise 600 s left gives
// 12000 / 600 = 20, and 120 s or less gives 100.
static uint8_t Severity(uint64_t headroom, float rate) {
    if (headroom == 0) return 100;
    if (rate <= 0) return 1;
    float seconds = (float)headroom / rate;
    return ClampSeverity(LEAKMONITOR_SEVERITY_SCALE / seconds);
}

// Expects the caller to have updated severity and rate already. Without a callback it returns
// before touching the entry's notification fields.
static void Notify(LeakMonitor_Entry& e, const LeakTracker_Stack& s, uint64_t now) {
    if (!g_callback) return;
    int depth = Depth(s);
    for (int i = 0; i < depth; i++)
        g_frames[i] = MaskFrame(s.frames[i]);
    LeakMonitor_Notification n{};
    n.hash = e.hash;
    n.severity = e.severity;
    n.outstanding = s.outstanding;
    n.rate = e.rate;
    n.timeToExhaustion = SecondsLeft(Headroom(), e.rate);
    n.frames = g_frames;
    n.secondWords = s.secondWords;
    n.depth = depth;
    n.taskName = s.taskName;
    e.lastNotification = now;
    e.lastNotifiedSeverity = e.severity;
    g_callback(&n);
}

static void Grade(LeakMonitor_Entry& e, const LeakTracker_Stack& s, uint64_t now) {
    int count = s.outstanding;
    uint64_t bytes = s.outstandingBytes;
    // Only the block count drives the streak; growing bytes alone do not. Five growing samples in
    // a row reach 5, above the threshold of 4; one sample without growth then drops it to 3 and
    // ends the leak.
    e.streak = count > e.lastOutstanding ? e.streak + 1 : std::max(e.streak - 2, 0);
    bool leaking = e.streak > LEAKMONITOR_STREAK_THRESHOLD;
    if (leaking) {
        uint64_t growth = bytes > e.lastBytes ? bytes - e.lastBytes : 0;
        float sample = (float)growth / (LEAKMONITOR_INTERVAL_MS / 1000.0f);
        // From rate 0, growth of 1000000 bytes in 5 s is a sample of 200000 B/s and gives a rate
        // of 60000. With the default headroom that leaves about 138.7 s, hence severity 86. More
        // blocks without more bytes halve the rate instead.
        e.rate = sample > 0 ? LEAKMONITOR_RATE_KEEP * e.rate + (1.0f - LEAKMONITOR_RATE_KEEP) * sample
                            : LEAKMONITOR_RATE_DECAY * e.rate;
        e.severity = Severity(Headroom(), e.rate);
    } else {
        e.rate *= LEAKMONITOR_RATE_DECAY;
        e.severity = 0;
    }
    // Limits only repeat reports of a flagged stack; flagging and the all-clear go out regardless
    // of the time passed.
    bool due = now - e.lastNotification >= LEAKMONITOR_RENOTIFY_MS;
    if (e.state == LEAKMONITOR_IDLE) {
        if (leaking) {
            e.state = LEAKMONITOR_FLAGGED;
            Notify(e, s, now);
        }
    } else if (!leaking) {
        e.state = LEAKMONITOR_IDLE;
        e.severity = 0;
        Notify(e, s, now); // the all-clear
    } else if (due && std::abs((int)e.severity - (int)e.lastNotifiedSeverity) > LEAKMONITOR_RENOTIFY_DELTA) {
        Notify(e, s, now);
    }
    e.lastOutstanding = count;
    e.lastBytes = bytes;
}

static void Sample(uint64_t now) {
    if (!TrackerRunning()) return;
    g_monitor = Stacks();
    if (!g_monitor) return;
    for (int i = 0; i < LEAKTRACKER_MAX_STACKS; i++) {
        const LeakTracker_Stack& s = g_monitor[i];
        LeakMonitor_Entry& e = g_monitor_list[i];
        if (s.hash == 0) {
            // Clearing the shadow makes a stack that later claims this index start from a
            // baseline, even if its hash is the same.
            if (e.hash != 0) e = LeakMonitor_Entry{};
        } else if (s.hash != e.hash) {
            // Another stack took this index: start over from a baseline.
            e = LeakMonitor_Entry{};
            // Blocks already outstanding at first sight are not growth; grading starts with the
            // next sample.
            e.hash = s.hash;
            e.lastOutstanding = s.outstanding;
            e.lastBytes = s.outstandingBytes;
        } else {
            Grade(e, s, now);
        }
    }
}

void LeakMonitor_Init(LeakMonitor_Callback callback) {
    g_callback = callback;
    for (auto& e : g_monitor_list)
        e = LeakMonitor_Entry{};
    g_monitor = Stacks();
    g_mon_active = true;
    g_mon_paused = false;
    // Zero lets the first LeakMonitor_Work call sample at once.
    g_lm_next = 0;
    // Prints the threshold plus one, since the streak must exceed it: 5 growing samples.
    LOG_INF("[LeakMonitor] Initialized (interval=%ds, streak=%d, OTA=%ds, reserve=%u)",
            (int)(LEAKMONITOR_INTERVAL_MS / 1000), LEAKMONITOR_STREAK_THRESHOLD + 1, LEAKMONITOR_OTA_SECONDS,
            (unsigned)LEAKMONITOR_RESERVE);
}

void LeakMonitor_Work(uint64_t now) {
    if (!g_mon_active || g_mon_paused || now < g_lm_next) return;
    // Counted from the actual call, so a late pass causes no burst of catch-up samples: a call at
    // 12300 sets 17300.
    g_lm_next = now + LEAKMONITOR_INTERVAL_MS;
    Sample(now);
}

// Stops sampling only; queries and dumps keep showing the last grades. The deadline stays, so if
// it passed meanwhile, the first LeakMonitor_Work after resuming samples immediately.
void LeakMonitor_Pause() {
    g_mon_paused = true;
}
void LeakMonitor_Resume() {
    g_mon_paused = false;
}

uint8_t LeakMonitor_GetMaxSeverity() {
    if (!g_mon_active) return 0;
    uint8_t max = 0;
    // Needs no state check, because idle entries hold severity 0.
    for (const auto& e : g_monitor_list)
        max = std::max(max, e.severity);
    return max;
}

static bool Listed(const LeakMonitor_Entry& e) {
    return e.state != LEAKMONITOR_IDLE && e.severity != 0;
}

// The output is cleared before the active check, so an inactive monitor yields all zeros.
void LeakMonitor_GetSummary(LeakMonitor_Summary* out) {
    if (!out) return;
    *out = LeakMonitor_Summary{};
    if (!g_mon_active) return;
    for (const auto& e : g_monitor_list) {
        if (!Listed(e)) continue;
        out->leakers++;
        out->totalOutstanding += e.lastOutstanding;
        out->combinedRate += e.rate;
        out->maxSeverity = std::max(out->maxSeverity, e.severity);
    }
    out->freeHeap = FreeHeap();
    uint64_t headroom = Headroom();
    // Rates of 5000 and 15000 B/s add up to 20000; the default headroom then lasts 416 s, giving
    // severity 28. In this branch 0 seconds means under one second, so it maps to 100 and is never
    // a divisor.
    if (out->combinedRate > 0 && headroom != 0) {
        out->combinedTimeToExhaustion = SecondsLeft(headroom, out->combinedRate);
        out->combinedSeverity =
            out->combinedTimeToExhaustion == 0
                ? 100
                : ClampSeverity(LEAKMONITOR_SEVERITY_SCALE / out->combinedTimeToExhaustion);
    } else if (headroom == 0 && out->leakers > 0) {
        out->combinedTimeToExhaustion = 0;
        out->combinedSeverity = 100;
    }
}

static const char* StateLabel(int state) {
    return state == LEAKMONITOR_FLAGGED ? "FLAGGED" : "IDLE";
}

// Appends to a 512-byte line; the callers only append while it holds at most 510 characters.
static int Append(char* line, int len, const char* format, ...) __attribute__((format(printf, 3, 4)));
static int Append(char* line, int len, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = vsnprintf(line + len, 512 - len, format, args);
    va_end(args);
    if (n < 0) return len;
    // vsnprintf returns the untruncated length, so the sum is capped at the terminator's position:
    // 500 plus a 40-character text gives 511, which stops the callers' further appends.
    return std::min(len + n, 511);
}

void LeakMonitor_DumpActive() {
    if (!g_mon_active) {
        LOG_DBG("[LeakMonitor] Not active");
        return;
    }
    LOG_DBG("\n[LeakMonitor] ── Active confirmed leaks ──");
    LeakTracker_Stack* stacks = Stacks();
    // Read once so that each row's time left rests on the same figure.
    uint64_t headroom = Headroom();
    int listed = 0;
    char line[512];
    for (int i = 0; i < LEAKTRACKER_MAX_STACKS; i++) {
        const LeakMonitor_Entry& e = g_monitor_list[i];
        if (!Listed(e)) continue;
        listed++;
        int len = Append(line, 0, "  [%d] hash=0x%08x  severity=%u  outstanding=%d  rate=%.1f B/s  streak=%d",
                         i, e.hash, e.severity, e.lastOutstanding, (double)e.rate, e.streak);
        if (e.rate > 0 && headroom != 0 && len <= 510)
            len = Append(line, len, "  oom_in=%ds", (int)SecondsLeft(headroom, e.rate));
        if (len <= 510) len = Append(line, len, "  state=%s", StateLabel(e.state));
        LOG_DBG("%s", line);
        // The grades date from the last sample but the stacks are read now; a changed hash means
        // the index has another owner, whose frames must not appear under this entry.
        if (!stacks || stacks[i].hash != e.hash || stacks[i].depth <= 0) continue;
        const LeakTracker_Stack& s = stacks[i];
        len = Append(line, 0, "    Backtrace:");
        for (int f = 0; f < Depth(s) && len <= 510; f++)
            len = Append(line, len, " 0x%08x:0x%08x", MaskFrame(s.frames[f]), s.secondWords[f]);
        LOG_DBG("%s", line);
    }
    if (listed == 0) {
        LOG_DBG("  (none)");
        return;
    }
    LeakMonitor_Summary sum;
    LeakMonitor_GetSummary(&sum);
    LOG_DBG("\n  ── Summary ──");
    LOG_DBG("  Confirmed leakers:    %d", sum.leakers);
    LOG_DBG("  Total outstanding:    %d", sum.totalOutstanding);
    LOG_DBG("  Combined rate:        %.1f B/s", (double)sum.combinedRate);
    LOG_DBG("  Combined OOM in:      %us", sum.combinedTimeToExhaustion);
    LOG_DBG("  Combined severity:    %u", sum.combinedSeverity);
    LOG_DBG("  Max single severity:  %u", sum.maxSeverity);
    LOG_DBG("  Free heap:            %u", (uint32_t)sum.freeHeap);
}

void LeakMonitor_Dispose() {
    if (!g_mon_active) return;
    LOG_DBG("[LeakMonitor] Final state:");
    // Must run before the active flag is cleared, or the dump would print only "Not active".
    LeakMonitor_DumpActive();
    g_mon_active = false;
    g_callback = nullptr;
    LOG_INF("[LeakMonitor] Disposed");
}
