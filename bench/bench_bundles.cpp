// Checking and installing a 5 MiB bundle with 50 assets (2048-bit master and
// publisher keys), beside the two parts of that work that cost most: the
// SHA-256 digests of the assets and the two RSA signature checks. The
// counters "sha256_share" and "rsa_share" are those parts' time over the time
// of the whole install, measured in the same run. Also the steps of a cloud
// upload's install and the longest of them (BM_UploadInstallStep).
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>

// The package maker of the tests, built into this program too.
#include "../tests/fakes/BundleMaker.cpp"

#include "Libs/ComKey.h"
#include "Libs/ComPublicKey.h"
#include "Libs/File.h"
#include "Libs/Folder.h"
#include "Libs/sha256.h"
#include "core/BundleManager.h"
#include "core/BundleTransfer.h"
#include "core/BundleUpload.h"
#include "core/Bundles.h"
#include "hardware/OledRegistration.h"
#include "logics/LogicRegistration.h"

namespace {

namespace bm = bundlemaker;

constexpr int ASSETS = 50;
constexpr size_t BUNDLE_BYTES = 5u * 1024 * 1024;

int AcceptLogic(void*, const char*, const char*, json_t*) {
    return 0;
}
int DropLogic(void*, const char*) {
    return 0;
}
int AcceptPage(void*, const char*, json_t*) {
    return 0;
}
int AcceptFont(void*, const char*, const char*, const uint8_t*, uint32_t) {
    return 0;
}
int DropBundle(void*, const char*) {
    return 0;
}

struct Setup {
    bm::Key master, publisher;
    std::string path = "bundles/bench.bundle";
    std::string manifest, signature, keyRecord;
    std::vector<std::string> assets;
    bool ok = false;

    char dir[32] = "/tmp/bench_bundles.XXXXXX";
    char home[4096] = ".";

    Setup() {
        if (!getcwd(home, sizeof home) || !mkdtemp(dir) || chdir(dir) != 0) return;
        mkdir("bundles", 0777);
        if (!bm::MakeKey(&master, bm::MASTER_ID, 2) ||
            !bm::MakeKey(&publisher, "a1b2c3d4-0000-4000-8000-000000000001", 2) ||
            !bm::InstallPublicKey(master))
            return;
        keyRecord = bm::PublicRecord(publisher, &master);
        bm::Package p;
        p.keyRecord = keyRecord;
        p.uuid = "11111111-1111-4111-8111-111111111111";
        p.Set("name", "Bench").Set("version", "1");
        // 30 fonts of random bytes (they do not compress), 15 logic
        // applications and 5 pages of JSON: 5 MiB of assets in all.
        std::mt19937 rng(7);
        size_t each = BUNDLE_BYTES / ASSETS;
        for (int i = 0; i < ASSETS; i++) {
            std::string name, data;
            if (i < 30) {
                name = "fonts/f" + std::to_string(i) + ".font";
                data.resize(each);
                for (char& c : data)
                    c = (char)rng();
            } else if (i < 45) {
                char id[40];
                snprintf(id, sizeof id, "aaaaaaaa-0000-4000-8000-%012d", i);
                name = "logic/L" + std::to_string(i) + ".logic";
                data = std::string("{\"id\": \"") + id + "\", \"blocks\": [";
                while (data.size() < each - 64)
                    data += "{\"t\": " + std::to_string(rng() % 76) + ", \"v\": 1.5},";
                data += "{}]}";
            } else {
                name = "pages/P" + std::to_string(i) + ".oled";
                data = "{\"id\": \"p" + std::to_string(i) + "\", \"elements\": [";
                while (data.size() < each - 64)
                    data += "{\"point\": \"L30.out\", \"x\": 12},";
                data += "{}]}";
            }
            assets.push_back(data);
            p.Asset(name, data);
        }
        manifest = bm::ManifestText(p);
        signature = bm::Sign(publisher, manifest);
        static const LogicRegistration_Hooks logics{nullptr, AcceptLogic, DropLogic};
        static const OledRegistration_Hooks oled{nullptr, AcceptPage, AcceptFont, DropBundle};
        LogicRegistration_Set(&logics);
        OledRegistration_Set(&oled);
        // The manager first (its start-up scan finds the folder empty), then the package.
        ok = Bundles_Initialize() >= 0 && bm::Write(path, p, publisher, false);
    }
    ~Setup() {
        Bundles_Dispose();
        bm::FreeKey(&master);
        bm::FreeKey(&publisher);
        if (chdir(home) == 0) Folder_Remove(dir);
    }
};

Setup& S() {
    static Setup s;
    return s;
}

double g_InstallMs = 0, g_ShaMs = 0, g_RsaMs = 0;

void Shares(benchmark::State& state) {
    if (g_InstallMs > 0) {
        state.counters["sha256_share"] = g_ShaMs / g_InstallMs;
        state.counters["rsa_share"] = g_RsaMs / g_InstallMs;
    }
}

double Ms(benchmark::State& state, std::chrono::steady_clock::duration total) {
    return std::chrono::duration<double, std::milli>(total).count() / (double)state.iterations();
}

void BM_BundleInstall(benchmark::State& state) {
    Setup& s = S();
    if (!s.ok) return state.SkipWithError("set-up failed");
    ComPublicKey* master = nullptr;
    ComPublicKey_InitializePtr(bm::MASTER_ID, &master);
    auto total = std::chrono::steady_clock::duration::zero();
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        Bundle* bundle = nullptr;
        int rc = Bundles_ProcessFile(s.path.c_str(), master, &bundle);
        total += std::chrono::steady_clock::now() - t0;
        if (rc != 0) return state.SkipWithError("install failed");
        state.PauseTiming();
        Bundles_UnregisterLogicsAndRemove(bundle);
        state.ResumeTiming();
    }
    ComPublicKey_DisposePtr(&master);
    g_InstallMs = Ms(state, total);
    state.counters["ms"] = g_InstallMs;
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)BUNDLE_BYTES);
}
BENCHMARK(BM_BundleInstall)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_BundleVerifyOnly(benchmark::State& state) {
    Setup& s = S();
    if (!s.ok) return state.SkipWithError("set-up failed");
    ComPublicKey* master = nullptr;
    ComPublicKey_InitializePtr(bm::MASTER_ID, &master);
    for (auto _ : state)
        if (Bundles_ProcessFileEx(s.path.c_str(), master, BUNDLES_VERIFY_ONLY, nullptr) != 0)
            return state.SkipWithError("verify failed");
    ComPublicKey_DisposePtr(&master);
}
BENCHMARK(BM_BundleVerifyOnly)->Unit(benchmark::kMillisecond);

// A download that is complete as soon as it starts: the upload's staged
// package is put in place by the benchmark.
int BenchOpenDownload(const char*, const char*, veskClientFile** handle) {
    static int file;
    *handle = (veskClientFile*)&file;
    return 0;
}
void BenchClose(veskClientFile** handle) {
    *handle = nullptr;
}
int32_t BenchState(veskClientFile*) {
    return veskClientFile_State_Done;
}
int BenchHolders(veskClientFile*) {
    return 1; // someone else's: never disposed here
}

// The install of a finished cloud upload as the controller runs it: the
// "create" call that finds the download complete (its checks against what
// is installed, the job set up), then every step of the manager's task
// ("Bundles") until the upload is ready. Counters: the longest step and the
// longest call (ms), to set beside the 2 ms one step of a pass may take, and
// the steps the install takes.
void BM_UploadInstallStep(benchmark::State& state) {
    Setup& s = S();
    if (!s.ok) return state.SkipWithError("set-up failed");
    BundleTransfer_Ops saved = g_BundleTransfer;
    g_BundleTransfer = BundleTransfer_Ops{};
    g_BundleTransfer.openDownload = BenchOpenDownload;
    g_BundleTransfer.close = BenchClose;
    g_BundleTransfer.state = BenchState;
    g_BundleTransfer.holders = BenchHolders;
    const std::string target = std::string(BUNDLES_FOLDER) + "/11111111-1111-4111-8111-111111111111.bundle";
    double longestStep = 0, longestCall = 0;
    // By kind of step: checks and the move, asset slices (or a font's
    // registration), one asset parsed, one parsed asset registered, a slice
    // of a page's points (and its registration).
    double longestOf[6] = {};
    int steps = 0, round = 0;
    auto ms = [](std::chrono::steady_clock::duration d) {
        return std::chrono::duration<double, std::milli>(d).count();
    };
    for (auto _ : state) {
        state.PauseTiming();
        std::string url = "http://bench/" + std::to_string(round++);
        BundleUpload* upload = BundleUpload_CreateAndStart(url.c_str(), 0, false, nullptr);
        if (!upload || File_Copy(s.path.c_str(), upload->stagingPath) != 0)
            return state.SkipWithError("staging failed");
        state.ResumeTiming();
        auto t0 = std::chrono::steady_clock::now();
        BundleUpload_Advance(upload); // the call
        longestCall = std::max(longestCall, ms(std::chrono::steady_clock::now() - t0));
        int n = 0;
        for (bool more = true; more; n++) {
            const BundleInstall* job = upload->install;
            int kind = !job ? 0 : job->phase == BundleInstall_Assets ? (job->complete ? 2 + job->complete : 2)
                                : job->phase == BundleInstall_Pages  ? 5
                                                                      : 1;
            auto t1 = std::chrono::steady_clock::now();
            more = BundleUpload_Step(upload) == 1; // one pass of the task
            double took = ms(std::chrono::steady_clock::now() - t1);
            longestStep = std::max(longestStep, took);
            longestOf[kind] = std::max(longestOf[kind], took);
        }
        steps = n;
        if (upload->state != BundleUpload_Ready) return state.SkipWithError("install failed");
        state.PauseTiming();
        Bundles_UnregisterLogicsAndRemove(Bundles_FindByID("11111111-1111-4111-8111-111111111111"));
        File_Remove(target.c_str());
        LinkedList_Remove(&g_Bundles->uploads, upload);
        BundleUpload_Dispose(upload);
        state.ResumeTiming();
    }
    g_BundleTransfer = saved;
    state.counters["longest_step_ms"] = longestStep;
    state.counters["longest_call_ms"] = longestCall;
    state.counters["steps"] = steps;
    state.counters["checks_ms"] = longestOf[1];
    state.counters["slice_ms"] = longestOf[2];
    state.counters["parse_ms"] = longestOf[3];
    state.counters["register_ms"] = longestOf[4];
    state.counters["page_ms"] = longestOf[5];
}
BENCHMARK(BM_UploadInstallStep)->Unit(benchmark::kMillisecond)->Iterations(10);

// The digests the install computes: every asset's bytes.
void BM_BundleSha256(benchmark::State& state) {
    Setup& s = S();
    auto total = std::chrono::steady_clock::duration::zero();
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        for (const std::string& a : s.assets) {
            char hex[65];
            Bundles_Sha256Hex((const uint8_t*)a.data(), a.size(), hex);
            benchmark::DoNotOptimize(hex[0]);
        }
        total += std::chrono::steady_clock::now() - t0;
    }
    g_ShaMs = Ms(state, total);
    state.counters["ms"] = g_ShaMs;
    Shares(state);
}
BENCHMARK(BM_BundleSha256)->Unit(benchmark::kMillisecond);

// The two signature checks: publisher record by the master key, manifest by the publisher.
void BM_BundleRsa(benchmark::State& state) {
    Setup& s = S();
    ComPublicKey *master = nullptr, *publisher = nullptr;
    ComPublicKey_InitializePtr(bm::MASTER_ID, &master);
    ComPublicKey_InitializePtr(nullptr, &publisher);
    uint32_t n = (uint32_t)s.keyRecord.size();
    ComPublicKey_FromBytes(publisher, (const uint8_t*)s.keyRecord.data(), &n);
    auto total = std::chrono::steady_clock::duration::zero();
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        int a = ComPublicKey_Verify(publisher, ComPublicKey_GetKey(master));
        int b = ComKey_VerifySignature(ComPublicKey_GetKey(publisher), (const uint8_t*)s.manifest.data(),
                                       (uint32_t)s.manifest.size(), (const uint8_t*)s.signature.data(),
                                       (uint32_t)s.signature.size());
        total += std::chrono::steady_clock::now() - t0;
        if (a != 0 || b != 0) return state.SkipWithError("signature check failed");
    }
    ComPublicKey_DisposePtr(&master);
    ComPublicKey_DisposePtr(&publisher);
    g_RsaMs = Ms(state, total);
    state.counters["ms"] = g_RsaMs;
    Shares(state);
}
BENCHMARK(BM_BundleRsa)->Unit(benchmark::kMillisecond);

} // namespace
