// Rig of the alarm tests: the point-model rig (scratch folder, injected
// clocks, a fake model owner) with one device DEV_A whose points the
// conditions read, helpers to set their values, and short ways to build
// definitions and name their state.
#pragma once
#include "VirtualTestRig.h"

#include "core/WAllocator.h"
#include "points/AlarmCondition.h"
#include "points/AlarmDefinition.h"
#include "points/Alarms.h"

#include <string>

namespace alarmrig {

using vrig::C;
using vrig::DEV_A;
using vrig::J;
using vrig::V;

// Points of DEV_A: temp FLOAT, run BOOL, mode STRING, count UI8, level DOUBLE.
constexpr char kPoints[] = R"J([
    {"name":"temp","direction":1,"type":10,"value":"FLOAT(0)"},
    {"name":"run","direction":1,"type":9,"value":"BOOL(false)"},
    {"name":"mode","direction":1,"type":12,"value":"STRING(off)"},
    {"name":"count","direction":1,"type":1,"value":"UI8(0)"},
    {"name":"level","direction":0,"type":11,"value":"DOUBLE(0)"}])J";

inline std::string Addr(const char* point) {
    return vrig::Addr(DEV_A, point);
}

// The state's name and the counter: "Idle/0", "Delaying/0", "Active/1", "Acknowledged/0".
inline std::string Name(const AlarmDefinition* d) {
    const char* state = d->alarming ? (d->isSigned ? "Acknowledged" : "Active") : (d->delayRunning ? "Delaying" : "Idle");
    return std::string(state) + "/" + std::to_string(d->counter);
}

// A definition from JSON text (fails the test when it does not build).
inline AlarmDefinition* Make(const char* text) {
    json_t* json = J(text);
    AlarmDefinition* d = nullptr;
    EXPECT_EQ(AlarmDefinition_Create(json, &d), 0) << text;
    jansson_decref(json);
    return d;
}
// Compact JSON of a definition with its members in their own order.
inline std::string Form(const AlarmDefinition* d) {
    json_t* json = AlarmDefinition_ToJSON(d);
    char* text = jansson_dumps(json, JSON_COMPACT);
    std::string s = text ? text : "";
    jansson_free_text(text);
    jansson_decref(json);
    return s;
}

class AlarmTest : public vrig::VirtualTest {
  protected:
    void SetUp() override {
        VirtualTest::SetUp();
        ASSERT_NE(owner.Register(), nullptr);
        device = Create("FAKE", DEV_A, "plant", kPoints);
        ASSERT_NE(device, nullptr);
    }
    void TearDown() override {
        Alarms_Dispose();
        VirtualManager_Dispose();
        VirtualTest::TearDown();
    }
    // The owner writes a point's current value.
    void Set(const char* point, const char* value) {
        ComValue v = V(value);
        ASSERT_GE(VirtualPoint_SetValue(Point(device, point), &v), 0) << point << " " << value;
    }
    vrig::FakeOwner owner;
    VirtualDevice* device = nullptr;
};

} // namespace alarmrig
