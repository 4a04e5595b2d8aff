// The cloud link end to end: the cloud stand-in program (tools/cloudsim)
// on 127.0.0.1 calls the device's Core session through the whole stack
// (TCP, link frames, network header, bus, transport, device, encrypted spawn,
// JSON call and reply). The device side is this program, built from the
// library the controller uses (scheduler, bus, cloud client, Core session),
// not the full controller.
//
//   BM_CoreReadCalls/0     "Read" calls per second, one after another, with
//                          the scheduler stepping as fast as it can
//   BM_CoreReadCalls/1     the same with the controller's loop throttle (50
//                          full passes per second) at its settled sleep
//   BM_IdleConnectedCpu/0  the device's CPU share over 30 s while connected
//                          and idle (link heartbeats, keep-alives and the 10 s
//                          central heartbeat only), the throttle starting
//                          cold as in a freshly started controller (its sleep
//                          grows by 10 us a second)
//   BM_IdleConnectedCpu/1  the same with the throttle at its settled sleep
//   BM_NotificationDeliveries  notifications per second to the stand-in's
//                          authentication side, one after another: each a
//                          NotificationDefinition_Send to one recipient, the
//                          scheduler stepping until the stand-in prints the
//                          {"event":"notification"} line of it (compare with
//                          BM_CoreReadCalls/0 of the same run)
//   BM_VirtualPointCalls/M/T  calls per second on "STRING(VirtualDevice)",
//                          one after another: M 0 "point" "get", M 1 "point"
//                          "write" of a new value each call (the device file
//                          is saved at the manager's next pass); T 0 with the
//                          scheduler stepping as fast as it can, T 1 with the
//                          throttle at its settled sleep (as BM_CoreReadCalls)
// The settled sleep is preset to one round-robin pass per 20 ms for the tasks
// this program has; the full controller has more tasks and so more steps.
// The device is keyed as the controller keys it: the authentication client
// is the session layer's key store and makes the device's pair at the start.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "Libs/JSON.h"
#include "Libs/jansson.h"
#include "core/ComID.h"
#include "core/NLog.h"
#include "core/OrmuCore.h"
#include "core/OrmuCoreConfig.h"
#include "core/OrmuCoreSession.h"
#include "core/StateMachineWorker.h"
#include "core/portability.h"
#include "core/Scheduler.h"
#include "Libs/wrap_key.h"
#include "core/OrmuCoreKey.h"
#include "points/NotificationDefinition.h"
#include "points/VirtualDevice.h"
#include "points/VirtualManager.h"
#include "CloudSim.h"
#include "CloudsimAuth.h"
#include "wcom/Auth_Client.h"
#include "wcom/wComSession.h"

namespace {

double SecondsNow() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

constexpr uint8_t kMac[6] = {0x02, 0x00, 0x00, 0x4f, 0x52, 0x4d};
constexpr const char kDeviceId[] = "50469327-0000-0000-0000-0200004f524d";

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Link {
    bool ready = false;
    std::string error;
    std::string home;
    pid_t pid = -1;
    int in = -1, out = -1;
    std::string buffer;
    uint64_t notifications = 0; // {"event":"notification"} lines read so far

    // Lines the stand-in printed that are not events (notification events are counted).
    std::string TakeAnswer() {
        char chunk[8192];
        ssize_t n;
        while ((n = read(out, chunk, sizeof chunk)) > 0)
            buffer.append(chunk, (size_t)n);
        for (size_t nl; (nl = buffer.find('\n')) != std::string::npos;) {
            std::string line = buffer.substr(0, nl);
            buffer.erase(0, nl + 1);
            if (line.find("\"event\":\"notification\"") != std::string::npos) notifications++;
            if (line.find("\"event\"") == std::string::npos) return line;
        }
        return {};
    }
    // Steps the device until the stand-in answers (or `ms` pass).
    std::string Ask(const std::string& command, uint64_t ms, bool yield) {
        std::string line = command + "\n";
        if (write(in, line.data(), line.size()) != (ssize_t)line.size()) return {};
        uint64_t until = SystemMonotonicMS() + ms;
        while (SystemMonotonicMS() < until) {
            StateMachineWorker_Work(nullptr);
            if (yield) {
                pollfd fd = {out, POLLIN, 0};
                poll(&fd, 1, 0);
            }
            std::string answer = TakeAnswer();
            if (!answer.empty()) return answer;
        }
        return {};
    }
};
Link g_link;

std::string Program() {
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "cloudsim";
    self[n] = 0;
    std::string path(self);
    path = path.substr(0, path.rfind('/')); // .../bench
    return path.substr(0, path.rfind('/')) + "/cloudsim";
}

bool SetUp() {
    Link& l = g_link;
    if (l.ready || !l.error.empty()) return l.ready;
    NLog_SetGlobalLevel(NLOG_WRN);
    jansson_InstallAllocator();
    std::string program = Program();
    if (access(program.c_str(), X_OK) != 0) {
        l.error = program + " is not built";
        return false;
    }
    char base[] = "/tmp/bench_cloud.XXXXXX";
    if (!mkdtemp(base)) {
        l.error = "no scratch folder";
        return false;
    }
    l.home = base;
    std::string cloud = l.home + "/cloud", device = l.home + "/device";
    mkdir(cloud.c_str(), 0700);
    mkdir(device.c_str(), 0755);
    mkdir((device + "/certs").c_str(), 0755);

    // The device's key pair, made by the controller's own start-up step; its
    // public record is what the stand-in holds of it.
    if (chdir(device.c_str()) != 0) return false;
    StateMachineWorker_Initialize();
    wrap_key_SetGlobalPath((device + "/wrap.key").c_str());
    ComID_FromMAC(&g_OrmuCore.device, kMac);
    if (Auth_Client_InitializeGlobal() != 0 || OrmuCore_InitializeKey() != 0) {
        l.error = "the device's key cannot be made";
        return false;
    }
    std::ofstream(cloud + "/" + kDeviceId + ".public", std::ios::binary)
        << ReadFile(device + "/certs/" + kDeviceId + ".public");

    int toChild[2], fromChild[2];
    if (pipe(toChild) != 0 || pipe(fromChild) != 0) return false;
    l.pid = fork();
    if (l.pid == 0) {
        dup2(toChild[0], 0);
        dup2(fromChild[1], 1);
        int err = open((cloud + "/cloudsim.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (err >= 0) dup2(err, 2);
        execl(program.c_str(), program.c_str(), "-p", "0", "-d", cloud.c_str(), (char*)nullptr);
        _exit(127);
    }
    close(toChild[0]);
    close(fromChild[1]);
    l.in = toChild[1];
    l.out = fromChild[0];
    int port = 0;
    for (uint64_t until = SystemMonotonicMS() + 20000; !port && SystemMonotonicMS() < until;) {
        pollfd fd = {l.out, POLLIN, 0};
        poll(&fd, 1, 100);
        char chunk[4096];
        ssize_t n = read(l.out, chunk, sizeof chunk);
        if (n > 0) l.buffer.append(chunk, (size_t)n);
        size_t at = l.buffer.find("\"port\":");
        if (at != std::string::npos) port = atoi(l.buffer.c_str() + at + 7);
    }
    fcntl(l.out, F_SETFL, O_NONBLOCK);
    if (!port) {
        l.error = "the stand-in did not start";
        return false;
    }
    l.buffer.clear();

    // The stand-in's public key records (central and authentication server)
    // under "certs", trusted by the device.
    for (const char* id : {CloudSim_CENTRAL_ID, CloudsimAuth_AUTH_ID}) {
        std::string name = std::string(id) + ".public";
        std::ofstream("certs/" + name, std::ios::binary) << ReadFile(cloud + "/" + name);
    }

    OrmuCore_ReadConfig(nullptr);
    jansson_object_set_new(g_OrmuCore.config, "cloud",
                           jansson_pack("{s:s, s:i}", "host", "127.0.0.1", "port", port));
    OrmuCore_InitializeCloud();
    std::string answer = l.Ask("wait encrypted 20000", 25000, true);
    if (answer.find("\"ok\":true") == std::string::npos) {
        l.error = "no encrypted session: " + answer;
        return false;
    }
    l.ready = true;
    return true;
}

// on: the controller's settings; settled: with the sleep the throttle ends up at.
void Throttle(bool on, bool settled = false) {
    if (!on) {
        StateMachineWorker_SetThrottle(0, 0, 0, 0, 0);
        return;
    }
    StateMachineWorker_SetThrottle(1, 50, 5, 10, 1000);
    if (settled) {
        uint32_t tasks = g_StateMachineWorker.tasks.count > 0 ? g_StateMachineWorker.tasks.count : 1;
        g_StateMachineWorker.throttle.sleep = 1000000 / (50 * tasks);
    }
}

// The stand-in's "bench" command, once per iteration: the stand-in times the
// calls on its side; the throttle is let go at the end.
void CloudSimCalls(benchmark::State& state, const std::string& command) {
    double answered = 0, ms = 0, sent = 0;
    for (auto _ : state) {
        std::string answer = g_link.Ask(command, 120000, false);
        json_t* json = jansson_loads(answer.c_str(), 0, nullptr);
        double took = JSON_getDouble(json, "ms", 0, nullptr);
        answered += JSON_getDouble(json, "answered", 0, nullptr);
        sent += JSON_getDouble(json, "calls", 0, nullptr);
        jansson_decref(json);
        if (took <= 0) {
            state.SkipWithError(("no answer: " + answer).c_str());
            break;
        }
        ms += took;
        state.SetIterationTime(took / 1000.0);
    }
    Throttle(false);
    state.counters["calls_per_s"] = ms > 0 ? answered * 1000.0 / ms : 0;
    state.counters["ms_per_call"] = answered > 0 ? ms / answered : 0;
    state.counters["unanswered"] = sent - answered;
}

void BM_CoreReadCalls(benchmark::State& state) {
    if (!SetUp()) {
        state.SkipWithError(g_link.error.c_str());
        return;
    }
    const bool throttled = state.range(0) != 0;
    Throttle(throttled, true);
    const int calls = throttled ? 50 : 500;
    CloudSimCalls(state, "bench " + std::to_string(calls) + " STRING(Core) Read {}");
}
BENCHMARK(BM_CoreReadCalls)->Arg(0)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CoreReadCalls)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// One notification to one recipient, no report: what a delivery costs without
// the table (the rendering has a benchmark of its own).
constexpr char kNotification[] = "{\"id\":\"dddddddd-0000-4000-8000-0000000000aa\",\"name\":\"Bench\","
                                 "\"title\":\"Report {report}\",\"message\":\"Daily figures\",\"recipients\":"
                                 "[\"11111111-aaaa-4bbb-8ccc-000000000001\"]}";

void BM_NotificationDeliveries(benchmark::State& state) {
    if (!SetUp()) {
        state.SkipWithError(g_link.error.c_str());
        return;
    }
    Throttle(false);
    // The authentication server's encrypted session comes after the central's.
    for (uint64_t until = SystemMonotonicMS() + 20000;
         !(g_AuthClient && g_AuthClient->encryptedSession) && SystemMonotonicMS() < until;) {
        StateMachineWorker_Work(nullptr);
        g_link.TakeAnswer();
    }
    NotificationDefinition* d = nullptr;
    json_t* json = jansson_loads(kNotification, 0, nullptr);
    if (!(g_AuthClient && g_AuthClient->encryptedSession) || NotificationDefinition_InitializePtr(json, &d) != 0) {
        jansson_decref(json);
        state.SkipWithError("no encrypted session with the authentication server");
        return;
    }
    const int deliveries = 500;
    double delivered = 0, seconds = 0;
    for (auto _ : state) {
        const double t0 = SecondsNow();
        int done = 0;
        for (; done < deliveries; done++) {
            const uint64_t seen = g_link.notifications;
            if (NotificationDefinition_Send(d) != 0) break;
            for (uint64_t until = SystemMonotonicMS() + 5000;
                 g_link.notifications == seen && SystemMonotonicMS() < until;) {
                StateMachineWorker_Work(nullptr);
                g_link.TakeAnswer();
            }
            if (g_link.notifications == seen) break;
        }
        const double took = SecondsNow() - t0;
        if (done < deliveries) {
            state.SkipWithError("a notification did not arrive");
            break;
        }
        delivered += done;
        seconds += took;
        state.SetIterationTime(took);
    }
    NotificationDefinition_DisposePtr(&d);
    state.counters["deliveries_per_s"] = seconds > 0 ? delivered / seconds : 0;
    state.counters["ms_per_delivery"] = delivered > 0 ? seconds * 1000.0 / delivered : 0;
}
BENCHMARK(BM_NotificationDeliveries)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

double CpuSeconds() {
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return (double)usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + (double)usage.ru_stime.tv_sec +
           usage.ru_stime.tv_usec / 1e6;
}

void BM_IdleConnectedCpu(benchmark::State& state) {
    if (!SetUp()) {
        state.SkipWithError(g_link.error.c_str());
        return;
    }
    Throttle(true, state.range(0) != 0);
    double share = 0, passes = 0;
    for (auto _ : state) {
        uint64_t start = SystemMonotonicMS();
        double cpu = CpuSeconds();
        uint64_t steps = 0;
        while (SystemMonotonicMS() < start + 30000) {
            StateMachineWorker_Work(nullptr);
            steps++;
            if ((steps & 1023) == 0) g_link.TakeAnswer(); // keeps the stand-in's pipe drained
        }
        double wall = (SystemMonotonicMS() - start) / 1000.0;
        share = (CpuSeconds() - cpu) / wall * 100.0;
        passes = steps / wall;
        state.SetIterationTime(wall);
    }
    Throttle(false);
    state.counters["cpu_percent"] = share;
    state.counters["steps_per_s"] = passes;
}
BENCHMARK(BM_IdleConnectedCpu)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// The virtual manager with one device of one I32 output, made at the first
// call so that the figures above are taken without it.
constexpr char kVirtualDevice[] = "b0b0b0b0-0000-4000-8000-000000000001";
int CreatePoint(VirtualDeviceModel*, void*, json_t*, VirtualDevice* device) {
    return VirtualDevice_CreatePoint(device, jansson_pack("{s:s, s:i, s:i}", "name", "p", "direction", 1, "type", 7),
                                     nullptr);
}
bool VirtualSetUp() {
    if (g_VirtualManager) return true;
    Scheduler_Initialize();
    if (VirtualManager_Initialize() != 0) return false;
    VirtualDeviceModel* model = VirtualManager_RegisterModel(nullptr, "device", "BENCH", "Bench");
    if (!model) return false;
    model->create = CreatePoint;
    json_t* record = jansson_pack("{s:s, s:s, s:{}}", "id", kVirtualDevice, "name", "bench", "data");
    int rc = VirtualManager_CreateDevice("BENCH", record, nullptr);
    jansson_decref(record);
    return rc == 0;
}

void BM_VirtualPointCalls(benchmark::State& state) {
    if (!SetUp() || !VirtualSetUp()) {
        state.SkipWithError(g_link.error.empty() ? "no virtual manager" : g_link.error.c_str());
        return;
    }
    const bool write = state.range(0) != 0, throttled = state.range(1) != 0;
    Throttle(throttled, true);
    const int calls = throttled ? 50 : 500;
    std::string id = std::string(kVirtualDevice) + ".p";
    std::string params = write ? R"J({"cmd":"write","id":")J" + id + R"J(","value":"I32(%n)"})J"
                               : R"J({"cmd":"get","id":")J" + id + R"J("})J";
    CloudSimCalls(state, "bench " + std::to_string(calls) + " STRING(VirtualDevice) point " + params);
}
BENCHMARK(BM_VirtualPointCalls)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VirtualPointCalls)
    ->Args({0, 1})
    ->Args({1, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

struct TearDown {
    ~TearDown() {
        if (g_link.pid > 0) {
            kill(g_link.pid, SIGTERM);
            waitpid(g_link.pid, nullptr, 0);
        }
        if (!g_link.home.empty()) {
            std::string command = "rm -rf '" + g_link.home + "'";
            int ignored = system(command.c_str());
            (void)ignored;
        }
    }
} g_tearDown;

} // namespace
