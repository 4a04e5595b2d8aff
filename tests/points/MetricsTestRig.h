// Ground of the metric tests: the point-model rig (scratch folder, injected
// monotonic and wall clocks, virtual manager) plus the series registry, a
// time zone with daylight saving, a wall clock marked as set, and helpers
// that write source series and read the metric's output series back.
#pragma once
#include "TestTimeZone.h"
#include "VirtualTestRig.h"

#include "Libs/JSON.h"
#include "core/ComMessage.h"
#include "core/portability.h"
#include "points/DefinitionEngine.h"
#include "points/MetricsDefinition.h"
#include "points/TimeSeries.h"
#include "points/TimeSeriesMeta.h"
#include "points/TimeSeriesRegistry.h"

#include <cstring>
#include <string>
#include <vector>

namespace mrig {

constexpr uint64_t MIN = 60000;
constexpr uint64_t QUARTER = 15 * MIN;
constexpr char TZ_CET[] = "CET-1CEST,M3.5.0,M10.5.0/3";
constexpr char ID[] = "a1b2c3d4-0000-4000-8000-000000000001";
constexpr char OUTPUT[] = "6fee3d7d-5be3-4b10-6dcb-af830b111f0a"; // MD5 of "metric:<ID>"
constexpr char SRC_A[] = "0a1b2c3d-4e5f-4061-8283-a4b5c6d7e8f9";
constexpr char SRC_B[] = "11111111-2222-4333-8444-555555555555";

// Epoch ms of a UTC "YYYY-MM-DD HH:MM".
inline uint64_t Utc(const char* text) {
    std::string t = std::string(text) + ":00Z";
    t[10] = 'T';
    return TestTime_UtcMS(t.c_str());
}

inline ComValue Float(float x) {
    ComValue v;
    v.type = COMVALUE_FLOAT;
    v.length = 4;
    memcpy(v.content, &x, 4);
    return v;
}

// A definition text: the given members over the defaults of a one-source metric.
inline std::string Def(const std::string& members = "", const char* id = ID) {
    std::string text = std::string("{\"id\":\"") + id + "\",\"name\":\"Energy\",\"sources\":[{\"id\":\"a\",\"source\":\"" +
                       SRC_A + "\"}],\"expression\":\"sum(a)\"";
    if (!members.empty()) text += "," + members;
    return text + "}";
}

// A call on a definition engine as the cloud makes it, through the engine's
// own entry `handle`: the code, and the reply as compact text ("" for none).
inline int EngineCall(int (*handle)(DefinitionEngine*, ComMessage*, json_t*, json_t**), DefinitionEngine* engine,
                      const char* method, const std::string& params, std::string* reply = nullptr,
                      bool authenticated = true) {
    ComMessage message;
    if (method) ComValue_SetString(&message.method, method, 0);
    message.cryptography.AES_Decrypted = 1;
    message.cryptography.Authenticated = authenticated ? 1 : 0;
    json_t* p = params.empty() ? nullptr : vrig::J(params.c_str());
    json_t* out = nullptr;
    int rc = handle(engine, &message, p, &out);
    if (reply) *reply = out ? vrig::C(out) : "";
    jansson_decref(out);
    jansson_decref(p);
    return rc;
}

// The "id" member of a reply text ("" without one).
inline std::string ReplyId(const std::string& reply) {
    json_t* j = vrig::J(reply.c_str());
    std::string id = JSON_getString(j, "id", "", nullptr);
    jansson_decref(j);
    return id;
}

// The point `name` of the device `device`, or null.
inline VirtualPoint* DevicePoint(const char* device, const std::string& name) {
    VirtualDevice* d = nullptr;
    VirtualPoint* p = nullptr;
    if (VirtualManager_GetDeviceByID(device, &d) != 0) return nullptr;
    return VirtualDevice_GetPoint(d, name.c_str(), &p) == 0 ? p : nullptr;
}

class MetricsTest : public vrig::VirtualTest {
  protected:
    void SetUp() override {
        oldIsSet = g_SystemTimeMS_IsSet;
        g_SystemTimeMS_IsSet = 1;
        ASSERT_EQ(TimeSeriesRegistry_Initialize(), 0);
        vrig::VirtualTest::SetUp();
        g_File_Platform.fsync = [](int) { return 0; }; // durability is not under test here
    }
    void TearDown() override {
        for (MetricsDefinition*& d : definitions)
            MetricsDefinition_DisposePtr(&d);
        for (const std::string& id : writers)
            TimeSeriesRegistry_Release(id.c_str(), TIMESERIES_REGISTRY_WRITER);
        g_TimeSeriesFile_Platform = {};
        vrig::VirtualTest::TearDown();
        TimeSeriesRegistry_Dispose();
        g_SystemTimeMS_IsSet = oldIsSet;
    }

    // A definition from its text (kept and disposed by the fixture); null when refused.
    MetricsDefinition* Load(const std::string& text, int* result = nullptr) {
        json_t* json = vrig::J(text.c_str());
        MetricsDefinition* d = nullptr;
        int rc = MetricsDefinition_InitializePtr(json, &d);
        if (result) *result = rc;
        if (rc != 0) {
            jansson_decref(json);
            return nullptr;
        }
        definitions.push_back(d);
        return d;
    }
    void Drop(MetricsDefinition* d) {
        std::erase(definitions, d);
        MetricsDefinition_DisposePtr(&d);
    }
    // A source series held as its writer (FLOAT values).
    TimeSeries* Source(const char* id, uint64_t start, uint64_t interval, uint8_t type = COMVALUE_FLOAT) {
        TimeSeries* s = nullptr;
        EXPECT_GE(TimeSeriesRegistry_Acquire(id, TIMESERIES_REGISTRY_WRITER, &s), 0);
        EXPECT_EQ(TimeSeries_Create(s, start, interval, type), 0);
        writers.push_back(id);
        return s;
    }
    void Put(TimeSeries* s, uint64_t t, float x) {
        ComValue v = Float(x);
        ASSERT_GE(TimeSeries_SetValue(s, &t, &v, 1), 0);
    }
    // The output series' slots as "time=value" in UTC, oldest first.
    std::string Stored(const MetricsDefinition* d, uint64_t from, uint64_t to) {
        std::string out;
        if (!d->output) return "(closed)";
        for (uint64_t t = from; t < to; t += d->output->interval) {
            uint64_t at = t;
            ComValue v;
            if (TimeSeries_GetValue(d->output, &at, &v, 0) != 0) continue;
            if (!out.empty()) out += " ";
            out += TestTime_UtcText(at).substr(11, 5) + "=" + ComValue_ToString_ex(&v);
        }
        return out;
    }
    // Polls until the monotonic time has moved `ms` on, in steps of `step`.
    void Poll(MetricsDefinition* d, uint64_t ms, uint64_t step = 1000) {
        for (uint64_t t = 0; t < ms; t += step) {
            clock.mono += step;
            clock.wall += step;
            MetricsDefinition_Work(d, clock.mono);
        }
    }
    // Sets the wall clock and polls once at a later monotonic time.
    void PollAt(MetricsDefinition* d, uint64_t wall) {
        clock.mono += 1;
        clock.wall = wall;
        MetricsDefinition_Work(d, clock.mono);
    }

    TestTimeZone tz{TZ_CET};
    std::vector<MetricsDefinition*> definitions;
    std::vector<std::string> writers;
    uint8_t oldIsSet = 0;
};

} // namespace mrig
