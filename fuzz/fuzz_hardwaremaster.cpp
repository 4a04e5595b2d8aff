// Fuzz harness: the hardware master on both of its lines. Its session
// "Hardware" takes "Discover" calls from the cloud stand-in over the device's
// whole cloud stack (clear sessions, as the cloud's discovery really comes),
// with the name and area the answer carries taken from the fuzzer's
// settings; its front panel's serial port is a real pseudo-terminal whose
// other end this harness feeds with the fuzzer's bytes (boot, acknowledge,
// read replies, knob and button bytes, or anything), through the bridge into
// the display driver and the OLED service (one page pinned to the homepage).
// What the controller writes to the panel is drained and dropped.
//
// Byte 0: the settings' name and area (bits 0-1: area absent, a number, a
// text, or a JSON true; bit 2: a name); bit 3: the panel acknowledges every
// write frame by itself (so the display is found and lit), besides the
// fuzzer's own bytes. Then steps, each a byte and its
// arguments (short strings: a length byte and that many bytes), up to 32:
//   0 panel bytes (string) towards the controller
//   1 a "Discover" (or other method) on the session (type, method, body)
//   2 the same on another function or channel (function, channel, type, method, body)
//   3 raw stream bytes (string) towards the device
//   4 time passes (byte x 20 ms)
//   5 change one of the next 1024 bytes the stand-in sends (offset x2, xor)
// Each step is followed by 100 ms of work, the input by work until every
// call is answered or timed out. Checked: the sanitizers, and that the cloud
// client and the master's session survive.
#include "FuzzArgs.h"
#include "FuzzBytes.h"
#include "FuzzCloud.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "core/Services.h"
#include "hardware/HardwareMaster.h"
#include "hardware/I2C_Serial.h"
#include "hardware/OledRegistration.h"
#include "hardware/OledService.h"

namespace {

const char* const kFunctions[] = {HARDWAREMASTER_FUNCTION, "STRING(Core)", "UI8(0)"};
const char* const kChannels[] = {HARDWAREMASTER_CHANNEL, "UI8(0)", "UI8(2)", "NONE()"};
const char* const kMethods[] = {"Discover", "discover", "Hardware", "Read", ""};
const uint32_t kTypes[] = {ComMessage_Type_Request,  ComMessage_Type_UnAck,   ComMessage_Type_Ack,
                           ComMessage_Type_Response, ComMessage_Type_Service, ComMessage_Type_ServiceRequest};

// The panel's end of the line: the pseudo-terminal's master (non-blocking)
// and the slave, kept open so the line keeps its settings between inputs.
int g_panel = -1;
int g_line = -1;
std::string g_path;

using fuzzargs::Pick;
using fuzzargs::Text;

std::string Method(FuzzBytes& in) {
    return fuzzargs::Method(in, kMethods);
}

bool OpenLine() {
    g_panel = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (g_panel < 0 || grantpt(g_panel) != 0 || unlockpt(g_panel) != 0) return false;
    const char* name = ptsname(g_panel);
    if (!name) return false;
    g_path = name;
    g_line = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (g_line < 0) return false;
    termios settings{};
    if (tcgetattr(g_line, &settings) == 0) {
        cfmakeraw(&settings);
        tcsetattr(g_line, TCSANOW, &settings);
    }
    return true;
}

// Whether the panel acknowledges every write frame by itself.
bool g_autoAck = false;

// Everything the controller wrote to the panel, dropped; with the panel
// acknowledging, a write frame (FF ...) is answered with 47.
void Drain() {
    uint8_t scratch[4096];
    bool frame = false;
    ssize_t n;
    while ((n = read(g_panel, scratch, sizeof scratch)) > 0)
        frame = frame || scratch[0] == 0xFF;
    const uint8_t ack = 47;
    if (g_autoAck && frame) (void)!write(g_panel, &ack, 1);
}

// Bytes from the panel: written whole (draining the other way meanwhile),
// then waited for until the controller's side can read them, so a step
// sees them whatever the terminal layer's pace.
void FromPanel(const std::string& bytes) {
    int before = 0;
    ioctl(g_line, FIONREAD, &before);
    size_t at = 0;
    for (int tries = 0; at < bytes.size() && tries < 100; tries++) {
        ssize_t n = write(g_panel, bytes.data() + at, bytes.size() - at);
        if (n > 0)
            at += (size_t)n;
        else {
            Drain();
            pollfd p{g_panel, POLLOUT, 0};
            poll(&p, 1, 1);
        }
    }
    for (int waited = 0; waited < 50; waited++) {
        int queued = 0;
        if (ioctl(g_line, FIONREAD, &queued) != 0 || queued >= before + (int)at) break;
        pollfd p{g_line, POLLIN, 0};
        poll(&p, 1, 1);
    }
}

bool Calling(const CloudSim& sim) {
    for (const CloudSim_CallSlot& call : sim.calls)
        if (call.id != 0) return true;
    return false;
}

// Both parties' work in steps of 20 ms, the panel's line drained after each.
void Run(fuzzcloud::Session& s, uint64_t ms) {
    for (uint64_t t = 0; t < ms; t += 20) {
        s.Step(20);
        Drain();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzzcloud::Setup(argc, argv, "hardwaremaster");
    if (!OpenLine()) {
        fprintf(stderr, "fuzz_hardwaremaster: no pseudo-terminal can be opened here\n");
        abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    FuzzBytes in{data, size};
    const uint8_t flags = in.byte();
    g_autoAck = flags & 8;
    fuzzcloud::Session s(false);
    json_t* config = g_OrmuCore.config;
    jansson_object_set_new(config, "hardware", jansson_pack("{s:s}", "panel_port", g_path.c_str()));
    std::string name = (flags & 4) ? Text(in) : std::string();
    if (flags & 4) jansson_object_set_new(config, "name", jansson_stringn(name.data(), name.size()));
    switch (flags & 3) {
    case 1:
        jansson_object_set_new(config, "area", jansson_integer((json_int_t)in.bits()));
        break;
    case 2: {
        std::string area = Text(in);
        jansson_object_set_new(config, "area", jansson_stringn(area.data(), area.size()));
        break;
    }
    case 3:
        jansson_object_set_new(config, "area", jansson_true());
        break;
    default:
        break;
    }
    if (Services_InitializeGlobal() != 0 || OledService_Initialize() != 0) abort();
    json_t* page = jansson_loads(
        R"({"id":"p0","name":"Boiler","pinnedToHome":true,"icon":{"w":8,"h":8,"xbm":"GDx+/xgYGBg="}})", 0,
        nullptr);
    (void)OledService_RegisterPage("4b0c7d1e-0000-4000-8000-000000000001", page);
    jansson_decref(page);

    tcflush(g_line, TCIOFLUSH);
    Drain();
    static HardwareMaster master;
    if (HardwareMaster_Initialize(&master, nullptr) != 0 || !master.session || !master.bridge) abort();
    if (!s.Connect()) abort();
    // The line is open and flushed: the bridge waits for the panel's boot byte.
    for (int i = 0; i < 200 && master.bridge->state < 2; i++)
        Run(s, 10);

    for (int step = 0; step < 32 && !in.done(); step++) {
        uint32_t id = 0;
        switch (in.byte() % 6) {
        case 0:
            FromPanel(Text(in));
            break;
        case 1: {
            uint32_t type = Pick(in, kTypes);
            std::string method = Method(in), body = Text(in);
            (void)CloudSim_SessionCall(&s.sim, HARDWAREMASTER_FUNCTION, HARDWAREMASTER_CHANNEL, type,
                                       method.c_str(), (const uint8_t*)body.data(), (uint32_t)body.size(),
                                       3000, &id);
            break;
        }
        case 2: {
            const char* function = Pick(in, kFunctions);
            const char* channel = Pick(in, kChannels);
            uint32_t type = Pick(in, kTypes);
            std::string method = Method(in), body = Text(in);
            (void)CloudSim_SessionCall(&s.sim, function, channel, type, method.c_str(),
                                       (const uint8_t*)body.data(), (uint32_t)body.size(), 3000, &id);
            break;
        }
        case 3:
            s.Inject(Text(in));
            break;
        case 4:
            Run(s, 20 * (uint64_t)in.byte());
            break;
        default:
            s.Tamper(in);
            break;
        }
        Run(s, 100);
    }
    // Until every call is answered or timed out (3 s).
    for (uint64_t t = 0; t < 3500 && Calling(s.sim); t += 100)
        Run(s, 100);
    if (!g_CloudClient || !master.session) abort();
    HardwareMaster_Dispose(&master);
    OledService_Dispose();
    Services_DisposeGlobal();
    return 0;
}
