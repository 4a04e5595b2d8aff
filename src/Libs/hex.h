// hex: hexadecimal parsing, rendering and log dumps of bytes, and the
// process-wide text result area g_StringBuffer.
#pragma once
#include <cstddef>
#include <cstdint>

// Shared result area of text conversions (hex_toString, JSON path lookups,
// ComValue_ToString, key file paths): valid until the next conversion that
// uses it. Single thread.
constexpr size_t g_StringBuffer_Size = 4096;
extern char g_StringBuffer[g_StringBuffer_Size];

// Pairs of hex digits into bytes, skipping ':'; stops at the terminator or
// after maxCount bytes; a lone last character is ignored. Bytes stored, or -1
// when a pair is not two hex digits (bytes before it stay stored). *used (when
// given) gets the position where parsing stopped.
int hex_parse_string(const char* text, uint8_t* out, int maxCount, int* used = nullptr);
// As hex_parse_string over at most `length` characters (0 = up to the
// terminator; otherwise rounded down to even).
int hex_parse(const char* text, int length, uint8_t* out, int maxCount);
// As hex_parse, also skipping '-'.
int hex_parse_ex(const char* text, int length, uint8_t* out, int maxCount);
// "%02x" per byte into g_StringBuffer; null when count is negative or above 2047.
char* hex_toString(const void* bytes, int count);
// DBG dumps under the tag "hex"; they cut long input with "...".
void hex_printf(const void* bytes, int count);                     // "0a:1b:..."
void hex_printf2(const char* label, const void* bytes, int count); // "label(count): 0a:1b"
void hex_printf_ex(const void* bytes, int count);                  // "0a1b..."
