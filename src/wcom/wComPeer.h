// wComPeer: one wCom party assembled from the system's own stack (network
// header layer, transport, device), with its frames handed over in memory
// instead of a link. Two peers joined with wComPeer_Exchange talk exactly as
// two devices on one link would; a peer's frames can also be taken and given
// one at a time (wComPeer_TakeFrame / wComPeer_GiveFrame) to carry them over a
// real link. Used by the tests, the benchmarks and the cloud stand-in.
//
// A tap on the way from one peer to the other sees every frame body (the
// network header and the body) and may change it in place or drop it.
#pragma once
#include "core/ComMessage.h"
#include "core/ComValue.h"
#include "wcom/wComNetwork.h"
#include "wcom/wComTransport.h"

#include <cstdint>

struct wComDevice;

// 0 deliver, 1 drop. The frame body is valid during the call only.
typedef int (*wComPeer_Tap)(void* context, uint8_t* frame, uint32_t length, uint64_t now);

struct wComPeer {
    wComNetwork network;          // lower end of the stack
    wComTransport transport;      // owns the device and the queued messages
    wComDevice* device = nullptr; // the party's device (owned by the transport)
    wComPeer_Tap tap = nullptr;   // sees the frames this peer sends
    void* tapContext = nullptr;
    uint64_t framesSent = 0;
    uint64_t bytesSent = 0;
};

// Stacks network and transport and creates the device (a random UUID ID
// when none is given). 0; -1 the device cannot be created.
int wComPeer_Initialize(wComPeer* peer, const ComValue* deviceId, const ComValue* networkId);
void wComPeer_Dispose(wComPeer* peer); // frees the device, its queue and the stack

// The next frame body this peer sends into `area` (at least 500 bytes): its length, or 0 when quiet.
uint32_t wComPeer_TakeFrame(wComPeer* peer, uint8_t* area, uint32_t capacity, uint64_t now);
// Hands a received frame body to the peer's stack: the network layer's result.
int wComPeer_GiveFrame(wComPeer* peer, const uint8_t* frame, uint32_t length, uint64_t now);
// The transport's work (queue ageing, the device's sessions every 100 ms).
void wComPeer_Work(wComPeer* peer, uint64_t now);
// Works both peers, then moves frames both ways until neither has one left
// (at most `maxFrames`, 0: 1000). The frames moved.
int wComPeer_Exchange(wComPeer* a, wComPeer* b, uint64_t now, int maxFrames = 0);
