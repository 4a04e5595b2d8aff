// Bundles: signed application packages that add logic applications,
// front-panel pages and fonts. A package is a ZIP archive ("*.bundle") with
//   "publickey.cpk"  the publisher's public key record, signed by the master key
//   "manifest.json"  {"uuid", "name", "version", "description", "author",
//                     "entry", "autostart", "files": [{"path", "sha256"}]}
//   "signature.bin"  the publisher's signature over the exact manifest bytes
//   "*.logic", "*.oled", "*.font"  assets, each listed with its SHA-256
//   "icon.svg"       the bundle's icon (used by the bundle manager)
// The chain master key -> publisher key -> manifest -> asset digests decides
// whether a package is genuine; every check that can refuse it comes before
// the first registration, so a refused package leaves nothing behind.
#pragma once
#include <cstddef>
#include <cstdint>

#include "Libs/LinkedList.h"
#include "Libs/sha256.h"
#include "core/BundleArchive.h"

typedef struct json_t json_t;
struct ComPublicKey;
struct veskClientFile;

// The one trusted key: "certs/<id>.public".
constexpr char BUNDLES_MASTER_KEY_ID[] = "0889703b-9d1a-4ffb-b960-8b9f079a59c8";
constexpr char BUNDLES_FOLDER[] = "bundles";
constexpr size_t BUNDLES_ASSET_NAME_SIZE = 256; // room for a font's or logic's name from its file name
constexpr size_t BUNDLES_PATH_COPY = 512;       // a package path copied before its record goes

extern const char Bundles_LOG_TAG[]; // "Bundles", shared by the bundle modules

// An installed bundle; owned by the bundle list of g_Bundles (installation order).
struct Bundle {
    char* uuid = nullptr; // the manifest's "uuid"; owner id of its pages and fonts
    char* name = nullptr; // manifest strings, "" when missing
    char* version = nullptr;
    char* description = nullptr;
    char* author = nullptr;
    char* entry = nullptr;
    char* filePath = nullptr;                 // the package file
    uint8_t autostart = 0;                    // the manifest's "autostart"; reported only
    LinkedList logicIds;                      // char* copies of the ids of its registered logic applications
    char* iconStagingPath = nullptr;          // "bundles/.staging/<uuid>.svg" once staged
    veskClientFile* iconTransfer = nullptr;   // held while the bundle is installed
    veskClientFile* bundleTransfer = nullptr; // held while the bundle is installed
    uint8_t installing = 0;                   // listed, its assets still being registered over task steps
};

// Every field empty, an empty logic id list; null when out of memory.
Bundle* Bundle_Create();
// Bundle_DisposeIconState, then every string, every logic id, the record. Null ignored.
void Bundle_Dispose(Bundle* bundle);
// Releases the icon and bundle transfers (BundleTransfer_Release) and deletes
// the staged icon file.
void Bundle_DisposeIconState(Bundle* bundle);

// Checks of Bundles_ProcessFileEx beyond those of the start-up scan.
constexpr uint32_t BUNDLES_CHECK_NEW = 1;   // a new package: the publisher key must be signed by the master
                                            // key's id and, with a confirmed clock, not expired
constexpr uint32_t BUNDLES_VERIFY_ONLY = 2; // check key chain, signature and manifest; install nothing
                                            // (an installed bundle of the same uuid is no refusal)
constexpr uint32_t BUNDLES_PAUSE_CHECKED = 4; // BundleInstall: stop once every check that can refuse
                                              // the package has passed, until BundleInstall_Resume

// Checks and installs one package: 0 with the new record appended to the
// bundle list (and in *out when given); otherwise, with nothing installed:
// -1 no path or master key (or no bundle manager); -2 the archive cannot be
// opened; -3/-4/-5 "publickey.cpk"/"manifest.json"/"signature.bin" missing
// or above its cap; -6 the key record cannot be set up; -7 the key record
// does not parse; -8 it carries no signature; -9 its signature does not verify
// with the master key (for new packages also: another signer id, expired);
// -10 the manifest's signature does not verify; -11 the manifest does not
// parse; -12 no "files" array; -13 out of memory; -14 no "uuid"; -15 a bundle
// with that uuid is installed.
int Bundles_ProcessFile(const char* path, ComPublicKey* masterKey, Bundle** out = nullptr);
int Bundles_ProcessFileEx(const char* path, ComPublicKey* masterKey, uint32_t checks, Bundle** out);
// The same check and install as a job of bounded steps, for a caller's task:
// each step extracts and hashes at most BUNDLES_INSTALL_SLICE asset bytes,
// parses one asset, registers one asset, or resolves a slice of one page's
// points (and registers the page after its last slice). The checks,
// their order and their codes are those of Bundles_ProcessFileEx; every
// check that can refuse the package comes before the step that lists the
// record, so a refusal at any step leaves nothing installed.
constexpr uint64_t BUNDLES_INSTALL_SLICE = 128u * 1024;
constexpr uint32_t BUNDLES_INSTALL_ENTRIES_PER_STEP = 64;   // archive entries looked at in one step
constexpr size_t BUNDLES_INSTALL_ELEMENTS_PER_STEP = 128;   // page elements resolved in one step

enum BundleInstall_Phase : uint8_t {
    BundleInstall_Check,    // archive, fixed entries, key chain, manifest signature
    BundleInstall_Manifest, // manifest parsed, record filled
    BundleInstall_Checked,  // BUNDLES_PAUSE_CHECKED: waiting for BundleInstall_Resume
    BundleInstall_Listing,  // the uuid not installed; the record listed
    BundleInstall_Assets,   // the entries, one slice at a time
    BundleInstall_Pages,    // the stashed pages, one a step
    BundleInstall_Ended,
};

struct BundleInstall {
    char* path = nullptr;              // the package (BundleInstall_Resume may name its new place)
    ComPublicKey* masterKey = nullptr; // the caller's; must outlive the job
    uint32_t checks = 0;
    uint8_t phase = BundleInstall_Check;
    BundleArchive archive;
    json_t* nameMap = nullptr; // asset base name -> logic id
    json_t* stash = nullptr;   // pages waiting for every logic application
    uint8_t* key = nullptr;
    uint8_t* manifest = nullptr;
    uint8_t* signature = nullptr;
    uint32_t keyLength = 0, manifestLength = 0, signatureLength = 0;
    ComPublicKey* publisher = nullptr;
    json_t* parsed = nullptr; // the manifest
    Bundle* bundle = nullptr; // disposed with the job unless listed
    Bundle* target = nullptr; // the listed record the assets are installed for
    uint64_t next = 0;        // the archive entry looked at next
    uint64_t total = 0;       // asset bytes taken so far
    size_t page = 0;          // the stashed page registered next
    size_t element = 0;       // its element resolved next
    // The asset being read.
    BundleArchiveEntry reading;
    const char* entryName = nullptr; // the reader's, valid while the archive is open
    const char* expected = nullptr;  // its digest in the manifest
    uint8_t kind = 0;
    uint8_t complete = 0; // 1 every byte read and its digest good; 2 parsed into `asset`
    json_t* asset = nullptr; // a parsed page or logic application, handed on by the next step
    sha256_hash_context hash;
};

// 0 with the job set up (no work done yet); -1 no path or master key (or no
// bundle manager for an install); -13 out of memory.
int BundleInstall_Begin(BundleInstall* job, const char* path, ComPublicKey* masterKey, uint32_t checks);
// One step: 1 more steps to come; 2 checked, waiting for BundleInstall_Resume;
// 0 done (installed, or checked for BUNDLES_VERIFY_ONLY), the record in *out
// when given; negative the code of Bundles_ProcessFileEx, nothing installed.
int BundleInstall_Step(BundleInstall* job, Bundle** out);
// After a pause: the package is at `path` from now on (the archive stays
// open on the same file); the next step lists the record. 0; -13 out of memory.
int BundleInstall_Resume(BundleInstall* job, const char* path);
// Releases what the job holds. A record it listed stays listed with what it
// registered so far (the caller removes it or lets the list's owner do so).
void BundleInstall_Dispose(BundleInstall* job);

// Every non-directory entry ending in ".bundle" (any case) goes through
// Bundles_ProcessFile in listing order: 0; -1 the folder cannot be listed.
int Bundles_ScanFolder(const char* folder, ComPublicKey* masterKey);
// The installed bundle whose uuid equals the text exactly, or null.
Bundle* Bundles_FindByID(const char* uuid);
// Unregisters the bundle's pages and fonts, then its logic applications (in
// list order), removes the record from the list and disposes it. The package
// file stays.
void Bundles_UnregisterLogicsAndRemove(Bundle* bundle);
// Rewrites the "point" addresses of the page's elements that begin with the
// base name of one of the bundle's logic files (longest wins) to that logic's id.
void Bundles_ResolveOledPoints(json_t* page, json_t* nameMap, const char* bundleUuid);
// The same for at most `most` elements from index `first`: the index to go on
// from, 0 once the last element is done.
size_t Bundles_ResolveOledPointsFrom(json_t* page, json_t* nameMap, const char* bundleUuid, size_t first,
                                     size_t most);

// The "sha256" text of the first "files" object whose "path" equals `path`
// exactly; null when none (or when that object has no "sha256" string).
const char* Bundles_LookupManifestHash(json_t* files, const char* path);
bool Bundles_EndsWithCI(const char* text, const char* suffix); // false for null or shorter text
// The part after the last '/', at most size - 1 characters, cut at its last
// '.': true when the result is not empty.
bool Bundles_AssetNameFromPath(const char* path, char* destination, size_t size);
void Bundles_HexEncodeLower(const uint8_t* bytes, size_t count, char* out); // 2 x count digits + NUL
void Bundles_Sha256Hex(const uint8_t* bytes, size_t count, char out[65]);
// A file name from a bundle id: the canonical text of a UUID, or the id
// itself when it is neither empty, ".", nor holds '/', a NUL or "..".
// 0 with `out` filled; -1 refused or too long.
int Bundles_FileNameFromID(const char* id, char* out, size_t size);
