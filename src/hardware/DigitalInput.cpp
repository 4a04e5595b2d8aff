// DigitalInput: the digital kind record (shared with DigitalOutput), its
// binary and JSON forms and the timing filter. Records belong to their
// peripheral and are used from the scheduler thread.
#include "hardware/DigitalInput.h"

#include "Libs/Buffer.h"
#include "Libs/jansson.h"

// Debounces and limits digital states, and moves the settings for that between the record, the
// binary form and JSON. The filter has no timer of its own: it moves only when called, comparing
// the caller's now with the time of its last change, so a limit takes effect at the first call
// after it has passed. Apply feeds it from the record's settings and keeps the progress in the
// record's filter field. FromJSON produces the same bytes as Write, both through WriteFields, for
// Read to load.
bool Peripheral_DigitalTiming(bool input, uint64_t now, uint64_t minOn, uint64_t maxOn, uint64_t minOff,
                              uint64_t maxOff, Peripheral_DigitalFilter* f) {
    // The first input is taken without waiting, as there is no earlier change to measure from.
    if (!f->started) {
        f->started = 1;
        f->output = input;
        f->lastChange = now;
        return input;
    }
    // A clock that steps back counts as no time passed; the unsigned difference would otherwise
    // wrap to a huge value and meet each limit at once.
    uint64_t elapsed = now >= f->lastChange ? now - f->lastChange : 0;
    if (f->output) {
        // With minOn 500 and a change to on at 1000, an input that drops at 1200 is held until a
        // call at 1500 or later. maxOn is tested on its own, so it ends the state even while the
        // input is still on or minOn has not passed.
        if ((maxOn != 0 && elapsed >= maxOn) || (!input && elapsed >= minOn)) {
            f->output = 0;
            f->lastChange = now;
        }
    } else if ((maxOff != 0 && elapsed >= maxOff) || (input && elapsed >= minOff)) {
        // Reached by maxOff even with the input off. After maxOn has cut a state short, an input
        // that is still on brings it back here once minOff has passed, which with minOff 0 is the
        // next call.
        f->output = 1;
        f->lastChange = now;
    }
    return f->output;
}

bool Peripheral_DigitalInput_Apply(Peripheral_Digital* s, bool input, uint64_t now) {
    if (!s) return input;
    // Inversion comes before the filter, so the on times apply to the inverted signal: for an
    // inverted input, minOnTime holds the state that a low level starts.
    if (s->flags & PERIPHERAL_DIGITAL_INVERTED) input = !input;
    return Peripheral_DigitalTiming(input, now, s->minOnTime, s->maxOnTime, s->minOffTime, s->maxOffTime, &s->filter);
}

int Peripheral_Digital_Initialize(Peripheral_Digital* s, Peripheral* peripheral) {
    *s = Peripheral_Digital{};
    s->peripheral = peripheral;
    return 0;
}

int Peripheral_Digital_Read(Peripheral_Digital* s, Buffer* b) {
    uint8_t version;
    if (Buffer_ReadUInt8(b, &version) != 0) return -1;
    if (version != PERIPHERAL_DIGITAL_VERSION) return -2;
    // Fields the data does not hold read as 0.
    s->flags = 0;
    s->minOnTime = s->maxOnTime = s->minOffTime = s->maxOffTime = 0;
    // Same order as WriteFields. The run-time filter is left alone, so new settings apply to the
    // state already running and its lastChange.
    Buffer_ReadUInt8(b, &s->flags);
    Buffer_ReadUInt64(b, &s->minOnTime);
    Buffer_ReadUInt64(b, &s->maxOnTime);
    Buffer_ReadUInt64(b, &s->minOffTime);
    Buffer_ReadUInt64(b, &s->maxOffTime);
    return 0;
}

// Writes 2 single bytes and 4 u64, 34 bytes in all; a failure in one add makes the whole result
// -1.
static int WriteFields(Buffer* b, uint8_t flags, uint64_t minOn, uint64_t maxOn, uint64_t minOff, uint64_t maxOff) {
    int r = Buffer_AddUInt8(b, PERIPHERAL_DIGITAL_VERSION);
    r |= Buffer_AddUInt8(b, flags);
    r |= Buffer_AddUInt64(b, minOn);
    r |= Buffer_AddUInt64(b, maxOn);
    r |= Buffer_AddUInt64(b, minOff);
    r |= Buffer_AddUInt64(b, maxOff);
    return r == 0 ? 0 : -1;
}

int Peripheral_Digital_Write(Peripheral_Digital* s, Buffer* b) {
    return WriteFields(b, s->flags, s->minOnTime, s->maxOnTime, s->minOffTime, s->maxOffTime);
}

json_t* Peripheral_Digital_ToJSON(const Peripheral_Digital* s) {
    return jansson_pack("{s:b s:I s:I s:I s:I}", "inverted", (s->flags & PERIPHERAL_DIGITAL_INVERTED) != 0,
                        "minOnTime", (json_int_t)s->minOnTime, "maxOnTime", (json_int_t)s->maxOnTime, "minOffTime",
                        (json_int_t)s->minOffTime, "maxOffTime", (json_int_t)s->maxOffTime);
}

// A time from the JSON: its integer, negative ones as 0.
static uint64_t Time(json_t* settings, const char* key) {
    int64_t v = Peripheral_JSON_GetInt(settings, key);
    // Cast directly, -1 would become the largest 64-bit time.
    return v < 0 ? 0 : (uint64_t)v;
}

int Peripheral_Digital_FromJSON(json_t* settings, Buffer* b) {
    // Only the inversion bit can be set from JSON; the other flag bits are written as 0.
    uint8_t flags = Peripheral_JSON_GetBool(settings, "inverted") ? PERIPHERAL_DIGITAL_INVERTED : 0;
    return WriteFields(b, flags, Time(settings, "minOnTime"), Time(settings, "maxOnTime"), Time(settings, "minOffTime"),
                       Time(settings, "maxOffTime"));
}

int Peripheral_DigitalInput_InitializePtr(Peripheral* peripheral, Peripheral_Digital** out) {
    return Peripheral_KindInitializePtr(peripheral, out, Peripheral_Digital_Initialize,
                                        "Peripheral_DigitalInput_InitializePtr");
}

void Peripheral_DigitalInput_DisposePtr(Peripheral_Digital** s) {
    Peripheral_KindDisposePtr(s);
}

int Peripheral_DigitalInput_Function_Init(Peripheral* peripheral, void** state) {
    Peripheral_Digital* s = nullptr;
    int r = Peripheral_DigitalInput_InitializePtr(peripheral, &s);
    *state = s;
    return r;
}
int Peripheral_DigitalInput_Function_Read(void* state, Buffer* b) {
    return Peripheral_Digital_Read((Peripheral_Digital*)state, b);
}
int Peripheral_DigitalInput_Function_Write(void* state, Buffer* b) {
    return Peripheral_Digital_Write((Peripheral_Digital*)state, b);
}
// Nothing to do between calls, since the filter advances inside Apply.
int Peripheral_DigitalInput_Function_Work(void*, uint64_t) {
    return 0;
}
void Peripheral_DigitalInput_Function_Dispose(void** state) {
    Peripheral_DigitalInput_DisposePtr((Peripheral_Digital**)state);
}
json_t* Peripheral_DigitalInput_Function_ToJSON(void* state) {
    return Peripheral_Digital_ToJSON((const Peripheral_Digital*)state);
}
int Peripheral_DigitalInput_Function_FromJSON(json_t* settings, Buffer* b) {
    return Peripheral_Digital_FromJSON(settings, b);
}
