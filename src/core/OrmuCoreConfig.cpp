// OrmuCoreConfig: loads, repairs and rewrites the device settings file
// "config.json". The settings object is owned by the core record
// (g_OrmuCore.config, one reference held from start-up to the core's dispose);
// the core's start-up loads it, the Core session's "Write" and the OTA manager
// change it through OrmuCore_UpdateConfig. No task of its own: everything runs
// in its callers' steps. The file is always replaced whole and atomically.
#include "core/OrmuCoreConfig.h"

#include <cctype>
#include <cstring>

#include "Libs/File.h"
#include "Libs/JSON.h"
#include "Libs/jansson.h"
#include "core/ComID.h"
#include "core/ComValue.h"
#include "core/NLog.h"
#include "core/OrmuCore.h"

static const char LOG_TAG[] = "OrmuCore";

// An unreadable file is moved aside under this name before the defaults
// replace it, so a damaged network id or name can still be recovered by hand.
static const char CONFIG_BAD_FILE[] = "config.json.bad";

// Logs `label` and the compact form of `value` at DBG (serialised only when
// the line will be written).
static void LogJSON(const char* format, const json_t* value) {
    if (!NLog_ShouldLog(NLOG_DBG, LOG_TAG)) return;
    char* text = value ? jansson_dumps(value, JSON_COMPACT) : nullptr;
    LOG_DBG(format, text ? text : "null");
    if (text) jansson_free_text(text);
}

// The object a new file holds. When the core has no UUID network yet, a new
// random one becomes its network first.
static json_t* BuildDefaults() {
    if (g_OrmuCore.network.type != COMVALUE_UUID) {
        ComValue_Randomize(&g_OrmuCore.network, COMVALUE_UUID);
        ComValue_GetSize(&g_OrmuCore.network); // sets the length of the 16 bytes
    }
    json_t* config = jansson_object();
    if (!config) return nullptr;
    // ComID_ToString and ComValue_ToString use different result buffers, and
    // every string is copied into the object at once.
    int failed = 0;
    failed |= jansson_object_set_new(config, "version", jansson_integer(1));
    failed |= jansson_object_set_new(config, "id", jansson_string(ComID_ToString(&g_OrmuCore.device)));
    failed |=
        jansson_object_set_new(config, "network", jansson_string(ComValue_ToString(&g_OrmuCore.network)));
    failed |= jansson_object_set_new(config, "name", jansson_string(ORMU_CONFIG_DEFAULT_NAME));
    failed |= jansson_object_set_new(config, "location", jansson_null());
    failed |= jansson_object_set_new(config, "area", jansson_integer(ORMU_CONFIG_DEFAULT_AREA));
    failed |= jansson_object_set_new(config, "rights", jansson_string(ORMU_CONFIG_DEFAULT_RIGHTS));
    if (failed) {
        jansson_decref(config);
        return nullptr;
    }
    return config;
}

// Loads the file; null when it is missing or does not hold a JSON object. A
// file that exists but cannot be read as one is moved aside first.
static json_t* LoadFile() {
    File_RemoveLeftover(ORMU_CONFIG_FILE); // a rewrite cut short by a kill
    json_error_t error;
    error.text[0] = '\0';
    json_t* config = jansson_load_file(ORMU_CONFIG_FILE, 0, &error);
    if (config && jansson_is_object(config)) return config;
    if (config) jansson_decref(config);
    if (File_Exist(ORMU_CONFIG_FILE)) {
        LOG_WRN("config.json is not a JSON object (%s), keeping it as %s", error.text, CONFIG_BAD_FILE);
        File_Rename(ORMU_CONFIG_FILE, CONFIG_BAD_FILE);
    }
    return nullptr;
}

int OrmuCore_ReadConfig(json_t** out) {
    if (out && g_OrmuCore.config) {
        *out = jansson_incref(g_OrmuCore.config);
        return 0;
    }
    if (g_OrmuCore.config) {
        jansson_decref(g_OrmuCore.config);
        g_OrmuCore.config = nullptr;
    }

    bool rewrite = false;
    g_OrmuCore.config = LoadFile();
    if (!g_OrmuCore.config) {
        OrmuCore_WriteConfig(nullptr);
        rewrite = true;
    }
    json_t* config = g_OrmuCore.config;
    if (!config) return 0; // no memory for the defaults: nothing to repair

    g_OrmuCore.device.index = (uint16_t)JSON_getInt(config, "index", 0, nullptr);

    const char* deviceId = ComID_ToString(&g_OrmuCore.device);
    if (strcmp(JSON_getString(config, "id", "", nullptr), deviceId) != 0) {
        LOG_WRN("Warning! Device ID in config.json does not match the current device ID!");
        jansson_object_set_new(config, "id", jansson_string(deviceId));
        rewrite = true;
    }

    const char* network = JSON_getString(config, "network", nullptr, nullptr);
    LOG_DBG("Network: \"%s\"", network ? network : "");
    int parsed = ComValue_Parse(network, &g_OrmuCore.network);
    if (parsed < 1) {
        LOG_WRN("Warning! Not a valid network id! (%i)", parsed);
        rewrite = true;
    }

    const char* rights = JSON_getString(config, "rights", "", nullptr);
    if (rights[0] == '\0') {
        jansson_object_set_new(config, "rights", jansson_string(ORMU_CONFIG_DEFAULT_RIGHTS));
        rewrite = true;
    }

    LogJSON("%s", config);
    if (rewrite) OrmuCore_WriteConfig(nullptr);
    if (out) *out = jansson_incref(g_OrmuCore.config);
    return 0;
}

int OrmuCore_WriteConfig(json_t* settings) {
    if (settings) {
        // The held settings must stay an object: every reader walks paths in it.
        if (!jansson_is_object(settings)) return -1;
        if (settings != g_OrmuCore.config) {
            jansson_incref(settings);
            if (g_OrmuCore.config) jansson_decref(g_OrmuCore.config);
            g_OrmuCore.config = settings;
        }
    } else if (!g_OrmuCore.config) {
        g_OrmuCore.config = BuildDefaults();
    }
    if (!g_OrmuCore.config) return -1;

    LOG_DBG("Writing config to file...");
    LogJSON("Data: %s", g_OrmuCore.config);
    // Temporary file, fsync, rename: a crash leaves the old or the new file.
    char* text = jansson_dumps(g_OrmuCore.config, JSON_INDENT(1));
    int result = text ? File_WriteAtomic(ORMU_CONFIG_FILE, text, strlen(text)) : -1;
    if (text) jansson_free_text(text);
    if (result != 0) {
        LOG_DBG("jansson_dump_file: %i", result);
        return -2;
    }
    return 0;
}

int OrmuCore_UpdateConfig(json_t* update) {
    if (!update) {
        LOG_DBG("OrmuCore_UpdateConfig: _Config is NULL");
        return -1;
    }
    // With nothing held yet the update lands on the defaults rather than
    // replacing the whole file with the update alone.
    json_t* copy = g_OrmuCore.config ? jansson_deep_copy(g_OrmuCore.config) : BuildDefaults();
    if (!copy) return -1;
    LogJSON("Original: %s", copy);
    LogJSON("Update: %s", update);
    JSON_update(update, copy); // an update that is not an object merges nothing
    LogJSON("New: %s", copy);
    int result = OrmuCore_WriteConfig(copy);
    jansson_decref(copy);
    return result;
}

bool OrmuCore_AllowUnsignedEncrypt() {
    return JSON_getBool(g_OrmuCore.config, ORMU_CONFIG_ALLOW_UNSIGNED_ENCRYPT, false, nullptr);
}

// ---- time zone ----

namespace {

// A small cursor over the rule text; every reader consumes what it accepts
// and returns false (position undefined) when the text does not fit.
struct TzCursor {
    const char* p;
};

// std / dst: three or more letters, or "<" three or more of [A-Za-z0-9+-] ">".
bool TzName(TzCursor& c) {
    if (*c.p == '<') {
        const char* start = ++c.p;
        while (isalnum((unsigned char)*c.p) || *c.p == '+' || *c.p == '-')
            ++c.p;
        if (c.p - start < 3 || *c.p != '>') return false;
        ++c.p;
        return true;
    }
    const char* start = c.p;
    while (isalpha((unsigned char)*c.p))
        ++c.p;
    return c.p - start >= 3;
}

// Unsigned decimal of 1..maxDigits digits, at most maxValue.
bool TzNumber(TzCursor& c, int maxDigits, int maxValue, int* value = nullptr) {
    int n = 0, digits = 0;
    while (isdigit((unsigned char)*c.p) && digits < maxDigits) {
        n = n * 10 + (*c.p++ - '0');
        ++digits;
    }
    if (digits == 0 || isdigit((unsigned char)*c.p) || n > maxValue) return false;
    if (value) *value = n;
    return true;
}

// [+-]hh[:mm[:ss]] with hh at most maxHours.
bool TzTime(TzCursor& c, int maxHours) {
    if (*c.p == '+' || *c.p == '-') ++c.p;
    if (!TzNumber(c, 3, maxHours)) return false;
    for (int part = 0; part < 2 && *c.p == ':'; ++part) {
        ++c.p;
        if (!isdigit((unsigned char)c.p[0]) || !isdigit((unsigned char)c.p[1])) return false;
        if ((c.p[0] - '0') * 10 + (c.p[1] - '0') > 59) return false;
        c.p += 2;
    }
    return true;
}

// Jn (1..365), n (0..365) or Mm.w.d (1..12, 1..5, 0..6), then an optional
// "/time" (hours up to 167, the extended range).
bool TzDate(TzCursor& c) {
    if (*c.p == 'J') {
        int day = 0;
        ++c.p;
        if (!TzNumber(c, 3, 365, &day) || day < 1) return false;
    } else if (*c.p == 'M') {
        int month = 0, week = 0;
        ++c.p;
        if (!TzNumber(c, 2, 12, &month) || month < 1 || *c.p++ != '.') return false;
        if (!TzNumber(c, 1, 5, &week) || week < 1 || *c.p++ != '.') return false;
        if (!TzNumber(c, 1, 6)) return false;
    } else if (!TzNumber(c, 3, 365)) {
        return false;
    }
    if (*c.p == '/') {
        ++c.p;
        return TzTime(c, 167);
    }
    return true;
}

} // namespace

bool OrmuCore_IsValidTimeZone(const char* text) {
    if (!text || strnlen(text, ORMU_TZ_MAX_LENGTH + 1) > ORMU_TZ_MAX_LENGTH) return false;
    TzCursor c{text};
    if (!TzName(c) || !TzTime(c, 24)) return false;
    if (*c.p == '\0') return true;
    if (!TzName(c)) return false;
    if (*c.p != ',' && *c.p != '\0' && !TzTime(c, 24)) return false;
    if (*c.p == '\0') return true;
    if (*c.p++ != ',' || !TzDate(c)) return false;
    if (*c.p++ != ',' || !TzDate(c)) return false;
    return *c.p == '\0';
}

const char* OrmuCore_GetTimeZone() {
    int status = 0;
    const char* tz = JSON_getString(g_OrmuCore.config, ORMU_CONFIG_TZ_PATH, ORMU_DEFAULT_TZ, &status);
    if (status == -1) return ORMU_DEFAULT_TZ;
    if (status == 0 && OrmuCore_IsValidTimeZone(tz)) return tz;
    LOG_WRN("Warning! timezone/TZ in config.json is not a POSIX TZ rule, using \"%s\"", ORMU_DEFAULT_TZ);
    return ORMU_DEFAULT_TZ;
}
