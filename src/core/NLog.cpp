// NLog: the process logger. Formats each message once into a static buffer,
// stamps it with both clocks and hands the record to the chain of sinks
// (standard output, then the 64 KiB RAM ring). All buffers are static; the
// logging path never allocates and is not re-entrant (a sink must not log).
#include "core/NLog.h"

#include "core/portability.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>

#include <unistd.h>

namespace {
struct TagOverride {
    // The pointer is stored, not the text, so a tag must outlive its entry; a module's static
    // LOG_TAG array does.
    const char* tag;
    int level;
};
} // namespace

uint8_t g_NLog_Initialized = 0;
// Linked through each sink's own next field in the order of NLog_AddSink, which is also the order
// in which a record reaches them.
NLog_Sink* g_NLog_Sinks = nullptr;
int g_NLog_GlobalLevel = 0;
static TagOverride g_NLog_TagOverrides[NLOG_TAG_OVERRIDES];
static uint8_t g_NLog_TagOverrideCount = 0;
// Shared by all messages: a record's message points here and the next write overwrites it, so a
// sink that keeps the text must copy it.
static char g_NLog_FormatBuffer[NLOG_MESSAGE_MAX + 1];

NLog_Sink g_NLog_Sink_Stdout = {"stdout", 0, NLog_Sink_Stdout_Write, nullptr, nullptr};
NLog_Sink g_NLog_Sink_RamRing = {"ramring", 0, NLog_Sink_RamRing_Write, nullptr, nullptr};

static constexpr const char* kLevelNames[] = {"TRC", "DBG", "INF", "WRN", "ERR", "FTL"};
static_assert(std::size(kLevelNames) == NLOG_FTL + 1);

// The first call empties the sink chain and the overrides, so sinks and tag levels have to be set
// after it. A repeated call changes nothing.
int NLog_Initialize() {
    if (g_NLog_Initialized) return 1;
    g_NLog_Sinks = nullptr;
    g_NLog_GlobalLevel = 0;
    g_NLog_TagOverrideCount = 0;
    g_NLog_Initialized = 1;
    return 0;
}

// Flushes while the chain is still whole, then clears every next pointer, so that the static sinks
// can be linked afresh after another NLog_Initialize.
void NLog_Shutdown() {
    NLog_FlushAll();
    for (NLog_Sink* s = g_NLog_Sinks; s;) {
        NLog_Sink* next = s->next;
        s->next = nullptr;
        s = next;
    }
    g_NLog_Sinks = nullptr;
    g_NLog_TagOverrideCount = 0;
    g_NLog_Initialized = 0;
}

void NLog_AddSink(NLog_Sink* sink) {
    if (!sink) return;
    // Walks the links rather than the sinks: at ends on the null link at the tail, which is the
    // head pointer itself when the chain is empty, so both cases append alike.
    NLog_Sink** at = &g_NLog_Sinks;
    for (; *at; at = &(*at)->next)
        if (*at == sink) return;
    sink->next = nullptr;
    *at = sink;
}

void NLog_FlushAll() {
    for (NLog_Sink* s = g_NLog_Sinks; s; s = s->next)
        if (s->flush) s->flush(s);
}

void NLog_SetGlobalLevel(int level) { g_NLog_GlobalLevel = level; }
int NLog_GetGlobalLevel() { return g_NLog_GlobalLevel; }

void NLog_SetTagLevel(const char* tag, int level) {
    if (!tag) return;
    for (int i = 0; i < g_NLog_TagOverrideCount; i++) {
        TagOverride& o = g_NLog_TagOverrides[i];
        // Matching by text finds the entry of an equal tag at another address. The entry then
        // takes the new pointer, because NLog_ShouldLog compares addresses only.
        if (o.tag == tag || strcmp(o.tag, tag) == 0) {
            o.tag = tag;
            o.level = level;
            return;
        }
    }
    // A full table drops the new override silently; the tag then follows the global level.
    if (g_NLog_TagOverrideCount >= NLOG_TAG_OVERRIDES) return;
    g_NLog_TagOverrides[g_NLog_TagOverrideCount++] = {tag, level};
}

// An override replaces the global level in both directions: with the global level at 3 and a tag
// set to 1, that tag's level 1 messages pass while other tags need 3. A null tag goes straight to
// the global level.
bool NLog_ShouldLog(int level, const char* tag) {
    if (tag) {
        for (int i = 0; i < g_NLog_TagOverrideCount; i++)
            if (g_NLog_TagOverrides[i].tag == tag) return level >= g_NLog_TagOverrides[i].level;
    }
    return level >= g_NLog_GlobalLevel;
}

const char* NLog_LevelString(int level) {
    if (level < 0 || level > NLOG_FTL) return "???";
    return kLevelNames[level];
}

// Returns the characters really stored, without the NUL, even when the line was cut; both sinks
// use that count as the length to emit or store.
int NLog_FormatLine(const NLog_Record* record, char* buffer, int size) {
    if (!buffer || size <= 0) return 0;
    if (!record) {
        buffer[0] = '\0';
        return 0;
    }
    const char* tag = record->tag ? record->tag : "-";
    const char* msg = record->message ? record->message : "";
    const char* lvl = NLog_LevelString(record->level);
    // Splits epoch milliseconds: 1700000000123 gives 1700000000 seconds and 123 ms.
    time_t secs = (time_t)(record->wall / 1000u);
    unsigned ms = (unsigned)(record->wall % 1000u);
    struct tm tmv;
    int n;
    if (gmtime_r(&secs, &tmv))
        n = snprintf(buffer, (size_t)size, "{%04d-%02d-%02d %02d:%02d:%02d.%03u}{%s}{%s} %s", tmv.tm_year + 1900,
                     tmv.tm_mon + 1, tmv.tm_mday, tmv.tm_hour, tmv.tm_min, tmv.tm_sec, ms, lvl, tag, msg);
    else
        n = snprintf(buffer, (size_t)size, "[%s][%s] %s", lvl, tag, msg);
    if (n < 0) {
        buffer[0] = '\0';
        return 0;
    }
    // snprintf returns the length the whole text would have had: with size 10 and a text of 40, n
    // becomes 9, the characters that fit before the NUL.
    if (n >= size) n = size - 1;
    // Only warnings and above name their source position, and only if at least one character fits
    // besides the NUL. A suffix that is too long is cut by the same rule.
    if (record->level > NLOG_INF && record->file && size - n > 1) {
        int room = size - n;
        int m = snprintf(buffer + n, (size_t)room, " (%s:%u)", record->file, (unsigned)record->line);
        if (m > 0) n += m < room - 1 ? m : room - 1;
    }
    return n;
}

static void NLog_Dispatch(const NLog_Record& rec) {
    for (NLog_Sink* s = g_NLog_Sinks; s; s = s->next)
        if (s->minLevel <= rec.level && s->write) s->write(s, &rec);
}

// Does not ask NLog_ShouldLog: the LOG_ macros and NLog_Fail do that first, which spares
// formatting a message nobody wants. A direct caller passes only the sinks' own minLevel.
void NLog_WriteV(int level, const char* tag, const char* file, unsigned line, const char* format, va_list args) {
    if (!g_NLog_Initialized) return;
    NLog_Record rec{};
    rec.monotonic = SystemMonotonicMS();
    rec.wall = SystemTimeMS();
    int n = format ? vsnprintf(g_NLog_FormatBuffer, sizeof g_NLog_FormatBuffer, format, args) : 0;
    if (n < 0) n = 0;
    // A message of 2000 characters reports 2000 but only 1023 were stored, so the length is cut to
    // match the buffer.
    if (n > NLOG_MESSAGE_MAX) n = NLOG_MESSAGE_MAX;
    g_NLog_FormatBuffer[n] = '\0';
    rec.level = level;
    rec.tag = tag;
    rec.file = file;
    rec.line = (uint16_t)line;
    rec.message = g_NLog_FormatBuffer;
    rec.length = (uint16_t)n;
    NLog_Dispatch(rec);
}

void NLog_Write(int level, const char* tag, const char* file, unsigned line, const char* format, ...) {
    va_list args;
    va_start(args, format);
    NLog_WriteV(level, tag, file, line, format, args);
    va_end(args);
}

// The code comes back whether or not the message passed the level check, so callers can return the
// result directly.
int NLog_Fail(int code, int level, const char* tag, const char* file, unsigned line, const char* format, ...) {
    if (NLog_ShouldLog(level, tag)) {
        va_list args;
        va_start(args, format);
        NLog_WriteV(level, tag, file, line, format, args);
        va_end(args);
    }
    return code;
}

// ---- standard output sink ----

static char s_NLog_Sink_Stdout_LineBuffer[NLOG_LINE_BUFFER];

void NLog_Sink_Stdout_Initialize(int minLevel) {
    g_NLog_Sink_Stdout.minLevel = minLevel;
    // On a file or a pipe (a service manager, "> log") stdio would hold lines
    // in blocks, seconds late and lost at a crash: write each line as it ends.
    if (!isatty(STDOUT_FILENO)) {
        fflush(stdout);
        setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    }
    // Adding is idempotent, so calling this again merely changes the minimum level.
    NLog_AddSink(&g_NLog_Sink_Stdout);
}

void NLog_Sink_Stdout_EmitRaw(const char* text, int length) {
    if (!text) return;
    if (length < 0) length = (int)strlen(text);
    fwrite(text, 1, (size_t)length, stdout);
    // Ends the line with CR LF unless the text already ends in exactly that pair.
    if (!(length >= 2 && text[length - 2] == '\r' && text[length - 1] == '\n')) fwrite("\r\n", 1, 2, stdout);
}

void NLog_Sink_Stdout_Write(NLog_Sink*, const NLog_Record* record) {
    if (!record) return;
    // A message without a tag is printed raw. NLog_Sink_RamRing_Dump relies on this: its lines
    // were formatted when stored and would otherwise get a second stamp.
    if (record->tag || !record->message) {
        int n = NLog_FormatLine(record, s_NLog_Sink_Stdout_LineBuffer, sizeof s_NLog_Sink_Stdout_LineBuffer);
        NLog_Sink_Stdout_EmitRaw(s_NLog_Sink_Stdout_LineBuffer, n);
    } else {
        NLog_Sink_Stdout_EmitRaw(record->message, (int)strnlen(record->message, record->length));
    }
}

// ---- RAM ring sink ----
// Entries: level byte, 16-bit little-endian length, then the line; stored
// back to back modulo the ring size, oldest at the tail.

static uint8_t g_NLog_RamRing_Buffer[NLOG_RAMRING_SIZE];
static uint32_t g_NLog_RamRing_Head = 0;
static uint32_t g_NLog_RamRing_Tail = 0;
// Head is the next write position and Tail the oldest entry. They are equal both when the ring is
// empty and when it is full, so Used tells the two apart.
static uint32_t g_NLog_RamRing_Used = 0;
static uint32_t g_NLog_RamRing_Count = 0;
static uint32_t g_NLog_RamRing_Dropped = 0;
static char s_NLog_RamRing_LineBuffer[NLOG_LINE_BUFFER];
static char s_NLog_RamRing_DumpBuffer[NLOG_LINE_BUFFER];

static constexpr uint32_t kRingMask = NLOG_RAMRING_SIZE - 1;
static_assert((NLOG_RAMRING_SIZE & kRingMask) == 0, "ring size must be a power of two");

static inline uint8_t RingAt(uint32_t pos) { return g_NLog_RamRing_Buffer[pos & kRingMask]; }

void NLog_Sink_RamRing_Initialize(int minLevel) {
    g_NLog_Sink_RamRing.minLevel = minLevel;
    g_NLog_RamRing_Head = g_NLog_RamRing_Tail = 0;
    g_NLog_RamRing_Used = g_NLog_RamRing_Count = g_NLog_RamRing_Dropped = 0;
    NLog_AddSink(&g_NLog_Sink_RamRing);
}

// Frees the oldest entry by moving the tail past its header and line. Without an entry, or with
// too few bytes for a header, it resets the ring and counts nothing as dropped.
static void NLog_RamRing_DropOldest() {
    if (g_NLog_RamRing_Count == 0 || g_NLog_RamRing_Used <= 2) {
        g_NLog_RamRing_Head = g_NLog_RamRing_Tail = 0;
        g_NLog_RamRing_Used = g_NLog_RamRing_Count = 0;
        return;
    }
    // Low byte first: 0x2C then 0x01 is a length of 300, so the entry takes 303 bytes with its
    // header.
    uint32_t len = RingAt(g_NLog_RamRing_Tail + 1) | (uint32_t)RingAt(g_NLog_RamRing_Tail + 2) << 8;
    uint32_t size = len + 3;
    // Keeps the unsigned Used from wrapping below zero if a length exceeds what is stored.
    if (size > g_NLog_RamRing_Used) size = g_NLog_RamRing_Used;
    g_NLog_RamRing_Tail = (g_NLog_RamRing_Tail + size) & kRingMask;
    g_NLog_RamRing_Used -= size;
    g_NLog_RamRing_Count--;
    g_NLog_RamRing_Dropped++;
}

// Does not check for space; the caller must have made room. With the head at 65530 and 10 bytes, 6
// go to the end and 4 to the start, leaving the head at 4.
static void RingPut(const uint8_t* bytes, uint32_t n) {
    // Copy in at most two runs: up to the end of the buffer, then from its start.
    uint32_t first = NLOG_RAMRING_SIZE - g_NLog_RamRing_Head;
    if (first > n) first = n;
    memcpy(g_NLog_RamRing_Buffer + g_NLog_RamRing_Head, bytes, first);
    memcpy(g_NLog_RamRing_Buffer, bytes + first, n - first);
    g_NLog_RamRing_Head = (g_NLog_RamRing_Head + n) & kRingMask;
    g_NLog_RamRing_Used += n;
}

void NLog_Sink_RamRing_Write(NLog_Sink*, const NLog_Record* record) {
    int n = NLog_FormatLine(record, s_NLog_RamRing_LineBuffer, sizeof s_NLog_RamRing_LineBuffer);
    // A null record also ends here, as it formats to 0 characters, before record->level is read.
    if (n <= 0) return;
    uint32_t len = (uint32_t)n > 65535u ? 65535u : (uint32_t)n;
    uint32_t need = len + 3;
    if (need > NLOG_RAMRING_SIZE) {
        g_NLog_RamRing_Dropped++;
        return;
    }
    while (g_NLog_RamRing_Used + need > NLOG_RAMRING_SIZE && g_NLog_RamRing_Count > 0) NLog_RamRing_DropOldest();
    if (g_NLog_RamRing_Used + need > NLOG_RAMRING_SIZE) NLog_RamRing_DropOldest(); // reset a ring of stray bytes
    const uint8_t header[3] = {(uint8_t)record->level, (uint8_t)(len & 0xFF), (uint8_t)(len >> 8)};
    RingPut(header, 3);
    RingPut((const uint8_t*)s_NLog_RamRing_LineBuffer, len);
    g_NLog_RamRing_Count++;
}

uint32_t NLog_Sink_RamRing_Count() { return g_NLog_RamRing_Count; }
uint32_t NLog_Sink_RamRing_DroppedCount() { return g_NLog_RamRing_Dropped; }
uint32_t NLog_Sink_RamRing_Used() { return g_NLog_RamRing_Used; }

// Replays the entries from oldest to newest without removing them. minLevel is the only filter;
// the target sink's own level is not consulted.
void NLog_Sink_RamRing_Dump(NLog_Sink* sink, int minLevel) {
    if (!sink || !sink->write) return;
    uint32_t pos = g_NLog_RamRing_Tail;
    uint32_t remaining = g_NLog_RamRing_Used;
    while (remaining > 2) {
        uint8_t level = RingAt(pos);
        uint32_t len = RingAt(pos + 1) | (uint32_t)RingAt(pos + 2) << 8;
        // An entry that claims more bytes than remain ends the walk, which also keeps remaining
        // from wrapping.
        if (remaining < len + 3) break;
        uint32_t copy = len < NLOG_LINE_BUFFER - 1 ? len : NLOG_LINE_BUFFER - 1;
        for (uint32_t i = 0; i < copy; i++) s_NLog_RamRing_DumpBuffer[i] = (char)RingAt(pos + 3 + i);
        s_NLog_RamRing_DumpBuffer[copy] = '\0';
        if ((int)level >= minLevel) {
            NLog_Record rec{};
            rec.level = level;
            rec.message = s_NLog_RamRing_DumpBuffer;
            rec.length = (uint16_t)copy;
            sink->write(sink, &rec);
        }
        // Advances by the stored length, not the copied one, so a shortened line still leads to
        // the next header.
        pos = (pos + len + 3) & kRingMask;
        remaining -= len + 3;
    }
}
