// CloudClientNetwork: one cloud network as a wCom device on the main bus,
// carrying the device's own identity and the network's ID, with the
// CloudClientSession records opened on it. The cloud client owns the networks
// of its list; the default network g_CloudNetwork (the core's) is not listed
// and is disposed with the client.
#pragma once
#include "Libs/LinkedList.h"
#include "core/ComValue.h"

#include <cstdint>

struct CloudClient;
struct CloudClientSession;
struct wComDevice;

struct CloudClientNetwork {
    uint8_t initialized = 0;
    CloudClient* client = nullptr; // belongs to
    ComValue networkId;
    wComDevice* device = nullptr; // on the main bus's transport (the transport owns it)
    LinkedList sessions;          // CloudClientSession, owned, opening order
};

extern CloudClientNetwork* g_CloudNetwork; // the default network; null until made

// -1 no global client; 1 g_CloudNetwork exists already; 0 made; -2 making it failed.
int CloudClientNetwork_InitializeGlobal(const ComValue* networkId);
// Stores both and makes the device on the main bus's transport: 0; -1 the
// device cannot be made (also without a bus).
int CloudClientNetwork_Initialize(CloudClientNetwork* network, CloudClient* client,
                                  const ComValue* networkId);
// 0; -1 out of memory; -2 the initialisation failed (nothing kept).
int CloudClientNetwork_InitializePtr(CloudClient* client, const ComValue* networkId,
                                     CloudClientNetwork** out);
void CloudClientNetwork_SetID(CloudClientNetwork* network, const ComValue* networkId);
// A new session appended to the network's list: 0; -1 it cannot be made.
int CloudClientNetwork_OpenSession(CloudClientNetwork* network, const ComValue* function,
                                   const ComValue* channel, const ComValue* remoteId,
                                   CloudClientSession** out);
void CloudClientNetwork_CloseSession(CloudClientNetwork* network,
                                     CloudClientSession* session); // unlinks, frees
// The first session whose wCom session has that function (none: the first
// session): 0 and *out (out may be null); 1 none.
int CloudClientNetwork_GetSession(CloudClientNetwork* network, const ComValue* function,
                                  CloudClientSession** out);
void CloudClientNetwork_RemoveSession(CloudClientNetwork* network,
                                      CloudClientSession* session); // unlinks only
void CloudClientNetwork_Work(CloudClientNetwork* network, uint64_t now);
// Frees every session, has the transport remove the device, clears the record.
void CloudClientNetwork_Dispose(CloudClientNetwork* network);
void CloudClientNetwork_DisposePtr(CloudClientNetwork** network); // also frees and clears the holder
void CloudClientNetwork_DisposeGlobal();                          // the same for g_CloudNetwork
