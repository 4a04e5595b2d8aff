// Fuzz harness: the OTA version list. Byte 0 of the input picks the wanted
// version in the settings ("software/version": absent, 0 for the newest, the
// running build, one above or below it, 1, or the largest int); the rest is
// the download server's answer, handed to the list's callback as the body of
// a finished request.
//
// Checked: at most one update is started, only for the wanted version when
// one is set (never the running build), or for the newest version above the
// running build when 0 asks for it, with a digest that is not all zero and a
// URL naming that version's program file.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Libs/jansson.h"
#include "core/OTA.h"
#include "core/OrmuCore.h"
#include "core/StateMachineWorker.h"
#include "net/SimpleHTTPClient.h"

namespace {

int g_starts = 0;
int32_t g_wanted = 0;
bool g_wantedSet = false;

int FakeStart(const char* url, const uint8_t digest[OTA_DIGEST_SIZE]) {
    g_starts++;
    int32_t version = g_OTA->targetVersion;
    if (g_wantedSet && g_wanted != 0) {
        if (version != g_wanted || version == OTA_RUNNING_VERSION) abort();
    } else if (g_wantedSet) {
        if (version <= OTA_RUNNING_VERSION) abort();
    } else {
        abort(); // no wanted version: the running one counts, nothing to start
    }
    uint8_t any = 0;
    for (int i = 0; i < OTA_DIGEST_SIZE; i++)
        any |= digest[i];
    if (!any) abort();
    char tail[32];
    snprintf(tail, sizeof tail, "/%d.bin", (int)version);
    size_t n = strlen(url), m = strlen(tail);
    if (n < m || strcmp(url + n - m, tail) != 0) abort();
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (StateMachineWorker_Initialize() != 0) abort();
    if (OTA_Initialize() != 0) abort(); // without a Core session: no sub-session, logged
    g_OTA->Start = FakeStart;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > OTA_LIST_MAX_BYTES) return 0;
    static const int64_t kVersions[] = {
        -1, 0, OTA_RUNNING_VERSION, OTA_RUNNING_VERSION + 1, OTA_RUNNING_VERSION - 1, 1, INT_MAX};
    int64_t choice = kVersions[data[0] % (sizeof kVersions / sizeof kVersions[0])];

    json_t* settings = jansson_pack("{s:{s:s}}", "ota", "server", "127.0.0.1");
    if (!settings) abort();
    g_wantedSet = choice >= 0;
    g_wanted = (int32_t)choice;
    if (g_wantedSet)
        jansson_object_set_new(settings, "software", jansson_pack("{s:I}", "version", (json_int_t)choice));
    json_t* old = g_OrmuCore.config;
    g_OrmuCore.config = settings;

    // The body as the client hands it over: terminated text at the read position.
    static SimpleHTTPClient client;
    Buffer_Free(&client.response);
    if (Buffer_Allocate(&client.response, (uint32_t)size, 1) != 0) abort();
    Buffer_AddBuffer(&client.response, data + 1, (uint32_t)(size - 1));
    Buffer_AddUInt8(&client.response, 0);
    client.httpStatus = 200;
    client.resultCode = 200;

    g_starts = 0;
    OTA_CheckLatestCallback(g_OTA, SimpleHTTPClient_Event_Done, &client);
    if (g_starts > 1) abort();
    OTA_Stop();
    g_OTA->targetVersion = 0;

    g_OrmuCore.config = old;
    jansson_decref(settings);
    return 0;
}
