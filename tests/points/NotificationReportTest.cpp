// The HTML table of a report snapshot: the whole fragment against a golden
// file, then the column scales and bar widths, escaping, the stripes, the
// time texts and whatever a snapshot may hold instead of its members.
#include "ReportTestRig.h"

#include "Libs/wString.h"
#include "points/NotificationReport.h"

#include <climits>

namespace {

// The fragment of a snapshot text ("(failed)" when the rendering refused it).
std::string Render(const std::string& snapshot) {
    // The text must be valid JSON. The tests vary what a snapshot holds, not its syntax, so a
    // parse failure here means a mistake in the test's own text.
    json_t* json = jansson_loads(snapshot.c_str(), 0, nullptr);
    EXPECT_NE(json, nullptr) << snapshot;
    wString text;
    EXPECT_EQ(wString_Initialize(&text, 64), 0);
    int rc = NotificationReport_RenderHtmlTable(json, &text);
    // The text is copied out before the buffer is disposed of. A failed rendering gives a word no
    // fragment can equal, so a comparison with expected HTML also catches a refusal.
    std::string out = rc == 0 ? std::string(text.buffer, text.length) : "(failed)";
    wString_Dispose(&text);
    jansson_decref(json);
    return out;
}

// The bar widths in order, as "80 160".
std::string Bars(const std::string& html) {
    std::string out;
    // The height is part of the key so that other widths, such as that of the table itself, are
    // not taken for bars. "height:9px;width:80px" adds "80".
    const std::string key = "height:9px;width:";
    for (size_t at = html.find(key); at != std::string::npos; at = html.find(key, at + 1)) {
        size_t end = html.find("px", at + key.size());
        out += (out.empty() ? "" : " ") + html.substr(at + key.size(), end - at - key.size());
    }
    return out;
}

// Separators in the text are repeated too: Repeat("1,", 32) ends in a comma, so one more value
// must follow to make a valid array of 33.
std::string Repeat(const std::string& text, int n) {
    std::string out;
    for (int i = 0; i < n; i++)
        out += text;
    return out;
}

// Both arguments are whole JSON arrays and go in as they are. The default is a single column, so
// values after a row's first have no column unless the caller passes more.
std::string Rows(const std::string& rows, const std::string& columns = "[{\"label\":\"A\"}]") {
    return "{\"name\":\"R\",\"generated\":\"g\",\"columns\":" + columns + ",\"rows\":" + rows + "}";
}

// The default state is one that is shown and counted; "open" makes a row that the table leaves
// out.
std::string Row(const std::string& values, const char* state = "closed", const char* start = "2025-01-01 00:00:00") {
    return std::string("{\"period\":{\"start\":\"") + start + "\"},\"state\":\"" + state + "\",\"values\":" + values + "}";
}

TEST(NotificationReport, TheFragmentMatchesItsGoldenFile) {
    // The open row holds 999 in each column, more than anything else in the second and third but
    // for the 1000 there. If it were counted, the second column's scale would be 999 and its bars
    // would nearly vanish.
    const std::string snapshot = std::string("{\"id\":\"x\",\"name\":\"Energy & Heat\",\"generated\":\"2025-02-01 00:00:05\",") +
                                 "\"columns\":[{\"id\":\"e\",\"label\":\"Energy <kWh>\",\"unit\":\"kWh\"},"
                                 "{\"id\":\"t\",\"label\":\"Temp\",\"unit\":\"\"},{\"label\":\"O'Brien\",\"unit\":\"\\\"x\\\"\"}],"
                                 "\"rows\":[" +
                                 Row("[50,-20,null]") + "," + Row("[100,40,0.001]", "incomplete", "2025-01-02 00:00:00") + "," +
                                 Row("[999,999,999]", "open", "2025-01-03 00:00:00") + "," +
                                 Row("[1234.5678,1e-07,1000]", "closed", "2025-01-04 00:00:00") + "],\"state\":\"open\"}";
    const std::string html = Render(snapshot);
    EXPECT_EQ(html, rrig::Golden("report-table.html"));
}

// A bar is 160 px times the value's magnitude over the largest one in its column: 50 beside 100
// gives 80. A value other than 0 gets at least 1 px, as 0.001 beside 1000 would otherwise come to
// 0.00016 px and not be seen.
TEST(NotificationReport, BarsAreScaledToTheLargestFinishedMagnitudeOfTheirColumn) {
    // Rows without expected bars are checked after the loop, where the long expected text is built
    // with Repeat. They are reached there by index, 8 and 9, so a case put in before them shifts
    // those indexes.
    struct Case {
        const char* what;
        std::string rows;
        std::string columns;
        const char* bars;
    } cases[] = {
        {"50 and 100", "[" + Row("[50]") + "," + Row("[100]") + "]", "[{}]", "80 160"},
        {"0 draws nothing", "[" + Row("[0]") + "," + Row("[10]") + "]", "[{}]", "0 160"},
        {"0.001 beside 1000", "[" + Row("[0.001]") + "," + Row("[1000]") + "]", "[{}]", "1 160"},
        {"negative", "[" + Row("[-20]") + "," + Row("[40]") + "]", "[{}]", "80 160"},
        {"open rows neither shown nor counted", "[" + Row("[10]") + "," + Row("[1000]", "open") + "]", "[{}]", "160"},
        {"all zero: scale 1", "[" + Row("[0]") + "," + Row("[0.5]") + "]", "[{}]", "0 160"},
        {"integers and reals", "[" + Row("[2]") + "," + Row("[4.0]") + "]", "[{}]", "80 160"},
        {"a value beyond its column", "[" + Row("[1,500]") + "]", "[{}]", "160"},
        {"33rd column on: scale 1", "[" + Row("[" + Repeat("1,", 32) + "2]") + "]", "[" + Repeat("{},", 32) + "{}]",
         nullptr},
        {"huge values held to INT_MAX", "[" + Row("[" + Repeat("1,", 32) + "1e300]") + "]", "[" + Repeat("{},", 32) + "{}]",
         nullptr},
    };
    for (const Case& c : cases) {
        std::string html = Render(Rows(c.rows, c.columns));
        if (c.bars) {
            EXPECT_EQ(Bars(html), c.bars) << c.what;
        }
    }
    // The first 32 columns hold a 1 that is its own maximum, so each draws 160. The 33rd has no
    // scale of its own and is measured against 1, so 2 gives 2 x 160 = 320.
    EXPECT_EQ(Bars(Render(Rows(cases[8].rows, cases[8].columns))), Repeat("160 ", 32) + "320");
    // 1e300 x 160 does not fit an int, and converting such a double is undefined in C++, so the
    // width has to be limited before the conversion.
    EXPECT_EQ(Bars(Render(Rows(cases[9].rows, cases[9].columns))), Repeat("160 ", 32) + "2147483647");
    const std::string negative = Render(Rows("[" + Row("[-20]") + "," + Row("[40]") + "]"));
    // The sign shows in the colour only; the width comes from the magnitude, 20 of 40.
    EXPECT_NE(negative.find("background:#dc2626;height:9px;width:80px"), std::string::npos) << negative;
    EXPECT_NE(negative.find("background:#2563eb;height:9px;width:160px"), std::string::npos) << negative;
    // The palette by column index modulo 6.
    const std::string seven = Render(Rows("[" + Row("[1,1,1,1,1,1,1]") + "]", "[{},{},{},{},{},{},{}]"));
    std::string colours;
    // The search starts at the table body to pass over the header. The first colour found is the
    // row's own stripe, then come the seven bars, the last of which has index 6 and so takes the
    // first palette colour again.
    for (size_t at = seven.find("background:#", seven.find("<tbody>")); at != std::string::npos;
         at = seven.find("background:#", at + 1))
        colours += seven.substr(at + 11, 7) + " ";
    EXPECT_EQ(colours, "#ffffff #2563eb #0891b2 #16a34a #d97706 #7c3aed #db2777 #2563eb ");
}

TEST(NotificationReport, CellsLabelsStripesAndTimes) {
    // Cells that are not numbers show a dash; a null column keeps scale 1.
    std::string html = Render(Rows("[" + Row("[null,\"7\",true]") + "," + Row("[]") + "]", "[{},{},{}]"));
    EXPECT_EQ(Bars(html), "");
    size_t dashes = 0;
    for (size_t at = html.find("&mdash;"); at != std::string::npos; at = html.find("&mdash;", at + 1))
        dashes++;
    // Two rows of three columns make six. The row with an empty value array still gets a cell for
    // each column.
    EXPECT_EQ(dashes, 6u);

    // Labels and units escaped; an empty or missing unit adds nothing.
    html = Render(Rows("[]", "[{\"label\":\"Energy <kWh>\",\"unit\":\"\"},{\"label\":\"T\"},{\"unit\":\"&\"},7]"));
    EXPECT_NE(html.find(">Energy &lt;kWh&gt;</th>"), std::string::npos) << html;
    EXPECT_NE(html.find(">T</th>"), std::string::npos) << html;
    // A column without a label still shows its unit, with the space and brackets that would follow
    // the label.
    EXPECT_NE(html.find("> (&amp;)</th>"), std::string::npos) << html;
    // The fourth column is the plain number 7 and not an object, yet it takes its 180 px like the
    // others.
    EXPECT_NE(html.find("width:890px"), std::string::npos) << html; // 180 x 4 + 170

    // Stripes by position among all rows, open ones included.
    html = Render(Rows("[" + Row("[1]") + "," + Row("[1]", "open") + "," + Row("[1]") + "," + Row("[1]") + "]"));
    // The rows shown have positions 0, 2 and 3. Even positions are white and odd ones shaded, so
    // the hidden row at 1 leaves two white rows next to each other.
    std::string stripes;
    for (size_t at = html.find("<tr style=\"background:#", html.find("<tbody>")); at != std::string::npos;
         at = html.find("<tr style=\"background:#", at + 1))
        stripes += html.substr(at + 23, 6) + " ";
    EXPECT_EQ(stripes, "ffffff ffffff fafafa ");

    // No columns: 170 px and one cell per finished row.
    html = Render("{\"rows\":[" + Row("[5]") + "]}");
    EXPECT_NE(html.find("width:170px\"><thead>"), std::string::npos) << html;
    EXPECT_NE(html.find("<tbody><tr style=\"background:#ffffff\"><td style=\"border:1px solid #eeeeee;white-space:nowrap\">"
                        "2025-01-01 00:00:00</td></tr></tbody>"),
              std::string::npos)
        << html;
    // The snapshot has neither a name nor a generation time, so the heading falls back to "Report"
    // and the time stays empty.
    EXPECT_NE(html.find("font-size:18px\">Report</h2>"), std::string::npos) << html;
    EXPECT_NE(html.find("Genererad: </div>"), std::string::npos) << html;

    // An integer generation time is UTC whatever the zone; texts from the snapshot are escaped.
    TestTimeZone tz{"NZST-12NZDT,M9.5.0,M4.1.0/3"};
    // This zone is 13 hours ahead of UTC in February, so a local time would read 13:00 where 00:00
    // is expected. It stays set for the rest of the test.
    html = Render("{\"name\":\"<b>\",\"generated\":" + std::to_string(TestTime_UtcMS("2025-02-01T00:00:00Z")) +
                  ",\"rows\":[" + Row("[]", "closed", "<i>") + "]}");
    EXPECT_NE(html.find("Genererad: 2025-02-01 00:00</div>"), std::string::npos) << html;
    EXPECT_NE(html.find(">&lt;b&gt;</h2>"), std::string::npos) << html;
    EXPECT_NE(html.find(">&lt;i&gt;</td>"), std::string::npos) << html;
    html = Render("{\"generated\":\"<script>\"}");
    EXPECT_NE(html.find("Genererad: &lt;script&gt;</div>"), std::string::npos) << html;

    char text[48];
    // Numbers are cut to six significant digits, which leaves two decimals of 1234.5678, and very
    // small ones take the exponent form.
    NotificationReport_FormatNum(text, sizeof text, 1234.5678);
    EXPECT_STREQ(text, "1234.57");
    NotificationReport_FormatNum(text, sizeof text, 1e-07);
    EXPECT_STREQ(text, "1e-07");
    // The year has nine digits here, so the text is longer than a usual time and needs the roomier
    // buffer.
    NotificationReport_FormatTime(UINT64_MAX, text, sizeof text); // any epoch ms has a UTC text
    EXPECT_STREQ(text, "584556019-04-03 14:25");
    // A long time text is cut on a whole UTF-8 sequence.
    json_t* value = jansson_string(("2025-02-01 x" + Repeat("\xc3\xa5", 11)).c_str());
    char time[NOTIFICATIONREPORT_TIME_SIZE];
    NotificationReport_TimeToStr(value, time, sizeof time);
    EXPECT_EQ(strlen(time), 30u); // 12 + 9 whole letters of 2 bytes, not a cut at 31
    jansson_decref(value);
}

TEST(NotificationReport, AnySnapshotRendersAndMissingArgumentsAreRefused) {
    // Each text puts a wrong type or nothing where a member is expected, or values near the limit
    // of a double. Only acceptance is checked, not what is drawn.
    for (const char* text : {"{}", "{\"columns\":5,\"rows\":{}}", "{\"rows\":[1,null,{\"state\":7,\"values\":5}]}",
                             "{\"columns\":[null],\"rows\":[{\"values\":[1e308,-1e308]}]}", "{\"name\":5,\"generated\":[1]}"})
        EXPECT_NE(Render(text), "(failed)") << text;
    wString text;
    ASSERT_EQ(wString_Initialize(&text, 16), 0);
    // Each argument is missing once while the other is valid, so each check is tested by itself.
    EXPECT_EQ(NotificationReport_RenderHtmlTable(nullptr, &text), -1);
    json_t* empty = jansson_object();
    EXPECT_EQ(NotificationReport_RenderHtmlTable(empty, nullptr), -1);
    jansson_decref(empty);
    wString_Dispose(&text);
    // The result is the longest length within the given one that does not end inside a UTF-8
    // sequence. A lone lead byte is dropped (3 gives 2), a complete three-byte sign stays (5), and
    // one without its last byte goes entirely (4 gives 2).
    EXPECT_EQ(NotificationReport_CutLength("ab\xc3", 3), 2u);
    EXPECT_EQ(NotificationReport_CutLength("ab\xe2\x82\xac", 5), 5u);
    EXPECT_EQ(NotificationReport_CutLength("ab\xe2\x82", 4), 2u);
    // Continuation bytes alone have no lead byte to go back to, so the length is kept and not cut
    // to 0.
    EXPECT_EQ(NotificationReport_CutLength("\x80\x80", 2), 2u);
}

} // namespace
