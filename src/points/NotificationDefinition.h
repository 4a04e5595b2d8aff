// NotificationDefinition: one notification. It sends a title and an HTML
// message to its recipients through the authentication client
// (Auth_Client_SendNotificationEx, once per recipient), once per period at an
// offset into the period, and whenever its trigger point is set. When it
// names a report, that report's newest snapshot fills the tokens "{report}"
// (its name) and "{generated}" (its generation time) of the title and the
// message and is appended to the message as an HTML table (NotificationReport).
//
// Definition file "notifications/<id>.json", written whole with two TABs per
// level (atomically); keys as read (the held JSON is never changed on load):
//   "id"                UUID text, required
//   "name"              text, default "(unnamed)"; names the points
//   "enabled"           true/false or a number (> 0 is true); default true
//   "report"            UUID text of a report; any other text counts as none
//   "interval"          ms (integer > 0) or "daily", "weekly", "monthly",
//                       "yearly" (local calendar periods); default "monthly"
//   "scheduleOffsetMs"  integer ms into each period; anything else is 0
//   "title"             template, default "Notification"
//   "message"           template, default "" (may hold markup: not escaped)
//   "recipients"        UUID texts; other elements are skipped
// Titles are cut to 1023 bytes, messages to 1023 after the "{report}" pass
// and to 2047 after the "{generated}" pass, never inside a UTF-8 sequence.
//
// Send status (last status, also on the last-status point): 0 every
// recipient's message was queued; -1 no authentication client; -2 no
// recipients; -3 at least one hand-over failed (for instance a full transport
// queue). A failed send is not retried before the next time or trigger.
//
// The record belongs to the notification engine's list and is stepped from
// the notification service's work; its points belong to the engine's device.
// Log tag "NotificationDefinition".
#pragma once
#include <cstddef>
#include <cstdint>

#include "Libs/uuid.h"
#include "points/DefinitionEngine.h"

struct VirtualPoint;
typedef struct json_t json_t;

constexpr char NOTIFICATIONDEFINITION_FOLDER[] = "notifications";
constexpr char NOTIFICATIONDEFINITION_UNNAMED[] = "(unnamed)";
constexpr char NOTIFICATIONDEFINITION_TITLE[] = "Notification";
constexpr uint64_t NOTIFICATIONDEFINITION_DEBOUNCE_MS = 1000; // between accepted triggers (wall clock)
constexpr int NOTIFICATIONDEFINITION_TITLE_SIZE = 1024;
constexpr int NOTIFICATIONDEFINITION_MESSAGE_SIZE = 1024;    // after the first replacement
constexpr int NOTIFICATIONDEFINITION_MESSAGE_FULL_SIZE = 2048; // after the second
constexpr int NOTIFICATIONDEFINITION_REPORT_NAME_SIZE = 160;
constexpr int NOTIFICATIONDEFINITION_GENERATED_SIZE = 32;
constexpr int NOTIFICATIONDEFINITION_BODY_SIZE = 1024;       // first capacity of the body
constexpr int NOTIFICATIONDEFINITION_POINT_NAME_SIZE = 192;
constexpr size_t NOTIFICATIONDEFINITION_DUMP_FLAGS = 2;      // two TABs per level

enum NotificationDefinition_Status : int32_t {
    NotificationDefinition_SENT = 0,
    NotificationDefinition_NO_CLIENT = -1,
    NotificationDefinition_NO_RECIPIENTS = -2,
    NotificationDefinition_FAILED = -3,
};

struct NotificationDefinition {
    ::uuid id;                              // from "id"; its text names the file
    char* name = nullptr;                   // owned
    bool enabled = true;
    char* reportId = nullptr;               // owned; "report" as given, or null
    int intervalKind = 3;                   // CalendarInterval type, monthly by default
    uint64_t intervalMs = 0;
    uint64_t scheduleOffsetMs = 0;
    char* title = nullptr;                  // owned templates
    char* message = nullptr;
    ::uuid* recipients = nullptr;           // owned, the valid ones in order
    int32_t recipientCount = 0;
    bool ready = false;                     // the next send time is set
    uint64_t nextTrigger = 0;               // epoch ms of the next scheduled send
    uint64_t lastSent = 0;                  // epoch ms of the last attempt; 0 none since load
    int32_t lastStatus = 0;
    VirtualPoint* triggerPoint = nullptr;   // owned by the notifications device
    VirtualPoint* lastSentPoint = nullptr;
    VirtualPoint* lastStatusPoint = nullptr;
    DefinitionTrigger trigger;              // level memory and last accepted edge
    json_t* json = nullptr;                 // one reference
};

// ---- life ----
// 0; -1 no record or JSON (or no memory); -2 "id" missing; -3 "id" not a
// UUID; -4 interval unreadable; -5 fixed interval 0; -6 no memory for the
// recipients. On 0 the record holds the caller's reference to the JSON.
int NotificationDefinition_Initialize(NotificationDefinition* definition, json_t* json);
int NotificationDefinition_InitializePtr(json_t* json, NotificationDefinition** out);
void NotificationDefinition_Dispose(NotificationDefinition* definition); // points forgotten, not destroyed
void NotificationDefinition_DisposePtr(NotificationDefinition** definition);
// "notifications/<id>.json": 0; -1 a missing record or buffer, a size <= 0.
int NotificationDefinition_DefinitionPath(const NotificationDefinition* definition, char* buffer, int size);
int NotificationDefinition_Save(NotificationDefinition* definition); // 0; -1 no JSON; -2 no path; -3 write failed
// The same into the file `path` (the file the definition was loaded from);
// null: "notifications/<id>.json".
int NotificationDefinition_SaveAs(NotificationDefinition* definition, const char* path);

// ---- schedule and sending ----
void NotificationDefinition_Work(NotificationDefinition* definition, uint64_t now); // monotonic time unused
// The first send time after the wall-clock time `now`.
uint64_t NotificationDefinition_ComputeNextTrigger(const NotificationDefinition* definition, uint64_t now);
int NotificationDefinition_Send(NotificationDefinition* definition); // the send status
int NotificationDefinition_SendDeliver(NotificationDefinition* definition, const char* title, const char* body);
// Copies source to destination replacing every exact occurrence of token by
// value (a missing value as ""); stops at size - 1 bytes, never inside a
// UTF-8 sequence; always terminated. Inserted values are not scanned again.
void NotificationDefinition_ReplaceToken(const char* source, const char* token, const char* value,
                                         char* destination, size_t size);

// ---- views and points ----
json_t* NotificationDefinition_ToSummaryJSON(NotificationDefinition* definition); // new object
json_t* NotificationDefinition_ToDetailsJSON(NotificationDefinition* definition); // new object
const char* NotificationDefinition_PointBaseName(const NotificationDefinition* definition);
void NotificationDefinition_TriggerPointName(const NotificationDefinition* definition, char* buffer, int size);
void NotificationDefinition_LastSentPointName(const NotificationDefinition* definition, char* buffer, int size);
void NotificationDefinition_LastStatusPointName(const NotificationDefinition* definition, char* buffer, int size);
void NotificationDefinition_PublishStatus(NotificationDefinition* definition);
