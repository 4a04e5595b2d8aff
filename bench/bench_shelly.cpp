// Shelly benchmarks, in a private network namespace of their own (as root;
// otherwise the device rows report an error):
//   Poll50       50 device stand-ins (Plus 1PM, tools/shellysim) on
//                127.0.0.2-51 port 80, each a SHELLY device polled at the
//                catalog's intervals (six polls: 2, 3, 5, 5, 10 and 2 s). The
//                clock moves 100 ms per round and every round ends when all
//                its requests have; real time and processor time are measured
//                over 200 rounds (20 s of schedule). The same schedule then
//                goes through one libcurl multi handle in the same run (each
//                reply parsed and its value extracted, as ours are).
//                ours_rps / curl_rps: requests per second; *_cpu_us: processor
//                time per request (the stand-ins, stepped on the same thread,
//                included on both sides); ratio: ours_rps / curl_rps.
//   CatalogMatch one identity per descriptor (147) matched against the whole
//                catalog: matches per second.
//   SilentSweep  a scan of 127.0.0.1/24 where all 254 hosts accept and never
//                answer: scan time (injected clock, 20 ms per pass) until the
//                sweep has ended, against 32 batches x 600 ms = 19.2 s and the
//                scan's 25 s minimum.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "BenchScratch.h"
#include "Libs/jansson.h"
#include "ShellySim.h"
#include "core/ComValue.h"
#include "core/NLog.h"
#include "core/Scheduler.h"
#include "core/StateMachineWorker.h"
#include "points/Shelly.h"
#include "points/ShellyDescriptor.h"
#include "points/ShellyService.h"
#include "points/VirtualDevice.h"
#include "points/VirtualManager.h"
#include "points/VirtualPoint.h"

namespace {

// A private network namespace with lo up, once: port 80 of 127.0.0.x is ours.
bool PrivateNet() {
    static int state = -1;
    if (state >= 0) return state == 1;
    state = 0;
    const char* ns = getenv("ORMU_NETNS");
    if (ns && !strcmp(ns, "1")) return (state = 1) == 1;
    if (getuid() != 0) return false;
    if (unshare(CLONE_NEWNET) == 0 && system("ip link set lo up") == 0) {
        setenv("ORMU_NETNS", "1", 1);
        state = 1;
    }
    return state == 1;
}

struct Scratch : BenchScratch {
    Scratch() : BenchScratch("shelly") {}
};

double CpuSeconds() {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}
double WallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string Ip(int i) {
    return "127.0.0." + std::to_string(i);
}
std::string Mac(int i) {
    char mac[13];
    snprintf(mac, sizeof mac, "A8032A%06X", i);
    return mac;
}

void NoSleep(uint32_t) {}

// One full pass of the scheduler: every round-robin task stepped once (a
// step of the worker runs one of them), without the throttle's sleep.
void WorkerPass(const uint64_t* now) {
    int n = g_StateMachineWorker.tasks.count + 1;
    for (int k = 0; k < n; k++)
        StateMachineWorker_Work(now);
}

size_t Requests(const ShellySim& sim) {
    size_t n = 0;
    for (const ShellySimDevice& d : sim.devices)
        n += d.requests.size();
    return n;
}

// ---- 50 devices polled ----

struct CurlLeg {
    CURL* easy = nullptr;
    std::string url, valuePath, body;
    uint32_t type = 0, interval = 0;
    uint64_t nextPoll = 0;
};

size_t Collect(char* data, size_t size, size_t count, void* user) {
    ((std::string*)user)->append(data, size * count);
    return size * count;
}

struct PollRig {
    static constexpr int kDevices = 50;
    Scratch scratch;
    ShellySim sim;
    std::vector<ShellyDevice*> states;
    std::vector<CurlLeg> curlLegs;
    CURLM* multi = nullptr;
    uint64_t now = 1000000;
    std::string error;

    PollRig() {
        NLog_Initialize();
        NLog_SetGlobalLevel(NLOG_ERR);
        StateMachineWorker_Initialize();
        g_StateMachineWorker_Platform.sleepUs = NoSleep;
        Scheduler_Initialize();
        if (VirtualManager_Initialize() != 0 || ShellyDescriptor_Load() != 0 || !Shelly_Register()) {
            error = "the point model could not be set up";
            return;
        }
        sim.devices.reserve(kDevices);
        for (int i = 0; i < kDevices; i++) {
            ShellySimDevice d = ShellySim_Device(Ip(2 + i), 2, "SNSW-001P16EU", Mac(i));
            d.app = "Plus1PM";
            d.channels = 1;
            d.channel.resize(1);
            sim.devices.push_back(d);
        }
        if (!sim.Start()) {
            error = sim.error;
            return;
        }
        for (int i = 0; i < kDevices; i++) {
            char id[40];
            snprintf(id, sizeof id, "%08x-0000-4000-8000-00000000005e", (unsigned)i);
            std::string record = std::string("{\"id\":\"") + id + "\",\"name\":\"Shelly\",\"model\":\"SHELLY\","
                                 "\"data\":{\"mac\":\"" + Mac(i) + "\",\"gen\":2,\"model\":\"SNSW-001P16EU\"}}";
            json_t* json = jansson_loads(record.c_str(), 0, nullptr);
            VirtualDevice* device = nullptr;
            if (VirtualManager_CreateDevice(SHELLY_MODEL_KEY, json, &device) != 0 || !device->handle) abort();
            jansson_decref(json);
            ShellyDevice* s = (ShellyDevice*)device->handle;
            // The address as the mDNS look-up leaves it (the cache holds 16 instances).
            snprintf(s->ip, sizeof s->ip, "%s", Ip(2 + i).c_str());
            s->ipValidUntil = UINT64_MAX;
            states.push_back(s);
            for (int l = 0; l < s->legCount; l++) {
                const ShellyDeviceLeg& leg = s->legs[l];
                if (leg.isOut || !leg.pollPath) continue;
                CurlLeg c;
                c.url = "http://" + Ip(2 + i) + leg.pollPath;
                c.valuePath = leg.valuePath ? leg.valuePath : "";
                c.type = leg.type;
                c.interval = leg.interval;
                curlLegs.push_back(c);
            }
        }
        curl_global_init(CURL_GLOBAL_DEFAULT);
        multi = curl_multi_init();
        for (CurlLeg& c : curlLegs) {
            c.easy = curl_easy_init();
            curl_easy_setopt(c.easy, CURLOPT_URL, c.url.c_str());
            curl_easy_setopt(c.easy, CURLOPT_WRITEFUNCTION, Collect);
            curl_easy_setopt(c.easy, CURLOPT_WRITEDATA, &c.body);
            curl_easy_setopt(c.easy, CURLOPT_TIMEOUT_MS, 2000L);
            curl_easy_setopt(c.easy, CURLOPT_NOSIGNAL, 1L);
            curl_easy_setopt(c.easy, CURLOPT_PRIVATE, &c);
        }
    }
    ~PollRig() {
        for (CurlLeg& c : curlLegs)
            curl_easy_cleanup(c.easy);
        if (multi) curl_multi_cleanup(multi);
        curl_global_cleanup();
        VirtualManager_Dispose(); // frees every device's state
        ShellyDescriptor_Dispose();
        Scheduler_Dispose();
        StateMachineWorker_Dispose();
        g_StateMachineWorker_Platform.sleepUs = nullptr;
        sim.Stop();
    }
    bool Busy() const {
        for (const ShellyDevice* s : states)
            for (int l = 0; l < s->legCount; l++)
                if (s->legs[l].inFlight) return true;
        return false;
    }
    void OursRound() {
        now += 100;
        for (ShellyDevice* s : states)
            ShellyDevice_Work(s, nullptr, now);
        do {
            WorkerPass(&now);
            sim.Step();
        } while (Busy());
    }
    void CurlRound() {
        now += 100;
        int added = 0;
        for (CurlLeg& c : curlLegs) {
            if (now < c.nextPoll) continue;
            c.nextPoll = now + c.interval;
            c.body.clear();
            curl_multi_add_handle(multi, c.easy);
            added++;
        }
        int running = added;
        while (added > 0) {
            curl_multi_perform(multi, &running);
            sim.Step();
            int left;
            while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
                if (m->msg != CURLMSG_DONE) continue;
                CurlLeg* c = nullptr;
                curl_easy_getinfo(m->easy_handle, CURLINFO_PRIVATE, (char**)&c);
                json_t* json = jansson_loads(c->body.c_str(), 0, nullptr);
                ComValue value;
                if (json) ShellyDescriptor_ExtractValue(json, c->valuePath.c_str(), c->type, &value);
                jansson_decref(json);
                curl_multi_remove_handle(multi, m->easy_handle);
                added--;
            }
        }
    }
};

void BM_Poll50(benchmark::State& state) {
    if (!PrivateNet()) {
        state.SkipWithError("no private network namespace (needs root)");
        return;
    }
    PollRig rig;
    if (!rig.error.empty()) {
        state.SkipWithError(rig.error.c_str());
        return;
    }
    constexpr int kRounds = 200;
    double oursRps = 0, curlRps = 0, oursCpu = 0, curlCpu = 0;
    size_t total = 0;
    for (auto _ : state) {
        size_t before = Requests(rig.sim);
        double w0 = WallSeconds(), c0 = CpuSeconds();
        for (int r = 0; r < kRounds; r++)
            rig.OursRound();
        double w1 = WallSeconds(), c1 = CpuSeconds();
        size_t ours = Requests(rig.sim) - before;
        for (int r = 0; r < kRounds; r++)
            rig.CurlRound();
        double w2 = WallSeconds(), c2 = CpuSeconds();
        size_t theirs = Requests(rig.sim) - before - ours;
        state.SetIterationTime(w1 - w0);
        oursRps = ours / (w1 - w0);
        curlRps = theirs / (w2 - w1);
        oursCpu = (c1 - c0) / ours * 1e6;
        curlCpu = (c2 - c1) / theirs * 1e6;
        total = ours;
        for (ShellySimDevice& d : rig.sim.devices)
            d.requests.clear();
    }
    state.counters["requests"] = (double)total;
    state.counters["ours_rps"] = oursRps;
    state.counters["curl_rps"] = curlRps;
    state.counters["ours_cpu_us"] = oursCpu;
    state.counters["curl_cpu_us"] = curlCpu;
    state.counters["ratio"] = oursRps / curlRps;
}
BENCHMARK(BM_Poll50)->UseManualTime()->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);

// ---- catalog matches ----

void BM_CatalogMatch(benchmark::State& state) {
    if (ShellyDescriptor_Load() != 0) {
        state.SkipWithError("catalog");
        return;
    }
    std::vector<ShellyIdentity> identities;
    size_t i;
    json_t* descriptor;
    jansson_array_foreach(g_devices, i, descriptor) {
        json_t* match = jansson_object_get(descriptor, "match");
        ShellyIdentity id;
        id.gen = (int32_t)jansson_integer_value(jansson_object_get(match, "gen"));
        snprintf(id.type, sizeof id.type, "%s", js_getString(match, "type") ? js_getString(match, "type") : "");
        snprintf(id.model, sizeof id.model, "%s", js_getString(match, "model") ? js_getString(match, "model") : "");
        snprintf(id.profile, sizeof id.profile, "%s",
                 js_getString(match, "profile") ? js_getString(match, "profile") : "");
        identities.push_back(id);
    }
    size_t wrong = 0;
    for (auto _ : state) {
        for (size_t k = 0; k < identities.size(); k++) {
            const json_t* best = ShellyDescriptor_Match(&identities[k]);
            benchmark::DoNotOptimize(best);
        }
    }
    for (size_t k = 0; k < identities.size(); k++)
        wrong += ShellyDescriptor_Match(&identities[k]) != jansson_array_get(g_devices, k);
    state.SetItemsProcessed(state.iterations() * (int64_t)identities.size());
    state.counters["descriptors"] = (double)identities.size();
    state.counters["mismatched"] = (double)wrong; // an earlier descriptor of the same match wins
    ShellyDescriptor_Dispose();
}
BENCHMARK(BM_CatalogMatch)->Repetitions(5);

// ---- a silent /24 ----

sockaddr_in g_address, g_mask;
ifaddrs g_interface;
char g_name[] = "eth0";
int OneInterface(ifaddrs** out) {
    g_address = sockaddr_in{};
    g_address.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &g_address.sin_addr);
    g_mask = sockaddr_in{};
    g_mask.sin_family = AF_INET;
    inet_pton(AF_INET, "255.255.255.0", &g_mask.sin_addr);
    g_interface = ifaddrs{};
    g_interface.ifa_name = g_name;
    g_interface.ifa_flags = IFF_UP | IFF_BROADCAST;
    g_interface.ifa_addr = (sockaddr*)&g_address;
    g_interface.ifa_netmask = (sockaddr*)&g_mask;
    *out = &g_interface;
    return 0;
}
void NoFree(ifaddrs*) {}

void BM_SilentSweep(benchmark::State& state) {
    if (!PrivateNet()) {
        state.SkipWithError("no private network namespace (needs root)");
        return;
    }
    NLog_Initialize();
    NLog_SetGlobalLevel(NLOG_ERR);
    StateMachineWorker_Initialize();
    g_StateMachineWorker_Platform.sleepUs = NoSleep;
    ShellySim sim;
    sim.devices.reserve(254);
    for (int h = 1; h <= 254; h++) {
        ShellySimDevice d = ShellySim_Device(Ip(h), 2, "SNSW-001X16EU", Mac(h));
        d.silent = true;
        sim.devices.push_back(d);
    }
    if (!sim.Start()) {
        state.SkipWithError(sim.error.c_str());
        return;
    }
    ShellyService_Platform saved = g_ShellyService_Platform;
    g_ShellyService_Platform = {OneInterface, NoFree};
    ShellyService* s = new ShellyService{};
    Mdns_Browser_Init(&s->browser);
    s->running = 1;
    g_ShellyService = s;
    uint64_t now = 5000000, sweepMs = 0;
    double real = 0;
    for (auto _ : state) {
        double w0 = WallSeconds();
        uint64_t start = now;
        ShellyService_StartScan(s, now);
        while (s->nextHost != SHELLYSERVICE_NO_SWEEP || s->probesInFlight > 0) {
            now += 20;
            ShellyService_ScanPump(s, now);
            for (int k = 0; k < 3; k++) {
                WorkerPass(&now);
                sim.Step();
            }
        }
        sweepMs = now - start;
        real = WallSeconds() - w0;
        state.SetIterationTime(real);
        // Let the scan end (its 25 s) before the next repetition starts one.
        while (s->scanning) {
            now += 500;
            ShellyService_ScanPump(s, now);
        }
        for (ShellySimDevice& d : sim.devices)
            d.requests.clear();
    }
    state.counters["sweep_ms"] = (double)sweepMs;
    state.counters["limit_ms"] = 32.0 * SHELLYSERVICE_PROBE_TIMEOUT_MS;
    state.counters["minimum_ms"] = (double)SHELLYSERVICE_SCAN_MS;
    state.counters["real_s"] = real;
    g_ShellyService = nullptr;
    for (ShellyServiceProbe& p : s->probes)
        if (p.client) abort(); // every probe has ended
    delete s;
    g_ShellyService_Platform = saved;
    sim.Stop();
    StateMachineWorker_Dispose();
    g_StateMachineWorker_Platform.sleepUs = nullptr;
}
BENCHMARK(BM_SilentSweep)->UseManualTime()->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);

} // namespace
