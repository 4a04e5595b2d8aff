// SensorCurve: conversion of a measured input (resistance, voltage, current)
// into a physical value by a table of samples, for sensors such as "PT1000".
// Curves are JSON files "sensors/<name>.json" ("start", "step", "values",
// optional "measurement" and "name"), loaded on first use into a process-wide
// cache of 32 and kept until SensorCurve_Dispose. A name that failed to load
// is not tried again until the next SensorCurve_ListJSON.
#pragma once
#include <cstdint>

typedef struct json_t json_t;

constexpr int SENSORCURVE_NAME_MAX = 24;
constexpr int SENSORCURVE_MEASUREMENT_MAX = 11;
constexpr int SENSORCURVE_CACHE_SIZE = 32;
constexpr uint32_t SENSORCURVE_MAX_VALUES = 65535;
constexpr const char SENSORCURVE_DIRECTORY[] = "sensors";

struct SensorCurve {
    char name[SENSORCURVE_NAME_MAX + 1] = {};
    char measurement[SENSORCURVE_MEASUREMENT_MAX + 1] = {}; // "Ohm", "mA", "Voltage"
    float start = 0;       // output of sample 0
    float step = 0;        // output increase per sample
    uint16_t count = 0;
    float* samples = nullptr; // owned; sample i stands for start + i x step
    int8_t order = 0;         // set at load: 1 samples never fall, -1 never rise, 0 neither
};

// Not null, not empty, at most 24 characters, no '/' or '\', not "." or "..".
bool SensorCurve_NameIsSafe(const char* name);
// The cached curve of that name, loaded on first use; null for an unsafe name,
// a name that failed before, a curve that cannot be loaded, or a full cache.
// Valid until SensorCurve_Dispose.
SensorCurve* SensorCurve_GetByName(const char* name);
// x converted by the curve; x itself without a curve or with fewer than 2
// samples. The first segment holding x wins; an ordered curve finds it by
// bisection, any other by a scan.
float SensorCurve_Lookup(const SensorCurve* curve, float x);
// One {"name", "display", "measurement"} per curve file, in directory order;
// first forgets the names that failed to load. A new array (empty without the folder).
json_t* SensorCurve_ListJSON();
void SensorCurve_Dispose(); // frees the cache and forgets failures

// Loading: 0; -1 unreadable file; -2 start, step or values missing or of the
// wrong kind; -3 fewer than 2 or more than 65535 values; -4 no memory.
int SensorCurve_LoadByName(const char* name, SensorCurve* out);
int SensorCurve_Parse(json_t* root, const char* name, SensorCurve* out);
