// A socket stand-in behind the UDP links (g_UDPLink_Platform): queued
// datagrams are what recvfrom reports (a reported size above the bytes given,
// as MSG_TRUNC gives), binds and options succeed, and every datagram a link
// sends must be one whole frame. The descriptors are real sockets that are
// never bound nor sent on, so that non-blocking set-up and close work.
#pragma once
#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

#include "wcom/UDPLink.h"
#include "wcom/wComFrame.h"

namespace fuzzudp {

struct Datagram {
    std::string bytes;
    ssize_t reported;
};
inline std::deque<Datagram>& Queue() {
    static std::deque<Datagram> queue;
    return queue;
}

inline int Socket(int domain, int type, int protocol) { return ::socket(domain, type, protocol); }
inline int SetSockOpt(int, int, int, const void*, socklen_t) { return 0; }
inline int Bind(int, const sockaddr*, socklen_t) { return 0; }
inline ssize_t RecvFrom(int, void* buffer, size_t size, int, sockaddr*, socklen_t*) {
    if (Queue().empty()) {
        errno = EAGAIN;
        return -1;
    }
    Datagram d = Queue().front();
    Queue().pop_front();
    memcpy(buffer, d.bytes.data(), d.bytes.size() < size ? d.bytes.size() : size);
    return d.reported;
}
inline ssize_t SendTo(int, const void* data, size_t length, int, const sockaddr*, socklen_t) {
    uint16_t body = 0;
    if (length == 0 ||
        wComFrame_CheckFrame((const uint8_t*)data, (uint32_t)length, ((const uint8_t*)data)[0], &body) != wComFrame_OK)
        abort();
    return (ssize_t)length;
}

inline void Install() { g_UDPLink_Platform = {Socket, SetSockOpt, Bind, RecvFrom, SendTo}; }

// `bytes` sealed into one data frame (cut to the largest body).
inline std::string Sealed(const std::string& bytes) {
    uint8_t frame[wComFrame_MAX_SIZE];
    size_t body = bytes.size() > wComFrame_MAX_BODY ? wComFrame_MAX_BODY : bytes.size();
    uint32_t built = wComFrame_Build(frame, wComFrame_Type_DATA, bytes.data(), (uint32_t)body);
    return std::string((const char*)frame, built);
}

} // namespace fuzzudp
