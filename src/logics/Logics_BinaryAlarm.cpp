// BinaryAlarm: the pass that opens a window counts no edge and leaves the
// previous input as it was, so an edge on that pass is counted on the next.
#include "logics/Logics_BinaryAlarm.h"

#include <cmath>

// Watches an on/off signal and holds an alarm once it has switched on often enough. Work decides
// in a fixed order: Reset, then a missing Input, then an alarm already latched, and only after
// these the window and its edges. Count, window start and previous input carry over from pass to
// pass, so each result depends on the passes before it.
static const LogicBlock_Port g_Outputs[] = {
    {LOGIC_KIND_BOOL, "Status", offsetof(Logics_BinaryAlarm, status)},
    {LOGIC_KIND_BOOL, "Latch", offsetof(Logics_BinaryAlarm, latch)},
    {LOGIC_KIND_DEC, "LatchTimer", offsetof(Logics_BinaryAlarm, latchTimer)},
    {LOGIC_KIND_DEC, "LatchCounter", offsetof(Logics_BinaryAlarm, latchCounter)},
};
static const LogicBlock_Port g_Inputs[] = {
    {LOGIC_KIND_BOOL, "Input", offsetof(Logics_BinaryAlarm, input)},
    {LOGIC_KIND_BOOL, "Reset", offsetof(Logics_BinaryAlarm, reset)},
    {LOGIC_KIND_DEC, "LatchTime", offsetof(Logics_BinaryAlarm, latchTimeIn)},
    {LOGIC_KIND_DEC, "LatchCount", offsetof(Logics_BinaryAlarm, latchCountIn)},
};

int Logics_BinaryAlarm_Initialize(LogicBlock* block, void** instance) {
    Logics_BinaryAlarm* s = LogicBlock_NewInstance<Logics_BinaryAlarm>(
        block, Logics_BinaryAlarm_GetOutputPtr, Logics_BinaryAlarm_GetInputPtr, Logics_BinaryAlarm_Work,
        Logics_BinaryAlarm_Dispose);
    if (!s) return -1;
    LogicBlock_GetConstant_WLDEC(block, "LatchTime", &s->latchTime);
    LogicBlock_GetConstant_WLDEC(block, "LatchCount", &s->latchCount);
    if (instance) *instance = s;
    return 0;
}

bool Logics_BinaryAlarm_GetOutputPtr(void* instance, const char* kind, const char* name, void** out) {
    return LogicBlock_Output(g_Outputs, instance, kind, name, out);
}

bool Logics_BinaryAlarm_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot) {
    return LogicBlock_Input(g_Inputs, instance, kind, name, slot);
}

void Logics_BinaryAlarm_Work(void* instance, int32_t, double now) {
    Logics_BinaryAlarm* s = (Logics_BinaryAlarm*)instance;
    // Tested ahead of Input, so Reset also works while Input is unconnected. previousInput is left
    // alone: an Input already taken as on that stays on through Reset is no new edge.
    if (s->reset && *s->reset == 1) {
        s->status = 0;
        s->latch = 0;
        s->latchTimer = 0;
        s->latchCounter = 0;
        s->windowStart = 0;
        return;
    }
    if (!s->input) return;
    const uint8_t x = *s->input == 1 ? 1 : 0;
    const double T = s->latchTimeIn ? *s->latchTimeIn : s->latchTime;
    const double N = s->latchCountIn ? *s->latchCountIn : s->latchCount;
    if (s->latch) {
        s->status = 1;
        s->latchTimer = T;
        // Reads one above the limit while latched: with LatchCount 3 the third edge leaves 3, and
        // the next pass shows 4.
        s->latchCounter = N + 1;
        return;
    }
    // With LatchTime 10, a window opened at 100 ends at 110, and the first pass from then on opens
    // the next one at its own time. At LatchTime 0 or below this branch is not taken, and the
    // count grows until it latches or is reset.
    if (T > 0 && (s->windowStart == 0 || now >= s->windowStart + T)) {
        s->windowStart = now;
        s->latchCounter = 0;
    } else {
        if (x != s->previousInput) {
            if (x) {
                s->latchCounter += 1;
                if (s->latchCounter >= N) s->latch = 1;
            }
            s->previousInput = x;
        }
        s->status = s->latch ? 1 : x;
    }
    // A window opened at 100 with LatchTime 10 shows floor(6.6) = 6 at 103.4.
    s->latchTimer = T > 0 ? std::floor(s->windowStart + T - now) : 0;
}

void Logics_BinaryAlarm_Dispose(void* instance) {
    LogicBlock_FreeInstance((Logics_BinaryAlarm*)instance);
}
