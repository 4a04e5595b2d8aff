/*
 * Checks in-place case conversion of ASCII and Swedish letters in UTF-8 text, and its count of
 * changed characters.
 */
#include "Libs/strcase.h"
#include <gtest/gtest.h>
#include <string>

TEST(strcase, SwedishAndAsciiLetters) {
    struct Row {
        const char* text;
        bool upper;
        const char* result;
        int changed;
    } rows[] = {
        {"blåbär", true, "BLÅBÄR", 6}, {"ÅÄÖ", false, "åäö", 3}, {"Örebro", false, "örebro", 1},
        {"123 -_", true, "123 -_", 0}, {"é", true, "é", 0}, // other multi-byte letters pass unchanged
        {"\xC3", true, "\xC3", 0},                          // lone lead byte at the end
    };
    // The count is in characters, not bytes: blåbär is 8 bytes long and gives 6.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        std::string text = row.text;
        EXPECT_EQ(row.upper ? toUpperCase(text.data()) : toLowerCase(text.data()), row.changed);
        EXPECT_EQ(text, row.result);
    }
}

TEST(strcase, LookupReportsCharacterLength) {
    char text[] = "äa";
    int counter = 0;
    EXPECT_EQ(caseUpperLookupChar(text, &counter), 2);
    // A null counter is accepted, so the count stays at 1 although this call also changes a
    // letter.
    EXPECT_EQ(caseUpperLookupChar(text + 2, nullptr), 1);
    EXPECT_EQ(counter, 1);
    EXPECT_STREQ(text, "ÄA");
}
