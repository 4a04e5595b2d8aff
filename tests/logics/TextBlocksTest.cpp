// Text and memory blocks: SecondsToString, Converter, TimeToString, Memory
// and StringConcat.
#include "LogicBlockRig.h"
#include "SchedTestClock.h"
#include "TestTimeZone.h"

#include "logics/Logic.h"

#include <cmath>
#include <ctime>
#include <limits>
#include <string>

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

std::string Type(int type, const std::string& extra = "") {
    return "{\"type\": " + std::to_string(type) + (extra.empty() ? "" : ", " + extra) + "}";
}

// One tick pass, at as many seconds as the tick's number.
void NextTick(LogicBlockRig& rig, int& tick) {
    rig.Work(tick, (double)tick);
    tick++;
}

int Count(const std::string& text, const char* needle) {
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        n++;
    return n;
}

} // namespace

TEST(SecondsToStringBlock, Durations) {
    struct Row {
        double seconds;
        const char* text;
    } rows[] = {
        {0, "0s"},
        {59, "59s"},
        {59.9, "59s"},
        {60, "1m 0s"},
        {3599, "59m 59s"},
        {3600, "1h 0m 0s"},
        {86399, "23h 59m 59s"},
        {86400, "1d 0h 0m 0s"},
        {86400 + 3600 + 60 + 1, "1d 1h 1m 1s"},
        {-0.5, "0s"},
        // Negative values keep their sign: -1 is the schedule's "no next time".
        {-1, "-1s"},
        {-(86400.0 + 3600 + 60 + 1), "-1d 1h 1m 1s"},
        // The whole 64-bit value, not its low 32 bits.
        {4294967296.0 + 61, "49710d 6h 29m 17s"},
        // Beyond 64 bits: saturated; NaN as 0.
        {1e30, "106751991167300d 15h 30m 7s"},
        {Inf, "106751991167300d 15h 30m 7s"},
        {-Inf, "-106751991167300d 15h 30m 8s"},
        {NaN, "0s"},
    };
    LogicBlockRig rig;
    ASSERT_EQ(rig.Load(Type(501)), 0);
    double& input = rig.Dec("Input");
    int tick = 1;
    for (const Row& row : rows) {
        input = row.seconds;
        NextTick(rig, tick);
        EXPECT_EQ(rig.OutStr("Output"), row.text) << row.seconds;
    }
    rig.Unwire("Input"); // unconnected: nothing changes
    NextTick(rig, tick);
    EXPECT_EQ(rig.OutStr("Output"), "0s");
}

TEST(ConverterBlock, EachSourceKind) {
    struct Row {
        const char* kind;
        double decimal;   // DEC source, or BOOL source as 0 / 1 / 7
        const char* text; // STRING source
        int outBool;
        double outDec;
        const char* outText;
    } rows[] = {
        {"BOOL", 1, nullptr, 1, 1.0, "true"},
        {"BOOL", 0, nullptr, 0, 0.0, "false"}, // the first pass converts even a value equal to the outputs
        {"BOOL", 7, nullptr, 0, 0.0, "false"}, // only 1 is true
        {"DEC", 0.5, nullptr, 0, 0.5, "0.5000"},
        {"DEC", 1, nullptr, 1, 1.0, "1.0000"},
        {"DEC", 3.14159, nullptr, 1, 3.14159, "3.1416"},
        {"DEC", 0, nullptr, 0, 0.0, "0.0000"},
        {"DEC", -2.5, nullptr, 0, -2.5, "-2.5000"},
        {"DEC", 1e20, nullptr, 1, 1e20, "100000000000000000000.0000"},
        {"STRING", 0, "TRUE", 1, 1.0, "TRUE"},
        {"STRING", 0, "true", 1, 1.0, "true"},
        {"STRING", 0, "tRUE", 0, 0.0, "tRUE"},
        {"STRING", 0, "12.5abc", 0, 12.5, "12.5abc"},
        {"STRING", 0, "  4", 0, 4.0, "  4"},
        {"STRING", 0, "xyz", 0, 0.0, "xyz"},
        {"STRING", 0, "", 0, 0.0, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.kind) + " " + (row.text ? row.text : std::to_string(row.decimal)));
        LogicBlockRig rig;
        ASSERT_EQ(rig.Load(Type(503)), 0);
        if (!strcmp(row.kind, "BOOL"))
            rig.Bool("Boolean") = (uint8_t)row.decimal;
        else if (!strcmp(row.kind, "DEC"))
            rig.Dec("Decimal") = row.decimal;
        else
            rig.Str("String", row.text);
        rig.Work(-1, 1.0); // divider 0: between ticks too
        EXPECT_EQ(rig.OutBool("Boolean"), row.outBool);
        EXPECT_EQ(rig.OutDec("Decimal"), row.outDec);
        EXPECT_EQ(rig.OutStr("String"), row.outText);
    }
}

// One source only: Boolean before Decimal before String; nothing connected,
// nothing moves. A NaN converts on every pass.
TEST(ConverterBlock, PriorityAndChanges) {
    LogicBlockRig rig;
    ASSERT_EQ(rig.Load(Type(503)), 0);
    rig.Work(1, 1.0);
    EXPECT_EQ(rig.OutStr("String"), "");
    rig.Str("String", "7");
    double& d = rig.Dec("Decimal");
    d = 0.25;
    rig.Work(-1, 1.1);
    EXPECT_EQ(rig.OutStr("String"), "0.2500");
    uint8_t& b = rig.Bool("Boolean");
    b = 1;
    rig.Work(-1, 1.2);
    EXPECT_EQ(rig.OutStr("String"), "true");
    EXPECT_EQ(rig.OutDec("Decimal"), 1.0);
    d = 5;
    rig.Work(-1, 1.3);
    EXPECT_EQ(rig.OutDec("Decimal"), 1.0); // Decimal is not looked at
    b = 0;
    rig.Work(-1, 1.4);
    EXPECT_EQ(rig.OutStr("String"), "false");
    rig.Unwire("Boolean");
    rig.Unwire("Decimal");
    rig.Work(-1, 1.5);
    EXPECT_EQ(rig.OutStr("String"), "7");
    EXPECT_EQ(rig.OutDec("Decimal"), 7.0);

    ASSERT_EQ(rig.Load(Type(503)), 0);
    rig.Unwire("String");
    rig.Dec("Decimal") = NaN;
    rig.Work(-1, 2.0);
    EXPECT_TRUE(std::isnan(rig.OutDec("Decimal")));
    EXPECT_EQ(rig.OutBool("Boolean"), 0);
    rig.Dec("Decimal") = 2;
    rig.Work(-1, 2.1);
    EXPECT_EQ(rig.OutStr("String"), "2.0000");
}

// "%H:%M" in UTC and in a zone with summer time, either side of its switch
// at 2026-03-29T01:00Z; glibc's localtime_r and strftime are the oracle.
TEST(TimeToStringBlock, UtcAndLocalAcrossTheSwitch) {
    TestTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    const double before = (double)TestTime_UtcMS("2026-03-29T00:59:00Z") / 1000.0;
    const double after = (double)TestTime_UtcMS("2026-03-29T01:00:00Z") / 1000.0;
    struct Row {
        double time;
        bool utc;
        const char* text;
    } rows[] = {
        {before, true, "00:59"}, {after, true, "01:00"}, {before, false, "01:59"}, {after, false, "03:00"}};
    LogicBlockRig rig;
    ASSERT_EQ(rig.Load(Type(504, R"("constant": {"Format": "%H:%M"})")), 0);
    double& time = rig.Dec("Time");
    uint8_t& utc = rig.Bool("UTC");
    int tick = 1;
    for (const Row& row : rows) {
        time = row.time + 0.9; // truncated
        utc = row.utc;
        NextTick(rig, tick);
        EXPECT_EQ(rig.OutStr("String"), row.text) << row.time << (row.utc ? " UTC" : " local");
        time_t t = (time_t)row.time;
        struct tm parts;
        char oracle[64];
        ASSERT_NE(row.utc ? gmtime_r(&t, &parts) : localtime_r(&t, &parts), nullptr);
        strftime(oracle, sizeof oracle, "%H:%M", &parts);
        EXPECT_EQ(rig.OutStr("String"), oracle);
    }
}

// Without a Time input the wall clock's whole seconds are formatted; a
// Format input replaces the constant and stays after it is disconnected;
// the UTC constant counts until a UTC input is read.
TEST(TimeToStringBlock, WallClockFormatAndUtc) {
    SchedTestClock clock(1000, TestTime_UtcMS("2026-03-29T00:59:59Z") + 999);
    TestTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    LogicBlockRig rig;
    ASSERT_EQ(rig.Load(Type(504, R"("constant": {"Format": "%Y-%m-%d %H:%M:%S", "UTC": true})")), 0);
    rig.Work(1, 1.0);
    EXPECT_EQ(rig.OutStr("String"), "2026-03-29 00:59:59");
    rig.Str("Format", "%H.%M");
    rig.Work(2, 2.0);
    EXPECT_EQ(rig.OutStr("String"), "00.59");
    rig.Unwire("Format");
    SchedTestClock::wall += 1;
    rig.Work(3, 3.0);
    EXPECT_EQ(rig.OutStr("String"), "01.00");
    rig.Bool("UTC") = 0;
    rig.Work(4, 4.0);
    EXPECT_EQ(rig.OutStr("String"), "03.00");

    ASSERT_EQ(rig.Load(Type(504)), 0); // no format: empty
    rig.Work(1, 1.0);
    EXPECT_EQ(rig.OutStr("String"), "");
}

// Times that cannot be formatted and texts that do not fit the 1024-byte
// buffer give an empty output, each after a good one.
TEST(TimeToStringBlock, UnformattableGivesEmpty) {
    LogicBlockRig rig;
    ASSERT_EQ(rig.Load(Type(504, R"("constant": {"Format": "%Y", "UTC": true})")), 0);
    double& time = rig.Dec("Time");
    int tick = 1;
    for (double bad : {NaN, Inf, -Inf, 1e19, -1e19, 1e17, -1e17}) {
        time = 0;
        NextTick(rig, tick);
        ASSERT_EQ(rig.OutStr("String"), "1970");
        time = bad;
        NextTick(rig, tick);
        EXPECT_EQ(rig.OutStr("String"), "") << bad;
    }
    time = -1;
    NextTick(rig, tick);
    EXPECT_EQ(rig.OutStr("String"), "1969");

    std::string fits(1023, 'x');
    rig.Str("Format", fits.c_str());
    NextTick(rig, tick);
    EXPECT_EQ(rig.OutStr("String"), fits.substr(0, 128u)) << "formatted, then held to a text's bound";
    std::string longer(1024, 'x');
    rig.Str("Format", longer.c_str());
    NextTick(rig, tick);
    EXPECT_EQ(rig.OutStr("String"), "");
    std::string years;
    for (int i = 0; i < 300; i++)
        years += "%Y";
    rig.Str("Format", years.c_str());
    NextTick(rig, tick);
    EXPECT_EQ(rig.OutStr("String"), "");
    rig.Str("Format", "%5000Y");
    NextTick(rig, tick);
    EXPECT_EQ(rig.OutStr("String"), "");
}

// With Store unconnected the output follows; with Store false it holds, also
// across a restart.
TEST(MemoryBlock, SampleAndHoldAcrossRestart) {
    LogicBlockRig rig;
    ASSERT_EQ(rig.Load(Type(505)), 0);
    double& value = rig.Dec("Value");
    value = 5;
    rig.Work(-1, 1.0);
    EXPECT_EQ(rig.OutDec("Value"), 5);
    rig.Work(-1, 1.02); // written on the next pass
    EXPECT_EQ(rig.StorageText(), "{\n\t\"value\": 5.0\n}");
    uint8_t& store = rig.Bool("Store");
    store = 0;
    value = 9;
    rig.Work(-1, 2.0);
    EXPECT_EQ(rig.OutDec("Value"), 5);

    ASSERT_EQ(rig.Restart(), 0);
    EXPECT_EQ(rig.OutDec("Value"), 5);
    rig.Work(-1, 3.0);
    EXPECT_EQ(rig.OutDec("Value"), 5);
    store = 1;
    rig.Work(-1, 3.02);
    EXPECT_EQ(rig.OutDec("Value"), 9);
    rig.Unwire("Value"); // unconnected: holds
    rig.Work(-1, 4.0);
    EXPECT_EQ(rig.OutDec("Value"), 9);
    rig.Work(-1, 70.0);
    EXPECT_EQ(rig.StorageText(), "{\n\t\"value\": 9.0\n}");
}

// A value that is not finite is followed but not stored: the last finite one
// stays stored, logged once.
TEST(MemoryBlock, NotFiniteIsFollowedButNotStored) {
    LogicBlockRig rig;
    ASSERT_EQ(rig.Load(Type(505)), 0);
    double& value = rig.Dec("Value");
    value = 2.5;
    rig.Work(-1, 1.0);
    rig.Work(-1, 1.02);
    double t = 100;
    for (double bad : {NaN, Inf, NaN, -Inf}) {
        value = bad;
        rig.Work(-1, t += 100);
        if (std::isnan(bad))
            EXPECT_TRUE(std::isnan(rig.OutDec("Value")));
        else
            EXPECT_EQ(rig.OutDec("Value"), bad);
    }
    rig.Work(-1, t += 100);
    EXPECT_EQ(rig.StorageText(), "{\n\t\"value\": 2.5\n}");
    EXPECT_EQ(Count(rig.log.text, "is not stored"), 1);
    ASSERT_EQ(rig.Restart(), 0);
    EXPECT_EQ(rig.OutDec("Value"), 2.5);
}

TEST(StringConcatBlock, JoinsConstantsOrInputs) {
    LogicBlockRig rig;
    ASSERT_EQ(rig.Load(Type(506, R"("constant": {"Input1": "Hello, ", "Input2": "world"})")), 0);
    rig.Work(1, 1.0);
    EXPECT_EQ(rig.OutStr("Output"), "Hello, world");
    rig.Str("Input2", "there");
    rig.Work(2, 2.0);
    EXPECT_EQ(rig.OutStr("Output"), "Hello, there");
    rig.Unwire("Input2"); // the constant again
    rig.Work(3, 3.0);
    EXPECT_EQ(rig.OutStr("Output"), "Hello, world");
    ASSERT_EQ(rig.Load(Type(506)), 0);
    rig.Work(1, 1.0);
    EXPECT_EQ(rig.OutStr("Output"), "");
}

// A block whose second input is its own output grows by its first text on
// each tick, reading its output while it builds the new one.
TEST(StringConcatBlock, WiredToItself) {
    LogicBlockRig rig;
    ASSERT_EQ(rig.LoadDocument(R"({"version": 3, "id": "1a2b3c4d-0000-4000-8000-00000000a001", "block": [
        {"id": 1, "type": 506, "uuid": "1a2b3c4d-0000-4000-8000-00000000b001", "constant": {"Input1": "ab"},
         "input": [{"type": "STRING", "name": "Input2", "output": "Output", "block": 1}]}]})"),
              0);
    std::string expected;
    for (int tick = 1; tick <= 20; tick++) {
        rig.Work(tick, tick);
        expected = "ab" + expected;
        ASSERT_EQ(rig.OutStr("Output"), expected);
    }
}

// Texts are held to 128u bytes, never cut inside a UTF-8
// character; the first cut of a block's life logs one warning.
namespace {
int Cuts(const LogicBlockRig& rig) {
    return Count(rig.log.text, "was cut to");
}
} // namespace

// The loop that took a device down: two joins feeding each other double
// their text on every tick.
TEST(StringConcatBlock, FeedbackLoopStaysBounded) {
    LogicBlockRig rig;
    ASSERT_EQ(rig.LoadDocument(R"({"version": 3, "id": "1a2b3c4d-0000-4000-8000-00000000a001", "block": [
        {"id": 1, "type": 506, "uuid": "1a2b3c4d-0000-4000-8000-00000000b001", "constant": {"Input1": "x"},
         "input": [{"type": "STRING", "name": "Input2", "output": "Output", "block": 2}]},
        {"id": 2, "type": 506, "uuid": "1a2b3c4d-0000-4000-8000-00000000b002",
         "input": [{"type": "STRING", "name": "Input1", "output": "Output", "block": 1},
                   {"type": "STRING", "name": "Input2", "output": "Output", "block": 1}]}]})"),
              0);
    LogicBlock* second = Logic_GetBlock(rig.logic, 2);
    ASSERT_NE(second, nullptr);
    void* out = nullptr;
    ASSERT_TRUE(LogicBlock_GetOutput(second, "STRING", "Output", &out));
    for (int tick = 1; tick <= 24; tick++) {
        rig.Work(tick, tick);
        ASSERT_LE(rig.OutStr("Output").size(), 128u) << "tick " << tick;
        ASSERT_LE(((wString*)out)->length, 128u) << "tick " << tick;
    }
    EXPECT_EQ(rig.OutStr("Output"), std::string(128u, 'x'));
    EXPECT_EQ(Cuts(rig), 2) << "one warning per block";
}

TEST(StringConcatBlock, CutKeepsWholeUtf8Characters) {
    const std::string a(128u, 'a');
    struct Row {
        std::string first, second, expected;
        int cuts;
    } rows[] = {
        {"short", " text", "short text", 0},                                      // control
        {a.substr(2), "\xc3\xa5", a.substr(2) + "\xc3\xa5", 0},                   // ends exactly at the bound
        {a.substr(1), "\xc3\xa5", a.substr(1), 1},                                // 2-byte character over it
        {a.substr(2), "\xe2\x82\xac", a.substr(2), 1},                            // 3-byte
        {a.substr(3), "\xf0\x9f\x98\x80", a.substr(3), 1},                        // 4-byte
        {a, a, a, 1},                                                             // both full
        {"", a + "b", a, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.first.size());
        LogicBlockRig rig;
        ASSERT_EQ(rig.Load(Type(506)), 0);
        rig.Str("Input1", row.first.c_str());
        rig.Str("Input2", row.second.c_str());
        for (int tick = 1; tick <= 3; tick++)
            rig.Work(tick, tick);
        EXPECT_EQ(rig.OutStr("Output"), row.expected);
        EXPECT_EQ(Cuts(rig), row.cuts);
    }
}

// Every block that makes a text from something unbounded holds it too.
TEST(TextBlocks, EveryProducerHoldsItsText) {
    const std::string big(300, 'q');
    const std::string longFormat = std::string(200, '-') + "%Y";
    struct Row {
        const char* name;
        std::string object;
        const char* output;
        const char* input; // a STRING input given `big`, or null
        double decimal;    // the Converter's decimal, when not NaN
    } rows[] = {
        {"Constant", Type(708, "\"constant\": {\"Value\": \"" + big + "\"}"), "String", nullptr, NaN},
        {"Converter from text", Type(503), "String", "String", NaN},
        {"Converter from a huge number", Type(503), "String", nullptr, 1e300},
        {"StringSelector", Type(303), "Output", "Input1", NaN},
        {"TimeToString", Type(504, "\"constant\": {\"Format\": \"" + longFormat + "\"}"), "String", nullptr, NaN},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LogicBlockRig rig;
        ASSERT_EQ(rig.Load(row.object), 0);
        if (row.input) rig.Str(row.input, big.c_str());
        if (!std::isnan(row.decimal)) rig.Dec("Decimal") = row.decimal;
        if (row.object.find("303") != std::string::npos) rig.Bool("Select") = 0;
        for (int tick = 1; tick <= 3; tick++)
            rig.Work(tick, tick);
        std::string text = rig.OutStr(row.output);
        EXPECT_EQ(text.size(), 128u);
        EXPECT_EQ(Cuts(rig), 1);
    }
}
