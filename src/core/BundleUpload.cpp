// BundleUpload: new and replacement packages that arrive as vesk downloads.
// The records belong to the upload list of g_Bundles (bounded; the oldest
// ended upload makes room); a download is followed when the cloud repeats
// its "create" or "update" call, and the install that follows runs over
// steps of the bundle manager's task, on the scheduler thread.
#include "core/BundleUpload.h"

#include <cstdio>
#include <cstring>

#include "Libs/ComPublicKey.h"
#include "Libs/File.h"
#include "Libs/Folder.h"
#include "Libs/jansson.h"
#include "Libs/strlib.h"
#include "core/BundleArchive.h"
#include "core/BundleManager.h"
#include "core/BundleTransfer.h"
#include "core/Bundles.h"
#include "core/NLog.h"
#include "core/WAllocator.h"
#include "net/yuarel.h"

static const char* const LOG_TAG = Bundles_LOG_TAG;

// The download request of the vesk client holds at most this many characters.
constexpr size_t UPLOAD_URL_MAX = 1023;

uint64_t Bundles_Fnv1a64(const void* bytes, size_t count) {
    uint64_t hash = 0xcbf29ce484222325ULL;
    const uint8_t* p = (const uint8_t*)bytes;
    for (size_t i = 0; i < count; i++) {
        hash ^= p[i];
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

int Bundles_DeriveUploadStagingPath(const char* url, char* out, size_t size) {
    if (!url || !out || size == 0) return -1;
    int n = snprintf(out, size, "%s/upload-%016llx.bundle", BUNDLES_STAGING_FOLDER,
                     (unsigned long long)Bundles_Fnv1a64(url, strlen(url)));
    return n > 0 && (size_t)n < size ? 0 : -1;
}

int Bundles_PeekManifestUUID(const char* path, char* destination, size_t size) {
    if (!path || !destination || size == 0) return -1;
    destination[0] = 0;
    BundleArchive archive;
    if (BundleArchive_Open(&archive, path) != 0) return -2;
    uint8_t* bytes = nullptr;
    uint32_t length = 0;
    int rc = BundleArchive_ExtractByName(&archive, "manifest.json", BUNDLE_MANIFEST_MAX, &bytes, &length);
    BundleArchive_Close(&archive);
    if (rc != 0) return -3;
    json_error_t error;
    json_t* manifest = jansson_loadb((const char*)bytes, length, 0, &error);
    WAllocator_Free(bytes);
    if (!manifest) return -4;
    json_t* id = jansson_object_get(manifest, "uuid");
    rc = -5;
    if (jansson_is_string(id) && jansson_string_length(id) > 0) {
        snprintf(destination, size, "%s", jansson_string_value(id));
        rc = 0;
    }
    jansson_decref(manifest);
    return rc;
}

// ---- records ----

BundleUpload* BundleUpload_FindByURL(const char* url) {
    if (!g_Bundles || !url) return nullptr;
    for (LinkedList_Node* n = g_Bundles->uploads.head; n; n = n->next) {
        BundleUpload* upload = (BundleUpload*)n->item;
        if (strcmp(upload->url, url) == 0) return upload;
    }
    return nullptr;
}

// Lets go of the job and its master key.
static void EndJob(BundleUpload* upload) {
    if (upload->install) {
        BundleInstall_Dispose(upload->install);
        WAllocator_Free(upload->install);
        upload->install = nullptr;
    }
    ComPublicKey_DisposePtr(&upload->masterKey);
    if (g_Bundles && g_Bundles->installing == upload) g_Bundles->installing = nullptr;
}

void BundleUpload_Dispose(BundleUpload* upload) {
    if (!upload) return;
    EndJob(upload);
    BundleTransfer_Release(&upload->transfer);
    if (upload->stagingPath) File_Remove(upload->stagingPath);
    for (char** text : {&upload->url, &upload->stagingPath, &upload->targetId, &upload->installedId,
                        &upload->installedName, &upload->installedVersion})
        WAllocator_Free(*text);
    WAllocator_Free(upload);
}

// An ended upload keeps only its answer: the download is let go and the
// staging file removed.
static void Fail(BundleUpload* upload, int code) {
    EndJob(upload);
    upload->state = BundleUpload_Failed;
    upload->code = code;
    BundleTransfer_Release(&upload->transfer);
    File_Remove(upload->stagingPath);
}

// Room for one more record: the oldest ended upload goes when the list is full.
static bool MakeRoom() {
    if (g_Bundles->uploads.count < BUNDLES_UPLOADS_MAX) return true;
    for (LinkedList_Node* n = g_Bundles->uploads.head; n; n = n->next) {
        BundleUpload* upload = (BundleUpload*)n->item;
        if (upload->state == BundleUpload_Working) continue;
        LinkedList_Remove(&g_Bundles->uploads, upload);
        BundleUpload_Dispose(upload);
        return true;
    }
    return false;
}

BundleUpload* BundleUpload_CreateAndStart(const char* url, int64_t size, bool update, const char* targetId) {
    if (!g_Bundles || !url || !url[0]) return nullptr;
    char shown[256];
    if (strlen(url) > UPLOAD_URL_MAX) {
        LOG_ERR("upload: URL \"%s\" longer than %zu characters", yuarel_redact(url, shown, sizeof shown),
                UPLOAD_URL_MAX);
        return nullptr;
    }
    Folder_CreateRecursive(BUNDLES_STAGING_FOLDER);
    if (Folder_Exists(BUNDLES_STAGING_FOLDER) != 1) {
        LOG_ERR("upload: failed to create staging folder \"%s\"", BUNDLES_STAGING_FOLDER);
        return nullptr;
    }
    if (!MakeRoom()) {
        LOG_ERR("upload: %i uploads are still running", BUNDLES_UPLOADS_MAX);
        return nullptr;
    }
    BundleUpload* upload = (BundleUpload*)WAllocator_Alloc(sizeof(BundleUpload));
    if (!upload) return nullptr;
    *upload = BundleUpload{};
    char path[FILE_PATH_MAX];
    upload->url = strdup_(url);
    upload->size = size;
    upload->update = update ? 1 : 0;
    if (Bundles_DeriveUploadStagingPath(url, path, sizeof path) == 0) upload->stagingPath = strdup_(path);
    if (targetId) upload->targetId = strdup_(targetId);
    if (!upload->url || !upload->stagingPath || (targetId && !upload->targetId) ||
        LinkedList_AddLast(&g_Bundles->uploads, upload) != 0) {
        BundleUpload_Dispose(upload);
        return nullptr;
    }
    int rc = BundleTransfer_OpenDownload(upload->stagingPath, upload->url, &upload->transfer);
    if (rc != 0 || !upload->transfer) {
        LOG_ERR("upload: veskClient_OpenFileForReceive(\"%s\", \"%s\") failed: rc=%i", upload->stagingPath,
                yuarel_redact(url, shown, sizeof shown), rc);
        upload->transfer = nullptr;
        Fail(upload, rc != 0 ? rc : -1);
    }
    return upload;
}

// ---- the decision ----

// The package's uuid against what is installed now: 0 (with the bundle an
// update replaces in *old), or the failure code after logging why.
static int CheckAgainstInstalled(const BundleUpload* upload, const char* id, Bundle** old) {
    *old = nullptr;
    if (upload->update) {
        if (!upload->targetId || strcmp(id, upload->targetId) != 0) {
            LOG_ERR("update: new bundle uuid %s does not match target %s", id,
                    upload->targetId ? upload->targetId : "(null)");
            return -22;
        }
        *old = Bundles_FindByID(upload->targetId);
        if (!*old) {
            LOG_ERR("update: target %s is not installed", upload->targetId);
            return -23;
        }
    } else if (Bundles_FindByID(id)) {
        LOG_ERR("create: bundle uuid %s already installed", id);
        return -24;
    }
    return 0;
}

void BundleUpload_Advance(BundleUpload* upload) {
    if (!upload || upload->state != BundleUpload_Working || upload->install) return;
    if (!upload->transfer) return Fail(upload, -1);
    int32_t state = BundleTransfer_GetState(upload->transfer);
    if (BundleTransfer_IsFailed(state)) return Fail(upload, state);
    if (state != veskClientFile_State_Done && state != veskClientFile_State_Received) return;
    // One install at a time: this one waits, still working, until the other ends.
    if (!g_Bundles || g_Bundles->installing) return;

    int rc = ComPublicKey_InitializePtr(BUNDLES_MASTER_KEY_ID, &upload->masterKey);
    if (rc <= 0 || !upload->masterKey || !ComPublicKey_GetKey(upload->masterKey)) {
        LOG_ERR("upload: OrmuSystem master public key (%s) not on disk (result=%i)", BUNDLES_MASTER_KEY_ID,
                rc);
        return Fail(upload, -20);
    }
    char id[BUNDLES_UPLOAD_UUID_SIZE];
    char fileName[BUNDLES_UPLOAD_UUID_SIZE];
    if (Bundles_PeekManifestUUID(upload->stagingPath, id, sizeof id) != 0 ||
        Bundles_FileNameFromID(id, fileName, sizeof fileName) != 0) {
        LOG_ERR("upload: \"%s\" has no usable manifest uuid", upload->stagingPath);
        return Fail(upload, -21);
    }
    Bundle* old = nullptr;
    if ((rc = CheckAgainstInstalled(upload, id, &old)) != 0) return Fail(upload, rc);

    // The whole chain is checked before anything installed is touched, so a
    // refused package leaves the installed bundle as it was.
    upload->install = (BundleInstall*)WAllocator_Alloc(sizeof(BundleInstall));
    if (!upload->install) return Fail(upload, -13);
    rc = BundleInstall_Begin(upload->install, upload->stagingPath, upload->masterKey,
                             BUNDLES_CHECK_NEW | BUNDLES_PAUSE_CHECKED);
    if (rc != 0) return Fail(upload, rc);
    g_Bundles->installing = upload;
    // Without the task the install runs in this call, as at start-up.
    if (!Bundles_WakeInstaller()) BundleUpload_Finish(upload);
}

// The package passed every check: the state of what is installed is looked
// at again (it may have changed since the job began), the package moves into
// "bundles" and the bundle it replaces goes. 0, or the failure code.
static int Commit(BundleUpload* upload) {
    Bundle* record = upload->install->bundle;
    char fileName[BUNDLES_UPLOAD_UUID_SIZE];
    if (!record || !record->uuid || Bundles_FileNameFromID(record->uuid, fileName, sizeof fileName) != 0) {
        LOG_ERR("upload: \"%s\" has no usable manifest uuid", upload->stagingPath);
        return -21;
    }
    Bundle* old = nullptr;
    int rc = CheckAgainstInstalled(upload, record->uuid, &old);
    if (rc != 0) return rc;
    char target[FILE_PATH_MAX];
    snprintf(target, sizeof target, "%s/%s.bundle", BUNDLES_FOLDER, fileName);
    for (LinkedList_Node* n = g_Bundles->bundles.head; n; n = n->next) {
        Bundle* other = (Bundle*)n->item;
        if (other != old && other->filePath && strcmp(other->filePath, target) == 0) {
            LOG_ERR("upload: \"%s\" is the package of installed bundle %s", target, other->uuid);
            return -25;
        }
    }
    // The download is complete: the vesk file is let go before its file moves.
    // The job's archive stays open on the moved file.
    BundleTransfer_Release(&upload->transfer);
    if (File_Move(upload->stagingPath, target) != 0) {
        LOG_ERR("upload: File_Move(\"%s\" -> \"%s\") failed", upload->stagingPath, target);
        return -25;
    }
    upload->committed = 1;
    if (old) {
        char oldPath[BUNDLES_PATH_COPY];
        snprintf(oldPath, sizeof oldPath, "%s", old->filePath ? old->filePath : "");
        Bundles_UnregisterLogicsAndRemove(old);
        // The move replaced the old package when both have the same name.
        if (oldPath[0] && strcmp(oldPath, target) != 0) File_Remove(oldPath);
    }
    if ((rc = BundleInstall_Resume(upload->install, target)) != 0) File_Remove(target);
    return rc;
}

int BundleUpload_Step(BundleUpload* upload) {
    if (!upload || !upload->install) return 0;
    Bundle* bundle = nullptr;
    int rc = BundleInstall_Step(upload->install, &bundle);
    if (rc == 1) return 1;
    if (rc == 2) {
        if ((rc = Commit(upload)) == 0) return 1;
    }
    if (rc != 0 || !bundle) {
        // A package refused after its move leaves no file behind in "bundles".
        if (upload->committed && upload->install->path) File_Remove(upload->install->path);
        Fail(upload, rc != 0 ? rc : -26);
        return 0;
    }
    EndJob(upload);
    upload->state = BundleUpload_Ready;
    upload->code = 0;
    upload->installedId = strdup_(bundle->uuid);
    upload->installedName = strdup_(bundle->name);
    upload->installedVersion = strdup_(bundle->version);
    return 0;
}

void BundleUpload_Finish(BundleUpload* upload) {
    while (BundleUpload_Step(upload) == 1) {
    }
}

json_t* BundleUpload_BuildResponse(const BundleUpload* upload) {
    if (!upload) return nullptr;
    auto text = [](const char* s) { return s ? s : ""; };
    switch (upload->state) {
    case BundleUpload_Ready:
        return jansson_pack("{s:s, s:s, s:s, s:s}", "state", "ready", "id", text(upload->installedId), "name",
                            text(upload->installedName), "version", text(upload->installedVersion));
    case BundleUpload_Failed:
        return jansson_pack("{s:s, s:i}", "state", "failed", "code", (int)upload->code);
    default:
        // Once the install runs, the download is complete (and let go).
        return jansson_pack("{s:s, s:f}", "state", "working", "progress",
                            upload->install ? 100.0 : (double)BundleTransfer_GetProgress(upload->transfer));
    }
}
