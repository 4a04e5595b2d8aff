// CloudClientSession: the thin wrapper by which the core, the authentication
// client and the vesk client hold a wCom session on a cloud network. The
// network that opened a record owns it; the wCom session inside belongs to the
// record and is destroyed with it. Driven by whoever holds the record.
#include "wcom/CloudClientSession.h"

#include "Libs/uuid.h"
#include "core/NLog.h"
#include "core/WAllocator.h"
#include "wcom/CloudClientNetwork.h"
#include "wcom/wComDevice.h"
#include "wcom/wComSession.h"

#include <new>

static const char LOG_TAG[] = "CloudClientSession";

int CloudClientSession_Initialize(CloudClientSession* session, CloudClientNetwork* network,
                                  const ComValue* function, const ComValue* channel,
                                  const ComValue* remoteId) {
    *session = CloudClientSession{};
    session->network = network;
    if (!network || !network->device) return LOG_FAIL_AT(NLOG_DBG, -1, "wComDevice_CreateSession: %i", -2);
    int rc =
        wComDevice_CreateSession(network->device, nullptr, function, channel, remoteId, &session->session);
    if (rc != 0 || !session->session) {
        session->session = nullptr;
        return LOG_FAIL_AT(NLOG_DBG, -1, "wComDevice_CreateSession: %i", rc);
    }
    session->initialized = 1;
    LOG_DBG("CloudClientSession_Initialize(%p): %s", (void*)session, ComValue_ToString(&network->networkId));
    return 0;
}

int CloudClientSession_InitializePtr(CloudClientNetwork* network, const ComValue* function,
                                     const ComValue* channel, const ComValue* remoteId,
                                     CloudClientSession** out) {
    void* area = wAlloc(sizeof(CloudClientSession));
    if (!area) return -1;
    CloudClientSession* session = new (area) CloudClientSession{};
    int rc = CloudClientSession_Initialize(session, network, function, channel, remoteId);
    if (rc != 0) {
        session->~CloudClientSession();
        wFree(area);
        return LOG_FAIL_AT(NLOG_DBG, -2, "CloudClientSession_Initialize: %i", rc);
    }
    *out = session;
    return 0;
}

int CloudClientSession_SetUtilizer(CloudClientSession* session, const char* uuidText) {
    if (!session || !session->session) return 1;
    uuid parsed;
    int rc = uuidText ? uuid_Parse(&parsed, uuidText) : 1;
    if (rc != 0) return LOG_FAIL(-1, "uuid_Parse(%s) failed: %i", uuidText ? uuidText : "(null)", rc);
    session->session->sessionId = parsed;
    return 0;
}

void CloudClientSession_OnMessage(CloudClientSession* session, void* context,
                                  ComMessage_JSONHandler_t handler) {
    if (!session || !session->session) return;
    ComMessage_FuncOut_Set(&session->session->upper, context, nullptr, nullptr, handler);
}

int CloudClientSession_CreateMessage(CloudClientSession* session, uint32_t type, const char* method,
                                     int32_t bodySize, ComMessage** out) {
    if (!session || !session->session) return LOG_FAIL_AT(NLOG_DBG, -1, "wComSession_CreateMessage: %i", -2);
    int rc = wComSession_CreateMessage(session->session, nullptr, type, method, bodySize, out);
    if (rc != 0) return LOG_FAIL_AT(NLOG_DBG, -1, "wComSession_CreateMessage: %i", rc);
    return 0;
}

int CloudClientSession_SendMessage(CloudClientSession* session, ComMessage* message, uint64_t timeout,
                                   int32_t retries, ComMessage_EventCallback_t callback, void* context) {
    if (!session || !session->session) return LOG_FAIL_AT(NLOG_DBG, -1, "wComSession_SendMessage: %i", -2);
    int rc = wComSession_SendMessage(session->session, message, timeout, retries, callback, context);
    if (rc != 0) return LOG_FAIL_AT(NLOG_DBG, -1, "wComSession_SendMessage: %i", rc);
    return 0;
}

int CloudClientSession_Work(CloudClientSession*, uint64_t) {
    return 0;
}

void CloudClientSession_Dispose(CloudClientSession* session) {
    if (!session) return;
    LOG_DBG("CloudClientSession_Dispose(%p)", (void*)session);
    if (wComSession* ws = session->session) {
        session->session = nullptr;
        // The network's device may already be gone (removed by the transport),
        // in which case the session has been detached from it and is disposed
        // on its own.
        if (session->network && session->network->device && ws->device == session->network->device)
            wComDevice_DestroySession(session->network->device, ws);
        else
            wComSession_Dispose(ws);
    }
    *session = CloudClientSession{};
}

void CloudClientSession_DisposePtr(CloudClientSession** session) {
    if (!session || !*session) return;
    CloudClientSession_Dispose(*session);
    (*session)->~CloudClientSession();
    wFree(*session);
    *session = nullptr;
}
