// MetricsEngine: the kind table of the metrics engine (names, texts, the two
// points of a metric and the steps over MetricsDefinition) and the named
// entries, each handing the table to DefinitionEngine. The engine record
// belongs to the metrics service holder; see DefinitionEngine for the shape.
#include "points/MetricsEngine.h"

#include <cinttypes>
#include <iterator>

#include "Libs/jansson.h"
#include "core/ComValue.h"
#include "core/NLog.h"
#include "core/portability.h"
#include "points/MetricsDefinition.h"
#include "points/MetricsService.h"
#include "points/VirtualPoint.h"

// Sits between DefinitionEngine, which handles records as void pointers, and the typed
// MetricsDefinition functions. The adapters in the unnamed namespace cast a record back to its
// type and forward the step; outside callers reach them through g_MetricsEngine_Kind. The entries
// after the table pass their arguments on unchanged, apart from the device description, which
// names the table itself. Nothing here holds mutable state: records, points and the list live in
// the engine and the definitions.
static const char LOG_TAG[] = "MetricsEngine";
static const char kServiceTag[] = "MetricsService";

namespace {

// The cast is unchecked, so a step may be handed only a record that Load produced. The const
// overload below lets read-only steps such as Id and Unit keep their constness.
MetricsDefinition* M(void* definition) {
    return (MetricsDefinition*)definition;
}
const MetricsDefinition* M(const void* definition) {
    return (const MetricsDefinition*)definition;
}

int Load(json_t* json, void** out) {
    // Starts as null so that the caller's slot gets a defined value even if the call below fails
    // before it writes a record.
    MetricsDefinition* definition = nullptr;
    int rc = MetricsDefinition_InitializePtr(json, &definition);
    *out = definition;
    return rc;
}
// Takes the address of the caller's pointer rather than the record, because the slot is cleared
// once the record is freed.
void Dispose(void** definition) {
    MetricsDefinition_DisposePtr((MetricsDefinition**)definition);
}
int Save(void* definition, const char* path) {
    return MetricsDefinition_SaveAs(M(definition), path);
}
// The text lies inside the record, so the pointer is good only as long as the record lives; copy
// it before a removal.
const char* Id(const void* definition) {
    return M(definition)->id.text;
}
// With a null name this gives the placeholder, while MetricsDefinition_PointBaseName falls back to
// the id text, so the shown name and the point names can differ.
const char* Name(const void* definition) {
    return M(definition)->name ? M(definition)->name : METRICSDEFINITION_UNNAMED;
}
// Lends the record's own reference without raising its count; a caller that keeps the object or
// hands it on as its own must take a reference first.
json_t* Json(void* definition) {
    return M(definition)->json;
}
const char* Unit(const void* definition) {
    return M(definition)->unit;
}
// The role is an index into kRoles: 0 is the live point, and every other number lands on the
// trigger. The address of the field is returned, so the caller can set or clear the record's
// pointer through it.
VirtualPoint** Point(void* definition, int role) {
    return role == 0 ? &M(definition)->livePoint : &M(definition)->triggerPoint;
}
void Work(void* definition, uint64_t now) {
    MetricsDefinition_Work(M(definition), now);
}
void Sync(void* definition) {
    MetricsDefinition_Sync(M(definition));
}
void Publish(void* definition) {
    MetricsDefinition_PublishValue(M(definition));
}
json_t* Summary(void* definition) {
    return MetricsDefinition_ToSummaryJSON(M(definition));
}
json_t* Details(void* definition, json_t* params) {
    int32_t history = METRICSENGINE_HISTORY_DEFAULT;
    json_t* given = jansson_object_get(params, "history");
    // A missing or non-numeric "history" leaves the default of 100 in place.
    if (jansson_is_number(given)) {
        double n = jansson_number_value(given);
        // The bounds are tested on the double before the cast, since converting a value outside
        // the int32 range is undefined. Writing !(n > 0) also sends NaN to 0. So -5 gives 0, 12.9
        // gives 12 and 50000 gives 10000.
        history = !(n > 0) ? 0 : n > METRICSENGINE_HISTORY_MAX ? METRICSENGINE_HISTORY_MAX : (int32_t)n;
    }
    return MetricsDefinition_ToDetailsJSON(M(definition), history);
}
// A new metric without a start time starts at the slot now running.
void Created(void* definition) {
    // A start time given in the JSON makes the call return 0, and then nothing is changed or
    // logged.
    if (MetricsDefinition_DefaultStartTime(M(definition), SystemTimeMS()))
        LOG_INF("MetricsEngine: defaulted startTime for new metric '%s' to %" PRIu64, Name(definition),
                M(definition)->startTime);
}
int DeleteOutput(void* definition) {
    return MetricsDefinition_DeleteOutput(M(definition));
}
// The text is built from the metric's current name on each call, so it changes with a rename; a
// point created earlier has to be found by its pointer or its old name.
void LiveName(const void* definition, char* buffer, int size) {
    MetricsDefinition_LivePointName(M(definition), buffer, size);
}
void TriggerName(const void* definition, char* buffer, int size) {
    MetricsDefinition_TriggerPointName(M(definition), buffer, size);
}

// The order is binding: an entry's position is the role number that Point receives, so swapping
// the two would store each point in the other's field. Only the live value carries the metric's
// unit, as the trigger is a plain flag.
constexpr DefinitionEngine_PointRole kRoles[] = {
    {.name = LiveName, .type = COMVALUE_DOUBLE, .direction = VIRTUALPOINT_DIRECTION_OUTPUT,
     .initial = "DOUBLE(0.00)", .definitionUnit = true},
    {.name = TriggerName, .type = COMVALUE_BOOL, .direction = VIRTUALPOINT_DIRECTION_INPUT, .initial = "BOOL(0)",
     .definitionUnit = false},
};

} // namespace

// The initializers must stay in the order in which the struct declares its members, or the file
// does not compile. The extern declaration in the header gives this const object external linkage,
// which it would not have by default.
const DefinitionEngine_Kind g_MetricsEngine_Kind = {
    .serviceUuid = METRICSSERVICE_UUID,
    .serviceName = METRICSSERVICE_NAME,
    .serviceTag = kServiceTag,
    .engineTag = LOG_TAG,
    .key = METRICSENGINE_KEY,
    .extraFolder = nullptr,
    .modelName = "Metrics",
    .deviceHashText = METRICSENGINE_DEVICE_HASH,
    .deviceDescription = "Auto-generated Metrics device",
    .deviceGet = MetricsEngine_DeviceGet,
    .loadedWhat = "definition(s)",
    .noun = "metric",
    .notFound = "Metric not found",
    .logInitFailure = true,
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
            .sync = Sync,
            .publish = Publish,
            .summary = Summary,
            .details = Details,
            .created = Created,
            .deleteOutput = DeleteOutput,
            .refusal = nullptr,
        },
};

int MetricsEngine_Initialize(MetricsService* holder) {
    return DefinitionEngine_Initialize(holder);
}
// MetricsEngine is only another name for DefinitionEngine, so the compiler accepts an engine of a
// different kind here and in the entries below; its records would then be misread by M.
void MetricsEngine_Dispose(MetricsEngine* engine) {
    DefinitionEngine_Dispose(engine);
}
int MetricsEngine_LoadAll(MetricsEngine* engine) {
    return DefinitionEngine_LoadAll(engine);
}
void MetricsEngine_Work(MetricsEngine* engine, uint64_t now) {
    DefinitionEngine_Work(engine, now);
}
void MetricsEngine_SyncAll(MetricsEngine* engine) {
    DefinitionEngine_SyncAll(engine);
}
int MetricsEngine_HandleMessage(MetricsEngine* engine, ComMessage* message, json_t* params, json_t** reply) {
    return DefinitionEngine_HandleMessage(engine, message, params, reply);
}
json_t* MetricsEngine_HandleList(MetricsEngine* engine, json_t* params) {
    return DefinitionEngine_HandleList(engine, params);
}
json_t* MetricsEngine_HandleGet(MetricsEngine* engine, json_t* params) {
    return DefinitionEngine_HandleGet(engine, params);
}
json_t* MetricsEngine_HandleCreate(MetricsEngine* engine, json_t* params) {
    return DefinitionEngine_HandleCreate(engine, params);
}
json_t* MetricsEngine_HandleUpdate(MetricsEngine* engine, json_t* params) {
    return DefinitionEngine_HandleUpdate(engine, params);
}
json_t* MetricsEngine_HandleDelete(MetricsEngine* engine, json_t* params) {
    return DefinitionEngine_HandleDelete(engine, params);
}
// The result is borrowed from the engine, and a null result passes through the cast as null.
MetricsDefinition* MetricsEngine_FindByID(MetricsEngine* engine, const char* id) {
    return M(DefinitionEngine_FindByID(engine, id));
}
int MetricsEngine_RemoveDefinition(MetricsEngine* engine, MetricsDefinition* definition) {
    return DefinitionEngine_RemoveDefinition(engine, definition);
}
int MetricsEngine_RegisterDevice(MetricsEngine* engine) {
    return DefinitionEngine_RegisterDevice(engine);
}
int MetricsEngine_DeviceCreate(VirtualDeviceModel* model, void* context, json_t* data, VirtualDevice* device) {
    return DefinitionEngine_DeviceCreate(model, context, data, device);
}
// The context is ignored because the answer depends on the kind table alone, which in turn lists
// this function as its deviceGet.
json_t* MetricsEngine_DeviceGet(void*) {
    return DefinitionEngine_DeviceGet(&g_MetricsEngine_Kind);
}
int MetricsEngine_DeviceDestroy(void* context, const char* deviceId) {
    return DefinitionEngine_DeviceDestroy(context, deviceId);
}
int MetricsEngine_EnsurePoint(MetricsEngine* engine, MetricsDefinition* definition) {
    return DefinitionEngine_EnsurePoint(engine, definition);
}
int MetricsEngine_EnsureNamedPoint(MetricsEngine* engine, MetricsDefinition* definition, const char* name,
                                   uint8_t type, uint32_t direction, const char* initial, const char* unit,
                                   VirtualPoint** out) {
    return DefinitionEngine_EnsureNamedPoint(engine, definition, name, type, direction, initial, unit, out);
}
void MetricsEngine_RemovePoint(MetricsEngine* engine, MetricsDefinition* definition) {
    DefinitionEngine_RemovePoint(engine, definition);
}
