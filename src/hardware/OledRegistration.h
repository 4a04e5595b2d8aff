// OledRegistration: how installed bundles hand front-panel pages and fonts to
// the front-panel service and take them back. The service installs its
// handlers with OledRegistration_Set when it comes up and clears them when it
// goes; until then every call answers "no service" (-1).
#pragma once
#include <cstdint>

typedef struct json_t json_t;

struct OledRegistration_Hooks {
    void* context = nullptr;
    // Keeps the page (own reference) under bundle id and page "id", replacing
    // one with the same two ids: 0; -2 no string "id"; -3 no memory.
    int (*registerPage)(void* context, const char* bundleId, json_t* page) = nullptr;
    // A font of that name (copy of the bytes), or one more count on the font
    // already registered under that name: 0; -2/-3 no memory.
    int (*registerFont)(void* context, const char* bundleId, const char* name, const uint8_t* bytes,
                        uint32_t length) = nullptr;
    // Removes the bundle's pages and fonts: 0.
    int (*unregisterBundle)(void* context, const char* bundleId) = nullptr;
};

// Copies the table in (null clears it).
void OledRegistration_Set(const OledRegistration_Hooks* hooks);

// -1 without the service or an argument; otherwise the service's result.
int OledService_RegisterPage(const char* bundleId, json_t* page);
// -1 without the service, an argument, or with length 0; otherwise the service's result.
int OledService_RegisterFont(const char* bundleId, const char* name, const uint8_t* bytes, uint32_t length);
// -1 without the service or the id; otherwise the service's result (0).
int OledService_UnregisterBundle(const char* bundleId);
