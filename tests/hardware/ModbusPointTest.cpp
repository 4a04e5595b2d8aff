// Register words to point values and back in every combine mode, with scale
// and offset, held to the point's and the mode's range; the strict readers
// of the device settings.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "Libs/jansson.h"
#include "core/ComValue.h"
#include "hardware/ModbusMaster.h"
#include "hardware/ModbusPoint.h"
#include "points/VirtualPoint.h"

namespace {

// Builds point entries by hand and passes them straight to the conversion functions, so no daemon,
// bus or scheduler takes part. Reading goes from register words through the combine mode, scale
// and offset to a typed value, and writing takes the same path backwards. Most tests are tables
// walked by one loop, with a trace naming the case that failed. The later tests give JSON objects
// and plain text to the settings readers and check what is taken, defaulted or refused. This
// helper only reports text that does not parse and the test goes on, since a fatal assertion
// cannot be used in a function that returns a value.
ComValue Parse(const char* text) {
    ComValue v;
    EXPECT_GT(ComValue_Parse(text, &v), 0) << text;
    return v;
}

// The entry keeps the bare point pointer, so the point must outlive it. The words are copied
// without a bound check; the cases here pass four at most.
ModbusPointEntry Entry(VirtualPoint* point, const char* mode, float scale, float offset, std::vector<uint16_t> words) {
    ModbusPointEntry e;
    e.point = point;
    // The name goes through the real parser, which turns an unknown name into raw16, so a
    // misspelled mode in a table would quietly run as raw16.
    e.combine = ModbusCombine_Parse(mode);
    e.scale = scale;
    e.offset = offset;
    e.registerCount = (int32_t)words.size();
    for (size_t i = 0; i < words.size(); ++i) {
        e.registers[i].value = words[i];
        e.registers[i].ready = 1;
    }
    return e;
}

struct ReadCase {
    const char* mode;
    float scale, offset;
    std::vector<uint16_t> words;
    const char* pointType; // the point's current value, which gives the type
    // Only the start of the text is compared. Without the closing bracket the remaining decimals
    // stay open, which scales such as 0.1f need; with it the whole value must match.
    const char* expected;
};

// The reading is raw * scale + offset: raw16 1234 with 0.1 and 1 gives 124.4. In the be modes the
// first register is the high word, so {1, 2} is 1 * 65536 + 2 = 65538; in the le modes the first
// register is the low word.
TEST(ModbusPointTest, EveryCombineModeReadsWithScaleAndOffset) {
    const ReadCase cases[] = {
        {"raw16", 0.1f, 1, {1234}, "DOUBLE(0)", "DOUBLE(124.4"},
        {"raw16s", 2, 0, {0xFFFE}, "DOUBLE(0)", "DOUBLE(-4"},
        {"uint32_be", 1, 0, {0x0001, 0x0002}, "DOUBLE(0)", "DOUBLE(65538"},
        {"uint32_le", 2, 0, {0x0002, 0x0001}, "DOUBLE(0)", "DOUBLE(131076"},
        {"int32_be", 1, 10, {0xFFFF, 0xFFFE}, "DOUBLE(0)", "DOUBLE(8"},
        {"int32_le", 1, 0, {0xFFFE, 0xFFFF}, "DOUBLE(0)", "DOUBLE(-2"},
        {"float32_be", 2, 0, {0x3FC0, 0x0000}, "DOUBLE(0)", "DOUBLE(3"},
        {"float32_le", 1, 0.5f, {0x0000, 0x3FC0}, "DOUBLE(0)", "DOUBLE(2"},
        {"uint64_be", 1, 0, {0, 0, 1, 1}, "UI64(0)", "UI64(65537)"},
        {"uint64_le", 1, 0, {1, 1, 0, 0}, "UI64(0)", "UI64(65537)"},
        {"int64_be", 1, 1, {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}, "DOUBLE(0)", "DOUBLE(0"},
        {"int64_le", 1, 0, {0xFFFE, 0xFFFF, 0xFFFF, 0xFFFF}, "I64(0)", "I64(-2)"},
        {"float64_be", 10, -0.5f, {0x4002, 0, 0, 0}, "DOUBLE(0)", "DOUBLE(22"},
        {"float64_le", 1, 0, {0, 0, 0, 0x4002}, "DOUBLE(0)", "DOUBLE(2.25"},
        // 32-bit integers keep every bit: 16777217 is not a float32.
        {"uint32_be", 1, 0, {0x0100, 0x0001}, "DOUBLE(0)", "DOUBLE(16777217"},
        {"int32_be", 1, 0, {0x0100, 0x0001}, "I32(0)", "I32(16777217)"},
        // 64-bit integers reach 64-bit points whole and held to their range.
        {"uint64_be", 1, 0, {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}, "UI64(0)", "UI64(18446744073709551615)"},
        {"uint64_be", 1, 0, {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}, "I64(0)", "I64(9223372036854775807)"},
        {"int64_be", 1, 0, {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}, "UI64(5)", "UI64(0)"},
        // Into the point's own type: truncated toward zero, held to range.
        {"raw16", 0.1f, 0, {37}, "UI8(0)", "UI8(3)"},
        {"raw16", 1, 0, {40000}, "I16(0)", "I16(32767)"},
        {"raw16", 1, 0, {1}, "BOOL(False)", "BOOL(True)"},
        {"raw16", 0.5f, 0, {1}, "BOOL(True)", "BOOL(False)"},
        {"raw16", 0.25f, 0, {5}, "STRING()", "STRING(1.25)"},
        // One register where two are expected: the missing word counts as 0.
        {"uint32_le", 1, 0, {7}, "DOUBLE(0)", "DOUBLE(7"},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.mode << " -> " << c.expected);
        VirtualPoint point;
        // The result takes the type the point holds now, so the same raw 40000 would fit a DOUBLE
        // but is held to 32767 in an I16.
        point.value = Parse(c.pointType);
        ModbusPointEntry e = Entry(&point, c.mode, c.scale, c.offset, c.words);
        ComValue out;
        ASSERT_EQ(ModbusPoint_CombineToComValue(&e, &out), 0);
        std::string got = ComValue_ToString(&out);
        // Searching backwards from position 0 can match only at the very start, which makes this a
        // prefix test.
        EXPECT_EQ(got.rfind(c.expected, 0), 0u) << got;
    }
}

// The words 0x7FC0 0x0000 form a float32 NaN. The output starts as 9 and the point holds 5, so a
// stored reading and a copy of the point's old value would both show up.
TEST(ModbusPointTest, ANaNReadingIsNotStored) {
    VirtualPoint point;
    point.value = Parse("I32(5)");
    ModbusPointEntry e = Entry(&point, "float32_be", 1, 0, {0x7FC0, 0x0000});
    ComValue out = Parse("I32(9)");
    EXPECT_EQ(ModbusPoint_CombineToComValue(&e, &out), -1);
    EXPECT_STREQ(ComValue_ToString(&out), "I32(9)");
}

struct WriteCase {
    const char* mode;
    float scale, offset;
    const char* value;
    // Four words are always listed, because the conversion also sets the words its mode does not
    // use to 0.
    std::vector<uint16_t> words;
};

// Writing inverts the reading: (value - offset) / scale, so 124.4 with 0.1 and 1 becomes 1234.
// Unlike the read direction, which cuts toward zero, it rounds: 2.6 is sent as 3. A value past the
// range stops at its end, as -5 does at 0 for raw16.
TEST(ModbusPointTest, WritesApplyOffsetAndScaleRoundedAndHeldToTheModesRange) {
    const WriteCase cases[] = {
        {"raw16", 0.1f, 1, "DOUBLE(124.4)", {1234, 0, 0, 0}},
        {"raw16", 1, 0, "DOUBLE(2.6)", {3, 0, 0, 0}},
        {"raw16", 1, 0, "I32(-5)", {0, 0, 0, 0}},
        {"raw16", 1, 0, "UI32(70000)", {65535, 0, 0, 0}},
        {"raw16s", 1, 0, "I16(-2)", {0xFFFE, 0, 0, 0}},
        {"raw16s", 1, 0, "I32(-40000)", {0x8000, 0, 0, 0}},
        {"raw16", 1, 0, "BOOL(true)", {1, 0, 0, 0}},
        {"uint32_be", 2, 0, "DOUBLE(65538)", {0x0000, 0x8001, 0, 0}},
        {"uint32_le", 1, 0, "UI32(16777217)", {0x0001, 0x0100, 0, 0}},
        {"int32_be", 1, 10, "DOUBLE(8)", {0xFFFF, 0xFFFE, 0, 0}},
        {"int32_le", 1, 0, "DOUBLE(-1e12)", {0x0000, 0x8000, 0, 0}},
        {"float32_be", 2, 0, "DOUBLE(3)", {0x3FC0, 0x0000, 0, 0}},
        {"float32_le", 1, 0, "DOUBLE(1e300)", {0xFFFF, 0x7F7F, 0, 0}},
        {"uint64_be", 1, 0, "UI64(281483566841860)", {1, 2, 3, 4}},
        {"uint64_le", 1, 0, "I64(-3)", {0, 0, 0, 0}},
        {"int64_be", 1, 0, "UI64(18446744073709551615)", {0x7FFF, 0xFFFF, 0xFFFF, 0xFFFF}},
        {"int64_le", 2, 0, "DOUBLE(-2)", {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}},
        {"float64_be", 10, -0.5f, "DOUBLE(22)", {0x4002, 0, 0, 0}},
        {"float64_le", 1, 0, "DOUBLE(2.25)", {0, 0, 0, 0x4002}},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.mode << " " << c.value);
        // No point and a single register are given whatever the mode is, so the number of words
        // produced comes from the mode alone.
        ModbusPointEntry e = Entry(nullptr, c.mode, c.scale, c.offset, {0});
        ComValue value = Parse(c.value);
        // Filled with 9 so that a word left untouched cannot pass for a written 0.
        uint16_t words[4] = {9, 9, 9, 9};
        ASSERT_EQ(ModbusPoint_DecomposeFromComValue(&e, &value, words), 0);
        EXPECT_EQ(std::vector<uint16_t>(words, words + 4), c.words);
    }
    // What is not a number is never converted.
    ModbusPointEntry e = Entry(nullptr, "int32_be", 1, 0, {0});
    uint16_t words[4];
    ComValue nan;
    ComValue_SetDouble(&nan, 1, std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(ModbusPoint_DecomposeFromComValue(&e, &nan, words), -1);
    // Text is refused even when it spells a number; it is not parsed on the way out.
    ComValue text = Parse("STRING(12)");
    EXPECT_EQ(ModbusPoint_DecomposeFromComValue(&e, &text, words), -1);
}

TEST(ModbusPointTest, CombineNamesAndRegisterCounts) {
    EXPECT_EQ(ModbusCombine_Parse(nullptr), MODBUS_COMBINE_RAW16);
    // Walking the table itself means a new mode is covered here as soon as its row is added.
    for (const ModbusCombine_Row& row : ModbusCombine_Table) {
        EXPECT_EQ(ModbusCombine_Parse(row.text), row.number) << row.text;
        EXPECT_EQ(ModbusCombine_RegisterCount(row.number), row.registers) << row.text;
    }
    Test_LogCapture log;
    EXPECT_EQ(ModbusCombine_Parse("float32"), MODBUS_COMBINE_RAW16);
    // Names are matched by exact case, so the upper-case spelling of a valid mode falls back to
    // raw16 too.
    EXPECT_EQ(ModbusCombine_Parse("UINT32_BE"), MODBUS_COMBINE_RAW16);
    EXPECT_TRUE(log.contains("Unknown combine mode 'float32', defaulting to raw16"));
    // A number that is not in the table counts as one register, in step with the raw16 fallback
    // for names.
    EXPECT_EQ(ModbusCombine_RegisterCount(99), 1);
}

// A scale of 0 has to become 1 because writing divides by it. Numbers may also arrive as strings,
// as the offset, the poll interval and one address do here.
TEST(ModbusPointTest, PointSettingsScaleZeroIsOneAndRegistersAreBounded) {
    json_t* object = jansson_loads(
        R"({"name":"p","scale":0,"offset":"1.5","poll_interval":"250","combine":"uint32_be",
            "registers":[{"address":100},{"address":"101"},{"address":102},{"address":103},{"address":104}]})",
        0, nullptr);
    ModbusPointEntry e;
    Test_LogCapture log;
    // A fifth register is dropped with a log line, but the point is still accepted with the first
    // four.
    ASSERT_EQ(ModbusPoint_Configure(&e, object, "ModbusMasterDevice", 1), 0);
    EXPECT_EQ(e.scale, 1.0f);
    EXPECT_EQ(e.offset, 1.5f);
    EXPECT_EQ(e.pollInterval, 250u);
    EXPECT_EQ(e.registerCount, 4);
    // A register that names no function gets 3, the Modbus read of holding registers.
    EXPECT_EQ(e.registers[1].function, 3);
    EXPECT_EQ(e.registers[1].address, 101);
    EXPECT_TRUE(log.contains("ModbusMasterDevice: Max registers per point reached for 'p'"));
    jansson_decref(object);
    // Each text holds a single bad setting, so a refusal can have only one cause. 65536 and 256
    // are the first values past 16 and 8 bits.
    const char* bad[] = {
        R"({"name":"p","registers":[{"address":65536}]})",
        R"({"name":"p","modbus_function":256})",
        R"({"name":"p","scale":"x"})",
        R"({"name":"p","poll_interval":-1})",
    };
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        json_t* o = jansson_loads(text, 0, nullptr);
        EXPECT_EQ(ModbusPoint_Configure(&e, o, "T", 1), -1);
        jansson_decref(o);
    }
}

// A leading dash is refused because a program would read it as an option, and a space or ".." is
// refused as well. A device path must lie below /dev/ and name something there.
TEST(ModbusPointTest, HostsAndDevicePathsTakenForACommandLine) {
    struct Case {
        const char* text;
        bool host, device;
    } cases[] = {
        {"127.0.0.1", true, false},
        {"::1", true, false},
        {"meter-1.local", true, false},
        {"-x", false, false},
        {"a..b", false, false},
        {"bad host", false, false},
        {"/dev/ttyS1", false, true},
        {"/dev/serial/by-path/pci-0:1.0", false, true},
        {"/dev/../etc/passwd", false, false},
        {"/dev/", false, false},
        {"/tmp/x", false, false},
        {"-/dev/x", false, false},
        {"/dev/tty S1", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Both checks run on each text, which also shows that no accepted host passes as a device
        // path or the other way round.
        EXPECT_EQ(ModbusPoint_ValidHost(c.text), c.host);
        EXPECT_EQ(ModbusPoint_ValidDevicePath(c.text), c.device);
    }
    // 64 letters without a dot are one more than a DNS label may have.
    EXPECT_FALSE(ModbusPoint_ValidHost(std::string(64, 'a').c_str()));
}

// The reader is called with default 1 and range 0 to 255. 4294967297 is 2^32 + 1 and would turn
// into a valid 1 if it were cut to 32 bits. A fraction loses its decimals, a missing key gives the
// default, and a boolean or a half-numeric string is an error.
TEST(ModbusPointTest, IntegersAreRangeCheckedNeverCut) {
    struct Case {
        const char* json;
        int result;
        int64_t value;
    } cases[] = {
        {R"({"v":255})", 0, 255},     {R"({"v":256})", -1, 0},     {R"({"v":4294967297})", -1, 0},
        {R"({"v":"17"})", 0, 17},     {R"({"v":12.9})", 0, 12},    {R"({"v":-1})", -1, 0},
        {R"({"v":"12abc"})", -1, 0},  {R"({"v":true})", -1, 0},    {R"({})", 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        json_t* o = jansson_loads(c.json, 0, nullptr);
        // Lies outside the allowed range, so a success that forgot to set the result cannot match
        // an expected value.
        int64_t out = -99;
        EXPECT_EQ(ModbusPoint_GetInt(o, "v", 1, 0, 255, &out), c.result);
        if (c.result == 0) {
            EXPECT_EQ(out, c.value);
        }
        jansson_decref(o);
    }
}

} // namespace
