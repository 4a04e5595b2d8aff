// ReportEngine: the kind table of the report engine (names, texts, the two
// points of a report and the steps over ReportDefinition) and the named
// entries, each handing the table to DefinitionEngine. The engine record
// belongs to the report service holder; see DefinitionEngine for the shape.
#include "points/ReportEngine.h"

#include <iterator>

#include "Libs/jansson.h"
#include "core/ComValue.h"
#include "points/ReportDefinition.h"
#include "points/ReportService.h"
#include "points/VirtualPoint.h"

// Adapts report definitions to the generic definition engine, which knows a definition only as a
// void pointer. The small functions below cast that pointer back and call the matching
// ReportDefinition function, and g_ReportEngine_Kind gathers them with the service's texts and
// point roles. The named entries at the end go the other way: they give callers report types and
// pass their arguments on to DefinitionEngine. No state is kept here; it lives in the engine and
// in the records.
static const char LOG_TAG[] = "ReportEngine";
static const char kServiceTag[] = "ReportService";

namespace {

// The cast is unchecked, so a step may only be given pointers that came from Load.
ReportDefinition* R(void* definition) {
    return (ReportDefinition*)definition;
}
const ReportDefinition* R(const void* definition) {
    return (const ReportDefinition*)definition;
}

// The out pointer is written on failure too, from a local that starts as null, so the caller's
// slot never keeps an old value. The code is passed on unchanged because the refusal step turns
// the same numbers into texts. On failure the JSON reference stays with the caller.
int Load(json_t* json, void** out) {
    ReportDefinition* definition = nullptr;
    int rc = ReportDefinition_InitializePtr(json, &definition);
    *out = definition;
    return rc;
}
void Dispose(void** definition) {
    ReportDefinition_DisposePtr((ReportDefinition**)definition);
}
// A null path means "reports/<id>.json"; otherwise the file the definition was loaded from is
// rewritten, whatever its name.
int Save(void* definition, const char* path) {
    return ReportDefinition_SaveAs(R(definition), path);
}
// The text lies inside the record, so the pointer must not be used after Dispose.
const char* Id(const void* definition) {
    return R(definition)->id.text;
}
const char* Name(const void* definition) {
    return R(definition)->name ? R(definition)->name : REPORTDEFINITION_UNNAMED;
}
// Hands out the record's own reference without adding one, unlike Summary and Details, which
// return new objects.
json_t* Json(void* definition) {
    return R(definition)->json;
}
const char* Unit(const void*) {
    return "";
}
// The role is an index into kRoles, so both must keep the same order. Every role other than 0 gets
// the last-generated slot; a third entry in kRoles would share it unless this choice is extended.
// The address is returned so that the slot itself can be set or cleared.
VirtualPoint** Point(void* definition, int role) {
    return role == 0 ? &R(definition)->triggerPoint : &R(definition)->lastGeneratedPoint;
}
void Work(void* definition, uint64_t now) {
    ReportDefinition_Work(R(definition), now);
}
void Publish(void* definition) {
    ReportDefinition_PublishLastGenerated(R(definition));
}
json_t* Summary(void* definition) {
    return ReportDefinition_ToSummaryJSON(R(definition));
}
// The second argument is ignored, so the details depend on the record alone.
json_t* Details(void* definition, json_t*) {
    return ReportDefinition_ToDetailsJSON(R(definition));
}
// The folder is found from the record's id, so this has to run before Dispose.
int DeleteOutput(void* definition) {
    return ReportDefinition_DeleteOutput(R(definition));
}
// The size is capped so that a larger buffer doesn't yield a longer name: 256 is passed on as 160,
// while 64 stays 64 and cuts the name earlier.
void TriggerName(const void* definition, char* buffer, int size) {
    ReportDefinition_TriggerPointName(R(definition), buffer, size < REPORTDEFINITION_POINT_NAME_SIZE
                                                                  ? size
                                                                  : REPORTDEFINITION_POINT_NAME_SIZE);
}
void LastGeneratedName(const void* definition, char* buffer, int size) {
    ReportDefinition_LastGeneratedPointName(R(definition), buffer, size < REPORTDEFINITION_POINT_NAME_SIZE
                                                                        ? size
                                                                        : REPORTDEFINITION_POINT_NAME_SIZE);
}

// Role 0 is the trigger and role 1 the last-generated time, as Point expects. The type and the
// initial text of an entry belong together and change together.
constexpr DefinitionEngine_PointRole kRoles[] = {
    {.name = TriggerName, .type = COMVALUE_BOOL, .direction = VIRTUALPOINT_DIRECTION_INPUT, .initial = "BOOL(0)",
     .definitionUnit = false},
    {.name = LastGeneratedName, .type = COMVALUE_UI64, .direction = VIRTUALPOINT_DIRECTION_OUTPUT,
     .initial = "UI64(0)", .definitionUnit = false},
};

} // namespace

// The extern declaration in the header gives this const table external linkage; without it the
// name would be local to this file. Designated initializers must follow the member order of
// DefinitionEngine_Kind. The role count is taken from the array, so it follows when kRoles
// changes.
const DefinitionEngine_Kind g_ReportEngine_Kind = {
    .serviceUuid = REPORTSERVICE_UUID,
    .serviceName = REPORTSERVICE_NAME,
    .serviceTag = kServiceTag,
    .engineTag = LOG_TAG,
    .key = REPORTENGINE_KEY,
    .extraFolder = REPORTDEFINITION_OUTPUT_FOLDER,
    .modelName = "Reports",
    .deviceHashText = REPORTENGINE_DEVICE_HASH,
    .deviceDescription = "Auto-generated Reports device",
    .deviceGet = ReportEngine_DeviceGet,
    .loadedWhat = "report(s)",
    .noun = "report",
    .notFound = "Report not found",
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
            .sync = nullptr, // nothing to flush: the sources are only read
            .publish = Publish,
            .summary = Summary,
            .details = Details,
            .created = nullptr, // a report without startTime keeps none
            .deleteOutput = DeleteOutput,
            .refusal = ReportDefinition_RefusalText,
        },
};

int ReportEngine_Initialize(ReportService* holder) {
    return DefinitionEngine_Initialize(holder);
}
void ReportEngine_Dispose(ReportEngine* engine) {
    DefinitionEngine_Dispose(engine);
}
int ReportEngine_LoadAll(ReportEngine* engine) {
    return DefinitionEngine_LoadAll(engine);
}
void ReportEngine_Work(ReportEngine* engine, uint64_t now) {
    DefinitionEngine_Work(engine, now);
}
int ReportEngine_HandleMessage(ReportEngine* engine, ComMessage* message, json_t* params, json_t** reply) {
    return DefinitionEngine_HandleMessage(engine, message, params, reply);
}
json_t* ReportEngine_HandleList(ReportEngine* engine, json_t* params) {
    return DefinitionEngine_HandleList(engine, params);
}
json_t* ReportEngine_HandleGet(ReportEngine* engine, json_t* params) {
    return DefinitionEngine_HandleGet(engine, params);
}
json_t* ReportEngine_HandleCreate(ReportEngine* engine, json_t* params) {
    return DefinitionEngine_HandleCreate(engine, params);
}
json_t* ReportEngine_HandleUpdate(ReportEngine* engine, json_t* params) {
    return DefinitionEngine_HandleUpdate(engine, params);
}
json_t* ReportEngine_HandleDelete(ReportEngine* engine, json_t* params) {
    return DefinitionEngine_HandleDelete(engine, params);
}
// ReportEngine is only another name for DefinitionEngine, so the compiler can't tell engines of
// different kinds apart. The cast holds only for an engine whose list was filled by Load.
ReportDefinition* ReportEngine_FindByID(ReportEngine* engine, const char* id) {
    return R(DefinitionEngine_FindByID(engine, id));
}
int ReportEngine_RemoveDefinition(ReportEngine* engine, ReportDefinition* definition) {
    return DefinitionEngine_RemoveDefinition(engine, definition);
}
int ReportEngine_RegisterDevice(ReportEngine* engine) {
    return DefinitionEngine_RegisterDevice(engine);
}
int ReportEngine_DeviceCreate(VirtualDeviceModel* model, void* context, json_t* data, VirtualDevice* device) {
    return DefinitionEngine_DeviceCreate(model, context, data, device);
}
// The context is ignored: the answer is built from the kind table alone, so it needs no engine.
json_t* ReportEngine_DeviceGet(void*) {
    return DefinitionEngine_DeviceGet(&g_ReportEngine_Kind);
}
int ReportEngine_DeviceDestroy(void* context, const char* deviceId) {
    return DefinitionEngine_DeviceDestroy(context, deviceId);
}
int ReportEngine_EnsurePoint(ReportEngine* engine, ReportDefinition* definition) {
    return DefinitionEngine_EnsurePoint(engine, definition);
}
// The engine's call takes one more text, fixed to empty here, so callers of this entry can't
// choose it.
int ReportEngine_EnsureNamedPoint(ReportEngine* engine, ReportDefinition* definition, const char* name, uint8_t type,
                                  uint32_t direction, const char* initial, VirtualPoint** out) {
    return DefinitionEngine_EnsureNamedPoint(engine, definition, name, type, direction, initial, "", out);
}
void ReportEngine_RemovePoint(ReportEngine* engine, ReportDefinition* definition) {
    DefinitionEngine_RemovePoint(engine, definition);
}
