// Fuzz harness: board messages to the firmware updater. Byte 0 picks the
// updater's state (0..18), byte 1 the method ("Heartbeat", "HeartBeat",
// "Erased", "Programmed", "Verified", "Reboot" or an unknown one); the rest
// is the body.
//
// Checked: a heartbeat leaves the board record's texts terminated within
// their fields and a mode of 0..3, and moves the updater only from Idle to
// Starting (or, from a board running its firmware, out of Restarting); a reply moves it only out of the state it answers ("Erased" from
// 8, "Programmed" from 11, "Verified" from 13), and nothing leaves the halt.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Libs/Buffer.h"
#include "core/ComMessage.h"
#include "core/StateMachineWorker.h"
#include "hardware/SolvarenBootloaderClient.h"

namespace {

SolvarenBootloader_HWInfo g_info;
SolvarenBootloaderClient* g_client = nullptr;
const char* const kMethods[] = {"Heartbeat", "HeartBeat", "Erased", "Programmed", "Verified", "Reboot", "Other"};

bool Terminated(const char* text, size_t field) {
    return memchr(text, 0, field) != nullptr;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (StateMachineWorker_Initialize() != 0) abort();
    if (SolvarenBootloaderClient_Initialize(".", "https://fw.invalid/devices/p/hw1/firmware", nullptr, nullptr,
                                            &g_info, &g_client) != 0)
        abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > 512) return 0;
    int32_t state = data[0] % SBC_STATE_COUNT;
    const char* method = kMethods[data[1] % (sizeof kMethods / sizeof kMethods[0])];
    SolvarenBootloader_HWInfo_Clear(&g_info);
    g_info.fwTarget = data[0] >> 5; // 0..7: follow, disabled, or a version
    SolvarenBootloaderClient_SetState(g_client, state);
    // No file behind it: a "Programmed" finds no line and fails cleanly.
    Buffer_Free(&g_client->firmware);

    uint8_t area[520];
    ComMessage m;
    ComMessage_Clear(&m);
    Buffer_Set(&m.body, area, sizeof area);
    Buffer_AddBuffer(&m.body, data + 2, (uint32_t)(size - 2));
    ComValue_SetString(&m.function, SBC_FUNCTION, 0);
    ComMessage_SetMethodString(&m, method);
    if (SolvarenBootloaderClient_MessageReceived(g_client, &m, 5000) != 0) abort();

    int32_t after = g_client->state;
    if (!Terminated(g_info.modelName, sizeof g_info.modelName) || !Terminated(g_info.fwRelease, sizeof g_info.fwRelease))
        abort();
    if (g_info.mode > 3) abort();
    bool heartbeat = !strcmp(method, "Heartbeat") || !strcmp(method, "HeartBeat");
    if (after != state) {
        bool allowed = (heartbeat && state == SBC_STATE_IDLE && after == SBC_STATE_STARTING) ||
                       // the rebooted board runs its firmware: the reboot is over
                       (heartbeat && state == SBC_STATE_RESTARTING && g_info.mode == 2 &&
                        (after == SBC_STATE_IDLE || after == SBC_STATE_STARTING)) ||
                       (!strcmp(method, "Erased") && state == SBC_STATE_ERASING && after == SBC_STATE_INIT_PROGRAM) ||
                       (!strcmp(method, "Programmed") && state == SBC_STATE_PROGRAMMING &&
                        (after == SBC_STATE_PROGRAM || after == SBC_STATE_ERROR)) ||
                       (!strcmp(method, "Verified") && state == SBC_STATE_VERIFYING && after == SBC_STATE_RESTART);
        if (!allowed) abort();
    }
    SolvarenBootloaderClient_SetState(g_client, SBC_STATE_IDLE);
    return 0;
}
