// 16Bitstate: sixteen BOOL inputs into one comma-separated text of digits,
// rebuilt only when the packed word changes; no storage.
#include "logics/Logics_16Bitstate.h"

#include <cstring>

// Each pass packs the connected BOOL inputs into one 16-bit word and compares it with the word the
// text was last built from, so the text is formatted again only on a change. Set-up and Work share
// the same formatting, which keeps the state field and the text in step.
static const LogicBlock_Port g_Outputs[] = {
    {LOGIC_KIND_STRING, "Output", offsetof(Logics_16Bitstate, output)},
};

// Sixteen digits with fifteen commas between them.
static void Format(uint16_t word, wString* out) {
    char text[2 * LOGICS_16BITSTATE_BITS];
    for (int i = 0; i < LOGICS_16BITSTATE_BITS; i++) {
        text[2 * i] = (word >> i) & 1 ? '1' : '0';
        text[2 * i + 1] = ',';
    }
    // The loop also writes a comma after the last digit, at index 31; the terminator replaces it,
    // leaving 31 characters. Bit 0 comes first, so word 5 gives "1,0,1,0,...".
    text[2 * LOGICS_16BITSTATE_BITS - 1] = '\0';
    wString_Set(out, text);
}

int Logics_16Bitstate_Initialize(LogicBlock* block, void** instance) {
    Logics_16Bitstate* s = LogicBlock_NewInstance<Logics_16Bitstate>(
        block, Logics_16Bitstate_GetOutputPtr, Logics_16Bitstate_GetInputPtr, Logics_16Bitstate_Work,
        Logics_16Bitstate_Dispose);
    if (!s) return -1;
    if (wString_Initialize(&s->output, 2 * LOGICS_16BITSTATE_BITS) != 0) {
        Logics_16Bitstate_Dispose(s);
        return -1;
    }
    // Work returns early while the word equals the initial state 0, so without this the output
    // would stay empty until an input first read 1.
    Format(0, &s->output);
    if (instance) *instance = s;
    return 0;
}

bool Logics_16Bitstate_GetOutputPtr(void* instance, const char* kind, const char* name, void** out) {
    return LogicBlock_Output(g_Outputs, instance, kind, name, out);
}

bool Logics_16Bitstate_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot) {
    if (!instance || !kind || !name || strcmp(kind, LOGIC_KIND_BOOL) != 0 || strncmp(name, "Bit", 3) != 0)
        return false;
    const char* digits = name + 3;
    unsigned n = 0;
    size_t count = 0;
    for (; digits[count]; count++) {
        // At most four digits are taken, so n stays below 10000 and cannot overflow. Leading zeros
        // count as digits: "Bit0016" is input 16, "Bit00016" is refused.
        if (digits[count] < '0' || digits[count] > '9' || count >= 4) return false;
        n = n * 10 + (unsigned)(digits[count] - '0');
    }
    if (count == 0 || n < 1 || n > LOGICS_16BITSTATE_BITS) return false;
    if (slot) *slot = (void**)&((Logics_16Bitstate*)instance)->bits[n - 1];
    return true;
}

void Logics_16Bitstate_Work(void* instance, int32_t, double) {
    Logics_16Bitstate* s = (Logics_16Bitstate*)instance;
    uint16_t word = 0;
    for (int i = 0; i < LOGICS_16BITSTATE_BITS; i++)
        if (s->bits[i] && *s->bits[i] == 1) word |= (uint16_t)(1u << i);
    if (word == s->state) return;
    s->state = word;
    Format(word, &s->output);
}

void Logics_16Bitstate_Dispose(void* instance) {
    Logics_16Bitstate* s = (Logics_16Bitstate*)instance;
    if (!s) return;
    wString_Dispose(&s->output);
    LogicBlock_FreeInstance(s);
}
