// BundleManager: the bundle manager g_Bundles. It owns the installed bundle
// records and the upload records, brings the packages of "bundles" in at
// start, and answers "STRING(Bundles)" on the Core session. The controller
// creates it once in its start sequence; its work runs inside
// Bundles_Initialize, inside the cloud calls and, for the install of a
// finished upload, on its task "Bundles", on the scheduler thread.
#include "core/BundleManager.h"

#include <cstdio>
#include <cstring>

#include "Libs/ComPublicKey.h"
#include "Libs/File.h"
#include "Libs/Folder.h"
#include "Libs/jansson.h"
#include "Libs/sha256.h"
#include "Libs/strlib.h"
#include "core/BundleArchive.h"
#include "core/BundleTransfer.h"
#include "core/BundleUpload.h"
#include "core/Bundles.h"
#include "core/NLog.h"
#include "core/OrmuCoreSession.h"
#include "core/StateMachineWorker.h"
#include "core/WAllocator.h"
#include "wcom/wComSession.h"

static const char* const LOG_TAG = Bundles_LOG_TAG;

constexpr char ENTRY_ICON[] = "icon.svg";

BundleManager* g_Bundles = nullptr;

// The folder exists afterwards (made with its parents when missing).
static bool EnsureFolder(const char* path) {
    Folder_CreateRecursive(path);
    return Folder_Exists(path) == 1;
}

// ---- start and end ----

// The packages of "bundles", checked with the master key and installed.
static void InstallFolder() {
    ComPublicKey* master = nullptr;
    int rc = ComPublicKey_InitializePtr(BUNDLES_MASTER_KEY_ID, &master);
    if (rc > 0 && master && ComPublicKey_GetKey(master)) {
        if (Folder_Create(BUNDLES_FOLDER) >= 0)
            Bundles_ScanFolder(BUNDLES_FOLDER, master);
        else
            LOG_ERR("Failed to create bundles folder \"%s\"", BUNDLES_FOLDER);
    } else {
        LOG_ERR(
            "OrmuSystem master public key (%s) not on disk (result=%i) \xE2\x80\x94 .bundle ingest disabled "
            "this boot",
            BUNDLES_MASTER_KEY_ID, rc);
    }
    ComPublicKey_DisposePtr(&master);
}

// One step of the installing upload's job; asleep while none runs.
static void InstallerStep(StateMachineTask* task, uint64_t) {
    BundleManager* manager = g_Bundles;
    if (!manager || manager->task != task) return;
    if (manager->installing) BundleUpload_Step(manager->installing);
    if (!manager->installing) StateMachineWorker_SuspendTask(task, 0);
}

bool Bundles_WakeInstaller() {
    BundleManager* manager = g_Bundles;
    if (!manager) return false;
    if (!manager->task) manager->task = StateMachineWorker_CreateTask(manager, InstallerStep, "Bundles", nullptr);
    if (!manager->task) return false;
    StateMachineWorker_ResumeTask(manager->task);
    return true;
}

int Bundles_Reinstall() {
    BundleManager* manager = g_Bundles;
    if (!manager) return -1;
    // An upload's install cannot be taken back half way: it ends first.
    if (manager->installing) BundleUpload_Finish(manager->installing);
    // Whatever the services still hold of a record is taken back with it, so
    // nothing is registered twice; the folder then installs as at a start.
    int count = 0;
    while (manager->bundles.head) {
        Bundles_UnregisterLogicsAndRemove((Bundle*)manager->bundles.head->item);
        count++;
    }
    LOG_INF("Installing the bundles again (%i were installed)", count);
    InstallFolder();
    return 0;
}

int Bundles_Initialize() {
    if (g_Bundles) return 1;
    BundleManager* manager = (BundleManager*)WAllocator_Alloc(sizeof(BundleManager));
    if (!manager) return -1;
    *manager = BundleManager{};
    LinkedList_Initialize(&manager->bundles);
    LinkedList_Initialize(&manager->uploads);
    g_Bundles = manager;

    // Extracted icons and unfinished downloads of an earlier run belong to no
    // record any more.
    if (Folder_Exists(BUNDLES_STAGING_FOLDER) && Folder_RemoveAll(BUNDLES_STAGING_FOLDER) != 0)
        LOG_WRN("Could not empty \"%s\"", BUNDLES_STAGING_FOLDER);

    InstallFolder();

    wComSession* session = nullptr;
    int rc = OrmuCore_SpawnSession(ComValue_QuickParse(BUNDLES_CHANNEL), BUNDLES_SESSION_UUID, &session);
    if (rc == 0 && session) {
        manager->session = session;
        ComMessage_FuncOut_Set(&session->upper, manager, nullptr, nullptr, Bundles_JSONMessageReceived);
    } else {
        LOG_ERR("OrmuCore_SpawnSession(%s): %i", BUNDLES_CHANNEL, rc);
    }
    return 0;
}

int Bundles_Dispose() {
    BundleManager* manager = g_Bundles;
    if (!manager) return 0;
    // Nothing may call into the record once it is gone.
    if (manager->session) {
        ComMessage_FuncOut_Clear(&manager->session->upper);
        OrmuCore_UnSpawnSession(manager->session);
        manager->session = nullptr;
    }
    if (manager->task) StateMachineWorker_DeleteTask(manager->task);
    manager->task = nullptr;
    // The uploads first: an install they abandon still points at its record.
    while (BundleUpload* upload = (BundleUpload*)LinkedList_RemoveFirst(&manager->uploads))
        BundleUpload_Dispose(upload);
    LinkedList_Dispose(&manager->uploads);
    while (Bundle* bundle = (Bundle*)LinkedList_RemoveFirst(&manager->bundles))
        Bundle_Dispose(bundle);
    LinkedList_Dispose(&manager->bundles);
    g_Bundles = nullptr;
    WAllocator_Free(manager);
    return 0;
}

// ---- replies ----

json_t* Bundle_ToSummaryJSON(const Bundle* b) {
    if (!b) return nullptr;
    auto text = [](const char* s) { return s ? s : ""; };
    return jansson_pack("{s:s, s:s, s:s, s:s, s:s, s:s, s:b}", "id", text(b->uuid), "name", text(b->name),
                        "version", text(b->version), "description", text(b->description), "author",
                        text(b->author), "entry", text(b->entry), "autostart", (int)b->autostart);
}

static json_t* FailedState(int code) {
    return jansson_pack("{s:s, s:i}", "state", "failed", "code", code);
}

json_t* Bundles_TransferStateJSON(veskClientFile* transfer) {
    int32_t state = BundleTransfer_GetState(transfer);
    if (state == veskClientFile_State_Sent || state == veskClientFile_State_Done ||
        state == veskClientFile_State_SendNotNeeded) {
        const char* url = BundleTransfer_GetReadURL(transfer);
        if (!url[0]) return FailedState(-100);
        return jansson_pack("{s:s, s:s}", "state", "ready", "url", url);
    }
    if (BundleTransfer_IsFailed(state)) return FailedState(state);
    return jansson_pack("{s:s, s:f}", "state", "working", "progress",
                        (double)BundleTransfer_GetProgress(transfer));
}

// Appends the bundle's summary; false when out of memory.
static bool AppendSummary(json_t* list, const Bundle* bundle) {
    json_t* summary = Bundle_ToSummaryJSON(bundle);
    return summary && jansson_array_append_new(list, summary) == 0;
}

json_t* Bundles_BuildListJSON() {
    json_t* list = jansson_array();
    if (!list || !g_Bundles || g_Bundles->bundles.count == 0) return list;
    int count = g_Bundles->bundles.count;
    Bundle** bundles = (Bundle**)WAllocator_Alloc((uint32_t)(count * sizeof(Bundle*)));
    uint8_t* listed = (uint8_t*)WAllocator_Calloc((uint32_t)count);
    if (!bundles || !listed) {
        WAllocator_Free(bundles);
        WAllocator_Free(listed);
        for (LinkedList_Node* n = g_Bundles->bundles.head; n; n = n->next)
            AppendSummary(list, (Bundle*)n->item);
        return list;
    }
    int i = 0;
    for (LinkedList_Node* n = g_Bundles->bundles.head; n && i < count; n = n->next)
        bundles[i++] = (Bundle*)n->item;
    json_error_t error;
    json_t* order = jansson_load_file(BUNDLES_ORDER_FILE, 0, &error);
    if (jansson_is_array(order)) {
        size_t entries = jansson_array_size(order);
        for (size_t e = 0; e < entries; e++) {
            json_t* id = jansson_array_get(order, e);
            if (!jansson_is_string(id)) continue;
            for (int k = 0; k < count; k++) {
                if (listed[k] || !bundles[k]->uuid || strcmp(bundles[k]->uuid, jansson_string_value(id)) != 0)
                    continue;
                AppendSummary(list, bundles[k]);
                listed[k] = 1;
                break;
            }
        }
    }
    if (order) jansson_decref(order);
    for (int k = 0; k < count; k++)
        if (!listed[k]) AppendSummary(list, bundles[k]);
    WAllocator_Free(bundles);
    WAllocator_Free(listed);
    return list;
}

// ---- the icon ----

int Bundle_StageIcon(Bundle* bundle) {
    if (!bundle || !bundle->filePath || !bundle->uuid) return -1;
    if (!EnsureFolder(BUNDLES_STAGING_FOLDER))
        return LOG_FAIL(-2, "icon: failed to create staging folder \"%s\"", BUNDLES_STAGING_FOLDER);
    BundleArchive archive;
    if (BundleArchive_Open(&archive, bundle->filePath) != 0)
        return LOG_FAIL(-3, "icon: mz_zip_reader_init_file(\"%s\") failed", bundle->filePath);
    uint8_t* manifestBytes = nullptr;
    uint8_t* icon = nullptr;
    uint32_t manifestLength = 0, iconLength = 0;
    json_t* manifest = nullptr;
    int rc = 0;
    char name[BUNDLES_ASSET_NAME_SIZE];
    char path[FILE_PATH_MAX];
    char got[2 * SHA256_DIGEST_SIZE + 1];
    const char* expected = nullptr;
    json_error_t error;
    FileAtomic writer;
    if (BundleArchive_ExtractByName(&archive, "manifest.json", BUNDLE_MANIFEST_MAX, &manifestBytes,
                                    &manifestLength) != 0) {
        rc = LOG_FAIL(-4, "icon: bundle \"%s\" missing manifest.json", bundle->filePath);
        goto done;
    }
    manifest = jansson_loadb((const char*)manifestBytes, manifestLength, 0, &error);
    if (!manifest) {
        rc = LOG_FAIL(-5, "icon: manifest parse failed at line %i: %s", error.line, error.text);
        goto done;
    }
    expected = Bundles_LookupManifestHash(jansson_object_get(manifest, "files"), ENTRY_ICON);
    if (!expected) {
        rc = LOG_FAIL_AT(NLOG_DBG, -6, "icon: bundle \"%s\" does not list %s in manifest", bundle->filePath,
                         ENTRY_ICON);
        goto done;
    }
    if (BundleArchive_ExtractByName(&archive, ENTRY_ICON, BUNDLE_ASSET_MAX, &icon, &iconLength) != 0) {
        rc = LOG_FAIL(-7, "icon: bundle \"%s\" missing %s entry", bundle->filePath, ENTRY_ICON);
        goto done;
    }
    Bundles_Sha256Hex(icon, iconLength, got);
    if (strcasecmp(got, expected) != 0) {
        rc = LOG_FAIL(-8, "icon: sha256 mismatch for %s in \"%s\" (expected %s, got %s)", ENTRY_ICON,
                      bundle->filePath, expected, got);
        goto done;
    }
    // The file is named from the uuid's canonical form, never from text that
    // could lead out of the staging folder.
    if (Bundles_FileNameFromID(bundle->uuid, name, sizeof name) != 0 ||
        snprintf(path, sizeof path, "%s/%s.svg", BUNDLES_STAGING_FOLDER, name) >= (int)sizeof path) {
        rc = -9;
        goto done;
    }
    if (File_AtomicOpen(&writer, path) != 0) {
        rc = LOG_FAIL(-10, "icon: File_Open(\"%s\", \"wb\") failed", path);
        goto done;
    }
    if (File_WriteAll(writer.file, icon, iconLength) != (int64_t)iconLength ||
        File_AtomicCommit(&writer) != 0) {
        if (writer.file) File_AtomicAbort(&writer);
        rc = LOG_FAIL(-11, "icon: File_WriteAll(\"%s\", %zu) failed", path, (size_t)iconLength);
        goto done;
    }
    WAllocator_Free(bundle->iconStagingPath);
    bundle->iconStagingPath = strdup_(path);
    if (!bundle->iconStagingPath) {
        File_Remove(path);
        rc = -9;
    }
done:
    WAllocator_Free(manifestBytes);
    WAllocator_Free(icon);
    if (manifest) jansson_decref(manifest);
    BundleArchive_Close(&archive);
    return rc;
}

// ---- the methods ----

static int ErrorReply(json_t** reply, const char* text) {
    *reply = jansson_string(text);
    return -1;
}

// The "id" string of the call, or null.
static const char* IdParam(json_t* params) {
    json_t* id = jansson_object_get(params, "id");
    return jansson_is_string(id) ? jansson_string_value(id) : nullptr;
}

// A non-empty string parameter, or null.
static const char* TextParam(json_t* params, const char* key) {
    json_t* value = jansson_object_get(params, key);
    return jansson_is_string(value) && jansson_string_length(value) > 0 ? jansson_string_value(value)
                                                                        : nullptr;
}

static int64_t SizeParam(json_t* params) {
    json_t* size = jansson_object_get(params, "size");
    return jansson_is_integer(size) ? (int64_t)jansson_integer_value(size) : 0;
}

static int MethodList(json_t*, json_t** reply) {
    *reply = Bundles_BuildListJSON();
    return 0;
}

static int MethodSetOrder(json_t* params, json_t** reply) {
    json_t* order = jansson_object_get(params, "order");
    if (!jansson_is_array(order)) return ErrorReply(reply, "Missing or invalid order array");
    Folder_Create(BUNDLES_FOLDER);
    if (jansson_dump_file(order, BUNDLES_ORDER_FILE, JSON_INDENT(2)) != 0) {
        LOG_ERR("setOrder: failed to write \"%s\"", BUNDLES_ORDER_FILE);
        return ErrorReply(reply, "Could not write order file");
    }
    *reply = jansson_pack("{s:b}", "ok", 1);
    return 0;
}

static int MethodRead(json_t* params, json_t** reply) {
    const char* id = IdParam(params);
    if (!id) return ErrorReply(reply, "Missing id");
    Bundle* bundle = Bundles_FindByID(id);
    if (!bundle) return ErrorReply(reply, "Bundle not found");
    json_t* summary = Bundle_ToSummaryJSON(bundle);
    if (summary)
        jansson_object_set_new(summary, "path", jansson_string(bundle->filePath ? bundle->filePath : ""));
    *reply = summary;
    return 0;
}

static int StartOrFollowUpload(const char* url, int64_t size, bool update, const char* targetId,
                               json_t** reply) {
    BundleUpload* upload = BundleUpload_FindByURL(url);
    if (!upload) upload = BundleUpload_CreateAndStart(url, size, update, targetId);
    if (!upload) return ErrorReply(reply, "Upload init failed");
    BundleUpload_Advance(upload);
    *reply = BundleUpload_BuildResponse(upload);
    return 0;
}

static int MethodCreate(json_t* params, json_t** reply) {
    const char* url = TextParam(params, "url");
    if (!url) return ErrorReply(reply, "Missing url");
    return StartOrFollowUpload(url, SizeParam(params), false, nullptr, reply);
}

static int MethodUpdate(json_t* params, json_t** reply) {
    const char* id = TextParam(params, "id");
    const char* url = TextParam(params, "url");
    if (!id || !url) return ErrorReply(reply, "Missing id or url");
    return StartOrFollowUpload(url, SizeParam(params), true, id, reply);
}

static int MethodGetIcon(json_t* params, json_t** reply) {
    const char* id = IdParam(params);
    if (!id) return ErrorReply(reply, "Missing id");
    Bundle* bundle = Bundles_FindByID(id);
    if (!bundle) return ErrorReply(reply, "Bundle not found");
    if (!bundle->iconTransfer) {
        if (!bundle->iconStagingPath) {
            int rc = Bundle_StageIcon(bundle);
            if (rc != 0) {
                *reply = FailedState(rc);
                return 0;
            }
        }
        int rc = BundleTransfer_OpenUpload(bundle->iconStagingPath, &bundle->iconTransfer);
        if (rc != 0 || !bundle->iconTransfer) {
            LOG_ERR("icon: veskClient_OpenFile(\"%s\") failed: rc=%i", bundle->iconStagingPath, rc);
            bundle->iconTransfer = nullptr;
            *reply = FailedState(rc != 0 ? rc : -1);
            return 0;
        }
    }
    *reply = Bundles_TransferStateJSON(bundle->iconTransfer);
    return 0;
}

static int MethodGetBundle(json_t* params, json_t** reply) {
    const char* id = IdParam(params);
    if (!id) return ErrorReply(reply, "Missing id");
    Bundle* bundle = Bundles_FindByID(id);
    if (!bundle || !bundle->filePath) return ErrorReply(reply, "Bundle not found");
    if (!bundle->bundleTransfer) {
        int rc = BundleTransfer_OpenUpload(bundle->filePath, &bundle->bundleTransfer);
        if (rc != 0 || !bundle->bundleTransfer) {
            LOG_ERR("bundle: veskClient_OpenFile(\"%s\") failed: rc=%i", bundle->filePath, rc);
            bundle->bundleTransfer = nullptr;
            *reply = FailedState(rc != 0 ? rc : -1);
            return 0;
        }
    }
    *reply = Bundles_TransferStateJSON(bundle->bundleTransfer);
    return 0;
}

static int MethodDelete(json_t* params, json_t** reply) {
    const char* id = IdParam(params);
    if (!id) return ErrorReply(reply, "Missing id");
    Bundle* bundle = Bundles_FindByID(id);
    if (!bundle) return ErrorReply(reply, "Bundle not found");
    // Its install would go on registering into a record that is gone.
    if (bundle->installing) return ErrorReply(reply, "Bundle is being installed");
    char path[BUNDLES_PATH_COPY];
    snprintf(path, sizeof path, "%s", bundle->filePath ? bundle->filePath : "");
    json_t* answer = jansson_pack("{s:s}", "id", id); // before the record (and maybe the id's holder) goes
    Bundles_UnregisterLogicsAndRemove(bundle);
    if (path[0] && File_Remove(path) != 0) LOG_ERR("delete: could not remove \"%s\"", path);
    *reply = answer;
    return 0;
}

struct BundlesMethod {
    const char* name;
    int (*handler)(json_t* params, json_t** reply);
    bool authenticated; // acts only for an authenticated sender: it changes state, or its
                        // reply carries a file transfer's read key (getIcon, getBundle)
};
static constexpr BundlesMethod kMethods[] = {
    {"list", MethodList, false},           {"setOrder", MethodSetOrder, true},
    {"read", MethodRead, false},           {"create", MethodCreate, true},
    {"update", MethodUpdate, true},        {"getIcon", MethodGetIcon, true},
    {"getBundle", MethodGetBundle, true}, {"delete", MethodDelete, true},
};

int Bundles_JSONMessageReceived(void*, ComMessage* message, json_t* params, json_t** reply, void*) {
    if (!message || !reply || message->method.type != COMVALUE_STRING) return 0;
    if (!wComSession_IsDecrypted(message)) return 0;
    const char* method = (const char*)message->method.content;
    LOG_DBG("Bundles_JSONMessageReceived: method = %s", method);
    for (const BundlesMethod& m : kMethods) {
        if (strcmp(m.name, method) != 0) continue;
        if (m.authenticated && !wComSession_IsAuthenticated(message)) {
            LOG_DBG("Bundles_JSONMessageReceived: %s needs an authenticated sender", method);
            return 0;
        }
        return m.handler(params, reply);
    }
    return 0;
}
