// BundleUpload: a new or replacement bundle package on its way in. The cloud
// calls "create" or "update" with the URL of a vesk file; the first call
// starts its download into "bundles/.staging/upload-<FNV-1a 64 of the URL>.bundle",
// every later call with the same URL advances the upload once and answers its
// state. A complete download is checked in full (key chain, signature,
// manifest, uuid) before anything installed is touched; then it is moved to
// "bundles/<uuid>.bundle" and installed. The check and install run as a job
// of bounded steps (BundleInstall) on the bundle manager's task, one upload at
// a time; meanwhile every call answers "working" with the download's 100 %.
// Records belong to the upload list of g_Bundles.
#pragma once
#include <cstddef>
#include <cstdint>

typedef struct json_t json_t;
struct veskClientFile;
struct BundleInstall;
struct ComPublicKey;

constexpr int BUNDLES_UPLOADS_MAX = 16;         // upload records kept; the oldest ended one goes first
constexpr size_t BUNDLES_UPLOAD_UUID_SIZE = 64; // room for the uuid read from a downloaded manifest

enum BundleUpload_State : int32_t {
    BundleUpload_Working = 0,
    BundleUpload_Ready = 1,  // final
    BundleUpload_Failed = 2, // final
};

struct BundleUpload {
    char* url = nullptr;                // the vesk file's URL: the key calls find the upload by
    int64_t size = 0;                   // the call's "size"; kept only
    char* stagingPath = nullptr;        // where the download goes
    veskClientFile* transfer = nullptr; // the download while it runs
    uint8_t update = 0;                 // 1 "update", 0 "create"
    char* targetId = nullptr;           // "update": the bundle to replace
    int32_t state = BundleUpload_Working;
    int32_t code = 0;            // of a failed upload
    char* installedId = nullptr; // once ready
    char* installedName = nullptr;
    char* installedVersion = nullptr;
    BundleInstall* install = nullptr;  // the check and install while it runs
    ComPublicKey* masterKey = nullptr; // held for the job
    uint8_t committed = 0;             // the package moved into "bundles" (the job past its checks)
};

// 64-bit FNV-1a (offset basis 0xcbf29ce484222325, prime 0x100000001b3).
uint64_t Bundles_Fnv1a64(const void* bytes, size_t count);
// "bundles/.staging/upload-%016llx.bundle" of the URL: 0; -1 no URL or no room.
int Bundles_DeriveUploadStagingPath(const char* url, char* out, size_t size);
// The manifest's "uuid" of a package, nothing else checked: 0; -1 bad
// arguments; -2 the archive cannot be opened; -3 no readable "manifest.json";
// -4 it does not parse; -5 no usable uuid (a longer one is cut to size - 1).
int Bundles_PeekManifestUUID(const char* path, char* destination, size_t size);

// The upload of that exact URL, or null.
BundleUpload* BundleUpload_FindByURL(const char* url);
// A new upload at the end of the list with its download started (a failed
// start gives an upload that failed already, code the start's result or -1).
// Null when the staging folder cannot be made, memory runs out, or the list
// is full of uploads still working.
BundleUpload* BundleUpload_CreateAndStart(const char* url, int64_t size, bool update, const char* targetId);
// What a call does to a working upload (nothing for an ended one): checks
// the download and, once it is complete and no other upload installs, starts
// the job (it waits, still working, while another one installs).
void BundleUpload_Advance(BundleUpload* upload);
// One step of the upload's job: 1 more to come; 0 it ended (ready or failed).
// Without a job: 0.
int BundleUpload_Step(BundleUpload* upload);
// Every step of the job in this one call (a stop or restart that cannot wait).
void BundleUpload_Finish(BundleUpload* upload);
// {"state": "ready", "id", "name", "version"} / {"state": "failed", "code"} /
// {"state": "working", "progress"}; a new object, or null.
json_t* BundleUpload_BuildResponse(const BundleUpload* upload);
// Releases the job (a record it listed stays with the bundle list), the
// transfer, deletes the staging file, frees the record (not unlinked from
// the list: the caller's).
void BundleUpload_Dispose(BundleUpload* upload);
