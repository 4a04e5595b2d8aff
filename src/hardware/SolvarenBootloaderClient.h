// SolvarenBootloaderClient: the board firmware updater. It learns the I/O
// board's model and versions from the board's heartbeats, finds the latest
// firmware on the download server, downloads it as an ".ofw" file into its
// folder, checks it, and programs it into the board's bootloader with the
// commands "Erase", "Program", "Verify" and "Reboot". The I/O controller owns
// one (through g_Hardware_UpdaterHooks, filled by
// SolvarenBootloaderClient_InstallHooks): it calls the work step every pass,
// asks it first for the next board message, hands it every board message whose
// function is "SLV-BTL", and pauses its own board traffic in states 7 to 15.
//
// ".ofw" file (big-endian, texts NUL-terminated):
//   MD5 digest (16) of the hashed part, hashed size h (u32), then the hashed
//   part: compile time (u32), release, model name, software name, model id
//   (u8), firmware version (u32), build ("production" or "beta"), line count
//   (u32), program lines (u8 length, then that many bytes), and at its end the
//   verify record: start address (u32), length (u32), CRC (u16).
// Only the hashed part is used: a hashed size past the end of the file, a
// header text without its terminator inside the hashed part (or longer than
// its field), or a verify record that would overlap the header makes the file
// invalid (deleted, fetched again; a second invalid file in a row ends the
// update in ERROR, so a bad file on the server is not fetched in a loop).
//
// Names from the board go into addresses and file names: a model name is
// used only when it is 1..32 characters and a release only when 1..16
// characters of [A-Za-z0-9._-], neither "." nor ".."; the base address must
// be https. Downloads land through the HTTP client's ".part" file and a
// rename. Replies count only in their own state ("Erased" in 8, "Programmed"
// in 11, "Verified" in 13), and a "Programmed" that echoes the progress of
// another line is a late answer to an earlier send and is ignored. "Reboot"
// follows only a "Verified".
//
// An HTTP request in flight holds a ticket; disposing the client or leaving
// the waiting state by a time-out makes its late answer void. A new request
// waits until the old one has ended. Single thread.
#pragma once
#include "Libs/Buffer.h"
#include "core/ComValue.h"
#include "hardware/Hardware.h"

#include <cstdint>

struct ComMessage;
struct SimpleHTTPClient;
struct wComSession;

enum SolvarenBootloaderClient_StateCode : int32_t {
    SBC_STATE_IDLE = 0,
    SBC_STATE_GET_LATEST = 1,
    SBC_STATE_GETTING_LATEST = 2,
    SBC_STATE_STARTING = 3,
    SBC_STATE_DOWNLOAD = 4,
    SBC_STATE_DOWNLOADING = 5,
    SBC_STATE_PARSE = 6,
    SBC_STATE_ERASE = 7,
    SBC_STATE_ERASING = 8,
    SBC_STATE_INIT_PROGRAM = 9,
    SBC_STATE_PROGRAM = 10,
    SBC_STATE_PROGRAMMING = 11,
    SBC_STATE_VERIFY = 12,
    SBC_STATE_VERIFYING = 13,
    SBC_STATE_RESTART = 14,
    SBC_STATE_RESTARTING = 15,
    SBC_STATE_ERROR = 16,
    SBC_STATE_ERRORWAIT = 17,
    SBC_STATE_HALT = 18,
    SBC_STATE_COUNT = 19,
};
extern const char* const SolvarenBootloaderClient_State_Str[SBC_STATE_COUNT];

// Reasons of the last ERROR.
enum SolvarenBootloaderClient_Error : uint32_t {
    SBC_ERROR_NONE = 0,
    SBC_ERROR_TIMEOUT = 5,
    SBC_ERROR_NO_LIST = 6,
    SBC_ERROR_PROGRAMMED_NO_LENGTH = 14,
    SBC_ERROR_SEND_NO_LENGTH = 15,
    SBC_ERROR_LINE_TOO_LONG = 16,
    SBC_ERROR_NO_TARGET = 17,
    SBC_ERROR_INVALID_AGAIN = 18, // the file fetched again was invalid too
    SBC_ERROR_BAD_NAME = 19,      // a model name, release or address that cannot be used
};

constexpr char SBC_FUNCTION[] = "SLV-BTL";
constexpr char SBC_CHANNEL[] = "BTL";
constexpr uint64_t SBC_TIMEOUT_MS = 15000;       // every waiting state, and ERRORWAIT
constexpr uint64_t SBC_RESEND_MS = 500;          // a command again
constexpr uint64_t SBC_HTTP_TIMEOUT_MS = 5000;   // list and download: no byte moved
constexpr uint32_t SBC_ATTEMPTS_MAX = 3;         // one more programming attempt after this halts
constexpr uint32_t SBC_VERIFY_SIZE = 10;         // the verify record
constexpr uint32_t SBC_HEADER_MIN = 20;          // digest and hashed size
constexpr uint32_t SBC_SOFTWARE_NAME_MAX = 64;   // characters of the software name
constexpr uint32_t SBC_BUILD_MAX = 16;           // characters of the build text
constexpr uint64_t SBC_LIST_MAX_BYTES = 65536;   // a longer list body is refused
constexpr uint64_t SBC_FILE_MAX_BYTES = 8u << 20; // a longer firmware file is refused
constexpr uint8_t SBC_HEARTBEAT_VERSION = 1;

struct SolvarenBootloaderClient_Ticket;

struct SolvarenBootloaderClient {
    int32_t state = SBC_STATE_IDLE;
    int32_t lastState = SBC_STATE_IDLE; // the state last logged
    ComValue destination;               // of every command (NONE when none was given)
    ComValue functionName;              // STRING "SLV-BTL"
    ComValue channelName;               // STRING "BTL"
    char* folder = nullptr;             // where the ".ofw" files go
    char* baseUrl = nullptr;            // the firmware directory on the server ("" none)
    wComSession* session = nullptr;     // the board session (not owned)
    Buffer firmware;                    // the whole ".ofw" file; its read position walks the lines
    uint32_t lineCount = 0;
    uint32_t linesDone = 0;
    float progress = 0;       // percent of the lines done
    uint32_t attempts = 0;    // programming attempts since the last "Verified"
    SolvarenBootloader_HWInfo* info = nullptr; // the controller's
    uint64_t nextSend = 0;    // monotonic ms of the next resend
    uint64_t deadline = 0;    // monotonic ms; 0: set at the next work step
    uint32_t targetVersion = 0;
    uint32_t errorCode = 0;
    // The parsed file: where its program lines start and end (the verify record).
    uint32_t programStart = 0;
    uint32_t programEnd = 0;
    uint32_t verifyStart = 0, verifyLength = 0;
    uint16_t verifyCrc = 0;
    float sentProgress = 0;   // the progress the line in flight carries
    uint32_t invalidFiles = 0; // invalid files in a row during this update
    SolvarenBootloaderClient_Ticket* ticket = nullptr; // the HTTP request in flight
    uint32_t generation = 0;  // a request of an older generation is void
};

// ---- life ----
// Creates the folder (-2 when it cannot be), the client (-1 no memory); state 0.
int SolvarenBootloaderClient_Initialize(const char* folder, const char* baseUrl, wComSession* session,
                                        const ComValue* destination, SolvarenBootloader_HWInfo* info,
                                        SolvarenBootloaderClient** out);
void SolvarenBootloaderClient_Dispose(SolvarenBootloaderClient* client);
// Fills g_Hardware_UpdaterHooks with this module's functions.
void SolvarenBootloaderClient_InstallHooks();

// ---- steps and messages ----
void SolvarenBootloaderClient_Work(SolvarenBootloaderClient* client, uint64_t now);
// 1 when it filled the message (a command), else 0.
int SolvarenBootloaderClient_NextMessage(SolvarenBootloaderClient* client, ComMessage* message, uint64_t now);
// 0 always; only messages whose method is a STRING are looked at.
int SolvarenBootloaderClient_MessageReceived(SolvarenBootloaderClient* client, ComMessage* message, uint64_t now);
int32_t SolvarenBootloaderClient_GetState(const SolvarenBootloaderClient* client);
// Changes the state (logged on change, except into 10 and 11); the deadline is set anew.
void SolvarenBootloaderClient_SetState(SolvarenBootloaderClient* client, int32_t state);

// ---- names and addresses ----
// "%s/%s_v%u_%s_%s_%u.ofw": folder, model name, model id, "beta" or "stable",
// release, target version. Shared static text (single thread).
const char* SolvarenBootloaderClient_GetOWFPath(const SolvarenBootloaderClient* client,
                                                const SolvarenBootloader_HWInfo* info);
// "%s/%s/v%u/%s/%s/?json=true" into out: 0; -1 it does not fit.
int SolvarenBootloaderClient_ListUrl(const SolvarenBootloaderClient* client, char* out, size_t size);
// "%s/%s/v%u/%s/%s/%u.ofw" into out: 0; -1 it does not fit.
int SolvarenBootloaderClient_FirmwareUrl(const SolvarenBootloaderClient* client, char* out, size_t size);
// 1..max characters of [A-Za-z0-9._-], not "." or "..".
bool SolvarenBootloaderClient_NameIsValid(const char* text, uint32_t max);

// ---- the rules, for the callbacks and the tests ----
// A heartbeat body into the board information: 0 read (and the client
// possibly started); -1 not version 1; -2 unreadable.
int SolvarenBootloaderClient_ReadHeartbeat(SolvarenBootloaderClient* client, Buffer* body);
// The largest N of the non-directory entries named "N.ofw": N, 0 none; -1
// unparsable JSON; -2 no "list" array.
int64_t SolvarenBootloaderClient_LatestFromList(const char* json);
// Whether the server's latest version is to be programmed: always for a
// board in its bootloader (it runs nothing); with target 0 (follow the
// latest) only when it is newer than what the board runs. A lower version
// comes only as an explicit target.
bool SolvarenBootloaderClient_LatestIsWanted(const SolvarenBootloader_HWInfo* info, uint32_t latest);
// Reads and checks the file at the target path: 0 valid (state 7 next), else
// negative and the file deleted.
int SolvarenBootloaderClient_Parse(SolvarenBootloaderClient* client);
// The HTTP callbacks (user: the request's ticket).
void SolvarenBootloaderClient_GetLatest_Callback(void* user, int event, SimpleHTTPClient* http);
void SolvarenBootloaderClient_DownloadFirmware_Callback(void* user, int event, SimpleHTTPClient* http);
void SolvarenBootloader_HWInfo_Clear(SolvarenBootloader_HWInfo* info);
void SolvarenBootloader_HWInfo_Print(const SolvarenBootloader_HWInfo* info);
