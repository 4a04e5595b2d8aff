/*
 * Pins down how one instant, held as milliseconds since 1970, is shown in a UTC view and a local
 * view, and how texts and calendar fields are turned back into that instant. Each test first sets
 * up a TestTimeZone, because the local results depend on the zone in force; the first test leaves
 * it unapplied to see the refusals. Many expected values lie at the clock changes of March and
 * October, where local time skips or repeats an hour. The setting and parsing calls return 0 on
 * success and a negative code on failure.
 */
#include "Libs/DateTimeMS.h"
#include "TestSupport.h"
#include "TestTimeZone.h"
#include "core/portability.h"

namespace {
// A POSIX zone rule: one hour ahead of UTC, two in summer, from the last Sunday of March at 02:00
// (the default hour) to the last Sunday of October at 03:00. The local values expected below
// depend on it.
const char kCET[] = "CET-1CEST,M3.5.0,M10.5.0/3";
} // namespace

TEST(DateTimeMS, RefusesLocalViewsUntilTheTimeZoneIsApplied) {
    TestTimeZone zone(kCET, false);
    DateTimeMS v;
    // Both structs get the same byte pattern, so the memcmp below shows that a refused call wrote
    // nothing at all.
    memset((void*)&v, 0x5A, sizeof v);
    Test_LogCapture log;
    EXPECT_EQ(DateTimeMS_SetEpoch(&v, 1711846800000u), -1);
    EXPECT_TRUE(log.contains("DateTimeMS_SetEpoch: Timezone not set yet"));
    DateTimeMS untouched;
    memset((void*)&untouched, 0x5A, sizeof untouched);
    EXPECT_EQ(memcmp((void*)&v, (void*)&untouched, sizeof v), 0);

    // Filled beforehand, because a failing format call must leave an empty text and not the old
    // content.
    char buf[32] = "junk";
    EXPECT_EQ(DateTimeMS_FormatLocalDate(1711846800000u, buf, sizeof buf), -1);
    EXPECT_STREQ(buf, "");
    // The arguments are second, minute, hour, day, month counted from 0, year counted from 1900,
    // then the UTC flag. A UTC time is refused as well, since the value still goes through
    // DateTimeMS_SetEpoch.
    EXPECT_EQ(DateTimeMS_SetTM(&v, 0, 0, 12, 1, 0, 124, 1), -1);
    EXPECT_TRUE(log.contains("DateTimeMS_SetTM: DateTimeMS_SetEpoch failed: -1"));
    // The text fits the format, so the failure comes from the step after parsing and has its own
    // code, -2. A text that does not fit gives -1.
    EXPECT_EQ(DateTimeMS_ParseCustom(&v, "2024-03-05T07:08", 1, "%Y-%m-%dT%H:%M"), -2);
    EXPECT_TRUE(log.contains("DateTimeMS_ParseCustom: DateTimeMS_SetTM failed: -1"));

    // Without a zone the result is a zeroed value with empty texts, not a half-filled one.
    DateTimeMS now = DateTimeMS_Now(nullptr);
    EXPECT_EQ(now.epoch, 0u);
    EXPECT_STREQ(now.local.text, "");
    DateTimeMS_Clear(&v);
    EXPECT_EQ(v.epoch, 0u);
    EXPECT_STREQ(v.utc.text, "");

    // Parsing needs no applied zone.
    uint64_t epoch = 0;
    EXPECT_EQ(DateTimeMS_ParseLocalToEpoch("2024-03-31 03:00:00", &epoch), 0);
    // This is 01:00 UTC, so the two-hour summer offset was used although the zone is not applied.
    EXPECT_EQ(epoch, 1711846800000u);
}

TEST(DateTimeMS, EpochGivesBothViews) {
    TestTimeZone zone(kCET);
    DateTimeMS v;
    // 123 ms after the spring change: 01:00 UTC is already 03:00 local, and the hour from 02:00
    // does not exist.
    ASSERT_EQ(DateTimeMS_SetEpoch(&v, 1711846800123u), 0);
    EXPECT_STREQ(v.local.text, "2024-03-31 03:00:00.123");
    EXPECT_STREQ(v.utc.text, "2024-03-31 01:00:00.123");
    EXPECT_STREQ(v.local.date, "2024-03-31");
    EXPECT_STREQ(v.local.time, "03:00:00");
    EXPECT_STREQ(v.utc.time, "01:00:00");
    EXPECT_EQ(v.local.tm.tm_isdst, 1);
    EXPECT_EQ(v.epoch, 1711846800123u);

    EXPECT_EQ(DateTimeMS_AddSeconds(&v, 1), 0);
    EXPECT_STREQ(v.local.text, "2024-03-31 03:00:01.123");
    EXPECT_EQ(DateTimeMS_AddMinutes(&v, (uint64_t)-1), 0); // a negative count subtracts
    EXPECT_STREQ(v.local.text, "2024-03-31 01:59:01.123"); // back before the switch
    // Added to the instant, not to the clock reading: 00:59:01 UTC becomes 02:59:01 UTC.
    EXPECT_EQ(DateTimeMS_AddHours(&v, 2), 0);
    EXPECT_STREQ(v.utc.text, "2024-03-31 02:59:01.123");

    DateTimeMS a, b;
    DateTimeMS_SetEpoch(&a, 1000);
    DateTimeMS_SetEpoch(&b, 4500);
    EXPECT_EQ(DateTimeMS_Diff(&a, &b), 3500u);
    // The difference is second minus first in unsigned arithmetic, so the reversed order wraps
    // around and has to be read as a signed number.
    EXPECT_EQ(DateTimeMS_Diff(&b, &a), (uint64_t)-3500);

    // The clock is read before and after, so the result can be bounded without knowing the exact
    // time.
    uint64_t before = SystemTimeMS();
    DateTimeMS out;
    DateTimeMS now = DateTimeMS_Now(&out);
    EXPECT_GE(now.epoch, before);
    EXPECT_LE(now.epoch, SystemTimeMS());
    EXPECT_EQ(out.epoch, now.epoch);

    DateTimeMS_Clear(&v);
    // With the zone applied a cleared value shows the start of 1970; in the first test, without
    // it, the text stayed empty.
    EXPECT_STREQ(v.utc.text, "1970-01-01 00:00:00.000");
}

TEST(DateTimeMS, ParseForms) {
    TestTimeZone zone(kCET);
    struct Row {
        const char* text;
        int utc;
        // In the refused rows the code follows the text's length: -2 for 16 or 19 characters with
        // a wrong separator, -3 for 10, -4 for 8, and -1 for a length that fits no form.
        int rc;
        uint64_t epoch;
        const char* parsedText;  // the view that was read
        const char* derivedText; // the other view
    } rows[] = {
        {"2024-03-31 03:00:00", 0, 0, 1711846800000u, "2024-03-31 03:00:00", "2024-03-31 01:00:00"},
        {"2024-03-31 01:00:00", 1, 0, 1711846800000u, "2024-03-31 01:00:00", "2024-03-31 03:00:00"},
        {"2024-01-15 08:30", 0, 0, 1705303800000u, "2024-01-15 08:30", "2024-01-15 07:30:00"},
        {"2024-07-01", 0, 0, 1719784800000u, "2024-07-01 00:00:00", "2024-06-30 22:00:00"},
        {"12:34:56", 1, 0, 45296000u, "1970-01-01 12:34:56", "1970-01-01 13:34:56"},
        {"2024-03-31 03:00:0", 0, -1, 0, nullptr, nullptr},
        {"2024-03-31T03:00:00", 0, -2, 0, nullptr, nullptr},
        {"2024-03-31 03h00", 0, -2, 0, nullptr, nullptr},
        {"2024/03/31", 0, -3, 0, nullptr, nullptr},
        {"12.34.56", 0, -4, 0, nullptr, nullptr},
        {"", 0, -1, 0, nullptr, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        DateTimeMS v;
        EXPECT_EQ(DateTimeMS_Parse(&v, row.text, row.utc), row.rc);
        if (row.rc != 0) continue;
        EXPECT_EQ(v.epoch, row.epoch);
        // The view that was read keeps the precision of the input, so "08:30" gets no seconds,
        // while the derived view is written out in full. Neither has milliseconds here.
        EXPECT_STREQ(row.utc ? v.utc.text : v.local.text, row.parsedText);
        EXPECT_STREQ(row.utc ? v.local.text : v.utc.text, row.derivedText);
    }
    DateTimeMS v;
    ASSERT_EQ(DateTimeMS_Parse(&v, "2024-01-15 08:30", 0), 0);
    EXPECT_STREQ(v.local.time, "08:30");
    EXPECT_STREQ(v.utc.time, "07:30:00");

    // A value no parse would give here, to show that failed calls leave the output alone.
    uint64_t epoch = 7;
    EXPECT_EQ(DateTimeMS_ParseLocalToEpoch(nullptr, &epoch), -1);
    EXPECT_EQ(DateTimeMS_ParseLocalToEpoch("2024-03-31 03:00", nullptr), -1);
    EXPECT_EQ(DateTimeMS_ParseLocalToEpoch("bad", &epoch), -1);
    EXPECT_EQ(epoch, 7u);
}

TEST(DateTimeMS, SettingFields) {
    TestTimeZone zone(kCET);
    DateTimeMS v;
    // Here the month counts from 1, unlike in DateTimeMS_SetTM, and a minute or second of -1
    // becomes 0.
    ASSERT_EQ(DateTimeMS_New(&v, 2024, 2, 29, 12, -1, -1, 1), 0);
    EXPECT_STREQ(v.utc.text, "2024-02-29 12:00:00.000");
    ASSERT_EQ(DateTimeMS_Set(&v, -1, -1, -1, -1, 45, 30, 1), 0); // only minute and second change
    EXPECT_STREQ(v.utc.text, "2024-02-29 12:45:30.000");
    // The value is 12:45:30 UTC, thus 13:45:30 local. With the UTC flag off, -1 keeps the local
    // hour 13.
    ASSERT_EQ(DateTimeMS_Set(&v, 2025, 2, 29, -1, -1, -1, 0), 0); // normalised: 1 March
    EXPECT_STREQ(v.local.text, "2025-03-01 13:45:30.000");
    // 02:00 falls into the skipped hour and is moved on to 03:00 summer time.
    ASSERT_EQ(DateTimeMS_SetTM(&v, 0, 0, 2, 31, 2, 124, 0), 0); // a local time that does not exist
    EXPECT_STREQ(v.local.text, "2024-03-31 03:00:00.000");

    Test_LogCapture log;
    // Year 60 is 1960, before the epoch. The call still succeeds, with the value held at 0 and a
    // line in the log.
    ASSERT_EQ(DateTimeMS_SetTM(&v, 0, 0, 0, 1, 0, 60, 1), 0);
    EXPECT_EQ(v.epoch, 0u);
    EXPECT_TRUE(log.contains("SetTM: Non-positive epoch ("));
    EXPECT_TRUE(log.contains("), clamping to 0"));
}

// Setting smaller fields keeps the value's own UTC offset where the result
// exists in it: each pass of the repeated autumn hour has its own start. Where
// the offset changes in between (midnight of a change day, a time the
// instant's offset does not reach), the fields read as local time as before.
TEST(DateTimeMS, SettingFieldsKeepsTheInstantsOwnOffset) {
    TestTimeZone zone(kCET);
    struct Row {
        const char* name;
        const char* instant;
        int hour, minute, second;
        const char* expected;
    } rows[] = {
        {"hour start, first 02:40 (summer time)", "2024-10-27T00:40:00Z", -1, 0, 0, "2024-10-27T00:00:00Z"},
        {"hour start, second 02:40 (winter time)", "2024-10-27T01:40:25Z", -1, 0, 0, "2024-10-27T01:00:00Z"},
        {"minute in the second pass", "2024-10-27T01:40:25Z", -1, 10, -1, "2024-10-27T01:10:25Z"},
        {"03:00 from the first pass is winter time", "2024-10-27T00:40:00Z", 3, 0, 0, "2024-10-27T02:00:00Z"},
        {"midnight of the autumn change day", "2024-10-27T11:00:00Z", 0, 0, 0, "2024-10-26T22:00:00Z"},
        {"midnight of the spring change day", "2024-03-31T10:00:00Z", 0, 0, 0, "2024-03-30T23:00:00Z"},
        {"hour start after the spring change", "2024-03-31T01:30:00Z", -1, 0, 0, "2024-03-31T01:00:00Z"},
        {"an ordinary hour start", "2024-07-01T10:59:59Z", -1, 0, 0, "2024-07-01T10:00:00Z"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DateTimeMS v;
        ASSERT_EQ(DateTimeMS_SetEpoch(&v, TestTime_UtcMS(row.instant)), 0);
        // The fields are first tried with the instant's own offset. From the first 02:40 (+2 h),
        // 03:00 would be 01:00 UTC, but that instant reads 02:00 in winter time, so the offset
        // does not hold and 03:00 is taken as ordinary local time, 02:00 UTC.
        ASSERT_EQ(DateTimeMS_Set(&v, -1, -1, -1, row.hour, row.minute, row.second, 0), 0);
        EXPECT_EQ(TestTime_UtcText(v.epoch), row.expected);
    }
    // A value read from local text, in the second pass: its hour start is in that pass too.
    DateTimeMS v;
    ASSERT_EQ(DateTimeMS_Parse(&v, "2024-10-27 01:40:00", 1), 0);
    // 01:40 UTC is the second 02:40 local, so clearing minute and second must give 01:00 UTC and
    // not 00:00 UTC, the start of the first pass.
    ASSERT_EQ(DateTimeMS_Set(&v, -1, -1, -1, -1, 0, 0, 0), 0);
    EXPECT_EQ(TestTime_UtcText(v.epoch), "2024-10-27T01:00:00Z");
}

TEST(DateTimeMS, CalendarArithmeticKeepsTheLocalTimeOfDay) {
    TestTimeZone zone(kCET);
    DateTimeMS v;
    ASSERT_EQ(DateTimeMS_New(&v, 2025, 1, 31, 10, 15, 0, 0), 0);
    ASSERT_EQ(DateTimeMS_AddMonths(&v, 1), 0);
    EXPECT_STREQ(v.local.text, "2025-03-03 10:15:00.000"); // 31 February runs over

    ASSERT_EQ(DateTimeMS_New(&v, 2026, 3, 28, 12, 0, 0, 0), 0);
    uint64_t before = v.epoch;
    ASSERT_EQ(DateTimeMS_AddDays(&v, 1), 0);
    EXPECT_STREQ(v.local.text, "2026-03-29 12:00:00.000");
    // Noon to noon across the spring change is 23 hours, from 11:00 UTC to 10:00 UTC. Adding a
    // fixed 24 hours would land on 13:00 local.
    EXPECT_EQ(v.epoch - before, 23u * 3600000u);
    ASSERT_EQ(DateTimeMS_New(&v, 2026, 10, 24, 12, 0, 0, 0), 0);
    before = v.epoch;
    ASSERT_EQ(DateTimeMS_AddDays(&v, 1), 0);
    EXPECT_EQ(v.epoch - before, 25u * 3600000u);

    // Steps back below the 1st of the month or January are steps too.
    ASSERT_EQ(DateTimeMS_New(&v, 2026, 4, 3, 9, 0, 0, 0), 0);
    // 3 April minus 5 is day -2, which counts back over 31 March (day 0) to 29 March.
    ASSERT_EQ(DateTimeMS_AddDays(&v, -5), 0);
    EXPECT_STREQ(v.local.text, "2026-03-29 09:00:00.000");
    // March minus 4 is month -1, the very number DateTimeMS_Set takes as "leave alone". It must
    // still count as a step, back to November of the year before.
    ASSERT_EQ(DateTimeMS_AddMonths(&v, -4), 0);
    EXPECT_STREQ(v.local.text, "2025-11-29 09:00:00.000");
}

TEST(DateTimeMS, CustomFormats) {
    TestTimeZone zone(kCET);
    DateTimeMS v;
    ASSERT_EQ(DateTimeMS_ParseCustom(&v, "2026-03-29T03:00:00", 0, "%Y-%m-%dT%H:%M:%S"), 0);
    EXPECT_EQ(v.epoch, TestTime_UtcMS("2026-03-29T01:00:00Z"));
    // Without seconds in the format the time is on the minute.
    ASSERT_EQ(DateTimeMS_ParseCustom(&v, "2024-03-05T07:08", 1, "%Y-%m-%dT%H:%M"), 0);
    EXPECT_STREQ(v.utc.text, "2024-03-05 07:08:00.000");
    // A format without a day gives the first of the month.
    ASSERT_EQ(DateTimeMS_ParseCustom(&v, "2024-03", 1, "%Y-%m"), 0);
    EXPECT_STREQ(v.utc.text, "2024-03-01 00:00:00.000");
    EXPECT_EQ(DateTimeMS_ParseCustom(&v, "2024/03", 1, "%Y-%m"), -1);
}

TEST(DateTimeMS, LocalDateTexts) {
    TestTimeZone zone(kCET);
    const uint64_t midnight = TestTime_UtcMS("2026-03-29T22:00:00Z"); // 2026-03-30 00:00 local
    char buf[32];
    ASSERT_EQ(DateTimeMS_FormatLocalDateOrDateTime(midnight, buf, 20), 0);
    EXPECT_STREQ(buf, "2026-03-30");
    ASSERT_EQ(DateTimeMS_FormatLocalDateOrDateTime(midnight + 1000, buf, 20), 0);
    EXPECT_STREQ(buf, "2026-03-30 00:00:01");
    // The size must allow for the long form, 19 characters and the terminator, even when only the
    // 10-character date would be written.
    EXPECT_EQ(DateTimeMS_FormatLocalDateOrDateTime(midnight, buf, 19), -1);
    ASSERT_EQ(DateTimeMS_FormatLocalDateTime(midnight, buf, 20), 0);
    EXPECT_STREQ(buf, "2026-03-30 00:00:00");
    EXPECT_EQ(DateTimeMS_FormatLocalDateTime(midnight, buf, 19), -1);
    // One millisecond before local midnight still belongs to the previous day. 11 bytes are
    // exactly the date and its terminator.
    ASSERT_EQ(DateTimeMS_FormatLocalDate(midnight - 1, buf, 11), 0);
    EXPECT_STREQ(buf, "2026-03-29");
    EXPECT_EQ(DateTimeMS_FormatLocalDate(midnight, buf, 10), -1);
    EXPECT_EQ(DateTimeMS_FormatLocalDate(midnight, nullptr, 32), -1);
}
