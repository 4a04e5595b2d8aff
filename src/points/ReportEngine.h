// ReportEngine: the report service's engine: the definitions of the folder
// "reports" (ReportDefinition), stepped in list order at every work pass,
// the methods "list", "get" (`id`), "create", "update" and "delete" (which
// also removes the report's snapshot folder), and the device of the model
// "reports" (UUID hash("reports-device")) with two points per report:
//   "reports/<base name>/trigger"        BOOL, input, "BOOL(0)": true writes the
//                                        snapshots again from the start time
//   "reports/<base name>/lastGenerated"  UI64, output, "UI64(0)": epoch ms of
//                                        the last snapshot
// The shape is DefinitionEngine's; this module holds the reports' kind table
// and the named entries over it. Log tag "ReportEngine".
#pragma once
#include <cstdint>

#include "points/DefinitionEngine.h"

struct ReportDefinition;

typedef DefinitionEngine ReportEngine;
typedef DefinitionService ReportService;

constexpr char REPORTENGINE_KEY[] = "reports";
constexpr char REPORTENGINE_DEVICE_HASH[] = "reports-device";

extern const DefinitionEngine_Kind g_ReportEngine_Kind;

// 0; -1 no holder; -2 no memory; -3 the folder "reports" cannot be created.
int ReportEngine_Initialize(ReportService* holder);
void ReportEngine_Dispose(ReportEngine* engine);
int ReportEngine_LoadAll(ReportEngine* engine);
void ReportEngine_Work(ReportEngine* engine, uint64_t now);
// 0 a method ran; -1 no engine, message or reply, or an unauthenticated change; -2 no method; -3 unknown.
int ReportEngine_HandleMessage(ReportEngine* engine, ComMessage* message, json_t* params, json_t** reply);
json_t* ReportEngine_HandleList(ReportEngine* engine, json_t* params);
json_t* ReportEngine_HandleGet(ReportEngine* engine, json_t* params);
json_t* ReportEngine_HandleCreate(ReportEngine* engine, json_t* params);
json_t* ReportEngine_HandleUpdate(ReportEngine* engine, json_t* params);
json_t* ReportEngine_HandleDelete(ReportEngine* engine, json_t* params);
ReportDefinition* ReportEngine_FindByID(ReportEngine* engine, const char* id);
int ReportEngine_RemoveDefinition(ReportEngine* engine, ReportDefinition* definition);
int ReportEngine_RegisterDevice(ReportEngine* engine);
int ReportEngine_DeviceCreate(VirtualDeviceModel* model, void* context, json_t* data, VirtualDevice* device);
json_t* ReportEngine_DeviceGet(void* context); // {"description": "Auto-generated Reports device"}
int ReportEngine_DeviceDestroy(void* context, const char* deviceId);
int ReportEngine_EnsurePoint(ReportEngine* engine, ReportDefinition* definition); // -4 trigger, -5 lastGenerated failed
int ReportEngine_EnsureNamedPoint(ReportEngine* engine, ReportDefinition* definition, const char* name, uint8_t type,
                                  uint32_t direction, const char* initial, VirtualPoint** out);
void ReportEngine_RemovePoint(ReportEngine* engine, ReportDefinition* definition);
