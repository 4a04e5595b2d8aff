// Fuzz harness: the settings files as start-up reads them, damaged or edited
// by hand. Byte 0 picks the file: 0 "config.json" (loaded and repaired, then
// read by the Core session's reading methods and the time-zone rule check),
// 1 the "config.json" of a registered service, 2 that of a folder the
// dynamic-app scan finds; the rest is the file's content.
//
// Checked: start-up always ends with settings that are an object and a file
// that parses as one. "config.json" that is not a JSON object is kept aside
// byte for byte as "config.json.bad" and replaced by the defaults; one that
// is an object keeps every member the repair does not own. A service's file
// is either left as it was or replaced by the defaults, never by anything
// made from what it held.
#include "FuzzScratch.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Libs/JSON.h"
#include "Libs/jansson.h"
#include "core/ComMessage.h"
#include "core/OrmuCore.h"
#include "core/OrmuCoreConfig.h"
#include "core/OrmuCoreSession.h"
#include "core/Services.h"
#include "core/StateMachineWorker.h"

namespace {

constexpr char kUuid[] = "0d0d0d0d-1111-4222-8333-444455556666";
constexpr char kAppFolder[] = "apps/0d0d0d0d-1111-4222-8333-444455556666";
constexpr char kAppFile[] = "apps/0d0d0d0d-1111-4222-8333-444455556666/config.json";

std::string ReadAll(const char* path) {
    std::string text;
    FILE* f = fopen(path, "rb");
    if (!f) return text;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0)
        text.append(chunk, n);
    fclose(f);
    return text;
}

void WriteAll(const char* path, const uint8_t* data, size_t size) {
    FILE* f = fopen(path, "wb");
    if (!f) abort();
    if (size && fwrite(data, 1, size, f) != size) abort();
    fclose(f);
}

bool Exists(const char* path) {
    struct stat st;
    return lstat(path, &st) == 0;
}

json_t* Parse(const std::string& text) {
    return jansson_loadb(text.data(), text.size(), 0, nullptr);
}

void Ask(const char* method) {
    static ComMessage message;
    ComMessage_Clear(&message);
    message.type = ComMessage_Type_Request;
    ComMessage_SetMethodString(&message, method);
    json_t* params = jansson_object();
    json_t* reply = nullptr;
    OrmuCore_JSONMessageReceived(&g_OrmuCore, &message, params, &reply, nullptr);
    jansson_decref(params);
    if (!reply) abort();
    char* text = jansson_dumps(reply, JSON_COMPACT);
    if (!text) abort();
    jansson_free_text(text);
    jansson_decref(reply);
    ComMessage_Dispose(&message);
}

void DeviceSettings(const uint8_t* data, size_t size) {
    remove("config.json");
    remove("config.json.bad");
    WriteAll("config.json", data, size);
    jansson_decrefp(&g_OrmuCore.config);
    g_OrmuCore.network = ComValue{};
    json_t* given = jansson_loadb((const char*)data, size, 0, nullptr);

    OrmuCore_ReadConfig(nullptr);
    json_t* held = g_OrmuCore.config;
    if (!jansson_is_object(held)) abort();
    json_t* onDisk = Parse(ReadAll("config.json"));
    if (!jansson_is_object(onDisk)) abort();
    if (!jansson_is_object(given)) {
        if (ReadAll("config.json.bad") != std::string((const char*)data, size)) abort();
        if (jansson_integer_value(jansson_object_get(onDisk, "version")) != 1) abort();
    } else {
        if (Exists("config.json.bad")) abort();
        const char* key;
        json_t* value;
        jansson_object_foreach(given, key, value) {
            if (strcmp(key, "id") == 0 || strcmp(key, "rights") == 0) continue;
            if (!jansson_equal(value, jansson_object_get(held, key))) abort();
        }
    }
    jansson_decref(onDisk);
    jansson_decref(given);

    Ask("Discover");
    Ask("Hardware");
    Ask("Read");
    int status = 0;
    const char* tz = JSON_getString(held, ORMU_CONFIG_TZ_PATH, nullptr, &status);
    if (status == 0 && tz) (void)OrmuCore_IsValidTimeZone(tz);
}

// The service's file after start-up: unchanged, or the defaults.
void CheckServiceFile(const uint8_t* data, size_t size) {
    std::string after = ReadAll(kAppFile);
    if (after == std::string((const char*)data, size)) return;
    json_t* made = Parse(after);
    if (!jansson_is_object(made)) abort();
    json_t* app = jansson_object_get(made, "app");
    if (jansson_object_size(made) != 3 || !jansson_is_object(app) || jansson_object_size(app) != 0 ||
        jansson_integer_value(jansson_object_get(made, "version")) != 1 ||
        !jansson_is_boolean(jansson_object_get(made, "enabled")))
        abort();
    jansson_decref(made);
}

void ServiceSettings(const uint8_t* data, size_t size, bool dynamic) {
    mkdir("apps", 0700);
    mkdir(kAppFolder, 0700);
    WriteAll(kAppFile, data, size);
    if (dynamic) {
        if (Services_InitializeGlobal() != 0) abort();
        Service* found = nullptr;
        if (Services_Get(kUuid, &found) == 0) {
            if (!jansson_is_object(found->config)) abort();
            if (strlen(found->name) > SERVICE_NAME_MAX) abort();
        }
        CheckServiceFile(data, size);
        Services_DisposeGlobal();
    } else {
        Service* service = nullptr;
        if (Service_InitializePtr(kUuid, "Fuzz", "@", 1, &service) != 0) abort();
        json_t* app = Service_GetConfig(service);
        if (!jansson_is_object(app)) abort();
        jansson_decref(app);
        CheckServiceFile(data, size);
        Service_DisposePtr(&service);
    }
    uint64_t now = 1;
    StateMachineWorker_Work(&now); // frees the registry's task
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzzscratch::Enter(argc, argv, "config");
    if (StateMachineWorker_Initialize() != 0) abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 64 * 1024) return 0;
    switch (data[0] % 3) {
    case 0:
        DeviceSettings(data + 1, size - 1);
        break;
    case 1:
        ServiceSettings(data + 1, size - 1, false);
        break;
    default:
        ServiceSettings(data + 1, size - 1, true);
        break;
    }
    return 0;
}
