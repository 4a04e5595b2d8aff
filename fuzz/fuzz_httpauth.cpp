// Fuzz harness: HTTP authorization challenges. The input is the value of a
// WWW-Authenticate header (terminated copy); the Digest answer is built for
// it with a fixed client nonce into buffers of several sizes, and the
// challenge parameters are read one by one. Every output must stay
// terminated inside its buffer.
#include "net/SimpleHTTPAuth.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    char* challenge = static_cast<char*>(malloc(size + 1));
    if (size) memcpy(challenge, data, size);
    challenge[size] = 0;

    static const size_t sizes[] = {1, 16, 128, 1024};
    for (size_t room : sizes) {
        char* out = static_cast<char*>(malloc(room));
        memset(out, 'x', room);
        int rc = SimpleHTTPAuth_BuildDigestEx("user", "secret", "GET", "/dir/index.html?x=1", challenge, 1,
                                              "0a4f113b", out, room);
        if (rc > 0 || rc < -5) abort();
        if (rc == 0 && !memchr(out, 0, room)) abort();
        free(out);
    }
    static const char* const names[] = {"realm", "nonce", "qop", "algorithm", "opaque", "stale", "domain"};
    for (const char* name : names) {
        char value[64];
        if (SimpleHTTPAuth_DigestParam(challenge, name, value, sizeof value) == 0 &&
            !memchr(value, 0, sizeof value))
            abort();
    }
    free(challenge);
    return 0;
}
