// Memory: sample-and-hold kept in block storage.
#include "logics/Logics_Memory.h"

#include "core/NLog.h"

#include <cmath>

// Copies a value to its output on demand and keeps it over restarts. Initialize loads the stored
// number; Work then follows Value while Store is 1 or unconnected and holds it otherwise. An
// infinite or NaN value reaches the output but not the storage, so after a restart the last stored
// number returns.
static const char LOG_TAG[] = "Logics";

static const LogicBlock_Port g_Outputs[] = {
    {LOGIC_KIND_DEC, "Value", offsetof(Logics_Memory, output)},
};
static const LogicBlock_Port g_Inputs[] = {
    {LOGIC_KIND_DEC, "Value", offsetof(Logics_Memory, value)},
    {LOGIC_KIND_BOOL, "Store", offsetof(Logics_Memory, store)},
};

int Logics_Memory_Initialize(LogicBlock* block, void** instance) {
    Logics_Memory* s =
        LogicBlock_NewInstance<Logics_Memory>(block, Logics_Memory_GetOutputPtr, Logics_Memory_GetInputPtr,
                                              Logics_Memory_Work, Logics_Memory_Dispose);
    if (!s) return -1;
    LogicBlock_GetStorage_WLDEC(block, "value", &s->output); // stays 0 when none is stored
    if (instance) *instance = s;
    return 0;
}

bool Logics_Memory_GetOutputPtr(void* instance, const char* kind, const char* name, void** out) {
    return LogicBlock_Output(g_Outputs, instance, kind, name, out);
}

bool Logics_Memory_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot) {
    return LogicBlock_Input(g_Inputs, instance, kind, name, slot);
}

void Logics_Memory_Work(void* instance, int32_t, double) {
    Logics_Memory* s = (Logics_Memory*)instance;
    if (!s->value) return;
    if (s->store && *s->store != 1) return; // hold
    double in = *s->value;
    if (in == s->output) return; // a NaN on either side never equals: taken again
    s->output = in;
    if (!std::isfinite(in)) {
        // The flag is not cleared by a later finite value, so each instance warns once. A Value
        // that stays NaN gets here on every storing pass and would otherwise fill the log.
        if (!s->loggedNotFinite) LOG_WRN("Memory block #%u: value %f is not stored", s->block->id, in);
        s->loggedNotFinite = 1;
        return;
    }
    LogicBlock_SetStorage_WLDEC(s->block, "value", in, 0); // an equal stored value marks nothing
}

void Logics_Memory_Dispose(void* instance) {
    LogicBlock_FreeInstance((Logics_Memory*)instance);
}
