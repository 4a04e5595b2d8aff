// MetricsEngine: the metrics service's engine: the definitions of the folder
// "metrics" (MetricsDefinition), polled in list order at every work pass,
// the methods "list", "get" (`id`, `history` 0..10000, default 100),
// "create", "update" and "delete", and the device of the model "metrics"
// (UUID hash("metrics-device")) with two points per metric:
//   "metrics/<base name>/live"     DOUBLE, output, "DOUBLE(0.00)", the metric's unit
//   "metrics/<base name>/trigger"  BOOL, input, "BOOL(0)": true recomputes from the start
// The shape is DefinitionEngine's; this module holds the metrics' kind table
// and the named entries over it. Log tag "MetricsEngine".
#pragma once
#include <cstdint>

#include "points/DefinitionEngine.h"

struct MetricsDefinition;

typedef DefinitionEngine MetricsEngine;
typedef DefinitionService MetricsService;

constexpr char METRICSENGINE_KEY[] = "metrics";
constexpr char METRICSENGINE_DEVICE_HASH[] = "metrics-device";
constexpr int32_t METRICSENGINE_HISTORY_DEFAULT = 100;
constexpr int32_t METRICSENGINE_HISTORY_MAX = 10000;

extern const DefinitionEngine_Kind g_MetricsEngine_Kind;

// 0; -1 no holder; -2 no memory; -3 the folder "metrics" cannot be created.
int MetricsEngine_Initialize(MetricsService* holder);
void MetricsEngine_Dispose(MetricsEngine* engine);
int MetricsEngine_LoadAll(MetricsEngine* engine);
void MetricsEngine_Work(MetricsEngine* engine, uint64_t now);
void MetricsEngine_SyncAll(MetricsEngine* engine);
// 0 a method ran; -1 no engine, message or reply, or an unauthenticated change; -2 no method; -3 unknown.
int MetricsEngine_HandleMessage(MetricsEngine* engine, ComMessage* message, json_t* params, json_t** reply);
json_t* MetricsEngine_HandleList(MetricsEngine* engine, json_t* params);
json_t* MetricsEngine_HandleGet(MetricsEngine* engine, json_t* params);
json_t* MetricsEngine_HandleCreate(MetricsEngine* engine, json_t* params);
json_t* MetricsEngine_HandleUpdate(MetricsEngine* engine, json_t* params);
json_t* MetricsEngine_HandleDelete(MetricsEngine* engine, json_t* params);
MetricsDefinition* MetricsEngine_FindByID(MetricsEngine* engine, const char* id);
int MetricsEngine_RemoveDefinition(MetricsEngine* engine, MetricsDefinition* definition);
int MetricsEngine_RegisterDevice(MetricsEngine* engine);
int MetricsEngine_DeviceCreate(VirtualDeviceModel* model, void* context, json_t* data, VirtualDevice* device);
json_t* MetricsEngine_DeviceGet(void* context); // {"description": "Auto-generated Metrics device"}
int MetricsEngine_DeviceDestroy(void* context, const char* deviceId);
int MetricsEngine_EnsurePoint(MetricsEngine* engine, MetricsDefinition* definition); // -4 live, -5 trigger failed
int MetricsEngine_EnsureNamedPoint(MetricsEngine* engine, MetricsDefinition* definition, const char* name,
                                   uint8_t type, uint32_t direction, const char* initial, const char* unit,
                                   VirtualPoint** out);
void MetricsEngine_RemovePoint(MetricsEngine* engine, MetricsDefinition* definition);
