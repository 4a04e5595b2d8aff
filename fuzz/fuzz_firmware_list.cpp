// Fuzz harness: the download server's firmware list. The input is the JSON
// body; the updater picks the largest "N.ofw" among the entries that are not
// directories.
//
// Checked: the answer is -1 (not JSON), -2 (no "list" array) or N >= 0; a
// positive N is the name of an entry of the list, "N.ofw" (leading zeros
// allowed), that is not marked as a directory.
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Libs/jansson.h"
#include "hardware/SolvarenBootloaderClient.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > SBC_LIST_MAX_BYTES) return 0;
    std::string text((const char*)data, size);
    int64_t n = SolvarenBootloaderClient_LatestFromList(text.c_str());
    if (n < -2) abort();
    if (n <= 0) return 0;
    if (n > UINT32_MAX) abort();
    json_t* json = jansson_loads(text.c_str(), 0, nullptr);
    json_t* list = json ? jansson_object_get(json, "list") : nullptr;
    if (!jansson_is_array(list)) abort();
    char wanted[32];
    snprintf(wanted, sizeof wanted, "%" PRId64 ".ofw", n);
    bool found = false;
    for (size_t i = 0; i < jansson_array_size(list); i++) {
        json_t* entry = jansson_array_get(list, i);
        json_t* name = jansson_object_get(entry, "name");
        if (!jansson_is_string(name) || jansson_is_true(jansson_object_get(entry, "dir"))) continue;
        // "N.ofw", perhaps with leading zeros.
        const char* text = jansson_string_value(name);
        size_t a = strlen(text), b = strlen(wanted);
        if (a < b || strcmp(text + a - b, wanted) != 0) continue;
        bool zeros = true;
        for (size_t k = 0; k + b < a; k++) zeros &= text[k] == '0';
        found |= zeros;
    }
    jansson_decref(json);
    if (!found) abort();
    return 0;
}
