// NotificationReport: the HTML table of a report snapshot. Two passes over
// the rows (the column scales, then the markup), the target text reserved
// once from an estimate of the size and grown only when that falls short.
#include "points/NotificationReport.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "Libs/jansson.h"
#include "Libs/wString.h"

namespace {

constexpr const char* kPalette[] = {"#2563eb", "#0891b2", "#16a34a", "#d97706", "#7c3aed", "#db2777"};
constexpr char kNegative[] = "#dc2626";

// Literal appends without a length scan.
template <size_t N> int Put(wString* s, const char (&literal)[N]) {
    return wString_Append(s, literal, (uint32_t)(N - 1));
}

int PutInt(wString* s, long long value) {
    char digits[24];
    int n = snprintf(digits, sizeof digits, "%lld", value);
    return wString_Append(s, digits, (uint32_t)n);
}

bool IsNumber(const json_t* value) {
    return jansson_is_integer(value) || jansson_is_real(value);
}

double NumberOf(const json_t* value) {
    return jansson_is_integer(value) ? (double)jansson_integer_value(value) : jansson_real_value(value);
}

// Width of a bar: 160 px times the share of the scale, truncated; clamped to
// [0, INT_MAX] before the conversion; at least 1 px for a value that is not 0.
int BarWidth(double v, double scale) {
    double w = NOTIFICATIONREPORT_BAR_PX * (std::fabs(v) / scale);
    int px;
    if (!(w >= 0)) px = 0;
    else if (w >= (double)INT_MAX) px = INT_MAX;
    else px = (int)w;
    if (px < 1 && v != 0) px = 1;
    return px;
}

// Bytes of a fragment, estimated from its size so the text grows once.
uint64_t Estimate(size_t columns, size_t rows) {
    return 700 + 120 * (uint64_t)columns + (uint64_t)rows * (130 + 260 * (uint64_t)columns);
}

int AppendEscaped(wString* text, const char* source) {
    if (!text || !source) return 0;
    int failed = 0;
    const char* run = source;
    for (const char* p = source;; p++) {
        const char* entity = nullptr;
        uint32_t length = 0;
        switch (*p) {
        case '"': entity = "&quot;", length = 6; break;
        case '&': entity = "&amp;", length = 5; break;
        case '\'': entity = "&#39;", length = 5; break;
        case '<': entity = "&lt;", length = 4; break;
        case '>': entity = "&gt;", length = 4; break;
        case 0: break;
        default: continue;
        }
        if (p > run) failed |= wString_Append(text, run, (uint32_t)(p - run));
        if (!*p) return failed;
        failed |= wString_Append(text, entity, length);
        run = p + 1;
    }
}

} // namespace

size_t NotificationReport_CutLength(const char* text, size_t n) {
    if (!text || n == 0) return 0;
    // Back to the lead byte of the last sequence (at most 3 continuation bytes).
    size_t lead = n;
    int back = 0;
    while (lead > 0 && back < 3 && ((unsigned char)text[lead - 1] & 0xC0) == 0x80) {
        lead--;
        back++;
    }
    if (lead == 0) return n; // only continuation bytes: nothing to keep whole
    unsigned char c = (unsigned char)text[lead - 1];
    size_t need = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
    return n - (lead - 1) >= need ? n : lead - 1;
}

void NotificationReport_AppendEscaped(wString* text, const char* source) {
    AppendEscaped(text, source);
}

void NotificationReport_FormatTime(uint64_t epochMS, char* buffer, size_t size) {
    if (!buffer || size == 0) return;
    buffer[0] = 0;
    time_t seconds = (time_t)(epochMS / 1000u);
    struct tm tm;
    if (epochMS / 1000u <= (uint64_t)INT64_MAX && gmtime_r(&seconds, &tm) &&
        strftime(buffer, size, "%Y-%m-%d %H:%M", &tm) > 0)
        return;
    snprintf(buffer, size, "%llu", (unsigned long long)epochMS);
}

void NotificationReport_TimeToStr(const json_t* value, char* buffer, size_t size) {
    if (!buffer || size == 0) return;
    buffer[0] = 0;
    if (jansson_is_string(value)) {
        const char* text = jansson_string_value(value);
        size_t n = strnlen(text, size - 1);
        n = NotificationReport_CutLength(text, n);
        memcpy(buffer, text, n);
        buffer[n] = 0;
    } else if (jansson_is_integer(value)) {
        NotificationReport_FormatTime((uint64_t)jansson_integer_value(value), buffer, size);
    }
}

void NotificationReport_FormatNum(char* buffer, size_t size, double value) {
    if (buffer && size > 0) snprintf(buffer, size, "%g", value);
}

const json_t* NotificationReport_RowStart(const json_t* row) {
    return jansson_object_get(jansson_object_get(row, "period"), "start");
}

bool NotificationReport_RowIsOpen(const json_t* row) {
    const char* state = js_getString(row, "state");
    return state && strcmp(state, "open") == 0;
}

const json_t* NotificationReport_CellValue(const json_t* row, size_t index) {
    return jansson_array_get(jansson_object_get(row, "values"), index);
}

int NotificationReport_RenderHtmlTable(const json_t* snapshot, wString* text) {
    if (!snapshot || !text || !text->buffer) return -1;
    const json_t* columns = jansson_object_get(snapshot, "columns");
    const json_t* rows = jansson_object_get(snapshot, "rows");
    const size_t n = jansson_is_array(columns) ? jansson_array_size(columns) : 0;
    const size_t rowCount = jansson_is_array(rows) ? jansson_array_size(rows) : 0;

    // Pass 1: the scales of the first 32 columns over the finished rows.
    double scales[NOTIFICATIONREPORT_SCALED_COLUMNS];
    const size_t scaled = n < NOTIFICATIONREPORT_SCALED_COLUMNS ? n : NOTIFICATIONREPORT_SCALED_COLUMNS;
    for (size_t c = 0; c < NOTIFICATIONREPORT_SCALED_COLUMNS; c++)
        scales[c] = 0;
    size_t shown = 0;
    for (size_t i = 0; i < rowCount; i++) {
        const json_t* row = jansson_array_get(rows, i);
        if (NotificationReport_RowIsOpen(row)) continue;
        shown++;
        for (size_t c = 0; c < scaled; c++) {
            const json_t* cell = NotificationReport_CellValue(row, c);
            if (!IsNumber(cell)) continue;
            double magnitude = std::fabs(NumberOf(cell));
            if (magnitude > scales[c]) scales[c] = magnitude;
        }
    }
    for (size_t c = 0; c < scaled; c++)
        if (!(scales[c] > 0)) scales[c] = 1;

    uint64_t estimate = Estimate(n, shown);
    if (estimate < UINT32_MAX / 2) wString_ExtendBuffer(text, (uint32_t)estimate);
    const uint32_t before = text->length;

    const char* name = js_getString(snapshot, "name");
    char generated[NOTIFICATIONREPORT_TIME_SIZE];
    NotificationReport_TimeToStr(jansson_object_get(snapshot, "generated"), generated, sizeof generated);

    int failed = 0;
    failed |= Put(text, "<div style=\"font-family:Arial,Helvetica,sans-serif;color:#222222\">");
    failed |= Put(text, "<h2 style=\"margin:0 0 4px 0;font-size:18px\">");
    failed |= AppendEscaped(text, name ? name : "Report");
    failed |= Put(text, "</h2><div style=\"font-size:12px;color:#666666;margin-bottom:10px\">Genererad: ");
    failed |= AppendEscaped(text, generated);
    failed |= Put(text, "</div><table cellspacing=\"0\" cellpadding=\"6\" style=\"border-collapse:collapse;"
                        "font-size:13px;table-layout:fixed;width:");
    failed |= PutInt(text, (long long)NOTIFICATIONREPORT_COLUMN_PX * (long long)n + NOTIFICATIONREPORT_PERIOD_PX);
    failed |= Put(text, "px\"><thead><tr style=\"background:#f0f0f0\">"
                        "<th style=\"border:1px solid #dddddd;text-align:left;width:170px\">Period</th>");
    for (size_t c = 0; c < n; c++) {
        const json_t* column = jansson_array_get(columns, c);
        failed |= Put(text, "<th style=\"border:1px solid #dddddd;text-align:left;width:180px\">");
        const char* label = js_getString(column, "label");
        failed |= AppendEscaped(text, label ? label : "");
        const char* unit = js_getString(column, "unit");
        if (unit && unit[0]) {
            failed |= Put(text, " (");
            failed |= AppendEscaped(text, unit);
            failed |= Put(text, ")");
        }
        failed |= Put(text, "</th>");
    }
    failed |= Put(text, "</tr></thead><tbody>");

    // Pass 2: the finished rows; the stripe follows the position among all rows.
    char start[NOTIFICATIONREPORT_TIME_SIZE], number[NOTIFICATIONREPORT_NUMBER_SIZE];
    for (size_t i = 0; i < rowCount; i++) {
        const json_t* row = jansson_array_get(rows, i);
        if (NotificationReport_RowIsOpen(row)) continue;
        if (i % 2)
            failed |= Put(text, "<tr style=\"background:#fafafa\">");
        else
            failed |= Put(text, "<tr style=\"background:#ffffff\">");
        NotificationReport_TimeToStr(NotificationReport_RowStart(row), start, sizeof start);
        failed |= Put(text, "<td style=\"border:1px solid #eeeeee;white-space:nowrap\">");
        failed |= AppendEscaped(text, start);
        failed |= Put(text, "</td>");
        for (size_t c = 0; c < n; c++) {
            failed |= Put(text, "<td style=\"border:1px solid #eeeeee;white-space:nowrap\">");
            const json_t* cell = NotificationReport_CellValue(row, c);
            if (IsNumber(cell)) {
                double v = NumberOf(cell);
                double scale = c < NOTIFICATIONREPORT_SCALED_COLUMNS ? scales[c] : 1;
                NotificationReport_FormatNum(number, sizeof number, v);
                failed |= Put(text, "<span style=\"display:block;margin-bottom:3px\">");
                failed |= wString_Append(text, number, 0);
                failed |= Put(text, "</span><span style=\"display:block;background:");
                failed |= wString_Append(text, v < 0 ? kNegative : kPalette[c % 6], 7);
                failed |= Put(text, ";height:9px;width:");
                failed |= PutInt(text, BarWidth(v, scale));
                failed |= Put(text, "px;border-radius:2px\"></span>");
            } else {
                failed |= Put(text, "&mdash;");
            }
            failed |= Put(text, "</td>");
        }
        failed |= Put(text, "</tr>");
    }
    failed |= Put(text, "</tbody></table></div>");
    if (failed) {
        // Out of memory part way: nothing half-written stays behind.
        wString_TrimEnd(text, text->length - before);
        return -1;
    }
    return 0;
}
