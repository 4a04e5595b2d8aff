// OledRegistration: the entry through which bundles register front-panel
// pages and fonts; the front-panel service owns the handlers behind it.
#include "hardware/OledRegistration.h"

static OledRegistration_Hooks s_Hooks;

void OledRegistration_Set(const OledRegistration_Hooks* hooks) {
    s_Hooks = hooks ? *hooks : OledRegistration_Hooks{};
}

int OledService_RegisterPage(const char* bundleId, json_t* page) {
    if (!s_Hooks.registerPage || !bundleId || !page) return -1;
    return s_Hooks.registerPage(s_Hooks.context, bundleId, page);
}

int OledService_RegisterFont(const char* bundleId, const char* name, const uint8_t* bytes, uint32_t length) {
    if (!s_Hooks.registerFont || !bundleId || !name || !bytes || length == 0) return -1;
    return s_Hooks.registerFont(s_Hooks.context, bundleId, name, bytes, length);
}

int OledService_UnregisterBundle(const char* bundleId) {
    if (!s_Hooks.unregisterBundle || !bundleId) return -1;
    return s_Hooks.unregisterBundle(s_Hooks.context, bundleId);
}
