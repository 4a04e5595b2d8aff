// wString: the growable string of task names, request and reply texts, file
// contents, report bodies and log texts. Each record lives in its owner's
// storage and owns its buffer (from WAllocator); whichever task owns the
// record drives it. Nothing here keeps shared state.
#include "Libs/wString.h"
#include "Libs/File.h"
#include "Libs/base64.h"
#include "Libs/jansson.h"
#include "Libs/strcase.h"
#include "core/NLog.h"
#include "core/WAllocator.h"
#include "core/portability.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

// Builds, searches, rewrites, loads and saves text in a growable buffer that stays
// zero-terminated. Additions make room through wString_ExtendBuffer, write behind the content and
// then let SetLength record the new end; replacements go through SetBytes, often from a scratch
// buffer. A record has to pass wString_Initialize before use and wString_Dispose at the end, and
// calls on a record without a buffer are refused or do nothing. Growing moves the content, so a
// pointer into the buffer may be stale after a call that adds text.
static const char LOG_TAG[] = "wString";

wString_Platform g_wString_Platform = {nullptr};

// A clock set in g_wString_Platform takes precedence over the system one, so the time limits of
// file reads and writes follow it.
uint32_t wString_FileClock() {
    return g_wString_Platform.monotonic ? g_wString_Platform.monotonic() : SystemMonotonic();
}

namespace {

constexpr uint32_t kSplitPieceCapacity = 64;
constexpr uint32_t kDefaultSeconds = 5;
constexpr int kMaxStalls = 10;
constexpr size_t kJoinedPathMax = 2048;

uint32_t Monotonic() {
    return wString_FileClock();
}

// The three members are views of one allocation and must change together, or a reader of one of
// them would touch freed memory.
void SetPointers(wString* s, char* buffer) {
    s->buffer = buffer;
    s->bytes = reinterpret_cast<uint8_t*>(buffer);
    s->raw = buffer;
}

// Keeps length and size equal and puts the terminator behind the content. The caller must have
// made the room, as nothing is checked here; length may be at most capacity, because the
// allocation holds capacity + 1 bytes.
void SetLength(wString* s, uint32_t length) {
    s->length = length;
    s->size = length;
    s->buffer[length] = 0;
}

// Room for n more characters; sizes that would pass 32 bits are refused.
int Reserve(wString* s, uint64_t n) {
    // The sum is taken in 64 bits, so a large n cannot wrap round to a small request.
    if (uint64_t(s->length) + n >= UINT32_MAX) return -1;
    return wString_ExtendBuffer(s, static_cast<uint32_t>(n));
}

// Takes `written` characters placed behind the content, or re-terminates the
// content and gives `failure` when the writer failed (written < 0).
int Commit(wString* s, int written, int failure) {
    if (written < 0) {
        // A failed writer may have left part of its output behind the content; putting the
        // terminator back hides it and the length stays as it was.
        s->buffer[s->length] = 0;
        return failure;
    }
    SetLength(s, s->length + static_cast<uint32_t>(written));
    return 0;
}

// A count of 0 means "up to the terminator": 0 and the length, -1 when it
// does not fit 32 bits.
int TextLength(const void* text, uint32_t* count) {
    size_t n = strlen(static_cast<const char*>(text));
    if (n >= UINT32_MAX) return -1;
    *count = static_cast<uint32_t>(n);
    return 0;
}

// The upper bound is inclusive because the terminator slot at buffer + capacity also belongs to
// the allocation.
bool Inside(const wString* s, const void* p) {
    auto* c = static_cast<const char*>(p);
    return s->buffer && c >= s->buffer && c <= s->buffer + s->capacity;
}

// Replaces the content with n bytes (n may be 0). A source inside the buffer
// is moved, never read after a reallocation.
int SetBytes(wString* s, const void* bytes, uint32_t n) {
    if (!s || !s->buffer) return -1;
    if (Inside(s, bytes)) {
        memmove(s->buffer, bytes, n);
        SetLength(s, n);
        return 0;
    }
    // Only the excess over the present length is requested, since the old content is overwritten:
    // 100 bytes over a content of 60 ask for 40 more.
    if (n > s->length && wString_ExtendBuffer(s, n - s->length) != 0) return -1;
    memcpy(s->buffer, bytes, n);
    SetLength(s, n);
    return 0;
}

const char* Find(const char* text, size_t textLength, const char* pattern, size_t patternLength) {
    // An empty pattern counts as not found. Callers rely on this to end their loops, and
    // wString_Split also passes a null separator with length 0 through here.
    if (patternLength == 0 || patternLength > textLength) return nullptr;
    return static_cast<const char*>(memmem(text, textLength, pattern, patternLength));
}

// Looks for a blank, tab or newline, "var ", the name and then `after`;
// returns where the value starts, null when there is no such declaration.
const char* FindDeclaration(const wString* s, const char* name, const char* after) {
    if (!s || !s->buffer || !name) return nullptr;
    const char* end = s->buffer + s->length;
    size_t nameLength = strlen(name), afterLength = strlen(after);
    for (const char* p = s->buffer; (p = Find(p, end - p, "var ", 4)) != nullptr; p += 4) {
        // The character before "var " must be a blank, tab or newline, so "myvar x" does not
        // match, and neither does a declaration at the very start of the content.
        if (p == s->buffer || (p[-1] != ' ' && p[-1] != '\t' && p[-1] != '\n')) continue;
        const char* n = p + 4;
        // Later hits have even less text behind them, so the search can end here instead of trying
        // them; the test also keeps both memcmp calls inside the content.
        if (static_cast<size_t>(end - n) < nameLength + afterLength) break;
        if (memcmp(n, name, nameLength) != 0 || memcmp(n + nameLength, after, afterLength) != 0) continue;
        return n + nameLength + afterLength;
    }
    return nullptr;
}

// Printable ASCII but " \ ^ `, plus the bytes of the UTF-8 forms of °ÅÄÖåäö.
constexpr auto MakeJSONSafeTable() {
    struct Table {
        bool safe[256];
    } t{};
    for (int c = ' '; c <= '~'; c++)
        t.safe[c] = true;
    for (uint8_t c : {'"', '\\', '^', '`'})
        t.safe[c] = false;
    for (uint8_t c : {0xC2, 0xB0, 0xC3, 0x84, 0x85, 0x96, 0xA4, 0xA5, 0xB6})
        t.safe[c] = true;
    return t;
}
constexpr auto kJSONSafe = MakeJSONSafeTable();
static_assert(kJSONSafe.safe['a'] && !kJSONSafe.safe['"'] && !kJSONSafe.safe['\n'] && kJSONSafe.safe[0xA5]);

} // namespace

// Starts the record afresh without releasing anything, so one still in use must be disposed of
// first or its buffer is lost. A capacity of 0 becomes 1, and UINT32_MAX is refused because the
// extra terminator byte would wrap the size to 0. The capacity also becomes the step by which the
// buffer grows.
int wString_Initialize(wString* s, uint32_t capacity) {
    if (!s) return -1;
    if (capacity == 0) capacity = 1;
    if (capacity == UINT32_MAX) return -1;
    *s = wString{};
    auto* buffer = static_cast<char*>(WAllocator_Calloc(capacity + 1));
    if (!buffer) return -1;
    SetPointers(s, buffer);
    s->capacity = capacity;
    s->growStep = capacity;
    return 0;
}

// Makes room for `needed` characters beyond the present length, not for a total size. On failure
// the old buffer and content remain in place.
int wString_ExtendBuffer(wString* s, uint32_t needed) {
    if (!s || !s->buffer) return -1;
    if (uint64_t(s->capacity) - s->length >= uint64_t(needed) + 2) return 0;
    uint64_t step = s->growStep ? s->growStep : 1;
    // Growth is in whole steps, more than the request itself. With capacity 64, step 64, length 60
    // and 100 needed, the increment is 64 * (100 / 64 + 1) = 128 and the new capacity 192.
    uint64_t increment = needed < step ? step : step * (needed / step + 1);
    uint64_t total = uint64_t(s->capacity) + increment + 1;
    if (total > UINT32_MAX) return -1;
    auto* buffer = static_cast<char*>(WAllocator_Calloc(static_cast<uint32_t>(total)));
    if (!buffer) return -1;
    // Only the content is copied; the terminator comes from the zeroed allocation.
    memcpy(buffer, s->buffer, s->length);
    WAllocator_Free(s->buffer);
    SetPointers(s, buffer);
    s->capacity = static_cast<uint32_t>(total - 1);
    return 0;
}

// A null source adds nothing and still succeeds. Data that may hold zero bytes needs its real
// count, because a count of 0 measures up to the first zero byte.
int wString_Append(wString* s, const void* bytes, uint32_t count) {
    if (!s || !s->buffer) return -1;
    if (!bytes) return 0;
    if (count == 0 && TextLength(bytes, &count) != 0) return -1;
    if (count == 0) return 0;
    // Appending a part of itself: find the source again after a reallocation.
    bool own = Inside(s, bytes);
    size_t offset = own ? static_cast<const char*>(bytes) - s->buffer : 0;
    if (Reserve(s, count) != 0) return -1;
    const void* source = own ? s->buffer + offset : bytes;
    // The source may be part of this same buffer, so memmove is used for ranges that can touch.
    memmove(s->buffer + s->length, source, count);
    SetLength(s, s->length + count);
    return 0;
}

int wString_Put(wString* s, const char* text) {
    return wString_Append(s, text, 0);
}

int wString_Set(wString* s, const char* text) {
    return wString_SetBuffer(s, text, 0);
}

// Null bytes leave the content as it is and return 0, whereas an empty text with count 0 does
// empty it.
int wString_SetBuffer(wString* s, const void* bytes, uint32_t count) {
    if (!s || !s->buffer) return -1;
    if (!bytes) return 0;
    if (count == 0 && TextLength(bytes, &count) != 0) return -1;
    return SetBytes(s, bytes, count);
}

int wString_Concat(wString* s, const wString* other) {
    if (!other || !other->buffer || other->length == 0) return 0;
    return wString_Append(s, other->buffer, other->length);
}

// Zeroes the whole allocation with its terminator slot, not just the content, and keeps the
// capacity for reuse.
void wString_Clear(wString* s) {
    if (!s || !s->buffer) return;
    memset(s->buffer, 0, uint64_t(s->capacity) + 1);
    s->length = 0;
    s->size = 0;
}

// A count beyond the length is cut to it, so trimming too much leaves an empty string and the
// subtraction cannot wrap.
void wString_TrimStart(wString* s, uint32_t count) {
    if (!s || !s->buffer) return;
    if (count > s->length) count = s->length;
    memmove(s->buffer, s->buffer + count, s->length - count);
    SetLength(s, s->length - count);
}

void wString_TrimEnd(wString* s, uint32_t count) {
    if (!s || !s->buffer) return;
    if (count > s->length) count = s->length;
    SetLength(s, s->length - count);
}

int wString_SplitCount(const wString* s, const char* separator) {
    if (!s || !s->buffer || !separator) return 1;
    size_t m = strlen(separator);
    if (m == 0) return 1;
    int count = 1;
    const char* end = s->buffer + s->length;
    // Advances by one character, so overlapping hits are counted too. For "aaa" and the separator
    // "aa" this gives 3, while wString_Split cuts only 2 pieces; the result is an upper limit that
    // the split uses to size its array.
    for (const char* p = s->buffer; (p = Find(p, end - p, separator, m)) != nullptr; p++)
        count++;
    return count;
}

// Returns the number of pieces, which the caller must dispose of one by one before freeing the
// array itself with WAllocator_Free. The source is not changed. -1 means bad input or no room for
// the array, -2 that a piece could not be built; *out is then null.
int wString_Split(const wString* s, const char* separator, wString** out) {
    if (!out) return -1;
    *out = nullptr;
    if (!s || !s->buffer) return -1;
    int slots = wString_SplitCount(s, separator);
    uint64_t bytes = uint64_t(slots) * sizeof(wString);
    auto* pieces =
        bytes > UINT32_MAX ? nullptr : static_cast<wString*>(WAllocator_Alloc(static_cast<uint32_t>(bytes)));
    if (!pieces) return -1;
    size_t m = separator ? strlen(separator) : 0;
    const char* end = s->buffer + s->length;
    const char* start = s->buffer;
    int made = 0;
    for (;;) {
        const char* hit = Find(start, end - start, separator, m);
        const char* pieceEnd = hit ? hit : end;
        // A piece is exactly the bytes between cuts; an empty one stays empty.
        wString* piece = &pieces[made];
        if (wString_Initialize(piece, kSplitPieceCapacity) != 0 ||
            SetBytes(piece, start, static_cast<uint32_t>(pieceEnd - start)) != 0) {
            // The loop includes the piece that just failed: wString_Initialize resets the record
            // before allocating, so disposing of it never sees leftover memory contents.
            for (int i = 0; i <= made; i++)
                wString_Dispose(&pieces[i]);
            WAllocator_Free(pieces);
            return -2;
        }
        made++;
        if (!hit || made == slots) break;
        start = hit + m;
    }
    *out = pieces;
    return made;
}

// `which` picks the occurrence: 0 replaces all and returns how many, a negative value only the
// last, and n > 0 only the n-th counted from 1. The single forms return the index changed, or -1:
// in "a-b-c" a `which` of 2 changes the second '-' and returns 3.
int wString_ReplaceChar(wString* s, char character, char replacement, int which) {
    if (!s || !s->buffer) return which == 0 ? 0 : -1;
    if (which == 0) {
        int replaced = 0;
        for (uint32_t i = 0; i < s->length; i++)
            if (s->buffer[i] == character) {
                s->buffer[i] = replacement;
                replaced++;
            }
        return replaced;
    }
    if (which < 0) {
        for (uint32_t i = s->length; i-- > 0;)
            if (s->buffer[i] == character) {
                s->buffer[i] = replacement;
                return static_cast<int>(i);
            }
        return -1;
    }
    int seen = 0;
    for (uint32_t i = 0; i < s->length; i++)
        if (s->buffer[i] == character && ++seen == which) {
            s->buffer[i] = replacement;
            return static_cast<int>(i);
        }
    return -1;
}

// Returns the resulting length, also when nothing matched, or -1. Hits are taken from left to
// right without overlap, and inserted text is not searched again, so replacing "a" with "aa" ends.
int wString_ReplaceAll(wString* s, const char* pattern, const char* replacement) {
    if (!s || !s->buffer) return -1;
    size_t m = pattern ? strlen(pattern) : 0;
    if (m == 0) return static_cast<int>(s->length);
    if (!replacement) replacement = "";
    size_t r = strlen(replacement);
    const char* end = s->buffer + s->length;
    uint64_t occurrences = 0;
    for (const char* p = s->buffer; (p = Find(p, end - p, pattern, m)) != nullptr; p += m)
        occurrences++;
    if (occurrences == 0) return static_cast<int>(s->length);
    // Both passes step over hits in the same way, so this is exactly what the second one writes:
    // "a.b.c" with "." replaced by "::" gives 5 - 2 * 1 + 2 * 2 = 7.
    uint64_t newLength = uint64_t(s->length) - occurrences * m + occurrences * r;
    // The length is also the return value, so it must fit an int as well as the 32-bit size.
    if (newLength >= UINT32_MAX || newLength > INT_MAX) return -1;
    auto* scratch = static_cast<char*>(WAllocator_Alloc(static_cast<uint32_t>(newLength + 1)));
    if (!scratch) return -1;
    char* w = scratch;
    for (const char* p = s->buffer; p < end;) {
        const char* hit = Find(p, end - p, pattern, m);
        const char* stop = hit ? hit : end;
        memcpy(w, p, stop - p);
        w += stop - p;
        if (!hit) break;
        memcpy(w, replacement, r);
        w += r;
        p = hit + m;
    }
    *w = 0;
    int result = SetBytes(s, scratch, static_cast<uint32_t>(newLength));
    WAllocator_Free(scratch);
    return result == 0 ? static_cast<int>(newLength) : -1;
}

int wString_FindChar(const wString* s, char character) {
    if (!s || !s->buffer) return -1;
    const void* hit = memchr(s->buffer, character, s->length);
    return hit ? static_cast<int>(static_cast<const char*>(hit) - s->buffer) : -1;
}

// Expects exactly one blank on each side of '='. The value ends at the first quote directly
// followed by a semicolon and is copied as it stands, without undoing escapes. A missing `out`
// still gives 0, so the call can test whether the variable exists.
int wString_GetJSStringValue(const wString* s, const char* name, wString* out) {
    const char* value = FindDeclaration(s, name, " = \"");
    if (!value) return 1;
    const char* end = s->buffer + s->length;
    const char* close = Find(value, end - value, "\";", 2);
    if (!close) return 1;
    if (out && out->buffer && SetBytes(out, value, static_cast<uint32_t>(close - value)) != 0) return 1;
    return 0;
}

int wString_GetJSIntValue(const wString* s, const char* name, int* out) {
    const char* value = FindDeclaration(s, name, " = ");
    if (!value) return 1;
    const char* end = s->buffer + s->length;
    if (end - value < 2) return 1;
    // The search begins one character in, so at least one character is left for the number.
    const char* semicolon = static_cast<const char*>(memchr(value + 1, ';', end - value - 1));
    if (!semicolon) return 1;
    char digits[32];
    size_t n = static_cast<size_t>(semicolon - value);
    // The content is not cut at the semicolon, so the number is copied out to be terminated, at
    // most 31 characters of it. strtol stops at the first character that is no digit, so a value
    // that is not a number gives 0.
    if (n >= sizeof digits) n = sizeof digits - 1;
    memcpy(digits, value, n);
    digits[n] = 0;
    long v = strtol(digits, nullptr, 10);
    // long can be wider than int; the value is pinned to the int range rather than cut to its low
    // bits.
    if (v > INT_MAX) v = INT_MAX;
    if (v < INT_MIN) v = INT_MIN;
    if (out) *out = static_cast<int>(v);
    return 0;
}

// A missing string sorts before a present one and two missing ones are equal. strcmp ends at a
// zero byte, so content behind an embedded one takes no part.
int wString_Compare(const wString* s, const char* text) {
    if (!s || !s->buffer || !text) return (s && s->buffer) ? 1 : (text ? -1 : 0);
    return strcmp(s->buffer, text);
}

// Returns 0 or the 1-based position of the first difference: "abc" against "aBd" gives 3. Only as
// many characters as `text` has are compared, so a longer content with the same beginning also
// gives 0. Case is folded for A to Z alone.
int wString_CaseCompare(const wString* s, const char* text) {
    if (!s || !s->buffer || !text) return 1;
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; };
    size_t n = strlen(text);
    for (size_t i = 0; i < n; i++) {
        char c = i < s->length ? s->buffer[i] : 0;
        if (lower(c) != lower(text[i])) return static_cast<int>(i + 1);
    }
    return 0;
}

bool wString_Contains(const wString* s, const char* text) {
    if (!s || !s->buffer || !text) return false;
    size_t m = strlen(text);
    return m == 0 || Find(s->buffer, s->length, text, m) != nullptr;
}

bool wString_StartsWith(const wString* s, const char* text) {
    if (!s || !s->buffer || !text) return false;
    size_t m = strlen(text);
    return m <= s->length && memcmp(s->buffer, text, m) == 0;
}

bool wString_EndsWith(const wString* s, const char* text) {
    if (!s || !s->buffer || !text) return false;
    size_t m = strlen(text);
    return m <= s->length && memcmp(s->buffer + s->length - m, text, m) == 0;
}

// Formats straight into the free space and only grows and formats again when the result did not
// fit. Arguments must not point into this string's own buffer, which is written during formatting
// and may be replaced between the passes.
int wString_sprintf(wString* s, const char* format, ...) {
    if (!s || !s->buffer || !format) return -1;
    va_list args, again;
    va_start(args, format);
    // The first vsnprintf uses up `args`, so the second pass needs its own copy.
    va_copy(again, args);
    size_t room = size_t(s->capacity) - s->length + 1;
    int n = vsnprintf(s->buffer + s->length, room, format, args);
    va_end(args);
    // vsnprintf returns the full length without the terminator, so a result equal to the room was
    // already cut by one character.
    if (n >= 0 && static_cast<size_t>(n) >= room) {
        if (Reserve(s, static_cast<uint32_t>(n)) != 0) {
            va_end(again);
            return Commit(s, -1, -1);
        }
        n = vsnprintf(s->buffer + s->length, size_t(s->capacity) - s->length + 1, format, again);
    }
    va_end(again);
    return Commit(s, n, -2);
}

int wString_AppendAsBase64(wString* s, const void* bytes, uint32_t count) {
    if (!s || !s->buffer) return -1;
    if (Reserve(s, base64_length(count)) != 0) return -1;
    return Commit(s, base64_encode_w(bytes, count, s->buffer + s->length), -1);
}

// Here a count of 0 adds nothing; it does not mean up to the terminator as in wString_Append. A
// negative result of the decoder is passed on to the caller.
int wString_AppendBase64(wString* s, const char* text, uint32_t count) {
    if (!s || !s->buffer) return -1;
    if (!text || count == 0) return 0;
    // Four characters decode to at most three bytes; the extra group covers a last incomplete one.
    // 10 characters reserve (10 / 4 + 1) * 3 = 9 bytes.
    uint64_t most = (uint64_t(count) / 4 + 1) * 3;
    if (Reserve(s, most) != 0) return -1;
    int written = base64_decode_s(text, count, s->buffer + s->length, most);
    return Commit(s, written, written);
}

int wString_ToJSONSafe(wString* s) {
    if (!s || !s->buffer) return -1;
    // \u00XX is the longest escape: 6 bytes per input byte at most.
    uint64_t most = uint64_t(s->length) * 6 + 1;
    if (most >= UINT32_MAX) return -1;
    auto* scratch = static_cast<char*>(WAllocator_Alloc(static_cast<uint32_t>(most)));
    if (!scratch) return -1;
    static const char hexDigits[] = "0123456789abcdef";
    char* w = scratch;
    for (uint32_t i = 0; i < s->length; i++) {
        auto c = static_cast<uint8_t>(s->buffer[i]);
        char escape = 0;
        switch (c) {
        case '\b':
            escape = 'b';
            break;
        case '\t':
            escape = 't';
            break;
        case '\n':
            escape = 'n';
            break;
        case '\f':
            escape = 'f';
            break;
        case '\r':
            escape = 'r';
            break;
        case '"':
            escape = '"';
            break;
        case '/':
            escape = '/';
            break;
        case '\\':
            escape = '\\';
            break;
        default:
            break;
        }
        if (escape) {
            *w++ = '\\';
            *w++ = escape;
        } else if (c < 0x20) {
            // A raw control character is not valid inside a JSON string.
            memcpy(w, "\\u00", 4);
            w[4] = hexDigits[c >> 4];
            w[5] = hexDigits[c & 15];
            w += 6;
        } else {
            *w++ = static_cast<char>(c);
        }
    }
    *w = 0;
    int result = SetBytes(s, scratch, static_cast<uint32_t>(w - scratch));
    WAllocator_Free(scratch);
    return result;
}

void wString_RemoveJSONUnsafe(wString* s) {
    if (!s || !s->buffer) return;
    uint32_t kept = 0;
    // Filtering in place works because `kept` never passes `i`, so a byte is read before its slot
    // can be overwritten.
    for (uint32_t i = 0; i < s->length; i++)
        if (kJSONSafe.safe[static_cast<uint8_t>(s->buffer[i])]) s->buffer[kept++] = s->buffer[i];
    SetLength(s, kept);
}

// ---- files ----

namespace {

// Writes everything, counting writes that store nothing as stalls.
int WriteAll(FILE* file, const char* data, uint32_t n, uint32_t seconds) {
    uint32_t limit = seconds ? seconds : kDefaultSeconds;
    uint32_t start = Monotonic();
    int stalls = 0;
    while (n > 0) {
        // The unsigned difference stays right when the clock wraps. The limit covers the whole
        // write and is tested between attempts, so one blocking write can still run past it.
        if (Monotonic() - start >= limit) return -4;
        size_t put = File_PlatformWrite(data, n, file);
        if (put == 0) {
            if (ferror(file) && errno != EINTR && errno != EAGAIN) return -3;
            // Without this the stream's error flag would stay set and make a later harmless short
            // write look like a failure.
            clearerr(file);
            if (++stalls > kMaxStalls) return -3;
            continue;
        }
        stalls = 0;
        data += put;
        n -= static_cast<uint32_t>(put);
    }
    return 0;
}

bool Join(char (&out)[kJoinedPathMax], const char* folder, const char* name) {
    if (!folder || !name) return false;
    int n = snprintf(out, sizeof out, "%s/%s", folder, name);
    return n >= 0 && static_cast<size_t>(n) < sizeof out;
}

} // namespace

// Returns 0, -2 for bad arguments or a failed open, -3 for a write, close or commit error and -4
// when time ran out. Only a mode containing 'a' reaches File_Open; other modes take the atomic
// path, where the mode text is not used further.
int wString_Internal_SaveToFile(const wString* s, const char* path, uint32_t seconds, const char* mode) {
    if (!s || !s->buffer || !path || !mode) return -2;
    if (strchr(mode, 'a')) {
        FILE* file = nullptr;
        if (File_Open(&file, path, mode) != 0) return -2;
        int result = WriteAll(file, s->buffer, s->length, seconds);
        if (File_Close(file) != 0 && result == 0) result = -3; // flush or close failed
        return result;
    }
    // A whole rewrite goes through a temporary file so a crash or a failed
    // write leaves the old file, never a torn one.
    FileAtomic atomic;
    if (File_AtomicOpen(&atomic, path) != 0) return -2;
    int result = WriteAll(atomic.file, s->buffer, s->length, seconds);
    if (result != 0) {
        File_AtomicAbort(&atomic);
        return result;
    }
    return File_AtomicCommit(&atomic) == 0 ? 0 : -3;
}

int wString_SaveToFile(const wString* s, const char* path, uint32_t seconds) {
    return wString_Internal_SaveToFile(s, path, seconds, "w+b");
}

int wString_AppendToFile(const wString* s, const char* path, uint32_t seconds) {
    return wString_Internal_SaveToFile(s, path, seconds, "a+b");
}

int wString_SaveToFilename(const wString* s, const char* folder, const char* name, uint32_t seconds) {
    char path[kJoinedPathMax];
    // A joined path that does not fit is refused rather than cut, as a cut path could name another
    // file. The result equals that of a failed open.
    if (!Join(path, folder, name)) return -2;
    return wString_SaveToFile(s, path, seconds);
}

// Adds the file behind the present content, so clear the string first to get the file alone. An
// empty file gives -2. After -3 or -4 the part read so far stays in the string.
int wString_ReadFromFile(wString* s, const char* path, uint32_t seconds) {
    if (!s || !s->buffer) return -2;
    FILE* file = nullptr;
    // Read-only: reading must not need write permission on the file.
    if (File_Open(&file, path, "rb") != 0) return -1;
    int64_t size = File_GetSize(file);
    if (size <= 0 || uint64_t(size) + s->length >= UINT32_MAX ||
        wString_ExtendBuffer(s, static_cast<uint32_t>(size)) != 0) {
        File_Close(file);
        return -2;
    }
    uint32_t limit = seconds ? seconds : kDefaultSeconds;
    uint32_t deadline = Monotonic() + limit;
    uint32_t left = static_cast<uint32_t>(size);
    int stalls = 0, result = 0;
    while (left > 0) {
        // Comparing the signed difference with 0 keeps working when the clock passes its 32-bit
        // maximum between start and deadline.
        if (static_cast<int32_t>(Monotonic() - deadline) >= 0) {
            result = -4;
            break;
        }
        size_t got = File_PlatformRead(s->buffer + s->length, left, file);
        if (got == 0) {
            if (ferror(file) || ++stalls > kMaxStalls) {
                result = -3;
                break;
            }
            clearerr(file);
            continue;
        }
        stalls = 0;
        left -= static_cast<uint32_t>(got);
        // The length moves on with each chunk, so the next read lands behind it and the string is
        // terminated even when the loop stops early.
        SetLength(s, s->length + static_cast<uint32_t>(got));
    }
    File_Close(file);
    return result;
}

int wString_ReadFromFilename(wString* s, const char* folder, const char* name, uint32_t seconds) {
    char path[kJoinedPathMax];
    if (!Join(path, folder, name)) return -1;
    return wString_ReadFromFile(s, path, seconds);
}

// The opened file stays with the record until wString_CloseFile or wString_Dispose. An already
// open one is kept and reported as 1, without looking at the new path.
int wString_OpenFile(wString* s, const char* path) {
    if (!s) return -1;
    if (s->file) return 1;
    FILE* file = nullptr;
    if (File_Open(&file, path, "rb") != 0) return -1;
    s->file = file;
    return 0;
}

// Steps back a single byte, not to the beginning. Without a file argument it uses the one the
// record holds.
int wString_RewindFile(wString* s, FILE* file) {
    if (!file && s) file = s->file;
    if (!file) return -1;
    return fseeko(file, -1, SEEK_CUR) == 0 ? 0 : -1;
}

// Appends the line without its ending and returns how many characters it added, so 0 is an empty
// line. Earlier content stays unless the caller clears it. At the end of the file the result is -1
// even if characters were added, so an unterminated last line must be looked for in the content.
int wString_ReadLine(wString* s) {
    if (!s || !s->buffer || !s->file) return -2;
    FILE* file = s->file;
    int appended = 0;
    for (;;) {
        int c = fgetc(file);
        if (c == EOF) {
            if (ferror(file)) return -2;
            LOG_DBG("FOUND EOF!");
            return -1;
        }
        if (c == '\r' || c == '\n') {
            int next = fgetc(file);
            int pair = c == '\r' ? '\n' : '\r';
            // "\r\n" and "\n\r" count as one line end. Any other character belongs to the next
            // line and is put back, so "\n\n" still yields an empty line.
            if (next != EOF && next != pair) ungetc(next, file);
            return appended;
        }
        char ch = static_cast<char>(c);
        if (wString_Append(s, &ch, 1) != 0) return -3;
        appended++;
    }
}

int wString_CloseFile(wString* s) {
    if (!s || !s->file) return 1;
    fclose(s->file);
    s->file = nullptr;
    return 0;
}

// ---- encoding and case ----

int Internal_wString_iso8859_1_to_utf8(char* text, uint32_t capacity) {
    if (!text) return 0;
    size_t length = strlen(text);
    uint64_t converted = 0;
    for (size_t i = 0; i < length; i++)
        converted += static_cast<uint8_t>(text[i]) >= 0x80 ? 2 : 1;
    if (converted >= capacity) return converted + 1 > INT_MAX ? INT_MAX : static_cast<int>(converted + 1);
    // From the end backwards, so no byte is overwritten before it is read.
    size_t w = converted;
    text[w] = 0;
    for (size_t r = length; r-- > 0;) {
        auto b = static_cast<uint8_t>(text[r]);
        if (b >= 0x80) {
            // The low six bits go into the second byte and the top two into the first: 0xE9
            // becomes 0xC3 0xA9. Writing backwards, the second byte comes first.
            text[--w] = static_cast<char>(0x80 | (b & 0x3F));
            text[--w] = static_cast<char>(0xC0 | (b >> 6));
        } else {
            text[--w] = static_cast<char>(b);
        }
    }
    return 0;
}

// Acts only for target 0 on content marked with encoding 1; anything else returns 1 and changes
// nothing. The first conversion call doubles as a size query, and the buffer grows only if that
// asks for more.
int wString_ConvertEncoding(wString* s, int target) {
    if (!s || !s->buffer) return -1;
    if (target != 0 || s->encoding != 1) return 1;
    int need = Internal_wString_iso8859_1_to_utf8(s->buffer, s->capacity);
    if (need > 0) {
        if (wString_ExtendBuffer(s, static_cast<uint32_t>(need) + 1) != 0) return -1;
        if (Internal_wString_iso8859_1_to_utf8(s->buffer, s->capacity) != 0) return -1;
    }
    SetLength(s, static_cast<uint32_t>(strlen(s->buffer)));
    // The content is UTF-8 now: a second call must not convert it again.
    s->encoding = 0;
    return 0;
}

int wString_toLower(wString* s) {
    return s && s->buffer ? toLowerCase(s->buffer) : 0;
}

int wString_toUpper(wString* s) {
    return s && s->buffer ? toUpperCase(s->buffer) : 0;
}

void wString_Print(const wString* s, const char* label, int hex) {
    if (!s || !s->buffer) return;
    if (label)
        LOG_DBG("%s = \"%s\"", label, s->buffer);
    else
        LOG_DBG("%s", s->buffer);
    if (hex != 1) return;
    // The dump is built only when trace output is on, which spares the formatting of each byte
    // otherwise.
    if (NLog_ShouldLog(NLOG_TRC, LOG_TAG)) {
        char line[1024];
        int n = snprintf(line, sizeof line, "---------------wString data(%u/%u)---------------: ", s->length,
                         s->capacity);
        // Each byte takes three characters, as in "0A:" or " A:" widths, so stopping at 1020
        // leaves room for one more and the terminator; longer content is cut in the log.
        for (uint32_t i = 0; i < s->length && n >= 0 && n < 1023 - 3; i++)
            n += snprintf(line + n, sizeof line - n, "%2X:", s->bytes[i]);
        LOG_TRC("%s", line);
    }
    LOG_DBG("------------------------------------------");
}

// Also closes a file left open by wString_OpenFile. With the buffer pointer null, later calls see
// a string without storage; it needs wString_Initialize before it can hold text again.
void wString_Dispose(wString* s) {
    if (!s) return;
    wString_CloseFile(s);
    WAllocator_Free(s->buffer);
    SetPointers(s, nullptr);
    s->capacity = s->growStep = s->length = 0;
    s->size = 0;
}

// `pairs` holds name and value in turn, so it must have 2 * count entries, none of them null. The
// object is completed and turned into text before the string is touched, so a bad pair leaves the
// content unchanged.
int wString_AppendJSONObject(wString* s, const char* const* pairs, size_t count) {
    if (!s || (count && !pairs)) return -1;
    json_t* object = jansson_object();
    if (!object) return -1;
    for (size_t i = 0; i < count; i++) {
        const char* name = pairs[2 * i];
        const char* value = pairs[2 * i + 1];
        if (!name || !value || jansson_object_set_new(object, name, jansson_string(value)) != 0) {
            jansson_decref(object);
            return -1;
        }
    }
    char* text = jansson_dumps(object, JSON_COMPACT);
    // The dumped text is separate from the object, which can go now; the text itself is released
    // after it has been appended.
    jansson_decref(object);
    if (!text) return -1;
    int rc = wString_Append(s, text, 0) == 0 ? 0 : -1;
    jansson_free_text(text);
    return rc;
}
