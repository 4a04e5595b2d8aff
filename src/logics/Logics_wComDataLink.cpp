// wComDataLink: a carrier line without read or write (a TCPCarrier whose
// client could not be made) does not start a link: the link would run on a
// carrier that moves nothing. Error is set instead and the start is tried
// again on every pass, as for a carrier not yet connected.
#include "logics/Logics_wComDataLink.h"

#include "core/NLog.h"
#include "core/StateMachineWorker.h"

static const char LOG_TAG[] = "wComDataLink";

static const LogicBlock_Port g_Outputs[] = {
    {LOGIC_KIND_NETWORK_LINE, "Network", offsetof(Logics_wComDataLink, line)},
    {LOGIC_KIND_BOOL, "Error", offsetof(Logics_wComDataLink, error)},
};
static const LogicBlock_Port g_Inputs[] = {
    {LOGIC_KIND_CARRIER_LINE, "Carrier", offsetof(Logics_wComDataLink, carrier)},
    {LOGIC_KIND_BOOL, "DisableRX", offsetof(Logics_wComDataLink, disableRX)},
    {LOGIC_KIND_BOOL, "DisableTX", offsetof(Logics_wComDataLink, disableTX)},
};

int Logics_wComDataLink_Initialize(LogicBlock* block, void** instance) {
    Logics_wComDataLink* d = LogicBlock_NewInstance<Logics_wComDataLink>(
        block, Logics_wComDataLink_GetOutputPtr, Logics_wComDataLink_GetInputPtr, Logics_wComDataLink_Work,
        Logics_wComDataLink_Dispose);
    if (!d) return -1;
    if (instance) *instance = d;
    return 0;
}

bool Logics_wComDataLink_GetOutputPtr(void* instance, const char* kind, const char* name, void** out) {
    return LogicBlock_Output(g_Outputs, instance, kind, name, out);
}

bool Logics_wComDataLink_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot) {
    return LogicBlock_Input(g_Inputs, instance, kind, name, slot);
}

static void Start(Logics_wComDataLink* d) {
    const CARRIER_LINE* c = d->carrier;
    if (!c->read || !c->write) {
        if (!d->error) LOG_ERR("Logics_wComDataLink: the carrier has no read or write function, not started");
        d->error = 1;
        return;
    }
    if (wComLink_Initialize(&d->link, c->context, c->open, c->read, c->write, c->close) != 0) {
        d->error = 1;
        return;
    }
    d->task = StateMachineWorker_CreatePrio(d, Logics_wComDataLink_TaskWork);
    if (!d->task) {
        if (!d->error) LOG_ERR("Logics_wComDataLink: no task for the link");
        d->error = 1;
        return;
    }
    d->error = 0;
    d->started = 1;
}

void Logics_wComDataLink_Work(void* instance, int32_t, double) {
    Logics_wComDataLink* d = (Logics_wComDataLink*)instance;
    if (!d->started) {
        if (d->carrier) Start(d);
        if (!d->started) return;
    }
    d->link.upper = d->line.up;
    ComMessage_FuncIn_Set(&d->line.down, &d->link, wComLink_GetMaxSize);
    if (d->disableRX) d->link.rx.enabled = *d->disableRX == 1 ? 0 : 1;
    if (d->disableTX) d->link.tx.enabled = *d->disableTX == 1 ? 0 : 1;
}

void Logics_wComDataLink_TaskWork(StateMachineTask* task, uint64_t now) {
    if (!task || task->deleted) return;
    Logics_wComDataLink* d = (Logics_wComDataLink*)task->context;
    if (d && d->started == 1) wComLink_Work(&d->link, now);
}

void Logics_wComDataLink_Dispose(void* instance) {
    Logics_wComDataLink* d = (Logics_wComDataLink*)instance;
    if (!d) return;
    // The task goes first, so the scheduler never steps a link that is gone.
    if (d->task) {
        d->task->context = nullptr;
        StateMachineWorker_DeleteTask(d->task);
        d->task = nullptr;
    }
    if (d->started) wComLink_Dispose(&d->link);
    LogicBlock_FreeInstance(d);
}
