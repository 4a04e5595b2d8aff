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
