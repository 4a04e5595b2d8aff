// Fuzz harness: datagrams into a running time query, over the client's real
// UDP socket. The harness is the time server, on a loopback socket of its
// own; the client's task sends its request there and the input's datagrams
// come back as replies (any size; with the request's nonce as originate when
// asked, so the time checks are reached), from the server or from another
// socket. The task is stepped with an injected time.
//
// Then datagrams, each a flag byte (bit 0: originate is the nonce, bit 1:
// sent from another socket, bit 2: the reply time-out passes), a length byte
// and the bytes. Checked: the callback comes exactly once per query, with a
// time only for a reply of the server, and the client ends idle.
#include "FuzzBytes.h"
#include "FuzzLoopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/NLog.h"
#include "core/NTPClient.h"
#include "core/StateMachineWorker.h"

namespace {

int g_Server = -1, g_Stranger = -1;
int g_Calls = 0, g_Error = -1;

int Done(NTPClient*, uint64_t, int error, void*, uint64_t unixMs) {
    g_Calls++;
    g_Error = error;
    if (error != 0 && unixMs != 0) abort();
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    NLog_SetGlobalLevel(NLOG_FTL);
    if (StateMachineWorker_Initialize() != 0 || NTPClient_InitializeGlobal() != 0) abort();
    g_Server = fuzzloopback::Bound();
    g_Stranger = fuzzloopback::Bound();
    if (NTPClient_SetServer("127.0.0.1", fuzzloopback::PortOf(g_Server)) != 0) abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    FuzzBytes in{data, size};
    g_Calls = 0;
    g_Error = -1;
    static uint64_t now = 1000;
    if (NTPClient_Get(g_NTPClient, nullptr, Done) != 0) abort();
    for (int i = 0; i < 8 && g_NTPClient->state != NTPCLIENT_AWAITING; i++)
        NTPClient_Work(g_NTPClient->task, now += 10);
    if (g_NTPClient->state != NTPCLIENT_AWAITING) abort();
    uint8_t request[NTPCLIENT_PACKET_SIZE];
    sockaddr_in client{};
    socklen_t length = sizeof client;
    if (recvfrom(g_Server, request, sizeof request, 0, (sockaddr*)&client, &length) != NTPCLIENT_PACKET_SIZE)
        abort();

    bool fromServer = false;
    while (!in.done() && g_NTPClient->state == NTPCLIENT_AWAITING) {
        uint8_t flags = in.byte();
        size_t n = in.byte();
        std::string bytes;
        while (n-- > 0 && !in.done())
            bytes += (char)in.byte();
        if ((flags & 1) && bytes.size() >= 32) bytes.replace(24, 8, (const char*)request + 40, 8);
        int from = (flags & 2) ? g_Stranger : g_Server;
        fromServer |= from == g_Server;
        if (sendto(from, bytes.data(), bytes.size(), 0, (sockaddr*)&client, sizeof client) < 0) abort();
        if (flags & 4) now += NTPCLIENT_REPLY_TIMEOUT_MS;
        NTPClient_Work(g_NTPClient->task, now += 10);
    }
    for (int i = 0; i < 4 && g_NTPClient->state != NTPCLIENT_IDLE; i++)
        NTPClient_Work(g_NTPClient->task, now += NTPCLIENT_REPLY_TIMEOUT_MS);
    if (g_Calls != 1 || g_NTPClient->state != NTPCLIENT_IDLE) abort();
    if (g_Error == 0 && !fromServer) abort();
    StateMachineWorker_Work(&now); // frees the query's deleted task
    if (g_StateMachineWorker.tasks.count != 0) abort();
    return 0;
}
