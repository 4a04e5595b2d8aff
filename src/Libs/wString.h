// wString: growable text string that owns its buffer, keeps it terminated and
// grows in multiples of the capacity it was set up with. Appending, formatted
// printing, trimming, splitting, replacing, searching, base64, JSON escaping,
// whole-file reads and writes with a time limit, line reading, ISO-8859-1 to
// UTF-8 conversion and a debug print.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

struct wString {
    char* buffer = nullptr;   // owned, capacity + 1 bytes
    uint8_t* bytes = nullptr; // the same buffer as unsigned bytes
    void* raw = nullptr;      // the same buffer once more
    uint32_t capacity = 0;    // characters before the terminator
    uint32_t growStep = 0;    // set-up capacity, the unit of growth
    uint32_t length = 0;      // characters in use
    uint64_t size = 0;        // always equal to length
    FILE* file = nullptr;     // open for line reading, else null
    int encoding = 0;         // 1: ISO-8859-1 content
};

// Every growing operation fails with -1 when memory is short or a size would
// pass 32 bits; the content is then left as it was.
[[nodiscard]] int wString_Initialize(wString* s, uint32_t capacity); // 0, -1 (capacity 0 counts as 1)
int wString_ExtendBuffer(wString* s, uint32_t needed);               // room for `needed` more: 0, -1
int wString_Append(wString* s, const void* bytes, uint32_t count);   // count 0: up to the terminator; null: 0
int wString_Put(wString* s, const char* text);
int wString_Set(wString* s, const char* text);                        // null text: unchanged, 0
int wString_SetBuffer(wString* s, const void* bytes, uint32_t count); // count 0: up to the terminator
int wString_Concat(wString* s, const wString* other);
void wString_Clear(wString* s); // zero-fills, length 0
void wString_TrimStart(wString* s, uint32_t count);
void wString_TrimEnd(wString* s, uint32_t count);
int wString_SplitCount(const wString* s, const char* separator); // 1 + occurrences (overlapping count)
// New pieces (each set up with capacity 64) in an array from WAllocator; the
// caller disposes each and frees the array. Number of pieces; -1 no array,
// -2 a piece could not be set up (nothing is left allocated, *out null).
int wString_Split(const wString* s, const char* separator, wString** out);
// which 0: all (count replaced); > 0: the which-th only; < 0: the last only
// (position, -1 none).
int wString_ReplaceChar(wString* s, char character, char replacement, int which);
int wString_ReplaceAll(wString* s, const char* pattern, const char* replacement); // new length, -1
int wString_FindChar(const wString* s, char character);                           // position, -1
// `var name = "value";` / `var name = 123;` after a blank, tab or newline: 0 found, 1 not.
int wString_GetJSStringValue(const wString* s, const char* name, wString* out);
int wString_GetJSIntValue(const wString* s, const char* name, int* out);
int wString_Compare(const wString* s, const char* text); // strcmp
int wString_CaseCompare(const wString* s,
                        const char* text); // 0, or 1-based first difference (ASCII case ignored)
bool wString_Contains(const wString* s, const char* text);
bool wString_StartsWith(const wString* s, const char* text);
bool wString_EndsWith(const wString* s, const char* text);
// Appends the formatted text: 0, -1 no room, -2 formatting error. Arguments
// must not point into the string itself.
int wString_sprintf(wString* s, const char* format, ...) __attribute__((format(printf, 2, 3)));
int wString_AppendAsBase64(wString* s, const void* bytes, uint32_t count); // 0, -1
int wString_AppendBase64(wString* s, const char* text, uint32_t count);    // 0, -1, decoder's result
// Backslash escapes for b t n f r " / \ and \u00XX for the other control
// characters: 0, -1 (no memory: unchanged).
int wString_ToJSONSafe(wString* s);
void wString_RemoveJSONUnsafe(wString* s); // keeps printable ASCII but " \ ^ ` and the bytes of °ÅÄÖåäö
// Appends the compact JSON text of an object of string members, written by
// jansson: `pairs` holds `count` (name, value) pairs as names and values
// alternating, in that order. Every value stays one JSON string whatever it
// holds. 0; -1 no memory, or a name or value that is not UTF-8 (nothing appended).
int wString_AppendJSONObject(wString* s, const char* const* pairs, size_t count);

// Files (paths through Folder_GetFullPath; seconds 0 means 5). Whole writes
// replace the file atomically (temporary file, fsync, rename): on failure the
// old file stays. 0; -2 cannot open; -3 write error or stalled; -4 time limit.
int wString_SaveToFile(const wString* s, const char* path, uint32_t seconds);
int wString_AppendToFile(const wString* s, const char* path, uint32_t seconds);
int wString_SaveToFilename(const wString* s, const char* folder, const char* name, uint32_t seconds);
int wString_Internal_SaveToFile(const wString* s, const char* path, uint32_t seconds, const char* mode);
// Appends the whole file: 0; -1 cannot open; -2 empty or no room; -3 read
// error or stalled; -4 time limit.
int wString_ReadFromFile(wString* s, const char* path, uint32_t seconds);
int wString_ReadFromFilename(wString* s, const char* folder, const char* name, uint32_t seconds);
int wString_OpenFile(wString* s, const char* path); // 0, 1 already open, -1
int wString_RewindFile(wString* s, FILE* file);     // one byte back (s->file when null): 0, -1
// Appends the next line (without CR/LF): characters appended; -1 end of file;
// -2 read error; -3 no memory.
int wString_ReadLine(wString* s);
int wString_CloseFile(wString* s); // 0, 1 none open

// In place; 0 done, else the room needed (converted length + 1), text unchanged.
int Internal_wString_iso8859_1_to_utf8(char* text, uint32_t capacity);
// Target 0 on ISO-8859-1 content: 0 converted (content now marked UTF-8),
// 1 nothing to do, -1 no room.
int wString_ConvertEncoding(wString* s, int target);
int wString_toLower(wString* s); // characters changed
int wString_toUpper(wString* s);
void wString_Print(const wString* s, const char* label, int hex);
void wString_Dispose(wString* s); // frees the buffer (and closes a line-read file)

// Test seam: the clock behind the file time limits (null: SystemMonotonic).
struct wString_Platform {
    uint32_t (*monotonic)();
};
extern wString_Platform g_wString_Platform;
// That clock (s), for a caller that reads a file over several steps within the same limits.
uint32_t wString_FileClock();
