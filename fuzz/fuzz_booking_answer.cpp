// Fuzz harness: any response body through the booking block's completion
// routine, then one tick of its outputs. A booking shown must have a start and
// an end, the times must be whole numbers of seconds within 32 bits, and the
// texts must stay terminated.
#include "Libs/wString.h"
#include "core/NLog.h"
#include "logics/LogicBlock.h"
#include "logics/Logics_KVDBokning.h"
#include "net/wHTTPClient.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    NLog_SetGlobalLevel(5);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    LogicBlock block;
    void* instance = nullptr;
    if (Logics_KVDBokning_Initialize(&block, &instance) != 0) return 0;
    auto* k = (Logics_KVDBokning*)instance;
    static double high = 21, low = 16, max = 23;
    k->setpHigh = &high;
    k->setpLow = &low;
    k->setpMax = &max;
    k->nextPoll = UINT32_MAX; // no request from the tick
    wHTTPClient client;
    // A count of 0 means "up to the terminator" to wString_Append: an empty body is not appended.
    if (wString_Initialize(&client.body, 16) == 0 &&
        (size == 0 || wString_Append(&client.body, data, (uint32_t)size) == 0)) {
        client.body.length = (uint32_t)size; // the bytes as they came, NUL included
        Logics_KVDBokning_PostStatus(&client, wHTTPClient_STATUS_RESPONSE, k);
        Logics_KVDBokning_Work(k, 1, 1.0);
        if (k->hasBooking && (k->start == KVDBOKNING_NONE || k->end == KVDBOKNING_NONE)) abort();
        for (double t : {k->timeToStart, k->timeToEnd})
            if (!(t >= 0 && t <= 4294967295.0) || t != std::floor(t)) abort();
        if (!std::isfinite(k->nextSetpoint)) abort();
        if (strlen(k->nextTitle.buffer) != k->nextTitle.length || strlen(k->infoText.buffer) != k->infoText.length)
            abort();
    }
    wString_Dispose(&client.body);
    Logics_KVDBokning_Dispose(k);
    return 0;
}
