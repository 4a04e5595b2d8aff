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

// The sub-session's JSON hook (context: the manager): the call's result.
int wSchedulesV2_JSON_Received(void* manager, ComMessage* message, json_t* params, json_t** reply, void* data);
