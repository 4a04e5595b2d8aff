// Fuzz harness: a series file written by others or damaged on disk, read
// through the header and block reader. Byte 0 of the input steers the
// harness: bit 0 reseals the header's CRC (so the fields behind the check are
// reached), bit 1 keeps the version at 2 or below, bit 2 keeps the type below
// 18, bit 3 also stores a value and exports a range. The rest is the file.
// Checked: a found slot lies at or before the asked time, on a slot boundary,
// not before start; a value just stored reads back.
#include "FuzzScratch.h"

#include "Libs/File.h"
#include "Libs/Folder.h"

#include "Libs/crc.h"
#include "core/ComValue.h"
#include "points/TimeSeries.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr char kId[] = "0a1b2c3d-4e5f-4061-8283-a4b5c6d7e8f9";
constexpr char kOther[] = "11111111-2222-4333-8444-555555555555";

bool WriteFile(const char* path, const uint8_t* data, size_t n) {
    FILE* f = fopen(path, "wb");
    if (!f) return false;
    bool ok = n == 0 || fwrite(data, 1, n, f) == n;
    return fclose(f) == 0 && ok;
}

void Probe(TimeSeries* s, uint64_t t) {
    for (int fallback = 0; fallback < 2; fallback++) {
        uint64_t at = t;
        ComValue value;
        if (TimeSeries_GetValue(s, &at, &value, fallback) != 0) continue;
        if (at > t || at < s->start || (at - s->start) % s->interval != 0) abort();
        if (value.type != s->type) abort();
    }
    // A run of slots read block by block agrees with single look-ups.
    ComValue run[12];
    uint8_t stored[12];
    if (TimeSeries_ReadSlots(s, t, 12, run, stored) != 12) return;
    for (int i = 0; i < 12; i++) {
        uint64_t offset = 0, at = 0;
        if (__builtin_mul_overflow((uint64_t)i, s->interval, &offset) || __builtin_add_overflow(t, offset, &at)) {
            if (stored[i]) abort(); // past 2^64 ms: none of the file's
            continue;
        }
        ComValue single;
        bool found = TimeSeries_GetValue(s, &at, &single, 0) == 0;
        if (found != (stored[i] == 1) || (found && single.type != run[i].type)) abort();
    }
}

// Device syncs make every input slow and prove nothing here.
int NoSync(int) {
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzzscratch::Enter(argc, argv, "timeseries");
    g_File_Platform.fsync = NoSync;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t flags = data[0];
    std::vector<uint8_t> file(data + 1, data + size);
    if (file.size() >= TIMESERIES_HEADER_SIZE) {
        if (flags & 2) file[0] %= 3;
        if (flags & 4) file[41] %= COMVALUE_TYPE_COUNT;
        if (flags & 1) {
            uint16_t check = crc16(0xFFFF, file.data() + 1, 49);
            file[50] = (uint8_t)(check >> 8);
            file[51] = (uint8_t)check;
        }
    }
    if (Folder_Create(TIMESERIES_FOLDER) < 0 || !WriteFile("TS/0a1b2c3d-4e5f-4061-8283-a4b5c6d7e8f9.ts", file.data(), file.size())) {
        return 0;
    }
    TimeSeries s;
    if (TimeSeries_Initialize(&s, kId) == 0) {
        const uint64_t end = TimeSeries_GetEndTime(&s);
        TimeSeries_Print(&s);
        if (s.interval) {
            const uint64_t probes[] = {s.start, s.start + s.interval, end - 1, end, end + 8 * s.interval,
                                       s.start + (uint64_t)size * s.interval, UINT64_MAX};
            for (uint64_t t : probes)
                Probe(&s, t);
        }
        if ((flags & 8) && s.interval && s.type < COMVALUE_TYPE_COUNT) {
            // A slot inside the file or the block just after it: never a long gap fill.
            const uint64_t blocks = end > s.start ? (end - s.start) / s.interval / 8 : 0;
            const uint64_t k = (uint64_t)(flags >> 4) % ((blocks + 1) * 8);
            ComValue value;
            ComValue_Clear(&value);
            value.type = s.type;
            uint8_t area[TIMESERIES_VALUE_AREA] = {};
            memcpy(area, data, size < sizeof area ? size : sizeof area);
            ComValue_ReadFromBuffer(&value, area, sizeof area);
            if (value.type == COMVALUE_BOOL) value.content[0] &= 1;
            uint64_t t = s.start + k * s.interval;
            if (t >= s.start) {
                int rc = TimeSeries_SetValue(&s, &t, &value, flags & 0x10);
                if (rc >= 0) {
                    uint64_t at = t;
                    if (TimeSeries_GetValue(&s, &at, nullptr, 0) != 0 || at != t) abort();
                }
            }
            // A range of at most 256 target slots.
            TimeSeries target;
            if (TimeSeries_Initialize(&target, kOther) >= 0) {
                uint64_t step = s.interval;
                uint64_t to = TimeSeries_GetEndTime(&s);
                if (to > s.start && (to - s.start) / step <= 256) TimeSeries_Export(&s, s.start, to, step, &target);
                TimeSeries_Delete(&target);
                TimeSeries_Dispose(&target);
            }
        }
    }
    TimeSeries_Dispose(&s);
    return 0;
}
