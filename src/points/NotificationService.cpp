// NotificationService: the named service entries of the notifications; the holder
// g_NotificationService is created by OrmuController_Start and freed by
// OrmuController_Stop. The registry's task calls Start, Work and Stop; the
// service's sub-session calls Received.
#include "points/NotificationService.h"

NotificationService* g_NotificationService = nullptr;

int NotificationService_Initialize() {
    return DefinitionService_Initialize(&g_NotificationEngine_Kind, &g_NotificationService, NotificationService_Start,
                                        NotificationService_Stop, NotificationService_Work, NotificationService_Received);
}

int NotificationService_Start(void* context) {
    return DefinitionService_Start((NotificationService*)context);
}

int NotificationService_Stop(void* context) {
    return DefinitionService_Stop((NotificationService*)context);
}

void NotificationService_Work(void* context, uint64_t now) {
    DefinitionService_Work((NotificationService*)context, now);
}

int NotificationService_Received(void* context, ComMessage* message, json_t* params, json_t** reply, void*) {
    return DefinitionService_Received((NotificationService*)context, message, params, reply);
}

void NotificationService_Dispose() {
    DefinitionService_Dispose(&g_NotificationService);
}
