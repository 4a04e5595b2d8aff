// Fuzz harness: the cloud's calls on "STRING(VirtualDevice)" from an
// authenticated sender. The input is the method name up to the first line
// break, then the call's parameters as JSON (any JSON value). Each input
// starts from the same manager in a fresh folder: the model "FUZZ" with every
// callback (create and destroy from FuzzVirtualModel.h) holding two devices,
// and the manager's own "process" model with none; after the call the manager
// makes a pass, so what changed is saved.
//
// Checked: the code lies in the methods' range (-8..1) and a reply
// serialises; every file left in "virtual" reads back as a JSON object; the
// listed devices have distinct UUIDs, each with its device file named by its
// canonical UUID and model key.
#include "FuzzCalls.h"
#include "FuzzScratch.h"
#include "FuzzVirtualModel.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "Libs/jansson.h"
#include "core/ComMessage.h"
#include "core/Scheduler.h"
#include "core/StateMachineWorker.h"
#include "points/VirtualDevice.h"
#include "points/VirtualManager.h"
#include "points/VirtualManagerCloud.h"
#include "points/VirtualPoint.h"
#include "wcom/wComTransport.h"

namespace {


json_t* Get(void*) {
    return jansson_pack("{s:i}", "version", 1);
}
int Reset(void*, const char* id) {
    return id && id[0] == '0' ? -1 : 0;
}
int Scan(void*, json_t* params, json_t* devices, uint8_t* done) {
    jansson_array_append_new(devices, jansson_pack("{s:s}", "found", "x"));
    if (jansson_is_true(jansson_object_get(params, "more"))) *done = 0;
    return 0;
}

void Start() {
    fuzzscratch::RemoveTree(VIRTUALMANAGER_FOLDER);
    if (StateMachineWorker_Initialize() != 0 || Scheduler_Initialize() != 0) abort();
    if (VirtualManager_Initialize() != 0) abort();
    VirtualDeviceModel* model = VirtualManager_RegisterModel(nullptr, "device", "FUZZ", "Fuzz");
    if (!model) abort();
    model->create = fuzzvirtual::Create;
    model->destroy = fuzzvirtual::Destroy;
    model->get = Get;
    model->reset = Reset;
    model->scan = Scan;
    const char* records[] = {
        R"J({"id": "0a0a0a0a-1111-4222-8333-444455556666", "name": "A", "data": {"points": [
            {"name": "out", "direction": 1, "type": 7}, {"name": "in", "type": 11},
            {"name": "pulse", "type": 9, "pulse": "BOOL(True)", "default": "BOOL(False)"}]},
            "connections": ["in>0b0b0b0b-1111-4222-8333-444455556666.x"]})J",
        R"J({"id": "0b0b0b0b-1111-4222-8333-444455556666", "name": "B", "data": {"points": [
            {"name": "x", "direction": 1, "type": 11}]}})J",
    };
    for (const char* text : records) {
        json_t* record = jansson_loads(text, 0, nullptr);
        if (!record || VirtualManager_CreateDevice("FUZZ", record, nullptr) != 0) abort();
        jansson_decref(record);
    }
}

void Stop() {
    VirtualManager_Dispose();
    Scheduler_Dispose();
    StateMachineWorker_Dispose();
}

void CheckFolder() {
    WriteBack_Drain(); // the saves the pass queued, on disk
    DIR* dir = opendir(VIRTUALMANAGER_FOLDER);
    if (!dir) abort();
    while (struct dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        json_t* json = jansson_load_file((std::string(VIRTUALMANAGER_FOLDER) + "/" + name).c_str(), 0, nullptr);
        if (!jansson_is_object(json)) abort();
        jansson_decref(json);
    }
    closedir(dir);
}

void CheckDevices() {
    WriteBack_Drain();
    std::set<std::string> ids;
    for (LinkedList_Node* node = g_VirtualManager->devices.head; node; node = node->next) {
        VirtualDevice* device = (VirtualDevice*)node->item;
        if (!uuid_Validate(device->id.text) || !ids.insert(device->id.text).second) abort();
        for (const char* c = device->id.text; *c; c++)
            if (*c >= 'A' && *c <= 'F') abort();
        std::string file = std::string(VIRTUALMANAGER_FOLDER) + "/" + device->id.text + "." + device->model->key;
        struct stat st;
        if (stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzzscratch::Enter(argc, argv, "virtualcalls");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 64 * 1024) return 0;
    std::string method;
    json_t* params = nullptr;
    if (!fuzzcalls::Split(data, size, &method, &params)) return 0;

    static uint64_t now = 1000000;
    Start();
    ComMessage message;
    if (!fuzzcalls::Message(&message, method)) abort();
    json_t* reply = nullptr;
    int code = VirtualManager_JSON_Received(g_VirtualManager, &message, params ? params : jansson_null(), &reply,
                                            wComTransport_EventData(now));
    if (code < -8 || code > 1) abort();
    fuzzcalls::CheckReply(reply);
    ComMessage_Dispose(&message);
    jansson_decref(params);

    now += 700000;
    VirtualManager_Work(now);
    CheckDevices();
    Stop();
    CheckFolder();
    return 0;
}
