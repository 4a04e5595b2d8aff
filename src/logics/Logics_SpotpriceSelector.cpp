// SpotpriceSelector: the two days' items, the selection by price and the
// next switching instants.
#include "logics/Logics_SpotpriceSelector.h"

#include "logics/Logics_WallTime.h"

#include "core/NLog.h"
#include "core/portability.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// Keeps two arrays of quarter-hour items, one for today and one for tomorrow, and derives the
// switching state from them on each pass. Work cuts the time to its local midnight, has each day's
// items fetched or kept, marks the cheapest ones and writes the day's map, and only then searches
// both arrays for the next selected and the next unselected item. The selected flags live in the
// items themselves, so the marking must come before the search. The arrays and maps belong to the
// instance; the prices come from the shared object, which the instance uses until Dispose.
static const char LOG_TAG[] = "SpotpriceSelector";
constexpr int N = LOGICS_SPOTPRICESELECTOR_ITEMS;

static const LogicBlock_Port g_Outputs[] = {
    {LOGIC_KIND_BOOL, "Output", offsetof(Logics_SpotpriceSelector, output)},
    {LOGIC_KIND_DEC, "NextOn", offsetof(Logics_SpotpriceSelector, nextOn)},
    {LOGIC_KIND_DEC, "NextOff", offsetof(Logics_SpotpriceSelector, nextOff)},
    {LOGIC_KIND_DEC, "TimeToNextOn", offsetof(Logics_SpotpriceSelector, timeToNextOn)},
    {LOGIC_KIND_DEC, "TimeToNextOff", offsetof(Logics_SpotpriceSelector, timeToNextOff)},
    {LOGIC_KIND_STRING, "MapToday", offsetof(Logics_SpotpriceSelector, mapToday)},
    {LOGIC_KIND_STRING, "MapTomorrow", offsetof(Logics_SpotpriceSelector, mapTomorrow)},
    {LOGIC_KIND_BOOL, "Error", offsetof(Logics_SpotpriceSelector, error)},
};
static const LogicBlock_Port g_Inputs[] = {
    {LOGIC_KIND_DEC, "Quarters", offsetof(Logics_SpotpriceSelector, quartersIn)},
    {LOGIC_KIND_DEC, "Time", offsetof(Logics_SpotpriceSelector, timeIn)},
};

// Quarters within 0..96; NaN none.
static double Quarters(double value) {
    // NaN is tested first because its comparisons are all false, so std::clamp would hand it
    // through unchanged.
    return std::isnan(value) ? 0.0 : std::clamp(value, 0.0, (double)N);
}

int Logics_SpotpriceSelector_Initialize(LogicBlock* block, void** instance) {
    Logics_SpotpriceSelector* s = LogicBlock_NewInstance<Logics_SpotpriceSelector>(
        block, Logics_SpotpriceSelector_GetOutputPtr, Logics_SpotpriceSelector_GetInputPtr,
        Logics_SpotpriceSelector_Work, Logics_SpotpriceSelector_Dispose);
    if (!s) return -1;
    if (wString_Initialize(&s->mapToday, N) != 0 || wString_Initialize(&s->mapTomorrow, N) != 0) {
        wString_Dispose(&s->mapToday);
        LogicBlock_FreeInstance(s);
        return -1;
    }
    // From here on a failure has both map strings to release as well as the instance.
    int rc = Spotprice_InitializeGlobal(s);
    if (rc < 0) {
        LOG_DBG("Spotprice_InitializeGlobal: %i", rc);
        wString_Dispose(&s->mapToday);
        wString_Dispose(&s->mapTomorrow);
        LogicBlock_FreeInstance(s);
        return -1;
    }
    LogicBlock_GetConstant_WLDEC(block, "Quarters", &s->quarters);
    // The constant gets the same limits as the input, so the count taken from it never exceeds the
    // number of items.
    s->quarters = Quarters(s->quarters);
    block->divider = 1;
    if (instance) *instance = s;
    return 0;
}

bool Logics_SpotpriceSelector_GetOutputPtr(void* instance, const char* kind, const char* name, void** out) {
    return LogicBlock_Output(g_Outputs, instance, kind, name, out);
}

bool Logics_SpotpriceSelector_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot) {
    return LogicBlock_Input(g_Inputs, instance, kind, name, slot);
}

// Writes the map only when its text changes, although the selection is rebuilt on each pass. A
// string without a buffer compares as empty.
static void SetMap(wString* map, const char* text) {
    if (strcmp(map->buffer ? map->buffer : "", text) != 0) wString_Set(map, text);
}

void Logics_SpotpriceSelector_ClearOutputs(Logics_SpotpriceSelector* s) {
    s->output = 0;
    s->nextOn = 0;
    s->nextOff = 0;
    s->timeToNextOn = 0;
    s->timeToNextOff = 0;
    SetMap(&s->mapToday, "");
    SetMap(&s->mapTomorrow, "");
}

// The items are kept when the first one starts at this midnight and no item of the day lacks a
// price. Nothing moves from tomorrow to today when the date changes: the new midnight no longer
// matches the first item, so the array is fetched again.
int Logics_SpotpriceSelector_GetOutput(Logics_SpotpriceSelector*, const DateTimeMS* day, SpotpriceSlot* items) {
    // The day ends at the next local midnight: on the day summer time starts
    // (92 quarter hours) the last four items lie in the next day and are
    // never the day's own, priced or not.
    DateTimeMS end = *day;
    // If the next midnight cannot be computed, the limit is set so high that all items count as
    // the day's own.
    const uint64_t dayEnd = DateTimeMS_AddDays(&end, 1) == 0 ? end.epoch : UINT64_MAX;
    bool complete = items[0].time.epoch == day->epoch;
    for (int i = 0; complete && i < N; i++)
        complete = items[i].time.epoch >= dayEnd || (items[i].flags & SPOTPRICE_SLOT_VALID) != 0;
    if (complete) return 1;
    if (SpotpriceServer_Getvalues(g_Spotprice, day, items, N) != 0) return -1;
    // Without their price flag the items past the day's end sort last, are never selected and show
    // as '?'. On a 92-quarter day these are items 92 to 95.
    for (int i = 0; i < N; i++)
        if (items[i].time.epoch >= dayEnd) items[i].flags = (uint8_t)(items[i].flags & ~SPOTPRICE_SLOT_VALID);
    return 0;
}

static bool Valid(const SpotpriceSlot& item) {
    return (item.flags & SPOTPRICE_SLOT_VALID) != 0;
}

void Logics_SpotpriceSelector_SortSetOutput(SpotpriceSlot* items, int count, wString* map) {
    // By price through an index, so the items stay in time order: priced
    // items first, cheaper first, equal prices in time order.
    uint8_t order[N];
    // One byte per index is enough for 96 items.
    for (int i = 0; i < N; i++)
        order[i] = (uint8_t)i;
    // The index as the last criterion makes the order total, so the result is the same on each
    // pass even though std::sort is not stable.
    std::sort(order, order + N, [items](uint8_t a, uint8_t b) {
        const bool va = Valid(items[a]), vb = Valid(items[b]);
        if (va != vb) return va;
        if (va && items[a].value != items[b].value) return items[a].value < items[b].value;
        return a < b;
    });
    // For example, with count 2 and items priced 5, 3, 3 and none, the order is 1, 2, 0, 3; items
    // 1 and 2 are taken and the map starts with "011?". With fewer priced items than count, all
    // priced ones are taken.
    int taken = 0;
    for (int k = 0; k < N; k++) {
        SpotpriceSlot& item = items[order[k]];
        if (Valid(item) && taken < count) {
            item.flags |= SPOTPRICE_SLOT_SELECTED;
            taken++;
        } else {
            // Kept items still carry the flags of the previous pass, so a smaller count or a new
            // order needs the old marks removed.
            item.flags = (uint8_t)(item.flags & ~SPOTPRICE_SLOT_SELECTED);
        }
    }
    char text[N + 1];
    for (int i = 0; i < N; i++)
        text[i] = !Valid(items[i]) ? '?' : (items[i].flags & SPOTPRICE_SLOT_SELECTED) ? '1' : '0';
    text[N] = 0;
    SetMap(map, text);
}

static bool Selected(const SpotpriceSlot& item) {
    return Valid(item) && (item.flags & SPOTPRICE_SLOT_SELECTED);
}

// Today's items before `from` are skipped, and a `from` of 96 goes straight to tomorrow. The
// result points into the instance's own arrays, so it holds only until they are fetched or marked
// again.
const SpotpriceSlot* Logics_SpotpriceSelector_GetNext(const Logics_SpotpriceSelector* s, int from, bool selected) {
    for (int i = std::max(from, 0); i < N; i++)
        if (Selected(s->today[i]) == selected) return &s->today[i];
    for (int i = 0; i < N; i++)
        if (Selected(s->tomorrow[i]) == selected) return &s->tomorrow[i];
    return nullptr;
}

void Logics_SpotpriceSelector_Work(void* instance, int32_t, double) {
    Logics_SpotpriceSelector* s = (Logics_SpotpriceSelector*)instance;
    if (!g_Spotprice) {
        Logics_SpotpriceSelector_ClearOutputs(s);
        s->error = 1;
        return;
    }
    s->error = 0;
    // The input overwrites the stored constant, so the last value read stays in force if the input
    // is no longer there.
    if (s->quartersIn) s->quarters = Quarters(*s->quartersIn);
    int count = 0;
    LogicBlock_ToInteger<int>(s->quarters, &count);

    uint64_t now = 0;
    if (!s->timeIn || !Logics_WallTime_InputMS(*s->timeIn, &now)) now = SystemTimeMS();
    DateTimeMS day, next;
    // Setting the time of day to zero turns now into the local midnight from which the items are
    // counted.
    if (DateTimeMS_SetEpoch(&day, now) != 0 || DateTimeMS_Set(&day, -1, -1, -1, 0, 0, 0, 0) != 0) {
        // No local time yet: no day to speak of.
        Logics_SpotpriceSelector_ClearOutputs(s);
        s->error = 1;
        return;
    }
    next = day;
    DateTimeMS_AddDays(&next, 1);

    struct Day {
        const DateTimeMS* start;
        SpotpriceSlot* items;
        wString* map;
    } days[] = {{&day, s->today, &s->mapToday}, {&next, s->tomorrow, &s->mapTomorrow}};
    // The marking runs even for items that were kept, because the count may have changed since the
    // last pass.
    for (const Day& d : days) {
        if (Logics_SpotpriceSelector_GetOutput(s, d.start, d.items) < 0)
            SetMap(d.map, "");
        else
            Logics_SpotpriceSelector_SortSetOutput(d.items, count, d.map);
    }

    // 01:50 after midnight is 110 minutes, which gives item 7. The limit of N covers the 25-hour
    // day: 24.5 hours give 98, cut to 96, so the search starts with tomorrow.
    const int current = now >= day.epoch ? (int)std::min<uint64_t>((now - day.epoch) / SPOTPRICE_INTERVAL_MS, N) : 0;
    const SpotpriceSlot* on = Logics_SpotpriceSelector_GetNext(s, current, true);
    const SpotpriceSlot* off = Logics_SpotpriceSelector_GetNext(s, current, false);
    // On exactly while the item holding now is selected (the next selected
    // item has begun); outside every item (the autumn day's last hour) off.
    s->output = on && now >= on->time.epoch ? 1 : 0;
    // The item found may already be running. At 01:50 with item 7 selected, NextOn is its start at
    // 01:45 and TimeToNextOn is 0; if item 12 is the next unselected one, NextOff is 03:00 and
    // TimeToNextOff 4200. The comparison with now also keeps the unsigned difference from wrapping
    // around.
    if (on) {
        s->nextOn = (double)(on->time.epoch / 1000);
        s->timeToNextOn = now < on->time.epoch ? (double)(on->time.epoch - now) / 1000.0 : 0;
    } else {
        s->nextOn = -1;
        s->timeToNextOn = -1;
    }
    if (off) {
        s->nextOff = (double)(off->time.epoch / 1000);
        s->timeToNextOff = now < off->time.epoch ? (double)(off->time.epoch - now) / 1000.0 : 0;
    } else {
        s->nextOff = -1;
        s->timeToNextOff = -1;
    }
}

// Ends the use of the shared object while the instance still exists, then releases the maps and
// the instance. Null is accepted.
void Logics_SpotpriceSelector_Dispose(void* instance) {
    Logics_SpotpriceSelector* s = (Logics_SpotpriceSelector*)instance;
    if (!s) return;
    Spotprice_DisposeGlobal(s);
    wString_Dispose(&s->mapToday);
    wString_Dispose(&s->mapTomorrow);
    LogicBlock_FreeInstance(s);
}
