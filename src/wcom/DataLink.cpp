// DataLink: the cloud connection's link layer over a byte-stream carrier.
// The link record is owned by its creator (the cloud client), which also owns
// the carrier; both frame records live inside the link, so nothing is
// allocated while frames flow. Stepped from the owner's task by DataLink_Work.
#include "wcom/DataLink.h"

#include "core/NLog.h"
#include "core/WAllocator.h"

#include <cerrno>
#include <cstring>
#include <iterator>
#include <new>

static const char LOG_TAG[] = "DataLink";

const char* const DataLink_State_PRI[DataLink_State_COUNT + 1] = {
    "Idle",         "Connecting", "Connected", "NothingToDo", "Disconnect",
    "Disconnected", "Timeout",    "Error",     nullptr,
};
static_assert(std::size(DataLink_State_PRI) == DataLink_State_COUNT + 1);

// Transmit view: header plus the largest body, so the body check always fits.
constexpr uint32_t TX_VIEW_SIZE = wComFrame_HEADER_SIZE + wComFrame_MAX_BODY;

const char* DataLink_StateToString(int state) {
    return state >= 0 && state < DataLink_State_COUNT ? DataLink_State_PRI[state] : "Unknown";
}

const char* DataLink_ReadStateToString(int state) {
    return state >= 0 ? wComFrame_ReadState_ToString(static_cast<uint32_t>(state)) : "Unknown";
}

static void ResetFrame(DataLink_Frame* frame, uint32_t view) {
    frame->type = 0;
    frame->length = 0;
    std::memset(frame->bytes, 0, sizeof frame->bytes);
    ComMessage_Clear(&frame->message);
    frame->message.proto = ComMessage_ProtoType_WCOM;
    Buffer_Set(&frame->message.body, frame->bytes, view);
}

void DataLink_ResetMessageBuffer(DataLink_Frame* frame) {
    ResetFrame(frame, sizeof frame->bytes);
}

static void ResetTx(DataLink* link) {
    ResetFrame(&link->tx, TX_VIEW_SIZE);
    link->txSize = 0;
    link->txSent = 0;
}

static void DataLink_Throttling_Reset(DataLink* link) {
    link->rtsReceived = 0;
    link->dtrReceived = 0;
}

static void SetState(DataLink* link, int state) {
    if (state != link->state) LOG_DBG("-> %s", DataLink_StateToString(state));
    link->state = state;
}

int DataLink_Initialize(DataLink* link) {
    if (!link) return -1;
    link->carrier = DataLink_Carrier{};
    link->state = link->prevState = DataLink_State_Idle;
    wComFrame_Reader_Reset(&link->reader);
    ComMessage_FuncOut_Clear(&link->funcOut);
    link->waitUntil = link->rxDeadline = link->heartbeatDue = 0;
    DataLink_ResetMessageBuffer(&link->rx);
    ResetTx(link);
    DataLink_Throttling_Reset(link);
    return 0;
}

int DataLink_InitializePtr(DataLink** out) {
    if (!out) return -1;
    void* block = WAllocator_Alloc(sizeof(DataLink));
    if (!block) return -1;
    DataLink* link = new (block) DataLink{};
    DataLink_Initialize(link);
    *out = link;
    return 0;
}

int DataLink_Setup(DataLink* link, const DataLink_Carrier* carrier) {
    if (!link) return -1;
    if (!carrier) return 0;
    link->carrier = *carrier;
    if (!carrier->connect) link->state = DataLink_State_Connected;
    return 0;
}

int DataLink_GetMaxSize(void*, ComMessage*) {
    return static_cast<int>(wComFrame_MAX_BODY);
}

void DataLink_Dispose(DataLink* link) {
    if (!link) return;
    if (link->carrier.disconnect) link->carrier.disconnect(link->carrier.context);
    link->state = link->prevState = DataLink_State_Idle;
    wComFrame_Reader_Reset(&link->reader);
    link->waitUntil = 0;
    link->rxDeadline = 0;
    DataLink_ResetMessageBuffer(&link->rx);
    ResetTx(link);
    link->carrier = DataLink_Carrier{};
}

void DataLink_DisposePtr(DataLink** link) {
    if (!link || !*link) return;
    DataLink_Dispose(*link);
    (*link)->~DataLink();
    WAllocator_Free(*link);
    *link = nullptr;
}

static int Wait(DataLink* link, uint64_t now, uint64_t ms, int next) {
    link->waitUntil = now + ms;
    return next;
}

// ---- state handlers ----

int DataLink_Work_Idle(DataLink* link, uint64_t) {
    return link->carrier.connect ? DataLink_State_Connecting : DataLink_State_Connected;
}

int DataLink_Work_Connecting(DataLink* link, uint64_t now) {
    if (!link->carrier.connect) return DataLink_State_Connected;
    switch (link->carrier.connect(link->carrier.context)) {
    case 0:
        link->rxDeadline = now + DataLink_RX_TIMEOUT_MS;
        wComFrame_Reader_Reset(&link->reader);
        return DataLink_State_Connected;
    case 1:
        return DataLink_State_Disconnect;
    case 2:
        return Wait(link, now, DataLink_CONNECT_POLL_MS, DataLink_State_Connecting);
    default:
        return DataLink_State_Error;
    }
}

int DataLink_Work_Connected(DataLink* link, uint64_t now) {
    if (link->rxDeadline == 0) link->rxDeadline = now + DataLink_RX_TIMEOUT_MS;
    if (now >= link->rxDeadline) return DataLink_State_Timeout;
    if (DataLink_Work_Connected_Read(link, now) != 0) return DataLink_State_Error;
    if (link->txSent < link->txSize)
        DataLink_Work_Connected_Write(link, now);
    else
        DataLink_Work_Connected_NextOutgoing(link, now);
    return DataLink_State_Connected;
}

int DataLink_Work_Disconnect(DataLink* link, uint64_t) {
    if (link->carrier.disconnect) link->carrier.disconnect(link->carrier.context);
    return DataLink_State_Disconnected;
}

int DataLink_Work_Disconnected(DataLink* link, uint64_t now) {
    DataLink_Throttling_Reset(link);
    // A carrier without connect skips Connecting, which is where the deadline
    // and the receive machine are renewed; without this it would time out
    // again at once on every reconnect.
    link->rxDeadline = 0;
    wComFrame_Reader_Reset(&link->reader);
    return Wait(link, now, DataLink_RECONNECT_WAIT_MS, DataLink_State_Idle);
}

int DataLink_Work_Timeout(DataLink* link, uint64_t now) {
    return Wait(link, now, DataLink_ERROR_WAIT_MS, DataLink_State_Disconnect);
}

int DataLink_Work_Error(DataLink* link, uint64_t now) {
    return Wait(link, now, DataLink_ERROR_WAIT_MS, DataLink_State_Disconnect);
}

// ---- receiving ----

void DataLink_HandleIncommingPacket(DataLink* link, uint64_t now) {
    link->rxDeadline = now + DataLink_RX_TIMEOUT_MS;
    DataLink_Frame* rx = &link->rx;
    rx->type = rx->bytes[0];
    rx->length = link->reader.length;
    switch (rx->type) {
    case wComFrame_Type_RTS:
        link->rtsReceived = 1;
        break;
    case wComFrame_Type_DTR:
        link->dtrReceived = 1;
        break;
    case wComFrame_Type_DATA: {
        if (rx->length == 0 || !link->funcOut.received) break; // traffic only
        ComMessage* message = &rx->message;
        ComMessage_Clear(message);
        message->proto = ComMessage_ProtoType_WCOM;
        message->time = now;
        Buffer_Set(&message->body, rx->bytes, sizeof rx->bytes);
        Buffer_ForwardWrite(&message->body, wComFrame_HEADER_SIZE + rx->length);
        Buffer_ForwardRead(&message->body, wComFrame_HEADER_SIZE);
        link->funcOut.received(link->funcOut.context, message, now);
        break;
    }
    default: // heartbeat
        break;
    }
}

int DataLink_Work_Connected_Read(DataLink* link, uint64_t now) {
    if (!link->carrier.read) return 0;
    uint8_t chunk[DataLink_READ_SIZE];
    int got = link->carrier.read(link->carrier.context, chunk, sizeof chunk);
    if (got <= 0) return 0;
    uint32_t left = static_cast<uint32_t>(got) < sizeof chunk ? static_cast<uint32_t>(got) : sizeof chunk;
    const uint8_t* at = chunk;
    while (left > 0) {
        uint32_t used = 0;
        wComFrame_Event event = wComFrame_Read(&link->reader, link->rx.bytes, at, left, &used);
        at += used;
        left -= used;
        switch (event) {
        case wComFrame_Event_NONE:
            break;
        case wComFrame_Event_FRAME:
            DataLink_HandleIncommingPacket(link, now);
            break;
        case wComFrame_Event_HEADER_CRC:
            LOG_ERR("DataLink Header CRC Failed! crc_in: 0x%04X crc_calc: 0x%04X", link->reader.checkIn,
                    link->reader.checkCalc);
            break;
        case wComFrame_Event_BODY_CRC:
            LOG_ERR("DataLink Body CRC Failed");
            break;
        case wComFrame_Event_OVERSIZE:
            LOG_WRN("Warning! wComLink RX exceeded ComMessage_MAX_SIZE (%i)! > %u",
                    static_cast<int>(ComMessage_MAX_SIZE), static_cast<unsigned>(link->reader.length));
            break;
        case wComFrame_Event_BAD_STATE:
            return -1;
        }
    }
    return 0;
}

// ---- sending ----

void DataLink_Work_Connected_Write(DataLink* link, uint64_t) {
    uint32_t pending = static_cast<uint32_t>(link->txSize - link->txSent);
    if (pending == 0) return;
    uint32_t count = pending < DataLink_WRITE_SLICE ? pending : DataLink_WRITE_SLICE;
    if (!link->carrier.write) {
        link->txSent = static_cast<uint16_t>(link->txSent + count);
        return;
    }
    int taken = link->carrier.write(link->carrier.context, link->tx.bytes + link->txSent, count);
    if (taken <= 0) return;
    if (static_cast<uint32_t>(taken) > count) taken = static_cast<int>(count);
    link->txSent = static_cast<uint16_t>(link->txSent + taken);
}

void DataLink_Work_Connected_NextOutgoing(DataLink* link, uint64_t now) {
    ResetTx(link);
    Buffer* body = &link->tx.message.body;
    Buffer_ForwardWrite(body, wComFrame_HEADER_SIZE);
    if (link->funcOut.next) {
        if (link->funcOut.next(link->funcOut.context, &link->tx.message, now) == 1) {
            // The layer above may only append behind the reserved header.
            if (body->data != link->tx.bytes || body->length < wComFrame_HEADER_SIZE) {
                LOG_ERR("DataLink: funcOut.next left no frame body (%u bytes); message dropped",
                        static_cast<unsigned>(body->length));
                ResetTx(link);
                return;
            }
            uint32_t length = body->length - wComFrame_HEADER_SIZE;
            link->tx.type = wComFrame_Type_DATA;
            link->tx.length = static_cast<uint16_t>(length);
            link->txSize = static_cast<uint16_t>(wComFrame_Seal(link->tx.bytes, wComFrame_Type_DATA, length));
            link->txSent = 0;
            link->heartbeatDue = now + DataLink_HEARTBEAT_MS;
            link->dtrReceived = 0;
            return;
        }
    } else {
        LOG_DBG("DataLink: No funcOut.next defined.");
    }
    ResetTx(link);
    if (now >= link->heartbeatDue) {
        link->tx.type = wComFrame_Type_HEARTBEAT;
        link->txSize = static_cast<uint16_t>(wComFrame_BuildEmpty(link->tx.bytes, wComFrame_Type_HEARTBEAT));
        link->heartbeatDue = now + DataLink_HEARTBEAT_MS;
    }
}

// ---- the step ----

void DataLink_Work(DataLink* link, uint64_t now) {
    if (!link) return;
    link->prevState = link->state;
    if (link->waitUntil) {
        if (now < link->waitUntil) return;
        link->waitUntil = 0;
    }
    int next;
    switch (link->state) {
    case DataLink_State_Idle:
        next = DataLink_Work_Idle(link, now);
        break;
    case DataLink_State_Connecting:
        next = DataLink_Work_Connecting(link, now);
        break;
    case DataLink_State_Connected:
        next = DataLink_Work_Connected(link, now);
        break;
    case DataLink_State_NothingToDo:
        next = DataLink_State_Connected;
        break;
    case DataLink_State_Disconnect:
        next = DataLink_Work_Disconnect(link, now);
        break;
    case DataLink_State_Disconnected:
        next = DataLink_Work_Disconnected(link, now);
        break;
    case DataLink_State_Timeout:
        next = DataLink_Work_Timeout(link, now);
        break;
    case DataLink_State_Error:
        next = DataLink_Work_Error(link, now);
        break;
    default:
        errno = EINTR;
        next = DataLink_State_Error;
        break;
    }
    SetState(link, next);
    if (link->carrier.tick) link->carrier.tick(link->carrier.context, now);
}
