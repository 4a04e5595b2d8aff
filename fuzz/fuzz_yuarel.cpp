// Fuzz harness: URL texts. The input (terminated) goes through yuarel_init
// (owned copy, default port) and yuarel_parse in place; a URL that parses is
// split into path segments and query parameters, and every text redacted.
// Every field must lie inside the text it was cut from.
#include "net/yuarel.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

bool Inside(const char* field, const char* text, size_t size) {
    return !field || (field >= text && field <= text + size);
}

void Walk(yuarel* url, const char* text, size_t size) {
    if (!Inside(url->scheme, text, size) || !Inside(url->username, text, size) ||
        !Inside(url->password, text, size) || !Inside(url->host, text, size) ||
        !Inside(url->path, text, size) || !Inside(url->query, text, size) ||
        !Inside(url->fragment, text, size))
        abort();
    if (url->port < 0 || url->port > 65535) abort();
    if (url->path) {
        char* parts[16];
        int count = yuarel_split_path(url->path, parts, 16);
        if (count > 16) abort();
    }
    if (url->query) {
        yuarel_param params[16];
        int count = yuarel_parse_query(url->query, '&', params, 16);
        if (count > 16) abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    char* text = static_cast<char*>(malloc(size + 1));
    if (size) memcpy(text, data, size);
    text[size] = 0;

    char redacted[512];
    (void)yuarel_redact(text, redacted, sizeof redacted);
    if (strlen(redacted) >= sizeof redacted) abort();
    char tiny[8];
    (void)yuarel_redact(text, tiny, sizeof tiny);

    yuarel owned;
    if (yuarel_init(&owned, text) == 0) {
        if (owned.port <= 0) abort();
        Walk(&owned, owned.owned, strlen(text));
    }
    yuarel_dispose(&owned);

    yuarel inPlace;
    size_t length = strlen(text);
    if (yuarel_parse(&inPlace, text) == 0) Walk(&inPlace, text, length);
    free(text);
    return 0;
}
