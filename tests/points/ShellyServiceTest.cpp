// Shelly service and scan: the scan's replies from the first ({"done":
// false}) to the one that reports the end once, results named from the
// catalog and one per MAC whether mDNS or the sweep found it, eight probes
// at a time with 600 ms time-outs, a scan of at least 25 s, the bounds on
// targets and results, the mDNS questions' pace, dispose with probes in
// flight; once against nginx as a generation-1 device behind Basic auth and
// once with avahi-daemon announcing a device on lo. The interface list is
// the test's: a non-loopback entry with 127.0.0.1/24, so the sweep probes
// 127.0.0.1-254 of the test's own network namespace and nothing else.
#include "ShellyTestRig.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <functional>
#include <map>

#include "NginxPeer.h"
#include "TestCerts.h"
#include "TestPeer.h"
#include "core/Services.h"
#include "net/SimpleHTTPClient.h"

using namespace shellyrig;

namespace {

// The interface list handed to the service: loopback first (skipped), then
// "eth0" with 127.0.0.1/24 unless the test wants no sweep.
struct FakeInterfaces {
    static inline bool withEth = true;
    static inline sockaddr_in loAddr{}, loMask{}, ethAddr{}, ethMask{};
    static inline ifaddrs lo{}, eth{};
    static inline char loName[] = "lo", ethName[] = "eth0";
    static sockaddr* V4(sockaddr_in* s, const char* text) {
        *s = sockaddr_in{};
        s->sin_family = AF_INET;
        inet_pton(AF_INET, text, &s->sin_addr);
        return (sockaddr*)s;
    }
    static int Get(ifaddrs** out) {
        lo = ifaddrs{};
        lo.ifa_name = loName;
        lo.ifa_flags = IFF_UP | IFF_LOOPBACK;
        lo.ifa_addr = V4(&loAddr, "127.0.0.1");
        lo.ifa_netmask = V4(&loMask, "255.0.0.0");
        eth = ifaddrs{};
        eth.ifa_name = ethName;
        eth.ifa_flags = IFF_UP | IFF_BROADCAST;
        eth.ifa_addr = V4(&ethAddr, "127.0.0.1");
        eth.ifa_netmask = V4(&ethMask, "255.255.255.0");
        lo.ifa_next = withEth ? &eth : nullptr;
        *out = &lo;
        return 0;
    }
    static void Free(ifaddrs*) {}
};

constexpr char kShellyPlus1PM[] = R"({"mac":"A8032AB1C2D4","gen":2,"model":"SNSW-001P16EU","app":"Plus1PM"})";

int Count(const std::vector<std::string>& paths, const std::string& path) {
    return (int)std::count(paths.begin(), paths.end(), path);
}

std::string Member(const std::string& object, const char* key) {
    json_t* j = jansson_loads(object.c_str(), 0, nullptr);
    const char* v = js_getString(j, key);
    std::string out = v ? v : "";
    jansson_decref(j);
    return out;
}

int NoSocket(int, int, int) {
    errno = EACCES;
    return -1;
}

// Compact text in the members' own order (the order is part of the reply).
std::string Ordered(const json_t* json) {
    char* text = json ? jansson_dumps(json, JSON_COMPACT | JSON_ENCODE_ANY) : nullptr;
    std::string out = text ? text : "(null)";
    jansson_free_text(text);
    return out;
}

std::string Dump(json_t* json) {
    std::string text = Ordered(json);
    jansson_decref(json);
    return text;
}

class ShellyScan : public ShellyTest {
  protected:
    void SetUp() override {
        ShellyTest::SetUp();
        FakeInterfaces::withEth = true;
        g_ShellyService_Platform = {FakeInterfaces::Get, FakeInterfaces::Free};
        ASSERT_EQ(Services_InitializeGlobal(), 0);
        ASSERT_EQ(ShellyService_Initialize(), 0);
        ASSERT_EQ(ShellyService_Initialize(), 1);
        s = g_ShellyService;
    }
    void TearDown() override {
        ShellyService_Dispose();
        Services_DisposeGlobal();
        g_ShellyService_Platform = {::getifaddrs, ::freeifaddrs};
        g_Mdns_Browser_Platform = {::socket, ::getifaddrs, ::freeifaddrs};
        ShellyTest::TearDown();
    }
    // Starts the service without mDNS sockets (answers go in by hand).
    void StartQuiet() {
        g_Mdns_Browser_Platform.socket = NoSocket;
        ASSERT_EQ(ShellyService_Start(s), 0);
        ASSERT_EQ(s->browserOpen, 0);
    }
    std::string Scan(const char* params = "{}") {
        json_t* p = J(params);
        std::string reply = Dump(VirtualManager_Scan(p));
        jansson_decref(p);
        return reply;
    }
    // The stand-ins and the HTTP clients run until nothing moves (loopback
    // round trips are real; the injected clock stands still meanwhile).
    void Quiet() {
        int idle = 0;
        for (int round = 0; round < 20000 && idle < 100; round++) {
            int before = g_ShellyService ? g_ShellyService->probesInFlight : 0;
            bool moved = sim.Step();
            StateMachineWorker_Work(&clock.mono);
            if (g_ShellyService && g_ShellyService->probesInFlight != before) moved = true;
            idle = moved ? 0 : idle + 1;
        }
    }
    // One service pass at the current time, then quiet.
    void Pass() {
        ShellyService_Work(s, clock.mono);
        Quiet();
        peak = std::max(peak, s->probesInFlight);
        if (after) after();
    }
    // Moves the clocks on by ms in steps, one pass per step.
    void Run(uint64_t ms, uint64_t step = 20) {
        for (uint64_t t = 0; t < ms; t += step) {
            clock.mono += step;
            clock.wall += step;
            Pass();
        }
    }
    std::vector<std::string> InFlight() {
        std::vector<std::string> v;
        for (const ShellyServiceProbe& p : s->probes)
            if (p.busy) v.push_back(p.address);
        std::sort(v.begin(), v.end());
        return v;
    }
    // The results of a reply by MAC.
    static std::map<std::string, std::string> ByMac(const std::string& reply) {
        std::map<std::string, std::string> out;
        json_t* r = J(reply.c_str());
        size_t i;
        json_t* item;
        jansson_array_foreach(jansson_object_get(r, "devices"), i, item) out[js_getString(item, "mac")] = Ordered(item);
        jansson_decref(r);
        return out;
    }

    ShellyService* s = nullptr;
    int peak = 0;
    std::function<void()> after;
};

TEST_F(ShellyScan, FromTheFirstRequestToTheEndReportedOnce) {
    ORMU_REQUIRE_NETNS();
    AddSim("127.0.0.2", 1, "SHSW-25", MAC1);
    AddSim("127.0.0.3", 2, "SNSW-001P16EU", MAC2, 1).app = "Plus1PM";
    AddSim("127.0.0.4", 3, "S3XX-0NOSUCH", "B0B0B0B0B0B0", 1); // no descriptor: generic
    AddSim("127.0.0.5", 2, "SNSW-001X16EU", "");               // no MAC: no result
    AddSim("127.0.0.6", 2, "SNSW-001X16EU", "shelly-1234");   // not 12 hex digits: no result
    ASSERT_TRUE(StartSim()) << sim.error;
    StartQuiet();
    // The Plus 1PM is announced over mDNS and also in the swept /24: one result.
    AnnounceMac(&s->browser, MAC2, 3);
    Test_LogCapture log;
    uint64_t t0 = clock.mono;

    EXPECT_EQ(Scan(R"({"ips":["127.0.0.4", 7, "not-an-address"]})"), R"({"done":false,"devices":[]})");
    Run(3000);
    EXPECT_EQ(s->nextHost, SHELLYSERVICE_NO_SWEEP); // 254 hosts swept, 8 at a time
    std::string reply = Scan();
    EXPECT_EQ(reply.rfind(R"({"done":false,"devices":[)", 0), 0u) << reply;
    std::map<std::string, std::string> found = ByMac(reply);
    ASSERT_EQ(found.size(), 3u) << reply;
    EXPECT_EQ(found[MAC1], R"({"mac":"A8032AB1C2D4","gen":1,"model":"SHSW-25","type":"SHSW-25","app":"","profile":"",)"
                           R"("name":"Shelly 2.5","image":"shelly_25","ip":"127.0.0.2","vendor":"SHELLY","auth":false})");
    EXPECT_EQ(found[MAC2], R"({"mac":"C45BBE6A1B2C","gen":2,"model":"Plus1PM","type":"","app":"Plus1PM","profile":"",)"
                           R"("name":"Shelly Plus 1PM","image":"shelly_plus1pm","ip":"127.0.0.3","vendor":"SHELLY",)"
                           R"("auth":false})");
    EXPECT_EQ(found["B0B0B0B0B0B0"], R"({"mac":"B0B0B0B0B0B0","gen":3,"model":"S3XX-0NOSUCH","type":"","app":"",)"
                                     R"x("profile":"","name":"Shelly (generic)","image":"shelly_generic",)x"
                                     R"("ip":"127.0.0.4","vendor":"SHELLY","auth":false})");
    // Listed and announced addresses are probed besides the sweep.
    EXPECT_EQ(Count(ShellySim_Paths(*sim.Find("127.0.0.3")), "/shelly"), 2);
    EXPECT_EQ(Count(ShellySim_Paths(*sim.Find("127.0.0.4")), "/shelly"), 2);
    EXPECT_EQ(Count(ShellySim_Paths(*sim.Find("127.0.0.2")), "/shelly"), 1);

    // Every probe has ended, yet the scan lasts 25 s.
    Run(21800, 200); // 24.8 s
    EXPECT_EQ(Scan().rfind(R"({"done":false,)", 0), 0u);
    EXPECT_FALSE(log.contains("Scan complete"));
    Run(400);
    EXPECT_GE(clock.mono - t0, SHELLYSERVICE_SCAN_MS);
    EXPECT_TRUE(log.contains("Scan complete: 3 device(s) (2 probed)")) << log.text;
    reply = Scan();
    EXPECT_EQ(reply.rfind(R"({"done":true,"devices":[)", 0), 0u) << reply;
    EXPECT_EQ(ByMac(reply).size(), 3u);
    // The end was reported: the next request starts a new scan, results cleared.
    EXPECT_EQ(Scan(), R"({"done":false,"devices":[]})");
    EXPECT_EQ(s->scanning, 1);
}

TEST_F(ShellyScan, EightProbesAtATimeEachGivenSixHundredMilliseconds) {
    ORMU_REQUIRE_NETNS();
    FakeInterfaces::withEth = false; // listed addresses only
    std::string ips = "[";
    for (int i = 10; i < 30; i++) {
        AddSim("127.0.0." + std::to_string(i), 2, "SNSW-001X16EU", MAC1, 1).silent = true;
        ips += std::string(i > 10 ? "," : "") + "\"127.0.0." + std::to_string(i) + "\"";
    }
    ASSERT_TRUE(StartSim()) << sim.error;
    StartQuiet();
    uint64_t t0 = clock.mono;
    EXPECT_EQ(Scan(("{\"ips\":" + ips + "]}").c_str()), R"({"done":false,"devices":[]})");
    EXPECT_EQ(s->nextHost, SHELLYSERVICE_NO_SWEEP);
    Pass();
    std::vector<std::string> first = {"127.0.0.10", "127.0.0.11", "127.0.0.12", "127.0.0.13",
                                      "127.0.0.14", "127.0.0.15", "127.0.0.16", "127.0.0.17"};
    EXPECT_EQ(InFlight(), first);
    EXPECT_EQ(s->probesInFlight, 8);
    Run(580);
    EXPECT_EQ(InFlight(), first); // the stand-ins never answer
    EXPECT_EQ(sim.Find("127.0.0.10")->requests.size(), 1u);
    Run(60);
    EXPECT_EQ(InFlight(), (std::vector<std::string>{"127.0.0.18", "127.0.0.19", "127.0.0.20", "127.0.0.21",
                                                    "127.0.0.22", "127.0.0.23", "127.0.0.24", "127.0.0.25"}));
    Run(1300);
    EXPECT_EQ(s->probesInFlight, 0);
    EXPECT_EQ(peak, 8);
    for (int i = 10; i < 30; i++)
        EXPECT_EQ(ShellySim_Paths(*sim.Find("127.0.0." + std::to_string(i))), std::vector<std::string>{"/shelly"});
    Run(25000 - (clock.mono - t0) - 100, 500);
    EXPECT_EQ(Scan(), R"({"done":false,"devices":[]})");
    Run(200);
    EXPECT_EQ(Scan(), R"({"done":true,"devices":[]})");
}

// Targets: dotted IPv4 literals only, refused (never cut) when longer,
// listed once, at most 320. Results: one per MAC, at most 64, named from
// the catalog or, without one, "Shelly".
TEST_F(ShellyScan, TargetsAndResultsAreBounded) {
    struct Row {
        const char* address;
        int result;
    } rows[] = {
        {"127.0.0.1", 0},          {"127.0.0.1", 1},          {"", 1},
        {nullptr, 1},              {"10.1.2.3", 0},           {"10.1.2.3 ", -1},
        {"1.2.3", -1},             {"256.1.1.1", -1},         {"example.com", -1},
        {"::1", -1},               {"192.168.100.2001", -1},  {"192.168.100.200", 0},
        {"10.0.0.1/24", -1},       {"10.0.0.1\n", -1},
    };
    for (const Row& r : rows)
        EXPECT_EQ(ShellyService_EnqueueTarget(s, r.address), r.result) << (r.address ? r.address : "(null)");
    EXPECT_EQ(s->targetCount, 3);
    EXPECT_STREQ(s->targets[2], "192.168.100.200");
    for (int i = 0; s->targetCount < SHELLYSERVICE_TARGETS; i++)
        ASSERT_EQ(ShellyService_EnqueueTarget(s, ("10.9." + std::to_string(i / 250) + "." + std::to_string(i % 250)).c_str()), 0);
    EXPECT_EQ(ShellyService_EnqueueTarget(s, "10.8.0.1"), 1);
    EXPECT_EQ(s->targetCount, 320);

    ShellyIdentity id;
    for (int i = 0; i < 70; i++) {
        ASSERT_EQ(ShellyIdentity_Parse(("{\"type\":\"SHSW-1\",\"mac\":\"A8032AB1C2" + std::to_string(10 + i) + "\"}").c_str(), &id), 0);
        ShellyService_UpsertResult(s, ("10.0.0." + std::to_string(i)).c_str(), &id);
    }
    EXPECT_EQ(s->resultCount, 64);
    EXPECT_STREQ(s->results[0].name, "Shelly 1");
    // The same MAC at a new address: updated in place.
    ASSERT_EQ(ShellyIdentity_Parse(R"({"type":"SHSW-25","mac":"a8032ab1c210"})", &id), 0);
    ShellyService_UpsertResult(s, "10.0.1.1", &id);
    EXPECT_EQ(s->resultCount, 64);
    EXPECT_STREQ(s->results[0].ip, "10.0.1.1");
    EXPECT_STREQ(s->results[0].name, "Shelly 2.5");
    ShellyDescriptor_Dispose();
    ShellyService_UpsertResult(s, "10.0.1.2", &id);
    EXPECT_STREQ(s->results[0].name, "Shelly");
    EXPECT_STREQ(s->results[0].image, "shelly_generic");

    // A stopped service answers nothing and leaves "done" as the manager set it.
    json_t* devices = jansson_array();
    uint8_t done = 1;
    EXPECT_EQ(ShellyService_ModelScan(s, nullptr, devices, &done), 0);
    EXPECT_EQ(done, 1);
    EXPECT_EQ(jansson_array_size(devices), 0u);
    jansson_decref(devices);
    EXPECT_EQ(Scan(), R"({"done":true,"devices":[]})"); // the model has no scan callback yet
}

// mDNS questions for both service types: at the first pass, then every 30 s
// while idle and every second while a scan runs.
TEST_F(ShellyScan, MdnsQuestionsEverySecondScanningEveryThirtySecondsIdle) {
    ORMU_REQUIRE_NETNS();
    FakeInterfaces::withEth = false;
    int listener = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    setsockopt(listener, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(MDNS_PORT);
    ASSERT_EQ(bind(listener, (sockaddr*)&any, sizeof any), 0);
    ip_mreq group{};
    inet_pton(AF_INET, MDNS_GROUP_IPV4, &group.imr_multiaddr);
    ASSERT_EQ(setsockopt(listener, IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof group), 0);
    uint64_t t0 = clock.mono;
    std::vector<std::string> heard; // "<ms since t0> <name>"
    after = [&] {
        uint8_t m[MDNS_PACKET_MAX];
        ssize_t n;
        while ((n = recv(listener, m, sizeof m, 0)) > 0) {
            DNS_Reader r;
            DNS_Question q;
            if (DNS_Query_Begin(&r, m, (uint32_t)n) != 0 || r.flags != 0) continue;
            while (DNS_Query_NextQuestion(&r, &q) == 1)
                heard.push_back(std::to_string(clock.mono - t0) + " " + q.name);
        }
    };
    ASSERT_EQ(ShellyService_Start(s), 0);
    ASSERT_EQ(s->browserOpen, 1);
    Pass();
    Run(29900, 100);
    EXPECT_EQ(heard, (std::vector<std::string>{"0 _shelly._tcp.local", "0 _http._tcp.local"}));
    Run(100, 100);
    ASSERT_EQ(heard.size(), 4u);
    EXPECT_EQ(heard[2], "30000 _shelly._tcp.local");
    heard.clear();
    Run(500, 100);
    EXPECT_EQ(Scan(), R"({"done":false,"devices":[]})");
    after(); // the scan's first questions went out at once
    Run(3000, 100);
    EXPECT_EQ(heard, (std::vector<std::string>{"30500 _shelly._tcp.local", "30500 _http._tcp.local",
                                               "31500 _shelly._tcp.local", "31500 _http._tcp.local",
                                               "32500 _shelly._tcp.local", "32500 _http._tcp.local",
                                               "33500 _shelly._tcp.local", "33500 _http._tcp.local"}));
    close(listener);
}

// Dispose with probes in flight: the record unregistered, the model's hooks
// cleared, the probes' connections closed; a completion that comes later
// touches nothing (the ASan build sees any use of the freed state).
TEST_F(ShellyScan, DisposeWithProbesInFlightLeavesNothingBehind) {
    ORMU_REQUIRE_NETNS();
    FakeInterfaces::withEth = false;
    AddSim("127.0.0.9", 2, "SNSW-001X16EU", MAC1, 1).silent = true;
    ASSERT_TRUE(StartSim()) << sim.error;
    StartQuiet();
    Scan(R"({"ips":["127.0.0.9"]})");
    Pass();
    ASSERT_EQ(s->probesInFlight, 1);
    ASSERT_FALSE(sim.Find("127.0.0.9")->connections.empty());
    ShellyServiceProbe* slot = &s->probes[0];
    SimpleHTTPClient* client = slot->client;
    ASSERT_NE(client, nullptr);

    ShellyService_Dispose();
    EXPECT_EQ(g_ShellyService, nullptr);
    Service* record = nullptr;
    EXPECT_EQ(Services_Get(SHELLYSERVICE_UUID, &record), 1);
    EXPECT_EQ(model->context, nullptr);
    EXPECT_EQ(model->scan, nullptr);
    ShellyService_OnIdentify(slot, SimpleHTTPClient_Event_Done, client); // a late completion
    s = nullptr;
    for (int i = 0; i < 100; i++) {
        clock.mono += 20;
        sim.Step();
        StateMachineWorker_Work(&clock.mono);
    }
    EXPECT_TRUE(sim.Find("127.0.0.9")->connections.empty());
    EXPECT_EQ(Scan(), R"({"done":true,"devices":[]})");
    ASSERT_EQ(ShellyService_Initialize(), 0); // a fresh one
}

// nginx plays a generation-1 Shelly 1 from static files: "/shelly" open,
// everything else behind Basic auth. The device is polled with the login,
// and only after "/shelly" showed its MAC at that address.
TEST_F(ShellyScan, AGenerationOneDeviceServedByNginxBehindBasicAuth) {
    ORMU_REQUIRE_NETNS();
    if (TestPeer_FindProgram("nginx").empty()) GTEST_SKIP() << "nginx is not installed";
    std::string dir = Test_MakeTempDir("shelly-nginx");
    TestCerts certs;
    ASSERT_TRUE(TestCerts_Make(dir, &certs)) << certs.log;
    TestPeer_WriteFile(dir + "/users", "admin:{PLAIN}s3cret-pw\n");
    std::string extra = "        auth_basic \"shelly\";\n        auth_basic_user_file " + dir + "/users;\n" +
                        "        location = /shelly { auth_basic off; default_type application/json; }\n" +
                        "        location = /status { default_type application/json; }\n";
    NginxPeer peer;
    ASSERT_TRUE(NginxPeer_Start(&peer, dir, certs.serverCert, certs.serverKey, 80, 0, extra)) << peer.error;
    TestPeer_WriteFile(peer.www + "/shelly", R"({"type":"SHSW-1","mac":"A8032AB1C2D4","auth":true,"fw":"x"})");
    TestPeer_WriteFile(peer.www + "/status", R"({"relays":[{"ison":true}],"meters":[{"power":0}]})");
    Announce(&browser, "shelly1-b1c2d4", "shelly1-b1c2d4.local", {127, 0, 0, 1});
    VirtualDevice* device =
        AddDevice(DEV_A, R"({"mac":"A8032AB1C2D4","gen":1,"type":"SHSW-1","auth_user":"admin","auth_pass":"s3cret-pw"})");
    ASSERT_NE(device, nullptr);
    Tick(0); // the "/shelly" check
    EXPECT_STREQ(State(device)->verifiedIp, "127.0.0.1");
    Tick(10);
    EXPECT_EQ(S(Peek(device, "relay0_state")), "BOOL(True)");
    NginxPeer_Stop(&peer);
    std::string access = TestPeer_ReadFile(dir + "/access.log");
    EXPECT_NE(access.find("\"GET /shelly HTTP/1.1\" 200"), std::string::npos) << access;
    EXPECT_NE(access.find("\"GET /status HTTP/1.1\" 401"), std::string::npos) << access;
    EXPECT_NE(access.find("admin [") , std::string::npos) << access; // the retry carried the login
    EXPECT_NE(access.find("\"GET /status HTTP/1.1\" 200"), std::string::npos) << access;
    Test_RemoveTree(dir);
}

// avahi-daemon announces a Plus 1PM's "_shelly._tcp" instance on lo; the
// service, enabled through its record, hears it, the scan reports it and
// the device of that MAC is polled at the announced address.
TEST_F(ShellyScan, AnAvahiAnnouncedDeviceIsFoundAndServed) {
    ORMU_REQUIRE_NETNS();
    std::string daemon = TestPeer_FindProgram("avahi-daemon"), unshare = TestPeer_FindProgram("unshare");
    if (daemon.empty() || unshare.empty()) GTEST_SKIP() << "avahi-daemon or unshare not installed";
    FakeInterfaces::withEth = false; // mDNS only
    AddSim("127.0.0.1", 2, "SNSW-001P16EU", MAC1, 1).app = "Plus1PM";
    sim.devices.back().channel[0].on = true;
    ASSERT_TRUE(StartSim()) << sim.error;
    std::string d = Test_MakeTempDir("shelly-avahi");
    TestPeer_Run("mkdir -p " + d + "/services " + d + "/run");
    TestPeer_WriteFile(d + "/avahi-daemon.conf",
                       "[server]\nhost-name=peertest\ndomain-name=local\nuse-ipv4=yes\nuse-ipv6=no\n"
                       "allow-interfaces=lo\nenable-dbus=no\n[wide-area]\nenable-wide-area=no\n[publish]\n"
                       "publish-addresses=yes\npublish-aaaa-on-ipv4=no\npublish-hinfo=no\n"
                       "publish-workstation=no\npublish-domain=no\n[reflector]\nenable-reflector=no\n[rlimits]\n");
    TestPeer_WriteFile(d + "/services/shelly.service",
                       "<?xml version=\"1.0\" standalone='no'?>\n"
                       "<!DOCTYPE service-group SYSTEM \"avahi-service.dtd\">\n<service-group>\n"
                       "  <name replace-wildcards=\"no\">shellyplus1pm-a8032ab1c2d4</name>\n"
                       "  <service>\n    <type>_shelly._tcp</type>\n    <port>80</port>\n"
                       "    <txt-record>gen=2</txt-record>\n  </service>\n</service-group>\n");
    std::string logPath = d + "/avahi.log";
    std::string script = "mount --bind " + d + "/services /etc/avahi/services && mount --bind " + d +
                         "/run /run && mkdir -p /run/avahi-daemon && exec " + daemon + " -f " + d +
                         "/avahi-daemon.conf --no-drop-root --no-chroot --no-rlimits --no-proc-title";
    pid_t pid = TestPeer_Start({unshare, "-m", "--propagation", "private", "/bin/sh", "-c", script}, logPath);
    ASSERT_GT(pid, 0);
    if (!TestPeer_WaitLog(logPath, "(/etc/avahi/services/shelly.service) successfully", 5000)) {
        TestPeer_Stop(pid);
        FAIL() << "responder did not come up:\n" << TestPeer_ReadFile(logPath);
    }
    VirtualDevice* device = AddDevice(DEV_A, kShellyPlus1PM);
    ASSERT_NE(device, nullptr);
    Service* record = s->service;
    ASSERT_EQ(Service_Enable(record), 0);
    Service_Work(record, clock.mono);
    ASSERT_EQ(record->started, 1);
    ASSERT_EQ(s->browserOpen, 1);
    ASSERT_EQ(model->scan, ShellyService_ModelScan);
    Scan();
    // Real time for the responder: 20 ms of injected time per pass, up to 8 s.
    std::string reply;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    VirtualPoint* state = Point(device, "switch0_state");
    ComValue v;
    while (std::chrono::steady_clock::now() < end) {
        clock.mono += 20;
        Service_Work(record, clock.mono);
        Quiet();
        reply = Scan();
        if (ByMac(reply).count(MAC1) && VirtualPoint_PeekValue(state, &v) == 0 && S(v) == "BOOL(True)") break;
        std::vector<pollfd> fds{{s->browser.socket4, POLLIN, 0}};
        poll(fds.data(), fds.size(), 10);
    }
    TestPeer_Stop(pid);
    Test_RemoveTree(d);
    EXPECT_EQ(Member(ByMac(reply)[MAC1], "ip"), "127.0.0.1") << reply;
    EXPECT_STREQ(State(device)->ip, "127.0.0.1");
    EXPECT_EQ(S(v), "BOOL(True)");
    EXPECT_GE(Count(ShellySim_Paths(sim.devices.back()), "/rpc/Switch.GetStatus?id=0"), 1);
    EXPECT_EQ(Service_Disable(record), 0);
    Service_Work(record, clock.mono);
    EXPECT_EQ(s->browserOpen, 0);
    EXPECT_EQ(model->scan, nullptr);
}

} // namespace
