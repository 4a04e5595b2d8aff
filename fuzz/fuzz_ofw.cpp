// Fuzz harness: a downloaded ".ofw" file. The input is written to the path
// the updater expects for its board (model "BoardSim", id 1, release
// "stable", version 2) and read by the parse step; a file it takes is then
// programmed to its end against a board that answers every line.
//
// Checked: the parse step never reads past the file; a rejected file is
// deleted and the updater goes to download it again (or to ERROR when it was
// the second in a row); a taken file has its program lines and its verify
// record inside the hashed part, and programming it sends lines that stay
// inside them, then "Verify" with the record's values.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Libs/Buffer.h"
#include "core/ComMessage.h"
#include "core/StateMachineWorker.h"
#include "hardware/SolvarenBootloaderClient.h"

// A broken rule names its line before the abort.
#define CHECK(cond)                                                                                                    \
    do {                                                                                                               \
        if (!(cond)) {                                                                                                 \
            fprintf(stderr, "fuzz_ofw: %s (line %d)\n", #cond, __LINE__);                                           \
            abort();                                                                                                   \
        }                                                                                                              \
    } while (0)

namespace {

SolvarenBootloader_HWInfo g_info;
SolvarenBootloaderClient* g_client = nullptr;

uint32_t Be32(const uint8_t* p) {
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The files go to a folder of their own (the corpus may be a relative path).
    static char dir[] = "/tmp/fuzz_ofw.XXXXXX";
    if (!mkdtemp(dir)) abort();
    atexit([] {
        SolvarenBootloaderClient_Dispose(g_client);
        rmdir(dir);
    });
    if (StateMachineWorker_Initialize() != 0) abort();
    SolvarenBootloader_HWInfo_Clear(&g_info);
    strcpy(g_info.modelName, "BoardSim");
    strcpy(g_info.fwRelease, "stable");
    g_info.modelID = 1;
    g_info.mode = 1;
    if (SolvarenBootloaderClient_Initialize(dir, "https://fw.invalid/devices/p/hw1/firmware", nullptr, nullptr,
                                            &g_info, &g_client) != 0)
        abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    g_client->targetVersion = 2;
    g_client->invalidFiles = 0;
    SolvarenBootloaderClient_SetState(g_client, SBC_STATE_PARSE);
    std::string path = SolvarenBootloaderClient_GetOWFPath(g_client, &g_info);
    FILE* f = fopen(path.c_str(), "wb");
    CHECK(f);
    CHECK(!size || fwrite(data, 1, size, f) == size);
    fclose(f);

    int rc = SolvarenBootloaderClient_Parse(g_client);
    FILE* still = fopen(path.c_str(), "rb");
    bool kept = still != nullptr;
    if (still) fclose(still);
    if (rc != 0) {
        CHECK(!kept); // a rejected file is gone
        CHECK(g_client->state == SBC_STATE_DOWNLOAD || g_client->state == SBC_STATE_ERROR);
        return 0;
    }
    CHECK(g_client->state == SBC_STATE_ERASE && kept);
    CHECK(size >= 20);
    uint32_t hashed = Be32(data + 16);
    uint64_t end = 20ull + hashed;
    CHECK(end <= size);
    CHECK(g_client->programStart >= 20 && g_client->programStart <= g_client->programEnd);
    CHECK((uint64_t)g_client->programEnd + SBC_VERIFY_SIZE == end);
    CHECK(g_client->verifyStart == Be32(data + g_client->programEnd) &&
          g_client->verifyLength == Be32(data + g_client->programEnd + 4));

    // Program it: every line the updater sends lies inside the program lines.
    uint64_t now = 1000;
    uint8_t area[300];
    bool verified = false;
    for (int pass = 0; pass < 200000 && !verified; pass++) {
        now += 1;
        SolvarenBootloaderClient_Work(g_client, now);
        ComMessage m;
        ComMessage_Clear(&m);
        Buffer_Set(&m.body, area, sizeof area);
        int32_t before = g_client->state;
        if (SolvarenBootloaderClient_NextMessage(g_client, &m, now) != 1) {
            if (g_client->state == SBC_STATE_ERROR || g_client->state == SBC_STATE_ERRORWAIT) break;
            continue;
        }
        const char* method = (const char*)m.method.content;
        const char* reply = nullptr;
        if (!strcmp(method, "Erase")) {
            reply = "Erased";
        } else if (!strcmp(method, "Program")) {
            CHECK(m.body.length >= 5 && m.body.length == 5u + m.body.data[4]);
            reply = "Programmed";
        } else if (!strcmp(method, "Verify")) {
            CHECK(before == SBC_STATE_PROGRAM || before == SBC_STATE_VERIFY || before == SBC_STATE_VERIFYING);
            // every line is done: only the verify record is left
            CHECK((uint32_t)(g_client->firmware.readPtr - g_client->firmware.data) == g_client->programEnd);
            CHECK(m.body.length == SBC_VERIFY_SIZE);
            CHECK(Be32(m.body.data) == g_client->verifyStart);
            verified = true;
            break;
        } else {
            CHECK(!"a command other than Erase, Program or Verify"); // "Reboot" only after "Verified"
        }
        uint8_t echo[8];
        ComMessage r;
        ComMessage_Clear(&r);
        Buffer_Set(&r.body, echo, sizeof echo);
        if (!strcmp(reply, "Programmed")) Buffer_AddBuffer(&r.body, m.body.data, 4);
        ComValue_SetString(&r.function, SBC_FUNCTION, 0);
        ComMessage_SetMethodString(&r, reply);
        SolvarenBootloaderClient_MessageReceived(g_client, &r, now);
        CHECK((uint32_t)(g_client->firmware.readPtr - g_client->firmware.data) <= g_client->programEnd);
    }
    SolvarenBootloaderClient_SetState(g_client, SBC_STATE_IDLE);
    unlink(path.c_str());
    return 0;
}
