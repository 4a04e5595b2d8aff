// The virtual manager: models and the load of their stored devices 1000 ms
// after registration (never for data-held models), duplicates by id then by
// name, addresses and their bounds, the device-list and combined points
// hashes, scans, the heartbeat's expiry, start with and without the cloud
// sessions, disposal (nothing left pointing at freed records, every entry
// answering "not found" afterwards) and the rule for model owners that
// outlive the manager.
#include "VirtualTestRig.h"

#include "Libs/crc.h"
#include "wcom/wComDevice.h"
#include "wcom/wComSession.h"

#include <algorithm>
#include <cstring>
#include <map>

using namespace vrig;

namespace {

// Builds the text of a stored device file. Nothing is escaped: id and name go between quotes as
// they are, and points must already be a JSON array. extra lands after the data object, still
// inside the outer object, so it has to start with a comma. FileOf("x", "A") gives
// {"id":"x","name":"A","data":{"points":[]}}.
std::string FileOf(const char* id, const char* name, const char* points = "[]", const char* extra = "") {
    return std::string(R"J({"id":")J") + id + R"J(","name":")J" + name + R"J(","data":{"points":)J" + points + "}" +
           extra + "}";
}

class VirtualManagerTest : public VirtualTest {
  protected:
    // The manager goes before the base fixture takes down its own state. Some tests have disposed
    // it themselves, so Dispose also has to accept being called when there is no manager.
    void TearDown() override {
        VirtualManager_Dispose();
        VirtualTest::TearDown();
    }
    // Gives -1 when there is no manager, so that a missing manager cannot pass for an empty device
    // list.
    int Devices() { return g_VirtualManager ? g_VirtualManager->devices.count : -1; }
};

// The folder is filled before any test model is registered, with one good file, one renamed file
// and several that must not become devices. The clock then advances to just before and just after
// each load is due, so a load that comes early or late shows in the device count.
TEST_F(VirtualManagerTest, StoredDevicesOfAModelLoad1000MsAfterItsRegistrationNeverForDataHeldModels) {
    Folder_Create("virtual");
    FileTest_Write(std::string("virtual/") + DEV_A + ".FAKE", FileOf(DEV_A, "A", R"J([{"name":"p","type":1}])J"));
    // Text that breaks off inside the object. It must cost its own device and a log line, while
    // the good files beside it still load.
    FileTest_Write(std::string("virtual/") + DEV_B + ".FAKE", "{ damaged");
    // Parses as JSON and has an id, but no data object. This is a different failure from the
    // damaged file, with its own log line and its own result code, -5, further down.
    FileTest_Write(std::string("virtual/") + DEV_C + ".FAKE", std::string(R"J({"id":")J") + DEV_C + R"J("})J");
    FileTest_Write(std::string("virtual/") + DEV_C + ".IO", FileOf(DEV_C, "io"));
    // Shares the folder and the UUID with a device file, but its extension is no model's key, so
    // it must not be taken for a device.
    FileTest_Write(std::string("virtual/") + DEV_A + ".save", R"J({"points":[]})J");
    // A complete file whose model is not registered yet. It has to stay untouched through the
    // first load and is picked up once LATE comes.
    FileTest_Write(std::string("virtual/") + DEV_B + ".LATE", FileOf(DEV_B, "late"));
    // The same UUID as the first file, in upper case. It must not add a second device beside
    // DEV_A, which the count of 2 below checks.
    FileTest_Write("virtual/AAAAAAAA-1111-4222-8333-444444444444.FAKE", FileOf(DEV_A, "upper"));
    FileTest_Write("virtual/short.FAKE", "{}");
    // A file holding another id is kept under its own name's UUID.
    constexpr char DEV_D[] = "dddddddd-1111-4222-8333-444444444444";
    FileTest_Write(std::string("virtual/") + DEV_D + ".FAKE", FileOf(DEV_A, "moved"));

    FakeOwner owner, io, late;
    io.key = "IO";
    io.dataHeld = true;
    late.key = "LATE";
    ASSERT_NE(owner.Register(), nullptr);
    ASSERT_NE(io.Register(), nullptr);
    Test_LogCapture log;
    // 980 ms is just short of the 1000 ms delay. The next run goes to 1080 ms, which leaves room
    // for several timers that fall due together and are served in separate turns.
    Run(980);
    EXPECT_EQ(Devices(), 0);
    Run(100); // one timer per turn: "process", FAKE, IO
    // The two are DEV_A and DEV_D. The damaged file, the one without data, the upper-case copy and
    // the short name add nothing.
    EXPECT_EQ(Devices(), 2);
    VirtualDevice* a = nullptr;
    ASSERT_EQ(VirtualManager_GetDeviceByID(DEV_A, &a), 0);
    EXPECT_EQ(a->points.count, 1);
    // The file's content names DEV_A, yet the device answers to DEV_D, the UUID in the file name.
    // Had the content won, this would have been a duplicate of DEV_A.
    EXPECT_EQ(VirtualManager_GetDeviceByID(DEV_D, nullptr), 0);
    EXPECT_TRUE(log.contains("Data object missing in device file"));
    EXPECT_TRUE(log.contains("Failed to load virtual device data from file"));
    EXPECT_EQ(io.calls.size(), 0u);   // never loaded from the folder
    EXPECT_EQ(late.calls.size(), 0u);

    // However late a model comes, its own files load 1000 ms after it.
    Run(5000);
    // Registered at 6080 ms, so its load is due at 7080 ms. The checks at 7060 and 7100 ms show
    // that the delay counts from this registration and not from the manager's start.
    ASSERT_NE(late.Register(), nullptr);
    Run(980);
    EXPECT_EQ(VirtualManager_GetDeviceByID(DEV_B, nullptr), 1);
    Run(40);
    VirtualDevice* b = nullptr;
    ASSERT_EQ(VirtualManager_GetDeviceByID(DEV_B, &b), 0);
    EXPECT_EQ(b->model, late.model);
    // DEV_A, DEV_D and now DEV_B. The damaged DEV_B.FAKE did not occupy the id, so the LATE file
    // could still use it.
    EXPECT_EQ(Devices(), 3);

    // A model without create loads nothing.
    VirtualDeviceModel* bare = VirtualManager_RegisterModel(nullptr, "device", "BARE", "Bare");
    ASSERT_NE(bare, nullptr);
    FileTest_Write(std::string("virtual/") + DEV_C + ".BARE", FileOf(DEV_C, "bare"));
    // The file is complete, so -4 comes from the model's lack of a create callback. The next two
    // calls tell a file without data (-5) from one that cannot be parsed (-1).
    EXPECT_EQ(VirtualManager_LoadDevice(bare, DEV_C), -4);
    EXPECT_EQ(VirtualManager_LoadDevice(owner.model, DEV_C), -5);
    EXPECT_EQ(VirtualManager_LoadDevice(owner.model, DEV_B), -1);
    // Listed already (its owner made it from the same file): nothing to do, no ERR.
    log.clear();
    EXPECT_EQ(VirtualManager_LoadDevice(owner.model, DEV_A), 1);
    EXPECT_FALSE(log.contains("failed with error code")) << log.text;
}

TEST_F(VirtualManagerTest, ModelsAreKeptInRegistrationOrderAndUnregisteringDropsTheirDevices) {
    FakeOwner first, second;
    // Two owners share one key on purpose. Both registrations succeed, and lookups by key give the
    // earlier one for as long as it stays registered.
    second.key = first.key;
    ASSERT_NE(first.Register(), nullptr);
    ASSERT_NE(second.Register(), nullptr);
    EXPECT_NE(first.model, second.model);
    EXPECT_EQ(VirtualManager_GetModel("FAKE"), first.model);
    EXPECT_STREQ(VirtualManager_GetModel("process")->name, "Process controller");
    EXPECT_STREQ(VirtualManager_GetModel("process")->type, "process");
    EXPECT_EQ(VirtualManager_GetModel("nope"), nullptr);

    // The key becomes the extension in "virtual/<id>.<key>". A slash or dot would change the path
    // or blur where the extension starts, and "save" is already the extension of another file kept
    // beside the devices.
    for (const char* key : {"", "a/b", "..", "a.b", "save"})
        EXPECT_EQ(VirtualManager_RegisterModel(nullptr, "device", key, "x"), nullptr) << key;
    EXPECT_EQ(VirtualManager_RegisterModel(nullptr, "device", nullptr, "x"), nullptr);

    VirtualDevice* device = Create("FAKE", DEV_A, "A", R"J([{"name":"p","type":1}])J");
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->model, first.model);
    // Taken while the device is listed, so that the comparison after unregistering proves the hash
    // was computed anew without it.
    uint32_t before = VirtualManager_GetHash();
    while (!first.devices.empty()) first.Forget(first.devices.back()); // the owner lets go first
    // Takes the model's devices off the list but leaves their files on disk, as the check on the
    // file shows. That is what lets the second model with the same key load the device later.
    VirtualManager_UnregisterModel(first.model);
    first.model = nullptr;
    EXPECT_EQ(VirtualManager_GetDeviceByID(DEV_A, nullptr), 1);
    EXPECT_NE(VirtualManager_GetHash(), before);
    EXPECT_TRUE(FileTest_Exists(std::string("virtual/") + DEV_A + ".FAKE"));
    EXPECT_EQ(VirtualManager_GetModel("FAKE"), second.model);
    // Its pending load went with it: the second model's load finds the file once.
    Run(1100);
    EXPECT_EQ(VirtualManager_GetDeviceByID(DEV_A, &device), 0);
    // The file is tied to a key, not to a particular registration, so the device comes back under
    // the remaining FAKE model.
    EXPECT_EQ(device->model, second.model);
}

// A valid id decides alone: a known one is a duplicate whatever the name, and a fresh one makes a
// new device even under a name already in use. The name counts when the id is missing or
// malformed, and a record with neither is refused with -2.
TEST_F(VirtualManagerTest, DuplicatesAreFoundByIdThenByName) {
    FakeOwner owner;
    owner.Register();
    VirtualDevice* a = Create("FAKE", DEV_A, "same");
    ASSERT_NE(a, nullptr);
    struct Case {
        const char* name;
        const char* record;
        // 0 for a device created, 1 for one that exists already and is handed out, -2 for a record
        // that gives nothing to identify a device by.
        int result;
        bool isA; // the device handed out is the first one
    } cases[] = {
        {"same id, other name", R"J({"id":"aaaaaaaa-1111-4222-8333-444444444444","name":"other","data":{}})J", 1, true},
        {"same id in upper case", R"J({"id":"AAAAAAAA-1111-4222-8333-444444444444","data":{}})J", 1, true},
        {"no id, same name", R"J({"name":"same","data":{}})J", 1, true},
        {"bad id, same name", R"J({"id":"x","name":"same","data":{}})J", 1, true},
        {"no id, no name", R"J({"data":{}})J", -2, false},
        {"no id, empty name", R"J({"name":"","data":{}})J", -2, false},
        {"fresh id, same name", R"J({"id":"bbbbbbbb-1111-4222-8333-444444444444","name":"same","data":{}})J", 0,
         false},
        {"not an object", R"J([1])J", -2, false},
    };
    // The cases share one device list, so their order matters. The single case that adds a device
    // stands after those that look up "same", which therefore can find nothing but the first
    // device.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json_t* record = J(c.record);
        VirtualDevice* out = nullptr;
        EXPECT_EQ(VirtualManager_CreateDevice("FAKE", record, &out), c.result);
        // Checks both ways: a duplicate must hand out the existing device, while a refusal leaves
        // the pointer null and a creation gives a different one.
        EXPECT_EQ(out == a, c.isA);
        if (c.result == 0) {
            // The record was passed without a type, so this one was filled in during creation.
            EXPECT_STREQ(js_getString(out->record, "type"), "device");
            EXPECT_EQ(record->refcount, 2u); // the caller's and the device's
        }
        // Needed whatever the result was, because the caller keeps its own reference. A created
        // device holds a second one and is not affected.
        jansson_decref(record);
    }
    json_t* record = Record(DEV_C, "c");
    EXPECT_EQ(VirtualManager_CreateDevice("NOPE", record, nullptr), -1);
    jansson_decref(record);
    EXPECT_EQ(Devices(), 2);
    VirtualDevice* found = nullptr;
    EXPECT_EQ(VirtualManager_GetDeviceByName("same", &found), 0);
    // Two devices are called "same" by now, and the lookup gives the one created first.
    EXPECT_EQ(found, a);
    // Creating a device matches ids regardless of case, as the upper-case row showed, but this
    // lookup does not. Callers have to pass the id in lower case, as it is stored.
    EXPECT_EQ(VirtualManager_GetDeviceByID("AAAAAAAA-1111-4222-8333-444444444444", nullptr), 1); // exact text
}

TEST_F(VirtualManagerTest, AddressesParseResolveAndRefuseWhatDoesNotFit) {
    FakeOwner owner;
    owner.Register();
    VirtualDevice* a = Create("FAKE", DEV_A, "A",
                              R"J([{"name":"t","direction":1,"type":7,"value":"I32(3)"},
                                  {"name":"a.b/c","direction":1,"type":1}])J");
    ASSERT_NE(a, nullptr);
    // A UUID takes 36 characters and the dot one more, so 37 plus the n's comes to exactly
    // VIRTUAL_ADDRESS_MAX. That length is still accepted, and one character more gives -6.
    std::string longest = std::string(DEV_A) + "." + std::string(VIRTUAL_ADDRESS_MAX - 37, 'n');
    std::string tooLong = longest + "n";
    struct Case {
        const char* name;
        std::string address;
        int parse;
        // The id as parsed, which is lower case even for an upper-case address. Null in the rows
        // where parsing fails, as is the point name.
        const char* id;
        const char* point;
        // Parse failures -4, -5 and -6 all become -1 here and -2 in ReceivePoint. A missing point
        // is -2 in both. A device that is not local is -3 here but 1 in ReceivePoint, which is not
        // an error code there.
        int get; // VirtualManager_GetPoint
        int receive;
    } cases[] = {
        {"plain", Addr(DEV_A, "t"), 0, DEV_A, "t", 0, 0},
        {"dots and slashes in the name", Addr(DEV_A, "a.b/c"), 0, DEV_A, "a.b/c", 0, 0},
        {"upper-case device", "AAAAAAAA-1111-4222-8333-444444444444.t", 0, DEV_A, "t", 0, 0},
        {"no such point", Addr(DEV_A, "x"), 0, DEV_A, "x", -2, -2},
        {"empty name", Addr(DEV_A, ""), 0, DEV_A, "", -2, -2},
        {"not local", Addr(DEV_B, "t"), 0, DEV_B, "t", -3, 1},
        {"no dot", DEV_A, -4, nullptr, nullptr, -1, -2},
        {"no UUID", "boiler.t", -5, nullptr, nullptr, -1, -2},
        {"short UUID", "aaaaaaaa-1111-4222-8333-44444444444.t", -5, nullptr, nullptr, -1, -2},
        {"at the bound", longest, 0, DEV_A, longest.c_str() + 37, -2, -2},
        {"over the bound", tooLong, -6, nullptr, nullptr, -1, -2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::uuid id;
        const char* name = nullptr;
        EXPECT_EQ(VirtualManager_ParseDestination("test", c.address.c_str(), &id, &name), c.parse);
        // The outputs are compared after a successful parse alone, since the failing rows have
        // null expectations that must not reach a string comparison.
        if (c.parse == 0) {
            EXPECT_STREQ(id.text, c.id);
            EXPECT_STREQ(name, c.point);
        }
        VirtualPoint* point = nullptr;
        EXPECT_EQ(VirtualManager_GetPoint(c.address.c_str(), &point), c.get);
        EXPECT_EQ(point != nullptr, c.get == 0);
        ComValue value;
        EXPECT_EQ(VirtualManager_ReceivePoint(c.address.c_str(), &value), c.receive);
    }
    ::uuid id;
    const char* name = nullptr;
    // "x.y" is itself no valid address and would give -5. Getting -2 and -3 for the null outputs
    // shows that the arguments are checked before the text.
    EXPECT_EQ(VirtualManager_ParseDestination("test", nullptr, &id, &name), -1);
    EXPECT_EQ(VirtualManager_ParseDestination("test", "x.y", nullptr, &name), -2);
    EXPECT_EQ(VirtualManager_ParseDestination("test", "x.y", &id, nullptr), -3);
    EXPECT_EQ(VirtualManager_ReceivePoint(Addr(DEV_A, "t").c_str(), nullptr), -1);
    ComValue value;
    ASSERT_EQ(VirtualManager_ReceivePoint(Addr(DEV_A, "t").c_str(), &value), 0);
    EXPECT_EQ(S(value), "I32(3)");

    // Pushes: a destination that does not parse, is missing or refuses.
    VirtualPoint* t = Point(a, "t");
    // A string for a numeric point, used below to make an existing local destination refuse the
    // value.
    ComValue text = V("STRING(x)");
    // No destination means nothing to push, which counts as success. The following codes tell
    // apart an address that does not parse (-2), a missing point (-4) and a point that refuses the
    // value (-3).
    EXPECT_EQ(VirtualManager_TransmitPoint(t, nullptr, &value), 0);
    EXPECT_EQ(VirtualManager_TransmitPoint(t, "nope", &value), -2);
    EXPECT_EQ(VirtualManager_TransmitPoint(t, Addr(DEV_A, "x").c_str(), &value), -4);
    EXPECT_EQ(VirtualManager_TransmitPoint(t, Addr(DEV_A, "a.b/c").c_str(), &text), -3);
    EXPECT_EQ(VirtualManager_TransmitPoint(t, Addr(DEV_A, "t").c_str(), &value), 0);
    // DEV_B is not local, so the push goes out through the cloud side. The recorder now refuses
    // it, which TransmitPoint reports as -5.
    CloudRecorder::refuse = -2;
    EXPECT_EQ(VirtualManager_TransmitPoint(t, Addr(DEV_B, "t").c_str(), &value), -5);
    EXPECT_EQ(VirtualManager_PointUpdate(t, 0, &value), -2);
}

TEST_F(VirtualManagerTest, ManyDevicesAreFoundByAddressAsTheyComeAndGo) {
    FakeOwner owner;
    owner.Register();
    constexpr int N = 200;
    // The unsigned product wraps at 32 bits and scatters the leading digits, while the last group
    // carries i and keeps the ids distinct. id(1) is "9e3779b1-0000-4000-8000-000000000001". The
    // text is lower case, so it equals the stored form, and its 36 characters plus the terminator
    // fit in 40.
    auto id = [](int i) {
        char text[40];
        snprintf(text, sizeof text, "%08x-0000-4000-8000-%012x", (unsigned)(i * 2654435761u), (unsigned)i);
        return std::string(text);
    };
    std::vector<VirtualDevice*> made;
    for (int i = 0; i < N; i++) {
        made.push_back(Create("FAKE", id(i).c_str(), ("d" + std::to_string(i)).c_str(), R"J([{"name":"p","type":1}])J"));
        ASSERT_NE(made.back(), nullptr);
    }
    // Removes 0, 3, 6 up to 198, which is 67 devices, leaving 133. The pointers to them stay in
    // made and must not be used again; the rounds below look devices up by id.
    for (int i = 0; i < N; i += 3) ASSERT_EQ(owner.Drop(made[i], 1), 0);
    // Round 0 looks with the gaps in place: the 133 that remain must still be found and the 67
    // must give -3. Then the gaps are filled again, and round 1 expects all 200.
    for (int round = 0; round < 2; round++) {
        for (int i = 0; i < N; i++) {
            SCOPED_TRACE(i);
            bool listed = round == 1 || i % 3 != 0;
            VirtualPoint* point = nullptr;
            EXPECT_EQ(VirtualManager_GetPoint((id(i) + ".p").c_str(), &point), listed ? 0 : -3);
            if (listed) {
                ASSERT_NE(point, nullptr);
                // Finding some point p is not enough, since every device here has one by that
                // name. The owner's id proves that the index led to the right device.
                EXPECT_STREQ(point->device->id.text, id(i).c_str());
            }
        }
        if (round == 0)
            for (int i = 0; i < N; i += 3) Create("FAKE", id(i).c_str(), "again", R"J([{"name":"p","type":1}])J");
    }
    // An entry left behind by a removed device, or one added twice on re-creation, would make the
    // index larger than the list.
    EXPECT_EQ(g_VirtualManager->indexCount, (uint32_t)Devices());
}

// The walk over every point, step by step with steps 2000 ms apart: each
// visit of a point without pulse stamps its last push with that step's time.
class VirtualManagerWalkTest : public VirtualManagerTest {
  protected:
    static constexpr int PER_DEVICE = 300;
    void SetUp() override {
        VirtualManagerTest::SetUp();
        owner.Register();
        std::string points = "[";
        for (int i = 0; i < PER_DEVICE; i++)
            points += (i ? "," : "") + std::string(R"({"name":"p)") + std::to_string(i) + R"(","type":1})";
        points += "]";
        // Three devices of 300 points give 900 in all. The id serves as the name too, which keeps
        // the names distinct.
        for (const char* id : {DEV_A, DEV_B, DEV_C}) ASSERT_NE(Create("FAKE", id, id, points.c_str()), nullptr);
    }
    // Lists the points device by device in list order, the same order in which CheckWalk expects
    // the stamps to rise.
    std::vector<VirtualPoint*> All() {
        std::vector<VirtualPoint*> all;
        for (LinkedList_Node* d = g_VirtualManager->devices.head; d; d = d->next)
            for (LinkedList_Node* p = ((VirtualDevice*)d->item)->points.head; p; p = p->next)
                all.push_back((VirtualPoint*)p->item);
        return all;
    }
    // Makes one step at a time not used before and records it, so that a point's lastPush tells
    // which step visited it. Returns true when that step finished the walk.
    bool Step() {
        now += 2000;
        times.push_back(now);
        return VirtualManager_WorkStep(now);
    }
    // Every listed point stamped by exactly one step of this walk, in list
    // order, no step over the bound; the number of points each step visited.
    std::map<uint64_t, int> CheckWalk(int bound = (int)VIRTUALMANAGER_POINTS_PER_STEP) {
        std::map<uint64_t, int> perStep;
        uint64_t last = 0;
        for (VirtualPoint* p : All()) {
            // A point the walk missed still has 0 or a time from before, and neither is among the
            // recorded times.
            EXPECT_NE(std::find(times.begin(), times.end(), p->lastPush), times.end()) << p->name;
            EXPECT_GE(p->lastPush, last) << p->name; // a second visit would stamp it later than what follows
            last = p->lastPush;
            perStep[p->lastPush]++;
        }
        for (auto [at, count] : perStep) EXPECT_LE(count, bound) << at;
        return perStep;
    }
    FakeOwner owner;
    uint64_t now = T0;
    std::vector<uint64_t> times;
};

TEST_F(VirtualManagerWalkTest, AWalkOverManyPointsIsSpreadOverStepsAndVisitsEachPointOnceInOrder) {
    int steps = 0;
    while (!Step()) ASSERT_LT(++steps, 100);
    // The loop counted the steps that returned false. This adds the last one, which returned true.
    steps++;
    std::map<uint64_t, int> perStep = CheckWalk();
    EXPECT_EQ(steps, (int)perStep.size()); // every step did part of the walk
    // Rounds the division up. If the bound were 400, for example, 900 points would need (900 +
    // 399) / 400 = 3 steps. A walk may take more steps than this but not fewer.
    EXPECT_GE(steps, (3 * PER_DEVICE + (int)VIRTUALMANAGER_POINTS_PER_STEP - 1) / (int)VIRTUALMANAGER_POINTS_PER_STEP);
    // Guards the test itself: if the bound grew until 900 points fitted into two steps, the
    // spreading would hardly be exercised.
    EXPECT_GT(steps, 2);
    int total = 0;
    for (auto [at, count] : perStep) total += count;
    EXPECT_EQ(total, 3 * PER_DEVICE);
    // The next walk begins again at the first point.
    EXPECT_FALSE(Step());
    EXPECT_EQ(All().front()->lastPush, now);
    // The last point still has its stamp from the walk before, so this step covered just the
    // beginning of the list.
    EXPECT_LT(All().back()->lastPush, now);
    // A whole walk in one call, as callers outside the scheduler make it
    // (the first call finishes the walk under way).
    VirtualManager_Work(now);
    VirtualManager_Work(now += 2000);
    // Forgets the earlier steps, so CheckWalk accepts this one time alone. The bound is raised to
    // all 900 points because a whole walk in one call is not limited per step.
    times = {now};
    EXPECT_EQ(CheckWalk(3 * PER_DEVICE).size(), 1u);
}

TEST_F(VirtualManagerWalkTest, PointsAndDevicesLeavingDuringAWalkAreSteppedOverAndTheRestVisitedOnce) {
    // Relies on fresh points having a lastPush of 0 and on the walk following list order. The cast
    // gives both returns the same type, which the lambda's deduced return type requires.
    auto next = [&] { // the first point the walk has not reached yet
        for (VirtualPoint* p : All())
            if (p->lastPush == 0) return p;
        return (VirtualPoint*)nullptr;
    };
    ASSERT_FALSE(Step());
    VirtualPoint* gone = next();
    ASSERT_NE(gone, nullptr);
    // Read before the point is destroyed, since gone can't be followed afterwards.
    VirtualDevice* partly = gone->device;
    ASSERT_EQ(VirtualDevice_DestroyPoint(partly, &gone), 0); // the point the walk stands on
    int steps = 0;
    // Goes on until the first unvisited point belongs to another device, so the device that lost a
    // point is walked to its end before a whole device is removed.
    while (next()->device == partly) {
        ASSERT_FALSE(Step());
        ASSERT_LT(++steps, 100);
    }
    VirtualDevice* walked = next()->device; // now under way unless the step ended exactly at its start
    ASSERT_EQ(owner.Drop(walked, 0), 0);
    while (!Step()) ASSERT_LT(++steps, 100);
    std::map<uint64_t, int> perStep = CheckWalk();
    int total = 0;
    for (auto [at, count] : perStep) total += count;
    // One device of 300 and one single point have left: 900 - 300 - 1 = 599.
    EXPECT_EQ(total, 2 * PER_DEVICE - 1);
    EXPECT_EQ(g_VirtualManager->devices.count, 2);
}

TEST_F(VirtualManagerTest, TheDeviceListHashAndTheCombinedPointsHash) {
    const char empty[] = "[]";
    // The length 2 leaves out the terminator. An empty list therefore has a hash other than 0,
    // which is what GetHash answers when there is no manager.
    EXPECT_EQ(VirtualManager_GetHash(), crc32(0, empty, 2));
    EXPECT_EQ(VirtualManager_GetCombinedPointsHash(), 0u);
    FakeOwner owner;
    owner.Register();
    VirtualDevice* a = Create("FAKE", DEV_A, "A", R"J([{"name":"p","type":1}])J");
    // Has no name and no type. The list text below shows the name as an empty string and the type
    // as that of the process model.
    json_t* record = J(R"J({"id":"bbbbbbbb-1111-4222-8333-444444444444","data":{}})J");
    VirtualDevice* b = nullptr;
    ASSERT_EQ(VirtualManager_CreateDevice("process", record, &b), 0);
    jansson_decref(record);
    ASSERT_NE(a, nullptr);
    // The exact text that is hashed: no spaces, the keys in alphabetical order, the devices in
    // list order. A change to any of these changes the hash for the same devices.
    std::string text = std::string(R"J([{"id":")J") + DEV_A + R"J(","model":"FAKE","name":"A","type":"device"},)J" +
                       R"J({"id":")J" + DEV_B + R"J(","model":"process","name":"","type":"process"}])J";
    EXPECT_EQ(VirtualManager_GetHash(), crc32(0, text.data(), (uint32_t)text.size()));
    char hex[16];
    // Each device's hash enters as lower-case hex without padding, and the CRC so far seeds the
    // next one. Padding to eight digits would change the result for b, whose hash has seven.
    int n = snprintf(hex, sizeof hex, "%x", VirtualDevice_GetHash(a));
    uint32_t combined = crc32(0, hex, (uint32_t)n);
    n = snprintf(hex, sizeof hex, "%x", VirtualDevice_GetHash(b));
    combined = crc32(combined, hex, (uint32_t)n);
    EXPECT_EQ(VirtualManager_GetCombinedPointsHash(), combined);
    EXPECT_STREQ(hex, "d4cbb29"); // CRC-32 of "[]" is 0x0d4cbb29: no leading zero

    // Created and destroyed devices make it stale; a commit asks for it.
    owner.Forget(a);
    // The owner has let go of the device just before, so it keeps no pointer to the freed record.
    // Destroying marks the list hash as stale, and the next GetHash builds it from what is left.
    ASSERT_EQ(VirtualManager_DestroyDevice(&a, 1), 0);
    EXPECT_EQ(g_VirtualManager->hashStale, 1);
    std::string one = std::string(R"J([{"id":")J") + DEV_B + R"J(","model":"process","name":"","type":"process"}])J";
    EXPECT_EQ(VirtualManager_GetHash(), crc32(0, one.data(), (uint32_t)one.size()));
    VirtualManager_InvalidateHash();
    EXPECT_EQ(g_VirtualManager->hashStale, 1);
}

uint8_t g_stillSearching = 0;
// A model leaves done alone when it has finished and clears it while it is still searching. One
// searching model is thus enough to hold back the whole scan, and none can mark it done for the
// others.
int ScanStep(void* context, json_t* params, json_t* devices, uint8_t* done) {
    // The O format takes a reference of its own to params, so the caller's stays valid. The append
    // takes over the packed object, so nothing needs releasing here.
    jansson_array_append_new(devices, jansson_pack("{s:s, s:O}", "from", (const char*)context, "params", params));
    if (g_stillSearching) *done = 0;
    return 0;
}

TEST_F(VirtualManagerTest, AScanAsksEveryModelWithAScanAndIsDoneWhenAllAre) {
    // The registration context is handed back to ScanStep, which writes it into its entry. That is
    // how the result shows which model answered.
    VirtualDeviceModel* one = VirtualManager_RegisterModel((void*)"one", "device", "ONE", "One");
    VirtualManager_RegisterModel(nullptr, "device", "NONE", "None");
    VirtualDeviceModel* two = VirtualManager_RegisterModel((void*)"two", "device", "TWO", "Two");
    one->scan = ScanStep;
    two->scan = ScanStep;
    json_t* params = J(R"J({"q":1})J");
    g_stillSearching = 1;
    json_t* result = VirtualManager_Scan(params);
    // The answers stand in registration order. NONE has no scan callback and is passed over
    // without an entry.
    EXPECT_EQ(C(result), R"J({"devices":[{"from":"one","params":{"q":1}},{"from":"two","params":{"q":1}}],"done":false})J");
    jansson_decref(result);
    g_stillSearching = 0;
    result = VirtualManager_Scan(params);
    EXPECT_EQ(C(jansson_object_get(result, "done")), "true");
    jansson_decref(result);
    jansson_decref(params);
}

TEST_F(VirtualManagerTest, AViewerHeartbeatExpires30000MsAfterItsLastCall) {
    g_VirtualManager->heartbeat = clock.mono;
    uint64_t beat = clock.mono;
    // At an age of exactly 30000 ms the heartbeat still stands. One millisecond more resets it to
    // 0, so the limit is exceeded, not reached.
    Pass(30000);
    EXPECT_EQ(g_VirtualManager->heartbeat, beat);
    Test_LogCapture log;
    Pass(1);
    EXPECT_EQ(g_VirtualManager->heartbeat, 0u);
    EXPECT_TRUE(log.contains("VirtualManager_Work: Heartbeat timeout"));
    EXPECT_GT(CloudRecorder::pumps, 0);
}

TEST_F(VirtualManagerTest, ItStartsOnceAndWithoutTheCloudSessionsWhenThereIsNoCloud) {
    // The fixture has already started the manager. A second start answers 1 and leaves the running
    // one in place.
    EXPECT_EQ(VirtualManager_Initialize(), 1);
    EXPECT_EQ(g_VirtualManager->session, nullptr);
    EXPECT_EQ(g_VirtualManager->deviceSession, nullptr);
    EXPECT_STREQ(g_VirtualManager->folder, "virtual");
    EXPECT_TRUE(Folder_Exists("virtual"));
    ASSERT_NE(g_VirtualManager->task, nullptr);
    EXPECT_STREQ(g_VirtualManager->task->name.buffer, "VirtualManager");
    // The built-in "process" model, which the manager registers for itself.
    EXPECT_EQ(g_VirtualManager->models.count, 1);

    // A file in the folder's place stops the start.
    VirtualManager_Dispose();
    Test_RemoveTree("virtual");
    FileTest_Write("virtual", "x");
    // Works because the manager was disposed first, otherwise the answer would be 1. The failed
    // start must also leave the global pointer null, so that no half-built manager can be used.
    EXPECT_EQ(VirtualManager_Initialize(), -4);
    EXPECT_EQ(g_VirtualManager, nullptr);
}

class VirtualManagerCloudTest : public VirtualManagerTest {
  protected:
    // Set in the constructor because GoogleTest runs it before SetUp, so the choice is in place
    // when the fixture is set up.
    VirtualManagerCloudTest() { withCloud = true; }
};

TEST_F(VirtualManagerCloudTest, DisposalTakesTheCloudSessionsAndMessagesInFlightBeforeFreeing) {
    // Kept so that the checks after disposal can look for the old address. From then on it is
    // compared and not followed.
    VirtualManager* m = g_VirtualManager;
    ASSERT_NE(m->session, nullptr);
    ASSERT_NE(m->deviceSession, nullptr);
    EXPECT_EQ(rig->Sub("STRING(VirtualDevice)"), m->session);
    EXPECT_STREQ(m->session->sessionId.text, "7374f867-4d7e-4414-8ac9-11c5ff4b213c");
    EXPECT_STREQ(m->deviceSession->sessionId.text, VIRTUALMANAGER_DEVICE_SESSION_UUID);
    EXPECT_EQ(S(m->deviceSession->function), "STRING(VirtualDevice)");
    EXPECT_EQ(S(m->deviceSession->channel), "UI8(0)");
    // The session's upper layer points straight at the manager. A call arriving after the manager
    // was freed would use that pointer, so the session has to go first.
    EXPECT_EQ(m->session->upper.context, m);
    EXPECT_EQ(m->session->upper.json, CloudRecorder::Json);
    corerig::Answer answer = rig->Call("STRING(VirtualDevice)", "list", nullptr, corerig::Trust::Authenticated);
    EXPECT_TRUE(answer.sent);
    EXPECT_EQ(answer.data, "\"handled\"");

    // An update in flight, as the cloud queue sends them.
    json_t* params = J(R"J({"src":"x","value":"UI8(1)"})J");
    ComMessage* message = nullptr;
    ASSERT_EQ(wComSession_CreateJSONMessage(m->session, nullptr, ComMessage_Type_UnAck, "value", params, &message), 0);
    jansson_decref(params);
    auto callback = [](void*, uint32_t, ComMessage*, void*, void*) -> int { return 0; };
    // Passing m as the callback's context leaves a second kind of pointer to the manager, this one
    // in the queued message.
    ASSERT_EQ(wComSession_SendMessage(m->session, message, 0, 0, callback, m), 0);
    // Counts the event slots of queued messages that have a callback and this context. A slot
    // without a callback is not counted, as nothing would be called through it.
    auto heldBy = [&](void* context) {
        int n = 0;
        for (LinkedList_Node* node = rig->peer.transport.queue.head; node; node = node->next)
            for (const ComMessage_EventSlot& slot : ((ComMessage*)node->item)->events)
                n += slot.callback && slot.context == context;
        return n;
    };
    ASSERT_EQ(heldBy(m), 1);
    int sessions = rig->peer.device->sessions.count;

    VirtualManager_Dispose();
    EXPECT_EQ(g_VirtualManager, nullptr);
    // The message may stay in the queue, but no active slot may still lead to the freed manager.
    EXPECT_EQ(heldBy(m), 0);
    EXPECT_EQ(rig->Sub("STRING(VirtualDevice)"), nullptr);
    // Both of the manager's sessions are gone from the device, and the others are left as they
    // were.
    EXPECT_EQ(rig->peer.device->sessions.count, sessions - 2);
    answer = rig->Call("STRING(VirtualDevice)", "list", nullptr, corerig::Trust::Authenticated);
    EXPECT_FALSE(answer.sent);
}

// The device and point pointers are obtained while the manager lives and go stale with Dispose.
// Each entry must then notice that there is no manager before it touches them. The codes differ
// from one function to another, so callers cannot test for a single value.
TEST_F(VirtualManagerTest, WithoutAManagerEveryEntryAnswersNotFound) {
    FakeOwner owner;
    owner.Register();
    VirtualDevice* device = Create("FAKE", DEV_A, "A", R"J([{"name":"p","direction":1,"type":1}])J");
    ASSERT_NE(device, nullptr);
    VirtualPoint* point = Point(device, "p");
    VirtualManager_Dispose();
    ASSERT_EQ(g_VirtualManager, nullptr);
    EXPECT_EQ(owner.model, nullptr); // told by detach
    EXPECT_EQ(owner.handles, 0);
    // The stale pointers are only compared, never followed, by these entries.
    ComValue value = V("UI8(1)");
    json_t* record = Record(DEV_B, "B");
    json_t* object = J("{}");
    ::uuid id;
    const char* name = nullptr;
    EXPECT_EQ(VirtualManager_CreateDevice("FAKE", record, nullptr), -1);
    EXPECT_EQ(VirtualManager_GetDeviceByID(DEV_A, nullptr), 1);
    EXPECT_EQ(VirtualManager_GetDeviceByName("A", nullptr), 1);
    EXPECT_EQ(VirtualManager_DestroyDevice(&device, 1), -1);
    EXPECT_EQ(VirtualManager_GetPoint(Addr(DEV_A, "p").c_str(), nullptr), -3);
    // The same answer as for a device that is not local, whereas GetPoint above gives its error
    // -3.
    EXPECT_EQ(VirtualManager_ReceivePoint(Addr(DEV_A, "p").c_str(), &value), 1);
    EXPECT_EQ(VirtualManager_TransmitPoint(point, Addr(DEV_A, "p").c_str(), &value), -4);
    EXPECT_EQ(VirtualManager_PointUpdate(point, 0, &value), -1);
    EXPECT_EQ(VirtualManager_ParseDestination("t", Addr(DEV_A, "p").c_str(), &id, &name), 0); // needs no manager
    EXPECT_EQ(VirtualManager_RegisterModel(nullptr, "device", "X", "x"), nullptr);
    EXPECT_EQ(VirtualManager_GetModel("process"), nullptr);
    VirtualManager_UnregisterModel(nullptr);
    VirtualManager_Work(clock.mono);
    VirtualManager_InvalidateHash();
    // Differs from the hash of an empty list, the CRC of "[]", so the two states can be told
    // apart.
    EXPECT_EQ(VirtualManager_GetHash(), 0u);
    EXPECT_EQ(VirtualManager_GetCombinedPointsHash(), 0u);
    EXPECT_EQ(VirtualManager_Scan(object), nullptr);
    EXPECT_EQ(VirtualDevice_CreatePoint(device, J(R"J({"name":"q"})J"), nullptr), -1);
    EXPECT_EQ(VirtualDevice_GetPoint(device, "p", nullptr), 1);
    EXPECT_EQ(VirtualDevice_DestroyPoint(device, &point), -1);
    EXPECT_EQ(VirtualDevice_ConnectPoint(device, "p", "x.y"), -1);
    EXPECT_EQ(VirtualDevice_SaveFile(device, 5), -2);
    EXPECT_EQ(VirtualDevice_LoadFile(device), 1);
    EXPECT_EQ(VirtualDevice_Delete(device), -1);
    EXPECT_EQ(VirtualDevice_GetData(device), nullptr);
    EXPECT_EQ(VirtualDevice_SetData(device, object), -1);
    EXPECT_EQ(VirtualDevice_CommitData(device), -1);
    EXPECT_EQ(VirtualDevice_SetBindings(device, object), -2);
    EXPECT_EQ(VirtualDevice_GetBindings(device), nullptr);
    EXPECT_EQ(VirtualDevice_GetHash(device), 0u);
    EXPECT_EQ(VirtualPoint_SetValue(point, &value), -1);
    EXPECT_EQ(VirtualPoint_ReceivedValue(point, &value), -1);
    EXPECT_EQ(VirtualPoint_GetValue(point, &value), 1);
    EXPECT_EQ(VirtualPoint_Connect(point, "x.y"), -1);
    EXPECT_EQ(VirtualPoint_GetData(point), nullptr);
    jansson_decref(record);
    jansson_decref(object);
}

TEST_F(VirtualManagerTest, OwnersThatOutliveTheManagerLetGoOnDetachAndComeBackWithANewOne) {
    FakeOwner hardware; // stays up after the controller's Stop, as the hardware service does
    hardware.key = "IO";
    hardware.dataHeld = true;
    FakeOwner modbus;
    modbus.key = "MBS";
    ASSERT_NE(hardware.Register(), nullptr);
    ASSERT_NE(modbus.Register(), nullptr);
    // Creates a device through the manager as an owner would, with the key as its name. The point
    // has no value in this record, which matters when the same call is repeated after the restart.
    auto createOwn = [&](FakeOwner& owner, const char* id) {
        json_t* record = Record(id, owner.key.c_str(), R"J([{"name":"p","direction":1,"type":7}])J");
        EXPECT_EQ(VirtualManager_CreateDevice(owner.key.c_str(), record, nullptr), 0);
        jansson_decref(record);
    };
    createOwn(hardware, DEV_A);
    createOwn(modbus, DEV_B);
    ComValue v = V("I32(42)");
    ASSERT_EQ(VirtualPoint_SetValue((VirtualPoint*)LinkedList_GetFirst(&hardware.devices[0]->points), &v), 0);
    // Long enough for the point's value to reach its file. Without this wait the 42 would be lost
    // when the manager goes.
    Pass(600020); // saved
    ASSERT_EQ(hardware.handles, 1);

    VirtualManager_Dispose();
    // Both owners must have dropped the model, the device pointers and the handles during detach,
    // since all of them refer to records that are freed.
    for (FakeOwner* owner : {&hardware, &modbus}) {
        EXPECT_EQ(owner->model, nullptr);
        EXPECT_TRUE(owner->devices.empty());
        EXPECT_EQ(owner->handles, 0);
        EXPECT_EQ(owner->calls.back(), "detach " + owner->key);
    }
    EXPECT_EQ(hardware.calls.size(), 2u); // create, detach: no destroy for a manager that goes
    hardware.Work();                      // no manager: nothing to register with
    EXPECT_EQ(hardware.model, nullptr);

    // The controller starts again: the owners register and make their devices anew.
    ASSERT_EQ(VirtualManager_Initialize(), 0);
    hardware.Work();
    modbus.Work();
    ASSERT_NE(hardware.model, nullptr);
    ASSERT_NE(modbus.model, nullptr);
    createOwn(hardware, DEV_A); // a data-held owner creates its device itself
    // Registration happened in Work just above, so 1100 ms passes the 1000 ms delay of the load.
    Run(1100);                  // the other's comes from its file
    VirtualDevice* device = nullptr;
    ASSERT_EQ(VirtualManager_GetDeviceByID(DEV_A, &device), 0);
    // The record passed on re-creation held no value, so 42 can only have come from what was saved
    // before the restart.
    EXPECT_EQ(S(((VirtualPoint*)LinkedList_GetFirst(&device->points))->value), "I32(42)");
    EXPECT_EQ(VirtualManager_GetDeviceByID(DEV_B, nullptr), 0);
    // One handle per owner, so neither restart path created its device twice.
    EXPECT_EQ(hardware.handles, 1);
    EXPECT_EQ(modbus.handles, 1);
}

} // namespace
