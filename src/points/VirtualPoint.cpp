// VirtualPoint: one named value of a virtual device, with its received value,
// pulse behaviour, up to 16 connections, free settings and optional
// time-series log. Records belong to their device's point list; the manager's
// task works them through VirtualDevice_Work.
#include "points/VirtualPoint.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "Libs/jansson.h"
#include "Libs/strlib.h"
#include "core/NLog.h"
#include "core/WAllocator.h"
#include "core/portability.h"
#include "points/TimeSeries.h"
#include "points/TimeSeriesMeta.h"
#include "points/TimeSeriesRegistry.h"
#include "points/VirtualDevice.h"
#include "points/VirtualManager.h"

static const char LOG_TAG[] = "VirtualPoint";

static void Raise(uint8_t* reason, uint8_t wanted) {
    if (wanted > *reason) *reason = wanted;
}

static const char* DeviceText(const VirtualPoint* point) {
    return point->device ? point->device->id.text : "";
}

static void LogCompact(const char* storedValue, const json_t* description) {
    if (!NLog_ShouldLog(NLOG_DBG, LOG_TAG)) return;
    char* text = jansson_dumps(description, JSON_COMPACT);
    LOG_DBG("VirtualPoint_Initialize(%s): %s", storedValue ? storedValue : "NULL", text ? text : "null");
    jansson_free_text(text);
}

// The text member parsed into `out`; false when it is missing or does not parse.
static bool ParseMember(const json_t* object, const char* name, ComValue* out) {
    const char* text = js_getString(object, name);
    return text && ComValue_Parse(text, out) > 0;
}

// ---- the log series ----

static void DescribeLog(const VirtualPoint* point) {
    char description[UUID_TEXT_LENGTH + VIRTUALPOINT_NAME_MAX + 32];
    snprintf(description, sizeof description, "VirtualPoint log %s.%s", DeviceText(point), point->name);
    TimeSeriesMeta_Set(point->logUUID.text, point->name, description);
}

// The series is found again after every restart under the UUID of
// "cdb-<device>-<name>"; only one point at a time holds it as writer.
static void OpenLog(VirtualPoint* point, const char* name, uint64_t interval) {
    char key[VIRTUALPOINT_LOG_NAME_MAX + 1];
    snprintf(key, sizeof key, "%s-%s-%s", VIRTUALPOINT_LOG_PREFIX, DeviceText(point), name ? name : "");
    uuid_GenerateHash(&point->logUUID, key);
    TimeSeries* series = nullptr;
    int result = TimeSeriesRegistry_Acquire(point->logUUID.text, TIMESERIES_REGISTRY_WRITER, &series);
    if (result == 1) {
        point->log = series;
        point->logging = 1;
        int created = TimeSeries_Create(series, 0, interval, point->value.type);
        if (created != 0) {
            LOG_ERR("VirtualPoint: TimeSeries_Create failed: %i", created);
            TimeSeriesRegistry_Release(point->logUUID.text, TIMESERIES_REGISTRY_WRITER);
            point->log = nullptr;
            point->logging = 0;
            return;
        }
        if (point->unit && *point->unit) TimeSeries_SetUnit(series, point->unit);
        DescribeLog(point);
    } else if (result == 0) {
        point->log = series;
        point->logging = 1;
        LOG_INF("VirtualPoint: Loaded TimeSeries log for %s (uuid: %s)", point->name, point->logUUID.text);
        DescribeLog(point);
    } else {
        LOG_ERR("VirtualPoint: TimeSeriesRegistry_Acquire failed: %i", result);
    }
}

static void CloseLog(VirtualPoint* point) {
    if (!point->logging) return;
    TimeSeriesRegistry_Release(point->logUUID.text, TIMESERIES_REGISTRY_WRITER);
    point->log = nullptr;
    point->logging = 0;
}

// ---- life ----

int VirtualPoint_Initialize(VirtualPoint* point, VirtualDevice* device, json_t* description,
                            const char* storedValue, json_t* storedSettings) {
    LogCompact(storedValue, description);
    *point = VirtualPoint{};
    point->device = device;
    point->settings = jansson_is_object(storedSettings) ? jansson_deep_copy(storedSettings) : jansson_object();

    ComValue_Clear(&point->value);
    if (!(storedValue && ComValue_Parse(storedValue, &point->value) > 0) &&
        !ParseMember(description, "value", &point->value))
        ComValue_Clear(&point->value);

    json_t* direction = jansson_object_get(description, "direction");
    point->direction = jansson_is_integer(direction) && jansson_integer_value(direction) == 1
                           ? VIRTUALPOINT_DIRECTION_OUTPUT
                           : VIRTUALPOINT_DIRECTION_INPUT;

    const char* name = js_getString(description, "name");
    const char* unit = js_getString(description, "unit");
    point->name = strdup_(name ? name : VIRTUALPOINT_NO_NAME);
    point->unit = strdup_(unit ? unit : "");

    json_t* typeMember = jansson_object_get(description, "type");
    json_int_t type = jansson_is_integer(typeMember) ? jansson_integer_value(typeMember) : 0;
    if (type < 0 || type >= COMVALUE_TYPE_COUNT) type = 0;
    if (point->value.type != type) {
        ComValue_Clear(&point->value);
        point->value.type = (uint8_t)type;
    }
    point->received = point->value;
    point->firstRead = 1;

    if (!ParseMember(description, "default", &point->defaultValue)) ComValue_Clear(&point->defaultValue);
    if (!ParseMember(description, "pulse", &point->pulse)) ComValue_Clear(&point->pulse);

    int result = point->settings && point->name && point->unit ? 0 : -1;
    json_t* interval = jansson_object_get(description, "logInterval");
    if (result == 0 && jansson_is_integer(interval) && jansson_integer_value(interval) > 0)
        OpenLog(point, name, (uint64_t)jansson_integer_value(interval));
    jansson_decref(description);
    return result;
}

int VirtualPoint_InitializePtr(VirtualDevice* device, json_t* description, const char* storedValue,
                               json_t* storedSettings, VirtualPoint** out) {
    if (!g_VirtualManager || !out) {
        jansson_decref(description);
        return -1;
    }
    void* block = WAllocator_Calloc(sizeof(VirtualPoint));
    if (!block) {
        jansson_decref(description);
        return -1;
    }
    VirtualPoint* point = new (block) VirtualPoint{};
    if (VirtualPoint_Initialize(point, device, description, storedValue, storedSettings) != 0) {
        VirtualPoint_DisposePtr(&point);
        return -1;
    }
    *out = point;
    return 0;
}

void VirtualPoint_Dispose(VirtualPoint* point) {
    if (!point) return;
    CloseLog(point);
    jansson_decrefp(&point->settings);
    WAllocator_Free(point->name);
    WAllocator_Free(point->unit);
    point->name = point->unit = nullptr;
    for (char*& slot : point->connections) {
        WAllocator_Free(slot);
        slot = nullptr;
    }
    point->connected = 0;
}

void VirtualPoint_DisposePtr(VirtualPoint** point) {
    if (!point || !*point) return;
    VirtualPoint_Dispose(*point);
    WAllocator_Free(*point);
    *point = nullptr;
}

// ---- values ----

int VirtualPoint_SetValue(VirtualPoint* point, const ComValue* value) {
    if (!g_VirtualManager || !point || !value) return -1;
    if (ComValue_Compare(value, &point->value) == 0) return 1;
    point->value = *value;
    Raise(&point->saveReason, VirtualDevice_NeedSaveReason_ValueChanged);
    point->transmit = 1;
    point->cloudUpdate = 1;
    return 0;
}

int VirtualPoint_ReceivedValue(VirtualPoint* point, const ComValue* value) {
    if (!g_VirtualManager || !point) return -1;
    if (point->direction == VIRTUALPOINT_DIRECTION_INPUT && point->connected) return 2;
    if (point->pulse.type != COMVALUE_NONE) {
        point->received = point->pulse;
        point->pulseEnd = SystemTimeMS() + VIRTUALPOINT_PULSE_MS;
        return 0;
    }
    if (!value) {
        LOG_ERR("VirtualPoint_ReceivedValue: Non-pulse virtual point cannot receive NULL value");
        return -1;
    }
    if (ComValue_Compare(value, &point->received) == 0) return 1;
    if (value->type == point->value.type) {
        point->received = *value;
    } else if (ComValue_IsNumber(value) && ComValue_IsNumber(&point->value)) {
        ComValue_SetSmart(&point->received, value);
    } else {
        LOG_DBG("VirtualPoint_ReceivedValue: Type mismatch receiving value for point %s.%s", DeviceText(point),
                point->name);
        return -1;
    }
    Raise(&point->saveReason, VirtualDevice_NeedSaveReason_ValueReceived);
    return 0;
}

int VirtualPoint_WriteValue(VirtualPoint* point, const ComValue* value) {
    if (!g_VirtualManager || !point) return -1;
    if (NLog_ShouldLog(NLOG_DBG, LOG_TAG))
        LOG_DBG("VirtualPoint_WriteValue: %s.%s = %s", DeviceText(point), point->name,
                value ? ComValue_ToString(value) : "NULL");
    int result = VirtualPoint_ReceivedValue(point, value);
    if (result == 0) Raise(&point->saveReason, VirtualDevice_NeedSaveReason_ValueWritten);
    LOG_DBG("result: %d", result);
    return result;
}

int VirtualPoint_GetValue(VirtualPoint* point, ComValue* out) {
    if (!g_VirtualManager || !point) return 1;
    if (!point->firstRead && ComValue_Compare(&point->received, &point->value) == 0) {
        if (out) *out = point->value;
        return 1;
    }
    point->value = point->received;
    point->transmit = 1;
    point->cloudUpdate = 1;
    point->firstRead = 0;
    if (out) *out = point->value;
    return 0;
}

int VirtualPoint_PeekValue(const VirtualPoint* point, ComValue* out) {
    if (!g_VirtualManager || !point || !out) return -1;
    *out = point->value;
    return 0;
}

// ---- connections ----

static void UpdateConnected(VirtualPoint* point) {
    point->connected = 0;
    for (const char* slot : point->connections)
        if (slot) point->connected = 1;
}

int VirtualPoint_Connect(VirtualPoint* point, const char* address) {
    if (!g_VirtualManager || !point) return -1;
    if (!address || !*address || strnlen(address, VIRTUAL_ADDRESS_MAX + 1) > VIRTUAL_ADDRESS_MAX) {
        LOG_ERR("VirtualPoint_Connect: %s.%s: address missing or longer than %u characters", DeviceText(point),
                point->name, VIRTUAL_ADDRESS_MAX);
        return -2;
    }
    LOG_DBG("VirtualPoint_Connect: %s.%s > %s", DeviceText(point), point->name, address);
    if (VirtualPoint_IsConnected(point, address)) return 1;
    for (char*& slot : point->connections) {
        if (slot) continue;
        slot = strdup_(address);
        if (!slot) return -1;
        point->connected = 1;
        Raise(&point->saveReason, VirtualDevice_NeedSaveReason_ConnectionChanged);
        return 0;
    }
    return -1;
}

int VirtualPoint_Disconnect(VirtualPoint* point, const char* address) {
    if (!g_VirtualManager || !point || !address) return 1;
    for (char*& slot : point->connections) {
        if (!slot || strcmp(slot, address) != 0) continue;
        WAllocator_Free(slot);
        slot = nullptr;
        UpdateConnected(point);
        Raise(&point->saveReason, VirtualDevice_NeedSaveReason_ConnectionChanged);
        return 0;
    }
    return 1;
}

bool VirtualPoint_IsConnected(const VirtualPoint* point, const char* address) {
    if (!g_VirtualManager || !point) return false;
    for (const char* slot : point->connections)
        if (slot && (!address || strcmp(slot, address) == 0)) return true;
    return false;
}

// ---- settings and description ----

int VirtualPoint_SetSettings(VirtualPoint* point, const json_t* settings) {
    if (!g_VirtualManager || !point) return -1;
    if (settings && !jansson_is_object(settings)) return -2;
    json_t* copy = settings ? jansson_deep_copy(settings) : jansson_object();
    if (!copy) return -3;
    jansson_decref(point->settings);
    point->settings = copy;
    Raise(&point->saveReason, VirtualDevice_NeedSaveReason_DataChanged);
    return 0;
}

json_t* VirtualPoint_GetSettings(const VirtualPoint* point) {
    return g_VirtualManager && point ? point->settings : nullptr;
}

json_t* VirtualPoint_GetData(const VirtualPoint* point) {
    if (!g_VirtualManager || !point) return nullptr;
    json_t* connections = jansson_array();
    for (const char* slot : point->connections)
        if (slot) jansson_array_append_new(connections, jansson_string(slot));
    json_t* settings = point->settings ? jansson_deep_copy(point->settings) : jansson_object();
    return jansson_pack("{s:s, s:i, s:i, s:b, s:s, s:s, s:o, s:o, s:o}", "name", point->name, "direction",
                        (json_int_t)point->direction, "type", (json_int_t)point->value.type, "isPulse",
                        point->pulse.type != COMVALUE_NONE, "value", ComValue_ToString(&point->value), "unit",
                        point->unit, "settings", settings, "connections", connections, "logUUID",
                        point->logging ? jansson_string(point->logUUID.text) : jansson_null());
}

// ---- periodic work ----

static void EndPulse(VirtualPoint* point) {
    if (point->pulseEnd == 0 || point->pulse.type == COMVALUE_NONE) return;
    if (SystemTimeMS() < point->pulseEnd) return;
    point->pulseEnd = 0;
    point->received = point->defaultValue;
    point->transmit = 1;
    if (NLog_ShouldLog(NLOG_DBG, LOG_TAG))
        LOG_DBG("VirtualPoint_Work: Pulse ended for %s.%s, reverting to default value %s", DeviceText(point),
                point->name, ComValue_ToString(&point->defaultValue));
}

static void Pull(VirtualPoint* point, uint64_t now) {
    if (point->lastPull == 0) point->lastPull = now;
    if (point->direction != VIRTUALPOINT_DIRECTION_INPUT || now < point->lastPull + VIRTUALPOINT_PULL_MS) return;
    for (const char* slot : point->connections) {
        if (!slot) continue;
        ComValue value;
        int result = VirtualDevice_ReceivePoint(point->device, slot, &value);
        if (result != 0) {
            LOG_ERR("VirtualDevice_ReceivePoint(%s.%s) failed with error code: %d", DeviceText(point), point->name,
                    result);
            continue;
        }
        if (NLog_ShouldLog(NLOG_DBG, LOG_TAG))
            LOG_DBG("VirtualDevice_ReceivePoint(%s.%s) from %s: %s", DeviceText(point), point->name, slot,
                    ComValue_ToString(&value));
        // A direct copy: the refusal of inputs with connections is for values
        // pushed at the point, not for what it reads itself.
        if (ComValue_Compare(&value, &point->received) != 0) {
            point->received = value;
            Raise(&point->saveReason, VirtualDevice_NeedSaveReason_ValueReceived);
        }
    }
    point->lastPull = now;
}

static void Push(VirtualPoint* point, uint64_t now) {
    bool changed = point->transmit && now >= point->lastPush + VIRTUALPOINT_PUSH_CHANGED_MS;
    bool periodic = now >= point->lastPush + VIRTUALPOINT_PUSH_PERIOD_MS && point->pulse.type == COMVALUE_NONE;
    if (!changed && !periodic) return;
    for (const char* slot : point->connections)
        if (slot) VirtualDevice_TransmitPoint(point->device, point, slot, &point->value);
    point->lastPush = now;
    point->transmit = 0;
}

static void Mirror(VirtualPoint* point, uint64_t now) {
    bool live = g_VirtualManager->heartbeat != 0;
    uint64_t period = live ? VIRTUALPOINT_MIRROR_LIVE_MS : VIRTUALPOINT_MIRROR_IDLE_MS;
    uint64_t force = live ? VIRTUALPOINT_MIRROR_LIVE_FORCE_MS : VIRTUALPOINT_MIRROR_IDLE_FORCE_MS;
    if (now < point->lastCloudUpdate + period) return;
    if (!point->cloudUpdate && now < point->lastCloudUpdate + force) return;
    if (VirtualDevice_PointUpdate(point->device, point, 0, &point->value) != 0) return;
    point->cloudUpdate = 0;
    point->lastCloudUpdate = now;
}

static void ScheduleLog(VirtualPoint* point, uint64_t now, uint64_t wall) {
    point->nextLog = TimeSeries_GetNextMonTimeAt(point->log, now, wall, &point->nextLogSlot);
}

// The value goes to the slot whose boundary was due, whatever the wall clock
// reads when the monotonic time gets there (both in whole milliseconds, read
// at different moments, the wall clock slewed): a reading a millisecond
// before the boundary would put it in the slot before and leave its own
// empty. A wall clock an interval or more away from the boundary has been
// set: the value goes to its time, and the schedule follows the new time.
static void Log(VirtualPoint* point, uint64_t now) {
    if (!point->log) return;
    if (point->nextLog == 0) ScheduleLog(point, now, SystemTimeMS());
    if (now < point->nextLog) return;
    const uint64_t wall = SystemTimeMS();
    const uint64_t interval = point->log->interval;
    const uint64_t slot = point->nextLogSlot;
    const bool due = slot != 0 && interval != 0 && wall + interval > slot && wall < slot + interval;
    uint64_t at = due ? slot : wall;
    int result = TimeSeries_SetValue(point->log, &at, &point->value, 1);
    if (result < 0) LOG_ERR("VirtualPoint: TimeSeries_SetValue failed: %i", result);
    if (due) {
        point->nextLogSlot = slot + interval;
        point->nextLog = now + (slot + interval - wall);
    } else {
        ScheduleLog(point, now, wall);
    }
}

void VirtualPoint_Work(VirtualPoint* point, uint64_t now) {
    if (!g_VirtualManager || !point) return;
    EndPulse(point);
    Pull(point, now);
    Push(point, now);
    Mirror(point, now);
    Log(point, now);
}
