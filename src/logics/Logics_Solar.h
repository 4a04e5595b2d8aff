// Solar (type 609): today's and the next sunset and sunrise at a place
// ("Latitude", "Longitude", degrees, east positive; constants and inputs),
// the seconds to the next of each, and whether it is night or day there
// (each shifted by an offset in seconds: a positive "IsNightOffset" turns
// IsNight on that much before sunset). All times are UTC epoch seconds; the
// day is the UTC day of "Time" (connected) or of the wall clock, and what is
// "next" is always judged against the wall clock. A day without a sunset (or
// sunrise) shows -1 in its three outputs. Runs once per tick; no storage.
#pragma once
#include "logics/LogicBlock.h"

struct Logics_Solar {
    LogicBlock* block = nullptr;
    const double* timeIn = nullptr;        // "Time" (epoch s); not a time: the wall clock
    const double* latitudeIn = nullptr;    // "Latitude"
    const double* longitudeIn = nullptr;   // "Longitude"
    const double* nightOffsetIn = nullptr; // "IsNightOffset"
    const double* dayOffsetIn = nullptr;   // "IsDayOffset"
    double systemTime = 0;                 // output "SystemTime"
    double todaysSunset = 0;               // output "TodaysSunset"
    double nextSunset = 0;                 // output "NextSunset"
    double timeToNextSunset = 0;           // output "TimeToNextSunset"
    double todaysSunrise = 0;              // output "TodaysSunrise"
    double nextSunrise = 0;                // output "NextSunrise"
    double timeToNextSunrise = 0;          // output "TimeToNextSunrise"
    uint8_t isNight = 0;                   // output "IsNight"
    uint8_t isDay = 0;                     // output "IsDay"
    double latitude = 0;                   // degrees, -90..90
    double longitude = 0;                  // degrees, -180..180
    double nightOffset = 0;                // s
    double dayOffset = 0;                  // s
};

int Logics_Solar_Initialize(LogicBlock* block, void** instance); // 0; -1 no memory
bool Logics_Solar_GetOutputPtr(void* instance, const char* kind, const char* name, void** out);
bool Logics_Solar_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot);
void Logics_Solar_Work(void* instance, int32_t tick, double now);
void Logics_Solar_Dispose(void* instance);
