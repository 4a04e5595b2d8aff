// Package check and installation: the key chain, the manifest, the assets and
// their digests, the point rewrite of pages, the caps on entries, and the
// start-up scan of "bundles".
#include "BadKeys.h"
#include "BundleTestRig.h"

#include "core/WAllocator.h"
#include "hardware/OledRegistration.h"
#include "logics/LogicRegistration.h"

#include <fstream>

using namespace brig;

namespace {

// Adds nothing to the rig; the empty class only gives the tests below their own suite name.
class Bundles : public BundleRig {};

// Distinct fixed ids, so that a search in the page JSON or in the list of service calls can tell
// which logic a point or a call belongs to.
constexpr char LOGIC_X[] = "aaaaaaaa-0000-4000-8000-00000000000a";
constexpr char LOGIC_Y[] = "bbbbbbbb-0000-4000-8000-00000000000b";
constexpr char LOGIC_Z[] = "cccccccc-0000-4000-8000-00000000000c";

// The package is written before Start(), so it is the start-up scan that installs it and not a
// direct call of Bundles_ProcessFile. Everything checked here therefore also covers the way from
// the folder to the services.
TEST_F(Bundles, GoodPackageInstallsLogicsBeforePagesAndRewritesPoints) {
    bm::Package p = Good(UUID_P);
    p.autostart = 1;
    // The page comes first in the archive: it still sees every logic of the bundle.
    p.Asset("pages/main.oled", R"({"id": "main", "elements": [
            {"point": "Heating.out"},
            {"point": "Heat.Pump.out"},
            {"point": "Heat.x"},
            {"point": "Heating."},
            {"point": "Unknown.out"},
            {"point": "0a0a0a0a-0000-4000-8000-00000000000a.temp"},
            "not an object",
            {"point": ""}]})")
        .Asset("logic/Heating.logic", Logic(LOGIC_X, "Heating loop"))
        .Asset("Heat.logic", Logic(LOGIC_Y, "Heat"))
        .Asset("Heat.Pump.logic", Logic(LOGIC_Z))
        .Asset("fonts/Big.font", std::string("\x01\x02\x03", 3));
    Put(p, "p.bundle");
    Start();

    ASSERT_EQ(g_Bundles->bundles.count, 1);
    Bundle* b = Bundles_FindByID(UUID_P);
    ASSERT_NE(b, nullptr);
    EXPECT_STREQ(b->name, "Heating");
    EXPECT_STREQ(b->version, "1.0");
    EXPECT_STREQ(b->entry, "main");
    EXPECT_EQ(b->autostart, 1);
    EXPECT_STREQ(b->filePath, "bundles/p.bundle");
    // Only logics are counted here; the page and the font of the same package do not appear in
    // logicIds.
    EXPECT_EQ(b->logicIds.count, 3);

    // Logic without "name" gets its file's base name.
    ASSERT_NE(services.FindLogic(LOGIC_Z), nullptr);
    EXPECT_EQ(services.FindLogic(LOGIC_Z)->name, "Heat.Pump");
    EXPECT_EQ(services.FindLogic(LOGIC_X)->name, "Heating loop");
    // Fonts are named like unnamed logics: folder and extension are cut from the entry name, so
    // "fonts/Big.font" becomes "Big".
    ASSERT_EQ(services.fonts.size(), 1u);
    EXPECT_EQ(services.fonts[0].name, "Big");
    EXPECT_EQ(services.fonts[0].bundle, UUID_P);

    // The page is compared with the first and the last logic of the archive, so it has to follow
    // the whole group and not just one of them.
    int page = services.IndexOf("page ");
    ASSERT_GE(page, 0);
    EXPECT_GT(page, services.IndexOf("logic " + std::string(LOGIC_X)));
    EXPECT_GT(page, services.IndexOf("logic " + std::string(LOGIC_Z)));

    const auto* registered = services.FindPage("main");
    ASSERT_NE(registered, nullptr);
    std::string x = LOGIC_X, y = LOGIC_Y, z = LOGIC_Z;
    // A point finds its logic by the base name of the file and not by the "name" inside it: this
    // logic calls itself "Heating loop", yet "Heating.out" reaches it through Heating.logic.
    EXPECT_NE(registered->json.find("\"point\":\"" + x + ".out\""), std::string::npos) << registered->json;
    // "Heat.Pump.out" has two possible prefixes here, as both Heat.logic and Heat.Pump.logic
    // exist. The longer one must win, which gives the id of Heat.Pump followed by ".out"; a cut at
    // the first dot would give the id of Heat followed by ".Pump.out".
    EXPECT_NE(registered->json.find("\"point\":\"" + z + ".out\""), std::string::npos) << registered->json;
    EXPECT_NE(registered->json.find("\"point\":\"" + y + ".x\""), std::string::npos) << registered->json;
    // Nothing follows the dot, so there is no output to address and the text stays as it was,
    // although Heating.logic exists.
    EXPECT_NE(registered->json.find("\"point\":\"Heating.\""), std::string::npos);
    EXPECT_NE(registered->json.find("\"point\":\"Unknown.out\""), std::string::npos);
    // A point that already starts with an id is kept as it stands, even though no logic of this
    // package has that id.
    EXPECT_NE(registered->json.find("0a0a0a0a-0000-4000-8000-00000000000a.temp"), std::string::npos);
    // The escapes are the UTF-8 bytes of an em dash. A hex escape swallows every hex digit behind
    // it, so the blank after \x94 is what ends it; keep that in mind when changing the text.
    EXPECT_TRUE(Logged("bundle " + std::string(UUID_P) +
                       ": .oled point 'Unknown.out' \xE2\x80\x94 no .logic named matching its prefix"));
    EXPECT_TRUE(Logged("Bundles_ScanFolder(\"bundles\"): processed 1 .bundle file(s)"));
}

// One row per refusal: how the package is made, the code, the message.
struct Refusal {
    // Shown through SCOPED_TRACE, so that a failed check names its row.
    const char* name;
    // Changes the package before it is written. The signer arrives as null and stays so unless the
    // row sets it, which has the manifest signed with that key. These are plain function pointers,
    // so the lambdas cannot capture anything and reach the keys through K().
    void (*make)(bm::Package& p, const bm::Key*& signer);
    int code;
    const char* message;
};

// Each row starts from a package that would install and spoils one part of it. The size rows also
// fix the order of the checks: 5000 bytes of 's' are no valid signature either, but the answer is
// -5 for the size and not -10 for the verification. Rows that replace the whole manifest expect
// codes after -10, so the replaced text is signed as it stands; "tamper" is the one that breaks
// the signature.
const Refusal kRefusals[] = {
    {"no key", [](bm::Package& p, const bm::Key*&) { p.omitKey = true; }, -3, "missing publickey.cpk"},
    {"key above cap", [](bm::Package& p, const bm::Key*&) { p.keyRecord += std::string(5000, 'k'); }, -3,
     "publickey.cpk is larger than 4096 bytes"},
    {"no manifest", [](bm::Package& p, const bm::Key*&) { p.omitManifest = true; }, -4,
     "missing manifest.json"},
    {"manifest above cap",
     [](bm::Package& p, const bm::Key*&) { p.Set("description", std::string(300 * 1024, 'm')); }, -4,
     "manifest.json is larger than 262144 bytes"},
    {"no signature", [](bm::Package& p, const bm::Key*&) { p.omitSignature = true; }, -5,
     "missing signature.bin"},
    {"signature above cap", [](bm::Package& p, const bm::Key*&) { p.signature = std::string(5000, 's'); }, -5,
     "signature.bin is larger than 4096 bytes"},
    {"key garbage", [](bm::Package& p, const bm::Key*&) { p.keyRecord = "not a key record"; }, -7,
     "ComPublicKey_FromBytes failed: -"},
    {"key unsigned",
     [](bm::Package& p, const bm::Key*&) { p.keyRecord = bm::PublicRecord(K().publisher, nullptr); }, -8,
     "publisher key is not signed by the OrmuSystem master key"},
    {"key signed by another",
     [](bm::Package& p, const bm::Key*&) { p.keyRecord = bm::PublicRecord(K().publisher, &K().stranger); },
     -9, "publisher key failed verification against OrmuSystem master key"},
    {"manifest changed by one byte", [](bm::Package& p, const bm::Key*&) { p.tamper = " "; }, -10,
     "manifest.json signature verification failed"},
    {"manifest signed by another", [](bm::Package&, const bm::Key*& signer) { signer = &K().stranger; }, -10,
     "manifest.json signature verification failed"},
    {"manifest not JSON", [](bm::Package& p, const bm::Key*&) { p.manifest = "{\"uuid\": \"x\",\n oops"; },
     -11, "manifest.json parse failed at line 2: "},
    {"no files", [](bm::Package& p, const bm::Key*&) { p.noFiles = true; }, -12,
     "manifest.json missing files[]"},
    {"files not an array",
     [](bm::Package& p, const bm::Key*&) { p.manifest = R"({"uuid": "u", "files": {}})"; }, -12,
     "manifest.json missing files[]"},
    {"no uuid", [](bm::Package& p, const bm::Key*&) { p.noUuid = true; }, -14,
     "manifest missing required uuid"},
    {"empty uuid", [](bm::Package& p, const bm::Key*&) { p.uuid = ""; }, -14,
     "manifest missing required uuid"},
    {"uuid not a string", [](bm::Package& p, const bm::Key*&) { p.manifest = R"({"uuid": 5, "files": []})"; },
     -14, "manifest missing required uuid"},
};

// The package carries a logic, a page and a font, so that anything registered before the refusal
// would show up in services.calls. Start() runs on a folder without packages, so the bundle count
// is zero before the first row and has to stay there.
TEST_F(Bundles, EachRefusalHasItsCodeAndMessageAndRegistersNothing) {
    Start();
    for (const Refusal& row : kRefusals) {
        SCOPED_TRACE(row.name);
        bm::Package p = Good(UUID_Q);
        p.Asset("a.logic", Logic(LOGIC_X)).Asset("a.oled", R"({"id": "pg"})").Asset("a.font", "F");
        const bm::Key* signer = nullptr;
        row.make(p, signer);
        std::string path = Put(p, "refused.bundle", signer);
        // All rows write to the same path, so messages of the previous row would match the prefix
        // of this one if they were kept.
        log.clear();
        Bundle* out = nullptr;
        // A missing master key gives -1 whatever else is wrong with the package, so this result
        // comes ahead of the row's own code.
        EXPECT_EQ(Bundles_ProcessFile(path.c_str(), nullptr, &out), -1);
        bm::Key& master = K().master;
        EXPECT_EQ(Bundles_ProcessFile(path.c_str(), master.publicKey, &out), row.code);
        // Still null after both failed calls: a caller may use the pointer to see whether a bundle
        // was made.
        EXPECT_EQ(out, nullptr);
        EXPECT_TRUE(Logged(std::string("bundle \"") + path + "\": " + row.message)) << log.text;
        EXPECT_TRUE(services.calls.empty());
        EXPECT_EQ(g_Bundles->bundles.count, 0);
    }
}

// Separates a bad argument from a bad file: a null path is -1, while a file that is missing, is no
// zip or holds too many entries is -2.
TEST_F(Bundles, ArchiveThatCannotBeOpenedIsMinus2) {
    Start();
    FileTest_Write("bundles/junk.bundle", "PK but not a zip");
    EXPECT_EQ(Bundles_ProcessFile("bundles/junk.bundle", K().master.publicKey), -2);
    EXPECT_TRUE(Logged("bundle \"bundles/junk.bundle\": mz_zip_reader_init_file failed"));
    EXPECT_EQ(Bundles_ProcessFile("bundles/none.bundle", K().master.publicKey), -2);
    EXPECT_EQ(Bundles_ProcessFile(nullptr, K().master.publicKey), -1);

    // An archive with more entries than any package needs is not read at all.
    std::vector<bm::Entry> many;
    // The loop includes the limit itself, so it makes one entry more than allowed: 4097 against a
    // maximum of 4096.
    for (int i = 0; i <= (int)BUNDLE_ENTRIES_MAX; i++)
        many.push_back({"e" + std::to_string(i), ""});
    ASSERT_TRUE(bm::WriteZip("bundles/many.bundle", many, false));
    EXPECT_EQ(Bundles_ProcessFile("bundles/many.bundle", K().master.publicKey), -2);
    EXPECT_TRUE(Logged("bundle \"bundles/many.bundle\": more than 4096 entries"));
}

// The id alone decides. The second package differs in file name, bundle name and logic id, and is
// still refused because its uuid is already installed.
TEST_F(Bundles, DuplicateIdIsMinus15AndRegistersNothing) {
    bm::Package p = Good(UUID_P);
    p.Asset("a.logic", Logic(LOGIC_X));
    Put(p, "first.bundle");
    Start();
    ASSERT_EQ(g_Bundles->bundles.count, 1);
    // Drops the calls made by the first install, so that the empty list below speaks for the
    // second package alone.
    services.calls.clear();
    bm::Package again = Good(UUID_P, "Other");
    again.Asset("b.logic", Logic(LOGIC_Y)).Asset("b.oled", R"({"id": "pg"})");
    std::string path = Put(again, "second.bundle");
    EXPECT_EQ(Bundles_ProcessFile(path.c_str(), K().master.publicKey), -15);
    EXPECT_TRUE(Logged("bundle \"bundles/second.bundle\": id " + std::string(UUID_P) + " already installed"));
    EXPECT_TRUE(services.calls.empty());
    EXPECT_EQ(g_Bundles->bundles.count, 1);
}

// One package collects the reasons for which a single asset is skipped. None of them may stop the
// package, so the bundle count is still 1 and the entries in order are registered.
TEST_F(Bundles, SkippedAssetsAreLoggedAndTheRestInstalls) {
    bm::Package p = Good(UUID_P);
    std::string logic = Logic(LOGIC_X, "L");
    // Unlisted() adds a file without a manifest entry and List() adds an entry without a file, so
    // the two together can make pairs that do not match. "Case.logic" against "case.logic" has the
    // right digest and differs in the path's case only, which is enough to count as not listed.
    p.Unlisted("unlisted.logic", Logic(LOGIC_Y))
        .Unlisted("Case.logic", Logic(LOGIC_Z))
        .List("case.logic", bm::Sha256Hex(Logic(LOGIC_Z)))
        .Unlisted("upper.logic", logic)
        .List("upper.logic",
              [&] {
                  // Hex digits may be written in either case, unlike paths, so a digest in
                  // capitals has to match the computed one.
                  std::string s = bm::Sha256Hex(logic);
                  for (char& c : s)
                      c = (char)toupper(c);
                  return s;
              }())
        .Unlisted("wrong.oled", R"({"id": "w"})")
        .List("wrong.oled", bm::Sha256Hex("something else"))
        .Asset("noid.oled", R"({"elements": []})")
        .Asset("broken.oled", "{\n\"id\": ")
        .Asset("noid.logic", R"({"name": "n"})")
        .Asset("dir/.logic", R"({"id": "i"})")
        .Asset("bad.font", "FONT")
        .Asset("ok.oled", R"({"id": "ok"})");
    // Makes the font service refuse, so "bad.font" fails at registration although it is listed
    // with the right digest.
    services.fontResult = -3;
    Put(p, "p.bundle");
    Start();

    ASSERT_EQ(g_Bundles->bundles.count, 1);
    EXPECT_NE(services.FindLogic(LOGIC_X), nullptr); // upper-case digest accepted
    EXPECT_EQ(services.FindLogic(LOGIC_Y), nullptr);
    EXPECT_EQ(services.FindLogic(LOGIC_Z), nullptr);
    EXPECT_NE(services.FindPage("ok"), nullptr);
    // Four pages are in the package and one is left: the others fall to a wrong digest, a missing
    // id and broken JSON.
    EXPECT_EQ(services.pages.size(), 1u);
    const std::string pre = "bundle \"bundles/p.bundle\": ";
    EXPECT_TRUE(Logged(pre + ".logic file \"unlisted.logic\" not listed in manifest"));
    EXPECT_TRUE(Logged(pre + ".logic file \"Case.logic\" not listed in manifest"));
    EXPECT_TRUE(Logged(pre + "sha256 mismatch for \"wrong.oled\" (expected " +
                       bm::Sha256Hex("something else") + ", got " + bm::Sha256Hex(R"({"id": "w"})") + ")"));
    EXPECT_TRUE(Logged(pre + "page \"noid.oled\" missing required id"));
    EXPECT_TRUE(Logged(pre + "failed to parse \"broken.oled\" as JSON at line 2: "));
    EXPECT_TRUE(Logged(pre + "logic \"noid.logic\" missing required id"));
    // This logic has an id but no "name", and cutting the folder and the extension from
    // "dir/.logic" leaves nothing to use instead.
    EXPECT_TRUE(Logged(pre + "logic \"dir/.logic\" has empty name and unusable filename"));
    EXPECT_TRUE(Logged(pre + "failed to register font \"bad\""));
}

// A service that says no is treated like a skipped asset: the bundle itself is still added and can
// be found by its id.
TEST_F(Bundles, FailedRegistrationsAreLoggedAndThePackageStillInstalls) {
    bm::Package p = Good(UUID_P);
    p.Asset("a.logic", Logic(LOGIC_X)).Asset("a.oled", R"({"id": "pg"})").Asset("empty.font", "");
    services.logicResult = -4;
    services.pageResult = -3;
    Put(p, "p.bundle");
    Start();
    ASSERT_NE(Bundles_FindByID(UUID_P), nullptr);
    // An id is noted only after its registration worked, so the refused logic leaves the list
    // empty.
    EXPECT_EQ(Bundles_FindByID(UUID_P)->logicIds.count, 0);
    EXPECT_TRUE(Logged("bundle \"bundles/p.bundle\": failed to register \"a.logic\""));
    // Pages wait until the logics are done and are reported by their place in that waiting list,
    // counted from 0, and not by their entry name.
    EXPECT_TRUE(Logged("bundle \"bundles/p.bundle\": failed to register deferred page #0"));
    // The front-panel entry refuses an empty font itself.
    EXPECT_TRUE(Logged("bundle \"bundles/p.bundle\": failed to register font \"empty\""));
}

// Folders are cut from the name, so both files are called "Pump". Both logics are installed under
// their own ids; only the lookup of "Pump.on" has to choose, and it takes a/Pump.logic because
// that one came first in the archive.
TEST_F(Bundles, SameBaseNameTwiceResolvesToTheFirstRegistered) {
    bm::Package p = Good(UUID_P);
    p.Asset("a/Pump.logic", Logic(LOGIC_X))
        .Asset("b/Pump.logic", Logic(LOGIC_Y))
        .Asset("p.oled", R"({"id": "p", "elements": [{"point": "Pump.on"}]})");
    Put(p, "p.bundle");
    Start();
    EXPECT_NE(services.FindLogic(LOGIC_X), nullptr);
    EXPECT_NE(services.FindLogic(LOGIC_Y), nullptr);
    ASSERT_NE(services.FindPage("p"), nullptr);
    EXPECT_NE(services.FindPage("p")->json.find(std::string(LOGIC_X) + ".on"), std::string::npos);
}

// Assets are read into memory and registered by base name, so an entry name with ".." or a leading
// slash installs like any other and writes nothing to disk.
TEST_F(Bundles, EntryNamesAreNeverUsedAsPaths) {
    bm::Package p = Good(UUID_P);
    // The name contains ".logic" but ends in a slash, and Bundles has to treat it as a folder and
    // not as an empty logic.
    p.extra.push_back({"folder.logic/", ""}); // a directory entry is passed over
    p.Asset("../../escape.logic", Logic(LOGIC_X))
        .Asset("/abs/Font.font", "F")
        .Asset("../page.oled", R"({"id": "up"})");
    Put(p, "p.bundle");
    Start();
    EXPECT_EQ(services.FindLogic(LOGIC_X)->name, "escape");
    ASSERT_EQ(services.fonts.size(), 1u);
    EXPECT_EQ(services.fonts[0].name, "Font");
    EXPECT_NE(services.FindPage("up"), nullptr);
    // These are the places where an unpacking by name would have left files: "../../escape.logic"
    // taken from inside "bundles" ends up one level above the working folder, and taken from the
    // working folder itself two levels above.
    EXPECT_FALSE(FileTest_Exists("../escape.logic"));
    EXPECT_FALSE(FileTest_Exists("../../escape.logic"));
    EXPECT_FALSE(FileTest_Exists("/abs"));
    EXPECT_FALSE(FileTest_Exists("../page.oled"));
}

// Patches the uncompressed size of `name` in both its local and central headers.
void PatchDeclaredSize(const std::string& path, const std::string& name, uint32_t size) {
    std::string zip = FileTest_Read(path);
    // The offsets count from the start of a header record: where the name length, the name and the
    // uncompressed size are stored.
    auto patch = [&](uint32_t signature, size_t nameLengthAt, size_t nameAt, size_t sizeAt) {
        // The name lies behind all fixed fields in both records, so keeping i + nameAt inside the
        // file also keeps the reads of the signature, the name length and the size inside it.
        for (size_t i = 0; i + nameAt < zip.size(); i++) {
            uint32_t sig;
            // Copied and not cast, since a record can start at an odd address. The fields of a zip
            // are little-endian and are taken in host order, so this helper needs a little-endian
            // host.
            memcpy(&sig, zip.data() + i, 4);
            if (sig != signature) continue;
            uint16_t n;
            memcpy(&n, zip.data() + i + nameLengthAt, 2);
            // Compares the full stored length, so an entry whose name merely starts with the
            // wanted one is left alone.
            if (zip.compare(i + nameAt, n, name) == 0) memcpy(zip.data() + i + sizeAt, &size, 4);
        }
    };
    // Both copies of the size are changed, so the two headers agree with each other and only the
    // data contradicts them. The file keeps its length, so no offset inside the zip has to move.
    patch(0x04034b50, 26, 30, 22); // local header
    patch(0x02014b50, 28, 46, 24); // central directory
    FileTest_Write(path, zip);
}

TEST_F(Bundles, EntrySizesAreBoundedBeforeExtraction) {
    Start();
    // An asset above the cap: refused on its declared size, the rest installs.
    bm::Package p = Good(UUID_P);
    // One byte above the cap: 8388609 against 8388608. The call below still returns 0, because an
    // asset that is too large is skipped and does not refuse the package.
    p.Asset("big.logic", std::string(BUNDLE_ASSET_MAX + 1, ' ')).Asset("a.logic", Logic(LOGIC_X));
    std::string path = Put(p, "big.bundle");
    EXPECT_EQ(Bundles_ProcessFile(path.c_str(), K().master.publicKey), 0);
    EXPECT_TRUE(Logged("bundle \"bundles/big.bundle\": \"big.logic\" is larger than 8388608 bytes"));
    EXPECT_TRUE(Logged("bundle \"bundles/big.bundle\": failed to extract \"big.logic\""));
    EXPECT_NE(services.FindLogic(LOGIC_X), nullptr);

    // An entry that yields more than it declares is refused when the excess shows.
    bm::Package q = Good(UUID_Q);
    std::string logic = Logic(LOGIC_Y);
    // The manifest holds the digest of the long content, and only the zip header is changed
    // afterwards, so the manifest signature still holds. The log line asked for below is the one
    // of the extraction, which shows that the entry is dropped there and not later by its digest.
    q.Asset("lies.logic", logic + std::string(1000, ' '));
    path = Put(q, "lies.bundle");
    PatchDeclaredSize(path, "lies.logic", (uint32_t)logic.size());
    log.clear();
    EXPECT_EQ(Bundles_ProcessFile(path.c_str(), K().master.publicKey), 0);
    EXPECT_TRUE(Logged("bundle \"bundles/lies.bundle\": failed to extract \"lies.logic\"")) << log.text;
    EXPECT_EQ(services.FindLogic(LOGIC_Y), nullptr);

    // The same lie on the manifest refuses the package.
    bm::Package r = Good(UUID_R);
    path = Put(r, "liar.bundle");
    // The manifest cannot be skipped like an asset, so the same mismatch ends the check with -4,
    // the code also used for a manifest that is missing or above its cap.
    PatchDeclaredSize(path, "manifest.json", 10);
    EXPECT_EQ(Bundles_ProcessFile(path.c_str(), K().master.publicKey), -4);
}

// The total allowed is four times the single cap, 4 * 8388608 = 33554432 bytes. The first four
// fonts use it up exactly, so the fifth fails with a single byte although it is far below the cap
// for one asset.
TEST_F(Bundles, AssetsTogetherAreBounded) {
    Start();
    bm::Package p = Good(UUID_P);
    // Four assets at the single cap fill the total; the fifth is refused.
    std::string filler(BUNDLE_ASSET_MAX, ' ');
    for (int i = 0; i < 4; i++)
        p.Asset("f" + std::to_string(i) + ".font", filler);
    p.Asset("last.font", "x");
    ASSERT_TRUE(bm::Write("bundles/total.bundle", p, K().publisher, false));
    std::string path = "bundles/total.bundle";
    EXPECT_EQ(Bundles_ProcessFile(path.c_str(), K().master.publicKey), 0);
    EXPECT_EQ(services.fonts.size(), 4u);
    EXPECT_TRUE(Logged("failed to extract \"last.font\""));
}

// Four names are put next to each other: an extension in capitals that counts, a directory with
// the right extension, a package that fails its check, and a file with another extension.
TEST_F(Bundles, ScanInstallsUpperCaseNamesAndPassesOverDirectoriesAndFailures) {
    Put(Good(UUID_P), "UPPER.BUNDLE");
    mkdir("bundles/dir.bundle", 0777);
    bm::Package bad = Good(UUID_Q);
    bad.tamper = "\n";
    Put(bad, "bad.bundle");
    FileTest_Write("bundles/notes.txt", "x");
    Start();
    EXPECT_NE(Bundles_FindByID(UUID_P), nullptr);
    EXPECT_EQ(g_Bundles->bundles.count, 1);
    EXPECT_TRUE(FileTest_Exists("bundles/bad.bundle")); // tried again at the next start
    // The number covers installed packages only: bad.bundle has the right extension and was tried,
    // but is not counted.
    EXPECT_TRUE(Logged("Bundles_ScanFolder(\"bundles\"): processed 1 .bundle file(s)"));
    // A folder that cannot be opened gives -1, which keeps it apart from a folder in which nothing
    // was found.
    EXPECT_EQ(Bundles_ScanFolder("nowhere", K().master.publicKey), -1);
    EXPECT_TRUE(Logged("tinydir_open failed for \"nowhere\""));
}

// A planted package whose publisher record carries a key out of form (the
// record verifies its self-signature at once) is passed over by the start-up
// scan and refused by the check, before any arithmetic on its numbers.
TEST_F(Bundles, PublisherKeysOutOfFormAreRefusedAndTheScanGoesOn) {
    // The path starts at the source folder, so the fixture is found whatever the working folder of
    // the test run is.
    std::string der = FileTest_Read(std::string(ORMU_SOURCE_DIR) + "/tests/Libs/fixtures/keys/rsa1024.public.der");
    std::vector<badkeys::Case> cases = badkeys::RefusedPublicRecords(der);
    // Without this an empty list would let both loops run zero times and the test would pass
    // without trying a single key.
    ASSERT_FALSE(cases.empty());
    for (size_t i = 0; i < cases.size(); i++) {
        // All planted packages may share one uuid, because none of them gets installed and so none
        // can meet the -15 for a duplicate.
        bm::Package p = Good(UUID_Q);
        p.keyRecord = cases[i].record;
        Put(p, "planted" + std::to_string(i) + ".bundle");
    }
    Put(Good(UUID_P), "good.bundle");
    Start();
    EXPECT_NE(Bundles_FindByID(UUID_P), nullptr);
    EXPECT_EQ(g_Bundles->bundles.count, 1);
    for (size_t i = 0; i < cases.size(); i++) {
        SCOPED_TRACE(cases[i].name);
        Bundle* out = nullptr;
        std::string path = "bundles/planted" + std::to_string(i) + ".bundle";
        // The same code as for a key record that is plain garbage: the refusal comes while the
        // record is read, before the signature checks that answer with -8 or -9.
        EXPECT_EQ(Bundles_ProcessFile(path.c_str(), K().master.publicKey, &out), -7);
        EXPECT_EQ(out, nullptr);
    }
}

// Compares the two strengths of the check. BUNDLES_CHECK_NEW also looks at the signer id and the
// expiry of the publisher key; the plain Bundles_ProcessFile used at start-up looks at neither, so
// a package does not vanish after a restart when its key runs out.
TEST_F(Bundles, NewPackagesNeedTheMasterAsSignerAndAnUnexpiredKey) {
    Start();
    bm::Key& master = K().master;
    // Signed with the master key but naming another signer id.
    bm::Package named = Good(UUID_P);
    named.keyRecord = bm::PublicRecord(K().publisher, &master, bm::FAR_FUTURE, STRANGER_ID);
    std::string namedPath = Put(named, "named.bundle");
    // An expired publisher key.
    bm::Package expired = Good(UUID_Q);
    expired.keyRecord = bm::PublicRecord(K().publisher, &master, 1000);
    std::string expiredPath = Put(expired, "expired.bundle");

    // The expiry is compared only while this flag says that the clock is right, so it has to be
    // set before the two refusals below.
    g_SystemTimeMS_IsSet = 1;
    EXPECT_EQ(Bundles_ProcessFileEx(namedPath.c_str(), master.publicKey, BUNDLES_CHECK_NEW, nullptr), -9);
    EXPECT_TRUE(Logged("publisher key signer e5e5e5e5-0000-4000-8000-000000000002 is not the OrmuSystem "
                       "master key"));
    EXPECT_EQ(Bundles_ProcessFileEx(expiredPath.c_str(), master.publicKey, BUNDLES_CHECK_NEW, nullptr), -9);
    EXPECT_TRUE(Logged("publisher key expired (expiry 1000"));
    // Without a confirmed clock the expiry says nothing.
    g_SystemTimeMS_IsSet = 0;
    // The same file that was just refused now installs; the flag is the only thing that changed in
    // between.
    EXPECT_EQ(Bundles_ProcessFileEx(expiredPath.c_str(), master.publicKey, BUNDLES_CHECK_NEW, nullptr), 0);
    EXPECT_EQ(g_Bundles->bundles.count, 1);

    // Installed packages stay: the start-up check is the signature alone.
    g_SystemTimeMS_IsSet = 1;
    // The clock is confirmed again, so the success is not owed to the flag. The package refused
    // above for its signer id goes in here because this entry checks only that the master key
    // signed the record.
    EXPECT_EQ(Bundles_ProcessFile(namedPath.c_str(), master.publicKey), 0);
    EXPECT_EQ(g_Bundles->bundles.count, 2);
}

// Installing this package again would end with -15, since its uuid is taken. The verify mode
// leaves that question out, so a copy of an installed package can be checked, and the count stays
// at 1.
TEST_F(Bundles, VerifyOnlyInstallsNothingAndIgnoresTheInstalledTwin) {
    bm::Package p = Good(UUID_P);
    p.Asset("a.logic", Logic(LOGIC_X));
    std::string path = Put(p, "p.bundle");
    Start();
    services.calls.clear();
    EXPECT_EQ(Bundles_ProcessFileEx(path.c_str(), K().master.publicKey, BUNDLES_VERIFY_ONLY, nullptr), 0);
    EXPECT_TRUE(services.calls.empty());
    EXPECT_EQ(g_Bundles->bundles.count, 1);
}

// Exactly three calls in a fixed order: one "unbundle" for the pages and fonts together, then the
// logics in the order of their registration. Pages go first because their points refer to the
// logics, which must not disappear beneath them.
TEST_F(Bundles, UnregisterRemovesPagesFontsThenLogicsAndKeepsTheFile) {
    bm::Package p = Good(UUID_P);
    p.Asset("a.logic", Logic(LOGIC_X)).Asset("b.logic", Logic(LOGIC_Y)).Asset("a.oled", R"({"id": "pg"})");
    Put(p, "p.bundle");
    Start();
    services.calls.clear();
    Bundles_UnregisterLogicsAndRemove(Bundles_FindByID(UUID_P));
    ASSERT_EQ(services.calls.size(), 3u);
    EXPECT_EQ(services.calls[0], "unbundle " + std::string(UUID_P));
    EXPECT_EQ(services.calls[1], "unlogic " + std::string(LOGIC_X));
    EXPECT_EQ(services.calls[2], "unlogic " + std::string(LOGIC_Y));
    EXPECT_EQ(Bundles_FindByID(UUID_P), nullptr);
    // Only the running state is undone. The package is still in the folder, so a later scan would
    // find it again.
    EXPECT_TRUE(FileTest_Exists("bundles/p.bundle"));
}

// Lets the first allocation fail, then the second and so on, until a run gets through with
// everything in place. A refused package must leave nothing behind; the upper bound of 200 only
// keeps the loop from running forever.
TEST_F(Bundles, AllocationFailuresEndCleanly) {
    bm::Package p = Good(UUID_P);
    p.Asset("a.logic", Logic(LOGIC_X)).Asset("a.oled", R"({"id": "pg", "elements": [{"point": "a.x"}]})");
    // Start() comes before the package is written here, unlike in most tests, so that the scan
    // does not install it and turn the first rounds into duplicates.
    Start();
    std::string path = Put(p, "p.bundle");
    std::vector<int> seen;
    for (uint32_t n = 1; n < 200; n++) {
        services.calls.clear();
        WAllocator_FailAfter(n);
        int rc = Bundles_ProcessFile(path.c_str(), K().master.publicKey);
        // Switched off at once, so that the bookkeeping of the test itself does not meet the
        // planned failure.
        WAllocator_FailAfter(0);
        seen.push_back(rc);
        if (rc != 0) {
            EXPECT_TRUE(services.calls.empty()) << "n=" << n << " rc=" << rc;
            EXPECT_EQ(g_Bundles->bundles.count, 0);
            continue;
        }
        // A result of 0 is not enough to stop: a failed allocation can cost a single asset while
        // the package still installs. Both assets have to be present, and this has to be read
        // before the bundle is removed on the next line.
        bool whole = services.FindLogic(LOGIC_X) && services.FindPage("pg");
        // Without the removal the next round would meet the same uuid and end with -15.
        Bundles_UnregisterLogicsAndRemove(Bundles_FindByID(UUID_P));
        if (whole) break;
    }
    // These two codes do not occur in the table of refusals; they stand for lack of memory, so
    // seeing both shows that the loop reached those places.
    EXPECT_NE(std::find(seen.begin(), seen.end(), -13), seen.end());
    EXPECT_NE(std::find(seen.begin(), seen.end(), -6), seen.end());
    EXPECT_EQ(seen.back(), 0);
}

// Uses TEST and not the fixture, so no rig provides any services.
TEST(BundlesNames, RegistrationEntriesWithoutTheirServices) {
    // Before the Logics and front-panel services are up, nothing registers.
    json_t* logic = jansson_object();
    EXPECT_EQ(LogicsService_RegisterLogic("id", "name", logic), -4);
    // The argument is checked before the service: a null id gives -1 where a good id gives -4.
    EXPECT_EQ(LogicsService_RegisterLogic(nullptr, "name", logic), -1);
    EXPECT_EQ(LogicsService_UnregisterLogic("id"), -2);
    EXPECT_EQ(OledService_RegisterPage("b", logic), -1);
    EXPECT_EQ(OledService_RegisterFont("b", "f", (const uint8_t*)"x", 1), -1);
    EXPECT_EQ(OledService_UnregisterBundle("b"), -1);
    // The test releases its own reference, as a refused registration leaves the object with the
    // caller.
    jansson_decref(logic);
}

// The name is cut at the last slash and then at the last dot, so "dir/Heat.Pump.logic" keeps its
// inner dot.
TEST(BundlesNames, SmallFunctions) {
    char out[BUNDLES_ASSET_NAME_SIZE];
    struct Row {
        const char* path;
        bool ok;
        const char* name;
    } rows[] = {{"dir/Heat.Pump.logic", true, "Heat.Pump"},
                {"Pump.logic", true, "Pump"},
                {"a/b/.font", false, ""},
                {"noext", true, "noext"},
                {"dir/", false, ""},
                {nullptr, false, ""}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.path ? r.path : "null");
        EXPECT_EQ(Bundles_AssetNameFromPath(r.path, out, sizeof out), r.ok);
        // The buffer is shared by all rows, so a failing row has to empty it; otherwise the name
        // of the row before would still be there.
        EXPECT_STREQ(out, r.name);
    }
    // A buffer of 4 takes three characters and the NUL. A name that is too long is cut and still
    // reported as a success.
    EXPECT_TRUE(Bundles_AssetNameFromPath("abcdef.x", out, 4));
    EXPECT_STREQ(out, "abc");

    EXPECT_TRUE(Bundles_EndsWithCI("A.BUNDLE", ".bundle"));
    // The text is shorter than the ending, so a comparison from the back must stop before it steps
    // in front of the text.
    EXPECT_FALSE(Bundles_EndsWithCI("le", ".bundle"));
    EXPECT_FALSE(Bundles_EndsWithCI(nullptr, ".x"));

    char name[64];
    EXPECT_EQ(Bundles_FileNameFromID("AAAAAAAA-0000-4000-8000-00000000000A", name, sizeof name), 0);
    EXPECT_STREQ(name, "aaaaaaaa-0000-4000-8000-00000000000a"); // the canonical form
    EXPECT_EQ(Bundles_FileNameFromID("plain-name", name, sizeof name), 0);
    // Refused are the empty text, the dot names, a slash, and two dots in a row, even in the
    // middle of a name as in "x..y". Single dots and dashes elsewhere are not tested here.
    for (const char* bad : {"", ".", "..", "../x", "a/b", "x..y"})
        EXPECT_EQ(Bundles_FileNameFromID(bad, name, sizeof name), -1) << bad;

    // 64 hex digits and the NUL. The expected value is the well-known SHA-256 test value for
    // "abc".
    char hex[65];
    Bundles_Sha256Hex((const uint8_t*)"abc", 3, hex);
    EXPECT_STREQ(hex, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    json_error_t error;
    // If a path is listed twice the first entry counts. An entry without a digest, or with a
    // number in its place, is answered with null just like a path that is not listed, and "A" does
    // not find "a".
    json_t* files = jansson_loads(R"([{"path": "a", "sha256": "first"}, {"path": "a", "sha256": "second"},
                                     {"path": "b"}, {"path": "c", "sha256": 5}])",
                                  0, &error);
    EXPECT_STREQ(Bundles_LookupManifestHash(files, "a"), "first");
    EXPECT_EQ(Bundles_LookupManifestHash(files, "b"), nullptr);
    EXPECT_EQ(Bundles_LookupManifestHash(files, "c"), nullptr);
    EXPECT_EQ(Bundles_LookupManifestHash(files, "A"), nullptr);
    // An object in place of the array is answered with null as well.
    json_t* object = jansson_object();
    EXPECT_EQ(Bundles_LookupManifestHash(object, "a"), nullptr);
    jansson_decref(object);
    jansson_decref(files);
}

} // namespace
