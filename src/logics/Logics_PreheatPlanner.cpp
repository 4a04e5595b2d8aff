// PreheatPlanner: the folder, the file named by the block's parsed UUID, and
// nothing computed.
#include "logics/Logics_PreheatPlanner.h"

#include "Libs/Folder.h"
#include "core/NLog.h"

// Registers a planner block with the framework and holds one data file open for it, with no
// calculation behind its outputs. Initialize makes the instance, reads the constants, builds the
// path and opens the file, and each failure there releases what was built so far. The two port
// tables let the framework find the struct's fields by kind and name. Dispose closes the file and
// frees the instance.
static const char LOG_TAG[] = "PreheatPlanner";

static const LogicBlock_Port g_Outputs[] = {
    {LOGIC_KIND_BOOL, "Active", offsetof(Logics_PreheatPlanner, active)},
    {LOGIC_KIND_DEC, "TimeToOn", offsetof(Logics_PreheatPlanner, timeToOn)},
};
// The LeadTime input lands in leadTimeIn, apart from leadTime, which holds the constant of the
// same name, so a connected input does not overwrite the constant.
static const LogicBlock_Port g_Inputs[] = {
    {LOGIC_KIND_DEC, "IndoorTemp", offsetof(Logics_PreheatPlanner, indoorTemp)},
    {LOGIC_KIND_DEC, "Setpoint", offsetof(Logics_PreheatPlanner, setpoint)},
    {LOGIC_KIND_DEC, "OutdoorTemp", offsetof(Logics_PreheatPlanner, outdoorTemp)},
    {LOGIC_KIND_DEC, "LeadTime", offsetof(Logics_PreheatPlanner, leadTimeIn)},
};

int Logics_PreheatPlanner_Initialize(LogicBlock* block, void** instance) {
    Logics_PreheatPlanner* s = LogicBlock_NewInstance<Logics_PreheatPlanner>(
        block, Logics_PreheatPlanner_GetOutputPtr, Logics_PreheatPlanner_GetInputPtr, Logics_PreheatPlanner_Work,
        Logics_PreheatPlanner_Dispose);
    if (!s) return -1;
    LogicBlock_GetConstant_WLDEC(block, "LeadTime", &s->leadTime);
    uint8_t forecast = 0;
    if (LogicBlock_GetConstant_BOOL(block, "UseWeatherForecast", &forecast)) s->useWeatherForecast = forecast != 0;
    // The folder comes before the open below because the path lies inside it.
    Folder_Create(LOGICS_PREHEATPLANNER_FOLDER);
    // The name comes only from the UUID the framework parsed (its canonical text).
    if (wString_Initialize(&s->path, 64) != 0 ||
        wString_sprintf(&s->path, "%s/%s.ph", LOGICS_PREHEATPLANNER_FOLDER, block->uuid.text) != 0) {
        // The data file is not initialized yet, so this branch frees just the string and the
        // instance instead of calling Logics_PreheatPlanner_Dispose, which would also dispose the
        // file.
        wString_Dispose(&s->path);
        LogicBlock_FreeInstance(s);
        return -1;
    }
    int rc = FileEEPROM_Initialize(&s->eeprom, s->path.buffer);
    if (rc < 0) {
        LOG_DBG("FileEEPROM_Initialize: %i", rc);
        FileEEPROM_Dispose(&s->eeprom);
        wString_Dispose(&s->path);
        LogicBlock_FreeInstance(s);
        // A result of -1 is passed on, and other negative codes fold into -2, so -5 is returned as
        // -2.
        return rc == -1 ? -1 : -2;
    }
    // The caller's pointer is set on success only; after a failure it keeps its old value.
    if (instance) *instance = s;
    return 0;
}

bool Logics_PreheatPlanner_GetOutputPtr(void* instance, const char* kind, const char* name, void** out) {
    return LogicBlock_Output(g_Outputs, instance, kind, name, out);
}

bool Logics_PreheatPlanner_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot) {
    return LogicBlock_Input(g_Inputs, instance, kind, name, slot);
}

void Logics_PreheatPlanner_Work(void*, int32_t, double) {}

void Logics_PreheatPlanner_Dispose(void* instance) {
    Logics_PreheatPlanner* s = (Logics_PreheatPlanner*)instance;
    if (!s) return;
    // The file goes first, while the path it was opened with still exists.
    FileEEPROM_Dispose(&s->eeprom);
    wString_Dispose(&s->path);
    LogicBlock_FreeInstance(s);
}
