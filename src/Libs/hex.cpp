// hex: hexadecimal text of bytes for ComValue buffers, digests, colours and
// diagnostic dumps. Owns g_StringBuffer, the shared result area that other
// text conversions write into too; every caller runs on the one thread.
#include "Libs/hex.h"
#include "core/NLog.h"
#include <cstdio>
#include <cstring>

static const char LOG_TAG[] = "hex";

char g_StringBuffer[g_StringBuffer_Size];

namespace {

int Nibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// `length` < 0: up to the terminator. A pair must be two hex digits and lie
// wholly inside the bound, so an unterminated text is never read past it.
int ParsePairs(const char* text, long length, uint8_t* out, int maxCount, bool dashes, int* used) {
    if (!text || !out) return -1;
    long even = length < 0 ? -1 : (length & ~1L);
    long pos = 0;
    int stored = 0;
    while (stored < maxCount) {
        if (length >= 0 && (pos >= even || pos + 1 >= length)) break;
        if (!text[pos] || !text[pos + 1]) break;
        char c = text[pos];
        if (c == ':' || (dashes && c == '-')) {
            pos++;
            continue;
        }
        int hi = Nibble(c), lo = Nibble(text[pos + 1]);
        if (hi < 0 || lo < 0) {
            if (used) *used = static_cast<int>(pos);
            return -1;
        }
        out[stored++] = static_cast<uint8_t>(hi << 4 | lo);
        pos += 2;
    }
    if (used) *used = static_cast<int>(pos);
    return stored;
}

// Renders bytes into buffer until the text passes `limit`, then ends it with "...".
void Dump(char* buffer, size_t size, size_t limit, const void* bytes, int count, bool colons) {
    static const char digits[] = "0123456789abcdef";
    const auto* p = static_cast<const uint8_t*>(bytes);
    size_t n = 0;
    buffer[0] = 0;
    for (int i = 0; p && i < count; i++) {
        if (n > limit || n + 4 > size) {
            if (n + 4 > size) n = size - 4;
            memcpy(buffer + n, "...", 4);
            return;
        }
        if (colons && i > 0) buffer[n++] = ':';
        buffer[n++] = digits[p[i] >> 4];
        buffer[n++] = digits[p[i] & 15];
        buffer[n] = 0;
    }
}

} // namespace

int hex_parse_string(const char* text, uint8_t* out, int maxCount, int* used) {
    return ParsePairs(text, -1, out, maxCount, false, used);
}

int hex_parse(const char* text, int length, uint8_t* out, int maxCount) {
    return ParsePairs(text, length > 0 ? length : -1, out, maxCount, false, nullptr);
}

int hex_parse_ex(const char* text, int length, uint8_t* out, int maxCount) {
    return ParsePairs(text, length > 0 ? length : -1, out, maxCount, true, nullptr);
}

char* hex_toString(const void* bytes, int count) {
    if (count < 0 || static_cast<size_t>(count) * 2 + 1 > g_StringBuffer_Size) return nullptr;
    if (count > 0 && !bytes) return nullptr;
    Dump(g_StringBuffer, g_StringBuffer_Size, g_StringBuffer_Size, bytes, count, false);
    return g_StringBuffer;
}

void hex_printf(const void* bytes, int count) {
    if (!NLog_ShouldLog(NLOG_DBG, LOG_TAG)) return;
    char text[4096];
    Dump(text, sizeof text, 4088, bytes, count, true);
    LOG_DBG("%s", text);
}

void hex_printf2(const char* label, const void* bytes, int count) {
    if (!NLog_ShouldLog(NLOG_DBG, LOG_TAG)) return;
    char text[1024 + 8];
    Dump(text, sizeof text, 1016, bytes, count < 1024 ? count : 1024, true);
    LOG_DBG("%s(%u): %s", label ? label : "", static_cast<unsigned>(count), text);
}

void hex_printf_ex(const void* bytes, int count) {
    if (!NLog_ShouldLog(NLOG_DBG, LOG_TAG)) return;
    char text[1024 + 8];
    Dump(text, sizeof text, 1016, bytes, count, false);
    LOG_DBG("%s", text);
}
