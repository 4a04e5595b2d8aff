// SpotpriceDisplacement: today's range (widened by the forward window) and
// the current price's place in it, in single precision.
#include "logics/Logics_SpotpriceDisplacement.h"

#include "logics/Spotprice.h"

#include "core/NLog.h"

#include <algorithm>
#include <cmath>

// Each pass turns the figures of the shared price object into a signed percentage. Initialize
// registers the instance as a user of that object, Work reads the object's today, forward and now
// figures, and Dispose ends the use before the memory goes. No result carries over from one pass
// to the next, because Work clears its three figures before it computes.
static const char LOG_TAG[] = "SpotpriceDisplacement";

static const LogicBlock_Port g_Outputs[] = {
    {LOGIC_KIND_DEC, "Lower", offsetof(Logics_SpotpriceDisplacement, lower)},
    {LOGIC_KIND_DEC, "Higher", offsetof(Logics_SpotpriceDisplacement, higher)},
    {LOGIC_KIND_DEC, "Value", offsetof(Logics_SpotpriceDisplacement, value)},
    {LOGIC_KIND_BOOL, "Error", offsetof(Logics_SpotpriceDisplacement, error)},
};

int Logics_SpotpriceDisplacement_Initialize(LogicBlock* block, void** instance) {
    Logics_SpotpriceDisplacement* s = LogicBlock_NewInstance<Logics_SpotpriceDisplacement>(
        block, Logics_SpotpriceDisplacement_GetOutputPtr, Logics_SpotpriceDisplacement_GetInputPtr,
        Logics_SpotpriceDisplacement_Work, Logics_SpotpriceDisplacement_Dispose);
    if (!s) return -1;
    // Registering is the last step that can fail, so a failure only has to free the instance;
    // Spotprice_DisposeGlobal belongs to a registration that succeeded.
    int rc = Spotprice_InitializeGlobal(s);
    if (rc < 0) {
        LOG_DBG("Spotprice_InitializeGlobal: %i", rc);
        LogicBlock_FreeInstance(s);
        return -1;
    }
    block->divider = 1;
    if (instance) *instance = s;
    return 0;
}

bool Logics_SpotpriceDisplacement_GetOutputPtr(void* instance, const char* kind, const char* name, void** out) {
    return LogicBlock_Output(g_Outputs, instance, kind, name, out);
}

bool Logics_SpotpriceDisplacement_GetInputPtr(void*, const char*, const char*, void***) {
    return false;
}

static void Zero(Logics_SpotpriceDisplacement* s) {
    s->lower = 0;
    s->higher = 0;
    s->value = 0;
}

void Logics_SpotpriceDisplacement_Work(void* instance, int32_t, double) {
    Logics_SpotpriceDisplacement* s = (Logics_SpotpriceDisplacement*)instance;
    const Spotprice* sp = g_Spotprice;
    // Clearing first lets the early returns below leave zeros, and keeps Lower and Higher from
    // both being nonzero after a change of sign.
    Zero(s);
    // No shared object, no price today (its figures are the empty sentinels),
    // or none for the current quarter hour (the last one found is not current).
    if (!sp || std::isnan(sp->today.avg) || !sp->nowStored) {
        s->error = 1;
        return;
    }
    s->error = 0;
    float lo = sp->today.min, hi = sp->today.max;
    // A flat day gives 0 without an error. Past this test hi - lo cannot be zero, since the
    // widening only moves the bounds apart.
    if (lo == hi) return;
    // The order of the arguments matters: std::min and std::max return the first one when the
    // comparison fails, so a NaN forward bound leaves today's in place.
    lo = std::min(lo, sp->forward.min);
    hi = std::max(hi, sp->forward.max);
    // With lo 10, hi 30 and now 15 this is 1 - 2 * 0.25 = 0.5, so Value and Higher are 50; now 30
    // gives -1, so Value is -100 and Lower 100.
    const float c = 1.0f + ((sp->now - lo) / (hi - lo)) * -2.0f;
    s->value = 100.0 * (double)c;
    if (c < 0)
        s->lower = 100.0 * (double)std::fabs(c);
    else
        s->higher = 100.0 * (double)c;
}

void Logics_SpotpriceDisplacement_Dispose(void* instance) {
    Logics_SpotpriceDisplacement* s = (Logics_SpotpriceDisplacement*)instance;
    if (!s) return;
    Spotprice_DisposeGlobal(s);
    LogicBlock_FreeInstance(s);
}
