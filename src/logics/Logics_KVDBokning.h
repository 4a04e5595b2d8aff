// KVDBokning (type 608): the next booking of one schedule in an outside
// room-booking service, asked for by HTTP POST once per UpdateInterval, shown
// as HasBooking / Active, the seconds to its start and end, its title, a
// readable status text and the heating set point chosen for it. Works on tick
// passes only (divider 1). Nothing is stored: after a restart the block shows
// no booking until the first answer.
#pragma once
#include "Libs/wString.h"
#include "logics/LogicBlock.h"

struct wHTTPClient;

constexpr uint32_t KVDBOKNING_NONE = 0xFFFFFFFFu;       // no booking start or end
constexpr uint32_t KVDBOKNING_TIMEOUT_S = 20;           // of a request without progress
constexpr uint32_t KVDBOKNING_RETRY_S = 10;             // after a refused start, or while one runs
constexpr uint32_t KVDBOKNING_FIRST_S = 2;              // first request after creation
constexpr char KVDBOKNING_NO_BOOKING[] = "Ingen bokning";
constexpr char KVDBOKNING_EXTERNAL[] = "Extern bokning";

struct Logics_KVDBokning {
    LogicBlock* block = nullptr;
    // inputs
    const double* setpHigh = nullptr;
    const double* setpLow = nullptr;
    const double* setpClean = nullptr;
    const double* setpoint[5] = {};
    const double* setpMax = nullptr;
    // outputs
    uint8_t hasBooking = 0;
    uint8_t active = 0;
    double timeToStart = 0;
    double timeToEnd = 0;
    wString nextTitle{};
    double nextSetpoint = 0;
    wString infoText{};
    // constants
    wString address{};
    double port = 80;
    wString url{};
    double updateInterval = 300;
    wString uuid{};
    // state
    uint32_t nextPoll = 0; // monotonic s
    wString title{};       // of the booking known
    uint32_t start = KVDBOKNING_NONE; // wall-clock epoch s
    uint32_t end = KVDBOKNING_NONE;
    int32_t heat = 0;
    wHTTPClient* client = nullptr;
    uint8_t running = 0; // a request is under way
};

int Logics_KVDBokning_Initialize(LogicBlock* block, void** instance); // 0, -1 no memory
bool Logics_KVDBokning_GetOutputPtr(void* instance, const char* kind, const char* name, void** out);
bool Logics_KVDBokning_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot);
void Logics_KVDBokning_Work(void* instance, int32_t tick, double now);
void Logics_KVDBokning_Dispose(void* instance);
// The request's completion routine (status 2: the answer in the client's
// body; 3: failed). Always 0: the block disposes of the client itself.
int Logics_KVDBokning_PostStatus(wHTTPClient* client, int status, void* instance);
