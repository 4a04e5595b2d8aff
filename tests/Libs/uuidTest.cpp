/*
 * Checks the uuid type, which keeps 16 raw bytes together with their text form. The tests change
 * the bytes through setters, parsers and generators and then read both sides, because the two must
 * agree after each change. SAMPLE and SAMPLE_TEXT are the same value in both forms and serve as
 * the reference for the parsing tests.
 */
#include "Libs/uuid.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

const uint8_t SAMPLE[16] = {0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0,
                            0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
const char SAMPLE_TEXT[] = "12345678-9abc-def0-0123-456789abcdef";

TEST(uuid, TextFollowsBytes) {
    uuid u;
    EXPECT_STREQ(u.text, "00000000-0000-0000-0000-000000000000");
    EXPECT_TRUE(uuid_IsEmpty(&u));
    uuid_SetData(&u, SAMPLE, 16);
    EXPECT_STREQ(u.text, SAMPLE_TEXT);
    EXPECT_FALSE(uuid_IsEmpty(&u));

    char ex[33];
    // Works on raw bytes and writes no dashes: 32 digits and a terminator fill the 33 bytes.
    uuid_ToStringEx(SAMPLE, ex);
    EXPECT_STREQ(ex, "123456789abcdef00123456789abcdef");

    uuid v;
    uuid_Set(&v, &u);
    EXPECT_EQ(uuid_Compare(&u, &v), 0);
    EXPECT_STREQ(v.text, SAMPLE_TEXT);
    uint8_t raw[16];
    uuid_Export(raw, &u);
    EXPECT_EQ(0, std::memcmp(raw, SAMPLE, 16));

    // Only the leading bytes change; the rest keep theirs.
    const uint8_t two[2] = {0xff, 0xee};
    uuid_SetData(&v, two, 2);
    EXPECT_STREQ(v.text, "ffee5678-9abc-def0-0123-456789abcdef");
    // Ordering follows the bytes: ff in front is greater than 12.
    EXPECT_GT(uuid_Compare(&v, &u), 0);

    uuid_Clear(&v);
    EXPECT_TRUE(uuid_IsEmpty(&v));
    EXPECT_STREQ(v.text, "00000000-0000-0000-0000-000000000000");
    EXPECT_EQ(uuid_ValidateData(SAMPLE, 16), 1);
    EXPECT_EQ(uuid_ValidateData(SAMPLE, 15), 0);
    // An all-zero value is rejected even at the right length.
    EXPECT_EQ(uuid_ValidateData(uuid_GetData(&v), 16), 0);
}

TEST(uuid, ParseTable) {
    struct Row {
        const char* name;
        std::string text;
        int parse;     // uuid_Parse
        int parseL;    // uuid_ParseL
        bool validate; // uuid_Validate
    } rows[] = {
        {"canonical", SAMPLE_TEXT, 0, 36, true},
        {"upper case", "12345678-9ABC-DEF0-0123-456789ABCDEF", 0, 36, true},
        {"trailing text", std::string(SAMPLE_TEXT) + "x", 0, 36, false},
        {"35 characters", std::string(SAMPLE_TEXT).substr(0, 35), 1, -1, false},
        {"third dash misplaced", "12345678-9abc-def00-123-456789abcdef", 1, -2, false},
        {"no dashes", "123456789abcdef00123456789abcdef0000", 1, -2, false},
        {"bad digit", "12345678-9abc-def0-0123-456789abcdeg", 1, -3, false},
        {"sign in a pair", "+2345678-9abc-def0-0123-456789abcdef", 1, -3, false},
        {"blank in a pair", "1234567 -9abc-def0-0123-456789abcdef", 1, -3, false},
        {"blank digit", " 2345678-9abc-def0-0123-456789abcdef", 1, -3, false},
        {"empty", "", 1, -1, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        uuid u;
        // uuid_Parse reports 0 or 1, while uuid_ParseL returns the 36 characters used or a
        // negative reason: -1 too short, -2 a dash out of place, -3 a bad digit. Text after the
        // 36th character is accepted by both and refused by uuid_Validate.
        EXPECT_EQ(uuid_Parse(&u, r.text.c_str()), r.parse);
        uuid l;
        EXPECT_EQ(uuid_ParseL(&l, r.text.c_str()), r.parseL);
        EXPECT_EQ(uuid_Validate(r.text.c_str()), r.validate);
        EXPECT_EQ(uuid_tryParse(&u, r.text.c_str()), r.parse == 0);
        if (r.parse == 0) {
            EXPECT_EQ(0, std::memcmp(u.data, SAMPLE, 16));
            EXPECT_STREQ(u.text, SAMPLE_TEXT); // always lower case
        }
    }
}

TEST(uuid, FailedParseLeavesTheValueAsItWas) {
    uuid u;
    uuid_SetData(&u, SAMPLE, 16);
    // Only the last character is wrong, so fifteen bytes can decode well before the failure shows;
    // none of them may reach u.
    EXPECT_EQ(uuid_Parse_(&u, "ffffffff-ffff-ffff-ffff-fffffffffffz", 36), -3);
    EXPECT_EQ(0, std::memcmp(u.data, SAMPLE, 16));
    EXPECT_STREQ(u.text, SAMPLE_TEXT);
}

TEST(uuid, ParseNeverReadsPastTheGivenLength) {
    // 37 characters of room and no terminator: the bound stops at 36.
    char text[37];
    std::memcpy(text, SAMPLE_TEXT, 36);
    text[36] = 'f';
    uuid u;
    // Given 37, the parser uses 36 and returns that count; it cannot rely on a terminator here.
    EXPECT_EQ(uuid_Parse_(&u, text, 37), 36);
    EXPECT_STREQ(u.text, SAMPLE_TEXT);
}

TEST(uuid, RoundTripsGeneratedValues) {
    for (int i = 0; i < 50; ++i) {
        uuid g;
        uuid_Generate(&g);
        EXPECT_FALSE(uuid_IsEmpty(&g));
        EXPECT_STRNE(g.text, "00000000-0000-0000-0000-000000000000");
        EXPECT_EQ(g.data[6] >> 4, 4);      // version 4
        EXPECT_EQ(g.data[8] & 0xC0, 0x80); // RFC 4122 variant
        uuid p;
        // The text of a generated value must parse back to the same bytes.
        ASSERT_EQ(uuid_Parse(&p, g.text), 0);
        EXPECT_EQ(uuid_Compare(&p, &g), 0);
        EXPECT_TRUE(uuid_Validate(g.text));
    }
}

TEST(uuid, HashIsTheRawMd5OfTheName) {
    uuid u;
    uuid_GenerateHash(&u, "");
    EXPECT_STREQ(u.text, "d41d8cd9-8f00-b204-e980-0998ecf8427e");
    uuid_GenerateHash(&u, "abc"); // MD5 900150983cd24fb0d6963f7d28e17f72, no version bits set
    // The fourth group begins with d6, whose top bits are 11, so a hashed value need not carry the
    // variant bits checked on generated ones.
    EXPECT_STREQ(u.text, "90015098-3cd2-4fb0-d696-3f7d28e17f72");
    uuid again;
    uuid_GenerateHash(&again, "abc");
    EXPECT_EQ(uuid_Compare(&u, &again), 0);
}

} // namespace
