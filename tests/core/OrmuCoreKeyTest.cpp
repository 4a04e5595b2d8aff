// Device key bootstrap: first start, later starts, a wrong wrap key, the
// global and the device-specific wrap key file, a failing random source.
#include "FileTestHelpers.h"
#include "TestSupport.h"

#include "Libs/ComPrivateKey.h"
#include "Libs/ComPublicKey.h"
#include "Libs/File.h"
#include "Libs/TZD_Random.h"
#include "Libs/wrap_key.h"
#include "core/ComID.h"
#include "core/OrmuCore.h"
#include "core/OrmuCoreKey.h"
#include "core/StateMachineWorker.h"
#include "wcom/Auth_Client.h"
#include "wcom/wComSession.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

namespace {

constexpr uint8_t kMac[6] = {0x02, 0x00, 0x00, 0x4f, 0x52, 0x4d};
// Ends in the bytes of kMac in hex. Key files are named after it, so SetUp checks that the two
// agree.
constexpr char kId[] = "50469327-0000-0000-0000-0200004f524d";

std::string HexOf(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // The unsigned type matters: a plain char may be negative from 0x80 up, and the shift would
    // then give an index outside the digits. 0x4f becomes "4f".
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// The order in which files were put in place (atomic writes end in a rename).
std::vector<std::string> s_Renames;
// Stands in for the file layer's rename and still performs it. The name is noted before the
// attempt, so a failed rename would be listed too.
int RecordRename(const char* from, const char* to) {
    std::string target = to;
    // Keeps the part after the last slash. Without a slash, rfind gives npos, and npos + 1 wraps
    // to 0, which keeps the whole name.
    s_Renames.push_back(target.substr(target.rfind('/') + 1));
    return rename(from, to);
}

// Gives each test a scratch folder, its own global wrap key path and a known device identity.
// Start() can be called repeatedly to play several starts over the same files; what one start
// leaves on disk is the input of the next.
class OrmuCoreKey : public FileTest_InScratchDir {
  protected:
    OrmuCoreKey() : FileTest_InScratchDir("corekey") {}
    void SetUp() override {
        // The base class must go first: the paths below are built from dir.
        FileTest_InScratchDir::SetUp();
        // Set before any start, so that no test reads or creates the wrap key of the machine it
        // runs on.
        wrap_key_SetGlobalPath((dir + "/etc/wrap.key").c_str());
        ASSERT_EQ(mkdir((dir + "/etc").c_str(), 0700), 0);
        StateMachineWorker_Initialize();
        g_OrmuCore = OrmuCore{};
        ComID_FromMAC(&g_OrmuCore.device, kMac);
        ASSERT_STREQ(ComID_ToString(&g_OrmuCore.device), kId);
        s_Renames.clear();
    }
    void TearDown() override {
        // The client goes before the scheduler, the reverse of the order in which they were made.
        Auth_Client_DisposeGlobal();
        StateMachineWorker_Dispose();
        wrap_key_SetGlobalPath(nullptr);
        // The rename hook and the random source are globals; left in place they would affect later
        // tests in the same process.
        g_File_Platform = {};
        g_TZD_Random_Source = nullptr;
        g_OrmuCore = OrmuCore{};
        FileTest_InScratchDir::TearDown();
    }
    // Starts the way the core does; the result.
    int Start() {
        // Drops the keys held in memory, so that each start has only the files to go by, as after
        // a real restart.
        Auth_Client_DisposeGlobal();
        return OrmuCore_InitializeKey();
    }
    std::string Private() const { return dir + "/certs/" + kId + ".private"; }
    std::string Public() const { return dir + "/certs/" + kId + ".public"; }
    std::string Wrap() const { return dir + "/etc/wrap.key"; }
    // Not part of SetUp, so each test has to call it before its first start.
    void MakeCerts() { ASSERT_EQ(mkdir((dir + "/certs").c_str(), 0755), 0); }

    // The result 1 means that a record was loaded. The caller owns it and gives it back with
    // ComPrivateKey_DisposePtr.
    static ComPrivateKey* LoadPrivate() {
        ComPrivateKey* record = nullptr;
        EXPECT_EQ(ComPrivateKey_InitializePtr(kId, &record), 1);
        return record;
    }
    // The one key the authentication client follows, which must be the device's own.
    static void ExpectFollowed() {
        ASSERT_NE(g_AuthClient, nullptr);
        // Exactly one, also after several starts. The ASSERTs guard the dereference below, but
        // they only leave this helper, not the test that called it.
        ASSERT_EQ(g_AuthClient->keys.count, 1);
        Auth_ClientKey* key = (Auth_ClientKey*)g_AuthClient->keys.head->item;
        EXPECT_STREQ(key->id.text, kId);
        EXPECT_EQ(key->remote, 0);
    }
};

TEST_F(OrmuCoreKey, FirstStartMakesTheWrapKeyAndALockedPair) {
    MakeCerts();
    g_File_Platform.rename = RecordRename;
    Test_LogCapture log;
    EXPECT_EQ(Start(), OrmuCore_Key_OK);

    // The wrap key: 32 bytes, mode 0600, in the test's folder.
    std::string wrap = FileTest_Read(Wrap());
    ASSERT_EQ(wrap.size(), WRAP_KEY_SIZE);
    struct stat st;
    ASSERT_EQ(stat(Wrap().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The public file first, then the private one, written once and locked.
    std::vector<std::string> keys;
    // The hook sees each rename of the start, so only names that begin with the device id are
    // kept.
    for (const std::string& name : s_Renames)
        if (name.find(kId) == 0) keys.push_back(name);
    // Two renames mean that the private file was written once. A file stored unlocked first and
    // locked later would make it three.
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0], std::string(kId) + ".public");
    EXPECT_EQ(keys[1], std::string(kId) + ".private");
    ComPrivateKey* record = LoadPrivate();
    EXPECT_EQ(record->lockType, COMPRIVATEKEY_LOCK_AES_256_CBC);
    EXPECT_EQ(record->sizeIndex, 1u) << "1024 bits";
    // The record is locked on disk, so a successful unlock shows that the wrap key in use opens
    // it.
    EXPECT_NE(ComPrivateKey_SoftUnlock(record), nullptr);
    ComPrivateKey_DisposePtr(&record);
    ASSERT_EQ(stat(Private().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ComPublicKey* pub = nullptr;
    EXPECT_EQ(ComPublicKey_InitializePtr(kId, &pub), 1);
    EXPECT_TRUE(ComPublicKey_IsValid(pub));
    ComPublicKey_DisposePtr(&pub);

    EXPECT_TRUE(log.contains((std::string("Generating new key pair for ID: ") + kId).c_str()));
    // The wrap key never shows, in any form.
    EXPECT_EQ(log.text.find(HexOf(wrap)), std::string::npos);
    // The first 16 hex digits are 8 bytes of the key. With the raw 8 bytes below, this also
    // catches a log line that shows only the beginning.
    EXPECT_EQ(log.text.find(HexOf(wrap).substr(0, 16)), std::string::npos);
    EXPECT_EQ(log.text.find(wrap.substr(0, 8)), std::string::npos);
    ExpectFollowed();
}

TEST_F(OrmuCoreKey, LaterStartUnlocksAndKeepsTheFiles) {
    MakeCerts();
    ASSERT_EQ(Start(), OrmuCore_Key_OK);
    std::string privateBefore = FileTest_Read(Private()), publicBefore = FileTest_Read(Public());
    Test_LogCapture log;
    EXPECT_EQ(Start(), OrmuCore_Key_OK);
    EXPECT_TRUE(log.contains("Successfully unlocked private key"));
    EXPECT_FALSE(log.contains("Generating new key pair"));
    EXPECT_EQ(FileTest_Read(Private()), privateBefore);
    EXPECT_EQ(FileTest_Read(Public()), publicBefore);
    ExpectFollowed();
    // The key can also be fetched by its id, which shows that the client holds it unlocked after
    // the restart.
    EXPECT_NE(Auth_Client_AddAndUnlockKey(kId, 0), nullptr);
}

TEST_F(OrmuCoreKey, WrongWrapKeyRemovesBothFilesAndTheNextStartMakesANewPair) {
    MakeCerts();
    ASSERT_EQ(Start(), OrmuCore_Key_OK);
    std::string publicBefore = FileTest_Read(Public());
    // The length is right, so the file is accepted as a wrap key, and the failure comes only when
    // the private key is unlocked.
    FileTest_Write(Wrap(), std::string(32, '\x42'));
    {
        Test_LogCapture log;
        EXPECT_EQ(Start(), OrmuCore_Key_NoWrapKey);
        EXPECT_TRUE(log.contains("Failed to unlock private key. Wrong wrap key or corrupted key file."));
        EXPECT_TRUE(log.contains("Deleting key files to recover from this state."));
        EXPECT_EQ(log.text.find(HexOf(std::string(32, '\x42'))), std::string::npos);
    }
    // Both have to go: the next start then finds no pair and takes the same path as a first start,
    // at the cost of the old identity key.
    EXPECT_FALSE(FileTest_Exists(Private()));
    EXPECT_FALSE(FileTest_Exists(Public()));
    // The client still follows the device's id, although this start ended without a usable key.
    ExpectFollowed();

    Test_LogCapture log;
    EXPECT_EQ(Start(), OrmuCore_Key_OK);
    EXPECT_TRUE(log.contains("Generating new key pair"));
    EXPECT_NE(FileTest_Read(Public()), publicBefore);
    EXPECT_EQ(FileTest_Read(Wrap()), std::string(32, '\x42')) << "the global file stays as it is";
    ComPrivateKey* record = LoadPrivate();
    EXPECT_NE(ComPrivateKey_SoftUnlock(record), nullptr) << "locked with the present wrap key";
    ComPrivateKey_DisposePtr(&record);
}

TEST_F(OrmuCoreKey, GlobalWrapKeyIsUsedAndLeftUnchanged) {
    MakeCerts();
    std::string global(32, '\x17');
    FileTest_Write(Wrap(), global);
    EXPECT_EQ(Start(), OrmuCore_Key_OK);
    EXPECT_EQ(FileTest_Read(Wrap()), global);
    // The file named after the device is a fallback and must not appear while the global one can
    // be used.
    EXPECT_FALSE(FileTest_Exists(dir + "/" + kId + ".key"));
    ComPrivateKey* record = LoadPrivate();
    EXPECT_EQ(record->lockType, COMPRIVATEKEY_LOCK_AES_256_CBC);
    EXPECT_NE(ComPrivateKey_SoftUnlock(record), nullptr);
    ComPrivateKey_DisposePtr(&record);
}

TEST_F(OrmuCoreKey, DeviceWrapKeyFileWhenTheGlobalOneCannotBeMade) {
    MakeCerts();
    // The folder does not exist, so the global file can be neither read nor created.
    wrap_key_SetGlobalPath((dir + "/missing-folder/wrap.key").c_str());
    EXPECT_EQ(Start(), OrmuCore_Key_OK);
    std::string deviceFile = dir + "/" + kId + ".key";
    EXPECT_EQ(FileTest_Read(deviceFile).size(), WRAP_KEY_SIZE);
    EXPECT_EQ(Start(), OrmuCore_Key_OK) << "and the next start unlocks with it";
}

TEST_F(OrmuCoreKey, DamagedWrapKeyFileAndAFailingRandomSourceStopTheBootstrap) {
    MakeCerts();
    // Five bytes instead of 32. The file is reported with -2 and not replaced, which is why the
    // test removes it itself before going on.
    FileTest_Write(Wrap(), "short");
    {
        Test_LogCapture log;
        EXPECT_EQ(Start(), OrmuCore_Key_NoWrapKey);
        EXPECT_TRUE(log.contains("Failed to get wrap key: -2"));
    }
    ASSERT_EQ(remove(Wrap().c_str()), 0);
    // With no wrap key on disk, the start needs random bytes to make one, and this source always
    // fails.
    g_TZD_Random_Source = [](void*, size_t) { return -1; };
    EXPECT_EQ(Start(), OrmuCore_Key_RandomFailed);
    g_TZD_Random_Source = nullptr;
    // The failure has to come before anything is written: neither a wrap key nor a private key may
    // be left behind.
    EXPECT_FALSE(FileTest_Exists(Wrap()));
    EXPECT_FALSE(FileTest_Exists(Private()));
    ExpectFollowed();
}

TEST_F(OrmuCoreKey, UnreadablePrivateFileIsReplaced) {
    MakeCerts();
    ASSERT_EQ(Start(), OrmuCore_Key_OK);
    // Unlike after a wrong wrap key, the same start already makes a new pair and succeeds.
    FileTest_Write(Private(), "not a key record at all");
    EXPECT_EQ(Start(), OrmuCore_Key_OK);
    ComPrivateKey* record = LoadPrivate();
    EXPECT_NE(ComPrivateKey_SoftUnlock(record), nullptr);
    ComPrivateKey_DisposePtr(&record);
}

} // namespace
