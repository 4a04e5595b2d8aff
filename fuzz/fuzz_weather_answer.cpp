// Fuzz harness: any response body through the weather block's completion
// routine. The values kept must stay numbers (the interval at least 60 s),
// the next poll must not come sooner than a minute ahead after a good
// answer, and the request word must be gone afterwards.
#include "Libs/Buffer.h"
#include "Libs/jansson.h"
#include "core/NLog.h"
#include "logics/LogicBlock.h"
#include "logics/Logics_Weather.h"
#include "core/portability.h"
#include "net/SimpleHTTPClient.h"

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    NLog_SetGlobalLevel(5);
    if (!freopen("/dev/null", "w", stdout)) return 0; // the printed responses
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    LogicBlock block;
    void* instance = nullptr;
    if (Logics_Weather_Initialize(&block, &instance) != 0) return 0;
    auto* w = (Logics_Weather*)instance;
    SimpleHTTPClient client;
    const uint8_t zero = 0;
    if (Buffer_Allocate(&client.response, (uint32_t)size + 1, 1) == 0 &&
        Buffer_AddBuffer(&client.response, data, (uint32_t)size) == 0 &&
        Buffer_AddBuffer(&client.response, &zero, 1) == 0) {
        Logics_Weather_Callback(Logics_Weather_NewRequest(w), SimpleHTTPClient_Event_Done, &client);
        if (w->request) abort();
        if (!std::isfinite(w->output) || !std::isfinite(w->time) || !(w->interval >= 60))
            abort();
        if (w->valid && !w->error && w->nextPoll < (double)SystemMonotonicMS() / 1000.0 + 59) abort();
    }
    Buffer_Free(&client.response);
    Logics_Weather_Dispose(w);
    jansson_decref(block.storage);
    return 0;
}
