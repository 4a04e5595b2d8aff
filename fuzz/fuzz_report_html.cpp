// Fuzz harness: the HTML table of a report snapshot. A notification draws the
// newest snapshot file of its report, which may hold anything; any JSON
// renders. The input is the file's bytes; checked: an object always renders,
// the fragment is whole (its opening and closing tags), holds one table row
// per finished period besides the heading row, no text from the snapshot
// brings a tag of its own, and every bar width is a number from 0 up.
#include "Libs/jansson.h"
#include "Libs/wString.h"
#include "points/NotificationReport.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

size_t Count(const std::string& text, const char* needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        n++;
    return n;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    json_t* json = jansson_loadb(reinterpret_cast<const char*>(data), size, JSON_DECODE_ANY, nullptr);
    if (!json) return 0;
    wString html;
    if (wString_Initialize(&html, 128) != 0) abort();
    int rc = NotificationReport_RenderHtmlTable(json, &html);
    if (!jansson_is_object(json)) {
        jansson_decref(json);
        wString_Dispose(&html);
        return 0;
    }
    if (rc != 0) abort();
    const std::string text(html.buffer, html.length);
    if (text.rfind("<div style=\"font-family:Arial", 0) != 0) abort();
    if (text.size() < 22 || text.compare(text.size() - 22, 22, "</tbody></table></div>") != 0) abort();
    size_t finished = 0;
    const json_t* rows = jansson_object_get(json, "rows");
    for (size_t i = 0; i < jansson_array_size(rows); i++)
        finished += NotificationReport_RowIsOpen(jansson_array_get(rows, i)) ? 0 : 1;
    if (Count(text, "<tr") != finished + 1) abort();
    // Only the fragment's own tags: every '<' opens one of them.
    for (size_t at = text.find('<'); at != std::string::npos; at = text.find('<', at + 1)) {
        static const char* const kTags[] = {"<div", "</div", "<h2", "</h2", "<table", "</table", "<thead", "</thead",
                                            "<tbody", "</tbody", "<tr", "</tr", "<th", "</th", "<td", "</td",
                                            "<span", "</span"};
        bool known = false;
        for (const char* tag : kTags)
            known |= text.compare(at, strlen(tag), tag) == 0;
        if (!known) abort();
    }
    // A bar: its colour, then a width of digits (no text from the snapshot holds a '<').
    const std::string bar = "<span style=\"display:block;background:#";
    for (size_t at = text.find(bar); at != std::string::npos; at = text.find(bar, at + 1)) {
        const char* p = text.c_str() + at + bar.size() + 6;
        if (strncmp(p, ";height:9px;width:", 18) != 0 || p[18] < '0' || p[18] > '9') abort();
    }
    wString_Dispose(&html);
    jansson_decref(json);
    return 0;
}
