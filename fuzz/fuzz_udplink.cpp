// Fuzz harness: LAN datagrams into the UDP broadcast and multicast links,
// through the frame check, the network header layer, the transport and a
// device above them (a whole wCom party, so answers, segments and session
// messages reach what a neighbour's datagram reaches). The sockets are a
// stand-in: the input's datagrams are what recvfrom reports, sends are taken.
//
// Byte 0: bit 0 the multicast link. Then datagrams, each a flag byte (bit 0:
// the body is sealed into a good frame, bit 1: recvfrom reports more than it
// copied, as MSG_TRUNC does), a length byte and the bytes; the link is
// stepped after each. Checked: the sanitizers, the link never leaves its
// states, what it sends is one whole frame.
#include "FuzzBytes.h"
#include "FuzzUpper.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

#include "core/NLog.h"
#include "core/StateMachineWorker.h"
#include "wcom/UDPBroadcast.h"
#include "wcom/UDPLink.h"
#include "wcom/UDPMulticast.h"
#include "wcom/wComFrame.h"
#include "wcom/wComPeer.h"

namespace {

struct Datagram {
    std::string bytes;
    ssize_t reported;
};
std::deque<Datagram> g_Queue;

// A real socket that is never bound nor sent on, so that non-blocking set-up and close work.
int Socket(int domain, int type, int protocol) {
    return ::socket(domain, type, protocol);
}
int SetSockOpt(int, int, int, const void*, socklen_t) { return 0; }
int Bind(int, const sockaddr*, socklen_t) { return 0; }
ssize_t RecvFrom(int, void* buffer, size_t size, int, sockaddr*, socklen_t*) {
    if (g_Queue.empty()) {
        errno = EAGAIN;
        return -1;
    }
    Datagram d = g_Queue.front();
    g_Queue.pop_front();
    memcpy(buffer, d.bytes.data(), d.bytes.size() < size ? d.bytes.size() : size);
    return d.reported;
}
ssize_t SendTo(int, const void* data, size_t length, int, const sockaddr*, socklen_t) {
    uint16_t body = 0;
    if (wComFrame_CheckFrame((const uint8_t*)data, (uint32_t)length, ((const uint8_t*)data)[0], &body) !=
        wComFrame_OK)
        abort();
    return (ssize_t)length;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    NLog_SetGlobalLevel(NLOG_FTL);
    if (StateMachineWorker_Initialize() != 0) abort();
    g_UDPLink_Platform = {Socket, SetSockOpt, Bind, RecvFrom, SendTo};
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 8192) return 0;
    FuzzBytes in{data, size};
    const bool multicast = in.byte() & 1;
    wComPeer* party = new wComPeer; // large: kept off the stack
    wComPeer& peer = *party;
    if (wComPeer_Initialize(&peer, nullptr, nullptr) != 0) abort();
    UDPLink* link = nullptr;
    int rc = multicast ? UDPMulticast_InitializePtr("239.255.71.41", 47241, &link)
                       : UDPBroadcast_InitializePtr("255.255.255.255", 47241, &link);
    if (rc != 0 || !link) abort();
    link->funcOut.context = &peer.network;
    link->funcOut.received = wComNetwork_MessageReceived;
    link->funcOut.next = wComNetwork_NextMessage;

    uint64_t now = 1000;
    for (int i = 0; i < 8; i++)
        UDPLink_Work(link, now += 10); // up to Receive
    while (!in.done()) {
        uint8_t flags = in.byte();
        size_t n = in.byte() * 2u;
        std::string bytes;
        while (n-- > 0 && !in.done())
            bytes += (char)in.byte();
        if (flags & 1) {
            uint8_t frame[wComFrame_MAX_SIZE];
            size_t body = bytes.size() > wComFrame_MAX_BODY ? wComFrame_MAX_BODY : bytes.size();
            uint32_t built = wComFrame_Build(frame, wComFrame_Type_DATA, (const uint8_t*)bytes.data(), (uint32_t)body);
            bytes.assign((const char*)frame, built);
        }
        ssize_t reported = (ssize_t)bytes.size() + ((flags & 2) ? 1 + in.byte() * 4 : 0);
        g_Queue.push_back({bytes, reported});
        for (int i = 0; i < 4; i++) {
            UDPLink_Work(link, now += 10);
            wComPeer_Work(&peer, now);
            if (link->state <= UDPLink_State_None || link->state >= UDPLink_State_COUNT) abort();
        }
    }
    g_Queue.clear();
    UDPLink_DisposePtr(&link);
    wComPeer_Dispose(&peer);
    delete party;
    return 0;
}
