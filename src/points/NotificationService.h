// NotificationService: the registered service "Notification" (UUID
// 6eb71068-c92a-44ee-84c8-47803afdd9ab, icon "0000000", off by default;
// "apps/<uuid>/config.json" turns it on). Started, worked and stopped by the
// service registry; its engine (NotificationEngine) exists only while started.
// Created by OrmuController_Start after the reports, disposed first by
// OrmuController_Stop. Log tag "NotificationService".
#pragma once
#include <cstdint>

#include "points/NotificationEngine.h"

constexpr char NOTIFICATIONSERVICE_UUID[] = "6eb71068-c92a-44ee-84c8-47803afdd9ab";
constexpr char NOTIFICATIONSERVICE_NAME[] = "Notification";

extern NotificationService* g_NotificationService; // null before Initialize and after Dispose

// 0; 1 exists already; -1 no memory; -2 Services_Register failed.
int NotificationService_Initialize();
int NotificationService_Start(void* context); // 0; -1 no holder; -2 the engine failed
int NotificationService_Stop(void* context);  // frees the engine: 0; -1 no holder
void NotificationService_Work(void* context, uint64_t now);
// The engine's dispatch while started; -1 without reply while stopped.
int NotificationService_Received(void* context, ComMessage* message, json_t* params, json_t** reply, void* data);
void NotificationService_Dispose(); // unregisters (which stops it) and frees the holder
