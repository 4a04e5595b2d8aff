// BundleMaker: signed bundle packages made to order (see the header). Keys
// come from the system's own key records, archives from libzip's writer.
#include "BundleMaker.h"

#include <sys/stat.h>
#include <zip.h>

#include <cstring>

#include "Libs/ComKey.h"
#include "Libs/ComPrivateKey.h"
#include "Libs/ComPublicKey.h"
#include "Libs/jansson.h"
#include "Libs/sha256.h"
#include "Libs/uuid.h"
#include "core/Bundles.h"

namespace bundlemaker {

// The old pair is released first, so a Key can be made again in place, and a new one must still
// hold its null defaults. A failure returns at once and leaves in the Key whatever was created so
// far, which FreeKey then releases.
bool MakeKey(Key* key, const char* id, uint32_t sizeIndex) {
    FreeKey(key);
    key->id = id;
    if (ComPrivateKey_InitializePtr(nullptr, &key->privateKey) < 0) return false;
    if (ComPrivateKey_Generate(key->privateKey, sizeIndex, id) != 0) return false;
    if (ComPublicKey_InitializePtr(nullptr, &key->publicKey) < 0) return false;
    return ComPrivateKey_ExportPublicKey(key->privateKey, key->publicKey) == 0;
}

void FreeKey(Key* key) {
    ComPrivateKey_DisposePtr(&key->privateKey);
    ComPublicKey_DisposePtr(&key->publicKey);
}

// Works on a copy, so the key's own public half stays unsigned and can be given to several signers
// in turn. A different `signerId` changes only the id named in the record; the signature still
// comes from `signer`. Any failure gives an empty string.
std::string PublicRecord(const Key& key, const Key* signer, uint64_t expiry, const std::string& signerId) {
    ComPublicKey* record = nullptr;
    if (ComPublicKey_InitializePtr(nullptr, &record) < 0) return "";
    ComPublicKey_Copy(record, key.publicKey);
    std::string out;
    bool ok = true;
    if (signer) {
        uuid id;
        // An id that doesn't parse leaves `signing` null, so nothing is signed or serialised.
        ok = uuid_Parse(&id, (signerId.empty() ? signer->id : signerId).c_str()) == 0;
        ComKey* signing = ok ? ComPrivateKey_SoftUnlock(signer->privateKey) : nullptr;
        ok = signing && ComPublicKey_Sign(record, expiry, &id, signing) == 0;
    } else {
        record->expiry = expiry;
    }
    if (ok) {
        uint8_t area[COMPUBLICKEY_AREA];
        // Goes in as the capacity of `area` and is read afterwards as the record's length.
        uint32_t n = sizeof area;
        if (ComPublicKey_ToBytes(record, area, &n) > 0) out.assign((const char*)area, n);
    }
    ComPublicKey_DisposePtr(&record);
    return out;
}

std::string Sign(const Key& signer, const std::string& data) {
    // A generated record keeps its key unlocked; it is never locked here.
    ComKey* key = ComPrivateKey_SoftUnlock(signer.privateKey);
    // An RSA signature is as long as the modulus: 128 bytes for a 1024-bit key, 256 for a 2048-bit
    // one.
    uint8_t signature[512];
    uint32_t n = sizeof signature;
    std::string out;
    if (key &&
        ComKey_CreateSignature(key, (const uint8_t*)data.data(), (uint32_t)data.size(), signature, &n) == 0)
        out.assign((const char*)signature, n);
    return out;
}

bool InstallPublicKey(const Key& key, const std::string& root) {
    std::string folder = root + "/certs";
    // The result is ignored because the folder may already exist; if it could not be made, the
    // save below fails. `root` itself must exist.
    mkdir(folder.c_str(), 0777);
    std::string path = folder + "/" + key.id + ".public";
    return ComPublicKey_SaveToFile(key.publicKey, path.c_str()) == 0;
}

std::string Sha256Hex(const std::string& data) {
    // Two hex digits per byte and the terminator: 2 * 32 + 1 = 65.
    char hex[2 * SHA256_DIGEST_SIZE + 1];
    Bundles_Sha256Hex((const uint8_t*)data.data(), data.size(), hex);
    return hex;
}

bool WriteZip(const std::string& path, const std::vector<Entry>& entries, bool deflate) {
    int error = 0;
    zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!zip) return false;
    bool ok = true;
    for (const Entry& e : entries) {
        zip_int64_t index;
        if (!e.name.empty() && e.name.back() == '/') {
            index = zip_dir_add(zip, e.name.c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            // libzip doesn't copy the bytes and reads them only in zip_close, so `entries` must
            // stay unchanged until then.
            zip_source_t* source = zip_source_buffer(zip, e.data.data(), e.data.size(), 0);
            index = source ? zip_file_add(zip, e.name.c_str(), source, ZIP_FL_ENC_UTF_8) : -1;
            // A successful add hands the source to the archive; only after a failed one is it
            // still ours to free.
            if (index < 0 && source) zip_source_free(source);
            if (index >= 0) zip_set_file_compression(zip, index, deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
        }
        // One refused entry, such as a repeated name, makes the result false, but the others are
        // still written.
        if (index < 0) ok = false;
    }
    if (zip_close(zip) != 0) {
        // A failed zip_close leaves the archive open, so it has to be discarded to free it.
        zip_discard(zip);
        ok = false;
    }
    return ok;
}

Package& Package::Set(const std::string& key, const std::string& value) {
    // Of repeated keys the last value wins in the manifest, and a "uuid" set here replaces the
    // package's own.
    strings.emplace_back(key, value);
    return *this;
}

Package& Package::Asset(const std::string& name, const std::string& data) {
    assets.push_back({name, data});
    files.emplace_back(name, Sha256Hex(data));
    return *this;
}

Package& Package::Unlisted(const std::string& name, const std::string& data) {
    assets.push_back({name, data});
    return *this;
}

Package& Package::List(const std::string& path, const std::string& sha256) {
    // The digest is taken as given; together with Unlisted it makes an asset whose listed digest
    // is wrong.
    files.emplace_back(path, sha256);
    return *this;
}

std::string ManifestText(const Package& p) {
    if (!p.manifest.empty()) return p.manifest;
    json_t* m = jansson_object();
    // The object takes over each new value, so releasing `m` at the end frees them all.
    if (!p.noUuid) jansson_object_set_new(m, "uuid", jansson_string(p.uuid.c_str()));
    for (const auto& [key, value] : p.strings)
        jansson_object_set_new(m, key.c_str(), jansson_string(value.c_str()));
    if (p.autostart >= 0) jansson_object_set_new(m, "autostart", jansson_boolean(p.autostart != 0));
    if (!p.noFiles) {
        json_t* files = jansson_array();
        for (const auto& [path, sha] : p.files)
            jansson_array_append_new(files,
                                     jansson_pack("{s:s, s:s}", "path", path.c_str(), "sha256", sha.c_str()));
        jansson_object_set_new(m, "files", files);
    }
    char* text = jansson_dumps(m, JSON_INDENT(2) | JSON_PRESERVE_ORDER);
    std::string out = text ? text : "";
    jansson_free_text(text);
    jansson_decref(m);
    return out;
}

bool Write(const std::string& path, const Package& p, const Key& publisher, bool deflate) {
    std::string manifest = ManifestText(p);
    // Signed before the tamper text is added: with a tamper of "x" the archive holds a manifest
    // one byte longer than the signed one.
    std::string signature = p.signature.empty() ? Sign(publisher, manifest) : p.signature;
    if (!p.tamper.empty()) manifest += p.tamper;
    // An extra named like a fixed entry needs that entry omitted, or the second add fails.
    std::vector<Entry> entries = p.extra;
    if (!p.omitKey) entries.push_back({"publickey.cpk", p.keyRecord});
    if (!p.omitManifest) entries.push_back({"manifest.json", manifest});
    if (!p.omitSignature) entries.push_back({"signature.bin", signature});
    entries.insert(entries.end(), p.assets.begin(), p.assets.end());
    return WriteZip(path, entries, deflate);
}

} // namespace bundlemaker
