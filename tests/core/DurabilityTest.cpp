// Durability of the files the foundation rewrites whole: a child process
// rewrites "config.json", a service's "config.json" and a public key file in
// a loop, alternating between two contents, and is killed with SIGKILL at
// random moments. After every kill each file must read as the old or the new
// content, and opening it the way its owner does removes what the cut-short
// rewrite left behind. 300 rounds by default; ORMU_DURABILITY_ROUNDS asks for
// more (or fewer), ORMU_DURABILITY_SEED for another sequence of moments.
#include "BundleMaker.h"
#include "FileTestHelpers.h"
#include "KillLoop.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "Libs/ComPublicKey.h"
#include "Libs/File.h"
#include "Libs/jansson.h"
#include "core/ComID.h"
#include "core/OrmuCore.h"
#include "core/OrmuCoreConfig.h"
#include "core/Services.h"

namespace {

constexpr char kKeyId[] = "1f2e3d4c-5b6a-4978-8695-a4b3c2d1e0f9";
constexpr char kService[] = "0d0d0d0d-1111-4222-8333-444455556666";
constexpr char kServiceFile[] = "apps/0d0d0d0d-1111-4222-8333-444455556666/config.json";
constexpr char kKeyFile[] = "certs/1f2e3d4c-5b6a-4978-8695-a4b3c2d1e0f9.public";

std::string Compact(const std::string& text) {
    json_t* value = jansson_loadb(text.data(), text.size(), 0, nullptr);
    if (!value) return "(does not parse)";
    char* dumped = jansson_dumps(value, JSON_COMPACT | JSON_SORT_KEYS);
    std::string s = dumped ? dumped : "";
    jansson_free_text(dumped);
    jansson_decref(value);
    return s;
}

// The mail of the key record in the file, read without the loader (which
// removes a damaged file), or a text saying what is wrong.
std::string KeyMail(const std::string& bytes) {
    ComPublicKey record;
    ComPublicKey_Initialize(&record, nullptr);
    uint32_t length = (uint32_t)bytes.size();
    int rc = ComPublicKey_FromBytes(&record, (const uint8_t*)bytes.data(), &length);
    std::string mail = rc > 0 ? record.mail : "(does not read: " + std::to_string(rc) + ")";
    ComPublicKey_Dispose(&record);
    return mail;
}

// The two contents each file alternates between.
struct Contents {
    json_t* settings[2] = {};
    json_t* app[2] = {};
    const char* mail[2] = {"old@example.invalid", "new@example.invalid"};
};

// The child: rewrites the three files with the writers of their owners,
// reporting each finished write on the pipe, until it is killed.
[[noreturn]] void Rewrite(const Contents& c, Service* service, ComPublicKey* key, int report) {
    for (int i = 1;; i++) {
        int k = i % 2;
        bool ok = OrmuCore_WriteConfig(c.settings[k]) == 0;
        jansson_decref(service->config);
        service->config = jansson_pack("{s:i, s:b, s:O}", "version", 1, "enabled", 1, "app", c.app[k]);
        ok = ok && Service_SaveConfig(service, 0) == 0;
        ok = ok && ComPublicKey_SetMail(key, c.mail[k]) == 0 && ComPublicKey_SaveToFile(key, kKeyFile) == 0;
        if (!ok || write(report, "w", 1) != 1) _exit(1);
    }
}

class DurabilityTest : public FileTest_InScratchDir {
  protected:
    DurabilityTest() : FileTest_InScratchDir("Durability") {}
};

TEST_F(DurabilityTest, FilesRewrittenWholeSurviveAKillAtAnyMomentAsOldOrNew) {
    const unsigned long rounds = KillLoop_Setting("ORMU_DURABILITY_ROUNDS", 300);
    std::mt19937 random((std::mt19937::result_type)KillLoop_Setting("ORMU_DURABILITY_SEED", 20));

    bundlemaker::Key key;
    ASSERT_TRUE(bundlemaker::MakeKey(&key, kKeyId));
    ASSERT_EQ(mkdir("apps", 0700), 0);
    ASSERT_EQ(mkdir("apps/0d0d0d0d-1111-4222-8333-444455556666", 0700), 0);
    ASSERT_EQ(mkdir("certs", 0700), 0);

    Contents c;
    // Contents of different sizes, so a torn file cannot pass for either;
    // both as the start-up repair leaves them (this device's id, a network).
    const std::string id = ComID_ToString(&g_OrmuCore.device);
    const char* network = "UUID(1b4e28ba-2fa1-11d2-883f-0016d3cca427)";
    c.settings[0] = jansson_pack("{s:i, s:s, s:s, s:s, s:s}", "version", 1, "id", id.c_str(), "network",
                                 network, "name", "old", "rights", "r;");
    c.settings[1] = jansson_pack("{s:i, s:s, s:s, s:s, s:s, s:{s:s}}", "version", 1, "id", id.c_str(),
                                 "network", network, "name", std::string(3000, 'n').c_str(), "rights", "r;",
                                 "timezone", "TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
    c.app[0] = jansson_pack("{s:i}", "a", 1);
    c.app[1] = jansson_pack("{s:s}", "b", std::string(2000, 'b').c_str());
    Service service{};
    ASSERT_EQ(uuid_Parse(&service.uuid, kService), 0);
    service.enabled = 1;

    std::string settingsWanted[2], appWanted[2];
    for (int k = 0; k < 2; k++) {
        char* text = jansson_dumps(c.settings[k], JSON_COMPACT | JSON_SORT_KEYS);
        settingsWanted[k] = text;
        jansson_free_text(text);
        json_t* whole = jansson_pack("{s:i, s:b, s:O}", "version", 1, "enabled", 1, "app", c.app[k]);
        text = jansson_dumps(whole, JSON_COMPACT | JSON_SORT_KEYS);
        appWanted[k] = text;
        jansson_free_text(text);
        jansson_decref(whole);
    }
    json_t* held = g_OrmuCore.config;
    g_OrmuCore.config = nullptr;
    // The files exist before the first kill.
    ASSERT_EQ(OrmuCore_WriteConfig(c.settings[0]), 0);
    service.config = jansson_pack("{s:i, s:b, s:O}", "version", 1, "enabled", 1, "app", c.app[0]);
    ASSERT_EQ(Service_SaveConfig(&service, 0), 0);
    ASSERT_EQ(ComPublicKey_SetMail(key.publicKey, c.mail[0]), 0);
    ASSERT_EQ(ComPublicKey_SaveToFile(key.publicKey, kKeyFile), 0);

    unsigned long leftovers = 0;
    for (unsigned long round = 0; round < rounds && !HasFailure(); round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        const int writes = 1 + (int)(random() % 9);
        const useconds_t pause = (useconds_t)(random() % 800);
        int readEnd = -1;
        pid_t pid = KillLoop_Start(&readEnd, [&](int report) { Rewrite(c, &service, key.publicKey, report); });
        ASSERT_GE(pid, 0);
        char byte;
        for (int i = 0; i < writes; i++)
            ASSERT_EQ(read(readEnd, &byte, 1), 1) << "the rewriting child stopped";
        usleep(pause); // somewhere inside one of the next writes
        ASSERT_TRUE(KillLoop_Kill(pid, readEnd)) << "the child ended by itself";

        std::string settings = Compact(FileTest_Read("config.json"));
        EXPECT_TRUE(settings == settingsWanted[0] || settings == settingsWanted[1])
            << settings.substr(0, 200);
        std::string app = Compact(FileTest_Read(kServiceFile));
        EXPECT_TRUE(app == appWanted[0] || app == appWanted[1]) << app.substr(0, 200);
        std::string mail = KeyMail(FileTest_Read(kKeyFile));
        EXPECT_TRUE(mail == c.mail[0] || mail == c.mail[1]) << mail;

        // The owners' next opens take whatever the kill left behind.
        for (const char* name : {"config.json", kServiceFile, kKeyFile})
            if (FileTest_Exists(std::string(name) + ".~tmp")) leftovers++;
        jansson_decrefp(&g_OrmuCore.config);
        OrmuCore_ReadConfig(nullptr);
        EXPECT_EQ(Service_LoadConfig(&service), 0);
        ComPublicKey* loaded = nullptr;
        EXPECT_GT(ComPublicKey_InitializePtr(kKeyId, &loaded), 0);
        ComPublicKey_DisposePtr(&loaded);
        for (const char* name : {"config.json", kServiceFile, kKeyFile})
            EXPECT_FALSE(FileTest_Exists(std::string(name) + ".~tmp")) << name;
    }
    RecordProperty("leftovers", (int)leftovers);

    jansson_decrefp(&g_OrmuCore.config);
    g_OrmuCore.config = held;
    jansson_decrefp(&service.config);
    for (int k = 0; k < 2; k++) {
        jansson_decref(c.settings[k]);
        jansson_decref(c.app[k]);
    }
    bundlemaker::FreeKey(&key);
}

} // namespace
