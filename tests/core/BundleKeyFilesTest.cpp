// The bundle master key's file and the server keys' files are never created
// or replaced by a key download: "GetKey" replies of the authentication
// server that carry records for those ids change no file, so a compromised
// or spoofed key server cannot make the device trust another bundle signer.
#include "BundleTestRig.h"

#include "Libs/Buffer.h"
#include "Libs/ComPublicKey.h"
#include "wcom/Auth_ClientKey.h"

using namespace brig;

namespace {

class BundleKeyFiles : public BundleRig {
  protected:
    // Feeds a version-2 "GetKey" reply (code 0, no private record, this
    // public record) to a followed key of `id`, as it arrives encrypted.
    void Reply(const char* id, const std::string& record) {
        Auth_ClientKey* key = nullptr;
        ASSERT_EQ(Auth_ClientKey_InitializePtr(nullptr, id, 1, &key), 0);
        ComMessage reply;
        ComMessage_Clear(&reply);
        ASSERT_EQ(ComMessage_Initialize(&reply, ComMessage_Type_Response, -1), 0);
        reply.cryptography.AES_Decrypted = 1;
        uint8_t head[] = {2, 0, 0, 1};
        Buffer_AddBuffer(&reply.body, head, sizeof head);
        Buffer_AddBuffer(&reply.body, (const uint8_t*)record.data(), (uint32_t)record.size());
        Auth_ClientKet_GetKey_Callback(key, ComMessage_Event_RESPONSE, nullptr, &reply, nullptr);
        ComMessage_Dispose(&reply);
        Auth_ClientKey_DisposePtr(&key);
    }
};

TEST_F(BundleKeyFiles, KeyDownloadsNeverWriteTheMasterOrServerKeyFiles) {
    const std::string master = std::string("certs/") + bm::MASTER_ID + ".public";
    const std::string before = FileTest_Read(master);
    ASSERT_FALSE(before.empty());

    // A record for the master id carrying another key (the stranger's, self-made).
    bm::Key fake;
    ASSERT_TRUE(bm::MakeKey(&fake, bm::MASTER_ID));
    Reply(bm::MASTER_ID, bm::PublicRecord(fake, &fake));
    EXPECT_EQ(FileTest_Read(master), before);
    // The same with no master key file there: none is created.
    unlink(master.c_str());
    Reply(bm::MASTER_ID, bm::PublicRecord(fake, &fake));
    EXPECT_FALSE(FileTest_Exists(master));
    bm::FreeKey(&fake);

    // Server identities alike (the authentication server's and the vesk service's).
    for (const char* server :
         {"53455256-0000-0000-0000-ff2a05746b16", "53455256-0000-0000-0000-5645534b0a01"}) {
        SCOPED_TRACE(server);
        bm::Key serverKey;
        ASSERT_TRUE(bm::MakeKey(&serverKey, server));
        Reply(server, bm::PublicRecord(serverKey, nullptr));
        EXPECT_FALSE(FileTest_Exists(std::string("certs/") + server + ".public"));
        bm::FreeKey(&serverKey);
    }

    // A reply for an ordinary id still stores that id's record (the path works).
    Reply(PUBLISHER_ID, bm::PublicRecord(K().publisher, nullptr));
    EXPECT_TRUE(FileTest_Exists(std::string("certs/") + PUBLISHER_ID + ".public"));

    // And the bundle check keeps trusting only the master key it had: with the
    // real master file back, a package signed under the fake master is refused.
    ASSERT_TRUE(bm::InstallPublicKey(K().master));
    bm::Key impostor;
    ASSERT_TRUE(bm::MakeKey(&impostor, bm::MASTER_ID));
    bm::Package p = Good(UUID_P);
    p.keyRecord = bm::PublicRecord(K().publisher, &impostor);
    Put(p, "p.bundle");
    Start();
    EXPECT_EQ(g_Bundles->bundles.count, 0);
    EXPECT_TRUE(Logged("publisher key failed verification against OrmuSystem master key"));
    bm::FreeKey(&impostor);
}

} // namespace
