// Link framing: cutting a stream of mixed 0-500-byte frames (1% corrupted)
// with the shared frame codec and through a whole DataLink, and building
// frames, each beside a plain memcpy + crc16 over the same bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "Libs/crc.h"
#include "wcom/DataLink.h"
#include "wcom/wComFrame.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The lengths let the baseline step from frame to frame without parsing. They hold for corrupted
// frames too, since flipping a byte leaves the frame's size alone.
struct Stream {
    Bytes bytes;
    std::vector<uint32_t> bodyLengths; // per frame, as built
    size_t frames = 0;
};

// About 2 MB of frames with body lengths uniform in 0..500; every 100th
// frame has one byte flipped (header or body).
const Stream& MixedStream() {
    // Built once, on first use, from a fixed seed, so the benchmarks all work on identical bytes
    // and building the stream is shared between them.
    static const Stream stream = [] {
        Stream s;
        std::mt19937 rng(7);
        uint8_t frame[wComFrame_MAX_SIZE];
        Bytes body(wComFrame_MAX_BODY);
        // The limit is 2,097,152 bytes. The frame that crosses it is kept whole, so the stream
        // ends on a frame boundary.
        while (s.bytes.size() < (2u << 20)) {
            uint32_t length = rng() % (wComFrame_MAX_BODY + 1);
            for (uint32_t i = 0; i < length; ++i)
                body[i] = static_cast<uint8_t>(rng());
            uint32_t n = wComFrame_Build(frame, wComFrame_Type_DATA, body.data(), length);
            // Hits the frames with index 99, 199 and so on. XOR with a non-zero value always
            // changes the byte, so the frame really is damaged wherever the random position falls.
            if (s.frames % 100 == 99) frame[rng() % n] ^= 0x5A;
            s.bytes.insert(s.bytes.end(), frame, frame + n);
            s.bodyLengths.push_back(length);
            ++s.frames;
        }
        return s;
    }();
    return stream;
}

// The codec alone, fed in 507-byte reads as the link does.
void BM_ParseStream_Codec(benchmark::State& state) {
    const Stream& s = MixedStream();
    uint8_t area[wComFrame_MAX_SIZE];
    size_t frames = 0;
    for (auto _ : state) {
        // A fresh reader for every pass over the stream, so nothing left from the end of one pass
        // leaks into the next. Within a pass, reader and area outlive the chunks, because a frame
        // may begin in one chunk and end in another.
        wComFrame_Reader reader;
        const uint8_t* p = s.bytes.data();
        size_t left = s.bytes.size();
        while (left > 0) {
            uint32_t chunk = static_cast<uint32_t>(std::min<size_t>(left, DataLink_READ_SIZE));
            const uint8_t* c = p;
            uint32_t n = chunk;
            // One call may stop before the end of the chunk, for instance at a complete frame, and
            // reports in used how far it got. The loop offers the rest again until the chunk is
            // used up.
            while (n > 0) {
                uint32_t used = 0;
                if (wComFrame_Read(&reader, area, c, n, &used) == wComFrame_Event_FRAME) ++frames;
                c += used;
                n -= used;
            }
            p += chunk;
            left -= chunk;
        }
        benchmark::DoNotOptimize(area);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.bytes.size()));
    // The total is divided by the iterations, so the counter reads as frames recognised in one
    // pass over the stream.
    state.counters["frames"] = static_cast<double>(frames) / static_cast<double>(state.iterations());
}

// The whole link: one carrier read per step, frames handed to a counting upper layer.
struct StreamCarrier {
    const Bytes* bytes = nullptr;
    size_t at = 0;
    static int Read(void* c, void* buffer, uint32_t capacity) {
        auto* self = static_cast<StreamCarrier*>(c);
        // Hands out at most what is left, so the last read is short and a read at the end gives 0.
        size_t n = std::min<size_t>(capacity, self->bytes->size() - self->at);
        std::memcpy(buffer, self->bytes->data() + self->at, n);
        self->at += n;
        return static_cast<int>(n);
    }
};

// The context is the caller's byte total. Adding the unread body length gives the link's output a
// visible use without copying the body.
int CountReceived(void* c, ComMessage* message, uint64_t) {
    *static_cast<size_t*>(c) += message->body.unread;
    return 1;
}

void BM_ParseStream_DataLink(benchmark::State& state) {
    const Stream& s = MixedStream();
    DataLink* link = nullptr;
    DataLink_InitializePtr(&link);
    // The link reaches the carrier through a plain pointer, so it is declared here to live until
    // the link has been disposed of.
    StreamCarrier carrier;
    carrier.bytes = &s.bytes;
    DataLink_Carrier record;
    record.context = &carrier;
    record.read = StreamCarrier::Read;
    DataLink_Setup(link, &record);
    size_t bodyBytes = 0;
    ComMessage_FuncOut_Set(&link->funcOut, &bodyBytes, nullptr, CountReceived, nullptr);
    uint64_t now = 1;
    for (auto _ : state) {
        // Rewinds the carrier only; the link itself goes on from the state the previous pass left.
        carrier.at = 0;
        while (carrier.at < s.bytes.size()) {
            link->rxDeadline = now + DataLink_RX_TIMEOUT_MS; // corrupted stretches must not time out
            DataLink_Work(link, now++);
        }
    }
    benchmark::DoNotOptimize(bodyBytes);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.bytes.size()));
    DataLink_DisposePtr(&link);
}

// Baseline: copy every 507-byte read once and crc16 every frame's header and body.
void BM_ParseStream_MemcpyCrc16(benchmark::State& state) {
    const Stream& s = MixedStream();
    static uint8_t area[4096];
    for (auto _ : state) {
        const uint8_t* p = s.bytes.data();
        size_t left = s.bytes.size();
        // First walk over the stream: the copying, in the same chunk sizes as the parsers use.
        while (left > 0) {
            size_t chunk = std::min<size_t>(left, DataLink_READ_SIZE);
            std::memcpy(area, p, chunk);
            benchmark::DoNotOptimize(area);
            p += chunk;
            left -= chunk;
        }
        // Second walk, from the start again: the checksums. Adding them up and keeping the sum
        // stops the compiler from dropping the crc16 calls.
        uint32_t sum = 0;
        p = s.bytes.data();
        for (uint32_t length : s.bodyLengths) {
            // The first checksum covers the first three header bytes, the second the body. An
            // empty body has no second checksum, so a frame of length 0 costs one call here.
            sum += crc16(CRC16_START_LINK, p, 3);
            if (length > 0)
                sum += crc16(CRC16_START_LINK, p + wComFrame_HEADER_SIZE, static_cast<int>(length));
            p += wComFrame_SizeFor(length);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.bytes.size()));
}

// Building: frames of the same mixed lengths.
void BM_BuildFrame(benchmark::State& state) {
    const Stream& s = MixedStream();
    Bytes body(wComFrame_MAX_BODY, 0x33);
    uint8_t frame[wComFrame_MAX_SIZE];
    size_t i = 0, bytes = 0;
    for (auto _ : state) {
        // Takes only the lengths from the mixed stream and wraps round at its end; the body bytes
        // are constant, so no random generation falls inside the timing.
        uint32_t length = s.bodyLengths[i++ % s.bodyLengths.size()];
        bytes += wComFrame_Build(frame, wComFrame_Type_DATA, body.data(), length);
        benchmark::DoNotOptimize(frame);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void BM_BuildFrame_MemcpyCrc16(benchmark::State& state) {
    const Stream& s = MixedStream();
    Bytes body(wComFrame_MAX_BODY, 0x33);
    uint8_t frame[wComFrame_MAX_SIZE];
    size_t i = 0, bytes = 0;
    for (auto _ : state) {
        uint32_t length = s.bodyLengths[i++ % s.bodyLengths.size()];
        // The body goes behind the space for the header, as in a real frame. The checksums are
        // only kept alive, not stored in the frame.
        std::memcpy(frame + wComFrame_HEADER_SIZE, body.data(), length);
        uint16_t a = crc16(CRC16_START_LINK, frame, 3);
        uint16_t b =
            length ? crc16(CRC16_START_LINK, frame + wComFrame_HEADER_SIZE, static_cast<int>(length)) : 0;
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(b);
        benchmark::DoNotOptimize(frame);
        bytes += wComFrame_SizeFor(length);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

// Building through the link: one data frame per step from an upper layer,
// the carrier taking every slice at once.
int NextBody(void* c, ComMessage* message, uint64_t) {
    // The context is the length variable of the benchmark loop, read at the moment the link asks
    // for a message. The loop therefore has to set it before the step that builds.
    auto* length = static_cast<uint32_t*>(c);
    static const Bytes body(wComFrame_MAX_BODY, 0x33);
    Buffer_AddBuffer(&message->body, body.data(), *length);
    return 1;
}
// Claims the full count as written, so the carrier never holds the link back.
int TakeAll(void*, const void*, uint32_t count) {
    return static_cast<int>(count);
}

void BM_BuildFrame_DataLink(benchmark::State& state) {
    const Stream& s = MixedStream();
    DataLink* link = nullptr;
    DataLink_InitializePtr(&link);
    DataLink_Carrier record;
    record.write = TakeAll;
    DataLink_Setup(link, &record);
    uint32_t length = 0;
    ComMessage_FuncOut_Set(&link->funcOut, &length, NextBody, nullptr, nullptr);
    uint64_t now = 1;
    size_t i = 0, frames = 0;
    for (auto _ : state) {
        length = s.bodyLengths[i++ % s.bodyLengths.size()];
        // Nothing is ever received here, so the receive deadline is pushed ahead before each frame
        // to keep the link from timing out.
        link->rxDeadline = now + DataLink_RX_TIMEOUT_MS;
        DataLink_Work(link, now++); // builds
        // Steps until the frame has been sent in full, so the next iteration's first step is free
        // to build again.
        while (link->txSent < link->txSize)
            DataLink_Work(link, now++); // writes the slices
        ++frames;
    }
    state.SetItemsProcessed(static_cast<int64_t>(frames));
    DataLink_DisposePtr(&link);
}

} // namespace

BENCHMARK(BM_ParseStream_Codec);
BENCHMARK(BM_ParseStream_DataLink);
BENCHMARK(BM_ParseStream_MemcpyCrc16);
BENCHMARK(BM_BuildFrame);
BENCHMARK(BM_BuildFrame_MemcpyCrc16);
BENCHMARK(BM_BuildFrame_DataLink);
