#include "Libs/hex.h"
#include "TestSupport.h"
#include <cstring>
#include <string>
#include <vector>

TEST(hex, ParseTable) {
    struct Row {
        const char* text;
        int length; // < 0: hex_parse_string, else hex_parse(_ex) with this length
        bool dashes;
        int result;
        std::vector<uint8_t> bytes;
    } rows[] = {
        {"0a:1B:ff", -1, false, 3, {0x0A, 0x1B, 0xFF}},
        {"0a:zz", -1, false, -1, {0x0A}},
        {"abc", -1, false, 1, {0xAB}},
        {"a z", -1, false, -1, {}}, // a pair is two digits, never a digit and a blank
        {"0x", -1, false, -1, {}},
        {"", -1, false, 0, {}},
        {"0a1b2c", 3, false, 1, {0x0A}}, // length rounded down to even
        {"0a1b2c", 0, false, 3, {0x0A, 0x1B, 0x2C}},
        {"0a:1b", 5, false, 2, {0x0A, 0x1B}},
        {"0a-1b", 0, false, -1, {0x0A}},
        {"0a-1b", 0, true, 2, {0x0A, 0x1B}},
        {"0102030405", -1, false, 4, {1, 2, 3, 4}}, // maximum count 4
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        uint8_t out[8] = {};
        int got = row.length < 0 ? hex_parse_string(row.text, out, 4)
                  : row.dashes   ? hex_parse_ex(row.text, row.length, out, 4)
                                 : hex_parse(row.text, row.length, out, 4);
        EXPECT_EQ(got, row.result);
        EXPECT_EQ(std::vector<uint8_t>(out, out + row.bytes.size()), row.bytes);
    }
    int used = -1;
    uint8_t out[4];
    EXPECT_EQ(hex_parse_string("ab:cd!", out, 4, &used), 2);
    EXPECT_EQ(used, 5);
}

TEST(hex, ParseStaysInsideTheLength) {
    // Not terminated: the parser must not look behind the given length.
    char text[4] = {'0', 'a', '1', 'b'};
    uint8_t out[4];
    EXPECT_EQ(hex_parse(text, 4, out, 4), 2);
    EXPECT_EQ(hex_parse_ex(text, 3, out, 4), 1);
}

TEST(hex, ToStringBoundAndDumps) {
    std::vector<uint8_t> bytes(2048, 0xAB);
    char* text = hex_toString(bytes.data(), 2047);
    ASSERT_EQ(text, g_StringBuffer);
    EXPECT_EQ(strlen(text), 4094u);
    EXPECT_EQ(std::string(text, 4), "abab");
    EXPECT_EQ(hex_toString(bytes.data(), 2048), nullptr);
    const uint8_t some[] = {0x00, 0x1F, 0xA0};
    EXPECT_STREQ(hex_toString(some, 3), "001fa0");
    EXPECT_STREQ(hex_toString(some, 0), "");

    Test_LogCapture log;
    hex_printf(some, 3);
    hex_printf2("frame", some, 3);
    hex_printf_ex(some, 3);
    EXPECT_TRUE(log.contains("00:1f:a0\n"));
    EXPECT_TRUE(log.contains("frame(3): 00:1f:a0\n"));
    EXPECT_TRUE(log.contains("001fa0\n"));

    // The separator-less dump stops once its text passes 1016 characters.
    log.clear();
    hex_printf_ex(bytes.data(), 600);
    size_t end = log.text.find("...\n");
    ASSERT_NE(end, std::string::npos);
    size_t start = log.text.rfind(' ', end) + 1;
    EXPECT_EQ(end - start, 1018u);
    // Bytes beyond what fits never reach the buffer (ASan guards the rest).
    hex_printf(bytes.data(), 2048);
    hex_printf2("big", bytes.data(), 2048);
    EXPECT_TRUE(log.contains("big(2048): ab:ab"));
}
