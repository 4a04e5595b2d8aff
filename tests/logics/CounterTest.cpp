// PulseCounter (706) and InstantaneousCounter (712): counting, resets, the
// total across restarts and after SIGKILL (the last interval flush), and a
// total that never becomes NaN or infinite.
#include "FileTestHelpers.h"
#include "LogicBlockRig.h"

#include "Libs/jansson.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

constexpr int64_t T0 = 1000000; // ms

// The total in the block's storage object (what the next flush writes), NaN
// when there is none.
double Stored(LogicBlockRig& rig) {
    json_t* value = rig.block->storage ? jansson_object_get(rig.block->storage, "output") : nullptr;
    return jansson_is_number(value) ? jansson_number_value(value) : NAN;
}

// The total in the storage file, NaN when there is none.
double Flushed(LogicBlockRig& rig) {
    json_t* json = jansson_loads(rig.StorageText().c_str(), 0, nullptr);
    json_t* value = json ? jansson_object_get(json, "output") : nullptr;
    double total = jansson_is_number(value) ? jansson_number_value(value) : NAN;
    jansson_decref(json);
    return total;
}

// Passes 20 ms apart from `from` to `to`, a tick on every whole second.
void Passes(LogicBlockRig& rig, int64_t from, int64_t to) {
    for (int64_t ms = from; ms < to; ms += 20) rig.Work(ms % 1000 == 0 ? (int32_t)(ms / 1000) : -1, ms / 1000.0);
}

} // namespace

TEST(PulseCounter, CountsRisingEdges) {
    struct Case {
        const char* name;
        std::string constants;
        std::vector<uint8_t> inputs;
        std::vector<double> totals; // after each pass
    } cases[] = {
        {"each rising edge adds Factor", R"("Factor": 2.5)", {0, 1, 1, 0, 1}, {0, 2.5, 2.5, 2.5, 5}},
        {"AutoResetAt: the fourth edge reaches 2 and restarts from 0", R"("Factor": 0.5, "AutoResetAt": 2)",
         {0, 1, 0, 1, 0, 1, 0, 1, 0, 1}, {0, 0.5, 0.5, 1, 1, 1.5, 1.5, 0, 0, 0.5}},
        {"Input 1 on the first pass is no edge", "", {1, 1, 0, 1}, {0, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogicBlockRig rig;
        ASSERT_EQ(rig.Load(R"({"type": 706, "constant": {)" + c.constants + "}}"), 0);
        uint8_t& input = rig.Bool("Input");
        for (size_t i = 0; i < c.inputs.size(); i++) {
            input = c.inputs[i];
            rig.Work(-1, 100 + 0.02 * (double)i);
            EXPECT_EQ(rig.OutDec("Output"), c.totals[i]) << "pass " << i;
        }
    }
}

// Reset held: the total is 0 and edges are ignored; an Input that rose while
// Reset held counts once after the release.
TEST(PulseCounter, ResetHeldThenReleasedCountsOneEdge) {
    LogicBlockRig rig;
    ASSERT_EQ(rig.Load(R"({"type": 706})"), 0);
    uint8_t& input = rig.Bool("Input");
    uint8_t& reset = rig.Bool("Reset");
    rig.Work(-1, 99.98);
    input = 1;
    rig.Work(-1, 100.00);
    input = 0;
    rig.Work(-1, 100.02);
    ASSERT_EQ(rig.OutDec("Output"), 1);
    reset = 1;
    for (uint8_t v : {1, 0, 1}) {
        input = v;
        rig.Work(-1, 100.04);
        EXPECT_EQ(rig.OutDec("Output"), 0);
    }
    rig.Work(-1, 100.10);
    EXPECT_EQ(Stored(rig), 0);
    reset = 0;
    rig.Work(-1, 100.12);
    EXPECT_EQ(rig.OutDec("Output"), 1);
    rig.Work(-1, 100.14);
    EXPECT_EQ(rig.OutDec("Output"), 1);
}

// A Factor so large that the total would overflow adds nothing.
TEST(PulseCounter, TotalStaysFinite) {
    LogicBlockRig rig;
    ASSERT_EQ(rig.Load(R"({"type": 706, "constant": {"Factor": 1e308}})"), 0);
    uint8_t& input = rig.Bool("Input");
    for (int i = 0; i < 6; i++) {
        input = (uint8_t)(i % 2 == 0);
        rig.Work(-1, 100 + i);
    }
    EXPECT_EQ(rig.OutDec("Output"), 1e308);
    EXPECT_EQ(Stored(rig), 1e308);
}

TEST(PulseCounter, LogsAutoResetAtAndRestoresItsTotal) {
    LogicBlockRig rig;
    ASSERT_EQ(rig.Load(R"({"type": 706, "constant": {"AutoResetAt": 40}})"), 0);
    EXPECT_TRUE(rig.log.contains("_PulseCounter->m_AutoResetAt: 40.00"));
    uint8_t& input = rig.Bool("Input");
    for (int i = 0; i < 15; i++) {
        input = (uint8_t)(i % 2 == 1);
        rig.Work(-1, 100 + 0.02 * i);
    }
    ASSERT_EQ(rig.OutDec("Output"), 7);
    ASSERT_EQ(Stored(rig), 7);
    rig.Work(-1, 200); // the framework's interval flush (the first store is written on the next pass)
    ASSERT_EQ(Flushed(rig), 7);
    ASSERT_EQ(rig.Restart(), 0);
    EXPECT_EQ(rig.OutDec("Output"), 7);
}

// A restart (power cut, rebuild of the logic) counts nothing by itself: the
// first pass after the load takes the Input as it stands; only an edge seen
// while running counts.
TEST(PulseCounter, ARestartWithTheInputHighCountsNothing) {
    struct Row {
        const char* what;
        uint8_t before, after; // Input on the last pass before and the first pass after the restart
        double total;          // right after the first pass
    } rows[] = {
        {"control: low across the restart", 0, 0, 3},
        {"held high across the restart", 1, 1, 3},
        {"rose while stopped", 0, 1, 3},
        {"fell while stopped", 1, 0, 3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        LogicBlockRig rig;
        ASSERT_EQ(rig.Load(R"({"type": 706})"), 0);
        uint8_t* input = &rig.Bool("Input");
        for (int i = 0; i < 6; i++) {
            *input = (uint8_t)(i % 2 == 1);
            rig.Work(-1, 100 + 0.02 * i);
        }
        *input = row.before;
        rig.Work(-1, 100.2);
        ASSERT_EQ(rig.OutDec("Output"), 3);
        rig.Work(-1, 200); // flushed
        ASSERT_EQ(rig.Restart(), 0);
        input = &rig.Bool("Input");
        *input = row.after;
        rig.Work(-1, 300);
        EXPECT_EQ(rig.OutDec("Output"), row.total);
        // The next edge seen while running counts.
        *input = 0;
        rig.Work(-1, 300.02);
        *input = 1;
        rig.Work(-1, 300.04);
        EXPECT_EQ(rig.OutDec("Output"), row.total + 1);
    }
}

// 1000 W for one hour of 20 ms passes gives 1000 Wh within 0.1 %.
TEST(InstantaneousCounter, IntegratesARateOverTime) {
    LogicBlockRig rig;
    ASSERT_EQ(rig.Load(R"({"type": 712})"), 0);
    rig.Dec("Value") = 1000;
    Passes(rig, T0, T0 + 3600 * 1000 + 20);
    EXPECT_NEAR(rig.OutDec("Output"), 1000, 1);
    EXPECT_NEAR(Stored(rig), 1000, 1);
}

// Enable false for ten minutes adds nothing, before or after; the Factor
// input replaces the constant and stays after it is unwired.
TEST(InstantaneousCounter, EnableAndFactor) {
    LogicBlockRig rig;
    ASSERT_EQ(rig.Load(R"({"type": 712, "constant": {"Timeframe": 60, "Factor": 2}})"), 0);
    rig.Dec("Value") = 3;
    uint8_t& enable = rig.Bool("Enable");
    enable = 1;
    Passes(rig, T0, T0 + 60000 + 20); // 3 per minute x 2
    EXPECT_NEAR(rig.OutDec("Output"), 6, 1e-9);
    enable = 0;
    Passes(rig, T0 + 60020, T0 + 660020);
    EXPECT_NEAR(rig.OutDec("Output"), 6, 1e-9);
    enable = 1;
    rig.Dec("Factor") = 10;
    Passes(rig, T0 + 660020, T0 + 720020);
    EXPECT_NEAR(rig.OutDec("Output"), 36, 1e-9);
    rig.Unwire("Factor");
    Passes(rig, T0 + 720020, T0 + 780020);
    EXPECT_NEAR(rig.OutDec("Output"), 66, 1e-9);
}

// Reset held keeps the total at 0 on every pass, and 0 is stored on the next tick.
TEST(InstantaneousCounter, ResetHeld) {
    LogicBlockRig rig;
    ASSERT_EQ(rig.Load(R"({"type": 712, "constant": {"Timeframe": 1}})"), 0);
    rig.Dec("Value") = 5;
    Passes(rig, T0, T0 + 2020);
    ASSERT_NEAR(Stored(rig), 10, 1e-9);
    rig.Bool("Reset") = 1;
    for (int64_t ms = T0 + 2020; ms < T0 + 3000; ms += 20) {
        rig.Work(-1, ms / 1000.0);
        EXPECT_EQ(rig.OutDec("Output"), 0);
    }
    EXPECT_NEAR(Stored(rig), 10, 1e-9); // not stored between ticks
    Passes(rig, T0 + 3000, T0 + 3040);
    EXPECT_EQ(Stored(rig), 0);
}

// A Timeframe of 0 or below or not a number is taken as 3600 s, logged
// once when the block is made.
TEST(InstantaneousCounter, TimeframeNotAboveZeroIsAnHour) {
    struct Case {
        const char* timeframe;
        bool logged;
        double perHourAt3600;
    } cases[] = {{"0", true, 3600}, {"-60", true, 3600}, {"\"abc\"", true, 3600}, {"7200", false, 1800}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.timeframe);
        LogicBlockRig rig;
        ASSERT_EQ(rig.Load(std::string(R"({"type": 712, "constant": {"Timeframe": )") + c.timeframe + "}}"), 0);
        rig.Dec("Value") = 3600;
        Passes(rig, T0, T0 + 3600 * 1000 + 20);
        EXPECT_NEAR(rig.OutDec("Output"), c.perHourAt3600, 1e-6);
        size_t lines = 0;
        for (size_t at = 0; (at = rig.log.text.find("Timeframe is not a number above 0", at)) != std::string::npos;
             at++)
            lines++;
        EXPECT_EQ(lines, c.logged ? 1u : 0u);
    }
}

// An increment that is not a finite number adds nothing: neither the total
// nor the stored value ever becomes NaN or infinite.
TEST(InstantaneousCounter, NonFiniteIncrementsAddNothing) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        double value, factor;
    } cases[] = {
        {"Value NaN", NAN, 1}, {"Value infinite", inf, 1}, {"Factor NaN", 1000, NAN},
        {"Factor -infinite", 1000, -inf}, {"Value and Factor at the ends", 1e308, 1e308}, {"infinite times 0", inf, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogicBlockRig rig;
        ASSERT_EQ(rig.Load(R"({"type": 712, "constant": {"Timeframe": 1}})"), 0);
        double& value = rig.Dec("Value");
        double& factor = rig.Dec("Factor");
        value = 1;
        factor = 1;
        Passes(rig, T0, T0 + 2020);
        ASSERT_NEAR(rig.OutDec("Output"), 2, 1e-9);
        value = c.value;
        factor = c.factor;
        Passes(rig, T0 + 2020, T0 + 4020);
        EXPECT_NEAR(rig.OutDec("Output"), 2, 1e-9);
        EXPECT_NEAR(Stored(rig), 2, 1e-9);
        value = 1;
        factor = 1;
        Passes(rig, T0 + 4020, T0 + 5020);
        EXPECT_NEAR(rig.OutDec("Output"), 3, 1e-9);
    }
}

// The total comes back after a restart: from the last interval flush when
// the process stopped, so at most one flush interval (60 s) of counting is
// lost; the time base starts afresh.
TEST(InstantaneousCounter, TotalAfterARestart) {
    LogicBlockRig rig;
    ASSERT_EQ(rig.Load(R"({"type": 712, "constant": {"Timeframe": 1}})"), 0);
    rig.Dec("Value") = 1;
    Passes(rig, T0, T0 + 150000); // flushed at 1 s (the first store), 61 s, 121 s
    EXPECT_NEAR(rig.OutDec("Output"), 149.98, 1e-6);
    EXPECT_NEAR(Flushed(rig), 121, 1e-6);
    ASSERT_EQ(rig.Restart(), 0);
    EXPECT_NEAR(rig.OutDec("Output"), 121, 1e-6);
    Passes(rig, T0 + 200000, T0 + 200040);
    EXPECT_NEAR(rig.OutDec("Output"), 121.02, 1e-6); // the first pass only sets the time base
}

// A child counts for 150 s of passes and is killed with SIGKILL; the total
// read back is the one flushed last, at most 60 s behind.
TEST(InstantaneousCounter, AfterSIGKILLTheLastFlushedTotalRemains) {
    LogicBlockRig rig;
    ASSERT_EQ(rig.Load(R"({"type": 712, "constant": {"Timeframe": 1}})"), 0);
    rig.Dec("Value") = 1;
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        Passes(rig, T0, T0 + 150000);
        WriteBack_Drain(); // the 29 s since the last flush: its write has long been done
        kill(getpid(), SIGKILL);
        _exit(1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    ASSERT_EQ(rig.Restart(), 0);
    const double total = rig.OutDec("Output");
    EXPECT_NEAR(total, 121, 1e-6);
    EXPECT_GE(total, 149.98 - 60);
}
