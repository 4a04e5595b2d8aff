// SerialCarrier: the port is made from the constants at creation, each
// number taken through the engine's saturating conversion first (a Baud of
// 1e30 is INT32_MAX, not whatever the cast would give), then cut as the port
// record stores it. The port opens only when the consumer calls open.
#include "logics/Logics_SerialCarrier.h"

static const LogicBlock_Port g_Outputs[] = {
    {LOGIC_KIND_CARRIER_LINE, "Carrier", offsetof(Logics_SerialCarrier, line)},
};

static int FlushRX(void* port) {
    return Serial_FlushRX((Serial*)port);
}
static int FlushTX(void* port) {
    return Serial_FlushTX((Serial*)port);
}
static int BaudRate(void* port) {
    return Serial_GetBaudRate((const Serial*)port);
}

// The integer of a constant, cut to its low 8 bits as the port takes it.
static uint8_t Byte(double value) {
    int32_t whole = 0;
    LogicBlock_ToInteger(value, &whole);
    return (uint8_t)whole;
}

int Logics_SerialCarrier_Initialize(LogicBlock* block, void** instance) {
    Logics_SerialCarrier* c = LogicBlock_NewInstance<Logics_SerialCarrier>(
        block, Logics_SerialCarrier_GetOutputPtr, Logics_SerialCarrier_GetInputPtr, Logics_SerialCarrier_Work,
        Logics_SerialCarrier_Dispose);
    if (!c) return -1;
    const char* path = "";
    LogicBlock_GetConstant_STRING(block, "Port", &path);
    LogicBlock_GetConstant_WLDEC(block, "Baud", &c->baud);
    LogicBlock_GetConstant_BOOL(block, "Parity", &c->parity);
    LogicBlock_GetConstant_WLDEC(block, "StopBits", &c->stopBits);
    LogicBlock_GetConstant_WLDEC(block, "DataBits", &c->dataBits);
    int32_t baud = 0;
    LogicBlock_ToInteger(c->baud, &baud);
    if (wString_Initialize(&c->portPath, 8) != 0 || wString_Set(&c->portPath, path) != 0 ||
        Serial_Initialize(&c->port, path, baud, c->parity ? 'y' : 'n', Byte(c->dataBits), Byte(c->stopBits)) != 0) {
        Logics_SerialCarrier_Dispose(c);
        return -1;
    }
    c->line.context = &c->port;
    c->line.open = Serial_LinkConnect;
    c->line.flushRX = FlushRX;
    c->line.flushTX = FlushTX;
    c->line.read = Serial_LinkRead;
    c->line.write = Serial_LinkWrite;
    c->line.close = Serial_LinkDisconnect;
    c->line.getBaudRate = BaudRate;
    if (instance) *instance = c;
    return 0;
}

bool Logics_SerialCarrier_GetOutputPtr(void* instance, const char* kind, const char* name, void** out) {
    return LogicBlock_Output(g_Outputs, instance, kind, name, out);
}

bool Logics_SerialCarrier_GetInputPtr(void*, const char*, const char*, void***) {
    return false;
}

void Logics_SerialCarrier_Work(void*, int32_t, double) {}

void Logics_SerialCarrier_Dispose(void* instance) {
    Logics_SerialCarrier* c = (Logics_SerialCarrier*)instance;
    if (!c) return;
    Serial_Dispose(&c->port);
    wString_Dispose(&c->portPath);
    LogicBlock_FreeInstance(c);
}
