// Helpers of the spot-price tests: the controller's zone, local times, the
// price fixtures in tests/logics/data/spotprice, and a real nginx serving
// them over HTTPS as the price server does.
#pragma once
#include "FileTestHelpers.h"
#include "NginxPeer.h"
#include "TestCerts.h"
#include "TestPeer.h"
#include "TestTimeZone.h"
#include "points/VirtualTestRig.h"

#include "Libs/jansson.h"
#include "core/OrmuCore.h"
#include "core/StateMachineWorker.h"
#include "logics/Spotprice.h"
#include "points/TimeSeriesRegistry.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace spottest {

constexpr char TZ_STOCKHOLM[] = "CET-1CEST,M3.5.0,M10.5.0/3";
constexpr uint64_t MIN = 60000, HOUR = 3600000, QUARTER = 900000;

// Epoch ms of a local time in the process's zone.
inline uint64_t Local(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    struct tm tm = {};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    tm.tm_isdst = -1;
    return (uint64_t)mktime(&tm) * 1000u;
}

// The fixture of a day ("2025-11-03").
inline std::string Fixture(const char* day) {
    return FileTest_Read(std::string(ORMU_SOURCE_DIR) + "/tests/logics/data/spotprice/" + day + ".json");
}

// A body of one price at noon of a day ("2025-11-01").
inline std::string OnePrice(const char* day) {
    return std::string("[{\"SEK_per_kWh\": 0.5, \"time_start\": \"") + day + "T12:00:00\"}]";
}

inline int Count(const std::string& text, const std::string& needle) {
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        n++;
    return n;
}

// The prices of a fixture, x100 in single precision, in order.
inline std::vector<float> Prices(const std::string& body) {
    std::vector<float> out;
    json_t* root = jansson_loads(body.c_str(), 0, nullptr);
    size_t i;
    json_t* item;
    jansson_array_foreach(root, i, item)
        out.push_back((float)(jansson_number_value(jansson_object_get(item, "SEK_per_kWh")) * 100.0));
    jansson_decref(root);
    return out;
}

// nginx on 127.0.0.1 serving fixture days as "/api/v1/prices/<year>/<MM-DD>_SE3.json"
// over HTTPS (certificate for localhost and 127.0.0.1, signed by caCert).
// Start is false where nginx or the private namespace is missing (peer.error
// may say why); a suite starts it once and stops it in its tear-down.
struct PriceServer {
    NginxPeer peer;
    std::string dir, caCert;
    bool ready = false;
    bool Start(const char* name, const std::vector<const char*>& days) {
        if (!std::getenv("ORMU_NETNS") || TestPeer_FindProgram("nginx").empty()) return false;
        dir = Test_MakeTempDir(name);
        static TestCerts certs;
        if (!TestCerts_Make(dir, &certs)) return false;
        caCert = certs.caCert;
        if (!NginxPeer_Start(&peer, dir, certs.serverCert, certs.serverKey)) return false;
        for (const char* folder : {"/api", "/api/v1", "/api/v1/prices"})
            mkdir((peer.www + folder).c_str(), 0755);
        for (const char* day : days) {
            const std::string year = peer.www + "/api/v1/prices/" + std::string(day, 4);
            mkdir(year.c_str(), 0755);
            TestPeer_WriteFile(year + "/" + std::string(day + 5) + "_SE3.json", Fixture(day));
        }
        return ready = true;
    }
    void Stop() {
        NginxPeer_Stop(&peer);
        if (!dir.empty()) Test_RemoveTree(dir);
        dir.clear();
        ready = false;
    }
};

// A scratch working folder, injected clocks, the scheduler and the virtual
// manager, the series registry, the settings {"area": 3, "spotprice":
// {"host": host}} and the controller's zone. The tear-down detaches the test
// (a test attaches itself as a user with Spotprice_InitializeGlobal(this)
// when it wants the object) and expects the shared object gone.
class PriceTest : public vrig::VirtualTest {
  protected:
    void SetUp() override {
        vrig::VirtualTest::SetUp();
        savedConfig = g_OrmuCore.config;
        g_OrmuCore.config = jansson_pack("{s:i, s:{s:s}}", "area", 3, "spotprice", "host", host);
        ASSERT_EQ(TimeSeriesRegistry_Initialize(), 0);
    }
    void TearDown() override {
        Spotprice_DisposeGlobal(this);
        EXPECT_EQ(g_Spotprice, nullptr) << "every user let go of the shared object";
        for (int i = 0; i < 20; i++)
            Step(1);
        TimeSeriesRegistry_Dispose();
        jansson_decref(g_OrmuCore.config);
        g_OrmuCore.config = savedConfig;
        vrig::VirtualTest::TearDown();
    }
    // Both clocks on by ms, then a few scheduler steps.
    void Step(uint64_t ms) {
        clock.mono += ms;
        clock.wall += ms;
        for (int i = 0; i < 8; i++)
            StateMachineWorker_Work(&clock.mono);
    }

    const char* host = ""; // the price host setting, set by a subclass's constructor
    TestTimeZone zone{TZ_STOCKHOLM};
    json_t* savedConfig = nullptr;
};

} // namespace spottest
