// Replay: a year of 1-minute FLOAT slots (525,600) streamed by one replay
// session without its 100 ms pace, side by side with `rrdtool xport` of the
// same year (with its times) from an RRD of the same step, in one run; how
// full the frames are against the link's maximum; and the time a whole year
// takes at the protocol's pace (injected clock, the scheduler stepping the
// session every 10 or 20 ms).
//
// BM_StreamYearVsRrdtool/0: the transport's maximum is 500 bytes (the link's
// frame), frames are dropped once queued (the session's own cost).
// BM_StreamYearVsRrdtool/1: through the network header layer of an in-memory
// party: the maximum is what the cloud link leaves (500 less the header), and
// every frame is encoded for the link.
// Counters: ours_slots_per_s, rrd_slots_per_s, ratio (ours / rrd),
// us_per_frame, bytes_per_frame, points_per_frame, usable (maximum - 12),
// fill_pct (bytes_per_frame / usable). Run with --benchmark_repetitions=5
// for medians. ORMU_BENCH_DISK names the folder (default: the current one).
#include "BenchSeries.h"

#include "core/ComMessage.h"
#include "core/OrmuCore.h"
#include "points/ReplaySession.h"
#include "points/TimeSeriesRegistry.h"
#include "wcom/CloudClientSession.h"
#include "wcom/wComDevice.h"
#include "wcom/wComPeer.h"
#include "wcom/wComSession.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using namespace benchseries;

constexpr char kId[] = "0a1b2c3d-4e5f-4061-8283-a4b5c6d7e8f9";

int FiveHundred(void*, ComMessage*) {
    return 500;
}

// A Core session on an in-memory party, a replay session for one viewer and
// the year, loaded.
struct Stage {
    Scratch scratch;
    wComPeer peer;
    wComSession* core = nullptr;
    CloudClientSession cloud;
    ReplaySession* session = nullptr;
    uint64_t slots = 0;
    std::string why;

    bool Up(bool fiveHundred) {
        Quiet();
        if (!scratch.Enter(DiskBase())) return Fail("no scratch folder");
        TimeSeries year;
        bool made = MakeYear(&year, kId, &slots);
        TimeSeries_Dispose(&year);
        if (!made) return Fail("the year cannot be written");
        wComSession_RegisterDeviceHooks();
        ComValue id, function, none, viewer;
        ComValue_Parse("UUID(0a0a0a0a-0000-4000-8000-00000000000a)", &id);
        ComValue_Parse("STRING(Core)", &function);
        ComValue_Parse("UUID(53455256-0000-0000-0000-345a606ee010)", &viewer);
        if (wComPeer_Initialize(&peer, &id, nullptr) != 0 ||
            wComDevice_CreateSession(peer.device, nullptr, &function, &none, nullptr, &core) != 0)
            return Fail("no party");
        cloud.initialized = 1;
        cloud.session = core;
        g_OrmuCore.session = &cloud;
        if (fiveHundred) ComMessage_FuncIn_Set(&peer.transport.lower, nullptr, FiveHundred);
        if (ReplaySession_Initialize(&viewer, &session) != 0 || !ReplaySession_Load(session, kId))
            return Fail("no replay session");
        return true;
    }
    bool Fail(const char* text) {
        why = text;
        return false;
    }
    void Down() {
        ReplaySession_Dispose(&session);
        TimeSeriesRegistry_Dispose();
        g_OrmuCore.session = nullptr;
        if (peer.device && core) wComDevice_DestroySession(peer.device, core);
        core = nullptr;
        wComPeer_Dispose(&peer);
        scratch.Leave();
    }
    // Takes every frame the party has for the link.
    void Drain(uint64_t now) {
        uint8_t frame[ComMessage_MAX_SIZE];
        wComPeer_Work(&peer, now);
        while (wComPeer_TakeFrame(&peer, frame, sizeof frame, now) > 0) {
        }
    }
    const ComMessage* LastQueued() { return (const ComMessage*)LinkedList_GetLast(&peer.transport.queue); }
};

struct Stream {
    double seconds = 0;
    uint64_t frames = 0, bytes = 0, points = 0;
    int max = 0;
};

// The whole year, frame after frame without pause.
bool StreamYear(Stage& stage, bool dropQueued, Stream* out) {
    ReplaySession* s = stage.session;
    if (ReplaySession_SetFrame(s, kId, kStartMs, kStartMs + (stage.slots - 1) * kMinute) != 0) return false;
    *out = Stream{};
    uint64_t now = 0;
    const double t0 = Now();
    while (!s->done) {
        if (ReplaySession_SendNextFrame(s) != 0) return false;
        const ComMessage* frame = stage.LastQueued();
        if (!frame || frame->method.type != COMVALUE_STRING) return false;
        out->frames++;
        out->bytes += frame->body.length;
        out->points += frame->body.data[1];
        if (out->max == 0) out->max = wComTransport_GetMaxSize(&stage.peer.transport, (ComMessage*)frame);
        if (dropQueued) wComTransport_DestroyMessage(&stage.peer.transport, (ComMessage*)frame);
        stage.Drain(now++);
    }
    out->seconds = Now() - t0;
    return true;
}

// rrdtool: an RRD of the same step filled with the same year, then one
// timed xport of the whole year with its times; false and why on failure.
struct Rrd {
    RrdPipe pipe;
    bool Fill(uint64_t slots, std::string* why) {
        if (!pipe.Start()) return *why = "rrdtool cannot be started", false;
        const long startS = (long)(kStartMs / 1000);
        char line[256];
        snprintf(line, sizeof line,
                 "create bench.rrd --step 60 --start %ld DS:v:GAUGE:120:U:U RRA:LAST:0.5:1:%llu", startS - 60,
                 (unsigned long long)slots + 16);
        if (!pipe.Ask(line)) return *why = "rrdtool create failed", false;
        constexpr uint64_t kPerLine = 512;
        for (uint64_t k = 0; k < slots; k += kPerLine) {
            fputs("update bench.rrd", pipe.in);
            for (uint64_t j = k; j < k + kPerLine && j < slots; j++)
                fprintf(pipe.in, " %ld:%.1f", startS + (long)j * 60, (double)YearValue(j));
            fputc('\n', pipe.in);
            fflush(pipe.in);
            if (!pipe.Expect(1)) return *why = "rrdtool update failed", false;
        }
        return true;
    }
    bool Export(uint64_t slots, double* seconds, std::string* why) {
        const long startS = (long)(kStartMs / 1000);
        char line[256];
        snprintf(
            line, sizeof line,
            "xport --start %ld --end %ld --step 60 --maxrows %llu --showtime DEF:v=bench.rrd:v:LAST XPORT:v",
            startS - 60, startS + (long)(slots - 1) * 60, (unsigned long long)slots + 16);
        const double t0 = Now();
        if (!pipe.Ask(line)) return *why = "rrdtool xport failed", false;
        *seconds = Now() - t0;
        if (pipe.lines < slots) return *why = "rrdtool xport gave too few rows", false;
        return true;
    }
    ~Rrd() {
        pipe.Stop();
        unlink("bench.rrd");
    }
};

void BM_StreamYearVsRrdtool(benchmark::State& state) {
    if (!HaveRrdtool()) {
        state.SkipWithError("rrdtool missing (make bench installs it)");
        return;
    }
    const bool fiveHundred = state.range(0) == 0;
    Stage stage;
    if (!stage.Up(fiveHundred)) {
        state.SkipWithError(stage.why.c_str());
        stage.Down();
        return;
    }
    std::string why;
    {
        Rrd rrd;
        if (!rrd.Fill(stage.slots, &why)) {
            state.SkipWithError(why.c_str());
        } else {
            Stream ours;
            double rrdSeconds = 0, oursSum = 0, rrdSum = 0;
            uint64_t frames = 0, bytes = 0, points = 0;
            int max = 0, runs = 0;
            for (auto _ : state) {
                if (!StreamYear(stage, fiveHundred, &ours)) {
                    state.SkipWithError("the stream failed");
                    break;
                }
                if (!rrd.Export(stage.slots, &rrdSeconds, &why)) {
                    state.SkipWithError(why.c_str());
                    break;
                }
                oursSum += ours.seconds;
                rrdSum += rrdSeconds;
                frames += ours.frames;
                bytes += ours.bytes;
                points += ours.points;
                max = ours.max;
                runs++;
            }
            if (runs) {
                const double visits = (double)(stage.slots + 1) * runs;
                state.counters["ours_slots_per_s"] = visits / oursSum;
                state.counters["rrd_slots_per_s"] = (double)stage.slots * runs / rrdSum;
                state.counters["ratio"] = (visits / oursSum) / ((double)stage.slots * runs / rrdSum);
                state.counters["us_per_frame"] = oursSum * 1e6 / (double)frames;
                state.counters["bytes_per_frame"] = (double)bytes / (double)frames;
                state.counters["points_per_frame"] = (double)points / (double)frames;
                state.counters["usable"] = max - (int)REPLAYSESSION_LIMIT_MARGIN;
                state.counters["fill_pct"] =
                    100.0 * (double)bytes / (double)frames / (max - (int)REPLAYSESSION_LIMIT_MARGIN);
            }
        }
    }
    stage.Down();
}
BENCHMARK(BM_StreamYearVsRrdtool)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The whole year at the protocol's pace: the session stepped on an injected
// clock every range(0) ms (10: 100 scheduler passes a second, 20: the
// throttle's 50), from "SetFrame" to "EndFrame". Counter year_min: the
// minutes the viewer waits; frames: frames sent.
void BM_YearAtProtocolPace(benchmark::State& state) {
    const uint64_t step = (uint64_t)state.range(0);
    Stage stage;
    if (!stage.Up(true)) {
        state.SkipWithError(stage.why.c_str());
        stage.Down();
        return;
    }
    double minutes = 0;
    uint64_t frames = 0;
    for (auto _ : state) {
        ReplaySession* s = stage.session;
        uint64_t now = 1000000;
        s->heartbeatDeadline = 0;
        ReplaySession_Work(s, now);
        if (ReplaySession_SetFrame(s, kId, kStartMs, kStartMs + (stage.slots - 1) * kMinute) != 0) {
            state.SkipWithError("range refused");
            break;
        }
        const uint64_t t0 = now;
        frames = 0;
        while (s->active) {
            now += step;
            s->heartbeatDeadline = now + REPLAYSESSION_HEARTBEAT_MS; // the viewer's heartbeats
            const ComMessage* before = stage.LastQueued();
            ReplaySession_Work(s, now);
            const ComMessage* after = stage.LastQueued();
            if (after && after != before) {
                if (s->active) frames++;
                wComTransport_DestroyMessage(&stage.peer.transport, (ComMessage*)after);
                stage.Drain(now);
            }
        }
        minutes = (double)(now - t0) / 60000.0;
    }
    state.counters["year_min"] = minutes;
    state.counters["frames"] = (double)frames;
    stage.Down();
}
BENCHMARK(BM_YearAtProtocolPace)
    ->Arg(10)
    ->Arg(20)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
