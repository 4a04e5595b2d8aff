// NotificationEngine: the kind table of the notification engine (names,
// texts, the three points of a notification and the steps over
// NotificationDefinition) and the named entries, each handing the table to
// DefinitionEngine. The engine record belongs to the notification service
// holder; see DefinitionEngine for the shape.
#include "points/NotificationEngine.h"

#include <iterator>

#include "Libs/jansson.h"
#include "core/ComValue.h"
#include "points/NotificationDefinition.h"
#include "points/NotificationService.h"
#include "points/VirtualPoint.h"

static const char LOG_TAG[] = "NotificationEngine";
static const char kServiceTag[] = "NotificationService";

namespace {

NotificationDefinition* N(void* definition) {
    return (NotificationDefinition*)definition;
}
const NotificationDefinition* N(const void* definition) {
    return (const NotificationDefinition*)definition;
}

int Load(json_t* json, void** out) {
    NotificationDefinition* definition = nullptr;
    int rc = NotificationDefinition_InitializePtr(json, &definition);
    *out = definition;
    return rc;
}
void Dispose(void** definition) {
    NotificationDefinition_DisposePtr((NotificationDefinition**)definition);
}
int Save(void* definition, const char* path) {
    return NotificationDefinition_SaveAs(N(definition), path);
}
const char* Id(const void* definition) {
    return N(definition)->id.text;
}
const char* Name(const void* definition) {
    return N(definition)->name ? N(definition)->name : NOTIFICATIONDEFINITION_UNNAMED;
}
json_t* Json(void* definition) {
    return N(definition)->json;
}
const char* Unit(const void*) {
    return "";
}
VirtualPoint** Point(void* definition, int role) {
    NotificationDefinition* d = N(definition);
    return role == 0 ? &d->triggerPoint : role == 1 ? &d->lastSentPoint : &d->lastStatusPoint;
}
void Work(void* definition, uint64_t now) {
    NotificationDefinition_Work(N(definition), now);
}
void Publish(void* definition) {
    NotificationDefinition_PublishStatus(N(definition));
}
json_t* Summary(void* definition) {
    return NotificationDefinition_ToSummaryJSON(N(definition));
}
json_t* Details(void* definition, json_t*) {
    return NotificationDefinition_ToDetailsJSON(N(definition));
}
void TriggerName(const void* definition, char* buffer, int size) {
    NotificationDefinition_TriggerPointName(N(definition), buffer, size);
}
void LastSentName(const void* definition, char* buffer, int size) {
    NotificationDefinition_LastSentPointName(N(definition), buffer, size);
}
void LastStatusName(const void* definition, char* buffer, int size) {
    NotificationDefinition_LastStatusPointName(N(definition), buffer, size);
}

constexpr DefinitionEngine_PointRole kRoles[] = {
    {.name = TriggerName, .type = COMVALUE_BOOL, .direction = VIRTUALPOINT_DIRECTION_INPUT, .initial = "BOOL(0)",
     .definitionUnit = false},
    {.name = LastSentName, .type = COMVALUE_UI64, .direction = VIRTUALPOINT_DIRECTION_OUTPUT,
     .initial = "UI64(0)", .definitionUnit = false},
    {.name = LastStatusName, .type = COMVALUE_I32, .direction = VIRTUALPOINT_DIRECTION_OUTPUT,
     .initial = "I32(0)", .definitionUnit = false},
};

} // namespace

const DefinitionEngine_Kind g_NotificationEngine_Kind = {
    .serviceUuid = NOTIFICATIONSERVICE_UUID,
    .serviceName = NOTIFICATIONSERVICE_NAME,
    .serviceTag = kServiceTag,
    .engineTag = LOG_TAG,
    .key = NOTIFICATIONENGINE_KEY,
    .extraFolder = nullptr,
    .modelName = "Notifications",
    .deviceHashText = NOTIFICATIONENGINE_DEVICE_HASH,
    .deviceDescription = "Auto-generated Notifications device",
    .deviceGet = NotificationEngine_DeviceGet,
    .loadedWhat = "notification(s)",
    .noun = "notification",
    .notFound = "Notification not found",
    .logInitFailure = false,
    .roles = kRoles,
    .roleCount = (int)std::size(kRoles),
    .steps =
        {
            .load = Load,
            .dispose = Dispose,
            .save = Save,
            .id = Id,
            .name = Name,
            .json = Json,
            .unit = Unit,
            .point = Point,
            .work = Work,
            .sync = nullptr,
            .publish = Publish,
            .summary = Summary,
            .details = Details,
            .created = nullptr,
            .deleteOutput = nullptr, // the file and the points are all there is
            .refusal = nullptr,
        },
};

int NotificationEngine_Initialize(NotificationService* holder) {
    return DefinitionEngine_Initialize(holder);
}
void NotificationEngine_Dispose(NotificationEngine* engine) {
    DefinitionEngine_Dispose(engine);
}
int NotificationEngine_LoadAll(NotificationEngine* engine) {
    return DefinitionEngine_LoadAll(engine);
}
void NotificationEngine_Work(NotificationEngine* engine, uint64_t now) {
    DefinitionEngine_Work(engine, now);
}
int NotificationEngine_HandleMessage(NotificationEngine* engine, ComMessage* message, json_t* params, json_t** reply) {
    return DefinitionEngine_HandleMessage(engine, message, params, reply);
}
json_t* NotificationEngine_HandleList(NotificationEngine* engine, json_t* params) {
    return DefinitionEngine_HandleList(engine, params);
}
json_t* NotificationEngine_HandleGet(NotificationEngine* engine, json_t* params) {
    return DefinitionEngine_HandleGet(engine, params);
}
json_t* NotificationEngine_HandleCreate(NotificationEngine* engine, json_t* params) {
    return DefinitionEngine_HandleCreate(engine, params);
}
json_t* NotificationEngine_HandleUpdate(NotificationEngine* engine, json_t* params) {
    return DefinitionEngine_HandleUpdate(engine, params);
}
json_t* NotificationEngine_HandleDelete(NotificationEngine* engine, json_t* params) {
    return DefinitionEngine_HandleDelete(engine, params);
}
NotificationDefinition* NotificationEngine_FindByID(NotificationEngine* engine, const char* id) {
    return N(DefinitionEngine_FindByID(engine, id));
}
int NotificationEngine_RemoveDefinition(NotificationEngine* engine, NotificationDefinition* definition) {
    return DefinitionEngine_RemoveDefinition(engine, definition);
}
int NotificationEngine_RegisterDevice(NotificationEngine* engine) {
    return DefinitionEngine_RegisterDevice(engine);
}
int NotificationEngine_DeviceCreate(VirtualDeviceModel* model, void* context, json_t* data, VirtualDevice* device) {
    return DefinitionEngine_DeviceCreate(model, context, data, device);
}
json_t* NotificationEngine_DeviceGet(void*) {
    return DefinitionEngine_DeviceGet(&g_NotificationEngine_Kind);
}
int NotificationEngine_DeviceDestroy(void* context, const char* deviceId) {
    return DefinitionEngine_DeviceDestroy(context, deviceId);
}
int NotificationEngine_EnsurePoint(NotificationEngine* engine, NotificationDefinition* definition) {
    return DefinitionEngine_EnsurePoint(engine, definition);
}
int NotificationEngine_EnsureNamedPoint(NotificationEngine* engine, NotificationDefinition* definition, const char* name, uint8_t type,
                                  uint32_t direction, const char* initial, VirtualPoint** out) {
    return DefinitionEngine_EnsureNamedPoint(engine, definition, name, type, direction, initial, "", out);
}
void NotificationEngine_RemovePoint(NotificationEngine* engine, NotificationDefinition* definition) {
    DefinitionEngine_RemovePoint(engine, definition);
}
