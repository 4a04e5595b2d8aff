// TimeSeriesMeta: the metadata sidecar of a series, "TS/<uuid>.json" next to
// the series file: a JSON object with the optional members
//   "name"        string, display name
//   "description" string
//   "insights"    {"x": real, "y": real}, the point a viewer marked
// written with jansson_dump_file at flags 516 (four TABs per level, any value
// at the top), atomically (temporary file in "TS", fsync, rename), no version
// key. Every operation parses the UUID text with uuid_Parse and works on the
// canonical lower-case name; a text that is absent, empty or not a UUID
// returns -1 and touches no file.
#pragma once
#include <cstddef>

struct json_t;

constexpr char TIMESERIESMETA_ENDING[] = ".json";
constexpr size_t TIMESERIESMETA_DUMP_FLAGS = 516; // indentation 4 | encode any
// Name of a sidecar in the folder: 36 UUID characters + ".json".
constexpr size_t TIMESERIESMETA_NAME_LENGTH = 41;

// Called for each described series: UUID text, name and description (null
// when missing), the user pointer. The result is not used.
typedef int (*TimeSeriesMeta_Callback)(const char* uuidText, const char* name, const char* description,
                                       void* user);

// Sets (non-empty) or removes (null or empty) "name" and "description";
// "insights" stays. The write's result; -3 out of memory.
int TimeSeriesMeta_Set(const char* uuidText, const char* name, const char* description);
// 0 with copies from WAllocator (the caller frees them) of the members
// present, null for the others; 1 no file; -2 the file cannot be read.
int TimeSeriesMeta_Get(const char* uuidText, char** name, char** description);
int TimeSeriesMeta_Delete(const char* uuidText); // 0 removed; 1 no file; -2 removal failed
// Replaces "insights" by {"x": x, "y": y}: the write's result; -3 out of memory.
int TimeSeriesMeta_SetInsights(const char* uuidText, double x, double y);
// 0 with x and y (each 0 when absent); 1 no file, an unreadable file or no
// "insights" object.
int TimeSeriesMeta_GetInsights(const char* uuidText, double* x, double* y);
// Removes "insights": the write's result, or the removal's when nothing else
// is left; 1 when there was nothing to clear.
int TimeSeriesMeta_ClearInsights(const char* uuidText);
// Calls back for every sidecar whose series file exists, in folder order:
// 0; -1 no callback; -2 the folder "TS" cannot be opened.
int TimeSeriesMeta_EnumerateAll(TimeSeriesMeta_Callback callback, void* user);

// ---- inner steps ----
// "%s/%s%s": folder, UUID text, ending, into out (room bytes): 0; -1 too long.
int TimeSeriesMeta_BuildPath(char* out, size_t room, const char* folder, const char* uuidText,
                             const char* ending);
bool TimeSeriesMeta_FileExists(const char* uuidText);
// The sidecar as an object (a new reference), or null: missing, unparsable
// (logged) or not an object.
json_t* TimeSeriesMeta_LoadObject(const char* uuidText);
// 0; -1 not a UUID; -2 the folder "TS" cannot be created; -4 the
// serialisation failed; -5 the rename failed. The old file stays on failure.
int TimeSeriesMeta_WriteObject(const char* uuidText, const json_t* object);
