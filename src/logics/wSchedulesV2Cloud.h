// wSchedulesV2Cloud: the schedule manager's cloud methods on its sub-session
// "STRING(wSchedulesV2)": "discover", "list", "read", "create", "write",
// "delete" and "item.events" (exact, lower-case names; any other method gets
// no reply). A failure's "data" is its message text.
//
// Trust: a message that was not decrypted is answered {"code": -1}; "create",
// "write" and "delete" act only for an authenticated sender and answer others
// -1 as well; the reading methods answer every decrypted call. Schedule and
// item uuids are compared in canonical form, so any spelling names one
// schedule.
#pragma once
#include "core/ComMessage.h"

typedef struct json_t json_t;

constexpr const char wSchedulesV2_DISCOVER_NAME[] = "wSchedulesV2";
constexpr int wSchedulesV2_DISCOVER_VERSION = 2;
constexpr const char wSchedulesV2_CREATE_DEFAULT_NAME[] = "Unnamed";
constexpr int wSchedulesV2_EVENTS_DEFAULT_MAX = 200;

// A call naming a schedule that is still loading, or a "write" (its items
// are made over several passes and it is answered once its file is on disk),
// waits in the manager's list and is answered from a later task step; while
// any call waits, new calls queue behind it, so answers keep their order.
struct wSchedulesV2;
struct wScheduleV2;
// Advances the oldest waiting calls (one task step's share) and sends their answers.
void wSchedulesV2Cloud_Work(wSchedulesV2* manager);
// The schedule is being freed: calls waiting on it answer "Schedule not found".
void wSchedulesV2Cloud_Forget(wSchedulesV2* manager, wScheduleV2* schedule);
// Frees every waiting call without an answer (the manager goes).
void wSchedulesV2Cloud_DropCalls(wSchedulesV2* manager);

// The sub-session's JSON hook (context: the manager): the call's result.
int wSchedulesV2_JSON_Received(void* manager, ComMessage* message, json_t* params, json_t** reply, void* data);
