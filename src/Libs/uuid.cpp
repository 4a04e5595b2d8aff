// uuid: identifiers of services, sessions, devices, points, schedules and
// series. Values live inside their owners' records; this module only keeps
// bytes and text in step. Random values come from libuuid, name-derived ones
// from MD5.
#include "Libs/uuid.h"

#include <uuid/uuid.h>

#include <cstring>

#include "Libs/md5.h"

namespace {

// Turns 16-byte identifiers into hex text and back. Operations that change a record write its
// bytes first and then run uuid_Update, which rebuilds the stored text from them. uuid_Parse_ does
// the reading of text for the other parse calls, which differ in how they report its result.
// Nothing here allocates, so output buffers must be large enough beforehand.
constexpr char HEX[] = "0123456789abcdef";
constexpr bool IsDashAt(int i) {
    return i == 8 || i == 13 || i == 18 || i == 23;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

// A caller that writes through this pointer must run uuid_Update afterwards, or the text keeps
// describing the old bytes.
uint8_t* uuid_GetData(uuid* value) {
    return value->data;
}
const uint8_t* uuid_GetData(const uuid* value) {
    return value->data;
}

void uuid_ToString(const uint8_t* bytes, char* out) {
    int o = 0;
    for (int i = 0; i < UUID_SIZE; ++i) {
        // The dash goes in front of bytes 4, 6, 8 and 10, which puts it at text positions 8, 13,
        // 18 and 23, the ones IsDashAt tests.
        if (i == 4 || i == 6 || i == 8 || i == 10) out[o++] = '-';
        out[o++] = HEX[bytes[i] >> 4];
        out[o++] = HEX[bytes[i] & 0x0F];
    }
    out[o] = '\0';
}

void uuid_ToStringEx(const uint8_t* bytes, char* out) {
    for (int i = 0; i < UUID_SIZE; ++i) {
        out[i * 2] = HEX[bytes[i] >> 4];
        out[i * 2 + 1] = HEX[bytes[i] & 0x0F];
    }
    out[UUID_SIZE * 2] = '\0';
}

void uuid_Update(uuid* value) {
    uuid_ToString(value->data, value->text);
}

void uuid_Set(uuid* dst, const uuid* src) {
    std::memmove(dst->data, src->data, UUID_SIZE);
    uuid_Update(dst);
}

void uuid_Copy(uuid* dst, const uuid* src) {
    uuid_Set(dst, src);
}

void uuid_Export(uint8_t* dst16, const uuid* src) {
    std::memmove(dst16, src->data, UUID_SIZE);
}

// With a count below 16 the remaining bytes keep their old values: a count of 4 replaces only the
// first text group. Null bytes or a count of 0 or less just refresh the text.
void uuid_SetData(uuid* value, const uint8_t* bytes, int count) {
    if (bytes && count > 0) std::memmove(value->data, bytes, count < UUID_SIZE ? count : UUID_SIZE);
    uuid_Update(value);
}

void uuid_Clear(uuid* value) {
    std::memset(value->data, 0, UUID_SIZE);
    uuid_Update(value);
}

bool uuid_IsEmpty(const uuid* value) {
    return uuid_ValidateData(value->data, UUID_SIZE) == 0;
}

void uuid_Generate(uuid* value) {
    uuid_generate_random(value->data);
    uuid_Update(value);
}

int uuid_Compare(const uuid* a, const uuid* b) {
    return std::memcmp(a->data, b->data, UUID_SIZE);
}

// Pairs of hex digits with '-' skipped between them, into a copy of the value
// that replaces it only when the parse succeeds, so a failed parse never
// leaves bytes and text out of step.
int uuid_Parse_(uuid* value, const char* text, int length) {
    if (!text || length < UUID_TEXT_LENGTH) return -1;
    for (int i = 0; i < UUID_TEXT_LENGTH; ++i)
        if (IsDashAt(i) && text[i] != '-') return -2;
    int bound = length & ~1;
    uint8_t bytes[UUID_SIZE];
    std::memcpy(bytes, value->data, UUID_SIZE);
    int stored = 0, pos = 0;
    while (stored < UUID_SIZE && pos < bound && text[pos]) {
        if (text[pos] == '-') {
            ++pos;
            continue;
        }
        if (pos + 1 >= length || !text[pos + 1]) break; // a lone last character
        int hi = HexDigit(text[pos]), lo = HexDigit(text[pos + 1]);
        if (hi < 0 || lo < 0) return -3;
        // The first digit is the high half: "a3" gives 10 << 4 | 3, which is 0xA3.
        bytes[stored++] = static_cast<uint8_t>(hi << 4 | lo);
        pos += 2;
    }
    std::memcpy(value->data, bytes, UUID_SIZE);
    uuid_Update(value);
    return pos;
}

// Characters behind the identifier are accepted, since only the 36 used ones count; uuid_Validate
// refuses such a text.
int uuid_Parse(uuid* value, const char* text) {
    if (!text) return 1;
    return uuid_Parse_(value, text, static_cast<int>(strnlen(text, 1 << 20))) == UUID_TEXT_LENGTH ? 0 : 1;
}

int uuid_ParseL(uuid* value, const char* text) {
    if (!text) return -1;
    return uuid_Parse_(value, text, static_cast<int>(strnlen(text, 1 << 20)));
}

bool uuid_tryParse(uuid* value, const char* text) {
    return uuid_Parse(value, text) == 0;
}

bool uuid_Validate(const char* text) {
    // Looking one character past the expected length is enough to tell a longer text from an exact
    // one, without walking all of it.
    if (!text || strnlen(text, UUID_TEXT_LENGTH + 1) != UUID_TEXT_LENGTH) return false;
    for (int i = 0; i < UUID_TEXT_LENGTH; ++i) {
        if (IsDashAt(i) ? text[i] != '-' : HexDigit(text[i]) < 0) return false;
    }
    return true;
}

int uuid_ValidateData(const uint8_t* bytes, int count) {
    if (!bytes || count != UUID_SIZE) return 0;
    for (int i = 0; i < UUID_SIZE; ++i)
        if (bytes[i]) return 1;
    return 0;
}

// A null name hashes zero bytes. The MD5 digest is 16 bytes long, so it fills the identifier
// exactly.
void uuid_GenerateHash(uuid* value, const char* name) {
    MD5_Hash(name ? name : "", name ? std::strlen(name) : 0, value->data);
    uuid_Update(value);
}
