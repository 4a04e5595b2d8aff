// Weather (type 1601): the current outdoor temperature at the device's
// location ("location/lat", "location/lon") from the forecast service at
// "weather/host" (HTTPS; empty: no request, said once at INF). Polls follow
// the service's own update interval, timed on the monotonic clock (a wall
// clock set back or forward moves no poll); the last result is kept in block
// storage so the outputs survive a restart. Works on tick passes only.
#pragma once
#include "logics/LogicBlock.h"

#include <string>

struct SimpleHTTPClient;
struct Logics_WeatherRequest;

constexpr char WEATHER_HOST_SETTING[] = "weather/host";
constexpr char WEATHER_PATH_FORMAT[] = "/v1/forecast?latitude=%2.4f&longitude=%2.4f&current=temperature_2m";
constexpr uint64_t WEATHER_TIMEOUT_MS = 10000;
constexpr double WEATHER_RETRY_S = 60;          // after a failure, and the least time to the next poll
constexpr double WEATHER_NO_TEMPERATURE = -100; // "temperature_2m" when absent
constexpr size_t WEATHER_PRINT_MAX = 1024;      // bytes of a response or error printed

struct Logics_Weather {
    LogicBlock* block = nullptr;
    void* timeInput = nullptr;         // "Time" (any kind; unused)
    void* displacementInput = nullptr; // "TimeDisplacement" (any kind; unused)
    double output = 0;                 // "Output", °C
    double time = 0;                   // "Time", epoch s of the value
    double interval = 900;             // "Interval", s
    double probability = 0;            // "Probability"
    uint8_t valid = 0;                 // "Valid"
    uint8_t error = 0;                 // "Error"
    uint32_t type = 0;                 // constant "Type"
    uint32_t mode = 0;                 // constant "Mode"
    double timeDisplacement = 0;       // constant "TimeDisplacement"
    double nextPoll = 0;               // monotonic s of the next poll
    Logics_WeatherRequest* request = nullptr; // the request out, or null
};

// What a request carries as its user word: the block it is for, cleared when
// the block goes first. The completion routine frees it.
struct Logics_WeatherRequest {
    Logics_Weather* owner = nullptr;
};

int Logics_Weather_Initialize(LogicBlock* block, void** instance); // 0, -1 no memory
bool Logics_Weather_GetOutputPtr(void* instance, const char* kind, const char* name, void** out);
bool Logics_Weather_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot);
void Logics_Weather_Work(void* instance, int32_t tick, double now);
void Logics_Weather_Dispose(void* instance);
// A new request word for the block (it becomes the block's request out); null without memory.
Logics_WeatherRequest* Logics_Weather_NewRequest(Logics_Weather* weather);
// The completion routine: user is the request word.
void Logics_Weather_Callback(void* user, int event, SimpleHTTPClient* client);
// The text written to standard output for a response or an error: control
// characters as \xNN, a backslash doubled, cut at 1024 bytes of the text.
std::string Logics_Weather_Printable(const char* text);
