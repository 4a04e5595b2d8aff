#include "Libs/base64.h"
#include <gtest/gtest.h>
#include <cstring>
#include <string>

namespace {
// RFC 4648 section 10.
const struct {
    const char* plain;
    const char* encoded;
} kRfc4648[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
};
} // namespace

TEST(base64, Rfc4648Vectors) {
    for (const auto& v : kRfc4648) {
        SCOPED_TRACE(v.plain);
        size_t n = strlen(v.plain);
        char text[16];
        EXPECT_EQ(base64_length(n), strlen(v.encoded));
        EXPECT_EQ(base64_encode_s(v.plain, n, text, base64_length(n) + 1),
                  static_cast<int>(strlen(v.encoded)));
        EXPECT_STREQ(text, v.encoded);
        EXPECT_EQ(base64_encode_w(v.plain, n, text), static_cast<int>(strlen(v.encoded)));
        uint8_t bytes[16];
        int got = base64_decode_s(v.encoded, strlen(v.encoded), bytes, sizeof bytes);
        EXPECT_EQ(got, static_cast<int>(n));
        EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), n), v.plain);
    }
}

TEST(base64, AllByteValuesRoundTrip) {
    uint8_t bytes[256];
    for (int i = 0; i < 256; i++)
        bytes[i] = static_cast<uint8_t>(255 - i);
    char text[400];
    for (size_t n : {253u, 254u, 255u, 256u}) {
        ASSERT_EQ(base64_encode_w(bytes, n, text), static_cast<int>(base64_length(n)));
        uint8_t back[256];
        ASSERT_EQ(base64_decode_w(text, strlen(text), back), static_cast<int>(n));
        EXPECT_EQ(memcmp(back, bytes, n), 0);
    }
}

TEST(base64, CapacityAndEarlyEnd) {
    const size_t lengths[] = {0, 4, 4, 4, 8};
    for (size_t n = 0; n <= 4; n++)
        EXPECT_EQ(base64_length(n), lengths[n]);
    char text[8] = "xxxxxxx";
    EXPECT_EQ(base64_encode_s("hi", 2, text, 4), -1);
    EXPECT_STREQ(text, "xxxxxxx"); // nothing written
    EXPECT_EQ(base64_encode_s("hi", 2, text, 5), 4);
    EXPECT_STREQ(text, "aGk=");

    uint8_t out[4] = {0, 0, 0, 0};
    EXPECT_EQ(base64_decode_s("aGk=", 4, out, 4), 2);
    EXPECT_EQ(base64_decode_s("aGk", 3, out, 4), 2);
    EXPECT_EQ(base64_decode_s("aG k=", 5, out, 4), 1);
    EXPECT_EQ(out[0], 'h');
    EXPECT_EQ(base64_decode_s("Zm9vYmFy", 8, out, 4), -1);
    EXPECT_EQ(base64_decode_s("Zm9vYg==", 6, out, 4), 4);
    EXPECT_EQ(base64_decode_s("Zm9vYg==", 6, out, 3), -1);
    EXPECT_EQ(base64_decode_s("Zm9v", 2, out, 4), 1); // the length bounds the text
}

TEST(base64, CharactersAndUrlEscape) {
    EXPECT_TRUE(base64_is_base64('+'));
    EXPECT_TRUE(base64_is_base64('z'));
    EXPECT_FALSE(base64_is_base64('='));
    EXPECT_FALSE(base64_is_base64('-'));
    EXPECT_EQ(base64_findChar('/'), 63);
    EXPECT_EQ(base64_findChar('B'), 1);
    EXPECT_EQ(base64_findChar('!'), 0);
    char text[] = "ab+/==";
    char other[sizeof text];
    EXPECT_STREQ(base64_escape_url(other, text), "ab-.__");
    EXPECT_STREQ(base64_unescape_url(other, other), "ab+/==");
    EXPECT_STREQ(base64_escape_url(text, text), "ab-.__");
}
