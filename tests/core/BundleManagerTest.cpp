// The bundle manager: start-up, the cloud methods of "STRING(Bundles)" through
// its JSON handler with fake messages of each trust level, display order,
// icon staging and transfer states.
#include "BundleTestRig.h"

using namespace brig;

namespace {

// Adds a known set of three bundles to the rig, and a short form of a list reply. Tests call
// methods through Call(), which is Authenticated unless told otherwise. The reply's JSON is
// released only in TearDown, so pointers taken from r.data stay good to the end of a test.
class BundleManager : public BundleRig {
  protected:
    // P, Q and R installed in this order (a good icon in P).
    void InstallThree() {
        // Only P is on disk when Start scans the folder. Q and R are written afterwards and go in
        // one by one through Bundles_ProcessFile, so the installation order is P, Q, R whatever
        // order a folder scan would give. Start asserts a fresh initialisation, so a manager
        // already running must be disposed before this is called.
        bm::Package p = Good(UUID_P, "P");
        p.Asset("icon.svg", "<svg/>")
            .Asset("p.logic", Logic("aaaaaaaa-0000-4000-8000-00000000000a"))
            .Asset("p.oled", R"({"id": "pp"})")
            .Asset("p.font", "F");
        Put(p, "1.bundle");
        Start();
        Put(Good(UUID_Q, "Q"), "2.bundle");
        Put(Good(UUID_R, "R"), "3.bundle");
        ASSERT_EQ(Bundles_ProcessFile("bundles/2.bundle", K().master.publicKey), 0);
        ASSERT_EQ(Bundles_ProcessFile("bundles/3.bundle", K().master.publicKey), 0);
    }
    // Turns a list reply into one letter per entry, in reply order, so that order, gaps and
    // repeats show in a single comparison: "QPR" means Q first and R last. An id other than the
    // three gives "?", an empty list gives "".
    std::string Ids(const Reply& r) {
        std::string ids;
        for (size_t i = 0; i < jansson_array_size(r.data); i++) {
            const char* id = jansson_string_value(jansson_object_get(jansson_array_get(r.data, i), "id"));
            ids += id == std::string(UUID_P)   ? "P"
                   : id == std::string(UUID_Q) ? "Q"
                   : id == std::string(UUID_R) ? "R"
                                               : "?";
        }
        return ids;
    }
};

TEST_F(BundleManager, StartCleansStagingAndInitialiseOnce) {
    mkdir("bundles/.staging", 0777);
    FileTest_Write("bundles/.staging/upload-0123456789abcdef.bundle", "left over");
    FileTest_Write("bundles/.staging/old.svg", "<svg/>");
    Start();
    EXPECT_FALSE(FileTest_Exists("bundles/.staging/upload-0123456789abcdef.bundle"));
    EXPECT_FALSE(FileTest_Exists("bundles/.staging/old.svg"));
    // A second initialisation answers 1 and not 0. That is why tests that start the manager twice
    // call Bundles_Dispose in between: Start accepts only 0.
    EXPECT_EQ(Bundles_Initialize(), 1);
    EXPECT_EQ(g_Bundles->session, nullptr); // no Core session in this test
    // The failed spawn is only logged. Start has already checked that initialisation returned 0,
    // so the manager works without a session.
    EXPECT_TRUE(Logged("OrmuCore_SpawnSession(STRING(Bundles)): -4"));
}

// For new Logics and front-panel services: every bundle is taken back from
// what still holds it and the folder installs again, each asset once; as at
// a start, nothing installs without the master key.
TEST_F(BundleManager, ReinstallTakesEveryBundleBackAndInstallsTheFolderAgain) {
    InstallThree();
    // Forgets what InstallThree recorded. Otherwise the first "logic aaaaaaaa" would be the one
    // from the original installation, ahead of the "unlogic" that the order check below compares
    // it with.
    services.calls.clear();
    ASSERT_EQ(Bundles_Reinstall(), 0);
    EXPECT_EQ(g_Bundles->bundles.count, 3u);
    EXPECT_EQ(services.logics.size(), 1u);
    EXPECT_EQ(services.pages.size(), 1u);
    // This check must stand beside the next one: a negative index, for a call never recorded,
    // would satisfy the "less than" by itself.
    EXPECT_GE(services.IndexOf("unlogic aaaaaaaa"), 0);
    EXPECT_LT(services.IndexOf("unlogic aaaaaaaa"), services.IndexOf("logic aaaaaaaa"));
    EXPECT_NE(Bundles_FindByID(UUID_P), nullptr);

    // Without the key a reinstall still returns 0 and still takes everything back, but puts
    // nothing in again. The package files stay on disk, so they remain there for a later
    // installation.
    unlink((std::string("certs/") + bm::MASTER_ID + ".public").c_str());
    ASSERT_EQ(Bundles_Reinstall(), 0);
    EXPECT_EQ(Call("list").json, "[]");
    EXPECT_TRUE(services.logics.empty());
    EXPECT_TRUE(services.pages.empty());
    EXPECT_TRUE(FileTest_Exists("bundles/1.bundle"));
    Bundles_Dispose();
    EXPECT_EQ(Bundles_Reinstall(), -1);
}

TEST_F(BundleManager, WithoutTheMasterKeyNothingIsInstalled) {
    Put(Good(UUID_P), "p.bundle");
    // SetUp has put the key in "certs", so it has to go before Start, which looks for it while
    // initialising.
    unlink((std::string("certs/") + bm::MASTER_ID + ".public").c_str());
    Start();
    EXPECT_TRUE(Logged(std::string("OrmuSystem master public key (") + bm::MASTER_ID +
                       ") not on disk (result=0) \xE2\x80\x94 .bundle ingest disabled this boot"));
    EXPECT_EQ(Call("list").json, "[]");
    EXPECT_TRUE(FileTest_Exists("bundles/p.bundle"));
}

TEST_F(BundleManager, OnlyDecryptedMessagesAreAnsweredAndOnlyAuthenticatedOnesChangeAnything) {
    InstallThree();
    // Changing methods, and the two whose reply carries a transfer's read key.
    const char* changing[][2] = {
        {"getIcon", R"({"id": "11111111-1111-4111-8111-111111111111"})"},
        {"getBundle", R"({"id": "11111111-1111-4111-8111-111111111111"})"},
        {"setOrder", R"({"order": ["x"]})"},
        {"create", R"({"url": "http://vesk/new"})"},
        {"update", R"({"id": "11111111-1111-4111-8111-111111111111", "url": "http://vesk/u"})"},
        {"delete", R"({"id": "11111111-1111-4111-8111-111111111111"})"}};
    const char* reading[][2] = {{"list", "{}"},
                                {"read", R"({"id": "11111111-1111-4111-8111-111111111111"})"}};
    // Each method is tried at both lower trust levels. A refused call is silent: code 0 and no
    // reply, unlike bad parameters, which get -1 and a text.
    for (auto& m : changing) {
        for (Trust t : {Trust::Clear, Trust::Decrypted}) {
            SCOPED_TRACE(m[0]);
            Reply r = Call(m[0], m[1], t);
            EXPECT_EQ(r.code, 0);
            EXPECT_FALSE(r.hasReply);
        }
    }
    // A missing reply does not prove that nothing happened, so the effects are checked too: no
    // order file from setOrder, no transfer opened, and P still installed with its package on
    // disk.
    EXPECT_FALSE(FileTest_Exists("bundles/_order.json"));
    EXPECT_EQ(vesk.opens, 0);
    EXPECT_NE(Bundles_FindByID(UUID_P), nullptr);
    EXPECT_TRUE(FileTest_Exists("bundles/1.bundle"));
    for (auto& m : reading) {
        SCOPED_TRACE(m[0]);
        EXPECT_FALSE(Call(m[0], m[1], Trust::Clear).hasReply);
        EXPECT_TRUE(Call(m[0], m[1], Trust::Decrypted).hasReply);
    }
    // The same calls now get their replies. "delete" is last in the table, so the calls before it
    // still find P. The two checks after the loop show that setOrder and delete really act once
    // authenticated.
    for (auto& m : changing) {
        SCOPED_TRACE(m[0]);
        EXPECT_TRUE(Call(m[0], m[1], Trust::Authenticated).hasReply);
    }
    EXPECT_TRUE(FileTest_Exists("bundles/_order.json"));
    EXPECT_EQ(Bundles_FindByID(UUID_P), nullptr);
}

TEST_F(BundleManager, UnknownOrMissingMethodGetsNoReply) {
    Start();
    Reply r = Call("reboot");
    EXPECT_EQ(r.code, 0);
    EXPECT_FALSE(r.hasReply);
    // With a null name, Call leaves the method of the cleared message unset.
    r = Call(nullptr);
    EXPECT_EQ(r.code, 0);
    EXPECT_FALSE(r.hasReply);
}

TEST_F(BundleManager, ListFollowsTheOrderFileThenInstallationOrder) {
    Start();
    EXPECT_EQ(Call("list").json, "[]");
    Bundles_Dispose();
    InstallThree();
    EXPECT_EQ(Ids(Call("list")), "PQR");
    // Q, P, Q again, an unknown id and a number. The repeat counts once, the unknown id and the
    // number are skipped, and R, which is not named, follows at the end: "QPR".
    std::string order = std::string("[\"") + UUID_Q + "\", \"" + UUID_P + "\", \"" + UUID_Q +
                        "\", \"99999999-0000-4000-8000-000000000000\", 5]";
    // Written behind the running manager's back: the next list follows it without a restart.
    FileTest_Write("bundles/_order.json", order);
    EXPECT_EQ(Ids(Call("list")), "QPR");
    // Valid JSON that is no array counts as no order at all, so the list falls back to
    // installation order.
    FileTest_Write("bundles/_order.json", "{\"not\": \"an array\"}");
    EXPECT_EQ(Ids(Call("list")), "PQR");
    Reply r = Call("list");
    json_t* first = jansson_array_get(r.data, 0);
    // Compact keeps the order of the keys, so this fixes their sequence as well as their values.
    // The path is not among them; "read" adds it.
    EXPECT_EQ(Compact(first),
              std::string("{\"id\":\"") + UUID_P +
                  "\",\"name\":\"P\",\"version\":\"1.0\",\"description\":\"d\",\"author\":\"a\","
                  "\"entry\":\"main\",\"autostart\":false}");
}

TEST_F(BundleManager, SetOrderWritesTheArrayAsGiven) {
    InstallThree();
    for (const char* bad : {R"({"order": {"a": 1}})", "{}"}) {
        Reply r = Call("setOrder", bad);
        EXPECT_EQ(r.code, -1);
        EXPECT_EQ(r.json, "\"Missing or invalid order array\"");
    }
    EXPECT_FALSE(FileTest_Exists("bundles/_order.json"));
    std::string params = std::string("{\"order\": [1, 2, \"") + UUID_R + "\"]}";
    Reply r = Call("setOrder", params.c_str());
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.json, "{\"ok\":true}");
    // Elements are not filtered when written: the numbers 1 and 2 reach the file. They are passed
    // over when the list is built, so R comes first and P and Q follow in installation order.
    EXPECT_EQ(FileTest_Read("bundles/_order.json"),
              std::string("[\n\t\t1,\n\t\t2,\n\t\t\"") + UUID_R + "\"\n]");
    EXPECT_EQ(Ids(Call("list")), "RPQ");
    // The folder is made when missing.
    Bundles_Dispose();
    // Start must also succeed with no "bundles" folder; setOrder then creates it. An empty array
    // is a valid order.
    Test_RemoveTree("bundles");
    Start();
    EXPECT_EQ(Call("setOrder", R"({"order": []})").code, 0);
    EXPECT_TRUE(FileTest_Exists("bundles/_order.json"));
}

TEST_F(BundleManager, ReadAnswersTheSummaryWithItsPath) {
    InstallThree();
    Reply r = Call("read", "{}");
    EXPECT_EQ(r.code, -1);
    EXPECT_EQ(r.json, "\"Missing id\"");
    r = Call("read", R"({"id": "99999999-0000-4000-8000-000000000000"})");
    EXPECT_EQ(r.code, -1);
    EXPECT_EQ(r.json, "\"Bundle not found\"");
    std::string params = std::string("{\"id\": \"") + UUID_Q + "\"}";
    r = Call("read", params.c_str());
    EXPECT_EQ(r.code, 0);
    EXPECT_STREQ(jansson_string_value(jansson_object_get(r.data, "path")), "bundles/2.bundle");
    EXPECT_STREQ(jansson_string_value(jansson_object_get(r.data, "name")), "Q");
}

TEST_F(BundleManager, GetIconStagesOnceAndFollowsTheUpload) {
    InstallThree();
    std::string p = std::string("{\"id\": \"") + UUID_P + "\"}";
    Reply r = Call("getIcon", p.c_str());
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.json, "{\"state\":\"working\",\"progress\":0.0}");
    std::string staged = std::string("bundles/.staging/") + UUID_P + ".svg";
    EXPECT_EQ(FileTest_Read(staged), "<svg/>");
    ASSERT_EQ(vesk.files.size(), 1u);
    // Borrowed from the fake, which keeps ownership. The test plays vesk's part by changing state
    // and progress here between calls.
    FakeVesk::File* f = vesk.files[0].get();
    EXPECT_EQ(f->path, staged);
    f->state = veskClientFile_State_Sending;
    f->progress = 40;
    EXPECT_EQ(Call("getIcon", p.c_str()).json, "{\"state\":\"working\",\"progress\":40.0}");
    f->progress = 80;
    EXPECT_EQ(Call("getIcon", p.c_str()).json, "{\"state\":\"working\",\"progress\":80.0}");
    // Done without a read URL is reported as failed with -100, but that is not kept: once the URL
    // is there, the next call answers "ready".
    f->state = veskClientFile_State_Done;
    EXPECT_EQ(Call("getIcon", p.c_str()).json, "{\"state\":\"failed\",\"code\":-100}"); // no URL
    f->readURL = "http://vesk/icon?key=00";
    EXPECT_EQ(Call("getIcon", p.c_str()).json, "{\"state\":\"ready\",\"url\":\"http://vesk/icon?key=00\"}");
    // All five calls for P shared one transfer.
    EXPECT_EQ(vesk.opens, 1);

    // The icon of a manifest that does not list it.
    std::string q = std::string("{\"id\": \"") + UUID_Q + "\"}";
    // Trouble with the icon itself travels in the data as a "failed" state with its own code,
    // while the call's code stays 0.
    r = Call("getIcon", q.c_str());
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.json, "{\"state\":\"failed\",\"code\":-6}");
    EXPECT_EQ(Call("getIcon", R"({"id": "none"})").json, "\"Bundle not found\"");
    EXPECT_EQ(Call("getIcon", "{}").json, "\"Missing id\"");
}

TEST_F(BundleManager, GetIconThatCannotOpenItsTransferTriesAgain) {
    InstallThree();
    std::string p = std::string("{\"id\": \"") + UUID_P + "\"}";
    vesk.openResult = -1;
    EXPECT_EQ(Call("getIcon", p.c_str()).json, "{\"state\":\"failed\",\"code\":-1}");
    EXPECT_TRUE(Logged(std::string("icon: veskClient_OpenFile(\"bundles/.staging/") + UUID_P +
                       ".svg\") failed: rc=-1"));
    vesk.openResult = 0;
    // An open that reports success but yields no handle counts as a failure too, with -1. Neither
    // failure is remembered, so the last call opens the transfer afresh.
    vesk.nullHandle = true;
    EXPECT_EQ(Call("getIcon", p.c_str()).json, "{\"state\":\"failed\",\"code\":-1}");
    vesk.nullHandle = false;
    EXPECT_EQ(Call("getIcon", p.c_str()).json, "{\"state\":\"working\",\"progress\":0.0}");
}

TEST_F(BundleManager, StageIconRefusesWhatDoesNotMatch) {
    Start();
    bm::Package wrong = Good(UUID_P);
    // The manifest carries the hash of "other" while the file holds "<svg/>". The next package
    // lists an icon it does not contain. All three packages still install, as the icon is checked
    // only when staged.
    wrong.Unlisted("icon.svg", "<svg/>").List("icon.svg", bm::Sha256Hex("other"));
    Put(wrong, "w.bundle");
    bm::Package missing = Good(UUID_Q);
    missing.List("icon.svg", bm::Sha256Hex("<svg/>"));
    Put(missing, "m.bundle");
    // A uuid that is no file name: no icon file is ever made from it.
    bm::Package odd = Good("../../escape");
    odd.Asset("icon.svg", "<svg/>");
    Put(odd, "o.bundle");
    for (const char* f : {"bundles/w.bundle", "bundles/m.bundle", "bundles/o.bundle"})
        ASSERT_EQ(Bundles_ProcessFile(f, K().master.publicKey), 0) << f;
    EXPECT_EQ(Bundle_StageIcon(Bundles_FindByID(UUID_P)), -8);
    EXPECT_TRUE(Logged("icon: sha256 mismatch for icon.svg in \"bundles/w.bundle\""));
    EXPECT_EQ(Bundle_StageIcon(Bundles_FindByID(UUID_Q)), -7);
    EXPECT_TRUE(Logged("icon: bundle \"bundles/m.bundle\" missing icon.svg entry"));
    EXPECT_EQ(Bundle_StageIcon(Bundles_FindByID("../../escape")), -9);
    // "bundles/.staging/" + "../../escape" + ".svg" would resolve to "escape.svg" in the working
    // directory. The second check looks one level higher.
    EXPECT_FALSE(FileTest_Exists("escape.svg"));
    EXPECT_FALSE(FileTest_Exists("../escape.svg"));
    Bundle none;
    EXPECT_EQ(Bundle_StageIcon(&none), -1);
    // The package is gone: it cannot be opened.
    unlink("bundles/w.bundle");
    // The same bundle gave -8 before. Now -3 comes first, because the package is opened again at
    // each staging, ahead of the hash check.
    EXPECT_EQ(Bundle_StageIcon(Bundles_FindByID(UUID_P)), -3);
    EXPECT_TRUE(Logged("icon: mz_zip_reader_init_file(\"bundles/w.bundle\") failed"));
}

TEST_F(BundleManager, GetBundleHandsOutThePackageAndKeepsAFailure) {
    InstallThree();
    std::string q = std::string("{\"id\": \"") + UUID_Q + "\"}";
    EXPECT_EQ(Call("getBundle", q.c_str()).json, "{\"state\":\"working\",\"progress\":0.0}");
    ASSERT_NE(vesk.Find("bundles/2.bundle"), nullptr);
    // A transfer that vesk reports as failed is kept: both calls answer code 11 and the open count
    // stays at 1.
    vesk.Find("bundles/2.bundle")->state = veskClientFile_State_Failed;
    EXPECT_EQ(Call("getBundle", q.c_str()).json, "{\"state\":\"failed\",\"code\":11}");
    EXPECT_EQ(Call("getBundle", q.c_str()).json, "{\"state\":\"failed\",\"code\":11}");
    EXPECT_EQ(vesk.opens, 1);
    vesk.openResult = -2;
    // R has no transfer yet, so its call does reach the open, whose result -2 is passed on as the
    // code.
    std::string r = std::string("{\"id\": \"") + UUID_R + "\"}";
    EXPECT_EQ(Call("getBundle", r.c_str()).json, "{\"state\":\"failed\",\"code\":-2}");
    EXPECT_TRUE(Logged("bundle: veskClient_OpenFile(\"bundles/3.bundle\") failed: rc=-2"));
    EXPECT_EQ(Call("getBundle", R"({"id": "none"})").json, "\"Bundle not found\"");
}

TEST_F(BundleManager, DeleteRemovesEverythingOfTheBundle) {
    InstallThree();
    std::string p = std::string("{\"id\": \"") + UUID_P + "\"}";
    Call("getIcon", p.c_str());
    Call("getBundle", p.c_str());
    std::string staged = std::string("bundles/.staging/") + UUID_P + ".svg";
    ASSERT_TRUE(FileTest_Exists(staged));
    ASSERT_EQ(vesk.files.size(), 2u);
    FileTest_Write("bundles/_order.json", "[]");
    // Cleared so that the indexes below are positions within the delete itself: "unbundle" comes
    // first (0), then "unlogic" (1).
    services.calls.clear();
    Reply r = Call("delete", p.c_str());
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.json, std::string("{\"id\":\"") + UUID_P + "\"}");
    EXPECT_EQ(services.IndexOf("unbundle " + std::string(UUID_P)), 0);
    EXPECT_EQ(services.IndexOf("unlogic aaaaaaaa-0000-4000-8000-00000000000a"), 1);
    EXPECT_TRUE(services.pages.empty());
    EXPECT_TRUE(services.fonts.empty());
    EXPECT_FALSE(FileTest_Exists("bundles/1.bundle"));
    EXPECT_FALSE(FileTest_Exists(staged));
    EXPECT_TRUE(vesk.files.empty()); // both transfers let go
    // Delete leaves the order file as it was.
    EXPECT_EQ(FileTest_Read("bundles/_order.json"), "[]");
    EXPECT_EQ(Call("read", p.c_str()).json, "\"Bundle not found\"");
    EXPECT_EQ(Call("delete", p.c_str()).json, "\"Bundle not found\"");
    EXPECT_EQ(Call("delete", "{}").json, "\"Missing id\"");
}

TEST_F(BundleManager, TransfersStillRunningAreLeftToVesk) {
    InstallThree();
    std::string p = std::string("{\"id\": \"") + UUID_P + "\"}";
    Call("getBundle", p.c_str());
    vesk.files[0]->state = veskClientFile_State_Sending;
    Call("delete", p.c_str());
    ASSERT_EQ(vesk.files.size(), 1u); // its PUT still reports to it
    // The manager has let go of its handle, yet the file remains with vesk and is not dequeued.
    EXPECT_EQ(vesk.files[0]->holders, 0);
    EXPECT_FALSE(vesk.files[0]->dequeued);
}

} // namespace
