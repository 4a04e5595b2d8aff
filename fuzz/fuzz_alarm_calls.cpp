// Fuzz harness: the cloud's calls on "STRING(ALARMS)" from an authenticated
// sender. The input is the method name up to the first line break, then the
// call's parameters as JSON (any JSON value). Each input starts from the same
// service: a static alarm with a tree, a plain static alarm and a dynamic one,
// loaded from their files in a scratch folder; after the call the task makes
// a pass, so what changed is saved.
//
// Checked: the handler's result is 0 or -1; a reply is a JSON value that
// serialises; every file left in the folder reads back as an alarm; the list
// holds no two alarms of one id.
#include "FuzzCalls.h"
#include "FuzzScratch.h"

#include "Libs/jansson.h"
#include "core/ComMessage.h"
#include "core/StateMachineWorker.h"
#include "points/AlarmDefinition.h"
#include "points/Alarms.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

namespace {

void WriteFile(const char* path, const char* text) {
    FILE* f = fopen(path, "wb");
    if (!f) abort();
    fputs(text, f);
    fclose(f);
}

void Start() {
    if (StateMachineWorker_Initialize() != 0) abort();
    fuzzscratch::RemoveTree("alarms");
    if (mkdir("alarms", 0700) != 0) abort();
    WriteFile("alarms/pump.alarm",
              R"J({"title": "Pump", "delay": 0, "eval_interval": 0, "alarming": true, "state": true, "conditions":
                {"logic": "OR", "conditions": [{"point": "x.y", "operator": ">", "value": "UI8(1)"}]}})J");
    WriteFile("alarms/plain.alarm", R"({"id": "plain", "counter": 2})");
    if (Alarms_Initialize() != 0) abort();
    json_t* dynamic = jansson_pack("{s:s, s:b}", "id", "dyn", "dynamic", 1);
    if (Alarms_CreateDefinition(dynamic) != 0) abort();
    jansson_decref(dynamic);
}

void CheckFolder() {
    WriteBack_Drain(); // the saves the pass queued, on disk
    DIR* dir = opendir("alarms");
    if (!dir) abort();
    while (struct dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        json_t* json = jansson_load_file(("alarms/" + name).c_str(), 0, nullptr);
        AlarmDefinition* d = nullptr;
        if (!json || AlarmDefinition_Create(json, &d) != 0) abort();
        AlarmDefinition_Dispose(d);
        jansson_decref(json);
    }
    closedir(dir);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzzscratch::Enter(argc, argv, "alarm_calls");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 16 * 1024) return 0;
    std::string method;
    json_t* params = nullptr;
    if (!fuzzcalls::Split(data, size, &method, &params)) return 0;

    static uint64_t now = 1000;
    Start();
    ComMessage message;
    if (!fuzzcalls::Message(&message, method)) abort();
    json_t* reply = nullptr;
    int code = Alarms_JSONMessageReceived(g_Alarms, &message, params, &reply, nullptr);
    if (code != 0 && code != -1) abort();
    fuzzcalls::CheckReply(reply);
    ComMessage_Dispose(&message);
    jansson_decref(params);

    now += 10000;
    Alarms_Work(now);
    std::set<std::string> ids;
    for (LinkedList_Node* n = g_Alarms->definitions.head; n; n = n->next)
        if (!ids.insert(((AlarmDefinition*)n->item)->id).second) abort();
    Alarms_Dispose();
    StateMachineWorker_Dispose(); // frees the task
    CheckFolder();
    return 0;
}
