// The Modbus daemon supervisor against the scripted stand-in daemon
// (tools/fakemodbusd): command lines and socket paths, message splitting and
// checks, restarts with their back-off, stopping, descriptors, credentials,
// the private socket folder and collecting killed children.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <string>
#include <vector>

#include "ModbusRig.h"
#include "hardware/ModbusProtocol.h"

using namespace mrig;

namespace {

const std::string kFake = Bin("fakemodbusd");

// size is what the builder is told and may be smaller than the real buffer, which lets a row test
// the limit.
struct PathCase {
    const char* name;
    int (*build)(const char*, int, char*, size_t);
    const char* input;
    int port;
    size_t size;
    int result;
    const char* path;
};

// Adapters that drop the port, so the serial builders fit the same function pointer as the TCP
// ones.
int Serial(const char* d, int, char* b, size_t n) { return ModbusProtocol_SocketPath(d, b, n); }
int SerialSlave(const char* d, int, char* b, size_t n) { return ModbusProtocol_SlaveSocketPath(d, b, n); }

TEST(ModbusProtocolTest, SocketPathsComeFromTheWholeDevicePathAndAreNeverCut) {
    // A path that does not fit gives -1 and an empty string, since shortened names could make two
    // devices share one socket. The by-id row needs 76 characters and a terminator, more than 64;
    // /dev/ttyS1 needs 36 bytes in all, more than the 15 of the small buffer.
    const PathCase cases[] = {
        {"serial", Serial, "/dev/ttyS1", 0, 64, 0, "tmp/modbus/modbus_master_ttyS1.sock"},
        {"nested", Serial, "/dev/serial/ttyUSB0", 0, 64, 0, "tmp/modbus/modbus_master_serial_ttyUSB0.sock"},
        {"no slash", Serial, "ttyS2", 0, 64, 0, "tmp/modbus/modbus_master_ttyS2.sock"},
        {"tcp", ModbusProtocol_SocketPath_TCP, "127.0.0.1", 502, 64, 0, "tmp/modbus/modbus_master_127.0.0.1_502.sock"},
        {"slave", SerialSlave, "/dev/pts/3", 0, 64, 0, "tmp/modbus/modbus_slave_pts_3.sock"},
        {"slave tcp", ModbusProtocol_SlaveSocketPath_TCP, "0.0.0.0", 1502, 64, 0,
         "tmp/modbus/modbus_slave_0.0.0.0_1502.sock"},
        {"too long", Serial, "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI", 0, 64, -1, ""},
        {"small buffer", Serial, "/dev/ttyS1", 0, 15, -1, ""},
        {"none", Serial, nullptr, 0, 64, -1, ""},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts non-empty, so a builder that fails without clearing the buffer is caught.
        char buffer[64] = "x";
        EXPECT_EQ(c.build(c.input, c.port, buffer, c.size), c.result);
        EXPECT_STREQ(buffer, c.path);
    }
}

TEST(ModbusProtocolTest, PayloadsAreCheckedAgainstTheirFieldsAndCounts) {
    // result is 0 for a good payload, -1 for a malformed one and 1 for a type that is not checked
    // here. Counts are stored low byte first: in the first row 2, 0 announces two values of 2
    // bytes, which after 6 fixed bytes make 10.
    struct Case {
        uint8_t type;
        std::vector<uint8_t> payload;
        int result;
    } cases[] = {
        {4, {1, 3, 100, 0, 2, 0, 1, 0, 2, 0}, 0},       // 6 + 2 x 2
        {4, {1, 3, 100, 0, 3, 0, 1, 0, 2, 0}, -1},      // announces 3 values, carries 2
        {4, {1, 3}, -1},                                // shorter than its fixed part
        {5, {1, 3, 100, 0, 110, 0, 0, 0}, 0},
        {5, {1, 3, 100, 0, 110, 0, 0}, -1},
        {6, {1, 1}, 0},
        {6, {1}, -1},
        {8, {3, 10, 0, 1, 0, 7, 0}, 0},                 // 5 + 2 x 1
        {8, {3, 10, 0, 2, 0, 7, 0}, -1},
        {1, {1, 3, 0, 0, 1, 0, 232, 3, 0, 0}, 0},
        {9, {}, 1},                                     // left to the handler
    };
    for (const Case& c : cases) {
        // The cast makes the type print as a number; a uint8_t would be streamed as a character.
        SCOPED_TRACE(::testing::Message() << "type " << (int)c.type << " length " << c.payload.size());
        EXPECT_EQ(ModbusProtocol_CheckPayload(c.type, c.payload.data(), (uint16_t)c.payload.size()), c.result);
    }
}

class ModbusDaemonTest : public ModbusTest {
  protected:
    void TearDown() override {
        // Disposal comes before the base class clears up, and while the inbox, whose address the
        // supervisor holds, still exists.
        ModbusDaemon_Dispose(&d);
        ModbusTest::TearDown();
    }
    // Sets the supervisor up without starting a child; that happens when a test calls
    // ModbusDaemon_Work or drives it.
    void Init(const std::string& program = kFake) {
        ASSERT_EQ(ModbusDaemon_InitializeTCP(&d, "127.0.0.1", 1502, program.c_str(), Inbox::OnMessage, Inbox::OnState,
                                             &inbox),
                  0);
    }
    bool Ready() {
        return Drive(&d, [&] { return d.state == MODBUSDAEMON_READY; });
    }
    // Forces the supervisor into "ready" without a process, for feeding bytes.
    void FakeReady() {
        d.state = MODBUSDAEMON_READY;
    }
    // Milliseconds left of the restart wait, on the test's own monotonic clock. The result is
    // unsigned, so it makes sense only while the end of the wait lies ahead.
    uint64_t Suspension() { return d.task->suspendedUntil - clock.mono; }

    ModbusDaemon d;
    Inbox inbox;
};

TEST_F(ModbusDaemonTest, EachModeRunsItsExactCommandLine) {
    Script("argv argv.txt\nexit 0\n");
    const std::string sock = "tmp/modbus/";
    struct Case {
        const char* name;
        std::function<int(ModbusDaemon*)> init;
        std::vector<std::string> argv;
    } cases[] = {
        {"master serial",
         [](ModbusDaemon* r) { return ModbusDaemon_Initialize(r, "/dev/ttyS1", 9600, 'N', 8, 1, kFake.c_str(), nullptr, nullptr, nullptr); },
         {kFake, "--master", "/dev/ttyS1", "9600", "N", "8", "1", sock + "modbus_master_ttyS1.sock"}},
        {"master tcp",
         [](ModbusDaemon* r) { return ModbusDaemon_InitializeTCP(r, "meter.local", 502, kFake.c_str(), nullptr, nullptr, nullptr); },
         {kFake, "--master", "--tcp", "meter.local", "502", sock + "modbus_master_meter.local_502.sock"}},
        {"slave serial",
         [](ModbusDaemon* r) {
             return ModbusDaemon_InitializeSlaveRTU(r, "/dev/ttyUSB1", 19200, 'E', 7, 2, 8, 4, 100, 2, kFake.c_str(),
                                                    nullptr, nullptr, nullptr);
         },
         {kFake, "--slave", "/dev/ttyUSB1", "19200", "E", "7", "2", "8", "4", "100", "2",
          sock + "modbus_slave_ttyUSB1.sock"}},
        {"slave tcp",
         [](ModbusDaemon* r) {
             return ModbusDaemon_InitializeSlaveTCP(r, "0.0.0.0", 1502, 0, 0, 100, 0, kFake.c_str(), nullptr, nullptr,
                                                    nullptr);
         },
         {kFake, "--slave", "--tcp", "0.0.0.0", "1502", "0", "0", "100", "0", sock + "modbus_slave_0.0.0.0_1502.sock"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The file of the row before would satisfy the wait below at once.
        unlink("argv.txt");
        ModbusDaemon r;
        ASSERT_EQ(c.init(&r), 0);
        ModbusDaemon_Work(&r, clock.mono); // start
        EXPECT_EQ(r.state, MODBUSDAEMON_STARTING);
        // The socket path is the last argument, so once "sock" is in the file the arguments before
        // it are there too.
        EXPECT_TRUE(TestPeer_WaitLog("argv.txt", "sock", 3000));
        EXPECT_EQ(Lines(FileTest_Read("argv.txt")), c.argv);
        ModbusDaemon_Dispose(&r);
    }
}

TEST_F(ModbusDaemonTest, MessagesAreDeliveredWholeInOrderAndChecked) {
    Init();
    FakeReady();
    // One value message in three pieces: delivered once, with its last byte.
    const std::vector<uint8_t> values = {4, 10, 0, 1, 3, 100, 0, 2, 0, 0x34, 0x12, 0x78, 0x56};
    // The first piece ends inside the 3-byte header, which is the type and then the payload
    // length, low byte first. The second ends inside the payload, and the third brings the total
    // to 3 + 10 = 13 bytes.
    ASSERT_EQ(ModbusDaemon_Feed(&d, values.data(), 2), 0);
    ASSERT_EQ(ModbusDaemon_Feed(&d, values.data() + 2, 5), 0);
    EXPECT_TRUE(inbox.messages.empty());
    ASSERT_EQ(ModbusDaemon_Feed(&d, values.data() + 7, 6), 0);
    ASSERT_EQ(inbox.messages.size(), 1u);
    EXPECT_EQ(inbox.messages[0].payload, std::vector<uint8_t>(values.begin() + 3, values.end()));
    // A status, a header-only message and an error in one read, in that order;
    // a value message whose count does not match its length is dropped between them.
    Test_LogCapture log;
    // Four frames: type 6 with 2 bytes, type 9 with none, type 4 with 2, which is less than its
    // fixed part, and type 5 with 8. The bad one is skipped by its announced length, so the type 5
    // frame behind it is still found.
    const std::vector<uint8_t> merged = {6, 2, 0, 1, 1,  9, 0, 0,  4, 2, 0, 1, 3,
                                         5, 8, 0, 1, 3, 100, 0, 110, 0, 0, 0};
    ASSERT_EQ(ModbusDaemon_Feed(&d, merged.data(), (int32_t)merged.size()), 0);
    ASSERT_EQ(inbox.messages.size(), 4u);
    EXPECT_EQ(inbox.messages[1].type, 6);
    EXPECT_EQ(inbox.messages[2].type, 9);
    EXPECT_TRUE(inbox.messages[2].payload.empty());
    EXPECT_EQ(inbox.messages[3].type, 5);
    EXPECT_TRUE(log.contains("Malformed message type 4 (2 bytes) dropped"));
    EXPECT_EQ(d.held, 0);
}

TEST_F(ModbusDaemonTest, AFrameAnnouncingMoreThanTheBufferRestartsTheDaemon) {
    Init();
    FakeReady();
    Test_LogCapture log;
    const uint8_t header[] = {4, 0xFE, 0x0F, 1, 3}; // 4094 bytes announced
    // The refusal comes from the header alone, without waiting for the payload: 3 + 4094 bytes is
    // one more than the 4096 of the largest frame.
    EXPECT_EQ(ModbusDaemon_Feed(&d, header, sizeof header), -1);
    EXPECT_EQ(d.state, MODBUSDAEMON_DEAD);
    EXPECT_EQ(d.held, 0);
    EXPECT_EQ(inbox.states, std::vector<int>{0});
    EXPECT_TRUE(inbox.messages.empty());
    EXPECT_TRUE(log.contains("announces more than 4093 bytes"));
    // 4093 is still a frame.
    d.state = MODBUSDAEMON_READY;
    // 3 header bytes and 0x0FFD = 4093 payload bytes make exactly 4096. Type 9 has no layout to
    // check, so zeros will do as content.
    std::vector<uint8_t> big(4096, 0);
    big[0] = 9;
    big[1] = 0xFD;
    big[2] = 0x0F;
    EXPECT_EQ(ModbusDaemon_Feed(&d, big.data(), (int32_t)big.size()), 0);
    ASSERT_EQ(inbox.messages.size(), 1u);
    EXPECT_EQ(inbox.messages[0].payload.size(), 4093u);
}

TEST_F(ModbusDaemonTest, RestartsWaitTwoFourEightSixteenThirtyTwoThenSixtySecondsAndTwoAfterReady) {
    Script("exit 3\n");
    Init();
    Test_LogCapture log;
    // The wait doubles from 2000 ms with each failed start. After 32000 the next would be 64000
    // and is held at 60000.
    const uint64_t waits[] = {2000, 4000, 8000, 16000, 32000, 60000, 60000};
    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(Drive(&d, [&] { return d.state == MODBUSDAEMON_DEAD; }));
        EXPECT_EQ(Suspension(), waits[i]);
        std::string line = "Dead. Restarting in " + std::to_string(waits[i]) + "ms (attempt " + std::to_string(i + 1) + ")";
        EXPECT_TRUE(log.contains(line.c_str())) << line;
        ModbusDaemon_Work(&d, clock.mono); // the wait is over: start again
        EXPECT_EQ(d.state, MODBUSDAEMON_START);
    }
    EXPECT_TRUE(inbox.states.empty()); // never ready: the owner is not told
    Script("listen\naccept\nclose\nhold\n");
    ASSERT_TRUE(Drive(&d, [&] { return d.state == MODBUSDAEMON_READY; }));
    // Reaching ready resets the back-off, so the loss that follows waits 2000 ms again and not
    // 60000.
    EXPECT_EQ(d.backoff, 2000u);
    EXPECT_EQ(d.attempts, 0u);
    ASSERT_TRUE(Drive(&d, [&] { return d.state == MODBUSDAEMON_DEAD; }));
    EXPECT_TRUE(log.contains("Daemon closed socket"));
    EXPECT_EQ(Suspension(), 2000u);
    EXPECT_EQ(inbox.states, (std::vector<int>{1, 0}));
}

TEST_F(ModbusDaemonTest, SendIsRefusedUntilReady) {
    // The 300 ms before listening hold the supervisor in its connecting state, so that a send can
    // be tried there.
    Script("sleep 300\nlisten\naccept\nrecord got.txt\nhold\n");
    Init();
    const uint8_t payload[10] = {1, 3, 100, 0, 2, 0, 232, 3, 0, 0};
    ModbusMessage_Header header{MODBUS_MSG_SUBSCRIBE, 10};
    EXPECT_EQ(ModbusDaemon_Send(&d, &header, payload), -1); // start
    ModbusDaemon_Work(&d, clock.mono);
    EXPECT_EQ(ModbusDaemon_Send(&d, &header, payload), -1); // starting
    ModbusDaemon_Work(&d, clock.mono);
    ASSERT_EQ(d.state, MODBUSDAEMON_CONNECTING);
    EXPECT_EQ(ModbusDaemon_Send(&d, &header, payload), -1); // connecting: it binds late
    ASSERT_TRUE(Ready());
    EXPECT_EQ(ModbusDaemon_Send(&d, &header, payload), 0);
    // The bytes on the socket in hex: type 01, length 0a00 (10, low byte first), then the payload
    // unchanged.
    EXPECT_TRUE(TestPeer_WaitLog("got.txt", "010a0001036400020" "0e8030000", 3000));
}

TEST_F(ModbusDaemonTest, DisposalTermsThenKillsAndRemovesTheSocketFile) {
    Script("ignore-term\nlisten\naccept\nhold\n");
    Init();
    ASSERT_TRUE(Ready());
    // Kept for the check at the end, when the supervisor has already been disposed.
    int pid = d.pid;
    EXPECT_TRUE(FileTest_Exists(d.socketPath));
    uint64_t before = ProcTest_NowMS();
    ModbusDaemon_Dispose(&d);
    uint64_t took = ProcTest_NowMS() - before;
    EXPECT_GE(took, 45u); // SIGTERM was ignored for the whole wait
    EXPECT_LT(took, 1000u);
    EXPECT_FALSE(FileTest_Exists(d.socketPath));
    EXPECT_EQ(d.state, MODBUSDAEMON_START);
    EXPECT_EQ(d.task, nullptr);
    // A killed child may not be gone yet when disposal returns. ModbusDaemon_ReapPending collects
    // such children and returns how many are left; the loop gives it about a second.
    for (int i = 0; i < 200 && ModbusDaemon_ReapPending() > 0; ++i)
        ProcTest_SleepMS(5);
    // A child that has ended but was not waited for would still have its /proc entry.
    EXPECT_FALSE(ProcTest_Stat(pid).ok) << "the killed child was collected";
}

TEST_F(ModbusDaemonTest, AFailedExecIsRestartedAndTheChildClosesInheritedDescriptors) {
    // Not executable: the child's exec fails and it ends with code 1.
    FileTest_Write("not-a-program", "#!/bin/sh\n");
    Init(dir + "/not-a-program");
    Test_LogCapture log;
    ASSERT_TRUE(Drive(&d, [&] { return d.state == MODBUSDAEMON_DEAD; }));
    EXPECT_TRUE(log.contains("exited (code=1)"));
    ModbusDaemon_Dispose(&d);

    int leaked = open("/dev/null", O_RDONLY); // no close-on-exec
    // The descriptor has to lie above standard input, output and error, or the list below could
    // not tell it from them.
    ASSERT_GE(leaked, 3);
    Script("fds fds.txt\nexit 0\n");
    Init();
    ModbusDaemon_Work(&d, clock.mono);
    EXPECT_TRUE(TestPeer_WaitLog("fds.txt", "2\n", 3000));
    close(leaked);
    EXPECT_EQ(Lines(FileTest_Read("fds.txt")), (std::vector<std::string>{"0", "1", "2"}));
}

TEST_F(ModbusDaemonTest, ASocketServedByAnotherProcessIsNotConnected) {
    Script("sleep 3000\n"); // never listens
    Init();
    // Two steps: the first starts the child, the second moves on to connecting while nobody
    // listens yet.
    ModbusDaemon_Work(&d, clock.mono);
    ModbusDaemon_Work(&d, clock.mono);
    ASSERT_EQ(d.state, MODBUSDAEMON_CONNECTING);
    int impostor = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    strncpy(address.sun_path, d.socketPath, sizeof address.sun_path - 1);
    // The test process itself now serves the daemon's path. A connection to it can succeed, but
    // the peer's process id is not that of the child.
    ASSERT_EQ(bind(impostor, (sockaddr*)&address, sizeof address), 0);
    ASSERT_EQ(listen(impostor, 4), 0);
    Test_LogCapture log;
    ModbusDaemon_Work(&d, clock.mono);
    EXPECT_EQ(d.state, MODBUSDAEMON_CONNECTING);
    EXPECT_TRUE(log.contains("is not the daemon pid="));
    close(impostor);
}

TEST_F(ModbusDaemonTest, TheSocketFolderIsPrivateAndOnlySocketsAreRemoved) {
    ASSERT_EQ(ModbusProtocol_PrepareFolder(), 0);
    // Opened to everyone on purpose: initialising must bring an existing folder back to 0700, not
    // just create a new one that way.
    ASSERT_EQ(chmod(MODBUS_SOCKET_FOLDER, 0777), 0);
    Init();
    struct stat st{};
    // lstat looks at the entry itself and does not follow a link.
    ASSERT_EQ(lstat(MODBUS_SOCKET_FOLDER, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // A regular file at the socket path stays; the daemon then cannot bind and dies.
    FileTest_Write(d.socketPath, "keep");
    Script("listen\naccept\nhold\n");
    ASSERT_TRUE(Drive(&d, [&] { return d.state == MODBUSDAEMON_DEAD; }));
    EXPECT_EQ(FileTest_Read(d.socketPath), "keep");
    ModbusDaemon_Dispose(&d);
    // Disposal removes the daemon's socket file, but must spare a regular file under the same
    // name.
    EXPECT_EQ(FileTest_Read(d.socketPath), "keep");
    // A link in the folder's place is refused.
    Test_RemoveTree(dir + "/" + MODBUS_SOCKET_FOLDER);
    // The link leads to a real folder with mode 0700, so being a link is what gets it refused. Its
    // target is resolved from the folder that holds the link, hence the leading "..".
    ASSERT_EQ(mkdir("elsewhere", 0700), 0);
    ASSERT_EQ(symlink("../elsewhere", MODBUS_SOCKET_FOLDER), 0);
    ModbusDaemon other;
    EXPECT_EQ(ModbusDaemon_InitializeTCP(&other, "127.0.0.1", 1503, kFake.c_str(), nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(other.task, nullptr);
}

// Children of this process that have ended and are not collected.
int Zombies() {
    int count = 0;
    DIR* proc = opendir("/proc");
    while (dirent* entry = proc ? readdir(proc) : nullptr) {
        int pid = atoi(entry->d_name);
        // Names that are not process ids turn into 0 and are passed over.
        if (pid <= 0) continue;
        ProcStat st = ProcTest_Stat(pid);
        // st.ok comes first because a process may vanish between the listing and the look at its
        // status.
        count += st.ok && st.ppid == getpid() && st.state == 'Z';
    }
    if (proc) closedir(proc);
    return count;
}

TEST_F(ModbusDaemonTest, NoZombieIsLeftAfterAHundredRestarts) {
    // The children ignore SIGTERM, so each round leaves one to be killed and collected later, the
    // case in which zombies could pile up.
    Script("ignore-term\nlisten\naccept\nhold\n");
    Init();
    // Announces 65535 bytes, so each feed forces a restart out of the ready state.
    const uint8_t tooLong[] = {4, 0xFF, 0xFF};
    for (int round = 0; round < 100; ++round) {
        ASSERT_TRUE(Ready()) << round;
        ASSERT_EQ(ModbusDaemon_Feed(&d, tooLong, sizeof tooLong), -1); // restart: SIGTERM ignored, SIGKILL
        ModbusDaemon_Work(&d, clock.mono);                            // dead -> start
    }
    ModbusDaemon_Dispose(&d);
    for (int i = 0; i < 200 && ModbusDaemon_ReapPending() > 0; ++i)
        ProcTest_SleepMS(5);
    EXPECT_EQ(ModbusDaemon_ReapPending(), 0);
    // Counts every ended child of the test process, including one the supervisor might have lost
    // track of.
    EXPECT_EQ(Zombies(), 0);
}

} // namespace
