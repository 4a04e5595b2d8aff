// Fuzz harness: a schedule file read the way an open reads it, a slice per
// step. The input is the file's bytes, written to "Schedules/<uuid>.json";
// the schedule is begun and continued step by step until it is loaded or
// refused. The same bytes are also parsed whole and read into a record of
// their own, the way the file was read in one call.
//
// Checked: the load ends within a bound of steps; it loads exactly when the
// whole read takes the file (or the file is empty, which starts a new
// schedule); a loaded schedule holds the items the whole read made, with the
// same file text; a refused file is left byte for byte as it was. The texts
// are not compared when the input holds a number of 19 digits or more: the
// JSON reader turns such a number into a real whose value depends on the
// numbers read before it in the same text, which differ between the two.
#include "FuzzScratch.h"

#include "Libs/LinkedList.h"
#include "Libs/WriteBack.h"
#include "core/WAllocator.h"
#include "logics/wScheduleV2.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <new>
#include <string>

namespace {

constexpr char UUID[] = "0f8fad5b-d9cb-469f-a165-70867728950e";
const std::string PATH = std::string(wScheduleV2_FOLDER) + "/" + UUID + ".json";

wScheduleV2* NewRecord() {
    wScheduleV2* s = (wScheduleV2*)WAllocator_Calloc(sizeof(wScheduleV2));
    if (!s) abort();
    new (s) wScheduleV2{};
    LinkedList_Initialize(&s->items);
    if (wString_Initialize(&s->name, 32) != 0 || wString_Initialize(&s->unit, 8) != 0) abort();
    uuid_Parse(&s->uuid, UUID);
    return s;
}

std::string ReadAll(const std::string& path) {
    std::string text;
    if (FILE* f = fopen(path.c_str(), "rb")) {
        char buffer[65536];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
        fclose(f);
    }
    return text;
}

bool HasLongNumber(const std::string& t) {
    size_t run = 0;
    for (char c : t) {
        run = isdigit((unsigned char)c) ? run + 1 : 0;
        if (run >= 19) return true;
    }
    return false;
}

bool IsUuidAt(const std::string& t, size_t at) {
    if (at + 36 > t.size()) return false;
    for (size_t i = 0; i < 36; i++) {
        char c = t[at + i];
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != '-' : !isxdigit((unsigned char)c)) return false;
    }
    return true;
}

// The items' part of the file text: what both reads must agree on. An item
// without a usable uuid of its own is given a random one by each read, so
// uuids the input does not hold are blanked.
std::string ItemsText(const wScheduleV2* s, const std::string& input) {
    wString text;
    if (wString_Initialize(&text, 1024) != 0) abort();
    if (wScheduleV2_GetData(s, true, &text) != 0) abort();
    std::string whole(text.buffer, text.length);
    wString_Dispose(&text);
    size_t at = whole.find("\"items\"");
    std::string items = at == std::string::npos ? std::string() : whole.substr(at);
    for (size_t i = 0; i < items.size(); i++)
        if (IsUuidAt(items, i) && input.find(items.substr(i, 36)) == std::string::npos) {
            items.replace(i, 36, "*");
        }
    return items;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    setenv("TZ", "CET-1CEST-2,M3.5.0/02:00:00,M10.5.0/03:00:00", 1);
    tzset();
    fuzzscratch::Enter(argc, argv, "schedule_load");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 256 * 1024) return 0;
    fuzzscratch::RemoveTree(wScheduleV2_FOLDER);
    if (mkdir(wScheduleV2_FOLDER, 0700) != 0) abort();
    FILE* f = fopen(PATH.c_str(), "wb");
    if (!f || (size && fwrite(data, 1, size, f) != size) || fclose(f) != 0) abort();
    const std::string before((const char*)data, size);

    // The whole read, for reference.
    char error[128];
    wScheduleV2* whole = nullptr;
    if (_json_value* json = wScheduleV2_ParseJSON((const char*)data, size, error)) {
        whole = NewRecord();
        int rc = wScheduleV2_Read(whole, json, true);
        wScheduleV2_FreeJSON(json);
        if (rc < 0) {
            wScheduleV2_Dispose(whole);
            whole = nullptr;
        }
    }

    wScheduleV2* s = nullptr;
    if (wScheduleV2_Begin(nullptr, UUID, "Fuzz", nullptr, &s) != 0 || !s) abort();
    // Each step parses at least a slice of text, so a bound in steps follows
    // from the size; the file read, the scan for "items" and the members
    // around it take a few steps more.
    const size_t bound = 16 + 4 * (size / 1024);
    int rc = 1;
    size_t steps = 0;
    while (rc == 1) {
        if (++steps > bound) abort();
        rc = wScheduleV2_Continue(s);
    }
    if (rc != 0 && rc != -2) abort();
    const bool loaded = rc == 0;
    if (loaded != (whole != nullptr || size == 0)) abort();
    if (loaded && whole && !HasLongNumber(before)) {
        if (s->items.count != whole->items.count) abort();
        std::string lower = before;
        for (char& c : lower) c = (char)tolower((unsigned char)c);
        if (ItemsText(s, lower) != ItemsText(whole, lower)) abort();
    }
    if (!loaded) {
        WriteBack_Drain();
        if (ReadAll(PATH) != before) abort(); // a refused file is never touched
    }
    wScheduleV2_Dispose(s);
    wScheduleV2_Dispose(whole);
    return 0;
}
