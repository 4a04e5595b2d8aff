// Ground of the replay tests: series written through the registry with their
// sidecars, the byte forms of the binary protocol, and the parts of a frame
// body (points as slot index and value).
#pragma once
#include "TestValues.h"
#include "FileTestHelpers.h"
#include "TestSupport.h"

#include "Libs/Buffer.h"
#include "Libs/File.h"
#include "Libs/uuid.h"
#include "core/ComValue.h"
#include "points/TimeSeries.h"
#include "points/TimeSeriesMeta.h"
#include "points/TimeSeriesRegistry.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace replayrig {

constexpr char A[] = "a0a0a0a0-1111-4222-8333-000000000001";
constexpr char B[] = "b0b0b0b0-1111-4222-8333-000000000002";
constexpr uint64_t MIN = 60000;
constexpr uint64_t START = 1699999980000ULL; // a whole minute

using Bytes = std::vector<uint8_t>;

inline void Put64(Bytes& b, uint64_t v) {
    for (int i = 7; i >= 0; i--)
        b.push_back((uint8_t)(v >> (8 * i)));
}
inline uint64_t Get64(const Bytes& b, size_t at) {
    uint64_t v = 0;
    for (int i = 0; i < 8; i++)
        v = v << 8 | b.at(at + i);
    return v;
}
inline void PutUuid(Bytes& b, const char* text, size_t count = 16) {
    uuid id;
    EXPECT_EQ(uuid_Parse(&id, text), 0) << text;
    b.insert(b.end(), id.data, id.data + count);
}
inline Bytes Load(const char* id, uint8_t version = 1, size_t uuidBytes = 16) {
    Bytes b{version};
    PutUuid(b, id, uuidBytes);
    return b;
}
inline Bytes SetFrame(const char* id, uint64_t start, uint64_t end, uint8_t version = 1) {
    Bytes b{version};
    PutUuid(b, id);
    Put64(b, start);
    Put64(b, end);
    return b;
}

// Series are written slot by slot with a device sync after each write; the
// tests make hundreds of slots and prove nothing about syncs.
inline int NoSync(int) {
    return 0;
}

using testvalues::V;

// A series made through the registry as its writer would: header, unit,
// the values at the given slot indices, and the sidecar (name null: none).
struct Slot {
    uint64_t index;
    ComValue value;
};
inline void MakeSeries(const char* id, uint8_t type, const char* unit, const std::vector<Slot>& slots,
                       const char* name = "Series", const char* description = nullptr, uint64_t start = START,
                       uint64_t interval = MIN) {
    TimeSeries* w = nullptr;
    ASSERT_EQ(TimeSeriesRegistry_Acquire(id, TIMESERIES_REGISTRY_WRITER, &w), 1) << id;
    ASSERT_EQ(TimeSeries_Create(w, start, interval, type), 0);
    ASSERT_EQ(TimeSeries_SetUnit(w, unit), 0);
    for (const Slot& s : slots) {
        uint64_t t = start + s.index * interval;
        ASSERT_EQ(TimeSeries_SetValue(w, &t, &s.value, 1), 0) << s.index;
    }
    ASSERT_EQ(TimeSeriesRegistry_Release(id, TIMESERIES_REGISTRY_WRITER), 0);
    if (name || description) {
        ASSERT_EQ(TimeSeriesMeta_Set(id, name, description), 0);
    }
}
// Slots 0..count-1 of a UI32 series, each holding its own index.
inline std::vector<Slot> Counting(uint64_t count) {
    std::vector<Slot> slots;
    for (uint64_t i = 0; i < count; i++)
        slots.push_back({i, V(("UI32(" + std::to_string(i) + ")").c_str())});
    return slots;
}

// A frame body read back: version 1, the count, then the points; the slot
// index of each point (from its time) and its value as text.
struct Point {
    uint64_t index;
    std::string value;
};
inline std::vector<Point> Points(const Bytes& body, uint64_t start = START, uint64_t interval = MIN) {
    std::vector<Point> points;
    EXPECT_GE(body.size(), 2u);
    if (body.size() < 2) return points;
    EXPECT_EQ(body[0], 1);
    size_t at = 2;
    while (at + 9 <= body.size()) {
        uint64_t time = Get64(body, at);
        at += 8;
        ComValue value;
        ComValue_Clear(&value);
        Buffer b;
        Buffer_Set(&b, (void*)(body.data() + at), (uint32_t)(body.size() - at));
        Buffer_ForwardWrite(&b, (uint32_t)(body.size() - at));
        uint32_t before = b.unread;
        if (Buffer_ReadComValue(&b, &value) != 0) break;
        at += before - b.unread;
        EXPECT_EQ((time - start) % interval, 0u);
        points.push_back({(time - start) / interval, ComValue_ToString(&value)});
    }
    EXPECT_EQ(at, body.size()) << "trailing bytes";
    EXPECT_EQ(body[1], points.size()) << "count";
    return points;
}

} // namespace replayrig
