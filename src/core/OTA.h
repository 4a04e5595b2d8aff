// OTA: keeps the program file at the software version chosen in the device
// settings and lets the cloud start, stop and inspect an update.
//
//   - The task "OTA" checks on its first turn and then every 60 s: when
//     "software/version" is set and differs from the running build (0: the
//     newest above it), it fetches the version list from the download server
//     and starts the update its rules choose.
//   - The sub-session "STRING(OTA)" answers "start", "stop", "pause",
//     "resume" and "status".
//   - The back-end operations carry an update out. OTA_Download is the
//     ready-made Start operation: it downloads the program over https into the
//     download path, MD5-checked, then hands the verified file to the
//     installer (OTA_Installer) and asks for the reboot.
//
// Settings read ("config.json"): "software/version" (int; absent: the running
// version), "software/channel" (default "stable"), "ota/server" (the download
// server's host, "host" or "host:port"; empty by default: no request is ever
// made), "ota/download_path" (default "/tmp/software.bin").
//
// Version list: GET https://<server>/devices/<type>/hw1/software/<channel>/?json=true
// answering {"list": [{"name": "<version>.bin", "hash": "<32 hex MD5>"}, ...]};
// program: https://<server>/devices/<type>/hw1/software/<channel>/<version>.bin.
//
// Trust: only messages that arrived decrypted are answered; "start", "stop",
// "pause" and "resume" act only for an authenticated sender, others get -1
// and no reply (as a clear message). A digest that is absent, not 32 hex
// digits or all zero is refused. TLS always verifies the server.
//
// Single thread: the task, the HTTP callbacks and the JSON handler all run on
// the scheduler's thread.
#pragma once
#include <cstdint>

#include "core/ComMessage.h"
#include "core/OrmuCore.h"

struct json_t;
struct wComSession;
struct StateMachineTask;
struct SimpleHTTPClient;

constexpr int32_t OTA_RUNNING_VERSION = (int32_t)ORMU_BUILD_NUMBER; // this build, 132327
constexpr uint64_t OTA_CHECK_INTERVAL_MS = 60000;
// After a failed download or installation the same program file (version and
// digest) is tried again after 60 s, then after twice as long each time, at
// most 6 h apart; another file on the list, or a "start", is not held back.
constexpr uint64_t OTA_RETRY_MAX_MS = 6 * 3600 * 1000ull;
constexpr uint64_t OTA_LIST_TIMEOUT_MS = 15000;
constexpr uint64_t OTA_DOWNLOAD_TIMEOUT_MS = 30000;
constexpr uint64_t OTA_LIST_MAX_BYTES = 1u << 20; // a longer version list is refused
constexpr uint64_t OTA_REBOOT_DELAY_MS = 4000;
constexpr int32_t OTA_REBOOT_REASON = 3;
constexpr int OTA_DIGEST_SIZE = 16;
constexpr int OTA_HASH_TEXT_LENGTH = 32;
constexpr int OTA_HOST_MAX = 255;
constexpr int OTA_CHANNEL_MAX = 32;
constexpr uint32_t OTA_URL_SIZE = 1024; // 1023 characters and the terminator
constexpr char OTA_SETTING_VERSION[] = "software/version";
constexpr char OTA_SETTING_CHANNEL[] = "software/channel";
constexpr char OTA_SETTING_SERVER[] = "ota/server";
constexpr char OTA_SETTING_DOWNLOAD_PATH[] = "ota/download_path";
constexpr char OTA_DEFAULT_CHANNEL[] = "stable";
constexpr char OTA_DEFAULT_DOWNLOAD_PATH[] = "/tmp/software.bin";

// The controller's hand-over: replaces the program file with the verified
// download at `path`. 0 installed (the reboot follows); non-zero failed.
typedef int (*OTA_Installer_t)(const char* path);

struct OTA {
    // Back-end operations, all empty after creation.
    int (*Start)(const char* url, const uint8_t digest[OTA_DIGEST_SIZE]) = nullptr; // 0 when started
    int (*Pause)() = nullptr;
    int (*Resume)() = nullptr;
    int (*Stop)() = nullptr;
    int (*Status)(int32_t* progress) = nullptr; // progress in percent
    void (*Work)(uint64_t now) = nullptr;
    int32_t targetVersion = 0;           // version of the update last started (0 before any)
    wComSession* session = nullptr;      // "STRING(OTA)" on the Core session
    StateMachineTask* task = nullptr;    // "OTA"
    uint64_t nextCheck = 0;              // monotonic ms; 0: the first step checks
    uint8_t running = 0;                 // an update has been started and not stopped or failed
    uint8_t checking = 0;                // a version-list request is under way
    uint8_t idleSaid = 0;                // "no download server" has been logged
    uint32_t generation = 0;             // counts starts and stops: a download from an older one is dropped
    uint8_t targetDigest[OTA_DIGEST_SIZE] = {};     // digest of the update last started
    int32_t failedVersion = 0;           // the program file that failed last: version,
    uint8_t failedDigest[OTA_DIGEST_SIZE] = {};     // digest,
    uint32_t failures = 0;               // failures of it in a row (0: none),
    uint64_t retryAt = 0;                // monotonic ms before which the checks do not start it again
    OTA_Installer_t Installer = nullptr; // used by OTA_Download once the file is verified
};

extern OTA* g_OTA;

// 0 created (sub-session logged when it cannot be spawned); 1 exists already;
// -1 out of memory; -2 the task cannot be created.
int OTA_Initialize();
// -1 no manager; -2 OTA_Stop failed; -3 no Start operation (the target
// version is stored); -4 Start failed; -5 the digest is null or all zero;
// -6 a version below 1, or no valid download server or channel in the
// settings; 0 started.
int OTA_Start(int32_t version, const uint8_t digest[OTA_DIGEST_SIZE]);
// -1 no manager; 1 nothing running; -2 the Stop operation failed; 0 stopped.
int OTA_Stop();
int OTA_Pause();                   // -1 no manager or no operation; -2 failed; 0
int OTA_Resume();                  // -1 no manager or no operation; -2 failed; 0
int OTA_Status(int32_t* progress); // the Status operation's result; -1 no manager or operation
void OTA_TaskFunc(StateMachineTask* task, uint64_t now);
void OTA_CheckLatestCallback(void* user, int event, SimpleHTTPClient* client);
int OTA_JSONMessageReceived(void* context, ComMessage* message, json_t* params, json_t** reply, void* data);
void OTA_Dispose(); // stops, removes the task and the sub-session, frees g_OTA
bool OTA_Present(); // the manager exists (the Core session's "Hardware" answer)

// The Start operation that downloads: an https URL of at most 1023
// characters and a digest that is not all zero. 0 when the download has
// started; -1 refused or not started.
int OTA_Download(const char* url, const uint8_t digest[OTA_DIGEST_SIZE]);
void OTA_DownloadCallback(void* user, int event, SimpleHTTPClient* client);
void OTA_SetInstaller(OTA_Installer_t installer); // nothing without a manager

// How long the checks hold a program file back after its `failures`-th
// failure in a row: 60 s doubled each time, at most OTA_RETRY_MAX_MS.
uint64_t OTA_RetryDelay(uint32_t failures);

// ---- checks used by the handler and the version list ----
// 32 hex digits, not all zero: true and the 16 bytes.
bool OTA_ParseHash(const char* text, uint8_t digest[OTA_DIGEST_SIZE]);
// The leading decimal number of a list name ("132328.bin"): true and the
// version; false without a leading digit or above INT32_MAX.
bool OTA_ParseVersionName(const char* name, int32_t* version);
// Letters, digits, '.', '-', ':' and '[' ']' (a host, an optional port), 1..255 characters.
bool OTA_IsValidHost(const char* host);
bool OTA_IsValidChannel(const char* channel); // letters, digits, '.', '_', '-', 1..32 characters
// The list URL (program 0) or the program URL into out; false when the
// settings give no valid server or channel.
bool OTA_BuildURL(json_t* settings, int32_t program, char* out, uint32_t size);
