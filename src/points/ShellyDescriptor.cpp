// ShellyDescriptor: loading and matching the catalog, set templates and
// value extraction from polled replies.
#include "points/ShellyDescriptor.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "Libs/jansson.h"
#include "core/ComValue.h"
#include "core/NLog.h"

static const char LOG_TAG[] = "ShellyDescriptor";

json_t* g_catalog = nullptr;
json_t* g_devices = nullptr;
json_t* g_genericGen1 = nullptr;
json_t* g_genericGen2 = nullptr;

const char SHELLY_GENERIC_GEN1[] =
    R"j({"name":"Shelly (generic)","image":"shelly_generic","match":{},"points":[)j"
    R"j({"name":"relay0","out":{"type":9,"set":"/relay/0?turn={on:off}"},)j"
    R"j("in":{"type":9,"poll":"/status","path":"relays/0/ison","interval":2000}}]})j";
const char SHELLY_GENERIC_GEN2[] =
    R"j({"name":"Shelly (generic)","image":"shelly_generic","match":{},"points":[)j"
    R"j({"name":"switch0","out":{"type":9,"set":"/rpc/Switch.Set?id=0&on={true:false}"},)j"
    R"j("in":{"type":9,"poll":"/rpc/Switch.GetStatus?id=0","path":"output","interval":2000}}]})j";

// ---- loading ----

int ShellyDescriptor_Load() {
    return ShellyDescriptor_LoadString(SHELLY_DESCRIPTORS_DEFAULT);
}

int ShellyDescriptor_LoadString(const char* text) {
    ShellyDescriptor_Dispose();
    json_t* catalog = text ? jansson_loads(text, 0, nullptr) : nullptr;
    if (!catalog) {
        LOG_ERR("Failed to parse catalog");
        return -1;
    }
    json_t* devices = jansson_object_get(catalog, "devices");
    if (!jansson_is_array(devices)) {
        LOG_ERR("Catalog has no 'devices' array");
        jansson_decref(catalog);
        return -2;
    }
    g_catalog = catalog;
    g_devices = devices;
    g_genericGen1 = jansson_loads(SHELLY_GENERIC_GEN1, 0, nullptr);
    g_genericGen2 = jansson_loads(SHELLY_GENERIC_GEN2, 0, nullptr);
    return 0;
}

void ShellyDescriptor_Dispose() {
    jansson_decref(g_catalog);
    jansson_decref(g_genericGen1);
    jansson_decref(g_genericGen2);
    g_catalog = g_devices = g_genericGen1 = g_genericGen2 = nullptr;
}

// ---- matching ----

// +score when the key is absent or equal; false when present and different.
static bool TextKey(const json_t* match, const char* key, const char* field, int weight, int* score) {
    json_t* member = jansson_object_get(match, key);
    if (!member) return true;
    if (!jansson_is_string(member) || strcmp(jansson_string_value(member), field) != 0) return false;
    *score += weight;
    return true;
}

int ShellyDescriptor_ScoreMatch(const json_t* match, const ShellyIdentity* identity) {
    if (!jansson_is_object(match) || !identity) return -1;
    int score = 0;
    if (json_t* gen = jansson_object_get(match, "gen")) {
        if (!jansson_is_integer(gen) || jansson_integer_value(gen) != identity->gen) return -1;
        score += 1;
    }
    if (!TextKey(match, "type", identity->type, 4, &score) || !TextKey(match, "app", identity->app, 3, &score) ||
        !TextKey(match, "model", identity->model, 8, &score) ||
        !TextKey(match, "profile", identity->profile, 2, &score))
        return -1;
    return score;
}

const json_t* ShellyDescriptor_Match(const ShellyIdentity* identity) {
    if (!g_devices || !identity) return nullptr;
    const json_t* best = nullptr;
    int bestScore = -1;
    size_t i;
    json_t* descriptor;
    jansson_array_foreach(g_devices, i, descriptor) {
        int score = ShellyDescriptor_ScoreMatch(jansson_object_get(descriptor, "match"), identity);
        if (score > bestScore) {
            bestScore = score;
            best = descriptor;
        }
    }
    if (best) return best;
    return identity->gen == 1 ? g_genericGen1 : g_genericGen2;
}

// ---- set templates ----

int ShellyDescriptor_RawValue(const ComValue* value, char* out, size_t size) {
    if (!out || size == 0) return -1;
    out[0] = 0;
    if (!value) return 0;
    int n;
    switch (value->type) {
    case COMVALUE_BOOL: n = snprintf(out, size, "%s", ComValue_ToBool(value) ? "true" : "false"); break;
    case COMVALUE_FLOAT:
    case COMVALUE_DOUBLE: n = snprintf(out, size, "%g", ComValue_ToDouble(value)); break;
    case COMVALUE_STRING:
        n = snprintf(out, size, "%.*s", int(COMVALUE_STRING_MAX), (const char*)value->content);
        break;
    default: n = snprintf(out, size, "%lld", (long long)ComValue_ToInt64(value)); break;
    }
    if (n < 0 || (size_t)n >= size) {
        out[0] = 0;
        return -1;
    }
    return 0;
}

static bool Unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

int ShellyDescriptor_Token(const char* token, const ComValue* value, char* out, size_t size) {
    if (!out || size == 0) return -1;
    out[0] = 0;
    if (!token) return 0;
    if (strcmp(token, "value") == 0) {
        char raw[COMVALUE_TEXT_MAX + 1];
        if (ShellyDescriptor_RawValue(value, raw, sizeof raw) != 0) return -1;
        static const char hex[] = "0123456789ABCDEF";
        size_t n = 0;
        for (const unsigned char* p = (const unsigned char*)raw; *p; p++) {
            size_t need = Unreserved(*p) ? 1 : 3;
            if (n + need >= size) {
                out[0] = 0;
                return -1;
            }
            if (need == 1) {
                out[n++] = (char)*p;
            } else {
                out[n++] = '%';
                out[n++] = hex[*p >> 4];
                out[n++] = hex[*p & 15];
            }
        }
        out[n] = 0;
        return 0;
    }
    if (const char* colon = strchr(token, ':')) {
        bool on = value && ComValue_ToBool(value);
        const char* part = on ? token : colon + 1;
        size_t length = on ? (size_t)(colon - token) : strlen(colon + 1);
        if (length >= size) return -1;
        memcpy(out, part, length);
        out[length] = 0;
    }
    return 0;
}

int ShellyDescriptor_FormatURL(char* out, size_t size, const char* templ, const ComValue* value) {
    if (!out || size == 0) return -2;
    out[0] = 0;
    if (!templ) return -2;
    size_t n = 0;
    for (const char* p = templ; *p;) {
        const char* close = *p == '{' ? strchr(p + 1, '}') : nullptr;
        if (!close) {
            if (n + 1 >= size) {
                out[0] = 0;
                return -1;
            }
            out[n++] = *p++;
            continue;
        }
        char token[SHELLY_TOKEN_MAX + 1] = {};
        size_t length = (size_t)(close - p - 1);
        // A token text too long for any known token expands to nothing.
        if (length <= SHELLY_TOKEN_MAX) memcpy(token, p + 1, length);
        char expansion[SHELLY_EXPANSION_MAX + 1];
        if (ShellyDescriptor_Token(token, value, expansion, sizeof expansion) != 0) {
            out[0] = 0;
            return -1;
        }
        size_t e = strlen(expansion);
        if (n + e >= size) {
            out[0] = 0;
            return -1;
        }
        memcpy(out + n, expansion, e);
        n += e;
        p = close + 1;
    }
    out[n] = 0;
    return 0;
}

bool ShellyDescriptor_ValueAllowed(const char* templ, const ComValue* value) {
    if (!templ || !strstr(templ, "/rpc/Cover.{value}")) return true;
    if (!value || value->type != COMVALUE_STRING) return false;
    const char* text = (const char*)value->content;
    return strcmp(text, "Open") == 0 || strcmp(text, "Close") == 0 || strcmp(text, "Stop") == 0;
}

// ---- polled replies ----

const char* ShellyDescriptor_TypeName(uint32_t type) {
    static const char* const kNames[] = {"UI8", "UI16", "UI32", "UI64", "I8",    "I16",
                                         "I32", "I64",  "BOOL", "FLOAT", "DOUBLE"};
    return type >= 1 && type <= 11 ? kNames[type - 1] : "STRING";
}

static bool DecimalIndex(const char* part, size_t* out) {
    if (!*part) return false;
    size_t n = 0;
    for (const char* p = part; *p; p++) {
        if (*p < '0' || *p > '9' || n > (SIZE_MAX - 9) / 10) return false;
        n = n * 10 + (size_t)(*p - '0');
    }
    *out = n;
    return true;
}

static long long IntegerOf(const json_t* node) {
    if (jansson_is_integer(node)) return (long long)jansson_integer_value(node);
    if (jansson_is_real(node)) {
        double d = jansson_real_value(node);
        if (std::isnan(d)) return 0;
        if (d >= 9.2e18) return INT64_MAX;
        if (d <= -9.2e18) return INT64_MIN;
        return (long long)d;
    }
    return jansson_is_true(node) ? 1 : 0;
}

int ShellyDescriptor_ExtractValue(const json_t* json, const char* path, uint32_t type, ComValue* value) {
    if (!json || !path) return -1;
    if (strlen(path) > SHELLY_VALUE_PATH_MAX) return -2;
    char parts[SHELLY_VALUE_PATH_MAX + 1];
    memcpy(parts, path, strlen(path) + 1);
    const json_t* node = json;
    char* save = nullptr;
    for (char* part = strtok_r(parts, "/", &save); part && node; part = strtok_r(nullptr, "/", &save)) {
        if (jansson_is_array(node)) {
            size_t index = 0;
            node = DecimalIndex(part, &index) ? jansson_array_get(node, index) : nullptr;
        } else {
            node = jansson_object_get(node, part);
        }
    }
    if (!node) return -2;

    if (type == COMVALUE_STRING) {
        // Built directly: the text form would end at the first ')' of the text.
        ComValue v;
        const char* text = jansson_is_string(node) ? jansson_string_value(node) : "";
        if (ComValue_SetString(&v, text, 0) != 0) return -3;
        if (value) *value = v;
        return 0;
    }
    char text[SHELLY_VALUE_TEXT_MAX + 1];
    const char* name = ShellyDescriptor_TypeName(type);
    if (type == COMVALUE_BOOL) {
        bool on = jansson_is_true(node) || (jansson_is_integer(node) && jansson_integer_value(node) != 0) ||
                  (jansson_is_real(node) && jansson_real_value(node) != 0.0);
        snprintf(text, sizeof text, "BOOL(%s)", on ? "true" : "false");
    } else if (type == COMVALUE_FLOAT || type == COMVALUE_DOUBLE) {
        double d = jansson_is_number(node) ? jansson_number_value(node) : jansson_is_true(node) ? 1.0 : 0.0;
        // Enough digits for the type: "%g" alone keeps six, and a meter's
        // total of 1234567 would read back as 1234570.
        snprintf(text, sizeof text, type == COMVALUE_FLOAT ? "%s(%.9g)" : "%s(%.17g)", name, d);
    } else {
        snprintf(text, sizeof text, "%s(%lld)", name, IntegerOf(node));
    }
    ComValue parsed;
    int rc = ComValue_Parse(text, &parsed);
    if (rc < 1) return rc < 0 ? rc : -2;
    if (value) *value = parsed;
    return 0;
}
