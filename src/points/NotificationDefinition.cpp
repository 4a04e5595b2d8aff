// NotificationDefinition: loading, saving, views, the schedule, the message
// and its delivery of one notification. Records are owned by the
// notification engine's list and stepped from the notification service's
// work on the worker thread; handing a message to the authentication client
// only queues it on its cloud session, so a send never waits for the cloud.
#include "points/NotificationDefinition.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>

#include "Libs/CalendarInterval.h"
#include "Libs/jansson.h"
#include "Libs/strlib.h"
#include "Libs/wString.h"
#include "core/ComValue.h"
#include "core/NLog.h"
#include "core/WAllocator.h"
#include "core/portability.h"
#include "points/NotificationReport.h"
#include "points/ReportDefinition.h"
#include "points/VirtualPoint.h"
#include "wcom/Auth_Client.h"
#include "wcom/CloudClientNetwork.h"
#include "wcom/wComDevice.h"
#include "wcom/wComTransport.h"

// Loads a notification from its JSON, decides when it is due and sends it. Work first sets the
// next send time; from then on it calls Send when the trigger fires or the time is reached. Send
// fills the templates from the report's newest snapshot and passes title and body to SendDeliver,
// which queues one message per recipient. SendDeliver then stores time and status in the record,
// where PublishStatus and the JSON views read them. The record owns its texts, its recipients and
// one JSON reference, while its points are only borrowed.
static const char LOG_TAG[] = "NotificationDefinition";

namespace {

// Stops at the largest value instead of wrapping. With a = UINT64_MAX - 5 and b = 10 the result is
// UINT64_MAX, a time never reached in practice; a wrapped sum would be 4 and look long overdue.
uint64_t SatAdd(uint64_t a, uint64_t b) {
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// The pointer is cleared after the free, so releasing the same field twice does nothing.
void FreeText(char** text) {
    if (*text) WAllocator_Free(*text);
    *text = nullptr;
}

const char* NameOf(const NotificationDefinition* d) {
    return d && d->name ? d->name : NOTIFICATIONDEFINITION_UNNAMED;
}

// Leaves the JSON reference and the points alone; Dispose deals with those itself.
void FreeAll(NotificationDefinition* d) {
    if (d->recipients) WAllocator_Free(d->recipients);
    d->recipients = nullptr;
    d->recipientCount = 0;
    FreeText(&d->title);
    FreeText(&d->message);
    FreeText(&d->reportId);
    FreeText(&d->name);
}

// Brings a half-loaded record back to its defaults and passes the code through, so each failing
// exit of Initialize is one statement. The caller's JSON is not released here.
int Refuse(NotificationDefinition* d, int code) {
    FreeAll(d);
    *d = NotificationDefinition{};
    return code;
}

// The block is sized for every array element but only valid ones are stored, packed to the front:
// three elements with one invalid give room for 3 and a count of 2. A missing or non-array value
// gives no block and still succeeds.
int ReadRecipients(NotificationDefinition* d, const json_t* array) {
    size_t n = jansson_is_array(array) ? jansson_array_size(array) : 0;
    if (n > 0) {
        // Keeps the byte size within the uint32_t cast below and the element count within the
        // int32_t counter.
        if (n > (size_t)INT32_MAX / sizeof(::uuid)) return -6;
        void* block = WAllocator_Calloc((uint32_t)(n * sizeof(::uuid)));
        if (!block) return -6;
        d->recipients = (::uuid*)block;
        // The allocator returns raw memory, so each element is constructed in place before it is
        // assigned.
        for (size_t i = 0; i < n; i++)
            new (&d->recipients[i])::uuid{};
    }
    for (size_t i = 0; i < n; i++) {
        const char* text = jansson_string_value(jansson_array_get(array, i)); // null for a non-string
        // Non-strings and empty texts are dropped silently; only a non-empty text that is no UUID
        // is logged.
        if (!text || !text[0]) continue;
        ::uuid parsed;
        if (!uuid_Validate(text) || uuid_Parse(&parsed, text) != 0) {
            LOG_WRN("NotificationDefinition '%s': skipping invalid recipient '%s'", d->name, text);
            continue;
        }
        // Order is kept and duplicates are not merged: a UUID listed twice gets two messages.
        d->recipients[d->recipientCount++] = parsed;
    }
    // Only a warning: the definition still loads, and a send then ends with NO_RECIPIENTS.
    if (d->recipientCount == 0) LOG_WRN("NotificationDefinition '%s': no valid recipients", d->name);
    return 0;
}

// Copies what fits of n bytes behind *length; false once the destination is
// full (the cut never splits a UTF-8 sequence).
bool CopyCut(char* destination, size_t size, size_t* length, const char* bytes, size_t n) {
    // One byte stays reserved for the terminator, which the caller writes. Needs size >= 1 and
    // *length <= size - 1, or the subtraction would wrap.
    size_t room = size - 1 - *length;
    if (n <= room) {
        memcpy(destination + *length, bytes, n);
        *length += n;
        return true;
    }
    // Only reached when n > room. With room 4 and three ASCII letters followed by a two-byte
    // character, 3 bytes are taken and one stays unused.
    size_t take = NotificationReport_CutLength(bytes, room);
    memcpy(destination + *length, bytes, take);
    *length += take;
    // False even if a byte is left over, so that the caller stops and no later, shorter piece is
    // joined on after the gap.
    return false;
}

// A text of at most size - 1 bytes, cut on a whole UTF-8 sequence.
void CopyText(const char* text, char* out, size_t size) {
    size_t length = 0;
    CopyCut(out, size, &length, text, strlen(text));
    out[length] = 0;
}

// The authentication client's transport has room for one more message. A
// message made into a full queue has the transport drop every queued message,
// so a send to many recipients stops one short of the limit: the recipients
// beyond it fail, those already queued stay queued.
bool AuthQueueHasRoom() {
    // Without a client, device or transport to ask, the answer is yes and the send call itself
    // decides.
    const wComDevice* device = g_AuthClient && g_AuthClient->network ? g_AuthClient->network->device : nullptr;
    const wComTransport* transport = device ? device->transport : nullptr;
    // A limit of 0 or less counts as no limit. With a limit of 10, a queue of 8 still accepts (9 <
    // 10) and a queue of 9 refuses (10 < 10 is false).
    return !transport || transport->queueLimit <= 0 || transport->queue.count + 1 < transport->queueLimit;
}
constexpr int kQueueFull = -4; // as Auth_Client's "cannot be sent"

void PointName(const NotificationDefinition* d, const char* role, char* buffer, int size) {
    DefinitionEngine_PointName(NOTIFICATIONDEFINITION_FOLDER, d ? NotificationDefinition_PointBaseName(d) : nullptr,
                               role, buffer, size);
}

} // namespace

// ---- life ----

int NotificationDefinition_Initialize(NotificationDefinition* d, json_t* json) {
    // The record is overwritten without being freed, so one already loaded has to go through
    // Dispose first or its texts and JSON reference leak.
    if (!d || !json) return -1;
    *d = NotificationDefinition{};

    int head = DefinitionEngine_ReadHead(json, LOG_TAG, &d->id, &d->name, &d->enabled, &d->intervalKind,
                                         &d->intervalMs);
    // ReadHead may already have filled the name when it fails; Refuse frees it and hands the code
    // on unchanged.
    if (head != 0) return Refuse(d, head);
    // Kept as given, without a check; Send tests whether it is a UUID each time it needs the
    // report.
    if (const char* report = js_getString(json, "report"))
        if (!(d->reportId = strdup_(report))) return Refuse(d, -1);
    const json_t* offset = jansson_object_get(json, "scheduleOffsetMs");
    if (jansson_is_integer(offset) && jansson_integer_value(offset) > 0)
        d->scheduleOffsetMs = (uint64_t)jansson_integer_value(offset);
    const char* title = js_getString(json, "title");
    const char* message = js_getString(json, "message");
    // Both templates are copies and never null after a successful load, a missing key giving the
    // default text.
    d->title = strdup_(title ? title : NOTIFICATIONDEFINITION_TITLE);
    d->message = strdup_(message ? message : "");
    if (!d->title || !d->message) return Refuse(d, -6);
    if (ReadRecipients(d, jansson_object_get(json, "recipients")) != 0) return Refuse(d, -6);

    // Taken last, after every step that can fail: on an error the reference still belongs to the
    // caller, on success Dispose releases it.
    d->json = json;
    if (d->intervalKind != CalendarInterval_FIXED)
        LOG_INF("Loaded \"%s\" (id=%s, interval=%s, offset=%" PRIu64 "ms, recipients=%i)", d->name, d->id.text,
                CalendarInterval_TypeName(d->intervalKind), d->scheduleOffsetMs, d->recipientCount);
    else
        LOG_INF("Loaded \"%s\" (id=%s, interval=%" PRIu64 "ms, offset=%" PRIu64 "ms, recipients=%i)", d->name,
                d->id.text, d->intervalMs, d->scheduleOffsetMs, d->recipientCount);
    return 0;
}

int NotificationDefinition_InitializePtr(json_t* json, NotificationDefinition** out) {
    return DefinitionEngine_NewRecord(json, out, NotificationDefinition_Initialize);
}

// Each released field is cleared, so a second call is harmless.
void NotificationDefinition_Dispose(NotificationDefinition* d) {
    if (!d) return;
    FreeAll(d);
    d->triggerPoint = d->lastSentPoint = d->lastStatusPoint = nullptr;
    jansson_decrefp(&d->json);
    d->ready = false;
}

void NotificationDefinition_DisposePtr(NotificationDefinition** slot) {
    DefinitionEngine_DeleteRecord(slot, NotificationDefinition_Dispose);
}

int NotificationDefinition_DefinitionPath(const NotificationDefinition* d, char* buffer, int size) {
    if (buffer && size > 0) buffer[0] = 0;
    if (!d || !buffer || size <= 0) return -1;
    // snprintf returns the full length without the terminator, so n == size already means a cut
    // path. With a 36-character id the path has 55 characters and needs 56 bytes. After a cut the
    // buffer holds partial text, so callers must test the result.
    int n = snprintf(buffer, (size_t)size, "%s/%s.json", NOTIFICATIONDEFINITION_FOLDER, d->id.text);
    return n >= 0 && n < size ? 0 : -1;
}

int NotificationDefinition_Save(NotificationDefinition* d) {
    return NotificationDefinition_SaveAs(d, nullptr);
}

// Writes the held JSON, not the fields of the record: a changed field reaches the file only if the
// JSON is changed too.
int NotificationDefinition_SaveAs(NotificationDefinition* d, const char* given) {
    if (!d || !d->json) return -1;
    char own[REPORTDEFINITION_PATH_SIZE];
    if (!given && NotificationDefinition_DefinitionPath(d, own, sizeof own) != 0) return -2;
    const char* path = given ? given : own;
    if (jansson_dump_file(d->json, path, NOTIFICATIONDEFINITION_DUMP_FLAGS) != 0) {
        LOG_ERR("NotificationDefinition_Save: Failed to write %s", path);
        return -3;
    }
    return 0;
}

// ---- schedule ----

uint64_t NotificationDefinition_ComputeNextTrigger(const NotificationDefinition* d, uint64_t now) {
    if (!d) return 0;
    // s is the start of the period holding `now`. For an hourly period from 10:00 with an offset
    // of 10 minutes, 10:05 gives 10:10, while 10:10 itself gives 11:10, because the result must
    // lie after `now`.
    uint64_t s = CalendarInterval_AlignStart(d->intervalKind, d->intervalMs, now);
    if (now < SatAdd(s, d->scheduleOffsetMs)) return SatAdd(s, d->scheduleOffsetMs);
    return SatAdd(CalendarInterval_NextBoundary(d->intervalKind, d->intervalMs, s), d->scheduleOffsetMs);
}

void NotificationDefinition_Work(NotificationDefinition* d, uint64_t) {
    // Periods are aligned to the wall clock, so nothing is scheduled or triggered until that clock
    // is set.
    if (!d || !d->enabled || !g_SystemTimeMS_IsSet) return;
    const uint64_t now = SystemTimeMS();
    // The first call only sets the time. It sends nothing, so a period whose send time passed
    // before loading is not made up for.
    if (!d->ready) {
        d->nextTrigger = NotificationDefinition_ComputeNextTrigger(d, now);
        d->ready = true;
        return;
    }
    // Read on every later call, due or not, because edges are found by comparing with the
    // remembered level.
    int edge = DefinitionTrigger_Read(&d->trigger, d->triggerPoint, now, NOTIFICATIONDEFINITION_DEBOUNCE_MS);
    if (edge == DefinitionTrigger_DEBOUNCED) {
        LOG_DBG("NotificationDefinition '%s': trigger edge ignored (within debounce window)", NameOf(d));
    } else if (edge == DefinitionTrigger_ACCEPTED) {
        LOG_INF("NotificationDefinition '%s': trigger rising edge \xe2\x80\x94 send now (off-cycle)", NameOf(d));
        // Leaves nextTrigger alone, so an off-cycle send does not move or replace the scheduled
        // one.
        NotificationDefinition_Send(d);
    }
    if (now >= d->nextTrigger) {
        NotificationDefinition_Send(d);
        // One period per call: after a jump of the clock each call sends once
        // until the next time lies ahead.
        uint64_t b = d->nextTrigger < d->scheduleOffsetMs ? d->nextTrigger : d->nextTrigger - d->scheduleOffsetMs;
        // Steps from the planned time, not from `now`, so late calls cause no drift. With
        // nextTrigger 10:10 and a 10-minute offset, b is 10:00, the next boundary 11:00 and the
        // new time 11:10.
        uint64_t next = SatAdd(CalendarInterval_NextBoundary(d->intervalKind, d->intervalMs, b), d->scheduleOffsetMs);
        // If the time cannot advance, for instance after saturation, the schedule is parked at the
        // maximum instead of sending on every call.
        d->nextTrigger = next > d->nextTrigger ? next : UINT64_MAX;
    }
}

// ---- the message ----

void NotificationDefinition_ReplaceToken(const char* source, const char* token, const char* value,
                                         char* destination, size_t size) {
    // Source and destination must be different buffers: the destination is emptied before the
    // source is read. Send therefore uses a separate buffer for each pass.
    if (!destination || size == 0) return;
    destination[0] = 0;
    if (!source || !token) return;
    const size_t tokenLength = strlen(token);
    const size_t valueLength = value ? strlen(value) : 0;
    size_t length = 0;
    const char* run = source;
    bool room = true;
    // An empty token would match at every position without moving forward, so the source is then
    // copied unchanged.
    if (tokenLength > 0)
        for (const char* hit = strstr(source, token); hit && room; hit = strstr(run, token)) {
            // The && skips the value once the text before it was cut, and a false `room` also ends
            // the loop and drops the tail.
            room = CopyCut(destination, size, &length, run, (size_t)(hit - run)) &&
                   CopyCut(destination, size, &length, value ? value : "", valueLength);
            run = hit + tokenLength;
        }
    // Copies what follows the last match, or the whole source when there was none.
    if (room) CopyCut(destination, size, &length, run, strlen(run));
    destination[length] = 0;
}

int NotificationDefinition_Send(NotificationDefinition* d) {
    if (!d) return NotificationDefinition_NO_CLIENT;
    char reportName[NOTIFICATIONDEFINITION_REPORT_NAME_SIZE] = "";
    char generated[NOTIFICATIONDEFINITION_GENERATED_SIZE] = "";
    json_t* snapshot = nullptr;
    // Only a report UUID reaches the snapshot folders (in its canonical form).
    if (d->reportId && uuid_Validate(d->reportId)) {
        char path[REPORTDEFINITION_PATH_SIZE];
        int rc = ReportDefinition_LatestOutputPathForId(d->reportId, path, sizeof path);
        if (rc == 0) snapshot = jansson_load_file(path, 0, nullptr);
        // A missing, unreadable or non-object snapshot does not stop the send: both tokens become
        // empty and no table is added. The pointer is cleared so the later steps see that there is
        // no snapshot.
        if (!jansson_is_object(snapshot)) {
            jansson_decrefp(&snapshot);
            LOG_WRN("NotificationDefinition '%s': no generated output for report '%s' (rc=%d)", NameOf(d),
                    d->reportId, rc);
        } else {
            // The name belongs to the snapshot, which is released before delivery, hence the copy.
            if (const char* name = js_getString(snapshot, "name")) CopyText(name, reportName, sizeof reportName);
            const json_t* when = jansson_object_get(snapshot, "generated");
            if (jansson_is_string(when))
                CopyText(jansson_string_value(when), generated, sizeof generated);
            else if (jansson_is_integer(when))
                snprintf(generated, sizeof generated, "%llu", (unsigned long long)jansson_integer_value(when));
        }
    }

    char first[NOTIFICATIONDEFINITION_TITLE_SIZE], title[NOTIFICATIONDEFINITION_TITLE_SIZE];
    NotificationDefinition_ReplaceToken(d->title, "{report}", reportName, first, sizeof first);
    NotificationDefinition_ReplaceToken(first, "{generated}", generated, title, sizeof title);
    char message1[NOTIFICATIONDEFINITION_MESSAGE_SIZE], message[NOTIFICATIONDEFINITION_MESSAGE_FULL_SIZE];
    NotificationDefinition_ReplaceToken(d->message, "{report}", reportName, message1, sizeof message1);
    NotificationDefinition_ReplaceToken(message1, "{generated}", generated, message, sizeof message);

    wString body;
    int status;
    // Without memory for the body the notification still goes out, with its title and an empty
    // body.
    if (wString_Initialize(&body, NOTIFICATIONDEFINITION_BODY_SIZE) != 0) {
        jansson_decref(snapshot);
        return NotificationDefinition_SendDeliver(d, title, "");
    }
    if (message[0]) wString_sprintf(&body, "<p style=\"font-family:Arial,Helvetica,sans-serif\">%s</p>", message);
    if (snapshot) NotificationReport_RenderHtmlTable(snapshot, &body);
    // The table was the last use of the snapshot, so it is released before delivery.
    jansson_decref(snapshot);
    // body.buffer belongs to `body`, which may be disposed only after the delivery has returned.
    status = NotificationDefinition_SendDeliver(d, title, body.buffer);
    wString_Dispose(&body);
    return status;
}

// Every outcome except a null record, including a missing client or no recipients, ends in the
// same stored time, status and published points.
int NotificationDefinition_SendDeliver(NotificationDefinition* d, const char* title, const char* body) {
    if (!d) return NotificationDefinition_NO_CLIENT;
    const uint64_t now = SystemTimeMS();
    int status = NotificationDefinition_SENT;
    int queued = 0;
    if (!g_AuthClient) {
        status = NotificationDefinition_NO_CLIENT;
        LOG_WRN("NotificationDefinition '%s': no Auth client \xe2\x80\x94 cannot send", NameOf(d));
    } else if (d->recipientCount == 0) {
        status = NotificationDefinition_NO_RECIPIENTS;
        LOG_WRN("NotificationDefinition '%s': no recipients \xe2\x80\x94 nothing to send", NameOf(d));
    } else {
        for (int32_t i = 0; i < d->recipientCount; i++) {
            // Room is tested again for each recipient, since every queued message takes a place.
            int rc = AuthQueueHasRoom() ? Auth_Client_SendNotificationEx(g_AuthClient, uuid_GetData(&d->recipients[i]),
                                                                         title, body, nullptr, 0)
                                        : kQueueFull;
            if (rc != 0) {
                LOG_ERR("NotificationDefinition '%s': send to '%s' failed (%i)", NameOf(d), d->recipients[i].text, rc);
                // One failure marks the whole send and nothing sets it back, but the loop goes on.
                // If the second of three fails, the status is -3 and the log shows 2/3.
                status = NotificationDefinition_FAILED;
            } else {
                queued++;
            }
        }
    }
    // Both fields must be set before PublishStatus, which takes its values from the record.
    d->lastSent = now;
    d->lastStatus = status;
    NotificationDefinition_PublishStatus(d);
    LOG_INF("NotificationDefinition '%s': delivered to %i/%i recipient(s) (status=%i)", NameOf(d), queued,
            d->recipientCount, status);
    return status;
}

// ---- views and points ----

json_t* NotificationDefinition_ToSummaryJSON(NotificationDefinition* d) {
    if (!d) return nullptr;
    json_t* o = jansson_object();
    if (!o) return nullptr;
    jansson_object_set_new(o, "id", jansson_string(d->id.text));
    jansson_object_set_new(o, "name", jansson_string(NameOf(d)));
    jansson_object_set_new(o, "enabled", jansson_boolean(d->enabled));
    // Mirrors the two forms of the definition file: a period name for calendar kinds, milliseconds
    // for a fixed interval.
    if (d->intervalKind != CalendarInterval_FIXED)
        jansson_object_set_new(o, "interval", jansson_string(CalendarInterval_TypeName(d->intervalKind)));
    else
        jansson_object_set_new(o, "interval", jansson_integer((json_int_t)d->intervalMs));
    jansson_object_set_new(o, "recipients", jansson_integer(d->recipientCount));
    jansson_object_set_new(o, "lastSent", jansson_integer((json_int_t)d->lastSent));
    jansson_object_set_new(o, "lastStatus", jansson_integer(d->lastStatus));
    return o;
}

json_t* NotificationDefinition_ToDetailsJSON(NotificationDefinition* d) {
    if (!d) return nullptr;
    json_t* o = jansson_object();
    if (!o) return nullptr;
    // Unlike the _set_new calls, this takes a reference of its own, so the record keeps its one.
    // The definition is shared, not copied: changing it through the result changes the record's
    // JSON.
    jansson_object_set(o, "definition", d->json ? d->json : jansson_null());
    jansson_object_set_new(o, "lastSent", jansson_integer((json_int_t)d->lastSent));
    jansson_object_set_new(o, "lastStatus", jansson_integer(d->lastStatus));
    return o;
}

const char* NotificationDefinition_PointBaseName(const NotificationDefinition* d) {
    if (!d) return "";
    // Falls back to the id text, not to "(unnamed)" as NameOf does. The returned text belongs to
    // the record and lives no longer than it.
    return d->name && *d->name ? d->name : d->id.text;
}

void NotificationDefinition_TriggerPointName(const NotificationDefinition* d, char* buffer, int size) {
    PointName(d, "trigger", buffer, size);
}

void NotificationDefinition_LastSentPointName(const NotificationDefinition* d, char* buffer, int size) {
    PointName(d, "lastSent", buffer, size);
}

void NotificationDefinition_LastStatusPointName(const NotificationDefinition* d, char* buffer, int size) {
    PointName(d, "lastStatus", buffer, size);
}

void NotificationDefinition_PublishStatus(NotificationDefinition* d) {
    if (!d) return;
    ComValue value;
    // Before the first attempt lastSent is 0, and the point is left untouched instead of showing
    // the epoch as a send time.
    if (d->lastSentPoint && d->lastSent != 0) {
        value.type = COMVALUE_UI64;
        value.length = 8;
        memcpy(value.content, &d->lastSent, 8);
        VirtualPoint_SetValue(d->lastSentPoint, &value);
    }
    if (d->lastStatusPoint) {
        // The same value object is used again, so the 8-byte time is cleared before the 4-byte
        // status goes in.
        ComValue_Clear(&value);
        value.type = COMVALUE_I32;
        value.length = 4;
        memcpy(value.content, &d->lastStatus, 4);
        VirtualPoint_SetValue(d->lastStatusPoint, &value);
    }
}
