// The Modbus service end to end: the service registry, the virtual manager,
// devices of the model "MBS", the daemon tools/modbusd and a libmodbus peer
// (over TCP on 127.0.0.1 and over a serial line of two joined
// pseudo-terminals), mbpoll as the outside master of a slave device, and the
// scripted stand-in daemon where only the command line matters.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "ModbusPeer.h"
#include "ModbusRig.h"
#include "TestPeer.h"
#include "Libs/jansson.h"
#include "core/ComValue.h"
#include "core/Services.h"
#include "hardware/ModbusMaster.h"
#include "hardware/ModbusMasterDevice.h"
#include "hardware/ModbusService.h"
#include "hardware/ModbusSlaveDevice.h"
#include "points/VirtualDevice.h"
#include "points/VirtualManager.h"
#include "points/VirtualPoint.h"

using namespace mrig;

namespace {

// Runs the whole Modbus service inside the test process against real daemon processes and a
// scripted bus partner. Devices are created from JSON through the virtual manager; register values
// then travel from the partner through the daemon and its supervisor into the points, and written
// points travel back. Nothing moves by itself: each wait steps the scheduler and the injected
// clock, so a plain blocking call would stall the controller side. The global master registry is
// shared state that exists only while the service is enabled. The last fixture turns the roles
// round and lets an outside master talk to a slave device.
constexpr char DEV_A[] = "aaaaaaaa-1111-4222-8333-444444444444";
constexpr char DEV_B[] = "bbbbbbbb-1111-4222-8333-444444444444";
constexpr char DEV_C[] = "cccccccc-1111-4222-8333-444444444444";

// A null point gives an empty string, so a polling condition simply stays false instead of
// crashing.
std::string Value(VirtualPoint* p) {
    return p ? ComValue_ToString(&p->value) : "";
}

// Binding to port 0 lets the system choose the number. The socket is closed again before the
// return, so the number is not reserved for the caller, and 0 comes back when binding failed.
uint16_t FreePort() {
    uint16_t port = 0;
    int fd = TestPeer_BindUdp(0, &port); // a number the tests' TCP ports do not hold either
    if (fd >= 0) close(fd);
    return port;
}

// Brings up the manager, the service registry and the Modbus service on top of the rig, and offers
// helpers to create devices, reach their points and wait.
class ModbusServiceTest : public ModbusTest {
  protected:
    void SetUp() override {
        ModbusTest::SetUp();
        // Names the build folder as a place daemons may come from. It must be set before the
        // daemon path is, because the path check refuses that folder without it.
        setenv(MODBUSSERVICE_DIR_VARIABLE, ORMU_BINARY_DIR, 1);
        ASSERT_EQ(VirtualManager_Initialize(), 0);
        ASSERT_EQ(Services_InitializeGlobal(), 0);
        ASSERT_EQ(ModbusService_Initialize(), 0);
        UseDaemon(Bin("modbusd"));
        // Waits for the master registry and the device model, which the tests use without checking
        // them again.
        ASSERT_TRUE(Until([] { return g_ModbusMasterRegistry && MBS_Model(); }));
    }
    // The Modbus service goes first, while the manager and the registry it works with still exist.
    // The base class comes last because it disposes the scheduler and reaps the daemon processes.
    void TearDown() override {
        ModbusService_Dispose();
        VirtualManager_Dispose();
        Services_DisposeGlobal();
        unsetenv(MODBUSSERVICE_DIR_VARIABLE);
        ModbusTest::TearDown();
    }
    // Sends an update that holds the daemon path alone. A refused path does not fail here; the
    // service keeps the one it had.
    void UseDaemon(const std::string& path) {
        json_t* update = jansson_object();
        jansson_object_set_new(update, "daemon_path", jansson_string(path.c_str()));
        Service_UpdateConfig(g_ModbusService->service, update);
        jansson_decref(update);
    }
    // The pass after the switch lets the scheduler's tasks see the new state before the test looks
    // at it.
    void SetEnabled(bool on) {
        if (on) Service_Enable(g_ModbusService->service);
        else Service_Disable(g_ModbusService->service);
        Pass();
    }
    // The data is pasted in as raw JSON, so it must be a complete object. The id doubles as the
    // name. A refused device returns null, and the result code is compared with the expected one
    // either way.
    VirtualDevice* Create(const char* id, const std::string& data, int expected = 0) {
        std::string text = std::string(R"({"id":")") + id + R"(","name":")" + id + R"(","data":)" + data + "}";
        json_t* record = jansson_loads(text.c_str(), 0, nullptr);
        EXPECT_NE(record, nullptr) << text;
        VirtualDevice* device = nullptr;
        int rc = VirtualManager_CreateDevice(MBS_MODEL_KEY, record, &device);
        // The record belongs to this helper and is released after success and failure alike.
        jansson_decref(record);
        EXPECT_EQ(rc, expected) << data;
        return rc == 0 ? device : nullptr;
    }
    VirtualPoint* Point(VirtualDevice* device, const char* name) {
        VirtualPoint* point = nullptr;
        // A null device or a failed lookup leaves the point null, which Value turns into an empty
        // string.
        if (device) VirtualDevice_GetPoint(device, name, &point);
        return point;
    }
    // A failed assertion ends only this helper, not the calling test, which then fails at its next
    // wait.
    void Write(VirtualPoint* point, const char* text) {
        ComValue v;
        ASSERT_GT(ComValue_Parse(text, &v), 0);
        ASSERT_EQ(VirtualPoint_WriteValue(point, &v), 0);
    }
    static int Count(const std::vector<ModbusPeerRequest>& requests, int function, int address, int count) {
        int n = 0;
        // The comparison yields 0 or 1, so adding it up counts the requests that match in
        // function, address and count.
        for (const ModbusPeerRequest& r : requests)
            n += r.function == function && r.address == address && r.count == count;
        return n;
    }
    // Null while the service is stopped or the slot is empty. The address lies inside the
    // registry's master, so it should be fetched again after a restart and not kept.
    ModbusDaemon* Daemon(int master = 0) {
        return g_ModbusMasterRegistry && g_ModbusMasterRegistry->masters[master]
                   ? &g_ModbusMasterRegistry->masters[master]->daemon
                   : nullptr;
    }
    bool Ready(int master = 0) {
        // The supervisor is looked up anew in each round, since the master may appear only while
        // the wait is running.
        return Until([&] { return Daemon(master) && ModbusDaemon_IsReady(Daemon(master)); });
    }
    // Runs a program to its end while the controller keeps working.
    int RunWhileWorking(const std::vector<std::string>& argv, const std::string& log) {
        // The program may be waiting for an answer that depends on the scheduler, so its end is
        // polled between passes.
        pid_t pid = TestPeer_Start(argv, log);
        if (pid < 0) return -1;
        int status = -1;
        // The wait does not block and gives the pid only once the process has ended, so the status
        // is read only after it was filled. The limit is 10 seconds of real time, with the
        // injected clock moving 20 ms per pass.
        bool done = Until([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 10000, 20);
        if (!done) TestPeer_Stop(pid);
        // -1 covers a program that did not start, ran out of time or was ended by a signal.
        return done && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // The bus argument is a run of JSON members without braces. The points cover neighbouring
    // registers in order, the same pair reversed, the single-address form with an unknown mode, a
    // scaled signed value and a coil.
    std::string MasterData(const std::string& bus, int slave = 1) {
        return R"({"type":"master",)" + bus + R"(,"slave_id":)" + std::to_string(slave) + R"(,"points":[
            {"name":"energy","type":11,"direction":1,"combine":"uint32_be","poll_interval":100,
             "registers":[{"address":100},{"address":101}]},
            {"name":"swapped","type":11,"direction":1,"combine":"uint32_be","poll_interval":100,
             "registers":[{"address":101},{"address":100}]},
            {"name":"legacy","type":11,"direction":1,"combine":"float32","poll_interval":100,"modbus_address":102},
            {"name":"setpoint","type":11,"direction":0,"combine":"int32_be","scale":0.5,
             "registers":[{"address":110},{"address":111}]},
            {"name":"relay","type":9,"direction":0,"registers":[{"function":1,"address":5}]}]})";
    }

    // Reads, subscriptions and writes against the peer, over whatever bus `data` names.
    void ReadsAndWrites(ModbusPeer& peer, const std::string& bus) {
        // With 1 and 2 in these registers, energy reads 1 * 65536 + 2 = 65538 and swapped reads 2
        // * 65536 + 1 = 131073, so a mixed-up word order cannot go unnoticed.
        peer.SetRegister(100, 1);
        peer.SetRegister(101, 2);
        peer.SetRegister(102, 5);
        Test_LogCapture log;
        VirtualDevice* device = Create(DEV_A, MasterData(bus));
        ASSERT_NE(device, nullptr);
        EXPECT_TRUE(log.contains("Unknown combine mode 'float32', defaulting to raw16"));
        VirtualPoint* energy = Point(device, "energy");
        ASSERT_TRUE(Until([&] { return Value(energy) == "DOUBLE(65538.0000)"; })) << Value(energy);
        ASSERT_TRUE(Until([&] { return Value(Point(device, "swapped")) == "DOUBLE(131073.0000)"; }));
        ASSERT_TRUE(Until([&] { return Value(Point(device, "legacy")) == "DOUBLE(5.0000)"; }));
        // Taken only after all three points have their values, so each kind of read has been seen
        // by the peer at least once.
        std::vector<ModbusPeerRequest> requests = peer.Requests();
        EXPECT_GT(Count(requests, 3, 100, 2), 0); // 100/101: one range of two
        EXPECT_GT(Count(requests, 3, 101, 1), 0); // 101/100: one request per register
        EXPECT_GT(Count(requests, 3, 100, 1), 0);
        // A range of two from 101 would bring in register 102, which belongs to another point.
        EXPECT_EQ(Count(requests, 3, 101, 2), 0);
        // The points follow the peer.
        peer.SetRegister(100, 0);
        // The two registers change one after the other, so a poll in between may deliver 0 * 65536
        // + 2 = 2. The wait passes over such a value until 7 arrives.
        peer.SetRegister(101, 7);
        ASSERT_TRUE(Until([&] { return Value(energy) == "DOUBLE(7.0000)"; })) << Value(energy);
        // Writes: one request per register, fc 6 for registers, fc 5 for coils.
        peer.ClearRequests();
        // -1 / 0.5 is -2, or 0xFFFFFFFE: the high word 0xFFFF goes to 110 and the low word 0xFFFE
        // to 111.
        Write(Point(device, "setpoint"), "DOUBLE(-1)");
        Write(Point(device, "relay"), "BOOL(true)");
        // Waits for the low word only. The high word is expected to be there by then, which holds
        // because the registers are written in their listed order.
        ASSERT_TRUE(Until([&] { return peer.Coil(5) && peer.Register(111) == 0xFFFE; }));
        EXPECT_EQ(peer.Register(110), 0xFFFF);
        requests = peer.Requests();
        // Exactly one, so a write that is repeated by a later pass fails the test as well.
        EXPECT_EQ(Count(requests, 6, 110, 1), 1);
        EXPECT_EQ(Count(requests, 6, 111, 1), 1);
        EXPECT_EQ(Count(requests, 5, 5, 1), 1);
        // Function 16 would write both registers in a single request; this master does not use it.
        EXPECT_EQ(Count(requests, 16, 110, 2), 0);
    }
};

TEST_F(ModbusServiceTest, MasterDeviceOverTcpReadsSubscribesAndWrites) {
    ModbusPeer peer;
    ASSERT_TRUE(peer.StartTcp());
    ReadsAndWrites(peer, R"("tcp_host":"127.0.0.1","tcp_port":)" + std::to_string(peer.port));
}

TEST_F(ModbusServiceTest, MasterDeviceOverASerialLineReadsSubscribesAndWrites) {
    ModbusPeer peer;
    // Some build machines offer no pseudo-terminals, so the test is skipped there and not failed.
    if (!peer.StartRtu()) GTEST_SKIP() << "no pseudo-terminals here";
    ReadsAndWrites(peer, R"("port":")" + peer.device + R"(","baud":115200)");
}

TEST_F(ModbusServiceTest, AKilledDaemonGoesOfflineOnceAndSubscribesAgain) {
    ModbusPeer peer;
    ASSERT_TRUE(peer.StartTcp());
    peer.SetRegister(100, 3);
    VirtualDevice* device = Create(DEV_A, MasterData(R"("tcp_host":"127.0.0.1","tcp_port":)" + std::to_string(peer.port)));
    VirtualPoint* energy = Point(device, "energy");
    // 3 * 65536 + 0 = 196608; register 101 has not been set and still holds 0.
    ASSERT_TRUE(Until([&] { return Value(energy) == "DOUBLE(196608.0000)"; }));
    ASSERT_TRUE(Until([&] { return ModbusMasterDevice_Of(device)->online == 1; }));
    // Started only once the device is online, so the offline lines counted below can stem only
    // from what follows.
    Test_LogCapture log;
    int pid = Daemon()->pid;
    // SIGKILL cannot be caught, so the daemon has no chance to say goodbye and the loss must be
    // noticed from outside.
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    ASSERT_TRUE(Until([&] { return log.contains("Daemon lost"); }));
    EXPECT_EQ(ModbusMasterDevice_Of(device)->online, 0);
    // Larger steps carry the injected clock through the restart delay in fewer rounds.
    ASSERT_TRUE(Until([&] { return log.contains("re-subscribing 1 slave(s)"); }, 10000, 250));
    EXPECT_NE(Daemon()->pid, pid);
    // The point still shows the old value, so only a changed register proves that the new daemon
    // delivers readings.
    peer.SetRegister(100, 0);
    ASSERT_TRUE(Until([&] { return Value(energy) == "DOUBLE(0.0000)"; }));
    size_t first = log.text.find("slave_id=1 is now OFFLINE");
    ASSERT_NE(first, std::string::npos);
    // Searches on from just after the first hit: the loss must be reported once, not again with
    // each further attempt.
    EXPECT_EQ(log.text.find("slave_id=1 is now OFFLINE", first + 1), std::string::npos);
    // A slave that stops answering: errors, offline, and online again on the next values.
    log.clear();
    // This time the slave falls silent while its daemon keeps running, the second way for a device
    // to go offline.
    peer.SetSilent(true);
    ASSERT_TRUE(Until([&] { return ModbusMasterDevice_Of(device)->online == 0; }));
    EXPECT_TRUE(log.contains("code=110"));
    peer.SetSilent(false);
    ASSERT_TRUE(Until([&] { return ModbusMasterDevice_Of(device)->online == 1; }));
}

TEST_F(ModbusServiceTest, DevicesOnOneBusShareOneDaemonAndTheLimitsAreKept) {
    // Only the bookkeeping of masters and slaves matters here, so the scripted daemon stands in
    // and no bus partner is needed.
    UseDaemon(Bin("fakemodbusd"));
    SetEnabled(false);
    // Switched off and on before any device exists, so the masters below are made after the path
    // has changed.
    SetEnabled(true);
    const std::string bus = R"("tcp_host":"127.0.0.1","tcp_port":1502)";
    ASSERT_NE(Create(DEV_A, MasterData(bus, 1)), nullptr);
    ASSERT_NE(Create(DEV_B, MasterData(bus, 2)), nullptr);
    // Both devices name the same host and port and therefore share one master with two slaves. The
    // third differs only in its port and gets a master of its own.
    EXPECT_EQ(g_ModbusMasterRegistry->count, 1);
    EXPECT_EQ(g_ModbusMasterRegistry->masters[0]->slaveCount, 2u);
    ASSERT_NE(Create(DEV_C, MasterData(R"("tcp_host":"127.0.0.1","tcp_port":1503)")), nullptr);
    EXPECT_EQ(g_ModbusMasterRegistry->count, 2);
    // Both daemons must be up before their process ids can be compared.
    ASSERT_TRUE(Ready(0));
    ASSERT_TRUE(Ready(1));
    EXPECT_NE(Daemon(0)->pid, Daemon(1)->pid);
    // 32 devices on a bus, not 33; 8 buses, not 9.
    Test_LogCapture log;
    // Two devices are on this bus already, so the ids 3 to 32 add thirty and fill it to exactly
    // 32.
    for (int i = 3; i <= 32; ++i) {
        char id[40];
        // The number is padded to twelve digits to keep the shape of a UUID: 36 characters and the
        // end mark fit into 40.
        snprintf(id, sizeof id, "aaaaaaaa-1111-4222-8333-%012d", i);
        ASSERT_NE(Create(id, R"({"type":"master",)" + bus + R"(,"slave_id":)" + std::to_string(i) + "}"), nullptr) << i;
    }
    EXPECT_EQ(g_ModbusMasterRegistry->masters[0]->slaveCount, 32u);
    EXPECT_EQ(Create("dddddddd-1111-4222-8333-444444444444", R"({"type":"master",)" + bus + R"(,"slave_id":33})", -3),
              nullptr);
    EXPECT_TRUE(log.contains("Max slaves reached"));
    // Six more ports on top of the two masters in use make eight, the most the registry takes.
    for (int port = 1504; port <= 1509; ++port) {
        char id[40];
        snprintf(id, sizeof id, "eeeeeeee-1111-4222-8333-%012d", port);
        ASSERT_NE(Create(id, R"({"type":"master","tcp_host":"127.0.0.1","tcp_port":)" + std::to_string(port) + "}"),
                  nullptr);
    }
    EXPECT_EQ(g_ModbusMasterRegistry->count, 8);
    EXPECT_EQ(Create("ffffffff-1111-4222-8333-444444444444", R"({"type":"master","tcp_host":"127.0.0.1","tcp_port":1510})",
                     -3),
              nullptr);
    EXPECT_TRUE(log.contains("Max masters reached"));
}

// Oversized numbers must fail and not wrap: cut to 32 bits the slave id 4294967297 would be 1, and
// cut to 16 bits 65537 registers would also be 1. Other cases lack a type or a bus, or carry text
// that would be read as an option.
TEST_F(ModbusServiceTest, BadDeviceSettingsAreRefusedNotCut) {
    const char* bad[] = {
        R"({"points":[]})",
        R"({"type":"gateway"})",
        R"({"type":"master"})",
        R"({"type":"master","port":"/dev/ttyS1","slave_id":256})",
        R"({"type":"master","port":"/dev/ttyS1","slave_id":4294967297})",
        R"({"type":"master","port":"-/dev/ttyS1"})",
        R"({"type":"master","port":"/tmp/ttyS1"})",
        R"({"type":"master","port":"/dev/ttyS1","parity":"X"})",
        R"({"type":"master","tcp_host":"--help"})",
        R"({"type":"master","tcp_host":"127.0.0.1","tcp_port":70000})",
        R"({"type":"slave","tcp_bind":"0.0.0.0 -x"})",
        R"({"type":"slave","port":"/dev/ttyS1","nb_registers":65537})",
    };
    for (const char* data : bad) {
        SCOPED_TRACE(data);
        VirtualDevice* device = nullptr;
        std::string text = std::string(R"({"id":")") + DEV_A + R"(","name":"x","data":)" + data + "}";
        json_t* record = jansson_loads(text.c_str(), 0, nullptr);
        // Any negative code will do, which is why this does not go through Create and its exact
        // comparison.
        EXPECT_LT(VirtualManager_CreateDevice(MBS_MODEL_KEY, record, &device), 0);
        jansson_decref(record);
    }
    // A refused device must leave nothing behind: no master opened for its bus and no record of
    // either kind.
    EXPECT_EQ(g_ModbusMasterRegistry->count, 0);
    EXPECT_EQ(ModbusMasterDevice_Count() + ModbusSlaveDevice_Count(), 0);
}

TEST_F(ModbusServiceTest, CommandLinesCarryTheDefaults) {
    UseDaemon(Bin("fakemodbusd"));
    SetEnabled(false);
    SetEnabled(true);
    struct Case {
        const char* id;
        const char* data;
        // The arguments between the program's own path and the socket path, which differs from run
        // to run.
        std::vector<std::string> tail;
    } cases[] = {
        {DEV_A, R"({"type":"master","port":"/dev/ttyS7"})", {"--master", "/dev/ttyS7", "9600", "N", "8", "1"}},
        {DEV_B, R"({"type":"master","tcp_host":"meter.local"})", {"--master", "--tcp", "meter.local", "502"}},
        {DEV_C, R"({"type":"slave","tcp_bind":"127.0.0.1"})",
         {"--slave", "--tcp", "127.0.0.1", "502", "0", "0", "100", "0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data);
        // Removes the list of the case before; otherwise the wait below would be satisfied at once
        // by old arguments.
        unlink("argv.txt");
        // The script is handed over through the environment, so it has to be in place before the
        // device starts its daemon.
        Script("argv argv.txt\nhold\n");
        ASSERT_NE(Create(c.id, c.data), nullptr);
        // The socket path is the last argument, so its appearance tells that the ones before it
        // have been written.
        ASSERT_TRUE(Until([] { return FileTest_Read("argv.txt").find(".sock") != std::string::npos; }));
        std::vector<std::string> argv = Lines(FileTest_Read("argv.txt"));
        // Two more than the tail: the program in front and the socket at the end.
        ASSERT_EQ(argv.size(), c.tail.size() + 2);
        EXPECT_EQ(argv[0], Bin("fakemodbusd"));
        EXPECT_EQ(std::vector<std::string>(argv.begin() + 1, argv.end() - 1), c.tail);
    }
}

// A path must be absolute, free of "..", inside a known folder, and name an executable regular
// file that not everyone can write to.
TEST_F(ModbusServiceTest, OnlyAPrivateExecutableInAKnownFolderIsTakenAsDaemonPath) {
    const std::string good = Bin("modbusd");
    FileTest_Write("loose", "#!/bin/sh\n");
    // Set explicitly because the mode given at creation is narrowed by the process's umask.
    chmod("loose", 0777);
    struct Case {
        std::string path;
        bool taken;
    } cases[] = {
        {good, true},
        {"modbusd", false},                        // relative
        {std::string(ORMU_BINARY_DIR) + "/../plain/modbusd", false},
        {dir + "/loose", false},                   // not in a known folder, and world-writable
        {std::string(ORMU_BINARY_DIR) + "/CMakeCache.txt", false}, // not executable
        {std::string(ORMU_BINARY_DIR), false},     // a folder
        {"/usr/bin/env", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(ModbusService_DaemonPathAllowed(c.path.c_str()), c.taken);
    }
    Test_LogCapture log;
    json_t* settings = jansson_loads(R"({"daemon_path":"/tmp/evil"})", 0, nullptr);
    // Hands back the settings in force, which the caller must release. The refused path is
    // replaced by the one already in use, and a log line names what was turned down.
    json_t* accepted = ModbusService_Configure(g_ModbusService, settings);
    EXPECT_STREQ(jansson_string_value(jansson_object_get(accepted, "daemon_path")), good.c_str());
    EXPECT_TRUE(log.contains("daemon_path '/tmp/evil' refused"));
    jansson_decref(accepted);
    jansson_decref(settings);
    // The very path that passed above fails once its folder is no longer announced, so the folder
    // rule alone decides here.
    unsetenv(MODBUSSERVICE_DIR_VARIABLE);
    EXPECT_FALSE(ModbusService_DaemonPathAllowed(good.c_str()));
}

// Stopping the service removes the masters but not the devices, which stay with the manager and
// find a new master after the start.
TEST_F(ModbusServiceTest, StopDetachesStartReattachesAndTheModelIsRegisteredOnce) {
    ModbusPeer peer;
    ASSERT_TRUE(peer.StartTcp());
    peer.SetRegister(100, 0);
    peer.SetRegister(101, 4);
    VirtualDevice* device = Create(DEV_A, MasterData(R"("tcp_host":"127.0.0.1","tcp_port":)" + std::to_string(peer.port)));
    VirtualPoint* energy = Point(device, "energy");
    ASSERT_TRUE(Until([&] { return Value(energy) == "DOUBLE(4.0000)"; }));
    // Two rounds, because a leftover from the first stop or a second registration of the model
    // would show only the next time.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        SetEnabled(false);
        EXPECT_EQ(g_ModbusMasterRegistry, nullptr);
        EXPECT_EQ(ModbusMasterDevice_Of(device)->master, nullptr);
        // The value is written while no master exists. It stays on the point and is sent after the
        // restart: 6 / 0.5 = 12 in the first round and 10 / 0.5 = 20 in the second.
        Write(Point(device, "setpoint"), round ? "DOUBLE(10)" : "DOUBLE(6)");
        Pass(); // nothing is sent while stopped
        // Changed during the stop, to 5 and then 6, so the expected reading can come only from a
        // fresh poll.
        peer.SetRegister(101, (uint16_t)(5 + round));
        SetEnabled(true);
        ASSERT_NE(ModbusMasterDevice_Of(device)->master, nullptr);
        std::string expected = round ? "DOUBLE(6.0000)" : "DOUBLE(5.0000)";
        ASSERT_TRUE(Until([&] { return Value(energy) == expected; })) << Value(energy);
        uint16_t written = round ? 20 : 12; // (x - 0) / 0.5
        ASSERT_TRUE(Until([&] { return peer.Register(111) == written; }));
    }
    int models = 0;
    // Counts the entries with this key in the manager's own list, where a repeated registration
    // would appear twice.
    for (LinkedList_Node* node = g_VirtualManager->models.head; node; node = node->next)
        models += strcmp(((VirtualDeviceModel*)node->item)->key, MBS_MODEL_KEY) == 0;
    EXPECT_EQ(models, 1);
    // A slave device cannot be made while the service is stopped.
    SetEnabled(false);
    Test_LogCapture log;
    // The expected code is checked inside Create; the log line shows which step refused.
    Create(DEV_B, R"({"type":"slave","tcp_bind":"127.0.0.1"})", -3);
    EXPECT_TRUE(log.contains("ModbusSlaveDevice_Create: _Initialize failed: -2"));
}

TEST_F(ModbusServiceTest, DevicesLetGoWhenTheManagerGoesAndComeBackWithTheNextOne) {
    ModbusPeer peer;
    ASSERT_TRUE(peer.StartTcp());
    peer.SetRegister(101, 9);
    Create(DEV_A, MasterData(R"("tcp_host":"127.0.0.1","tcp_port":)" + std::to_string(peer.port)));
    ASSERT_TRUE(Ready());
    // The manager goes away while the Modbus service keeps running. The devices and the model must
    // vanish, whereas the master stays in the registry with no slaves.
    VirtualManager_Dispose(); // the controller's Stop
    EXPECT_EQ(ModbusMasterDevice_Count(), 0);
    EXPECT_EQ(MBS_Model(), nullptr);
    EXPECT_EQ(g_ModbusMasterRegistry->masters[0]->slaveCount, 0u);
    // Steps the tasks once with no manager present, which the service has to get through.
    Pass();
    ASSERT_EQ(VirtualManager_Initialize(), 0); // and its Start
    // No device is created here again; the count returns to one by the service's own work during
    // the passes.
    ASSERT_TRUE(Until([] { return ModbusMasterDevice_Count() == 1; }));
    VirtualDevice* device = nullptr;
    // The earlier device went with the old manager, so it is looked up by its id and no old
    // pointer is used.
    ASSERT_EQ(VirtualManager_GetDeviceByID(DEV_A, &device), 0);
    ASSERT_TRUE(Until([&] { return Value(Point(device, "energy")) == "DOUBLE(9.0000)"; }));
}

// Adds mbpoll as an outside master, which reads and writes the slave device's tables over the bus.
class ModbusSlaveTest : public ModbusServiceTest {
  protected:
    std::string SlaveData(const std::string& bus) {
        // The raw string carries the delimiter J because the point value contains a bracket
        // followed by a quote, which would end a plain raw string. Eight bits are enough for the
        // coil at address 3.
        return R"({"type":"slave",)" + bus + R"J(,"nb_bits":8,"points":[
            {"name":"out","type":11,"direction":0,"value":"DOUBLE(42)","scale":0.5,"registers":[{"address":10}]},
            {"name":"in","type":11,"direction":1,"registers":[{"address":20}]},
            {"name":"switch","type":9,"direction":1,"registers":[{"function":1,"address":3}]}]})J";
    }
    // mbpoll's reply to a read of one holding register, "" when it failed.
    std::string Read(const std::vector<std::string>& target, int address) {
        // The options ask for a single poll with addresses counted from 0, so the numbers match
        // those in the point settings, a timeout of 2 seconds and, with type 4, holding registers.
        std::vector<std::string> argv = {mbpoll, "-0", "-1", "-o", "2", "-t", "4", "-r", std::to_string(address)};
        argv.insert(argv.end(), target.begin(), target.end());
        unlink("mbpoll.log");
        if (RunWhileWorking(argv, "mbpoll.log") != 0) return "";
        std::string out = FileTest_Read("mbpoll.log");
        // The reply is cut to the line of this address, so a number elsewhere in the output, such
        // as a port, cannot be taken for the value.
        size_t at = out.find("[" + std::to_string(address) + "]:");
        return at == std::string::npos ? "" : out.substr(at, out.find('\n', at) - at);
    }
    // Table "4" addresses holding registers and "0" coils. The value comes last because mbpoll
    // expects it after the host or device.
    int WriteOutside(const std::vector<std::string>& target, const char* table, int address, const char* value) {
        std::vector<std::string> argv = {mbpoll, "-0", "-1", "-o", "2", "-t", table, "-r", std::to_string(address)};
        argv.insert(argv.end(), target.begin(), target.end());
        argv.push_back(value);
        return RunWhileWorking(argv, "mbpoll.log");
    }
    void Serves(const std::string& bus, const std::vector<std::string>& target) {
        Test_LogCapture log;
        VirtualDevice* device = Create(DEV_A, SlaveData(bus));
        ASSERT_NE(device, nullptr);
        ModbusSlaveDevice* record = ModbusSlaveDevice_Of(device);
        ASSERT_TRUE(Until([&] { return ModbusDaemon_IsReady(&record->daemon) == 1; }));
        // Just one of the three points is pushed: the other two are inputs, filled from outside.
        EXPECT_TRUE(log.contains("Daemon ready — pushing 1 point(s)"));
        EXPECT_NE(Read(target, 10).find("84"), std::string::npos) << FileTest_Read("mbpoll.log"); // 42 / 0.5
        ASSERT_EQ(WriteOutside(target, "4", 20, "77"), 0) << FileTest_Read("mbpoll.log");
        ASSERT_TRUE(Until([&] { return Value(Point(device, "in")) == "DOUBLE(77.0000)"; }));
        ASSERT_EQ(WriteOutside(target, "0", 3, "1"), 0);
        ASSERT_TRUE(Until([&] { return Value(Point(device, "switch")) == "BOOL(True)"; }));
        // Unmapped, and served (direction 0): the points stay as they are.
        ASSERT_EQ(WriteOutside(target, "4", 30, "5"), 0);
        // The write itself succeeds on the bus, so the register now holds 5 while the point must
        // keep its 42.
        ASSERT_EQ(WriteOutside(target, "4", 10, "5"), 0);
        // There is no event to wait for when nothing should happen, so a few passes give a wrong
        // update the chance to show.
        for (int i = 0; i < 5; ++i)
            Pass();
        EXPECT_EQ(Value(Point(device, "out")), "DOUBLE(42.0000)");
        EXPECT_EQ(Value(Point(device, "in")), "DOUBLE(77.0000)");
        // A new value of a served point reaches the table.
        Write(Point(device, "out"), "DOUBLE(21)");
        // 21 / 0.5 = 42 has to replace the 5 written from outside. Each check runs mbpoll anew,
        // and the scheduler keeps working inside that run.
        ASSERT_TRUE(Until([&] { return Read(target, 10).find("42") != std::string::npos; }, 10000));
    }
    void SetUp() override {
        // Looked up before anything else is set up, so without the program no service is started
        // at all.
        mbpoll = TestPeer_FindProgram("mbpoll");
        if (mbpoll.empty()) GTEST_SKIP() << "mbpoll missing (scripts/setup installs it)";
        ModbusServiceTest::SetUp();
    }
    std::string mbpoll;
};

TEST_F(ModbusSlaveTest, AnOutsideMasterReadsServedPointsAndWritesInputPointsOverTcp) {
    // The same number goes to the device's settings and to mbpoll, since the daemon has to listen
    // where the master calls.
    uint16_t port = FreePort();
    Serves(R"("tcp_bind":"127.0.0.1","tcp_port":)" + std::to_string(port),
           {"-m", "tcp", "-p", std::to_string(port), "127.0.0.1"});
}

TEST_F(ModbusSlaveTest, AnOutsideMasterReadsServedPointsAndWritesInputPointsOverASerialLine) {
    // Joins two pseudo-terminals into one line: the daemon opens one end and mbpoll the other.
    ModbusPtyRelay relay;
    if (!relay.Start()) GTEST_SKIP() << "no pseudo-terminals here";
    // The device names only its port, so mbpoll has to match the defaults: 9600 baud, no parity
    // and slave address 1.
    Serves(R"("port":")" + relay.pathA + R"(")", {"-m", "rtu", "-b", "9600", "-P", "none", "-a", "1", relay.pathB});
}

} // namespace
