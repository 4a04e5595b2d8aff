// Typed value: text, binary and slot forms of every type, parse failures,
// comparison, conversions, arithmetic and the shared results.
#include "TestSupport.h"

#include "Libs/Buffer.h"
#include "Libs/jansson.h"
#include "Libs/uuid.h"
#include "core/ComValue.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

ComValue Parsed(const char* text) {
    ComValue v;
    EXPECT_GT(ComValue_Parse(text, &v), 0) << text;
    return v;
}

// A parsed value that stays valid across a few calls (a ring of records).
ComValue* P(const char* text) {
    static ComValue ring[8];
    static unsigned next = 0;
    ComValue* v = &ring[next++ % 8];
    *v = Parsed(text);
    return v;
}

Bytes Repeat(uint8_t byte, size_t n) { return Bytes(n, byte); }

Bytes Concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::string Hex(const Bytes& bytes) {
    std::string s;
    char two[4];
    for (uint8_t b : bytes) {
        snprintf(two, sizeof two, "%02x ", b);
        s += two;
    }
    return s;
}

// One row per type: the canonical text form, the binary form (type byte and
// payload) and the slot form.
struct FormRow {
    const char* text;
    Bytes binary;
    Bytes slot;
};

const Bytes kUuid = {0x50, 0x46, 0x93, 0x27, 0xb7, 0x07, 0x45, 0xbf,
                     0xb5, 0x4c, 0xc5, 0xd8, 0xfd, 0x31, 0xc6, 0x6c};

const std::vector<FormRow>& FormRows() {
    static const std::vector<FormRow> rows = {
        {"NONE()", {0}, {}},
        {"UI8(200)", {1, 200}, {200}},
        {"UI16(4660)", {2, 0x12, 0x34}, {0x12, 0x34}},
        {"UI32(305419896)", {3, 0x12, 0x34, 0x56, 0x78}, {0x12, 0x34, 0x56, 0x78}},
        {"UI64(18446744073709551615)", Concat({4}, Repeat(0xff, 8)), Repeat(0xff, 8)},
        {"I8(-2)", {5, 0xfe}, {0xfe}},
        {"I16(-2)", {6, 0xff, 0xfe}, {0xff, 0xfe}},
        {"I32(-2)", {7, 0xff, 0xff, 0xff, 0xfe}, {0xff, 0xff, 0xff, 0xfe}},
        {"I64(-9223372036854775808)", {8, 0x80, 0, 0, 0, 0, 0, 0, 0}, {0x80, 0, 0, 0, 0, 0, 0, 0}},
        {"BOOL(True)", {9, 1}, {1}},
        {"FLOAT(1.50)", {10, 0x3f, 0xc0, 0, 0}, {0x3f, 0xc0, 0, 0}},
        {"DOUBLE(-2.2500)", {11, 0xc0, 0x02, 0, 0, 0, 0, 0, 0}, {0xc0, 0x02, 0, 0, 0, 0, 0, 0}},
        {"STRING(Core)", {12, 'C', 'o', 'r', 'e', 0}, Concat({'C', 'o', 'r', 'e'}, Repeat(0, 124))},
        {"BUFFER(0a0b0c)", {13, 3, 0x0a, 0x0b, 0x0c}, Concat({0x0a, 0x0b, 0x0c}, Repeat(0, 14))},
        {"UUID(50469327-b707-45bf-b54c-c5d8fd31c66c)", Concat({14}, kUuid), kUuid},
        {"E48ID(001122334455)", {15, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55}, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}},
        {"MAC(a1b2c3d4e5f6)", {16, 0xa1, 0xb2, 0xc3, 0xd4, 0xe5, 0xf6}, {0xa1, 0xb2, 0xc3, 0xd4, 0xe5, 0xf6}},
        {"IP(192.168.1.10)", {17}, {192, 168, 1, 10}},
    };
    return rows;
}

TEST(ComValue, EveryTypeThroughTextBinaryAndSlotForms) {
    ASSERT_EQ(FormRows().size(), (size_t)COMVALUE_TYPE_COUNT);
    for (size_t code = 0; code < FormRows().size(); code++) {
        const FormRow& row = FormRows()[code];
        SCOPED_TRACE(row.text);
        ComValue v;
        ASSERT_EQ(ComValue_Parse(row.text, &v), (int)strlen(row.text));
        EXPECT_EQ(v.type, code);
        EXPECT_STREQ(ComValue_ToString(&v), row.text);

        // Binary form, byte for byte, and back.
        uint8_t storage[256];
        Buffer b;
        ASSERT_EQ(Buffer_Set(&b, storage, sizeof storage), 0);
        ASSERT_EQ(Buffer_AddComValue(&b, &v), 0);
        EXPECT_EQ(Hex(Bytes(storage, storage + b.length)), Hex(row.binary));
        EXPECT_EQ(b.length, 1 + (code == COMVALUE_IP ? 0 : ComValue_GetSize(&v)));
        ComValue back;
        ComValue_SetUInt8(&back, 99);
        ASSERT_EQ(Buffer_ReadComValue(&b, &back), 0);
        EXPECT_EQ(b.unread, 0u);
        EXPECT_EQ(back.type, code);
        if (code == COMVALUE_IP) {
            // An IP travels as its type byte alone and comes back zeroed.
            EXPECT_EQ(back.length, 4);
            EXPECT_STREQ(ComValue_ToString(&back), "IP(0.0.0.0)");
        } else {
            EXPECT_EQ(ComValue_Compare(&back, &v), 0);
            EXPECT_STREQ(ComValue_ToString(&back), row.text);
        }

        // Slot form: the slot width (at least 1, NONE writes nothing in it),
        // never past the room given.
        uint8_t slot[140];
        memset(slot, 0xEE, sizeof slot);
        const uint32_t width = ComValue_GetSlotSize(v.type);
        const int written = (int)row.slot.size();
        EXPECT_EQ(ComValue_WriteToBuffer(&v, slot, width - 1), -2);
        ASSERT_EQ(ComValue_WriteToBuffer(&v, slot, width), written);
        EXPECT_EQ(Hex(Bytes(slot, slot + written)), Hex(row.slot));
        EXPECT_EQ(slot[written], 0xEE);
        ComValue fromSlot;
        fromSlot.type = v.type;
        fromSlot.length = v.length;
        EXPECT_EQ(ComValue_ReadFromBuffer(&fromSlot, slot, width - 1), -2);
        ASSERT_EQ(ComValue_ReadFromBuffer(&fromSlot, slot, width), written);
        EXPECT_EQ(fromSlot.length, v.length);
        EXPECT_EQ(ComValue_Compare(&fromSlot, &v), 0);
    }
}

TEST(ComValue, BinaryStringNeedsItsNulAfter128Characters) {
    uint8_t storage[300];
    Buffer b;
    Buffer_Set(&b, storage, sizeof storage);
    ComValue v;
    ASSERT_EQ(ComValue_SetString(&v, std::string(128, 'q').c_str(), 0), 0);
    ASSERT_EQ(Buffer_AddComValue(&b, &v), 0);
    EXPECT_EQ(b.length, 130u);
    ComValue back;
    ASSERT_EQ(Buffer_ReadComValue(&b, &back), 0);
    EXPECT_EQ(ComValue_Compare(&back, &v), 0);

    // 128 characters followed by anything but the NUL: refused, and the
    // following byte is not swallowed as if it were the terminator.
    Buffer_Reset(&b);
    Buffer_AddUInt8(&b, COMVALUE_STRING);
    for (int i = 0; i < 128; i++) Buffer_AddUInt8(&b, 'q');
    Buffer_AddUInt8(&b, 'r');
    Buffer_AddUInt8(&b, 0);
    EXPECT_NE(Buffer_ReadComValue(&b, &back), 0);
    EXPECT_EQ(back.length, 0);
    EXPECT_EQ(back.content[0], 0);
}

TEST(ComValue, TypeNamesAndSizes) {
    EXPECT_STREQ(ComValue_Type_ToString(COMVALUE_MAC), "MAC");
    EXPECT_STREQ(ComValue_Type_ToString(18), "UNKNOWN");
    EXPECT_EQ(ComValue_Type_Parse("DOUBLE"), COMVALUE_DOUBLE);
    EXPECT_EQ(ComValue_Type_Parse("double"), COMVALUE_NONE);
    EXPECT_EQ(ComValue_GetBitSize(COMVALUE_BOOL), 1u);
    EXPECT_EQ(ComValue_GetBitSize(COMVALUE_BUFFER), 136u);
    EXPECT_EQ(ComValue_GetSlotSize(COMVALUE_BOOL), 1u);
    EXPECT_EQ(ComValue_GetSlotSize(COMVALUE_STRING), 128u);
    EXPECT_EQ(ComValue_GetSlotSize(COMVALUE_BUFFER), 17u);

    ComValue v = Parsed("STRING(Core)");
    EXPECT_EQ(v.length, 128); // a parsed STRING keeps the slot length
    EXPECT_EQ(ComValue_GetSize(&v), 5u);
    v = Parsed("BUFFER(0a0b0c)");
    EXPECT_EQ(ComValue_GetSize(&v), 4u); // length byte + 3 bytes, as the binary form writes
    v = Parsed("BOOL(False)");
    EXPECT_EQ(ComValue_GetSize(&v), 1u);
    v.type = COMVALUE_UI32;
    v.length = 0;
    EXPECT_EQ(ComValue_GetSize(&v), 4u);
    EXPECT_EQ(v.length, 4); // stored as the length
    v.type = 18;
    EXPECT_EQ(ComValue_GetSize(&v), 0u);

    // A STRING whose content is full to the last byte is cut at its 129th byte.
    ComValue full;
    full.type = COMVALUE_STRING;
    memset(full.content, 'x', sizeof full.content);
    EXPECT_EQ(ComValue_GetSize(&full), 129u);
    EXPECT_EQ(full.content[128], 0);

    EXPECT_TRUE(ComValue_IsNumber(P("DOUBLE(1)")));
    EXPECT_TRUE(ComValue_IsNumber(P("I8(1)")));
    EXPECT_FALSE(ComValue_IsNumber(P("BOOL(True)")));
    EXPECT_FALSE(ComValue_IsNumber(P("IP(1.2.3.4)")));
}

TEST(ComValue, ParseFailureCodes) {
    struct Case {
        const char* text;
        int code;
    };
    const std::string longString = "STRING(" + std::string(200, 'a') + ")";
    const Case cases[] = {
        {nullptr, -1},
        {"UI8", -2},
        {"(5)", -3},
        {"ABCDEFGHIJKLMNOP(1)", -3},
        {"Q(5)", -4},
        {"ui8(5)", -4},
        {"UI8(5", -5},
        {"UI8()", -6},
        {"UI8(256)", -7},
        {"UI8(1x)", -7},
        {"UI8(-1)", -7},
        {"UI16(x)", -8},
        {"UI16(65536)", -9},
        {"UI32(+)", -10},
        {"UI32(4294967296)", -11},
        {"UI64()", -12},
        {"UI64(18446744073709551616)", -13},
        {"I8(x)", -14},
        {"I8(128)", -15},
        {"I8(-129)", -15},
        {"I16(x)", -16},
        {"I16(32768)", -17},
        {"I32(x)", -18},
        {"I32(2147483648)", -19},
        {"I64(x)", -20},
        {"I64(9223372036854775808)", -21},
        {"BOOL(TRUE)", -22},
        {"BOOL(FALSE)", -23},
        {"BOOL(yes)", -24},
        {"BOOL()", -24},
        {"FLOAT(abc)", -25},
        {"FLOAT(1.5x)", -26},
        {"DOUBLE()", -27},
        {"DOUBLE(1..2)", -28},
        {"BUFFER()", -29},
        {"BUFFER(zz)", -29},
        {"UUID(50469327-b707-45bf-b54c)", -30},
        {"UUID(50469327-b707-45bf-b54c-c5d8fd31c66cff)", -30},
        {"UUID(50469327xb707-45bf-b54c-c5d8fd31c66c)", -30},
        {"E48ID(0011223344)", -31},
        {"E48ID(00112233445566)", -32},
        {"MAC(00:11:22:33:44)", -33},
        {"MAC(00:11:22:33:44:55x)", -34},
        {"IP(1.2.3)", -35},
        {"IP(a.b.c.d)", -35},
        {"IP(1.2.3.4x)", -36},
        {"IP(1.2.3.256)", -36},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        ComValue out;
        ComValue_SetUInt8(&out, 42);
        EXPECT_EQ(ComValue_Parse(c.text, &out), c.code);
        EXPECT_STREQ(ComValue_ToString(&out), "UI8(42)"); // a failed parse leaves the value
        EXPECT_EQ(ComValue_Parse(c.text, nullptr), c.code);
    }
    EXPECT_EQ(ComValue_Parse(longString.c_str(), nullptr), (int)longString.size());
}

TEST(ComValue, ParseAccepts) {
    EXPECT_EQ(ComValue_Parse("UI8(255)", nullptr), 8);
    EXPECT_EQ(ComValue_Parse("STRING(Core) and more", nullptr), 12);
    EXPECT_EQ(ComValue_Parse("NONE()", nullptr), 6);
    EXPECT_EQ(ComValue_ToInt32(P("I32(0x10)")), 16); // signed types take the base as "%i" does
    EXPECT_EQ(ComValue_ToInt64(P("I64(-9223372036854775808)")), INT64_MIN);
    EXPECT_EQ(ComValue_ToUInt32(P("UI8(-0)")), 0u);
    EXPECT_FALSE(ComValue_ToBool(P("BOOL(false)")));
    EXPECT_TRUE(ComValue_ToBool(P("BOOL(true)")));

    // Colons between the pairs or none: the same bytes, printed without them.
    ComValue a = Parsed("MAC(00:1a:2B:3c:4d:5e)");
    ComValue b = Parsed("MAC(001a2b3c4d5e)");
    EXPECT_EQ(ComValue_Compare(&a, &b), 0);
    EXPECT_STREQ(ComValue_ToString(&a), "MAC(001a2b3c4d5e)");

    ComValue u = Parsed("UUID(50469327-B707-45BF-B54C-C5D8FD31C66C)");
    EXPECT_STREQ(ComValue_ToString(&u), "UUID(50469327-b707-45bf-b54c-c5d8fd31c66c)");

    // A STRING takes at most 128 characters of its text.
    const std::string text = "STRING(" + std::string(130, 'q') + ")";
    ComValue s = Parsed(text.c_str());
    EXPECT_EQ(strlen((const char*)s.content), 128u);
    EXPECT_EQ(s.length, 128);

    ComValue buf = Parsed("BUFFER(0a:0b:0c)");
    EXPECT_EQ(buf.length, 3);
    const std::string maxBuffer = "BUFFER(" + std::string(2 * 140, 'f') + ")";
    EXPECT_EQ(Parsed(maxBuffer.c_str()).length, 129); // cut at 129 bytes
}

// Mutated forms of every type's text: the parse either fails cleanly or gives
// a value whose printed form parses back to the same text.
TEST(ComValue, ParsedValuesPrintAndParseBack) {
    const char alphabet[] = "0123456789abcdefABCDEF:.-+xeTrufalsn( ";
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 16;
    };
    int parsed = 0;
    for (int round = 0; round < 20000; round++) {
        const std::string form = FormRows()[next() % FormRows().size()].text;
        const size_t open = form.find('(');
        std::string inner = form.substr(open + 1, form.size() - open - 2);
        for (int m = next() % 4; m > 0; m--) {
            const size_t at = inner.empty() ? 0 : next() % inner.size();
            const char c = alphabet[next() % (sizeof alphabet - 1)];
            switch (next() % 3) {
            case 0: inner.insert(inner.begin() + at, c); break;
            case 1: if (!inner.empty()) inner[at] = c; break;
            default: if (!inner.empty()) inner.erase(at, 1); break;
            }
        }
        const std::string text = form.substr(0, open + 1) + inner + ")";
        ComValue v;
        if (ComValue_Parse(text.c_str(), &v) <= 0) continue;
        parsed++;
        const std::string printed = ComValue_ToString(&v);
        ComValue again;
        ASSERT_EQ(ComValue_Parse(printed.c_str(), &again), (int)printed.size()) << text << " -> " << printed;
        EXPECT_STREQ(ComValue_ToString(&again), printed.c_str()) << text;
    }
    EXPECT_GT(parsed, 5000);
}

TEST(ComValue, TextFormSpellings) {
    EXPECT_STREQ(ComValue_ToString(nullptr), "NULL()");
    ComValue v;
    v.type = 18;
    EXPECT_STREQ(ComValue_ToString(&v), "UNKNOWN()");
    EXPECT_STREQ(ComValue_ToString_ex(&v), "");
    EXPECT_STREQ(ComValue_ToString_ex(P("BUFFER(0a0b0c)")), "0a0b0c");
    EXPECT_STREQ(ComValue_ToString_ex(P("BOOL(True)")), "true");
    EXPECT_STREQ(ComValue_ToString_ex(P("BOOL(False)")), "false");
    EXPECT_STREQ(ComValue_ToString_ex(P("NONE()")), "");
    EXPECT_STREQ(ComValue_ToString(P("BOOL(False)")), "BOOL(False)");
    EXPECT_STREQ(ComValue_ToString(P("FLOAT(1)")), "FLOAT(1.00)");
    EXPECT_STREQ(ComValue_ToString(P("DOUBLE(3.14159)")), "DOUBLE(3.1416)");
    EXPECT_STREQ(ComValue_ToString(P("UI16(0065535)")), "UI16(65535)");

    // BOOL reads True only for the byte 1.
    v = Parsed("BOOL(True)");
    v.content[0] = 2;
    EXPECT_STREQ(ComValue_ToString(&v), "BOOL(False)");

    // The text stops at the 128th character even without a NUL in the content.
    ComValue full;
    full.type = COMVALUE_STRING;
    memset(full.content, 'x', sizeof full.content);
    EXPECT_EQ(std::string(ComValue_ToString(&full)), "STRING(" + std::string(128, 'x') + ")");

    // A BUFFER whose length byte claims more than the content prints the content only.
    ComValue wide;
    wide.type = COMVALUE_BUFFER;
    wide.length = 255;
    EXPECT_EQ(strlen(ComValue_ToString_ex(&wide)), 258u);
}

TEST(ComValue, QuickParseSharesOneRecordAndLogsFailures) {
    ComValue* a = ComValue_QuickParse("STRING(Core)");
    ASSERT_EQ(a, &g_ComValue);
    EXPECT_STREQ(ComValue_ToString(a), "STRING(Core)");
    ComValue* b = ComValue_QuickParse("UI8(0)");
    EXPECT_EQ(b, a);
    EXPECT_STREQ(ComValue_ToString(a), "UI8(0)");

    Test_LogCapture log;
    EXPECT_EQ(ComValue_QuickParse("UI8(256)"), nullptr);
    EXPECT_TRUE(log.contains("ComValue_QuickParse: Failed to parse string: \"UI8(256)\" error: -7")) << log.text;
    EXPECT_TRUE(log.contains("ComValue")) << log.text;
    EXPECT_STREQ(ComValue_ToString(&g_ComValue), "UI8(0)"); // untouched by the failure
}

TEST(ComValue, ParseJSONReadsAMemberText) {
    json_t* obj = jansson_loads("{\"id\": \"UI16(7)\", \"n\": 5, \"bad\": \"UI8(x)\"}", 0, nullptr);
    ASSERT_NE(obj, nullptr);
    ComValue v;
    EXPECT_EQ(ComValue_ParseJSON(obj, "id", &v), 7);
    EXPECT_STREQ(ComValue_ToString(&v), "UI16(7)");
    ComValue_SetUInt8(&v, 1);
    EXPECT_EQ(ComValue_ParseJSON(obj, "missing", &v), -1);
    EXPECT_EQ(v.type, COMVALUE_NONE); // cleared first
    EXPECT_EQ(ComValue_ParseJSON(obj, "n", &v), -1);
    EXPECT_EQ(ComValue_ParseJSON(obj, "bad", &v), -6);
    jansson_decref(obj);
}

TEST(ComValue, Compare) {
    struct Case {
        const char* a;
        const char* b;
        int result;
    };
    const Case cases[] = {
        {"FLOAT(1.0)", "FLOAT(1.005)", 0},
        {"FLOAT(1.0)", "FLOAT(1.01)", 1}, // 1.01f is 1.00999999: the decimals are 0.01 apart
        {"FLOAT(1.0)", "FLOAT(1.0099)", 0},
        {"FLOAT(100.0)", "FLOAT(99.99)", 1},
        {"FLOAT(21.5)", "FLOAT(21.5)", 0},
        {"FLOAT(nan)", "FLOAT(1)", 0}, // a NaN difference counts as equal
        {"FLOAT(1.0)", "DOUBLE(1.005)", 0},
        {"FLOAT(1.0)", "DOUBLE(1.02)", 1},
        {"DOUBLE(1.0)", "FLOAT(1.00005)", 0},
        {"DOUBLE(1.0)", "FLOAT(1.001)", 1},
        {"DOUBLE(1.0)", "DOUBLE(1.00005)", 0},
        {"DOUBLE(1.0)", "DOUBLE(1.0002)", 1},
        {"UI8(1)", "UI16(1)", 1},
        {"UI8(1)", "UI8(1)", 0},
        {"I64(-1)", "I64(-2)", 1},
        {"BOOL(True)", "BOOL(False)", 1},
        {"STRING(a)", "STRING(b)", 1},
        {"STRING(ab)", "STRING(ab)", 0},
        {"BUFFER(0a)", "BUFFER(0a0b)", 1},
        {"BUFFER(0a0b)", "BUFFER(0a0c)", 1},
        {"BUFFER(0a0b)", "BUFFER(0a:0b)", 0},
        {"IP(1.2.3.4)", "IP(1.2.3.5)", 1},
        {"NONE()", "NONE()", 0},
        {"UUID(50469327-b707-45bf-b54c-c5d8fd31c66c)", "UUID(50469327-b707-45bf-b54c-c5d8fd31c66d)", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        ComValue a = Parsed(c.a), b = Parsed(c.b);
        EXPECT_EQ(ComValue_Compare(&a, &b), c.result);
    }
    // A parsed STRING (length 128) and a set one (length 5) are the same text.
    ComValue parsed = Parsed("STRING(Core)"), set;
    ASSERT_EQ(ComValue_SetString(&set, "Core", 0), 0);
    EXPECT_EQ(set.length, 5);
    EXPECT_EQ(ComValue_Compare(&parsed, &set), 0);
}

TEST(ComValue, Conversions) {
    struct Case {
        const char* text;
        bool b;
        int32_t i32;
        uint32_t u32;
        int64_t i64;
        uint64_t u64;
        double d;
    };
    const Case cases[] = {
        {"UI8(200)", true, 200, 200, 200, 200, 200},
        {"UI64(4294967297)", true, 1, 1, 4294967297, 4294967297, 4294967297.0},
        {"I8(-1)", false, -1, 0xFFFFFFFFu, -1, UINT64_MAX, -1},
        {"I16(0)", false, 0, 0, 0, 0, 0},
        {"BOOL(True)", true, 1, 1, 1, 1, 1},
        {"BOOL(False)", false, 0, 0, 0, 0, 0},
        {"FLOAT(0.5)", false, 0, 0, 0, 0, 0.5},
        {"DOUBLE(-2.7)", false, -2, 0, -2, 0, -2.7},
        {"DOUBLE(1e30)", true, INT32_MAX, UINT32_MAX, INT64_MAX, UINT64_MAX, 1e30},
        {"DOUBLE(nan)", false, 0, 0, 0, 0, NAN},
        {"STRING(True)", true, 0, 0, 0, 0, 0},
        {"STRING(true)", true, 0, 0, 0, 0, 0},
        {"STRING(yes)", false, 0, 0, 0, 0, 0},
        {"STRING(Truex)", false, 0, 0, 0, 0, 0},
        {"IP(1.2.3.4)", false, 0, 0, 0, 0, 0},
        {"NONE()", false, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ComValue v = Parsed(c.text);
        EXPECT_EQ(ComValue_ToBool(&v), c.b);
        EXPECT_EQ(ComValue_ToInt32(&v), c.i32);
        EXPECT_EQ(ComValue_ToUInt32(&v), c.u32);
        EXPECT_EQ(ComValue_ToInt64(&v), c.i64);
        EXPECT_EQ(ComValue_ToUInt64(&v), c.u64);
        if (std::isnan(c.d)) {
            EXPECT_TRUE(std::isnan(ComValue_ToDouble(&v)));
        } else {
            EXPECT_DOUBLE_EQ(ComValue_ToDouble(&v), c.d);
            EXPECT_FLOAT_EQ(ComValue_ToFloat(&v), (float)c.d);
        }
    }
    EXPECT_FALSE(ComValue_ToBool(P("FLOAT(0.99)")));
    EXPECT_TRUE(ComValue_ToBool(P("FLOAT(1)")));
    EXPECT_EQ(ComValue_ToFloat(P("BOOL(True)")), 1.0f);
    ComValue two = Parsed("BOOL(True)");
    two.content[0] = 2; // true as a flag, but not the byte 1
    EXPECT_TRUE(ComValue_ToBool(&two));
    EXPECT_EQ(ComValue_ToInt32(&two), 0);
    EXPECT_EQ(ComValue_ToFloat(&two), 0.0f);
}

TEST(ComValue, SetString) {
    const std::string t128(128, 'a'), t129(129, 'b');
    ComValue v;
    ComValue_SetUInt8(&v, 3);
    EXPECT_EQ(ComValue_SetString(&v, t129.c_str(), 0), -1);
    EXPECT_EQ(v.type, COMVALUE_UI8); // refused: untouched
    EXPECT_EQ(ComValue_SetString(&v, t129.c_str(), 1), 0);
    EXPECT_EQ(v.length, 129);
    EXPECT_EQ(std::string((const char*)v.content), std::string(128, 'b'));
    EXPECT_EQ(ComValue_SetString(&v, t128.c_str(), 0), 0);
    EXPECT_EQ(v.length, 129);
    EXPECT_EQ(ComValue_SetString(&v, "", 0), 0);
    EXPECT_EQ(v.length, 1);
    EXPECT_EQ(ComValue_SetString(&v, nullptr, 1), -1);
}

TEST(ComValue, SetNumberIntoThePresentType) {
    struct Case {
        const char* start;
        double number;
        const char* viaFloat;
        const char* viaDouble;
    };
    const Case cases[] = {
        {"UI8(0)", 3.9, "UI8(3)", "UI8(3)"},
        {"UI8(0)", 300, "UI8(255)", "UI8(255)"}, // held to the type's range
        {"UI32(0)", -1, "UI32(0)", "UI32(0)"},
        {"I8(0)", -3.9, "I8(-3)", "I8(-3)"},
        {"I64(0)", 1e300, "I64(9223372036854775807)", "I64(9223372036854775807)"},
        {"BOOL(False)", 0.99, "BOOL(False)", "BOOL(False)"},
        {"BOOL(False)", 1.0, "BOOL(True)", "BOOL(True)"},
        {"FLOAT(0)", 2.5, "FLOAT(2.50)", "FLOAT(2.50)"},
        {"DOUBLE(0)", 2.5, "DOUBLE(2.5000)", "DOUBLE(2.5000)"},
        {"STRING(x)", 1.5, "STRING(1.50)", "STRING(1.5000)"},
        {"IP(1.2.3.4)", 7, "IP(1.2.3.4)", "IP(1.2.3.4)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.start) + " <- " + std::to_string(c.number));
        ComValue v = Parsed(c.start);
        ComValue_SetFloat(&v, 0, (float)c.number);
        EXPECT_STREQ(ComValue_ToString(&v), c.viaFloat);
        v = Parsed(c.start);
        ComValue_SetDouble(&v, 0, c.number);
        EXPECT_STREQ(ComValue_ToString(&v), c.viaDouble);
    }
    ComValue v = Parsed("UI8(5)");
    ComValue_SetFloat(&v, 1, 2.25f);
    EXPECT_STREQ(ComValue_ToString(&v), "FLOAT(2.25)");
    EXPECT_EQ(v.length, 1); // the length is left as it was
    ComValue_SetDouble(&v, 1, 0.5);
    EXPECT_STREQ(ComValue_ToString(&v), "DOUBLE(0.5000)");
}

TEST(ComValue, SetSmartConvertsIntoTheTargetType) {
    struct Case {
        const char* target;
        const char* source;
        int result;
        const char* after;
    };
    const Case cases[] = {
        {"UI8(0)", "UI32(4660)", 0, "UI8(52)"}, // cut to the width
        {"I16(0)", "DOUBLE(-7.9)", 0, "I16(-7)"},
        {"UI64(0)", "I8(-1)", 0, "UI64(18446744073709551615)"},
        {"I64(0)", "UI32(7)", 0, "I64(7)"},
        {"BOOL(False)", "DOUBLE(1.2)", 0, "BOOL(True)"},
        {"BOOL(True)", "STRING(no)", 0, "BOOL(False)"},
        {"FLOAT(0)", "BOOL(True)", 0, "FLOAT(1.00)"},
        {"DOUBLE(0)", "UI16(9)", 0, "DOUBLE(9.0000)"},
        {"STRING(x)", "UI16(9)", 0, "STRING(9)"},
        {"STRING(x)", "BOOL(True)", 0, "STRING(true)"},
        {"STRING(x)", "MAC(001122334455)", 0, "STRING(001122334455)"},
        {"UUID(50469327-b707-45bf-b54c-c5d8fd31c66c)", "UI8(1)", -1,
         "UUID(50469327-b707-45bf-b54c-c5d8fd31c66c)"},
        {"NONE()", "UI8(1)", -1, "NONE()"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.target) + " <- " + c.source);
        ComValue t = Parsed(c.target), s = Parsed(c.source);
        EXPECT_EQ(ComValue_SetSmart(&t, &s), c.result);
        EXPECT_STREQ(ComValue_ToString(&t), c.after);
    }
    ComValue self = Parsed("STRING(abc)");
    EXPECT_EQ(ComValue_SetSmart(&self, &self), 0);
    EXPECT_STREQ(ComValue_ToString(&self), "STRING(abc)");
}

TEST(ComValue, Arithmetic) {
    struct Case {
        const char* start;
        char op; // '+' Increment, '-' Decrement, '*' Multiply
        double x;
        const char* after;
    };
    const Case cases[] = {
        {"DOUBLE(1.5)", '+', 1, "DOUBLE(2.5000)"},
        {"FLOAT(1.5)", '+', 1, "FLOAT(2.50)"},
        {"UI16(65535)", '+', 1, "UI16(0)"}, // wraps
        {"UI64(18446744073709551615)", '+', 1, "UI64(0)"},
        {"UI64(9007199254740993)", '+', 1, "UI64(9007199254740994)"}, // exact beyond 2^53
        {"I8(-128)", '-', 1, "I8(127)"},
        {"UI8(0)", '-', 1, "UI8(255)"},
        {"UI8(5)", '+', 0.7, "UI8(5)"},
        {"I32(-5)", '+', 0.5, "I32(-4)"}, // -4.5 truncated toward zero
        {"UI8(10)", '*', 2.5, "UI8(25)"},
        {"I16(-3)", '*', 3, "I16(-9)"},
        {"DOUBLE(1.5)", '*', 2, "DOUBLE(3.0000)"},
        {"UI32(7)", '+', NAN, "UI32(7)"},
        {"BOOL(True)", '+', 1, "BOOL(True)"},
        {"STRING(5)", '+', 1, "STRING(5)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.start) + " " + c.op + " " + std::to_string(c.x));
        ComValue v = Parsed(c.start);
        if (c.op == '+') ComValue_Increment(&v, c.x);
        if (c.op == '-') ComValue_Decrement(&v, c.x);
        if (c.op == '*') ComValue_Multiply(&v, c.x);
        EXPECT_STREQ(ComValue_ToString(&v), c.after);
    }
}

TEST(ComValue, GetDelta) {
    ComValue out;
    ComValue a = Parsed("UI8(5)"), b = Parsed("UI8(7)");
    ComValue_SetString(&out, "keep", 0);
    EXPECT_EQ(ComValue_GetDelta(&a, &b, &out), 0);
    EXPECT_EQ(out.type, COMVALUE_STRING); // the type is not set
    EXPECT_EQ(out.content[0], 254);

    out = Parsed("I16(0)");
    a = Parsed("I16(-5)");
    b = Parsed("I16(3)");
    EXPECT_EQ(ComValue_GetDelta(&a, &b, &out), 0);
    EXPECT_STREQ(ComValue_ToString(&out), "I16(-8)");

    out = Parsed("FLOAT(0)");
    a = Parsed("FLOAT(2.5)");
    b = Parsed("FLOAT(1)");
    EXPECT_EQ(ComValue_GetDelta(&a, &b, &out), 0);
    EXPECT_STREQ(ComValue_ToString(&out), "FLOAT(1.50)");

    out = Parsed("BOOL(False)");
    a = Parsed("BOOL(True)");
    b = Parsed("BOOL(False)");
    EXPECT_EQ(ComValue_GetDelta(&a, &b, &out), 0);
    EXPECT_STREQ(ComValue_ToString(&out), "BOOL(True)");

    out = Parsed("UI8(9)");
    a = Parsed("UI8(1)");
    b = Parsed("UI16(1)");
    EXPECT_EQ(ComValue_GetDelta(&a, &b, &out), 1);
    a = Parsed("STRING(a)");
    b = Parsed("STRING(b)");
    EXPECT_EQ(ComValue_GetDelta(&a, &b, &out), 0);
    EXPECT_STREQ(ComValue_ToString(&out), "UI8(9)"); // untouched both times
}

TEST(ComValue, RandomizeAndUUID) {
    ComValue v = Parsed("UI8(0)");
    ComValue_Randomize(&v, COMVALUE_UUID);
    EXPECT_EQ(v.type, COMVALUE_UUID);
    EXPECT_EQ(v.length, 1); // the length is not set
    ComValue w = Parsed("UI8(0)");
    ComValue_Randomize(&w, COMVALUE_UUID);
    EXPECT_EQ(ComValue_Compare(&v, &w), 1);
    for (int i = 0; i < 20; i++) {
        ComValue_Randomize(&v, COMVALUE_BOOL);
        EXPECT_LE(v.content[0], 1);
    }
    for (uint8_t type : {COMVALUE_UI8, COMVALUE_I64, COMVALUE_MAC, COMVALUE_IP, COMVALUE_UUID, COMVALUE_NONE}) {
        std::string text = ComValue_RandomizeToString(type);
        ComValue back;
        EXPECT_EQ(ComValue_Parse(text.c_str(), &back), (int)text.size()) << text;
        EXPECT_EQ(back.type, type);
    }

    uuid id;
    EXPECT_EQ(ComValue_ToUUID(&v, nullptr), -1);
    EXPECT_EQ(ComValue_ToUUID(P("UI8(1)"), &id), -2);
    ComValue u = Parsed("UUID(50469327-b707-45bf-b54c-c5d8fd31c66c)");
    EXPECT_EQ(ComValue_ToUUID(&u, &id), 0);
    EXPECT_EQ(memcmp(uuid_GetData(&id), kUuid.data(), 16), 0);
}

TEST(ComValue, SlotForm) {
    uint8_t slot[200];
    ComValue v = Parsed("STRING(Core)");
    memset(slot, 0xEE, sizeof slot);
    EXPECT_EQ(ComValue_WriteToBuffer(&v, slot, 127), -2);
    EXPECT_EQ(ComValue_WriteToBuffer(&v, slot, 128), 128);
    EXPECT_EQ(slot[128], 0xEE);
    v.type = 18;
    EXPECT_EQ(ComValue_WriteToBuffer(&v, slot, sizeof slot), -1);
    EXPECT_EQ(ComValue_ReadFromBuffer(&v, slot, sizeof slot), -1);

    // BOOL: the byte 1 only.
    ComValue b = Parsed("BOOL(True)");
    b.content[0] = 2;
    EXPECT_EQ(ComValue_WriteToBuffer(&b, slot, 1), 1);
    EXPECT_EQ(slot[0], 0);
    slot[0] = 2;
    EXPECT_EQ(ComValue_ReadFromBuffer(&b, slot, 1), 1);
    EXPECT_EQ(b.content[0], 0);

    // A full 128-character slot reads back as a terminated text.
    ComValue s;
    s.type = COMVALUE_STRING;
    memset(s.content, 'y', sizeof s.content);
    memset(slot, 'z', 128);
    EXPECT_EQ(ComValue_ReadFromBuffer(&s, slot, 128), 128);
    EXPECT_EQ(std::string((const char*)s.content), std::string(128, 'z'));
}

} // namespace
