// Spotprice: the figure table of the global mode, the span mode's own
// figures, and the outputs from the chosen references.
#include "logics/Logics_Spotprice.h"

#include "logics/Logics_WallTime.h"

#include "core/NLog.h"
#include "core/portability.h"

#include <cmath>
#include <iterator>

// Shows one price figure with its time and the seconds until then, taken either from the shared
// price record or from a span between two connected times. Choosing a figure only stores pointers
// to it; Work chooses again when the type, the span, the mode or the record changes, and otherwise
// just reads through the pointers. In global mode these point into the shared record, so new
// values there show without a new choice. A null value pointer means that nothing is chosen and
// makes the next pass try again.
static const char LOG_TAG[] = "Spotprice";

static const LogicBlock_Port g_Outputs[] = {
    {LOGIC_KIND_DEC, "Price", offsetof(Logics_Spotprice, price)},
    {LOGIC_KIND_DEC, "Time", offsetof(Logics_Spotprice, time)},
    {LOGIC_KIND_DEC, "TimeToPrice", offsetof(Logics_Spotprice, timeToPrice)},
    {LOGIC_KIND_BOOL, "Error", offsetof(Logics_Spotprice, error)},
};
static const LogicBlock_Port g_Inputs[] = {
    {LOGIC_KIND_DEC, "Type", offsetof(Logics_Spotprice, typeIn)},
    {LOGIC_KIND_DEC, "StartTime", offsetof(Logics_Spotprice, startIn)},
    {LOGIC_KIND_DEC, "EndTime", offsetof(Logics_Spotprice, endIn)},
};

enum Window { NOW, FORWARD, TODAY, MONTH };
enum Field { MIN, MID, AVG, MAX };
// For NOW the field is ignored: the current price is a single value without statistics.
struct Figure {
    Window window;
    Field field;
};
// Global types 0..16.
static const Figure g_Figures[] = {
    {NOW, MID},     {FORWARD, MIN}, {FORWARD, MID}, {FORWARD, AVG}, {FORWARD, MAX}, {TODAY, MIN},
    {TODAY, MID},   {TODAY, AVG},   {TODAY, MAX},   {FORWARD, MIN}, {FORWARD, MID}, {FORWARD, AVG},
    {FORWARD, MAX}, {MONTH, MIN},   {MONTH, MID},   {MONTH, AVG},   {MONTH, MAX},
};
constexpr uint32_t kLastType = 16;
// ChooseGlobal checks a type only against kLastType before indexing, so the table must have an
// entry for each type up to it.
static_assert(std::size(g_Figures) == kLastType + 1);

int Logics_Spotprice_Initialize(LogicBlock* block, void** instance) {
    Logics_Spotprice* s = LogicBlock_NewInstance<Logics_Spotprice>(
        block, Logics_Spotprice_GetOutputPtr, Logics_Spotprice_GetInputPtr, Logics_Spotprice_Work,
        Logics_Spotprice_Dispose);
    if (!s) return -1;
    int rc = Spotprice_InitializeGlobal(s);
    if (rc < 0) {
        LOG_DBG("Spotprice_InitializeGlobal: %i", rc);
        // Frees the instance directly, as Logics_Spotprice_Dispose would also call
        // Spotprice_DisposeGlobal for an initialization that failed.
        LogicBlock_FreeInstance(s);
        return -1;
    }
    LogicBlock_GetConstant_ENUM(block, "Type", &s->type);
    block->divider = 1;
    if (instance) *instance = s;
    return 0;
}

bool Logics_Spotprice_GetOutputPtr(void* instance, const char* kind, const char* name, void** out) {
    return LogicBlock_Output(g_Outputs, instance, kind, name, out);
}

bool Logics_Spotprice_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot) {
    return LogicBlock_Input(g_Inputs, instance, kind, name, slot);
}

// Drops the references along with the values, which forces a new choice on the next pass. The
// error flag, type and span limits are left to the caller.
void Logics_Spotprice_ClearOutputs(Logics_Spotprice* s) {
    s->value = nullptr;
    s->timeRef = nullptr;
    s->window = nullptr;
    s->price = 0;
    s->time = 0;
    s->timeToPrice = 0;
}

// Returns a pointer into w, so w must outlive its use. Only a minimum or maximum belongs to an
// instant; for the other figures the time is null and Work shows 0.
static const float* FieldOf(const SpotpriceSpanStats* w, Field f, const DateTimeMS** time) {
    switch (f) {
    case MIN: *time = &w->minTime; return &w->min;
    case MAX: *time = &w->maxTime; return &w->max;
    case MID: *time = nullptr; return &w->mid;
    default: *time = nullptr; return &w->avg;
    }
}

// Global mode: the references into the shared object for the type.
static void ChooseGlobal(Logics_Spotprice* s, Spotprice* sp) {
    Logics_Spotprice_ClearOutputs(s);
    s->record = sp;
    s->spanMode = false;
    if (s->type > kLastType) return;
    const Figure& f = g_Figures[s->type];
    if (f.window == NOW) {
        s->value = &sp->now;
        return;
    }
    // The window is kept so that Work can test its average for NaN on each pass.
    s->window = f.window == FORWARD ? &sp->forward : f.window == TODAY ? &sp->today : &sp->month;
    s->value = FieldOf(s->window, f.field, &s->timeRef);
}

// The local hour holding ms: false when it cannot be placed (no time zone).
static bool LocalHour(uint64_t ms, DateTimeMS* out) {
    // Cutting to the hour (14:37:25 becomes 14:00:00) also means that inputs moving within one
    // hour do not cause the span to be computed again.
    return DateTimeMS_SetEpoch(out, ms) == 0 && DateTimeMS_Set(out, -1, -1, -1, -1, 0, 0, 0) == 0;
}

// Span mode: 0 the figures of the span chosen; -1 they cannot be had.
static int ChooseSpan(Logics_Spotprice* s, Spotprice* sp, const DateTimeMS& start, const DateTimeMS& end) {
    Logics_Spotprice_ClearOutputs(s);
    s->record = sp;
    s->spanMode = true;
    // The figures are computed into the instance and stay as they are until the next choice. The
    // limits are stored only after this succeeds.
    if (SpotpriceServer_GetSpanStats(sp, &start, &end, &s->span) != 0) return -1;
    s->start = start;
    s->end = end;
    switch (s->type) {
    case 0: {
        // The price of the quarter-hour at the start, kept in the middle's slot.
        DateTimeMS at = start;
        // Overwriting the middle is harmless to the other types, because a change of type computes
        // the whole span again.
        if (SpotpriceServer_GetValue(sp, &at, &s->span.mid) != 0) return -1;
        s->value = &s->span.mid;
        break;
    }
    case 1: s->value = FieldOf(&s->span, MIN, &s->timeRef); break;
    case 2: s->value = FieldOf(&s->span, MID, &s->timeRef); break;
    case 3: s->value = FieldOf(&s->span, AVG, &s->timeRef); break;
    case 4: s->value = FieldOf(&s->span, MAX, &s->timeRef); break;
    // The value stays null, so Work reports an error for types 5 to 16 in span mode.
    default: break; // no figure of a span
    }
    return 0;
}

void Logics_Spotprice_Work(void* instance, int32_t, double) {
    Logics_Spotprice* s = (Logics_Spotprice*)instance;
    Spotprice* sp = g_Spotprice;
    if (!sp) {
        DateTimeMS_Clear(&s->start);
        DateTimeMS_Clear(&s->end);
        Logics_Spotprice_ClearOutputs(s);
        // With the record forgotten and the value null, the figure is chosen afresh once a shared
        // record exists.
        s->record = nullptr;
        s->error = 1;
        return;
    }
    s->error = 0;
    uint32_t v = s->type;
    if (s->typeIn) {
        int32_t wanted = 0;
        LogicBlock_ToInteger<int32_t>(*s->typeIn, &wanted); // NaN gives 0
        // A type outside 0..16 falls back to 0, the current price or the price at the span's
        // start: both -1 and 17 give 0.
        v = wanted < 0 || wanted > (int32_t)kLastType ? 0 : (uint32_t)wanted;
    }

    // Span mode needs both times connected; with only one, the global figures are used.
    if (s->startIn && s->endIn) {
        uint64_t startMS = 0, endMS = 0;
        DateTimeMS start, end;
        if (!Logics_WallTime_InputMS(*s->startIn, &startMS) || !Logics_WallTime_InputMS(*s->endIn, &endMS) ||
            !LocalHour(startMS, &start) || !LocalHour(endMS, &end)) {
            Logics_Spotprice_ClearOutputs(s);
            s->error = 1;
            return;
        }
        // The record is compared because the stored pointers may lead into an earlier shared
        // object, and the mode because the same type number means a different figure in each mode.
        if (start.epoch != s->start.epoch || end.epoch != s->end.epoch || v != s->type || !s->value ||
            !s->spanMode || s->record != sp) {
            // Stored before the choice, since ChooseSpan reads the type from the instance.
            s->type = v;
            if (ChooseSpan(s, sp, start, end) != 0) {
                Logics_Spotprice_ClearOutputs(s);
                s->error = 1;
                return;
            }
        }
    } else if (v != s->type || !s->value || s->spanMode || s->record != sp) {
        s->type = v;
        ChooseGlobal(s, sp);
    }

    // A window without any price has no figures (its min and max are sentinels),
    // and the current price is none while the current quarter hour holds no price.
    if (!s->value || (s->window && std::isnan(s->window->avg)) || (s->value == &sp->now && !sp->nowStored)) {
        // Only the outputs are zeroed here. A reference already chosen stays, so the price returns
        // by itself once its window holds one.
        s->price = 0;
        s->time = 0;
        s->timeToPrice = 0;
        s->error = 1;
        return;
    }
    s->price = (double)*s->value;
    if (s->timeRef) {
        s->time = (double)(s->timeRef->epoch / 1000);
        // The time is in whole seconds but the clock keeps its milliseconds: a price at 7200 s
        // seen at 7000.5 s gives 199.5. The result is negative once the instant has passed.
        s->timeToPrice = s->time - (double)SystemTimeMS() / 1000.0;
    } else {
        s->time = 0;
        s->timeToPrice = 0;
    }
}

void Logics_Spotprice_Dispose(void* instance) {
    Logics_Spotprice* s = (Logics_Spotprice*)instance;
    if (!s) return;
    // The shared part is released first because the call still needs the instance.
    Spotprice_DisposeGlobal(s);
    LogicBlock_FreeInstance(s);
}
