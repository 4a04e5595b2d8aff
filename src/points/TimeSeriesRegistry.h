// TimeSeriesRegistry: the one place series are opened. It keeps at most one
// open TimeSeries per series for the whole process and shares it among one
// writer and any number of readers; the series closes when its last user
// releases it.
//
// Keys are series UUIDs: every text is parsed with uuid_Parse and the
// canonical lower-case form is the key, so "AB..." and "ab..." are the same
// entry (and never two writers).
//
// Contract of TimeSeriesRegistry_Acquire: a writer that gets 1 gives the
// series its header with TimeSeries_Create (usually then TimeSeries_SetUnit
// and TimeSeriesMeta_Set) before any other use; a reader that gets 1 releases
// it at once and treats the series as absent. Every successful acquire is
// matched by one release with the same mode.
//
// Signals: Initialize installs a flush for SIGINT, SIGTERM and SIGHUP where
// the action is still the default (in daemon mode SIGTERM and SIGHUP are
// ignored already, so only SIGINT gets it). The handler is async-signal-safe:
// it calls nothing but fsync on a fixed table of the open series' descriptors
// (kept current outside it), then restores the default action and raises the
// signal again, so the process ends as that signal prescribes.
//
// Single thread; the registry lives from OrmuController_Start to the end of
// OrmuController_Stop, whose last step is TimeSeriesRegistry_Dispose.
#pragma once
#include <cstdint>

#include "Libs/LinkedList.h"
#include "Libs/uuid.h"

struct TimeSeries;

constexpr int TIMESERIES_REGISTRY_READER = 0;
constexpr int TIMESERIES_REGISTRY_WRITER = 1;
// Open series whose descriptors the signal handler syncs; more may be open,
// each still flushed by its own writes.
constexpr int TIMESERIES_REGISTRY_SIGNAL_SLOTS = 1024;

struct TimeSeriesRegistry_Entry {
    TimeSeries* series = nullptr; // owned by the entry
    ::uuid uuid;                  // its canonical text is the key
    int32_t readers = 0;          // reader references, never below 0
    uint8_t writer = 0;           // 1 while a writer holds the series
};

struct TimeSeriesRegistry {
    LinkedList entries; // TimeSeriesRegistry_Entry*, in the order they were opened
};

extern TimeSeriesRegistry* g_TimeSeriesRegistry; // null before Initialize and after Dispose

// 0 created; 1 already there; -1 out of memory. Installs the signal handlers.
int TimeSeriesRegistry_Initialize();
// mode TIMESERIES_REGISTRY_WRITER or _READER. 0 the series was open already or
// its file had a valid header; 1 new or empty (for a writer the empty file now
// exists; for a reader of a series without a file none is made); -1 a writer
// is wanted and one exists; -2 the series cannot be opened, or out of memory;
// -3 a missing argument or a text that is not a UUID.
int TimeSeriesRegistry_Acquire(const char* uuidText, int mode, TimeSeries** out);
// 0; -1 missing or non-UUID text, or no such entry; -2 writer release without
// a writer; -3 reader release with no readers. A refused release changes nothing.
int TimeSeriesRegistry_Release(const char* uuidText, int mode);
bool TimeSeriesRegistry_HasWriter(const char* uuidText);
// 0 and the series (out may be null) when open; 1 when not.
int TimeSeriesRegistry_Find(const char* uuidText, TimeSeries** out);
// The header of a series for a listing, opening nothing for use: copied from
// the open record when the registry holds the series, else read with
// TimeSeries_InitializeReadOnly (no file is created, changed or removed).
// *out is a closed record holding the figures (start, end, interval, type,
// unit). 0; 1 no file, an empty one, or an open series not yet formatted;
// -3/-4 the file cannot be read or its header is damaged; -6 a missing
// argument or a text that is not a UUID.
int TimeSeriesRegistry_PeekHeader(const char* uuidText, TimeSeries* out);
void TimeSeriesRegistry_FlushAll(); // flushes every open series file to the device
// Closes every entry left (each logged as dangling) and frees the registry.
void TimeSeriesRegistry_Dispose();

// Number of entries (0 without a registry).
int TimeSeriesRegistry_Count();
