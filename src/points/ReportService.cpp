// ReportService: the named service entries of the reports; the holder
// g_ReportService is created by OrmuController_Start and freed by
// OrmuController_Stop. The registry's task calls Start, Work and Stop; the
// service's sub-session calls Received.
#include "points/ReportService.h"

ReportService* g_ReportService = nullptr;

int ReportService_Initialize() {
    return DefinitionService_Initialize(&g_ReportEngine_Kind, &g_ReportService, ReportService_Start,
                                        ReportService_Stop, ReportService_Work, ReportService_Received);
}

int ReportService_Start(void* context) {
    return DefinitionService_Start((ReportService*)context);
}

int ReportService_Stop(void* context) {
    return DefinitionService_Stop((ReportService*)context);
}

void ReportService_Work(void* context, uint64_t now) {
    DefinitionService_Work((ReportService*)context, now);
}

int ReportService_Received(void* context, ComMessage* message, json_t* params, json_t** reply, void*) {
    return DefinitionService_Received((ReportService*)context, message, params, reply);
}

void ReportService_Dispose() {
    DefinitionService_Dispose(&g_ReportService);
}
