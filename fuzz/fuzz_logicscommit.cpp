// Fuzz harness: "Commit" on the "STRING(Logics)" session from an
// authenticated sender. The input is the call's parameters as JSON (any JSON
// value). Each input starts from the same state in a fresh folder: a logic
// manager running one application on its "LOGIC" device (BooleanInput ->
// NOT -> BooleanOutput on points) with an edit staged in its ".save" file;
// the staged document is the input's member "stage" when that is an object,
// else a valid one. After the call the application takes a few passes.
//
// Checked: the code lies in the method's range (-4..0) and the reply is one
// of its texts; exactly one application runs afterwards, on the same device,
// and the device's handle is that application; a refused commit keeps the
// staged file, an accepted one removes it.
#include "FuzzCalls.h"
#include "FuzzScratch.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Libs/jansson.h"
#include "core/ComMessage.h"
#include "core/NLog.h"
#include "core/Scheduler.h"
#include "core/StateMachineWorker.h"
#include "logics/Logic.h"
#include "logics/Logics.h"
#include "points/VirtualDevice.h"
#include "points/VirtualManager.h"

namespace {

constexpr char APP[] = "a0a0a0a0-1111-4222-8333-000000000001";

constexpr char RUNNING[] = R"J({"id": "a0a0a0a0-1111-4222-8333-000000000001", "name": "Inverter", "data":
    {"version": 3, "id": "a0a0a0a0-1111-4222-8333-000000000001", "name": "Inverter", "block": [
     {"id": 1, "type": 2, "uuid": "5c0c0c0c-0001-4000-8000-000000000001", "constant": {"Scope": 3, "Name": "In"}},
     {"id": 2, "type": 204, "uuid": "5c0c0c0c-0001-4000-8000-000000000002",
      "input": [{"type": "BOOL", "name": "Input", "output": "Output", "block": 1}]},
     {"id": 3, "type": 3, "uuid": "5c0c0c0c-0001-4000-8000-000000000003", "constant": {"Scope": 3, "Name": "Out"},
      "input": [{"type": "BOOL", "name": "Input", "output": "Output", "block": 2}]}]}})J";

constexpr char STAGED[] = R"J({"version": 3, "id": "a0a0a0a0-1111-4222-8333-000000000001", "name": "Follower",
    "block": [
     {"id": 1, "type": 2, "uuid": "5c0c0c0c-0001-4000-8000-000000000001", "constant": {"Scope": 3, "Name": "In"}},
     {"id": 3, "type": 3, "uuid": "5c0c0c0c-0001-4000-8000-000000000003", "constant": {"Scope": 3, "Name": "Out"},
      "input": [{"type": "BOOL", "name": "Input", "output": "Output", "block": 1}]}]})J";

const char* const REPLIES[] = {"OK", "Unknown request version!", "No uuid in request!", "Failed to find app!",
                               "Failed to commit .save file!"};

uint64_t g_Now = 1000000;
Logics* g_Manager = nullptr;

void Pass(int n) {
    for (int i = 0; i < n; i++) {
        g_Now += 400;
        size_t count = g_StateMachineWorker.tasks.count;
        for (size_t t = 0; t < count; t++) StateMachineWorker_Work(&g_Now);
    }
}

VirtualDevice* Device() {
    VirtualDevice* device = nullptr;
    if (VirtualManager_GetDeviceByID(APP, &device) != 0 || !device) abort();
    return device;
}

void Start(json_t* params) {
    fuzzscratch::RemoveTree(VIRTUALMANAGER_FOLDER);
    fuzzscratch::RemoveTree(LOGICS_STORAGE_FOLDER);
    if (StateMachineWorker_Initialize() != 0 || Scheduler_Initialize() != 0) abort();
    if (VirtualManager_Initialize() != 0) abort();
    if (Logics_Initialize(&g_Manager) != 0) abort();
    json_t* record = jansson_loads(RUNNING, 0, nullptr);
    if (!record || VirtualManager_CreateDevice(LOGICS_MODEL_KEY, record, nullptr) != 0) abort();
    jansson_decref(record);
    json_t* stage = jansson_is_object(params) ? jansson_object_get(params, "stage") : nullptr;
    json_t* staged = jansson_is_object(stage) ? jansson_incref(stage) : jansson_loads(STAGED, 0, nullptr);
    if (!staged || VirtualDevice_SetData(Device(), staged) != 0) abort();
    jansson_decref(staged);
    Pass(2);
}

void Stop() {
    Logics_Dispose(g_Manager);
    g_Manager = nullptr;
    VirtualManager_Dispose();
    Scheduler_Dispose();
    StateMachineWorker_Dispose();
}

bool Staged() {
    struct stat st;
    return stat((std::string(VIRTUALMANAGER_FOLDER) + "/" + APP + ".save").c_str(), &st) == 0;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzzscratch::Enter(argc, argv, "logicscommit");
    NLog_SetGlobalLevel(NLOG_FTL);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 64 * 1024) return 0;
    json_t* params = jansson_loadb((const char*)data, size, JSON_DECODE_ANY, nullptr);
    if (!params) return 0;
    Start(params);
    if (!Staged()) abort();

    ComMessage message;
    if (!fuzzcalls::Message(&message, "Commit")) abort();
    json_t* reply = nullptr;
    int code = Logics_JSONMessageReceived(g_Manager, &message, params, &reply, nullptr);
    ComMessage_Dispose(&message);
    if (code < -4 || code > 0 || !jansson_is_string(reply) ||
        strcmp(jansson_string_value(reply), REPLIES[-code]) != 0)
        abort();
    fuzzcalls::CheckReply(reply);

    Pass(3);
    if (g_Manager->applications.count != 1) abort();
    Logic* logic = (Logic*)g_Manager->applications.head->item;
    VirtualDevice* device = Device();
    if (logic->device != device || device->handle != logic) abort();
    if (Staged() != (code != 0)) abort();
    Stop();
    jansson_decref(params);
    return 0;
}
