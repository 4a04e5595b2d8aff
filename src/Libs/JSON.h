// JSON: lookups on jansson values by a '/'-separated path ("timezone/TZ")
// with a default and an optional status, a recursive merge and a debug dump.
//
// Path lookup: the whole path is first tried as one member name; one leading
// '/' is skipped; each segment up to the next '/' (copied into g_StringBuffer,
// so a lookup overwrites any text held there) names a member of an object.
// An empty segment, or one of 4096 characters or more, finds nothing; only
// objects are walked. Results are borrowed from the value.
//
// Getter status (when the pointer is given): 0 taken, -1 nothing at the path
// (the default returned), -2 a value of a kind the getter does not take (the
// default returned).
#pragma once
#include "Libs/jansson.h"

#include <cstdint>

json_t* JSON_getObject(json_t* value, const char* path); // any kind, or null

const char* JSON_getString(json_t* value, const char* path, const char* def, int* status); // string
uint8_t JSON_getUInt8(json_t* value, const char* path, uint8_t def, int* status);    // integer, low 8 bits
uint32_t JSON_getUInt32(json_t* value, const char* path, uint32_t def, int* status); // integer, low 32 bits
uint64_t JSON_getUInt64(json_t* value, const char* path, uint64_t def, int* status); // integer
// integer (low 32 bits), real (truncated), string (atoi: "12abc" 12, "abc" 0)
int JSON_getInt(json_t* value, const char* path, int def, int* status);
double JSON_getDouble(json_t* value, const char* path, double def,
                      int* status);                                        // real, integer, string (atof)
bool JSON_getBool(json_t* value, const char* path, bool def, int* status); // true/false only
json_t* JSON_getArray(json_t* value, const char* path, json_t* def, int* status); // array

// The merge of jansson_update: 0, -1 when either is not an object.
int JSON_update(json_t* source, json_t* target);
// Logs the value (DBG, tag "JSON") indented with one TAB per level.
void JSON_Printf(const json_t* value);

// Compatibility wrappers (no status).
const char* jansson_loadString(json_t* value, const char* path, const char* def);
int jansson_loadInt(json_t* value, const char* path, int def);
int jansson_loadUInt(json_t* value, const char* path, int def);
bool jansson_loadBool(json_t* value, const char* path, bool def);
float jansson_loadFloat(json_t* value, const char* path, float def);
json_t* jansson_loadArray(json_t* value, const char* path, json_t* def);
json_t* jansson_loadObject(json_t* value, const char* path, json_t* def);
