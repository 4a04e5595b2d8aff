// Fuzz harness: a notification definition file as found in "notifications",
// and the token replacement of its templates. The input's first byte picks
// the part: even, the rest is the file's bytes, loaded and taken through its
// views and names, the first send times, a save and a reload, and a send (no
// authentication client here, so it composes title and body from the newest
// snapshot of the report it names and stops at the hand-over); odd, the rest
// is split at NUL bytes into source, token and value, replaced into
// destinations of several sizes.
#include "FuzzScratch.h"

#include "Libs/Folder.h"
#include "Libs/File.h"
#include "Libs/jansson.h"
#include "core/OrmuCore.h"
#include "core/portability.h"
#include "points/NotificationDefinition.h"
#include "points/NotificationReport.h"
#include "points/ReportDefinition.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int NoSync(int) {
    return 0;
}

// Whole UTF-8 sequences only (for texts that were valid to begin with).
bool ValidUtf8(const char* text) {
    for (const unsigned char* p = (const unsigned char*)text; *p;) {
        int n = *p < 0x80 ? 1 : (*p & 0xE0) == 0xC0 ? 2 : (*p & 0xF0) == 0xE0 ? 3 : (*p & 0xF8) == 0xF0 ? 4 : 0;
        if (n == 0) return false;
        for (int i = 1; i < n; i++)
            if ((p[i] & 0xC0) != 0x80) return false;
        p += n;
    }
    return true;
}

void Tokens(const std::string& rest) {
    std::string parts[3];
    size_t at = 0;
    for (int i = 0; i < 3; i++) {
        size_t end = rest.find('\0', at);
        parts[i] = rest.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (end == std::string::npos) break;
        at = end + 1;
    }
    const bool valid = ValidUtf8(parts[0].c_str()) && ValidUtf8(parts[1].c_str()) && ValidUtf8(parts[2].c_str());
    for (size_t size : {(size_t)1, (size_t)2, (size_t)7, (size_t)64, (size_t)1024}) {
        std::string out(size, 'x');
        NotificationDefinition_ReplaceToken(parts[0].c_str(), parts[1].c_str(), parts[2].c_str(), out.data(), size);
        size_t length = strnlen(out.data(), size);
        if (length >= size) abort(); // always terminated within the destination
        if (valid && !ValidUtf8(out.c_str())) abort();
        // An empty token, or one that is not there, copies the source (cut).
        if ((parts[1].empty() || parts[0].find(parts[1]) == std::string::npos) &&
            parts[0].compare(0, length, out.c_str(), length) != 0)
            abort();
    }
}

void Definition(const uint8_t* data, size_t size) {
    json_t* json = jansson_loadb(reinterpret_cast<const char*>(data), size, 0, nullptr);
    if (!json) return;
    NotificationDefinition* d = nullptr;
    if (NotificationDefinition_InitializePtr(json, &d) != 0) {
        jansson_decref(json);
        return;
    }
    jansson_decref(NotificationDefinition_ToSummaryJSON(d));
    jansson_decref(NotificationDefinition_ToDetailsJSON(d));
    char name[NOTIFICATIONDEFINITION_POINT_NAME_SIZE];
    NotificationDefinition_TriggerPointName(d, name, sizeof name);
    NotificationDefinition_LastSentPointName(d, name, sizeof name);
    NotificationDefinition_LastStatusPointName(d, name, sizeof name);
    for (uint64_t now : {0ULL, 1709633220000ULL, 253402300799000ULL}) {
        uint64_t next = NotificationDefinition_ComputeNextTrigger(d, now);
        if (next <= now && next != UINT64_MAX) abort(); // always after now
    }
    if (NotificationDefinition_Save(d) == 0) {
        char path[128];
        NotificationDefinition_DefinitionPath(d, path, sizeof path);
        json_t* back = jansson_load_file(path, 0, nullptr);
        NotificationDefinition* again = nullptr;
        if (!back || NotificationDefinition_InitializePtr(back, &again) != 0) abort();
        if (again->recipientCount != d->recipientCount || again->scheduleOffsetMs != d->scheduleOffsetMs) abort();
        NotificationDefinition_DisposePtr(&again);
        File_Remove(path);
    }
    if (NotificationDefinition_Send(d) != NotificationDefinition_NO_CLIENT || d->lastStatus != -1) abort();
    NotificationDefinition_Work(d, 0);
    NotificationDefinition_Work(d, 0);
    NotificationDefinition_DisposePtr(&d);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzzscratch::Enter(argc, argv, "notification_definition");
    g_File_Platform.fsync = NoSync;
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
    g_OrmuCore.timezoneSet = 1;
    g_SystemTimeMS_IsSet = 1;
    Folder_Create(NOTIFICATIONDEFINITION_FOLDER);
    // The newest snapshot of one report, for definitions that name it.
    Folder_CreateRecursive("reports/output/c0ffee00-0000-4000-8000-0000000000aa");
    const char snapshot[] = "{\"name\":\"Energy {report}\",\"generated\":\"2025-02-01 00:00:05\",\"columns\":[{\"label\":"
                            "\"E\"}],\"rows\":[{\"period\":{\"start\":\"2025-01-01 00:00:00\"},\"state\":\"closed\","
                            "\"values\":[3.5]}]}";
    File_WriteAtomic("reports/output/c0ffee00-0000-4000-8000-0000000000aa/2025-02-01_00-00-00.json", snapshot,
                     sizeof snapshot - 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    if (data[0] & 1)
        Tokens(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    else
        Definition(data + 1, size - 1);
    return 0;
}
