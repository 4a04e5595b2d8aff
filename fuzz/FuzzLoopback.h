// Loopback UDP sockets for the harnesses that play a server to a client's
// real socket (resolver, time server): bound to 127.0.0.1 on a port of the
// system's choice, with a short receive time-out so that a lost datagram
// never hangs a run.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstdlib>

namespace fuzzloopback {

inline int Bound() {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || bind(fd, (sockaddr*)&a, sizeof a) != 0) abort();
    timeval wait{0, 200000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    return fd;
}

inline uint16_t PortOf(int fd) {
    sockaddr_in a{};
    socklen_t n = sizeof a;
    if (getsockname(fd, (sockaddr*)&a, &n) != 0) abort();
    return ntohs(a.sin_port);
}

// The loopback address at a port.
inline sockaddr_in At(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

} // namespace fuzzloopback
