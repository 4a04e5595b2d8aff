// Fuzz harness: the "data" of a device of the model "MBS" (made by the cloud
// or loaded from a device file) through MBS_Create, then its work and its
// destruction. No process is started (the supervisors' tasks never run).
// Checked: a device that comes up has at most 64 points, each with 1..4
// registers and a scale that is not 0; destruction leaves no record behind.
#include "FuzzScratch.h"

#include <cstdint>
#include <cstdlib>
#include <string>

#include "Libs/jansson.h"
#include "core/Scheduler.h"
#include "core/StateMachineWorker.h"
#include "hardware/ModbusMaster.h"
#include "hardware/ModbusMasterDevice.h"
#include "hardware/ModbusSlaveDevice.h"
#include "points/VirtualDevice.h"
#include "points/VirtualManager.h"

namespace {
constexpr char kId[] = "0e0e0e0e-1111-4222-8333-444455556666";

void CheckEntries(const ModbusPointEntry* entries, int32_t count) {
    if (count < 0 || count > MODBUSDEVICE_POINTS) abort();
    for (int32_t i = 0; i < count; ++i)
        if (entries[i].registerCount < 1 || entries[i].registerCount > 4 || entries[i].scale == 0 || !entries[i].point)
            abort();
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzzscratch::Enter(argc, argv, "mbscreate");
    if (StateMachineWorker_Initialize() != 0 || Scheduler_Initialize() != 0) abort();
    if (VirtualManager_Initialize() != 0 || ModbusMasterRegistry_InitializeGlobal("/nonexistent") != 0) abort();
    if (MBS_Register() != 0) abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 64 * 1024) return 0;
    json_t* parsed = jansson_loadb((const char*)data, size, 0, nullptr);
    if (!parsed) return 0;
    json_t* record = jansson_object();
    jansson_object_set_new(record, "id", jansson_string(kId));
    jansson_object_set_new(record, "name", jansson_string("fuzz"));
    jansson_object_set_new(record, "data", parsed);
    VirtualDevice* device = nullptr;
    int rc = VirtualManager_CreateDevice(MBS_MODEL_KEY, record, &device);
    jansson_decref(record);
    if (rc == 0) {
        if (ModbusMasterDevice* m = ModbusMasterDevice_Of(device)) CheckEntries(m->points, m->pointCount);
        else if (ModbusSlaveDevice* s = ModbusSlaveDevice_Of(device)) CheckEntries(s->points, s->pointCount);
        else abort();
        MBS_WorkAll(1000);
        if (MBS_Destroy(nullptr, kId) != 0) abort();
        if (VirtualManager_DestroyDevice(&device, 1) != 0) abort();
    }
    if (ModbusMasterDevice_Count() != 0 || ModbusSlaveDevice_Count() != 0) abort();
    return 0;
}
