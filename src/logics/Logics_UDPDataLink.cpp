// UDPDataLink: the hooks are copied on every pass (rewiring takes effect on
// the next one), then one step of the link with the pass's time in ms. The
// link also runs in its own task; the extra step here only hurries it.
#include "logics/Logics_UDPDataLink.h"

#include "core/NLog.h"

// Puts one datagram link, broadcast or multicast, under a NETWORK_LINE so that a layer above can
// send and receive through it. Initialize picks the link by the group constant and creates it,
// Work joins the line's hooks to that link and steps it, and Dispose takes it down. At most one of
// the two link pointers is set, and Work goes by which one it is.
static const char LOG_TAG[] = "UDPDataLink";

static const LogicBlock_Port g_Outputs[] = {
    {LOGIC_KIND_NETWORK_LINE, "Network", offsetof(Logics_UDPDataLink, line)},
    {LOGIC_KIND_BOOL, "Error", offsetof(Logics_UDPDataLink, error)},
};

int Logics_UDPDataLink_Initialize(LogicBlock* block, void** instance) {
    Logics_UDPDataLink* u = LogicBlock_NewInstance<Logics_UDPDataLink>(
        block, Logics_UDPDataLink_GetOutputPtr, Logics_UDPDataLink_GetInputPtr, Logics_UDPDataLink_Work,
        Logics_UDPDataLink_Dispose);
    if (!u) return -1;
    const char* group = "";
    LogicBlock_GetConstant_STRING(block, "GroupIP", &group);
    LogicBlock_GetConstant_WLDEC(block, "Port", &u->port);
    // A failure here goes through Dispose with both link pointers still null, so the instance is
    // given back and *instance stays unwritten.
    if (wString_Initialize(&u->group, 8) != 0 || wString_Set(&u->group, group) != 0) {
        Logics_UDPDataLink_Dispose(u);
        return -1;
    }
    int32_t port = 0;
    LogicBlock_ToInteger(u->port, &port);
    int rc;
    const char* kind;
    if (!group[0]) {
        kind = "UDPBroadcast";
        rc = UDPBroadcast_InitializePtr(group, (uint16_t)port, &u->broadcast);
    } else {
        kind = "UDPMulticast";
        rc = UDPMulticast_InitializePtr(group, (uint16_t)port, &u->multicast);
    }
    if (rc != 0) {
        LOG_ERR("LogicsUDPDataLink: Failed to initialize %s client! Errorcode: %i", kind, rc);
        // The block still loads and Initialize returns 0: error stays set from here on and makes
        // Work return at once, and the null pointers leave Dispose no link to take down.
        u->broadcast = nullptr;
        u->multicast = nullptr;
        u->error = 1;
    }
    if (instance) *instance = u;
    return 0;
}

bool Logics_UDPDataLink_GetOutputPtr(void* instance, const char* kind, const char* name, void** out) {
    return LogicBlock_Output(g_Outputs, instance, kind, name, out);
}

bool Logics_UDPDataLink_GetInputPtr(void*, const char*, const char*, void***) {
    return false;
}

void Logics_UDPDataLink_Work(void* instance, int32_t, double now) {
    Logics_UDPDataLink* u = (Logics_UDPDataLink*)instance;
    if (u->error) return;
    uint64_t ms = 0;
    // The link's step takes whole milliseconds: a pass at 1.5 s becomes 1500.
    LogicBlock_ToInteger(now * 1000.0, &ms);
    if (u->broadcast) {
        u->broadcast->funcOut = u->line.up;
        ComMessage_FuncIn_Set(&u->line.down, u->broadcast, UDPBroadcast_GetMaxSize);
        UDPBroadcast_Work(u->broadcast, ms);
    } else if (u->multicast) {
        u->multicast->funcOut = u->line.up;
        ComMessage_FuncIn_Set(&u->line.down, u->multicast, UDPMulticast_GetMaxSize);
        UDPMulticast_Work(u->multicast, ms);
    }
}

void Logics_UDPDataLink_Dispose(void* instance) {
    Logics_UDPDataLink* u = (Logics_UDPDataLink*)instance;
    if (!u) return;
    UDPBroadcast_DisposePtr(&u->broadcast);
    UDPMulticast_DisposePtr(&u->multicast);
    wString_Dispose(&u->group);
    // Last, since the calls above still reach through u.
    LogicBlock_FreeInstance(u);
}
