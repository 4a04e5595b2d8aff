/*
 * Drives the Serial functions against a real kernel terminal instead of a mock: bytes written to
 * the master end arrive at the port under test, and line settings are read back from the port's
 * own descriptor. SerialTest gives each of its tests a fresh pair and a port record, which the
 * test takes through initialize, open, use and dispose. Failures a pseudo terminal won't produce
 * by itself come from functions put in the global g_Serial_Platform, which teardown clears, or
 * from a broken pipe. The last two tests need no terminal and cover the settings lookup and the
 * heap-allocated record.
 */
#include "hardware/Serial.h"

#include "Libs/jansson.h"
#include "TestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

// A pseudo terminal pair: the test plays the device on the master side, the
// port under test opens the slave's node.
struct Pty {
    int master = -1, slave = -1;
    std::string path;
    bool Open() {
        char name[128];
        struct termios raw = {};
        cfmakeraw(&raw); // no echo of what the test plays before the port is open
        if (openpty(&master, &slave, name, &raw, nullptr) != 0) return false;
        path = name;
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK); // the test never waits
        return true;
    }
    // The slave stays open for the whole test, so the terminal and its settings outlast each close
    // of the port under test.
    ~Pty() {
        if (master >= 0) close(master);
        if (slave >= 0) close(slave);
    }
};

// Detects leaks: dup returns the lowest unused number, and closing it at once leaves that number
// free. If a descriptor leaks into slot 7, a result of 7 before becomes a higher one after.
// Descriptor 0 must be open, or dup gives -1.
int LowestFreeFd() {
    int fd = dup(0);
    if (fd >= 0) close(fd);
    return fd;
}

// Gives 1 once poll reports the descriptor, 0 after 5 s without an event and -1 on error, so
// callers compare with 1.
int WaitReadable(int fd) {
    struct pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, 5000);
}

int FailAttr(int, struct termios*) { return -1; }
int FailSpeed(struct termios*, speed_t) { return -1; }

class SerialTest : public ::testing::Test {
  protected:
    Pty pty;
    Serial port;
    void SetUp() override {
        if (!pty.Open()) GTEST_SKIP() << "no pseudo terminals here: " << strerror(errno);
    }
    void TearDown() override {
        // A failed ASSERT leaves the test body early, possibly with a failing function still
        // installed; clearing the global here keeps it from reaching the next test.
        g_Serial_Platform = {};
        Serial_Dispose(&port);
    }
};

} // namespace

TEST_F(SerialTest, BaudTableSetsLineSpeedAndKeepsGivenRate) {
    struct Row {
        int32_t baud;
        speed_t speed;
    } rows[] = {{1200, B1200},     {2400, B2400},     {4800, B38400},    {9600, B9600},
                {19200, B19200},   {38400, B38400},   {57600, B38400},   {115200, B115200},
                {230400, B230400}, {460800, B460800}, {921600, B921600}, {0, B38400},
                {-9600, B38400}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.baud);
        ASSERT_EQ(Serial_Initialize(&port, pty.path.c_str(), row.baud, 'n', 8, 1), 0);
        ASSERT_EQ(Serial_Open(&port), 0);
        struct termios t;
        ASSERT_EQ(tcgetattr(port.fd, &t), 0);
        // A pseudo terminal has no real bit rate, but the kernel stores the speed it is given, so
        // it can be read back. For the row with 0 the line reads B38400 while Serial_GetBaudRate
        // still returns 0.
        EXPECT_EQ(cfgetispeed(&t), row.speed);
        EXPECT_EQ(cfgetospeed(&t), row.speed);
        EXPECT_EQ(Serial_GetBaudRate(&port), row.baud);
        Serial_Dispose(&port);
    }
}

TEST_F(SerialTest, LineIsRaw8N1WhateverIsGiven) {
    ASSERT_EQ(Serial_Initialize(&port, pty.path.c_str(), 9600, 'y', 7, 2), 0);
    ASSERT_EQ(Serial_Open(&port), 0);
    EXPECT_TRUE(port.open);
    EXPECT_EQ(port.parity, 'y');
    EXPECT_EQ(port.dataBits, 7);
    EXPECT_EQ(port.stopBits, 2);
    struct termios t;
    ASSERT_EQ(tcgetattr(port.fd, &t), 0);
    // CSIZE masks a field of several bits, so the whole field is compared: on Linux CS7 is 0x20
    // and CS8 is 0x30, and a test for nonzero would accept both.
    EXPECT_EQ(t.c_cflag & CSIZE, (tcflag_t)CS8);
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(t.c_cflag & (CREAD | CLOCAL), (tcflag_t)(CREAD | CLOCAL));
    EXPECT_EQ(t.c_iflag & (IGNBRK | BRKINT | PARMRK | INPCK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXANY | IXOFF), 0u);
    EXPECT_EQ(t.c_oflag, 0u);
    EXPECT_EQ(t.c_lflag, 0u);
    // On a blocking descriptor these two would make a read wait for a first byte, then up to 0.1 s
    // between bytes. With O_NONBLOCK, checked below, a read returns at once.
    EXPECT_EQ(t.c_cc[VMIN], 1);
    EXPECT_EQ(t.c_cc[VTIME], 1);
    int fl = fcntl(port.fd, F_GETFL);
    EXPECT_TRUE(fl & O_NONBLOCK);
    EXPECT_TRUE(fcntl(port.fd, F_GETFD) & FD_CLOEXEC);
}

TEST_F(SerialTest, StaleInputDroppedThenBytesFlowBothWays) {
    // Raw mode matters here: in line mode these bytes would not count as readable without a
    // newline, and the wait below would time out.
    ASSERT_EQ(write(pty.master, "stale", 5), 5);
    // The terminal hands bytes on from a kernel work queue: wait until they
    // have landed, so the open finds them to drop (under load they may not yet).
    ASSERT_EQ(WaitReadable(pty.slave), 1);
    ASSERT_EQ(Serial_Initialize(&port, pty.path.c_str(), 115200, 'n', 8, 1), 0);
    ASSERT_EQ(Serial_Open(&port), 0);
    uint8_t buf[32];
    // An open port with nothing waiting reads 0, which callers can tell from the -1 of a closed
    // port.
    EXPECT_EQ(Serial_Read(&port, buf, sizeof buf), 0); // stale bytes gone, nothing waiting
    ASSERT_EQ(write(pty.master, "\x01\x02\x03", 3), 3);
    ASSERT_EQ(WaitReadable(port.fd), 1);
    ASSERT_EQ(Serial_Read(&port, buf, sizeof buf), 3);
    EXPECT_EQ(memcmp(buf, "\x01\x02\x03", 3), 0);

    EXPECT_EQ(Serial_WriteByte(&port, 0x7E), 1);
    EXPECT_EQ(Serial_Write(&port, "ab", 2), 2);
    ASSERT_EQ(WaitReadable(pty.master), 1);
    char got[8] = {};
    // The two writes, 1 and 2 bytes, come out of a single read as 3 bytes, in order.
    EXPECT_EQ(read(pty.master, got, sizeof got), 3);
    // The literal is split because a hex escape takes in every hex digit after it: a and b would
    // otherwise become part of the escape.
    EXPECT_EQ(std::string(got, 3), "\x7e" "ab");
}

TEST_F(SerialTest, ClosedPortRefusesEverythingAndClosesHarmlessly) {
    ASSERT_EQ(Serial_Initialize(&port, pty.path.c_str(), 115200, 'n', 8, 1), 0);
    uint8_t b = 0;
    EXPECT_EQ(Serial_Read(&port, &b, 1), -1);
    EXPECT_EQ(Serial_Write(&port, &b, 1), -1);
    EXPECT_EQ(Serial_FlushRX(&port), -1);
    EXPECT_EQ(Serial_FlushTX(&port), -1);
    EXPECT_EQ(Serial_Close(&port), 1);
    EXPECT_EQ(Serial_Close(&port), 1);
    EXPECT_EQ(port.fd, -1);

    // No second Serial_Initialize is needed: path and settings survive Serial_Close.
    ASSERT_EQ(Serial_Open(&port), 0);
    EXPECT_EQ(Serial_FlushTX(&port), 0);
    EXPECT_EQ(Serial_Close(&port), 1);
    EXPECT_EQ(port.fd, -1);
    EXPECT_FALSE(port.open);
    EXPECT_EQ(Serial_Close(&port), 1);
    ASSERT_EQ(Serial_Open(&port), 0); // the layers above re-open after errors
    EXPECT_TRUE(port.open);
}

TEST_F(SerialTest, OpenFailuresReportTheirCodeAndLeaveNoDescriptor) {
    std::string missing = pty.path + "-missing";
    // Taken after the pair is open and while the port is closed, so each row must return to
    // exactly this number.
    int before = LowestFreeFd();
    struct Row {
        const char* name;
        const char* path;
        // A null entry leaves that step to the normal call: the -3 rows get past reading the
        // attributes with a null first entry.
        Serial_Platform platform;
        int code;
        bool errLine;
    } rows[] = {
        {"missing node", missing.c_str(), {}, -1, true},
        {"regular file", "/proc/self/status", {}, -1, true},
        {"not a terminal", "/dev/null", {}, -2, false},
        {"no attributes", pty.path.c_str(), {FailAttr, nullptr, nullptr, nullptr}, -2, false},
        {"input speed refused", pty.path.c_str(), {nullptr, FailSpeed, nullptr, nullptr}, -3, false},
        {"output speed refused", pty.path.c_str(), {nullptr, nullptr, FailSpeed, nullptr}, -3, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        g_Serial_Platform = row.platform;
        Test_LogCapture log;
        ASSERT_EQ(Serial_Initialize(&port, row.path, 115200, 'n', 8, 1), 0);
        EXPECT_EQ(Serial_Open(&port), row.code);
        EXPECT_EQ(port.fd, -1);
        EXPECT_FALSE(port.open);
        uint8_t b = 0x55;
        EXPECT_EQ(Serial_Write(&port, &b, 1), -1);
        // Matters most for the -2 and -3 rows, which fail after the node was opened, so the open
        // has to close its descriptor again.
        EXPECT_EQ(LowestFreeFd(), before);
        std::string line = std::string("Opening of the serialport \"") + row.path + "\" failed!";
        EXPECT_EQ(log.contains(line.c_str()), row.errLine);
        Serial_Dispose(&port);
        g_Serial_Platform = {};
    }
    char got[4];
    // The master doesn't block, so with nothing to read this gives -1 rather than hanging; a 0x55
    // from one of the refused writes would make it positive.
    EXPECT_EQ(read(pty.master, got, sizeof got) > 0, false); // nothing reached the device
}

TEST_F(SerialTest, EpipeGivesMinusOneWithNoSignalPendingAndMaskUnchanged) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    // With no reader left, a write to p[1] fails with EPIPE and raises SIGPIPE, whose default
    // action ends the process.
    close(p[0]);
    sigset_t before, after, pending;
    ASSERT_EQ(pthread_sigmask(SIG_SETMASK, nullptr, &before), 0);
    errno = 0;
    EXPECT_EQ(Serial_safe_write(p[1], "x", 1), -1); // the process survives: no SIGPIPE delivered
    // The errno of the failed write must survive whatever signal handling Serial_safe_write does
    // after it.
    EXPECT_EQ(errno, EPIPE);
    ASSERT_EQ(sigpending(&pending), 0);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
    ASSERT_EQ(pthread_sigmask(SIG_SETMASK, nullptr, &after), 0);
    EXPECT_EQ(sigismember(&after, SIGPIPE), sigismember(&before, SIGPIPE));

    // Through a port whose descriptor meets the same broken pipe.
    ASSERT_EQ(Serial_Initialize(&port, pty.path.c_str(), 115200, 'n', 8, 1), 0);
    port.fd = p[1];
    port.open = true;
    EXPECT_EQ(Serial_Write(&port, "yz", 2), -1);
    ASSERT_EQ(sigpending(&pending), 0);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
    // Also gives up the port's claim on p[1], which the test closes itself; otherwise teardown
    // could close the same number again.
    port.fd = -1; // open without descriptor writes nothing
    EXPECT_EQ(Serial_Write(&port, "yz", 2), 0);
    port.open = false;
    close(p[1]);
}

TEST_F(SerialTest, SigpipeAlreadyPendingIsLeftPending) {
    // A SIGPIPE the caller holds blocked and pending belongs to the caller.
    sigset_t set, old, pending;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &set, &old), 0);
    // Blocked, the signal stays pending. Standard signals don't queue, so the one from the write
    // below merges with it, and Serial_safe_write can't tell them apart afterwards: discarding one
    // would lose the caller's.
    raise(SIGPIPE);
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    close(p[0]);
    EXPECT_EQ(Serial_safe_write(p[1], "x", 1), -1);
    ASSERT_EQ(sigpending(&pending), 0);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 1);
    struct timespec zero = {0, 0};
    // Takes the pending signal with a zero timeout. This must come before the old mask is
    // restored, or the unblocked SIGPIPE could end the test process.
    EXPECT_EQ(sigtimedwait(&set, nullptr, &zero), SIGPIPE);
    close(p[1]);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

TEST_F(SerialTest, OpeningNeverTakesTheTtyAsControllingTerminal) {
    // A child process is used because setsid would detach the test runner itself from its session.
    // It leaves through _exit, so the runner's exit handlers and buffered output don't run twice.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A session leader without a terminal would acquire the first tty it opens.
        if (setsid() < 0) _exit(2);
        Serial s;
        if (Serial_Initialize(&s, pty.path.c_str(), 115200, 'n', 8, 1) != 0 || Serial_Open(&s) != 0) _exit(3);
        // /dev/tty opens only for a process with a controlling terminal, so failure is the wanted
        // result. Exit status 0 means none was acquired, 1 that one was, 2 that setsid failed and
        // 3 that the port didn't open.
        int tty = open("/dev/tty", O_RDWR | O_NOCTTY);
        _exit(tty < 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(SerialSettingsTest, PortPathFromSettings) {
    json_error_t err;
    json_t* cfg = jansson_loads(
        R"({"hardware":{"board_port":"/dev/ttyS1","panel_port":42},"x":{"board_port":"ttyS1"}})", 0, &err);
    ASSERT_NE(cfg, nullptr);
    EXPECT_STREQ(Serial_PortFromSettings(cfg, SERIAL_SETTING_BOARD_PORT, SERIAL_DEFAULT_BOARD_PORT), "/dev/ttyS1");
    // The setting exists but holds the number 42, not a string, so the default is returned.
    EXPECT_STREQ(Serial_PortFromSettings(cfg, SERIAL_SETTING_PANEL_PORT, SERIAL_DEFAULT_PANEL_PORT), "/dev/ttyUSB3");
    // Here the value is a string, ttyS1, but has no leading slash, and the default is returned as
    // well.
    EXPECT_STREQ(Serial_PortFromSettings(cfg, "x/board_port", "/d"), "/d");
    EXPECT_STREQ(Serial_PortFromSettings(cfg, "hardware/none", "/d"), "/d");
    EXPECT_STREQ(Serial_PortFromSettings(nullptr, SERIAL_SETTING_BOARD_PORT, SERIAL_DEFAULT_BOARD_PORT),
                 "/dev/ttyUSB4");
    jansson_decref(cfg);
}

TEST(SerialRecordTest, InitializePtrAndDisposePtr) {
    Serial* port = nullptr;
    ASSERT_EQ(Serial_InitializePtr(nullptr, 9600, 'n', 8, 1, &port), 0);
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(port->fd, -1);
    EXPECT_EQ(port->path.length, 0u);
    EXPECT_EQ(Serial_Open(port), -1); // no path
    Serial_DisposePtr(&port);
    EXPECT_EQ(port, nullptr);
    // The first call set the pointer to null, and a repeated call must accept that.
    Serial_DisposePtr(&port);
}
