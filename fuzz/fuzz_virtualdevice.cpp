// Fuzz harness: the files in "virtual", written by earlier versions, edited
// by hand or damaged. Byte 0 picks the file: 0 a device file of a model the
// manager loads from the folder ("<uuid>.FUZZ", loaded as the folder scan
// does), 1 that of a data-held model ("<uuid>.HELD", whose owner creates the
// device and the file lends it values, connections and bindings), 2 the
// staged edit "<uuid>.save" of a listed device (read and committed); the
// rest is the file's content. The owner's create makes a point of every
// object in the data's "points".
//
// Checked: every device that comes up is worked and saved; the file it
// leaves parses as an object named by the device's own UUID, with "values"
// (objects holding a value text) and "connections" (texts "<point>><address>"
// naming one of its points, at most 16 per point), and no "data" for the
// data-held model.
#include "FuzzScratch.h"
#include "FuzzVirtualModel.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Libs/jansson.h"
#include "core/Scheduler.h"
#include "core/StateMachineWorker.h"
#include "points/VirtualDevice.h"
#include "points/VirtualManager.h"
#include "points/VirtualPoint.h"

namespace {

constexpr char kId[] = "0e0e0e0e-1111-4222-8333-444455556666";

VirtualDeviceModel* g_Loaded = nullptr;
VirtualDeviceModel* g_Held = nullptr;

void WriteAll(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) abort();
    if (size && fwrite(data, 1, size, f) != size) abort();
    fclose(f);
}

std::string FileOf(const char* key) {
    return std::string(VIRTUALMANAGER_FOLDER) + "/" + kId + "." + key;
}

void CheckSaved(VirtualDevice* device) {
    json_t* file = jansson_load_file(FileOf(device->model->key).c_str(), 0, nullptr);
    if (!jansson_is_object(file)) abort();
    if (strcmp(jansson_readString(file, "id"), device->id.text) != 0) abort();
    if (device->model->dataHeld && jansson_object_get(file, "data")) abort();
    json_t* values = jansson_object_get(file, "values");
    if (!jansson_is_object(values)) abort();
    const char* name;
    json_t* entry;
    jansson_object_foreach(values, name, entry) {
        if (!js_getString(entry, "value") || !jansson_is_object(jansson_object_get(entry, "settings"))) abort();
        if (VirtualDevice_GetPoint(device, name, nullptr) != 0) abort();
    }
    json_t* connections = jansson_object_get(file, "connections");
    if (!jansson_is_array(connections)) abort();
    size_t index;
    json_t* text;
    jansson_array_foreach(connections, index, text) {
        const char* s = jansson_string_value(text);
        const char* mark = s ? strchr(s, '>') : nullptr;
        if (!mark || strlen(mark + 1) > VIRTUAL_ADDRESS_MAX) abort();
        // Names may repeat: one of the points of that name holds it.
        bool held = false;
        for (LinkedList_Node* node = device->points.head; node && !held; node = node->next) {
            VirtualPoint* point = (VirtualPoint*)node->item;
            held = strncmp(point->name, s, (size_t)(mark - s)) == 0 && point->name[mark - s] == '\0' &&
                   VirtualPoint_IsConnected(point, mark + 1);
        }
        if (!held) abort();
    }
    for (LinkedList_Node* node = device->points.head; node; node = node->next) {
        VirtualPoint* point = (VirtualPoint*)node->item;
        if (strlen(point->name) > VIRTUALPOINT_NAME_MAX || !point->settings) abort();
    }
    jansson_decref(file);
}

// Works the device as the manager's task would, saves it and checks the file.
void WorkAndCheck(VirtualDevice* device) {
    static uint64_t now = 10000000;
    for (int pass = 0; pass < 3; pass++) {
        now += 700000;
        VirtualManager_Work(now);
    }
    if (VirtualDevice_SaveFile(device, VirtualDevice_NeedSaveReason_DataChanged) != 0) abort();
    CheckSaved(device);
    VirtualDevice_GetHash(device);
    for (LinkedList_Node* node = device->points.head; node; node = node->next) {
        json_t* data = VirtualPoint_GetData((VirtualPoint*)node->item);
        if (!data) abort();
        jansson_decref(data);
    }
}

void Remove(VirtualDevice* device) {
    if (VirtualManager_DestroyDevice(&device, 1) != 0) abort();
}

void Loaded(const uint8_t* data, size_t size) {
    WriteAll(FileOf("FUZZ"), data, size);
    VirtualManager_LoadDevice(g_Loaded, kId);
    VirtualDevice* device = nullptr;
    if (VirtualManager_GetDeviceByID(kId, &device) == 0) {
        WorkAndCheck(device);
        Remove(device);
    }
    remove(FileOf("FUZZ").c_str());
}

void Held(const uint8_t* data, size_t size) {
    WriteAll(FileOf("HELD"), data, size);
    json_t* record = jansson_pack("{s:s, s:s, s:{s:[{s:s, s:i, s:i}, {s:s, s:i}]}}", "id", kId, "name", "held",
                                  "data", "points", "name", "a", "direction", 1, "type", 7, "name", "b", "type", 12);
    VirtualDevice* device = nullptr;
    int result = VirtualManager_CreateDevice("HELD", record, &device);
    jansson_decref(record);
    if (result != 0) abort();
    WorkAndCheck(device);
    Remove(device);
}

void Staged(const uint8_t* data, size_t size) {
    json_t* record = jansson_pack("{s:s, s:s, s:{s:[]}}", "id", kId, "name", "staged", "data", "points");
    VirtualDevice* device = nullptr;
    int result = VirtualManager_CreateDevice("FUZZ", record, &device);
    jansson_decref(record);
    if (result != 0) abort();
    std::string staged = std::string(VIRTUALMANAGER_FOLDER) + "/" + kId + ".save";
    WriteAll(staged, data, size);
    json_t* read = VirtualDevice_GetData(device);
    if (read && !jansson_is_object(read)) abort();
    jansson_decref(read);
    WriteAll(staged, data, size);
    result = VirtualDevice_CommitData(device);
    if (result == 0 && !jansson_is_object(jansson_object_get(device->record, "data"))) abort();
    if (result == 0 || result == -1 || result == -2) {
        struct stat st;
        if (lstat(staged.c_str(), &st) == 0) abort(); // gone after a commit and when unreadable
    }
    remove(staged.c_str());
    WorkAndCheck(device);
    Remove(device);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzzscratch::Enter(argc, argv, "virtualdevice");
    if (StateMachineWorker_Initialize() != 0 || Scheduler_Initialize() != 0) abort();
    if (VirtualManager_Initialize() != 0) abort();
    g_Loaded = VirtualManager_RegisterModel(nullptr, "device", "FUZZ", "Fuzz");
    g_Held = VirtualManager_RegisterModel(nullptr, "device", "HELD", "Held");
    if (!g_Loaded || !g_Held) abort();
    for (VirtualDeviceModel* model : {g_Loaded, g_Held}) {
        model->create = fuzzvirtual::Create;
        model->destroy = fuzzvirtual::Destroy;
    }
    g_Held->dataHeld = 1;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 64 * 1024) return 0;
    switch (data[0] % 3) {
    case 0:
        Loaded(data + 1, size - 1);
        break;
    case 1:
        Held(data + 1, size - 1);
        break;
    default:
        Staged(data + 1, size - 1);
        break;
    }
    return 0;
}
