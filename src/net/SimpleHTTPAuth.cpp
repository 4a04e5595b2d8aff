// SimpleHTTPAuth: Authorization values for the HTTP client: Basic with the
// request, and Digest for its one retry after a 401 challenge. Stateless; the
// caller owns every buffer. The challenge is outside text: every parameter is
// copied into a bounded buffer and an algorithm this code cannot compute is
// refused instead of being answered with the wrong hash.
#include "net/SimpleHTTPAuth.h"

#include <strings.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "Libs/TZD_Random.h"
#include "Libs/base64.h"
#include "Libs/hex.h"
#include "Libs/md5.h"
#include "Libs/sha256.h"

namespace {

// A full 159 characters encode to 212 (53 groups of 3 bytes, 4 digits each), within the 255 of the
// next limit. Above 189 characters the encoded text would no longer fit and BuildBasic would
// return -1.
constexpr size_t kJoinedMax = 159;    // "user:password" before encoding
constexpr size_t kEncodedMax = 255;   // its base64 form
// The longest response input, with SHA-256 digests, a full nonce and the 16-digit cnonce of
// BuildDigest, takes 64+1+299+1+8+1+16+6+64 = 460 characters.
constexpr size_t kHashInputMax = 800; // each digest input, terminator included

// The out buffer must hold 65 bytes, since the caller does not know whether 32 or 64 digits will
// come.
typedef void (*HexHash)(const char* text, char* out);

struct DigestAlgorithm {
    const char* name;
    HexHash hash;
    bool session; // the -sess form: HA1 also covers nonce and cnonce
};

// The first entry is also the default for a challenge that names no algorithm, so plain MD5 has to
// stay in front.
constexpr DigestAlgorithm kAlgorithms[] = {
    {"MD5", SimpleHTTPAuth_MD5Hex, false},
    {"MD5-sess", SimpleHTTPAuth_MD5Hex, true},
    {"SHA-256", SimpleHTTPAuth_SHA256Hex, false},
    {"SHA-256-sess", SimpleHTTPAuth_SHA256Hex, true},
};

const char* OrEmpty(const char* s) {
    return s ? s : "";
}

// Appends while the text is shorter than size, each addition cut to the room left.
__attribute__((format(printf, 3, 4))) void AppendCut(char* out, size_t size, const char* format, ...) {
    size_t used = strlen(out);
    // Only the terminator's place is left at used + 1 == size, so there is nothing to add. The
    // text in out must already be terminated, because strlen finds where to go on.
    if (used + 1 >= size) return;
    va_list args;
    va_start(args, format);
    vsnprintf(out + used, size - used, format, args);
    va_end(args);
}

} // namespace

// The output is emptied before the text is read, so a missing text or hash leaves an empty string,
// and text and out must not overlap.
void SimpleHTTPAuth_MD5Hex(const char* text, char* out) {
    out[0] = 0;
    if (!text) return;
    const char* hex = MD5_HashToString(text, strlen(text));
    if (hex) snprintf(out, 33, "%s", hex);
}

void SimpleHTTPAuth_SHA256Hex(const char* text, char* out) {
    out[0] = 0;
    if (!text) return;
    uint8_t hash[SHA256_DIGEST_SIZE];
    sha256_hash_context ctx;
    sha256_hash_init(&ctx);
    sha256_hash_update(&ctx, text, strlen(text));
    sha256_hash_final(&ctx, hash);
    const char* hex = hex_toString(hash, SHA256_DIGEST_SIZE);
    if (hex) snprintf(out, 65, "%s", hex);
}

// A null user or password counts as empty. User "a" with password "b" gives "a:b" and so "Basic
// YTpi".
int SimpleHTTPAuth_BuildBasic(const char* user, const char* password, char* out, size_t size) {
    if (!out || size == 0) return -1;
    char joined[kJoinedMax + 1];
    snprintf(joined, sizeof joined, "%s:%s", OrEmpty(user), OrEmpty(password));
    char encoded[kEncodedMax + 1];
    if (base64_encode_s(joined, strlen(joined), encoded, sizeof encoded) < 0) return -1;
    snprintf(out, size, "Basic %s", encoded);
    return 0;
}

int SimpleHTTPAuth_DigestParam(const char* challenge, const char* name, char* out, size_t size) {
    if (!challenge || !name || !*name || !out || size == 0) return -1;
    size_t nameLength = strlen(name);
    for (const char* p = challenge; *p; p++) {
        // A match has to begin at a parameter boundary; otherwise a search for "nonce" would also
        // hit the tail of "cnonce".
        if (p != challenge && p[-1] != ' ' && p[-1] != ',') continue;
        if (strncasecmp(p, name, nameLength) != 0) continue;
        const char* q = p + nameLength;
        while (*q == ' ')
            q++;
        // Without '=' next, the name was just the beginning of a longer word, and the scan goes on
        // behind it.
        if (*q != '=') continue;
        q++;
        while (*q == ' ')
            q++;
        const char* start = q;
        size_t length;
        // A quoted value runs to the next quote and may hold commas and spaces, as in
        // qop="auth,auth-int"; an unquoted one ends at the first of them.
        if (*q == '"') {
            start = q + 1;
            const char* close = strchr(start, '"');
            if (!close) return -1;
            length = close - start;
        } else {
            length = strcspn(start, ", \r\n");
        }
        if (length > size - 1) length = size - 1;
        memcpy(out, start, length);
        out[length] = 0;
        return 0;
    }
    return -1;
}

int SimpleHTTPAuth_BuildDigestEx(const char* user, const char* password, const char* method, const char* uri,
                                 const char* challenge, uint32_t nonceCount, const char* cnonce, char* out,
                                 size_t size) {
    if (!challenge || !out || size == 0) return -4;
    // Parameters start after the scheme word. It is removed here so that a caller can pass the
    // whole header value or just the parameter list.
    if (strncmp(challenge, "Digest", 6) == 0 || strncmp(challenge, "digest", 6) == 0) {
        const char* space = strchr(challenge, ' ');
        challenge = space ? space + 1 : challenge + 6;
    }
    char realm[160], nonce[300], qop[48] = "", opaque[300] = "", algorithm[32] = "";
    if (SimpleHTTPAuth_DigestParam(challenge, "realm", realm, sizeof realm) != 0) return -1;
    if (SimpleHTTPAuth_DigestParam(challenge, "nonce", nonce, sizeof nonce) != 0) return -2;
    bool hasQop = SimpleHTTPAuth_DigestParam(challenge, "qop", qop, sizeof qop) == 0;
    bool hasOpaque = SimpleHTTPAuth_DigestParam(challenge, "opaque", opaque, sizeof opaque) == 0;
    bool hasAlgorithm = SimpleHTTPAuth_DigestParam(challenge, "algorithm", algorithm, sizeof algorithm) == 0;

    const DigestAlgorithm* algo = &kAlgorithms[0];
    if (hasAlgorithm) {
        // Cleared so that a named algorithm without a table match ends in -3 and does not fall
        // back to MD5.
        algo = nullptr;
        for (const auto& a : kAlgorithms)
            if (strcasecmp(algorithm, a.name) == 0) algo = &a;
        if (!algo) return -3;
    }
    // A session key needs the client nonce, which is only sent with a qop.
    if (algo->session && !hasQop) return -3;

    char nc[16];
    // The count is sent as 8 hex digits: 1 becomes "00000001", and 0 is treated as 1.
    snprintf(nc, sizeof nc, "%08x", nonceCount ? nonceCount : 1u);
    cnonce = OrEmpty(cnonce);

    char text[kHashInputMax];
    char ha1[65], ha2[65], response[65];
    snprintf(text, sizeof text, "%s:%s:%s", OrEmpty(user), realm, OrEmpty(password));
    algo->hash(text, ha1);
    if (algo->session) {
        // The first digest is formatted into text before the hash overwrites ha1, so one buffer
        // serves as both input and result.
        snprintf(text, sizeof text, "%s:%s:%s", ha1, nonce, cnonce);
        algo->hash(text, ha1);
    }
    snprintf(text, sizeof text, "%s:%s", OrEmpty(method), OrEmpty(uri));
    algo->hash(text, ha2);
    // The hashed nc, cnonce and "auth" must equal those written into the header below, because the
    // server recomputes the digest from the header.
    if (hasQop)
        snprintf(text, sizeof text, "%s:%s:%s:%s:auth:%s", ha1, nonce, nc, cnonce, ha2);
    else
        snprintf(text, sizeof text, "%s:%s:%s", ha1, nonce, ha2);
    algo->hash(text, response);

    snprintf(out, size, "Digest username=\"%s\", realm=\"%s\", nonce=\"%s\", uri=\"%s\", response=\"%s\"",
             OrEmpty(user), realm, nonce, OrEmpty(uri), response);
    if (hasQop) AppendCut(out, size, ", qop=auth, nc=%s, cnonce=\"%s\"", nc, cnonce);
    if (hasOpaque) AppendCut(out, size, ", opaque=\"%s\"", opaque);
    // The name is echoed in the challenge's own spelling, and left out when the challenge gave
    // none.
    if (hasAlgorithm) AppendCut(out, size, ", algorithm=%s", algorithm);
    return 0;
}

int SimpleHTTPAuth_BuildDigest(const char* user, const char* password, const char* method, const char* uri,
                               const char* challenge, uint32_t nonceCount, char* out, size_t size) {
    uint8_t random[8];
    if (s_read_TZD_ChosenRandomFunc(random, sizeof random) != 0) return -5;
    char cnonce[17];
    // Each byte writes two digits and a terminator that the next byte overwrites; 8 bytes fill
    // exactly 16 digits plus the last terminator.
    for (size_t i = 0; i < sizeof random; i++)
        snprintf(cnonce + 2 * i, 3, "%02x", random[i]);
    return SimpleHTTPAuth_BuildDigestEx(user, password, method, uri, challenge, nonceCount, cnonce, out,
                                        size);
}
