// Rig of the point-model tests: a scratch working directory, injected clocks
// (monotonic and wall, read by the scheduler, the manager and the points
// alike), the scheduler with its timer list, a stand-in Core session and
// cloud network on an in-memory wCom party, a recording stand-in for the
// cloud update queue, and fake model owners (one of them data-held) that
// follow the manager's rule for owners that outlive it.
#pragma once
#include "TestValues.h"
#include "VirtualFakes.h"
#include "FileTestHelpers.h"
#include "SchedTestClock.h"
#include "TestSupport.h"
#include "core/CoreSessionRig.h"

#include "Libs/File.h"
#include "Libs/Folder.h"
#include "Libs/jansson.h"
#include "core/ComValue.h"
#include "core/Scheduler.h"
#include "core/StateMachineWorker.h"
#include "points/VirtualDevice.h"
#include "points/VirtualManager.h"
#include "points/VirtualPoint.h"
#include "wcom/CloudClientNetwork.h"

#include <sys/stat.h>

#include <string>
#include <vector>

namespace vrig {

constexpr uint64_t T0 = 5000000;           // monotonic ms at the start of a test
constexpr uint64_t WALL0 = 1700000000000ULL; // epoch ms at the start of a test

constexpr char DEV_A[] = "aaaaaaaa-1111-4222-8333-444444444444";
constexpr char DEV_B[] = "bbbbbbbb-1111-4222-8333-444444444444";
constexpr char DEV_C[] = "cccccccc-1111-4222-8333-444444444444";

using testvalues::V;
using testvalues::S;
using testvalues::J;
// Compact JSON with sorted members; "" for none.
inline std::string C(const json_t* value) {
    return corerig::Compact(value);
}
inline std::string Addr(const char* device, const char* point) {
    return std::string(device) + "." + point;
}

// What the points handed to the cloud queue.
struct Update {
    std::string address, value;
    int remoteSet;
};
struct CloudRecorder {
    static inline std::vector<Update> updates;
    static inline int pumps = 0;
    static inline int refuse = 0; // answer this code (negative) to every enqueue
    static int Enqueue(const char* address, const char* value, int remoteSet) {
        if (refuse) return refuse;
        updates.push_back({address, value, remoteSet});
        return 0;
    }
    static int PumpUpdates() {
        pumps++;
        return 0;
    }
    static int Json(void*, ComMessage*, json_t*, json_t** reply, void*) {
        *reply = jansson_string("handled");
        return 0;
    }
    static void Install() {
        updates.clear();
        pumps = 0;
        refuse = 0;
        g_VirtualManager_CloudHooks = {Json, Enqueue, PumpUpdates};
    }
    static void Remove() { g_VirtualManager_CloudHooks = VirtualManager_CloudHooks_Default; }
    static int Count(const std::string& address) {
        int n = 0;
        for (const Update& u : updates)
            n += u.address == address;
        return n;
    }
};

// A model owner: its devices' points come from the data's "points" array of
// descriptions. It can be told to fail its create, counts its callbacks and
// keeps the pointers a real owner would keep, letting go of them on detach.
struct FakeOwner {
    std::string key = "FAKE";
    std::string type = "device";
    bool dataHeld = false;
    VirtualDeviceModel* model = nullptr;
    std::vector<VirtualDevice*> devices; // what it holds, as a real owner would
    std::vector<std::string> calls;      // "create <id> <data>", "destroy <id>", "detach", ...
    int failCreates = 0;                 // the next n creates answer -7
    bool failAllCreates = false;
    int destroyResult = 0;
    int resetResult = 0;
    int handles = 0; // per-device state blocks alive (freed by destroy or detach)

    ~FakeOwner() {
        while (!devices.empty()) Forget(devices.back());
        if (model && g_VirtualManager) VirtualManager_UnregisterModel(model);
    }
    VirtualDeviceModel* Register() {
        model = VirtualManager_RegisterModel(this, type.c_str(), key.c_str(), ("Fake " + key).c_str());
        if (!model) return nullptr;
        model->dataHeld = dataHeld ? 1 : 0;
        model->create = Create;
        model->destroy = Destroy;
        model->get = Get;
        model->reset = Reset;
        model->detach = Detach;
        return model;
    }
    // Rule 3: an owner without a model registers again once a manager exists.
    void Work() {
        if (!model && g_VirtualManager) Register();
    }
    static int Create(VirtualDeviceModel*, void* context, json_t* data, VirtualDevice* device) {
        FakeOwner* o = (FakeOwner*)context;
        o->calls.push_back(std::string("create ") + device->id.text + " " + C(data));
        if (o->failAllCreates) return -7;
        if (o->failCreates > 0) {
            o->failCreates--;
            return -7;
        }
        VirtualFake_CreatePoints(device, data);
        if (!device->handle) {
            device->handle = new int(1);
            o->handles++;
        }
        o->devices.push_back(device);
        return 0;
    }
    static int Destroy(void* context, const char* id) {
        FakeOwner* o = (FakeOwner*)context;
        o->calls.push_back(std::string("destroy ") + id);
        VirtualDevice* device = nullptr;
        if (VirtualManager_GetDeviceByID(id, &device) == 0) {
            while (VirtualPoint* p = (VirtualPoint*)LinkedList_GetFirst(&device->points))
                VirtualDevice_DestroyPoint(device, &p);
            o->Forget(device);
        }
        return o->destroyResult;
    }
    static json_t* Get(void*) { return J(R"({"version":6})"); }
    static int Reset(void* context, const char* id) {
        ((FakeOwner*)context)->calls.push_back(std::string("reset ") + id);
        return ((FakeOwner*)context)->resetResult;
    }
    // Rule 1: let go of everything before the manager frees it.
    static void Detach(VirtualDeviceModel* model, void* context) {
        FakeOwner* o = (FakeOwner*)context;
        EXPECT_EQ(model, o->model);
        EXPECT_NE(g_VirtualManager, nullptr); // still whole during the call
        o->calls.push_back("detach " + std::string(model->key));
        while (!o->devices.empty()) {
            EXPECT_EQ(o->devices.back()->model, model); // the records are still readable
            o->Forget(o->devices.back());
        }
        o->model = nullptr;
    }
    // The owner's own removal of one of its devices.
    int Drop(VirtualDevice* device, int deleteFile) {
        Forget(device);
        return VirtualManager_DestroyDevice(&device, deleteFile);
    }
    void Forget(VirtualDevice* device) {
        if (device->handle) {
            delete (int*)device->handle;
            device->handle = nullptr;
            handles--;
        }
        std::erase(devices, device);
    }
};

// {"id": id, "name": name, "data": {"points": [...]}} as a new record.
inline json_t* Record(const char* id, const char* name, const char* points = "[]") {
    std::string text = "{";
    if (id) text += std::string("\"id\":\"") + id + "\",";
    if (name) text += std::string("\"name\":\"") + name + "\",";
    text += std::string("\"data\":{\"points\":") + points + "}}";
    return J(text.c_str());
}

class VirtualTest : public FileTest_InScratchDir {
  protected:
    VirtualTest() : FileTest_InScratchDir("Virtual") {}
    void SetUp() override {
        FileTest_InScratchDir::SetUp();
        ASSERT_EQ(StateMachineWorker_Initialize(), 0);
        ASSERT_EQ(Scheduler_Initialize(), 0);
        if (recordCloud) CloudRecorder::Install();
        if (withCloud) {
            rig = new corerig::CoreRig();
            rig->now = clock.mono;
            network.device = rig->peer.device;
            g_CloudNetwork = &network;
        }
        if (autoStart) {
            ASSERT_EQ(VirtualManager_Initialize(), 0);
        }
    }
    void TearDown() override {
        VirtualManager_Dispose();
        g_CloudNetwork = nullptr;
        delete rig;
        CloudRecorder::Remove();
        Scheduler_Dispose();
        StateMachineWorker_Dispose();
        g_File_Platform = {};
        FileTest_InScratchDir::TearDown();
    }
    // Moves both clocks on and runs one pass of the timers and the manager.
    void Pass(uint64_t ms = 20) {
        clock.mono += ms;
        clock.wall += ms;
        if (g_Scheduler) Scheduler_Work(g_Scheduler->task, clock.mono);
        VirtualManager_Work(clock.mono);
    }
    // Passes until `ms` have gone by, in steps of `step`.
    void Run(uint64_t ms, uint64_t step = 20) {
        for (uint64_t t = 0; t < ms; t += step)
            Pass(step);
    }
    VirtualDevice* Create(const char* key, const char* id, const char* name, const char* points = "[]") {
        json_t* record = Record(id, name, points);
        VirtualDevice* device = nullptr;
        EXPECT_EQ(VirtualManager_CreateDevice(key, record, &device), 0) << (id ? id : "") << " " << points;
        jansson_decref(record);
        return device;
    }
    VirtualPoint* Point(VirtualDevice* device, const char* name) {
        VirtualPoint* point = nullptr;
        EXPECT_EQ(VirtualDevice_GetPoint(device, name, &point), 0) << name;
        return point;
    }
    std::string DeviceFile(const char* id, const char* key) {
        return FileTest_Read(std::string("virtual/") + id + "." + key);
    }
    static unsigned Mode(const std::string& path) {
        struct stat st{};
        return stat(path.c_str(), &st) == 0 ? (unsigned)(st.st_mode & 0777) : 0;
    }

    bool withCloud = false;  // set in a subclass's constructor
    bool recordCloud = true; // the recording stand-in in place of the real cloud interface
    bool autoStart = true;
    SchedTestClock clock{T0, WALL0};
    corerig::CoreRig* rig = nullptr;
    CloudClientNetwork network;
};

} // namespace vrig
