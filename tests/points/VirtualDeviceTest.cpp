// Virtual devices and their files: the device file byte for byte (a model
// with its data and a data-held one), files read back, the older string form
// of "values", stored connections, when changes reach the file, failed
// writes, staged edits with their commit and every restore path, file modes
// and names, and set-up failures.
#include "VirtualTestRig.h"

#include "Libs/WriteBack.h"

#include <sys/stat.h>

#include <cstdio>


using namespace vrig;

namespace {

// Reference files come from the source tree through ORMU_SOURCE_DIR, while the device files under
// test are read by paths relative to the working directory.
std::string Golden(const char* name) {
    return FileTest_Read(std::string(ORMU_SOURCE_DIR) + "/tests/points/golden/" + name);
}

// Stands in for g_File_Platform.rename and fails as the real call does, with -1 and errno set, so
// the error path can also report a reason. Tests put the pointer back to nullptr as soon as the
// step under test is over, because later saves in the same test have to succeed.
int FailingRename(const char*, const char*) {
    errno = EIO;
    return -1;
}

// The described value of "out", I32(0), differs on purpose from the I32(7) that Boiler sets, so a
// reload shows which of the two won. "mode.sub" puts a dot inside a point name. The text ends with
// the array's closing bracket, and the commit test relies on that to insert a fourth point.
constexpr char BOILER_POINTS[] =
    R"J([{"name":"in","direction":0,"type":11,"unit":"C","logInterval":0},
        {"name":"out","direction":1,"type":7,"value":"I32(0)"},
        {"name":"mode.sub","direction":1,"type":12,"value":"STRING(auto)"}])J";

// Two owners are registered for the tests: one whose device data goes into the file, and one
// marked as holding the data itself. The key passed to Boiler or Create picks between them and is
// also the extension of the device file.
class VirtualDeviceTest : public VirtualTest {
  protected:
    void SetUp() override {
        VirtualTest::SetUp();
        owner.Register();
        // The key and the dataHeld flag are set before Register, so the owner is already complete
        // when it becomes known.
        held.key = "IO";
        held.dataHeld = true;
        held.Register();
    }
    void TearDown() override {
        // The manager is disposed of first, while both owners, which are members of this fixture,
        // still exist.
        VirtualManager_Dispose();
        VirtualTest::TearDown();
    }
    // The boiler of the golden files: values, settings, connections, bindings.
    VirtualDevice* Boiler(const char* key) {
        // "site" inside the data and "note" beside it are extra members next to the points; they
        // make the golden comparison cover members of the record other than the points.
        std::string text = std::string(R"J({"id":")J") + DEV_A + R"J(","name":"Boiler","type":"device","model":")J" +
                           key + R"J(","data":{"points":)J" + BOILER_POINTS + R"J(,"site":3},"note":"kept"})J";
        json_t* record = J(text.c_str());
        VirtualDevice* device = nullptr;
        EXPECT_EQ(VirtualManager_CreateDevice(key, record, &device), 0);
        jansson_decref(record);
        // A function that returns a value cannot use ASSERT, so a failed creation is recorded by
        // the EXPECT above and handed on as null; callers assert on the result.
        if (!device) return nullptr;
        ComValue in = V("DOUBLE(1.5)");
        // The two directions are fed differently: "in" (direction 0) gets a received value, "out"
        // (direction 1) gets a set value. They are kept in separate fields, received and value,
        // which the reload test reads back one by one.
        EXPECT_EQ(VirtualPoint_ReceivedValue(Point(device, "in"), &in), 0);
        ComValue out = V("I32(7)");
        EXPECT_EQ(VirtualPoint_SetValue(Point(device, "out"), &out), 0);
        json_t* settings = J(R"J({"scale":2,"label":"flow"})J");
        EXPECT_EQ(VirtualPoint_SetSettings(Point(device, "in"), settings), 0);
        jansson_decref(settings);
        EXPECT_EQ(VirtualPoint_Connect(Point(device, "out"), Addr(DEV_B, "x").c_str()), 0);
        // The second target has a dot in its point name, so an address with more than one
        // dot-separated part is stored and read back too.
        EXPECT_EQ(VirtualPoint_Connect(Point(device, "out"), Addr(DEV_C, "y.z").c_str()), 0);
        json_t* bindings = J(R"J({"panel":{"page":1}})J");
        EXPECT_EQ(VirtualDevice_SetBindings(device, bindings), 0);
        jansson_decref(bindings);
        return device;
    }
    FakeOwner owner;
    FakeOwner held; // "IO": keeps its devices' data itself
};

TEST_F(VirtualDeviceTest, DeviceFilesMatchTheGoldenFilesWithAndWithoutData) {
    // With the umask cleared, the 0600 checked below can only come from the mode the code asks
    // for. Under a umask of 077, a file created with 0666 would also show 0600 and the check would
    // prove nothing.
    mode_t old = umask(0);
    VirtualDevice* fake = Boiler("FAKE");
    VirtualDevice* io = nullptr;
    ASSERT_NE(fake, nullptr);
    Pass(); // the connection change is saved at the next pass
    EXPECT_EQ(DeviceFile(DEV_A, "FAKE"), Golden("boiler.FAKE"));
    EXPECT_EQ(Mode(std::string("virtual/") + DEV_A + ".FAKE"), 0600u);

    // Both boilers use the ID DEV_A, so the first is dropped before the second is made.
    ASSERT_EQ(owner.Drop(fake, 1), 0);
    io = Boiler("IO");
    ASSERT_NE(io, nullptr);
    Pass();
    EXPECT_EQ(DeviceFile(DEV_A, "IO"), Golden("boiler.IO"));
    EXPECT_NE(jansson_object_get(io->record, "data"), nullptr); // the record in memory keeps it
    umask(old);
}

TEST_F(VirtualDeviceTest, AStoredDeviceComesBackWithItsValuesSettingsConnectionsAndBindings) {
    ASSERT_NE(Boiler("FAKE"), nullptr);
    Pass();
    // The bytes saved before the restart are kept, to be compared with the file after the reload
    // and one more pass.
    std::string saved = DeviceFile(DEV_A, "FAKE");
    // Disposing and initializing again plays a restart: from here on, what the device knows has to
    // come from its file.
    VirtualManager_Dispose();
    ASSERT_EQ(VirtualManager_Initialize(), 0);
    owner.Work(); // registers again
    Run(1040);    // one timer fires per turn: the manager's own model's first
    VirtualDevice* device = nullptr;
    ASSERT_EQ(VirtualManager_GetDeviceByID(DEV_A, &device), 0);
    EXPECT_EQ(S(Point(device, "in")->received), "DOUBLE(1.5000)");
    EXPECT_EQ(S(Point(device, "out")->value), "I32(7)"); // stored, not the description's "value"
    // Settings were given as scale, then label; the expected text has the keys sorted, so
    // comparisons through C do not depend on insertion order.
    EXPECT_EQ(C(Point(device, "in")->settings), R"J({"label":"flow","scale":2})J");
    EXPECT_TRUE(VirtualPoint_IsConnected(Point(device, "out"), Addr(DEV_C, "y.z").c_str()));
    EXPECT_EQ(C(VirtualDevice_GetBindings(device)), R"J({"panel":{"page":1}})J");
    Pass();
    // Loading must not alter what is stored: after another pass the file is still the same, byte
    // for byte.
    EXPECT_EQ(DeviceFile(DEV_A, "FAKE"), saved);
}

TEST_F(VirtualDeviceTest, TheOlderStringFormOfValuesIsReadAndRewritten) {
    FileTest_Write(std::string("virtual/") + DEV_B + ".FAKE",
                   std::string(R"J({"id":")J") + DEV_B +
                       R"J(","name":"Old","data":{"points":[{"name":"p","direction":1,"type":1,"value":"UI8(0)"},)J"
                       R"J({"name":"q","direction":1,"type":1}]},"values":{"p":"UI8(5)","q":[1],"gone":"UI8(1)"},)J"
                       R"J("connections":[]})J");
    // The capture has to exist before Run, because the device is loaded and its old values are
    // converted during Run.
    Test_LogCapture log;
    Run(1020);
    VirtualDevice* device = nullptr;
    ASSERT_EQ(VirtualManager_GetDeviceByID(DEV_B, &device), 0);
    // "p" has the older form, a plain string, which wins over the UI8(0) of its description.
    EXPECT_EQ(S(Point(device, "p")->value), "UI8(5)");
    // The stored entry for "q" is an array, neither a string nor an object. It is logged and
    // ignored, and the point keeps the zero of its type.
    EXPECT_EQ(S(Point(device, "q")->value), "UI8(0)");
    EXPECT_TRUE(log.contains("Migrating legacy value for point p: UI8(5)"));
    EXPECT_TRUE(log.contains("Unexpected entry type for point q"));
    Pass();
    json_t* file = J(DeviceFile(DEV_B, "FAKE").c_str());
    // Rewritten in the object form; the entry of a point that does not exist is dropped.
    EXPECT_EQ(C(jansson_object_get(file, "values")),
              R"J({"p":{"settings":{},"value":"UI8(5)"},"q":{"settings":{},"value":"UI8(0)"}})J");
    jansson_decref(file);
}

TEST_F(VirtualDeviceTest, StoredConnectionsAreMadeForThePointNamedBeforeTheMark) {
    // Each entry reads point name, ">", target address. Of the four, the first and last belong to
    // "ab", "no-mark" lacks the separator and "missing" names no point of the device; the last two
    // must not keep the good entries from being connected.
    std::string connections = std::string(R"J(["ab>)J") + Addr(DEV_B, "x") + R"J(","no-mark",")J" +
                              "missing>" + Addr(DEV_B, "y") + R"J(","ab>)J" + Addr(DEV_C, "q.r") + R"J("])J";
    FileTest_Write(std::string("virtual/") + DEV_A + ".FAKE",
                   std::string(R"J({"id":")J") + DEV_A + R"J(","name":"A","data":{},"connections":)J" + connections +
                       "}");
    // The file is written before this call, so its connections are found during creation. The
    // points come from the list given here, since the file's "data" is empty.
    VirtualDevice* device = Create("FAKE", DEV_A, "A",
                                   R"J([{"name":"a","direction":1,"type":1},{"name":"ab","direction":1,"type":1}])J");
    ASSERT_NE(device, nullptr);
    VirtualPoint* a = Point(device, "a");
    VirtualPoint* ab = Point(device, "ab");
    // "a" is a prefix of "ab" but must not pick up its connections: the whole name before the mark
    // has to match.
    EXPECT_FALSE(VirtualPoint_IsConnected(a, nullptr));
    EXPECT_TRUE(VirtualPoint_IsConnected(ab, Addr(DEV_B, "x").c_str()));
    EXPECT_TRUE(VirtualPoint_IsConnected(ab, Addr(DEV_C, "q.r").c_str()));
    EXPECT_EQ(VirtualDevice_ConnectPoints(device), 0); // made already: not counted again

    // A lookup uses the text up to the first ">", so a stored connection entry can be passed as it
    // is: "ab>anything" finds "ab" and "a>b" finds "a". "abc" and the empty name match nothing,
    // give 1 and leave the result null.
    struct Case {
        const char* name;
        int result;
        VirtualPoint* point;
    } cases[] = {{"a", 0, a}, {"ab", 0, ab}, {"ab>anything", 0, ab}, {"a>b", 0, a}, {"abc", 1, nullptr}, {"", 1, nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualPoint* found = nullptr;
        EXPECT_EQ(VirtualDevice_GetPoint(device, c.name, &found), c.result);
        EXPECT_EQ(found, c.point);
    }
    // The results tell the cases apart: -1 for an unknown point, 0 for a change made, and 1 for a
    // disconnect that finds nothing left to remove.
    EXPECT_EQ(VirtualDevice_ConnectPoint(device, "nope", Addr(DEV_B, "x").c_str()), -1);
    EXPECT_EQ(VirtualDevice_ConnectPoint(device, "a", Addr(DEV_B, "x").c_str()), 0);
    EXPECT_EQ(VirtualDevice_DisconnectPoint(device, "a", Addr(DEV_B, "x").c_str()), 0);
    EXPECT_EQ(VirtualDevice_DisconnectPoint(device, "a", Addr(DEV_B, "x").c_str()), 1);

    // Names that could not be addressed or found again from a stored connection are refused.
    std::string longest(VIRTUALPOINT_NAME_MAX, 'n');
    // "x>y" is refused because a lookup would cut it to "x". The length limit is inclusive: a name
    // of exactly VIRTUALPOINT_NAME_MAX characters is accepted and one more is refused.
    struct Name {
        std::string name;
        int result;
    } names[] = {{"x>y", -2}, {longest + "n", -2}, {longest, 0}};
    for (const Name& n : names) {
        SCOPED_TRACE(n.name);
        json_t* description = jansson_pack("{s:s, s:i}", "name", n.name.c_str(), "type", 1);
        EXPECT_EQ(VirtualDevice_CreatePoint(device, description, nullptr), n.result);
    }
    EXPECT_EQ(VirtualDevice_CreatePoint(device, J(R"J({"type":1})J"), nullptr), -1);
    // "a", "ab" and the longest permitted name make three; the refused descriptions left no point
    // behind.
    EXPECT_EQ(device->points.count, 3);
}

// The name index over many points: every name finds its first point in list
// order, through the index's growth, and a destroyed point hands its name to
// the next one that has it.
TEST_F(VirtualDeviceTest, NamesFindTheFirstPointOfTheirNameInListOrder) {
    VirtualDevice* device = Create("FAKE", DEV_A, "A");
    ASSERT_NE(device, nullptr);
    std::vector<VirtualPoint*> made;
    // Index i and i + 150 share a name for i below 50, so "p1" belongs to made[1] and made[151],
    // while "p50" to "p149" occur once.
    for (int i = 0; i < 200; i++) {
        const std::string name = "p" + std::to_string(i % 150); // p0..p49 twice
        VirtualPoint* point = nullptr;
        ASSERT_EQ(VirtualDevice_CreatePoint(device, jansson_pack("{s:s, s:i}", "name", name.c_str(), "type", 1), &point), 0);
        made.push_back(point);
    }
    auto find = [&](const std::string& name) {
        VirtualPoint* point = nullptr;
        return VirtualDevice_GetPoint(device, name.c_str(), &point) == 0 ? point : nullptr;
    };
    for (int i = 0; i < 150; i++) {
        EXPECT_EQ(find("p" + std::to_string(i)), made[i]) << i;
        // The same lookup with a connection target behind the name must reach the same point.
        EXPECT_EQ(find("p" + std::to_string(i) + ">" + Addr(DEV_B, "x")), made[i]) << i;
    }
    EXPECT_EQ(find("p150"), nullptr);
    EXPECT_EQ(find("p1"), made[1]);
    // With made[1] gone, "p1" passes to made[151]; once that is destroyed as well the name is
    // unknown, and its neighbour "p2" still finds made[2].
    ASSERT_EQ(VirtualDevice_DestroyPoint(device, &made[1]), 0);
    EXPECT_EQ(find("p1"), made[151]);
    ASSERT_EQ(VirtualDevice_DestroyPoint(device, &made[151]), 0);
    EXPECT_EQ(find("p1"), nullptr);
    EXPECT_EQ(find("p2"), made[2]);
}

TEST_F(VirtualDeviceTest, ValueChangesWait600000MsAfterTheLastSaveOtherChangesGoAtTheNextPass) {
    VirtualDevice* device = Create("FAKE", DEV_A, "A", R"J([{"name":"o","direction":1,"type":7}])J");
    ASSERT_NE(device, nullptr);
    VirtualPoint* o = Point(device, "o");
    uint64_t saved = device->lastSave; // the new file at set-up
    EXPECT_EQ(saved, T0);
    Pass();
    ComValue v = V("I32(1)");
    ASSERT_EQ(VirtualPoint_SetValue(o, &v), 0);
    // The wait counts from the last save, not from the value change. The first pass ends at T0 +
    // 20, this one at T0 + 599980, still 20 ms short, and the next reaches T0 + 600000, when the
    // save takes place.
    Pass(600000 - 40);
    EXPECT_EQ(device->lastSave, saved);
    // Until the save, the pending change is remembered on the point itself; saving sets the reason
    // back to 0.
    EXPECT_EQ(o->saveReason, VirtualDevice_NeedSaveReason_ValueChanged);
    Pass(20);
    EXPECT_EQ(device->lastSave, saved + 600000);
    EXPECT_EQ(o->saveReason, 0);
    EXPECT_NE(DeviceFile(DEV_A, "FAKE").find("\"I32(1)\""), std::string::npos);

    // A pass's save goes to the write-back writer: one it cannot finish is
    // logged on the controller's thread and the old file stays; the device
    // keeps the change for its next save.
    ASSERT_EQ(VirtualPoint_Connect(o, Addr(DEV_B, "x").c_str()), 0);
    g_File_Platform.rename = FailingRename;
    Pass();
    // The writer has to finish while rename still fails. Putting the real function back before the
    // drain could let the write succeed.
    WriteBack_Drain();
    g_File_Platform.rename = nullptr;
    // The reason is cleared and lastSave moves on when the save is handed over, not when the file
    // is known to be written, so neither shows the failure.
    EXPECT_EQ(o->saveReason, 0);
    EXPECT_EQ(device->lastSave, clock.mono);
    Test_LogCapture log;
    // The failure is logged only in this call, so a capture started after the drain still sees it.
    EXPECT_EQ(WriteBack_Poll(), 1);
    EXPECT_TRUE(log.contains(".FAKE\": rename:")) << log.text;
    EXPECT_EQ(DeviceFile(DEV_A, "FAKE").find(Addr(DEV_B, "x")), std::string::npos);
    // A direct save with a valid reason writes the whole current state, including the connection
    // whose write failed, and the new file can be read without another pass.
    ASSERT_EQ(VirtualDevice_SaveFile(device, VirtualDevice_NeedSaveReason_DataChanged), 0);
    EXPECT_NE(DeviceFile(DEV_A, "FAKE").find(Addr(DEV_B, "x")), std::string::npos);

    // Only the reasons 1..5 save.
    std::string before = DeviceFile(DEV_A, "FAKE");
    // 0 and 6 are the values just outside the accepted range; both are refused and the file is
    // left alone.
    EXPECT_EQ(VirtualDevice_SaveFile(device, 0), -1);
    EXPECT_EQ(VirtualDevice_SaveFile(device, 6), -1);
    EXPECT_EQ(DeviceFile(DEV_A, "FAKE"), before);
}

TEST_F(VirtualDeviceTest, StagedEditsTakeEffectOnCommitAndEveryFailureRestoresTheOldState) {
    // Each row stops the commit at a later stage, and the result tells which: -1 nothing staged,
    // -2 staged text unreadable, -3 destroy, -4 create, -5 save. After every failure the old data,
    // "v":1, must be in force again. When the save fails the new points already exist, so they are
    // destroyed a second time before the old ones are created.
    struct Case {
        const char* name;
        const char* staged; // file text; null: none
        // The number of upcoming creates that fail. With 1, creating from the new data fails and
        // the restore works; with 2, the restore fails too, yet the result stays -4 and the record
        // still gets its old data back.
        int failCreates;
        int destroyResult;
        bool failSave;
        int result;
        const char* calls; // after the commit, joined by ";"
        // An unreadable staged file is removed, but one that failed at destroy, create or save is
        // kept, so the edit is not lost.
        bool stagedStays;
        const char* data; // the record's data afterwards
    } cases[] = {
        {"commit", R"J({"points":[],"v":2})J", 0, 0, false, 0, "destroy;create {\"points\":[],\"v\":2}", false,
         R"J({"points":[],"v":2})J"},
        {"nothing staged", nullptr, 0, 0, false, -1, "", false, R"J({"points":[],"v":1})J"},
        {"staged file damaged", "{not json", 0, 0, false, -2, "", false, R"J({"points":[],"v":1})J"},
        {"destroy fails", R"J({"points":[],"v":2})J", 0, 5, false, -3, "destroy", true, R"J({"points":[],"v":1})J"},
        {"create fails", R"J({"points":[],"v":2})J", 1, 0, false, -4,
         "destroy;create {\"points\":[],\"v\":2};create {\"points\":[],\"v\":1}", true, R"J({"points":[],"v":1})J"},
        {"restore fails too", R"J({"points":[],"v":2})J", 2, 0, false, -4,
         "destroy;create {\"points\":[],\"v\":2};create {\"points\":[],\"v\":1}", true, R"J({"points":[],"v":1})J"},
        {"save fails", R"J({"points":[],"v":2})J", 0, 0, true, -5,
         "destroy;create {\"points\":[],\"v\":2};destroy;create {\"points\":[],\"v\":1}", true,
         R"J({"points":[],"v":1})J"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json_t* record = J((std::string(R"J({"id":")J") + DEV_A + R"J(","name":"A","data":{"points":[],"v":1}})J").c_str());
        VirtualDevice* device = nullptr;
        ASSERT_EQ(VirtualManager_CreateDevice("FAKE", record, &device), 0);
        jansson_decref(record);
        std::string staged = std::string("virtual/") + DEV_A + ".save";
        if (c.staged) FileTest_Write(staged, c.staged);
        // The device's own creation is cleared from the list and the failures are armed only after
        // it, so both concern the commit alone.
        owner.calls.clear();
        owner.failCreates = c.failCreates;
        owner.destroyResult = c.destroyResult;
        if (c.failSave) g_File_Platform.rename = FailingRename;
        EXPECT_EQ(VirtualDevice_CommitData(device), c.result);
        g_File_Platform.rename = nullptr;
        std::string calls;
        for (const std::string& call : owner.calls) {
            // A logged create reads "create ", the device ID, a separator and the data. Skipping 7
            // + 37 characters (36 for the UUID, 1 for the separator) leaves just the data; any
            // other call is shown as "destroy".
            std::string shortCall = call.rfind("create ", 0) == 0 ? "create " + call.substr(7 + 37) : "destroy";
            calls += (calls.empty() ? "" : ";") + shortCall;
        }
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(FileTest_Exists(staged), c.stagedStays);
        // The record in memory and the file on disk are both checked, since a restore that mended
        // only one would bring the wrong data back after a restart.
        EXPECT_EQ(C(jansson_object_get(device->record, "data")), c.data);
        json_t* file = J(DeviceFile(DEV_A, "FAKE").c_str());
        EXPECT_EQ(C(jansson_object_get(file, "data")), c.data);
        jansson_decref(file);
        // The failures are disarmed before Drop, so the clean-up does not run into them, and a
        // staged file that stayed is removed so the next case starts without one.
        owner.failCreates = 0;
        owner.destroyResult = 0;
        Test_RemoveTree(staged);
        ASSERT_EQ(owner.Drop(device, 1), 0);
    }
}

// A commit rebuilds the points from the record's "values", which a value
// change reaches only at the next save (up to ten minutes later): the live
// values and connections are carried into the rebuilt points; an entry of a
// point that is not there stays for the point the new data brings.
TEST_F(VirtualDeviceTest, ACommitKeepsTheValuesChangedSinceTheLastSave) {
    VirtualDevice* device = Create("FAKE", DEV_A, "A", BOILER_POINTS);
    ASSERT_NE(device, nullptr);
    Pass();
    // Hand-kept entry of a point the device does not have yet.
    json_t* values = jansson_object_get(device->record, "values");
    jansson_object_set_new(values, "later", J(R"J({"value":"UI8(42)","settings":{}})J"));
    ComValue in = V("DOUBLE(2.5)");
    // No pass runs between these changes and the commit, so the record's "values" do not have them
    // yet.
    ASSERT_EQ(VirtualPoint_ReceivedValue(Point(device, "in"), &in), 0);
    ComValue out = V("I32(9)");
    ASSERT_EQ(VirtualPoint_SetValue(Point(device, "out"), &out), 0);
    ASSERT_EQ(VirtualPoint_Connect(Point(device, "out"), Addr(DEV_B, "x").c_str()), 0);
    std::string points = BOILER_POINTS;
    // The new point goes in before the array's closing bracket, the last "]" in the text. Its
    // described value, UI8(0), differs from the hand-kept UI8(42), so the check below shows which
    // was used.
    points.insert(points.rfind(']'), R"J(,{"name":"later","direction":1,"type":1,"value":"UI8(0)"})J");
    FileTest_Write(std::string("virtual/") + DEV_A + ".save", "{\"points\":" + points + "}");
    ASSERT_EQ(VirtualDevice_CommitData(device), 0);

    ASSERT_EQ(device->points.count, 4);
    EXPECT_EQ(S(Point(device, "in")->received), "DOUBLE(2.5000)");
    EXPECT_EQ(S(Point(device, "out")->value), "I32(9)");
    EXPECT_EQ(S(Point(device, "later")->value), "UI8(42)");
    // The point is looked up again because the commit rebuilt the points and older pointers no
    // longer hold. An empty slot is turned into an empty string, as building a std::string from
    // null is undefined.
    const char* slot = Point(device, "out")->connections[0];
    EXPECT_EQ(std::string(slot ? slot : ""), Addr(DEV_B, "x"));
    json_t* file = J(DeviceFile(DEV_A, "FAKE").c_str());
    // The commit saves by itself: the carried value is in the file without a pass.
    EXPECT_STREQ(js_getString(jansson_object_get(jansson_object_get(file, "values"), "out"), "value"), "I32(9)");
    jansson_decref(file);
}

TEST_F(VirtualDeviceTest, TheDataReadIsTheStagedEditUntilItIsCommitted) {
    mode_t old = umask(0);
    VirtualDevice* device = Create("FAKE", DEV_A, "A");
    ASSERT_NE(device, nullptr);
    json_t* data = VirtualDevice_GetData(device);
    EXPECT_EQ(C(data), R"J({"commited":true,"points":[]})J");
    // Each read gives a reference that the caller has to release, also when it reflects the staged
    // edit.
    jansson_decref(data);

    json_t* edit = J(R"J({"points":[{"name":"n","type":1}],"k":"v"})J");
    ASSERT_EQ(VirtualDevice_SetData(device, edit), 0);
    jansson_decref(edit);
    std::string staged = std::string("virtual/") + DEV_A + ".save";
    // The staged file holds the edit exactly as given, in its own key order. The "commited" member
    // is added only to the data that is read, not to what is stored.
    EXPECT_EQ(FileTest_Read(staged), "{\n\t\"points\": [\n\t\t{\n\t\t\t\"name\": \"n\",\n\t\t\t\"type\": 1\n\t\t}\n\t],"
                                     "\n\t\"k\": \"v\"\n}");
    EXPECT_EQ(Mode(staged), 0600u);
    data = VirtualDevice_GetData(device);
    EXPECT_EQ(C(data), R"J({"commited":false,"k":"v","points":[{"name":"n","type":1}]})J");
    jansson_decref(data);
    // Staging alone leaves the running device as it was; its points change at the commit.
    EXPECT_EQ(device->points.count, 0);

    ASSERT_EQ(VirtualDevice_CommitData(device), 0);
    EXPECT_FALSE(FileTest_Exists(staged));
    EXPECT_EQ(device->points.count, 1); // the owner's create made the new points
    data = VirtualDevice_GetData(device);
    EXPECT_EQ(C(data), R"J({"commited":true,"k":"v","points":[{"name":"n","type":1}]})J");
    jansson_decref(data);

    // A damaged staged edit is deleted when read.
    FileTest_Write(staged, "[");
    Test_LogCapture log;
    data = VirtualDevice_GetData(device);
    // With the damaged edit gone, the read falls back to the last committed data and reports it as
    // such.
    EXPECT_EQ(C(data), R"J({"commited":true,"k":"v","points":[{"name":"n","type":1}]})J");
    jansson_decref(data);
    EXPECT_FALSE(FileTest_Exists(staged));
    EXPECT_TRUE(log.contains("Failed to load save file for device"));
    umask(old);
}

// An ID that parses as a UUID is used in its lower-case form. Anything else, including a valid
// UUID with text behind it or no ID at all, is replaced by a new random one, so text from a record
// does not reach a path unchecked.
TEST_F(VirtualDeviceTest, FileNamesComeOnlyFromTheParsedUUID) {
    struct Case {
        const char* name;
        const char* id;
        bool random;
        const char* file; // expected file name when not random
    } cases[] = {
        {"canonical", DEV_A, false, DEV_A},
        {"upper case", "BBBBBBBB-1111-4222-8333-444444444444", false, DEV_B},
        {"a path", "../../outside", true, nullptr},
        {"a UUID with more behind it", "cccccccc-1111-4222-8333-444444444444/../../x", true, nullptr},
        {"not text", nullptr, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = std::string(R"J({"name":")J") + c.name + R"J(","data":{})J";
        if (c.id) text += std::string(R"J(,"id":")J") + c.id + "\"";
        text += "}";
        json_t* record = J(text.c_str());
        VirtualDevice* device = nullptr;
        ASSERT_EQ(VirtualManager_CreateDevice("FAKE", record, &device), 0);
        // The ID is read from the caller's own record after the call: creation writes the
        // normalized or new ID back into it, so record and file name agree.
        const char* id = jansson_string_value(jansson_object_get(record, "id"));
        ASSERT_NE(id, nullptr);
        EXPECT_STREQ(id, device->id.text);
        EXPECT_TRUE(uuid_Validate(id));
        if (!c.random) {
            EXPECT_STREQ(device->id.text, c.file);
        }
        EXPECT_TRUE(FileTest_Exists(std::string("virtual/") + device->id.text + ".FAKE"));
        jansson_decref(record);
    }
    // Nothing but the device files was written, and nothing outside the folder.
    int entries = 0;
    // Five cases with five different IDs must leave five files; names that start with a dot are
    // not counted.
    FolderListing listing;
    ASSERT_EQ(Folder_Open(&listing, "virtual"), 0);
    for (; Folder_HasNext(&listing); Folder_Next(&listing)) {
        FolderItem item;
        if (Folder_ReadItem(&listing, &item) == 0 && item.name[0] != '.') entries++;
    }
    Folder_Close(&listing);
    EXPECT_EQ(entries, 5);
    // These are the places the raw IDs would have led to: "virtual/../../outside.FAKE" is
    // "../outside.FAKE", and the UUID followed by "/../../x" ends at "x.FAKE" in the working
    // directory.
    EXPECT_FALSE(FileTest_Exists("../outside.FAKE"));
    EXPECT_FALSE(FileTest_Exists("x.FAKE"));
}

TEST_F(VirtualDeviceTest, ADeviceWhoseSetUpFailsIsNotListedAndItsFileStays) {
    // The device file is written before the owner is asked to create. That is why the file exists
    // after this failure, and why the failed write further down never reaches the owner.
    owner.failAllCreates = true;
    json_t* record = Record(DEV_A, "A");
    VirtualDevice* device = nullptr;
    EXPECT_EQ(VirtualManager_CreateDevice("FAKE", record, &device), -3);
    EXPECT_EQ(device, nullptr);
    EXPECT_EQ(VirtualManager_GetDeviceByID(DEV_A, nullptr), 1);
    EXPECT_TRUE(FileTest_Exists(std::string("virtual/") + DEV_A + ".FAKE"));
    owner.failAllCreates = false;

    // A new file that cannot be written fails the set-up as well.
    g_File_Platform.rename = FailingRename;
    json_t* other = Record(DEV_B, "B");
    EXPECT_EQ(VirtualManager_CreateDevice("FAKE", other, &device), -3);
    g_File_Platform.rename = nullptr;
    EXPECT_EQ(VirtualManager_GetDeviceByID(DEV_B, nullptr), 1);
    EXPECT_TRUE(owner.calls.size() == 1); // only the first create was tried
    jansson_decref(record);
    jansson_decref(other);
}

TEST_F(VirtualDeviceTest, DeletingTheFileOfADeviceThatHasNoneSucceedsAFailedRemovalKeepsTheDevice) {
    VirtualDevice* device = Create("FAKE", DEV_A, "A");
    ASSERT_NE(device, nullptr);
    std::string path = std::string("virtual/") + DEV_A + ".FAKE";
    // A non-empty folder in the file's place cannot be removed as a file.
    ASSERT_EQ(unlink(path.c_str()), 0);
    // The folder takes the device file's name and gets a file inside, so removal fails for a
    // reason other than the file being absent.
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    FileTest_Write(path + "/x", "x");
    EXPECT_EQ(VirtualManager_DestroyDevice(&device, 1), -2);
    // A failed removal leaves the caller's pointer and the listing as they were, so the destroy
    // can be tried again.
    EXPECT_NE(device, nullptr);
    EXPECT_EQ(VirtualManager_GetDeviceByID(DEV_A, nullptr), 0);
    Test_RemoveTree(path);
    owner.Forget(device);
    // Now nothing exists at the path, and a missing file counts as deleted. Success also sets the
    // caller's pointer to null, so Forget is given the device beforehand.
    EXPECT_EQ(VirtualManager_DestroyDevice(&device, 1), 0);
    EXPECT_EQ(device, nullptr);
    EXPECT_EQ(VirtualManager_GetDeviceByID(DEV_A, nullptr), 1);
}

} // namespace
