// Fuzz harness: arbitrary manifests inside a well-formed package. The input
// is the text of "manifest.json"; the harness builds a package around it
// with this process's publisher record (signed by the master key), a true
// signature of the input, and fixed assets: a logic application, a page
// showing a point of it, a font and an icon. The package is then installed,
// its icon staged, and it is removed again.
//
// Checked independently of the package check: an asset is registered only
// when the manifest's first "files" object for its exact path gives its true
// SHA-256 (in any letter case); nothing is registered for a refused package;
// removal takes everything back.
#include "FuzzBundles.h"

#include <strings.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Libs/jansson.h"

namespace {

constexpr char kPath[] = "bundles/in.bundle";
const std::string kLogic = R"({"id":"logic-1","name":"Heating","blocks":[]})";
const std::string kPage = R"({"id":"page-1","elements":[{"point":"Heating.out"},{"point":"x"}]})";
const std::string kFont = std::string("FONT\0\1\2\3", 8);
const std::string kIcon = "<svg xmlns=\"http://www.w3.org/2000/svg\"/>";

// Whether the manifest lists the path with its true digest, read without the system's code.
bool Listed(json_t* manifest, const char* path, const std::string& bytes) {
    json_t* files = jansson_object_get(manifest, "files");
    size_t i;
    json_t* file;
    jansson_array_foreach(files, i, file) {
        json_t* p = jansson_object_get(file, "path");
        if (!jansson_is_string(p) || std::string(jansson_string_value(p)) != path) continue;
        json_t* digest = jansson_object_get(file, "sha256");
        return jansson_is_string(digest) &&
               strcasecmp(jansson_string_value(digest), bundlemaker::Sha256Hex(bytes).c_str()) == 0;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzzbundles::SetUp(argc, argv, "manifest");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 64 * 1024) return 0;
    const std::string manifest((const char*)data, size);
    fuzzbundles::Keys& k = fuzzbundles::TheKeys();
    std::vector<bundlemaker::Entry> entries = {
        {"publickey.cpk", k.publisherRecord},
        {"manifest.json", manifest},
        {"signature.bin", bundlemaker::Sign(k.publisher, manifest)},
        {"p.oled", kPage},
        {"Heating.logic", kLogic},
        {"fonts/f.font", kFont},
        {"icon.svg", kIcon},
    };
    remove(kPath);
    if (!bundlemaker::WriteZip(kPath, entries)) abort();

    fuzzbundles::Registered& counts = fuzzbundles::Counts();
    counts = {};
    Bundle* bundle = nullptr;
    int rc = Bundles_ProcessFile(kPath, k.masterRecord, &bundle);
    if (rc != 0) {
        if (counts.calls != 0 || bundle) abort();
        return 0;
    }
    if (!bundle) abort();
    json_t* parsed = jansson_loadb(manifest.data(), manifest.size(), 0, nullptr);
    if (!jansson_is_object(parsed)) abort();
    if (counts.logics && !Listed(parsed, "Heating.logic", kLogic)) abort();
    if (counts.pages && !Listed(parsed, "p.oled", kPage)) abort();
    if (counts.fonts && !Listed(parsed, "fonts/f.font", kFont)) abort();
    bool iconListed = Listed(parsed, "icon.svg", kIcon);
    jansson_decref(parsed);
    int staged = Bundle_StageIcon(bundle);
    if (staged == 0 && !iconListed) abort();
    fuzzbundles::Remove(bundle);
    return 0;
}
