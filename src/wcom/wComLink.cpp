// wComLink: the wCom link over a byte-stream carrier (the I/O board's serial
// port, the carrier blocks of logic applications). The owner of the stack
// (hardware service, wComDataLink block) owns the record and calls
// wComLink_Work from its own scheduler task at every turn; the record holds
// both frame buffers, so nothing is allocated while frames flow. Frames are
// built and cut with wComFrame, the codec shared by every wCom link.
#include "wcom/wComLink.h"

#include "Libs/hex.h"
#include "core/NLog.h"
#include "core/WAllocator.h"
#include "core/portability.h"

#include <algorithm>
#include <new>

static const char LOG_TAG[] = "wComLink";

// Frame-level lines appear only while the link's debug flag is set.
#define LINK_DBG(link, ...)                                                                                  \
    do {                                                                                                     \
        if ((link)->debug) LOG_DBG(__VA_ARGS__);                                                             \
    } while (0)

void wComLink_ResetBuffer(wComLink_Buffer* buffer) {
    buffer->ready = 0;
    buffer->type = 0;
    buffer->position = 0;
    buffer->length = 0;
}

int wComLink_PrepareBuffer(wComLink_Buffer* buffer, uint8_t type) {
    const uint32_t size = wComFrame_Seal(buffer->data, type, buffer->length);
    if (size == 0) return -1;
    buffer->type = type;
    buffer->length = static_cast<uint16_t>(size);
    buffer->position = 0;
    buffer->ready = 1;
    return 0;
}

static void wComLink_RaiseState(wComLink* link, int event, uint64_t now) {
    if (link->stateCallback) link->stateCallback(link->stateContext, event, now);
}

static void wComLink_CallDisconnect(wComLink* link) {
    if (link->disconnect) link->disconnect(link->carrierContext);
}

static void wComLink_Drop(wComLink* link, uint64_t now) {
    wComLink_CallDisconnect(link);
    link->connected = 0;
    wComLink_RaiseState(link, wComLink_Event_DISCONNECTED, now);
}

static void wComLink_SetConnected(wComLink* link, uint64_t now) {
    link->rxDeadline = now + wComLink_RX_TIMEOUT_MS;
    link->connected = 1;
    wComLink_RaiseState(link, wComLink_Event_CONNECTED, now);
}

int wComLink_Initialize(wComLink* link, void* carrierContext, wComLink_Connect_t connect,
                        wComLink_Read_t read, wComLink_Write_t write, wComLink_Disconnect_t disconnect,
                        uint64_t now) {
    if (!link) return -1;
    if (now == wComLink_NOW_FROM_CLOCK) now = SystemMonotonicMS();
    *link = wComLink{};
    link->carrierContext = carrierContext;
    link->connect = connect;
    link->read = read;
    link->write = write;
    link->disconnect = disconnect;
    link->connected = connect ? 0 : 1;
    link->idleDeadline = now;
    link->rxDeadline = link->connected ? now + wComLink_RX_TIMEOUT_MS : 0;
    return 0;
}

int wComLink_InitializePtr(void* carrierContext, wComLink_Connect_t connect, wComLink_Read_t read,
                           wComLink_Write_t write, wComLink_Disconnect_t disconnect, wComLink** out) {
    auto* link = static_cast<wComLink*>(WAllocator_Alloc(sizeof(wComLink)));
    if (!link) return LOG_FAIL(-1, "wComLink_InitializePtr: out of memory");
    new (link) wComLink{};
    wComLink_Initialize(link, carrierContext, connect, read, write, disconnect);
    if (out)
        *out = link;
    else
        WAllocator_Free(link);
    return 0;
}

void wComLink_Dispose(wComLink*) {}

void wComLink_DisposePtr(wComLink** link) {
    if (!link || !*link) return;
    wComLink_Dispose(*link);
    WAllocator_Free(*link);
    *link = nullptr;
}

int wComLink_GetMaxSize(void* context, ComMessage* message) {
    auto* link = static_cast<wComLink*>(context);
    if (!link) return static_cast<int>(wComLink_MAX_SIZE);
    if (link->lower.getMaxSize) return link->lower.getMaxSize(link->lower.context, message);
    return static_cast<int>(link->maxSize);
}

// ---- receiving ----

static void wComLink_HandleFrame(wComLink* link, uint64_t now) {
    wComLink_Buffer* rx = &link->rx;
    const uint8_t type = rx->data[0];
    const uint16_t bodyLength = wComFrame_BodyLength(rx->data);
    rx->type = type;
    switch (type) {
    case wComFrame_Type_HEARTBEAT:
        LINK_DBG(link, "RX: HEARTBEAT");
        break;
    case wComFrame_Type_RTS:
        LINK_DBG(link, "RX: RTS");
        link->halfDuplex = 1;
        link->rtsReceived = 1;
        break;
    case wComFrame_Type_DTR:
        LINK_DBG(link, "RX: DTR");
        link->dtrReceived = 1;
        link->tokenDeadline = now + wComLink_TOKEN_MS;
        break;
    case wComFrame_Type_DATA: {
        LINK_DBG(link, "PREAMBLE (%u) ", (unsigned)bodyLength);
        rx->stats.frames++;
        LINK_DBG(link, "RX: [%s]", hex_toString(wComLink_Body(rx), bodyLength));
        if (link->upper.received) {
            // The body stays in the receive buffer: valid only during the call.
            ComMessage message;
            ComMessage_Clear(&message);
            message.state = ComMessage_State_RECEIVED;
            Buffer_Set(&message.body, wComLink_Body(rx), bodyLength);
            Buffer_ForwardWrite(&message.body, bodyLength);
            link->upper.received(link->upper.context, &message, now);
        }
        wComLink_ResetBuffer(rx);
        break;
    }
    default:
        LINK_DBG(link, "Mode = %u", (unsigned)type);
        break;
    }
}

void wComLink_ProcessRead(wComLink* link, uint64_t now) {
    link->rx.stats.calls++;
    if (!link->read) return;
    uint8_t area[wComLink_READ_SIZE];
    int n = link->read(link->carrierContext, area, wComLink_READ_SIZE);
    if (n <= 0) return;
    const uint32_t count = std::min<uint32_t>(static_cast<uint32_t>(n), wComLink_READ_SIZE);
    link->rx.stats.bytes += count;

    uint32_t offset = 0;
    while (offset < count) {
        if (link->parser.state == wComFrame_Read_Idle) wComLink_ResetBuffer(&link->rx);
        uint32_t used = 0;
        const wComFrame_Event event =
            wComFrame_Read(&link->parser, link->rx.data, area + offset, count - offset, &used);
        offset += used;
        link->rx.position = link->parser.held;
        switch (event) {
        case wComFrame_Event_FRAME:
            link->rxDeadline = now + wComLink_RX_TIMEOUT_MS;
            link->rx.ready = 1;
            wComLink_HandleFrame(link, now);
            wComLink_ResetBuffer(&link->rx);
            break;
        case wComFrame_Event_HEADER_CRC:
        case wComFrame_Event_BODY_CRC:
            LOG_WRN("CRCERR");
            link->rx.stats.crcErrors++;
            break;
        case wComFrame_Event_OVERSIZE: // dropped without a count: not a line error
        case wComFrame_Event_BAD_STATE:
        case wComFrame_Event_NONE:
            break;
        }
    }
}

// ---- sending ----

void wComLink_ProcessWrite(wComLink* link, uint64_t now) {
    wComLink_Buffer* tx = &link->tx;
    tx->stats.calls++;
    if (!tx->ready) return;
    if (!tx->enabled) {
        wComLink_ResetBuffer(tx);
        return;
    }
    if (tx->length > 0) {
        // Without a Write function the bytes go nowhere, as on a line with no listener.
        int n =
            link->write ? link->write(link->carrierContext, tx->data + tx->position, tx->length) : tx->length;
        if (n > 0) {
            const uint16_t taken = static_cast<uint16_t>(std::min<int>(n, tx->length));
            tx->stats.bytes += taken;
            if (link->debug) NLOG_AT(NLOG_TRC, "TX RAW: %s", hex_toString(tx->data + tx->position, taken));
            tx->position = static_cast<uint16_t>(tx->position + taken);
            tx->length = static_cast<uint16_t>(tx->length - taken);
            // A link that only sends keeps its connection alive by writing.
            if (!link->rx.enabled) link->rxDeadline = now + wComLink_RX_TIMEOUT_MS;
        }
        if (tx->length > 0) return;
    }
    tx->stats.frames++;
    wComLink_ResetBuffer(tx);
}

static void wComLink_PrepareControl(wComLink* link, uint8_t type) {
    wComLink_ResetBuffer(&link->tx);
    wComLink_PrepareBuffer(&link->tx, type);
}

// Asks the layer above for one message, built straight into the send buffer's body.
static void wComLink_PullData(wComLink* link, uint64_t now) {
    if (!link->upper.next) return;
    wComLink_Buffer* tx = &link->tx;
    wComLink_ResetBuffer(tx);
    ComMessage message;
    ComMessage_Clear(&message);
    Buffer_Set(&message.body, wComLink_Body(tx), wComLink_MAX_SIZE);
    message.proto = ComMessage_ProtoType_WCOM;
    if (link->upper.next(link->upper.context, &message, now) != 1) return;
    // The body is a fixed view, so it cannot have grown past 500 bytes; a layer
    // that swapped in storage of its own is refused rather than read past.
    if (message.body.data != wComLink_Body(tx) || message.body.length > wComLink_MAX_SIZE) {
        LOG_ERR("upper layer returned a body outside the frame (%u bytes)", (unsigned)message.body.length);
        return;
    }
    LINK_DBG(link, "SEDNING");
    link->idleDeadline = now + wComLink_IDLE_MS;
    tx->length = static_cast<uint16_t>(message.body.length);
    wComLink_PrepareBuffer(tx, wComFrame_Type_DATA);
    LINK_DBG(link, "TX(PREAMBLE): %s", hex_toString(tx->data, tx->length));
    link->rtsSent = 0;
    link->dtrReceived = 0;
    link->tokenDeadline = now + wComLink_TOKEN_MS;
}

static void wComLink_ProcessSend(wComLink* link, uint64_t now) {
    if (link->tx.ready) return;
    bool maySend = false;
    if (now >= link->idleDeadline) {
        link->idleDeadline = now + wComLink_IDLE_MS;
        if (link->halfDuplex) {
            // The turn-taking frames are the traffic here; an idle second hands the token back.
            link->rtsSent = 0;
            link->dtrReceived = 0;
            link->rtsReceived = 0;
        } else {
            wComLink_PrepareControl(link, wComFrame_Type_HEARTBEAT);
            LINK_DBG(link, "TX: HEARTBEAT");
        }
    } else if (!link->halfDuplex) {
        maySend = true;
    } else if (link->rtsReceived) {
        link->rtsReceived = 0;
        link->idleDeadline = now + wComLink_IDLE_MS;
        wComLink_PrepareControl(link, wComFrame_Type_DTR);
        LINK_DBG(link, "TX: DTR");
    } else if (link->dtrReceived) {
        maySend = true;
        if (now >= link->tokenDeadline) {
            link->rtsSent = 0;
            link->dtrReceived = 0;
        }
    } else if (link->rtsSent) {
        if (now >= link->tokenDeadline) link->rtsSent = 0;
    } else {
        link->tokenDeadline = now + wComLink_TOKEN_MS;
        link->rtsSent = 1;
        link->dtrReceived = 0;
        link->idleDeadline = now + wComLink_IDLE_MS;
        wComLink_PrepareControl(link, wComFrame_Type_RTS);
        LINK_DBG(link, "TX: RTS");
    }
    if (maySend) wComLink_PullData(link, now);
}

// ---- the step ----

static void wComLink_TakeStats(wComLink_Buffer* buffer) {
    buffer->lastStats = buffer->stats;
    buffer->stats = wComLink_Counters{};
}

static void wComLink_Supervise(wComLink* link, uint64_t now) {
    link->rtsSent = 0;
    link->rtsReceived = 0;
    link->dtrReceived = 0;
    if (link->connected) {
        LOG_WRN("WCTO!");
        link->rxDeadline = now + wComLink_RX_TIMEOUT_MS;
        wComLink_Drop(link, now);
    }
    if (!link->connect) {
        wComLink_SetConnected(link, now);
        return;
    }
    const int rc = link->connect(link->carrierContext);
    if (rc == 0) {
        LOG_INF("ComCarrier_State_Connected");
        wComLink_SetConnected(link, now);
    } else if (rc == 2) {
        // Still connecting: poll again at the next turn.
        link->rxDeadline = now;
    } else {
        LOG_WRN("_wComLink->m_Connect: %i", rc);
        link->rxDeadline = now + wComLink_RX_TIMEOUT_MS;
        wComLink_Drop(link, now);
    }
}

void wComLink_Work(wComLink* link, uint64_t now) {
    if (!link) return;
    if (link->nextStatsTime && now >= link->nextStatsTime) {
        link->nextStatsTime = now + wComLink_STATS_MS;
        wComLink_TakeStats(&link->rx);
        wComLink_TakeStats(&link->tx);
    }
    if (!link->rx.enabled && !link->tx.enabled) {
        if (link->connected) wComLink_Drop(link, now);
        return;
    }
    if (now >= link->rxDeadline) wComLink_Supervise(link, now);
    if (!link->connected) return;
    if (link->rx.enabled) wComLink_ProcessRead(link, now);
    if (link->tx.enabled) {
        wComLink_ProcessSend(link, now);
        wComLink_ProcessWrite(link, now);
    }
}
