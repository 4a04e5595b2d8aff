// Rig of the board firmware updater's tests: the board rig (board stand-in
// with its bootloader side on, the link in memory or on a pseudo-terminal,
// g_Hardware in master mode) with the real updater plugged into the
// controller's hooks and the scheduler's tasks stepped too (the HTTP
// requests). Time is injected; while a request of the updater is in flight
// the clock moves by 1 ms a pass and the peer gets real time.
#pragma once
#include "BoardRig.h"
#include "NginxPeer.h"
#include "OfwBuilder.h"
#include "TestCerts.h"
#include "TestPeer.h"

#include "core/OrmuCore.h"
#include "hardware/SolvarenBootloaderClient.h"

#include <unistd.h>

#include <chrono>
#include <string>

namespace frig {

using namespace brig;

constexpr char kModel[] = "BoardSim";
// Where the updater keeps version 2 for the stand-in's default board.
inline std::string FirmwarePath(uint32_t version = 2, const char* model = kModel) {
    return std::string("HW/") + model + "_v1_stable_stable_" + std::to_string(version) + ".ofw";
}

struct FirmwareRig : BoardRig {
    json_t* saved = nullptr;

    // server: the "firmware/server" setting (null: none); terminal: the link on a pseudo-terminal.
    explicit FirmwareRig(const char* server = "fw.example.test", bool terminal = false, const char* caBundle = nullptr)
        : BoardRig(terminal, false) {
        saved = g_OrmuCore.config;
        g_OrmuCore.config = jansson_object();
        if (server) jansson_object_set_new(g_OrmuCore.config, "firmware", jansson_pack("{s:s}", "server", server));
        if (caBundle) jansson_object_set_new(g_OrmuCore.config, "tls", jansson_pack("{s:s}", "ca_bundle", caBundle));
        sim.boot.firmwareBeatMs = 2000;
        BoardSim_EnableBootloader(&sim, 2, 1);
        sim.boot.nextBeat = now + 1500; // after the first "Device" exchange
        SolvarenBootloaderClient_InstallHooks();
    }
    ~FirmwareRig() {
        Hardware_DisposeGlobal();
        g_Hardware_UpdaterHooks = {};
        jansson_decref(g_OrmuCore.config);
        g_OrmuCore.config = saved;
    }
    SolvarenBootloaderClient* U() const { return g_Hardware ? g_Hardware->updater : nullptr; }
    int32_t State() const { return U() ? U()->state : -1; }
    // The firmware the controller's settings ask for (as a synced record would set it).
    void SetTarget(uint32_t target) {
        g_Hardware->settings.fwTarget = target;
        g_Hardware->info.fwTarget = target;
    }
    void Pass(uint64_t ms) {
        Step(ms);
        StateMachineWorker_Work(&now);
    }
    template <typename F> bool Until(F done, uint64_t limit = 60000, uint64_t step = 10) {
        auto realEnd = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (uint64_t t = 0; t < limit;) {
            if (U() && U()->ticket) {
                Pass(1);
                t += 1;
                usleep(200);
                if (std::chrono::steady_clock::now() > realEnd) break;
            } else {
                Pass(step);
                t += step;
            }
            if (done()) return true;
        }
        return done();
    }
    // The controller's messages since log position `from`.
    std::vector<BoardSimMessage> FromController(size_t from = 0) const {
        std::vector<BoardSimMessage> out;
        for (size_t i = from; i < sim.log.size(); i++)
            if (!sim.log[i].fromBoard) out.push_back(sim.log[i]);
        return out;
    }
    bool Booted(uint32_t version) const {
        return sim.boot.mode == 2 && sim.boot.fwVersion == version && !sim.boot.boots.empty();
    }
};

inline size_t Count(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        n++;
    return n;
}

// nginx on 127.0.0.1 over HTTPS (certificates of the test CA) serving the
// firmware folder of the stand-in's board under the default product: the
// list names 1.ofw and 2.ofw, notes.txt and a directory 3.ofw; Serve puts
// the bytes of 2.ofw. Only inside the tests' network namespace.
struct FirmwareServer {
    TestCerts certs;
    NginxPeer peer;
    std::string dir, folder, why;
    bool ready = false;

    void Start() {
        if (!std::getenv("ORMU_NETNS")) return void(why = "not in the tests' network namespace");
        if (TestPeer_FindProgram("nginx").empty()) return void(why = "nginx is not installed");
        dir = Test_MakeTempDir("nginx-fw");
        TestPeer_Run("mkdir -p '" + dir + "/certs'");
        if (!TestCerts_Make(dir + "/certs", &certs)) return void(why = "no certificates: " + certs.log);
        if (!NginxPeer_Start(&peer, dir, certs.serverCert, certs.serverKey)) return void(why = peer.error);
        folder = peer.www + "/devices/" + HARDWARE_DEFAULT_PRODUCT + "/hw1/firmware/" + kModel +
                 "/v1/production/stable/";
        TestPeer_Run("mkdir -p '" + folder + "'");
        TestPeer_WriteFile(folder + "index.html", R"({"list":[{"name":"1.ofw","dir":false},{"name":"2.ofw","dir":false},)"
                                                  R"({"name":"notes.txt","dir":false},{"name":"3.ofw","dir":true}]})");
        ready = true;
    }
    void Stop() {
        NginxPeer_Stop(&peer);
        if (!dir.empty()) Test_RemoveTree(dir);
        ready = false;
    }
    void Serve(const std::vector<uint8_t>& bytes) const {
        TestPeer_WriteFile(folder + "2.ofw", std::string(bytes.begin(), bytes.end()));
    }
    size_t Fetches() const { return Count(TestPeer_ReadFile(dir + "/access.log"), "/stable/2.ofw HTTP"); }
    std::string Host() const { return "127.0.0.1:" + std::to_string(peer.httpsPort); }
};

// Tests against the download server of their suite: started once for the
// suite, skipped where it cannot run.
class FirmwareServerTest : public BoardTest {
  protected:
    static inline FirmwareServer server;
    static void SetUpTestSuite() { server.Start(); }
    static void TearDownTestSuite() { server.Stop(); }
    void SetUp() override {
        BoardTest::SetUp();
        ORMU_REQUIRE_NETNS();
        if (!server.ready) GTEST_SKIP() << "no download server here: " << server.why;
    }
};

} // namespace frig
