// Shared ground of the series tests: a scratch working directory, an injected
// wall clock, value and byte helpers, and an oracle CRC-16/X-25 written from
// its definition (not the library's table).
#pragma once
#include "FileTestHelpers.h"
#include "SchedTestClock.h"
#include "TestSupport.h"

#include "Libs/File.h"
#include "core/ComValue.h"
#include "points/TimeSeries.h"
#include "points/TimeSeriesRegistry.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tsrig {

constexpr char kUuid[] = "0a1b2c3d-4e5f-4061-8283-a4b5c6d7e8f9";
constexpr char kUuid2[] = "11111111-2222-4333-8444-555555555555";
constexpr uint64_t kWall = 1709633843456; // 2024-03-05 10:17:23.456 UTC

inline ComValue Value(const char* text) {
    ComValue v;
    ComValue_Clear(&v);
    EXPECT_GT(ComValue_Parse(text, &v), 0) << text;
    return v;
}

inline std::vector<uint8_t> Bytes(const std::string& path) {
    std::string s = FileTest_Read(path);
    return std::vector<uint8_t>(s.begin(), s.end());
}

inline uint64_t BE(const std::vector<uint8_t>& b, size_t at, int width) {
    uint64_t x = 0;
    for (int i = 0; i < width; i++)
        x = x << 8 | b.at(at + i);
    return x;
}

// CRC-16/X-25: reflected 0x1021 (0x8408), start 0xFFFF, final XOR 0xFFFF.
inline uint16_t X25(const uint8_t* data, size_t n) {
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < n; i++) {
        crc ^= data[i];
        for (int b = 0; b < 8; b++)
            crc = crc & 1 ? (uint16_t)(crc >> 1 ^ 0x8408) : (uint16_t)(crc >> 1);
    }
    return (uint16_t)~crc;
}

inline std::string SeriesPath(const char* id = kUuid) {
    return std::string("TS/") + id + ".ts";
}

} // namespace tsrig

// Runs each test in its own scratch working directory with the wall clock
// fixed at kWall; puts the file platform back and disposes the registry after.
class TimeSeriesRig : public FileTest_InScratchDir {
  protected:
    explicit TimeSeriesRig(const char* name = "TimeSeries") : FileTest_InScratchDir(name) {}
    void SetUp() override {
        FileTest_InScratchDir::SetUp();
        clock = new SchedTestClock(5000, tsrig::kWall);
    }
    void TearDown() override {
        g_File_Platform = {};
        g_TimeSeriesFile_Platform = {};
        g_TimeSeries_AlwaysWriteSync = false;
        TimeSeriesRegistry_Dispose();
        delete clock;
        FileTest_InScratchDir::TearDown();
    }
    SchedTestClock* clock = nullptr;
};
