// ShellyDescriptor: the built-in catalog of Shelly devices. For a device's
// identity (its "/shelly" reply) the catalog gives a display name, an image
// key and the device's points: for each, the URL path template that sets it,
// the path polled for it, where its value lies in the polled JSON and how
// often to poll. This module loads the catalog, picks the best descriptor for
// an identity, expands a set template with a point value and extracts a typed
// value from a polled reply.
//
// Catalog (SHELLY_DESCRIPTORS_DEFAULT): {"version": 1, "devices": [descriptor, ...]}
//   descriptor: {"name", "image", "match": {"gen", "type" | "model" [, "profile"]},
//                "points": [{"name", "out": {"type", "set"}, "in": {"type", "poll", "path", "interval"}}]}
//   "type" is a ComValue type number (default 9 BOOL), "interval" ms (default 2000).
//
// Set templates hold tokens in braces: {value} (the point value, percent-
// encoded: RFC 3986 unreserved characters stay as they are, every other byte
// becomes %XX, so a value can never add a path segment, a query parameter or
// a fragment), {a:b} (a when the value is true, else b); other tokens expand
// to nothing. A URL that would not fit its buffer is refused, never cut.
//
// Descriptors and their entries are borrowed from the loaded catalog: a text
// taken from them is valid until the catalog is disposed. One catalog per
// process (the module's globals); single thread.
#pragma once
#include <cstddef>
#include <cstdint>

struct ComValue;
typedef struct json_t json_t;

extern const char SHELLY_DESCRIPTORS_DEFAULT[]; // the built-in catalog text

constexpr int SHELLY_TOKEN_MAX = 63;        // characters of a token's text between the braces
constexpr int SHELLY_EXPANSION_MAX = 400;   // characters of one expansion (a 128-byte STRING, escaped)
constexpr int SHELLY_VALUE_PATH_MAX = 255;  // characters of a value path
constexpr int SHELLY_VALUE_TEXT_MAX = 159;  // characters of a numeric value's text form
constexpr uint32_t SHELLY_DEFAULT_TYPE = 9; // BOOL
constexpr uint32_t SHELLY_DEFAULT_INTERVAL_MS = 2000;
constexpr char SHELLY_GENERIC_NAME[] = "Shelly (generic)";
constexpr char SHELLY_GENERIC_IMAGE[] = "shelly_generic";

// The identity a device shows in its "/shelly" reply (ShellyIdentity_Parse).
struct ShellyIdentity {
    int32_t gen = 1;
    char type[32] = {};    // generation 1 only
    char app[32] = {};
    char model[40] = {};
    char profile[24] = {};
    char mac[13] = {};     // upper case
    uint8_t auth = 0;      // the device asks for a login
};

// The generic descriptors used when nothing in the catalog matches.
extern const char SHELLY_GENERIC_GEN1[];
extern const char SHELLY_GENERIC_GEN2[];

// Module state: all null while no catalog is loaded.
extern json_t* g_catalog;       // the parsed catalog
extern json_t* g_devices;       // its "devices" array (borrowed from g_catalog)
extern json_t* g_genericGen1;
extern json_t* g_genericGen2;

// ---- loading ----
int ShellyDescriptor_Load(); // the built-in catalog: ShellyDescriptor_LoadString's result
// Disposes any loaded catalog first. 0 loaded (with the generic
// descriptors); -1 not JSON ("Failed to parse catalog"); -2 no "devices"
// array ("Catalog has no 'devices' array"). On failure nothing is loaded.
int ShellyDescriptor_LoadString(const char* text);
void ShellyDescriptor_Dispose();

// ---- matching ----
// The score of a descriptor's "match" object: gen +1, type +4, app +3,
// model +8, profile +2 for each key present and equal; -1 when a present
// key differs or there is no match object.
int ShellyDescriptor_ScoreMatch(const json_t* match, const ShellyIdentity* identity);
// The first descriptor with the highest score, else the generic descriptor
// of the identity's generation; null only when no catalog is loaded.
const json_t* ShellyDescriptor_Match(const ShellyIdentity* identity);

// ---- set templates ----
// Expands the template with the value into out (size bytes, always
// terminated). 0; -1 the expansion does not fit (out is left empty); -2 no
// out, no size or no template.
int ShellyDescriptor_FormatURL(char* out, size_t size, const char* templ, const ComValue* value);
// The expansion of one token (its text between the braces): 0; -1 it does not fit.
int ShellyDescriptor_Token(const char* token, const ComValue* value, char* out, size_t size);
// The plain text of a value: BOOL "true"/"false", FLOAT and DOUBLE "%g",
// STRING its text, other types "%lld". 0; -1 it does not fit.
int ShellyDescriptor_RawValue(const ComValue* value, char* out, size_t size);
// True when a {value} expansion of this template may carry the value. A
// template that puts the value into an RPC method name ("/rpc/Cover.{value}")
// takes only the names "Open", "Close" and "Stop".
bool ShellyDescriptor_ValueAllowed(const char* templ, const ComValue* value);

// ---- polled replies ----
// The value at the slash-separated path (array elements by decimal index) as
// a value of the type. 0; -1 no json or path; -2 the path leads nowhere (or
// is longer than 255 characters); -3 a STRING longer than 128 characters
// (refused, never cut); or ComValue_Parse's negative code.
int ShellyDescriptor_ExtractValue(const json_t* json, const char* path, uint32_t type, ComValue* value);
// "UI8" .. "DOUBLE" for the types 1 to 11, "STRING" for every other number.
const char* ShellyDescriptor_TypeName(uint32_t type);
