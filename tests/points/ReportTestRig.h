// Ground of the report and notification tests: the metric rig (scratch
// folder, injected clocks, virtual manager, series registry, a zone with
// summer time, the wall clock marked as set, source series) plus reports
// loaded from text, hourly source series, the snapshot files read back, and
// the golden files of tests/points/golden.
#pragma once
#include "MetricsTestRig.h"

#include "Libs/JSON.h"
#include "Libs/WriteBack.h"
#include "points/ReportDefinition.h"

#include <dirent.h>

#include <algorithm>
#include <string>
#include <vector>

namespace rrig {

using mrig::SRC_A;
using mrig::SRC_B;
using mrig::Utc;
constexpr uint64_t HOUR = 3600000;
constexpr uint64_t DAY = 24 * HOUR;
constexpr char ID[] = "c0ffee00-0000-4000-8000-0000000000aa";

inline std::string Golden(const std::string& name) {
    return FileTest_Read(std::string(ORMU_SOURCE_DIR) + "/tests/points/golden/" + name);
}

// A report text: the given members over the defaults (one source "a" on
// SRC_A, one column "sum(a)" labelled "Energy" in "kWh").
inline std::string ReportDef(const std::string& members = "", const char* id = ID) {
    std::string text = std::string("{\"id\":\"") + id + "\",\"name\":\"Energy\",\"sources\":[{\"id\":\"a\",\"ts\":\"" +
                       SRC_A + "\"}],\"columns\":[{\"id\":\"e\",\"label\":\"Energy\",\"unit\":\"kWh\",\"expression\":\"sum(a)\"}]";
    if (!members.empty()) text += "," + members;
    return text + "}";
}

class ReportTest : public mrig::MetricsTest {
  protected:
    void TearDown() override {
        for (ReportDefinition*& d : reports)
            ReportDefinition_DisposePtr(&d);
        mrig::MetricsTest::TearDown();
    }
    ReportDefinition* LoadReport(const std::string& text, int* result = nullptr) {
        json_t* json = vrig::J(text.c_str());
        ReportDefinition* d = nullptr;
        int rc = ReportDefinition_InitializePtr(json, &d);
        if (result) *result = rc;
        if (rc != 0) {
            jansson_decref(json);
            return nullptr;
        }
        reports.push_back(d);
        return d;
    }
    // Source `id`: `value` every hour over [from, to).
    TimeSeries* Hourly(const char* id, uint64_t from, uint64_t to, float value = 1) {
        TimeSeries* s = Source(id, from, HOUR);
        for (uint64_t t = from; t < to; t += HOUR)
            Put(s, t, value);
        return s;
    }
    // One work step; a snapshot it handed to the writer is waited for and
    // collected by the next pass, at the same moment.
    void Step(ReportDefinition* d) {
        ReportDefinition_Work(d, clock.mono);
        if (!ReportDefinition_Writing(d)) return;
        WriteBack_Drain();
        ReportDefinition_Work(d, clock.mono);
    }
    // One work step with the wall clock at `wall` and the monotonic clock on by `step`.
    void WorkAt(ReportDefinition* d, uint64_t wall, uint64_t step = 1000) {
        clock.mono += step;
        clock.wall = wall;
        Step(d);
    }
    // Steps of `step` ms on both clocks until `ms` have passed.
    void WorkFor(ReportDefinition* d, uint64_t ms, uint64_t step = 1000) {
        for (uint64_t t = 0; t < ms; t += step) {
            clock.mono += step;
            clock.wall += step;
            Step(d);
        }
    }
    // The snapshot files of the report, sorted.
    std::vector<std::string> Snapshots(const char* id = ID) {
        std::vector<std::string> names;
        std::string dir = std::string("reports/output/") + id;
        if (DIR* d = opendir(dir.c_str())) {
            while (dirent* e = readdir(d))
                if (e->d_name[0] != '.') names.push_back(e->d_name);
            closedir(d);
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string Snapshot(const std::string& name, const char* id = ID) {
        return FileTest_Read(std::string("reports/output/") + id + "/" + name);
    }
    // A member of a snapshot file by JSON path ("rows/0/state").
    json_t* SnapshotJson(const std::string& name, const char* id = ID) {
        json_t* j = jansson_loads(Snapshot(name, id).c_str(), 0, nullptr);
        loaded.push_back(j);
        return j;
    }
    void FreeLoaded() {
        for (json_t* j : loaded)
            jansson_decref(j);
        loaded.clear();
    }
    ~ReportTest() override { FreeLoaded(); }

    std::vector<ReportDefinition*> reports;
    std::vector<json_t*> loaded;
};

} // namespace rrig
