// ComID: packed form, texts, parsing, UUID values, unit texts, the log dump.
#include "core/ComID.h"

#include "Libs/uuid.h"
#include "TestSupport.h"
#include "core/ComValue.h"
#include "core/NLog.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// The identity of the worked example: device type 50 46 93 27, index 258,
// type 1, value type 10, flags 3, device id 00 11 22 33 44 55.
ComID Example() {
    // ComID_FromMAC has to come first: it fills in the device type and the device id and sets the
    // other fields to zero, so calling it later would wipe the values below.
    const uint8_t mac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    ComID id;
    ComID_FromMAC(&id, mac);
    // 258 is 0x0102, so its two bytes differ and a swapped byte order would show in the packed
    // form.
    id.index = 258;
    id.type = 1;
    id.valueType = 10;
    id.flags = 3;
    return id;
}

std::vector<uint8_t> Packed(const ComID& id) {
    std::vector<uint8_t> out(COMID_PACKED_SIZE);
    ComID_Pack(&id, out.data());
    return out;
}

// Bytes 0-3 hold the device type, 4-5 the index with the high byte first, 6 the type, 7 the value
// type, 8 the reserved byte, 9 the flags and 10-15 the device id.
const std::vector<uint8_t> kExamplePacked = {0x50, 0x46, 0x93, 0x27, 0x01, 0x02, 0x01, 0x0a,
                                             0x00, 0x03, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55};

} // namespace

TEST(ComID, ExamplePacksAndPrints) {
    ComID id = Example();
    EXPECT_EQ(Packed(id), kExamplePacked);
    EXPECT_STREQ(ComID_ToString(&id), "50469327-0102-010a-0003-001122334455");
    // The text lives in one global buffer, so the next call overwrites it; copy it if two are
    // needed together.
    EXPECT_EQ(ComID_ToString(&id), g_ComID_StringBuffer);
    EXPECT_STREQ(ComID_ToShortString(&id), "50469327-001122334455");
    // 8 digits, a dash and 12 digits.
    EXPECT_EQ(strlen(ComID_ToShortString(&id)), 21u);
}

TEST(ComID, PackDropsReservedAndHighFlagBits) {
    ComID id = Example();
    id.reserved = 0x7F;
    id.flags = 0xFB; // only bits 0-2 (011) travel
    EXPECT_EQ(Packed(id), kExamplePacked);
    ComID plain = Example();
    // Two ids are equal when their packed forms are: bits that do not travel make no difference.
    EXPECT_TRUE(ComID_Compare(&id, &plain));
    plain.index = 259;
    EXPECT_FALSE(ComID_Compare(&id, &plain));

    // Filled with a pattern, so that any write made for a null source would show.
    uint8_t untouched[COMID_PACKED_SIZE];
    memset(untouched, 0xAA, sizeof untouched);
    ComID_Pack(nullptr, untouched);
    EXPECT_EQ(untouched[0], 0xAA);
}

// Each row changes one byte of a good id, mostly to the last value allowed and the first one
// refused.
TEST(ComID, UnpackChecksEveryField) {
    struct Row {
        const char* name;
        int byte;
        uint8_t value;
        bool ok;
    } rows[] = {
        {"as packed", 0, 0x50, true},   {"type 9", 6, 9, true},          {"type 10", 6, 10, false},
        {"value type 17", 7, 17, true}, {"value type 18", 7, 18, false}, {"reserved 1", 8, 1, false},
        {"flags 7", 9, 7, true},        {"flags 8", 9, 8, false},
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<uint8_t> bytes = kExamplePacked;
        bytes[row.byte] = row.value;
        ComID id;
        EXPECT_EQ(ComID_Unpack(bytes.data(), &id), row.ok);
        if (row.ok) {
            EXPECT_EQ(Packed(id), bytes);
        }
    }
    // Type and value type are also checked as a pair: with type 0, value type 0 passes and value
    // type 1 is refused, although type 1 accepts other value types.
    std::vector<uint8_t> bytes = kExamplePacked;
    bytes[6] = 0;
    bytes[7] = 0;
    ComID id;
    EXPECT_TRUE(ComID_Unpack(bytes.data(), &id)) << "type 0, value type 0";
    bytes[7] = 1;
    EXPECT_FALSE(ComID_Unpack(bytes.data(), &id)) << "type 0, value type 1";
}

TEST(ComID, ParseTakesOnlyTheExactShape) {
    ComID id;
    ASSERT_TRUE(ComID_Parse("50469327-0102-010A-0003-001122334455", &id));
    EXPECT_EQ(Packed(id), kExamplePacked);
    // The row with the blank keeps all 36 characters, so only a look at each digit can refuse it;
    // scanf-like readers skip a leading blank. The rows with type 10 and the reserved byte are
    // well-formed texts that fail on the same field rules as ComID_Unpack.
    const char* bad[] = {
        "50469327-0102-010a-0003-00112233445",   // 35 characters
        "50469327-0102-010a-0003-0011223344556", // 37
        "50469327-0102-010a-0003_001122334455",  // separator
        "50469327-0102-010a-0003-0011223344zz",  // not hex
        "50469327-0102- 10a-0003-001122334455",  // blank
        "50469327-0102-+10a-003-001122334455",   // sign
        "50469327-0102-0a0a-0003-001122334455",  // type 10
        "50469327-0102-010a-0103-001122334455",  // reserved byte
        "",
    };
    for (const char* text : bad)
        EXPECT_FALSE(ComID_Parse(text, &id)) << text;
    EXPECT_FALSE(ComID_Parse(nullptr, &id));
    EXPECT_FALSE(ComID_Parse("50469327-0102-010a-0003-001122334455", nullptr));
}

TEST(ComID, UuidAndValueForms) {
    ComID id = Example();
    uuid u;
    EXPECT_EQ(ComID_ToUUID(&id, &u), 0);
    EXPECT_EQ(std::vector<uint8_t>(u.data, u.data + 16), kExamplePacked);

    ComValue v;
    ASSERT_EQ(ComID_ToComValue(&id, &v), 0);
    EXPECT_EQ(v.type, COMVALUE_UUID);
    EXPECT_EQ(std::vector<uint8_t>(v.content, v.content + 16), kExamplePacked);
    ComID back;
    ASSERT_EQ(ComID_FromComValue(&back, &v), 0);
    EXPECT_TRUE(ComID_Compare(&back, &id));
    EXPECT_EQ(back.index, 258);
    EXPECT_EQ(back.valueType, 10);

    EXPECT_EQ(ComID_FromComValue(nullptr, &v), -1);
    EXPECT_EQ(ComID_FromComValue(&back, nullptr), -1);
    // Byte 8 is the reserved one, so the value keeps its UUID type and only its content is
    // refused: -3 here, -2 for another type, -1 for a null argument.
    v.content[8] = 1;
    EXPECT_EQ(ComID_FromComValue(&back, &v), -3);
    ComValue_SetUInt8(&v, 1);
    EXPECT_EQ(ComID_FromComValue(&back, &v), -2);
}

TEST(ComID, SetCopyClearAndMac) {
    ComID a = Example(), b;
    ComID_Set(&b, &a);
    EXPECT_EQ(Packed(b), kExamplePacked);
    ComID c;
    ComID_Copy(&a, &c); // source first
    EXPECT_EQ(Packed(c), kExamplePacked);
    // A null on either side is ignored and must not crash.
    ComID_Set(nullptr, &a);
    ComID_Copy(&a, nullptr);
    ComID_Clear(&c);
    EXPECT_EQ(Packed(c), std::vector<uint8_t>(16, 0));

    const uint8_t mac[6] = {1, 2, 3, 4, 5, 6};
    // This id still held the example's index, type and flags; the zeros in the text below show
    // that they are reset.
    ComID_FromMAC(&a, mac);
    EXPECT_STREQ(ComID_ToString(&a), "50469327-0000-0000-0000-010203040506");
}

TEST(ComID, UnitTexts) {
    EXPECT_STREQ(ComUnit_PRI[0], "");
    EXPECT_STREQ(ComUnit_PRI[2], "Ω");
    EXPECT_STREQ(ComUnit_PRI[5], "°C");
    EXPECT_STREQ(ComUnit_PRI[13], "kWh");
    EXPECT_STREQ(ComUnit_PRI[26], "y");
    EXPECT_STREQ(ComUnit_ToString(26), "y");
    // One past the last unit gives an empty text and not a read behind the table.
    EXPECT_STREQ(ComUnit_ToString(27), "");
}

TEST(ComID, PrintfDumpsFieldsAtDebugAndTrace) {
    // The level is global, so it is kept and put back for the tests that follow.
    int level = NLog_GetGlobalLevel();
    NLog_SetGlobalLevel(NLOG_TRC);
    Test_LogCapture log;
    ComID id = Example();
    ComID_Printf("dev", &id);
    ComID_Printf("none", nullptr);
    NLog_SetGlobalLevel(level);
    // The flags value 3 is binary 011, which the dump spells out as writable and readable with
    // event mode 0.
    for (const char* line :
         {"-----------ComID(dev)-----------", "Full: 50469327-0102-010a-0003-001122334455",
          "Short: 50469327-001122334455", "Index: 258", "Type: 1", "ValueType: 10", "deviceType: 50469327",
          "S2: 00", "S1: 03 (writable=1, readable=1, eventMode=0)", "DeviceID: 001122334455",
          "-------------------------------", "-----------ComID(none)-----------", "NULL"})
        EXPECT_TRUE(log.contains(line)) << line << "\n" << log.text;
}
