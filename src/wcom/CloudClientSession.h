// CloudClientSession: one wCom session opened on a cloud network's device.
// The record belongs to the network that opened it (CloudClientNetwork_OpenSession
// appends it to the network's list, CloudClientNetwork_CloseSession frees it);
// the wCom session inside lives on the network's device until the record is
// disposed. Everything runs on the scheduler thread, inside the cloud
// client's task or the bus task.
#pragma once
#include "core/ComMessage.h"
#include "core/ComValue.h"

#include <cstdint>

struct CloudClientNetwork;
struct wComSession;

struct CloudClientSession {
    uint8_t initialized = 0;
    CloudClientNetwork* network = nullptr; // opened on
    wComSession* session = nullptr;        // on the network's device; its UUID stays all zero
};

// Makes the wCom session on the network's device (no session UUID). Any of
// function, channel and remote ID may be null. 0; -1 the device refused (or
// the network has no device).
int CloudClientSession_Initialize(CloudClientSession* session, CloudClientNetwork* network,
                                  const ComValue* function, const ComValue* channel,
                                  const ComValue* remoteId);
// 0; -1 out of memory; -2 the initialisation failed (nothing kept).
int CloudClientSession_InitializePtr(CloudClientNetwork* network, const ComValue* function,
                                     const ComValue* channel, const ComValue* remoteId,
                                     CloudClientSession** out);
// Sets the wCom session's UUID from its text: 0; -1 the text is not a UUID; 1 no wCom session.
int CloudClientSession_SetUtilizer(CloudClientSession* session, const char* uuidText);
// The wCom session's upper hooks become (context, no next, no raw receive, handler).
void CloudClientSession_OnMessage(CloudClientSession* session, void* context,
                                  ComMessage_JSONHandler_t handler);
// A message on the session addressed to its remote ID (body size -1: growing).
// 0 and *out; -1 the session layer refused.
int CloudClientSession_CreateMessage(CloudClientSession* session, uint32_t type, const char* method,
                                     int32_t bodySize, ComMessage** out);
// 0 queued; -1 not queued: the message stays the caller's to destroy.
int CloudClientSession_SendMessage(CloudClientSession* session, ComMessage* message, uint64_t timeout,
                                   int32_t retries, ComMessage_EventCallback_t callback, void* context);
int CloudClientSession_Work(CloudClientSession* session, uint64_t now); // nothing to do: 0
// Destroys the wCom session (through the device when it is still there) and clears the record.
void CloudClientSession_Dispose(CloudClientSession* session);
void CloudClientSession_DisposePtr(CloudClientSession** session); // also frees and clears the holder
