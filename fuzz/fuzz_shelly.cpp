// Fuzz harness: what a Shelly device or anything on its address sends back,
// and the values that users write into its points. The input is, at once:
// a "/shelly" reply for ShellyIdentity_Parse (every field terminated within
// its size, the MAC upper case); a polled reply whose value is extracted at
// every value path of the built-in catalog as the point's own type and as
// each other type; and the text of a STRING value expanded into every set
// template of the catalog, whose expansion may hold only the template's own
// bytes, unreserved characters and %XX escapes, and never overruns its
// buffer.
#include "Libs/jansson.h"
#include "core/ComValue.h"
#include "points/Shelly.h"
#include "points/ShellyDescriptor.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

struct Catalog {
    std::vector<std::pair<std::string, uint32_t>> paths; // value path, the point's type
    std::vector<std::string> templates;
    Catalog() {
        if (ShellyDescriptor_Load() != 0) abort();
        std::set<std::string> seenPaths, seenTemplates;
        size_t i, j;
        json_t* descriptor;
        json_t* point;
        jansson_array_foreach(g_devices, i, descriptor) {
            jansson_array_foreach(jansson_object_get(descriptor, "points"), j, point) {
                json_t* in = jansson_object_get(point, "in");
                json_t* out = jansson_object_get(point, "out");
                const char* path = js_getString(in, "path");
                if (path && seenPaths.insert(path).second) {
                    json_t* type = jansson_object_get(in, "type");
                    paths.push_back({path, type ? (uint32_t)jansson_integer_value(type) : SHELLY_DEFAULT_TYPE});
                }
                const char* set = js_getString(out, "set");
                if (set && seenTemplates.insert(set).second) templates.push_back(set);
            }
        }
    }
};

bool Unreserved(unsigned char c) {
    return isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

void CheckText(const char* text, size_t size) {
    if (strnlen(text, size) >= size) abort();
}

bool Escape(const char* p) {
    return p[0] == '%' && isxdigit((unsigned char)p[1]) && isxdigit((unsigned char)p[2]);
}

// out must be the template with each {value} replaced by unreserved
// characters and %XX escapes only, and each {a:b} by a or b.
void CheckExpansion(const std::string& templ, const char* out, size_t size) {
    if (strnlen(out, size) >= size) abort();
    const char* o = out;
    for (size_t t = 0; t < templ.size();) {
        size_t close = templ[t] == '{' ? templ.find('}', t) : std::string::npos;
        if (close == std::string::npos) {
            if (*o != templ[t]) abort();
            o++, t++;
            continue;
        }
        std::string token = templ.substr(t + 1, close - t - 1);
        t = close + 1;
        size_t colon = token.find(':');
        if (token == "value") {
            while (*o && (Unreserved((unsigned char)*o) || Escape(o)))
                o += *o == '%' ? 3 : 1;
        } else if (colon != std::string::npos) {
            std::string a = token.substr(0, colon), b = token.substr(colon + 1);
            if (strncmp(o, a.c_str(), a.size()) == 0 && (a.size() >= b.size() || strncmp(o, b.c_str(), b.size()) != 0))
                o += a.size();
            else if (strncmp(o, b.c_str(), b.size()) == 0)
                o += b.size();
            else
                abort();
        }
    }
    if (*o) abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Catalog catalog;
    if (size > 1 << 16) return 0;
    std::string text(reinterpret_cast<const char*>(data), size);

    ShellyIdentity identity;
    if (ShellyIdentity_Parse(text.c_str(), &identity) == 0) {
        CheckText(identity.type, sizeof identity.type);
        CheckText(identity.app, sizeof identity.app);
        CheckText(identity.model, sizeof identity.model);
        CheckText(identity.profile, sizeof identity.profile);
        CheckText(identity.mac, sizeof identity.mac);
        for (const char* p = identity.mac; *p; p++)
            if (islower((unsigned char)*p)) abort();
        (void)Shelly_MacValid(identity.mac);
        (void)ShellyDescriptor_Match(&identity);
    }

    json_t* json = jansson_loads(text.c_str(), 0, nullptr);
    if (json) {
        for (const auto& [path, type] : catalog.paths) {
            for (uint32_t t : {type, 1u, 4u, 8u, 9u, 10u, 11u, 12u, 17u}) {
                ComValue value;
                int rc = ShellyDescriptor_ExtractValue(json, path.c_str(), t, &value);
                if (rc > 0) abort();
                if (rc == 0) (void)ComValue_ToString(&value);
            }
        }
        jansson_decref(json);
    }

    // The value a user writes: up to 128 characters of the input.
    ComValue value;
    ComValue_Clear(&value);
    std::string written = text.substr(0, COMVALUE_STRING_MAX);
    written.erase(std::find(written.begin(), written.end(), '\0'), written.end());
    if (ComValue_SetString(&value, written.c_str(), 1) != 0) abort();
    for (const std::string& templ : catalog.templates) {
        for (size_t room : {(size_t)SHELLY_SET_PATH_MAX + 1, (size_t)24}) {
            std::vector<char> out(room + 8, 'Z');
            out[room] = 0x7f; // a byte past the room: never written
            int rc = ShellyDescriptor_FormatURL(out.data(), room, templ.c_str(), &value);
            if (out[room] != 0x7f) abort();
            if (rc == 0) CheckExpansion(templ, out.data(), room);
            else if (rc != -1 || out[0] != 0) abort();
        }
        (void)ShellyDescriptor_ValueAllowed(templ.c_str(), &value);
    }
    return 0;
}
