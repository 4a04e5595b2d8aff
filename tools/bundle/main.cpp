// bundle: packs a folder of logic applications (.logic), panel pages (.oled)
// and fonts (.font) into a signed ".bundle" the controller installs.
//
//   bundle [-k KEYDIR] [-c CONTROLLER_DIR] [-u UUID] [-n NAME] [-v VERSION] FOLDER OUT.bundle
//
// KEYDIR (default "bundle-keys", made 0700) holds the master key pair and a
// publisher key pair, made at the first run and reused after: "master.private"
// and "publisher.private" (unlocked, mode 0600; keys for trying the system,
// never a production signer). With -c the master's public record is written
// where the controller in CONTROLLER_DIR reads it ("certs/<master id>.public"),
// so it accepts the bundles signed here. The bundle's uuid defaults to one
// derived from its name, so packing the same folder again makes an update.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "BundleMaker.h"
#include "Libs/ComPrivateKey.h"
#include "Libs/ComPublicKey.h"
#include "Libs/uuid.h"

namespace fs = std::filesystem;
namespace bm = bundlemaker;

namespace {

int Usage() {
    fprintf(stderr,
            "usage: bundle [-k KEYDIR] [-c CONTROLLER_DIR] [-u UUID] [-n NAME] [-v VERSION] FOLDER OUT.bundle\n");
    return 2;
}

bool ReadFile(const fs::path& path, std::string* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream text;
    text << in.rdbuf();
    *out = text.str();
    return !in.bad();
}

// The pair stored in `path`, or a new one with `id` (random when empty) saved there.
bool LoadOrMakeKey(const fs::path& path, const char* id, bm::Key* key) {
    if (fs::exists(path)) {
        if (ComPrivateKey_InitializePtr(nullptr, &key->privateKey) < 0 ||
            ComPrivateKey_LoadFromFile(key->privateKey, path.c_str()) != 0 ||
            !ComPrivateKey_SoftUnlock(key->privateKey) ||
            ComPublicKey_InitializePtr(nullptr, &key->publicKey) < 0 ||
            ComPrivateKey_ExportPublicKey(key->privateKey, key->publicKey) != 0) {
            fprintf(stderr, "bundle: %s is not a usable key record\n", path.c_str());
            return false;
        }
        key->id = key->privateKey->id.text;
        return true;
    }
    std::string fresh = id ? id : "";
    if (fresh.empty()) {
        uuid made;
        uuid_Generate(&made);
        fresh = made.text;
    }
    if (!bm::MakeKey(key, fresh.c_str())) {
        fprintf(stderr, "bundle: cannot make a key pair\n");
        return false;
    }
    if (ComPrivateKey_SaveToFile(key->privateKey, path.c_str()) != 0 || chmod(path.c_str(), 0600) != 0) {
        fprintf(stderr, "bundle: cannot write %s\n", path.c_str());
        return false;
    }
    printf("made key %s in %s\n", key->id.c_str(), path.c_str());
    return true;
}

// A version-4 shaped uuid from the digest of the name.
std::string UuidFromName(const std::string& name) {
    std::string hex = bm::Sha256Hex("bundle:" + name).substr(0, 32);
    hex[12] = '4';
    hex[16] = "89ab"[strtol(hex.substr(16, 1).c_str(), nullptr, 16) & 3];
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
           hex.substr(20, 12);
}

bool IsAsset(const fs::path& path) {
    std::string ext = path.extension().string();
    return ext == ".logic" || ext == ".oled" || ext == ".font";
}

} // namespace

int main(int argc, char** argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0); // in order with the errors on a shared file
    std::string keyDir = "bundle-keys", controllerDir, id, name, version = "1.0";
    std::vector<std::string> args;
    const std::pair<const char*, std::string*> options[] = {
        {"-k", &keyDir}, {"-c", &controllerDir}, {"-u", &id}, {"-n", &name}, {"-v", &version}};
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a.size() < 2 || a[0] != '-') {
            args.push_back(a);
            continue;
        }
        std::string* target = nullptr;
        for (const auto& [flag, value] : options)
            if (a == flag) target = value;
        if (!target || i + 1 >= argc) return Usage(); // an unknown option, or one without its value
        *target = argv[++i];
    }
    if (args.size() != 2) return Usage();
    const fs::path folder = args[0], out = args[1];
    if (!fs::is_directory(folder)) {
        fprintf(stderr, "bundle: %s is not a folder\n", folder.c_str());
        return 1;
    }
    if (name.empty()) name = fs::absolute(folder).lexically_normal().filename().string();
    if (name.empty()) name = fs::absolute(folder).lexically_normal().parent_path().filename().string();
    uuid parsed;
    if (id.empty()) id = UuidFromName(name);
    if (uuid_Parse(&parsed, id.c_str()) != 0) {
        fprintf(stderr, "bundle: \"%s\" is not a uuid\n", id.c_str());
        return 1;
    }

    // The assets, in name order so the same folder makes the same archive.
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file() && IsAsset(entry.path())) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    if (files.empty()) {
        fprintf(stderr, "bundle: %s holds no .logic, .oled or .font file\n", folder.c_str());
        return 1;
    }

    std::error_code made;
    fs::create_directories(keyDir, made);
    if (made || chmod(keyDir.c_str(), 0700) != 0) {
        fprintf(stderr, "bundle: cannot make the key folder %s\n", keyDir.c_str());
        return 1;
    }
    bm::Key master, publisher;
    int rc = 1;
    if (LoadOrMakeKey(fs::path(keyDir) / "master.private", bm::MASTER_ID, &master) &&
        LoadOrMakeKey(fs::path(keyDir) / "publisher.private", nullptr, &publisher)) {
        if (master.id != bm::MASTER_ID) {
            fprintf(stderr, "bundle: %s/master.private holds %s, not the master id %s\n", keyDir.c_str(),
                    master.id.c_str(), bm::MASTER_ID);
        } else {
            bm::Package p;
            p.keyRecord = bm::PublicRecord(publisher, &master);
            p.uuid = id;
            p.Set("name", name).Set("version", version).Set("entry", "main");
            p.autostart = 1;
            bool ok = !p.keyRecord.empty();
            for (const fs::path& file : files) {
                std::string data;
                if (!ReadFile(file, &data)) {
                    fprintf(stderr, "bundle: cannot read %s\n", file.c_str());
                    ok = false;
                    break;
                }
                p.Asset(file.lexically_relative(folder).generic_string(), data);
            }
            if (ok && !bm::Write(out.string(), p, publisher)) {
                fprintf(stderr, "bundle: cannot write %s\n", out.c_str());
                ok = false;
            }
            if (ok && !controllerDir.empty()) {
                std::error_code folderMade;
                fs::create_directories(fs::path(controllerDir) / "certs", folderMade);
                if (folderMade || !bm::InstallPublicKey(master, controllerDir)) {
                    fprintf(stderr, "bundle: cannot write the master key into %s/certs\n", controllerDir.c_str());
                    ok = false;
                }
            }
            if (ok) {
                printf("%s: bundle %s \"%s\" %s, %zu files\n", out.c_str(), id.c_str(), name.c_str(),
                       version.c_str(), files.size());
                rc = 0;
            }
        }
    }
    bm::FreeKey(&master);
    bm::FreeKey(&publisher);
    return rc;
}
