// Set-up shared by the bundle harnesses: a scratch working folder with a
// master key (installed in "certs" as the system expects it) and a publisher
// key signed by it, both made fresh for the process; the bundle manager
// started on them; and counting stand-ins for the Logics and front-panel
// registrations, so a harness can tell whether anything was installed.
#pragma once
#include "BundleMaker.h"
#include "FuzzScratch.h"

#include <cstdlib>
#include <string>

#include "Libs/ComPublicKey.h"
#include "core/BundleManager.h"
#include "core/Bundles.h"
#include "core/StateMachineWorker.h"
#include "hardware/OledRegistration.h"
#include "logics/LogicRegistration.h"

namespace fuzzbundles {

struct Registered {
    int logics = 0; // registered and not yet unregistered
    int pages = 0;
    int fonts = 0;
    int calls = 0; // every registration ever made in this input
    bool Nothing() const { return logics == 0 && pages == 0 && fonts == 0; }
};

inline Registered& Counts() {
    static Registered counts;
    return counts;
}

inline int RegisterLogic(void*, const char*, const char*, json_t*) {
    Counts().logics++;
    Counts().calls++;
    return 0;
}
inline int UnregisterLogic(void*, const char*) {
    if (--Counts().logics < 0) abort();
    return 0;
}
inline int RegisterPage(void*, const char*, json_t*) {
    Counts().pages++;
    Counts().calls++;
    return 0;
}
inline int RegisterFont(void*, const char*, const char*, const uint8_t*, uint32_t) {
    Counts().fonts++;
    Counts().calls++;
    return 0;
}
inline int UnregisterBundle(void*, const char*) {
    Counts().pages = 0;
    Counts().fonts = 0;
    return 0;
}

struct Keys {
    bundlemaker::Key master;
    bundlemaker::Key publisher;
    std::string publisherRecord; // signed by the master key
    ComPublicKey* masterRecord = nullptr;
};

inline Keys& TheKeys() {
    static Keys keys;
    return keys;
}

inline void SetUp(int* argc, char*** argv, const char* name) {
    fuzzscratch::Enter(argc, argv, name);
    if (StateMachineWorker_Initialize() != 0) abort();
    Keys& k = TheKeys();
    if (!bundlemaker::MakeKey(&k.master, BUNDLES_MASTER_KEY_ID) ||
        !bundlemaker::MakeKey(&k.publisher, "7a0e7a0e-0000-4000-8000-00000000beef") ||
        !bundlemaker::InstallPublicKey(k.master))
        abort();
    k.publisherRecord = bundlemaker::PublicRecord(k.publisher, &k.master);
    if (k.publisherRecord.empty()) abort();
    if (ComPublicKey_InitializePtr(BUNDLES_MASTER_KEY_ID, &k.masterRecord) <= 0) abort();
    static const LogicRegistration_Hooks logic = {nullptr, RegisterLogic, UnregisterLogic};
    static const OledRegistration_Hooks oled = {nullptr, RegisterPage, RegisterFont, UnregisterBundle};
    LogicRegistration_Set(&logic);
    OledRegistration_Set(&oled);
    if (Bundles_Initialize() != 0) abort();
}

// Takes an installed bundle down again; everything it registered must go with it.
inline void Remove(Bundle* bundle) {
    if (Bundles_FindByID(bundle->uuid) != bundle) abort();
    Bundles_UnregisterLogicsAndRemove(bundle);
    if (!Counts().Nothing()) abort();
}

} // namespace fuzzbundles
