// MetricsService: the registered service "Metrics" (UUID
// d6e86843-9806-4f5d-8dca-a9db067be64d, icon "0000000", off by default;
// "apps/<uuid>/config.json" turns it on). Started, worked and stopped by the
// service registry; its engine (MetricsEngine) exists only while started.
// Created by OrmuController_Start, disposed by OrmuController_Stop after the
// reports. Log tag "MetricsService".
#pragma once
#include <cstdint>

#include "points/MetricsEngine.h"

constexpr char METRICSSERVICE_UUID[] = "d6e86843-9806-4f5d-8dca-a9db067be64d";
constexpr char METRICSSERVICE_NAME[] = "Metrics";

extern MetricsService* g_MetricsService; // null before Initialize and after Dispose

// 0; 1 exists already; -1 no memory; -2 Services_Register failed.
int MetricsService_Initialize();
int MetricsService_Start(void* context); // 0; -1 no holder; -2 the engine failed
int MetricsService_Stop(void* context);  // flushes every output series, frees the engine: 0; -1 no holder
void MetricsService_Work(void* context, uint64_t now);
// The engine's dispatch while started; -1 without reply while stopped.
int MetricsService_Received(void* context, ComMessage* message, json_t* params, json_t** reply, void* data);
void MetricsService_Dispose(); // unregisters (which stops it) and frees the holder
