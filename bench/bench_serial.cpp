// Serial port throughput on a pseudo terminal pair: 256-byte chunks written
// through Serial_Write and read back by Serial_Read via the master side,
// beside the same loop with plain write() and read() on a descriptor set up
// the same way.
#include "hardware/Serial.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

namespace {

constexpr int CHUNK = 256;

// Holds both ends open for the whole benchmark. The code under test opens the slave a second time
// through path, which is filled only once Open succeeds.
struct Pair {
    int master = -1, slave = -1;
    std::string path;
    bool Open() {
        char name[128];
        struct termios raw = {};
        // Raw mode keeps the line discipline from echoing bytes, translating them or holding them
        // back until a newline, so the byte counts match on both ends.
        cfmakeraw(&raw);
        if (openpty(&master, &slave, name, &raw, nullptr) != 0) return false;
        path = name;
        return true;
    }
    ~Pair() {
        close(master);
        close(slave);
    }
};

// Moves one chunk slave -> master and one master -> slave.
template <typename W, typename R> bool RoundTrip(int master, W writeSlave, R readSlave) {
    // Only byte counts are checked, never contents, so both directions can share the one in
    // buffer.
    static uint8_t out[CHUNK], in[CHUNK];
    int put = 0;
    // Short writes are resumed: after 100 bytes the next call offers the remaining 156. A return
    // of 0 means try again, and only a negative value ends the trip. One thread plays both ends,
    // so the whole chunk must fit in the terminal's buffer before the master reads it.
    while (put < CHUNK) {
        int n = writeSlave(out + put, CHUNK - put);
        if (n < 0) return false;
        put += n;
    }
    for (int got = 0; got < CHUNK;) {
        ssize_t n = read(master, in + got, CHUNK - got);
        // Unlike the slave loops, 0 counts as failure here.
        if (n <= 0) return false;
        got += (int)n;
    }
    if (write(master, out, CHUNK) != CHUNK) return false;
    for (int got = 0; got < CHUNK;) {
        int n = readSlave(in + got, CHUNK - got);
        if (n < 0) return false;
        got += n;
    }
    return true;
}

void BM_Serial_RoundTrip(benchmark::State& state) {
    Pair p;
    Serial port;
    if (!p.Open() || Serial_Initialize(&port, p.path.c_str(), 115200, 'n', 8, 1) != 0 || Serial_Open(&port) != 0) {
        state.SkipWithError("no pseudo terminal");
        return;
    }
    for (auto _ : state) {
        if (!RoundTrip(p.master, [&](const uint8_t* d, int n) { return Serial_Write(&port, d, n); },
                       [&](uint8_t* d, int n) { return Serial_Read(&port, d, n); })) {
            state.SkipWithError("transfer failed");
            break;
        }
    }
    // Each iteration moves 256 bytes out and 256 back, so 512 are counted.
    state.SetBytesProcessed(state.iterations() * 2 * CHUNK);
    Serial_Dispose(&port);
}

void BM_PlainReadWrite_RoundTrip(benchmark::State& state) {
    Pair p;
    int fd = -1;
    if (!p.Open() || Serial_SetupComPort(&fd, p.path.c_str(), 115200, 'n', 8, 1) != 0) {
        state.SkipWithError("no pseudo terminal");
        return;
    }
    for (auto _ : state) {
        if (!RoundTrip(p.master, [&](const uint8_t* d, int n) { return (int)write(fd, d, (size_t)n); },
                       [&](uint8_t* d, int n) {
                           ssize_t r = read(fd, d, (size_t)n);
                           // EAGAIN means no data has arrived yet; turned into 0, it makes
                           // RoundTrip poll again instead of giving up.
                           return r < 0 && errno == EAGAIN ? 0 : (int)r;
                       })) {
            state.SkipWithError("transfer failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * 2 * CHUNK);
    close(fd);
}

} // namespace

BENCHMARK(BM_Serial_RoundTrip);
BENCHMARK(BM_PlainReadWrite_RoundTrip);
