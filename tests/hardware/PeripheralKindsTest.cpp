/*
 * Checks the binary, JSON and conversion behaviour of the peripheral kinds through the per-type
 * function tables and a few direct calls. Hand-written hex is turned into bytes, read into a kind
 * state, and then written back or dumped as JSON for comparison with fixed text. JSON readers are
 * checked by the binary record they append, since they produce no state of their own. A state must
 * come from its type's Init slot and go back through Dispose, which KindState ties to a scope.
 * Tests that need sensor curves run in a fixture that puts curve files in a scratch directory.
 */
#include "hardware/AnalogInput.h"
#include "hardware/AnalogOutput.h"
#include "hardware/DigitalInput.h"
#include "hardware/DigitalOutput.h"
#include "hardware/PeripheralKinds.h"
#include "hardware/RGB.h"
#include "hardware/RTC.h"
#include "hardware/SensorCurve.h"

#include "FileTestHelpers.h"
#include "Libs/Buffer.h"
#include "Libs/jansson.h"
#include "TestSupport.h"

#include <sys/stat.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Spaces may separate groups but not the two digits of a byte. Each group needs an even number of
// digits, because the pointer moves by two whatever was scanned and would otherwise step over a
// space or the end of the text.
Bytes Hex(const char* text) {
    Bytes out;
    for (const char* p = text; *p;) {
        if (*p == ' ') {
            p++;
            continue;
        }
        unsigned v;
        sscanf(p, "%2x", &v);
        out.push_back((uint8_t)v);
        p += 2;
    }
    return out;
}

// Comparing hex text instead of vectors makes a failed expectation print both records in the form
// the tables use.
std::string HexOf(const Bytes& b) {
    std::string s;
    char t[4];
    for (uint8_t x : b) {
        snprintf(t, sizeof t, "%02x", x);
        s += t;
    }
    return s;
}

// The kind record the type's write slot produces for a state.
Bytes Written(uint8_t type, void* state) {
    Buffer b;
    Buffer_Allocate(&b, 16, 1);
    // EXPECT is needed here, not ASSERT: a fatal googletest assertion returns without a value and
    // does not compile in a function that returns one.
    EXPECT_EQ(Peripheral_Functions_Write[type](state, &b), 0);
    // The bytes are copied out before Buffer_Free, as data must not be used after it.
    Bytes out(b.data, b.data + b.length);
    Buffer_Free(&b);
    return out;
}

// The kind record the type's JSON reader builds.
Bytes FromJSON(uint8_t type, const char* json) {
    json_error_t err;
    json_t* v = jansson_loads(json, 0, &err);
    EXPECT_NE(v, nullptr) << json;
    Buffer b;
    Buffer_Allocate(&b, 16, 1);
    // The slot takes parsed JSON and appends a binary record, so its result can be compared
    // directly with the golden hex.
    EXPECT_EQ(Peripheral_Functions_FromJSON[type](v, &b), 0);
    Bytes out(b.data, b.data + b.length);
    Buffer_Free(&b);
    jansson_decref(v);
    return out;
}

// Returns the Read slot's own code so that callers can expect refusals as well as success. The
// buffer borrows the vector's memory, which has to outlive the call.
int Read(uint8_t type, void* state, const Bytes& bytes) {
    Buffer b;
    Buffer_Set(&b, (void*)bytes.data(), (uint32_t)bytes.size());
    // Length, unread count and write position are set by hand so that the wrapped bytes look like
    // data already put into the buffer and waiting to be read.
    b.length = (uint32_t)bytes.size();
    b.unread = b.length;
    b.writePtr = b.data + b.length;
    // An empty vector may have a null data pointer. The buffer is then pointed at a real byte, but
    // length and unread are not raised again, so the slot finds nothing to read and is expected to
    // return -1.
    if (bytes.empty()) {
        static uint8_t dummy;
        Buffer_Set(&b, &dummy, 1);
    }
    return Peripheral_Functions_Read[type](state, &b);
}

std::string ToJSON(uint8_t type, void* state) {
    json_t* v = Peripheral_Functions_ToJSON[type](state);
    EXPECT_NE(v, nullptr);
    // Sorted keys and compact output give one fixed text per state, so the tests can compare whole
    // strings. The text is allocated by the library and is freed here.
    char* text = jansson_dumps(v, JSON_COMPACT | JSON_SORT_KEYS);
    // A failed dump becomes an empty string, which shows up as a mismatch in the caller instead of
    // a crash.
    std::string s = text ? text : "";
    free(text);
    jansson_decref(v);
    return s;
}

// Every kind state through its table slots.
struct KindState {
    uint8_t type;
    void* state = nullptr;
    // This object stands in for the peripheral and only its address is meaningful. A slot that
    // followed the pointer as a Peripheral would read the wrong memory, so use this helper only
    // with slots that leave it alone.
    explicit KindState(uint8_t t) : type(t) { EXPECT_EQ(Peripheral_Functions_Init[t]((Peripheral*)this, &state), 0); }
    // Dispose takes the address of the pointer, because it also clears it. Do not copy a
    // KindState: both copies would dispose the same state.
    ~KindState() { Peripheral_Functions_Dispose[type](&state); }
};

// Golden binary forms, each written by hand from the record layouts.
const char* DIGITAL = "01 01 00000000000003e8 0102030405060708 0000000000000003 0000000000000004";
// Version 4, measurement 1 (Ohm), the text PT1000 with its zero end, unit 5, the big-endian floats
// 0, 10, -50 and 150 for inMin, inMax, outMin and outMax, then filter value, threshold and
// aggression 1, 2, 3. That is 1 + 1 + 7 + 1 + 16 + 12 = 38 bytes.
const char* ANALOG_IN = "04 01 50543130303000 05 00000000 41200000 c2480000 43160000 00000001 00000002 00000003";
// Version 2, conversion 1 (Linear), unit 7, the floats 0, 100, 1 and 10, then the filter numbers
// 10, 11 and 12: 3 + 16 + 12 = 31 bytes. There is no text in it, so its length is fixed.
const char* ANALOG_OUT = "02 01 07 00000000 42c80000 3f800000 41200000 0000000a 0000000b 0000000c";

class PeripheralKindsCurveTest : public FileTest_InScratchDir {
  protected:
    PeripheralKindsCurveTest() : FileTest_InScratchDir("PeripheralKinds") {}
    void SetUp() override {
        FileTest_InScratchDir::SetUp();
        // The call takes no object, so curve state is shared by the whole process. It is reset
        // before the new files are written, and again in TearDown, to keep tests independent of
        // their order.
        SensorCurve_Dispose();
        // The path is relative, so this has to come after the base SetUp has prepared the scratch
        // directory.
        mkdir("sensors", 0755);
        // Values are the measured side and start and step the result side: 1000 stands for 0, 1039
        // for 10 and 1078 for 20. The reading 1019.5 in the Conversions test lies halfway between
        // the first two and so gives 5.
        FileTest_Write("sensors/PT1000.json", R"({"start": 0, "step": 10, "values": [1000, 1039, 1078], "measurement": "Ohm"})");
        FileTest_Write("sensors/I420.json", R"({"start": 0, "step": 100, "values": [4, 20], "measurement": "mA"})");
    }
    void TearDown() override {
        SensorCurve_Dispose();
        FileTest_InScratchDir::TearDown();
    }
};

} // namespace

// Compares each slot with the expected list in both directions, so a kind with a slot left empty
// fails, and so does a type outside the list with a slot filled. Adding a kind means extending the
// list of numbers here.
TEST(PeripheralKindsTest, TablesFillTheSixKinds) {
    for (uint8_t t = 0; t < PERIPHERAL_TYPE_COUNT; t++) {
        SCOPED_TRACE((int)t);
        bool kind = t == 2 || t == 3 || t == 5 || t == 6 || t == 9 || t == 10;
        EXPECT_EQ(Peripheral_Functions_Init[t] != nullptr, kind);
        EXPECT_EQ(Peripheral_Functions_Read[t] != nullptr, kind);
        EXPECT_EQ(Peripheral_Functions_Write[t] != nullptr, kind);
        EXPECT_EQ(Peripheral_Functions_Work[t] != nullptr, kind);
        EXPECT_EQ(Peripheral_Functions_Dispose[t] != nullptr, kind);
        EXPECT_EQ(Peripheral_Functions_ToJSON[t] != nullptr, kind);
        EXPECT_EQ(Peripheral_Functions_FromJSON[t] != nullptr, kind);
        // The slots of the other types are null and must not be called.
        if (!kind) continue;
        void* state = nullptr;
        // The address of the local variable serves as a recognisable peripheral pointer. It is
        // only compared below, never followed.
        ASSERT_EQ(Peripheral_Functions_Init[t]((Peripheral*)&state, &state), 0);
        ASSERT_NE(state, nullptr);
        EXPECT_EQ(*(Peripheral**)state, (Peripheral*)&state); // every record starts with its peripheral
        EXPECT_EQ(Peripheral_Functions_Work[t](state, 1000), 0);
        // Dispose must also null the caller's pointer, which the next line checks.
        Peripheral_Functions_Dispose[t](&state);
        EXPECT_EQ(state, nullptr);
    }
}

// Takes each golden record through read and write, through JSON, through truncation at each
// shorter length and through a buffer that is too small. The exact JSON texts are then checked for
// four of the kinds.
TEST(PeripheralKindsTest, BinaryFormsByteExactBothWays) {
    struct Row {
        const char* name;
        uint8_t type;
        const char* hex;
        size_t size;
    } rows[] = {
        {"digital input", PERIPHERAL_TYPE_DIGITAL_INPUT, DIGITAL, 34},
        {"digital output", PERIPHERAL_TYPE_DIGITAL_OUTPUT, DIGITAL, 34},
        {"analog input", PERIPHERAL_TYPE_ANALOG_INPUT, ANALOG_IN, 38},
        {"analog output", PERIPHERAL_TYPE_ANALOG_OUTPUT, ANALOG_OUT, 31},
        {"rgb", PERIPHERAL_TYPE_RGB, "01", 1},
        {"rtc", PERIPHERAL_TYPE_RTC, "01 003c", 3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bytes golden = Hex(row.hex);
        // Guards the table itself: a digit group lost from a golden text stops the test here,
        // before it can look like a reader error.
        ASSERT_EQ(golden.size(), row.size);
        KindState k(row.type);
        ASSERT_EQ(Read(row.type, k.state, golden), 0);
        EXPECT_EQ(HexOf(Written(row.type, k.state)), HexOf(golden));
        // Through JSON and back to the same bytes.
        std::string json = ToJSON(row.type, k.state);
        if (row.type != PERIPHERAL_TYPE_ANALOG_INPUT) { // its sensor curve is not on disk here
            EXPECT_EQ(HexOf(FromJSON(row.type, json.c_str())), HexOf(golden)) << json;
        }
        // Every shorter piece is read without reaching past it.
        for (size_t n = 0; n < golden.size(); n++) {
            // The piece is a vector of its own, not a view into the golden bytes, so a read past
            // its end leaves the allocation instead of quietly finding the rest of the record.
            Bytes piece(golden.begin(), golden.begin() + n);
            // A fresh state per length keeps fields read from an earlier piece from hiding a
            // problem in this one.
            KindState s(row.type);
            int r = Read(row.type, s.state, piece);
            // The version byte alone is enough for success, as fields that are cut off keep their
            // defaults. Only a record without any byte is an error.
            EXPECT_EQ(r, n == 0 ? -1 : 0) << n;
        }
        // A buffer that cannot grow refuses the record.
        if (row.size > 1) {
            uint8_t small[4];
            Buffer b;
            // The size is the smaller of 3 and one byte less than the record: 3 for the 38-byte
            // analog input and 2 for the 3-byte clock record. The write slot therefore runs out of
            // room in each row tested.
            Buffer_Set(&b, small, sizeof small - 1 < row.size - 1 ? sizeof small - 1 : row.size - 1);
            EXPECT_EQ(Peripheral_Functions_Write[row.type](k.state, &b), -1);
        }
    }
    // The maxOnTime bytes 01 to 08 all differ, so a wrong byte order would show. Read as one
    // number they give 72623859790382856, which a double cannot hold exactly, so the JSON value
    // has to stay an integer throughout.
    KindState d(PERIPHERAL_TYPE_DIGITAL_INPUT);
    ASSERT_EQ(Read(PERIPHERAL_TYPE_DIGITAL_INPUT, d.state, Hex(DIGITAL)), 0);
    EXPECT_EQ(ToJSON(PERIPHERAL_TYPE_DIGITAL_INPUT, d.state),
              R"({"inverted":true,"maxOffTime":4,"maxOnTime":72623859790382856,"minOffTime":3,"minOnTime":1000})");
    KindState a(PERIPHERAL_TYPE_ANALOG_INPUT);
    ASSERT_EQ(Read(PERIPHERAL_TYPE_ANALOG_INPUT, a.state, Hex(ANALOG_IN)), 0);
    EXPECT_EQ(ToJSON(PERIPHERAL_TYPE_ANALOG_INPUT, a.state),
              R"({"filter":{"aggression":3,"threshold":2,"value":1},"linear":{"inMax":10.0,"inMin":0.0,"outMax":150.0,)"
              R"("outMin":-50.0},"measurement":"Ohm","sensor":"PT1000","unit":5})");
    KindState o(PERIPHERAL_TYPE_ANALOG_OUTPUT);
    ASSERT_EQ(Read(PERIPHERAL_TYPE_ANALOG_OUTPUT, o.state, Hex(ANALOG_OUT)), 0);
    EXPECT_EQ(ToJSON(PERIPHERAL_TYPE_ANALOG_OUTPUT, o.state),
              R"({"conversion":"Linear","filter":{"aggression":12,"threshold":11,"value":10},)"
              R"("linear":{"inMax":100.0,"inMin":0.0,"outMax":10.0,"outMin":1.0},"unit":7})");
    // An RGB record holds nothing but its version, so even a state that has only been initialised
    // gives an empty object.
    KindState r(PERIPHERAL_TYPE_RGB);
    EXPECT_EQ(ToJSON(PERIPHERAL_TYPE_RGB, r.state), "{}");
}

// Older analog layouts load, with fields they lack left at defaults, while unknown versions are
// refused. Versions 2 and 3 of the analog input carry a sensor code that becomes a name: 2 gives
// PT1000, 4 gives NTC15k, and the unknown 9 gives None. In the row with the overlong text, 24
// characters are kept and the bytes 65 66 67 are skipped up to the zero; unit 8 coming out right
// shows that reading resumed at the correct place.
TEST(PeripheralKindsTest, LegacyAndRefusedRecords) {
    struct Row {
        const char* name;
        uint8_t type;
        const char* hex;
        int code;
        const char* json; // the state afterwards, when read
    } rows[] = {
        {"analog input v1", PERIPHERAL_TYPE_ANALOG_INPUT, "01 02 00000007 00000008 00000009", 0,
         R"({"filter":{"aggression":9,"threshold":8,"value":7},"linear":{"inMax":10.0,"inMin":0.0,"outMax":100.0,"outMin":0.0},"measurement":"mA","sensor":"None","unit":0})"},
        {"analog input v2, legacy PT1000", PERIPHERAL_TYPE_ANALOG_INPUT,
         "02 01 02 3f800000 40000000 40400000 40800000 00000001 00000002 00000003", 0,
         R"({"filter":{"aggression":3,"threshold":2,"value":1},"linear":{"inMax":2.0,"inMin":1.0,"outMax":4.0,"outMin":3.0},"measurement":"Ohm","sensor":"PT1000","unit":0})"},
        {"analog input v3, legacy NTC15k, unit", PERIPHERAL_TYPE_ANALOG_INPUT,
         "03 00 04 07 3f800000 40000000 40400000 40800000 00000001 00000002 00000003", 0,
         R"({"filter":{"aggression":3,"threshold":2,"value":1},"linear":{"inMax":2.0,"inMin":1.0,"outMax":4.0,"outMin":3.0},"measurement":"Voltage","sensor":"NTC15k","unit":7})"},
        {"analog input v2, unknown legacy code", PERIPHERAL_TYPE_ANALOG_INPUT, "02 01 09", 0,
         R"({"filter":{"aggression":0,"threshold":0,"value":0},"linear":{"inMax":10.0,"inMin":0.0,"outMax":100.0,"outMin":0.0},"measurement":"Ohm","sensor":"None","unit":0})"},
        {"analog input v4, sensor text without room for its end", PERIPHERAL_TYPE_ANALOG_INPUT,
         "04 00 414243444546474849505152535455565758596061626364656667 00 08", 0,
         R"({"filter":{"aggression":0,"threshold":0,"value":0},"linear":{"inMax":10.0,"inMin":0.0,"outMax":100.0,"outMin":0.0},"measurement":"Voltage","sensor":"ABCDEFGHIPQRSTUVWXY`abcd","unit":8})"},
        {"analog input v4, version and measurement only", PERIPHERAL_TYPE_ANALOG_INPUT, "04 02", 0,
         R"({"filter":{"aggression":0,"threshold":0,"value":0},"linear":{"inMax":10.0,"inMin":0.0,"outMax":100.0,"outMin":0.0},"measurement":"mA","sensor":"None","unit":0})"},
        {"analog input v5", PERIPHERAL_TYPE_ANALOG_INPUT, "05 00", -2, nullptr},
        {"analog input v0", PERIPHERAL_TYPE_ANALOG_INPUT, "00", -2, nullptr},
        {"analog output v1", PERIPHERAL_TYPE_ANALOG_OUTPUT, "01 00000004 00000005 00000006", 0,
         R"({"conversion":"None","filter":{"aggression":6,"threshold":5,"value":4},"linear":{"inMax":100.0,"inMin":0.0,"outMax":10.0,"outMin":0.0},"unit":0})"},
        {"analog output v3", PERIPHERAL_TYPE_ANALOG_OUTPUT, "03", -2, nullptr},
        {"digital v2", PERIPHERAL_TYPE_DIGITAL_INPUT, "02 01", -2, nullptr},
        {"rgb v2", PERIPHERAL_TYPE_RGB, "02", -1, nullptr},
        {"rtc v2", PERIPHERAL_TYPE_RTC, "02 0001", -1, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        KindState k(row.type);
        // The refusal code depends on the kind: -2 for the analog and digital rows, -1 for RGB and
        // RTC. Callers that test for one exact value would miss the other.
        EXPECT_EQ(Read(row.type, k.state, Hex(row.hex)), row.code);
        // Refused rows have no expected text, so nothing is promised here about the state after a
        // refusal.
        if (row.json) {
            EXPECT_EQ(ToJSON(row.type, k.state), row.json);
        }
    }
}

// Members that are missing or of the wrong type fall back one by one without failing the record:
// inMax given as the text "20" becomes the default 10, while inMin 4 beside it is kept. A sensor
// other than None or Linear overrides the named measurement with that of its curve, or with Ohm
// when no curve is found. Numbers are not all treated alike: the interval 70000 is capped at ffff,
// but a negative minOffTime becomes 0.
TEST_F(PeripheralKindsCurveTest, FromJSONDefaultsAndForcedMeasurement) {
    struct Row {
        const char* name;
        uint8_t type;
        const char* json;
        const char* hex;
    } rows[] = {
        {"analog input defaults", PERIPHERAL_TYPE_ANALOG_INPUT, "{}",
         "04 00 4e6f6e6500 00 00000000 41200000 00000000 42c80000 00000000 00000000 00000000"},
        {"unit 30, empty sensor", PERIPHERAL_TYPE_ANALOG_INPUT, R"({"unit": 30, "sensor": "", "measurement": "mA"})",
         "04 02 4e6f6e6500 00 00000000 41200000 00000000 42c80000 00000000 00000000 00000000"},
        {"curve forces Ohm", PERIPHERAL_TYPE_ANALOG_INPUT, R"({"sensor": "PT1000", "measurement": "mA", "unit": 5})",
         "04 01 50543130303000 05 00000000 41200000 00000000 42c80000 00000000 00000000 00000000"},
        {"curve forces mA", PERIPHERAL_TYPE_ANALOG_INPUT, R"({"sensor": "I420", "measurement": "Voltage"})",
         "04 02 4934323000 00 00000000 41200000 00000000 42c80000 00000000 00000000 00000000"},
        {"missing curve forces Ohm", PERIPHERAL_TYPE_ANALOG_INPUT, R"({"sensor": "Nowhere", "measurement": "mA"})",
         "04 01 4e6f776865726500 00 00000000 41200000 00000000 42c80000 00000000 00000000 00000000"},
        {"linear keeps the named measurement; bad members default", PERIPHERAL_TYPE_ANALOG_INPUT,
         R"({"sensor": "Linear", "measurement": "mA", "linear": {"inMin": 4, "inMax": "20", "outMin": -1.5},
             "filter": {"value": 5, "threshold": -1, "aggression": 1.5}})",
         "04 02 4c696e65617200 00 40800000 41200000 bfc00000 42c80000 00000005 00000000 00000000"},
        {"sensor cut to 24", PERIPHERAL_TYPE_ANALOG_INPUT, R"({"sensor": "ABCDEFGHIJKLMNOPQRSTUVWXYZ"})",
         "04 01 4142434445464748494a4b4c4d4e4f505152535455565758 00 00 00000000 41200000 00000000 42c80000 00000000 "
         "00000000 00000000"},
        {"analog output defaults", PERIPHERAL_TYPE_ANALOG_OUTPUT, R"({"conversion": "linear", "unit": -1})",
         "02 00 00 00000000 42c80000 00000000 41200000 00000000 00000000 00000000"},
        {"analog output linear", PERIPHERAL_TYPE_ANALOG_OUTPUT, R"({"conversion": "Linear", "unit": 26, "linear": {"outMax": 5}})",
         "02 01 1a 00000000 42c80000 00000000 40a00000 00000000 00000000 00000000"},
        {"digital members", PERIPHERAL_TYPE_DIGITAL_INPUT,
         R"({"inverted": 2, "minOnTime": 1000, "maxOnTime": "5", "minOffTime": -5, "maxOffTime": 2.5})",
         "01 01 00000000000003e8 0000000000000000 0000000000000000 0000000000000000"},
        {"digital not inverted", PERIPHERAL_TYPE_DIGITAL_OUTPUT, R"({"inverted": false, "maxOffTime": 9})",
         "01 00 0000000000000000 0000000000000000 0000000000000000 0000000000000009"},
        {"rtc absent", PERIPHERAL_TYPE_RTC, "{}", "01 0000"},
        {"rtc too large", PERIPHERAL_TYPE_RTC, R"({"interval": 70000})", "01 ffff"},
        {"rgb", PERIPHERAL_TYPE_RGB, R"({"x": 1})", "01"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The expected text passes through Hex and back so that its spaces, which only aid
        // reading, drop out of the comparison.
        EXPECT_EQ(HexOf(FromJSON(row.type, row.json)), HexOf(Hex(row.hex)));
    }
}

TEST(PeripheralKindsTest, TimingFilter) {
    struct Step {
        // Time of the call in milliseconds, followed by the input given and the output expected.
        uint64_t t;
        bool in, out;
    };
    // The four limits in the order Peripheral_DigitalTiming takes them, 0 meaning no limit. With
    // minOn 1000, an output switched on at 100 stays on when the input drops at 300 and is
    // released at 100 + 1000 = 1100, not at 1099. With maxOn 5000, an input held from 0 is cut at
    // 5000, and the call at 5001 switches on again.
    struct Row {
        const char* name;
        uint64_t minOn, maxOn, minOff, maxOff;
        std::vector<Step> steps;
    } rows[] = {
        {"all times 0 pass the input", 0, 0, 0, 0, {{0, 0, 0}, {1, 1, 1}, {2, 0, 0}, {2, 1, 1}, {50, 1, 1}, {51, 0, 0}}},
        {"minOn holds a 200 ms pulse for 1000 ms", 1000, 0, 0, 0,
         {{0, 0, 0}, {100, 1, 1}, {300, 0, 1}, {1099, 0, 1}, {1100, 0, 0}, {1101, 0, 0}}},
        {"minOff holds off", 0, 0, 500, 0, {{0, 1, 1}, {10, 0, 0}, {20, 1, 0}, {509, 1, 0}, {510, 1, 1}}},
        {"maxOn ends a held input, the next call starts again", 0, 5000, 0, 0,
         {{0, 1, 1}, {4999, 1, 1}, {5000, 1, 0}, {5001, 1, 1}}},
        {"maxOff ends a held off", 0, 0, 0, 300, {{0, 0, 0}, {299, 0, 0}, {300, 0, 1}, {301, 0, 0}}},
        {"first call passes the input whatever the times", 1000, 1000, 1000, 1000, {{7, 1, 1}, {8, 0, 1}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The filter carries its state from step to step, so the steps of a row must stay in time
        // order. A new one per row makes the first step a first call, which passes the input even
        // when the limits are set.
        Peripheral_DigitalFilter f;
        for (const Step& s : row.steps)
            EXPECT_EQ(Peripheral_DigitalTiming(s.in, s.t, row.minOn, row.maxOn, row.minOff, row.maxOff, &f), s.out)
                << "t=" << s.t;
    }
    // Inversion: inputs invert before the filter, outputs after it.
    Peripheral_Digital in, out;
    // The same limits and flag are used on both objects, so the differing results come only from
    // where the inversion takes place.
    in.flags = out.flags = PERIPHERAL_DIGITAL_INVERTED;
    in.minOnTime = out.minOnTime = 1000;
    // Raw true is inverted to off before the filter sees it, so no minimum on time starts at 0. It
    // starts at 10, when raw false counts as on.
    EXPECT_FALSE(Peripheral_DigitalInput_Apply(&in, true, 0));
    EXPECT_TRUE(Peripheral_DigitalInput_Apply(&in, false, 10)); // inverted on: held 1000 ms
    EXPECT_TRUE(Peripheral_DigitalInput_Apply(&in, true, 500));
    // On since 10 with a minimum of 1000, so 1010 is the first moment at which the off request
    // gets through.
    EXPECT_FALSE(Peripheral_DigitalInput_Apply(&in, true, 1010));
    // The filter itself switches on at 0 and the result is shown inverted. The off request at 500
    // is held back until 1000, when the filter goes off and the output reads true.
    EXPECT_FALSE(Peripheral_DigitalOutput_Apply(&out, true, 0));
    EXPECT_FALSE(Peripheral_DigitalOutput_Apply(&out, false, 500)); // filter still on, shown inverted
    EXPECT_TRUE(Peripheral_DigitalOutput_Apply(&out, false, 1000));
    // Without a state there is neither filter nor inversion, and the value passes unchanged.
    EXPECT_TRUE(Peripheral_DigitalInput_Apply(nullptr, true, 0));
    EXPECT_FALSE(Peripheral_DigitalOutput_Apply(nullptr, false, 0));
}

// Covers the difference between the two directions: a linear input extrapolates, so 12 on a 0 to
// 10 range gives 120, whereas a linear output is clamped, so 150 on a 0 to 100 range gives 10 and
// not 15.
TEST_F(PeripheralKindsCurveTest, Conversions) {
    // The one named empty is left as constructed, to check that a sensor never set passes the
    // reading through just like None.
    Peripheral_AnalogInput none, empty, lin, flat, curve, missing;
    Peripheral_AnalogInput_SetSensor(&none, "None");
    Peripheral_AnalogInput_SetSensor(&lin, "Linear");
    lin.inMin = 0, lin.inMax = 10, lin.outMin = 0, lin.outMax = 100;
    flat = lin;
    // Equal input ends would make the scaling divide by zero. The expected result is outMin
    // whatever the reading, so both 4 and 100 give 7.
    flat.inMin = flat.inMax = 4;
    flat.outMin = 7;
    Peripheral_AnalogInput_SetSensor(&curve, "PT1000");
    // A sensor name without a curve file is accepted when set; the conversion then returns the
    // reading as it is.
    Peripheral_AnalogInput_SetSensor(&missing, "Nowhere");
    struct Row {
        const char* name;
        const Peripheral_AnalogInput* s;
        double x;
        float y;
    } ai[] = {
        {"no state", nullptr, 3.25, 3.25f}, {"empty sensor", &empty, 3.25, 3.25f}, {"None", &none, -2, -2},
        {"linear", &lin, 5, 50},            {"linear, no clamping", &lin, 12, 120}, {"linear below", &lin, -1, -10},
        {"inMin = inMax", &flat, 4, 7},     {"inMin = inMax, other x", &flat, 100, 7},
        {"curve", &curve, 1019.5, 5},       {"curve missing", &missing, 1019.5, 1019.5f},
    };
    for (const Row& row : ai) {
        SCOPED_TRACE(row.name);
        EXPECT_FLOAT_EQ(Peripheral_AnalogInput_Convert(row.s, row.x), row.y);
    }
    Peripheral_AnalogOutput off, olin, rev, oflat;
    // Only the upper ends are set, so the expected results also rely on inMin and outMin starting
    // at 0 and on the conversion starting as none.
    off.inMax = 100, off.outMax = 10;
    olin = off;
    olin.conversion = PERIPHERAL_CONVERSION_LINEAR;
    rev = olin;
    // With the ends swapped, 25 is three quarters of the way from 100 to 0 and gives 7.5. Clamping
    // has to order the ends first: 200 is then limited to 100, which maps to 0.
    rev.inMin = 100, rev.inMax = 0;
    oflat = olin;
    oflat.inMax = 0, oflat.outMin = 3;
    struct ORow {
        const char* name;
        const Peripheral_AnalogOutput* s;
        double x;
        float y;
    } ao[] = {
        {"no state", nullptr, 150, 150}, {"no conversion", &off, 150, 150}, {"linear clamps high", &olin, 150, 10},
        {"linear clamps low", &olin, -5, 0}, {"linear inside", &olin, 50, 5}, {"reversed range", &rev, 25, 7.5f},
        {"reversed range clamps", &rev, 200, 0}, {"inMin = inMax", &oflat, 50, 3},
    };
    for (const ORow& row : ao) {
        SCOPED_TRACE(row.name);
        EXPECT_FLOAT_EQ(Peripheral_AnalogOutput_Convert(row.s, row.x), row.y);
    }
    // -1 means that the sensor forces nothing and the configured measurement stands. Otherwise the
    // result is a measurement code, such as 2 for mA from the I420 curve.
    EXPECT_EQ(Peripheral_AnalogInput_SensorForcedMeasurement("Linear"), -1);
    EXPECT_EQ(Peripheral_AnalogInput_SensorForcedMeasurement(""), -1);
    EXPECT_EQ(Peripheral_AnalogInput_SensorForcedMeasurement("I420"), 2);
    // A code outside the known ones is named like code 0, so a damaged value still yields usable
    // text.
    EXPECT_STREQ(Peripheral_AnalogInput_MeasurementName(9), "Voltage");
}

// JSON has no form for NaN or infinity, and jansson also rejects strings that are not valid UTF-8.
// Such values therefore have to be replaced before the object is built, or a whole state would be
// lost over one field.
TEST(PeripheralKindsTest, NonFiniteScalingOrForeignTextStillGivesJSON) {
    KindState a(PERIPHERAL_TYPE_ANALOG_INPUT);
    // The byte c1 cannot occur in valid UTF-8. It is expected as a question mark, with the A and B
    // after it kept.
    ASSERT_EQ(Read(PERIPHERAL_TYPE_ANALOG_INPUT, a.state, Hex("04 00 c14142 00 03")), 0);
    EXPECT_NE(ToJSON(PERIPHERAL_TYPE_ANALOG_INPUT, a.state).find(R"("sensor":"?AB")"), std::string::npos);
    KindState k(PERIPHERAL_TYPE_ANALOG_OUTPUT);
    // 7fc00000 is a NaN in inMin and 7f800000 is infinity in inMax. The record is still read with
    // success, and both values appear as 0.0 in the JSON.
    ASSERT_EQ(Read(PERIPHERAL_TYPE_ANALOG_OUTPUT, k.state, Hex("02 01 00 7fc00000 7f800000 00000000 41200000")), 0);
    EXPECT_NE(ToJSON(PERIPHERAL_TYPE_ANALOG_OUTPUT, k.state).find(R"("inMax":0.0,"inMin":0.0)"), std::string::npos);
}
