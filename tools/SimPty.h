// SimPty: the pseudo-terminal pair of a stand-in on a serial line (the panel,
// the I/O board). The slave side is set raw and stays open in the stand-in,
// so the line keeps its settings and the master does not read EIO while the
// controller has its side closed; the master is non-blocking.
#pragma once
#include <fcntl.h>
#include <pty.h>
#include <termios.h>

#include <string>

// 0 and the pair with the slave's path; -1 when no pair can be had.
inline int SimPty_Open(int* master, int* slave, std::string* path) {
    char name[256];
    if (openpty(master, slave, name, nullptr, nullptr) != 0) return -1;
    termios settings{};
    if (tcgetattr(*slave, &settings) == 0) {
        cfmakeraw(&settings);
        tcsetattr(*slave, TCSANOW, &settings);
    }
    *path = name;
    fcntl(*master, F_SETFL, fcntl(*master, F_GETFL) | O_NONBLOCK);
    fcntl(*master, F_SETFD, FD_CLOEXEC);
    fcntl(*slave, F_SETFD, FD_CLOEXEC);
    return 0;
}
