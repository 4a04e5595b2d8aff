// base64: encoding of bytes as text for HTTP basic authentication, key and
// signature transport and wString appends. Stateless; the caller owns every
// buffer.
#include "Libs/base64.h"
#include <climits>
#include <cstring>

constexpr char global_base64_chars[65] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

namespace {

constexpr auto MakeDecodeTable() {
    struct Table {
        int8_t value[256];
    } t{};
    for (int i = 0; i < 256; i++)
        t.value[i] = -1;
    for (int i = 0; i < 64; i++)
        t.value[static_cast<uint8_t>(global_base64_chars[i])] = static_cast<int8_t>(i);
    return t;
}
constexpr auto kDecode = MakeDecodeTable();
static_assert(kDecode.value['A'] == 0 && kDecode.value['/'] == 63 && kDecode.value['='] == -1);

char Translate(char c, const char* from, const char* to) {
    const char* hit = strchr(from, c);
    return (c && hit) ? to[hit - from] : c;
}

// Copies the text with each character of `from` written as the one of `to`
// at the same place; out may be the text itself.
char* TranslateAll(char* out, const char* text, const char* from, const char* to) {
    size_t i = 0;
    for (; text[i]; i++)
        out[i] = Translate(text[i], from, to);
    out[i] = 0;
    return out;
}

} // namespace

size_t base64_length(size_t n) {
    size_t groups = n / 3 + (n % 3 ? 1 : 0);
    if (groups > SIZE_MAX / 4) return SIZE_MAX;
    return groups * 4;
}

int base64_encode_s(const void* bytes, size_t count, char* out, size_t capacity) {
    size_t length = base64_length(count);
    if (length > static_cast<size_t>(INT_MAX) - 1) return -1;
    if (capacity > 0 && capacity < length + 1) return -1;
    if (!out || (count > 0 && !bytes)) return -1;
    const auto* p = static_cast<const uint8_t*>(bytes);
    char* w = out;
    size_t i = 0;
    for (; i + 3 <= count; i += 3) {
        uint32_t v = uint32_t(p[i]) << 16 | uint32_t(p[i + 1]) << 8 | p[i + 2];
        *w++ = global_base64_chars[v >> 18];
        *w++ = global_base64_chars[(v >> 12) & 63];
        *w++ = global_base64_chars[(v >> 6) & 63];
        *w++ = global_base64_chars[v & 63];
    }
    if (i < count) {
        uint32_t v = uint32_t(p[i]) << 16 | (i + 1 < count ? uint32_t(p[i + 1]) << 8 : 0);
        *w++ = global_base64_chars[v >> 18];
        *w++ = global_base64_chars[(v >> 12) & 63];
        *w++ = i + 1 < count ? global_base64_chars[(v >> 6) & 63] : '=';
        *w++ = '=';
    }
    *w = 0;
    return static_cast<int>(length);
}

int base64_encode_w(const void* bytes, size_t count, char* out) {
    return base64_encode_s(bytes, count, out, 0);
}

int base64_decode_s(const char* text, size_t length, void* out, size_t capacity) {
    if (!text || !out) return -1;
    auto* w = static_cast<uint8_t*>(out);
    size_t written = 0;
    uint32_t acc = 0;
    int pending = 0;
    auto put = [&](uint8_t b) {
        if (capacity > 0 && written >= capacity) return false;
        w[written++] = b;
        return true;
    };
    for (size_t i = 0; i < length; i++) {
        int v = kDecode.value[static_cast<uint8_t>(text[i])];
        if (v < 0) break;
        acc = acc << 6 | static_cast<uint32_t>(v);
        if (++pending == 4) {
            if (!put(uint8_t(acc >> 16)) || !put(uint8_t(acc >> 8)) || !put(uint8_t(acc))) return -1;
            acc = 0;
            pending = 0;
        }
    }
    if (pending > 0) {
        // Complete the group with index 0: k characters give k - 1 bytes.
        for (int k = pending; k < 4; k++)
            acc <<= 6;
        const uint8_t tail[3] = {uint8_t(acc >> 16), uint8_t(acc >> 8), uint8_t(acc)};
        for (int k = 0; k < pending - 1; k++)
            if (!put(tail[k])) return -1;
    }
    if (written > static_cast<size_t>(INT_MAX)) return -1;
    return static_cast<int>(written);
}

int base64_decode_w(const char* text, size_t length, void* out) {
    return base64_decode_s(text, length, out, 0);
}

bool base64_is_base64(char c) {
    return kDecode.value[static_cast<uint8_t>(c)] >= 0;
}

int base64_findChar(char c) {
    int v = kDecode.value[static_cast<uint8_t>(c)];
    return v < 0 ? 0 : v;
}

char* base64_escape_url(char* out, const char* text) {
    return TranslateAll(out, text, "+/=", "-._");
}

char* base64_unescape_url(char* out, const char* text) {
    return TranslateAll(out, text, "-._", "+/=");
}
