// Download of a 64 MiB file from a local nginx (127.0.0.1) by the HTTP
// client, its task stepped in a tight loop (no throttle sleep), beside
// `curl -o` of the same file in the same iteration, over HTTP and HTTPS (a
// CA made at test time). Counters: both rates in MB/s; "ratio", our rate
// over curl's; "ratio_vs_curl_fsync", the same against curl followed by an
// fsync of its file (the client makes a download durable before renaming it
// into place); and the bytes the client moves per scheduler pass (each step
// reads at most 10240 body bytes). The "md5" rows also check the digest.
// Needs nginx, curl and the openssl program.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Libs/jansson.h"
#include "Libs/md5.h"
#include "core/OrmuCore.h"
#include "core/StateMachineWorker.h"
#include "net/SimpleHTTPClient.h"

// The peer fixtures of the tests, built in here (they need no test framework).
#include "../tests/fakes/NginxPeer.cpp"
#include "../tests/fakes/TestCerts.cpp"
#include "../tests/fakes/TestPeer.cpp"

extern char** environ;

namespace {

constexpr size_t FILE_SIZE = 64u << 20;

struct Setup {
    bool ready = false;
    std::string error;
    std::string dir;
    TestCerts certs;
    NginxPeer nginx;
    uint8_t md5[16] = {};
};

void Teardown();

Setup& Server() {
    static Setup s;
    static bool tried = false;
    if (tried) return s;
    tried = true;
    char base[] = "/tmp/ormu-bench-http.XXXXXX";
    if (!mkdtemp(base)) {
        s.error = "mkdtemp failed";
        return s;
    }
    s.dir = base;
    atexit(Teardown);
    if (TestPeer_FindProgram("curl").empty()) {
        s.error = "curl is not installed";
        return s;
    }
    if (!TestCerts_Make(s.dir, &s.certs)) {
        s.error = "openssl could not make the certificates: " + s.certs.log;
        return s;
    }
    if (!NginxPeer_Start(&s.nginx, s.dir, s.certs.serverCert, s.certs.serverKey)) {
        s.error = s.nginx.error;
        return s;
    }
    std::string block(1 << 20, '\0');
    for (size_t i = 0; i < block.size(); i++)
        block[i] = static_cast<char>(i * 131 + 7);
    std::string file;
    file.reserve(FILE_SIZE);
    while (file.size() < FILE_SIZE)
        file += block;
    TestPeer_WriteFile(s.nginx.www + "/bulk.bin", file);
    MD5_Hash(file.data(), file.size(), s.md5);
    g_OrmuCore.config = jansson_pack("{s:{s:s}}", "tls", "ca_bundle", s.certs.caCert.c_str());
    StateMachineWorker_Initialize();
    s.ready = true;
    return s;
}

void Teardown() {
    Setup& s = Server();
    NginxPeer_Stop(&s.nginx);
    if (!s.dir.empty()) TestPeer_Run("rm -rf '" + s.dir + "'");
}

struct Outcome {
    bool done = false;
    int code = 0;
};

void OnEvent(void* user, int event, SimpleHTTPClient* c) {
    if (event == SimpleHTTPClient_Event_Progress) return;
    auto* o = static_cast<Outcome*>(user);
    o->done = true;
    o->code = c->resultCode;
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// One DOWNLOAD: seconds, and the scheduler passes it took; -1 on failure.
double DownloadOurs(const Setup& s, const std::string& url, bool md5, uint64_t* passes) {
    SimpleHTTPClient_Config c{};
    snprintf(c.url, sizeof c.url, "%s", url.c_str());
    snprintf(c.file, sizeof c.file, "%s/ours.bin", s.dir.c_str());
    if (md5) memcpy(c.md5, s.md5, 16);
    c.timeout = 30000;
    Outcome o;
    c.callback = OnEvent;
    c.user = &o;
    auto start = std::chrono::steady_clock::now();
    if (SimpleHTTPClient_DOWNLOAD(&c) != 0) return -1;
    *passes = 0;
    while (!o.done) {
        StateMachineWorker_Work(nullptr);
        ++*passes;
    }
    double t = Seconds(start);
    StateMachineWorker_Work(nullptr); // the client frees itself
    return o.code == 200 ? t : -1;
}

// curl -o of the same file; with `durable`, also flushed to disk afterwards
// (the client syncs its file before renaming it into place).
double DownloadCurl(const Setup& s, const std::string& url, bool durable) {
    std::string out = s.dir + "/curl.bin";
    std::vector<std::string> args = {TestPeer_FindProgram("curl"), "-s", "-f", "-o", out};
    if (url.rfind("https", 0) == 0) args.insert(args.end(), {"--cacert", s.certs.caCert});
    args.push_back(url);
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    auto start = std::chrono::steady_clock::now();
    pid_t pid;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    if (durable) {
        int fd = open(out.c_str(), O_RDONLY);
        if (fd >= 0) {
            fsync(fd);
            close(fd);
        }
    }
    double t = Seconds(start);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? t : -1;
}

void BM_Download(benchmark::State& state) {
    Setup& s = Server();
    if (!s.ready) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    bool tls = state.range(0) != 0;
    bool md5 = state.range(1) != 0;
    std::string url = tls ? "https://localhost:" + std::to_string(s.nginx.httpsPort) + "/bulk.bin"
                          : "http://127.0.0.1:" + std::to_string(s.nginx.httpPort) + "/bulk.bin";
    double ours = 0, curl = 0, curlDurable = 0;
    uint64_t passes = 0, allPasses = 0;
    for (auto _ : state) {
        double a = DownloadOurs(s, url, md5, &passes);
        double b = DownloadCurl(s, url, false);
        double d = DownloadCurl(s, url, true);
        if (a < 0 || b < 0 || d < 0) {
            state.SkipWithError("a download failed");
            return;
        }
        ours += a;
        curl += b;
        curlDurable += d;
        allPasses += passes;
        state.SetIterationTime(a);
    }
    double n = static_cast<double>(state.iterations());
    double mb = FILE_SIZE / 1e6;
    state.counters["ours_MBps"] = mb * n / ours;
    state.counters["curl_MBps"] = mb * n / curl;
    state.counters["ratio"] = curl / ours;
    state.counters["ratio_vs_curl_fsync"] = curlDurable / ours;
    state.counters["bytes_per_pass"] = FILE_SIZE * n / static_cast<double>(allPasses);
    state.SetBytesProcessed(static_cast<int64_t>(FILE_SIZE * n));
}

} // namespace

BENCHMARK(BM_Download)
    ->ArgNames({"tls", "md5"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
