// JSON: path lookups with defaults over jansson values, used by every reader
// of settings and cloud calls. Stateless apart from the shared text area
// g_StringBuffer, which each lookup overwrites with the segment it looks up.
#include "Libs/JSON.h"

#include "Libs/hex.h"
#include "Libs/jansson_extend.h"
#include "core/NLog.h"

#include <cstdlib>
#include <cstring>

static const char LOG_TAG[] = "JSON";

json_t* JSON_getObject(json_t* value, const char* path) {
    if (!path) return nullptr;
    bool first = true;
    for (;;) {
        // A member whose name itself holds '/' wins over the walk.
        if (json_t* whole = jansson_object_get(value, path)) return whole;
        bool skipped = first && *path == '/';
        if (skipped) ++path;
        first = false;
        const char* slash = strchr(path, '/');
        if (!slash) return skipped ? jansson_object_get(value, path) : nullptr; // else just looked up
        size_t length = (size_t)(slash - path);
        if (length == 0 || length >= g_StringBuffer_Size) return nullptr;
        // The path may itself live in g_StringBuffer (a text from an earlier
        // conversion): the segment is moved, and its terminator lands on the
        // '/' at the latest, never on the rest of the path.
        memmove(g_StringBuffer, path, length);
        g_StringBuffer[length] = '\0';
        value = jansson_object_get(value, g_StringBuffer);
        if (!value) return nullptr;
        path = slash + 1;
    }
}

// The getter rule: nothing at the path -1, a kind the getter takes 0 (take
// writes the converted value), any other kind -2; the default otherwise.
template <typename T, typename Take>
static T Get(json_t* value, const char* path, T def, int* status, Take take) {
    json_t* found = JSON_getObject(value, path);
    int code = -1;
    T result = def;
    if (found) code = take(found, &result) ? 0 : -2;
    if (code != 0) result = def;
    if (status) *status = code;
    return result;
}

const char* JSON_getString(json_t* value, const char* path, const char* def, int* status) {
    return Get(value, path, def, status, [](json_t* j, const char** r) {
        if (!jansson_is_string(j)) return false;
        *r = jansson_string_value(j);
        return true;
    });
}

uint8_t JSON_getUInt8(json_t* value, const char* path, uint8_t def, int* status) {
    return Get(value, path, def, status, [](json_t* j, uint8_t* r) {
        if (!jansson_is_integer(j)) return false;
        *r = (uint8_t)jansson_integer_value(j);
        return true;
    });
}

uint32_t JSON_getUInt32(json_t* value, const char* path, uint32_t def, int* status) {
    return Get(value, path, def, status, [](json_t* j, uint32_t* r) {
        if (!jansson_is_integer(j)) return false;
        *r = (uint32_t)jansson_integer_value(j);
        return true;
    });
}

uint64_t JSON_getUInt64(json_t* value, const char* path, uint64_t def, int* status) {
    return Get(value, path, def, status, [](json_t* j, uint64_t* r) {
        if (!jansson_is_integer(j)) return false;
        *r = (uint64_t)jansson_integer_value(j);
        return true;
    });
}

int JSON_getInt(json_t* value, const char* path, int def, int* status) {
    return Get(value, path, def, status, [](json_t* j, int* r) {
        if (jansson_is_integer(j))
            *r = (int)(uint32_t)jansson_integer_value(j);
        else if (jansson_is_real(j))
            *r = (int)(uint32_t)jansson_TruncateReal(jansson_real_value(j));
        // atoi's reading; strtol does not overflow into undefined behaviour.
        else if (jansson_is_string(j))
            *r = (int)(uint32_t)strtol(jansson_string_value(j), nullptr, 10);
        else
            return false;
        return true;
    });
}

double JSON_getDouble(json_t* value, const char* path, double def, int* status) {
    return Get(value, path, def, status, [](json_t* j, double* r) {
        if (jansson_is_number(j))
            *r = jansson_number_value(j);
        else if (jansson_is_string(j))
            *r = atof(jansson_string_value(j));
        else
            return false;
        return true;
    });
}

bool JSON_getBool(json_t* value, const char* path, bool def, int* status) {
    return Get(value, path, def, status, [](json_t* j, bool* r) {
        if (!jansson_is_boolean(j)) return false;
        *r = jansson_is_true(j);
        return true;
    });
}

json_t* JSON_getArray(json_t* value, const char* path, json_t* def, int* status) {
    return Get(value, path, def, status, [](json_t* j, json_t** r) {
        if (!jansson_is_array(j)) return false;
        *r = j;
        return true;
    });
}

int JSON_update(json_t* source, json_t* target) {
    return jansson_update(source, target);
}

void JSON_Printf(const json_t* value) {
    if (!value) {
        LOG_DBG("JSON_Printf: JSON is NULL");
        return;
    }
    char* text = jansson_dumps(value, JSON_INDENT(1));
    if (!text) {
        LOG_ERR("JSON_Printf: failed to dump JSON");
        return;
    }
    LOG_DBG("%s", text);
    jansson_free_text(text);
}

const char* jansson_loadString(json_t* value, const char* path, const char* def) {
    return JSON_getString(value, path, def, nullptr);
}
int jansson_loadInt(json_t* value, const char* path, int def) {
    return JSON_getInt(value, path, def, nullptr);
}
int jansson_loadUInt(json_t* value, const char* path, int def) {
    return JSON_getInt(value, path, def, nullptr);
}
bool jansson_loadBool(json_t* value, const char* path, bool def) {
    return JSON_getBool(value, path, def, nullptr);
}
float jansson_loadFloat(json_t* value, const char* path, float def) {
    return (float)JSON_getDouble(value, path, def, nullptr);
}
json_t* jansson_loadArray(json_t* value, const char* path, json_t* def) {
    return JSON_getArray(value, path, def, nullptr);
}
json_t* jansson_loadObject(json_t* value, const char* path, json_t* def) {
    json_t* found = JSON_getObject(value, path);
    return found ? found : def;
}
