// BundleMaker: makes signed bundle packages for the tests, the benchmark and
// the bundlemaker tool: key pairs in the key record format (a master key,
// publisher keys, strangers), publisher records signed by a chosen signer,
// manifests signed by the publisher, and ".bundle" ZIP archives with chosen
// contents, so that every refusal of the package check can be produced on
// purpose. Plain C++ (no test framework), so programs outside the tests can
// build it too.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct ComPrivateKey;
struct ComPublicKey;

namespace bundlemaker {

constexpr char MASTER_ID[] = "0889703b-9d1a-4ffb-b960-8b9f079a59c8";
constexpr uint64_t FAR_FUTURE = 4102444800000ULL; // 2100-01-01, epoch ms

// A key pair with its id.
struct Key {
    std::string id;
    ComPrivateKey* privateKey = nullptr;
    ComPublicKey* publicKey = nullptr; // unsigned public half
};
bool MakeKey(Key* key, const char* id, uint32_t sizeIndex = 1); // 1 1024 bits, 2 2048 bits
void FreeKey(Key* key);

// The serialised public record of `key`, signed by `signer` (none: unsigned)
// with `expiry`, naming `signerId` as signer (empty: the signer's own id).
std::string PublicRecord(const Key& key, const Key* signer, uint64_t expiry = FAR_FUTURE,
                         const std::string& signerId = "");
// The system's signature (SHA-256, PKCS#1 v1.5 type 1 without DigestInfo).
std::string Sign(const Key& signer, const std::string& data);
// Writes the key's public record (unsigned) as "certs/<id>.public" under `root`.
bool InstallPublicKey(const Key& key, const std::string& root = ".");

std::string Sha256Hex(const std::string& data);

struct Entry {
    std::string name;
    std::string data;
};
// A ZIP archive with exactly these entries in this order (deflated or stored).
bool WriteZip(const std::string& path, const std::vector<Entry>& entries, bool deflate = true);

// One package. The defaults make a good package once a uuid is set.
struct Package {
    std::string keyRecord; // "publickey.cpk"
    std::string uuid;      // manifest "uuid" (left out when `noUuid`)
    bool noUuid = false;
    std::vector<std::pair<std::string, std::string>> strings; // further manifest strings (name, version, ...)
    int autostart = -1;                                       // -1 left out, else false / true
    std::vector<Entry> assets;                                // archive entries after the fixed ones
    std::vector<std::pair<std::string, std::string>> files;   // "files": path -> sha256
    bool noFiles = false;                                     // no "files" member
    std::string manifest;  // when set: the manifest text as it stands (nothing built)
    std::string signature; // when set: "signature.bin" as it stands (nothing signed)
    std::string tamper;    // when set: appended to the manifest after it was signed
    bool omitKey = false, omitManifest = false, omitSignature = false;
    std::vector<Entry> extra; // entries before the fixed ones (directories end in '/')

    Package& Set(const std::string& key, const std::string& value);
    // An asset in the archive, listed in "files" with its digest.
    Package& Asset(const std::string& name, const std::string& data);
    // An asset in the archive only.
    Package& Unlisted(const std::string& name, const std::string& data);
    // A "files" entry only (path, digest).
    Package& List(const std::string& path, const std::string& sha256);
};

// The manifest text of the package (as signed).
std::string ManifestText(const Package& package);
// Signs the manifest with `publisher` (unless given) and writes the archive.
bool Write(const std::string& path, const Package& package, const Key& publisher, bool deflate = true);

} // namespace bundlemaker
