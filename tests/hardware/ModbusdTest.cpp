// The Modbus daemon program (tools/modbusd) over real sockets: the test is
// its controller on the UNIX socket and a libmodbus peer or outside master on
// 127.0.0.1. The loopback-only cases run in a private user and network
// namespace whose only interface is lo, as on a controller whose cable is
// pulled; they skip visibly where no such namespace can be made.
#include <gtest/gtest.h>

#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <modbus/modbus.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ModbusPeer.h"
#include "ModbusRig.h"
#include "TestPeer.h"
#include "hardware/ModbusProtocol.h"

using namespace mrig;

namespace {

struct Frame {
    int type = -1;
    std::vector<uint8_t> payload;
};

// One daemon process and the test's connection to it as its controller.
struct Daemon {
    pid_t pid = -1;
    int fd = -1;
    std::vector<uint8_t> held;

    // Starts the daemon with the arguments (the socket path last) and
    // connects to its socket: "" or what went wrong.
    std::string Start(const std::vector<std::string>& args, bool connect = true) {
        std::vector<std::string> argv = {Bin("modbusd")};
        argv.insert(argv.end(), args.begin(), args.end());
        path = args.back();
        pid = TestPeer_Start(argv, path + ".log");
        if (pid < 0) return "the daemon did not start";
        return connect ? Connect() : "";
    }
    std::string Connect() {
        for (int i = 0; i < 300; ++i) {
            int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un a{};
            a.sun_family = AF_UNIX;
            strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
            if (::connect(s, (sockaddr*)&a, sizeof a) == 0) {
                fd = s;
                return "";
            }
            close(s);
            int status;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return "the daemon exited (" + std::to_string(WEXITSTATUS(status)) + "): " + Log();
            }
            ProcTest_SleepMS(10);
        }
        return "the daemon's socket never opened";
    }
    std::string Log() const { return TestPeer_ReadFile(path + ".log"); }
    void Send(uint8_t type, const std::vector<uint8_t>& payload) {
        std::vector<uint8_t> f = {type, (uint8_t)payload.size(), (uint8_t)(payload.size() >> 8)};
        f.insert(f.end(), payload.begin(), payload.end());
        ASSERT_EQ(send(fd, f.data(), f.size(), MSG_NOSIGNAL), (ssize_t)f.size());
    }
    void Subscribe(uint8_t slave, uint8_t function, uint16_t start, uint16_t count, uint32_t interval) {
        std::vector<uint8_t> p(10);
        p[0] = slave, p[1] = function;
        ModbusProtocol_Put16(&p[2], start);
        ModbusProtocol_Put16(&p[4], count);
        ModbusProtocol_Put32(&p[6], interval);
        Send(MODBUS_MSG_SUBSCRIBE, p);
    }
    // The next frame of the type (others are passed over) within ms.
    bool Next(int type, Frame* out, int ms = 3000) {
        uint64_t end = ProcTest_NowMS() + (uint64_t)ms;
        for (;;) {
            while (held.size() >= 3) {
                size_t length = held[1] | held[2] << 8;
                if (held.size() < 3 + length) break;
                Frame f{held[0], std::vector<uint8_t>(held.begin() + 3, held.begin() + 3 + (long)length)};
                held.erase(held.begin(), held.begin() + 3 + (long)length);
                if (f.type == type) {
                    *out = f;
                    return true;
                }
            }
            uint64_t now = ProcTest_NowMS();
            if (now >= end) return false;
            pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, (int)(end - now)) <= 0) return false;
            uint8_t bytes[512];
            ssize_t n = recv(fd, bytes, sizeof bytes, 0);
            if (n <= 0) return false;
            held.insert(held.end(), bytes, bytes + n);
        }
    }
    ~Daemon() {
        if (fd >= 0) close(fd);
        if (pid > 0) TestPeer_Stop(pid);
    }
    std::string path;
};

// An outside master's connection to the daemon's TCP slave, tried for up to
// 3 s while the daemon sets up its listening socket: the context, or null.
modbus_t* ConnectOutside(uint16_t port) {
    modbus_t* outside = modbus_new_tcp("127.0.0.1", port);
    for (int i = 0; outside && i < 300; ++i) {
        if (modbus_connect(outside) == 0) return outside;
        ProcTest_SleepMS(10);
    }
    if (outside) modbus_free(outside);
    return nullptr;
}

int32_t Code(const Frame& error) {
    return (int32_t)ModbusProtocol_Get32(&error.payload[4]);
}

// Runs body in a child inside a new user and network namespace with only lo
// up: "" when it passed, "skip" when no such namespace can be made here,
// else what failed.
std::string InLoopbackOnlyNamespace(const std::function<std::string()>& body) {
    int out[2];
    if (pipe(out) != 0) return "pipe failed";
    pid_t pid = fork();
    if (pid < 0) return "fork failed";
    if (pid == 0) {
        close(out[0]);
        std::string result;
        if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
            result = "skip";
        } else {
            int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            ifreq r{};
            strcpy(r.ifr_name, "lo");
            if (s < 0 || ioctl(s, SIOCGIFFLAGS, &r) != 0 || (r.ifr_flags |= IFF_UP, ioctl(s, SIOCSIFFLAGS, &r)) != 0)
                result = "skip";
            else
                result = body();
            if (s >= 0) close(s);
        }
        if (result.empty()) result = "ok";
        (void)!write(out[1], result.data(), result.size());
        _exit(0);
    }
    close(out[1]);
    std::string result = ProcTest_ReadToEnd(out[0]);
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (result == "ok") return "";
    return result.empty() ? "the child ended without a result" : result;
}

class ModbusdTest : public ModbusTest {};

// Only lo is up: a master given 127.0.0.1 connects and reads, a slave given
// 127.0.0.1 listens and serves; a closed port is "connection refused" (111)
// and a name that cannot be looked up is reported with the look-up's own
// (negative) code, never as a refusal.
TEST_F(ModbusdTest, NumericAddressesNeedNoLookUpAndALookUpFailureIsItsOwn) {
    const std::string dir = this->dir;
    std::string result = InLoopbackOnlyNamespace([dir]() -> std::string {
        ModbusPeer peer;
        if (!peer.StartTcp()) return "the peer did not start";
        peer.SetRegister(100, 4242);
        Daemon master;
        std::string rc = master.Start({"--master", "--tcp", "127.0.0.1", std::to_string(peer.port), dir + "/m.sock"});
        if (!rc.empty()) return "master: " + rc;
        master.Subscribe(1, 3, 100, 1, 50);
        Frame f;
        if (!master.Next(MODBUS_MSG_VALUES, &f) || f.payload.size() != 8 || ModbusProtocol_Get16(&f.payload[6]) != 4242)
            return "master: no value read from 127.0.0.1: " + master.Log();

        struct Row {
            const char* what;
            std::string host;
            bool lookUp;
        };
        const Row rows[] = {{"closed port", "127.0.0.1", false}, {"unknown name", "no-such-host.invalid", true}};
        for (const Row& r : rows) {
            Daemon d;
            rc = d.Start({"--master", "--tcp", r.host, "9", dir + "/" + (r.lookUp ? "n" : "r") + ".sock"});
            if (!rc.empty()) return std::string(r.what) + ": " + rc;
            d.Subscribe(1, 3, 0, 1, 50);
            if (!d.Next(MODBUS_MSG_ERROR, &f) || f.payload.size() != 8) return std::string(r.what) + ": no error";
            if (r.lookUp ? Code(f) >= 0 : Code(f) != 111)
                return std::string(r.what) + ": code " + std::to_string(Code(f)) + " " + d.Log();
            // Repeated while the next attempt is not due: the same code.
            const int32_t first = Code(f);
            if (!d.Next(MODBUS_MSG_ERROR, &f) || Code(f) != first)
                return std::string(r.what) + ": the next error is not the same code";
        }

        Daemon slave;
        rc = slave.Start({"--slave", "--tcp", "127.0.0.1", "1502", "0", "0", "10", "0", dir + "/s.sock"});
        if (!rc.empty()) return "slave: " + rc;
        modbus_t* outside = ConnectOutside(1502);
        uint16_t word = 1;
        bool read = outside && modbus_read_registers(outside, 0, 1, &word) == 1;
        if (outside) modbus_free(outside);
        if (!read || word != 0) return "slave: an outside master could not read from 127.0.0.1:1502: " + slave.Log();
        return "";
    });
    if (result == "skip") GTEST_SKIP() << "no user and network namespace can be made here";
    EXPECT_EQ(result, "");
}

// The outside master's connection is sent when the controller connects, also
// when it connected before; and as it changes after.
TEST_F(ModbusdTest, SlaveTellsTheControllerTheConnectionItFinds) {
    for (bool early : {true, false}) {
        SCOPED_TRACE(early ? "outside master first" : "controller first");
        uint16_t port = 0;
        int probe = TestPeer_BindUdp(0, &port);
        if (probe >= 0) close(probe);
        Daemon slave;
        ASSERT_EQ(slave.Start({"--slave", "--tcp", "127.0.0.1", std::to_string(port), "0", "0", "10", "0",
                               dir + (early ? "/early.sock" : "/late.sock")},
                              false),
                  "");
        modbus_t* outside = nullptr;
        uint16_t word;
        if (early) { // connected (and served) before the controller is there
            outside = ConnectOutside(port);
            ASSERT_NE(outside, nullptr) << slave.Log();
            ASSERT_EQ(modbus_read_registers(outside, 0, 1, &word), 1);
        }
        ASSERT_EQ(slave.Connect(), "");
        Frame f;
        ASSERT_TRUE(slave.Next(MODBUS_MSG_STATUS, &f)) << slave.Log();
        EXPECT_EQ(f.payload, (std::vector<uint8_t>{0, (uint8_t)(early ? 1 : 0)}));
        if (!early) {
            outside = ConnectOutside(port);
            ASSERT_NE(outside, nullptr);
            ASSERT_TRUE(slave.Next(MODBUS_MSG_STATUS, &f));
            EXPECT_EQ(f.payload, (std::vector<uint8_t>{0, 1}));
        }
        modbus_close(outside);
        modbus_free(outside);
        ASSERT_TRUE(slave.Next(MODBUS_MSG_STATUS, &f));
        EXPECT_EQ(f.payload, (std::vector<uint8_t>{0, 0}));
    }
}

} // namespace
