// SolvarenBootloaderClient: the board firmware updater (see the header). One
// client per I/O controller; every call runs on the scheduler thread.
#include "hardware/SolvarenBootloaderClient.h"

#include "Libs/File.h"
#include "Libs/Folder.h"
#include "Libs/FolderPath.h"
#include "Libs/jansson.h"
#include "Libs/md5.h"
#include "core/ComMessage.h"
#include "core/NLog.h"
#include "core/WAllocator.h"
#include "net/SimpleHTTPClient.h"

#include <cstdio>
#include <cstring>
#include <new>

// Fetches a firmware file over HTTP, checks it and sends it line by line to the board, as a state
// machine driven from three sides. Heartbeats fill the shared board record and start an update
// from Idle, Work makes the requests, parses the file and watches the deadline, and NextMessage
// builds the command that the current state calls for. Replies move the state on only while it
// waits for them. The usual path is list, parse, download when the file is absent, parse again,
// erase, program, verify and restart. SetState clears both timers, so each state starts with a
// fresh wait.
static const char LOG_TAG[] = "SolvarenBootloaderClient";

const char* const SolvarenBootloaderClient_State_Str[SBC_STATE_COUNT] = {
    "Idle",      "GetLatest", "GettingLatest", "Starting", "DownloadFirmware", "DownloadingFirmware", "Parse",
    "Erase",     "Erasing",   "InitProgram",   "Program",  "Programing",       "Verify",              "Veryfing",
    "Restart",   "Restarting", "ERROR",        "ERRORWAIT", "SPRCHALT",
};

// One HTTP request in flight. The callback frees it; the client lets go of it
// (client null) when it is disposed.
struct SolvarenBootloaderClient_Ticket {
    // Set to null when the client is disposed, so an answer arriving later finds nobody to act on.
    SolvarenBootloaderClient* client = nullptr;
    // The client's generation when the request was made. A timeout raises the client's number, and
    // a ticket with an older one no longer counts.
    uint32_t generation = 0;
};

namespace {

char* CopyText(const char* text) {
    // A null text is copied as an empty one, so null is returned only when memory runs out. For
    // the base address, empty means that no update is started.
    size_t n = strlen(text ? text : "");
    char* copy = (char*)WAllocator_Alloc(n + 1);
    if (!copy) return nullptr;
    memcpy(copy, text ? text : "", n);
    copy[n] = 0;
    return copy;
}

const char* StateName(int32_t state) {
    return state >= 0 && state < SBC_STATE_COUNT ? SolvarenBootloaderClient_State_Str[state] : "?";
}

bool MethodIs(const ComMessage* message, const char* name) {
    return message->method.type == COMVALUE_STRING && strcmp((const char*)message->method.content, name) == 0;
}

// The code is stored before the state changes, because Work logs it on its next step in the ERROR
// state.
void Fail(SolvarenBootloaderClient* c, uint32_t code) {
    c->errorCode = code;
    SolvarenBootloaderClient_SetState(c, SBC_STATE_ERROR);
}

// The board's names must be usable in addresses and file names; the base
// address must be https.
bool NamesUsable(SolvarenBootloaderClient* c) {
    // The model name comes from the board's heartbeat and goes into a file path and a URL, so it
    // is checked before each request and not just once.
    if (!SolvarenBootloaderClient_NameIsValid(c->info->modelName, HARDWARE_MODEL_NAME_MAX)) {
        LOG_ERR("SolvarenBootloaderClient: model name \"%.32s\" cannot be used", c->info->modelName);
        return false;
    }
    if (!SolvarenBootloaderClient_NameIsValid(c->info->fwRelease, HARDWARE_RELEASE_MAX)) {
        LOG_ERR("SolvarenBootloaderClient: release \"%.16s\" cannot be used", c->info->fwRelease);
        return false;
    }
    if (strncmp(c->baseUrl, "https://", 8) != 0) {
        LOG_ERR("SolvarenBootloaderClient: the firmware address is not https: %s", c->baseUrl);
        return false;
    }
    return true;
}

SolvarenBootloaderClient_Ticket* NewTicket(SolvarenBootloaderClient* c) {
    void* block = WAllocator_Alloc(sizeof(SolvarenBootloaderClient_Ticket));
    // On null the callers treat the request as refused and go to ERROR.
    if (!block) return nullptr;
    auto* ticket = new (block) SolvarenBootloaderClient_Ticket{};
    ticket->client = c;
    ticket->generation = c->generation;
    return ticket;
}

void FreeTicket(SolvarenBootloaderClient_Ticket* ticket) {
    ticket->~SolvarenBootloaderClient_Ticket();
    WAllocator_Free(ticket);
}

// The live client of a callback's ticket, or null when its answer is void.
// A final event ends the ticket.
SolvarenBootloaderClient* TicketClient(void* user, int event) {
    auto* ticket = (SolvarenBootloaderClient_Ticket*)user;
    if (!ticket) return nullptr;
    SolvarenBootloaderClient* c = ticket->client;
    // Compared before the ticket is freed below. The answer counts only if the client still exists
    // and has not timed out since the request.
    bool current = c && ticket->generation == c->generation;
    if (event != SimpleHTTPClient_Event_Progress) {
        // Done for a void answer as well: after a timeout this is what lets the next request
        // start, since GetLatest and DownloadFirmware wait while a ticket is held.
        if (c && c->ticket == ticket) c->ticket = nullptr;
        FreeTicket(ticket);
    }
    return current ? c : nullptr;
}

void Timeout(SolvarenBootloaderClient* c) {
    LOG_WRN("SolvarenBootloaderClient TIMEOUT!");
    // Must come with the state change. Without it a late answer could be taken for that of a newer
    // request once the client is back in the same waiting state.
    c->generation++; // a request still running answers into the void
    Fail(c, SBC_ERROR_TIMEOUT);
}

void RemoveFile(const char* path) {
    if (File_Exist(path)) File_Remove(path);
}

void GetLatest(SolvarenBootloaderClient* c) {
    // In the target setting 0 asks for the latest version, 1 turns updates off, and 2 or more
    // names the version itself. A board in mode 1 gets here even with target 1, and this test
    // sends it back to Idle.
    if (c->info->fwTarget == 1) {
        LOG_INF("Firmware update disabled.");
        SolvarenBootloaderClient_SetState(c, SBC_STATE_IDLE);
        return;
    }
    if (!c->info->modelName[0]) {
        LOG_ERR("Cannot update firmware! No model name set!");
        SolvarenBootloaderClient_SetState(c, SBC_STATE_IDLE);
        return;
    }
    if (!c->baseUrl[0]) {
        SolvarenBootloaderClient_SetState(c, SBC_STATE_IDLE);
        return;
    }
    if (!NamesUsable(c)) return Fail(c, SBC_ERROR_BAD_NAME);
    if (c->ticket) return; // the last request has not ended yet
    SimpleHTTPClient_Config request{};
    if (SolvarenBootloaderClient_ListUrl(c, request.url, sizeof request.url) != 0)
        return Fail(c, SBC_ERROR_BAD_NAME);
    SolvarenBootloaderClient_Ticket* ticket = NewTicket(c);
    // The ticket and not the client is given as the callback's context, because the client may be
    // disposed while the request runs.
    request.user = ticket;
    request.callback = SolvarenBootloaderClient_GetLatest_Callback;
    request.timeout = SBC_HTTP_TIMEOUT_MS;
    request.maxBody = SBC_LIST_MAX_BYTES;
    LOG_INF("Downloading firmware list from: %s", request.url);
    int rc = ticket ? SimpleHTTPClient_GET(&request) : -1;
    if (rc != 0) {
        // A request that did not start leaves its ticket with this function. Once it has started,
        // the final callback event frees the ticket.
        if (ticket) FreeTicket(ticket);
        LOG_ERR("SolvarenBootloaderClient_GetLatest: SimpleHTTPClient_GET failed: %i", rc);
        SolvarenBootloaderClient_SetState(c, SBC_STATE_ERROR);
        return;
    }
    c->ticket = ticket;
    SolvarenBootloaderClient_SetState(c, SBC_STATE_GETTING_LATEST);
}

void DownloadFirmware(SolvarenBootloaderClient* c) {
    // The version is part of both the file name and the address, so it must have been chosen by
    // Work or by the list callback before this state.
    if (c->targetVersion == 0) {
        LOG_ERR("Cannot update firmware! Unknown target version!");
        return Fail(c, SBC_ERROR_NO_TARGET);
    }
    if (!c->baseUrl[0]) {
        SolvarenBootloaderClient_SetState(c, SBC_STATE_IDLE);
        return;
    }
    if (!NamesUsable(c)) return Fail(c, SBC_ERROR_BAD_NAME);
    // The state stays as it is, so Work comes back here each step until the old request's final
    // event has released the ticket.
    if (c->ticket) return;
    SimpleHTTPClient_Config request{};
    const char* path = SolvarenBootloaderClient_GetOWFPath(c, c->info);
    // Both texts must fit whole: a cut address or path would name another file, so either one
    // being too long ends the attempt.
    if (SolvarenBootloaderClient_FirmwareUrl(c, request.url, sizeof request.url) != 0 ||
        snprintf(request.file, sizeof request.file, "%s", path) >= (int)sizeof request.file)
        return Fail(c, SBC_ERROR_BAD_NAME);
    SolvarenBootloaderClient_Ticket* ticket = NewTicket(c);
    request.user = ticket;
    request.callback = SolvarenBootloaderClient_DownloadFirmware_Callback;
    request.timeout = SBC_HTTP_TIMEOUT_MS;
    request.maxBody = SBC_FILE_MAX_BYTES;
    LOG_INF("Downloading firmware from: %s", request.url);
    int rc = ticket ? SimpleHTTPClient_DOWNLOAD(&request) : -1;
    if (rc != 0) {
        if (ticket) FreeTicket(ticket);
        LOG_ERR("SolvarenBootloaderClient_DownloadFirmware: SimpleHTTPClient_GET failed: %i", rc);
        SolvarenBootloaderClient_SetState(c, SBC_STATE_ERROR);
        return;
    }
    // Recorded only after the start succeeded, so c->ticket never points to a ticket that was
    // freed above.
    c->ticket = ticket;
    // The transfer writes its ".part" file later and renames it into place.
    RemoveFile(request.file);
    SolvarenBootloaderClient_SetState(c, SBC_STATE_DOWNLOADING);
}

// A NUL-terminated text of at most `max` characters at the view's cursor.
bool ReadText(Buffer* view, char* out, uint32_t max) {
    const uint8_t* at = Buffer_GetReadPtr(view);
    // The search for the terminator is limited to the unread bytes, so a text without one fails
    // instead of running past the buffer.
    const void* end = view->unread ? memchr(at, 0, view->unread) : nullptr;
    if (!end) return false;
    size_t n = (size_t)((const uint8_t*)end - at);
    if (n > max) return false;
    // Needs room for max + 1 bytes in out. On failure neither out nor the cursor has changed.
    memcpy(out, at, n);
    out[n] = 0;
    // The terminator is skipped too: for "AB" the cursor moves by 3.
    Buffer_ForwardRead(view, (uint32_t)n + 1);
    return true;
}

// The bytes of the next program line: 0 and its length; -1 no length byte;
// -2 longer than the lines left.
int PeekLine(SolvarenBootloaderClient* c, uint8_t* length) {
    // A line is one length byte followed by that many data bytes. The cursor stays on the length
    // byte, so the same line can be sent again until the board confirms it.
    uint32_t at = Buffer_GetReadAddress(&c->firmware);
    if (at >= c->programEnd) return -1;
    *length = c->firmware.data[at];
    // Widened to 64 bits so that the sum cannot wrap. With programEnd 100 and the cursor at 90, a
    // length of 9 ends exactly at 100 and fits, while 10 gives -2.
    if ((uint64_t)at + 1 + *length > c->programEnd) return -2;
    return 0;
}

void StartIfWanted(SolvarenBootloaderClient* c) {
    const SolvarenBootloader_HWInfo* info = c->info;
    // Mode 1 or target 0 asks for an update whatever version the board reports; the list callback
    // later decides whether target 0 really needs one.
    bool wanted = info->mode == 1 || info->fwTarget == 0;
    if (info->fwTarget >= 2 && info->fwTarget != info->fwVersion) {
        LOG_INF("fwVersion: %u, fwTarget: %u, fwRelease: %s", (unsigned)info->fwVersion, (unsigned)info->fwTarget,
                info->fwRelease);
        wanted = true;
    }
    // Only an idle client starts, so heartbeats arriving during an update or its error wait leave
    // it undisturbed.
    if (!wanted || c->state != SBC_STATE_IDLE || !c->baseUrl[0]) return;
    // Each update gets its own allowance of invalid files; Parse counts them.
    c->invalidFiles = 0;
    SolvarenBootloaderClient_SetState(c, SBC_STATE_STARTING);
}

void Programmed(SolvarenBootloaderClient* c, ComMessage* message, uint64_t now) {
    // A reply that echoes another line's progress answers an earlier send.
    float echoed = 0;
    // The floats can be compared exactly because the reply carries back the value that was sent,
    // with no arithmetic in between. A body shorter than 4 bytes has no echo and is accepted as it
    // is.
    if (message->body.unread >= 4 && Buffer_ReadFloat(&message->body, &echoed) == 0 && echoed != c->sentProgress) {
        LOG_DBG("SolvarenBootloaderClient: late \"Programmed\" (%.2f, line at %.2f) ignored", echoed,
                c->sentProgress);
        return;
    }
    uint8_t length = 0;
    if (PeekLine(c, &length) == -1) return Fail(c, SBC_ERROR_PROGRAMMED_NO_LENGTH);
    // Only here does the cursor leave a line: its length byte and data are skipped once the board
    // has confirmed them.
    Buffer_ForwardRead(&c->firmware, 1u + length);
    c->linesDone++;
    // For 4 lines the first confirmation gives 25 and the last 100.
    c->progress = c->lineCount ? (float)c->linesDone / (float)c->lineCount * 100.0f : 100.0f;
    LOG_DBG("Updating firmware %2.2f%%...", c->progress);
    SolvarenBootloaderClient_SetState(c, SBC_STATE_PROGRAM);
    // Set after SetState, which clears the deadline. Every confirmed line thus renews the wait,
    // and a long program is not cut off while it advances.
    c->deadline = now + SBC_TIMEOUT_MS;
}

// The header fields every command carries; method and type.
void CommandHeader(SolvarenBootloaderClient* c, ComMessage* m, const char* method, bool tagged) {
    m->type = ComMessage_Type_UnAck;
    m->dst = c->destination;
    m->highSpeed = 1;
    if (tagged) {
        m->function = c->functionName;
        m->channel = c->channelName;
    }
    ComMessage_SetMethodString(m, method);
}

// Whether a command goes now: at once on entering its state, then every 500 ms.
bool Due(SolvarenBootloaderClient* c, uint64_t now) {
    // SetState leaves nextSend at 0, which makes the first command of a state due at once.
    return now >= c->nextSend;
}

} // namespace

// ---- life ----

int SolvarenBootloaderClient_Initialize(const char* folder, const char* baseUrl, wComSession* session,
                                        const ComValue* destination, SolvarenBootloader_HWInfo* info,
                                        SolvarenBootloaderClient** out) {
    if (!out || !info || !folder) return -1;
    *out = nullptr;
    // The folder is looked for as well as created, because without it no firmware file could be
    // stored.
    if (Folder_Create(folder) < 0 || !Folder_Exists(folder)) return -2;
    void* block = WAllocator_Alloc(sizeof(SolvarenBootloaderClient));
    if (!block) return -1;
    auto* c = new (block) SolvarenBootloaderClient{};
    c->folder = CopyText(folder);
    c->baseUrl = CopyText(baseUrl);
    if (!c->folder || !c->baseUrl || Buffer_Allocate(&c->firmware, 1024, 1) != 0) {
        // The record is fully constructed by now, so Dispose can clean up whichever part of it was
        // set up.
        SolvarenBootloaderClient_Dispose(c);
        return -1;
    }
    if (destination) c->destination = *destination;
    ComValue_SetString(&c->functionName, SBC_FUNCTION, 0);
    ComValue_SetString(&c->channelName, SBC_CHANNEL, 0);
    c->session = session;
    // The board record is shared with the caller and not copied: heartbeats write to it and later
    // states read it, so it has to outlive the client.
    c->info = info;
    *out = c;
    return 0;
}

void SolvarenBootloaderClient_Dispose(SolvarenBootloaderClient* c) {
    if (!c) return;
    LOG_DBG("SolvarenBootloaderClient_Dispose");
    // The request itself goes on, and its callback still needs the ticket, so the ticket is cut
    // loose here and not freed.
    if (c->ticket) c->ticket->client = nullptr; // its callback frees it
    Buffer_Free(&c->firmware);
    WAllocator_Free(c->folder);
    WAllocator_Free(c->baseUrl);
    // The record was built by placement new in allocator memory, so the destructor is called by
    // hand before the memory is returned.
    c->~SolvarenBootloaderClient();
    WAllocator_Free(c);
}

static int HookInitialize(const char* folder, const char* baseUrl, wComSession* session, const ComValue* destination,
                          SolvarenBootloader_HWInfo* info, SolvarenBootloaderClient** out) {
    return SolvarenBootloaderClient_Initialize(folder, baseUrl, session, destination, info, out);
}

void SolvarenBootloaderClient_InstallHooks() {
    // The entries are matched by position, so their order has to follow the members of the hook
    // structure.
    g_Hardware_UpdaterHooks = {HookInitialize,
                               SolvarenBootloaderClient_Work,
                               SolvarenBootloaderClient_NextMessage,
                               SolvarenBootloaderClient_MessageReceived,
                               SolvarenBootloaderClient_GetState,
                               SolvarenBootloaderClient_Dispose};
}

// ---- states ----

int32_t SolvarenBootloaderClient_GetState(const SolvarenBootloaderClient* c) {
    return c ? c->state : SBC_STATE_IDLE;
}

void SolvarenBootloaderClient_SetState(SolvarenBootloaderClient* c, int32_t state) {
    c->state = state;
    // Zero means not armed: Work sets the deadline on its next step, when it knows the time. A
    // caller that wants a different deadline has to set it after this call.
    c->deadline = 0;
    c->nextSend = 0;
    // PROGRAM and PROGRAMMING alternate with every line and would flood the log. They also leave
    // lastState alone, so the next other state is compared with the one before programming.
    if (state == c->lastState || state == SBC_STATE_PROGRAM || state == SBC_STATE_PROGRAMMING) return;
    c->lastState = state;
    LOG_INF("SolvarenBootloaderClient_State_%s", StateName(state));
}

void SolvarenBootloaderClient_Work(SolvarenBootloaderClient* c, uint64_t now) {
    if (!c) return;
    // Arming before the test below means that a state just entered cannot be late on its first
    // step.
    if (c->deadline == 0) c->deadline = now + SBC_TIMEOUT_MS;
    bool late = now >= c->deadline;
    switch (c->state) {
    case SBC_STATE_GET_LATEST:
        GetLatest(c);
        break;
    case SBC_STATE_STARTING:
        // A named target needs no list. Either way Parse comes before the download, so a file kept
        // from an earlier update is used again.
        if (c->info->fwTarget >= 2) {
            c->targetVersion = c->info->fwTarget;
            SolvarenBootloaderClient_SetState(c, SBC_STATE_PARSE);
        } else {
            SolvarenBootloaderClient_SetState(c, SBC_STATE_GET_LATEST);
        }
        break;
    case SBC_STATE_DOWNLOAD:
        DownloadFirmware(c);
        break;
    case SBC_STATE_PARSE:
        SolvarenBootloaderClient_Parse(c);
        break;
    case SBC_STATE_INIT_PROGRAM:
        // The count goes on across errors and returns to Idle, and only a verified program resets
        // it. A board that fails again and again therefore ends in HALT, which no case here leaves
        // and no heartbeat restarts.
        if (c->attempts > SBC_ATTEMPTS_MAX) {
            LOG_ERR("SolvarenBootloaderClient: %u programming attempts failed, updater halted",
                    (unsigned)c->attempts);
            SolvarenBootloaderClient_SetState(c, SBC_STATE_HALT);
            break;
        }
        c->attempts++;
        c->linesDone = 0;
        c->progress = 0;
        // Each attempt begins at the first program line again, since the erased board holds
        // nothing of an earlier one.
        Buffer_SetReadAddress(&c->firmware, c->programStart);
        SolvarenBootloaderClient_SetState(c, SBC_STATE_PROGRAM);
        break;
    case SBC_STATE_GETTING_LATEST:
    case SBC_STATE_DOWNLOADING:
    case SBC_STATE_ERASE:
    case SBC_STATE_ERASING:
    case SBC_STATE_PROGRAM:
    case SBC_STATE_PROGRAMMING:
    case SBC_STATE_VERIFY:
    case SBC_STATE_VERIFYING:
    case SBC_STATE_RESTART:
        // The deadline runs from entering the state, and resending a command does not extend it. A
        // board that never answers ends here even though commands keep going out.
        if (late) Timeout(c);
        break;
    case SBC_STATE_RESTARTING:
    case SBC_STATE_ERRORWAIT:
        // Running out of time is no error here: after a reboot the board may just be slow, and
        // after an error this wait keeps the next heartbeat from retrying at once.
        if (late) SolvarenBootloaderClient_SetState(c, SBC_STATE_IDLE);
        break;
    case SBC_STATE_ERROR:
        LOG_ERR("SolvarenBootloaderClient_State_Error: %i", (int)c->errorCode);
        SolvarenBootloaderClient_SetState(c, SBC_STATE_ERRORWAIT);
        break;
    default: // Idle and SPRCHALT wait
        break;
    }
    // The switch may have changed the state and cleared the deadline; it is armed again here so
    // that the new state's wait begins with this step.
    if (c->deadline == 0) c->deadline = now + SBC_TIMEOUT_MS;
}

// Fills m and returns 1 when a command is due, otherwise 0. The first send moves a state to its
// waiting partner, where the same command is repeated until a reply or the deadline ends it.
int SolvarenBootloaderClient_NextMessage(SolvarenBootloaderClient* c, ComMessage* m, uint64_t now) {
    if (!c || !m) return 0;
    switch (c->state) {
    case SBC_STATE_ERASE:
    case SBC_STATE_ERASING:
        if (!Due(c, now)) return 0;
        if (c->state == SBC_STATE_ERASING) LOG_DBG("Erase retry...");
        CommandHeader(c, m, "Erase", true);
        if (c->state == SBC_STATE_ERASE) SolvarenBootloaderClient_SetState(c, SBC_STATE_ERASING);
        break;
    case SBC_STATE_PROGRAM:
    case SBC_STATE_PROGRAMMING: {
        if (c->state == SBC_STATE_PROGRAMMING && !Due(c, now)) return 0;
        uint32_t at = Buffer_GetReadAddress(&c->firmware);
        // Just the verify record is left behind the cursor, so all lines are confirmed. This is
        // tested in PROGRAM only, because in PROGRAMMING the cursor still stands on an unconfirmed
        // line.
        if (c->state == SBC_STATE_PROGRAM && c->firmware.length - at <= SBC_VERIFY_SIZE) {
            LOG_INF("DONE PROGRAMING");
            SolvarenBootloaderClient_SetState(c, SBC_STATE_VERIFY);
            // Goes one level deep: the state is now VERIFY and due at once, so the step is not
            // lost.
            return SolvarenBootloaderClient_NextMessage(c, m, now);
        }
        uint8_t length = 0;
        int rc = PeekLine(c, &length);
        if (rc != 0) {
            Fail(c, rc == -1 ? SBC_ERROR_SEND_NO_LENGTH : SBC_ERROR_LINE_TOO_LONG);
            return 0;
        }
        if (c->state == SBC_STATE_PROGRAMMING) LOG_DBG("RETRY");
        // The share finished before this line: with 4 lines the sends carry 0, 25, 50 and 75. A
        // resend computes the same value, so a confirmation of either copy matches.
        c->sentProgress = c->lineCount ? (float)c->linesDone / (float)c->lineCount * 100.0f : 0.0f;
        CommandHeader(c, m, "Program", true);
        // The body is the progress followed by the line exactly as stored, with its length byte in
        // front.
        if (Buffer_AddFloat(&m->body, c->sentProgress) != 0 ||
            Buffer_AddBuffer(&m->body, c->firmware.data + at, 1u + length) != 0) {
            // A half-written body is emptied, and since the state has not changed the next call
            // builds the command anew.
            Buffer_Reset(&m->body);
            return 0;
        }
        if (c->state == SBC_STATE_PROGRAM) SolvarenBootloaderClient_SetState(c, SBC_STATE_PROGRAMMING);
        break;
    }
    case SBC_STATE_VERIFY:
    case SBC_STATE_VERIFYING:
        if (!Due(c, now)) return 0;
        CommandHeader(c, m, "Verify", true);
        // Start, length and checksum come unchanged from the end of the firmware file; the
        // checksum is not computed here.
        if (Buffer_AddUInt32(&m->body, c->verifyStart) != 0 || Buffer_AddUInt32(&m->body, c->verifyLength) != 0 ||
            Buffer_AddUInt16(&m->body, c->verifyCrc) != 0) {
            Buffer_Reset(&m->body);
            return 0;
        }
        if (c->state == SBC_STATE_VERIFY) {
            LOG_INF("startAddress: %u, length: %u, crc: %u", (unsigned)c->verifyStart, (unsigned)c->verifyLength,
                    (unsigned)c->verifyCrc);
            SolvarenBootloaderClient_SetState(c, SBC_STATE_VERIFYING);
        }
        break;
    case SBC_STATE_RESTART:
    case SBC_STATE_RESTARTING:
        if (!Due(c, now)) return 0;
        // Unlike the other commands this one carries no function or channel.
        CommandHeader(c, m, "Reboot", false);
        if (c->state == SBC_STATE_RESTART) SolvarenBootloaderClient_SetState(c, SBC_STATE_RESTARTING);
        break;
    default:
        return 0;
    }
    // Has to come after the switch, because SetState inside it sets nextSend back to 0 and the
    // command would go out on every call.
    c->nextSend = now + SBC_RESEND_MS;
    return 1;
}

int SolvarenBootloaderClient_MessageReceived(SolvarenBootloaderClient* c, ComMessage* message, uint64_t now) {
    if (!c || !message || message->method.type != COMVALUE_STRING) return 0;
    if (MethodIs(message, "Heartbeat") || MethodIs(message, "HeartBeat")) {
        SolvarenBootloaderClient_ReadHeartbeat(c, &message->body);
    } else if (MethodIs(message, "Erased")) {
        // Each reply counts only in the state that waits for it. A second "Erased" caused by a
        // resend finds INIT_PROGRAM or later and does not restart the programming.
        if (c->state == SBC_STATE_ERASING) SolvarenBootloaderClient_SetState(c, SBC_STATE_INIT_PROGRAM);
    } else if (MethodIs(message, "Programmed")) {
        if (c->state == SBC_STATE_PROGRAMMING) Programmed(c, message, now);
    } else if (MethodIs(message, "Verified")) {
        if (c->state == SBC_STATE_VERIFYING) {
            LOG_INF("Firmware verified");
            // Ends the count of failed attempts, so a later update starts with the full number.
            c->attempts = 0;
            SolvarenBootloaderClient_SetState(c, SBC_STATE_RESTART);
        }
    }
    return 0;
}

// ---- board information ----

void SolvarenBootloader_HWInfo_Clear(SolvarenBootloader_HWInfo* info) {
    if (info) *info = SolvarenBootloader_HWInfo{};
}

void SolvarenBootloader_HWInfo_Print(const SolvarenBootloader_HWInfo* info) {
    if (!info) return;
    LOG_DBG("-----------SolvarenBootloader_HWInfo_HWInfo-----------");
    LOG_DBG("Mode: %s", info->mode == 2 ? "Firmware" : "Bootloader");
    LOG_DBG("Model ID: %u", (unsigned)info->modelID);
    LOG_DBG("Model name: %s", info->modelName);
    LOG_DBG("HW version: %u", (unsigned)info->hwVersion);
    LOG_DBG("HW beta: %u", (unsigned)info->hwBeta);
    LOG_DBG("FW version: %u", (unsigned)info->fwVersion);
    LOG_DBG("FW target: %u", (unsigned)info->fwTarget);
    LOG_DBG("FW release: %s", info->fwRelease);
    LOG_DBG("---------------------------------------");
}

int SolvarenBootloaderClient_ReadHeartbeat(SolvarenBootloaderClient* c, Buffer* body) {
    // Everything is read into locals first, so a heartbeat that breaks off midway leaves the board
    // record as it was.
    uint8_t version = 0, mode = 0, modelID = 0, hwVersion = 0, beta = 0;
    uint32_t fwVersion = 0, fwTarget = 0;
    char name[HARDWARE_MODEL_NAME_MAX + 1] = {};
    char release[HARDWARE_RELEASE_MAX + 1] = {};
    if (Buffer_ReadUInt8(body, &version) != 0) return -2;
    if (version != SBC_HEARTBEAT_VERSION) {
        LOG_DBG("SolvarenBootloaderClient: heartbeat version %u ignored", (unsigned)version);
        return -1;
    }
    // The order of the reads is the layout of the message: mode, model ID, name, hardware version,
    // beta flag, firmware version. Each read moves the cursor for the next.
    if (Buffer_ReadUInt8(body, &mode) != 0 || Buffer_ReadUInt8(body, &modelID) != 0 ||
        !ReadText(body, name, HARDWARE_MODEL_NAME_MAX) || Buffer_ReadUInt8(body, &hwVersion) != 0 ||
        Buffer_ReadUInt8(body, &beta) != 0 || Buffer_ReadUInt32(body, &fwVersion) != 0) {
        LOG_DBG("SolvarenBootloaderClient: unreadable heartbeat ignored");
        return -2;
    }
    // Unknown modes become 0, which neither asks for an update by itself nor counts as running
    // firmware.
    if (mode > 3) mode = 0;
    // The firmware reports the target and release it holds; the controller's
    // settings stay the ones that count (it mirrors them into the record).
    if (mode == 2 && (Buffer_ReadUInt32(body, &fwTarget) != 0 || !ReadText(body, release, HARDWARE_RELEASE_MAX))) {
        LOG_DBG("SolvarenBootloaderClient: unreadable heartbeat ignored");
        return -2;
    }
    SolvarenBootloader_HWInfo* info = c->info;
    info->mode = mode;
    info->modelID = modelID;
    // Copies the whole field, and since name starts zeroed the rest of an older, longer name is
    // wiped. The local array must not be smaller than the record's field.
    memcpy(info->modelName, name, sizeof info->modelName);
    info->hwVersion = hwVersion;
    info->hwBeta = beta == 1;
    info->fwVersion = fwVersion;
    SolvarenBootloader_HWInfo_Print(info);
    // Rebooted into its firmware: the reboot is done, the board is not made to
    // restart again and again until the wait is over.
    if (c->state == SBC_STATE_RESTARTING && mode == 2) {
        LOG_INF("SolvarenBootloaderClient: the board runs firmware %u", (unsigned)fwVersion);
        SolvarenBootloaderClient_SetState(c, SBC_STATE_IDLE);
    }
    // Comes last so that the decision uses the version just reported. With target 12 a board that
    // comes back with 12 stays idle, while one still reporting 11 starts another update at once.
    StartIfWanted(c);
    return 0;
}

// ---- names and addresses ----

bool SolvarenBootloaderClient_NameIsValid(const char* text, uint32_t max) {
    if (!text) return false;
    // Looks at no more than max + 1 characters, enough to tell a text that is too long.
    size_t n = strnlen(text, (size_t)max + 1);
    if (n == 0 || n > max) return false;
    if (strcmp(text, ".") == 0 || strcmp(text, "..") == 0) return false;
    // Only letters, digits, dot, underscore and hyphen pass, so a name can hold no separator,
    // space or percent sign and needs no escaping in a path or URL.
    for (size_t i = 0; i < n; i++) {
        char ch = text[i];
        bool ok = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '.' ||
                  ch == '_' || ch == '-';
        if (!ok) return false;
    }
    return true;
}

const char* SolvarenBootloaderClient_GetOWFPath(const SolvarenBootloaderClient* c,
                                                const SolvarenBootloader_HWInfo* info) {
    // The buffer is shared by all calls, and the next one overwrites it, so callers copy the path
    // before going on. The target version is part of the name and has to be set first.
    static char path[FILE_PATH_MAX];
    // For folder "fw", model "X1", ID 3, release "main" and version 12 this gives
    // "fw/X1_v3_stable_main_12.ofw". The local name says "stable" where the addresses say
    // "production".
    snprintf(path, sizeof path, "%s/%s_v%u_%s_%s_%u.ofw", c->folder, info->modelName, (unsigned)info->modelID,
             info->hwBeta ? "beta" : "stable", info->fwRelease, (unsigned)c->targetVersion);
    return path;
}

int SolvarenBootloaderClient_ListUrl(const SolvarenBootloaderClient* c, char* out, size_t size) {
    const SolvarenBootloader_HWInfo* info = c->info;
    int n = snprintf(out, size, "%s/%s/v%u/%s/%s/?json=true", c->baseUrl, info->modelName, (unsigned)info->modelID,
                     info->hwBeta ? "beta" : "production", info->fwRelease);
    // snprintf returns the length the full text would need, so a result of size or more means that
    // the address was cut.
    return n > 0 && (size_t)n < size ? 0 : -1;
}

int SolvarenBootloaderClient_FirmwareUrl(const SolvarenBootloaderClient* c, char* out, size_t size) {
    const SolvarenBootloader_HWInfo* info = c->info;
    // For model "X1", ID 3, release "main" and version 12 the part after the base address is
    // "/X1/v3/production/main/12.ofw".
    int n = snprintf(out, size, "%s/%s/v%u/%s/%s/%u.ofw", c->baseUrl, info->modelName, (unsigned)info->modelID,
                     info->hwBeta ? "beta" : "production", info->fwRelease, (unsigned)c->targetVersion);
    return n > 0 && (size_t)n < size ? 0 : -1;
}

// ---- the firmware list ----

// "N.ofw" with N of 1..9 digits: N; else -1.
static int64_t FileNumber(const char* name) {
    size_t n = strlen(name);
    // Between 1 and 9 digits plus the 4 characters of the suffix. "12.ofw" gives 12, while ".ofw"
    // and "12a.ofw" give -1.
    if (n < 5 || n > 13 || strcmp(name + n - 4, ".ofw") != 0) return -1;
    int64_t value = 0;
    for (size_t i = 0; i + 4 < n; i++) {
        if (name[i] < '0' || name[i] > '9') return -1;
        value = value * 10 + (name[i] - '0');
    }
    return value <= UINT32_MAX ? value : -1;
}

// Returns the highest version on offer, 0 when no entry qualifies, -1 for text that is not JSON
// and -2 when it has no "list" array. The callback treats each of these differently.
int64_t SolvarenBootloaderClient_LatestFromList(const char* text) {
    json_t* json = text ? jansson_loads(text, 0, nullptr) : nullptr;
    if (!json) return -1;
    json_t* list = jansson_object_get(json, "list");
    if (!jansson_is_array(list)) {
        jansson_decref(json);
        return -2;
    }
    int64_t latest = 0;
    for (size_t i = 0; i < jansson_array_size(list); i++) {
        json_t* entry = jansson_array_get(list, i);
        // The text belongs to the JSON tree, which is why the tree is released only after the
        // loop.
        const char* name = jansson_string_value(jansson_object_get(entry, "name"));
        if (!name || strlen(name) < 4) continue;
        if (jansson_is_true(jansson_object_get(entry, "dir"))) continue;
        int64_t n = FileNumber(name);
        // The order of the list does not matter: 7, 12 and 9 give 12. A name that is no version
        // yields -1 and never wins.
        if (n > latest) latest = n;
    }
    jansson_decref(json);
    return latest;
}

bool SolvarenBootloaderClient_LatestIsWanted(const SolvarenBootloader_HWInfo* info, uint32_t latest) {
    // Outside mode 1 only a strictly newer version counts, so a board at 12 is left alone when the
    // server offers 12 or 11.
    return info->mode == 1 || (info->fwTarget == 0 && latest > info->fwVersion);
}

void SolvarenBootloaderClient_GetLatest_Callback(void* user, int event, SimpleHTTPClient* http) {
    if (event == SimpleHTTPClient_Event_Progress) return;
    SolvarenBootloaderClient* c = TicketClient(user, event);
    // By now the ticket has been freed whatever the answer is worth. The state is checked as well,
    // so an answer cannot pull the client out of another state.
    if (!c || c->state != SBC_STATE_GETTING_LATEST) return;
    if (event == SimpleHTTPClient_Event_Error) {
        LOG_ERR("Updater_GetLatest_Callback: SimpleHTTPClient_Event_Error");
        SolvarenBootloaderClient_SetState(c, SBC_STATE_ERROR);
        return;
    }
    int64_t latest = SolvarenBootloaderClient_LatestFromList(http ? SimpleHTTPClient_GetResponse(http) : nullptr);
    if (latest == -1) {
        LOG_ERR("SolvarenBootloaderClient_GetLatest_Callback: Failed to parse JSON response.");
        SolvarenBootloaderClient_SetState(c, SBC_STATE_ERROR);
        return;
    }
    if (latest == -2) return Fail(c, SBC_ERROR_NO_LIST);
    if (latest == 0) {
        LOG_WRN("Failed to fetch latest firmware! Didnt find an update greater than zero.");
        SolvarenBootloaderClient_SetState(c, SBC_STATE_IDLE);
        return;
    }
    c->targetVersion = (uint32_t)latest;
    LOG_INF("Latest Firmware: %u", (unsigned)c->targetVersion);
    bool update = SolvarenBootloaderClient_LatestIsWanted(c->info, c->targetVersion);
    if (!update && c->info->mode != 1 && c->info->fwTarget == 0 && c->info->fwVersion > c->targetVersion)
        LOG_INF("SolvarenBootloaderClient: the board runs %u, newer than the latest on the server: kept",
                (unsigned)c->info->fwVersion);
    // Goes to PARSE and not to the download, so a copy already in the folder saves the transfer.
    SolvarenBootloaderClient_SetState(c, update ? SBC_STATE_PARSE : SBC_STATE_IDLE);
}

void SolvarenBootloaderClient_DownloadFirmware_Callback(void* user, int event, SimpleHTTPClient*) {
    if (event == SimpleHTTPClient_Event_Progress) {
        auto* ticket = (SolvarenBootloaderClient_Ticket*)user;
        SolvarenBootloaderClient* c = ticket ? ticket->client : nullptr;
        // Bytes moving count as progress: the wait starts again.
        if (c && ticket->generation == c->generation && c->state == SBC_STATE_DOWNLOADING) c->deadline = 0;
        return;
    }
    SolvarenBootloaderClient* c = TicketClient(user, event);
    if (!c || c->state != SBC_STATE_DOWNLOADING) return;
    if (event == SimpleHTTPClient_Event_Error) {
        LOG_ERR("SolvarenBootloaderClient_DownloadFirmware_Callback: SimpleHTTPClient_Event_Error");
        SolvarenBootloaderClient_SetState(c, SBC_STATE_ERROR);
        return;
    }
    LOG_INF("\r\nFirmware downloaded!");
    // The transfer's success says nothing about the content, so the file goes through the same
    // checks as one found in the folder.
    SolvarenBootloaderClient_SetState(c, SBC_STATE_PARSE);
}

// ---- the file ----

// Why a file is not used: logged; the caller deletes it.
static bool Check(bool ok, const char* why) {
    if (!ok && why) LOG_ERR("%s", why);
    return ok;
}

// Loads the file, checks its digest and header against the board, and notes where the program
// lines and the verify record lie. Returns 0 with ERASE next, -1 when there is no readable file,
// -2 when it was invalid and is fetched again, and -3 when that has happened twice.
int SolvarenBootloaderClient_Parse(SolvarenBootloaderClient* c) {
    char path[FILE_PATH_MAX];
    // Copied out of the shared static buffer, because the path is used again further down to
    // remove the file.
    snprintf(path, sizeof path, "%s", SolvarenBootloaderClient_GetOWFPath(c, c->info));
    Buffer* b = &c->firmware;
    Buffer_Reset(b);
    char full[FILE_PATH_MAX] = {};
    const char* resolved = Folder_GetFullPath(path);
    if (resolved) snprintf(full, sizeof full, "%s", resolved);
    int64_t size = resolved ? File_Size(path) : -1;
    int rc = -1;
    // The size is checked before reading, so an oversized file is never loaded into memory.
    if (resolved && size >= 0 && (uint64_t)size <= SBC_FILE_MAX_BYTES) rc = Buffer_ReadFromFile(b, full);
    if (rc != 0) {
        LOG_WRN("SolvarenBootloaderClient_State_Parse: Buffer_ReadFromFile = %i", rc);
        RemoveFile(path);
        // An absent file is the normal case on a first update, so it does not count as invalid.
        SolvarenBootloaderClient_SetState(c, SBC_STATE_DOWNLOAD);
        return -1;
    }

    bool valid = true, bounded = false;
    uint8_t digest[MD5_DIGEST_SIZE] = {};
    uint32_t hashed = 0;
    // The file starts with the MD5 digest and the size of the part it covers; the hashed bytes
    // follow directly.
    if (Buffer_ReadBuffer(b, digest, sizeof digest) != (int)sizeof digest || Buffer_ReadUInt32(b, &hashed) != 0) {
        valid = Check(false, "Failed to read data from update file!");
    } else if (hashed > b->unread) {
        LOG_ERR("SolvarenBootloaderClient: hashed size %u past the end of the file (%u bytes)", (unsigned)hashed,
                (unsigned)b->unread);
        valid = false;
    } else {
        // Set even if the digest turns out wrong, so the header is still read and logged. valid
        // stays false in that case.
        bounded = true;
        uint8_t computed[MD5_DIGEST_SIZE];
        MD5_Hash(Buffer_GetReadPtr(b), hashed, computed);
        if (memcmp(computed, digest, sizeof digest) != 0) {
            LOG_ERR("SolvarenBootloaderClient: Hash error!");
            valid = false;
        }
        // Only the hashed part counts: bytes after it are never programmed.
        Buffer_ReverseWrite(b, b->unread - hashed);
    }

    if (bounded) {
        uint32_t compileTime = 0, fwVersion = 0, lineCount = 0;
        uint8_t modelID = 0;
        char release[HARDWARE_RELEASE_MAX + 1] = {}, model[HARDWARE_MODEL_NAME_MAX + 1] = {},
             software[SBC_SOFTWARE_NAME_MAX + 1] = {}, build[SBC_BUILD_MAX + 1] = {};
        // The chain follows the order of the fields in the file and stops at the first one that
        // cannot be read, since all later ones would be misplaced.
        bool read = Buffer_ReadUInt32(b, &compileTime) == 0 && ReadText(b, release, HARDWARE_RELEASE_MAX) &&
                    ReadText(b, model, HARDWARE_MODEL_NAME_MAX) && ReadText(b, software, SBC_SOFTWARE_NAME_MAX) &&
                    Buffer_ReadUInt8(b, &modelID) == 0 && Buffer_ReadUInt32(b, &fwVersion) == 0 &&
                    ReadText(b, build, SBC_BUILD_MAX) && Buffer_ReadUInt32(b, &lineCount) == 0;
        if (read)
            LOG_INF("compileTime: %u, release: %s, modelName: %s, swName: %s, modelID: %u, fwVersion: %u, build: %s, "
                    "FirmwareLineCount: %u",
                    (unsigned)compileTime, release, model, software, (unsigned)modelID, (unsigned)fwVersion, build,
                    (unsigned)lineCount);
        if (!read || !release[0] || !model[0] || !software[0] || !build[0] || modelID == 0 || fwVersion == 0 ||
            lineCount == 0) {
            valid = Check(false, "Failed to read data from update file!");
        } else if (b->unread < SBC_VERIFY_SIZE) {
            valid = Check(false, "SolvarenBootloaderClient: no verify record after the header");
        } else if (valid) {
            LOG_INF("Checking firmware info...");
            const SolvarenBootloader_HWInfo* info = c->info;
            // The build text inside the file is "beta" or "production", as in the addresses, and
            // not "stable" as in the local name.
            const char* wanted = info->hwBeta ? "beta" : "production";
            // The checks do not stop at the first mismatch, so the log shows everything that is
            // wrong with the file.
            if (strcmp(release, info->fwRelease) != 0) {
                LOG_ERR("Release mismatch! %s != %s", release, info->fwRelease);
                valid = false;
            }
            if (strcmp(model, info->modelName) != 0) {
                LOG_ERR("Model name mismatch! %s != %s", model, info->modelName);
                valid = false;
            }
            if (modelID != info->modelID) {
                LOG_ERR("Model ID mismatch! %u != %u", (unsigned)modelID, (unsigned)info->modelID);
                valid = false;
            }
            if (strcmp(build, wanted) != 0) {
                LOG_ERR("Build mismatch! %s != %s", build, wanted);
                valid = false;
            }
            // A file of another version would be programmed again after every reboot.
            if (fwVersion != c->targetVersion) {
                LOG_ERR("Firmware version mismatch! %u != %u", (unsigned)fwVersion, (unsigned)c->targetVersion);
                valid = false;
            }
        }
        if (valid) {
            c->lineCount = lineCount;
            // The cursor has just passed the header and stands on the length byte of the first
            // line; INIT_PROGRAM returns to this position for each attempt.
            c->programStart = Buffer_GetReadAddress(b);
            // The lines end where the verify record begins. PeekLine uses this limit so that no
            // line can reach into the record.
            c->programEnd = b->length - SBC_VERIFY_SIZE;
            // A separate view reads the record at the end, so the firmware buffer's own cursor
            // stays on the first line.
            Buffer view;
            Buffer_Set(&view, b->data + c->programEnd, SBC_VERIFY_SIZE);
            Buffer_ForwardWrite(&view, SBC_VERIFY_SIZE);
            Buffer_ReadUInt32(&view, &c->verifyStart);
            Buffer_ReadUInt32(&view, &c->verifyLength);
            Buffer_ReadUInt16(&view, &c->verifyCrc);
        }
    }

    if (!valid) {
        LOG_WRN("Removing file and downloading it again.");
        RemoveFile(path);
        // The first invalid file may be an old copy from the folder and is replaced by a download.
        // If the second is invalid too, the update ends in ERROR instead of loading the same file
        // for ever.
        if (++c->invalidFiles >= 2) {
            Fail(c, SBC_ERROR_INVALID_AGAIN);
            return -3;
        }
        SolvarenBootloaderClient_SetState(c, SBC_STATE_DOWNLOAD);
        return -2;
    }
    LOG_INF("Firmware file is valid.");
    c->linesDone = 0;
    c->progress = 0;
    // The board is erased only now, so a file that is missing or does not match costs it nothing.
    SolvarenBootloaderClient_SetState(c, SBC_STATE_ERASE);
    return 0;
}
