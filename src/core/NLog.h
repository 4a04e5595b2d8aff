// NLog: the one logger of the process. Six levels, a global threshold with up
// to 32 per-tag overrides, and a chain of sinks (standard output, RAM ring).
// Nothing on the logging path allocates.
#pragma once
#include <cstdarg>
#include <cstdint>

enum NLog_Level : int {
    NLOG_TRC = 0,
    NLOG_DBG = 1,
    NLOG_INF = 2,
    NLOG_WRN = 3,
    NLOG_ERR = 4,
    NLOG_FTL = 5,
};

struct NLog_Record {
    uint64_t monotonic;  // monotonic ms at the write
    uint64_t wall;       // epoch ms (UTC) at the write
    int level;
    const char* tag;     // may be null
    const char* file;    // may be null
    uint16_t line;
    const char* message; // formatted, NUL-terminated
    uint16_t length;     // at most 1023
};

struct NLog_Sink;
typedef void (*NLog_SinkWrite)(NLog_Sink* sink, const NLog_Record* record);
typedef void (*NLog_SinkFlush)(NLog_Sink* sink);

struct NLog_Sink {
    const char* name;
    int minLevel;
    NLog_SinkWrite write;
    NLog_SinkFlush flush; // may be null
    NLog_Sink* next;
};

constexpr int NLOG_MESSAGE_MAX = 1023;
constexpr int NLOG_LINE_BUFFER = 1152;
constexpr uint32_t NLOG_RAMRING_SIZE = 65536;
constexpr int NLOG_TAG_OVERRIDES = 32;

extern NLog_Sink g_NLog_Sink_Stdout;
extern NLog_Sink g_NLog_Sink_RamRing;

int NLog_Initialize();              // 0 ok, 1 already initialised
void NLog_Shutdown();
void NLog_AddSink(NLog_Sink* sink); // null ignored, no duplicates
void NLog_FlushAll();
void NLog_SetGlobalLevel(int level);
int NLog_GetGlobalLevel();
void NLog_SetTagLevel(const char* tag, int level);
bool NLog_ShouldLog(int level, const char* tag);
const char* NLog_LevelString(int level);
int NLog_FormatLine(const NLog_Record* record, char* buffer, int size); // characters written
void NLog_Write(int level, const char* tag, const char* file, unsigned line, const char* format, ...)
    __attribute__((format(printf, 5, 6)));
void NLog_WriteV(int level, const char* tag, const char* file, unsigned line, const char* format, va_list args);

void NLog_Sink_Stdout_Initialize(int minLevel);
void NLog_Sink_Stdout_Write(NLog_Sink* sink, const NLog_Record* record);
void NLog_Sink_Stdout_EmitRaw(const char* text, int length);
void NLog_Sink_RamRing_Initialize(int minLevel);
void NLog_Sink_RamRing_Write(NLog_Sink* sink, const NLog_Record* record);
uint32_t NLog_Sink_RamRing_Count();
uint32_t NLog_Sink_RamRing_DroppedCount();
uint32_t NLog_Sink_RamRing_Used();
void NLog_Sink_RamRing_Dump(NLog_Sink* sink, int minLevel);

// Logs at `level` (when NLog_ShouldLog agrees) and returns `code`: one line
// per failure point.
int NLog_Fail(int code, int level, const char* tag, const char* file, unsigned line, const char* format, ...)
    __attribute__((format(printf, 6, 7)));

// Each .cpp that logs defines `static const char LOG_TAG[] = "Module";` (one
// pointer per module, as the tag overrides compare pointers) and uses these.
#define NLOG_AT(level, ...)                                                                       \
    do {                                                                                          \
        if (NLog_ShouldLog((level), LOG_TAG)) NLog_Write((level), LOG_TAG, __FILE_NAME__, __LINE__, __VA_ARGS__); \
    } while (0)
#define LOG_TRC(...) NLOG_AT(NLOG_TRC, __VA_ARGS__)
#define LOG_DBG(...) NLOG_AT(NLOG_DBG, __VA_ARGS__)
#define LOG_INF(...) NLOG_AT(NLOG_INF, __VA_ARGS__)
#define LOG_WRN(...) NLOG_AT(NLOG_WRN, __VA_ARGS__)
#define LOG_ERR(...) NLOG_AT(NLOG_ERR, __VA_ARGS__)
// return LOG_FAIL(-4, "connect(%s): %s", host, strerror(errno));
#define LOG_FAIL(code, ...) NLog_Fail((code), NLOG_ERR, LOG_TAG, __FILE_NAME__, __LINE__, __VA_ARGS__)
#define LOG_FAIL_AT(level, code, ...) NLog_Fail((code), (level), LOG_TAG, __FILE_NAME__, __LINE__, __VA_ARGS__)
