// The web-service and communication blocks beside standard tools:
// - Weather: one poll (HTTPS GET from a local nginx, parse, store in the
//   block's storage object) beside libcurl fetching the same URL with the
//   same CA and parsing the same value, a new connection each time, in the
//   same iteration. Counter "ratio": curl's time over ours (>= 1: as fast).
// - KVDBokning: one booking POST to nginx (plain HTTP) beside libcurl posting
//   the same body, the same way.
// - wComDataLink: 500-byte frames from a TCPCarrier or SerialCarrier link
//   block, the scheduler stepped in a tight loop, read by a peer thread on
//   the other end of the loopback socket or pty; beside socat copying the
//   same number of bytes over the same kind of channel to the same reader.
//   Counter "ratio": our rate over socat's.
// Needs nginx, the openssl program and socat.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "Libs/jansson.h"
#include "core/NLog.h"
#include "core/OrmuCore.h"
#include "core/StateMachineWorker.h"
#include "logics/LogicBlock.h"
#include "logics/Logics_KVDBokning.h"
#include "logics/Logics_SerialCarrier.h"
#include "logics/Logics_TCPCarrier.h"
#include "logics/Logics_Weather.h"
#include "logics/Logics_wComDataLink.h"
#include "wcom/wComLink.h"

#include "../tests/fakes/NginxPeer.cpp"
#include "../tests/fakes/TestCerts.cpp"
#include "../tests/fakes/TestPeer.cpp"
#include "../tests/net/TransportPeers.h"

namespace {

// Both sides of BM_WeatherPoll must arrive at the -2.7 in this document. They compare it with ==,
// which holds because the same decimal text and the literal in the code round to the same double.
constexpr char FORECAST[] =
    R"({"latitude":59.3,"longitude":18.1,"current":{"time":"2026-01-01T00:00","interval":900,"temperature_2m":-2.7}})";
// Used for the libcurl request alone. The block takes its host and position from the configuration
// that Server() fills in, so the position there and the one here have to stay the same.
constexpr char PATH[] = "/v1/forecast?latitude=59.3000&longitude=18.1000&current=temperature_2m";

// One instance serves all the benchmarks. `ready` turns true as the last step of the set-up; until
// then `error` holds the reason a benchmark gives when it skips itself.
struct Setup {
    bool ready = false;
    std::string error, dir;
    TestCerts certs;
    NginxPeer nginx;
};

// Declared ahead because Server() registers it as an exit handler while its body calls Server() in
// turn.
void Teardown();

// Sets everything up on the first call and returns the same object afterwards. A failed set-up is
// not tried again: `tried` stays set, so later benchmarks skip with the same error.
Setup& Server() {
    static Setup s;
    static bool tried = false;
    if (tried) return s;
    tried = true;
    NLog_Initialize();
    NLog_SetGlobalLevel(NLOG_WRN + 1);
    char base[] = "/tmp/ormu-bench-comms.XXXXXX";
    if (!mkdtemp(base)) {
        s.error = "mkdtemp failed";
        return s;
    }
    s.dir = base;
    // Registered before certificates and nginx are made, so the folder of a set-up that fails
    // halfway is removed too. Exit handlers run in reverse order and `s` was constructed earlier,
    // so it is still alive when Teardown runs.
    atexit(Teardown);
    if (!TestCerts_Make(s.dir, &s.certs)) {
        s.error = "openssl could not make the certificates";
        return s;
    }
    if (!NginxPeer_Start(&s.nginx, s.dir, s.certs.serverCert, s.certs.serverKey)) {
        s.error = s.nginx.error;
        return s;
    }
    // The forecast is a plain file named "forecast" below the web root, so its parent folder has
    // to exist before the file is written.
    mkdir((s.nginx.www + "/v1").c_str(), 0755);
    TestPeer_WriteFile(s.nginx.www + "/v1/forecast", FORECAST);
    // Points the weather block at the local nginx and names the test CA, which signs for a server
    // reached as "localhost". Both benchmark sides thus verify against the same CA file.
    g_OrmuCore.config = jansson_pack("{s:{s:s}, s:{s:s}, s:{s:f, s:f}}", "tls", "ca_bundle", s.certs.caCert.c_str(),
                                     "weather", "host", ("localhost:" + std::to_string(s.nginx.httpsPort)).c_str(),
                                     "location", "lat", 59.3, "lon", 18.1);
    StateMachineWorker_Initialize();
    curl_global_init(CURL_GLOBAL_DEFAULT);
    s.ready = true;
    return s;
}

void Teardown() {
    // `tried` is set by now, so this only fetches the existing object and starts nothing.
    Setup& s = Server();
    NginxPeer_Stop(&s.nginx);
    if (!s.dir.empty()) TestPeer_Run("rm -rf '" + s.dir + "'");
}

double Since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// libcurl may deliver one body in several pieces, hence the append. Returning anything but size *
// n would make it abort the transfer.
size_t Collect(char* data, size_t size, size_t n, void* user) {
    static_cast<std::string*>(user)->append(data, size * n);
    return size * n;
}

// libcurl on a fresh handle and connection: seconds; the body in *body.
double Curl(const std::string& url, const char* ca, const char* post, std::string* body) {
    // The clock starts before the handle exists and is read after its cleanup, so handle creation,
    // connecting and, for https, the TLS handshake all count.
    auto start = std::chrono::steady_clock::now();
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    if (ca) curl_easy_setopt(curl, CURLOPT_CAINFO, ca);
    // Setting the fields turns the request into a POST. libcurl keeps the pointer without copying
    // the text, so `post` must live until the transfer ends; its length is taken up to the
    // terminating zero.
    if (post) curl_easy_setopt(curl, CURLOPT_POSTFIELDS, post);
    curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, body);
    CURLcode rc = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    // -1 stands for a transfer that failed. An HTTP error status alone still gives CURLE_OK, since
    // CURLOPT_FAILONERROR is not set.
    return rc == CURLE_OK ? Since(start) : -1;
}

void BM_WeatherPoll(benchmark::State& state) {
    Setup& s = Server();
    if (!s.ready) return state.SkipWithError(s.error.c_str());
    LogicBlock block;
    void* instance = nullptr;
    Logics_Weather_Initialize(&block, &instance);
    auto* w = (Logics_Weather*)instance;
    const std::string url = "https://localhost:" + std::to_string(s.nginx.httpsPort) + PATH;
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        // Makes a poll due in each iteration. Clearing the output as well means a -2.7 found
        // afterwards came from this poll and not from the one before.
        w->nextPoll = 0;
        w->output = 0;
        auto start = std::chrono::steady_clock::now();
        Logics_Weather_Work(w, 1, 0);
        // `request` is non-null while the poll is under way; the transfer advances only through
        // these scheduler steps.
        while (w->request)
            StateMachineWorker_Work(nullptr);
        ours += Since(start);
        StateMachineWorker_Work(nullptr);
        if (w->output != -2.7) return state.SkipWithError("the block did not take the answer");
        std::string body;
        double t = Curl(url, s.certs.caCert.c_str(), nullptr, &body);
        json_t* doc = jansson_loads(body.c_str(), 0, nullptr);
        // A failed parse or a missing member needs no check of its own: the look-ups pass null
        // along and the number becomes 0, which the comparison with -2.7 rejects.
        double celsius = jansson_number_value(jansson_object_get(jansson_object_get(doc, "current"), "temperature_2m"));
        jansson_decref(doc);
        if (t < 0 || celsius != -2.7) return state.SkipWithError("curl failed");
        theirs += t;
    }
    Logics_Weather_Dispose(w);
    // The storage object hangs on the benchmark's own LogicBlock, so its reference is dropped
    // here, once the weather instance is gone.
    jansson_decref(block.storage);
    state.counters["ours_ms"] = ours * 1000 / state.iterations();
    state.counters["curl_ms"] = theirs * 1000 / state.iterations();
    // Ratio of summed times: 100 ms for ours and 120 ms for curl over the 50 iterations give 2.0
    // ms, 2.4 ms and a ratio of 1.2.
    state.counters["ratio"] = theirs / ours;
}
// No iteration time is set by hand, so the library's own time column spans both sides together.
// Compare the sides by the counters; the same goes for the other benchmarks below.
BENCHMARK(BM_WeatherPoll)->Unit(benchmark::kMillisecond)->Iterations(50);

void BM_BookingPost(benchmark::State& state) {
    Setup& s = Server();
    if (!s.ready) return state.SkipWithError(s.error.c_str());
    json_t* constants = jansson_pack("{s:s, s:i, s:s, s:s}", "Address", "127.0.0.1", "Port", s.nginx.httpPort,
                                     "URL", "/post/kvd", "UUID", "5f0c7a52-1111-4222-8333-444455556666");
    LogicBlock block;
    // The block reads its settings through this pointer, so `constants` is released only after the
    // block's Dispose.
    block.constant = constants;
    void* instance = nullptr;
    Logics_KVDBokning_Initialize(&block, &instance);
    auto* k = (Logics_KVDBokning*)instance;
    const std::string url = "http://127.0.0.1:" + std::to_string(s.nginx.httpPort) + "/post/kvd";
    const char body[] = R"({"method":"getNext","uuid":"5f0c7a52-1111-4222-8333-444455556666"})";
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        k->nextPoll = 0;
        auto start = std::chrono::steady_clock::now();
        Logics_KVDBokning_Work(k, 1, 0);
        // Without a request under way the loop below would end at once and an empty stretch would
        // be counted as a booking.
        if (!k->running) return state.SkipWithError("no request");
        while (k->running)
            StateMachineWorker_Work(nullptr);
        ours += Since(start);
        // Pushes the next poll out of reach, so the following Work call cleans up the finished
        // request without posting another. This happens after the clock was read.
        k->nextPoll = UINT32_MAX;
        Logics_KVDBokning_Work(k, 1, 0); // disposes the client
        StateMachineWorker_Work(nullptr);
        std::string answer;
        double t = Curl(url, nullptr, body, &answer);
        if (t < 0) return state.SkipWithError("curl failed");
        json_t* doc = jansson_loads(answer.c_str(), 0, nullptr); // the same parse attempt as the block's
        jansson_decref(doc);
        theirs += t;
    }
    Logics_KVDBokning_Dispose(k);
    jansson_decref(constants);
    state.counters["ours_ms"] = ours * 1000 / state.iterations();
    state.counters["curl_ms"] = theirs * 1000 / state.iterations();
    state.counters["ratio"] = theirs / ours;
}
BENCHMARK(BM_BookingPost)->Unit(benchmark::kMillisecond)->Iterations(200);

// ---- link throughput ----

constexpr size_t kFrames = 4000;
// Seven bytes of framing around each body. 4000 frames make 4000 * 507 = 2,028,000 bytes per TCP
// transfer.
constexpr size_t kFrameBytes = 507; // 500 body bytes in a data frame

// The layer above the link: a 500-byte body whenever the link asks.
int NextBody(void*, ComMessage* message, uint64_t) {
    // The source never runs dry: as long as it is installed, each call offers another body. It
    // returns 1 when the buffer took the bytes and 0 when it did not.
    static uint8_t body[500] = {1, 2, 3};
    return Buffer_AddBuffer(&message->body, body, sizeof body) == 0 ? 1 : 0;
}

// Reads everything arriving on fd until `want` bytes came (or 20 s).
struct Reader {
    // Written by the reader thread while the benchmark thread polls it to see when a transfer is
    // complete, hence atomic.
    std::atomic<size_t> got{0};
    std::atomic<bool> stop{false};
    std::thread thread;
    // Can be called again on the same object, but only after Join: assigning to a std::thread that
    // is still joinable terminates the program.
    void Start(int fd, size_t want) {
        got = 0;
        stop = false;
        thread = std::thread([this, fd, want] {
            uint8_t buffer[65536];
            auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (got < want && !stop && std::chrono::steady_clock::now() < end) {
                pollfd p{fd, POLLIN, 0};
                // The 10 ms limit lets the loop look at `stop` and the deadline even when nothing
                // arrives.
                if (poll(&p, 1, 10) <= 0) continue;
                ssize_t n = read(fd, buffer, sizeof buffer);
                // A read takes whatever is there, so `got` may end above `want`; callers therefore
                // test with >= and not ==.
                if (n > 0) got += (size_t)n;
            }
        });
    }
    void Join() {
        stop = true;
        if (thread.joinable()) thread.join();
    }
};

// The peer's side of the link: a heartbeat every 300 ms, so the link keeps
// its connection while the benchmark runs.
struct Beater {
    std::atomic<bool> stop{false};
    std::thread thread;
    void Start(int fd) {
        thread = std::thread([this, fd] {
            static const uint8_t heartbeat[] = {0xAA, 0x00, 0x00, 0xBA, 0x61};
            while (!stop) {
                if (write(fd, heartbeat, sizeof heartbeat) < 0) {}
                // 30 naps of 10 ms make the 300 ms interval. Sleeping in slices lets Stop() return
                // after about one nap instead of a whole interval.
                for (int i = 0; i < 30 && !stop; i++)
                    usleep(10000);
            }
        });
    }
    void Stop() {
        stop = true;
        if (thread.joinable()) thread.join();
    }
    // Covers the early returns of the benchmarks: destroying a joinable std::thread would
    // terminate the program. After an explicit Stop() the second call finds nothing to join.
    ~Beater() { Stop(); }
};

// A file of `bytes` bytes for socat to copy.
std::string Frames(const std::string& dir, size_t bytes) {
    std::string file = dir + "/frames-" + std::to_string(bytes) + ".bin";
    // The size in the name makes the file reusable: TCP and pty get one each, written on first
    // use. The content is uniform because the reader only counts bytes.
    if (access(file.c_str(), R_OK) != 0) TestPeer_WriteFile(file, std::string(bytes, '\x5a'));
    return file;
}

// Waits for the reader, stepping the scheduler so the link block stays alive.
void AwaitReader(const Reader& reader, size_t bytes, std::chrono::steady_clock::time_point start) {
    // Gives up 20 s after `start` without reporting it, so callers check `got` themselves.
    while (reader.got < bytes && Since(start) < 20)
        StateMachineWorker_Work(nullptr);
}

// socat copying `bytes` from a file to `target` (socat address): seconds.
double Socat(const std::string& dir, size_t bytes, const std::string& target, Reader* reader, int readFd) {
    std::string file = Frames(dir, bytes);
    // The reader has to run before socat does: a pty buffers little, and socat would block on a
    // full one while this thread waits for it to finish. The file is made earlier, outside the
    // measured time.
    reader->Start(readFd, bytes);
    auto start = std::chrono::steady_clock::now();
    int rc = TestPeer_Run("socat -u -b 65536 FILE:" + file + " " + target + " 2>/dev/null");
    AwaitReader(*reader, bytes, start);
    double t = Since(start);
    reader->Join();
    return rc == 0 && reader->got >= bytes ? t : -1;
}

// Our link: the scheduler stepped until the reader has `bytes`.
double Ours(Logics_wComDataLink* d, size_t bytes, Reader* reader, int readFd) {
    reader->Start(readFd, bytes);
    auto start = std::chrono::steady_clock::now();
    // Installing NextBody as the link's upper layer starts the flow of data frames, and clearing
    // it after the loop ends it, so a link idles between transfers.
    ComMessage_FuncOut_Set(&d->line.up, nullptr, NextBody, nullptr, nullptr);
    while (reader->got < bytes && Since(start) < 20) {
        Logics_wComDataLink_Work(d, -1, 0);
        StateMachineWorker_Work(nullptr);
    }
    ComMessage_FuncOut_Clear(&d->line.up);
    Logics_wComDataLink_Work(d, -1, 0);
    double t = Since(start);
    reader->Join();
    // Drain what is still under way.
    for (int i = 0; i < 200; i++)
        StateMachineWorker_Work(nullptr);
    return reader->got >= bytes ? t : -1;
}

void Report(benchmark::State& state, double ours, double theirs, size_t bytes) {
    const double n = (double)state.iterations();
    state.counters["ours_MBps"] = bytes * n / ours / 1e6;
    state.counters["socat_MBps"] = bytes * n / theirs / 1e6;
    // Both sides move the same number of bytes, so the quotient of the times, socat's over ours,
    // equals our rate over socat's. With 0.2 s for ours and 0.3 s for socat it is 1.5.
    state.counters["ratio"] = theirs / ours;
}

void BM_DataLinkTcp(benchmark::State& state) {
    Setup& s = Server();
    if (!s.ready) return state.SkipWithError(s.error.c_str());
    if (TestPeer_FindProgram("socat").empty()) return state.SkipWithError("socat is not installed");
    uint16_t port = 0;
    int listenFd = transport_test::Listen(&port);
    json_t* constants = jansson_pack("{s:s, s:i}", "Address", "127.0.0.1", "Port", port);
    LogicBlock carrierBlock, linkBlock;
    carrierBlock.constant = constants;
    void *c = nullptr, *l = nullptr;
    Logics_TCPCarrier_Initialize(&carrierBlock, &c);
    Logics_wComDataLink_Initialize(&linkBlock, &l);
    auto* d = (Logics_wComDataLink*)l;
    // The link holds a pointer into the carrier instance, which is why the link is disposed before
    // the carrier at the end.
    d->carrier = &((Logics_TCPCarrier*)c)->line;
    Logics_wComDataLink_Work(d, -1, 0);
    int fd = -1;
    // Connecting needs scheduler steps, so stepping and accepting alternate on one thread. With up
    // to 1 ms of waiting per round this gives up after roughly 5 s or more.
    for (int i = 0; i < 5000 && fd < 0; i++) {
        StateMachineWorker_Work(nullptr);
        pollfd p{listenFd, POLLIN, 0};
        if (poll(&p, 1, 1) > 0) fd = accept(listenFd, nullptr, nullptr);
    }
    if (fd < 0) return state.SkipWithError("the link did not connect");
    Beater beater;
    beater.Start(fd);
    const size_t bytes = kFrames * kFrameBytes;
    Reader reader;
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        double t = Ours(d, bytes, &reader, fd);
        if (t < 0) return state.SkipWithError("frames did not arrive");
        ours += t;
        // socat to the same listener: a connection of its own, read the same way.
        int other = -1;
        // Accepts socat's connection while this thread goes on to launch socat. `other` is read
        // only after the join, so it needs no atomic, and it stays -1 if nobody connects within 5
        // s.
        std::thread accepter([&] {
            pollfd p{listenFd, POLLIN, 0};
            if (poll(&p, 1, 5000) > 0) other = accept(listenFd, nullptr, nullptr);
        });
        std::string dir = s.dir;
        Reader socatReader;
        // Started before the accept completes: the reader waits on the accepted socket below.
        auto start = std::chrono::steady_clock::now();
        int rc = -1;
        std::string file = Frames(dir, bytes);
        // Runs on a thread of its own because the command returns only when socat ends, while the
        // reader that empties its socket can start only after the accept.
        std::thread copier([&] { rc = TestPeer_Run("socat -u -b 65536 FILE:" + file + " TCP:127.0.0.1:" +
                                                   std::to_string(port) + " 2>/dev/null"); });
        accepter.join();
        if (other < 0) {
            // Joined even on failure, since leaving the scope with a joinable thread would
            // terminate the program.
            copier.join();
            return state.SkipWithError("socat did not connect");
        }
        socatReader.Start(other, bytes);
        copier.join();
        // socat may exit with bytes still in the socket, so the clock runs until the reader has
        // them all. It started before the launch, so socat's process start counts as well.
        AwaitReader(socatReader, bytes, start);
        t = Since(start);
        socatReader.Join();
        close(other);
        if (rc != 0 || socatReader.got < bytes) return state.SkipWithError("socat failed");
        theirs += t;
    }
    // The beater writes to `fd`, so it has to end before the descriptor is closed.
    beater.Stop();
    Logics_wComDataLink_Dispose(d);
    Logics_TCPCarrier_Dispose(c);
    jansson_decref(constants);
    close(fd);
    close(listenFd);
    Report(state, ours, theirs, bytes);
}

void BM_DataLinkPty(benchmark::State& state) {
    Setup& s = Server();
    if (!s.ready) return state.SkipWithError(s.error.c_str());
    if (TestPeer_FindProgram("socat").empty()) return state.SkipWithError("socat is not installed");
    int master = -1, slave = -1;
    char name[128] = {};
    // The carrier and socat open the terminal by `name`. This slave descriptor stays open
    // throughout, because on Linux reading the master fails once no slave is open.
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) return state.SkipWithError("no pty");
    json_t* constants = jansson_pack("{s:s}", "Port", name);
    LogicBlock carrierBlock, linkBlock;
    carrierBlock.constant = constants;
    void *c = nullptr, *l = nullptr;
    Logics_SerialCarrier_Initialize(&carrierBlock, &c);
    Logics_wComDataLink_Initialize(&linkBlock, &l);
    auto* d = (Logics_wComDataLink*)l;
    d->carrier = &((Logics_SerialCarrier*)c)->line;
    // Non-blocking, so the drain loop between the two transfers ends when the pty is empty instead
    // of waiting for more.
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    Logics_wComDataLink_Work(d, -1, 0);
    for (int i = 0; i < 10; i++)
        StateMachineWorker_Work(nullptr);
    Beater beater;
    beater.Start(master);
    // 2,028,000 / 4 = 507,000 bytes per transfer.
    const size_t bytes = kFrames * kFrameBytes / 4; // a pty moves less
    Reader reader;
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        double t = Ours(d, bytes, &reader, master);
        if (t < 0) return state.SkipWithError("frames did not arrive");
        ours += t;
        // Gives late link bytes time to arrive before they are thrown away; otherwise the reader
        // would count them as socat's.
        usleep(20000);
        uint8_t drain[65536];
        while (read(master, drain, sizeof drain) > 0) {}
        // "raw" keeps the terminal from altering the bytes. "echo=0" keeps the heartbeats, which
        // go on during this copy, from coming back to the master and being counted.
        t = Socat(s.dir, bytes, std::string("OPEN:") + name + ",raw,echo=0", &reader, master);
        if (t < 0) return state.SkipWithError("socat failed");
        theirs += t;
    }
    beater.Stop();
    Logics_wComDataLink_Dispose(d);
    Logics_SerialCarrier_Dispose(c);
    jansson_decref(constants);
    close(slave);
    close(master);
    Report(state, ours, theirs, bytes);
}

} // namespace

// The link is connected once before the iterations, so five of them measure five transfers per
// side over one standing link, while socat starts anew each time.
BENCHMARK(BM_DataLinkTcp)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_DataLinkPty)->Unit(benchmark::kMillisecond)->Iterations(5);
