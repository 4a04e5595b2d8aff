// Bundle uploads through "create" and "update": the staging file of a URL,
// the download through the (fake) vesk client, the full check before
// anything installed is touched, the final states and their codes, and the
// bound on the upload records.
#include "BundleTestRig.h"

using namespace brig;

namespace {

// Two different logic ids, so a lookup in the fake services tells whether the old or the new
// package's application is the one registered.
constexpr char LOGIC_OLD[] = "aaaaaaaa-0000-4000-8000-00000000000a";
constexpr char LOGIC_NEW[] = "bbbbbbbb-0000-4000-8000-00000000000b";

// The same method both starts an upload and asks after it. A test calls once to open the download,
// lets a package arrive, calls again so the finished download is taken up, runs the task with
// Settle, and calls once more for the final state. Some refusals are already answered by the
// second call, and those tests leave Settle out.
class BundleUpload : public BundleRig {
  protected:
    // Asks the code under test for the path instead of hashing here; the result is also the key by
    // which the fake client's download of a URL is found.
    std::string Staging(const std::string& url) {
        char path[256];
        EXPECT_EQ(Bundles_DeriveUploadStagingPath(url.c_str(), path, sizeof path), 0);
        return path;
    }
    Reply Create(const std::string& url, Trust t = Trust::Authenticated) {
        // The URL goes into the JSON unescaped, so it must hold no quote or backslash. The size is
        // a fixed 123, whatever package arrives later.
        std::string params = "{\"url\": \"" + url + "\", \"size\": 123}";
        return Call("create", params.c_str(), t);
    }
    Reply Update(const std::string& id, const std::string& url) {
        std::string params = "{\"id\": \"" + id + "\", \"url\": \"" + url + "\"}";
        return Call("update", params.c_str());
    }
    // The call, the install it starts run to its end on the task, the call again.
    Reply CreateDone(const std::string& url) {
        // Call this after the package has arrived: while the download still runs, this first call
        // has no install to start. On an upload that has already ended it merely repeats the final
        // answer.
        Create(url);
        Settle();
        return Create(url);
    }
    Reply UpdateDone(const std::string& id, const std::string& url) {
        Update(id, url);
        Settle();
        return Update(id, url);
    }
    // The download of `url` arrives with this package.
    void Arrive(const std::string& url, const bm::Package& p, int32_t state = veskClientFile_State_Received,
                const bm::Key* signer = nullptr) {
        // The download must have been opened by an earlier create or update, or there is nothing
        // to find. A failed ASSERT leaves just this helper, and the test itself goes on.
        FakeVesk::File* f = vesk.Find(Staging(url));
        ASSERT_NE(f, nullptr) << url;
        ASSERT_TRUE(bm::Write(f->path, p, signer ? *signer : K().publisher));
        // Set after the package is written, so the download never counts as complete while its
        // file is missing.
        f->state = state;
        f->progress = 100;
    }
    // Scheduler passes until `done` holds (at most 10,000): whether it came.
    template <typename F> bool PassUntil(F done) {
        // The condition is tested before each pass, so the loop stops right at the first state
        // that meets it and runs no pass if it already holds. It is evaluated again for the return
        // value, so it must not change anything.
        uint64_t now = 1;
        for (int i = 0; i < 10000 && !done(); i++)
            StateMachineWorker_Work(&now);
        return done();
    }
    // The package is put in place before Start, which installs what it finds there. The file
    // already carries the name an upload of this uuid installs to, so an update replaces it under
    // the same path.
    void InstallOld() {
        bm::Package old = Good(UUID_P, "Old", "1.0");
        old.Asset("old.logic", Logic(LOGIC_OLD));
        Put(old, std::string(UUID_P) + ".bundle");
        Start();
        ASSERT_NE(Bundles_FindByID(UUID_P), nullptr);
    }
};

// A package whose install takes many steps: a font of several slices, two
// logic applications, a page of more elements than one step resolves, and a
// font whose digest fails only when its last slice is read.
bm::Package Large(const std::string& uuid, const std::string& version) {
    bm::Package p = Good(uuid, "Large", version);
    // Three full slices and a rest of 7 bytes: a fourth, short read is needed to finish the font.
    std::string font(3 * BUNDLES_INSTALL_SLICE + 7, '\0');
    // The bytes depend on their position, so a slice that is lost, repeated or out of order
    // changes the digest. For i = 1 the product shifted by 13 is 324027, whose low byte is 187.
    for (size_t i = 0; i < font.size(); i++)
        font[i] = (char)(i * 2654435761u >> 13);
    std::string page = "{\"id\": \"main\", \"elements\": [";
    // Two full steps and 5 elements over. Odd elements point into "heat" and even ones into
    // "cool", so points of both applications have to be resolved on either side of a step's
    // border.
    for (size_t i = 0; i < 2 * BUNDLES_INSTALL_ELEMENTS_PER_STEP + 5; i++)
        page += std::string(i ? "," : "") + "{\"point\": \"" + (i % 2 ? "heat" : "cool") + ".out" +
                std::to_string(i) + "\"}";
    page += "]}";
    std::string bad = font;
    bad.back() ^= 1;
    // The package holds the altered bytes of the late font while its listed digest is that of the
    // intact one. The flipped bit sits in the very last byte, so nothing shows before the whole
    // file has been hashed.
    p.Asset("fonts/big.font", font)
        .Asset("pages/main.oled", page)
        .Asset("heat.logic", Logic(LOGIC_OLD, "Heat"))
        .Asset("cool.logic", Logic(LOGIC_NEW))
        .Unlisted("fonts/late.font", bad)
        .List("fonts/late.font", bm::Sha256Hex(font));
    return p;
}

// Needs no rig: these functions work on their arguments alone. The empty input gives the FNV-1a
// offset basis, the hash's starting value.
TEST(BundleUploadNames, StagingPathIsTheFnv1aOfTheUrl) {
    EXPECT_EQ(Bundles_Fnv1a64("", 0), 0xcbf29ce484222325ULL);
    EXPECT_EQ(Bundles_Fnv1a64("a", 1), 0xaf63dc4c8601ec8cULL);
    EXPECT_EQ(Bundles_Fnv1a64("foobar", 6), 0x85944171f73967e8ULL);
    char path[64];
    ASSERT_EQ(Bundles_DeriveUploadStagingPath("a", path, sizeof path), 0);
    // The name carries the 64-bit hash as 16 hex digits, here that of "a" from above. With its
    // terminator the path takes 48 bytes.
    EXPECT_STREQ(path, "bundles/.staging/upload-af63dc4c8601ec8c.bundle");
    // 20 bytes cannot hold the 48, and the call fails instead of cutting the path: a shortened one
    // would lose the hash that keeps URLs apart.
    EXPECT_EQ(Bundles_DeriveUploadStagingPath("a", path, 20), -1);
    EXPECT_EQ(Bundles_DeriveUploadStagingPath(nullptr, path, sizeof path), -1);
}

TEST_F(BundleUpload, CreateFollowsTheDownloadToReady) {
    Start();
    const std::string url = "http://vesk.local/f/1";
    // The first call makes the upload record and opens the download, so it can already answer with
    // a state.
    Reply r = Create(url);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.json, "{\"state\":\"working\",\"progress\":0.0}");
    ASSERT_EQ(vesk.files.size(), 1u);
    FakeVesk::File* f = vesk.files[0].get();
    EXPECT_TRUE(f->download);
    EXPECT_EQ(f->url, url);
    EXPECT_EQ(f->path, Staging(url));
    // Progress is taken from the download at the time of the call, so changing the fake is enough
    // to change the next answer.
    f->state = veskClientFile_State_Receiving;
    f->progress = 55.5;
    EXPECT_EQ(Create(url).json, "{\"state\":\"working\",\"progress\":55.5}");
    // Same URL: one upload and one download, whichever method asks.
    EXPECT_EQ(Update(UUID_Q, url).json, "{\"state\":\"working\",\"progress\":55.5}");
    EXPECT_EQ(vesk.opens, 1);
    EXPECT_EQ(g_Bundles->uploads.count, 1);

    bm::Package p = Good(UUID_Q, "New", "2.1");
    p.Asset("n.logic", Logic(LOGIC_NEW));
    Arrive(url, p, veskClientFile_State_Done);
    // The install runs on the manager's task; meanwhile the download is complete.
    EXPECT_EQ(Create(url).json, "{\"state\":\"working\",\"progress\":100.0}");
    EXPECT_GT(Settle(), 1);
    std::string ready =
        std::string("{\"state\":\"ready\",\"id\":\"") + UUID_Q + "\",\"name\":\"New\",\"version\":\"2.1\"}";
    // The final answer can be asked for repeatedly. That the client's list is empty below shows
    // the repeated call opened no second download.
    EXPECT_EQ(Create(url).json, ready);
    EXPECT_EQ(Create(url).json, ready);
    // The installed file is named after the uuid in the manifest; the URL decides just the staging
    // name.
    std::string installed = std::string("bundles/") + UUID_Q + ".bundle";
    EXPECT_TRUE(FileTest_Exists(installed));
    EXPECT_FALSE(FileTest_Exists(Staging(url)));
    EXPECT_STREQ(Bundles_FindByID(UUID_Q)->filePath, installed.c_str());
    EXPECT_NE(services.FindLogic(LOGIC_NEW), nullptr);
    EXPECT_TRUE(vesk.files.empty()); // let go once complete
    EXPECT_EQ(vesk.disposed, 1);
}

TEST_F(BundleUpload, ParametersAreChecked) {
    Start();
    EXPECT_EQ(Call("create", "{}").json, "\"Missing url\"");
    // An empty URL counts as a missing one. For update, one message covers both parameters,
    // whichever is absent.
    EXPECT_EQ(Call("create", R"({"url": ""})").json, "\"Missing url\"");
    EXPECT_EQ(Call("update", R"({"url": "http://x"})").json, "\"Missing id or url\"");
    EXPECT_EQ(Call("update", R"({"id": "x"})").code, -1);
    // 1112 characters in all, more than an upload record accepts. The refusal comes before the
    // client is asked, so no download is opened.
    std::string longUrl = "http://vesk/" + std::string(1100, 'a');
    Reply r = Create(longUrl);
    EXPECT_EQ(r.code, -1);
    EXPECT_EQ(r.json, "\"Upload init failed\"");
    EXPECT_EQ(vesk.opens, 0);
}

TEST_F(BundleUpload, DownloadThatFailsEndsFailedAndLetsItsFilesGo) {
    Start();
    for (int32_t state :
         {veskClientFile_State_SendTimeout, veskClientFile_State_SendRejected, veskClientFile_State_Timeout,
          veskClientFile_State_Failed, veskClientFile_State_Error}) {
        // A URL of its own for each state, since a record that has ended keeps its answer and
        // would hide the next state.
        std::string url = "http://vesk/fail/" + std::to_string(state);
        Create(url);
        FakeVesk::File* f = vesk.Find(Staging(url));
        ASSERT_NE(f, nullptr);
        // A part of the file is on disk when the download fails, so the check below proves that it
        // is deleted.
        FileTest_Write(f->path, "partial");
        f->state = state;
        std::string failed = "{\"state\":\"failed\",\"code\":" + std::to_string(state) + "}";
        EXPECT_EQ(Create(url).json, failed);
        // By now the download handle has been let go; the code comes from the upload record.
        EXPECT_EQ(Create(url).json, failed);
        EXPECT_FALSE(FileTest_Exists(Staging(url)));
        EXPECT_EQ(vesk.Find(Staging(url)), nullptr);
    }
}

TEST_F(BundleUpload, DownloadThatCannotStartFailsWithItsResult) {
    Start();
    // The open itself fails, and its result becomes the code of the final state. The log line
    // names the URL with the value of its key masked.
    vesk.openResult = -2;
    EXPECT_EQ(Create("http://vesk/a?key=0123").json, "{\"state\":\"failed\",\"code\":-2}");
    EXPECT_TRUE(Logged("upload: veskClient_OpenFileForReceive(\"" + Staging("http://vesk/a?key=0123") +
                       "\", \"http://vesk/a?key=***\") failed: rc=-2"));
    // The quote and bracket are how the URL ends in the log line, so a staging path whose hash
    // happens to contain these digits cannot match.
    EXPECT_FALSE(Logged("0123\")"));
    vesk.openResult = 0;
    // An open that reports success but yields no handle is a failure too, with -1 in place of the
    // client's result.
    vesk.nullHandle = true;
    EXPECT_EQ(Create("http://vesk/b").json, "{\"state\":\"failed\",\"code\":-1}");
}

TEST_F(BundleUpload, CreateOfAnInstalledUuidIsMinus24) {
    InstallOld();
    Create("http://vesk/dup");
    Arrive("http://vesk/dup", Good(UUID_P, "Again"));
    // No Settle is needed: the uuid is read from the arrived package within the call, and a create
    // of one that is installed ends there. Replacing a bundle takes an update.
    EXPECT_EQ(Create("http://vesk/dup").json, "{\"state\":\"failed\",\"code\":-24}");
    EXPECT_TRUE(Logged(std::string("create: bundle uuid ") + UUID_P + " already installed"));
    EXPECT_STREQ(Bundles_FindByID(UUID_P)->name, "Old");
    EXPECT_FALSE(FileTest_Exists(Staging("http://vesk/dup")));
}

TEST_F(BundleUpload, UuidThatIsNoFileNameIsMinus21) {
    Start();
    // The uuid becomes part of a file name, so path separators and the dot names are refused. A
    // file whose uuid cannot be read at all, as with the one that is no zip, gets the same code.
    for (const char* id : {"../x", ".", "..", "a/b"}) {
        std::string url = std::string("http://vesk/odd/") + id;
        Create(url);
        Arrive(url, Good(id));
        EXPECT_EQ(Create(url).json, "{\"state\":\"failed\",\"code\":-21}") << id;
    }
    Create("http://vesk/notzip");
    FakeVesk::File* f = vesk.Find(Staging("http://vesk/notzip"));
    FileTest_Write(f->path, "not a zip");
    f->state = veskClientFile_State_Done;
    EXPECT_EQ(Create("http://vesk/notzip").json, "{\"state\":\"failed\",\"code\":-21}");
    // Where the odd ids would have ended up: "../x" under bundles/ leads to x.bundle beside the
    // folder, and "." followed by ".bundle" gives "..bundle".
    EXPECT_FALSE(FileTest_Exists("x.bundle"));
    EXPECT_FALSE(FileTest_Exists("bundles/..bundle"));
    EXPECT_EQ(g_Bundles->bundles.count, 0);
}

TEST_F(BundleUpload, WithoutTheMasterKeyIsMinus20) {
    Start();
    Create("http://vesk/k");
    Arrive("http://vesk/k", Good(UUID_Q));
    // Removed after the start and after the download, so the key file is looked for when the
    // package is taken up.
    unlink((std::string("certs/") + bm::MASTER_ID + ".public").c_str());
    EXPECT_EQ(Create("http://vesk/k").json, "{\"state\":\"failed\",\"code\":-20}");
}

TEST_F(BundleUpload, RefusedPackagesAnswerTheCheckCodeAndInstallNothing) {
    Start();
    struct Row {
        const char* name;
        bm::Package package;
        const bm::Key* signer;
        int code;
    };
    // Two kinds of refusal follow: -10 when the manifest does not match its signature, and -9 when
    // the signer's own key record is not accepted, be it for who signed it, its end time or its
    // id.
    bm::Package tampered = Good(UUID_Q);
    tampered.tamper = "\n";
    bm::Package stranger = Good(UUID_Q);
    stranger.keyRecord = bm::PublicRecord(K().publisher, &K().stranger);
    bm::Package expired = Good(UUID_Q);
    expired.keyRecord = bm::PublicRecord(K().publisher, &K().master, 1000);
    bm::Package otherSigner = Good(UUID_Q);
    otherSigner.keyRecord = bm::PublicRecord(K().publisher, &K().master, bm::FAR_FUTURE, STRANGER_ID);
    Row rows[] = {{"tampered", tampered, nullptr, -10},
                  {"signed by a stranger", stranger, nullptr, -9},
                  {"expired", expired, nullptr, -9},
                  {"other signer id", otherSigner, nullptr, -9},
                  {"manifest by another key", Good(UUID_Q), &K().stranger, -10}};
    // Marks the clock as set before the rows run, because one of them turns on an expiry time.
    g_SystemTimeMS_IsSet = 1;
    for (Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The rows share one uuid but not a URL. Were one of them installed by mistake, the next
        // would answer -24 and not its own code.
        std::string url = std::string("http://vesk/refused/") + row.name;
        Create(url);
        Arrive(url, row.package, veskClientFile_State_Received, row.signer);
        // These codes come from the full check, which runs on the task, hence the passes between
        // the two calls.
        EXPECT_EQ(CreateDone(url).json, "{\"state\":\"failed\",\"code\":" + std::to_string(row.code) + "}");
        EXPECT_FALSE(FileTest_Exists(std::string("bundles/") + UUID_Q + ".bundle"));
        EXPECT_FALSE(FileTest_Exists(Staging(url)));
    }
    EXPECT_TRUE(services.calls.empty());
    EXPECT_EQ(g_Bundles->bundles.count, 0);
}

TEST_F(BundleUpload, UpdateReplacesTheInstalledBundle) {
    InstallOld();
    const std::string url = "http://vesk/update/good";
    Update(UUID_P, url);
    bm::Package next = Good(UUID_P, "Old", "2.0");
    next.Asset("new.logic", Logic(LOGIC_NEW));
    Arrive(url, next);
    // Cleared just before the install, so the positions below count from its first service call.
    services.calls.clear();
    EXPECT_EQ(UpdateDone(UUID_P, url).json, std::string("{\"state\":\"ready\",\"id\":\"") + UUID_P +
                                            "\",\"name\":\"Old\",\"version\":\"2.0\"}");
    // The old application is unregistered before the new one is registered; the second check also
    // proves that the new registration took place.
    EXPECT_EQ(services.IndexOf("unlogic " + std::string(LOGIC_OLD)), 1);
    EXPECT_GT(services.IndexOf("logic " + std::string(LOGIC_NEW)), 1);
    EXPECT_EQ(services.FindLogic(LOGIC_OLD), nullptr);
    EXPECT_STREQ(Bundles_FindByID(UUID_P)->version, "2.0");
    EXPECT_EQ(g_Bundles->bundles.count, 1);
    EXPECT_TRUE(FileTest_Exists(std::string("bundles/") + UUID_P + ".bundle"));
}

TEST_F(BundleUpload, UpdateFromAnotherFileNameRemovesTheOldFile) {
    bm::Package old = Good(UUID_P, "Old", "1.0");
    // Bundles put in the folder by hand may have any file name, while an update writes to the
    // uuid's name. The old file is then not overwritten and must be deleted, or the next start
    // would find two packages with one uuid.
    Put(old, "legacy.bundle");
    Start();
    Update(UUID_P, "http://vesk/u");
    Arrive("http://vesk/u", Good(UUID_P, "Old", "2.0"));
    // The right side is a std::string so that the text is compared, not two pointers.
    EXPECT_EQ(jansson_string_value(jansson_object_get(UpdateDone(UUID_P, "http://vesk/u").data, "state")),
              std::string("ready"));
    EXPECT_FALSE(FileTest_Exists("bundles/legacy.bundle"));
    EXPECT_TRUE(FileTest_Exists(std::string("bundles/") + UUID_P + ".bundle"));
}

TEST_F(BundleUpload, RefusedUpdateLeavesTheOldBundleInstalled) {
    InstallOld();
    // The file's bytes are kept to prove that the refused updates did not rewrite it.
    std::string oldFile = FileTest_Read(std::string("bundles/") + UUID_P + ".bundle");
    // Another uuid than the target.
    Update(UUID_P, "http://vesk/u1");
    Arrive("http://vesk/u1", Good(UUID_Q));
    // The mismatch with the target is found from the uuid alone, within the call; the bad
    // signature further down takes the task's full check.
    EXPECT_EQ(Update(UUID_P, "http://vesk/u1").json, "{\"state\":\"failed\",\"code\":-22}");
    EXPECT_TRUE(
        Logged(std::string("update: new bundle uuid ") + UUID_Q + " does not match target " + UUID_P));
    // A package the signature checks refuse.
    bm::Package bad = Good(UUID_P, "Bad", "9");
    bad.tamper = " ";
    Update(UUID_P, "http://vesk/u2");
    Arrive("http://vesk/u2", bad);
    services.calls.clear();
    EXPECT_EQ(UpdateDone(UUID_P, "http://vesk/u2").json, "{\"state\":\"failed\",\"code\":-10}");
    EXPECT_TRUE(services.calls.empty());
    ASSERT_NE(Bundles_FindByID(UUID_P), nullptr);
    EXPECT_STREQ(Bundles_FindByID(UUID_P)->name, "Old");
    EXPECT_NE(services.FindLogic(LOGIC_OLD), nullptr);
    EXPECT_EQ(FileTest_Read(std::string("bundles/") + UUID_P + ".bundle"), oldFile);
    // A target that is not installed.
    Update(UUID_Q, "http://vesk/u3");
    // The package carries the uuid that was asked for, so the missing target is the one reason
    // left to refuse it.
    Arrive("http://vesk/u3", Good(UUID_Q));
    EXPECT_EQ(Update(UUID_Q, "http://vesk/u3").json, "{\"state\":\"failed\",\"code\":-23}");
}

TEST_F(BundleUpload, PackageFileOfAnotherInstalledBundleIsNeverReplaced) {
    // Q was installed from a file that carries P's name.
    Put(Good(UUID_Q, "Q"), std::string(UUID_P) + ".bundle");
    Start();
    Create("http://vesk/p");
    Arrive("http://vesk/p", Good(UUID_P, "P"));
    EXPECT_EQ(CreateDone("http://vesk/p").json, "{\"state\":\"failed\",\"code\":-25}");
    // Without a buffer for the uuid the peek fails with -1, even though the file is readable, as
    // the next call shows.
    EXPECT_EQ(Bundles_PeekManifestUUID((std::string("bundles/") + UUID_P + ".bundle").c_str(), nullptr, 0),
              -1);
    char id[64];
    EXPECT_EQ(Bundles_PeekManifestUUID((std::string("bundles/") + UUID_P + ".bundle").c_str(), id, sizeof id),
              0);
    EXPECT_STREQ(id, UUID_Q);
}

TEST_F(BundleUpload, TheListOfUploadsIsBounded) {
    Start();
    for (int i = 0; i < BUNDLES_UPLOADS_MAX; i++)
        EXPECT_EQ(Create("http://vesk/n/" + std::to_string(i)).code, 0);
    // All the records belong to running downloads, so none can give way. The refused call leaves
    // no record behind: the count stays at the bound.
    Reply r = Create("http://vesk/one-too-many");
    EXPECT_EQ(r.code, -1);
    EXPECT_EQ(r.json, "\"Upload init failed\"");
    EXPECT_EQ(g_Bundles->uploads.count, BUNDLES_UPLOADS_MAX);
    // Once one has ended, the oldest ended one makes room.
    vesk.Find(Staging("http://vesk/n/3"))->state = veskClientFile_State_Error;
    // This call takes up the failure and ends the record. Number 3 is not the oldest, but it is
    // the only one that has ended, so it is dropped while the running number 4 stays.
    Create("http://vesk/n/3");
    EXPECT_EQ(Create("http://vesk/one-more").code, 0);
    EXPECT_EQ(g_Bundles->uploads.count, BUNDLES_UPLOADS_MAX);
    EXPECT_EQ(BundleUpload_FindByURL("http://vesk/n/3"), nullptr);
    EXPECT_NE(BundleUpload_FindByURL("http://vesk/n/4"), nullptr);
}

TEST_F(BundleUpload, PeekReadsOnlyTheUuid) {
    Start();
    bm::Package p = Good(UUID_P);
    p.tamper = "  "; // not verified here
    Put(p, "peek.bundle");
    // Room for 7 characters and the terminator. A uuid that does not fit is shortened and the call
    // still returns 0, so a caller needs a large enough buffer to compare ids.
    char id[8];
    EXPECT_EQ(Bundles_PeekManifestUUID("bundles/peek.bundle", id, sizeof id), 0);
    EXPECT_STREQ(id, "1111111"); // cut to the room
    // From here each step gets one stage further before it fails: no file is -2, no manifest -3, a
    // manifest that is not JSON -4, and one without a uuid -5.
    EXPECT_EQ(Bundles_PeekManifestUUID("bundles/none.bundle", id, sizeof id), -2);
    bm::Package noManifest = Good(UUID_P);
    noManifest.omitManifest = true;
    Put(noManifest, "nm.bundle");
    EXPECT_EQ(Bundles_PeekManifestUUID("bundles/nm.bundle", id, sizeof id), -3);
    bm::Package broken = Good(UUID_P);
    broken.manifest = "{";
    Put(broken, "br.bundle");
    EXPECT_EQ(Bundles_PeekManifestUUID("bundles/br.bundle", id, sizeof id), -4);
    bm::Package noId = Good(UUID_P);
    noId.noUuid = true;
    Put(noId, "ni.bundle");
    EXPECT_EQ(Bundles_PeekManifestUUID("bundles/ni.bundle", id, sizeof id), -5);
}

TEST_F(BundleUpload, DisposeLetsGoOfRunningUploadsAndTheirFiles) {
    Start();
    Create("http://vesk/running");
    FakeVesk::File* f = vesk.Find(Staging("http://vesk/running"));
    // The partial file is on disk while the download is still receiving, so disposing has both a
    // file to delete and a handle to let go.
    FileTest_Write(f->path, "part");
    f->state = veskClientFile_State_Receiving;
    Bundles_Dispose();
    EXPECT_FALSE(FileTest_Exists(Staging("http://vesk/running")));
    ASSERT_EQ(vesk.files.size(), 1u); // the GET still reports to it: left to vesk
    EXPECT_EQ(vesk.files[0]->holders, 0);
}

} // namespace

namespace {

TEST_F(BundleUpload, InstallOverPassesEndsLikeTheOneCallInstall) {
    // The one-call install at start-up, as the reference.
    Put(Large(UUID_P, "1"), "large.bundle");
    Start();
    ASSERT_NE(Bundles_FindByID(UUID_P), nullptr);
    std::vector<std::string> calls = services.calls;
    std::vector<FakeBundleServices::Page> pages = services.pages;
    std::vector<FakeBundleServices::Font> fonts = services.fonts;
    EXPECT_EQ(fonts.size(), 1u); // the late digest failure registers nothing
    // The reference run is undone so that the upload starts from the same point; with P still
    // installed, the create would end with -24. The call list is cleared after this because
    // unregistering adds to it.
    Bundles_UnregisterLogicsAndRemove(Bundles_FindByID(UUID_P));
    unlink("bundles/large.bundle");
    services.calls.clear();
    services.fonts.clear();

    Create("http://vesk/large");
    Arrive("http://vesk/large", Large(UUID_P, "1"));
    EXPECT_EQ(Create("http://vesk/large").json, "{\"state\":\"working\",\"progress\":100.0}");
    EXPECT_TRUE(services.calls.empty()); // the call itself registers nothing
    EXPECT_GE(Settle(), 10);
    EXPECT_EQ(jansson_string_value(jansson_object_get(Create("http://vesk/large").data, "state")),
              std::string("ready"));
    // The same service calls in the same order as the start-up install, so cutting the work into
    // steps must not reorder or repeat a registration.
    EXPECT_EQ(services.calls, calls);
    ASSERT_EQ(services.pages.size(), pages.size());
    for (size_t i = 0; i < pages.size(); i++)
        EXPECT_EQ(services.pages[i].json, pages[i].json); // points resolved alike
    ASSERT_EQ(services.fonts.size(), fonts.size());
    EXPECT_EQ(services.fonts[0].length, fonts[0].length);
    EXPECT_TRUE(Logged("sha256 mismatch for \"fonts/late.font\""));
    EXPECT_EQ(Bundles_FindByID(UUID_P)->installing, 0);
}

TEST_F(BundleUpload, CallsLandingMidInstallAreRefusedOrWait) {
    InstallOld();
    Update(UUID_P, "http://vesk/v2");
    Arrive("http://vesk/v2", Large(UUID_P, "2"));
    Update(UUID_P, "http://vesk/v2");
    // Past its checks: the old bundle is gone and the new one is listed, half registered.
    ASSERT_TRUE(PassUntil([] {
        Bundle* b = Bundles_FindByID(UUID_P);
        return b && b->installing && b->logicIds.count == 1;
    }));
    // Deleting now would pull the bundle from under the job that is still filling it.
    EXPECT_EQ(Call("delete", (std::string("{\"id\": \"") + UUID_P + "\"}").c_str()).json,
              "\"Bundle is being installed\"");
    // Further uploads of the same bundle wait for it.
    Update(UUID_P, "http://vesk/v3");
    Arrive("http://vesk/v3", Good(UUID_P, "Small", "3"));
    Create("http://vesk/again");
    Arrive("http://vesk/again", Good(UUID_P, "Again", "4"));
    // Both downloads are complete, yet neither gets a verdict while the uuid is being installed.
    // The next call after the install judges them: the update goes ahead, and the create finds the
    // uuid taken.
    EXPECT_EQ(Update(UUID_P, "http://vesk/v3").json, "{\"state\":\"working\",\"progress\":100.0}");
    EXPECT_EQ(Create("http://vesk/again").json, "{\"state\":\"working\",\"progress\":100.0}");
    Settle();
    EXPECT_EQ(jansson_string_value(jansson_object_get(Update(UUID_P, "http://vesk/v2").data, "version")),
              std::string("2"));
    EXPECT_EQ(jansson_string_value(jansson_object_get(UpdateDone(UUID_P, "http://vesk/v3").data, "version")),
              std::string("3"));
    EXPECT_EQ(CreateDone("http://vesk/again").json, "{\"state\":\"failed\",\"code\":-24}");
    EXPECT_STREQ(Bundles_FindByID(UUID_P)->name, "Small");

    // A restart halfway finishes the install first; nothing is registered twice.
    Update(UUID_P, "http://vesk/v5");
    Arrive("http://vesk/v5", Large(UUID_P, "5"));
    Update(UUID_P, "http://vesk/v5");
    ASSERT_TRUE(PassUntil([] {
        Bundle* b = Bundles_FindByID(UUID_P);
        return b && b->installing;
    }));
    // The upload record outlives the reinstall and reports the install as finished. A double
    // registration would show as four applications below, not two.
    ASSERT_EQ(Bundles_Reinstall(), 0);
    EXPECT_EQ(g_Bundles->installing, nullptr);
    EXPECT_EQ(jansson_string_value(jansson_object_get(Update(UUID_P, "http://vesk/v5").data, "state")),
              std::string("ready"));
    ASSERT_EQ(g_Bundles->bundles.count, 1);
    EXPECT_STREQ(Bundles_FindByID(UUID_P)->version, "5");
    EXPECT_EQ(services.logics.size(), 2u);

    // A delete of the target before the update's checks end: the update finds it gone.
    Update(UUID_P, "http://vesk/v7");
    Arrive("http://vesk/v7", Large(UUID_P, "7"));
    Update(UUID_P, "http://vesk/v7");
    // The job exists but no pass has run, so the old bundle is not yet marked as installing and
    // the delete is allowed. The update must therefore look for its target again once its checks
    // are done.
    ASSERT_NE(g_Bundles->installing, nullptr);
    EXPECT_EQ(Call("delete", (std::string("{\"id\": \"") + UUID_P + "\"}").c_str()).code, 0);
    EXPECT_EQ(UpdateDone(UUID_P, "http://vesk/v7").json, "{\"state\":\"failed\",\"code\":-23}");
    EXPECT_EQ(g_Bundles->bundles.count, 0);
    EXPECT_FALSE(FileTest_Exists(std::string("bundles/") + UUID_P + ".bundle"));
    // The next update needs an installed target, so P is brought back by way of the folder.
    Put(Good(UUID_P, "Back", "8"), std::string(UUID_P) + ".bundle");
    ASSERT_EQ(Bundles_Reinstall(), 0);

    // A stop halfway lets go of the job and its files.
    Update(UUID_P, "http://vesk/v6");
    Arrive("http://vesk/v6", Large(UUID_P, "6"));
    Update(UUID_P, "http://vesk/v6");
    // The count is tested first because the old bundle may be gone before the new one is listed,
    // and the lookup would then give null.
    ASSERT_TRUE(PassUntil([] { return g_Bundles->bundles.count == 1 && Bundles_FindByID(UUID_P)->installing; }));
    Bundles_Dispose();
    EXPECT_FALSE(FileTest_Exists(Staging("http://vesk/v6")));
    // Passes after the manager is disposed: a task still scheduled would work on state that has
    // been let go.
    uint64_t now = 1;
    for (int i = 0; i < 10; i++)
        StateMachineWorker_Work(&now); // the task is gone with the manager
}

TEST_F(BundleUpload, RefusalAtTheLastCheckLeavesTheOldBundleAtEveryPass) {
    InstallOld();
    std::string oldFile = FileTest_Read(std::string("bundles/") + UUID_P + ".bundle");
    bm::Package bad = Large(UUID_P, "9");
    bad.tamper = " "; // the manifest's signature fails
    Update(UUID_P, "http://vesk/bad");
    Arrive("http://vesk/bad", bad);
    Update(UUID_P, "http://vesk/bad");
    services.calls.clear();
    uint64_t now = 1;
    int passes = 0;
    // Looking after every pass shows that the old bundle stays until the whole check is over; a
    // look at the end alone would miss a removal that was later undone. The bound of 1000 ends the
    // loop if the job never does.
    for (; passes < 1000 && g_Bundles->installing; passes++) {
        StateMachineWorker_Work(&now);
        ASSERT_NE(Bundles_FindByID(UUID_P), nullptr);
        ASSERT_STREQ(Bundles_FindByID(UUID_P)->name, "Old");
    }
    // Without at least one pass the loop would have checked nothing.
    EXPECT_GE(passes, 1);
    EXPECT_EQ(Update(UUID_P, "http://vesk/bad").json, "{\"state\":\"failed\",\"code\":-10}");
    EXPECT_TRUE(services.calls.empty());
    EXPECT_NE(services.FindLogic(LOGIC_OLD), nullptr);
    EXPECT_EQ(FileTest_Read(std::string("bundles/") + UUID_P + ".bundle"), oldFile);
    EXPECT_FALSE(FileTest_Exists(Staging("http://vesk/bad")));
}

} // namespace
