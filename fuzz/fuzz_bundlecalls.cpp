// Fuzz harness: the cloud methods of the bundle manager ("STRING(Bundles)")
// and of the update module ("STRING(OTA)"), called through the device's
// whole cloud stack from the cloud stand-in: clear, decrypted only (an
// unsigned "Encrypt" the device allows) or authenticated (signed), as the
// input's first byte chooses. The downloads they start (bundle uploads as vesk
// downloads, the update's version list and program) and the uploads of icons
// and packages (vesk "req", then PUT) are answered by the loopback HTTP
// stand-in through the HTTP client's seam, its answers written by the fuzzer:
// raw bytes, or signed packages made for the process (whole or damaged),
// version lists naming the program bodies the stand-in can serve.
//
// Byte 0: bit 0 the Core session is encrypted (else every call arrives
// clear), bit 1 the cloud signs its "Encrypt" (else decrypted only), bit 2
// a good package is installed at the start, bit 3 the settings ask for
// another software version (the update's own checks then run), bit 4 the
// installer of the update fails. Then steps, each a byte and its arguments:
//   0 a Bundles call: method, parameters (built from tables, or JSON text)
//   1 an update call: method, version, digest (of a program body, the
//     fuzzer's, or none)
//   2 the HTTP stand-in's next answer, its body: the fuzzer's, a package,
//     a damaged package, a version list, or a program body
//   3 the vesk service's next reply to "req" (as in fuzz_vesk)
//   4 time passes (byte x 100 ms)
//   5 the last Bundles call again (an upload advances only when asked)
// Each step is followed by 100 ms of work (one step), the input until nothing is under way
// (at most 20 s). Checked: the
// sanitizers; that the cloud client and the Core session survive; that every
// transfer ends; that no download is left as its part file; that a refused
// package registers nothing (the registration counters never go negative).
#include "FuzzBundles.h"
#include "FuzzTransfers.h"

#include <string>
#include <vector>

#include "Libs/File.h"
#include "Libs/Folder.h"
#include "Libs/hex.h"
#include "Libs/jansson.h"
#include "Libs/md5.h"
#include "core/OTA.h"

using namespace fuzztransfers;

namespace {

const char* const kIds[] = {"7e57b0d1-0000-4000-8000-000000000001", "7e57b0d1-0000-4000-8000-000000000002",
                            "", "none", "../x"};
const char* const kPackageURLs[] = {"http://store.test/get/p1?key=0011", "https://store.test/get/p2",
                                    "http://store.test/get/p1?key=0011&again=1", "ftp://store.test/x", ""};
const char* const kBundleMethods[] = {"list",   "setOrder", "read",      "create",
                                      "update", "getIcon",  "getBundle", "delete"};
const char* const kOTAMethods[] = {"status", "start", "stop", "pause", "resume", "other"};
const int64_t kVersions[] = {132328, 132330, OTA_RUNNING_VERSION, 1, 0, -5, 4294967296LL};
const char* const kPrograms[] = {"program one", "program two: a little longer", ""};

struct Made {
    std::vector<std::string> packages; // 0, 1 good (ids 0, 1); 2 signed by a stranger's key
};

Made& Packages() {
    static Made made;
    return made;
}

std::string ReadWhole(const char* path) {
    int64_t size = File_Size(path);
    std::string out(size > 0 ? (size_t)size : 0, '\0');
    FILE* f = fopen(path, "rb");
    if (!f || File_ReadAll(f, out.data(), out.size()) != (int64_t)out.size()) out.clear();
    if (f) fclose(f);
    return out;
}

std::string MakePackage(const char* uuid, const char* name, const bundlemaker::Key& signer) {
    bundlemaker::Package p;
    p.keyRecord = fuzzbundles::TheKeys().publisherRecord;
    p.uuid = uuid;
    p.Set("name", name).Set("version", "1.0").Set("description", "d").Set("author", "a").Set("entry", "main");
    p.Asset("icon.svg", "<svg/>");
    p.Asset("p.logic",
            std::string("{\"id\": \"aaaaaaaa-0000-4000-8000-00000000000") + name[0] + "\", \"blocks\": []}");
    if (!bundlemaker::Write("made.bundle", p, signer)) abort();
    std::string bytes = ReadWhole("made.bundle");
    remove("made.bundle");
    if (bytes.empty()) abort();
    return bytes;
}

std::string DigestHex(const std::string& body) {
    uint8_t digest[MD5_DIGEST_SIZE];
    MD5_Hash(body.data(), body.size(), digest);
    return hex_toString(digest, MD5_DIGEST_SIZE);
}

json_t* BundleParams(FuzzBytes& in) {
    uint8_t how = in.byte();
    switch (how % 5) {
    case 0:
        return jansson_pack("{s:s}", "id", Pick(in, kIds));
    case 1: { // (the arguments are read in order: no call takes two of them)
        const char* url = Pick(in, kPackageURLs);
        json_int_t size = (json_int_t)in.byte() * 1000;
        return jansson_pack("{s:s, s:I}", "url", url, "size", size);
    }
    case 2: {
        const char* id = Pick(in, kIds);
        const char* url = Pick(in, kPackageURLs);
        json_int_t size = in.byte();
        return jansson_pack("{s:s, s:s, s:I}", "id", id, "url", url, "size", size);
    }
    case 3: {
        json_t* order = jansson_array();
        for (int n = in.byte() % 4; n > 0; n--)
            jansson_array_append_new(order, jansson_string(Pick(in, kIds)));
        return jansson_pack("{s:o}", "order", order);
    }
    default: {
        std::string text = Text(in);
        return jansson_loadb(text.data(), text.size(), JSON_DECODE_ANY, nullptr);
    }
    }
}

json_t* OTAParams(FuzzBytes& in) {
    json_t* params = jansson_object();
    uint8_t v = in.byte();
    if (v < 0xF0)
        jansson_object_set_new(params, "version", jansson_integer(kVersions[v % std::size(kVersions)]));
    else
        jansson_object_set_new(params, "version", jansson_string("132330"));
    uint8_t h = in.byte();
    std::string hash;
    if (h % 4 == 0)
        hash = DigestHex(kPrograms[in.byte() % std::size(kPrograms)]);
    else if (h % 4 == 1)
        hash = Text(in);
    else if (h % 4 == 2)
        hash = std::string(32, '0');
    if (h % 4 != 3) jansson_object_set_new(params, "hash", jansson_string(hash.c_str()));
    return params;
}

// A version list naming program bodies: entries of (version, program or raw hash).
std::string VersionList(FuzzBytes& in) {
    json_t* list = jansson_array();
    for (int n = in.byte() % 4; n > 0; n--) {
        uint8_t v = in.byte(), p = in.byte();
        std::string name = std::to_string(kVersions[v % std::size(kVersions)]) + ".bin";
        std::string hash = p < 0xF0 ? DigestHex(kPrograms[p % std::size(kPrograms)]) : Text(in);
        jansson_array_append_new(list,
                                 jansson_pack("{s:s, s:s}", "name", name.c_str(), "hash", hash.c_str()));
    }
    json_t* whole = jansson_pack("{s:o}", "list", list);
    char* text = jansson_dumps(whole, JSON_COMPACT);
    std::string out = text ? text : "";
    if (text) jansson_free_text(text);
    jansson_decref(whole);
    return out;
}

void Answer(World& w, FuzzBytes& in) {
    uint8_t what = in.byte();
    const Made& made = Packages();
    std::string body;
    switch (what % 6) {
    case 0:
        QueueAnswer(w.http, in);
        return;
    case 1:
        body = made.packages[in.byte() % made.packages.size()];
        break;
    case 2: {
        body = made.packages[in.byte() % 2];
        size_t at = in.word() % body.size();
        body[at] = (char)(body[at] ^ (in.byte() | 1));
        break;
    }
    case 3:
        body = VersionList(in);
        break;
    default:
        body = kPrograms[in.byte() % std::size(kPrograms)];
        break;
    }
    QueueAnswer(w.http, in, &body);
}

bool g_installFails = false;

int Install(const char*) {
    return g_installFails ? -1 : 0;
}

int StartDownload(const char* url, const uint8_t digest[OTA_DIGEST_SIZE]) {
    return OTA_Download(url, digest) == 0 ? 0 : -1;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzzcloud::Setup(argc, argv, "bundlecalls");
    fuzztransfers::Setup();
    fuzzbundles::Keys& k = fuzzbundles::TheKeys();
    bundlemaker::Key stranger;
    if (!bundlemaker::MakeKey(&k.master, BUNDLES_MASTER_KEY_ID) ||
        !bundlemaker::MakeKey(&k.publisher, "7a0e7a0e-0000-4000-8000-00000000beef") ||
        !bundlemaker::MakeKey(&stranger, "5a0e7a0e-0000-4000-8000-00000000dead") ||
        !bundlemaker::InstallPublicKey(k.master))
        abort();
    k.publisherRecord = bundlemaker::PublicRecord(k.publisher, &k.master);
    if (k.publisherRecord.empty()) abort();
    Made& made = Packages();
    made.packages.push_back(MakePackage(kIds[0], "1", k.publisher));
    made.packages.push_back(MakePackage(kIds[1], "2", k.publisher));
    made.packages.push_back(MakePackage(kIds[0], "3", stranger));
    bundlemaker::FreeKey(&stranger);
    static const LogicRegistration_Hooks logic = {nullptr, fuzzbundles::RegisterLogic,
                                                  fuzzbundles::UnregisterLogic};
    static const OledRegistration_Hooks oled = {nullptr, fuzzbundles::RegisterPage, fuzzbundles::RegisterFont,
                                                fuzzbundles::UnregisterBundle};
    LogicRegistration_Set(&logic);
    OledRegistration_Set(&oled);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 8192) return 0;
    FuzzBytes in{data, size};
    const uint8_t flags = in.byte();
    fuzzscratch::EmptyFolder(".");
    fuzzscratch::RemoveTree("bundles");
    fuzzbundles::Counts() = {};
    g_installFails = flags & 16;
    if (flags & 4) {
        Folder_Create("bundles");
        const std::string& p = Packages().packages[0];
        File_WriteAtomic("bundles/installed.bundle", p.data(), p.size());
    }
    {
        World w(flags & 1, flags & 2, "http://store.test/put/");
        // The program lands in the scratch folder, never in the machine's own.
        jansson_object_set_new(g_OrmuCore.config, "ota",
                               jansson_pack("{s:s, s:s}", "server", (flags & 8) ? "ota.test" : "",
                                            "download_path", "software.bin"));
        if (flags & 8) {
            jansson_object_set_new(g_OrmuCore.config, "software",
                                   jansson_pack("{s:i, s:s}", "version", 132330, "channel", "stable"));
        }
        if (!w.Connect()) abort();
        if (Bundles_Initialize() != 0 || OTA_Initialize() != 0 || veskClient_Initialize() != 0) abort();
        g_OTA->Start = StartDownload;
        OTA_SetInstaller(Install);
        // The update's first check comes after the vesk session's start and the first steps, so that their
        // answers are queued.
        g_OTA->nextCheck = fuzzcloud::Clock::mono + 2000;
        // Icon and package uploads need the vesk session: it is encrypted within a second.
        for (int i = 0; i < 400 && !w.VeskEncrypted(); i++)
            w.Step(50);
        if (!w.VeskEncrypted()) abort();

        std::string lastMethod;
        json_t* lastParams = nullptr;
        uint32_t id = 0;
        for (int step = 0; step < 32 && !in.done(); step++) {
            switch (in.byte() % 6) {
            case 0: {
                uint8_t m = in.byte();
                lastMethod = m < 0xF0 ? kBundleMethods[m % std::size(kBundleMethods)] : Text(in);
                jansson_decref(lastParams);
                lastParams = BundleParams(in);
                (void)CloudSim_Call(&w.s.sim, BUNDLES_CHANNEL, lastMethod.c_str(), lastParams, 3000, &id);
                break;
            }
            case 1: {
                std::string method = Pick(in, kOTAMethods);
                json_t* params = OTAParams(in);
                (void)CloudSim_Call(&w.s.sim, "STRING(OTA)", method.c_str(), params, 3000, &id);
                jansson_decref(params);
                break;
            }
            case 2:
                Answer(w, in);
                break;
            case 3:
                w.replies.Queue(in);
                break;
            case 4:
                w.Run(100 * (uint64_t)in.byte(), 250);
                break;
            default:
                if (!lastMethod.empty())
                    (void)CloudSim_Call(&w.s.sim, BUNDLES_CHANNEL, lastMethod.c_str(), lastParams, 3000, &id);
                break;
            }
            w.Run(100, 100);
        }
        jansson_decref(lastParams);
        w.Settle(20000); // calls answered or timed out, transfers ended or retried
        if (!g_CloudClient || !g_OrmuCore.session) abort();
        // Owners go before the cloud, as at shut-down.
        Bundles_Dispose();
        OTA_Dispose();
        w.Finish();
    }
    NoPartFiles(".");
    NoPartFiles("bundles");
    NoPartFiles(BUNDLES_STAGING_FOLDER);
    return 0;
}
