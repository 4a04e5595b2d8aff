// Fuzz harness: bundle packages through the whole check. Byte 0 of the input
// picks the form; the rest is a package:
//  - bit 0 clear: the bytes are the package file as they stand (archive,
//    key record, manifest and signature all as given);
//  - bit 0 set: the bytes are opened as an archive and written again with
//    this process's publisher record (signed by the master key) and a true
//    signature of the manifest entry found inside, so that the checks behind
//    the signatures (manifest, files, digests, assets) are reached with
//    arbitrary archives.
// The package is checked once without installing (new-package checks), then
// installed; its uuid is also peeked as an upload does.
//
// Checked: a refused package registers nothing, the check-only pass installs
// nothing, and an installed one takes everything it registered with it when
// it is removed again; its icon can be staged or refused without harm.
#include "FuzzBundles.h"

#include <zip.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Libs/jansson.h"
#include "core/BundleUpload.h"

namespace {

constexpr char kPath[] = "bundles/in.bundle";

// The archive's entries with the key record and the signature made true; false
// when the bytes are no archive or hold more than the harness rewrites.
bool Resign(const uint8_t* data, size_t size) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(data, size, 0, &error);
    if (!source) return false;
    zip_t* zip = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (!zip) {
        zip_source_free(source);
        zip_error_fini(&error);
        return false;
    }
    std::vector<bundlemaker::Entry> entries;
    std::string manifest;
    bool ok = true;
    zip_int64_t count = zip_get_num_entries(zip, 0);
    for (zip_int64_t i = 0; ok && i < count && i < 64; i++) {
        zip_stat_t st;
        if (zip_stat_index(zip, (zip_uint64_t)i, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME) ||
            !(st.valid & ZIP_STAT_SIZE) || st.size > (1u << 20)) {
            ok = false;
            break;
        }
        std::string name = st.name;
        if (name == "publickey.cpk" || name == "signature.bin") continue;
        std::string bytes;
        if (!name.empty() && name.back() != '/') {
            zip_file_t* file = zip_fopen_index(zip, (zip_uint64_t)i, 0);
            if (!file) {
                ok = false;
                break;
            }
            bytes.resize(st.size);
            zip_int64_t got = st.size ? zip_fread(file, bytes.data(), st.size) : 0;
            zip_fclose(file);
            if (got != (zip_int64_t)st.size) {
                ok = false;
                break;
            }
        }
        if (name == "manifest.json") manifest = bytes;
        entries.push_back({name, bytes});
    }
    zip_close(zip);
    zip_error_fini(&error);
    if (!ok) return false;
    fuzzbundles::Keys& k = fuzzbundles::TheKeys();
    entries.insert(entries.begin(), {"publickey.cpk", k.publisherRecord});
    entries.push_back({"signature.bin", bundlemaker::Sign(k.publisher, manifest)});
    return bundlemaker::WriteZip(kPath, entries);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzzbundles::SetUp(argc, argv, "bundle");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 256 * 1024) return 0;
    remove(kPath);
    if (data[0] & 1) {
        if (!Resign(data + 1, size - 1)) return 0;
    } else {
        FILE* f = fopen(kPath, "wb");
        if (!f) abort();
        if (size > 1 && fwrite(data + 1, 1, size - 1, f) != size - 1) abort();
        fclose(f);
    }
    fuzzbundles::Registered& counts = fuzzbundles::Counts();
    counts = {};
    ComPublicKey* master = fuzzbundles::TheKeys().masterRecord;

    char uuid[64];
    (void)Bundles_PeekManifestUUID(kPath, uuid, sizeof uuid);

    Bundle* bundle = nullptr;
    (void)Bundles_ProcessFileEx(kPath, master, BUNDLES_CHECK_NEW | BUNDLES_VERIFY_ONLY, &bundle);
    if (counts.calls != 0 || bundle) abort();

    int rc = Bundles_ProcessFile(kPath, master, &bundle);
    if (rc != 0) {
        if (counts.calls != 0 || bundle) abort();
        return 0;
    }
    if (!bundle) abort();
    json_t* list = Bundles_BuildListJSON();
    if (jansson_array_size(list) != 1) abort();
    jansson_decref(list);
    if (Bundle_StageIcon(bundle) == 0 && !bundle->iconStagingPath) abort();
    fuzzbundles::Remove(bundle);
    return 0;
}
