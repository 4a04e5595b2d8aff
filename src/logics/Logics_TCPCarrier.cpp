// TCPCarrier: the client is made for "Address" and "Port" (the port through
// the engine's saturating conversion, then its low 16 bits: 70000 is 4464).
#include "logics/Logics_TCPCarrier.h"

#include "core/NLog.h"

static const char LOG_TAG[] = "TCPCarrier";

static const LogicBlock_Port g_Outputs[] = {
    {LOGIC_KIND_CARRIER_LINE, "Carrier", offsetof(Logics_TCPCarrier, line)},
    {LOGIC_KIND_BOOL, "Error", offsetof(Logics_TCPCarrier, error)},
};

static int Connect(void* client) {
    return TCPClient_Connect((TCPClient*)client);
}
static int Read(void* client, uint8_t* buffer, int size) {
    return size > 0 ? TCPClient_Read((TCPClient*)client, buffer, (uint32_t)size) : 0;
}
static int Write(void* client, const uint8_t* bytes, int length) {
    return length > 0 ? TCPClient_Write((TCPClient*)client, bytes, (uint32_t)length) : 0;
}
static int Disconnect(void* client) {
    return TCPClient_Disconnect((TCPClient*)client);
}

int Logics_TCPCarrier_Initialize(LogicBlock* block, void** instance) {
    Logics_TCPCarrier* c =
        LogicBlock_NewInstance<Logics_TCPCarrier>(block, Logics_TCPCarrier_GetOutputPtr,
                                                  Logics_TCPCarrier_GetInputPtr, Logics_TCPCarrier_Work,
                                                  Logics_TCPCarrier_Dispose);
    if (!c) return -1;
    const char* host = "";
    LogicBlock_GetConstant_STRING(block, "Address", &host);
    LogicBlock_GetConstant_WLDEC(block, "Port", &c->port);
    if (wString_Initialize(&c->host, 8) != 0 || wString_Set(&c->host, host) != 0) {
        Logics_TCPCarrier_Dispose(c);
        return -1;
    }
    int32_t port = 0;
    LogicBlock_ToInteger(c->port, &port);
    int rc = TCPClient_InitializePtr(host, (uint16_t)port, &c->client);
    if (rc != 0) {
        LOG_ERR("TCPClient_InitializePtr(%s:%u): %i", host, (unsigned)(uint16_t)port, rc);
        c->client = nullptr;
        c->error = 1;
    } else {
        c->line.context = c->client;
        c->line.open = Connect;
        c->line.read = Read;
        c->line.write = Write;
        c->line.close = Disconnect;
    }
    if (instance) *instance = c;
    return 0;
}

bool Logics_TCPCarrier_GetOutputPtr(void* instance, const char* kind, const char* name, void** out) {
    return LogicBlock_Output(g_Outputs, instance, kind, name, out);
}

bool Logics_TCPCarrier_GetInputPtr(void*, const char*, const char*, void***) {
    return false;
}

void Logics_TCPCarrier_Work(void*, int32_t, double) {}

void Logics_TCPCarrier_Dispose(void* instance) {
    Logics_TCPCarrier* c = (Logics_TCPCarrier*)instance;
    if (!c) return;
    TCPClient_DisposePtr(&c->client);
    wString_Dispose(&c->host);
    LogicBlock_FreeInstance(c);
}
