// Fuzz harness: the cloud's calls on the sub-sessions of the metrics, report
// and notification services. The input's first byte picks the service ('m'
// metrics, 'r' reports, 'n' notifications; any other byte by its value with
// bit 0x20 set, modulo 3) and the sender: a lower-case letter (bit 0x20 set)
// is decrypted and authenticated, an upper-case one only decrypted. The rest
// is one call or several separated by NUL bytes, each the method name up to
// the first line break, then the call's parameters as JSON (any JSON value).
//
// Each input starts from the same engine in a fresh folder with a virtual
// manager: definitions loaded from files of their own id, of another name,
// a second file of a loaded id (left alone) and a refused one; two source
// series with data stand ready. After each call the engine makes a pass with
// both clocks on by a minute.
//
// Checked: the code is one the handler documents (0, -1, -2, -3), -1 without
// a reply and the others with one, that serialises; an unauthenticated
// sender's change is refused; a created definition is listed under its new
// id with its file, a deleted one is gone; no two definitions share an id;
// every file left in the folder loads or is refused by the loader cleanly,
// and a fresh engine loads exactly the ids the old one held; nothing holds
// a series afterwards but the two sources' writers.
#include "FuzzCalls.h"
#include "FuzzScratch.h"
#include "FuzzSeries.h"

#include "Libs/File.h"
#include "Libs/Folder.h"
#include "Libs/jansson.h"
#include "core/ComMessage.h"
#include "core/NLog.h"
#include "core/OrmuCore.h"
#include "core/Scheduler.h"
#include "core/StateMachineWorker.h"
#include "core/portability.h"
#include "points/DefinitionEngine.h"
#include "points/MetricsEngine.h"
#include "points/MetricsService.h"
#include "points/NotificationEngine.h"
#include "points/NotificationService.h"
#include "points/ReportEngine.h"
#include "points/ReportService.h"
#include "points/TimeSeries.h"
#include "points/TimeSeriesRegistry.h"
#include "points/VirtualManager.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr int CALLS_MAX = 8;

// Both clocks start over with every input.
struct Clock {
    uint64_t mono = 5000000;
    uint64_t wall = 1739185200000ULL; // 2025-02-10 11:00 UTC
};
Clock g_clock;

int Gettime(clockid_t id, timespec* ts) {
    uint64_t ms = id == CLOCK_REALTIME ? g_clock.wall : g_clock.mono;
    ts->tv_sec = (time_t)(ms / 1000);
    ts->tv_nsec = (long)(ms % 1000) * 1000000L;
    return 0;
}

int NoSync(int) {
    return 0;
}

// One service: its kind, its sub-session's handler and the files it starts from.
struct Engine {
    const DefinitionEngine_Kind* kind;
    int (*received)(void*, ComMessage*, json_t*, json_t**, void*);
    std::vector<std::pair<const char*, const char*>> files; // name in the folder, text
};

// Ordered so that 'r', 'm' and 'n' (114, 109, 110) pick their own.
const Engine kEngines[] = {
    {&g_ReportEngine_Kind,
     ReportService_Received,
     {{"c0ffee00-0000-4000-8000-0000000000aa.json",
       R"J({"id":"c0ffee00-0000-4000-8000-0000000000aa","name":"Energy","periods":3,"sources":[{"id":"a","ts":"0a1b2c3d-4e5f-4061-8283-a4b5c6d7e8f9"}],"columns":[{"id":"e","label":"Energy","unit":"kWh","expression":"sum(a)"}]})J"},
      {"hand-made.json",
       R"J({"id":"c0ffee00-0000-4000-8000-0000000000bb","name":"Water","interval":"daily","sources":[{"id":"a","ts":"0a1b2c3d-4e5f-4061-8283-a4b5c6d7e8f9"},{"id":"b","ts":"11111111-2222-4333-8444-555555555555"}],"columns":[{"id":"w","label":"W","expression":"max(a) + sum(b)"}]})J"},
      {"zz-copy.json",
       R"J({"id":"C0FFEE00-0000-4000-8000-0000000000AA","name":"Copy","sources":[{"id":"a","ts":"0a1b2c3d-4e5f-4061-8283-a4b5c6d7e8f9"}],"columns":[{"id":"e","label":"E","expression":"sum(a)"}]})J"},
      {"refused.json", R"J({"id":"c0ffee00-0000-4000-8000-0000000000cc","interval":500,"columns":[]})J"}}},
    {&g_MetricsEngine_Kind,
     MetricsService_Received,
     {{"a1b2c3d4-0000-4000-8000-000000000001.json",
       R"J({"id":"a1b2c3d4-0000-4000-8000-000000000001","name":"Energy","interval":900000,"startTime":"2025-02-10","sources":[{"id":"a","source":"0a1b2c3d-4e5f-4061-8283-a4b5c6d7e8f9"}],"expression":"sum(a)","output":{"unit":"kWh"}})J"},
      {"other-name.json",
       R"J({"id":"bbbbbbbb-0000-4000-8000-0000000000cc","name":"Water","sources":[{"id":"a","source":"0a1b2c3d-4e5f-4061-8283-a4b5c6d7e8f9"},{"id":"b","source":"11111111-2222-4333-8444-555555555555"}],"expression":"max(a) - avg(b)"})J"},
      {"zz-copy.json",
       R"J({"id":"a1b2c3d4-0000-4000-8000-000000000001","name":"Copy","sources":[{"id":"a","source":"0a1b2c3d-4e5f-4061-8283-a4b5c6d7e8f9"}],"expression":"1"})J"},
      {"refused.json", R"J({"id":"x"})J"}}},
    {&g_NotificationEngine_Kind,
     NotificationService_Received,
     {{"dddddddd-0000-4000-8000-0000000000aa.json",
       R"J({"id":"dddddddd-0000-4000-8000-0000000000aa","name":"Daily","interval":"daily","title":"Energy {report}","report":"c0ffee00-0000-4000-8000-0000000000aa","recipients":["11111111-aaaa-4bbb-8ccc-000000000001"]})J"},
      {"hand-made.json",
       R"J({"id":"dddddddd-0000-4000-8000-0000000000bb","name":"Other","enabled":0,"recipients":[]})J"},
      {"zz-copy.json", R"J({"id":"dddddddd-0000-4000-8000-0000000000aa","name":"Copy"})J"},
      {"refused.json", R"J({"id":"dddddddd-0000-4000-8000-0000000000cc","interval":"hourly"})J"}}},
};

void WriteFile(const std::string& path, const char* text) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) abort();
    fputs(text, f);
    fclose(f);
}

// The series files of earlier inputs' metrics go; the sources' stay.
void RemoveOutputs() {
    DIR* dir = opendir(TIMESERIES_FOLDER);
    if (!dir) return;
    std::vector<std::string> gone;
    while (dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        bool source = false;
        for (const char* s : fuzzseries::SOURCES)
            source = source || name.compare(0, strlen(s), s) == 0;
        if (!source) gone.push_back(std::string(TIMESERIES_FOLDER) + "/" + name);
    }
    closedir(dir);
    for (const std::string& path : gone)
        fuzzscratch::RemoveTree(path.c_str());
}

const DefinitionEngine_Steps& StepsOf(const DefinitionService& holder) {
    return holder.kind->steps;
}

std::set<std::string> Ids(const DefinitionService& holder) {
    std::set<std::string> ids;
    for (LinkedList_Node* n = holder.engine->definitions.head; n; n = n->next)
        if (!ids.insert(StepsOf(holder).id(n->item)).second) abort(); // two of one id
    return ids;
}

// Every "*.json" file of the folder loads through the kind's load step or is refused.
void CheckFolder(const DefinitionEngine_Kind* kind) {
    DIR* dir = opendir(kind->key);
    if (!dir) abort();
    std::vector<std::string> names;
    while (dirent* e = readdir(dir))
        names.push_back(e->d_name);
    closedir(dir);
    for (const std::string& name : names) {
        std::string path = std::string(kind->key) + "/" + name;
        struct stat st;
        if (name.size() < 5 || name.compare(name.size() - 5, 5, ".json") != 0 || stat(path.c_str(), &st) != 0 ||
            !S_ISREG(st.st_mode))
            continue;
        json_t* json = jansson_load_file(path.c_str(), 0, nullptr);
        if (!json) continue; // the loader logs and skips it
        void* definition = nullptr;
        if (kind->steps.load(json, &definition) == 0) kind->steps.dispose(&definition);
        else jansson_decref(json);
    }
}

const char* Text(json_t* object, const char* key) {
    return jansson_string_value(jansson_object_get(object, key));
}

bool IsOk(json_t* reply) {
    return jansson_is_true(jansson_object_get(reply, "ok"));
}

// One call: its code and reply checked against what the handler documents.
void Call(const Engine& engine, DefinitionService& holder, const uint8_t* data, size_t size, bool authenticated) {
    std::string method;
    json_t* params = nullptr;
    if (!fuzzcalls::Split(data, size, &method, &params)) return;
    ComMessage message;
    if (!fuzzcalls::Message(&message, method)) abort();
    message.cryptography.Authenticated = authenticated ? 1 : 0;
    const size_t before = (size_t)holder.engine->definitions.count;
    json_t* reply = nullptr;
    int code = engine.received(&holder, &message, params, &reply, nullptr);
    if (code < -3 || code > 0) abort();
    if ((code == -1) != (reply == nullptr)) abort();
    const char* name = (const char*)message.method.content;
    if (!name[0]) name = jansson_string_value(jansson_object_get(params, "method"));
    const bool change = name && (!strcmp(name, "create") || !strcmp(name, "update") || !strcmp(name, "delete"));
    if (change && !authenticated && (code != -1 || (size_t)holder.engine->definitions.count != before)) abort();
    if (code == 0 && name && IsOk(reply)) {
        if (!strcmp(name, "create")) {
            const char* id = Text(reply, "id");
            if (!id || !DefinitionEngine_FindByID(holder.engine, id)) abort();
            struct stat st;
            if (stat((std::string(holder.kind->key) + "/" + id + ".json").c_str(), &st) != 0) abort();
        } else if (!strcmp(name, "delete")) {
            if (DefinitionEngine_FindByID(holder.engine, Text(params, "id"))) abort();
        } else if (!strcmp(name, "update")) {
            if (!DefinitionEngine_FindByID(holder.engine, Text(params, "id"))) abort();
        }
    }
    fuzzcalls::CheckReply(reply);
    ComMessage_Dispose(&message);
    jansson_decref(params);
}

void Pass(DefinitionService& holder) {
    g_clock.mono += 60000;
    g_clock.wall += 60000;
    DefinitionService_Work(&holder, g_clock.mono);
    Ids(holder);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzzscratch::Enter(argc, argv, "definitioncalls");
    NLog_SetGlobalLevel(NLOG_FTL);
    g_File_Platform.fsync = NoSync;
    g_Portability_Platform.clock_gettime = Gettime;
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
    g_OrmuCore.timezoneSet = 1;
    g_SystemTimeMS_IsSet = 1;
    if (TimeSeriesRegistry_Initialize() != 0) abort();
    fuzzseries::MakeSources(g_clock.wall);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > 16 * 1024) return 0;
    const Engine& engine = kEngines[(data[0] | 0x20) % 3];
    const bool authenticated = (data[0] & 0x20) != 0;
    const DefinitionEngine_Kind* kind = engine.kind;
    g_clock = Clock{};

    fuzzscratch::RemoveTree(kind->key);
    RemoveOutputs();
    if (mkdir(kind->key, 0700) != 0) abort();
    for (const auto& [name, text] : engine.files)
        WriteFile(std::string(kind->key) + "/" + name, text);
    if (StateMachineWorker_Initialize() != 0 || Scheduler_Initialize() != 0 || VirtualManager_Initialize() != 0)
        abort();
    DefinitionService holder;
    holder.kind = kind;
    if (DefinitionService_Start(&holder) != 0 || !holder.engine) abort();
    Pass(holder);

    const uint8_t* at = data + 1;
    const uint8_t* end = data + size;
    for (int calls = 0; at < end && calls < CALLS_MAX; calls++) {
        const uint8_t* stop = (const uint8_t*)memchr(at, '\0', (size_t)(end - at));
        if (!stop) stop = end;
        Call(engine, holder, at, (size_t)(stop - at), authenticated);
        Pass(holder);
        at = stop + 1;
    }

    // What is on disk is what was held: a fresh engine loads the same ids.
    const std::set<std::string> held = Ids(holder);
    DefinitionService_Stop(&holder);
    CheckFolder(kind);
    if (DefinitionService_Start(&holder) != 0 || !holder.engine) abort();
    if (Ids(holder) != held) abort();
    DefinitionService_Stop(&holder);

    VirtualManager_Dispose();
    Scheduler_Dispose();
    StateMachineWorker_Dispose();
    // Every reader let go; the two writers stay.
    for (LinkedList_Node* node = g_TimeSeriesRegistry->entries.head; node; node = node->next)
        if (((TimeSeriesRegistry_Entry*)node->item)->readers != 0) abort();
    if (TimeSeriesRegistry_Count() != 2) abort();
    return 0;
}
