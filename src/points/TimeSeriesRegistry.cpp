// TimeSeriesRegistry: the process-wide table of open series, one entry per
// series UUID holding the one TimeSeries record that its writer and readers
// share. The registry record and its entries are owned here; callers hold
// borrowed pointers between their acquire and release. All calls come from
// the worker thread.
//
// Signal flush: the handler must not touch stdio, the allocator or the list
// (it may interrupt any of them), so it works from a fixed table of the open
// series' descriptors that acquire and release keep current. It calls only
// fsync on each (series files are written with pwrite, so the bytes are with
// the kernel already), puts the default action back and
// raises the signal again.
#include "points/TimeSeriesRegistry.h"

#include "Libs/File.h"
#include "core/NLog.h"
#include "core/WAllocator.h"
#include "points/TimeSeries.h"
#include "points/TimeSeriesMeta.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <new>

static const char LOG_TAG[] = "TimeSeriesRegistry";

TimeSeriesRegistry* g_TimeSeriesRegistry = nullptr;

// ---- the signal handler's descriptor table ----

// Descriptor + 1 of each open series, 0 for a free slot (so the zeroed table
// names no descriptor).
static volatile sig_atomic_t s_SignalDescriptors[TIMESERIES_REGISTRY_SIGNAL_SLOTS];
static bool s_SignalTableFullLogged = false;

static void TrackDescriptor(int fd) {
    if (fd < 0) return;
    for (auto& slot : s_SignalDescriptors) {
        if (slot == 0) {
            slot = fd + 1;
            return;
        }
    }
    if (!s_SignalTableFullLogged) {
        s_SignalTableFullLogged = true;
        LOG_WRN("TimeSeriesRegistry: more than %i series open; the signal flush skips the rest",
                TIMESERIES_REGISTRY_SIGNAL_SLOTS);
    }
}

static void UntrackDescriptor(int fd) {
    if (fd < 0) return;
    for (auto& slot : s_SignalDescriptors) {
        if (slot == fd + 1) {
            slot = 0;
            return;
        }
    }
}

static void FlushOnSignal(int signalNumber) {
    int savedErrno = errno;
    for (const auto& slot : s_SignalDescriptors) {
        int value = slot;
        if (value > 0) File_PlatformFsync(value - 1);
    }
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signalNumber, &action, nullptr);
    // Pending while this handler runs; delivered with the default action on return.
    raise(signalNumber);
    errno = savedErrno;
}

// Installs the flush where the signal still has its default action; an
// ignored signal or another handler is left alone.
static void InstallHandler(int signalNumber) {
    struct sigaction current;
    if (sigaction(signalNumber, nullptr, &current) != 0) return;
    if ((current.sa_flags & SA_SIGINFO) || current.sa_handler != SIG_DFL) return;
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = FlushOnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(signalNumber, &action, nullptr);
}

// ---- entries ----

// True when the text is exactly a UUID; its canonical text goes to id.
static bool Canonical(const char* text, uuid* id) {
    return text && strnlen(text, UUID_TEXT_LENGTH + 1) == UUID_TEXT_LENGTH && uuid_Parse(id, text) == 0;
}

static TimeSeriesRegistry_Entry* FindEntry(const char* canonicalText) {
    if (!g_TimeSeriesRegistry) return nullptr;
    for (LinkedList_Node* node = g_TimeSeriesRegistry->entries.head; node; node = node->next) {
        auto* entry = static_cast<TimeSeriesRegistry_Entry*>(node->item);
        if (strcmp(entry->uuid.text, canonicalText) == 0) return entry;
    }
    return nullptr;
}

static void FreeEntry(TimeSeriesRegistry_Entry* entry) {
    UntrackDescriptor(TimeSeries_GetDescriptor(entry->series));
    TimeSeries_DisposePtr(&entry->series);
    entry->~TimeSeriesRegistry_Entry();
    WAllocator_Free(entry);
}

int TimeSeriesRegistry_Initialize() {
    if (g_TimeSeriesRegistry) return 1;
    void* block = WAllocator_Alloc(sizeof(TimeSeriesRegistry));
    if (!block) return -1;
    g_TimeSeriesRegistry = new (block) TimeSeriesRegistry{};
    LinkedList_Initialize(&g_TimeSeriesRegistry->entries);
    InstallHandler(SIGINT);
    InstallHandler(SIGTERM);
    InstallHandler(SIGHUP);
    // Sidecar rewrites cut short by a crash leave their temporary files.
    static const char* const kSidecars[] = {TIMESERIESMETA_ENDING};
    File_RemoveLeftoversIn(TIMESERIES_FOLDER, kSidecars, 1);
    LOG_INF("TimeSeriesRegistry: Initialized");
    return 0;
}

// A new record for the series: opened (created when missing) for a writer
// or when its file exists; for a reader of a series without a file only
// named, so no empty file is left behind. The opening's result, 1 for a
// named-only record, or -2 (nothing kept).
static int OpenRecord(const uuid& id, bool writer, TimeSeries** out) {
    void* block = WAllocator_Alloc(sizeof(TimeSeries));
    if (!block) return -2;
    TimeSeries* series = new (block) TimeSeries{};
    int rc = TimeSeries_InitializeAbsent(series, id.text);
    if (rc == 0) rc = writer || TimeSeries_FileExists(series) ? TimeSeries_Open(series) : 1;
    if (rc < 0) {
        LOG_ERR("TimeSeriesRegistry: Failed to open TimeSeries %s: %i", id.text, rc);
        TimeSeries_DisposePtr(&series);
        return -2;
    }
    *out = series;
    return rc;
}

int TimeSeriesRegistry_Acquire(const char* uuidText, int mode, TimeSeries** out) {
    if (!uuidText || !out) return -3;
    if (mode != TIMESERIES_REGISTRY_READER && mode != TIMESERIES_REGISTRY_WRITER) return -3;
    uuid id;
    if (!Canonical(uuidText, &id)) {
        LOG_DBG("TimeSeriesRegistry: not a UUID: '%s'", uuidText);
        return -3;
    }
    if (!g_TimeSeriesRegistry && TimeSeriesRegistry_Initialize() < 0) return -2;
    const bool writer = mode == TIMESERIES_REGISTRY_WRITER;

    if (TimeSeriesRegistry_Entry* entry = FindEntry(id.text)) {
        int rc = 0;
        if (writer) {
            if (entry->writer) {
                LOG_DBG("TimeSeriesRegistry: Writer already exists for %s", id.text);
                return -1;
            }
            if (!TimeSeries_IsOpen(entry->series)) {
                // Held by readers of a series that had no file: the writer makes it.
                rc = TimeSeries_Open(entry->series);
                if (rc < 0) {
                    LOG_ERR("TimeSeriesRegistry: Failed to open TimeSeries %s: %i", id.text, rc);
                    return -2;
                }
                TrackDescriptor(TimeSeries_GetDescriptor(entry->series));
            }
            entry->writer = 1;
        } else {
            entry->readers++;
            if (!TimeSeries_IsOpen(entry->series)) rc = 1;
        }
        *out = entry->series;
        return rc;
    }

    TimeSeries* series = nullptr;
    int rc = OpenRecord(id, writer, &series);
    if (rc < 0) return rc;
    void* block = WAllocator_Alloc(sizeof(TimeSeriesRegistry_Entry));
    if (!block) {
        TimeSeries_DisposePtr(&series);
        return -2;
    }
    auto* entry = new (block) TimeSeriesRegistry_Entry{};
    entry->series = series;
    entry->uuid = id;
    entry->readers = writer ? 0 : 1;
    entry->writer = writer ? 1 : 0;
    if (LinkedList_AddLast(&g_TimeSeriesRegistry->entries, entry) != 0) {
        FreeEntry(entry);
        return -2;
    }
    TrackDescriptor(TimeSeries_GetDescriptor(series));
    *out = series;
    return rc;
}

int TimeSeriesRegistry_Release(const char* uuidText, int mode) {
    if (!uuidText) return -1;
    uuid id;
    if (!Canonical(uuidText, &id)) {
        LOG_DBG("TimeSeriesRegistry: not a UUID: '%s'", uuidText);
        return -1;
    }
    TimeSeriesRegistry_Entry* entry = FindEntry(id.text);
    if (!entry) {
        LOG_ERR("TimeSeriesRegistry: Release for unknown UUID %s", id.text);
        return -1;
    }
    if (mode == TIMESERIES_REGISTRY_WRITER) {
        if (!entry->writer) {
            LOG_DBG("TimeSeriesRegistry: Release writer but no writer exists for %s", id.text);
            return -2;
        }
        entry->writer = 0;
    } else {
        if (entry->readers <= 0) {
            LOG_DBG("TimeSeriesRegistry: Release reader but readerCount is 0 for %s", id.text);
            return -3;
        }
        entry->readers--;
    }
    if (entry->writer || entry->readers > 0) return 0;
    LOG_INF("TimeSeriesRegistry: Closing TimeSeries %s (no references)", id.text);
    LinkedList_Remove(&g_TimeSeriesRegistry->entries, entry);
    FreeEntry(entry);
    return 0;
}

bool TimeSeriesRegistry_HasWriter(const char* uuidText) {
    uuid id;
    if (!Canonical(uuidText, &id)) return false;
    TimeSeriesRegistry_Entry* entry = FindEntry(id.text);
    return entry && entry->writer;
}

int TimeSeriesRegistry_Find(const char* uuidText, TimeSeries** out) {
    uuid id;
    if (!Canonical(uuidText, &id)) return 1;
    TimeSeriesRegistry_Entry* entry = FindEntry(id.text);
    if (!entry) return 1;
    if (out) *out = entry->series;
    return 0;
}

int TimeSeriesRegistry_PeekHeader(const char* uuidText, TimeSeries* out) {
    if (!out) return -6;
    uuid id;
    if (!Canonical(uuidText, &id)) return -6;
    TimeSeriesRegistry_Entry* entry = FindEntry(id.text);
    if (!entry || !TimeSeries_IsOpen(entry->series)) return TimeSeries_InitializeReadOnly(out, id.text);
    // A writer that has not formatted its series yet: no header to show.
    if (entry->series->interval == 0) return 1;
    const TimeSeries* open = entry->series;
    TimeSeries_InitializeAbsent(out, id.text);
    out->version = open->version;
    out->start = open->start;
    out->interval = open->interval;
    out->type = open->type;
    memcpy(out->unit, open->unit, sizeof out->unit);
    out->crc = open->crc;
    out->file.size = open->file.size;
    out->end = TimeSeries_GetEndTime(out);
    return 0;
}

void TimeSeriesRegistry_FlushAll() {
    if (!g_TimeSeriesRegistry) return;
    for (LinkedList_Node* node = g_TimeSeriesRegistry->entries.head; node; node = node->next) {
        auto* entry = static_cast<TimeSeriesRegistry_Entry*>(node->item);
        if (entry->series) TimeSeriesFile_Flush(&entry->series->file);
    }
}

int TimeSeriesRegistry_Count() {
    return g_TimeSeriesRegistry ? g_TimeSeriesRegistry->entries.count : 0;
}

void TimeSeriesRegistry_Dispose() {
    if (!g_TimeSeriesRegistry) return;
    while (auto* entry = static_cast<TimeSeriesRegistry_Entry*>(LinkedList_RemoveFirst(&g_TimeSeriesRegistry->entries))) {
        LOG_WRN("Dangling entry for %s at shutdown (writer=%i, readers=%i)", entry->uuid.text, entry->writer ? 1 : 0,
                entry->readers);
        FreeEntry(entry);
    }
    LinkedList_Dispose(&g_TimeSeriesRegistry->entries);
    g_TimeSeriesRegistry->~TimeSeriesRegistry();
    WAllocator_Free(g_TimeSeriesRegistry);
    g_TimeSeriesRegistry = nullptr;
    LOG_INF("TimeSeriesRegistry: Disposed");
}
