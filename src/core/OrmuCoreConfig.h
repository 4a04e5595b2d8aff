// OrmuCoreConfig: the device's own settings file "config.json" (identity as
// the cloud knows it, network, name, location, area, rights, time zone,
// firmware and software channels). The object is held in g_OrmuCore.config;
// readers take their values from it in place when they need them.
#pragma once
#include <cstdint>

struct json_t;

constexpr const char ORMU_CONFIG_FILE[] = "config.json";
constexpr const char ORMU_CONFIG_DEFAULT_NAME[] = "KTR01";
constexpr int ORMU_CONFIG_DEFAULT_AREA = 4;
constexpr const char ORMU_CONFIG_DEFAULT_RIGHTS[] = "00000000-0000-0000-0000-000000000000#LRWCD;";
constexpr const char ORMU_CONFIG_TZ_PATH[] = "timezone/TZ";
constexpr const char ORMU_DEFAULT_TZ[] = "CET-1CEST-2,M3.5.0/02:00:00,M10.5.0/03:00:00";
constexpr unsigned ORMU_TZ_MAX_LENGTH = 64; // characters of an accepted TZ rule
constexpr const char ORMU_CONFIG_ALLOW_UNSIGNED_ENCRYPT[] = "security/allow_unsigned_encrypt";

// 0 always. With `out` while settings are held: only a new reference into
// *out. Otherwise loads "config.json" and repairs it (defaults for a file that
// cannot be loaded, this device's id, rights), then a new reference into *out
// when asked.
int OrmuCore_ReadConfig(json_t** out);
// With an object: it becomes the held settings (the caller keeps its own
// reference). With none and nothing held: the defaults are built. Then the held
// settings are written. 0 written; -1 no settings (or not an object); -2 the
// file cannot be written (the settings stay held).
int OrmuCore_WriteConfig(json_t* settings);
// Merges `update` into a copy of the held settings and writes that copy.
// -1 for none; otherwise OrmuCore_WriteConfig's result.
int OrmuCore_UpdateConfig(json_t* update);

// True for a POSIX TZ rule of at most ORMU_TZ_MAX_LENGTH characters: std
// offset [dst [offset] [,date[/time],date[/time]]]. Anything else (a ':' or
// zone-file form, a path, trailing text) is false: the C library would read
// such a value as a file name.
bool OrmuCore_IsValidTimeZone(const char* text);
// The rule to apply: "timezone/TZ" from the settings when it is a valid rule;
// the default rule when it is missing, or (with a warning) when it is not one.
const char* OrmuCore_GetTimeZone();
// "security/allow_unsigned_encrypt" (default false).
bool OrmuCore_AllowUnsignedEncrypt();
