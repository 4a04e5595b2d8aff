// Authentication client: key following over the encrypted session, what a
// GetKey reply may store, the server's key file from the key server,
// notifications and mail, and the key store the session layer uses.
#include "AuthRig.h"
#include "BadKeys.h"

#include "Libs/Buffer.h"
#include "Libs/ComKey.h"
#include "wcom/Auth_ClientKey.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace authrig;

namespace {

// The path is relative to the rig's directory. Callers wrap it in rig.Path() to read the file
// themselves, and pass it bare to library calls such as File_Remove and the loader behind
// LockTypeOnDisk.
std::string PrivateFile() {
    return std::string("certs/") + DEVICE_ID + ".private";
}
std::string PublicFile(const char* id = DEVICE_ID) {
    return std::string("certs/") + id + ".public";
}

// A public record of a cached pair, under another id when one is given.
std::string PublicRecord(const char* pairId, const char* id = nullptr) {
    ComPublicKey record;
    ComPublicKey_Initialize(&record, nullptr);
    ComPublicKey_Copy(&record, cloudrig::Pair(pairId).publicKey);
    // The id is swapped after the copy, so the record still carries the pair's good key. Rows
    // built this way can be refused for their id, not for the key.
    if (id) uuid_Parse(&record.id, id);
    uint8_t area[COMPUBLICKEY_AREA];
    // n goes in as the capacity of the area and comes back as the bytes written. The record
    // serializers report success with a value above 0, while ComKey_ToBytes below reports it with
    // 0.
    uint32_t n = sizeof area;
    int rc = ComPublicKey_ToBytes(&record, area, &n);
    ComPublicKey_Dispose(&record);
    EXPECT_GT(rc, 0);
    return std::string((const char*)area, n);
}

// The cases of badkeys every key reader is run with besides the record found
// by fuzzing: records of a chosen id with a key out of form.
const char* const OUT_OF_FORM[] = {"zero modulus", "even modulus", "exponent 0", "exponent 1", "exponent -3"};

// A record of `id` whose key is out of form (a case of badkeys by name), made
// from a cached pair's good key.
std::string OutOfForm(const char* caseName, const char* id) {
    uint8_t der[1024];
    uint32_t n = 0;
    EXPECT_EQ(ComKey_ToBytes(cloudrig::Pair(STRANGER_ID).publicKey->key, COMKEY_EXPORT_PUBLIC, der, sizeof der, &n), 0);
    uuid u;
    EXPECT_EQ(uuid_Parse(&u, id), 0);
    // The id is handed over as its 16 raw bytes, not as text. The case names in OUT_OF_FORM must
    // equal those in badkeys. A name that is not found fails the test here and yields an empty
    // string.
    for (const badkeys::Case& c :
         badkeys::RefusedPublicRecords(std::string((const char*)der, n), std::string((const char*)u.data, 16)))
        if (c.name == caseName) return c.record;
    ADD_FAILURE() << caseName;
    return "";
}

// Serializes the record in whatever lock state it is in at the moment. It neither locks nor
// unlocks, so the caller decides which form the bytes have.
std::string PrivateBytes(ComPrivateKey* record) {
    uint8_t area[COMPRIVATEKEY_AREA];
    uint32_t n = sizeof area;
    EXPECT_GT(ComPrivateKey_ToBytes(record, area, &n), 0);
    return std::string((const char*)area, n);
}

// The device's private record in a chosen form: as stored (locked with the
// wrap key), unlocked, or locked with another wrap key.
enum class Form { Stored, Unlocked, ForeignLock };
// Loads a fresh copy of the record, brings it into the wanted form in memory and returns its
// bytes. The private key file itself is not rewritten, so tests can still compare it with an
// earlier snapshot.
std::string DevicePrivate(Form form, const Rig& rig) {
    ComPrivateKey* record = nullptr;
    EXPECT_EQ(ComPrivateKey_InitializePtr(DEVICE_ID, &record), 1);
    std::string bytes;
    if (form == Form::Stored) {
        bytes = PrivateBytes(record);
    } else {
        EXPECT_NE(ComPrivateKey_Unlock(record), nullptr);
        if (form == Form::ForeignLock) {
            // Unlocking has to come before this swap because it needs the device's own wrap key.
            // Only the locking runs under the 32 substitute bytes. The old file is put back at
            // once, since later unlocks in the same rig depend on it.
            std::string mine = FileTest_Read(rig.Path("wrap.key"));
            FileTest_Write(rig.Path("wrap.key"), std::string(32, '\x5a'));
            EXPECT_EQ(ComPrivateKey_Lock(record), 0);
            FileTest_Write(rig.Path("wrap.key"), mine);
        }
        bytes = PrivateBytes(record);
    }
    ComPrivateKey_DisposePtr(&record);
    return bytes;
}

// Builds a version 2 GetKey reply: version, code, a presence flag with the private record if
// given, then a flag with the public record if given. V2(0, nullptr, &r) gives the bytes 2, 0, 0,
// 1 followed by r.
std::string V2(int8_t code, const std::string* privateRecord, const std::string* publicRecord) {
    // The braces make a string of two characters, the version and the code. With parentheses the
    // same arguments would mean two copies of the code.
    std::string body = {2, (char)code};
    body += privateRecord ? '\1' : '\0';
    if (privateRecord) body += *privateRecord;
    body += publicRecord ? '\1' : '\0';
    if (publicRecord) body += *publicRecord;
    return body;
}

uint32_t LockTypeOnDisk(const std::string& path) {
    ComPrivateKey record;
    ComPrivateKey_Initialize(&record, nullptr);
    // A file that does not load yields 999, so a comparison with the expected lock type fails
    // visibly and does not read an unset field.
    uint32_t type = ComPrivateKey_LoadFromFile(&record, path.c_str()) == 0 ? record.lockType : 999;
    ComPrivateKey_Dispose(&record);
    return type;
}

// ---- over the encrypted session ----

TEST(Auth_Client, OwnKeyIsAskedForOnlyEncryptedOncePerMinuteAndUploadedOnCode2) {
    // The log capture is declared before the rig and so outlives it, which keeps lines written
    // while the rig is set up or torn down inside the capture.
    Test_LogCapture log;
    Rig rig;
    ASSERT_TRUE(rig.RunUntil([&] { return rig.AuthEncrypted(); }, 30000));
    uint64_t encryptedAt = rig.now;
    EXPECT_TRUE(rig.Of("GetKey").empty()) << "nothing is asked before the session is encrypted";
    ASSERT_TRUE(rig.RunUntil([&] { return !rig.Of("SetKey").empty(); }, 5000));

    // Own key with both records: the 52-byte form with the two digests.
    std::vector<Seen> own;
    // Byte 0 of a request is its version and bytes 1 to 16 are the raw key id, in the same order
    // as the UUID text. The size test keeps the id read inside the body.
    for (const Seen& s : rig.Of("GetKey"))
        if (s.body.size() >= 17 && Hex(s.body.data() + 1, 16) == "504693270000000000000200004f524d")
            own.push_back(s);
    ASSERT_EQ(own.size(), 1u);
    EXPECT_TRUE(own[0].encrypted);
    // The request may carry a time slightly before the moment RunUntil noticed the encrypted
    // state, so 10 ms of slack are allowed.
    EXPECT_GE(own[0].now, encryptedAt - 10);
    // The 52 bytes are 1 for the version, 16 for the id, 1 for the flag at index 17 and 34 for the
    // digest part. The flag is 1 here and 0 in the 18-byte request for a remote key.
    ASSERT_EQ(own[0].body.size(), 52u);
    EXPECT_EQ(own[0].body[0], 2);
    EXPECT_EQ(own[0].body[17], 1);
    EXPECT_TRUE(log.contains("Auth_ClientKet_GetKey_Callback: server response code = 2"));

    // SetKey: 1, the stored (locked) private record, the public record, encrypted.
    Seen set = rig.Of("SetKey")[0];
    EXPECT_TRUE(set.encrypted);
    std::string stored = FileTest_Read(rig.Path(PrivateFile()));
    std::string pub = FileTest_Read(rig.Path(PublicFile()));
    // This must be an ASSERT: the slice below runs to 1 + stored.size() and would pass the end of
    // a shorter body.
    ASSERT_EQ(set.body.size(), 1 + stored.size() + pub.size());
    EXPECT_EQ(set.body[0], 1);
    EXPECT_EQ(std::string(set.body.begin() + 1, set.body.begin() + 1 + stored.size()), stored);
    EXPECT_EQ(LockTypeOnDisk(PrivateFile()), COMPRIVATEKEY_LOCK_AES_256_CBC);

    // The server now holds the records: later requests, one per 60 s, get code 1.
    rig.Run(130000, 50);
    own.clear();
    for (const Seen& s : rig.Of("GetKey"))
        if (Hex(s.body.data() + 1, 16) == "504693270000000000000200004f524d") own.push_back(s);
    ASSERT_EQ(own.size(), 3u);
    for (size_t i = 1; i < own.size(); i++)
        EXPECT_GE(own[i].now - own[i - 1].now, 60000u);
    for (const Seen& s : own)
        EXPECT_TRUE(s.encrypted);
    // Code 1 must not trigger an upload, so the count stays at the single SetKey that answered
    // code 2.
    EXPECT_EQ(rig.Of("SetKey").size(), 1u);

    // A private record held unlocked never leaves, even through the encrypted child.
    Auth_ClientKey* key = nullptr;
    ASSERT_EQ(Auth_Client_GetKey(DEVICE_ID, &key), 0);
    ASSERT_TRUE(rig.AuthEncrypted());
    // The state is forced to idle so the result does not hang on a request left over from the run
    // above. With the encrypted session asserted, -2 can be told from the -1 that a missing
    // session gives.
    key->requestState = Auth_ClientKey_State_Idle;
    ASSERT_NE(ComPrivateKey_Unlock(key->privateKey), nullptr);
    EXPECT_EQ(Auth_ClientKey_SendSetKey(key), -2);
    // Gives a message that was sent despite the error code time to arrive before the count is
    // checked.
    rig.Run(500);
    EXPECT_EQ(rig.Of("SetKey").size(), 1u);
}

TEST(Auth_Client, ServerWithoutTheDeviceKeyGetsThePublicRecordOnlyInTheClear) {
    Test_LogCapture log;
    Options options;
    // The server starts without the device's public record, so it cannot validate the device until
    // that record has been sent. That forces the one upload that has to work before any encrypted
    // session exists.
    options.serverKnowsDevice = false;
    Rig rig(options);
    ASSERT_TRUE(rig.RunUntil([&] { return !rig.Of("SetPublicKey").empty(); }, 10000));
    EXPECT_TRUE(log.contains("Remote auth server wants this device public key. "
                             "(UUID(50469327-0000-0000-0000-0200004f524d))"));
    Seen clear = rig.Of("SetPublicKey")[0];
    EXPECT_FALSE(clear.encrypted);
    std::string pub = FileTest_Read(rig.Path(PublicFile()));
    EXPECT_EQ(std::string(clear.body.begin(), clear.body.end()), std::string("\1") + pub)
        << "version 1 and the public record: the private record never leaves in the clear";

    // The next exchange validates, and the requests come through an authenticated spawn.
    ASSERT_TRUE(rig.RunUntil([&] { return rig.AuthEncrypted(); }, 20000));
    ASSERT_TRUE(rig.RunUntil([&] { return !rig.Of("GetKey").empty(); }, 2000));
    EXPECT_TRUE(rig.Of("GetKey")[0].authenticated);

    // Asked again while the encrypted child exists: version 2 with the locked record, encrypted.
    rig.seen.clear();
    // The event is raised by hand, because a server that already has the key would not report it
    // missing again.
    Auth_Client_SessionEvent(&g_AuthClient->session->session->hooks, wComSession_Event_RemoteMissingPublicKey,
                             g_AuthClient->hook, g_AuthClient->session->session);
    ASSERT_TRUE(rig.RunUntil([&] { return !rig.Of("SetPublicKey").empty(); }, 2000));
    Seen through = rig.Of("SetPublicKey")[0];
    EXPECT_TRUE(through.encrypted);
    std::string stored = FileTest_Read(rig.Path(PrivateFile()));
    // The private part is compared with the bytes on disk, which shows that it travels in its
    // locked form.
    EXPECT_EQ(std::string(through.body.begin(), through.body.end()), std::string("\2") + stored + pub);
}

TEST(Auth_Client, RemoteKeySendsTheShortRequestAndKeepsOnlyThePublicRecord) {
    Rig rig;
    std::string record = PublicRecord(STRANGER_ID);
    uuid id;
    uuid_Parse(&id, STRANGER_ID);
    // Only a public record is placed on the server; the private part is null with length 0.
    ASSERT_EQ(CloudsimAuth_PutRecord(&rig.server, &id, nullptr, 0, (const uint8_t*)record.data(),
                                     (uint32_t)record.size()),
              0);
    Auth_ClientKey* key = nullptr;
    ASSERT_EQ(Auth_Client_AddKey(STRANGER_ID, 1, &key), 0);
    ASSERT_TRUE(rig.RunUntil([&] { return FileTest_Exists(rig.Path(PublicFile(STRANGER_ID))); }, 30000));
    std::vector<Seen> mine;
    for (const Seen& s : rig.Of("GetKey"))
        if (Hex(s.body.data() + 1, 16) == "0c0c0c0c00004000800000000000000c") mine.push_back(s);
    ASSERT_EQ(mine.size(), 1u);
    // The short form is 1 version byte, 16 id bytes and a zero flag, with no digests after it: 18
    // bytes.
    EXPECT_EQ(mine[0].body.size(), 18u);
    EXPECT_EQ(mine[0].body[17], 0);
    EXPECT_EQ(FileTest_Read(rig.Path(PublicFile(STRANGER_ID))), record);
    EXPECT_FALSE(FileTest_Exists(rig.Path(std::string("certs/") + STRANGER_ID + ".private")));
    EXPECT_TRUE(ComPublicKey_IsValid(key->publicKey)) << "the followed record is reloaded";
}

// ---- what a GetKey reply may store ----

TEST(Auth_Client, GetKeyReplyStoresOnlyWhatItMay) {
    Options options;
    // With no cloud, no real reply can store a file. What appears on disk comes from the callback
    // calls made below.
    options.cloud = false;
    Rig rig(options);
    std::string strangerPublic = PublicRecord(STRANGER_ID);
    std::string otherPublic = PublicRecord(STRANGER_ID, "0d0d0d0d-0000-4000-8000-00000000000d");
    std::string masterPublic = PublicRecord(STRANGER_ID, Auth_ClientKey_MASTER_KEY_ID);
    // This record has the server's own id and a well-formed key, so neither can be the ground for
    // refusing it. The refusal has to come from whose file it would replace.
    std::string serverPublic = PublicRecord(STRANGER_ID, CloudsimAuth_AUTH_ID);
    std::string strangerPrivate = PrivateBytes(cloudrig::Pair(STRANGER_ID).privateKey);
    std::string unlocked = DevicePrivate(Form::Unlocked, rig);
    std::string foreign = DevicePrivate(Form::ForeignLock, rig);
    std::string serverFixture = FileTest_Read(rig.Path(PublicFile(CloudsimAuth_AUTH_ID)));
    std::string devicePrivateFile = FileTest_Read(rig.Path(PrivateFile()));
    std::string negativeExponent = badkeys::NegativeExponentRecord();

    struct Row {
        const char* name;
        const char* id;
        int remote;
        std::string body;
        bool encrypted;
        const char* expectFile; // a file that must appear (or change) ...
        const char* absentFile; // ... and one that must not appear
    };
    // The rows keep bare pointers into these strings, so they have to be named variables that live
    // as long as the table. Calling c_str() on a temporary would leave a dangling pointer.
    const std::string strangerPriv = std::string("certs/") + STRANGER_ID + ".private";
    const std::string strangerPub = PublicFile(STRANGER_ID);
    const std::string masterPub = PublicFile(Auth_ClientKey_MASTER_KEY_ID);
    const std::string otherPub = PublicFile("0d0d0d0d-0000-4000-8000-00000000000d");
    // Each refused row spoils one thing. The version 3 row has the V2 layout with another first
    // byte. The damaged row keeps 4 header bytes and 36 of the record. Version 1 has no presence
    // flags, so both records follow the code directly. Literals with zero bytes need their
    // explicit length, or they would end at the first zero.
    std::vector<Row> rows = {
        {"remote key: public kept, private refused", STRANGER_ID, 1, V2(0, &strangerPrivate, &strangerPublic),
         true, strangerPub.c_str(), strangerPriv.c_str()},
        {"record of another id", STRANGER_ID, 1, V2(0, nullptr, &otherPublic), true, nullptr,
         otherPub.c_str()},
        {"master key file", Auth_ClientKey_MASTER_KEY_ID, 1, V2(0, nullptr, &masterPublic), true, nullptr,
         masterPub.c_str()},
        {"not through the encrypted session", STRANGER_ID, 1, V2(0, nullptr, &strangerPublic), false, nullptr,
         strangerPub.c_str()},
        {"version 3", STRANGER_ID, 1, std::string("\3\0\0\1", 4) + strangerPublic, true, nullptr,
         strangerPub.c_str()},
        {"code 1", STRANGER_ID, 1, std::string("\2\1", 2), true, nullptr, strangerPub.c_str()},
        {"damaged record", STRANGER_ID, 1, V2(0, nullptr, &strangerPublic).substr(0, 40), true, nullptr,
         strangerPub.c_str()},
        {"key with a negative exponent", STRANGER_ID, 1, V2(0, nullptr, &negativeExponent), true, nullptr,
         strangerPub.c_str()},
        {"version 1 carries both records", STRANGER_ID, 1,
         std::string("\1\0", 2) + strangerPrivate + strangerPublic, true, strangerPub.c_str(),
         strangerPriv.c_str()},
    };
    for (const char* c : OUT_OF_FORM) {
        std::string record = OutOfForm(c, STRANGER_ID);
        rows.push_back({c, STRANGER_ID, 1, V2(0, nullptr, &record), true, nullptr, strangerPub.c_str()});
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Two rows store this file. Left in place, it would break the absence checks of later rows
        // and let the other storing row pass without writing anything.
        File_Remove(strangerPub.c_str());
        Auth_ClientKey* key = nullptr;
        ASSERT_EQ(Auth_Client_AddKey(row.id, row.remote, &key), 0);
        Reply reply(row.body, row.encrypted);
        // The callback is called directly with a made-up reply, so each row tests the storing
        // rules without a request or a server.
        Auth_ClientKet_GetKey_Callback(key, ComMessage_Event_RESPONSE, nullptr, &reply.m, nullptr);
        if (row.expectFile) {
            EXPECT_TRUE(FileTest_Exists(rig.Path(row.expectFile)));
        }
        if (row.absentFile) {
            EXPECT_FALSE(FileTest_Exists(rig.Path(row.absentFile)));
        }
    }

    // A server identity's file is never replaced from a reply.
    Auth_ClientKey* server = nullptr;
    ASSERT_EQ(Auth_Client_AddKey(CloudsimAuth_AUTH_ID, 1, &server), 0);
    {
        Reply reply(V2(0, nullptr, &serverPublic));
        Auth_ClientKet_GetKey_Callback(server, ComMessage_Event_RESPONSE, nullptr, &reply.m, nullptr);
    }
    EXPECT_EQ(FileTest_Read(rig.Path(PublicFile(CloudsimAuth_AUTH_ID))), serverFixture);

    // The device's own key: a record locked with another wrap key is refused ...
    Auth_ClientKey* own = nullptr;
    ASSERT_EQ(Auth_Client_AddKey(DEVICE_ID, 0, &own), 0);
    {
        // The refused record goes first, while the file still equals the snapshot. The accepted
        // one below changes it.
        Reply reply(V2(0, &foreign, nullptr));
        Auth_ClientKet_GetKey_Callback(own, ComMessage_Event_RESPONSE, nullptr, &reply.m, nullptr);
    }
    EXPECT_EQ(FileTest_Read(rig.Path(PrivateFile())), devicePrivateFile);
    // ... an unlocked one is stored only after it was locked with the wrap key.
    {
        Reply reply(V2(0, &unlocked, nullptr));
        Auth_ClientKet_GetKey_Callback(own, ComMessage_Event_RESPONSE, nullptr, &reply.m, nullptr);
    }
    EXPECT_NE(FileTest_Read(rig.Path(PrivateFile())), devicePrivateFile);
    EXPECT_EQ(LockTypeOnDisk(PrivateFile()), COMPRIVATEKEY_LOCK_AES_256_CBC);
    // Takes 64 bytes of the unlocked record from offset 40 and checks that they appear nowhere in
    // the file, so the lock type is not merely a label on plain data.
    EXPECT_EQ(FileTest_Read(rig.Path(PrivateFile())).find(unlocked.substr(40, 64)), std::string::npos);
    EXPECT_NE(Auth_Client_AddAndUnlockKey(DEVICE_ID, 0), nullptr) << "still unlocks with the wrap key";
    struct stat st;
    ASSERT_EQ(stat(rig.Path(PrivateFile()).c_str(), &st), 0);
    // The mask removes the file type bits. What is left must be read and write for the owner and
    // nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Auth_Client, SetKeyIsRefusedWithoutAnEncryptedSession) {
    Options options;
    options.cloud = false;
    Rig rig(options);
    Auth_ClientKey* own = nullptr;
    ASSERT_EQ(Auth_Client_AddKey(DEVICE_ID, 0, &own), 0);
    // Here -1 means there is no encrypted session; a private record held unlocked gives -2
    // instead.
    EXPECT_EQ(Auth_ClientKey_SendSetKey(own), -1);
    // Code 2 asks for the upload that cannot be sent here. The entry must still return to idle, so
    // that it is not left waiting for an answer to a message that never went out.
    Reply reply(std::string("\2\2", 2));
    EXPECT_EQ(Auth_ClientKet_GetKey_Callback(own, ComMessage_Event_RESPONSE, nullptr, &reply.m, nullptr), 1);
    EXPECT_EQ(own->requestState, (uint32_t)Auth_ClientKey_State_Idle);
}

// ---- the key store of the session layer ----

TEST(Auth_Client, KeyStoreFollowsEachIdOnceAndLetsGoOnlyOfRemoteKeys) {
    Options options;
    options.cloud = false;
    Rig rig(options);
    const wComSession_KeyHooks* hooks = &DeviceHooks();
    wComSession_KeyRecord record;
    // This is STRANGER_ID in capitals. Both spellings must lead to one entry, so the count is 2
    // with the device's own key and not 3.
    ASSERT_EQ(hooks->addKey(hooks->context, "0C0C0C0C-0000-4000-8000-00000000000C", 1, &record), 0);
    ASSERT_EQ(hooks->addKey(hooks->context, STRANGER_ID, 1, &record), 0);
    EXPECT_EQ(g_AuthClient->keys.count, 2) << "the device's key and the stranger's, once";
    EXPECT_EQ(hooks->getKey(hooks->context, STRANGER_ID, &record), 0);
    // Looking up an id that is not followed returns 1 and does not add it; the count further down
    // is still 2.
    EXPECT_EQ(hooks->getKey(hooks->context, "0e0e0e0e-0000-4000-8000-00000000000e", &record), 1);
    // Ids become part of file names under certs/, so text that is not a UUID must be turned away
    // before a path is made from it.
    EXPECT_NE(hooks->addKey(hooks->context, "../../etc/passwd", 1, &record), 0);

    hooks->removeKey(hooks->context, DEVICE_ID);
    EXPECT_EQ(g_AuthClient->keys.count, 2) << "the device's own key stays followed";
    hooks->removeKey(hooks->context, STRANGER_ID);
    EXPECT_EQ(g_AuthClient->keys.count, 1);
    // Letting go of a key changes the list in memory. The device's private file stays and can
    // still be unlocked through the session layer.
    EXPECT_TRUE(FileTest_Exists(rig.Path(PrivateFile())));
    EXPECT_NE(wComSession_AddAndUnlockKey(DEVICE_ID, 0), nullptr);
}

// ---- the server's key file ----

class Auth_ClientServerKey : public ::testing::Test {
  protected:
    void SetUp() override {
        ORMU_REQUIRE_NETNS();
        certs = Certs();
        ASSERT_NE(certs, nullptr);
        ASSERT_TRUE(http.Start(certs->serverCert, certs->serverKey));
        Options options;
        options.cloud = false;
        rig = std::make_unique<Rig>(options);
        rig->http = &http;
        // The fixture's copy is removed so that Fetched() can become true only through a download.
        // The check for 0 also proves that the file was there under this name.
        ASSERT_EQ(remove(rig->Path(PublicFile(CloudsimAuth_AUTH_ID)).c_str()), 0);
        // The set_new call takes over the reference to the packed object, so nothing is released
        // here. Packing copies the strings, which is why the local host below may go out of scope.
        jansson_object_set_new(g_OrmuCore.config, "tls",
                               jansson_pack("{s:s}", "ca_bundle", certs->caCert.c_str()));
        std::string host = "127.0.0.1:" + std::to_string(http.port);
        jansson_object_set_new(g_OrmuCore.config, "auth", jansson_pack("{s:s}", "key_server", host.c_str()));
    }
    // This also runs when SetUp stopped early, hence the test for a null rig. Pending requests are
    // run to their end while both the rig and the HTTP server still exist.
    void TearDown() override {
        if (rig) rig->Run(12000, 100); // lets every request end
        rig.reset();
    }
    bool Fetched() { return FileTest_Exists(rig->Path(PublicFile(CloudsimAuth_AUTH_ID))); }
    // Covers both scratch names, the download file and its .part companion. Neither may remain,
    // whether the download was accepted or refused.
    bool NoScratch() {
        std::string base = rig->Path(Auth_Client_DOWNLOAD_FILE);
        return !FileTest_Exists(base) && !FileTest_Exists(base + ".part");
    }
    const TestCerts* certs = nullptr;
    FakeHttpServer http;
    // Declared after http and so destroyed before it, because the rig holds a plain pointer to
    // that server.
    std::unique_ptr<Rig> rig;
};

TEST_F(Auth_ClientServerKey, OneDownloadAtATimeCheckedThenRenamed) {
    std::string record = PublicRecord(CloudsimAuth_AUTH_ID);
    http.Script().Send(FakeHttp_Response(200, "OK", {}, record));
    ASSERT_EQ(Auth_Client_FetchServerKey(), 0);
    EXPECT_EQ(Auth_Client_FetchServerKey(), 1) << "one download at a time";
    // Following the server's id while its file is missing is another occasion to fetch. It must
    // join the running download, which the single connection below confirms.
    ASSERT_EQ(Auth_Client_AddKey(CloudsimAuth_AUTH_ID, 1, nullptr), 0);
    ASSERT_TRUE(rig->RunUntil([&] { return Fetched(); }, 5000));
    rig->Run(200);
    EXPECT_EQ(http.connections.size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test on
    // the request line.
    EXPECT_EQ(http.Request(0).rfind("GET /certs/53455256-0000-0000-0000-ff2a05746b16.public HTTP/1.1\r\n", 0),
              0u);
    // The server speaks only TLS: the request arrived, so it came over TLS.
    EXPECT_EQ(FileTest_Read(rig->Path(PublicFile(CloudsimAuth_AUTH_ID))), record);
    EXPECT_TRUE(NoScratch());
    Auth_ClientKey* key = nullptr;
    ASSERT_EQ(Auth_Client_GetKey(CloudsimAuth_AUTH_ID, &key), 0);
    EXPECT_TRUE(ComPublicKey_IsValid(key->publicKey)) << "the followed server key is reloaded";
    // The result 1 also covers a file that is already present, not just a running download.
    EXPECT_EQ(Auth_Client_FetchServerKey(), 1);
}

TEST_F(Auth_ClientServerKey, WhatIsNotTheServersRecordIsRefused) {
    struct Row {
        const char* name;
        std::string response;
    };
    std::vector<Row> rows = {
        {"another id", FakeHttp_Response(200, "OK", {}, PublicRecord(STRANGER_ID))},
        {"not a record", FakeHttp_Response(200, "OK", {}, "certainly not a key")},
        {"404", FakeHttp_Response(404, "Not Found", {}, PublicRecord(CloudsimAuth_AUTH_ID))},
        {"key with a negative exponent", FakeHttp_Response(200, "OK", {}, badkeys::NegativeExponentRecord())},
    };
    // These records carry the server's id, so the id check passes and the form of the key is what
    // remains to refuse.
    for (const char* c : OUT_OF_FORM)
        rows.push_back({c, FakeHttp_Response(200, "OK", {}, OutOfForm(c, CloudsimAuth_AUTH_ID))});
    for (size_t i = 0; i < rows.size(); i++) {
        SCOPED_TRACE(rows[i].name);
        // A fresh capture for each row, so that the refusal line of an earlier row cannot satisfy
        // a later one.
        Test_LogCapture log;
        http.Script().Send(rows[i].response);
        ASSERT_EQ(Auth_Client_FetchServerKey(), 0);
        // No file will appear, so the end of the attempt is the thing to wait for.
        ASSERT_TRUE(rig->RunUntil([&] { return !Auth_Client_FetchingServerKey(); }, 8000));
        // Each fetch makes exactly one connection: a refused answer is not retried on its own.
        EXPECT_EQ(http.connections.size(), i + 1);
        EXPECT_FALSE(Fetched());
        EXPECT_TRUE(NoScratch());
        // Index 2 is the 404 row. Its body is a good record, so only the status speaks against it,
        // and the line about a refused key is not expected. New rows must not be inserted before
        // it.
        if (i != 2) {
            EXPECT_TRUE(log.contains("Refused the downloaded authentication server key"));
        }
    }
}

TEST(Auth_Client, NoKeyServerNoDownloadSaidOnce) {
    Test_LogCapture log;
    Options options;
    options.cloud = false;
    Rig rig(options);
    // With the file present a fetch would return 1 and never reach the missing setting.
    ASSERT_EQ(remove(rig.Path(PublicFile(CloudsimAuth_AUTH_ID)).c_str()), 0);
    EXPECT_EQ(Auth_Client_FetchServerKey(), -1);
    EXPECT_EQ(Auth_Client_AddKey(STRANGER_ID, 1, nullptr), 0);
    size_t first = log.text.find("No key server set");
    ASSERT_NE(first, std::string::npos);
    // Both the direct fetch and AddKey have run by now, and the line may still appear just once.
    EXPECT_EQ(log.text.find("No key server set", first + 1), std::string::npos);
    jansson_object_set_new(g_OrmuCore.config, "auth",
                           jansson_pack("{s:s}", "key_server", "evil.example/x?y"));
    // A key server value with a path and a query is rejected with -2, distinct from the -1 for no
    // value. The task count below shows that neither attempt left a download task behind.
    EXPECT_EQ(Auth_Client_FetchServerKey(), -2);
    EXPECT_EQ(g_StateMachineWorker.tasks.count, 1) << "only the client's own task";
}

// ---- notifications and mail ----

TEST(Auth_Client, NotificationsAndMailReachTheServerWithTheirBodies) {
    Test_LogCapture log;
    Rig rig;
    const uint8_t recipient[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const std::string to((const char*)recipient, 16);
    ASSERT_TRUE(rig.RunUntil([&] { return rig.AuthEncrypted(); }, 30000));

    // A return of 0 only says that the message was handed over. The server's verdict comes later
    // and shows in the log, which is why the test waits for that line.
    ASSERT_EQ(Auth_Client_SendNotification(nullptr, recipient, "Subject", "<p>Body</p>"), 0);
    ASSERT_TRUE(
        rig.RunUntil([&] { return log.contains("SendNotification: server accepted (code=0)"); }, 3000));
    auto notes = rig.Of("SendNotification");
    ASSERT_EQ(notes.size(), 1u);
    // After the version byte and the 16 recipient bytes come two zero-terminated texts: 7 + 1 + 11
    // + 1 = 20 bytes. The length is given because the literal contains zeros.
    EXPECT_EQ(std::string(notes[0].body.begin(), notes[0].body.end()),
              std::string("\1", 1) + to + std::string("Subject\0<p>Body</p>\0", 20));
    EXPECT_TRUE(notes[0].encrypted);

    rig.server.notificationCode = 5;
    const char* items[] = {"a", nullptr, "c"};
    ASSERT_EQ(Auth_Client_SendNotificationEx(nullptr, recipient, "S", "M", items, 3), 0);
    ASSERT_TRUE(
        rig.RunUntil([&] { return log.contains("SendNotification: server returned error (code=5)"); }, 3000));
    notes = rig.Of("SendNotification");
    ASSERT_EQ(notes.size(), 2u);
    // The extended form has version 2 and adds a count byte and the items. The null item still
    // counts and travels as an empty string, so the tail is 4 + 1 + 2 + 1 + 2 = 10 bytes.
    EXPECT_EQ(std::string(notes[1].body.begin(), notes[1].body.end()),
              std::string("\2", 1) + to + std::string("S\0M\0\3a\0\0c\0", 10));

    // 300 items go as 255; a count without an array as none.
    std::vector<const char*> many(300, "x");
    ASSERT_EQ(Auth_Client_SendNotificationEx(nullptr, recipient, "S", "M", many.data(), 300), 0);
    ASSERT_EQ(Auth_Client_SendNotificationEx(nullptr, recipient, "S", "M", nullptr, 5), 0);
    ASSERT_TRUE(rig.RunUntil([&] { return rig.Of("SendNotification").size() == 4; }, 5000));
    notes = rig.Of("SendNotification");
    // The long one is segmented and may arrive second.
    const Seen& longer = notes[2].body.size() > notes[3].body.size() ? notes[2] : notes[3];
    const Seen& shorter = notes[2].body.size() > notes[3].body.size() ? notes[3] : notes[2];
    // The count sits at 1 + 16 + 4 = 21, after the two one-letter texts. It is a single byte, so
    // 255 is the limit. Each item "x" takes 2 bytes with its zero, giving 22 + 510 = 532 in all.
    EXPECT_EQ(longer.body[21], 255);
    EXPECT_EQ(longer.body.size(), 22u + 255 * 2);
    EXPECT_EQ(shorter.body.size(), 22u);
    EXPECT_EQ(shorter.body[21], 0);

    ASSERT_EQ(Auth_Client_SendMail(nullptr, "to@example.org", "Hello", "Text"), 0);
    ASSERT_TRUE(rig.RunUntil([&] { return !rig.Of("SendMail").empty(); }, 3000));
    auto mail = rig.Of("SendMail")[0];
    // Mail has no 16-byte recipient. The address is itself a zero-terminated text, so the body is
    // 1 + 15 + 6 + 5 = 27 bytes.
    EXPECT_EQ(std::string(mail.body.begin(), mail.body.end()),
              std::string("\1to@example.org\0Hello\0Text\0", 27));

    // No answer: the time-out line after 4000 ms.
    rig.server.override = [](void*, const CloudsimAuth_Request*, Buffer*) { return 2; };
    ASSERT_EQ(Auth_Client_SendNotification(nullptr, recipient, "S", "M"), 0);
    // The 6000 ms allowed here leave a margin over the 4000 ms time-out. The text occurs in no
    // earlier expected line, so a match belongs to this request.
    EXPECT_TRUE(
        rig.RunUntil([&] { return log.contains("SendNotification: no server response (timeout)"); }, 6000));
}

TEST(Auth_Client, RequestsWithoutNetworkOrSessionAreRefused) {
    Options options;
    options.cloud = false;
    Rig rig(options);
    const uint8_t recipient[16] = {};
    // Without a session the caller learns of the failure from the return value at once, not from
    // the time-out line in the log. The three senders share the same code for it.
    EXPECT_EQ(Auth_Client_SendNotification(nullptr, recipient, "S", "M"), -1);
    EXPECT_EQ(Auth_Client_SendNotificationEx(nullptr, recipient, "S", "M", nullptr, 0), -1);
    EXPECT_EQ(Auth_Client_SendMail(nullptr, "a", "b", "c"), -1);
}

} // namespace
