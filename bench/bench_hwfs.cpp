// Board file system cost against its bound: the raw 64-byte block I/O it
// does through FileEEPROM. A "/PIO" settings save (open "w", one 60-byte
// write, close) and an image load (start block, table, chains, free-block
// headers) are each timed, then the exact reads and writes they made are
// recorded and replayed straight on the FileEEPROM; the ratio of the two
// rates is the figure (1 would be no cost beyond the I/O).
#include "Libs/FileEEPROM.h"
#include "hardware/HWFS.h"
#include "hardware/HardwareMemory.h"

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// One recorded access. For a write, data holds a copy of the bytes, because the caller's buffer
// may have changed by the time Replay runs; for a read it stays empty and only offset and length
// count.
struct Op {
    bool write;
    uint32_t offset, length;
    std::vector<uint8_t> data;
};

// A board memory backed by a file in a temporary directory, with a file system on top. The
// memory's callbacks get the Rig's own address as context, so a Rig must stay where it is once
// Open has run.
struct Rig {
    std::string dir, path;
    FileEEPROM eeprom;
    HardwareMemory mem;
    HWFS fs;
    bool recording = false;
    std::vector<Op> ops;
    uint8_t record[60];

    // Passes the call on to the file and, while recording is set, first notes it in ops. Write
    // does the same, so ops keeps reads and writes in the order the file system made them.
    static int Read(void* ctx, uint32_t offset, void* buffer, uint32_t length) {
        Rig* r = (Rig*)ctx;
        if (r->recording) r->ops.push_back({false, offset, length, {}});
        return HardwareMemory_FileEEPROM_Read(&r->eeprom, offset, buffer, length);
    }
    static int Write(void* ctx, uint32_t offset, const void* data, uint32_t length) {
        Rig* r = (Rig*)ctx;
        if (r->recording) r->ops.push_back({true, offset, length, {(const uint8_t*)data, (const uint8_t*)data + length}});
        return HardwareMemory_FileEEPROM_Write(&r->eeprom, offset, data, length);
    }

    bool Open() {
        char tmpl[] = "/tmp/bench_hwfs.XXXXXX";
        if (!mkdtemp(tmpl)) return false;
        dir = tmpl;
        path = dir + "/hardware.dat";
        if (FileEEPROM_Initialize(&eeprom, path.c_str()) < 0) return false;
        HardwareMemory_Initialize(&mem, this, HARDWAREMEMORY_BOARD_SIZE, Read, Write);
        if (HWFS_Initialize(&fs, &mem) != 0) return false;
        // A fixed pattern of bytes, cut to 8 bits: entry 1 is 7 and entry 59 is 413 - 256 = 157.
        for (int i = 0; i < 60; i++)
            record[i] = (uint8_t)(i * 7);
        // Saves all sixteen names once, so the saves measured later rewrite existing files and an
        // image load has files to find.
        for (int i = 0; i < 16; i++)
            if (Save(i) != 0) return false;
        return true;
    }
    // Gives -1 when the open fails, otherwise the result of the write; the callers take 0 as
    // success.
    int Save(int index) {
        char p[32];
        snprintf(p, sizeof p, "/PIO/%d.pio", index);
        int h = HWFS_Open(&fs, p, "w");
        if (h < 0) return -1;
        int r = HWFS_Write(&fs, h, record, sizeof record);
        HWFS_Close(&fs, h);
        return r;
    }
    // Goes straight to the file, past Read and Write, so replaying never adds to ops. The buffer
    // is one block long, which is the upper limit for a recorded read.
    void Replay() {
        static uint8_t buffer[64];
        for (const Op& op : ops)
            if (op.write)
                FileEEPROM_Write(&eeprom, op.offset, op.data.data(), op.length);
            else
                FileEEPROM_Read(&eeprom, op.offset, buffer, op.length);
    }
    ~Rig() {
        // The file is closed before it is unlinked, and the directory goes last because rmdir
        // removes only an empty one.
        FileEEPROM_Dispose(&eeprom);
        if (!path.empty()) unlink(path.c_str());
        if (!dir.empty()) rmdir(dir.c_str());
    }
};

void BM_PioSave(benchmark::State& state) {
    Rig rig;
    if (!rig.Open()) return state.SkipWithError("no board memory");
    int i = 0;
    // The mask runs the index through 0 to 15 and round again, the names Open has already saved.
    for (auto _ : state)
        if (rig.Save(i++ & 15) != 0) return state.SkipWithError("save failed");
    state.SetItemsProcessed(state.iterations());
}

void BM_PioSave_RawBlockIO(benchmark::State& state) {
    Rig rig;
    if (!rig.Open()) return state.SkipWithError("no board memory");
    // Recording covers a single save, so the setup traffic from Open stays out of the replay.
    rig.recording = true;
    rig.Save(3);
    rig.recording = false;
    for (auto _ : state)
        rig.Replay();
    state.SetItemsProcessed(state.iterations());
    state.counters["blockIO"] = (double)rig.ops.size();
}

void BM_ImageLoad(benchmark::State& state) {
    Rig rig;
    if (!rig.Open()) return state.SkipWithError("no board memory");
    // Loads again from the same memory into the same HWFS object, with the sixteen saved files in
    // place.
    for (auto _ : state)
        if (HWFS_Initialize(&rig.fs, &rig.mem) != 0) return state.SkipWithError("load failed");
    state.SetItemsProcessed(state.iterations());
}

void BM_ImageLoad_RawBlockIO(benchmark::State& state) {
    Rig rig;
    if (!rig.Open()) return state.SkipWithError("no board memory");
    rig.recording = true;
    HWFS_Initialize(&rig.fs, &rig.mem);
    rig.recording = false;
    for (auto _ : state)
        rig.Replay();
    state.SetItemsProcessed(state.iterations());
    state.counters["blockIO"] = (double)rig.ops.size();
}

} // namespace

BENCHMARK(BM_PioSave);
BENCHMARK(BM_PioSave_RawBlockIO);
BENCHMARK(BM_ImageLoad);
BENCHMARK(BM_ImageLoad_RawBlockIO);
