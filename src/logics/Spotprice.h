// Spotprice: the shared day-ahead electricity price object. It fetches the
// prices of one price area (setting "area", 1..4) over HTTPS from the host of
// the setting "spotprice/host", keeps them per quarter hour in öre/kWh in the
// price series (the "CDB"), recomputes its summary figures every minute and
// answers price look-ups for the spot-price service and blocks.
//
// Lifetime: one object per process in g_Spotprice, shared by reference-
// counted users. Every user (the spot-price service, each spot-price block)
// attaches with Spotprice_InitializeGlobal (its own non-null pointer as the
// key) before it reads g_Spotprice and detaches with Spotprice_DisposeGlobal;
// the first attach creates the object, the detach that leaves no user frees
// it. A user may read g_Spotprice and its figures only while attached, and
// every user detaches before the time-series registry is disposed (the object
// holds the price series as its writer). A request still in flight when the
// object goes carries no pointer to it: its completion finds no object of its
// generation and stores nothing.
//
// Tasks: "Spotprice/Update" (first run 10 s after creation, then at the start
// of every minute: figures, area check). Both tasks sleep on the monotonic
// clock, at most a minute at a time, and look at the wall clock on waking, so
// a clock step delays no update or fetch beyond its due time. and "Spotprice/Polling" (first run
// 10 s after creation, then daily at 16:15 local time: fetch of today, and
// of tomorrow from 16:15 on; a wanted day that holds no price a minute later
// is fetched again with a back-off of 1, 2, 4 ... up to 30 minutes until its
// prices are stored). While the process time zone is not applied,
// both tasks, the update, the poll and the completion do nothing and the
// tasks try again a minute later.
//
// The price series: "TS/7fbc3e1b-9d57-4d80-913b-83b6bc444069.ts", 900000 ms,
// FLOAT, unit "öre/kWh", new series start at 2025-11-01 00:00 UTC, sidecar
// name "Spotpris". A series of another interval or type is deleted and made anew.
//
// A response is a JSON array of {"SEK_per_kWh": number, "time_start": text};
// "time_start" is "YYYY-MM-DDTHH:MM:SS" with an optional fraction and an
// optional UTC offset ("Z", "+HH:MM", "-HHMM", "+HH"). With an offset the
// price is placed by it (both summer-time days keep every quarter hour);
// without one it is read as local wall-clock time. Entries outside the
// fetched local day widened by a day on each side, and prices whose x100 is
// not finite in single precision, are skipped. Single thread.
#pragma once
#include <cstdint>

#include "Libs/DateTimeMS.h"
#include "Libs/LinkedList.h"

struct StateMachineTask;
struct TimeSeries;
struct SimpleHTTPClient;

constexpr char SPOTPRICE_SERIES_UUID[] = "7fbc3e1b-9d57-4d80-913b-83b6bc444069";
constexpr uint64_t SPOTPRICE_INTERVAL_MS = 900000;
constexpr uint64_t SPOTPRICE_SERIES_START_MS = 1761955200000ULL; // 2025-11-01 00:00:00 UTC
constexpr char SPOTPRICE_UNIT[] = "öre/kWh";
constexpr char SPOTPRICE_META_NAME[] = "Spotpris";
constexpr char SPOTPRICE_META_DESCRIPTION[] = "Day-ahead spotpriser från";
constexpr char SPOTPRICE_HOST_SETTING[] = "spotprice/host"; // "host" or "host:port"; empty: no requests
constexpr char SPOTPRICE_AREA_SETTING[] = "area";
constexpr int SPOTPRICE_AREA_DEFAULT = 4;
constexpr char SPOTPRICE_PATH_FORMAT[] = "/api/v1/prices/%i/%02d-%02d_SE%i.json";
constexpr uint64_t SPOTPRICE_TIMEOUT_MS = 15000;
constexpr uint64_t SPOTPRICE_START_DELAY_MS = 10000;
constexpr uint64_t SPOTPRICE_RETRY_MS = 60000;             // while the time zone is not applied
constexpr uint64_t SPOTPRICE_RETRY_FIRST_MS = 60000;       // a fetch is checked, and first retried, after this
constexpr uint64_t SPOTPRICE_RETRY_MAX_MS = 1800000;       // longest back-off between retries of a missing day
constexpr uint64_t SPOTPRICE_WAKE_MAX_MS = 60000;          // longest monotonic sleep towards a wall-clock time
constexpr uint64_t SPOTPRICE_BODY_MAX = 1u << 20;          // a longer response is refused by the client
constexpr int SPOTPRICE_POLL_HOUR = 16;
constexpr int SPOTPRICE_POLL_MINUTE = 15;
constexpr float SPOTPRICE_MIN_START = 9999999.0f;  // min of a span without prices
constexpr float SPOTPRICE_MAX_START = -9999999.0f; // max of a span without prices
constexpr uint8_t SPOTPRICE_SLOT_VALID = 0x01;     // SpotpriceSlot.flags: value holds a stored price
constexpr uint8_t SPOTPRICE_SLOT_SELECTED = 0x02;  // SpotpriceSlot.flags: the caller's selection mark

struct SpotpriceSpanStats {
    float min = 0;        // lowest price of the span
    DateTimeMS minTime;   // start of the first slot holding min
    float max = 0;        // highest price of the span
    DateTimeMS maxTime;   // start of the first slot holding max
    float mid = 0;        // min + (max - min) / 2
    float avg = 0;        // sum / priced slots (NaN for none)
};

struct SpotpriceSlot {
    float value = 0;   // öre/kWh (0 when absent)
    DateTimeMS time;   // start of the quarter hour
    uint8_t flags = 0; // SPOTPRICE_SLOT_VALID, SPOTPRICE_SLOT_SELECTED; other bits left alone
};

struct Spotprice {
    LinkedList users;                      // attached users' pointers (not owned)
    StateMachineTask* pollTask = nullptr;  // "Spotprice/Polling"
    StateMachineTask* updateTask = nullptr; // "Spotprice/Update"
    TimeSeries* series = nullptr;          // the price series, held as writer; null while there is none
    float now = 0;                         // price of the quarter hour holding the current time
    bool nowStored = false;                // the last update found a price for the current quarter hour;
                                           // without one `now` keeps its last value and is not current
    SpotpriceSpanStats today;              // local midnight today .. local midnight tomorrow
    SpotpriceSpanStats forward;            // start of the current local hour .. the end of tomorrow
    SpotpriceSpanStats month;              // local midnight of the 1st of the month .. now
    int32_t area = 0;                      // price area last read from the settings; 0 until then
    uint32_t generation = 0;               // names this object in its requests
    uint64_t pollDue = 0;                  // wall ms of the next daily fetch; 0 before the first
    uint32_t retryStep = 0;                // back-off steps taken for a day without prices
};

extern Spotprice* g_Spotprice;

// ---- the shared object ----
// 0 attached (the object made when it was the first); 1 attached already
// (nothing changed); -1 no user; -2 the object could not be made.
int Spotprice_InitializeGlobal(void* user);
// Detaches the user; the last one frees the object. Nothing for null, an
// unknown user or no object.
void Spotprice_DisposeGlobal(void* user);
int Spotprice_InitializePtr(Spotprice** out); // 0; -1 out of memory; -2 Spotprice_Initialize failed
int Spotprice_Initialize(Spotprice* sp);      // 0; -1 a task could not be made
void Spotprice_Dispose(Spotprice* sp);        // tasks deleted, series released
void Spotprice_DisposePtr(Spotprice** sp);

// ---- the price series ----
// 1 loaded from disk; 0 newly created; -1 not opened; -2 not created; -3 not re-created after a reset.
int Spotprice_CreateDatabase(Spotprice* sp);

// ---- tasks, fetching ----
void Spotprice_Work(StateMachineTask* task, uint64_t now);
int Spotprice_Update(Spotprice* sp); // 0 (figures recomputed, or nothing before the time zone)
// Starts the fetch of the local calendar day of `day`: 0 handed to the HTTP
// client; -1 area outside 1..4; -2 time zone not applied; -3 no host set;
// -4 the host setting is not a host; -5 the client refused the request.
int SpotpriceServer_Poll(Spotprice* sp, const DateTimeMS* day);
void Spotprice_Callback(void* user, int event, SimpleHTTPClient* client);
// Stores the prices of a response body whose times lie in [fromMS, toMS):
// the number stored; -1 not JSON; -2 no series; -3 time zone not applied.
int Spotprice_StoreResponse(Spotprice* sp, const char* body, uint64_t fromMS, uint64_t toMS);
// "time_start" into epoch ms: 0; -1 not a time of that form; -2 a local time
// while the time zone is not applied.
int Spotprice_ParseTime(const char* text, uint64_t* epochMS);

// ---- look-ups ----
// 0 with the price of the slot holding `time` (price may be null; time moves
// to the slot's start); -1 no price there (or the time zone is not applied); -2 no series.
int SpotpriceServer_GetValue(Spotprice* sp, DateTimeMS* time, float* price);
// count slots in 15-minute steps from the start of the local hour of `from`:
// 0; -1 no series or the time zone not applied (the slots then hold no price).
int SpotpriceServer_Getvalues(Spotprice* sp, const DateTimeMS* from, SpotpriceSlot* slots, int count);
// By value (byTime 0: priced slots first, by value; unpriced last) or by time;
// ascending unless descending. Not stable.
void SpotpriceServer_Sortvalues(SpotpriceSlot* slots, int count, int byTime, int descending);
// Figures of [from, to) (from null: start of the current local hour; to null:
// start of the local hour of the span's start): 0 when a slot holds a price;
// -1 none does, no series or no time zone. The figures are written in every case.
int SpotpriceServer_GetSpanStats(Spotprice* sp, const DateTimeMS* from, const DateTimeMS* to,
                                 SpotpriceSpanStats* stats);
