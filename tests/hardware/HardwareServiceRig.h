// Rig of the tests that run the hardware service "Hardware" under the
// service registry: the board and the panel stand-ins on pseudo-terminals
// named by the port settings, the scheduler, the virtual manager and the OLED
// service, time injected. `ready` is false where no pseudo-terminal can be
// opened (the test then skips).
#pragma once
#include "BoardRig.h"
#include "PanelSim.h"

#include "core/OrmuCore.h"
#include "core/Services.h"
#include "hardware/HardwareService.h"
#include "hardware/OledService.h"

#include <poll.h>

#include <string>
#include <vector>

namespace brig {

struct ServiceRig {
    SchedTestClock clock{T0, WALL0};
    uint64_t& now = SchedTestClock::mono;
    BoardSim sim;
    BoardSimPty boardPty;
    PanelSim panel;
    PanelSimPty panelPty;
    json_t* saved = nullptr;
    bool ready = false;

    ServiceRig() {
        BoardSim_Initialize(&sim);
        sim.reportPeriodMs = 0;
        StandardBoard(&sim, WALL0 - 1000);
        PanelSim_Initialize(&panel);
        ready = BoardSimPty_Open(&boardPty) == 0 && PanelSimPty_Open(&panelPty) == 0;
        saved = g_OrmuCore.config;
        g_OrmuCore.config = jansson_object();
        jansson_object_set_new(g_OrmuCore.config, "hardware",
                               jansson_pack("{s:s, s:s}", "board_port", boardPty.path.c_str(), "panel_port",
                                            panelPty.path.c_str()));
        StateMachineWorker_Initialize();
        Scheduler_Initialize();
        Services_InitializeGlobal();
        VirtualManager_Initialize();
        OledService_Initialize();
    }
    ~ServiceRig() {
        HardwareService_Dispose();
        OledService_Dispose();
        VirtualManager_Dispose();
        Services_DisposeGlobal();
        Scheduler_Dispose();
        StateMachineWorker_Dispose();
        BoardSimPty_Close(&boardPty);
        PanelSimPty_Close(&panelPty);
        jansson_decref(g_OrmuCore.config);
        g_OrmuCore.config = saved;
    }
    Service* S() const { return g_HardwareService ? g_HardwareService->service : nullptr; }
    // One pass: both stand-ins, then every task; a short wait for bytes in flight.
    void Step(uint64_t ms = 5) {
        now += ms;
        SchedTestClock::wall += ms;
        int moved = BoardSimPty_Pump(&boardPty, &sim, now) + PanelSimPty_Pump(&panelPty, &panel, now);
        StateMachineWorker_Work(&now);
        pollfd p[2] = {{boardPty.master, POLLIN, 0}, {panelPty.master, POLLIN, 0}};
        poll(p, 2, moved > 0 ? 2 : 0);
    }
    template <typename F> bool RunUntil(F done, uint64_t limit = 60000) {
        for (uint64_t t = 0; t < limit; t += 5) {
            Step();
            if (done()) return true;
        }
        return done();
    }
    void Run(uint64_t ms) {
        for (uint64_t t = 0; t < ms; t += 5)
            Step();
    }
    bool Synced() const {
        if (!g_Hardware || !g_Hardware->synced || g_Hardware->peripherals.count != 4) return false;
        for (LinkedList_Node* n = g_Hardware->peripherals.head; n; n = n->next)
            if (((Peripheral*)n->item)->syncState != PERIPHERAL_SYNC_DONE) return false;
        return true;
    }
    bool Up() { return RunUntil([&] { return S() && S()->started && Synced() && panel.displayOn; }); }
    bool Down() { return RunUntil([&] { return S() && !S()->started; }, 1000); }
    // The peripherals' names and save times, the device's save time.
    std::vector<std::string> Settings() const {
        std::vector<std::string> out;
        if (!g_Hardware) return out;
        out.push_back("device " + std::to_string(g_Hardware->settings.saveTime));
        for (LinkedList_Node* n = g_Hardware->peripherals.head; n; n = n->next) {
            Peripheral* p = (Peripheral*)n->item;
            out.push_back(std::string(p->name) + " " + std::to_string(p->saveTime) + " " +
                          std::to_string(p->type));
        }
        return out;
    }
};

} // namespace brig
