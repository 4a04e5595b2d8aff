// ReportService: the registered service "Report" (UUID
// ae9796d5-a4dd-40d0-aa40-31c2339b97f4, icon "0000000", off by default;
// "apps/<uuid>/config.json" turns it on). Started, worked and stopped by the
// service registry; its engine (ReportEngine) exists only while started.
// Created by OrmuController_Start after the metrics, disposed by
// OrmuController_Stop after the notifications. Log tag "ReportService".
#pragma once
#include <cstdint>

#include "points/ReportEngine.h"

constexpr char REPORTSERVICE_UUID[] = "ae9796d5-a4dd-40d0-aa40-31c2339b97f4";
constexpr char REPORTSERVICE_NAME[] = "Report";

extern ReportService* g_ReportService; // null before Initialize and after Dispose

// 0; 1 exists already; -1 no memory; -2 Services_Register failed.
int ReportService_Initialize();
int ReportService_Start(void* context); // 0; -1 no holder; -2 the engine failed
int ReportService_Stop(void* context);  // frees the engine: 0; -1 no holder
void ReportService_Work(void* context, uint64_t now);
// The engine's dispatch while started; -1 without reply while stopped.
int ReportService_Received(void* context, ComMessage* message, json_t* params, json_t** reply, void* data);
void ReportService_Dispose(); // unregisters (which stops it) and frees the holder
