// KVDBokning: each tick first derives the outputs from the booking known and
// the wall clock, then polls. The request body is built as JSON by jansson
// (compact), so an odd UUID cannot change the document's shape; the answer is
// read with json-parser. The completion routine only records the answer and
// hands the client back through the running flag; the block disposes of the
// client on its next tick, and at its own dispose (the client is then freed
// at its next step without calling back, so a late answer touches nothing).
#include "logics/Logics_KVDBokning.h"

#include <json-parser/json.h>

#include "Libs/json_extend.h"
#include "Libs/time_text.h"
#include "core/NLog.h"
#include "core/portability.h"
#include "net/wHTTPClient.h"

#include <cstring>
#include <initializer_list>

// Shows the next booking of a schedule fetched over HTTP. Work turns start, end, title and heat
// into outputs, then lets Poll start or clean up a request; PostStatus receives the answer and
// TakeAnswer writes it into those same four fields, so it shows on the next Work pass. The fields
// client and running together tell the stage of a request: a client with running 1 is under way, a
// client with running 0 is finished or was refused and waits for Poll to dispose of it, and
// without a client a new request may start.
static const char LOG_TAG[] = "KVDBokning";

#define FIELD(f) offsetof(Logics_KVDBokning, f)
static const LogicBlock_Port g_Inputs[] = {
    {LOGIC_KIND_DEC, "SetpHigh", FIELD(setpHigh)},       {LOGIC_KIND_DEC, "SetpLow", FIELD(setpLow)},
    {LOGIC_KIND_DEC, "SetpClean", FIELD(setpClean)},     {LOGIC_KIND_DEC, "Setpoint1", FIELD(setpoint[0])},
    {LOGIC_KIND_DEC, "Setpoint2", FIELD(setpoint[1])},   {LOGIC_KIND_DEC, "Setpoint3", FIELD(setpoint[2])},
    {LOGIC_KIND_DEC, "Setpoint4", FIELD(setpoint[3])},   {LOGIC_KIND_DEC, "Setpoint5", FIELD(setpoint[4])},
    {LOGIC_KIND_DEC, "SetpMax", FIELD(setpMax)},
};
static const LogicBlock_Port g_Outputs[] = {
    {LOGIC_KIND_BOOL, "HasBooking", FIELD(hasBooking)},  {LOGIC_KIND_BOOL, "Active", FIELD(active)},
    {LOGIC_KIND_DEC, "TimeToStart", FIELD(timeToStart)}, {LOGIC_KIND_DEC, "TimeToEnd", FIELD(timeToEnd)},
    {LOGIC_KIND_STRING, "NextTitle", FIELD(nextTitle)},  {LOGIC_KIND_DEC, "NextSetpoint", FIELD(nextSetpoint)},
    {LOGIC_KIND_STRING, "InfoText", FIELD(infoText)},
};
#undef FIELD

// Compares first, so an unchanged text is not written again; that case returns 0, like a
// successful write.
static int SetText(wString* s, const char* text) {
    return wString_Compare(s, text) == 0 ? 0 : wString_Set(s, text);
}

// Initializes out and fills it with the constant's text, starting from an empty one. On a nonzero
// result out may already be initialized, so the caller still has to dispose of it.
static int Constant(LogicBlock* block, const char* name, wString* out) {
    const char* text = "";
    LogicBlock_GetConstant_STRING(block, name, &text);
    if (wString_Initialize(out, 16) != 0) return -1;
    return wString_Set(out, text);
}

int Logics_KVDBokning_Initialize(LogicBlock* block, void** instance) {
    Logics_KVDBokning* k = LogicBlock_NewInstance<Logics_KVDBokning>(
        block, Logics_KVDBokning_GetOutputPtr, Logics_KVDBokning_GetInputPtr, Logics_KVDBokning_Work,
        Logics_KVDBokning_Dispose);
    if (!k) return -1;
    LogicBlock_GetConstant_WLDEC(block, "Port", &k->port);
    LogicBlock_GetConstant_WLDEC(block, "UpdateInterval", &k->updateInterval);
    // The chain stops at the first failure, so Dispose may meet strings that are still as
    // NewInstance left them.
    if (wString_Initialize(&k->nextTitle, 16) != 0 || wString_Initialize(&k->infoText, 32) != 0 ||
        wString_Initialize(&k->title, 16) != 0 || Constant(block, "Address", &k->address) != 0 ||
        Constant(block, "URL", &k->url) != 0 || Constant(block, "UUID", &k->uuid) != 0) {
        Logics_KVDBokning_Dispose(k);
        return -1;
    }
    k->nextPoll = SystemMonotonic() + KVDBOKNING_FIRST_S;
    block->divider = 1;
    if (instance) *instance = k;
    return 0;
}

bool Logics_KVDBokning_GetOutputPtr(void* instance, const char* kind, const char* name, void** out) {
    return LogicBlock_Output(g_Outputs, instance, kind, name, out);
}

bool Logics_KVDBokning_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot) {
    return LogicBlock_Input(g_Inputs, instance, kind, name, slot);
}

// The set point for a coming booking (SetpHigh is connected).
static double Setpoint(const Logics_KVDBokning* k) {
    const double high = *k->setpHigh;
    if (k->heat > 0) {
        double degrees = (double)(float)k->heat;
        // SetpMax limits only a heat given in degrees: heat 25 with SetpMax 22 gives 22, while the
        // presets below are not capped.
        if (k->setpMax && degrees > *k->setpMax) return *k->setpMax;
        return degrees;
    }
    const double* named = nullptr;
    switch (k->heat) {
    case -1: named = k->setpLow; break;
    case -3: named = k->setpClean; break;
    // The index counts down from -4: heat -4 gives index 0 (Setpoint1) and heat -8 gives index 4
    // (Setpoint5).
    case -4: case -5: case -6: case -7: case -8: named = k->setpoint[-4 - k->heat]; break;
    default: break; // 0, -2 and below -8: SetpHigh
    }
    // A preset whose input is not connected falls back to SetpHigh.
    return named ? *named : high;
}

// Tells apart no booking or one that is over, a running one and a coming one. With start 1000 and
// end 2000, now 1000 still counts as coming with 0 s to go, 1001 to 2000 as running, and 2001 as
// over.
static void Outputs(Logics_KVDBokning* k, uint32_t now) {
    if (k->start == KVDBOKNING_NONE || k->end == KVDBOKNING_NONE || (k->start < now && k->end < now)) {
        const bool ended = k->start != KVDBOKNING_NONE && k->end != KVDBOKNING_NONE;
        k->hasBooking = 0;
        k->active = 0;
        k->timeToStart = k->timeToEnd = 4294967295.0;
        // Dropping the old title lets TakeAnswer notice a later booking that arrives without one,
        // instead of showing it under the previous booking's name.
        SetText(&k->title, KVDBOKNING_NO_BOOKING);
        // Only a booking that has run out puts NextSetpoint back to SetpHigh and clears the status
        // text. The times stay as they are, so this repeats on each tick until an answer changes
        // them.
        if (ended) {
            if (k->setpHigh) k->nextSetpoint = *k->setpHigh;
            SetText(&k->infoText, "");
        }
        return;
    }
    k->hasBooking = 1;
    LogicBlock_SetText(k->block, &k->nextTitle, k->title.buffer ? k->title.buffer : "");
    if (k->start < now) { // running: start < now <= end
        k->active = 1;
        k->timeToStart = 0;
        k->timeToEnd = (double)(k->end - now);
        wString_Set(&k->infoText, "Avslutas om ");
        time_PrintFromSeconds(&k->infoText, k->end - now);
        return;
    }
    k->active = 0; // coming
    k->timeToStart = (double)(uint32_t)(k->start - now);
    k->timeToEnd = (double)(uint32_t)(k->end - now);
    wString_Set(&k->infoText, "Bokad om: ");
    time_PrintFromSeconds(&k->infoText, k->start - now);
    // The set point is worked out anew on each tick while the booking is ahead; the running branch
    // leaves NextSetpoint at the last value chosen here.
    if (k->setpHigh) k->nextSetpoint = Setpoint(k);
}

// Keeps at most one request going. Its timing uses the monotonic clock, so setting the wall clock
// neither delays nor hastens a poll.
static void Poll(Logics_KVDBokning* k) {
    if (!k->running && k->client) {
        wHTTPClient_Dispose(k->client);
        k->client = nullptr;
    }
    const uint32_t t = SystemMonotonic();
    if (t < k->nextPoll) return;
    // A client still present here is under way, because a finished one was disposed of above.
    if (k->client) {
        k->nextPoll = t + KVDBOKNING_RETRY_S;
        return;
    }
    uint32_t interval = 0;
    LogicBlock_ToInteger(k->updateInterval, &interval);
    // Moved on before the checks below, so a missing UUID or Address is logged once per interval
    // (every 300 s by default) and not on each tick.
    k->nextPoll = t + interval;
    if (!k->uuid.length) {
        LOG_WRN("Warning! No Schedule-UUID set for Logics_KVDBokning!");
        return;
    }
    if (!k->address.length) {
        LOG_WRN("Warning! No Address set for Logics_KVDBokning!");
        return;
    }
    wString body{};
    if (wString_Initialize(&body, 512) != 0) {
        LOG_WRN("Warning! Out of memory. Could not allocate data for POST-string for Logics_KVDBokning_Work!");
        return;
    }
    // Keys and values alternate; the 2 passed below counts pairs, not strings.
    const char* pairs[] = {"method", "getNext", "uuid", k->uuid.buffer};
    if (wString_AppendJSONObject(&body, pairs, 2) != 0) {
        LOG_WRN("Warning! Out of memory. Could not allocate data for POST-string for Logics_KVDBokning_Work!");
        wString_Dispose(&body);
        return;
    }
    uint16_t port = 0;
    LogicBlock_ToInteger(k->port, &port);
    if (wHTTPClient_Initialize(k->address.buffer, port, &k->client) != 0) {
        k->client = nullptr;
        k->nextPoll = t + KVDBOKNING_RETRY_S;
    } else {
        LOG_DBG("Logics_KVDBokning_Post: \"%s\"", body.buffer);
        if (wHTTPClient_POST(k->client, k->url.buffer, body.buffer, Logics_KVDBokning_PostStatus,
                             KVDBOKNING_TIMEOUT_S, k) == 0) {
            k->running = 1;
        } else {
            // The refused client stays in place with running 0, so the next Poll disposes of it;
            // the shorter retry time replaces the interval.
            k->running = 0;
            k->nextPoll = t + KVDBOKNING_RETRY_S;
        }
    }
    wString_Dispose(&body);
}

void Logics_KVDBokning_Work(void* instance, int32_t, double) {
    Logics_KVDBokning* k = (Logics_KVDBokning*)instance;
    Outputs(k, SystemTime());
    Poll(k);
}

// Takes over a parsed answer: success 0 carries a booking and 1 means there is none. With another
// value, or without the field, the known booking stays as it is.
static void TakeAnswer(Logics_KVDBokning* k, json_value* root) {
    int32_t success = 0;
    if (json_extend_getIntValueByName(root, "success", &success) != 0) return;
    if (success == 1) {
        k->start = k->end = KVDBOKNING_NONE;
        SetText(&k->title, KVDBOKNING_NO_BOOKING);
        return;
    }
    if (success != 0) {
        LOG_ERR("Logics_KVDBokning: Failed to fetch data. Server responded with error: %i", (int)success);
        return;
    }
    const char* title = nullptr;
    if (json_extend_getStringValueByName(root, "title", &title) == 0 && title) SetText(&k->title, title);
    uint32_t start = 0, end = 0;
    // Both times are read into locals first, so start and end change together or not at all.
    if (json_extend_getUIntValueByName(root, "start", &start) == 0 &&
        json_extend_getUIntValueByName(root, "end", &end) == 0) {
        k->start = start;
        k->end = end;
        // The no-booking text is not a title of this booking.
        if (!k->title.length || wString_Compare(&k->title, KVDBOKNING_NO_BOOKING) == 0)
            SetText(&k->title, KVDBOKNING_EXTERNAL);
    } else {
        LOG_DBG("Logics_KVDBokning: Server responded with no \"start\"-node or no \"end\"-node!");
    }
    int32_t heat = 0;
    // Without a heat field the value goes back to 0, which Setpoint maps to SetpHigh, so the
    // previous booking's heat does not carry over.
    k->heat = json_extend_getIntValueByName(root, "heat", &heat) == 0 ? heat : 0;
}

int Logics_KVDBokning_PostStatus(wHTTPClient* client, int status, void* instance) {
    Logics_KVDBokning* k = (Logics_KVDBokning*)instance;
    if (!k) return 0;
    if (status == wHTTPClient_STATUS_TIMEOUT) {
        k->running = 0;
        LOG_DBG("Logics_KVDBokning_PostStatus: wHTTPClient_STATUS_TIMEOUT");
        return 0;
    }
    if (status != wHTTPClient_STATUS_RESPONSE) return 0;
    // Cleared before the body is parsed, so an unreadable answer also lets Poll dispose of the
    // client and ask again later.
    k->running = 0;
    const char* body = client && client->body.buffer ? client->body.buffer : "";
    const size_t length = client && client->body.buffer ? client->body.length : 0;
    LOG_DBG("%s", body);
    json_settings settings = {};
    char error[json_error_max] = {};
    json_value* root = json_parse_ex(&settings, body, length, error);
    if (!root) {
        LOG_ERR("JSON error: %s", error);
        return 0;
    }
    TakeAnswer(k, root);
    json_value_free(root);
    return 0;
}

// Initialize also calls this on a half-built instance, where client is null. The client goes first
// because it was given this instance as its callback context, and the instance goes last because
// the strings live in it.
void Logics_KVDBokning_Dispose(void* instance) {
    Logics_KVDBokning* k = (Logics_KVDBokning*)instance;
    if (!k) return;
    if (k->client) wHTTPClient_Dispose(k->client);
    k->client = nullptr;
    for (wString* s : {&k->nextTitle, &k->infoText, &k->address, &k->url, &k->uuid, &k->title})
        wString_Dispose(s);
    LogicBlock_FreeInstance(k);
}
