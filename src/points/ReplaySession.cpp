// ReplaySession: a viewer's replay session. The record, its loaded-series
// entries and its sub-session are owned here; the series are the registry's,
// held as reader from "load" to disposal. Requests arrive through the
// sub-session's message-received hook (bus task); frames leave from
// ReplaySession_Work, called by the replay service's task.
#include "points/ReplaySession.h"

#include "Libs/Buffer.h"
#include "core/ComMessage.h"
#include "core/NLog.h"
#include "core/OrmuCoreSession.h"
#include "core/WAllocator.h"
#include "points/TimeSeries.h"
#include "points/TimeSeriesRegistry.h"
#include "wcom/wComDevice.h"
#include "wcom/wComSession.h"
#include "wcom/wComTransport.h"

#include <cstring>
#include <new>

static const char LOG_TAG[] = "ReplaySession";

static bool MethodIs(const ComMessage* message, const char* name) {
    return message->method.type == COMVALUE_STRING && strcmp((const char*)message->method.content, name) == 0;
}

static bool SameValue(const ComValue& a, const ComValue& b) {
    return a.type == b.type && ComValue_Compare(&a, &b) == 0;
}

// The canonical text of a UUID text, false when it is not exactly one.
static bool Canonical(const char* text, uuid* out) {
    return text && strnlen(text, UUID_TEXT_LENGTH + 1) == UUID_TEXT_LENGTH && uuid_Parse(out, text) == 0;
}

// ---- creation and disposal ----

int ReplaySession_Initialize(const ComValue* remote, ReplaySession** out) {
    if (!out) return -1;
    if (!remote || remote->type == COMVALUE_NONE) return -4;
    void* block = WAllocator_Alloc(sizeof(ReplaySession));
    if (!block) return -2;
    ReplaySession* session = new (block) ReplaySession{};
    uuid_Generate(&session->sessionId);
    session->remote = *remote;
    LinkedList_Initialize(&session->loaded);

    ComValue channel;
    channel.type = COMVALUE_UUID;
    channel.length = UUID_SIZE;
    memcpy(channel.content, session->sessionId.data, UUID_SIZE);
    int rc = OrmuCore_SpawnSession(&channel, REPLAYSESSION_SESSION_UUID, &session->session, &session->remote);
    if (rc != 0 || !session->session) {
        LOG_ERR("wComSession_Spawn failed: %i", rc);
        session->~ReplaySession();
        WAllocator_Free(session);
        return -3;
    }
    ComMessage_FuncOut_Set(&session->session->upper, session, nullptr, ReplaySession_BinaryReceived, nullptr);
    LOG_DBG("ReplaySession_Initialize: Spawned session with ID %s for remote %s", session->sessionId.text,
            ComValue_ToString(&session->remote));
    session->heartbeatDeadline = 0;
    *out = session;
    return 0;
}

void ReplaySession_Dispose(ReplaySession** session) {
    if (!session || !*session) return;
    ReplaySession* s = *session;
    while (auto* entry = (ReplaySession_Loaded*)LinkedList_RemoveFirst(&s->loaded)) {
        TimeSeriesRegistry_Release(entry->uuidText, TIMESERIES_REGISTRY_READER);
        entry->~ReplaySession_Loaded();
        WAllocator_Free(entry);
    }
    LinkedList_Dispose(&s->loaded);
    s->series = nullptr;
    OrmuCore_UnSpawnSession(s->session);
    s->session = nullptr;
    s->~ReplaySession();
    WAllocator_Free(s);
    *session = nullptr;
}

const char* ReplaySession_GetID(const ReplaySession* session) {
    return session ? session->sessionId.text : nullptr;
}

// ---- loaded series ----

static ReplaySession_Loaded* FindEntry(ReplaySession* session, const char* canonicalText) {
    for (LinkedList_Node* node = session->loaded.head; node; node = node->next) {
        auto* entry = (ReplaySession_Loaded*)node->item;
        if (strcmp(entry->uuidText, canonicalText) == 0) return entry;
    }
    return nullptr;
}

TimeSeries* ReplaySession_FindLoaded(ReplaySession* session, const char* uuidText) {
    uuid id;
    if (!session || !Canonical(uuidText, &id)) return nullptr;
    ReplaySession_Loaded* entry = FindEntry(session, id.text);
    return entry ? entry->series : nullptr;
}

TimeSeries* ReplaySession_Load(ReplaySession* session, const char* uuidText) {
    uuid id;
    if (!session || !Canonical(uuidText, &id)) return nullptr;
    // One reader reference per series and session, however often it is loaded.
    if (ReplaySession_Loaded* entry = FindEntry(session, id.text)) return entry->series;
    if (session->loaded.count >= REPLAYSESSION_MAX_LOADED) {
        LOG_DBG("ReplaySession: %i series loaded already, %s refused", session->loaded.count, id.text);
        return nullptr;
    }
    TimeSeries* series = nullptr;
    int rc = TimeSeriesRegistry_Acquire(id.text, TIMESERIES_REGISTRY_READER, &series);
    if (rc < 0) {
        LOG_ERR("ReplaySession: TimeSeriesRegistry_Acquire failed: %i", rc);
        return nullptr;
    }
    if (rc == 1) {
        LOG_DBG("ReplaySession: TimeSeries %s does not exist", id.text);
        TimeSeriesRegistry_Release(id.text, TIMESERIES_REGISTRY_READER);
        return nullptr;
    }
    void* block = WAllocator_Alloc(sizeof(ReplaySession_Loaded));
    auto* entry = block ? new (block) ReplaySession_Loaded{} : nullptr;
    if (entry) {
        memcpy(entry->uuidText, id.text, sizeof entry->uuidText);
        entry->series = series;
    }
    if (!entry || LinkedList_AddLast(&session->loaded, entry) != 0) {
        if (entry) WAllocator_Free(entry);
        TimeSeriesRegistry_Release(id.text, TIMESERIES_REGISTRY_READER);
        return nullptr;
    }
    return series;
}

// ---- the range and its order ----

int ReplaySession_SetFrame(ReplaySession* session, const char* uuidText, uint64_t startMs, uint64_t endMs) {
    LOG_DBG("ReplaySession_SetFrame: ID %s start %llu end %llu", uuidText ? uuidText : "(null)",
            (unsigned long long)startMs, (unsigned long long)endMs);
    if (endMs < startMs) return -1;
    TimeSeries* series = ReplaySession_FindLoaded(session, uuidText);
    if (!series) return -2;
    const uint64_t interval = series->interval;
    if (interval == 0) return -3;
    const uint64_t start = startMs / interval * interval;
    const uint64_t floorEnd = endMs / interval * interval;
    if (floorEnd > UINT64_MAX - interval) return -4;
    const uint64_t end = floorEnd + interval;
    if (start >= end) return -4;
    const uint64_t total = (end - start) / interval;
    if (total < 2) return -5;
    if (total > UINT32_MAX) return -6;
    // A new range replaces a running one at once.
    session->series = series;
    session->start = start;
    session->end = end;
    session->totalPoints = (uint32_t)total;
    session->nextFrame = 0;
    session->step = session->totalPoints - 1;
    session->multiplier = 0;
    session->active = 1;
    session->done = 0;
    LOG_DBG("ReplaySession_SetFrame: %llu - %llu totalPoints: %u", (unsigned long long)start,
            (unsigned long long)end, session->totalPoints);
    return 0;
}

static bool IsPowerOfTwoPlusOne(uint32_t n) {
    const uint32_t m = n - 1;
    return n >= 2 && (m & (m - 1)) == 0;
}

// The halving rule, for N = 2^j + 1 slots: the slot index of this visit.
static uint64_t VisitHalving(ReplaySession* s) {
    const uint32_t q = (s->totalPoints - 1) / s->step;
    uint64_t i;
    if (q == 1) {
        if (s->multiplier == 0) {
            s->multiplier = 1;
            i = 0;
        } else {
            i = (uint64_t)s->step * s->multiplier;
            s->multiplier = 1;
            s->step /= 2;
        }
    } else if (q == 2) {
        i = (uint64_t)s->step * s->multiplier;
        s->multiplier = 0;
        s->step /= 2;
    } else {
        if (q == 4 && s->multiplier == 0)
            s->multiplier = 1;
        else
            s->multiplier += 2;
        if (q < s->multiplier) {
            if (s->step == 1) {
                s->done = 1;
            } else {
                s->multiplier = 1;
                s->step /= 2;
            }
        }
        i = (uint64_t)s->step * s->multiplier;
    }
    if (s->step == 0) s->done = 1;
    return i;
}

// The grid rule, for every other N: both ends, then the odd multiples of each
// power of two below N - 1 from the largest down, then index N.
static uint64_t VisitGrid(ReplaySession* s) {
    const uint64_t last = s->totalPoints - 1;
    if (s->step == last) {
        if (s->multiplier == 0) {
            s->multiplier = 1;
            return 0;
        }
        uint64_t top = 1;
        while (top * 2 < last)
            top *= 2;
        s->step = (uint32_t)top;
        s->multiplier = 1;
        return last;
    }
    if (s->step == 0) {
        s->done = 1;
        return s->totalPoints;
    }
    const uint64_t i = (uint64_t)s->step * s->multiplier;
    s->multiplier += 2;
    if ((uint64_t)s->step * s->multiplier >= last) {
        s->step /= 2;
        s->multiplier = 1;
    }
    return i;
}

int ReplaySession_FillFrame(ReplaySession* session, Buffer* body) {
    if (!session || !body || !session->series || session->done || session->totalPoints < 2) return 0;
    const uint64_t index =
        IsPowerOfTwoPlusOne(session->totalPoints) ? VisitHalving(session) : VisitGrid(session);
    TimeSeries* series = session->series;
    const uint64_t offset = index * series->interval;
    if (offset / series->interval != index || session->start > UINT64_MAX - offset) return 0;
    uint64_t time = session->start + offset;
    ComValue value;
    ComValue_Clear(&value);
    value.type = series->type;
    if (TimeSeries_GetValue(series, &time, &value, 0) != 0) return 0;
    if (Buffer_AddUInt64(body, time) != 0 || Buffer_AddComValue(body, &value) != 0) return 0;
    return 1;
}

// ---- frames ----

static int Send(ReplaySession* session, ComMessage* message) {
    if (wComSession_SendMessage(session->session, message, REPLAYSESSION_SEND_MS, 1, nullptr, nullptr) != 0) {
        wComSession_DestroyMessage(session->session, message);
        return -2;
    }
    return 0;
}

int ReplaySession_SendNextFrame(ReplaySession* session) {
    if (!session || !session->session) return -1;
    ComMessage* frame = nullptr;
    if (wComSession_CreateMessage(session->session, &session->remote, ComMessage_Type_UnAck, "Frame", -1,
                                  &frame) != 0 ||
        !frame)
        return -1;
    wComSession* sub = session->session;
    wComTransport* transport = sub->device ? sub->device->transport : nullptr;
    const int max = transport ? wComTransport_GetMaxSize(transport, frame) : (int)ComMessage_MAX_SIZE;
    const int64_t limit = (int64_t)max - REPLAYSESSION_LIMIT_MARGIN;
    Buffer* body = &frame->body;
    if (limit > 0) Buffer_ExpandTo(body, (uint32_t)limit);
    if (Buffer_AddUInt8(body, REPLAYSESSION_VERSION) != 0 || Buffer_AddUInt8(body, 0) != 0) {
        wComSession_DestroyMessage(sub, frame);
        return -1;
    }
    uint32_t visits = 0, points = 0;
    while (visits < REPLAYSESSION_MAX_VISITS && !session->done &&
           (int64_t)Buffer_GetWriteAddress(body) + REPLAYSESSION_VISIT_ROOM <= limit) {
        points += (uint32_t)ReplaySession_FillFrame(session, body);
        visits++;
    }
    if (visits == 0) {
        wComSession_DestroyMessage(sub, frame);
        return 0;
    }
    Buffer_WriteUInt8(body, 1, (uint8_t)points);
    return Send(session, frame);
}

int ReplaySession_SendEndFrame(ReplaySession* session) {
    if (!session || !session->session) return -1;
    ComMessage* message = nullptr;
    if (wComSession_CreateMessage(session->session, &session->remote, ComMessage_Type_UnAck, "EndFrame", -1,
                                  &message) != 0 ||
        !message)
        return -1;
    if (Buffer_AddUInt8(&message->body, REPLAYSESSION_VERSION) != 0) {
        wComSession_DestroyMessage(session->session, message);
        return -1;
    }
    return Send(session, message);
}

int ReplaySession_Work(ReplaySession* session, uint64_t now) {
    if (!session) return 0;
    if (session->heartbeatDeadline == 0)
        session->heartbeatDeadline = now + REPLAYSESSION_HEARTBEAT_MS;
    else if (now >= session->heartbeatDeadline)
        return 1;
    if (session->active && now > session->nextFrame) {
        if (session->done) {
            ReplaySession_SendEndFrame(session);
            session->active = 0;
        } else {
            session->nextFrame = now + REPLAYSESSION_FRAME_MS;
            int rc = ReplaySession_SendNextFrame(session);
            if (rc != 0) LOG_DBG("ReplaySession_SendNextFrame: %i", rc);
        }
    }
    return 0;
}

// ---- requests ----

// A reply to the request with these bytes; a failed send is logged under `what`.
static void Reply(ReplaySession* session, const ComMessage* request, const uint8_t* bytes, uint32_t length,
                  const char* what) {
    ComMessage* response = nullptr;
    int rc = wComSession_CreateResponseMessage(session->session, (int32_t)length, request, &response);
    if (rc != 0 || !response) {
        LOG_ERR("ReplaySession %s send failed: %i", what, rc);
        return;
    }
    response->content = ComMessage_Content_RAW;
    rc = Buffer_AddBuffer(&response->body, bytes, length) == 0
             ? wComSession_SendMessage(session->session, response, REPLAYSESSION_SEND_MS, 1, nullptr, nullptr)
             : -1;
    if (rc != 0) {
        LOG_ERR("ReplaySession %s send failed: %i", what, rc);
        wComSession_DestroyMessage(session->session, response);
    }
}

static void AnswerHeartbeat(ReplaySession* session, ComMessage* message, uint64_t now) {
    session->heartbeatDeadline = now + REPLAYSESSION_HEARTBEAT_MS;
    if (message->type != ComMessage_Type_Request) return;
    const uint8_t version = REPLAYSESSION_VERSION;
    Reply(session, message, &version, 1, "Heartbeat");
}

static int AnswerLoad(ReplaySession* session, ComMessage* message) {
    Buffer* body = &message->body;
    uint8_t version = 0;
    if (Buffer_ReadUInt8(body, &version) != 0 || version != REPLAYSESSION_VERSION) return 0;
    uuid id;
    if (Buffer_ReadUUID(body, &id) != 0) {
        LOG_ERR("ReplaySession_BinaryReceived: Failed to read load ID");
        return -1;
    }
    LOG_DBG("ReplaySession_BinaryReceived: Load request for ID %s", id.text);
    TimeSeries* series = ReplaySession_Load(session, id.text);
    if (!series) {
        const uint8_t failed[] = {REPLAYSESSION_VERSION, (uint8_t)REPLAYSESSION_LOAD_FAILED};
        Reply(session, message, failed, sizeof failed, "load response");
        return 1;
    }
    const uint64_t end = TimeSeries_GetEndTime(series);
    LOG_INF("ReplaySession_BinaryReceived: Loaded TimeSeries %s, sending header info", id.text);
    LOG_DBG("StartTime: %llu", (unsigned long long)series->start);
    LOG_DBG("EndTime: %llu", (unsigned long long)end);
    const uint32_t unitLength = (uint32_t)strnlen(series->unit, TIMESERIES_UNIT_SIZE);
    uint8_t header[28 + TIMESERIES_UNIT_SIZE] = {};
    Buffer out;
    Buffer_Set(&out, header, sizeof header);
    Buffer_AddUInt8(&out, REPLAYSESSION_VERSION);
    Buffer_AddInt8(&out, REPLAYSESSION_LOAD_OK);
    Buffer_AddUInt64(&out, series->start);
    Buffer_AddUInt64(&out, end);
    Buffer_AddUInt64(&out, series->interval);
    Buffer_AddUInt8(&out, series->type);
    Buffer_AddBuffer(&out, series->unit, unitLength);
    Buffer_AddUInt8(&out, 0);
    Reply(session, message, header, Buffer_GetWriteAddress(&out), "load response");
    return 1;
}

static int8_t ReadSetFrame(ReplaySession* session, Buffer* body) {
    uint8_t version = 0;
    if (Buffer_ReadUInt8(body, &version) != 0) return REPLAYSESSION_FRAME_SHORT;
    if (version != REPLAYSESSION_VERSION) return REPLAYSESSION_FRAME_VERSION;
    uuid id;
    uint64_t start = 0, end = 0;
    if (body->unread < (uint32_t)UUID_SIZE + 16 || Buffer_ReadUUID(body, &id) != 0 ||
        Buffer_ReadUInt64(body, &start) != 0 || Buffer_ReadUInt64(body, &end) != 0)
        return REPLAYSESSION_FRAME_SHORT;
    int rc = ReplaySession_SetFrame(session, id.text, start, end);
    if (rc != 0) {
        LOG_DBG("ReplaySession_SetFrame: %i", rc);
        return REPLAYSESSION_FRAME_REFUSED;
    }
    return REPLAYSESSION_FRAME_OK;
}

int ReplaySession_BinaryReceived(void* context, ComMessage* message, uint64_t now) {
    auto* session = (ReplaySession*)context;
    if (!session || !message) return 0;
    ComMessage_Print("ReplaySession_BinaryReceived", message);
    if (message->method.type != COMVALUE_STRING) return 0;
    if (!SameValue(message->src, session->remote)) {
        LOG_DBG("ReplaySession_BinaryReceived: %s is not the viewer of %s, dropped",
                ComValue_ToString(&message->src), session->sessionId.text);
        return 0;
    }
    if (MethodIs(message, "Heartbeat")) {
        AnswerHeartbeat(session, message, now);
        return 1;
    }
    if (MethodIs(message, "load")) return AnswerLoad(session, message);
    if (MethodIs(message, "SetFrame")) {
        const uint8_t reply[] = {REPLAYSESSION_VERSION, (uint8_t)ReadSetFrame(session, &message->body)};
        Reply(session, message, reply, sizeof reply, "SetFrame");
        return 1;
    }
    ComMessage_Print("ReplaySession_BinaryReceived", message);
    return 0;
}
