// Shelly devices: the points a descriptor gives, polling at the catalog's
// intervals and sending written values once, logins (Digest, Basic, and
// only to an address whose "/shelly" shows the device's MAC), the address
// look-up by MAC in the mDNS cache, requests cut off by destroy, commits,
// and the password kept out of logs and replies. The devices are the
// stand-ins of tools/shellysim on 127.0.0.x port 80, in the test's own
// network namespace; time is injected.
#include "ShellyTestRig.h"

#include <sys/stat.h>

#include "net/SimpleHTTPClient.h"
#include "points/VirtualManagerCloud.h"

using namespace shellyrig;

namespace {

constexpr char kPlus1PM[] = R"({"mac":"A8032AB1C2D4","gen":2,"model":"SNSW-001P16EU","app":"Plus1PM"})";

std::string Data(const char* mac, int gen, const char* code, const char* extra = "") {
    std::string key = gen == 1 ? "type" : "model";
    return std::string("{\"mac\":\"") + mac + "\",\"gen\":" + std::to_string(gen) + ",\"" + key + "\":\"" + code + "\"" +
           extra + "}";
}

int Count(const std::vector<std::string>& paths, const std::string& path) {
    int n = 0;
    for (const std::string& p : paths)
        n += p == path;
    return n;
}

class ShellyDevices : public ShellyTest {
  protected:
    // A Plus 1PM stand-in on 127.0.0.2 with a device announced there.
    VirtualDevice* PlusOnePM(ShellySimDevice** simOut = nullptr) {
        ShellySimDevice& d = AddSim("127.0.0.2", 2, "SNSW-001P16EU", MAC1, 1);
        d.app = "Plus1PM";
        d.channel[0].power = 12.5;
        d.channel[0].temperature = 41.5;
        d.channel[0].input = true;
        if (!StartSim()) return nullptr;
        if (simOut) *simOut = sim.Find("127.0.0.2");
        AnnounceMac(&browser, MAC1, 2);
        return AddDevice(DEV_A, kPlus1PM);
    }
};

#define REQUIRE_SIM(x)                                                                                              \
    do {                                                                                                            \
        ORMU_REQUIRE_NETNS();                                                                                       \
        ASSERT_TRUE(x) << sim.error;                                                                                \
    } while (0)

TEST_F(ShellyDevices, APlusOnePMGetsItsSevenLegsInOrder) {
    Test_LogCapture log;
    VirtualDevice* device = AddDevice(DEV_A, kPlus1PM);
    ASSERT_NE(device, nullptr);
    ShellyDevice* s = State(device);
    ASSERT_NE(s, nullptr);
    struct Leg {
        const char* name;
        uint32_t direction, type, interval;
        const char* path;
    };
    const Leg kLegs[] = {
        {"switch0", 0, 9, 0, "/rpc/Switch.Set?id=0&on={true:false}"},
        {"switch0_state", 1, 9, 2000, "/rpc/Switch.GetStatus?id=0"},
        {"power0", 1, 10, 3000, "/rpc/Switch.GetStatus?id=0"},
        {"voltage0", 1, 10, 5000, "/rpc/Switch.GetStatus?id=0"},
        {"current0", 1, 10, 5000, "/rpc/Switch.GetStatus?id=0"},
        {"temperature0", 1, 10, 10000, "/rpc/Switch.GetStatus?id=0"},
        {"input0", 1, 9, 2000, "/rpc/Input.GetStatus?id=0"},
    };
    ASSERT_EQ(s->legCount, 7);
    ASSERT_EQ(device->points.count, 7);
    for (int i = 0; i < 7; i++) {
        SCOPED_TRACE(kLegs[i].name);
        const ShellyDeviceLeg& leg = s->legs[i];
        EXPECT_EQ(leg.point, LinkedList_Get(&device->points, i));
        EXPECT_STREQ(leg.point->name, kLegs[i].name);
        EXPECT_EQ(leg.point->direction, kLegs[i].direction);
        EXPECT_EQ(leg.point->value.type, kLegs[i].type);
        EXPECT_EQ(leg.isOut, kLegs[i].direction == 0);
        EXPECT_EQ(leg.interval, kLegs[i].interval);
        EXPECT_STREQ(leg.isOut ? leg.setTemplate : leg.pollPath, kLegs[i].path);
    }
    EXPECT_STREQ(s->legs[5].valuePath, "temperature/tC");
    EXPECT_STREQ(s->mac, MAC1);
    EXPECT_EQ(s->gen, 2);
    EXPECT_TRUE(log.contains("Shelly_Create: mac=A8032AB1C2D4 gen=2 points=7"));

    // A scan result's application name under "model" is no model code: the generic layout.
    VirtualDevice* generic = AddDevice(DEV_B, R"({"mac":"a8032ab1c2d5","gen":2,"model":"Plus1PM"})");
    ASSERT_EQ(generic->points.count, 2);
    EXPECT_STREQ(((VirtualPoint*)LinkedList_Get(&generic->points, 0))->name, "switch0");
    EXPECT_STREQ(((VirtualPoint*)LinkedList_Get(&generic->points, 1))->name, "switch0_state");
    EXPECT_STREQ(State(generic)->mac, "A8032AB1C2D5");
    VirtualDevice* gen1 = AddDevice(DEV_C, R"({"mac":"C45BBE6A1B2C"})"); // gen 1 by default
    ASSERT_EQ(gen1->points.count, 2);
    EXPECT_STREQ(((VirtualPoint*)LinkedList_Get(&gen1->points, 0))->name, "relay0");
}

TEST_F(ShellyDevices, NoMoreThanThirtyTwoLegs) {
    std::string points;
    for (int i = 0; i < 20; i++)
        points += std::string(i ? "," : "") + R"({"name":"p)" + std::to_string(i) +
                  R"(","out":{"set":"/x"},"in":{"poll":"/y","path":"z"}},{"out":{"set":"/nameless"}})";
    ASSERT_EQ(ShellyDescriptor_LoadString((R"({"devices":[{"name":"Many","match":{"gen":2},"points":[)" + points + "]}]}")
                                              .c_str()),
              0);
    VirtualDevice* device = AddDevice(DEV_A, R"({"mac":"A8032AB1C2D4","gen":2})");
    ASSERT_NE(State(device), nullptr);
    EXPECT_EQ(State(device)->legCount, 32);
    EXPECT_EQ(device->points.count, 32);
    EXPECT_STREQ(State(device)->legs[31].point->name, "p15_state");
    EXPECT_EQ(State(device)->legs[1].type, 9u);       // default type
    EXPECT_EQ(State(device)->legs[1].interval, 2000u); // default interval
}

TEST_F(ShellyDevices, PollsAtTheCatalogIntervalsAndTakesTheValues) {
    ShellySimDevice* d = nullptr;
    VirtualDevice* device;
    REQUIRE_SIM(device = PlusOnePM(&d));
    for (int second = 0; second < 10; second++)
        Tick(second ? 1000 : 0);
    std::vector<std::string> paths = ShellySim_Paths(*d);
    // switch0_state every 2 s (5), power0 every 3 s (4), voltage0 and current0
    // every 5 s (2 each), temperature0 every 10 s (1), input0 every 2 s (5).
    EXPECT_EQ(Count(paths, "/rpc/Switch.GetStatus?id=0"), 14);
    EXPECT_EQ(Count(paths, "/rpc/Input.GetStatus?id=0"), 5);
    EXPECT_EQ(paths.size(), 19u); // the value the switch held at creation is not sent
    EXPECT_EQ(S(Peek(device, "power0")), "FLOAT(12.50)");
    EXPECT_EQ(S(Peek(device, "temperature0")), "FLOAT(41.50)");
    EXPECT_EQ(S(Peek(device, "voltage0")), "FLOAT(230.00)");
    EXPECT_EQ(S(Peek(device, "input0")), "BOOL(True)");
    EXPECT_EQ(S(Peek(device, "switch0_state")), "BOOL(False)");
}

TEST_F(ShellyDevices, AWrittenValueReachesTheDeviceExactlyOnce) {
    ShellySimDevice* d = nullptr;
    VirtualDevice* device;
    REQUIRE_SIM(device = PlusOnePM(&d));
    Tick(0);
    VirtualPoint* sw = Point(device, "switch0");
    ComValue on = V("BOOL(True)"), off = V("BOOL(False)");
    ASSERT_EQ(VirtualPoint_WriteValue(sw, &on), 0);
    Tick(100);
    EXPECT_EQ(ShellySim_Paths(*d, "/rpc/Switch.Set"), std::vector<std::string>{"/rpc/Switch.Set?id=0&on=true"});
    EXPECT_TRUE(d->channel[0].on);
    // The same value again sends nothing.
    EXPECT_EQ(VirtualPoint_WriteValue(sw, &on), 1);
    Tick(100);
    Tick(100);
    EXPECT_EQ(ShellySim_Paths(*d, "/rpc/Switch.Set").size(), 1u);
    // The device's new state comes back through the next poll of switch0_state.
    Tick(2000);
    EXPECT_EQ(S(Peek(device, "switch0_state")), "BOOL(True)");

    // Values written while one request is in flight wait; the latest goes next, once.
    ASSERT_EQ(VirtualPoint_WriteValue(sw, &off), 0);
    clock.mono += 100;
    Serve(); // the request for "false" is in flight
    ASSERT_NE(State(device)->legs[0].inFlight, nullptr);
    ASSERT_EQ(VirtualPoint_WriteValue(sw, &on), 0);
    ASSERT_EQ(VirtualPoint_WriteValue(sw, &off), 0);
    ASSERT_EQ(VirtualPoint_WriteValue(sw, &on), 0);
    Serve(); // nothing new while it runs
    ASSERT_TRUE(Settle());
    Tick(100);
    Tick(100);
    EXPECT_EQ(ShellySim_Paths(*d, "/rpc/Switch.Set"),
              (std::vector<std::string>{"/rpc/Switch.Set?id=0&on=true", "/rpc/Switch.Set?id=0&on=false",
                                        "/rpc/Switch.Set?id=0&on=true"}));
    EXPECT_TRUE(d->channel[0].on);
}

TEST_F(ShellyDevices, CoverCommandsPositionsAndStates) {
    ShellySimDevice& sd = AddSim("127.0.0.2", 2, "SNSW-002P16EU", MAC1);
    sd.profile = "cover";
    REQUIRE_SIM(StartSim());
    ShellySimDevice* d = sim.Find("127.0.0.2");
    AnnounceMac(&browser, MAC1, 2, "shellyplus2pm");
    VirtualDevice* device = AddDevice(DEV_A, R"({"mac":"A8032AB1C2D4","gen":2,"model":"SNSW-002P16EU","profile":"cover"})");
    ASSERT_EQ(device->points.count, 5); // cover0_cmd, cover0_pos, cover0_pos_state, cover0_state, cover0_power
    Tick(0);
    Test_LogCapture log;
    ComValue reboot = V("STRING(Reboot)"), open = V("STRING(Open)"), pos = V("UI8(30)");
    ASSERT_EQ(VirtualPoint_WriteValue(Point(device, "cover0_cmd"), &reboot), 0);
    Tick(100);
    EXPECT_TRUE(log.contains("cover0_cmd takes only Open, Close or Stop; value dropped"));
    EXPECT_TRUE(ShellySim_Paths(*d, "/rpc/Cover.Reboot").empty());
    ASSERT_EQ(VirtualPoint_WriteValue(Point(device, "cover0_cmd"), &open), 0);
    ASSERT_EQ(VirtualPoint_WriteValue(Point(device, "cover0_pos"), &pos), 0);
    Tick(100);
    EXPECT_EQ(ShellySim_Paths(*d, "/rpc/Cover.Open"), std::vector<std::string>{"/rpc/Cover.Open?id=0"});
    EXPECT_EQ(ShellySim_Paths(*d, "/rpc/Cover.GoTo"), std::vector<std::string>{"/rpc/Cover.GoToPosition?id=0&pos=30"});
    Tick(2000);
    EXPECT_EQ(S(Peek(device, "cover0_state")), "STRING(opening)");
    EXPECT_EQ(S(Peek(device, "cover0_pos_state")), "UI8(30)");
}

TEST_F(ShellyDevices, LoginsDigestForLaterGenerationsBasicForTheFirst) {
    ShellySimDevice& two = AddSim("127.0.0.2", 2, "SNSW-001P16EU", MAC1, 1);
    two.user = "admin";
    two.password = "s3cret-two";
    ShellySimDevice& one = AddSim("127.0.0.3", 1, "SHSW-25", MAC2);
    one.user = "admin";
    one.password = "s3cret-one";
    one.channel[1].on = true;
    REQUIRE_SIM(StartSim());
    AnnounceMac(&browser, MAC1, 2);
    AnnounceMac(&browser, MAC2, 3, "shellyswitch25");
    VirtualDevice* a = AddDevice(DEV_A, Data(MAC1, 2, "SNSW-001P16EU", R"(,"auth_user":"admin","auth_pass":"s3cret-two")"));
    VirtualDevice* b = AddDevice(DEV_B, Data(MAC2, 1, "SHSW-25", R"(,"auth_user":"admin","auth_pass":"s3cret-one")"));
    Tick(0); // the "/shelly" checks
    Tick(10); // the polls
    for (const char* ip : {"127.0.0.2", "127.0.0.3"}) {
        SCOPED_TRACE(ip);
        const ShellySimDevice* d = sim.Find(ip);
        ASSERT_GE(d->requests.size(), 3u);
        // The address is checked first, without credentials.
        EXPECT_EQ(d->requests[0].path, "/shelly");
        EXPECT_EQ(d->requests[0].authorization, "");
        // Each poll goes without credentials first; the retry after the 401 carries them.
        const char* scheme = std::string(ip) == "127.0.0.2" ? "Digest " : "Basic ";
        int challenged = 0, answered = 0;
        for (size_t i = 1; i < d->requests.size(); i++) {
            const ShellySimRequest& r = d->requests[i];
            if (r.authorization.empty()) {
                EXPECT_EQ(r.status, 401) << r.line;
                challenged++;
            } else {
                EXPECT_EQ(r.authorization.compare(0, strlen(scheme), scheme), 0) << r.authorization;
                EXPECT_TRUE(r.authorized) << r.line;
                EXPECT_EQ(r.status, 200) << r.line;
                answered++;
            }
        }
        EXPECT_EQ(challenged, answered);
        EXPECT_GT(answered, 0);
    }
    EXPECT_EQ(S(Peek(a, "power0")), "FLOAT(0.00)");
    EXPECT_EQ(S(Peek(b, "relay1_state")), "BOOL(True)");

    // A later generation that asks for Basic never gets the password.
    sim.Find("127.0.0.2")->scheme = "Basic";
    size_t before = sim.Find("127.0.0.2")->requests.size();
    Tick(3000);
    const ShellySimDevice* d = sim.Find("127.0.0.2");
    ASSERT_GT(d->requests.size(), before);
    for (size_t i = before; i < d->requests.size(); i++)
        EXPECT_EQ(d->requests[i].authorization, "") << d->requests[i].line;
}

TEST_F(ShellyDevices, CredentialsGoOnlyWhereSlashShellyShowsTheMac) {
    ShellySimDevice& real = AddSim("127.0.0.2", 2, "SNSW-001P16EU", MAC1, 1);
    real.user = "admin";
    real.password = "pw";
    ShellySimDevice& other = AddSim("127.0.0.3", 2, "SNSW-001P16EU", "FFFFFFB1C2D4", 1); // same last six digits
    other.user = "admin";
    other.password = "pw";
    REQUIRE_SIM(StartSim());
    AnnounceMac(&browser, "FFFFFFB1C2D4", 3); // a name holding the last six digits of MAC1
    VirtualDevice* device = AddDevice(DEV_A, Data(MAC1, 2, "SNSW-001P16EU", R"(,"auth_user":"admin","auth_pass":"pw")"));
    Test_LogCapture log;
    for (int i = 0; i < 4; i++)
        Tick(i ? 5000 : 0);
    const ShellySimDevice* o = sim.Find("127.0.0.3");
    ASSERT_FALSE(o->requests.empty());
    for (const ShellySimRequest& r : o->requests) {
        EXPECT_EQ(r.path, "/shelly");
        EXPECT_EQ(r.authorization, "");
    }
    EXPECT_EQ(o->requests.size(), 1u); // that address is passed over for 60 s
    EXPECT_TRUE(log.contains("127.0.0.3 answers as \"FFFFFFB1C2D4\" at /shelly; no login is sent there"));
    EXPECT_TRUE(sim.Find("127.0.0.2")->requests.empty());

    // Announced at its own address, the device is checked and served there.
    Mdns_Browser_Init(&browser);
    AnnounceMac(&browser, MAC1, 2);
    Tick(5000);
    Tick(10);
    const ShellySimDevice* r = sim.Find("127.0.0.2");
    ASSERT_GE(r->requests.size(), 2u);
    EXPECT_EQ(r->requests[0].path, "/shelly");
    EXPECT_STREQ(State(device)->verifiedIp, "127.0.0.2");
    bool authorized = false;
    for (const ShellySimRequest& q : r->requests)
        authorized = authorized || (q.authorized && !q.authorization.empty());
    EXPECT_TRUE(authorized);
}

TEST_F(ShellyDevices, TheAddressComesFromTheMdnsCacheByMac) {
    ShellySimDevice* d = nullptr;
    VirtualDevice* device;
    REQUIRE_SIM(device = PlusOnePM(&d));
    (void)device;
    // The MAC of a second device is in no mDNS name: it is never polled.
    VirtualDevice* unseen = AddDevice(DEV_B, Data("0011223344EE", 2, "SNSW-001P16EU"));
    Announce(&browser, "shellyplus1-aabbccddeeff", "other.local", {127, 0, 0, 3});
    for (int i = 0; i < 5; i++)
        Tick(i ? 1000 : 0);
    EXPECT_EQ(State(unseen)->ip[0], 0);
    EXPECT_GT(d->requests.size(), 0u);

    // The last six digits in an instance name are enough.
    Announce(&browser, "Kitchen-3344ee", "kitchen.local", {127, 0, 0, 2});
    Tick(1000);
    EXPECT_STREQ(State(unseen)->ip, "127.0.0.2");

    // A device whose "mac" is not 12 hex digits is never served, whatever
    // the cache holds (an empty MAC would be found in every name).
    Test_LogCapture log;
    VirtualDevice* blank = AddDevice(DEV_C, R"({"gen":2,"model":"SNSW-001P16EU"})");
    EXPECT_TRUE(log.contains("is not 12 hex digits; the device is not served"));
    VirtualDevice* colons = AddDevice("dddddddd-1111-4222-8333-444444444444",
                                      R"({"mac":"A8:03:2A:B1:C2:D4","gen":2,"model":"SNSW-001P16EU"})");
    for (int i = 0; i < 3; i++)
        Tick(1000);
    EXPECT_EQ(State(blank)->ip[0], 0);
    EXPECT_EQ(State(colons)->ip[0], 0);
    EXPECT_EQ(State(blank)->legs[1].nextPoll, 0u);
}

TEST_F(ShellyDevices, AFailedRequestLooksTheAddressUpAgain) {
    AddSim("127.0.0.3", 2, "SNSW-001P16EU", MAC1, 1); // where the device moves
    ShellySimDevice* d = nullptr;
    VirtualDevice* device;
    REQUIRE_SIM(device = PlusOnePM(&d));
    ShellySimDevice* moved = sim.Find("127.0.0.3");
    ShellyDevice* s = State(device);
    Tick(0);
    ASSERT_STREQ(s->ip, "127.0.0.2");
    // While requests succeed, a looked-up address is kept for 60 s.
    Mdns_Browser_Init(&browser);
    AnnounceMac(&browser, MAC1, 3);
    Tick(2000);
    EXPECT_STREQ(s->ip, "127.0.0.2");
    EXPECT_TRUE(moved->requests.empty());
    // Nothing answers at the old address any more: the next serving looks it up again.
    close(d->listenFd);
    d->listenFd = -1;
    Tick(1000);
    EXPECT_EQ(s->ipValidUntil, 0u);
    Tick(1000);
    EXPECT_STREQ(s->ip, "127.0.0.3");
    Tick(1000);
    EXPECT_FALSE(moved->requests.empty());
    // With nothing in the cache the last address stays in use.
    Mdns_Browser_Init(&browser);
    s->ipValidUntil = 0;
    size_t before = moved->requests.size();
    Tick(2000);
    EXPECT_STREQ(s->ip, "127.0.0.3");
    EXPECT_GT(moved->requests.size(), before);
}

// Requests in flight when the device goes deliver nothing to it (the ASan
// build sees any use of the freed legs); their connections are closed.
TEST_F(ShellyDevices, RequestsInFlightEndWithTheDevice) {
    ShellySimDevice* d = nullptr;
    VirtualDevice* device;
    REQUIRE_SIM(device = PlusOnePM(&d));
    d->silent = true;
    VirtualDevice* second = AddDevice(DEV_B, R"({"mac":"A8032AB1C2D4","gen":2,"model":"SNSW-001P16EU"})");
    clock.mono += 10;
    Serve();
    for (int i = 0; i < 200; i++) {
        sim.Step();
        StateMachineWorker_Work(&clock.mono);
    }
    ASSERT_NE(State(device)->legs[1].inFlight, nullptr);
    ASSERT_FALSE(d->connections.empty());
    // The owner's destroy (as "delete" and a commit call it) and the manager's going.
    ASSERT_EQ(Shelly_Destroy(nullptr, DEV_A), 0);
    EXPECT_EQ(device->handle, nullptr);
    EXPECT_EQ(device->points.count, 0);
    EXPECT_EQ(Shelly_Destroy(nullptr, "eeeeeeee-1111-4222-8333-444444444444"), -1);
    ASSERT_TRUE(Busy(State(second)));
    VirtualManager_Dispose();
    for (int i = 0; i < 300; i++) {
        clock.mono += 10;
        sim.Step();
        StateMachineWorker_Work(&clock.mono);
    }
    EXPECT_TRUE(sim.Find("127.0.0.2")->connections.empty());
}

// A device that never answers: a leg's next poll waits until its request
// has ended (timed out), so no leg ever has two polls in flight.
TEST_F(ShellyDevices, ASlowDeviceHasAtMostOnePollPerLegInFlight) {
    ShellySimDevice* d = nullptr;
    VirtualDevice* device;
    REQUIRE_SIM(device = PlusOnePM(&d));
    d->silent = true;
    ShellyDevice* s = State(device);
    auto steps = [&](int n) {
        for (int i = 0; i < n; i++) {
            sim.Step();
            StateMachineWorker_Work(&clock.mono);
        }
    };
    clock.mono += 10;
    Serve();
    steps(200);
    ASSERT_EQ(d->requests.size(), 6u); // the six polled legs
    std::vector<SimpleHTTPClient*> first;
    for (int i = 0; i < s->legCount; i++)
        first.push_back(s->legs[i].inFlight);
    // Every interval has passed, the requests still run: nothing new goes out.
    for (int t = 0; t < 4; t++) {
        clock.mono += 499;
        Serve();
        steps(20);
    }
    clock.mono += SHELLY_REQUEST_TIMEOUT_MS - 1 - 4 * 499; // 1999 ms since they went out
    Serve();
    steps(50);
    EXPECT_EQ(d->requests.size(), 6u);
    for (int i = 0; i < s->legCount; i++)
        EXPECT_EQ(s->legs[i].inFlight, first[(size_t)i]) << i;
    // Once they have timed out (the address to be looked up again), the
    // legs that are due poll, one request each: the two 2 s legs.
    clock.mono += 2;
    steps(200);
    EXPECT_EQ(s->ipValidUntil, 0u);
    Serve();
    steps(200);
    EXPECT_EQ(d->requests.size(), 8u);
}

TEST_F(ShellyDevices, ACommitLaysThePointsOutAnewEvenWithoutACatalog) {
    VirtualDevice* device = AddDevice(DEV_A, Data(MAC1, 2, "SNSW-001X16EU")); // Plus 1: switch0, input0
    ASSERT_EQ(device->points.count, 3);
    ShellyDescriptor_Dispose(); // the service is stopped
    json_t* data = J(kPlus1PM);
    ASSERT_EQ(VirtualDevice_SetData(device, data), 0);
    jansson_decref(data);
    ASSERT_EQ(VirtualDevice_CommitData(device), 0);
    EXPECT_EQ(g_catalog, nullptr); // lent for the layout only
    ASSERT_EQ(device->points.count, 7);
    std::vector<std::string> names;
    for (LinkedList_Node* n = device->points.head; n; n = n->next)
        names.push_back(((VirtualPoint*)n->item)->name);
    EXPECT_EQ(names, (std::vector<std::string>{"switch0", "switch0_state", "power0", "voltage0", "current0",
                                               "temperature0", "input0"}));
    EXPECT_EQ(State(device)->legCount, 7);
    EXPECT_EQ(State(device)->legs[0].point, LinkedList_Get(&device->points, 0));
}

// The password reaches the device file (mode 0600: the device needs it) and
// nothing else: no log line, whatever the level.
TEST_F(ShellyDevices, ThePasswordIsInNoLogLine) {
    ShellySimDevice& d = AddSim("127.0.0.2", 2, "SNSW-001P16EU", MAC1, 1);
    d.user = "admin";
    d.password = "Pa55-word-xyzzy";
    REQUIRE_SIM(StartSim());
    AnnounceMac(&browser, MAC1, 2);
    Test_LogCapture log;
    VirtualDevice* device = AddDevice(DEV_A, Data(MAC1, 2, "SNSW-001P16EU", R"(,"auth_user":"admin","auth_pass":"Pa55-word-xyzzy")"));
    Tick(0);
    Tick(10);
    ComValue on = V("BOOL(True)");
    VirtualPoint_WriteValue(Point(device, "switch0"), &on);
    Tick(3000);
    ASSERT_TRUE(sim.Find("127.0.0.2")->channel[0].on);
    ASSERT_EQ(VirtualDevice_SaveFile(device, VirtualDevice_NeedSaveReason_DataChanged), 0);
    json_t* data = J(Data(MAC1, 2, "SNSW-001P16EU", R"(,"auth_user":"admin","auth_pass":"Pa55-word-xyzzy")").c_str());
    ASSERT_EQ(VirtualDevice_SetData(device, data), 0);
    jansson_decref(data);
    ASSERT_EQ(VirtualDevice_CommitData(device), 0);
    Tick(3000);
    EXPECT_FALSE(log.contains("Pa55-word-xyzzy"));
    EXPECT_FALSE(log.text.empty());
    std::string file = std::string("virtual/") + DEV_A + ".SHELLY";
    EXPECT_NE(FileTest_Read(file).find("Pa55-word-xyzzy"), std::string::npos);
    EXPECT_EQ(Mode(file), 0600u);
}

// ---- the cloud's view of the password ----

class ShellyCloud : public ShellyTest {
  protected:
    ShellyCloud() {
        withCloud = true;
        recordCloud = false;
    }
    std::string Call(const char* method, const std::string& params) {
        corerig::Answer answer = rig->Call("STRING(VirtualDevice)", method, params.c_str(), corerig::Trust::Authenticated, false);
        return answer.sent ? answer.json : "-";
    }
    std::string StoredPassword(const char* id) {
        VirtualDevice* device = nullptr;
        if (VirtualManager_GetDeviceByID(id, &device) != 0) return "?";
        json_t* data = VirtualDevice_GetData(device);
        const char* pass = js_getString(data, "auth_pass");
        std::string s = pass ? pass : "(none)";
        jansson_decref(data);
        return s;
    }
};

TEST_F(ShellyCloud, RepliesShowAMaskAndTheMaskKeepsTheStoredPassword) {
    std::string create = std::string(R"({"model":"SHELLY","id":")") + DEV_A +
                         R"(","name":"Hall","data":{"mac":"A8032AB1C2D4","gen":2,"model":"SNSW-001P16EU","auth_user":"admin","auth_pass":"hunter2"}})";
    std::string answer = Call("create", create);
    ASSERT_NE(answer.find("\"code\":0"), std::string::npos) << answer;
    EXPECT_EQ(answer.find("hunter2"), std::string::npos);

    const std::string get = std::string(R"({"id":")") + DEV_A + "\"}";
    answer = Call("get", get);
    EXPECT_EQ(answer, R"({"code":0,"data":{"auth_pass":"********","auth_user":"admin","commited":true,"gen":2,)"
                      R"("mac":"A8032AB1C2D4","model":"SNSW-001P16EU"}})");
    answer = Call("list", "{}");
    EXPECT_EQ(answer.find("hunter2"), std::string::npos);

    // A set that carries the mask (the user changed another field) keeps the password.
    answer = Call("set", std::string(R"({"id":")") + DEV_A +
                             R"(","data":{"mac":"A8032AB1C2D4","gen":2,"model":"SNSW-001P16EU","auth_user":"root","auth_pass":"********"}})");
    EXPECT_EQ(answer, R"({"code":0,"data":{}})");
    EXPECT_EQ(StoredPassword(DEV_A), "hunter2"); // the staged edit
    answer = Call("get", get);
    EXPECT_NE(answer.find(R"("auth_pass":"********","auth_user":"root","commited":false)"), std::string::npos) << answer;
    EXPECT_EQ(Call("commit", get), R"({"code":0,"data":{}})");
    EXPECT_EQ(StoredPassword(DEV_A), "hunter2");
    VirtualDevice* device = nullptr;
    ASSERT_EQ(VirtualManager_GetDeviceByID(DEV_A, &device), 0);
    EXPECT_STREQ(State(device)->authUser, "root");
    EXPECT_STREQ(State(device)->authPass, "hunter2");

    // A new password replaces it; an empty one is shown empty.
    Call("set", std::string(R"({"id":")") + DEV_A + R"(","data":{"mac":"A8032AB1C2D4","auth_user":"root","auth_pass":"new"}})");
    EXPECT_EQ(StoredPassword(DEV_A), "new");
    Call("set", std::string(R"({"id":")") + DEV_A + R"(","data":{"mac":"A8032AB1C2D4","auth_pass":""}})");
    EXPECT_NE(Call("get", get).find(R"("auth_pass":"")"), std::string::npos);

    // A create carrying the mask with nothing stored gets no password at all.
    answer = Call("create", std::string(R"({"model":"SHELLY","id":")") + DEV_B +
                                R"(","name":"New","data":{"mac":"A8032AB1C2D5","auth_user":"admin","auth_pass":"********"}})");
    ASSERT_NE(answer.find("\"code\":0"), std::string::npos) << answer;
    EXPECT_EQ(StoredPassword(DEV_B), "(none)");
    // Other models' data is shown as it is.
    EXPECT_EQ(model->secretKeys[0], std::string("auth_pass"));
}

} // namespace
