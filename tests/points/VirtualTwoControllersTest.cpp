// Two controllers joined through the cloud stand-in (tools/cloudsim), over
// TCP on 127.0.0.1 with the real clock: each is a child process running the
// core's cloud start-up and the virtual manager with a model whose owner
// takes every received value over, as value sources do. A point on A is
// connected to two points on B; a value written on A leaves A as "point"
// "set", the stand-in hands it to B, and B's plain point takes it while its
// input with a connection refuses it. A viewer heartbeat held on A brings
// A's mirrors to the stand-in as "value" updates. The stand-in is driven by
// its own commands (devices, read, write, watch), as a person would.
#include "CloudSimProcess.h"
#include "CloudTestRig.h"
#include "core/CoreSessionRig.h"
#include "FileTestHelpers.h"
#include "VirtualFakes.h"

#include "Libs/JSON.h"
#include "core/ComID.h"
#include "core/Scheduler.h"
#include "points/VirtualDevice.h"
#include "points/VirtualManager.h"
#include "points/VirtualPoint.h"

#include <sys/stat.h>

using namespace cloudrig;

namespace {

constexpr char DA[] = "a1a1a1a1-0000-4000-8000-00000000000a";
constexpr char DB[] = "b2b2b2b2-0000-4000-8000-00000000000b";

struct Controller {
    uint8_t mac[6] = {};
    std::string id, dir;
    pid_t pid = -1;
};

std::string IdOf(const uint8_t mac[6]) {
    ComID identity;
    ComID_FromMAC(&identity, mac);
    ComValue value;
    ComID_ToComValue(&identity, &value);
    return ComValue_ToString_ex(&value);
}

// The child: a controller's cloud side and virtual manager, until it is killed.
[[noreturn]] void RunController(const Controller& c, uint16_t port, const std::string& cloudDir) {
    if (chdir(c.dir.c_str()) != 0) _exit(2);
    mkdir("certs", 0755);
    wComKeyTable keys;
    wComSession_ResetPendingKeys();
    wComKeyTable_Initialize(&keys);
    wComKeyTable_Install(&keys);
    KeyPair& own = Pair(c.id.c_str());
    wComKeyTable_CopyPair(&keys, c.id.c_str(), own.privateKey, own.publicKey);
    std::string name = std::string(CloudSim_CENTRAL_ID) + ".public";
    FileTest_Write("certs/" + name, FileTest_Read(cloudDir + "/" + name));
    ComPublicKey record;
    if (ComPublicKey_Initialize(&record, CloudSim_CENTRAL_ID) != 1) _exit(3);
    wComKeyTable_SetPublic(&keys, CloudSim_CENTRAL_ID, &record);
    ComPublicKey_Dispose(&record);

    StateMachineWorker_Initialize();
    Scheduler_Initialize();
    jansson_decrefp(&g_OrmuCore.config);
    g_OrmuCore = OrmuCore{};
    ComID_FromMAC(&g_OrmuCore.device, c.mac);
    OrmuCore_ReadConfig(nullptr);
    jansson_object_set_new(g_OrmuCore.config, "cloud", jansson_pack("{s:s, s:i}", "host", "127.0.0.1", "port", port));
    OrmuCore_InitializeCloud();
    if (VirtualManager_Initialize() != 0) _exit(4);
    VirtualDeviceModel* model = VirtualManager_RegisterModel(nullptr, "device", "FAKE", "Fake");
    if (!model) _exit(5);
    model->create = VirtualFake_ModelCreate;
    for (;;) {
        StateMachineWorker_Work(nullptr);
        // The owner takes what arrives into its points, as a value source does.
        for (LinkedList_Node* d = g_VirtualManager->devices.head; d; d = d->next)
            for (LinkedList_Node* p = ((VirtualDevice*)d->item)->points.head; p; p = p->next)
                VirtualPoint_GetValue((VirtualPoint*)p->item, nullptr);
        usleep(500);
    }
}

// Waits for the next answer of the stand-in (not an event).
json_t* Ask(StandIn& s, const std::string& line, uint64_t ms = 10000) {
    size_t before = s.answers.size();
    s.Send(line);
    for (uint64_t until = SystemMonotonicMS() + ms; SystemMonotonicMS() < until && s.answers.size() == before;)
        s.Read(20);
    return s.answers.size() > before ? s.answers[before] : nullptr;
}
std::string AskText(StandIn& s, const std::string& line, uint64_t ms = 10000) {
    json_t* answer = Ask(s, line, ms);
    return answer ? corerig::Compact(answer) : "(none)";
}
// Reads the stand-in until an event satisfies `match`, at most `ms`.
template <typename F> json_t* AwaitEvent(StandIn& s, const char* name, uint64_t ms, F match) {
    for (uint64_t until = SystemMonotonicMS() + ms;; s.Read(20)) {
        for (json_t* e : s.Events(name))
            if (match(e)) return e;
        if (SystemMonotonicMS() >= until) return nullptr;
    }
}

} // namespace

TEST(VirtualTwoControllers, AValueWrittenOnOneReachesAPointOfTheOtherThroughTheCloud) {
    if (access(CloudSimProgram().c_str(), X_OK) != 0) GTEST_SKIP() << CloudSimProgram() << " is not built";
    std::string home = Test_MakeTempDir("twocontrollers");
    std::string cloudDir = home + "/cloud";
    mkdir(cloudDir.c_str(), 0700);
    Controller a, b;
    const uint8_t macA[6] = {0x02, 0x00, 0x00, 0x4f, 0x52, 0x4d}, macB[6] = {0x02, 0x00, 0x00, 0x4f, 0x52, 0x4e};
    memcpy(a.mac, macA, 6);
    memcpy(b.mac, macB, 6);
    for (Controller* c : {&a, &b}) {
        c->id = IdOf(c->mac);
        c->dir = home + "/" + c->id;
        mkdir(c->dir.c_str(), 0755);
        // The stand-in trusts both devices' keys, as the authentication server would.
        ASSERT_EQ(ComPublicKey_SaveToFile(Pair(c->id.c_str()).publicKey, (cloudDir + "/" + c->id + ".public").c_str()), 0);
    }
    ASSERT_NE(a.id, b.id);
    {
        StandIn cloud;
        ASSERT_TRUE(cloud.Start(cloudDir, 0));
        for (Controller* c : {&a, &b}) {
            c->pid = fork();
            if (c->pid == 0) RunController(*c, cloud.port, cloudDir);
            ASSERT_GT(c->pid, 0);
        }
        struct Reap {
            Controller* cs[2];
            ~Reap() {
                for (Controller* c : cs)
                    if (c->pid > 0) {
                        kill(c->pid, SIGKILL);
                        waitpid(c->pid, nullptr, 0);
                    }
            }
        } reap{{&a, &b}};

        for (Controller* c : {&a, &b})
            ASSERT_EQ(AskText(cloud, "wait @" + c->id + " encrypted 30000", 32000), R"J({"ok":true})J") << c->id;
        std::string A = "@" + a.id, B = "@" + b.id;

        // A: one output; B: a plain point, an input connected to a local source, that source.
        auto call = [&](const std::string& who, const char* method, const std::string& params) {
            return AskText(cloud, "call " + who + " STRING(VirtualDevice) " + method + " " + params);
        };
        EXPECT_EQ(call(A, "create",
                       std::string(R"J({"model":"FAKE","id":")J") + DA +
                           R"J(","name":"A","data":{"points":[{"name":"out","direction":1,"type":7}]}})J")
                      .rfind(R"J({"code":0,)J", 0),
                  0u);
        EXPECT_EQ(call(B, "create",
                       std::string(R"J({"model":"FAKE","id":")J") + DB +
                           R"J(","name":"B","data":{"points":[{"name":"in","direction":1,"type":7},)J"
                           R"J({"name":"locked","direction":0,"type":7},{"name":"fixed","direction":1,"type":7}]}})J")
                      .rfind(R"J({"code":0,)J", 0),
                  0u);
        std::string out = std::string(DA) + ".out", in = std::string(DB) + ".in", locked = std::string(DB) + ".locked";
        EXPECT_EQ(call(A, "connect", R"J({"src":")J" + out + R"J(","dst":")J" + in + R"J("})J"), R"J({"code":0,"data":{}})J");
        EXPECT_EQ(call(A, "connect", R"J({"src":")J" + out + R"J(","dst":")J" + locked + R"J("})J"), R"J({"code":0,"data":{}})J");
        EXPECT_EQ(call(B, "connect", R"J({"src":")J" + locked + R"J(","dst":")J" + DB + R"J(.fixed"})J"),
                  R"J({"code":0,"data":{}})J");
        json_t* listed = Ask(cloud, "devices " + B);
        ASSERT_NE(listed, nullptr);
        json_t* devices = jansson_object_get(jansson_object_get(listed, "data"), "devices");
        ASSERT_EQ(jansson_array_size(devices), 1u);
        EXPECT_STREQ(jansson_readString(jansson_array_get(devices, 0), "id"), DB);
        // A's device is not B's to answer for.
        EXPECT_EQ(AskText(cloud, "read " + B + " " + out, 8000), R"J({"error":"timeout"})J");
        EXPECT_EQ(AskText(cloud, "read " + A + " " + out), R"J({"code":0,"data":{"settings":{},"value":"I32(0)"}})J");

        // A viewer on A, then a write on A.
        EXPECT_EQ(JSON_getString(Ask(cloud, "watch " + A), "data/status", "", nullptr), std::string("alive"));
        EXPECT_EQ(AskText(cloud, "write " + A + " " + out + " I32(77)"), R"J({"code":0,"data":{"value":"I32(77)"}})J");

        // It leaves A towards both of B's points and is handed to B.
        for (const std::string& dst : {in, locked}) {
            json_t* pushed = AwaitEvent(cloud, "point", 10000, [&](json_t* e) {
                return JSON_getString(e, "id", "", nullptr) == dst &&
                       JSON_getString(e, "value", "", nullptr) == std::string("I32(77)");
            });
            ASSERT_NE(pushed, nullptr) << dst;
            EXPECT_EQ(JSON_getString(pushed, "device", "", nullptr), a.id);
            EXPECT_EQ(corerig::Compact(jansson_object_get(pushed, "to")), "[\"" + b.id + "\"]");
        }
        // B's plain point takes it; the input with a connection keeps its source's value.
        bool taken = false;
        for (uint64_t until = SystemMonotonicMS() + 10000; !taken && SystemMonotonicMS() < until;)
            taken = AskText(cloud, "read " + B + " " + in) == R"J({"code":0,"data":{"settings":{},"value":"I32(77)"}})J";
        EXPECT_TRUE(taken);
        EXPECT_EQ(AskText(cloud, "read " + B + " " + locked), R"J({"code":0,"data":{"settings":{},"value":"I32(0)"}})J");
        // B refuses the value itself, whoever sends it.
        EXPECT_EQ(call(B, "point", R"J({"cmd":"set","id":")J" + locked + R"J(","value":"I32(5)"})J"),
                  R"J({"code":1,"data":"Failed to set value!"})J");

        // The viewer on A sees A's point mirrored with the new value.
        json_t* mirror = AwaitEvent(cloud, "value", 10000, [&](json_t* e) {
            return JSON_getString(e, "src", "", nullptr) == out &&
                   JSON_getString(e, "value", "", nullptr) == std::string("I32(77)");
        });
        ASSERT_NE(mirror, nullptr);
        EXPECT_EQ(JSON_getString(mirror, "device", "", nullptr), a.id);
        EXPECT_EQ(AskText(cloud, "unwatch " + A), R"J({"ok":true})J");
        cloud.Send("quit");
    }
    Test_RemoveTree(home);
}
