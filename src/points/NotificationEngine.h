// NotificationEngine: the notification service's engine: the definitions of
// the folder "notifications" (NotificationDefinition), stepped in list order
// at every work pass, the methods "list", "get" (`id`), "create", "update" and
// "delete", and the device of the model "notifications" (UUID
// hash("notifications-device")) with three points per notification:
//   "notifications/<base name>/trigger"     BOOL, input, "BOOL(0)": true sends now
//   "notifications/<base name>/lastSent"    UI64, output, "UI64(0)": epoch ms of
//                                           the last send attempt
//   "notifications/<base name>/lastStatus"  I32, output, "I32(0)": its send status
// The shape is DefinitionEngine's; this module holds the notifications' kind
// table and the named entries over it. Log tag "NotificationEngine".
#pragma once
#include <cstdint>

#include "points/DefinitionEngine.h"

struct NotificationDefinition;

typedef DefinitionEngine NotificationEngine;
typedef DefinitionService NotificationService;

constexpr char NOTIFICATIONENGINE_KEY[] = "notifications";
constexpr char NOTIFICATIONENGINE_DEVICE_HASH[] = "notifications-device";

extern const DefinitionEngine_Kind g_NotificationEngine_Kind;

// 0; -1 no holder; -2 no memory; -3 the folder "notifications" cannot be created.
int NotificationEngine_Initialize(NotificationService* holder);
void NotificationEngine_Dispose(NotificationEngine* engine);
int NotificationEngine_LoadAll(NotificationEngine* engine);
void NotificationEngine_Work(NotificationEngine* engine, uint64_t now);
// 0 a method ran; -1 no engine, message or reply, or an unauthenticated change; -2 no method; -3 unknown.
int NotificationEngine_HandleMessage(NotificationEngine* engine, ComMessage* message, json_t* params, json_t** reply);
json_t* NotificationEngine_HandleList(NotificationEngine* engine, json_t* params);
json_t* NotificationEngine_HandleGet(NotificationEngine* engine, json_t* params);
json_t* NotificationEngine_HandleCreate(NotificationEngine* engine, json_t* params);
json_t* NotificationEngine_HandleUpdate(NotificationEngine* engine, json_t* params);
json_t* NotificationEngine_HandleDelete(NotificationEngine* engine, json_t* params);
NotificationDefinition* NotificationEngine_FindByID(NotificationEngine* engine, const char* id);
int NotificationEngine_RemoveDefinition(NotificationEngine* engine, NotificationDefinition* definition);
int NotificationEngine_RegisterDevice(NotificationEngine* engine);
int NotificationEngine_DeviceCreate(VirtualDeviceModel* model, void* context, json_t* data, VirtualDevice* device);
json_t* NotificationEngine_DeviceGet(void* context); // {"description": "Auto-generated Reports device"}
int NotificationEngine_DeviceDestroy(void* context, const char* deviceId);
int NotificationEngine_EnsurePoint(NotificationEngine* engine, NotificationDefinition* definition); // -4 trigger, -5 lastSent, -6 lastStatus failed
int NotificationEngine_EnsureNamedPoint(NotificationEngine* engine, NotificationDefinition* definition, const char* name, uint8_t type,
                                  uint32_t direction, const char* initial, VirtualPoint** out);
void NotificationEngine_RemovePoint(NotificationEngine* engine, NotificationDefinition* definition);
