// Rig of the Logics service tests: the point-model rig (scratch folder,
// injected clocks, scheduler, virtual manager, optionally the stand-in Core
// session and cloud network) with the service registry, helpers that write
// logic documents, and passes of the whole scheduler, so that the
// applications' tasks, the virtual manager and the timers all run as in the
// program.
#pragma once
#include "points/VirtualTestRig.h"

#include "core/Services.h"
#include "logics/Logic.h"
#include "logics/LogicBlock.h"
#include "logics/LogicRegistration.h"
#include "logics/Logics.h"
#include "logics/LogicsService.h"

#include <string>
#include <vector>

namespace lrig {

using vrig::C;
using vrig::J;
using vrig::S;
using vrig::V;

constexpr char APP_A[] = "a0a0a0a0-1111-4222-8333-000000000001";
constexpr char APP_B[] = "b0b0b0b0-1111-4222-8333-000000000002";

// A block UUID of the application's number and the block's id.
inline std::string BlockUuid(int app, int id) {
    char text[40];
    snprintf(text, sizeof text, "5c0c0c0c-%04d-4000-8000-%012d", app, id);
    return text;
}
// {"id", "type", "uuid", extra members}.
inline std::string Block(int id, int type, const std::string& extra = "", int app = 1) {
    return "{\"id\": " + std::to_string(id) + ", \"type\": " + std::to_string(type) + ", \"uuid\": \"" +
           BlockUuid(app, id) + "\"" + (extra.empty() ? "" : ", " + extra) + "}";
}
inline std::string Wire(const char* kind, const char* input, const char* output, int from) {
    return std::string("{\"type\": \"") + kind + "\", \"name\": \"" + input + "\", \"output\": \"" + output +
           "\", \"block\": " + std::to_string(from) + "}";
}
inline std::string Inputs(const std::vector<std::string>& wires) {
    std::string text = "\"input\": [";
    for (size_t i = 0; i < wires.size(); i++) text += (i ? ", " : "") + wires[i];
    return text + "]";
}
// A version-3 document; id null leaves "id" out (a page).
inline std::string Doc(const char* id, const char* name, const std::vector<std::string>& blocks,
                       int version = 3) {
    std::string text = "{\"version\": " + std::to_string(version);
    if (id) text += std::string(", \"id\": \"") + id + "\"";
    if (name) text += std::string(", \"name\": \"") + name + "\"";
    text += ", \"block\": [";
    for (size_t i = 0; i < blocks.size(); i++) text += (i ? ", " : "") + blocks[i];
    return text + "]}";
}
// An input point (BooleanInput, Scope 3) "In", NOT, an output point
// (BooleanOutput, Scope 3) "Out".
inline std::string Inverter(const char* id, const char* name = "Inverter") {
    return Doc(id, name,
               {Block(1, 2, R"("constant": {"Scope": 3, "Name": "In"})"),
                Block(2, 204, Inputs({Wire("BOOL", "Input", "Output", 1)})),
                Block(3, 3, R"("constant": {"Scope": 3, "Name": "Out"}, )" + Inputs({Wire("BOOL", "Input", "Output", 2)}))});
}

class LogicsTest : public vrig::VirtualTest {
  protected:
    void SetUp() override {
        vrig::VirtualTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(Services_InitializeGlobal(), 0);
    }
    void TearDown() override {
        LogicsService_Dispose();
        LogicRegistration_Set(nullptr);
        Services_DisposeGlobal();
        vrig::VirtualTest::TearDown();
    }
    Logics* Manager() const { return g_LogicsService ? g_LogicsService->manager : nullptr; }
    // Moves both clocks on and steps the scheduler once over every task.
    void Step(uint64_t ms = 20) {
        clock.mono += ms;
        clock.wall += ms;
        size_t count = g_StateMachineWorker.tasks.count;
        for (size_t i = 0; i < count; i++) StateMachineWorker_Work(&clock.mono);
    }
    void Steps(int n, uint64_t ms = 20) {
        for (int i = 0; i < n; i++) Step(ms);
    }
    int Register(const char* id, const std::string& document, const char* name = "App") {
        json_t* doc = J(document.c_str());
        int rc = LogicsService_RegisterLogic(id, name, doc);
        jansson_decref(doc);
        return rc;
    }
    VirtualDevice* Device(const char* id) {
        VirtualDevice* device = nullptr;
        return VirtualManager_GetDeviceByID(id, &device) == 0 ? device : nullptr;
    }
    VirtualPoint* PointOf(const char* id, const char* name) {
        VirtualDevice* device = Device(id);
        VirtualPoint* point = nullptr;
        return device && VirtualDevice_GetPoint(device, name, &point) == 0 ? point : nullptr;
    }
    std::string ValueOf(const char* id, const char* name) {
        VirtualPoint* point = PointOf(id, name);
        return point ? S(point->value) : "(no point)";
    }
    bool HasTask(const std::string& name) const {
        for (LinkedList_Node* n = g_StateMachineWorker.tasks.head; n; n = n->next) {
            StateMachineTask* task = (StateMachineTask*)n->item;
            if (!task->deleted && task->name.buffer && name == task->name.buffer) return true;
        }
        return false;
    }
};

} // namespace lrig
