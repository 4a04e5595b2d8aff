// Shared set-up of the bundle tests: a scratch working directory with the
// master key in "certs", the key pairs (made once per test program), the
// recording stand-ins of the Logics and front-panel services and of vesk,
// package helpers, and fake cloud calls with chosen trust marks.
#pragma once
#include <sys/stat.h>
#include <unistd.h>

#include "BundleFakes.h"
#include "BundleMaker.h"
#include "FileTestHelpers.h"
#include "TestSupport.h"

#include "Libs/jansson.h"
#include "core/BundleArchive.h"
#include "core/BundleManager.h"
#include "core/BundleTransfer.h"
#include "core/BundleUpload.h"
#include "core/Bundles.h"
#include "core/ComMessage.h"
#include "core/StateMachineWorker.h"
#include "core/portability.h"

#include <string>

namespace brig {

namespace bm = bundlemaker;

constexpr char PUBLISHER_ID[] = "a1b2c3d4-0000-4000-8000-000000000001";
constexpr char STRANGER_ID[] = "e5e5e5e5-0000-4000-8000-000000000002";
constexpr char UUID_P[] = "11111111-1111-4111-8111-111111111111";
constexpr char UUID_Q[] = "22222222-2222-4222-8222-222222222222";
constexpr char UUID_R[] = "33333333-3333-4333-8333-333333333333";

struct Keys {
    bm::Key master, publisher, stranger;
    std::string publisherRecord; // signed by the master key
};
inline Keys& K() {
    static Keys keys;
    if (keys.master.id.empty()) {
        EXPECT_TRUE(bm::MakeKey(&keys.master, bm::MASTER_ID));
        EXPECT_TRUE(bm::MakeKey(&keys.publisher, PUBLISHER_ID));
        EXPECT_TRUE(bm::MakeKey(&keys.stranger, STRANGER_ID));
        keys.publisherRecord = bm::PublicRecord(keys.publisher, &keys.master);
    }
    return keys;
}

// A good package: its manifest strings and a publisher key signed by the master key.
inline bm::Package Good(const std::string& uuid, const std::string& name = "Heating",
                        const std::string& version = "1.0") {
    bm::Package p;
    p.keyRecord = K().publisherRecord;
    p.uuid = uuid;
    p.Set("name", name)
        .Set("version", version)
        .Set("description", "d")
        .Set("author", "a")
        .Set("entry", "main");
    return p;
}

inline std::string Logic(const std::string& id, const std::string& name = "") {
    std::string text = "{\"id\": \"" + id + "\"";
    if (!name.empty()) text += ", \"name\": \"" + name + "\"";
    return text + ", \"blocks\": []}";
}

inline std::string Compact(const json_t* json) {
    if (!json) return "null";
    char* text = jansson_dumps(json, JSON_COMPACT | JSON_PRESERVE_ORDER | JSON_ENCODE_ANY);
    std::string out = text ? text : "";
    jansson_free_text(text);
    return out;
}

enum class Trust { Clear, Decrypted, Authenticated };

struct Reply {
    int code = 0;
    bool hasReply = false;
    std::string json; // compact
    json_t* data = nullptr;
};

class BundleRig : public FileTest_InScratchDir {
  protected:
    BundleRig() : FileTest_InScratchDir("bundles") {}
    void SetUp() override {
        FileTest_InScratchDir::SetUp();
        K();
        ASSERT_TRUE(bm::InstallPublicKey(K().master));
        mkdir("bundles", 0777);
        savedClockSet = g_SystemTimeMS_IsSet;
        ASSERT_EQ(StateMachineWorker_Initialize(), 0); // the manager's install task runs on it
    }
    void TearDown() override {
        for (Reply& r : replies)
            if (r.data) jansson_decref(r.data);
        Bundles_Dispose();
        StateMachineWorker_Dispose();
        g_SystemTimeMS_IsSet = savedClockSet;
        FileTest_InScratchDir::TearDown();
    }
    // Writes the package to "bundles/<file>" (or the path given) and returns its path.
    std::string Put(const bm::Package& p, const std::string& file, const bm::Key* signer = nullptr) {
        std::string path = file.find('/') == std::string::npos ? "bundles/" + file : file;
        EXPECT_TRUE(bm::Write(path, p, signer ? *signer : K().publisher)) << path;
        return path;
    }
    // Starts the manager (scan of "bundles"); the check stays on the result.
    void Start() { ASSERT_EQ(Bundles_Initialize(), 0); }

    // A cloud call through the manager's JSON handler.
    Reply Call(const char* method, const char* params = "{}", Trust trust = Trust::Authenticated) {
        ComMessage m;
        ComMessage_Clear(&m);
        if (method) {
            EXPECT_EQ(ComMessage_SetMethodString(&m, method), 0);
        }
        m.cryptography.AES_Decrypted = trust != Trust::Clear;
        m.cryptography.Authenticated = trust == Trust::Authenticated;
        json_error_t error;
        json_t* p = params ? jansson_loads(params, 0, &error) : nullptr;
        Reply r;
        json_t* out = nullptr;
        r.code = Bundles_JSONMessageReceived(g_Bundles, &m, p, &out, nullptr);
        if (p) jansson_decref(p);
        r.hasReply = out != nullptr;
        r.json = out ? Compact(out) : "";
        r.data = out;
        replies.push_back(r);
        return r;
    }
    // Scheduler passes until no upload installs (at most `most`): the passes run.
    int Settle(int most = 100000) {
        uint64_t now = 1;
        int passes = 0;
        while (passes < most && g_Bundles && g_Bundles->installing) {
            StateMachineWorker_Work(&now);
            passes++;
        }
        return passes;
    }
    bool Logged(const std::string& text) const { return log.text.find(text) != std::string::npos; }
    std::vector<Reply> replies;
    FakeBundleServices services;
    FakeVesk vesk;
    Test_LogCapture log;
    uint8_t savedClockSet = 0;
};

} // namespace brig
