// strlib: plain-text helpers shared by every module. Copies belong to the
// caller (free with WAllocator_Free); everything else works in the caller's
// buffer. No state, no logging.
#include "Libs/strlib.h"
#include "core/WAllocator.h"
#include <cstdint>
#include <cstring>

namespace {
// Copies, folds, cuts and measures C strings. strset builds on strdup_, while strToLower and
// strcmpi share this fold, which leaves bytes above 127 alone. Splitting and trimming write into
// the text they are given, so it must be writable.
inline int AsciiLower(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
}
} // namespace

char* strdup_(const char* text) {
    if (!text) return nullptr;
    size_t length = strlen(text);
    // The allocator takes a 32-bit size: a length of UINT32_MAX plus the terminator would wrap to
    // 0.
    if (length >= UINT32_MAX) return nullptr;
    auto* copy = static_cast<char*>(WAllocator_Alloc(static_cast<uint32_t>(length + 1)));
    if (!copy) return nullptr;
    memcpy(copy, text, length + 1);
    return copy;
}

void strset(char** target, const char* text) {
    if (!target || !text) return;
    // Copying before the free lets text point into the old *target, and keeps the old value when
    // memory runs out.
    char* copy = strdup_(text);
    if (!copy) return;
    WAllocator_Free(*target);
    *target = copy;
}

void strToLower(char* text) {
    if (!text) return;
    for (; *text; text++)
        *text = static_cast<char>(AsciiLower(static_cast<unsigned char>(*text)));
}

int strcmpi(const char* a, const char* b) {
    for (size_t i = 0;; i++) {
        // If b ends first the difference is nonzero, so neither text is read past its terminator:
        // "abc" against "AB" gives 99 - 0 = 99.
        int d = AsciiLower(static_cast<unsigned char>(a[i])) - AsciiLower(static_cast<unsigned char>(b[i]));
        if (d != 0 || a[i] == 0) return d;
    }
}

bool strEndsWith(const char* text, const char* suffix) {
    if (!text || !suffix) return false;
    size_t n = strlen(text), m = strlen(suffix);
    // The length test must come first, because n - m is unsigned and would wrap. An empty suffix
    // matches.
    return m <= n && memcmp(text + n - m, suffix, m) == 0;
}

int strspl(char* text, const char* separator, LinkedList* list) {
    if (!text) return 0;
    LinkedList_AddLast(list, text);
    int pieces = 1;
    size_t sepLength = separator ? strlen(separator) : 0;
    if (sepLength == 0) return pieces;
    // Neighbouring separators give empty pieces: "a,,b" cut at "," yields "a", "" and "b".
    for (char* hit = strstr(text, separator); hit; hit = strstr(hit, separator)) {
        *hit = 0;
        hit += sepLength;
        LinkedList_AddLast(list, hit);
        pieces++;
    }
    return pieces;
}

int strtrim_all(char* text, const char* pattern) {
    if (!text) return 0;
    size_t length = strlen(text);
    size_t m = pattern ? strlen(pattern) : 0;
    if (m == 0) return static_cast<int>(length);
    size_t w = 0;
    // One pass, with w never ahead of r. Joined remains are not rescanned: removing "ab" from
    // "aabb" leaves "ab".
    for (size_t r = 0; r < length;) {
        if (r + m <= length && memcmp(text + r, pattern, m) == 0) {
            r += m;
        } else {
            text[w++] = text[r++];
        }
    }
    text[w] = 0;
    return static_cast<int>(w);
}

int strtrim(char* text, const char* pattern) {
    if (!text) return 0;
    size_t length = strlen(text);
    size_t m = pattern ? strlen(pattern) : 0;
    if (m == 0) return static_cast<int>(length);
    size_t start = 0, end = length;
    // An occurrence reaching the very end is left to the trailing pass.
    while (start + m < end && memcmp(text + start, pattern, m) == 0)
        start += m;
    // Comparing the remaining length first keeps end from passing start when the whole text is
    // pattern.
    while (end - start >= m && memcmp(text + end - m, pattern, m) == 0)
        end -= m;
    size_t kept = end - start;
    memmove(text, text + start, kept);
    text[kept] = 0;
    return static_cast<int>(kept);
}

size_t strUtf8Prefix(const char* text, size_t length, size_t max) {
    if (!text || length <= max) return text ? length : 0;
    // length > max here, so text[max] is readable. For "aå" (61 C3 A5) and max 2, the cut moves
    // from A5 back to 1.
    size_t cut = max;
    // The byte at the cut must start a character: step back over continuation bytes.
    while (cut > 0 && ((unsigned char)text[cut] & 0xC0) == 0x80)
        cut--;
    return cut;
}
