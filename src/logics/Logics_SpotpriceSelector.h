// SpotpriceSelector (type 1403): picks the cheapest quarter-hours of today
// and of tomorrow ("Quarters" of each day, 0..96, constant and input) and
// switches "Output" on during today's; "NextOn" / "NextOff" give the next
// switching instants across both days, the maps one character per
// quarter-hour ('1' selected, '0' priced, '?' no price). A user of
// g_Spotprice from Initialize to Dispose; runs once per tick.
//
// A day's 96 items run from its local midnight in 15-minute steps of real
// time, and the current item is the one holding now (time since local
// midnight), so Output always agrees with MapToday. On the 23-hour day of
// the spring change the last four items are the first hour of the next
// day; on the 25-hour day of the autumn change the items end at 23:00, so
// the day's last hour belongs to no item (Output false, the search for the
// next switching goes on with tomorrow's items). Quarter-hours of equal
// price are taken earliest first. A day is fetched again while any of its
// items has no price (so tomorrow's, before its prices are in, on every tick).
#pragma once
#include "logics/LogicBlock.h"
#include "logics/Spotprice.h"

#include "Libs/wString.h"

constexpr int LOGICS_SPOTPRICESELECTOR_ITEMS = 96;

struct Logics_SpotpriceSelector {
    LogicBlock* block = nullptr;
    const double* quartersIn = nullptr; // "Quarters" (DEC), kept; NaN acts as 0
    const double* timeIn = nullptr;     // "Time" (DEC, epoch s); not a time: the wall clock
    uint8_t output = 0;                 // output "Output"
    double nextOn = 0;                  // output "NextOn" (epoch s, -1 none)
    double nextOff = 0;                 // output "NextOff" (epoch s, -1 none)
    double timeToNextOn = 0;            // output "TimeToNextOn" (s, -1 none)
    double timeToNextOff = 0;           // output "TimeToNextOff" (s, -1 none)
    wString mapToday;                   // output "MapToday"
    wString mapTomorrow;                // output "MapTomorrow"
    uint8_t error = 0;                  // output "Error"
    double quarters = 5.0;              // constant "Quarters"
    SpotpriceSlot today[LOGICS_SPOTPRICESELECTOR_ITEMS];
    SpotpriceSlot tomorrow[LOGICS_SPOTPRICESELECTOR_ITEMS];
};

int Logics_SpotpriceSelector_Initialize(LogicBlock* block, void** instance); // 0; -1
bool Logics_SpotpriceSelector_GetOutputPtr(void* instance, const char* kind, const char* name, void** out);
bool Logics_SpotpriceSelector_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot);
void Logics_SpotpriceSelector_Work(void* instance, int32_t tick, double now);
void Logics_SpotpriceSelector_Dispose(void* instance);
// Output false, the times 0, both maps empty.
void Logics_SpotpriceSelector_ClearOutputs(Logics_SpotpriceSelector* s);
// The day's items from its local midnight `day`: 1 complete and kept; 0
// fetched; -1 no price database (or no time zone).
int Logics_SpotpriceSelector_GetOutput(Logics_SpotpriceSelector* s, const DateTimeMS* day, SpotpriceSlot* items);
// Marks the `count` cheapest priced items selected (equal prices: the
// earlier first), clears the rest, and writes the map into `map` when it differs.
void Logics_SpotpriceSelector_SortSetOutput(SpotpriceSlot* items, int count, wString* map);
// The first item from today's `from` on (then tomorrow's from the first)
// whose selected flag equals `selected` (an item without a price counts as
// unselected): the item, or null.
const SpotpriceSlot* Logics_SpotpriceSelector_GetNext(const Logics_SpotpriceSelector* s, int from, bool selected);
