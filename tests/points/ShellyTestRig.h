// Rig of the Shelly tests: the point-model rig (scratch folder, injected
// clocks, the manager) with the catalog loaded and the model "SHELLY"
// registered, an mDNS browser filled through Mdns_Browser_HandleResponse,
// and the device stand-ins of tools/shellysim on 127.0.0.2, 127.0.0.3, ...
// port 80 (the test's own network namespace). The HTTP clients' tasks run in
// the scheduler; Settle steps them and the stand-ins until no request of any
// Shelly device is in flight.
#pragma once
#include "VirtualTestRig.h"

#include <poll.h>

#include <chrono>
#include <string>
#include <vector>

#include "ShellySim.h"
#include "net/DNSMessage.h"
#include "net/Mdns_Browser.h"
#include "points/Shelly.h"
#include "points/ShellyDescriptor.h"
#include "points/ShellyService.h"

namespace shellyrig {

using namespace vrig;

constexpr char MAC1[] = "A8032AB1C2D4";
constexpr char MAC2[] = "C45BBE6A1B2C";

// An mDNS answer for one instance (PTR, SRV, A) merged into the browser.
inline void Announce(Mdns_Browser* browser, const std::string& instance, const std::string& host,
                     std::vector<uint8_t> ip, uint32_t ttl = 120, const char* service = "_shelly._tcp.local") {
    Mdns_Browser_Query(browser, service); // remembered (sent only when open): only asked-for types are kept
    uint8_t buffer[MDNS_PACKET_MAX];
    DNS_Builder b;
    DNS_Builder_BeginResponse(&b, buffer, sizeof buffer, 0);
    std::string full = instance + "." + service;
    DNS_AppendPTR(&b, service, full.c_str(), ttl, false);
    DNS_AppendSRV(&b, full.c_str(), 0, 0, 80, host.c_str(), ttl, true);
    DNS_AppendA(&b, host.c_str(), ip.data(), ttl, true);
    int n = DNS_Builder_Finish(&b);
    ASSERT_GT(n, 0);
    ASSERT_GT(Mdns_Browser_HandleResponse(browser, buffer, (uint32_t)n), 0);
}

// "shellyplus1pm-a8032ab1c2d4" on 127.0.0.<last>.
inline void AnnounceMac(Mdns_Browser* browser, const char* mac, uint8_t last, const char* prefix = "shellyplus1pm") {
    std::string lower = mac;
    for (char& c : lower)
        c = (char)tolower((unsigned char)c);
    Announce(browser, std::string(prefix) + "-" + lower, std::string(prefix) + "-" + lower + ".local", {127, 0, 0, last});
}

class ShellyTest : public VirtualTest {
  protected:
    void SetUp() override {
        VirtualTest::SetUp();
        ASSERT_EQ(ShellyDescriptor_Load(), 0);
        model = Shelly_Register();
        ASSERT_NE(model, nullptr);
        Mdns_Browser_Init(&browser);
        sim.devices.reserve(64); // references from AddSim stay valid
    }
    void TearDown() override {
        VirtualTest::TearDown(); // the manager's detach frees every device's state
        sim.Stop();
        ShellyDescriptor_Dispose();
    }
    // Starts the stand-ins (skips without the private namespace: they listen on port 80).
    bool StartSim() {
        const char* ns = std::getenv("ORMU_NETNS");
        if (!ns || strcmp(ns, "1") != 0) return false;
        return sim.Start();
    }
    ShellySimDevice& AddSim(const std::string& ip, int gen, const std::string& code, const std::string& mac,
                            int channels = 2) {
        ShellySimDevice d = ShellySim_Device(ip, gen, code, mac);
        d.channels = channels;
        d.channel.resize((size_t)channels);
        sim.devices.push_back(d);
        return sim.devices.back();
    }
    VirtualDevice* AddDevice(const char* id, const std::string& data) {
        json_t* record = J((std::string(R"({"id":")") + id + R"(","name":"Shelly","model":"SHELLY","data":)" + data + "}")
                               .c_str());
        VirtualDevice* device = nullptr;
        EXPECT_EQ(VirtualManager_CreateDevice(SHELLY_MODEL_KEY, record, &device), 0) << data;
        jansson_decref(record);
        return device;
    }
    static ShellyDevice* State(VirtualDevice* device) { return device ? (ShellyDevice*)device->handle : nullptr; }
    static bool Busy(const ShellyDevice* s) {
        if (!s) return false;
        if (s->identify) return true;
        for (int i = 0; i < s->legCount; i++)
            if (s->legs[i].inFlight) return true;
        return false;
    }
    bool AnyBusy() {
        for (LinkedList_Node* n = g_VirtualManager ? g_VirtualManager->devices.head : nullptr; n; n = n->next)
            if (Busy(State((VirtualDevice*)n->item))) return true;
        return false;
    }
    // Serves every Shelly device once at the current time.
    void Serve() {
        for (LinkedList_Node* n = g_VirtualManager->devices.head; n; n = n->next) {
            VirtualDevice* d = (VirtualDevice*)n->item;
            if (d->model == model) ShellyDevice_Work(State(d), &browser, clock.mono);
        }
    }
    // Steps the HTTP clients and the stand-ins until nothing is in flight
    // (real time: loopback round trips), at most timeoutMs.
    bool Settle(int timeoutMs = 3000) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        int idle = 0;
        while (std::chrono::steady_clock::now() < end) {
            bool moved = sim.Step();
            StateMachineWorker_Work(&clock.mono);
            if (!AnyBusy() && extraBusy == nullptr) return true;
            if (extraBusy && !extraBusy() && !AnyBusy()) return true;
            if (moved) {
                idle = 0;
                continue;
            }
            if (++idle < 64) continue;
            std::vector<pollfd> fds;
            for (int fd : sim.Descriptors())
                fds.push_back({fd, POLLIN, 0});
            poll(fds.data(), fds.size(), 1);
        }
        return false;
    }
    // Moves the clocks on, serves, settles.
    void Tick(uint64_t ms) {
        clock.mono += ms;
        clock.wall += ms;
        Serve();
        EXPECT_TRUE(Settle());
    }
    ComValue Peek(VirtualDevice* device, const char* point) {
        ComValue v;
        EXPECT_EQ(VirtualPoint_PeekValue(Point(device, point), &v), 0);
        return v;
    }

    VirtualDeviceModel* model = nullptr;
    Mdns_Browser browser;
    ShellySim sim;
    bool (*extraBusy)() = nullptr; // more to wait for (the service's probes)
};

} // namespace shellyrig
