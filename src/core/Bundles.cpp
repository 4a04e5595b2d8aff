// Bundles: checking and installing signed bundle packages, removing them
// again, and the start-up scan of "bundles". The records belong to the bundle
// list of g_Bundles (BundleManager); the logic applications go to the Logics
// service, the pages and fonts to the front-panel service. A check and
// install runs inside the call that asks for it (start-up) or as a job of
// bounded steps that an upload's task advances.
#include "core/Bundles.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "Libs/ComKey.h"
#include "Libs/ComPublicKey.h"
#include "Libs/File.h"
#include "Libs/Folder.h"
#include "Libs/jansson.h"
#include "Libs/sha256.h"
#include "Libs/strlib.h"
#include "Libs/uuid.h"
#include "core/BundleArchive.h"
#include "core/BundleManager.h"
#include "core/BundleTransfer.h"
#include "core/NLog.h"
#include "core/WAllocator.h"
#include "core/portability.h"
#include "hardware/OledRegistration.h"
#include "logics/LogicRegistration.h"

// Turns a signed package file into an installed bundle and takes bundles out again. A
// BundleInstall job is stepped through signature chain, manifest, listing, assets and pages, and
// keeps its state between steps. The listing step passes the record from the job to the list in
// g_Bundles. Bundles_ProcessFileEx runs the steps in one call, while an upload pauses after the
// checks and resumes once its file has moved. A failed check ends the job, but a bad asset is
// logged and skipped. However a job ended, BundleInstall_Dispose must release it.
const char Bundles_LOG_TAG[] = "Bundles";
static const char* const LOG_TAG = Bundles_LOG_TAG;

constexpr char ENTRY_KEY[] = "publickey.cpk";
constexpr char ENTRY_MANIFEST[] = "manifest.json";
constexpr char ENTRY_SIGNATURE[] = "signature.bin";

// ---- small functions ----

bool Bundles_EndsWithCI(const char* text, const char* suffix) {
    if (!text || !suffix) return false;
    size_t n = strlen(text), m = strlen(suffix);
    // The length test comes first because text + n - m would otherwise point before the text. For
    // "A.LOGIC" and ".logic" the comparison starts at 7 - 6 = 1.
    return n >= m && strcasecmp(text + n - m, suffix) == 0;
}

bool Bundles_AssetNameFromPath(const char* path, char* destination, size_t size) {
    if (!destination || size == 0) return false;
    destination[0] = 0;
    if (!path) return false;
    const char* slash = strrchr(path, '/');
    const char* base = slash ? slash + 1 : path;
    snprintf(destination, size, "%s", base);
    // Cuts at the last dot only, so "assets/pump.main.logic" gives "pump.main". A file called just
    // ".logic" gives an empty name and false.
    if (char* dot = strrchr(destination, '.')) *dot = 0;
    return destination[0] != 0;
}

// Paths must match exactly, including case. The first entry with the path decides: if its "sha256"
// is not a string the result is null, even when a later duplicate has one. The returned text
// belongs to the manifest and lives as long as it does.
const char* Bundles_LookupManifestHash(json_t* files, const char* path) {
    if (!jansson_is_array(files) || !path) return nullptr;
    size_t count = jansson_array_size(files);
    for (size_t i = 0; i < count; i++) {
        json_t* item = jansson_array_get(files, i);
        json_t* p = jansson_object_get(item, "path");
        if (!jansson_is_string(p) || strcmp(jansson_string_value(p), path) != 0) continue;
        json_t* digest = jansson_object_get(item, "sha256");
        return jansson_is_string(digest) ? jansson_string_value(digest) : nullptr;
    }
    return nullptr;
}

// Needs room for 2 * count + 1 characters in out. The byte 0x3C, for example, becomes '3' (0x3C >>
// 4) and 'c' (0x3C & 15 = 12).
void Bundles_HexEncodeLower(const uint8_t* bytes, size_t count, char* out) {
    static const char digits[] = "0123456789abcdef";
    for (size_t i = 0; i < count; i++) {
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 15];
    }
    out[2 * count] = 0;
}

void Bundles_Sha256Hex(const uint8_t* bytes, size_t count, char out[65]) {
    sha256_hash_context ctx;
    uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_hash_init(&ctx);
    sha256_hash_update(&ctx, bytes, count);
    sha256_hash_final(&ctx, digest);
    Bundles_HexEncodeLower(digest, sizeof digest, out);
}

int Bundles_FileNameFromID(const char* id, char* out, size_t size) {
    if (!id || !out || size == 0) return -1;
    uuid parsed;
    // An id that parses as a uuid is replaced by the parser's own text for it. Any other id must
    // be usable as a plain file name, since callers build a path in the bundle folder from it.
    if (uuid_Parse(&parsed, id) == 0)
        id = parsed.text;
    else if (strcmp(id, ".") == 0 || !File_NameIsSafe(id))
        return -1;
    size_t n = strlen(id);
    // An id that does not fit is refused instead of cut, because two long ids could otherwise
    // share one file name.
    if (n + 1 > size) return -1;
    memcpy(out, id, n + 1);
    return 0;
}

// ---- the record ----

Bundle* Bundle_Create() {
    Bundle* bundle = (Bundle*)WAllocator_Alloc(sizeof(Bundle));
    if (!bundle) return nullptr;
    *bundle = Bundle{};
    LinkedList_Initialize(&bundle->logicIds);
    return bundle;
}

// Releases the package download transfer as well as the icon's. Both handles and the staging path
// are null afterwards, so the record stays usable and a repeated call finds nothing left to
// release.
void Bundle_DisposeIconState(Bundle* bundle) {
    if (!bundle) return;
    // The transfer goes before its file is removed, so this record no longer holds the file open
    // for sending.
    BundleTransfer_Release(&bundle->iconTransfer);
    if (bundle->iconStagingPath) {
        File_Remove(bundle->iconStagingPath);
        WAllocator_Free(bundle->iconStagingPath);
        bundle->iconStagingPath = nullptr;
    }
    BundleTransfer_Release(&bundle->bundleTransfer);
}

// Frees the record and what it owns, but neither unlinks it from the bundle list nor unregisters
// its logic applications, pages or fonts. Bundles_UnregisterLogicsAndRemove does both before it
// comes here.
void Bundle_Dispose(Bundle* bundle) {
    if (!bundle) return;
    Bundle_DisposeIconState(bundle);
    for (char** text : {&bundle->uuid, &bundle->name, &bundle->version, &bundle->description, &bundle->author,
                        &bundle->entry, &bundle->filePath}) {
        WAllocator_Free(*text);
        *text = nullptr;
    }
    while (char* id = (char*)LinkedList_RemoveFirst(&bundle->logicIds))
        WAllocator_Free(id);
    LinkedList_Dispose(&bundle->logicIds);
    WAllocator_Free(bundle);
}

// Compares the text exactly, so the same uuid in another letter case is not found. The record
// stays owned by the list.
Bundle* Bundles_FindByID(const char* uuidText) {
    if (!g_Bundles || !uuidText) return nullptr;
    for (LinkedList_Node* n = g_Bundles->bundles.head; n; n = n->next) {
        Bundle* b = (Bundle*)n->item;
        if (b->uuid && strcmp(b->uuid, uuidText) == 0) return b;
    }
    return nullptr;
}

// The caller's pointer is dead after this call, and so are all strings of the record; copy what is
// needed first, as BundleUpload's Commit does with the file path. The package file itself stays on
// disk.
void Bundles_UnregisterLogicsAndRemove(Bundle* bundle) {
    if (!bundle) return;
    // The services are told first because the uuid and the logic ids passed to them are freed with
    // the record.
    OledService_UnregisterBundle(bundle->uuid);
    for (LinkedList_Node* n = bundle->logicIds.head; n; n = n->next)
        LogicsService_UnregisterLogic((const char*)n->item);
    if (g_Bundles) LinkedList_Remove(&g_Bundles->bundles, bundle);
    Bundle_Dispose(bundle);
}

// ---- points of pages ----

void Bundles_ResolveOledPoints(json_t* page, json_t* nameMap, const char* bundleUuid) {
    // With no limit on the elements, one call covers the whole page, so the position to continue
    // from is not needed.
    Bundles_ResolveOledPointsFrom(page, nameMap, bundleUuid, 0, SIZE_MAX);
}

// Rewrites points that start with a logic file's name so that they start with that logic's id.
// Returns the index to continue from, or 0 when the page is done. With 25 elements and a limit of
// 10, successive calls return 10, 20 and 0.
size_t Bundles_ResolveOledPointsFrom(json_t* page, json_t* nameMap, const char* bundleUuid, size_t first,
                                     size_t most) {
    json_t* elements = jansson_object_get(page, "elements");
    if (!jansson_is_array(elements)) return 0;
    size_t count = jansson_array_size(elements);
    // Written as a subtraction, guarded by first < count, so that a limit of SIZE_MAX cannot
    // overflow first + most.
    size_t end = first < count && count - first > most ? first + most : count;
    for (size_t i = first; i < end; i++) {
        json_t* element = jansson_array_get(elements, i);
        if (!jansson_is_object(element)) continue;
        json_t* point = jansson_object_get(element, "point");
        if (!jansson_is_string(point) || jansson_string_length(point) == 0) continue;
        const char* address = jansson_string_value(point);
        size_t length = strlen(address);
        const char* dot = strchr(address, '.');
        // A point without a dot is tested as a whole, so a bare uuid is recognised too.
        size_t prefixLength = dot ? (size_t)(dot - address) : length;
        // A longer prefix cannot be a uuid text, and this bound also keeps the copy inside the
        // buffer.
        if (prefixLength <= (size_t)UUID_TEXT_LENGTH) {
            char prefix[UUID_TEXT_LENGTH + 1];
            memcpy(prefix, address, prefixLength);
            prefix[prefixLength] = 0;
            uuid parsed;
            if (uuid_tryParse(&parsed, prefix)) continue; // names a device already
        }
        const char* winner = nullptr;
        const char* winnerId = nullptr;
        size_t winnerLength = 0;
        const char* key;
        json_t* value;
        json_object_foreach(nameMap, key, value) {
            if (!jansson_is_string(value)) continue;
            size_t keyLength = strlen(key);
            // The longest matching name wins. With "pump" and "pump.main" in the map,
            // "pump.main.speed" takes "pump.main" (9 characters) and leaves "speed". At least one
            // character must follow the dot, so "pump." matches nothing.
            if (length > keyLength + 1 && strncmp(address, key, keyLength) == 0 &&
                address[keyLength] == '.' && keyLength > winnerLength) {
                winner = key;
                winnerId = jansson_string_value(value);
                winnerLength = keyLength;
            }
        }
        if (!winner) {
            LOG_WRN("bundle %s: .oled point '%s' \xE2\x80\x94 no .logic named matching its prefix in this "
                    "bundle; "
                    "value will render placeholder",
                    bundleUuid, address);
            continue;
        }
        // Skips the name and its dot, then counts the id, a new dot, the rest and the terminator.
        // A 36-character id with "speed" needs 36 + 1 + 5 + 1 = 43 bytes.
        const char* rest = address + winnerLength + 1;
        size_t size = strlen(winnerId) + 1 + strlen(rest) + 1;
        // Addresses are short: the text is formed on the stack unless it is not.
        char local[256];
        char* text = size <= sizeof local ? local
                     : size <= UINT32_MAX ? (char*)WAllocator_Alloc((uint32_t)size)
                                          : nullptr;
        // Stays null when either the buffer or the JSON string cannot be made, so both failures
        // end in the one error below.
        json_t* replaced = nullptr;
        if (text) {
            size_t idLength = strlen(winnerId);
            memcpy(text, winnerId, idLength);
            text[idLength] = '.';
            memcpy(text + idLength + 1, rest, size - idLength - 1); // with the terminator
            replaced = jansson_string(text);
            if (text != local) WAllocator_Free(text);
        }
        // A successful set releases the old string, which address and rest point into, so neither
        // may be read after it. On failure the element keeps its old point, which the log line can
        // still print.
        if (!replaced || jansson_object_set_new(element, "point", replaced) != 0)
            LOG_ERR("bundle %s: OOM resolving .oled point '%s'", bundleUuid, address);
    }
    return end < count ? end : 0;
}

// ---- checking and installing ----

namespace {

// Stored in the job as a plain byte between steps and cast back in RegisterAsset.
enum class AssetKind : uint8_t { Font, Page, Logic };
struct AssetSuffix {
    const char* suffix;
    AssetKind kind;
};
// No suffix here ends in another one, so the order of the table does not affect which kind is
// found.
constexpr AssetSuffix kAssetSuffixes[] = {
    {".font", AssetKind::Font}, {".oled", AssetKind::Page}, {".logic", AssetKind::Logic}};

// One of the three fixed entries: 0, or the entry's code after logging why.
int ExtractFixed(BundleInstall& a, const char* name, uint32_t cap, int code, uint8_t** bytes,
                 uint32_t* length) {
    // The archive's result is translated: a missing, oversized or unreadable entry gives the
    // caller's code for that entry, while -3 becomes -13, the code this job uses for failed
    // allocations.
    int rc = BundleArchive_ExtractByName(&a.archive, name, cap, bytes, length);
    switch (rc) {
    case 0:
        return 0;
    case -4:
        return LOG_FAIL(code, "bundle \"%s\": missing %s", a.path, name);
    case -2:
        return LOG_FAIL(code, "bundle \"%s\": %s is larger than %u bytes", a.path, name, cap);
    case -3:
        return -13;
    default:
        return LOG_FAIL(code, "bundle \"%s\": failed to extract \"%s\"", a.path, name);
    }
}

// A manifest string member as an owned copy ("" when missing); null when out of memory.
char* CopyMember(json_t* manifest, const char* key) {
    // A member of another type counts as missing, so a numeric "version" is stored as "". Null is
    // thereby left to mean a failed allocation.
    json_t* value = jansson_object_get(manifest, key);
    return strdup_(jansson_is_string(value) ? jansson_string_value(value) : "");
}

// Returns a new reference that the caller owns. The bytes are passed with their length and need no
// terminator, and they may be freed once this returns.
json_t* ParseAsset(const char* path, const char* entry, const uint8_t* bytes, uint32_t length) {
    json_error_t error;
    json_t* json = jansson_loadb((const char*)bytes, length, 0, &error);
    if (!json)
        LOG_ERR("bundle \"%s\": failed to parse \"%s\" as JSON at line %i: %s", path, entry, error.line,
                error.text);
    return json;
}

// A non-empty string member, or null.
const char* NonEmptyString(json_t* object, const char* key) {
    // The result is borrowed from the object. A value that is not an object has no members, so a
    // page file holding an array ends up as one without an id.
    json_t* value = jansson_object_get(object, key);
    if (!jansson_is_string(value) || jansson_string_length(value) == 0) return nullptr;
    return jansson_string_value(value);
}

// A font that is refused is logged and the install goes on; nothing is recorded for it here, as
// the front-panel service removes a bundle's entries by uuid.
void InstallFont(BundleInstall& a, const char* entry, const uint8_t* bytes, uint32_t length) {
    char name[BUNDLES_ASSET_NAME_SIZE];
    if (!Bundles_AssetNameFromPath(entry, name, sizeof name)) {
        LOG_ERR("bundle \"%s\": .font \"%s\" yields an empty name", a.path, entry);
        return;
    }
    int result = OledService_RegisterFont(a.target->uuid, name, bytes, length);
    if (result != 0) LOG_ERR("bundle \"%s\": failed to register font \"%s\" (%i)", a.path, name, result);
}

// Takes the parsed page.
void StashPage(BundleInstall& a, const char* entry, json_t* page) {
    // Pages wait in the stash because their points may name a logic application that comes later
    // in the archive; the name map is complete only when all entries have been visited.
    if (!NonEmptyString(page, "id")) {
        LOG_ERR("bundle \"%s\": page \"%s\" missing required id", a.path, entry);
        jansson_decref(page);
        return;
    }
    // Appending takes over the reference even when it fails, so the page must not be released here
    // in that case.
    if (jansson_array_append_new(a.stash, page) != 0)
        LOG_ERR("bundle \"%s\": failed to stash page \"%s\" for deferred registration", a.path, entry);
}

// Takes the parsed logic application.
void InstallLogic(BundleInstall& a, const char* entry, json_t* logic) {
    // The id, and the name when the file has one, are borrowed from the parsed logic, which is why
    // it is released last on every path. A missing "name" falls back to the file name without its
    // suffix.
    const char* id = NonEmptyString(logic, "id");
    char base[BUNDLES_ASSET_NAME_SIZE];
    bool hasBase = Bundles_AssetNameFromPath(entry, base, sizeof base);
    const char* name = NonEmptyString(logic, "name");
    if (!name && hasBase) name = base;
    if (!id) {
        LOG_ERR("bundle \"%s\": logic \"%s\" missing required id", a.path, entry);
    } else if (!name) {
        LOG_ERR("bundle \"%s\": logic \"%s\" has empty name and unusable filename", a.path, entry);
    } else if (LogicsService_RegisterLogic(id, name, logic) != 0) {
        LOG_ERR("bundle \"%s\": failed to register \"%s\"", a.path, entry);
    } else {
        char* copy = strdup_(id);
        if (!copy || LinkedList_AddLast(&a.target->logicIds, copy) != 0) {
            // Not recorded means it could never be removed with the bundle.
            WAllocator_Free(copy);
            LogicsService_UnregisterLogic(id);
            LOG_ERR("bundle \"%s\": failed to register \"%s\"", a.path, entry);
        } else if (hasBase && !jansson_object_get(a.nameMap, base)) {
            // Keyed by file name, not by the "name" member. The first entry keeps a name: after
            // "a/pump.logic", a "b/pump.logic" is still registered but points starting with
            // "pump." lead to the first one.
            jansson_object_set_new(a.nameMap, base, jansson_string(id));
        }
    }
    jansson_decref(logic);
}

// The archive, the fixed entries, the key chain and the manifest's signature.
int CheckChain(BundleInstall& a) {
    // Each check relies on the one before: the master key vouches for the publisher key, that key
    // for the manifest, and the manifest's digests later for the assets. Whatever has been
    // allocated at a failure stays in the job until it is disposed.
    int rc = BundleArchive_Open(&a.archive, a.path);
    if (rc == -2)
        return LOG_FAIL(-2, "bundle \"%s\": more than %llu entries", a.path,
                        (unsigned long long)BUNDLE_ENTRIES_MAX);
    if (rc != 0) return LOG_FAIL(-2, "bundle \"%s\": mz_zip_reader_init_file failed", a.path);

    // Made before the entries are read, so the later steps can use both without testing them
    // again.
    a.nameMap = jansson_object();
    a.stash = jansson_array();
    if (!a.nameMap || !a.stash) return -13;

    if ((rc = ExtractFixed(a, ENTRY_KEY, BUNDLE_KEY_MAX, -3, &a.key, &a.keyLength)) != 0) return rc;
    if ((rc = ExtractFixed(a, ENTRY_MANIFEST, BUNDLE_MANIFEST_MAX, -4, &a.manifest, &a.manifestLength)) != 0)
        return rc;
    if ((rc = ExtractFixed(a, ENTRY_SIGNATURE, BUNDLE_SIGNATURE_MAX, -5, &a.signature, &a.signatureLength)) !=
        0)
        return rc;

    if (ComPublicKey_InitializePtr(nullptr, &a.publisher) < 0)
        return LOG_FAIL(-6, "bundle \"%s\": ComPublicKey_Initialize failed", a.path);
    // The call takes a pointer to the length, so it gets a copy and the job's own value is kept.
    uint32_t keyLength = a.keyLength;
    rc = ComPublicKey_FromBytes(a.publisher, a.key, &keyLength);
    if (rc < 0) return LOG_FAIL(-7, "bundle \"%s\": ComPublicKey_FromBytes failed: %i", a.path, rc);
    // Tested apart from the verification so that an unsigned key reports -8 and a wrongly signed
    // one -9.
    if (!a.publisher->isSigned)
        return LOG_FAIL(-8, "bundle \"%s\": publisher key is not signed by the OrmuSystem master key", a.path);
    // Both the result and the key's own flag must agree before the publisher is accepted.
    if (ComPublicKey_Verify(a.publisher, ComPublicKey_GetKey(a.masterKey)) != 0 || !a.publisher->isVerified)
        return LOG_FAIL(-9, "bundle \"%s\": publisher key failed verification against OrmuSystem master key",
                        a.path);
    // The folder scan does not set this flag, so a bundle that is already installed still loads at
    // the next start after its publisher key has expired.
    if (a.checks & BUNDLES_CHECK_NEW) {
        // A new package also needs the master key's id as signer and, when the
        // clock is known to be right, a publisher key that has not expired.
        if (uuid_Compare(&a.publisher->signerId, &a.masterKey->id) != 0)
            return LOG_FAIL(-9, "bundle \"%s\": publisher key signer %s is not the OrmuSystem master key",
                            a.path, a.publisher->signerId.text);
        uint64_t now = SystemTimeMS();
        // The key is still accepted in the millisecond of its expiry; it is refused from the next
        // one on.
        if (g_SystemTimeMS_IsSet && a.publisher->expiry < now)
            return LOG_FAIL(-9, "bundle \"%s\": publisher key expired (expiry %llu, now %llu)", a.path,
                            (unsigned long long)a.publisher->expiry, (unsigned long long)now);
    }
    // The signature covers the manifest's raw bytes. ReadManifest parses this same buffer instead
    // of extracting the entry again, so what was verified is what is used.
    if (ComKey_VerifySignature(ComPublicKey_GetKey(a.publisher), a.manifest, a.manifestLength, a.signature,
                               a.signatureLength) != 0)
        return LOG_FAIL(-10, "bundle \"%s\": manifest.json signature verification failed", a.path);
    return 0;
}

// The manifest parsed and the record filled from it.
int ReadManifest(BundleInstall& a) {
    json_error_t error;
    a.parsed = jansson_loadb((const char*)a.manifest, a.manifestLength, 0, &error);
    if (!a.parsed)
        return LOG_FAIL(-11, "bundle \"%s\": manifest.json parse failed at line %i: %s", a.path, error.line,
                        error.text);
    // Checked here once, so that a manifest without a list fails the install instead of having
    // each asset skipped as unlisted.
    if (!jansson_is_array(jansson_object_get(a.parsed, "files")))
        return LOG_FAIL(-12, "bundle \"%s\": manifest.json missing files[]", a.path);
    // The job owns this record until ListRecord, so a failure below leaves it to
    // BundleInstall_Dispose.
    a.bundle = Bundle_Create();
    if (!a.bundle) return -13;
    Bundle* b = a.bundle;
    b->uuid = CopyMember(a.parsed, "uuid");
    b->name = CopyMember(a.parsed, "name");
    b->version = CopyMember(a.parsed, "version");
    b->description = CopyMember(a.parsed, "description");
    b->author = CopyMember(a.parsed, "author");
    b->entry = CopyMember(a.parsed, "entry");
    b->filePath = strdup_(a.path);
    // Only the JSON value true counts; 1 or "true" leave autostart off.
    b->autostart = jansson_is_true(jansson_object_get(a.parsed, "autostart")) ? 1 : 0;
    // Missing members were stored as "", so a null here means that a copy could not be allocated.
    if (!b->uuid || !b->name || !b->version || !b->description || !b->author || !b->entry || !b->filePath)
        return -13;
    if (!b->uuid[0]) return LOG_FAIL(-14, "bundle \"%s\": manifest missing required uuid", a.path);
    return 0;
}

// Hands the record from the job to the bundle list. g_Bundles is not tested because
// BundleInstall_Begin requires it except for verify-only jobs, and those end before this step.
int ListRecord(BundleInstall& a) {
    Bundle* b = a.bundle;
    // Looked up at this point and not during the checks, because other bundles may have been
    // installed or removed while an upload's job was paused.
    if (Bundles_FindByID(b->uuid)) return LOG_FAIL(-15, "bundle \"%s\": id %s already installed", a.path, b->uuid);
    // Listed before the first registration, so nothing registered can be left
    // without a record that removes it.
    if (LinkedList_AddLast(&g_Bundles->bundles, b) != 0) return -13;
    // From here the list owns the record; were the pointer kept, BundleInstall_Dispose would free
    // a listed bundle.
    a.bundle = nullptr;
    a.target = b;
    // Cleared when the last page is done, or by BundleInstall_Dispose when the job is given up
    // earlier.
    b->installing = 1;
    return 0;
}

// The asset whose bytes and digest are good goes to its service: a font at
// once, a page or logic application parsed in one step and handed on in the next.
void RegisterAsset(BundleInstall& a) {
    // complete is 1 when the bytes have passed their digest and 2 when the parsed JSON waits in
    // a.asset. A logic file thus takes two steps here: 1 to 2 for the parse, then 2 to 0 for the
    // registration.
    if (a.complete == 2) {
        json_t* parsed = a.asset;
        // Cleared before the hand-over because the function called takes the reference; otherwise
        // disposing the job would release it a second time.
        a.asset = nullptr;
        if ((AssetKind)a.kind == AssetKind::Page)
            StashPage(a, a.entryName, parsed);
        else
            InstallLogic(a, a.entryName, parsed);
    } else if ((AssetKind)a.kind == AssetKind::Font) {
        InstallFont(a, a.entryName, a.reading.bytes, (uint32_t)a.reading.declared);
    } else {
        a.asset = ParseAsset(a.path, a.entryName, a.reading.bytes, (uint32_t)a.reading.declared);
        // The JSON no longer needs the file's bytes, so they are not held until the next step.
        BundleArchive_EntryClose(&a.reading);
        // A file that does not parse goes back to 0, which drops it and lets the next step move
        // on.
        a.complete = a.asset ? 2 : 0;
        return;
    }
    BundleArchive_EntryClose(&a.reading);
    a.complete = 0;
}

// Starts reading entry `index` when it is an asset listed in the manifest:
// true when its reader is open.
bool OpenAsset(BundleInstall& a, uint64_t index) {
    const char* entry = nullptr;
    uint64_t declared = 0;
    bool isDirectory = false;
    if (BundleArchive_Stat(&a.archive, index, &entry, &declared, &isDirectory) != 0 || isDirectory) return false;
    const AssetSuffix* kind = nullptr;
    for (const AssetSuffix& s : kAssetSuffixes)
        if (Bundles_EndsWithCI(entry, s.suffix)) {
            kind = &s;
            break;
        }
    // Other files, such as the icon or the fixed entries, are passed over silently; only assets
    // missing from the manifest are worth an error.
    if (!kind) return false;
    const char* expected = Bundles_LookupManifestHash(jansson_object_get(a.parsed, "files"), entry);
    if (!expected) {
        LOG_ERR("bundle \"%s\": %s file \"%s\" not listed in manifest", a.path, kind->suffix, entry);
        return false;
    }
    // The cap shrinks with what is left of the total: with 5 bytes left, an asset of 6 is refused.
    // As an accepted asset cannot exceed the cap, a.total stays within the limit and this
    // subtraction does not wrap.
    uint64_t room = BUNDLE_ASSETS_TOTAL_MAX - a.total;
    uint32_t cap = room < BUNDLE_ASSET_MAX ? (uint32_t)room : BUNDLE_ASSET_MAX;
    int rc = BundleArchive_EntryOpen(&a.archive, index, cap, &a.reading);
    if (rc != 0) {
        if (rc == -2)
            LOG_ERR("bundle \"%s\": \"%s\" is larger than %u bytes (%llu declared)", a.path, entry, cap,
                    (unsigned long long)declared);
        LOG_ERR("bundle \"%s\": failed to extract \"%s\"", a.path, entry);
        return false;
    }
    // The digest text is borrowed from the parsed manifest, which therefore has to live until the
    // asset has been read.
    a.entryName = entry;
    a.expected = expected;
    a.kind = (uint8_t)kind->kind;
    // Restarted for each asset, since ReadAsset feeds it piece by piece over several steps.
    sha256_hash_init(&a.hash);
    return true;
}

// Reads and hashes at most `budget` bytes of the open asset: the bytes taken.
// Once the asset is complete, its digest decides: `complete` set, or the
// asset skipped (reader closed).
uint64_t ReadAsset(BundleInstall& a, uint64_t budget) {
    uint64_t before = a.reading.got;
    int rc = BundleArchive_EntryRead(&a.reading, budget);
    if (rc < 0) {
        LOG_ERR("bundle \"%s\": failed to extract \"%s\"", a.path, a.entryName);
        return budget; // the reader is closed; the next step goes on with the next entry
    }
    // Only the new bytes are hashed. If got goes from 100 to 164, the 64 bytes from offset 100 are
    // added.
    uint64_t taken = a.reading.got - before;
    sha256_hash_update(&a.hash, a.reading.bytes + before, (size_t)taken);
    if (rc == 1) return taken;
    // Counted before the digest is compared, so an asset that is then rejected still uses up part
    // of the total.
    a.total += a.reading.declared;
    uint8_t digest[SHA256_DIGEST_SIZE];
    char got[2 * SHA256_DIGEST_SIZE + 1];
    sha256_hash_final(&a.hash, digest);
    Bundles_HexEncodeLower(digest, sizeof digest, got);
    // Case is ignored because the manifest may write its digests in capitals, while the computed
    // text is in lower case.
    if (strcasecmp(got, a.expected) != 0) {
        LOG_ERR("bundle \"%s\": sha256 mismatch for \"%s\" (expected %s, got %s)", a.path, a.entryName,
                a.expected, got);
        BundleArchive_EntryClose(&a.reading);
    } else {
        a.complete = 1;
    }
    return taken;
}

// One step over the entries: 1 more to come, 0 every entry visited.
int StepAssets(BundleInstall& a) {
    // Comes before any reading, because the finished asset still occupies the reader and the job's
    // fields for the current entry.
    if (a.complete) {
        RegisterAsset(a); // a parse and a registration are a step of their own
        return 1;
    }
    uint64_t budget = BUNDLES_INSTALL_SLICE;
    uint32_t looked = 0;
    while (budget > 0) {
        if (a.reading.bytes) {
            uint64_t taken = ReadAsset(a, budget);
            // Clamped so that the unsigned budget cannot wrap below zero. With a budget of 1000,
            // an asset rejected after 300 bytes leaves 700 for the following entries.
            budget -= taken < budget ? taken : budget;
            // A finished asset is left for the next step to register, and a reader still open
            // means that the slice is used up. Otherwise the asset was dropped and the loop goes
            // on.
            if (a.complete || a.reading.bytes) return 1;
            continue;
        }
        if (a.next >= a.archive.count) return 0;
        // Bounds a step over many entries that cost no reading. With a limit of 3, three entries
        // are looked at and the fourth is left for the next step, as a.next has not moved yet.
        if (looked++ == BUNDLES_INSTALL_ENTRIES_PER_STEP) return 1;
        // The index advances whether or not the entry opens, so a refused entry is not tried
        // again.
        OpenAsset(a, a.next++);
    }
    return 1;
}

// One step over the stashed pages (a slice of one page's elements, then its
// registration): 1 more to come, 0 every page registered.
int StepPages(BundleInstall& a) {
    size_t pages = jansson_array_size(a.stash);
    if (a.page >= pages) return 0;
    json_t* page = jansson_array_get(a.stash, a.page);
    // a.element is both the start of this slice and the place to resume. When it returns to 0 the
    // page is fully resolved, and it is also the right start for the next page.
    a.element = Bundles_ResolveOledPointsFrom(page, a.nameMap, a.target->uuid, a.element,
                                              BUNDLES_INSTALL_ELEMENTS_PER_STEP);
    if (a.element != 0) return 1;
    // Reached only once all elements of the page were visited, so the service does not see a
    // half-resolved page. A refused page is logged and the rest still follow.
    if (OledService_RegisterPage(a.target->uuid, page) != 0)
        LOG_ERR("bundle \"%s\": failed to register deferred page #%zu", a.path, a.page);
    // Released now (the service holds its own reference), not all at the end.
    jansson_array_set_new(a.stash, a.page, jansson_null());
    a.page++;
    return a.page < pages ? 1 : 0;
}

} // namespace

// The job is overwritten without freeing anything, so one used before must be disposed first. The
// reset comes before the other argument checks, so that BundleInstall_Dispose can be called after
// a failed begin too.
int BundleInstall_Begin(BundleInstall* job, const char* path, ComPublicKey* masterKey, uint32_t checks) {
    if (!job) return -1;
    *job = BundleInstall{};
    if (!path || !masterKey || !ComPublicKey_GetKey(masterKey)) return -1;
    if (!g_Bundles && !(checks & BUNDLES_VERIFY_ONLY)) return -1;
    job->path = strdup_(path);
    if (!job->path) return -13;
    // Borrowed, not owned: the caller must keep the master key until the job has ended, and
    // BundleInstall_Dispose does not release it.
    job->masterKey = masterKey;
    job->checks = checks;
    return 0;
}

void BundleInstall_Dispose(BundleInstall* job) {
    if (!job) return;
    BundleArchive_EntryClose(&job->reading);
    if (job->asset) jansson_decref(job->asset);
    WAllocator_Free(job->key);
    WAllocator_Free(job->manifest);
    WAllocator_Free(job->signature);
    if (job->parsed) jansson_decref(job->parsed);
    if (job->nameMap) jansson_decref(job->nameMap);
    if (job->stash) jansson_decref(job->stash);
    ComPublicKey_DisposePtr(&job->publisher);
    BundleArchive_Close(&job->archive);
    // Null once the record has been listed, so this frees only a record that the job still owns.
    Bundle_Dispose(job->bundle);
    // A job given up after listing leaves its bundle in the list with whatever was registered so
    // far; only the mark is taken off. The record must therefore still exist at this point.
    if (job->target) job->target->installing = 0;
    WAllocator_Free(job->path);
    *job = BundleInstall{};
    // Together with the cleared path this makes a later BundleInstall_Step return -1 instead of
    // starting over.
    job->phase = BundleInstall_Ended;
}

// Continues a paused job under the package's new path. The archive is not reopened; the path
// serves the messages and the record's filePath.
int BundleInstall_Resume(BundleInstall* job, const char* path) {
    if (!job || job->phase != BundleInstall_Checked || !job->bundle || !path) return -1;
    char* copy = strdup_(path);
    char* again = strdup_(path);
    // Both copies are made before anything is replaced, so running out of memory leaves the job
    // paused with its old paths.
    if (!copy || !again) {
        WAllocator_Free(copy);
        WAllocator_Free(again);
        return -13;
    }
    WAllocator_Free(job->path);
    job->path = copy;
    WAllocator_Free(job->bundle->filePath);
    job->bundle->filePath = again;
    job->phase = BundleInstall_Listing;
    return 0;
}

// Returns 1 while more steps follow, 2 when paused after the checks, 0 at the end and a negative
// code on failure. *out is written only when an install completes, so callers should set it to
// null beforehand.
int BundleInstall_Step(BundleInstall* job, Bundle** out) {
    if (!job || !job->path) return -1;
    BundleInstall& a = *job;
    int rc = 0;
    switch (a.phase) {
    case BundleInstall_Check:
        if ((rc = CheckChain(a)) != 0) break;
        a.phase = BundleInstall_Manifest;
        return 1;
    case BundleInstall_Manifest:
        if ((rc = ReadManifest(a)) != 0) break;
        // Ends before anything is listed or registered; the record stays with the job and is freed
        // with it.
        if (a.checks & BUNDLES_VERIFY_ONLY) {
            a.phase = BundleInstall_Ended;
            return 0;
        }
        a.phase = (a.checks & BUNDLES_PAUSE_CHECKED) ? BundleInstall_Checked : BundleInstall_Listing;
        return a.phase == BundleInstall_Checked ? 2 : 1;
    // Repeats its answer until BundleInstall_Resume moves the phase on, so an extra step changes
    // nothing.
    case BundleInstall_Checked:
        return 2;
    case BundleInstall_Listing:
        if ((rc = ListRecord(a)) != 0) break;
        a.phase = BundleInstall_Assets;
        return 1;
    case BundleInstall_Assets:
        // No more entries does not end the install; even a bundle without pages passes through the
        // next phase, which clears its mark and hands it out.
        if (StepAssets(a) == 1) return 1;
        a.phase = BundleInstall_Pages;
        return 1;
    case BundleInstall_Pages: {
        if (StepPages(a) == 1) return 1;
        Bundle* b = a.target;
        b->installing = 0;
        // The stash keeps a null in place of each page already handled, so its size still gives
        // the number of pages.
        LOG_INF("bundle \"%s\": installed %s \"%s\" %s (%i logic, %zu page)", a.path, b->uuid, b->name,
                b->version, b->logicIds.count, jansson_array_size(a.stash));
        a.phase = BundleInstall_Ended;
        if (out) *out = b;
        return 0;
    }
    default:
        return -1;
    }
    // Reached by failures of the check, manifest and listing phases. The job's path remains
    // readable until it is disposed, which BundleUpload_Step uses to remove a package that was
    // already moved.
    a.phase = BundleInstall_Ended;
    return rc;
}

int Bundles_ProcessFile(const char* path, ComPublicKey* masterKey, Bundle** out) {
    return Bundles_ProcessFileEx(path, masterKey, 0, out);
}

int Bundles_ProcessFileEx(const char* path, ComPublicKey* masterKey, uint32_t checks, Bundle** out) {
    BundleInstall job;
    // The pause flag is masked out because nobody would resume the job here: the loop would stop
    // at 2 and the checked record would be thrown away.
    int rc = BundleInstall_Begin(&job, path, masterKey, checks & ~BUNDLES_PAUSE_CHECKED);
    if (rc == 0) {
        do
            rc = BundleInstall_Step(&job, out);
        while (rc == 1);
    }
    // Runs on success as well; the installed bundle survives because it belongs to the list by
    // then.
    BundleInstall_Dispose(&job);
    return rc;
}

// Installs the packages lying directly in the folder; subfolders, the staging folder among them,
// are not entered. A refused package is left out of the count and does not stop the scan, so 0
// means only that the folder could be read.
int Bundles_ScanFolder(const char* folder, ComPublicKey* masterKey) {
    FolderListing listing;
    if (!folder) return -1;
    if (Folder_Open(&listing, folder) != 0) return LOG_FAIL(-1, "tinydir_open failed for \"%s\"", folder);
    int processed = 0;
    while (Folder_HasNext(&listing)) {
        FolderItem item;
        if (Folder_ReadItem(&listing, &item) == 0 && !item.isDirectory &&
            Bundles_EndsWithCI(item.name, ".bundle") && Bundles_ProcessFile(item.filePath, masterKey) == 0)
            processed++;
        // Advances outside the condition, so an unreadable item or a refused package cannot hold
        // the loop in place.
        Folder_Next(&listing);
    }
    Folder_Close(&listing);
    LOG_DBG("Bundles_ScanFolder(\"%s\"): processed %i .bundle file(s)", folder, processed);
    return 0;
}
