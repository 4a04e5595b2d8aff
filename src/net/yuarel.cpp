// yuarel: the URL parser of the HTTP client and the file-transfer client.
// Parsing works in place on the caller's text; yuarel_init keeps its own copy
// (from WAllocator), which the record owns until yuarel_dispose. Outside text
// arrives here (download URLs from the cloud and from version lists), so a
// URL that could carry a header break or an odd port is refused outright.
#include "net/yuarel.h"

#include <strings.h>

#include <cstring>

#include "core/NLog.h"
#include "core/WAllocator.h"

static const char LOG_TAG[] = "yuarel";

int natoi(const char* text, size_t n) {
    int value = 0;
    for (size_t i = 0; i < n; i++)
        value = value * 10 + (text[i] - '0');
    return value;
}

bool is_relative(const char* text) {
    return text && text[0] == '/';
}

char* find_and_terminate(char* text, char c) {
    char* hit = text ? strchr(text, c) : nullptr;
    if (!hit) return nullptr;
    *hit = 0;
    return hit + 1;
}

char* find_fragment(char* text) {
    return find_and_terminate(text, '#');
}
char* find_query(char* text) {
    return find_and_terminate(text, '?');
}
char* find_path(char* text) {
    return find_and_terminate(text, '/');
}

char* parse_scheme(char* text) {
    char* colon = text ? strchr(text, ':') : nullptr;
    if (!colon || colon == text || colon[1] != '/' || colon[2] != '/') return nullptr;
    *colon = 0;
    return colon + 3;
}

namespace {

// Space, the C0 controls and DEL: none of them belongs in a URL, and CR or LF
// would break the request head the URL is written into.
bool HasControlOrSpace(const char* text) {
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; p++)
        if (*p <= 0x20 || *p == 0x7F) return true;
    return false;
}

// 1 to 65535 in decimal digits; 0 ("no port"); -1 anything else.
int ParsePort(const char* text) {
    size_t n = strlen(text);
    if (n == 0 || n > 5) return -1;
    for (size_t i = 0; i < n; i++)
        if (text[i] < '0' || text[i] > '9') return -1;
    int port = natoi(text, n);
    return port > 65535 ? -1 : port;
}

} // namespace

int yuarel_parse(yuarel* url, char* text) {
    if (!url || !text || HasControlOrSpace(text)) return -1;
    url->fragment = find_fragment(text);
    url->query = find_query(text);
    if (is_relative(text)) {
        url->path = find_path(text);
        return 0;
    }
    url->scheme = text;
    char* rest = parse_scheme(text);
    if (!rest || !*rest) return -1;
    url->host = rest;
    url->path = find_path(rest);

    if (char* at = strchr(url->host, '@')) {
        if (at == url->host) return -1;
        *at = 0;
        url->username = url->host;
        url->host = at + 1;
        url->password = find_and_terminate(url->username, ':');
        if (!url->password) return -1;
    }
    if (!*url->host) return -1;
    if (char* port = find_and_terminate(url->host, ':')) {
        int value = ParsePort(port);
        if (value < 0) return -1;
        url->port = value;
    }
    return *url->host ? 0 : -1;
}

int yuarel_init(yuarel* url, const char* text) {
    if (!url) return -1;
    *url = yuarel{};
    if (!text) return -1;
    size_t length = strlen(text);
    if (length <= 8) return -2;
    if (length >= UINT32_MAX) return -3;
    char* copy = static_cast<char*>(WAllocator_Alloc(static_cast<uint32_t>(length + 1)));
    if (!copy) return -3;
    memcpy(copy, text, length + 1);
    if (yuarel_parse(url, copy) != 0) {
        WAllocator_Free(copy);
        *url = yuarel{};
        return -4;
    }
    url->owned = copy;
    if (url->port == 0) url->port = (url->scheme && strcasecmp(url->scheme, "https") == 0) ? 443 : 80;
    return 0;
}

void yuarel_dispose(yuarel* url) {
    if (!url) return;
    if (url->owned) WAllocator_Free(url->owned);
    *url = yuarel{};
}

int yuarel_split_path(char* path, char** parts, int max) {
    if (!path || !*path) return -1;
    int count = 0;
    while (count < max) {
        while (*path == '/')
            path++;
        if (!*path) break;
        parts[count++] = path;
        path = strchr(path, '/');
        if (!path) break;
        *path++ = 0;
    }
    return count;
}

int yuarel_parse_query(char* query, char delimiter, yuarel_param* params, int max) {
    if (!query || !*query) return -1;
    if (max <= 0) return 0;
    int count = 1;
    params[0] = {query, nullptr};
    char* p = query;
    while (count < max && (p = strchr(p, delimiter))) {
        *p++ = 0;
        params[count] = {p, nullptr};
        params[count - 1].val = find_and_terminate(params[count - 1].key, '=');
        count++;
    }
    params[count - 1].val = find_and_terminate(params[count - 1].key, '=');
    return count;
}

void yuarel_printf(const yuarel* url) {
    if (!url) return;
    auto show = [](const char* s) { return s ? s : "(null)"; };
    LOG_DBG("scheme: %s, username: %s, password: %s, host: %s, port: %d, path: %s, query: %s, fragment: %s",
            show(url->scheme), show(url->username), url->password ? "******" : "(null)", show(url->host),
            url->port, show(url->path), show(url->query), show(url->fragment));
}

namespace {

struct Writer {
    char* out;
    size_t size;
    size_t used = 0;
    void put(const char* s, size_t n) {
        for (size_t i = 0; i < n && used + 1 < size; i++)
            out[used++] = s[i];
    }
};

bool NameEndsInKey(const char* name, size_t n) {
    return n >= 3 && strncasecmp(name + n - 3, "key", 3) == 0;
}

} // namespace

char* yuarel_redact(const char* text, char* out, size_t size) {
    if (!out || size == 0) return out;
    if (!text) {
        out[0] = 0;
        return out;
    }
    Writer w{out, size};
    const char* p = text;
    const char* end = text + strlen(text);

    // Credentials: "scheme://user:secret@host".
    if (const char* authority = strstr(text, "://")) {
        authority += 3;
        size_t span = strcspn(authority, "/?#");
        const char* at = static_cast<const char*>(memchr(authority, '@', span));
        const char* colon = at ? static_cast<const char*>(memchr(authority, ':', at - authority)) : nullptr;
        if (colon) {
            w.put(p, colon + 1 - p);
            w.put("***", 3);
            p = at;
        }
    }
    // The fragment is looked for behind the credentials: a '#' ahead of them
    // (a text that only looks like a URL) must not end the query before it starts.
    const char* queryEnd = strchr(p, '#');
    if (!queryEnd) queryEnd = end;
    const char* query = static_cast<const char*>(memchr(p, '?', queryEnd - p));
    if (!query) {
        w.put(p, end - p);
        out[w.used] = 0;
        return out;
    }
    w.put(p, query + 1 - p);
    p = query + 1;
    while (p < queryEnd) {
        size_t paramLength = strcspn(p, "&;#");
        if (p + paramLength > queryEnd) paramLength = queryEnd - p;
        const char* eq = static_cast<const char*>(memchr(p, '=', paramLength));
        if (eq && NameEndsInKey(p, eq - p)) {
            w.put(p, eq + 1 - p);
            w.put("***", 3);
        } else {
            w.put(p, paramLength);
        }
        p += paramLength;
        if (p < queryEnd) w.put(p++, 1); // the separator
    }
    w.put(queryEnd, end - queryEnd);
    out[w.used] = 0;
    return out;
}
