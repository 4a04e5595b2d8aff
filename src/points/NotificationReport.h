// NotificationReport: a report snapshot (the JSON object ReportDefinition
// writes) as an HTML fragment for a notification's body: a heading with the
// report name and generation time, then a table with one line per finished
// period (open periods are left out) and one column per report column; each
// cell shows its number and a bar scaled to the largest magnitude among the
// finished cells of its column (160 px; the 33rd column on uses the scale 1).
// All styling is inline. Every text taken from the snapshot is HTML-escaped.
//
// Any member may be missing or of another type: the rendering falls back and
// never fails on content. Pure functions; appends to the caller's wString;
// logs nothing.
#pragma once
#include <cstddef>
#include <cstdint>

struct wString;
typedef struct json_t json_t;

constexpr int NOTIFICATIONREPORT_SCALED_COLUMNS = 32; // columns with a scale of their own
constexpr int NOTIFICATIONREPORT_BAR_PX = 160;        // bar of the largest magnitude
constexpr int NOTIFICATIONREPORT_PERIOD_PX = 170;     // width of the period column
constexpr int NOTIFICATIONREPORT_COLUMN_PX = 180;     // width of every other column
constexpr int NOTIFICATIONREPORT_TIME_SIZE = 32;      // buffer of a time text
constexpr int NOTIFICATIONREPORT_NUMBER_SIZE = 48;    // buffer of a number text

// Appends the fragment: 0; -1 a missing snapshot or text (or no memory).
int NotificationReport_RenderHtmlTable(const json_t* snapshot, wString* text);
// Appends the source with " & ' < > escaped; every other byte unchanged.
void NotificationReport_AppendEscaped(wString* text, const char* source);
// A string value copied (cut to the buffer, never inside a UTF-8 sequence),
// an integer formatted by NotificationReport_FormatTime, else "".
void NotificationReport_TimeToStr(const json_t* value, char* buffer, size_t size);
// UTC "YYYY-MM-DD HH:MM" of the whole seconds, or the epoch ms in decimal
// when it cannot be formatted.
void NotificationReport_FormatTime(uint64_t epochMS, char* buffer, size_t size);
void NotificationReport_FormatNum(char* buffer, size_t size, double value); // "%g"
const json_t* NotificationReport_RowStart(const json_t* row);  // row.period.start, or null
bool NotificationReport_RowIsOpen(const json_t* row);           // row.state is the string "open"
const json_t* NotificationReport_CellValue(const json_t* row, size_t index); // row.values[index], or null

// The length of the longest prefix of text[0..n) that ends on a whole UTF-8
// sequence (an incomplete sequence at the cut is left out): where a text cut
// to a buffer may end.
size_t NotificationReport_CutLength(const char* text, size_t n);
