// wComPeer: an in-memory wCom party. Owns its network and transport records
// (and through the transport its device and queue); the caller drives it by
// calling wComPeer_Work / wComPeer_Exchange with its own clock.
#include "wcom/wComPeer.h"

#include "Libs/Buffer.h"
#include "wcom/wComDevice.h"

#include <cstring>

// Joins a transport and a network header layer into a stack that swaps frame bodies through
// memory. Set-up installs the hooks both ways: the network layer pulls from and delivers to the
// transport, and the transport asks the network layer how much room is left. The hooks hold
// addresses inside the record, so a peer must not be copied or moved afterwards, and a tap is set
// only after this call because it resets the record. An exchange works both transports once, then
// carries frames back and forth until a round moves none or the limit is reached.
int wComPeer_Initialize(wComPeer* peer, const ComValue* deviceId, const ComValue* networkId) {
    *peer = wComPeer{};
    wComNetwork_Initialize(&peer->network);
    wComTransport_Initialize(&peer->transport);
    ComMessage_FuncOut_Set(&peer->network.upper, &peer->transport, wComTransport_NextMessage,
                           wComTransport_MessageReceived, nullptr);
    ComMessage_FuncIn_Set(&peer->transport.lower, &peer->network, wComNetwork_GetMaxSize);
    if (wComTransport_CreateDevice(&peer->transport, deviceId, networkId, &peer->device) != 0 ||
        !peer->device) {
        wComTransport_Dispose(&peer->transport);
        return -1;
    }
    return 0;
}

void wComPeer_Dispose(wComPeer* peer) {
    wComTransport_Dispose(&peer->transport);
    wComNetwork_Dispose(&peer->network);
    // The transport owned the device, so the pointer would dangle from here on.
    peer->device = nullptr;
}

uint32_t wComPeer_TakeFrame(wComPeer* peer, uint8_t* area, uint32_t capacity, uint64_t now) {
    ComMessage link;
    ComMessage_Clear(&link);
    Buffer_Set(&link.body, area, capacity < ComMessage_MAX_SIZE ? capacity : ComMessage_MAX_SIZE);
    if (wComNetwork_NextMessage(&peer->network, &link, now) != 1) return 0;
    // Counted on taking, so frames that a tap later drops are included.
    peer->framesSent++;
    peer->bytesSent += link.body.length;
    return link.body.length;
}

int wComPeer_GiveFrame(wComPeer* peer, const uint8_t* frame, uint32_t length, uint64_t now) {
    if (length > ComMessage_MAX_SIZE) return 0;
    uint8_t area[ComMessage_MAX_SIZE];
    memcpy(area, frame, length);
    ComMessage link;
    ComMessage_Clear(&link);
    link.proto = ComMessage_ProtoType_WCOM;
    link.state = ComMessage_State_RECEIVED;
    link.time = now;
    Buffer_Set(&link.body, area, sizeof area);
    // Buffer_Set describes an empty area; this marks the copied bytes as written so that the
    // header reader finds them.
    Buffer_ForwardWrite(&link.body, length);
    return wComNetwork_MessageReceived(&peer->network, &link, now);
}

void wComPeer_Work(wComPeer* peer, uint64_t now) {
    wComTransport_Work(&peer->transport, now);
}

// One frame from `from` to `to`: 1 moved (or dropped by the tap), 0 none waiting.
static int MoveOne(wComPeer* from, wComPeer* to, uint64_t now) {
    uint8_t frame[ComMessage_MAX_SIZE];
    uint32_t length = wComPeer_TakeFrame(from, frame, sizeof frame, now);
    if (length == 0) return 0;
    if (!from->tap || from->tap(from->tapContext, frame, length, now) == 0)
        wComPeer_GiveFrame(to, frame, length, now);
    return 1;
}

int wComPeer_Exchange(wComPeer* a, wComPeer* b, uint64_t now, int maxFrames) {
    if (maxFrames <= 0) maxFrames = 1000;
    wComPeer_Work(a, now);
    wComPeer_Work(b, now);
    int moved = 0;
    while (moved < maxFrames) {
        int step = MoveOne(a, b, now);
        step += MoveOne(b, a, now);
        // An answer b makes to a's frame can be picked up in the same round, so only a round with
        // nothing either way ends the exchange early.
        if (step == 0) break;
        moved += step;
    }
    return moved;
}
