/*
 * Checks the way from a measured value back to a position on a sampled curve, and the registry
 * that loads such curves by name from the sensors folder. The lookup tests build curves in memory
 * or parse them from a string, so they need neither files nor registry. The others write JSON
 * files into a scratch folder and read results both from return values and from the captured log.
 * The registry outlives a single test and remembers loaded curves as well as failed names, so it
 * is emptied around each test that uses it.
 */
#include "hardware/SensorCurve.h"

#include "FileTestHelpers.h"
#include "Libs/jansson.h"
#include "core/WAllocator.h"
#include "TestSupport.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

class SensorCurveTest : public FileTest_InScratchDir {
  protected:
    SensorCurveTest() : FileTest_InScratchDir("SensorCurve") {}
    void SetUp() override {
        // The base set-up comes first because the sensors folder is created by relative path and
        // must land in the scratch folder.
        FileTest_InScratchDir::SetUp();
        SensorCurve_Dispose();
        mkdir("sensors", 0755);
    }
    void TearDown() override {
        SensorCurve_Dispose();
        FileTest_InScratchDir::TearDown();
    }
    static void Put(const std::string& name, const std::string& json) { FileTest_Write("sensors/" + name + ".json", json); }
};

// The curve borrows the vector's memory: the vector must outlive it and keep its size, and samples
// must not be freed through it.
SensorCurve Curve(float start, float step, std::vector<float>& values) {
    SensorCurve c;
    c.start = start;
    c.step = step;
    c.count = (uint16_t)values.size();
    c.samples = values.data();
    return c;
}

} // namespace

TEST(SensorCurveLookupTest, Table) {
    std::vector<float> rising = {100, 200, 300}, falling = {300, 200, 100}, equal = {100, 200, 200, 300},
                       bumpy = {100, 300, 150, 250}, one = {5};
    // With start 0 and step 10 a result is ten times the sample position. The single-sample curve
    // starts at 7, so getting 42 back for 42 shows that its start is not used.
    SensorCurve r = Curve(0, 10, rising), f = Curve(0, 10, falling), e = Curve(0, 10, equal), b = Curve(0, 10, bumpy),
                o = Curve(7, 1, one);
    struct Row {
        const char* name;
        const SensorCurve* curve;
        float x, y;
    } rows[] = {
        {"rising inside", &r, 150, 5},       {"rising below", &r, 50, 0},         {"rising above", &r, 400, 20},
        {"rising on a sample", &r, 200, 10}, {"rising at the end", &r, 300, 20},  {"rising upper half", &r, 275, 17.5f},
        {"falling inside", &f, 250, 5},      {"falling above first", &f, 350, 0}, {"falling below last", &f, 50, 20},
        {"falling second half", &f, 150, 15},
        {"equal samples: first segment wins", &e, 200, 10},
        {"equal samples: after them", &e, 250, 25},
        {"not monotonic: first segment wins", &b, 200, 5},
        {"not monotonic: past the last", &b, 260, 30},
        {"one sample: x itself", &o, 42, 42},
        {"no curve: x itself", nullptr, -3.5f, -3.5f},
    };
    // For 275 on the rising curve the segment 200..300 is three quarters passed, so the result is
    // 10 * (1 + 0.75) = 17.5. The ends are compared before any segment: on the bumpy curve 260
    // lies within 100..300, yet it is beyond the last sample 250 and gives the end, 30.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_FLOAT_EQ(SensorCurve_Lookup(row.curve, row.x), row.y);
    }
    // Every ordered comparison with NAN is false, so neither end nor segment matches and the
    // result is the end of the curve.
    EXPECT_FLOAT_EQ(SensorCurve_Lookup(&r, NAN), 20); // no segment holds it
}

// Ordered curves are searched by bisection: it must find the segment a scan
// from the first sample finds, equal samples and all.
TEST(SensorCurveLookupTest, BisectionMatchesTheScan) {
    // A fixed seed gives the same curves on every run, so a failure can be repeated.
    std::mt19937 rnd(99);
    for (int round = 0; round < 200; round++) {
        // Between 2 and 301 samples; a curve with fewer than two is refused by the parser.
        std::vector<float> values(2 + rnd() % 300);
        float v = (float)(rnd() % 1000);
        for (float& x : values) {
            x = v;
            if (rnd() % 4) v += (float)(rnd() % 50); // some equal neighbours
        }
        // Odd rounds test falling curves.
        if (round % 2) std::reverse(values.begin(), values.end());
        std::string json = R"({"start": -40, "step": 2.5, "values": [)";
        // The samples are whole numbers below 16000, so they pass through text and back to float
        // unchanged and can be hit exactly below.
        for (size_t i = 0; i < values.size(); i++)
            json += (i ? "," : "") + std::to_string(values[i]);
        json_error_t err;
        json_t* root = jansson_loads((json + "]}").c_str(), 0, &err);
        SensorCurve parsed;
        ASSERT_EQ(SensorCurve_Parse(root, "r", &parsed), 0);
        jansson_decref(root);
        ASSERT_NE(parsed.order, 0);
        // The copy shares the samples with parsed, so they are freed once, through parsed. Order 0
        // makes the lookup scan.
        SensorCurve scanned = parsed;
        scanned.order = 0;
        for (int k = 0; k < 200; k++) {
            float x = (float)(rnd() % 20000) / 10.0f - 100.0f;
            if (k % 3 == 0) x = values[rnd() % values.size()]; // exactly on a sample
            // Exact equality is wanted here: both searches must pick the same segment, not just a
            // near value.
            ASSERT_EQ(SensorCurve_Lookup(&parsed, x), SensorCurve_Lookup(&scanned, x)) << "x=" << x;
        }
        WAllocator_Free(parsed.samples);
    }
}

TEST_F(SensorCurveTest, LoadsOnceAndKeepsTheRecord) {
    Put("PT1000", R"({"start": -50, "step": 10, "values": [803.1, 842.7, 882.2], "measurement": "Ohm", "name": "PT 1000"})");
    Test_LogCapture log;
    SensorCurve* c = SensorCurve_GetByName("PT1000");
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(log.contains("{INF}{SensorCurve} SensorCurve: loaded 'PT1000' (3 points, -50.0..-30.0, Ohm)"));
    EXPECT_EQ(c->count, 3);
    EXPECT_STREQ(c->measurement, "Ohm");
    EXPECT_FLOAT_EQ(SensorCurve_Lookup(c, 842.7f), -40);
    // With the file gone, only the registry can supply the same pointer.
    unlink("sensors/PT1000.json");
    EXPECT_EQ(SensorCurve_GetByName("PT1000"), c); // never read again
}

// Code -1 means the file could not be read or parsed, -2 that start, step or values is missing or
// of the wrong type, and -3 that there are too few values.
TEST_F(SensorCurveTest, FileFormsAndTheirCodes) {
    struct Row {
        const char* name;
        const char* json;
        int code;
        const char* line; // logged, or null
    } rows[] = {
        {"ok", R"({"start": 0, "step": 1, "values": [1, "x", 3]})", 0, nullptr},
        {"nostart", R"({"step": 1, "values": [1, 2]})", -2, "{ERR}{SensorCurve} SensorCurve: 'nostart' missing/invalid start/step/values"},
        {"textstep", R"({"start": 0, "step": "1", "values": [1, 2]})", -2, "missing/invalid"},
        {"novalues", R"({"start": 0, "step": 1, "values": {"a": 1}})", -2, "missing/invalid"},
        {"notobject", R"([1, 2, 3])", -2, "missing/invalid"},
        {"onevalue", R"({"start": 0, "step": 1, "values": [1]})", -3, "{ERR}{SensorCurve} SensorCurve: 'onevalue' has invalid value count 1"},
        {"broken", R"({"start": 0,)", -1, "{WRN}{SensorCurve} SensorCurve: load sensors/broken.json failed: "},
        {"missing", nullptr, -1, "SensorCurve: load sensors/missing.json failed"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.json) Put(row.name, row.json);
        Test_LogCapture log;
        SensorCurve c;
        // LoadByName is called directly because GetByName shows a failure only as null. The
        // samples of a successful load belong to the caller.
        int r = SensorCurve_LoadByName(row.name, &c);
        EXPECT_EQ(r, row.code);
        if (row.line) {
            EXPECT_TRUE(log.contains(row.line)) << log.text;
        }
        if (r == 0) {
            EXPECT_FLOAT_EQ(c.samples[1], 0); // a member that is no number counts as 0
            // The file names no measurement, so this is the default.
            EXPECT_STREQ(c.measurement, "Ohm");
            WAllocator_Free(c.samples);
        }
    }
    // 65535 values load, 65536 do not; the measurement keeps 11 characters.
    std::string big = R"({"start": 0, "step": 1, "measurement": "Voltage-and-more", "values": [0)";
    // One value is already in the text, so the loop brings it to 65535, the most a uint16_t count
    // can hold.
    for (int i = 1; i < 65535; i++)
        big += ",1";
    Put("big", big + "]}");
    Put("toobig", big + ",1]}");
    SensorCurve* c = SensorCurve_GetByName("big");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->count, 65535);
    EXPECT_STREQ(c->measurement, "Voltage-and");
    EXPECT_EQ(SensorCurve_GetByName("toobig"), nullptr);
}

TEST_F(SensorCurveTest, UnsafeNamesNeverTouchTheDisk) {
    mkdir("sensors/sub", 0755);
    // This file and top.json really exist, so a null for "sub/x" or "../top" comes from the name
    // check and not from a missing file.
    FileTest_Write("sensors/sub/x.json", R"({"start": 0, "step": 1, "values": [1, 2]})");
    FileTest_Write("top.json", R"({"start": 0, "step": 1, "values": [1, 2]})");
    // 24 characters is the longest name accepted; 25 is the first one refused.
    std::string name24(24, 'a'), name25(25, 'a');
    Put(name24, R"({"start": 0, "step": 1, "values": [1, 2]})");
    const char* unsafe[] = {nullptr, "", "sub/x", "../top", "..", ".", "a\\b", name25.c_str()};
    Test_LogCapture log;
    for (const char* name : unsafe) {
        SCOPED_TRACE(name ? name : "(null)");
        EXPECT_FALSE(SensorCurve_NameIsSafe(name));
        EXPECT_EQ(SensorCurve_GetByName(name), nullptr);
    }
    EXPECT_FALSE(log.contains("SensorCurve")) << log.text; // no load was tried
    EXPECT_NE(SensorCurve_GetByName(name24.c_str()), nullptr);
}

TEST_F(SensorCurveTest, FailedNameRetriedOnlyAfterListing) {
    Test_LogCapture log;
    EXPECT_EQ(SensorCurve_GetByName("NI1000LG"), nullptr);
    EXPECT_TRUE(log.contains("load sensors/NI1000LG.json failed"));
    Put("NI1000LG", R"({"start": -30, "step": 5, "values": [871, 893, 915]})");
    log.clear();
    EXPECT_EQ(SensorCurve_GetByName("NI1000LG"), nullptr);
    EXPECT_EQ(log.text, ""); // not tried again
    // Listing is called for its side effect: it forgets the failed names, so the file written
    // meanwhile is found.
    json_t* list = SensorCurve_ListJSON();
    jansson_decref(list);
    EXPECT_NE(SensorCurve_GetByName("NI1000LG"), nullptr);
}

TEST_F(SensorCurveTest, CacheHoldsThirtyTwo) {
    for (int i = 0; i < 33; i++)
        Put("c" + std::to_string(i), R"({"start": 0, "step": 1, "values": [1, 2]})");
    for (int i = 0; i < 32; i++)
        ASSERT_NE(SensorCurve_GetByName(("c" + std::to_string(i)).c_str()), nullptr) << i;
    // The second round shows that a refusal for lack of room is not remembered as a failed name:
    // the warning comes again.
    for (int round = 0; round < 2; round++) {
        Test_LogCapture log;
        EXPECT_EQ(SensorCurve_GetByName("c32"), nullptr);
        EXPECT_TRUE(log.contains("{WRN}{SensorCurve} SensorCurve: registry full (32), cannot load 'c32'"));
    }
    EXPECT_NE(SensorCurve_GetByName("c0"), nullptr); // cached ones still answer
    SensorCurve_Dispose();
    EXPECT_NE(SensorCurve_GetByName("c32"), nullptr);
}

TEST_F(SensorCurveTest, Listing) {
    Put("PT100", R"({"start": 0, "step": 1, "values": [1, 2], "name": "PT 100", "measurement": "Ohm"})");
    Put("V10", R"({"start": 0, "step": 1, "values": [1, 2], "measurement": "Voltage"})");
    Put("broken", R"({"start")");
    // This file has an empty name before its extension; like the text file, the folder and the
    // 25-character name below, it must stay out of the list.
    FileTest_Write("sensors/.json", "{}");
    FileTest_Write("sensors/notes.txt", "{}");
    mkdir("sensors/dir.json", 0755);
    Put(std::string(25, 'z'), "{}");
    Test_LogCapture log;
    json_t* list = SensorCurve_ListJSON();
    ASSERT_TRUE(jansson_is_array(list));
    EXPECT_TRUE(log.contains("{WRN}{SensorCurve} SensorCurve: list skip sensors/broken.json: "));
    std::vector<std::string> got;
    for (size_t i = 0; i < jansson_array_size(list); i++) {
        json_t* row = jansson_array_get(list, i);
        got.push_back(std::string(jansson_string_value(jansson_object_get(row, "name"))) + "|" +
                      jansson_string_value(jansson_object_get(row, "display")) + "|" +
                      jansson_string_value(jansson_object_get(row, "measurement")));
    }
    // The order of directory entries is not fixed, so the rows are sorted before comparing. V10
    // has no name in its file and is displayed under its file name.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"PT100|PT 100|Ohm", "V10|V10|Voltage"}));
    jansson_decref(list);

    Test_RemoveTree("sensors");
    log.clear();
    list = SensorCurve_ListJSON();
    EXPECT_EQ(jansson_array_size(list), 0u);
    EXPECT_TRUE(log.contains("{WRN}{SensorCurve} SensorCurve: directory 'sensors' not found"));
    jansson_decref(list);
}
