// Fuzz harness: bytes a Modbus daemon sends on its socket, through the
// supervisor's splitter and checks, the master's routing by slave id and the
// master devices' value, error and status handlers (byte 0 even), or the
// slave device's handlers (byte 0 odd), onto real virtual points. No process
// is started: the supervisors are set ready by hand. The same bytes then come
// through the supervisor's socket, read by its ready step (the receive loop),
// with a sleeping child of the harness standing in for the daemon's process.
// Checked: nothing is read outside a checked payload (the sanitizers), the
// held count stays in its buffer, and every point keeps its type.
#include "FuzzScratch.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Libs/jansson.h"
#include "core/Scheduler.h"
#include "core/StateMachineWorker.h"
#include "hardware/ModbusMaster.h"
#include "hardware/ModbusMasterDevice.h"
#include "hardware/ModbusSlaveDevice.h"
#include "points/VirtualDevice.h"
#include "points/VirtualManager.h"
#include "points/VirtualPoint.h"

namespace {

constexpr char kPoints[] = R"([
  {"name":"a","type":11,"direction":1,"combine":"uint32_be","registers":[{"address":100},{"address":101}]},
  {"name":"b","type":7,"direction":1,"combine":"int64_le","registers":[{"address":102},{"address":103},{"address":104},{"address":105}]},
  {"name":"c","type":9,"direction":1,"registers":[{"function":1,"address":3}]},
  {"name":"d","type":10,"direction":1,"combine":"float32_le","registers":[{"address":101},{"address":100}]},
  {"name":"e","type":11,"direction":0,"registers":[{"address":100}]}])";

VirtualDevice* g_Master = nullptr;
VirtualDevice* g_Slave = nullptr;

VirtualDevice* Make(const char* id, const char* data) {
    std::string text = std::string(R"({"id":")") + id + R"(","name":")" + id + R"(","data":)" + data + "}";
    json_t* record = jansson_loads(text.c_str(), 0, nullptr);
    VirtualDevice* device = nullptr;
    if (!record || VirtualManager_CreateDevice(MBS_MODEL_KEY, record, &device) != 0) abort();
    jansson_decref(record);
    return device;
}

// A child that only waits, as the daemon's process; a new one when the
// supervisor stopped the last (a restart after a frame that can never complete).
pid_t g_Child = -1;
pid_t Child() {
    if (g_Child > 0 && waitpid(g_Child, nullptr, WNOHANG) == 0) return g_Child;
    // Signals are held over the fork: the fuzzer's handlers and exit work are
    // not the child's, and a stop that comes at once must simply end it.
    sigset_t all, old;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &old);
    g_Child = fork();
    if (g_Child == 0) {
        for (int signal = 1; signal < NSIG; signal++)
            ::signal(signal, SIG_DFL);
        sigprocmask(SIG_SETMASK, &old, nullptr);
        for (;;)
            pause();
    }
    sigprocmask(SIG_SETMASK, &old, nullptr);
    if (g_Child < 0) abort();
    return g_Child;
}
void EndChild() {
    if (g_Child > 0) kill(g_Child, SIGKILL), waitpid(g_Child, nullptr, 0);
}

// The bytes through the socket, in writes of `chunk`, each followed by a ready step.
void ThroughSocket(ModbusDaemon* d, const uint8_t* data, size_t size, size_t chunk) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, sv) != 0) abort();
    d->pid = Child();
    d->socket = sv[0];
    d->held = 0;
    d->state = MODBUSDAEMON_READY;
    for (size_t at = 0; at < size && d->state == MODBUSDAEMON_READY; at += chunk) {
        size_t n = size - at < chunk ? size - at : chunk;
        if (write(sv[1], data + at, n) != (ssize_t)n) abort();
        ModbusDaemon_Work(d, 1000);
        if (d->held < 0 || d->held > MODBUS_FRAME_BUFFER) abort();
    }
    if (d->socket == sv[0]) close(sv[0]);
    close(sv[1]);
    d->socket = -1;
    d->pid = -1;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzzscratch::Enter(argc, argv, "modbusdaemon");
    if (StateMachineWorker_Initialize() != 0 || Scheduler_Initialize() != 0) abort();
    if (VirtualManager_Initialize() != 0 || ModbusMasterRegistry_InitializeGlobal("/nonexistent") != 0) abort();
    if (MBS_Register() != 0) abort();
    std::string master = std::string(R"({"type":"master","tcp_host":"127.0.0.1","slave_id":1,"points":)") + kPoints + "}";
    std::string slave = std::string(R"({"type":"slave","tcp_bind":"127.0.0.1","nb_bits":8,"points":)") + kPoints + "}";
    g_Master = Make("0e0e0e0e-1111-4222-8333-444455556666", master.c_str());
    g_Slave = Make("0f0f0f0f-1111-4222-8333-444455556666", slave.c_str());
    atexit(EndChild);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 64 * 1024) return 0;
    ModbusDaemon* d = data[0] & 1 ? &ModbusSlaveDevice_Of(g_Slave)->daemon
                                  : &g_ModbusMasterRegistry->masters[0]->daemon;
    size_t chunk = (size_t)(data[0] >> 1) * 16 + 1;
    for (size_t at = 1; at < size; at += chunk) {
        d->state = MODBUSDAEMON_READY; // a restart (oversized frame) is undone for the next bytes
        size_t n = size - at < chunk ? size - at : chunk;
        if (n > (size_t)(MODBUS_FRAME_BUFFER - d->held)) n = (size_t)(MODBUS_FRAME_BUFFER - d->held);
        ModbusDaemon_Feed(d, data + at, (int32_t)n);
        if (d->held < 0 || d->held > MODBUS_FRAME_BUFFER) abort();
    }
    ThroughSocket(d, data + 1, size - 1, chunk);
    d->held = 0;
    d->state = MODBUSDAEMON_START;
    for (VirtualDevice* device : {g_Master, g_Slave})
        for (LinkedList_Node* node = device->points.head; node; node = node->next) {
            VirtualPoint* p = (VirtualPoint*)node->item;
            if (p->value.type == COMVALUE_NONE) abort();
        }
    return 0;
}
