// Device key bootstrap and vesk uploads.
//   BM_KeyBootstrap_FirstStart: an empty working directory each time: wrap
//     key, 1024-bit key generation, both key files, the lock.
//   BM_KeyBootstrap_LaterStart: the files of a first start: read the wrap key,
//     load and unlock the private key.
//   BM_VeskUpload: a 10 MiB file PUT by a vesk item (from the service's
//     accepted reply on: URL with the write key, the PUT stepped by the
//     scheduler in a tight loop) to a local nginx, beside `curl -T` of the
//     same file to the same server in the same iteration. "ratio" is curl's
//     time over ours (1.0: as fast as curl).
// Needs nginx and curl for the upload rows.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Libs/Folder.h"
#include "Libs/jansson.h"
#include "Libs/wrap_key.h"
#include "core/ComID.h"
#include "core/OrmuCore.h"
#include "core/OrmuCoreKey.h"
#include "core/StateMachineWorker.h"
#include "wcom/Auth_Client.h"
#include "wcom/veskClient.h"

// The peer fixtures of the tests, built in here (they need no test framework).
#include "../tests/fakes/NginxPeer.cpp"
#include "../tests/fakes/TestCerts.cpp"
#include "../tests/fakes/TestPeer.cpp"

extern char** environ;

namespace {

constexpr uint8_t kMac[6] = {0x02, 0x00, 0x00, 0x4f, 0x52, 0x4d};
constexpr size_t kUploadSize = 10u << 20;

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// A scratch working directory with "certs", the wrap key setting pointing into it.
struct Scratch {
    std::string dir, old;
    Scratch() {
        char base[] = "/tmp/ormu-bench-auth.XXXXXX";
        dir = mkdtemp(base) ? base : "";
        char cwd[4096];
        old = getcwd(cwd, sizeof cwd) ? cwd : ".";
        if (!dir.empty() && chdir(dir.c_str()) == 0) Folder_Create("certs");
        wrap_key_SetGlobalPath((dir + "/wrap.key").c_str());
        StateMachineWorker_Initialize();
        g_OrmuCore = OrmuCore{};
        ComID_FromMAC(&g_OrmuCore.device, kMac);
    }
    ~Scratch() {
        Auth_Client_DisposeGlobal();
        StateMachineWorker_Dispose();
        wrap_key_SetGlobalPath(nullptr);
        if (chdir(old.c_str()) != 0) return;
        if (!dir.empty()) TestPeer_Run("rm -rf '" + dir + "'");
    }
    void RemoveKeys() { TestPeer_Run("rm -f '" + dir + "/wrap.key' '" + dir + "'/certs/*"); }
};

void BM_KeyBootstrap_FirstStart(benchmark::State& state) {
    Scratch scratch;
    for (auto _ : state) {
        state.PauseTiming();
        scratch.RemoveKeys();
        Auth_Client_DisposeGlobal();
        state.ResumeTiming();
        if (OrmuCore_InitializeKey() != 0) {
            state.SkipWithError("the bootstrap failed");
            return;
        }
    }
}

void BM_KeyBootstrap_LaterStart(benchmark::State& state) {
    Scratch scratch;
    if (OrmuCore_InitializeKey() != 0) {
        state.SkipWithError("the first start failed");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        Auth_Client_DisposeGlobal();
        state.ResumeTiming();
        if (OrmuCore_InitializeKey() != 0) {
            state.SkipWithError("the bootstrap failed");
            return;
        }
    }
}

struct Server {
    bool ready = false;
    std::string error, dir, file;
    NginxPeer nginx;
};

Server& Nginx() {
    static Server s;
    static bool tried = false;
    if (tried) return s;
    tried = true;
    char base[] = "/tmp/ormu-bench-vesk.XXXXXX";
    if (!mkdtemp(base)) {
        s.error = "mkdtemp failed";
        return s;
    }
    s.dir = base;
    atexit([] {
        NginxPeer_Stop(&Nginx().nginx);
        if (!Nginx().dir.empty()) TestPeer_Run("rm -rf '" + Nginx().dir + "'");
    });
    if (TestPeer_FindProgram("curl").empty()) {
        s.error = "curl is not installed";
        return s;
    }
    // nginx serves HTTPS too, which needs a certificate (the upload goes over HTTP).
    TestCerts certs;
    if (!TestCerts_Make(s.dir, &certs)) {
        s.error = "openssl could not make the certificates: " + certs.log;
        return s;
    }
    if (!NginxPeer_Start(&s.nginx, s.dir, certs.serverCert, certs.serverKey)) {
        s.error = s.nginx.error;
        return s;
    }
    std::string block(1 << 20, '\0');
    for (size_t i = 0; i < block.size(); i++)
        block[i] = static_cast<char>(i * 131 + 7);
    std::string content;
    while (content.size() < kUploadSize)
        content += block;
    s.file = s.dir + "/upload.bin";
    TestPeer_WriteFile(s.file, content);
    s.ready = true;
    return s;
}

// One vesk upload from "SendAccepted" to "Done": seconds, or -1.
double UploadOurs(Server& s) {
    veskClientFile* item = nullptr;
    if (veskClient_OpenFile(s.file.c_str(), &item) != 0) return -1;
    std::string url = "http://127.0.0.1:" + std::to_string(s.nginx.httpPort) + "/put/ours.bin";
    wString_Set(&item->remoteURL, url.c_str());
    for (int i = 0; i < 16; i++)
        item->writeKey[i] = (uint8_t)(0x30 + i);
    item->state = veskClientFile_State_SendAccepted;
    auto start = std::chrono::steady_clock::now();
    while (item->state != veskClientFile_State_Done && item->state != veskClientFile_State_Error &&
           item->state != veskClientFile_State_Failed)
        StateMachineWorker_Work(nullptr);
    double t = Seconds(start);
    bool ok = item->state == veskClientFile_State_Done;
    veskClientFile* done = item;
    veskClient_CloseFile(&item);
    veskClient_DequeueFile(done);
    veskClientFile_DisposePtr(&done);
    for (int i = 0; i < 5; i++)
        StateMachineWorker_Work(nullptr); // the HTTP client frees itself
    return ok ? t : -1;
}

double UploadCurl(Server& s) {
    std::string url = "http://127.0.0.1:" + std::to_string(s.nginx.httpPort) + "/put/curl.bin";
    std::vector<std::string> args = {TestPeer_FindProgram("curl"), "-s", "-f", "-T", s.file, url};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    auto start = std::chrono::steady_clock::now();
    pid_t pid;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    double t = Seconds(start);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? t : -1;
}

void BM_VeskUpload(benchmark::State& state) {
    Server& s = Nginx();
    if (!s.ready) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    StateMachineWorker_Initialize();
    double ours = 0, curl = 0;
    for (auto _ : state) {
        double a = UploadOurs(s);
        double b = UploadCurl(s);
        if (a < 0 || b < 0) {
            state.SkipWithError("an upload failed");
            break;
        }
        ours += a;
        curl += b;
        state.SetIterationTime(a);
    }
    veskClient_Dispose();
    StateMachineWorker_Dispose();
    double n = static_cast<double>(state.iterations());
    if (ours > 0 && curl > 0) {
        state.counters["ours_MBps"] = kUploadSize / 1e6 * n / ours;
        state.counters["curl_MBps"] = kUploadSize / 1e6 * n / curl;
        state.counters["ratio"] = curl / ours;
    }
    state.SetBytesProcessed(static_cast<int64_t>(kUploadSize * n));
}

} // namespace

BENCHMARK(BM_KeyBootstrap_FirstStart)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_KeyBootstrap_LaterStart)->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(BM_VeskUpload)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
