// SpotpriceService: the price figures as the points of the "Spotprice"
// device. The service record is the registry's; the state, its model
// registration and its references into the virtual manager are ours. The
// registry's task calls Start, Work and Stop.
#include "logics/SpotpriceService.h"

#include <cmath>
#include <new>

#include "Libs/jansson.h"
#include "Libs/uuid.h"
#include "core/ComValue.h"
#include "core/NLog.h"
#include "core/Services.h"
#include "core/WAllocator.h"
#include "logics/Spotprice.h"
#include "points/VirtualDevice.h"
#include "points/VirtualManager.h"
#include "points/VirtualPoint.h"

// Copies the figures of the shared price object into the points of one virtual device. Start
// attaches to the price object, then finds or makes the model, the device and its points; Work
// copies the figures over at intervals. Stop and the manager's callbacks null the cached device
// and point pointers, and the push skips null points, so losing the device ends the writing
// without ending the service. The state's address is both callback context and user key, so it
// must be detached and unregistered before its memory is freed.
static const char LOG_TAG[] = "SpotpriceService";

SpotpriceService* g_SpotpriceService = nullptr;

// Indexed by SpotpriceService_Point, so names and enum must change together. EnsurePoint looks
// points up by these names.
const char* const g_SpotpriceService_PointNames[SPOTPRICESERVICE_POINTS] = {
    "now",         "today_min",   "today_max", "today_avg", "forward_min", "forward_max",
    "forward_avg", "month_min",   "month_max", "month_avg", "area",
};

// Device and point pointers are dropped together: a point pointer kept alone would still be
// written by PushValues.
static void ClearReferences(SpotpriceService* s) {
    s->device = nullptr;
    for (VirtualPoint*& point : s->points)
        point = nullptr;
}

int SpotpriceService_Initialize() {
    if (g_SpotpriceService) return 1;
    void* block = WAllocator_Alloc(sizeof(SpotpriceService));
    if (!block) return -1;
    SpotpriceService* s = new (block) SpotpriceService{};
    g_SpotpriceService = s;
    int rc = Services_Register(SPOTPRICESERVICE_UUID, SPOTPRICESERVICE_NAME, SPOTPRICESERVICE_ICON, 0, &s->service);
    if (rc != 0 || !s->service) {
        LOG_ERR("SpotpriceService: Services_Register failed: %i", rc);
        g_SpotpriceService = nullptr;
        s->~SpotpriceService();
        WAllocator_Free(s);
        return -2;
    }
    s->service->Start = SpotpriceService_Start;
    s->service->Work = SpotpriceService_Work;
    s->service->Stop = SpotpriceService_Stop;
    s->service->context = s;
    return 0;
}

void SpotpriceService_Dispose() {
    SpotpriceService* s = g_SpotpriceService;
    if (!s) return;
    // The registry runs Stop when the service is started, then frees the record.
    if (s->service) Services_Unregister(s->service);
    s->service = nullptr;
    // After a Stop run by the registry this second call changes nothing: the price object ignores
    // a user it no longer knows, and the references are already null.
    SpotpriceService_Stop(s); // detaches when no registry ran it
    // DeviceDetach nulls the model when the manager lets go first, so no stale model is
    // unregistered here.
    if (s->model && g_VirtualManager) VirtualManager_UnregisterModel(s->model);
    s->model = nullptr;
    g_SpotpriceService = nullptr;
    s->~SpotpriceService();
    WAllocator_Free(s);
}

int SpotpriceService_Start(void* ctx) {
    SpotpriceService* s = (SpotpriceService*)ctx;
    if (!s) return -1;
    LOG_DBG("SpotpriceService_Start();");
    int rc = Spotprice_InitializeGlobal(s);
    if (rc < 0 || !g_Spotprice) {
        LOG_ERR("SpotpriceService: Spotprice_InitializeGlobal failed: %i", rc);
        return -2;
    }
    // A device failure is only logged: the service stays attached to the price object and the
    // pushes skip the null points. Work does not call RegisterDevice again.
    if (SpotpriceService_RegisterDevice(s) != 0) LOG_ERR("SpotpriceService: Failed to set up VirtualDevice");
    s->nextPush = 0;
    return 0;
}

int SpotpriceService_Stop(void* ctx) {
    SpotpriceService* s = (SpotpriceService*)ctx;
    if (!s) return -1;
    LOG_DBG("SpotpriceService_Stop();");
    Spotprice_DisposeGlobal(s);
    ClearReferences(s);
    return 0;
}

void SpotpriceService_Work(void* ctx, uint64_t now) {
    SpotpriceService* s = (SpotpriceService*)ctx;
    if (!s || !g_Spotprice || now < s->nextPush) return;
    // With now = 100000 the next push is due at 130000; calls before that return above.
    s->nextPush = now + SPOTPRICESERVICE_PUSH_MS;
    // A null first point makes each push try the set again; points that exist are found by name,
    // not duplicated.
    if (s->device && !s->points[SPOTPRICE_POINT_NOW]) SpotpriceService_BuildPoints(s);
    SpotpriceService_PushValues(s);
}

int SpotpriceService_RegisterDevice(SpotpriceService* s) {
    if (!s || !g_VirtualManager) return -1;
    VirtualDeviceModel* model = VirtualManager_GetModel(SPOTPRICESERVICE_MODEL);
    if (model) {
        // A model left from an earlier start is taken over; its context is set again because the
        // callbacks cast it to this state.
        model->context = s;
    } else {
        model = VirtualManager_RegisterModel(s, VIRTUALMANAGER_MODEL_TYPE_DEVICE, SPOTPRICESERVICE_MODEL,
                                             SPOTPRICESERVICE_DEVICE_NAME);
        if (!model) {
            LOG_ERR("SpotpriceService: VirtualManager_RegisterModel failed");
            return -2;
        }
    }
    s->model = model;
    // Set before VirtualManager_CreateDevice below, so that the callbacks are in place when the
    // device is made.
    model->create = SpotpriceService_DeviceCreate;
    model->get = SpotpriceService_DeviceGet;
    model->destroy = SpotpriceService_DeviceDestroy;
    model->detach = SpotpriceService_DeviceDetach;

    uuid id;
    uuid_GenerateHash(&id, SPOTPRICESERVICE_DEVICE_SEED);
    VirtualDevice* device = nullptr;
    if (VirtualManager_GetDeviceByID(id.text, &device) == 0 && device) {
        s->device = device;
    } else {
        json_t* record = jansson_pack("{s:s, s:s, s:s, s:{}, s:{}}", "id", id.text, "name",
                                      SPOTPRICESERVICE_DEVICE_NAME, "model", SPOTPRICESERVICE_MODEL, "data", "values");
        if (!record) {
            LOG_ERR("SpotpriceService: Failed to build device JSON");
            return -3;
        }
        device = nullptr;
        int rc = VirtualManager_CreateDevice(SPOTPRICESERVICE_MODEL, record, &device);
        jansson_decref(record);
        if (rc < 0 || !device) {
            LOG_ERR("SpotpriceService: VirtualManager_CreateDevice failed (%i)", rc);
            return -4;
        }
        s->device = device;
        LOG_INF("SpotpriceService: VirtualDevice ready (id=%s)", id.text);
    }
    // Runs for a found device too; where DeviceCreate has already built the points, this only
    // looks them up again.
    SpotpriceService_BuildPoints(s);
    return 0;
}

// Creates a point only when the look-up misses, which lets BuildPoints run repeatedly. A failure
// gives null, which is stored as it is and skipped by the push.
static VirtualPoint* EnsurePoint(VirtualDevice* device, const char* name, bool isFloat) {
    VirtualPoint* point = nullptr;
    if (VirtualDevice_GetPoint(device, name, &point) == 0 && point) return point;
    json_t* description =
        jansson_pack("{s:s, s:i, s:i, s:s, s:s}", "name", name, "direction", 1, "type",
                     isFloat ? (int)COMVALUE_FLOAT : (int)COMVALUE_UI8, "value", isFloat ? "FLOAT(0.00)" : "UI8(0)",
                     "unit", isFloat ? SPOTPRICE_UNIT : "");
    if (!description) {
        LOG_ERR("SpotpriceService: jansson_pack failed for point '%s'", name);
        return nullptr;
    }
    point = nullptr;
    int rc = VirtualDevice_CreatePoint(device, description, &point);
    if (rc != 0 || !point) {
        LOG_ERR("SpotpriceService: Failed to create point '%s' (%i)", name, rc);
        return nullptr;
    }
    return point;
}

void SpotpriceService_BuildPoints(SpotpriceService* s) {
    if (!s || !s->device) return;
    for (int i = 0; i < SPOTPRICESERVICE_POINTS; i++)
        s->points[i] = EnsurePoint(s->device, g_SpotpriceService_PointNames[i], i != SPOTPRICE_POINT_AREA);
}

static void PushFloat(VirtualPoint* point, float value) {
    // NaN would slip through both range comparisons, hence the isfinite test. The min of an empty
    // span, 9999999, exceeds the limit of 9000000 and is dropped.
    if (!point || !std::isfinite(value) || value < -SPOTPRICESERVICE_VALUE_LIMIT || value > SPOTPRICESERVICE_VALUE_LIMIT)
        return;
    ComValue v;
    ComValue_SetFloat(&v, 1, value);
    VirtualPoint_SetValue(point, &v);
}

void SpotpriceService_PushValues(SpotpriceService* s) {
    const Spotprice* sp = g_Spotprice;
    if (!s || !sp) return;
    // The order must follow the enum. The bound SPOTPRICE_POINT_AREA is 10, so the array ends
    // before the area, which is no float.
    const float figures[SPOTPRICE_POINT_AREA] = {
        sp->now,         sp->today.min,   sp->today.max, sp->today.avg, sp->forward.min,
        sp->forward.max, sp->forward.avg, sp->month.min, sp->month.max, sp->month.avg,
    };
    for (int i = 0; i < SPOTPRICE_POINT_AREA; i++)
        PushFloat(s->points[i], figures[i]);
    // The range is tested before the cast; otherwise an area of 260 would be pushed as 4.
    if (s->points[SPOTPRICE_POINT_AREA] && sp->area >= 0 && sp->area <= 255) {
        ComValue v;
        ComValue_SetUInt8(&v, (uint8_t)sp->area);
        VirtualPoint_SetValue(s->points[SPOTPRICE_POINT_AREA], &v);
    }
}

int SpotpriceService_DeviceCreate(VirtualDeviceModel*, void* ctx, json_t*, VirtualDevice* device) {
    SpotpriceService* s = (SpotpriceService*)ctx;
    if (!s || !device) return -1;
    s->device = device;
    SpotpriceService_BuildPoints(s);
    return 0;
}

json_t* SpotpriceService_DeviceGet(void*) {
    return jansson_pack("{s:s}", "description", SPOTPRICESERVICE_DESCRIPTION);
}

// With the device null as well, Work neither writes the old points nor tries to rebuild them.
int SpotpriceService_DeviceDestroy(void* ctx, const char*) {
    SpotpriceService* s = (SpotpriceService*)ctx;
    if (s) ClearReferences(s);
    return 0;
}

void SpotpriceService_DeviceDetach(VirtualDeviceModel*, void* ctx) {
    SpotpriceService* s = (SpotpriceService*)ctx;
    if (!s) return;
    ClearReferences(s);
    s->model = nullptr;
}
