// OTA: the update manager. g_OTA is its one record, made by the core's
// start-up; the controller fills its back-end operations (OTA_Download as
// Start) and its installer. The task "OTA" runs the once-a-minute check,
// whose version-list request answers in OTA_CheckLatestCallback; a download
// answers in OTA_DownloadCallback; the sub-session "STRING(OTA)" calls
// OTA_JSONMessageReceived.
#include "core/OTA.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Libs/JSON.h"
#include "Libs/hex.h"
#include "Libs/jansson.h"
#include "core/ComValue.h"
#include "core/NLog.h"
#include "core/OrmuCoreConfig.h"
#include "core/OrmuCoreMain.h"
#include "core/OrmuCoreSession.h"
#include "core/StateMachineWorker.h"
#include "core/WAllocator.h"
#include "core/portability.h"
#include "net/SimpleHTTPClient.h"
#include "wcom/wComSession.h"

static const char LOG_TAG[] = "ota";

OTA* g_OTA = nullptr;

// ---- checks ----

bool OTA_ParseHash(const char* text, uint8_t digest[OTA_DIGEST_SIZE]) {
    // The exact length and the digit check come before the parser, so accepting a hash does not
    // depend on how it treats short text or stray characters.
    if (!text || strlen(text) != (size_t)OTA_HASH_TEXT_LENGTH) return false;
    for (int i = 0; i < OTA_HASH_TEXT_LENGTH; i++)
        if (!isxdigit((unsigned char)text[i])) return false;
    uint8_t bytes[OTA_DIGEST_SIZE];
    if (hex_parse_string(text, bytes, OTA_DIGEST_SIZE) != OTA_DIGEST_SIZE) return false;
    uint8_t any = 0;
    for (uint8_t b : bytes)
        any |= b;
    if (!any) return false; // an all-zero digest would check nothing
    // The caller's digest is written only once every check has passed. ChooseFromList needs this:
    // a bad hash must not overwrite the digest of an earlier good entry.
    memcpy(digest, bytes, OTA_DIGEST_SIZE);
    return true;
}

// Reads the leading digits and ignores what follows, so the file name "12.bin" gives 12. A name
// without a leading digit is refused, and *version then stays as it was.
bool OTA_ParseVersionName(const char* name, int32_t* version) {
    if (!name || !isdigit((unsigned char)name[0])) return false;
    int64_t value = 0;
    for (const char* p = name; isdigit((unsigned char)*p); p++) {
        value = value * 10 + (*p - '0');
        // Checked after each digit, so the 64-bit value cannot overflow however long the name is:
        // "2147483647" passes, "2147483648" is refused.
        if (value > INT32_MAX) return false;
    }
    *version = (int32_t)value;
    return true;
}

// True for a text of 1 to max characters that all pass the test; null and empty text fail. The
// cast to unsigned char matters because the ctype functions are undefined for negative values.
static bool AllOf(const char* text, int max, bool (*allowed)(unsigned char)) {
    if (!text || !*text) return false;
    int n = 0;
    for (const char* p = text; *p; p++, n++)
        if (n >= max || !allowed((unsigned char)*p)) return false;
    return true;
}

// The colon and brackets admit a port and a literal IPv6 address. A slash, "@", "?" or space is
// refused, so the setting cannot spill into other parts of the URL.
bool OTA_IsValidHost(const char* host) {
    return AllOf(host, OTA_HOST_MAX, [](unsigned char c) {
        return isalnum(c) || c == '.' || c == '-' || c == ':' || c == '[' || c == ']';
    });
}

bool OTA_IsValidChannel(const char* channel) {
    return AllOf(channel, OTA_CHANNEL_MAX,
                 [](unsigned char c) { return isalnum(c) || c == '.' || c == '_' || c == '-'; });
}

// A program above 0 gives the URL of its .bin file; 0 gives the URL of the version list, which
// OTA_TaskFunc requests. Callers that want a file must therefore rule out 0 themselves, as
// OTA_Start does.
bool OTA_BuildURL(json_t* settings, int32_t program, char* out, uint32_t size) {
    // Both texts are borrowed from the settings, which the caller holds.
    const char* host = JSON_getString(settings, OTA_SETTING_SERVER, "", nullptr);
    const char* channel = JSON_getString(settings, OTA_SETTING_CHANNEL, OTA_DEFAULT_CHANNEL, nullptr);
    if (!OTA_IsValidHost(host)) return false;
    if (!OTA_IsValidChannel(channel)) {
        LOG_ERR("OTA: invalid software channel in the settings");
        return false;
    }
    int n = program > 0 ? snprintf(out, size, "https://%s/devices/%s/hw%i/software/%s/%i.bin", host,
                                   ORMUCORE_HARDWARE_TYPE, ORMUCORE_HARDWARE_REVISION, channel, (int)program)
                        : snprintf(out, size, "https://%s/devices/%s/hw%i/software/%s/?json=true", host,
                                   ORMUCORE_HARDWARE_TYPE, ORMUCORE_HARDWARE_REVISION, channel);
    // snprintf returns the full length wanted, so a URL that was cut to fit is reported as a
    // failure instead of being requested.
    return n > 0 && (uint32_t)n < size;
}

// ---- operations ----

int OTA_Stop() {
    // Returns 1 when nothing runs, which OTA_Start accepts as success; only negative results are
    // errors there.
    if (!g_OTA) return -1;
    if (!g_OTA->running) return 1;
    if (g_OTA->Stop) {
        int rc = g_OTA->Stop();
        // If the back end refuses to stop, running and generation stay as they are, so the
        // download still counts when it ends.
        if (rc != 0) return LOG_FAIL(-2, "g_OTA->Stop failed: %i", rc);
    }
    g_OTA->running = 0;
    // Makes the download in flight stale: its callback carries the old number and is ignored.
    g_OTA->generation++;
    return 0;
}

// Replaces whatever update is running: stops it, builds the URL from the current settings and
// hands over to the back end. A null or all-zero digest is refused before the running update is
// touched.
int OTA_Start(int32_t version, const uint8_t digest[OTA_DIGEST_SIZE]) {
    if (!g_OTA) return -1;
    uint8_t any = 0;
    for (int i = 0; digest && i < OTA_DIGEST_SIZE; i++)
        any |= digest[i];
    if (!any) return LOG_FAIL(-5, "OTA_Start: Invalid hash for version %i", (int)version);
    int rc = OTA_Stop();
    if (rc < 0) return LOG_FAIL(-2, "OTA_Stop failed: %i", rc);
    g_OTA->targetVersion = version;
    if (!g_OTA->Start) return -3;

    json_t* settings = nullptr;
    OrmuCore_ReadConfig(&settings);
    char url[OTA_URL_SIZE];
    // Version 0 is excluded here because OTA_BuildURL would answer it with the URL of the list.
    bool built = version > 0 && OTA_BuildURL(settings, version, url, sizeof url);
    jansson_decref(settings);
    if (!built) return LOG_FAIL(-6, "OTA_Start: no valid download server for version %i", (int)version);

    LOG_INF("OTA_Start: Starting OTA for version %i, URL: %s", (int)version, url);
    // Kept for UpdateFailed, which records the failing file by version and digest.
    memcpy(g_OTA->targetDigest, digest, OTA_DIGEST_SIZE);
    // Must come before Start, since OTA_Download stamps its request with the current number. From
    // 4, a start makes 5; a restart while running makes 6 in OTA_Stop and 7 here, so an answer
    // stamped 5 no longer matches.
    g_OTA->generation++;
    rc = g_OTA->Start(url, digest);
    if (rc != 0) return LOG_FAIL(-4, "g_OTA->Start failed: %i", rc);
    // Set only after the back end accepted the job, so a failed start leaves the checks free to
    // try again.
    g_OTA->running = 1;
    return 0;
}

int OTA_Pause() {
    if (!g_OTA || !g_OTA->Pause) return -1;
    int rc = g_OTA->Pause();
    if (rc != 0) return LOG_FAIL(-2, "g_OTA->Pause failed: %i", rc);
    return 0;
}

int OTA_Resume() {
    if (!g_OTA || !g_OTA->Resume) return -1;
    int rc = g_OTA->Resume();
    if (rc != 0) return LOG_FAIL(-2, "g_OTA->Resume failed: %i", rc);
    return 0;
}

// Passes on the back end's state and progress unchanged. Without a back end it returns -1 and
// leaves *progress untouched, which is why StatusReply presets it to 0.
int OTA_Status(int32_t* progress) {
    if (!g_OTA || !g_OTA->Status) return -1;
    return g_OTA->Status(progress);
}

// Has an effect only after OTA_Initialize has made the record; before that the installer is
// dropped.
void OTA_SetInstaller(OTA_Installer_t installer) {
    if (g_OTA) g_OTA->Installer = installer;
}

// ---- the check ----

void OTA_TaskFunc(StateMachineTask*, uint64_t now) {
    if (!g_OTA) return;
    if (now >= g_OTA->nextCheck) {
        // Set before anything is tried, so a failed settings read or request also waits a full
        // interval instead of repeating at every step.
        g_OTA->nextCheck = now + OTA_CHECK_INTERVAL_MS;
        // One job at a time: no list is requested while an update runs or an earlier list request
        // is unanswered.
        if (!g_OTA->running && !g_OTA->checking) {
            json_t* settings = nullptr;
            int rc = OrmuCore_ReadConfig(&settings);
            if (rc != 0 || !settings) {
                // The setting chooses the mode: equal to the running version, or absent, means no
                // check; 0 means follow the newest; any other number means move to exactly that
                // version.
                LOG_ERR("OTA_TaskFunc: Failed to read config: %i", rc);
            } else if (JSON_getInt(settings, OTA_SETTING_VERSION, OTA_RUNNING_VERSION, nullptr) !=
                       OTA_RUNNING_VERSION) {
                SimpleHTTPClient_Config request{};
                if (!*JSON_getString(settings, OTA_SETTING_SERVER, "", nullptr)) {
                    if (!g_OTA->idleSaid)
                        LOG_INF("OTA: no download server set (\"%s\"), no update check", OTA_SETTING_SERVER);
                    // Keeps the missing server from being logged at every interval.
                    g_OTA->idleSaid = 1;
                } else if (!OTA_BuildURL(settings, 0, request.url, sizeof request.url)) {
                    LOG_ERR("OTA_TaskFunc: invalid download server in the settings");
                } else {
                    request.callback = OTA_CheckLatestCallback;
                    request.user = g_OTA;
                    request.timeout = OTA_LIST_TIMEOUT_MS;
                    request.maxBody = OTA_LIST_MAX_BYTES;
                    LOG_DBG("OTA_TaskFunc: Checking for software at %s", request.url);
                    rc = SimpleHTTPClient_GET(&request);
                    if (rc == 0)
                        g_OTA->checking = 1;
                    else
                        LOG_ERR("OTA_TaskFunc: SimpleHTTPClient_GET failed: %i", rc);
                }
            }
            jansson_decref(settings);
        }
    }
    // Runs at every step of the task, not just when a check is due.
    if (g_OTA->Work) g_OTA->Work(now);
}

// The element's hash as a digest; logged when it cannot serve as one.
static bool TakeHash(json_t* element, int32_t version, uint8_t digest[OTA_DIGEST_SIZE]) {
    if (OTA_ParseHash(js_getString(element, "hash"), digest)) return true;
    LOG_ERR("OTA_CheckLatestCallback: Invalid hash for version %u", (unsigned)version);
    return false;
}

// Picks at most one version from the server's list and starts it. The version setting is read
// again because it may have changed while the request was under way.
static void ChooseFromList(json_t* list) {
    json_t* settings = nullptr;
    OrmuCore_ReadConfig(&settings);
    int32_t target = JSON_getInt(settings, OTA_SETTING_VERSION, OTA_RUNNING_VERSION, nullptr);
    jansson_decref(settings);

    bool found = false;
    uint8_t targetDigest[OTA_DIGEST_SIZE] = {};
    int32_t newest = 0;
    // Always belongs to newest: both change together, and only for an entry with a usable hash. If
    // 7 has a good hash and 9 a bad one, newest stays 7 with the digest of 7.
    uint8_t newestDigest[OTA_DIGEST_SIZE] = {};
    json_t* array = jansson_object_get(list, "list");
    size_t index;
    json_t* element;
    jansson_array_foreach(array, index, element) {
        int32_t version = 0;
        // Entries that are not objects or whose names do not begin with a number are skipped
        // without failing the whole list.
        if (!jansson_is_object(element) || !OTA_ParseVersionName(js_getString(element, "name"), &version))
            continue;
        if (version == target) {
            if (TakeHash(element, version, targetDigest)) found = true;
        } else if (version > newest) {
            if (TakeHash(element, version, newestDigest)) newest = version;
        }
    }

    int32_t starting = 0;
    const uint8_t* digest = nullptr;
    // A fixed target may be older than the running version, so a downgrade is possible here;
    // following the newest only ever goes upward.
    if (target != 0) {
        if (!found) {
            LOG_WRN("OTA_CheckLatestCallback: Target software version %u not found on server.",
                    (unsigned)target);
        } else if (target == OTA_RUNNING_VERSION) {
            LOG_INF("OTA_CheckLatestCallback: Target software version %u already installed.",
                    (unsigned)target);
        } else {
            if (target < OTA_RUNNING_VERSION)
                LOG_INF("OTA_CheckLatestCallback: Target software version %u available for downgrade.",
                        (unsigned)target);
            else
                LOG_INF("OTA_CheckLatestCallback: Target software version %u available for update.",
                        (unsigned)target);
            starting = target;
            digest = targetDigest;
        }
    } else if (newest > OTA_RUNNING_VERSION) {
        LOG_INF("OTA_CheckLatestCallback: New software version available: %u", (unsigned)newest);
        starting = newest;
        digest = newestDigest;
    }
    if (!digest) return;
    // Holds back a file only if version and digest both match the last failure, so the same
    // version published with another hash is tried at once. The cloud method "start" calls
    // OTA_Start directly and is not held back.
    if (g_OTA->failures > 0 && starting == g_OTA->failedVersion &&
        memcmp(digest, g_OTA->failedDigest, OTA_DIGEST_SIZE) == 0 && SystemMonotonicMS() < g_OTA->retryAt) {
        LOG_DBG("OTA: version %u failed %u time(s) in a row; not tried again for %llu s", (unsigned)starting,
                (unsigned)g_OTA->failures, (unsigned long long)((g_OTA->retryAt - SystemMonotonicMS()) / 1000));
        return;
    }
    int rc = OTA_Start(starting, digest);
    if (rc != 0)
        LOG_ERR("OTA_CheckLatestCallback: Failed to start OTA for version %u. Error: %i", (unsigned)starting,
                rc);
}

// Works through g_OTA rather than the user pointer, so an answer that arrives after OTA_Dispose
// finds null and touches nothing.
void OTA_CheckLatestCallback(void*, int event, SimpleHTTPClient* client) {
    // Progress must not clear checking, as the request is still open.
    if (event == SimpleHTTPClient_Event_Progress) return;
    if (g_OTA) g_OTA->checking = 0;
    if (event == SimpleHTTPClient_Event_Error) {
        LOG_ERR("OTA_CheckLatestCallback error: %s", SimpleHTTPClient_GetErrorString(client));
        return;
    }
    if (event != SimpleHTTPClient_Event_Done || !g_OTA) return;
    const char* text = SimpleHTTPClient_GetResponse(client);
    LOG_TRC("OTA_CheckLatestCallback: %s", text);
    json_t* list = jansson_parse(text);
    if (!jansson_is_object(list)) {
        LOG_ERR("OTA_CheckLatestCallback: Failed to parse JSON");
    } else {
        ChooseFromList(list);
    }
    // The tree can be released here because ChooseFromList copied the digests into its own arrays.
    jansson_decref(list);
}

// ---- the download ----

uint64_t OTA_RetryDelay(uint32_t failures) {
    uint64_t delay = OTA_CHECK_INTERVAL_MS;
    for (uint32_t i = 1; i < failures && delay < OTA_RETRY_MAX_MS; i++)
        delay *= 2;
    return delay < OTA_RETRY_MAX_MS ? delay : OTA_RETRY_MAX_MS;
}

// The update that was running failed: it is not running any more, and the
// checks hold its program file back for a while that grows with each
// failure of the same file in a row.
static void UpdateFailed() {
    g_OTA->running = 0;
    // Compared before the failed fields are overwritten below. Another version or another digest
    // starts the count again at 1.
    bool same = g_OTA->failures > 0 && g_OTA->failedVersion == g_OTA->targetVersion &&
                memcmp(g_OTA->failedDigest, g_OTA->targetDigest, OTA_DIGEST_SIZE) == 0;
    g_OTA->failures = same ? g_OTA->failures + 1 : 1;
    g_OTA->failedVersion = g_OTA->targetVersion;
    memcpy(g_OTA->failedDigest, g_OTA->targetDigest, OTA_DIGEST_SIZE);
    uint64_t delay = OTA_RetryDelay(g_OTA->failures);
    g_OTA->retryAt = SystemMonotonicMS() + delay;
    LOG_WRN("OTA: version %i failed %u time(s) in a row; the checks try it again in %llu s at the earliest",
            (int)g_OTA->targetVersion, (unsigned)g_OTA->failures, (unsigned long long)(delay / 1000));
}

int OTA_Download(const char* url, const uint8_t digest[OTA_DIGEST_SIZE]) {
    if (!g_OTA || !url) return -1;
    if (strncmp(url, "https://", 8) != 0) return LOG_FAIL(-1, "OTA_Download: refused, not an https URL");
    uint8_t any = 0;
    for (int i = 0; digest && i < OTA_DIGEST_SIZE; i++)
        any |= digest[i];
    // Refuses a start that would leave the client nothing to compare the file with, even if the
    // caller did not come through OTA_Start.
    if (!any) return LOG_FAIL(-1, "OTA_Download: refused, no digest to check");

    SimpleHTTPClient_Config request{};
    if (strlen(url) >= sizeof request.url) return LOG_FAIL(-1, "OTA_Download: URL too long");
    snprintf(request.url, sizeof request.url, "%s", url);
    json_t* settings = nullptr;
    OrmuCore_ReadConfig(&settings);
    const char* path =
        JSON_getString(settings, OTA_SETTING_DOWNLOAD_PATH, OTA_DEFAULT_DOWNLOAD_PATH, nullptr);
    // An empty setting falls back to the default path. The text is copied into the request before
    // the settings it belongs to are released.
    int n = snprintf(request.file, sizeof request.file, "%s", *path ? path : OTA_DEFAULT_DOWNLOAD_PATH);
    jansson_decref(settings);
    if (n <= 0 || (size_t)n >= sizeof request.file)
        return LOG_FAIL(-1, "OTA_Download: download path too long");
    memcpy(request.md5, digest, OTA_DIGEST_SIZE);
    request.timeout = OTA_DOWNLOAD_TIMEOUT_MS;
    request.callback = OTA_DownloadCallback;
    // The download belongs to this start; a later start or stop makes it stale.
    request.user = (void*)(uintptr_t)g_OTA->generation;
    int rc = SimpleHTTPClient_DOWNLOAD(&request);
    if (rc != 0) return LOG_FAIL(-1, "OTA_Download: SimpleHTTPClient_DOWNLOAD failed: %i", rc);
    return 0;
}

void OTA_DownloadCallback(void* user, int event, SimpleHTTPClient* client) {
    if (event == SimpleHTTPClient_Event_Progress) return;
    // Accepts an answer only from the latest start and only while it is running. Without this, a
    // late error of a replaced download would mark the new update as failed.
    if (!g_OTA || (uint32_t)(uintptr_t)user != g_OTA->generation || !g_OTA->running) {
        LOG_INF("OTA: download of a stopped update ended; ignored");
        return;
    }
    if (event == SimpleHTTPClient_Event_Error) {
        LOG_ERR("OTA_CheckLatestCallback: HTTP error");
        LOG_ERR("OTA: download failed: %s", SimpleHTTPClient_GetErrorString(client));
        UpdateFailed();
        return;
    }
    if (event != SimpleHTTPClient_Event_Done) return;
    // The client has compared the file with the expected digest before Done.
    const char* path = client->filePath ? client->filePath : "";
    LOG_INF("OTA: version %i downloaded and verified: %s", (int)g_OTA->targetVersion, path);
    if (!g_OTA->Installer) {
        LOG_INF("OTA: no installer set; the verified program stays at %s", path);
        // running stays 1, so the checks do not fetch the same file again; OTA_Stop or a new start
        // ends this state.
        return;
    }
    int rc = g_OTA->Installer(path);
    if (rc != 0) {
        LOG_ERR("OTA: installing %s failed: %i", path, rc);
        UpdateFailed();
        return;
    }
    // Reached only when the installer returned 0; any other result counts as a failed update and
    // joins the retry delay.
    OrmuCore_Reboot(OTA_REBOOT_DELAY_MS, OTA_REBOOT_REASON);
}

// ---- the cloud methods ----

static json_t* StatusReply() {
    int32_t progress = 0;
    int state = OTA_Status(&progress);
    return jansson_pack("{s:i,s:i,s:i}", "state", state, "progress", (int)progress, "version",
                        g_OTA ? (int)g_OTA->targetVersion : 0);
}

// "software/version" = v in the settings, written only when it changed.
static void SetSoftwareVersion(int32_t version) {
    json_t* settings = nullptr;
    OrmuCore_ReadConfig(&settings);
    if (!jansson_is_object(settings)) {
        jansson_decref(settings);
        return;
    }
    bool changed = false;
    json_t* software = jansson_object_get(settings, "software");
    // A missing or malformed "software" entry is replaced as a whole, with the default channel. In
    // an existing object only the version changes, so its channel is kept.
    if (!jansson_is_object(software)) {
        jansson_object_set_new(
            settings, "software",
            jansson_pack("{s:i,s:s}", "version", (int)version, "channel", OTA_DEFAULT_CHANNEL));
        changed = true;
    } else {
        json_t* current = jansson_object_get(software, "version");
        if (!jansson_is_integer(current) || jansson_integer_value(current) != version) {
            jansson_object_set_new(software, "version", jansson_integer(version));
            changed = true;
        }
    }
    if (changed) {
        int rc = OrmuCore_WriteConfig(settings);
        if (rc != 0) LOG_ERR("OTA: OrmuCore_WriteConfig: %i", rc);
    }
    jansson_decref(settings);
}

static bool MethodIs(const ComMessage* message, const char* name) {
    return strcmp((const char*)message->method.content, name) == 0;
}

static int Fail(json_t** reply, int code, const char* text) {
    *reply = jansson_string(text);
    return code;
}

// Every method needs a decrypted message; "status" stops there, while the four that change
// something also need an authenticated sender. A -1 from those two checks leaves *reply unset,
// whereas other failures carry a text.
int OTA_JSONMessageReceived(void*, ComMessage* message, json_t* params, json_t** reply, void*) {
    if (!wComSession_IsDecrypted(message)) {
        ComMessage_Print("OTA_JSONMessageReceived: Message not decrypted!", message);
        return -1;
    }
    if (message->method.type != COMVALUE_STRING) return -1;
    if (MethodIs(message, "status")) {
        *reply = StatusReply();
        return 0;
    }
    bool start = MethodIs(message, "start"), stop = MethodIs(message, "stop");
    bool pause = MethodIs(message, "pause"), resume = MethodIs(message, "resume");
    if (!start && !stop && !pause && !resume) return Fail(reply, -1, "Unknown method");
    // Everything else changes state: only for an authenticated sender.
    if (!wComSession_IsAuthenticated(message)) return -1;

    if (start) {
        json_t* version = jansson_object_get(params, "version");
        // The range is checked on the wide JSON integer, before the cast to 32 bits could turn a
        // large number into another version.
        if (!jansson_is_integer(version) || jansson_integer_value(version) <= 0 ||
            jansson_integer_value(version) > INT32_MAX)
            return Fail(reply, -1, "Invalid version");
        uint8_t digest[OTA_DIGEST_SIZE];
        if (!OTA_ParseHash(js_getString(params, "hash"), digest)) return Fail(reply, -1, "Invalid hash");
        int32_t wanted = (int32_t)jansson_integer_value(version);
        if (wanted == OTA_RUNNING_VERSION) return Fail(reply, -1, "Version is already installed");
        int rc = OTA_Start(wanted, digest);
        if (rc != 0) return Fail(reply, rc, "OTA_Start failed");
        // Written only after a successful start, so a refused request leaves the setting alone.
        SetSoftwareVersion(wanted);
        *reply = StatusReply();
        return 0;
    }
    if (stop) {
        int rc = OTA_Stop();
        if (rc != 0) return Fail(reply, rc, "OTA_Stop failed");
        SetSoftwareVersion(OTA_RUNNING_VERSION);
        *reply = StatusReply();
        return 0;
    }
    int rc = pause ? OTA_Pause() : OTA_Resume();
    if (rc != 0) return Fail(reply, rc, pause ? "OTA_Pause failed" : "OTA_Resume failed");
    *reply = StatusReply();
    return 0;
}

// ---- life ----

int OTA_Initialize() {
    if (g_OTA) return 1;
    OTA* ota = (OTA*)WAllocator_Calloc(sizeof(OTA));
    if (!ota) return LOG_FAIL(-1, "OTA_Initialize: out of memory");
    *ota = OTA{};
    // Created before g_OTA is set; OTA_TaskFunc returns at once while g_OTA is null.
    ota->task = StateMachineWorker_CreateTask(ota, OTA_TaskFunc, "OTA", nullptr);
    if (!ota->task) {
        WAllocator_Free(ota);
        return LOG_FAIL(-2, "OTA_Initialize: the task cannot be created");
    }
    g_OTA = ota;
    const char* channel = OrmuCore_GetSpawnEntry(OrmuCore_Spawn::OTA).channel;
    int rc = OrmuCore_SpawnChannel(OrmuCore_Spawn::OTA, nullptr, ota, OTA_JSONMessageReceived, &ota->session);
    if (rc == 0 && ota->session) {
        LOG_DBG("wComSession_Spawn(%s): Success", channel);
    } else {
        // A failed spawn is not an error: the checks work without the cloud methods, and the null
        // session tells OTA_Dispose to skip its release.
        ota->session = nullptr;
        LOG_DBG("wComSession_Spawn(%s): %i", channel, rc);
    }
    return 0;
}

bool OTA_Present() {
    return g_OTA != nullptr;
}

void OTA_Dispose() {
    if (!g_OTA) return;
    // Its result is ignored, as the record goes away in any case.
    OTA_Stop();
    if (g_OTA->session) {
        // Done while the session still exists, before it is given up on the next line.
        ComMessage_FuncOut_Clear(&g_OTA->session->upper);
        OrmuCore_UnSpawnSession(g_OTA->session);
    }
    // The task holds the record as its context, so it is deleted before the record is freed.
    if (g_OTA->task) StateMachineWorker_DeleteTask(g_OTA->task);
    WAllocator_Free(g_OTA);
    g_OTA = nullptr;
}
