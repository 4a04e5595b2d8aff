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
#include "FuzzUDP.h"

#include <cstdlib>
#include <string>

#include "core/NLog.h"
#include "core/StateMachineWorker.h"
#include "wcom/UDPBroadcast.h"
#include "wcom/UDPLink.h"
#include "wcom/UDPMulticast.h"
#include "wcom/wComFrame.h"
#include "wcom/wComPeer.h"


extern "C" int LLVMFuzzerInitialize(int*, char***) {
    NLog_SetGlobalLevel(NLOG_FTL);
    if (StateMachineWorker_Initialize() != 0) abort();
    fuzzudp::Install();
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
        if (flags & 1) bytes = fuzzudp::Sealed(bytes);
        ssize_t reported = (ssize_t)bytes.size() + ((flags & 2) ? 1 + in.byte() * 4 : 0);
        fuzzudp::Queue().push_back({bytes, reported});
        for (int i = 0; i < 4; i++) {
            UDPLink_Work(link, now += 10);
            wComPeer_Work(&peer, now);
            if (link->state <= UDPLink_State_None || link->state >= UDPLink_State_COUNT) abort();
        }
    }
    fuzzudp::Queue().clear();
    UDPLink_DisposePtr(&link);
    wComPeer_Dispose(&peer);
    delete party;
    StateMachineWorker_Work(&now); // frees the link's deleted task
    if (g_StateMachineWorker.tasks.count != 0) abort();
    return 0;
}
