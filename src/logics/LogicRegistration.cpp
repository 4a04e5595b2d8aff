// LogicRegistration: the entry through which bundles register logic
// applications; the Logics service owns the handlers behind it.
#include "logics/LogicRegistration.h"

static LogicRegistration_Hooks s_Hooks;

void LogicRegistration_Set(const LogicRegistration_Hooks* hooks) {
    s_Hooks = hooks ? *hooks : LogicRegistration_Hooks{};
}

int LogicsService_RegisterLogic(const char* id, const char* name, json_t* logic) {
    if (!id || !name || !logic) return -1;
    if (!s_Hooks.registerLogic) return -4;
    return s_Hooks.registerLogic(s_Hooks.context, id, name, logic);
}

int LogicsService_UnregisterLogic(const char* id) {
    if (!id) return -1;
    if (!s_Hooks.unregisterLogic) return -2;
    return s_Hooks.unregisterLogic(s_Hooks.context, id);
}
