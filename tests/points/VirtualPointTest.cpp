// Virtual points: what a received value may be, the owner's first read, pulses
// on the wall clock, pulls every 1000 ms, pushes 50 ms after a change or every
// 2000 ms (local and remote destinations), cloud mirrors with and without a
// live viewer, the 16 connection slots and the bound of an address, settings,
// the description handed to the cloud and the point hash.
#include "VirtualTestRig.h"

#include "Libs/crc.h"
#include "core/WAllocator.h"
#include "points/TimeSeries.h"
#include "points/TimeSeriesMeta.h"
#include "points/TimeSeriesRegistry.h"

#include <cstring>

using namespace vrig;

namespace {

class VirtualPointTest : public VirtualTest {
  protected:
    void SetUp() override {
        VirtualTest::SetUp();
        owner.Register();
    }
    void TearDown() override {
        VirtualManager_Dispose();
        TimeSeriesRegistry_Dispose();
        VirtualTest::TearDown();
    }
    // A device DEV_A with the given point descriptions; the first point.
    VirtualPoint* One(const char* description, const char* id = DEV_A) {
        std::string points = std::string("[") + description + "]";
        VirtualDevice* device = Create("FAKE", id, id, points.c_str());
        if (!device) return nullptr;
        return (VirtualPoint*)LinkedList_GetFirst(&device->points);
    }
    FakeOwner owner;
};

TEST_F(VirtualPointTest, ReceivedValuesAreTakenRefusedOrIgnoredByKind) {
    struct Case {
        const char* name;
        const char* description;
        bool connected;
        const char* given; // null: none
        int result;
        const char* received;
    } cases[] = {
        {"same type", R"J({"name":"p","direction":1,"type":11,"value":"DOUBLE(1)"})J", false, "DOUBLE(2.5)", 0,
         "DOUBLE(2.5000)"},
        {"equal to the received value", R"J({"name":"p","direction":1,"type":11,"value":"DOUBLE(1)"})J", false,
         "DOUBLE(1)", 1, "DOUBLE(1.0000)"},
        {"number into number is converted", R"J({"name":"p","direction":1,"type":11,"value":"DOUBLE(1)"})J", false,
         "I32(3)", 0, "DOUBLE(3.0000)"},
        {"text into number", R"J({"name":"p","direction":1,"type":11,"value":"DOUBLE(1)"})J", false, "STRING(3)",
         -1, "DOUBLE(1.0000)"},
        {"bool into number", R"J({"name":"p","direction":0,"type":1,"value":"UI8(1)"})J", false, "BOOL(True)", -1,
         "UI8(1)"},
        {"none into a plain point", R"J({"name":"p","direction":1,"type":1,"value":"UI8(1)"})J", false, nullptr, -1,
         "UI8(1)"},
        {"input with a connection", R"J({"name":"p","direction":0,"type":1,"value":"UI8(1)"})J", true, "UI8(2)", 2,
         "UI8(1)"},
        {"output with a connection takes it", R"J({"name":"p","direction":1,"type":1,"value":"UI8(1)"})J", true,
         "UI8(2)", 0, "UI8(2)"},
        {"pulse point ignores the value",
         R"J({"name":"p","direction":0,"type":9,"value":"BOOL(False)","pulse":"BOOL(True)","default":"BOOL(False)"})J",
         false, "STRING(x)", 0, "BOOL(True)"},
        {"pulse point needs none",
         R"J({"name":"p","direction":0,"type":9,"value":"BOOL(False)","pulse":"BOOL(True)","default":"BOOL(False)"})J",
         false, nullptr, 0, "BOOL(True)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualPoint* p = One(c.description);
        ASSERT_NE(p, nullptr);
        if (c.connected) {
            ASSERT_EQ(VirtualPoint_Connect(p, Addr(DEV_B, "x").c_str()), 0);
        }
        p->saveReason = 0;
        ComValue given;
        if (c.given) given = V(c.given);
        EXPECT_EQ(VirtualPoint_ReceivedValue(p, c.given ? &given : nullptr), c.result);
        EXPECT_EQ(S(p->received), c.received);
        bool pulse = p->pulse.type != COMVALUE_NONE;
        EXPECT_EQ(p->saveReason, c.result == 0 && !pulse ? VirtualDevice_NeedSaveReason_ValueReceived : 0);
        ASSERT_EQ(owner.Drop(p->device, 1), 0);
    }
}

TEST_F(VirtualPointTest, TheOwnersFirstReadTakesTheStoredValueAndLaterReadsOnlyWhatIsNew) {
    VirtualPoint* p = One(R"J({"name":"p","direction":0,"type":7,"value":"I32(4)"})J");
    ASSERT_NE(p, nullptr);
    ComValue out;
    EXPECT_EQ(VirtualPoint_GetValue(p, &out), 0);
    EXPECT_EQ(S(out), "I32(4)");
    EXPECT_EQ(p->transmit, 1);
    EXPECT_EQ(p->cloudUpdate, 1);
    EXPECT_EQ(VirtualPoint_GetValue(p, &out), 1);

    ComValue five = V("I32(5)");
    ASSERT_EQ(VirtualPoint_ReceivedValue(p, &five), 0);
    EXPECT_EQ(S(p->value), "I32(4)"); // waits for the owner
    EXPECT_EQ(VirtualPoint_PeekValue(p, &out), 0);
    EXPECT_EQ(S(out), "I32(4)");
    EXPECT_EQ(VirtualPoint_GetValue(p, nullptr), 0);
    EXPECT_EQ(S(p->value), "I32(5)");
    EXPECT_EQ(VirtualPoint_GetValue(p, &out), 1);

    // The owner's own value leaves the received one alone.
    ComValue six = V("I32(6)");
    EXPECT_EQ(VirtualPoint_SetValue(p, &six), 0);
    EXPECT_EQ(S(p->received), "I32(5)");
    EXPECT_EQ(VirtualPoint_SetValue(p, &six), 1);
    EXPECT_EQ(VirtualPoint_SetValue(p, nullptr), -1);
}

TEST_F(VirtualPointTest, SetUpGivesTheDeclaredTypeAndFloatsWithinTheToleranceAreUnchanged) {
    VirtualPoint* fresh = One(R"J({"name":"p","direction":1,"type":11})J");
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->value.type, COMVALUE_DOUBLE);
    EXPECT_EQ(ComValue_ToDouble(&fresh->value), 0.0);
    EXPECT_EQ(fresh->received.type, COMVALUE_DOUBLE);

    // A value of another type than declared is dropped for an empty one of the declared type.
    VirtualPoint* mismatched = One(R"J({"name":"p","type":1,"value":"STRING(x)"})J", DEV_B);
    ASSERT_NE(mismatched, nullptr);
    EXPECT_EQ(mismatched->value.type, COMVALUE_UI8);
    EXPECT_STREQ(mismatched->unit, "");
    EXPECT_EQ(mismatched->direction, 0u);

    VirtualPoint* f = One(R"J({"name":"f","direction":1,"type":10,"value":"FLOAT(1.5)","unit":"C"})J", DEV_C);
    ASSERT_NE(f, nullptr);
    f->transmit = f->cloudUpdate = 0;
    f->saveReason = 0;
    ComValue close = V("FLOAT(1.505)");
    EXPECT_EQ(VirtualPoint_SetValue(f, &close), 1);
    EXPECT_EQ(f->transmit, 0);
    EXPECT_EQ(f->cloudUpdate, 0);
    EXPECT_EQ(f->saveReason, 0);
    ComValue apart = V("FLOAT(1.52)");
    EXPECT_EQ(VirtualPoint_SetValue(f, &apart), 0);
    EXPECT_EQ(f->saveReason, VirtualDevice_NeedSaveReason_ValueChanged);
}

TEST_F(VirtualPointTest, APulseLasts250MsOfWallClockTimeAndARepeatRestartsIt) {
    VirtualPoint* p = One(
        R"J({"name":"door","direction":0,"type":9,"value":"BOOL(False)","pulse":"BOOL(True)","default":"BOOL(False)"})J");
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(VirtualPoint_ReceivedValue(p, nullptr), 0);
    EXPECT_EQ(p->pulseEnd, clock.wall + 250);
    ComValue out;
    EXPECT_EQ(VirtualPoint_GetValue(p, &out), 0);
    EXPECT_EQ(S(out), "BOOL(True)");
    p->transmit = 0;

    // The monotonic clock plays no part: only the wall clock ends the pulse.
    clock.wall += 150;
    clock.mono += 100000;
    VirtualManager_Work(clock.mono);
    EXPECT_EQ(S(p->received), "BOOL(True)");
    ASSERT_EQ(VirtualPoint_ReceivedValue(p, nullptr), 0); // restarts the 250 ms
    clock.wall += 249;
    VirtualManager_Work(clock.mono);
    EXPECT_EQ(S(p->received), "BOOL(True)");
    clock.wall += 1;
    VirtualManager_Work(clock.mono);
    EXPECT_EQ(S(p->received), "BOOL(False)");
    EXPECT_EQ(p->pulseEnd, 0u);
    EXPECT_EQ(p->transmit, 0); // set by the end and pushed in the same pass
    EXPECT_EQ(VirtualPoint_GetValue(p, &out), 0);
    EXPECT_EQ(S(out), "BOOL(False)");
}

TEST_F(VirtualPointTest, AnInputPullsItsSourcesEvery1000MsEvenThoughItRefusesPushes) {
    VirtualDevice* source = Create("FAKE", DEV_A, "src", R"J([{"name":"t","direction":1,"type":11,"value":"DOUBLE(20)"}])J");
    VirtualDevice* reader = Create("FAKE", DEV_B, "dst", R"J([{"name":"in","direction":0,"type":11}])J");
    ASSERT_NE(source, nullptr);
    ASSERT_NE(reader, nullptr);
    VirtualPoint* t = Point(source, "t");
    VirtualPoint* in = Point(reader, "in");
    ASSERT_EQ(VirtualPoint_Connect(in, Addr(DEV_A, "t").c_str()), 0);
    ComValue pushed = V("DOUBLE(99)");
    EXPECT_EQ(VirtualPoint_ReceivedValue(in, &pushed), 2);

    Pass(); // first work: the pull clock starts here
    uint64_t start = clock.mono;
    EXPECT_EQ(S(in->received), "DOUBLE(0.0000)");
    Run(980);
    EXPECT_EQ(clock.mono, start + 980);
    EXPECT_EQ(S(in->received), "DOUBLE(0.0000)");
    Pass(20);
    EXPECT_EQ(S(in->received), "DOUBLE(20.0000)");
    EXPECT_EQ(in->saveReason, VirtualDevice_NeedSaveReason_ValueReceived);

    ComValue v = V("DOUBLE(21)");
    ASSERT_EQ(VirtualPoint_SetValue(t, &v), 0);
    Run(980);
    EXPECT_EQ(S(in->received), "DOUBLE(20.0000)");
    Pass(20);
    EXPECT_EQ(S(in->received), "DOUBLE(21.0000)");

    // A source that does not resolve is logged at each pull and changes nothing.
    ASSERT_EQ(VirtualPoint_Disconnect(in, Addr(DEV_A, "t").c_str()), 0);
    ASSERT_EQ(VirtualPoint_Connect(in, Addr(DEV_A, "gone").c_str()), 0);
    Test_LogCapture log;
    Run(2000);
    EXPECT_EQ(S(in->received), "DOUBLE(21.0000)");
    EXPECT_NE(log.text.find("VirtualDevice_ReceivePoint(" + std::string(DEV_B) + ".in) failed with error code: -2"),
              std::string::npos);
}

TEST_F(VirtualPointTest, PushesGo50MsAfterAChangeAndEvery2000MsExceptFromPulsePoints) {
    VirtualDevice* a = Create("FAKE", DEV_A, "a",
                              R"J([{"name":"o","direction":1,"type":7,"value":"I32(1)"},
                                  {"name":"pulse","direction":1,"type":9,"value":"BOOL(False)","pulse":"BOOL(True)","default":"BOOL(False)"}])J");
    VirtualDevice* b = Create("FAKE", DEV_B, "b",
                              R"J([{"name":"i","direction":1,"type":7,"value":"I32(0)"},
                                  {"name":"flag","direction":1,"type":9,"value":"BOOL(False)"}])J");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    VirtualPoint* o = Point(a, "o");
    VirtualPoint* pulse = Point(a, "pulse");
    VirtualPoint* i = Point(b, "i");
    VirtualPoint* flag = Point(b, "flag");
    ASSERT_EQ(VirtualPoint_Connect(o, Addr(DEV_B, "i").c_str()), 0);
    ASSERT_EQ(VirtualPoint_Connect(pulse, Addr(DEV_B, "flag").c_str()), 0);
    Pass(); // the first pass pushes the non-pulse point
    EXPECT_EQ(S(i->received), "I32(1)");

    ComValue v = V("I32(7)");
    ASSERT_EQ(VirtualPoint_SetValue(o, &v), 0);
    Pass(49);
    EXPECT_EQ(S(i->received), "I32(1)");
    Pass(1);
    EXPECT_EQ(S(i->received), "I32(7)");
    EXPECT_EQ(o->transmit, 0);

    // Unchanged, it is pushed again 2000 ms after the last push.
    ComValue other = V("I32(3)");
    ASSERT_EQ(VirtualPoint_ReceivedValue(i, &other), 0);
    Run(1940);
    EXPECT_EQ(S(i->received), "I32(3)");
    Run(60);
    EXPECT_EQ(S(i->received), "I32(7)");

    // The pulse point only pushes after a change or the end of a pulse.
    ComValue on = V("BOOL(True)");
    ASSERT_EQ(VirtualPoint_ReceivedValue(flag, &on), 0);
    Run(6000);
    EXPECT_EQ(S(flag->received), "BOOL(True)");
    ASSERT_EQ(VirtualPoint_ReceivedValue(pulse, nullptr), 0);
    ASSERT_EQ(VirtualPoint_GetValue(pulse, nullptr), 0); // the owner takes the pulse: a change
    Pass(50);
    EXPECT_EQ(S(flag->received), "BOOL(True)");
    ComValue off = V("BOOL(False)");
    ASSERT_EQ(VirtualPoint_ReceivedValue(flag, &off), 0);
    ASSERT_EQ(VirtualPoint_GetValue(pulse, nullptr), 1);
    Run(300); // the pulse ends: pushed, with the current value the owner holds
    EXPECT_EQ(S(flag->received), "BOOL(True)");
}

TEST_F(VirtualPointTest, SixteenConnectionsLocalAndRemoteAndAnAddressOverItsBoundIsRefused) {
    VirtualDevice* a = Create("FAKE", DEV_A, "a", R"J([{"name":"o","direction":1,"type":1,"value":"UI8(9)"}])J");
    VirtualDevice* b = Create("FAKE", DEV_B, "b", R"J([{"name":"local","direction":1,"type":1}])J");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    VirtualPoint* o = Point(a, "o");
    std::vector<std::string> remote;
    EXPECT_EQ(VirtualPoint_Connect(o, Addr(DEV_B, "local").c_str()), 0);
    EXPECT_EQ(VirtualPoint_Connect(o, Addr(DEV_B, "local").c_str()), 1);
    for (int n = 1; n < VIRTUALPOINT_CONNECTIONS; n++) {
        remote.push_back(Addr(DEV_C, ("r" + std::to_string(n)).c_str()));
        EXPECT_EQ(VirtualPoint_Connect(o, remote.back().c_str()), 0) << n;
    }
    EXPECT_EQ(VirtualPoint_Connect(o, Addr(DEV_C, "r16").c_str()), -1);
    EXPECT_TRUE(VirtualPoint_IsConnected(o, nullptr));
    EXPECT_TRUE(VirtualPoint_IsConnected(o, remote[3].c_str()));
    EXPECT_FALSE(VirtualPoint_IsConnected(o, Addr(DEV_C, "r16").c_str()));

    CloudRecorder::updates.clear();
    Pass();
    EXPECT_EQ(S(Point(b, "local")->received), "UI8(9)");
    std::vector<Update> pushed;
    for (const Update& u : CloudRecorder::updates)
        if (u.remoteSet) pushed.push_back(u);
    ASSERT_EQ(pushed.size(), remote.size());
    for (size_t n = 0; n < remote.size(); n++) {
        EXPECT_EQ(pushed[n].address, remote[n]);
        EXPECT_EQ(pushed[n].value, "UI8(9)");
    }

    // Freed slots are used again; the connected flag follows the slots.
    EXPECT_EQ(VirtualPoint_Disconnect(o, remote[0].c_str()), 0);
    EXPECT_EQ(VirtualPoint_Disconnect(o, remote[0].c_str()), 1);
    std::string longest = std::string(DEV_C) + "." + std::string(VIRTUAL_ADDRESS_MAX - 37, 'n');
    EXPECT_EQ(VirtualPoint_Connect(o, (longest + "n").c_str()), -2);
    EXPECT_EQ(VirtualPoint_Connect(o, ""), -2);
    EXPECT_EQ(VirtualPoint_Connect(o, longest.c_str()), 0);
    for (int n = 0; n < VIRTUALPOINT_CONNECTIONS; n++)
        if (o->connections[n]) VirtualPoint_Disconnect(o, std::string(o->connections[n]).c_str());
    EXPECT_EQ(o->connected, 0);
    EXPECT_FALSE(VirtualPoint_IsConnected(o, nullptr));
}

TEST_F(VirtualPointTest, MirrorsGoEvery600000MsWithoutAViewerAndFastWhileOneIsLive) {
    VirtualDevice* a = Create("FAKE", DEV_A, "a", R"J([{"name":"m","direction":1,"type":7,"value":"I32(0)"}])J");
    ASSERT_NE(a, nullptr);
    VirtualPoint* m = Point(a, "m");
    std::string address = Addr(DEV_A, "m");
    Pass(); // T0 is past 600000: the first pass mirrors
    ASSERT_EQ(CloudRecorder::Count(address), 1);
    EXPECT_EQ(CloudRecorder::updates.back().value, "I32(0)");
    EXPECT_EQ(CloudRecorder::updates.back().remoteSet, 0);

    // No viewer: a value changing every second goes out once per 600000 ms.
    for (int s = 1; s <= 600; s++) {
        ComValue v = V(("I32(" + std::to_string(s) + ")").c_str());
        VirtualPoint_SetValue(m, &v);
        Run(1000, 500);
    }
    EXPECT_EQ(CloudRecorder::Count(address), 2);
    EXPECT_EQ(CloudRecorder::updates.back().value, "I32(600)");

    // A live viewer: changes at most once per 1000 ms, an unchanged value every 4000 ms.
    CloudRecorder::updates.clear();
    g_VirtualManager->heartbeat = clock.mono;
    uint64_t last = m->lastCloudUpdate;
    ASSERT_EQ(last, clock.mono);
    for (int n = 0; n < 5; n++) {
        ComValue v = V(("I32(" + std::to_string(1000 + n) + ")").c_str());
        VirtualPoint_SetValue(m, &v);
        Pass(100);
    }
    EXPECT_EQ(CloudRecorder::Count(address), 0);
    while (clock.mono < last + 1000) Pass(100);
    EXPECT_EQ(CloudRecorder::Count(address), 1);
    EXPECT_EQ(CloudRecorder::updates.back().value, "I32(1004)");
    CloudRecorder::updates.clear();
    g_VirtualManager->heartbeat = clock.mono;
    Run(3900, 100);
    EXPECT_EQ(CloudRecorder::Count(address), 0);
    Run(200, 100);
    EXPECT_EQ(CloudRecorder::Count(address), 1);

    // A refused update stays due and goes at a later pass.
    ComValue v = V("I32(-1)");
    VirtualPoint_SetValue(m, &v);
    CloudRecorder::refuse = -2;
    Run(2000, 100);
    EXPECT_EQ(m->cloudUpdate, 1);
    CloudRecorder::refuse = 0;
    CloudRecorder::updates.clear();
    Pass(20);
    ASSERT_EQ(CloudRecorder::Count(address), 1);
    EXPECT_EQ(CloudRecorder::updates.back().value, "I32(-1)");
    EXPECT_EQ(m->cloudUpdate, 0);
}

TEST_F(VirtualPointTest, SettingsDescriptionAndThePointHash) {
    VirtualDevice* a = Create("FAKE", DEV_A, "a",
                              R"J([{"name":"t","direction":1,"type":11,"unit":"C","value":"DOUBLE(21.5)"},
                                  {"name":"b","type":9,"pulse":"BOOL(True)","default":"BOOL(False)"}])J");
    ASSERT_NE(a, nullptr);
    VirtualPoint* t = Point(a, "t");
    VirtualPoint* b = Point(a, "b");
    json_t* settings = J(R"J({"z":1,"a":{"k":"v"}})J");
    EXPECT_EQ(VirtualPoint_SetSettings(t, settings), 0);
    jansson_decref(settings);
    EXPECT_EQ(t->saveReason, VirtualDevice_NeedSaveReason_DataChanged);
    json_t* notObject = J("[1]");
    EXPECT_EQ(VirtualPoint_SetSettings(t, notObject), -2);
    jansson_decref(notObject);
    ASSERT_EQ(VirtualPoint_Connect(b, Addr(DEV_C, "x").c_str()), 0);
    ASSERT_EQ(VirtualPoint_Connect(b, Addr(DEV_C, "y").c_str()), 0);

    json_t* data = VirtualPoint_GetData(t);
    EXPECT_EQ(C(data), R"J({"connections":[],"direction":1,"isPulse":false,"logUUID":null,"name":"t",)J"
                       R"J("settings":{"a":{"k":"v"},"z":1},"type":11,"unit":"C","value":"DOUBLE(21.5000)"})J");
    jansson_decref(data);

    std::string expected =
        R"J([{"connections":[],"direction":1,"isPulse":false,"name":"t","settings":{"a":{"k":"v"},"z":1},)J"
        R"J("type":11,"unit":"C"},)J"
        R"J({"connections":[")J" + Addr(DEV_C, "x") + R"J(",")J" + Addr(DEV_C, "y") +
        R"J("],"direction":0,"isPulse":true,"name":"b","settings":{},"type":9,"unit":""}])J";
    EXPECT_EQ(a->hashStale, 1);
    EXPECT_EQ(VirtualDevice_GetHash(a), crc32(0, expected.data(), (uint32_t)expected.size()));
    EXPECT_EQ(a->hashStale, 0);
    // Only the operations that invalidate it make it stale again.
    json_t* other = J(R"J({"q":2})J");
    ASSERT_EQ(VirtualPoint_SetSettings(t, other), 0);
    jansson_decref(other);
    uint32_t kept = VirtualDevice_GetHash(a);
    EXPECT_EQ(kept, crc32(0, expected.data(), (uint32_t)expected.size()));
    VirtualDevice_InvalidateHash(a);
    EXPECT_NE(VirtualDevice_GetHash(a), kept);
    EXPECT_EQ(VirtualDevice_GetHash(nullptr), 0u);
}

TEST_F(VirtualPointTest, APointLogsIntoTheSeriesNamedByItsDeviceAndNameWithOneWriter) {
    constexpr char LOG[] = "c342f516-df69-afb0-d12f-b8ec99ccf968"; // MD5 of "cdb-<DEV_A>-temp"
    const char points[] = R"J([{"name":"temp","direction":1,"type":11,"unit":"C","value":"DOUBLE(1.25)","logInterval":60000},
                              {"name":"temp","direction":1,"type":11,"logInterval":60000},
                              {"name":"plain","direction":1,"type":11}])J";
    Test_LogCapture log;
    VirtualDevice* device = Create("FAKE", DEV_A, "A", points);
    ASSERT_NE(device, nullptr);
    VirtualPoint* first = (VirtualPoint*)LinkedList_Get(&device->points, 0);
    VirtualPoint* second = (VirtualPoint*)LinkedList_Get(&device->points, 1);
    VirtualPoint* plain = (VirtualPoint*)LinkedList_Get(&device->points, 2);
    ASSERT_EQ(first->logging, 1);
    EXPECT_STREQ(first->logUUID.text, LOG);
    EXPECT_TRUE(FileTest_Exists(std::string("TS/") + LOG + ".ts"));
    EXPECT_TRUE(TimeSeriesRegistry_HasWriter(LOG));
    char* name = nullptr;
    char* description = nullptr;
    ASSERT_EQ(TimeSeriesMeta_Get(LOG, &name, &description), 0);
    EXPECT_STREQ(name, "temp");
    EXPECT_EQ(std::string(description), std::string("VirtualPoint log ") + DEV_A + ".temp");
    WAllocator_Free(name);
    WAllocator_Free(description);
    EXPECT_EQ(first->log->type, COMVALUE_DOUBLE);
    EXPECT_EQ(first->log->interval, 60000u);
    EXPECT_STREQ(first->log->unit, "C");
    json_t* data = VirtualPoint_GetData(first);
    EXPECT_EQ(C(jansson_object_get(data, "logUUID")), std::string("\"") + LOG + "\"");
    jansson_decref(data);

    // The second point of that name cannot write the same series.
    EXPECT_EQ(second->logging, 0);
    EXPECT_EQ(second->log, nullptr);
    EXPECT_TRUE(log.contains("VirtualPoint: TimeSeriesRegistry_Acquire failed: -1"));
    EXPECT_EQ(plain->logging, 0);

    // The value goes into the slot that begins next.
    Pass();
    uint64_t due = first->nextLog;
    ASSERT_GT(due, clock.mono);
    ASSERT_LE(due, clock.mono + 60000);
    ComValue stored;
    uint64_t at = clock.wall + (due - clock.mono);
    EXPECT_NE(TimeSeries_GetValue(first->log, &at, &stored, 0), 0);
    Pass(due - clock.mono);
    at = clock.wall;
    ASSERT_EQ(TimeSeries_GetValue(first->log, &at, &stored, 0), 0);
    EXPECT_EQ(S(stored), "DOUBLE(1.2500)");
    EXPECT_GT(first->nextLog, clock.mono);

    // Its series stays held until the point goes, and is found again afterwards.
    ASSERT_EQ(owner.Drop(device, 0), 0);
    EXPECT_FALSE(TimeSeriesRegistry_HasWriter(LOG));
    log.clear();
    device = Create("FAKE", DEV_A, "A", points);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(((VirtualPoint*)LinkedList_GetFirst(&device->points))->logging, 1);
    EXPECT_TRUE(log.contains((std::string("VirtualPoint: Loaded TimeSeries log for temp (uuid: ") + LOG + ")").c_str()));
}

// The wall clock read when a log time comes may stand a millisecond either
// side of the boundary that was due (two clocks in whole milliseconds, read
// at different moments): each value still goes to the slot of its boundary,
// one in every slot and none in the slot the series was set up in. A wall
// clock that steps by more than an interval is followed: the value goes to
// the slot of the new time and the boundaries after it follow.
TEST_F(VirtualPointTest, EachLoggedValueGoesToTheSlotWhoseBoundaryWasDue) {
    constexpr uint64_t I = 1000;
    const uint64_t setUpSlot = clock.wall / I * I + 10 * I;
    clock.wall = setUpSlot + 300;
    const uint64_t monoAtSlot0 = clock.mono - 300;
    // The wall clock as the monotonic one gives it, a millisecond early
    // around odd boundaries and a millisecond late around even ones.
    auto nearest = [&](uint64_t mono) { return (mono - monoAtSlot0 + I / 2) / I; };
    auto wallAt = [&](uint64_t mono, uint64_t jump) {
        return setUpSlot + (mono - monoAtSlot0) + jump + (nearest(mono) % 2 ? -1 : 1);
    };
    VirtualDevice* device =
        Create("FAKE", DEV_A, "A", R"J([{"name":"n","direction":1,"type":7,"value":"I32(0)","logInterval":1000}])J");
    ASSERT_NE(device, nullptr);
    VirtualPoint* point = Point(device, "n");
    ASSERT_NE(point->log, nullptr);
    ASSERT_EQ(point->log->start, setUpSlot);

    constexpr uint64_t N = 120, JUMP = 10 * I + I / 4;
    uint64_t shown = 0;
    // A millisecond at a time near the wall clock's boundaries, else five.
    for (uint64_t mono = clock.mono, step = 1; mono < monoAtSlot0 + 2 * N * I; mono += step) {
        uint64_t jump = mono >= monoAtSlot0 + N * I + I / 2 ? JUMP : 0;
        clock.mono = mono;
        clock.wall = wallAt(mono, jump);
        step = clock.wall % I < 10 || clock.wall % I > I - 10 ? 1 : 5;
        if (uint64_t k = nearest(mono + jump); k != shown) {
            ComValue v = V(("I32(" + std::to_string(k) + ")").c_str());
            ASSERT_EQ(VirtualPoint_SetValue(point, &v), 0);
            shown = k;
        }
        VirtualPoint_Work(point, mono);
    }
    auto slotValue = [&](uint64_t k) {
        uint64_t at = setUpSlot + k * I;
        ComValue v;
        return TimeSeries_GetValue(point->log, &at, &v, 0) == 0 ? std::to_string(ComValue_ToInt64(&v)) : "-";
    };
    std::string got, want;
    for (uint64_t k = 0; k <= N; k++) {
        got += slotValue(k) + " ";
        want += (k == 0 ? std::string("-") : std::to_string(k)) + " ";
    }
    EXPECT_EQ(got, want);
    // After the step: the slot of the new time, then one per boundary; the
    // slots the clock stepped over stay empty.
    got.clear();
    want.clear();
    for (uint64_t k = N + 1; k < 2 * N + 10; k++) {
        got += slotValue(k) + " ";
        want += (k <= N + 10 ? std::string("-") : std::to_string(k)) + " ";
    }
    EXPECT_EQ(got, want);
}

} // namespace
