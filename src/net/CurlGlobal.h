// CurlGlobal: libcurl set up once for the whole process, and a driver for
// easy handles on one multi handle, polled by the scheduler task "CurlGlobal".
// The task suspends itself while nothing is started or running.
#pragma once
#include <cstdint>

#include <curl/curl.h>

#include "Libs/LinkedList.h"

struct StateMachineTask;

// Called on completion (timedOut false) or at every step after the deadline
// (timedOut true) until the user stops the handle.
typedef void (*CurlGlobal_Callback)(void* user, bool timedOut);

// One transfer, made by CurlGlobal_NewHandle and owned by its user.
struct CurlGlobal_Handle {
    CURL* easy = nullptr;  // from curl_easy_init; the user sets its options
    uint64_t deadline = 0; // monotonic ms after which the transfer has timed out
    uint64_t timeout = 0;  // ms, given at start
    CurlGlobal_Callback callback = nullptr;
    void* user = nullptr;
};

struct CurlGlobal {
    CURLM* multi = nullptr;           // the one multi handle
    int running = 0;                  // running transfers last reported by curl_multi_perform
    LinkedList handles;               // started CurlGlobal_Handle records, in start order
    StateMachineTask* task = nullptr; // "CurlGlobal"
    uint8_t initialized = 0;          // between Initialize and Dispose (a second Initialize is refused)
    uint8_t globalInit = 0;           // curl_global_init succeeded; Dispose pairs it with the clean-up
};

extern CurlGlobal g_CurlGlobal;

// 0 ok; -1 the task cannot be created; -2 curl_global_init or curl_multi_init
// failed (the task stays); 1 already initialised (nothing changed).
int CurlGlobal_Initialize();
// A record with a fresh easy handle, or null when it cannot be made.
CurlGlobal_Handle* CurlGlobal_NewHandle();
// 0 started; -1 null record or refused by curl_multi_add_handle (nothing kept);
// -2 not initialised.
int CurlGlobal_StartHandle(CurlGlobal_Handle* handle, uint64_t timeoutMS, CurlGlobal_Callback callback,
                           void* user);
void CurlGlobal_ResetHandleTimeout(CurlGlobal_Handle* handle); // deadline = now + timeout
// The result of curl_multi_remove_handle (CURLM_OK when it was not started).
int CurlGlobal_StopHandle(CurlGlobal_Handle* handle);
void CurlGlobal_DisposeHandle(CurlGlobal_Handle* handle); // stop it first
// One step of the driver at monotonic time `now`; the task's step calls it.
void CurlGlobal_Work(uint64_t now);
void CurlGlobal_Dispose();
