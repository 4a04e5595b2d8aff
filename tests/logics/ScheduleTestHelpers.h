// Helpers of the schedule tests: the device's default time zone, items made
// from JSON text, local times as epochs, golden files and an injected clock.
// (No json-parser or jansson header here: a test file may include either.)
#pragma once
#include "FileTestHelpers.h"
#include "SchedTestClock.h"
#include "TestTimeZone.h"

#include "logics/DateTime.h"
#include "logics/wScheduleV2.h"
#include "logics/wScheduleV2Item.h"

#include <cstring>
#include <string>

namespace schedtest {

// The controller's default zone: CET with summer time from the last Sunday
// of March 02:00 to the last Sunday of October 03:00.
constexpr char TZ_DEFAULT[] = "CET-1CEST-2,M3.5.0/02:00:00,M10.5.0/03:00:00";

// Epoch seconds of a local text ("YYYY-MM-DD HH:MM[:SS]").
inline int64_t Local(const char* text) {
    DateTime value;
    EXPECT_EQ(DateTime_Parse(&value, text), 0) << text;
    return value.epoch;
}
// Local text of epoch seconds.
inline std::string LocalText(int64_t epoch) {
    DateTime value;
    DateTime_SetEpoch(&value, epoch);
    return value.local.text;
}

// An item read from JSON text; *code gets wScheduleV2Item_Initialize's result.
inline wScheduleV2Item* MakeItem(const std::string& json, int* code = nullptr, wScheduleV2* schedule = nullptr) {
    char error[128];
    _json_value* doc = wScheduleV2_ParseJSON(json.c_str(), json.size(), error);
    EXPECT_NE(doc, nullptr) << error << "\n" << json;
    wScheduleV2Item* item = nullptr;
    int rc = doc ? wScheduleV2Item_Initialize(schedule, doc, &item) : -9;
    wScheduleV2_FreeJSON(doc);
    if (code) *code = rc;
    return rc >= 0 ? item : nullptr;
}

inline std::string ItemText(const wScheduleV2Item* item) {
    wString text;
    EXPECT_EQ(wString_Initialize(&text, 256), 0);
    EXPECT_EQ(wScheduleV2Item_Write(item, &text), 0);
    std::string s(text.buffer, text.length);
    wString_Dispose(&text);
    return s;
}

inline std::string Golden(const char* name) {
    return FileTest_Read(std::string(ORMU_SOURCE_DIR) + "/tests/logics/data/" + name);
}

// A weekly item: days, windows and date ranges as JSON array texts; extra
// members (",\"endDate\": ...") appended as they stand.
inline std::string WeekItem(const char* days, const char* times, const char* ranges = "[]",
                            const char* extra = "", const char* startDate = "2024-01-01") {
    return std::string("{\"uuid\": \"11111111-2222-4333-8444-555555555555\", \"title\": \"Week\", "
                       "\"description\": \"\", \"holidays\": \"ignore\", \"priority\": 0, "
                       "\"outputs\": [\"Pump\"], \"value\": {\"enabled\": false, \"value\": 0}, "
                       "\"startDate\": \"") +
           startDate + "\"" + extra + ", \"repeat\": {\"type\": \"week\", \"every\": 1, \"days\": " + days +
           ", \"time\": " + times + ", \"range\": " + ranges + "}}";
}

inline std::string Window(const char* start, const char* end) {
    return std::string("{\"start\": \"") + start + "\", \"end\": \"" + end + "\"}";
}

} // namespace schedtest
