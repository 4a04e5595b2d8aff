// wComNetwork: on every pass the layer puts itself into the input line's up
// hook and takes that line's down hook as its lower one, then joins its own
// line to whatever layer has taken it.
#include "logics/Logics_wComNetwork.h"

// Stacks a network layer between two NETWORK_LINEs: the input line below and the block's own line
// above. Initialize creates the layer, and Work rejoins its hooks on every pass, so a neighbour
// that changes its side of a line is picked up on the next one.
static const LogicBlock_Port g_Outputs[] = {
    {LOGIC_KIND_NETWORK_LINE, "Network", offsetof(Logics_wComNetwork, line)},
    {LOGIC_KIND_BOOL, "Error", offsetof(Logics_wComNetwork, error)},
};
static const LogicBlock_Port g_Inputs[] = {
    {LOGIC_KIND_NETWORK_LINE, "Network", offsetof(Logics_wComNetwork, input)},
};

int Logics_wComNetwork_Initialize(LogicBlock* block, void** instance) {
    Logics_wComNetwork* n = LogicBlock_NewInstance<Logics_wComNetwork>(
        block, Logics_wComNetwork_GetOutputPtr, Logics_wComNetwork_GetInputPtr, Logics_wComNetwork_Work,
        Logics_wComNetwork_Dispose);
    if (!n) return -1;
    // A layer that cannot be made does not fail the block: Initialize still returns 0, and Work
    // stays idle on error.
    if (wComNetwork_InitializePtr(&n->network) != 0) {
        n->network = nullptr;
        n->error = 1;
    }
    if (instance) *instance = n;
    return 0;
}

bool Logics_wComNetwork_GetOutputPtr(void* instance, const char* kind, const char* name, void** out) {
    return LogicBlock_Output(g_Outputs, instance, kind, name, out);
}

bool Logics_wComNetwork_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot) {
    return LogicBlock_Input(g_Inputs, instance, kind, name, slot);
}

void Logics_wComNetwork_Work(void* instance, int32_t, double) {
    Logics_wComNetwork* n = (Logics_wComNetwork*)instance;
    if (n->error || !n->network) return;
    if (n->input) {
        ComMessage_FuncOut_Set(&n->input->up, n->network, wComNetwork_NextMessage, wComNetwork_MessageReceived,
                               nullptr);
        // Copied anew on each pass, as the block below fills in its down hook during its own Work.
        n->network->lower = n->input->down;
    }
    n->network->upper = n->line.up;
    ComMessage_FuncIn_Set(&n->line.down, n->network, wComNetwork_GetMaxSize);
}

void Logics_wComNetwork_Dispose(void* instance) {
    Logics_wComNetwork* n = (Logics_wComNetwork*)instance;
    if (!n) return;
    // The layer goes before the instance that holds its pointer.
    wComNetwork_DisposePtr(&n->network);
    LogicBlock_FreeInstance(n);
}
