// SecondsToString: a duration text once per tick; no storage.
#include "logics/Logics_SecondsToString.h"

#include <cstdio>
#include <cstring>

// Splits a number of seconds into days, hours, minutes and seconds and publishes the result as
// text. Work does it in one pass: convert to a whole number, separate the sign, divide from the
// largest unit down, then pick the format by the largest unit that is not zero. The output string
// is made in Initialize, so it exists before Work can write to it.
static const LogicBlock_Port g_Outputs[] = {
    {LOGIC_KIND_STRING, "Output", offsetof(Logics_SecondsToString, output)},
};
static const LogicBlock_Port g_Inputs[] = {
    {LOGIC_KIND_DEC, "Input", offsetof(Logics_SecondsToString, input)},
};

int Logics_SecondsToString_Initialize(LogicBlock* block, void** instance) {
    Logics_SecondsToString* s = LogicBlock_NewInstance<Logics_SecondsToString>(
        block, Logics_SecondsToString_GetOutputPtr, Logics_SecondsToString_GetInputPtr,
        Logics_SecondsToString_Work, Logics_SecondsToString_Dispose);
    if (!s) return -1;
    if (wString_Initialize(&s->output, 8) != 0) {
        // Dispose can be used here because the string and the instance are all that this block
        // owns.
        Logics_SecondsToString_Dispose(s);
        return -1;
    }
    block->divider = 1;
    if (instance) *instance = s;
    return 0;
}

bool Logics_SecondsToString_GetOutputPtr(void* instance, const char* kind, const char* name, void** out) {
    return LogicBlock_Output(g_Outputs, instance, kind, name, out);
}

bool Logics_SecondsToString_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot) {
    return LogicBlock_Input(g_Inputs, instance, kind, name, slot);
}

void Logics_SecondsToString_Work(void* instance, int32_t, double) {
    Logics_SecondsToString* s = (Logics_SecondsToString*)instance;
    // Leaves the output text as it was.
    if (!s->input) return;
    int64_t whole = 0;
    LogicBlock_ToInteger(*s->input, &whole);
    // The whole 64-bit value, a negative one with its sign: -1 (the schedule's
    // "no next time") reads "-1s", not the low 32 bits as a huge duration.
    const bool negative = whole < 0;
    // The sign is removed in unsigned arithmetic, because the lowest 64-bit value has no positive
    // signed counterpart and negating it as signed would overflow.
    uint64_t rest = negative ? 0 - (uint64_t)whole : (uint64_t)whole;
    uint64_t days = 0, hours = 0, minutes = 0;
    // 93784 gives 1 day with 7384 left, then 2 hours with 184 left, then 3 minutes and 4 seconds:
    // "1d 2h 3m 4s".
    if (rest >= 86400) {
        days = rest / 86400;
        rest %= 86400;
    }
    if (rest >= 3600) {
        hours = rest / 3600;
        rest %= 3600;
    }
    if (rest >= 60) minutes = rest / 60;
    // The minutes step does not reduce rest as the two steps above do, so the remainder is taken
    // here.
    const uint64_t seconds = rest % 60;
    // The sign follows the truncated number: -0.4 becomes 0 and reads "0s" without a minus.
    const char* sign = negative ? "-" : "";
    // The longest text, from the lowest 64-bit value, has a sign and 15 digits of days and stays
    // below 30 characters.
    char text[64];
    // Smaller units are written even when they are zero, so 3600 reads "1h 0m 0s".
    if (days > 0)
        snprintf(text, sizeof text, "%s%llud %lluh %llum %llus", sign, (unsigned long long)days,
                 (unsigned long long)hours, (unsigned long long)minutes, (unsigned long long)seconds);
    else if (hours > 0)
        snprintf(text, sizeof text, "%s%lluh %llum %llus", sign, (unsigned long long)hours,
                 (unsigned long long)minutes, (unsigned long long)seconds);
    else if (minutes > 0)
        snprintf(text, sizeof text, "%s%llum %llus", sign, (unsigned long long)minutes, (unsigned long long)seconds);
    else
        snprintf(text, sizeof text, "%s%llus", sign, (unsigned long long)seconds);
    LogicBlock_SetText(s->block, &s->output, text);
}

void Logics_SecondsToString_Dispose(void* instance) {
    Logics_SecondsToString* s = (Logics_SecondsToString*)instance;
    if (!s) return;
    // The string lives inside the instance, so it is released first.
    wString_Dispose(&s->output);
    LogicBlock_FreeInstance(s);
}
