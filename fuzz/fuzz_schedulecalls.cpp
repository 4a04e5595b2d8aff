// Fuzz harness: the cloud's calls on "STRING(wSchedulesV2)" (week and
// advanced schedules) from a decrypted, authenticated sender. The input is the
// method name up to the first line break, then the call's parameters as JSON.
// Each input starts from the same manager (without its cloud session) with
// one schedule holding a week item and a once item, loaded from its file in a
// scratch folder; after the call the manager's task makes a pass, so what
// changed is saved, and the folder is emptied again.
//
// Checked: a reply is a JSON value that serialises; every schedule file left
// reads back through a fresh manager's "read".
#include "FuzzCalls.h"
#include "FuzzLogics.h"
#include "FuzzScratch.h"

#include "Libs/Folder.h"
#include "Libs/jansson.h"
#include "core/NLog.h"
#include "core/StateMachineWorker.h"
#include "core/portability.h"
#include "logics/wScheduleV2.h"
#include "logics/wSchedulesV2.h"
#include "logics/wSchedulesV2Cloud.h"

#include <string>
#include <vector>

namespace {

// One call of the cloud's as text ("method\nparams"): its code.
int Call(const std::string& text) {
    int code = 0;
    if (!fuzzcalls::Call(wSchedulesV2_JSON_Received, g_wSchedulesV2, (const uint8_t*)text.data(), text.size(), &code))
        abort();
    return code;
}

// The schedule every input starts with, written through the cloud's own
// "create" and "write" calls.
void Seed() {
    for (const char* call :
         {"create\n{\"uuid\":\"6f1d8e2a-1111-4d5e-8f60-718293a4b5c6\",\"name\":\"Plant\",\"outputs\":[\"o1\",\"o2\"]}",
          "write\n{\"uuid\":\"6f1d8e2a-1111-4d5e-8f60-718293a4b5c6\",\"version\":2,\"name\":\"Plant\","
          "\"value\":{\"unit\":\"kW\",\"max\":3},\"items\":[{\"uuid\":\"AAAAAAAA-0000-4000-8000-000000000001\","
          "\"title\":\"A\",\"startDate\":\"2024-01-01\",\"repeat\":{\"type\":\"week\",\"days\":[\"all\"],"
          "\"time\":[{\"start\":\"08:00:00\",\"end\":\"10:00:00\"}]}},{\"uuid\":\"BBBBBBBB-0000-4000-8000-000000000002\","
          "\"title\":\"B\",\"startDate\":\"2024-01-01\",\"endDate\":\"2024-01-02\",\"repeat\":{\"type\":\"once\","
          "\"time\":{\"start\":\"12:00:00\",\"end\":\"13:00:00\"}}}]}"}) {
        if (Call(call) != 0) abort();
    }
}

// The uuids a fresh manager lists from what is on disk.
std::vector<std::string> Listed() {
    ComMessage m;
    if (!fuzzcalls::Message(&m, "list")) abort();
    json_t* list = nullptr;
    if (wSchedulesV2_JSON_Received(g_wSchedulesV2, &m, nullptr, &list, nullptr) != 0 || !jansson_is_array(list))
        abort();
    std::vector<std::string> ids;
    for (size_t i = 0; i < jansson_array_size(list); i++) {
        const char* uuid = jansson_string_value(jansson_object_get(jansson_array_get(list, i), "uuid"));
        if (!uuid) abort();
        ids.push_back(uuid);
    }
    fuzzcalls::CheckReply(list);
    ComMessage_Dispose(&m);
    return ids;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzzscratch::Enter(argc, argv, "schedulecalls");
    NLog_SetGlobalLevel(NLOG_FTL);
    if (StateMachineWorker_Initialize() != 0 || Folder_Create(wScheduleV2_FOLDER) < 0) abort();
    g_FuzzLogics_Clock = {100000, 1704103200000}; // 2024-01-01 10:00 UTC
    g_Portability_Platform.clock_gettime = FuzzLogics_Gettime;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 8192 || !memchr(data, '\n', size)) return 0; // a call without parameters reads nothing new
    FuzzLogics_ScheduleManager();
    Seed();
    int code = 0;
    (void)fuzzcalls::Call(wSchedulesV2_JSON_Received, g_wSchedulesV2, data, size, &code);
    wSchedulesV2_Work(g_wSchedulesV2, g_FuzzLogics_Clock.mono += 1000);

    // What is on disk reads back: every schedule a fresh manager lists can be read.
    wSchedulesV2_DisposeGlobal();
    FuzzLogics_ScheduleManager();
    for (const std::string& uuid : Listed())
        if (Call("read\n{\"uuid\":\"" + uuid + "\"}") != 0) abort();
    wSchedulesV2_DisposeGlobal();
    fuzzscratch::EmptyFolder(wScheduleV2_FOLDER);
    uint64_t now = g_FuzzLogics_Clock.mono;
    for (int step = 0; step < 64 && g_StateMachineWorker.tasks.count != 0; step++)
        StateMachineWorker_Work(&now);
    return 0;
}
