// Serial: a serial device node configured raw (8N1, no flow control, no line
// processing) and non-blocking, so that the board link, the panel bridge and
// the serial carrier block can poll it from their work steps. The record
// belongs to whoever embeds it; everything runs on the scheduler thread.
#include "hardware/Serial.h"

#include "Libs/JSON.h"
#include "core/NLog.h"
#include "core/WAllocator.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <iterator>
#include <new>

// Opens a device node, puts its line into raw mode and passes bytes through without waiting.
// Serial_Open runs Serial_SetupComPort, marks the record open and then drains old input; reads and
// writes refuse a record that is not open. All writes end in Serial_safe_write, which keeps a
// broken pipe from raising a signal in the process. Four system calls go through a replaceable
// table, while the others are made directly. The link functions at the end only cast their context
// to the record and forward the call.
static const char LOG_TAG[] = "Serial";

// Starts with all entries null, so every Sys_ wrapper below uses the real call until an entry is
// set. Each wrapper looks at its entry on each call, so a change takes effect at once.
Serial_Platform g_Serial_Platform = {};

static int Sys_tcgetattr(int fd, struct termios* t) {
    return g_Serial_Platform.tcgetattr ? g_Serial_Platform.tcgetattr(fd, t) : tcgetattr(fd, t);
}
static int Sys_cfsetispeed(struct termios* t, speed_t s) {
    return g_Serial_Platform.cfsetispeed ? g_Serial_Platform.cfsetispeed(t, s) : cfsetispeed(t, s);
}
static int Sys_cfsetospeed(struct termios* t, speed_t s) {
    return g_Serial_Platform.cfsetospeed ? g_Serial_Platform.cfsetospeed(t, s) : cfsetospeed(t, s);
}
static ssize_t Sys_write(int fd, const void* data, size_t n) {
    return g_Serial_Platform.write ? g_Serial_Platform.write(fd, data, n) : write(fd, data, n);
}

struct BaudRow {
    int32_t baud;
    speed_t speed;
};
static constexpr BaudRow s_BaudTable[] = {
    {1200, B1200},     {2400, B2400},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
};
static_assert(std::size(s_BaudTable) == 9);

// Only exact rates match: 115200 gives B115200, while 57600 has no row and gives B38400.
speed_t Serial_SpeedForBaud(int32_t baud) {
    for (const BaudRow& row : s_BaudTable)
        if (row.baud == baud) return row.speed;
    return B38400;
}

int Serial_Initialize(Serial* port, const char* path, int32_t baud, uint8_t parity, uint8_t dataBits,
                      uint8_t stopBits) {
    // The record is overwritten without being disposed, so it must not hold a path or an open
    // descriptor from earlier use.
    if (!port) return -1;
    *port = Serial{};
    if (wString_Initialize(&port->path, 16) != 0) return -1;
    if (path && wString_Set(&port->path, path) != 0) {
        wString_Dispose(&port->path);
        return -1;
    }
    port->baud = baud;
    port->parity = parity;
    port->dataBits = dataBits;
    port->stopBits = stopBits;
    return 0;
}

int Serial_InitializePtr(const char* path, int32_t baud, uint8_t parity, uint8_t dataBits, uint8_t stopBits,
                         Serial** out) {
    void* block = WAllocator_Alloc(sizeof(Serial));
    if (!block) return -1;
    Serial* port = new (block) Serial{};
    if (Serial_Initialize(port, path, baud, parity, dataBits, stopBits) != 0) {
        WAllocator_Free(port);
        return -1;
    }
    // Without an out pointer the call still returns 0, but the record is already gone again.
    if (out)
        *out = port;
    else
        Serial_DisposePtr(&port); // nobody would ever free it
    return 0;
}

int Serial_SetupComPort(int* fd, const char* path, int32_t baud, uint8_t parity, uint8_t dataBits,
                        uint8_t stopBits) {
    (void)parity, (void)dataBits, (void)stopBits; // every port runs 8N1
    // O_NOCTTY: the board's tty must never become the daemon's controlling
    // terminal (a hang-up would then kill it). O_NONBLOCK from the start: an
    // open that waits for carrier would stall the whole scheduler.
    int d = path ? open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC) : -1;
    struct stat st;
    // Opening succeeds for a regular file too, so the node's type is checked on the descriptor
    // itself and anything but a character device is closed again.
    if (d >= 0 && (fstat(d, &st) != 0 || !S_ISCHR(st.st_mode))) {
        close(d);
        d = -1;
    }
    if (d < 0) return LOG_FAIL(-1, "Opening of the serialport \"%s\" failed!", path ? path : "");
    int flags = fcntl(d, F_GETFL);
    if (flags != -1) fcntl(d, F_SETFL, flags | O_NONBLOCK);

    // The current attributes are read first and then changed, so that fields not touched below
    // keep the driver's values.
    struct termios t;
    if (Sys_tcgetattr(d, &t) != 0) {
        close(d);
        return -2;
    }
    speed_t speed = Serial_SpeedForBaud(baud);
    if (Sys_cfsetispeed(&t, speed) != 0 || Sys_cfsetospeed(&t, speed) != 0) {
        close(d);
        return -3;
    }
    // CSIZE is a mask over the character-size bits and has to be cleared before CS8 is set, or the
    // old size would mix in. CREAD turns the receiver on and CLOCAL makes the line ignore the
    // modem control signals.
    t.c_cflag &= ~(tcflag_t)(PARENB | CSTOPB | CSIZE | CRTSCTS);
    t.c_cflag |= CS8 | CREAD | CLOCAL;
    // These flags would alter or swallow binary data: ICRNL turns byte 0x0D into 0x0A, ISTRIP cuts
    // the eighth bit, and IXON takes 0x11 and 0x13 as flow control.
    t.c_iflag &= ~(tcflag_t)(IGNBRK | BRKINT | PARMRK | INPCK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXANY | IXOFF);
    t.c_oflag = 0;
    // Clears canonical mode, echo and signal characters: bytes arrive without waiting for a line
    // end, and none of them can raise an interrupt.
    t.c_lflag = 0;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 1;
    (void)tcsetattr(d, TCSAFLUSH, &t);
    *fd = d;
    return 0;
}

int Serial_Open(Serial* port) {
    if (!port) return -1;
    if (port->open) Serial_Close(port); // re-open: never leak the old descriptor
    int fd = -1;
    int r = Serial_SetupComPort(&fd, port->path.buffer, port->baud, port->parity, port->dataBits,
                                port->stopBits);
    if (r < 0) {
        port->fd = -1;
        return r;
    }
    port->fd = fd;
    // Must be set before the flush, which refuses a port that is not open.
    port->open = r == 0;
    Serial_FlushRX(port);
    return r;
}

int Serial_FlushRX(Serial* port) {
    if (!port || !port->open) return -1;
    tcflush(port->fd, TCIOFLUSH);
    uint8_t scratch[8];
    // tcflush empties the driver's queues, and this loop takes what can still be read. It ends
    // because the descriptor is non-blocking: an empty line makes read fail instead of wait.
    while (read(port->fd, scratch, sizeof scratch) > 0) {
    }
    return 0;
}

int Serial_FlushTX(Serial* port) {
    if (!port || !port->open) return -1;
    tcflush(port->fd, TCIOFLUSH);
    return 0;
}

int32_t Serial_GetBaudRate(const Serial* port) {
    return port ? port->baud : 0;
}

int Serial_Read(Serial* port, void* buffer, int size) {
    if (!port || !port->open || port->fd < 0 || !buffer || size < 0) return -1;
    ssize_t n = read(port->fd, buffer, (size_t)size);
    if (n >= 0) return (int)n;
    // An empty line is no error on a non-blocking descriptor, so it is reported as 0 bytes and the
    // poller tries again on its next step.
    return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
}

int Serial_Write(Serial* port, const void* data, int length) {
    if (!port || !port->open) return -1;
    if (port->fd < 0) return 0;
    return Serial_safe_write(port->fd, data, length);
}

int Serial_WriteByte(Serial* port, uint8_t byte) {
    return Serial_Write(port, &byte, 1);
}

// SIGPIPE is blocked for the calling thread only, the write is made, and a signal it raised is
// collected before the old mask returns. Restoring the mask first would deliver the signal, whose
// default action ends the process.
int Serial_safe_write(int fd, const void* data, int length) {
    if (length < 0 || (!data && length > 0)) return -1;
    sigset_t pipeSet, oldMask, pending;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    if (pthread_sigmask(SIG_BLOCK, &pipeSet, &oldMask) != 0) return -1;
    if (sigpending(&pending) != 0) {
        pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
        return -1;
    }
    // Pending signals of one kind do not queue. A SIGPIPE that was already waiting belongs to
    // somebody else and must not be taken off below.
    bool wasPending = sigismember(&pending, SIGPIPE) == 1;
    ssize_t n = Sys_write(fd, data, (size_t)length);
    // The signal calls that follow may change errno, so the write's own value is kept and put back
    // at the end, where the caller can still tell EAGAIN from a real failure.
    int savedErrno = errno;
    if (n == -1 && savedErrno == EPIPE && !wasPending) {
        static const struct timespec zero = {0, 0};
        // With a zero timeout this takes the pending signal without waiting; only an interruption
        // by another signal repeats it.
        while (sigtimedwait(&pipeSet, nullptr, &zero) == -1 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
    errno = savedErrno;
    return n < 0 ? -1 : (int)n;
}

int Serial_Close(Serial* port) {
    // A second close does nothing, so Dispose and a re-open can call this whatever state the port
    // is in.
    if (port && port->open) {
        if (port->fd != -1) close(port->fd);
        port->fd = -1;
        port->open = false;
    }
    return 1;
}

void Serial_Dispose(Serial* port) {
    if (!port) return;
    Serial_Close(port);
    wString_Dispose(&port->path);
}

void Serial_DisposePtr(Serial** port) {
    if (!port || !*port) return;
    Serial_Dispose(*port);
    WAllocator_Free(*port);
    *port = nullptr;
}

const char* Serial_PortFromSettings(json_t* settings, const char* key, const char* def) {
    // Stays -1 when settings or key is null, so the default is then returned without a warning.
    int status = -1;
    const char* value = settings && key ? JSON_getString(settings, key, nullptr, &status) : nullptr;
    if (status == -1) return def;
    if (!value || value[0] != '/') {
        LOG_WRN("Warning! \"%s\" is not a device path: using %s", key, def);
        return def;
    }
    return value;
}

// ---- as a wComLink carrier ----

int Serial_LinkConnect(void* port) {
    return Serial_Open((Serial*)port);
}

int Serial_LinkRead(void* port, uint8_t* area, int size) {
    return Serial_Read((Serial*)port, area, size);
}

int Serial_LinkWrite(void* port, const uint8_t* data, int length) {
    return Serial_Write((Serial*)port, data, length);
}

int Serial_LinkDisconnect(void* port) {
    Serial_Close((Serial*)port);
    // Serial_Close returns 1 even on success, so its result is not passed on: the carrier's
    // disconnect reports 0.
    return 0;
}
