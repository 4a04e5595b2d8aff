// MetricsService: the named service entries of the metrics; the holder
// g_MetricsService is created by OrmuController_Start and freed by
// OrmuController_Stop. The registry's task calls Start, Work and Stop; the
// service's sub-session calls Received.
#include "points/MetricsService.h"

MetricsService* g_MetricsService = nullptr;

int MetricsService_Initialize() {
    return DefinitionService_Initialize(&g_MetricsEngine_Kind, &g_MetricsService, MetricsService_Start,
                                        MetricsService_Stop, MetricsService_Work, MetricsService_Received);
}

int MetricsService_Start(void* context) {
    return DefinitionService_Start((MetricsService*)context);
}

int MetricsService_Stop(void* context) {
    return DefinitionService_Stop((MetricsService*)context);
}

void MetricsService_Work(void* context, uint64_t now) {
    DefinitionService_Work((MetricsService*)context, now);
}

int MetricsService_Received(void* context, ComMessage* message, json_t* params, json_t** reply, void*) {
    return DefinitionService_Received((MetricsService*)context, message, params, reply);
}

void MetricsService_Dispose() {
    DefinitionService_Dispose(&g_MetricsService);
}
